// The studio's filmstrip: thumbnails of the show along the ruler, one a
// second, drawn by the engine itself in capture mode (nebelglanz --capture
// DIR --every 60 --size 160x120) in a child process on the studio's display.
//
// The interpreter carries state from frame to frame, so every frame from the
// start is drawn for any thumbnail. What can be saved is the writing: the
// thumbnails are kept on disk under $XDG_CACHE_HOME/kelp-studio/filmstrip/
// KEY (folders of mode 0700), KEY the hash of the data folder's content
// (the archive by its entries, the timeline's entry left out) and of the
// compiled timeline. After a timeline edit with the content unchanged, the
// thumbnails before the earliest changed event's start are taken over from
// the previous key and only the later ones come from the new capture. A
// key seen before (a restart, an edit undone) finds its thumbnails there.
//
// Threads: one of our own plans and watches the capture; the server's pool
// answers the routes, a thumbnail not there yet waiting for it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "studio_server.h"

namespace kelp {

struct FilmstripState;

class StudioFilmstrip {
public:
    // Adds /api/filmstrip and /api/thumbnail to server (before it starts).
    // data_dir is the show's data folder (nyx.dat); engine the show's
    // program (empty: nebelglanz beside this kelp, else on the PATH).
    StudioFilmstrip(studio::Server& server, std::filesystem::path data_dir, std::string engine);
    ~StudioFilmstrip();
    StudioFilmstrip(const StudioFilmstrip&) = delete;
    StudioFilmstrip& operator=(const StudioFilmstrip&) = delete;

    // Ends the capture and every wait for a thumbnail, before the server
    // stops (it waits for the requests it is answering).
    void stop();

    // Each good compile's timeline as the API's JSON text (it is in the data
    // folder by then); from any thread.
    void timeline(const std::string& json_text);

private:
    std::unique_ptr<FilmstripState> state_;
};

}  // namespace kelp
