// The soft-body simulation on the processor: the three integrators against
// steps worked out by hand for two nodes on one spring, the contacts (box,
// vertex mode, node against node, the body itself, the no-collision switch)
// and their response, retries, shaking, a long fall onto a box, and the
// reset of a step that blows up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/common.h"
#include "render/render_local.h"
#include "scene/scene.h"
#include "soft_bodies.h"

namespace {

// Two nodes on the x axis joined by one spring. The node faces are chosen
// so that the spring-end rule gives the spring from node 0 to node 1.
SceneObject two_nodes(Vec3 p0, Vec3 p1, float rest, float ks, float kd, float c, float mass, Vec3 g) {
    SceneObject o;
    o.name = "PAIR";
    o.flex.flex_on = true;
    o.flex.flex_none = true;  // no contacts: only the integrator
    FlexSet& f = o.flex.flex_sets[0];
    f.node_positions = {p0, p1};
    f.node_states.assign(2, FlexNodeState{});
    f.node_faces = {{0, 1, 0}, {1, 0, 1}};
    f.springs = {EdgeEntry{0, 1}};
    f.spring_rest_lengths = {rest};
    f.spring_stiffness = ks;
    f.spring_damping = kd;
    f.velocity_damping = c;
    f.mass = mass;
    f.inverse_mass = mass > 0 ? 1.0f / mass : 0.0f;
    f.gravity = g;
    for (int s = 1; s < flex_set_count; ++s) {
        o.flex.flex_sets[s].node_positions.assign(2, Vec3{});
        o.flex.flex_sets[s].node_states.assign(2, FlexNodeState{});
    }
    return o;
}

void expect_vec(const Vec3& v, double x, double y, double z, const char* what) {
    EXPECT_NEAR(v.x, x, 1e-6) << what;
    EXPECT_NEAR(v.y, y, 1e-6) << what;
    EXPECT_NEAR(v.z, z, 1e-6) << what;
}

TEST(FlexIntegrators, OneStepOfTwoNodesAsWorkedOutByHand) {
    // Node 0 at 0, node 1 at 2, rest length 1, stiffness 10, unit mass,
    // h = 0.1: the stretched spring pulls both with 10 (1 - 2 x0).
    struct Case {
        const char* name;
        int32_t method;
        double x0, v0;  // node 0 after the step; node 1 mirrors it
    };
    const Case cases[] = {
        // Euler: positions from the old velocities (0), velocities + F h.
        {"euler", 0, 0.0, 1.0},
        // Midpoint: half a step gives v = 0.5; the full step moves by 0.5 h.
        {"midpoint", 1, 0.05, 1.0},
        // Four stages: a1 = (0, 0.5), a2 = (0.025, 0.5), a3 = (0.05, 0.95),
        // a4 = (0.095, 0.9); (a1 + 2 (a2 + a3) + a4) / 6.
        {"four-stage", 2, 0.245 / 6.0, 4.3 / 6.0},
    };
    for (const Case& c : cases) {
        Scene s;
        s.objects.push_back(two_nodes({0, 0, 0}, {2, 0, 0}, 1.0f, 10.0f, 0.0f, 0.0f, 1.0f, {}));
        flex_step(s, 0, 1, 0.1f, c.method);
        const FlexSet& f = s.objects[0].flex.flex_sets[0];
        expect_vec(f.node_positions[0], c.x0, 0, 0, c.name);
        expect_vec(f.node_positions[1], 2.0 - c.x0, 0, 0, c.name);
        expect_vec(f.node_states[0].velocity, c.v0, 0, 0, c.name);
        expect_vec(f.node_states[1].velocity, -c.v0, 0, 0, c.name);
    }
}

TEST(FlexIntegrators, GravityMassAndDamping) {
    // Euler, h = 0.1, mass 2: F = g m - c V plus the spring.
    Scene s;
    s.objects.push_back(two_nodes({0, 0, 0}, {2, 0, 0}, 1.0f, 10.0f, 0.3f, 0.5f, 2.0f, {0, 0, 1}));
    FlexSet& f = s.objects[0].flex.flex_sets[0];
    f.node_states[0].velocity = {0, 0, 1};
    f.node_states[1].velocity = {0, 0, 1};  // no relative velocity: no spring damping
    flex_step(s, 0, 1, 0.1f, 0);
    // F0 = (10, 0, 2 - 0.5); V += F x 0.1 / 2; P += old V x 0.1.
    expect_vec(f.node_states[0].velocity, 0.5, 0, 1.075, "v0");
    expect_vec(f.node_states[1].velocity, -0.5, 0, 1.075, "v1");
    expect_vec(f.node_positions[0], 0, 0, 0.1, "p0");
    expect_vec(f.node_positions[1], 2, 0, 0.1, "p1");

    // At rest length, closing at speed 1: only the spring damping acts,
    // s = -(d . dv) kd / L = kd, against the motion.
    Scene d;
    d.objects.push_back(two_nodes({0, 0, 0}, {2, 0, 0}, 2.0f, 10.0f, 0.5f, 0.0f, 1.0f, {}));
    FlexSet& g = d.objects[0].flex.flex_sets[0];
    g.node_states[0].velocity = {1, 0, 0};
    flex_step(d, 0, 1, 0.1f, 0);
    expect_vec(g.node_states[0].velocity, 1.0 - 0.1, 0, 0, "damped v0");
    expect_vec(g.node_states[1].velocity, 0.1, 0, 0, "damped v1");

    // At rest length without relative velocity nothing moves.
    Scene r;
    r.objects.push_back(two_nodes({0, 0, 0}, {2, 0, 0}, 2.0f, 10.0f, 0.5f, 0.0f, 1.0f, {}));
    for (int32_t method : {0, 1, 2}) flex_step(r, 0, 3, 0.1f, method);
    expect_vec(r.objects[0].flex.flex_sets[0].node_positions[0], 0, 0, 0, "rest p0");
    expect_vec(r.objects[0].flex.flex_sets[0].node_states[1].velocity, 0, 0, 0, "rest v1");
}

// A soft tetrahedron of node radius 0.1 around the origin (nodes at +-0.5)
// and an obstacle: a box, or the same box's eight corners in vertex mode.
SceneObject box_object(const char* name, Vec3 lo, Vec3 hi, bool vertex_mode) {
    soft::Mesh m;
    for (int k = 0; k < 8; ++k)
        m.vertices.push_back(Vec3{(k & 2) ? hi.x : lo.x, (k & 4) ? hi.y : lo.y, (k & 1) ? hi.z : lo.z});
    // Two triangles for each side, wound outwards.
    m.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    SceneObject o = soft::rigid_object(m, name);
    o.flex.flex_bbox = !vertex_mode;
    return o;
}

soft::Values small_body() {
    soft::Values v;
    v.radius = 0.1f;
    v.restitution = 1.5f;  // stored 0.49995
    v.gravity = {0, 0, 0};
    return v;
}

TEST(FlexContacts, DetectionAndResponse) {
    struct Case {
        const char* name;
        int expected_object;  // -1: no contact expected
        bool node_to_node;
    };
    rand_reset();
    // 1. A box whose top (z = 0.55) the tetrahedron's lower nodes (z = 0.5)
    //    reach within the radius: box contacts, normal -1 on z.
    {
        Scene s;
        s.objects.push_back(soft::soft_object(soft::tetrahedron(0.5f), small_body()));
        s.objects.push_back(box_object("FLOOR", {-5, -5, 0.55f}, {5, 5, 3}, false));
        const std::vector<FlexContact> c = flex_contacts(s, 0);
        ASSERT_EQ(c.size(), 2u);  // the two nodes at z = 0.5
        for (const FlexContact& k : c) {
            EXPECT_EQ(k.object, 1);
            EXPECT_EQ(k.other, -1);
            EXPECT_EQ(k.normal.z, -1.0f);
            EXPECT_GE(k.normal.x, -0.025f);
            EXPECT_LT(k.normal.x, 0.025f);
            EXPECT_NEAR(s.objects[0].flex.flex_sets[0].node_positions[k.node].z, 0.5, 1e-6);
        }
        // Moving into the box at 1 (vn = -1): v -= n e 2 (vn - e).
        FlexSet& f = s.objects[0].flex.flex_sets[0];
        for (const FlexContact& k : c) f.node_states[k.node].velocity = {0, 0, 1};
        flex_contact_response(s, 0, c);
        const double e = 1.5 * 0.3333;
        for (const FlexContact& k : c) {
            const double vn = -1.0 + 0.0;  // the normal's x jitter meets a zero x velocity
            EXPECT_NEAR(f.node_states[k.node].velocity.z, 1.0 - (-1.0) * (e * 2 * (vn - e)), 1e-6);
        }
        // Moving away (vn >= 0): v += n e (e + vn).
        f.node_states[c[0].node].velocity = {0, 0, -1};
        flex_contact_response(s, 0, std::span<const FlexContact>(c.data(), 1));
        EXPECT_NEAR(f.node_states[c[0].node].velocity.z, -1.0 - e * (e + 1.0), 1e-6);
    }
    // 2. The same box in vertex mode: its corners, moved inward along their
    //    normals by 1.666 r, are far from the nodes: no contact; a corner at
    //    a node gives a node-to-point contact.
    {
        Scene s;
        s.objects.push_back(soft::soft_object(soft::tetrahedron(0.5f), small_body()));
        s.objects.push_back(box_object("FAR", {-5, -5, 0.55f}, {5, 5, 3}, true));
        EXPECT_TRUE(flex_contacts(s, 0).empty());
        Scene t;
        t.objects.push_back(soft::soft_object(soft::tetrahedron(0.5f), small_body()));
        // A small box whose corner (0.55, 0.55, 0.55) lies just outside
        // node 0: moved inward by R = 1.666 r it is 0.253 from the node,
        // within r + R = 0.267.
        t.objects.push_back(box_object("NEAR", {0.55f, 0.55f, 0.55f}, {1.0f, 1.0f, 1.0f}, true));
        t.objects[1].mesh.vertex_normals.assign(8, Vec3{-0.57735f, -0.57735f, -0.57735f});
        const std::vector<FlexContact> c = flex_contacts(t, 0);
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c[0].object, 1);
        EXPECT_EQ(c[0].node, 0);
        EXPECT_EQ(c[0].other, 0);
        EXPECT_NEAR(vec3_length(c[0].normal), 1.0, 1e-6);
    }
    // 3. Two soft bodies overlapping: node-to-node contacts, and the response
    //    bounces the other body's node the opposite way.
    {
        Scene s;
        s.objects.push_back(soft::soft_object(soft::tetrahedron(0.5f), small_body(), false, "A"));
        soft::Mesh m = soft::tetrahedron(0.5f);
        // B's node 3 lands at (0.65, 0.5, 0.51), 0.15 from A's node 0. (Equal
        // z ranges would not count as overlapping.)
        for (Vec3& p : m.vertices) p = Vec3{p.x + 1.15f, p.y + 1.0f, p.z + 0.01f};
        s.objects.push_back(soft::soft_object(m, small_body(), false, "B"));
        const std::vector<FlexContact> c = flex_contacts(s, 0);
        ASSERT_FALSE(c.empty());
        for (const FlexContact& k : c) {
            EXPECT_EQ(k.object, 1);
            EXPECT_GE(k.other, 0);
        }
        const FlexContact& k = c[0];
        flex_contact_response(s, 0, std::span<const FlexContact>(&k, 1));
        const Vec3 va = s.objects[0].flex.flex_sets[0].node_states[k.node].velocity;
        const Vec3 vb = s.objects[1].flex.flex_sets[0].node_states[k.other].velocity;
        EXPECT_GT(vec3_dot(va, k.normal), 0.0f);
        EXPECT_LT(vec3_dot(vb, k.normal), 0.0f);
        // With the no-collision switch on either side nothing is found.
        s.objects[1].flex.flex_none = true;
        EXPECT_TRUE(flex_contacts(s, 0).empty());
        s.objects[1].flex.flex_none = false;
        s.objects[0].flex.flex_none = true;
        EXPECT_TRUE(flex_contacts(s, 0).empty());
    }
    // 4. The body itself: two of its nodes closer than 2 r.
    {
        Scene s;
        s.objects.push_back(soft::soft_object(soft::tetrahedron(0.5f), small_body()));
        s.objects[0].flex.flex_sets[0].node_positions[1] = Vec3{0.45f, 0.45f, 0.45f};  // 0.087 from node 0
        const std::vector<FlexContact> c = flex_contacts(s, 0);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].object, 0);
        EXPECT_EQ(c[0].node, 0);
        EXPECT_EQ(c[0].other, 1);
    }
    // 5. Boxes that are exactly equal do not overlap (open intervals), nor
    //    do boxes that only touch.
    {
        Scene s;
        s.objects.push_back(soft::soft_object(soft::tetrahedron(0.5f), small_body()));
        SceneObject same = box_object("SAME", {-0.6f, -0.6f, -0.6f}, {0.6f, 0.6f, 0.6f}, false);
        same.mesh.bbox_corners = s.objects[0].mesh.bbox_corners;
        s.objects.push_back(same);
        EXPECT_TRUE(flex_contacts(s, 0).empty());
    }
}

TEST(FlexContacts, ListStopsAtItsLimit) {
    Scene s;
    soft::Values v = small_body();
    s.objects.push_back(soft::soft_object(soft::icosphere(2), v));
    s.objects.push_back(box_object("INSIDE", {-2, -2, -2}, {2, 2, 2}, false));
    EXPECT_EQ(flex_contacts(s, 0).size(), static_cast<std::size_t>(flex_max_contacts));
}

TEST(FlexStep, RetriesThenShakesAndAbandonsTheCall) {
    // Restitution 0: the response changes nothing, so a step that meets the
    // box fails five times; the velocities are shaken, positions stay.
    rand_reset();
    soft::Values v = small_body();
    v.restitution = 0.0f;
    Scene s;
    s.objects.push_back(soft::soft_object(soft::tetrahedron(0.5f), v));
    s.objects.push_back(box_object("FLOOR", {-5, -5, 0.62f}, {5, 5, 3}, false));
    FlexSet& f = s.objects[0].flex.flex_sets[0];
    for (FlexNodeState& st : f.node_states) st.velocity = {0, 1, 5};  // the lower nodes reach the box
    const std::vector<Vec3> before = f.node_positions;
    flex_step(s, 0, 3, 0.02f, 2);
    for (std::size_t n = 0; n < before.size(); ++n) {
        EXPECT_TRUE(vec3_equal(f.node_positions[n], before[n])) << n;
        // x += y (u1 - 0.5) changes x; z += x (u3 - 0.5) follows.
        EXPECT_NE(f.node_states[n].velocity.x, 0.0f) << n;
        EXPECT_GT(std::fabs(f.node_states[n].velocity.x), 0.0f);
        EXPECT_LE(std::fabs(f.node_states[n].velocity.x), 0.5f);
    }

    // With restitution the retried step bounces clear and moves on.
    v.restitution = 3.0f;
    Scene b;
    b.objects.push_back(soft::soft_object(soft::tetrahedron(0.5f), v));
    b.objects.push_back(box_object("FLOOR", {-5, -5, 0.62f}, {5, 5, 3}, false));
    FlexSet& g = b.objects[0].flex.flex_sets[0];
    for (FlexNodeState& st : g.node_states) st.velocity = {0, 0, 5};
    const std::vector<Vec3> start = g.node_positions;
    flex_step(b, 0, 1, 0.02f, 2);
    for (std::size_t n = 0; n < start.size(); ++n) {
        if (start[n].z > 0.0f)  // the two lower nodes bounced up
            EXPECT_LT(g.node_states[n].velocity.z, 0.0f) << n;
        else  // the step was taken
            EXPECT_GT(g.node_positions[n].z, start[n].z) << n;
    }
}

TEST(FlexStep, ThousandStepsOnABoxStayOutOfIt) {
    rand_reset();
    soft::Values v;
    v.stiffness = 60.0f;
    v.damping = 0.5f;
    v.restitution = 1.5f;
    v.velocity_damping = 0.05f;
    v.gravity = {0, 0, 9.8f};  // +z is down
    v.radius = 0.15f;
    Scene s;
    s.objects.push_back(soft::soft_object(soft::icosphere(1, 1.0f), v));
    s.objects.push_back(box_object("FLOOR", {-4, -4, 1.6f}, {4, 4, 3}, false));
    float lowest = -100.0f;
    bool touched = false;
    for (int i = 0; i < 1000; ++i) {
        flex_step(s, 0, 1, 0.02f, 2);
        for (const Vec3& p : s.objects[0].flex.flex_sets[0].node_positions) {
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
            // Deeper than r inside the box: within it by more than r on
            // every axis. (The body may slide off the box's edge and fall.)
            const bool deep = p.x > -4 + 0.15f && p.x < 4 - 0.15f && p.y > -4 + 0.15f && p.y < 4 - 0.15f &&
                              p.z > 1.6f + 0.15f && p.z < 3 - 0.15f;
            ASSERT_FALSE(deep) << "step " << i;
            lowest = std::max(lowest, p.z);
        }
        touched = touched || lowest > 1.2f;
    }
    EXPECT_TRUE(touched);  // it did reach the floor
}

TEST(FlexStep, ABlownUpStepIsUndone) {
    soft::Values v;
    v.stiffness = 1e30f;  // the four-stage rule overflows at once
    v.gravity = {0, 0, 1};
    Scene s;
    s.objects.push_back(soft::soft_object(soft::icosphere(1), v));
    FlexSet& f = s.objects[0].flex.flex_sets[0];
    f.node_positions[3].x += 0.2f;  // off rest length
    const std::vector<Vec3> before = f.node_positions;
    for (int i = 0; i < 20; ++i) flex_step(s, 0, 1, 0.02f, 2);
    for (std::size_t n = 0; n < before.size(); ++n) {
        EXPECT_TRUE(vec3_equal(f.node_positions[n], before[n]));
        EXPECT_TRUE(vec3_equal(f.node_states[n].velocity, Vec3{}));
    }
    for (const Vec3& c : s.objects[0].mesh.bbox_corners) EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.z));
    flex_build_surface(s.objects[0]);
    for (const Vec3& p : s.objects[0].mesh.vertices) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(FlexStep, IgnoresWhatIsNotASoftBody) {
    Scene s;
    s.objects.push_back(soft::rigid_object(soft::tetrahedron()));
    s.objects[0].flex.flex_on = true;  // never set up: no nodes
    flex_step(s, 0, 1, 0.02f, 2);
    flex_step(s, 5, 1, 0.02f, 2);
    flex_step(s, -1, 1, 0.02f, 2);
    EXPECT_TRUE(flex_contacts(s, 0).empty());
    EXPECT_EQ(s.objects[0].mesh.vertices.size(), 4u);
}

}  // namespace
