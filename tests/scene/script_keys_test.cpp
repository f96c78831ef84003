// The rows the scene-script loaders dispatch through: each form of a key is
// reachable (no two rows of a key take the same value count, or the second
// would never act), and the values a row describes are listed in order and
// cover the values the row needs.
#include <gtest/gtest.h>

#include <string>

#include "scene/scene.h"
#include "sprites/sprites.h"
#include "textures/textures.h"

namespace {

template <class Reader>
void expect_sound_rows(std::span<const TextKeyRow<Reader>> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TextKeyRow<Reader>& r = rows[i];
        const std::string what = std::string(r.section) + " " + std::string(r.key);
        EXPECT_NE(r.handler, nullptr) << what;
        EXPECT_FALSE(r.help.empty()) << what;
        EXPECT_LE(r.min_values, r.max_values) << what;
        EXPECT_LE(r.max_values, text_values_any) << what;
        // Every value the row needs is described, and none past the most
        // the reader keeps.
        EXPECT_GE(static_cast<int32_t>(r.values.size()), r.min_values) << what;
        EXPECT_LE(r.values.size(), text_value_capacity) << what;
        for (std::size_t v = 0; v < r.values.size(); ++v) {
            EXPECT_EQ(r.values[v].position, static_cast<int32_t>(v)) << what;
            EXPECT_FALSE(r.values[v].name.empty()) << what;
        }
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const TextKeyRow<Reader>& o = rows[j];
            if (o.section != r.section || o.key != r.key) continue;
            EXPECT_TRUE(o.max_values < r.min_values || o.min_values > r.max_values) << what << " forms overlap";
        }
    }
}

TEST(ScriptKeyRows, EveryFormIsReachableAndDescribed) {
    expect_sound_rows(material_script_keys());
    expect_sound_rows(sprite_script_keys());
    expect_sound_rows(scene_script_keys());
}

// The positional value lists are complete: all 22 of a particle system and
// all 16 of a terrain line.
TEST(ScriptKeyRows, PositionalListsAreComplete) {
    const auto rows = scene_script_keys();
    const auto* parsys = text_key_find(rows, "3DS", "PARSYS", 22);
    ASSERT_NE(parsys, nullptr);
    EXPECT_EQ(parsys->values.size(), 22u);
    EXPECT_EQ(parsys->values[14].name, "count");
    const auto* terrain = text_key_find(rows, "LODTERRAIN", "PARAM", 16);
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->values.size(), 16u);
    EXPECT_EQ(terrain->values[9].name, "texture");
    EXPECT_EQ(text_key_find(rows, "LODTERRAIN", "PARAM", 13), nullptr);
}

// A key with two forms finds the row of the line's count; a count between
// the forms, another section or another key finds none.
TEST(ScriptKeyRows, LinesFindTheRowOfTheirCount) {
    const auto rows = scene_script_keys();
    const struct {
        const char* section;
        const char* key;
        int32_t count;
        int32_t row_min;  // -1: no row
    } cases[] = {
        {"3DS", "AMBIENT", 0, 0},     {"3DS", "AMBIENT", 2, -1},    {"3DS", "AMBIENT", 3, 3},
        {"3DS", "AMBIENT", 22, 3},    {"OBJS", "FLEX", 0, -1},      {"OBJS", "FLEX", 10, 1},
        {"OBJS", "FLEX", 11, 11},     {"OBJS", "TEXTUREMAP", 0, 0}, {"LIGHTS", "TEXTUREMAP", 0, -1},
        {"LIGHTS", "TEXTUREMAP", 2, 2}, {"OBJS", "AMBIENT", 3, -1}, {"3DS", "FOG", 5, -1},
        {"3DS", "FOG", 6, 6},
    };
    for (const auto& c : cases) {
        const auto* row = text_key_find(rows, c.section, c.key, c.count);
        if (c.row_min < 0) {
            EXPECT_EQ(row, nullptr) << c.section << " " << c.key << " " << c.count;
        } else {
            ASSERT_NE(row, nullptr) << c.section << " " << c.key << " " << c.count;
            EXPECT_EQ(row->min_values, c.row_min) << c.section << " " << c.key << " " << c.count;
        }
    }
    const auto* black = text_key_find(sprite_script_keys(), "MOVELISTS", "PARAM", 6);
    const auto* coloured = text_key_find(sprite_script_keys(), "MOVELISTS", "PARAM", 7);
    ASSERT_NE(black, nullptr);
    ASSERT_NE(coloured, nullptr);
    EXPECT_NE(black, coloured);
    EXPECT_EQ(text_key_find(sprite_script_keys(), "SPRITES", "PARAM", 4), nullptr);
    EXPECT_EQ(text_key_find(material_script_keys(), "MATERIALS", "PARAM", 8), nullptr);
}

}  // namespace
