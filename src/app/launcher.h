// The launcher: before the show, the viewer picks the display mode, the
// texture options, the texture depth and the sound output in a small
// window; the choices go into Settings and the display opens with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/launcher_window.h"
#include "platform/platform.h"
#include "platform/settings.h"

// The mode list's entries: width "x" height " / " bits, one per mode in the
// order given, equal entries kept.
std::vector<std::string> launcher_mode_texts(const std::vector<DisplayMode>& modes);

// The entry selected at first: the first that begins with "800x600 / 32";
// -1 when there is none.
int32_t launcher_first_selected(const std::vector<std::string>& texts);

// The window's lists for these modes: modes, texture depths, sound drivers.
LauncherLists launcher_lists(const std::vector<DisplayMode>& modes);

// Settings from what the window showed as it closed. The selected entry
// maps back to the mode it came from; with none selected (a list without
// "800x600 / 32" that the viewer left alone) the desktop's current mode.
void launcher_apply(const LauncherChoices& choices, const std::vector<DisplayMode>& modes,
                    const DisplayMode& desktop, Settings& settings);

// Shows the window and fills settings() from it. Does not return when the
// viewer quits (exit code 0, nothing opened, no music) or when the window
// cannot be shown (its warning, then exit).
void launcher_choose();

// launcher_choose, then the display in the chosen mode with `mode_flags`
// added to the display's base flags.
void launcher_run(uint32_t mode_flags);
