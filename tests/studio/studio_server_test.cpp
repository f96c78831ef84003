// The studio's web server against a plain HTTP client over real sockets:
// the requests a hostile page or another local user could send (no token, a
// wrong one, a foreign Host, a change from another origin or with neither
// Origin nor header, paths that climb, bodies too large), the headers every
// answer carries, and the way the editor's news reaches a stream client and
// the page's requests reach the editor. Runs under ThreadSanitizer too: the
// server answers on its own pool while the test publishes from its thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "studio_server.h"

namespace {

using namespace std::chrono_literals;

// A connected socket, closed on the way out.
struct Socket {
    // -1 stands for no connection. The constructor leaves it on failure, the destructor tests for
    // it, and a send on it fails, so send_all then returns false.
    int fd = -1;
    explicit Socket(uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            // A socket that failed to connect is closed here and marked -1, so the destructor does
            // not close the same number again. By then it could belong to a descriptor that the
            // server opened on another thread.
            close(fd);
            fd = -1;
        }
    }
    ~Socket() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the descriptor twice. Deleting the copy also leaves the type without a
    // move, so a test that keeps several sockets holds them through unique_ptr.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Loops because send may take only part of the text. False means an error or a closed peer,
    // and some of the text may have gone out by then.
    bool send_all(const std::string& text) const {
        std::size_t done = 0;
        while (done < text.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
            // SIGPIPE would end the whole test process.
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until `until` appears, the peer closes, or the time is up.
    std::string read_until(const std::string& until, std::chrono::milliseconds limit = 5000ms,
                           bool* closed = nullptr) const {
        // Every way out returns what has arrived so far, so the caller judges by the text and not
        // by a status. Bytes that came after `until` in the same recv are returned too and are
        // gone from the socket: a second call sees only later ones.
        std::string got;
        if (closed) *closed = false;
        // One deadline covers the whole call, however many pieces the answer comes in.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // An empty `until` matches nothing here, so the call reads on until the peer closes or
            // the time is up. That is how a whole reply is collected.
            if (!until.empty() && got.find(until) != std::string::npos) break;
            pollfd p{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // Poll waits for the time that is left. The floor of 1 matters at both ends: 0.4 ms
            // would be cut to 0 and make the loop spin, and a negative timeout would wait without
            // end. On a timeout or an error the loop condition checks the deadline again.
            if (poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left.count()))) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // 0 is an orderly close and a negative value an error; both are reported as closed. A
            // timeout leaves the loop by its condition, with `closed` still false.
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
};

// Status 0 marks a reply that was missing or could not be parsed, so it fails against whatever
// status a test expects.
struct Reply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    // The name must be given in lower case, as parse_reply stores it. An absent header gives an
    // empty string, the same as one with an empty value.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Splits a raw answer into status, headers and body. The body is simply what follows the blank
// line: Content-Length is not checked against it and chunks are not decoded.
Reply parse_reply(const std::string& raw) {
    Reply r;
    const std::size_t head_end = raw.find("\r\n\r\n");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Without the blank line the head is incomplete and the empty Reply goes back.
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return r;
    // The prefix is 9 characters long, so the number starts there and atoi stops at the space
    // after it: "HTTP/1.1 403 Forbidden" gives 403.
    r.status = std::atoi(raw.c_str() + 9);
    std::size_t i = raw.find("\r\n") + 2;
    while (i < head_end) {
        // This find cannot fail inside the loop: the last header line ends with the first half of
        // the blank line's "\r\n\r\n". After that line i is head_end + 2 and the loop stops.
        const std::size_t eol = raw.find("\r\n", i);
        const std::string line = raw.substr(i, eol - i);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Header names are case-insensitive in HTTP, so lower case makes lookups independent
            // of the server's spelling. The unsigned char parameter keeps tolower from getting a
            // negative value, which is undefined.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.headers.emplace(name, line.substr(v));
        }
        i = eol + 2;
    }
    r.body = raw.substr(head_end + 4);
    return r;
}

// One request as data, so that the tests can list them in tables. StudioServer::call adds Host,
// Content-Length and Connection.
struct Call {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool host;  // send the server's own Host unless one is in headers
    // The defaults let a table row stop after the headers. Only a row that must go out without a
    // Host passes false at the end.
    Call(std::string m, std::string t, std::vector<std::pair<std::string, std::string>> h = {}, std::string b = {},
         bool with_host = true)
        : method(std::move(m)), target(std::move(t)), headers(std::move(h)), body(std::move(b)), host(with_host) {}
};

// Compared as a whole string, so a directive added, dropped or moved in the server's policy has to
// be changed here too.
const std::string csp =
    "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'; base-uri 'none'";

// Runs a fresh server with its own token for each test. The server sits in an optional so that
// SetUp can build it from options, and so that a test can replace it with one set up differently.
class StudioServer : public ::testing::Test {
protected:
    std::string token = studio::make_token();
    std::optional<studio::Server> server;
    uint16_t port = 0;

    void SetUp() override {
        ASSERT_EQ(token.size(), 32u);
        studio::Options o;
        o.token = token;
        // No such file is expected, so the waveform call takes its error path and the tests need
        // no music.
        o.music = "/nonexistent/strom.mp3";
        // Small enough for a test to use up: three streams are accepted and the fourth gets 503.
        o.max_stream_clients = 3;
        server.emplace(o);
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        // The port is known only once the server runs. Host, Origin and the cookie's name are all
        // built from it, so it must be read before any request is made.
        port = server->port();
        ASSERT_NE(port, 0);
        // "fixture" doubles as a marker: if a refused request's answer contains it, the timeline
        // got out.
        server->publish_timeline(R"({"title":"fixture","events":[]})");
    }
    // Also runs after a test that has stopped the server itself, so stop must bear being called
    // twice.
    void TearDown() override { server->stop(); }

    std::string own_host() const { return "127.0.0.1:" + std::to_string(port); }
    // Browsers do not keep cookies apart by port, so the port is part of the name. Two servers on
    // one machine then do not overwrite each other's token.
    std::string cookie() const { return "studio_token_" + std::to_string(port) + "=" + token; }

    // Sends one request on a new connection and reads until the server closes it. A failed
    // connection or send gives a Reply with status 0.
    Reply call(const Call& c) const {
        std::string text = c.method + " " + c.target + " HTTP/1.1\r\n";
        // A Host given in the headers replaces the default one, so a foreign Host is sent alone
        // and not beside the right one. The name is compared exactly as "Host".
        bool has_host = false;
        for (const auto& [k, v] : c.headers) {
            text += k + ": " + v + "\r\n";
            if (k == "Host") has_host = true;
        }
        if (c.host && !has_host) text += "Host: " + own_host() + "\r\n";
        // A POST states its length even when the body is empty; a GET without a body sends none.
        if (!c.body.empty() || c.method == "POST") text += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        // Asking for a close is what ends read_until("") below. On a connection kept open it would
        // sit out its full 5 seconds.
        text += "Connection: close\r\n\r\n" + c.body;
        Socket s(port);
        // ASSERT_GE returns without a value and so cannot be used in a function that returns a
        // Reply; hence the expectation and the explicit return.
        EXPECT_GE(s.fd, 0);
        if (s.fd < 0 || !s.send_all(text)) return {};
        return parse_reply(s.read_until(""));
    }
};

TEST(StudioToken, IsRandomHexAndComparedWhole) {
    const std::string a = studio::make_token(), b = studio::make_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
    EXPECT_NE(a, b);
    EXPECT_TRUE(studio::same_token(a, a));
    // The copies differ from the token in one character, at the end and at the start, so a
    // comparison that skips either end is caught. Writing '1' over a '0' and '0' over anything
    // else makes sure the character changes.
    std::string last = a;
    last.back() = last.back() == '0' ? '1' : '0';
    std::string first = a;
    first.front() = first.front() == '0' ? '1' : '0';
    EXPECT_FALSE(studio::same_token(a, last));
    EXPECT_FALSE(studio::same_token(a, first));
    // A prefix of 31 characters and an extension to 33 must both fail: agreeing over the shorter
    // length is not enough.
    EXPECT_FALSE(studio::same_token(a, a.substr(0, 31)));
    EXPECT_FALSE(studio::same_token(a, a + "0"));
    // Two empty tokens are equal as text and still refused, so having no token does not count as a
    // match.
    EXPECT_FALSE(studio::same_token("", ""));
}

// Everything that must be refused, and what must get through beside it.
TEST_F(StudioServer, RefusesWhatTheRulesRefuse) {
    // The reversed token has the right length and the right characters, so only its value is
    // wrong. Should it read the same backwards, 32 zeros take its place.
    const std::string wrong = std::string(token.rbegin(), token.rend()) == token ? std::string(32, '0')
                                                                                 : std::string(token.rbegin(), token.rend());
    const std::string origin = "http://" + own_host();
    // A valid change, so that the rows sending it with bad headers are refused for the headers and
    // not for the body.
    const std::string seek = R"({"seek": 120})";
    struct Case {
        const char* what;
        Call call;
        int status;
    };
    const std::vector<Case> cases = {
        {"the page with no token", {"GET", "/", {}}, 403},
        {"the API with no token", {"GET", "/api/timeline", {}}, 403},
        {"a wrong token in the address", {"GET", "/?token=" + wrong, {}}, 403},
        {"an empty token in the address", {"GET", "/?token=", {}}, 403},
        {"a wrong token in the header", {"GET", "/api/timeline", {{"X-Studio-Token", wrong}}}, 403},
        {"a wrong token in the cookie",
         {"GET", "/api/timeline", {{"Cookie", "studio_token_" + std::to_string(port) + "=" + wrong}}}, 403},
        {"the token in another port's cookie",
         {"GET", "/api/timeline", {{"Cookie", "studio_token_" + std::to_string(port + 1) + "=" + token}}}, 403},
        {"the token in the address of an API call", {"GET", "/api/timeline?token=" + token, {}}, 403},
        {"a foreign Host", {"GET", "/api/timeline", {{"Host", "evil.example:" + std::to_string(port)}, {"X-Studio-Token", token}}}, 403},
        {"a foreign Host, the token in the address", {"GET", "/?token=" + token, {{"Host", "evil.example"}}}, 403},
        {"our name with another port", {"GET", "/api/timeline", {{"Host", "127.0.0.1:" + std::to_string(port + 1)}, {"X-Studio-Token", token}}}, 403},
        {"no Host at all", {"GET", "/api/timeline", {{"X-Studio-Token", token}}, "", false}, 403},
        {"a change from another origin",
         {"POST", "/api/transport", {{"Cookie", cookie()}, {"Origin", "http://evil.example"}}, seek}, 403},
        {"a change from another origin with the header",
         {"POST", "/api/transport", {{"X-Studio-Token", token}, {"Origin", "http://localhost:1"}}, seek}, 403},
        {"a change from a page of no origin", {"POST", "/api/transport", {{"Cookie", cookie()}, {"Origin", "null"}}, seek}, 403},
        {"a change with no Origin and no header", {"POST", "/api/transport", {{"Cookie", cookie()}}, seek}, 403},
        {"a change with no token", {"POST", "/api/transport", {{"Origin", origin}}, seek}, 403},
        {"a path that climbs", {"GET", "/../etc/passwd", {{"X-Studio-Token", token}}}, 404},
        {"a path that climbs, escaped", {"GET", "/%2e%2e/%2e%2e/etc/passwd", {{"X-Studio-Token", token}}}, 404},
        {"a path that climbs from a page file", {"GET", "/studio.js/../../../etc/passwd", {{"X-Studio-Token", token}}}, 404},
        {"a path through the API", {"GET", "/api/../studio.js", {{"X-Studio-Token", token}}}, 404},
        {"a page file's name in another case", {"GET", "/STUDIO.JS", {{"X-Studio-Token", token}}}, 404},
        {"a file that is not one of the page's", {"GET", "/CMakeLists.txt", {{"X-Studio-Token", token}}}, 404},
        {"a body larger than allowed",
         {"POST", "/api/transport", {{"X-Studio-Token", token}}, std::string(17 * 1024, ' ') + seek}, 413},
        {"too many points", {"GET", "/api/waveform?points=20001", {{"X-Studio-Token", token}}}, 400},
        {"no points", {"GET", "/api/waveform?points=0", {{"X-Studio-Token", token}}}, 400},
        {"points that are no number", {"GET", "/api/waveform?points=12abc", {{"X-Studio-Token", token}}}, 400},
        {"a transport that is no JSON", {"POST", "/api/transport", {{"X-Studio-Token", token}}, "{seek"}, 400},
        {"a transport of two things", {"POST", "/api/transport", {{"X-Studio-Token", token}}, R"({"seek":1,"play":true})"}, 400},
        {"a seek before the start", {"POST", "/api/transport", {{"X-Studio-Token", token}}, R"({"seek":-5})"}, 400},
        {"a seek to no number", {"POST", "/api/transport", {{"X-Studio-Token", token}}, R"({"seek":"NaN"})"}, 400},
        {"a play that is no boolean", {"POST", "/api/transport", {{"X-Studio-Token", token}}, R"({"play":1})"}, 400},
        {"a loop that ends before it starts", {"POST", "/api/transport", {{"X-Studio-Token", token}}, R"({"loop":[50,10]})"}, 400},
        {"a loop of one end", {"POST", "/api/transport", {{"X-Studio-Token", token}}, R"({"loop":[50]})"}, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = call(c.call);
        EXPECT_EQ(r.status, c.status) << r.body;
        // The status alone would not show content sent along with a refusal, so the body is
        // searched for text typical of the timeline, the password file and a script module.
        EXPECT_EQ(r.body.find("fixture"), std::string::npos) << "the timeline leaked";
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << "a file of the system leaked";
        EXPECT_EQ(r.body.find("import "), std::string::npos) << "a page file was served";
        // An absent header reads as an empty string, so this says that no cookie was set, not even
        // for a wrong token in the address.
        EXPECT_EQ(r.header("set-cookie"), "") << "a cookie was given";
        // Refusals carry the headers too: a browser may render them.
        EXPECT_EQ(r.header("content-security-policy"), csp);
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    }
    // Checked once after all rows, since nothing takes requests in between: a change that was
    // answered with 403 or 400 but queued all the same would still be here.
    EXPECT_TRUE(server->take_requests().empty()) << "a refused change reached the editor";
}

// Walks a browser's first visit: the address with the token answers with a redirect to "/" and a
// cookie, and that cookie alone then opens the page. Both local names must work.
TEST_F(StudioServer, TradesTheTokenForACookieAndDropsItFromTheAddress) {
    for (const std::string& host : {own_host(), "localhost:" + std::to_string(port)}) {
        SCOPED_TRACE(host);
        const Reply r = call({"GET", "/?token=" + token, {{"Host", host}}});
        EXPECT_EQ(r.status, 303);
        EXPECT_EQ(r.header("location"), "/");
        // HttpOnly keeps page scripts from reading the token, and SameSite=Strict keeps the
        // browser from sending it with requests that other sites start.
        EXPECT_EQ(r.header("set-cookie"), cookie() + "; HttpOnly; SameSite=Strict; Path=/");
        // The address still holds the token at this point; no-referrer stops the browser from
        // passing it on as the referring page.
        EXPECT_EQ(r.header("referrer-policy"), "no-referrer");
        // The cookie is placed between two others, so the server has to find it by name within the
        // header.
        const Reply page = call({"GET", "/", {{"Host", host}, {"Cookie", "other=1; " + cookie() + "; more=2"}}});
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<script type=\"module\""), std::string::npos) << page.body;
        EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    }
}

TEST_F(StudioServer, EveryAnswerCarriesTheHeadersAndTheApiIsNeverCached) {
    struct Case {
        std::string target;
        int status;
        bool api;
    };
    // The two 404 rows are here because error answers need the headers as well, and an unknown API
    // path must not be cached either.
    for (const Case& c : std::vector<Case>{{"/", 200, false},
                                           {"/studio.js", 200, false},
                                           {"/timeline.js", 200, false},
                                           {"/studio.css", 200, false},
                                           {"/api/timeline", 200, true},
                                           {"/api/state", 200, true},
                                           {"/api/waveform?points=10", 200, true},
                                           {"/api/nothing", 404, true},
                                           {"/nothing", 404, false}}) {
        SCOPED_TRACE(c.target);
        const Reply r = call({"GET", c.target, {{"X-Studio-Token", token}}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("content-security-policy"), csp);
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(r.header("referrer-policy"), "no-referrer");
        // For the page's own files the caching header is left open.
        if (c.api) {
            EXPECT_EQ(r.header("cache-control"), "no-store");
        }
    }
    // Reading needs only the cookie, with no Origin. A POST sent that way is refused in the test
    // of refusals.
    const Reply t = call({"GET", "/api/timeline", {{"Cookie", cookie()}}});
    EXPECT_EQ(t.body, R"({"title":"fixture","events":[]})");
    EXPECT_EQ(t.header("content-type"), "application/json");
    // The music cannot be read: the page learns why instead of a failure.
    const Reply w = call({"GET", "/api/waveform?points=10", {{"X-Studio-Token", token}}});
    EXPECT_NE(w.body.find("\"error\""), std::string::npos) << w.body;
}

TEST_F(StudioServer, ChangesFromThePageOrAScriptReachTheEditorInOrder) {
    const std::string origin = "http://" + own_host();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    // A change gets through in two ways: with the cookie and an Origin that matches the server, or
    // with the token header, where Origin may be absent. The localhost row changes Host and Origin
    // together.
    const std::vector<Case> cases = {
        {"the page's seek", {{"Cookie", cookie()}, {"Origin", origin}}, R"({"seek": 600})"},
        {"a script's pause", {{"X-Studio-Token", token}}, R"({"play": false})"},
        {"the page's loop, on localhost", {{"Cookie", cookie()}, {"Origin", "http://localhost:" + std::to_string(port)},
                                           {"Host", "localhost:" + std::to_string(port)}}, R"({"loop": [60, 240.4]})"},
        {"a script's end of the loop", {{"X-Studio-Token", token}, {"Origin", origin}}, R"({"loop": null})"},
        {"a script's play", {{"X-Studio-Token", token}}, R"({"play": true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = call({"POST", "/api/transport", c.headers, c.body});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("cache-control"), "no-store");
    }
    // All five answers are in by now, so the descriptor should be readable already; the second is
    // only slack for a slow machine.
    pollfd p{server->wake_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1) << "the editor was not woken";
    const std::vector<studio::Request> got = server->take_requests();
    // An assertion, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, studio::Request::Kind::seek);
    EXPECT_EQ(got[0].frame, 600);
    EXPECT_EQ(got[1].kind, studio::Request::Kind::play);
    // Pause and play share one kind and differ only in this flag.
    EXPECT_FALSE(got[1].play);
    EXPECT_EQ(got[2].kind, studio::Request::Kind::loop);
    ASSERT_TRUE(got[2].loop.has_value());
    // The loop was sent as [60, 240.4]: a fractional frame is accepted and arrives as a whole one.
    EXPECT_EQ(*got[2].loop, std::make_pair(60, 240));
    EXPECT_EQ(got[3].kind, studio::Request::Kind::loop);
    // A null loop arrives as a loop request without a value, which is how the editor learns that
    // the loop has ended.
    EXPECT_FALSE(got[3].loop.has_value());
    EXPECT_TRUE(got[4].play);
    // Taking the requests must also clear the wake signal, or an editor that polls this descriptor
    // would keep waking with nothing to do.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the wake descriptor stayed readable";
}

// The editor takes nothing between the three seeks, so each newer one replaces the one waiting and
// only frame 30 is left.
TEST_F(StudioServer, ADragOfSeeksKeepsOnlyTheNewest) {
    for (int f : {10, 20, 30}) {
        const Reply r = call({"POST", "/api/transport", {{"X-Studio-Token", token}}, "{\"seek\":" + std::to_string(f) + "}"});
        EXPECT_EQ(r.status, 200);
    }
    const std::vector<studio::Request> got = server->take_requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, 30);
}

// Leaves out "Connection: close", since a stream stays open. For the same reason the stream tests
// use a Socket directly: call() would wait for an end that does not come.
std::string stream_request(const std::string& host, const std::string& token) {
    return "GET /api/stream HTTP/1.1\r\nHost: " + host + "\r\nX-Studio-Token: " + token + "\r\n\r\n";
}

TEST_F(StudioServer, TheStreamSendsTheStateTheTimelineAndEachPosition) {
    // Published before the client connects, so what the client reads first is the current state
    // and not a change it happened to witness.
    server->publish_state(studio::Link::debug, false, std::make_pair(60, 120));
    Socket s(port);
    ASSERT_TRUE(s.send_all(stream_request(own_host(), token)));
    const std::string first = s.read_until("event: timeline");
    EXPECT_NE(first.find("text/event-stream"), std::string::npos) << first;
    EXPECT_NE(first.find("no-store"), std::string::npos) << first;
    // The adjacent literals join into one string with a newline between them, so the data line
    // must follow its event line directly. The match is on exact text, including the order of the
    // keys and the lack of spaces.
    EXPECT_NE(first.find(R"(event: state)" "\n" R"(data: {"link":"debug","loaded":{"count":0,"version":""},"loop":[60,120],"paused":false})"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find(R"(data: {"title":"fixture","events":[]})"), std::string::npos) << first;
    // Positions come from the editor's thread while the server writes.
    std::thread editor([this] {
        // The last round, i = 50, publishes frame 50 * 24 = 1200 and units 50 * 10 = 500, the text
        // that the reader waits for. Whether the earlier positions arrive is not checked.
        for (int i = 1; i <= 50; ++i) {
            server->publish_position(i * 24, i * 10);
            std::this_thread::sleep_for(2ms);
        }
    });
    const std::string later = s.read_until(R"({"frame":1200,"units":500})");
    // Joined before the result is checked, so the thread has ended whatever the outcome;
    // destroying a running std::thread would terminate the program.
    editor.join();
    EXPECT_NE(later.find(R"(event: position)" "\n" R"(data: {"frame":1200,"units":500})"), std::string::npos) << later;
    // The client is already connected here, so this shows that a new timeline is pushed to open
    // streams too.
    server->publish_timeline(R"({"title":"saved"})");
    EXPECT_NE(s.read_until("saved").find(R"(data: {"title":"saved"})"), std::string::npos);
}

TEST_F(StudioServer, StreamClientsAreBoundedAndStopEndsThem) {
    std::vector<std::unique_ptr<Socket>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<Socket>(port));
        ASSERT_TRUE(open.back()->send_all(stream_request(own_host(), token)));
        // Waiting for the first events makes sure that this stream is established before the next
        // one is opened, so that the fourth request really meets a full server.
        EXPECT_NE(open.back()->read_until("event: timeline").find("200 OK"), std::string::npos);
    }
    Socket extra(port);
    ASSERT_TRUE(extra.send_all(stream_request(own_host(), token)));
    // Only the head is needed for the status, so reading stops at the blank line and does not wait
    // for a close.
    EXPECT_EQ(parse_reply(extra.read_until("\r\n\r\n")).status, 503);
    // With every stream taken, the page's other calls are still answered.
    EXPECT_EQ(call({"GET", "/api/timeline", {{"X-Studio-Token", token}}}).status, 200);
    const auto before = std::chrono::steady_clock::now();
    // Called while three clients are still connected and silent: stop has to end their streams
    // itself and may not wait for them to leave.
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    for (auto& s : open) {
        bool closed = false;
        // The empty pattern reads past any events still in the socket, and `closed` then tells an
        // ended stream from one that merely timed out.
        s->read_until("", 5000ms, &closed);
        EXPECT_TRUE(closed) << "a stream outlived the server";
    }
}

TEST(StudioServerStart, RefusesABusyPortAndAMissingToken) {
    studio::Options o;
    o.token = studio::make_token();
    studio::Server first(o);
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    // The first server keeps its port while the second is told to use the same one, so the second
    // start must fail and name the address in its error.
    o.port = first.port();
    studio::Server second(o);
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(o.port)), std::string::npos) << error;
    studio::Options untokened;
    studio::Server third(untokened);
    EXPECT_FALSE(third.start(error));
    // The word "token" in the error tells this refusal from the one for a busy port.
    EXPECT_NE(error.find("token"), std::string::npos) << error;
}

}  // namespace

// Routes another part of kelp adds (the studio's edits): a POST screened as
// the server's own changes, given the body, answered with its status; and
// the show's taken timelines in the state.
TEST_F(StudioServer, AddedPostRoutesAreScreenedAndAnswerWhatTheySay) {
    // The routes are added before start, so the fixture's running server is stopped and replaced
    // by a new one with the same token.
    server->stop();
    studio::Options o;
    o.token = token;
    o.music = "/nonexistent/strom.mp3";
    server.emplace(o);
    std::vector<std::string> seen;
    server->add_post("/api/edit", [&seen](const std::string& body) {
        // Each handler notes its call here, so the list shows at the end which requests got as far
        // as a route. The test waits for each answer before it sends the next request.
        seen.push_back("edit " + body);
        // 409 and not 200, so that the test can see the handler's own status being passed on.
        return studio::Reply{409, "application/json", R"({"version":"v2"})"};
    });
    server->add_get("/api/curve", [&seen](const studio::Query& q) {
        // count gives 0 for a parameter that was not sent, so the query must not invent an entry
        // for it. at would throw if id or param were missing.
        seen.push_back("curve " + q.at("id") + "," + q.at("param") + "," + std::to_string(q.count("missing")));
        return studio::Reply{200, "application/json", "{}"};
    });
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    // The new server has its own port; without this line own_host, cookie and call would still use
    // the old one.
    port = server->port();
    const std::string origin = "http://" + own_host();

    Reply r = call({"POST", "/api/edit", {{"Cookie", cookie()}, {"Origin", origin}}, R"({"ops":[]})"});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"version":"v2"})");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    r = call({"GET", "/api/curve?id=3&param=1", {{"X-Studio-Token", token}}, ""});
    EXPECT_EQ(r.status, 200);
    // Refused before the route runs: no token, a foreign origin, a foreign host.
    EXPECT_EQ(call({"POST", "/api/edit", {}, "{}"}).status, 403);
    EXPECT_EQ(call({"POST", "/api/edit", {{"Cookie", cookie()}, {"Origin", "http://evil.example"}}, "{}"}).status, 403);
    EXPECT_EQ(call({"GET", "/api/curve?id=1", {{"X-Studio-Token", token}, {"Host", "evil.example:" + std::to_string(port)}}, ""}).status, 403);
    // The route's path exactly, and not as a pattern.
    EXPECT_EQ(call({"GET", "/api/curveX", {{"X-Studio-Token", token}}, ""}).status, 404);
    // Exactly two entries: the refused requests and the longer path reached no handler. "curve
    // 3,1,0" is id 3, param 1 and a count of 0 for the missing name.
    EXPECT_EQ(seen, (std::vector<std::string>{"edit {\"ops\":[]}", "curve 3,1,0"}));

    // A later publish shows in the next plain read of the state, with no stream open.
    server->publish_loaded(4, "abc");
    r = call({"GET", "/api/state", {{"X-Studio-Token", token}}, ""});
    EXPECT_NE(r.body.find(R"("loaded":{"count":4,"version":"abc"})"), std::string::npos) << r.body;
}
