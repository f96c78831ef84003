// kelp check on the materials of bump maps and refraction: the bump image
// is written over its materials every frame, and refraction copies the
// window into its material, so sizes, mipmaps and compression that would
// make the engine keep a bump map static or switch refraction off are
// reported on the line that asks for them; the good lines give nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_builder.h"
#include "image/image.h"
#include "check_show.h"
#include "scene/scene_local.h"

namespace {

std::vector<uint8_t> one_mesh_model() {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    b.open(chunk_object).str("BOX").open(chunk_mesh);
    b.open(chunk_vertices).u16(3).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).close();
    b.open(chunk_faces).u16(1).u16(0).u16(1).u16(2).u16(0).close();
    b.close().close();
    b.close().close();
    return b.bytes();
}

std::vector<uint8_t> grey_image(int w, int h) {
    std::vector<uint8_t> px(static_cast<std::size_t>(w) * h, 100);
    std::string error;
    auto file = image_encode(px, w, h, 1, ImageEncodeOptions{0, 100, true}, error);
    EXPECT_TRUE(file) << error;
    return file ? *file : std::vector<uint8_t>{};
}

// Line numbers are the script's: keep the two in step.
const char* const script =
    "[MATERIALS]\n"                                                // 1
    "PARAM = B8, PIC\\B8.IMG, ?, RGB, NEAREST, REPEAT, 1, 0, 0\n"  // 2: the bump image's size
    "PARAM = BINV, PIC\\B8.IMG, ?, RGB, NORMAL, REPEAT, 1, 1, 0\n" // 3: its inverse
    "PARAM = BMIP, PIC\\B8.IMG, ?, RGB, MIP, REPEAT, 1, 0, 0\n"    // 4: mipmapped
    "PARAM = BBIG, PIC\\B16.IMG, ?, RGB, NEAREST, REPEAT, 1, 0, 0\n"  // 5: 16 x 16
    "PARAM = BZIP, PIC\\B8.IMG, ?, RGBA, NEAREST, REPEAT, 1, 0, 1\n"  // 6: may be compressed
    "PARAM = GRAB, ?, ?, RGB, NEAREST, CLAMP, 1, 0, 0\n"           // 7: the window's size
    "PARAM = SMALL, ?, 256, RGB, NEAREST, CLAMP, 1, 0, 0\n"        // 8: a fixed size
    "PARAM = GRABMIP, ?, ?, RGB, MIP, CLAMP, 1, 0, 0\n"            // 9: mipmapped
    "[3DS]\n"                                                      // 10
    "SCENENAME = m\\good.3ds\n"                                    // 11
    "[OBJS]\n"                                                     // 12
    "CURRENTOBJ = BOX\n"                                           // 13
    "BUMPMAP = B8, BINV, PIC\\B8.IMG\n"                            // 14: good
    "BUMPMAP = BMIP, BINV, PIC\\B8.IMG\n"                          // 15: mipmapped first
    "BUMPMAP = B8, BBIG, PIC\\B8.IMG\n"                            // 16: second of another size
    "BUMPMAP = BZIP, BINV, PIC\\B8.IMG\n"                          // 17: compressible first
    "REFRACTMAP = GRAB, 0.1\n"                                     // 18: good
    "REFRACTMAP = SMALL, 0.1\n"                                    // 19: not the window's size
    "REFRACTMAP = GRABMIP, 0.1\n"                                  // 20: mipmapped
    "BUMPMAP = BBIG, BMIP\n";                                      // 21: static bump maps: good

constexpr auto at = testsupport::kaktus_line;

TEST(KelpCheckBump, MaterialsThatTheEngineCannotRewriteAreReported) {
    const testsupport::CheckShow show("kelp_check_bump");
    show.file("M/GOOD.3DS", one_mesh_model());
    show.file("PIC/B8.IMG", grey_image(8, 4));
    show.file("PIC/B16.IMG", grey_image(16, 16));
    show.script("kaktus", script);

    const auto r = show.check();
    const std::string want[] = {
        at(15) + "error: bump material \"BMIP\" is mipmapped (filter MIP)",
        at(16) + "error: inverted bump material \"BBIG\" is 16 x 16, the bump image 8 x 4",
        at(17) + "warning: bump material \"BZIP\" may be stored compressed",
        at(19) + "warning: refraction material \"SMALL\" is not the window-sized empty picture",
        at(20) + "error: refraction material \"GRABMIP\" is mipmapped (filter MIP)",
    };
    for (const std::string& w : want) EXPECT_NE(r.out.find(w), std::string::npos) << "want: " << w << "\ngot:\n" << r.out;
    for (int line : {2, 3, 7, 14, 18, 21})
        EXPECT_EQ(r.out.find(at(line)), std::string::npos) << "line " << line << ":\n" << r.out;
    // Only what the line is wrong about: the first material of line 16 fits.
    EXPECT_EQ(r.out.find(at(16) + "error: bump material"), std::string::npos) << r.out;
}

}  // namespace
