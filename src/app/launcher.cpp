/*
 * Turns the available display modes into list texts, runs the launcher window and writes the
 * viewer's picks into the shared settings. The texts and the mode vector stay in step index for
 * index, which is how a selected entry leads back to its mode. launcher_run must choose before it
 * opens the display, because display_open takes its size, depth and fullscreen flag from those
 * settings.
 */
#include "app/launcher.h"

#include "app/display.h"
#include "platform/sound.h"

std::vector<std::string> launcher_mode_texts(const std::vector<DisplayMode>& modes) {
    std::vector<std::string> texts;
    texts.reserve(modes.size());
    for (const DisplayMode& m : modes)
        texts.push_back(std::to_string(m.width) + "x" + std::to_string(m.height) + " / " + std::to_string(m.bits));
    return texts;
}

int32_t launcher_first_selected(const std::vector<std::string>& texts) {
    // A prefix match, as a list's search for a string is: "800x600 / 32"
    // would also find an entry "800x600 / 320".
    static const std::string wanted = "800x600 / 32";
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix alone.
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].rfind(wanted, 0) == 0) return static_cast<int32_t>(i);
    return -1;
}

LauncherLists launcher_lists(const std::vector<DisplayMode>& modes) {
    LauncherLists lists;
    lists.resolutions = launcher_mode_texts(modes);
    lists.resolution_selected = launcher_first_selected(lists.resolutions);
    lists.textures = {"Default", "16Bit (Ugly+Fast)", "32Bit (Pretty+Slow)"};
    lists.sounds = sound_driver_labels();
    return lists;
}

void launcher_apply(const LauncherChoices& choices, const std::vector<DisplayMode>& modes,
                    const DisplayMode& desktop, Settings& s) {
    // With three modes, 0 to 2 pick an entry, while -1 and 3 both fall back to the desktop mode.
    const bool chosen = choices.resolution >= 0 && static_cast<std::size_t>(choices.resolution) < modes.size();
    const DisplayMode mode = chosen ? modes[static_cast<std::size_t>(choices.resolution)] : desktop;
    s.width = mode.width;
    s.height = mode.height;
    s.bits = mode.bits;
    s.fullscreen = choices.fullscreen;
    s.texture_compression = choices.compression;
    s.trilinear = choices.trilinear;
    // The lists hold exactly the values of the two enumerations, in order.
    s.texture_depth = choices.texture >= 0 && choices.texture <= 2 ? static_cast<TextureDepth>(choices.texture)
                                                                   : TextureDepth::default_depth;
    // An index outside 0 to 3, such as -1, takes the default output instead of being cast.
    s.sound_driver = choices.sound >= 0 && choices.sound <= 3 ? static_cast<SoundDriver>(choices.sound)
                                                             : SoundDriver::default_output;
}

void launcher_choose() {
    // One vector serves both the lists and launcher_apply; a second query could differ and make
    // the index name another mode.
    const std::vector<DisplayMode> modes = display_modes();
    LauncherChoices choices;
    switch (launcher_window_run(launcher_lists(modes), choices)) {
        case LauncherOutcome::start:
            launcher_apply(choices, modes, display_current_mode(), settings());
            return;
        case LauncherOutcome::quit:
            // program_exit does not return, so control never falls into the next case.
            program_exit(0);
        case LauncherOutcome::no_display:
            // Nothing could start without a display: the one exit with 1.
            message_box("Launcher: WinRegister failed.", "Warning", mb_ok);
            program_exit(1);
        case LauncherOutcome::not_created:
            message_box("Launcher: WinCreate failed.", "Warning", mb_ok);
            program_exit(0);
    }
    // Reached only for an outcome outside the four cases; it ends the program before a display
    // opens with settings nobody chose.
    program_exit(0);
}

void launcher_run(uint32_t mode_flags) {
    launcher_choose();
    display_open(settings().width, settings().height, settings().bits, settings().fullscreen, mode_flags);
}
