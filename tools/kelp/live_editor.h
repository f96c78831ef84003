// The live editor's core, shared by "kelp live" (the terminal) and "kelp
// studio" (the terminal and a page in the browser): it watches and compiles
// the timeline source, sends it to the show over the live link, and moves
// the show's play position. The terminal's commands work in both.
//
// A front end sees what happens through hooks, called on the editor's one
// thread, and may give one more descriptor for the editor's poll() to wait
// on (the studio's server wakes it through that when the page asks for
// something).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "live/live.h"
#include "sqp_compile.h"

namespace kelp {

// What a front end may do, from within a hook.
class LiveControl {
public:
    virtual ~LiveControl() = default;
    // Whether a show is there and whether it is in debug mode: only then do
    // seeks, pauses and timelines reach it.
    virtual LiveLinkState link_state() const = 0;
    bool in_control() const {
        const LiveLinkState s = link_state();
        return s == LiveLinkState::show_debug || s == LiveLinkState::show_untold;
    }
    virtual bool paused() const = 0;
    // In the link's 40 ms units, as the terminal's loop.
    virtual std::optional<std::pair<int32_t, int32_t>> loop() const = 0;
    virtual int32_t show_position() const = 0;  // -1 when not known
    virtual void seek(int32_t units) = 0;
    virtual void set_paused(bool paused) = 0;
    virtual void set_loop(std::optional<std::pair<int32_t, int32_t>> loop) = 0;
};

class LiveEditorHooks {
public:
    virtual ~LiveEditorHooks() = default;
    // Every compile: compiled.ok, or the error (line 0 when the file could
    // not be read at all), with the text it was compiled from. The show
    // keeps the last good timeline.
    virtual void compiled(LiveControl&, const std::filesystem::path& /*source*/, std::span<const uint8_t> /*text*/,
                          const SqpCompiled& /*compiled*/) {}
    // The show reported where it plays, or where a seek landed (40 ms units).
    virtual void position(LiveControl&, int32_t /*units*/) {}
    // The show came or went or told its mode, or pause or loop changed.
    virtual void transport(LiveControl&) {}
    // One more descriptor to wait on; ready() runs when it is readable.
    virtual int extra_fd() { return -1; }
    virtual void ready(LiveControl&) {}
    // Once, after the first compile, before the editor waits for the show.
    virtual void started(LiveControl&) {}
};

struct LiveOptions {
    std::filesystem::path source;
    std::filesystem::path data_dir;     // where the compiled timeline is kept, if given
    std::filesystem::path content_dir = "content";  // the show's content sources, for live content
    bool content_given = false;  // content_dir was asked for: it must be there
    double bpm = 120.0;
    std::string socket_setting;         // empty: the default address
};

// "--bpm"'s value: a number from 1 to 1000.
bool parse_bpm(const std::string& text, double& bpm);

// Runs the editor until "q", the end of a signal or a fatal error; the
// process's exit code.
int live_editor_run(const LiveOptions& options, LiveEditorHooks* hooks);

}  // namespace kelp
