/*
 * Turns the definition lines of a scene script into named OpenGL textures and keeps them in one
 * table shared by the scripts. materials_load splits the lines and hands fitting ones to
 * define_material, which works out the choices, makes the picture from image files or the
 * generator's canvas, and appends the result. Format, filter and wrap carry over from line to line
 * through the reader, so the order of the lines matters. The table lives in TexturesState beside
 * the names of the textures made, and both are dropped together.
 */
#include "textures/textures_local.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <cmath>

#include "platform/gl.h"
#include "data/files.h"
#include "texgen/texgen.h"

TexturesState& textures_state() {
    static TexturesState state;
    return state;
}

// Forgets the table and the texture names without any OpenGL call; textures_release_all is the one
// that deletes the textures first.
void textures_reset() { textures_state() = TexturesState{}; }

void textures_release_all() {
    TexturesState& s = textures_state();
    // glGetString gives null when no context is current; the names are then dropped without a
    // delete call.
    if (!s.made.empty() && glGetString(GL_VERSION) != nullptr)
        glDeleteTextures(static_cast<GLsizei>(s.made.size()), s.made.data());
    // Given back, not kept: the next load may make far fewer.
    s = TexturesState{};
}

std::size_t textures_live_count() { return textures_state().made.size(); }

std::vector<Material>& material_table() { return textures_state().material_table; }

int32_t material_append(Material material) {
    if (material.name.size() > material_name_max) material.name.resize(material_name_max);
    std::vector<Material>& table = material_table();
    table.push_back(std::move(material));
    return static_cast<int32_t>(table.size() - 1);
}

// Of two materials with the same name the earlier one is found, since material_append accepts
// duplicates. The comparison is exact, so a name that was stored cut is not found by its full
// spelling.
int32_t material_find_index(std::string_view name) {
    const std::vector<Material>& table = material_table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

const Material* material_find(std::string_view name) {
    const int32_t i = material_find_index(name);
    return i < 0 ? nullptr : &material_table()[static_cast<std::size_t>(i)];
}

// When the name is unknown, texture keeps the value the caller gave it.
bool material_texture(std::string_view name, uint32_t& texture) {
    const Material* material = material_find(name);
    if (material == nullptr) return false;
    texture = material->texture;
    return true;
}

// ---- Values of a definition line ---------------------------------------------

double material_number(std::string_view text) {
    // std::from_chars refuses a leading plus, so one is removed: "+5" gives 5. "+-5" and "++5"
    // keep theirs and end as 0.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text has to be a number: "12px" stops early and gives 0, as does a value too large
    // for a double. "inf" does parse and is returned as infinity.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || std::isnan(v)) return 0.0;
    return v;
}

int32_t material_number_int(std::string_view text) {
    const double v = std::trunc(material_number(text));
    // Limited before the cast, because converting a double outside the int32 range is undefined:
    // "1e12" gives 2147483647, while "-2.9" gives -2.
    return static_cast<int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

uint8_t material_alpha_byte(std::string_view opacity) {
    // "0.5" comes to 127.5 and rounds to the even 128; "2" comes to 510 and is cut to 255 below.
    const int32_t a = rnd(static_cast<long double>(material_number(opacity)) * 255.0L);
    return static_cast<uint8_t>(std::clamp(a, 0, 255));
}

MaterialChoices material_choices(std::string_view format, std::string_view filter, std::string_view wrap,
                                 const MaterialChoices& prev) {
    MaterialChoices c = prev;
    struct Word {
        std::string_view text;
        GLenum value;
    };
    static constexpr Word formats[] = {{"RGBA", GL_RGBA},   {"RGB", GL_RGB},     {"RGBA4", GL_RGBA4},
                                       {"RGB4", GL_RGB4},   {"RGBA8", GL_RGBA8}, {"RGB8", GL_RGB8}};
    for (const Word& w : formats)
        if (format == w.text) c.format = w.value;
    if (filter == "MIP") c.filter = gl_caps().mipmap_filter;
    if (filter == "NORMAL") c.filter = gl_caps().plain_filter;
    if (filter == "NEAREST") c.filter = GL_NEAREST;
    // The edge-clamp replacement of GL_CLAMP is the upload's business.
    if (wrap == "REPEAT") c.wrap = GL_REPEAT;
    if (wrap == "CLAMP") c.wrap = GL_CLAMP;
    return c;
}

std::pair<int32_t, int32_t> screen_texture_size(bool windowed, int32_t window_width, int32_t window_height,
                                                int32_t max_texture_size) {
    if (windowed) return {max_texture_size, max_texture_size};
    // The doubling stops at the largest texture, which the limit below
    // would cut it to anyway; 64 bits, so no window size can overflow it.
    const auto cover = [max_texture_size](int32_t side, int64_t size) {
        while (size < side && size < max_texture_size) size *= 2;
        return static_cast<int32_t>(std::min<int64_t>(size, max_texture_size));
    };
    // A 1920 x 1080 screen with a limit of 4096 gives 2048 x 2048: 256 doubles three times and 128
    // four times. With a limit of 1024 both sides stop at 1024.
    return {cover(window_width, 256), cover(window_height, 128)};
}

// ---- The loader ---------------------------------------------------------------

namespace {

// Makes the texture from the generator's result layer and releases the
// canvas. A canvas left empty (a size of 0 or less) gives a texture
// without pixels.
GLuint texture_from_canvas(const MaterialChoices& c, uint8_t alpha, bool invert, bool compress) {
    const GLuint texture = texture_from_pixels(tex_layer(tex_result_layer), static_cast<uint32_t>(texgen_canvas().width),
                                               static_cast<uint32_t>(texgen_canvas().height), c.format, c.filter, c.wrap,
                                               alpha, true, invert, compress);
    // This has to wait for the upload: the span passed above points into the canvas's own storage.
    texgen_release();
    return texture;
}

void define_material(MaterialScriptReader& r) {
    const TextValues& v = r.values;
    MaterialChoices& choices = r.choices;
    Material m;
    m.name = v[0];
    // Written back to the reader, so the next line inherits these choices where its own words
    // match nothing.
    choices = material_choices(v[3], v[4], v[5], choices);
    const uint8_t alpha = material_alpha_byte(v[6]);
    const bool invert = material_number(v[7]) != 0.0;
    const bool compress = material_number(v[8]) != 0.0;
    const ShortStr& source = v[1];
    const ShortStr& second = v[2];

    if (source.find(".TEX") != ShortStr::npos) {
        const int32_t size = material_number_int(second);
        // texgen_create sets the section counts to 0, so the program file is read after it and run
        // last.
        texgen_create(size, size);
        texgen_read_program_file(source);
        texgen_run_program();
        m.texture = texture_from_canvas(choices, alpha, invert, compress);
        m.translucent = alpha < 255;
    } else if (source == "?") {
        int32_t w, h;
        if (second == "?") {
            const WindowSize window = gl_window_size();
            std::tie(w, h) = screen_texture_size(gl_caps().windowed, window.width, window.height,
                                                 gl_caps().max_texture_size);
        } else {
            // A size below 1 ends as an empty canvas and a texture without pixels.
            w = h = std::min(material_number_int(second), gl_caps().max_texture_size);
        }
        texgen_create(w, h);
        m.texture = texture_from_canvas(choices, alpha, invert, compress);
        m.translucent = alpha < 255;
    } else if (second == "?") {
        m.texture = texture_from_image_file(source, choices.format, choices.filter, choices.wrap, alpha, invert,
                                            compress);
        m.translucent = alpha < 255;
    } else {
        // The opacity in v[6] plays no part here. The mask's values are not examined either, so
        // even a fully opaque one is marked for blending.
        m.texture = texture_from_image_files(source, second, choices.format, choices.filter, choices.wrap, invert,
                                             compress);
        m.translucent = true;
    }
    // An image that fails to decode still gets its entry, so its name can be found.
    material_append(std::move(m));
}

// The leading numbers are the positions define_material reads from v, so the two have to change
// together.
constexpr TextValueRow material_values[] = {
    {0, "name", TextValueKind::name, "", "the name sprites, objects and the timeline find it by; its first 100 characters are kept"},
    {1, "source", TextValueKind::text, "",
     "an image file; a generator program (a name containing \".TEX\"); or \"?\" for an empty (black) picture"},
    {2, "second", TextValueKind::text, "",
     "with an image: an 8-bit alpha image, or \"?\" for none; with a program or \"?\": the size in pixels of "
     "both sides, or (for \"?\") \"?\" for a size from the display"},
    {3, "format", TextValueKind::word, "RGBA RGB RGBA4 RGB4 RGBA8 RGB8",
     "the texture's format; another word keeps the previous line's"},
    {4, "filter", TextValueKind::word, "MIP NORMAL NEAREST",
     "MIP: a mipmap chain; NORMAL: linear; another word keeps the previous line's"},
    {5, "wrap", TextValueKind::word, "REPEAT CLAMP", "another word keeps the previous line's"},
    {6, "alpha", TextValueKind::number, "0 ... 1", "the opacity of the whole texture (not with an alpha image)"},
    {7, "invert", TextValueKind::flag, "", "on: the colours are inverted"},
    {8, "compress", TextValueKind::flag, "", "on: stored compressed when the launcher's compression option is on"},
};

constexpr TextKeyRow<MaterialScriptReader> material_rows[] = {
    {"MATERIALS", "PARAM", 9, text_values_any, material_values, define_material,
     "defines a material: a named texture from an image, a generator program or an empty picture"},
};

}  // namespace

std::span<const TextKeyRow<MaterialScriptReader>> material_script_keys() { return material_rows; }

void materials_load(std::string_view script_name) {
    FileBuffer buf;
    file_load(buf, script_name);
    MaterialScriptReader r;
    r.choices = MaterialChoices{GL_RGBA, gl_caps().plain_filter, GL_REPEAT};
    ShortStr section, line, key;
    int32_t is_section = 0;
    while (buf.pos < buf.end) {
        text_next_line(buf, line, is_section);
        if (is_section) {
            section = line;
            continue;
        }
        if (line.empty()) continue;
        const int32_t count = text_split_key_values(line, key, r.values);
        // The count takes part in the search, so a line with too few values finds no handler and
        // define_material can read v[0] to v[8].
        if (const auto* row = text_key_find(material_script_keys(), section, key, count)) row->handler(r);
    }
    file_close(buf);
}
