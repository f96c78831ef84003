// The scene definitions of the scene scripts: scripts and model files are
// written as loose files into a scratch data directory and read with the
// engine's loader; the records are then checked field by field. Toon ramps
// and the bump image need a GL context and the image decoder, so this runs
// under the virtual display.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "display_paths.h"
#include "common/engine_state.h"
#include "image/image.h"
#include "platform/gl.h"
#include "scene/scene_local.h"
#include "temp_dir.h"
#include "textures/textures.h"

namespace fs = std::filesystem;

namespace {

// ---- Model files -------------------------------------------------------------------

struct MeshDef {
    std::string name;
    std::vector<Vec3> vertices;
    Vec3 origin;  // the mesh matrix's origin: the loader's offset is minus this
};

// Written by model() as a light object: the position goes straight into the light chunk and the
// colour into a float colour chunk nested inside it.
struct LightDef {
    std::string name;
    Vec3 position;
    Vec3 colour;
};

// A unit box's corners (8 vertices, 12 faces), moved by at.
MeshDef box(const std::string& name, Vec3 at = {}, float side = 1.0f) {
    // The origin starts at zero, so a box has no offset unless the test sets one afterwards, as
    // the morph test does.
    MeshDef m{name, {}, {}};
    // The low three bits of c pick the near or far side on x, y and z. Corner 0 is at itself,
    // corner 1 is one side along x, and corner 7 is the opposite corner. The tests that index
    // vertices 0, 1 and 7 and the face table in model() depend on this numbering.
    for (int c = 0; c < 8; ++c)
        m.vertices.push_back({at.x + ((c & 1) ? side : 0.0f), at.y + ((c & 2) ? side : 0.0f),
                              at.z + ((c & 4) ? side : 0.0f)});
    return m;
}

// Builds a 3DS file in memory as nested chunks. An open() has to be balanced by a close() before
// bytes() is taken: the mesh and object chunks are closed together at the end of the mesh loop,
// the light and object chunks at the end of the light loop, and the two outer chunks last.
std::vector<uint8_t> model(const std::vector<MeshDef>& meshes, const std::vector<LightDef>& lights = {}) {
    static const uint16_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                          {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    for (const MeshDef& m : meshes) {
        b.open(chunk_object).str(m.name).open(chunk_mesh);
        b.open(chunk_vertices).u16(static_cast<uint16_t>(m.vertices.size()));
        for (const Vec3& v : m.vertices) b.floats({v.x, v.y, v.z});
        b.close();
        // One coordinate pair is written per vertex, the same for them all. The stored v is -0.25,
        // while the screen-grab test expects multiples of +0.25, so the tests count on v changing
        // sign between the file and the object.
        b.open(chunk_tex_coords).u16(static_cast<uint16_t>(m.vertices.size()));
        for (std::size_t i = 0; i < m.vertices.size(); ++i) b.floats({0.5f, -0.25f});
        b.close();
        // Nine floats of identity rotation, then the origin. With no rotation, the origin alone
        // decides the object's offset, so expected positions can be worked out by hand.
        b.open(chunk_mesh_matrix).floats({1, 0, 0, 0, 1, 0, 0, 0, 1, m.origin.x, m.origin.y, m.origin.z}).close();
        // The face table uses vertex numbers up to 7, so a mesh with fewer than eight vertices is
        // written without faces. The two-vertex mesh of the morph test relies on this.
        if (m.vertices.size() >= 8) {
            b.open(chunk_faces).u16(12);
            // Three corner numbers and then the face's flag word, which the 3DS format stores with
            // each face; it stays zero here.
            for (const auto& f : faces) b.u16(f[0]).u16(f[1]).u16(f[2]).u16(0);
            b.close();
        }
        b.close().close();
    }
    for (const LightDef& l : lights) {
        b.open(chunk_object).str(l.name).open(chunk_light).floats({l.position.x, l.position.y, l.position.z});
        b.open(chunk_color_float).floats({l.colour.x, l.colour.y, l.colour.z}).close();
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

// ---- The fixture -------------------------------------------------------------------

class SceneLoader : public ::testing::Test {
protected:
    // Gives the test an empty directory of its own and makes it the working directory, because the
    // scripts name their models and pictures by relative path. Scenes, materials and the random
    // sequence start afresh, and the 320 x 240 window is the size from which the tests work out
    // their expected copy textures.
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / ("scene_loader_" + std::to_string(counter_++));
        // A run that was cut short may have left a directory of the same number, and its files
        // could make a missing-file test find something.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        in_dir_ = std::make_unique<testsupport::ScopedWorkingDir>(dir_);
        scene_state_reset();
        textures_reset();
        rand_reset();
        gl_set_window_size(320, 240);
    }
    void TearDown() override {
        // The working directory is given up first, so that the directory being removed is no
        // longer the current one.
        in_dir_.reset();
        fs::remove_all(dir_);
        scene_state_reset();
        textures_reset();
        gl_reset();
    }

    // Parent directories are made as needed, so names such as scr/test.ini work directly. The name
    // is relative to the scratch directory, and binary mode keeps the bytes exactly as given.
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A script's lines, ended with CR LF as the reader wants them.
    void write_script(const std::string& name, const std::string& text) {
        std::string out;
        for (char c : text) {
            // Texts are passed with plain line feeds. One that already held carriage returns would
            // get a second one on each line.
            if (c == '\n') out += '\r';
            out += c;
        }
        write(name, std::vector<uint8_t>(out.begin(), out.end()));
    }
    // Writes the script and loads it as the loading sequence does.
    void load(const std::string& text, const std::string& name = "scr/test.ini") {
        // Loading adds to the scene list and does not clear it. A test that loads again and then
        // looks at scene 0 must call scene_state_reset() in between, unless the older scenes are
        // what it wants to check.
        write_script(name, text);
        load_scene_definitions(name);
    }

    static std::vector<Scene>& scenes() { return scene_state().scene_list; }
    // Finds an object by name in the given scene, or in the newest one when scene is negative. The
    // result refers into the scene list, so it must not be used after another load or a reset.
    static SceneObject& object(const std::string& name, int scene = -1) {
        Scene& s = scene < 0 ? scenes().back() : scenes()[static_cast<std::size_t>(scene)];
        const int32_t i = object_find(s, name);
        // This check does not stop the test. An unknown name is reported, and the index is then
        // raised to 0 so that the lookup below never uses a negative one; the scene still needs at
        // least one object.
        EXPECT_GE(i, 0) << name;
        return s.objects[static_cast<std::size_t>(std::max(i, 0))];
    }

    fs::path dir_;
    std::unique_ptr<testsupport::ScopedWorkingDir> in_dir_;
    // Shared by the tests of one process, so that each of them gets a different directory number.
    static inline int counter_ = 0;
};

bool same(const Vec3& a, const Vec3& b) { return vec3_equal(a, b); }

// A texture of width x height texels, one level or a mipmap chain.
GLuint blank_texture(int width, int height, bool mipmapped = false) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Sized for level 0. The smaller levels read from the same buffer, which is large enough for
    // them because they have fewer texels.
    std::vector<uint8_t> px(static_cast<std::size_t>(width) * height * 4, 128);
    // GL's default minifying filter expects a mipmap chain, so a texture with one level needs a
    // plain filter to be complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mipmapped ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // Halves both sides until both reach 0, with a side that runs out early held at 1. For 8 x 4
    // the levels are 4 x 2, 2 x 1 and 1 x 1, which completes the chain.
    if (mipmapped)
        for (int level = 1, w = width / 2, h = height / 2; w > 0 || h > 0; ++level, w /= 2, h /= 2)
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, std::max(w, 1), std::max(h, 1), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// ---- Scenes and their options ---------------------------------------------------

TEST_F(SceneLoader, SceneNameLoadsTheModelAndNamesTheSceneAsWritten) {
    // The file is written in lower case with a forward slash, while the script uses a backslash
    // and the scene's name comes back in upper case. The object and light counts show that the
    // file is found in spite of these differences.
    write("models/cube.3ds", model({box("CUBE")}, {{"LAMP", {1, 2, 3}, {1, 0.5f, 0.25f}}}));
    load("[3DS]\nSCENENAME = models\\cube.3ds\n");
    ASSERT_EQ(scenes().size(), 1u);
    const Scene& s = scenes()[0];
    EXPECT_EQ(s.name, "MODELS\\CUBE.3DS");
    ASSERT_EQ(s.objects.size(), 1u);
    ASSERT_EQ(s.lights.size(), 1u);
    // Finished at the end of the file.
    EXPECT_TRUE(s.objects[0].frustum_test);
}

TEST_F(SceneLoader, MissingModelFileGivesAnEmptySceneThatOptionsLeaveAlone) {
    // A scene record is added even though its model cannot be read, and it counts as the open
    // scene: the fog line still reaches it, while the object section finds nothing to select.
    load("[3DS]\nSCENENAME = models\\none.3ds\nFOG = 1, 0, 0, 0.3, 2, 9\n[OBJS]\nCURRENTOBJ = A\nSHADOW = 1\n");
    ASSERT_EQ(scenes().size(), 1u);
    EXPECT_TRUE(scenes()[0].objects.empty());
    EXPECT_TRUE(scenes()[0].fog_enabled);
}

TEST_F(SceneLoader, SceneWideKeys) {
    write("m.3ds", model({box("A")}));
    struct Case {
        const char* lines;
        std::function<void(const Scene&)> expect;
    };
    const Case cases[] = {
        {"AMBIENT", [](const Scene& s) {
             // The key without values is a command of its own: it switches ambient light off and
             // clears the colour.
             EXPECT_FALSE(s.ambient_enabled);
             EXPECT_TRUE(same(s.ambient, {0, 0, 0}));
         }},
        {"AMBIENT = 0.5, 0.25", [](const Scene& s) {  // too few: ignored
             // Ambient light is on by default, so an ignored line leaves it on. Had two values
             // been taken for none, it would be off.
             EXPECT_TRUE(s.ambient_enabled);
         }},
        {"AMBIENT = 0.5, 0.25, 0.125", [](const Scene& s) {
             EXPECT_TRUE(s.ambient_enabled);
             EXPECT_TRUE(same(s.ambient, {0.5f, 0.25f, 0.125f}));
         }},
        {"AMBIENT\nAMBIENT = 0.1, 0.2, 0.3", [](const Scene& s) { EXPECT_TRUE(s.ambient_enabled); }},
        {"SHADOW = 1\nADDSHADOW = 2\nSHADOWSTRENGTH = 0.75", [](const Scene& s) {
             EXPECT_TRUE(s.shadow_enabled);
             // The script gives 2, so the switch is on for a value other than 1 too.
             EXPECT_TRUE(s.add_shadow);
             EXPECT_EQ(s.shadow_strength, 0.75f);
         }},
        {"SHADOW = 0", [](const Scene& s) { EXPECT_FALSE(s.shadow_enabled); }},
        {"FOG = 0.1, 0.2, 0.3, 0.4, 5, 25", [](const Scene& s) {
             // The values are red, green, blue, density, start and end. They differ from one
             // another, so a swapped pair would fail.
             EXPECT_TRUE(s.fog_enabled);
             EXPECT_TRUE(same(s.fog_color, {0.1f, 0.2f, 0.3f}));
             EXPECT_EQ(s.fog_density, 0.4f);
             EXPECT_EQ(s.fog_start, 5.0f);
             EXPECT_EQ(s.fog_end, 25.0f);
         }},
        {"FOG = 0.1, 0.2, 0.3, 0.4, 5", [](const Scene& s) {  // five values: no fog
             // The whole line is dropped, not just the missing end distance: the density keeps its
             // default of 0.5 and does not become 0.4.
             EXPECT_FALSE(s.fog_enabled);
             EXPECT_EQ(s.fog_density, 0.5f);
         }},
        {"LODTERRAIN = NOWHERE", [](const Scene& s) { EXPECT_EQ(s.terrain_index, -1); }},
        {"SHADOWSTRENGTH = much", [](const Scene& s) { EXPECT_EQ(s.shadow_strength, 0.0f); }},
    };
    for (const Case& c : cases) {
        // The model file stays on disk between cases, but the scene list is emptied so that scene
        // 0 belongs to this case.
        scene_state_reset();
        load(std::string("[3DS]\nSCENENAME = m.3ds\n") + c.lines + "\n");
        ASSERT_EQ(scenes().size(), 1u) << c.lines;
        // The checks run inside a lambda that does not know its case, so the trace is what names
        // the script line in a failure.
        SCOPED_TRACE(c.lines);
        c.expect(scenes()[0]);
    }
}

TEST_F(SceneLoader, ObjectsAreSelectedByPartOfTheirUpperCasedName) {
    // The four names try a match at the start, one in the middle, one that differs in case, and
    // one whose letters are split by a hyphen and must not match.
    write("m.3ds", model({box("BOX01"), box("MYBOX"), box("box2"), box("BO-X")}));
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = box\nSHADOW = 1\n");
    EXPECT_TRUE(object("BOX01").casts_shadow);
    EXPECT_TRUE(object("MYBOX").casts_shadow);
    EXPECT_TRUE(object("box2").casts_shadow);
    EXPECT_FALSE(object("BO-X").casts_shadow);
    // Shadow casters get their edge list when the scene is finished.
    EXPECT_FALSE(object("BOX01").mesh.edges.empty());
    EXPECT_TRUE(object("BO-X").mesh.edges.empty());
}

TEST_F(SceneLoader, WithoutACurrentNameNoObjectIsSelected) {
    write("m.3ds", model({box("A"), box("B")}));
    // The first SHADOW comes before any CURRENTOBJ, the second after a CURRENTOBJ that has no
    // value. Selection is by part of a name, so without a rule of its own a missing name could
    // match both objects.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nSHADOW = 1\nCURRENTOBJ\nSHADOW = 1\n");
    EXPECT_FALSE(object("A").casts_shadow);
    EXPECT_FALSE(object("B").casts_shadow);
}

TEST_F(SceneLoader, CopyValues) {
    write("m.3ds", model({box("A")}));
    struct Case {
        const char* values;
        Vec3 count, spacing;
        float texture;
    };
    // Values come in pairs of count and gap for x, y and z, with a texture value last. The stored
    // spacing is the gap plus the object's size on that axis: for the unit box a gap of 0.5 gives
    // 1.5, and a gap of 2 gives 3. A count whose gap is missing is ignored, so five values give
    // the same result as four.
    const Case cases[] = {
        {"2, 0.5", {2, 0, 0}, {1.5f, 0, 0}, 0},
        {"2", {0, 0, 0}, {0, 0, 0}, 0},  // too few: ignored
        {"1, 0, 3", {1, 0, 0}, {1, 0, 0}, 0},  // y needs both values
        {"1, 0, 3, 1", {1, 3, 0}, {1, 2, 0}, 0},
        {"1, 0, 3, 1, 4", {1, 3, 0}, {1, 2, 0}, 0},
        {"1, 0, 3, 1, 4, 2", {1, 3, 4}, {1, 2, 3}, 0},
        {"1, 0, 3, 1, 4, 2, 1", {1, 3, 4}, {1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        scene_state_reset();
        load(std::string("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nCOPY = ") + c.values + "\n");
        const SceneObject& o = object("A");
        EXPECT_TRUE(same(o.copies.copy_count, c.count)) << c.values;
        EXPECT_TRUE(same(o.copies.copy_spacing, c.spacing)) << c.values;
        EXPECT_EQ(o.copies.copy_texture, c.texture) << c.values;
    }
}

TEST_F(SceneLoader, SurfaceSwitchesBlendingAndSilhouette) {
    write("m.3ds", model({box("A")}));
    // The last member is the texture name. 31 and 32 are no real textures, which is enough for the
    // gloss and environment maps because only the name is copied. GLASS has to be real, since
    // refraction checks the texture's size.
    material_append({"GLOSS", false, 31});
    material_append({"ENV", false, 32});
    // A copy of the 320 x 240 window (full screen) needs 512 x 256.
    const GLuint glass = blank_texture(512, 256);
    material_append({"GLASS", true, glass});
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\n"
         "SURFACE = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10\n"
         "BLENDFUNC = DSTC, ONEM\n"
         "GLOSSMAP = GLOSS, REPLACE\n"
         "ENVMAP = ENV, LINEAR, 1, 2, 3, 4, 5, 6\n"
         "REFRACTMAP = GLASS, 0.25\n"
         "SILHOUETTE = 3.7, 1\n");
    const SceneObject& o = object("A");
    // The ten surface values are read back by position, so this checks that the script's order and
    // the order of surface_value() agree.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(surface_value(o.surface, i), static_cast<float>(i + 1));
    EXPECT_TRUE(o.blend_on);
    // DSTC and ONEM are the script's words for these two GL factors.
    EXPECT_EQ(o.blend_src, GL_DST_COLOR);
    EXPECT_EQ(o.blend_dst, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_TRUE(o.envmap.glossmap_on);
    EXPECT_EQ(o.envmap.gloss_texture, 31u);
    EXPECT_EQ(o.envmap.gloss_mode, GL_REPLACE);
    EXPECT_TRUE(o.envmap.envmap_on);
    EXPECT_EQ(o.envmap.envmap_texture, 32u);
    // The ENVMAP line gives no mode, so this is the value the record has without one; the same
    // holds for the refraction mode below.
    EXPECT_EQ(o.envmap.envmap_mode, GL_REPLACE);
    EXPECT_EQ(o.envmap.envmap_linear, 1);
    // The six numbers are split into two planes of three. The fourth component, the plane's
    // distance, is not in the script and stays 0.
    EXPECT_EQ(o.envmap.envmap_plane_s, (std::array<float, 4>{1, 2, 3, 0}));
    EXPECT_EQ(o.envmap.envmap_plane_t, (std::array<float, 4>{4, 5, 6, 0}));
    EXPECT_TRUE(o.bump.refractmap_on);
    EXPECT_EQ(o.bump.refract_texture, glass);
    EXPECT_EQ(o.bump.refract_strength, 0.25f);
    EXPECT_EQ(o.bump.refract_mode, GL_REPLACE);
    // The width is a whole number and the fraction is cut off: 3.7 gives 3, not 4.
    EXPECT_EQ(o.silhouette_width, 3);
    EXPECT_TRUE(o.silhouette_flag);
}

TEST_F(SceneLoader, WordsThatAKeyDoesNotListLeaveTheFieldAsItWas) {
    write("m.3ds", model({box("A")}));
    material_append({"T", false, 5});
    // A key is given first with words it knows and then with one it does not, so the values
    // expected below are those of the earlier line. Checking against a value that differs from the
    // default shows that the later line did not reset the field.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\n"
         "BLENDFUNC = ONE, SRCC\nBLENDFUNC = ADD, MUL\n"
         "TEXTUREMAP = T, REPLACE\nTEXTUREMAP = T, DECAL\n"
         "GLOSSMAP = T, MODULATE\nGLOSSMAP = T, SHINY\n"
         "ENVMAP = T, PLANAR, 1, 2, 3, 4, 5, 6\n"
         "FLEX = BBOX\nFLEX = VERTEX\nFLEX = SOMETIMES\n");
    const SceneObject& o = object("A");
    EXPECT_EQ(o.blend_src, GL_ONE);
    EXPECT_EQ(o.blend_dst, GL_SRC_COLOR);
    EXPECT_EQ(o.texture_mode, GL_REPLACE);
    EXPECT_EQ(o.envmap.gloss_mode, GL_MODULATE);
    // PLANAR is not a word the key knows, so the linear switch stays at 0 although the rest of the
    // line is well formed.
    EXPECT_EQ(o.envmap.envmap_linear, 0);
    // Three FLEX lines have been read by now, and neither the BBOX line nor the unknown word may
    // leave one of these flags set.
    EXPECT_FALSE(o.flex.flex_bbox);
    EXPECT_FALSE(o.flex.flex_none);
}

TEST_F(SceneLoader, TextureMapsFindMaterialsByExactNameAndKeepTheFieldWhenNoneMatches) {
    write("m.3ds", model({box("A"), box("B"), box("C")}));
    material_append({"WOOD", false, 11});
    material_append({"GLASS", true, 12});
    material_append({"WOOD", true, 13});  // a second WOOD: never found
    // A tries an exact name and then a shorter one, which must not match the way object selectors
    // do. B takes its blending from the material's flag. C names no known material and then gives
    // the key without values.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\n"
         "CURRENTOBJ = A\nTEXTUREMAP = WOOD\nTEXTUREMAP = WOO\n"
         "CURRENTOBJ = B\nTEXTUREMAP = GLASS, REPLACE\n"
         "CURRENTOBJ = C\nTEXTUREMAP = NOTHING, REPLACE\nTEXTUREMAP\n");
    const SceneObject& a = object("A");
    EXPECT_TRUE(a.textured);
    // 11 is the first WOOD. A result of 13 would mean that the search runs to the last match, as
    // the flare textures' search does.
    EXPECT_EQ(a.texture, 11u);
    EXPECT_FALSE(a.blend_on);
    EXPECT_EQ(a.texture_mode, GL_MODULATE);
    const SceneObject& b = object("B");
    EXPECT_EQ(b.texture, 12u);
    EXPECT_TRUE(b.blend_on);
    EXPECT_EQ(b.texture_mode, GL_REPLACE);
    const SceneObject& c = object("C");
    EXPECT_EQ(c.texture, 0u);
    // The mode is taken from the line even though its material was not found; only the texture
    // itself keeps its old value.
    EXPECT_EQ(c.texture_mode, GL_REPLACE);
    EXPECT_FALSE(c.textured);  // the last line: no values
}

TEST_F(SceneLoader, ScreenGrabTextureCoordinatesCoverThePartTheWindowFills) {
    write("m.3ds", model({box("A")}));
    material_append({"GRAB", false, 7});
    struct Case {
        bool windowed;
        float u, v;  // the model's 0.5 and 0.25 scaled
    };
    // 320 x 240 full screen: a 512 x 256 texture; in a window the largest.
    const Case cases[] = {
        {false, 0.625f, 0.234375f},     // 0.5 x 2 x 320 / 512, 0.25 x 240 / 256
        {true, 0.3125f, 0.05859375f},   // 0.5 x 2 x 320 / 1024, 0.25 x 240 / 1024
    };
    for (const Case& c : cases) {
        scene_state_reset();
        // The window mode and the size limit are read while the script loads, so they have to be
        // set before load().
        gl_caps().windowed = c.windowed;
        gl_caps().max_texture_size = 1024;
        // The last two values multiply u and v before the scaling to the window: u is doubled here
        // and v is kept.
        load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nTEXTUREMAP = GRAB, MODULATE, 2, 1\n");
        const SceneObject& o = object("A");
        for (const TexCoord& t : o.mesh.tex_coords) {
            // An exact comparison works because the factors, such as 320/512 and 240/256, and
            // their products have exact float values.
            EXPECT_EQ(t.u, c.u) << c.windowed;
            EXPECT_EQ(t.v, c.v) << c.windowed;
        }
    }
}

TEST_F(SceneLoader, ToonShadingMakesARampAndFlattensTheTextureCoordinates) {
    write("m.3ds", model({box("A")}));
    // The bump map comes first in the script so that the test can show toon shading switching it
    // off, together with ordinary texturing.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nBUMPMAP = X, Y\nTOON = 1, 0.5, 0, ONE, SRCC\n");
    const SceneObject& o = object("A");
    EXPECT_TRUE(o.toon.toon_on);
    EXPECT_FALSE(o.textured);
    EXPECT_FALSE(o.bump.bumpmap_on);
    EXPECT_EQ(o.toon.toon_mode, GL_MODULATE);
    EXPECT_EQ(o.toon.toon_blend_src, GL_ONE);
    EXPECT_EQ(o.toon.toon_blend_dst, GL_SRC_COLOR);
    // The ramp is one-dimensional and is looked up by u alone. The model file has -0.25 for v, so
    // a zero here shows that the coordinates were rewritten.
    for (const TexCoord& t : o.mesh.tex_coords) EXPECT_EQ(t.v, 0.0f);
    ASSERT_NE(o.toon.toon_texture, 0u);
    ASSERT_TRUE(glIsTexture(o.toon.toon_texture));
    // The ramp's four bands: 0, 100, 230 and 255 times the colour.
    glBindTexture(GL_TEXTURE_1D, o.toon.toon_texture);
    // Room for 64 texels of four bytes. glGetTexImage writes the whole level, so this must grow if
    // the ramp does.
    std::vector<uint8_t> texels(64 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    const int at[] = {0, 20, 40, 60};
    // Each band value is multiplied by the colour 1, 0.5, 0 and cut to a whole number: for green
    // 230 gives 115, and 255 gives 127.5, stored as 127.
    const int red[] = {0, 100, 230, 255}, green[] = {0, 50, 115, 127};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(texels[static_cast<std::size_t>(at[k] * 4)], red[k]) << k;
        EXPECT_EQ(texels[static_cast<std::size_t>(at[k] * 4 + 1)], green[k]) << k;
        EXPECT_EQ(texels[static_cast<std::size_t>(at[k] * 4 + 2)], 0) << k;
    }
    // A texture map ends toon shading.
    scene_state_reset();
    // There is no material called NONE, yet the line still switches from toon shading to
    // texturing, so the change does not depend on finding a texture.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nTOON = 1, 1, 1\nTEXTUREMAP = NONE\n");
    EXPECT_FALSE(object("A").toon.toon_on);
    EXPECT_TRUE(object("A").textured);
}

TEST_F(SceneLoader, BumpImageIsDecodedRedFirstFourBytesAPixel) {
    write("m.3ds", model({box("A")}));
    // Both textures have the picture's size, 8 x 4, and a single level. Otherwise the loader would
    // drop the picture, and there would be no pixels to compare.
    const GLuint b1 = blank_texture(8, 4), b2 = blank_texture(8, 4);
    material_append({"B1", false, b1});
    material_append({"B2", false, b2});
    material_append({"GLASS", false, blank_texture(512, 256)});
    std::vector<uint8_t> rgb(8 * 4 * 3);
    // The three channels hold 200, 90 and 20, far enough apart for a swapped pair to show even
    // after the encoder has shifted the values a little.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i % 3 == 0 ? 200 : i % 3 == 1 ? 90 : 20);
    std::string error;
    const auto colour = image_encode(rgb, 8, 4, 3, ImageEncodeOptions{0, 100, false}, error);
    ASSERT_TRUE(colour) << error;
    write("pic/bump.img", *colour);
    std::vector<uint8_t> grey(8 * 4, 77);
    const auto grey_file = image_encode(grey, 8, 4, 1, ImageEncodeOptions{0, 100, true}, error);
    ASSERT_TRUE(grey_file) << error;
    write("pic/grey.img", *grey_file);

    // Without the dot product feature the bump map is drawn by embossing, which needs the tangents
    // and binormals that are checked further down.
    gl_caps().has_env_dot3 = false;
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nBUMPMAP = B1, B2, pic\\bump.img\n");
    {
        const SceneObject& o = object("A");
        EXPECT_TRUE(o.bump.bumpmap_on);
        EXPECT_EQ(o.bump.bump_texture, b1);
        EXPECT_EQ(o.bump.bump_texture2, b2);
        EXPECT_EQ(o.bump.bump_mode, GL_REPLACE);
        EXPECT_EQ(o.bump.bump_mode2, GL_REPLACE);
        EXPECT_EQ(o.bump.bump_width, 8);
        EXPECT_EQ(o.bump.bump_height, 4);
        // The decoder gives blue first; the object holds red first.
        std::vector<uint8_t> decoded;
        ImageHeader header;
        // The picture is decoded a second time to compare with. The encoder may change the values,
        // so an exact check has to be made against the decoder's output and not against the input.
        ASSERT_TRUE(image_decode(decoded, header, "PIC\\BUMP.IMG", true));
        ASSERT_EQ(o.bump.bump_pixels.size(), decoded.size());
        for (std::size_t p = 0; p < decoded.size(); p += 4) {
            // Bytes 0 and 2 of a pixel trade places between the decoder's order and the object's.
            ASSERT_EQ(o.bump.bump_pixels[p], decoded[p + 2]) << p;
            ASSERT_EQ(o.bump.bump_pixels[p + 2], decoded[p]) << p;
        }
        // Shows which channel comes first without relying on the decoder's order: blue would be
        // near 20 here.
        EXPECT_NEAR(o.bump.bump_pixels[0], 200, 3);
        // Finished: a second set of coordinates and a basis for every vertex.
        EXPECT_EQ(o.mesh.tex_coords2.size(), o.mesh.vertices.size());
        ASSERT_EQ(o.mesh.tangents.size(), o.mesh.vertices.size());
        ASSERT_EQ(o.mesh.binormals.size(), o.mesh.vertices.size());
        // The direction the loader's tangents are built against. The loop expects a tangent at
        // right angles to both the vertex normal and this diagonal, and a binormal at right angles
        // to the tangent, both of unit length.
        Vec3 diagonal{1, 1, 1};
        vec3_normalize(diagonal);
        int based = 0;
        for (std::size_t v = 0; v < o.mesh.vertices.size(); ++v) {
            // A corner normal along the diagonal has no tangent to give.
            Vec3 across;
            vec3_cross(across, o.mesh.vertex_normals[v], diagonal);
            // The cross product's length is the sine of the angle between the two unit vectors, so
            // it is about 0 for a normal along the diagonal and about 0.8 at the box's other
            // corners.
            if (vec3_length(across) < 0.1f) continue;
            ++based;
            EXPECT_NEAR(vec3_dot(o.mesh.tangents[v], o.mesh.vertex_normals[v]), 0.0f, 1e-5f);
            EXPECT_NEAR(vec3_dot(o.mesh.tangents[v], diagonal), 0.0f, 1e-5f);
            EXPECT_NEAR(vec3_dot(o.mesh.binormals[v], o.mesh.tangents[v]), 0.0f, 1e-5f);
            EXPECT_NEAR(vec3_length(o.mesh.tangents[v]), 1.0f, 1e-5f);
            EXPECT_NEAR(vec3_length(o.mesh.binormals[v]), 1.0f, 1e-5f);
        }
        // At corners 0 and 7 three triangles meet, one from each side of the box, so their normals
        // lie along the diagonal and are skipped. At the other six, one side counts for less than
        // the other two, which turns the normal away. The count also fails if the loop skipped
        // everything.
        EXPECT_EQ(based, 6);
    }
    // A grey picture still gives 4 bytes a pixel, so nothing reads past it.
    scene_state_reset();
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nBUMPMAP = B1, B2, pic\\grey.img\n");
    // The file has one channel, but the size must be 8 x 4 x 4 = 128 bytes. With one byte a pixel
    // it would be 32, and code that steps by four would run past the end.
    EXPECT_EQ(object("A").bump.bump_pixels.size(), 8u * 4u * 4u);
    EXPECT_NEAR(object("A").bump.bump_pixels[0], 77, 2);
    EXPECT_EQ(object("A").bump.bump_pixels[0], object("A").bump.bump_pixels[2]);
    // A missing picture: no pixels, no size.
    scene_state_reset();
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nBUMPMAP = B1, B2, pic\\none.img\n");
    EXPECT_TRUE(object("A").bump.bump_pixels.empty());
    EXPECT_EQ(object("A").bump.bump_width, 0);
    // With dot3 and refraction the second coordinates copy the first, and
    // no basis is computed on the CPU.
    scene_state_reset();
    gl_caps().has_env_dot3 = true;
    testgl::set_multitexture(true);
    // No picture is named this time. GLASS is 512 x 256, large enough for the window, so the
    // refraction is accepted and both conditions for copying the coordinates hold.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nBUMPMAP = B1, B2\nREFRACTMAP = GLASS, 1\n");
    const SceneObject& o = object("A");
    ASSERT_EQ(o.mesh.tex_coords2.size(), o.mesh.tex_coords.size());
    EXPECT_EQ(o.mesh.tex_coords2[3].u, o.mesh.tex_coords[3].u);
    EXPECT_EQ(o.mesh.tex_coords2[3].v, o.mesh.tex_coords[3].v);
    // The entry can be read, so the array still exists; zeros in it show that no basis was
    // computed.
    EXPECT_TRUE(same(o.mesh.tangents[0], {0, 0, 0}));
}

TEST_F(SceneLoader, BumpImagesKeepOnlyTexturesThatTheAnimationCanRewrite) {
    // The animation writes the image over level 0 of the first texture, and
    // of the second where embossing draws: a texture of another size, or
    // one whose mip levels would keep the old picture, keeps the bump map
    // static (no image) instead.
    write("m.3ds", model({box("A")}));
    std::vector<uint8_t> grey(8 * 4, 90);
    std::string error;
    const auto file = image_encode(grey, 8, 4, 1, ImageEncodeOptions{0, 100, true}, error);
    ASSERT_TRUE(file) << error;
    write("pic/bump.img", *file);
    struct Case {
        const char* what;
        GLuint first, second;
        bool dot3;
        bool animated;
    };
    // The textures are made once for all the cases, so the test depends on them outliving the
    // textures_reset() in the loop, which has to forget only the materials.
    const GLuint fits = blank_texture(8, 4), fits2 = blank_texture(8, 4);
    const GLuint wide = blank_texture(16, 4), tall = blank_texture(8, 8), mip = blank_texture(8, 4, true);
    const Case cases[] = {
        {"both fit, embossing", fits, fits2, false, true},
        {"both fit, dot product", fits, fits2, true, true},
        {"the first is wider", wide, fits2, true, false},
        {"the first is taller", tall, fits2, false, false},
        {"the first has mipmaps", mip, fits2, true, false},
        {"the second is wider, embossing writes it", fits, wide, false, false},
        {"the second is wider, the dot product never writes it", fits, wide, true, true},
        {"the second has mipmaps, embossing", fits, mip, false, false},
        {"no such texture", 4242, fits2, true, false},
    };
    // Both extension switches follow the case's flag together. With them on, only the first
    // texture is rewritten and the second may have any size; with them off, embossing rewrites
    // both, so both have to fit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene_state_reset();
        textures_reset();
        material_append({"B1", false, c.first});
        material_append({"B2", false, c.second});
        gl_caps().has_env_dot3 = c.dot3;
        testgl::set_multitexture(c.dot3);
        load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nBUMPMAP = B1, B2, pic\\bump.img\n");
        const SceneObject& o = object("A");
        EXPECT_TRUE(o.bump.bumpmap_on);
        EXPECT_EQ(o.bump.bump_texture, c.first);
        // When the picture is refused, the bump map itself stays on with its texture, and only the
        // pixels and their size are missing.
        EXPECT_EQ(o.bump.bump_pixels.empty(), !c.animated);
        EXPECT_EQ(o.bump.bump_width, c.animated ? 8 : 0);
        EXPECT_EQ(o.bump.bump_height, c.animated ? 4 : 0);
        EXPECT_EQ(o.mesh.tangents.size(), o.mesh.vertices.size());
    }
}

TEST_F(SceneLoader, CompressedBumpTexturesAreNotAnimated) {
    if (!gl_extension_supported("GL_EXT_texture_compression_s3tc"))
        GTEST_SKIP() << "the display stores no compressed textures";
    write("m.3ds", model({box("A")}));
    std::vector<uint8_t> grey(8 * 4, 90);
    std::string error;
    const auto file = image_encode(grey, 8, 4, 1, ImageEncodeOptions{0, 100, true}, error);
    ASSERT_TRUE(file) << error;
    write("pic/bump.img", *file);
    GLuint packed = 0;
    glGenTextures(1, &packed);
    glBindTexture(GL_TEXTURE_2D, packed);
    // A single level and a plain filter, so that mipmaps cannot be the reason for the picture
    // being refused.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    std::vector<uint8_t> px(8 * 4 * 4, 90);
    constexpr GLenum dxt5 = 0x83F3;
    glTexImage2D(GL_TEXTURE_2D, 0, dxt5, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    GLint compressed = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, 0x86A1, &compressed);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A driver may store the texture uncompressed in spite of the format asked for. The rest would
    // then test an ordinary texture, so the stored form is confirmed first.
    ASSERT_NE(compressed, 0);
    material_append({"B1", false, packed});
    material_append({"B2", false, blank_texture(8, 4)});
    // With the dot product only the first texture is rewritten. It has the picture's size, so
    // compression is the one thing left that can keep the pixels out.
    gl_caps().has_env_dot3 = true;
    testgl::set_multitexture(true);
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nBUMPMAP = B1, B2, pic\\bump.img\n");
    EXPECT_TRUE(object("A").bump.bump_pixels.empty());
    EXPECT_TRUE(object("A").bump.bumpmap_on);
}

TEST_F(SceneLoader, RefractionNeedsATextureThatHoldsTheWindow) {
    write("m.3ds", model({box("A")}));
    struct Case {
        const char* what;
        bool windowed;
        int32_t max_texture;
        GLuint texture;
        bool refracting;
    };
    // Full screen 320 x 240 copies into 512 x 256; in a window the copy
    // texture is max_texture_size on both sides.
    const Case cases[] = {
        {"full screen, 512 x 256", false, 2048, blank_texture(512, 256), true},
        {"full screen, larger", false, 2048, blank_texture(1024, 512), true},
        {"full screen, 256 x 256", false, 2048, blank_texture(256, 256), false},
        {"full screen, mipmapped", false, 2048, blank_texture(512, 256, true), false},
        {"window, 512 x 512 with a 512 limit", true, 512, blank_texture(512, 512), true},
        {"window, 512 x 256 with a 512 limit", true, 512, blank_texture(512, 256), false},
        {"no texture", false, 2048, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene_state_reset();
        textures_reset();
        gl_caps().windowed = c.windowed;
        // Set in the full-screen cases too, though it decides the outcome only in a window: there
        // 512 x 256 fails against a limit of 512, although it would do for the full screen.
        gl_caps().max_texture_size = c.max_texture;
        material_append({"GLASS", false, c.texture});
        load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nREFRACTMAP = GLASS, 0.1\n");
        EXPECT_EQ(object("A").bump.refractmap_on, c.refracting);
    }
}

// ---- Vertex sets, morphing, fur, soft bodies ----------------------------------------

TEST_F(SceneLoader, VertexEffectCopiesStopAtFiftySets) {
    write("m.3ds", model({box("A")}));
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nVERTEXFX = 2\n");
    // Each effect copy holds a full set of vertices and a matching set of normals, so the two
    // lists must grow together.
    EXPECT_EQ(object("A").mesh.vertex_sets.size(), 2u);
    EXPECT_EQ(object("A").mesh.normal_sets.size(), 2u);
    EXPECT_EQ(object("A").mesh.vertex_sets[1].size(), 8u);
    scene_state_reset();
    // The limit is on the total, not on a single line: the first line adds 30, the second only 20
    // more, and the third nothing. The last count would exhaust memory if it were followed before
    // being limited.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nVERTEXFX = 30\nVERTEXFX = 30\nVERTEXFX = 2000000000\n");
    EXPECT_EQ(object("A").mesh.vertex_sets.size(), 50u);
    EXPECT_EQ(object("A").mesh.normal_sets.size(), 50u);
    scene_state_reset();
    // Zero and negative counts add nothing; a negative one must not turn into a huge unsigned
    // number.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = A\nVERTEXFX = 0\nVERTEXFX = -3\n");
    EXPECT_TRUE(object("A").mesh.vertex_sets.empty());
}

TEST_F(SceneLoader, MorphMakesOneTargetPerObjectOnTheFirst) {
    MeshDef a = box("A", {0, 0, 0});
    a.origin = {1, 0, 0};  // offset (-1, 0, 0)
    MeshDef b = box("B", {0, 0, 0}, 2.0f);
    // With two vertices this mesh also gets no faces from model(), so morphing has to cope with a
    // target that has neither the first object's length nor any triangles.
    MeshDef c{"C", {{0, 0, 0}, {3, 0, 0}}, {}};  // fewer vertices: its own length
    write("m.3ds", model({a, b, c}));
    // The first value goes to morph_param and the other three scale x, y and z, so only x is
    // doubled.
    load("[3DS]\nSCENENAME = m.3ds\nMORPH = 40, 2, 1, 1\n");
    const Scene& s = scenes()[0];
    const SceneObject& first = s.objects[0];
    EXPECT_EQ(first.morph_param, 40);
    // The offset has been worked into the targets, so it is cleared here; otherwise it would be
    // applied twice.
    EXPECT_TRUE(same(first.mesh_offset, {0, 0, 0}));
    ASSERT_EQ(first.mesh.vertex_sets.size(), 3u);
    EXPECT_EQ(first.mesh.vertex_sets[0].size(), 8u);
    EXPECT_EQ(first.mesh.vertex_sets[2].size(), 2u);
    // Moved by the offset, then scaled.
    EXPECT_TRUE(same(first.mesh.vertex_sets[0][1], {0, 0, 0}));
    // Corner 0 of A is at x = 0. The offset moves it to -1 and the scale to -2. Scaling before
    // moving would give -1.
    EXPECT_TRUE(same(first.mesh.vertex_sets[0][0], {-2, 0, 0}));
    EXPECT_TRUE(same(first.mesh.vertex_sets[1][7], {4, 2, 2}));
    EXPECT_TRUE(same(first.mesh.vertex_sets[2][1], {6, 0, 0}));
    // The first object's box holds every target.
    EXPECT_TRUE(same(first.mesh.bbox_corners[0], {-2, 0, 0}));
    // The largest x, 6, comes from C and the largest y and z, 2, from B, so no single target gives
    // this corner.
    EXPECT_TRUE(same(first.mesh.bbox_corners[7], {6, 2, 2}));
    // The others keep their own.
    EXPECT_TRUE(same(s.objects[1].mesh.bbox_corners[7], {4, 2, 2}));

    // One to three values: no scale; one object: no morph.
    scene_state_reset();
    load("[3DS]\nSCENENAME = m.3ds\nMORPH = 5, 3\n");
    // A scale needs all three of its values. The 3 given alone is dropped, and B's far corner
    // stays at 2, 2, 2.
    EXPECT_TRUE(same(scenes()[0].objects[0].mesh.vertex_sets[1][7], {2, 2, 2}));
    write("one.3ds", model({box("A")}));
    scene_state_reset();
    load("[3DS]\nSCENENAME = one.3ds\nMORPH = 5\n");
    // The key does nothing at all with a single object: not even its first value is stored.
    EXPECT_EQ(scenes()[0].objects[0].morph_param, 0);
    EXPECT_TRUE(scenes()[0].objects[0].mesh.vertex_sets.empty());
}

TEST_F(SceneLoader, MorphOverMoreThanFiftyObjectsKeepsFiftyTargets) {
    std::vector<MeshDef> meshes;
    // Object i stands at x = i, so a vertex's x tells which object it came from.
    for (int i = 0; i < 60; ++i) meshes.push_back(box("M" + std::to_string(i), {static_cast<float>(i), 0, 0}));
    write("m.3ds", model(meshes));
    load("[3DS]\nSCENENAME = m.3ds\nMORPH = 10\n");
    const SceneObject& first = scenes()[0].objects[0];
    ASSERT_EQ(first.mesh.vertex_sets.size(), 50u);
    // The targets kept are the first fifty in order, so the last one is M49.
    EXPECT_EQ(first.mesh.vertex_sets[49][0].x, 49.0f);
    // The box still counts every object.
    EXPECT_EQ(first.mesh.bbox_corners[7].x, 60.0f);
}

TEST_F(SceneLoader, FurLayersAreCappedAndTheSoftBodyRingHasItsOwnStore) {
    write("m.3ds", model({box("A"), box("B"), box("C"), box("D")}));
    material_append({"FUR", false, 41});
    // A has fur without a soft body. B has both, and an effect copy read before its fur. C asks
    // for far too many layers with a very small lag, and D for one layer with an enormous lag.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\n"
         "CURRENTOBJ = A\nFURMAP = FUR, 60, 0.5, 0.1, 6, 0, -1, 0\n"
         "CURRENTOBJ = B\nFLEX = 1, 2, 3, 4, 5, 0, -1, 0, 0.1, 0.5, 3\nVERTEXFX = 1\n"
         "FURMAP = FUR, 50, 0.5, 0.1, 6, 0, -1, 0, REPLACE\n"
         "CURRENTOBJ = C\nFLEX = 1, 2, 3, 4, 5, 0, -1, 0, 0.1, 0.5, 3\nFURMAP = FUR, 1000000, 1, 0, 0.2, 0, 0, 0\n"
         "CURRENTOBJ = D\nFLEX = 1, 2, 3, 4, 5, 0, -1, 0, 0.1, 0.5, 3\nFURMAP = FUR, 1, 1, 0, 1000000000, 0, 0, 0\n");
    const SceneObject& a = object("A");
    EXPECT_TRUE(a.fur.fur_on);
    EXPECT_EQ(a.fur.fur_layers, 50);  // capped without a soft body too
    EXPECT_EQ(a.fur.fur_length, 0.5f);
    EXPECT_EQ(a.fur.fur_min_alpha, 0.1f);
    EXPECT_EQ(a.fur.fur_lag, 6.0f);
    // The script's gravity is 0, -1, 0, and the stored vector is a tenth of that.
    EXPECT_TRUE(same(a.fur.fur_gravity, {0, -0.1f, 0}));
    EXPECT_EQ(a.fur.fur_texture, 41u);
    EXPECT_EQ(a.fur.fur_mode, GL_MODULATE);
    EXPECT_TRUE(a.fur.fur_history.empty());  // no soft body: no ring

    const SceneObject& b = object("B");
    EXPECT_TRUE(b.flex.flex_on);
    EXPECT_EQ(b.fur.fur_mode, GL_REPLACE);
    // The soft body's values are all different up to the fifth, so the first and the fifth landing
    // in the right fields shows that the order was kept.
    EXPECT_EQ(b.flex.flex_sets[0].spring_stiffness, 1.0f);
    EXPECT_EQ(b.flex.flex_sets[0].velocity_damping, 5.0f);
    EXPECT_TRUE(same(b.flex.flex_sets[0].gravity, {0, -1, 0}));
    EXPECT_EQ(b.flex.flex_sets[0].tangent_scale, 0.5f);
    EXPECT_EQ(b.flex.flex_sets[0].samples_per_edge, 3);
    // The edge list became the springs; a soft body that casts no shadow
    // keeps no edge list of its own.
    EXPECT_FALSE(b.flex.flex_sets[0].springs.empty());
    EXPECT_TRUE(b.mesh.edges.empty());
    // The mesh's own vertices have been replaced by points along the springs, three for each, as
    // samples_per_edge says. Code that sizes arrays by the vertex count must do so after this
    // step.
    EXPECT_EQ(b.mesh.vertices.size(), b.flex.flex_sets[0].springs.size() * 3);
    // Lag 6 and 50 layers: 5 past skins, none of them in the vertex sets.
    ASSERT_EQ(b.fur.fur_history.size(), 5u);
    EXPECT_EQ(b.fur.fur_history[4].size(), b.mesh.vertices.size());
    // This one set is from VERTEXFX. Past skins kept here would use up the fifty-set limit and mix
    // with the effect's copies.
    EXPECT_EQ(b.mesh.vertex_sets.size(), 1u);
    EXPECT_EQ(b.fur.flex_history_pos, 0);

    // A lag that rounds to no slot still gets one; a huge one is bounded.
    EXPECT_EQ(object("C").fur.fur_layers, 50);
    // A history of length 0 would leave the ring without a slot for the current skin, so the
    // length is at least 1.
    EXPECT_EQ(object("C").fur.fur_history.size(), 1u);
    EXPECT_EQ(fur_history_length(object("C")), 1);
    EXPECT_EQ(object("D").fur.fur_history.size(), static_cast<std::size_t>(max_fur_history));
}

// ---- Lights --------------------------------------------------------------------------

TEST_F(SceneLoader, PulsatePhasesStepFromLightToLight) {
    write("m.3ds", model({box("A")}, {{"L1", {}, {1, 1, 1}}, {"L2", {}, {1, 1, 1}}, {"L3", {}, {1, 1, 1}},
                                      {"X", {}, {1, 1, 1}}}));
    load("[3DS]\nSCENENAME = m.3ds\n[LIGHTS]\nCURRENTLIGHT = L\nPULSATE = 1, 10, 0.5\nSIZE = 2.5\n"
         "CURRENTLIGHT = X\nPULSATE = 2, 7, 0.25\n");
    const Scene& s = scenes()[0];
    // The script gives a phase of 10, and the matching lights get it times 1, 2 and 3 in their
    // order in the scene.
    const float phases[] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        const SceneLight& l = s.lights[static_cast<std::size_t>(i)];
        EXPECT_EQ(l.pulsate_rate, 1.0f) << i;
        EXPECT_EQ(l.pulsate_phase, phases[i]) << i;
        EXPECT_EQ(l.pulsate_depth, 0.5f) << i;
        EXPECT_EQ(l.size, 2.5f) << i;
    }
    // A new current light starts the counter again.
    EXPECT_EQ(s.lights[3].pulsate_phase, 7.0f);
    EXPECT_EQ(s.lights[3].size, 1.0f);
}

// CURRENTOBJ and CURRENTLIGHT set one name: the lights section goes on
// with the objects' selector until it names its own.
TEST_F(SceneLoader, ObjectsAndLightsShareTheCurrentName) {
    write("m.3ds", model({box("LAMPSHADE")}, {{"LAMP1", {}, {1, 1, 1}}, {"SUN", {}, {1, 1, 1}}}));
    // LAMP selects the object and then, with no CURRENTLIGHT yet, the light LAMP1 for the size.
    // SUN replaces it and is still the current name when the objects section is opened again.
    load("[3DS]\nSCENENAME = m.3ds\n[OBJS]\nCURRENTOBJ = LAMP\nSHADOW = 1\n[LIGHTS]\nSIZE = 3\n"
         "CURRENTLIGHT = SUN\n[OBJS]\nSILHOUETTE = 2\n");
    const Scene& s = scenes()[0];
    EXPECT_TRUE(s.objects[0].casts_shadow);
    EXPECT_EQ(s.lights[0].size, 3.0f);
    EXPECT_EQ(s.lights[1].size, 1.0f);
    EXPECT_EQ(s.objects[0].silhouette_width, 0);  // SUN is part of no object's name
}

TEST_F(SceneLoader, FlareTexturesTakeTheLastMaterialOfTheName) {
    write("m.3ds", model({box("A")}, {{"SUN", {}, {1, 1, 1}}}));
    material_append({"RING", false, 51});
    material_append({"GLOW", false, 52});
    material_append({"RING", false, 53});
    load("[3DS]\nSCENENAME = m.3ds\n[LIGHTS]\nCURRENTLIGHT = SUN\nTEXTUREMAP = RING, GLOW\n");
    const SceneLight& l = scenes()[0].lights[0];
    // Two materials are called RING, and the later one is taken. An object's texture map takes the
    // first, so the two searches cannot be exchanged.
    EXPECT_EQ(l.flare_texture, 53u);
    EXPECT_EQ(l.flare_texture2, 52u);
    EXPECT_EQ(l.flare_mode, GL_MODULATE);
    EXPECT_EQ(l.flare_mode2, GL_MODULATE);
}

// ---- Particle systems -----------------------------------------------------------------

TEST_F(SceneLoader, ParticleSystemsFollowEveryMatchingLight) {
    // Two of the three lights contain FIRE. Their colours and positions differ, so each system can
    // be traced to its own light.
    write("m.3ds", model({box("A")}, {{"FIRE1", {1, 2, 3}, {0.9f, 0.4f, 0.1f}},
                                      {"SMOKE", {0, 0, 0}, {1, 1, 1}},
                                      {"FIRE2", {4, 5, 6}, {0.8f, 0.3f, 0.2f}}}));
    material_append({"SPARK", false, 61});
    load("[3DS]\nSCENENAME = m.3ds\n"
         "PARSYS = FIRE, SPARK, ?, 0.5, ?, 9, 9, 9, 0, 0.1, 0, 0, -0.01, 0, 25, 30, 10, 0.2, 0.5, 0.05, 1, 0\n");
    const Scene& s = scenes()[0];
    ASSERT_EQ(s.particle_systems.size(), 2u);
    const ParticleSystem& a = s.particle_systems[0];
    const ParticleSystem& b = s.particle_systems[1];
    EXPECT_EQ(a.name, "FIRE1");
    EXPECT_EQ(b.name, "FIRE2");
    // A question mark takes that channel from the light, while the given 0.5 overrides the light's
    // green in both systems.
    EXPECT_TRUE(same(a.color, {0.9f, 0.5f, 0.1f}));
    EXPECT_TRUE(same(b.color, {0.8f, 0.5f, 0.2f}));
    // With a matching light the script's position, 9, 9, 9, is not used.
    EXPECT_TRUE(same(a.emitter, {1, 2, 3}));
    EXPECT_TRUE(same(b.emitter, {4, 5, 6}));
    EXPECT_TRUE(same(a.velocity, {0, 0.1f, 0}));
    EXPECT_TRUE(same(a.gravity, {0, -0.01f, 0}));
    EXPECT_EQ(a.particles.size(), 25u);
    EXPECT_EQ(a.life_min, 30);
    EXPECT_EQ(a.life_range, 10);
    EXPECT_EQ(a.size, 0.2f);
    EXPECT_TRUE(a.bounds_on);
    EXPECT_FALSE(a.invert_growth);
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.texture, 61u);
    EXPECT_EQ(a.texture_mode, GL_MODULATE);
    EXPECT_EQ(a.blend_src, GL_SRC_ALPHA);
    EXPECT_EQ(a.blend_dst, GL_ONE);

    // No light matches: one system at the script's position, "?" reads as 0.
    scene_state_reset();
    load("[3DS]\nSCENENAME = m.3ds\n"
         "PARSYS = RAIN, NOSUCH, ?, 0.5, 1, 9, 8, 7, 0, 0, 0, 0, 0, 0, 3, 10, 0, 1, 0, 0, 0, 1\n"
         "PARSYS = RAIN, SPARK, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 10, 0, 1, 0, 0, 0\n");
    // The second line is one value short, and the whole line is dropped even though its material
    // exists.
    ASSERT_EQ(scenes()[0].particle_systems.size(), 1u);  // 21 values: ignored
    const ParticleSystem& c = scenes()[0].particle_systems[0];
    EXPECT_EQ(c.name, "RAIN");
    EXPECT_TRUE(same(c.emitter, {9, 8, 7}));
    EXPECT_TRUE(same(c.color, {0, 0.5f, 1}));
    // There is no material NOSUCH. The system is made all the same, with no texture.
    EXPECT_EQ(c.texture, 0u);
    EXPECT_FALSE(c.bounds_on);
    EXPECT_TRUE(c.invert_growth);
}

TEST(ParticleSystem, ParticlesAreBornInsideTheEmitterBoxWithTheirColour) {
    // Starts the random sequence from its known beginning, so the values drawn are the same on
    // every run.
    rand_reset();
    ParticleSystem s;
    // A negative colour channel, green here, asks for a random value per particle. The box is 2
    // wide around the emitter and the velocity varies over 0.5, so x lies between 9 and 11 and the
    // upward speed between 0.75 and 1.25.
    particle_system_init(s, 0.5f, -1.0f, 0.0f, Vec3{10, 20, 30}, Vec3{0, 1, 0}, Vec3{0, -0.1f, 0}, 200, 20, 10, 1.0f,
                         2.0f, 0.5f);
    ASSERT_EQ(s.particles.size(), 200u);
    bool some_random_green_differs = false;
    for (const Particle& p : s.particles) {
        // emitter + spread / 2 - (a multiple of 0.001 below the spread)
        EXPECT_LE(p.position.x, 11.0f);
        // The lower end is excluded in exact arithmetic, but rounding can bring a float down to
        // it, hence the small margin.
        EXPECT_GT(p.position.x, 9.0f - 1e-4f);
        EXPECT_LE(p.velocity.y, 1.25f);
        EXPECT_GT(p.velocity.y, 0.75f - 1e-4f);
        EXPECT_GE(p.life, 0);
        // The first life is anything below 20 + 10, from 0 up, so the particles do not all start
        // or end together.
        EXPECT_LT(p.life, 30);
        EXPECT_EQ(p.color.x, 0.7f);  // 0.5 + 0.2
        EXPECT_GE(p.color.y, 0.0f);  // random up to 1
        EXPECT_LT(p.color.y, 1.0f);
        EXPECT_EQ(p.color.z, 0.2f);
        // The ranges above would hold even if one random green were shared by the whole system;
        // this makes sure it is drawn anew.
        some_random_green_differs = some_random_green_differs || p.color.y != s.particles[0].color.y;
    }
    EXPECT_TRUE(some_random_green_differs);
    // Counts out of range.
    particle_system_init(s, 0, 0, 0, {}, {}, {}, -5, 1, 1, 1, 0, 0);
    EXPECT_TRUE(s.particles.empty());
    particle_system_init(s, 0, 0, 0, {}, {}, {}, 2000000000, 1, 1, 1, 0, 0);
    EXPECT_EQ(s.particles.size(), static_cast<std::size_t>(max_particles));
}

TEST(ParticleSystem, BoundsHoldTheTestTrajectoriesOfOneLife) {
    ParticleSystem s;
    // No particles are asked for: the bounds are worked out from the settings alone. A spread of 2
    // puts the corners at -1 and +1, and a velocity spread of 2 adds -1, 0 or +1 to each
    // component.
    particle_system_init(s, 1, 1, 1, Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, -1, 0}, 0, 3, 1, 1, 2.0f, 2.0f);
    // The reset is expected to compute the bounds as well, since nothing else does so before they
    // are checked.
    particle_system_reset(s);
    EXPECT_TRUE(s.bounds_on);
    // Four frames (0 to 3), each position counted before the step.
    // x: corner +1 with velocity 2: 1, 3, 5, 7 -> max 7; corner -1 with 0: -1.
    // y: start +1, velocities +1, 0, -1 before gravity. The highest: start 1,
    // velocity 1 -> 1, 1, 0, -2; the lowest: start -1, velocity -1 -> -1, -3,
    // -6, -10.
    // z: corners +-1, velocities +1, 0, -1: 1 + 3 = 4 and -1 - 3 = -4.
    const Vec3 lo{-1, -10, -4}, hi{7, 1, 4};
    EXPECT_TRUE(same(s.bounds[0], lo));
    // The corner number's lowest bit picks the far side on z, the next on x and the highest on y.
    // This is the order of a mesh's bounding box, and not that of box(), where the lowest bit is
    // x.
    EXPECT_TRUE(same(s.bounds[1], (Vec3{lo.x, lo.y, hi.z})));
    EXPECT_TRUE(same(s.bounds[2], (Vec3{hi.x, lo.y, lo.z})));
    EXPECT_TRUE(same(s.bounds[4], (Vec3{lo.x, hi.y, lo.z})));
    EXPECT_TRUE(same(s.bounds[7], hi));

    // No life: the box of the emitter corners (one frame).
    ParticleSystem dead;
    // The velocity of 1 must not show in the result: the position is counted before the step, so a
    // single frame sees only the corners, 5 - 0.5 and 5 + 0.5.
    particle_system_init(dead, 1, 1, 1, Vec3{5, 5, 5}, Vec3{1, 1, 1}, Vec3{}, 0, 0, 0, 1, 1.0f, 0.0f);
    particle_system_bounds(dead);
    EXPECT_TRUE(same(dead.bounds[0], (Vec3{4.5f, 4.5f, 4.5f})));
    EXPECT_TRUE(same(dead.bounds[7], (Vec3{5.5f, 5.5f, 5.5f})));
    // A life of two thousand million frames is followed for a bounded time.
    ParticleSystem long_lived;
    // The two life values add up to four thousand million, more than a signed 32-bit number holds,
    // so the limit has to work without relying on their plain sum.
    particle_system_init(long_lived, 1, 1, 1, Vec3{}, Vec3{1, 0, 0}, Vec3{}, 0, 2000000000, 2000000000, 1, 0, 0);
    particle_system_bounds(long_lived);
    // With no spread, the particle starts at 0 and moves 1 a frame. The position is counted before
    // the step, so N frames reach N - 1.
    EXPECT_EQ(long_lived.bounds[7].x, static_cast<float>(max_particle_bounds_frames - 1));
}

// ---- Scenes open and finished ---------------------------------------------------------

TEST_F(SceneLoader, ASecondSceneNameStartsAnotherSceneAndOnlyTheLastIsFinished) {
    write("a.3ds", model({box("A")}));
    write("b.3ds", model({box("B")}));
    // Both names stand under one header. The second closes the first scene to options without
    // finishing it, which the unset frustum_test shows.
    load("[3DS]\nSCENENAME = a.3ds\nSCENENAME = b.3ds\nFOG = 1, 1, 1, 1, 1, 2\n");
    ASSERT_EQ(scenes().size(), 2u);
    EXPECT_FALSE(scenes()[0].objects[0].frustum_test);
    EXPECT_FALSE(scenes()[0].fog_enabled);
    EXPECT_TRUE(scenes()[1].objects[0].frustum_test);
    EXPECT_TRUE(scenes()[1].fog_enabled);
}

TEST_F(SceneLoader, EachSceneIsFinishedAtTheNextSceneHeader) {
    write("a.3ds", model({box("A")}));
    // The first scene is finished before the second header's options, and
    // shadows set after its end would find no edge list.
    load("[3DS]\nSCENENAME = a.3ds\n[OBJS]\nCURRENTOBJ = A\nSHADOW = 1\n[3DS]\nSCENENAME = a.3ds\n");
    ASSERT_EQ(scenes().size(), 2u);
    EXPECT_TRUE(scenes()[0].objects[0].frustum_test);
    EXPECT_FALSE(scenes()[0].objects[0].mesh.edges.empty());
    EXPECT_TRUE(scenes()[1].objects[0].frustum_test);
    // The selector and its options belong to the scene that was open when they were read; they are
    // not repeated for a later one.
    EXPECT_FALSE(scenes()[1].objects[0].casts_shadow);
}

// Options with no open scene of their own file: before the first scene
// name, at the top of the next script, or after a new "3DS" header that
// names nothing yet. None may reach a finished scene.
TEST_F(SceneLoader, OptionsWithoutAnOpenSceneChangeNothing) {
    write("a.3ds", model({box("A")}, {{"LA", {}, {1, 1, 1}}}));
    write("b.3ds", model({box("B")}, {{"LB", {}, {1, 1, 1}}}));
    // This scene is finished when its file ends. It is the one that the later scripts must not
    // touch, so the list is not reset for the rest of the test.
    load("[3DS]\nSCENENAME = a.3ds\n", "scr/first.ini");
    ASSERT_EQ(scenes().size(), 1u);
    // The names LA and A exist in the finished scene, so if an option were let through it would
    // find something to change. The bare AMBIENT and TEXTUREMAP lines would switch off settings
    // that are on by default.
    const std::string options =
        "[3DS]\nFOG = 1, 0, 0, 0.5, 1, 2\nAMBIENT\nMORPH = 3\n"
        "PARSYS = LA, M, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 10, 0, 1, 0, 0, 0, 0\n"
        "[OBJS]\nCURRENTOBJ = A\nSHADOW = 1\nVERTEXFX = 3\nTEXTUREMAP\n"
        "[LIGHTS]\nCURRENTLIGHT = LA\nSIZE = 9\n";
    const std::string cases[] = {
        options,                                               // the top of the next script
        "[3DS]\nSCENENAME = b.3ds\n[3DS]\n" + options,         // a header that names no scene
        options + "[3DS]\nSCENENAME = a.3ds\n",                // before this file's first scene
        "[LODTERRAIN]\nPARAM = T, 64, 64, 1, 1, 1, 1, 1, 0, 0.5, 10, 10, 1, 0\n" + options,  // no terrain made
    };
    for (const std::string& text : cases) {
        // The second script is overwritten for each case, and the scenes of earlier cases stay in
        // the list, so a later case is checked against them as well.
        load(text, "scr/second.ini");
        SCOPED_TRACE(text);
        const Scene& s = scenes()[0];
        EXPECT_FALSE(s.fog_enabled);
        EXPECT_TRUE(s.ambient_enabled);
        EXPECT_TRUE(s.particle_systems.empty());
        EXPECT_FALSE(s.objects[0].casts_shadow);
        EXPECT_TRUE(s.objects[0].mesh.vertex_sets.empty());
        EXPECT_TRUE(s.objects[0].textured);
        EXPECT_EQ(s.lights[0].size, 1.0f);
        // These are the scenes that the cases themselves open. Options read before a scene's name
        // must not be saved up and applied to it, nor may those after a later header reach back to
        // it.
        for (std::size_t i = 1; i < scenes().size(); ++i) {
            EXPECT_FALSE(scenes()[i].fog_enabled);
            EXPECT_TRUE(scenes()[i].particle_systems.empty());
            EXPECT_TRUE(scenes()[i].objects[0].mesh.vertex_sets.empty());
        }
    }
}

TEST_F(SceneLoader, ScriptInMemoryReadsLikeAFile) {
    write("a.3ds", model({box("A")}));
    // This text does not pass through write_script(), so it carries its own carriage returns.
    const std::string text = "[3DS]\r\nSCENENAME = a.3ds\r\nSHADOWSTRENGTH = 0.25\r\n";
    // The span covers the characters without the terminating zero and only borrows them, so the
    // string has to live until the call returns.
    load_scene_definitions_text(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_EQ(scenes().size(), 1u);
    EXPECT_EQ(scenes()[0].shadow_strength, 0.25f);
    EXPECT_TRUE(scenes()[0].objects[0].frustum_test);
}

}  // namespace
