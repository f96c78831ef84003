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

constexpr uint32_t live_protocol_version = 1;
constexpr uint8_t live_magic[4] = {'N', 'B', 'L', 'V'};
constexpr std::size_t live_header_size = 8;
constexpr uint32_t live_script_cap = 16u << 20;  // 16 MiB

enum class LiveType : uint32_t {
    hello = 1,     // both ways, first: "NBLV" + uint32 version
    script = 2,    // editor -> show: a whole timeline script (1 byte .. 16 MiB)
    seek = 3,      // editor -> show: int32 position in 40 ms units, >= 0
    pause = 4,     // editor -> show: one byte, 1 holds the position, 0 plays on
    position = 5,  // show -> editor: int32 position in 40 ms units the show plays at
    loaded = 6,    // show -> editor: uint32 count of scripts the show has taken
};

// Bit masks of the types each side accepts.
constexpr uint32_t live_type_bit(LiveType t) { return 1u << static_cast<uint32_t>(t); }
constexpr uint32_t live_show_accepts = live_type_bit(LiveType::hello) | live_type_bit(LiveType::script) |
                                       live_type_bit(LiveType::seek) | live_type_bit(LiveType::pause);
constexpr uint32_t live_editor_accepts =
    live_type_bit(LiveType::hello) | live_type_bit(LiveType::position) | live_type_bit(LiveType::loaded);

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
std::vector<uint8_t> live_encode_hello();
std::vector<uint8_t> live_encode_int(LiveType type, int32_t value);  // seek, position, loaded
std::vector<uint8_t> live_encode_pause(bool paused);

// Payload readers for messages the reader has accepted (sizes are checked).
int32_t live_payload_int(const LiveMessage& m);
// The peer's hello: empty when it is ours, else what is wrong with it.
std::string live_check_hello(const LiveMessage& m);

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
    void stop();

    // Main thread. The position the editor wants, given the one the show plays.
    int32_t set_frame(int32_t q);
    // Main thread. True when a new complete script has been taken: it is then
    // the block script_data/script_length show, valid until the next reload().
    bool reload();
    const uint8_t* script_data() const { return current_.data(); }
    int32_t script_length() const { return current_.empty() ? -1 : static_cast<int32_t>(current_.size()); }

    // For tests and messages.
    bool connected() const { return connected_.load(); }
    uint64_t faults() const { return faults_.load(); }
    uint64_t connections() const { return connections_.load(); }
    std::string last_fault();

private:
    void run();
    bool handshake(int fd, int timeout_ms, LiveReader& reader, std::string& error);
    void serve(int fd, LiveReader& reader);
    void fault(const std::string& message);
    bool handle(const LiveMessage& m);
    void wait_ms(int ms);

    LiveAddress address_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> faults_{0};
    std::atomic<uint64_t> connections_{0};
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
    std::optional<int32_t> confirm_;         // a seek the show has just taken, reported as such
    std::string last_fault_;
};
