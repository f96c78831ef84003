// kelp check on what stencil shadows need: a clear of the stencil earlier
// in every frame that renders a shadowed scene, and geometry behind every
// shadow volume. One small show, its models built in memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_builder.h"
#include "check_show.h"
#include "scene/scene_local.h"

namespace {

void mesh(ChunkBuilder& b, const char* name, std::initializer_list<float> corners) {
    b.open(chunk_object).str(name).open(chunk_mesh);
    b.open(chunk_vertices).u16(static_cast<uint16_t>(corners.size() / 3)).floats(corners).close();
    b.open(chunk_faces).u16(2).u16(0).u16(1).u16(2).u16(0).u16(0).u16(2).u16(3).u16(0).close();
    b.close().close();
}

// A small square (the caster) 2 above the ground and a light 10 above it;
// with a floor, a large square on the ground catches the shadow.
std::vector<uint8_t> model(bool floor) {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    mesh(b, "CASTER", {-1, -1, -2, 1, -1, -2, 1, 1, -2, -1, 1, -2});
    if (floor) mesh(b, "FLOOR", {-40, -40, 0, 40, -40, 0, 40, 40, 0, -40, 40, 0});
    b.open(chunk_object).str("SUN").open(chunk_light).floats({0.5f, 0.5f, -12});
    b.open(chunk_color_float).floats({1, 1, 1}).close();
    b.close().close();
    b.close().close();
    return b.bytes();
}

const char* const script =
    "[3DS]\n"                         // 1
    "SCENENAME = m\\floored.3ds\n"    // 2
    "SHADOW = 1\n"                    // 3
    "[OBJS]\n"                        // 4
    "CURRENTOBJ = CASTER\n"           // 5
    "SHADOW = 1\n"                    // 6
    "[3DS]\n"                         // 7
    "SCENENAME = m\\open.3ds\n"       // 8: the shadow falls into nothing
    "SHADOW = 1\n"                    // 9
    "[OBJS]\n"                        // 10
    "CURRENTOBJ = CASTER\n"           // 11
    "SHADOW = 1\n"                    // 12
    "[3DS]\n"                         // 13
    "SCENENAME = m\\unshadowed.3ds\n" // 14: casters, but shadows are off
    "[OBJS]\n"                        // 15
    "CURRENTOBJ = CASTER\n"           // 16
    "SHADOW = 1\n";                   // 17

// Event 1 clears everything for the first second, then event 2 only colour
// and depth; event 5 clears the stencil for two seconds. The floored scene
// renders for two seconds after layer 0 (its stencil uncleared in the
// second second), the open one after event 5, and the unshadowed one with
// no clear at all.
const char* const timeline =
    "end 3s\n"
    "event clear\n"
    "  start 0f\n"
    "  length 59f\n"
    "  layer 0\n"
    "  command GL STATE\n"
    "    NAME = \"CLEAR\"\n"
    "    VALUE = 7\n"
    "event colour\n"
    "  start 60f\n"
    "  length 59f\n"
    "  layer 0\n"
    "  command GL STATE\n"
    "    NAME = \"CLEAR\"\n"
    "    VALUE = 3\n"
    "event floored\n"
    "  start 0f\n"
    "  length 119f\n"
    "  layer 1\n"
    "  command SCENE3D RENDER\n"
    "    NAME = \"FLOORED\"\n"
    "event unshadowed\n"
    "  start 0f\n"
    "  length 119f\n"
    "  layer 2\n"
    "  command SCENE3D RENDER\n"
    "    NAME = \"UNSHADOWED\"\n"
    "event stencil\n"
    "  start 0f\n"
    "  length 119f\n"
    "  layer 3\n"
    "  command GL STATE\n"
    "    NAME = \"CLEAR\"\n"
    "    VALUE = 4\n"
    "  command SCENE3D RENDER\n"
    "    NAME = \"OPEN\"\n";

TEST(KelpCheckShadows, StencilClearsAndVolumesIntoEmptySpace) {
    const testsupport::CheckShow show("kelp_check_shadows");
    show.file("M/FLOORED.3DS", model(true));
    show.file("M/OPEN.3DS", model(false));
    show.file("M/UNSHADOWED.3DS", model(false));
    show.script("kaktus", script);
    const auto compiled = show.timeline(timeline);
    ASSERT_EQ(compiled.code, 0) << compiled.out;
    const auto r = show.check();

    const std::string stencil = "it renders a shadowed scene while no earlier layer of the frame has cleared the stencil";
    const std::string floored_warning = "event 3 (layer 1): warning: at frame 60 " + stencil;
    EXPECT_NE(r.out.find(floored_warning), std::string::npos) << r.out;
    // The open scene clears the stencil itself, the unshadowed one needs none.
    EXPECT_EQ(r.out.find("event 4 (layer 2)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("event 5 (layer 3)"), std::string::npos) << r.out;
    // Once per event.
    EXPECT_EQ(r.out.find(stencil, r.out.find(stencil) + 1), std::string::npos) << r.out;

    const std::string open = "the shadow of \"CASTER\" from light \"SUN\" can leave the scene's geometry";
    EXPECT_NE(r.out.find("scr\\script_kaktus.ini:8: warning: " + open), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("scr\\script_kaktus.ini:2: warning: " + open), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("scr\\script_kaktus.ini:14: warning: " + open), std::string::npos) << r.out;
}

}  // namespace

// With the timeline's source at hand, a finding on an event or a command
// names the line it was written on; a source that is not the timeline's
// leaves the compiled file's numbering and says so.
TEST(KelpCheckTimelineSource, FindingsNameTheSourceLine) {
    const testsupport::CheckShow show("kelp_check_source");
    const std::string text = "end 1s\n"
                             "event first\n"
                             "  layer 70\n"
                             "  command SPRITE DRAW\n";
    ASSERT_EQ(show.timeline(text).code, 0);
    const std::string source = (show.dir() / "timeline.sqt").string();
    const testsupport::ProgramRun with = testsupport::run_kelp(
        "check --source " + source + " " + show.dir().string(), testsupport::Streams::merged);
    EXPECT_NE(with.out.find(source + ":2: event 1 \"first\": error: layer 70 is never drawn"), std::string::npos)
        << with.out;
    EXPECT_NE(with.out.find(source + ":4: event 1 \"first\", command 1 (SPRITE DRAW): error: no action"),
              std::string::npos)
        << with.out;
    show.file("other.sqt", {'e', 'n', 'd', ' ', '2', 's', '\n'});
    const testsupport::ProgramRun other = testsupport::run_kelp(
        "check --source " + (show.dir() / "other.sqt").string() + " " + show.dir().string(),
        testsupport::Streams::merged);
    EXPECT_NE(other.out.find("does not compile to the timeline checked"), std::string::npos) << other.out;
    EXPECT_NE(other.out.find("scr\\script.sqp: event 1 \"first\", command 1 (SPRITE DRAW): error"), std::string::npos)
        << other.out;
}
