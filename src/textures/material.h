// Materials: the named textures of the scene scripts. Each script's
// "MATERIALS" section defines them once; sprites, 3D objects and timeline
// commands refer to them by name. All scripts append to one shared table.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common.h"

// Names are stored cut to this many characters.
constexpr std::size_t material_name_max = 100;

struct Material {
    ShortStr name;             // upper-cased by the script reader, at most 100 characters
    bool translucent = false;  // the texture's alpha is not 255 everywhere: draw with blending
    uint32_t texture = 0;      // OpenGL texture name
};

// The one table of materials, in loading order. It only grows: records are
// never removed or reordered, but appending may move them, so users keep an
// index or the texture name, never a record's address.
extern std::vector<Material> material_table;

// Appends a material (its name cut to 100 characters) and returns its index.
// The materials loader and terrain creation use it.
int32_t material_append(Material material);

// The first material whose name equals name exactly, or null / -1.
const Material* material_find(std::string_view name);
int32_t material_find_index(std::string_view name);

// Reads the "MATERIALS" section of a scene script and appends one material
// for every "PARAM" line with at least 9 values:
//   PARAM = name, source, second, format, filter, wrap, alpha, invert, compress
// source: an image file; a generator program (a name containing ".TEX"),
// run on a canvas of second x second pixels; or "?" for an empty (black)
// picture, second giving its size or "?" for a size from the display.
// Nothing is reported; lines that define nothing are skipped.
void materials_load(std::string_view script_name);

// ---- The rules the loader applies (exposed for the tests) --------------------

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

// The alpha byte of an opacity: opacity * 255 to the nearest integer (ties
// to even), limited to 0..255. A value that is not a number counts as 0.
uint8_t material_alpha_byte(std::string_view opacity);

// A script number ("." as the decimal separator), or 0 when the text is not
// one; material_number_int truncates it towards zero into the int32 range.
double material_number(std::string_view text);
int32_t material_number_int(std::string_view text);

// The size of an empty picture whose size is "?": in a window the largest
// texture; full screen, the smallest of 256, 512, 1024 ... that holds the
// window width and the smallest of 128, 256, 512 ... that holds its height;
// each side then limited to max_texture_size.
std::pair<int32_t, int32_t> material_screen_picture_size(bool windowed, int32_t window_width,
                                                         int32_t window_height, int32_t max_texture_size);
