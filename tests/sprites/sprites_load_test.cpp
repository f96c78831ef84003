// The sprite and move-list definitions of a scene script: the "PARAM" lines
// of "SPRITES" and "MOVELISTS", their defaults, pictures, and the lines that
// define nothing.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "sprites/sprites_local.h"
#include "textures/textures.h"
#include "temp_dir.h"

namespace {

// Scene scripts end their lines with CR LF.
void load(const std::string& text) {
    // Test scripts are written with a plain \n; each one gets a \r put before it, so "a\n" becomes
    // "a\r\n". A literal that already held \r\n would end up with two \r.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    sprites_load_text({reinterpret_cast<const uint8_t*>(crlf.data()), crlf.size()});
}

// Packs the four channels in memory order, red at the lowest address, so the result matches image
// and picture words on either byte order. On a little-endian machine rgba(255, 128, 0, 255) is
// 0xFF0080FF.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t v = 0;
    std::memcpy(&v, bytes, 4);
    return v;
}

// The sprite, move-list and material lists are global and loads append to them, so they are
// emptied on both sides of each test. The working directory guard is a member: it is constructed
// before SetUp and destroyed after TearDown, and so spans the whole test.
class SpritesLoad : public ::testing::Test {
protected:
    // Loose files are read inside the working directory only; the pictures
    // lie in the temporary directory.
    const testsupport::ScopedWorkingDir in_temp_{std::filesystem::temp_directory_path()};
    void SetUp() override {
        sprites_reset();
        material_table().clear();
        // The texture numbers are plain values that the tests look for again in the loaded
        // definitions; no texture is created for them.
        material_append(Material{"LOGOMAT", false, 41});
        material_append(Material{"WARPMAT", false, 42});
        material_append(Material{"LOGOMAT", false, 43});  // the first one wins
    }
    void TearDown() override {
        sprites_reset();
        material_table().clear();
    }
};

// A small picture file on disk, by absolute path (the script upper-cases
// it; the file lookup ignores case).
std::string write_picture(const std::string& file, int channels, int w, int h, std::vector<uint8_t> pixels) {
    const auto dir = std::filesystem::temp_directory_path() / "nebel_sprites_test";
    std::filesystem::create_directories(dir);
    ImageEncodeOptions options;
    options.grey = channels == 1;
    // The highest quality keeps the loss from encoding small, since the tests compare decoded
    // channels within 3 of the source values.
    options.quality = 100;
    std::string error;
    const auto bytes = image_encode(pixels, w, h, channels, options, error);
    EXPECT_TRUE(bytes.has_value()) << error;
    const auto path = dir / file;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller hands the path to the loader.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    return path.string();
}

}  // namespace

TEST_F(SpritesLoad, PlainSpriteSitsWhiteAtTheCentre) {
    // Section, key, name, material and mode are in mixed case on purpose: the material still
    // matches LOGOMAT and the name is stored as LOGO.
    load("[Sprites]\nparam = Logo, LogoMat, Modulate, 0.5, 0.25\n");
    ASSERT_EQ(sprite_list().size(), 1u);
    const Sprite& s = sprite_list()[0];
    EXPECT_EQ(s.name, "LOGO");
    EXPECT_EQ(s.texture, 41u);
    EXPECT_EQ(s.texture_mode, sprite_mode_modulate);
    EXPECT_FLOAT_EQ(s.width, 0.5f);
    EXPECT_FLOAT_EQ(s.height, 0.25f);
    EXPECT_EQ(s.cols, 0);
    EXPECT_EQ(s.rows, 0);
    EXPECT_TRUE(s.grid_colours.empty());
    EXPECT_FALSE(s.flip_x || s.flip_y || s.exploded);
    // z starts at 9 so that the expected 0 can only come from the evaluation.
    float x = 0, y = 0, z = 9;
    // With a single key the track is constant, so a frame as far out as 1234 gives the key's own
    // values.
    spline_eval_hermite(s.position, 1234, x, y, z);
    EXPECT_FLOAT_EQ(x, 0.66665f);
    EXPECT_FLOAT_EQ(y, 0.5f);
    EXPECT_FLOAT_EQ(z, 0.0f);
    EXPECT_EQ(s.position.capacity, 1u);
    EXPECT_EQ(s.position.keys[0].tension, 0.5f);
    for (const SplineTrack& t : s.corner_colours) {
        spline_eval_hermite(t, 0, x, y, z);
        EXPECT_EQ(x, 1.0f);
        EXPECT_EQ(y, 1.0f);
        EXPECT_EQ(z, 1.0f);
    }
}

TEST_F(SpritesLoad, GridSpriteHasWhiteVerticesAndZeroTextureCoordinates) {
    load("[SPRITES]\nPARAM = GRID, LOGOMAT, REPLACE, 1, 1, 8, 6\n");
    ASSERT_EQ(sprite_list().size(), 1u);
    const Sprite& s = sprite_list()[0];
    EXPECT_EQ(s.texture_mode, sprite_mode_replace);
    EXPECT_EQ(s.cols, 8);
    EXPECT_EQ(s.rows, 6);
    // 8 x 6 is 48 vertices, each with four colour floats and two texture coordinates. The cell
    // arrays also have one entry per vertex, not one per cell.
    ASSERT_EQ(s.grid_colours.size(), 8u * 6 * 4);
    ASSERT_EQ(s.grid_texcoords.size(), 8u * 6 * 2);
    ASSERT_EQ(s.cell_offsets.size(), 48u);
    ASSERT_EQ(s.cell_velocities.size(), 48u);
    for (float c : s.grid_colours) EXPECT_EQ(c, 1.0f);
    for (float t : s.grid_texcoords) EXPECT_EQ(t, 0.0f);
    for (const CellVec& v : s.cell_offsets) EXPECT_EQ(v.x + v.y + v.z, 0.0f);
}

TEST_F(SpritesLoad, OnlyParamLinesOfTheTwoSectionsCount) {
    // Each rejected line differs from a valid one in one respect: its section, its key or its
    // number of values. The last line shows that a new section header ends the move lists.
    load("param = OUTSIDE, LOGOMAT, MODULATE, 1, 1\n"
         "[MATERIALS]\nPARAM = MAT, LOGOMAT, MODULATE, 1, 1\n"
         "[SPRITES]\n"
         "PARAM = FOUR, LOGOMAT, MODULATE, 1\n"  // 4 values: nothing
         "OTHER = KEY, LOGOMAT, MODULATE, 1, 1\n"
         "PARAM = SIX, NOSUCH, ODD, 1, 1, 5\n"   // 6 values: no grid
         "[MOVELISTS]\n"
         "PARAM = THREE, WARPMAT, 16\n"           // 3 values: nothing
         "PARAM = M, WARPMAT, 16, 8\n"
         "[SCENES]\nPARAM = S, LOGOMAT, MODULATE, 1, 1\n");
    ASSERT_EQ(sprite_list().size(), 1u);
    EXPECT_EQ(sprite_list()[0].name, "SIX");
    EXPECT_EQ(sprite_list()[0].cols, 0);
    // No material of that name: texture 0; an unknown mode word: modulate.
    EXPECT_EQ(sprite_list()[0].texture, 0u);
    EXPECT_EQ(sprite_list()[0].texture_mode, sprite_mode_modulate);
    ASSERT_EQ(movelist_list().size(), 1u);
    EXPECT_EQ(movelist_list()[0].name, "M");
    EXPECT_EQ(movelist_list()[0].width, 16u);
    EXPECT_EQ(movelist_list()[0].height, 8u);
    for (uint32_t p : movelist_list()[0].image) EXPECT_EQ(p, rgba(0, 0, 0, 255));
}

TEST_F(SpritesLoad, ColouredMoveListWithBothMapsBuilt) {
    // The three values after the size are the colour, as fractions of 255.
    load("[MOVELISTS]\nPARAM = WARP, WARPMAT, 256, 256, 1, 0.5, 0\n");
    ASSERT_EQ(movelist_list().size(), 1u);
    const MoveList& m = movelist_list()[0];
    EXPECT_EQ(m.texture, 42u);
    EXPECT_EQ(m.width, 256u);
    ASSERT_EQ(m.image.size(), 65536u);
    // 0.5 * 255 = 127.5 rounds to the even 128.
    for (uint32_t p : m.image) ASSERT_EQ(p, rgba(255, 128, 0, 255));
    EXPECT_TRUE(m.picture.empty());
    EXPECT_EQ(m.picture_blend, 0);
    EXPECT_EQ(m.map_progress, 0u);
    // Map 1 is the second build (twist 0.1, amount 0.5, mode off), map 2
    // the first (2.5, 0.1, on).
    MoveList first, second;
    // Each reference list is built once, so its result lies in map1. The loaded list has been
    // through both builds and holds the later one in map1 and the earlier in map2, hence the
    // crossed comparison below.
    movelist_create(first, 256, 256, 0, 0, 0);
    movelist_build_map(first, 65536, 2.5f, 0.1f, true);
    movelist_create(second, 256, 256, 0, 0, 0);
    movelist_build_map(second, 65536, 0.1f, 0.5f, false);
    EXPECT_EQ(std::memcmp(m.map1.data(), second.map1.data(), 65536 * 4), 0);
    EXPECT_EQ(std::memcmp(m.map2.data(), first.map1.data(), 65536 * 4), 0);
}

TEST_F(SpritesLoad, PicturesAreDecodedRedFirstWithTheirBlend) {
    // A colour picture after the colour; a grey one with only a picture.
    std::vector<uint8_t> colour(8 * 4 * 3);
    // Three distinct channel values make a swap of red and blue visible.
    for (std::size_t i = 0; i < colour.size(); i += 3) {
        colour[i] = 200;
        colour[i + 1] = 100;
        colour[i + 2] = 20;
    }
    const std::string colour_file = write_picture("colour.img", 3, 8, 4, colour);
    const std::string grey_file = write_picture("grey.img", 1, 4, 2, std::vector<uint8_t>(8, 90));
    // The picture may follow the colour or come straight after the size, and the blend word may be
    // left out. The expected codes are 0 without a word, 1 for CHROMA, 2 for TRANS and 3 for ADD.
    load("[MOVELISTS]\n"
         "PARAM = A, WARPMAT, 32, 32, 0, 0, 1, " + colour_file + ", TRANS\n"
         "PARAM = B, WARPMAT, 128, 128, " + grey_file + ", ADD\n"
         "PARAM = C, WARPMAT, 16, 16, " + grey_file + "\n"
         "PARAM = D, WARPMAT, 16, 16, NOSUCHFILE.IMG, CHROMA\n");
    ASSERT_EQ(movelist_list().size(), 4u);
    const MoveList& a = movelist_list()[0];
    EXPECT_EQ(a.image[0], rgba(0, 0, 255, 255));
    EXPECT_EQ(a.picture_blend, 2);
    ASSERT_EQ(a.picture_width, 8);
    ASSERT_EQ(a.picture_height, 4);
    ASSERT_EQ(a.picture.size(), 32u);
    // The decoder's own output, blue first, turned red first.
    std::vector<uint8_t> decoded;
    ImageHeader header;
    ASSERT_TRUE(image_decode(decoded, header, colour_file, true));
    for (std::size_t i = 0; i < 32; ++i)
        ASSERT_EQ(a.picture[i], rgba(decoded[4 * i + 2], decoded[4 * i + 1], decoded[4 * i], decoded[4 * i + 3]));
    // The low byte is red on a little-endian machine.
    EXPECT_NEAR(a.picture[0] & 0xFF, 200, 3);

    const MoveList& b = movelist_list()[1];
    EXPECT_EQ(b.image[0], rgba(0, 0, 0, 255));
    EXPECT_EQ(b.picture_blend, 3);
    ASSERT_EQ(b.picture.size(), 8u);
    const uint32_t grey = b.picture[0] & 0xFF;
    EXPECT_NEAR(grey, 90, 3);
    // A grey picture has its value copied to red, green and blue, and its alpha is 0, unlike the
    // opaque fill colour of the list's image.
    EXPECT_EQ(b.picture[0], rgba(grey, grey, grey, 0));
    EXPECT_EQ(movelist_list()[2].picture_blend, 0);
    EXPECT_EQ(movelist_list()[2].picture.size(), 8u);
    EXPECT_TRUE(movelist_list()[3].picture.empty());
    EXPECT_EQ(movelist_list()[3].picture_width, 0);
    // The blend word is kept even though the file was not found and the picture stayed empty.
    EXPECT_EQ(movelist_list()[3].picture_blend, 1);
}

TEST_F(SpritesLoad, ScriptsAppendToTheSameLists) {
    // Nothing is reset between the two loads. A repeated name adds a second sprite instead of
    // replacing the first, and a move list may share the name of a sprite.
    load("[SPRITES]\nPARAM = STAR, LOGOMAT, MODULATE, 1, 1\n");
    load("[SPRITES]\nPARAM = STAR, WARPMAT, REPLACE, 2, 2\n[MOVELISTS]\nPARAM = STAR, WARPMAT, 4, 4\n");
    ASSERT_EQ(sprite_list().size(), 2u);
    EXPECT_EQ(sprite_list()[0].texture, 41u);
    EXPECT_EQ(sprite_list()[1].texture, 42u);
    EXPECT_EQ(movelist_list().size(), 1u);
}

TEST_F(SpritesLoad, LinesTheDefinitionsCannotHoldAreSkipped) {
    // One bad value drops its whole line, but not the lines after it. Exponents, a leading plus
    // and a trailing point are valid numbers. For move lists, 257 and 1 are refused while 256 and
    // 2 are accepted, which pins both ends of the size range. The 100000 x 100000 grid would need
    // 10^10 vertices, more than 32 bits can count.
    load("[SPRITES]\n"
         "PARAM = BADW, LOGOMAT, MODULATE, WIDE, 1\n"
         "PARAM = BADG, LOGOMAT, MODULATE, 1, 1, 2.5, 2\n"
         "PARAM = NEGG, LOGOMAT, MODULATE, 1, 1, -2, 2\n"
         "PARAM = HUGE, LOGOMAT, MODULATE, 1, 1, 100000, 100000\n"
         "PARAM = EXP, LOGOMAT, MODULATE, 1E-1, +2.\n"
         "[MOVELISTS]\n"
         "PARAM = BIG, WARPMAT, 257, 16\n"
         "PARAM = ONE, WARPMAT, 1, 16\n"
         "PARAM = NEG, WARPMAT, -16, 16\n"
         "PARAM = FRAC, WARPMAT, 16.5, 16\n"
         "PARAM = BADC, WARPMAT, 16, 16, 1, X, 0\n"
         "PARAM = MAX, WARPMAT, 256, 2\n");
    ASSERT_EQ(sprite_list().size(), 1u);
    EXPECT_EQ(sprite_list()[0].name, "EXP");
    EXPECT_FLOAT_EQ(sprite_list()[0].width, 0.1f);
    EXPECT_FLOAT_EQ(sprite_list()[0].height, 2.0f);
    ASSERT_EQ(movelist_list().size(), 1u);
    EXPECT_EQ(movelist_list()[0].name, "MAX");
}

TEST_F(SpritesLoad, ColourComponentsAreRoundedAndKeptInAByte) {
    // Components are clamped, not wrapped: 2 * 255 = 510 gives 255 where wrapping would give 254,
    // and -255 gives 0 where wrapping would give 1. The third, 0.00196 * 255 = 0.4998, rounds down
    // to 0.
    load("[MOVELISTS]\nPARAM = C, WARPMAT, 4, 4, 2, -1, 0.00196\n");
    ASSERT_EQ(movelist_list().size(), 1u);
    EXPECT_EQ(movelist_list()[0].image[5], rgba(255, 0, 0, 255));
}

TEST_F(SpritesLoad, MissingScriptDefinesNothing) {
    // SetUp has emptied both lists, so their being empty afterwards shows that the failed load
    // added nothing.
    sprites_load("scr\\no_such_script.ini");
    EXPECT_TRUE(sprite_list().empty());
    EXPECT_TRUE(movelist_list().empty());
}
