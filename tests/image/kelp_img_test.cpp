// kelp img as an author runs it: PNG in, image file out, PNG back through the
// engine's decoder, the description of a file, and the error messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "test_images.h"
#include "program_run.h"

namespace {

// Binary mode keeps line-end translation from altering the bytes. A path that cannot be opened
// gives an empty string instead of a failure, so a missing output shows only in the caller's next
// check.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Callers append a bare file name, which relies on TempDir ending in a path separator. The tests
// write their pictures under different names, so they do not read each other's output.
std::string dir() { return testing::TempDir(); }

using KelpRun = testsupport::ProgramRun;
KelpRun kelp(const std::string& arguments) { return testsupport::run_kelp("img " + arguments); }

// Spreads the picture's red, green, blue samples over the channels asked for. With 4 channels the
// alpha is a ramp over the pixel index: pixel 255 gets 255 and pixel 256 starts again at 0, so a
// test can work out the alpha it expects without storing it.
void write_png(const std::string& path, const imgtest::RgbPicture& picture, int channels) {
    PngImage png;
    png.width = picture.width;
    png.height = picture.height;
    png.channels = channels;
    const std::size_t n = static_cast<std::size_t>(picture.width) * picture.height;
    for (std::size_t i = 0; i < n; ++i) {
        if (channels == 1) {
            png.pixels.push_back(picture.rgb[3 * i + 1]);
            continue;
        }
        png.pixels.insert(png.pixels.end(), picture.rgb.begin() + 3 * i, picture.rgb.begin() + 3 * i + 3);
        if (channels == 4) png.pixels.push_back(static_cast<uint8_t>(i % 256));
    }
    std::string error;
    // A failed ASSERT leaves this helper but not the test that called it, so the test still goes
    // on to run kelp on the path.
    ASSERT_TRUE(png_write_file(path, png, error)) << error;
}

std::vector<uint8_t> bytes_of(const std::string& path) {
    const std::string s = slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

TEST(KelpImg, EncodeDecodeAndInfo) {
    const auto picture = imgtest::make_picture(imgtest::Pattern::photo_like, 40, 24);
    const std::string png = dir() + "kelp_in.png", img = dir() + "kelp_out.img", back = dir() + "kelp_back.png";
    write_png(png, picture, 4);

    KelpRun r = kelp("encode " + png + " " + img + " --quality 90 --levels 2");
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<uint8_t> pixels;
    ImageHeader header;
    // The engine's decoder is called directly, so the encode action is judged without relying on
    // the decode action, which is tested further down.
    ASSERT_TRUE(image_decode_bytes(bytes_of(img), pixels, header, true));
    EXPECT_EQ(header.width, 40);
    EXPECT_EQ(header.height, 24);
    // The source PNG has an alpha channel, yet without --grey or --alpha the result is a 24-bit
    // colour image.
    EXPECT_EQ(header.bits, 24);
    EXPECT_EQ(header.levels, 2);
    EXPECT_GT(imgtest::psnr(imgtest::bgr0_to_rgb(pixels), picture.rgb), 45.0);

    // decode writes exactly what the engine decodes, as RGB.
    r = kelp("decode " + img + " " + back);
    ASSERT_EQ(r.code, 0) << r.err;
    PngImage decoded;
    std::string error;
    ASSERT_TRUE(png_read_file(back, decoded, error)) << error;
    EXPECT_EQ(decoded.channels, 3);
    EXPECT_EQ(decoded.pixels, imgtest::bgr0_to_rgb(pixels));

    r = kelp("info " + img);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("size:       40 x 24"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bits:       24"), std::string::npos) << r.out;
    // Two levels are reported as three transform steps, and each step halves both sides: 40, 20,
    // 10, 5 and 24, 12, 6, 3, hence the 5 x 3 band.
    EXPECT_NE(r.out.find("levels:     2 (3 transform steps, low-pass band 5 x 3)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("plane 3 (red difference)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("after the streams 0"), std::string::npos) << r.out;
}

TEST(KelpImg, GreyAndAlphaPictures) {
    const auto picture = imgtest::make_picture(imgtest::Pattern::gradient, 32, 16);
    const std::string png = dir() + "kelp_rgba.png", grey = dir() + "kelp_grey.img", mask = dir() + "kelp_mask.img";
    write_png(png, picture, 4);
    ASSERT_EQ(kelp("encode " + png + " " + grey + " --grey").code, 0);
    // The mask is compared sample by sample below with a tolerance of 3, hence the highest
    // quality. The picture is 32 pixels wide, so the drop of the ramp from 255 to 0 falls between
    // two rows, at pixel 256.
    ASSERT_EQ(kelp("encode " + png + " " + mask + " --alpha --quality 100").code, 0);
    std::vector<uint8_t> pixels;
    ImageHeader header;
    ASSERT_TRUE(image_decode_bytes(bytes_of(grey), pixels, header, true));
    EXPECT_EQ(header.bits, 8);
    EXPECT_GT(imgtest::psnr(pixels, imgtest::luma_of(picture)), 40.0);
    ASSERT_TRUE(image_decode_bytes(bytes_of(mask), pixels, header, true));
    EXPECT_EQ(header.bits, 8);
    // The alpha written into the PNG was i % 256.
    for (std::size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], static_cast<int>(i % 256), 3) << i;

    const std::string back = dir() + "kelp_grey_back.png";
    ASSERT_EQ(kelp("decode " + grey + " " + back).code, 0);
    PngImage decoded;
    std::string error;
    ASSERT_TRUE(png_read_file(back, decoded, error)) << error;
    // An 8-bit image comes back as a one-channel PNG, whereas the colour image of the first test
    // came back with three.
    EXPECT_EQ(decoded.channels, 1);
}

TEST(KelpImg, ErrorsNameTheFileAndExitWithOne) {
    const std::string png = dir() + "kelp_small.png";
    write_png(png, imgtest::make_picture(imgtest::Pattern::flat, 8, 8), 3);
    const std::string broken = dir() + "kelp_broken.img";
    {
        // The inner block closes the stream, so the bytes are on disk before kelp opens the file.
        std::ofstream out(broken, std::ios::binary);
        out << "short";
    }
    const std::string truncated = dir() + "kelp_truncated.img";
    ASSERT_EQ(kelp("encode " + png + " " + truncated).code, 0);
    {
        // The bytes must be read before the stream below opens the same path, because opening it
        // empties the file. The ASSERT on the encode matters too: for an empty file, size() - 1
        // would wrap around to a huge length.
        auto bytes = bytes_of(truncated);
        bytes.resize(bytes.size() - 1);
        std::ofstream out(truncated, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Rows that leave out the code expect 1, a failure of the work.
    struct Case {
        std::string arguments;
        std::string message;  // part of what stderr must say
        int code = 1;         // 2 for a wrong command line
    };
    // Messages are matched by the file name without its directory, since the temporary directory
    // differs between machines.
    const Case cases[] = {
        {"encode " + dir() + "no_such.png " + dir() + "x.img", "no_such.png"},
        {"encode " + broken + " " + dir() + "x.img", "kelp_broken.img"},
        {"encode " + png + " " + dir() + "x.img --quality 0", "--quality must be a number from 1 to 100", 2},
        {"encode " + png + " " + dir() + "x.img --quality high", "--quality must be a number from 1 to 100", 2},
        {"encode " + png + " " + dir() + "x.img --levels 17", "--levels must be a number from 0 to 16", 2},
        {"encode " + png + " " + dir() + "x.img --sharp", "unknown option \"--sharp\"", 2},
        {"encode " + png + " " + dir() + "x.img --grey --alpha", "exclude each other", 2},
        {"encode " + png + " " + dir() + "no_such_dir/x.img", "no_such_dir/x.img: cannot write"},
        {"encode " + png, "needs IN.png and OUT", 2},
        {"decode " + dir() + "no_such.img " + dir() + "x.png", "no_such.img: no such file"},
        {"decode " + broken + " " + dir() + "x.png", "kelp_broken.img: not a decodable image file: shorter than"},
        {"decode " + truncated + " " + dir() + "x.png", "kelp_truncated.img: not a decodable image file: the file ends"},
        {"info " + broken, "kelp_broken.img"},
        {"info " + truncated, "kelp_truncated.img: not a decodable image file"},
        {"squeeze " + png, "unknown action \"squeeze\"", 2},
    };
    for (const Case& c : cases) {
        const KelpRun r = kelp(c.arguments);
        EXPECT_EQ(r.code, c.code) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\nstderr: " << r.err;
    }
}
