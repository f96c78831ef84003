// The wiring the program makes at start-up, for tests that run timeline
// commands of the classes above the interpreter ("SPRITE", "MOVELIST",
// "SCENE3D") or rely on the renderer's end-of-pass reset.
#pragma once

namespace testsupport {

// Registers the sprite and render modules' rows and hooks, as start-up does.
// Calling it again changes nothing.
void register_actions();

}  // namespace testsupport
