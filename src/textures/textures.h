// Textures and materials.
//
// OpenGL textures from pixels. Every texture of the show comes through
// here: decoded image files, generated textures, terrain textures, the toon
// shading ramp, and the textures refreshed every frame from memory or from
// the frame buffer. The launcher's texture options (settings().texture_depth)
// and the display's capabilities (gl_caps().max_texture_size, has_edge_clamp,
// use_texture_compression) decide how each one is stored.
//
// Creating operations return the new texture name and leave it bound.
// Textures are deleted only all together, by textures_release_all: a
// content reload in debug mode; the show itself never deletes one. All operations leave the unpack alignment at 1.
//
// Materials are the named textures of the scene scripts. Each script's
// "MATERIALS" section defines them once; sprites, 3D objects and timeline
// commands refer to them by name. All scripts append to one shared table.
#pragma once

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common.h"
#include "data/files.h"
#include "platform/gl.h"

// ---- Creating -------------------------------------------------------------

// pixels: width x height pixels of red, green, blue, alpha, or of red,
// green, blue with three_byte_source. Unless three_byte_source is set the
// caller's buffer is changed in place: every alpha byte becomes alpha and,
// with invert, colours become 255 minus themselves. A buffer holding fewer
// pixels than width x height gives a texture without pixels.
GLuint texture_from_pixels(std::span<uint8_t> pixels, uint32_t width, uint32_t height, GLenum format,
                           GLenum filter, GLenum wrap, uint8_t alpha, bool three_byte_source, bool invert,
                           bool allow_compression);

// An image file (image/image.h) with a constant alpha. A file that does not
// decode gives a texture without pixels.
GLuint texture_from_image_file(const ShortStr& name, GLenum format, GLenum filter, GLenum wrap,
                               uint8_t alpha, bool invert, bool allow_compression);

// A colour image with the alpha channel from an 8-bit image of the same size.
// An empty alpha name is texture_from_image_file with alpha 255. So is an
// alpha image that does not decode, is not 8-bit, or differs in size from
// the colour image: the colour picture stays whole and opaque.
GLuint texture_from_image_files(const ShortStr& colour_name, const ShortStr& alpha_name, GLenum format,
                                GLenum filter, GLenum wrap, bool invert, bool allow_compression);

// The 64-texel shading ramp of toon-shaded objects (a GL_TEXTURE_1D): bands
// of 16, 16, 24 and 8 texels at levels 0, 100, 230 and 255 times the colour.
GLuint texture_create_toon_ramp(float red, float green, float blue);

// ---- Updating (the texture exists, is 2D and holds GL_RGBA data) ----------

// Replaces the width x height region at the texture's origin (each side cut
// to max_texture_size). Nothing is transferred when pixels holds fewer than
// width x height pixels of 4 bytes.
void texture_update_pixels(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, GLuint texture);

// Copies the window region with lower-left corner (x, y) into the texture at
// the same offset (x, y), each side cut to max_texture_size.
void texture_copy_from_framebuffer(int32_t x, int32_t y, int32_t width, int32_t height, GLuint texture);

// ---- Pixel passes ----------------------------------------------------------
// count is a number of pixels; a pass never goes beyond its buffers, so it
// works on at most as many pixels as they hold.

// Exchanges bytes 0 and 2 of every 4-byte pixel (blue-first to red-first).
void pixels_swap_red_blue(std::span<uint8_t> buffer, std::size_t count);
// 3-byte pixels to 4-byte pixels; the new alpha byte is 0.
void pixels_rgb_to_rgba(std::span<const uint8_t> source, std::span<uint8_t> destination, std::size_t count);
// Writes the alpha byte of every 4-byte pixel.
void pixels_set_alpha(std::span<uint8_t> buffer, std::size_t count, uint8_t alpha);
// Red, green and blue become 255 minus themselves; alpha stays.
void pixels_invert_rgb(std::span<uint8_t> buffer, std::size_t count);
// 1-byte pixels to 4-byte pixels with red = green = blue; alpha not written.
void pixels_gray_to_rgba(std::span<const uint8_t> source, std::span<uint8_t> destination, std::size_t count);
// Each 1-byte source value into the alpha byte of a 4-byte pixel.
void pixels_alpha_from_gray(std::span<uint8_t> destination, std::span<const uint8_t> source, std::size_t count);

// ---- The size of a copy of the screen ---------------------------------------------

// The size of a texture that holds a copy of the window: in a window the
// largest texture; full screen, the smallest of 256, 512, 1024 ... that holds
// the window width and the smallest of 128, 256, 512 ... that holds its
// height; each side then limited to max_texture_size. Empty pictures of size
// "?" and the screen mapping of grid sprites both use it.
std::pair<int32_t, int32_t> screen_texture_size(bool windowed, int32_t window_width, int32_t window_height,
                                                int32_t max_texture_size);

// ---- Materials -------------------------------------------------------------------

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
std::vector<Material>& material_table();

// Appends a material (its name cut to 100 characters) and returns its index.
// The materials loader and terrain creation use it.
int32_t material_append(Material material);

// The first material whose name equals name exactly, or null / -1.
const Material* material_find(std::string_view name);
int32_t material_find_index(std::string_view name);

// The texture of the first material named exactly name; false (texture left
// as it was) when there is none. "SPRITE" "MATERIAL" and "GL" "GRAB" find
// their textures this way.
bool material_texture(std::string_view name, uint32_t& texture);

// Reads the "MATERIALS" section of a scene script and appends one material
// for every "PARAM" line with at least 9 values:
//   PARAM = name, source, second, format, filter, wrap, alpha, invert, compress
// source: an image file; a generator program (a name containing ".TEX"),
// run on a canvas of second x second pixels; or "?" for an empty (black)
// picture, second giving its size or "?" for a size from the display.
// Nothing is reported; lines that define nothing are skipped.
void materials_load(std::string_view script_name);

// The keys of the "MATERIALS" section, as the loader dispatches them (the
// rows of data/files.h); "kelp check" and docs/scene_keys.md read them too.
struct MaterialScriptReader;  // textures/textures_local.h
std::span<const TextKeyRow<MaterialScriptReader>> material_script_keys();

// ---- Module state -----------------------------------------------------------------

struct TexturesState {
    std::vector<Material> material_table;
    std::vector<GLuint> made;  // every texture created since the last release, in creation order
};

TexturesState& textures_state();

// Forgets every material (tests and tools; the textures themselves stay).
void textures_reset();

// Deletes every texture created here and forgets every material: the first
// step of a content reload (with a current OpenGL context).
void textures_release_all();
// How many textures created here are alive.
std::size_t textures_live_count();
