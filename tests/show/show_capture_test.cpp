// The built show (build/show, made by the build): kelp check passes on it,
// and the program captures a second and a half of each of its four parts
// at 320 x 240. Every frame must show something in the letterbox band, keep
// the bars black, and differ from the frame before it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "program_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path binaries = NEBEL_BINARY_DIR;
const fs::path show = binaries / "show";

constexpr int width = 320, height = 240;
// The letterbox band of a 320 x 240 window: rows 48 to 191 from the bottom.
constexpr int band_first = 48, band_last = 191;

using testsupport::quoted;

// The exit code; the commands send their output where they say.
int run(const std::string& command) { return testsupport::run_command(command).code; }

struct Part {
    const char* name;
    double from, to;  // seconds
};

// A stretch of each part. (Not the feedback of guitar_b: captured from its
// middle it starts from a black frame, not from what it had built up.)
const Part parts[] = {
    {"kaktus", 26.0, 27.5},
    {"guitar", 50.0, 51.5},
    {"nyx", 90.0, 91.5},
    {"shroom", 122.0, 123.5},
};

class ShowCapture : public ::testing::Test {
protected:
    // Each test runs only what it looks at, so that ctest, which runs every
    // test in a process of its own, captures each part once.
    static void SetUpTestSuite() {
        work = fs::temp_directory_path() / ("nebel_show_capture_" + std::to_string(::getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
    }
    static int capture(const Part& p) {
        char range[64];
        std::snprintf(range, sizeof range, " --from %.2f --to %.2f", p.from, p.to);
        return run(quoted(binaries / "nebelglanz") + " --batch --sound none --data " + quoted(show) + " --capture " +
                   quoted(work / p.name) + " --size 320x240" + range + " >" +
                   quoted(work / (std::string(p.name) + ".log")) + " 2>&1");
    }
    static void TearDownTestSuite() { fs::remove_all(work); }

    static std::string text_of(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static inline fs::path work;
};

TEST_F(ShowCapture, KelpCheckPassesOnTheBuiltShow) {
    const int check_code =
        run(quoted(binaries / "kelp") + " check " + quoted(show) + " >" + quoted(work / "check.out") + " 2>&1");
    const std::string out = text_of(work / "check.out");
    EXPECT_EQ(check_code, 0) << out;
    EXPECT_NE(out.find(": 0 errors,"), std::string::npos) << out;
}

class ShowPart : public ShowCapture, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ShowPart, FramesAreLitChangingAndKeepTheBarsBlack) {
    const std::size_t index = GetParam();
    const Part& part = parts[index];
    ASSERT_EQ(capture(part), 0) << text_of(work / (std::string(part.name) + ".log"));
    const int first = static_cast<int>(part.from * 60.0 + 0.5) + 1;
    const int last = static_cast<int>(part.to * 60.0 + 0.5);
    std::vector<uint8_t> previous;
    int frames = 0;
    for (int n = first; n <= last; ++n) {
        SCOPED_TRACE(std::string(part.name) + " frame " + std::to_string(n));
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", n);
        PngImage png;
        std::string error;
        ASSERT_TRUE(png_read_file((work / part.name / name).string(), png, error)) << error;
        ASSERT_EQ(png.width, static_cast<uint32_t>(width));
        ASSERT_EQ(png.height, static_cast<uint32_t>(height));
        ASSERT_EQ(png.channels, 3);
        ++frames;

        // Rows of the file run from the top; the band is counted from the bottom.
        long long band_sum = 0;
        int bar_lit = 0;
        for (int row = 0; row < height; ++row) {
            const int y = height - 1 - row;
            const bool in_band = y >= band_first && y <= band_last;
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &png.pixels[(static_cast<std::size_t>(row) * width + x) * 3];
                if (in_band) band_sum += p[0] + p[1] + p[2];
                else if (p[0] | p[1] | p[2]) ++bar_lit;
            }
        }
        const double band_mean = static_cast<double>(band_sum) / ((band_last - band_first + 1) * width * 3);
        EXPECT_GT(band_mean, 12.0) << "the band is (nearly) black";
        EXPECT_EQ(bar_lit, 0) << "pixels lit in the letterbox bars";

        if (!previous.empty()) {
            std::size_t changed = 0;
            for (std::size_t i = 0; i < png.pixels.size(); i += 3)
                if (png.pixels[i] != previous[i] || png.pixels[i + 1] != previous[i + 1] ||
                    png.pixels[i + 2] != previous[i + 2])
                    ++changed;
            // At least 1 % of the band moves from one frame to the next.
            EXPECT_GT(changed, static_cast<std::size_t>(width * (band_last - band_first + 1) / 100))
                << "the picture stands still";
        }
        previous = std::move(png.pixels);
    }
    EXPECT_EQ(frames, last - first + 1);
}

INSTANTIATE_TEST_SUITE_P(Parts, ShowPart, ::testing::Range<std::size_t>(0, std::size(parts)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(parts[info.param].name);
                         });

// A second of 3D in every part: the timedemo counts, per section of the
// timeline (the stretches between its marks, each inside one part), the
// objects and polygons that 3D scenes drew; over the second, both must be
// above 0, and no frame may take seconds.
struct ThreeD {
    const char* part;
    double from;  // seconds; the second after it draws a 3D scene throughout
};
const ThreeD three_d[] = {
    {"kaktus", 12.0},
    {"guitar", 45.0},
    {"nyx", 80.0},
    {"shroom", 110.0},
};

struct SectionCounts {
    long long frames = 0, objects = 0, polygons = 0;
};

// Sums the timedemo's section lines:
// "timedemo: section from 12.000 s: 60 frames, 120 objects, 5000 polygons, 0 particle systems drawn".
SectionCounts section_counts(const std::string& out) {
    SectionCounts sum;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("timedemo: section", 0) != 0) continue;
        const std::size_t colon = line.find(": ", 18);
        long long frames = 0, objects = 0, polygons = 0;
        if (colon == std::string::npos ||
            std::sscanf(line.c_str() + colon + 2, "%lld frames, %lld objects, %lld polygons", &frames, &objects,
                        &polygons) != 3)
            continue;
        sum.frames += frames;
        sum.objects += objects;
        sum.polygons += polygons;
    }
    return sum;
}

class ShowThreeD : public ShowCapture, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ShowThreeD, EveryPartDraws3D) {
    const ThreeD& p = three_d[GetParam()];
    char range[64];
    std::snprintf(range, sizeof range, " --from %.2f --to %.2f", p.from, p.from + 1.0);
    const fs::path log = work / (std::string(p.part) + "_timedemo.log");
    const int code = run(quoted(binaries / "nebelglanz") + " --batch --sound none --data " + quoted(show) +
                         " --timedemo --size 320x240" + range + " >" + quoted(log) + " 2>/dev/null");
    const std::string out = text_of(log);
    ASSERT_EQ(code, 0) << out;
    const SectionCounts c = section_counts(out);
    EXPECT_GE(c.frames, 59) << out;
    EXPECT_GT(c.objects, 0) << out;
    EXPECT_GT(c.polygons, 0) << out;
    // Not a speed test: a guard against a frame that takes seconds (a
    // runaway loop, a stall), far above anything the renderer needs even
    // with its shader cache cold.
    std::smatch longest;
    ASSERT_TRUE(std::regex_search(out, longest, std::regex("frame time min [0-9.]+ ms, median [0-9.]+ ms, "
                                                           "99th percentile [0-9.]+ ms, max ([0-9.]+) ms")))
        << out;
    EXPECT_LT(std::stod(longest[1]), 2000.0) << out;
}

INSTANTIATE_TEST_SUITE_P(Parts, ShowThreeD, ::testing::Range<std::size_t>(0, std::size(three_d)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(three_d[info.param].part);
                         });

}  // namespace
