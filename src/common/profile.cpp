/*
 * Adds up the time spent in nested scopes. An opening scope is pushed on a stack; when it closes,
 * its whole time goes to the totals of its name and to the child time of the scope around it,
 * which is how own time is separated from nested time. The end of a frame turns the own times
 * gathered since the previous one into a candidate for the list of slowest frames. All of this
 * shares one state object without locks, so scopes and frame ends belong on one thread, and scopes
 * must close in the reverse order of opening.
 */
#include "common/profile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace {

constexpr std::size_t slowest_kept = 10;
constexpr std::size_t frame_entries_shown = 6;

struct Totals {
    ProfileKind kind = ProfileKind::step;
    int64_t calls = 0, total_ns = 0, self_ns = 0, max_ns = 0;
};

struct Open {
    // Inserting into a std::map leaves its iterators valid, so an open scope can hold on to its
    // entry while nested scopes add new names.
    std::map<std::string, Totals, std::less<>>::iterator entry;
    int64_t start_ns = 0;
    int64_t children_ns = 0;
};

struct ProfileState {
    bool on = false;
    void (*finish)() = nullptr;
    std::map<std::string, Totals, std::less<>> totals;
    std::vector<Open> open;
    // Own time per name in the frame being drawn.
    std::map<std::string, int64_t, std::less<>> frame_self;
    int64_t frames = 0, frame_ns = 0, measured_ns = 0;
    std::vector<ProfileFrame> slowest;
};

ProfileState& state() {
    static ProfileState s;
    return s;
}

int64_t now_ns() {
    // The steady clock does not jump when the system time is set.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void profile_start(void (*finish)()) {
    ProfileState& s = state();
    // Everything from an earlier run goes, the stack of open scopes included.
    s = ProfileState{};
    s.on = true;
    s.finish = finish;
}

void profile_stop() { state().on = false; }

bool profile_on() { return state().on; }

ProfileScope::ProfileScope(ProfileKind kind, std::string_view name) {
    ProfileState& s = state();
    if (!s.on) return;
    // The wait comes before the start time is taken, so work queued earlier is not charged to this
    // scope.
    if (s.finish) s.finish();
    auto entry = s.totals.find(name);
    // The kind is stored when a name is first seen; a later scope of the same name joins that
    // entry whatever its own kind.
    if (entry == s.totals.end()) entry = s.totals.emplace(std::string(name), Totals{kind}).first;
    s.open.push_back(Open{entry, now_ns(), 0});
    active_ = true;
}

ProfileScope::~ProfileScope() {
    ProfileState& s = state();
    // Stopped (or started anew) while open: the scope is no longer known.
    if (!active_ || s.open.empty()) return;
    // Here the wait comes before the end time is taken, so the work this scope queued counts in
    // it.
    if (s.finish) s.finish();
    const Open o = s.open.back();
    s.open.pop_back();
    const int64_t total = std::max<int64_t>(now_ns() - o.start_ns, 0);
    // A scope of 10 ms with nested scopes of 4 and 3 ms has 3 ms of its own.
    const int64_t self = std::max<int64_t>(total - o.children_ns, 0);
    Totals& t = o.entry->second;
    t.calls += 1;
    t.total_ns += total;
    t.self_ns += self;
    t.max_ns = std::max(t.max_ns, total);
    s.frame_self[o.entry->first] += self;
    // Nested time is already part of the outermost scope's total, so adding it to measured_ns as
    // well would count it twice.
    if (s.open.empty())
        s.measured_ns += total;
    else
        s.open.back().children_ns += total;
}

void profile_frame_end(int32_t frame, int64_t frame_us) {
    ProfileState& s = state();
    if (!s.on) return;
    s.frames += 1;
    s.frame_ns += frame_us * 1000;
    // The list is sorted slowest first, so back() is the one to beat. Once the list is full, a
    // frame that only equals it stays out.
    const bool among_slowest = s.slowest.size() < slowest_kept || frame_us > s.slowest.back().frame_us;
    if (among_slowest) {
        ProfileFrame f{frame, frame_us, {}};
        for (const auto& [name, ns] : s.frame_self) f.self_ns.emplace_back(name, ns);
        std::sort(f.self_ns.begin(), f.self_ns.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second || (a.second == b.second && a.first < b.first); });
        if (f.self_ns.size() > frame_entries_shown) f.self_ns.resize(frame_entries_shown);
        // Finds the first kept frame that is faster, so a frame with an equal time goes behind the
        // earlier one and the order holds.
        const auto at = std::upper_bound(s.slowest.begin(), s.slowest.end(), frame_us,
                                         [](int64_t us, const ProfileFrame& p) { return us > p.frame_us; });
        s.slowest.insert(at, std::move(f));
        if (s.slowest.size() > slowest_kept) s.slowest.pop_back();
    }
    // Cleared for frames that were not kept too, or their times would leak into the next frame.
    s.frame_self.clear();
}

ProfileSummary profile_summary() {
    const ProfileState& s = state();
    ProfileSummary out;
    out.frames = s.frames;
    out.frame_ns = s.frame_ns;
    out.measured_ns = s.measured_ns;
    for (const auto& [name, t] : s.totals)
        out.entries.push_back(ProfileEntry{name, t.kind, t.calls, t.total_ns, t.self_ns, t.max_ns});
    std::sort(out.entries.begin(), out.entries.end(), [](const ProfileEntry& a, const ProfileEntry& b) {
        // The name breaks ties, so equal times come out in a fixed order.
        return a.self_ns > b.self_ns || (a.self_ns == b.self_ns && a.name < b.name);
    });
    out.slowest = s.slowest;
    return out;
}

std::vector<std::string> profile_report_lines() {
    const ProfileSummary p = profile_summary();
    std::vector<std::string> lines;
    char buf[512];
    // Taken as at least 1 so that the per-frame column does not divide by zero before a frame has
    // ended.
    const double frames = static_cast<double>(std::max<int64_t>(p.frames, 1));
    const double all_ms = static_cast<double>(p.frame_ns) / 1e6;
    std::snprintf(buf, sizeof buf, "profile: %lld frames, %.3f ms in all; own time of each action and step, the largest first",
                  static_cast<long long>(p.frames), all_ms);
    lines.emplace_back(buf);
    lines.emplace_back("profile:    own ms  ms/frame  share    total ms   calls   max ms  name");
    const auto line = [&](double self_ms, double total_ms, long long calls, double max_ms, const std::string& name) {
        std::snprintf(buf, sizeof buf, "profile: %9.3f %9.4f %5.1f%% %11.3f %7lld %8.3f  %s", self_ms, self_ms / frames,
                      all_ms > 0 ? 100.0 * self_ms / all_ms : 0.0, total_ms, calls, max_ms, name.c_str());
        lines.emplace_back(buf);
    };
    for (const ProfileEntry& e : p.entries)
        line(static_cast<double>(e.self_ns) / 1e6, static_cast<double>(e.total_ns) / 1e6, static_cast<long long>(e.calls),
             static_cast<double>(e.max_ns) / 1e6,
             std::string(e.kind == ProfileKind::action ? "action " : "step ") + e.name);
    // Steps that close outside a timed frame count in measured_ns but not in frame_ns, so the
    // difference can fall below zero and is held at 0.
    const double rest_ms = std::max(static_cast<double>(p.frame_ns - p.measured_ns) / 1e6, 0.0);
    line(rest_ms, rest_ms, static_cast<long long>(p.frames), 0.0, "outside the measured steps (frame set-up, swap, overlay)");
    lines.emplace_back("profile: the slowest frames:");
    for (const ProfileFrame& f : p.slowest) {
        std::string text;
        // The time in seconds takes 60 frames to the second: frame 90 prints as 1.500 s.
        std::snprintf(buf, sizeof buf, "profile: frame %d (%.3f s): %.3f ms:", f.frame, static_cast<double>(f.frame) / 60.0,
                      static_cast<double>(f.frame_us) / 1000.0);
        text = buf;
        for (std::size_t i = 0; i < f.self_ns.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s %s %.3f", i ? "," : "", f.self_ns[i].first.c_str(),
                          static_cast<double>(f.self_ns[i].second) / 1e6);
            text += buf;
        }
        lines.push_back(std::move(text));
    }
    return lines;
}
