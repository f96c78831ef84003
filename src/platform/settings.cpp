/*
 * Keeps one shared Settings object; a reset overwrites it in place, so references stay valid.
 */
#include "platform/settings.h"

namespace {
Settings current;
}  // namespace

Settings& settings() { return current; }
void settings_reset() { current = Settings{}; }
