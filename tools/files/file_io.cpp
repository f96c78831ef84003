/*
 * Moves whole files between disk and memory, reporting failure through return values. read_input
 * does the reading, and read_file and the two optional-returning readers are layers over it that
 * drop the reason. check_input repeats its opening steps without reading any data. On the writing
 * side, write_file_making_directories prepares the parent path and then hands over to write_file.
 * No state is kept between calls.
 */
#include "files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tools {

namespace {

// The system's words for errno, as the rest of a message reads: lower case.
std::string system_reason(int error) {
    // ENOTDIR means that a component used as a directory in the path is something else, so the
    // file cannot exist there either.
    if (error == ENOENT || error == ENOTDIR) return "no such file";
    if (error == EISDIR) return "is a directory";
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

// Plain POSIX calls rather than a stream: libstdc++'s file streams open a
// directory without complaint and then throw from the first read, and an
// exception is the one way a command must never end.
bool read_input(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
    bytes.clear();
    reason.clear();
    if (path.empty()) {
        reason = "no such file";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = system_reason(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The reason is taken before close, which may itself change errno.
        reason = system_reason(errno);
        ::close(fd);
        return false;
    }
    // Opening a directory read-only succeeds on POSIX, so it has to be caught here, before the
    // first read.
    if (S_ISDIR(st.st_mode)) {
        reason = "is a directory";
        ::close(fd);
        return false;
    }
    // The size is only a hint to save reallocations; the loop runs until read returns 0, so pipes
    // and files that change size still work.
    if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            // A signal arrived before any data was transferred, so the same read is tried again.
            if (errno == EINTR) continue;
            reason = system_reason(errno);
            ::close(fd);
            // Drops the chunks already gathered, so a false return always leaves bytes empty.
            bytes.clear();
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

bool check_input(const std::string& path, std::string& reason) {
    reason.clear();
    if (path.empty()) {
        reason = "no such file";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = system_reason(errno);
        return false;
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    if (!ok) reason = system_reason(errno);
    else if (S_ISDIR(st.st_mode)) reason = "is a directory";
    ::close(fd);
    return reason.empty();
}

std::optional<std::string> read_text_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes)) return std::nullopt;
    return bytes;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    std::string reason;
    return read_input(path, bytes, reason);
}

bool write_file_making_directories(const std::string& path, std::span<const uint8_t> bytes) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // The error is not examined: if the directory is still absent, write_file fails to open its
    // temporary file and returns false.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return write_file(path, bytes);
}

bool write_file(const std::string& path, std::span<const uint8_t> bytes) {
    const std::string tmp = path + ".kelp-tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that it runs even after a short write; it also flushes buffered data,
    // so its failure counts as a failed write. The rename is reached only when both succeeded.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace tools
