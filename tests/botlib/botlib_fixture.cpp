/*
 * Gives the bot library an engine to run against in tests. Its import table leads to the real
 * collision, file and memory code, while prints, client commands, memory blocks and debug drawing
 * are also recorded in globals that the tests read. BotTest_Start has to come first: it clears
 * what an earlier case left, starts the file system in the case's own directory and fetches the
 * library's interface. Worlds, files and entity boxes are added after that, and a test listener
 * clears the shared state again when each case ends.
 */
#include "botlib_fixture.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

#include "collision/collision.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "botlib/botlib_local.h"
#include "botlib/aas/aas_local.h"
#include "botlib/aas/aas_reach_local.h"
#include "botlib/ai/ai_local.h"
#include "botlib/script/script.h"
#include "tests/support/filesystem_harness.h"

// Stays set after a reset, so it is null just until the first successful start; BotTest_Reset
// tests it for that reason.
bot_export_table_t *botlib;
std::vector<BotTest_Print> botTestPrints;
std::vector<std::string> botTestCommands;

static std::string botTestRoot;
// Blocks handed out by GetMemory and not yet freed. Hunk allocations are not entered here.
static std::map<void *, int> zoneBlocks;
// Boxes by entity number, in world coordinates, as traces apply no origin to them.
static std::map<int, std::pair<aasgen::Box, bool>> entityBoxes;

// Text longer than 4095 characters is cut, so a test cannot match anything past that.
static void Print(int type, const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    botTestPrints.push_back({type, text});
}

// Fields not copied below stay zero because of the memset.
static void ToBotTrace(const trace_result_t &tr, bot_trace_result_t *out, int entnum) {
    memset(out, 0, sizeof(*out));
    out->allsolid = tr.allsolid;
    out->startsolid = tr.startsolid;
    out->fraction = tr.fraction;
    VectorCopy(tr.endpos, out->endpos);
    out->plane = tr.plane;
    out->surfaceFlags = tr.surfaceFlags;
    out->entityNum = entnum;
}

// Replaces null mins or maxs, which turns a box trace into a line trace.
static const float kPoint[3] = {0, 0, 0};

// An entity without a box is never hit: the trace runs its full length, with fraction 1 and the
// end position at end. Both kinds of miss report entity 1023.
static void EntityTrace(bot_trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                        const vec3_t end, int entnum, int contentmask) {
    auto it = entityBoxes.find(entnum);
    trace_result_t tr;
    if (it == entityBoxes.end()) {
        memset(&tr, 0, sizeof(tr));
        tr.fraction = 1;
        VectorCopy(end, tr.endpos);
        ToBotTrace(tr, trace, 1023);
        return;
    }
    clip_handle_t model = CM_MakeTempBoxModel(it->second.first.mins, it->second.first.maxs, 0);
    // The temporary box has body contents; the mask is the library's, taken as meant for it.
    CM_TraceBox(&tr, start, end, mins ? mins : kPoint, maxs ? maxs : kPoint, model, -1, 0);
    ToBotTrace(tr, trace, tr.fraction < 1 ? entnum : 1023);
}

// Traces the world first, then each entity box except passent, and keeps the nearest hit. At equal
// fractions the earlier result stays, so the world wins over a box flush with it. The mask filters
// the world but not the boxes.
static void Trace(bot_trace_result_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                  int passent, int contentmask) {
    trace_result_t tr;
    CM_TraceBox(&tr, start, end, mins ? mins : kPoint, maxs ? maxs : kPoint, 0, contentmask, 0);
    ToBotTrace(tr, trace, tr.fraction < 1 ? 1022 : 1023);
    for (auto &e : entityBoxes) {
        if (e.first == passent) continue;
        bot_trace_result_t et;
        EntityTrace(&et, start, mins, maxs, end, e.first, contentmask);
        if (et.fraction < trace->fraction) *trace = et;
    }
}

static int PointContents(const vec3_t point) { return CM_ContentsAtPoint(point, 0); }

// Any two points see each other, so tests do not depend on visibility data.
static int InPVS(const vec3_t, const vec3_t) { return 1; }

static const char *EntityString(void) { return CM_EntityText(); }

static void ModelBounds(int modelnum, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin) {
    vec3_t mn, mx;
    CM_ClipModelBounds(CM_InlineModel(modelnum), mn, mx);
    // A turned model gets a cube that holds it at any angle. For a box from -8 to 8 on each axis
    // the radius is the square root of 192, about 13.86, so each side grows from 8 to 13.86.
    if (angles && (angles[0] || angles[1] || angles[2])) {
        float r = BoundsRadius(mn, mx);
        VectorSet(mn, -r, -r, -r);
        VectorSet(mx, r, r, r);
    }
    if (mins) VectorCopy(mn, mins);
    if (maxs) VectorCopy(mx, maxs);
    if (origin) VectorClear(origin);
}

static void ClientCommand(int client, const char *command) {
    botTestCommands.push_back(std::to_string(client) + " " + command);
}

static void *GetMemory(int size) {
    void *block = Z_TagMalloc(size, TAG_BOTLIB);
    zoneBlocks[block] = size;
    return block;
}

static void FreeMemory(void *block) {
    // Erasing an address that is not in the map does nothing, so a block dropped from the count by
    // a reset can still be freed later.
    zoneBlocks.erase(block);
    Z_Free(block);
}

// What the library is told is free, 16777216 bytes by default. A test can lower it to see how the
// library copes; GetMemory itself does not look at it.
int botTestAvailableMemory = 16 << 20;

static int AvailableMemory(void) { return botTestAvailableMemory; }

static void *HunkAlloc(int size) { return Hunk_Alloc(size, 1); }

BotTest_Debug botTestDebug;

static int DebugLineCreate(void) {
    // A lineLimit of 0 means no limit. Handles start at 1, which leaves 0 for failure: with a
    // limit of 2 the calls return 1, 2 and then 0. Deleting a line does not make room for another.
    if (botTestDebug.lineLimit && botTestDebug.linesCreated >= botTestDebug.lineLimit) return 0;
    return ++botTestDebug.linesCreated;
}
static void DebugLineDelete(int) { botTestDebug.linesDeleted++; }
static void DebugLineShow(int line, const vec3_t start, const vec3_t end, int color) {
    botTestDebug.shows.push_back({line, {start[0], start[1], start[2]}, {end[0], end[1], end[2]}, color});
}
static int DebugPolygonCreate(int color, int numPoints, const vec3_t *) {
    botTestDebug.polygons.push_back({color, numPoints});
    return (int)botTestDebug.polygons.size();
}
static void DebugPolygonDelete(int) { botTestDebug.polygonsDeleted++; }

// A callback added to the table needs its line here, as nothing fills in the members beforehand.
bot_import_table_t BotTest_Imports(void) {
    bot_import_table_t t;
    t.BotImport_Print = Print;
    t.BotImport_Trace = Trace;
    t.BotImport_EntityTrace = EntityTrace;
    t.BotImport_PointContents = PointContents;
    t.BotImport_InPVS = InPVS;
    t.BotImport_EntityString = EntityString;
    t.BotImport_ModelBounds = ModelBounds;
    t.BotImport_ClientCommand = ClientCommand;
    t.BotImport_GetMemory = GetMemory;
    t.BotImport_FreeMemory = FreeMemory;
    t.BotImport_AvailableMemory = AvailableMemory;
    t.BotImport_HunkAlloc = HunkAlloc;
    t.BotImport_FileOpen = FSH_FOpenFile;
    t.BotImport_FileRead = FS_ModuleRead;
    t.BotImport_FileWrite = FS_Write;
    t.BotImport_FileClose = FS_CloseFile;
    t.BotImport_FileSeek = FS_Seek;
    t.BotImport_DebugLineCreate = DebugLineCreate;
    t.BotImport_DebugLineDelete = DebugLineDelete;
    t.BotImport_DebugLineShow = DebugLineShow;
    t.BotImport_DebugPolygonCreate = DebugPolygonCreate;
    t.BotImport_DebugPolygonDelete = DebugPolygonDelete;
    return t;
}

// What one case leaves for the next in the same process: a library still set up (a case that
// did not shut it down, or stopped at a failed assertion), its variables and global defines,
// the records of prints, commands, entity boxes and zone blocks. Cleared when a case ends and
// again when the next one starts the fixture.
static int (*const botTestLibraryRandom)(void) = botai_random15;

// The library is shut down before the records are cleared, because shutting down can still print
// and free memory through the callbacks above.
static void BotTest_Reset(void) {
    if (botlib && botlibglobals.setup) botlib->BotLibShutdown();
    if (botlib) {
        // a setup that failed part way leaves the world's own allocations
        AAS_WorldShutdown();
        BotLibVar_FreeAll();
        Precomp_RemoveAllGlobalDefines();
    }
    // blocks a failed setup or a leaking case kept stay allocated (the library may still point
    // at them), but are no longer counted against the next case
    zoneBlocks.clear();
    entityBoxes.clear();
    botTestPrints.clear();
    botTestCommands.clear();
    botTestDebug = BotTest_Debug();
    botTestAvailableMemory = 16 << 20;
    // A test may have put a scripted random source in its place.
    botai_random15 = botTestLibraryRandom;
}

namespace {
class BotTest_ResetAfterEachCase : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override {
        BotTest_Reset();
        // Not part of BotTest_Reset, since BotTest_Start runs that too and would undo the size the
        // case had just set.
        aas_reachlinkpoolsize = 65536;   // a case lowers it before it starts the fixture
    }
};
// Initialising this constant registers the listener before the tests run, so no test has to do it.
// The test framework takes ownership of the object.
const bool botTestResetInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new BotTest_ResetAfterEachCase);
    return true;
}();
}   // namespace

// A failed assertion here returns from this function alone, and the caller goes on unless it
// checks for it. Both configuration files are overwritten, so a test that needs its own must write
// them after this call.
void BotTest_Start(const std::string &root) {
    CmTest_Init();
    BotTest_Reset();
    botTestRoot = root;
    CoreTest_StartFileSystem(root.c_str());
    bot_import_table_t imports = BotTest_Imports();
    botlib = BotLib_GetAPI(BOTLIB_API_VERSION, &imports);
    ASSERT_NE(botlib, nullptr);
    // Setup reads the item and weapon configurations; a test of the AI writes its own.
    BotTest_WriteText("botfiles/items.c", "// no items\n");
    BotTest_WriteText("botfiles/weapons.c", "// no weapons\n");
}

void BotTest_WriteText(const std::string &gamePath, const std::string &text) {
    BotTest_WriteFile(gamePath, std::vector<uint8_t>(text.begin(), text.end()));
}

void BotTest_RemoveFile(const std::string &gamePath) { unlink((botTestRoot + "/basevz/" + gamePath).c_str()); }

void BotTest_WriteFile(const std::string &gamePath, const std::vector<uint8_t> &bytes) {
    std::string path = botTestRoot + "/basevz/" + gamePath;
    // Makes each directory below the root in turn: for maps/a.aas first basevz, then basevz/maps.
    // The root must already exist. Results of mkdir are ignored, since the directory is often
    // there already.
    for (size_t i = botTestRoot.size() + 1; i < path.size(); i++) {
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
    }
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The navigation file and the collision map come from the same world, so areas and solid geometry
// agree.
aasgen::Result BotTest_LoadWorld(const aasgen::World &world, const std::string &mapname, const std::string &entities) {
    aasgen::Result r = aasgen::Build(world);
    BotTest_WriteFile("maps/" + mapname + ".aas", r.file);
    CmTest_MustLoad(aasgen::MakeCollisionMap(world, entities));
    return r;
}

void BotTest_SetEntityBox(int entnum, const float mins[3], const float maxs[3]) {
    aasgen::Box b;
    memcpy(b.mins, mins, sizeof(b.mins));
    memcpy(b.maxs, maxs, sizeof(b.maxs));
    entityBoxes[entnum] = {b, true};
}

void BotTest_ClearEntityBoxes(void) { entityBoxes.clear(); }

// Counts since the last reset. Compare it before and after an action rather than with a fixed
// number.
int BotTest_ZoneBlocksOut(void) { return (int)zoneBlocks.size(); }

// Looks for part anywhere within a single print; text spread over two prints is not found. Type 0
// accepts a print of any type.
bool BotTest_Printed(const std::string &part, int type) {
    for (const BotTest_Print &p : botTestPrints) {
        if ((type == 0 || p.type == type) && p.text.find(part) != std::string::npos) return true;
    }
    return false;
}

void BotTest_ClearPrints(void) { botTestPrints.clear(); }

aasgen::World BotTest_Room(void) {
    aasgen::World w;
    w.bounds = aasgen::Box{{-200, -200, 0}, {200, 200, 200}};
    return w;
}

// Traces the world alone with all mask bits set, so entity boxes do not show up in the result.
trace_result_t BotTest_EngineTrace(const float start[3], const float end[3], const float mins[3], const float maxs[3]) {
    trace_result_t tr;
    CM_TraceBox(&tr, start, end, mins, maxs, 0, -1, 0);
    return tr;
}

// Counts from 1, so a library ready after its first frame gives 1. A frame that returns an error
// and a library not ready within 100000 frames both give -1. The time passed in is the same for
// each frame.
int BotTest_FramesUntilInitialised(float time) {
    for (int frames = 1; frames <= 100000; frames++) {
        if (botlib->BotStartFrame(time) != BLERR_NOERROR) return -1;
        if (botlib->AAS_IsInitialized()) return frames;
    }
    return -1;
}
