// The author's timeline compiler, run as the real kelp binary: dump and
// compile round trips, the hand-written form, and the compile errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "common/common.h"
#include "script/script_local.h"
#include "program_run.h"
#include "registered_actions.h"

namespace {

// Per process: ctest runs the cases of this file side by side.
std::string temp_path(const std::string& name) {
    // The name is stable within one process, so a case that asks for the same name twice gets the
    // same file, and a later write replaces the earlier one. Callers that test whether a run
    // produced its output therefore remove the old file first.
    return ::testing::TempDir() + "kelp_sqp_" + std::to_string(getpid()) + "_" + name;
}

// Binary mode keeps line ends and control bytes as they are on disk. A file that cannot be opened
// yields an empty string, not an error, so callers check the program's exit code before they trust
// the text.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole file is on disk before the next kelp process opens it. An existing file is truncated.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The byte form goes through the string form, so both write in binary mode and neither changes
    // a zero byte or a line end.
    write_bytes(path, std::string(bytes.begin(), bytes.end()));
}

// Judges by opening the file for reading, which is enough to tell whether a compile left an output
// behind.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

using KelpRun = testsupport::ProgramRun;
// Runs the program to its end and returns its exit code together with its standard output and
// error text, which the cases below inspect separately.
KelpRun kelp(const std::string& args) { return testsupport::run_kelp(args); }

// dump, then compile the dump: the bytes must come back unchanged.
void expect_round_trip(const std::vector<uint8_t>& bytes, const std::string& label) {
    // Every call in a process shares these three names, so the files of a failed call are replaced
    // by the next one. The label is what tells the calls apart in the test log.
    const std::string sqp = temp_path("in.sqp"), txt = temp_path("in.txt"), back = temp_path("back.sqp");
    write_bytes(sqp, bytes);
    // Without this, the output of an earlier call could still lie here and be compared as if this
    // compile had written it.
    std::remove(back.c_str());
    const KelpRun dump = kelp("sqp dump " + sqp);
    // An ASSERT leaves only this helper, not the test that called it. A caller that loops has to
    // ask HasFatalFailure() itself if it wants to stop.
    ASSERT_EQ(dump.code, 0) << label << dump.err;
    write_bytes(txt, dump.out);
    const KelpRun compile = kelp("sqp compile " + txt + " " + back);
    ASSERT_EQ(compile.code, 0) << label << compile.err << "\n" << dump.out;
    const std::string again = read_text(back);
    // Whole files are compared as bytes, not field by field. That catches what a comparison of
    // doubles would miss: -0.0 equals 0.0, and a NaN never equals itself, yet their bits have to
    // come back.
    EXPECT_EQ(again, std::string(bytes.begin(), bytes.end())) << label << "\n" << dump.out;
}

// Builds a double from its exact bit pattern, which is the way to get a NaN with a chosen sign or
// payload; a literal cannot spell one.
double bits(uint64_t b) { return std::bit_cast<double>(b); }

// A file that puts something unusual into every field.
SqpFile every_field_file() {
    SqpFile f;
    f.header1 = "VEX SEQUENCE FILE";
    // Quote, backslash and tab need escaping in a quoted text, and the last bytes are no valid
    // UTF-8. The text form has to carry them as plain bytes without reading them as characters.
    f.header2 = "with \"quotes\", back\\slash, tab\t, bytes \x01\x7f\xe4\xff";
    f.start = 12.345;
    f.aux_text = "aux";
    // Compares equal to 0.0, so a dump that left out fields by comparing them with a zero default
    // would lose the sign here.
    f.aux_real1 = -0.0;
    f.end = 321.5;
    f.aux_real2 = bits(0x7ff8000000000001ull);  // a NaN with a payload
    f.title = std::string(300, 'T');                // longer than the show keeps
    // Very small, subnormal, negative and infinite times, and not in ascending order: the markers
    // have to come back as a plain list, neither sorted nor filtered.
    f.markers = {0.0, 1e-300, 4.9406564584124654e-324, -1.5, std::numeric_limits<double>::infinity()};
    f.aux_int = -123456;
    SqpEvent e;
    e.name = "first event";
    e.aux_int = 7;
    // One third has no finite binary or decimal form, so the dump has to print enough digits for
    // the compile to land on the same double again.
    e.start = 1.0 / 3.0;
    e.time_offset = -2.5;
    e.length = 10.0;
    e.layer = 63;
    e.aux_byte1 = 1;
    e.aux_byte2 = 255;
    e.speed = 0.1;
    // Neither 0 nor 1. A dump that knew only a yes and a no would turn this byte into 1.
    e.enabled = 9;
    SqpCommand c;
    c.class_name = "Sprite";
    c.action = "";
    // Starts a parameter with open bounds, minus to plus infinity, so that a parameter below has a
    // limit only where it sets one itself. The remaining fields keep the defaults of SqpParam.
    auto param = [](std::string name, uint8_t mode) {
        SqpParam p;
        p.name = std::move(name);
        p.mode = mode;
        p.minimum = -std::numeric_limits<double>::infinity();
        p.maximum = std::numeric_limits<double>::infinity();
        return p;
    };
    SqpParam text = param("NAME", 0);
    text.text = "Kaktus #1";
    c.params.push_back(text);
    // Mode 0 can carry a text and a constant at once. The constant is a negative zero, so it must
    // be written even though it looks like no value beside the text.
    SqpParam text_and_const = param("name2", 0);
    text_and_const.text = "x";
    text_and_const.constant = -0.0;
    c.params.push_back(text_and_const);
    // The name is the very sign that stands between name and value in the text form, so the dump
    // has to write it in a way the compile cannot take for the separator.
    SqpParam constant = param("=", 0);
    constant.constant = 0.1;
    constant.frequency = 3.0;  // fields the mode does not use are still kept
    constant.phase_deg = 90.0;
    constant.keys = {{0.0, 1.0}};
    constant.key_count = 1;
    constant.minimum = 0.0;
    constant.maximum = 1.0;
    c.params.push_back(constant);
    SqpParam linear = param("x", 1);
    // Two keys share the fraction 0.25, a jump from 2 to 3 at one point. Ascending order here
    // allows equal neighbours, and both keys have to stay in this sequence.
    linear.keys = {{0.0, 0.0}, {0.25, 2.0}, {0.25, 3.0}, {1.0, -1.0}};
    // Four keys are stored under a count of seven. The count cannot be derived from the list, so
    // the dump has to state it, which the case below looks for as "keycount 7".
    linear.key_count = 7;  // the key at 1.0 ends the list early
    linear.constant = 5.0;
    c.params.push_back(linear);
    SqpParam smooth = param("Y", 2);
    c.params.push_back(smooth);  // no keys at all
    SqpParam sine = param("r", 3);
    sine.frequency = 2.0;
    sine.amplitude = 0.5;
    sine.offset = 0.5;
    sine.phase_deg = 90.0;
    sine.text = "unused";
    c.params.push_back(sine);
    SqpParam band = param("G", 100);
    band.frequency = 0.1;
    // A band keeps its width in the phase field, converted like an angle from radians to degrees:
    // 0.05 becomes about 2.865. The dump has to turn it back and print 0.05, as the case below
    // expects.
    band.phase_deg = 0.05 * 180.0 / show_pi;
    band.amplitude = 2.0;
    band.offset = -0.25;
    band.maximum = 1.5;
    c.params.push_back(band);
    // The name holds a space and begins with a digit, and mode 77 is none of the named curves, so
    // neither can be written as a bare word. All values then have to travel as separate fields.
    SqpParam odd = param("1st param", 77);
    odd.constant = 1e308;
    odd.amplitude = -1e-310;
    // A NaN with its sign bit set, the counterpart of the positive one with a payload in the
    // header.
    odd.offset = bits(0xfff8000000000000ull);
    odd.phase_deg = std::numeric_limits<double>::infinity();
    c.params.push_back(odd);
    e.commands.push_back(c);
    // A command without parameters, followed further down by an event without name or commands:
    // empty lists have to survive between and after full ones.
    SqpCommand empty;
    empty.class_name = "GL";
    empty.action = "clear";
    e.commands.push_back(empty);
    f.events.push_back(e);
    SqpEvent plain;
    plain.speed = 1.0;
    plain.enabled = 0;
    f.events.push_back(plain);
    return f;
}

TEST(KelpSqp, EveryFieldSurvivesDumpAndCompile) {
    const std::vector<uint8_t> bytes = sqp_write(every_field_file());
    expect_round_trip(bytes, "every field");
    // The dump keeps the original letter case and shows frames beside times.
    write_bytes(temp_path("every.sqp"), bytes);
    // Dumps once more because the round trip helper keeps its dump to itself; the checks below
    // look at how the text is written, which equal bytes alone do not show.
    const KelpRun dump = kelp("sqp dump " + temp_path("every.sqp"));
    // The empty action must appear as a pair of quotes. Left out, the command line would end after
    // the class and fail to compile.
    EXPECT_NE(dump.out.find("command Sprite \"\""), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("NAME = \"Kaktus #1\""), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("length 10s  # frame 600"), std::string::npos) << dump.out;
    // The order is centre, width, amplitude, offset. The open minimum is not printed, while the
    // maximum of 1.5 is, so only bounds that limit something show up.
    EXPECT_NE(dump.out.find("G = spectrum 0.1 0.05 2 -0.25 max 1.5"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("keycount 7"), std::string::npos) << dump.out;
}

TEST(KelpSqp, AnEmptyScriptSurvivesDumpAndCompile) {
    // With every field at its default the dump may have next to nothing to say, and the compile
    // has to fill in the same defaults to reach the same bytes.
    expect_round_trip(sqp_write(SqpFile{}), "empty");
}

// Random well-formed files: random fields, sorted keys ending at most once
// above 0.999, random texts without CR.
SqpFile random_file(std::mt19937_64& rng) {
    // Gives 0 to n - 1, so n must be above zero. The plain remainder is used, not a library
    // distribution, whose results may differ between standard libraries; a seed thus gives the
    // same draws everywhere.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    auto number = [&]() -> double {
        switch (pick(6)) {
            case 0: return 0.0;
            // Eighths from -125 to 124.875, which a double holds exactly and which print as short
            // decimals.
            case 1: return static_cast<double>(pick(2000) - 1000) / 8.0;
            case 2: return std::bit_cast<double>(rng());  // any bit pattern, NaNs included
            case 3: return std::ldexp(static_cast<double>(rng() >> 11), -53);
            // Takes 53 random bits and scales them into the range from 0 up to but not including
            // 1, so all digits of a double are in use and short printing would lose some.
            case 4: return 1.0;
            // Whole frames at sixty a second, given in seconds: 90 gives 1.5, while 100 gives
            // 1.666..., which has no exact form.
            default: return static_cast<double>(pick(100000)) / 60.0;
        }
    };
    auto text = [&]() {
        std::string s;
        // One text in four may run to 299 bytes, the others to at most 11. Both can come out
        // empty.
        const int n = pick(4) == 0 ? pick(300) : pick(12);
        for (int i = 0; i < n; ++i) {
            char c = static_cast<char>(pick(256));
            // The text form cannot hold a carriage return: the compile refuses one even when it is
            // escaped. Every other byte value may occur, zero, quotes and line feeds included.
            if (c == '\r') c = 'r';
            s += c;
        }
        return s;
    };
    SqpFile f;
    f.header1 = text();
    f.header2 = text();
    f.start = number();
    f.aux_text = text();
    f.aux_real1 = number();
    f.end = number();
    f.aux_real2 = number();
    f.title = text();
    for (int m = pick(4); m > 0; --m) f.markers.push_back(number());
    f.aux_int = static_cast<int32_t>(rng());
    for (int n = pick(4); n > 0; --n) {
        SqpEvent e;
        e.name = text();
        // Two times in three the field stays at zero, so files mix fields worth printing with
        // fields at a common value. The bytes below and the enabled flag are drawn in the same
        // way.
        e.aux_int = pick(3) ? 0 : static_cast<int32_t>(rng());
        e.start = number();
        e.time_offset = number();
        e.length = number();
        e.layer = static_cast<uint8_t>(pick(256));
        e.aux_byte1 = static_cast<uint8_t>(pick(3) ? 0 : pick(256));
        e.aux_byte2 = static_cast<uint8_t>(pick(3) ? 0 : pick(256));
        e.speed = pick(2) ? 1.0 : number();
        e.enabled = static_cast<uint8_t>(pick(3) ? 1 : pick(256));
        for (int c = pick(4); c > 0; --c) {
            SqpCommand cmd;
            cmd.class_name = text();
            cmd.action = text();
            for (int p = pick(5); p > 0; --p) {
                SqpParam q;
                q.name = text();
                // The five modes with a written form, then any byte at all. The last entry is
                // drawn each time, whether or not it is picked, so the number of random draws does
                // not depend on the choice.
                const uint8_t modes[] = {0, 1, 2, 3, 100, static_cast<uint8_t>(pick(256))};
                q.mode = modes[pick(6)];
                q.constant = number();
                q.frequency = number();
                q.amplitude = number();
                q.offset = number();
                // Half of the phases are arbitrary degrees and half come from a value in radians.
                // The dump has to choose a spelling that leads back to the exact double in either
                // case.
                q.phase_deg = pick(2) ? number() : number() * 180.0 / show_pi;
                double t = 0.0;
                for (int k = pick(6); k > 0; --k) {
                    // Steps of 0 to 0.399 keep the keys sorted and allow equal neighbours. With
                    // the largest step the keys lie at 0.399, 0.798 and 1.197, and the third ends
                    // the list.
                    t += static_cast<double>(pick(400)) / 1000.0;
                    q.keys.push_back({t, number()});
                    // A key above 0.999 closes the list, so nothing may follow it; the compile
                    // rejects a source that tries.
                    if (t > 0.999) break;
                }
                q.key_count = static_cast<uint8_t>(q.keys.size());
                // Only a list closed by such a key may claim more keys than it has, here up to two
                // more. With any other ending the count would promise keys that are not there, and
                // the file would not be well formed.
                if (!q.keys.empty() && q.keys.back().fraction > 0.999)
                    q.key_count = static_cast<uint8_t>(q.keys.size() + pick(3));
                q.minimum = pick(2) ? -std::numeric_limits<double>::infinity() : number();
                q.maximum = pick(2) ? std::numeric_limits<double>::infinity() : number();
                q.text = pick(2) ? std::string() : text();
                cmd.params.push_back(q);
            }
            e.commands.push_back(cmd);
        }
        f.events.push_back(e);
    }
    return f;
}

TEST(KelpSqp, RandomWellFormedFilesSurviveDumpAndCompile) {
    // The fixed seed makes each run test the same sixty files, so the index in the label is enough
    // to find a failing one again.
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 60; ++i) {
        expect_round_trip(sqp_write(random_file(rng)), "random file " + std::to_string(i));
        // Stops after a failed dump or compile, where the helper returned early. Bytes that merely
        // differ are no fatal failure, and the loop goes on to the next file.
        if (HasFatalFailure()) return;
    }
}

TEST(KelpSqp, HandWrittenTextCompilesAsTheShowUsesIt) {
    const std::string txt = temp_path("hand.txt"), sqp = temp_path("hand.sqp");
    // The first line ends in CR LF and the others in LF, so both line ends have to be accepted
    // within one source. The values mix frames, seconds with a unit and seconds without one.
    write_bytes(txt,
                "# a small show\r\n"
                "title \"Probe\"\n"
                "end 20s\n"
                "marker 300f\n"
                "\n"
                "event intro   # comment after a word\n"
                "  start 90f\n"
                "  length 2.5\n"
                "  layer 4\n"
                "  command SPRITE render\n"
                "    NAME = \"kaktus\"\n"
                "    X = linear 0:0 0.5:1 1:0.25\n"
                "    Y = smooth 0:0 1:1 min 0 max 0.5\n"
                "    R = sine 1 0.5 0.5 90deg\n"
                "    S = sine 1 0.5 0.5 0.25\n"
                "    G = spectrum 0.1 0.02 2 0\n"
                "    \"odd name\" = -3 text \"t\"\n"
                "event\n"
                "  enabled no\n");
    // The form only: the parameters are no action's (the checks have their own test).
    const KelpRun r = kelp("sqp compile --exact " + txt + " " + sqp);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string bytes = read_text(sqp);
    SqpFile f;
    // The span only points into the string read above, which has to stay alive while it is read.
    // Anything short of a complete file ends the test, since the fields below would then mean
    // nothing.
    ASSERT_TRUE(sqp_read(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), f).complete);
    EXPECT_EQ(f.title, "Probe");
    EXPECT_EQ(f.end, 20.0);
    EXPECT_EQ(f.start, 0.0);
    ASSERT_EQ(f.markers.size(), 1u);
    // 300 frames at sixty a second are 5 seconds: the file stores seconds, whichever unit the
    // source uses.
    EXPECT_EQ(f.markers[0], 5.0);
    ASSERT_EQ(f.events.size(), 2u);
    const SqpEvent& e = f.events[0];
    EXPECT_EQ(e.name, "intro");
    EXPECT_EQ(e.start, 1.5);
    EXPECT_EQ(e.length, 2.5);
    EXPECT_EQ(e.layer, 4);
    // Neither speed nor enabled is written in this event, so these two lines pin the defaults a
    // bare event gets.
    EXPECT_EQ(e.speed, 1.0);
    EXPECT_EQ(e.enabled, 1);
    ASSERT_EQ(e.commands.size(), 1u);
    const std::vector<SqpParam>& p = e.commands[0].params;
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(p[0].text, "kaktus");
    EXPECT_EQ(p[0].mode, 0);
    // A parameter without min and max has open bounds. A default of zero would instead hold every
    // value at zero.
    EXPECT_EQ(p[0].minimum, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(p[0].maximum, std::numeric_limits<double>::infinity());
    EXPECT_EQ(p[1].mode, 1);
    // The source gives no keycount, so the count follows from the three keys written.
    EXPECT_EQ(p[1].key_count, 3);
    EXPECT_EQ(p[1].keys[2].value, 0.25);
    EXPECT_EQ(p[2].mode, 2);
    EXPECT_EQ(p[2].maximum, 0.5);
    EXPECT_EQ(p[3].mode, 3);
    EXPECT_EQ(p[3].phase_deg, 90.0);
    // A phase without "deg" is in radians: 0.25 is stored as about 14.32 degrees. The comparison
    // is exact, so the expected value has to multiply and divide in the same order as the compile
    // does.
    EXPECT_EQ(p[4].phase_deg, 0.25 * 180.0 / show_pi);  // radians as the show uses them
    EXPECT_EQ(p[5].mode, 100);
    EXPECT_EQ(p[5].frequency, 0.1);
    EXPECT_EQ(p[5].phase_deg, 0.02 * 180.0 / show_pi);  // the width, a fraction
    EXPECT_EQ(p[5].amplitude, 2.0);
    EXPECT_EQ(p[6].name, "odd name");
    EXPECT_EQ(p[6].constant, -3.0);
    EXPECT_EQ(p[6].text, "t");
    EXPECT_EQ(f.events[1].enabled, 0);
    // What the show then sees: frames, upper case, the band width as a fraction.
    TimelineScript s;
    // Feeds the same bytes to the show's own loader, which ties the compiled file to what the show
    // makes of it and not only to what the file reader returns.
    timeline_load_memory(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(s.events[0].start, 90);
    EXPECT_EQ(s.events[0].length, 150);
    EXPECT_EQ(s.events[0].commands[0].params[0].text, "KAKTUS");
    // The loader has turned the stored degrees back into the fraction, in single precision, so a
    // small tolerance replaces the exact comparison used above.
    EXPECT_NEAR(s.events[0].commands[0].params[5].phase, 0.02f, 1e-7f);
    // The key sits at fraction 0.5 of 151, one more than the event's 150 frames, and the half is
    // rounded up.
    EXPECT_EQ(s.events[0].commands[0].params[1].track.keys[1].time, 76);  // 151 * 0.5 = 75.5 -> 76
}

TEST(KelpSqp, FormErrorsNameTheLineAndColumnAndWriteNothing) {
    const std::string head = "end 10s\nevent e\n  command GL clearcolor\n";  // lines 1-3
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {head + "    R = linear 0:0 0.6:1 0.5:2\n", ":4:26: error: keys must be in ascending order"},
        {head + "    R = smooth 0:0 1:1 1:2\n", ":4:24: error: no key may follow a key above 0.999"},
        {head + "    R = linear 0:0 0.5:1 keycount 4\n", ":4:35: error: keycount 4 promises more"},
        {head + "    R = linear 0:0 0.5:1 1:1 keycount 2\n", ":4:39: error: keycount 2 is smaller"},
        {head + "    R = sine 1 2 three 0\n", ":4:18: error: expected the sine's offset (a number), found \"three\""},
        {head + "    R = 1 colour 3\n", ":4:11: error: expected a parameter field"},
        {head + "    R = 1 min 0 min 1\n", ":4:17: error: min given twice"},
        {head + "    R = \"open\n", ":4:14: error: expected a closing \""},
        {head + "    R = \"a\\x0db\"\n", ":4:13: error: a text cannot hold a carriage return"},
        {head + "  layer 3\n", ":4:3: error: expected a parameter (NAME = ...) or a new \"command\""},
        {"end 10s\nevent e\n  layer 256\n", ":3:9: error: expected the layer (a whole number from 0 to 255), found \"256\""},
        {"end 10s\nevent e\n  start 1x\n", ":3:9: error: expected the event's start (seconds like 12.5s, or frames"},
        {"end 10s\n  X = 1\n", ":2:3: error: expected a \"command\" line before the parameter"},
        {"end 10s\ncommand GL clear\n", ":2:1: error: expected an \"event\" line before the command"},
        {"end 10s\nend 11s\n", ":2:1: error: end given twice"},
        {"ende 10s\n", ":1:1: error: expected a script field"},
        {"end 1e999s\n", ":1:5: error: \"1e999s\" (the end time) lies beyond the range of numbers"},
        {"title \"a\" b\n", ":1:11: error: expected the end of the line, found \"b\""},
        {"event e\n  command GL\n", ":2:13: error: expected the command's action, found the end of the line"},
        {"tempo 0\n", ":1:7: error: expected the tempo in beats a minute, from 1 to 1000"},
        {"tempo 1001\n", ":1:7: error: expected the tempo in beats a minute, from 1 to 1000"},
        {"tempo nan\n", ":1:7: error: expected the tempo in beats a minute, from 1 to 1000"},
        {"tempo 120\ntempo 130\n", ":2:1: error: tempo given twice"},
        {"end 10s\nevent e\n  tempo 120\n", ":3:3: error: expected an event field"},
        {"marker 1s kaktus\n", ":1:11: error: expected the marker's name in double quotes, found \"kaktus\""},
        {"marker 1s \"a\" \"b\"\n", ":1:15: error: expected the end of the line, found \"b\""},
    };
    const std::string txt = temp_path("bad.txt"), sqp = temp_path("bad.sqp");
    for (const Case& c : cases) {
        // All cases share one output path. Removing it first makes the check at the end of the
        // loop speak about this run alone.
        std::remove(sqp.c_str());
        write_bytes(txt, c.text);
        const KelpRun r = kelp("sqp compile " + txt + " " + sqp);
        // Exit code 1 stands for a source that cannot be compiled; a wrong command line gives 2,
        // as the usage case further down shows.
        EXPECT_EQ(r.code, 1) << c.text;
        // Each message is matched together with the source's path but only as far as the table
        // spells it, so the rest of the wording may change freely.
        EXPECT_NE(r.err.find(txt + c.message), std::string::npos) << c.text << "\n" << r.err;
        EXPECT_FALSE(exists(sqp)) << c.text;
    }
}

// ---- The authoring checks ---------------------------------------------------------

struct Mistake {
    std::string line;     // the one line that differs from a good source
    // An empty string means that the run must print nothing at all on the error stream.
    std::string finding;  // ":LINE:COLUMN: error: reason", the start of the reason
    // Also decides the expected exit code: 0 when the file is written, warnings or not, and 1 when
    // an error held it back.
    bool written;         // a warning only: the file is written
};

// A good source with one line replaced: line 5 of this text is either an
// event field or the command's parameter, as the mistake needs.
std::string source_with(const std::string& event_line, const std::string& param_line) {
    return "end 10s\n"
           "event e\n"
           "  length 60f\n" +
           event_line + "\n" +
           "  command SPRITE ANIMATE\n"
           "    NAME = \"kaktus\"\n" +
           param_line + "\n";
}

TEST(KelpSqp, AuthoringMistakesAreFoundWhereTheyAreMade) {
    // Line 4 is the event line, line 7 the parameter line.
    const Mistake event_cases[] = {
        {"  layer 99", ":4:9: error: layer 99 is never drawn: each frame runs layers 0 to 63", false},
        {"  start nan", ":4:9: error: \"nan\" is not a time the show can use", false},
        {"  offset inf", ":4:10: error: \"inf\" is not a time the show can use", false},
        {"  start 1e10s", ":4:9: error: \"1e10s\" is beyond the show's frames", false},
        {"  speed 1e39", ":4:9: error: \"1e39\" overflows the show's numbers", false},
    };
    for (const Mistake& m : event_cases) {
        SCOPED_TRACE(m.line);
        const std::string txt = temp_path("mistake.txt"), sqp = temp_path("mistake.sqp");
        std::remove(sqp.c_str());
        // The parameter line is a good one here, so whatever is found comes from the event line.
        write_bytes(txt, source_with(m.line, "    X = 0.5"));
        const KelpRun r = kelp("sqp compile " + txt + " " + sqp);
        EXPECT_EQ(r.code, m.written ? 0 : 1);
        EXPECT_NE(r.err.find("kelp sqp: " + txt + m.finding), std::string::npos) << r.err;
        // Has to be asked before the exact run below, which writes to the same path.
        EXPECT_EQ(exists(sqp), m.written);
        // The file format keeps its full range: exact compiles it.
        const KelpRun exact = kelp("sqp compile --exact " + txt + " " + sqp);
        // The same source that was just refused has to pass without a word: these findings concern
        // what the show can use, not what the file format can hold.
        EXPECT_EQ(exact.code, 0) << exact.err;
        EXPECT_TRUE(exact.err.empty()) << exact.err;
    }
    const Mistake param_cases[] = {
        {"    FOO = 1", ":7:5: error: SPRITE ANIMATE reads no parameter \"FOO\" (it reads NAME, X, Y, DX, DY, ROT)",
         false},
        {"    x = 1e400", ":7:9: error: \"1e400\" (a constant) lies beyond the range of numbers", false},
        {"    X = 1e300", ":7:9: error: \"1e300\" overflows the show's numbers", false},
        {"    X = nan", ":7:9: error: \"nan\" is not a number the show can compute with", false},
        {"    X = linear 0:0 0.5:inf", ":7:24: error: \"inf\" is not a number the show can compute with", false},
        {"    X = 0.5 amp 1e300", ":7:17: error: \"1e300\" overflows", false},
        {"    X = 1 mode 7", ":7:16: error: mode 7 is none the show knows", false},
        {"    X = 0.5 min nan", ":7:17: error: \"nan\" is not a number", false},
        {"    X = 0.5\n    X = 0.25", ":8:5: warning: parameter \"X\" is given twice in this command: the last one counts",
         true},
        {"    X = linear", ":7:9: warning: a keyed curve without keys gives its constant", true},
        {"    X = 0.5 max inf min -inf", "", true},  // open bounds are no mistake
    };
    for (const Mistake& m : param_cases) {
        SCOPED_TRACE(m.line);
        const std::string txt = temp_path("mistake.txt"), sqp = temp_path("mistake.sqp");
        std::remove(sqp.c_str());
        // The counterpart of the first loop: a harmless layer stands in the event line and the
        // parameter line carries the mistake.
        write_bytes(txt, source_with("  layer 2", m.line));
        const KelpRun r = kelp("sqp compile " + txt + " " + sqp);
        EXPECT_EQ(r.code, m.written ? 0 : 1);
        // The two outcomes need separate checks. Searching for an empty finding would look for the
        // program name and path, which a run without findings does not print.
        if (m.finding.empty()) EXPECT_TRUE(r.err.empty()) << r.err;
        else EXPECT_NE(r.err.find("kelp sqp: " + txt + m.finding), std::string::npos) << r.err;
        EXPECT_EQ(exists(sqp), m.written);
    }
}

// Commands and values against the actions' declarations, each with its
// own small command.
TEST(KelpSqp, CommandsAreCheckedAgainstTheActionsDeclarations) {
    const std::string head = "end 10s\nevent e\n  length 60f\n";  // lines 1-3
    // Curves are judged by the values they can reach. A sine with amplitude 0.5 around 0.75
    // reaches 1.25 and is reported for a range of 0 to 1, while amplitude 0.25 around 0.5 stays
    // between 0.25 and 0.75 and passes. A finding about a key points at that key; one about a sine
    // or a band points at the start of the curve.
    const Mistake cases[] = {
        {"  command SPRITE ANIMATEX", ":4:18: error: SPRITE has no action \"ANIMATEX\" (its actions are RENDER, ANIMATE",
         false},
        {"  command FOO BAR", ":4:11: error: no command class \"FOO\" (the classes are SPRITE, MOVELIST, GL, SCENE3D)",
         false},
        {"  command gl clearcolor\n    r = 1", "", true},  // the show upper-cases words
        // An ignored value is an error, a clamped one a warning.
        {"  command SPRITE RENDER\n    NAME = \"k\"\n    STYLE = 5",
         ":6:13: error: RENDER STYLE reaches 5, above its range 0 to 4: the show ignores such a value", false},
        {"  command SPRITE RENDER\n    NAME = \"k\"\n    STYLE = 4.4", "", true},  // rounds to 4
        {"  command GL CLEARCOLOR\n    R = 1.5",
         ":5:9: warning: CLEARCOLOR R reaches 1.5, above its range 0 to 1: the show clamps it to 1", true},
        {"  command GL CLEARCOLOR\n    R = 1.5 max 1", "", true},  // the parameter's own clamp keeps it in range
        // Curves: key values, offset plus and minus amplitude, a band's offset plus amplitude.
        {"  command GL CLEARCOLOR\n    G = linear 0:0 0.5:1 1:-0.5", ":5:26: warning: CLEARCOLOR G reaches -0.5, below",
         true},
        {"  command GL CLEARCOLOR\n    B = sine 1 0.5 0.75 0", ":5:9: warning: CLEARCOLOR B reaches 1.25, above", true},
        {"  command GL CLEARCOLOR\n    B = sine 1 0.25 0.5 0", "", true},
        {"  command GL CLEARCOLOR\n    A = spectrum 0.1 0.02 2 0", ":5:9: warning: CLEARCOLOR A reaches 2, above",
         true},
        {"  command SCENE3D PARSYS\n    BLENDFUNC = -1", ":5:17: error: PARSYS BLENDFUNC reaches -1, below its range 0 to 4",
         false},
        {"  command GL STATE\n    NAME = \"BLENDY\"\n    VALUE = 1",
         ":5:12: warning: STATE NAME \"BLENDY\" is none of its words DEPTHFUNC", true},
        // A layer above 63 runs inside a GRAB that draws it.
        {"  layer 70\n  command GL CLEARCOLOR\nevent g\n  command GL GRAB\n    RANGE1 = 64\n    RANGE2 = 80\n"
         "    TIMEPOS = 1",
         "", true},
    };
    const std::string txt = temp_path("command.txt"), sqp = temp_path("command.sqp");
    for (const Mistake& m : cases) {
        SCOPED_TRACE(m.line);
        std::remove(sqp.c_str());
        // A case may span several lines and even open a second event, as the GRAB case does: its
        // range of 64 to 80 covers layer 70, so that layer draws no finding.
        write_bytes(txt, head + m.line + "\n");
        const KelpRun r = kelp("sqp compile " + txt + " " + sqp);
        EXPECT_EQ(r.code, m.written ? 0 : 1);
        if (m.finding.empty()) EXPECT_TRUE(r.err.empty()) << r.err;
        else EXPECT_NE(r.err.find("kelp sqp: " + txt + m.finding), std::string::npos) << r.err;
        EXPECT_EQ(exists(sqp), m.written);
    }
}

// Every finding is reported, not only the first, and an "exact" first line
// takes the text as the file it is.
TEST(KelpSqp, AllFindingsAreReportedAndExactTurnsThemOff) {
    // Three mistakes of different kinds, none caused by another: a layer one above the highest
    // drawn, an unknown action and an unknown parameter. A check that stopped at the first would
    // miss the other two.
    const std::string body = "end 10s\nevent e\n  layer 64\n  command SPRITE DRAW\n  command GL CLEARCOLOR\n    COLOUR = 1\n";
    const std::string txt = temp_path("all.txt"), sqp = temp_path("all.sqp");
    write_bytes(txt, body);
    const KelpRun r = kelp("sqp compile " + txt + " " + sqp);
    EXPECT_EQ(r.code, 1);
    for (const char* where : {":3:9: error: layer 64", ":4:18: error: SPRITE has no action \"DRAW\"",
                              ":6:5: error: GL CLEARCOLOR reads no parameter \"COLOUR\""})
        EXPECT_NE(r.err.find(txt + where), std::string::npos) << where << "\n" << r.err;
    // The refused run must leave no file. It also makes the later check meaningful, since the file
    // found there can only come from the exact run.
    EXPECT_FALSE(exists(sqp));
    // A comment and an empty line may stand before "exact"; what counts is that it comes before
    // any other field. The body is unchanged, so the word alone makes the difference.
    write_bytes(txt, "# a file as it is\n\nexact  # no checks\n" + body);
    const KelpRun exact = kelp("sqp compile " + txt + " " + sqp);
    EXPECT_EQ(exact.code, 0) << exact.err;
    EXPECT_TRUE(exists(sqp));
    // "exact" anywhere else is a mistake of the form.
    write_bytes(txt, "end 10s\nexact\n");
    // Even after a single good field the word is refused, so a source cannot switch the checks off
    // halfway through.
    EXPECT_NE(kelp("sqp compile " + txt + " " + sqp).err.find(":2:1: error: \"exact\" must be the first line"),
              std::string::npos);
}

// Names that no scene script defines are warnings, when the scene scripts
// lie beside the source (the content folder) or come from --data.
TEST(KelpSqp, NamesAreCheckedAgainstTheSceneScripts) {
    const std::string dir = temp_path("names");
    // Creates the folder and its parents in one call, for two layouts: scripts directly beside the
    // source, and scripts in the "scr" folder of a show directory.
    std::filesystem::create_directories(dir + "/show/scr");
    const std::string script = "[MATERIALS]\r\nPARAM = GLOW, ?, 64, RGB, NORMAL, CLAMP, 1, 0, 0\r\n"
                               "[SPRITES]\r\nPARAM = KAKTUS_BIG, GLOW, MODULATE, 1, 1\r\n";
    write_bytes(dir + "/script_kaktus.ini", script);
    write_bytes(dir + "/show/scr/script_kaktus.ini", script);
    const std::string source = "end 10s\nevent e\n  command SPRITE ANIMATE\n    NAME = \"kaktus\"\n"
                               "  command SPRITE ANIMATE\n    NAME = \"cactus\"\n"
                               "  command SPRITE MATERIAL\n    NAME = \"kaktus\"\n    MATERIALN = \"GLO\"\n";
    write_bytes(dir + "/timeline.sqt", source);
    const std::string sqp = dir + "/out.sqp";
    const KelpRun beside = kelp("sqp compile " + dir + "/timeline.sqt " + sqp);
    // Unknown names are warnings only, so the compile succeeds and the findings have to be read
    // from the error text.
    EXPECT_EQ(beside.code, 0) << beside.err;
    EXPECT_EQ(beside.err.find(":4:"), std::string::npos) << beside.err;  // a part of KAKTUS_BIG
    EXPECT_NE(beside.err.find(":6:12: warning: ANIMATE NAME \"cactus\" is part of no sprite"), std::string::npos)
        << beside.err;
    // Materials are stricter than sprites: "GLO" is a part of GLOW but not its whole name, and
    // that is reported.
    EXPECT_NE(beside.err.find(":9:17: warning: MATERIAL MATERIALN \"GLO\" is the name of no material"), std::string::npos)
        << beside.err;
    // From a show directory: the source elsewhere, the scripts from --data.
    const std::string elsewhere = temp_path("names_elsewhere.sqt");
    // This copy lies outside the folder with the scene scripts, so in the next run the names can
    // only come from --data.
    write_bytes(elsewhere, source);
    const KelpRun data = kelp("sqp compile --data " + dir + "/show " + elsewhere + " " + sqp);
    EXPECT_EQ(data.code, 0) << data.err;
    EXPECT_NE(data.err.find(":6:12: warning: ANIMATE NAME \"cactus\""), std::string::npos) << data.err;
    // Without scene scripts no name is judged.
    const KelpRun none = kelp("sqp compile " + elsewhere + " " + sqp);
    EXPECT_EQ(none.err.find("cactus"), std::string::npos) << none.err;
    // A --data directory that does not exist has to fail the run; quietly skipping the name checks
    // would look like a source without findings.
    EXPECT_NE(kelp("sqp compile --data " + dir + "/nothing " + elsewhere + " " + sqp).code, 0);
}

// The tempo and the markers' names belong to the text: the checks accept
// them, they change no byte of the file, and the dump (which cannot bring
// them back) compiles to the same bytes.
TEST(KelpSqp, TempoAndMarkerNamesAreTheTextsOwn) {
    const std::string body = "end 10s\nevent e\n  length 60f\n  command GL CLEARCOLOR\n    R = 0.5\n";
    const std::string named = temp_path("named.txt"), plain = temp_path("plain.txt");
    // 480 frames are the 8 seconds of the plain source's first marker, so the two sources differ
    // only in the tempo, the marker's name and the unit.
    write_bytes(named, "tempo 133.5   # the studio's beat grid\nmarker 480f \"kaktus\"\nmarker 2s\n" + body);
    write_bytes(plain, "marker 8s\nmarker 2s\n" + body);
    const std::string named_sqp = temp_path("named.sqp"), plain_sqp = temp_path("plain.sqp");
    const KelpRun r = kelp("sqp compile " + named + " " + named_sqp);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // no finding, not even a warning
    ASSERT_EQ(kelp("sqp compile " + plain + " " + plain_sqp).code, 0);
    const std::string bytes = read_text(named_sqp);
    // Equal bytes show that neither the tempo nor the name left a trace in the file, not even a
    // length or a flag.
    EXPECT_EQ(bytes, read_text(plain_sqp));
    const KelpRun dump = kelp("sqp dump " + named_sqp);
    EXPECT_EQ(dump.out.find("tempo"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find("kaktus"), std::string::npos) << dump.out;
    // The dump has lost the tempo and the name by now, so this shows that its text still leads to
    // the same file without them.
    expect_round_trip(std::vector<uint8_t>(bytes.begin(), bytes.end()), "tempo and named markers");
}

// The show's own timeline: no finding, and the checks change no byte of it.
TEST(KelpSqp, TheShowsTimelineCompilesCleanToTheSameBytes) {
    // The timeline is read in place from the source tree, while both outputs go to temporary
    // files, so the test changes nothing in the tree.
    const std::string source = std::string(NEBEL_SOURCE_DIR) + "/content/scr/script.sqt";
    const std::string checked = temp_path("show_checked.sqp"), exact = temp_path("show_exact.sqp");
    const KelpRun r = kelp("sqp compile " + source + " " + checked);
    ASSERT_EQ(r.code, 0) << r.err;
    // Searches for the two kinds of finding instead of asking for an empty error text, so any
    // other message would not fail the case.
    EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
    ASSERT_EQ(kelp("sqp compile --exact " + source + " " + exact).code, 0);
    const std::string bytes = read_text(checked);
    EXPECT_EQ(bytes, read_text(exact));
    // A missing file reads as an empty string, and two of those would be equal; this makes sure
    // that real content was compared.
    EXPECT_FALSE(bytes.empty());
    expect_round_trip(std::vector<uint8_t>(bytes.begin(), bytes.end()), "the show");
}

TEST(KelpSqp, DumpRefusesACutFileAndSaysWhere) {
    std::vector<uint8_t> bytes = sqp_write(every_field_file());
    // Three bytes off the end fall into the last event, the plain one. The message calls it "event
    // 1", so events are counted from zero.
    bytes.resize(bytes.size() - 3);
    write_bytes(temp_path("cut.sqp"), bytes);
    const KelpRun r = kelp("sqp dump " + temp_path("cut.sqp"));
    EXPECT_EQ(r.code, 1);
    // Nothing of the readable part may be printed: a partial dump redirected to a file could pass
    // for a whole one and be compiled again.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("the data ends at byte"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("event 1"), std::string::npos) << r.err;
}

TEST(KelpSqp, DumpWarnsAboutBytesAfterTheLastEvent) {
    std::vector<uint8_t> bytes = sqp_write(SqpFile{});
    // One byte behind a complete file does not make it unreadable. The dump still succeeds and
    // reports the surplus on the error stream, apart from the text itself.
    bytes.push_back(0);
    write_bytes(temp_path("tail.sqp"), bytes);
    const KelpRun r = kelp("sqp dump " + temp_path("tail.sqp"));
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("1 bytes after the last event"), std::string::npos) << r.err;
}

TEST(KelpSqp, UsageErrorsAndMissingFilesFailCleanly) {
    // Missing operands, an unknown subcommand, an unknown option and one operand too many, all of
    // which have to end with the usage text.
    for (const char* args : {"sqp", "sqp dump", "sqp compile a", "sqp frobnicate x", "sqp actions --html",
                             "sqp actions --markdown x"}) {
        const KelpRun r = kelp(args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_NE(r.err.find("usage: kelp sqp"), std::string::npos) << args;
    }
    for (const char* args : {"sqp dump /nonexistent/x.sqp", "sqp compile /nonexistent/x.txt /tmp/y.sqp"}) {
        const KelpRun r = kelp(args);
        EXPECT_EQ(r.code, 1) << args;
        // The path is cut after the dot so that one check fits both commands, the .sqp input of
        // the dump and the .txt input of the compile.
        EXPECT_NE(r.err.find("kelp sqp: /nonexistent/x."), std::string::npos) << args << r.err;
        EXPECT_NE(r.err.find(": no such file"), std::string::npos) << args << r.err;
    }
    EXPECT_EQ(kelp("sqp --help").code, 0);
}

// ---- The action reference --------------------------------------------------------

TEST(KelpSqp, HelpNamesTheActionReference) {
    const KelpRun r = kelp("sqp --help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("kelp sqp actions [--markdown]"), std::string::npos) << r.out;
}

TEST(KelpSqp, ActionsListsEveryActionAndParameterOfTheRows) {
    // The loops below read the rows in this process, which therefore needs its own registration;
    // kelp runs as a separate program and shares no memory with the test.
    testsupport::register_actions();
    const KelpRun text = kelp("sqp actions");
    const KelpRun md = kelp("sqp actions --markdown");
    ASSERT_EQ(text.code, 0) << text.err;
    ASSERT_EQ(md.code, 0) << md.err;
    // Both positions only move forward: each search starts where the previous match began. Finding
    // every entry this way proves the order as well, since an entry printed too early lies behind
    // the position and is not found.
    std::size_t at_text = 0, at_md = 0;
    for (std::size_t cls = 0; cls < action_class_count; ++cls) {
        const std::string class_word(action_class_words[cls]);
        for (const ActionRow& row : actions_of(static_cast<ActionClass>(cls))) {
            const std::string head = class_word + " " + std::string(row.action);
            // In the rows' order, each action with its help, then each parameter by position.
            at_text = text.out.find(head + ": " + std::string(row.help) + "\n", at_text);
            // Has to end the test: the position is now npos, and every later search from there
            // would fail as well and bury the first cause.
            ASSERT_NE(at_text, std::string::npos) << head;
            at_md = md.out.find("### " + head + "\n", at_md);
            ASSERT_NE(at_md, std::string::npos) << head;
            for (std::size_t i = 0; i < row.params.size(); ++i) {
                const ActionParam& p = row.params[i];
                // The two spaces after the name keep a longer name with the same beginning from
                // matching. The index starts at 0 for each action.
                at_text = text.out.find("  " + std::to_string(i) + " " + std::string(p.name) + "  ", at_text);
                ASSERT_NE(at_text, std::string::npos) << head << " " << p.name;
                // Continues from the parameter's own line, so the help has to follow its
                // parameter; the same wording further up does not count.
                at_text = text.out.find(std::string(p.help), at_text);
                ASSERT_NE(at_text, std::string::npos) << head << " " << p.name;
                at_md = md.out.find("| " + std::to_string(i) + " | `" + std::string(p.name) + "` |", at_md);
                ASSERT_NE(at_md, std::string::npos) << head << " " << p.name;
            }
        }
    }
}

TEST(KelpSqp, ActionsShowKindsDefaultsRangesAndWords) {
    const KelpRun text = kelp("sqp actions");
    ASSERT_EQ(text.code, 0);
    // Samples of the forms a line can take: separate rules below and above a range, one rule for
    // both sides, a text without a range, a default with its word, and words listed with their
    // meaning. Most run to the newline, so anything added at the end of such a line fails too.
    for (const char* expected : {
             "  2 LAYERS  integer, number, default 0, range 2 to 50, below ignored, above clamped\n",
             "  2 AMOUNT  integer, number, default 0, range 0 to 10000, outside clamped\n",
             "  1 CNAME  text, camera (the exact upper-cased name), default empty\n",
             "  2 STYLE  integer, word, default 0 (QUAD), range 0 to 4, outside ignored\n",
             "      -1 RESTORE: back to the undeformed mesh\n",
             "      MODULATE: the texture times the corner colours\n",
             "          4 STENCIL: clears the stencil buffer\n",
         })
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected;
}

TEST(KelpSqp, ActionsPrintTheSameEveryRun) {
    // Two separate processes print the list, so an order that hung on memory addresses or other
    // state of a single run could show up as a difference.
    EXPECT_EQ(kelp("sqp actions --markdown").out, kelp("sqp actions --markdown").out);
}

}  // namespace
