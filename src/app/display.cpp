#include "app/display.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/engine_state.h"
#include "platform/gl.h"
#include "platform/settings.h"
#include "platform/platform.h"

namespace {

void leave_game_mode() { glutLeaveGameMode(); }
void restore_screen_saver() { screen_saver_set_active(true); }

// What display_open keeps between the attempts at glutInit and after them.
struct DisplayState {
    // The program's argument list (glutInit takes its options out of it).
    int* program_argc = nullptr;
    char** program_argv = nullptr;
    GlutArguments arguments;
    // freeglut ends the process when its one attempt to reach the display
    // fails; a busy X server refuses a connection now and then. Its error
    // callback jumps back into the start, which tries again a few times.
    std::jmp_buf init_failed;
    int init_attempts_left = 0;
    // The display is open: from here on every end is an orderly exit.
    bool started = false;
};

DisplayState& display_state() {
    static DisplayState state;
    return state;
}

[[noreturn]] void game_mode_failure(const char* text, const std::string& mode) {
    message_box(text, mode, mb_iconwarning);
    program_exit();
}

void enter_game_mode(int32_t width, int32_t height, int32_t bits) {
    const std::string mode = game_mode_string(width, height, bits);
    glutGameModeString(mode.c_str());
    if (glutGameModeGet(GLUT_GAME_MODE_POSSIBLE) == 0)
        game_mode_failure(
            "This fullscreen mode is not supported by your video card.\r"
            "Please choose another mode in the Settings Screen.",
            mode);
    glutEnterGameMode();
    if (glutGameModeGet(GLUT_GAME_MODE_ACTIVE) == 0)
        game_mode_failure(
            "This fullscreen mode couldn't be initialized.\r"
            "Please choose another mode in the Settings Screen.",
            mode);
    exit_action_register(leave_game_mode, "leave game mode");
}

void suspend_screen_saver() {
    gl_caps().screen_saver_was_active = screen_saver_active();
    if (gl_caps().screen_saver_was_active) {
        screen_saver_set_active(false);
        exit_action_register(restore_screen_saver, "restore screen saver");
    }
}

bool either_supported(const char* a, const char* b) {
    return gl_extension_supported(a) || (b && gl_extension_supported(b));
}

// Xlib ends the process itself, with code 1, when the connection to the X
// server breaks or a request fails and nobody else handles it; after
// start-up that would skip the exit actions. Both go through them instead.
int on_x_io_error(Display*) {
    std::fputs("X connection lost\n", stderr);
    program_exit();
}

int on_x_error(Display* display, XErrorEvent* event) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d)\n", text, static_cast<int>(event->request_code));
    program_exit();
}

}  // namespace

void display_on_glut_error(const char* format, va_list args) {
    std::fputs("freeglut: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    DisplayState& s = display_state();
    if (s.init_attempts_left > 0) {
        --s.init_attempts_left;
        std::longjmp(s.init_failed, 1);
    }
    // freeglut would call exit(1) once this returns: it never returns.
    program_exit(s.started ? 0 : 1);
}

void glut_arguments_keep(GlutArguments& a, int argc, char** argv) {
    a.words.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) a.words.emplace_back(argv[i]);
    if (a.words.empty()) a.words.emplace_back("nebelglanz");
    glut_arguments_fresh(a);
}

void glut_arguments_fresh(GlutArguments& a) {
    a.copy = a.words;
    a.list.clear();
    for (std::string& word : a.copy) a.list.push_back(word.data());
    a.list.push_back(nullptr);
    a.count = static_cast<int>(a.copy.size());
}

void glut_arguments_give_back(const GlutArguments& a, int* argc, char** argv) {
    if (!argc || !argv) return;
    // Each word left in the copy stands for the program's own word at the
    // same place in the original list.
    int kept = 0;
    for (int i = 0; i < a.count && a.list[static_cast<std::size_t>(i)]; ++i) {
        const char* word = a.list[static_cast<std::size_t>(i)];
        for (std::size_t j = 0; j < a.copy.size() && static_cast<int>(j) < *argc; ++j) {
            if (a.copy[j].data() == word) {
                argv[kept++] = argv[j];
                break;
            }
        }
    }
    for (int i = kept; i < *argc; ++i) argv[i] = nullptr;
    *argc = kept;
}

void display_glut_init(GlutInitFn init) {
    DisplayState& s = display_state();
    int fallback_argc = 1;
    static char fallback_name[] = "nebelglanz";
    char* fallback_argv[] = {fallback_name, nullptr};
    const bool given = s.program_argc && s.program_argv;
    glut_arguments_keep(s.arguments, given ? *s.program_argc : fallback_argc,
                        given ? s.program_argv : fallback_argv);
    glutInitErrorFunc(display_on_glut_error);
    s.init_attempts_left = 10;
    // Nothing with a destructor lives between here and the jump back.
    if (setjmp(s.init_failed) != 0) sleep_ms(50);
    // A failed attempt has taken its options out of the list it was given;
    // every attempt starts from the program's whole list.
    glut_arguments_fresh(s.arguments);
    init(&s.arguments.count, s.arguments.list.data());
    s.init_attempts_left = 0;
    if (given) glut_arguments_give_back(s.arguments, s.program_argc, s.program_argv);
}

void display_set_arguments(int* argc, char** argv) {
    display_state().program_argc = argc;
    display_state().program_argv = argv;
}

std::string game_mode_string(int32_t width, int32_t height, int32_t bits) {
    return std::to_string(width) + "x" + std::to_string(height) + ":" + std::to_string(bits);
}

void display_open(int32_t width, int32_t height, int32_t bits, bool fullscreen, uint32_t mode_flags) {
    display_glut_init(glutInit);
    // Closing the window through the window manager ends the main loop, and
    // start-up then leaves through the exit actions; freeglut's own way
    // would end the process on the spot.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(mode_flags | display_base_flags);
    gl_caps().windowed = false;
    if (!fullscreen) {
        glutInitWindowSize(width, height);
        glutCreateWindow("glKELP");
        gl_caps().windowed = true;
    } else {
        enter_game_mode(width, height, bits);
    }
    gl_probe_caps();
    suspend_screen_saver();
    XSetIOErrorHandler(on_x_io_error);
    XSetErrorHandler(on_x_error);
    exit_on_signals();
    display_state().started = true;
}

bool renderer_is_software(std::string_view renderer) {
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast"}) {
        if (renderer.find(name) != std::string_view::npos) return true;
    }
    return false;
}

void caps_set_filters(bool hw_accelerated, bool trilinear) {
    gl_caps().hw_accelerated = hw_accelerated;
    if (hw_accelerated) {
        gl_caps().mipmap_filter = trilinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
        gl_caps().plain_filter = GL_LINEAR;
    } else {
        gl_caps().mipmap_filter = GL_NEAREST;
        gl_caps().plain_filter = GL_NEAREST;
    }
}

int32_t clamp_max_texture_size(int32_t reported) { return std::min(reported, 2048); }

void gl_probe_caps() {
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const bool software = renderer && renderer_is_software(renderer);
    if (software)
        message_box(
            "This mode is not 3d-hardware-accelerated by your video card.\r"
            "Please choose another mode in the Settings Screen.",
            "Warning", mb_iconwarning);
    caps_set_filters(!software, settings().trilinear);

    gl_caps().gl_lock_arrays = reinterpret_cast<LockArraysFn>(
        gl_proc_address("glLockArraysEXT", "GL_EXT_compiled_vertex_array"));
    gl_caps().gl_unlock_arrays = reinterpret_cast<UnlockArraysFn>(
        gl_proc_address("glUnlockArraysEXT", "GL_EXT_compiled_vertex_array"));
    gl_caps().has_lock_arrays = gl_caps().gl_lock_arrays && gl_caps().gl_unlock_arrays;
    gl_caps().gl_client_active_texture = reinterpret_cast<ActiveTextureFn>(
        gl_proc_address("glClientActiveTextureARB", "GL_ARB_multitexture"));
    gl_caps().gl_active_texture = reinterpret_cast<ActiveTextureFn>(
        gl_proc_address("glActiveTextureARB", "GL_ARB_multitexture"));
    gl_caps().has_multitexture = gl_caps().gl_client_active_texture && gl_caps().gl_active_texture;

    gl_caps().has_env_combine = either_supported("GL_EXT_texture_env_combine", "GL_ARB_texture_env_combine");
    gl_caps().has_env_add = either_supported("GL_EXT_texture_env_add", "GL_ARB_texture_env_add");
    gl_caps().use_texture_compression = gl_extension_supported("GL_ARB_texture_compression");
    gl_caps().has_edge_clamp = either_supported("GL_EXT_texture_edge_clamp", "GL_SGI_texture_edge_clamp");
    gl_caps().has_env_dot3 = either_supported("GL_EXT_texture_env_dot3", "GL_ARB_texture_env_dot3");

    if (settings().texture_compression && !gl_caps().use_texture_compression)
        message_box(
            "Texture Compression is not supported by your video card.\r"
            "Please disable it in the Settings Screen.",
            "Warning", mb_iconwarning);
    if (!settings().texture_compression) gl_caps().use_texture_compression = false;

    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    gl_caps().max_texture_size = clamp_max_texture_size(max_size);
}

void gl_defaults() {
    glutSetCursor(GLUT_CURSOR_NONE);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    if (gl_caps().use_texture_compression) glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_NICEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DITHER);
    glutReshapeFunc(on_reshape);
    glutIdleFunc(on_idle);
}

PixelRect letterbox_band(int32_t width, int32_t height) {
    return {0, rnd(height * 0.2L), width, rnd(height * 0.6L)};
}

PixelRect letterbox_lower_bar(int32_t width, int32_t height) {
    return {0, 0, width, rnd(height * 0.2L)};
}

PixelRect letterbox_upper_bar(int32_t width, int32_t height) {
    return {0, rnd(height * 0.8L), width, rnd(height * 0.2L)};
}

void on_reshape(int width, int height) {
    engine().resized = true;
    GLint matrix_mode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
    if (height == 0) height = 1;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(projection_fov_y, projection_aspect, projection_near, engine().far_plane);
    if (engine().letterbox) {
        const PixelRect band = letterbox_band(width, height);
        glScissor(band.x, band.y, band.width, band.height);
    }
    glMatrixMode(static_cast<GLenum>(matrix_mode));
}

void on_idle() {
    // A termination signal arrived: leave as Escape does.
    if (exit_requested()) program_exit();
    glutPostRedisplay();
}
