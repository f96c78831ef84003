// Materials from a small scene script, against a real OpenGL (Mesa under
// the virtual display): every kind of material is loaded and its texture
// read back from the driver.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gl.h"
#include "platform/settings.h"
#include "saved_display_state.h"
#include "gl_env.h"
#include "image/image.h"
#include "texgen/texgen_local.h"
#include "texgen/texgen.h"
#include "textures/textures_local.h"

namespace fs = std::filesystem;

namespace {

// Writes small scene scripts into a private directory, loads them with materials_load and checks
// the resulting table entries and OpenGL textures. Sizes, parameters and texels come back from the
// driver and are compared with a picture generated or decoded separately. Capabilities, settings,
// the material table and the generator's random state are shared between tests, so the fixture
// sets them before a test body runs, and a test that needs other capabilities must change them
// before it loads. Further tests call the keyword, number and size functions directly, without a
// script.
struct Level {
    GLint width = 0, height = 0, internal_format = 0;
};

// The level queries act on the bound texture, so this binds first and leaves the texture bound for
// the caller. A texture without an image at level 0 reports width 0, which is how the tests
// recognise an empty texture.
Level level_of(GLuint texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    Level l;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &l.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &l.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &l.internal_format);
    return l;
}

GLint parameter_of(GLuint texture, GLenum name) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
}

// Reads level 0 as RGBA bytes whatever the stored format is; for a format without alpha OpenGL
// supplies 255. It relies on level_of having left the texture bound. A texture of width 0 gives an
// empty vector.
std::vector<uint8_t> texels_of(GLuint texture) {
    const Level l = level_of(texture);
    std::vector<uint8_t> out(static_cast<std::size_t>(l.width) * l.height * 4);
    // The buffer has no room for row padding. RGBA rows are multiples of 4 bytes, so an alignment
    // of 8 left set elsewhere could pad rows of odd width; 1 rules that out.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

// A program that seeds its own random numbers, so its picture does not
// depend on what ran before it; only generator operations.
constexpr const char* program_text =
    "section 0\n"
    "noise layer=0 step=4 seed=321 range=256 colour=1\n"
    "section 1\n"
    "fractal_noise layer=4 step=8 seed=5 range=256 persistence=128 octaves=3 colour=1\n"
    "section 3\n"
    "spot layer=2 falloff=1\n";

// The check is an EXPECT because the ASSERT macros return without a value and so fit only void
// functions. A failed assembly is reported and the function goes on to encode what it has.
std::vector<uint8_t> program_bytes() {
    const TexAssembly a = tex_assemble(program_text);
    EXPECT_TRUE(a.ok());
    return tex_program_encode(a.program);
}

// Layer 4 of the program run on a canvas of side x side.
std::vector<uint8_t> program_picture(int side) {
    const std::vector<uint8_t> bytes = program_bytes();
    texgen_create(side, side);
    texgen_read_program(bytes);
    texgen_run_program();
    const std::span<uint8_t> l = tex_layer(tex_result_layer);
    // The span does not own the pixels, so they are copied out before texgen_release ends the
    // canvas.
    std::vector<uint8_t> out(l.begin(), l.end());
    texgen_release();
    return out;
}

// A repeatable picture without random numbers. Byte 40 with seed 1 is 280 + 31 + 8 = 319, which
// wraps to 63. One step of the seed moves a byte by 31, so the picture with seed 1 and the mask
// with seed 2 differ at each position.
std::vector<uint8_t> rgb_picture(int w, int h, int seed) {
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7 + seed * 31 + i / 5) % 256);
    return rgb;
}

// Gives a test an empty material table, fixed display capabilities and a directory of its own as
// the working directory, because the scripts name their files by relative path. The plain and
// mipmap filters set here are what the script words NORMAL and MIP turn into.
class MaterialTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl_caps().max_texture_size = 2048;
        gl_caps().has_edge_clamp = false;
        gl_caps().use_texture_compression = false;
        gl_caps().windowed = true;
        gl_caps().plain_filter = GL_LINEAR;
        gl_caps().mipmap_filter = GL_LINEAR_MIPMAP_NEAREST;
        settings().texture_depth = TextureDepth::default_depth;
        material_table().clear();
        texgen_set_random_state(0);
        testgl::reset_state();
        // glGetError hands back one recorded error per call, so it is called until none is left.
        // An error from earlier work would otherwise fail the check in TearDown.
        while (glGetError() != GL_NO_ERROR) {
        }
        old_dir_ = fs::current_path();
        // The process id keeps two runs of the test program at the same time out of each other's
        // files.
        dir_ = fs::path(testing::TempDir()) / ("material_test_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "scr");
        fs::create_directories(dir_ / "tex");
        fs::create_directories(dir_ / "img");
        // The relative paths below, and those in the scripts, depend on this change of directory,
        // so it comes before the first file is written.
        fs::current_path(dir_);
        write_bytes("tex/gen.tex", program_bytes());
        write_image("img/pic.img", rgb_picture(16, 8, 1), 16, 8, false);
        write_image("img/mask.img", rgb_picture(16, 8, 2), 16, 8, true);
    }
    void TearDown() override {
        // Catches OpenGL errors that the test body did not look for: a test whose own checks pass
        // still fails here if a call left an error behind.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // The old directory comes back before the removal. If the process stayed in a deleted
        // directory, current_path() in the next SetUp would throw.
        fs::current_path(old_dir_);
        fs::remove_all(dir_);
        material_table().clear();
    }

    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete when a loader opens it. Binary mode keeps the CR LF pairs of the scripts as
    // they are.
    static void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static void write_image(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h, bool grey) {
        std::string error;
        // ASSERT is possible here because the function returns nothing; it leaves before the empty
        // result would be dereferenced.
        const auto file = image_encode(rgb, w, h, 3, {-1, 100, grey}, error);
        ASSERT_TRUE(file) << error;
        write_bytes(path, *file);
    }
    // A scene script with CR LF line ends, as the show's scripts have.
    static void write_script(const std::string& path, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The decoder's picture as red-first RGBA with the given alpha.
    static std::vector<uint8_t> decoded_rgba(const std::string& path, uint8_t alpha) {
        std::vector<uint8_t> pixels;
        ImageHeader header;
        EXPECT_TRUE(image_decode(pixels, header, path, true));
        std::vector<uint8_t> out;
        for (std::size_t i = 0; i < std::size_t{header.width} * header.height; ++i) {
            // An 8-bit picture holds one byte per pixel, repeated here for red, green and blue.
            // Others hold four bytes, blue first, so 10, 20, 30 becomes 30, 20, 10 and the
            // decoder's own fourth byte is replaced by alpha.
            if (header.bits == 8)
                out.insert(out.end(), {pixels[i], pixels[i], pixels[i], alpha});
            else
                out.insert(out.end(), {pixels[4 * i + 2], pixels[4 * i + 1], pixels[4 * i], alpha});
        }
        return out;
    }
    static const Material& named(const std::string& name) {
        const Material* m = material_find(name);
        EXPECT_NE(m, nullptr) << name;
        // Stands in when the name is not found, so that a failed lookup is reported by the EXPECT
        // and the test goes on without dereferencing null.
        static const Material none;
        return m ? *m : none;
    }

    testsupport::SavedDisplayState saved_;  // gives caps and settings back after TearDown
    fs::path old_dir_, dir_;
};

// Ten lines look like materials and six count. NOTAMATERIAL stands before the section, Later after
// it, Other has the wrong key and Short has eight values where nine are needed. The last three
// values are alpha, inversion and permission to compress: GenHalf with 0.5, 1, 0 is half
// transparent and inverted, and may not be compressed.
TEST_F(MaterialTest, EveryKindOfMaterialFromOneScript) {
    write_script("scr/scene.ini",
                 {"// a scene script",
                  "[SPRITES]",
                  "PARAM = NOTAMATERIAL, tex/gen.tex, 16, RGB, NORMAL, REPEAT, 1, 0, 0",
                  "  [materials]",
                  "param = Gen, tex/gen.tex, 16, rgb, nearest, repeat, 1, 0, 0   // lower case throughout",
                  "PARAM = GenHalf, TEX/GEN.TEX, 16, RGBA, NEAREST, CLAMP, 0.5, 1, 0",
                  "PARAM = Pic, img/pic.img, ?, RGB, MIP, REPEAT, 1, 0, 1",
                  "PARAM = PicHalf, img/pic.img, ?, RGBA, NEAREST, REPEAT, 0.5, 0, 0",
                  "PARAM = Masked, img/pic.img, img/mask.img, RGBA, NEAREST, REPEAT, 1, 0, 0",
                  "PARAM = Empty, ?, 32, RGB, NORMAL, REPEAT, 1, 0, 0",
                  "PARAM = Short, img/pic.img, ?, RGB, NEAREST, REPEAT, 1, 0",
                  "OTHER = Other, img/pic.img, ?, RGB, NEAREST, REPEAT, 1, 0, 0",
                  "[SCENE]",
                  "PARAM = Later, ?, 4, RGB, NEAREST, REPEAT, 1, 0, 0"});
    // The path uses a backslash and GenHalf names its program in capitals, while the files on disk
    // have neither. Both must still be found, or the table or the picture compared below would be
    // wrong.
    materials_load("scr\\scene.ini");

    // An ASSERT, because the loop below indexes six entries. The expected names are in upper case
    // though the script mixes cases.
    ASSERT_EQ(material_table().size(), 6u);
    const char* order[] = {"GEN", "GENHALF", "PIC", "PICHALF", "MASKED", "EMPTY"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(material_table()[i].name, order[i]);

    // A program, run on a 16 x 16 canvas; its layer 4 is the texture.
    const std::vector<uint8_t> picture = program_picture(16);
    const Material& gen = named("GEN");
    EXPECT_FALSE(gen.translucent);
    EXPECT_EQ(level_of(gen.texture).width, 16);
    EXPECT_EQ(level_of(gen.texture).internal_format, GL_RGB);
    EXPECT_EQ(parameter_of(gen.texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(parameter_of(gen.texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    std::vector<uint8_t> t = texels_of(gen.texture);
    ASSERT_EQ(t.size(), 16u * 16u * 4u);
    // The generator's layer has three bytes per pixel and the read-back four, hence the two
    // strides: pixel 1 is t[4] to t[6] against picture[3] to picture[5]. Alpha must be 255 since
    // the RGB format stores none.
    for (std::size_t i = 0; i < 16 * 16; ++i) {
        ASSERT_EQ(t[4 * i], picture[3 * i]) << i;
        ASSERT_EQ(t[4 * i + 1], picture[3 * i + 1]) << i;
        ASSERT_EQ(t[4 * i + 2], picture[3 * i + 2]) << i;
        ASSERT_EQ(t[4 * i + 3], 255);
    }

    // The same program with alpha 0.5 (128, halves to even) and inverted colours.
    const Material& half = named("GENHALF");
    EXPECT_TRUE(half.translucent);
    // SetUp leaves has_edge_clamp false, so CLAMP stays GL_CLAMP here.
    EXPECT_EQ(parameter_of(half.texture, GL_TEXTURE_WRAP_T), GL_CLAMP);
    t = texels_of(half.texture);
    for (std::size_t i = 0; i < 16 * 16; ++i) {
        // A generated 40 must come back as 215. Alpha is still 128 and not 127, so inversion
        // passes over the alpha byte.
        ASSERT_EQ(t[4 * i], 255 - picture[3 * i]) << i;
        ASSERT_EQ(t[4 * i + 2], 255 - picture[3 * i + 2]) << i;
        ASSERT_EQ(t[4 * i + 3], 128);
    }

    // An image with constant alpha; compression allowed but not in use.
    const Material& pic = named("PIC");
    EXPECT_FALSE(pic.translucent);
    EXPECT_EQ(parameter_of(pic.texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    // The last value of this line permits compression, but use_texture_compression is false and
    // the depth is the default one, so the format stays the unsized GL_RGB.
    EXPECT_EQ(level_of(pic.texture).internal_format, GL_RGB);
    t = texels_of(pic.texture);
    EXPECT_EQ(t, decoded_rgba("img/pic.img", 255));
    const Material& pic_half = named("PICHALF");
    EXPECT_TRUE(pic_half.translucent);
    EXPECT_EQ(texels_of(pic_half.texture), decoded_rgba("img/pic.img", 128));

    // An image with an alpha image: translucent although alpha is 1.
    const Material& masked = named("MASKED");
    EXPECT_TRUE(masked.translucent);
    std::vector<uint8_t> expected = decoded_rgba("img/pic.img", 0);
    const std::vector<uint8_t> mask = decoded_rgba("img/mask.img", 0);
    // Index 3 is the alpha of the first texel and mask[0] the red of the same texel in the mask;
    // the next pair is expected[7] and mask[4]. The mask is grey, so its red stands for the
    // brightness.
    for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = mask[i - 3];
    EXPECT_EQ(texels_of(masked.texture), expected);

    // An empty picture: black, 32 x 32.
    const Material& empty = named("EMPTY");
    EXPECT_FALSE(empty.translucent);
    EXPECT_EQ(level_of(empty.texture).width, 32);
    EXPECT_EQ(level_of(empty.texture).height, 32);
    t = texels_of(empty.texture);
    for (std::size_t i = 0; i < t.size(); ++i) ASSERT_EQ(t[i], i % 4 == 3 ? 255 : 0);
}

// With "?" for both picture and size the display decides. In a window the texture is a square of
// the largest texture size, here 64 x 64; in full screen 320 x 240 grows to 512 x 256.
TEST_F(MaterialTest, ScreenPicturesTakeTheirSizeFromTheDisplay) {
    write_script("scr/s.ini", {"[MATERIALS]", "PARAM = Screen, ?, ?, RGBA, NEAREST, REPEAT, 1, 0, 0"});
    gl_caps().windowed = true;
    gl_caps().max_texture_size = 64;
    materials_load("scr/s.ini");
    ASSERT_EQ(material_table().size(), 1u);
    EXPECT_EQ(level_of(material_table()[0].texture).width, 64);
    EXPECT_EQ(level_of(material_table()[0].texture).height, 64);

    // Full screen: the window of the tests is 320 x 240.
    gl_caps().windowed = false;
    gl_caps().max_texture_size = 2048;
    // Loading the same script again appends a second entry and leaves the first one alone, which
    // is why the checks below use index 1.
    materials_load("scr/s.ini");
    ASSERT_EQ(material_table().size(), 2u);
    EXPECT_EQ(level_of(material_table()[1].texture).width, 512);
    EXPECT_EQ(level_of(material_table()[1].texture).height, 256);
    for (uint8_t b : texels_of(material_table()[1].texture)) ASSERT_TRUE(b == 0 || b == 255);
}

// Empty "?" pictures and the screen mapping of grid sprites share the rule.
TEST_F(MaterialTest, ScreenPictureSizes) {
    struct Case {
        bool windowed;
        int32_t w, h, max, expect_w, expect_h;
    };
    // In full screen a side goes up to the next power of two, but not below 256 x 128, and is then
    // cut to the maximum: 257 x 129 gives 512 x 256, 100 x 50 gives 256 x 128, and 640 x 480 with
    // a maximum of 128 gives 128 x 128. In a window both sides are the maximum. The INT32_MAX case
    // must end at the maximum without overflowing on the way up.
    const Case cases[] = {
        {false, 640, 480, 2048, 1024, 512}, {false, 800, 600, 2048, 1024, 1024}, {false, 256, 128, 2048, 256, 128},
        {false, 257, 129, 2048, 512, 256},  {false, 1920, 1080, 1024, 1024, 1024}, {false, 100, 50, 2048, 256, 128},
        {true, 640, 480, 2048, 2048, 2048}, {true, 640, 480, 512, 512, 512},
        {false, INT32_MAX, INT32_MAX, 2048, 2048, 2048},
        // As the grid effects meet it.
        {false, 640, 480, 1024, 1024, 512}, {false, 320, 240, 2048, 512, 256}, {false, 200, 100, 2048, 256, 128},
        {false, 3000, 2000, 2048, 2048, 2048}, {true, 640, 480, 1024, 1024, 1024}, {false, 640, 480, 128, 128, 128},
    };
    for (const Case& c : cases) {
        const auto [w, h] = screen_texture_size(c.windowed, c.w, c.h, c.max);
        EXPECT_EQ(w, c.expect_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expect_h) << c.w << "x" << c.h;
    }
}

// A repeated name is stored again but does not replace the earlier entry, so an index handed out
// before the second script still means the same material. The widths 8 and 16 show which of the
// two TWIN entries a lookup returns.
TEST_F(MaterialTest, ScriptsAppendAndTheFirstOfANameWins) {
    write_script("scr/one.ini", {"[MATERIALS]", "PARAM = Twin, ?, 8, RGB, NEAREST, REPEAT, 1, 0, 0",
                                 "PARAM = Solo, ?, 4, RGB, NEAREST, REPEAT, 1, 0, 0"});
    write_script("scr/two.ini", {"[MATERIALS]", "PARAM = Twin, ?, 16, RGB, NEAREST, REPEAT, 1, 0, 0"});
    materials_load("scr/one.ini");
    materials_load("scr/two.ini");
    materials_load("scr/missing.ini");  // reads as empty: defines nothing
    ASSERT_EQ(material_table().size(), 3u);
    EXPECT_EQ(material_table()[2].name, "TWIN");
    EXPECT_EQ(material_find_index("TWIN"), 0);
    EXPECT_EQ(level_of(material_find("TWIN")->texture).width, 8);
    EXPECT_EQ(material_find_index("SOLO"), 1);
    EXPECT_EQ(material_find("Twin"), nullptr);  // names are matched exactly, in upper case
    // A lookup needs the whole name; the beginning of a stored one does not match.
    EXPECT_EQ(material_find("TWI"), nullptr);
}

TEST_F(MaterialTest, LongNamesAreCutToOneHundredCharacters) {
    const std::string name(120, 'N');
    write_script("scr/long.ini", {"[MATERIALS]", "PARAM = " + name + "XYZ, ?, 4, RGB, NEAREST, REPEAT, 1, 0, 0"});
    materials_load("scr/long.ini");
    ASSERT_EQ(material_table().size(), 1u);
    EXPECT_EQ(material_table()[0].name, std::string(100, 'N'));
    EXPECT_NE(material_find(std::string(100, 'N')), nullptr);
    // The cut applies when a name is stored, not when it is looked up: the 123 characters written
    // in the script do not find the 100 that were kept.
    EXPECT_EQ(material_find(name + "XYZ"), nullptr);
    // Terrain creation appends through the same rule.
    EXPECT_EQ(material_append({std::string(150, 'T'), true, 0}), 1);
    EXPECT_EQ(material_table()[1].name.size(), 100u);
}

TEST_F(MaterialTest, SizesOfZeroNegativeOrNotANumberGiveEmptyTextures) {
    write_script("scr/z.ini", {"[MATERIALS]", "PARAM = A, tex/gen.tex, 0, RGB, NEAREST, REPEAT, 1, 0, 0",
                               "PARAM = B, tex/gen.tex, -64, RGB, NEAREST, REPEAT, 1, 0, 0",
                               "PARAM = C, tex/gen.tex, big, RGB, NEAREST, REPEAT, 1, 0, 0",
                               "PARAM = D, ?, -1, RGB, NEAREST, REPEAT, 1, 0, 0",
                               "PARAM = E, tex/missing.tex, 8, RGB, NEAREST, REPEAT, 1, 0, 0",
                               "PARAM = F, img/missing.img, ?, RGB, NEAREST, REPEAT, 1, 0, 0"});
    materials_load("scr/z.ini");
    ASSERT_EQ(material_table().size(), 6u);  // every line is a material, as the script lists them
    // These five still get a texture name, so code that binds them has something valid to bind,
    // but no image is behind it and the width reads 0.
    for (const char* n : {"A", "B", "C", "D", "F"}) {
        EXPECT_NE(named(n).texture, 0u) << n;
        EXPECT_EQ(level_of(named(n).texture).width, 0) << n;
    }
    // A program file that is missing runs nothing: a black picture.
    EXPECT_EQ(level_of(named("E").texture).width, 8);
    // ASSERT_EQ evaluates its arguments once, so i++ moves one byte per round. Bytes 3, 7, 11 and
    // so on are alpha and must be 255.
    for (std::size_t i = 0; const uint8_t b : texels_of(named("E").texture)) ASSERT_EQ(b, i++ % 4 == 3 ? 255 : 0);
}

TEST_F(MaterialTest, ProgramSizesBeyondTheLargestTextureAreScaledDown) {
    gl_caps().max_texture_size = 16;
    write_script("scr/big.ini", {"[MATERIALS]", "PARAM = Big, tex/gen.tex, 64, RGB, NEAREST, REPEAT, 1, 0, 0"});
    materials_load("scr/big.ini");
    ASSERT_EQ(material_table().size(), 1u);
    EXPECT_EQ(level_of(material_table()[0].texture).width, 16);
    EXPECT_EQ(level_of(material_table()[0].texture).height, 16);
}

// Format, filter and wrap carry over from line to line separately. SAME has three unknown words
// and so takes RGB, NEAREST and CLAMP from CLAMPED, the line just before it, and not the starting
// values FIRST was given.
TEST_F(MaterialTest, UnknownKeywordsKeepThePreviousLinesChoice) {
    write_script("scr/k.ini", {"[MATERIALS]", "PARAM = First, ?, 4, RGBX, FAST, WRAP, 1, 0, 0",
                               "PARAM = Clamped, ?, 4, RGB, NEAREST, CLAMP, 1, 0, 0",
                               "PARAM = Same, ?, 4, RGBX, FAST, WRAP, 1, 0, 0"});
    // Must be set before the load, because the wrap mode is settled when a texture is created:
    // CLAMP then becomes GL_CLAMP_TO_EDGE.
    gl_caps().has_edge_clamp = true;
    materials_load("scr/k.ini");
    ASSERT_EQ(material_table().size(), 3u);
    // The first line of a script starts from RGBA, the plain filter and REPEAT.
    EXPECT_EQ(level_of(named("FIRST").texture).internal_format, GL_RGBA);
    EXPECT_EQ(parameter_of(named("FIRST").texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(parameter_of(named("FIRST").texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(parameter_of(named("CLAMPED").texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(level_of(named("SAME").texture).internal_format, GL_RGB);
    EXPECT_EQ(parameter_of(named("SAME").texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(parameter_of(named("SAME").texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
}

TEST_F(MaterialTest, KeywordTables) {
    const MaterialChoices start{GL_RGBA, GL_LINEAR, GL_REPEAT};
    // The last two words match no entry and return the starting GL_RGBA. "rgb" failing here means
    // that this function matches exactly, and that the script reader has already raised the case
    // of its words.
    const std::pair<const char*, GLenum> formats[] = {{"RGBA", GL_RGBA},   {"RGB", GL_RGB},   {"RGBA4", GL_RGBA4},
                                                      {"RGB4", GL_RGB4},   {"RGBA8", GL_RGBA8}, {"RGB8", GL_RGB8},
                                                      {"RGB 8", GL_RGBA},  {"rgb", GL_RGBA}};
    for (auto [word, value] : formats) EXPECT_EQ(material_choices(word, "", "", start).format, value) << word;
    gl_caps().mipmap_filter = GL_LINEAR_MIPMAP_LINEAR;
    gl_caps().plain_filter = GL_NEAREST;  // a display without acceleration
    EXPECT_EQ(material_choices("", "MIP", "", start).filter, static_cast<GLenum>(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(material_choices("", "NORMAL", "", start).filter, static_cast<GLenum>(GL_NEAREST));
    EXPECT_EQ(material_choices("", "NEAREST", "", start).filter, static_cast<GLenum>(GL_NEAREST));
    // "MIPMAP" is not a known word. The starting GL_LINEAR differs from both filters set above, so
    // the result can only be the kept choice.
    EXPECT_EQ(material_choices("", "MIPMAP", "", start).filter, static_cast<GLenum>(GL_LINEAR));
    EXPECT_EQ(material_choices("", "", "CLAMP", start).wrap, static_cast<GLenum>(GL_CLAMP));
    // Starts from GL_CLAMP, so that GL_REPEAT must come from the word and not from the starting
    // value.
    EXPECT_EQ(material_choices("", "", "REPEAT", {GL_RGB, GL_NEAREST, GL_CLAMP}).wrap,
              static_cast<GLenum>(GL_REPEAT));
}

TEST_F(MaterialTest, AlphaBytesAndNumbers) {
    // Alpha is the number times 255, rounded and held to 0 to 255. 0.25 gives 63.75 and so 64,
    // 0.002 gives 0.51 and so 1, 0.001 gives 0.255 and so 0. Text that is not a number counts as
    // 0, fully transparent.
    const std::pair<const char*, int> alphas[] = {{"1", 255},   {"0.5", 128}, {"0", 0},    {"1.2", 255},
                                                  {"-1", 0},    {"ABC", 0},   {"0.002", 1}, {"0.001", 0},
                                                  {"+0.5", 128}, {"", 0},     {"1E0", 255}, {"0.25", 64}};
    for (auto [text, expect] : alphas) EXPECT_EQ(material_alpha_byte(text), expect) << text;
    EXPECT_EQ(material_number_int("256"), 256);
    // Whole numbers are cut towards zero, not rounded: 256.9 gives 256 and -3.5 gives -3. Values
    // too large for the type stop at INT32_MAX, as 1E12 does below.
    EXPECT_EQ(material_number_int("256.9"), 256);
    EXPECT_EQ(material_number_int("-3.5"), -3);
    EXPECT_EQ(material_number_int("1E12"), INT32_MAX);
    EXPECT_EQ(material_number_int("?"), 0);
    // A comma is no decimal point, and the text is rejected as a whole: the result is 0 and not
    // the leading 2.
    EXPECT_EQ(material_number("2,5"), 0.0);
}

}  // namespace
