// The timeline script: events on 64 layers, their commands and parameters,
// read from "scr\script.sqp" during loading or from a memory block that the
// live link delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/common.h"

struct TimelineEvent;

struct TimelineScript {
    int32_t start_frame = 0;
    int32_t end_frame = 0;
    std::vector<TimelineEvent> events;
};

// The show's one script.
extern TimelineScript timeline_script;

// Readers: the old content is released first. A missing or damaged file
// leaves what could be read.
void timeline_load_file(TimelineScript& script, const char* name);
void timeline_load_memory(TimelineScript& script, const uint8_t* data, std::size_t length);
