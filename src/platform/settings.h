// The launcher's settings: the display mode, the texture options and the
// sound driver the user chose. The launcher fills them (the command line
// when it decides the display, or in batch and offline runs); the display
// and texture code read them; the sound driver is handed to the music
// service by start-up.
#pragma once

#include <cstdint>

#include "platform/sound.h"

enum class TextureDepth : int32_t { default_depth = 0, bits16 = 1, bits32 = 2 };

struct Settings {
    int32_t width = 800;
    int32_t height = 600;
    int32_t bits = 32;
    bool fullscreen = false;
    bool texture_compression = false;
    bool trilinear = false;
    TextureDepth texture_depth = TextureDepth::default_depth;
    SoundDriver sound_driver = SoundDriver::default_output;
};

Settings& settings();
// Back to the defaults (tests).
void settings_reset();
