// kelp 3ds view run as an author runs it, its pictures read back: where a
// fixture box lands, which face a turn shows, the light it gets without
// lights of its own, and its refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "image/image.h"
#include "program_run.h"

namespace {

struct Rgb {
    int r, g, b;
};

struct Picture {
    PngImage image;
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3;
        return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
    }
    bool dark(int x, int y) const {
        const Rgb p = at(x, y);
        return p.r < 8 && p.g < 8 && p.b < 8;
    }
};

std::string temp_path(const std::string& name) { return ::testing::TempDir() + "kelp_3ds_view_" + name; }

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A cube of side 2 round the origin, each side a mesh of its own (so that
// every side keeps its flat normal); a red light in front (-y, where the
// camera starts) and a green one to the left (-x, where a turn of 90
// degrees takes it), both raised towards the picture's top (-z) so that
// the white highlight of the default surface stays off the faces' centres.
// The right side (+x) sees neither light.
const char* const lit_box =
    "light \"REDLAMP\" 0 -40 -40 color 1 0 0\n"
    "light \"GREENLAMP\" -40 0 -40 color 0 1 0\n"
    "mesh \"FRONT\"\n"
    "vertex -1 -1 -1\n"
    "vertex 1 -1 -1\n"
    "vertex 1 -1 1\n"
    "vertex -1 -1 1\n"
    "uv 0 0\n"
    "uv 1 0\n"
    "uv 1 1\n"
    "uv 0 1\n"
    "face 0 1 2\n"
    "face 0 2 3\n"
    "end\n"
    "mesh \"BACK\"\n"
    "vertex 1 1 -1\n"
    "vertex -1 1 -1\n"
    "vertex -1 1 1\n"
    "vertex 1 1 1\n"
    "uv 0 0\n"
    "uv 1 0\n"
    "uv 1 1\n"
    "uv 0 1\n"
    "face 0 1 2\n"
    "face 0 2 3\n"
    "end\n"
    "mesh \"LEFT\"\n"
    "vertex -1 1 -1\n"
    "vertex -1 -1 -1\n"
    "vertex -1 -1 1\n"
    "vertex -1 1 1\n"
    "uv 0 0\n"
    "uv 1 0\n"
    "uv 1 1\n"
    "uv 0 1\n"
    "face 0 1 2\n"
    "face 0 2 3\n"
    "end\n"
    "mesh \"RIGHT\"\n"
    "vertex 1 -1 -1\n"
    "vertex 1 1 -1\n"
    "vertex 1 1 1\n"
    "vertex 1 -1 1\n"
    "uv 0 0\n"
    "uv 1 0\n"
    "uv 1 1\n"
    "uv 0 1\n"
    "face 0 1 2\n"
    "face 0 2 3\n"
    "end\n"
    "mesh \"TOP\"\n"
    "vertex -1 -1 -1\n"
    "vertex -1 1 -1\n"
    "vertex 1 1 -1\n"
    "vertex 1 -1 -1\n"
    "uv 0 0\n"
    "uv 1 0\n"
    "uv 1 1\n"
    "uv 0 1\n"
    "face 0 1 2\n"
    "face 0 2 3\n"
    "end\n"
    "mesh \"BOTTOM\"\n"
    "vertex -1 1 1\n"
    "vertex -1 -1 1\n"
    "vertex 1 -1 1\n"
    "vertex 1 1 1\n"
    "uv 0 0\n"
    "uv 1 0\n"
    "uv 1 1\n"
    "uv 0 1\n"
    "face 0 1 2\n"
    "face 0 2 3\n"
    "end\n";

Picture view(const std::string& model, const std::string& args, const std::string& name) {
    const std::string png = temp_path(name + ".png");
    const testsupport::ProgramRun r =
        testsupport::run_kelp("3ds view " + testsupport::quoted(model) + " " + testsupport::quoted(png) + " " + args);
    EXPECT_EQ(r.code, 0) << r.err;
    Picture p;
    std::string error;
    EXPECT_TRUE(png_read_file(png, p.image, error)) << error;
    return p;
}

class Kelp3dsView : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the tests run under xvfb-run)";
    }
};

TEST_F(Kelp3dsView, TheFrontCoversTheCentreAndATurnShowsTheSideFace) {
    const std::string src = temp_path("box.src");
    write_text(src, lit_box);
    struct Case {
        const char* args;
        const char* name;
        bool red;  // the front face in view; else the left one
    };
    for (const Case& c : {Case{"--size 160x120", "front", true}, Case{"--size 160x120 --yaw 90", "left", false},
                          Case{"--size 160x120 --yaw 450", "left_again", false},
                          Case{"--size 160x120 --yaw -90", "right", false}}) {
        SCOPED_TRACE(c.name);
        const Picture p = view(src, c.args, c.name);
        ASSERT_EQ(p.image.width, 160u);
        ASSERT_EQ(p.image.height, 120u);
        // The camera fits the sphere round the box: the box is in the
        // middle, well away from every corner.
        for (int x : {0, 5, 154, 159})
            for (int y : {0, 5, 114, 119}) EXPECT_TRUE(p.dark(x, y)) << x << "," << y;
        const Rgb centre = p.at(80, 60);
        if (std::string(c.name) == "right") {
            // The +x face faces away from both lights: black.
            EXPECT_LT(centre.r + centre.g + centre.b, 24);
            continue;
        }
        const int mine = c.red ? centre.r : centre.g, other = c.red ? centre.g : centre.r;
        EXPECT_GT(mine, 200) << centre.r << " " << centre.g << " " << centre.b;
        EXPECT_GT(mine - other, 100) << centre.r << " " << centre.g << " " << centre.b;
        EXPECT_GT(mine - centre.b, 100) << centre.r << " " << centre.g << " " << centre.b;
    }
}

TEST_F(Kelp3dsView, AModelWithoutLightsGetsOneAndA3dsFileDrawsAsItsSource) {
    const std::string src = temp_path("plain.src"), file = temp_path("plain.3ds");
    write_text(src, "mesh \"BOX\"\nbox 4 1 2\nend\n");
    ASSERT_EQ(testsupport::run_kelp("3ds build " + src + " " + file).code, 0);
    const Picture a = view(src, "--size 96x72 --yaw 30 --pitch 20", "plain_src");
    const Picture b = view(file, "--size 96x72 --yaw 30 --pitch 20", "plain_3ds");
    EXPECT_EQ(a.image.pixels, b.image.pixels);
    const Rgb centre = a.at(48, 36);
    EXPECT_GT(centre.r, 40);
    EXPECT_EQ(centre.r, centre.g);
    EXPECT_EQ(centre.g, centre.b);
    EXPECT_TRUE(a.dark(0, 0));
    EXPECT_TRUE(a.dark(95, 71));
}

TEST_F(Kelp3dsView, RefusesWhatItCannotDraw) {
    const std::string src = temp_path("refuse.src"), empty = temp_path("empty.src"), out = temp_path("refuse.png");
    write_text(src, lit_box);
    write_text(empty, "ambient 1 1 1\n");
    struct Case {
        std::string command;
        int code;
        const char* message;
    };
    for (const Case& c : {Case{"3ds view " + src + " " + out + " --size 0x10", 2, "expected --size WxH"},
                          Case{"3ds view " + src + " " + out + " --size 4096x10", 2, "expected --size WxH"},
                          Case{"3ds view " + src + " " + out + " --yaw north", 2, "--yaw needs a number"},
                          Case{"3ds view " + src, 2, "expected: kelp 3ds view MODEL OUT.png"},
                          Case{"3ds view " + empty + " " + out, 1, "the model has no vertices"},
                          Case{"3ds view " + temp_path("missing.3ds") + " " + out, 1, "no such file"},
                          Case{"3ds view " + src + " " + out + " --bogus", 2, "unknown option --bogus"}}) {
        const testsupport::ProgramRun r = testsupport::run_kelp(c.command);
        EXPECT_EQ(r.code, c.code) << c.command << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << "\n" << r.err;
    }
    // Without a display it says so, and writes nothing.
    std::remove(out.c_str());
    const testsupport::ProgramRun r = testsupport::run_command("env -u DISPLAY " + testsupport::kelp_binary().string() +
                                                               " 3ds view " + src + " " + out);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
