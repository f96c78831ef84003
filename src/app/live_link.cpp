#include "app/live_link.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {
// The live link's state: the entry points in use and whether they connected.
struct LiveLinkState {
    LiveLinkEntryPoints entry;
    bool complete = false;   // all the calls the show needs are there
    bool connected = false;  // the calls go to the library
};
LiveLinkState& state() {
    static LiveLinkState s;
    return s;
}

template <typename Fn>
void look_up(void* library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(library_symbol(library, name));
}
}  // namespace

bool live_link_attach(const LiveLinkEntryPoints& entry_points) {
    state().entry = entry_points;
    state().connected = false;
    state().complete = false;
    const LiveLinkEntryPoints& e = state().entry;
    const bool complete = e.start_sock && e.set_frame && e.reload && e.script_addr && e.script_len;
    if (!complete) return false;
    // "SCRIPTADDR" gives 32 bits; where a pointer is wider, the script's
    // address would be cut. A library without "SCRIPTPTR" is refused before
    // it connects, rather than read through a truncated pointer.
    if (sizeof(void*) > sizeof(int32_t) && !e.script_ptr) {
        std::fprintf(stderr, "live link: the library has no SCRIPTPTR, which a 64-bit show needs; not used\n");
        state().entry = {};
        return false;
    }
    state().complete = true;
    state().connected = e.start_sock() == 1;
    return state().connected;
}

bool live_link_set_mode(bool debug) {
    LiveLinkState& s = state();
    if (!s.complete) return false;
    // A library of the first kind cannot be told; it serves debug mode
    // only over the connection it has.
    if (!s.entry.set_mode) return debug && s.connected;
    const bool running = s.entry.set_mode(debug ? 1 : 0) == 1;
    if (debug) s.connected = running;
    return debug && running;
}

void live_link_detach() {
    state() = {};
}

namespace {
// The library built with the show lies next to the program; the usual
// library search comes second.
void* open_library() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string path(exe, static_cast<std::size_t>(n));
        path = path.substr(0, path.rfind('/') + 1) + live_link_library_name;
        if (access(path.c_str(), F_OK) == 0) return library_open(path.c_str());
    }
    return library_open(live_link_library_name);
}
}  // namespace

bool live_link_open() {
    void* library = open_library();
    if (!library) return false;
    LiveLinkEntryPoints found;
    look_up(library, "STARTSOCK", found.start_sock);
    look_up(library, "SETFRAME", found.set_frame);
    look_up(library, "RELOAD", found.reload);
    look_up(library, "SCRIPTADDR", found.script_addr);
    look_up(library, "SCRIPTLEN", found.script_len);
    look_up(library, "SCRIPTPTR", found.script_ptr);
    look_up(library, "SETMODE", found.set_mode);
    look_up(library, "CONTENTRELOAD", found.content_reload);
    look_up(library, "CONTENTDONE", found.content_done);
    return live_link_attach(found);
}

bool live_link_reload_pending() {
    return state().connected && (state().entry.reload() & 0xFF) != 0;
}

const uint8_t* live_link_script_address() {
    if (!state().connected) return nullptr;
    if (state().entry.script_ptr) return state().entry.script_ptr();
    // Only reached where addresses fit in 32 bits (see live_link_attach).
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(state().entry.script_addr())));
}

bool live_link_content_reload_pending() {
    return state().connected && state().entry.content_reload && state().entry.content_reload() == 1;
}

void live_link_content_done(int32_t milliseconds) {
    if (state().connected && state().entry.content_done) state().entry.content_done(milliseconds);
}

int32_t live_link_script_length() { return state().connected ? state().entry.script_len() : -1; }

int32_t live_link_exchange_position(int32_t q) { return state().connected ? state().entry.set_frame(q) : q; }
