// The studio's web server: the page, its JSON API and the stream of the
// show's position, on 127.0.0.1 only. It knows nothing of the timeline's
// source or of the live link: the editor hands it finished JSON texts and
// positions (publish_*) and takes the page's transport requests from it
// (take_requests, woken through wake_fd). docs/studio.md describes the API.
//
// Safety: a local web server is reachable from every page the author's
// browser opens, so every request must carry the studio's token (cookie or
// X-Studio-Token header), name our own Host (no DNS rebinding), and a
// request that changes anything must come from our own Origin or carry the
// header. It serves a fixed list of page files built into kelp and never a
// path from the request.
//
// Threads: the HTTP server answers on a pool of its own threads; everything
// the editor publishes is guarded by one mutex, and stream clients wait on a
// condition variable for news.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace studio {

// What the page asks of the show: as the terminal's p, g and loop.
struct Request {
    enum class Kind { seek, play, loop };
    Kind kind = Kind::seek;
    int32_t frame = 0;                                  // seek: frames of 1/60 s
    bool play = false;                                  // play: true plays, false pauses
    std::optional<std::pair<int32_t, int32_t>> loop;    // loop: [A, B) in frames, none to end it
};

// Whether a show is there and whether it takes positions and timelines: a
// show in debug mode does; one not in debug mode plays by itself; one that
// is choosing has connected and not told its mode yet.
enum class Link { none, choosing, debug, not_debug };
const char* link_name(Link link);

struct Options {
    uint16_t port = 0;                 // 0: any free port
    std::string token;                 // from make_token()
    std::filesystem::path music;       // the MP3 whose peaks /api/waveform serves
    std::size_t max_body = 16 * 1024;  // bytes of a request body
    int max_points = 20000;            // of /api/waveform
    int max_stream_clients = 8;        // at once on /api/stream
};

// 128 bits from the system's random source as 32 hex digits; empty when the
// source fails (the studio then refuses to start).
std::string make_token();
// Equal texts, in a time that does not depend on where they differ.
bool same_token(std::string_view a, std::string_view b);

// A route that another part of the studio adds (the pictures, the editing):
// what a GET at its path answers, given the request's query parameters
// (the first value of each name). The security rules apply as everywhere.
struct Reply {
    int status = 200;
    std::string type = "application/json";
    std::string body;
};
using Query = std::map<std::string, std::string>;
using GetHandler = std::function<Reply(const Query&)>;
// A POST route of the same kind (the page's edits): what it answers for
// the request's body.
using PostHandler = std::function<Reply(const std::string& body)>;

struct ServerState;

class Server {
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Adds a GET route at an exact path made of letters, digits, '/', '_'
    // and '-'; only before start().
    void add_get(const std::string& path, GetHandler handler);
    // Adds a POST route the same way; only before start().
    void add_post(const std::string& path, PostHandler handler);

    // Binds and starts answering; false with a message.
    bool start(std::string& error);
    void stop();
    uint16_t port() const;
    // The address that lets a browser in once: the page trades the token for
    // a cookie and drops it from the address.
    std::string url_with_token() const;

    // The editor's side, from any thread.
    // The timeline as GET /api/timeline answers it; each one is also pushed
    // to the stream as a "timeline" event.
    void publish_timeline(std::string json);
    // Where the show plays: frames, and the link's 40 ms units.
    void publish_position(int32_t frame, int32_t units);
    void publish_state(Link link, bool paused, std::optional<std::pair<int32_t, int32_t>> loop);
    // The timelines the show says it has taken, and the version of the
    // source the last of them was compiled from (GET /api/state's "loaded").
    void publish_loaded(uint32_t count, std::string version);

    // Readable when requests wait; take_requests() empties it.
    int wake_fd() const;
    std::vector<Request> take_requests();

private:
    std::unique_ptr<ServerState> state_;
};

// The music's peaks: min and max of each of points equal slices of the
// whole piece (samples from -1 to 1, channels mixed), and its length in
// frames of 1/60 s.
struct Peaks {
    std::vector<float> min, max;
    int64_t frames = 0;
};

// Peaks of a fine decoding, kept to answer any number of points later; empty
// with a message when the file cannot be decoded.
struct PeakBlocks {
    std::vector<float> min, max;  // per block of block_samples sample frames
    int64_t samples = 0;
    long rate = 0;
    std::string error;
};
constexpr int peak_block_samples = 128;
PeakBlocks decode_peak_blocks(const std::filesystem::path& mp3);
Peaks reduce_peaks(const PeakBlocks& blocks, int points);

}  // namespace studio
