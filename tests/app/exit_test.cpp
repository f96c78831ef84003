// Leaving the show: GLUT's start with its argument list tried again, and
// every way GLUT or X can end the program after start-up going through the
// exit actions. The ends run in child processes (death tests that start
// this program afresh), each opening the display itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/display.h"
#include "platform/platform.h"

namespace {

std::vector<std::string> words_of(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "(null)");
    return words;
}

// Takes "-display <name>" and "-sync" out of the list as glutInit does:
// the words after them move up, the count shrinks.
void consume_like_glut(int* argc, char** argv) {
    int kept = 0;
    for (int i = 0; i < *argc; ++i) {
        const std::string word = argv[i];
        if (word == "-display" && i + 1 < *argc) {
            ++i;
            continue;
        }
        if (word == "-sync") continue;
        argv[kept++] = argv[i];
    }
    for (int i = kept; i < *argc; ++i) argv[i] = nullptr;
    *argc = kept;
}

TEST(GlutArguments, EveryAttemptSeesTheWholeListAndTheProgramKeepsWhatIsLeft) {
    char w0[] = "nebelglanz", w1[] = "-display", w2[] = ":7", w3[] = "-sync", w4[] = "12.5";
    char* argv[] = {w0, w1, w2, w3, w4, nullptr};
    int argc = 5;
    GlutArguments arguments;
    glut_arguments_keep(arguments, argc, argv);
    const std::vector<std::string> whole{"nebelglanz", "-display", ":7", "-sync", "12.5"};
    EXPECT_EQ(words_of(arguments.count, arguments.list.data()), whole);
    consume_like_glut(&arguments.count, arguments.list.data());
    ASSERT_EQ(arguments.count, 2);
    // A second attempt starts from all of it again.
    glut_arguments_fresh(arguments);
    EXPECT_EQ(words_of(arguments.count, arguments.list.data()), whole);
    EXPECT_EQ(arguments.list.back(), nullptr);
    consume_like_glut(&arguments.count, arguments.list.data());
    glut_arguments_give_back(arguments, &argc, argv);
    ASSERT_EQ(argc, 2);
    // The program's own strings, not the copy's.
    EXPECT_EQ(argv[0], w0);
    EXPECT_EQ(argv[1], w4);
    EXPECT_EQ(argv[2], nullptr);
}

// A stand-in for glutInit that takes its options out and, the first time,
// reports the refused connection through the error callback as freeglut
// does (the callback jumps back for the next attempt).
std::vector<std::vector<std::string>> attempts_seen;

void report_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    display_on_glut_error(format, args);
}

void refusing_once_init(int* argc, char** argv) {
    attempts_seen.push_back(words_of(*argc, argv));
    consume_like_glut(argc, argv);
    if (attempts_seen.size() == 1) report_error("failed to open display '%s'", ":7");
}

TEST(GlutArguments, RetryAfterARefusedConnectionKeepsTheDisplayOption) {
    char w0[] = "nebelglanz", w1[] = "-display", w2[] = ":7", w3[] = "30";
    char* argv[] = {w0, w1, w2, w3, nullptr};
    int argc = 4;
    attempts_seen.clear();
    display_set_arguments(&argc, argv);
    testing::internal::CaptureStderr();
    display_glut_init(refusing_once_init);
    const std::string err = testing::internal::GetCapturedStderr();
    display_set_arguments(nullptr, nullptr);
    ASSERT_EQ(attempts_seen.size(), 2u) << err;
    const std::vector<std::string> whole{"nebelglanz", "-display", ":7", "30"};
    EXPECT_EQ(attempts_seen[0], whole);
    EXPECT_EQ(attempts_seen[1], whole);
    EXPECT_NE(err.find("failed to open display ':7'"), std::string::npos) << err;
    // The start position is what the program finds after its display.
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(argv[1], w3);
}

// ---- Ends after start-up ------------------------------------------------------

void say_action_ran() { std::fputs("exit action ran\n", stderr); }

// Opens the display as start-up does, with one exit action of ours.
void start() {
    platform_set_batch(true);
    display_set_arguments(nullptr, nullptr);
    display_open(160, 120, 32, false, 32);
    exit_action_register(say_action_ran, "say");
}

void glut_error_after_start() {
    start();
    // Asking for a redisplay with no current window is fatal in freeglut.
    glutDestroyWindow(glutGetWindow());
    glutPostRedisplay();
    std::fputs("still running\n", stderr);
    std::exit(3);
}

void x_connection_lost() {
    start();
    Display* display = glXGetCurrentDisplay();
    close(ConnectionNumber(display));
    XSync(display, False);
    std::exit(3);
}

void x_request_failed() {
    start();
    Display* display = glXGetCurrentDisplay();
    XDestroyWindow(display, 0x7ffffff0);  // not a window of anyone's
    XSync(display, False);
    std::exit(3);
}

void no_display_to_open() {
    setenv("DISPLAY", ":9999", 1);
    exit_action_register(say_action_ran, "say");
    platform_set_batch(true);
    display_set_arguments(nullptr, nullptr);
    display_open(160, 120, 32, false, 32);
    std::exit(3);
}

void do_nothing() {}

// The window manager's close button: WM_DELETE_WINDOW to the window.
void window_closed() {
    start();
    glutDisplayFunc(do_nothing);
    Display* display = glXGetCurrentDisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glXGetCurrentDrawable();
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
    glutMainLoop();
    // What start-up does when the main loop returns.
    std::fputs("main loop returned\n", stderr);
    program_exit();
}

// Ctrl-C, kill or the terminal closing while the show runs.
void terminated(int signal) {
    start();
    glutDisplayFunc(do_nothing);
    glutIdleFunc(on_idle);
    raise(signal);
    glutMainLoop();
    std::exit(3);
}
void interrupted() { terminated(SIGINT); }
void killed() { terminated(SIGTERM); }
void hung_up() { terminated(SIGHUP); }

struct EndCase {
    const char* name;
    void (*run)();
    int code;
    const char* printed;  // what stderr must show, the exit action's line last
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class EndsAfterStartUp : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndsAfterStartUp, GoThroughTheExitActions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const EndCase& c = GetParam();
    EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(c.code), c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Exit, EndsAfterStartUp,
    ::testing::Values(
        EndCase{"GlutError", glut_error_after_start, 0, "freeglut: .*no current window.*exit action ran"},
        EndCase{"XConnectionLost", x_connection_lost, 0, "X connection lost.*exit action ran"},
        EndCase{"XRequestFailed", x_request_failed, 0, "X error: .*exit action ran"},
        EndCase{"WindowClosed", window_closed, 0, "main loop returned.*exit action ran"},
        EndCase{"Interrupted", interrupted, 0, "exit action ran"},
        EndCase{"Killed", killed, 0, "exit action ran"},
        EndCase{"HungUp", hung_up, 0, "exit action ran"},
        // Not started at all: the one end with a code other than 0.
        EndCase{"NoDisplay", no_display_to_open, 1, "freeglut: .*exit action ran"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
