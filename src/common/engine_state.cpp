/*
 * Holds the one EngineState; engine_reset overwrites it, so references stay valid.
 */
#include "common/engine_state.h"

namespace {
EngineState state;
}  // namespace

EngineState& engine() { return state; }
void engine_reset() { state = EngineState{}; }
