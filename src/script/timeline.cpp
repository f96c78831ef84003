#include "script/timeline.h"

// Placeholder until the loader lands: an event record with nothing in it.
struct TimelineEvent {};

TimelineScript timeline_script;

void timeline_load_file(TimelineScript& script, const char*) { script.events.clear(); }
void timeline_load_memory(TimelineScript& script, const uint8_t*, std::size_t) {
    script.events.clear();
}
