// The scene definitions of a scene script: the sections "3DS" (a scene from
// a model file and its scene-wide options, particle systems), "LODTERRAIN"
// (a terrain and its scene), "OBJS" (options of the current scene's
// objects) and "LIGHTS" (options of its lights). Every scene is finished
// once, when the next scene starts or the file ends.
//
// Options act on the scene that this file opened and has not finished yet,
// and on nothing else: a line before the file's first scene, or after a
// "3DS" header that has not named its scene yet, would otherwise change a
// scene that is already finished, possibly another script's.
//
// The keys are rows (scene_rows, at the end of the handlers): the reader
// finds a line's row by section, key and value count and calls its handler.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "data/files.h"
#include "image/image.h"
#include "platform/gl.h"
#include "scene/scene.h"
#include "scene/scene_local.h"
#include "textures/textures.h"

namespace {

// What a line computes once for all the objects it selects.
struct ObjectLine {
    // "TEXTUREMAP" with a screen-grab scale.
    bool grab_scaled = false;
    // Both factors are the same for every object the line selects, so screen_grab_scale works them
    // out for the first object and obj_texturemap reuses them for the rest.
    ld grab_u = 1.0L, grab_v = 1.0L;
    // "BUMPMAP" with an image.
    bool bump_decoded = false;
    // Stays empty, with a size of 0 by 0, when the image can't be decoded. obj_bumpmap copies it
    // into each selected object rather than moving it, because the next object needs it too.
    std::vector<uint8_t> bump_pixels;
    int32_t bump_width = 0, bump_height = 0;
};

}  // namespace

// What one call of the loader keeps from line to line.
struct SceneScriptReader {
    // Compared with the section column of scene_rows; under a header that has no rows there, every
    // line finds no handler and is passed over.
    ShortStr section;          // the current section, empty before the first header
    // Set by scene_name and terrain_param, cleared by read_definitions when it finishes the scene.
    // open_scene relies on it, because the last scene in the list may belong to an earlier script.
    bool scene_open = false;   // a scene of this file is not finished yet
    // One field serves both sections and no header or new scene clears it, so a name chosen under
    // "OBJS" still selects under "LIGHTS" until a "CURRENTLIGHT" line replaces it.
    ShortStr current_name;     // the selector of "CURRENTOBJ" and "CURRENTLIGHT"
    // Starts at 1 so that the first light gets one whole phase step and not 0; only current_light
    // sets it back.
    int32_t pulsate_counter = 1;

    // The definition line being read.
    ShortStr key;
    // Reused from line to line. A handler may count on the values its row's minimum promises and
    // must test count before it reads one beyond that.
    TextValues values{};
    // Also decides between rows that share a key: "FLEX" with 11 values sets up a soft body, with
    // 1 to 10 it ends one.
    int32_t count = 0;
    ObjectLine line;

    // The index is not compared with count here; that is left to the handler and its row.
    const ShortStr& value(int32_t i) const { return values[static_cast<std::size_t>(i)]; }
};

namespace {

// ---- Values ----------------------------------------------------------------------

bool non_zero(std::string_view text) { return script_number_ld(text) != 0.0L; }

// Takes the values i, i + 1 and i + 2, so the caller must know that all three were given.
Vec3 vec3_at(const SceneScriptReader& r, int32_t i) {
    return Vec3{script_number(r.value(i)), script_number(r.value(i + 1)), script_number(r.value(i + 2))};
}

// "MODULATE" or "REPLACE"; any other word leaves the mode as it was.
void mode_word(std::string_view word, int32_t& mode) {
    // In OpenGL modulating multiplies the texture by the lit colour, while replacing shows the
    // texture as it is. The words are compared exactly as written.
    if (word == "MODULATE") mode = GL_MODULATE;
    else if (word == "REPLACE") mode = GL_REPLACE;
}

// As with mode_word, an unknown word is no error: the factor keeps its default or what an earlier
// line gave it.
void blend_src_word(std::string_view word, int32_t& factor) {
    if (word == "SRCA") factor = GL_SRC_ALPHA;
    else if (word == "DSTC") factor = GL_DST_COLOR;
    else if (word == "ONE") factor = GL_ONE;
}

// The toon pass's destination knows fewer words than an object's.
void blend_dst_word(std::string_view word, int32_t& factor, bool toon) {
    // With toon set, "ONEM" falls through like an unknown word and the factor stays as it was.
    if (word == "ONE") factor = GL_ONE;
    else if (word == "SRCC") factor = GL_SRC_COLOR;
    else if (word == "ONEM" && !toon) factor = GL_ONE_MINUS_SRC_ALPHA;
}

// The texture of the first material named exactly name; the field stays
// when there is none.
bool material_texture_of(std::string_view name, uint32_t& texture) {
    // The handlers here ignore the result: for them a missing material just means that the object
    // keeps the texture it had.
    const Material* m = material_find(name);
    if (m == nullptr) return false;
    texture = m->texture;
    return true;
}

// Flares take the last material of the name.
void last_material_texture(std::string_view name, uint32_t& texture) {
    const std::vector<Material>& table = material_table();
    // Walking backwards makes the latest definition win: of two materials with the same name at
    // places 3 and 7, this takes 7 where material_texture_of takes 3.
    for (auto it = table.rbegin(); it != table.rend(); ++it)
        if (it->name == name) {
            texture = it->texture;
            return;
        }
}

// A name is selected when, upper-cased, it contains the current name; an
// empty current name selects nothing.
bool selected(std::string_view name, std::string_view current) {
    // Only the object's name is upper-cased, so the script must write its selector in capitals:
    // "LAMP" selects "Lamp01", "lamp" selects nothing. The test for empty is needed because find
    // reports an empty text in every name.
    return !current.empty() && ascii_upper(name).find(current) != std::string::npos;
}

// ---- What a handler acts on ---------------------------------------------------------

// The scene this file has open; null when there is none.
Scene* open_scene(const SceneScriptReader& r) {
    std::vector<Scene>& scenes = scene_state().scene_list;
    // The pointer is good only until another scene is appended, since the vector may then move its
    // elements. That is why handlers fetch it anew for each line.
    return r.scene_open && !scenes.empty() ? &scenes.back() : nullptr;
}

// A handler of a "3DS" option: the open scene.
template <void (*option)(Scene&, SceneScriptReader&)>
void on_scene(SceneScriptReader& r) {
    // The option is a template argument, so each wrapped option is an ordinary function with the
    // one signature the rows hold. Without an open scene the line has no effect.
    if (Scene* scene = open_scene(r)) option(*scene, r);
}

// A handler of an "OBJS" option: every selected object of the open scene.
template <void (*option)(SceneObject&, SceneScriptReader&)>
void on_objects(SceneScriptReader& r) {
    Scene* scene = open_scene(r);
    // selected would turn down an empty name for each object as well; returning here saves the
    // walk.
    if (scene == nullptr || r.current_name.empty()) return;
    // The option runs once per selected object with the same reader, so work that belongs to the
    // line and not to the object has to be kept in r.line.
    for (SceneObject& obj : scene->objects)
        if (selected(obj.name, r.current_name)) option(obj, r);
}

// Options that size arrays once for the mesh: a terrain's mesh changes its
// vertex and face counts every frame, they would overrun it.
template <void (*option)(SceneObject&, SceneScriptReader&)>
void unless_terrain_mesh(SceneObject& obj, SceneScriptReader& r) {
    // Tested object by object: when a name selects a terrain mesh and ordinary meshes together,
    // the ordinary ones still get the option.
    if (!obj.terrain_mesh) option(obj, r);
}
template <void (*option)(SceneObject&, SceneScriptReader&)>
void on_rigid_meshes(SceneScriptReader& r) {
    // The guard has the signature of an option itself, so on_objects does the selecting and the
    // guard only turns terrain meshes away.
    on_objects<unless_terrain_mesh<option>>(r);
}

// A handler of a "LIGHTS" option: every selected light of the open scene.
template <void (*option)(SceneLight&, SceneScriptReader&)>
void on_lights(SceneScriptReader& r) {
    // Lights are visited in the order of the scene's list, and light_pulsate hands out its phases
    // in that order.
    if (Scene* scene = open_scene(r))
        for (SceneLight& light : scene->lights)
            if (selected(light.name, r.current_name)) option(light, r);
}

// ---- "3DS" -------------------------------------------------------------------------

void scene_name(SceneScriptReader& r) {
    // The scene is built in place at the end of the list, where open_scene and finish_scene look
    // for it. Appending may move the other scenes, so no reference to one may be held across this
    // line.
    Scene& scene = scene_state().scene_list.emplace_back();
    load_3ds(r.value(0), scene);
    scene.name = short_str(r.value(0));
    // Set whatever load_3ds found, so the options after a failed load act on that new scene and
    // not on the one before it.
    r.scene_open = true;
}

// Stores an index and not a pointer, so the terrain list may grow later. Only terrains that
// already exist when the line is read can be found; with an unknown name the index stays as it
// was.
void scene_terrain(Scene& scene, SceneScriptReader& r) {
    const std::vector<Terrain>& terrains = scene_state().terrain_list;
    for (std::size_t i = 0; i < terrains.size(); ++i)
        if (terrains[i].name == r.value(0)) {
            scene.terrain_index = static_cast<int32_t>(i);
            break;
        }
}

void scene_ambient(Scene& scene, SceneScriptReader& r) {
    scene.ambient = vec3_at(r, 0);
    scene.ambient_enabled = true;
}

// Reached by an "AMBIENT" line without values. The unnamed reader parameter is there only because
// on_scene asks for that signature.
void scene_ambient_off(Scene& scene, SceneScriptReader&) {
    scene.ambient = Vec3{};
    scene.ambient_enabled = false;
}

// Any number but 0 switches on, even -1 or 0.5. A word such as "ON" is no number, reads as 0 and
// so switches off.
void scene_shadow(Scene& scene, SceneScriptReader& r) { scene.shadow_enabled = non_zero(r.value(0)); }
void scene_add_shadow(Scene& scene, SceneScriptReader& r) { scene.add_shadow = non_zero(r.value(0)); }
void scene_shadow_strength(Scene& scene, SceneScriptReader& r) { scene.shadow_strength = script_number(r.value(0)); }

// All six values come from one line, so fog can't be changed in part: a line with fewer values
// matches no row and leaves the fog alone.
void scene_fog(Scene& scene, SceneScriptReader& r) {
    scene.fog_color = vec3_at(r, 0);
    scene.fog_density = script_number(r.value(3));
    scene.fog_start = script_number(r.value(4));
    scene.fog_end = script_number(r.value(5));
    scene.fog_enabled = true;
}

void scene_morph_option(Scene& scene, SceneScriptReader& r) {
    // The scale counts only when all three factors are there; with two or three values on the line
    // it stays 1 1 1.
    const Vec3 scale = r.count >= 4 ? vec3_at(r, 1) : Vec3{1.0f, 1.0f, 1.0f};
    // Works at once on the vertices as they now are, so the order of lines matters: a "VERTEXFX"
    // line after this one copies the scaled shape, one before it the unscaled shape.
    scene_morph(scene, scale, script_whole(r.value(0)));
}

void particle_systems(Scene& scene, SceneScriptReader& r) {
    // Matched against upper-cased light names below, so it has to be written in capitals, like a
    // "CURRENTLIGHT" name.
    const ShortStr& light_name = r.value(0);
    // Builds one system. Colour, position and name differ from light to light, the rest comes from
    // the line and is the same for each; a null light_colour means that no light matched.
    auto make = [&](const Vec3* light_colour, const Vec3& position, std::string_view name) {
        float colour[3];
        const float light_rgb[3] = {light_colour ? light_colour->x : 0.0f, light_colour ? light_colour->y : 0.0f,
                                    light_colour ? light_colour->z : 0.0f};
        for (int k = 0; k < 3; ++k) {
            const ShortStr& v = r.value(2 + k);
            // Each component decides for itself: "0.5 ? ?" at a light of colour 1 0.8 0.2 gives
            // 0.5 0.8 0.2. Without a light the "?" goes through the number reader like any other
            // text.
            colour[k] = (v == "?" && light_colour) ? light_rgb[k] : script_number(v);
        }
        // This reference must not outlive the call, because the next append may move the systems.
        ParticleSystem& ps = scene.particle_systems.emplace_back();
        particle_system_init(ps, colour[0], colour[1], colour[2], position, vec3_at(r, 8), vec3_at(r, 11),
                             script_whole(r.value(14)), script_whole(r.value(15)), script_whole(r.value(16)), script_number(r.value(17)),
                             script_number(r.value(18)), script_number(r.value(19)));
        if (non_zero(r.value(20))) particle_system_reset(ps);
        ps.invert_growth = non_zero(r.value(21));
        // Comes after the set-up, so an unknown material leaves the texture that the set-up left
        // in the system.
        material_texture_of(r.value(1), ps.texture);
        ps.texture_mode = GL_MODULATE;
        ps.name = short_str(name);
    };
    bool matched = false;
    // Appending particle systems leaves the lights where they are.
    for (const SceneLight& light : scene.lights) {
        // The same containment test as in selected, but without its check for an empty name, which
        // find would report in every light.
        if (ascii_upper(light.name).find(light_name) == std::string::npos) continue;
        matched = true;
        make(&light.color, light.position, light.name);
    }
    // The point in values 5 to 7 is used only here; once a single light has matched, the lights'
    // own positions replace it. The system then takes the name written in the script.
    if (!matched) make(nullptr, vec3_at(r, 5), light_name);
}

// ---- "LODTERRAIN" ----------------------------------------------------------------

void terrain_param(SceneScriptReader& r) {
    // Only a scene that the terrain really made is open for the options.
    if (terrain_create(std::span<const ShortStr>(r.values.data(), static_cast<std::size_t>(r.count))) >= 0)
        r.scene_open = true;
}

// ---- "OBJS" ----------------------------------------------------------------------

// The part of a window copy that the window fills, as scales of u and v;
// worked out once a line.
void screen_grab_scale(SceneScriptReader& r) {
    ObjectLine& line = r.line;
    // read_definitions clears line for every script line, so the factors are computed again for
    // the next one.
    if (line.grab_scaled) return;
    line.grab_scaled = true;
    const WindowSize window = gl_window_size();
    const auto [tw, th] = screen_texture_size(gl_caps().windowed, window.width, window.height,
                                              gl_caps().max_texture_size);
    // The window fills only part of the texture. With a window 800 wide, a texture 1024 wide and a
    // script value of 1, the factor is 1 * 800 / 1024 = 0.78125. A texture size of 0 gives 0 and
    // no division.
    line.grab_u = tw > 0 ? script_number_ld(r.value(2)) * window.width / tw : 0.0L;
    line.grab_v = th > 0 ? script_number_ld(r.value(3)) * window.height / th : 0.0L;
}

// A bump height image as 4 bytes a pixel, red first, decoded once a line.
// A grey (8-bit) picture is spread to red, green and blue, so that every
// reader of bump_pixels finds 4 bytes a pixel.
void decode_bump_image(std::string_view name, ObjectLine& line) {
    if (line.bump_decoded) return;
    std::vector<uint8_t> pixels;
    ImageHeader header;
    // Set before the decoding, so that a picture that fails is not tried again for each further
    // object.
    line.bump_decoded = true;
    // On failure the pixels stay empty and the size 0 by 0, and obj_bumpmap copies just that into
    // the objects.
    if (!image_decode(pixels, header, short_str(name), true)) return;
    // The first factor is widened to size_t so that the product is not worked out in the header's
    // narrower type.
    const std::size_t count = std::size_t{header.width} * header.height;
    if (header.bits == 8) {
        // Four bytes are needed for each one read: a grey picture of 64 by 64 has 4096 bytes and
        // becomes 16384. The buffer gets its full size first because the conversion writes into
        // it.
        line.bump_pixels.assign(count * 4, 0);
        pixels_gray_to_rgba(pixels, line.bump_pixels, count);
    } else {
        // These pixels are taken as 4 bytes each already, so the buffer is moved instead of copied
        // and only red and blue change places.
        line.bump_pixels = std::move(pixels);
        pixels_swap_red_blue(line.bump_pixels, count);
    }
    line.bump_width = header.width;
    line.bump_height = header.height;
}

// Holds for all following lines until the next name; nothing is looked up yet, so a name that
// matches no object shows only in options without effect.
void current_object(SceneScriptReader& r) { r.current_name = r.value(0); }

void obj_surface(SceneObject& obj, SceneScriptReader& r) {
    // surface_value returns the parameter by reference, which lets the loop fill the fields in
    // order: value 0 goes to the first, value 9 to the tenth.
    for (int32_t i = 0; i < surface_value_count; ++i) surface_value(obj.surface, i) = script_number(r.value(i));
}

// Sets the flag alone. The edges a caster needs are computed in finish_scene, once the script has
// said everything about the object.
void obj_shadow(SceneObject& obj, SceneScriptReader& r) { obj.casts_shadow = non_zero(r.value(0)); }

void obj_copy(SceneObject& obj, SceneScriptReader& r) {
    // The spacing is a multiple of the box: the script's gap plus the box.
    obj.copies.copy_count.x = script_number(r.value(0));
    // A gap of 0 gives 1, boxes that touch; a gap of 0.5 puts the copies one and a half box widths
    // apart.
    obj.copies.copy_spacing.x = static_cast<float>(script_number_ld(r.value(1)) + 1.0L);
    // Count and gap only work as a pair, so a third value without its fourth is ignored and y
    // keeps what it had. The same holds for the fifth value and z.
    if (r.count >= 4) {
        obj.copies.copy_count.y = script_number(r.value(2));
        obj.copies.copy_spacing.y = static_cast<float>(script_number_ld(r.value(3)) + 1.0L);
    }
    if (r.count >= 6) {
        obj.copies.copy_count.z = script_number(r.value(4));
        obj.copies.copy_spacing.z = static_cast<float>(script_number_ld(r.value(5)) + 1.0L);
    }
    if (r.count >= 7) obj.copies.copy_texture = script_number(r.value(6));
}

// A "TEXTUREMAP" line that finds its material sets blend_on anew, so a script that wants this
// blending has to put "BLENDFUNC" after it.
void obj_blendfunc(SceneObject& obj, SceneScriptReader& r) {
    obj.blend_on = true;
    blend_src_word(r.value(0), obj.blend_src);
    blend_dst_word(r.value(1), obj.blend_dst, false);
}

void obj_flex(SceneObject& obj, SceneScriptReader& r) {
    // Only records the wish and the parameters. The body is built in finish_scene, which hands set
    // 0 to flex_setup and looks at flex_on again afterwards.
    obj.flex.flex_on = true;
    FlexSet& f = obj.flex.flex_sets[0];
    f.spring_stiffness = script_number(r.value(0));
    f.spring_damping = script_number(r.value(1));
    f.restitution = script_number(r.value(2));
    f.mass = script_number(r.value(3));
    f.velocity_damping = script_number(r.value(4));
    f.gravity = vec3_at(r, 5);
    f.node_radius = script_number(r.value(8));
    f.tangent_scale = script_number(r.value(9));
    f.samples_per_edge = script_whole(r.value(10));
}

void obj_flex_mode(SceneObject& obj, SceneScriptReader& r) {
    // Comes before the word is looked at, so a short "FLEX" line ends the soft body even if its
    // word is unknown.
    obj.flex.flex_on = false;
    if (r.value(0) == "BBOX") obj.flex.flex_bbox = true;
    else if (r.value(0) == "VERTEX") obj.flex.flex_bbox = false;
    else if (r.value(0) == "NONE") obj.flex.flex_none = true;
}

void obj_toon(SceneObject& obj, SceneScriptReader& r) {
    obj.toon.toon_on = true;
    // The ramp varies along u alone, so v is fixed at 0 for every vertex. The old v values are
    // overwritten, not kept aside.
    for (TexCoord& t : obj.mesh.tex_coords) t.v = 0.0f;
    obj.textured = false;
    obj.bump.bumpmap_on = false;
    obj.toon.toon_texture = texture_create_toon_ramp(script_number(r.value(0)), script_number(r.value(1)), script_number(r.value(2)));
    obj.toon.toon_mode = GL_MODULATE;
    // With four values the lone source word is ignored and both factors stay, because a source
    // without its destination is only half a blend.
    if (r.count >= 5) {
        blend_src_word(r.value(3), obj.toon.toon_blend_src);
        blend_dst_word(r.value(4), obj.toon.toon_blend_dst, true);
    }
}

void obj_texturemap(SceneObject& obj, SceneScriptReader& r) {
    obj.textured = true;
    obj.toon.toon_on = false;
    // With an unknown material the object is still marked as textured, but its texture and
    // blending stay what they were. With a known one, blend_on follows the material in both
    // directions and can also be switched off.
    if (const Material* m = material_find(r.value(0))) {
        obj.texture = m->texture;
        obj.blend_on = m->translucent;
    }
    // A line without a mode goes back to the default, while a line with an unknown word keeps the
    // mode set before.
    if (r.count == 1) obj.texture_mode = GL_MODULATE;
    else mode_word(r.value(1), obj.texture_mode);
    if (r.count >= 4) {
        screen_grab_scale(r);
        // Changes the mesh's own coordinates, so a second such line scales what the first one
        // left. With a factor of 0.78125 a u of 1 becomes 0.78125, the edge of the part the window
        // fills.
        for (TexCoord& t : obj.mesh.tex_coords) {
            t.u = static_cast<float>(t.u * r.line.grab_u);
            t.v = static_cast<float>(t.v * r.line.grab_v);
        }
    }
}

// Only the switch changes; texture, mode and coordinates are kept.
void obj_untextured(SceneObject& obj, SceneScriptReader&) { obj.textured = false; }

void obj_refractmap(SceneObject& obj, SceneScriptReader& r) {
    obj.bump.refractmap_on = true;
    material_texture_of(r.value(0), obj.bump.refract_texture);
    obj.bump.refract_strength = script_number(r.value(1));
    // Refraction replaces by default, unlike the fur and gloss passes, which modulate.
    if (r.count == 2) obj.bump.refract_mode = GL_REPLACE;
    else mode_word(r.value(2), obj.bump.refract_mode);
}

void obj_furmap(SceneObject& obj, SceneScriptReader& r) {
    obj.fur.fur_on = true;
    // Every layer is a pass over the whole mesh: a script asking for a
    // million gets the most the drawing ever makes.
    obj.fur.fur_layers = std::clamp(rnd(script_number_ld(r.value(1))), 0, max_fur_layers);
    obj.fur.fur_length = script_number(r.value(2));
    obj.fur.fur_min_alpha = script_number(r.value(3));
    // Kept for fur_history_length as well, which turns layers and lag into the number of past
    // skins to store.
    obj.fur.fur_lag = script_number(r.value(4));
    // Read a second time in the wider type, so that the products below don't start from a lag
    // already rounded to float.
    const ld lag = script_number_ld(r.value(4));
    // The lag is worked into the stored gravity: a lag of 6 with a gy of -10 gives 6 * -10 / 60 =
    // -1. A lag of 0 therefore leaves the fur without gravity.
    obj.fur.fur_gravity = Vec3{static_cast<float>(lag * script_number(r.value(5)) / 60.0L),
                           static_cast<float>(lag * script_number(r.value(6)) / 60.0L),
                           static_cast<float>(lag * script_number(r.value(7)) / 60.0L)};
    material_texture_of(r.value(0), obj.fur.fur_texture);
    if (r.count == 8) obj.fur.fur_mode = GL_MODULATE;
    else mode_word(r.value(8), obj.fur.fur_mode);
}

void obj_glossmap(SceneObject& obj, SceneScriptReader& r) {
    obj.envmap.glossmap_on = true;
    material_texture_of(r.value(0), obj.envmap.gloss_texture);
    if (r.count == 1) obj.envmap.gloss_mode = GL_MODULATE;
    else mode_word(r.value(1), obj.envmap.gloss_mode);
}

void obj_bumpmap(SceneObject& obj, SceneScriptReader& r) {
    // Does its work for the first selected object only; the others find bump_decoded set and share
    // the pixels.
    if (r.count >= 3) decode_bump_image(r.value(2), r.line);
    // Bump mapping and toon shading exclude each other, and the later line in the script wins,
    // since obj_toon clears bumpmap_on in turn.
    obj.bump.bumpmap_on = true;
    obj.toon.toon_on = false;
    material_texture_of(r.value(0), obj.bump.bump_texture);
    obj.bump.bump_mode = GL_REPLACE;
    material_texture_of(r.value(1), obj.bump.bump_texture2);
    obj.bump.bump_mode2 = GL_REPLACE;
    if (r.count >= 3) {
        // A line of two values skips this, so a height image from an earlier line stays with the
        // object.
        obj.bump.bump_pixels = r.line.bump_pixels;
        obj.bump.bump_width = r.line.bump_width;
        obj.bump.bump_height = r.line.bump_height;
    }
}

void obj_envmap(SceneObject& obj, SceneScriptReader& r) {
    obj.envmap.envmap_on = true;
    material_texture_of(r.value(0), obj.envmap.envmap_texture);
    obj.envmap.envmap_mode = GL_REPLACE;
    // Both the word and all six coefficients are needed; otherwise the map is switched on and the
    // plane fields are left alone.
    if (r.count >= 8 && r.value(1) == "LINEAR") {
        obj.envmap.envmap_linear = 1;
        // A coordinate comes out as a * x + b * y + c * z. The fourth coefficient is 0, so the
        // plane passes through the object's origin.
        obj.envmap.envmap_plane_s = {script_number(r.value(2)), script_number(r.value(3)), script_number(r.value(4)), 0.0f};
        obj.envmap.envmap_plane_t = {script_number(r.value(5)), script_number(r.value(6)), script_number(r.value(7)), 0.0f};
    }
}

void obj_silhouette(SceneObject& obj, SceneScriptReader& r) {
    obj.silhouette_width = script_whole(r.value(0));
    // Without a second value the flag keeps its earlier state and is not cleared.
    if (r.count >= 2) obj.silhouette_flag = non_zero(r.value(1));
}

void obj_vertexfx(SceneObject& obj, SceneScriptReader& r) {
    // The sets beyond the last slot are not kept.
    const int32_t copies = script_whole(r.value(0));
    // A count of 0 or less adds nothing. A huge count ends as soon as the slots are full, so the
    // script can't make the list grow past max_vertex_sets.
    for (int32_t k = 0; k < copies && obj.mesh.vertex_sets.size() < static_cast<std::size_t>(max_vertex_sets); ++k) {
        // Each set is a full copy of the shape as it is now; vertices that change later don't
        // reach it.
        obj.mesh.vertex_sets.push_back(obj.mesh.vertices);
        // Needs a test of its own because the two lists may differ in length: scene_morph adds
        // vertex sets but no normal sets.
        if (obj.mesh.normal_sets.size() < static_cast<std::size_t>(max_vertex_sets)) obj.mesh.normal_sets.push_back(obj.mesh.vertex_normals);
    }
}

// ---- "LIGHTS" --------------------------------------------------------------------

void current_light(SceneScriptReader& r) {
    r.current_name = r.value(0);
    // Starting over here gives each named group of lights the same run of phases.
    r.pulsate_counter = 1;
}

// Each of the two textures is looked up for itself, so a name that isn't found leaves only that
// one unchanged.
void light_flare(SceneLight& light, SceneScriptReader& r) {
    last_material_texture(r.value(0), light.flare_texture);
    last_material_texture(r.value(1), light.flare_texture2);
    light.flare_mode = GL_MODULATE;
    light.flare_mode2 = GL_MODULATE;
}

void light_size(SceneLight& light, SceneScriptReader& r) { light.size = script_number(r.value(0)); }

void light_pulsate(SceneLight& light, SceneScriptReader& r) {
    // Each light changed gets the next multiple of the phase step.
    light.pulsate_rate = script_number(r.value(0));
    // With a phase step of 0.5 and three selected lights the phases are 0.5, 1.0 and 1.5. A
    // further "PULSATE" line under the same name goes on with 4 * 0.5 = 2.0.
    light.pulsate_phase = static_cast<float>(script_number_ld(r.value(1)) * r.pulsate_counter);
    r.pulsate_counter += 1;
    light.pulsate_depth = script_number(r.value(2));
}

// ---- The rows ------------------------------------------------------------------------

using K = TextValueKind;
// As the upper value count of a row it sets no limit, so surplus values don't stop a line from
// being read.
constexpr int32_t any = text_values_any;

// The first column of these tables is the index that the handler passes to r.value. Handlers read
// by bare position, so a value that moves in a table has to move in its handler too.
constexpr TextValueRow name_value[] = {{0, "name", K::name, "", "a part of the names to select (upper case)"}};
constexpr TextValueRow file_value[] = {{0, "file", K::file, "", "the 3DS model file; a missing file gives an empty scene"}};
constexpr TextValueRow terrain_value[] = {{0, "name", K::name, "", "the terrain's name, exactly"}};
// Shared by the scene's "SHADOW" and "ADDSHADOW" and by an object's "SHADOW", so a change here
// shows in all three.
constexpr TextValueRow switch_value[] = {{0, "on", K::flag, "", ""}};
constexpr TextValueRow colour_values[] = {
    {0, "r", K::number, "0 ... 1", "red"}, {1, "g", K::number, "0 ... 1", "green"}, {2, "b", K::number, "0 ... 1", "blue"}};
constexpr TextValueRow strength_value[] = {{0, "s", K::number, "", "darkness of the shadows (0.5 unless set)"}};
constexpr TextValueRow fog_values[] = {
    {0, "r", K::number, "0 ... 1", "red"},
    {1, "g", K::number, "0 ... 1", "green"},
    {2, "b", K::number, "0 ... 1", "blue"},
    {3, "density", K::number, "", ""},
    {4, "start", K::number, "", "distance where the fog begins (0.2 x the far plane unless set)"},
    {5, "end", K::number, "", "distance where it is full (the far plane unless set)"},
};
constexpr TextValueRow morph_values[] = {
    {0, "n", K::whole, "", "the morph period in frames"},
    {1, "sx", K::number, "", "scale of every target along x (1 unless given: sx, sy and sz come together)"},
    {2, "sy", K::number, "", ""},
    {3, "sz", K::number, "", ""},
};

// The 22 values of a particle-system line, by position.
constexpr TextValueRow parsys_values[] = {
    {0, "light", K::name, "",
     "every light whose name contains it gets its own system, named as the light, which follows it"},
    {1, "material", K::material, "", "the particles' texture"},
    {2, "r", K::text, "", "red: a number, or \"?\" for the light's; a negative value is random up to its size"},
    {3, "g", K::text, "", "green, as red"},
    {4, "b", K::text, "", "blue, as red"},
    {5, "x", K::number, "", "the emitter when no light matches (then \"?\" reads as 0)"},
    {6, "y", K::number, "", ""},
    {7, "z", K::number, "", ""},
    {8, "vx", K::number, "", "base velocity a frame"},
    {9, "vy", K::number, "", ""},
    {10, "vz", K::number, "", ""},
    {11, "gx", K::number, "", "gravity added to the velocity every frame"},
    {12, "gy", K::number, "", ""},
    {13, "gz", K::number, "", ""},
    {14, "count", K::whole, "0 ... 10000", "particles"},
    {15, "life", K::whole, "", "frames a particle lives at least"},
    {16, "life range", K::whole, "", "frames of random extra life"},
    {17, "size", K::number, "", "particle size"},
    {18, "spread", K::number, "", "width of the emitter box, every axis"},
    {19, "velocity spread", K::number, "", "width of the random velocity range, every axis"},
    {20, "bounds", K::flag, "", "on: the box the particles can reach is computed, a system out of view is skipped"},
    {21, "shrink", K::flag, "", "on: particles shrink as they die; off: they grow with age"},
};
// The longest line uses the whole capacity of TextValues. A 23rd value fails to compile here until
// the capacity grows with it.
static_assert(std::size(parsys_values) == text_value_capacity);

// The 16 values of a terrain line, by position (TerrainParams).
constexpr TextValueRow terrain_param_values[] = {
    {0, "name", K::name, "", "the terrain, its scene, its own object and its generated material"},
    {1, "width", K::whole, "2 4 8 ... 4096", "samples along x, a power of two; anything else makes no terrain"},
    {2, "height", K::whole, "2 4 8 ... 4096", "samples along y, a power of two"},
    {3, "heights", K::text, "",
     "a generator program (a name containing \".TEX\"), or the displacement of the built-in height generator"},
    {4, "red", K::number, "", "red factor of the built-in texture"},
    {5, "green", K::number, "", "green factor"},
    {6, "blue", K::number, "", "blue factor"},
    {7, "detail", K::number, "", "weight of a coloured noise over the built-in texture, 0 for none"},
    {8, "draw detail", K::whole, "0 ... 4", "detail level of the drawing (others are held to the range)"},
    {9, "texture", K::text, "",
     "a material (first character A to Z), or the generated texture's opacity 0 ... 1 (below 1: blended)"},
    {10, "x extent", K::number, "", "the landscape spans -extent / 2 ... +extent / 2 along x"},
    {11, "y extent", K::number, "", "along y"},
    {12, "height scale", K::number, "", "heights run from 0 to this, towards +z"},
    {13, "placement shift", K::whole, "", "a node can hold an object when its roughness >> (shift mod 32) is above 1"},
    {14, "mode or model", K::text, "", "MODULATE or REPLACE (the texture mode), or a model file (\".3DS\")"},
    {15, "model", K::file, "", "the model file whose objects are strewn over the land, when p14 is a mode"},
};

constexpr TextValueRow surface_values[] = {
    {0, "s1", K::number, "", "the object's ten surface parameters, 1 1 1 1 1 1 1 1 1 0.1 unless set"},
    {1, "s2", K::number, "", ""}, {2, "s3", K::number, "", ""}, {3, "s4", K::number, "", ""},
    {4, "s5", K::number, "", ""}, {5, "s6", K::number, "", ""}, {6, "s7", K::number, "", ""},
    {7, "s8", K::number, "", ""}, {8, "s9", K::number, "", ""}, {9, "s10", K::number, "", ""},
};
constexpr TextValueRow copy_values[] = {
    {0, "nx", K::number, "", "copies -n ... +n along x"},
    {1, "sx", K::number, "", "spacing: the box width x (s + 1)"},
    {2, "ny", K::number, "", "along y (ny and sy come together)"},
    {3, "sy", K::number, "", ""},
    {4, "nz", K::number, "", "along z (nz and sz come together)"},
    {5, "sz", K::number, "", ""},
    {6, "tex", K::flag, "", "on: each copy shows its own part of the texture"},
};
// The words listed must be those that blend_src_word and blend_dst_word compare with; a word only
// listed here would be ignored when read.
constexpr TextValueRow blend_values[] = {
    {0, "src", K::word, "SRCA DSTC ONE", "source factor: source alpha, destination colour, one"},
    {1, "dst", K::word, "ONE SRCC ONEM", "destination factor: one, source colour, one minus source alpha"},
};
constexpr TextValueRow flex_values[] = {
    {0, "stiffness", K::number, "", "spring stiffness"},
    {1, "damping", K::number, "", "spring damping"},
    {2, "restitution", K::number, "", ""},
    {3, "mass", K::number, "", ""},
    {4, "velocity damping", K::number, "", ""},
    {5, "gx", K::number, "", "gravity"},
    {6, "gy", K::number, "", ""},
    {7, "gz", K::number, "", ""},
    {8, "node radius", K::number, "", ""},
    {9, "tangent scale", K::number, "", ""},
    {10, "samples per edge", K::whole, "3 ... 15, odd", "the engine takes the nearest odd count in range"},
};
constexpr TextValueRow flex_mode_value[] = {
    {0, "mode", K::word, "BBOX VERTEX NONE",
     "as an obstacle to soft bodies: its box (the default), its vertices, or not at all"}};
// The destination lacks "ONEM" because obj_toon calls blend_dst_word with toon set.
constexpr TextValueRow toon_values[] = {
    {0, "r", K::number, "0 ... 1", "the ramp's colour"},
    {1, "g", K::number, "0 ... 1", ""},
    {2, "b", K::number, "0 ... 1", ""},
    {3, "src", K::word, "SRCA DSTC ONE", "the toon pass's source factor (src and dst come together)"},
    {4, "dst", K::word, "ONE SRCC", "its destination factor"},
};
constexpr TextValueRow texturemap_values[] = {
    {0, "material", K::material, "", "a translucent material makes the object blended"},
    {1, "mode", K::word, "MODULATE REPLACE", "lit (the default) or unlit"},
    {2, "su", K::number, "", "screen-grab scale of u (su and sv come together)"},
    {3, "sv", K::number, "", "screen-grab scale of v"},
};
constexpr TextValueRow refract_values[] = {
    {0, "material", K::material, "", "a window-sized empty picture"},
    {1, "strength", K::number, "", ""},
    {2, "mode", K::word, "MODULATE REPLACE", "REPLACE unless given"},
};
constexpr TextValueRow fur_values[] = {
    {0, "material", K::material, "", "the shells' texture"},
    {1, "layers", K::number, "0 ... 50", "shells, rounded"},
    {2, "length", K::number, "", "length of the outermost shell"},
    {3, "min alpha", K::number, "0 ... 1", "alpha of the outermost shell"},
    {4, "lag", K::number, "", "frames the shells lag behind"},
    {5, "gx", K::number, "", "gravity: lag x (gx, gy, gz) / 60 a frame"},
    {6, "gy", K::number, "", ""},
    {7, "gz", K::number, "", ""},
    {8, "mode", K::word, "MODULATE REPLACE", "MODULATE unless given"},
};
constexpr TextValueRow gloss_values[] = {
    {0, "material", K::material, "", ""},
    {1, "mode", K::word, "MODULATE REPLACE", "MODULATE unless given"},
};
constexpr TextValueRow bump_values[] = {
    {0, "material", K::material, "", "the bump texture"},
    {1, "inverted", K::material, "", "the inverted bump texture (embossing displays)"},
    {2, "image", K::file, "", "the height image (grey or colour), decoded at load time"},
};
constexpr TextValueRow envmap_values[] = {
    {0, "material", K::material, "", "sphere-mapped unless LINEAR follows"},
    {1, "LINEAR", K::word, "LINEAR", "the coordinates come from the object planes (a, b, c) and (d, e, f)"},
    {2, "a", K::number, "", "plane s"}, {3, "b", K::number, "", ""}, {4, "c", K::number, "", ""},
    {5, "d", K::number, "", "plane t"}, {6, "e", K::number, "", ""}, {7, "f", K::number, "", ""},
};
constexpr TextValueRow silhouette_values[] = {
    {0, "width", K::whole, "", "pixels of the outline"},
    {1, "flag", K::flag, "", ""},
};
constexpr TextValueRow vertexfx_value[] = {
    {0, "n", K::whole, "", "copies of the vertices and normals for the timeline's vertex effects (50 sets at most)"}};
// "TEXTUREMAP" is a key of "OBJS" as well; the section keeps the two apart, so this one never
// reaches an object.
constexpr TextValueRow flare_values[] = {
    {0, "rings", K::material, "", "the rings' texture (the last material of the name)"},
    {1, "glow", K::material, "", "the glow's texture (the last material of the name)"},
};
constexpr TextValueRow size_value[] = {{0, "s", K::number, "", "flare size (1 unless set)"}};
constexpr TextValueRow pulsate_values[] = {
    {0, "rate", K::number, "", ""},
    {1, "phase step", K::number, "", "each light the line changes gets the next multiple"},
    {2, "depth", K::number, "", ""},
};

using Row = TextKeyRow<SceneScriptReader>;

// The order of a section's keys is the order "kelp check" lists them in.
constexpr Row scene_rows[] = {
    {"3DS", "SCENENAME", 1, any, file_value, scene_name, "a new scene from a 3DS model file; its name is the file name"},
    {"3DS", "LODTERRAIN", 1, any, terrain_value, on_scene<scene_terrain>,
     "draw the landscape of that name with this scene (the first terrain of the name)"},
    {"3DS", "AMBIENT", 3, any, colour_values, on_scene<scene_ambient>, "ambient light of that colour"},
    {"3DS", "AMBIENT", 0, 0, {}, on_scene<scene_ambient_off>, "no ambient light (one or two values: ignored)"},
    {"3DS", "SHADOW", 1, any, switch_value, on_scene<scene_shadow>, "stencil shadows of the casters"},
    {"3DS", "ADDSHADOW", 1, any, switch_value, on_scene<scene_add_shadow>, "the additive shadow variant"},
    {"3DS", "SHADOWSTRENGTH", 1, any, strength_value, on_scene<scene_shadow_strength>, "darkness of the shadows"},
    {"3DS", "FOG", 6, any, fog_values, on_scene<scene_fog>, "fog of that colour, density and distances"},
    {"3DS", "MORPH", 1, any, morph_values, on_scene<scene_morph_option>,
     "the scene's first object morphs through all of its objects"},
    {"3DS", "PARSYS", 22, any, parsys_values, on_scene<particle_systems>,
     "particle systems at the lights of a name, or at a point"},

    {"LODTERRAIN", "PARAM", 14, any, terrain_param_values, terrain_param,
     "a level-of-detail landscape, its scene and (usually) its material"},

    {"OBJS", "CURRENTOBJ", 1, any, name_value, current_object,
     "the current name: the following keys change the objects whose name contains it"},
    {"OBJS", "SURFACE", 10, any, surface_values, on_objects<obj_surface>, "the object's surface parameters"},
    {"OBJS", "SHADOW", 1, any, switch_value, on_rigid_meshes<obj_shadow>,
     "the object casts a shadow (with the scene's SHADOW; not the terrain's own object)"},
    {"OBJS", "COPY", 2, any, copy_values, on_objects<obj_copy>, "grid copies of the object along each axis"},
    {"OBJS", "BLENDFUNC", 2, any, blend_values, on_objects<obj_blendfunc>, "the object is drawn blended"},
    {"OBJS", "FLEX", 11, any, flex_values, on_objects<obj_flex>, "the object is a soft body (a closed mesh)"},
    {"OBJS", "FLEX", 1, 10, flex_mode_value, on_objects<obj_flex_mode>, "the object is no soft body"},
    {"OBJS", "TOON", 3, any, toon_values, on_objects<obj_toon>,
     "toon shading with a four-band ramp; ends texture and bump mapping"},
    {"OBJS", "TEXTUREMAP", 1, any, texturemap_values, on_objects<obj_texturemap>,
     "the object is textured with the material; ends toon shading"},
    {"OBJS", "TEXTUREMAP", 0, 0, {}, on_objects<obj_untextured>, "the object is untextured"},
    {"OBJS", "REFRACTMAP", 2, any, refract_values, on_objects<obj_refractmap>, "refraction through the material"},
    {"OBJS", "FURMAP", 8, any, fur_values, on_objects<obj_furmap>, "fur shells"},
    {"OBJS", "GLOSSMAP", 1, any, gloss_values, on_objects<obj_glossmap>, "a gloss pass"},
    {"OBJS", "BUMPMAP", 2, any, bump_values, on_rigid_meshes<obj_bumpmap>,
     "bump mapping; ends toon shading (not the terrain's own object)"},
    {"OBJS", "ENVMAP", 1, any, envmap_values, on_objects<obj_envmap>, "an environment map"},
    {"OBJS", "SILHOUETTE", 1, any, silhouette_values, on_objects<obj_silhouette>, "an outline"},
    {"OBJS", "VERTEXFX", 1, any, vertexfx_value, on_rigid_meshes<obj_vertexfx>,
     "vertex sets for the timeline's vertex effects (not the terrain's own object)"},

    {"LIGHTS", "CURRENTLIGHT", 1, any, name_value, current_light,
     "the current name: the following keys change the lights whose name contains it; the pulsate counter starts at 1"},
    {"LIGHTS", "TEXTUREMAP", 2, any, flare_values, on_lights<light_flare>, "the light's lens flare"},
    {"LIGHTS", "SIZE", 1, any, size_value, on_lights<light_size>, "the flare's size"},
    {"LIGHTS", "PULSATE", 3, any, pulsate_values, on_lights<light_pulsate>, "the light's colour pulses"},
};

// ---- The file ------------------------------------------------------------------------

void read_definitions(FileBuffer& buf) {
    // Made anew for each file, so section, selected name and pulsate counter never carry over from
    // one script to the next.
    SceneScriptReader r;
    while (buf.pos < buf.end) {
        ShortStr line;
        int32_t is_section = 0;
        text_next_line(buf, line, is_section);
        if (is_section != 0) {
            r.section = line;
            // Only the two sections that can start a scene end the open one. "OBJS" and "LIGHTS"
            // headers leave it open, since their lines are further options for it.
            if ((line == "3DS" || line == "LODTERRAIN") && r.scene_open) {
                // Must run before anything is appended to the scene list, because finish_scene
                // works on the last scene there.
                finish_scene();
                // From here to the next scene, options find nothing to act on, and the call after
                // the loop can't finish this scene a second time.
                r.scene_open = false;
            }
            continue;
        }
        if (line.empty()) continue;
        r.count = text_split_key_values(line, r.key, r.values);
        // Without this a second "TEXTUREMAP" or "BUMPMAP" line would take the scale or the image
        // of the first.
        r.line = ObjectLine{};
        // A line that fits no row is skipped without a message. "AMBIENT" with two values is such
        // a case: one row takes exactly 0, the other 3 or more.
        if (const Row* row = text_key_find<SceneScriptReader>(scene_rows, r.section, r.key, r.count)) row->handler(r);
    }
    // No header follows the last scene, so it is finished here.
    if (r.scene_open) finish_scene();
}

}  // namespace

// The span refers to the constant table itself, which lasts as long as the program, so callers may
// keep it.
std::span<const TextKeyRow<SceneScriptReader>> scene_script_keys() { return scene_rows; }

void load_scene_definitions(std::string_view file_name) {
    FileBuffer buf;
    file_load(buf, file_name);
    // The last scene is finished inside this call, while the buffer is still open.
    read_definitions(buf);
    file_close(buf);
}

// The same reading from bytes already in memory; both ways share read_definitions and so treat a
// script alike.
void load_scene_definitions_text(std::span<const uint8_t> text) {
    FileBuffer buf;
    file_load_bytes(buf, text);
    read_definitions(buf);
    file_close(buf);
}

int32_t fur_history_length(const SceneObject& o) {
    // 30 layers with a lag of 6 need 30 * 6 / 60 = 3 past skins. No lag or no layers gives 0,
    // which is raised to 1 so that the ring always has an entry.
    const int32_t r = rnd(static_cast<ld>(o.fur.fur_layers) * o.fur.fur_lag / 60.0L);
    return std::clamp(r, 1, max_fur_history);
}

void finish_scene() {
    std::vector<Scene>& scenes = scene_state().scene_list;
    // Works on the last scene in the list, whoever made it, so a caller must finish a scene before
    // it appends the next.
    if (scenes.empty()) return;
    for (SceneObject& o : scenes.back().objects) {
        if (!o.is_dummy) o.frustum_test = true;
        // Runs now and not in the option handlers, because a later line may still switch shadow or
        // soft body on or off. Soft bodies get their edges here before flex_setup is called.
        if (o.casts_shadow || o.flex.flex_on) compute_edges(o);
        if (o.flex.flex_on) {
            flex_setup(o, o.flex.flex_sets[0]);
            // A mesh the set-up refused stays rigid and keeps no skin history.
            if (o.flex.flex_on && o.fur.fur_on) {
                o.fur.fur_layers = std::min(o.fur.fur_layers, max_fur_layers);
                // Writing starts at the front of a ring filled with copies of the present shape,
                // so a reader finds a whole skin in every entry from the first frame on.
                o.fur.flex_history_pos = 0;
                // The ring of past skins lives apart from the vertex sets,
                // which morph targets and vertex effects own.
                o.fur.fur_history.assign(static_cast<std::size_t>(fur_history_length(o)), o.mesh.vertices);
            }
        }
        // Called for every object, bump-mapped or not, and last, after a soft body has been set
        // up.
        bump_finish(o);
    }
}

void scene_morph(Scene& scene, const Vec3& scale, int32_t n) {
    // Morphing needs a second shape; with a single object nothing is changed, not even by the
    // scale.
    if (scene.objects.size() < 2) return;
    // A terrain's mesh has no fixed vertices to be a morph target.
    if (std::any_of(scene.objects.begin(), scene.objects.end(), [](const SceneObject& o) { return o.terrain_mesh; }))
        return;
    SceneObject& first = scene.objects[0];
    // Only the first object takes part in the morph as the moving mesh; the others serve as its
    // targets.
    first.morph_param = n;
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        SceneObject& o = scene.objects[i];
        if (o.is_dummy) continue;
        for (Vec3& v : o.mesh.vertices) {
            // The offset is worked into the vertices before scaling, which puts all targets in one
            // frame: x = 2 with offset 3 and scale 0.5 becomes (2 + 3) * 0.5 = 2.5.
            v.x = static_cast<float>((static_cast<ld>(v.x) + o.mesh_offset.x) * scale.x);
            v.y = static_cast<float>((static_cast<ld>(v.y) + o.mesh_offset.y) * scale.y);
            v.z = static_cast<float>((static_cast<ld>(v.z) + o.mesh_offset.z) * scale.z);
        }
        // The vertices have just moved, so the old box no longer fits. The first object's box is
        // renewed first and is what the others are merged into.
        compute_bbox(o);
        if (i == 0) continue;
        // Corner 0 holds the three minima, corner 7 the three maxima.
        const Vec3 lo{std::min(first.mesh.bbox_corners[0].x, o.mesh.bbox_corners[0].x),
                      std::min(first.mesh.bbox_corners[0].y, o.mesh.bbox_corners[0].y),
                      std::min(first.mesh.bbox_corners[0].z, o.mesh.bbox_corners[0].z)};
        // Both extremes have to be complete before the loop below writes, because it overwrites
        // the corners they are read from.
        const Vec3 hi{std::max(first.mesh.bbox_corners[7].x, o.mesh.bbox_corners[7].x),
                      std::max(first.mesh.bbox_corners[7].y, o.mesh.bbox_corners[7].y),
                      std::max(first.mesh.bbox_corners[7].z, o.mesh.bbox_corners[7].z)};
        // Each bit of the corner number picks one side: 1 for z, 2 for x, 4 for y. Corner 5 = 4 +
        // 1 has the largest y and z and the smallest x. The box ends up enclosing every target, so
        // it holds throughout the morph.
        for (int corner = 0; corner < 8; ++corner) {
            Vec3& out = first.mesh.bbox_corners[static_cast<std::size_t>(corner)];
            out.x = (corner & 2) ? hi.x : lo.x;
            out.y = (corner & 4) ? hi.y : lo.y;
            out.z = (corner & 1) ? hi.z : lo.z;
        }
    }
    // The offset is already contained in the vertices; left in place it would be applied twice.
    first.mesh_offset = Vec3{};
    // One target per object, the first object's own shape first; sets past
    // the last slot are not kept.
    for (const SceneObject& o : scene.objects) {
        // The test counts sets that were there before, so sets added by an earlier "VERTEXFX" line
        // take slots away from the targets.
        if (first.mesh.vertex_sets.size() >= static_cast<std::size_t>(max_vertex_sets)) break;
        // Dummies get a slot too. When the list starts out empty, set i therefore belongs to
        // object i.
        first.mesh.vertex_sets.push_back(o.mesh.vertices);
    }
}

long double script_number_ld(std::string_view text) {
    // from_chars accepts no leading plus, so one is removed. "+5" reads as 5, while "+-5" and
    // "++5" keep theirs and read as 0.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number: "12px" gives 0 and not 12. A value too large for a double,
    // such as "1e999", gives 0 as well, and so does "nan", which keeps comparisons and clamps
    // further on meaningful.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || std::isnan(v)) return 0.0L;
    return v;
}

int32_t script_whole(std::string_view text) {
    // Cuts towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    const long double v = std::trunc(script_number_ld(text));
    // The clamp comes before the cast because converting a value outside the int32_t range is
    // undefined; "1e12" ends up as INT32_MAX.
    return static_cast<int32_t>(std::clamp<long double>(v, INT32_MIN, INT32_MAX));
}
