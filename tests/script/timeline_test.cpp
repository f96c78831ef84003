/*
 * Checks how a binary show script becomes events timed in frames, and how a parameter yields its
 * value at a given time. The loader tests describe an SqpFile in seconds, fractions and degrees,
 * turn it into bytes with sqp_write, and pass them to timeline_load_memory, or to sqp_read for its
 * report on where reading stopped. The evaluation tests mostly fill in a TimelineParam by hand and
 * call param_eval with a time and the event length. Spectrum parameters also read the shared array
 * behind music_spectrum(), which therefore has to be filled before the call.
 */
#include "script/script_local.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include <unistd.h>

#include "music/music.h"
#include "temp_dir.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// The limits are finite but very wide, so clamping does not touch the values used here. The mode
// keeps the default of SqpParam until the caller sets one.
SqpParam constant_param(const std::string& name, double value, const std::string& text = "") {
    SqpParam p;
    p.name = name;
    p.constant = value;
    p.minimum = -1e30;
    p.maximum = 1e30;
    p.text = text;
    return p;
}

// key_count is set apart from the keys, so a test can raise it afterwards and promise more keys
// than it writes.
SqpParam keyed_param(uint8_t mode, std::vector<SqpKey> keys) {
    SqpParam p = constant_param("X", 0.0);
    p.mode = mode;
    p.key_count = static_cast<uint8_t>(keys.size());
    p.keys = std::move(keys);
    return p;
}

// Start and length are in seconds. The event carries one command, with lower-case letters in its
// names so that the loader's upper-casing can be seen.
SqpEvent event_at(double start, double length, std::vector<SqpParam> params = {}) {
    SqpEvent e;
    e.name = "ev";
    e.start = start;
    e.length = length;
    e.speed = 1.0;
    e.enabled = 1;
    e.layer = 3;
    SqpCommand c;
    c.class_name = "Sprite";
    c.action = "render";
    c.params = std::move(params);
    e.commands.push_back(std::move(c));
    return e;
}

SqpFile two_event_file() {
    SqpFile f;
    f.header1 = "NEBEL SEQUENCE";
    f.header2 = "v1";
    f.start = 2.0;
    f.end = 100.0;
    f.title = "Nebelglanz";
    // Out of order, so that the loader's sorting can be seen: at 60 frames a second these become
    // 150 and 60.
    f.markers = {2.5, 1.0};
    f.events.push_back(event_at(1.0, 2.0, {constant_param("Name", 0.0, "Kaktus"),
                                           keyed_param(1, {{0.0, 0.0}, {1.0, 1.0}})}));
    f.events.push_back(event_at(5.0, 1.0, {constant_param("speed", 0.25)}));
    return f;
}

TimelineScript load(const std::vector<uint8_t>& bytes) {
    TimelineScript s;
    timeline_load_memory(s, bytes.data(), bytes.size());
    return s;
}

// The limits are infinite and no keys are added, so a test sees the raw result until it narrows
// the limits or fills the track.
TimelineParam param_with(int32_t mode) {
    TimelineParam p;
    p.mode = mode;
    p.minimum = -inf;
    p.maximum = inf;
    return p;
}

// ---- The file format and the loader ------------------------------------------

TEST(TimelineLoader, ReadsEveryFieldTheShowUses) {
    const TimelineScript s = load(sqp_write(two_event_file()));
    EXPECT_EQ(s.start_frame, 120);
    EXPECT_EQ(s.end_frame, 6000);
    EXPECT_EQ(s.marker_frames, (std::vector<int32_t>{60, 150}));  // in frames, ascending
    ASSERT_EQ(s.events.size(), 2u);
    const TimelineEvent& e = s.events[0];
    EXPECT_EQ(e.start, 60);
    EXPECT_EQ(e.length, 120);
    EXPECT_EQ(e.layer, 3);
    EXPECT_EQ(e.speed, 1.0f);
    EXPECT_TRUE(e.enabled);
    ASSERT_EQ(e.commands.size(), 1u);
    EXPECT_EQ(e.commands[0].class_name, "SPRITE");  // upper-cased
    EXPECT_EQ(e.commands[0].action, "RENDER");
    ASSERT_EQ(e.commands[0].params.size(), 2u);
    EXPECT_EQ(e.commands[0].params[0].name, "NAME");
    EXPECT_EQ(e.commands[0].params[0].text, "KAKTUS");
    EXPECT_EQ(s.events[1].commands[0].params[0].constant, 0.25f);
}

TEST(TimelineLoader, UpperCasesOnlyAsciiLettersAndCutsLongLines) {
    SqpFile f;
    // 301 characters go in and 255 come out, so the final z is lost.
    f.events.push_back(event_at(0, 1, {constant_param("x", 0, std::string(300, 'q') + "z")}));
    f.events[0].commands[0].class_name = "gl\xe4-\x01z";
    const TimelineScript s = load(sqp_write(f));
    EXPECT_EQ(s.events[0].commands[0].class_name, "GL\xe4-\x01Z");
    EXPECT_EQ(s.events[0].commands[0].params[0].text, std::string(255, 'Q'));
}

TEST(TimelineLoader, SecondsBecomeFramesWithTiesToEven) {
    // Seconds are multiplied by 60 and rounded: 0.125 gives 7.5 and goes to 8, 0.375 gives 22.5
    // and goes to 22. Values out of range stop at the int32_t limits, and a NaN becomes 0.
    const std::pair<double, int32_t> cases[] = {
        {1.5, 90}, {0.0125, 1}, {0.125, 8}, {0.375, 22}, {0.0083, 0}, {-0.125, -8},
        {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {std::nan(""), 0}};
    for (auto [seconds, frames] : cases) {
        EXPECT_EQ(timeline_frames(seconds), frames) << seconds;
        SqpFile f;
        f.start = seconds;
        f.events.push_back(event_at(seconds, seconds));
        f.events[0].time_offset = seconds;
        const TimelineScript s = load(sqp_write(f));
        EXPECT_EQ(s.start_frame, frames);
        EXPECT_EQ(s.events[0].start, frames);
        EXPECT_EQ(s.events[0].length, frames);
        EXPECT_EQ(s.events[0].time_offset, frames);
    }
}

TEST(TimelineLoader, KeyTimesAreFractionsOfLengthPlusOne) {
    // Lengths in frames; (length + 1) * fraction, ties to even.
    struct Case {
        int32_t length_frames;
        double fraction;
        int32_t time;
    } cases[] = {{119, 0.0, 0}, {119, 0.5, 60}, {119, 1.0, 120}, {2, 0.5, 2},
                 {4, 0.5, 2},   {6, 0.5, 4},    {9, 0.25, 2},    {0, 1.0, 1}};
    // Length 2 with 0.5 gives 3 * 0.5 = 1.5 and rounds to 2; length 4 gives 2.5 and also rounds to
    // 2. Because of the plus one, a key at fraction 1.0 lies one frame past the length, at 120 for
    // 119.
    for (const Case& c : cases) {
        SqpFile f;
        f.events.push_back(event_at(0, c.length_frames / 60.0, {keyed_param(1, {{c.fraction, 3.0}})}));
        const TimelineScript s = load(sqp_write(f));
        ASSERT_EQ(s.events[0].length, c.length_frames);
        const SplineTrack& t = s.events[0].commands[0].params[0].track;
        ASSERT_EQ(t.count, 1u);
        EXPECT_EQ(t.keys[0].time, c.time) << c.length_frames << " * " << c.fraction;
        EXPECT_EQ(t.keys[0].tension, 0.5f);
        EXPECT_EQ(t.keys[0].x, 3.0f);
        EXPECT_EQ(t.keys[0].y, 0.0f);
    }
}

TEST(TimelineLoader, AKeyPastTheEndOfTheEventEndsTheKeyList) {
    // Five keys promised, the third at 1.0: the file continues with the
    // minimum right after it.
    SqpFile f;
    SqpParam p = keyed_param(2, {{0.0, 1.0}, {0.5, 2.0}, {1.0, 3.0}});
    p.key_count = 5;
    p.minimum = -7.0;
    p.maximum = 9.0;
    p.text = "after";
    f.events.push_back(event_at(0, 2.0, {p, constant_param("next", 4.0)}));
    f.events.push_back(event_at(3.0, 1.0));
    const TimelineScript s = load(sqp_write(f));
    ASSERT_EQ(s.events.size(), 2u);
    const TimelineParam& q = s.events[0].commands[0].params[0];
    // The capacity comes from the promised count, while count holds the keys found. Had the loader
    // read on, it would have taken the minimum for a key, and the next parameter and event would
    // not line up.
    EXPECT_EQ(q.track.capacity, 5u);
    EXPECT_EQ(q.track.count, 3u);
    EXPECT_EQ(q.minimum, -7.0f);
    EXPECT_EQ(q.maximum, 9.0f);
    EXPECT_EQ(q.text, "AFTER");
    EXPECT_EQ(s.events[0].commands[0].params[1].constant, 4.0f);
    EXPECT_EQ(s.events[1].start, 180);
    // 0.999 itself does not end the list; anything above it does.
    SqpFile g;
    // The second key lies just above 0.999. It is still stored and then closes the list, so two
    // keys arrive though three were promised.
    SqpParam r = keyed_param(1, {{0.999, 1.0}, {0.9990000000000001, 2.0}});
    r.key_count = 3;
    g.events.push_back(event_at(0, 1.0, {r}));
    EXPECT_EQ(load(sqp_write(g)).events[0].commands[0].params[0].track.count, 2u);
}

TEST(TimelineLoader, TangentsAreMadeForKeyedParameters) {
    SqpFile f;
    f.events.push_back(event_at(0, 1.0, {keyed_param(2, {{0.0, 0.0}, {0.5, 4.0}, {1.0, 2.0}})}));
    const TimelineScript s = load(sqp_write(f));
    const SplineTrack& t = s.events[0].commands[0].params[0].track;
    // (2 - 0) * 0.5 = 1. This needs the key at 1.0, so the tangents can only be made once the
    // whole list is in.
    EXPECT_EQ(t.keys[1].tan_x, 1.0f);
    EXPECT_EQ(t.keys[0].tan_x, 0.0f);
}

TEST(TimelineLoader, PhaseIsReadInDegreesAndNumbersNarrowToFloat32) {
    SqpFile f;
    SqpParam p = constant_param("R", 0.1);
    p.phase_deg = 90.0;
    p.frequency = 1.0 / 3.0;
    f.events.push_back(event_at(0, 1.0, {p}));
    f.events[0].speed = 0.7;
    const TimelineScript s = load(sqp_write(f));
    const TimelineParam& q = s.events[0].commands[0].params[0];
    // Ninety degrees are about 1.5708 radians. The product is formed in long double and narrowed
    // once at the end, which matters because the comparison is exact.
    EXPECT_EQ(q.phase, static_cast<float>(90.0L * 3.1415926536L / 180.0L));
    EXPECT_EQ(q.constant, 0.1f);
    EXPECT_EQ(q.frequency, static_cast<float>(1.0 / 3.0));
    EXPECT_EQ(s.events[0].speed, 0.7f);
}

TEST(TimelineLoader, DisabledEventsAndLayersAreKeptAsStored) {
    SqpFile f;
    f.events.push_back(event_at(0, 1.0));
    // A disabled event stays in the list with its flag cleared, so event indices still match the
    // file. A non-zero value such as 77 counts as enabled.
    f.events[0].enabled = 0;
    f.events[0].layer = 200;
    f.events.push_back(event_at(0, 1.0));
    f.events[1].enabled = 77;
    const TimelineScript s = load(sqp_write(f));
    EXPECT_FALSE(s.events[0].enabled);
    EXPECT_EQ(s.events[0].layer, 200);
    EXPECT_TRUE(s.events[1].enabled);
}

TEST(TimelineLoader, AReloadWithFewerEventsLeavesNoTraceOfTheOldOnes) {
    TimelineScript s = load(sqp_write(two_event_file()));
    ASSERT_EQ(s.events.size(), 2u);
    SqpFile smaller;
    smaller.end = 1.0;
    smaller.events.push_back(event_at(0.5, 0.25));
    const std::vector<uint8_t> bytes = sqp_write(smaller);
    // Loading into a used object has to clear it first. The smaller file has no parameters, so one
    // left over from the first load would show.
    timeline_load_memory(s, bytes.data(), bytes.size());
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.start_frame, 0);
    EXPECT_EQ(s.end_frame, 60);
    EXPECT_EQ(s.events[0].start, 30);
    EXPECT_TRUE(s.events[0].commands[0].params.empty());
    timeline_load_memory(s, nullptr, 0);
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.end_frame, 0);
}

TEST(TimelineLoader, EveryCutOfTheDataKeepsTheWholeEventsBeforeIt) {
    const SqpFile f = two_event_file();
    const std::vector<uint8_t> bytes = sqp_write(f);
    // Where each event ends: the file with only the first k events.
    SqpFile prefix = f;
    prefix.events.clear();
    const std::size_t header_end = sqp_write(prefix).size();
    prefix.events.push_back(f.events[0]);
    const std::size_t first_end = sqp_write(prefix).size();
    ASSERT_LT(first_end, bytes.size());
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        // A copy of exactly the cut length, so that the sanitizer sees any
        // read past it.
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
        SqpFile read;
        const SqpReadResult r = sqp_read(part, read);
        // Only the LF after the very last CR may be missing.
        EXPECT_EQ(r.complete, cut == bytes.size() - 1) << cut;
        EXPECT_LE(r.stop_offset, cut);
        const TimelineScript s = load(part);
        // An event is whole one byte before its end, because its last line may lack the byte after
        // the CR. So a cut at first_end - 1 yields one event, and a cut at size - 1 yields both.
        const std::size_t whole = (cut >= first_end - 1 ? 1 : 0) + (cut == bytes.size() - 1 ? 1 : 0);
        EXPECT_EQ(s.events.size(), whole) << "cut at " << cut;
        EXPECT_EQ(r.header_complete, cut >= header_end) << cut;
        if (cut >= header_end) {
            EXPECT_EQ(s.start_frame, 120);
            EXPECT_EQ(s.end_frame, 6000);
        }
    }
    SqpFile read;
    const SqpReadResult r = sqp_read(bytes, read);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.stop_offset, bytes.size());
    EXPECT_EQ(r.trailing_bytes, 0u);
    EXPECT_EQ(r.odd_line_ends, 0u);
}

TEST(TimelineLoader, CountsThatRunPastTheDataStopTheReading) {
    std::vector<uint8_t> bytes = sqp_write(two_event_file());
    // The event count sits right before the first event's name "ev\r\n".
    SqpFile header_only = two_event_file();
    header_only.events.clear();
    // A file without events ends with its four-byte event count, so stepping back four bytes finds
    // the field, at the same offset as in the full file.
    const std::size_t count_at = sqp_write(header_only).size() - 4;
    struct Case {
        int32_t count;
        std::size_t events;
        bool complete;
    } cases[] = {{1000, 2, false}, {INT32_MAX, 2, false}, {1, 1, true}, {0, 0, true}, {-5, 0, true}};
    // A count that is too large still delivers the two real events but is reported as incomplete.
    // A count of 1 leaves the second event as trailing bytes, and a negative one reads as zero and
    // is flagged.
    for (const Case& c : cases) {
        std::vector<uint8_t> b = bytes;
        std::memcpy(b.data() + count_at, &c.count, 4);
        SqpFile read;
        const SqpReadResult r = sqp_read(b, read);
        EXPECT_EQ(r.complete, c.complete) << c.count;
        EXPECT_EQ(r.negative_count, c.count < 0) << c.count;
        EXPECT_EQ(read.events.size(), c.events) << c.count;
        EXPECT_EQ(load(b).events.size(), c.events) << c.count;
        if (c.count == 1) {
            EXPECT_GT(r.trailing_bytes, 0u);
        }
    }
    // A marker count far beyond the data: nothing reserved, nothing read.
    std::vector<uint8_t> b = bytes;
    const int32_t markers = INT32_MAX;
    // header1 "NEBEL SEQUENCE" CR LF, header2 "v1" CR LF, start, "" CR LF,
    // three f64, title "Nebelglanz" CR LF, then the marker count.
    const std::size_t at = 16 + 4 + 8 + 2 + 24 + 12;
    // The offset is 66. The reader goes on past the two real markers and takes the data behind
    // them for marker times until it runs out, so no event is reached.
    std::memcpy(b.data() + at, &markers, 4);
    SqpFile read;
    const SqpReadResult r = sqp_read(b, read);
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.header_complete);
    EXPECT_EQ(r.stopped_in, "marker time");
    EXPECT_TRUE(read.events.empty());
}

TEST(TimelineLoader, StopReportSaysWhereTheDataRanOut) {
    const std::vector<uint8_t> bytes = sqp_write(two_event_file());
    // The last parameter ends with its maximum and an empty text, CR LF.
    const std::pair<std::size_t, const char*> cases[] = {
        {bytes.size() - 2, "event 1, command 0, parameter 0: parameter text"},
        {bytes.size() - 3, "event 1, command 0, parameter 0: maximum"},
        {5, "header line 1"},
        {0, "header line 1"},
        {17, "header line 2"}};
    // Positions in the report count from zero, so event 1 is the second. Cutting two bytes removes
    // the CR LF of the empty text; cutting three also takes the last byte of the maximum. Cut 17
    // is one byte past the 16 of the first line.
    for (auto [cut, where] : cases) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        SqpFile read;
        const SqpReadResult r = sqp_read(part, read);
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.stopped_in, where);
    }
}

TEST(TimelineLoader, TheLastLineMayLackTheByteAfterItsCarriageReturn) {
    std::vector<uint8_t> bytes = sqp_write(two_event_file());
    bytes.pop_back();  // drop the final LF
    SqpFile read;
    const SqpReadResult r = sqp_read(bytes, read);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.odd_line_ends, 1u);
    EXPECT_EQ(load(bytes).events.size(), 2u);
    // Any byte after a CR is skipped, not only LF.
    SqpFile f;
    f.title = "T";
    std::vector<uint8_t> b = sqp_write(f);
    // Two empty lines, 8 bytes of start, another empty line and 24 bytes of numbers put the T at
    // 38 and its CR at 39.
    const std::size_t title_end = 2 + 2 + 8 + 2 + 24 + 1;  // the CR after "T"
    ASSERT_EQ(b[title_end], '\r');
    b[title_end + 1] = 'x';
    const SqpReadResult r2 = sqp_read(b, read);
    EXPECT_TRUE(r2.complete);
    EXPECT_EQ(read.title, "T");
    EXPECT_EQ(r2.odd_line_ends, 1u);
}

TEST(TimelineLoader, LoadsAFileFromDiskAndAMissingFileAsEmpty) {
    const std::string dir = ::testing::TempDir();
    // Loose files are read inside the working directory only.
    const testsupport::ScopedWorkingDir in_temp(dir);
    // The process id keeps test runs that share the directory from overwriting each other's file.
    const std::string name = dir + "timeline_test_script_" + std::to_string(getpid()) + ".sqp";
    const std::vector<uint8_t> bytes = sqp_write(two_event_file());
    // The stream is a temporary that closes at the end of this statement, so the data is flushed
    // before the load.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    TimelineScript s;
    timeline_load_file(s, name.c_str());
    EXPECT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.end_frame, 6000);
    std::remove(name.c_str());
    // The script is still filled from the first load, so this also shows that a missing file
    // clears it.
    timeline_load_file(s, name.c_str());
    EXPECT_TRUE(s.events.empty());
    EXPECT_EQ(s.start_frame, 0);
}

// ---- Parameter evaluation ----------------------------------------------------

TEST(ParamEval, ConstantAndTracksAreClampedToMinimumAndMaximum) {
    TimelineParam p = param_with(param_mode_constant);
    p.constant = 1.4f;
    p.minimum = 0.0f;
    p.maximum = 1.0f;
    EXPECT_EQ(param_eval(p, 0, 10), 1.0f);
    p.constant = -0.5f;
    EXPECT_EQ(param_eval(p, 0, 10), 0.0f);
    p.constant = 0.5f;
    EXPECT_EQ(param_eval(p, 0, 10), 0.5f);
    // Minimum above maximum: below the minimum gives the minimum, all else the maximum.
    p.minimum = 5.0f;
    p.maximum = 2.0f;
    // The minimum is tested first: 3 is below 5 and yields 5, while 5 and 7 pass that test and
    // then exceed 2. std::clamp requires its limits in order, so it cannot stand in here.
    const std::pair<float, float> cases[] = {{1.0f, 5.0f}, {3.0f, 5.0f}, {5.0f, 2.0f}, {7.0f, 2.0f}};
    for (auto [value, want] : cases) {
        p.constant = value;
        EXPECT_EQ(param_eval(p, 0, 10), want) << value;
    }
}

TEST(ParamEval, LinearAndSmoothModesReadTheTrack) {
    TimelineParam p = param_with(param_mode_linear);
    p.maximum = 1.0f;
    spline_init(p.track, 3);
    spline_add_key(p.track, 0, 0.5f, 0.0f, 0, 0);
    spline_add_key(p.track, 10, 0.5f, 1.4f, 0, 0);
    spline_add_key(p.track, 20, 0.5f, 0.0f, 0, 0);
    spline_compute_tangents(p.track);
    // Halfway from 0 to 1.4. The last argument is the event length: 19 matches a track whose final
    // key is at 20.
    EXPECT_EQ(param_eval(p, 5, 19), 0.7f);
    EXPECT_EQ(param_eval(p, 10, 19), 1.0f);  // the curve reaches 1.4, clamped
    p.mode = param_mode_smooth;
    float x = 0, y = 0, z = 0;
    // At time 14 the curve stays below the maximum, s = 0.4 giving 0.648 * 1.4 = 0.907, so the
    // clamp cannot hide a wrong curve.
    spline_eval_hermite(p.track, 14, x, y, z);
    EXPECT_EQ(param_eval(p, 14, 19), x);
    EXPECT_EQ(param_eval(p, 10, 19), 1.0f);
}

TEST(ParamEval, UnknownModesAndEmptyTracksGiveTheClampedConstant) {
    // The two track modes are listed because without keys they fall back to the constant as well.
    // Reserved capacity changes nothing, since the number of keys decides.
    for (int32_t mode : {param_mode_linear, param_mode_smooth, 4, 99, 101, 255, -1}) {
        TimelineParam p = param_with(mode);
        p.constant = 3.0f;
        EXPECT_EQ(param_eval(p, 7, 10), 3.0f) << mode;
        p.maximum = 2.0f;
        EXPECT_EQ(param_eval(p, 7, 10), 2.0f) << mode;
        spline_init(p.track, 4);  // capacity, but no key
        EXPECT_EQ(param_eval(p, 7, 10), 2.0f) << mode;
    }
}

TEST(ParamEval, SineWithAPhaseOfNinetyDegreesStartsAtItsMaximum) {
    SqpFile f;
    SqpParam sp = constant_param("A", 0.0);
    sp.mode = 3;
    sp.frequency = 1.0;
    sp.amplitude = 2.0;
    sp.offset = 0.5;
    sp.phase_deg = 90.0;
    f.events.push_back(event_at(0, 1.0, {sp}));
    const TimelineScript s = load(sqp_write(f));
    EXPECT_FLOAT_EQ(param_eval(s.events[0].commands[0].params[0], 0, 60), 2.5f);
}

TEST(ParamEval, SineAdvancesByPiOverHalfTheLengthPlusOne) {
    TimelineParam p = param_with(param_mode_sine);
    p.frequency = 1.0f;
    p.amplitude = 1.0f;
    // Length 119: divisor 60, one full period in 120 frames.
    for (int32_t t = 0; t <= 240; t += 5) {
        const float want = static_cast<float>(std::sin(static_cast<long double>(t) * 3.1415926536L / 60.0L));
        EXPECT_EQ(param_eval(p, t, 119), want) << t;
    }
    EXPECT_NEAR(param_eval(p, 30, 119), 1.0f, 1e-6f);
    EXPECT_NEAR(param_eval(p, 90, 119), -1.0f, 1e-6f);
    EXPECT_EQ(param_eval(p, 30, 118), param_eval(p, 30, 119));  // halving truncates
    // A negative length is halved as an unsigned number: -2 gives a divisor
    // of 2^31, so T = 2^30 is a quarter period.
    EXPECT_NEAR(param_eval(p, 1 << 30, -2), 1.0f, 1e-6f);
    EXPECT_NEAR(param_eval(p, 1 << 29, -1), std::sqrt(0.5f), 1e-6f);
    p.amplitude = 10.0f;
    p.offset = 100.0f;
    p.maximum = 105.0f;
    EXPECT_EQ(param_eval(p, 30, 119), 105.0f);
}

// The spectrum is shared state. Clearing it before a test keeps earlier contents out of the
// expected values, and clearing it afterwards keeps these values out of later tests.
class SpectrumParam : public ::testing::Test {
protected:
    void SetUp() override { music_spectrum().fill(0.0f); }
    void TearDown() override { music_spectrum().fill(0.0f); }
};

TEST_F(SpectrumParam, WidthZeroReadsOneBinWithoutDividing) {
    TimelineParam p = param_with(param_mode_spectrum);
    p.frequency = 0.5f;  // rnd(255.5) = 256
    p.amplitude = 3.0f;
    p.offset = 1.0f;
    music_spectrum()[256] = 2.0f;
    music_spectrum()[255] = 100.0f;
    // 2 * 3 + 1 = 7. The tie at 255.5 goes to the even bin 256; rounding down to 255 would give
    // 301.
    EXPECT_EQ(param_eval(p, 0, 10), 7.0f);
    p.frequency = 1.0f;  // bin 511
    music_spectrum()[511] = 0.5f;
    EXPECT_EQ(param_eval(p, 0, 10), 2.5f);
    p.frequency = 2.0f;  // rnd(1022) AND 511 = 510
    music_spectrum()[510] = 4.0f;
    EXPECT_EQ(param_eval(p, 0, 10), 13.0f);
}

TEST_F(SpectrumParam, ABandAroundZeroWrapsAndWeighsByTheRootOfATriangle) {
    TimelineParam p = param_with(param_mode_spectrum);
    p.frequency = 0.0f;
    p.phase = 10.0f / 511.0f;  // n = 10, h = 5: bins 507..511 and 0..5
    p.amplitude = 1.0f;
    // The band has n + 1 = 11 bins, and the divisor is that count times the root of h times 0.7.
    const long double divisor = 11.0L * std::sqrt(5.0L) * 0.7L;
    for (int bin = 500; bin < 512 + 12; ++bin) {
        // With a single lit bin the result is that bin's weight over the divisor: sqrt(6) in the
        // middle at bin 0, sqrt(1) at bins 507 and 5, and nothing at 506 and 6.
        music_spectrum().fill(0.0f);
        music_spectrum()[bin & 511] = 1.0f;
        // Counted from the first bin of the band, modulo 512: bin 507 is 0, bin 0 is 5, and bin
        // 506 becomes 511 and falls outside.
        const int i = ((bin & 511) - (0 - 5)) & 511;  // position in the band
        const bool inside = i <= 10;
        const float want =
            inside ? static_cast<float>(std::sqrt(static_cast<long double>(6 - std::abs(i - 5))) / divisor)
                   : 0.0f;
        EXPECT_EQ(param_eval(p, 0, 10), want) << "bin " << (bin & 511);
    }
}

TEST_F(SpectrumParam, TheWidestBandAveragesTheWholeSpectrum) {
    TimelineParam p = param_with(param_mode_spectrum);
    p.frequency = 0.5f;
    p.phase = 1.0f;  // n = 511, h = 255
    p.amplitude = 1.0f;
    music_spectrum().fill(1.0f);
    long double sum = 0;
    // There are 512 positions but h is 255, so the triangle is lopsided: position 0 weighs
    // sqrt(1), position 511 weighs sqrt(256 - 256) = 0.
    for (int i = 0; i <= 511; ++i) sum += std::sqrt(static_cast<long double>(256 - std::abs(i - 255)));
    const float want = static_cast<float>(sum / (512.0L * std::sqrt(255.0L) * 0.7L));
    EXPECT_EQ(param_eval(p, 0, 10), want);
    // Negative widths make an empty band: only the offset is left.
    p.phase = -0.5f;
    p.offset = 0.25f;
    EXPECT_EQ(param_eval(p, 0, 10), 0.25f);
    // Centres and widths far outside 0..1 neither overflow nor read outside.
    p.phase = 3.0f;
    p.frequency = -1e30f;
    EXPECT_TRUE(std::isfinite(param_eval(p, 0, 10)));
}

// A band wider than the spectrum is read as the whole spectrum once: the
// value of width 1 at the same centre, for 512 bins of work, however large
// the width. (Going round the bins again would cost billions of steps for
// a phase of 10^7 and add nothing new.)
TEST_F(SpectrumParam, WidthsPastTheWholeSpectrumReadItOnce) {
    // An uneven pattern, because in a flat spectrum a band starting at the wrong bin would give
    // the same sum.
    for (int bin = 0; bin < 512; ++bin) music_spectrum()[bin] = static_cast<float>((bin * 37) % 101) / 100.0f;
    TimelineParam p = param_with(param_mode_spectrum);
    p.amplitude = 1.0f;
    for (const float centre : {0.0f, 0.3f, 0.5f, 1.0f}) {
        p.frequency = centre;
        p.phase = 1.0f;
        const float whole = param_eval(p, 0, 10);
        for (const float width : {1.001f, 1.5f, 4.0f, 1e7f, 1e30f, INFINITY}) {
            p.phase = width;
            // Cleared right before the call, so the count covers this one evaluation and not the
            // reference above.
            script_state().spectrum_bins_read = 0;
            // Asserts, in rising widths: a band that is not bounded fails at
            // the first width instead of running the huge ones.
            const float got = param_eval(p, 0, 10);
            ASSERT_EQ(script_state().spectrum_bins_read, 512u) << "centre " << centre << " width " << width;
            ASSERT_EQ(got, whole) << "centre " << centre << " width " << width;
        }
    }
}

}  // namespace
