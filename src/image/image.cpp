#include "image/image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "image/image_local.h"

namespace {

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void write_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void write_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

double read_f64(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    return std::bit_cast<double>(bits);
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

ImageHeader image_header_parse(std::span<const uint8_t, image_header_size> bytes) {
    const uint8_t* p = bytes.data();
    ImageHeader h;
    std::copy_n(p, 3, h.signature.begin());
    h.width = read_u16(p + 3);
    h.height = read_u16(p + 5);
    h.bits = p[7];
    h.levels = p[8];
    for (int i = 0; i < 3; ++i) {
        h.symbol_counts[i] = read_u32(p + 9 + 4 * i);
        h.value_counts[i] = read_u32(p + 21 + 4 * i);
        h.value_bits[i] = p[33 + i];
    }
    return h;
}

std::array<uint8_t, image_header_size> image_header_bytes(const ImageHeader& h) {
    std::array<uint8_t, image_header_size> out{};
    uint8_t* p = out.data();
    std::copy(h.signature.begin(), h.signature.end(), p);
    write_u16(p + 3, h.width);
    write_u16(p + 5, h.height);
    p[7] = h.bits;
    p[8] = h.levels;
    for (int i = 0; i < 3; ++i) {
        write_u32(p + 9 + 4 * i, h.symbol_counts[i]);
        write_u32(p + 21 + 4 * i, h.value_counts[i]);
        p[33 + i] = h.value_bits[i];
    }
    return out;
}

int image_plane_count(const ImageHeader& header) {
    if (header.bits == 8) return 1;
    if (header.bits == 24) return 3;
    return 0;
}

std::size_t image_pixel_bytes(const ImageHeader& header) {
    const std::size_t pixels = std::size_t{header.width} * header.height;
    if (header.bits == 8) return pixels;
    if (header.bits == 24) return pixels * 4;
    return 0;
}

std::optional<ImageLayout> image_layout(const ImageHeader& header, std::size_t file_size) {
    ImageLayout layout;
    layout.planes = image_plane_count(header);
    if (layout.planes == 0) return std::nullopt;
    if (header.levels > image_max_levels) return std::nullopt;
    if (uint64_t{header.width} * header.height > image_max_pixels) return std::nullopt;

    // All sums in 64 bits: counts are 32-bit and a file is far smaller.
    const uint64_t table_bytes = (uint64_t{header.levels} + 2) * 8;
    uint64_t offset = image_header_size;
    for (int p = 0; p < layout.planes; ++p) {
        layout.plane[p].table_offset = static_cast<std::size_t>(offset);
        offset += table_bytes;
    }
    for (int p = 0; p < layout.planes; ++p) {
        const int bits = header.value_bits[p];
        if (bits < 1 || bits > 8) return std::nullopt;
        const uint64_t symbol_bytes = ceil_div(header.symbol_counts[p], 4);
        const uint64_t value_bytes = ceil_div(uint64_t{header.value_counts[p]} * bits, 8);
        layout.plane[p].symbol_offset = static_cast<std::size_t>(offset);
        layout.plane[p].symbol_bytes = static_cast<std::size_t>(symbol_bytes);
        offset += symbol_bytes;
        layout.plane[p].value_offset = static_cast<std::size_t>(offset);
        layout.plane[p].value_bytes = static_cast<std::size_t>(value_bytes);
        offset += value_bytes;
        if (offset > file_size) return std::nullopt;
    }
    if (offset > file_size) return std::nullopt;
    layout.end = static_cast<std::size_t>(offset);
    return layout;
}

uint8_t image_value_at(std::span<const uint8_t> bytes, std::size_t k, int bits) {
    const uint64_t bit = uint64_t{k} * static_cast<uint64_t>(bits);
    const std::size_t byte = static_cast<std::size_t>(bit >> 3);
    const unsigned shift = static_cast<unsigned>(bit & 7);
    unsigned word = bytes[byte];
    // A field that crosses into the next byte takes its high bits from
    // that byte's low bits.
    if (shift + static_cast<unsigned>(bits) > 8) word |= static_cast<unsigned>(bytes[byte + 1]) << 8;
    return static_cast<uint8_t>((word >> shift) & ((1u << bits) - 1u));
}

void coefficients_from_stream(std::span<int32_t> plane, std::span<const uint8_t> symbols,
                              uint32_t symbol_count, std::span<const uint8_t> values,
                              uint32_t value_count, int value_bits) {
    if (value_bits < 1 || value_bits > 8) return;
    const uint64_t n_sym = std::min<uint64_t>(symbol_count, uint64_t{symbols.size()} * 4);
    const uint64_t n_val =
        std::min<uint64_t>(value_count, uint64_t{values.size()} * 8 / static_cast<uint64_t>(value_bits));
    const uint64_t count = plane.size();
    uint64_t c = 0, s = 0, v = 0;
    while (c < count && s < n_sym) {
        const uint8_t symbol = image_symbol_at(symbols, static_cast<std::size_t>(s));
        if (symbol == 0) {
            plane[static_cast<std::size_t>(c)] = 0;
            ++c;
            ++s;
        } else if (symbol == 1) {
            if (s + 1 >= n_sym || v >= n_val) break;
            const uint64_t high = image_symbol_at(symbols, static_cast<std::size_t>(s + 1));
            const uint64_t run =
                (high << value_bits) + image_value_at(values, static_cast<std::size_t>(v), value_bits);
            ++v;
            s += 2;
            // The run clears run + 1 coefficients, never past the plane.
            const uint64_t stop = std::min(count, c + run + 1);
            std::fill(plane.begin() + static_cast<std::ptrdiff_t>(c),
                      plane.begin() + static_cast<std::ptrdiff_t>(stop), 0);
            c += run + 1;
        } else {
            if (v >= n_val) break;
            const int32_t magnitude = image_value_at(values, static_cast<std::size_t>(v), value_bits);
            ++v;
            plane[static_cast<std::size_t>(c)] = symbol == 2 ? magnitude : -magnitude;
            ++c;
            ++s;
        }
    }
}

double image_dequantize_scale(double entry) { return entry == 0.0 ? 0.0 : 1.0 / entry; }

namespace {

// Scales the rectangle [x0, x1) x [y0, y1) of a plane.
void scale_rect(std::span<const int32_t> in, std::span<double> out, int32_t stride, int32_t x0,
                int32_t x1, int32_t y0, int32_t y1, double scale) {
    for (int32_t y = y0; y < y1; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int32_t x = x0; x < x1; ++x) out[row + x] = in[row + x] * scale;
    }
}

}  // namespace

void dequantize_plane(std::span<const int32_t> coefficients, std::span<double> out, int32_t width,
                      int32_t height, int32_t levels, std::span<const double> table) {
    for (int32_t i = 0; i <= levels; ++i) {
        const double scale = image_dequantize_scale(table[static_cast<std::size_t>(i)]);
        const int32_t w = width >> i, h = height >> i;
        const int32_t qw = width >> (i + 1), qh = height >> (i + 1);
        // The level's rectangle minus its upper-left quarter, row by row:
        // above the quarter's bottom only the columns right of it.
        scale_rect(coefficients, out, width, qw, w, 0, qh, scale);
        scale_rect(coefficients, out, width, 0, w, qh, h, scale);
    }
    const double scale = image_dequantize_scale(table[static_cast<std::size_t>(levels) + 1]);
    scale_rect(coefficients, out, width, 0, width >> (levels + 1), 0, height >> (levels + 1), scale);
}

namespace {

// Where an interior block has no detail, each output may lean a fifth
// towards its neighbouring block, which hides the block edges of smooth
// gradients; the far-side checks keep steps and flat areas exact.
inline void synthesize(const double* lo, const double* hi, std::ptrdiff_t step, int32_t n, int32_t y,
                       double& even, double& odd) {
    const auto L = [&](int32_t k) { return lo[k * step]; };
    const auto H = [&](int32_t k) { return hi[k * step]; };
    const double l = L(y), h = H(y);
    if (y == 0 || y == n - 1 || h != 0.0) {
        even = (l + h) * haar_factor;
        odd = (l - h) * haar_factor;
        return;
    }
    if (H(y - 1) == 0.0 && L(y + 1) != l && (y == n - 2 || L(y + 2) != L(y + 1)))
        even = (0.8 * l + 0.2 * L(y - 1)) * haar_factor;
    else
        even = l * haar_factor;
    if (H(y + 1) == 0.0 && L(y - 1) != l && (y == 1 || L(y - 2) != L(y - 1)))
        odd = (0.8 * l + 0.2 * L(y + 1)) * haar_factor;
    else
        odd = l * haar_factor;
}

}  // namespace

void haar_synthesize_pair(const double* lo, const double* hi, std::ptrdiff_t step, int32_t n, int32_t y,
                          double& even, double& odd) {
    synthesize(lo, hi, step, n, y, even, odd);
}

void inverse_haar(std::span<double> plane, int32_t width, int32_t height, int32_t stride,
                  int32_t levels) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    const auto scratch = std::make_unique_for_overwrite<double[]>(n);
    inverse_haar(plane, width, height, stride, levels, std::span<double>(scratch.get(), n));
}

void inverse_haar(std::span<double> plane, int32_t width, int32_t height, int32_t stride, int32_t levels,
                  std::span<double> scratch) {
    if (levels > 0) inverse_haar(plane, width / 2, height / 2, stride, levels - 1, scratch);
    if (width <= 0 || height <= 0) return;

    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t st = static_cast<std::size_t>(stride);
    const int32_t hh = height / 2, hw = width / 2;
    double* p = plane.data();

    // Vertical synthesis into t (this level's size, rows w apart). Every
    // pair first gets the plain sums; interior pairs whose detail is zero
    // are then redone with the zero-detail rule. An odd last row has no
    // partner and is carried over.
    // Every element of t is written before it is read.
    const std::span<double> t = scratch.first(w * static_cast<std::size_t>(height));
    for (int32_t y = 0; y < hh; ++y) {
        const double* lo = p + static_cast<std::size_t>(y) * st;
        const double* hi = p + static_cast<std::size_t>(y + hh) * st;
        double* even_row = t.data() + (2 * static_cast<std::size_t>(y)) * w;
        double* odd_row = even_row + w;
        for (std::size_t x = 0; x < w; ++x) {
            even_row[x] = (lo[x] + hi[x]) * haar_factor;
            odd_row[x] = (lo[x] - hi[x]) * haar_factor;
        }
        if (y == 0 || y == hh - 1) continue;
        for (std::size_t x = 0; x < w; ++x)
            if (hi[x] == 0.0)
                synthesize(p + x, p + static_cast<std::size_t>(hh) * st + x, static_cast<std::ptrdiff_t>(st), hh, y,
                           even_row[x], odd_row[x]);
    }
    if (height % 2 != 0)
        std::copy_n(p + static_cast<std::size_t>(height - 1) * st, w,
                    t.data() + static_cast<std::size_t>(height - 1) * w);

    // Horizontal synthesis from t back into the plane, row by row, the same
    // way; an odd last column is carried over.
    for (int32_t r = 0; r < height; ++r) {
        const double* row = t.data() + static_cast<std::size_t>(r) * w;
        const double* hi = row + hw;
        double* out = p + static_cast<std::size_t>(r) * st;
        for (int32_t x = 0; x < hw; ++x) {
            out[2 * x] = (row[x] + hi[x]) * haar_factor;
            out[2 * x + 1] = (row[x] - hi[x]) * haar_factor;
        }
        for (int32_t x = 1; x < hw - 1; ++x)
            if (hi[x] == 0.0) synthesize(row, hi, 1, hw, x, out[2 * x], out[2 * x + 1]);
        if (width % 2 != 0) out[width - 1] = row[width - 1];
    }
}

uint8_t image_byte_from_value(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    // Adding and taking away 2^52 leaves no fraction bits, so the sum is
    // rounded to an integer in the default mode: nearest, halves to even.
    // (Exact for 0 < v < 2^52; four times a pixel, much faster than rnd.)
    constexpr double shift = 4503599627370496.0;
    return static_cast<uint8_t>((v + shift) - shift);
}

void plane_to_bytes(std::span<const double> plane, std::span<uint8_t> out) {
    const std::size_t n = std::min(plane.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = image_byte_from_value(plane[i]);
}

void planes_to_bgr(std::span<const double> y, std::span<const double> u, std::span<const double> v,
                   std::span<uint8_t> out) {
    const std::size_t n = std::min({y.size(), u.size(), v.size(), out.size() / 4});
    for (std::size_t i = 0; i < n; ++i) {
        const double luma = y[i];
        const double red = luma + colour_v_to_red * v[i];
        const double blue = luma + colour_u_to_blue * u[i];
        const double green = (luma - 0.3 * red - 0.11 * blue) * colour_green_scale;
        out[4 * i + 0] = image_byte_from_value(blue);
        out[4 * i + 1] = image_byte_from_value(green);
        out[4 * i + 2] = image_byte_from_value(red);
        out[4 * i + 3] = 0;
    }
}

namespace {

// Work memory of one call, shared by its planes.
struct DecodeWork {
    std::vector<int32_t> coefficients;
    std::unique_ptr<double[]> scratch;
    std::size_t n = 0;
    explicit DecodeWork(std::size_t pixels)
        : coefficients(pixels), scratch(std::make_unique_for_overwrite<double[]>(pixels)), n(pixels) {}
};

// One plane from its table and streams to values after the inverse transform.
std::vector<double> decode_plane(std::span<const uint8_t> file, const ImageHeader& header,
                                 const ImagePlaneLayout& at, int p, DecodeWork& work) {
    const int32_t w = header.width, h = header.height, levels = header.levels;

    std::array<double, image_table_size> table{};
    for (int i = 0; i <= levels + 1; ++i) table[i] = read_f64(file.data() + at.table_offset + 8 * i);

    // Cleared first: a stream that ends early leaves zeros behind.
    std::fill(work.coefficients.begin(), work.coefficients.end(), 0);
    coefficients_from_stream(work.coefficients, file.subspan(at.symbol_offset, at.symbol_bytes),
                             header.symbol_counts[p], file.subspan(at.value_offset, at.value_bytes),
                             header.value_counts[p], header.value_bits[p]);
    std::vector<double> plane(work.n, 0.0);
    dequantize_plane(work.coefficients, plane, w, h, levels,
                     std::span<const double>(table).first(static_cast<std::size_t>(levels) + 2));
    inverse_haar(plane, w, h, w, levels, std::span<double>(work.scratch.get(), work.n));
    return plane;
}

}  // namespace

bool image_decode_bytes(std::span<const uint8_t> file, std::vector<uint8_t>& pixels, ImageHeader& header,
                        bool allocate) {
    header = ImageHeader{};
    if (file.size() < image_header_size) return false;
    const ImageHeader read = image_header_parse(file.first<image_header_size>());
    const std::optional<ImageLayout> layout = image_layout(read, file.size());
    if (!layout) return false;
    const std::size_t need = image_pixel_bytes(read);
    if (!allocate && pixels.size() < need) return false;

    DecodeWork work(std::size_t{read.width} * read.height);
    if (layout->planes == 1) {
        const std::vector<double> grey = decode_plane(file, read, layout->plane[0], 0, work);
        if (allocate) pixels.resize(need);
        plane_to_bytes(grey, std::span<uint8_t>(pixels).first(need));
    } else {
        const std::vector<double> y = decode_plane(file, read, layout->plane[0], 0, work);
        const std::vector<double> u = decode_plane(file, read, layout->plane[1], 1, work);
        const std::vector<double> v = decode_plane(file, read, layout->plane[2], 2, work);
        if (allocate) pixels.resize(need);
        planes_to_bgr(y, u, v, std::span<uint8_t>(pixels).first(need));
    }
    header = read;
    return true;
}

bool image_decode(std::vector<uint8_t>& pixels, ImageHeader& header, const ShortStr& name, bool allocate) {
    const std::vector<uint8_t> file = image_file_contents(name);
    return image_decode_bytes(file, pixels, header, allocate);
}
