/*
 * Makes OpenGL textures from image files, from pixels in memory and from a computed toon ramp, and
 * refreshes existing ones. A picture is first brought to red-first RGBA, then the pixel passes set
 * its alpha and optionally invert its colours, and upload_rgba hands it to OpenGL in the form
 * texture_storage derives from the display's abilities and the settings. Names of new textures go
 * into textures_state().made, the list that textures_release_all deletes. A picture that fails to
 * decode travels the same path as 0 x 0 pixels, so callers need no separate error case.
 */
#include "textures/textures_local.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/profile.h"
#include "platform/gl.h"
#include "platform/settings.h"
#include "image/image.h"

namespace {

// Widened before multiplying: 65536 x 65536 in 32 bits would wrap to 0 and let a far too small
// buffer pass.
constexpr std::size_t rgba_bytes(uint32_t width, uint32_t height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// Sets the parameters, chooses the stored format and uploads red-first RGBA
// pixels, scaling them to a max_texture_size square first when a side is too
// large (proportions are not kept: a texture of the show is always drawn
// over its whole coordinate range). Returns the new, bound texture.
GLuint upload_rgba(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, GLenum format,
                   GLenum filter, GLenum wrap, bool allow_compression) {
    // Without a current OpenGL context (the loaders run without a display
    // when fuzzed) there is nothing to upload into, and GLU would read the
    // missing version string.
    if (glGetString(GL_VERSION) == nullptr) return 0;
    // Declared outside the branch because pixels may point into it until the upload is done.
    std::vector<uint8_t> scaled;
    const uint32_t limit = static_cast<uint32_t>(std::max(gl_caps().max_texture_size, 0));
    // One side over the limit changes both: with a limit of 2048, a 4096 x 512 picture becomes
    // 2048 x 2048, so its height is enlarged.
    if (width > limit || height > limit) {
        scaled.assign(rgba_bytes(limit, limit), 0);
        gluScaleImage(GL_RGBA, static_cast<GLint>(width), static_cast<GLint>(height), GL_UNSIGNED_BYTE,
                      pixels.data(), static_cast<GLint>(limit), static_cast<GLint>(limit), GL_UNSIGNED_BYTE,
                      scaled.data());
        pixels = scaled;
        width = height = limit;
    }

    const ProfileScope measured(ProfileKind::step, "texture upload");
    const TextureStorage storage = texture_storage(format, filter, wrap, allow_compression);
    GLuint name = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &name);
    textures_state().made.push_back(name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, storage.wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, storage.wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, storage.mag_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, storage.min_filter);
    const GLsizei w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
    // storage.mipmaps comes from the same filter as min_filter. They must agree: a mipmap filter
    // on a texture with only level 0 leaves it incomplete, and it would not be drawn as a picture.
    if (storage.mipmaps) {
        // GLU refuses a 0-sided image, which leaves the texture empty as well.
        gluBuild2DMipmaps(GL_TEXTURE_2D, storage.internal_format, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
                          pixels.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, storage.internal_format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     w > 0 && h > 0 ? pixels.data() : nullptr);
    }
    return name;
}

// A decoded image as red-first RGBA: grey pictures are expanded (alpha 0
// until the caller sets it), colour pictures have red and blue exchanged.
// A picture that did not decode is 0 x 0.
struct RgbaPicture {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

RgbaPicture decode_rgba(const ShortStr& name) {
    RgbaPicture picture;
    ImageHeader header;
    std::vector<uint8_t> decoded;
    if (!image_decode(decoded, header, name, true)) return picture;
    picture.width = header.width;
    picture.height = header.height;
    const std::size_t count = std::size_t{header.width} * header.height;
    // 8 bits means one grey byte a pixel. Anything else is taken as four bytes with blue first, so
    // the decoded buffer is moved and changed in place, without a second copy.
    if (header.bits == 8) {
        picture.pixels.assign(count * 4, 0);
        pixels_gray_to_rgba(decoded, picture.pixels, count);
    } else {
        picture.pixels = std::move(decoded);
        pixels_swap_red_blue(picture.pixels, count);
    }
    return picture;
}

std::size_t pixel_count(const RgbaPicture& picture) {
    return std::size_t{picture.width} * picture.height;
}

}  // namespace

TextureStorage texture_storage(GLenum format, GLenum filter, GLenum wrap, bool allow_compression) {
    TextureStorage s;
    // With linear filtering GL_CLAMP mixes the border colour into the outermost texels, which can
    // show as a seam; GL_CLAMP_TO_EDGE does not.
    s.wrap = static_cast<GLint>(wrap == GL_CLAMP && gl_caps().has_edge_clamp ? GL_CLAMP_TO_EDGE : wrap);
    const bool nearest = filter == GL_NEAREST || filter == GL_NEAREST_MIPMAP_LINEAR ||
                         filter == GL_NEAREST_MIPMAP_NEAREST;
    // OpenGL accepts only GL_NEAREST or GL_LINEAR for magnification, so a mipmap filter is
    // reduced: GL_LINEAR_MIPMAP_LINEAR becomes GL_LINEAR.
    s.mag_filter = nearest ? GL_NEAREST : GL_LINEAR;
    s.min_filter = static_cast<GLint>(filter);

    GLenum internal = format;
    // Compression is decided before the depth. Once GL_RGBA has become GL_COMPRESSED_RGBA_ARB, the
    // depth tests no longer match it. In the other order a 32-bit depth would make it GL_RGBA8
    // first and compression would not apply.
    if (allow_compression && gl_caps().use_texture_compression) {
        if (internal == GL_RGBA) internal = GL_COMPRESSED_RGBA_ARB;
        else if (internal == GL_RGB) internal = GL_COMPRESSED_RGB_ARB;
    }
    // Only the unsized formats follow the launcher's texture depth; sized and
    // compressed ones are kept.
    if (settings().texture_depth == TextureDepth::bits16) {
        if (internal == GL_RGBA) internal = GL_RGBA4;
        else if (internal == GL_RGB) internal = GL_RGB4;
    } else if (settings().texture_depth == TextureDepth::bits32) {
        if (internal == GL_RGBA) internal = GL_RGBA8;
        else if (internal == GL_RGB) internal = GL_RGB8;
    }
    s.internal_format = static_cast<GLint>(internal);
    s.mipmaps = filter != GL_NEAREST && filter != GL_LINEAR;
    return s;
}

// A three-byte source is copied and stays as it was. A four-byte source is changed in place: the
// caller's buffer gets the new alpha, replacing its own, and the inverted colours.
GLuint texture_from_pixels(std::span<uint8_t> pixels, uint32_t width, uint32_t height, GLenum format,
                           GLenum filter, GLenum wrap, uint8_t alpha, bool three_byte_source, bool invert,
                           bool allow_compression) {
    const std::size_t count = std::size_t{width} * height;
    if (pixels.size() < count * (three_byte_source ? 3 : 4)) {
        // Not the pixels the caller promised: make the texture, but empty.
        return upload_rgba({}, 0, 0, format, filter, wrap, allow_compression);
    }
    std::vector<uint8_t> copy;
    std::span<uint8_t> rgba = pixels;
    if (three_byte_source) {
        copy.assign(count * 4, 0);
        pixels_rgb_to_rgba(pixels, copy, count);
        rgba = copy;
    }
    pixels_set_alpha(rgba, count, alpha);
    if (invert) pixels_invert_rgb(rgba, count);
    return upload_rgba(rgba, width, height, format, filter, wrap, allow_compression);
}

GLuint texture_from_image_file(const ShortStr& name, GLenum format, GLenum filter, GLenum wrap, uint8_t alpha,
                               bool invert, bool allow_compression) {
    RgbaPicture picture = decode_rgba(name);
    const std::size_t count = pixel_count(picture);
    pixels_set_alpha(picture.pixels, count, alpha);
    if (invert) pixels_invert_rgb(picture.pixels, count);
    return upload_rgba(picture.pixels, picture.width, picture.height, format, filter, wrap, allow_compression);
}

GLuint texture_from_image_files(const ShortStr& colour_name, const ShortStr& alpha_name, GLenum format,
                                GLenum filter, GLenum wrap, bool invert, bool allow_compression) {
    if (alpha_name.empty())
        return texture_from_image_file(colour_name, format, filter, wrap, 255, invert, allow_compression);

    RgbaPicture picture = decode_rgba(colour_name);
    const std::size_t count = pixel_count(picture);
    ImageHeader alpha_header;
    std::vector<uint8_t> alpha;
    // The header is read only after a successful decode. A mask must be 8-bit grey and of exactly
    // the picture's size.
    const bool alpha_fits = image_decode(alpha, alpha_header, alpha_name, true) && alpha_header.bits == 8 &&
                            alpha_header.width == picture.width && alpha_header.height == picture.height;
    if (alpha_fits) {
        pixels_alpha_from_gray(picture.pixels, alpha, count);
    } else {
        // An alpha mask that does not match its picture would leave pixels
        // without alpha or point past the picture: show the picture opaque.
        pixels_set_alpha(picture.pixels, count, 255);
    }
    if (invert) pixels_invert_rgb(picture.pixels, count);
    return upload_rgba(picture.pixels, picture.width, picture.height, format, filter, wrap, allow_compression);
}

// The limits come before the cast because converting NaN or a value outside 0..255 to a byte is
// undefined. Fractions are cut off: 0.5 at level 255 is 127.5 and gives 127.
uint8_t toon_ramp_byte(float component, int level) {
    // A float times a small integer is exact in double precision.
    const double value = static_cast<double>(component) * level;
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= 255.0) return 255;
    return static_cast<uint8_t>(value);
}

GLuint texture_create_toon_ramp(float red, float green, float blue) {
    uint8_t ramp[64 * 4];
    for (int i = 0; i < 64; ++i) {
        // Four bands of 16, 16, 24 and 8 texels. A component of 0.5 gives 0, 50, 115 and 127
        // across them.
        const int level = i < 16 ? 0 : i < 32 ? 100 : i < 56 ? 230 : 255;
        ramp[4 * i + 0] = toon_ramp_byte(red, level);
        ramp[4 * i + 1] = toon_ramp_byte(green, level);
        ramp[4 * i + 2] = toon_ramp_byte(blue, level);
        ramp[4 * i + 3] = 255;
    }
    GLuint name = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &name);
    textures_state().made.push_back(name);
    glBindTexture(GL_TEXTURE_1D, name);
    // Repeating would take the coordinate 1 back to the dark first band.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, gl_caps().has_edge_clamp ? GL_CLAMP_TO_EDGE : GL_CLAMP);
    // Nearest filtering keeps the steps between the bands hard; linear filtering would blend
    // neighbouring bands.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, ramp);
    return name;
}

// The texture must already have storage for this size, since glTexSubImage2D replaces texels and
// allocates none. If pixels is too short, the texture is left bound but unchanged.
void texture_update_pixels(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, GLuint texture) {
    const ProfileScope measured(ProfileKind::step, "texture update");
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (pixels.size() < rgba_bytes(width, height)) return;
    const uint32_t limit = static_cast<uint32_t>(std::max(gl_caps().max_texture_size, 0));
    const GLsizei w = static_cast<GLsizei>(std::min(width, limit));
    const GLsizei h = static_cast<GLsizei>(std::min(height, limit));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
}

void texture_copy_from_framebuffer(int32_t x, int32_t y, int32_t width, int32_t height, GLuint texture) {
    const ProfileScope measured(ProfileKind::step, "copy from the frame");
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    const int32_t w = std::min(width, gl_caps().max_texture_size);
    const int32_t h = std::min(height, gl_caps().max_texture_size);
    // The first x, y is the place in the texture and the second the place in the frame, so a pixel
    // keeps its coordinates. The texture must therefore reach x + w by y + h, not just w by h.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x, y, x, y, w, h);
}

// ---- Pixel passes ----------------------------------------------------------

namespace {
// Limits count to the whole pixels a buffer holds: 10 bytes at 4 a pixel allow 2. The passes below
// rely on it to stay inside their buffers, and an empty buffer makes them do nothing.
std::size_t fit(std::size_t count, std::size_t bytes, std::size_t size) { return std::min(count, bytes / size); }
}  // namespace

void pixels_swap_red_blue(std::span<uint8_t> buffer, std::size_t count) {
    count = fit(count, buffer.size(), 4);
    for (std::size_t i = 0; i < count; ++i) std::swap(buffer[4 * i], buffer[4 * i + 2]);
}

// The two buffers must not overlap: writing pixel 0 fills bytes 0 to 3, and byte 3 is where the
// source's pixel 1 starts. Alpha is left at 0 for pixels_set_alpha to fill.
void pixels_rgb_to_rgba(std::span<const uint8_t> source, std::span<uint8_t> destination, std::size_t count) {
    count = fit(fit(count, source.size(), 3), destination.size(), 4);
    for (std::size_t i = 0; i < count; ++i) {
        destination[4 * i + 0] = source[3 * i + 0];
        destination[4 * i + 1] = source[3 * i + 1];
        destination[4 * i + 2] = source[3 * i + 2];
        destination[4 * i + 3] = 0;
    }
}

void pixels_set_alpha(std::span<uint8_t> buffer, std::size_t count, uint8_t alpha) {
    count = fit(count, buffer.size(), 4);
    for (std::size_t i = 0; i < count; ++i) buffer[4 * i + 3] = alpha;
}

// A channel of 10 becomes 245, and a second pass restores it. Alpha is not touched, so this may
// run before or after the alpha is set.
void pixels_invert_rgb(std::span<uint8_t> buffer, std::size_t count) {
    count = fit(count, buffer.size(), 4);
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) buffer[4 * i + c] = static_cast<uint8_t>(255 - buffer[4 * i + c]);
}

// The alpha bytes are not written; decode_rgba zeroes the buffer beforehand so that they are
// defined.
void pixels_gray_to_rgba(std::span<const uint8_t> source, std::span<uint8_t> destination, std::size_t count) {
    count = fit(fit(count, source.size(), 1), destination.size(), 4);
    for (std::size_t i = 0; i < count; ++i)
        destination[4 * i + 0] = destination[4 * i + 1] = destination[4 * i + 2] = source[i];
}

// Only the alpha bytes change, and pixels beyond the shorter buffer keep theirs.
void pixels_alpha_from_gray(std::span<uint8_t> destination, std::span<const uint8_t> source, std::size_t count) {
    count = fit(fit(count, source.size(), 1), destination.size(), 4);
    for (std::size_t i = 0; i < count; ++i) destination[4 * i + 3] = source[i];
}
