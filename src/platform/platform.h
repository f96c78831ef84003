// The thin layer between the engine and the operating system: message
// boxes, the exit actions, sleeping, dynamic libraries, the screen saver
// and the list of display modes. The engine calls these and nothing of X11,
// FLTK or dlfcn directly, so another back end can take this layer's place.
// OpenGL has a layer of its own (platform/gl.h), the sound another
// (platform/sound.h), the launcher's settings a third (platform/settings.h),
// the launcher's window a fourth (platform/launcher_window.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---- Message boxes --------------------------------------------------------

// Button and icon flags, combined with |, as the engine's callers pass them.
constexpr uint32_t mb_ok = 0x00;
constexpr uint32_t mb_yesno = 0x04;
constexpr uint32_t mb_iconquestion = 0x20;
constexpr uint32_t mb_iconwarning = 0x30;

// Answers.
constexpr int id_ok = 1;
constexpr int id_yes = 6;
constexpr int id_no = 7;

// Shows a message. The text always goes to standard error ("\r" becomes a
// line break there); with a display and outside batch mode a real dialog
// opens as well. In batch mode or without a display, OK boxes just print and
// a Yes/No question answers No, so nothing ever waits for a click.
int message_box(std::string_view text, std::string_view caption, uint32_t flags);

// Batch mode: no dialogs. Set by --batch, by the capture and timedemo modes,
// and by the environment variable NEBEL_BATCH=1 (set by every test run).
void platform_set_batch(bool batch);
bool platform_batch();

// ---- Exit -----------------------------------------------------------------

using ExitAction = void (*)();

// Registers an action that runs at program exit, most recent first. The
// name is printed as the action runs when NEBEL_TRACE_EXIT=1 is set, which
// lets tests see the orderly exit from outside the process.
void exit_action_register(ExitAction action, const char* name = "");

// Runs the registered exit actions, most recently registered first, then
// ends the process with `code`. Does not return. Every exit is 0 but one: a
// program that could not start at all (no display to open) ends with 1.
// An action that itself ends the program (an X connection that died while
// the game mode is left) does not cost the actions after it: each action
// leaves the list before it runs, and the inner exit runs the rest.
[[noreturn]] void program_exit(int code = 0);

// From here on SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, the terminal
// closing) end the program through the exit actions too, with code 0: the
// handler only notes the request, and the main loop's idle callback sees it
// and calls program_exit (nothing else is safe inside a signal handler).
void exit_on_signals();
bool exit_requested();

// Tests replace the final process exit (after the actions ran) with their
// own, typically one that throws, to observe the exit without dying.
void platform_set_exit_hook(std::function<void()> hook);
// Forgets every registered action (tests).
void exit_actions_clear();
std::size_t exit_action_count();

// ---- Time -----------------------------------------------------------------

void sleep_ms(int32_t ms);
// A monotonic clock in microseconds, for the silent output and timings.
int64_t monotonic_us();
// Processor time in microseconds used so far by the calling thread, and by
// every thread of the process (a software renderer's own threads too):
// beside the wall clock they tell whether a frame waits for the processor
// that runs the engine or for the renderer.
int64_t thread_cpu_us();
int64_t process_cpu_us();

// ---- Dynamic libraries ----------------------------------------------------

// Opens a shared library by name; null when it cannot be loaded. Libraries
// are never unloaded: they live until the process ends.
void* library_open(const char* name);
void* library_symbol(void* library, const char* name);

// ---- Screen saver ----------------------------------------------------------

// Whether the screen saver could start now; suspends or resumes it.
bool screen_saver_active();
void screen_saver_set_active(bool active);

// ---- Display modes ---------------------------------------------------------

struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;
};

// The screen's modes (width, height, colour depth) as the X server's RandR
// extension reports them: in its order, duplicates kept (modes that differ
// only in refresh rate). Without RandR, the screen's one current mode.
// Empty without a display.
std::vector<DisplayMode> display_modes();

// The desktop's current mode: the screen's size and colour depth. All zero
// without a display.
DisplayMode display_current_mode();

// Whether an X display can be reached.
bool display_available();
