/*
 * Checks the loading stage of the show: the step table, the start frame taken from the command
 * line, a full run of the steps and the picture drawn meanwhile. The sequence tests share a
 * fixture that resets the global engine, clock and script state, puts recording functions in place
 * of the music and file parts, and moves into a temporary show directory. Arguments have to be set
 * before the steps run, since the start handed to the music depends on them.
 */
#include "app/loading.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame_clock.h"
#include "app/overlay.h"
#include "common/engine_state.h"
#include "gl_env.h"
#include "scene/scene.h"
#include "script/script_local.h"
#include "sprites/sprites.h"

namespace {

// ---- The step table -------------------------------------------------------------

TEST(LoadingTable, FifteenStepsInTheirOrder) {
    const std::span<const LoadingStep> table = loading_step_table();
    ASSERT_EQ(table.size(), 15u);
    const char* scripts[] = {"scr\\script_kaktus.ini", "scr\\script_guitar.ini", "scr\\script_nyx.ini",
                             "scr\\script_shroom.ini"};
    EXPECT_STREQ(table[0].work, "none");
    EXPECT_EQ(table[0].load, nullptr);
    const char* kinds[] = {"materials", "scenes", "sprites"};
    // Steps 1 to 12 form a grid, all four scripts for one kind and then for the next: sprites (2)
    // of guitar (1) is entry 1 + 2 * 4 + 1 = 10.
    for (int kind = 0; kind < 3; ++kind)
        for (int s = 0; s < 4; ++s) {
            const LoadingStep& step = table[static_cast<std::size_t>(1 + kind * 4 + s)];
            EXPECT_STREQ(step.work, kinds[kind]) << 1 + kind * 4 + s;
            EXPECT_STREQ(step.file, scripts[s]) << 1 + kind * 4 + s;
        }
    EXPECT_STREQ(table[13].work, "timeline");
    EXPECT_STREQ(table[13].file, "scr\\script.sqp");
    for (int s = 1; s <= 13; ++s) EXPECT_NE(table[static_cast<std::size_t>(s)].load, nullptr) << s;
    EXPECT_STREQ(table[14].work, "finish");
}

// ---- The start position --------------------------------------------------------

TEST(LoadingStart, OneArgumentIsTheStartInSeconds) {
    // The arguments are seconds, the other figures frames at 60 a second, so "10" gives 600. An
    // argument counts only when it is the only one; a result below 0, or at or past the end,
    // becomes 0 and not script_start.
    struct Case {
        std::vector<std::string> args;
        int32_t script_start, end, want;
    } cases[] = {
        {{"10"}, 30, 5000, 600},
        {{"-1"}, 30, 5000, 0},
        {{"83.325"}, 30, 5000, 0},      // 4999.5 goes to 5000, at the end: from 0
        {{"83.3"}, 30, 5000, 4998},
        {{"83.34"}, 30, 5000, 0},       // beyond the end
        {{"0.0125"}, 30, 5000, 1},      // 0.75 rounds up
        {{"0.125"}, 30, 5000, 8},       // 7.5: ties to even
        {{"0.375"}, 30, 5000, 22},      // 22.5: ties to even
        {{"-0.001"}, 30, 5000, 0},
        {{"1e1"}, 30, 5000, 600},
        {{"+2"}, 30, 5000, 120},
        {{"1e400"}, 30, 5000, 0},       // too large for any show
        {{"1e-400"}, 30, 5000, 0},
        {{"inf"}, 30, 5000, 0},
        {{"5"}, 30, 0, 0},              // an empty script ends at 0
        {{}, 30, 5000, 30},             // no argument: the script's own start
        {{"10", "20"}, 30, 5000, 30},   // two: likewise
        {{"x", "y", "z"}, 30, 5000, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loading_start_frame(c.args, c.script_start, c.end), c.want)
            << (c.args.empty() ? std::string("(none)") : c.args[0]);
}

// Switches to a locale whose decimal separator is a comma: an installed one,
// or one compiled for the test from the system's locale sources.
bool switch_to_comma_locale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name)) return true;
    // Built once into a private directory, then moved into place, so that
    // test runs side by side never see half a locale.
    const std::string dir = ::testing::TempDir() + "loading_test_locales";
    const std::string own = dir + "." + std::to_string(getpid());
    // Nothing is built when a finished LC_NUMERIC is there. With -T, mv takes dir as the target
    // itself, not as a place to move into, so the move fails if another run was first, and rm then
    // clears this run's copy.
    const std::string command = "test -f " + dir + "/de_DE.UTF-8/LC_NUMERIC || (mkdir -p " + own +
                                " && localedef -i de_DE -f UTF-8 " + own +
                                "/de_DE.UTF-8 >/dev/null 2>&1; mv -T " + own + " " + dir +
                                " 2>/dev/null; rm -rf " + own + ")";
    // localedef may warn and still succeed: setlocale tells.
    if (std::system(command.c_str()) == -1) return false;
    // glibc searches LOCPATH for locales, so it must be set before the setlocale call that
    // follows. It stays set for the rest of the process.
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(LoadingStart, TheDecimalPointIsAPointInEveryLocale) {
    // A null name only asks for the current locale. The answer is copied because later setlocale
    // calls may overwrite the buffer it points to.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    const bool switched = switch_to_comma_locale();
    if (switched) {
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    }
    // 1.5 s is frame 90. A parser that followed the comma locale would stop at the point, read 1
    // and give 60.
    EXPECT_EQ(loading_start_frame({"1.5"}, 0, 5000), 90);
    std::string error;
    EXPECT_TRUE(loading_check_arguments({"1.5"}, error));
    EXPECT_FALSE(loading_check_arguments({"1,5"}, error));
    // The locale belongs to the whole process, so it is put back before GTEST_SKIP, which returns
    // at once.
    std::setlocale(LC_ALL, old.c_str());
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma available; checked in the C locale only";
}

// Only a lone argument has to be a number; two words pass because they are not taken as a start.
// The whole text must be a plain decimal, so spaces, a unit, hexadecimal or a second sign are
// refused, while inf is accepted and leads to frame 0.
TEST(LoadingStart, ArgumentsThatAreNotNumbersAreRefused) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"10"}, true},          {{"-1"}, true},          {{"12.5"}, true},       {{".5"}, true},
        {{"1e3"}, true},         {{}, true},              {{"a", "b"}, true},     {{"inf"}, true},
        {{"abc"}, false},        {{"12,5"}, false},       {{""}, false},          {{"10s"}, false},
        {{" 10"}, false},        {{"10 "}, false},        {{"nan"}, false},       {{"0x10"}, false},
        {{"--10"}, false},       {{"+-1"}, false},        {{"-"}, false},         {{"1.2.3"}, false},
        // GLUT's own options are not counted: they are gone by the time the
        // start position is read.
        {{"-gldebug", "10"}, true}, {{"-gldebug", "x"}, false}, {{"-display", ":0", "x"}, false},
        {{"-geometry", "640x480"}, true}, {{"-sync", "-iconic"}, true},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::string shown = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(loading_check_arguments(c.args, error), c.ok) << shown;
        if (c.ok) {
            EXPECT_TRUE(error.empty()) << shown;
        } else {
            EXPECT_NE(error.find("\"" + c.args.back() + "\" is not a number"), std::string::npos) << error;
        }
    }
}

// ---- The sequence ---------------------------------------------------------------------

class LoadingSequence : public ::testing::Test {
protected:
    std::vector<std::string> calls;
    std::string old_dir;
    std::filesystem::path dir;

    void SetUp() override {
        testgl::reset_state();
        set_show_projection();
        engine_reset();
        frame_clock() = FrameClock{};
        timeline_script() = TimelineScript{};
        // The lambdas hold a pointer to the fixture, so TearDown has to reset the parts before the
        // fixture is destroyed.
        LoadingParts& parts = loading_parts();
        parts.music_fade = [this](int32_t step) { calls.push_back("fade " + std::to_string(step)); };
        parts.music_end_loading = [this] { calls.push_back("end module"); };
        parts.release_files = [this] { calls.push_back("release files"); };
        parts.music_start_stream = [this] { calls.push_back("start stream"); };
        parts.music_sync_start = [this](int32_t ms) { calls.push_back("sync " + std::to_string(ms)); };
        // A show directory with a timeline script of start 2 s, end 100 s.
        dir = std::filesystem::path(::testing::TempDir()) / ("loading_test_show_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "scr");
        // One event is enough to tell a script that was read from an empty one. The start of 2 s
        // is frame 120, the end of 100 s frame 6000.
        SqpFile file;
        file.start = 2.0;
        file.end = 100.0;
        file.events.emplace_back();
        file.events[0].length = 1.0;
        const std::vector<uint8_t> bytes = sqp_write(file);
        std::ofstream(dir / "scr" / "script.sqp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The step table names its files relative to the current directory, so the process has to
        // stand in dir while steps run; TearDown needs the old one.
        char cwd[4096];
        old_dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
        ASSERT_EQ(chdir(dir.c_str()), 0);
        loading_set_arguments({});
    }
    void TearDown() override {
        // The process leaves dir before it is deleted, so that the next test does not start in a
        // directory that is gone.
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
        std::filesystem::remove_all(dir);
        loading_parts_reset();
        loading_set_arguments({});
        engine_reset();
        frame_clock() = FrameClock{};
        timeline_script() = TimelineScript{};
        testgl::reset_state();
    }

    // The projection and band the display sets for a 320 x 240 window.
    static void set_show_projection() {
        // gluPerspective multiplies the current matrix, so the identity comes first. The scissor
        // band covers rows 48 to 191 and leaves a bar of 48 rows on either side.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, 1.3333, 1.0, 50.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScissor(0, 48, 320, 144);
    }

    // Relies on load_step being 0 at the start, which engine_reset provides.
    void run_all_steps() {
        for (int i = 0; i < 15; ++i) loading_step();
    }
};

TEST_F(LoadingSequence, FifteenStepsFadeLoadAndHandOver) {
    run_all_steps();
    std::vector<std::string> want;
    for (int s = 0; s < 14; ++s) want.push_back("fade " + std::to_string(s));
    // The last step fades like the others, then ends the module, releases the files and starts the
    // stream. The sync comes last, at frame 120, which is 2000 ms.
    want.insert(want.end(), {"fade 14", "end module", "release files", "start stream", "sync 2000"});
    EXPECT_EQ(calls, want);
    EXPECT_FALSE(engine().loading);
    EXPECT_EQ(engine().load_step, 15);
    ASSERT_EQ(timeline_script().events.size(), 1u);  // step 13 read the script
    EXPECT_EQ(timeline_script().start_frame, 120);
    EXPECT_EQ(engine().current_frame, 120);
    EXPECT_EQ(frame_clock().fps_time_ms, 2000);
    EXPECT_EQ(frame_clock().fps_text, "thinking!");
}

// Thirteen calls run steps 0 to 12 and the next one is step 13. Loading stays on because the
// finish step is still to come.
TEST_F(LoadingSequence, TheTimelineIsReadAtStepThirteenOnly) {
    for (int s = 0; s < 13; ++s) {
        loading_step();
        EXPECT_TRUE(timeline_script().events.empty()) << s;
    }
    loading_step();
    EXPECT_EQ(timeline_script().events.size(), 1u);
    EXPECT_TRUE(engine().loading);
    EXPECT_EQ(engine().load_step, 14);
}

// Steps 9 to 12 read the sprites of the four scene scripts, in the order
// kaktus, guitar, nyx, shroom, after the materials (steps 1 to 4).
TEST_F(LoadingSequence, SpritesOfTheFourScriptsAreReadAtStepsNineToTwelve) {
    // The sprite list is global and SetUp does not clear it, so the test empties it before
    // counting and again at the end for later tests.
    sprites_reset();
    const char* parts[] = {"kaktus", "guitar", "nyx", "shroom"};
    for (const char* part : parts)
        std::ofstream(dir / "scr" / ("script_" + std::string(part) + ".ini"), std::ios::binary)
            << "[SPRITES]\r\nPARAM = " << part << ", NONE, MODULATE, 0.5, 0.5\r\n";
    for (int s = 0; s < 9; ++s) loading_step();
    EXPECT_TRUE(sprite_list().empty());
    for (int s = 0; s < 4; ++s) {
        loading_step();
        ASSERT_EQ(sprite_list().size(), static_cast<std::size_t>(s + 1)) << "step " << 9 + s;
        EXPECT_EQ(sprite_list().back().name, ascii_upper(parts[s]));
    }
    sprites_reset();
}

// Steps 5 to 8 read the scenes of the four scene scripts, one script a
// step, after all materials; the overlay's "scenes" line counts them. The
// model files are missing, so each scene is empty but there, named as the
// script gives it.
TEST_F(LoadingSequence, ScenesOfTheFourScriptsAreReadAtStepsFiveToEight) {
    scene_state_reset();
    const char* parts[] = {"kaktus", "guitar", "nyx", "shroom"};
    for (const char* part : parts)
        std::ofstream(dir / "scr" / ("script_" + std::string(part) + ".ini"), std::ios::binary)
            << "[3DS]\r\nSCENENAME = models\\" << part << ".3ds\r\n";
    for (int s = 0; s < 5; ++s) loading_step();
    EXPECT_TRUE(scene_state().scene_list.empty());
    for (int s = 0; s < 4; ++s) {
        loading_step();
        ASSERT_EQ(scene_state().scene_list.size(), static_cast<std::size_t>(s + 1)) << "step " << 5 + s;
        EXPECT_EQ(scene_state().scene_list.back().name, "MODELS\\" + ascii_upper(parts[s]) + ".3DS");
    }
    EXPECT_EQ(overlay_current_figures(0).scenes, 4);
    scene_state_reset();
}

// An argument of 100 s is frame 6000, equal to the script's end, so the show starts at 0. For
// 0.0125 s the 0.75 of a frame rounds up to frame 1, whose 16.7 ms round to 17.
TEST_F(LoadingSequence, TheStartArgumentReplacesTheScriptsStart) {
    struct Case {
        std::vector<std::string> args;
        int32_t frame, ms;
    } cases[] = {{{"10"}, 600, 10000}, {{"-1"}, 0, 0}, {{"100"}, 0, 0}, {{"0.0125"}, 1, 17},
                 {{}, 120, 2000},      {{"10", "20"}, 120, 2000}};
    for (const Case& c : cases) {
        // Each case needs load_step back at 0 and an empty script, or the fifteen calls would not
        // run the sequence afresh.
        engine_reset();
        timeline_script() = TimelineScript{};
        calls.clear();
        loading_set_arguments(c.args);
        run_all_steps();
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(timeline_script().start_frame, c.frame) << shown;
        EXPECT_EQ(engine().current_frame, c.frame) << shown;
        EXPECT_EQ(frame_clock().fps_time_ms, c.ms) << shown;
        EXPECT_EQ(calls.back(), "sync " + std::to_string(c.ms)) << shown;
    }
}

// ---- The loading screen ---------------------------------------------------------------

// Number of separate coloured runs along a pixel row: the marks.
int runs_on_row(int y, testgl::Rgba background) {
    const auto px = testgl::read_pixels(0, y, testgl::window_width, 1);
    int runs = 0;
    bool inside = false;
    for (int x = 0; x < testgl::window_width; ++x) {
        const uint8_t* p = &px[static_cast<std::size_t>(x) * 4];
        // The three channels together must differ by more than 30, so that small rounding
        // differences in the background do not count as marks.
        const bool marked = std::abs(p[0] - background.r) + std::abs(p[1] - background.g) +
                                std::abs(p[2] - background.b) > 30;
        if (marked && !inside) ++runs;
        inside = marked;
    }
    return runs;
}

TEST_F(LoadingSequence, ScreenShowsOneMoreMarkPerStep) {
    // The row below comes to 0.05 / tan(22.5 degrees) = 0.1207, times 120 = 14.5, cut to 14: row
    // 106, inside the band of rows 48 to 191.
    engine().letterbox = true;
    // The marks' lower part, 0.2 below the axis at 4 units' distance.
    const int mark_row = 120 - static_cast<int>(0.05 / std::tan(22.5 * 3.14159265 / 180.0) * 120.0);
    const testgl::Rgba blue{0, 0, 51, 255};
    for (int step = 0; step < 15; ++step) {
        // The step is set each time, so a draw that failed to advance it would not shift the later
        // cases. Step 0 shows two marks, step 14 sixteen.
        engine().load_step = step;
        loading_screen_draw();
        EXPECT_EQ(engine().load_step, step + 1);
        EXPECT_EQ(runs_on_row(mark_row, blue), step + 2) << "step " << step;
    }
}

TEST_F(LoadingSequence, ScreenIsDarkBlueInTheBandAndBlackInTheBars) {
    engine().letterbox = true;
    // This colour is neither black nor the loading blue, so black bars must come from the draw
    // itself, and finding the same values afterwards shows the clear colour was restored.
    // Texturing starts off for a similar reason.
    glClearColor(0.3f, 0.6f, 0.9f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);
    loading_screen_draw();
    // Rows 10 and 230 lie in the two bars, row 60 in the band.
    const testgl::Rgba bar_low = testgl::pixel_at(300, 10);
    const testgl::Rgba bar_high = testgl::pixel_at(300, 230);
    const testgl::Rgba band = testgl::pixel_at(300, 60);
    EXPECT_EQ(bar_low.r + bar_low.g + bar_low.b, 0);
    EXPECT_EQ(bar_high.r + bar_high.g + bar_high.b, 0);
    EXPECT_EQ(band.r, 0);
    EXPECT_EQ(band.g, 0);
    EXPECT_EQ(band.b, 51);
    // The heading at 0.7 of the height, in its yellowish grey.
    bool heading = false;
    // Rows 170 to 173 start just above 0.7 * 240 = 168 and cross the letters. The background
    // cannot match, as its red and green are 0.
    const auto row = testgl::read_pixels(0, 170, testgl::window_width, 4);
    for (std::size_t i = 0; i < row.size(); i += 4)
        if (row[i] > 100 && row[i + 1] > 100 && row[i] == row[i + 1]) heading = true;
    EXPECT_TRUE(heading);
    // Nothing drawn in the bars, the show's state back as it was.
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 0.3f);
    EXPECT_FLOAT_EQ(clear[1], 0.6f);
    EXPECT_FLOAT_EQ(clear[2], 0.9f);
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
}

// With the letterbox on, pixel (2, 2) would lie in the lower bar; blue there shows the fill is not
// limited to the band.
TEST_F(LoadingSequence, WithoutLetterboxTheWholeWindowIsDarkBlue) {
    engine().letterbox = false;
    loading_screen_draw();
    const testgl::Rgba corner = testgl::pixel_at(2, 2);
    EXPECT_EQ(corner.b, 51);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

}  // namespace
