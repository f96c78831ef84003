// The statistics overlay: its lines in the lower left corner, drawn with
// draw_text (app/text.h) from the engine's counters and the frame clock
// (app/frame_clock.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The lines "time" to "avfps"; the counters are cleared as they are shown.
void overlay_draw(int32_t ms);
// The last line, "fps", drawn after the frame driver updated its text.
void overlay_draw_fps();

// ---- The overlay's texts, composed apart from the drawing ---------------------------

// What the lines show.
struct OverlayFigures {
    int32_t ms = 0;                 // music position of the frame
    int32_t length_ms = 0;          // of the stream
    int32_t scenes = 0;             // loaded 3D scenes
    int32_t max_texture_size = 0;
    int32_t objpolys = 0;
    int32_t parsys = 0;
    int32_t objs = 0;
    int32_t start_frame = 0;        // the script's
    int32_t frames_since_start = 0;
};

struct OverlayLine {
    float y;  // from the window's bottom, as a fraction of its height
    std::string text;
};

// The lines "time" to "avfps" in drawing order: a fixed word followed
// directly by its number.
std::vector<OverlayLine> overlay_lines(const OverlayFigures& figures);

// "thinking!" while ms is still the start position, else the average frame
// rate since the start with two decimals.
std::string overlay_average_fps(int32_t ms, int32_t start_frame, int32_t frames_since_start);

// A rate with two decimals, "." as the separator ("60.00").
std::string overlay_two_decimals(double value);

// The figures of the frame at ms from the engine's state.
OverlayFigures overlay_current_figures(int32_t ms);

// Where the overlay's lines stand and how large they are.
constexpr float overlay_x = 0.01f;
constexpr float overlay_scale = 0.00018f;
constexpr float overlay_fps_y = 0.05f;
