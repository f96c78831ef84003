#include "app/text.h"

#include <GL/freeglut.h>

#include "platform/gl.h"

void draw_text(std::string_view text, float x, float y, float scale_x, float scale_y, float red,
               float green, float blue, bool stroke) {
    // Red, green and blue come back afterwards; alpha is left at 1 as
    // glColor3f sets it.
    const Gl2dScope flat(1.0, Gl2dScope::Colour::rgb_only);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glColor3f(red, green, blue);
    glTranslatef(x, y, 0.0f);
    if (stroke) {
        glScalef(scale_x, scale_y, 1.0f);
        for (char c : text) glutStrokeCharacter(GLUT_STROKE_ROMAN, static_cast<unsigned char>(c));
    } else {
        glRasterPos2f(0.0f, 0.0f);
        for (char c : text) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_18, static_cast<unsigned char>(c));
    }
}
