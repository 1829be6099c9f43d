// The bot library driven through the server's glue: a dedicated level whose game module
// (with fixture_bots set) hands the library the map's checksum, sets it up and loads the
// area file at its start, starts a library frame and updates every entity at each bot AI
// frame, and shuts the library down with the level. The map and its area file come from
// the area generator; the library's traces and contents go through the server's world.
// A bytecode module then makes bot calls across the forwarded ranges with pointers into
// its own image.
#include "server_harness.h"
#include "aasgen.h"
#include "kvmasm.h"

#include <dlfcn.h>
#include <math.h>

#include "tests/support/std_regex.h"
#include <utility>

namespace {

const float kPlayerMins[3] = {-15, -15, -24};
const float kPlayerMaxs[3] = {15, 15, 32};

long long Ptr(const void *p) { return (long long)(intptr_t)p; }
int32_t Bits(float f) {
    int32_t w;
    memcpy(&w, &f, 4);
    return w;
}
float FloatOf(intptr_t w) {
    int32_t i = (int32_t)w;
    float f;
    memcpy(&f, &i, 4);
    return f;
}

// A room (origin space -200..200, floor at 0; the world's floor is 24 lower) with a
// pillar, and a solid mover of the module's (inline model 1, a "func_door") standing in
// the way along +x from the middle: x 92..108, y -8..8 in the world, too high to step on.
// The area file knows the pillar; the mover only from the module's entity updates.
aasgen::World Room() {
    aasgen::World w;
    w.bounds = aasgen::Box{{-200, -200, 0}, {200, 200, 200}};
    w.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{-100, -100, -40}, {-60, -60, 300}}));
    w.models.push_back(aasgen::Box{{92, -8, -24}, {108, 8, 40}});
    w.modelContents = 1;
    return w;
}
const char *kRoomEntities = "{\n\"classname\" \"worldspawn\"\n}\n"
                            "{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n";

// The module's array: the first entity after the 64 client slots is the mover.
const int kMover = 64;

int *FixtureBot() { return (int *)dlsym(sv_gameModule->libraryHandle, "fixture_bot"); }

struct BotLibrary : ::testing::Test {
    TempDir dir;
    aasgen::Result area;

    // Writes the map and its area file (checksum as given, the map's own by default).
    void WriteLevel(const std::string &name, const aasgen::World &world, bool withArea = true, int checksumOffset = 0) {
        mapwriter::MapData map = aasgen::MakeCollisionMap(world, kRoomEntities);
        std::vector<uint8_t> bsp = mapwriter::WriteMap(map);
        dir.write("basevz/maps/" + name + ".bsp", std::string(bsp.begin(), bsp.end()));
        if (!withArea) return;
        aasgen::World w = world;
        w.checksum = (int)Com_MD4Checksum(bsp.data(), (int)bsp.size()) + checksumOffset;
        area = aasgen::Build(w);
        dir.write("basevz/maps/" + name + ".aas", std::string(area.file.begin(), area.file.end()));
    }
    void StartServer() {
        SvTest_Start(dir);
        // Set-up reads an item and a weapon configuration: the level's are empty.
        dir.write("basevz/botfiles/items.c", "");
        dir.write("basevz/botfiles/weapons.c", "");
        Cvar_ForceSet("bot_enable", "1");
        Cvar_Get("fixture_bots", "1", 0);
    }
    void StartLevel() {
        StartServer();
        WriteLevel("botroom", Room());
        CoreTest_Result r = SvTest_Command("map botroom");
        ASSERT_FALSE(r.raised) << r.message;
        ASSERT_EQ(FixtureBot()[0], BLERR_NOERROR) << "setup";
        ASSERT_EQ(FixtureBot()[1], BLERR_NOERROR) << "map load";
    }
    // Server frames until the library's deferred initialisation is done.
    void FramesUntilInitialised() {
        for (int i = 0; i < 400; i++) {
            if (Call({304}) == 1) return;
            ASSERT_FALSE(SvTest_Frames(1).raised);
        }
        FAIL() << "the area world was not initialised";
    }
    intptr_t Call(const std::vector<long long> &words) {
        intptr_t result = 0;
        CoreTest_Result r = SvTest_Syscall(words, &result);
        EXPECT_FALSE(r.raised) << words[0] << ": " << r.message;
        return result;
    }
    // Zone blocks and bytes of the bot library's tag, by the engine's own walk.
    static std::pair<int, int> LibraryZoneUse(CoreTest_PrintLog &log) {
        log.clear();
        SvTest_Command("meminfo all");
        std::string text = log.text();
        int blocks = 0;
        for (size_t at = text.find("tag:  2\n"); at != std::string::npos; at = text.find("tag:  2\n", at + 1)) blocks++;
        std::smatch m;
        int bytes = -1;
        if (std::regex_search(text, m, std::regex(R"((\d+) bytes in dynamic botlib)"))) bytes = std::stoi(m[1]);
        return {blocks, bytes};
    }
    aas_move_prediction_t Predict(const float origin[3], const float velocity[3], const float cmd[3], int frames,
                                  int stopevent, int onground) {
        static aas_move_prediction_t move;
        memset(&move, 0, sizeof(move));
        EXPECT_EQ(Call({318, Ptr(&move), 0, Ptr(origin), PRESENCE_NORMAL, onground, Ptr(velocity), Ptr(cmd), frames,
                        frames, Bits(0.1f), stopevent, 0, 0}),
                  1);
        return move;
    }
    // The engine's trace of the player's box through the world and its entities.
    static trace_result_t EngineTrace(const float start[3], const float end[3]) {
        trace_result_t tr;
        SV_TraceMove(&tr, start, kPlayerMins, kPlayerMaxs, end, ENTITYNUM_NONE, 1, 0);
        return tr;
    }
};

TEST_F(BotLibrary, StartsLoadsTheAreaFileRunsFramesAndShutsDownLeavingNoZoneBlocks) {
    StartServer();
    WriteLevel("botroom", Room());
    CoreTest_PrintLog log;
    ASSERT_FALSE(SvTest_Command("map botroom").raised);
    EXPECT_EQ(FixtureBot()[0], 0);
    EXPECT_EQ(FixtureBot()[1], 0);
    EXPECT_TRUE(log.contains("------- BotLib Initialization -------\n"));
    EXPECT_TRUE(log.contains("loaded maps/botroom.aas\n"));
    FramesUntilInitialised();
    EXPECT_TRUE(log.contains("AAS initialized.\n"));
    EXPECT_EQ(FixtureBot()[2], 0) << "the last start frame";
    EXPECT_GT(FixtureBot()[3], 3) << "a start frame in every bot AI frame";
    EXPECT_GT(FixtureBot()[4], 0);
    EXPECT_EQ(FixtureBot()[5], 0) << "every entity update accepted";
    EXPECT_EQ(FloatOf(Call({306})), FixtureBot()[7] / 1000.0f) << "the library's clock is the last AI frame's";

    std::pair<int, int> during = LibraryZoneUse(log);
    EXPECT_GT(during.first, 0) << "the library keeps zone blocks while it runs";
    EXPECT_GT(during.second, 0);

    // The next map shuts the module down, and the module shuts the library down.
    WriteLevel("plain", Room(), false);
    Cvar_ForceSet("fixture_bots", "0");
    log.clear();
    ASSERT_FALSE(SvTest_Command("map plain").raised);
    EXPECT_TRUE(log.contains("fixture: bot library shutdown 0\n"));
    EXPECT_EQ(LibraryZoneUse(log), std::make_pair(0, 0));
}

TEST_F(BotLibrary, AreaFileErrorsComeBackAsLoadCodes) {
    StartServer();
    struct Case {
        const char *name;
        bool withArea;
        int checksumOffset;
        int code;
    } cases[] = {
        {"noarea", false, 0, BLERR_CANNOTOPENAASFILE},
        {"stale", true, 1, BLERR_WRONGAASFILEVERSION},
    };
    for (const Case &c : cases) {
        WriteLevel(c.name, Room(), c.withArea, c.checksumOffset);
        ASSERT_FALSE(SvTest_Command(std::string("map ") + c.name).raised) << c.name;
        EXPECT_EQ(FixtureBot()[0], 0) << c.name;
        EXPECT_EQ(FixtureBot()[1], c.code) << c.name;
        ASSERT_FALSE(SvTest_Frames(2).raised) << "the level runs on";
        EXPECT_EQ(Call({304}), 0) << c.name;
    }
}

TEST_F(BotLibrary, SetupAfterTheLevelHasLoadedIsRefusedTheHunk) {
    StartServer();
    Cvar_ForceSet("fixture_bots", "0");
    WriteLevel("botroom", Room());
    ASSERT_FALSE(SvTest_Command("map botroom").raised);
    // The level's hunk mark is set: the library's allocation at setup ends the level.
    CoreTest_Result r = SvTest_Syscall({200});
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "SV_Bot_HunkAlloc: Alloc with marks already set\n");
    ASSERT_FALSE(SvTest_Command("map botroom").raised) << "the next map works";
}

TEST_F(BotLibrary, PointQueriesAgreeWithTheCollisionModel) {
    StartLevel();
    FramesUntilInitialised();
    // Off every face of the room and the pillar: an area exactly where the player's box fits.
    int open = 0, solid = 0;
    for (float x = -193; x < 200; x += 20) {
        for (float y = -193; y < 200; y += 20) {
            static float p[3];
            p[0] = x;
            p[1] = y;
            p[2] = 30;
            trace_result_t tr;
            CM_TraceBox(&tr, p, p, kPlayerMins, kPlayerMaxs, 0, 1, 0);
            int areanum = (int)Call({307, Ptr(p)});
            EXPECT_EQ(areanum != 0, !tr.startsolid) << x << " " << y;
            EXPECT_EQ(areanum, area.AreaAt(p)) << x << " " << y;
            (tr.startsolid ? solid : open)++;
        }
    }
    EXPECT_GT(open, 300);
    EXPECT_GT(solid, 5);

    // Contents through the engine's service: the world, the module's mover, nothing.
    struct Case {
        float p[3];
        int contents;
    } cases[] = {
        {{-80, -80, 0}, 1},
        {{100, 0, 0}, 1},
        {{0, 50, 0}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Call({309, Ptr(c.p)}), c.contents) << c.p[0];
        EXPECT_EQ(Call({309, Ptr(c.p)}), SV_ContentsAtPoint(c.p, -1)) << c.p[0];
    }
}

TEST_F(BotLibrary, MovementPredictionFallsAndStopsWhereTheEngineDoes) {
    StartLevel();
    FramesUntilInitialised();
    static const float zero[3] = {0, 0, 0};
    // A fall of 100: 8 n (n + 1) / 2 units after n frames of 0.1 s at gravity 800, so the
    // box lands in frame 4, 0.25 above the floor; the engine's box stops 0.125 above it.
    static const float high[3] = {0, 50, 100};
    aas_move_prediction_t fall = Predict(high, zero, zero, 20, SE_HITGROUND, 0);
    EXPECT_EQ(fall.stopevent, SE_HITGROUND);
    EXPECT_EQ(fall.frames, 4);
    EXPECT_NEAR(fall.time, 0.4f, 1e-5f);
    static const float below[3] = {0, 50, -100};
    trace_result_t down = EngineTrace(high, below);
    EXPECT_NEAR(fall.endpos[2], down.endpos[2], 0.2f);
    EXPECT_NEAR(down.endpos[2], 0.125f, 0.01f);

    // Walking along +x into the pillar (x -115 in origin space, -100 in the world) stops
    // where the engine's box stops.
    static const float start[3] = {-190, -80, 0.125f}, run[3] = {320, 0, 0}, cmd[3] = {400, 0, 0};
    aas_move_prediction_t walk = Predict(start, run, cmd, 10, 0, 1);
    static const float far[3] = {0, -80, 0.125f};
    trace_result_t tr = EngineTrace(start, far);
    EXPECT_EQ(tr.entityNum, ENTITYNUM_WORLD);
    EXPECT_NEAR(tr.endpos[0], -100 - 15, 0.2f);
    EXPECT_NEAR(walk.endpos[0], tr.endpos[0], 0.3f);
    EXPECT_NEAR(walk.endpos[1], -80, 0.01f);
    EXPECT_EQ(walk.frames, 10);
}

TEST_F(BotLibrary, EntitiesAreTrackedOverFramesFromTheModulesUpdates) {
    StartLevel();
    FramesUntilInitialised();
    ASSERT_FALSE(SvTest_Frames(2).raised);
    static aas_entity_data_t info;
    Call({303, kMover, Ptr(&info)});
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.number, kMover);
    EXPECT_EQ(info.solid, BOT_SOLID_BSP);
    EXPECT_EQ(info.modelindex, 1);
    EXPECT_EQ(info.origin[1], 0);
    EXPECT_NEAR(info.mins[0], 92, 1.01f) << "the model's bounds from the engine's service";
    EXPECT_NEAR(info.maxs[2], 40, 1.01f);
    EXPECT_EQ(info.lastupdate, FixtureBot()[7] / 1000.0f);
    EXPECT_NEAR(info.updateinterval, 0.05f, 1e-4f) << "one update every 50 ms frame";

    // The module moves its mover along y and turns it: the library's copy follows a frame
    // later, with the bounds of a turned model (a cube of its radius) from the engine.
    shared_entity_t *mover = SvFixture::Get().Entity(kMover);
    vec3_t mins, maxs;
    CM_ClipModelBounds(CM_InlineModel(1), mins, maxs);
    mover->r.currentOrigin[1] = 150;
    mover->r.currentAngles[1] = 45;
    ASSERT_FALSE(SvTest_Syscall({30, Ptr(mover)}).raised);
    ASSERT_FALSE(SvTest_Frames(1).raised);
    Call({303, kMover, Ptr(&info)});
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.origin[1], 150);
    EXPECT_EQ(info.prevorigin[1], 0);
    EXPECT_EQ(info.angles[1], 45);
    float r = BoundsRadius(mins, maxs);
    EXPECT_FLOAT_EQ(info.mins[0], -r);
    EXPECT_FLOAT_EQ(info.maxs[2], r);

    // Unlinked, the module takes it out of the library's table; linked again, it is back.
    ASSERT_FALSE(SvTest_Syscall({31, Ptr(mover)}).raised);
    for (int frame = 0; frame < 2; frame++) {
        ASSERT_FALSE(SvTest_Frames(1).raised);
        Call({303, kMover, Ptr(&info)});
        EXPECT_EQ(info.valid, 0) << frame;
    }
    ASSERT_FALSE(SvTest_Syscall({30, Ptr(mover)}).raised);
    ASSERT_FALSE(SvTest_Frames(1).raised);
    Call({303, kMover, Ptr(&info)});
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.origin[1], 150);
    EXPECT_EQ(FixtureBot()[5], 0) << "every update accepted";
}

// ---------------------------------------------------------------- bytecode

// vmMain makes the system call whose number and 13 argument words lie at image address
// 0x10 onwards (a frame only carries 9 of a call's words); the image is 64 KB.
std::string BotCaller() {
    std::string text = "enter 64\n";
    for (int i = 1; i <= 13; i++)
        text += "const " + std::to_string(0x10 + 4 * i) + "\nload4\narg " + std::to_string(4 + 4 * i) + "\n";
    text += "const -1\nconst 16\nload4\nsub\ncall\nleave 64\n.bss 0xFF00\n";
    return text;
}

struct BotLibraryBytecode : BotLibrary {
    vm_t *vm = nullptr;
    void SetUp() override {
        StartLevel();
        std::vector<uint8_t> file = kvmasm::Assemble(BotCaller());
        dir.write("basevz/vm/botcalls.kvm", std::string(file.begin(), file.end()));
        dir.write("basevz/botfiles/glue.c", "weapon 7\n");
        Load();
    }
    // The level (again, after a drop error ended it) and the bytecode module beside it.
    void Load() {
        if (!sv_running->integer) {
            ASSERT_FALSE(SvTest_Command("map botroom").raised);
        }
        FramesUntilInitialised();
        vm = VM_Create("botcalls", SV_GameSyscallDispatch, 1);
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(vm->dataMask, 0xFFFF);
    }
    byte *At(int address) { return vm->dataBase + address; }
    void Put(int address, const void *data, int size) { memcpy(At(address), data, size); }
    void PutVector(int address, float x, float y, float z) {
        float v[3] = {x, y, z};
        Put(address, v, 12);
    }
    CoreTest_Result Run(const std::vector<int32_t> &words, int32_t *result = nullptr) {
        int32_t call[14] = {};
        for (size_t i = 0; i < words.size() && i < 14; i++) call[i] = words[i];
        Put(0x10, call, sizeof(call));
        static int32_t args[VM_MAX_ARGS + 1];
        static vm_t *module;
        static int32_t answer;
        memset(args, 0, sizeof(args));
        module = vm;
        answer = 0;
        CoreTest_Result r = CoreTest_Catch([] { answer = VM_CallArgs(module, args); });
        SvTest_ForgetErrors();
        if (result) *result = answer;
        return r;
    }
    int32_t Answer(const std::vector<int32_t> &words) {
        int32_t result = 0;
        CoreTest_Result r = Run(words, &result);
        EXPECT_FALSE(r.raised) << words[0] << ": " << r.message;
        return result;
    }
    std::vector<byte> Beyond() const { return std::vector<byte>(vm->dataBase + 0x10000, vm->dataBase + 0x10004); }
};

TEST_F(BotLibraryBytecode, CallsAcrossTheRangesReadAndWriteTheModulesImage) {
    const float p[3] = {0, 50, 30};
    int areanum = area.AreaAt(p);
    ASSERT_GT(areanum, 0);

    // 300, the first number: a query (enable -1) answers the area's disabled bit.
    EXPECT_EQ(Answer({300, areanum, -1}), sv_botExports->AAS_EnableRoutingArea(areanum, -1));
    // A point read from the image, an area record written into it (and nothing after it).
    PutVector(0x100, p[0], p[1], p[2]);
    EXPECT_EQ(Answer({307, 0x100}), areanum);
    memset(At(0x400), 0xcc, 64);
    EXPECT_EQ(Answer({302, areanum, 0x400}), (int)sizeof(aas_area_data_t));
    aas_area_data_t info;
    memcpy(&info, At(0x400), sizeof(info));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(info.mins[i], area.areas[areanum].box.mins[i]);
        EXPECT_EQ(info.maxs[i], area.areas[areanum].box.maxs[i]);
    }
    EXPECT_EQ(*At(0x400 + sizeof(info)), 0xcc);
    Answer({305, PRESENCE_NORMAL, 0x500, 0x50C});
    EXPECT_EQ(memcmp(At(0x500), kPlayerMins, 12), 0);
    EXPECT_EQ(memcmp(At(0x50C), kPlayerMaxs, 12), 0);
    // A float result comes back as its bits, a float argument goes in as its bits.
    EXPECT_EQ(Answer({205, Bits(12.5f)}), 0);
    EXPECT_EQ(FloatOf(Answer({306})), 12.5f);

    // 318, the last of the first range, with all 13 words: the fall of 100 again.
    PutVector(0x100, 0, 50, 100);
    PutVector(0x700, 0, 0, 0);
    EXPECT_EQ(Answer({318, 0x600, 0, 0x100, PRESENCE_NORMAL, 0, 0x700, 0x700, 20, 20, Bits(0.1f), SE_HITGROUND, 0, 0}),
              1);
    aas_move_prediction_t move;
    memcpy(&move, At(0x600), sizeof(move));
    EXPECT_EQ(move.stopevent, SE_HITGROUND);
    EXPECT_EQ(move.frames, 4);
    EXPECT_NEAR(move.time, 0.4f, 1e-5f);

    // Library variables through the top-level calls.
    Put(0x800, "glue_var", 9);
    Put(0x810, "7.5", 4);
    EXPECT_EQ(Answer({202, 0x800, 0x810}), 0);
    memset(At(0x820), 'x', 16);
    EXPECT_EQ(Answer({203, 0x800, 0x820, 16}), 0);
    EXPECT_STREQ((char *)At(0x820), "7.5");

    // 577 without a point: the count of reachability areas; 581, the last number: the
    // script source's name and line written into the image.
    EXPECT_EQ(Answer({577, 0}), sv_botExports->AAS_ReachabilityAreaIndex(nullptr));
    Put(0x900, "botfiles/glue.c", 16);
    int32_t handle = Answer({578, 0x900});
    ASSERT_GT(handle, 0);
    EXPECT_EQ(Answer({580, handle, 0x1000}), 1);
    precomp_token_t token;
    memcpy(&token, At(0x1000), sizeof(token));
    EXPECT_EQ(token.type, TT_NAME);
    EXPECT_STREQ(token.string, "weapon");
    EXPECT_EQ(Answer({580, handle, 0x1000}), 1);
    memcpy(&token, At(0x1000), sizeof(token));
    EXPECT_EQ(token.type, TT_NUMBER);
    EXPECT_EQ(token.intvalue, 7);
    EXPECT_EQ(Answer({581, handle, 0x1500, 0x1550}), 1);
    EXPECT_STREQ((char *)At(0x1500), "botfiles/glue.c");
    int line;
    memcpy(&line, At(0x1550), 4);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(Answer({579, handle}), 1);
}

TEST_F(BotLibraryBytecode, NumbersBesideTheRangesAreBadTrapsAndAbsentFunctionsAreNamed) {
    for (int n : {319, 399, 424, 499, 582}) {
        CoreTest_Result r = Run({n});
        EXPECT_TRUE(r.raised) << n;
        EXPECT_EQ(r.message, "Bad game system trap: " + std::to_string(n));
        Load();
    }
    // The first and last numbers of the action and AI ranges reach their functions when
    // the library has them, else a drop error names the function.
    struct Case {
        int number;
        const char *name;
        bool present;
    } cases[] = {
        {400, "BotActionSay", sv_botExports->BotActionSay != nullptr},
        {423, "BotActionResetInput", sv_botExports->BotActionResetInput != nullptr},
        {500, "BotChar_Load", sv_botExports->BotChar_Load != nullptr},
        {574, "BotMove_AddAvoidSpot", sv_botExports->BotMove_AddAvoidSpot != nullptr},
    };
    Put(0x100, "", 1);
    PutVector(0x200, 0, 0, 0);
    for (const Case &c : cases) {
        CoreTest_Result r = Run({c.number, 0, c.number == 574 ? 0x200 : 0x100, 0, 0});
        if (c.present) {
            EXPECT_FALSE(r.raised) << c.number << ": " << r.message;
            continue;
        }
        EXPECT_TRUE(r.raised) << c.number;
        EXPECT_EQ(r.message,
                  "Bot system call " + std::to_string(c.number) + ": " + c.name + " is not in the bot library");
        Load();
        Put(0x100, "", 1);
        PutVector(0x200, 0, 0, 0);
    }
}

TEST_F(BotLibraryBytecode, RecordsReachingPastTheImageAreDropErrorsNamingTheFunction) {
    const float p[3] = {0, 50, 30};
    int areanum = area.AreaAt(p);
    struct Case {
        std::vector<int32_t> words;
        const char *name;
    } cases[] = {
        {{302, areanum, 0xFFF0}, "AAS_AreaInfo"},
        {{303, kMover, 0xFF80}, "AAS_EntityInfo"},
        {{318, 0xFFC0, 0, 0x100, PRESENCE_NORMAL, 0, 0x100, 0x100, 1, 1, Bits(0.1f), 0, 0, 0},
         "AAS_PredictEntityMovement"},
        {{301, 0x100, 0x100, 0xFFF0, 5}, "AAS_AreasInBox"},
        {{308, 0x100, 0x100, 0x200, 0xFFF8, 2}, "AAS_TraceAreas"},
        {{203, 0x800, 0xFFF8, 16}, "BotLib_GetVariable"},
        {{580, 0, 0xFC00}, "Precomp_ReadTokenHandle"},
        {{581, 0, 0xFFD0, 0x200}, "Precomp_SourceFileAndLine"},
        {{307, 0xFFF8}, "AAS_PointAreaNum"},
        {{307, 0}, "AAS_PointAreaNum"},
    };
    for (const Case &c : cases) {
        PutVector(0x100, p[0], p[1], p[2]);
        Put(0x800, "glue_var", 9);
        Put(0x900, "botfiles/glue.c", 16);
        int32_t handle = Answer({578, 0x900});
        ASSERT_GT(handle, 0);
        std::vector<int32_t> words = c.words;
        if (words[0] == 580 || words[0] == 581) words[1] = handle;
        std::vector<byte> before = Beyond();
        CoreTest_Result r = Run(words);
        EXPECT_TRUE(r.raised) << c.name;
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_EQ(std::string(r.message).rfind(std::string(c.name) + ": ", 0), 0u) << r.message;
        EXPECT_EQ(Beyond(), before) << c.name;
        Load();
    }
    // The same records wholly inside the image are served.
    PutVector(0x100, p[0], p[1], p[2]);
    EXPECT_EQ(Answer({302, areanum, 0x8000}), (int)sizeof(aas_area_data_t));
    EXPECT_EQ(Answer({301, 0x100, 0x100, 0x8000, 4}), 1);
}

}   // namespace
