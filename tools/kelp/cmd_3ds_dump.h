// kelp 3ds dump: what the engine's own 3DS reader fills from a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelp3ds {

// One JSON object: ambient, animation segment, objects (dummies included, in
// array order), lights and cameras with their tracks.
std::string engine_dump_json(const std::vector<uint8_t>& bytes);
// The same for people: counts, names, the hierarchy and the keys.
std::string engine_dump_text(const std::vector<uint8_t>& bytes);

// The first damage in a 3DS file, in words for its author ("chunk 0x4110 at
// byte 812 claims 4000 bytes, 300 remain"), or empty when every chunk fits
// inside its parent and holds what its counts say. The engine reads damaged
// files all the same (what it can); this is what the tools tell about them.
std::string find_3ds_damage(const std::vector<uint8_t>& bytes);

}  // namespace kelp3ds
