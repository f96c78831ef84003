// The image codec on real pictures from Debian's packages (photographs and
// drawings of the mate-backgrounds package, found at run time and brought to
// at most 1024 pixels a side as PNG with ffmpeg): file size and PSNR against
// the PNG, and decoding time against libpng decoding the same PNG. CPU time
// is the whole process's, as the decoder of large pictures uses a second
// thread.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image/image.h"

namespace {

namespace fs = std::filesystem;

// The kind is only a label for the printed table; both kinds go through the same conversion and
// encoding.
struct Source {
    const char* path;
    const char* kind;
};

// Photographs (JPEG in the package) and drawings (PNG).
const Source sources[] = {
    {"/usr/share/backgrounds/mate/nature/LadyBird.jpg", "photo"},
    {"/usr/share/backgrounds/mate/nature/Dune.jpg", "photo"},
    {"/usr/share/backgrounds/mate/nature/Wood.jpg", "photo"},
    {"/usr/share/backgrounds/mate/desktop/Ubuntu-Mate-Cold-no-logo.png", "drawing"},
    {"/usr/share/backgrounds/mate/desktop/Stripes.png", "drawing"},
    {"/usr/share/backgrounds/mate/abstract/Spring.png", "drawing"},
};

// Has to be one of summary_qualities, because prepare() encodes at those only and main() looks
// this one up for decoding and for the deflated size.
constexpr int bench_quality = 75;
const int summary_qualities[] = {50, 75, 90};

// The PNG bytes are the baseline for size and decoding time, and "rgb" is the reference for
// encoding and PSNR. A quality whose encoding fails gets no PSNR entry, which the table prints as
// nan.
struct Picture {
    std::string name, kind;
    std::vector<uint8_t> png_bytes;
    PngImage rgb;
    std::map<int, std::vector<uint8_t>> encoded;  // by quality
    std::map<int, double> psnr;
};

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares packed 3-byte RGB with 4-byte pixels in blue, green, red order and ignores the fourth
// byte. The pixel count comes from the first buffer, so the second must hold at least as many
// pixels.
double psnr_rgb(const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& bgr0) {
    double sum = 0;
    const std::size_t n = rgb.size() / 3;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            // Index 2 - c swaps red and blue: for pixel 1, red is rgb[3] against bgr0[6].
            const double d = static_cast<double>(rgb[3 * i + c]) - bgr0[4 * i + 2 - c];
            sum += d * d;
        }
    // Identical pictures have no error, and the formula below would divide by zero.
    if (sum == 0) return INFINITY;
    // The mean squared error is sum / (3n). If every channel is off by 5, that is 25, and 10
    // log10(65025 / 25) gives about 34.2 dB.
    return 10 * std::log10(255.0 * 255.0 * 3 * n / sum);
}

std::size_t deflated_size(const std::vector<uint8_t>& bytes) {
    // compressBound gives the worst-case length, so the output always fits. "size" goes into
    // compress2 as the capacity and comes back as the length written.
    uLongf size = compressBound(bytes.size());
    std::vector<Bytef> out(size);
    compress2(out.data(), &size, bytes.data(), bytes.size(), 9);
    return size;
}

// A source that is missing, fails to convert or is not three-channel is left out, so the benchmark
// runs with whatever pictures remain.
std::vector<Picture> prepare(const fs::path& work) {
    std::vector<Picture> pictures;
    for (const Source& s : sources) {
        if (!fs::exists(s.path)) continue;
        Picture p;
        p.name = fs::path(s.path).stem().string();
        p.kind = s.kind;
        const fs::path png = work / (p.name + ".png");
        // The width is capped at 1024 and -2 derives an even height that keeps the proportions:
        // 1920 x 1080 becomes 1024 x 576, while a picture 800 wide keeps its width. The inner
        // quotes keep the comma in min() from ending the filter, and rgb24 drops any alpha.
        const std::string command = "ffmpeg -v error -y -i '" + std::string(s.path) +
                                    "' -vf \"scale='min(1024,iw)':-2\" -pix_fmt rgb24 '" + png.string() + "'";
        if (std::system(command.c_str()) != 0) continue;
        p.png_bytes = read_bytes(png);
        std::string error;
        // The encoder call and psnr_rgb both count on three bytes per pixel.
        if (!png_read_memory(p.png_bytes, p.rgb, error) || p.rgb.channels != 3) continue;
        for (int q : summary_qualities) {
            const auto file = image_encode(p.rgb.pixels, static_cast<int32_t>(p.rgb.width),
                                           static_cast<int32_t>(p.rgb.height), 3, {-1, q, false}, error);
            if (!file) continue;
            p.encoded[q] = *file;
            std::vector<uint8_t> pixels;
            ImageHeader header;
            image_decode_bytes(*file, pixels, header, true);
            p.psnr[q] = psnr_rgb(p.rgb.pixels, pixels);
        }
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// Keeps each run's time per iteration to compare the two decoders.
class TimingReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by names such as "decode_wavelet/Dune", which main() builds again to look the times up
    // after the run.
    std::map<std::string, double> seconds, cpu_seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Skipped runs would divide by zero below.
            if (r.iterations == 0) continue;
            // By the registered name, without the "/process_time" suffix.
            const std::string& name = r.run_name.function_name;
            // The accumulated time covers all iterations: 0.5 s over 100 iterations is stored as
            // 0.005 s. A later run of the same name replaces the earlier one.
            seconds[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
            cpu_seconds[name] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const fs::path work = fs::temp_directory_path() / "nebel_image_bench";
    fs::create_directories(work);
    std::printf("preparing pictures (ffmpeg to PNG, encoding at qualities 50, 75, 90)...\n");
    std::vector<Picture> pictures = prepare(work);
    if (pictures.empty()) {
        std::printf("no reference pictures found (install mate-backgrounds and ffmpeg)\n");
        return 0;
    }
    // The lambdas registered here keep references into "pictures" and run only in
    // RunSpecifiedBenchmarks, so the vector must not grow, shrink or go away before then.
    for (Picture& p : pictures) {
        const std::vector<uint8_t>& file = p.encoded[bench_quality];
        benchmark::RegisterBenchmark(("decode_wavelet/" + p.name).c_str(), [&file](benchmark::State& state) {
            std::vector<uint8_t> pixels;
            ImageHeader header;
            for (auto _ : state) {
                image_decode_bytes(file, pixels, header, true);
                benchmark::DoNotOptimize(pixels.data());
            }
        })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
        const std::vector<uint8_t>& png = p.png_bytes;
        benchmark::RegisterBenchmark(("decode_png/" + p.name).c_str(), [&png](benchmark::State& state) {
            PngImage image;
            std::string error;
            for (auto _ : state) {
                png_read_memory(png, image, error);
                benchmark::DoNotOptimize(image.pixels.data());
            }
        })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
    }
    TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-26s %-8s %-10s %9s | %-28s | %-23s | %s\n", "picture", "kind", "size", "PNG bytes",
                "wavelet/PNG size q50 q75 q90", "PSNR dB q50 q75 q90", "q75 deflated/PNG, decode time/PNG real cpu");
    for (const Picture& p : pictures) {
        std::printf("%-26s %-8s %4ux%-5u %9zu |", p.name.c_str(), p.kind.c_str(), p.rgb.width, p.rgb.height,
                    p.png_bytes.size());
        for (int q : summary_qualities)
            std::printf("  %6.3f", p.encoded.count(q) ? double(p.encoded.at(q).size()) / p.png_bytes.size() : NAN);
        std::printf("      |");
        for (int q : summary_qualities) std::printf("  %5.1f", p.psnr.count(q) ? p.psnr.at(q) : NAN);
        std::printf("   |");
        // Shows how much deflate can still take out of the encoded file: a value close to the q75
        // ratio means hardly anything.
        const double deflated = double(deflated_size(p.encoded.at(bench_quality))) / p.png_bytes.size();
        // A benchmark left out by a command-line filter has no entry, and operator[] then yields
        // 0. The check on the PNG time below turns that into nan instead of a division by zero.
        const double ours = reporter.seconds["decode_wavelet/" + p.name];
        const double theirs = reporter.seconds["decode_png/" + p.name];
        const double ours_cpu = reporter.cpu_seconds["decode_wavelet/" + p.name];
        const double theirs_cpu = reporter.cpu_seconds["decode_png/" + p.name];
        // Below 1 the wavelet decoder is the faster one: 6 ms against 12 ms prints 0.50. A CPU
        // ratio above the real-time ratio points to work spread over threads.
        std::printf("  %6.3f  %6.2f %6.2f\n", deflated, theirs > 0 ? ours / theirs : NAN,
                    theirs_cpu > 0 ? ours_cpu / theirs_cpu : NAN);
    }
    fs::remove_all(work);
    return 0;
}
