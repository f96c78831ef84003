/*
 * Creates a private directory, points the environment at it and has std::atexit remove it; a
 * second helper polls the X display.
 */
#include "temp_dir.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace testsupport {

namespace {
std::string private_dir;

void remove_private_dir() {
    if (private_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(private_dir, ec);
}
}  // namespace

void use_private_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/nebeltest.XXXXXX";
    // mkdtemp replaces the XXXXXX in place; if it fails, the environment stays as it was.
    if (!mkdtemp(pattern.data())) return;
    private_dir = pattern;
    const std::string with_slash = private_dir + "/";
    setenv("TEST_TMPDIR", with_slash.c_str(), 1);
    setenv("TMPDIR", private_dir.c_str(), 1);
    std::atexit(remove_private_dir);
}

bool wait_for_display() {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return true;
        }
        // The pauses grow from 10 to 400 ms, 10 * (1 + ... + 40) = 8200 ms if no attempt succeeds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 10 * attempt));
    }
    return false;
}

}  // namespace testsupport
