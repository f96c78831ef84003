// The launcher: its lists and how the choices become the settings, and the
// real window under the virtual display, driven by real X input (XTest
// clicks and keys, the window manager's close request) from inside its own
// event loop.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GL/freeglut.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher.h"
#include "platform/gl.h"
#include "platform/launcher_window.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "platform/sound.h"
#include "textures/textures.h"

namespace {

// ---- Lists and settings ---------------------------------------------------

TEST(LauncherLists, ModeTextsKeepTheOrderAndTheDuplicates) {
    const std::vector<DisplayMode> modes{{1280, 1024, 32}, {640, 480, 16}, {800, 600, 32}, {640, 480, 16}};
    EXPECT_EQ(launcher_mode_texts(modes),
              (std::vector<std::string>{"1280x1024 / 32", "640x480 / 16", "800x600 / 32", "640x480 / 16"}));
}

TEST(LauncherLists, FirstSelectedEntry) {
    struct Case {
        std::vector<std::string> texts;
        int32_t expected;
    };
    const Case cases[] = {
        {{"1024x768 / 32", "800x600 / 16", "800x600 / 32", "800x600 / 32"}, 2},  // first of equal ones
        {{"800x600 / 16", "640x480 / 32"}, -1},                                   // no 800x600 / 32
        {{"1800x600 / 32", "800x600 / 24"}, -1},                                  // from the start only
        {{}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_first_selected(c.texts), c.expected) << c.texts.size();
}

TEST(LauncherLists, WindowListsAndTheirDefaults) {
    const LauncherLists lists = launcher_lists({{640, 480, 32}, {800, 600, 32}});
    EXPECT_EQ(lists.resolution_selected, 1);
    EXPECT_EQ(lists.textures, (std::vector<std::string>{"Default", "16Bit (Ugly+Fast)", "32Bit (Pretty+Slow)"}));
    // The sound list is the sound layer's, in the order of its drivers.
    EXPECT_EQ(lists.sounds, sound_driver_labels());
    ASSERT_EQ(lists.sounds.size(), 4u);
    EXPECT_EQ(lists.sounds[static_cast<int>(SoundDriver::no_sound)], "No Sound");
}

TEST(LauncherSettings, ChoicesBecomeTheSettings) {
    // Two entries that read alike but are different modes: the index finds
    // the one that was picked.
    const std::vector<DisplayMode> modes{{1024, 768, 32}, {640, 480, 16}, {800, 600, 32}, {640, 480, 32}};
    const DisplayMode desktop{1280, 1024, 24};
    struct Case {
        LauncherChoices choices;
        int32_t width, height, bits;
        TextureDepth depth;
        SoundDriver sound;
    };
    const Case cases[] = {
        {{2, true, true, true, 0, 0}, 800, 600, 32, TextureDepth::default_depth, SoundDriver::default_output},
        {{3, false, false, false, 1, 1}, 640, 480, 32, TextureDepth::bits16, SoundDriver::no_sound},
        {{1, true, false, true, 2, 3}, 640, 480, 16, TextureDepth::bits32, SoundDriver::backend_b},
        // Nothing selected: the desktop's mode.
        {{-1, false, true, false, 0, 2}, 1280, 1024, 24, TextureDepth::default_depth, SoundDriver::backend_a},
        // An index past the list cannot name a mode either.
        {{4, true, true, true, -1, -1}, 1280, 1024, 24, TextureDepth::default_depth, SoundDriver::default_output},
    };
    for (const Case& c : cases) {
        Settings s;
        launcher_apply(c.choices, modes, desktop, s);
        SCOPED_TRACE(c.choices.resolution);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.bits, c.bits);
        EXPECT_EQ(s.fullscreen, c.choices.fullscreen);
        EXPECT_EQ(s.texture_compression, c.choices.compression);
        EXPECT_EQ(s.trilinear, c.choices.trilinear);
        EXPECT_EQ(s.texture_depth, c.depth);
        EXPECT_EQ(s.sound_driver, c.sound);
    }
}

// ---- The window -----------------------------------------------------------

// The test's own connection to the X server, for real input.
struct XInput {
    Display* display = XOpenDisplay(nullptr);
    ~XInput() {
        if (display) XCloseDisplay(display);
    }

    // Window-relative point to the screen.
    void click(int x, int y) {
        const Window window = launcher_window_xid();
        int rx = 0, ry = 0;
        Window child = 0;
        // The server is this test's own, but another window of the
        // program (a dialog, a list's menu) may still lie on top.
        XRaiseWindow(display, window);
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), rx, ry, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
    }

    void key(KeySym sym) {
        XSetInputFocus(display, launcher_window_xid(), RevertToPointerRoot, CurrentTime);
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
        XSync(display, False);
    }

    // What a window manager sends when the viewer closes the window.
    void close_request() {
        const Window window = launcher_window_xid();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }
};

const LauncherControlView* control(const LauncherView& view, const std::string& text) {
    for (const LauncherControlView& c : view.controls)
        if (c.text == text) return &c;
    return nullptr;
}

const LauncherControlView& list_at(const LauncherView& view, int index) {
    return view.controls.at(static_cast<std::size_t>(3 + index));  // after the three boxes
}

void click_on(XInput& input, const std::string& text) {
    const LauncherView view = launcher_view();
    const LauncherControlView* c = control(view, text);
    ASSERT_NE(c, nullptr) << text;
    // Boxes toggle by their tick, buttons anywhere: the left part serves both.
    input.click(c->x + 8, c->y + c->height / 2);
}

LauncherLists sample_lists(int32_t selected = 1) {
    LauncherLists lists;
    lists.resolutions = {"1024x768 / 32", "800x600 / 32", "640x480 / 16", "800x600 / 32"};
    lists.resolution_selected = selected;
    lists.textures = {"Default", "16Bit (Ugly+Fast)", "32Bit (Pretty+Slow)"};
    lists.sounds = sound_driver_labels();
    return lists;
}

// Runs the window with `steps` run one after the other from its event loop,
// each a moment after the one before so that the input it sent has been
// handled. A window still open after all of them is closed by the test's
// last resort so that the test ends (and fails).
class LauncherWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display_available());
        ASSERT_NE(input.display, nullptr);
    }
    void TearDown() override { launcher_set_test_hook(nullptr); }

    LauncherOutcome run(const LauncherLists& lists, std::vector<std::function<void()>> steps) {
        auto remaining = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
        auto finished = std::make_shared<bool>(false);
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, remaining, finished, next] {
            if (*finished) return;
            if (remaining->empty()) {
                ADD_FAILURE() << "the window is still open after the last step";
                input.close_request();
                return;
            }
            auto step = remaining->front();
            remaining->erase(remaining->begin());
            step();
            launcher_test_later(0.3, *next);
        };
        launcher_set_test_hook([next] { (*next)(); });
        const LauncherOutcome outcome = launcher_window_run(lists, choices);
        *finished = true;
        // The chain holds itself; break the cycle.
        *next = nullptr;
        return outcome;
    }

    XInput input;
    LauncherChoices choices;
};

TEST_F(LauncherWindowTest, LooksAsItShouldAndReturnStartsWithTheDefaults) {
    LauncherView view;
    int sx = 0, sy = 0;
    {
        Display* d = input.display;
        sx = DisplayWidth(d, DefaultScreen(d));
        sy = DisplayHeight(d, DefaultScreen(d));
    }
    const LauncherOutcome outcome =
        run(sample_lists(), {[&] { view = launcher_view(); }, [&] { input.key(XK_Return); }});
    EXPECT_EQ(outcome, LauncherOutcome::start);

    EXPECT_EQ(view.title, "glKELP System Launcher");
    EXPECT_EQ(view.width, 210);
    EXPECT_EQ(view.height, 325);
    EXPECT_EQ(view.x, (sx - 210) / 2);
    EXPECT_EQ(view.y, (sy - 325) / 2);
    EXPECT_FALSE(view.title_bar);
    EXPECT_TRUE(view.frame);
    EXPECT_EQ(view.focused, "Let's trip!");

    struct Expected {
        const char* kind;
        const char* text;
        int x, y, width;
    };
    // In the order they are made; the lists carry no text of their own.
    const Expected expected[] = {
        {"box", "Fullscreen", 20, 60, 175},
        {"box", "Compression (Ugly+Fast)", 20, 140, 175},
        {"box", "TriLinear Filter (Pretty+Slow)", 20, 160, 175},
        {"list", "", 20, 33, 135},
        {"list", "", 20, 113, 135},
        {"list", "", 20, 213, 135},
        {"button", "Let's trip!", 10, 270, 75},
        {"button", "Outta here!", 120, 270, 75},
        {"label", "Resolution / Bits", 10, 10, -1},
        {"label", "Textures", 10, 90, -1},
        {"label", "Sound Driver", 10, 190, -1},
    };
    ASSERT_EQ(view.controls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const LauncherControlView& c = view.controls[i];
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(c.kind, expected[i].kind);
        EXPECT_EQ(c.text, expected[i].text);
        EXPECT_EQ(c.x, expected[i].x);
        EXPECT_EQ(c.y, expected[i].y);
        if (expected[i].width >= 0) {
            EXPECT_EQ(c.width, expected[i].width);
        }
        if (c.kind == "box") {
            EXPECT_TRUE(c.ticked);
            // The text stays inside the window's frame.
            EXPECT_LE(c.text_right, view.width - 3);
        }
        if (c.kind == "button") {
            EXPECT_EQ(c.height, 22);
        }
        if (c.kind == "label") {
            EXPECT_EQ(c.colour, 0x000080u);
        }
    }
    EXPECT_TRUE(view.controls[6].default_button);
    EXPECT_FALSE(view.controls[7].default_button);
    EXPECT_EQ(list_at(view, 0).items, sample_lists().resolutions);
    EXPECT_EQ(list_at(view, 0).selected, 1);
    EXPECT_EQ(list_at(view, 1).items, sample_lists().textures);
    EXPECT_EQ(list_at(view, 1).selected, 0);
    EXPECT_EQ(list_at(view, 2).items,
              (std::vector<std::string>{"Default", "No Sound", "ALSA", "JACK Audio Connection Kit"}));
    EXPECT_EQ(list_at(view, 2).selected, 0);

    EXPECT_EQ(choices.resolution, 1);
    EXPECT_TRUE(choices.fullscreen);
    EXPECT_TRUE(choices.compression);
    EXPECT_TRUE(choices.trilinear);
    EXPECT_EQ(choices.texture, 0);
    EXPECT_EQ(choices.sound, 0);
}

TEST_F(LauncherWindowTest, ChangedControlsAreWhatTheStartButtonReads) {
    const LauncherOutcome outcome = run(sample_lists(), {
                                                            [&] { click_on(input, "Fullscreen"); },
                                                            [&] { click_on(input, "Compression (Ugly+Fast)"); },
                                                            [] { launcher_pick("resolution", 3); },
                                                            [] { launcher_pick("texture", 1); },
                                                            [] { launcher_pick("sound", 1); },
                                                            [&] { click_on(input, "Let's trip!"); },
                                                        });
    EXPECT_EQ(outcome, LauncherOutcome::start);
    EXPECT_EQ(choices.resolution, 3);
    EXPECT_FALSE(choices.fullscreen);
    EXPECT_FALSE(choices.compression);
    EXPECT_TRUE(choices.trilinear);
    EXPECT_EQ(choices.texture, 1);
    EXPECT_EQ(choices.sound, 1);
}

TEST_F(LauncherWindowTest, OuttaHereQuits) {
    EXPECT_EQ(run(sample_lists(), {[&] { click_on(input, "Outta here!"); }}), LauncherOutcome::quit);
}

TEST_F(LauncherWindowTest, TheWindowManagersCloseStartsWithTheChoices) {
    const LauncherOutcome outcome = run(sample_lists(), {
                                                            [&] { click_on(input, "TriLinear Filter (Pretty+Slow)"); },
                                                            [] { launcher_pick("texture", 2); },
                                                            [&] { input.close_request(); },
                                                        });
    EXPECT_EQ(outcome, LauncherOutcome::start);
    EXPECT_FALSE(choices.trilinear);
    EXPECT_TRUE(choices.fullscreen);
    EXPECT_EQ(choices.texture, 2);
}

TEST_F(LauncherWindowTest, EscapeDoesNothing) {
    bool open_after_escape = false;
    bool ticked_after_escape = false;
    const LauncherOutcome outcome = run(sample_lists(), {
                                                            [&] { input.key(XK_Escape); },
                                                            [&] {
                                                                const LauncherView v = launcher_view();
                                                                open_after_escape = !v.title.empty();
                                                                ticked_after_escape = v.controls.at(0).ticked;
                                                                click_on(input, "Outta here!");
                                                            },
                                                        });
    EXPECT_TRUE(open_after_escape);
    EXPECT_TRUE(ticked_after_escape);
    EXPECT_EQ(outcome, LauncherOutcome::quit);
}

TEST_F(LauncherWindowTest, WithoutTheUsualModeNothingIsSelected) {
    LauncherLists lists = sample_lists(-1);
    lists.resolutions = {"1280x1024 / 32", "640x480 / 32"};
    int32_t shown = 99;
    const LauncherOutcome outcome =
        run(lists, {[&] { shown = list_at(launcher_view(), 0).selected; }, [&] { click_on(input, "Let's trip!"); }});
    EXPECT_EQ(outcome, LauncherOutcome::start);
    EXPECT_EQ(shown, -1);
    EXPECT_EQ(choices.resolution, -1);
}

// The whole road from the window into the settings, with the modes of the
// server this test runs on.
TEST_F(LauncherWindowTest, ChooseFillsTheSettings) {
    settings_reset();
    const std::vector<DisplayMode> modes = display_modes();
    ASSERT_FALSE(modes.empty());
    launcher_set_test_hook([&] {
        launcher_pick("resolution", 0);
        launcher_pick("sound", 1);
        launcher_pick("texture", 2);
        launcher_test_later(0.2, [&] {
            click_on(input, "Fullscreen");
            launcher_test_later(0.3, [&] { input.key(XK_Return); });
        });
    });
    launcher_choose();
    EXPECT_EQ(settings().width, modes[0].width);
    EXPECT_EQ(settings().height, modes[0].height);
    EXPECT_EQ(settings().bits, modes[0].bits);
    EXPECT_FALSE(settings().fullscreen);
    EXPECT_TRUE(settings().texture_compression);
    EXPECT_TRUE(settings().trilinear);
    EXPECT_EQ(settings().texture_depth, TextureDepth::bits32);
    EXPECT_EQ(settings().sound_driver, SoundDriver::no_sound);
    settings_reset();
}

// Started at once on the server the test runs on: the virtual display has
// no 800x600 at 32 bits, so nothing is selected and the desktop's mode is
// taken (where a server has it, that entry's mode).
TEST_F(LauncherWindowTest, StartedAtOnceTakesTheSelectedOrTheDesktopMode) {
    settings_reset();
    const std::vector<DisplayMode> modes = display_modes();
    const int32_t selected = launcher_first_selected(launcher_mode_texts(modes));
    const DisplayMode expected = selected >= 0 ? modes[static_cast<std::size_t>(selected)] : display_current_mode();
    launcher_set_test_hook([&] { input.key(XK_Return); });
    launcher_choose();
    EXPECT_EQ(settings().width, expected.width);
    EXPECT_EQ(settings().height, expected.height);
    EXPECT_EQ(settings().bits, expected.bits);
    EXPECT_TRUE(settings().fullscreen);
    settings_reset();
}

// Choosing a mode and unticking "Fullscreen" opens a window of that size.
// The mode is one the test adds to the virtual server (taken away again at
// the end), so the list holds a mode that differs from the desktop's.
TEST_F(LauncherWindowTest, PickedModeUntickedOpensAWindowOfThatSize) {
    const std::string name = "nebel-launcher-" + std::to_string(getpid());
    XRRModeInfo info{};
    info.width = 512;
    info.height = 384;
    info.dotClock = 20000000;
    info.hTotal = 640;
    info.vTotal = 420;
    info.name = const_cast<char*>(name.c_str());
    info.nameLength = static_cast<unsigned>(name.size());
    const RRMode added = XRRCreateMode(input.display, DefaultRootWindow(input.display), &info);
    XSync(input.display, False);
    struct Remove {
        Display* display;
        RRMode mode;
        ~Remove() {
            XRRDestroyMode(display, mode);
            XSync(display, False);
        }
    } remove{input.display, added};

    const std::vector<DisplayMode> modes = display_modes();
    int32_t index = -1;
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i].width == 512 && modes[i].height == 384) index = static_cast<int32_t>(i);
    ASSERT_GE(index, 0);

    settings_reset();
    launcher_set_test_hook([&] {
        launcher_pick("resolution", index);
        launcher_pick("sound", 1);
        launcher_pick("texture", 1);
        launcher_test_later(0.2, [&] {
            click_on(input, "Fullscreen");
            launcher_test_later(0.3, [&] { click_on(input, "Let's trip!"); });
        });
    });
    launcher_run(32);
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), 512);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), 384);
    EXPECT_EQ(glutGet(GLUT_WINDOW_STENCIL_SIZE) > 0, true) << "the flags asked for a stencil buffer";
    EXPECT_FALSE(settings().fullscreen);
    EXPECT_EQ(settings().sound_driver, SoundDriver::no_sound);
    // The texture options reached the display's set-up and the upload: the
    // compression box stayed ticked, "16Bit (Ugly+Fast)" was picked.
    EXPECT_EQ(gl_caps().use_texture_compression, gl_extension_supported("GL_ARB_texture_compression"));
    std::vector<uint8_t> pixels(4 * 4 * 4, 200);
    const GLuint texture = texture_from_pixels(pixels, 4, 4, GL_RGBA, GL_LINEAR, GL_REPEAT, 255, false, false, false);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint internal = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(internal, GL_RGBA4);
}

}  // namespace
