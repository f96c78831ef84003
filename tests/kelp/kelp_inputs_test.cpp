// Bad inputs for every kelp subcommand: each ends with its exit code (1 for
// a failure of the work, 2 for a wrong command line) and one first line
// "kelp <command>: <path>: <reason>", never with an abort or a hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;
using testsupport::ProgramRun;

namespace {

// The build passes the source tree's location as a macro. The good model, timeline and module are
// built from the show's own content below it.
const std::string source_dir = NEBEL_SOURCE_DIR;

// A file that cannot be opened reads as an empty string. The set-up therefore asserts the exit
// code of each build before it cuts the result.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that dies at the end of the statement, so the file is closed and
// complete before the next line runs kelp on it. An existing file is replaced.
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Every run has a time limit: a hang shows as exit code 124, not as a
// stuck test.
ProgramRun kelp(const std::string& args) {
    // The program's path is quoted, but args is pasted in as it stands, so that one string can
    // carry several arguments. A path inside args must therefore hold no space.
    return testsupport::run_command("timeout 60 " + testsupport::quoted(testsupport::kelp_binary()) + " " + args);
}

// Without a line end, find gives npos and substr returns the whole text, so an unfinished line or
// an empty string needs no special case.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// The input files are made once for the whole suite and shared by its tests. Tests that need more
// files add them under names of their own and leave the shared ones alone, so the order of the
// tests does not matter.
class KelpInputs : public ::testing::Test {
protected:
    static inline fs::path dir;
    static std::string at(const std::string& name) { return (dir / name).string(); }

    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's files.
        // Removing the directory first clears what an earlier process with the same id may have
        // left.
        dir = fs::temp_directory_path() / ("kelp_inputs_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        // This one call makes the suite's directory as well as the subdirectory, so it has to come
        // before the first spit.
        fs::create_directories(dir / "a_directory");
        spit(dir / "empty", "");
        spit(dir / "empty.txt", "");
        spit(dir / "garbage", std::string("\x01\x02\x03hello, not a file of any kind!!\xff\xfe"));
        // Good files cut short: the model, the timeline, the module.
        ASSERT_EQ(kelp("3ds build " + source_dir + "/content/models/kaktus.src " + at("good.3ds")).code, 0);
        // The exit codes are asserted because a failed build would leave nothing to cut. A failure
        // here leaves the set-up, and the files below it are not made.
        ASSERT_EQ(kelp("sqp compile " + source_dir + "/content/scr/script.sqt " + at("good.sqp")).code, 0);
        ASSERT_EQ(kelp("xm build " + source_dir + "/content/music/zumm.chip " + at("good.xm")).code, 0);
        for (const char* name : {"good.3ds", "good.sqp", "good.xm"}) {
            const std::string bytes = slurp(dir / name);
            spit(dir / (std::string("cut_") + name), bytes.substr(0, bytes.size() / 2));
        }
        // A model whose mesh chunk is cut inside its vertex list: the first
        // 900 bytes hold the main, editor, object and mesh headers.
        spit(dir / "cut_vertices.3ds", slurp(dir / "good.3ds").substr(0, 900));
        spit(dir / "bad_face.src",
             "mesh \"TRI\"\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n  face 0 1 3\nend\n");
        spit(dir / "bad_node.src",
             "mesh \"TRI\"\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n  face 0 1 2\nend\n"
             "node object \"TRI\"\nend\nnode object \"NOPE\"\n  position 0 0 0 0\nend\n");
        // The length is given because the text holds a zero byte: built from the bare literal, the
        // string would end after the A. The 15 counts the zero byte and both line ends.
        spit(dir / "zero_name.src", std::string("mesh \"A\0B\"\nend\n", 15));
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
};

// Both args and start go through expand, so a row can name the same file in the command and in the
// expected message. Rows with code 0 expect a warning and a finished run.
struct Case {
    std::string args;  // with {D} a directory, {M} a missing file, {E} an empty one, {G} garbage, {T} the temp dir
    int code;
    std::string start;  // the first line of standard error starts so
};

// Replaces the placeholders by paths, so that the table can be written before the temporary
// directory is known. With dir /tmp/k, for example, "{T}/o.3ds" becomes "/tmp/k/o.3ds".
std::string expand(std::string s, const fs::path& dir) {
    // Nothing creates the file called missing, and no test may, or the rows with {M} would lose
    // their meaning.
    const std::pair<const char*, std::string> names[] = {{"{D}", (dir / "a_directory").string()},
                                                         {"{M}", (dir / "missing").string()},
                                                         {"{E}", (dir / "empty").string()},
                                                         {"{G}", (dir / "garbage").string()},
                                                         {"{T}", dir.string()}};
    // The search starts again from the front after each replacement, so a key that occurs twice is
    // replaced twice. It ends because the paths do not contain the keys, and the length 3 in
    // replace holds because each key has three characters.
    for (const auto& [key, value] : names)
        for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key)) s.replace(at, 3, value);
    return s;
}

TEST_F(KelpInputs, EveryBadInputHasItsExitCodeAndOneLine) {
    // Where the expected start ends early, as in "kelp pak: {G}: ", the row fixes the command and
    // the path but leaves the wording of the reason open. Output paths such as {T}/o.3ds are
    // shared between rows, since no row reads what an earlier one wrote as a good file.
    const Case cases[] = {
        // 3ds
        {"3ds dump {D}", 1, "kelp 3ds: {D}: is a directory"},
        {"3ds dump {M}", 1, "kelp 3ds: {M}: no such file"},
        {"3ds dump {E}", 1, "kelp 3ds: {E}: the file is empty"},
        {"3ds dump {G}", 1, "kelp 3ds: {G}: damaged: not a 3DS file"},
        {"3ds dump --json {T}/cut_good.3ds", 1, "kelp 3ds: {T}/cut_good.3ds: damaged: chunk 0x"},
        {"3ds dump {T}/cut_vertices.3ds", 1,
         "kelp 3ds: {T}/cut_vertices.3ds: damaged: chunk 0x4110 at byte 76 claims 2888 bytes, 824 remain"},
        {"3ds source {D}", 1, "kelp 3ds: {D}: is a directory"},
        {"3ds source {G}", 1, "kelp 3ds: {G}: not a 3DS file"},
        {"3ds build {D} {T}/o.3ds", 1, "kelp 3ds: {D}: is a directory"},
        {"3ds build {M} {T}/o.3ds", 1, "kelp 3ds: {M}: no such file"},
        {"3ds build {T}/bad_face.src {T}/o.3ds", 1,
         "kelp 3ds: {T}/bad_face.src:5: face 0 1 3 names vertex 3, but mesh \"TRI\" has 3 vertices"},
        {"3ds build {T}/bad_node.src {T}/o.3ds", 1,
         "kelp 3ds: {T}/bad_node.src:9: object node \"NOPE\": the source has no mesh of that name"},
        {"3ds build {T}/zero_name.src {T}/o.3ds", 1, "kelp 3ds: {T}/zero_name.src:1: a name cannot hold a zero byte"},
        {"3ds build {E} {T}/o.3ds", 0, "kelp 3ds: {E}: warning: the source is empty"},
        {"3ds", 2, "usage:"},
        {"3ds dump", 2, "kelp 3ds: wrong arguments for \"dump\""},
        {"3ds frob x", 2, "kelp 3ds: unknown action \"frob\""},
        // sqp
        {"sqp dump {D}", 1, "kelp sqp: {D}: is a directory"},
        {"sqp dump {M}", 1, "kelp sqp: {M}: no such file"},
        {"sqp dump {E}", 1, "kelp sqp: {E}: the file is empty"},
        {"sqp dump {T}/cut_good.sqp", 1, "kelp sqp: {T}/cut_good.sqp: the data ends at byte"},
        {"sqp compile {D} {T}/o.sqp", 1, "kelp sqp: {D}: is a directory"},
        {"sqp compile {M} {T}/o.sqp", 1, "kelp sqp: {M}: no such file"},
        {"sqp compile {G} {T}/o.sqp", 1, "kelp sqp: {G}:1:1: error: "},
        {"sqp compile {E} {T}/o.sqp", 0, "kelp sqp: {E}: warning: the source is empty"},
        {"sqp", 2, "usage: kelp sqp"},
        {"sqp dump", 2, "kelp sqp: wrong arguments for \"dump\""},
        {"sqp frob x", 2, "kelp sqp: unknown action \"frob\""},
        // tex
        {"tex asm {D} {T}/o.tex", 1, "kelp tex: {D}: is a directory"},
        {"tex asm {M} {T}/o.tex", 1, "kelp tex: {M}: no such file"},
        {"tex asm {T}/empty.txt {T}/o.tex", 0, "kelp tex: {T}/empty.txt: warning: the program text is empty"},
        {"tex dis {D}", 1, "kelp tex: {D}: is a directory"},
        {"tex dis {E}", 1, "kelp tex: {E}: the file is empty"},
        {"tex render {M} {T}/o.png", 1, "kelp tex: {M}: no such file"},
        {"tex render {D} {T}/o.png", 1, "kelp tex: {D}: is a directory"},
        {"tex", 2, "usage: kelp tex"},
        {"tex asm x", 2, "kelp tex: expected: kelp tex asm"},
        {"tex render a b --size 0x0", 2, "kelp tex: expected --size WxH"},
        {"tex frob", 2, "kelp tex: unknown tex action \"frob\""},
        // img
        {"img decode {D} {T}/o.png", 1, "kelp img: {D}: is a directory"},
        {"img decode {M} {T}/o.png", 1, "kelp img: {M}: no such file"},
        {"img decode {E} {T}/o.png", 1, "kelp img: {E}: the file is empty"},
        {"img decode {G} {T}/o.png", 1, "kelp img: {G}: not a decodable image file"},
        {"img info {D}", 1, "kelp img: {D}: is a directory"},
        {"img info {M}", 1, "kelp img: {M}: no such file"},
        {"img info {G}", 1, "kelp img: {G}: not a decodable image file"},
        {"img encode {D} {T}/o", 1, "kelp img: {D}: is a directory"},
        {"img encode {M} {T}/o", 1, "kelp img: {M}: no such file"},
        {"img encode {G} {T}/o", 1, "kelp img: {G}: cannot read as PNG"},
        {"img", 2, "usage:"},
        {"img info", 2, "kelp img: img info needs IN"},
        {"img encode a b --quality 0", 2, "kelp img: --quality must be a number from 1 to 100"},
        {"img frob", 2, "kelp img: unknown action \"frob\""},
        // song
        {"song info {D}", 1, "kelp song: {D}: is a directory"},
        {"song info {M}", 1, "kelp song: {M}: no such file"},
        {"song info {E}", 1, "kelp song: {E}: line 1: the score has no section"},
        {"song render {D} {T}/o.mp3", 1, "kelp song: {D}: is a directory"},
        {"song", 2, "usage: kelp song"},
        {"song render x", 2, "kelp song: render needs SCORE and OUT.mp3"},
        {"song play x", 2, "kelp song: unknown song subcommand \"play\""},
        // xm
        {"xm info {D}", 1, "kelp xm: {D}: is a directory"},
        {"xm info {M}", 1, "kelp xm: {M}: no such file"},
        {"xm info {E}", 1, "kelp xm: {E}: the file is empty"},
        {"xm info {G}", 1, "kelp xm: {G}: not an XM module"},
        {"xm info {T}/cut_good.xm", 1, "kelp xm: {T}/cut_good.xm: "},
        {"xm build {D} {T}/o.xm", 1, "kelp xm: {D}: is a directory"},
        {"xm build {M} {T}/o.xm", 1, "kelp xm: {M}: no such file"},
        {"xm", 2, "usage: kelp xm"},
        {"xm info", 2, "kelp xm: info needs FILE.xm"},
        {"xm frob", 2, "kelp xm: unknown xm subcommand \"frob\""},
        // live: a source that is not there ends it at once
        {"live {M}", 1, "kelp live: {M}: no such file"},
        {"live {D}", 1, "kelp live: {D}: is a directory"},
        {"live", 2, "kelp live: expected one timeline source"},
        {"live --bpm 0 x", 2, "kelp live: --bpm needs a number"},
        {"live --frob x", 2, "kelp live: unknown option --frob"},
        // pak
        {"pak list {D}", 1, "kelp pak: {D}: is a directory"},
        {"pak list {M}", 1, "kelp pak: {M}: no such file"},
        {"pak list {E}", 1, "kelp pak: {E}: "},
        {"pak list {G}", 1, "kelp pak: {G}: "},
        {"pak cat {M} x", 1, "kelp pak: {M}: no such file"},
        {"pak build {T}/o.dat {M}", 1, "kelp pak: {T}/o.dat: "},
        {"pak", 2, "usage: kelp pak"},
        {"pak list", 2, "kelp pak: pak list needs ARCHIVE"},
        {"pak cat a b --offset x", 2, "kelp pak: pak cat: --offset takes a number"},
        {"pak frob", 2, "kelp pak: unknown action \"frob\""},
        {"pak put {T}/o.dat a {M}", 1, "kelp pak: {M}: no such file"},
        {"pak put {T}/o.dat a", 2, "kelp pak: pak put needs ARCHIVE and pairs of NAME and FILE"},
        // check
        {"check {M}", 1, "kelp check: {M}: no such directory"},
        {"check {E}", 1, "kelp check: {E}: not a directory"},
        {"check", 2, "usage: kelp check DIR"},
        {"check a b", 2, "kelp check: expected one show directory"},
        {"check keys --frob", 2, "kelp check: expected: kelp check keys [--markdown]"},
        // kelp itself
        {"", 2, "usage: kelp"},
        {"frob", 2, "kelp: unknown command \"frob\""},
    };
    for (const Case& c : cases) {
        const std::string args = expand(c.args, dir);
        const ProgramRun r = kelp(args);
        // EXPECT instead of ASSERT lets the loop run through the whole table, so one run of the
        // test shows all rows that fail.
        EXPECT_EQ(r.code, c.code) << "kelp " << args << "\n" << r.err;
        const std::string start = expand(c.start, dir);
        // The first line is cut to the length of the expected start, which makes this a prefix
        // test. A line shorter than that compares unequal without substr throwing, since the
        // position 0 is valid even for an empty string.
        EXPECT_EQ(first_line(r.err).substr(0, start.size()), start) << "kelp " << args << "\n" << r.err;
        // A failure says one thing: one line, unless the usage follows it.
        if (c.code == 1) EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "kelp " << args << "\n" << r.err;
    }
}

// A damaged model is still dumped as the engine reads it, and the damage
// comes after, on standard error.
TEST_F(KelpInputs, DumpOfADamagedModelPrintsWhatTheEngineReadsThenTheDamage) {
    // The undamaged file is dumped first as the yardstick: exit code 0 and an empty standard error
    // show that the failure below comes from the cut.
    const ProgramRun whole = kelp("3ds dump " + at("good.3ds"));
    ASSERT_EQ(whole.code, 0) << whole.err;
    EXPECT_TRUE(whole.err.empty()) << whole.err;
    const ProgramRun cut = kelp("3ds dump " + at("cut_good.3ds"));
    EXPECT_EQ(cut.code, 1);
    // The cut dump is compared loosely: something must be printed and it must differ from the
    // whole dump. How much of the model survives depends on where half the file falls.
    EXPECT_FALSE(cut.out.empty());
    EXPECT_NE(cut.out, whole.out);
}

TEST_F(KelpInputs, BuildReportsEveryBadReferenceAndWritesNothing) {
    spit(dir / "two_bad.src",
         "mesh \"M\"\n  vertex 0 0 0\n  face 0 0 7\n  face 9 0 0\nend\nnode light \"L\"\nend\n");
    const ProgramRun r = kelp("3ds build " + at("two_bad.src") + " " + at("two_bad.3ds"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("two_bad.src:3: face 0 0 7 names vertex 7"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("two_bad.src:4: face 9 0 0 names vertex 9"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("two_bad.src:6: light node \"L\": the source has no light of that name"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("3 errors; nothing written"), std::string::npos) << r.err;
    // No other test writes this name and the directory is new for this process, so the file could
    // come only from the run above.
    EXPECT_FALSE(fs::exists(dir / "two_bad.3ds"));
    // A dummy and a camera target by its camera's name are no errors.
    spit(dir / "fine.src",
         "camera \"C\" position 0 0 5 target 0 0 0\nnode object \"$$$DUMMY\"\n  instance \"D\"\nend\n"
         "node target \"C\"\nend\n");
    // This is the counterpart to the faults above: names that look unresolved to a plain search
    // among the meshes must still pass.
    const ProgramRun fine = kelp("3ds build " + at("fine.src") + " " + at("fine.3ds"));
    EXPECT_EQ(fine.code, 0) << fine.err;
}

TEST_F(KelpInputs, EverySubcommandTellsWhatItDoesAndItsExitCodes) {
    // The list is written by hand, so a new subcommand is covered once its name is added here.
    for (const char* command : {"3ds", "sqp", "tex", "img", "song", "xm", "live", "pak", "check"}) {
        const ProgramRun r = kelp(std::string(command) + " --help");
        EXPECT_EQ(r.code, 0) << command;
        // Help that was asked for goes to standard output with code 0, while the table above
        // expects the usage after a wrong command line on standard error with code 2.
        EXPECT_NE(r.out.find("usage:"), std::string::npos) << command << "\n" << r.out;
        EXPECT_NE(r.out.find("exit codes: 0"), std::string::npos) << command << "\n" << r.out;
        EXPECT_NE(r.out.find("2 a wrong command line"), std::string::npos) << command << "\n" << r.out;
    }
    const ProgramRun top = kelp("--help");
    EXPECT_EQ(top.code, 0);
    // The top-level help has its own wording with a capital letter, so the check from the loop
    // would not fit it.
    EXPECT_NE(top.out.find("Exit codes"), std::string::npos) << top.out;
}

}  // namespace
