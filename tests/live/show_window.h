// What the live tests share for a show under X: a private X server, the
// show's window, pixels read back from the server, saves as editors make
// them, and the positions kelp live prints.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "child_process.h"

// Xlib last: its macros (None, Bool, Status) would break what follows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace livetest {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, const std::string& text) {
    // Written beside and renamed into place, as many text editors save.
    const fs::path temporary = path.string() + ".swp";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, path);
}

// An X server of the test's own: the show's window is the only one on it.
struct PrivateDisplay {
    Child server;
    std::string name;
    PrivateDisplay(const fs::path& log) {
        int fds[2];
        if (pipe(fds) != 0) return;
        server = Child::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24",
                               "+extension", "GLX", "-nolisten", "tcp"},
                              log, false, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name = ":" + number;
    }
    ~PrivateDisplay() { server.end(); }
};

struct Rgb {
    int r = -1, g = -1, b = -1;
};

// The show's window: the one named as the show names it.
inline std::optional<Window> find_window(Display* d, Window w) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool ours = std::strcmp(name, "glKELP") == 0;
        XFree(name);
        if (ours) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = find_window(d, children[i]);
    if (children) XFree(children);
    return found;
}

// Xlib's default error handler ends the program. A read that races the
// show's window (found before it is mapped, or while it goes away) is a
// failed read to retry, not the end of the test.
inline int x_errors = 0;
inline int count_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

// Errors are counted by count_x_error, which the test installs once it has
// opened the display.
// The pixel at (fx, fy) of the window, as fractions of its size from the
// top left.
inline Rgb window_pixel(Display* d, Window w, double fx, double fy) {
    XSync(d, False);
    const int errors_before = x_errors;
    XWindowAttributes a;
    // XGetImage of a window that is not viewable is a BadMatch.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return {};
    const int x = std::clamp(static_cast<int>(a.width * fx), 0, a.width - 1);
    const int y = std::clamp(static_cast<int>(a.height * fy), 0, a.height - 1);
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    XSync(d, False);
    if (!image || x_errors != errors_before) {
        if (image) XDestroyImage(image);
        return {};
    }
    const unsigned long p = XGetPixel(image, 0, 0);
    Rgb out{static_cast<int>((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
            static_cast<int>((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
            static_cast<int>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))};
    XDestroyImage(image);
    return out;
}

inline Rgb centre_pixel(Display* d, Window w) { return window_pixel(d, w, 0.5, 0.5); }

// The last position kelp live printed, in seconds.
inline std::optional<double> last_position(const std::string& output) {
    static const std::regex line("position ([0-9.]+) s");
    std::optional<double> last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        last = std::stod((*it)[1]);
    return last;
}

}  // namespace livetest
