#include "app/startup.h"

#include <GL/freeglut.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/display.h"
#include "app/frame.h"
#include "app/launcher.h"
#include "app/live_link.h"
#include "app/loading.h"
#include "app/offline.h"
#include "app/options.h"
#include "common/engine_state.h"
#include "platform/settings.h"
#include "data/files.h"
#include "music/music.h"
#include "platform/platform.h"
#include "render/render.h"
#include "sprites/sprites.h"

namespace {

constexpr unsigned char key_escape = 27;
constexpr unsigned char key_overlay = 'd';
constexpr uint32_t glut_stencil = 32;

// Without --debug, debug mode is offered only when an editor answered;
// with it, the show plays in debug mode whether an editor is there yet or
// not, and the link connects whenever one appears. The library is told the
// mode chosen, so that the editor knows whether it is in control.
bool choose_debug_mode(bool debug_option) {
    const bool connected = live_link_open();
    if (debug_option) {
        if (live_link_set_mode(true)) return true;
        std::fprintf(stderr, "nebelglanz: --debug: the live link (%s) is not there; playing in show mode\n",
                     live_link_library_name);
        return false;
    }
    if (!connected) return false;
    const bool debug = message_box("VEX_DEBUG_MODE=TRUE", "VEX", mb_yesno | mb_iconquestion) == id_yes;
    live_link_set_mode(debug);
    return debug;
}

void open_display_for_mode(const Options& options) {
    if (engine().debug_mode) {
        settings().texture_compression = true;
        settings().trilinear = false;
        settings().texture_depth = TextureDepth::default_depth;
        // No launcher asks for the sound: --sound's driver plays, the
        // default output without it. The window is 320 x 240 unless
        // --windowed asks for another size; it can be resized, and the
        // picture follows it (the viewport and the letterbox come from the
        // window's size every frame).
        if (options.windowed_given) display_open(options.width, options.height, 32, false, glut_stencil);
        else display_open(320, 240, 32, false, glut_stencil);
        return;
    }
    // The launcher asks the viewer, unless nobody may be asked (batch runs,
    // captures, timedemos) or the command line has decided the display.
    if (!platform_batch() && !offline_active() && !options.display_given) {
        launcher_run(glut_stencil);
        return;
    }
    settings().width = options.width;
    settings().height = options.height;
    settings().bits = options.bits;
    settings().fullscreen = options.fullscreen;
    display_open(settings().width, settings().height, settings().bits, settings().fullscreen, glut_stencil);
}

void set_base_state() {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_NORMALIZE);
    glHint(GL_FOG_HINT, GL_FASTEST);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glClearColor(0, 0, 0, 1);
    glClearStencil(0);
    glDisable(GL_STENCIL_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

OfflineOptions offline_options_from(const Options& options) {
    OfflineOptions offline;
    offline.capture = options.capture_out;
    offline.timedemo = options.timedemo;
    offline.profile = options.profile;
    offline.every = options.every;
    if (options.from_seconds >= 0.0) {
        offline.from_seconds = options.from_seconds;
        offline.from_text = options.from_text;
    }
    if (options.to_seconds >= 0.0) offline.to_seconds = options.to_seconds;
    if (options.size_given) {
        offline.width = options.width;
        offline.height = options.height;
    }
    return offline;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "nebelglanz: %s\n\n%s", message.c_str(), options_usage());
    return 2;
}

}  // namespace

void on_key(unsigned char key, int, int) {
    if (key == key_escape) program_exit();
    if (key == key_overlay) {
        engine().overlay_on = !engine().overlay_on;
        if (!engine().overlay_on) engine().bar_clear_frames = 4;
    }
}

int program_main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!options_parse(&argc, argv, options, error)) return usage_error(error);
    if (options.help) {
        std::fputs(options_usage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("nebelglanz 0.1.0\n");
        return 0;
    }
    if (!options_sound_driver(options.sound, settings().sound_driver))
        return usage_error("unknown sound driver \"" + options.sound + "\"");
    if (options.batch) platform_set_batch(true);
    if (!options.data_dir.empty() && chdir(options.data_dir.c_str()) != 0)
        return usage_error("cannot change to the data directory \"" + options.data_dir +
                           "\": " + std::strerror(errno));

    if (!loading_check_arguments(std::vector<std::string>(argv + 1, argv + argc), error))
        return usage_error(error);
    const OfflineOptions offline = offline_options_from(options);
    if (!offline_configure(offline)) return 2;
    if (offline_active()) {
        // An offline run is a window of the asked size, never the debug mode.
        options.fullscreen = false;
        options.width = settings().width;
        options.height = settings().height;
    }

    engine().overlay_on = false;
    engine().bar_clear_frames = 0;
    engine().debug_mode = !offline_active() && choose_debug_mode(options.debug);

    display_set_arguments(&argc, argv);
    open_display_for_mode(options);
    if (offline_active()) offline_display_opened();
    FrameParts parts = frame_default_parts();
    offline_add_parts(parts);
    frame_set_parts(std::move(parts));
    // glutInit has taken its own options out; what remains is the start
    // position, unless --from gave it.
    if (offline.from_seconds) loading_set_arguments({offline.from_text});
    else loading_set_arguments(std::vector<std::string>(argv + 1, argv + argc));

    engine().letterbox = true;
    // The timeline's actions and end-of-pass resets of the modules above the
    // interpreter, wired once.
    sprites_register();
    render_register();
    // Debug mode loops the stream: the editor may run the show for ever.
    music_init(settings().sound_driver, engine().debug_mode);
    gl_defaults();
    set_base_state();
    // A missing archive is no error: files are then looked up on disk only.
    archive_mount("nyx.dat", 0);
    glutKeyboardFunc(on_key);
    glutDisplayFunc(frame_display);
    glutMainLoop();
    program_exit();
}
