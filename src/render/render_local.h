// What the renderer's own files share: the steps of the scene pass, object
// drawing and transforms, and the entry points of the effects that draw
// inside the pass. Each effect is called from exactly one place of the pass.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <GL/gl.h>

#include "platform/gl.h"
#include "scene/scene.h"

// ---- The scene pass (scene_pass.cpp) -------------------------------------------

// Grid copies: -n ... +n per axis. The counts come from scripts and the
// timeline; each is limited to this, so a grid is at most 21 x 21 x 21.
constexpr int32_t max_copy_repeat = 10;

// Loads the current camera's view into the model-view matrix; nothing
// without cameras or with the current camera past the last.
void scene_setup_camera(Scene& scene, int32_t t);
// Moves the lights (attractors integrate steps frames), sets their OpenGL
// positions through the current view and their screen positions.
void scene_update_lights(Scene& scene, int32_t t, int32_t steps);
// The scene's lights (at most 8, as many as out holds) in the space of
// object i drawn at t and moved by a grid-copy offset.
void object_light_positions(const Scene& scene, int32_t i, int32_t t, const Vec3& copy_offset, std::span<Vec3> out);

// ---- Object transforms (transform.cpp) ----------------------------------------

// Multiplies the current OpenGL matrix by object i's transform at frame t,
// with its ancestors (forward: parent x ... x object; inverse: the reverse)
// and, for a fur shell, the shell's scale and gravity.
void object_apply_transform(const Scene& scene, int32_t i, int32_t t, bool itself, bool inverse,
                            const ShellTransform& shell = {});

// ---- Object drawing (object_draw.cpp) ------------------------------------------

// The object's vertex arrays while it is drawn, and the lock on them. The
// lock is taken only with vertices to lock and released only when held:
// Mesa answers an unlock without a lock and a lock of no vertices with an
// error. Whatever is held is released when the object is done. The bump
// paths draw through the same arrays, so the lock is the object's one.
class MeshArrays {
public:
    // vertices: the positions drawn, one a vertex of the object (its own,
    // or a fur shell's).
    MeshArrays(SceneObject& object, std::span<const Vec3> vertices) : object_(object), vertices_(vertices) {
        vertex_array_ = glIsEnabled(GL_VERTEX_ARRAY);
        normal_array_ = glIsEnabled(GL_NORMAL_ARRAY);
        coord_array_ = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    ~MeshArrays() {
        unlock();
        set_client(GL_VERTEX_ARRAY, vertex_array_);
        set_client(GL_NORMAL_ARRAY, normal_array_);
        set_client(GL_TEXTURE_COORD_ARRAY, coord_array_);
    }
    MeshArrays(const MeshArrays&) = delete;
    MeshArrays& operator=(const MeshArrays&) = delete;

    // Points the arrays at the mesh with the first texture coordinates (on
    // the client-active unit, unit 0 whenever this is called) and locks
    // them again.
    void set() { set(object_.mesh.tex_coords); }
    // The same with other coordinates (one pair a vertex).
    void set(const std::vector<TexCoord>& coords) {
        unlock();
        glVertexPointer(3, GL_FLOAT, 0, vertices_.data());
        glNormalPointer(GL_FLOAT, 0, object_.mesh.vertex_normals.data());
        glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
        set_ = true;
        lock();
    }
    bool is_set() const { return set_; }
    std::span<const Vec3> vertices() const { return vertices_; }
    // The first coordinates for the client-active unit (unit 1 of a two-unit
    // pass).
    void set_coords_here() const { set_coords_here(object_.mesh.tex_coords); }
    void set_coords_here(const std::vector<TexCoord>& coords) const {
        glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
    }
    // After the arrays' contents changed on the CPU: a lock lets OpenGL keep
    // what it read, so it is taken anew.
    void relock() {
        if (!locked_) return;
        unlock();
        lock();
    }

    // One pass over every face. A pass that comes before any arrays were
    // set (after a bump path that set none) sets them first.
    void draw() {
        if (!set_) set();
        if (object_.mesh.faces.empty()) return;
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(object_.mesh.faces.size() * 3), GL_UNSIGNED_INT,
                       object_.mesh.faces.data());
    }

private:
    void lock() {
        const DisplayCaps& caps = gl_caps();
        if (caps.has_lock_arrays && caps.gl_lock_arrays != nullptr && caps.gl_unlock_arrays != nullptr &&
            !vertices_.empty()) {
            caps.gl_lock_arrays(0, static_cast<GLsizei>(vertices_.size()));
            locked_ = true;
        }
    }
    void unlock() {
        if (!locked_) return;
        gl_caps().gl_unlock_arrays();
        locked_ = false;
    }
    static void set_client(GLenum array, GLboolean on) {
        if (on)
            glEnableClientState(array);
        else
            glDisableClientState(array);
    }

    SceneObject& object_;
    std::span<const Vec3> vertices_;
    bool set_ = false;
    bool locked_ = false;
    GLboolean vertex_array_ = GL_FALSE;
    GLboolean normal_array_ = GL_FALSE;
    GLboolean coord_array_ = GL_FALSE;
};

// Draws one object whose transform is on the model-view matrix; light
// positions are the scene's lights in the object's own space (one a light).
// The box-in-view test of object drawing (also the particle systems' box):
// out of view when all eight corners lie beyond one plane of the view
// volume (an edge of the viewport, the near or the far plane), tested in
// clip space so that corners behind the eye count on the right side. The
// product of the window depths in 0 ... 1 of the corners in front of the
// eye gives the detail factor.
struct BoxInView {
    bool visible = true;
    long double depth_product = 1.0L;
};
BoxInView box_in_view(const std::array<Vec3, 8>& corners);
// What one fur shell draws with in place of its object's own values: the
// fur texture and mode, and for a soft body an earlier skin from its fur
// history (one position a vertex; empty: the object's own vertices). A
// shell whose scale is not zero on every axis skips the view test and the
// per-frame preparations (its object was found visible and prepared when
// it was drawn itself) and keeps the caller's colour.
struct FurShell {
    ShellTransform transform;
    uint32_t texture = 0;
    int32_t texture_mode = 0;
    std::span<const Vec3> vertices;
};
void object_draw(SceneObject& object, const Scene& scene, int32_t t, std::span<const Vec3> light_positions,
                 const FurShell* shell = nullptr);
// The toon shading coordinates: s of every first texture coordinate.
void toon_prepare(SceneObject& object, std::span<const Vec3> light_positions);

// ---- Effects inside the pass ------------------------------------------------------
// shadows.cpp, particles_draw.cpp, flares.cpp, flex_step.cpp, terrain_draw.cpp,
// bump.cpp.
// The stencil shadows, particles, flares, terrain, soft bodies, bump mapping
// and refraction each enter the pass through these entries. Until an effect is built its entry
// draws nothing and changes nothing, so a scene that asks for it draws as if
// it did not.

// The stencil shadows of every visible caster (shadows.cpp). The pass sets
// the facing bits of each caster itself, from the light positions it builds
// the volumes with, and draws with face culling on; the stencil must hold 0
// when it starts (the timeline's clear).
void shadow_pass(Scene& scene, int32_t t);
// The off-screen and on-screen shadow tests of an object that casts shadows,
// run by object drawing on the object's transform: they set its per-light
// shadow flags. The off-screen test returns whether one of its shadows may
// reach the screen.
bool shadow_flags_off_screen(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);
void shadow_flags_on_screen(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);
// The facing bits (bit 15 - k of a face's flags for light k) of every face
// for every light whose shadow flag is set; a light in the face's plane
// counts as facing it. Nothing for dummies and invisible objects.
void shadow_prepare(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);
// The extruded silhouette quads of object i for light l, or every light for
// l = -1, with the object's transform on the model-view matrix and the light
// positions in its space. Soft bodies use their own edge list too.
void shadow_volume_draw(const Scene& scene, int32_t i, std::span<const Vec3> light_positions, int32_t l);
// The same quads on the CPU: four points each, P, P + 100 (P - light)^,
// Q, Q + 100 (Q - light)^, with P to Q along the winding of the face that
// faces the light.
void shadow_volume_build(const SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions,
                         int32_t l, std::vector<Vec3>& out);
// A point on screen relative to the viewport centre, with window depth.
using ScreenPos = V3;
// Whether the segment from the centre (0, 0, 0) to light crosses the
// triangle a b c, or any of the twelve triangles of a box's eight corners.
bool shadow_segment_hits_triangle(const ScreenPos& a, const ScreenPos& b, const ScreenPos& c, const ScreenPos& light);
bool shadow_segment_hits_box(std::span<const ScreenPos, 8> corners, const ScreenPos& light);
// The two shadow tests from the box corners on screen (the OpenGL-free part
// of the tests above).
void shadow_flags_from_screen(SceneObject& object, const Scene& scene, std::span<const ScreenPos, 8> corners);
bool shadow_flags_from_screen_off(SceneObject& object, const Scene& scene, std::span<const ScreenPos, 8> corners);

// Particles (particles_draw.cpp) and flares (flares.cpp).
// The emitter (and the box, when it is on) moves to the light.
void particles_follow_light(ParticleSystem& system, const SceneLight& light);
// Advances the particles frame by frame: attractors, gravity, age, rebirth
// at the emitter. At most particles_step_limit frames run in one call.
void particles_step(ParticleSystem& system, int32_t steps);
// A frame of the music may lie far from the previous one (a jump of the
// play position). life_min + life_range + 1 frames renew every particle, so
// one call runs at most that many, and never more than max_particle_steps.
constexpr int32_t max_particle_steps = 600;
int32_t particles_step_limit(const ParticleSystem& system);
void particles_draw(Scene& scene);
// A texture mode of a record as OpenGL takes it: a mode that was never set
// (0) or is not one of OpenGL's draws as GL_MODULATE.
GLint texture_env_mode(int32_t mode);
// The current camera's facing axes: view = (target - position)^,
// right = (view x (0, 0, -1))^, up = (view x right)^; eye gets the camera's
// position. False without a current camera.
bool scene_camera_axes(const Scene& scene, Vec3& right, Vec3& up, Vec3& view, Vec3* eye);
// Each light's glow and rings; the rings fade in over 25 frames while the
// light is in sight and out over 100 while geometry hides it.
void flares_draw(Scene& scene, int32_t t, int32_t steps);
// Whether a light is in sight for its flare: off screen, or in front of the
// depth buffer at its pixel (one depth value read back). A light that cannot
// be projected is hidden.
enum class FlareSight { in_sight, hidden };
FlareSight flare_sight(const Vec3& position, const GLdouble* model, const GLdouble* projection, const GLint* viewport);
// The rings' fade after steps frames: +0.04 a frame in sight up to 1, -0.01
// a frame hidden down to 0.
float flare_fade_step(float fade, FlareSight sight, int32_t steps);

// Advances soft body object_index by substeps integration steps of size
// step with method 0 (Euler), 1 (midpoint) or another (the four-stage rule),
// with contacts against the scene's objects and itself. The skin is rebuilt
// by object drawing (flex_build_surface, scene module).
void flex_step(Scene& scene, int32_t object_index, int32_t substeps, float step, int32_t method);
// A soft body's contact: its node, the other body's node (-1 for a box
// contact), the other object, and the normal the node is bounced along.
struct FlexContact {
    int32_t node = 0;
    int32_t other = -1;
    int32_t object = 0;
    Vec3 normal;
};
constexpr int32_t flex_max_contacts = 24;
// The contacts of soft body object_index as they stand (at most
// flex_max_contacts), and the velocity response to them: the steps use
// both; tests see them here.
std::vector<FlexContact> flex_contacts(Scene& scene, int32_t object_index);
void flex_contact_response(Scene& scene, int32_t object_index, std::span<const FlexContact> contacts);

// Draws terrain terrain_index of scene_list for the current camera of scene
// (nothing without one): the mesh rebuilt for this frame, then the objects
// placed on it. The camera's view is on the model-view matrix.
void terrain_draw(Scene& scene, int32_t terrain_index, int32_t t);

// The two factors of a detail level (levels outside 0 ... 4 are clamped):
// the distance in node sizes within which a node splits, and the weight of
// its roughness.
float terrain_resolution_factor(int32_t draw_option);
float terrain_roughness_weight(int32_t draw_option);

// What one rebuild of a terrain mesh reads. The matrices and viewport are
// those of the view test (gluProject).
struct TerrainMeshInput {
    std::span<const uint8_t> heights, roughness, placement;  // width x height each
    int32_t width = 0, height = 0;                           // powers of two
    float resolution = 1.5f;                                 // C
    float roughness_weight = 1.0f;                           // c
    Vec3 factors;                                            // x extent, y extent, height scale
    Vec3 camera;                                             // the camera's position
    const double* model = nullptr;                           // 16 doubles
    const double* projection = nullptr;                      // 16 doubles
    const int* viewport = nullptr;                           // 4 ints
};

// Node map values of a rebuild.
constexpr uint8_t terrain_node_unvisited = 128;
constexpr uint8_t terrain_node_leaf = 0;
constexpr uint8_t terrain_node_split = 1;
constexpr uint8_t terrain_node_culled = 255;

// Rebuilds the terrain object's mesh from scratch: the nodes split by
// distance, size and roughness, nodes out of view dropped, one fan per
// leaf with its sides' midpoints where the same-size neighbour is finer.
// Placements at split nodes go into placements (at most limit, and at most
// its size); returns how many. The capacities grow in steps of
// terrain_capacity_step and the object's arrays are reserved to them.
// Fans share their vertices: one vertex for each sample the frame's fans
// pass through (samples 0 ... width by 0 ... height: the two edges of a
// wrap lie apart), in the order the fans first reach them; the faces, in
// fan order, are as if each fan had its own vertices.
// node_map ends holding this frame's node values (width x height);
// vertex_slots is the rebuild's own scratch ((width + 1) x (height + 1)),
// kept by the caller between frames so that a frame does not allocate it.
int32_t terrain_build_mesh(SceneObject& object, const TerrainMeshInput& in, std::span<TerrainPlacement> placements,
                           int32_t limit, int32_t& vertex_capacity, int32_t& face_capacity,
                           std::vector<uint8_t>& node_map, std::vector<int32_t>& vertex_slots);

// The per-frame bump data of a visible bump-mapped object at frame t: the
// animated height image uploaded into its bump textures, and per vertex the
// light direction (encoded as a colour for the dot-product combiner, or as
// shifted second coordinates for embossing).
void bump_prepare(SceneObject& object, int32_t t, std::span<const Vec3> light_positions);
// A visible refracting object: the window behind it copied into its
// refraction texture, its first coordinates set to its screen positions in
// that texture and the offsets of the slope passes. Nothing without the
// dot-product path.
void refraction_prepare(SceneObject& object);
// The bump surface pass of a bump-mapped object (dot-product or emboss),
// drawn through the object's arrays in place of its texture map pass.
// texture and texture_mode are what the object draws with (a fur shell's
// in place of its own).
void bump_draw(SceneObject& object, const Scene& scene, MeshArrays& arrays, uint32_t texture, int32_t texture_mode);
// The average of two shifted images of w x h pixels of 4 bytes (w and h
// powers of two; each shift wraps around): red (a + b) / 2, green and blue
// a / 2 + b / 2, alpha (a + b) / 2. Nothing when a buffer is too small.
void image_average_shifted(std::span<const uint8_t> a, std::span<const uint8_t> b, std::span<uint8_t> out,
                           int32_t w, int32_t h, int32_t ax, int32_t ay, int32_t bx, int32_t by);
