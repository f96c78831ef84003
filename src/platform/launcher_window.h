// The launcher window: a small dialog before the show in which the viewer
// picks the display mode, the texture options, the texture depth and the
// sound output. This layer only shows the window and hands back what was
// chosen; the application decides what the lists hold and what the choices
// mean.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherChoices {
    int32_t resolution = -1;  // index in the mode list; -1: nothing selected
    bool fullscreen = true;
    bool compression = true;
    bool trilinear = true;
    int32_t texture = 0;  // index in the texture list
    int32_t sound = 0;    // index in the sound list
};

enum class LauncherOutcome {
    start,        // "Let's trip!", Return, or the window manager's close
    quit,         // "Outta here!"
    no_display,   // the window system could not be reached
    not_created,  // the window could not be made
};

// The texts of the window's lists and the entry selected at first in the
// resolution list (-1 for none).
struct LauncherLists {
    std::vector<std::string> resolutions;
    int32_t resolution_selected = -1;
    std::vector<std::string> textures;
    std::vector<std::string> sounds;
};

// Shows the window centred on the screen and runs its event loop until the
// viewer starts or quits. On start, `choices` holds the state of the
// controls as the window closed.
LauncherOutcome launcher_window_run(const LauncherLists& lists, LauncherChoices& choices);

// ---- For tests ------------------------------------------------------------
// A test cannot click through a window from outside its own event loop, so
// it hands the window a hook: it runs inside the loop once the window is
// shown and may act on the window as the viewer would (the functions
// below, or real X events to launcher_window_xid). Only one hook is kept;
// null removes it.
void launcher_set_test_hook(std::function<void()> hook);
// Runs `step` from the window's event loop after `seconds`, so that events
// sent before have been handled.
void launcher_test_later(double seconds, std::function<void()> step);

struct LauncherControlView {
    std::string kind;  // "list", "box", "button", "label"
    std::string text;  // the label text
    int32_t x = 0, y = 0, width = 0, height = 0;  // inside the window
    bool ticked = false;                // boxes
    std::vector<std::string> items;     // lists
    int32_t selected = -1;              // lists
    uint32_t colour = 0;                // text colour, 0xRRGGBB
    bool default_button = false;        // Return presses it
    int32_t text_right = 0;             // boxes: where their drawn text ends
};

struct LauncherView {
    std::string title;
    int32_t x = 0, y = 0, width = 0, height = 0;  // on the screen
    // What the window asks the window manager for.
    bool title_bar = true;
    bool frame = true;
    std::string focused;  // text of the control with the keyboard focus
    std::vector<LauncherControlView> controls;  // in their order of creation
};

// The window as it is now (only while it is shown).
LauncherView launcher_view();
// The X window, for tests that send it real events; 0 when not shown.
unsigned long launcher_window_xid();
// Picks entry `index` of a list as a pick from its menu would; -1 empties
// the selection. `list` is "resolution", "texture" or "sound".
void launcher_pick(const std::string& list, int32_t index);
