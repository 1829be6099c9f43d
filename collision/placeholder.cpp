// Stands in for the collision model until it is built.
#include "collision/collision.h"

int c_traces, c_brush_traces, c_patch_traces, c_pointcontents;
