#include "platform/platform.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_local.h"

namespace {

TEST(MessageBox, TextGoesToStandardErrorWithLineBreaks) {
    platform_set_batch(true);
    testing::internal::CaptureStderr();
    const int answer = message_box("first line\rsecond line", "Warning", mb_iconwarning);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, id_ok);
    EXPECT_EQ(err, "Warning: first line\nsecond line\n");
}

TEST(MessageBox, QuestionsAnswerNoInBatchMode) {
    platform_set_batch(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(message_box("VEX_DEBUG_MODE=TRUE", "VEX", mb_yesno | mb_iconquestion), id_no);
    testing::internal::GetCapturedStderr();
}

TEST(MessageBox, BatchModeFromTheEnvironment) {
    platform_set_batch(false);
    setenv("NEBEL_BATCH", "1", 1);
    EXPECT_TRUE(platform_batch());
    setenv("NEBEL_BATCH", "0", 1);
    EXPECT_FALSE(platform_batch());
    setenv("NEBEL_BATCH", "1", 1);
}

struct ExitCalled {};

TEST(ExitActions, RunMostRecentFirstThenExit) {
    static std::string order;
    order.clear();
    exit_actions_clear();
    platform_set_exit_hook([] { throw ExitCalled{}; });
    exit_action_register([] { order += "a"; }, "a");
    exit_action_register([] { order += "b"; }, "b");
    exit_action_register([] { order += "c"; }, "c");
    EXPECT_EQ(exit_action_count(), 3u);
    EXPECT_THROW(program_exit(), ExitCalled);
    EXPECT_EQ(order, "cba");
    EXPECT_EQ(exit_action_count(), 0u);
    platform_set_exit_hook(nullptr);
}

// An action that ends the program itself (as a lost X connection does
// while the game mode is left) must not cost the actions still to run.
TEST(ExitActions, ExitFromInsideAnActionRunsTheRestOnce) {
    static std::string order;
    order.clear();
    exit_actions_clear();
    platform_set_exit_hook([] { throw ExitCalled{}; });
    exit_action_register([] { order += "a"; }, "a");
    exit_action_register([] { order += "b"; program_exit(); }, "b");
    exit_action_register([] { order += "c"; }, "c");
    EXPECT_THROW(program_exit(), ExitCalled);
    EXPECT_EQ(order, "cba");
    EXPECT_EQ(exit_action_count(), 0u);
    platform_set_exit_hook(nullptr);
}

TEST(ExitActions, ProcessEndsWithCodeZero) {
    EXPECT_EXIT(
        {
            platform_set_exit_hook(nullptr);
            exit_action_register([] { std::fputs("action ran\n", stderr); }, "say");
            program_exit();
        },
        ::testing::ExitedWithCode(0), "action ran");
}

TEST(ExitActions, AFailedStartEndsWithItsCodeAfterTheActions) {
    EXPECT_EXIT(
        {
            platform_set_exit_hook(nullptr);
            exit_action_register([] { std::fputs("action ran\n", stderr); }, "say");
            program_exit(1);
        },
        ::testing::ExitedWithCode(1), "action ran");
}

TEST(Libraries, MissingLibraryAndSymbol) {
    EXPECT_EQ(library_open("libno_such_library_here.so"), nullptr);
    void* libm = library_open("libm.so.6");
    ASSERT_NE(libm, nullptr);
    EXPECT_NE(library_symbol(libm, "cos"), nullptr);
    EXPECT_EQ(library_symbol(libm, "no_such_symbol"), nullptr);
    EXPECT_EQ(library_symbol(nullptr, "cos"), nullptr);
}

TEST(Time, SleepWaitsAtLeastTheTimeAsked) {
    const int64_t start = monotonic_us();
    sleep_ms(20);
    EXPECT_GE(monotonic_us() - start, 20000);
}

// Modes added to the virtual server for one test, taken away after it (the
// server is shared with the tests running beside this one, which is also
// why no mode here is 800x600: the launcher would select it).
class ServerModes {
public:
    // The server resets when its last client leaves and refuses connections
    // meanwhile: connect as the platform does, trying again.
    ServerModes() : display_(open_x_display()) {}
    ~ServerModes() {
        for (RRMode mode : created_) XRRDestroyMode(display_, mode);
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    // Modes of equal size differ in their clock (their refresh rate).
    void add(unsigned width, unsigned height, unsigned long clock, const std::string& name) {
        XRRModeInfo info{};
        info.width = width;
        info.height = height;
        info.dotClock = clock;
        info.hTotal = width + 160;
        info.vTotal = height + 40;
        info.name = const_cast<char*>(name.c_str());
        info.nameLength = static_cast<unsigned>(name.size());
        const RRMode mode = XRRCreateMode(display_, DefaultRootWindow(display_), &info);
        if (mode) created_.push_back(mode);
        XSync(display_, False);
    }
    int32_t screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
    int32_t screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

private:
    Display* display_;
    std::vector<RRMode> created_;
};

TEST(Display, ModesInTheServersOrderWithDuplicates) {
    ServerModes server;
    ASSERT_TRUE(server.ok()) << "tests run under a virtual display";
    const std::string tag = "nebel-test-" + std::to_string(getpid()) + "-";
    server.add(1024, 768, 65000000, tag + "a");
    server.add(640, 480, 25175000, tag + "b");
    server.add(1152, 864, 108000000, tag + "c");
    server.add(640, 480, 31500000, tag + "d");

    const auto modes = display_modes();
    // The server's own mode, the screen's size, is among them too; the
    // four added ones come in the order the server keeps them (the order
    // they were made), the two 640x480 both.
    std::vector<std::pair<int32_t, int32_t>> added;
    bool screen_mode = false;
    for (const DisplayMode& m : modes) {
        EXPECT_EQ(m.bits, 32) << "a 24-bit screen counts as 32 bits";
        if (m.width == server.screen_width() && m.height == server.screen_height()) screen_mode = true;
        if ((m.width == 1024 && m.height == 768) || (m.width == 640 && m.height == 480) ||
            (m.width == 1152 && m.height == 864))
            added.emplace_back(m.width, m.height);
    }
    EXPECT_TRUE(screen_mode);
    EXPECT_EQ(added, (std::vector<std::pair<int32_t, int32_t>>{{1024, 768}, {640, 480}, {1152, 864}, {640, 480}}));
}

TEST(Display, CurrentModeIsTheScreens) {
    ServerModes server;
    ASSERT_TRUE(server.ok());
    const DisplayMode current = display_current_mode();
    EXPECT_EQ(current.width, server.screen_width());
    EXPECT_EQ(current.height, server.screen_height());
    EXPECT_EQ(current.bits, 32);
}

TEST(ScreenSaver, SuspendAndRestore) {
    ASSERT_TRUE(display_available());
    const bool before = screen_saver_active();
    screen_saver_set_active(false);
    EXPECT_FALSE(screen_saver_active());
    screen_saver_set_active(true);
    EXPECT_EQ(screen_saver_active(), before);
}

}  // namespace
