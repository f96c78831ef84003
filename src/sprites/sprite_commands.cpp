#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "common/common.h"
#include "sprites/sprites_local.h"
#include "textures/textures.h"

namespace {

using K = ActionValueKind;

// Calls fn on every element of the list that NAME selects, in list order.
// Indexes, not references, are walked: nothing here adds elements, but the
// records are never held across a call.
template <typename T, typename Fn>
void for_each_selected(std::vector<T>& list, std::string_view name, Fn fn) {
    if (name.empty()) return;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (name_selects(list[i].name, name)) fn(list[i]);
}

// Key 0 of a one-key track: the value the drawing evaluates at any time.
void set_key0(SplineTrack& track, long double x, long double y, long double z) {
    if (track.keys.empty()) return;
    SplineKey& key = track.keys[0];
    key.x = static_cast<float>(x);
    key.y = static_cast<float>(y);
    key.z = static_cast<float>(z);
}

// ---- "SPRITE" -------------------------------------------------------------------

constexpr ActionWord render_words[] = {
    {"NAME", K::text},       {"DEPTH", K::flag}, {"STYLE", K::integer},
    {"PATTERNS", K::integer}, {"SPEED", K::real}, {"SCALING", K::real},
};

void sprite_render(ActionCall& call) {
    const bool depth = call.flag(1);
    const int32_t style = call.integer(2), patterns = call.integer(3);
    const float speed = call.real(4), scaling = call.real(5);
    for_each_selected(sprite_list(), call.text(0), [&](Sprite& s) {
        switch (style) {
        case 0: sprite_draw_quad(s, call.time, depth); break;
        case 1: sprite_draw_grid(s, call.time, depth); break;
        case 2: sprite_draw_patterns(s, call.time, depth, patterns, false); break;
        case 3: sprite_draw_patterns(s, call.time, depth, patterns, true); break;
        case 4: sprite_draw_kaleidoscope(s, call.time, depth, patterns, speed, scaling); break;
        default: break;
        }
    });
}

constexpr ActionWord animate_words[] = {
    {"NAME", K::text}, {"X", K::real},  {"Y", K::real},
    {"DX", K::real},   {"DY", K::real}, {"ROT", K::real},
};

// X and Y are fractions of the screen's width and height, ROT is in turns.
void sprite_animate(ActionCall& call) {
    const float x = call.real(1), y = call.real(2), dx = call.real(3), dy = call.real(4);
    const float rot = call.real(5);
    for_each_selected(sprite_list(), call.text(0), [&](Sprite& s) {
        s.width = dx;
        s.height = dy;
        set_key0(s.position, x * 1.3333L, y, rot * 360.0L);
    });
}

constexpr ActionWord color1_words[] = {
    {"NAME", K::text}, {"R1", K::real}, {"G1", K::real}, {"B1", K::real},
    {"R2", K::real},   {"G2", K::real}, {"B2", K::real},
};
constexpr ActionWord color2_words[] = {
    {"NAME", K::text}, {"R3", K::real}, {"G3", K::real}, {"B3", K::real},
    {"R4", K::real},   {"G4", K::real}, {"B4", K::real},
};

// Two corner colours: tracks first and first + 1 (lower-left, lower-right,
// upper-right, upper-left).
void set_corner_pair(ActionCall& call, std::size_t first) {
    for_each_selected(sprite_list(), call.text(0), [&](Sprite& s) {
        set_key0(s.corner_colours[first], call.real(1), call.real(2), call.real(3));
        set_key0(s.corner_colours[first + 1], call.real(4), call.real(5), call.real(6));
    });
}
void sprite_color1(ActionCall& call) { set_corner_pair(call, 0); }
void sprite_color2(ActionCall& call) { set_corner_pair(call, 2); }

constexpr ActionWord state_words[] = {{"NAME", K::text}, {"FLIPX", K::flag}, {"FLIPY", K::flag}};

void sprite_state(ActionCall& call) {
    for_each_selected(sprite_list(), call.text(0), [&](Sprite& s) {
        s.flip_x = call.flag(1);
        s.flip_y = call.flag(2);
    });
}

constexpr ActionWord explode_words[] = {
    {"NAME", K::text}, {"STRENGTH", K::real}, {"X", K::real},      {"Y", K::real},      {"ROT", K::real},
    {"GX", K::real},   {"GY", K::real},       {"XYDAMP", K::real}, {"ROTDAMP", K::real},
};

// One simulation step per local-time frame since the last drawn frame.
void sprite_explode_action(ActionCall& call) {
    const int64_t steps = int64_t{call.time} - call.prev_time;
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(steps, INT32_MIN, INT32_MAX));
    for_each_selected(sprite_list(), call.text(0), [&](Sprite& s) {
        sprite_explode(s, n, call.real(1), call.real(2), call.real(3), call.real(4), call.real(5),
                       call.real(6), call.real(8), call.real(7));
    });
}

constexpr ActionWord extended_words[] = {
    {"NAME", K::text}, {"STYLE", K::integer}, {"X", K::real}, {"Y", K::real},     {"R", K::real},
    {"G", K::real},    {"B", K::real},        {"A", K::real}, {"SPEED", K::real},
};

void sprite_extended(ActionCall& call) {
    for_each_selected(sprite_list(), call.text(0), [&](Sprite& s) {
        sprite_grid_effect(s, call.time, call.integer(1), call.real(2), call.real(3), call.real(4),
                           call.real(5), call.real(6), call.real(7), call.real(8));
    });
}

constexpr ActionWord material_words[] = {{"NAME", K::text}, {"MATERIALN", K::text}, {"ENV", K::text}};

// An unknown material leaves the texture, an unknown ENV word the mode.
void sprite_material(ActionCall& call) {
    uint32_t texture = 0;
    const bool found = material_texture(call.text(1), texture);
    const std::string_view env = call.text(2);
    for_each_selected(sprite_list(), call.text(0), [&](Sprite& s) {
        if (found) s.texture = texture;
        if (env == "MODULATE") s.texture_mode = sprite_mode_modulate;
        if (env == "REPLACE") s.texture_mode = sprite_mode_replace;
    });
}

constexpr ActionRow sprite_rows[] = {
    {"RENDER", render_words, sprite_render},       {"ANIMATE", animate_words, sprite_animate},
    {"COLOR1", color1_words, sprite_color1},       {"COLOR2", color2_words, sprite_color2},
    {"STATE", state_words, sprite_state},          {"EXPLODE", explode_words, sprite_explode_action},
    {"EXTENDED", extended_words, sprite_extended}, {"MATERIAL", material_words, sprite_material},
};

// ---- "MOVELIST" -----------------------------------------------------------------

constexpr ActionWord ml_render_words[] = {{"NAME", K::text}, {"NAME2", K::text}, {"SPEED", K::real}};

// The first move list of exactly this name, or null.
MoveList* movelist_named(std::string_view name) {
    for (MoveList& m : movelist_list())
        if (m.name == name) return &m;
    return nullptr;
}

// Warp by a blend that swings with the local time (between the list's own
// two maps when NAME2 is NAME, else towards the current map of the list
// NAME2 names), then upload the picture into the list's texture.
void movelist_render(ActionCall& call) {
    const std::string_view name = call.text(0), name2 = call.text(1);
    const int32_t phase = movelist_render_phase(call.time, call.real(2));
    for_each_selected(movelist_list(), name, [&](MoveList& list) {
        if (name2 == name) {
            movelist_warp(list, list.map2, phase);
        } else if (const MoveList* other = movelist_named(name2)) {
            movelist_warp(list, other->map1, phase);
        }
        // A list without a material has no texture to fill.
        if (list.texture == 0) return;
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(list.image.data()),
                                             list.image.size() * sizeof(uint32_t));
        texture_update_pixels(bytes, list.width, list.height, list.texture);
    });
}

constexpr ActionWord refresh_words[] = {
    {"NAME", K::text}, {"AMOUNT", K::real}, {"SCALING", K::real}, {"ROT", K::real}, {"MODE", K::flag},
};

// AMOUNT is the fraction of a new map computed in this frame.
void movelist_refresh(ActionCall& call) {
    for_each_selected(movelist_list(), call.text(0), [&](MoveList& list) {
        movelist_build_map(list, movelist_refresh_count(list, call.real(1)), call.real(3), call.real(2),
                           call.flag(4));
    });
}

constexpr ActionWord render2pic_words[] = {
    {"NAME", K::text}, {"AMOUNT", K::integer}, {"SPEED", K::real}, {"STYLE", K::integer},
};

void movelist_render2pic(ActionCall& call) {
    // A negative count wraps round, as the drawing takes it unsigned.
    const uint32_t amount = static_cast<uint32_t>(call.integer(1));
    for_each_selected(movelist_list(), call.text(0), [&](MoveList& list) {
        movelist_draw(list, call.time, call.integer(3), amount, call.real(2));
    });
}

constexpr ActionRow movelist_rows[] = {
    {"RENDER", ml_render_words, movelist_render},
    {"REFRESH", refresh_words, movelist_refresh},
    {"RENDER2PIC", render2pic_words, movelist_render2pic},
};

}  // namespace

bool name_selects(std::string_view element_name, std::string_view name) {
    return !name.empty() && element_name.find(name) != std::string_view::npos;
}

int32_t movelist_render_phase(int32_t time, float speed) {
    const long double pi = show_pi;
    return rnd((std::sin(time * pi * speed) + 1.0L) * 16383.5L);
}

uint32_t movelist_refresh_count(const MoveList& list, float amount) {
    const int32_t count = rnd(static_cast<long double>(list.width) * list.height * amount);
    return count > 0 ? static_cast<uint32_t>(count) : 0u;
}

std::span<const ActionRow> sprite_actions() { return sprite_rows; }
std::span<const ActionRow> movelist_actions() { return movelist_rows; }

void sprites_register() {
    actions_register(ActionClass::sprite, sprite_actions());
    actions_register(ActionClass::movelist, movelist_actions());
}
