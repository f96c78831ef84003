#include "script/interpreter.h"

// The interpreter lands with its own change; until then a frame draws nothing.
void timeline_run(TimelineScript&, int32_t, int32_t, bool, int32_t, int32_t) {}
