// The encoder against the engine's decoder: the transform and the streams
// invert exactly, the quantisers are the ones the decoder applies, and
// synthetic pictures come back with a stated quality at every setting.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/image_local.h"
#include "test_images.h"

using imgtest::Pattern;

namespace {

// levels counts from 0, and level 0 already splits the plane once, so a quantiser table has levels
// + 2 entries: one for each detail level and a last one for the low-pass band.
struct Size {
    int width, height, levels;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed decode
// the caller still gets the vector, so its own checks must guard any indexing. The last argument
// lets the decoder resize the empty vector.
std::vector<uint8_t> decode_ok(const std::vector<uint8_t>& file, ImageHeader& header) {
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(image_decode_bytes(file, pixels, header, true));
    return pixels;
}

}  // namespace

TEST(ImageCodec, ForwardThenInverseTransformIsTheIdentity) {
    // Random samples never give an exact zero detail, so the decoder's
    // smoothing stays out and the two transforms must cancel, odd sizes too.
    const Size sizes[] = {{8, 8, 0},  {16, 16, 3}, {37, 23, 2}, {1, 17, 1}, {64, 1, 4},
                          {5, 5, 16}, {2, 3, 1},   {33, 65, 5}, {1, 1, 0}};
    // A fixed seed repeats the same samples on each run, so a failure can be reproduced.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-300.0, 300.0);
    for (const Size& s : sizes) {
        std::vector<double> plane(static_cast<std::size_t>(s.width) * s.height);
        for (double& v : plane) v = dist(gen);
        const std::vector<double> original = plane;
        // Both transforms work in place, hence the copy above. The width appears twice because the
        // fourth argument is the stride, and these planes are packed without padding. With 5 x 5
        // and 16 levels the sides shrink 5, 2, 1, and the levels after that have nothing left to
        // pair.
        forward_haar(plane, s.width, s.height, s.width, s.levels);
        inverse_haar(plane, s.width, s.height, s.width, s.levels);
        for (std::size_t i = 0; i < plane.size(); ++i)
            ASSERT_NEAR(plane[i], original[i], 1e-9) << s.width << "x" << s.height << " L" << s.levels << " at " << i;
    }
}

TEST(ImageCodec, StreamsCarryEveryCoefficientAtEveryValueWidth) {
    std::mt19937 gen(11);
    for (int bits = 1; bits <= 8; ++bits) {
        // Only the magnitude goes into the value stream, since the sign is part of the symbol. At
        // 1 bit the limit is 1, so the non-zero coefficients are just 1 and -1.
        const int limit = (1 << bits) - 1;
        // Sparse values with runs longer than one run symbol covers
        // (4 * 2^bits), single zeros, pairs, and zeros at the end.
        std::vector<int32_t> coefficients;
        for (int block = 0; block < 40; ++block) {
            // Every fifth block may draw up to 9 * 2^bits zeros. At 3 bits that is 72, while one
            // run covers at most 32, so the encoder has to chain runs, as in 32 + 32 + 8. The
            // other blocks draw 0 to 3 zeros.
            const int zeros = std::uniform_int_distribution<int>(0, block % 5 == 0 ? 9 << bits : 3)(gen);
            coefficients.insert(coefficients.end(), static_cast<std::size_t>(zeros), 0);
            // Starts at 1 so that this coefficient really ends the zeros before it; a 0 here would
            // only lengthen them.
            const int v = std::uniform_int_distribution<int>(1, limit)(gen);
            coefficients.push_back(gen() % 2 ? v : -v);
        }
        coefficients.insert(coefficients.end(), 50, 0);

        EncodedPlane stream;
        coefficients_to_stream(coefficients, bits, stream);
        // Four 2-bit symbols share a byte and the last byte may be partly filled: 5 symbols take 2
        // bytes.
        EXPECT_EQ(stream.symbols.size(), (stream.symbol_count + 3) / 4u);
        // Values are packed without gaps, so 3 values of 3 bits are 9 bits and take 2 bytes. The
        // product is formed in 64 bits so that it cannot wrap.
        EXPECT_EQ(stream.values.size(), (uint64_t{stream.value_count} * bits + 7) / 8);
        // The zero fill matters: the decoder writes nothing beyond the end of its streams. The 50
        // closing zeros therefore compare equal whether the encoder writes them out or stops
        // early.
        std::vector<int32_t> decoded(coefficients.size(), 0);
        coefficients_from_stream(decoded, stream.symbols, stream.symbol_count, stream.values, stream.value_count,
                                 bits);
        EXPECT_EQ(decoded, coefficients) << "value width " << bits;
    }
}

TEST(ImageCodec, TheEncoderPredictsTheDecoderExactly) {
    // The decoder's own stages, run on the encoder's table and streams, give
    // bit for bit the plane the encoder rebuilt in its closed loop; every
    // magnitude fits the value width; no step is made finer than asked; the
    // low-pass band is within half a step of the forward transform.
    struct StepCase {
        int width, height, levels;
        double step;
        const char* what;
    };
    const StepCase cases[] = {
        {48, 40, 3, 0.01, "fine steps that must widen to fit 8 bits"},
        {48, 40, 3, 3.0, "ordinary steps"},
        {48, 40, 3, 500.0, "steps that zero most bands"},
        {37, 29, 2, 2.0, "odd sizes"},
        {64, 64, 5, 8.0, "many levels"},
    };
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> dist(0.0, 255.0);
    for (const StepCase& c : cases) {
        // The right half of each row is constant across its width, and its value switches between
        // 0 and 200 every 8 rows: rows 0 to 7 hold 0, rows 8 to 15 hold 200.
        std::vector<double> samples(static_cast<std::size_t>(c.width) * c.height);
        // Half noise, half flat blocks, so both zero and non-zero details occur.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = (i % c.width) < static_cast<std::size_t>(c.width / 2) ? dist(gen) : ((i / c.width) / 8 % 2) * 200.0;
        // The same step is asked for in each detail level and in the low-pass band, which comes
        // last.
        const std::vector<double> steps(c.levels + 2, c.step);
        const EncodedPlane encoded = encode_plane(samples, c.width, c.height, c.levels, steps);
        // This has to stop the test on failure, because dequantize_plane and table.back() below
        // rely on the table having this length.
        ASSERT_EQ(encoded.table.size(), static_cast<std::size_t>(c.levels + 2)) << c.what;
        ASSERT_GE(encoded.value_bits, 1);
        ASSERT_LE(encoded.value_bits, 8);

        std::vector<int32_t> q(samples.size(), 0);
        coefficients_from_stream(q, encoded.symbols, encoded.symbol_count, encoded.values, encoded.value_count,
                                 encoded.value_bits);
        // The sign is not part of the width: 8 bits allow -255 to 255.
        const int32_t limit = (1 << encoded.value_bits) - 1;
        for (int32_t v : q) ASSERT_LE(std::abs(v), limit) << c.what;
        // A table entry is the reciprocal of its scale, so 0.125 means steps of 8; the small slack
        // absorbs the rounding of that division. An entry of 0 has scale 0 and would fail, so even
        // bands that quantise to nothing at step 500 must keep a non-zero entry.
        if (c.step > 1.0) {
            for (double entry : encoded.table)
                ASSERT_GE(image_dequantize_scale(entry), c.step * (1 - 1e-12)) << c.what << ": no step is made finer";
        }

        std::vector<double> plane(samples.size(), 0.0);
        dequantize_plane(q, plane, c.width, c.height, c.levels, encoded.table);
        // forward_haar overwrites its input, so it gets a copy of the samples.
        std::vector<double> forward = samples;
        forward_haar(forward, c.width, c.height, c.width, c.levels);
        // Rounding to the nearest multiple of the scale is off by at most half of it: with scale
        // 8, by 4.
        const double low_scale = image_dequantize_scale(encoded.table.back());
        // The low-pass band is the top left corner left after levels + 1 halvings, each rounding
        // down. For 48 x 40 with 3 levels that is 3 x 2 coefficients, for 37 x 29 with 2 levels 4
        // x 3.
        for (int y = 0; y < (c.height >> (c.levels + 1)); ++y)
            for (int x = 0; x < (c.width >> (c.levels + 1)); ++x)
                ASSERT_LE(std::fabs(plane[y * c.width + x] - forward[y * c.width + x]), low_scale * 0.5 * (1 + 1e-9))
                    << c.what;

        // Must follow the low-pass check, since it replaces the coefficients in plane with
        // samples.
        inverse_haar(plane, c.width, c.height, c.width, c.levels);
        ASSERT_EQ(plane.size(), encoded.reconstruction.size());
        // Compared with no tolerance: both sides must do the same floating-point operations in the
        // same order, so a reordered sum in just one of them can fail here.
        for (std::size_t i = 0; i < plane.size(); ++i)
            ASSERT_EQ(plane[i], encoded.reconstruction[i]) << c.what << " at " << i;
    }
}

TEST(ImageCodec, FlatPicturesComeBackExactly) {
    const auto picture = imgtest::make_picture(Pattern::flat, 24, 20);
    for (int quality : {1, 50, 100}) {
        for (bool grey : {false, true}) {
            std::string error;
            // The options are levels, quality and grey, in that order; the 3 before them is the
            // number of bytes a pixel.
            const auto file = image_encode(picture.rgb, 24, 20, 3, {-1, quality, grey}, error);
            ASSERT_TRUE(file) << error;
            ImageHeader header;
            // Grey files decode to one byte a pixel and are compared with the luma. Colour files
            // decode to blue, green, red and a zero byte, and must be reordered before they can be
            // compared with the source.
            const auto pixels = decode_ok(*file, header);
            if (grey) {
                EXPECT_EQ(pixels, imgtest::luma_of(picture)) << "quality " << quality;
            } else {
                EXPECT_EQ(imgtest::bgr0_to_rgb(pixels), picture.rgb) << "quality " << quality;
            }
        }
    }
}

namespace {

struct FloorCase {
    Pattern pattern;
    int quality;
    double colour_floor;  // dB over R, G, B
    double grey_floor;    // dB against the picture's luma
};

// Floors measured on these pictures (64 x 64 and 45 x 31) and set a little
// below the worse of the two sizes; a change to the encoder or the decoder
// that costs quality shows here.
const FloorCase floor_cases[] = {
    {Pattern::gradient, 25, 31.0, 40.0},   {Pattern::gradient, 50, 37.5, 42.5},
    {Pattern::gradient, 75, 46.5, 50.0},   {Pattern::gradient, 90, 48.5, 52.0},
    {Pattern::gradient, 100, 51.0, 52.0},  {Pattern::radial, 25, 31.0, 38.0},
    {Pattern::radial, 50, 38.0, 43.0},     {Pattern::radial, 75, 46.0, 51.5},
    {Pattern::radial, 90, 50.5, 55.5},     {Pattern::radial, 100, 53.5, 67.0},
    {Pattern::edges, 25, 24.5, 28.5},      {Pattern::edges, 50, 32.5, 39.0},
    {Pattern::edges, 75, 43.0, 49.5},      {Pattern::edges, 90, 46.5, 50.0},
    {Pattern::edges, 100, 46.5, 51.0},     {Pattern::noise, 25, 19.5, 28.5},
    {Pattern::noise, 50, 31.0, 40.0},      {Pattern::noise, 75, 43.0, 50.5},
    {Pattern::noise, 90, 49.0, 54.5},      {Pattern::noise, 100, 51.5, 54.5},
    {Pattern::photo_like, 25, 32.0, 36.5}, {Pattern::photo_like, 50, 39.5, 41.0},
    {Pattern::photo_like, 75, 48.5, 50.0}, {Pattern::photo_like, 90, 51.0, 54.0},
    {Pattern::photo_like, 100, 52.0, 54.0},
};

}  // namespace

TEST(ImageCodec, RoundTripsKeepTheirQualityFloor) {
    // 64 halves evenly down to 1, while 45 x 31 leaves an odd column and row at the first split.
    // Both sizes are held to the same floors.
    for (const Size size : {Size{64, 64, -1}, Size{45, 31, -1}}) {
        for (const FloorCase& c : floor_cases) {
            const auto picture = imgtest::make_picture(c.pattern, size.width, size.height);
            for (bool grey : {false, true}) {
                std::string error;
                const auto file = image_encode(picture.rgb, size.width, size.height, 3, {size.levels, c.quality, grey}, error);
                ASSERT_TRUE(file) << error;
                ImageHeader header;
                const auto pixels = decode_ok(*file, header);
                const double db = grey ? imgtest::psnr(pixels, imgtest::luma_of(picture))
                                       : imgtest::psnr(imgtest::bgr0_to_rgb(pixels), picture.rgb);
                // EXPECT lets the loop go on, so one run lists each combination that fell below
                // its floor.
                EXPECT_GE(db, grey ? c.grey_floor : c.colour_floor)
                    << imgtest::pattern_name(c.pattern) << " " << size.width << "x" << size.height << " quality "
                    << c.quality << (grey ? " grey" : " colour") << ": " << db << " dB in " << file->size() << " bytes";
            }
        }
    }
}

// Both comparisons are strict, so two neighbouring settings that produced the same file would fail
// as well.
TEST(ImageCodec, HigherQualityIsBetterAndBigger) {
    const auto picture = imgtest::make_picture(Pattern::photo_like, 96, 80);
    double last_db = 0;
    std::size_t last_size = 0;
    for (int quality : {10, 40, 70, 100}) {
        std::string error;
        const auto file = image_encode(picture.rgb, 96, 80, 3, {-1, quality, false}, error);
        ASSERT_TRUE(file) << error;
        ImageHeader header;
        const double db = imgtest::psnr(imgtest::bgr0_to_rgb(decode_ok(*file, header)), picture.rgb);
        EXPECT_GT(db, last_db) << "quality " << quality;
        EXPECT_GT(file->size(), last_size) << "quality " << quality;
        last_db = db;
        last_size = file->size();
    }
}

TEST(ImageCodec, GreyInputAndOddShapes) {
    // One byte a pixel in, grey or colour out; shapes down to a single pixel.
    for (const Size s : {Size{1, 1, 0}, Size{1, 9, 2}, Size{13, 1, 3}, Size{7, 5, 16}}) {
        std::vector<uint8_t> grey(static_cast<std::size_t>(s.width) * s.height);
        // The cast wraps modulo 256, which puts sharp drops among the steady steps: pixel 6 is 233
        // and pixel 7 is 270 - 256 = 14.
        for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(37 * i + 11);
        for (bool as_grey : {true, false}) {
            std::string error;
            const auto file = image_encode(grey, s.width, s.height, 1, {s.levels, 100, as_grey}, error);
            ASSERT_TRUE(file) << error;
            ImageHeader header;
            const auto pixels = decode_ok(*file, header);
            EXPECT_EQ(header.bits, as_grey ? 8 : 24);
            // The header must keep the level count as asked, even 16 for a 7 x 5 picture.
            EXPECT_EQ(header.levels, s.levels);
            ASSERT_EQ(pixels.size(), grey.size() * (as_grey ? 1 : 4));
            for (std::size_t i = 0; i < grey.size(); ++i) {
                // In colour output the green byte, at offset 1, stands for the grey value; blue
                // and red are compared with each other below.
                const int got = as_grey ? pixels[i] : pixels[4 * i + 1];
                EXPECT_NEAR(got, grey[i], 2) << s.width << "x" << s.height << " pixel " << i;
                if (!as_grey) {
                    EXPECT_EQ(pixels[4 * i], pixels[4 * i + 2]) << "no colour appears";
                    EXPECT_EQ(pixels[4 * i + 3], 0);
                }
            }
        }
    }
}

TEST(ImageCodec, TheEncoderRefusesWhatTheDecoderCannotTake) {
    // 210000 bytes are enough for 65536 x 1 x 3 = 196608, so that case is not refused for lack of
    // data, but too few for 300 x 300 x 3 = 270000. The 8 x 8 cases need only 192.
    const std::vector<uint8_t> pixels(3 * 70000, 100);
    struct Bad {
        const char* what;
        int width, height, channels;
        ImageEncodeOptions options;
    };
    const Bad cases[] = {
        {"no pixels", 0, 5, 3, {}},
        {"a side beyond 16 bits", 65536, 1, 3, {}},
        {"more pixels than the decoder accepts", 4097, 4097, 3, {}},
        {"17 levels", 8, 8, 3, {17, 75, false}},
        {"quality 0", 8, 8, 3, {-1, 0, false}},
        {"quality 101", 8, 8, 3, {-1, 101, false}},
        {"two bytes a pixel", 8, 8, 2, {}},
        {"fewer pixels than the size", 300, 300, 3, {}},
    };
    for (const Bad& b : cases) {
        // A fresh string for each case, so that a message left by an earlier refusal cannot
        // satisfy the check.
        std::string error;
        EXPECT_FALSE(image_encode(pixels, b.width, b.height, b.channels, b.options, error)) << b.what;
        EXPECT_FALSE(error.empty()) << b.what;
    }
}
