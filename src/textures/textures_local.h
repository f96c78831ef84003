// What the texture module's own files (and kelp check, which reads the
// materials sections the same way) share beyond textures/textures.h: the
// rules the materials loader applies to a definition line, and how a texture
// is stored.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <string_view>

#include "textures/textures.h"

// ---- The rules the materials loader applies --------------------------------

// The choices of one definition line. A keyword that matches nothing keeps
// the choice of the previous line of the same script; each script starts
// from GL_RGBA, the display's plain filter ("NORMAL") and GL_REPEAT.
struct MaterialChoices {
    GLenum format = GL_RGBA;
    GLenum filter = GL_LINEAR;
    GLenum wrap = GL_REPEAT;
};
// Translates the format, filter and wrap keywords on top of prev.
MaterialChoices material_choices(std::string_view format, std::string_view filter, std::string_view wrap,
                                 const MaterialChoices& prev);

// What the materials loader keeps from line to line of one script: the
// choices carried forward and the values of the line being read.
struct MaterialScriptReader {
    MaterialChoices choices;
    TextValues values{};
};

// The alpha byte of an opacity: opacity * 255 to the nearest integer (ties
// to even), limited to 0..255. A value that is not a number counts as 0.
uint8_t material_alpha_byte(std::string_view opacity);

// A script number ("." as the decimal separator), or 0 when the text is not
// one; material_number_int truncates it towards zero into the int32 range.
double material_number(std::string_view text);
int32_t material_number_int(std::string_view text);

// ---- How a texture is stored -----------------------------------------------

struct TextureStorage {
    GLint wrap = GL_REPEAT;        // for both S and T
    GLint mag_filter = GL_LINEAR;
    GLint min_filter = GL_LINEAR;
    GLint internal_format = GL_RGBA;
    bool mipmaps = false;          // the whole chain, not one level
};

// The wrap, filters, internal format and upload kind for the arguments of a
// creating operation under the current settings and capabilities.
TextureStorage texture_storage(GLenum format, GLenum filter, GLenum wrap, bool allow_compression);

// The ramp's colour byte: the component times the level, truncated toward
// zero and kept within 0 to 255.
uint8_t toon_ramp_byte(float component, int level);
