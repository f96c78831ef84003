// kelp studio's edits (studio_edit.h).

#include "studio_edit.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "render/render.h"
#include "script/actions.h"
#include "sprites/sprites.h"

namespace kelp {
namespace {

using json = nlohmann::json;

// Serves the page's edit, undo, redo, curve, action and name requests on a timeline source that
// text editors may change too. Each request on the text first reads the file from disk and takes
// it into the history, then compares its hash with the version the page sent. A step then gets its
// new text from the operations or from the history, and write_step writes it and answers with the
// new version and compile result. The mutex is held from the read to the write, so two steps
// cannot interleave. The last two functions let the editor's thread report what it compiled and
// sent, and learn how long the page's own step took to reach the show.
bool read_source(const std::filesystem::path& path, std::vector<uint8_t>& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

studio::Reply reply(int status, const json& j) { return {status, "application/json", j.dump()}; }
// The version goes into the answer once the handler has read the source. Errors raised before
// that, such as a malformed body, carry none.
studio::Reply error(int status, const std::string& message, const std::string& version = {}) {
    json j{{"error", message}};
    if (!version.empty()) j["version"] = version;
    return reply(status, j);
}

// The compile's result as the page reads it: its errors and warnings.
json compile_json(const SqpCompiled& c) {
    json j{{"ok", c.ok}, {"events", c.file.events.size()}, {"errors", json::array()}, {"warnings", json::array()}};
    for (const SqpFinding& f : c.findings)
        j[f.severity == SqpSeverity::error ? "errors" : "warnings"].push_back(
            {{"line", f.line}, {"column", f.column}, {"message", f.message}});
    // A failed compile can leave no finding of severity error. Its own line, column and message
    // then stand in, so that ok false comes with at least one error.
    if (!c.ok && j["errors"].empty()) j["errors"].push_back({{"line", c.line}, {"column", c.column}, {"message", c.message}});
    return j;
}

// The options the live editor compiles with: the scene scripts' names,
// read again each time (an author may have just added a sprite).
struct Checks {
    SqpSceneNames names;
    SqpCompileOptions options;
    explicit Checks(const StudioEdits& edits) {
        // options points into this object's own names member. When no scene script could be read
        // the pointer is left as it was, instead of leading to empty lists.
        if (sqp_scene_names(edits.source, edits.data_dir, names)) options.names = &names;
    }
    // A copy's options would still point at the names of the object it was copied from, which may
    // be gone by then.
    Checks(const Checks&) = delete;
};

// The text on disk now, taken into the history: a save from a text editor
// since the last step becomes a step of its own. Under the mutex.
bool current_text(StudioEdits& edits, std::vector<uint8_t>& text) {
    if (!read_source(edits.source, text)) return false;
    // Pushing the text already current changes nothing, so requests can call this freely. It runs
    // before the version check, so a save from outside is kept as a step even when the request is
    // then refused.
    history_push(edits.history, text);
    return true;
}

// Writes a step's text and answers with its version and compile result.
studio::Reply write_step(StudioEdits& edits, const std::vector<uint8_t>& text, const Checks& checks) {
    // The caller holds the mutex and has already moved the history to this text. The editor's
    // thread may notice the new file at once, but studio_edit_saw and studio_edit_loaded wait for
    // the mutex and so find pending_version set.
    std::string message;
    if (!write_file_atomic(edits.source, text, message)) return error(500, "the source could not be written: " + message);
    SqpCompiled compiled;
    // The returned message is not needed here, since compile_json takes the findings from
    // compiled. The text is on disk by now, and undo or redo may bring back one that does not
    // compile; the answer then reports its errors with status 200.
    sqp_edit_check(text, compiled, checks.options);
    edits.pending_version = text_version(text);
    edits.pending_since = std::chrono::steady_clock::now();
    return reply(200, {{"version", edits.pending_version}, {"compile", compile_json(compiled)}});
}

studio::Reply edit(StudioEdits& edits, const std::string& text_of_request) {
    // With exceptions turned off, malformed JSON gives a discarded value, which the next test
    // turns into a 400. The kind of ops is left to sqp_edit to judge.
    const json body = json::parse(text_of_request, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("version") || !body["version"].is_string() ||
        !body.contains("ops"))
        return error(400, "expected {\"version\": V, \"ops\": [...]}");
    std::lock_guard lock(edits.mutex);
    std::vector<uint8_t> text;
    if (!current_text(edits, text)) return error(500, "the source cannot be read");
    const std::string version = text_version(text);
    // Event ids are indices into the text the page saw, so on another text they could name other
    // events. The answer carries the version now on disk.
    if (body["version"].get<std::string>() != version)
        return error(409, "the source has changed since that version: reload the timeline and edit again", version);
    const Checks checks(edits);
    const SqpEditResult r = sqp_edit(text, body["ops"], checks.options);
    if (!r.ok) return error(422, r.message, version);
    // current_text has made the old text the current step, so the new one lands right after it and
    // undo leads back to what was on disk.
    history_push(edits.history, r.text);
    return write_step(edits, r.text, checks);
}

studio::Reply step(StudioEdits& edits, const std::string& text_of_request, bool undo) {
    // An empty body counts as {}, because the version is optional for undo and redo, unlike for an
    // edit.
    const json body = text_of_request.empty() ? json::object() : json::parse(text_of_request, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return error(400, "expected {} or {\"version\": V}");
    std::lock_guard lock(edits.mutex);
    std::vector<uint8_t> text;
    if (!current_text(edits, text)) return error(500, "the source cannot be read");
    const std::string version = text_version(text);
    // A version that is present but not a string is answered as a stale one, with 409 and not 400.
    if (body.contains("version") && (!body["version"].is_string() || body["version"].get<std::string>() != version))
        return error(409, "the source has changed since that version", version);
    // When the file was saved from outside, current_text has just made that save the newest step
    // and dropped the redo side. Undo then goes back to the text before the save, and redo finds
    // nothing.
    const std::vector<uint8_t>* to = undo ? history_undo(edits.history) : history_redo(edits.history);
    if (!to) return error(422, undo ? "nothing to undo" : "nothing to redo", version);
    const std::vector<uint8_t> copy = *to;
    // The temporary Checks lives until write_step has returned, so the pointer to its names holds
    // for the whole compile.
    return write_step(edits, copy, Checks(edits));
}

std::string query_value(const studio::Query& q, const char* name) {
    const auto it = q.find(name);
    return it == q.end() ? std::string() : it->second;
}

// Takes the value only when all of it is an unsigned number: "12" passes, while "", "-1" and "12x"
// fail. out can be changed even on failure, as "12x" leaves 12 in it, so callers must look at the
// result first.
bool index_param(const studio::Query& call, const char* name, std::size_t& out) {
    const std::string v = query_value(call, name);
    const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size();
}

// The curve the show computes for one parameter, by the show's own code.
studio::Reply curve(StudioEdits& edits, const studio::Query& call) {
    std::size_t id = 0, command = 0, param = 0, points = 1000;
    if (!index_param(call, "id", id) || !index_param(call, "command", command) || !index_param(call, "param", param))
        return error(400, "expected ?version=V&id=N&command=K&param=P[&points=N]");
    if (!query_value(call, "points").empty() && (!index_param(call, "points", points) || points < 2 || points > 20000))
        return error(400, "points must be from 2 to 20000");
    std::vector<uint8_t> text;
    {
        // The lock covers just the read. The compile and the curve work on this request's own copy
        // of the text, so they do not hold up edits.
        std::lock_guard lock(edits.mutex);
        if (!current_text(edits, text)) return error(500, "the source cannot be read");
    }
    const std::string version = text_version(text);
    if (!query_value(call, "version").empty() && query_value(call, "version") != version)
        return error(409, "the source has changed since that version", version);
    SqpCompiled compiled;
    // A curve is computed from compiled bytes, so a source with errors has none; the answer is the
    // first error.
    if (const std::string m = sqp_edit_check(text, compiled, Checks(edits).options); !m.empty())
        return error(422, m, version);
    const SqpCurve c = sqp_param_curve(compiled.bytes, id, command, param, static_cast<int32_t>(points));
    if (c.values.empty()) return error(404, "no such parameter, or one that follows the music", version);
    json values = json::array();
    for (float v : c.values) values.push_back(v);
    // at stays null when no frame was asked for, or when sqp_param_at has no value to give.
    json out{{"version", version}, {"length", c.length}, {"frames", c.frames}, {"values", values}, {"at", nullptr}};
    // The value at a frame of the show (the play head), as the show computes it.
    if (!query_value(call, "frame").empty()) {
        const std::string f = query_value(call, "frame");
        int32_t frame = 0, local = 0;
        float value = 0.0f;
        const auto r = std::from_chars(f.data(), f.data() + f.size(), frame);
        // from_chars accepts a minus sign for a signed number, so negative frames need a test of
        // their own.
        if (r.ec != std::errc() || r.ptr != f.data() + f.size() || frame < 0) return error(400, "frame must be a frame of the show");
        if (sqp_param_at(compiled.bytes, id, command, param, frame, local, value))
            out["at"] = {{"frame", frame}, {"local", local}, {"value", value}};
    }
    return reply(200, out);
}

// Every action with its parameters' declarations, for the inspector's
// ranges, menus and lists: the declarations the engine runs on.
std::string actions_json() {
    sprites_register();
    render_register();
    json out = json::array();
    for (std::size_t cls = 0; cls < action_class_count; ++cls) {
        for (const ActionRow& row : actions_of(static_cast<ActionClass>(cls))) {
            json params = json::array();
            for (const ActionParam& p : row.params) {
                // A single text and a list of texts both count as text here; read still tells the
                // page which of the two it is.
                const bool text = p.read == ActionValueKind::text || p.read == ActionValueKind::text_list;
                json choices = json::array();
                for (const ActionChoice& c : p.choices) {
                    json values = json::array();
                    for (const ActionChoice& v : c.values) values.push_back({{"word", v.word}, {"value", v.value}});
                    choices.push_back({{"word", c.word}, {"value", c.value}, {"help", c.help}, {"values", values}});
                }
                // Stays null for a parameter declared without a range, so the page can tell that
                // from a range whose bounds are 0.
                json range = nullptr;
                if (p.range) {
                    auto word = [](OutOfRange o) { return o == OutOfRange::ignored ? "ignored" : "clamped"; };
                    range = {{"min", p.range->min}, {"max", p.range->max}, {"below", word(p.range->below)},
                             {"above", word(p.range->above)}};
                }
                params.push_back({{"name", p.name},
                                  {"text", text},
                                  {"kind", action_param_kind_word(p.kind)},
                                  {"read", action_value_kind_word(p.read)},
                                  {"help", p.help},
                                  {"default", p.fallback},
                                  {"range", range},
                                  {"choices", choices}});
            }
            out.push_back({{"class", action_class_words[cls]}, {"action", row.action}, {"help", row.help}, {"params", params}});
        }
    }
    return out.dump();
}

// What the scene scripts define, for the inspector's lists of names, by
// the kind words of the actions' declarations.
studio::Reply names(StudioEdits& edits) {
    SqpSceneNames n;
    // found tells whether any script was read, so empty lists from a script that defines nothing
    // differ from no script at all. No lock is taken, as source and data_dir lie outside what the
    // mutex guards.
    const bool found = sqp_scene_names(edits.source, edits.data_dir, n);
    return reply(200, {{"found", found},
                       {"sprite", n.sprites},
                       {"move list", n.movelists},
                       {"scene", n.scenes},
                       {"material", n.materials}});
}

}  // namespace

// The handlers keep a reference to edits, so it must outlive the server's use of them. The list of
// actions is built once, here, and each request gets a copy of that text.
void studio_edit_routes(studio::Server& server, StudioEdits& edits) {
    server.add_post("/api/edit", [&edits](const std::string& body) { return edit(edits, body); });
    server.add_post("/api/undo", [&edits](const std::string& body) { return step(edits, body, true); });
    server.add_post("/api/redo", [&edits](const std::string& body) { return step(edits, body, false); });
    server.add_get("/api/actions", [body = actions_json()](const studio::Query&) {
        return studio::Reply{200, "application/json", body};
    });
    server.add_get("/api/names", [&edits](const studio::Query&) { return names(edits); });
    server.add_get("/api/curve", [&edits](const studio::Query& q) { return curve(edits, q); });
}

void studio_edit_saw(StudioEdits& edits, std::span<const uint8_t> text, bool sent) {
    std::lock_guard lock(edits.mutex);
    history_push(edits.history, text);
    // Set for a text that went to the show, so a text that was compiled but not sent leaves the
    // version of the last sent one in place.
    if (sent) edits.sent_version = text_version(text);
}

std::optional<double> studio_edit_loaded(StudioEdits& edits, std::string& version) {
    std::lock_guard lock(edits.mutex);
    version = edits.sent_version;
    // Without a pending step, or when the show took some other text, there is no time to report;
    // version has been filled in all the same.
    if (edits.pending_version.empty() || edits.pending_version != edits.sent_version) return std::nullopt;
    // Cleared so that a step is timed once: loading the same version again gives none.
    edits.pending_version.clear();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - edits.pending_since).count();
}

}  // namespace kelp
