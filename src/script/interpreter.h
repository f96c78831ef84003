// The timeline interpreter: each frame it walks layers first to last, picks
// each layer's active event and runs its commands.
#pragma once

#include <cstdint>

#include "script/timeline.h"

void timeline_run(TimelineScript& script, int32_t current_frame, int32_t previous_frame,
                  bool top_level, int32_t first_layer, int32_t last_layer);
