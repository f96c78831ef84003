// kelp studio: the live editor (everything kelp live does, its terminal
// commands included) and a page in the browser that shows the whole
// timeline on a time line and follows and moves the running show.
// docs/studio.md walks through it.
//
// Two threads of ours: the editor's (live_editor.h), which owns the live
// link, the source and every decision, and the web server's pool
// (studio_server.h), which only reads what the editor publishes and queues
// what the page asks for.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelp.h"
#include "live_content.h"
#include "live_editor.h"
#include "script/script.h"
#include "sqp_compile.h"
#include "studio_edit.h"
#include "studio_filmstrip.h"
#include "studio_pictures.h"
#include "studio_server.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The link counts in 40 ms units, the page in frames of 1/60 s.
int32_t units_to_frames(int32_t q) { return static_cast<int32_t>(std::llround(q * 60.0 / 25.0)); }
int32_t frames_to_units(int32_t f) { return static_cast<int32_t>(std::llround(f * 25.0 / 60.0)); }

std::string extent_text(std::span<const uint8_t> text, const kelp::SqpExtent& e) {
    // Lines are counted as the compiler counts them: split at '\n'.
    if (e.line == 0 || e.begin == 0 || e.end <= e.begin) return {};
    std::size_t line = 1, i = 0;
    while (i < text.size() && line < e.line) {
        if (text[i] == '\n') ++line;
        ++i;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n') ++end;
    const std::size_t a = i + e.begin - 1, b = i + e.end - 1;
    if (b > end || a >= b) return {};
    return std::string(reinterpret_cast<const char*>(text.data()) + a, b - a);
}

// The API's timeline (docs/studio.md): frames, layers, source lines.
json timeline_json(const kelp::SqpCompiled& c, std::span<const uint8_t> text, double bpm) {
    const SqpFile& f = c.file;
    json j;
    j["title"] = f.title;
    j["start"] = timeline_frames(f.start);
    j["end"] = timeline_frames(f.end);
    j["tempo"] = c.source.tempo > 0 ? c.source.tempo : bpm;
    json markers = json::array();
    for (const kelp::SqpMarker& m : c.source.markers)
        markers.push_back({{"frame", timeline_frames(m.seconds)}, {"name", m.name}, {"line", m.line}});
    j["markers"] = std::move(markers);
    json events = json::array();
    for (std::size_t i = 0; i < f.events.size(); ++i) {
        const SqpEvent& e = f.events[i];
        const kelp::SqpSourceEvent* se = i < c.source.events.size() ? &c.source.events[i] : nullptr;
        json commands = json::array();
        for (std::size_t k = 0; k < e.commands.size(); ++k) {
            const SqpCommand& cmd = e.commands[k];
            const kelp::SqpSourceCommand* sc = se && k < se->commands.size() ? &se->commands[k] : nullptr;
            json params = json::array();
            for (std::size_t p = 0; p < cmd.params.size(); ++p) {
                const kelp::SqpExtent ext = sc && p < sc->params.size() ? sc->params[p].value : kelp::SqpExtent{};
                params.push_back({{"name", cmd.params[p].name}, {"value", extent_text(text, ext)}, {"line", ext.line}});
            }
            commands.push_back({{"class", cmd.class_name},
                                {"action", cmd.action},
                                {"line", sc ? sc->line : 0},
                                {"params", std::move(params)}});
        }
        events.push_back({{"id", i},
                          {"name", e.name},
                          {"start", timeline_frames(e.start)},
                          {"length", timeline_frames(e.length)},
                          {"layer", e.layer},
                          {"enabled", e.enabled != 0},
                          {"line", se ? se->line : 0},
                          {"commands", std::move(commands)}});
    }
    j["events"] = std::move(events);
    return j;
}

studio::Link link_of(LiveLinkState state) {
    switch (state) {
        case LiveLinkState::no_show: return studio::Link::none;
        case LiveLinkState::show_choosing: return studio::Link::choosing;
        case LiveLinkState::show_not_debug: return studio::Link::not_debug;
        // A show of the first protocol never tells its mode: it connects
        // only to be driven, so it is in debug mode whenever it is there.
        case LiveLinkState::show_debug:
        case LiveLinkState::show_untold: break;
    }
    return studio::Link::debug;
}

const char* request_name(studio::Request::Kind kind) {
    switch (kind) {
        case studio::Request::Kind::play: return "play or pause";
        case studio::Request::Kind::loop: return "loop";
        case studio::Request::Kind::seek: break;
    }
    return "seek";
}

// Where the source's events and their commands are, to put kelp check's
// findings about the compiled timeline back on the source's lines.
struct SourceLines {
    fs::path source;
    fs::path content_dir;
    std::vector<int> events;                 // by event index
    std::vector<std::vector<int>> commands;  // by event, by command
};

// kelp check's lines, "WHERE: error|warning|note: TEXT", as the API's
// checks: {"file", "line", "severity", "message", "event"}. A finding about
// the timeline names its event (and command) by number in the compiled
// file; it is given the source's line of that event or command. Other
// files are named as the show's folder has them, with their lines.
json check_findings(const std::string& output, const SourceLines& lines) {
    json out = json::array();
    std::size_t at = 0;
    while (at < output.size() && out.size() < 1000) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        std::string where, severity, message;
        for (const char* s : {"error", "warning", "note"}) {
            const std::string mark = std::string(": ") + s + ": ";
            const std::size_t k = line.find(mark);
            if (k == std::string::npos || (!where.empty() && k >= where.size())) continue;
            where = line.substr(0, k);
            severity = s;
            message = line.substr(k + mark.size());
        }
        if (where.empty()) continue;  // the summary line, or anything else
        json f{{"file", where}, {"line", 0}, {"severity", severity}, {"message", message}, {"event", nullptr}};
        constexpr std::string_view timeline = "scr\\script.sqp: event ";
        if (where.rfind(timeline, 0) == 0) {
            long event = 0, command = 0;
            const char* p = where.c_str() + timeline.size();
            char* next = nullptr;
            event = std::strtol(p, &next, 10);
            const std::size_t c = where.find(", command ");
            if (c != std::string::npos) command = std::strtol(where.c_str() + c + 10, nullptr, 10);
            f["file"] = lines.source.string();
            if (event >= 1 && static_cast<std::size_t>(event) <= lines.events.size()) {
                const auto e = static_cast<std::size_t>(event - 1);
                f["event"] = e;
                f["line"] = lines.events[e];
                if (command >= 1 && static_cast<std::size_t>(command) <= lines.commands[e].size())
                    f["line"] = lines.commands[e][static_cast<std::size_t>(command - 1)];
            }
            // What is left of WHERE says which event and command, for the reader.
            f["message"] = where.substr(std::string_view("scr\\script.sqp: ").size()) + ": " + message;
        } else {
            // "scr\script_nyx.ini:80": the show's path; its source under
            // the content folder when it is there.
            std::string file = where;
            int number = 0;
            if (const std::size_t colon = where.rfind(':'); colon != std::string::npos) {
                const auto r = std::from_chars(where.data() + colon + 1, where.data() + where.size(), number);
                if (r.ec == std::errc() && r.ptr == where.data() + where.size()) file = where.substr(0, colon);
                else number = 0;
            }
            for (char& ch : file)
                if (ch == '\\') ch = '/';
            std::error_code ec;
            const fs::path in_content = lines.content_dir / file;
            f["file"] = !lines.content_dir.empty() && fs::is_regular_file(in_content, ec) ? in_content.string() : file;
            f["line"] = number;
        }
        out.push_back(std::move(f));
    }
    return out;
}

struct Studio final : kelp::LiveEditorHooks {
    studio::Server& server;
    kelp::StudioEdits& edits;
    double bpm;
    bool open_browser;
    fs::path redirect_dir;
    kelp::StudioFilmstrip* filmstrip = nullptr;  // with a data folder
    json good = json{{"title", ""}, {"start", 0}, {"end", 0}, {"tempo", 120.0}, {"markers", json::array()},
                     {"events", json::array()}};

    // kelp check of the data folder after every good compile, on a thread
    // of its own: it takes most of a second on the show, and the editor
    // must go on forwarding positions meanwhile. Only the newest compile's
    // check is run, and its result is shown only while that compile is the
    // newest; every publish carries the last result.
    fs::path data_dir, content_dir;
    std::string kelp_path;
    std::mutex mutex;  // guards what follows, and orders the publishes
    std::condition_variable wake;
    uint64_t version = 0;
    json checks = nullptr;  // null: not checked (no data folder, or not yet)
    json newest;            // the newest published timeline
    struct Job {
        uint64_t version;
        SourceLines lines;
    };
    std::optional<Job> job;
    bool stopping = false;
    std::thread checker;

    Studio(studio::Server& s, kelp::StudioEdits& ed, double b, bool open, fs::path data, fs::path content)
        : server(s), edits(ed), bpm(b), open_browser(open), data_dir(std::move(data)), content_dir(std::move(content)) {
        good["tempo"] = bpm;
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        kelp_path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("kelp");
        if (!data_dir.empty()) checker = std::thread([this] { check_loop(); });
    }

    void check_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || job.has_value(); });
            if (stopping) return;
            Job j = std::move(*job);
            job.reset();
            lock.unlock();
            std::string output;
            kelp::run_process({kelp_path, "check", data_dir.string()}, output);
            json found = check_findings(output, j.lines);
            lock.lock();
            if (j.version != version) continue;  // a newer compile has its own check coming
            checks = std::move(found);
            newest["checks"] = checks;
            server.publish_timeline(newest.dump());
        }
    }

    void compiled(kelp::LiveControl&, const fs::path& source, std::span<const uint8_t> text,
                  const kelp::SqpCompiled& c) override {
        json errors = json::array();
        if (c.ok) good = timeline_json(c, text, bpm);
        else {
            // Every error the compile found, as kelp live prints them; a
            // source that could not be read, or compiled too large for the
            // link, has only the one message.
            for (const kelp::SqpFinding& f : c.findings)
                if (f.severity == kelp::SqpSeverity::error)
                    errors.push_back(
                        {{"file", source.string()}, {"line", f.line}, {"column", f.column}, {"message", f.message}});
            if (errors.empty())
                errors.push_back(
                    {{"file", source.string()}, {"line", c.line}, {"column", c.column}, {"message", c.message}});
        }
        if (c.ok && filmstrip) filmstrip->timeline(good.dump());
        json out = good;
        out["source"] = source.string();
        out["errors"] = std::move(errors);
        // The version names the text, so that the page's edits of an older
        // text (one a text editor has saved over) are refused.
        out["version"] = kelp::text_version(text);
        kelp::studio_edit_saw(edits, text, c.ok);
        std::lock_guard lock(mutex);
        ++version;
        out["checks"] = checks;
        newest = out;
        server.publish_timeline(out.dump());
        if (c.ok && checker.joinable()) {
            // The data folder has this timeline now: check it.
            SourceLines lines{source, content_dir, {}, {}};
            for (const kelp::SqpSourceEvent& e : c.source.events) {
                lines.events.push_back(static_cast<int>(e.line));
                std::vector<int> cs;
                for (const kelp::SqpSourceCommand& cmd : e.commands) cs.push_back(static_cast<int>(cmd.line));
                lines.commands.push_back(std::move(cs));
            }
            job = Job{version, std::move(lines)};
            wake.notify_one();
        }
    }

    void publish(kelp::LiveControl& control) {
        std::optional<std::pair<int32_t, int32_t>> loop;
        if (const auto l = control.loop()) loop = std::make_pair(units_to_frames(l->first), units_to_frames(l->second));
        server.publish_state(link_of(control.link_state()), control.paused(), loop);
    }

    void loaded(kelp::LiveControl&, uint32_t count) override {
        std::string v;
        if (const auto ms = kelp::studio_edit_loaded(edits, v)) {
            std::printf("the show took the page's edit %.1f ms after it was asked for\n", *ms);
            std::fflush(stdout);
        }
        server.publish_loaded(count, v);
    }

    void position(kelp::LiveControl&, int32_t q) override { server.publish_position(units_to_frames(q), q); }
    void transport(kelp::LiveControl& control) override { publish(control); }
    int extra_fd() override { return server.wake_fd(); }

    void ready(kelp::LiveControl& control) override {
        for (const studio::Request& r : server.take_requests()) {
            // As the terminal's commands: a show not in debug mode plays by
            // itself and is not steered (the page says so too).
            if (!control.in_control()) {
                std::printf("the page's %s had no effect: %s\n", request_name(r.kind),
                            control.link_state() == LiveLinkState::no_show ? "no show connected"
                            : control.link_state() == LiveLinkState::show_choosing
                                ? "the show has not chosen debug mode yet"
                                : "the show is not in debug mode: it plays by itself");
                std::fflush(stdout);
                continue;
            }
            switch (r.kind) {
                case studio::Request::Kind::seek: control.seek(frames_to_units(r.frame)); break;
                case studio::Request::Kind::play: control.set_paused(!r.play); break;
                case studio::Request::Kind::loop:
                    if (r.loop) control.set_loop(std::make_pair(frames_to_units(r.loop->first), frames_to_units(r.loop->second)));
                    else control.set_loop(std::nullopt);
                    break;
            }
        }
    }

    void started(kelp::LiveControl& control) override {
        publish(control);
        std::printf("studio: %s\n", server.url_with_token().c_str());
        std::fflush(stdout);
        if (open_browser) open_page();
    }

    // The browser gets a file that redirects to the address with the token,
    // readable by us only: a command line is visible to every local user.
    void open_page() {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern = (runtime && *runtime ? std::string(runtime) : std::string("/tmp")) + "/kelp-studio-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        redirect_dir = pattern;
        const fs::path file = redirect_dir / "open.html";
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::string url = server.url_with_token();
        const std::string html = "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" +
                                 url + "\"><title>studio</title>";
        const bool written = write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
        close(fd);
        if (!written) return;
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("xdg-open", "xdg-open", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // xdg-open returns once the browser has the file; it is not waited
        // for here, and reaped on the way out.
    }

    ~Studio() override {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (checker.joinable()) checker.join();
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (!redirect_dir.empty()) {
            std::error_code ec;
            fs::remove_all(redirect_dir, ec);
        }
    }
};

constexpr const char* usage =
    "usage: kelp studio [--data DIR] [--content DIR] [--port N] [--bpm N]\n"
    "                   [--socket ADDRESS] [--no-open] [TIMELINE_SOURCE]\n"
    "The live editor (as kelp live: its terminal commands work here too) and a page\n"
    "in the browser that shows the timeline, follows the running show and edits the\n"
    "timeline: each edit is written into TIMELINE_SOURCE as the smallest change of\n"
    "its text, then compiled and sent as a save is. It prints the page's address,\n"
    "\"studio: http://127.0.0.1:PORT/?token=...\", and opens it when a display is\n"
    "there and --no-open is not given. TIMELINE_SOURCE defaults to\n"
    "content/scr/script.sqt, --data to build/show (when they exist); the music for\n"
    "the waveform is DIR/strom.mp3. With a data folder the content under --content\n"
    "(content/ by default) is live as in kelp live. --port 0 (the default) takes a\n"
    "free port.\n"
    "docs/studio.md describes the page and its API.\n";

int run_studio(const std::vector<std::string>& args) {
    kelp::LiveOptions options;
    int port = 0;
    bool no_open = false;
    std::vector<std::string> rest;
    bool data_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        const bool valued = a == "--data" || a == "--content" || a == "--port" || a == "--bpm" || a == "--socket";
        if (valued && i + 1 >= args.size()) return kelp::usage_error(usage, "option " + a + " needs a value");
        if (a == "--data") {
            options.data_dir = args[++i];
            data_given = true;
        } else if (a == "--content") {
            options.content_dir = args[++i];
            options.content_given = true;
        }
        else if (a == "--socket") options.socket_setting = args[++i];
        else if (a == "--no-open") no_open = true;
        else if (a == "--bpm") {
            if (!kelp::parse_bpm(args[++i], options.bpm))
                return kelp::usage_error(usage, "--bpm needs a number of beats per minute from 1 to 1000");
        } else if (a == "--port") {
            const std::string& v = args[++i];
            const auto r = std::from_chars(v.data(), v.data() + v.size(), port);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || port < 0 || port > 65535)
                return kelp::usage_error(usage, "--port needs a port number from 0 to 65535");
        } else if (a.rfind("--", 0) == 0) return kelp::usage_error(usage, "unknown option " + a);
        else rest.push_back(a);
    }
    if (rest.size() > 1) return kelp::usage_error(usage, "expected at most one timeline source");
    options.source = rest.empty() ? fs::path("content/scr/script.sqt") : fs::path(rest[0]);
    if (!kelp::check_input(options.source.string())) return kelp::exit_failed;
    if (!data_given && fs::is_directory("build/show")) options.data_dir = "build/show";

    studio::Options so;
    so.port = static_cast<uint16_t>(port);
    so.token = studio::make_token();
    if (!options.data_dir.empty()) so.music = options.data_dir / "strom.mp3";
    // Before the server: its threads answer edits until it stops.
    kelp::StudioEdits edits;
    edits.source = options.source;
    edits.data_dir = options.data_dir;
    studio::Server server(so);
    kelp::studio_edit_routes(server, edits);
    kelp::StudioPictures pictures(server, options.content_dir, "");
    std::optional<kelp::StudioFilmstrip> filmstrip;
    if (!options.data_dir.empty()) filmstrip.emplace(server, options.data_dir, "");
    std::string error;
    if (!server.start(error)) return kelp::fail(error);
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    Studio hooks(server, edits, options.bpm, display && !no_open, options.data_dir, options.content_dir);
    if (filmstrip) hooks.filmstrip = &*filmstrip;
    const int code = kelp::live_editor_run(options, &hooks);
    if (filmstrip) filmstrip->stop();
    server.stop();
    return code;
}

}  // namespace

KELP_COMMAND("studio", "the live editor with the timeline on a page in the browser", run_studio);
