// The bump-mapping and refraction data an object gets when its scene is
// finished: the second texture coordinates, the per-vertex tangent and
// binormal arrays (the embossing basis on displays without the dot-product
// combiner), and the checks that the textures these effects rewrite every
// frame can take what is written into them.
//
// The bump animation writes its averaged height image over level 0 of the
// bump textures, and refraction copies the window into its texture at the
// window's own coordinates. A texture of another size, with a mipmap chain
// or stored compressed silently shows nothing of that (the upload fails, or
// the smaller mip levels keep the material's first picture), so such an
// object keeps its effect but without the part that cannot work: a bump map
// that cannot be animated stays static, a refraction without a texture that
// holds the window is switched off.
#include <GL/gl.h>

#include <algorithm>

#include "platform/gl.h"
#include "scene/scene.h"
#include "textures/textures.h"

namespace {

struct TextureLevel {
    bool exists = false;
    int32_t width = 0;
    int32_t height = 0;
    bool mipmapped = false;
    bool compressed = false;
};

// Level 0 of a 2D texture as OpenGL holds it. The binding of the caller is
// kept.
TextureLevel texture_level(uint32_t texture) {
    TextureLevel out;
    if (texture == 0 || glIsTexture(texture) != GL_TRUE) return out;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint w = 0, h = 0, compressed = 0, min_filter = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_ARB, &compressed);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    // A texture name that was bound but never given pixels has no level 0.
    out.exists = w > 0 && h > 0;
    out.width = w;
    out.height = h;
    out.compressed = compressed != 0;
    out.mipmapped = min_filter != GL_NEAREST && min_filter != GL_LINEAR;
    return out;
}

}  // namespace

bool bump_dot3_path() {
    const DisplayCaps& caps = gl_caps();
    return caps.has_env_dot3 && caps.has_multitexture && caps.gl_active_texture != nullptr &&
           caps.gl_client_active_texture != nullptr;
}

bool bump_texture_takes_image(uint32_t texture, int32_t width, int32_t height) {
    const TextureLevel level = texture_level(texture);
    return level.exists && level.width == width && level.height == height && !level.mipmapped &&
           !level.compressed;
}

bool refraction_texture_holds_window(uint32_t texture) {
    const TextureLevel level = texture_level(texture);
    if (!level.exists) return false;
    const DisplayCaps& caps = gl_caps();
    const WindowSize window = gl_window_size();
    const auto [tw, th] = screen_texture_size(caps.windowed, window.width, window.height, caps.max_texture_size);
    return level.width >= tw && level.height >= th && !level.mipmapped && !level.compressed;
}

void bump_basis(SceneObject& object) {
    Vec3 r{1.0f, 1.0f, 1.0f};
    vec3_normalize(r);
    const std::size_t n = std::min({object.mesh.vertex_normals.size(), object.mesh.tangents.size(), object.mesh.binormals.size()});
    for (std::size_t v = 0; v < n; ++v) {
        Vec3 t;
        vec3_cross(t, object.mesh.vertex_normals[v], r);
        vec3_normalize(t);
        Vec3 b;
        vec3_cross(b, object.mesh.vertex_normals[v], t);
        vec3_normalize(b);
        object.mesh.tangents[v] = t;
        object.mesh.binormals[v] = b;
    }
}

void bump_fit_arrays(SceneObject& object) {
    const std::size_t nv = object.mesh.vertices.size();
    object.mesh.tex_coords2.assign(nv, TexCoord{});
    // A refracting object's own coordinates move to the second set: the
    // first ones become screen positions every frame.
    if (object.bump.refractmap_on && bump_dot3_path())
        std::copy_n(object.mesh.tex_coords.begin(), std::min(nv, object.mesh.tex_coords.size()), object.mesh.tex_coords2.begin());
    object.mesh.tangents.assign(nv, Vec3{});
    object.mesh.binormals.assign(nv, Vec3{});
    if (!object.is_dummy && !bump_dot3_path()) bump_basis(object);
}

void bump_finish(SceneObject& object) {
    if (object.bump.refractmap_on && !refraction_texture_holds_window(object.bump.refract_texture)) object.bump.refractmap_on = false;
    if (!object.bump.bumpmap_on) return;
    if (!object.bump.bump_pixels.empty()) {
        // The animation writes the first texture always and the inverted
        // copy into the second one where embossing draws.
        const bool fits = bump_texture_takes_image(object.bump.bump_texture, object.bump.bump_width, object.bump.bump_height) &&
                          (bump_dot3_path() ||
                           bump_texture_takes_image(object.bump.bump_texture2, object.bump.bump_width, object.bump.bump_height));
        if (!fits) {
            object.bump.bump_pixels.clear();
            object.bump.bump_width = 0;
            object.bump.bump_height = 0;
        }
    }
    bump_fit_arrays(object);
}
