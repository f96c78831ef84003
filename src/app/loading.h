// The loading sequence: fifteen steps, one per displayed frame, behind the
// loading screen, while the loading-phase module fades out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The words left on the command line after the program's own options and
// GLUT's are removed; the start position is read from them at step 14.
void loading_set_arguments(std::vector<std::string> arguments);

void loading_step();
void loading_finish();
void loading_screen_draw();
