// kelp live, the editor, driven through its terminal while the live link's
// own client plays the show: what each command makes the show do, what a
// save sends, and what the editor refuses.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "live/live.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using livetest::Child;
using livetest::slurp;
using livetest::until;

void write_text(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".new";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, path);
}

// Two events, at 4 s and at 9.5 s.
const char* two_events =
    "end 40s\n"
    "event a\n  start 4s\n  length 1s\n  layer 1\n"
    "event b\n  start 9.5s\n  length 1s\n  layer 2\n";

struct Session {
    fs::path dir;
    LiveAddress address;
    Child kelp;
    LiveClient show;

    explicit Session(const std::string& name, const std::vector<std::string>& extra = {},
                     const std::string& timeline = two_events) {
        dir = fs::path(::testing::TempDir()) / name;
        fs::create_directories(dir / "data");
        write_text(dir / "t.txt", timeline);
        address.path = (dir / "live.sock").string();
        std::vector<std::string> argv = {testsupport::kelp_binary().string(), "live", "--socket", address.path,
                                         "--data", (dir / "data").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back((dir / "t.txt").string());
        kelp = Child::spawn(argv, out(), true);
    }
    ~Session() {
        show.stop();
        kelp.end();
    }
    fs::path out() const { return dir / "kelp.out"; }
    std::string said() const { return slurp(out()); }
    // The show connects in the mode given (debug mode: the editor's).
    bool connect(LiveShowMode mode = LiveShowMode::debug,
                 const char* greeting = "the show is connected") {
        show.set_mode(mode);
        return until([&] { return said().find("waiting for the show") != std::string::npos; }, 20s) &&
               show.start(address) && until([&] { return said().find(greeting) != std::string::npos; }, 10s);
    }
    std::size_t count(const std::string& text) const {
        const std::string all = said();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // True once the editor's "pos" prints the position q (40 ms units).
    bool editor_knows(int32_t q) {
        char want[64];
        std::snprintf(want, sizeof want, "position %.2f s", q / 25.0);
        return until(
            [&] {
                kelp.say("pos");
                std::this_thread::sleep_for(20ms);
                const std::string text = said();
                const auto last = text.rfind("position ");
                return last != std::string::npos && text.compare(last, std::strlen(want), want) == 0;
            },
            10s);
    }
    // Plays at q until the editor answers with something else; that answer.
    int32_t answer_at(int32_t q) {
        int32_t r = q;
        until([&] { return (r = show.set_frame(q)) != q; }, 5s);
        return r;
    }
};

TEST(KelpLive, SendsTheTimelineOnConnectAndOnEverySave) {
    Session s("saves");
    ASSERT_TRUE(s.connect()) << s.said();
    ASSERT_TRUE(until([&] { return s.show.reload(); }, 10s)) << s.said();
    const std::vector<uint8_t> first(s.show.script_data(), s.show.script_data() + s.show.script_length());
    // The data directory's archive holds it; no loose file shadows it.
    const auto kept = testsupport::run_kelp("pak cat " + testsupport::quoted(s.dir / "data" / "nyx.dat") +
                                            " scr/script.sqp");
    EXPECT_EQ(std::vector<uint8_t>(kept.out.begin(), kept.out.end()), first) << kept.err;
    EXPECT_FALSE(fs::exists(s.dir / "data" / "scr"));

    write_text(s.dir / "t.txt", std::string(two_events) + "event c\n  start 20s\n");
    ASSERT_TRUE(until([&] { return s.show.reload(); }, 10s)) << s.said();
    EXPECT_GT(s.show.script_length(), static_cast<int32_t>(first.size()));
    EXPECT_NE(s.said().find("compiled"), std::string::npos);

    // An error: file and line, and nothing is sent.
    write_text(s.dir / "t.txt", std::string(two_events) + "event d\n  colour red\n");
    ASSERT_TRUE(until([&] { return s.said().find("t.txt:11:") != std::string::npos; }, 10s)) << s.said();
    EXPECT_NE(s.said().find("the show keeps the last good timeline"), std::string::npos);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(s.show.reload());

    // A mistake only the actions' declarations reveal: line, column, and
    // nothing is sent either.
    write_text(s.dir / "t.txt", std::string(two_events) + "event d\n  command SPRITE ANIMATEX\n");
    ASSERT_TRUE(until([&] { return s.said().find("t.txt:11:18: error: SPRITE has no action \"ANIMATEX\"") !=
                                   std::string::npos; }, 10s))
        << s.said();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(s.show.reload());
}

TEST(KelpLive, ALooseTimelineItDidNotWriteIsNamedAndLeft) {
    // Another spelling than the one earlier editors wrote: an author's file.
    const fs::path dir = fs::path(::testing::TempDir()) / "foreign";
    fs::create_directories(dir / "data" / "SCR");
    std::ofstream(dir / "data" / "SCR" / "Script.SQP") << "an author's own";
    Session s("foreign");
    ASSERT_TRUE(until([&] { return s.said().find("kelp live did not write it") != std::string::npos; }, 20s))
        << s.said();
    EXPECT_NE(s.said().find("Script.SQP overrides the timeline in"), std::string::npos) << s.said();
    EXPECT_EQ(slurp(dir / "data" / "SCR" / "Script.SQP"), "an author's own");
}

TEST(KelpLive, TerminalCommandsMoveTheShow) {
    // Ends at 80 s, so that 1:02.5 is inside it.
    Session s("commands", {"--bpm", "150"}, std::string("end 80s\n") + (two_events + 8));
    ASSERT_TRUE(s.connect()) << s.said();
    s.show.set_frame(100);  // the show plays at 4 s and reports it
    ASSERT_TRUE(s.editor_knows(100)) << s.said();

    struct Case {
        const char* command;
        int32_t from;  // where the show plays when the command comes
        int32_t to;    // where the editor sends it, in 40 ms units
    };
    const Case cases[] = {
        {"g 12.52", 100, 313},
        {"g 12.5", 100, 312},     // the nearest 40 ms, ties to even as everywhere in the show
        {"g 1:02.5", 100, 1562},
        {"g 1:02.54", 100, 1564},
        {"+", 250, 260},          // a beat at 150 bpm is 0.4 s
        {"- 4", 250, 210},
        {"- 100", 250, 0},        // never before the start
        {"n", 100, 238},          // 4 s is event a's own start: on to b at 9.5 s
        {"b", 238, 100},
        {"b", 500, 238},
    };
    for (const Case& c : cases) {
        // The editor learns the show's position from its reports.
        s.show.set_frame(c.from);
        ASSERT_TRUE(s.editor_knows(c.from)) << c.command << "\n" << s.said();
        s.kelp.say(c.command);
        EXPECT_EQ(s.answer_at(c.from), c.to) << c.command << "\n" << s.said();
    }

    // Pause holds the show where it is; play lets it go.
    s.show.set_frame(300);
    ASSERT_TRUE(s.editor_knows(300));
    s.kelp.say("pause");
    ASSERT_TRUE(until([&] { return s.show.set_frame(301) == 301 && s.show.set_frame(305) == 301; }, 5s));
    s.kelp.say("play");
    ASSERT_TRUE(until([&] { return s.show.set_frame(306) == 306; }, 5s));

    // A loop sends the show back to its start when it reaches its end.
    s.kelp.say("loop 0:10 0:12");
    EXPECT_EQ(s.answer_at(306), 250);
    s.show.set_frame(290);
    EXPECT_EQ(s.answer_at(300), 250);
    s.kelp.say("loop off");
    ASSERT_TRUE(until([&] { return s.said().find("loop off") != std::string::npos; }, 5s));
    s.show.set_frame(300);
    ASSERT_TRUE(s.editor_knows(300)) << s.said();
    EXPECT_EQ(s.show.set_frame(320), 320);

    for (const char* bad : {"g 1:75", "g soon", "loop 5 2", "+ x", "jump"}) s.kelp.say(bad);
    s.kelp.say("q");
    ASSERT_TRUE(until([&] { return !s.kelp.running(); }, 10s));
    const std::string said = s.said();
    EXPECT_NE(said.find("\"1:75\" is no time"), std::string::npos) << said;
    EXPECT_NE(said.find("\"soon\" is no time"), std::string::npos);
    EXPECT_NE(said.find("loop needs two times"), std::string::npos);
    EXPECT_NE(said.find("\"x\" is no number of beats"), std::string::npos);
    EXPECT_NE(said.find("unknown command \"jump\""), std::string::npos);
    // The editor took its socket away when it left.
    EXPECT_FALSE(fs::exists(s.address.path));
}

// Beats at 120 bpm are 12.5 units of 40 ms apart: stepping from the
// rounded position would drift half a unit a step. Each step starts from the
// beat nearest where the show reports it plays, so a hundred steps stay on
// the grid of 0.5 s within half a unit.
TEST(KelpLive, BeatStepsStayOnTheBeatGrid) {
    Session s("beats", {}, "end 120s\nevent a\n  start 0s\n  length 1s\n");
    ASSERT_TRUE(s.connect()) << s.said();
    s.show.set_frame(0);
    ASSERT_TRUE(s.editor_knows(0)) << s.said();
    int32_t at = 0;
    for (int step = 1; step <= 100; ++step) {
        const std::size_t told = s.count("position ");
        s.kelp.say("+");
        at = s.answer_at(at);
        EXPECT_LE(std::abs(at * 40 - step * 500), 20) << "step " << step << " went to " << at;
        // The show plays there; the editor says so once it has heard it.
        ASSERT_TRUE(until([&] {
            s.show.set_frame(at);
            return s.count("position ") > told;
        }, 5s)) << s.said();
    }
    for (int step = 99; step >= 90; --step) {
        const std::size_t told = s.count("position ");
        s.kelp.say("-");
        at = s.answer_at(at);
        EXPECT_LE(std::abs(at * 40 - step * 500), 20) << "back to " << step;
        ASSERT_TRUE(until([&] {
            s.show.set_frame(at);
            return s.count("position ") > told;
        }, 5s));
    }
}

// After a move the editor says where the show went, not where it was sent;
// past the timeline's end it goes to the end and says so.
TEST(KelpLive, MovesReportWhereTheShowLanded) {
    Session s("landed");
    ASSERT_TRUE(s.connect()) << s.said();
    s.show.set_frame(100);
    ASSERT_TRUE(s.editor_knows(100)) << s.said();

    s.kelp.say("g 9999");
    // 40 s is frame 2400; the last 40 ms unit still on it is 1000.
    EXPECT_EQ(s.answer_at(100), 1000) << s.said();
    // The show played on past its end and wrapped to its start.
    ASSERT_TRUE(until([&] {
        s.show.set_frame(3);
        return s.said().find("position 0.12 s") != std::string::npos;
    }, 5s)) << s.said();
    EXPECT_NE(s.said().find("9999.00 s (166:39.00) is past the end of the timeline at 40.00 s (0:40.00); going to the end"),
              std::string::npos)
        << s.said();
    EXPECT_EQ(s.said().find("position 9999"), std::string::npos) << s.said();
    EXPECT_EQ(s.said().find("position 40.00"), std::string::npos) << s.said();

    // An ordinary jump lands where it was sent.
    s.kelp.say("g 12");
    EXPECT_EQ(s.answer_at(3), 300);
    ASSERT_TRUE(until([&] {
        s.show.set_frame(300);
        return s.said().find("position 12.00 s") != std::string::npos;
    }, 5s)) << s.said();
}

// A show that plays by itself: the editor says so, sends it nothing, and
// every transport command says it had no effect.
TEST(KelpLive, AShowNotInDebugModeIsNotSteered) {
    Session s("showmode");
    ASSERT_TRUE(s.connect(LiveShowMode::show, "connected, but the show is not in debug mode: it plays by itself"))
        << s.said();
    for (const char* command : {"g 30", "+", "p", "n", "loop 1 2"}) {
        const std::size_t before = s.count("had no effect");
        s.kelp.say(command);
        ASSERT_TRUE(until([&] { return s.count("had no effect") > before; }, 5s)) << command << "\n" << s.said();
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.show.set_frame(5), 5);
    EXPECT_FALSE(s.show.reload());
    const std::string said = s.said();
    EXPECT_EQ(said.find("the show is connected"), std::string::npos) << said;
    EXPECT_EQ(said.find("sent the timeline"), std::string::npos) << said;
    EXPECT_NE(said.find("the show is not in debug mode: it plays by itself; \"g 30\" had no effect"),
              std::string::npos)
        << said;
}

// A show of version 1 (a test speaking its hello): answered in version 1,
// and given the timeline as before.
TEST(KelpLive, AVersion1ShowIsServedAsBefore) {
    Session s("v1show");
    ASSERT_TRUE(until([&] { return s.said().find("waiting for the show") != std::string::npos; }, 20s));
    std::string error;
    const int fd = live_connect(s.address, 1000, error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_TRUE(live_send_all(fd, live_encode_hello(1), 1000));
    LiveReader reader(live_show_accepts);
    std::vector<LiveMessage> got;
    ASSERT_TRUE(until([&] {
        uint8_t buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            EXPECT_TRUE(reader.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(n))));
        }
        while (reader.has_message()) got.push_back(reader.take());
        return got.size() >= 2;
    }, 10s)) << s.said();
    EXPECT_EQ(live_encode(got[0].type, got[0].payload), live_encode_hello(1));
    EXPECT_EQ(got[1].type, LiveType::script);
    const auto kept = testsupport::run_kelp("pak cat " + testsupport::quoted(s.dir / "data" / "nyx.dat") +
                                            " scr/script.sqp");
    EXPECT_EQ(got[1].payload, std::vector<uint8_t>(kept.out.begin(), kept.out.end())) << kept.err;
    EXPECT_NE(s.said().find("the show is connected"), std::string::npos);
    close(fd);
}

TEST(KelpLive, OneEditorPerSocketAndOnlyLocalAddresses) {
    Session first("single");
    ASSERT_TRUE(until([&] { return first.said().find("waiting for the show") != std::string::npos; }, 20s));
    const std::string source = testsupport::quoted(first.dir / "t.txt");
    auto second = testsupport::run_kelp("live --socket " + testsupport::quoted(first.address.path) + " " + source +
                                        " </dev/null");
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("another editor listens"), std::string::npos) << second.err;
    auto remote = testsupport::run_kelp("live --socket tcp:192.0.2.1:7400 " + source + " </dev/null");
    EXPECT_EQ(remote.code, 1);
    EXPECT_NE(remote.err.find("local only"), std::string::npos) << remote.err;
    // A wrong command line is a usage error.
    auto bpm = testsupport::run_kelp("live --bpm 0 " + source + " </dev/null");
    EXPECT_EQ(bpm.code, 2);
}

}  // namespace

namespace {

// A content folder of the reload fixture's sources and rules beside the session.
std::vector<std::string> content_of(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / (name + "_content");
    fs::remove_all(dir);
    fs::copy(fs::path(NEBEL_SOURCE_DIR) / "tests" / "app" / "reload_fixture", dir, fs::copy_options::recursive);
    return {"--content", dir.string()};
}

void save_tint(const std::vector<std::string>& content, const char* colour) {
    write_text(fs::path(content[1]) / "tex" / "tint.txt", std::string("section 0\nfill layer=4 ") + colour + "\n");
}

}  // namespace

// A show that can reload is asked to after every good save, and the editor
// passes on what the show says it took.
TEST(KelpLive, AShowThatCanReloadIsAskedAfterEverySave) {
    const std::vector<std::string> content = content_of("reloading");
    Session s("reloading", content);
    ASSERT_TRUE(s.connect()) << s.said();
    EXPECT_NE(s.said().find("for content (6 rules)"), std::string::npos) << s.said();
    save_tint(content, "red=1 green=2 blue=3");
    ASSERT_TRUE(until([&] { return s.show.take_content_reload(); }, 20s)) << s.said();
    EXPECT_NE(s.said().find("rebuilt tex/tint.txt (1 entry of nyx.dat)"), std::string::npos) << s.said();
    // The archive holds the rebuilt program, beside the entries it had.
    s.show.content_reloaded(7);
    ASSERT_TRUE(until([&] { return s.said().find("the show reloaded its content in 7 ms") != std::string::npos; },
                      10s))
        << s.said();
    EXPECT_EQ(s.count("content is not live"), 0u);
    // The terminal's "c" asks without a save.
    s.kelp.say("c");
    EXPECT_TRUE(until([&] { return s.show.take_content_reload(); }, 10s)) << s.said();
}

// A show without the capability (a version-1 show, or a version-2 show whose
// hello lacks the bit) is never sent a reload; the editor says that content
// is not live there, and still rebuilds into the data folder.
TEST(KelpLive, AShowThatCannotReloadIsToldNothingAndTheAuthorIsTold) {
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t capabilities;
    } cases[] = {
        {"v1", 1, 0},
        {"v2_without_bit", 2, live_cap_mode | live_cap_landing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> content = content_of(std::string("cannot_") + c.name);
        Session s(std::string("cannot_") + c.name, content);
        ASSERT_TRUE(until([&] { return s.said().find("waiting for the show") != std::string::npos; }, 20s));
        std::string error;
        const int fd = live_connect(s.address, 1000, error);
        ASSERT_GE(fd, 0) << error;
        ASSERT_TRUE(live_send_all(fd, live_encode_hello(c.version, c.capabilities), 1000));
        if (c.capabilities & live_cap_mode) ASSERT_TRUE(live_send_all(fd, live_encode_mode(LiveShowMode::debug), 1000));
        ASSERT_TRUE(until([&] { return s.said().find("content is not live in this show") != std::string::npos; },
                          10s))
            << s.said();
        save_tint(content, "red=9 green=9 blue=9");
        ASSERT_TRUE(until([&] { return s.said().find("rebuilt tex/tint.txt") != std::string::npos; }, 20s))
            << s.said();
        // Everything the editor sent, read until it has been quiet a while.
        LiveReader reader(live_show_accepts);
        std::vector<LiveType> got;
        const auto quiet_until = std::chrono::steady_clock::now() + 700ms;
        while (std::chrono::steady_clock::now() < quiet_until) {
            uint8_t buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) ASSERT_TRUE(reader.feed(std::span<const uint8_t>(buf, static_cast<std::size_t>(n))));
            while (reader.has_message()) got.push_back(reader.take().type);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(std::count(got.begin(), got.end(), LiveType::reload), 0);
        EXPECT_EQ(std::count(got.begin(), got.end(), LiveType::script), 1);  // the timeline, as before
        EXPECT_EQ(s.count("content is not live in this show"), 1u);
        close(fd);
    }
}

// What a save leads to when the content build's rules say so: music is not
// live, a failed rebuild reports the tool's file:line and changes nothing.
TEST(KelpLive, MusicIsNotLiveAndABrokenSourceChangesNothing) {
    const std::vector<std::string> content = content_of("broken");
    Session s("broken", content);
    ASSERT_TRUE(s.connect()) << s.said();
    const fs::path archive = s.dir / "data" / "nyx.dat";
    const std::vector<uint8_t> before = livetest::slurp_bytes(archive);
    write_text(fs::path(content[1]) / "tex" / "tint.txt", "section 0\nfill layer=banana\n");
    ASSERT_TRUE(until([&] { return s.said().find("nothing reloaded") != std::string::npos; }, 20s)) << s.said();
    EXPECT_NE(s.said().find("tint.txt:2: "), std::string::npos) << s.said();
    EXPECT_EQ(livetest::slurp_bytes(archive), before);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(s.show.take_content_reload());
    fs::create_directories(fs::path(content[1]) / "music");
    write_text(fs::path(content[1]) / "music" / "strom.song", "tempo 120\n");
    ASSERT_TRUE(until([&] { return s.said().find("music/strom.song: the music is not live") != std::string::npos; },
                      20s))
        << s.said();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(s.show.take_content_reload());
    EXPECT_EQ(livetest::slurp_bytes(archive), before);
}

// The show's own rules, as kelp live runs them, give the bytes the content
// build packed: a texture program, a model, a scene script, and make_art.py,
// which feeds every picture.
TEST(KelpLive, TheShowsRulesRebuildWhatTheContentBuildMade) {
#ifndef NEBEL_SHOW_BUILT
    GTEST_SKIP() << "this build makes no content (NEBEL_CONTENT is off)";
#endif
    const fs::path dir = fs::path(::testing::TempDir()) / "show_rules";
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::copy(fs::path(NEBEL_SOURCE_DIR) / "content", dir / "content", fs::copy_options::recursive);
    const fs::path built = fs::path(NEBEL_BINARY_DIR) / "show" / "nyx.dat";
    const fs::path tree = fs::path(NEBEL_BINARY_DIR) / "content" / "tree";
    fs::copy_file(built, dir / "data" / "nyx.dat");
    Child kelp = Child::spawn({testsupport::kelp_binary().string(), "live", "--socket", (dir / "live.sock").string(),
                               "--data", (dir / "data").string(), "--content", (dir / "content").string(),
                               (dir / "content" / "scr" / "script.sqt").string()},
                              dir / "kelp.out", true);
    const auto said = [&] { return slurp(dir / "kelp.out"); };
    ASSERT_TRUE(until([&] { return said().find("waiting for the show") != std::string::npos; }, 20s)) << said();
    struct Case {
        const char* source;
        const char* rebuilt;                // what the editor says
        std::vector<const char*> entries;   // some of the entries it makes
    } cases[] = {
        {"tex/white.txt", "(1 entry of nyx.dat)", {"TEX/WHITE.TEX"}},
        {"models/nyx_orbit.src", "(1 entry of nyx.dat)", {"MODELS/NYX_ORBIT.3DS"}},
        {"scr/script_nyx.ini", "(1 entry of nyx.dat)", {"scr/script_nyx.ini"}},
        {"art/make_art.py", "(20 entries of nyx.dat)", {"PIC/SUN.IMG", "PIC/SUN_A.IMG", "PIC/SPARKLE.IMG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Saved unchanged, as an editor's "save" does.
        const fs::path source = dir / "content" / c.source;
        write_text(source, slurp(source));
        const std::string line = std::string("rebuilt ") + c.source + " " + c.rebuilt;
        ASSERT_TRUE(until([&] { return said().find(line) != std::string::npos; }, 60s)) << said();
        for (const char* entry : c.entries) {
            const auto kept =
                testsupport::run_kelp("pak cat " + testsupport::quoted(dir / "data" / "nyx.dat") + " " + entry);
            EXPECT_EQ(std::vector<uint8_t>(kept.out.begin(), kept.out.end()), livetest::slurp_bytes(tree / entry))
                << entry << kept.err;
        }
    }
    // Nothing else left behind in the data folder.
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(dir / "data")) left.push_back(f.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"nyx.dat"});
    kelp.say("q");
    EXPECT_TRUE(until([&] { return !kelp.running(); }, 10s));
}
