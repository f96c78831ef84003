/*
 * Checks the overlay in two stages, from figures to text and from text to pixels. The OverlayText
 * tests fill in the figures by hand and compare strings, with no drawing. The fixture tests set
 * the global engine, clock, timeline and music state that overlay_current_figures gathers, then
 * draw and measure the lit pixels. Order matters for the engine's counters: they must be read
 * before overlay_draw, which sets them back to zero.
 */
#include "app/overlay.h"

#include <gtest/gtest.h>

#include <string>

#include "app/frame_clock.h"
#include "common/engine_state.h"
#include "gl_env.h"
#include "lit_box.h"
#include "platform/gl.h"
#include "music/music.h"
#include "music/music_local.h"
#include "script/script.h"

namespace {

// ---- The texts ------------------------------------------------------------------

TEST(OverlayText, TimeLineHasNoSpaces) {
    OverlayFigures f;
    f.ms = 125000;
    f.length_ms = 180000;
    EXPECT_EQ(overlay_lines(f)[0].text, "time125000/180000");
}

TEST(OverlayText, AllLinesInDrawingOrder) {
    OverlayFigures f;
    f.ms = 70000;
    f.length_ms = 200000;
    f.scenes = 4;
    f.max_texture_size = 2048;
    f.objpolys = 12345;
    f.parsys = 3;
    f.objs = 17;
    f.start_frame = 0;
    f.frames_since_start = 3500;
    const std::vector<OverlayLine> lines = overlay_lines(f);
    // The lines step down by 0.04 from 0.29. The step at 0.05 is left out because overlay_draw_fps
    // puts its own text there. The average is 3500 frames in 70 seconds, or 50.00.
    const std::pair<float, std::string> want[] = {
        {0.29f, "time70000/200000"}, {0.25f, "scenes4"},   {0.21f, "maxtexsize2048"},
        {0.17f, "objpolys12345"},    {0.13f, "parsys3"},   {0.09f, "objs17"},
        {0.01f, "avfps50.00"}};
    ASSERT_EQ(lines.size(), std::size(want));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].y, want[i].first) << i;
        EXPECT_EQ(lines[i].text, want[i].second) << i;
    }
}

// The average is frames * 1000 / (ms - start), where start is start_frame * 1000 / 60 rounded to
// whole milliseconds. No elapsed time gives "thinking!" instead of a division by zero. In the last
// row the elapsed time is about -4.25 billion ms, beyond 32 bits, so it needs a wider type.
TEST(OverlayText, AverageFrameRate) {
    struct Case {
        int32_t ms, start_frame, frames;
        const char* text;
    } cases[] = {
        {5000, 0, 300, "60.00"},
        {15000, 600, 300, "60.00"},       // 5000 ms since the start at 10000 ms
        {10000, 600, 0, "thinking!"},     // still at the start position
        {10017, 601, 0, "thinking!"},     // rnd(601 * 1000 / 60) = 10017
        {3000, 0, 2, "0.67"},
        {3, 0, 1, "333.33"},
        {1000, 0, -5, "-5.00"},
        {-1000, 0, 1, "-1.00"},            // the position went back before the start
        {INT32_MIN, INT32_MAX / 17, 1, "-0.00"},  // no overflow of the elapsed time
    };
    for (const Case& c : cases)
        EXPECT_EQ(overlay_average_fps(c.ms, c.start_frame, c.frames), c.text) << c.ms << " " << c.start_frame;
}

// 0.125 and 0.375 are exact in binary and so are true ties, which go to the even digit: 0.12 and
// 0.38.
TEST(OverlayText, TwoDecimalsRoundToNearest) {
    const std::pair<double, const char*> cases[] = {
        {59.994, "59.99"}, {59.996, "60.00"}, {0.125, "0.12"}, {0.375, "0.38"}, {1234567.0, "1234567.00"}};
    for (auto [value, text] : cases) EXPECT_EQ(overlay_two_decimals(value), text) << value;
}

// What the overlay reads is shared by the whole process, so it is reset before each test and again
// afterwards.
class OverlayState : public ::testing::Test {
protected:
    void SetUp() override {
        testgl::reset_state();
        engine_reset();
        frame_clock() = FrameClock{};
        timeline_script().start_frame = 0;
    }
    void TearDown() override {
        engine_reset();
        frame_clock() = FrameClock{};
        testgl::reset_state();
    }
};

TEST_F(OverlayState, FiguresComeFromTheEngineAndCountersClearWhenShown) {
    music_state().length_ms = 180000;
    gl_caps().max_texture_size = 1024;
    timeline_script().start_frame = 60;
    frame_clock().frames_since_start = 42;
    // Twelve rounds give 12, 1200 and 24, all different, so figures swapped between counters would
    // show.
    for (int i = 0; i < 12; ++i) {
        engine().stat_objs += 1;
        engine().stat_objpolys += 100;
        engine().stat_parsys += 2;
    }
    const OverlayFigures f = overlay_current_figures(2000);
    EXPECT_EQ(f.ms, 2000);
    EXPECT_EQ(f.length_ms, 180000);
    EXPECT_EQ(f.scenes, 0);  // no scene loaded
    EXPECT_EQ(f.max_texture_size, 1024);
    EXPECT_EQ(f.objs, 12);
    EXPECT_EQ(f.objpolys, 1200);
    EXPECT_EQ(f.parsys, 24);
    EXPECT_EQ(f.start_frame, 60);
    EXPECT_EQ(f.frames_since_start, 42);
    EXPECT_EQ(overlay_lines(f)[5].text, "objs12");

    overlay_draw(2000);
    EXPECT_EQ(engine().stat_objs, 0);
    EXPECT_EQ(engine().stat_objpolys, 0);
    EXPECT_EQ(engine().stat_parsys, 0);
    // Counting begins again after the draw: the line reads "objs1", where an uncleared counter
    // would give "objs13".
    engine().stat_objs += 1;
    EXPECT_EQ(overlay_lines(overlay_current_figures(2017))[5].text, "objs1");
    // The fixture does not set the display limits or the music length itself, so the test puts
    // them back.
    gl_caps() = DisplayCaps{};
    music_state().length_ms = 0;
}

// ---- Drawing ----------------------------------------------------------------------

class OverlayDrawing : public OverlayState {};

TEST_F(OverlayDrawing, OverlayLinesStandInTheLowerLeftCorner) {
    music_state().length_ms = 180000;
    overlay_draw(125000);
    const Box lines = lit_box();
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(lines.x0, 0.01 * 320, 2);
    EXPECT_NEAR(lines.y0, 0.01 * 240, 2);
    // Heights count from the bottom of a 240-pixel window. The top line stands at 69.6, and its
    // capitals must end below 69.6 + 8.64 = 78.24.
    EXPECT_LT(lines.y1, 0.29 * 240 + 0.2 * 240 * 0.18);  // the top line's capitals
    EXPECT_GT(lines.y1, 0.29 * 240);
    // Clears the first picture, so that the next box measures the frame rate alone. That text must
    // fit between 12 and 21.6 pixels, below the line at 0.09.
    testgl::reset_state();
    frame_clock().fps_text = "59.94";
    overlay_draw_fps();
    const Box fps = lit_box();
    ASSERT_FALSE(fps.empty());
    EXPECT_NEAR(fps.y0, 0.05 * 240, 2);
    EXPECT_LT(fps.y1, 0.09 * 240);
    music_state().length_ms = 0;
}

}  // namespace
