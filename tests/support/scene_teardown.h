// The end of every test that draws through the scene pass: no OpenGL error
// may be left, and the next test starts from the state between passes.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <span>

#include "render/render.h"

namespace testgl {

// Expects no GL error, runs the end-of-pass reset, turns 2D texturing off,
// depth writes and face culling back on, and deletes the test's textures.
inline void end_scene_test(std::span<const GLuint> textures = {}) {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    render_pass_end_reset();
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    for (GLuint t : textures) glDeleteTextures(1, &t);
}

}  // namespace testgl
