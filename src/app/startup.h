// The program's entry: the run mode, the start-up order, the keyboard.
#pragma once

#include <cstdint>

// GLUT keyboard callback: Escape exits, "d" toggles the overlay.
void on_key(unsigned char key, int x, int y);

// Runs the whole program; returns only through program_exit, except for
// --help, --version and option errors (exit codes 0 and 2).
int program_main(int argc, char** argv);
