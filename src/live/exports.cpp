// libvex_live.so: the calls the show looks up by name. One client per
// process, started by STARTSOCK and stopped when the library goes away with
// the process.

#include <cstdint>
#include <cstdio>

#include "live/live.h"

namespace {

struct LiveLibrary {
    LiveClient client;
    bool started = false;  // the connection thread runs
    bool asked = false;    // STARTSOCK has been called
};

LiveLibrary& library() {
    static LiveLibrary state;
    return state;
}

}  // namespace

#define LIVE_EXPORT extern "C" __attribute__((visibility("default")))

// 1 when an editor listens and answered our hello; the connection thread
// then runs until the process ends.
LIVE_EXPORT int32_t STARTSOCK() {
    LiveLibrary& lib = library();
    if (lib.asked) return lib.client.connected() ? 1 : 0;
    lib.asked = true;
    LiveAddress address;
    std::string error;
    if (!live_default_address(address, error)) {
        std::fprintf(stderr, "live link: %s\n", error.c_str());
        return 0;
    }
    lib.started = lib.client.start(address);
    return lib.started ? 1 : 0;
}

// The show's run mode, once chosen: 1 debug mode, 0 show mode. Told to the
// editor now and on every later connection. In debug mode without an
// editor yet, the connection thread starts and connects whenever one
// appears. 1 when the link runs (connected, or waiting for an editor).
LIVE_EXPORT int32_t SETMODE(int32_t mode) {
    LiveLibrary& lib = library();
    const bool debug = mode == 1;
    if (debug && !lib.started) {
        LiveAddress address;
        std::string error;
        if (!live_default_address(address, error)) {
            std::fprintf(stderr, "live link: %s\n", error.c_str());
            return 0;
        }
        lib.started = lib.client.start_waiting(address);
    }
    if (lib.started) lib.client.set_mode(debug ? LiveShowMode::debug : LiveShowMode::show);
    return lib.started ? 1 : 0;
}

LIVE_EXPORT int32_t SETFRAME(int32_t q) { return library().started ? library().client.set_frame(q) : q; }

LIVE_EXPORT int32_t RELOAD() { return library().started && library().client.reload() ? 1 : 0; }

// The full address of the script block; SCRIPTADDR carries only its low 32
// bits, which a 64-bit show must not use.
LIVE_EXPORT const uint8_t* SCRIPTPTR() { return library().started ? library().client.script_data() : nullptr; }

LIVE_EXPORT int32_t SCRIPTADDR() {
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(SCRIPTPTR())));
}

// 1 once for every content reload the editor asked for since the last call.
LIVE_EXPORT int32_t CONTENTRELOAD() { return library().started && library().client.take_content_reload() ? 1 : 0; }

// The show tells how long its content reload took, for the editor.
LIVE_EXPORT int32_t CONTENTDONE(int32_t milliseconds) {
    if (!library().started) return 0;
    library().client.content_reloaded(milliseconds);
    return 1;
}

LIVE_EXPORT int32_t SCRIPTLEN() { return library().started ? library().client.script_length() : -1; }
