// Test helpers for the collision model: engine set-up, maps built with the map writer and
// loading them from memory with errors caught.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "collision/cm_local.h"
#include "map_writer.h"
#include "tests/support/core_harness.h"

using mapwriter::MapBuilder;
using mapwriter::MapData;
using mapwriter::Vec3;

#define CONTENTS_SOLID 1
#define MASK_ALL (-1)

// Core, hunk and the collision variables, once per test process.
void CmTest_Init(void);
// Forgets earlier errors, so that many drop errors in a row stay drop errors.
void CmTest_ForgetErrors(void);

// Loads a file image as the server would (client load 0); errors come back in the result.
CoreTest_Result CmTest_Load(const std::vector<uint8_t> &bytes, int clientload = 0, int *checksum = nullptr,
                            const char *name = "maps/test.bsp");
CoreTest_Result CmTest_LoadMap(const MapData &map);
// Loads and fails the test on any error.
void CmTest_MustLoad(const MapData &map);

// A closed room of six 16-unit walls, inside from (-256, -256, 0) to (256, 256, 256).
MapBuilder CmTest_RoomBuilder(int shader = -1);
MapData CmTest_BoxRoom(void);

// A quadratic patch of 3 columns and 3 rows over x 0..128, y 0..128 whose middle column
// is raised by height (a parabola across x): z(x) = base + 2 h (x / 128) (1 - x / 128).
std::vector<Vec3> CmTest_ArchPoints(float height, float base = 0);

inline trace_result_t CmTest_Trace(const Vec3 &start, const Vec3 &end, const Vec3 &mins, const Vec3 &maxs,
                                   clip_handle_t model = 0, int mask = MASK_ALL, int capsule = 0) {
    trace_result_t tr;
    vec3_t s = {start.x, start.y, start.z}, e = {end.x, end.y, end.z};
    vec3_t mn = {mins.x, mins.y, mins.z}, mx = {maxs.x, maxs.y, maxs.z};
    CM_TraceBox(&tr, s, e, mn, mx, model, mask, capsule);
    return tr;
}
