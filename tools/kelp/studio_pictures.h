// The studio's pictures: every texture program of the content (content/tex/
// *.txt) as the six layers of the generator's canvas, every model source
// (content/models/*.src) as a turntable, each drawn by kelp itself in a
// child process (kelp tex render --layer all, kelp 3ds view) and kept in
// memory until its file is saved again. docs/studio.md lists the routes.
//
// Safety: a request names a program or a model by its name in the content's
// own list (the file name without its folder); a name that is not in the
// list now is refused, so no request ever opens a path it chose.
//
// Threads: the server's pool answers the routes; a thread of our own
// watches the two folders and draws a saved texture program again at once,
// so that the page, which asks for the version every few hundred
// milliseconds, finds the new layers waiting.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "studio_server.h"

namespace kelp {

struct PicturesState;

class StudioPictures {
public:
    // Adds the routes to server (before it starts). kelp_path is the kelp
    // program (empty: this one); content_dir holds tex/ and models/.
    StudioPictures(studio::Server& server, std::filesystem::path content_dir, std::string kelp_path);
    ~StudioPictures();
    StudioPictures(const StudioPictures&) = delete;
    StudioPictures& operator=(const StudioPictures&) = delete;

private:
    std::unique_ptr<PicturesState> state_;
};

}  // namespace kelp
