// Soft bodies: the set-up that turns an object with "FLEX" values into
// nodes, springs and a skin. The simulation is not part of the engine yet;
// this is the one place where its set-up will go. Until then a soft body
// stays the rigid mesh it was loaded as, with the script's values kept in
// flex_sets[0], and its skin is that mesh.
#include "scene/scene.h"

void flex_setup(SceneObject& object, const FlexSet& values) {
    (void)object;
    (void)values;
}
