// Helpers of the content-file tests: a scratch directory that is also the
// working directory, file writing, and hand-made ZIP records for archives
// that no packer would write.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "data/archive_local.h"

namespace datatest {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text that deflates well but not trivially: words in random order.
inline Bytes text_bytes(std::size_t size, uint32_t seed) {
    static const char* const words[] = {"nebel ", "glanz ", "sprite ", "scene ", "kaktus ",
                                        "guitar ", "nyx ", "shroom ", "flare ", "terrain\r\n"};
    std::mt19937 gen(seed);
    Bytes out;
    out.reserve(size + 16);
    while (out.size() < size) {
        std::string_view w = words[gen() % 10];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

inline Bytes noise_bytes(std::size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

inline Bytes raw_deflate(const Bytes& input, int level = 6) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, input.size()) + 16);
    zs.next_in = const_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline void put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void append(Bytes& out, std::string_view more) { out.insert(out.end(), more.begin(), more.end()); }

// A local header record with the given fields, followed by data.
struct LocalRecord {
    std::string name;
    int method = 0;
    Bytes data;          // as stored after the header
    int64_t compressed_size = -1;  // -1: data.size()
    int64_t size = -1;   // -1: data.size() (stored) — set it for deflate
    std::size_t extra_length = 0;
    int64_t name_length = -1;  // -1: name.size()
};

inline Bytes local_record(const LocalRecord& r) {
    Bytes out;
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(r.method));
    put16(out, 0);
    put16(out, 0x21);
    put32(out, 0);  // CRC: never looked at
    put32(out, static_cast<uint32_t>(r.compressed_size < 0 ? r.data.size() : r.compressed_size));
    put32(out, static_cast<uint32_t>(r.size < 0 ? r.data.size() : r.size));
    put16(out, static_cast<uint32_t>(r.name_length < 0 ? r.name.size() : r.name_length));
    put16(out, static_cast<uint32_t>(r.extra_length));
    append(out, r.name);
    out.insert(out.end(), r.extra_length, 0xAB);
    append(out, r.data);
    return out;
}

// The start of a central directory (the walk stops at its signature) and
// an end record carrying comment.
inline Bytes directory_and_end(const Bytes& comment) {
    Bytes out;
    put32(out, 0x02014B50);
    out.insert(out.end(), 42, 0);
    put32(out, 0x06054B50);
    out.insert(out.end(), 16, 0);
    put16(out, static_cast<uint32_t>(comment.size()));
    append(out, comment);
    return out;
}

struct IndexPoint {
    uint32_t compressed_offset = 0;
    uint32_t uncompressed_offset = 0;
    uint32_t bit_state = 0;
    uint16_t window_position = 0;
    Bytes window_data;                // runs: offset, length, bytes
    int32_t data_length_field = -1;   // -1: window_data.size()
};

inline void index_block(Bytes& index, std::string_view name, const std::vector<IndexPoint>& points) {
    append(index, name);
    index.push_back(0);
    for (const IndexPoint& p : points) {
        put32(index, p.compressed_offset);
        put32(index, p.uncompressed_offset);
        put32(index, p.bit_state);
        put16(index, p.window_position);
        put16(index, static_cast<uint32_t>(p.data_length_field < 0 ? p.window_data.size()
                                                                    : p.data_length_field));
        append(index, p.window_data);
    }
    index.push_back(0xFF);
}

inline Bytes window_run(uint16_t offset, const Bytes& bytes) {
    Bytes out;
    put16(out, offset);
    put16(out, static_cast<uint32_t>(bytes.size()));
    append(out, bytes);
    return out;
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) { return std::system(command.c_str()); }

inline bool have_tool(const char* name) {
    return run(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Each test gets a fresh scratch directory as its working directory, no
// mounted archives and free load slots.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "nebel_data_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
        data_reset();
    }
    void TearDown() override {
        data_reset();
        std::filesystem::current_path(old_dir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path path(std::string_view name) const { return dir_ / name; }

    std::filesystem::path dir_;
    std::filesystem::path old_dir_;
};

// The whole of a loaded file.
inline Bytes loaded_bytes(const FileBuffer& buf) {
    auto rest = file_remaining(buf);
    return Bytes(rest.begin(), rest.end());
}

inline Bytes load(std::string_view name) {
    FileBuffer buf;
    file_load(buf, name);
    Bytes out = loaded_bytes(buf);
    file_close(buf);
    return out;
}

}  // namespace datatest
