// kelp check as an author runs it: a small show that passes, then one copy
// of it per rule with that rule broken, each checked for its message and
// exit code. The show is written as loose files (and once packed into
// nyx.dat) in a scratch directory.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image/image.h"
#include "texgen/texgen_local.h"
#include "texgen/texgen.h"
#include "program_run.h"

namespace fs = std::filesystem;

namespace {

// NEBEL_BINARY_DIR is a macro that must come from the build. The tests start the kelp program
// found in this directory as a process of its own, so kelp has to be built before they run.
const fs::path binaries = NEBEL_BINARY_DIR;

using testsupport::quoted;
using KelpRun = testsupport::ProgramRun;

// Standard output and error together, as an author sees them.
KelpRun run(const std::string& command) { return testsupport::run_command(command, testsupport::Streams::merged); }

// Makes the parent directories first, so a caller may name a file in a directory that does not
// exist yet. Binary mode keeps the bytes as given: the line-end tests depend on CR and LF reaching
// the disk unchanged.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb". The input must use bare LF: text that
// already has CR LF would come out as CR CR LF.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The text files of the small show. Scene scripts are written with CR LF.
const char* const kaktus_script =
    "// a small show for kelp check\n"
    "[MATERIALS]\n"
    "PARAM = WHITE, TEX\\WHITE.TEX, 16, RGB, NEAREST, CLAMP, 1, 0, 0\n"
    "PARAM = PIC, PIC\\A.IMG, ?, RGB, MIP, CLAMP, 1, 0, 0\n"
    "PARAM = ML, ?, 64, RGB, NORMAL, CLAMP, 1, 0, 0\n"
    "[SPRITES]\n"
    "PARAM = STAR, WHITE, MODULATE, 0.5, 0.5\n"
    "PARAM = GRID, PIC, REPLACE, 1, 1, 4, 4\n"
    "[MOVELISTS]\n"
    "PARAM = WARP, ML, 64, 64, 0, 0, 0, PIC\\A.IMG, ADD\n";

// The timeline in kelp's text form, with plain LF, which make() compiles. Times in "s" count 60
// frames a second, so "end 2s" is frame 120. Messages number the commands of an event from 1:
// SPRITE RENDER is command 1 and GL GRAB command 4. "STA" is deliberately only a part of "STAR",
// while the names of materials and NAME2 are given in full. The cases below search for pieces of
// this text, so a change here can leave them with nothing to replace.
const char* const timeline_text =
    "end 2s\n"
    "event a\n"
    "  start 0f\n"
    "  length 60f\n"
    "  layer 1\n"
    "  command SPRITE RENDER\n"
    "    NAME = \"STA\"\n"
    "    STYLE = 0\n"
    "  command SPRITE MATERIAL\n"
    "    NAME = \"GRID\"\n"
    "    MATERIALN = \"WHITE\"\n"
    "    ENV = \"MODULATE\"\n"
    "  command MOVELIST RENDER\n"
    "    NAME = \"WARP\"\n"
    "    NAME2 = \"WARP\"\n"
    "    SPEED = 1\n"
    "  command GL GRAB\n"
    "    NAME = \"ML\"\n"
    "    X = 64\n"
    "    Y = 64\n"
    "    TIMEPOS = -1\n";

// SetUpTestSuite makes the costly binary files once under base/files. A test then describes its
// texts in a Show, make() turns that into a directory of its own, and check() runs kelp on it.
class KelpCheck : public ::testing::Test {
protected:
    // The binary files, made once: a texture program, an image file, three
    // seconds of music and the loading module.
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time, as under ctest, out of
        // each other's files.
        base = fs::temp_directory_path() / ("nebel_kelp_check_" + std::to_string(::getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "files" / "TEX");
        fs::create_directories(base / "files" / "PIC");
        const TexAssembly program = tex_assemble("section 0\nfill layer=4 red=255 green=255 blue=255\n");
        ASSERT_TRUE(program.ok());
        ASSERT_TRUE(fixtures::write_file(base / "files" / "TEX" / "WHITE.TEX", tex_program_encode(program.program)));
        std::vector<uint8_t> rgb(16 * 16 * 3);
        // The product wraps at 256 in the cast: i = 36 gives 252 and i = 37 gives 259, stored as
        // 3. The 16 x 16 x 3 = 768 bytes thus vary instead of being one flat colour.
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
        std::string error;
        const auto image = image_encode(rgb, 16, 16, 3, ImageEncodeOptions{}, error);
        ASSERT_TRUE(image) << error;
        ASSERT_TRUE(fixtures::write_file(base / "files" / "PIC" / "A.IMG", *image));
        // The length matters: the 2 s timeline ends inside these 3 s, while the case
        // "end_after_the_music" moves the end to 4 s and expects the music's end to be reported at
        // 3000 ms.
        ASSERT_TRUE(fixtures::write_mp3(base / "files" / "strom.mp3", fixtures::sine(440.0, 3.0, 0.5)));
        ASSERT_TRUE(fixtures::write_file(base / "files" / "zumm#02x.xm", fixtures::tiny_xm()));
    }
    static void TearDownTestSuite() { fs::remove_all(base); }

    // A show directory with the binary files and these texts.
    struct Show {
        // The defaults make up the show that passes, so a test needs to set only what it breaks.
        // The scene script is already in CR LF here; text put in its place must be too, unless the
        // line ends are what is tested.
        std::string kaktus = crlf(kaktus_script);
        std::string timeline = timeline_text;
        std::map<std::string, std::string> more;  // further files, path relative to the show
    };

    // Builds base/name from scratch and returns it. The name must differ from "files", which holds
    // the shared originals and would be deleted by the remove_all. Using a name again replaces the
    // earlier show.
    static fs::path make(const std::string& name, const Show& show) {
        const fs::path dir = base / name;
        fs::remove_all(dir);
        // A full copy for each show lets a test delete or move files in it, as the tests for
        // missing and packed files do, without harm to the others.
        fs::copy(base / "files", dir, fs::copy_options::recursive);
        write(dir / "scr" / "script_kaktus.ini", show.kaktus);
        // The three other scene scripts hold one comment line each, so all the materials, sprites
        // and move lists that kelp counts come from the kaktus script.
        for (const char* part : {"guitar", "nyx", "shroom"})
            write(dir / "scr" / ("script_" + std::string(part) + ".ini"), "// nothing here\r\n");
        // The timeline's source goes beside the show directory, not into it. The show gets only
        // the compiled script.sqp, and its scr directory exists by now because the scene scripts
        // were written first.
        write(base / (name + ".sqt"), show.timeline);
        const KelpRun compiled = run(quoted(binaries / "kelp") + " sqp compile --exact " + quoted(base / (name + ".sqt")) + " " +
                                     quoted(dir / "scr" / "script.sqp"));
        // EXPECT and not ASSERT, since googletest's ASSERT macros return without a value and
        // cannot be used in a function that returns a path. A failed compile is therefore recorded
        // and the test goes on.
        EXPECT_EQ(compiled.code, 0) << compiled.out;
        // Written last, so an entry here can also replace a file made above, the compiled timeline
        // included.
        for (const auto& [path, text] : show.more) write(dir / path, text);
        return dir;
    }

    // Returns the exit code with the merged output and judges neither, because many callers expect
    // a failure.
    static KelpRun check(const fs::path& dir) {
        return run(quoted(binaries / "kelp") + " check " + quoted(dir));
    }

    // Shared by all tests of a suite. KelpCheckRule inherits it but is a suite of its own, so
    // googletest runs the set-up and tear-down again for it, on the same path when both run in one
    // process.
    static inline fs::path base;
};

// Replaces the first occurrence only. If the text is not there, the test is marked as failed and
// the text comes back unchanged, so a case that no longer matches the show cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(KelpCheck, TheSmallShowPasses) {
    const KelpRun r = check(make("good", Show{}));
    EXPECT_EQ(r.code, 0) << r.out;
    // The counts follow from the script: WHITE, PIC and ML; STAR and GRID; WARP. Adding an entry
    // to the script changes them here and in the archive test.
    EXPECT_NE(r.out.find("0 errors, 1 warnings (3 materials, 2 sprites, 1 move lists)"), std::string::npos) << r.out;
    // The one warning: no archive, loose files only.
    EXPECT_NE(r.out.find("nyx.dat: warning: there is no archive"), std::string::npos) << r.out;
}

// One broken rule per case: which file, what changes, and the message.
struct Case {
    // Serves both as the show's directory name and as the googletest parameter name, so it must be
    // unique and made of letters, digits and underscores only.
    const char* name;
    bool in_timeline;  // else the kaktus scene script
    // Must occur in the chosen text, and its first occurrence is the one replaced. Line ends are
    // written as LF for either file; the test converts them for the scene script.
    const char* from;
    const char* to;
    // Looked for as a substring of the output, so it may leave out the start or the end of the
    // line that kelp prints.
    const char* message;
    // The expected exit code: 1 if the change causes an error, 0 if it causes warnings only.
    int code;
};

// The frame numbers in the messages follow from 60 frames a second: frame 150 is 2.500 s and "end
// 4s" is frame 240. In the overlap cases "a" covers frames 0 to 60. An earlier event of 90 frames
// hides it wholly, while one of 30 frames still holds frame 30, so "a" runs from frame 31.
const Case cases[] = {
    // Sprites and move lists are selected by a part of their name.
    {"sprite_name_is_part_of_none", true, "\"STA\"", "\"STARS\"",
     "command 1 (SPRITE RENDER): error: NAME \"STARS\" is part of no sprite's name", 1},
    {"movelist_name_is_part_of_none", true, "NAME = \"WARP\"", "NAME = \"WARPS\"",
     "command 3 (MOVELIST RENDER): error: NAME \"WARPS\" is part of no move list's name", 1},
    // Materials and NAME2 by their exact name.
    {"material_exact_name", true, "MATERIALN = \"WHITE\"", "MATERIALN = \"WHIT\"",
     "error: MATERIALN \"WHIT\" is no material's exact name", 1},
    {"name2_exact_name", true, "NAME2 = \"WARP\"", "NAME2 = \"WAR\"",
     "error: NAME2 \"WAR\" is no move list's exact name", 1},
    {"grab_target_exact_name", true, "NAME = \"ML\"", "NAME = \"M\"", "error: NAME \"M\" is no material's exact name", 1},
    {"sprite_material_exact_name", false, "STAR, WHITE,", "STAR, WHITES,",
     "scr\\script_kaktus.ini:7: error: sprite \"STAR\": no material is named \"WHITES\"", 1},
    {"movelist_material_missing", false, "WARP, ML,", "WARP, MLX,",
     "scr\\script_kaktus.ini:10: error: move list \"WARP\": no material is named \"MLX\"", 1},
    // Files a script names.
    {"missing_image_file", false, "PIC, PIC\\A.IMG", "PIC, PIC\\B.IMG",
     "scr\\script_kaktus.ini:4: error: image file \"PIC\\B.IMG\" is missing", 1},
    {"missing_program", false, "TEX\\WHITE.TEX, 16", "TEX\\GREY.TEX, 16",
     "scr\\script_kaktus.ini:3: error: texture program \"TEX\\GREY.TEX\" is missing", 1},
    {"missing_picture", false, "0, 0, 0, PIC\\A.IMG, ADD", "0, 0, 0, PIC\\C.IMG, ADD",
     "scr\\script_kaktus.ini:10: error: picture \"PIC\\C.IMG\" is missing", 1},
    // Words that no action reads, taken from the engine's command table.
    {"unknown_action", true, "command SPRITE RENDER", "command SPRITE DRAW",
     "error: no action \"SPRITE DRAW\" in the engine's command table", 1},
    {"unknown_class", true, "command GL GRAB", "command GFX GRAB", "error: no action \"GFX GRAB\"", 1},
    {"unknown_parameter", true, "    STYLE = 0\n", "    STYLE = 0\n    COLOUR = 1\n",
     "error: SPRITE RENDER reads no parameter \"COLOUR\" (it reads NAME, DEPTH, STYLE, PATTERNS, SPEED, SCALING)", 1},
    // Sizes.
    {"movelist_larger_than_256", false, "WARP, ML, 64, 64", "WARP, ML, 300, 64",
     "scr\\script_kaktus.ini:10: error: move list \"WARP\" is 300 x 64: larger than 256 a side", 1},
    {"program_size_not_power_of_two", false, "TEX\\WHITE.TEX, 16", "TEX\\WHITE.TEX, 24",
     "scr\\script_kaktus.ini:3: error: texture program \"TEX\\WHITE.TEX\" runs on a canvas of size \"24\", which is "
     "not a power of two",
     1},
    {"movelist_bigger_than_its_picture", false, "ML, ?, 64,", "ML, ?, 32,",
     "error: move list \"WARP\" is 64 x 64 but its material \"ML\" is only 32 a side", 1},
    // Times: the end frame and the music's end.
    {"event_after_the_end", true, "  start 0f", "  start 150f",
     "event 1 \"a\": error: starts at frame 150 (2.500 s), after the end frame 120 (2.000 s): it never runs", 1},
    {"end_after_the_music", true, "end 2s", "end 4s", "error: the end frame 240 (4.000 s) lies after the music's end at 3000 ms", 1},
    // Only the first active event of a layer runs, even one without commands.
    {"event_hidden_by_an_earlier_one", true, "end 2s\n", "end 2s\nevent first\n  start 0f\n  length 90f\n  layer 1\n",
     "event 2 \"a\": error: never runs: on layer 1 the earlier event(s) 1 \"first\" cover all its frames", 1},
    {"event_partly_hidden", true, "end 2s\n", "end 2s\nevent first\n  start 0f\n  length 30f\n  layer 1\n",
     "event 2 \"a\": warning: loses frames to the earlier event(s) 1 \"first\" on layer 1: it runs from frame 31", 0},
    // Warnings alone leave the exit code 0.
    {"env_word", true, "ENV = \"MODULATE\"", "ENV = \"ADD\"",
     "warning: ENV \"ADD\" is neither MODULATE nor REPLACE", 0},
    {"translucent_without_alpha", false, "16, RGB, NEAREST, CLAMP, 1, 0, 0", "16, RGB, NEAREST, CLAMP, 0.5, 0, 0",
     "scr\\script_kaktus.ini:3: warning: the material is translucent (alpha 0.5) but its format \"RGB\" keeps no "
     "alpha: what shows it blends as if opaque; use an RGBA format",
     0},
    {"alpha_file_without_alpha", false, "PIC\\A.IMG, ?, RGB, MIP", "PIC\\A.IMG, PIC\\A.IMG, RGB8, MIP",
     "scr\\script_kaktus.ini:4: warning: the material is translucent (an alpha file) but its format \"RGB8\"", 0},
    {"event_cut_at_the_end", true, "  length 60f", "  length 150f", "warning: runs to frame 150 (2.500 s), past the end", 0},
};

// Joins the fixture with the table, so that every row becomes a test of its own with its own show.
class KelpCheckRule : public KelpCheck, public ::testing::WithParamInterface<Case> {};

TEST_P(KelpCheckRule, ReportsTheBrokenRule) {
    const Case& c = GetParam();
    Show show;
    // One of the two texts changes and the other keeps its default. The search text is converted
    // along with the replacement because the scene script is already in CR LF: a "\n" in a case
    // would otherwise miss it or leave a bare LF behind.
    if (c.in_timeline) show.timeline = replaced(show.timeline, c.from, c.to);
    else show.kaktus = replaced(show.kaktus, crlf(c.from), crlf(c.to));
    const KelpRun r = check(make(c.name, show));
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << "want: " << c.message << "\ngot:\n" << r.out;
}

// The generator names each test after its case instead of its index, so a single rule can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rules, KelpCheckRule, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(KelpCheck, SceneScriptsMustEndTheirLinesInCrLf) {
    Show lf;
    lf.kaktus = kaktus_script;  // LF only: the engine reads one long line
    KelpRun r = check(make("lf", lf));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("scr\\script_kaktus.ini:1: error: 10 line ends without CR (LF only)"), std::string::npos)
        << r.out;

    Show cr;
    // Only the line end before "[SPRITES]" loses its LF, which gives the single CR expected below.
    cr.kaktus = replaced(crlf(kaktus_script), "\r\n[SPRITES]", "\r[SPRITES]");  // a CR alone eats "["
    r = check(make("cr", cr));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("1 CRs are not followed by LF"), std::string::npos) << r.out;

    Show last;
    last.kaktus = crlf(kaktus_script);
    last.kaktus.resize(last.kaktus.size() - 2);  // the last line without its line end
    r = check(make("last", last));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("scr\\script_kaktus.ini:10: warning: the last line does not end in CR LF"), std::string::npos)
        << r.out;
}

TEST_F(KelpCheck, MissingTimelineAndMusicAreErrors) {
    // The files are removed after make() has built a complete show. One run must then report all
    // three, which shows that kelp does not stop at the first missing file.
    const fs::path dir = make("missing", Show{});
    fs::remove(dir / "scr" / "script.sqp");
    fs::remove(dir / "strom.mp3");
    fs::remove(dir / "zumm#02x.xm");
    const KelpRun r = check(dir);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("scr\\script.sqp: error: the timeline is missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("strom.mp3: error: the music stream is missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("zumm#02x.xm: error: the loading-phase module is missing"), std::string::npos) << r.out;
}

// The content may sit in nyx.dat; a loose file of the same name wins, as in
// the engine.
TEST_F(KelpCheck, ReadsTheArchiveAndLooseFilesOverrideIt) {
    const fs::path dir = make("packed", Show{});
    const fs::path content = base / "packed_content";
    fs::remove_all(content);
    fs::create_directories(content);
    // Moves the directories instead of copying them, so no loose copy is left and kelp can find
    // the scripts, programs and images only in the archive. The music and the module stay loose in
    // the show.
    for (const char* part : {"scr", "TEX", "PIC"}) fs::rename(dir / part, content / part);
    const KelpRun packed = run(quoted(binaries / "kelp") + " pak build " + quoted(dir / "nyx.dat") + " " + quoted(content));
    ASSERT_EQ(packed.code, 0) << packed.out;
    KelpRun r = check(dir);
    EXPECT_EQ(r.code, 0) << r.out;
    // No warnings now, against one for the loose show: nyx.dat exists.
    EXPECT_NE(r.out.find("0 errors, 0 warnings (3 materials, 2 sprites, 1 move lists)"), std::string::npos) << r.out;

    // A loose scene script without the sprite STAR overrides the packed one.
    write(dir / "scr" / "script_kaktus.ini", replaced(crlf(kaktus_script), "PARAM = STAR, WHITE, MODULATE, 0.5, 0.5\r\n", ""));
    // Only the scene script is loose again; the timeline still comes from the archive and asks for
    // "STA". The one sprite left is GRID, which does not contain it, so the error proves that the
    // loose script was the one read.
    r = check(dir);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("NAME \"STA\" is part of no sprite's name"), std::string::npos) << r.out;
}

// A repeated word warns that the last one counts, except the "NAME"s of
// "SCENE3D" "RENDER", which all count.
TEST_F(KelpCheck, RepeatedWordsWarnExceptTheNamesOfASceneRender) {
    Show show;
    // Both kinds of repetition go into one show: two NAMEs in command 1, and a fifth command,
    // added at the end of event "a", with two NAMEs for SCENE3D RENDER.
    show.timeline = replaced(show.timeline, "    NAME = \"STA\"\n", "    NAME = \"ST\"\n    NAME = \"STA\"\n") +
                    "  command SCENE3D RENDER\n    NAME = \"KAKTUS\"\n    NAME = \"NYX\"\n";
    const KelpRun r = check(make("repeated_words", show));
    const std::string warning = "parameter \"NAME\" is given twice: the last one counts";
    const std::size_t first = r.out.find("command 1 (SPRITE RENDER): warning: " + warning);
    ASSERT_NE(first, std::string::npos) << r.out;
    // The search goes on behind the first hit. A second warning anywhere would mean that the
    // scene's names were reported too. The exit code is not looked at here.
    EXPECT_EQ(r.out.find(warning, first + warning.size()), std::string::npos) << r.out;
}

// Tells two failures apart: a call without a directory gives the usage text and code 2, while a
// well-formed call that names a directory which does not exist gives code 1, like an error in a
// show.
TEST_F(KelpCheck, UsageErrors) {
    KelpRun r = run(quoted(binaries / "kelp") + " check");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("usage: kelp check DIR"), std::string::npos) << r.out;
    r = run(quoted(binaries / "kelp") + " check " + quoted(base / "no_such_dir"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("no_such_dir: no such directory"), std::string::npos) << r.out;
}

}  // namespace
