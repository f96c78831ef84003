// kelp live: the show's editor. It listens on the live link's local address,
// waits for the show (started with --debug), compiles the timeline source on
// every save and sends the result, and takes commands from the terminal to
// move the show's play position. docs/live.md shows a session. The editor
// itself is shared with kelp studio (live_editor.h).
//
// One thread: poll() waits on the listening socket, the show's connection,
// inotify and standard input, so an idle editor uses no processor time.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "data/archive_local.h"
#include "kelp.h"
#include "live/live.h"
#include "live_content.h"
#include "live_editor.h"
#include "sqp_compile.h"

namespace {

namespace fs = std::filesystem;

constexpr int units_per_second = 25;  // positions travel in 40 ms units
// The timeline's entry in the archive (matched without regard to case and
// separators, like every name the engine looks up).
constexpr const char* live_timeline_entry = "scr/script.sqp";

// The handler does nothing but set this flag, since little else may be done inside a signal
// handler; volatile makes run() read it afresh on each turn of its loop.
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

void say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    // Flushed line by line, because stdout is fully buffered when it is a pipe and messages would
    // otherwise show up late.
    std::fflush(stdout);
}

// Shows a position both ways: 1563 units are 62.52 seconds, one whole minute leaves 2.52, and the
// text is "62.52 s (1:02.52)".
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
    // The whole word must be the number, so "12x" and the empty string fail. from_chars also
    // accepts "inf" and "nan", which is why isfinite is tested.
    auto number = [](std::string_view s, double& v) {
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v) && v >= 0.0;
    };
    // With a colon the seconds must stay below 60, so "1:75" is refused, while plain "75" is fine
    // and means 75 seconds.
    if (colon != std::string_view::npos) {
        if (!number(text.substr(0, colon), minutes) || !number(text.substr(colon + 1), seconds) || seconds >= 60.0)
            return std::nullopt;
    } else if (!number(text, seconds)) {
        return std::nullopt;
    }
    // Rounds to a whole unit, ties going to the even one in the default rounding mode: "1:02.5" is
    // 62.5 s, or 1562.5 units, and becomes 1562.
    const double q = std::nearbyint((minutes * 60.0 + seconds) * units_per_second);
    // The range is tested while the value is still a double, as casting one that does not fit an
    // int32_t is undefined.
    if (q > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(q);
}

struct Editor final : kelp::LiveControl {
    fs::path source;
    fs::path data_dir;        // whose nyx.dat gets every good timeline, if given
    bool told_of_foreign_timeline = false;
    double bpm = 120.0;
    kelp::LiveEditorHooks no_hooks;
    kelp::LiveEditorHooks* hooks = &no_hooks;
    LiveAddress address;

    // Live content: the sources under content_dir, rebuilt by the rules of
    // content_dir/rules.txt into data_dir/nyx.dat.
    fs::path content_dir = "content";
    bool content_given = false;         // --content was on the command line
    bool content_live = false;          // watched, with rules and a data folder
    std::vector<kelp::ContentRule> rules;
    int content_fd = -1;
    std::map<int, std::string> watched; // inotify watch -> folder relative to content_dir ("" is itself)
    fs::path work_dir;                  // the rules' work folder, ours for the run
    std::string kelp_path;
    bool told_not_reloadable = false;

    LiveEditorLink link;
    int inotify_fd = -1;
    bool stdin_open = true;
    std::string stdin_line;

    std::vector<uint8_t> good_script;  // the last timeline that compiled
    std::vector<double> event_starts;  // its events' starts in seconds, sorted
    std::optional<int32_t> end_q;      // the last position its end frame still draws, 40 ms units
    int32_t show_q = -1;               // where the show last said it plays
    bool tell_landing = false;         // the pending seek is the author's: say where it landed
    bool paused_ = false;
    std::optional<std::pair<int32_t, int32_t>> loop_;
    uint32_t sent_count = 0;

    bool connected() const { return link.state() != LiveLinkState::no_show; }
    // The editor decides the position and the timeline only of a show in
    // debug mode; a show that never tells its mode is taken to be in it.

    // For the front ends (live_editor.h); in_control() comes from there.
    LiveLinkState link_state() const override { return link.state(); }
    bool paused() const override { return paused_; }
    std::optional<std::pair<int32_t, int32_t>> loop() const override { return loop_; }
    int32_t show_position() const override { return show_q; }
    void seek(int32_t q) override { seek(q, true); }
    void set_paused(bool p) override { pause(p); }
    void set_loop(std::optional<std::pair<int32_t, int32_t>> l) override {
        loop_ = l;
        if (!l) say("loop off");
        else {
            say("looping " + position_text(l->first) + " to " + position_text(l->second));
            if (show_q < l->first || show_q >= l->second) seek(l->first, true);
        }
        hooks->transport(*this);
    }

    void handle(const std::vector<LiveEvent>& events) {
        for (const LiveEvent& e : events) on_event(e);
    }

    void on_event(const LiveEvent& e) {
        switch (e.kind) {
        case LiveEvent::Kind::connected:
            if (link.state() == LiveLinkState::show_untold) {
                // It says nothing more about itself: as before, it is ours.
                say("the show is connected");
                send_script();
            }
            hooks->transport(*this);
            break;
        case LiveEvent::Kind::refused: say(e.text); break;
        case LiveEvent::Kind::mode:
            if (link.state() == LiveLinkState::show_debug) {
                say("the show is connected");
                send_script();
            } else if (link.state() == LiveLinkState::show_not_debug) {
                paused_ = false;
                show_q = -1;
                say("connected, but the show is not in debug mode: it plays by itself");
            }
            hooks->transport(*this);
            break;
        case LiveEvent::Kind::position:
            show_q = e.value;
            hooks->position(*this, show_q);
            if (loop_ && !paused_ && show_q >= loop_->second) seek(loop_->first, false);
            break;
        case LiveEvent::Kind::landed:
            show_q = e.value;
            if (tell_landing) say("position " + position_text(show_q));
            tell_landing = false;
            hooks->position(*this, show_q);
            break;
        case LiveEvent::Kind::loaded: say("the show plays the new timeline"); break;
        case LiveEvent::Kind::reloaded:
            say("the show reloaded its content in " + std::to_string(e.value) + " ms" +
                (reload_asked ? ", " + std::to_string(ms_since(*reload_asked)) + " ms after the save" : std::string()));
            reload_asked.reset();
            break;
        case LiveEvent::Kind::gone:
            show_q = -1;
            paused_ = false;
            tell_landing = false;
            say(e.text + "; waiting for it at " + address.text());
            hooks->transport(*this);
            break;
        }
    }

    std::optional<std::chrono::steady_clock::time_point> reload_asked;  // when the last save was seen

    static long long ms_since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
    }

    // Content is live only in a show that can reload it; one that cannot is
    // never sent the message, and the author hears so once.
    bool show_reloads() const { return in_control() && link.has(live_cap_content); }

    void tell_if_not_reloadable() {
        if (!content_live || !in_control() || link.has(live_cap_content) || told_not_reloadable) return;
        told_not_reloadable = true;
        say("content is not live in this show: it cannot reload (only the timeline is); saved content goes into " +
            (data_dir / "nyx.dat").string() + " for its next start");
    }

    void send_script() {
        if (link.state() == LiveLinkState::show_not_debug && !good_script.empty())
            say("not sent: the show is not in debug mode");
        tell_if_not_reloadable();
        if (!in_control() || good_script.empty()) return;
        std::vector<LiveEvent> events;
        if (link.send_script(good_script, &events)) {
            sent_count += 1;
            say("sent the timeline to the show (" + std::to_string(good_script.size()) + " bytes)");
        }
        handle(events);
    }

    void compile() {
        std::vector<uint8_t> text;
        std::string reason;
        if (!tools::read_input(source.string(), text, reason)) {
            say(source.string() + ": " + reason + "; the show keeps the last good timeline");
            kelp::SqpCompiled failed;
            failed.message = reason;
            hooks->compiled(*this, source, text, failed);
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
            hooks->compiled(*this, source, text, compiled);
            return;
        }
        if (compiled.bytes.size() > live_script_cap) {
            say(source.string() + ": the compiled timeline has " + std::to_string(compiled.bytes.size()) +
                " bytes, more than the link carries; nothing sent");
            compiled.ok = false;
            compiled.message = "the compiled timeline is larger than the link carries";
            hooks->compiled(*this, source, text, compiled);
            return;
        }
        good_script = std::move(compiled.bytes);
        event_starts.clear();
        for (const SqpEvent& e : compiled.file.events) event_starts.push_back(e.start);
        std::sort(event_starts.begin(), event_starts.end());
        end_q = last_position_of(compiled.file.end);
        say("compiled " + source.string() + ": " + std::to_string(compiled.file.events.size()) + " events, " +
            std::to_string(good_script.size()) + " bytes");
        if (!data_dir.empty()) keep_data_copy();
        send_script();
        compiled.bytes.clear();
        hooks->compiled(*this, source, text, compiled);
    }

    // The show draws a frame up to its timeline's end frame, rnd(end x 60),
    // and wraps past it; a position q shows frame rnd(q x 2.4). The last q
    // that still shows the end frame is floor(end frame x 5 / 12).
    static int32_t last_position_of(double end_seconds) {
        if (!std::isfinite(end_seconds) || end_seconds <= 0.0) return 0;
        const double end_frame = std::nearbyint(std::min(end_seconds, 1e7) * 60.0);
        return static_cast<int32_t>(std::floor(end_frame * 5.0 / 12.0));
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

    // Moves the show to q; with tell, the author hears where it landed,
    // as the show reports it. A position past the timeline's end goes to
    // the end, and the author is told so.
    void seek(int32_t q, bool tell) {
        q = std::max<int32_t>(q, 0);
        if (end_q && q > *end_q) {
            if (tell)
                say(position_text(q) + " is past the end of the timeline at " + position_text(*end_q) +
                    "; going to the end");
            q = *end_q;
        }
        std::vector<LiveEvent> events;
        if (link.send_seek(q, &events)) tell_landing = tell;
        handle(events);
    }

    void pause(bool p) {
        std::vector<LiveEvent> events;
        if (link.send_pause(p, &events)) {
            paused_ = p;
            say(std::string(p ? "paused" : "playing") + (show_q >= 0 ? " at " + position_text(show_q) : ""));
            hooks->transport(*this);
        }
        handle(events);
    }

    // Steps from the beat nearest to where the show plays and rounds once,
    // so that steps stay on the beat grid (within half a 40 ms unit) however
    // many are taken: a beat at 120 bpm is 12.5 units, and stepping from
    // the rounded position would drift by half a unit each time.
    void step_beats(double beats) {
        const double beat_units = 60.0 / bpm * units_per_second;
        const double beat = std::max(0.0, std::nearbyint(show_q / beat_units) + beats);
        const double q = std::nearbyint(beat * beat_units);
        seek(static_cast<int32_t>(std::clamp(q, 0.0, static_cast<double>(INT32_MAX))), true);
    }

    void step_event(bool forward) {
        const double now = show_q / static_cast<double>(units_per_second);
        // Half a unit of slack: a step from an event's own start goes on to
        // the next one instead of staying.
        const double slack = 0.5 / units_per_second;
        std::optional<double> target;
        // Relies on ascending order: forward takes the first later start and stops, backward keeps
        // overwriting until the last earlier one remains. With events at 2, 4 and 6 s and the show
        // at 4 s, n goes to 6 and b to 2.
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

    // Why a command that would steer the show does nothing now, or empty.
    std::string not_in_control(const std::string& command) const {
        switch (link.state()) {
        case LiveLinkState::no_show: return "no show connected; start it with --debug";
        case LiveLinkState::show_choosing:
            return "the show has not chosen debug mode yet; \"" + command + "\" had no effect";
        case LiveLinkState::show_not_debug:
            return "the show is not in debug mode: it plays by itself; \"" + command + "\" had no effect";
        case LiveLinkState::show_debug:
        case LiveLinkState::show_untold: break;
        }
        return {};
    }

    void help() {
        say("commands: p (play/pause), play, pause, g TIME (seconds or m:ss.s), + [N] / - [N] (N beats at " +
            std::to_string(static_cast<int>(bpm)) +
            " bpm), n / b (next / previous event), loop A B, loop off, pos, r (send again), c (reload the content), "
            "q (quit)");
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
        if (const std::string why = not_in_control(line); !why.empty()) {
            say(why);
            return true;
        }
        if (w == "p") pause(!paused_);
        else if (w == "play") pause(false);
        else if (w == "pause") pause(true);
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
        } else if (w == "c" || w == "content") {
            ask_reload(std::chrono::steady_clock::now());
        } else if (w == "loop" && words.size() == 2 && words[1] == "off") {
            set_loop(std::nullopt);
        } else if (w == "loop" && words.size() == 3) {
            const auto a = parse_time(words[1]), b = parse_time(words[2]);
            if (!a || !b || *b <= *a) {
                say("loop needs two times, the second after the first");
                return true;
            }
            set_loop(std::make_pair(*a, *b));
        } else {
            say("unknown command \"" + line + "\"; h for help");
        }
        return true;
    }

    // Returns false only when a command asks to quit. Input comes in arbitrary pieces, so an
    // unfinished line waits in stdin_line for the next read.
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
        // Keeps input that has no line end from growing the buffer without limit.
        if (stdin_line.size() > 4096 && stdin_line.find('\n') == std::string::npos) stdin_line.clear();
        // One read can hold several lines; they run in order, and those after a quit are not run.
        for (std::size_t nl; (nl = stdin_line.find('\n')) != std::string::npos;) {
            const std::string line = stdin_line.substr(0, nl);
            stdin_line.erase(0, nl + 1);
            if (!command(line)) return false;
        }
        return true;
    }

    // True when the source was saved (written and closed, or renamed into place).
    bool source_saved() {
        // The kernel's records are read in place, so the buffer needs their alignment.
        alignas(inotify_event) char buf[4096];
        bool saved = false;
        // Reads until the non-blocking descriptor has nothing left, so a burst of events leads to
        // one compile instead of several.
        for (;;) {
            const ssize_t n = read(inotify_fd, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // The watch covers the whole directory, so events for other files arrive here too
                // and are told apart by name.
                if (e->len > 0 && source.filename() == e->name) saved = true;
                // Records vary in size: len counts the name with its padding, and the next record
                // starts right after it.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return saved;
    }

    void ask_reload(std::chrono::steady_clock::time_point saved) {
        if (!show_reloads()) {
            tell_if_not_reloadable();
            if (!connected()) say("no show connected: " + (data_dir / "nyx.dat").string() + " has the new content");
            return;
        }
        std::vector<LiveEvent> events;
        if (link.send_reload(&events)) reload_asked = saved;
        handle(events);
    }

    // Sets up the content side; false only for a --content that cannot be.
    bool start_content(std::string& error) {
        std::error_code ec;
        if (!fs::is_directory(content_dir, ec)) {
            if (content_given) {
                error = content_dir.string() + ": no such directory";
                return false;
            }
            say("no content folder at " + content_dir.string() + ": only the timeline is live");
            return true;
        }
        if (!kelp::content_rules_read(content_dir / "rules.txt", rules, error)) {
            if (content_given) return false;
            say(error + ": only the timeline is live");
            error.clear();
            return true;
        }
        if (data_dir.empty()) {
            say("content is not live without --data DIR (the show's data folder): only the timeline is");
            return true;
        }
        char exe[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        kelp_path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("kelp");
        char work_template[] = "/tmp/kelp-live-XXXXXX";
        const char* const made = mkdtemp(work_template);
        if (made == nullptr) {
            error = std::string("cannot make a work folder in /tmp (") + std::strerror(errno) + ")";
            return false;
        }
        work_dir = made;
        content_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (content_fd < 0) {
            error = std::string("inotify: ") + std::strerror(errno);
            return false;
        }
        watch_folder("");
        for (auto it = fs::recursive_directory_iterator(content_dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->path().filename().string().rfind('.', 0) == 0) {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory(ec)) watch_folder(fs::relative(it->path(), content_dir, ec).generic_string());
        }
        content_live = true;
        say("watching " + content_dir.string() + " for content (" + std::to_string(rules.size()) +
            " rules): saves rebuild into " + (data_dir / "nyx.dat").string());
        return true;
    }

    void watch_folder(const std::string& relative) {
        const fs::path dir = relative.empty() ? content_dir : content_dir / relative;
        const int wd = inotify_add_watch(content_fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
        if (wd >= 0) watched[wd] = relative;
    }

    // A folder made (or moved in) while the editor runs: watched from now
    // on, and what it already holds counts as saved, since files written
    // into it before its watch began gave no event.
    void watch_new_folder(const std::string& relative, std::vector<std::string>& saved) {
        watch_folder(relative);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(content_dir / relative, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            const std::string inner = relative + "/" + name;
            if (entry.is_directory(ec)) watch_new_folder(inner, saved);
            else if (entry.is_regular_file(ec) && std::find(saved.begin(), saved.end(), inner) == saved.end())
                saved.push_back(inner);
        }
    }

    // The content files saved since the last call, relative to content_dir.
    std::vector<std::string> content_saved() {
        alignas(inotify_event) char buf[8192];
        std::vector<std::string> saved;
        for (;;) {
            const ssize_t n = read(content_fd, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + e->len;
                const auto folder = watched.find(e->wd);
                if (e->len == 0 || folder == watched.end()) continue;
                const std::string name = e->name;
                if (name.empty() || name[0] == '.') continue;
                const std::string relative = folder->second.empty() ? name : folder->second + "/" + name;
                if (e->mask & IN_ISDIR) {
                    if (e->mask & (IN_CREATE | IN_MOVED_TO)) watch_new_folder(relative, saved);
                    continue;
                }
                if (!(e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) continue;
                if (std::find(saved.begin(), saved.end(), relative) == saved.end()) saved.push_back(relative);
            }
        }
        return saved;
    }

    // The timeline source is compiled and sent by itself, as a script.
    bool is_timeline_source(const std::string& relative) const {
        std::error_code ec;
        return fs::equivalent(content_dir / relative, source, ec);
    }

    void rebuild(const std::vector<std::string>& saved) {
        const auto seen = std::chrono::steady_clock::now();
        std::vector<PakFile> files;
        std::vector<std::string> rebuilt;
        for (const std::string& relative : saved) {
            if (is_timeline_source(relative)) continue;
            const kelp::ContentPlan plan = kelp::content_plan(rules, content_dir, work_dir, relative);
            for (const std::string& why : plan.fixed_reasons) say(relative + ": " + why);
            if (plan.steps.empty()) continue;
            std::vector<PakFile> made;
            std::string report;
            if (!kelp::content_run(plan, kelp_path, made, report)) {
                say(report);
                say(relative + ": the rebuild failed; nothing reloaded, the show keeps what it has");
                return;
            }
            rebuilt.push_back(relative);
            for (PakFile& f : made) files.push_back(std::move(f));
        }
        if (files.empty()) return;
        const fs::path archive = data_dir / "nyx.dat";
        PakImage image;
        std::string error;
        if (!pak_replace(archive.string(), files, PakOptions{}, image, error)) {
            say(archive.string() + ": the rebuilt content was not written into it: " + error + "; nothing reloaded");
            return;
        }
        std::string names;
        for (const std::string& r : rebuilt) names += (names.empty() ? "" : ", ") + r;
        say("rebuilt " + names + " (" + std::to_string(files.size()) + (files.size() == 1 ? " entry" : " entries") +
            " of nyx.dat) in " +
            std::to_string(ms_since(seen)) + " ms");
        ask_reload(seen);
    }

    int run() {
        std::string error;
        if (!start_content(error)) {
            cleanup();
            return kelp::fail(error);
        }
        if (!link.listen(address, error)) {
            cleanup();
            return kelp::fail(error);
        }
        inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const fs::path dir = source.has_parent_path() ? source.parent_path() : fs::path(".");
        if (inotify_fd < 0 || inotify_add_watch(inotify_fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            cleanup();
            return kelp::fail(dir.string() + ": cannot watch the directory (" + std::strerror(errno) + ")");
        }
        compile();
        hooks->started(*this);
        say("waiting for the show at " + address.text() + " (start it with --debug); h for help");
        int code = 0;
        const int extra_fd = hooks->extra_fd();
        while (!stop_requested) {
            pollfd p[6];
            nfds_t count = 0;
            p[count++] = {link.listen_fd(), POLLIN, 0};
            p[count++] = {inotify_fd, POLLIN, 0};
            const nfds_t extra_slot = extra_fd >= 0 ? count : 99;
            if (extra_fd >= 0) p[count++] = {extra_fd, POLLIN, 0};
            const nfds_t content_slot = content_live ? count : 99;
            if (content_live) p[count++] = {content_fd, POLLIN, 0};
            const nfds_t show_slot = connected() ? count : 99;
            if (connected()) p[count++] = {link.show_fd(), POLLIN, 0};
            const nfds_t stdin_slot = stdin_open ? count : 99;
            if (stdin_open) p[count++] = {STDIN_FILENO, POLLIN, 0};
            if (poll(p, count, -1) < 0) {
                if (errno == EINTR) continue;
                code = kelp::fail(std::string("poll: ") + std::strerror(errno));
                break;
            }
            if (p[0].revents & POLLIN) handle(link.on_listen_ready());
            if ((p[1].revents & POLLIN) && source_saved()) compile();
            if (content_slot < count && (p[content_slot].revents & POLLIN)) {
                const std::vector<std::string> saved = content_saved();
                if (!saved.empty()) rebuild(saved);
            }
            if (show_slot < count && connected() && (p[show_slot].revents & (POLLIN | POLLHUP | POLLERR)))
                handle(link.on_show_ready());
            if (stdin_slot < count && (p[stdin_slot].revents & (POLLIN | POLLHUP | POLLERR)) && !read_stdin()) break;
            if (extra_slot < count && (p[extra_slot].revents & POLLIN)) hooks->ready(*this);
        }
        cleanup();
        return code;
    }

    void cleanup() {
        link.close_all();
        if (inotify_fd >= 0) close(inotify_fd);
        inotify_fd = -1;
        if (content_fd >= 0) close(content_fd);
        content_fd = -1;
        std::error_code ec;
        if (!work_dir.empty()) fs::remove_all(work_dir, ec);
        work_dir.clear();
    }
};

constexpr const char* usage =
    "usage: kelp live [--data DIR] [--content DIR] [--bpm N] [--socket ADDRESS]\n"
    "                 TIMELINE_SOURCE\n"
    "Edits the running show: compiles TIMELINE_SOURCE (kelp sqp's text form) on\n"
    "every save and sends it to the show started with --debug. With --data, the\n"
    "compiled script is also written into DIR/nyx.dat as its scr/script.sqp entry\n"
    "(a new archive renamed over the old one). With --data, the content is live\n"
    "too: every save under the content folder (--content, by default content/)\n"
    "rebuilds what the file feeds by the folder's rules.txt (the content build's\n"
    "rules), writes it into DIR/nyx.dat the same way and has a show that can\n"
    "reload do so, at the same position. The music is not live. The link is\n"
    "local only: a Unix socket in the runtime directory, or NEBEL_LIVE_SOCKET /\n"
    "--socket (/path/to.sock or tcp:127.0.0.1:PORT). Type h for the terminal's\n"
    "commands.\n"
    "docs/live.md shows a session.\n"
    "exit codes: 0 ended by the user; 1 TIMELINE_SOURCE cannot be read at the\n"
    "start, or the link cannot be set up; 2 a wrong command line.\n";

int run_live(const std::vector<std::string>& args) {
    kelp::LiveOptions options;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        const bool valued = a == "--data" || a == "--bpm" || a == "--socket" || a == "--content";
        if (valued && i + 1 >= args.size()) return kelp::usage_error(usage, "option " + a + " needs a value");
        if (a == "--data") options.data_dir = args[++i];
        else if (a == "--socket") options.socket_setting = args[++i];
        else if (a == "--content") {
            options.content_dir = args[++i];
            options.content_given = true;
        }
        else if (a == "--bpm") {
            if (!kelp::parse_bpm(args[++i], options.bpm))
                return kelp::usage_error(usage, "--bpm needs a number of beats per minute from 1 to 1000");
        } else if (a.rfind("--", 0) == 0) return kelp::usage_error(usage, "unknown option " + a);
        else rest.push_back(a);
    }
    if (rest.size() != 1) return kelp::usage_error(usage, "expected one timeline source");
    options.source = rest[0];
    // Later saves may fail to read and the editor carries on, but a source
    // that is not there at the start is a mistyped name: say so at once.
    if (!kelp::check_input(rest[0])) return kelp::exit_failed;
    return kelp::live_editor_run(options, nullptr);
}

}  // namespace

bool kelp::parse_bpm(const std::string& v, double& bpm) {
    const auto r = std::from_chars(v.data(), v.data() + v.size(), bpm);
    return r.ec == std::errc() && r.ptr == v.data() + v.size() && bpm >= 1 && bpm <= 1000;
}

int kelp::live_editor_run(const LiveOptions& options, LiveEditorHooks* hooks) {
    Editor editor;
    editor.source = options.source;
    editor.data_dir = options.data_dir;
    editor.content_dir = options.content_dir;
    editor.content_given = options.content_given;
    editor.bpm = options.bpm;
    if (hooks) editor.hooks = hooks;
    std::string error;
    if (!editor.data_dir.empty() && !fs::is_directory(editor.data_dir))
        return kelp::fail(editor.data_dir.string() + ": no such directory");
    const bool ok = options.socket_setting.empty()
                        ? live_default_address(editor.address, error)
                        : live_address_from(options.socket_setting.c_str(), editor.address, error);
    if (!ok) return kelp::fail(error);
    struct sigaction sa{};
    sa.sa_handler = on_signal;  // no SA_RESTART: poll() returns and the loop ends
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return editor.run();
}

KELP_COMMAND("live", "edit the running show: send the timeline on every save, move its position", run_live);
