// Content reloads of debug mode on the test's window: the tables start
// afresh, the archive on disk now is read, and a thousand reloads in a row
// neither leak textures nor memory.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/loading.h"
#include "common/engine_state.h"
#include "data/archive_local.h"
#include "data/files.h"
#include "gl_env.h"
#include "scene/scene.h"
#include "script/script.h"
#include "script/script_local.h"
#include "sprites/sprites.h"
#include "temp_dir.h"
#include "textures/textures.h"

namespace {

namespace fs = std::filesystem;

// AddressSanitizer keeps freed memory in quarantine (up to 256 MiB) before it
// reuses it, so resident memory says nothing of leaks there; its leak
// checker does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_memory_means_leaks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool resident_memory_means_leaks = false;
#else
constexpr bool resident_memory_means_leaks = true;
#endif
#else
constexpr bool resident_memory_means_leaks = true;
#endif

// The process's resident memory in bytes, from /proc/self/statm.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages_total = 0, pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return pages_resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// What OpenGL itself holds: the names among 1 .. limit that are textures.
std::size_t gl_textures_alive(GLuint limit) {
    std::size_t n = 0;
    for (GLuint name = 1; name <= limit; ++name)
        if (glIsTexture(name)) ++n;
    return n;
}

GLuint highest_made() {
    const std::vector<GLuint>& made = textures_state().made;
    return made.empty() ? 0 : *std::max_element(made.begin(), made.end());
}

struct Loaded {
    std::size_t materials, scenes, sprites, textures, timeline_events;
    bool operator==(const Loaded&) const = default;
};

Loaded what_is_loaded() {
    return {material_table().size(), scene_state().scene_list.size(), sprite_list().size(), textures_live_count(),
            timeline_script().events.size()};
}

std::vector<uint8_t> entry_bytes(const std::string& name) {
    FileBuffer file;
    file_load(file, name);
    EXPECT_TRUE(file.bytes && !file.bytes->empty()) << name;
    return file.bytes ? *file.bytes : std::vector<uint8_t>{};
}

class ContentReload : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("reload_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        fs::copy_file(NEBEL_RELOAD_FIXTURE, dir_ / "nyx.dat", fs::copy_options::overwrite_existing);
        cwd_.emplace(dir_);
        testgl::reset_state();
        data_reset();
        ASSERT_NE(archive_mount("nyx.dat", 0), nullptr);
    }
    void TearDown() override {
        textures_release_all();
        scene_state_reset();
        sprites_reset();
        script_reset();
        data_reset();
        cwd_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
    std::optional<testsupport::ScopedWorkingDir> cwd_;
};

TEST_F(ContentReload, AThousandReloadsLeaveWhatAFreshLoadHas) {
    // From nothing, a reload is the first load.
    ASSERT_EQ(textures_live_count(), 0u);
    loading_reload_content();
    const Loaded fresh = what_is_loaded();
    // Two materials (program, picture), one sprite, the ball's scene and
    // the timeline's three events.
    ASSERT_EQ(fresh.materials, 2u);
    ASSERT_EQ(fresh.scenes, 1u);
    ASSERT_EQ(fresh.sprites, 1u);
    ASSERT_GE(fresh.textures, 2u);
    ASSERT_EQ(fresh.timeline_events, 3u);
    ASSERT_EQ(gl_textures_alive(highest_made() + 64), fresh.textures);

    std::size_t after_ten = 0;
    GLuint highest = highest_made();
    for (int i = 1; i <= 1000; ++i) {
        loading_reload_content();
        const Loaded now = what_is_loaded();
        ASSERT_EQ(now, fresh) << "reload " << i;
        highest = std::max(highest, highest_made());
        // OpenGL's own count: the released names are really gone.
        if (i % 50 == 0 || i <= 3) ASSERT_EQ(gl_textures_alive(highest + 64), fresh.textures) << "reload " << i;
        if (i == 10) after_ten = resident_bytes();
    }
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::size_t after_thousand = resident_bytes();
    std::printf("resident memory: %.1f MiB after 10 reloads, %.1f MiB after 1000\n", after_ten / 1048576.0,
                after_thousand / 1048576.0);
    if (resident_memory_means_leaks) EXPECT_LE(after_thousand, after_ten + (std::size_t{16} << 20));
}

TEST_F(ContentReload, ReadsTheArchiveRenamedOverTheMountedOne) {
    loading_reload_content();
    ASSERT_NE(material_find("TINT"), nullptr);
    // The author renames the material: a new archive is renamed over the
    // mounted one, whose descriptor still reads the old file.
    std::vector<uint8_t> script = entry_bytes("scr\\script_kaktus.ini");
    std::string text(script.begin(), script.end());
    for (std::size_t at; (at = text.find("TINT,")) != std::string::npos;) text.replace(at, 4, "TONE");
    for (std::size_t at; (at = text.find("= TINT")) != std::string::npos;) text.replace(at, 6, "= TONE");
    for (std::size_t at; (at = text.find(", TINT\r")) != std::string::npos;) text.replace(at, 6, ", TONE");
    PakImage image;
    std::string error;
    ASSERT_TRUE(pak_replace("nyx.dat", {PakFile{"scr/script_kaktus.ini", {text.begin(), text.end()}}}, PakOptions{},
                            image, error))
        << error;
    const Loaded before = what_is_loaded();
    loading_reload_content();
    // Materials are found by first match: no row of the old content stays.
    EXPECT_EQ(material_find("TINT"), nullptr);
    ASSERT_NE(material_find("TONE"), nullptr);
    EXPECT_EQ(what_is_loaded(), before);
}

TEST_F(ContentReload, TheEditorsTimelineReplacesTheArchives) {
    loading_reload_content();
    const int32_t archived_end = timeline_script().end_frame;
    ASSERT_EQ(archived_end, 600);
    // The editor's newest timeline: the archive's with another end and no
    // events.
    const std::vector<uint8_t> archived = entry_bytes("scr\\script.sqp");
    SqpFile file;
    ASSERT_TRUE(sqp_read(archived, file).complete);
    file.end = 20.0;
    file.events.clear();
    loading_reload_content(sqp_write(file));
    EXPECT_EQ(timeline_script().end_frame, 1200);
    EXPECT_TRUE(timeline_script().events.empty());
    // And without one, the archive's timeline comes back.
    loading_reload_content();
    EXPECT_EQ(timeline_script().end_frame, archived_end);
}

TEST_F(ContentReload, AnArchiveGoneLeavesEmptyTablesAndNoTextures) {
    loading_reload_content();
    ASSERT_GT(textures_live_count(), 0u);
    fs::remove(dir_ / "nyx.dat");
    loading_reload_content();
    EXPECT_EQ(what_is_loaded(), (Loaded{0, 0, 0, 0, 0}));
    EXPECT_NE(archive_error(), 0);
}

}  // namespace
