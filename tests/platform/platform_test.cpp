#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(Display, ModesUnderTheVirtualDisplay) {
    ASSERT_TRUE(display_available()) << "tests run under a virtual display";
    const auto modes = display_modes();
    ASSERT_FALSE(modes.empty());
    for (std::size_t i = 1; i < modes.size(); ++i) {
        const bool ordered = modes[i - 1].width > modes[i].width ||
                             (modes[i - 1].width == modes[i].width && modes[i - 1].height >= modes[i].height);
        EXPECT_TRUE(ordered);
    }
    EXPECT_GT(modes[0].width, 0);
    EXPECT_GT(modes[0].bits, 0);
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
