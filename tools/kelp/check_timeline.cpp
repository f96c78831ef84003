// kelp check: the timeline and the music. The timeline is read with the
// engine's reader; its commands are looked up in the engine's own command
// table, so a word is reported exactly when the show would ignore it; the
// names that actions select are matched as the actions match them.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "check_content.h"
#include "common/common.h"
#include "platform/sound.h"
#include "render/render.h"
#include "script/script_local.h"
#include "sprites/sprites_local.h"

namespace kelp_check {

// Fills in what check_timeline later compares events with. When the stream does not open, only the
// error is recorded and the length fields keep their initial values, so a caller must look at
// stream_ok before using length_ms or last_frame.
MusicInfo check_music(Report& report) {
    MusicInfo info;
    Mp3Decoder decoder;
    if (!decoder.open(music_stream_name)) {
        report.error(music_stream_name, "the music stream is missing or does not decode: the show cannot start");
    } else {
        info.stream_ok = true;
        // Multiplying before dividing keeps the part below a second: a stream of two and a half
        // times sound_rate samples gives 2500 ms, where dividing first would give 2000.
        const int64_t ms = decoder.length_samples() * 1000 / sound_rate;
        // The length is clamped while it is still 64 bits wide, so a huge sample count ends at
        // INT32_MAX and does not wrap to a negative time.
        info.length_ms = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
        // The last frame whose time still lies inside the stream.
        info.last_frame = frame_from_ms(info.length_ms);
        while (info.last_frame > 0 && ms_from_frame(info.last_frame) >= info.length_ms) --info.last_frame;
    }
    // The module is loaded only to learn whether it loads, and this happens even after a stream
    // error, so one run reports both. It has no effect on the returned MusicInfo.
    ModulePlayer module;
    if (!module.load_file(music_module_name))
        report.error(music_module_name, "the loading-phase module is missing or does not load");
    return info;
}

namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Converts at 60 frames a second, so frame 90 reads "1.500 s".
std::string seconds_text(int32_t frame) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", frame / 60.0);
    return buf;
}

std::string frame_text(int32_t frame) {
    return "frame " + std::to_string(frame) + " (" + seconds_text(frame) + ")";
}

// What a text parameter of an action names, and how the action finds it,
// as the action's declaration says. The scene-side names are checked with
// the scenes; of the word lists only the texture mode is checked here.
enum class NameKind { none, sprites, movelists, movelist_exact, material, env };

// Decides how check_names looks a parameter up. A move list parameter declared with an exact match
// gets a kind of its own because it is compared by equality, while the others go through
// name_selects. A result of none makes check_names skip the parameter.
NameKind name_kind(const ActionParam& param) {
    switch (param.kind) {
    case ActionParamKind::sprite: return NameKind::sprites;
    case ActionParamKind::movelist:
        return param.match == ActionMatch::exact ? NameKind::movelist_exact : NameKind::movelists;
    case ActionParamKind::material: return NameKind::material;
    case ActionParamKind::word: return param.name == "ENV" ? NameKind::env : NameKind::none;
    default: return NameKind::none;
    }
}

// "neither A nor B" / "none of A, B, C" for a parameter's words.
std::string choices_text(std::span<const ActionChoice> choices) {
    // Exactly two words take the "neither ... nor" form; a list of any other size is joined with
    // commas.
    if (choices.size() == 2)
        return "neither " + std::string(choices[0].word) + " nor " + std::string(choices[1].word);
    std::string out;
    for (const ActionChoice& c : choices) out += (out.empty() ? "" : ", ") + std::string(c.word);
    return "none of " + out;
}

// Compares for equality and returns the first match, or null when there is none. The pointer leads
// into content.materials, so it holds only while that list stays unchanged.
const MaterialDef* material_named(const Content& content, std::string_view name) {
    for (const MaterialDef& m : content.materials)
        if (m.name == name) return &m;
    return nullptr;
}

std::string words_text(const ActionRow& row) {
    std::string out;
    for (const ActionParam& w : row.params) out += (out.empty() ? "" : ", ") + std::string(w.name);
    return out;
}

// The modes check_command accepts without an error. A mode added to the show has to be added here
// too, or timelines that use it are reported as unknown.
bool known_mode(int32_t mode) {
    return mode == param_mode_constant || mode == param_mode_linear || mode == param_mode_smooth ||
           mode == param_mode_sine || mode == param_mode_spectrum;
}

// Walks the parameters the row declares, not those the command gives, so that a missing name is
// noticed as well as a wrong one. The row must be the one command_row found for this command.
void check_names(const std::string& where, const TimelineCommand& command, const ActionRow& row,
                 const Content& content, Report& report) {
    // NAME is collected before the main loop because the exact move list case needs it whatever
    // the order of the row's parameters. A later NAME overwrites an earlier one.
    std::string name_text;
    bool has_name = false;
    for (const TimelineParam& p : command.params)
        if (p.name == "NAME") {
            name_text = p.text;
            has_name = true;
        }
    for (const ActionParam& word : row.params) {
        // Parameters read as numbers or as a text list name nothing that is looked up here.
        if (word.read != ActionValueKind::text) continue;
        const NameKind kind = name_kind(word);
        if (kind == NameKind::none) continue;
        // The last parameter of the name counts, as in the interpreter.
        const TimelineParam* param = nullptr;
        for (const TimelineParam& p : command.params)
            if (p.name == word.name) param = &p;
        const std::string label = std::string(word.name);
        if (!param) {
            // The wording follows the kind of lookup: a partial match selects any number of
            // things, an exact one finds a single thing. A missing ENV is left unreported.
            if (kind == NameKind::sprites || kind == NameKind::movelists)
                report.error(where, "no " + label + ": the command selects nothing");
            else if (kind != NameKind::env)
                report.error(where, "no " + label + ": the command finds nothing");
            continue;
        }
        const std::string& text = param->text;
        switch (kind) {
        case NameKind::sprites:
        case NameKind::movelists: {
            // An empty text is settled here and never reaches name_selects, so it gets its own
            // message and not the one about a name that matches nothing.
            if (text.empty()) {
                report.error(where, label + " is empty: the command selects nothing");
                break;
            }
            // One match anywhere in the list is enough; after the first, the short circuit keeps
            // name_selects from being called again.
            bool found = false;
            if (kind == NameKind::sprites) {
                for (const SpriteDef& s : content.sprites) found = found || name_selects(s.name, text);
            } else {
                for (const MoveListDef& m : content.movelists) found = found || name_selects(m.name, text);
            }
            if (!found)
                report.error(where, label + " " + quoted(text) + " is part of no " +
                                        (kind == NameKind::sprites ? "sprite's" : "move list's") + " name");
            break;
        }
        case NameKind::movelist_exact: {
            // Without the has_name test, a command with no NAME and an empty text here would pass,
            // since name_text is empty then too.
            if (has_name && text == name_text) break;  // the list's own two maps
            const MoveListDef* other = nullptr;
            for (const MoveListDef& m : content.movelists)
                if (m.name == text) {
                    other = &m;
                    break;
                }
            if (!other) {
                report.error(where, label + " " + quoted(text) +
                                        " is no move list's exact name (nor NAME): the lists are not warped");
                break;
            }
            // Each list that NAME selects is held against the single list found above. If that one
            // is 32 by 32 and NAME selects a 32 by 32 and a 64 by 64 list, only the second gets a
            // warning. With no NAME there is nothing to compare.
            for (const MoveListDef& m : content.movelists)
                if (has_name && name_selects(m.name, name_text) && (m.width != other->width || m.height != other->height))
                    report.warning(where, "move list " + quoted(m.name) + " is not the size of " + quoted(other->name) +
                                              ": its warp leaves the picture as it is");
            break;
        }
        case NameKind::material: {
            const MaterialDef* m = material_named(content, text);
            if (!m)
                report.error(where, label + " " + quoted(text) + " is no material's exact name");
            else if (command.class_name == "GL" && !m->empty_picture)
                report.warning(where, "GRAB copies into material " + quoted(text) +
                                          ", which is not an empty picture (\"?\")");
            break;
        }
        case NameKind::env:
            // The word must equal one of the declared choices exactly, so a difference in case
            // counts as a miss.
            if (std::none_of(word.choices.begin(), word.choices.end(),
                             [&](const ActionChoice& c) { return c.word == text; }))
                report.warning(where, label + " " + quoted(text) + " is " + choices_text(word.choices) +
                                          ": the mode stays");
            break;
        case NameKind::none:
            break;
        }
    }
}

// The table row comes first because every later check depends on it; a command without one gets a
// single error and nothing more. After that the parameters are checked one by one, then the names
// they hold, then the layer range of GRAB.
void check_command(const std::string& where, const TimelineCommand& command, const Content& content,
                   Report& report) {
    const ActionRow* row = command_row(command.class_name, command.action);
    if (!row) {
        report.error(where, "no action " + quoted(command.class_name + " " + command.action) +
                                " in the engine's command table: the command does nothing");
        return;
    }
    std::vector<std::string> seen;
    for (const TimelineParam& p : command.params) {
        // A parameter the action does not read is reported but still goes through the duplicate
        // and mode checks below.
        const bool read = action_param(*row, p.name) != nullptr;
        if (!read)
            report.error(where, command.class_name + " " + command.action + " reads no parameter " + quoted(p.name) +
                                    " (it reads " + words_text(*row) + ")");
        // A text-list word ("RENDER"'s "NAME") takes every one of its parameters.
        const ActionParam* declared = action_param(*row, p.name);
        const bool listed = declared != nullptr && declared->read == ActionValueKind::text_list;
        if (!listed && std::find(seen.begin(), seen.end(), p.name) != seen.end())
            report.warning(where, "parameter " + quoted(p.name) + " is given twice: the last one counts");
        // Repeats are recorded as well, so a parameter given three times yields two warnings.
        seen.push_back(p.name);
        if (!known_mode(p.mode))
            report.error(where, "parameter " + quoted(p.name) + " has mode " + std::to_string(p.mode) +
                                    ", which the show does not know (it uses the constant)");
        else if ((p.mode == param_mode_linear || p.mode == param_mode_smooth) && p.track.keys.empty())
            report.warning(where, "parameter " + quoted(p.name) + " is a keyed curve without keys (it gives the constant)");
    }
    check_names(where, command, *row, content, report);
    if (command.class_name == "GL" && command.action == "GRAB") {
        // Missing parameters count as zero, and of repeated ones the last assignment wins. Only
        // the constants are looked at, not the curves.
        float range1 = 0.0f, range2 = 0.0f, timepos = 0.0f;
        for (const TimelineParam& p : command.params) {
            if (p.name == "RANGE1") range1 = p.constant;
            if (p.name == "RANGE2") range2 = p.constant;
            if (p.name == "TIMEPOS") timepos = p.constant;
        }
        // Complains only when no layer from 0 to 63 can be hit: the range is reversed, starts
        // above 63 or ends below 0. So 5 to 3 is reported, while 60 to 70 is not, as it still
        // holds 60 to 63. With TIMEPOS at zero or below the range is not judged.
        if (timepos > 0.0f && (rnd(range1) > rnd(range2) || rnd(range1) > 63 || rnd(range2) < 0))
            report.warning(where, "GRAB draws layers " + std::to_string(rnd(range1)) + " to " +
                                      std::to_string(rnd(range2)) + ": no layer the show draws");
    }
}

// Only the first active event of a layer runs (in file order): an event
// whose frames earlier events of its layer cover runs only where they do
// not. Reports an event that never runs, and one that loses frames.
// "scr\\script.sqp: event 3 "name"", or "SOURCE:LINE: event 3 "name"" when
// the source is at hand.
std::string event_where(const std::string& file, const SqpFile& sqp, std::size_t e,
                        const TimelineSourceLines* source) {
    // Events are counted from 1 in messages and from 0 in the code. check_timeline searches the
    // finished text for ": event " to swap in a command's line, so this wording must stay in step
    // with that search.
    const std::string event = "event " + std::to_string(e + 1) + " " + quoted(sqp.events[e].name);
    if (source && e < source->events.size()) return source->path + ":" + std::to_string(source->events[e]) + ": " + event;
    return file + ": " + event;
}

// Starts with all frames of an event and cuts away those of each earlier active event on the same
// layer. What remains at the end is where the event really runs.
void check_layer_shadows(const std::string& file, const TimelineScript& script, const SqpFile& sqp,
                         Report& report, const TimelineSourceLines* source) {
    // The two lists are walked in parallel, timing from the script and names from the SQP data, so
    // the shorter one sets the limit.
    const std::size_t events = std::min(script.events.size(), sqp.events.size());
    for (std::size_t e = 0; e < events; ++e) {
        const TimelineEvent& event = script.events[e];
        // Disabled events and those of negative length are not checked here, and in the inner loop
        // they hide nothing either.
        if (!event.enabled || event.length < 0) continue;
        // The frames of this event still free, as disjoint [first, last] ranges.
        std::vector<std::pair<int64_t, int64_t>> free{{event.start, int64_t{event.start} + event.length}};
        // Holds only the events that took a frame still free at their turn; one whose frames were
        // all taken before it is not named in the message.
        std::vector<std::size_t> hiders;
        for (std::size_t k = 0; k < e; ++k) {
            const TimelineEvent& earlier = script.events[k];
            if (!earlier.enabled || earlier.layer != event.layer || earlier.length < 0) continue;
            const int64_t a = earlier.start, b = int64_t{earlier.start} + earlier.length;
            std::vector<std::pair<int64_t, int64_t>> left;
            bool hid = false;
            for (const auto& [first, last] : free) {
                if (b < first || a > last) {
                    left.push_back({first, last});
                    continue;
                }
                hid = true;
                // Both ends are inclusive, hence the steps of one. With [0, 100] free, an earlier
                // event on [40, 60] leaves [0, 39] and [61, 100]; one that covers the whole range
                // leaves nothing.
                if (first < a) left.push_back({first, a - 1});
                if (last > b) left.push_back({b + 1, last});
            }
            if (hid) hiders.push_back(k);
            free = std::move(left);
        }
        if (hiders.empty()) continue;
        std::string by;
        for (std::size_t k : hiders) by += (by.empty() ? "" : ", ") + std::to_string(k + 1) + " " + quoted(sqp.events[k].name);
        const std::string where = event_where(file, sqp, e, source);
        // The pieces are added from left to right, so they stay in ascending order and front() is
        // the first frame the event still gets.
        if (free.empty())
            report.error(where, "never runs: on layer " + std::to_string(event.layer) +
                                    " the earlier event(s) " + by + " cover all its frames");
        else
            report.warning(where, "loses frames to the earlier event(s) " + by + " on layer " +
                                      std::to_string(event.layer) + ": it runs from " +
                                      frame_text(static_cast<int32_t>(free.front().first)) + " only where they do not");
    }
}

}  // namespace

// Reads the bytes, turns them into a script, and checks first the show's range, then the layers,
// then each event with its commands. The registration has to come first because check_command
// looks actions up in the table. source may be null; places are then given by file name alone.
void check_timeline(std::span<const uint8_t> bytes, const Content& content, const MusicInfo& music,
                    Report& report, const TimelineSourceLines* source) {
    // The engine's own wiring: every class the show can use has its rows.
    sprites_register();
    render_register();
    const std::string file = timeline_name;
    SqpFile sqp;
    const SqpReadResult read = sqp_read(bytes, sqp);
    // An incomplete read does not end the check: the events read before the stop are still
    // examined.
    if (!read.complete) {
        report.error(file, "the data ends at byte " + std::to_string(read.stop_offset) + " while reading " +
                               read.stopped_in + ": the events after it are lost");
    }
    if (read.trailing_bytes > 0)
        report.warning(file, std::to_string(read.trailing_bytes) + " bytes after the last event are not read");
    if (read.negative_count) report.warning(file, "a negative marker or event count reads as none");
    if (read.odd_line_ends > 0)
        report.warning(file, std::to_string(read.odd_line_ends) + " lines do not end in CR LF");

    TimelineScript script;
    timeline_from_sqp(sqp, script);
    if (script.end_frame < 0) report.error(file, "the end frame is negative: the show draws nothing");
    if (script.start_frame > script.end_frame)
        report.error(file, "the start " + frame_text(script.start_frame) + " lies after the end " +
                               frame_text(script.end_frame));
    // Without a usable stream last_frame means nothing, so stream_ok guards this comparison and
    // the ones for each event. Ending exactly on the last frame is accepted.
    if (music.stream_ok && script.end_frame > music.last_frame)
        report.error(file, "the end " + frame_text(script.end_frame) + " lies after the music's end at " +
                               std::to_string(music.length_ms) + " ms (its last frame is " +
                               std::to_string(music.last_frame) + "): the show stops when the music does");

    check_layer_shadows(file, script, sqp, report, source);
    const std::size_t events = std::min(script.events.size(), sqp.events.size());
    for (std::size_t e = 0; e < events; ++e) {
        const TimelineEvent& event = script.events[e];
        const std::string where = event_where(file, sqp, e, source);
        // The last frame is inclusive and summed in 64 bits, so a large start plus a large length
        // cannot overflow.
        const int64_t last = int64_t{event.start} + event.length;
        if (event.layer > 63) report.error(where, "layer " + std::to_string(event.layer) + " is never drawn (0 to 63)");
        if (event.length < 0) report.error(where, "the length is negative: the event never runs");
        // Starting too late is an error because nothing of the event is seen; running over is only
        // a warning. With the end at frame 600, an event from 590 with length 20 reaches 610 and
        // is cut short, while one reaching exactly 600 passes.
        if (event.start > script.end_frame)
            report.error(where, "starts at " + frame_text(event.start) + ", after the end " +
                                    frame_text(script.end_frame) + ": it never runs");
        else if (last > script.end_frame)
            report.warning(where, "runs to " + frame_text(static_cast<int32_t>(last)) + ", past the end " +
                                      frame_text(script.end_frame) + ": it is cut short");
        // The overrun warning is kept to events that lie within the show's end, since the others
        // have already been reported above.
        if (music.stream_ok) {
            if (event.start > music.last_frame)
                report.error(where, "starts at " + frame_text(event.start) + ", after the music's end (frame " +
                                        std::to_string(music.last_frame) + ")");
            else if (last > music.last_frame && event.start <= script.end_frame && last <= script.end_frame)
                report.warning(where, "runs past the music's end (frame " + std::to_string(music.last_frame) + ")");
        }
        for (std::size_t c = 0; c < event.commands.size(); ++c) {
            const TimelineCommand& command = event.commands[c];
            std::string at = where;
            if (source && e < source->commands.size() && c < source->commands[e].size())
                at = source->path + ":" + std::to_string(source->commands[e][c]) + ": " +
                     at.substr(at.find(": event ") + 2);
            check_command(at + ", command " + std::to_string(c + 1) + " (" + command.class_name + " " +
                              command.action + ")",
                          command, content, report);
        }
    }
}

}  // namespace kelp_check
