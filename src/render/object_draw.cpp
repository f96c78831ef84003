// First cut: one plain lit mesh pass with the object's texture.
#include <GL/gl.h>

#include "common/engine_state.h"
#include "render/render_local.h"

void toon_prepare(SceneObject&, std::span<const Vec3>) {}

void object_draw(SceneObject& object, const Scene&, int32_t, std::span<const Vec3>) {
    if (object.is_dummy || object.faces.empty() || object.vertex_normals.size() != object.vertices.size())
        return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, object.vertices.data());
    glNormalPointer(GL_FLOAT, 0, object.vertex_normals.data());
    const bool tex = object.textured && object.texture != 0 && object.tex_coords.size() == object.vertices.size();
    if (tex) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, object.tex_coords.data());
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, object.texture);
    }
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(object.faces.size() * 3), GL_UNSIGNED_INT, object.faces.data());
    if (tex) {
        glDisable(GL_TEXTURE_2D);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    engine().stat_objs += 1;
    engine().stat_objpolys += static_cast<int32_t>(object.faces.size());
}
