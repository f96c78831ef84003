// What the scene module's own files, its tests and benchmarks, and kelp's
// 3DS writer share: the chunk identifiers of the 3DS format, the layout of
// track keys, and the plain (quadratic) forms of the mesh computations that
// the fast ones are checked against.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "scene/scene.h"

// ---- Values of scene-script lines ---------------------------------------------------
// The scene loader and the terrain maker read the values of a definition line
// the same way: decimal text as a number, text that is not a number as 0.
long double script_number_ld(std::string_view text);
inline float script_number(std::string_view text) { return static_cast<float>(script_number_ld(text)); }
// The values marked int: the number without its fraction, held to int32.
int32_t script_whole(std::string_view text);

// ---- 3DS chunks ------------------------------------------------------------------
// A chunk: identifier uint16, length uint32 (counting these 6 bytes), then
// its data and sub-chunks, little-endian throughout.
constexpr int32_t chunk_header_size = 6;

constexpr uint16_t chunk_main = 0x4D4D;
constexpr uint16_t chunk_version = 0x0002;         // uint32 file version (writers)
constexpr uint16_t chunk_editor = 0x3D3D;
constexpr uint16_t chunk_mesh_version = 0x3D3E;    // uint32 (writers)
constexpr uint16_t chunk_master_scale = 0x0100;    // float (writers)
constexpr uint16_t chunk_ambient = 0x2100;         // a colour sub-chunk
constexpr uint16_t chunk_object = 0x4000;          // name, then 0x4100 / 0x4600 / 0x4700
constexpr uint16_t chunk_mesh = 0x4100;
constexpr uint16_t chunk_vertices = 0x4110;        // uint16 count, count x 3 floats
constexpr uint16_t chunk_faces = 0x4120;           // uint16 count, count x 4 uint16; sub-chunks
constexpr uint16_t chunk_face_material = 0x4130;   // inside 0x4120 (writers)
constexpr uint16_t chunk_smoothing = 0x4150;       // inside 0x4120 (writers)
constexpr uint16_t chunk_tex_coords = 0x4140;      // uint16 count, count x 2 floats
constexpr uint16_t chunk_mesh_matrix = 0x4160;     // X, Y, Z axes and origin: 12 floats
constexpr uint16_t chunk_light = 0x4600;           // position, then a colour sub-chunk
constexpr uint16_t chunk_spotlight = 0x4610;       // inside 0x4600, skipped by the reader
constexpr uint16_t chunk_camera = 0x4700;          // position, target, bank, lens
constexpr uint16_t chunk_color_float = 0x0010;     // r, g, b floats
constexpr uint16_t chunk_color_24 = 0x0011;        // r, g, b bytes: ignored by the reader
constexpr uint16_t chunk_color_24_linear = 0x0012; // ignored by the reader
constexpr uint16_t chunk_color_float_linear = 0x0013;
constexpr uint16_t chunk_keyframer = 0xB000;
constexpr uint16_t chunk_node_object = 0xB002;
constexpr uint16_t chunk_node_camera = 0xB003;
constexpr uint16_t chunk_node_target = 0xB004;
constexpr uint16_t chunk_node_light = 0xB005;
constexpr uint16_t chunk_kf_segment = 0xB008;      // uint32 start, uint32 end
constexpr uint16_t chunk_kf_current_time = 0xB009; // (writers)
constexpr uint16_t chunk_kf_header = 0xB00A;       // (writers)
constexpr uint16_t chunk_node_header = 0xB010;     // name, uint16, uint16, uint16 parent
constexpr uint16_t chunk_instance_name = 0xB011;   // name
constexpr uint16_t chunk_pivot = 0xB013;           // 3 floats
constexpr uint16_t chunk_bounding_box = 0xB014;    // (writers)
constexpr uint16_t chunk_track_position = 0xB020;
constexpr uint16_t chunk_track_rotation = 0xB021;
constexpr uint16_t chunk_track_scale = 0xB022;
constexpr uint16_t chunk_track_fov = 0xB023;
constexpr uint16_t chunk_track_roll = 0xB024;
constexpr uint16_t chunk_node_id = 0xB030;         // uint16 node number (writers)

// Keyframer nodes named so are dummies: an object without geometry.
constexpr std::string_view dummy_node_name = "$$$DUMMY";

// Track chunk: flags uint16, 8 skipped bytes, key count uint32, keys.
constexpr int32_t track_header_size = 2 + 8 + 4;
// Key: frame uint32, spline flags uint16, one float for each flag bit set
// (bit 0 tension, 1 continuity, 2 bias, 3 ease to, 4 ease from), value.
constexpr int32_t track_key_fixed_size = 4 + 2;
constexpr uint16_t key_flag_tension = 0x0001;
constexpr uint16_t key_flag_continuity = 0x0002;
constexpr uint16_t key_flag_bias = 0x0004;
constexpr uint16_t key_flag_ease_to = 0x0008;
constexpr uint16_t key_flag_ease_from = 0x0010;
constexpr int32_t key_flag_bits = 5;
// Tension of a key that carries none.
constexpr float default_key_tension = 0.5f;

// The default normal of a face or vertex that has no direction.
constexpr float no_direction_normal = 0.57735f;

// ---- Plain forms of the mesh computations -------------------------------------
// Quadratic in the vertex or face count, as the computations are defined;
// the fast forms in mesh.cpp give the same output, in the same order.

void compute_normals_plain(SceneObject& object);
void compute_edges_plain(SceneObject& object);

// The reader with a chosen normal computation (benchmarks compare loads).
using NormalsFn = void (*)(SceneObject&);
void load_3ds_memory_with(std::span<const uint8_t> bytes, std::string_view name, Scene& scene,
                          NormalsFn normals);
