/*
 * Connects 3D drawing to the timeline: start-up registers the scene actions and hooks a state
 * reset to the end of each pass, so what one pass changed in OpenGL does not leak into later
 * drawing.
 */
#include "render/render.h"

#include <GL/gl.h>

#include "common/engine_state.h"
#include "platform/gl.h"

void render_pass_end_reset() {
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_R);
    glDisable(GL_TEXTURE_GEN_Q);
    glDisable(GL_TEXTURE_1D);
    // Texturing follows the active unit and the coordinate array the client-active one, so each
    // selector is switched to unit 1 and back separately.
    if (gl_caps().has_multitexture && gl_caps().gl_active_texture != nullptr && gl_caps().gl_client_active_texture != nullptr) {
        gl_caps().gl_active_texture(GL_TEXTURE1_ARB);
        glDisable(GL_TEXTURE_2D);
        gl_caps().gl_active_texture(GL_TEXTURE0_ARB);
        gl_caps().gl_client_active_texture(GL_TEXTURE1_ARB);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl_caps().gl_client_active_texture(GL_TEXTURE0_ARB);
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glLineWidth(1.0f);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

void render_register() {
    actions_register(ActionClass::scene3d, scene3d_actions());
    pass_end_hook_add(render_pass_end_reset);
}
