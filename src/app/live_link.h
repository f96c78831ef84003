// The live link to the show editor: a thin layer over an optional shared
// library that hides the connection. When it loads and its connection
// starts, the debug mode is offered; the frame driver then exchanges the
// play position with the editor every frame and takes new timeline scripts
// from it.
#pragma once

#include <cstdint>

// The library's five entry points, all with the C calling convention.
struct LiveLinkEntryPoints {
    int32_t (*start_sock)() = nullptr;        // "STARTSOCK": 1 when connected
    int32_t (*set_frame)(int32_t q) = nullptr;  // "SETFRAME": position in units of 40 ms
    int32_t (*reload)() = nullptr;            // "RELOAD": low byte non-zero = new script
    int32_t (*script_addr)() = nullptr;       // "SCRIPTADDR": 32-bit value of the original
    int32_t (*script_len)() = nullptr;        // "SCRIPTLEN"
    // A 64-bit process cannot pass an address in 32 bits, so our library
    // also offers "SCRIPTPTR", returning the full pointer; it is preferred.
    const uint8_t* (*script_ptr)() = nullptr;
    // Also ours, and optional: "SETMODE"(1 debug mode, 0 show mode) tells
    // the library the mode chosen, which it tells the editor; in debug mode
    // it connects whenever an editor appears. 1 when the link runs.
    int32_t (*set_mode)(int32_t mode) = nullptr;
    // Ours too, and optional: "CONTENTRELOAD" is 1 once for each content
    // reload the editor asked for; "CONTENTDONE"(ms) tells it one is done.
    int32_t (*content_reload)() = nullptr;
    int32_t (*content_done)(int32_t milliseconds) = nullptr;
};

// The library's file name on this platform.
constexpr const char* live_link_library_name = "libvex_live.so";

// True when an editor answered (the debug-mode question may be asked).
bool live_link_open();
// After live_link_open: tells the library the mode chosen. For debug mode,
// true when the link serves it: connected now, or connecting whenever an
// editor appears (a library without "SETMODE" only when connected now).
bool live_link_set_mode(bool debug);
bool live_link_reload_pending();
const uint8_t* live_link_script_address();
int32_t live_link_script_length();
int32_t live_link_exchange_position(int32_t q);
// True once for each content reload the editor asked for (never with a
// library that cannot ask); live_link_content_done tells it one is done.
bool live_link_content_reload_pending();
void live_link_content_done(int32_t milliseconds);

// Tests: connect to entry points of their own instead of a library (the
// same checks as live_link_open: all five must be present and STARTSOCK
// must answer 1; the entry points are kept for live_link_set_mode even when
// it does not). Null entry points disconnect.
bool live_link_attach(const LiveLinkEntryPoints& entry_points);
void live_link_detach();
