// The studio's filmstrip (studio_filmstrip.h).

#include "studio_filmstrip.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace kelp {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Makes and serves small pictures of the show at one frame per second, cached in folders named by
// a hash of the data folder's content and the timeline. A worker thread watches for a new timeline
// or changed data files, plans what the new key lacks, takes over earlier pictures that cannot
// have changed and runs the engine as a child process for the rest. Finished pictures move into
// the key's folder, where the web handlers read them. A frame off that grid gets a capture of its
// own on request. One mutex guards the plan, and slow work such as hashing and reading pictures is
// done outside it.
constexpr int thumb_width = 160, thumb_height = 120;
constexpr int32_t grid_step = 60;  // one thumbnail a second
constexpr int32_t max_frames = 60 * 60 * 60;  // an hour: a bound for a timeline's untrusted end
constexpr auto wait_for_thumbnail = std::chrono::seconds(180);

// FNV-1a, 64 bits: names the cache folders; not a defence against anyone.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, std::size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    // The zero byte ends each string, so that "ab" then "c" hashes differently from "a" then "bc".
    void add(const std::string& s) {
        add(s.data(), s.size());
        add("\0", 1);
    }
    std::string hex() const {
        char out[17];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
        return out;
    }
};

// Pads to six digits, which is enough for max_frames (216000), so names sort in frame order.
std::string frame_name(int32_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", frame);
    return name;
}

// frame_NNNNNN.png -> N; -1 for anything else.
int32_t frame_of(const std::string& name) {
    if (name.size() < 15 || name.rfind("frame_", 0) != 0 || name.compare(name.size() - 4, 4, ".png") != 0) return -1;
    int64_t n = 0;
    for (std::size_t i = 6; i < name.size() - 4; ++i) {
        // The bound is tested before the next digit is added, so n cannot grow past 216000 * 10 +
        // 9 = 2160009 and fits an int32_t however long the name is.
        if (name[i] < '0' || name[i] > '9' || n > max_frames) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return static_cast<int32_t>(n);
}

// A file longer than limit gives none, as a missing one does. Reading stops at the first block
// that passes the limit, so a huge file is not loaded whole.
std::optional<std::string> read_whole(const fs::path& p, std::size_t limit) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    char buffer[65536];
    while (in && out.size() <= limit) {
        in.read(buffer, sizeof buffer);
        out.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (out.size() > limit) return std::nullopt;
    return out;
}

bool write_whole(const fs::path& p, const std::string& text) {
    // Written under another name and renamed, so a reader of p does not meet a half-written file.
    // The inner scope closes the stream before the rename, which hands over its buffered bytes.
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!(out << text)) return false;
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

// A folder of ours, mode 0700: made when missing; one that is there must
// be ours, and is made 0700 if it was not.
bool private_dir(const fs::path& dir, std::string& error) {
    // mkdir makes one level, so a parent must be there already. A folder that exists is no failure
    // yet; the checks below decide whether it can be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = dir.string() + ": cannot make the folder (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st{};
    // lstat does not follow a symbolic link, so a link at this path is refused even when it leads
    // to a folder of ours.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        error = dir.string() + ": not a folder of ours";
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
        error = dir.string() + ": cannot make it private";
        return false;
    }
    return true;
}

// Little-endian, whatever the machine's own order. Each char goes through uint8_t first, as a
// negative one would otherwise spread its sign over the higher bytes. The caller checks that four
// bytes are there.
uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Slashes and letter case are evened out, so "scr\script.sqp" and "SCR/Script.sqp" both match.
bool is_timeline_entry(std::string name) {
    for (char& c : name) {
        if (c == '\\') c = '/';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name == "SCR/SCRIPT.SQP";
}

// Adds a ZIP archive to the hash by its central directory (each entry's
// name, CRC and size), the timeline's entry left out; false when the bytes
// are no ZIP archive this reader understands.
bool hash_zip(const std::string& b, Hash& hash) {
    // 22 bytes is the end record without a comment, the least an archive can have.
    if (b.size() < 22) return false;
    // The end record is within the last 64 KiB + 22 bytes.
    const std::size_t lowest = b.size() > 65557 ? b.size() - 65557 : 0;
    std::size_t end = std::string::npos;
    // Searches backwards, as the record lies at the end with a comment of up to 65535 bytes after
    // it. The first position tried is size - 22, so the fields read from the record below lie
    // within the bytes.
    for (std::size_t i = b.size() - 22 + 1; i-- > lowest;)
        if (le32(b, i) == 0x06054b50u) {
            end = i;
            break;
        }
    if (end == std::string::npos) return false;
    const uint32_t count = le16(b, end + 10);
    std::size_t at = le32(b, end + 16);
    for (uint32_t k = 0; k < count; ++k) {
        // The offset and lengths come from the file, so each is checked against its size before
        // use. Entries before a bad one are in the hash already; content_hash then adds the whole
        // file too, which still gives equal files equal hashes.
        if (at + 46 > b.size() || le32(b, at) != 0x02014b50u) return false;
        const uint32_t crc = le32(b, at + 16), size = le32(b, at + 24);
        const std::size_t name_len = le16(b, at + 28), extra = le16(b, at + 30), comment = le16(b, at + 32);
        if (at + 46 + name_len > b.size()) return false;
        const std::string name = b.substr(at + 46, name_len);
        // The timeline gets into the key through its JSON, so a new compile of the same timeline
        // keeps the key. Entry times are not hashed either, so packing the same files again
        // changes nothing.
        if (!is_timeline_entry(name)) {
            hash.add(name);
            hash.add(&crc, sizeof crc);
            hash.add(&size, sizeof size);
        }
        at += 46 + name_len + extra + comment;
    }
    return true;
}

// The timeline as it decides the pictures: the API's JSON without what only
// says where things are written (lines) or how the compile went.
json picture_timeline(const json& t) {
    // Works on a copy. What is erased here neither changes the key nor counts as a difference in
    // first_changed_frame, so a field that affects the pictures must stay.
    json out = t;
    for (const char* k : {"checks", "errors", "version", "source", "markers", "tempo"}) out.erase(k);
    if (out.contains("events") && out["events"].is_array())
        for (json& e : out["events"]) {
            e.erase("line");
            if (e.contains("commands") && e["commands"].is_array())
                for (json& c : e["commands"]) {
                    c.erase("line");
                    if (c.contains("params") && c["params"].is_array())
                        for (json& p : c["params"]) p.erase("line");
                }
        }
    return out;
}

int32_t json_frame(const json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_number()) return 0;
    const double v = j[key].get<double>();
    // Written as a negation so that a NaN gives 0 as well. The cap in the next line comes before
    // the cast, as a huge number would not fit an int32_t.
    if (!(v >= 0)) return 0;
    return static_cast<int32_t>(std::min<double>(v, max_frames));
}

// The first frame whose picture can differ between two timelines: the
// earliest start of an event that is not the same in both (by position in
// the list), or of the shorter end; 0 when the start of the show differs.
int32_t first_changed_frame(const json& a, const json& b) {
    // Both arguments must be objects, as value() throws on anything else; plan checks the previous
    // timeline for that.
    if (a.value("start", json()) != b.value("start", json())) return 0;
    // Two timelines without a difference keep this bound, so the whole grid can be taken over.
    int32_t first = max_frames;
    const json none = json::array();
    const json& ea = a.contains("events") && a["events"].is_array() ? a["events"] : none;
    const json& eb = b.contains("events") && b["events"].is_array() ? b["events"] : none;
    const std::size_t n = std::max(ea.size(), eb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const json* x = i < ea.size() ? &ea[i] : nullptr;
        const json* y = i < eb.size() ? &eb[i] : nullptr;
        // Both starts count for a changed event, as it may have moved either way. Moved from 300
        // to 200 it gives 200, so the thumbnails at 60, 120 and 180 are kept. An event inserted in
        // the list shifts the later ones, which then count as changed too; that costs captures but
        // keeps no wrong picture.
        if (x && y && *x == *y) continue;
        if (x) first = std::min(first, json_frame(*x, "start"));
        if (y) first = std::min(first, json_frame(*y, "start"));
    }
    // Up to the shorter end both shows run alike: with ends 600 and 900 the result is at most 600.
    if (a.value("end", json()) != b.value("end", json()))
        first = std::min(first, std::min(json_frame(a, "end"), json_frame(b, "end")));
    return first;
}

// One run of the engine: its process, -1 when there is none to wait for, and the folder it writes
// to. stop_capture ends the one and removes the other.
struct Capture {
    pid_t pid = -1;
    fs::path tmp;
};

Capture start_capture(const std::string& engine, const fs::path& data, const fs::path& tmp, int32_t every,
                      int32_t last) {
    Capture c;
    c.tmp = tmp;
    char to[32];
    // The engine is given the end in seconds at 60 frames each, so frame 90 becomes 1.500000.
    std::snprintf(to, sizeof to, "%.6f", last / 60.0);
    const std::string size = std::to_string(thumb_width) + "x" + std::to_string(thumb_height);
    const std::vector<std::string> words = {engine, "--data", data.string(), "--capture", tmp.string(), "--every",
                                            std::to_string(every), "--size", size, "--to", to, "--batch"};
    // The pointers lead into words, which must stay unchanged until the exec; execvp needs the
    // null pointer at the end.
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const std::string log = (tmp / "capture.log").string();
    // A failed fork leaves -1 in pid. plan reports that as an engine that cannot be started, and
    // ended treats it as a run already over.
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        // The engine's output goes to a log in the capture's own folder. last_lines quotes it when
        // pictures are lacking, so it must be read before stop_capture removes the folder.
        const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log_fd >= 0) {
            dup2(log_fd, STDOUT_FILENO);
            dup2(log_fd, STDERR_FILENO);
        }
        setenv("NEBEL_BATCH", "1", 1);
        execvp(argv[0], argv.data());
        // Reached when the exec failed. _exit leaves out the exit handlers and stream buffers
        // copied from the parent; the status makes ended report a failure.
        _exit(127);
    }
    c.pid = pid;
    return c;
}

// True when the child has ended (or is not ours to wait for any more).
bool ended(Capture& c, bool& ok) {
    if (c.pid <= 0) return true;
    int status = 0;
    const pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == 0) return false;
    ok = r == c.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) ok = true;  // reaped elsewhere: its files tell
    // The process has been waited for, so its number may be given to another one; forgetting it
    // keeps stop_capture from signalling that one.
    c.pid = -1;
    return true;
}

void stop_capture(Capture& c) {
    if (c.pid > 0) {
        kill(c.pid, SIGTERM);
        int status = 0;
        // Gives the engine 200 waits of 10 ms, about two seconds, to end by itself before SIGKILL.
        // Any result but 0 means there is nothing left to wait for.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(c.pid, &status, WNOHANG) != 0) {
                c.pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (c.pid > 0) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
            c.pid = -1;
        }
    }
    std::error_code ec;
    if (!c.tmp.empty()) fs::remove_all(c.tmp, ec);
    c.tmp.clear();
}

std::string last_lines(const fs::path& log) {
    const std::optional<std::string> text = read_whole(log, 1 << 20);
    if (!text) return {};
    std::string t = *text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    std::size_t from = t.size();
    // Goes back from the end to the third line break, or to the start of a shorter log. The breaks
    // at the very end were cut off above so that they do not count.
    for (int lines = 0; lines < 3 && from > 0;) {
        --from;
        if (t[from] == '\n') ++lines;
    }
    return t.substr(from);
}

}  // namespace

struct FilmstripState {
    // These and root_error are set in the constructor before the routes are added and the worker
    // starts, and not changed later, so they are read without the mutex.
    fs::path data, root;
    std::string engine;
    std::string root_error;

    std::mutex mutex;  // guards what follows
    std::condition_variable news;   // a thumbnail arrived, the plan changed
    std::condition_variable wake;   // for the worker: a timeline, or stopping
    bool stopping = false;
    json timeline = nullptr;        // the newest, as the pictures see it
    // Counts the timelines received, so the worker notices a new one without comparing JSON.
    uint64_t timeline_seq = 0;
    // key names the folder under root and covers content and timeline together. content is the
    // data folder's hash alone, which tells plan whether just the timeline changed.
    std::string key, content;       // of the plan now
    int32_t end = 0;
    std::set<int32_t> have;         // thumbnails in the key's folder
    std::set<int32_t> needed;       // grid frames the running capture is to give
    int32_t total = 0, done = 0;    // of the running plan
    bool running = false;
    std::string error;
    uint64_t captured = 0, kept = 0;  // thumbnails written by captures, taken over from an earlier key
    // The previous plan, for taking thumbnails over.
    std::string previous_key, previous_content;
    json previous_timeline = nullptr;

    // Taken with the mutex released. The captures it covers can then use one folder name per
    // process, without the frame in it.
    std::mutex single;  // one capture of a frame off the grid at a time
    std::thread worker;

    fs::path dir_of(const std::string& k) const { return root / k; }

    // An end of 200 gives 60, 120 and 180; an end below 60 gives none. Reads end, so the caller
    // holds the mutex.
    std::vector<int32_t> grid() const {
        std::vector<int32_t> g;
        for (int32_t f = grid_step; f <= end; f += grid_step) g.push_back(f);
        return g;
    }

    // The data folder's content: every file's bytes, an archive by its
    // entries (the timeline's left out). Empty when the folder cannot be read.
    std::string content_hash() const {
        // Reads just the data folder, nothing the mutex guards, so the worker can run it unlocked.
        Hash h;
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(data, ec), e; !ec && it != e; it.increment(ec)) {
            std::error_code e2;
            if (it->is_regular_file(e2)) files.push_back(it->path());
            if (files.size() > 10000) break;
        }
        if (ec) return {};
        // A folder is listed in no fixed order; sorting makes the same files give the same hash.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            const std::string rel = f.lexically_relative(data).generic_string();
            // The editor's own temporary files beside the timeline.
            if (rel.find(".kelp-live") != std::string::npos) continue;
            h.add(rel);
            const std::optional<std::string> bytes = read_whole(f, 1ull << 30);
            // A file that cannot be read still counts by its name, which is in the hash already.
            if (!bytes) continue;
            std::string ext = f.extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // When this is no archive that hash_zip can read, the file goes on to be hashed by its
            // bytes like any other.
            if (ext == ".dat" && hash_zip(*bytes, h)) continue;
            if (is_timeline_entry(rel)) continue;  // a loose timeline: the timeline's own hash has it
            h.add(*bytes);
        }
        return h.hex();
    }

    void scan_have(const fs::path& dir) {
        have.clear();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), e; !ec && it != e; it.increment(ec)) {
            const int32_t f = frame_of(it->path().filename().string());
            // Leaves out other files (-1) and frame 0, which is not drawn. Pictures off the grid
            // count too, as thumbnail puts them in the same folder.
            if (f > 0) have.insert(f);
        }
    }

    // A new key: the thumbnails the cache has for it, those taken over
    // from the previous key, and a capture for the rest. Under the mutex.
    void plan(const std::string& new_key, const std::string& new_content, const json& t, Capture& capture) {
        // Must come before key changes: adopt moves finished frames into the current key's folder,
        // where pictures of the old show would be wrong.
        stop_capture(capture);
        // Saved before the fields are overwritten. At the first plan key is empty and there is
        // nothing to take over.
        if (!key.empty()) {
            previous_key = key;
            previous_content = content;
            previous_timeline = timeline_for_key;
        }
        key = new_key;
        content = new_content;
        timeline_for_key = t;
        end = json_frame(t, "end");
        error.clear();
        running = false;
        total = done = 0;
        needed.clear();
        const fs::path dir = dir_of(key);
        std::string why;
        if (!private_dir(dir, why)) {
            error = why;
            return;
        }
        write_whole(dir / "timeline.json", t.dump());
        scan_have(dir);
        // Thumbnails before the first changed event are the same pictures.
        if (!previous_key.empty() && previous_content == content && previous_timeline.is_object()) {
            const int32_t first = first_changed_frame(previous_timeline, t);
            const fs::path from = dir_of(previous_key);
            for (int32_t f : grid()) {
                if (f >= first) break;
                if (have.count(f)) continue;
                std::error_code ec;
                // A link costs no space, and a copy is the way out where links do not work.
                // Sharing one file between keys holds up because pictures are put in place by
                // renaming and not rewritten. If the earlier key lacks the frame, both fail and it
                // is left for the capture.
                fs::create_hard_link(from / frame_name(f), dir / frame_name(f), ec);
                if (ec) fs::copy_file(from / frame_name(f), dir / frame_name(f), ec);
                if (!ec) {
                    have.insert(f);
                    ++kept;
                }
            }
        }
        for (int32_t f : grid())
            if (!have.count(f)) needed.insert(f);
        total = static_cast<int32_t>(needed.size());
        // Wakes requests waiting under the old key, which then answer 409.
        news.notify_all();
        if (needed.empty()) return;
        const char* display = std::getenv("DISPLAY");
        // On this return needed keeps its frames but running is false, so thumbnail does not wait
        // for them.
        if (!display || !*display) {
            error = "no display: the engine captures the thumbnails on an X display";
            return;
        }
        // The process number keeps two studios that share the cache out of each other's folder.
        // One left over under the same number is removed first.
        const fs::path tmp = dir / ("capture-" + std::to_string(getpid()));
        std::error_code ec;
        fs::remove_all(tmp, ec);
        if (!private_dir(tmp, why)) {
            error = why;
            return;
        }
        // The set is ordered, so rbegin is the last frame lacking. The run covers the whole grid
        // up to it: with 300 and 420 needed it goes to frame 420, and adopt drops the pictures
        // already there.
        capture = start_capture(engine, data, tmp, grid_step, *needed.rbegin());
        running = capture.pid > 0;
        if (!running) error = "cannot start " + engine;
    }
    // The timeline that key was planned from. The timeline field may hold a newer one by the time
    // the next plan needs the old one for comparison.
    json timeline_for_key = nullptr;

    // Takes the capture's finished thumbnails into the key's folder. Under
    // the mutex.
    void adopt(Capture& capture) {
        if (!running) return;
        // ended wants this, but the exit status is not used here: whether needed runs empty
        // decides if the capture did its work.
        bool ok = true;
        // Asked before the folder is listed. The other way round, pictures written between the
        // listing and the end would be missed, and then deleted with the folder.
        const bool over = ended(capture, ok);
        std::vector<int32_t> frames;
        std::error_code ec;
        for (fs::directory_iterator it(capture.tmp, ec), e; !ec && it != e; it.increment(ec)) {
            const int32_t f = frame_of(it->path().filename().string());
            if (f > 0) frames.push_back(f);
        }
        // Puts the highest frame last, which the loop below takes to be the newest file.
        std::sort(frames.begin(), frames.end());
        const fs::path dir = dir_of(key);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // The newest file may still be being written until a later one
            // exists or the capture ended.
            if (i + 1 == frames.size() && !over) break;
            const fs::path file = capture.tmp / frame_name(frames[i]);
            std::error_code e2;
            if (needed.count(frames[i])) {
                fs::rename(file, dir / frame_name(frames[i]), e2);
                if (!e2) {
                    needed.erase(frames[i]);
                    have.insert(frames[i]);
                    ++done;
                    ++captured;
                }
            } else {
                // Removed so that it is not listed again in the next round.
                fs::remove(file, e2);  // kept from before, or off the grid
            }
        }
        news.notify_all();
        if (!over) return;
        running = false;
        // The log is quoted before stop_capture deletes it. The process has ended by now, so that
        // call just clears the folder away.
        if (!needed.empty()) error = "the capture ended early: " + last_lines(capture.tmp / "capture.log");
        stop_capture(capture);
        if (needed.empty()) write_whole(dir / "complete", "");
    }

    void work() {
        // Local to the worker, so no other thread touches this process or its folder. The lock is
        // held throughout, except while waiting and while hashing.
        Capture capture;
        std::unique_lock lock(mutex);
        uint64_t seen_seq = 0;
        std::string seen_signature;
        while (!stopping) {
            // Wakes often while a capture runs, to hand on its pictures, and more slowly
            // otherwise, to notice changed files. An early wake-up does no harm, as each round
            // checks everything anew.
            wake.wait_for(lock, std::chrono::milliseconds(running ? 100 : 500));
            if (stopping) break;
            adopt(capture);
            if (!timeline.is_object()) continue;
            // The data folder changes with every good compile and every
            // live content reload: its files' sizes and times say when.
            std::string signature;
            {
                std::error_code ec;
                for (fs::recursive_directory_iterator it(data, ec), e; !ec && it != e; it.increment(ec)) {
                    std::error_code e2;
                    if (!it->is_regular_file(e2)) continue;
                    signature += it->path().string() + ":" + std::to_string(it->file_size(e2)) + ":" +
                                 std::to_string(fs::last_write_time(it->path(), e2).time_since_epoch().count()) + ";";
                }
            }
            // Names, sizes and times are cheap to compare, so the content is read and hashed only
            // after one of them or the timeline has changed.
            if (signature == seen_signature && seen_seq == timeline_seq) continue;
            seen_signature = signature;
            seen_seq = timeline_seq;
            // A copy, because a newer timeline may arrive while the lock is released. Its higher
            // number then starts another round.
            const json t = timeline;
            // Hashing reads the whole data folder; requests and new timelines must not wait for
            // it.
            lock.unlock();
            const std::string c = content_hash();
            lock.lock();
            if (stopping) break;
            Hash h;
            h.add(c);
            h.add(t.dump());
            const std::string k = h.hex();
            // A file saved again with the same bytes gives the same key, and a running capture
            // goes on undisturbed.
            if (k != key) plan(k, c, t, capture);
        }
        stop_capture(capture);
    }

    studio::Reply overview() {
        std::lock_guard lock(mutex);
        // The two lists run in step: have[i] tells whether the thumbnail of frames[i] is there.
        json frames = json::array(), have_j = json::array();
        for (int32_t f : grid()) {
            frames.push_back(f);
            have_j.push_back(have.count(f) > 0);
        }
        return {200, "application/json",
                json{{"key", key},
                     {"step", grid_step},
                     {"end", end},
                     {"width", thumb_width},
                     {"height", thumb_height},
                     {"frames", std::move(frames)},
                     {"have", std::move(have_j)},
                     {"done", done},
                     {"total", total},
                     {"running", running},
                     {"captured", captured},
                     {"kept", kept},
                     {"error", !root_error.empty() ? root_error : error}}
                    .dump()};
    }

    studio::Reply thumbnail(const studio::Query& q) {
        auto bad = [](int status, const std::string& why) {
            return studio::Reply{status, "application/json", json{{"error", why}}.dump()};
        };
        const auto it = q.find("frame");
        if (it == q.end()) return bad(400, "frame is needed");
        char* stop = nullptr;
        const long n = std::strtol(it->second.c_str(), &stop, 10);
        std::unique_lock lock(mutex);
        if (!root_error.empty()) return bad(503, root_error);
        if (key.empty()) return bad(503, "no timeline yet");
        // strtol gives 0 for an empty value and stops at its end, so emptiness is tested by
        // itself. A number too large for long comes back as the largest one and fails against end.
        if (it->second.empty() || *stop != '\0' || n < 0 || n > end)
            return bad(400, "frame must be a whole number from 0 to the timeline's end, " + std::to_string(end));
        // Frame 0 is never drawn: the show's first frame is 1.
        const int32_t frame = n == 0 ? 1 : static_cast<int32_t>(n);
        // key may change while this waits, so the request keeps the one it began with and compares
        // afterwards.
        const std::string k = key;
        const fs::path file = dir_of(k) / frame_name(frame);
        // A thumbnail of the grid that the running capture will give.
        news.wait_for(lock, wait_for_thumbnail, [&] {
            return stopping || key != k || have.count(frame) || !needed.count(frame) || !running;
        });
        if (key != k) return bad(409, "the show changed meanwhile; ask again");
        // File reads and the capture below run without the mutex, so the worker and other requests
        // carry on.
        lock.unlock();
        if (auto png = read_whole(file, 16u << 20)) return {200, "image/png", *png};
        // Off the grid (or the capture failed): a capture of its own.
        std::lock_guard one(single);
        // Looked for again, because the request that held single before may have captured this
        // same frame.
        if (auto png = read_whole(file, 16u << 20)) return {200, "image/png", *png};
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return bad(503, "no display: the engine captures the thumbnails on an X display");
        const fs::path tmp = dir_of(k) / ("single-" + std::to_string(getpid()));
        std::string why;
        std::error_code ec;
        fs::remove_all(tmp, ec);
        if (!private_dir(tmp, why)) return bad(500, why);
        // With the step and the end both at the wanted frame, the run has one picture to give:
        // frame 90 means every 90 frames up to 1.500000 seconds.
        Capture c = start_capture(engine, data, tmp, frame, frame);
        bool ok = true;
        while (!ended(c, ok)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Locked after the sleep and just for this test, so a capture that takes long does not
            // keep others from the mutex.
            std::lock_guard l(mutex);
            if (stopping) break;
        }
        // Whether the picture is there decides, not the exit status. The log is read next, since
        // stop_capture removes the folder; it also ends the engine when the loop was left for
        // stopping.
        fs::rename(tmp / frame_name(frame), file, ec);
        const std::string log = last_lines(tmp / "capture.log");
        stop_capture(c);
        if (ec) return bad(500, "the capture gave no picture: " + log);
        {
            std::lock_guard l(mutex);
            // have describes the current key's folder. If the key changed meanwhile, the picture
            // still lies in the folder of k for a later return to it.
            if (key == k) have.insert(frame);
            ++captured;
        }
        if (auto png = read_whole(file, 16u << 20)) return {200, "image/png", *png};
        return bad(500, "cannot read the thumbnail");
    }
};

StudioFilmstrip::StudioFilmstrip(studio::Server& server, fs::path data_dir, std::string engine)
    : state_(std::make_unique<FilmstripState>()) {
    // The state is on the heap, so the handlers' references to it hold even if this object is
    // moved. They must not be called once it is destroyed.
    FilmstripState& s = *state_;
    s.data = std::move(data_dir);
    s.engine = std::move(engine);
    if (s.engine.empty()) {
        char exe[4096];
        // readlink adds no zero at the end, so the string is made from the length it returns.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        const fs::path beside = n > 0 ? fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path() / "nebelglanz"
                                      : fs::path();
        std::error_code ec;
        // The bare name makes execvp look through PATH.
        s.engine = !beside.empty() && fs::exists(beside, ec) ? beside.string() : std::string("nebelglanz");
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    fs::path base = cache && *cache ? fs::path(cache) : home && *home ? fs::path(home) / ".cache" : fs::path();
    if (base.empty()) {
        s.root_error = "no cache folder: neither XDG_CACHE_HOME nor HOME is set";
    } else {
        std::error_code ec;
        fs::create_directories(base, ec);
        std::string why;
        // The outer folder comes first, as private_dir makes one level at a time. Its failure
        // skips the second call, and why holds the reason.
        if (private_dir(base / "kelp-studio", why) && private_dir(base / "kelp-studio" / "filmstrip", why))
            s.root = base / "kelp-studio" / "filmstrip";
        else
            s.root_error = why;
    }
    server.add_get("/api/filmstrip", [&s](const studio::Query&) { return s.overview(); });
    server.add_get("/api/thumbnail", [&s](const studio::Query& q) { return s.thumbnail(q); });
    // The routes exist even without a cache folder, so the page can show root_error; there is just
    // no worker then.
    if (s.root_error.empty()) s.worker = std::thread([&s] { s.work(); });
}

StudioFilmstrip::~StudioFilmstrip() { stop(); }

// May be called again, as the destructor does after an explicit stop: a joined or unstarted thread
// is not joinable. The join is made without the mutex, which the worker needs to leave its loop.
void StudioFilmstrip::stop() {
    FilmstripState& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_all();
    s.news.notify_all();
    if (s.worker.joinable()) s.worker.join();
}

void StudioFilmstrip::timeline(const std::string& json_text) {
    json t = json::parse(json_text, nullptr, false);
    // Text that is no JSON object is dropped, and the timeline received before stays in force.
    if (t.is_discarded() || !t.is_object()) return;
    // Parsed and stripped before the lock is taken, so that just the move happens under it.
    json p = picture_timeline(t);
    {
        std::lock_guard lock(state_->mutex);
        state_->timeline = std::move(p);
        ++state_->timeline_seq;
    }
    state_->wake.notify_all();
}

}  // namespace kelp
