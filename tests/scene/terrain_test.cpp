// Level-of-detail terrain creation: the roughness and placement maps on
// hand-made height fields, and whole terrains made from "LODTERRAIN" lines
// (sizes, the height routes, the texture and its opacity, the scene with its
// placeable models, the options refused on the terrain's own object). The
// generated texture needs a GL context, so this runs under the virtual
// display.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "platform/gl.h"
#include "scene/scene_local.h"
#include "temp_dir.h"
#include "texgen/texgen.h"
#include "textures/textures.h"

namespace fs = std::filesystem;

namespace {

// ---- Maps on hand-made fields ----------------------------------------------------

Terrain field(int32_t w, int32_t h, uint8_t fill = 0) {
    Terrain t;
    t.width = w;
    t.height = h;
    t.heights.assign(static_cast<std::size_t>(w) * h, fill);
    return t;
}

uint8_t& cell(std::vector<uint8_t>& map, const Terrain& t, int32_t x, int32_t y) {
    return map[static_cast<std::size_t>(y) * t.width + x];
}

TEST(TerrainMaps, FlatFieldHasNoRoughnessAndNothingPlaced) {
    Terrain t = field(64, 32, 77);
    compute_roughness(t);
    EXPECT_EQ(std::count(t.roughness.begin(), t.roughness.end(), 0), 64 * 32);
    rand_reset();
    place_objects(t, 0, 5);
    EXPECT_EQ(std::count(t.placement.begin(), t.placement.end(), 0), 64 * 32);
    // No node qualified, so no random number was drawn.
    const float next = rand_unit();
    rand_reset();
    EXPECT_EQ(next, rand_unit());
}

TEST(TerrainMaps, EdgeMidpointSpikeGivesTheNodeItsHeight) {
    // The root of 16 x 16 has centre (8, 8) and half-size 8; its top edge
    // runs from (0, 0) to (16, 0) = (0, 0) wrapped, midpoint (8, 0).
    Terrain t = field(16, 16);
    cell(t.heights, t, 8, 0) = 200;
    compute_roughness(t);
    EXPECT_EQ(cell(t.roughness, t, 8, 8), 200);
    // The child whose top edge holds the spike as a corner sees only half of
    // it; its value never reaches the parent.
    EXPECT_EQ(cell(t.roughness, t, 4, 4), 100);
    EXPECT_EQ(cell(t.roughness, t, 12, 4), 100);
    // A node that does not touch the spike stays 0.
    EXPECT_EQ(cell(t.roughness, t, 6, 10), 0);
}

TEST(TerrainMaps, RoughnessGoesDownToHalfSizeOne) {
    Terrain t = field(256, 256);
    // (2, 1) is the right edge midpoint of the half-size-1 node at (1, 1).
    cell(t.heights, t, 2, 1) = 90;
    compute_roughness(t);
    EXPECT_EQ(cell(t.roughness, t, 1, 1), 90);
    EXPECT_EQ(cell(t.roughness, t, 3, 1), 90);  // its left edge midpoint
}

// Every cell of the roughness map set to r, so every node is equally rough.
Terrain rough_field(int32_t side, uint8_t r) {
    Terrain t = field(side, side);
    t.roughness.assign(static_cast<std::size_t>(side) * side, r);
    return t;
}

TEST(TerrainMaps, ShiftSetsTheRoughnessAnObjectNeeds) {
    struct Case {
        uint8_t roughness;
        int32_t shift;
        bool places;
    };
    const Case cases[] = {
        {15, 3, false}, {16, 3, true},  // 16 >> 3 = 2 > 1
        {1, 0, false},  {2, 0, true},
        {16, 35, true},                  // shift modulo 32: 3
        {255, 7, false},                 // 255 >> 7 = 1
        {255, -32, true},                // -32 mod 32 = 0
    };
    for (const Case& c : cases) {
        Terrain t = rough_field(256, c.roughness);
        rand_reset();
        place_objects(t, c.shift, 3);
        const auto placed = std::count_if(t.placement.begin(), t.placement.end(), [](uint8_t v) { return v != 0; });
        EXPECT_EQ(placed > 0, c.places) << int(c.roughness) << " >> " << c.shift;
        for (uint8_t v : t.placement) ASSERT_LE(v, 3);
    }
}

TEST(TerrainMaps, PlacementStopsAtWidthOver64) {
    // 256 / 64 = 4: nodes of half-size 4 are considered, none smaller.
    Terrain t = rough_field(256, 255);
    rand_reset();
    place_objects(t, 0, 200);
    int at_four = 0;
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) {
            if (cell(t.placement, t, x, y) == 0) continue;
            // Centres of half-size h sit at odd multiples of h.
            const bool centre4 = x % 8 == 4 && y % 8 == 4;
            const bool bigger = x % 8 == 0 && y % 8 == 0;
            EXPECT_TRUE(centre4 || bigger) << x << "," << y;
            at_four += centre4;
        }
    EXPECT_GT(at_four, 0);
}

TEST(TerrainMaps, SmallTerrainStopsAtHalfSizeOne) {
    // 8 / 64 = 0: every node down to half-size 1 is considered, and the
    // walk ends there.
    Terrain t = rough_field(8, 255);
    rand_reset();
    place_objects(t, 0, 1);
    int nodes_placed = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const bool centre = (x % 2 == 1 && y % 2 == 1) || (x % 4 == 2 && y % 4 == 2) || (x == 4 && y == 4);
            if (!centre) {
                EXPECT_EQ(cell(t.placement, t, x, y), 0);
            }
            nodes_placed += cell(t.placement, t, x, y) != 0;
        }
    EXPECT_GT(nodes_placed, 0);
}

TEST(TerrainMaps, MapsOfTheWrongSizeAreLeftAlone) {
    Terrain t = field(16, 16);
    t.width = 17;  // not a power of two: no walk
    compute_roughness(t);
    EXPECT_TRUE(t.roughness.empty());
    Terrain u = field(16, 16);
    place_objects(u, 0, 3);  // no roughness map yet
    EXPECT_TRUE(u.placement.empty());
}

TEST(TerrainMaps, SideValidity) {
    for (int32_t side : {2, 4, 64, 1024, 4096}) EXPECT_TRUE(terrain_side_valid(side)) << side;
    for (int32_t side : {-4, 0, 1, 3, 6, 100, 4097, 8192, INT32_MIN}) EXPECT_FALSE(terrain_side_valid(side)) << side;
}

// ---- Whole terrains from script lines ------------------------------------------

// A model file of boxes, each named, with texture coordinates.
std::vector<uint8_t> boxes_model(const std::vector<std::string>& names) {
    static const uint16_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                          {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    for (const std::string& name : names) {
        b.open(chunk_object).str(name).open(chunk_mesh);
        b.open(chunk_vertices).u16(8);
        for (int c = 0; c < 8; ++c) b.floats({(c & 1) ? 1.0f : 0.0f, (c & 2) ? 1.0f : 0.0f, (c & 4) ? 1.0f : 0.0f});
        b.close();
        b.open(chunk_tex_coords).u16(8);
        for (int c = 0; c < 8; ++c) b.floats({0.5f, 0.5f});
        b.close();
        b.open(chunk_mesh_matrix).floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 4, 5}).close();
        b.open(chunk_faces).u16(12);
        for (const auto& f : faces) b.u16(f[0]).u16(f[1]).u16(f[2]).u16(0);
        b.close();
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

class TerrainCreate : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("terrain_" + std::to_string(counter_++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        in_dir_ = std::make_unique<testsupport::ScopedWorkingDir>(dir_);
        scene_state_reset();
        textures_reset();
        texgen_reset();
        rand_reset();
    }
    void TearDown() override {
        in_dir_.reset();
        fs::remove_all(dir_);
        scene_state_reset();
        textures_reset();
        texgen_reset();
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void load(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\n') out += '\r';
            out += c;
        }
        load_scene_definitions_text(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    }
    static std::vector<Terrain>& terrains() { return scene_state().terrain_list; }
    static std::vector<Scene>& scenes() { return scene_state().scene_list; }

    fs::path dir_;
    std::unique_ptr<testsupport::ScopedWorkingDir> in_dir_;
    static inline int counter_ = 0;
};

// The alpha of a texture's first texel.
int texture_alpha(uint32_t texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    if (rgba.empty()) return -1;
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return rgba[3];
}

TEST_F(TerrainCreate, BuiltInTerrainWithModelsMakesSceneMaterialAndMaps) {
    write("models/rocks.3ds", boxes_model({"ROCK", "TREE"}));
    load("[LODTERRAIN]\nPARAM = HILLS, 64, 64, 8, 1, 0.9, 0.8, 0.5, 2, 1, 100, 50, 10, 0, MODULATE, "
         "models\\rocks.3ds\n");
    ASSERT_EQ(terrains().size(), 1u);
    ASSERT_EQ(scenes().size(), 1u);
    const Terrain& t = terrains()[0];
    EXPECT_EQ(t.name, "HILLS");
    EXPECT_EQ(t.width, 64);
    EXPECT_EQ(t.height, 64);
    EXPECT_EQ(t.draw_option, 2);
    EXPECT_EQ(t.draw_factors.x, 100.0f);
    EXPECT_EQ(t.draw_factors.y, 50.0f);
    EXPECT_EQ(t.draw_factors.z, 10.0f);
    EXPECT_EQ(t.vertex_capacity, 7500);
    EXPECT_EQ(t.face_capacity, 5000);
    EXPECT_EQ(t.placement_count, 0);
    EXPECT_EQ(t.heights.size(), 64u * 64u);
    EXPECT_EQ(t.roughness.size(), 64u * 64u);
    EXPECT_EQ(t.placement.size(), 64u * 64u);
    // The drawing's scratch is sized while loading, not on the first frame.
    EXPECT_EQ(t.vertex_slots.size(), 65u * 65u);
    EXPECT_GE(t.node_map.capacity(), 64u * 64u);
    // A generated field is not flat, so somewhere it is rough: also for the
    // first terrain after a fresh start, whose first seed would be 0.
    EXPECT_TRUE(std::any_of(t.roughness.begin(), t.roughness.end(), [](uint8_t r) { return r > 0; }));
    for (uint8_t v : t.placement) ASSERT_LE(v, 2);

    const Scene& s = scenes()[0];
    EXPECT_EQ(s.name, "HILLS");
    EXPECT_EQ(t.scene_index, 0);
    ASSERT_EQ(s.objects.size(), 3u);
    EXPECT_EQ(t.object_index, 2);
    // The models stand still: no offset matrix, one key each.
    for (int i = 0; i < 2; ++i) {
        const SceneObject& o = s.objects[static_cast<std::size_t>(i)];
        EXPECT_FALSE(o.terrain_mesh);
        EXPECT_EQ(o.mesh_matrix[12], 0.0f);
        EXPECT_EQ(o.position_track.count, 1u);
        EXPECT_EQ(o.position_track.keys[0].x, 0.0f);
        EXPECT_EQ(o.scale_track.keys[0].y, 1.0f);
        EXPECT_EQ(o.rotation_track.count, 1u);
        EXPECT_EQ(o.rotation_track.keys[0].q.w, 1.0f);
    }
    const SceneObject& o = s.objects[2];
    EXPECT_TRUE(o.terrain_mesh);
    EXPECT_EQ(o.name, "HILLS");
    EXPECT_TRUE(o.mesh.vertices.empty());
    EXPECT_TRUE(o.mesh.faces.empty());
    EXPECT_GE(o.mesh.vertices.capacity(), 7500u);
    EXPECT_GE(o.mesh.faces.capacity(), 5000u);
    EXPECT_EQ(o.texture_mode, GL_MODULATE);
    EXPECT_FALSE(o.blend_on);
    EXPECT_TRUE(o.frustum_test);  // finished like any scene; the drawing turns it off

    const Material* m = material_find("HILLS");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->texture, o.texture);
    EXPECT_NE(o.texture, 0u);
    EXPECT_FALSE(m->translucent);
    EXPECT_FALSE(texgen_has_canvas());  // released after the texture
}

TEST_F(TerrainCreate, OpacityGivesAlphaAndTranslucency) {
    struct Case {
        const char* p9;
        int alpha;
        bool translucent;
    };
    const Case cases[] = {{"1", 255, false}, {"0.5", 128, true}, {"0", 0, true}, {"7", 255, false}, {"-3", 0, true}};
    for (const Case& c : cases) {
        scene_state_reset();
        textures_reset();
        load(std::string("[LODTERRAIN]\nPARAM = T, 16, 16, 4, 1, 1, 1, 0, 0, ") + c.p9 + ", 10, 10, 1, 0\n");
        ASSERT_EQ(terrains().size(), 1u) << c.p9;
        const SceneObject& o = scenes()[0].objects.back();
        EXPECT_EQ(o.blend_on, c.translucent) << c.p9;
        const Material* m = material_find("T");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->translucent, c.translucent) << c.p9;
        EXPECT_EQ(texture_alpha(o.texture), c.alpha) << c.p9;
    }
}

TEST_F(TerrainCreate, NamedMaterialIsUsedAndNoneIsMade) {
    const uint32_t grass = 4242;
    material_append(Material{short_str("GRASS"), true, grass});
    load("[LODTERRAIN]\nPARAM = A, 16, 16, 4, 1, 1, 1, 0, 0, GRASS, 10, 10, 1, 0, REPLACE\n"
         "PARAM = B, 16, 16, 4, 1, 1, 1, 0, 0, NOSUCH, 10, 10, 1, 0\n");
    ASSERT_EQ(terrains().size(), 2u);
    const SceneObject& a = scenes()[0].objects.back();
    EXPECT_EQ(a.texture, grass);
    EXPECT_TRUE(a.blend_on);
    EXPECT_EQ(a.texture_mode, GL_REPLACE);
    const SceneObject& b = scenes()[1].objects.back();
    EXPECT_EQ(b.texture, 0u);
    EXPECT_FALSE(b.blend_on);
    EXPECT_EQ(material_table().size(), 1u);
    EXPECT_FALSE(texgen_has_canvas());
    // Without a model file the scene holds only the terrain, nothing placed.
    EXPECT_EQ(scenes()[0].objects.size(), 1u);
    EXPECT_EQ(std::count(terrains()[0].placement.begin(), terrains()[0].placement.end(), 0), 256);
}

TEST_F(TerrainCreate, HeightsFromAGeneratorProgram) {
    // One operation: add (30, 60, 90) to the black result layer.
    TexProgram p;
    p.sections[0].count = 1;
    p.sections[0].opcodes[0] = 22;
    p.sections[0].params[0] = {4, 4, 30, 60, 90, 0, 0, 0, 0, 0};
    write("tex/flat.tex", tex_program_encode(p));
    load("[LODTERRAIN]\nPARAM = P, 32, 16, tex\\flat.tex, 1, 1, 1, 0, 0, 1, 10, 10, 1, 0\n");
    ASSERT_EQ(terrains().size(), 1u);
    const Terrain& t = terrains()[0];
    EXPECT_EQ(std::count(t.heights.begin(), t.heights.end(), 60), 32 * 16);
    EXPECT_EQ(std::count(t.roughness.begin(), t.roughness.end(), 0), 32 * 16);
}

TEST_F(TerrainCreate, InvalidSizesMakeNoTerrain) {
    const char* sizes[] = {"0, 16", "1, 16", "16, 1", "3, 16", "16, 48", "8192, 16", "16, 8192", "-16, 16", "X, 16"};
    for (const char* size : sizes) {
        scene_state_reset();
        textures_reset();
        load(std::string("[LODTERRAIN]\nPARAM = BAD, ") + size +
             ", 4, 1, 1, 1, 0, 0, 1, 10, 10, 1, 0\n[OBJS]\nCURRENTOBJ = BAD\nTEXTUREMAP = BAD\n");
        EXPECT_TRUE(terrains().empty()) << size;
        EXPECT_TRUE(scenes().empty()) << size;
        EXPECT_TRUE(material_table().empty()) << size;
    }
    // Too few values: nothing either.
    load("[LODTERRAIN]\nPARAM = BAD, 16, 16, 4, 1, 1, 1, 0, 0, 1, 10, 10, 1\n");
    EXPECT_TRUE(terrains().empty());
}

TEST_F(TerrainCreate, SameBuildGivesTheSameLandscape) {
    write("m.3ds", boxes_model({"A", "B", "C"}));
    const std::string line = "[LODTERRAIN]\nPARAM = S, 64, 64, 6, 1, 1, 1, 0.3, 0, 1, 10, 10, 1, 0, m.3ds\n";
    load(line);
    rand_reset();
    texgen_reset();
    load(line);
    ASSERT_EQ(terrains().size(), 2u);
    ASSERT_EQ(scenes()[0].objects.size(), 4u);
    EXPECT_EQ(terrains()[0].heights, terrains()[1].heights);
    EXPECT_EQ(terrains()[0].placement, terrains()[1].placement);
    EXPECT_TRUE(std::any_of(terrains()[0].placement.begin(), terrains()[0].placement.end(),
                            [](uint8_t v) { return v != 0; }));
}

TEST_F(TerrainCreate, ArraySizingOptionsAreRefusedOnTheTerrainObject) {
    write("m.3ds", boxes_model({"HILLROCK"}));
    material_append(Material{short_str("STONE"), false, 7});
    load("[LODTERRAIN]\nPARAM = HILL, 16, 16, 4, 1, 1, 1, 0, 0, 1, 10, 10, 1, 0, m.3ds\n"
         "[OBJS]\nCURRENTOBJ = HILL\nSHADOW = 1\nBUMPMAP = STONE, STONE\nVERTEXFX = 2\nTEXTUREMAP = STONE\n");
    ASSERT_EQ(scenes().size(), 1u);
    const SceneObject& rock = scenes()[0].objects[0];
    const SceneObject& hill = scenes()[0].objects[1];
    ASSERT_TRUE(hill.terrain_mesh);
    EXPECT_FALSE(hill.casts_shadow);
    EXPECT_FALSE(hill.bump.bumpmap_on);
    EXPECT_TRUE(hill.mesh.vertex_sets.empty());
    EXPECT_TRUE(hill.mesh.edges.empty());
    EXPECT_EQ(hill.texture, 7u);  // other options still apply
    // The placed model is an ordinary mesh and takes them.
    EXPECT_TRUE(rock.casts_shadow);
    EXPECT_TRUE(rock.bump.bumpmap_on);
    EXPECT_EQ(rock.mesh.vertex_sets.size(), 2u);
}

}  // namespace

// The values of a line by name: the forms of p3, p9 and p14 / p15 each go to
// their own field.
TEST(TerrainParamsTest, ValuesGoToTheirFields) {
    const auto params = [](std::vector<std::string> words) {
        std::vector<ShortStr> values(words.begin(), words.end());
        return terrain_params(values);
    };
    const TerrainParams a = params({"VALE", "256", "128", "10", "0.5", "0.25", "0.125", "2", "3", "GRASS", "200",
                                    "100", "30", "2", "REPLACE", "MODELS\\TREES.3DS"});
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.name, "VALE");
    EXPECT_EQ(a.width, 256);
    EXPECT_EQ(a.height, 128);
    EXPECT_TRUE(a.height_program.empty());
    EXPECT_EQ(a.displacement, 10.0f);
    EXPECT_EQ(a.colour.x, 0.5f);
    EXPECT_EQ(a.colour.y, 0.25f);
    EXPECT_EQ(a.colour.z, 0.125f);
    EXPECT_EQ(a.detail, 2.0f);
    EXPECT_EQ(a.draw_option, 3);
    EXPECT_EQ(a.material, "GRASS");
    EXPECT_EQ(a.draw_factors.x, 200.0f);
    EXPECT_EQ(a.draw_factors.y, 100.0f);
    EXPECT_EQ(a.draw_factors.z, 30.0f);
    EXPECT_EQ(a.placement_shift, 2);
    EXPECT_EQ(a.texture_mode, GL_REPLACE);
    EXPECT_EQ(a.model, "MODELS\\TREES.3DS");

    const TerrainParams b =
        params({"P", "16", "16", "TEX\\H.TEX", "1", "1", "1", "0", "0", "0.5", "1", "1", "1", "0", "M\\ROCK.3DS"});
    EXPECT_EQ(b.height_program, "TEX\\H.TEX");
    EXPECT_TRUE(b.material.empty());
    EXPECT_EQ(b.opacity, 0.5f);
    EXPECT_EQ(b.texture_mode, GL_MODULATE);
    EXPECT_EQ(b.model, "M\\ROCK.3DS");

    // p15 counts only as a model file; with 14 values there is neither.
    EXPECT_TRUE(params({"P", "16", "16", "1", "1", "1", "1", "0", "0", "1", "1", "1", "1", "0", "REPLACE", "NONE"})
                    .model.empty());
    EXPECT_TRUE(params({"P", "16", "16", "1", "1", "1", "1", "0", "0", "1", "1", "1", "1", "0"}).model.empty());
    EXPECT_FALSE(params({"P", "16", "16", "1", "1", "1", "1", "0", "0", "1", "1", "1", "1"}).valid);
}

// terrain_create tells which scene it made, or -1 when it made none.
TEST_F(TerrainCreate, TellsTheSceneItMade) {
    std::vector<ShortStr> line = {"A", "16", "16", "4", "1", "1", "1", "0", "0", "1", "10", "10", "1", "0"};
    scenes().emplace_back();  // a scene before it: the terrain's is the second
    EXPECT_EQ(terrain_create(line), 1);
    ASSERT_EQ(terrains().size(), 1u);
    EXPECT_EQ(terrains()[0].scene_index, 1);
    line[1] = "15";
    EXPECT_EQ(terrain_create(line), -1);
    EXPECT_EQ(terrain_create(std::span<const ShortStr>(line.data(), 13)), -1);
    EXPECT_EQ(scenes().size(), 2u);
}
