// The show's own image files: a Haar wavelet codec. Every picture that comes
// from a file (material textures, sprite pictures, alpha masks, bump height
// maps) is stored in this format and decoded here during loading.
//
// A file is a 36-byte header, the quantiser table of each plane, then per
// plane a stream of 2-bit symbols and a stream of bit-packed magnitudes.
// Decoding rebuilds the coefficient planes, scales them back, runs the
// inverse transform level by level (smoothing blocks without detail) and
// converts the result to bytes. docs/images.md describes the format for
// authors. The encoder (kelp's "img encode") and PNG reading and writing
// for the tools are declared at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/common.h"

constexpr std::size_t image_header_size = 36;
// L, the levels field: the transform has L + 1 steps and the quantiser table
// L + 2 entries, of which the work table holds 18.
constexpr int image_max_levels = 16;
constexpr std::size_t image_table_size = image_max_levels + 2;
// Width x height limit. The format's 16-bit sides would allow 4 giga-pixels;
// a tiny file can claim that (a zero run covers up to 1024 coefficients and
// streams may end early), and the work memory is about 36 bytes per pixel
// and plane. 16 mega-pixels (4096 x 4096) is four times the largest texture.
constexpr uint64_t image_max_pixels = uint64_t{1} << 24;

// The first 36 bytes of an image file, little-endian and unaligned on disk.
struct ImageHeader {
    std::array<uint8_t, 3> signature{};  // not interpreted
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t bits = 0;    // 8: one grey plane; 24: luma and two colour differences
    uint8_t levels = 0;  // L
    std::array<uint32_t, 3> symbol_counts{};
    std::array<uint32_t, 3> value_counts{};
    std::array<uint8_t, 3> value_bits{};  // 1 to 8
};

ImageHeader image_header_parse(std::span<const uint8_t, image_header_size> bytes);
std::array<uint8_t, image_header_size> image_header_bytes(const ImageHeader& header);

// Number of planes (1 or 3) for an 8- or 24-bit header, 0 for any other depth.
int image_plane_count(const ImageHeader& header);

// Where everything lies in a file: byte offsets from the file's start.
struct ImagePlaneLayout {
    std::size_t table_offset = 0;    // L + 2 doubles
    std::size_t symbol_offset = 0;
    std::size_t symbol_bytes = 0;    // ceil(n / 4)
    std::size_t value_offset = 0;
    std::size_t value_bytes = 0;     // ceil(b * n / 8)
};
struct ImageLayout {
    int planes = 0;
    std::array<ImagePlaneLayout, 3> plane{};
    std::size_t end = 0;  // offset just after the last stream byte
};

// The layout a header promises, or nothing when it cannot be decoded within
// file_size bytes: bit depth other than 8 or 24, more than 16 levels, a value
// width outside 1..8, more pixels than image_max_pixels, or tables and
// streams that run past the end of the file.
std::optional<ImageLayout> image_layout(const ImageHeader& header, std::size_t file_size);

// Bytes of the decoded picture: width x height for 8 bits, x 4 for 24 bits.
std::size_t image_pixel_bytes(const ImageHeader& header);

// From this many pixels on, a picture is decoded on two threads (the colour
// differences beside the luma, then the lower half of the rows beside the
// upper half); below it a second thread would cost more than it saves.
constexpr uint64_t image_parallel_pixels = uint64_t{1} << 16;

// The only entry point the engine uses: reads the named file (a loose file or
// an archive entry), fills header and pixels and returns true. With allocate
// the pixel vector is resized to image_pixel_bytes (contents up to the new
// size kept); without it, it must already hold that many bytes. Output is
// 1 byte a pixel (8-bit) or blue, green, red, 0 (24-bit).
//
// When nothing can be decoded (a missing, short or damaged file, a depth
// other than 8 or 24, a pixel vector too small) it returns false, the pixels
// are left untouched and the header is all zero, so a caller that looks only
// at width, height and bits sees an empty picture.
bool image_decode(std::vector<uint8_t>& pixels, ImageHeader& header, const ShortStr& name,
                  bool allocate);

// The same from a file already in memory.
bool image_decode_bytes(std::span<const uint8_t> file, std::vector<uint8_t>& pixels,
                        ImageHeader& header, bool allocate);

// ---- The decoder's stages, in order (used by the encoder and the tests) ----

// Symbol k of a packed symbol stream (four to a byte, from bit 0 up).
inline uint8_t image_symbol_at(std::span<const uint8_t> bytes, std::size_t k) {
    return static_cast<uint8_t>((bytes[k >> 2] >> ((k & 3) * 2)) & 3);
}
// Value k of a stream of b-bit fields, least significant bit first.
uint8_t image_value_at(std::span<const uint8_t> bytes, std::size_t k, int bits);

// Rebuilds one coefficient plane in raster order from its streams. The plane
// must be cleared by the caller; positions the streams do not reach stay 0.
// Counts beyond what the byte spans hold are cut to them.
void coefficients_from_stream(std::span<int32_t> plane, std::span<const uint8_t> symbols,
                              uint32_t symbol_count, std::span<const uint8_t> values,
                              uint32_t value_count, int value_bits);

// The scale a quantiser entry stands for: 1 / entry, or 0 for an entry of 0.
double image_dequantize_scale(double entry);

// Multiplies every coefficient by the scale of its band into out (both
// width x height; out is written only inside the bands, which tile it).
// table holds levels + 2 entries.
void dequantize_plane(std::span<const int32_t> coefficients, std::span<double> out,
                      int32_t width, int32_t height, int32_t levels,
                      std::span<const double> table);

// Inverse transform in place: levels + 1 synthesis steps, coarsest first,
// on the w x h upper-left part of a plane whose rows are stride apart. A
// level of odd height or width keeps its last row or column as it is.
void inverse_haar(std::span<double> plane, int32_t width, int32_t height, int32_t stride,
                  int32_t levels);
// The same with caller's scratch memory of at least width x height doubles.
void inverse_haar(std::span<double> plane, int32_t width, int32_t height, int32_t stride, int32_t levels,
                  std::span<double> scratch);

// One synthesis step along a line of n low-pass samples lo[k * step] and n
// detail samples hi[k * step]: the two outputs of position y, with the
// zero-detail rule for interior positions. The decoder's loops make the same
// values with the same operations; the encoder uses it to foresee what the
// decoder will make.
void haar_synthesize_pair(const double* lo, const double* hi, std::ptrdiff_t step, int32_t n, int32_t y,
                          double& even, double& odd);

// 0 at or below 0 (and for NaN), 255 at or above 255, otherwise the nearest
// integer with halves to even.
uint8_t image_byte_from_value(double v);

void plane_to_bytes(std::span<const double> plane, std::span<uint8_t> out);

// Luma and colour differences to pixels of blue, green, red, 0.
void planes_to_bgr(std::span<const double> y, std::span<const double> u,
                   std::span<const double> v, std::span<uint8_t> out);

// The constants of the colour model and the transform.
constexpr double haar_factor = 0.7071067811865476;  // 1 / sqrt(2)
constexpr double colour_v_to_red = 1.140251;
constexpr double colour_u_to_blue = 2.028398;
constexpr double colour_green_scale = 1.694915;

// ---- Encoding (kelp's "img encode" command; the engine itself only decodes) --------

struct ImageEncodeOptions {
    int levels = -1;    // L (0 to 16); -1 picks one from the size
    int quality = 75;   // 1 to 100: higher is better and bigger
    bool grey = false;  // one grey plane (8 bits) instead of colour (24 bits)
};

// Encodes width x height pixels, red first, of 1 (grey), 3 (RGB) or 4 (RGBA,
// alpha ignored) bytes each. Colour input with grey set is reduced to its
// luma; grey input without grey set becomes a colour image with zero colour
// differences. Returns the file's bytes, or nothing with a message in error.
std::optional<std::vector<uint8_t>> image_encode(std::span<const uint8_t> pixels, int32_t width,
                                                 int32_t height, int channels,
                                                 const ImageEncodeOptions& options, std::string& error);

// ---- PNG files through libpng (kelp, capture, benchmarks; the engine reads none) ----

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA; 8 bits each
    std::vector<uint8_t> pixels;  // rows top first, no padding
};

// Reads a PNG of any kind as 8-bit samples, keeping whether it has colour
// and alpha. On failure returns false with a message naming the file.
bool png_read_file(const std::string& path, PngImage& image, std::string& error);

// The same from memory (the benchmark times this against the image decoder).
bool png_read_memory(const std::vector<uint8_t>& bytes, PngImage& image, std::string& error);

// Writes 1, 2, 3 or 4 channels of 8 bits.
bool png_write_file(const std::string& path, const PngImage& image, std::string& error);
