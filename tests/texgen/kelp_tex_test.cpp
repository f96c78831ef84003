// kelp tex run as the real binary: files in and out, exit codes, messages
// naming the file and line, and the rendered picture's orientation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "image/image.h"
#include "texgen/texgen_local.h"
#include "texgen/texgen.h"
#include "program_run.h"

namespace {

// Drives the real program through kelp(), which runs its tex command and hands back exit code,
// standard output and error text. A test writes a source text, has it assembled, listed or
// rendered, then reads the resulting files back. What links the steps is the files, so names are
// built here under one prefix in the test process's temporary directory. The layer test also runs
// the same program in process and compares the written pictures with that canvas byte for byte.
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "kelp_tex_" + name; }

// Binary mode keeps every byte as stored, which the program files need. A file that can't be
// opened gives an empty string, so a comparison of two files means something only once the size of
// one is checked.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unnamed stream is flushed and closed at the end of the statement, so the program started
// next sees the whole file.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

using KelpRun = testsupport::ProgramRun;
KelpRun kelp(const std::string& args) { return testsupport::run_kelp("tex " + args); }

TEST(KelpTex, AsmThenDisThenAsmGivesTheSameBytes) {
    const std::string src = temp_path("a.txt"), bin = temp_path("a.TEX"), again = temp_path("b.txt"),
                      bin2 = temp_path("b.TEX");
    // Rows that are easy to lose in a round trip: opcode 27 has no operation and is written by
    // number, its p3 is a NaN whose exact bits must survive, and section 4 stores a count of 1
    // although two rows follow.
    write_text(src,
               "section 0\n"
               "noise layer=0 step=32 seed=1234 range=256\n"
               "blobs layer=1 seed=7 count=5 colour=1\n"
               "op 27 p3=bits:7FC00123\n"
               "section 4 count=1\n"
               "checker layer=4 cell_width=8 cell_height=8 red1=255\n"
               "fill layer=2\n");
    KelpRun r = kelp("asm " + src + " " + bin);
    ASSERT_EQ(r.code, 0) << r.err;
    // Five sections of 4404 bytes each, whatever the number of operations written. It also rules
    // out that the last check compares two empty files.
    EXPECT_EQ(read_text(bin).size(), 22020u);
    r = kelp("dis " + bin);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("blobs layer=1 seed=7 count=5 colour=1"), std::string::npos) << r.out;
    write_text(again, r.out);
    r = kelp("asm " + again + " " + bin2);
    ASSERT_EQ(r.code, 0) << r.err;
    // Compares bytes and not values, because a NaN never equals itself and a changed NaN payload
    // would otherwise go unseen.
    EXPECT_EQ(read_text(bin2), read_text(bin));
}

TEST(KelpTex, ErrorsNameFileAndLineAndExitWithOne) {
    const std::string src = temp_path("bad.txt");
    write_text(src, "section 0\nfill layer=4\nsparkle layer=1\n");
    KelpRun r = kelp("asm " + src + " " + temp_path("bad.TEX"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(src + ":3: unknown operation \"sparkle\""), std::string::npos) << r.err;
    r = kelp("render " + src + " " + temp_path("bad.png"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(src + ":3:"), std::string::npos) << r.err;
    r = kelp("dis " + temp_path("missing.TEX"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("missing.TEX: no such file"), std::string::npos) << r.err;
    // Wrong command lines exit with 2.
    r = kelp("render " + src + " out.png --size 12");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("expected --size WxH"), std::string::npos);
    r = kelp("frobnicate");
    EXPECT_EQ(r.code, 2);
    r = kelp("asm only-one-arg.txt");
    EXPECT_EQ(r.code, 2);
}

TEST(KelpTex, RenderWritesLayerFourWithCanvasRowZeroOnTop) {
    // Layer 0 gets a colour of its own in this program, so a picture taken from the wrong layer
    // can't match. No --size is given, hence the 256 x 256 checked below.
    const std::string src = temp_path("m.txt"), png = temp_path("m.png");
    // Row 0 of the canvas is the bottom of the plane (imaginary part -2).
    write_text(src, "section 2\nmandelbrot layer=4 left=-2 bottom=-2 right=2 top=2\nfill layer=0 red=9\n");
    KelpRun r = kelp("render " + src + " " + png);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    PngImage img;
    std::string error;
    ASSERT_TRUE(png_read_file(png, img, error)) << error;
    ASSERT_EQ(img.width, 256u);
    ASSERT_EQ(img.height, 256u);
    ASSERT_EQ(img.channels, 3);
    // The fixed row length of 256 and the 3 bytes per pixel rely on the assertions just above.
    auto px = [&](int x, int y) {
        const uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * 256 + x) * 3];
        return TexRgb{p[0], p[1], p[2]};
    };
    // Column x stands for -2 + 4x/256, so 128 is 0 and 192 is 1. The expected colours have the
    // form (n, 255 - n, 255 - n): n is 1 for a point that escapes at once, 2 for c = 1 and 255 for
    // c = 0, which never escapes.
    EXPECT_EQ(px(128, 0), (TexRgb{1, 254, 254}));  // c = -2i: escapes at once
    EXPECT_EQ(px(128, 128), (TexRgb{255, 0, 0}));  // c = 0
    EXPECT_EQ(px(192, 128), (TexRgb{2, 253, 253}));  // c = 1
}

TEST(KelpTex, RenderOfABinaryProgramHonoursSizeAndWarnsAboutUnseededRandom) {
    const std::string src = temp_path("n.txt"), bin = temp_path("n.TEX"), png = temp_path("n.png");
    // Seed 0 means that noise doesn't seed the generator, which is what the warning is about.
    // Noise goes to layer 1, so the picture from layer 4 stays one plain colour.
    write_text(src, "section 0\nfill layer=4 red=10 green=20 blue=30\nnoise layer=1 seed=0\n");
    ASSERT_EQ(kelp("asm " + src + " " + bin).code, 0);
    KelpRun r = kelp("render " + bin + " " + png + " --size 64x16");
    // The warning doesn't change the exit code; the picture is still written.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("draws random numbers before any operation seeds them"), std::string::npos) << r.err;
    PngImage img;
    std::string error;
    ASSERT_TRUE(png_read_file(png, img, error)) << error;
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, 16u);
    for (std::size_t i = 0; i < img.pixels.size(); i += 3)
        ASSERT_EQ((TexRgb{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]}), (TexRgb{10, 20, 30}));
    r = kelp("dis " + bin);
    EXPECT_NE(r.err.find("draws random numbers"), std::string::npos);
    // The text form names the line.
    r = kelp("render " + src + " " + png);
    EXPECT_NE(r.err.find(src + ":3: warning: noise"), std::string::npos) << r.err;
}

// Every layer of the canvas, as the generator leaves it after the program,
// for a program that draws something different on each (the scratch layer
// 5 holds the blur's working copy).
TEST(KelpTex, LayerOutputsAreTheGeneratorsOwnCanvas) {
    const std::string src = temp_path("layers.txt"), out = temp_path("layers.png");
    const std::string text =
        "section 0\n"
        "noise layer=0 step=16 seed=77 range=256 colour=1\n"
        "checker layer=1 cell_width=8 cell_height=4 red1=255 green2=90\n"
        "fill layer=2 red=10 green=200 blue=30\n"
        "blur source=0 destination=3\n"
        "blend source1=0 source2=1 destination=4 factor1=0.5 factor2=0.5\n";
    write_text(src, text);
    ASSERT_EQ(kelp("render " + src + " " + out + " --size 64x32 --layer all").code, 0);

    // The same text is run in process as the reference. The canvas must be created before the
    // program is read, since creating one sets the section counts to 0.
    const TexAssembly a = tex_assemble(text);
    ASSERT_TRUE(a.ok());
    texgen_reset();
    texgen_create(64, 32);
    texgen_read_program(tex_program_encode(a.program));
    texgen_run_program();
    // The layers are copied because releasing the canvas empties them.
    std::vector<std::vector<uint8_t>> canvas;
    for (int l = 0; l < tex_layer_count; ++l) canvas.emplace_back(tex_layer(l).begin(), tex_layer(l).end());
    texgen_release();

    auto read_png = [](const std::string& path) {
        PngImage img;
        std::string error;
        // EXPECT and not ASSERT: an ASSERT returns without a value, which a lambda that returns a
        // picture can't do.
        EXPECT_TRUE(png_read_file(path, img, error)) << path << ": " << error;
        return img;
    };
    for (int l = 0; l < tex_layer_count; ++l) {
        // With all layers asked for, the number goes between stem and extension: layers.png
        // becomes layers-0.png to layers-5.png.
        const std::string stem = out.substr(0, out.size() - 4);
        const PngImage img = read_png(stem + "-" + std::to_string(l) + ".png");
        EXPECT_EQ(img.width, 64u);
        EXPECT_EQ(img.height, 32u);
        EXPECT_EQ(img.pixels, canvas[static_cast<std::size_t>(l)]) << "layer " << l;
        // Layers differ from each other: a writer that wrote one layer six
        // times fails here.
        if (l > 0) EXPECT_NE(canvas[static_cast<std::size_t>(l)], canvas[static_cast<std::size_t>(l - 1)]) << l;
    }
    // One layer alone, by its number.
    const std::string one = temp_path("layer2.png");
    // A single layer goes to the path exactly as given, with no number added.
    ASSERT_EQ(kelp("render " + src + " " + one + " --size 64x32 --layer 2").code, 0);
    EXPECT_EQ(read_png(one).pixels, canvas[2]);

    struct Bad {
        const char* args;
    };
    // The whole value has to match: 12 starts with a valid digit and "al" is the start of "all",
    // yet both are refused. The bare --layer comes last on the command line, so it has no value at
    // all.
    for (const Bad& b : {Bad{"--layer 6"}, Bad{"--layer -1"}, Bad{"--layer"}, Bad{"--layer 12"}, Bad{"--layer al"}}) {
        const KelpRun r = kelp("render " + src + " " + one + " " + b.args);
        EXPECT_EQ(r.code, 2) << b.args;
        EXPECT_NE(r.err.find("expected --layer 0 to 5 or --layer all"), std::string::npos) << b.args << r.err;
    }
}

}  // namespace
