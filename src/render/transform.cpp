#include <GL/gl.h>

#include "render/render_local.h"

void object_apply_transform(const Scene& scene, int32_t i, int32_t t, bool itself, bool inverse) {
    const Mat4 m = object_matrix(scene, i, t, itself, inverse);
    glMultMatrixf(m.data());
}
