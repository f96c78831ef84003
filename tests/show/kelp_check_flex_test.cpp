// kelp check on "FLEX" lines: meshes that cannot be soft bodies (open,
// non-manifold) are reported as staying rigid, sample counts outside the
// engine's range are reported with the count it uses, a skin too large for
// an edge list is reported as casting no shadow, and a mesh whose faces
// nearly all meet one another as having no edge list. A good line gives
// nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_builder.h"
#include "check_show.h"
#include "scene/scene_local.h"
#include "soft_bodies.h"

namespace {

std::vector<uint8_t> model(const std::vector<std::pair<std::string, soft::Mesh>>& meshes) {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    for (const auto& [name, m] : meshes) {
        b.open(chunk_object).str(name).open(chunk_mesh);
        b.open(chunk_vertices).u16(static_cast<uint16_t>(m.vertices.size()));
        for (const Vec3& v : m.vertices) b.floats({v.x, v.y, v.z});
        b.close();
        b.open(chunk_faces).u16(static_cast<uint16_t>(m.faces.size()));
        for (const auto& f : m.faces)
            b.u16(static_cast<uint16_t>(f[0])).u16(static_cast<uint16_t>(f[1])).u16(static_cast<uint16_t>(f[2])).u16(0);
        b.close();
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

// Line numbers are the script's: keep the two in step.
const char* const script =
    "[3DS]\r\n"                                        // 1
    "SCENENAME = m\\soft.3ds\r\n"                      // 2
    "[OBJS]\r\n"                                       // 3
    "CURRENTOBJ = BALL\r\n"                            // 4
    "FLEX = 10, 1, 1, 1, 1, 0, 0, 1, 0.1, 0.5, 5\r\n"  // 5: good
    "FLEX = 10, 1, 1, 1, 1, 0, 0, 1, 0.1, 0.5, 1\r\n"  // 6: q 1 gives 3
    "FLEX = BBOX\r\n"                                  // 7: an obstacle mode, fine
    "CURRENTOBJ = SHEET\r\n"                           // 8
    "FLEX = 10, 1, 1, 1, 1, 0, 0, 1, 0.1, 0.5, 4\r\n"  // 9: open
    "CURRENTOBJ = FIN\r\n"                             // 10
    "FLEX = 10, 1, 1, 1, 1, 0, 0, 1, 0.1, 0.5, 4\r\n"  // 11: non-manifold
    "CURRENTOBJ = BIG\r\n"                             // 12
    "FLEX = 10, 1, 1, 1, 1, 0, 0, 1, 0.1, 0.5, 99\r\n"  // 13: q 99 gives 31, skin too large
    "[3DS]\r\n"                                        // 14
    "SCENENAME = m\\tangle.3ds\r\n"                    // 15: a tangle
    "[OBJS]\r\n"                                       // 16
    "CURRENTOBJ = TANGLE\r\n"                          // 17
    "FLEX = 10, 1, 1, 1, 1, 0, 0, 1, 0.1, 0.5, 5\r\n";  // 18: no edge list

constexpr auto at = testsupport::kaktus_line;

TEST(KelpCheckFlex, MeshesAndSampleCountsOfSoftBodies) {
    const testsupport::CheckShow show("kelp_check_flex");
    soft::Mesh sheet = soft::tetrahedron();
    sheet.faces.resize(1);
    show.file("M/SOFT.3DS", model({{"BALL", soft::tetrahedron()},
                                         {"SHEET", sheet},
                                         {"FIN", soft::non_manifold_mesh()},
                                         {"BIG", soft::icosphere(3)}}));
    // A thousand copies of one triangle: every face meets every other.
    soft::Mesh tangle;
    tangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tangle.faces.assign(1000, {0, 1, 2});
    show.file("M/TANGLE.3DS", model({{"TANGLE", tangle}}));
    show.script("kaktus", script);
    const auto compiled = show.timeline("end 1s\nevent a\n  start 0f\n  length 60f\n  layer 1\n"
                                        "  command SCENE3D RENDER\n    NAME = \"SOFT\"\n");
    ASSERT_EQ(compiled.code, 0) << compiled.out;

    const auto r = show.check();
    const std::string want[] = {
        at(6) + "warning: FLEX: 1 samples per edge: the engine uses 3 (odd, 3 to 31)",
        at(9) + "error: FLEX: mesh \"SHEET\" is open (an edge belongs to one face only)",
        at(11) + "error: FLEX: mesh \"FIN\" has an edge shared by more than two faces",
        at(13) + "warning: FLEX: 99 samples per edge: the engine uses 31",
        at(13) + "warning: FLEX: the skin of mesh \"BIG\" has 112640 triangles, more than 65533: it casts no shadow",
        at(15) + "warning: mesh \"TANGLE\": its faces nearly all meet one another (1000 faces)",
        at(18) + "error: FLEX: mesh \"TANGLE\" has no edge list (its faces nearly all meet one another): it stays a "
                 "rigid object",
    };
    for (const std::string& w : want) EXPECT_NE(r.out.find(w), std::string::npos) << "want: " << w << "\ngot:\n" << r.out;
    for (int line : {2, 4, 5, 7, 8, 10, 12, 17})
        EXPECT_EQ(r.out.find(at(line)), std::string::npos) << "line " << line << ":\n" << r.out;
}

}  // namespace
