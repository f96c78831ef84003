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

using ld = long double;

// What one call of the loader keeps from line to line.
struct SceneScriptReader {
    ShortStr section;          // the current section, empty before the first header
    bool scene_open = false;   // a scene of this file is not finished yet
    ShortStr current_name;     // the selector of "CURRENTOBJ" and "CURRENTLIGHT"
    int32_t pulsate_counter = 1;

    // The definition line being read.
    ShortStr key;
    TextValues values{};
    int32_t count = 0;

    const ShortStr& value(int32_t i) const { return values[static_cast<std::size_t>(i)]; }
};

// ---- Values ----------------------------------------------------------------------

bool non_zero(std::string_view text) { return script_number_ld(text) != 0.0L; }

Vec3 vec3_at(const SceneScriptReader& r, int32_t i) {
    return Vec3{script_number(r.value(i)), script_number(r.value(i + 1)), script_number(r.value(i + 2))};
}

// "MODULATE" or "REPLACE"; any other word leaves the mode as it was.
void mode_word(std::string_view word, int32_t& mode) {
    if (word == "MODULATE") mode = GL_MODULATE;
    else if (word == "REPLACE") mode = GL_REPLACE;
}

void blend_src_word(std::string_view word, int32_t& factor) {
    if (word == "SRCA") factor = GL_SRC_ALPHA;
    else if (word == "DSTC") factor = GL_DST_COLOR;
    else if (word == "ONE") factor = GL_ONE;
}

// The toon pass's destination knows fewer words than an object's.
void blend_dst_word(std::string_view word, int32_t& factor, bool toon) {
    if (word == "ONE") factor = GL_ONE;
    else if (word == "SRCC") factor = GL_SRC_COLOR;
    else if (word == "ONEM" && !toon) factor = GL_ONE_MINUS_SRC_ALPHA;
}

// The texture of the first material named exactly name; the field stays
// when there is none.
bool material_texture_of(std::string_view name, uint32_t& texture) {
    const Material* m = material_find(name);
    if (m == nullptr) return false;
    texture = m->texture;
    return true;
}

// Flares take the last material of the name.
void last_material_texture(std::string_view name, uint32_t& texture) {
    const std::vector<Material>& table = material_table();
    for (auto it = table.rbegin(); it != table.rend(); ++it)
        if (it->name == name) {
            texture = it->texture;
            return;
        }
}

// A name is selected when, upper-cased, it contains the current name; an
// empty current name selects nothing.
bool selected(std::string_view name, std::string_view current) {
    return !current.empty() && ascii_upper(name).find(current) != std::string::npos;
}

// ---- "3DS" -------------------------------------------------------------------------

void particle_systems(Scene& scene, const SceneScriptReader& r) {
    const ShortStr& light_name = r.value(0);
    auto make = [&](const Vec3* light_colour, const Vec3& position, std::string_view name) {
        float colour[3];
        const float light_rgb[3] = {light_colour ? light_colour->x : 0.0f, light_colour ? light_colour->y : 0.0f,
                                    light_colour ? light_colour->z : 0.0f};
        for (int k = 0; k < 3; ++k) {
            const ShortStr& v = r.value(2 + k);
            colour[k] = (v == "?" && light_colour) ? light_rgb[k] : script_number(v);
        }
        ParticleSystem& ps = scene.particle_systems.emplace_back();
        particle_system_init(ps, colour[0], colour[1], colour[2], position, vec3_at(r, 8), vec3_at(r, 11),
                             script_whole(r.value(14)), script_whole(r.value(15)), script_whole(r.value(16)), script_number(r.value(17)),
                             script_number(r.value(18)), script_number(r.value(19)));
        if (non_zero(r.value(20))) particle_system_reset(ps);
        ps.invert_growth = non_zero(r.value(21));
        material_texture_of(r.value(1), ps.texture);
        ps.texture_mode = GL_MODULATE;
        ps.name = short_str(name);
    };
    bool matched = false;
    // Appending particle systems leaves the lights where they are.
    for (const SceneLight& light : scene.lights) {
        if (ascii_upper(light.name).find(light_name) == std::string::npos) continue;
        matched = true;
        make(&light.color, light.position, light.name);
    }
    if (!matched) make(nullptr, vec3_at(r, 5), light_name);
}

void scene_key(SceneScriptReader& r) {
    std::vector<Scene>& scenes = scene_state().scene_list;
    if (r.key == "SCENENAME") {
        if (r.count < 1) return;
        Scene& scene = scenes.emplace_back();
        load_3ds(r.value(0), scene);
        scene.name = short_str(r.value(0));
        r.scene_open = true;
        return;
    }
    if (!r.scene_open || scenes.empty()) return;
    Scene& scene = scenes.back();
    const std::string_view key = r.key;
    if (key == "LODTERRAIN" && r.count >= 1) {
        const std::vector<Terrain>& terrains = scene_state().terrain_list;
        for (std::size_t i = 0; i < terrains.size(); ++i)
            if (terrains[i].name == r.value(0)) {
                scene.terrain_index = static_cast<int32_t>(i);
                break;
            }
    } else if (key == "AMBIENT") {
        if (r.count >= 3) {
            scene.ambient = vec3_at(r, 0);
            scene.ambient_enabled = true;
        } else if (r.count == 0) {
            scene.ambient = Vec3{};
            scene.ambient_enabled = false;
        }
    } else if (key == "SHADOW" && r.count >= 1) {
        scene.shadow_enabled = non_zero(r.value(0));
    } else if (key == "ADDSHADOW" && r.count >= 1) {
        scene.add_shadow = non_zero(r.value(0));
    } else if (key == "SHADOWSTRENGTH" && r.count >= 1) {
        scene.shadow_strength = script_number(r.value(0));
    } else if (key == "FOG" && r.count >= 6) {
        scene.fog_color = vec3_at(r, 0);
        scene.fog_density = script_number(r.value(3));
        scene.fog_start = script_number(r.value(4));
        scene.fog_end = script_number(r.value(5));
        scene.fog_enabled = true;
    } else if (key == "MORPH" && r.count >= 1) {
        const Vec3 scale = r.count >= 4 ? vec3_at(r, 1) : Vec3{1.0f, 1.0f, 1.0f};
        scene_morph(scene, scale, script_whole(r.value(0)));
    } else if (key == "PARSYS" && r.count >= 22) {
        particle_systems(scene, r);
    }
}

// ---- "LODTERRAIN" ----------------------------------------------------------------

void terrain_key(SceneScriptReader& r) {
    if (r.key != "PARAM" || r.count < 14) return;
    std::vector<Scene>& scenes = scene_state().scene_list;
    const std::size_t before = scenes.size();
    terrain_create(std::span<const ShortStr>(r.values.data(), static_cast<std::size_t>(r.count)));
    // Only a scene that the terrain really made is open for the options.
    if (scenes.size() > before) r.scene_open = true;
}

// ---- "OBJS" ----------------------------------------------------------------------

// What a line computes once for all the objects it selects.
struct ObjectLine {
    // "TEXTUREMAP" with a screen-grab scale.
    ld grab_u = 1.0L, grab_v = 1.0L;
    // "BUMPMAP" with an image.
    bool bump_decoded = false;
    std::vector<uint8_t> bump_pixels;
    int32_t bump_width = 0, bump_height = 0;
};

// The part of a window copy that the window fills, as scales of u and v.
void screen_grab_scale(const SceneScriptReader& r, ObjectLine& line) {
    const WindowSize window = gl_window_size();
    const auto [tw, th] = screen_texture_size(gl_caps().windowed, window.width, window.height,
                                              gl_caps().max_texture_size);
    line.grab_u = tw > 0 ? script_number_ld(r.value(2)) * window.width / tw : 0.0L;
    line.grab_v = th > 0 ? script_number_ld(r.value(3)) * window.height / th : 0.0L;
}

// A bump height image as 4 bytes a pixel, red first. A grey (8-bit)
// picture is spread to red, green and blue, so that every reader of
// bump_pixels finds 4 bytes a pixel.
void decode_bump_image(std::string_view name, ObjectLine& line) {
    std::vector<uint8_t> pixels;
    ImageHeader header;
    line.bump_decoded = true;
    if (!image_decode(pixels, header, short_str(name), true)) return;
    const std::size_t count = std::size_t{header.width} * header.height;
    if (header.bits == 8) {
        line.bump_pixels.assign(count * 4, 0);
        pixels_gray_to_rgba(pixels, line.bump_pixels, count);
    } else {
        line.bump_pixels = std::move(pixels);
        pixels_swap_red_blue(line.bump_pixels, count);
    }
    line.bump_width = header.width;
    line.bump_height = header.height;
}

// A terrain's mesh changes its vertex and face counts every frame: options
// that size arrays once for the mesh would overrun it.
bool sizes_mesh_arrays(std::string_view key) { return key == "SHADOW" || key == "BUMPMAP" || key == "VERTEXFX"; }

void object_option(SceneObject& o, const SceneScriptReader& r, const ObjectLine& line) {
    const std::string_view key = r.key;
    const int32_t n = r.count;
    if (o.terrain_mesh && sizes_mesh_arrays(key)) return;
    if (key == "SURFACE" && n >= 10) {
        for (int32_t i = 0; i < surface_value_count; ++i) surface_value(o.surface, i) = script_number(r.value(i));
    } else if (key == "SHADOW" && n >= 1) {
        o.casts_shadow = non_zero(r.value(0));
    } else if (key == "COPY" && n >= 2) {
        // The spacing is a multiple of the box: the script's gap plus the box.
        o.copies.copy_count.x = script_number(r.value(0));
        o.copies.copy_spacing.x = static_cast<float>(script_number_ld(r.value(1)) + 1.0L);
        if (n >= 4) {
            o.copies.copy_count.y = script_number(r.value(2));
            o.copies.copy_spacing.y = static_cast<float>(script_number_ld(r.value(3)) + 1.0L);
        }
        if (n >= 6) {
            o.copies.copy_count.z = script_number(r.value(4));
            o.copies.copy_spacing.z = static_cast<float>(script_number_ld(r.value(5)) + 1.0L);
        }
        if (n >= 7) o.copies.copy_texture = script_number(r.value(6));
    } else if (key == "BLENDFUNC" && n >= 2) {
        o.blend_on = true;
        blend_src_word(r.value(0), o.blend_src);
        blend_dst_word(r.value(1), o.blend_dst, false);
    } else if (key == "FLEX" && n >= 11) {
        o.flex.flex_on = true;
        FlexSet& f = o.flex.flex_sets[0];
        f.spring_stiffness = script_number(r.value(0));
        f.spring_damping = script_number(r.value(1));
        f.restitution = script_number(r.value(2));
        f.mass = script_number(r.value(3));
        f.velocity_damping = script_number(r.value(4));
        f.gravity = vec3_at(r, 5);
        f.node_radius = script_number(r.value(8));
        f.tangent_scale = script_number(r.value(9));
        f.samples_per_edge = script_whole(r.value(10));
    } else if (key == "FLEX" && n >= 1) {
        o.flex.flex_on = false;
        if (r.value(0) == "BBOX") o.flex.flex_bbox = true;
        else if (r.value(0) == "VERTEX") o.flex.flex_bbox = false;
        else if (r.value(0) == "NONE") o.flex.flex_none = true;
    } else if (key == "TOON" && n >= 3) {
        o.toon.toon_on = true;
        for (TexCoord& t : o.mesh.tex_coords) t.v = 0.0f;
        o.textured = false;
        o.bump.bumpmap_on = false;
        o.toon.toon_texture = texture_create_toon_ramp(script_number(r.value(0)), script_number(r.value(1)), script_number(r.value(2)));
        o.toon.toon_mode = GL_MODULATE;
        if (n >= 5) {
            blend_src_word(r.value(3), o.toon.toon_blend_src);
            blend_dst_word(r.value(4), o.toon.toon_blend_dst, true);
        }
    } else if (key == "TEXTUREMAP" && n >= 1) {
        o.textured = true;
        o.toon.toon_on = false;
        if (const Material* m = material_find(r.value(0))) {
            o.texture = m->texture;
            o.blend_on = m->translucent;
        }
        if (n == 1) o.texture_mode = GL_MODULATE;
        else mode_word(r.value(1), o.texture_mode);
        if (n >= 4)
            for (TexCoord& t : o.mesh.tex_coords) {
                t.u = static_cast<float>(t.u * line.grab_u);
                t.v = static_cast<float>(t.v * line.grab_v);
            }
    } else if (key == "TEXTUREMAP") {
        o.textured = false;
    } else if (key == "REFRACTMAP" && n >= 2) {
        o.bump.refractmap_on = true;
        material_texture_of(r.value(0), o.bump.refract_texture);
        o.bump.refract_strength = script_number(r.value(1));
        if (n == 2) o.bump.refract_mode = GL_REPLACE;
        else mode_word(r.value(2), o.bump.refract_mode);
    } else if (key == "FURMAP" && n >= 8) {
        o.fur.fur_on = true;
        // Every layer is a pass over the whole mesh: a script asking for a
        // million gets the most the drawing ever makes.
        o.fur.fur_layers = std::clamp(rnd(script_number_ld(r.value(1))), 0, max_fur_layers);
        o.fur.fur_length = script_number(r.value(2));
        o.fur.fur_min_alpha = script_number(r.value(3));
        o.fur.fur_lag = script_number(r.value(4));
        const ld lag = script_number_ld(r.value(4));
        o.fur.fur_gravity = Vec3{static_cast<float>(lag * script_number(r.value(5)) / 60.0L),
                             static_cast<float>(lag * script_number(r.value(6)) / 60.0L),
                             static_cast<float>(lag * script_number(r.value(7)) / 60.0L)};
        material_texture_of(r.value(0), o.fur.fur_texture);
        if (n == 8) o.fur.fur_mode = GL_MODULATE;
        else mode_word(r.value(8), o.fur.fur_mode);
    } else if (key == "GLOSSMAP" && n >= 1) {
        o.envmap.glossmap_on = true;
        material_texture_of(r.value(0), o.envmap.gloss_texture);
        if (n == 1) o.envmap.gloss_mode = GL_MODULATE;
        else mode_word(r.value(1), o.envmap.gloss_mode);
    } else if (key == "BUMPMAP" && n >= 2) {
        o.bump.bumpmap_on = true;
        o.toon.toon_on = false;
        material_texture_of(r.value(0), o.bump.bump_texture);
        o.bump.bump_mode = GL_REPLACE;
        material_texture_of(r.value(1), o.bump.bump_texture2);
        o.bump.bump_mode2 = GL_REPLACE;
        if (n >= 3) {
            o.bump.bump_pixels = line.bump_pixels;
            o.bump.bump_width = line.bump_width;
            o.bump.bump_height = line.bump_height;
        }
    } else if (key == "ENVMAP" && n >= 1) {
        o.envmap.envmap_on = true;
        material_texture_of(r.value(0), o.envmap.envmap_texture);
        o.envmap.envmap_mode = GL_REPLACE;
        if (n >= 8 && r.value(1) == "LINEAR") {
            o.envmap.envmap_linear = 1;
            o.envmap.envmap_plane_s = {script_number(r.value(2)), script_number(r.value(3)), script_number(r.value(4)), 0.0f};
            o.envmap.envmap_plane_t = {script_number(r.value(5)), script_number(r.value(6)), script_number(r.value(7)), 0.0f};
        }
    } else if (key == "SILHOUETTE" && n >= 1) {
        o.silhouette_width = script_whole(r.value(0));
        if (n >= 2) o.silhouette_flag = non_zero(r.value(1));
    } else if (key == "VERTEXFX" && n >= 1) {
        // The sets beyond the last slot are not kept.
        const int32_t copies = script_whole(r.value(0));
        for (int32_t k = 0; k < copies && o.mesh.vertex_sets.size() < static_cast<std::size_t>(max_vertex_sets); ++k) {
            o.mesh.vertex_sets.push_back(o.mesh.vertices);
            if (o.mesh.normal_sets.size() < static_cast<std::size_t>(max_vertex_sets)) o.mesh.normal_sets.push_back(o.mesh.vertex_normals);
        }
    }
}

void objects_key(SceneScriptReader& r) {
    if (r.key == "CURRENTOBJ") {
        if (r.count >= 1) r.current_name = r.value(0);
        return;
    }
    std::vector<Scene>& scenes = scene_state().scene_list;
    if (!r.scene_open || scenes.empty() || r.current_name.empty()) return;
    Scene& scene = scenes.back();
    ObjectLine line;
    bool any = false;
    for (SceneObject& o : scene.objects) {
        if (!selected(o.name, r.current_name)) continue;
        if (!any) {
            // Work of the line that every selected object shares.
            any = true;
            if (r.key == "TEXTUREMAP" && r.count >= 4) screen_grab_scale(r, line);
            if (r.key == "BUMPMAP" && r.count >= 3) decode_bump_image(r.value(2), line);
        }
        object_option(o, r, line);
    }
}

// ---- "LIGHTS" --------------------------------------------------------------------

void lights_key(SceneScriptReader& r) {
    if (r.key == "CURRENTLIGHT") {
        if (r.count >= 1) {
            r.current_name = r.value(0);
            r.pulsate_counter = 1;
        }
        return;
    }
    std::vector<Scene>& scenes = scene_state().scene_list;
    if (!r.scene_open || scenes.empty()) return;
    for (SceneLight& light : scenes.back().lights) {
        if (!selected(light.name, r.current_name)) continue;
        if (r.key == "TEXTUREMAP" && r.count >= 2) {
            last_material_texture(r.value(0), light.flare_texture);
            last_material_texture(r.value(1), light.flare_texture2);
            light.flare_mode = GL_MODULATE;
            light.flare_mode2 = GL_MODULATE;
        } else if (r.key == "SIZE" && r.count >= 1) {
            light.size = script_number(r.value(0));
        } else if (r.key == "PULSATE" && r.count >= 3) {
            // Each light changed gets the next multiple of the phase step.
            light.pulsate_rate = script_number(r.value(0));
            light.pulsate_phase = static_cast<float>(script_number_ld(r.value(1)) * r.pulsate_counter);
            r.pulsate_counter += 1;
            light.pulsate_depth = script_number(r.value(2));
        }
    }
}

// ---- The file ------------------------------------------------------------------------

void read_definitions(FileBuffer& buf) {
    SceneScriptReader r;
    while (buf.pos < buf.end) {
        ShortStr line;
        int32_t is_section = 0;
        text_next_line(buf, line, is_section);
        if (is_section != 0) {
            r.section = line;
            if ((line == "3DS" || line == "LODTERRAIN") && r.scene_open) {
                finish_scene();
                r.scene_open = false;
            }
            continue;
        }
        if (line.empty()) continue;
        r.count = text_split_key_values(line, r.key, r.values);
        if (r.section == "3DS") scene_key(r);
        else if (r.section == "LODTERRAIN") terrain_key(r);
        else if (r.section == "OBJS") objects_key(r);
        else if (r.section == "LIGHTS") lights_key(r);
    }
    if (r.scene_open) finish_scene();
}

}  // namespace

void load_scene_definitions(std::string_view file_name) {
    FileBuffer buf;
    file_load(buf, file_name);
    read_definitions(buf);
    file_close(buf);
}

void load_scene_definitions_text(std::span<const uint8_t> text) {
    FileBuffer buf;
    file_load_bytes(buf, text);
    read_definitions(buf);
    file_close(buf);
}

int32_t fur_history_length(const SceneObject& o) {
    const int32_t r = rnd(static_cast<ld>(o.fur.fur_layers) * o.fur.fur_lag / 60.0L);
    return std::clamp(r, 1, max_fur_history);
}

void finish_scene() {
    std::vector<Scene>& scenes = scene_state().scene_list;
    if (scenes.empty()) return;
    for (SceneObject& o : scenes.back().objects) {
        if (!o.is_dummy) o.frustum_test = true;
        if (o.casts_shadow || o.flex.flex_on) compute_edges(o);
        if (o.flex.flex_on) {
            flex_setup(o, o.flex.flex_sets[0]);
            // A mesh the set-up refused stays rigid and keeps no skin history.
            if (o.flex.flex_on && o.fur.fur_on) {
                o.fur.fur_layers = std::min(o.fur.fur_layers, max_fur_layers);
                o.fur.flex_history_pos = 0;
                // The ring of past skins lives apart from the vertex sets,
                // which morph targets and vertex effects own.
                o.fur.fur_history.assign(static_cast<std::size_t>(fur_history_length(o)), o.mesh.vertices);
            }
        }
        bump_finish(o);
    }
}

void scene_morph(Scene& scene, const Vec3& scale, int32_t n) {
    if (scene.objects.size() < 2) return;
    // A terrain's mesh has no fixed vertices to be a morph target.
    if (std::any_of(scene.objects.begin(), scene.objects.end(), [](const SceneObject& o) { return o.terrain_mesh; }))
        return;
    SceneObject& first = scene.objects[0];
    first.morph_param = n;
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        SceneObject& o = scene.objects[i];
        if (o.is_dummy) continue;
        for (Vec3& v : o.mesh.vertices) {
            v.x = static_cast<float>((static_cast<ld>(v.x) + o.mesh_offset.x) * scale.x);
            v.y = static_cast<float>((static_cast<ld>(v.y) + o.mesh_offset.y) * scale.y);
            v.z = static_cast<float>((static_cast<ld>(v.z) + o.mesh_offset.z) * scale.z);
        }
        compute_bbox(o);
        if (i == 0) continue;
        // Corner 0 holds the three minima, corner 7 the three maxima.
        const Vec3 lo{std::min(first.mesh.bbox_corners[0].x, o.mesh.bbox_corners[0].x),
                      std::min(first.mesh.bbox_corners[0].y, o.mesh.bbox_corners[0].y),
                      std::min(first.mesh.bbox_corners[0].z, o.mesh.bbox_corners[0].z)};
        const Vec3 hi{std::max(first.mesh.bbox_corners[7].x, o.mesh.bbox_corners[7].x),
                      std::max(first.mesh.bbox_corners[7].y, o.mesh.bbox_corners[7].y),
                      std::max(first.mesh.bbox_corners[7].z, o.mesh.bbox_corners[7].z)};
        for (int corner = 0; corner < 8; ++corner) {
            Vec3& out = first.mesh.bbox_corners[static_cast<std::size_t>(corner)];
            out.x = (corner & 2) ? hi.x : lo.x;
            out.y = (corner & 4) ? hi.y : lo.y;
            out.z = (corner & 1) ? hi.z : lo.z;
        }
    }
    first.mesh_offset = Vec3{};
    // One target per object, the first object's own shape first; sets past
    // the last slot are not kept.
    for (const SceneObject& o : scene.objects) {
        if (first.mesh.vertex_sets.size() >= static_cast<std::size_t>(max_vertex_sets)) break;
        first.mesh.vertex_sets.push_back(o.mesh.vertices);
    }
}

long double script_number_ld(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || std::isnan(v)) return 0.0L;
    return v;
}

int32_t script_whole(std::string_view text) {
    const long double v = std::trunc(script_number_ld(text));
    return static_cast<int32_t>(std::clamp<long double>(v, INT32_MIN, INT32_MAX));
}
