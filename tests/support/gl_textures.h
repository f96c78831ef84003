// Textures made in tests, straight through OpenGL (not through the engine's
// texture code, which is what some of the tests check).
#pragma once

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testgl {

// A texture of width x height RGBA texels (rows bottom-up), one level,
// sampled with filter both ways and repeating. The unpack alignment is left
// at 1, as the engine's own uploads leave it, and no texture stays bound. An
// empty rgba gives a texture of that size without pixels.
inline GLuint texture_from(const std::vector<uint8_t>& rgba, int width, int height, GLenum filter = GL_NEAREST) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.empty() ? nullptr : rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// width x height texels of one colour, sampled without filtering.
inline GLuint solid_texture(int r, int g, int b, int a = 255, int width = 2, int height = 2) {
    std::vector<uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int i = 0; i < width * height; ++i)
        for (int c : {r, g, b, a}) rgba.push_back(static_cast<uint8_t>(c));
    return texture_from(rgba, width, height);
}

}  // namespace testgl
