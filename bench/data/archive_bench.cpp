// Reading the last 4 KiB of a large deflated entry: resumed at the last
// access point of the "OMZ" index, against decoding from the entry's start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "data/archive_local.h"

namespace {

// The timed read starts at 4 194 304 - 4096 = 4 190 208, so decoding from the start has to get
// through almost the whole entry first.
constexpr std::size_t entry_size = 4u << 20;  // 4 MiB of script-like text
constexpr std::size_t tail_size = 4096;

// Picks words with a fixed seed and a plain modulo, so every run builds and compresses the same
// bytes.
std::vector<uint8_t> script_text(std::size_t size) {
    static const char* const words[] = {"SPRITE ", "MOVELIST ", "SCENE3D ", "0.250 ", "1.000 ",
                                        "kaktus ", "guitar ", "nyx ", "shroom ", "\r\n"};
    std::mt19937 gen(42);
    std::vector<uint8_t> out;
    // The last word starts at size - 1 at the latest and the longest has 9 characters, so the text
    // overshoots by at most 8 bytes and the vector never reallocates.
    out.reserve(size + 16);
    while (out.size() < size) {
        std::string_view w = words[gen() % 10];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

// Both entries describe the same compressed bytes in one mounted archive. "indexed" points into
// that archive's entry list, so the archive has to stay mounted while the benchmarks run.
struct Fixture {
    const Archive* archive = nullptr;
    const ArchiveEntry* indexed = nullptr;
    ArchiveEntry plain;  // the same entry without its access points
    std::vector<uint8_t> expected_tail;
    uint32_t every_kib = 0;

    Fixture() {
        std::string dir = (std::filesystem::temp_directory_path() / "nebel_bench_XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so the path below can be built only
        // after it.
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        const std::string path = dir + "/big.dat";
        std::vector<PakFile> files = {{"scr/big.txt", script_text(entry_size)}};
        PakImage image;
        std::string error;
        if (!pak_build_image(files, PakOptions{}, image, error)) std::abort();
        every_kib = image.every_kib;
        {
            // The inner block closes the stream, which flushes the file before it is mounted.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.bytes.data()),
                      static_cast<std::streamsize>(image.bytes.size()));
        }
        archive = archive_mount(path, 0);
        if (archive == nullptr || archive->entries.size() != 1) std::abort();
        std::filesystem::remove_all(dir);  // the archive stays open
        indexed = &archive->entries[0];
        // Without deflate or access points both reads would take the same route and the comparison
        // would mean nothing.
        if (indexed->method != archive_method_deflate || indexed->access_points.empty()) std::abort();
        plain = *indexed;
        plain.access_points.clear();
        // Taken from the source text and not from a decoded read, so a decoding error shows up in
        // the comparison.
        expected_tail.assign(files[0].data.end() - tail_size, files[0].data.end());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The comparison is inside the timed region of both variants and costs them the same. The caller
// has to size "out" to tail_size beforehand, as the read writes through its raw pointer.
void read_tail(const ArchiveEntry& entry, std::vector<uint8_t>& out) {
    const Fixture& f = fixture();
    if (archive_entry_read(*f.archive, entry, entry_size - tail_size, tail_size, out.data()) != tail_size ||
        out != f.expected_tail) {
        std::abort();
    }
}

void BM_ReadLast4KiB_WithIndex(benchmark::State& state) {
    fixture();  // built once, outside the timed loop
    std::vector<uint8_t> out(tail_size);
    for (auto _ : state) {
        read_tail(*fixture().indexed, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the bytes delivered, not those decoded on the way, so the rates of the two variants
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tail_size));
    state.counters["points"] = static_cast<double>(fixture().indexed->access_points.size());
    state.counters["every_kib"] = fixture().every_kib;
}
BENCHMARK(BM_ReadLast4KiB_WithIndex)->Unit(benchmark::kMicrosecond);

void BM_ReadLast4KiB_WithoutIndex(benchmark::State& state) {
    fixture();  // built once, outside the timed loop
    std::vector<uint8_t> out(tail_size);
    for (auto _ : state) {
        read_tail(fixture().plain, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tail_size));
}
BENCHMARK(BM_ReadLast4KiB_WithoutIndex)->Unit(benchmark::kMicrosecond);

// Both reads in turn, reporting how many times faster the indexed one is.
void BM_ReadLast4KiB_Speedup(benchmark::State& state) {
    fixture();
    std::vector<uint8_t> out(tail_size);
    double with_ns = 0, without_ns = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        read_tail(*fixture().indexed, out);
        auto t1 = std::chrono::steady_clock::now();
        read_tail(fixture().plain, out);
        auto t2 = std::chrono::steady_clock::now();
        with_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        without_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["with_index_us"] = with_ns / n / 1000.0;
    state.counters["without_index_us"] = without_ns / n / 1000.0;
    // A ratio of the sums, so long iterations weigh more. With 1 000 000 ns against 50 000 000 ns
    // over 10 iterations the counters show 100 us, 5000 us and 50.
    state.counters["speedup"] = without_ns / with_ns;
}
BENCHMARK(BM_ReadLast4KiB_Speedup)->Unit(benchmark::kMillisecond);

}  // namespace
