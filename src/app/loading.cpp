/*
 * Turns start-up into a state machine driven by engine().load_step: loading_step runs the table
 * entry for the current step, then loading_screen_draw shows progress and advances the counter.
 * The final step, loading_finish, swaps the loading music for the show's stream and sets the start
 * frame, frame clock and music to one position. A reload walks the same table in a single call but
 * leaves load_step and the music alone. The command line is checked early by
 * loading_check_arguments and read again at the finish, both through parse_seconds. Music and file
 * calls in the stepped sequence go through the replaceable LoadingParts kept in app_state().
 */
#include "app/loading.h"

#include <GL/gl.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/app_local.h"
#include "app/frame_clock.h"
#include "app/text.h"
#include "common/common.h"
#include "common/engine_state.h"
#include "data/files.h"
#include "music/music.h"
#include "scene/scene.h"
#include "script/script.h"
#include "sprites/sprites.h"
#include "texgen/texgen.h"
#include "textures/textures.h"

namespace {

// The four scene scripts, in the order every kind of definition is loaded.
constexpr const char* script_kaktus = "scr\\script_kaktus.ini";
constexpr const char* script_guitar = "scr\\script_guitar.ini";
constexpr const char* script_nyx = "scr\\script_nyx.ini";
constexpr const char* script_shroom = "scr\\script_shroom.ini";
constexpr const char* timeline_file = "scr\\script.sqp";

// These wrappers give the loaders the one signature LoadingStep::load accepts; this one also
// supplies the script object to fill.
void load_timeline(const char* file) { timeline_load_file(timeline_script(), file); }
void load_materials(const char* file) { materials_load(file); }
void load_scenes(const char* file) { load_scene_definitions(file); }
void load_sprites(const char* file) { sprites_load(file); }

// Materials come first because scenes and sprites name them, the timeline
// last because it names sprites and scenes. Each scene script is read by
// every loader in turn: its materials, its scenes (load_scene_definitions),
// its sprites and move lists.
constexpr std::array<LoadingStep, loading_step_count> step_table{{
    {"none", "", nullptr},
    {"materials", script_kaktus, load_materials},
    {"materials", script_guitar, load_materials},
    {"materials", script_nyx, load_materials},
    {"materials", script_shroom, load_materials},
    {"scenes", script_kaktus, load_scenes},
    {"scenes", script_guitar, load_scenes},
    {"scenes", script_nyx, load_scenes},
    {"scenes", script_shroom, load_scenes},
    {"sprites", script_kaktus, load_sprites},
    {"sprites", script_guitar, load_sprites},
    {"sprites", script_nyx, load_sprites},
    {"sprites", script_shroom, load_sprites},
    {"timeline", timeline_file, load_timeline},
    {"finish", "", nullptr},  // loading_finish, called by loading_step
}};

// Index 14, whose table entry has a null load, so a plain walk of the table, as in a reload,
// passes over it.
constexpr int32_t finish_step = loading_step_count - 1;

LoadingParts& parts() {
    // The real parts until a test or start-up puts others in their place.
    std::unique_ptr<LoadingParts>& p = app_state().loading_parts;
    if (!p) p = std::make_unique<LoadingParts>(loading_default_parts());
    return *p;
}

// Seconds in the usual decimal notation, "." as the separator whatever the
// locale (from_chars never looks at it). Empty when the text is not a
// number; a number too large for a double reads as infinite.
std::optional<long double> parse_seconds(std::string_view text) {
    // from_chars refuses a leading plus, so one is dropped: "+5" reads as 5. "+-5" keeps its plus
    // and is refused instead of reading as -5.
    if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12.5s" is refused. This comes before the range test, so
    // trailing characters also disqualify a number that is too large.
    if (text.empty() || ptr != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small for a double is frame 0; too large is out of range.
        const std::size_t e = text.find_first_of("eE");
        // A negative exponent marks the underflow: "1e-999" gives 0, while "1e999" goes on to
        // become infinite.
        if (e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-') return 0.0L;
        const long double huge = std::numeric_limits<long double>::infinity();
        return text[0] == '-' ? -huge : huge;
    }
    // from_chars also accepts "nan", which would fail every comparison with a frame limit.
    if (ec != std::errc() || std::isnan(value)) return std::nullopt;
    return value;
}

// GLUT's own options and how many words each takes, as glutInit removes them.
int glut_option_words(std::string_view word) {
    // The count includes the option itself, so 2 means the option and its value.
    if (word == "-display" || word == "-geometry") return 2;
    if (word == "-direct" || word == "-indirect" || word == "-iconic" || word == "-gldebug" ||
        word == "-sync")
        return 1;
    return 0;
}

}  // namespace

std::span<const LoadingStep> loading_step_table() { return step_table; }

LoadingParts loading_default_parts() {
    LoadingParts p;
    p.music_fade = music_loading_fade;
    p.music_end_loading = music_end_loading;
    p.release_files = file_area_release;
    p.music_start_stream = music_start_stream;
    p.music_sync_start = music_sync_start;
    return p;
}

LoadingParts& loading_parts() { return parts(); }
// Assigns into the existing object, so a reference obtained earlier from loading_parts() sees the
// defaults too.
void loading_parts_reset() { parts() = loading_default_parts(); }

void loading_set_arguments(std::vector<std::string> arguments) {
    app_state().start_arguments = std::move(arguments);
}

int32_t loading_start_frame(const std::vector<std::string>& arguments, int32_t script_start,
                            int32_t end_frame) {
    if (arguments.size() != 1) return script_start;
    // Start-up has refused an argument that is not a number; should one get
    // here anyway, the show starts at the beginning.
    const std::optional<long double> seconds = parse_seconds(arguments[0]);
    if (!seconds) return 0;
    // The show runs at 60 frames a second: "12.5" gives frame 750, which is kept if end_frame is
    // 751 but becomes 0 if it is 750.
    const int32_t start = rnd(*seconds * 60.0L);
    if (start >= end_frame || start < 0) return 0;
    return start;
}

bool loading_check_arguments(const std::vector<std::string>& arguments, std::string& error) {
    std::vector<std::string> left;
    for (std::size_t i = 0; i < arguments.size();) {
        const int words = glut_option_words(arguments[i]);
        if (words == 0) left.push_back(arguments[i++]);
        else i += static_cast<std::size_t>(words);
    }
    // Zero or several remaining words pass, because loading_start_frame then ignores them and
    // keeps the script's start.
    if (left.size() != 1 || parse_seconds(left[0])) return true;
    error = "the start position \"" + left[0] +
            "\" is not a number of seconds (write it like 12.5, with a \".\")";
    return false;
}

void loading_step() {
    parts().music_fade(engine().load_step);
    if (engine().load_step >= 0 && engine().load_step < finish_step) {
        const LoadingStep& step = step_table[static_cast<std::size_t>(engine().load_step)];
        // Step 0 has no loader, so the first call puts up the screen before any loading work
        // begins.
        if (step.load) step.load(step.file);
    } else if (engine().load_step == finish_step) {
        loading_finish();
    }
    // Must come last and once per call: drawing also increments load_step, so an extra call would
    // skip a step.
    loading_screen_draw();
}

// The timeline bytes are read only after the resets, so they must not belong to anything those
// release.
void loading_reload_content(std::span<const uint8_t> timeline) {
    textures_release_all();
    scene_state_reset();
    sprites_reset();
    script_reset();
    texgen_reset();
    rand_reset();
    // Only this field is put back; assigning a whole EngineState would also overwrite load_step
    // and loading.
    engine().far_plane = EngineState{}.far_plane;
    archive_remount_all();
    for (const LoadingStep& step : step_table) {
        // The step is recognised by its text. A null load skips "none" and "finish", so
        // loading_finish does not restart the show.
        if (std::string_view(step.work) == "timeline" && !timeline.empty())
            timeline_load_memory(timeline_script(), timeline.data(), timeline.size());
        else if (step.load)
            step.load(step.file);
    }
    // Needed here because loading_finish, which releases the files in the normal sequence, is not
    // run.
    file_area_release();
}

void loading_finish() {
    parts().music_end_loading();
    parts().release_files();
    const std::vector<std::string>& arguments = app_state().start_arguments;
    // The result is stored in the script because the current frame and the start time below are
    // both derived from its start_frame.
    if (arguments.size() == 1)
        timeline_script().start_frame =
            loading_start_frame(arguments, timeline_script().start_frame, timeline_script().end_frame);
    parts().music_start_stream();
    engine().current_frame = timeline_script().start_frame;
    const int32_t start_ms = ms_from_frame(timeline_script().start_frame);
    frame_clock_restart(start_ms);
    parts().music_sync_start(start_ms);
    // Cleared once position, clock and music agree; loading_step still draws one more loading
    // screen after this returns.
    engine().loading = false;
}

namespace {

struct LoadingText {
    const char* text;
    float x, y, scale;
    float r, g, b;
};

constexpr LoadingText loading_texts[] = {
    {"Ladevorgang von Demo Zeug..", 0.12f, 0.7f, 0.0004f, 0.75f, 0.75f, 0.5f},
    {"demo: nebelglanz by kelp.", 0.12f, 0.325f, 0.00025f, 0.5f, 0.75f, 0.5f},
    {"chiptune: zumm#02 by tonk", 0.12f, 0.275f, 0.000225f, 0.5f, 0.75f, 0.5f},
};

void clear_all() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT); }

// One progress mark: a trapezoid, wide at the top, its colours blended
// between the corners.
void draw_mark(int32_t i, int32_t n) {
    glLoadIdentity();
    // Centres the row for any count: with n = 1 the two marks sit at -0.075 and 0.075, with n = 15
    // the sixteen run from -1.125 to 1.125.
    glTranslatef((static_cast<float>(i) - static_cast<float>(n) * 0.5f) * 0.15f, -0.1f, -4.0f);
    glScalef(1.0f, 2.25f, 1.0f);
    glBegin(GL_QUADS);
    glColor4f(0.25f, 1.0f, 0.25f, 1.0f);
    glVertex3f(-0.06666f, 0.06f, 0.0f);
    glColor4f(0.75f, 0.0f, 0.0f, 1.0f);
    glVertex3f(-0.03f, -0.06f, 0.0f);
    glColor4f(0.25f, 1.0f, 0.5f, 1.0f);
    glVertex3f(0.03f, -0.06f, 0.0f);
    glColor4f(1.0f, 0.5f, 0.0f, 1.0f);
    glVertex3f(0.06666f, 0.06f, 0.0f);
    glEnd();
}

}  // namespace

void loading_screen_draw() {
    // Saved because both clears below change it; the last line puts it back for the show.
    GLfloat clear_colour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour);
    if (engine().letterbox) {
        // glClear obeys the scissor rectangle, so the test is switched off to blacken the bars,
        // then on again to keep the blue inside the picture.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        clear_all();
        glEnable(GL_SCISSOR_TEST);
    }
    glClearColor(0.0f, 0.0f, 0.2f, 1.0f);
    clear_all();

    glDisable(GL_TEXTURE_2D);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glLineWidth(2.0f);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glEnable(GL_LINE_SMOOTH);
    // Smoothed lines carry their edge coverage in alpha, which has no effect without blending.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    bool first = true;
    for (const LoadingText& t : loading_texts) {
        draw_text(t.text, t.x, t.y, t.scale, t.scale, t.r, t.g, t.b, true);
        // Only the first text is drawn with the 2-pixel line; the smaller ones use 1.
        if (first) glLineWidth(1.0f);
        first = false;
    }
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glLineWidth(1.0f);

    // draw_mark's glLoadIdentity replaces whichever matrix is selected, so modelview must be
    // current or the projection could be lost.
    glMatrixMode(GL_MODELVIEW);
    // The loop includes n, so step 0 shows two marks and step 14 shows sixteen.
    const int32_t n = engine().load_step + 1;
    for (int32_t i = 0; i <= n; ++i) draw_mark(i, n);
    engine().load_step += 1;

    glEnable(GL_TEXTURE_2D);
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
}
