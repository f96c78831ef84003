/*
 * Calls the sprite module's registration, then the render module's.
 */
#include "registered_actions.h"

#include "render/render.h"
#include "sprites/sprites.h"

namespace testsupport {

void register_actions() {
    sprites_register();
    render_register();
}

}  // namespace testsupport
