// The editor's end of the link: one show at a time, greeted in its own
// version, and what it has told since (its mode, its position, the scripts
// it took). The owner's poll() loop calls in when a descriptor is readable;
// nothing here waits longer than a hello takes.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "live/live.h"

namespace {

// Takes in one show, greets it and turns its messages into events for the owner. on_listen_ready()
// accepts a peer, and only a finished hello makes it the current show; on_show_ready() then feeds
// received bytes to the reader and passes whole messages to take(), which updates info_ and
// appends events. Capabilities agreed in the hello decide which messages are accepted and which
// requests can be sent. Failures on an established connection end in drop(), which clears the
// per-show state so that the next show starts fresh.
constexpr int handshake_ms = 2000;
constexpr int send_timeout_ms = 5000;

}  // namespace

// The old listener is closed before address_ changes, because close_all() unlinks the socket path
// still held in address_.
bool LiveEditorLink::listen(const LiveAddress& address, std::string& error) {
    close_all();
    address_ = address;
    listen_fd_ = live_listen(address, error);
    return listen_fd_ >= 0;
}

void LiveEditorLink::close_all() {
    drop("");
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        // Reached only while this link holds a listener, so a failed listen() or a second
        // close_all() removes no socket file.
        if (!address_.tcp) unlink(address_.path.c_str());
    }
    listen_fd_ = -1;
}

LiveLinkState LiveEditorLink::state() const {
    if (show_fd_ < 0) return LiveLinkState::no_show;
    // Such a show cannot tell its mode, so it is kept apart from show_choosing, where the show can
    // tell but has not done so yet.
    if (info_.version < 2 || !has(live_cap_mode)) return LiveLinkState::show_untold;
    switch (info_.mode) {
    case LiveShowMode::debug: return LiveLinkState::show_debug;
    case LiveShowMode::show: return LiveLinkState::show_not_debug;
    case LiveShowMode::unknown: break;
    }
    return LiveLinkState::show_choosing;
}

// Reports a gone event only if a show was connected and the caller passed a list. Replacing the
// reader discards half-received and queued messages, which also ends the callers' loops over them.
void LiveEditorLink::drop(const std::string& why, std::vector<LiveEvent>* events) {
    const bool had_show = show_fd_ >= 0;
    if (had_show) close(show_fd_);
    show_fd_ = -1;
    info_ = {};
    pending_seek_.reset();
    reader_ = LiveReader(live_editor_accepts);
    if (had_show && events) events->push_back({LiveEvent::Kind::gone, 0, why});
}

std::vector<LiveEvent> LiveEditorLink::on_listen_ready() {
    std::vector<LiveEvent> events;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return events;
    auto refuse = [&](const std::string& why) {
        close(fd);
        events.push_back({LiveEvent::Kind::refused, 0, why});
        return events;
    };
    // The peer is accepted before it is refused: left in the queue, it would keep the listening
    // descriptor readable and wake the owner's poll() again and again.
    if (show_fd_ >= 0) return refuse("a second show tried to connect; refused (one show at a time)");
    std::string error;
    if (!live_peer_is_local(fd, address_, error)) return refuse(error);
    // The show speaks first; a peer that does not within the time, or
    // speaks something else, is no show of ours.
    LiveReader hello_reader(live_editor_accepts);
    uint8_t buf[256];
    while (!hello_reader.has_message()) {
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, handshake_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return refuse("a peer connected but sent no hello; closed");
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0 || !hello_reader.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(got))))
            return refuse("a peer connected but spoke no live protocol; closed");
    }
    LiveHello hello;
    error = live_check_hello(hello_reader.take(), &hello);
    if (!error.empty()) return refuse("refused a show: " + error);
    // Answered in the show's version: a version-1 show refuses any other.
    if (!live_send_all(fd, live_encode_hello(hello.version, live_editor_capabilities), send_timeout_ms))
        return refuse("refused a show: it does not read");
    show_fd_ = fd;
    // The reader moves along with the connection because bytes after the hello may already be in
    // it. poll() would not signal those again, so they are handled below, after the connected
    // event.
    reader_ = std::move(hello_reader);
    info_ = {};
    info_.version = hello.version;
    // Only bits both sides announced are kept: 011 from the show and 110 from the editor leave
    // 010.
    info_.capabilities = hello.capabilities & live_editor_capabilities;
    events.push_back({LiveEvent::Kind::connected, 0, {}});
    while (show_fd_ >= 0 && reader_.has_message()) take(reader_.take(), events);
    return events;
}

std::vector<LiveEvent> LiveEditorLink::on_show_ready() {
    std::vector<LiveEvent> events;
    if (show_fd_ < 0) return events;
    uint8_t buf[4096];
    // One read per call; what exceeds the buffer keeps the descriptor readable for the next
    // poll(), and a partial message waits in reader_.
    const ssize_t n = recv(show_fd_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return events;
    if (n <= 0) {
        drop("the show went away", &events);
        return events;
    }
    if (!reader_.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)))) {
        drop("the show sent a bad message (" + reader_.error() + ")", &events);
        return events;
    }
    while (show_fd_ >= 0 && reader_.has_message()) take(reader_.take(), events);
    return events;
}

void LiveEditorLink::take(const LiveMessage& m, std::vector<LiveEvent>& events) {
    switch (m.type) {
    case LiveType::position: {
        const int32_t q = live_payload_int(m);
        // With a seek to 500 pending, reports of 120 and 121 are ignored. From a show without
        // landing messages, a report of 500 then completes the seek as a landed event.
        if (pending_seek_) {
            // A version-1 show echoes the seek it took; a show that says
            // where seeks land does so in a landed message, and its reports
            // until then are from before the jump.
            if (has(live_cap_landing) || q != *pending_seek_) return;
            pending_seek_.reset();
            info_.position = q;
            events.push_back({LiveEvent::Kind::landed, q, {}});
            return;
        }
        info_.position = q;
        events.push_back({LiveEvent::Kind::position, q, {}});
        return;
    }
    case LiveType::landed: {
        const LiveLanding l = live_payload_landed(m);
        if (!has(live_cap_landing)) {
            drop("the show sent a landed message it did not announce", &events);
            return;
        }
        // Only the newest seek's landing counts; an older one is stale.
        if (!pending_seek_ || l.asked != *pending_seek_) return;
        // After seeks to 100 and then 300, a landing that answers 100 is ignored; one that answers
        // 300 with position 4 ends the wait and stores 4.
        pending_seek_.reset();
        info_.position = l.position;
        events.push_back({LiveEvent::Kind::landed, l.position, {}});
        return;
    }
    case LiveType::mode:
        if (!has(live_cap_mode)) {
            drop("the show sent a mode message it did not announce", &events);
            return;
        }
        info_.mode = live_payload_mode(m);
        events.push_back({LiveEvent::Kind::mode, static_cast<int32_t>(info_.mode), {}});
        return;
    case LiveType::loaded:
        // The count travels as a signed 32-bit value; the cast restores the show's unsigned one.
        info_.loaded = static_cast<uint32_t>(live_payload_int(m));
        events.push_back({LiveEvent::Kind::loaded, live_payload_int(m), {}});
        return;
    case LiveType::reloaded: {
        if (!has(live_cap_content)) {
            drop("the show sent a reloaded message it did not announce", &events);
            return;
        }
        const LiveReloaded r = live_payload_reloaded(m);
        // The running count stays in info_, while the event carries the duration in milliseconds.
        info_.reloads = r.count;
        events.push_back({LiveEvent::Kind::reloaded, r.milliseconds, {}});
        return;
    }
    case LiveType::hello:
        // The first hello was consumed in on_listen_ready(), so one arriving here is a repeat.
        drop("the show sent a second hello", &events);
        return;
    default:
        return;
    }
}

// False means either that no show is connected or that this send just ended the connection; only
// the latter adds a gone event.
bool LiveEditorLink::send(const std::vector<uint8_t>& message, std::vector<LiveEvent>* events) {
    if (show_fd_ < 0) return false;
    if (live_send_all(show_fd_, message, send_timeout_ms)) return true;
    drop("the show does not take messages", events);
    return false;
}

bool LiveEditorLink::send_script(std::span<const uint8_t> script, std::vector<LiveEvent>* events) {
    return send(live_encode(LiveType::script, script), events);
}

bool LiveEditorLink::send_seek(int32_t q, std::vector<LiveEvent>* events) {
    // Clamped before sending, so that the pending value equals what the show is asked for and its
    // answer can match.
    if (q < 0) q = 0;
    if (!send(live_encode_int(LiveType::seek, q), events)) return false;
    // Set only after a successful send, so no seek is pending without a show; a newer seek
    // replaces the older one.
    pending_seek_ = q;
    return true;
}

bool LiveEditorLink::send_reload(std::vector<LiveEvent>* events) {
    // Returns false without an event and keeps the connection.
    if (!has(live_cap_content)) return false;
    return send(live_encode(LiveType::reload, {}), events);
}

// The pause is not recorded here, and the show forgets it on disconnect, so a show that connects
// later starts unpaused.
bool LiveEditorLink::send_pause(bool paused, std::vector<LiveEvent>* events) {
    return send(live_encode_pause(paused), events);
}
