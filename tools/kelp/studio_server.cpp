// The studio's web server: security checks on every request, the page
// files, the JSON API and the server-sent event stream (studio_server.h).

#include "studio_server.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "studio_page.h"

namespace studio {

using json = nlohmann::json;

// The returned names go out as the "link" value of state_json(), so changing one changes the JSON
// clients see. Link::none, and any value outside the cases, falls through to the last return.
const char* link_name(Link link) {
    switch (link) {
        case Link::debug: return "debug";
        case Link::not_debug: return "not_debug";
        case Link::choosing: return "choosing";
        case Link::none: break;
    }
    return "none";
}

// Turns 16 random bytes into 32 hex digits. If the random source fails it returns an empty string,
// which start() refuses because it wants exactly 32 characters.
std::string make_token() {
    uint8_t bits[16];
    std::size_t have = 0;
    while (have < sizeof bits) {
        // getrandom may deliver fewer bytes than asked, so each round fills on from have; a call
        // interrupted by a signal is simply repeated.
        const ssize_t n = getrandom(bits + have, sizeof bits - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        have += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bits) {
        // High half first: the byte 0x3f becomes "3f".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Two empty strings do not match, so a request without a token fails even if the expected token
// were empty.
bool same_token(std::string_view a, std::string_view b) {
    // The length of a token is no secret; its digits are.
    if (a.size() != b.size() || a.empty()) return false;
    // The loop gathers the differing bits of all characters instead of leaving at the first
    // mismatch, so its time does not tell how many leading digits were right. volatile keeps the
    // compiler from shortening it.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// What the pool's threads and the owner of Server share. Data flows out through the publish
// functions, which change a value, raise its sequence number and wake the streams; commands flow
// in through transport() and add_request() to the list that take_requests() empties.
struct ServerState {
    Options options;
    httplib::Server http;
    std::thread thread;
    // Set once the listen call has returned. stop() watches it beside is_running(), so a loop that
    // ended at once does not leave stop() waiting for it to come up.
    std::atomic<bool> listen_ended{false};
    // Written by start() before the server thread exists and only read afterwards, like
    // cookie_name, so handlers use both without the lock.
    int port = 0;
    int wake = -1;
    std::string cookie_name;

    std::mutex mutex;  // guards everything below
    std::condition_variable news;
    bool stopping = false;
    std::vector<Request> requests;
    std::string timeline = "{}";
    // A stream remembers the sequence number plus one of what it last sent; a raised number is
    // therefore what makes it send again.
    uint64_t timeline_seq = 0;
    // Both stay -1 until the first publish_position(); a stream sends no position while frame is
    // negative.
    int32_t frame = -1, units = -1;
    uint64_t position_seq = 0;
    Link link = Link::none;
    bool paused = false;
    std::optional<std::pair<int32_t, int32_t>> loop;
    uint64_t state_seq = 0;
    uint32_t loaded = 0;
    std::string loaded_version;
    int stream_clients = 0;
    // add_get() and add_post() fill these lists without the lock and routes() reads them once, so
    // handlers must be added before start().
    std::vector<std::pair<std::string, GetHandler>> extra_gets;
    std::vector<std::pair<std::string, PostHandler>> extra_posts;

    // The waveform: decoded once, on the first request.
    std::mutex wave_mutex;
    // Holds a failed decode as well, with its error text, so a bad music file is not decoded again
    // on every request.
    std::optional<PeakBlocks> blocks;
    // Finished JSON text by number of points, guarded by wave_mutex.
    std::map<int, std::string> wave_cache;

    // The caller must hold mutex. "loop" is null unless a loop is set; a loop from 100 to 200
    // gives "loop":[100,200].
    std::string state_json() const {
        json j{{"link", link_name(link)}, {"paused", paused}, {"loop", nullptr},
               {"loaded", {{"count", loaded}, {"version", loaded_version}}}};
        if (loop) j["loop"] = {loop->first, loop->second};
        return j.dump();
    }
    std::string position_json() const { return json{{"frame", frame}, {"units", units}}.dump(); }

    bool host_ok(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        const std::string p = std::to_string(port);
        return host == "127.0.0.1:" + p || host == "localhost:" + p;
    }

    // Returns the value of the first cookie whose whole name equals cookie_name, or an empty
    // string, which same_token() refuses. In "a=1; studio_token_8080=ff" the first item is "a=1";
    // the next round skips "; " and finds "ff" for port 8080.
    std::string cookie_token(const httplib::Request& req) const {
        // Cookie: a=b; c=d
        const std::string cookies = req.get_header_value("Cookie");
        std::size_t i = 0;
        while (i < cookies.size()) {
            while (i < cookies.size() && (cookies[i] == ' ' || cookies[i] == ';')) ++i;
            std::size_t end = cookies.find(';', i);
            if (end == std::string::npos) end = cookies.size();
            const std::string_view item(cookies.data() + i, end - i);
            const std::size_t eq = item.find('=');
            if (eq != std::string_view::npos && item.substr(0, eq) == cookie_name)
                return std::string(item.substr(eq + 1));
            i = end;
        }
        return {};
    }

    // The security rules; true when the request was answered here (refused,
    // or the token traded for a cookie).
    bool screen(const httplib::Request& req, httplib::Response& res) {
        // Returns true so that a check can refuse and leave screen() in one statement.
        auto refuse = [&res](const char* why) {
            res.status = 403;
            res.set_content(json{{"error", why}}.dump(), "application/json");
            return true;
        };
        if (!host_ok(req)) return refuse("this server answers to 127.0.0.1 and localhost only");
        if (req.path == "/" && req.has_param("token")) {
            if (!same_token(req.get_param_value("token"), options.token)) return refuse("wrong token");
            // The redirect to a bare "/" takes the token out of the address shown by the browser;
            // from then on the cookie carries it. HttpOnly hides it from scripts, and
            // SameSite=Strict keeps it off requests started by other sites.
            res.status = 303;
            res.set_header("Set-Cookie", cookie_name + "=" + options.token + "; HttpOnly; SameSite=Strict; Path=/");
            res.set_header("Location", "/");
            return true;
        }
        // A header that is present decides alone: if its token is wrong, the cookie is not tried.
        const bool by_header = req.has_header("X-Studio-Token");
        const std::string given = by_header ? req.get_header_value("X-Studio-Token") : cookie_token(req);
        if (!same_token(given, options.token)) return refuse("no valid token");
        // GET and HEAD pass without an Origin check, so no handler behind a GET route should
        // change anything.
        if (req.method != "GET" && req.method != "HEAD") {
            if (req.has_header("Origin")) {
                // Host has already passed host_ok(), so this comparison admits only an origin on
                // this server's own address and port.
                if (req.get_header_value("Origin") != "http://" + req.get_header_value("Host"))
                    return refuse("a change from another origin");
            } else if (!by_header) {
                // A browser attaches the cookie by itself, so the cookie alone does not show who
                // started the change. A custom header has to be set on purpose, which is why
                // command line clients can use it without an Origin.
                return refuse("a change needs the page's Origin or the X-Studio-Token header");
            }
        }
        return false;
    }

    // Only the last entry can be replaced, so the order relative to play and loop is kept: seek
    // 10, seek 20, play, seek 30 becomes seek 20, play, seek 30. At 256 entries anything but such
    // a replacement is dropped, which bounds the list when nobody collects it.
    void add_request(Request r) {
        {
            std::lock_guard lock(mutex);
            // A dragging page sends many seeks: only the newest one matters.
            if (r.kind == Request::Kind::seek && !requests.empty() && requests.back().kind == Request::Kind::seek)
                requests.back() = r;
            else if (requests.size() < 256)
                requests.push_back(r);
        }
        const uint64_t one = 1;
        // The descriptor is non-blocking, so a pool thread cannot hang here. A write fails for a
        // full counter only when the descriptor is readable already, so the result is not needed.
        [[maybe_unused]] const ssize_t n = write(wake, &one, sizeof one);
    }

    static bool frame_value(const json& v, int32_t& out) {
        if (!v.is_number()) return false;
        const double d = v.get<double>();
        // The upper limit lies below the int32_t maximum of 2147483647, so the cast after rounding
        // cannot overflow. 12.6 becomes 13.
        if (!std::isfinite(d) || d < 0 || d > 2.0e9) return false;
        out = static_cast<int32_t>(std::nearbyint(d));
        return true;
    }

    // Takes an object with exactly one key and queues it as one Request. Every check comes before
    // add_request(), so a refused body leaves nothing in the list.
    void transport(const httplib::Request& req, httplib::Response& res) {
        auto bad = [&res](const std::string& why) {
            res.status = 400;
            res.set_content(json{{"error", why}}.dump(), "application/json");
        };
        // With exceptions turned off, malformed text yields a discarded value instead of a throw.
        const json j = json::parse(req.body, nullptr, false);
        if (j.is_discarded() || !j.is_object() || j.size() != 1)
            return bad("expected one of {\"seek\": FRAMES}, {\"play\": true|false}, {\"loop\": [A, B] | null}");
        Request r;
        if (j.contains("seek")) {
            r.kind = Request::Kind::seek;
            if (!frame_value(j["seek"], r.frame)) return bad("seek needs a frame from 0");
        } else if (j.contains("play")) {
            r.kind = Request::Kind::play;
            if (!j["play"].is_boolean()) return bad("play needs true or false");
            r.play = j["play"].get<bool>();
        } else if (j.contains("loop")) {
            r.kind = Request::Kind::loop;
            const json& l = j["loop"];
            // null is valid and leaves r.loop as a new Request has it.
            if (!l.is_null()) {
                int32_t a = 0, b = 0;
                // Type and size are tested before l[0] and l[1] are touched. The ends are compared
                // after rounding, so [1.2, 1.4] becomes 1 and 1 and is refused.
                if (!l.is_array() || l.size() != 2 || !frame_value(l[0], a) || !frame_value(l[1], b) || b <= a)
                    return bad("loop needs [A, B] with A < B, or null");
                r.loop = std::make_pair(a, b);
            }
        } else {
            return bad("expected seek, play or loop");
        }
        add_request(r);
        res.set_content("{\"ok\":true}", "application/json");
    }

    void waveform(const httplib::Request& req, httplib::Response& res) {
        int points = 2000;
        if (req.has_param("points")) {
            const std::string v = req.get_param_value("points");
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // end must reach the terminating zero, which refuses "12x". The empty string needs its
            // own test because end would be at the zero there too. A number too large for long
            // comes back as the largest long and fails the range test.
            if (v.empty() || *end != '\0' || n < 1 || n > options.max_points) {
                res.status = 400;
                res.set_content(json{{"error", "points must be from 1 to " + std::to_string(options.max_points)}}.dump(),
                                "application/json");
                return;
            }
            points = static_cast<int>(n);
        }
        // Held through decoding and reducing: simultaneous first requests wait for one decode
        // instead of each starting their own. It is separate from mutex, so streams and publishers
        // are not held up.
        std::lock_guard lock(wave_mutex);
        if (!blocks) blocks = decode_peak_blocks(options.music);
        auto cached = wave_cache.find(points);
        if (cached == wave_cache.end()) {
            json j;
            // A decode error is sent as an ordinary reply with no points and an "error" text, and
            // is cached like any other result.
            if (!blocks->error.empty()) {
                j = {{"points", 0}, {"frames", 0}, {"min", json::array()}, {"max", json::array()},
                     {"error", blocks->error}};
            } else {
                const Peaks p = reduce_peaks(*blocks, points);
                // Three digits are finer than any screen shows them.
                auto rounded = [](const std::vector<float>& v) {
                    json a = json::array();
                    // 0.12345 becomes 123.45, then 123, then 0.123. The division is done in double
                    // so that the printed number stays short.
                    for (float x : v) a.push_back(std::round(x * 1000.0) / 1000.0);
                    return a;
                };
                j = {{"points", points}, {"frames", p.frames}, {"min", rounded(p.min)}, {"max", rounded(p.max)}};
            }
            // Clearing everything keeps the cache to 16 texts. cached is the end iterator at this
            // point and is set anew by the emplace below, so the clear leaves nothing dangling in
            // use.
            if (wave_cache.size() >= 16) wave_cache.clear();
            cached = wave_cache.emplace(points, j.dump()).first;
        }
        res.set_content(cached->second, "application/json");
    }

    // Each open stream occupies one pool thread until it ends, hence the limit on clients. The
    // slot is taken here under the lock and given back by the release callback at the end.
    void stream(httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            if (stream_clients >= options.max_stream_clients) {
                res.status = 503;
                res.set_content(json{{"error", "too many stream clients"}}.dump(), "application/json");
                return;
            }
            ++stream_clients;
        }
        // What this client has seen; 0 makes the first call send everything.
        struct Seen {
            uint64_t timeline = 0, position = 0, state = 0;
        };
        // The library calls the provider after stream() has returned, so the record must be shared
        // with the lambda and not live on this stack.
        auto seen = std::make_shared<Seen>();
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seen](std::size_t, httplib::DataSink& sink) {
                std::string out;
                {
                    std::unique_lock lock(mutex);
                    auto fresh = [&] {
                        // With timeline_seq at 3, a new client has 0, which differs from 4, and
                        // gets the timeline; it then holds 4 until a publish raises the number to
                        // 4 and the comparison to 5.
                        return stopping || seen->timeline != timeline_seq + 1 || seen->position != position_seq + 1 ||
                               seen->state != state_seq + 1;
                    };
                    if (!news.wait_for(lock, std::chrono::seconds(2), fresh)) {
                        // The lock is released before writing, so a slow client cannot block the
                        // publishers.
                        lock.unlock();
                        // Comments keep proxies and the browser from timing
                        // out, and find a client that went away.
                        static const char ping[] = ": ping\n\n";
                        return sink.write(ping, sizeof ping - 1);
                    }
                    // Returning false ends the response and frees its pool thread, which stop()
                    // depends on.
                    if (stopping) return false;
                    if (seen->state != state_seq + 1) out += "event: state\ndata: " + state_json() + "\n\n";
                    // The timeline text must contain no line break, since a newline ends the data
                    // field of an event.
                    if (seen->timeline != timeline_seq + 1) out += "event: timeline\ndata: " + timeline + "\n\n";
                    if (seen->position != position_seq + 1 && frame >= 0)
                        out += "event: position\ndata: " + position_json() + "\n\n";
                    // Marked as seen under the same lock that covered the reading, so a later
                    // publish always shows as a difference. Several publishes between two rounds
                    // merge into one event with the newest value.
                    seen->state = state_seq + 1;
                    seen->timeline = timeline_seq + 1;
                    seen->position = position_seq + 1;
                }
                return sink.write(out.data(), out.size());
            },
            [this](bool) {
                // Runs when the response is done with, however it ended, so a client that went
                // away also gives its slot back.
                std::lock_guard lock(mutex);
                --stream_clients;
            });
    }

    // Registers the settings and handlers; start() calls it before binding, so no connection can
    // arrive while routes are missing.
    void routes() {
        http.set_default_headers({
            {"Content-Security-Policy",
             "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'; "
             "base-uri 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
        });
        http.set_payload_max_length(options.max_body);
        // The library's default also sets SO_REUSEPORT, which would let a
        // second studio (or any program of ours) bind the same port and take
        // half of the page's connections. Only SO_REUSEADDR, for a quick
        // restart on the port just left.
        http.set_socket_options([](socket_t sock) {
            const int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Even with every stream slot taken, eight threads remain for pages and API calls.
        const std::size_t threads = static_cast<std::size_t>(options.max_stream_clients) + 8;
        http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // An idle kept-alive connection also holds a pool thread, so it is let go after two
        // seconds.
        http.set_keep_alive_timeout(2);
        // Runs ahead of routing, so page files and the handlers from add_get() and add_post() all
        // sit behind screen(). The no-store header is set first so that refusals carry it too.
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.path.rfind("/api/", 0) == 0) res.set_header("Cache-Control", "no-store");
            return screen(req, res) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
        });
        for (const PageFile& f : page_files()) {
            // Exact paths only: no pattern of a route can name another file.
            std::string pattern;
            // The library reads a route as a regular expression, so other characters are escaped:
            // "/app.js" becomes "/app\.js", where the dot matches only a dot.
            for (const char* c = f.path; *c; ++c) {
                if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '/' || *c == '_' || *c == '-') pattern += *c;
                else pattern += std::string("\\") + *c;
            }
            // The route keeps this pointer for as long as the server runs, so the entries of
            // page_files() must stay where they are.
            const PageFile* file = &f;
            http.Get(pattern, [file](const httplib::Request&, httplib::Response& res) {
                res.set_header("Cache-Control", "no-cache");
                res.set_content(reinterpret_cast<const char*>(file->data), file->size, file->type);
            });
        }
        for (const auto& [path, handler] : extra_gets) {
            GetHandler h = handler;
            // Several pool threads may run the same handler at once, so a handler has to protect
            // any data it shares.
            http.Get(path, [h](const httplib::Request& req, httplib::Response& res) {
                Query q;
                for (const auto& [k, v] : req.params) q.emplace(k, v);  // the first of each name stays
                const Reply r = h(q);
                res.status = r.status;
                res.set_content(r.body, r.type);
            });
        }
        http.Get("/api/timeline", [this](const httplib::Request&, httplib::Response& res) {
            std::string body;
            {
                std::lock_guard lock(mutex);
                // Copied under the lock and sent after it, so building the response does not delay
                // a publisher.
                body = timeline;
            }
            res.set_content(body, "application/json");
        });
        http.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            std::string body;
            {
                std::lock_guard lock(mutex);
                // The text is parsed back so that this route and the stream share one definition
                // of the state. One lock covers both parts, so state and position belong to the
                // same moment.
                json j = json::parse(state_json());
                j["position"] = json::parse(position_json());
                body = j.dump();
            }
            res.set_content(body, "application/json");
        });
        http.Get("/api/waveform", [this](const httplib::Request& req, httplib::Response& res) { waveform(req, res); });
        http.Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) { stream(res); });
        http.Post("/api/transport", [this](const httplib::Request& req, httplib::Response& res) { transport(req, res); });
        for (const auto& [path, handler] : extra_posts) {
            PostHandler h = handler;
            http.Post(path, [h](const httplib::Request& req, httplib::Response& res) {
                const Reply r = h(req.body);
                res.status = r.status;
                res.set_content(r.body, r.type);
            });
        }
    }
};

Server::Server(Options options) : state_(std::make_unique<ServerState>()) {
    state_->options = std::move(options);
    // Non-blocking so that take_requests() returns even when nothing was signalled; close-on-exec
    // so that child programs do not inherit the descriptor. A failure is reported later by
    // start().
    state_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The descriptor is closed only after stop() has ended the pool's threads, because their handlers
// write to it.
Server::~Server() {
    stop();
    if (state_->wake >= 0) close(state_->wake);
}

// The path is later used as a route pattern, so only characters without a special meaning there
// are accepted. Any other path, such as "/api/a.b", is ignored without a message.
void Server::add_get(const std::string& path, GetHandler handler) {
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-')) return;
    state_->extra_gets.emplace_back(path, std::move(handler));
}

// Returns false with the reason in error. The order matters: routes first, then the bind that
// settles the port, then the cookie name made from it, and last the thread that begins to answer.
bool Server::start(std::string& error) {
    ServerState& s = *state_;
    if (s.options.token.size() != 32) {
        error = "the studio has no token (the system's random source failed)";
        return false;
    }
    if (s.wake < 0) {
        error = "cannot make an event descriptor";
        return false;
    }
    s.routes();
    // Port 0 lets the system choose a free one; every failure ends as a port that is not positive.
    if (s.options.port == 0) s.port = s.http.bind_to_any_port("127.0.0.1");
    else s.port = s.http.bind_to_port("127.0.0.1", s.options.port) ? s.options.port : -1;
    if (s.port <= 0) {
        error = "cannot listen on 127.0.0.1" + (s.options.port ? ":" + std::to_string(s.options.port) : std::string());
        return false;
    }
    // Browsers share cookies between the ports of one host: the port in the
    // name keeps two studios from overwriting each other's token.
    s.cookie_name = "studio_token_" + std::to_string(s.port);
    // The thread uses the state by reference; the destructor calls stop(), which joins it, before
    // the state is released.
    s.thread = std::thread([&s] {
        s.http.listen_after_bind();
        s.listen_ended = true;
    });
    return true;
}

// Streams must be told to end first, or their pool threads would go on waiting and hold up the
// join. A second call finds no joinable thread and does nothing more, so calling it before
// destruction is allowed.
void Server::stop() {
    ServerState& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.news.notify_all();
    if (s.thread.joinable()) {
        // The library's stop() does nothing until its loop runs: a stop()
        // right after start() would leave the loop running and the join
        // waiting for ever. The loop comes up as soon as its thread runs.
        while (!s.http.is_running() && !s.listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.http.stop();
        s.thread.join();
    }
}

// Gives 0 before start() and after a failed bind.
uint16_t Server::port() const { return static_cast<uint16_t>(state_->port > 0 ? state_->port : 0); }

// Useful only after start() has succeeded, since the port is 0 until then. The text contains the
// token, so whoever reads it can open the studio.
std::string Server::url_with_token() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + state_->options.token;
}

// Text and sequence number change under one lock, so a stream never sees a new number with the old
// text. The text is sent to clients as it is, without being checked as JSON.
void Server::publish_timeline(std::string json_text) {
    {
        std::lock_guard lock(state_->mutex);
        state_->timeline = std::move(json_text);
        ++state_->timeline_seq;
    }
    state_->news.notify_all();
}

void Server::publish_position(int32_t frame, int32_t units) {
    {
        std::lock_guard lock(state_->mutex);
        state_->frame = frame;
        state_->units = units;
        ++state_->position_seq;
    }
    state_->news.notify_all();
}

// Shares state_seq with publish_loaded(): a change through either one sends the whole state event
// again.
void Server::publish_state(Link link, bool paused, std::optional<std::pair<int32_t, int32_t>> loop) {
    {
        std::lock_guard lock(state_->mutex);
        state_->link = link;
        state_->paused = paused;
        state_->loop = loop;
        ++state_->state_seq;
    }
    state_->news.notify_all();
}

void Server::add_post(const std::string& path, PostHandler handler) {
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-')) return;
    state_->extra_posts.emplace_back(path, std::move(handler));
}

void Server::publish_loaded(uint32_t count, std::string version) {
    {
        std::lock_guard lock(state_->mutex);
        state_->loaded = count;
        state_->loaded_version = std::move(version);
        ++state_->state_seq;
    }
    state_->news.notify_all();
}

// Becomes readable when a request has been added, so the owner can poll it and then call
// take_requests(). Server keeps ownership and closes it.
int Server::wake_fd() const { return state_->wake; }

std::vector<Request> Server::take_requests() {
    uint64_t count = 0;
    // The counter is reset before the list is taken. A request arriving in between causes at worst
    // one extra wake-up with an empty list; in the reverse order its signal could be wiped while
    // it still waited in the list.
    [[maybe_unused]] const ssize_t n = read(state_->wake, &count, sizeof count);
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->requests, {});
}

}  // namespace studio
