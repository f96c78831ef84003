// The live link's library against editors that behave and editors that do
// not: a fake editor in the test speaks the protocol (or garbage) over a
// real Unix socket, while the test's own thread plays the show's main
// thread and calls what the show calls.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "live/live.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Builds the eight bytes that precede a payload, length first and then type, lowest byte first:
// header(4, 99) gives 4 0 0 0 99 0 0 0. It bypasses live_encode, so a test can announce a length
// or type with no matching payload behind it.
Bytes header(uint32_t length, uint32_t type) {
    Bytes b;
    for (uint32_t v : {length, type})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Byte i is seed + 7 * i modulo 256, so seed 3 starts 3, 10, 17. As 7 is odd the pattern repeats
// only every 256 bytes, and two seeds differ at every position; a shifted, torn or mixed-up block
// therefore fails a plain comparison.
Bytes script_bytes(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// ---- The reader ------------------------------------------------------------------

TEST(LiveReader, RefusesMalformedStreams) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error_part;
    };
    const Case cases[] = {
        {"garbage", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}, "type"},
        {"type zero", header(0, 0), "type"},
        {"unknown type", header(4, 99), "type"},
        {"a type only the editor takes", header(4, 5), "type"},
        {"script of 2^31 bytes", header(0x80000000u, 2), "2147483648"},
        {"script one over the cap", header(live_script_cap + 1, 2), "script"},
        {"empty script", header(0, 2), "script"},
        {"short hello", cat(header(4, 1), Bytes{'N', 'B', 'L', 'V'}), "hello"},
        {"long seek", header(8, 3), "seek"},
        {"negative seek", cat(header(4, 3), Bytes{0, 0, 0, 0x80}), "negative"},
        {"pause of 2", cat(header(1, 4), Bytes{2}), "pause"},
        {"a mode, which only the editor takes", cat(header(1, 7), Bytes{1}), "type"},
    };
    for (const Case& c : cases) {
        LiveReader reader(live_show_accepts);
        EXPECT_FALSE(reader.feed(c.bytes)) << c.name;
        EXPECT_TRUE(reader.failed()) << c.name;
        EXPECT_NE(reader.error().find(c.error_part), std::string::npos) << c.name << ": " << reader.error();
        EXPECT_FALSE(reader.has_message()) << c.name;
        // A faulty stream stays faulty: nothing after it is read.
        EXPECT_FALSE(reader.feed(live_encode_hello())) << c.name;
        EXPECT_FALSE(reader.has_message()) << c.name;
    }
}

TEST(LiveReader, ReadsMessagesInAnyPieces) {
    // 70000 bytes is more than the largest fixed piece below, so the payload has to be gathered
    // over many feeds, and its length does not fit in 16 bits.
    const Bytes script = script_bytes(70000, 3);
    Bytes stream = live_encode_hello();
    stream = cat(stream, live_encode(LiveType::script, script));
    stream = cat(stream, live_encode_int(LiveType::seek, 1234));
    stream = cat(stream, live_encode_pause(true));
    // The sizes put the breaks in different places: 1 splits the header at every byte, 3 drifts
    // across its boundaries, 8 is exactly one header, and the full size delivers all four messages
    // in a single feed.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{4096}, stream.size()}) {
        LiveReader reader(live_show_accepts);
        for (std::size_t i = 0; i < stream.size(); i += piece) {
            const std::size_t n = std::min(piece, stream.size() - i);
            ASSERT_TRUE(reader.feed(std::span<const uint8_t>(stream.data() + i, n))) << piece;
            // Mid-message exactly while a message is incomplete.
            if (i + n < stream.size() && !reader.has_message()) {
                // Nothing is taken inside this loop, so has_message() stays true once the hello is
                // complete, and this check covers only the pieces of that first message.
                EXPECT_TRUE(reader.mid_message());
            }
        }
        // Complete messages waiting to be taken do not count as mid-message; only unfinished bytes
        // do.
        EXPECT_FALSE(reader.mid_message());
        ASSERT_TRUE(reader.has_message());
        EXPECT_EQ(live_check_hello(reader.take()), "");
        LiveMessage m = reader.take();
        EXPECT_EQ(m.type, LiveType::script);
        EXPECT_EQ(m.payload, script);
        m = reader.take();
        EXPECT_EQ(m.type, LiveType::seek);
        EXPECT_EQ(live_payload_int(m), 1234);
        m = reader.take();
        EXPECT_EQ(m.type, LiveType::pause);
        EXPECT_EQ(m.payload, Bytes{1});
        EXPECT_FALSE(reader.has_message());
    }
}

TEST(LiveReader, ChecksTheHello) {
    struct Case {
        const char* name;
        Bytes payload;
        const char* error_part;  // empty: taken
        uint32_t version, capabilities;
    };
    const Case cases[] = {
        {"version 1", {'N', 'B', 'L', 'V', 1, 0, 0, 0}, "", 1, 0},
        {"version 2 with bits", {'N', 'B', 'L', 'V', 2, 0, 0, 0, 3, 0, 0, 0x80}, "", 2, 0x80000003u},
        {"version 2 without its bits", {'N', 'B', 'L', 'V', 2, 0, 0, 0}, "expected 12", 0, 0},
        {"version 1 with bits", {'N', 'B', 'L', 'V', 1, 0, 0, 0, 1, 0, 0, 0}, "expected 8", 0, 0},
        {"version 3", {'N', 'B', 'L', 'V', 3, 0, 0, 0, 0, 0, 0, 0}, "version 3", 0, 0},
        {"version 0", {'N', 'B', 'L', 'V', 0, 0, 0, 0}, "version 0", 0, 0},
        {"other magic", {'H', 'T', 'T', 'P', 1, 0, 0, 0}, "protocol", 0, 0},
    };
    for (const Case& c : cases) {
        LiveReader r(live_editor_accepts);
        ASSERT_TRUE(r.feed(live_encode(LiveType::hello, c.payload))) << c.name;
        LiveHello hello;
        const std::string error = live_check_hello(r.take(), &hello);
        if (*c.error_part == 0) {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(hello.version, c.version) << c.name;
            EXPECT_EQ(hello.capabilities, c.capabilities) << c.name;
        } else {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
        }
    }
    // What we send is what we take, in both versions.
    for (uint32_t version : {1u, 2u}) {
        LiveReader r(live_show_accepts);
        ASSERT_TRUE(r.feed(live_encode_hello(version, live_show_capabilities)));
        LiveHello hello;
        EXPECT_EQ(live_check_hello(r.take(), &hello), "");
        EXPECT_EQ(hello.version, version);
        EXPECT_EQ(hello.capabilities, version == 1 ? 0u : live_show_capabilities);
    }
}

TEST(LiveReader, TheEditorRefusesBadReportsOfVersion2) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error_part;
    };
    const Case cases[] = {
        {"a mode of 3", cat(header(1, 7), Bytes{3}), "mode"},
        {"a long mode", header(2, 7), "mode"},
        {"a landing before the start", cat(header(8, 8), Bytes{0xff, 0xff, 0xff, 0xff, 5, 0, 0, 0}), "negative"},
        {"a landing at a negative place", cat(header(8, 8), Bytes{5, 0, 0, 0, 0, 0, 0, 0x80}), "negative"},
        {"a short landing", header(4, 8), "landed"},
        {"a hello of 13 bytes", header(13, 1), "hello"},
        {"a seek, which only the show takes", header(4, 3), "type"},
    };
    for (const Case& c : cases) {
        LiveReader reader(live_editor_accepts);
        EXPECT_FALSE(reader.feed(c.bytes)) << c.name;
        EXPECT_NE(reader.error().find(c.error_part), std::string::npos) << c.name << ": " << reader.error();
    }
    // The show takes neither of the new reports.
    for (const Bytes& m : {live_encode_mode(LiveShowMode::debug), live_encode_landed(1, 2)}) {
        LiveReader reader(live_show_accepts);
        EXPECT_FALSE(reader.feed(m));
    }
    LiveReader reader(live_editor_accepts);
    ASSERT_TRUE(reader.feed(cat(live_encode_mode(LiveShowMode::show), live_encode_landed(250, 24))));
    EXPECT_EQ(live_payload_mode(reader.take()), LiveShowMode::show);
    const LiveLanding l = live_payload_landed(reader.take());
    EXPECT_EQ(l.asked, 250);
    EXPECT_EQ(l.position, 24);
}

// ---- Addresses -------------------------------------------------------------------

TEST(LiveAddress, OnlyLocalAddressesAreTaken) {
    struct Case {
        const char* setting;
        bool ok;
        bool tcp;
        uint16_t port;
    };
    // The TCP forms taken are the loopback ones with a port from 1 to 65535. 65536 is listed
    // because it would wrap to 0 in the 16-bit port field, and the wildcard addresses because they
    // would listen beyond this machine.
    const Case cases[] = {
        {"/run/user/1000/nebelglanz-live.sock", true, false, 0},
        {"tcp:127.0.0.1:7400", true, true, 7400},
        {"tcp:localhost:7400", true, true, 7400},
        {"tcp:0.0.0.0:7400", false, false, 0},
        {"tcp:192.0.2.1:7400", false, false, 0},
        {"tcp:[::]:7400", false, false, 0},
        {"tcp::7400", false, false, 0},
        {"tcp:127.0.0.1:0", false, false, 0},
        {"tcp:127.0.0.1:65536", false, false, 0},
        {"tcp:127.0.0.1:x", false, false, 0},
        {"tcp:127.0.0.1", false, false, 0},
        {"relative.sock", false, false, 0},
        {"", false, false, 0},
    };
    for (const Case& c : cases) {
        LiveAddress a;
        std::string error;
        EXPECT_EQ(live_address_from(c.setting, a, error), c.ok) << c.setting;
        // A refused setting must explain itself, and its address fields are not looked at, so the
        // tcp and port columns of those rows carry no meaning.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.setting;
            continue;
        }
        EXPECT_EQ(a.tcp, c.tcp) << c.setting;
        EXPECT_EQ(a.port, c.port) << c.setting;
    }
    LiveAddress a;
    std::string error;
    // An absolute path of 201 characters is well formed but does not fit the fixed path field of a
    // Unix socket address, so it has to be refused rather than cut short.
    EXPECT_FALSE(live_address_from(("/" + std::string(200, 'a')).c_str(), a, error));
}

TEST(LiveAddress, TheDefaultLivesInAPrivateDirectory) {
    const char* saved = std::getenv("NEBEL_LIVE_SOCKET");
    // Copied before unsetenv, because the pointer from getenv need not stay valid once the
    // environment changes.
    const std::string keep = saved ? saved : "";
    unsetenv("NEBEL_LIVE_SOCKET");
    LiveAddress a;
    std::string error;
    const bool ok = live_default_address(a, error);
    // Restored before the first ASSERT, which leaves the function on failure and would otherwise
    // leave the variable unset for the tests that follow.
    if (saved) setenv("NEBEL_LIVE_SOCKET", keep.c_str(), 1);
    ASSERT_TRUE(ok) << error;
    EXPECT_FALSE(a.tcp);
    const std::filesystem::path dir = std::filesystem::path(a.path).parent_path();
    const auto perms = std::filesystem::status(dir).permissions();
    // Masks out the owner's bits and wants nothing left: mode 0700 passes, while 0750 would leave
    // the group's read and execute bits.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    EXPECT_EQ(std::filesystem::path(a.path).filename(), "nebelglanz-live.sock");
}

// ---- A fake editor --------------------------------------------------------------

// The reports an editor of version 1 takes: a mode or landed message
// would end its connection.
constexpr uint32_t version_1_editor_accepts =
    live_type_bit(LiveType::hello) | live_type_bit(LiveType::position) | live_type_bit(LiveType::loaded);

class Editor {
public:
    explicit Editor(const LiveAddress& address, uint32_t accepts = live_editor_accepts)
        : address_(address), accepts_(accepts) {
        std::string error;
        listen_fd_ = live_listen(address_, error);
        EXPECT_GE(listen_fd_, 0) << error;
    }
    ~Editor() {
        hang_up();
        if (listen_fd_ >= 0) close(listen_fd_);
        if (!address_.tcp) unlink(address_.path.c_str());
    }

    bool accept_one(int timeout_ms = 5000) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        reader_ = LiveReader(accepts_);
        return fd_ >= 0;
    }
    // Reads the show's hello and answers with the given bytes.
    bool greet(const Bytes& answer = live_encode_hello()) {
        auto m = read_message(5000);
        if (!m || live_check_hello(*m) != "") return false;
        return send(answer);
    }
    bool accept_and_greet() { return accept_one() && greet(); }
    // An editor of version 1 as it was: it takes its own hello only (8
    // bytes, version 1) and closes the connection on any other.
    bool greet_as_version_1() {
        auto m = read_message(5000);
        LiveHello hello;
        if (!m || m->payload.size() != 8 || live_check_hello(*m, &hello) != "" || hello.version != 1) {
            hang_up();
            return false;
        }
        return send(live_encode_hello(1));
    }
    bool reader_failed() const { return reader_.failed(); }

    bool send(const Bytes& bytes) { return live_send_all(fd_, bytes, 5000); }

    std::optional<LiveMessage> read_message(int timeout_ms) {
        // One deadline for the whole message, so bytes that trickle in do not extend the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        uint8_t buf[4096];
        // One recv may bring several messages. Those already in the reader are handed out first,
        // without touching the socket, so they are not lost and cause no wait.
        while (!reader_.has_message()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The remaining time is held at zero or above because poll takes a negative timeout as
            // waiting for ever. With a timeout of 0 this is a single look at the socket, which
            // drain() builds on.
            if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) return std::nullopt;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // The test of n comes first: cast to size_t, a -1 would become an enormous length.
            // Timeout, hang-up, socket error and malformed data all give the caller the same empty
            // result.
            if (n <= 0 || !reader_.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(n))))
                return std::nullopt;
        }
        return reader_.take();
    }
    // Waits for a message of one type, skipping others.
    std::optional<LiveMessage> wait_for(LiveType type, int timeout_ms = 5000) {
        // The timeout applies to each message read, so every skipped message starts it anew. An
        // empty result ends the loop, as it means no further message came.
        for (;;) {
            auto m = read_message(timeout_ms);
            if (!m || m->type == type) return m;
        }
    }
    // True when the show closes the connection within the time.
    bool closed_by_show(int timeout_ms = 5000) {
        // Bytes still arriving, such as position reports, are read here and dropped without
        // passing through reader_.
        uint8_t buf[4096];
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // recv gives 0 after an orderly close. A close with unread bytes still queued on the
            // show's side arrives as ECONNRESET instead, which is likely when the rest of a broken
            // stream was never read.
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        }
        return false;
    }
    // Reads whatever the show has sent, without waiting: an editor reads
    // all the time, and a show whose reports pile up unread gives up on it.
    void drain() {
        while (read_message(0)) {
        }
    }
    void hang_up() {
        if (fd_ >= 0) close(fd_);
        // Marks the connection as gone, so a second call or the destructor does not close a
        // descriptor number that may have been given out again.
        fd_ = -1;
    }

private:
    LiveAddress address_;
    uint32_t accepts_;
    int listen_fd_ = -1;
    int fd_ = -1;
    LiveReader reader_{live_editor_accepts};
};

LiveAddress test_address(const char* name) {
    LiveAddress a;
    a.path = (std::filesystem::path(::testing::TempDir()) / name).string();
    return a;
}

// Calls the show's main thread makes, repeated until a condition holds; a
// limit in time keeps a failure from hanging the test.
template <typename Cond>
bool until(Cond cond, std::chrono::milliseconds limit = 5000ms) {
    // The condition is called about every 2 ms and never again after it held. That matters because
    // conditions here have effects: reload() hands over a script once and set_frame() answers a
    // seek once, so a further call would lose the result.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Starts a client against an editor that accepts and greets on its own thread.
bool start_with(LiveClient& client, Editor& editor, const LiveAddress& address, const Bytes& answer = live_encode_hello(),
                int handshake_ms = 2000) {
    // client.start waits for the editor's hello on the calling thread, so the editor must answer
    // from another. The launch policy is explicit because a deferred task would run only at get(),
    // after start had already given up.
    auto greeted = std::async(std::launch::async, [&] { return editor.accept_one() && editor.greet(answer); });
    const bool started = client.start(address, handshake_ms);
    // get() comes first so that the editor's thread has finished, whatever start returned, before
    // the caller uses the editor itself.
    return greeted.get() && started;
}

// ---- The client ------------------------------------------------------------------

TEST(LiveClient, NoEditorNoConnection) {
    LiveClient client;
    EXPECT_FALSE(client.start(test_address("nobody.sock"), 200));
    EXPECT_FALSE(client.connected());
    // A file that is no socket is never connected to.
    const LiveAddress plain = test_address("plain.sock");
    std::FILE* f = std::fopen(plain.path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_FALSE(client.start(plain, 200));
    // Without a connection the calls answer as the show expects.
    EXPECT_EQ(client.set_frame(77), 77);
    EXPECT_FALSE(client.reload());
    EXPECT_EQ(client.script_length(), -1);
}

TEST(LiveClient, RefusesEditorsThatDoNotShakeHands) {
    struct Case {
        const char* name;
        Bytes answer;
    };
    // The garbage is twelve bytes, more than one header, so it can be refused as soon as it is
    // read. Silence sends nothing, and only the handshake limit of 300 ms ends that attempt.
    const Case cases[] = {
        {"other version", live_encode(LiveType::hello, Bytes{'N', 'B', 'L', 'V', 9, 0, 0, 0})},
        {"other protocol", live_encode(LiveType::hello, Bytes{'S', 'S', 'H', '-', 1, 0, 0, 0})},
        {"garbage", Bytes{'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2', '0', '0'}},
        {"silence", Bytes{}},
    };
    for (const Case& c : cases) {
        const LiveAddress address = test_address("hand.sock");
        Editor editor(address);
        LiveClient client;
        auto greeted = std::async(std::launch::async, [&] { return editor.accept_one() && editor.greet(c.answer); });
        EXPECT_FALSE(client.start(address, 300)) << c.name;
        // The task holds references to the editor and the case, so it has to end within this
        // round. Its result is left unchecked, as only the client's verdict counts.
        greeted.get();
        EXPECT_FALSE(client.connected()) << c.name;
        EXPECT_EQ(client.faults(), 1u) << c.name;
    }
}

// An editor that listens but never accepts: once its backlog is full a
// blocking connect would wait for ever, at the show's start-up.
TEST(LiveClient, AnEditorThatNeverAcceptsDoesNotHoldTheShow) {
    const LiveAddress address = test_address("busy.sock");
    Editor editor(address);
    std::vector<int> queued;
    // The descriptors stay open to keep their places in the queue, and the loop stops at the first
    // connect that fails within 100 ms. Should all 64 fit, start must still fail, since no hello
    // ever comes back.
    for (int i = 0; i < 64; ++i) {
        std::string error;
        const int fd = live_connect(address, 100, error);
        if (fd < 0) break;
        queued.push_back(fd);
    }
    LiveClient client;
    auto started = std::async(std::launch::async, [&] { return client.start(address, 300); });
    // start is given 300 ms; the 10 s are slack for a slow machine, so only a call that really
    // blocks fails here.
    ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(started.get());
    for (int fd : queued) close(fd);
}

TEST(LiveClient, HandsOverWholeScriptsDoubleBuffered) {
    const LiveAddress address = test_address("scripts.sock");
    Editor editor(address);
    LiveClient client;
    ASSERT_TRUE(start_with(client, editor, address));
    EXPECT_TRUE(client.connected());

    const Bytes first = script_bytes(100000, 1), second = script_bytes(5000, 2);
    ASSERT_TRUE(editor.send(live_encode(LiveType::script, first)));
    ASSERT_TRUE(until([&] { return client.reload(); }));
    ASSERT_EQ(client.script_length(), static_cast<int32_t>(first.size()));
    const uint8_t* block = client.script_data();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), block));
    auto loaded = editor.wait_for(LiveType::loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(live_payload_int(*loaded), 1);

    // The next script arrives while the show still reads the first block:
    // the block stays as it was until the show asks again.
    ASSERT_TRUE(editor.send(live_encode(LiveType::script, second)));
    // Gives the second script time to arrive. Without the pause the checks below could pass merely
    // because nothing had been received yet.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client.script_data(), block);
    // The address alone would not show a block overwritten in place, so the bytes are compared as
    // well.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), block));
    ASSERT_TRUE(until([&] { return client.reload(); }));
    EXPECT_EQ(client.script_length(), static_cast<int32_t>(second.size()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), client.script_data()));
    EXPECT_FALSE(client.reload());  // each script once
    EXPECT_EQ(client.faults(), 0u);
}

TEST(LiveClient, FollowsTheEditorsPositionAndReportsTheShows) {
    const LiveAddress address = test_address("position.sock");
    Editor editor(address);
    LiveClient client;
    ASSERT_TRUE(start_with(client, editor, address));

    EXPECT_EQ(client.set_frame(10), 10);
    auto report = editor.wait_for(LiveType::position);
    ASSERT_TRUE(report);
    EXPECT_EQ(live_payload_int(*report), 10);

    // A seek is answered once; then the show plays on from there.
    ASSERT_TRUE(editor.send(live_encode_int(LiveType::seek, 2500)));
    int32_t r = 11;
    // The answer is kept in r because the seek is given out once: set_frame(11) returns 11 until
    // the seek arrives, then 2500, and asking again would not repeat it.
    ASSERT_TRUE(until([&] { return (r = client.set_frame(11)) != 11; }));
    EXPECT_EQ(r, 2500);
    EXPECT_EQ(client.set_frame(2501), 2501);
    report = editor.wait_for(LiveType::position);
    ASSERT_TRUE(report);

    // Paused, the show is held where it was; playing lets it go on.
    ASSERT_TRUE(editor.send(live_encode_pause(true)));
    // One call cannot tell the states apart, as 2502 comes back whether the show plays or is held.
    // Only when 2503 is also answered with 2502 has the pause taken effect.
    ASSERT_TRUE(until([&] { return client.set_frame(2502) == 2502 && client.set_frame(2503) == 2502; }));
    EXPECT_EQ(client.set_frame(2510), 2502);
    // A seek while paused moves the held position.
    ASSERT_TRUE(editor.send(live_encode_int(LiveType::seek, 40)));
    ASSERT_TRUE(until([&] { return client.set_frame(2502) == 40; }));
    EXPECT_EQ(client.set_frame(41), 40);
    ASSERT_TRUE(editor.send(live_encode_pause(false)));
    ASSERT_TRUE(until([&] { return client.set_frame(41) == 41; }));
    EXPECT_EQ(client.set_frame(42), 42);
}

// Hostile editors: each breaks the stream after a proper hello. The show's
// side closes that connection with a fault, keeps calling without waiting,
// hands over nothing broken, and connects again when the editor comes back.
TEST(LiveClient, HostileEditorsAreCutOffAndNeverStallTheShow) {
    const Bytes good = script_bytes(300000, 5);
    Bytes cut = live_encode(LiveType::script, good);
    // Half of 300008 bytes leaves a whole header that promises 300000 bytes and 149996 of them.
    // Nothing in it is malformed, so only the hang-up turns it into a fault.
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        Bytes bytes;
        bool hang_up_after;
        const char* fault_part;
    };
    const Case cases[] = {
        {"garbage", Bytes(64, 0xAB), false, "type"},
        {"length 2^31", header(0x80000000u, 2), false, "2147483648"},
        {"a second hello", live_encode_hello(), false, "hello"},
        {"cut in the middle, then gone", cut, true, "middle"},
    };
    for (const Case& c : cases) {
        const LiveAddress address = test_address("hostile.sock");
        Editor editor(address);
        LiveClient client;
        ASSERT_TRUE(start_with(client, editor, address)) << c.name;
        ASSERT_TRUE(editor.send(c.bytes)) << c.name;
        if (c.hang_up_after) {
            editor.hang_up();
        } else {
            EXPECT_TRUE(editor.closed_by_show()) << c.name;
        }
        ASSERT_TRUE(until([&] { return client.faults() == 1; })) << c.name;
        EXPECT_NE(client.last_fault().find(c.fault_part), std::string::npos) << c.name << ": " << client.last_fault();
        EXPECT_FALSE(client.reload()) << c.name;
        EXPECT_EQ(client.set_frame(5), 5) << c.name;
        // The editor comes back (or never left): the link is made again.
        ASSERT_TRUE(editor.accept_one()) << c.name;
        ASSERT_TRUE(editor.greet()) << c.name;
        // greet() returning true means only that the answer was sent; the client still has to read
        // it. The count of 2 is the first connection plus the one made after the fault.
        ASSERT_TRUE(until([&] { return client.connections() == 2 && client.connected(); })) << c.name;
        ASSERT_TRUE(editor.send(live_encode(LiveType::script, good)));
        ASSERT_TRUE(until([&] { return client.reload(); })) << c.name;
        EXPECT_TRUE(std::equal(good.begin(), good.end(), client.script_data())) << c.name;
    }
}

TEST(LiveClient, AnEditorThatStallsMidScriptDoesNotStallTheShow) {
    const LiveAddress address = test_address("stall.sock");
    Editor editor(address);
    LiveClient client;
    ASSERT_TRUE(start_with(client, editor, address));
    Bytes half = live_encode(LiveType::script, script_bytes(1 << 20, 9));
    half.resize(half.size() / 2);
    ASSERT_TRUE(editor.send(half));
    // The show's calls come back while the rest never arrives; a call that
    // waited for the network would not.
    auto calls = std::async(std::launch::async, [&] {
        int reloads = 0;
        for (int i = 0; i < 2000; ++i) {
            // The script never completes, so every reload must report nothing; a single true would
            // mean half a script was handed over.
            reloads += client.reload() ? 1 : 0;
            client.set_frame(i);
        }
        return reloads;
    });
    ASSERT_EQ(calls.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(calls.get(), 0);
    // A slow message is not a faulty one, so the connection is kept.
    EXPECT_TRUE(client.connected());
    client.stop();  // and stopping does not wait for the editor either
    EXPECT_FALSE(client.connected());
}

TEST(LiveClient, AThousandReloadsInARow) {
    const LiveAddress address = test_address("thousand.sock");
    Editor editor(address);
    LiveClient client;
    ASSERT_TRUE(start_with(client, editor, address));
    constexpr int count = 1000;
    // The editor sends while the show plays frames and takes what is ready;
    // scripts that come faster than frames replace each other.
    auto sender = std::async(std::launch::async, [&] {
        // Script i has 1000 + 37 * i bytes and seed i modulo 256, from 1000 bytes for the first to
        // 37963 for the last. No two lengths are equal, so the receiver can tell from the length
        // which script it holds.
        for (int i = 0; i < count; ++i) {
            if (!editor.send(live_encode(LiveType::script, script_bytes(1000 + static_cast<std::size_t>(i) * 37,
                                                                        static_cast<uint8_t>(i)))))
                return false;
            // Reads the reports between sends, on the one thread that uses the editor during the
            // run.
            editor.drain();
        }
        return true;
    });
    const Bytes last = script_bytes(1000 + static_cast<std::size_t>(count - 1) * 37, static_cast<uint8_t>(count - 1));
    int taken = 0;
    bool sent = false;
    const bool got_last = until(
        [&] {
            if (client.reload()) {
                ++taken;
                const int32_t n = client.script_length();
                // Every block handed over is one whole script as sent.
                const std::size_t i = (static_cast<std::size_t>(n) - 1000) / 37;
                EXPECT_EQ(script_bytes(static_cast<std::size_t>(n), static_cast<uint8_t>(i)),
                          Bytes(client.script_data(), client.script_data() + n));
            }
            client.set_frame(taken);
            if (!sent && sender.wait_for(0s) == std::future_status::ready) sent = true;
            // The wait ends only when the sender has finished and the block in hand has the last
            // script's length, which no other script shares.
            return sent && client.script_length() == static_cast<int32_t>(last.size());
        },
        30000ms);
    ASSERT_TRUE(sender.get());
    ASSERT_TRUE(got_last);
    // One is the only sure lower bound, because a newer script may replace any that was not yet
    // taken.
    EXPECT_GE(taken, 1);
    EXPECT_EQ(Bytes(client.script_data(), client.script_data() + client.script_length()), last);
    EXPECT_EQ(client.faults(), 0u);
}

// ---- Versions ------------------------------------------------------------------------

// A show of version 2 and an editor of version 1: the editor refuses the
// first hello, the show comes again in version 1 and from then on speaks
// only version 1 to it, at start-up and when it connects again.
TEST(LiveVersions, AVersion2ShowWorksWithAVersion1Editor) {
    const LiveAddress address = test_address("v1editor.sock");
    Editor editor(address, version_1_editor_accepts);
    auto refuse_then_greet = [&] {
        const bool refused = editor.accept_one() && !editor.greet_as_version_1();
        return refused && editor.accept_one() && editor.greet_as_version_1();
    };
    LiveClient client;
    auto greeted = std::async(std::launch::async, refuse_then_greet);
    ASSERT_TRUE(client.start(address));
    ASSERT_TRUE(greeted.get());
    EXPECT_EQ(client.peer_version(), 1u);
    EXPECT_EQ(client.agreed_capabilities(), 0u);
    EXPECT_EQ(client.faults(), 0u);

    // Told its mode, the show says nothing of it to this editor; a seek is
    // confirmed by its own position, as version 1 does.
    client.set_mode(LiveShowMode::debug);
    ASSERT_TRUE(editor.send(live_encode_int(LiveType::seek, 300)));
    ASSERT_TRUE(until([&] { return client.set_frame(5) == 300; }));
    client.set_frame(0);  // the show has moved on (or wrapped): no landed message for it
    // Reports from before the seek came first; then the echo.
    std::optional<LiveMessage> echo;
    while ((echo = editor.wait_for(LiveType::position)) && live_payload_int(*echo) == 5) {
    }
    ASSERT_TRUE(echo) << "the version-1 editor's reader failed: " << editor.reader_failed();
    EXPECT_EQ(live_payload_int(*echo), 300);
    std::this_thread::sleep_for(200ms);
    editor.drain();
    EXPECT_FALSE(editor.reader_failed());

    // The editor restarts (still of version 1): the link is made again.
    editor.hang_up();
    ASSERT_TRUE(refuse_then_greet());
    ASSERT_TRUE(until([&] { return client.connections() == 2 && client.connected(); }));
    EXPECT_EQ(client.peer_version(), 1u);
    const Bytes script = script_bytes(3000, 8);
    ASSERT_TRUE(editor.send(live_encode(LiveType::script, script)));
    ASSERT_TRUE(until([&] { return client.reload(); }));
    EXPECT_TRUE(std::equal(script.begin(), script.end(), client.script_data()));
}

TEST(LiveVersions, AVersion2ShowTellsItsModeAndWhereSeeksLand) {
    const LiveAddress address = test_address("v2editor.sock");
    Editor editor(address);
    LiveClient client;
    ASSERT_TRUE(start_with(client, editor, address, live_encode_hello(2, live_editor_capabilities)));
    EXPECT_EQ(client.peer_version(), 2u);
    EXPECT_EQ(client.agreed_capabilities(), live_show_capabilities & live_editor_capabilities);

    // No mode until the show has chosen one; then the one it chose.
    client.set_frame(3);
    ASSERT_TRUE(editor.wait_for(LiveType::position));
    client.set_mode(LiveShowMode::debug);
    auto mode = editor.wait_for(LiveType::mode);
    ASSERT_TRUE(mode);
    EXPECT_EQ(live_payload_mode(*mode), LiveShowMode::debug);

    // The landing is where the show plays on the frame after the seek:
    // here it has wrapped to its start.
    ASSERT_TRUE(editor.send(live_encode_int(LiveType::seek, 2500)));
    ASSERT_TRUE(until([&] { return client.set_frame(11) == 2500; }));
    EXPECT_EQ(client.set_frame(1), 1);
    auto landed = editor.wait_for(LiveType::landed);
    ASSERT_TRUE(landed);
    EXPECT_EQ(live_payload_landed(*landed).asked, 2500);
    EXPECT_EQ(live_payload_landed(*landed).position, 1);

    // Paused, the show lands where it is held, whatever its music read.
    ASSERT_TRUE(editor.send(live_encode_pause(true)));
    ASSERT_TRUE(editor.send(live_encode_int(LiveType::seek, 700)));
    ASSERT_TRUE(until([&] { return client.set_frame(2) == 700; }));
    EXPECT_EQ(client.set_frame(702), 700);
    landed = editor.wait_for(LiveType::landed);
    ASSERT_TRUE(landed);
    EXPECT_EQ(live_payload_landed(*landed).position, 700);

    client.set_mode(LiveShowMode::show);
    mode = editor.wait_for(LiveType::mode);
    ASSERT_TRUE(mode);
    EXPECT_EQ(live_payload_mode(*mode), LiveShowMode::show);

    // An editor that answers a version-2 hello in version 1 is spoken to in
    // version 1; one that answers in a version above ours is refused.
    for (uint32_t answer : {1u, 3u}) {
        Bytes hello = answer == 1 ? live_encode_hello(1) : live_encode(LiveType::hello, Bytes{'N', 'B', 'L', 'V', 3, 0, 0, 0, 0, 0, 0, 0});
        LiveClient other;
        const LiveAddress a2 = test_address("answer.sock");
        Editor e2(a2);
        EXPECT_EQ(start_with(other, e2, a2, hello), answer == 1) << answer;
        EXPECT_EQ(other.peer_version(), answer == 1 ? 1u : 0u) << answer;
    }
}

// The editor's end of the link, polled as kelp live polls it.
struct EditorEnd {
    LiveEditorLink link;
    std::vector<LiveEvent> events;
    explicit EditorEnd(const LiveAddress& address) {
        std::string error;
        EXPECT_TRUE(link.listen(address, error)) << error;
    }
    void pump_once() {
        pollfd p[2] = {{link.listen_fd(), POLLIN, 0}, {link.show_fd(), POLLIN, 0}};
        if (poll(p, link.show_fd() >= 0 ? 2 : 1, 10) <= 0) return;
        std::vector<LiveEvent> got;
        if (p[0].revents & POLLIN) got = link.on_listen_ready();
        else if (link.show_fd() >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) got = link.on_show_ready();
        events.insert(events.end(), got.begin(), got.end());
    }
    // Pumps until an event of that kind has come; it, or none in time.
    std::optional<LiveEvent> wait_for(LiveEvent::Kind kind, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (std::size_t i = 0; i < events.size(); ++i)
                if (events[i].kind == kind) {
                    LiveEvent e = events[i];
                    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    return e;
                }
            pump_once();
        }
        return std::nullopt;
    }
};

// A show of version 1 (a test speaking its hello) and the editor of
// version 2: answered in version 1, and followed as before.
TEST(LiveVersions, TheEditorSpeaksVersion1ToAVersion1Show) {
    const LiveAddress address = test_address("v1show.sock");
    EditorEnd editor(address);
    std::string error;
    const int show = live_connect(address, 1000, error);
    ASSERT_GE(show, 0) << error;
    ASSERT_TRUE(live_send_all(show, live_encode_hello(1), 1000));
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::connected));
    EXPECT_EQ(editor.link.state(), LiveLinkState::show_untold);
    EXPECT_EQ(editor.link.info().version, 1u);
    EXPECT_EQ(editor.link.info().capabilities, 0u);

    // What the version-1 show reads: exactly its own hello back, then a seek.
    LiveReader reader(live_show_accepts);
    auto read_one = [&]() -> std::optional<LiveMessage> {
        uint8_t buf[256];
        while (!reader.has_message()) {
            pollfd p{show, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return std::nullopt;
            const ssize_t n = recv(show, buf, sizeof buf, 0);
            if (n <= 0 || !reader.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)))) return std::nullopt;
        }
        return reader.take();
    };
    auto answer = read_one();
    ASSERT_TRUE(answer);
    EXPECT_EQ(live_encode(answer->type, answer->payload), live_encode_hello(1));

    ASSERT_TRUE(live_send_all(show, live_encode_int(LiveType::position, 10), 1000));
    auto position = editor.wait_for(LiveEvent::Kind::position);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->value, 10);

    ASSERT_TRUE(editor.link.send_seek(300));
    auto seek = read_one();
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek->type, LiveType::seek);
    // A report from before the jump, then the seek's echo: the landing.
    ASSERT_TRUE(live_send_all(show, live_encode_int(LiveType::position, 12), 1000));
    ASSERT_TRUE(live_send_all(show, live_encode_int(LiveType::position, 300), 1000));
    auto landed = editor.wait_for(LiveEvent::Kind::landed);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->value, 300);
    EXPECT_EQ(editor.link.info().position, 300);
    for (const LiveEvent& e : editor.events) EXPECT_NE(e.kind, LiveEvent::Kind::position);

    close(show);
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::gone));
    EXPECT_EQ(editor.link.state(), LiveLinkState::no_show);
    EXPECT_EQ(editor.link.info().position, -1);
}

TEST(LiveVersions, TheEditorFollowsAVersion2ShowsModeAndLandings) {
    const LiveAddress address = test_address("v2show.sock");
    EditorEnd editor(address);
    LiveClient show;
    auto started = std::async(std::launch::async, [&] { return show.start(address); });
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::connected));
    ASSERT_TRUE(started.get());
    EXPECT_EQ(editor.link.info().version, 2u);
    EXPECT_EQ(editor.link.info().capabilities, live_show_capabilities & live_editor_capabilities);
    EXPECT_TRUE(editor.link.has(live_cap_mode));
    // The debug-mode question has not been answered yet.
    EXPECT_EQ(editor.link.state(), LiveLinkState::show_choosing);

    show.set_mode(LiveShowMode::debug);
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::mode));
    EXPECT_EQ(editor.link.state(), LiveLinkState::show_debug);

    show.set_frame(50);
    auto position = editor.wait_for(LiveEvent::Kind::position);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->value, 50);

    // The seek past the show's end: the show wraps to 1 and says so.
    ASSERT_TRUE(editor.link.send_seek(2500));
    ASSERT_TRUE(until([&] {
        editor.pump_once();
        return show.set_frame(60) == 2500;
    }));
    show.set_frame(1);
    auto landed = editor.wait_for(LiveEvent::Kind::landed);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->value, 1);
    EXPECT_EQ(editor.link.info().position, 1);

    show.set_mode(LiveShowMode::show);
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::mode));
    EXPECT_EQ(editor.link.state(), LiveLinkState::show_not_debug);

    show.stop();
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::gone));
    EXPECT_EQ(editor.link.state(), LiveLinkState::no_show);
}

// A show in debug mode before its editor: the link connects when one comes.
TEST(LiveVersions, AShowWaitingForItsEditorConnectsWhenOneListens) {
    const LiveAddress address = test_address("later.sock");
    LiveClient show;
    ASSERT_TRUE(show.start_waiting(address));
    show.set_mode(LiveShowMode::debug);
    EXPECT_EQ(show.set_frame(40), 40);  // plays by itself meanwhile
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(show.connected());
    EditorEnd editor(address);
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::connected, 5000ms));
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::mode));
    EXPECT_EQ(editor.link.state(), LiveLinkState::show_debug);
    EXPECT_EQ(show.faults(), 0u);
}

// ---- The library the show loads ----------------------------------------------------

TEST(LiveLibrary, ExportsTheShowsCallsAndConnectsToTheEditorOfTheEnvironment) {
    const LiveAddress address = test_address("library.sock");
    setenv("NEBEL_LIVE_SOCKET", address.path.c_str(), 1);
    void* lib = dlopen(NEBEL_LIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    auto start = reinterpret_cast<int32_t (*)()>(dlsym(lib, "STARTSOCK"));
    auto set_frame = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib, "SETFRAME"));
    auto reload = reinterpret_cast<int32_t (*)()>(dlsym(lib, "RELOAD"));
    auto addr = reinterpret_cast<int32_t (*)()>(dlsym(lib, "SCRIPTADDR"));
    auto len = reinterpret_cast<int32_t (*)()>(dlsym(lib, "SCRIPTLEN"));
    auto ptr = reinterpret_cast<const uint8_t* (*)()>(dlsym(lib, "SCRIPTPTR"));
    // dlsym gives null for a name it does not find, so this stops the test before a missing
    // function is called.
    ASSERT_TRUE(start && set_frame && reload && addr && len && ptr);
    // Nothing of the library's inside is exported.
    EXPECT_EQ(dlsym(lib, "_ZN10LiveClient5startERK11LiveAddressi"), nullptr);

    Editor editor(address);
    auto greeted = std::async(std::launch::async, [&] { return editor.accept_and_greet(); });
    ASSERT_EQ(start(), 1);
    ASSERT_TRUE(greeted.get());
    EXPECT_EQ(set_frame(3), 3);
    const Bytes script = script_bytes(4096, 4);
    ASSERT_TRUE(editor.send(live_encode(LiveType::script, script)));
    // Only the low byte is taken as the answer; the upper bits of the returned value are ignored.
    ASSERT_TRUE(until([&] { return (reload() & 0xFF) != 0; }));
    ASSERT_EQ(len(), 4096);
    EXPECT_TRUE(std::equal(script.begin(), script.end(), ptr()));
    // SCRIPTADDR returns 32 bits, so in a 64-bit process it can carry only the low half of the
    // pointer that SCRIPTPTR gives. Both sides are cut to unsigned 32 bits to compare equal
    // whatever the top bit is.
    EXPECT_EQ(static_cast<uint32_t>(addr()), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr())));
    ASSERT_TRUE(editor.send(live_encode_int(LiveType::seek, 750)));
    ASSERT_TRUE(until([&] { return set_frame(4) == 750; }));
    unsetenv("NEBEL_LIVE_SOCKET");
    // The library stays loaded for the process, as in the show.
}

}  // namespace

namespace {

// ---- Content reloads -----------------------------------------------------------

TEST(LiveReader, ReloadMessagesHaveTheirSizesAndDirections) {
    struct Case {
        const char* name;
        uint32_t accepts;
        Bytes bytes;
        bool ok;
    };
    const Case cases[] = {
        {"a reload, to the show", live_show_accepts, live_encode(LiveType::reload, {}), true},
        {"a reload with a payload", live_show_accepts, cat(header(1, 9), Bytes{0}), false},
        {"a reload, to the editor", live_editor_accepts, live_encode(LiveType::reload, {}), false},
        {"a reloaded report, to the editor", live_editor_accepts, live_encode_reloaded(3, 250), true},
        {"a short reloaded report", live_editor_accepts, cat(header(4, 10), Bytes{1, 0, 0, 0}), false},
        {"a reloaded report, to the show", live_show_accepts, live_encode_reloaded(3, 250), false},
    };
    for (const Case& c : cases) {
        LiveReader reader(c.accepts);
        EXPECT_EQ(reader.feed(c.bytes), c.ok) << c.name << ": " << reader.error();
        EXPECT_EQ(reader.has_message(), c.ok) << c.name;
    }
    LiveReader reader(live_editor_accepts);
    ASSERT_TRUE(reader.feed(live_encode_reloaded(0xfffffffeu, 1234)));
    const LiveReloaded r = live_payload_reloaded(reader.take());
    EXPECT_EQ(r.count, 0xfffffffeu);
    EXPECT_EQ(r.milliseconds, 1234);
}

// The show's side: a reload asked is taken once, however often it was asked
// before the show looked, and what the show reports goes back only to an
// editor whose hello has the bit.
TEST(LiveVersions, AReloadIsTakenOnceAndReportedToEditorsThatAsk) {
    const LiveAddress address = test_address("reload.sock");
    Editor editor(address);
    LiveClient client;
    ASSERT_TRUE(start_with(client, editor, address, live_encode_hello(2, live_editor_capabilities)));
    EXPECT_TRUE(client.agreed_capabilities() & live_cap_content);
    EXPECT_FALSE(client.take_content_reload());
    ASSERT_TRUE(editor.send(live_encode(LiveType::reload, {})));
    ASSERT_TRUE(editor.send(live_encode(LiveType::reload, {})));
    ASSERT_TRUE(until([&] { return client.take_content_reload(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(client.take_content_reload());
    client.content_reloaded(321);
    const auto reloaded = editor.wait_for(LiveType::reloaded);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(live_payload_reloaded(*reloaded).count, 1u);
    EXPECT_EQ(live_payload_reloaded(*reloaded).milliseconds, 321);

    // An editor without the bit hears no such report (a version-1 editor
    // would close the connection on it).
    const LiveAddress other_address = test_address("reload_v1.sock");
    Editor old_editor(other_address, version_1_editor_accepts);
    LiveClient other;
    // It refuses the version-2 hello; the show comes again in version 1.
    auto greeted = std::async(std::launch::async, [&] {
        const bool refused = old_editor.accept_one() && !old_editor.greet_as_version_1();
        return refused && old_editor.accept_one() && old_editor.greet_as_version_1();
    });
    ASSERT_TRUE(other.start(other_address));
    ASSERT_TRUE(greeted.get());
    ASSERT_TRUE(until([&] { return other.connected() && other.peer_version() == 1; }));
    other.content_reloaded(5);
    other.set_frame(9);
    const auto position = old_editor.wait_for(LiveType::position);
    ASSERT_TRUE(position);
    EXPECT_FALSE(old_editor.reader_failed());
    EXPECT_FALSE(old_editor.wait_for(LiveType::reloaded, 300).has_value());
    EXPECT_FALSE(old_editor.reader_failed());
}

// The editor's side: it sends a reload only to a show whose hello has the
// bit, and passes on the show's report.
TEST(LiveVersions, TheEditorAsksOnlyAShowThatCanReload) {
    const LiveAddress address = test_address("reload_editor.sock");
    EditorEnd editor(address);
    LiveClient show;
    auto started = std::async(std::launch::async, [&] { return show.start(address); });
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::connected));
    ASSERT_TRUE(started.get());
    EXPECT_TRUE(editor.link.has(live_cap_content));
    ASSERT_TRUE(editor.link.send_reload());
    ASSERT_TRUE(until([&] {
        editor.pump_once();
        return show.take_content_reload();
    }));
    show.content_reloaded(42);
    const auto reloaded = editor.wait_for(LiveEvent::Kind::reloaded);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->value, 42);
    EXPECT_EQ(editor.link.info().reloads, 1u);
    show.stop();
    ASSERT_TRUE(editor.wait_for(LiveEvent::Kind::gone));
    EXPECT_FALSE(editor.link.send_reload());  // no show, nothing sent
}

}  // namespace
