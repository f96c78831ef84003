// kelp img: the author's side of the show's image files. The engine only
// decodes them; this command makes them from PNG pictures, turns them back
// into PNG through the engine's own decoder, and describes what a file holds.
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "kelp.h"

namespace {

// The first argument picks one of three handlers, and each checks its own command line before it
// opens a file. Encoding takes the PNG bytes through png_samples, which brings them to the channel
// layout asked for, then through image_encode to the output file. Decoding hands the file to
// image_decode_bytes and reorders the result for the PNG writer. The info action decodes no
// pixels: it works from the header, the layout computed from it and the step tables. When decode
// or info fails, decode_problem goes back to the header to find the reason.
constexpr const char* usage_text =
    "usage:\n"
    "  kelp img encode IN.png OUT [--quality Q] [--levels L] [--grey | --alpha]\n"
    "  kelp img decode IN OUT.png\n"
    "  kelp img info IN\n"
    "\n"
    "encode   makes an image file from a PNG picture. Q is 1 to 100 (default 75):\n"
    "         higher looks better and makes a bigger file. L is 0 to 16 levels of\n"
    "         the transform (default: chosen from the size). --grey stores one grey\n"
    "         plane (8 bits) instead of colour; --alpha stores the PNG's alpha\n"
    "         channel as a grey picture, for the alpha file of a material.\n"
    "decode   writes the picture as the show will see it, through its own decoder:\n"
    "         a grey PNG for 8-bit files, an RGB PNG for 24-bit ones.\n"
    "info     prints the header, the quantisers and the sizes of every plane.\n"
    "\n"
    "exit codes: 0 done; 1 an input cannot be read or decoded, or the output\n"
    "cannot be written; 2 a wrong command line.\n";

using kelp::read_file;
using kelp::write_file;

// Takes plain decimal digits; a sign, a space or a trailing letter gives nullopt. A result is
// therefore never negative, which lets callers leave out that test.
std::optional<int> parse_int(const std::string& text) {
    // Nine digits make at most 999999999, which fits a 32-bit int, so the multiplication below
    // cannot overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Why a file cannot be decoded, in words an author can act on.
std::string decode_problem(const std::vector<uint8_t>& file) {
    // This test has to come first: the header is parsed from a fixed-size span, which needs that
    // many bytes to be there.
    if (file.size() < image_header_size)
        return "shorter than the 36-byte header (" + std::to_string(file.size()) + " bytes)";
    const ImageHeader h = image_header_parse(std::span<const uint8_t, image_header_size>(file.data(), image_header_size));
    if (h.bits != 8 && h.bits != 24) return "bits per pixel is " + std::to_string(h.bits) + ", not 8 or 24";
    if (h.levels > image_max_levels) return "levels is " + std::to_string(h.levels) + ", more than 16";
    // The product is taken in 64 bits because two sides of 65535 make 4294836225, more than a
    // 32-bit int holds.
    if (uint64_t{h.width} * h.height > image_max_pixels)
        return std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels is more than the decoder accepts";
    for (int p = 0; p < image_plane_count(h); ++p)
        if (h.value_bits[p] < 1 || h.value_bits[p] > 8)
            return "plane " + std::to_string(p + 1) + " has values of " + std::to_string(h.value_bits[p]) + " bits";
    // Reached by elimination, when no header field explains the refusal. If the decoder gains
    // another reason to refuse a file, it needs its own test above, or it will be reported as a
    // short file.
    return "the file ends before its tables and streams do";
}

// The PNG's pixels as 1 (grey) or 3 (RGB) bytes a pixel, or its alpha.
std::vector<uint8_t> png_samples(const PngImage& png, bool alpha, int& channels) {
    const std::size_t n = std::size_t{png.width} * png.height;
    const bool colour = png.channels >= 3;
    // Channel counts of 2 and 4 are grey and RGB with alpha added as the last byte of the pixel.
    const bool has_alpha = png.channels == 2 || png.channels == 4;
    std::vector<uint8_t> out;
    if (alpha) {
        channels = 1;
        // A PNG without an alpha channel counts as fully opaque, so its samples stay at 255.
        out.resize(n, 255);
        if (has_alpha)
            for (std::size_t i = 0; i < n; ++i) out[i] = png.pixels[i * png.channels + png.channels - 1];
        return out;
    }
    // The grey option plays no part here: a colour PNG still leaves with three channels, and
    // image_encode receives the option beside them.
    channels = colour ? 3 : 1;
    out.resize(n * channels);
    // The two strides differ when the PNG has alpha, which is how it is dropped: pixel 1 of an
    // RGBA picture is read from bytes 4 to 6 and written to bytes 3 to 5.
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) out[i * channels + c] = png.pixels[i * png.channels + c];
    return out;
}

int run_encode(const std::vector<std::string>& args) {
    // args[0] is the action word itself, so two file names make three arguments.
    if (args.size() < 3) return kelp::usage_error(usage_text, "img encode needs IN.png and OUT");
    const std::string& in = args[1];
    const std::string& out = args[2];
    ImageEncodeOptions options;
    bool alpha = false;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--grey" || a == "--gray") {
            options.grey = true;
        } else if (a == "--alpha") {
            alpha = true;
        } else if (a == "--quality" || a == "--levels") {
            if (i + 1 >= args.size()) return kelp::usage_error(usage_text, a + " needs a number");
            // Stepping i here consumes the value, so the loop does not take it for an option, and
            // args[i] in the messages below is the value.
            const std::optional<int> v = parse_int(args[++i]);
            if (a == "--quality") {
                if (!v || *v < 1 || *v > 100) return kelp::usage_error(usage_text, "--quality must be a number from 1 to 100, not \"" + args[i] + "\"");
                options.quality = *v;
            } else {
                // Zero is a valid number of levels, and parse_int gives nothing below it, so the
                // upper bound is enough.
                if (!v || *v > image_max_levels) return kelp::usage_error(usage_text, "--levels must be a number from 0 to 16, not \"" + args[i] + "\"");
                options.levels = *v;
            }
        } else {
            return kelp::usage_error(usage_text, "img encode: unknown option \"" + a + "\"");
        }
    }
    // Tested after the loop so that the order of the options does not matter, and before alpha
    // sets the grey option itself, which would otherwise look like a conflict.
    if (alpha && options.grey) return kelp::usage_error(usage_text, "--grey and --alpha exclude each other");
    if (alpha) options.grey = true;

    PngImage png;
    std::string error;
    // The PNG library reads the file by name; it is read here first so that
    // a missing file or a directory is told as every command tells it.
    std::vector<uint8_t> png_bytes;
    if (!kelp::read_nonempty_input(in, png_bytes)) return kelp::exit_failed;
    if (!png_read_memory(png_bytes, png, error)) return kelp::fail(in + ": " + error);
    // This limit also keeps the casts to int32_t below in range.
    if (png.width > 65535 || png.height > 65535)
        return kelp::fail(in + ": " + std::to_string(png.width) + " x " + std::to_string(png.height) +
                          " pixels; an image file holds at most 65535 a side");
    int channels = 0;
    const std::vector<uint8_t> samples = png_samples(png, alpha, channels);
    const auto file = image_encode(samples, static_cast<int32_t>(png.width), static_cast<int32_t>(png.height),
                                   channels, options, error);
    if (!file) return kelp::fail(in + ": " + error);
    // The output is written once the whole picture has been encoded, so a failed encode leaves an
    // existing file as it was.
    if (!write_file(out, *file)) return kelp::fail(out + ": cannot write");
    return 0;
}

int run_decode(const std::vector<std::string>& args) {
    if (args.size() != 3) return kelp::usage_error(usage_text, "img decode needs IN and OUT.png");
    const std::string& in = args[1];
    std::vector<uint8_t> file;
    if (!kelp::read_nonempty_input(in, file)) return kelp::exit_failed;
    std::vector<uint8_t> pixels;
    ImageHeader header;
    if (!image_decode_bytes(file, pixels, header, true))
        return kelp::fail(in + ": not a decodable image file: " + decode_problem(file));

    PngImage png;
    png.width = header.width;
    png.height = header.height;
    const std::size_t n = std::size_t{header.width} * header.height;
    // An 8-bit picture already has the PNG's layout of one byte a pixel, so its buffer is moved,
    // not copied.
    if (header.bits == 8) {
        png.channels = 1;
        png.pixels = std::move(pixels);
    } else {
        png.channels = 3;
        png.pixels.resize(n * 3);
        // Colour arrives as four bytes a pixel with blue first, and the fourth is dropped. Pixel 1
        // takes bytes 6, 5 and 4 as its red, green and blue.
        for (std::size_t i = 0; i < n; ++i) {
            png.pixels[3 * i + 0] = pixels[4 * i + 2];
            png.pixels[3 * i + 1] = pixels[4 * i + 1];
            png.pixels[3 * i + 2] = pixels[4 * i + 0];
        }
    }
    if (n == 0) return kelp::fail(in + ": the picture has no pixels; PNG cannot hold it");
    std::string error;
    if (!png_write_file(args[2], png, error)) return kelp::fail(error);
    return 0;
}

int run_info(const std::vector<std::string>& args) {
    if (args.size() != 2) return kelp::usage_error(usage_text, "img info needs IN");
    const std::string& in = args[1];
    std::vector<uint8_t> file;
    if (!kelp::read_nonempty_input(in, file)) return kelp::exit_failed;
    // Only a missing header stops the command here. Other problems are reported after the header
    // lines are printed, so that the author can see the values at fault.
    if (file.size() < image_header_size)
        return kelp::fail(in + ": not an image file: " + decode_problem(file));
    const ImageHeader h = image_header_parse(std::span<const uint8_t, image_header_size>(file.data(), image_header_size));
    std::printf("file:       %s (%zu bytes)\n", in.c_str(), file.size());
    std::printf("signature:  %02x %02x %02x\n", h.signature[0], h.signature[1], h.signature[2]);
    std::printf("size:       %u x %u\n", h.width, h.height);
    std::printf("bits:       %u (%s)\n", h.bits,
                h.bits == 8 ? "one grey plane" : h.bits == 24 ? "luma and two colour differences" : "not decodable");
    // Each transform step halves both sides, and there is one step more than the level number: 640
    // x 480 at level 3 takes 4 steps and leaves 40 x 30. The test against 16 keeps a bad header
    // from causing a shift wider than the type.
    std::printf("levels:     %u (%u transform steps, low-pass band %u x %u)\n", h.levels, h.levels + 1u,
                h.levels <= 16 ? h.width >> (h.levels + 1) : 0u, h.levels <= 16 ? h.height >> (h.levels + 1) : 0u);
    const std::optional<ImageLayout> layout = image_layout(h, file.size());
    if (!layout) return kelp::fail(in + ": not a decodable image file: " + decode_problem(file));

    static const char* const plane_names[3][3] = {{"grey", "", ""}, {"luma", "blue difference", "red difference"}};
    std::size_t tables = 0, streams = 0;
    for (int p = 0; p < layout->planes; ++p) {
        const ImagePlaneLayout& at = layout->plane[p];
        std::printf("plane %d (%s):\n", p + 1, plane_names[layout->planes == 1 ? 0 : 1][p]);
        std::printf("  symbols:  %u (%zu bytes at %zu)\n", h.symbol_counts[p], at.symbol_bytes, at.symbol_offset);
        std::printf("  values:   %u of %u bits (%zu bytes at %zu)\n", h.value_counts[p], h.value_bits[p],
                    at.value_bytes, at.value_offset);
        std::printf("  steps:   ");
        // A plane's table has levels + 2 entries, the last for the low-pass band. Level 3 gives
        // entries 0 to 4, which is 40 bytes.
        for (int i = 0; i <= h.levels + 1; ++i) {
            uint64_t bits = 0;
            // Entries are doubles stored low byte first. Building the bits from byte 7 down gives
            // the same value whatever the byte order of the machine.
            for (int k = 7; k >= 0; --k) bits = (bits << 8) | file[at.table_offset + 8 * i + k];
            const double entry = std::bit_cast<double>(bits);
            const double scale = image_dequantize_scale(entry);
            std::printf(" %s%.4g", i == h.levels + 1 ? "low-pass " : "", scale);
        }
        std::printf("\n");
        tables += (h.levels + 2u) * 8u;
        streams += at.symbol_bytes + at.value_bytes;
    }
    std::printf("bytes:      header 36, tables %zu, streams %zu, after the streams %zu\n", tables, streams,
                file.size() - layout->end);
    return 0;
}

int run_img(const std::vector<std::string>& args) {
    // A code of zero or more ends the command with that exit code; a negative one means there is
    // an action to run.
    if (const int code = kelp::help_or_usage(args, usage_text); code >= 0) return code;
    if (args[0] == "encode") return run_encode(args);
    if (args[0] == "decode") return run_decode(args);
    if (args[0] == "info") return run_info(args);
    return kelp::usage_error(usage_text, "unknown action \"" + args[0] + "\" (encode, decode or info)");
}

}  // namespace

KELP_COMMAND("img", "make, decode and describe the show's image files", run_img);
