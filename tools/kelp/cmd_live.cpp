// kelp live: the show's editor. It listens on the live link's local address,
// waits for the show (started with --debug), compiles the timeline source on
// every save and sends the result, and takes commands from the terminal to
// move the show's play position. docs/live.md shows a session.
//
// One thread: poll() waits on the listening socket, the show's connection,
// inotify and standard input, so an idle editor uses no processor time.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "data/archive_local.h"
#include "kelp.h"
#include "live/live.h"
#include "sqp_compile.h"

namespace {

namespace fs = std::filesystem;

constexpr int units_per_second = 25;  // positions travel in 40 ms units
// The timeline's entry in the archive (matched without regard to case and
// separators, like every name the engine looks up).
constexpr const char* live_timeline_entry = "scr/script.sqp";
constexpr int handshake_ms = 2000;
constexpr int send_timeout_ms = 5000;

volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::string position_text(int32_t q) {
    const double seconds = q / static_cast<double>(units_per_second);
    const int minutes = static_cast<int>(seconds / 60);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f s (%d:%05.2f)", seconds, minutes, seconds - minutes * 60.0);
    return buf;
}

// "12.5" seconds or "1:02.5" minutes and seconds; a position in 40 ms units.
std::optional<int32_t> parse_time(std::string_view text) {
    double minutes = 0.0, seconds = 0.0;
    const auto colon = text.find(':');
    auto number = [](std::string_view s, double& v) {
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v) && v >= 0.0;
    };
    if (colon != std::string_view::npos) {
        if (!number(text.substr(0, colon), minutes) || !number(text.substr(colon + 1), seconds) || seconds >= 60.0)
            return std::nullopt;
    } else if (!number(text, seconds)) {
        return std::nullopt;
    }
    const double q = std::nearbyint((minutes * 60.0 + seconds) * units_per_second);
    if (q > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(q);
}

struct Editor {
    fs::path source;
    fs::path data_dir;        // whose nyx.dat gets every good timeline, if given
    bool told_of_foreign_timeline = false;
    double bpm = 120.0;
    LiveAddress address;

    int listen_fd = -1;
    int show_fd = -1;
    int inotify_fd = -1;
    bool stdin_open = true;
    std::string stdin_line;
    LiveReader reader{live_editor_accepts};

    std::vector<uint8_t> good_script;  // the last timeline that compiled
    std::vector<double> event_starts;  // its events' starts in seconds, sorted
    int32_t show_q = -1;               // where the show last said it plays
    // A seek the show has not confirmed yet: reports from before it are stale.
    std::optional<int32_t> awaiting_seek;
    bool paused = false;
    std::optional<std::pair<int32_t, int32_t>> loop;
    uint32_t sent_count = 0;

    bool connected() const { return show_fd >= 0; }

    void send(const std::vector<uint8_t>& message) {
        if (!connected()) return;
        if (!live_send_all(show_fd, message, send_timeout_ms)) {
            say("the show does not take messages; dropping the connection");
            drop_show();
        }
    }

    void send_script() {
        if (!connected() || good_script.empty()) return;
        send(live_encode(LiveType::script, good_script));
        if (connected()) {
            sent_count += 1;
            say("sent the timeline to the show (" + std::to_string(good_script.size()) + " bytes)");
        }
    }

    void compile() {
        std::vector<uint8_t> text;
        std::string reason;
        if (!tools::read_input(source.string(), text, reason)) {
            say(source.string() + ": " + reason + "; the show keeps the last good timeline");
            return;
        }
        // The scene scripts are read again on every save: an author may
        // have just added the sprite the timeline names.
        kelp::SqpSceneNames names;
        kelp::SqpCompileOptions options;
        if (kelp::sqp_scene_names(source, data_dir, names)) options.names = &names;
        kelp::SqpCompiled compiled = kelp::sqp_compile(text, options);
        for (const kelp::SqpFinding& f : compiled.findings) say(kelp::sqp_finding_text(source.string(), f));
        if (!compiled.ok) {
            say(source.string() + ": nothing sent, the show keeps the last good timeline");
            return;
        }
        if (compiled.bytes.size() > live_script_cap) {
            say(source.string() + ": the compiled timeline has " + std::to_string(compiled.bytes.size()) +
                " bytes, more than the link carries; nothing sent");
            return;
        }
        good_script = std::move(compiled.bytes);
        event_starts.clear();
        for (const SqpEvent& e : compiled.file.events) event_starts.push_back(e.start);
        std::sort(event_starts.begin(), event_starts.end());
        say("compiled " + source.string() + ": " + std::to_string(compiled.file.events.size()) + " events, " +
            std::to_string(good_script.size()) + " bytes");
        if (!data_dir.empty()) keep_data_copy();
        send_script();
    }

    // The show started later without the editor plays the same timeline:
    // it goes into DIR/nyx.dat as the archive's entry. Never as a loose
    // file beside it, which would override the entry and, after the next
    // content build repacked the archive, play an old timeline in silence.
    // A show running from DIR keeps the archive it opened; the renamed new
    // one is what the next start mounts.
    void keep_data_copy() {
        const fs::path archive = data_dir / "nyx.dat";
        PakImage image;
        std::string error;
        if (!pak_replace(archive.string(), {PakFile{live_timeline_entry, good_script}}, PakOptions{}, image, error)) {
            say(archive.string() + ": the timeline was not written into it: " + error);
            return;
        }
        remove_loose_timeline();
    }

    // Earlier versions of this editor kept the timeline as the loose file
    // DIR/scr/script.sqp (through a hidden temporary beside it): those go,
    // now that the archive holds the timeline. A loose timeline spelt in
    // other letter cases was not written here; it is named, and left.
    void remove_loose_timeline() {
        std::error_code ec;
        for (const char* name : {"script.sqp", ".script.sqp.kelp-live"}) {
            const fs::path own = data_dir / "scr" / name;
            if (fs::is_regular_file(fs::symlink_status(own, ec)) && fs::remove(own, ec))
                if (name[0] != '.')
                    say("removed " + own.string() + ", a loose timeline an earlier kelp live wrote: it overrode " +
                        "the one in nyx.dat");
        }
        if (told_of_foreign_timeline) return;
        for (const auto& dir : fs::directory_iterator(data_dir, ec)) {
            if (ascii_upper(dir.path().filename().string()) != "SCR" || !dir.is_directory(ec)) continue;
            for (const auto& file : fs::directory_iterator(dir.path(), ec)) {
                if (ascii_upper(file.path().filename().string()) != "SCRIPT.SQP" || !file.is_regular_file(ec)) continue;
                told_of_foreign_timeline = true;
                say("warning: " + file.path().string() + " overrides the timeline in " +
                    (data_dir / "nyx.dat").string() + ": a show started from " + data_dir.string() +
                    " plays it instead; kelp live did not write it and leaves it");
            }
        }
    }

    void drop_show() {
        if (show_fd >= 0) close(show_fd);
        show_fd = -1;
        show_q = -1;
        awaiting_seek.reset();
        paused = false;
    }

    void accept_show() {
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string error;
        if (connected()) {
            say("a second show tried to connect; refused (one show at a time)");
            close(fd);
            return;
        }
        if (!live_peer_is_local(fd, address, error)) {
            say(error);
            close(fd);
            return;
        }
        // The show speaks first; a peer that does not within the time, or
        // speaks something else, is no show of ours.
        LiveReader hello_reader(live_editor_accepts);
        uint8_t buf[256];
        while (!hello_reader.has_message()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, handshake_ms) <= 0) {
                say("a peer connected but sent no hello; closed");
                close(fd);
                return;
            }
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || !hello_reader.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)))) {
                say("a peer connected but spoke no live protocol; closed");
                close(fd);
                return;
            }
        }
        error = live_check_hello(hello_reader.take());
        if (!error.empty() || !live_send_all(fd, live_encode_hello(), send_timeout_ms)) {
            say("refused a show: " + (error.empty() ? std::string("it does not read") : error));
            close(fd);
            return;
        }
        show_fd = fd;
        reader = std::move(hello_reader);
        say("the show is connected");
        send_script();
        while (connected() && reader.has_message()) on_message(reader.take());
    }

    void read_show() {
        uint8_t buf[4096];
        const ssize_t n = recv(show_fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            say("the show went away; waiting for it at " + address.text());
            drop_show();
            return;
        }
        if (!reader.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(n)))) {
            say("the show sent a bad message (" + reader.error() + "); dropping the connection");
            drop_show();
            return;
        }
        while (connected() && reader.has_message()) on_message(reader.take());
    }

    void on_message(const LiveMessage& m) {
        if (m.type == LiveType::position) {
            const int32_t q = live_payload_int(m);
            if (awaiting_seek && q != *awaiting_seek) return;
            awaiting_seek.reset();
            show_q = q;
            if (loop && !paused && show_q >= loop->second) seek(loop->first, false);
        } else if (m.type == LiveType::loaded) {
            say("the show plays the new timeline");
        } else if (m.type == LiveType::hello) {
            say("the show sent a second hello; dropping the connection");
            drop_show();
        }
    }

    void seek(int32_t q, bool tell) {
        q = std::max<int32_t>(q, 0);
        send(live_encode_int(LiveType::seek, q));
        show_q = q;
        if (connected()) awaiting_seek = q;
        if (tell) say("position " + position_text(q));
    }

    void set_paused(bool p) {
        paused = p;
        send(live_encode_pause(p));
        say(std::string(p ? "paused" : "playing") + (show_q >= 0 ? " at " + position_text(show_q) : ""));
    }

    void step_beats(double beats) {
        const double q = std::nearbyint(show_q + beats * 60.0 / bpm * units_per_second);
        seek(static_cast<int32_t>(std::clamp(q, 0.0, static_cast<double>(INT32_MAX))), true);
    }

    void step_event(bool forward) {
        const double now = show_q / static_cast<double>(units_per_second);
        // Half a unit of slack: a step from an event's own start goes on to
        // the next one instead of staying.
        const double slack = 0.5 / units_per_second;
        std::optional<double> target;
        for (double s : event_starts) {
            if (forward && s > now + slack) {
                target = s;
                break;
            }
            if (!forward && s < now - slack) target = s;
        }
        if (!target) {
            say(forward ? "no event after this position" : "no event before this position");
            return;
        }
        seek(static_cast<int32_t>(std::nearbyint(*target * units_per_second)), true);
    }

    void help() {
        say("commands: p (play/pause), play, pause, g TIME (seconds or m:ss.s), + [N] / - [N] (N beats at " +
            std::to_string(static_cast<int>(bpm)) +
            " bpm), n / b (next / previous event), loop A B, loop off, pos, r (send again), q (quit)");
    }

    // Returns false to quit.
    bool command(const std::string& line) {
        std::vector<std::string> words;
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            std::size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
            if (j > i) words.push_back(line.substr(i, j - i));
            i = j;
        }
        if (words.empty()) return true;
        const std::string& w = words[0];
        if (w == "q" || w == "quit") return false;
        if (w == "h" || w == "help" || w == "?") {
            help();
            return true;
        }
        if (w == "r" || w == "reload") {
            compile();
            return true;
        }
        if (!connected()) {
            say("no show connected; start it with --debug");
            return true;
        }
        if (w == "p") set_paused(!paused);
        else if (w == "play") set_paused(false);
        else if (w == "pause") set_paused(true);
        else if (w == "pos") say(show_q >= 0 ? "position " + position_text(show_q) : "position not known yet");
        else if ((w == "g" || w == "goto") && words.size() == 2) {
            const auto q = parse_time(words[1]);
            if (!q) say("\"" + words[1] + "\" is no time: seconds (12.5) or minutes:seconds (1:02.5)");
            else seek(*q, true);
        } else if ((w == "+" || w == "-") && words.size() <= 2) {
            double n = 1.0;
            if (words.size() == 2) {
                const auto r = std::from_chars(words[1].data(), words[1].data() + words[1].size(), n);
                if (r.ec != std::errc() || r.ptr != words[1].data() + words[1].size() || !(n > 0 && n < 1e6)) {
                    say("\"" + words[1] + "\" is no number of beats");
                    return true;
                }
            }
            if (show_q < 0) say("position not known yet");
            else step_beats(w == "+" ? n : -n);
        } else if (w == "n" || w == "next" || w == "b" || w == "prev") {
            if (show_q < 0) say("position not known yet");
            else step_event(w == "n" || w == "next");
        } else if (w == "loop" && words.size() == 2 && words[1] == "off") {
            loop.reset();
            say("loop off");
        } else if (w == "loop" && words.size() == 3) {
            const auto a = parse_time(words[1]), b = parse_time(words[2]);
            if (!a || !b || *b <= *a) {
                say("loop needs two times, the second after the first");
                return true;
            }
            loop = std::make_pair(*a, *b);
            say("looping " + position_text(*a) + " to " + position_text(*b));
            if (show_q < *a || show_q >= *b) seek(*a, true);
        } else {
            say("unknown command \"" + line + "\"; h for help");
        }
        return true;
    }

    bool read_stdin() {
        char buf[1024];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) {
            // No terminal any more (a script's input ended): saves still count.
            stdin_open = false;
            return true;
        }
        stdin_line.append(buf, static_cast<std::size_t>(n));
        if (stdin_line.size() > 4096 && stdin_line.find('\n') == std::string::npos) stdin_line.clear();
        for (std::size_t nl; (nl = stdin_line.find('\n')) != std::string::npos;) {
            const std::string line = stdin_line.substr(0, nl);
            stdin_line.erase(0, nl + 1);
            if (!command(line)) return false;
        }
        return true;
    }

    // True when the source was saved (written and closed, or renamed into place).
    bool source_saved() {
        alignas(inotify_event) char buf[4096];
        bool saved = false;
        for (;;) {
            const ssize_t n = read(inotify_fd, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0 && source.filename() == e->name) saved = true;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return saved;
    }

    int run() {
        std::string error;
        listen_fd = live_listen(address, error);
        if (listen_fd < 0) return kelp::fail(error);
        inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const fs::path dir = source.has_parent_path() ? source.parent_path() : fs::path(".");
        if (inotify_fd < 0 || inotify_add_watch(inotify_fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            cleanup();
            return kelp::fail(dir.string() + ": cannot watch the directory (" + std::strerror(errno) + ")");
        }
        compile();
        say("waiting for the show at " + address.text() + " (start it with --debug); h for help");
        int code = 0;
        while (!stop_requested) {
            pollfd p[4];
            nfds_t count = 0;
            p[count++] = {listen_fd, POLLIN, 0};
            p[count++] = {inotify_fd, POLLIN, 0};
            const nfds_t show_slot = connected() ? count : 99;
            if (connected()) p[count++] = {show_fd, POLLIN, 0};
            const nfds_t stdin_slot = stdin_open ? count : 99;
            if (stdin_open) p[count++] = {STDIN_FILENO, POLLIN, 0};
            if (poll(p, count, -1) < 0) {
                if (errno == EINTR) continue;
                code = kelp::fail(std::string("poll: ") + std::strerror(errno));
                break;
            }
            if (p[0].revents & POLLIN) accept_show();
            if ((p[1].revents & POLLIN) && source_saved()) compile();
            if (show_slot < count && connected() && (p[show_slot].revents & (POLLIN | POLLHUP | POLLERR))) read_show();
            if (stdin_slot < count && (p[stdin_slot].revents & (POLLIN | POLLHUP | POLLERR)) && !read_stdin()) break;
        }
        cleanup();
        return code;
    }

    void cleanup() {
        drop_show();
        if (inotify_fd >= 0) close(inotify_fd);
        if (listen_fd >= 0) {
            close(listen_fd);
            if (!address.tcp) unlink(address.path.c_str());
        }
        inotify_fd = listen_fd = -1;
    }
};

constexpr const char* usage =
    "usage: kelp live [--data DIR] [--bpm N] [--socket ADDRESS] TIMELINE_SOURCE\n"
    "Edits the running show: compiles TIMELINE_SOURCE (kelp sqp's text form) on\n"
    "every save and sends it to the show started with --debug. With --data, the\n"
    "compiled script is also written into DIR/nyx.dat as its scr/script.sqp entry\n"
    "(a new archive renamed over the old one). The link is local only:\n"
    "a Unix socket in the runtime directory, or NEBEL_LIVE_SOCKET / --socket\n"
    "(/path/to.sock or tcp:127.0.0.1:PORT). Type h for the terminal's commands.\n"
    "docs/live.md shows a session.\n"
    "exit codes: 0 ended by the user; 1 TIMELINE_SOURCE cannot be read at the\n"
    "start, or the link cannot be set up; 2 a wrong command line.\n";

int run_live(const std::vector<std::string>& args) {
    Editor editor;
    std::string socket_setting, error;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        const bool valued = a == "--data" || a == "--bpm" || a == "--socket";
        if (valued && i + 1 >= args.size()) return kelp::usage_error(usage, "option " + a + " needs a value");
        if (a == "--data") editor.data_dir = args[++i];
        else if (a == "--socket") socket_setting = args[++i];
        else if (a == "--bpm") {
            const std::string& v = args[++i];
            const auto r = std::from_chars(v.data(), v.data() + v.size(), editor.bpm);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !(editor.bpm >= 1 && editor.bpm <= 1000))
                return kelp::usage_error(usage, "--bpm needs a number of beats per minute from 1 to 1000");
        } else if (a.rfind("--", 0) == 0) return kelp::usage_error(usage, "unknown option " + a);
        else rest.push_back(a);
    }
    if (rest.size() != 1) return kelp::usage_error(usage, "expected one timeline source");
    editor.source = rest[0];
    // Later saves may fail to read and the editor carries on, but a source
    // that is not there at the start is a mistyped name: say so at once.
    if (!kelp::check_input(rest[0])) return kelp::exit_failed;
    if (!editor.data_dir.empty() && !fs::is_directory(editor.data_dir))
        return kelp::fail(editor.data_dir.string() + ": no such directory");
    const bool ok = socket_setting.empty() ? live_default_address(editor.address, error)
                                           : live_address_from(socket_setting.c_str(), editor.address, error);
    if (!ok) return kelp::fail(error);
    struct sigaction sa{};
    sa.sa_handler = on_signal;  // no SA_RESTART: poll() returns and the loop ends
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return editor.run();
}

}  // namespace

KELP_COMMAND("live", "edit the running show: send the timeline on every save, move its position", run_live);
