// "GL" "GRAB": copies of the frame into a material's texture, now or of a
// range of layers drawn in a nested pass at another time.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/gl.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "timeline_builders.h"
#include "script/script_local.h"
#include "textures/textures.h"

using namespace scriptbuild;
using testgl::pixel_at;

namespace {

constexpr int tex_side = 512;

struct Texels {
    std::vector<uint8_t> data;
    testgl::Rgba at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * tex_side + x) * 4;
        return {data[i], data[i + 1], data[i + 2], data[i + 3]};
    }
};

Texels read_texture(GLuint name) {
    Texels t;
    t.data.resize(tex_side * tex_side * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.data.data());
    return t;
}

class Grab : public ::testing::Test {
protected:
    void SetUp() override {
        reset_gl();
        material_table().clear();
        // Two materials of the same name: the first one is the target.
        target = testgl::solid_texture(0, 0, 0, 0, tex_side, tex_side);
        other = testgl::solid_texture(0, 0, 0, 0, tex_side, tex_side);
        material_append(Material{"PIC", false, target});
        material_append(Material{"PIC", false, other});
    }
    void TearDown() override {
        reset_gl();
        material_table().clear();
    }
    GLuint target = 0, other = 0;
};

std::array<GLint, 4> current_viewport() {
    std::array<GLint, 4> v{};
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

}  // namespace

TEST_F(Grab, CopyNowTakesTheLowerLeftOfTheFrame) {
    // Red everywhere, blue in the lower-left 32 x 16; copy 64 x 48.
    TimelineScript s = script({
        event(0, 10, 0, {fill(1, 0, 0)}),
        event(0, 10, 1, {viewport(0, 0, 32, 16), fill(0, 0, 1), viewport(0, 0, 0, 0), grab("PIC", 64, 48, -1)}),
    });
    timeline_run(s, 0, 0, true, 0, 63);
    const Texels t = read_texture(target);
    expect_rgb(t.at(5, 5), 0, 0, 255);
    expect_rgb(t.at(40, 5), 255, 0, 0);
    expect_rgb(t.at(5, 30), 255, 0, 0);
    expect_rgb(t.at(63, 47), 255, 0, 0);
    expect_rgb(t.at(64, 10), 0, 0, 0);  // outside the copy
    expect_rgb(t.at(10, 48), 0, 0, 0);
    expect_rgb(read_texture(other).at(5, 5), 0, 0, 0);
}

TEST_F(Grab, CopyIsLimitedToTheWindowAndTheTextureSize) {
    TimelineScript s = script({event(0, 10, 0, {fill(0, 1, 0), grab("PIC", 1000, 1000, -1)})});
    timeline_run(s, 0, 0, true, 0, 63);
    Texels t = read_texture(target);
    expect_rgb(t.at(319, 239), 0, 255, 0);
    expect_rgb(t.at(320, 10), 0, 0, 0);
    expect_rgb(t.at(10, 240), 0, 0, 0);

    gl_caps().max_texture_size = 100;
    const GLuint fresh = testgl::solid_texture(0, 0, 0, 0, tex_side, tex_side);
    material_table()[0].texture = fresh;
    timeline_run(s, 0, 0, true, 0, 63);
    t = read_texture(fresh);
    expect_rgb(t.at(99, 99), 0, 255, 0);
    expect_rgb(t.at(100, 10), 0, 0, 0);
}

TEST_F(Grab, CopyNowEndsANarrowedViewport) {
    TimelineScript scr = script({});
    TimelineEvent ev = event(0, 10, 0, {viewport(10, 10, 100, 100), grab("PIC", 64, 64, -1)});
    TimelinePass pass = pass_at(&scr, 0);
    command_run(pass, ev, ev.commands[0]);
    EXPECT_TRUE(pass.viewport_set);
    command_run(pass, ev, ev.commands[1]);
    EXPECT_FALSE(pass.viewport_set);
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{0, 0, 320, 240}));
}

TEST_F(Grab, TimePositionDrawsALayerRangeAtThatFrameOnce) {
    // Layers 10..12 show green at frame 150 and red at other times; the
    // grab on layer 0 draws them at 2.5 s = frame 150 into the texture.
    TimelineScript s = script({
        event(0, 1000, 0, {grab("PIC", 64, 64, 2.5f, 10, 12)}),
        event(0, 1000, 10, {fill(1, 0, 0)}),
        event(140, 20, 11, {fill(0, 1, 0)}),
        event(0, 1000, 13, {fill(0, 0, 1)}),  // outside the range
    });
    timeline_run(s, 5, 4, true, 0, 5);
    Texels t = read_texture(target);
    expect_rgb(t.at(10, 10), 0, 255, 0);
    expect_rgb(t.at(63, 63), 0, 255, 0);
    expect_rgb(t.at(64, 10), 0, 0, 0);
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{0, 0, 320, 240}));
    // The constant is now 0: later frames grab nothing.
    const TimelineParam& timepos = s.events[0].commands[0].params[3];
    EXPECT_EQ(timepos.name, "TIMEPOS");
    EXPECT_EQ(timepos.constant, 0.0f);
    const GLuint fresh = testgl::solid_texture(0, 0, 0, 0, tex_side, tex_side);
    material_table()[0].texture = fresh;
    timeline_run(s, 6, 5, true, 0, 5);
    expect_rgb(read_texture(fresh).at(10, 10), 0, 0, 0);
}

TEST_F(Grab, TimePositionPastTheEndDrawsTheCurrentFrameEveryFrame) {
    TimelineScript s = script({
        event(0, 1000, 0, {grab("PIC", 32, 32, 1000.0f, 10, 10)}),
        event(0, 50, 10, {fill(1, 0, 0)}),
        event(51, 100, 10, {fill(0, 0, 1)}),
    });
    s.end_frame = 500;
    timeline_run(s, 20, 19, true, 0, 5);
    expect_rgb(read_texture(target).at(5, 5), 255, 0, 0);
    EXPECT_EQ(s.events[0].commands[0].params[3].constant, 1000.0f);
    timeline_run(s, 60, 59, true, 0, 5);
    expect_rgb(read_texture(target).at(5, 5), 0, 0, 255);
}

TEST_F(Grab, NestedPassesDoNotGrabAtOtherTimes) {
    // A grab inside the range would recurse; nested passes ignore it, and a
    // copy-now grab still works inside a nested pass.
    TimelineScript s = script({
        event(0, 1000, 0, {grab("PIC", 32, 32, 1.0f, 10, 10)}),
        event(0, 1000, 10, {fill(0, 1, 0), grab("PIC", 16, 16, 3.0f, 10, 10)}),
    });
    timeline_run(s, 0, 0, true, 0, 5);
    expect_rgb(read_texture(target).at(20, 20), 0, 255, 0);
    EXPECT_EQ(s.events[1].commands[1].params[3].constant, 3.0f);
}

TEST_F(Grab, UnknownMaterialSkipsTheCopyOnly) {
    TimelineScript s = script({event(0, 1000, 0, {grab("NOPE", 32, 32, 2.0f, 10, 10)}),
                               event(0, 1000, 10, {fill(0, 1, 0)})});
    timeline_run(s, 0, 0, true, 0, 5);
    expect_rgb(read_texture(target).at(5, 5), 0, 0, 0);
    EXPECT_EQ(s.events[0].commands[0].params[3].constant, 0.0f);
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{0, 0, 320, 240}));
}

TEST_F(Grab, GrabWhileAViewportIsSetSharesItsSlot) {
    // The grab saves the narrowed viewport and restores that one, then the
    // pass no longer knows the window's: the narrowed viewport stays.
    TimelineScript scr = script({event(0, 1000, 10, {fill(0, 1, 0)})});
    TimelineEvent ev = event(0, 10, 0, {viewport(10, 20, 100, 50), grab("PIC", 32, 32, 1.0f, 10, 10)});
    TimelinePass pass = pass_at(&scr, 0);
    command_run(pass, ev, ev.commands[0]);
    command_run(pass, ev, ev.commands[1]);
    EXPECT_FALSE(pass.viewport_set);
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{10, 20, 100, 50}));
}

// The layer range's declared ends tell the truth: a value past an end does
// what the declaration says, the same as the end itself (clamped) or no
// layer at all (ignored). Layer 0 shows green, layer 255 blue; the grab
// sits on layer 5, which is the only layer the top-level pass runs.
TEST_F(Grab, LayerRangeBeyondItsEndsDoesWhatItsDeclarationSays) {
    const ActionRow* row = action_row(ActionClass::gl, "GRAB");
    ASSERT_NE(row, nullptr);
    const auto drawn = [&](int32_t range1, int32_t range2) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        const GLuint fresh = testgl::solid_texture(0, 0, 0, 0, tex_side, tex_side);
        material_table()[0].texture = fresh;
        TimelineScript s = script({event(0, 1000, 5, {grab("PIC", 16, 16, 2.5f, range1, range2)}),
                                   event(0, 1000, 0, {fill(0, 1, 0)}), event(0, 1000, 255, {fill(0, 0, 1)})});
        timeline_run(s, 5, 4, true, 5, 5);
        const testgl::Rgba texel = read_texture(fresh).at(4, 4);
        glDeleteTextures(1, &fresh);
        return texel;
    };
    const testgl::Rgba nothing = drawn(1, 4);  // no event on layers 1..4
    expect_rgb(nothing, 0, 0, 0);
    expect_rgb(drawn(0, 0), 0, 255, 0);
    expect_rgb(drawn(255, 255), 0, 0, 255);

    struct Case {
        const char* param;
        bool above;
        int32_t range1, range2;  // outside the range
        int32_t end1, end2;      // the same with the value at its end
    };
    for (const Case& c : {Case{"RANGE1", false, -5, 0, 0, 0}, Case{"RANGE1", true, 300, 400, 255, 255},
                          Case{"RANGE2", false, 0, -3, 0, 0}, Case{"RANGE2", true, 255, 400, 255, 255}}) {
        const ActionParam* p = action_param(*row, c.param);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->range.has_value()) << c.param;
        const OutOfRange side = c.above ? p->range->above : p->range->below;
        const testgl::Rgba outside = drawn(c.range1, c.range2);
        const testgl::Rgba expected = side == OutOfRange::clamped ? drawn(c.end1, c.end2) : nothing;
        EXPECT_EQ(outside.r, expected.r) << c.param << (c.above ? " above" : " below");
        EXPECT_EQ(outside.g, expected.g) << c.param << (c.above ? " above" : " below");
        EXPECT_EQ(outside.b, expected.b) << c.param << (c.above ? " above" : " below");
    }
}
