// The timeline interpreter under a real OpenGL context: tiny timelines built
// in memory, run for a frame, and the frame read back. Covers the layer
// rule, the event window, local time with speed and offset, the end of the
// script, the reset at the end of a pass, and the dispatch of the command
// table.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "registered_actions.h"
#include "script/script_local.h"
#include "timeline_builders.h"
#include "sprites/sprites.h"

using namespace scriptbuild;
using testgl::pixel_at;

namespace {

// Fixture for the tests that draw. Many of them expect untouched pixels to read black and
// coordinates to run up to 320 x 240, so they lean on the state reset_gl leaves behind. The second
// reset in TearDown keeps a blend flag, scissor or colour mask set by one test from reaching the
// next.
class Interpreter : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::register_actions();
        reset_gl();
    }
    void TearDown() override { reset_gl(); }
};

}  // namespace

// Calls event_local_time directly, without a pass and without the event window. Frames before the
// start, or far beyond the length, therefore have to give a usable value from the function alone.
TEST(InterpreterTime, LocalTimeFollowsSpeedAndOffset) {
    struct Case {
        int32_t start;
        float speed;
        int32_t offset;
        int32_t frame;
        int32_t expected;
    };
    // Each expected value is the scaled distance from the start plus the offset, held at 0 from
    // below. Start 100, speed 0.5, offset 10, frame 110 gives 10 * 0.5 + 10 = 15; with speed 1 and
    // offset -20, frame 110 gives -10 and so 0. The last row would be 6000000000, which does not
    // fit in int32_t and has to stop at INT32_MAX instead of wrapping.
    for (Case c : {
             Case{100, 1.0f, 0, 100, 0},
             Case{100, 1.0f, 0, 130, 30},
             Case{100, 0.5f, 10, 100, 10},  // first frame: the offset
             Case{100, 0.5f, 10, 110, 15},  // ten frames later at half speed
             Case{100, 0.5f, 0, 105, 2},    // 2.5 rounds to the even 2
             Case{100, 0.5f, 0, 107, 4},    // 3.5 rounds to the even 4
             Case{100, 1.0f, -20, 110, 0},  // a negative offset holds 0 ...
             Case{100, 1.0f, -20, 120, 0},
             Case{100, 1.0f, -20, 125, 5},  // ... until it is used up
             Case{100, 2.0f, 0, 90, 0},     // before the start: never negative
             Case{0, 3.0f, 0, 2000000000, INT32_MAX},
         }) {
        TimelineEvent e = event(c.start, 1000, 0, {});
        e.speed = c.speed;
        e.time_offset = c.offset;
        EXPECT_EQ(event_local_time(e, c.frame), c.expected)
            << c.start << " " << c.speed << " " << c.offset << " " << c.frame;
    }
}

// Both ends belong to the window: start 50 and length 10 cover frames 50 to 60, which is eleven
// frames. Tests further down that hand over from one event to the next depend on this.
TEST(InterpreterTime, EventIsActiveFromStartToStartPlusLengthIncluded) {
    TimelineEvent e = event(50, 10, 0, {});
    EXPECT_FALSE(event_active(e, 49));
    EXPECT_TRUE(event_active(e, 50));
    EXPECT_TRUE(event_active(e, 60));
    EXPECT_FALSE(event_active(e, 61));
    e.enabled = false;
    EXPECT_FALSE(event_active(e, 55));
    // Start plus length is beyond INT32_MAX here. A 32-bit sum would wrap to a negative end and
    // the event would wrongly count as over, so the comparison must not overflow.
    TimelineEvent far = event(INT32_MAX - 5, 100, 0, {});
    EXPECT_TRUE(event_active(far, INT32_MAX));
}

// A lookup needs both words whole and in the same case. A shortened action, a lower-case class, a
// longer class and a known class with an unknown action each give null.
TEST(InterpreterDispatch, TableFindsRowsByExactWords) {
    EXPECT_NE(command_row("GL", "FULLSCREENPOLY"), nullptr);
    EXPECT_NE(command_row("GL", "GRAB"), nullptr);
    EXPECT_EQ(command_row("GL", "FULLSCREENPOL"), nullptr);
    EXPECT_EQ(command_row("gl", "FULLSCREENPOLY"), nullptr);
    EXPECT_EQ(command_row("GLX", "STATE"), nullptr);
    EXPECT_EQ(command_row("SCENE3D", "NOSUCH"), nullptr);
}

namespace {

// Log shared by both hooks, in call order. It is global and the test below does not take its hooks
// out again, so clear it before reading anything from it.
std::vector<std::string> hook_calls;
// Records the blend state at the moment of the call, which lets the log show whether the pass had
// already switched blending off when the hooks ran.
void first_hook() { hook_calls.push_back(glIsEnabled(GL_BLEND) ? "first after blend" : "first"); }
void second_hook() { hook_calls.push_back("second"); }

// The smallest useful row: one word and an action that does nothing. It serves to test
// registration, where only the lookup result counts.
constexpr ActionParam no_words[] = {param_real("X", "unused")};
void no_action(ActionCall&) {}
constexpr ActionRow one_row[] = {{"ONLY", no_words, no_action}};

}  // namespace

// Three rules in one run: a hook added twice is called once, a null hook is accepted and skipped,
// and only a top-level pass within the script's length calls hooks at all.
TEST_F(Interpreter, PassEndHooksRunOnceEachInOrderAfterTheBasicReset) {
    hook_calls.clear();
    pass_end_hook_add(first_hook);
    pass_end_hook_add(second_hook);
    pass_end_hook_add(first_hook);  // already there
    pass_end_hook_add(nullptr);
    TimelineScript s = script({event(0, 100, 0, {})});
    s.end_frame = 100;
    // Blending is on going into all three passes, since neither of the first two resets it. If the
    // third ran its hooks before its own reset, the log would start with "first after blend".
    glEnable(GL_BLEND);
    timeline_run(s, 10, 9, false, 0, 63);  // nested: no reset, no hooks
    EXPECT_TRUE(hook_calls.empty());
    timeline_run(s, 200, 199, true, 0, 63);  // past the end: nothing at all
    EXPECT_TRUE(hook_calls.empty());
    timeline_run(s, 10, 9, true, 0, 63);
    // The interpreter's own reset (blending off) came first.
    EXPECT_EQ(hook_calls, (std::vector<std::string>{"first", "second"}));
}

// Registration swaps the whole set of one class: RENDER disappears from MOVELIST while ONLY is
// there, and SPRITE does not gain the new row.
TEST(InterpreterDispatch, RegisteringRowsReplacesTheClassesRows) {
    // The old rows are kept because the table outlives this test. The checks in between are
    // EXPECT, which carry on after a failure, so the line that puts the rows back is still
    // reached.
    const std::span<const ActionRow> before = actions_of(ActionClass::movelist);
    actions_register(ActionClass::movelist, one_row);
    EXPECT_NE(command_row("MOVELIST", "ONLY"), nullptr);
    EXPECT_EQ(command_row("MOVELIST", "RENDER"), nullptr);
    EXPECT_EQ(command_row("SPRITE", "ONLY"), nullptr);
    actions_register(ActionClass::movelist, before);
    EXPECT_EQ(action_class_of("SCENE3D"), ActionClass::scene3d);
    EXPECT_EQ(action_class_of("scene3d"), std::nullopt);
}

// ---- How an action receives its words -----------------------------------------

namespace {

// A row wider than the old limit of 12 words, with a listed text word, a
// plain text word and a plain value word that the command repeats.
using K = ActionValueKind;
// Derives the declared kind from how the word is read: the two text kinds become text, and real,
// integer and flag all become number.
constexpr ActionParam wide_param(std::string_view name, K read) {
    return {name, read, read == K::text || read == K::text_list ? ActionParamKind::text : ActionParamKind::number,
            "a test word"};
}
// The order is part of the test. The two texts take slots 0 and 1, so W01 sits in slot 2 and Wnn
// in slot nn + 1; wide_action skips exactly those two. A new text word must go in front and the
// loop start must move with it.
constexpr ActionParam wide_words[] = {
    wide_param("NAME", K::text_list), wide_param("LABEL", K::text), wide_param("W01", K::real),
    wide_param("W02", K::real),       wide_param("W03", K::real),   wide_param("W04", K::real),
    wide_param("W05", K::real),       wide_param("W06", K::real),   wide_param("W07", K::real),
    wide_param("W08", K::real),       wide_param("W09", K::real),   wide_param("W10", K::real),
    wide_param("W11", K::real),       wide_param("W12", K::real),   wide_param("W13", K::real),
    wide_param("W14", K::real),       wide_param("W15", K::real),   wide_param("W16", K::real),
    wide_param("W17", K::real),       wide_param("W18", K::real),   wide_param("W19", K::real),
    wide_param("W20", K::real),       wide_param("W21", K::integer), wide_param("W22", K::flag),
    wide_param("W23", K::real),
};
constexpr std::size_t wide_count = std::size(wide_words);

// What the action saw, copied into owned strings and floats so that it can be checked after the
// pass has ended and the call is gone.
struct WideSeen {
    int calls = 0;
    std::vector<std::string> names;
    std::string name_last, label;
    std::vector<float> values;
    int32_t w21 = 0;
    bool w22 = false;
};
WideSeen wide_seen;

// Reads the same NAME word in two ways: text_list gives every occurrence in command order, text
// only the last one. Names are appended and not cleared here, so the record has to be fresh before
// each run.
void wide_action(ActionCall& call) {
    ++wide_seen.calls;
    constexpr TextListArg name = text_list_arg(wide_words, "NAME");
    for (std::string_view n : call.text_list(name)) wide_seen.names.emplace_back(n);
    wide_seen.name_last = std::string(call.text(name));
    wide_seen.label = std::string(call.text(text_arg(wide_words, "LABEL")));
    wide_seen.values.clear();
    // Every working value past the two texts, in the row's order.
    for (std::size_t i = 2; i < wide_count; ++i) wide_seen.values.push_back(call.values[i]);
    // The typed reads go through integer and flag, while the loop above takes the raw slots; both
    // views of W21 and W22 are thus available to the tests.
    wide_seen.w21 = call.integer(integer_arg(wide_words, "W21"));
    wide_seen.w22 = call.flag(flag_arg(wide_words, "W22"));
}
constexpr ActionRow wide_row[] = {{"WIDE", wide_words, wide_action}};
// The row has 25 words. Checking at compile time reports a row that has grown too wide here,
// before registration would stop the program at run time.
static_assert(action_rows_fit(wide_row));

// Runs one WIDE command through the real dispatch: clears the record, lends the MOVELIST class to
// the test row, plays frame 0 and puts the former rows back. The result is returned by value, so a
// later run cannot change it.
WideSeen run_wide(std::vector<TimelineParam> params) {
    wide_seen = WideSeen{};
    const std::span<const ActionRow> before = actions_of(ActionClass::movelist);
    actions_register(ActionClass::movelist, wide_row);
    TimelineScript s = script({event(0, 10, 0, {command("MOVELIST", "WIDE", std::move(params))})});
    timeline_run(s, 0, 0, true, 0, 63);
    actions_register(ActionClass::movelist, before);
    return wide_seen;
}

}  // namespace

TEST_F(Interpreter, AnActionReceivesEveryOneOfItsWordsBeyondTheTwelfth) {
    std::vector<TimelineParam> params;
    // Given in reverse order: the row's order decides the slots, not the command's.
    for (int i = 23; i >= 1; --i) {
        // Room for "W", two digits and the closing zero, which is exactly four characters; a
        // three-digit word number would be cut short.
        char word[4];
        std::snprintf(word, sizeof word, "W%02d", i);
        params.push_back(constant_param(word, 100.0f + static_cast<float>(i)));
    }
    // The loop counted down, so the last parameter pushed is W01. Its value changes from 101 to
    // 7.25, a fraction that would be lost if the slot were read as an integer.
    params.back().constant = 7.25f;  // W01
    // The first W21 carried 121, so a result of 2 shows that the later value won. Rounding halves
    // upwards would give 3.
    params.push_back(constant_param("W21", 2.5f));  // a repeat overrides: rnd(2.5) = 2
    const WideSeen seen = run_wide(params);
    // These two are ASSERT because the lines below index into values, which stays empty if the
    // action was never called.
    ASSERT_EQ(seen.calls, 1);
    ASSERT_EQ(seen.values.size(), 23u);
    EXPECT_EQ(seen.values[0], 7.25f);
    // W21 is left out because its repeat replaced the regular value. For the others Wnn is at
    // index nn - 1 and holds 100 + nn, so W02 is 102 at index 1; a value in the wrong slot shows
    // up at once.
    for (int i = 2; i <= 23; ++i)
        if (i != 21) {
            EXPECT_EQ(seen.values[static_cast<std::size_t>(i - 1)], 100.0f + static_cast<float>(i)) << i;
        }
    EXPECT_EQ(seen.w21, 2);
    EXPECT_TRUE(seen.w22);
}

// The same repeated words are read under both rules: NAME collects, LABEL is overwritten. With no
// NAME at all the list is empty and the single text reads as an empty string, which the list tells
// apart from a given empty text.
TEST_F(Interpreter, AListedTextWordKeepsEveryTextInOrderAndPlainWordsKeepTheLast) {
    struct Case {
        const char* what;
        std::vector<TimelineParam> params;
        std::vector<std::string> names;
        std::string last_name, label;
    };
    const std::vector<Case> cases = {
        {"none", {constant_param("W01", 1.0f)}, {}, "", ""},
        {"one", {text_param("NAME", "A")}, {"A"}, "A", ""},
        {"three, repeats kept, other words between",
         {text_param("NAME", "KAKTUS"), text_param("LABEL", "FIRST"), constant_param("W01", 1.0f),
          text_param("NAME", "NYX"), text_param("LABEL", "SECOND"), text_param("NAME", "KAKTUS")},
         {"KAKTUS", "NYX", "KAKTUS"},
         "KAKTUS",
         "SECOND"},
        {"an empty text is an entry too", {text_param("NAME", ""), text_param("NAME", "B")}, {"", "B"}, "B", ""},
    };
    for (const Case& c : cases) {
        const WideSeen seen = run_wide(c.params);
        EXPECT_EQ(seen.names, c.names) << c.what;
        EXPECT_EQ(seen.name_last, c.last_name) << c.what;
        EXPECT_EQ(seen.label, c.label) << c.what;
    }
}

// EXPECT_DEATH runs the registration in a child process, so the table of this process keeps its
// rows. The message has the count written out: 33 is action_max_words + 1 for a limit of 32, and
// must follow if the limit changes.
TEST(InterpreterDispatchDeathTest, RegisteringARowWiderThanTheCallHoldsStops) {
    static ActionParam too_many[action_max_words + 1];
    for (ActionParam& w : too_many) w = param_real("X", "a test word");
    static const ActionRow rows[] = {{"TOOWIDE", too_many, no_action}};
    EXPECT_FALSE(action_rows_fit(rows));
    EXPECT_DEATH(actions_register(ActionClass::movelist, rows), "TOOWIDE reads 33 parameter words");
}

TEST_F(Interpreter, FullScreenPolygonFillsTheBandOnly) {
    // The letterbox band: scissor and viewport on rows 30..209.
    glEnable(GL_SCISSOR_TEST);
    // Rows 35 and 205 lie just inside this band and rows 20 and 220 outside it. The polygon has to
    // respect the viewport it finds and not set one for the whole window.
    glScissor(0, 30, 320, 180);
    glViewport(0, 30, 320, 180);
    TimelineScript s = script({event(0, 100, 0, {fill(1.0f, 0.5f, 0.0f)})});
    timeline_run(s, 10, 9, true, 0, 63);
    glDisable(GL_SCISSOR_TEST);
    expect_rgb(pixel_at(5, 35), 255, 128, 0);
    expect_rgb(pixel_at(315, 205), 255, 128, 0);
    expect_rgb(pixel_at(160, 20), 0, 0, 0);
    expect_rgb(pixel_at(160, 220), 0, 0, 0);
}

// The command is run directly and not through timeline_run, because the reset at the end of a
// top-level pass would hide what the command itself leaves behind. Colour comes back as it was,
// but lighting, switched on beforehand, ends up off.
TEST_F(Interpreter, FullScreenPolygonRestoresColourAndLeavesLightingOff) {
    glEnable(GL_LIGHTING);
    glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
    TimelinePass pass = pass_at(nullptr, 0);
    TimelineCommand c = fill(0.0f, 1.0f, 0.0f);
    TimelineEvent e = event(0, 10, 0, {});
    command_run(pass, e, c);
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 0.25f);
    EXPECT_FLOAT_EQ(colour[2], 0.75f);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    expect_rgb(pixel_at(160, 120), 0, 255, 0);
}

// At frame 20 both events of layer 3 are active and the one earlier in the file wins, giving red.
// At frame 51 the first is over, since its last frame is 0 + 50, and green takes its place.
TEST_F(Interpreter, FirstActiveEventOfALayerWinsAndLayersDrawInOrder) {
    // Layer 3: red (earlier in the file, frames 0..50) and green (10..100).
    // Layer 1 comes later in the file but draws first: it fills the left
    // half blue, in a viewport; layer 3 then covers everything.
    TimelineScript s = script({
        event(0, 50, 3, {fill(1, 0, 0)}),
        event(10, 90, 3, {fill(0, 1, 0)}),
        event(0, 100, 1, {viewport(1, 1, 100, 100), fill(0, 0, 1), viewport(0, 0, 0, 0)}),
    });
    timeline_run(s, 20, 19, true, 0, 63);
    expect_rgb(pixel_at(160, 120), 255, 0, 0);
    expect_rgb(pixel_at(50, 50), 255, 0, 0);
    timeline_run(s, 51, 50, true, 0, 63);
    expect_rgb(pixel_at(160, 120), 0, 255, 0);
    // Only the range of layers asked for is run.
    clear_to(0, 0, 0);
    // The frame was cleared first, otherwise the green of the previous pass would still be there.
    // With layers 0 to 2 only the blue of layer 1 is drawn, inside its viewport at (50, 50) and
    // not at the centre.
    timeline_run(s, 20, 19, true, 0, 2);
    expect_rgb(pixel_at(50, 50), 0, 0, 255);
    expect_rgb(pixel_at(160, 120), 0, 0, 0);
}

// The disabled event is not active and so cannot claim the layer. The enabled one with no commands
// does, and the red event after it never runs, which leaves the frame black.
TEST_F(Interpreter, ActiveEventWithoutCommandsStillEndsItsLayer) {
    TimelineEvent disabled = event(0, 100, 2, {fill(0, 0, 1)});
    disabled.enabled = false;
    TimelineScript s = script({disabled, event(0, 100, 2, {}), event(0, 100, 2, {fill(1, 0, 0)})});
    timeline_run(s, 5, 4, true, 0, 63);
    expect_rgb(pixel_at(160, 120), 0, 0, 0);
}

TEST_F(Interpreter, ParametersAreEvaluatedAtTheLocalTime) {
    // R follows a linear track from 0 at local time 0 to 1 at 255, so the
    // red byte shows T.
    auto red_ramp = [] {
        // Replaces the first parameter of the fill, where R is expected, by a ramp over 255
        // frames. Local time T gives T / 255 in red, which is stored as byte T.
        TimelineCommand c = fill(0, 0, 0);
        c.params[0] = ramp_param("R", 255);
        return c;
    };
    struct Case {
        float speed;
        int32_t offset;
        int32_t frame;
        int expected_t;
    };
    // The frames stay within the event's window of 100 to 300, since nothing is drawn outside it.
    // Frame 160 at speed 2 gives 60 * 2 = 120, and frame 150 with offset -20 gives 50 - 20 = 30;
    // the tolerance of 1 covers colour rounding.
    for (Case c : {Case{0.5f, 10, 100, 10}, Case{0.5f, 10, 110, 15}, Case{1.0f, -20, 110, 0},
                   Case{1.0f, -20, 150, 30}, Case{2.0f, 0, 160, 120}}) {
        TimelineEvent e = event(100, 200, 0, {red_ramp()});
        e.speed = c.speed;
        e.time_offset = c.offset;
        TimelineScript s = script({e});
        timeline_run(s, c.frame, c.frame - 1, true, 0, 63);
        EXPECT_NEAR(pixel_at(160, 120).r, c.expected_t, 1) << c.speed << " " << c.offset << " " << c.frame;
    }
}

// The fill starts as red; the repeats turn R to 0 and B to 1. Pure blue therefore needs both
// overrides to work, and the unknown Q must not disturb them.
TEST_F(Interpreter, LaterParameterOfTheSameNameOverridesAndUnknownNamesAreIgnored) {
    TimelineCommand c = fill(1, 0, 0);
    c.params.push_back(constant_param("R", 0.0f));
    c.params.push_back(constant_param("B", 1.0f));
    c.params.push_back(constant_param("Q", 1.0f));
    TimelineScript s = script({event(0, 10, 0, {c})});
    timeline_run(s, 0, 0, true, 0, 63);
    expect_rgb(pixel_at(160, 120), 0, 0, 255);
}

// Red is drawn just before the command that gives only G and A. If the missing R kept the value of
// the previous command, the result would be yellow and not green.
TEST_F(Interpreter, MissingParametersReadAsZeroAndUnknownCommandsDoNothing) {
    TimelineCommand only_green = command("GL", "FULLSCREENPOLY", {constant_param("G", 1.0f), constant_param("A", 1.0f)});
    TimelineScript s = script({event(0, 10, 0,
                                     {command("GL", "NOSUCHACTION", {constant_param("R", 1.0f)}),
                                      command("NOSUCHCLASS", "FULLSCREENPOLY", {constant_param("R", 1.0f)}),
                                      command("SCENE3D", "RENDER", {}), fill(1, 0, 0), only_green})});
    timeline_run(s, 0, 0, true, 0, 63);
    expect_rgb(pixel_at(160, 120), 0, 255, 0);
}

// Blending and the masked green channel act as markers: a pass that ran its closing reset would
// change them. The end frame itself still belongs to the script, so frame 100 draws and frame 101
// does not.
TEST_F(Interpreter, FramesAfterTheEndDrawNothingAndLeaveTheStateAlone) {
    TimelineScript s = script({event(0, 1000, 0, {fill(1, 1, 1)})});
    s.end_frame = 100;
    glEnable(GL_BLEND);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
    timeline_run(s, 101, 100, true, 0, 63);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_FALSE(mask[1]);
    // The skipped pass did not restore the mask, so the test does it by hand; with green still
    // masked, the white fill at frame 100 would come out magenta.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    expect_rgb(pixel_at(160, 120), 0, 0, 0);
    timeline_run(s, 100, 99, true, 0, 63);
    expect_rgb(pixel_at(160, 120), 255, 255, 255);
}

TEST_F(Interpreter, TopLevelPassEndsWithTheBasicState) {
    TimelineScript s = script({event(0, 10, 0,
                                     {state("BLEND", 1), state("STENCIL", 0), state("ALPHA", 0.3f)})});
    // Texturing is off before the pass, so finding it on afterwards shows that the reset sets the
    // state and does not merely leave it alone.
    glDisable(GL_TEXTURE_2D);
    timeline_run(s, 0, 0, true, 0, 63);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean depth_mask = GL_FALSE, colour_mask[4];
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    glGetBooleanv(GL_COLOR_WRITEMASK, colour_mask);
    EXPECT_TRUE(depth_mask);
    for (GLboolean m : colour_mask) EXPECT_TRUE(m);
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);

    // A nested pass (top_level false) leaves the state as its commands set it.
    timeline_run(s, 0, 0, false, 0, 63);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    glGetBooleanv(GL_COLOR_WRITEMASK, colour_mask);
    EXPECT_FALSE(colour_mask[0]);
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[3], 0.3f);
}

// ---- The sprite classes through the table ------------------------------------

TEST_F(Interpreter, GlStateSetsTheOpacityOfASpriteDrawnByTheSpriteClass) {
    // The sprite list is shared by the whole process, so it is emptied before the test and again
    // at its end.
    sprites_reset();
    Sprite s;
    s.name = "PANE";
    s.width = 0.66665f;
    s.height = 0.5f;
    s.texture = testgl::solid_texture(200, 100, 0, 255, 2, 2);
    s.texture_mode = sprite_mode_modulate;
    spline_init(s.position, 1);
    spline_add_key(s.position, 0, 0.5f, sprite_centre_x, sprite_centre_y, 0.0f);
    // White at all four corners leaves the texture's colour unchanged when modulated, so only the
    // opacity affects the result.
    for (SplineTrack& t : s.corner_colours) {
        spline_init(t, 1);
        spline_add_key(t, 0, 0.5f, 1.0f, 1.0f, 1.0f);
    }
    sprite_list().push_back(std::move(s));
    // The state commands must come before the sprite in the same event, because the sprite is
    // drawn with the blending and alpha they leave. Over black, the texel (200, 100, 0) at alpha
    // 0.5 gives (100, 50, 0). The command says PAN, and the sprite named PANE must be found by it.
    TimelineScript scr = script({event(0, 10, 0,
                                       {state("BLEND", 1), state("BLENDFUNC", 0), state("ALPHA", 0.5f),
                                        command("SPRITE", "RENDER",
                                                {text_param("NAME", "PAN"), constant_param("STYLE", 0)})})});
    timeline_run(scr, 0, 0, true, 0, 63);
    expect_rgb(pixel_at(160, 120), 100, 50, 0, 2);
    expect_rgb(pixel_at(20, 20), 0, 0, 0);
    sprites_reset();
}

TEST_F(Interpreter, MoveListClassWarpsAKnownPictureIntoItsTexture) {
    // A 4 x 4 picture of uniform 200 through an identity map: one warp
    // darkens it to 198 (the weights add to 255 and divide by 256).
    sprites_reset();
    MoveList m;
    // ASSERT, because the loops below write into map1 and map2 and need them to have been created
    // at 4 x 4.
    ASSERT_TRUE(movelist_create(m, 4, 4, 200, 200, 200));
    // Indices are capped at 2, so the entries run 0, 128, 256, 256 along each side and the last
    // row and column repeat the one before. As the picture is uniform, the repeat does not show in
    // the result.
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            m.map1[r * 4 + c] = m.map2[r * 4 + c] =
                WarpEntry{static_cast<int16_t>(std::min(r, 2u) * 128), static_cast<int16_t>(std::min(c, 2u) * 128)};
    m.name = "TRAIL";
    // The texture starts out black, so the 198 read back can only have come from the command's
    // upload.
    m.texture = testgl::solid_texture(0, 0, 0, 255, 4, 4);
    movelist_list().push_back(std::move(m));
    TimelineScript scr = script({event(0, 10, 0,
                                       {command("MOVELIST", "RENDER",
                                                {text_param("NAME", "TRAIL"), text_param("NAME2", "TRAIL"),
                                                 constant_param("SPEED", 0.0f)})})});
    timeline_run(scr, 0, 0, true, 0, 63);
    std::vector<uint8_t> texels(4 * 4 * 4);
    // The texture name is read from the list, since m was moved from above. Index 0 is right only
    // because the lists were reset at the start of the test.
    glBindTexture(GL_TEXTURE_2D, movelist_list()[0].texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // Steps one RGBA texel at a time and compares its red and alpha bytes.
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        EXPECT_EQ(texels[i], 198) << i;
        EXPECT_EQ(texels[i + 3], 253) << i;
    }
    sprites_reset();
}
