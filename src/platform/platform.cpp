#include "platform/platform.h"
#include "platform/platform_local.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

namespace {

struct NamedExitAction {
    ExitAction action;
    const char* name;
};

// Everything the platform layer remembers between calls.
struct PlatformState {
    bool batch_mode = false;
    std::vector<NamedExitAction> exit_actions;
    std::function<void()> exit_hook;
    // The screen saver is suspended through the X server; the connection
    // stays open while it is suspended because closing it ends the
    // suspension.
    Display* saver_display = nullptr;
    bool saver_suspended = false;
    // Set by the termination signals' handler.
    std::atomic<bool> exit_requested{false};
};

PlatformState& platform_state() {
    static PlatformState state;
    return state;
}

bool batch_from_environment() {
    const char* value = std::getenv("NEBEL_BATCH");
    return value && value[0] && std::strcmp(value, "0") != 0;
}

// "\r" separates the lines of a message; standard error wants "\n".
std::string text_for_terminal(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r') {
            if (i + 1 < out.size() && out[i + 1] == '\n') out.erase(i, 1);
            else out[i] = '\n';
        }
    }
    return out;
}

int ask_dialog(const std::string& text, const std::string& caption, uint32_t flags) {
    Fl::scheme("gtk+");
    if ((flags & 0x0F) == mb_yesno) {
        // fl_choice puts the first button on the left; answer 1 is "Yes".
        std::string title = caption;
        fl_message_title(title.c_str());
        int answer = fl_choice("%s", "No", "Yes", nullptr, text.c_str());
        return answer == 1 ? id_yes : id_no;
    }
    fl_message_title(caption.c_str());
    if ((flags & 0xF0) == mb_iconwarning) fl_alert("%s", text.c_str());
    else fl_message("%s", text.c_str());
    return id_ok;
}

int show_dialog(const std::string& text, const std::string& caption, uint32_t flags) {
    // FLTK's own connection attempt would end the program when the server
    // is busy for a moment.
    if (!fl_display) {
        if (Display* display = open_x_display()) fl_open_display(display);
    }
    const int answer = ask_dialog(text, caption, flags);
    // The dialog's window is taken down by a request that waits in the
    // connection's buffer; once GLUT's loop runs, nothing of FLTK would
    // send it, and the answered dialog would stay on the screen.
    Fl::flush();
    return answer;
}

}  // namespace

// A busy X server refuses a connection now and then ("Resource temporarily
// unavailable" while its listen queue is full), so a failed open is tried
// again a few times before the display counts as absent.
Display* open_x_display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !name[0]) return nullptr;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Display* display = XOpenDisplay(name)) return display;
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 5 * attempt));
    }
    return nullptr;
}

void platform_set_batch(bool batch) { platform_state().batch_mode = batch; }
bool platform_batch() { return platform_state().batch_mode || batch_from_environment(); }

bool display_available() {
    Display* display = open_x_display();
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

int message_box(std::string_view text, std::string_view caption, uint32_t flags) {
    std::string terminal = text_for_terminal(text);
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(caption.size()), caption.data(),
                 terminal.c_str());
    std::fflush(stderr);
    const bool question = (flags & 0x0F) == mb_yesno;
    if (platform_batch() || !display_available()) return question ? id_no : id_ok;
    return show_dialog(terminal, std::string(caption), flags);
}

void exit_action_register(ExitAction action, const char* name) {
    platform_state().exit_actions.push_back({action, name ? name : ""});
}

void exit_actions_clear() { platform_state().exit_actions.clear(); }
std::size_t exit_action_count() { return platform_state().exit_actions.size(); }

void platform_set_exit_hook(std::function<void()> hook) { platform_state().exit_hook = std::move(hook); }

void program_exit(int code) {
    const char* trace = std::getenv("NEBEL_TRACE_EXIT");
    const bool tracing = trace && std::strcmp(trace, "1") == 0;
    // Most recent first. Each action is taken off the list before it runs,
    // so that an exit from inside an action runs the remaining ones, and
    // none twice.
    auto& actions = platform_state().exit_actions;
    while (!actions.empty()) {
        const NamedExitAction next = actions.back();
        actions.pop_back();
        if (tracing) std::fprintf(stderr, "exit action: %s\n", next.name);
        next.action();
    }
    if (tracing) std::fprintf(stderr, "exit: code %d\n", code);
    std::fflush(stdout);
    std::fflush(stderr);
    if (platform_state().exit_hook) platform_state().exit_hook();
    std::_Exit(code);
}

namespace {
void note_exit_request(int) { platform_state().exit_requested.store(true); }
}  // namespace

void exit_on_signals() {
    platform_state();  // made before any signal can reach the handler
    struct sigaction action {};
    action.sa_handler = note_exit_request;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool exit_requested() { return platform_state().exit_requested.load(); }

void sleep_ms(int32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t monotonic_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

int64_t cpu_clock_us(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

int64_t thread_cpu_us() { return cpu_clock_us(CLOCK_THREAD_CPUTIME_ID); }

int64_t process_cpu_us() { return cpu_clock_us(CLOCK_PROCESS_CPUTIME_ID); }

void* library_open(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

namespace {
Display* saver_connection() {
    if (!platform_state().saver_display) platform_state().saver_display = open_x_display();
    return platform_state().saver_display;
}
}  // namespace

bool screen_saver_active() {
    Display* display = saver_connection();
    if (!display) return false;
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
    return timeout > 0 && !platform_state().saver_suspended;
}

void screen_saver_set_active(bool active) {
    Display* display = saver_connection();
    if (!display) return;
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(display, &event_base, &error_base)) return;
    XScreenSaverSuspend(display, active ? False : True);
    XFlush(display);
    platform_state().saver_suspended = !active;
}

namespace {
// X reports the depth of the pixels' colour bits; a 24-bit visual is
// stored in 32-bit pixels, which is what a colour depth means to the show.
int32_t mode_bits(Display* display) {
    const int depth = DefaultDepth(display, DefaultScreen(display));
    return depth == 24 ? 32 : depth;
}
}  // namespace

std::vector<DisplayMode> display_modes() {
    std::vector<DisplayMode> modes;
    Display* display = open_x_display();
    if (!display) return modes;
    const int32_t bits = mode_bits(display);
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
        XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
        if (resources) {
            // In the server's order, unsorted, and every mode: modes that
            // differ only in their refresh rate give equal entries, and the
            // launcher's list shows them all.
            for (int i = 0; i < resources->nmode; ++i) {
                const XRRModeInfo& info = resources->modes[i];
                modes.push_back({static_cast<int32_t>(info.width), static_cast<int32_t>(info.height), bits});
            }
            XRRFreeScreenResources(resources);
        }
    }
    if (modes.empty()) {
        const int screen = DefaultScreen(display);
        modes.push_back({DisplayWidth(display, screen), DisplayHeight(display, screen), bits});
    }
    XCloseDisplay(display);
    return modes;
}

DisplayMode display_current_mode() {
    Display* display = open_x_display();
    if (!display) return {};
    const int screen = DefaultScreen(display);
    const DisplayMode mode{DisplayWidth(display, screen), DisplayHeight(display, screen), mode_bits(display)};
    XCloseDisplay(display);
    return mode;
}
