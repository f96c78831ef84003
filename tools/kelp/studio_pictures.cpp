// The studio's pictures of texture programs and models (studio_pictures.h).

#include "studio_pictures.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "live_content.h"
#include "texgen/texgen.h"
#include "texgen/texgen_local.h"

namespace kelp {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Sources over this size are reported as unreadable instead of being parsed. A file of exactly
// this size still passes.
constexpr std::size_t max_source_bytes = 1 << 20;  // a program or a model source read for its lines
constexpr std::size_t max_names = 1000;
constexpr int model_width = 320, model_height = 240;
constexpr int yaw_step = 10, pitch_step = 10, pitch_limit = 80;
// The number of distinct views on the angle grid: 360 / 10 = 36 yaws, and 17 pitches from -80 to
// 80 in steps of 10, 612 frames in all. Change it together with the steps or the pitch limit, or a
// full turn will no longer fit in the cache.
constexpr std::size_t max_frames_per_model = 36 * 17;

// Reads the whole file in 64 KiB pieces and gives up once more than limit bytes have come in, so a
// huge file costs at most one piece beyond the limit. Nullopt means that the file could not be
// opened or is too big; an empty file gives an empty string.
std::optional<std::string> read_small(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    char buffer[65536];
    while (in && out.size() <= limit) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count, so gcount and not the stream's state says how much to append.
        out.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (out.size() > limit) return std::nullopt;
    return out;
}

studio::Reply json_reply(const json& j, int status = 200) { return {status, "application/json", j.dump()}; }
studio::Reply error_reply(int status, const std::string& why) { return json_reply(json{{"error", why}}, status); }

// The names (file names without their folder) of the regular files in dir
// with the ending, sorted.
std::vector<std::string> list_names(const fs::path& dir, const std::string& ending) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends and
    // the list stays empty or partial.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than the ending, so a file called just ".txt" is left out. The
        // next test drops other hidden files, such as an editor's temporary ones.
        if (name.size() <= ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0) continue;
        if (name[0] == '.') continue;
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        out.push_back(name);
        if (out.size() >= max_names) break;
    }
    // The path lookups search this list with binary_search, which needs it sorted.
    std::sort(out.begin(), out.end());
    return out;
}

// A number parameter rounded to a step: nullopt when absent or not a number.
std::optional<int> int_param(const studio::Query& q, const char* name) {
    const auto it = q.find(name);
    if (it == q.end()) return std::nullopt;
    char* end = nullptr;
    // The whole text must be a number: "12.6" gives 13, while "12px" and an empty value give
    // nullopt. The bound of a million keeps the rounded value well inside int and also leaves room
    // for the arithmetic the callers do on it.
    const double v = std::strtod(it->second.c_str(), &end);
    if (it->second.empty() || *end != '\0' || !std::isfinite(v) || std::fabs(v) > 1.0e6) return std::nullopt;
    return static_cast<int>(std::lround(v));
}

}  // namespace

// What is known of one program file, by its name. The entry outlives the file's changes and even
// its removal, so the version only grows and a file that comes back under the same name does not
// repeat an old number.
struct TexEntry {
    uint64_t version = 1;
    bool drawn = false;          // for this version
    // An empty string stands for a layer without a picture.
    std::array<std::string, tex_layer_count> png;
    json info;                   // operations, errors, the lines that wrote each layer
};

// What is known of one model source, by its name. The frames and the error belong to the current
// version and are emptied when it changes, while the last view is kept so that the watcher can
// redraw what was being looked at.
struct ModelEntry {
    uint64_t version = 1;
    std::map<std::pair<int, int>, std::string> frames;  // (yaw, pitch) -> PNG, this version
    std::string error;                                  // of this version's last drawing
    std::pair<int, int> last{0, 0};                     // the view last asked for
};

// The routes, run by the server, and the watcher thread share this state. The paths and the
// program name are set in the constructor before either can use them and are read without a lock
// afterwards. Where both locks are needed, the drawing mutex is taken first and then mutex; the
// other order could deadlock. The state mutex is released while a child runs, so the lists and
// version numbers can still be answered during a slow drawing.
struct PicturesState {
    fs::path content, tex_dir, model_dir, work;
    std::string kelp;

    std::mutex mutex;  // guards what follows
    uint64_t version = 1;  // grows with every change of any picture
    std::map<std::string, TexEntry> textures;
    std::map<std::string, ModelEntry> models;

    // One child of each kind at a time: the page asks for six layers at
    // once, and the first drawing makes all six.
    std::mutex tex_drawing, model_drawing;

    int notify = -1, wake = -1;
    std::thread watcher;

    // Turns a requested name into a path only when it equals a name in a fresh listing of the
    // folder. A name with a slash in it therefore matches nothing, and a file deleted since the
    // last request is no longer found.
    std::optional<fs::path> texture_path(const std::string& name) const {
        const auto names = list_names(tex_dir, ".txt");
        if (!std::binary_search(names.begin(), names.end(), name)) return std::nullopt;
        return tex_dir / name;
    }
    std::optional<fs::path> model_path(const std::string& name) const {
        const auto names = list_names(model_dir, ".src");
        if (!std::binary_search(names.begin(), names.end(), name)) return std::nullopt;
        return model_dir / name;
    }
    std::string shown(const fs::path& p) const { return p.lexically_normal().string(); }

    // ---- Texture programs -------------------------------------------------------

    // The operations with their lines and the line that last wrote each
    // layer, from the program text assembled here (the same assembler as
    // kelp tex's).
    static json program_info(const std::string& text) {
        const TexAssembly a = tex_assemble(text);
        json errors = json::array();
        for (const TexTextMessage& m : a.errors) errors.push_back({{"line", m.line}, {"message", m.text}});
        json warnings = json::array();
        for (const TexTextMessage& m : a.warnings) warnings.push_back({{"line", m.line}, {"message", m.text}});
        std::vector<std::string> lines;
        {
            std::size_t at = 0;
            // With <= a text that ends in a newline yields one more, empty line: "a\n" gives "a"
            // and "". That keeps the line numbers, which count from 1, usable as index + 1 right
            // to the end of the text.
            while (at <= text.size() && lines.size() < 100000) {
                std::size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(at, end - at);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(std::move(line));
                at = end + 1;
            }
        }
        json ops = json::array();
        // Zero means that no operation with a known line writes the layer, as lines count from 1.
        std::array<int, tex_layer_count> writer{};
        for (int s = 0; s < tex_section_count; ++s) {
            const TexSection& section = a.program.sections[static_cast<std::size_t>(s)];
            const int32_t count = tex_section_run_count(section);
            for (int32_t r = 0; r < count; ++r) {
                const int line = a.row_line[static_cast<std::size_t>(s)][static_cast<std::size_t>(r)];
                const TexOp* op = tex_find_op(section.opcodes[static_cast<std::size_t>(r)]);
                // An operation draws into its last layer parameter (layer,
                // or destination after the sources).
                int writes = -1;
                if (op)
                    for (int p = 0; p < op->param_count; ++p)
                        if (op->params[p].kind == TexParamKind::layer) {
                            const float v = section.params[static_cast<std::size_t>(r)][static_cast<std::size_t>(p)];
                            writes = std::isfinite(v) ? static_cast<int>(v) : -1;
                        }
                if (writes >= 0 && writes < tex_layer_count && line > 0) writer[static_cast<std::size_t>(writes)] = line;
                ops.push_back({{"section", s},
                               {"row", r},
                               {"line", line},
                               {"op", op ? op->name : "?"},
                               {"writes", writes >= 0 && writes < tex_layer_count ? json(writes) : json(nullptr)},
                               {"text", line > 0 && static_cast<std::size_t>(line) <= lines.size()
                                            ? lines[static_cast<std::size_t>(line - 1)] : std::string()}});
            }
        }
        json layers = json::array();
        for (int l = 0; l < tex_layer_count; ++l) layers.push_back({{"layer", l}, {"line", writer[static_cast<std::size_t>(l)]}});
        return json{{"ops", std::move(ops)}, {"errors", std::move(errors)}, {"warnings", std::move(warnings)},
                    {"layers", std::move(layers)}};
    }

    // Draws the program when its entry has no pictures of its version;
    // false when the name is not a program of the content.
    bool draw_texture(const std::string& name) {
        // The lookup comes first, so a request for an unknown name leaves no entry in the map.
        const std::optional<fs::path> path = texture_path(name);
        if (!path) return false;
        // Held for the whole drawing, since the children share the same file names in the work
        // folder. A request that waited here then finds drawn set and returns without starting a
        // child of its own.
        std::lock_guard drawing(tex_drawing);
        uint64_t v = 0;
        {
            std::lock_guard lock(mutex);
            TexEntry& e = textures[name];
            if (e.drawn) return true;
            // Remembered because mutex is released while the child runs; comparing it again
            // afterwards shows whether the file changed in between.
            v = e.version;
        }
        json info;
        std::array<std::string, tex_layer_count> png;
        const std::optional<std::string> text = read_small(*path, max_source_bytes);
        if (!text) {
            info = {{"ops", json::array()}, {"warnings", json::array()}, {"layers", json::array()},
                    {"errors", json::array({{{"line", 0}, {"message", "cannot read the file (or it is over 1 MiB)"}}})}};
        } else {
            info = program_info(*text);
            // The child runs only when the assembler found no errors. With errors the layers stay
            // empty, and the messages with their lines go to the page.
            if (info["errors"].empty()) {
                const fs::path out = work / "layers.png";
                std::string output;
                if (!run_process({kelp, "tex", "render", path->string(), out.string(), "--layer", "all"}, output))
                    info["errors"].push_back({{"line", 0}, {"message", output}});
                for (int l = 0; l < tex_layer_count; ++l) {
                    const fs::path f = work / ("layers-" + std::to_string(l) + ".png");
                    // A layer that cannot be read stays empty, which the replies show as not
                    // drawn.
                    if (auto bytes = read_small(f, 64u << 20)) png[static_cast<std::size_t>(l)] = std::move(*bytes);
                    std::error_code ec;
                    // Removed after reading, so that a later drawing that fails cannot pick up the
                    // layers of an earlier one, perhaps of another program.
                    fs::remove(f, ec);
                }
            }
        }
        std::lock_guard lock(mutex);
        TexEntry& e = textures[name];
        if (e.version != v) return true;  // saved again meanwhile: the watcher draws it anew
        e.png = std::move(png);
        e.info = std::move(info);
        // Set after a failed drawing too: the errors are then the cached result, and the program
        // is not tried again until its file changes.
        e.drawn = true;
        return true;
    }

    studio::Reply texture(const studio::Query& q) {
        const auto it = q.find("name");
        if (it == q.end()) return error_reply(400, "name is needed");
        if (!draw_texture(it->second)) return error_reply(404, "no texture program of that name in the content");
        std::lock_guard lock(mutex);
        const TexEntry& e = textures[it->second];
        // A copy, so that the name, file and version added for this reply do not end up in the
        // cached info.
        json j = e.info;
        j["name"] = it->second;
        j["file"] = shown(tex_dir / it->second);
        j["version"] = e.version;
        json have = json::array();
        for (const std::string& p : e.png) have.push_back(!p.empty());
        j["drawn"] = std::move(have);
        return json_reply(j);
    }

    studio::Reply texture_layer(const studio::Query& q) {
        const auto it = q.find("name");
        const std::optional<int> layer = int_param(q, "layer");
        if (it == q.end() || !layer || *layer < 0 || *layer >= tex_layer_count)
            return error_reply(400, "name and a layer 0 to 5 are needed");
        if (!draw_texture(it->second)) return error_reply(404, "no texture program of that name in the content");
        std::lock_guard lock(mutex);
        // The reference points into the shared entry and holds only while the lock does.
        const std::string& png = textures[it->second].png[static_cast<std::size_t>(*layer)];
        if (png.empty()) return error_reply(422, "the program has errors: no layers");
        return {200, "image/png", png};
    }

    // ---- Models -----------------------------------------------------------------

    static json model_info(const std::string& text) {
        json meshes = json::array();
        std::size_t at = 0;
        int number = 0;
        while (at < text.size() && meshes.size() < 10000) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            ++number;
            std::string_view line(text.data() + at, end - at);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            if (line.rfind("mesh \"", 0) == 0) {
                const std::size_t close = line.find('"', 6);
                if (close != std::string_view::npos)
                    meshes.push_back({{"name", std::string(line.substr(6, close - 6))}, {"line", number}});
            }
            at = end + 1;
        }
        return json{{"meshes", std::move(meshes)}, {"lines", number}};
    }

    studio::Reply model(const studio::Query& q) {
        const auto it = q.find("name");
        if (it == q.end()) return error_reply(400, "name is needed");
        const std::optional<fs::path> path = model_path(it->second);
        if (!path) return error_reply(404, "no model source of that name in the content");
        const std::optional<std::string> text = read_small(*path, max_source_bytes);
        // An unreadable source still gets a normal reply, with no meshes and 0 lines. Nothing is
        // drawn here; the error sent along is the one left by the last drawing of this version.
        json j = text ? model_info(*text) : json{{"meshes", json::array()}, {"lines", 0}};
        std::lock_guard lock(mutex);
        const ModelEntry& e = models[it->second];
        j["name"] = it->second;
        j["file"] = shown(*path);
        j["version"] = e.version;
        j["error"] = e.error;
        j["yaw_step"] = yaw_step;
        j["pitch_step"] = pitch_step;
        j["pitch_limit"] = pitch_limit;
        return json_reply(j);
    }

    // The frame of a model seen from (yaw, pitch), drawn when not cached.
    std::optional<std::string> model_frame(const std::string& name, const fs::path& path, int yaw, int pitch,
                                           std::string& error) {
        std::lock_guard drawing(model_drawing);
        uint64_t v = 0;
        {
            std::lock_guard lock(mutex);
            ModelEntry& e = models[name];
            // Noted before the cache is searched, so that a view answered from the cache also
            // becomes the one the watcher redraws after a save.
            e.last = {yaw, pitch};
            if (const auto f = e.frames.find({yaw, pitch}); f != e.frames.end()) return f->second;
            v = e.version;
        }
        const fs::path out = work / "model.png";
        std::string output;
        const bool ok = run_process({kelp, "3ds", "view", path.string(), out.string(), "--size",
                                     std::to_string(model_width) + "x" + std::to_string(model_height), "--yaw",
                                     std::to_string(yaw), "--pitch", std::to_string(pitch)},
                                    output);
        std::optional<std::string> png = ok ? read_small(out, 64u << 20) : std::nullopt;
        std::error_code ec;
        fs::remove(out, ec);
        std::lock_guard lock(mutex);
        ModelEntry& e = models[name];
        if (!png) {
            error = output.empty() ? "the model could not be drawn" : output;
            // A failure is kept for the model's info, but only if the source is still the one that
            // was drawn. The view itself is not marked, so asking for it again starts another
            // child.
            if (e.version == v) e.error = error;
            return std::nullopt;
        }
        // If the source changed during the drawing, the picture still answers this request but is
        // not stored, or it would pass for a frame of the new version.
        if (e.version == v) {
            e.error.clear();
            if (e.frames.size() >= max_frames_per_model) e.frames.clear();
            e.frames[{yaw, pitch}] = *png;
        }
        return png;
    }

    studio::Reply model_frame(const studio::Query& q) {
        const auto it = q.find("name");
        if (it == q.end()) return error_reply(400, "name is needed");
        const std::optional<fs::path> path = model_path(it->second);
        if (!path) return error_reply(404, "no model source of that name in the content");
        const int yaw_raw = int_param(q, "yaw").value_or(0), pitch_raw = int_param(q, "pitch").value_or(0);
        // Frames on a grid of angles, so that a turn finds them cached.
        const int yaw = ((static_cast<int>(std::lround(yaw_raw / static_cast<double>(yaw_step))) * yaw_step) % 360 + 360) % 360;
        // Pitch is clamped where yaw wraps: 85 rounds to 90 and is then held at 80.
        const int pitch = std::clamp(static_cast<int>(std::lround(pitch_raw / static_cast<double>(pitch_step))) * pitch_step,
                                     -pitch_limit, pitch_limit);
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return error_reply(503, "no display: the studio draws models on an X display");
        std::string error;
        const std::optional<std::string> png = model_frame(it->second, *path, yaw, pitch, error);
        if (!png) return error_reply(422, error);
        return {200, "image/png", *png};
    }

    // ---- The list and the watch ------------------------------------------------------

    studio::Reply overview() {
        json textures_j = json::array(), models_j = json::array();
        // The folders are read before the lock is taken, so slow disk access does not hold up the
        // other requests.
        const auto tex_names = list_names(tex_dir, ".txt");
        const auto model_names = list_names(model_dir, ".src");
        // Looking up a name not seen before creates its entry with version 1, which is why the
        // lock is needed even for this list.
        std::lock_guard lock(mutex);
        for (const std::string& n : tex_names)
            textures_j.push_back({{"name", n}, {"file", shown(tex_dir / n)}, {"version", textures[n].version}});
        for (const std::string& n : model_names)
            models_j.push_back({{"name", n}, {"file", shown(model_dir / n)}, {"version", models[n].version}});
        const char* display = std::getenv("DISPLAY");
        return json_reply(json{{"version", version},
                               {"textures", std::move(textures_j)},
                               {"models", std::move(models_j)},
                               {"display", display && *display}});
    }

    // Makes the cached pictures of one file stale. Raising the entry's version also tells a
    // drawing already under way that its result is out of date, as both drawing methods compare
    // versions before they store anything.
    void changed(bool texture, const std::string& name) {
        std::lock_guard lock(mutex);
        ++version;
        if (texture) {
            TexEntry& e = textures[name];
            ++e.version;
            e.drawn = false;
        } else {
            ModelEntry& e = models[name];
            ++e.version;
            e.frames.clear();
            e.error.clear();
        }
    }

    // Sleeps until the content changes or the destructor writes to wake, then collects the changed
    // names, marks them and draws them again. Wake is looked at only between rounds, so drawings
    // already begun are finished before the loop ends.
    void watch_loop(int tex_watch, int model_watch) {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{notify, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            std::set<std::string> saved_textures;
            std::set<std::string> saved_models;
            // Everything that waits: an editor's save is often several
            // events (a new file, a rename over the old one).
            for (;;) {
                // The descriptor does not block, so once the queue is empty read returns -1 and
                // ends the collecting.
                const ssize_t n = read(notify, buffer, sizeof buffer);
                if (n <= 0) break;
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                    // Events have varying sizes: a fixed header and then len bytes of name, padded
                    // with zeros. The step therefore uses len, while the name itself is cut at its
                    // first zero byte.
                    at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                    // Events without a name concern the watched folder itself and not a file in
                    // it.
                    if (ev->len == 0) continue;
                    const std::string name(ev->name, strnlen(ev->name, ev->len));
                    auto ends = [&](const char* e) {
                        const std::size_t k = std::char_traits<char>::length(e);
                        return name.size() > k && name.compare(name.size() - k, k, e) == 0;
                    };
                    // A set holds each name once, so a creation and a close read in the same round
                    // count as one change and cause one drawing.
                    if (ev->wd == tex_watch && ends(".txt")) saved_textures.insert(name);
                    if (ev->wd == model_watch && ends(".src")) saved_models.insert(name);
                }
            }
            // All changes are marked before the first drawing starts. Otherwise the page would see
            // old version numbers for the later files until the slow drawings ahead of them were
            // done.
            for (const std::string& n : saved_textures) changed(true, n);
            for (const std::string& n : saved_models) changed(false, n);
            // Drawn at once: the page asks within a few hundred milliseconds.
            for (const std::string& n : saved_textures) draw_texture(n);
            for (const std::string& n : saved_models) {
                std::pair<int, int> view;
                {
                    std::lock_guard lock(mutex);
                    // Copied out under the lock, because model_frame takes mutex itself and would
                    // deadlock if it were still held. A model never looked at has the view 0, 0.
                    view = models[n].last;
                }
                if (const std::optional<fs::path> p = model_path(n); p && std::getenv("DISPLAY")) {
                    std::string error;
                    model_frame(n, *p, view.first, view.second, error);
                }
            }
        }
    }
};

StudioPictures::StudioPictures(studio::Server& server, fs::path content_dir, std::string kelp_path)
    : state_(std::make_unique<PicturesState>()) {
    PicturesState& s = *state_;
    s.content = std::move(content_dir);
    s.tex_dir = s.content / "tex";
    s.model_dir = s.content / "models";
    s.kelp = std::move(kelp_path);
    if (s.kelp.empty()) {
        char exe[4096];
        // readlink adds no terminating zero, so the string is built from the length it returns.
        // Without a result, the plain name kelp is used instead.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        s.kelp = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("kelp");
    }
    // A folder of our own for the children's pictures.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = (runtime && *runtime ? std::string(runtime) : std::string("/tmp")) + "/kelp-pictures-XXXXXX";
    // mkdtemp replaces the six X in place with a unique ending, so pattern holds the real folder
    // name afterwards.
    if (mkdtemp(pattern.data())) s.work = pattern;

    // The handlers hold a reference to the state, so it has to outlive the requests they answer.
    server.add_get("/api/pictures", [&s](const studio::Query&) { return s.overview(); });
    server.add_get("/api/tex", [&s](const studio::Query& q) { return s.texture(q); });
    server.add_get("/api/tex/layer", [&s](const studio::Query& q) { return s.texture_layer(q); });
    server.add_get("/api/model", [&s](const studio::Query& q) { return s.model(q); });
    server.add_get("/api/model/frame", [&s](const studio::Query& q) { return s.model_frame(q); });

    s.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.notify >= 0 && s.wake >= 0) {
        // The mask covers the ways a file can change: written in place (close after writing),
        // replaced by a rename (moved to), newly made, deleted or moved away. The last two matter
        // too, since the page's version number must grow when a picture disappears.
        constexpr uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
        const int tw = inotify_add_watch(s.notify, s.tex_dir.c_str(), mask);
        const int mw = inotify_add_watch(s.notify, s.model_dir.c_str(), mask);
        s.watcher = std::thread([&s, tw, mw] { s.watch_loop(tw, mw); });
    }
}

StudioPictures::~StudioPictures() {
    PicturesState& s = *state_;
    if (s.watcher.joinable()) {
        // An eventfd takes writes of 8 bytes, hence the uint64_t. Its counter stays above zero
        // since nobody reads it, so the wake-up is not lost if the watcher is busy drawing and
        // polls only later.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(s.wake, &one, sizeof one);
        s.watcher.join();
    }
    // The descriptors are closed and the work folder removed only after the join, as the watcher
    // polls the former and its children write into the latter.
    if (s.notify >= 0) close(s.notify);
    if (s.wake >= 0) close(s.wake);
    if (!s.work.empty()) {
        std::error_code ec;
        fs::remove_all(s.work, ec);
    }
}

}  // namespace kelp
