#include "common/engine_state.h"

EngineState engine;
Settings settings;
DisplayCaps caps;
