// The show's side of the link. The connection thread reads the editor's
// messages and reports the show's position; the show's main thread only
// swaps a few values under the mutex. A new script is handed over whole:
// the thread builds it in its own buffer, parks it as "ready", and the main
// thread moves it into the block it reads from at its next reload(), which
// it calls only after it has finished with the previous block.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "live/live.h"

namespace {

constexpr int reconnect_interval_ms = 500;
constexpr int report_interval_ms = 20;  // the show's position, at most 50 times a second
constexpr int send_timeout_ms = 1000;
constexpr std::size_t read_chunk = 64 * 1024;

}  // namespace

bool LiveClient::start(const LiveAddress& address, int handshake_ms) {
    stop();
    stopping_ = false;
    address_ = address;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fault("pipe: " + std::string(std::strerror(errno)));
        return false;
    }
    std::string error;
    LiveReader reader(live_show_accepts);
    const int fd = connect_and_greet(handshake_ms, reader, error);
    if (fd < 0) {
        // No editor listening: no debug mode, nothing said.
        if (!error.empty()) fault(error);
        stop();
        return false;
    }
    first_fd_ = fd;
    first_reader_.emplace(std::move(reader));
    thread_ = std::thread([this] { run(); });
    return true;
}

bool LiveClient::start_waiting(const LiveAddress& address) {
    stop();
    stopping_ = false;
    address_ = address;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        fault("pipe: " + std::string(std::strerror(errno)));
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void LiveClient::stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        const char b = 1;
        [[maybe_unused]] const ssize_t ignored = write(wake_[1], &b, 1);
        thread_.join();
    }
    for (int& fd : wake_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (first_fd_ >= 0) close(first_fd_);
    first_fd_ = -1;
    first_reader_.reset();
    connected_ = false;
    std::lock_guard lock(mutex_);
    ready_.clear();
    has_ready_ = false;
    forget_editor();
}

void LiveClient::forget_editor() {
    seek_.reset();
    paused_ = false;
    hold_.reset();
    confirm_.reset();
    landing_.reset();
    landed_.reset();
}

void LiveClient::set_mode(LiveShowMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

int32_t LiveClient::set_frame(int32_t q) {
    std::lock_guard lock(mutex_);
    int32_t r = q;
    // The seek answered on the call before has moved the show; this call's
    // position is where it landed (past the end, the show has wrapped).
    const std::optional<int32_t> landing = landing_;
    landing_.reset();
    if (seek_) {
        r = *seek_;
        seek_.reset();
        // The editor waits to hear that the show got there, even when the
        // show moves on before the next report.
        confirm_ = r;
        landing_ = r;
        hold_ = r;  // held there while paused; forgotten when playing
        if (!paused_) hold_.reset();
    } else if (paused_) {
        if (!hold_) hold_ = q;
        r = *hold_;
    } else {
        hold_.reset();
    }
    if (landing) landed_ = LiveLanding{*landing, r};
    played_ = r;
    return r;
}

bool LiveClient::take_content_reload() {
    std::lock_guard lock(mutex_);
    const bool asked = content_asked_;
    content_asked_ = false;
    return asked;
}

void LiveClient::content_reloaded(int32_t milliseconds) {
    std::lock_guard lock(mutex_);
    content_done_ += 1;
    content_ms_ = milliseconds;
}

bool LiveClient::reload() {
    std::lock_guard lock(mutex_);
    if (!has_ready_) return false;
    // The block handed out before is released only now: the show has
    // finished parsing it before it asks again.
    current_.swap(ready_);
    ready_.clear();
    ready_.shrink_to_fit();
    has_ready_ = false;
    taken_ += 1;
    return true;
}

std::string LiveClient::last_fault() {
    std::lock_guard lock(mutex_);
    return last_fault_;
}

void LiveClient::fault(const std::string& message) {
    std::fprintf(stderr, "live link: %s\n", message.c_str());
    std::fflush(stderr);
    faults_ += 1;
    std::lock_guard lock(mutex_);
    last_fault_ = message;
}

LiveClient::Greeting LiveClient::handshake(int fd, uint32_t version, int timeout_ms, LiveReader& reader,
                                           std::string& error) {
    if (!live_send_all(fd, live_encode_hello(version, live_show_capabilities), timeout_ms)) {
        error = "the editor does not take our hello";
        return Greeting::refused;
    }
    uint8_t buf[256];
    while (!reader.has_message()) {
        // Also woken by stop(), so that stopping never waits for an editor.
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = poll(p, wake_[0] >= 0 ? 2 : 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (stopping_) {
            error = "stopped";
            return Greeting::failed;
        }
        if (n <= 0) {
            error = "the editor did not answer our hello";
            return Greeting::failed;
        }
        // A few bytes at a time: the hello is short, and what follows it
        // belongs to the connection thread's reading.
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            // Closed with nothing said: how an editor of an older version
            // refuses a hello that is not its own.
            error = "the editor closed the connection during the hello";
            return reader.mid_message() ? Greeting::failed : Greeting::refused;
        }
        if (got < 0) {
            error = "reading the editor's hello: " + std::string(std::strerror(errno));
            return Greeting::failed;
        }
        if (!reader.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(got)))) {
            error = "bad hello: " + reader.error();
            return Greeting::failed;
        }
    }
    LiveHello hello;
    error = live_check_hello(reader.take(), &hello);
    if (!error.empty()) return Greeting::failed;
    // The editor answers in our version or in an older one it speaks; a
    // newer answer than our hello is no answer to it.
    if (hello.version > version) {
        error = "the editor answered a version-" + std::to_string(version) + " hello in version " +
                std::to_string(hello.version);
        return Greeting::failed;
    }
    peer_version_ = hello.version;
    agreed_ = hello.version >= 2 ? hello.capabilities & live_show_capabilities : 0u;
    return Greeting::done;
}

int LiveClient::connect_and_greet(int timeout_ms, LiveReader& reader, std::string& error) {
    for (uint32_t version = live_protocol_version;; version = 1) {
        std::string connect_error;
        const int fd = live_connect(address_, timeout_ms, connect_error);
        if (fd < 0) {
            // Nobody listens (any more): nothing to say about it.
            if (version == live_protocol_version) error.clear();
            return -1;
        }
        reader = LiveReader(live_show_accepts);
        const Greeting g = handshake(fd, version, timeout_ms, reader, error);
        if (g == Greeting::done) {
            connected_ = true;
            connections_ += 1;
            return fd;
        }
        close(fd);
        if (g == Greeting::failed || version == 1) return -1;
    }
}

void LiveClient::wait_ms(int ms) {
    pollfd p{wake_[0], POLLIN, 0};
    poll(&p, 1, ms);
}

void LiveClient::run() {
    int fd = first_fd_;
    first_fd_ = -1;
    LiveReader reader(live_show_accepts);
    if (first_reader_) reader = std::move(*first_reader_);
    first_reader_.reset();
    for (;;) {
        if (fd >= 0) {
            serve(fd, reader);
            close(fd);
            fd = -1;
            connected_ = false;
            // Without an editor the show plays on by itself.
            std::lock_guard lock(mutex_);
            forget_editor();
        }
        if (stopping_) return;
        wait_ms(reconnect_interval_ms);
        if (stopping_) return;
        std::string error;
        fd = connect_and_greet(reconnect_interval_ms * 4, reader, error);
        if (fd < 0 && !error.empty() && !stopping_) fault(error);
    }
}

bool LiveClient::handle(const LiveMessage& m) {
    std::lock_guard lock(mutex_);
    switch (m.type) {
    case LiveType::hello:
        last_fault_ = "a second hello";
        return false;
    case LiveType::script:
        // A newer script replaces one the show has not taken yet.
        ready_ = m.payload;
        has_ready_ = true;
        return true;
    case LiveType::seek:
        seek_ = live_payload_int(m);
        return true;
    case LiveType::pause:
        paused_ = m.payload[0] == 1;
        if (!paused_) hold_.reset();
        return true;
    case LiveType::reload:
        // Only an editor that has seen our bit asks; an editor that asks
        // anyway is answered all the same, as the show can do it.
        content_asked_ = true;
        return true;
    default:
        return false;
    }
}

void LiveClient::serve(int fd, LiveReader& reader) {
    std::vector<uint8_t> buf(read_chunk);
    int32_t reported = -1;
    uint32_t reported_taken = 0;
    // Until the show has chosen, no mode is told (the editor knows none).
    LiveShowMode reported_mode = LiveShowMode::unknown;
    const bool tells_mode = (agreed_ & live_cap_mode) != 0;
    const bool tells_landing = (agreed_ & live_cap_landing) != 0;
    const bool tells_content = (agreed_ & live_cap_content) != 0;
    uint32_t reported_reloads = 0;
    {
        std::lock_guard lock(mutex_);
        reported_taken = taken_;
        reported_reloads = content_done_;
    }
    auto report = [&](const std::vector<uint8_t>& message) {
        if (live_send_all(fd, message, send_timeout_ms)) return true;
        fault("the editor does not read; closing the connection");
        return false;
    };
    auto drain = [&]() -> bool {
        while (reader.has_message()) {
            LiveMessage m = reader.take();
            if (!handle(m)) {
                fault("the editor sent a second hello; closing the connection");
                return false;
            }
        }
        return true;
    };
    if (!drain()) return;
    while (!stopping_) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = poll(p, 2, report_interval_ms);
        if (n < 0 && errno != EINTR) {
            fault("poll: " + std::string(std::strerror(errno)));
            return;
        }
        if (stopping_) return;
        if (n > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = recv(fd, buf.data(), buf.size(), 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                if (reader.mid_message()) fault("the editor closed the connection in the middle of a message");
                else if (got < 0) fault("reading from the editor: " + std::string(std::strerror(errno)));
                return;
            }
            if (got > 0) {
                if (!reader.feed(std::span<const uint8_t>(buf.data(), static_cast<std::size_t>(got)))) {
                    fault("closing the connection: " + reader.error());
                    return;
                }
                if (!drain()) return;
            }
        }
        int32_t played;
        uint32_t taken;
        LiveShowMode mode;
        std::optional<int32_t> confirm;
        std::optional<LiveLanding> landed;
        uint32_t reloads;
        int32_t reload_ms;
        {
            std::lock_guard lock(mutex_);
            reloads = content_done_;
            reload_ms = content_ms_;
            played = played_;
            taken = taken_;
            mode = mode_;
            confirm.swap(confirm_);
            landed.swap(landed_);
        }
        if (tells_mode && mode != reported_mode) {
            if (!report(live_encode_mode(mode))) return;
            reported_mode = mode;
        }
        // A version-1 editor hears the seek's own position back; one that
        // takes landings hears where the show really went.
        if (confirm && !tells_landing) {
            if (!report(live_encode_int(LiveType::position, *confirm))) return;
            reported = *confirm;
        }
        if (landed && tells_landing) {
            if (!report(live_encode_landed(landed->asked, landed->position))) return;
            reported = landed->position;
        }
        if (taken != reported_taken) {
            if (!report(live_encode_int(LiveType::loaded, static_cast<int32_t>(taken)))) return;
            reported_taken = taken;
        }
        if (tells_content && reloads != reported_reloads) {
            if (!report(live_encode_reloaded(reloads, reload_ms))) return;
            reported_reloads = reloads;
        }
        if (played >= 0 && played != reported) {
            if (!report(live_encode_int(LiveType::position, played))) return;
            reported = played;
        }
    }
}
