// kelp check on "LODTERRAIN" lines: sizes that make no terrain, detail
// levels that are clamped, missing height programs and materials, models
// with more objects than the placement map can name, and the options that
// the terrain's own object refuses. Each finding is looked for by file, line
// and text, and the good lines must give none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_builder.h"
#include "check_show.h"
#include "scene/scene_local.h"

namespace {

// A model of n one-triangle meshes named M1 ... Mn.
std::vector<uint8_t> model(int meshes) {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    for (int i = 1; i <= meshes; ++i) {
        b.open(chunk_object).str("M" + std::to_string(i)).open(chunk_mesh);
        b.open(chunk_vertices).u16(3).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).close();
        b.open(chunk_faces).u16(1).u16(0).u16(1).u16(2).u16(0).close();
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

// Line numbers are the script's: keep the two in step.
const char* const kaktus_script =
    "[MATERIALS]\n"                                                            // 1
    "PARAM = GRASS, ?, 16, RGB, NEAREST, CLAMP, 1, 0, 0\n"                     // 2
    "[LODTERRAIN]\n"                                                           // 3
    "PARAM = HILL, 256, 128, 8, 1, 1, 1, 0, 2, 1, 100, 100, 10, 0, m\\few.3ds\n"  // 4: good
    "[OBJS]\n"                                                                 // 5
    "CURRENTOBJ = HILL\n"                                                      // 6
    "TEXTUREMAP = GRASS\n"                                                     // 7: good
    "SHADOW = 1\n"                                                             // 8: refused
    "CURRENTOBJ = M1\n"                                                        // 9
    "SHADOW = 1\n"                                                             // 10: good, a model
    "[LODTERRAIN]\n"                                                           // 11
    "PARAM = BAD, 100, 128, 8, 1, 1, 1, 0, 2, 1, 100, 100, 10, 0\n"            // 12: not a power of two
    "[OBJS]\n"                                                                 // 13
    "CURRENTOBJ = BAD\n"                                                       // 14
    "TEXTUREMAP = GRASS\n"                                                     // 15: no scene open
    "[LODTERRAIN]\n"                                                           // 16
    "PARAM = HUGE, 8192, 2, 8, 1, 1, 1, 0, 2, 1, 100, 100, 10, 0\n"            // 17: too large
    "PARAM = ONE, 1, 64, 8, 1, 1, 1, 0, 2, 1, 100, 100, 10, 0\n"               // 18: too small
    "PARAM = FINE, 64, 64, tex\\none.tex, 1, 1, 1, 0, 7, MOSS, 100, 100, 10, 0, REPLACE, m\\many.3ds\n"  // 19
    "[SPRITES]\n";                                                             // 20

const char* const timeline_text =
    "end 2s\n"
    "event a\n"
    "  start 0f\n"
    "  length 60f\n"
    "  layer 1\n";

constexpr auto at = testsupport::kaktus_line;

TEST(KelpCheckTerrain, EveryTerrainRuleIsReported) {
    const testsupport::CheckShow show("kelp_check_terrain");
    show.file("M/FEW.3DS", model(2));
    show.file("M/MANY.3DS", model(300));
    show.script("kaktus", kaktus_script);
    const auto compiled = show.timeline(timeline_text);
    ASSERT_EQ(compiled.code, 0) << compiled.out;

    const auto r = show.check();
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string want[] = {
        at(8) + "warning: \"SHADOW\" is refused on the terrain's own object \"HILL\"",
        at(12) + "error: terrain \"BAD\": width 100 and height 128 must each be a power of two from 2 to 4096",
        at(15) + "error: \"TEXTUREMAP\" comes while no scene of this file is open",
        at(17) + "error: terrain \"HUGE\": width 8192 and height 2 must each be a power of two",
        at(18) + "error: terrain \"ONE\": width 1 and height 64",
        at(19) + "warning: terrain detail level 7 is outside 0 ... 4: it is drawn at 4",
        at(19) + "error: height program \"TEX\\NONE.TEX\" is missing",
        at(19) + "error: PARAM: no material is named \"MOSS\"",
        at(19) + "warning: model file \"M\\MANY.3DS\" has 300 objects: only the first 255 can be placed",
    };
    for (const std::string& w : want) EXPECT_NE(r.out.find(w), std::string::npos) << "want: " << w << "\ngot:\n" << r.out;
    for (int line : {2, 4, 6, 7, 9, 10})
        EXPECT_EQ(r.out.find(at(line)), std::string::npos) << "line " << line << ":\n" << r.out;
    // A terrain's scene is drawn through the scenes that name it.
    EXPECT_EQ(r.out.find("scene \"HILL\" is selected by no"), std::string::npos) << r.out;
}

}  // namespace
