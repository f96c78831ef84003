// Level-of-detail terrains: built from a "LODTERRAIN" "PARAM" line of a scene
// script. The builder (height field, roughness and placement maps, the
// terrain's texture and scene) is not part of the engine yet; this is the
// one place where it will go. Until then a terrain line makes nothing, and
// the scene loader, which sees no new scene, keeps the options that follow
// away from every scene.
#include "scene/scene.h"

void terrain_create(std::span<const ShortStr> values) { (void)values; }
