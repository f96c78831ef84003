#include "app/live_link.h"

#include "platform/platform.h"

namespace {
LiveLinkEntryPoints link;
bool live_connected = false;

template <typename Fn>
void look_up(void* library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(library_symbol(library, name));
}
}  // namespace

bool live_link_attach(const LiveLinkEntryPoints& entry_points) {
    link = entry_points;
    const bool complete = link.start_sock && link.set_frame && link.reload && link.script_addr &&
                          link.script_len;
    live_connected = complete && link.start_sock() == 1;
    return live_connected;
}

void live_link_detach() {
    link = {};
    live_connected = false;
}

bool live_link_open() {
    void* library = library_open(live_link_library_name);
    if (!library) return false;
    LiveLinkEntryPoints found;
    look_up(library, "STARTSOCK", found.start_sock);
    look_up(library, "SETFRAME", found.set_frame);
    look_up(library, "RELOAD", found.reload);
    look_up(library, "SCRIPTADDR", found.script_addr);
    look_up(library, "SCRIPTLEN", found.script_len);
    look_up(library, "SCRIPTPTR", found.script_ptr);
    return live_link_attach(found);
}

bool live_link_reload_pending() {
    return live_connected && (link.reload() & 0xFF) != 0;
}

const uint8_t* live_link_script_address() {
    if (!live_connected) return nullptr;
    if (link.script_ptr) return link.script_ptr();
    // Only meaningful where addresses fit in 32 bits.
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(static_cast<uint32_t>(link.script_addr())));
}

int32_t live_link_script_length() { return live_connected ? link.script_len() : -1; }

int32_t live_link_exchange_position(int32_t q) { return live_connected ? link.set_frame(q) : q; }
