/*
 * Holds the shell's one state object, which app_reset replaces with defaults.
 */
#include "app/app.h"
#include "app/app_local.h"
#include "app/offline.h"

namespace {
AppState state;
}  // namespace

AppState& app_state() { return state; }

void app_reset() {
    offline_reset();
    state = AppState{};
}
