// The frame profile behind "--timedemo --profile": the time spent in every
// timeline action and in every step of drawing (3D passes, texture
// uploads), summed over the run, and the slowest frames with what ran in
// them. While it is off a measured step costs one test of a flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ProfileKind : uint8_t { action, step };

// Starts a profile from nothing. `finish` waits for the drawing queued so
// far (glFinish): it runs at both edges of every measured step, so that
// the renderer's work lands on the step that queued it, not on whatever
// waits next. Without it only the processor's time is seen.
void profile_start(void (*finish)());
void profile_stop();
bool profile_on();

// Measures from construction to destruction. Steps nest: a step inside an
// action counts in the action's total and in its own, and the action's
// own time ("self") leaves it out.
class ProfileScope {
public:
    ProfileScope(ProfileKind kind, std::string_view name);
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    bool active_ = false;
};

// The end of a frame that took `frame_us` microseconds, start to end.
void profile_frame_end(int32_t frame, int64_t frame_us);

struct ProfileEntry {
    std::string name;
    ProfileKind kind = ProfileKind::step;
    int64_t calls = 0;
    int64_t total_ns = 0;  // start to end, nested steps included
    int64_t self_ns = 0;   // without the nested steps
    int64_t max_ns = 0;    // the longest single call
};

struct ProfileFrame {
    int32_t frame = 0;
    int64_t frame_us = 0;
    // What ran in it, by own time, the largest first.
    std::vector<std::pair<std::string, int64_t>> self_ns;
};

struct ProfileSummary {
    int64_t frames = 0;
    int64_t frame_ns = 0;      // all frames, start to end
    int64_t measured_ns = 0;   // in measured steps at the outermost level
    std::vector<ProfileEntry> entries;  // by own time, the largest first
    std::vector<ProfileFrame> slowest;  // the slowest frames, the slowest first
};
ProfileSummary profile_summary();

// The summary as the lines the timedemo prints.
std::vector<std::string> profile_report_lines();
