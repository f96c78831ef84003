// What the renderer's own files share: the steps of the scene pass, object
// drawing and transforms, and the entry points of the effects that draw
// inside the pass. Each effect is called from exactly one place of the pass.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <GL/gl.h>

#include "platform/gl.h"
#include "scene/scene.h"

// ---- The scene pass (scene_pass.cpp) -------------------------------------------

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
// with its ancestors (forward: parent x ... x object; inverse: the reverse).
void object_apply_transform(const Scene& scene, int32_t i, int32_t t, bool itself, bool inverse);

// ---- Object drawing (object_draw.cpp) ------------------------------------------

// The object's vertex arrays while it is drawn, and the lock on them. The
// lock is taken only with vertices to lock and released only when held:
// Mesa answers an unlock without a lock and a lock of no vertices with an
// error. Whatever is held is released when the object is done. The bump
// paths draw through the same arrays, so the lock is the object's one.
class MeshArrays {
public:
    explicit MeshArrays(SceneObject& object) : object_(object) {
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
    void set() { set(object_.tex_coords); }
    // The same with other coordinates (one pair a vertex).
    void set(const std::vector<TexCoord>& coords) {
        unlock();
        glVertexPointer(3, GL_FLOAT, 0, object_.vertices.data());
        glNormalPointer(GL_FLOAT, 0, object_.vertex_normals.data());
        glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
        set_ = true;
        lock();
    }
    bool is_set() const { return set_; }
    // The first coordinates for the client-active unit (unit 1 of a two-unit
    // pass).
    void set_coords_here() const { set_coords_here(object_.tex_coords); }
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
        if (object_.faces.empty()) return;
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(object_.faces.size() * 3), GL_UNSIGNED_INT,
                       object_.faces.data());
    }

private:
    void lock() {
        const DisplayCaps& caps = gl_caps();
        if (caps.has_lock_arrays && caps.gl_lock_arrays != nullptr && caps.gl_unlock_arrays != nullptr &&
            !object_.vertices.empty()) {
            caps.gl_lock_arrays(0, static_cast<GLsizei>(object_.vertices.size()));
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
    bool set_ = false;
    bool locked_ = false;
    GLboolean vertex_array_ = GL_FALSE;
    GLboolean normal_array_ = GL_FALSE;
    GLboolean coord_array_ = GL_FALSE;
};

// Draws one object whose transform is on the model-view matrix; light
// positions are the scene's lights in the object's own space (one a light).
void object_draw(SceneObject& object, const Scene& scene, int32_t t, std::span<const Vec3> light_positions);
// The toon shading coordinates: s of every first texture coordinate.
void toon_prepare(SceneObject& object, std::span<const Vec3> light_positions);

// ---- Effects inside the pass ------------------------------------------------------
// shadows.cpp, particles_draw.cpp, flares.cpp, flex_step.cpp, terrain_draw.cpp,
// bump.cpp.
// The stencil shadows, particles, flares, terrain, soft bodies, bump mapping
// and refraction each enter the pass through these entries. Until an effect is built its entry
// draws nothing and changes nothing, so a scene that asks for it draws as if
// it did not.

void shadow_pass(Scene& scene, int32_t t);
// The off-screen and on-screen shadow tests and the shadow preparation of an
// object that casts shadows. The off-screen test returns whether one of its
// shadows may reach the screen.
bool shadow_flags_off_screen(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);
void shadow_flags_on_screen(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);
void shadow_prepare(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);

void particles_follow_light(ParticleSystem& system, const SceneLight& light);
void particles_step(ParticleSystem& system, int32_t steps);
void particles_draw(Scene& scene);
void flares_draw(Scene& scene, int32_t t, int32_t steps);

void flex_step(Scene& scene, int32_t object_index, int32_t substeps, float step, int32_t method);
void flex_build_surface(SceneObject& object);

void terrain_draw(Scene& scene, int32_t terrain_index, int32_t t);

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
void bump_draw(SceneObject& object, const Scene& scene, MeshArrays& arrays);
// The average of two shifted images of w x h pixels of 4 bytes (w and h
// powers of two; each shift wraps around): red (a + b) / 2, green and blue
// a / 2 + b / 2, alpha (a + b) / 2. Nothing when a buffer is too small.
void image_average_shifted(std::span<const uint8_t> a, std::span<const uint8_t> b, std::span<uint8_t> out,
                           int32_t w, int32_t h, int32_t ax, int32_t ay, int32_t bx, int32_t by);
