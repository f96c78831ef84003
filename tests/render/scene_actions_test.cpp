// The "SCENE3D" actions run as timeline commands through the interpreter:
// their effects on the scene records, checked against hand-computed values,
// and "RENDER" drawn for real and read back.
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/common.h"
#include "cubes.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "registered_actions.h"
#include "render/render.h"
#include "scene/scene.h"
#include "timeline_builders.h"

using namespace scriptbuild;
using testgl::pixel_at;

namespace {

class SceneActions : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::register_actions();
        reset_gl();
        scene_state_reset();
        rand_reset();
    }
    void TearDown() override {
        scene_state_reset();
        reset_gl();
    }

    // A scene appended to the scene list; take references only after every
    // scene of the test is made.
    static void add_scene(const std::string& name) { scene_init(scene_state().scene_list.emplace_back(), name); }
    static Scene& scene(std::size_t i) { return scene_state().scene_list[i]; }

    // Runs the commands as one event's commands at local time t.
    static void run(std::vector<TimelineCommand> commands, int32_t t = 0) {
        TimelineScript s = script({event(0, 100000, 0, std::move(commands))});
        timeline_run(s, t, t, true, 0, 63);
    }
};

TimelineCommand scene3d(const std::string& action, std::vector<TimelineParam> params) {
    return command("SCENE3D", action, std::move(params));
}

void expect_vec(const Vec3& got, float x, float y, float z, float tol, const std::string& what = "") {
    EXPECT_NEAR(got.x, x, tol) << what;
    EXPECT_NEAR(got.y, y, tol) << what;
    EXPECT_NEAR(got.z, z, tol) << what;
}

bool same_vec(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// ---- FOG, CAM, LIGHT, OBJCOPY --------------------------------------------------------

TEST_F(SceneActions, FogSetsEverySelectedSceneAndNoOther) {
    add_scene("MODELS\\KAKTUS.3DS");
    add_scene("MODELS\\NYX.3DS");
    add_scene("MODELS\\KAKTUS2.3DS");
    const Scene untouched = scene(1);
    run({scene3d("FOG", {text_param("NAME", "KAKTUS"), constant_param("ENABLE", 1), constant_param("R", 0.25f),
                         constant_param("G", 0.5f), constant_param("B", 0.75f), constant_param("START", 3),
                         constant_param("END", 40), constant_param("DENSITY", 0.125f)})});
    for (std::size_t i : {0u, 2u}) {
        const Scene& s = scene(i);
        EXPECT_TRUE(s.fog_enabled) << i;
        expect_vec(s.fog_color, 0.25f, 0.5f, 0.75f, 0.0f);
        EXPECT_EQ(s.fog_start, 3.0f);
        EXPECT_EQ(s.fog_end, 40.0f);
        EXPECT_EQ(s.fog_density, 0.125f);
    }
    EXPECT_FALSE(scene(1).fog_enabled);
    EXPECT_EQ(scene(1).fog_start, untouched.fog_start);
    EXPECT_EQ(scene(1).fog_density, untouched.fog_density);

    // ENABLE 0 switches it off again; an empty NAME selects nothing.
    run({scene3d("FOG", {text_param("NAME", "KAKTUS.3DS"), constant_param("ENABLE", 0)}),
         scene3d("FOG", {text_param("NAME", ""), constant_param("ENABLE", 1)})});
    EXPECT_FALSE(scene(0).fog_enabled);
    EXPECT_TRUE(scene(2).fog_enabled);
    EXPECT_FALSE(scene(1).fog_enabled);
}

TEST_F(SceneActions, CamPicksTheFirstCameraWhoseUpperCasedNameMatches) {
    add_scene("MODELS\\CAMS.3DS");
    for (const char* name : {"Camera01", "CAMERA01", "Camera02", "Camera021"}) {
        SceneCamera& c = scene(0).cameras.emplace_back();
        c.name = name;
    }
    struct Case {
        const char* cname;
        int32_t camera;    // current camera afterwards
        int32_t zscaled;   // the camera whose zscale became the command's, -1 none
    };
    const Case cases[] = {
        {"CAMERA02", 2, 2},
        {"CAMERA01", 0, 0},   // "Camera01" differs only in case and comes first
        {"CAMERA0", 0, -1},   // no camera has this name: the scene keeps its camera
        {"Camera021", 0, -1}, // the command's text is compared as it is
        {"CAMERA021", 3, 3},
    };
    float zscale = 2.0f;
    for (const Case& c : cases) {
        std::vector<float> before;
        for (const SceneCamera& cam : scene(0).cameras) before.push_back(cam.zscale);
        zscale += 1.0f;
        run({scene3d("CAM", {text_param("NAME", "CAMS"), text_param("CNAME", c.cname),
                             constant_param("ZSCALE", zscale)})});
        EXPECT_EQ(scene(0).current_camera, c.camera) << c.cname;
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(scene(0).cameras[i].zscale, static_cast<int32_t>(i) == c.zscaled ? zscale : before[i])
                << c.cname << " camera " << i;
    }
}

TEST_F(SceneActions, LightAndObjCopyChangeEverySelectedRecordOfTheSelectedScenes) {
    add_scene("MODELS\\A.3DS");
    add_scene("MODELS\\B.3DS");
    for (std::size_t s : {0u, 1u}) {
        for (const char* name : {"Omni01", "omni02", "Spot01"}) scene(s).lights.emplace_back().name = name;
        for (const char* name : {"Box01", "Sphere01", "BOX02"}) scene_add_object(scene(s), name);
    }
    run({scene3d("LIGHT", {text_param("NAME", "A.3DS"), text_param("LNAME", "OMNI"), constant_param("R", 0.1f),
                           constant_param("G", 0.2f), constant_param("B", 0.3f), constant_param("SIZE", 4.5f)}),
         scene3d("OBJCOPY", {text_param("NAME", "A.3DS"), text_param("ONAME", "BOX"), constant_param("X", 1),
                             constant_param("Y", 0), constant_param("Z", 2), constant_param("XOFF", 0.5f),
                             constant_param("YOFF", -1), constant_param("ZOFF", 0),
                             constant_param("TEXSCALE", 1)})});
    for (std::size_t l : {0u, 1u}) {
        expect_vec(scene(0).lights[l].color, 0.1f, 0.2f, 0.3f, 0.0f);
        EXPECT_EQ(scene(0).lights[l].size, 4.5f);
    }
    EXPECT_EQ(scene(0).lights[2].size, 1.0f);
    for (std::size_t o : {0u, 2u}) {
        const SceneObject& obj = scene(0).objects[o];
        expect_vec(obj.copies.copy_count, 1, 0, 2, 0.0f);
        expect_vec(obj.copies.copy_spacing, 1.5f, 0, 1, 0.0f);
        EXPECT_EQ(obj.copies.copy_texture, 1.0f);
    }
    expect_vec(scene(0).objects[1].copies.copy_count, 0, 0, 0, 0.0f);
    // The other scene is not selected.
    EXPECT_EQ(scene(1).lights[0].size, 1.0f);
    expect_vec(scene(1).objects[0].copies.copy_spacing, 0, 0, 0, 0.0f);
}

// ---- FUR -----------------------------------------------------------------------------

TEST_F(SceneActions, FurSetsLayersAndLagOnlyForMoreThanOneLayerAndAPositiveLaxity) {
    add_scene("MODELS\\FUR.3DS");
    SceneObject& o = scene(0).objects[static_cast<std::size_t>(scene_add_object(scene(0), "Hairy"))];
    testgl::cube_mesh(o, {1.0f, Vec3{}, testgl::CubeCorners::numbered, testgl::CubeUv::centre});
    const auto fur = [](float layers, float laxity, float gx = 6.0f) {
        return scene3d("FUR", {text_param("NAME", "FUR"), text_param("ONAME", "HAIRY"),
                               constant_param("LAYERS", layers), constant_param("LENGTH", 0.5f),
                               constant_param("STRENGTH", 0.25f), constant_param("XGRAV", gx),
                               constant_param("YGRAV", 0), constant_param("ZGRAV", -12), constant_param("LAXITY", laxity)});
    };
    struct Case {
        float layers, laxity;
        int32_t want_layers;
        float want_lag;
    };
    const Case cases[] = {
        {10, 30, 10, 30},
        {1, 20, 10, 30},           // one layer: count and lag stay
        {20, 0, 10, 30},           // no laxity: count and lag stay
        {1000000, 30, 50, 30},     // at most 50 shells
        {12.5f, 15, 12, 15},       // rnd ties to even
    };
    for (const Case& c : cases) {
        run({fur(c.layers, c.laxity)});
        EXPECT_EQ(o.fur.fur_layers, c.want_layers) << c.layers << " " << c.laxity;
        EXPECT_EQ(o.fur.fur_lag, c.want_lag) << c.layers << " " << c.laxity;
        // The rest is set always, the gravity scaled by the lag in force.
        EXPECT_EQ(o.fur.fur_length, 0.5f);
        EXPECT_EQ(o.fur.fur_min_alpha, 0.25f);
        expect_vec(o.fur.fur_gravity, 6.0f * c.want_lag / 60, 0, -12.0f * c.want_lag / 60, 1e-6f);
        // Not a soft body: no history.
        EXPECT_TRUE(o.fur.fur_history.empty());
    }
}

TEST_F(SceneActions, FurOfASoftBodyRebuildsItsHistoryRingOfAtLeastOneEntry) {
    add_scene("MODELS\\FUR.3DS");
    SceneObject& o = scene(0).objects[static_cast<std::size_t>(scene_add_object(scene(0), "Blob"))];
    testgl::cube_mesh(o, {1.0f, Vec3{}, testgl::CubeCorners::numbered, testgl::CubeUv::centre});
    o.flex.flex_on = true;
    // A vertex effect's set is no business of the fur.
    o.mesh.vertex_sets.push_back(std::vector<Vec3>(3, Vec3{9, 9, 9}));
    o.fur.flex_history_pos = 5;
    const auto fur = [](float layers, float laxity) {
        return scene3d("FUR", {text_param("NAME", "FUR"), text_param("ONAME", "BLOB"),
                               constant_param("LAYERS", layers), constant_param("LAXITY", laxity)});
    };
    struct Case {
        float layers, laxity;
        std::size_t ring;
    };
    const Case cases[] = {
        {12, 10, 2},          // rnd(12 x 10 / 60)
        {30, 60, 30},
        {2, 1, 1},            // rnd(2 / 60) is 0: one entry all the same
        {100, 6, 5},          // 50 shells x 6 / 60
        {50, 1e9f, 500},      // a soft body lags at most 600 frames
    };
    for (const Case& c : cases) {
        run({fur(c.layers, c.laxity)});
        ASSERT_EQ(o.fur.fur_history.size(), c.ring) << c.layers << " " << c.laxity;
        EXPECT_EQ(o.fur.flex_history_pos, 0);
        for (const std::vector<Vec3>& past : o.fur.fur_history) {
            ASSERT_EQ(past.size(), o.mesh.vertices.size());
            EXPECT_TRUE(same_vec(past[7], o.mesh.vertices[7]));
        }
        ASSERT_EQ(o.mesh.vertex_sets.size(), 1u);
        EXPECT_EQ(o.mesh.vertex_sets[0].size(), 3u);
        o.fur.flex_history_pos = 3;
    }
    // The same values again leave the ring (and its position) alone.
    o.fur.fur_history[0][0] = Vec3{7, 7, 7};
    run({fur(50, 1e9f)});
    EXPECT_EQ(o.fur.flex_history_pos, 3);
    EXPECT_EQ(o.fur.fur_history[0][0].x, 7.0f);
}

// ---- PARSYS --------------------------------------------------------------------------

namespace {

std::vector<TimelineParam> parsys_params(float amount, bool enable) {
    return {text_param("NAME", "SPARKS"),        text_param("PNAME", "FIRE"),
            constant_param("AMOUNT", amount),    constant_param("LIFETIME", 40),
            constant_param("RLIFETIME", 20.5f),  constant_param("RPOS", 2),
            constant_param("RVEC", 0.5f),        constant_param("SIZE", 0.3f),
            constant_param("R", 0.5f),           constant_param("G", -1),
            constant_param("B", 0),              constant_param("XPOS", 10),
            constant_param("YPOS", 20),          constant_param("ZPOS", 30),
            constant_param("XVEC", 1),           constant_param("YVEC", 0),
            constant_param("ZVEC", -1),          constant_param("XGRAV", 0),
            constant_param("YGRAV", 0),          constant_param("ZGRAV", -0.01f),
            constant_param("BLENDFUNC", 2),      constant_param("INVERTGROWTH", 0),
            constant_param("ENABLE", enable ? 1.0f : 0.0f)};
}

ParticleSystem old_system(int count) {
    ParticleSystem p;
    p.name = "Fire01";
    p.enabled = true;
    p.invert_growth = true;
    p.blend_src = GL_SRC_ALPHA;
    p.blend_dst = GL_ONE;
    p.size = 1.0f;
    p.life_min = 5;
    for (int i = 0; i < count; ++i) {
        Particle q;
        q.position = Vec3{static_cast<float>(i), -1.0f, 0.0f};
        q.velocity = Vec3{0.0f, 0.0f, static_cast<float>(i)};
        q.life = i;
        q.color = Vec3{1.0f, 1.0f, 1.0f};
        p.particles.push_back(q);
    }
    return p;
}

bool same_particle(const Particle& a, const Particle& b) {
    return same_vec(a.position, b.position) && same_vec(a.velocity, b.velocity) && a.life == b.life &&
           same_vec(a.color, b.color);
}

}  // namespace

TEST_F(SceneActions, ParsysWithEnableZeroOnlySwitchesTheSystemOff) {
    add_scene("MODELS\\SPARKS.3DS");
    scene(0).particle_systems.push_back(old_system(200));
    const ParticleSystem before = scene(0).particle_systems[0];
    run({scene3d("PARSYS", parsys_params(50, false))});
    const ParticleSystem& p = scene(0).particle_systems[0];
    EXPECT_FALSE(p.enabled);
    ASSERT_EQ(p.particles.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) EXPECT_TRUE(same_particle(p.particles[i], before.particles[i])) << i;
    EXPECT_EQ(p.size, before.size);
    EXPECT_EQ(p.life_min, before.life_min);
    EXPECT_EQ(p.blend_dst, before.blend_dst);
    EXPECT_TRUE(p.invert_growth);
}

TEST_F(SceneActions, ParsysSetsTheSystemsValuesAndResizesKeepingTheFirstParticles) {
    add_scene("MODELS\\SPARKS.3DS");
    scene(0).particle_systems.push_back(old_system(200));
    scene(0).particle_systems.push_back(old_system(7));
    scene(0).particle_systems[1].name = "Smoke";
    const ParticleSystem before = scene(0).particle_systems[0];

    run({scene3d("PARSYS", parsys_params(100, true))});
    ParticleSystem& p = scene(0).particle_systems[0];
    EXPECT_TRUE(p.enabled);
    expect_vec(p.color, 0.5f, -1, 0, 0.0f);
    expect_vec(p.emitter, 10, 20, 30, 0.0f);
    expect_vec(p.velocity, 1, 0, -1, 0.0f);
    expect_vec(p.gravity, 0, 0, -0.01f, 0.0f);
    EXPECT_EQ(p.size, 0.3f);
    EXPECT_EQ(p.life_min, 40);
    EXPECT_EQ(p.life_range, 20);  // rnd(20.5), ties to even
    EXPECT_EQ(p.pos_spread, 2.0f);
    EXPECT_EQ(p.vel_spread, 0.5f);
    EXPECT_FALSE(p.invert_growth);
    EXPECT_EQ(p.blend_src, GL_ONE);
    EXPECT_EQ(p.blend_dst, GL_ONE);
    EXPECT_FALSE(p.bounds_on);  // culling stays as it was: off
    ASSERT_EQ(p.particles.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_TRUE(same_particle(p.particles[i], before.particles[i])) << i;
    // The other system is not selected.
    EXPECT_EQ(scene(0).particle_systems[1].particles.size(), 7u);

    run({scene3d("PARSYS", parsys_params(150, true))});
    ASSERT_EQ(p.particles.size(), 150u);
    for (std::size_t i = 0; i < 100; ++i) EXPECT_TRUE(same_particle(p.particles[i], before.particles[i])) << i;
    // Fifty fresh ones: inside the emitter box and the velocity range, a life
    // below 40 + 20.5 rounded, red 0.5 + 0.2, green random in [0, 1), blue 0 + 0.2.
    bool green_varies = false;
    for (std::size_t i = 100; i < 150; ++i) {
        const Particle& q = p.particles[i];
        for (auto [v, base] : {std::pair{q.position.x, 10.0f}, {q.position.y, 20.0f}, {q.position.z, 30.0f}}) {
            EXPECT_LE(v, base + 1.0f) << i;
            EXPECT_GT(v, base - 1.0f) << i;
        }
        for (auto [v, base] : {std::pair{q.velocity.x, 1.0f}, {q.velocity.y, 0.0f}, {q.velocity.z, -1.0f}}) {
            EXPECT_LE(v, base + 0.25f) << i;
            EXPECT_GT(v, base - 0.25f) << i;
        }
        EXPECT_GE(q.life, 0);
        EXPECT_LT(q.life, 60);
        EXPECT_FLOAT_EQ(q.color.x, 0.7f);
        EXPECT_GE(q.color.y, 0.0f);
        EXPECT_LT(q.color.y, 1.0f);
        EXPECT_FLOAT_EQ(q.color.z, 0.2f);
        green_varies = green_varies || q.color.y != p.particles[100].color.y;
    }
    EXPECT_TRUE(green_varies);
    // The program's one generator: the same start state gives the same particles.
    const std::vector<Particle> fresh(p.particles.begin() + 100, p.particles.end());
    p.particles.resize(100);
    rand_reset();
    run({scene3d("PARSYS", parsys_params(150, true))});
    for (std::size_t i = 0; i < 50; ++i) EXPECT_TRUE(same_particle(p.particles[100 + i], fresh[i])) << i;
}

TEST_F(SceneActions, ParsysBlendFunctionsAndAmountsOutsideTheRange) {
    add_scene("MODELS\\SPARKS.3DS");
    scene(0).particle_systems.push_back(old_system(3));
    struct Case {
        float blendfunc;
        int32_t src, dst;
    };
    const Case cases[] = {
        {0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, {1, GL_SRC_ALPHA, GL_ONE},
        {2, GL_ONE, GL_ONE},                       {3, GL_DST_COLOR, GL_SRC_COLOR},
        {4, GL_SRC_ALPHA, GL_SRC_COLOR},           {5, GL_SRC_ALPHA, GL_SRC_COLOR},  // others leave them
        {-1, GL_SRC_ALPHA, GL_SRC_COLOR},          {0.4f, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    };
    for (const Case& c : cases) {
        std::vector<TimelineParam> params = parsys_params(3, true);
        params.push_back(constant_param("BLENDFUNC", c.blendfunc));
        run({scene3d("PARSYS", params)});
        EXPECT_EQ(scene(0).particle_systems[0].blend_src, c.src) << c.blendfunc;
        EXPECT_EQ(scene(0).particle_systems[0].blend_dst, c.dst) << c.blendfunc;
    }
    // A negative amount empties the system; an absurd one is bounded.
    run({scene3d("PARSYS", parsys_params(-20, true))});
    EXPECT_TRUE(scene(0).particle_systems[0].particles.empty());
    run({scene3d("PARSYS", parsys_params(1e12f, true))});
    EXPECT_EQ(scene(0).particle_systems[0].particles.size(), static_cast<std::size_t>(max_particles));
}

TEST_F(SceneActions, ParsysRecomputesTheBoundsOfACulledSystem) {
    add_scene("MODELS\\SPARKS.3DS");
    scene(0).particle_systems.push_back(old_system(0));
    scene(0).particle_systems[0].bounds_on = true;
    // Emitter box 2 wide at the origin, velocity (1, 0, 0) without spread,
    // gravity (0, 0, -1), three frames of life: x from -1 to 1 + 2, z from
    // 1 down to -1 - 1 - 2.
    const auto params = [](float lifetime, float rlifetime) {
        return std::vector<TimelineParam>{
            text_param("NAME", "SPARKS"), text_param("PNAME", "FIRE"),     constant_param("AMOUNT", 0),
            constant_param("LIFETIME", lifetime), constant_param("RLIFETIME", rlifetime),
            constant_param("RPOS", 2),    constant_param("RVEC", 0),       constant_param("XVEC", 1),
            constant_param("ZGRAV", -1),  constant_param("ENABLE", 1)};
    };
    run({scene3d("PARSYS", params(2, 1))});
    const ParticleSystem& p = scene(0).particle_systems[0];
    EXPECT_TRUE(p.bounds_on);
    const float lo[3] = {-1, -1, -4}, hi[3] = {3, 1, 1};
    for (int corner = 0; corner < 8; ++corner) {
        // Corner order: bit 0 z, bit 1 x, bit 2 y take the maximum.
        const Vec3& b = p.bounds[static_cast<std::size_t>(corner)];
        expect_vec(b, (corner & 2) ? hi[0] : lo[0], (corner & 4) ? hi[1] : lo[1], (corner & 1) ? hi[2] : lo[2], 0.0f,
                   "corner " + std::to_string(corner));
    }
    // Particles that cannot live: the box of their first frame.
    run({scene3d("PARSYS", params(0, 0))});
    expect_vec(p.bounds[0], -1, -1, -1, 0.0f);
    expect_vec(p.bounds[7], 1, 1, 1, 0.0f);
    // A life far beyond the show is followed for a bounded time only.
    run({scene3d("PARSYS", params(1e9f, 1e9f))});
    EXPECT_LT(p.bounds[0].z, -1e6f);
}

// ---- OBJDISTORT ----------------------------------------------------------------------

namespace {

TimelineCommand distort(const std::string& oname, float style, float ax = 0, float ay = 0, float az = 0, float sx = 0,
                        float sy = 0, float sz = 0) {
    return scene3d("OBJDISTORT", {text_param("NAME", "BLOB"), text_param("ONAME", oname),
                                  constant_param("STYLE", style), constant_param("AX", ax), constant_param("AY", ay),
                                  constant_param("AZ", az), constant_param("SX", sx), constant_param("SY", sy),
                                  constant_param("SZ", sz)});
}

// An object of single vertices at hand-picked places (faces only where a
// test needs them), normals all (0, 0, 1) unless given.
SceneObject points(std::vector<Vec3> at, std::vector<Vec3> normals = {}) {
    SceneObject o;
    o.name = "Points";
    o.mesh.vertices = std::move(at);
    o.mesh.vertex_normals = normals.empty() ? std::vector<Vec3>(o.mesh.vertices.size(), Vec3{0, 0, 1}) : std::move(normals);
    compute_bbox(o);
    return o;
}

}  // namespace

class ObjDistort : public SceneActions {
protected:
    SceneObject& object(std::size_t i = 0) { return scene(0).objects[i]; }
    void SetUp() override {
        SceneActions::SetUp();
        add_scene("MODELS\\BLOB.3DS");
    }
};

TEST_F(ObjDistort, RestoreOnAnUntouchedObjectChangesNothing) {
    SceneObject& o = scene(0).objects.emplace_back();
    o.name = "Cube";
    testgl::cube_mesh(o, {1.25f, Vec3{0.5f, -2, 3}, testgl::CubeCorners::numbered, testgl::CubeUv::centre});
    o.casts_shadow = false;
    const SceneObject before = o;
    run({distort("CUBE", -1)});
    ASSERT_EQ(o.mesh.vertex_sets.size(), 1u);
    ASSERT_EQ(o.mesh.normal_sets.size(), 1u);
    for (std::size_t i = 0; i < o.mesh.vertices.size(); ++i) {
        EXPECT_TRUE(same_vec(o.mesh.vertices[i], before.mesh.vertices[i])) << i;
        EXPECT_TRUE(same_vec(o.mesh.vertex_normals[i], before.mesh.vertex_normals[i])) << i;
    }
    for (std::size_t c = 0; c < 8; ++c) EXPECT_TRUE(same_vec(o.mesh.bbox_corners[c], before.mesh.bbox_corners[c])) << c;
    for (std::size_t f = 0; f < o.mesh.faces.size(); ++f)
        EXPECT_TRUE(same_vec(o.mesh.face_normals[f], before.mesh.face_normals[f])) << f;
}

TEST_F(ObjDistort, BendWithoutStrengthLeavesTheMeshPracticallyUnchanged) {
    SceneObject& o = scene(0).objects.emplace_back();
    o.name = "Cube";
    testgl::cube_mesh(o, {1.25f, Vec3{0.5f, -2, 3}, testgl::CubeCorners::numbered, testgl::CubeUv::centre});
    o.mesh_offset = Vec3{-0.5f, 2, -3};  // the mesh about its own origin
    const SceneObject before = o;
    run({distort("CUBE", 2, 0.3f, 0.7f, 1.1f, 0, 0, 0)}, 17);
    for (std::size_t i = 0; i < o.mesh.vertices.size(); ++i) {
        expect_vec(o.mesh.vertices[i], before.mesh.vertices[i].x, before.mesh.vertices[i].y, before.mesh.vertices[i].z, 1e-4f,
                   "vertex " + std::to_string(i));
        // The bend's normal formula averages the turned normal with the
        // turned position (about the mesh origin): unbent, that is the mean
        // of the normal and the point.
        const Vec3& n = before.mesh.vertex_normals[i];
        const Vec3 p{before.mesh.vertices[i].x + o.mesh_offset.x, before.mesh.vertices[i].y + o.mesh_offset.y,
                     before.mesh.vertices[i].z + o.mesh_offset.z};
        expect_vec(o.mesh.vertex_normals[i], (n.x + p.x) / 2, (n.y + p.y) / 2, (n.z + p.z) / 2, 1e-4f,
                   "normal " + std::to_string(i));
    }
}

TEST_F(ObjDistort, BlobMovesEachPointAlongItsDirectionByHandComputedFactors) {
    // s = 1 + 0.3 (3 - cos(atan2(x, y) kz + px) - cos(atan2(x, z) ky + py) - cos(atan2(y, z) kx + pz))
    struct Case {
        const char* what;
        int32_t t;
        float ax, ay, az, sx, sy, sz;
        Vec3 p;      // about the mesh origin
        float s;
    };
    const Case cases[] = {
        {"x axis at rest", 0, 0, 0, 0, 0, 0, 0, {1, 0, 0}, 1.6f},
        {"y axis at rest", 0, 0, 0, 0, 0, 0, 0, {0, 1, 0}, 1.3f},
        {"z axis at rest", 0, 0, 0, 0, 0, 0, 0, {0, 0, 1}, 1.0f},
        // t 1, AX 0.5: the first phase is a quarter turn.
        {"phase", 1, 0.5f, 0, 0, 0, 0, 0, {0, 0, 1}, 1.3f},
        // t 5, AX 1, SX 1: phase 5 pi, kx = 1 + sin(0.5 pi) = 2.
        {"factor", 5, 1, 0, 0, 1, 0, 0, {0, 1, 1}, 1.9f},
        // AZ drives the second phase and ky: t 1, AZ 1 turns it half.
        {"second phase", 1, 0, 0, 1, 0, 0, 0, {0, 0, 1}, 1.6f},
    };
    for (const Case& c : cases) {
        scene(0).objects.clear();
        // Stored relative to an offset of (1, 0, -2): the vertex is p - offset.
        SceneObject& o = scene(0).objects.emplace_back(points({Vec3{c.p.x - 1, c.p.y, c.p.z + 2}}));
        o.mesh_offset = Vec3{1, 0, -2};
        run({distort("POINTS", 0, c.ax, c.ay, c.az, c.sx, c.sy, c.sz)}, c.t);
        expect_vec(o.mesh.vertices[0], c.p.x * c.s - 1, c.p.y * c.s, c.p.z * c.s + 2, 1e-5f, c.what);
        expect_vec(o.mesh.vertex_normals[0], 0, 0, 1, 0.0f, c.what);  // normals stay
    }
}

TEST_F(ObjDistort, TaperAndTwistAgainstHandComputedPoints) {
    struct Case {
        const char* what;
        int32_t t;
        float ax, ay, az, sx, sy, sz;
        Vec3 p, n;
        Vec3 want_p, want_n;
    };
    const Case cases[] = {
        // t 0: no twist; taper ex = SX: y and z grow by |x| + 1 = 3.
        {"taper", 0, 0, 0, 0, 1, 0, 0, {2, 1, 1}, {0, 0.6f, 0.8f}, {2, 3, 3}, {0, 1.8f, 2.4f}},
        // t 1, AY 0.5, SZ 0.5: ez = 0.25, so x grows by 0.25 |z| + 1 = 1.5;
        // the turn about z is pi/2 x z = pi.
        {"twist", 1, 0, 0.5f, 0, 0, 0, 0.5f, {1, 0, 2}, {1, 0, 0}, {-1.5f, 0, 2}, {-1.5f, 0, 0}},
        // t 1, AX 0.5, SX 0.25: bx = pi/4, ex = 0.125; y and z grow by
        // 0.125 |x| + 1 = 1.5; the turn about x is pi/4 x 4 = pi.
        {"twist about x", 1, 0.5f, 0, 0, 0.25f, 0, 0, {4, 0, 1}, {0, 1, 0}, {4, 0, -1.5f}, {0, -1.5f, 0}},
    };
    for (const Case& c : cases) {
        scene(0).objects.clear();
        SceneObject& o = scene(0).objects.emplace_back(points({c.p}, {c.n}));
        run({distort("POINTS", 1, c.ax, c.ay, c.az, c.sx, c.sy, c.sz)}, c.t);
        expect_vec(o.mesh.vertices[0], c.want_p.x, c.want_p.y, c.want_p.z, 1e-5f, c.what);
        expect_vec(o.mesh.vertex_normals[0], c.want_n.x, c.want_n.y, c.want_n.z, 1e-5f, c.what);
    }
}

TEST_F(ObjDistort, DeformationsStartFromTheSavedMeshAndDoNotAccumulate) {
    SceneObject& o = scene(0).objects.emplace_back();
    o.name = "Cube";
    testgl::cube_mesh(o, {1.0f, Vec3{0.25f, 0, 0}, testgl::CubeCorners::numbered, testgl::CubeUv::centre});
    const std::vector<Vec3> original = o.mesh.vertices;
    const std::vector<Vec3> original_normals = o.mesh.vertex_normals;

    run({distort("CUBE", 1, 0.3f, 0.2f, 0.1f, 0.5f, 0.4f, 0.3f)}, 7);
    const std::vector<Vec3> once = o.mesh.vertices;
    ASSERT_FALSE(same_vec(once[0], original[0]));
    run({distort("CUBE", 1, 0.3f, 0.2f, 0.1f, 0.5f, 0.4f, 0.3f)}, 7);
    for (std::size_t i = 0; i < once.size(); ++i) EXPECT_TRUE(same_vec(o.mesh.vertices[i], once[i])) << i;
    run({distort("CUBE", 0, 0.3f, 0.2f, 0.1f, 0.5f, 0.4f, 0.3f)}, 7);
    run({distort("CUBE", 7)}, 7);  // an unknown style does nothing
    run({distort("CUBE", -1)}, 7);
    for (std::size_t i = 0; i < original.size(); ++i) {
        EXPECT_TRUE(same_vec(o.mesh.vertices[i], original[i])) << i;
        EXPECT_TRUE(same_vec(o.mesh.vertex_normals[i], original_normals[i])) << i;
    }
    EXPECT_EQ(o.mesh.vertex_sets.size(), 1u);
    // The box follows the restored mesh too.
    expect_vec(o.mesh.bbox_corners[7], 1.25f, 1, 1, 0.0f);
}

TEST_F(ObjDistort, TheBoxAndACastersFaceNormalsFollowTheDeformedMesh) {
    // Triangle (1, 0, 0), (0, 1, 0), (0, 0, 1) blown up at rest: x by 1.6,
    // y by 1.3, z stays.
    SceneObject& o = scene(0).objects.emplace_back(points({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    o.mesh.faces.push_back({0, 1, 2});
    o.mesh.face_normals.push_back(Vec3{0.577f, 0.577f, 0.577f});
    o.casts_shadow = true;
    run({distort("POINTS", 0)});
    // (b - a) x (c - a) with a = (1.6, 0, 0), b = (0, 1.3, 0), c = (0, 0, 1).
    expect_vec(o.mesh.face_normals[0], 1.3f, 1.6f, 1.6f * 1.3f, 1e-5f);
    expect_vec(o.mesh.bbox_corners[0], 0, 0, 0, 1e-6f);
    expect_vec(o.mesh.bbox_corners[7], 1.6f, 1.3f, 1.0f, 1e-5f);
}

TEST_F(ObjDistort, HiddenDummyAndOddlySizedObjectsAreOnlySaved) {
    SceneObject& hidden = scene(0).objects.emplace_back(points({{1, 0, 0}}));
    hidden.name = "Hidden";
    hidden.scratch.visible = false;
    SceneObject& dummy = scene(0).objects.emplace_back();
    dummy.name = "Dummy";
    dummy.is_dummy = true;
    dummy.scratch.visible = false;
    // A morphing object: its sets are its targets, without normal sets.
    SceneObject& morph = scene(0).objects.emplace_back(points({{0, 1, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}));
    morph.name = "Morph";
    morph.mesh.vertex_sets = {{{1, 0, 0}, {0, 1, 0}}, {{2, 0, 0}, {0, 2, 0}}};
    // Its first set is of another size: nothing to deform from.
    SceneObject& odd = scene(0).objects.emplace_back(points({{0, 1, 0}, {1, 0, 0}}));
    odd.name = "Odd";
    odd.mesh.vertex_sets = {{{1, 0, 0}}};
    odd.mesh.normal_sets = {{{0, 0, 1}}};

    run({distort("", 0)});
    expect_vec(scene(0).objects[0].mesh.vertices[0], 1, 0, 0, 0.0f);
    EXPECT_EQ(scene(0).objects[0].mesh.vertex_sets.size(), 1u);
    EXPECT_TRUE(scene(0).objects[1].mesh.vertices.empty());
    // The morph target 0 deformed (x by 1.6, y by 1.3); normals saved.
    const SceneObject& m = scene(0).objects[2];
    ASSERT_EQ(m.mesh.vertex_sets.size(), 2u);
    ASSERT_EQ(m.mesh.normal_sets.size(), 1u);
    expect_vec(m.mesh.normal_sets[0][0], 1, 0, 0, 0.0f);
    expect_vec(m.mesh.vertices[0], 1.6f, 0, 0, 1e-5f);
    expect_vec(m.mesh.vertices[1], 0, 1.3f, 0, 1e-5f);
    expect_vec(scene(0).objects[3].mesh.vertices[0], 0, 1, 0, 0.0f);
    run({distort("ODD", -1)});
    expect_vec(scene(0).objects[3].mesh.vertices[0], 0, 1, 0, 0.0f);
    ASSERT_EQ(scene(0).objects[3].mesh.vertices.size(), 2u);
}

// ---- RENDER, drawn ---------------------------------------------------------------------

namespace {

}  // namespace

// Two scenes, each one cube of a plain colour that replaces lighting, seen
// from (0, -10, 0) towards the origin through the display's projection. The
// scene's -z is up in the picture, so +x is on the left: the left scene's red
// cube at x = 3 covers the pixels around (63, 120), the right scene's green
// one at x = -3 those around (257, 120).
class RenderAction : public SceneActions {
protected:
    void SetUp() override {
        SceneActions::SetUp();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(45.0, 4.0 / 3.0, 1.0, 50.0);
        glMatrixMode(GL_MODELVIEW);
        add_scene("MODELS\\LEFT.3DS");
        add_scene("MODELS\\RIGHT.3DS");
        add_cube(scene(0), 3, testgl::solid_texture(255, 0, 0));
        add_cube(scene(1), -3, testgl::solid_texture(0, 255, 0));
    }
    static void add_cube(Scene& s, float x, GLuint texture) {
        SceneCamera& cam = s.cameras.emplace_back();
        cam.name = "Camera01";
        cam.position = Vec3{0, -10, 0};
        cam.target = Vec3{0, 0, 0};
        s.ambient = Vec3{1, 1, 1};
        SceneObject& o = s.objects[static_cast<std::size_t>(scene_add_object(s, "Cube"))];
        testgl::cube_mesh(o, {1.0f, Vec3{x, 0, 0}, testgl::CubeCorners::numbered, testgl::CubeUv::centre});
        o.texture = texture;
        o.texture_mode = GL_REPLACE;
    }
    static TimelineCommand render(std::vector<std::string> names) {
        std::vector<TimelineParam> params;
        for (const std::string& n : names) params.push_back(text_param("NAME", n));
        return scene3d("RENDER", params);
    }
    static void expect_drawn(bool left, bool right, const std::string& what) {
        SCOPED_TRACE(what);
        if (left)
            expect_rgb(pixel_at(63, 120), 255, 0, 0, 3);
        else
            expect_rgb(pixel_at(63, 120), 0, 0, 0, 0);
        if (right)
            expect_rgb(pixel_at(257, 120), 0, 255, 0, 3);
        else
            expect_rgb(pixel_at(257, 120), 0, 0, 0, 0);
        // Between and around the cubes the background stays.
        for (auto [x, y] : {std::pair{160, 120}, {63, 200}, {257, 40}, {5, 5}})
            expect_rgb(pixel_at(x, y), 0, 0, 0, 0);
    }
};

TEST_F(RenderAction, EveryNameDrawsItsScenesInOrder) {
    struct Case {
        std::vector<std::string> names;
        bool left, right;
    };
    const Case cases[] = {
        {{"LEFT"}, true, false},
        {{"RIGHT"}, false, true},
        {{"LEFT", "RIGHT"}, true, true},   // two names, two scenes
        {{"NOSUCH", "RIGHT"}, false, true},
        {{"MODELS"}, true, true},          // one name, every scene it is part of
        {{""}, false, false},              // an empty name selects none
        {{}, false, false},
    };
    for (const Case& c : cases) {
        reset_gl();
        glMatrixMode(GL_PROJECTION);
        gluPerspective(45.0, 4.0 / 3.0, 1.0, 50.0);
        glMatrixMode(GL_MODELVIEW);
        run({render(c.names)});
        std::string what;
        for (const std::string& n : c.names) what += "\"" + n + "\" ";
        expect_drawn(c.left, c.right, what);
    }
}

TEST_F(RenderAction, ATerrainsOwnSceneIsNotDrawnByName) {
    Terrain& t = scene_state().terrain_list.emplace_back();
    t.scene_index = 0;
    t.name = "LAND";
    run({render({"LEFT", "RIGHT"})});
    expect_drawn(false, true, "left scene is a terrain's");
}

TEST_F(RenderAction, CamChangesTheViewTheNextRenderDrawsFrom) {
    // A second camera of the left scene looks at the right-hand space, where
    // this scene has nothing: its cube leaves the picture.
    SceneCamera& aside = scene(0).cameras.emplace_back();
    aside.name = "Aside";
    aside.position = Vec3{20, -10, 0};
    aside.target = Vec3{20, 0, 0};
    run({scene3d("CAM", {text_param("NAME", "LEFT"), text_param("CNAME", "ASIDE"), constant_param("ZSCALE", 1)}),
         render({"LEFT"})});
    expect_drawn(false, false, "left scene from its second camera");
    run({scene3d("CAM", {text_param("NAME", "LEFT"), text_param("CNAME", "CAMERA01"), constant_param("ZSCALE", 1)}),
         render({"LEFT"})});
    expect_drawn(true, false, "left scene from its first camera");
}
