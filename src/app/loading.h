// The loading sequence: fifteen steps, one per displayed frame, behind the
// loading screen, while the loading-phase module fades out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The words left on the command line after the program's own options and
// GLUT's are removed; the start position is read from them at step 14.
void loading_set_arguments(std::vector<std::string> arguments);

void loading_step();
void loading_finish();
void loading_screen_draw();

// ---- Reloading in debug mode -----------------------------------------------------

// Starts the content afresh from the archive on disk now: deletes every
// texture and forgets every material, scene, terrain, sprite, move list and
// the timeline (with what timeline commands left in them), mounts the
// archives again, then runs every loader of the step table in order, at
// once, without the loading screen and without touching the music. The
// program's and the generator's random numbers start again as they did for
// the first load, so the content is what a fresh start loads. A non-empty
// timeline replaces the archive's (the editor's newest). Debug mode only:
// the show itself never releases anything.
void loading_reload_content(std::span<const uint8_t> timeline = {});

// ---- The step table ------------------------------------------------------------

constexpr int32_t loading_step_count = 15;

// One step's work: a loader and the script it reads. Steps whose loader is
// not part of the engine yet have a null load and do nothing.
struct LoadingStep {
    const char* work;  // "materials", "scenes", "sprites", "timeline", "finish" or "none"
    const char* file;  // the script the loader reads ("" for none)
    void (*load)(const char* file);
};

// Indexed by step, 0 to 14. Step 14 is loading_finish, run by loading_step.
std::span<const LoadingStep> loading_step_table();

// ---- The start position -----------------------------------------------------------

// The frame the show starts at: with exactly one argument rnd(seconds * 60),
// or 0 when that is negative or at or beyond end_frame; with none, or two
// or more, script_start. The number is read with "." as the decimal point
// whatever the locale.
int32_t loading_start_frame(const std::vector<std::string>& arguments, int32_t script_start,
                            int32_t end_frame);

// Start-up calls this before anything opens: false, with a message for
// standard error, when a single argument is not a number of seconds. The
// options GLUT takes for itself ("-display X", "-geometry G", "-direct",
// "-indirect", "-iconic", "-gldebug", "-sync") are not counted, as they
// will not be there when the start position is read.
bool loading_check_arguments(const std::vector<std::string>& arguments, std::string& error);

// ---- What the sequence calls outside the shell ------------------------------------

// The defaults are the real parts; tests put stand-ins in their place.
struct LoadingParts {
    std::function<void(int32_t step)> music_fade;
    std::function<void()> music_end_loading;
    std::function<void()> release_files;
    std::function<void()> music_start_stream;
    std::function<void(int32_t start_ms)> music_sync_start;
};

LoadingParts loading_default_parts();
LoadingParts& loading_parts();
void loading_parts_reset();  // back to the real parts
