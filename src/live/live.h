// The live link between the running show and its editor ("kelp live").
//
// The show loads libvex_live.so at start-up; the library connects to the
// editor over a local transport only (a Unix socket in the user's runtime
// directory, or TCP on 127.0.0.1), and runs a connection thread of its own so
// that the calls the show makes from its main thread never wait on the
// network. The editor sends timeline scripts and play positions; the show
// reports where it plays. docs/live.md describes the protocol.
//
// This header is the library's inside, shared by the exported C calls, the
// editor and the tests: the message format, the local addresses, and the
// show-side client.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// ---- Messages ---------------------------------------------------------------
// Every message is an 8-byte header, the payload's length and the message
// type as little-endian uint32, then the payload. Each type has a fixed
// payload size, or a cap (scripts), checked on the header before a byte of
// the payload is stored.

// Version 2 is version 1 with capability bits in the hello and the messages
// those bits announce. A version-1 peer refuses any hello but its own, so a
// version-2 show whose hello is refused connects again with a version-1
// hello, and a version-2 editor answers a version-1 show in version 1: either
// side works with the other as before.
constexpr uint32_t live_protocol_version = 2;
constexpr uint8_t live_magic[4] = {'N', 'B', 'L', 'V'};
constexpr std::size_t live_header_size = 8;
constexpr uint32_t live_script_cap = 16u << 20;  // 16 MiB

// Capability bits of a version-2 hello (a version-1 peer has none). Each
// side sets the bits of the features it speaks; a feature is used on a
// connection only when both hellos carry its bit, and bits a side does not
// know it ignores, so new features take new bits without a new version.
constexpr uint32_t live_cap_mode = 1u << 0;     // the show tells its run mode (mode messages)
constexpr uint32_t live_cap_landing = 1u << 1;  // the show says where each seek landed (landed messages)
constexpr uint32_t live_cap_content = 1u << 2;  // the show reloads its content on request (reload/reloaded)
constexpr uint32_t live_show_capabilities = live_cap_mode | live_cap_landing | live_cap_content;
constexpr uint32_t live_editor_capabilities = live_cap_mode | live_cap_landing | live_cap_content;

enum class LiveType : uint32_t {
    hello = 1,     // both ways, first: "NBLV" + uint32 version (+ uint32 capabilities from version 2)
    script = 2,    // editor -> show: a whole timeline script (1 byte .. 16 MiB)
    seek = 3,      // editor -> show: int32 position in 40 ms units, >= 0
    pause = 4,     // editor -> show: one byte, 1 holds the position, 0 plays on
    position = 5,  // show -> editor: int32 position in 40 ms units the show plays at
    loaded = 6,    // show -> editor: uint32 count of scripts the show has taken
    mode = 7,      // show -> editor (live_cap_mode): one byte, a LiveShowMode
    landed = 8,    // show -> editor (live_cap_landing): int32 seek asked, int32 position the show then plays at
    reload = 9,    // editor -> show (live_cap_content): no payload; mount the archive again and reload all content
    reloaded = 10, // show -> editor (live_cap_content): uint32 count of reloads done, int32 milliseconds the last took
};

// The show's run mode as the show tells it. Until it has chosen (the
// debug-mode question may still wait for an answer) the editor knows none.
enum class LiveShowMode : uint8_t {
    unknown = 0,  // not told (yet, or a version-1 show, which never tells)
    debug = 1,    // debug mode: the editor decides the position and the timeline
    show = 2,     // show mode: the show plays by itself and never asks the link
};

// Bit masks of the types each side accepts.
constexpr uint32_t live_type_bit(LiveType t) { return 1u << static_cast<uint32_t>(t); }
constexpr uint32_t live_show_accepts = live_type_bit(LiveType::hello) | live_type_bit(LiveType::script) |
                                       live_type_bit(LiveType::seek) | live_type_bit(LiveType::pause) |
                                       live_type_bit(LiveType::reload);
constexpr uint32_t live_editor_accepts = live_type_bit(LiveType::hello) | live_type_bit(LiveType::position) |
                                         live_type_bit(LiveType::loaded) | live_type_bit(LiveType::mode) |
                                         live_type_bit(LiveType::landed) | live_type_bit(LiveType::reloaded);

struct LiveMessage {
    LiveType type = LiveType::hello;
    std::vector<uint8_t> payload;
};

// Cuts a byte stream into messages. Bytes may arrive in any pieces; complete
// messages queue up until taken. The first fault (unknown or unexpected type,
// a length the type does not allow, a bad value) stops the reader for good:
// the connection is then closed.
class LiveReader {
public:
    explicit LiveReader(uint32_t accepted_types) : accepted_(accepted_types) {}

    // Takes bytes; false once the stream is faulty.
    bool feed(std::span<const uint8_t> bytes);
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // A message has begun but not ended (a connection that closes now cut it).
    bool mid_message() const { return have_ > 0 || in_payload_; }
    bool has_message() const { return !ready_.empty(); }
    LiveMessage take();

private:
    bool start_payload();
    uint32_t accepted_;
    uint8_t header_[live_header_size] = {};
    std::size_t have_ = 0;  // header bytes held
    bool in_payload_ = false;
    uint32_t length_ = 0;
    LiveMessage current_;
    std::deque<LiveMessage> ready_;
    std::string error_;
};

// A message ready to send.
std::vector<uint8_t> live_encode(LiveType type, std::span<const uint8_t> payload);
// Version 1: magic and version; version 2 adds the capability bits.
std::vector<uint8_t> live_encode_hello(uint32_t version = live_protocol_version,
                                       uint32_t capabilities = 0);
std::vector<uint8_t> live_encode_int(LiveType type, int32_t value);  // seek, position, loaded
std::vector<uint8_t> live_encode_pause(bool paused);
std::vector<uint8_t> live_encode_mode(LiveShowMode mode);
std::vector<uint8_t> live_encode_landed(int32_t asked, int32_t position);
std::vector<uint8_t> live_encode_reloaded(uint32_t count, int32_t milliseconds);

// Payload readers for messages the reader has accepted (sizes are checked).
int32_t live_payload_int(const LiveMessage& m);
LiveShowMode live_payload_mode(const LiveMessage& m);
struct LiveLanding {
    int32_t asked = 0;     // the seek's position
    int32_t position = 0;  // where the show played on the frame after it took the seek
};
LiveLanding live_payload_landed(const LiveMessage& m);
struct LiveReloaded {
    uint32_t count = 0;        // content reloads the show has done on this run
    int32_t milliseconds = 0;  // how long the last one took
};
LiveReloaded live_payload_reloaded(const LiveMessage& m);

// A peer's hello: its version and capability bits (none in version 1).
struct LiveHello {
    uint32_t version = 0;
    uint32_t capabilities = 0;
};
// The peer's hello: empty when we speak its version (1 or 2), else what is
// wrong with it; what it says goes to *hello.
std::string live_check_hello(const LiveMessage& m, LiveHello* hello = nullptr);

// ---- Local addresses ------------------------------------------------------------

struct LiveAddress {
    bool tcp = false;
    std::string path;    // Unix socket
    uint16_t port = 0;   // TCP, always on 127.0.0.1
    std::string text() const;
};

// The editor's address: NEBEL_LIVE_SOCKET when set ("/abs/path.sock" or
// "tcp:127.0.0.1:PORT"), else "nebelglanz-live.sock" in XDG_RUNTIME_DIR, else
// in a directory of our own (mode 0700) under /tmp. Anything that is not
// local is refused with a message.
bool live_address_from(const char* setting, LiveAddress& out, std::string& error);
bool live_default_address(LiveAddress& out, std::string& error);

// Connects to an editor (a socket file of our own user only); the
// descriptor, or -1 with a message. Waits at most timeout_ms.
int live_connect(const LiveAddress& address, int timeout_ms, std::string& error);
// The editor's side: a listening socket (mode 0600), -1 with a message.
int live_listen(const LiveAddress& address, std::string& error);
// The editor's side: a peer that is not our own user (Unix) or not on the
// loopback (TCP) is refused: false with a message.
bool live_peer_is_local(int fd, const LiveAddress& address, std::string& error);

// Sends all of a message on a blocking or non-blocking socket within
// timeout_ms; false when the peer is gone or does not read.
bool live_send_all(int fd, std::span<const uint8_t> bytes, int timeout_ms);

// ---- The show's side -------------------------------------------------------------

// The connection thread and the double-buffered script. start() and stop()
// come from one thread; the calls marked "main thread" only hold a mutex for
// a few loads and stores, never over a socket call.
class LiveClient {
public:
    LiveClient() = default;
    ~LiveClient() { stop(); }
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Connects and shakes hands (waiting at most handshake_ms), then runs the
    // connection thread, which reconnects when the editor goes away. True
    // when an editor answered.
    bool start(const LiveAddress& address, int handshake_ms = 2000);
    // Runs the connection thread without an editor yet: it connects
    // whenever one appears (a show started in debug mode before its editor).
    bool start_waiting(const LiveAddress& address);
    void stop();
    bool running() const { return thread_.joinable(); }

    // Main thread. The show's run mode, told to editors that take it, now
    // and on every later connection.
    void set_mode(LiveShowMode mode);
    // Main thread. The position the editor wants, given the one the show plays.
    int32_t set_frame(int32_t q);
    // Main thread. True when a new complete script has been taken: it is then
    // the block script_data/script_length show, valid until the next reload().
    bool reload();
    // Main thread. True once for each content reload the editor has asked
    // for since the last call (several asks before one call are one reload).
    bool take_content_reload();
    // Main thread. The show has reloaded its content, in milliseconds; told
    // to an editor that takes it.
    void content_reloaded(int32_t milliseconds);
    const uint8_t* script_data() const { return current_.data(); }
    int32_t script_length() const { return current_.empty() ? -1 : static_cast<int32_t>(current_.size()); }

    // For tests and messages.
    bool connected() const { return connected_.load(); }
    uint64_t faults() const { return faults_.load(); }
    uint64_t connections() const { return connections_.load(); }
    // The version and the capabilities both sides have, of the connection
    // made last (0 before any).
    uint32_t peer_version() const { return peer_version_.load(); }
    uint32_t agreed_capabilities() const { return agreed_.load(); }
    std::string last_fault();

private:
    enum class Greeting { done, refused, failed };
    void run();
    // Connects and shakes hands in our version, and in version 1 when the
    // editor refuses ours; the descriptor, or -1 with a message (empty when
    // no editor listens).
    int connect_and_greet(int timeout_ms, LiveReader& reader, std::string& error);
    Greeting handshake(int fd, uint32_t version, int timeout_ms, LiveReader& reader, std::string& error);
    void serve(int fd, LiveReader& reader);
    void fault(const std::string& message);
    bool handle(const LiveMessage& m);
    void wait_ms(int ms);
    void forget_editor();  // under the mutex

    LiveAddress address_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> faults_{0};
    std::atomic<uint64_t> connections_{0};
    std::atomic<uint32_t> peer_version_{0};
    std::atomic<uint32_t> agreed_{0};
    int first_fd_ = -1;                      // the connection start() made, handed to the thread
    std::optional<LiveReader> first_reader_; // what came with the editor's hello
    std::vector<uint8_t> current_;           // main thread only: the script being read

    std::mutex mutex_;  // guards everything below
    std::vector<uint8_t> ready_;             // the newest complete script not yet taken
    bool has_ready_ = false;
    std::optional<int32_t> seek_;
    bool paused_ = false;
    std::optional<int32_t> hold_;
    int32_t played_ = -1;                    // last position the show plays at
    uint32_t taken_ = 0;                     // scripts the show has taken
    std::optional<int32_t> confirm_;         // a seek the show has just taken, reported as such (version 1)
    std::optional<int32_t> landing_;         // a seek taken, waiting for the show's next position
    std::optional<LiveLanding> landed_;      // where it landed, to be reported (live_cap_landing)
    LiveShowMode mode_ = LiveShowMode::unknown;
    bool content_asked_ = false;             // the editor asked for a content reload not yet taken
    uint32_t content_done_ = 0;              // content reloads the show has done
    int32_t content_ms_ = 0;                 // how long the last took
    std::string last_fault_;
};

// ---- The editor's side -----------------------------------------------------------

// What the editor knows of the link, for kelp live and whatever else of the
// editor shows it.
enum class LiveLinkState {
    no_show,         // no show connected
    show_choosing,   // a version-2 show that has not told its mode yet
    show_debug,      // the show is in debug mode: the editor is in control
    show_not_debug,  // the show plays by itself: seeks and scripts have no effect
    show_untold,     // a show that never tells its mode (version 1): taken to be in debug mode, as it was
};

struct LiveShowInfo {
    uint32_t version = 0;        // the connection's protocol version, 0 without a show
    uint32_t capabilities = 0;   // the show's hello bits that the editor shares
    LiveShowMode mode = LiveShowMode::unknown;
    int32_t position = -1;       // the show's last reported position, 40 ms units; -1 when not known
    uint32_t loaded = 0;         // scripts the show says it has taken
    uint32_t reloads = 0;        // content reloads the show says it has done
};

// What happened on the link, for the editor to say.
struct LiveEvent {
    enum class Kind {
        connected,  // a show shook hands (info().version says which)
        refused,    // a peer was refused (text says why); nothing changed
        mode,       // the show told its mode (info().mode)
        position,   // the show reported where it plays (value), not from before a pending seek
        landed,     // a seek has landed; value is where the show plays now
        loaded,     // the show has taken a script; value is its count
        reloaded,   // the show has reloaded its content; value is how many milliseconds it took
        gone,       // the show went away or was dropped (text says why)
    };
    Kind kind;
    int32_t value = 0;
    std::string text;
};

// The editor's end: listens, takes one show at a time, speaks its version,
// and keeps what the show has told. No thread: the owner polls the two
// descriptors and calls the matching on_*_ready, which return what happened.
class LiveEditorLink {
public:
    LiveEditorLink() = default;
    ~LiveEditorLink() { close_all(); }
    LiveEditorLink(const LiveEditorLink&) = delete;
    LiveEditorLink& operator=(const LiveEditorLink&) = delete;

    bool listen(const LiveAddress& address, std::string& error);
    void close_all();  // the show and the listening socket (a Unix socket's file goes too)
    int listen_fd() const { return listen_fd_; }
    int show_fd() const { return show_fd_; }  // -1 without a show

    std::vector<LiveEvent> on_listen_ready();
    std::vector<LiveEvent> on_show_ready();

    LiveLinkState state() const;
    const LiveShowInfo& info() const { return info_; }
    bool has(uint32_t capability) const { return (info_.capabilities & capability) != 0; }
    // A seek sent and not landed yet: reports from before it are stale.
    bool seek_pending() const { return pending_seek_.has_value(); }

    // False when there is no show, or when it does not take the message: it
    // is then dropped, with a gone event in *events.
    bool send_script(std::span<const uint8_t> script, std::vector<LiveEvent>* events = nullptr);
    bool send_seek(int32_t q, std::vector<LiveEvent>* events = nullptr);
    bool send_pause(bool paused, std::vector<LiveEvent>* events = nullptr);
    // Only to a show whose hello has live_cap_content: false without one.
    bool send_reload(std::vector<LiveEvent>* events = nullptr);
    void drop(const std::string& why, std::vector<LiveEvent>* events = nullptr);

private:
    bool send(const std::vector<uint8_t>& message, std::vector<LiveEvent>* events);
    void take(const LiveMessage& m, std::vector<LiveEvent>& events);

    LiveAddress address_;
    int listen_fd_ = -1;
    int show_fd_ = -1;
    LiveReader reader_{live_editor_accepts};
    LiveShowInfo info_;
    std::optional<int32_t> pending_seek_;
};
