// What the platform layer's own files share.
#pragma once

#include <X11/Xlib.h>

// A connection to the X server of $DISPLAY, tried again a few times when
// the server is busy; null when there is none.
Display* open_x_display();
