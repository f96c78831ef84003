// The sprite and move-list definitions of the scene scripts: "PARAM" lines
// of the sections "SPRITES" and "MOVELISTS", appended to the two lists that
// the whole show shares.

#include "sprites/sprites_local.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "data/files.h"
#include "image/image.h"
#include "textures/textures.h"

// load_picture copies colour bytes straight into 32-bit words; this puts red into the lowest byte
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little,
              "pixels are handled as 32-bit words whose first byte is red");

namespace {

// Empty lists, the fast paths where this processor has them, fresh noise.
SpritesState start_state() {
    SpritesState s;
    // Asked of the processor at each start or reset, so a reset also undoes a path chosen by hand.
    s.movelist_simd = movelist_simd_available();
    s.picture_blit_path = picture_simd_available() ? BlitPath::simd : BlitPath::portable;
    return s;
}

}  // namespace

SpritesState& sprites_state() {
    // Made on first use: the loading code may reach it from anywhere.
    static SpritesState state = start_state();
    return state;
}

// Assigns over the same object: references to the state itself stay valid, but references to
// elements of its former lists do not.
void sprites_reset() { sprites_state() = start_state(); }

namespace {

// Largest grid a definition may ask for: far more vertices than a sprite
// ever shows, and a bound on the memory a script line can claim.
constexpr int32_t sprite_max_grid_side = 1024;
// 1 << 20 is 1048576 = 1024 * 1024, so a grid with both sides at their limit is just accepted.
constexpr int64_t sprite_max_grid_vertices = int64_t{1} << 20;

// ---- Numbers as the scripts write them ------------------------------------------------
// Decimal only: an optional sign, digits with an optional "." and an
// optional exponent. Anything else is not a number.

bool decimal_shape(std::string_view text, bool allow_fraction) {
    // Checks the whole text before std::from_chars sees it, which by itself would accept "inf" and
    // "nan" and stop quietly at trailing characters.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (allow_fraction && i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "", "-" and "."
    // fail.
    if (digits == 0) return false;
    if (allow_fraction && i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
        // An exponent mark needs digits after it, so "1e" and "1e+" are rejected.
        if (exp_digits == 0) return false;
    }
    // Anything left over, as in "12px", makes the text no number.
    return i == text.size();
}

bool parse_real(std::string_view text, float& out) {
    if (!decimal_shape(text, true)) return false;
    // std::from_chars does not take a leading plus. The shape check has already ensured that the
    // text is not empty and has no second sign.
    if (text.front() == '+') text.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Also fails for values outside the range of double, such as "1e999"; out is written only
    // after this check.
    if (ec != std::errc{} || end != text.data() + text.size()) return false;
    out = static_cast<float>(v);
    return true;
}

bool parse_int(std::string_view text, int32_t& out) {
    // No point and no exponent: "3.0" and "1e2" are not whole numbers here.
    if (!decimal_shape(text, false)) return false;
    if (text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // A value beyond 32 bits, such as "3000000000", yields an error code and leaves out unchanged.
    return ec == std::errc{} && end == text.data() + text.size();
}

// The texture of the first material of exactly this name; 0 when none.
uint32_t material_texture(std::string_view name) {
    // The name is resolved once, while the definition is read, and only the texture number is
    // kept. Materials must therefore be loaded before the sprites and move lists that name them;
    // an unknown name does not stop the definition.
    const Material* material = material_find(name);
    return material != nullptr ? material->texture : 0;
}

uint8_t colour_byte(float component) {
    // Rounded first and clamped afterwards, so out-of-range colours saturate instead of wrapping
    // in the cast: 0.2 gives 51, 2.0 gives 510 and then 255, -1.0 gives 0.
    const int32_t v = rnd(static_cast<long double>(component) * 255.0L);
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// ---- "SPRITES" ----------------------------------------------------------------

void one_key_track(SplineTrack& track, float x, float y, float z) {
    // The key needs the initialised track, and the tangents need the key, so the order matters.
    // With a single key the track has the same value at all times.
    spline_init(track, 1);
    spline_add_key(track, 0, 0.5f, x, y, z);
    spline_compute_tangents(track);
}

// Values: name, material, texture mode, width, height [, cols, rows].
void define_sprite(SpriteScriptReader& r) {
    const TextValues& v = r.values;
    const int32_t count = r.count;
    if (count < 5) return;
    // Built locally and appended as the last step, so a line rejected on the way leaves the shared
    // list unchanged.
    Sprite sprite;
    if (!parse_real(v[3], sprite.width) || !parse_real(v[4], sprite.height)) return;
    // The grid needs both numbers; with six values the lone sixth is ignored and the sprite gets
    // no grid.
    if (count >= 7) {
        if (!parse_int(v[5], sprite.cols) || !parse_int(v[6], sprite.rows)) return;
        // Zero is allowed: the arrays stay empty and draw_grid falls back to a quad. A side of 1
        // passes too, but draw_grid then draws nothing. The product is taken in 64 bits.
        if (sprite.cols < 0 || sprite.rows < 0 || sprite.cols > sprite_max_grid_side ||
            sprite.rows > sprite_max_grid_side ||
            int64_t{sprite.cols} * sprite.rows > sprite_max_grid_vertices)
            return;
        // These four sizes are the ones grid_complete() tests before a grid is drawn.
        const std::size_t n = static_cast<std::size_t>(sprite.cols) * static_cast<std::size_t>(sprite.rows);
        // Opaque white at every vertex, with all texture coordinates at 0, so until they are set
        // the whole grid shows a single point of the texture.
        sprite.grid_colours.assign(4 * n, 1.0f);
        sprite.grid_texcoords.assign(2 * n, 0.0f);
        sprite.cell_offsets.assign(n, CellVec{});
        sprite.cell_velocities.assign(n, CellVec{});
    }
    sprite.name = v[0];
    sprite.texture = material_texture(v[1]);
    // The comparison is exact, so "replace" in lower case gives modulate as well.
    sprite.texture_mode = v[2] == "REPLACE" ? sprite_mode_replace : sprite_mode_modulate;
    one_key_track(sprite.position, sprite_centre_x, sprite_centre_y, 0.0f);
    // White corners leave the texture's colours unchanged when it is modulated.
    for (SplineTrack& track : sprite.corner_colours) one_key_track(track, 1.0f, 1.0f, 1.0f);
    sprite_list().push_back(std::move(sprite));
}

// ---- "MOVELISTS" --------------------------------------------------------------

int32_t blend_from_word(std::string_view word) {
    // Words are matched exactly, in capitals; the numbers are the values stored in picture_blend.
    if (word == "CHROMA") return 1;
    if (word == "TRANS") return 2;
    if (word == "ADD") return 3;
    return 0;  // "SOLID", or any other word
}

// Decodes a picture into red-first 32-bit pixels; a file that does not
// decode leaves the picture empty. Grey pictures become grey colours.
void load_picture(MoveList& list, const ShortStr& file) {
    // Works on local buffers and touches the list only once the pixels are complete, so each early
    // return leaves the picture as it was.
    std::vector<uint8_t> pixels;
    ImageHeader header;
    if (!image_decode(pixels, header, file, true)) return;
    // Widened before multiplying, so that large header sizes do not overflow 32 bits.
    const std::size_t n = std::size_t{header.width} * header.height;
    if (n == 0) return;
    std::vector<uint8_t> rgba;
    // The sizes come from the header, so the decoded buffer is checked against them before it is
    // read: one byte per pixel for grey, four otherwise.
    if (header.bits == 8 && pixels.size() >= n) {
        rgba.assign(4 * n, 0);
        pixels_gray_to_rgba(pixels, rgba, n);
    } else if (pixels.size() >= 4 * n) {
        rgba = std::move(pixels);
        // Cuts off surplus bytes, so that exactly n pixels remain for the steps below.
        rgba.resize(4 * n);
    } else {
        return;
    }
    // Grey pixels pass through as well; with equal red and blue the swap changes nothing.
    pixels_swap_red_blue(rgba, n);
    list.picture.resize(n);
    // Four bytes per pixel become one word, in the layout that the static_assert at the top of the
    // file ensures.
    std::memcpy(list.picture.data(), rgba.data(), 4 * n);
    list.picture_width = header.width;
    list.picture_height = header.height;
}

// Values: name, material, width, height, then red, green, blue [, picture
// [, blend]] or [picture [, blend]].
void define_movelist(SpriteScriptReader& r) {
    const TextValues& v = r.values;
    const int32_t count = r.count;
    if (count < 4) return;
    int32_t width = 0, height = 0;
    if (!parse_int(v[2], width) || !parse_int(v[3], height)) return;
    // Map entries cannot address sides above 256; the clamps need 2.
    if (width < static_cast<int32_t>(movelist_min_side) || height < static_cast<int32_t>(movelist_min_side) ||
        width > static_cast<int32_t>(movelist_max_side) || height > static_cast<int32_t>(movelist_max_side))
        return;
    // Black unless the line gives a colour.
    float red = 0.0f, green = 0.0f, blue = 0.0f;
    int32_t picture_at = 4;
    // The number of values alone decides the form. With 6 values v[4] is the picture and v[5] the
    // blend word; with 7 or more v[4] to v[6] must be numbers and the picture moves to v[7]. A
    // black list therefore cannot have more than 6 values.
    if (count >= 7) {
        if (!parse_real(v[4], red) || !parse_real(v[5], green) || !parse_real(v[6], blue)) return;
        picture_at = 7;
    }

    MoveList list;
    // The list must have its size before the maps below are built from width and height.
    movelist_create(list, static_cast<uint32_t>(width), static_cast<uint32_t>(height), colour_byte(red),
                    colour_byte(green), colour_byte(blue));
    if (count > picture_at) {
        // A picture that cannot be loaded does not reject the line: the move list is still
        // defined, with an empty picture.
        load_picture(list, v[picture_at]);
        if (count > picture_at + 1) list.picture_blend = blend_from_word(v[picture_at + 1]);
    }
    list.name = v[0];
    list.texture = material_texture(v[1]);
    // One entry for each pixel, up to 65536 for 256 x 256, so both calls below are asked for the
    // full number.
    const uint32_t entries = list.width * list.height;
    movelist_build_map(list, entries, 2.5f, 0.1f, true);
    movelist_build_map(list, entries, 0.1f, 0.5f, false);
    movelist_list().push_back(std::move(list));
}

// The numbers are the indices into r.values that define_sprite reads; a change to either must be
// made in both.
constexpr TextValueRow sprite_values[] = {
    {0, "name", TextValueKind::name, "", "the sprite's name; the timeline's commands select it by a part of it"},
    {1, "material", TextValueKind::material, "", "its texture"},
    {2, "mode", TextValueKind::word, "MODULATE REPLACE", "the texture mode; another word gives MODULATE"},
    {3, "width", TextValueKind::number, "", "in screen units (the screen is 1.3333 wide, 1 high)"},
    {4, "height", TextValueKind::number, "", "in screen units"},
    {5, "cols", TextValueKind::whole, "0 ... 1024", "grid vertices a row (with rows: at most 1048576 vertices)"},
    {6, "rows", TextValueKind::whole, "0 ... 1024", "grid vertex rows"},
};

// The form with 7 or more values; the indices must match those define_movelist uses when
// picture_at is 7.
constexpr TextValueRow movelist_colour_values[] = {
    {0, "name", TextValueKind::name, "", "the move list's name; the timeline's commands select it by a part of it"},
    {1, "material", TextValueKind::material, "", "the texture the image is uploaded into (an empty picture)"},
    {2, "width", TextValueKind::whole, "2 ... 256", "pixels"},
    {3, "height", TextValueKind::whole, "2 ... 256", "pixels"},
    {4, "red", TextValueKind::number, "0 ... 1", "the colour the image starts with"},
    {5, "green", TextValueKind::number, "0 ... 1", ""},
    {6, "blue", TextValueKind::number, "0 ... 1", ""},
    {7, "picture", TextValueKind::file, "", "an image drawn into the move list by the timeline"},
    {8, "blend", TextValueKind::word, "SOLID CHROMA TRANS ADD", "how the picture is drawn; another word gives SOLID"},
};

// The form with 4 to 6 values, where define_movelist finds the picture at index 4.
constexpr TextValueRow movelist_black_values[] = {
    {0, "name", TextValueKind::name, "", "the move list's name; the timeline's commands select it by a part of it"},
    {1, "material", TextValueKind::material, "", "the texture the image is uploaded into (an empty picture)"},
    {2, "width", TextValueKind::whole, "2 ... 256", "pixels"},
    {3, "height", TextValueKind::whole, "2 ... 256", "pixels"},
    {4, "picture", TextValueKind::file, "", "an image drawn into the move list by the timeline"},
    {5, "blend", TextValueKind::word, "SOLID CHROMA TRANS ADD", "how the picture is drawn; another word gives SOLID"},
};

// The values of a move list depend on their number: with a colour from 7
// on, without one (black) below.
constexpr TextKeyRow<SpriteScriptReader> sprite_rows[] = {
    {"SPRITES", "PARAM", 5, text_values_any, sprite_values, define_sprite,
     "defines a sprite: a textured rectangle on the screen, optionally a grid of vertices"},
    {"MOVELISTS", "PARAM", 7, text_values_any, movelist_colour_values, define_movelist,
     "defines a move list filled with a colour: a warped software image shown through its material"},
    {"MOVELISTS", "PARAM", 4, 6, movelist_black_values, define_movelist,
     "defines a black move list: a warped software image shown through its material"},
};

void load_definitions(FileBuffer& buf) {
    ShortStr section;
    ShortStr line;
    for (;;) {
        int32_t is_section = 0;
        text_next_line(buf, line, is_section);
        // The section stays in force for the lines after it until another section line replaces
        // it.
        if (is_section != 0) {
            section = line;
            continue;
        }
        if (line.empty()) break;  // the end of the file
        ShortStr key;
        // A new reader for each line, so that no values of an earlier line remain in it.
        SpriteScriptReader r;
        r.count = text_split_key_values(line, key, r.values);
        // The count takes part in the search and so tells the two MOVELISTS rows apart. A line
        // that matches no row is skipped and loading goes on.
        if (const auto* row = text_key_find(sprite_script_keys(), section, key, r.count)) row->handler(r);
    }
}

}  // namespace

// A view of a constant table that lives as long as the program, so callers may keep it.
std::span<const TextKeyRow<SpriteScriptReader>> sprite_script_keys() { return sprite_rows; }

// Appends to the lists without clearing them, so several scripts add up; sprites_reset() is what
// empties them.
void sprites_load(std::string_view script_name) {
    FileBuffer buf;
    file_load(buf, script_name);
    load_definitions(buf);
    file_close(buf);
}

// The same path as sprites_load, with the script's bytes taken from memory.
void sprites_load_text(std::span<const uint8_t> text) {
    FileBuffer buf;
    file_load_bytes(buf, text);
    load_definitions(buf);
    file_close(buf);
}
