// The 3D renderer: drawing the scenes of the scene module, their animation,
// shadows, particles and flares, terrain, soft bodies, bump mapping and
// refraction, and the "SCENE3D" actions of the timeline, which call the
// render pass.
//
// Its seam with the interpreter: the "SCENE3D" rows (scene_actions.cpp) and
// the reset of the OpenGL state that 3D drawing changes, run at the end of
// every top-level pass.
#pragma once

#include <cstdint>
#include <span>

#include "scene/scene.h"
#include "script/actions.h"

// Draws one scene for one frame from its current camera: lights, fog, the
// simulations advanced by t - t_prev frames, and every object in the order
// that blending, shadows and refraction need. t and t_prev are the scene's
// local frames now and at the previously drawn frame.
void scene_render(Scene& scene, int32_t t, int32_t t_prev);

// The rows of the "SCENE3D" class: "RENDER" (every "NAME" in order), "FOG",
// "CAM", "LIGHT", "PARSYS", "OBJ", "FUR", "OBJCOPY", "OBJDISTORT".
std::span<const ActionRow> scene3d_actions();

// Puts back what 3D drawing may leave changed, so the next frame's 2D work
// and the next pass start from the same state: lighting, fog, texture
// coordinate generation (S, T, R, Q), GL_TEXTURE_1D, 2D texturing on the
// second texture unit and its client texture-coordinate array (when the
// display has multitexturing; unit 0 is active and client-active again
// afterwards), filled polygons on both faces, line width 1 and the identity
// texture matrix (the model-view matrix is current afterwards).
void render_pass_end_reset();

// Makes the "SCENE3D" rows the actions of their class and adds
// render_pass_end_reset to the end of every top-level pass. The program
// calls it once at start-up.
void render_register();
