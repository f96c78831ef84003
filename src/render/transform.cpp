// Object transforms on the OpenGL matrix. The scene module builds the whole
// transform of an object at a frame on the processor (position, fur gravity,
// rotation, scale plus shell scale, mesh matrix and offset, then every
// ancestor, forward or inverse), walking the parent chain with a guard
// against loops; here it is multiplied onto the current matrix in one go,
// the same product the separate translate, rotate and scale calls would
// make, and the object-space light positions of the scene pass use the same
// matrices without a round trip through OpenGL.
#include <GL/gl.h>

#include "render/render_local.h"

void object_apply_transform(const Scene& scene, int32_t i, int32_t t, bool itself, bool inverse,
                            const ShellTransform& shell) {
    const Mat4 m = object_matrix(scene, i, t, itself, inverse, shell);
    glMultMatrixf(m.data());
}
