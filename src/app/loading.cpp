// Replaced by the loading sequence.
#include "app/loading.h"
void loading_set_arguments(std::vector<std::string>) {}
void loading_step() {}
void loading_finish() {}
void loading_screen_draw() {}
