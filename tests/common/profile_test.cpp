// The frame profile: nested steps, own and total times, the finish call at
// the edges of every step, the slowest frames, and nothing while it is off.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/profile.h"

namespace {

int finishes = 0;
void count_finish() { ++finishes; }

void busy(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
}

const ProfileEntry* find(const ProfileSummary& s, const std::string& name) {
    for (const ProfileEntry& e : s.entries)
        if (e.name == name) return &e;
    return nullptr;
}

class Profile : public ::testing::Test {
protected:
    void SetUp() override { finishes = 0; }
    void TearDown() override { profile_stop(); }
};

TEST_F(Profile, OffMeasuresNothing) {
    profile_stop();
    { const ProfileScope s(ProfileKind::action, "SPRITE RENDER"); }
    profile_start(nullptr);
    const ProfileSummary p = profile_summary();
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.frames, 0);
}

TEST_F(Profile, NestedStepsCountInTheirOwnTimeAndInTheOuterTotal) {
    profile_start(count_finish);
    {
        const ProfileScope action(ProfileKind::action, "SCENE3D RENDER");
        busy(std::chrono::milliseconds(4));
        {
            const ProfileScope step(ProfileKind::step, "3D: shadows");
            busy(std::chrono::milliseconds(8));
        }
        { const ProfileScope step(ProfileKind::step, "3D: shadows"); }
    }
    // Two edges of three scopes.
    EXPECT_EQ(finishes, 6);
    profile_frame_end(10, 20000);
    const ProfileSummary p = profile_summary();
    const ProfileEntry* render = find(p, "SCENE3D RENDER");
    const ProfileEntry* shadows = find(p, "3D: shadows");
    ASSERT_NE(render, nullptr);
    ASSERT_NE(shadows, nullptr);
    EXPECT_EQ(render->kind, ProfileKind::action);
    EXPECT_EQ(render->calls, 1);
    EXPECT_EQ(shadows->calls, 2);
    EXPECT_GE(shadows->total_ns, 8'000'000);
    EXPECT_EQ(shadows->self_ns, shadows->total_ns);
    EXPECT_GE(render->total_ns, 12'000'000);
    EXPECT_GE(render->self_ns, 4'000'000);
    // The outer step's own time leaves the nested ones out exactly.
    EXPECT_EQ(render->self_ns + shadows->total_ns, render->total_ns);
    // Only the outermost level counts as measured time of the frame.
    EXPECT_EQ(p.measured_ns, render->total_ns);
    EXPECT_EQ(p.frames, 1);
    EXPECT_EQ(p.frame_ns, 20'000'000);
    // Listed by own time: the shadows' 8 ms before the render's 4.
    EXPECT_EQ(p.entries.front().name, "3D: shadows");
}

TEST_F(Profile, KeepsTheTenSlowestFramesWithWhatRanInThem) {
    profile_start(nullptr);
    for (int f = 1; f <= 30; ++f) {
        if (f == 17) {
            const ProfileScope step(ProfileKind::step, "texture upload");
            busy(std::chrono::milliseconds(2));
        }
        // Frame 17 is the slowest, then 30, 29, ...
        profile_frame_end(f, f == 17 ? 100000 : 1000 + f);
    }
    const ProfileSummary p = profile_summary();
    ASSERT_EQ(p.slowest.size(), 10u);
    EXPECT_EQ(p.slowest[0].frame, 17);
    ASSERT_EQ(p.slowest[0].self_ns.size(), 1u);
    EXPECT_EQ(p.slowest[0].self_ns[0].first, "texture upload");
    for (std::size_t i = 1; i < p.slowest.size(); ++i) {
        EXPECT_EQ(p.slowest[i].frame, static_cast<int32_t>(31 - i));
        EXPECT_TRUE(p.slowest[i].self_ns.empty()) << "frame " << p.slowest[i].frame;
    }
    EXPECT_EQ(p.frames, 30);
}

TEST_F(Profile, ReportListsEveryEntryTheRestAndTheSlowestFrames) {
    profile_start(nullptr);
    { const ProfileScope a(ProfileKind::action, "GL GRAB"); }
    profile_frame_end(5, 3000);
    const auto lines = profile_report_lines();
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_NE(all.find("profile: 1 frames, 3.000 ms in all"), std::string::npos) << all;
    EXPECT_NE(all.find("action GL GRAB"), std::string::npos) << all;
    EXPECT_NE(all.find("outside the measured steps"), std::string::npos) << all;
    EXPECT_NE(all.find("profile: frame 5 (0.083 s): 3.000 ms: GL GRAB"), std::string::npos) << all;
}

TEST_F(Profile, StartingAgainForgetsTheLastRunAndOpenScopes) {
    profile_start(nullptr);
    {
        const ProfileScope outer(ProfileKind::action, "OLD");
        profile_start(nullptr);  // the open scope must not land in the new run
    }
    const ProfileSummary p = profile_summary();
    EXPECT_EQ(find(p, "OLD"), nullptr);
    EXPECT_EQ(p.measured_ns, 0);
}

}  // namespace
