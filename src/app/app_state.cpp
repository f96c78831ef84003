/*
 * Holds the shell's one state object, which a reset replaces with an empty one.
 */
#include "app/app.h"
#include "app/app_local.h"
#include "app/frame.h"
#include "app/loading.h"
#include "app/offline.h"

AppState::AppState() = default;
AppState::~AppState() = default;
AppState::AppState(AppState&&) noexcept = default;
AppState& AppState::operator=(AppState&&) noexcept = default;

namespace {
AppState state;
}  // namespace

AppState& app_state() { return state; }

void app_reset() {
    offline_reset();
    // Frees the old parts, so references from frame_parts() dangle.
    state = AppState{};
}
