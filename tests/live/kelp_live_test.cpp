// kelp live, the editor, driven through its terminal while the live link's
// own client plays the show: what each command makes the show do, what a
// save sends, and what the editor refuses.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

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

    explicit Session(const std::string& name, const std::vector<std::string>& extra = {}) {
        dir = fs::path(::testing::TempDir()) / name;
        fs::create_directories(dir / "data");
        write_text(dir / "t.txt", two_events);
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
    bool connect() {
        return until([&] { return said().find("waiting for the show") != std::string::npos; }, 20s) &&
               show.start(address) &&
               until([&] { return said().find("the show is connected") != std::string::npos; }, 10s);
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
    Session s("commands", {"--bpm", "150"});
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
