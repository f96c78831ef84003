// Stencil shadows: the facing bits and the silhouette quads computed on the
// CPU, the screen tests that switch a light's shadow off, and the shadow
// pass drawn for real (a cube over a plane) and read back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect_scenes.h"

namespace {

using namespace fx;

// ---- Geometry on the CPU ------------------------------------------------------------

// A scene that only carries lights for the CPU functions.
Scene lights_scene(std::initializer_list<Vec3> lights) {
    Scene s;
    scene_init(s, "CPU");
    for (const Vec3& p : lights) {
        SceneLight l;
        l.position = p;
        s.lights.push_back(l);
    }
    return s;
}

SceneObject caster(SceneObject o, std::size_t lights) {
    compute_edges(o);
    o.scratch.visible = true;
    for (std::size_t k = 0; k < lights; ++k) o.scratch.light_flags[k] = 1;
    return o;
}

std::vector<Vec3> quads_for(SceneObject& o, const Scene& s, std::vector<Vec3> lights, int32_t l) {
    shadow_prepare(o, s, lights);
    std::vector<Vec3> quads;
    shadow_volume_build(o, s, lights, l, quads);
    return quads;
}

Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Every quad: P' and Q' lie 100 units from P and Q straight away from the
// light, and the quad's front side (its first triangle counter-clockwise)
// faces away from the volume's axis through axis_point along axis_dir.
void expect_quads_extruded_outwards(const std::vector<Vec3>& quads, const Vec3& light, const Vec3& axis_point) {
    ASSERT_EQ(quads.size() % 4, 0u);
    for (std::size_t i = 0; i < quads.size(); i += 4) {
        for (std::size_t k : {i, i + 2}) {
            const Vec3 out = minus(quads[k + 1], quads[k]);
            EXPECT_NEAR(vec3_length(out), 100.0f, 1e-3f);
            Vec3 away = minus(quads[k], light);
            vec3_normalize(away);
            Vec3 dir = out;
            vec3_normalize(dir);
            EXPECT_NEAR(vec3_dot(dir, away), 1.0f, 1e-5f);
        }
        Vec3 normal;
        vec3_cross(normal, minus(quads[i + 1], quads[i]), minus(quads[i + 2], quads[i]));
        const Vec3 mid{(quads[i].x + quads[i + 2].x) / 2, (quads[i].y + quads[i + 2].y) / 2,
                       (quads[i].z + quads[i + 2].z) / 2};
        EXPECT_GT(vec3_dot(normal, minus(mid, axis_point)), 0.0f) << "quad " << i / 4 << " faces into the volume";
    }
}

TEST(ShadowGeometry, AClosedCubeLitFromOneSideHasFourSilhouetteEdgesPerLight) {
    for (bool seams : {false, true}) {
        SCOPED_TRACE(seams ? "texture seams (24 vertices)" : "shared corners (8 vertices)");
        const Vec3 light{10, 0, 0};
        const Scene s = lights_scene({light});
        SceneObject o = caster(with_face_flags(testgl::cube("BOX", 0, effect_cube(1.0f, {}, seams))), 1);
        // Seams or not, every edge pairs two faces: no open edges.
        EXPECT_EQ(o.mesh.edges.size(), 18u);
        for (const EdgeEntry& e : o.mesh.edges) EXPECT_LT(e.other, edge_open);
        const std::vector<Vec3> quads = quads_for(o, s, {light}, 0);
        EXPECT_EQ(quads.size(), 16u);
        // Only the two triangles of the +x side face the light.
        int facing = 0;
        for (uint16_t f : o.mesh.face_flags) facing += (f & 0x8000) != 0;
        EXPECT_EQ(facing, 2);
        // The silhouette is the rim of the +x side.
        for (std::size_t i = 0; i < quads.size(); i += 2) EXPECT_EQ(quads[i].x, 1.0f);
        expect_quads_extruded_outwards(quads, light, Vec3{1, 0, 0});
    }
}

TEST(ShadowGeometry, EveryLightOrOneLightByIndex) {
    const Vec3 a{10, 0, 0}, b{0, 0, -10};
    const Scene s = lights_scene({a, b});
    SceneObject o = caster(with_face_flags(testgl::cube("BOX", 0, effect_cube(1.0f, {}, true))), 2);
    EXPECT_EQ(quads_for(o, s, {a, b}, -1).size(), 32u);
    const std::vector<Vec3> second = quads_for(o, s, {a, b}, 1);
    ASSERT_EQ(second.size(), 16u);
    for (std::size_t i = 0; i < second.size(); i += 2) EXPECT_EQ(second[i].z, -1.0f) << "the rim of the -z side";
    // A light whose shadow flag is off casts nothing, and its bits stay.
    o.scratch.light_flags[1] = 0;
    EXPECT_EQ(quads_for(o, s, {a, b}, -1).size(), 16u);
    EXPECT_TRUE(quads_for(o, s, {a, b}, 1).empty());
    // A light index past the scene's lights draws nothing.
    EXPECT_TRUE(quads_for(o, s, {a, b}, 5).empty());
}

TEST(ShadowGeometry, OpenEdgesAlwaysExtrudeTurnedByTheFacing) {
    // One triangle, counter-clockwise seen from +z: its normal is +z.
    SceneObject tri;
    tri.mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.mesh.tex_coords.resize(3);
    tri.mesh.faces = {{0, 1, 2}};
    finish(tri);
    struct Case {
        const char* what;
        Vec3 light;
        bool faces;
    };
    for (const Case& c : {Case{"in front", {0.2f, 0.2f, 5}, true}, Case{"behind", {0.2f, 0.2f, -5}, false},
                          Case{"in the plane counts as facing", {5, 5, 0}, true}}) {
        SCOPED_TRACE(c.what);
        const Scene s = lights_scene({c.light});
        SceneObject o = caster(tri, 1);
        ASSERT_EQ(o.mesh.edges.size(), 3u);
        const std::vector<Vec3> quads = quads_for(o, s, {c.light}, 0);
        EXPECT_EQ((o.mesh.face_flags[0] & 0x8000) != 0, c.faces);
        ASSERT_EQ(quads.size(), 12u);
        // Edge k runs from corner k to corner k + 1 when the face faces the
        // light, the other way round when it does not.
        for (std::size_t e = 0; e < 3; ++e) {
            const Vec3& from = o.mesh.vertices[c.faces ? e : (e + 1) % 3];
            const Vec3& to = o.mesh.vertices[c.faces ? (e + 1) % 3 : e];
            bool found = false;
            for (std::size_t i = 0; i < quads.size(); i += 4)
                found = found || (vec3_equal(quads[i], from) && vec3_equal(quads[i + 2], to));
            EXPECT_TRUE(found) << "edge " << e;
        }
    }
}

TEST(ShadowGeometry, FacingBitsKeepTheLowFlagsAndFollowEachLight) {
    SceneObject tri;
    tri.mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    tri.mesh.tex_coords.resize(3);
    tri.mesh.faces = {{0, 1, 2}};
    finish(tri);
    tri.mesh.face_flags[0] = 0x0007;  // the model's own edge bits
    const Scene s = lights_scene({{0, 0, 1}, {0, 0, -1}, {0, 0, 1}});
    SceneObject o = caster(tri, 3);
    o.scratch.light_flags[2] = 0;
    o.mesh.face_flags[0] |= 0x2000;  // light 2's bit from an earlier frame stays
    shadow_prepare(o, s, std::vector<Vec3>{{0, 0, 1}, {0, 0, -1}, {0, 0, 1}});
    EXPECT_EQ(o.mesh.face_flags[0], 0x8000 | 0x2000 | 0x0007);
    // Dummies and invisible objects are left alone.
    o.scratch.visible = false;
    o.mesh.face_flags[0] = 0;
    shadow_prepare(o, s, std::vector<Vec3>{{0, 0, 1}, {0, 0, -1}, {0, 0, 1}});
    EXPECT_EQ(o.mesh.face_flags[0], 0);
}

// ---- Screen tests ----------------------------------------------------------------------

// A box in screen space: x and y from lo to hi around the centre, depth
// from d0 to d1, corners in the order of object boxes.
std::array<ScreenPos, 8> screen_box(long double x0, long double x1, long double y0, long double y1, long double d0,
                                    long double d1) {
    std::array<ScreenPos, 8> c{};
    for (int i = 0; i < 8; ++i)
        c[static_cast<std::size_t>(i)] = {(i & 2) ? x1 : x0, (i & 4) ? y1 : y0, (i & 1) ? d1 : d0};
    return c;
}

TEST(ShadowScreenTests, SegmentAgainstTriangle) {
    const ScreenPos a{-1, -1, 0.5L}, b{1, -1, 0.5L}, c{0, 1, 0.5L};
    struct Case {
        const char* what;
        ScreenPos light;
        bool hit;
    };
    for (const Case& k : {Case{"through the middle", {0, 0, 1}, true}, Case{"ends before it", {0, 0, 0.4L}, false},
                          Case{"passes beside it", {5, 0, 1}, false}, Case{"ends on it", {0, 0, 0.5L}, true},
                          Case{"parallel to it", {1, 1, 0}, false}}) {
        EXPECT_EQ(shadow_segment_hits_triangle(a, b, c, k.light), k.hit) << k.what;
    }
}

TEST(ShadowScreenTests, OnScreenFlags) {
    Scene s = lights_scene({{}, {}, {}});
    s.lights[0].screen_pos = {0, 0, 0.9f};     // behind the box, straight on
    s.lights[1].screen_pos = {100, 0, 0.9f};   // behind, but beside it
    s.lights[2].screen_pos = {0, 0, 0.3f};     // in front of the box
    SceneObject o;
    o.frustum_test = true;
    shadow_flags_from_screen(o, s, screen_box(-10, 10, -10, 10, 0.5L, 0.6L));
    EXPECT_EQ(o.scratch.light_flags[0], 0);
    EXPECT_EQ(o.scratch.light_flags[1], 1);
    EXPECT_EQ(o.scratch.light_flags[2], 1);
    for (std::size_t k = 3; k < 8; ++k) EXPECT_EQ(o.scratch.light_flags[k], 0);

    // A box around the view axis that reaches behind the eye: no shadow.
    shadow_flags_from_screen(o, s, screen_box(-10, 10, -10, 10, -0.5L, 0.6L));
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(o.scratch.light_flags[k], 0) << k;
    // Without the culling switch every light casts.
    o.frustum_test = false;
    shadow_flags_from_screen(o, s, screen_box(-10, 10, -10, 10, -0.5L, 0.6L));
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(o.scratch.light_flags[k], 1) << k;
}

TEST(ShadowScreenTests, OffScreenFlags) {
    // A box left of the screen, 200 to 220 pixels from the centre.
    const auto box = screen_box(-220, -200, -10, 10, 0.5L, 0.6L);
    struct Case {
        const char* what;
        Vec3 light;
        bool on_screen;
        bool flag;
    };
    for (const Case& c : {
             Case{"a light on screen", {-10, 0, 0.9f}, true, false},
             Case{"a light on the other side of the centre", {300, 0, 0.5f}, false, false},
             Case{"a light further out than the box, behind it", {-400, 0, 1.1f}, false, false},
             Case{"a light nearer the centre than the whole box", {-100, 0, 0.2f}, false, false},
             Case{"a light further out, in front of the box", {-400, 0, 0.1f}, false, true},
         }) {
        Scene s = lights_scene({{}});
        s.lights[0].screen_pos = c.light;
        s.lights[0].on_screen = c.on_screen;
        SceneObject o;
        o.frustum_test = true;
        EXPECT_EQ(shadow_flags_from_screen_off(o, s, box), c.flag) << c.what;
        EXPECT_EQ(o.scratch.light_flags[0], c.flag ? 1 : 0) << c.what;
    }
}

// ---- The pass drawn --------------------------------------------------------------------

constexpr Colour grey{200, 200, 200};
constexpr Colour orange{200, 80, 40};

class ShadowPass : public EffectTest {
protected:
    // A plane filling the view at depth 13, a cube of side 1 at the origin
    // casting shadows onto it.
    Scene cube_over_plane(std::initializer_list<SceneLight> lights) {
        Scene s = camera_scene();
        s.shadow_enabled = true;
        s.shadow_strength = 0.5f;
        s.objects.push_back(square("PLANE", 20.0f, 3.0f, texture(grey)));
        SceneObject box = with_face_flags(testgl::cube("BOX", texture(orange), effect_cube(0.5f, {}, true)));
        box.casts_shadow = true;
        s.objects.push_back(box);
        for (const SceneLight& l : lights) s.lights.push_back(l);
        for (SceneObject& o : s.objects) {
            o.frustum_test = true;
            if (o.casts_shadow) compute_edges(o);
        }
        return s;
    }
    Frame render(Scene& s, int32_t t = 0) {
        clear();
        scene_render(s, t, t);
        return Frame();
    }
};

void expect_grey(const testgl::Rgba& p, int level, const std::string& what) {
    EXPECT_NEAR(p.r, level, 3) << what;
    EXPECT_NEAR(p.g, level, 3) << what;
    EXPECT_NEAR(p.b, level, 3) << what;
}

TEST_F(ShadowPass, AShadowedPointIsLitTimesOneMinusStrengthAndNothingElseChanges) {
    // The light at (4, -6, 0) throws the cube's shadow around (-2, 3, 0).
    Scene s = cube_over_plane({light_at("SUN", 4, -6, 0)});
    s.shadow_enabled = false;
    const Frame plain = render(s);
    s.shadow_enabled = true;
    const Frame shadowed = render(s);

    expect_grey(plain.at(project(-2, 3, 0)), 200, "lit before");
    expect_grey(shadowed.at(project(-2, 3, 0)), 100, "in the shadow");
    // Outside the shadow nothing changes; inside it is exactly darkened.
    int darkened = 0, wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const testgl::Rgba a = plain.at(x, y), b = shadowed.at(x, y);
            if (a.r == b.r && a.g == b.g && a.b == b.b) continue;
            ++darkened;
            if (std::abs(b.r - a.r / 2) > 2 || std::abs(b.g - a.g / 2) > 2 || std::abs(b.b - a.b / 2) > 2) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    // The shadow is about 1.5 x 1.5 units at depth 13: some hundreds of
    // pixels, far fewer than the screen.
    EXPECT_GT(darkened, 200);
    EXPECT_LT(darkened, 2000);
    // The cube's own lit face is untouched.
    const testgl::Rgba centre = shadowed.at(W / 2, H / 2);
    EXPECT_NEAR(centre.r, orange.r, 3);
    EXPECT_NEAR(centre.g, orange.g, 3);
    EXPECT_NEAR(centre.b, orange.b, 3);
    // The pass leaves the stencil test off and depth writes on.
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    GLboolean depth_mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    EXPECT_TRUE(depth_mask);
}

TEST_F(ShadowPass, TheShadowDrawsWithCullingOnWhateverTheCallerLeft) {
    Scene s = cube_over_plane({light_at("SUN", 4, -6, 0)});
    glDisable(GL_CULL_FACE);
    clear();
    scene_render(s, 0, 0);
    expect_grey(Frame().at(project(-2, 3, 0)), 100, "in the shadow");
}

TEST_F(ShadowPass, OverlappingShadowsOfTwoLights) {
    // Two lights 1.5 apart in z: the shadows overlap around z = -0.375.
    struct Case {
        const char* what;
        bool per_light;
        int overlap;
    };
    for (const Case& c : {Case{"one run per light darkens twice", true, 50},
                          Case{"one run for all lights darkens once", false, 100}}) {
        SCOPED_TRACE(c.what);
        Scene s = cube_over_plane({light_at("SUN1", 4, -6, 0), light_at("SUN2", 4, -6, 1.5f)});
        s.add_shadow = c.per_light;
        const Frame f = render(s);
        expect_grey(f.at(project(-2, 3, -0.375)), c.overlap, "both shadows");
        expect_grey(f.at(project(-2, 3, 0.55)), 100, "the first light's shadow alone");
        expect_grey(f.at(project(-2, 3, -1.3)), 100, "the second light's shadow alone");
        expect_grey(f.at(project(-4, 3, 2.5)), 200, "no shadow");
    }
}

TEST_F(ShadowPass, BlendedCastersCastClosedShadowsFromTheirFacingInThePass) {
    // A blended caster is drawn after the shadow pass: the pass itself must
    // know which of its faces face the light, or its volume comes out open
    // and the stencil leaks over the screen.
    Scene opaque = cube_over_plane({light_at("SUN", 4, -6, 0)});
    const Frame reference = render(opaque);
    Scene s = cube_over_plane({light_at("SUN", 4, -6, 0)});
    s.objects[1].blend_on = true;
    s.objects[1].mesh.face_flags.assign(s.objects[1].mesh.faces.size(), 0xFF00);  // stale bits: all facing
    render(s);
    const Frame f = render(s, 1);
    // Away from the cube the two frames agree pixel for pixel.
    int different = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (std::abs(x - W / 2) < 20 && std::abs(y - H / 2) < 20) continue;
            const testgl::Rgba a = reference.at(x, y), b = f.at(x, y);
            different += a.r != b.r || a.g != b.g || a.b != b.b;
        }
    EXPECT_EQ(different, 0);
    expect_grey(f.at(project(-2, 3, 0)), 100, "in the shadow");
}

TEST_F(ShadowPass, ABoxAroundTheViewAxisCastsNoShadowThatFrame) {
    // A large caster around the view axis whose near side lies between the
    // eye and the near plane (corners on both sides of the axis in x and y,
    // and of window depth 0): z-pass counting cannot handle a volume that
    // holds the eye, so it casts nothing that frame.
    Scene s = cube_over_plane({light_at("SUN", 20, 0, 0)});
    s.objects.pop_back();
    SceneObject room = with_face_flags(testgl::cube("ROOM", texture(orange), effect_cube(7.0f, {0, -2.5f, 0}, true)));
    room.casts_shadow = true;
    room.frustum_test = true;
    compute_edges(room);
    s.objects.push_back(room);
    const Frame f = render(s);
    EXPECT_EQ(s.objects[1].scratch.light_flags[0], 0);
    int changed = 0;
    for (int y = 0; y < H; y += 4)
        for (int x = 0; x < W; x += 4) changed += f.at(x, y).r != 200;
    EXPECT_EQ(changed, 0);
    // Without the culling switch the same caster has a volume to draw (which
    // holds the eye and so counts wrong).
    s.objects[1].frustum_test = false;
    render(s);
    EXPECT_EQ(s.objects[1].scratch.light_flags[0], 1);
    std::vector<Vec3> quads;
    const Vec3 light{20, 0, 0};  // the room has no transform: scene space
    shadow_volume_build(s.objects[1], s, std::span<const Vec3>(&light, 1), 0, quads);
    EXPECT_EQ(quads.size(), 16u);
}

TEST_F(ShadowPass, ACasterOutOfViewStillShadowsTheScreen) {
    // The cube sits left of the view (x grows to the left), the light
    // further out on the same side: the shadow falls into the picture.
    Scene s = cube_over_plane({light_at("SUN", 9, -2, 0)});
    for (Vec3& v : s.objects[1].mesh.vertices) v.x += 7.0f;
    compute_bbox(s.objects[1]);
    s.shadow_enabled = false;
    const Frame plain = render(s);
    s.shadow_enabled = true;
    const Frame f = render(s);
    EXPECT_TRUE(s.objects[1].scratch.visible);
    EXPECT_EQ(s.objects[1].scratch.light_flags[0], 1);
    int darkened = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) darkened += f.at(x, y).r < plain.at(x, y).r;
    EXPECT_GT(darkened, 100);
}

// The three effects together, as a scene of the show has them: the cube's
// shadow on the plane, a lamp with its flare and a fountain of sparks at
// the lamp.
TEST_F(ShadowPass, ShadowFlareAndSparksTogether) {
    Scene s = cube_over_plane({light_at("LAMP", 3, -4, -1.5f)});
    SceneLight& lamp = s.lights[0];
    lamp.color = {1.0f, 0.8f, 0.4f};
    lamp.flare_texture = spot(true);
    lamp.flare_texture2 = spot();
    lamp.flare_mode = lamp.flare_mode2 = GL_MODULATE;
    lamp.size = 0.15f;
    ParticleSystem sparks;
    rand_reset();
    particle_system_init(sparks, 1.0f, 0.6f, 0.1f, lamp.position, Vec3{-0.01f, 0.0f, -0.04f}, Vec3{0, 0, 0.003f}, 300,
                         20, 40, 0.12f, 0.3f, 0.05f);
    sparks.texture = spot();
    sparks.texture_mode = GL_MODULATE;
    sparks.name = "LAMP";
    s.particle_systems.push_back(sparks);
    s.ambient_enabled = false;
    for (int32_t t = 1; t <= 40; ++t) {
        clear();
        scene_render(s, t, t - 1);
    }
    const Frame f;
    capture(f, "scene_shadows");
    // The shadow lies on the plane away from the lamp (down-right of the
    // cube in the picture), the flare's glow around the lamp.
    const Vec3 shadow{-2.25f, 3.0f, 1.125f};
    expect_grey(f.at(project(shadow.x, shadow.y, shadow.z)), 100, "in the shadow");
    const testgl::Rgba glow = f.at(project(3, -4, -1.5f));
    EXPECT_GT(glow.r, 230);
    EXPECT_EQ(engine().stat_parsys, 40);
}

}  // namespace
