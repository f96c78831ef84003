// Texture creation and upload against a real OpenGL (Mesa under the virtual
// display): every stored format, filter, wrap and size is read back from the
// driver, and texels are compared with what was uploaded.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gl.h"
#include "platform/settings.h"
#include "saved_display_state.h"
#include "gl_env.h"
#include "image/image.h"
#include "textures/textures_local.h"
#include "temp_dir.h"

namespace {

// Creates textures from pixel buffers and image files, then asks the driver which format, size,
// filters and texels it really holds. The query helpers take a target and no texture name, so they
// depend on the function under test leaving its texture bound, and must run before anything else
// is bound. Capabilities and settings are shared state read when a texture is created, so a test
// sets them before the call. The last test checks the byte passes on plain buffers without OpenGL.
struct LevelInfo {
    GLint width = 0, height = 0, internal_format = 0, compressed = 0;
};

// A level that was never defined reports width 0. The tests use that in two ways: level 0 of width
// 0 means an empty texture, level 1 of width 0 means no mipmaps.
LevelInfo level_info(GLenum target, GLint level) {
    LevelInfo info;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &info.width);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &info.height);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_INTERNAL_FORMAT, &info.internal_format);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_COMPRESSED, &info.compressed);
    return info;
}

GLint parameter(GLenum target, GLenum name) {
    GLint value = 0;
    glGetTexParameteriv(target, name, &value);
    return value;
}

// Returns four bytes per texel for both 1D and 2D targets. Counting at least one row keeps a
// one-dimensional level from giving an empty buffer because of its height.
std::vector<uint8_t> texels(GLenum target, GLint level) {
    const LevelInfo info = level_info(target, level);
    std::vector<uint8_t> out(static_cast<std::size_t>(info.width) * std::max(info.height, 1) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

// Largest difference of any byte.
int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // 256 is more than two bytes can differ, so buffers of unequal size fail whatever tolerance
    // the caller allows.
    if (a.size() != b.size()) return 256;
    int worst = 0;
    // The bytes are promoted to int before the subtraction, so 3 - 5 is -2 and not a wrapped 254.
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// A smooth RGBA test picture (smooth so that lossy formats stay close).
std::vector<uint8_t> smooth_rgba(int w, int h, uint8_t alpha = 255) {
    std::vector<uint8_t> p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            // Red runs from 0 at the left to 255 at the right: with width 32, column 1 is 8 and
            // column 31 is 255. The max keeps a picture one pixel wide from dividing by zero;
            // green does the same by rows.
            px[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
            px[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
            // Blue changes by 1 every four pixels along a row or column. It stays within a byte
            // while x - y is below 512; in the largest test pictures it wraps round.
            px[2] = static_cast<uint8_t>(128 + (x - y) / 4);
            px[3] = alpha;
        }
    return p;
}

// Fixes the capabilities that steer size, wrap and format, so a test starts from unsized formats,
// no edge clamp and no compression. Tests that change them need not put them back.
class TextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl_caps().max_texture_size = 2048;
        gl_caps().has_edge_clamp = false;
        gl_caps().use_texture_compression = false;
        settings().texture_depth = TextureDepth::default_depth;
        testgl::reset_state();
        // Errors left over from before the test are drained one by one, so that what TearDown
        // finds belongs to this test.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    testsupport::SavedDisplayState saved_;  // gives caps and settings back after TearDown
};

// ---- How a texture is stored ----------------------------------------------

struct StorageCase {
    const char* what;
    GLenum format;
    bool allow_compression, use_compression;
    TextureDepth depth;
    // Compared only for rows that are not compressed. For the others the test derives the
    // requested format from the format column, and asks the driver just whether the level is
    // compressed.
    GLint expected_internal;
    bool compressed;
    // Per byte, against the uploaded texels: 0 for 8 bits a channel, half a
    // 4-bit step (255 / 15 / 2) rounded up for 4 bits, and for the driver's
    // block compression of this smooth picture an eighth of the range.
    int tolerance;
};

// The rows fix an order of precedence. A sized format is kept whatever the options say; an unsized
// one is compressed if the texture allows it and compression is in use; otherwise the depth
// setting picks 4 or 8 bits, and the default leaves it unsized.
const StorageCase storage_cases[] = {
    {"RGBA stays unsized by default", GL_RGBA, false, false, TextureDepth::default_depth, GL_RGBA, false, 0},
    {"RGB stays unsized by default", GL_RGB, false, false, TextureDepth::default_depth, GL_RGB, false, 0},
    {"16-bit textures: RGBA becomes RGBA4", GL_RGBA, false, false, TextureDepth::bits16, GL_RGBA4, false, 9},
    {"16-bit textures: RGB becomes RGB4", GL_RGB, false, false, TextureDepth::bits16, GL_RGB4, false, 9},
    {"32-bit textures: RGBA becomes RGBA8", GL_RGBA, false, false, TextureDepth::bits32, GL_RGBA8, false, 0},
    {"32-bit textures: RGB becomes RGB8", GL_RGB, false, false, TextureDepth::bits32, GL_RGB8, false, 0},
    {"a sized format is kept: RGBA8 with 16-bit textures", GL_RGBA8, true, true, TextureDepth::bits16, GL_RGBA8,
     false, 0},
    {"a sized format is kept: RGB4 with 32-bit textures", GL_RGB4, true, true, TextureDepth::bits32, GL_RGB4,
     false, 9},
    {"compression: RGBA becomes compressed", GL_RGBA, true, true, TextureDepth::default_depth,
     GL_COMPRESSED_RGBA_ARB, true, 32},
    {"compression wins over 16 bits: RGB stays compressed", GL_RGB, true, true, TextureDepth::bits16,
     GL_COMPRESSED_RGB_ARB, true, 32},
    {"compression not allowed for this texture: RGB4", GL_RGB, false, true, TextureDepth::bits16, GL_RGB4, false,
     9},
    {"compression allowed but not in use: RGBA8", GL_RGBA, true, false, TextureDepth::bits32, GL_RGBA8, false, 0},
};

// Checks a row twice: first the format texture_storage chooses, then what the driver reports for a
// texture created with the same arguments.
TEST_F(TextureTest, InternalFormatFollowsOptionsAndCapabilities) {
    const int w = 32, h = 16;
    for (const StorageCase& c : storage_cases) {
        // Both options are set for each row, so nothing carries over from the row before.
        gl_caps().use_texture_compression = c.use_compression;
        settings().texture_depth = c.depth;
        const TextureStorage storage = texture_storage(c.format, GL_LINEAR, GL_REPEAT, c.allow_compression);
        const GLint chosen = c.compressed ? (c.format == GL_RGBA ? GL_COMPRESSED_RGBA_ARB : GL_COMPRESSED_RGB_ARB)
                                          : c.expected_internal;
        EXPECT_EQ(storage.internal_format, chosen) << c.what;

        // Alpha is 200 both in the picture and in the constant alpha argument, so the alpha pass
        // leaves these bytes as they were.
        std::vector<uint8_t> pixels = smooth_rgba(w, h, 200);
        const GLuint name = texture_from_pixels(pixels, w, h, c.format, GL_LINEAR, GL_REPEAT, 200, false, false,
                                                c.allow_compression);
        ASSERT_NE(name, 0u);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), name) << "the new texture is left bound";
        const LevelInfo info = level_info(GL_TEXTURE_2D, 0);
        EXPECT_EQ(info.width, w) << c.what;
        EXPECT_EQ(info.height, h) << c.what;
        EXPECT_EQ(info.compressed != 0, c.compressed) << c.what;
        // The driver names a generic compressed request by the format it chose.
        if (!c.compressed) {
            EXPECT_EQ(info.internal_format, c.expected_internal) << c.what;
        }

        // Copied after the call because texture_from_pixels may change the caller's buffer; this
        // is the picture as it was uploaded.
        std::vector<uint8_t> expected = pixels;
        const bool has_alpha = c.format == GL_RGBA || c.format == GL_RGBA4 || c.format == GL_RGBA8;
        // A format without alpha drops the 200, and the driver reads back 255 in its place.
        if (!has_alpha)
            for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
        // With 4 bits the steps are 17 apart, so 200 is stored as 12 and comes back as 204, a
        // difference of 4. The worst case is half a step, 8.5, hence the 9 in the table.
        EXPECT_LE(max_difference(texels(GL_TEXTURE_2D, 0), expected), c.tolerance) << c.what;
    }
}

struct FilterCase {
    GLenum filter;
    GLint mag;
    bool mipmaps;
};

// OpenGL accepts no mipmap filter for magnification, so the part before MIPMAP decides it:
// GL_LINEAR_MIPMAP_NEAREST magnifies with GL_LINEAR. The same filters also decide whether smaller
// levels are built.
TEST_F(TextureTest, FiltersDecideMagnificationAndMipmaps) {
    const FilterCase cases[] = {
        {GL_NEAREST, GL_NEAREST, false},
        {GL_LINEAR, GL_LINEAR, false},
        {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, true},
        {GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, true},
        {GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, true},
        {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, true},
    };
    for (const FilterCase& c : cases) {
        std::vector<uint8_t> pixels = smooth_rgba(16, 8);
        texture_from_pixels(pixels, 16, 8, GL_RGBA, c.filter, GL_REPEAT, 255, false, false, false);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), static_cast<GLint>(c.filter)) << c.filter;
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), c.mag) << c.filter;
        const LevelInfo level1 = level_info(GL_TEXTURE_2D, 1);
        EXPECT_EQ(level1.width, c.mipmaps ? 8 : 0) << c.filter;
        // 16 x 8 shrinks through 8 x 4, 4 x 2 and 2 x 1 to 1 x 1, so level 4 is the last. Finding
        // it shows that the chain is complete; a gap would leave the texture unusable with a
        // mipmap filter.
        EXPECT_EQ(level_info(GL_TEXTURE_2D, 4).width, c.mipmaps ? 1 : 0) << c.filter;
        if (c.mipmaps) {
            // Level 1 averages 2 x 2 blocks of level 0.
            const auto level0 = texels(GL_TEXTURE_2D, 0);
            const auto half = texels(GL_TEXTURE_2D, 1);
            // Bytes 0, 4, 64 and 68 are the red values of the upper left 2 x 2 block, as a row
            // takes 16 * 4 bytes. They are 0, 17, 0 and 17, which average to 8; the tolerance of 1
            // allows for the driver's or GLU's rounding.
            const int avg = (level0[0] + level0[4] + level0[16 * 4] + level0[17 * 4]) / 4;
            EXPECT_NEAR(half[0], avg, 1);
        }
    }
}

TEST_F(TextureTest, TheDisplaysFiltersBothWays) {
    // What the display sets up for accelerated and software OpenGL, passed on
    // by the callers as the filter argument.
    for (bool accelerated : {true, false}) {
        for (bool trilinear : {true, false}) {
            gl_caps().hw_accelerated = accelerated;
            settings().trilinear = trilinear;
            // Without acceleration the mipmap filter is plain GL_NEAREST whatever the trilinear
            // setting says, so no smaller levels are expected: level 1 is 4 wide with acceleration
            // and missing without.
            gl_caps().mipmap_filter = !accelerated ? GL_NEAREST : trilinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
            gl_caps().plain_filter = accelerated ? GL_LINEAR : GL_NEAREST;
            std::vector<uint8_t> pixels = smooth_rgba(8, 8);
            texture_from_pixels(pixels, 8, 8, GL_RGBA, gl_caps().mipmap_filter, GL_REPEAT, 255, false, false, false);
            EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), static_cast<GLint>(gl_caps().mipmap_filter));
            EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), accelerated ? GL_LINEAR : GL_NEAREST);
            EXPECT_EQ(level_info(GL_TEXTURE_2D, 1).width, accelerated ? 4 : 0);
            // The same buffer can be used again because neither call inverts it and its alpha is
            // already 255.
            texture_from_pixels(pixels, 8, 8, GL_RGBA, gl_caps().plain_filter, GL_REPEAT, 255, false, false, false);
            EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), accelerated ? GL_LINEAR : GL_NEAREST);
            EXPECT_EQ(level_info(GL_TEXTURE_2D, 1).width, 0);
        }
    }
}

// With linear filtering GL_CLAMP mixes the border colour into the edge texels and GL_CLAMP_TO_EDGE
// does not. The replacement applies to clamping alone: GL_REPEAT stays as it is with or without
// the capability.
TEST_F(TextureTest, WrapUsesEdgeClampWhenTheDriverHasIt) {
    struct WrapCase {
        GLenum wrap;
        bool edge_clamp;
        GLint expected;
    };
    for (const WrapCase& c : {WrapCase{GL_CLAMP, true, GL_CLAMP_TO_EDGE}, WrapCase{GL_CLAMP, false, GL_CLAMP},
                              WrapCase{GL_REPEAT, true, GL_REPEAT}, WrapCase{GL_REPEAT, false, GL_REPEAT}}) {
        gl_caps().has_edge_clamp = c.edge_clamp;
        std::vector<uint8_t> pixels = smooth_rgba(4, 4);
        texture_from_pixels(pixels, 4, 4, GL_RGBA, GL_LINEAR, c.wrap, 255, false, false, false);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), c.expected);
        EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T), c.expected);
    }
}

// ---- Sizes ----------------------------------------------------------------

TEST_F(TextureTest, LargeImagesAreScaledToAMaximumSizeSquare) {
    struct SizeCase {
        int max, w, h, expected_w, expected_h;
    };
    // One side over the maximum is enough to make both sides the maximum, and the proportions are
    // lost: with 64, a 128 x 32 picture becomes 64 x 64, and 32 x 100 is even widened. A picture
    // that fits, such as 64 x 32, keeps its size.
    for (const SizeCase& c : {SizeCase{64, 128, 32, 64, 64}, SizeCase{64, 64, 32, 64, 32},
                              SizeCase{64, 32, 100, 64, 64}, SizeCase{2048, 4096, 1024, 2048, 2048},
                              SizeCase{2048, 2048, 1024, 2048, 1024}}) {
        gl_caps().max_texture_size = c.max;
        std::vector<uint8_t> pixels = smooth_rgba(c.w, c.h);
        texture_from_pixels(pixels, c.w, c.h, GL_RGBA, GL_LINEAR, GL_REPEAT, 255, false, false, false);
        const LevelInfo info = level_info(GL_TEXTURE_2D, 0);
        EXPECT_EQ(info.width, c.expected_w) << c.w << "x" << c.h << " max " << c.max;
        EXPECT_EQ(info.height, c.expected_h) << c.w << "x" << c.h << " max " << c.max;
        if (c.max == 64 && c.w == 128) {
            // Scaled, not cropped: the right edge still holds the red ramp's
            // end, and the green ramp still rises from top to bottom.
            const auto t = texels(GL_TEXTURE_2D, 0);
            // This is the red of the last texel in the first row. Cropping to 64 columns would
            // leave 63 * 255 / 127 = 126 there, far outside the tolerance of 6 that allows for the
            // scaling filter.
            EXPECT_NEAR(t[(0 * 64 + 63) * 4], 255, 6);
            EXPECT_GT(t[(63 * 64 + 0) * 4 + 1], t[(0 * 64 + 0) * 4 + 1] + 100);
        }
    }
}

TEST_F(TextureTest, OddSizesKeepTheirSizeOnOneLevel) {
    std::vector<uint8_t> pixels = smooth_rgba(37, 23);
    // A copy, because the function takes the buffer by reference and may write to it. The exact
    // match below also shows that no scaling took place.
    const std::vector<uint8_t> original = pixels;
    texture_from_pixels(pixels, 37, 23, GL_RGBA, GL_NEAREST, GL_REPEAT, 255, false, false, false);
    const LevelInfo info = level_info(GL_TEXTURE_2D, 0);
    EXPECT_EQ(info.width, 37);
    EXPECT_EQ(info.height, 23);
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0), original);
    // With mipmaps GLU rescales to powers of two by itself.
    texture_from_pixels(pixels, 37, 23, GL_RGBA, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT, 255, false, false, false);
    const LevelInfo mip = level_info(GL_TEXTURE_2D, 0);
    // A power of two shares no bit with the number below it: 32 & 31 is 0, while 37 & 36 is 36.
    // The exact sizes are left to GLU.
    EXPECT_EQ(mip.width & (mip.width - 1), 0);
    EXPECT_EQ(mip.height & (mip.height - 1), 0);
}

TEST_F(TextureTest, ZeroSizeAndShortBuffersGiveEmptyTextures) {
    std::vector<uint8_t> none;
    GLuint name = texture_from_pixels(none, 0, 0, GL_RGBA, GL_LINEAR, GL_REPEAT, 255, false, false, false);
    // Even with nothing to upload the caller gets a texture name it can bind.
    EXPECT_NE(name, 0u);
    EXPECT_EQ(level_info(GL_TEXTURE_2D, 0).width, 0);
    name = texture_from_pixels(none, 0, 0, GL_RGBA, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT, 255, true, false, false);
    EXPECT_NE(name, 0u);
    // Reading the error also clears it, so that TearDown does not report one this case may raise.
    glGetError();  // GLU refuses a 0-sided image; nothing is uploaded
    // A buffer holding fewer pixels than promised is not read past its end.
    std::vector<uint8_t> short_buffer(4 * 4 * 4 - 1, 9);
    // The buffer holds 63 bytes where 4 x 4 RGBA needs 64. One byte short is enough for nothing to
    // be uploaded.
    texture_from_pixels(short_buffer, 4, 4, GL_RGBA, GL_LINEAR, GL_REPEAT, 255, false, false, false);
    EXPECT_EQ(level_info(GL_TEXTURE_2D, 0).width, 0);
    // The bytes are still 9 although a constant alpha of 255 was asked for, so the size is checked
    // before the pixel passes touch the buffer.
    EXPECT_EQ(short_buffer, std::vector<uint8_t>(4 * 4 * 4 - 1, 9));
}

// ---- The caller's buffer ---------------------------------------------------

TEST_F(TextureTest, AlphaAndInversionChangeTheCallersBufferInPlace) {
    std::vector<uint8_t> pixels = {10, 20, 30, 40, 200, 100, 0, 255};
    texture_from_pixels(pixels, 2, 1, GL_RGBA, GL_NEAREST, GL_REPEAT, 77, false, true, false);
    // Colours become 255 minus their value, so 10 gives 245. Alpha is the constant 77 and not 178,
    // so it is not inverted with the colours.
    const std::vector<uint8_t> expected = {245, 235, 225, 77, 55, 155, 255, 77};
    EXPECT_EQ(pixels, expected);
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0), expected);
}

TEST_F(TextureTest, ThreeByteSourcesAreCopiedAndLeftAlone) {
    std::vector<uint8_t> rgb = {10, 20, 30, 200, 100, 0};
    const std::vector<uint8_t> before = rgb;
    // With the three-byte flag set the pixels are widened into a separate RGBA buffer, and the
    // alpha and inversion passes work on that one. The source has 6 bytes, too few for the 8 the
    // result needs.
    texture_from_pixels(rgb, 2, 1, GL_RGBA, GL_NEAREST, GL_REPEAT, 128, true, true, false);
    EXPECT_EQ(rgb, before);
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0), (std::vector<uint8_t>{245, 235, 225, 128, 55, 155, 255, 128}));
    // Gives the uninverted colours from the same source, which works because the call above left
    // it unchanged.
    texture_from_pixels(rgb, 2, 1, GL_RGBA, GL_NEAREST, GL_REPEAT, 9, true, false, false);
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0), (std::vector<uint8_t>{10, 20, 30, 9, 200, 100, 0, 9}));
}

// ---- Toon ramp -------------------------------------------------------------

TEST_F(TextureTest, ToonRampBandsAndParameters) {
    // The ramp is a row of 64 texels in four flat bands, and its filters are GL_NEAREST so that
    // the band edges stay hard. The loop covers both clamp modes and sets a depth and compression
    // that would change a 2D texture's format; the ramp must still be stored as GL_RGBA.
    for (bool edge_clamp : {true, false}) {
        gl_caps().has_edge_clamp = edge_clamp;
        settings().texture_depth = TextureDepth::bits16;  // does not apply to the ramp
        gl_caps().use_texture_compression = true;
        const GLuint name = texture_create_toon_ramp(1.0f, 0.5f, 0.0f);
        GLint bound = 0;
        // The 1D target has a binding of its own, apart from the 2D one the other tests ask for.
        glGetIntegerv(GL_TEXTURE_BINDING_1D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), name);
        EXPECT_EQ(parameter(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S), edge_clamp ? GL_CLAMP_TO_EDGE : GL_CLAMP);
        EXPECT_EQ(parameter(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
        EXPECT_EQ(parameter(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
        const LevelInfo info = level_info(GL_TEXTURE_1D, 0);
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.internal_format, GL_RGBA);
        const auto t = texels(GL_TEXTURE_1D, 0);
        for (int i = 0; i < 64; ++i) {
            const std::vector<uint8_t> texel(t.begin() + 4 * i, t.begin() + 4 * i + 4);
            // Texels 0 to 15 are black, 16 to 31 have strength 100, 32 to 55 have 230 and the last
            // eight 255. With green at 0.5 that makes 50, 115 and 127, the last cut down from
            // 127.5.
            std::vector<uint8_t> expected = {0, 0, 0, 255};
            if (i >= 16 && i < 32) expected = {100, 50, 0, 255};
            if (i >= 32 && i < 56) expected = {230, 115, 0, 255};
            if (i >= 56) expected = {255, 127, 0, 255};
            EXPECT_EQ(texel, expected) << "texel " << i;
        }
    }
}

TEST_F(TextureTest, ToonRampBytesTruncateAndStayInRange) {
    EXPECT_EQ(toon_ramp_byte(0.3f, 230), 69);   // 0.30000001 * 230 = 69.0000027
    // 0.999 * 255 is 254.745 and gives 254: the fraction is dropped, not rounded.
    EXPECT_EQ(toon_ramp_byte(0.999f, 255), 254);
    // 460 is held to 255, and the -50 of the next line to 0. Colours outside 0 to 1 therefore
    // cannot wrap round to a wrong shade.
    EXPECT_EQ(toon_ramp_byte(2.0f, 230), 255);
    EXPECT_EQ(toon_ramp_byte(-0.5f, 100), 0);
    EXPECT_EQ(toon_ramp_byte(1.0f, 0), 0);
}

// ---- Updates ---------------------------------------------------------------

TEST_F(TextureTest, UpdatesReplaceTheRegionAtTheOrigin) {
    std::vector<uint8_t> base(8 * 8 * 4, 50);
    const GLuint name = texture_from_pixels(base, 8, 8, GL_RGBA, GL_NEAREST, GL_REPEAT, 255, false, false, false);
    // Unbinding first makes the check below mean something: the update has to bind the texture by
    // itself.
    glBindTexture(GL_TEXTURE_2D, 0);
    const std::vector<uint8_t> patch = smooth_rgba(3, 2, 7);
    texture_update_pixels(patch, 3, 2, name);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), name);
    const auto t = texels(GL_TEXTURE_2D, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c) {
                // The patch has 3 texels per row and the texture 8, so texel (2, 1) is byte 20 of
                // the patch and byte 40 of the texture. Outside the patch the base colour 50 must
                // remain, with the alpha of 255 set at creation.
                const uint8_t want = (x < 3 && y < 2) ? patch[(y * 3 + x) * 4 + c] : (c == 3 ? 255 : 50);
                ASSERT_EQ(t[(y * 8 + x) * 4 + c], want) << x << "," << y;
            }

    // Each side is limited to the maximum texture size.
    gl_caps().max_texture_size = 4;
    const std::vector<uint8_t> wide(6 * 6 * 4, 99);
    // The region is cut to 4 x 4, the new maximum, though the texture itself is 8 x 8. Texel (3,
    // 3) is the last one replaced and (4, 4) still has the base value.
    texture_update_pixels(wide, 6, 6, name);
    const auto t2 = texels(GL_TEXTURE_2D, 0);
    EXPECT_EQ(t2[(3 * 8 + 3) * 4], 99);
    EXPECT_EQ(t2[(4 * 8 + 4) * 4], 50);
    // A buffer smaller than promised is not uploaded.
    const std::vector<uint8_t> tiny(4, 1);
    // 2 x 2 pixels need 16 bytes and the buffer has 4. The first texel keeps the 99 of the
    // previous update; a 1 would mean that something was uploaded.
    texture_update_pixels(tiny, 2, 2, name);
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0)[0], 99);
}

TEST_F(TextureTest, CopiesFromTheFrameBufferKeepTheirOffset) {
    std::vector<uint8_t> base(64 * 64 * 4, 0);
    const GLuint name = texture_from_pixels(base, 64, 64, GL_RGBA, GL_NEAREST, GL_REPEAT, 255, false, false, false);
    // Paint the window: dark blue, with a red 10 x 6 rectangle at (12, 20).
    glClearColor(0, 0, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // glClear respects the scissor box, so a second clear paints the red rectangle without drawing
    // geometry. The test is switched off again because it would also limit later clears.
    glEnable(GL_SCISSOR_TEST);
    glScissor(12, 20, 10, 6);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // Copies take their pixels from the read buffer, so it is set to the back buffer explicitly.
    glReadBuffer(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Copies window columns 10 to 25 and rows 18 to 29 to the same position in the texture, not to
    // its origin. The red rectangle must therefore appear at (12, 20) there too.
    texture_copy_from_framebuffer(10, 18, 16, 12, name);
    const auto t = texels(GL_TEXTURE_2D, 0);
    const auto at = [&](int x, int y) { return &t[(static_cast<std::size_t>(y) * 64 + x) * 4]; };
    EXPECT_EQ(at(12, 20)[0], 255);
    // The opposite corner of the rectangle, which covers columns 12 to 21 and rows 20 to 25.
    EXPECT_EQ(at(21, 25)[0], 255);
    EXPECT_EQ(at(10, 18)[2], 128);   // copied background
    EXPECT_EQ(at(10, 18)[0], 0);
    // Columns 9 and 26 are the first on either side of the copied region. The texture started out
    // with blue 0 and the window has 128, so a copy one column too wide would show.
    EXPECT_EQ(at(9, 18)[2], 0);      // outside the region: the texture's own texels
    EXPECT_EQ(at(26, 20)[2], 0);
    EXPECT_EQ(at(12, 30)[0], 0);

    // Sides beyond the maximum texture size are cut.
    gl_caps().max_texture_size = 4;
    // Width and height are both cut to 4, so (3, 3) takes the window's blue and (4, 4) keeps the 0
    // it had.
    texture_copy_from_framebuffer(0, 0, 64, 64, name);
    const auto t2 = texels(GL_TEXTURE_2D, 0);
    EXPECT_EQ(t2[(3 * 64 + 3) * 4 + 2], 128);
    EXPECT_EQ(t2[(4 * 64 + 4) * 4 + 2], 0);
    // The clear colour belongs to the shared context, so it is put back to black for the tests
    // that follow.
    glClearColor(0, 0, 0, 1);
}

// ---- Image files -------------------------------------------------------------

class ImageTextureTest : public TextureTest {
protected:
    // Loose files are read inside the working directory only.
    const testsupport::ScopedWorkingDir in_temp_{testing::TempDir()};
    // Writes an image file made by the encoder and returns its name.
    std::string write_image(const std::string& name, const std::vector<uint8_t>& rgb, int w, int h, bool grey) {
        std::string error;
        // An EXPECT, since a function that returns a string cannot use ASSERT.
        const auto file = image_encode(rgb, w, h, 3, {-1, 100, grey}, error);
        EXPECT_TRUE(file) << error;
        const std::string path = testing::TempDir() + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
        // Remembered so that TearDown deletes the file, whether or not the test passes.
        files_.push_back(path);
        return path;
    }
    // The decoder's picture as red-first RGBA with the given alpha.
    std::vector<uint8_t> decoded_rgba(const std::string& path, uint8_t alpha) {
        std::vector<uint8_t> pixels;
        ImageHeader header;
        // The expected picture goes through the same decoder as the texture, so changes made by
        // the encoding affect both sides alike and the comparisons can be exact.
        EXPECT_TRUE(image_decode(pixels, header, path, true));
        std::vector<uint8_t> out;
        const std::size_t n = std::size_t{header.width} * header.height;
        for (std::size_t i = 0; i < n; ++i) {
            if (header.bits == 8) out.insert(out.end(), {pixels[i], pixels[i], pixels[i], alpha});
            else out.insert(out.end(), {pixels[4 * i + 2], pixels[4 * i + 1], pixels[4 * i], alpha});
        }
        return out;
    }
    // This override replaces the one of TextureTest, so the base version has to be called by hand
    // or its check for OpenGL errors would be lost.
    void TearDown() override {
        for (const auto& f : files_) std::remove(f.c_str());
        TextureTest::TearDown();
    }
    std::vector<std::string> files_;
};

// A repeatable picture whose bytes depend on position and seed: byte 5 with seed 2 is 35 + 62 + 1
// = 98. Different seeds keep a picture and its mask from looking alike.
std::vector<uint8_t> rgb_picture(int w, int h, int seed) {
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7 + seed * 31 + i / 5) % 256);
    return rgb;
}

TEST_F(ImageTextureTest, ColourAndGreyFilesWithConstantAlphaAndInversion) {
    const std::string colour = write_image("tex_colour.img", rgb_picture(16, 8, 1), 16, 8, false);
    const std::string grey = write_image("tex_grey.img", rgb_picture(16, 8, 2), 16, 8, true);
    // Grey files decode to one byte per pixel and colour files to four, so the two take different
    // ways to RGBA; the same checks apply to both.
    for (const std::string& path : {colour, grey}) {
        texture_from_image_file(path, GL_RGBA, GL_NEAREST, GL_REPEAT, 60, false, false);
        EXPECT_EQ(level_info(GL_TEXTURE_2D, 0).width, 16);
        EXPECT_EQ(texels(GL_TEXTURE_2D, 0), decoded_rgba(path, 60)) << path;

        texture_from_image_file(path, GL_RGBA, GL_NEAREST, GL_REPEAT, 255, true, false);
        std::vector<uint8_t> inverted = decoded_rgba(path, 255);
        // Every fourth byte is alpha and is left out: inverting it as well would turn the opaque
        // 255 into 0.
        for (std::size_t i = 0; i < inverted.size(); ++i)
            if (i % 4 != 3) inverted[i] = static_cast<uint8_t>(255 - inverted[i]);
        EXPECT_EQ(texels(GL_TEXTURE_2D, 0), inverted) << path;
    }
}

TEST_F(ImageTextureTest, LargeDecodedImagesAreScaledToo) {
    gl_caps().max_texture_size = 8;
    const std::string path = write_image("tex_large.img", rgb_picture(32, 16, 3), 32, 16, false);
    // 32 x 16 is first brought to 8 x 8 and the smaller levels follow from that: 8, 4, 2, 1, so
    // level 3 is one texel wide.
    texture_from_image_file(path, GL_RGB, GL_LINEAR_MIPMAP_NEAREST, GL_CLAMP, 255, false, false);
    EXPECT_EQ(level_info(GL_TEXTURE_2D, 0).width, 8);
    EXPECT_EQ(level_info(GL_TEXTURE_2D, 0).height, 8);
    EXPECT_EQ(level_info(GL_TEXTURE_2D, 3).width, 1);
}

TEST_F(ImageTextureTest, AlphaFromASecondImage) {
    const std::string colour = write_image("tex_c.img", rgb_picture(16, 8, 4), 16, 8, false);
    const std::string alpha = write_image("tex_a.img", rgb_picture(16, 8, 5), 16, 8, true);
    texture_from_image_files(colour, alpha, GL_RGBA, GL_NEAREST, GL_REPEAT, false, false);
    std::vector<uint8_t> expected = decoded_rgba(colour, 0);
    const std::vector<uint8_t> mask = decoded_rgba(alpha, 0);
    // The mask is grey, so its first colour byte is its brightness. It is placed in the alpha byte
    // of the same pixel: mask[0] goes to expected[3], mask[4] to expected[7].
    for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = mask[i - 3];
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0), expected);

    // Inversion leaves the alpha from the mask.
    texture_from_image_files(colour, alpha, GL_RGBA, GL_NEAREST, GL_REPEAT, true, false);
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (i % 4 != 3) expected[i] = static_cast<uint8_t>(255 - expected[i]);
    EXPECT_EQ(texels(GL_TEXTURE_2D, 0), expected);
}

TEST_F(ImageTextureTest, AMissingOrUnfitAlphaImageLeavesThePictureOpaque) {
    const std::string colour = write_image("tex_c2.img", rgb_picture(16, 8, 6), 16, 8, false);
    const std::string small_mask = write_image("tex_small.img", rgb_picture(8, 8, 7), 8, 8, true);
    const std::string big_mask = write_image("tex_big.img", rgb_picture(32, 8, 7), 32, 8, true);
    const std::string colour_mask = write_image("tex_cmask.img", rgb_picture(16, 8, 8), 16, 8, false);
    // The picture is 16 x 8. The list has an empty name, a file that does not exist, a mask too
    // small, one too wide and one of the right size but in colour. The wide mask has enough pixels
    // and is still refused, so the sides must match exactly and the mask must be grey.
    const std::string cases[] = {"", testing::TempDir() + "no_such_mask.img", small_mask, big_mask, colour_mask};
    for (const std::string& mask : cases) {
        texture_from_image_files(colour, mask, GL_RGBA, GL_NEAREST, GL_REPEAT, false, false);
        EXPECT_EQ(level_info(GL_TEXTURE_2D, 0).width, 16) << mask;
        // The fallback alpha is 255, so an unusable mask leaves the picture fully visible.
        EXPECT_EQ(texels(GL_TEXTURE_2D, 0), decoded_rgba(colour, 255)) << "mask '" << mask << "'";
    }
}

TEST_F(ImageTextureTest, FilesThatDoNotDecodeGiveEmptyTextures) {
    const std::string missing = testing::TempDir() + "no_such_picture.img";
    const std::string broken = testing::TempDir() + "tex_broken.img";
    {
        // The inner block closes the stream, so the text is on disk before the loader opens the
        // file.
        std::ofstream out(broken, std::ios::binary);
        out << "NGW this is not a picture";
    }
    files_.push_back(broken);
    for (const std::string& path : {missing, broken}) {
        // Failure shows in the missing image and not in the return value: the name is valid and
        // the width is 0.
        EXPECT_NE(texture_from_image_file(path, GL_RGBA, GL_LINEAR, GL_REPEAT, 255, false, false), 0u);
        EXPECT_EQ(level_info(GL_TEXTURE_2D, 0).width, 0) << path;
        EXPECT_NE(texture_from_image_files(path, path, GL_RGBA, GL_LINEAR, GL_REPEAT, false, false), 0u);
        EXPECT_EQ(level_info(GL_TEXTURE_2D, 0).width, 0) << path;
    }
}

// ---- Pixel passes --------------------------------------------------------------

TEST(PixelPasses, EachPassOnTwoPixelsAndOnNone) {
    // The passes run one after another on the same buffer, so an expected row builds on the one
    // before it. No fixture is needed because no OpenGL call is made.
    std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8};
    pixels_swap_red_blue(px, 2);
    EXPECT_EQ(px, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
    pixels_set_alpha(px, 2, 200);
    EXPECT_EQ(px, (std::vector<uint8_t>{3, 2, 1, 200, 7, 6, 5, 200}));
    pixels_invert_rgb(px, 2);
    EXPECT_EQ(px, (std::vector<uint8_t>{252, 253, 254, 200, 248, 249, 250, 200}));

    std::vector<uint8_t> out(8, 99);
    // The fourth byte is written as 0, not left at 99, so a caller that wants an opaque picture
    // has to set alpha after this pass.
    pixels_rgb_to_rgba(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, out, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
    out.assign(8, 99);
    // Unlike the RGB pass above, this one leaves the fourth byte alone: the 99 survives. Alpha set
    // before or after it is therefore kept.
    pixels_gray_to_rgba(std::vector<uint8_t>{10, 20}, out, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 10, 10, 99, 20, 20, 20, 99}));
    // Writes the fourth byte of a pixel and nothing else, taking one grey byte per pixel.
    pixels_alpha_from_gray(out, std::vector<uint8_t>{5, 6}, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 10, 10, 5, 20, 20, 20, 6}));

    // A count of 0 changes nothing; a count beyond the buffer stops at its end.
    const std::vector<uint8_t> before = out;
    pixels_swap_red_blue(out, 0);
    pixels_set_alpha(out, 0, 1);
    pixels_invert_rgb(out, 0);
    pixels_gray_to_rgba(std::vector<uint8_t>{}, out, 0);
    pixels_alpha_from_gray(out, std::vector<uint8_t>{}, 0);
    pixels_rgb_to_rgba(std::vector<uint8_t>{}, out, 0);
    EXPECT_EQ(out, before);
    // The count of 1000 pixels is cut to the two that the 8 bytes hold.
    pixels_set_alpha(out, 1000, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 10, 10, 1, 20, 20, 20, 1}));
    // The source can be the shorter side as well: it has one grey byte for a count of 2, so the
    // first pixel becomes 7 and the second keeps its 20.
    pixels_gray_to_rgba(std::vector<uint8_t>{7}, out, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7, 1, 20, 20, 20, 1}));
}

}  // namespace
