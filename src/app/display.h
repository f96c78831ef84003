// Opening the OpenGL display through GLUT (a window or the full-screen game
// mode), probing what the implementation offers, the fixed OpenGL defaults,
// and the projection and letterbox band that follow the window's size.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Projection: a fixed 4:3 aspect whatever the window's shape.
constexpr double projection_fov_y = 45.0;
constexpr double projection_aspect = 1.3333;
constexpr double projection_near = 1.0;

// GLUT_DOUBLE | GLUT_DEPTH, to which callers add their flags.
constexpr uint32_t display_base_flags = 0x12;

// glutInit takes the argument list from here and removes its own options.
void display_set_arguments(int* argc, char** argv);

// glutInit takes its options ("-display" and the others) out of the list it
// is given even when it then fails to reach the X server, and a busy server
// refuses a connection now and then. So every attempt gets a fresh copy of
// the program's whole list, and only what the attempt that succeeded left is
// handed back to the program's own list.
struct GlutArguments {
    std::vector<std::string> words;  // the program's arguments as given
    std::vector<std::string> copy;   // this attempt's copy of them
    std::vector<char*> list;         // what glutInit sees and shortens
    int count = 0;
};
void glut_arguments_keep(GlutArguments& arguments, int argc, char** argv);
void glut_arguments_fresh(GlutArguments& arguments);
// The words the last attempt left, as the program's own strings in their
// order, into argv; argc becomes their number.
void glut_arguments_give_back(const GlutArguments& arguments, int* argc, char** argv);

// glutInit through `init` (tests pass a stand-in) with the list of
// display_set_arguments, tried again a few times when the server refuses.
using GlutInitFn = void (*)(int* argc, char** argv);
void display_glut_init(GlutInitFn init);

// GLUT's error callback. During glutInit it starts the next attempt; after
// that it ends the program through the exit actions: with code 1 when the
// display never opened (the program could not start), else with 0.
[[noreturn]] void display_on_glut_error(const char* format, va_list args);

void display_open(int32_t width, int32_t height, int32_t bits, bool fullscreen, uint32_t mode_flags);
void gl_probe_caps();
void gl_defaults();
void on_reshape(int width, int height);
// Requests a redisplay, so the frame driver runs continuously; ends the
// program through the exit actions once a termination signal arrived.
void on_idle();

// "800x600:32": the game-mode string of a full-screen mode.
std::string game_mode_string(int32_t width, int32_t height, int32_t bits);

// Our platform's counterpart of Windows' software renderer: a renderer
// string that names one of Mesa's software rasterisers.
bool renderer_is_software(std::string_view renderer);

// The filters every texture uses, from the display's acceleration and the
// launcher's trilinear option.
void caps_set_filters(bool hw_accelerated, bool trilinear);

// GL_MAX_TEXTURE_SIZE, but at most 2048.
int32_t clamp_max_texture_size(int32_t reported);

struct PixelRect {
    int32_t x, y, width, height;
    bool operator==(const PixelRect&) const = default;
};

// The picture band between the letterbox bars: the middle 60 % of the
// window height.
PixelRect letterbox_band(int32_t width, int32_t height);
// The lower and upper bars, 20 % of the height each.
PixelRect letterbox_lower_bar(int32_t width, int32_t height);
PixelRect letterbox_upper_bar(int32_t width, int32_t height);
