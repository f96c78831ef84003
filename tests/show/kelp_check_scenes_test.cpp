// kelp check on the 3D sections of a scene script: one small show whose
// script holds a good scene and one line for each rule broken, its model
// files built in memory, and a timeline that draws two of its scenes. Each
// finding is looked for by file, line and text, and the good lines must
// give none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_builder.h"
#include "check_show.h"
#include "scene/scene_local.h"

namespace {

struct Cam {
    const char* name;
    Vec3 position, target;
};

// A model: one mesh of the given face count (all faces on one triangle),
// lights named L1 ... Ln, and cameras.
std::vector<uint8_t> model(int faces, int lights, const std::vector<Cam>& cameras = {}) {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    b.open(chunk_object).str("BOX").open(chunk_mesh);
    b.open(chunk_vertices).u16(3).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).close();
    b.open(chunk_faces).u16(static_cast<uint16_t>(faces));
    for (int f = 0; f < faces; ++f) b.u16(0).u16(1).u16(2).u16(0);
    b.close();
    b.close().close();
    for (int i = 1; i <= lights; ++i) {
        b.open(chunk_object).str("L" + std::to_string(i)).open(chunk_light).floats({0, 0, 5});
        b.open(chunk_color_float).floats({1, 1, 1}).close();
        b.close().close();
    }
    for (const Cam& c : cameras) {
        b.open(chunk_object).str(c.name).open(chunk_camera);
        b.floats({c.position.x, c.position.y, c.position.z, c.target.x, c.target.y, c.target.z, 0, 35});
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

// Line numbers are the script's: keep the two in step.
const char* const kaktus_script =
    "[MATERIALS]\n"                                  // 1
    "PARAM = WHITE, ?, 16, RGB, NEAREST, CLAMP, 1, 0, 0\n"  // 2
    "[OBJS]\n"                                       // 3
    "CURRENTOBJ = BOX\n"                             // 4
    "SHADOW = 1\n"                                   // 5: no scene open yet
    "[3DS]\n"                                        // 6
    "SCENENAME = m\\good.3ds\n"                      // 7
    "AMBIENT = 0.2, 0.2, 0.2\n"                      // 8
    "FOG = 1, 1, 1\n"                                // 9: too few
    "SHINE = 1\n"                                    // 10: unknown
    "PARSYS = L, WHITE, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 1, 0, 0, 1, 0\n"  // 11
    "AMBIENT = 1, 1\n"                               // 12: too few
    "[OBJS]\n"                                       // 13
    "CURRENTOBJ = BOX\n"                             // 14
    "TEXTUREMAP = WHITE\n"                           // 15
    "TEXTUREMAP = BLACK\n"                           // 16: no material
    "BUMPMAP = WHITE, WHITE, PIC\\NONE.IMG\n"        // 17: missing image
    "FURMAP = WHITE, 80, 1, 0, 6, 0, 0, 0\n"         // 18: capped layers
    "CURRENTOBJ = NOTHING\n"                         // 19: selects nothing
    "[LIGHTS]\n"                                     // 20
    "CURRENTLIGHT = L\n"                             // 21
    "TEXTUREMAP = WHITE, GREY\n"                     // 22: no material GREY
    "PULSATE = 1, 10\n"                              // 23: too few
    "[3DS]\n"                                        // 24
    "SHADOW = 1\n"                                   // 25: after a header, no scene
    "SCENENAME = m\\lights.3ds\n"                    // 26: nine lights, a tangle
    "SCENENAME = m\\none.3ds\n"                      // 27: missing
    "SCENENAME = m\\cams.3ds\n"                      // 28: cameras, big mesh
    "[SPRITES]\n";                                   // 29

const char* const timeline_text =
    "end 2s\n"
    "event a\n"
    "  start 0f\n"
    "  length 60f\n"
    "  layer 1\n"
    "  command SCENE3D RENDER\n"
    "    NAME = \"GOOD\"\n"
    "    NAME = \"cams\"\n";

constexpr auto at = testsupport::kaktus_line;

TEST(KelpCheckScenes, EveryRuleOfTheSceneSectionsIsReported) {
    const testsupport::CheckShow show("kelp_check_scenes");
    show.file("M/GOOD.3DS", model(1, 2));
    show.file("M/LIGHTS.3DS", model(1000, 9));
    show.file("M/CAMS.3DS", model(65534, 1,
                                        {{"SAME", {1, 2, 3}, {1, 2, 3}},
                                         {"DOWN", {0, 0, 10}, {0, 0, 0}},
                                         {"GOOD", {0, -10, 0}, {0, 0, 0}}}));
    show.script("kaktus", kaktus_script);
    const auto compiled = show.timeline(timeline_text);
    ASSERT_EQ(compiled.code, 0) << compiled.out;

    const auto r = show.check();
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string want[] = {
        at(5) + "error: \"SHADOW\" comes while no scene of this file is open",
        at(9) + "error: \"FOG\" needs 6 values, this line has 3: it does nothing",
        at(10) + "warning: unknown key \"SHINE\" in section [3DS]",
        at(12) + "error: \"AMBIENT\" needs three values (or none), this line has 2",
        at(16) + "error: TEXTUREMAP: no material is named \"BLACK\"",
        at(17) + "error: bump image \"PIC\\NONE.IMG\" is missing",
        at(18) + "warning: fur of 80 layers: at most 50 are drawn",
        at(19) + "warning: \"NOTHING\" is part of no object name of \"M\\GOOD.3DS\"",
        at(22) + "error: TEXTUREMAP: no material is named \"GREY\"",
        at(23) + "error: \"PULSATE\" needs 3 values, this line has 2",
        at(25) + "error: \"SHADOW\" comes while no scene of this file is open",
        at(26) + "error: model file \"M\\LIGHTS.3DS\" has 9 lights: only the first 8 are kept",
        at(26) + "warning: mesh \"BOX\": its faces nearly all meet one another (1000 faces): it gets no edge list",
        at(27) + "error: model file \"M\\NONE.3DS\" is missing",
        at(28) + "error: camera \"SAME\" of \"M\\CAMS.3DS\" has no defined view at any keyed frame",
        at(28) + "error: camera \"DOWN\" of \"M\\CAMS.3DS\" has no defined view at any keyed frame",
        at(28) + "warning: mesh \"BOX\" has 65534 faces, more than 65533",
        at(26) + "warning: scene \"M\\LIGHTS.3DS\" is selected by no SCENE3D RENDER",
        at(27) + "warning: scene \"M\\NONE.3DS\" is selected by no SCENE3D RENDER",
    };
    for (const std::string& w : want) EXPECT_NE(r.out.find(w), std::string::npos) << "want: " << w << "\ngot:\n" << r.out;
    // The good lines and the good camera give nothing; a NAME in lower case
    // selects like the engine's upper-cased one.
    for (int line : {2, 4, 7, 8, 11, 14, 15, 21})
        EXPECT_EQ(r.out.find(at(line)), std::string::npos) << "line " << line << ":\n" << r.out;
    EXPECT_EQ(r.out.find("camera \"GOOD\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("scene \"M\\CAMS.3DS\" is selected by no"), std::string::npos) << r.out;
}

}  // namespace
