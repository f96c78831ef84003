// The run state that the application shell shares with the rest of the
// engine, the launcher's settings and the display's capabilities. They live
// here, below every module, because the renderer and the texture code read
// them while the shell owns and fills them.
#pragma once

#include <cstdint>

#include <GL/gl.h>

enum class RunMode { show, debug };

struct EngineState {
    bool debug_mode = false;
    bool loading = true;
    int32_t load_step = 0;
    int32_t current_frame = 0;
    int32_t previous_frame = 0;
    bool overlay_on = false;
    int32_t bar_clear_frames = 0;
    bool resized = false;
    bool letterbox = false;
    float far_plane = 50.0f;
    int32_t stat_objpolys = 0;
    int32_t stat_parsys = 0;
    int32_t stat_objs = 0;
};

extern EngineState engine;

// Sound driver choices of the launcher's list, in list order.
enum class SoundDriver : int32_t { default_output = 0, no_sound = 1, backend_a = 2, backend_b = 3 };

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

extern Settings settings;

using LockArraysFn = void (*)(GLint first, GLsizei count);
using UnlockArraysFn = void (*)();
using ActiveTextureFn = void (*)(GLenum unit);

// Display capabilities, set once when the display opens.
struct DisplayCaps {
    bool windowed = false;
    bool hw_accelerated = true;
    GLenum mipmap_filter = 0x2701;  // GL_LINEAR_MIPMAP_NEAREST
    GLenum plain_filter = 0x2601;   // GL_LINEAR
    int32_t max_texture_size = 2048;
    bool use_texture_compression = false;
    bool has_edge_clamp = false;
    bool has_env_combine = false;
    bool has_env_add = false;
    bool has_env_dot3 = false;
    bool has_lock_arrays = false;
    LockArraysFn gl_lock_arrays = nullptr;
    UnlockArraysFn gl_unlock_arrays = nullptr;
    bool has_multitexture = false;
    ActiveTextureFn gl_client_active_texture = nullptr;
    ActiveTextureFn gl_active_texture = nullptr;
    bool screen_saver_was_active = false;
};

extern DisplayCaps caps;
