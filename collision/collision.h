// Collision model of the loaded world map.
#pragma once

#include "core/shared/shared.h"

// Counters that the core's trace report prints and zeroes once a frame.
extern int c_traces, c_brush_traces, c_patch_traces, c_pointcontents;
