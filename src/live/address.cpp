// Local addresses only: a Unix socket that belongs to our own user, or TCP
// on 127.0.0.1. Nothing here ever names, binds or connects another address.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "live/live.h"

namespace {

constexpr const char* socket_name = "nebelglanz-live.sock";

std::string errno_text() { return std::strerror(errno); }

// A directory only we can enter: ours, and no rights for group or others.
bool private_dir(const std::string& dir, std::string& error) {
    // lstat looks at the name itself, so a symbolic link fails the directory test below even if it
    // points to a good directory. The mask 077 picks out the group and other bits: mode 0750
    // leaves 050 and is refused.
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) {
        error = dir + ": " + errno_text();
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error = dir + " is not a directory of our own with mode 0700";
        return false;
    }
    return true;
}

bool fill_unix(const std::string& path, sockaddr_un& sa, std::string& error) {
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because one byte must stay for the ending zero.
    // The memset above supplies that zero, as the copy below leaves it out.
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
        error = "socket path \"" + path + "\" is empty or too long";
        return false;
    }
    std::memcpy(sa.sun_path, path.c_str(), path.size());
    return true;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// Any event poll reports counts as ready, including an error or hang-up, so the caller must learn
// the real outcome from its next call on the socket. A timeout gives false.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

}  // namespace

// A null setting is treated as empty and ends at the error for a missing absolute path. For TCP
// only the port is stored: "localhost" is accepted as a word and never looked up, since loopback()
// supplies the address.
bool live_address_from(const char* setting, LiveAddress& out, std::string& error) {
    out = {};
    std::string_view s = setting ? setting : "";
    if (s.starts_with("tcp:")) {
        s.remove_prefix(4);
        const auto colon = s.rfind(':');
        if (colon == std::string_view::npos) {
            error = "expected tcp:127.0.0.1:PORT";
            return false;
        }
        const std::string_view host = s.substr(0, colon), port_text = s.substr(colon + 1);
        if (host != "127.0.0.1" && host != "localhost") {
            error = "refusing \"" + std::string(host) + "\": the live link is local only (127.0.0.1)";
            return false;
        }
        unsigned port = 0;
        const auto r = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // from_chars stops at the first character that is no digit, so the end pointer is compared
        // as well to refuse "80x". The range test must come before the cast to 16 bits, which
        // would turn 70000 into 4464.
        if (r.ec != std::errc() || r.ptr != port_text.data() + port_text.size() || port == 0 || port > 65535) {
            error = "\"" + std::string(port_text) + "\" is no port number";
            return false;
        }
        out.tcp = true;
        out.port = static_cast<uint16_t>(port);
        return true;
    }
    if (!s.starts_with("/")) {
        error = "expected an absolute socket path or tcp:127.0.0.1:PORT, found \"" + std::string(s) + "\"";
        return false;
    }
    out.path = std::string(s);
    // Filled only to find out now whether the path fits; the result is thrown away and built again
    // when connecting or listening.
    sockaddr_un sa;
    return fill_unix(out.path, sa, error);
}

// Tries NEBEL_LIVE_SOCKET first, then XDG_RUNTIME_DIR, then a directory under /tmp named after the
// user id. An empty variable counts as unset, and a runtime directory that is not an absolute path
// is passed over.
bool live_default_address(LiveAddress& out, std::string& error) {
    if (const char* set = std::getenv("NEBEL_LIVE_SOCKET"); set && *set) return live_address_from(set, out, error);
    std::string dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        dir = runtime;
    } else {
        // No runtime directory (a service or CI account): a directory of our
        // own under /tmp, made by the editor with mode 0700.
        dir = "/tmp/nebelglanz-live-" + std::to_string(geteuid());
        // An existing directory is fine here because private_dir checks its owner and mode
        // afterwards, whoever made it.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = dir + ": " + errno_text();
            return false;
        }
    }
    if (!private_dir(dir, error)) return false;
    return live_address_from((dir + "/" + socket_name).c_str(), out, error);
}

// Returns a non-blocking socket that the caller must close, or -1 with a message in error. The
// timeout matters for TCP only, as a Unix connect settles at once.
int live_connect(const LiveAddress& address, int timeout_ms, std::string& error) {
    if (address.tcp) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = "socket: " + errno_text();
            return -1;
        }
        const sockaddr_in sa = loopback(address.port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            int err = errno;
            if (err == EINPROGRESS) {
                socklen_t len = sizeof err;
                // A finished wait does not mean a connection: SO_ERROR holds the outcome, and
                // getsockopt writes it into err, 0 for success. If the wait or the query fails,
                // the attempt is reported as timed out.
                err = wait_for(fd, POLLOUT, timeout_ms) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0
                          ? err
                          : ETIMEDOUT;
            }
            if (err != 0) {
                error = address.text() + ": " + std::strerror(err);
                close(fd);
                return -1;
            }
        }
        const int one = 1;
        // Sends small messages at once instead of holding them back to be merged. A failure here
        // costs only delay, so the result is ignored.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    // Only a socket file of our own user: another user could otherwise put
    // an editor where we look for ours.
    struct stat st{};
    if (lstat(address.path.c_str(), &st) != 0) {
        error = address.path + ": " + errno_text();
        return -1;
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        error = address.path + " is not a socket of our own user";
        return -1;
    }
    sockaddr_un sa;
    if (!fill_unix(address.path, sa, error)) return -1;
    // Non-blocking: a blocking Unix connect waits for ever when the editor
    // does not accept and its backlog is full. This way it succeeds, or
    // fails at once (EAGAIN for a full backlog, ECONNREFUSED for nobody).
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = "socket: " + errno_text();
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        error = address.path + ": " + (errno == EAGAIN ? std::string("the editor accepts no connection") : errno_text());
        close(fd);
        return -1;
    }
    // The test above looked at the socket file; this one asks the kernel which user is at the
    // other end of the connection.
    if (!live_peer_is_local(fd, address, error)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns a listening socket that the caller must close, or -1 with a message in error. Unlike the
// one from live_connect it is blocking.
int live_listen(const LiveAddress& address, std::string& error) {
    if (address.tcp) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = "socket: " + errno_text();
            return -1;
        }
        const int one = 1;
        // Lets a restarted editor bind its port again while old connections on it are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in sa = loopback(address.port);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
            error = address.text() + ": " + errno_text();
            close(fd);
            return -1;
        }
        return fd;
    }
    sockaddr_un sa;
    if (!fill_unix(address.path, sa, error)) return -1;
    // A socket file left by an editor that died is replaced; one that an
    // editor still listens at is not.
    struct stat st{};
    if (lstat(address.path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            error = address.path + " exists and is not a socket of our own";
            return -1;
        }
        std::string ignored;
        const int probe = live_connect(address, 200, ignored);
        if (probe >= 0) {
            close(probe);
            error = "another editor listens at " + address.path;
            return -1;
        }
        // bind fails with EADDRINUSE as long as the name exists, even when nobody listens there,
        // so the old file has to go first.
        unlink(address.path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + errno_text();
        return -1;
    }
    // Created 0600 from the start: no moment where others could connect.
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    // Kept aside so that the message below reports bind's own error and not one left by a later
    // call.
    const int bind_errno = errno;
    umask(old_mask);
    if (bound != 0 || listen(fd, 4) != 0) {
        error = address.path + ": " + std::strerror(bound != 0 ? bind_errno : errno);
        close(fd);
        return -1;
    }
    chmod(address.path.c_str(), 0600);
    return fd;
}

// TCP is judged by the peer's address, a Unix socket by the user id the kernel recorded for the
// peer. The descriptor stays open on refusal; closing it is the caller's task.
bool live_peer_is_local(int fd, const LiveAddress& address, std::string& error) {
    if (address.tcp) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
            error = "getpeername: " + errno_text();
            return false;
        }
        if (ss.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) return true;
        }
        error = "refusing a peer that is not on the loopback";
        return false;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        error = "SO_PEERCRED: " + errno_text();
        return false;
    }
    if (cred.uid != geteuid()) {
        error = "refusing a peer of user " + std::to_string(cred.uid);
        return false;
    }
    return true;
}

// Sends everything or returns false, in which case part of the bytes may already be out and the
// stream can't be resumed at a message boundary. The timeout bounds each wait for room, not the
// whole transfer. Empty input succeeds without a call.
bool live_send_all(int fd, std::span<const uint8_t> bytes, int timeout_ms) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_DONTWAIT keeps even a blocking socket from stalling here, so a full buffer leads to
        // the timed wait below. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT, timeout_ms)) return false;
            continue;
        }
        return false;
    }
    return true;
}
