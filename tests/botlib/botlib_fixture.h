// Drives the bot library through its export table with an import table of the test's own:
// traces, contents and model bounds from the real collision model, files from the real file
// system in a temporary game directory, memory from the real zone and hunk (zone blocks are
// counted, so a test can see that shutdown returned them all), prints recorded with types.
//
//   BotTest_Start(dir.path());            // core, hunk, file system; API version 2
//   BotTest_LoadWorld(world, "box");      // writes maps/box.aas, loads its collision map
//   EXPECT_EQ(botlib->BotLib_Setup(), 0);
//   EXPECT_EQ(botlib->BotLoadMap("box"), 0);
//   botlib->BotStartFrame(0.1f);          // the deferred initialisation
//
// Entities for the engine's entity traces are boxes set with BotTest_SetEntityBox.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aasgen.h"
#include "botlib/botlib.h"
#include "collision/collision.h"
#include "map_writer.h"
#include "tests/support/core_harness.h"

// From the collision model's test helpers (tests/collision/cm_fixture.cpp), whose header
// reaches into the collision model's internals: core, hunk and collision variables once
// per process, and loading a map that must succeed.
void CmTest_Init(void);
void CmTest_MustLoad(const mapwriter::MapData &map);

extern bot_export_table_t *botlib;

struct BotTest_Print {
    int type;
    std::string text;
};

extern std::vector<BotTest_Print> botTestPrints;
extern std::vector<std::string> botTestCommands;

// What the engine's available-memory service answers (16 MB unless a test lowers it).
extern int botTestAvailableMemory;

// The debug line and polygon services' records; lineLimit > 0 makes creation fail (handle
// 0) once that many lines exist.
struct BotTest_Debug {
    struct Show {
        int line;
        float start[3], end[3];
        int color;
    };
    struct Polygon {
        int color, points;
    };
    int lineLimit = 0;
    int linesCreated = 0, linesDeleted = 0, polygonsDeleted = 0;
    std::vector<Show> shows;
    std::vector<Polygon> polygons;
};
extern BotTest_Debug botTestDebug;

bot_import_table_t BotTest_Imports(void);
void BotTest_Start(const std::string &root);
aasgen::Result BotTest_LoadWorld(const aasgen::World &world, const std::string &mapname,
                                 const std::string &entities = "");
void BotTest_WriteFile(const std::string &gamePath, const std::vector<uint8_t> &bytes);
// Writes a text file of the game directory ("botfiles/items.c"); BotTest_Start has written an
// empty item and weapon configuration, which setup needs.
void BotTest_WriteText(const std::string &gamePath, const std::string &text);
void BotTest_RemoveFile(const std::string &gamePath);
void BotTest_SetEntityBox(int entnum, const float mins[3], const float maxs[3]);
void BotTest_ClearEntityBoxes(void);

// Start frames at one time until the world's deferred initialisation is done (a file
// without reachabilities computes them over several frames); the frames it took, or -1.
int BotTest_FramesUntilInitialised(float time = 0.1f);

int BotTest_ZoneBlocksOut(void);                               // library zone blocks not yet returned
bool BotTest_Printed(const std::string &part, int type = 0);   // type 0: any
void BotTest_ClearPrints(void);

// The engine's box trace of the collision model over the world.
trace_result_t BotTest_EngineTrace(const float start[3], const float end[3], const float mins[3], const float maxs[3]);

// A simple room in origin space: x and y -200..200, floor at z 0 (origin 24 above it).
aasgen::World BotTest_Room(void);
