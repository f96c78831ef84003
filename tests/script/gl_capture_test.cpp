// A one-second timeline of "GL" actions (tests/script/data/gl_capture.sqt),
// compiled by kelp, played by the program itself in capture mode, and the
// captured frames checked: the full-screen polygons inside the letterbox
// band, the viewport of negated fractions, a parameter curve over local
// time, a stencil mask and the stipple pattern.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "image/image.h"
#include "script/script_local.h"
#include "program_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path binaries = NEBEL_BINARY_DIR;
const fs::path sources = NEBEL_SOURCE_DIR;

using testsupport::quoted;

// The exit code; the commands send their output where they say.
int run(const std::string& command) { return testsupport::run_command(command).code; }

struct Frame {
    PngImage png;
    // Window coordinates: y from the bottom, as OpenGL counts.
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(png.height - 1 - y) * png.width + x) * 3;
        return {png.pixels[i], png.pixels[i + 1], png.pixels[i + 2]};
    }
};

bool near(const std::array<int, 3>& p, int r, int g, int b, int tol = 1) {
    return std::abs(p[0] - r) <= tol && std::abs(p[1] - g) <= tol && std::abs(p[2] - b) <= tol;
}

class GlCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("nebel_gl_capture_" + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "data" / "scr");
        ok = run("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame " +
                 quoted(work / "data" / "strom.mp3")) == 0 &&
             run(quoted(binaries / "kelp") + " sqp compile " +
                 quoted(sources / "tests" / "script" / "data" / "gl_capture.sqt") + " " +
                 quoted(work / "data" / "scr" / "script.sqp")) == 0 &&
             run("cd " + quoted(work) + " && " + quoted(binaries / "nebelglanz") +
                 " --batch --sound none --data " + quoted(work / "data") + " --capture " +
                 quoted(work / "frames") + " --size 320x240 --from 0 --to 1 2>" + quoted(work / "log")) == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(work); }

    static Frame frame(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", n);
        Frame f;
        std::string error;
        EXPECT_TRUE(png_read_file((work / "frames" / name).string(), f.png, error)) << error;
        EXPECT_EQ(f.png.width, 320u);
        EXPECT_EQ(f.png.height, 240u);
        EXPECT_EQ(f.png.channels, 3);
        if (f.png.channels != 3 || f.png.width != 320 || f.png.height != 240) f.png.pixels.assign(320 * 240 * 3, 0);
        return f;
    }

    static inline fs::path work;
    static inline bool ok = false;
};

constexpr int navy = 128;  // clear colour 0.5

}  // namespace

TEST_F(GlCapture, EveryFrameOfTheRangeIsCaptured) {
    ASSERT_TRUE(ok) << "capture failed; see " << (work / "log");
    EXPECT_TRUE(fs::exists(work / "frames" / "frame_000001.png"));
    EXPECT_TRUE(fs::exists(work / "frames" / "frame_000060.png"));
    EXPECT_FALSE(fs::exists(work / "frames" / "frame_000061.png"));
}

TEST_F(GlCapture, PolygonsFillTheBandAndTheLeftHalfFollowsItsCurve) {
    ASSERT_TRUE(ok);
    for (int n : {1, 15, 30, 59, 60}) {
        SCOPED_TRACE(n);
        const Frame f = frame(n);
        // R rises linearly to 1 at local time 61: rnd(255 n / 61).
        const int red = static_cast<int>(255.0 * n / 61.0 + 0.5);
        for (int y : {48, 120, 191})
            for (int x : {0, 80, 159}) EXPECT_TRUE(near(f.at(x, y), red, 0, 0)) << x << "," << y;
        // The right half keeps the clear colour; the bars stay black.
        EXPECT_TRUE(near(f.at(160, 120), 0, 0, navy)) << f.at(160, 120)[2];
        EXPECT_TRUE(near(f.at(319, 50), 0, 0, navy));
        for (int y : {0, 47, 192, 239}) {
            EXPECT_TRUE(near(f.at(10, y), 0, 0, 0)) << y;
            EXPECT_TRUE(near(f.at(300, y), 0, 0, 0)) << y;
        }
    }
}

TEST_F(GlCapture, GreenShowsOnlyInsideTheStencilMask) {
    ASSERT_TRUE(ok);
    const Frame f = frame(20);
    for (int y : {60, 80, 99})
        for (int x : {200, 240, 279}) EXPECT_TRUE(near(f.at(x, y), 0, 255, 0)) << x << "," << y;
    for (auto [x, y] : {std::pair{199, 80}, std::pair{280, 80}, std::pair{240, 59}, std::pair{240, 100},
                        std::pair{300, 150}})
        EXPECT_TRUE(near(f.at(x, y), 0, 0, navy)) << x << "," << y;
}

TEST_F(GlCapture, StippleFromFrameThirtyOn) {
    ASSERT_TRUE(ok);
    const auto& pattern = gl_stipple_pattern();
    const Frame before = frame(29);
    const Frame after = frame(45);
    int white = 0, wrong = 0;
    for (int y = 120; y < 184; ++y)
        for (int x = 200; x < 264; ++x) {
            EXPECT_TRUE(near(before.at(x, y), 0, 0, navy));
            const uint8_t byte = pattern[static_cast<std::size_t>((y % 32) * 4 + (x % 32) / 8)];
            const bool bit = (byte >> (7 - x % 8)) & 1;
            const bool lit = after.at(x, y)[0] > 128;
            wrong += bit != lit;
            white += lit;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(white, 200);
    // Outside the square nothing is stippled.
    EXPECT_TRUE(near(after.at(270, 150), 0, 0, navy));
}
