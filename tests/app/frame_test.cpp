/*
 * Calls frame_display directly and checks what one frame of the show does with a music position. A
 * scripted clock hands out milliseconds, the driver turns them into frame numbers at 60 per
 * second, and callbacks placed in frame_parts() record the current and previous frame given to the
 * timeline, the buffer swaps and the overlay calls. In debug mode the position also passes through
 * the live link, where fake libraries stand in for an editor. Engine state, frame clock, timeline
 * range, link and OpenGL state are global, so the fixture resets them around each test; ends of
 * the show arrive as a thrown ExitCalled.
 */
#include "app/frame.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "app/display.h"
#include "app/frame_clock.h"
#include "app/live_link.h"
#include "app_test_support.h"
#include "common/engine_state.h"
#include "gl_env.h"
#include "script/script.h"
#include "script/script_local.h"

namespace {

// Replaces the clock, the exit and the drawing parts by recorders, so that a test sets the
// engine's frame, queues positions with at() and then calls frame_display. The callbacks capture
// this and the clock is a member, so none of them may stay installed once the fixture is gone.
class FrameDriver : public ::testing::Test {
protected:
    ScriptedClock clock;
    // One pair for each run of the interpreter: the current frame first, then the previous one.
    std::vector<std::pair<int32_t, int32_t>> timeline_calls;
    int loading_steps = 0;
    int swaps = 0;
    int overlay_lines = 0;
    int fps_lines = 0;

    void SetUp() override {
        testgl::reset_state();
        engine_reset();
        // With loading on, frame_display runs a loading step and never reads the clock, so tests
        // of playback need it off.
        engine().loading = false;
        engine().letterbox = true;
        frame_clock() = FrameClock{};
        // Smoothing adds to what the spectrum already holds; from zero, the first drawn frame
        // gives exactly the raw values.
        music_spectrum().fill(0.0f);
        // Frames 0 to 1000 are inside the show, so a test that goes further, or wants to reach the
        // end sooner, sets its own range.
        timeline_script().start_frame = 0;
        timeline_script().end_frame = 1000;
        music_set_clock(&clock);
        // This also clears the registered exit actions, so a test that ends the show runs just
        // those it registered itself.
        install_throwing_exit();
        FrameParts& parts = frame_parts();
        parts.loading_step = [this] { ++loading_steps; };
        parts.run_timeline = [this](int32_t c, int32_t p) { timeline_calls.emplace_back(c, p); };
        parts.overlay_draw = [this](int32_t) { ++overlay_lines; };
        parts.overlay_draw_fps = [this] { ++fps_lines; };
        parts.swap_buffers = [this] { ++swaps; };
    }
    void TearDown() override {
        // Drops the callbacks that point into this fixture before it is destroyed; the music clock
        // follows for the same reason.
        frame_parts_reset();
        music_set_clock(nullptr);
        live_link_detach();
        platform_set_exit_hook(nullptr);
        exit_actions_clear();
        engine_reset();
        testgl::reset_state();
    }
    // Replaces whatever is still queued. Once the queue is empty the clock repeats its last
    // position, so a frame that waits for an advance in show mode needs a later position in the
    // list.
    void at(std::initializer_list<int32_t> positions) { clock.positions = positions; }
};

TEST_F(FrameDriver, LoadingRunsOneStepAndSwaps) {
    engine().loading = true;
    frame_display();
    EXPECT_EQ(loading_steps, 1);
    EXPECT_EQ(swaps, 1);
    EXPECT_TRUE(timeline_calls.empty());
    EXPECT_EQ(clock.reads, 0);
}

// Outside debug mode frame_display keeps reading the clock until the rounded frame differs from
// the current one. Here 17 ms is 1.02 frames and 24 ms is 1.44, both frame 1, so it takes the
// third read to go on.
TEST_F(FrameDriver, WaitsUntilTheFrameHasAdvanced) {
    engine().current_frame = 1;
    // 17 ms and 24 ms are still frame 1; 25 ms is 1.5 frames, which goes to 2.
    at({17, 24, 25});
    frame_display();
    EXPECT_EQ(clock.reads, 3);
    ASSERT_EQ(timeline_calls.size(), 1u);
    EXPECT_EQ(timeline_calls[0], std::make_pair(2, 1));
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(frame_clock().frames_since_start, 1);
}

// 1000 ms is frame 60. The 49 frames between are not drawn one by one; the single call with 60 and
// 10 lets the interpreter find the commands that fall in the gap.
TEST_F(FrameDriver, ASlowFrameSkipsAheadAndTheInterpreterSeesTheWholeRange) {
    engine().current_frame = 10;
    at({1000});
    frame_display();
    ASSERT_EQ(timeline_calls.size(), 1u);
    EXPECT_EQ(timeline_calls[0], std::make_pair(60, 10));
}

TEST_F(FrameDriver, TheEndFrameIsDrawnAndTheNextOneEndsTheShow) {
    timeline_script().end_frame = 60;
    engine().current_frame = 59;
    at({1000});  // frame 60
    frame_display();
    EXPECT_EQ(timeline_calls.back(), std::make_pair(60, 59));
    // Static, so that the lambda can set it without a capture. The separate assignment below
    // matters when the tests are repeated in one process, because the initializer runs only once.
    static bool closed = false;
    closed = false;
    exit_action_register([] { closed = true; }, "close music");
    at({1017});  // frame 61
    EXPECT_THROW(frame_display(), ExitCalled);
    EXPECT_TRUE(closed);
    // Still the one call for frame 60: the check against the end comes before the timeline runs,
    // so frame 61 is never drawn.
    EXPECT_EQ(timeline_calls.size(), 1u);
}

TEST_F(FrameDriver, FrameZeroWhilePlayingIsASyncFailure) {
    // 1 ms is 0.06 frames and 8 ms is 0.48, so both round to frame 0 although the stream claims to
    // be playing.
    for (int32_t ms : {1, 8}) {
        engine().current_frame = 0;
        clock.playing = true;
        at({ms});
        testing::internal::CaptureStderr();
        EXPECT_THROW(frame_display(), ExitCalled);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("FMOD Error: Couldn't get time synced with Muzik!"), std::string::npos) << err;
    }
}

// Position 0 is also frame 0, but with the stream stopped it counts as the normal end of the
// music, so the sync message must not appear.
TEST_F(FrameDriver, AStoppedStreamEndsTheShowWithoutAMessage) {
    engine().current_frame = 500;
    clock.playing = false;
    at({0});
    testing::internal::CaptureStderr();
    EXPECT_THROW(frame_display(), ExitCalled);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Muzik"), std::string::npos);
    EXPECT_TRUE(timeline_calls.empty());
}

TEST_F(FrameDriver, SpectrumIsSmoothedOncePerDrawnFrame) {
    std::fill(clock.raw.begin(), clock.raw.end(), 1.0f);
    clock.raw[7] = 3.0f;
    engine().current_frame = 1;
    at({50});
    frame_display();
    EXPECT_FLOAT_EQ(music_spectrum()[0], 1.0f);
    EXPECT_FLOAT_EQ(music_spectrum()[7], 3.0f);
    at({100});
    frame_display();
    // Each drawn frame multiplies the old value by 0.666 and adds the raw one: 1 becomes 1.666,
    // and bin 7 goes from 3 to 4.998. Smoothing twice in one frame would give a larger value.
    EXPECT_FLOAT_EQ(music_spectrum()[0], 1.0f * 0.666f + 1.0f);
    EXPECT_FLOAT_EQ(music_spectrum()[511], 1.0f * 0.666f + 1.0f);
    EXPECT_FLOAT_EQ(music_spectrum()[7], 3.0f * 0.666f + 3.0f);
}

TEST_F(FrameDriver, DebugModeWrapsToTheStartAfterTheEnd) {
    engine().debug_mode = true;
    timeline_script().start_frame = 30;
    timeline_script().end_frame = 120;
    engine().current_frame = 120;
    frame_clock().frames_since_start = 77;
    frame_clock().fps_frames = 5;
    // 2017 ms is 121.02 frames, one past the end frame 120. In debug mode this seeks the music to
    // the start frame instead of leaving the program.
    at({2017});  // frame 121
    frame_display();
    ASSERT_EQ(clock.set_calls.size(), 1u);
    EXPECT_EQ(clock.set_calls[0], 500);  // rnd(30 * 1000 / 60)
    EXPECT_EQ(engine().current_frame, 30);
    // Both frame numbers land on the start frame, and the frame rate measurement restarts at the
    // new position, so the jump back is not counted as elapsed time.
    EXPECT_EQ(engine().previous_frame, 30);
    EXPECT_EQ(frame_clock().fps_time_ms, 500);
    EXPECT_EQ(frame_clock().frames_since_start, 0);
    EXPECT_EQ(frame_clock().fps_frames, 0);
    // Nothing is drawn while the frame stands still; the buffers still swap.
    EXPECT_TRUE(timeline_calls.empty());
    EXPECT_EQ(swaps, 1);
}

TEST_F(FrameDriver, DebugModeMovingBackShowsTheFrameBefore) {
    engine().debug_mode = true;
    struct Case { int32_t from, ms, current, previous; };
    // After a move back the previous frame is the one just before the new position, not the 600
    // the show came from: 5000 ms gives 300 and 299. At frame 0 it stays 0 rather than -1, and in
    // debug mode frame 0 does not end the show.
    const Case cases[] = {{600, 5000, 300, 299}, {600, 0, 0, 0}, {600, 17, 1, 0}};
    for (const Case& c : cases) {
        timeline_calls.clear();
        engine().current_frame = c.from;
        at({c.ms});
        frame_display();
        ASSERT_EQ(timeline_calls.size(), 1u);
        EXPECT_EQ(timeline_calls[0], std::make_pair(c.current, c.previous)) << c.ms;
    }
}

// A fake editor behind the live link.
struct FakeEditor {
    // Static because the entry points are plain functions without an object. The value outlives a
    // test, so a test that depends on it sets it first.
    static inline int32_t wanted = -1;  // -1: no change
    static inline std::vector<int32_t> offered;
    static int32_t start() { return 1; }
    // Positions are exchanged in steps of 40 ms. Returning q unchanged means the editor agrees;
    // another value asks the show to move there.
    static int32_t set_frame(int32_t q) {
        offered.push_back(q);
        return wanted < 0 ? q : wanted;
    }
    static int32_t reload() { return 0x100; }  // only the low byte counts: no reload
    static int32_t addr() { return 0; }
    static int32_t len() { return -1; }
    static const uint8_t* ptr() { return nullptr; }
    static LiveLinkEntryPoints points() {
        LiveLinkEntryPoints p;
        p.start_sock = start;
        p.set_frame = set_frame;
        p.reload = reload;
        p.script_addr = addr;
        p.script_len = len;
        p.script_ptr = ptr;
        return p;
    }
};

TEST_F(FrameDriver, DebugModeFollowsTheEditorsPosition) {
    engine().debug_mode = true;
    FakeEditor::offered.clear();
    ASSERT_TRUE(live_link_attach(FakeEditor::points()));

    FakeEditor::wanted = -1;
    engine().current_frame = 10;
    // 1019 / 40 is 25 with 19 ms left over. Seeking to 25 * 40 would lose those 19 ms, so
    // agreement must leave the clock alone, and the frame drawn is 61, from 1019 ms.
    at({1019});  // q = 25, agreed: the position stays 1019, not cut to 1000
    frame_display();
    EXPECT_EQ(FakeEditor::offered.back(), 25);
    EXPECT_TRUE(clock.set_calls.empty());
    EXPECT_EQ(timeline_calls.back(), std::make_pair(61, 10));

    FakeEditor::wanted = 100;  // the editor wants 4000 ms
    // 1100 ms is offered as step 27 and the editor answers 100. The frame drawn follows the answer
    // at once: 4000 ms is frame 240.
    at({1100});
    frame_display();
    ASSERT_EQ(clock.set_calls.size(), 1u);
    EXPECT_EQ(clock.set_calls[0], 4000);
    EXPECT_EQ(timeline_calls.back(), std::make_pair(240, 61));
}

// Positions far beyond the show: q * 40 and r * 40 would overflow int32.
TEST_F(FrameDriver, DebugModeTakesHugeEditorPositionsWithoutOverflow) {
    engine().debug_mode = true;
    timeline_script().start_frame = 0;
    // The end lies at the largest int32, so that these far positions do not wrap to the start,
    // which would add a second seek.
    timeline_script().end_frame = std::numeric_limits<int32_t>::max();
    ASSERT_TRUE(live_link_attach(FakeEditor::points()));
    struct Case { int32_t wanted, ms; };
    // The largest int32, 2147483647, holds 53687091 whole steps of 40 ms, which is 2147483640 ms.
    // Anything above that step is limited to it; 53687092 would already need 2147483680. The last
    // row shows that a small step is still multiplied plainly.
    const Case cases[] = {
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() / 40 * 40},
        {53687092, std::numeric_limits<int32_t>::max() / 40 * 40},  // the first r whose r * 40 overflows
        {53687091, 2147483640},
        {1, 40},
    };
    for (const Case& c : cases) {
        clock.set_calls.clear();
        FakeEditor::wanted = c.wanted;
        engine().current_frame = 0;
        at({0});
        frame_display();
        ASSERT_EQ(clock.set_calls.size(), 1u) << c.wanted;
        EXPECT_EQ(clock.set_calls[0], c.ms) << c.wanted;
    }
    FakeEditor::wanted = -1;
}

// A library without SCRIPTPTR can only give 32 bits of the script's address.
TEST_F(FrameDriver, ALibraryWithoutTheFullScriptPointerIsRefused) {
    LiveLinkEntryPoints points = FakeEditor::points();
    points.script_ptr = nullptr;
    // Accepted only where a pointer has 32 bits. After a refusal the link behaves as if nothing
    // were attached: no reload, no script, and the position comes back as given.
    EXPECT_EQ(live_link_attach(points), sizeof(void*) == 4);
    if (sizeof(void*) > 4) {
        EXPECT_FALSE(live_link_reload_pending());
        EXPECT_EQ(live_link_script_address(), nullptr);
        EXPECT_EQ(live_link_exchange_position(12), 12);
    }
}

// The mode chosen at start-up is told to the library; with --debug and no
// editor yet, a library that can connect later serves debug mode anyway.
struct ModeLibrary {
    static inline int32_t started = 1;  // what STARTSOCK answers
    static inline int32_t running = 1;  // what SETMODE answers
    static inline std::vector<int32_t> told;
    static int32_t start() { return started; }
    static int32_t set_mode(int32_t mode) {
        told.push_back(mode);
        return running;
    }
};

TEST_F(FrameDriver, TheLinkIsToldTheModeAndServesDebugModeBeforeAnEditor) {
    struct Case {
        const char* name;
        int32_t started;
        bool has_set_mode;
        int32_t running;
        bool debug;
        bool serves;        // live_link_set_mode's answer
        bool calls_through; // positions go to the library afterwards
    };
    // Attaching succeeds only when STARTSOCK answers 1. When it answers 0, debug mode is still
    // served if SETMODE exists and answers 1. In the last row the link does not serve debug mode,
    // because it was not chosen, yet the attached library still receives positions.
    const Case cases[] = {
        {"editor there, debug", 1, true, 1, true, true, true},
        {"no editor yet, debug", 0, true, 1, true, true, true},
        {"no editor, the library cannot start", 0, true, 0, true, false, false},
        {"no editor, a first-kind library", 0, false, 1, true, false, false},
        {"editor there, a first-kind library", 1, false, 1, true, true, true},
        {"the answer No", 1, true, 1, false, false, true},
    };
    for (const Case& c : cases) {
        ModeLibrary::started = c.started;
        ModeLibrary::running = c.running;
        ModeLibrary::told.clear();
        FakeEditor::offered.clear();
        FakeEditor::wanted = -1;
        LiveLinkEntryPoints points = FakeEditor::points();
        points.start_sock = ModeLibrary::start;
        points.set_mode = c.has_set_mode ? ModeLibrary::set_mode : nullptr;
        EXPECT_EQ(live_link_attach(points), c.started == 1) << c.name;
        EXPECT_EQ(live_link_set_mode(c.debug), c.serves) << c.name;
        if (c.has_set_mode) {
            // Exactly one call for each attachment, with 1 for debug and 0 for show mode;
            // attaching alone tells the library nothing.
            EXPECT_EQ(ModeLibrary::told, std::vector<int32_t>{c.debug ? 1 : 0}) << c.name;
        }
        EXPECT_EQ(live_link_exchange_position(7), 7) << c.name;
        EXPECT_EQ(FakeEditor::offered.size(), c.calls_through ? 1u : 0u) << c.name;
    }
    live_link_detach();
    EXPECT_FALSE(live_link_set_mode(true));
}

// An editor that asks for content reloads, with a timeline of its own.
struct ReloadingEditor {
    static inline int asks = 0;              // reloads still to be asked for
    static inline std::vector<int32_t> done;  // what the show reported
    static inline std::vector<uint8_t> script;
    // Each request is handed out once: the call that answers 1 also takes it off the count, so the
    // following frame sees 0 unless the test asks again.
    static int32_t content_reload() { return asks > 0 ? (--asks, 1) : 0; }
    static int32_t content_done(int32_t ms) {
        done.push_back(ms);
        return 1;
    }
    static int32_t len() { return static_cast<int32_t>(script.size()); }
    // Points straight into the vector, which is static and so outlives the link; a test fills it
    // before attaching.
    static const uint8_t* ptr() { return script.data(); }
    static LiveLinkEntryPoints points() {
        LiveLinkEntryPoints p = FakeEditor::points();
        p.script_len = len;
        p.script_ptr = ptr;
        p.content_reload = content_reload;
        p.content_done = content_done;
        return p;
    }
};

// Paused, the show draws nothing new; a content reload draws the frame
// again as a seek to it does, and the show tells the editor it is done.
TEST_F(FrameDriver, DebugModeDrawsTheFrameAgainAfterAContentReload) {
    SqpFile file;
    // 20 seconds at 60 frames each make 1200, which differs from the fixture's 1000, so the end
    // frame shows whether the editor's timeline was really taken over.
    file.end = 20.0;  // frame 1200: the paused frame stays inside the timeline
    ReloadingEditor::script = sqp_write(file);
    ReloadingEditor::done.clear();
    ReloadingEditor::asks = 1;
    FakeEditor::wanted = -1;
    engine().debug_mode = true;
    ASSERT_TRUE(live_link_attach(ReloadingEditor::points()));
    engine().current_frame = 60;
    at({1000, 1000});  // frame 60 both times: paused
    frame_display();
    ASSERT_EQ(timeline_calls.size(), 1u);
    // The frame did not change, yet it is drawn once with 59 as the previous frame, so that the
    // commands of frame 60 itself run again.
    EXPECT_EQ(timeline_calls[0], std::make_pair(60, 59));
    EXPECT_EQ(timeline_script().end_frame, 1200);  // the editor's timeline, reloaded
    EXPECT_EQ(ReloadingEditor::done.size(), 1u);
    frame_display();  // nothing asked: the still frame is not drawn again
    EXPECT_EQ(timeline_calls.size(), 1u);
    EXPECT_EQ(ReloadingEditor::done.size(), 1u);

    // In show mode the link is never asked.
    ReloadingEditor::asks = 1;
    engine().debug_mode = false;
    at({1100});
    frame_display();
    EXPECT_EQ(ReloadingEditor::asks, 1);
    EXPECT_EQ(ReloadingEditor::done.size(), 1u);
}

// The scripted clock stays at frame 60 while real time is measured: at least 29 ms must pass, so a
// paused show does not spin. In contrast to show mode, the call returns without waiting for an
// advance, and still swaps.
TEST_F(FrameDriver, DebugModeSleepsWhenThePositionStandsStill) {
    engine().debug_mode = true;
    engine().current_frame = 60;
    at({1000});
    const int64_t start = monotonic_us();
    frame_display();
    EXPECT_GE(monotonic_us() - start, 29000);
    EXPECT_TRUE(timeline_calls.empty());
    EXPECT_EQ(swaps, 1);
}

TEST_F(FrameDriver, AResizeClearsTheBarsDuringFourFrames) {
    engine().resized = true;
    int32_t ms = 0;
    std::vector<int32_t> counts;
    for (int i = 0; i < 6; ++i) {
        // 17 ms is slightly more than one frame, so every step advances and no call is left
        // waiting on the repeated last position.
        ms += 17;
        at({ms});
        frame_display();
        counts.push_back(engine().bar_clear_frames);
    }
    // The counter is read after each frame. The frame that notices the resize already clears once,
    // so the first value is 3, and the fourth clearing brings it to 0.
    EXPECT_EQ(counts, (std::vector<int32_t>{3, 2, 1, 0, 0, 0}));
    EXPECT_FALSE(engine().resized);
}

TEST_F(FrameDriver, BarClearingPaintsTheBarsBlackAndLeavesTheBand) {
    const int w = testgl::window_width, h = testgl::window_height;
    // glClear obeys the scissor box, so the test must be off for the whole window to turn white;
    // black found later can then only come from the frame.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const PixelRect band = letterbox_band(w, h);
    // The scissor starts as the show leaves it, limited to the band. Clearing the bars has to
    // reach outside this box and afterwards put back both the box and the enabled test, or later
    // drawing would spill into the bars.
    glScissor(band.x, band.y, band.width, band.height);
    glEnable(GL_SCISSOR_TEST);
    engine().bar_clear_frames = 1;
    at({17});
    frame_display();
    EXPECT_EQ(testgl::pixel_at(10, 5).r, 0);            // lower bar
    EXPECT_EQ(testgl::pixel_at(10, h - 5).r, 0);        // upper bar
    EXPECT_EQ(testgl::pixel_at(10, h / 2).r, 255);      // band untouched
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(PixelRect({box[0], box[1], box[2], box[3]}), band);
    EXPECT_EQ(engine().bar_clear_frames, 0);
    glDisable(GL_SCISSOR_TEST);
}

TEST_F(FrameDriver, OverlayClearsTheLowerBarAndMeasuresFpsInMusicTime) {
    const int h = testgl::window_height;
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    engine().overlay_on = true;
    frame_clock().fps_time_ms = 0;
    int32_t ms = 0;
    // Frames of 17 ms: only the 59th, at 1003 ms, is more than 1000 ms on.
    for (int i = 0; i < 58; ++i) {
        ms += 17;
        at({ms});
        frame_display();
        ASSERT_EQ(frame_clock().fps_text, "thinking!") << i;
    }
    ms += 17;
    at({ms});
    frame_display();
    EXPECT_EQ(frame_clock().fps_text, "58.82");  // 59 * 1000 / 1003
    EXPECT_EQ(frame_clock().fps_time_ms, 1003);
    EXPECT_EQ(frame_clock().fps_frames, 0);
    EXPECT_EQ(overlay_lines, 59);
    EXPECT_EQ(fps_lines, 59);
    EXPECT_EQ(testgl::pixel_at(10, 5).r, 0);        // the lower bar, under the text
    // No bar clearing is pending here, so only the overlay's own clearing takes place, and that
    // covers just the bar its text is drawn on.
    EXPECT_EQ(testgl::pixel_at(10, h - 5).r, 255);  // the upper bar is not touched
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glDisable(GL_SCISSOR_TEST);
}

// Without the overlay the start of the measurement moves along with each drawn frame, so switching
// the overlay on later does not count the time before it.
TEST_F(FrameDriver, WithTheOverlayOffTheFpsClockFollowsTheMusic) {
    engine().current_frame = 1;
    at({700});
    frame_display();
    EXPECT_EQ(frame_clock().fps_time_ms, 700);
    EXPECT_EQ(overlay_lines, 0);
}

}  // namespace
