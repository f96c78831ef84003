// 3D scenes without drawing: the vector, quaternion and matrix helpers, the
// scene records (scenes, objects, cameras, lights, rotation tracks), the
// derived mesh data (normals, bounding boxes, edge lists), the 3DS reader,
// and the CPU side of object animation (rotation tracks, object transforms
// as matrices, the hierarchy, morphing between vertex sets).
//
// Geometry is stored as float32 and computed in extended precision (long
// double), rounded to float32 when stored. Matrices are column-major as
// OpenGL takes them: element k is row k % 4, column k / 4.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <GL/gl.h>

#include "common/common.h"
#include "data/files.h"
#include "script/spline.h"

// ---- Vectors, quaternions, matrices -------------------------------------------

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// The extended-precision side of Vec3 (ld is common's long double): a
// vector of intermediate results, widened from a Vec3 exactly and rounded
// back to float32 by to_vec only where a result is stored.
struct V3 {
    ld x = 0, y = 0, z = 0;
};
inline V3 widen(const Vec3& v) { return V3{v.x, v.y, v.z}; }
inline Vec3 to_vec(ld x, ld y, ld z) { return Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}; }
inline Vec3 to_vec(const V3& v) { return to_vec(v.x, v.y, v.z); }
inline V3 v3_sub(const V3& a, const V3& b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 v3_cross(const V3& a, const V3& b) {
    return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline ld v3_dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Stored in the order w, x, y, z.
struct Quat {
    float w = 0.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

using Mat4 = std::array<float, 16>;

struct TexCoord {
    float u = 0.0f, v = 0.0f;
};

void vec3_set(Vec3& out, float x, float y, float z);
// In place: v / |v|; a vector of length exactly 0 becomes (0, 0, 0).
void vec3_normalize(Vec3& v);
void vec3_cross(Vec3& out, const Vec3& a, const Vec3& b);  // out may alias a or b
float vec3_dot(const Vec3& a, const Vec3& b);
float vec3_length(const Vec3& v);
void vec3_scale(Vec3& v, float s);
bool vec3_equal(const Vec3& a, const Vec3& b);  // coordinates equal as floats
void vec3_reflect(Vec3& out, const Vec3& n, const Vec3& v);  // v - 2 (n . v) n

// (cos(angle / 2), axis * sin(angle / 2)); the axis is not normalised, the
// angle is in radians.
void quat_from_angle_axis(Quat& out, float angle, float x, float y, float z);
// Hamilton product p q; out may alias p or q.
void quat_multiply(Quat& out, const Quat& p, const Quat& q);
float quat_dot(const Quat& a, const Quat& b);
// Spherical interpolation from a (t = 0) to b (t = 1) with spin extra
// half-turns; the shorter path is not forced. t may lie outside [0, 1].
void quat_slerp(Quat& out, const Quat& a, const Quat& b, float spin, float t);
void quat_conjugate(Quat& out, const Quat& q);  // (w, -x, -y, -z)
// The rotation matrix of q (translation zero).
void quat_to_matrix(Mat4& out, const Quat& q);

void matrix_identity(Mat4& out);
// Rows 0-2 (columns 0-2) divided by their squared length; column 3 rows 0-2
// copied; row 3 (0, 0, 0, 1). A row of length zero is left unscaled.
void matrix_rows_over_square_length(Mat4& out, const Mat4& m);
// The inverse of a matrix whose axis rows are orthogonal and of equal
// length, with its translation. A row of length zero is left unscaled.
void matrix_affine_inverse(Mat4& out, const Mat4& m);

// The OpenGL matrix operations, for building on the CPU what the renderer
// multiplies onto its matrix: each replaces m by m x (the operation), as
// glMultMatrixf, glTranslatef, glScalef and glRotatef (degrees) do.
void matrix_multiply(Mat4& out, const Mat4& a, const Mat4& b);  // out := a b; out may alias
void matrix_translate(Mat4& m, float x, float y, float z);
void matrix_scale(Mat4& m, float x, float y, float z);
void matrix_rotate(Mat4& m, float angle_degrees, float x, float y, float z);
// m applied to the point (x, y, z, 1), without the division by w.
Vec3 matrix_transform_point(const Mat4& m, const Vec3& v);

// ---- Scene records ---------------------------------------------------------------

struct RotationKey {
    int32_t frame = 0;
    Quat q;      // absolute rotation at frame
    Quat q_in;   // incoming spherical control point
    Quat q_out;  // outgoing spherical control point
};

struct RotationTrack {
    uint32_t capacity = 0;          // keys reserved by rotation_track_init
    uint32_t count = 0;             // keys present
    std::vector<RotationKey> keys;  // capacity slots
};

// One edge-list entry: other is a neighbouring face, or edge_open + k when
// edge k of face (corners k and (k + 1) mod 3) has no neighbour.
struct EdgeEntry {
    uint16_t face = 0;
    uint16_t other = 0;
};
constexpr uint16_t edge_open = 0xFFFD;
// Face numbers share the uint16 with the open-edge codes: an object with
// more faces than this gets no edge list.
constexpr int32_t edge_max_faces = 0xFFFD;

constexpr int32_t max_vertex_sets = 50;
constexpr uint16_t no_parent_index = 0xFFFF;
constexpr int32_t surface_value_count = 10;
constexpr int32_t max_scene_lights = 8;

// Soft-body node state: a velocity and the force summed on the node (the
// integrator's stage arrays keep a position and a velocity increment in
// these two slots).
struct FlexNodeState {
    Vec3 velocity;
    Vec3 force;
};

// Soft-body parameters and state. Set 0 of an object holds the script's
// "FLEX" values until the scene is finished; the soft-body set-up derives the
// final values, the nodes, springs and skin from them. Sets 1 to 4 are the
// integrator's working sets: only their node_states and node_positions are
// used. Counts are the sizes of the arrays (nodes, springs, node faces).
struct FlexSet {
    std::vector<FlexNodeState> node_states;
    std::vector<float> spring_rest_lengths;  // set 0 only
    std::vector<Vec3> node_positions;
    float spring_stiffness = 0.0f;
    float spring_damping = 0.0f;
    float restitution = 0.0f;
    float inverse_mass = 0.0f;
    float mass = 0.0f;
    float velocity_damping = 0.0f;
    Vec3 gravity;
    float node_radius = 0.0f;  // the skin's distance from the nodes and their contact radius
    float node_radius_sq = 0.0f;
    float tangent_scale = 0.0f;  // how strongly the skin curves leave a node along the surface
    int32_t samples_per_edge = 0;  // q: points on each spring's curve, odd
    std::vector<std::array<int32_t, 3>> node_faces;  // the loaded mesh's faces
    std::vector<Vec3> node_normals;
    std::vector<Vec3> node_face_normals;
    std::vector<EdgeEntry> springs;  // the loaded mesh's edge list: one spring a shared edge
};
constexpr int32_t flex_set_count = 5;

// The parts of a scene object. Each part is a plain record of the fields
// that belong together; the field names are those of the whole record.

// The mesh: geometry and what is derived from it. Every per-vertex array
// holds vertices.size() entries once the object is built, every per-face
// array faces.size().
struct ObjectMesh {
    std::vector<Vec3> vertices;
    std::vector<TexCoord> tex_coords;
    std::vector<TexCoord> tex_coords2;
    std::vector<Vec3> tangents;
    std::vector<Vec3> binormals;
    std::vector<std::array<int32_t, 3>> faces;
    std::vector<uint16_t> face_flags;
    std::vector<Vec3> vertex_normals;
    std::vector<Vec3> face_normals;
    std::vector<EdgeEntry> edges;
    // Extra vertex arrays (vertex-effect copies, morph targets) and normal
    // arrays; at most max_vertex_sets each. The used entries are
    // vertex_sets.size().
    std::vector<std::vector<Vec3>> vertex_sets;
    std::vector<std::vector<Vec3>> normal_sets;
    std::array<Vec3, 8> bbox_corners{};
};

// The ten "SURFACE" values in their order: the material's ambient, diffuse
// and specular colours (red, green, blue) and its shininess as a share of
// OpenGL's 128.
struct ObjectSurface {
    std::array<float, 3> ambient{1, 1, 1};
    std::array<float, 3> diffuse{1, 1, 1};
    std::array<float, 3> specular{1, 1, 1};
    float shininess = 0.1f;
};
static_assert(sizeof(ObjectSurface) == surface_value_count * sizeof(float));
// Value i (0 ... 9) of the ten in their order, for filling the record from
// a list of numbers; an i outside the ten is taken as the nearest of them.
float& surface_value(ObjectSurface& surface, int32_t i);
float surface_value(const ObjectSurface& surface, int32_t i);

// Fur shells: their look, and for a soft body the ring of past skins that
// the lagging shells are drawn from (kept apart from the vertex sets).
struct ObjectFur {
    bool fur_on = false;
    uint32_t fur_texture = 0;
    int32_t fur_mode = 0;
    Vec3 fur_gravity;
    int32_t fur_layers = 0;
    float fur_length = 0.0f;
    float fur_min_alpha = 0.0f;
    float fur_lag = 0.0f;
    int32_t flex_history_pos = 0;
    std::vector<std::vector<Vec3>> fur_history;
};

// Bump mapping, and the refraction that perturbs with the bump's slopes.
struct ObjectBump {
    bool bumpmap_on = false;
    bool refractmap_on = false;
    std::vector<uint8_t> bump_pixels;  // 4 bytes a pixel, red first
    int32_t bump_width = 0;
    int32_t bump_height = 0;
    uint32_t bump_texture = 0;
    uint32_t bump_texture2 = 0;
    int32_t bump_mode = 0;
    int32_t bump_mode2 = 0;
    float refract_strength = 0.0f;
    uint32_t refract_texture = 0;
    int32_t refract_mode = 0;
};

// Toon shading with a one-dimensional ramp.
struct ObjectToon {
    bool toon_on = false;
    int32_t toon_blend_src = GL_DST_COLOR;
    int32_t toon_blend_dst = GL_SRC_COLOR;
    uint32_t toon_texture = 0;
    int32_t toon_mode = 0;
};

// The environment map and the gloss map drawn with it.
struct ObjectEnvmap {
    bool envmap_on = false;
    bool glossmap_on = false;
    int32_t envmap_linear = 0;
    std::array<float, 4> envmap_plane_s{};
    std::array<float, 4> envmap_plane_t{};
    uint32_t envmap_texture = 0;
    int32_t envmap_mode = 0;
    uint32_t gloss_texture = 0;
    int32_t gloss_mode = 0;
};

// Soft body: the object's own, and how it meets other soft bodies.
struct ObjectFlex {
    bool flex_on = false;
    std::array<FlexSet, flex_set_count> flex_sets{};
    bool flex_bbox = true;
    bool flex_none = false;
};

// Grid copies.
struct ObjectCopies {
    Vec3 copy_count;
    Vec3 copy_spacing;
    float copy_texture = 0.0f;
};

// What the drawing writes into the object every frame.
struct ObjectScratch {
    bool visible = true;
    std::array<uint8_t, 8> light_flags{};
    float fur_lod = 0.0f;
    // Stays zero: the drawing hands a fur shell's scale to the transform
    // and the object drawing as an argument.
    Vec3 fur_shell_scale;
    TexCoord refract_offset;  // du, dv of the slope passes
};

struct SceneObject {
    ObjectMesh mesh;

    // Surface switches and blending.
    bool textured = true;
    bool blend_on = false;
    bool casts_shadow = false;
    int32_t silhouette_width = 0;
    bool silhouette_flag = false;
    int32_t blend_src = GL_SRC_ALPHA;
    int32_t blend_dst = GL_ONE;
    uint32_t texture = 0;
    int32_t texture_mode = GL_MODULATE;
    ObjectSurface surface;

    // Effects.
    ObjectFur fur;
    ObjectBump bump;
    ObjectToon toon;
    ObjectEnvmap envmap;
    ObjectFlex flex;
    ObjectCopies copies;

    // Placement and animation.
    Mat4 mesh_matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Mat4 inverse_matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Vec3 mesh_offset;
    SplineTrack position_track;
    SplineTrack scale_track;
    RotationTrack rotation_track;
    int32_t morph_param = 0;  // morph period, frames per vertex set
    bool frustum_test = false;

    // Names and hierarchy.
    ShortStr name;
    ShortStr parent_name;  // empty: no parent
    int32_t parent_index = no_parent_index;  // the keyframer's parent node number
    bool is_dummy = false;
    // The mesh of a level-of-detail terrain: rebuilt every frame with a
    // changing vertex and face count, so options that size arrays once
    // (shadows, bump mapping, vertex effects, distortion, morphing) are
    // refused on it.
    bool terrain_mesh = false;

    ObjectScratch scratch;
};

struct SceneCamera {
    Vec3 position;
    Vec3 target;
    float bank = 0.0f;  // roll, degrees
    float lens = 0.0f;  // focal length, millimetres
    float zscale = 1.0f;
    SplineTrack position_track;
    SplineTrack target_track;
    SplineTrack roll_track;  // (roll, 0, 0)
    SplineTrack fov_track;   // (field of view, 0, 0)
    ShortStr name;
};

struct LightAttractor {
    Vec3 position;
    float strength = 0.0f;
};

struct SceneLight {
    Vec3 position;
    Vec3 color;
    SplineTrack position_track;
    uint32_t flare_texture = 0;
    uint32_t flare_texture2 = 0;
    int32_t flare_mode = 0;
    int32_t flare_mode2 = 0;
    float size = 1.0f;
    float flare_fade = 1.0f;
    float pulsate_rate = 0.0f;
    float pulsate_depth = 0.0f;
    float pulsate_phase = 0.0f;
    bool on_screen = true;
    Vec3 screen_pos;
    Vec3 velocity;
    std::vector<LightAttractor> attractors;
    ShortStr name;
};

// ---- Particle systems ----------------------------------------------------------
// Created by the scene loader from a script's "PARSYS" lines, changed by the
// timeline, stepped and drawn by the renderer.

struct Particle {
    Vec3 position;
    Vec3 velocity;  // added to the position each frame
    int32_t life = 0;  // frames left; at 0 or less the particle is reborn
    Vec3 color;        // red, green, blue as stored at birth
};

struct ParticleSystem {
    int32_t life_min = 0;    // minimum life of a particle, frames
    int32_t life_range = 0;  // random extra life, frames
    float size = 0.0f;
    float pos_spread = 0.0f;  // width of the emitter box on every axis
    float vel_spread = 0.0f;  // width of the random velocity range on every axis
    std::vector<Particle> particles;
    Vec3 emitter;
    Vec3 velocity;  // base velocity of new particles
    Vec3 gravity;   // added to every particle's velocity each frame
    std::vector<LightAttractor> attractors;
    Vec3 color;  // a negative component: random up to its magnitude
    int32_t blend_src = 0;
    int32_t blend_dst = 0;
    bool bounds_on = false;  // bounds is valid
    bool enabled = false;
    bool invert_growth = false;  // particles shrink as they die
    std::array<Vec3, 8> bounds{};
    uint32_t texture = 0;
    int32_t texture_mode = 0;
    ShortStr name;  // the light followed, or the script's name
};

// The particle systems of a scene join this record with their own module's
// records; the counts of the arrays are their sizes.
struct Scene {
    std::vector<SceneObject> objects;
    std::vector<SceneCamera> cameras;
    std::vector<SceneLight> lights;  // at most max_scene_lights once a model is loaded
    std::vector<ParticleSystem> particle_systems;
    Vec3 ambient;
    Vec3 fog_color;
    float fog_density = 0.5f;
    float fog_start = 0.0f;  // 0.2 x the far plane at scene_init
    float fog_end = 0.0f;    // the far plane at scene_init
    int32_t current_camera = 0;
    int32_t anim_start_frame = 0;
    int32_t anim_end_frame = 0;
    bool shadow_enabled = false;
    bool add_shadow = false;
    bool ambient_enabled = true;
    bool fog_enabled = false;
    float shadow_strength = 0.5f;
    int32_t terrain_index = -1;
    ShortStr name;
};

// ---- Level-of-detail terrains ----------------------------------------------------

// Where a placed object stands on a terrain this frame.
struct TerrainPlacement {
    int32_t object = 0;  // index of the object in the terrain's scene
    float angle = 0.0f;  // rotation about z, degrees
    Vec3 position;       // where the object's origin stands
};

// Sides accepted for a terrain, per direction: powers of two from 2 to 4096.
// The quadtree walks halve a side until it reaches 1, and every map
// coordinate wraps by AND (side - 1); the generator canvas holds at most
// 4096 a side.
constexpr int32_t terrain_min_side = 2;
constexpr int32_t terrain_max_side = 4096;
// The drawing records at most this many placements a frame (the record
// keeps one slot more).
constexpr int32_t terrain_placement_limit = 299;
constexpr std::size_t terrain_placement_slots = 300;
// The placement map keeps 1 + the object index in one byte: only the first
// 255 objects of a terrain's model file can be placed.
constexpr int32_t terrain_max_placeable = 255;
// Room the terrain object has at creation; the drawing grows it in steps.
constexpr int32_t terrain_start_vertices = 7500;
constexpr int32_t terrain_start_faces = 5000;
constexpr int32_t terrain_capacity_step = 4096;
// The detail levels of the drawing.
constexpr int32_t terrain_max_draw_option = 4;

// A level-of-detail landscape: a scene of its own holding the objects
// scattered over it and, last, the terrain's own object, whose mesh the
// drawing rebuilds every frame from the maps below (each width x height
// bytes, row after row; coordinates wrap, so the landscape tiles).
struct Terrain {
    int32_t width = 0;   // samples along x, a power of two
    int32_t height = 0;  // samples along y, a power of two
    int32_t draw_option = 0;  // detail level 0 ... 4 (others are clamped when drawn)
    int32_t face_capacity = 0;    // room for faces in the terrain object
    int32_t vertex_capacity = 0;  // room for vertices in the terrain object
    std::vector<uint8_t> heights;
    // At every quadtree node's centre the node's roughness; 0 elsewhere.
    std::vector<uint8_t> roughness;
    // At some node centres 1 + the index of the scene object placed there.
    std::vector<uint8_t> placement;
    int32_t scene_index = -1;   // in scene_list
    int32_t object_index = -1;  // the terrain's own object in that scene
    Vec3 draw_factors;          // x extent, y extent, height scale
    int32_t placement_count = 0;  // written by the drawing every frame
    std::array<TerrainPlacement, terrain_placement_slots> placements{};
    ShortStr name;
    // The drawing's per-frame node map, kept between frames so that a frame
    // does not allocate it anew.
    std::vector<uint8_t> node_map;
    // The drawing's scratch for sharing the mesh's vertices between fans
    // (one slot for each of the (width + 1) x (height + 1) samples a mesh
    // can reach), kept for the same reason.
    std::vector<int32_t> vertex_slots;
};

// How many height samples a terrain mesh can reach: its corners run from 0
// to width and 0 to height inclusive. The drawing keeps one vertex slot for
// each.
inline std::size_t terrain_sample_count(int32_t width, int32_t height) {
    return static_cast<std::size_t>(width + 1) * static_cast<std::size_t>(height + 1);
}

// The module's state: every scene and terrain of the scene scripts in
// loading order.
struct SceneState {
    std::vector<Scene> scene_list;
    std::vector<Terrain> terrain_list;
};

SceneState& scene_state();
void scene_state_reset();  // tests

// Every field to its default, no arrays, the given name; the fog distances
// follow the engine's far plane of this moment.
void scene_init(Scene& scene, std::string_view name);
// Appends a mesh object with the defaults, no geometry, no parent; returns
// its index.
int32_t scene_add_object(Scene& scene, std::string_view name);

// ---- Rotation tracks ----------------------------------------------------------------

void rotation_track_init(RotationTrack& track, uint32_t capacity);
// Appended when there is room, else ignored; q_in and q_out are not set.
void rotation_track_add_key(RotationTrack& track, int32_t frame, const Quat& q);
// The spherical control points of tracks of three keys or more.
void rotation_track_compute_controls(RotationTrack& track);
// The rotation at frame t; no keys leave out unchanged.
void rotation_track_eval(Quat& out, const RotationTrack& track, int32_t t);

// ---- Mesh data --------------------------------------------------------------------

// i == j, or the two vertices have equal x, y and z as floats (so -0 equals
// +0 and a NaN coordinate equals nothing).
bool same_position(std::span<const Vec3> vertices, int32_t i, int32_t j);
// Face normals and smooth vertex normals welded across equal positions;
// sizes both arrays to the vertex and face counts.
void compute_normals(SceneObject& object);
void compute_bbox(SceneObject& object);
// What compute_edges made of an object.
enum class EdgeListResult {
    built,           // the list (empty for a mesh without faces)
    dummy,           // a keyframer dummy: its list is left alone
    too_many_faces,  // more than edge_max_faces faces: an empty list
    tangle,          // faces that nearly all meet one another: an empty list
};
// The faces a search may look at for a mesh of the given face count, before
// it is taken for a tangle. A closed mesh looks at about 6 a face (three
// edges, two faces each), one made of back-to-back faces at about 12; the
// fixed part lets every mesh of up to 158 faces through, however tangled.
constexpr std::size_t edge_search_budget(std::size_t faces) { return 64 * faces + 65536; }
// (Re)builds the edge list.
EdgeListResult compute_edges(SceneObject& object);

// ---- 3DS files --------------------------------------------------------------------

// Reads the named model file (through the engine's file access) into scene,
// after scene_init (scene, file_name). A missing or foreign file leaves the
// scene as initialised.
void load_3ds(std::string_view file_name, Scene& scene);
// The same from bytes in memory; name becomes the scene's name.
void load_3ds_memory(std::span<const uint8_t> bytes, std::string_view name, Scene& scene);

// ---- Animation and hierarchy -----------------------------------------------------

// The first object named name, or -1.
int32_t object_find(const Scene& scene, std::string_view name);
// The object i hangs from: the first object named by its parent name, or
// -1 for none (empty name, no such object, or the object itself).
int32_t object_parent(const Scene& scene, int32_t i);
// i and then its ancestors, nearest first. The walk stops at an object
// already visited and never takes more steps than the scene has objects.
std::vector<int32_t> object_chain(const Scene& scene, int32_t i);

// What a fur shell adds to its object's forward transform: its scale, added
// to the scale track's on every axis, and its layer's share of the fur
// gravity, which bends an object with fur about its box centre while the
// scale is not zero. Zero for the object itself.
struct ShellTransform {
    Vec3 scale;
    Vec3 gravity;
};

// The object's own transform at frame t as the matrix that the renderer
// multiplies onto the current one: forward, or its inverse. itself adds the
// mesh matrix and offset (the drawn object, not its ancestors). Empty
// tracks leave position 0, scale 1 and no rotation. The shell has no
// inverse counterpart.
Mat4 object_node_matrix(const SceneObject& object, int32_t t, bool itself, bool inverse,
                        const ShellTransform& shell = {});
// The same including every ancestor: forward parent x ... x object,
// inverse object^-1 x ... x parent^-1. The shell is object i's own.
Mat4 object_matrix(const Scene& scene, int32_t i, int32_t t, bool itself, bool inverse,
                   const ShellTransform& shell = {});

// Which vertex sets a morph shows at frame t and how far it is from a to b.
struct MorphChoice {
    int32_t a = 0;
    int32_t b = 0;
    float x = 0.0f;
};
// period > 0 and set_count > 0; t may be any frame (negative too).
MorphChoice object_morph_choice(int32_t period, int32_t set_count, int32_t t);
// Blends the vertex sets into the vertices (and the face normals of a
// shadow caster); nothing for dummies, invisible objects, fewer than two
// sets or a period below 1.
void object_morph(SceneObject& object, int32_t t);

// ---- Particle systems (CPU side) --------------------------------------------------

// A system holds at most this many particles: the count comes from a script
// line, and every particle is stepped and drawn every frame.
constexpr int32_t max_particles = 10000;
// The bounding box follows the test trajectories for at most this many
// frames (about 28 minutes of flight, longer than any part of the show).
constexpr int32_t max_particle_bounds_frames = 100000;

// Fills the record and creates its particles: blending additive, no bounds,
// enabled, shrinking; every particle born as at a rebirth, but with a random
// life below life_min + life_range (so that they do not all die together)
// and a non-negative colour component stored plus 0.2. A count below 0 gives
// no particles, one above max_particles gives max_particles.
void particle_system_init(ParticleSystem& system, float red, float green, float blue, const Vec3& emitter,
                          const Vec3& velocity, const Vec3& gravity, int32_t count, int32_t life_min,
                          int32_t life_range, float size, float pos_spread, float vel_spread,
                          std::span<const LightAttractor> attractors = {});
// bounds_on := true and the bounds computed.
void particle_system_reset(ParticleSystem& system);
// The box that six test particles fly through in one life: from the two
// extreme corners of the emitter box with the highest, the base and the
// lowest velocity, under gravity, frame by frame. Attractors are not
// counted. A life of 0 or less counts as one frame.
void particle_system_bounds(ParticleSystem& system);

// ---- Scene scripts ------------------------------------------------------------------

// Reads the sections "3DS", "LODTERRAIN", "OBJS" and "LIGHTS" of a scene
// script: creates its scenes (appended to scene_list), applies its options
// to their objects and lights, creates their particle systems, and finishes
// each scene at the next "3DS" or "LODTERRAIN" header or at the end of the
// file. Textures are found by material name, so the script's materials must
// be loaded first. Options that arrive while no scene of this file is open
// (before its first "SCENENAME", or after a "3DS" header that has not named
// one yet) change nothing. Nothing is reported.
void load_scene_definitions(std::string_view file_name);
// The same from a script already in memory.
void load_scene_definitions_text(std::span<const uint8_t> text);

// The keys of the sections "3DS", "LODTERRAIN", "OBJS" and "LIGHTS", as the
// loader dispatches them (the rows of data/files.h), the values of
// "PARSYS" and of a terrain's "PARAM" by position among them; "kelp check"
// and docs/scene_keys.md read them too.
struct SceneScriptReader;  // the loader's own
std::span<const TextKeyRow<SceneScriptReader>> scene_script_keys();

// Finishes the last scene of scene_list: view tests for every mesh, edge
// lists for shadow casters and soft bodies, the soft-body set-up and its fur
// history, the bump-mapping arrays and basis. Nothing without scenes.
void finish_scene();

// ---- Bump mapping and refraction -------------------------------------------------

// Whether bump mapping takes the dot-product combiner: the display has it
// and two texture units. Without either, objects are embossed and nothing
// refracts.
bool bump_dot3_path();
// The scene's finish for one object: a refraction whose texture cannot
// hold the window (refraction_texture_holds_window) is switched off; a bump
// image whose textures cannot take it (bump_texture_takes_image) is
// dropped, so that the bump textures stay as loaded; then the bump arrays.
void bump_finish(SceneObject& object);
// The second coordinates (a copy of the first for a refracting object on
// the dot-product path), tangents and binormals for every vertex, and the
// embossing basis when the dot-product path is not taken.
void bump_fit_arrays(SceneObject& object);
// With r the normalised (1, 1, 1): tangent := normalise(normal x r) and
// binormal := normalise(normal x tangent) for every vertex.
void bump_basis(SceneObject& object);
// Level 0 of the 2D texture is width x height, single-level and
// uncompressed: what the per-frame upload of a bump image needs.
bool bump_texture_takes_image(uint32_t texture, int32_t width, int32_t height);
// The texture is at least the size of a copy of the window
// (screen_texture_size), single-level and uncompressed.
bool refraction_texture_holds_window(uint32_t texture);

// Makes the scene's first object a morphing object whose targets are all
// objects of the scene (one vertex set each, at most max_vertex_sets): the
// meshes are moved by their offsets and scaled, and the first object's box
// grows to hold them all. n becomes its morph_param. Nothing with fewer
// than two objects.
void scene_morph(Scene& scene, const Vec3& scale, int32_t n);

// ---- Fur --------------------------------------------------------------------------

// Shells drawn at most, whatever a script or the timeline asks.
constexpr int32_t max_fur_layers = 50;
// Past skin arrays that a soft body's fur ring keeps at most.
constexpr int32_t max_fur_history = 500;
// The ring length of a soft body with fur: rnd(fur_layers x fur_lag / 60),
// at least 1 (small lags round to 0) and at most max_fur_history.
int32_t fur_history_length(const SceneObject& object);

// ---- Hooks that later parts of the scene module fill ---------------------------

// A level-of-detail terrain from the values of a "LODTERRAIN" "PARAM" line
// (at least 14): appends a terrain, its scene (the model file's objects,
// made static, then the terrain's own object) and, for a generated texture,
// a material. Sides that are not powers of two from terrain_min_side to
// terrain_max_side make nothing (no terrain, no scene, no material).
//
// The values, by name: terrain_params reads a line's values into the
// record (valid is false with fewer than 14 values); terrain_create makes
// the terrain and returns the index in scene_list of the scene it made, or
// -1 when it made none. The form with the line's values is the two in one.
struct TerrainParams {
    bool valid = false;
    ShortStr name;            // p0: the terrain, its scene, its own object and generated material
    int32_t width = 0;        // p1, p2: samples, powers of two
    int32_t height = 0;
    ShortStr height_program;  // p3 with ".TEX": a generator program for the heights
    float displacement = 0;   // p3 otherwise: the built-in height generator's displacement
    Vec3 colour;              // p4 - p6: colour factors of the built-in texture
    float detail = 0;         // p7: detail of the built-in texture
    int32_t draw_option = 0;  // p8: the drawing's detail level
    ShortStr material;        // p9 starting with A - Z: the material to use
    float opacity = 0;        // p9 otherwise: the generated texture's opacity
    Vec3 draw_factors;        // p10 - p12: x extent, y extent, height scale
    int32_t placement_shift = 0;         // p13
    int32_t texture_mode = GL_MODULATE;  // p14 "MODULATE" or "REPLACE"
    ShortStr model;           // p14, else p15, with ".3DS": the model file strewn over the land
};
TerrainParams terrain_params(std::span<const ShortStr> values);
int32_t terrain_create(const TerrainParams& params);
int32_t terrain_create(std::span<const ShortStr> values);
bool terrain_side_valid(int32_t side);
// The built-in height field: noise displaced by noise, minus a blurred
// fractal noise, on the generator canvas, which stays for the texture.
// heights holds width x height bytes.
void terrain_height_generate(std::span<uint8_t> heights, int32_t width, int32_t height, float displacement);
// The built-in terrain texture from the canvas the height stage left;
// releases the canvas. opacity 0 ... 1 becomes the texture's alpha.
uint32_t terrain_texture_generate(int32_t width, int32_t height, float red, float green, float blue, float detail,
                                  float opacity);
// The roughness map from the heights: every node's largest deviation of an
// edge midpoint from its corners' mean, down to half-size 1.
void compute_roughness(Terrain& terrain);
// The placement map: rough enough nodes (roughness >> (shift mod 32) > 1)
// get a random one of the object_count placeable objects, or none. The
// program's generator decides.
void place_objects(Terrain& terrain, int32_t shift, int32_t object_count);

// ---- Soft bodies --------------------------------------------------------------------
// An object with "FLEX" values becomes a soft body when its scene is
// finished: its vertices become nodes, its shared edges springs, and its mesh
// arrays are replaced by a skin of curved springs and small triangles that
// is rebuilt from the nodes whenever the object is drawn.

// Samples per spring curve are kept odd and within this range: fewer than
// three leave no curve to fill, and the skin grows with the square of the
// count.
constexpr int32_t flex_min_samples = 3;
constexpr int32_t flex_max_samples = 31;

// Why a mesh cannot become a soft body, or ok.
enum class FlexRefusal { ok, no_faces, open_edge, non_manifold };
// The soft body needs a closed mesh: every edge shared by exactly two faces,
// so that each face belongs to exactly three springs. Reads the object's
// edge list (compute_edges first).
FlexRefusal flex_mesh_check(const SceneObject& object);
// The samples per edge the set-up uses for a script's value: odd, within
// flex_min_samples ... flex_max_samples.
int32_t flex_samples(int32_t script_value);

// The soft-body set-up of an object from the "FLEX" values the loader kept
// in flex_sets[0] (values may be that very set), after its edge list is
// built. A mesh that flex_mesh_check refuses stays a rigid object (flex_on
// false). A skin with more faces than an edge list can number casts no
// shadow. Dummies are left alone.
void flex_setup(SceneObject& object, const FlexSet& values);
// The bounding box around the nodes, widened by the node radius.
void flex_update_bounds(SceneObject& object);
// The node mesh's face normals and node normals, as compute_normals.
void flex_node_normals(SceneObject& object);
// Rebuilds the skin (vertices, triangles, face and vertex normals) from the
// current nodes; texture coordinates and counts stay as set up. False when
// the object has no skin built by the set-up (nothing is changed then).
bool flex_build_surface(SceneObject& object);
// The two nodes a spring joins, i before j, as the skin, the texture
// coordinates and the spring forces take them: the corners of its face A
// that face B shares, compared by node index or by position in positions.
void flex_spring_ends(const FlexSet& set, std::span<const Vec3> positions, std::size_t spring, int32_t& i,
                      int32_t& j);
