// kelp studio's edits: the page's POST /api/edit, /api/undo, /api/redo and
// GET /api/curve (docs/studio.md). Each edit reads the source from disk,
// is refused (409) when the page's version is not the text's, rewrites it
// with sqp_edit.h and writes it atomically; the live editor's watcher then
// compiles it and sends it to the show as it does after any save.
//
// The handlers run on the web server's threads; the editor's thread tells
// what it compiled (saw) and when the show took it (loaded). One mutex
// guards the history.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "sqp_edit.h"
#include "studio_server.h"

namespace kelp {

struct StudioEdits {
    std::filesystem::path source;
    std::filesystem::path data_dir;  // where the scene scripts' names are read, as the editor does
    std::mutex mutex;  // guards what follows
    SqpHistory history;
    // The version the page's last step wrote, and when it was asked for:
    // the time until the show takes that version is said on the terminal.
    std::string pending_version;
    std::chrono::steady_clock::time_point pending_since;
    std::string sent_version;  // of the last timeline sent to the show
};

// Adds the routes to the server (before it starts).
void studio_edit_routes(studio::Server& server, StudioEdits& edits);

// The editor's thread: a text was compiled (good or not); a text editor's
// save becomes a step of the history. sent tells whether it went to the show.
void studio_edit_saw(StudioEdits& edits, std::span<const uint8_t> text, bool sent);
// The show took the timeline last sent: the milliseconds since the page's
// step that wrote it, when it was one, else none; and that timeline's version.
std::optional<double> studio_edit_loaded(StudioEdits& edits, std::string& version);

}  // namespace kelp
