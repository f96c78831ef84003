// Format-preserving edits of timeline sources (tools/kelp/sqp_edit.h): a
// table of edits on a fixture with comments in awkward places and on the
// show's own source, each checked three ways (the text changes in the
// expected lines only, the compiled events are as expected, undo gives the
// original bytes back), the refusals, and a seeded property test of random
// edit sequences.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "script/script.h"
#include "sqp_edit.h"

namespace {

using json = nlohmann::json;
using Lines = std::vector<std::string>;

// The edit functions take and return bytes, while the comparisons here work on strings. These two
// convert one to one, without touching line ends.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
std::string string_of(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Binary mode matters here: translated line ends would hide a difference between the bytes on disk
// and the expected text.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joining the lines again gives the text back exactly. "a\nb" becomes "a\n" and "b", and an empty
// text has no lines, so a line in the result is never empty.
Lines split(const std::string& s) {
    Lines out;
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t e = s.find('\n', b);
        if (e == std::string::npos) e = s.size();
        else ++e;  // each line keeps its own end, so a changed line end shows
        out.push_back(s.substr(b, e - b));
        b = e;
    }
    return out;
}

// The one hunk where two texts differ: the old lines and the new lines
// between their common first and last lines.
std::pair<Lines, Lines> hunk(const std::string& a, const std::string& b) {
    // Counts the equal lines at the front, then those at the back, and returns what is left
    // between. Equal texts give two empty lists. Two separate changes give one hunk that reaches
    // from the first to the last and includes the unchanged lines between them.
    const Lines x = split(a), y = split(b);
    // The front is matched first and takes as much as it can. A block inserted after a line equal
    // to its own last line is therefore reported shifted down by that line.
    std::size_t p = 0;
    while (p < x.size() && p < y.size() && x[p] == y[p]) ++p;
    // The back may not reach into the lines already matched at the front. For A, B against A, B, B
    // the front takes two lines and none of the old ones remain, so the result is one added B.
    // Without the limit, B would be counted twice and the ranges below would cross.
    std::size_t s = 0;
    while (s < x.size() - p && s < y.size() - p && x[x.size() - 1 - s] == y[y.size() - 1 - s]) ++s;
    return {Lines(x.begin() + static_cast<std::ptrdiff_t>(p), x.end() - static_cast<std::ptrdiff_t>(s)),
            Lines(y.begin() + static_cast<std::ptrdiff_t>(p), y.end() - static_cast<std::ptrdiff_t>(s))};
}

// Lets the tables state lines without their ends, so that the same expectations serve texts with
// either kind of line end.
Lines with_ends(Lines lines, const char* end = "\n") {
    for (std::string& l : lines) l += end;
    return lines;
}

// The tests address this text by position. Events 0, 1 and 2 are a, b and "c d". Command 0 of a
// has the parameters R, G and B in that order, and command 0 of b has NAME and X. A frame note
// such as 2s next to frame 120 shows 60 frames to the second. A change to any line here also
// changes the expected hunks.
const char* const awkward =
    "# fixture: comments in awkward places\n"
    "title \"awkward\"   # trailing comment\n"
    "tempo 120\n"
    "end 600f\n"
    "\n"
    "# about a\n"
    "event a  # the first\n"
    "  start 0f  # frame 0\n"
    "  length 119f\n"
    "  layer 2\n"
    "  # before the command\n"
    "  command GL CLEARCOLOR   # clear\n"
    "    R = 0.5 min 0  # red\n"
    "    G = linear 0:0 0.5:1 1:0\n"
    "    # between params\n"
    "    B = sine 1 0.1 0.5 0\n"
    "# directly above b, no blank\n"
    "event b\n"
    "  start 2s  # frame 120\n"
    "  length 1s\n"
    "  command SPRITE ANIMATE\n"
    "    NAME = \"Kaktus\"\n"
    "    X = smooth 0:0 1:1\n"
    "\n"
    "  # a lone comment inside b, after a blank\n"
    "\n"
    "event \"c d\"\n"
    "  start 300f\n"
    "  length 59f\n"
    "  layer 5";  // no line end at the end of the file

// at() throws for a missing event, so a wrong count ends the test instead of reading past the
// list.
const SqpEvent& event_of(const kelp::SqpCompiled& c, std::size_t i) { return c.file.events.at(i); }
// Compiled times are in seconds. Comparing whole frames avoids comparing fractions such as 121 /
// 60 for equality.
int32_t frames(double s) { return timeline_frames(s); }

// An empty old_lines means that lines were added, an empty new_lines that lines were removed. The
// events function looks at the compiled result, which catches an edit that has the right text but
// the wrong meaning.
struct Case {
    const char* name;
    json ops;
    Lines old_lines, new_lines;  // the one hunk, without line ends
    std::function<void(const kelp::SqpCompiled&)> events;
};

// Applies a case to text and checks it three ways.
void check_case(const std::string& text, const Case& c, const char* end = "\n") {
    // The name of the case is added to failures in this helper, since the line number alone is the
    // same for the whole table.
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = bytes_of(text);
    // The operations act on a copy of the text as bytes. The original stays in before and is
    // needed again for the undo check.
    const kelp::SqpEditResult r = kelp::sqp_edit(before, c.ops);
    ASSERT_TRUE(r.ok) << r.message;
    const auto [was, now] = hunk(text, string_of(r.text));
    // The fixture's last line has no line end: a hunk that reaches it has
    // one line without.
    Lines want_old = with_ends(c.old_lines, end), want_new = with_ends(c.new_lines, end);
    // The last character of the last line tells whether the hunk reaches the unfinished end of the
    // file. In the create case both sides do: "layer 5" ends the old text and the new command line
    // ends the new one, so the line end is taken off both expectations again, one character for
    // "\n" and two for "\r\n".
    if (!was.empty() && was.back().back() != '\n') want_old.back().resize(want_old.back().size() - std::strlen(end));
    if (!now.empty() && now.back().back() != '\n') want_new.back().resize(want_new.back().size() - std::strlen(end));
    EXPECT_EQ(was, want_old);
    EXPECT_EQ(now, want_new);
    kelp::SqpCompiled compiled;
    // The check returns its message, so an empty string means that the edited text compiles. It
    // also fills compiled, which the next line reads, so the ASSERT has to stand before it.
    ASSERT_EQ(kelp::sqp_edit_check(r.text, compiled), "");
    c.events(compiled);
    // Undo through the history, on disk, gives the very bytes back.
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "undo.sqt";
    std::string error;
    ASSERT_TRUE(kelp::write_file_atomic(file, before, error)) << error;
    kelp::SqpHistory h;
    // The state before the edit is pushed first and the edited text second. Undo then has
    // somewhere to go back to, and redo has a text to return to.
    kelp::history_push(h, before);
    kelp::history_push(h, r.text);
    ASSERT_TRUE(kelp::write_file_atomic(file, r.text, error)) << error;
    const std::vector<uint8_t>* undone = kelp::history_undo(h);
    ASSERT_NE(undone, nullptr);
    ASSERT_TRUE(kelp::write_file_atomic(file, *undone, error)) << error;
    // The text is read back from disk and not taken from the history, so the writing is tested
    // along with the undo.
    EXPECT_EQ(read_file(file), text);
    const std::vector<uint8_t>* redone = kelp::history_redo(h);
    ASSERT_NE(redone, nullptr);
    EXPECT_EQ(*redone, r.text);
}

TEST(SqpEdit, TableOnTheAwkwardFixture) {
    // Positions and lengths in the operations are in frames, even where the source writes seconds.
    // The ids count the events from 0 in the order of the text. The cases are independent, since
    // check_case starts from the untouched fixture each time.
    const std::vector<Case> cases = {
        {"move changes the start line alone, its frame note too",
         json::array({{{"op", "move"}, {"id", 0}, {"start", 60}}}), {"  start 0f  # frame 0"},
         {"  start 60f  # frame 60"}, [](const kelp::SqpCompiled& c) {
             // Start and length are both read back: a move must not stretch or shorten the event.
             EXPECT_EQ(frames(event_of(c, 0).start), 60);
             EXPECT_EQ(frames(event_of(c, 0).length), 119);
         }},
        {"move in seconds stays in seconds; a new layer line follows the fields",
         json::array({{{"op", "move"}, {"id", 1}, {"start", 180}, {"layer", 3}}}),
         {"  start 2s  # frame 120", "  length 1s"}, {"  start 3s  # frame 180", "  length 1s", "  layer 3"},
         [](const kelp::SqpCompiled& c) {
             // 180 / 60 is exactly 3, so the line keeps its unit and becomes 3s. In the next case
             // 121 / 60 = 2.01666... has no short form, and the line changes to frames.
             EXPECT_EQ(frames(event_of(c, 1).start), 180);
             EXPECT_EQ(event_of(c, 1).layer, 3);
         }},
        {"a start in seconds that is no short decimal is written in frames",
         json::array({{{"op", "move"}, {"id", 1}, {"start", 121}}}), {"  start 2s  # frame 120"},
         {"  start 121f  # frame 121"}, [](const kelp::SqpCompiled& c) { EXPECT_EQ(frames(event_of(c, 1).start), 121); }},
        {"resize next to the file's last line, which has no line end",
         json::array({{{"op", "resize"}, {"id", 2}, {"length", 119}}}), {"  length 59f"},
         {"  length 119f"}, [](const kelp::SqpCompiled& c) { EXPECT_EQ(frames(event_of(c, 2).length), 119); }},
        {"delete takes the comment directly above, not the lone one after a blank",
         json::array({{{"op", "delete"}, {"id", 1}}}),
         {"# directly above b, no blank", "event b", "  start 2s  # frame 120", "  length 1s",
          "  command SPRITE ANIMATE", "    NAME = \"Kaktus\"", "    X = smooth 0:0 1:1"},
         {}, [](const kelp::SqpCompiled& c) {
             // The events behind a deleted one move up, so "c d", which had id 2, is now found at
             // index 1.
             ASSERT_EQ(c.file.events.size(), 2u);
             EXPECT_EQ(event_of(c, 1).name, "c d");
         }},
        {"duplicate copies the event below itself, placed anew",
         // (the blank line between the two shows at the hunk's end: the same text)
         json::array({{{"op", "duplicate"}, {"id", 1}, {"start", 240}}}), {},
         {"event b", "  start 4s  # frame 240", "  length 1s", "  command SPRITE ANIMATE",
          "    NAME = \"Kaktus\"", "    X = smooth 0:0 1:1", ""},
         [](const kelp::SqpCompiled& c) {
             // The copy takes index 2, directly after its original, and "c d" moves on to index 3
             // with its start at 300 unchanged. The start of 240 frames is written as 4s because b
             // writes its start in seconds.
             ASSERT_EQ(c.file.events.size(), 4u);
             EXPECT_EQ(frames(event_of(c, 2).start), 240);
             EXPECT_EQ(event_of(c, 2).commands.size(), 1u);
             EXPECT_EQ(frames(event_of(c, 3).start), 300);
         }},
        {"create appends an event in the file's style",
         json::array({{{"op", "create"},
                       {"layer", 7},
                       {"start", 400},
                       {"name", "flash"},
                       {"command", {{"class", "GL"}, {"action", "FULLSCREENPOLY"}}}}}),
         {"  layer 5"},
         {"  layer 5", "", "event flash", "  start 400f", "  length 59f", "  layer 7", "  command GL FULLSCREENPOLY"},
         [](const kelp::SqpCompiled& c) {
             // The new event is the last one, index 3. The line "layer 5" belongs to the hunk
             // although its words stay the same: it ended the file without a line end and gains
             // one when lines follow it.
             ASSERT_EQ(c.file.events.size(), 4u);
             EXPECT_EQ(event_of(c, 3).layer, 7);
             EXPECT_EQ(event_of(c, 3).commands.at(0).action, "FULLSCREENPOLY");
         }},
        {"rename writes a bare word when it can", json::array({{{"op", "rename"}, {"id", 2}, {"name", "e"}}}),
         {"event \"c d\""}, {"event e"}, [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 2).name, "e"); }},
        {"rename keeps the trailing comment and quotes what needs it",
         json::array({{{"op", "rename"}, {"id", 0}, {"name", "a b"}}}), {"event a  # the first"},
         {"event \"a b\"  # the first"}, [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).name, "a b"); }},
        {"set keeps the fields and the comment after the value",
         json::array({{{"op", "set"}, {"id", 0}, {"command", 0}, {"param", "R"}, {"value", 0.25}}}),
         {"    R = 0.5 min 0  # red"}, {"    R = 0.25 min 0  # red"},
         [](const kelp::SqpCompiled& c) {
             // The new value replaces the constant, while the min field after it must survive in
             // the compiled parameter as well as in the text.
             EXPECT_EQ(event_of(c, 0).commands[0].params[0].constant, 0.25);
             EXPECT_EQ(event_of(c, 0).commands[0].params[0].minimum, 0.0);
         }},
        {"set of a parameter the command lacks adds its line",
         json::array({{{"op", "set"}, {"id", 0}, {"command", 0}, {"param", "A"}, {"value", 1}}}), {},
         {"    A = 1"}, [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands[0].params.size(), 4u); }},
        {"set of a text", json::array({{{"op", "set"}, {"id", 1}, {"command", 0}, {"param", "NAME"}, {"value", "Sun \"1\""}}}),
         {"    NAME = \"Kaktus\""}, {"    NAME = \"Sun \\\"1\\\"\""},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 1).commands[0].params[0].text, "Sun \"1\""); }},
        {"mode constant", json::array({{{"op", "mode"}, {"id", 0}, {"command", 0}, {"param", "G"}, {"mode", "constant"}, {"value", 2}}}),
         {"    G = linear 0:0 0.5:1 1:0"}, {"    G = 2"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands[0].params[1].mode, param_mode_constant); }},
        {"mode linear with keys",
         json::array({{{"op", "mode"}, {"id", 0}, {"command", 0}, {"param", "B"}, {"mode", "linear"},
                       {"keys", json::array({json::array({0, 1}), json::array({1, 0})})}}}),
         {"    B = sine 1 0.1 0.5 0"}, {"    B = linear 0:1 1:0"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands[0].params[2].keys.size(), 2u); }},
        {"mode smooth keeps the keys",
         json::array({{{"op", "mode"}, {"id", 0}, {"command", 0}, {"param", "G"}, {"mode", "smooth"}}}),
         {"    G = linear 0:0 0.5:1 1:0"}, {"    G = smooth 0:0 0.5:1 1:0"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands[0].params[1].mode, param_mode_smooth); }},
        {"mode linear of a constant gives a flat pair of keys",
         json::array({{{"op", "mode"}, {"id", 0}, {"command", 0}, {"param", "R"}, {"mode", "linear"}}}),
         {"    R = 0.5 min 0  # red"}, {"    R = linear 0:0.5 1:0.5 min 0  # red"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands[0].params[0].keys.size(), 2u); }},
        {"mode sine", json::array({{{"op", "mode"}, {"id", 1}, {"command", 0}, {"param", "X"}, {"mode", "sine"},
                                    {"freq", 2}, {"amp", 0.5}, {"offset", 0.5}, {"phase", 0}}}),
         {"    X = smooth 0:0 1:1"}, {"    X = sine 2 0.5 0.5 0"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 1).commands[0].params[1].frequency, 2.0); }},
        {"mode spectrum", json::array({{{"op", "mode"}, {"id", 1}, {"command", 0}, {"param", "X"}, {"mode", "spectrum"},
                                        {"centre", 0.1}, {"width", 0.02}, {"amp", 3}, {"offset", 0}}}),
         {"    X = smooth 0:0 1:1"}, {"    X = spectrum 0.1 0.02 3 0"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 1).commands[0].params[1].mode, param_mode_spectrum); }},
        {"add a command after the event's last line",
         json::array({{{"op", "add_command"}, {"id", 1}, {"class", "GL"}, {"action", "FULLSCREENPOLY"}}}), {}, {"  command GL FULLSCREENPOLY"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 1).commands.size(), 2u); }},
        {"remove a command with the comment directly above",
         json::array({{{"op", "remove_command"}, {"id", 0}, {"command", 0}}}),
         {"  # before the command", "  command GL CLEARCOLOR   # clear", "    R = 0.5 min 0  # red",
          "    G = linear 0:0 0.5:1 1:0", "    # between params", "    B = sine 1 0.1 0.5 0"},
         {}, [](const kelp::SqpCompiled& c) { EXPECT_TRUE(event_of(c, 0).commands.empty()); }},
        {"add a key in order", json::array({{{"op", "add_key"}, {"id", 0}, {"command", 0}, {"param", "G"}, {"t", 0.25}, {"v", 2}}}),
         {"    G = linear 0:0 0.5:1 1:0"}, {"    G = linear 0:0 0.25:2 0.5:1 1:0"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands[0].params[1].keys.at(1).value, 2.0); }},
        {"move a key", json::array({{{"op", "move_key"}, {"id", 0}, {"command", 0}, {"param", "G"}, {"index", 1}, {"t", 0.75}, {"v", 3}}}),
         {"    G = linear 0:0 0.5:1 1:0"}, {"    G = linear 0:0 0.75:3 1:0"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands[0].params[1].keys.at(1).fraction, 0.75); }},
        {"remove a key", json::array({{{"op", "remove_key"}, {"id", 0}, {"command", 0}, {"param", "G"}, {"index", 1}}}),
         {"    G = linear 0:0 0.5:1 1:0"}, {"    G = linear 0:0 1:0"},
         [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands[0].params[1].keys.size(), 2u); }},
        {"one step of several: ids name the events of the text the step began with",
         json::array({{{"op", "delete"}, {"id", 0}}, {{"op", "resize"}, {"id", 2}, {"length", 60}}}),
         {"# about a", "event a  # the first", "  start 0f  # frame 0", "  length 119f", "  layer 2",
          "  # before the command", "  command GL CLEARCOLOR   # clear", "    R = 0.5 min 0  # red",
          "    G = linear 0:0 0.5:1 1:0", "    # between params", "    B = sine 1 0.1 0.5 0",
          "# directly above b, no blank", "event b", "  start 2s  # frame 120", "  length 1s",
          "  command SPRITE ANIMATE", "    NAME = \"Kaktus\"", "    X = smooth 0:0 1:1", "",
          "  # a lone comment inside b, after a blank", "", "event \"c d\"", "  start 300f", "  length 59f"},
         {"# directly above b, no blank", "event b", "  start 2s  # frame 120", "  length 1s",
          "  command SPRITE ANIMATE", "    NAME = \"Kaktus\"", "    X = smooth 0:0 1:1", "",
          "  # a lone comment inside b, after a blank", "", "event \"c d\"", "  start 300f", "  length 60f"},
         [](const kelp::SqpCompiled& c) {
             // If the ids were counted anew after the delete, id 2 would no longer exist and the
             // step would be refused. The expected hunk is long because it reaches from the
             // deleted first event to the changed length at the end, with all of b unchanged
             // between them.
             ASSERT_EQ(c.file.events.size(), 2u);
             EXPECT_EQ(frames(event_of(c, 1).length), 60);
         }},
    };
    // A failed ASSERT inside check_case returns to this loop, so the remaining cases still run.
    for (const Case& c : cases) check_case(awkward, c);
}

TEST(SqpEdit, CarriageReturnLineEndsAreKept) {
    // The fixture is turned into a text with carriage returns by putting one before each line
    // feed. Its last line stays without an end, as in the original.
    std::string crlf;
    for (char ch : std::string(awkward)) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    // This case changes a line that already exists, so its old carriage return has to survive the
    // rewrite.
    check_case(crlf,
               {"move", json::array({{{"op", "move"}, {"id", 0}, {"start", 30}}}), {"  start 0f  # frame 0"},
                {"  start 30f  # frame 30"}, [](const kelp::SqpCompiled& c) { EXPECT_EQ(frames(event_of(c, 0).start), 30); }},
               "\r\n");
    // This case adds a line that had no end before, so the edit has to take the style of the
    // surrounding text. A bare line feed would show in the hunk, because the lines are compared
    // with their ends.
    check_case(crlf,
               {"add a command", json::array({{{"op", "add_command"}, {"id", 0}, {"class", "GL"}, {"action", "FULLSCREENPOLY"}}}), {},
                {"  command GL FULLSCREENPOLY"}, [](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, 0).commands.size(), 2u); }},
               "\r\n");
}

TEST(SqpEdit, RefusesWhatTheTextCannotSay) {
    // Some rows depend on the fixture. Moving the first key of G to 0.7 would carry it past the
    // key at 0.5, R is a constant and has no keys, X has two keys and so no index 5, and id 9 is
    // beyond the three events.
    const struct {
        json ops;
        const char* says;
    } cases[] = {
        {json::array({{{"op", "move_key"}, {"id", 0}, {"command", 0}, {"param", "G"}, {"index", 0}, {"t", 0.7}, {"v", 0}}}),
         "ascending"},
        {json::array({{{"op", "add_key"}, {"id", 0}, {"command", 0}, {"param", "R"}, {"t", 0.5}, {"v", 0}}}), "not keyed"},
        {json::array({{{"op", "move"}, {"id", 9}, {"start", 0}}}), "\"id\""},
        {json::array({{{"op", "move"}, {"id", 0}, {"start", 0}, {"layer", 64}}}), "\"layer\""},
        {json::array({{{"op", "move"}, {"id", 0}, {"start", -5}}}), "\"start\""},
        {json::array({{{"op", "set"}, {"id", 0}, {"command", 3}, {"param", "R"}, {"value", 1}}}), "no command 3"},
        {json::array({{{"op", "set"}, {"id", 0}, {"command", 0}, {"param", "R"}, {"value", "two\nlines"}}}), "line end"},
        {json::array({{{"op", "remove_key"}, {"id", 1}, {"command", 0}, {"param", "X"}, {"index", 5}}}), "\"index\""},
        {json::array({{{"op", "mode"}, {"id", 0}, {"command", 0}, {"param", "R"}, {"mode", "wobble"}}}), "unknown mode"},
        {json::array({{{"op", "jump"}, {"id", 0}}}), "unknown operation"},
        // A later operation's fault refuses the whole step.
        {json::array({{{"op", "move"}, {"id", 0}, {"start", 10}}, {{"op", "delete"}, {"id", 0}}, {{"op", "rename"}, {"id", 0}, {"name", "x"}}}),
         "deleted"},
        {json::array(), "list"},
        // The actions' own declarations: what a command does not read, an
        // action that is none.
        {json::array({{{"op", "set"}, {"id", 0}, {"command", 0}, {"param", "WOBBLE"}, {"value", 1}}}), "reads no parameter"},
        {json::array({{{"op", "add_command"}, {"id", 0}, {"class", "GL"}, {"action", "JUGGLE"}}}), "JUGGLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ops.dump());
        const kelp::SqpEditResult r = kelp::sqp_edit(bytes_of(awkward), c.ops);
        EXPECT_FALSE(r.ok);
        // The message is searched for a telling word and not compared whole, so the wording around
        // it can change.
        EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
        // A refused step hands back no text at all, so a caller cannot save the part that was
        // applied before the fault.
        EXPECT_TRUE(r.text.empty());
    }
    // With the scene scripts' names, a name they do not define is taken with
    // the compiler's warning, as kelp sqp compile takes it (the show finds
    // nothing), and a defined one without.
    kelp::SqpSceneNames names;
    // The names are in capitals while the source and the operations write Kaktus and Sun. The
    // check below that Sun brings no warning therefore also shows that case does not count.
    names.sprites = {"KAKTUS", "SUN"};
    kelp::SqpCompileOptions options;
    // The options hold a pointer to names, so names has to live as long as the options are used.
    options.names = &names;
    const json rename_sprite = json::array({{{"op", "set"}, {"id", 1}, {"command", 0}, {"param", "NAME"}, {"value", "Moon"}}});
    const kelp::SqpEditResult unknown = kelp::sqp_edit(bytes_of(awkward), rename_sprite, options);
    ASSERT_TRUE(unknown.ok) << unknown.message;
    // Looks for a warning that mentions the word. The severity is part of the test, because an
    // error with the same name in it would mean something else.
    auto warned = [](const kelp::SqpCompiled& c, const char* word) {
        return std::any_of(c.findings.begin(), c.findings.end(), [word](const kelp::SqpFinding& f) {
            return f.severity == kelp::SqpSeverity::warning && f.message.find(word) != std::string::npos;
        });
    };
    EXPECT_TRUE(warned(unknown.compiled, "Moon"));
    const json to_sun = json::array({{{"op", "set"}, {"id", 1}, {"command", 0}, {"param", "NAME"}, {"value", "Sun"}}});
    const kelp::SqpEditResult sun = kelp::sqp_edit(bytes_of(awkward), to_sun, options);
    ASSERT_TRUE(sun.ok);
    EXPECT_FALSE(warned(sun.compiled, "Sun"));
    // A source with an error is not edited at all.
    const kelp::SqpEditResult r = kelp::sqp_edit(bytes_of("event a\n  start x\n"), json::array({{{"op", "delete"}, {"id", 0}}}));
    // The start of this event is no time, so the source does not compile and has no reliable
    // events for the operation to address.
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("fix it in the text"), std::string::npos) << r.message;
}

std::string show_source() { return read_file(std::filesystem::path(NEBEL_SOURCE_DIR) / "content/scr/script.sqt"); }

// Looks the id up by name, so the tests keep working when events are added to the show before the
// ones they use. If two events share a name, the first is taken. A missing name is recorded as a
// failure but the test goes on with event 0.
std::size_t event_named(const kelp::SqpCompiled& c, const std::string& name) {
    for (std::size_t i = 0; i < c.file.events.size(); ++i)
        if (c.file.events[i].name == name) return i;
    ADD_FAILURE() << "no event " << name;
    return 0;
}

TEST(SqpEdit, TableOnTheShowsSource) {
    const std::string text = show_source();
    kelp::SqpCompiled c0;
    ASSERT_EQ(kelp::sqp_edit_check(bytes_of(text), c0), "");
    // The ids are positions in the unedited source. They stay valid for the whole table because
    // each case edits that same source again.
    const std::size_t sky = event_named(c0, "k_sky"), sun = event_named(c0, "k_sun");
    const std::size_t count = c0.file.events.size();
    // The expected lines are copied from the show's source. Whoever changes k_sky or k_sun there
    // has to change them here too, and the command numbers as well if commands are added or
    // removed.
    const std::vector<Case> cases = {
        {"move k_sun", json::array({{{"op", "move"}, {"id", sun}, {"start", 30}}}), {"  start 0f"}, {"  start 30f"},
         [sun](const kelp::SqpCompiled& c) { EXPECT_EQ(frames(event_of(c, sun).start), 30); }},
        {"resize k_sky", json::array({{{"op", "resize"}, {"id", sky}, {"length", 1200}}}), {"  length 1439f"},
         {"  length 1200f"}, [sky](const kelp::SqpCompiled& c) { EXPECT_EQ(frames(event_of(c, sky).length), 1200); }},
        {"delete k_sun with its comment",
         json::array({{{"op", "delete"}, {"id", sun}}}),
         {"# The sun rises through the intro and then breathes with the bass drum.", "event k_sun", "  start 0f",
          "  length 1439f", "  layer 2", "  command GL STATE", "    NAME = \"BLEND\"", "    VALUE = 1", "  command GL STATE",
          "    NAME = \"BLENDFUNC\"", "    VALUE = 0", "  command SPRITE ANIMATE", "    NAME = \"K_SUN\"", "    X = 0.5",
          "    Y = smooth 0:0.02 0.2:0.36 0.333:0.5 1:0.52", "    DX = spectrum 0.005 0.01 0.05 0.36",
          "    DY = spectrum 0.005 0.01 0.0667 0.48", "    ROT = 0", "  command SPRITE RENDER", "    NAME = \"K_SUN\"",
          "    STYLE = 0", "    DEPTH = 0", "  command GL STATE", "    NAME = \"BLEND\"", "    VALUE = 0"},
         {}, [count, sun](const kelp::SqpCompiled& c) {
             // After the delete, the event that followed the sun stands at the sun's old index.
             // The test therefore also relies on k_trails coming directly after k_sun in the
             // source.
             EXPECT_EQ(c.file.events.size(), count - 1);
             EXPECT_EQ(event_of(c, sun).name, "k_trails");
         }},
        {"a key on the sky's red", json::array({{{"op", "add_key"}, {"id", sky}, {"command", 1}, {"param", "R1"}, {"t", 0.5}, {"v", 0.9}}}),
         {"    R1 = linear 0:0.06 0.33:0.95 1:1"}, {"    R1 = linear 0:0.06 0.33:0.95 0.5:0.9 1:1"},
         [sky](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, sky).commands[1].params[1].keys.size(), 4u); }},
        {"the sun's X", json::array({{{"op", "set"}, {"id", sun}, {"command", 2}, {"param", "X"}, {"value", 0.4}}}),
         {"    X = 0.5"}, {"    X = 0.4"},
         [sun](const kelp::SqpCompiled& c) { EXPECT_EQ(event_of(c, sun).commands[2].params[1].constant, 0.4); }},
    };
    for (const Case& c : cases) check_case(text, c);
}

// Random operations on random events: every accepted step compiles, a
// refused one changes nothing, and undoing every step gives the first bytes.
json random_op(std::mt19937& rng, const kelp::SqpCompiled& c) {
    // Gives a number from 0 to n - 1. For n of 0 or less it gives 0, so an empty list does not
    // lead to an invalid range.
    auto pick = [&rng](int64_t n) { return std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(0, n - 1))(rng); };
    const int64_t events = static_cast<int64_t>(c.file.events.size());
    const int64_t id = pick(events + 1);  // sometimes one past the end: refused
    // Stays null for the id past the end, and the choices below then fall back to command 0 and an
    // invented parameter name.
    const SqpEvent* e = id < events ? &c.file.events[static_cast<std::size_t>(id)] : nullptr;
    // The command index may also be one past the last, so that commands which do not exist are
    // asked for now and then.
    const int64_t k = e ? pick(static_cast<int64_t>(e->commands.size()) + 1) : 0;
    const SqpCommand* cmd = e && k < static_cast<int64_t>(e->commands.size()) ? &e->commands[static_cast<std::size_t>(k)] : nullptr;
    // Starts with an invented name, P0 to P2. Three times out of four it is replaced below by a
    // parameter the command really has, provided there is one, so both known and unknown names are
    // tried.
    std::string param = "P" + std::to_string(pick(3));
    std::size_t keys = 0;
    if (cmd && !cmd->params.empty() && pick(4) != 0) {
        const SqpParam& p = cmd->params[static_cast<std::size_t>(pick(static_cast<int64_t>(cmd->params.size())))];
        param = p.name;
        // Remembered so that the key operations can choose an index from the real keys or one past
        // them. It stays 0 for a parameter without keys.
        keys = p.keys.size();
    }
    // The range goes a little beyond 0 to 1 at both ends, so that key positions outside the event
    // are tried as well.
    const double t = std::uniform_real_distribution<double>(-0.1, 1.1)(rng);
    const double v = std::uniform_real_distribution<double>(-2, 2)(rng);
    switch (pick(14)) {
        case 0: return {{"op", "move"}, {"id", id}, {"start", pick(9000)}};
        // Layers up to 69 are drawn here although 64 is already refused, as the table of refusals
        // shows. Some of these moves must therefore fail.
        case 1: return {{"op", "move"}, {"id", id}, {"start", pick(9000)}, {"layer", pick(70)}};
        case 2: return {{"op", "resize"}, {"id", id}, {"length", pick(2000)}};
        case 3: return {{"op", "delete"}, {"id", id}};
        case 4: return {{"op", "duplicate"}, {"id", id}, {"start", pick(9000)}};
        // A new event needs no id, and its layer is drawn from 0 to 63, within the accepted range,
        // so this choice keeps sequences supplied with events when deletes have removed many.
        case 5: return {{"op", "create"}, {"layer", pick(64)}, {"start", pick(9000)}, {"command", {{"class", "GL"}, {"action", "FULLSCREENPOLY"}}}};
        case 6: return {{"op", "rename"}, {"id", id}, {"name", pick(2) ? "n" + std::to_string(pick(100)) : "with space"}};
        case 7: return {{"op", "set"}, {"id", id}, {"command", k}, {"param", param}, {"value", v}};
        case 8: {
            static const char* modes[] = {"constant", "linear", "smooth", "sine", "spectrum"};
            return {{"op", "mode"}, {"id", id}, {"command", k}, {"param", param}, {"mode", modes[pick(5)]}, {"value", v}};
        }
        case 9: return {{"op", "add_command"}, {"id", id}, {"class", "GL"}, {"action", "FULLSCREENPOLY"}};
        case 10: return {{"op", "remove_command"}, {"id", id}, {"command", k}};
        case 11: return {{"op", "add_key"}, {"id", id}, {"command", k}, {"param", param}, {"t", t}, {"v", v}};
        case 12: return {{"op", "move_key"}, {"id", id}, {"command", k}, {"param", param}, {"index", pick(static_cast<int64_t>(keys) + 1)}, {"t", t}, {"v", v}};
        // This takes the remaining number, 13. Another operation needs both a new case and a
        // larger number in the pick that the switch uses.
        default: return {{"op", "remove_key"}, {"id", id}, {"command", k}, {"param", param}, {"index", pick(static_cast<int64_t>(keys) + 1)}};
    }
}

TEST(SqpEdit, RandomSequencesAlwaysCompileAndUndoToTheFirstBytes) {
    const std::string sources[] = {awkward, show_source()};
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // may draw other numbers with another library, which is why the counts at the end are checked
    // against lower bounds and not exact values.
    std::mt19937 rng(40);
    std::size_t accepted = 0, refused = 0, one_line_steps = 0;
    for (int sequence = 0; sequence < 200; ++sequence) {
        // Even sequences start from the fixture and odd ones from the show's source, so both get
        // 100 of the 200.
        const std::string& first = sources[sequence % 2];
        kelp::SqpHistory h;
        // The first text has to be in the history before any step, or undo would have nothing to
        // end at.
        kelp::history_push(h, bytes_of(first));
        std::vector<uint8_t> text = bytes_of(first);
        kelp::SqpCompiled c;
        // c always describes the current text. random_op reads it to choose events, commands and
        // parameters that exist.
        ASSERT_EQ(kelp::sqp_edit_check(text, c), "");
        const int steps = std::uniform_int_distribution<int>(1, 20)(rng);
        for (int s = 0; s < steps; ++s) {
            json ops = json::array({random_op(rng, c)});
            // About one step in four has two operations. Both are drawn from the same compiled
            // state, which fits the rule that ids refer to the text the step began with. The
            // second can be refused because the first deleted its event.
            if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) ops.push_back(random_op(rng, c));
            const kelp::SqpEditResult r = kelp::sqp_edit(text, ops);
            // A refusal leaves text, c and the history as they were, so the next step goes on from
            // the last accepted text. It must come with a message.
            if (!r.ok) {
                ++refused;
                ASSERT_FALSE(r.message.empty());
                continue;
            }
            ++accepted;
            // Besides testing the result, this refills c from the new text for the next random_op.
            // Without it the generator would go on choosing from events that have changed.
            ASSERT_EQ(kelp::sqp_edit_check(r.text, c), "") << "sequence " << sequence << " step " << s << ": " << ops.dump();
            // An edit of one value rewrites one line, or adds one when the
            // field or parameter was not written yet.
            static const std::vector<std::string> one_line = {"resize", "rename", "set", "mode", "add_key", "move_key", "remove_key"};
            const std::string kind = ops[0]["op"];
            // Steps with two operations are left out because their changes may lie far apart. An
            // edit that leaves the text as it was has an empty hunk and would fail the count of
            // new lines. A move with a layer is left out since it may touch the start line and the
            // layer line.
            if (ops.size() == 1 && r.text != text && (std::find(one_line.begin(), one_line.end(), kind) != one_line.end() ||
                                    (kind == "move" && !ops[0].contains("layer")))) {
                const auto [was, now] = hunk(string_of(text), string_of(r.text));
                // A rewritten line gives one old and one new line, an added line none and one.
                // More than that would mean the edit disturbed its neighbours.
                EXPECT_LE(was.size(), 1u) << ops.dump();
                EXPECT_EQ(now.size(), 1u) << ops.dump();
                ++one_line_steps;
            }
            text = r.text;
            // Pushed after each accepted step, including one that changed nothing, since a text
            // equal to the current one is not recorded again.
            kelp::history_push(h, text);
        }
        while (const std::vector<uint8_t>* back = kelp::history_undo(h)) text = *back;
        // The loop above undoes until the history gives null, so text now holds the oldest entry.
        // It must match the starting source byte for byte, however many steps were taken.
        ASSERT_EQ(string_of(text), first) << "sequence " << sequence;
    }
    // The generator must exercise both sides.
    EXPECT_GT(accepted, 500u);
    // Without these bounds, a generator whose operations were all refused would pass the loop
    // without having tested an edit.
    EXPECT_GT(refused, 100u);
    EXPECT_GT(one_line_steps, 200u);
}

TEST(SqpEdit, HistoryTakesATextEditorsSaveAsAStepAndDropsTheRedoSide) {
    kelp::SqpHistory h;
    kelp::history_push(h, bytes_of("a"));
    kelp::history_push(h, bytes_of("b"));
    kelp::history_push(h, bytes_of("b"));  // the same text again is no step
    // The third push equals the current text, so the history holds "a" and "b" and one undo
    // reaches the start.
    EXPECT_EQ(h.texts.size(), 2u);
    ASSERT_NE(kelp::history_undo(h), nullptr);
    // At the oldest text undo gives null and stays there, which the push of "c" below relies on:
    // it continues from "a".
    EXPECT_EQ(kelp::history_undo(h), nullptr);
    kelp::history_push(h, bytes_of("c"));  // saved in an editor after the undo
    EXPECT_EQ(kelp::history_redo(h), nullptr);
    // The push after the undo replaced "b", so the history is now "a" and "c". Undo and redo move
    // between these two, and "b" cannot be reached any more.
    EXPECT_EQ(string_of(*kelp::history_undo(h)), "a");
    EXPECT_EQ(string_of(*kelp::history_redo(h)), "c");
}

TEST(SqpEdit, CurveIsTheShowsOwnEvaluation) {
    const std::string text = "event a\n  start 0f\n  length 100f\n  command GL FULLSCREENPOLY\n    R = linear 0:0 0.5:1 1:0\n"
                             "    G = 0.25\n    B = sine 1 1 0 0\n";
    kelp::SqpCompiled c;
    ASSERT_EQ(kelp::sqp_edit_check(bytes_of(text), c), "");
    const kelp::SqpCurve a = kelp::sqp_param_curve(c.bytes, 0, 0, 0);
    // A length of 100 frames gives 101 values, because both frame 0 and frame 100 are sampled.
    ASSERT_EQ(a.values.size(), 101u);
    EXPECT_EQ(a.length, 100);
    TimelineScript script;
    // The compiled bytes are loaded again through the engine's own reader, so the curve is
    // compared with what the show would play and not with a second calculation in the test.
    timeline_load_memory(script, c.bytes.data(), c.bytes.size());
    for (int32_t t = 0; t <= 100; ++t) {
        EXPECT_EQ(a.frames[static_cast<std::size_t>(t)], t);
        // The values are compared for exact equality, with no tolerance, since the curve is meant
        // to come from the same evaluation.
        EXPECT_EQ(a.values[static_cast<std::size_t>(t)], param_eval(script.events[0].commands[0].params[0], t, 100));
    }
    EXPECT_NEAR(a.values[50], 1.0f, 0.02f);  // the middle key, at frame rnd(101 * 0.5)
    // Parameter 1 is the constant G, so any frame will do for the check.
    EXPECT_EQ(kelp::sqp_param_curve(c.bytes, 0, 0, 1).values.at(7), 0.25f);
    // Fewer points than frames: spread from the first frame to the last.
    const kelp::SqpCurve few = kelp::sqp_param_curve(c.bytes, 0, 0, 2, 5);
    // Five points leave four gaps over 100 frames, which makes steps of 25 and keeps both ends.
    EXPECT_EQ(few.frames, (std::vector<int32_t>{0, 25, 50, 75, 100}));
    EXPECT_EQ(few.values.at(2), param_eval(script.events[0].commands[0].params[2], 50, 100));
    // At a frame of the show: the event's local time with its speed and offset.
    const std::string fast = "event a\n  start 100f\n  length 100f\n  speed 2\n  offset 10f\n  command GL FULLSCREENPOLY\n"
                             "    R = linear 0:0 1:1\n";
    kelp::SqpCompiled cf;
    ASSERT_EQ(kelp::sqp_edit_check(bytes_of(fast), cf), "");
    int32_t local = 0;
    float value = 0;
    // local and value are results, filled when the parameter exists. The frame passed in, 120, is
    // a frame of the show and not of the event.
    ASSERT_TRUE(kelp::sqp_param_at(cf.bytes, 0, 0, 0, 120, local, value));
    EXPECT_EQ(local, 50);  // (120 - 100) * 2 + 10
    TimelineScript fs;
    timeline_load_memory(fs, cf.bytes.data(), cf.bytes.size());
    EXPECT_EQ(value, param_eval(fs.events[0].commands[0].params[0], 50, 100));
    // The event's command has one parameter, so index 1 does not exist and the call reports that
    // by returning false.
    EXPECT_FALSE(kelp::sqp_param_at(cf.bytes, 0, 0, 1, 120, local, value));
    // The first text has three parameters and one event. Asking for parameter 9 or event 3 gives
    // an empty curve, so a caller can test for emptiness without checking the indices first.
    EXPECT_TRUE(kelp::sqp_param_curve(c.bytes, 0, 0, 9).values.empty());
    EXPECT_TRUE(kelp::sqp_param_curve(c.bytes, 3, 0, 0).values.empty());
}

}  // namespace
