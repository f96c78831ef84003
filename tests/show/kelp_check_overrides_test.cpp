// kelp check on what overrides what the author wrote: loose files beside
// nyx.dat that shadow its entries, and a light's "SIZE" in a scene script
// that the timeline's "SCENE3D" "LIGHT" sets every frame.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_builder.h"
#include "check_show.h"
#include "scene/scene_local.h"

namespace {

using testsupport::quoted;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(KelpCheckLoose, ALooseFileThatShadowsAnEntryWithOtherBytesIsNamedWithTheEntry) {
    testsupport::CheckShow show("check_loose");
    // The archive as a content build packs it: a timeline and a scene script.
    const std::filesystem::path tree = show.dir() / ".tree";
    const auto compiled = show.timeline("end 1s\n");
    ASSERT_EQ(compiled.code, 0) << compiled.out;
    std::filesystem::create_directories(tree / "scr");
    std::filesystem::copy_file(show.dir() / "scr" / "script.sqp", tree / "scr" / "script.sqp");
    std::filesystem::copy_file(show.dir() / "scr" / "script_guitar.ini", tree / "scr" / "script_guitar.ini");
    show.file(".tree/scr/script_kaktus.ini", bytes_of("// the packed one\r\n"));
    const auto packed = testsupport::run_kelp("pak build " + quoted(show.dir() / "nyx.dat") + " " + quoted(tree));
    ASSERT_EQ(packed.code, 0) << packed.err;
    std::filesystem::remove_all(tree);

    // Loose beside it: the same timeline and guitar script (the bytes the
    // archive holds: the show sees no difference), an older kaktus script,
    // and scripts the archive lacks.
    const auto r = show.check();
    const std::string warning = "scr/script_kaktus.ini: warning: this loose file overrides the entry "
                                "\"scr/script_kaktus.ini\" of nyx.dat, whose bytes differ";
    EXPECT_EQ(count_of(r.out, warning), 1u) << r.out;
    EXPECT_EQ(count_of(r.out, "this loose file overrides"), 1u) << r.out;

    // Another spelling of the name shadows all the same (found as the
    // engine finds it: each part of the name in any letter case).
    std::filesystem::remove(show.dir() / "scr" / "script.sqp");
    show.file("scr/Script.SQP", bytes_of("not a timeline"));
    const auto again = show.check();
    EXPECT_NE(again.out.find("scr/Script.SQP: warning: this loose file overrides the entry \"scr/script.sqp\" of "
                             "nyx.dat, whose bytes differ (14 bytes here"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(count_of(again.out, "this loose file overrides"), 2u) << again.out;
}

// A model with one mesh and the lights FLARE1, FLARE2 and LAMP.
std::vector<uint8_t> model_with_lights() {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    b.open(chunk_object).str("BOX").open(chunk_mesh);
    b.open(chunk_vertices).u16(3).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).close();
    b.open(chunk_faces).u16(1).u16(0).u16(1).u16(2).u16(0).close();
    b.close().close();
    for (const char* name : {"Flare1", "Flare2", "Lamp"}) {
        b.open(chunk_object).str(name).open(chunk_light).floats({0, 0, 5});
        b.open(chunk_color_float).floats({1, 1, 1}).close();
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

TEST(KelpCheckOverrides, ALightSizeThatTheTimelineSetsGetsOneNote) {
    testsupport::CheckShow show("check_overrides");
    show.file("M/SKY.3DS", model_with_lights());
    show.script("kaktus",
                "[3DS]\n"                 // 1
                "SCENENAME = m\\sky.3ds\n"  // 2
                "[LIGHTS]\n"              // 3
                "CURRENTLIGHT = FLARE\n"  // 4
                "SIZE = 2\n"              // 5: FLARE1 and FLARE2, set by the timeline from 3 s
                "CURRENTLIGHT = LAMP\n"   // 6
                "SIZE = 4\n");            // 7: LAMP, which no LIGHT reaches
    const auto compiled = show.timeline(
        "end 20s\n"
        "event draw\n  start 0s\n  length 20s\n  layer 1\n"
        "  command SCENE3D RENDER\n    NAME = \"SKY\"\n"
        // Two events reach FLARE2; the earlier one is named, once.
        "event later\n  start 9s\n  length 1s\n  layer 3\n"
        "  command SCENE3D LIGHT\n    NAME = \"SKY\"\n    LNAME = \"FLARE2\"\n    SIZE = 1\n"
        "event glow\n  start 3s\n  length 2s\n  layer 2\n"
        "  command SCENE3D LIGHT\n    NAME = \"SKY.3DS\"\n    LNAME = \"2\"\n    SIZE = 1\n"
        // Another scene's lights: not these.
        "event elsewhere\n  start 1s\n  length 1s\n  layer 4\n"
        "  command SCENE3D LIGHT\n    NAME = \"GROUND\"\n    LNAME = \"LAMP\"\n");
    ASSERT_EQ(compiled.code, 0) << compiled.out;
    const auto r = show.check();
    EXPECT_EQ(count_of(r.out, ": note: "), 1u) << r.out;
    EXPECT_NE(r.out.find(testsupport::kaktus_line(5) +
                         "note: SIZE 2 of light \"FLARE2\" in \"M\\SKY.3DS\" holds only until 3.00 s: from there a "
                         "SCENE3D LIGHT of the timeline sets the light's size every frame it runs"),
              std::string::npos)
        << r.out;
    // A note is no warning (the one warning: this show has no archive).
    EXPECT_NE(r.out.find(" 1 warnings, 1 notes ("), std::string::npos) << r.out;
}

}  // namespace
