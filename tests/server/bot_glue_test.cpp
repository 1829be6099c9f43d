// The bot library glue against a recording library of 134 slots: the forwarding of the
// game module's bot calls (checked against the forwarding list as written for the game
// module interface, parsed here), the 22 engine services, bot client slots and the debug
// polygons.
#include "server_harness.h"

#include <algorithm>
#include <functional>
#include "tests/support/std_regex.h"
#include <type_traits>
#include <utility>

namespace {

// One call that reached the library, with its arguments in parameter order.
struct SlotCall {
    int slot;
    std::vector<int32_t> words;
};
// Filled by RecordSlot for as long as the program runs, so a test clears it just before the call
// it wants to look at.
std::vector<SlotCall> g_calls;
// The engine's services as the server handed them over. Tests call them from here directly, in the
// place of the library.
bot_import_table_t g_imports;
// The server is given this table's address, so it has to outlive the call to RecordingLibrary.
bot_export_table_t g_exports;
// Optional hook that runs inside a recorded call. With it a test can use an engine service while
// the server is still in the middle of calling the library.
std::function<void(int slot)> g_onCall;

// Each parameter as the 32-bit word a module would have passed.
int32_t Word(int v) { return v; }
// Copies the bits instead of converting the value: 1.5 becomes 0x3FC00000, whereas a cast would
// give 1 and lose the fraction.
int32_t Word(float v) {
    int32_t w;
    memcpy(&w, &v, 4);
    return w;
}
// Where pointers are wider than 32 bits the upper part is dropped. The forwarding test shortens
// its expected pointers the same way, so the two still compare equal.
template <class T>
int32_t Word(T *p) {
    return (int32_t)(intptr_t)p;
}

// A slot of the library's own type that records its call and answers 1000 + slot (or
// 0.5 + slot for the float slots).
template <int N, class R, class... A>
R RecordSlot(A... a) {
    // The elements of a braced list are evaluated from left to right, so the words keep the order
    // of the parameters.
    g_calls.push_back({N, {Word(a)...}});
    // Runs after the call is recorded and before the answer is returned, so the hook already finds
    // its own call at the end of g_calls.
    if (g_onCall) g_onCall(N);
    // Chosen at compile time, since a slot may return a float, an integer or nothing. Halves this
    // small are exact in a float, so tests can compare them with plain equality.
    if constexpr (std::is_same_v<R, float>)
        return 0.5f + N;
    else if constexpr (!std::is_void_v<R>)
        return 1000 + N;
}

// Takes the slot by reference so that R and A are deduced from its declared type. The recorder
// then has exactly the signature the server calls through, and a change to the table's declaration
// changes the recorder with it.
template <int N, class R, class... A>
void Install(R (*&slot)(A...)) {
    slot = &RecordSlot<N, R, A...>;
}

// The slot number is the member's byte offset divided by the size of a pointer: slot 123 lies at
// byte 984 with 8-byte pointers and at 492 with 4-byte ones. This holds only while the table
// consists of function pointers and nothing else. The macro supplies its own semicolon, so its
// uses stand side by side without one.
#define RECORD(name) Install<offsetof(bot_export_table_t, name) / sizeof(void *)>(g_exports.name);

// The order of the names does not matter, because each number comes from the member's offset. A
// name left out keeps the null that RecordingLibrary put there, and the server's call through it
// would crash instead of being recorded.
void FillSlots(){
    RECORD(AAS_EntityInfo) RECORD(AAS_IsInitialized) RECORD(AAS_PresenceTypeBoundingBox) RECORD(AAS_CurrentTime) RECORD(
        AAS_PointAreaNum) RECORD(AAS_ReachabilityAreaIndex) RECORD(AAS_TraceAreas) RECORD(AAS_AreasInBox)
        RECORD(AAS_AreaInfo) RECORD(AAS_PointContentsAt) RECORD(AAS_NextMapEntity) RECORD(AAS_MapEntityValue) RECORD(
            AAS_MapEntityVector) RECORD(AAS_MapEntityFloat) RECORD(AAS_MapEntityInt) RECORD(AAS_AreaReachability)
            RECORD(AAS_GoalAreaTravelTime) RECORD(AAS_EnableRoutingArea) RECORD(AAS_RoutePrediction) RECORD(
                AAS_AltRouteGoals) RECORD(AAS_IsSwimming) RECORD(AAS_PredictEntityMovement)

                RECORD(BotActionCommand) RECORD(BotActionSay) RECORD(BotActionSayTeam) RECORD(BotActionAddFlags) RECORD(
                    BotActionFlag20000) RECORD(BotActionFlag10000) RECORD(BotActionAttack) RECORD(BotActionFlag0002)
                    RECORD(BotActionFlag0008) RECORD(BotActionFlag0020) RECORD(BotActionFlag0100) RECORD(
                        BotActionFlag0200) RECORD(BotActionFlag0800) RECORD(BotActionFlag1000) RECORD(BotActionFlag2000)
                        RECORD(BotActionCrouch) RECORD(BotActionSelectWeapon) RECORD(BotActionJump) RECORD(
                            BotActionToggle8000) RECORD(BotActionMove) RECORD(BotActionView) RECORD(BotActionEndInput)
                            RECORD(BotActionGetInput) RECORD(BotActionResetInput)

                                RECORD(BotChar_Load) RECORD(BotChar_Free) RECORD(BotChar_Float) RECORD(
                                    BotChar_BoundedFloat) RECORD(BotChar_Integer) RECORD(BotChar_BoundedInteger)
                                    RECORD(BotChar_String) RECORD(BotChat_AllocState) RECORD(BotChat_FreeState) RECORD(
                                        BotChat_QueueConsoleMessage) RECORD(BotChat_RemoveConsoleMessage)
                                        RECORD(BotChat_NextConsoleMessage) RECORD(BotChat_ConsoleMessageCount) RECORD(
                                            BotChat_Initial) RECORD(BotChat_InitialChatCount) RECORD(BotChat_Reply)
                                            RECORD(BotChat_Length) RECORD(BotChat_Enter) RECORD(BotChat_GetMessage) RECORD(
                                                BotChat_StringContains) RECORD(BotChat_FindMatch) RECORD(BotMatchVariable)
                                                RECORD(BotChat_CollapseWhiteSpace) RECORD(BotChat_ReplaceSynonyms) RECORD(
                                                    BotChat_LoadFile) RECORD(BotChat_SetGender) RECORD(BotChat_SetName)
                                                    RECORD(BotGoal_ResetState) RECORD(BotGoal_ResetAvoidGoals) RECORD(BotGoal_RemoveAvoidGoal) RECORD(
                                                        BotGoal_Push) RECORD(BotGoal_Pop) RECORD(BotGoal_EmptyStack) RECORD(BotGoal_DumpAvoidGoals)
                                                        RECORD(BotGoal_DumpStack) RECORD(BotGoal_Name) RECORD(BotGoal_Top) RECORD(
                                                            BotGoal_Second) RECORD(BotGoal_ChooseLevelItem) RECORD(BotGoal_ChooseNearbyItem)
                                                            RECORD(BotGoal_Touching) RECORD(BotGoal_ItemInViewButAbsent) RECORD(
                                                                BotGoal_LevelItem) RECORD(BotGoal_NextCampSpot) RECORD(BotGoal_MapLocation)
                                                                RECORD(BotGoal_AvoidTime) RECORD(BotGoal_SetAvoidTime) RECORD(BotGoal_InitLevelItems) RECORD(
                                                                    BotGoal_UpdateEntityItems) RECORD(BotGoal_LoadItemWeights) RECORD(BotGoal_FreeItemWeights)
                                                                    RECORD(BotGoal_InterbreedWeights) RECORD(BotGoal_SaveWeights) RECORD(
                                                                        BotGoal_MutateWeights) RECORD(BotGoal_AllocState) RECORD(BotGoal_FreeState)
                                                                        RECORD(BotMove_ResetState) RECORD(BotMove_ToGoal) RECORD(BotMove_InDirection) RECORD(
                                                                            BotMove_ResetAvoidReach) RECORD(BotMove_ResetLastAvoidReach)
                                                                            RECORD(BotMove_ReachabilityArea) RECORD(
                                                                                BotMove_ViewTarget) RECORD(BotMove_PredictVisiblePosition)
                                                                                RECORD(BotMove_AllocState) RECORD(
                                                                                    BotMove_FreeState) RECORD(BotMove_InitState)
                                                                                    RECORD(BotMove_AddAvoidSpot) RECORD(
                                                                                        BotWeapon_ChooseBest) RECORD(BotWeapon_GetInfo)
                                                                                        RECORD(BotWeapon_LoadWeights) RECORD(
                                                                                            BotWeapon_AllocState) RECORD(BotWeapon_FreeState)
                                                                                            RECORD(BotWeapon_ResetState) RECORD(
                                                                                                GeneticParentsAndChildSelection)

                                                                                                RECORD(BotLib_Setup) RECORD(
                                                                                                    BotLibShutdown) RECORD(BotLib_SetVariable)
                                                                                                    RECORD(BotLib_GetVariable) RECORD(
                                                                                                        Precomp_AddGlobalDefine)
                                                                                                        RECORD(Precomp_LoadSourceHandle) RECORD(
                                                                                                            Precomp_FreeSourceHandle)
                                                                                                            RECORD(
                                                                                                                Precomp_ReadTokenHandle)
                                                                                                                RECORD(
                                                                                                                    Precomp_SourceFileAndLine)
                                                                                                                    RECORD(BotStartFrame) RECORD(
                                                                                                                        BotLoadMap)
                                                                                                                        RECORD(
                                                                                                                            BotUpdateEntity)
                                                                                                                            RECORD(
                                                                                                                                BotLib_Test)}

// Put where the server asks for the library, before the server starts.
bot_export_table_t *RecordingLibrary(int version, const bot_import_table_t *imports) {
    // A null table is how a library refuses an interface version it does not speak.
    if (version != BOTLIB_API_VERSION) return nullptr;
    // Copied by value, so the tests can use the services long after this call has returned.
    g_imports = *imports;
    memset(&g_exports, 0, sizeof(g_exports));
    FillSlots();
    return &g_exports;
}

// The forwarding list of the game module interface, as written there.
const char *kForwardingList = R"(
202 `GTRAP_BOTLIB_LIBVAR_SET`: slot 123 `BotLib_SetVariable` (p, p) -> value; 203 `GTRAP_BOTLIB_LIBVAR_GET`: slot 124 `BotLib_GetVariable` (p, p, i) -> value; 204 `GTRAP_BOTLIB_PC_ADD_GLOBAL_DEFINE`: slot 125 `Precomp_AddGlobalDefine` (p) -> value; 205 `GTRAP_BOTLIB_START_FRAME`: slot 130 `BotStartFrame` (f) -> value; 206 `GTRAP_BOTLIB_LOAD_MAP`: slot 131 `BotLoadMap` (p) -> value; 207 `GTRAP_BOTLIB_UPDATE_ENTITY`: slot 132 `BotUpdateEntity` (i, p) -> value; 208 `GTRAP_BOTLIB_TEST`: slot 133 `BotLib_Test` (i, p, p, p) -> value.
300: slot 17 `AAS_EnableRoutingArea` (i, i) -> value; 301: slot 7 `AAS_AreasInBox` (p, p, p, i) -> value; 302: slot 8 `AAS_AreaInfo` (i, p) -> value; 303 `GTRAP_AAS_ENTITY_INFO`: slot 0 `AAS_EntityInfo` (i, p) -> 0; 304: slot 1 `AAS_IsInitialized` () -> value; 305: slot 2 `AAS_PresenceTypeBoundingBox` (i, p, p) -> 0; 306: slot 3 `AAS_CurrentTime` () -> float; 307 `GTRAP_AAS_POINT_AREA_NUM`: slot 4 `AAS_PointAreaNum` (p) -> value; 308 `GTRAP_AAS_TRACE_AREAS`: slot 6 `AAS_TraceAreas` (p, p, p, p, i) -> value; 309: slot 9 `AAS_PointContentsAt` (p) -> value; 310: slot 10 `AAS_NextMapEntity` (i) -> value; 311: slot 11 `AAS_MapEntityValue` (i, p, p, i) -> value; 312: slot 12 `AAS_MapEntityVector` (i, p, p) -> value; 313: slot 13 `AAS_MapEntityFloat` (i, p, p) -> value; 314: slot 14 `AAS_MapEntityInt` (i, p, p) -> value; 315: slot 15 `AAS_AreaReachability` (i) -> value; 316: slot 16 `AAS_GoalAreaTravelTime` (i, p, i, i) -> value; 317: slot 20 `AAS_IsSwimming` (p) -> value; 318: slot 21 `AAS_PredictEntityMovement` (p, i, p, i, i, p, p, i, i, f, i, i, i) -> value.
400: slot 23 `BotActionSay` (i, p) -> 0; 401: slot 24 `BotActionSayTeam` (i, p) -> 0; 402: slot 22 `BotActionCommand` (i, p) -> 0; 403 `GTRAP_BOT_ACTION_ADD_FLAGS`: slot 25 `BotActionAddFlags` (i, i) -> -1; 404: slot 26 `BotActionFlag20000` (i) -> 0; 405: slot 27 `BotActionFlag10000` (i) -> 0; 406: slot 28 `BotActionAttack` (i) -> 0; 407: slot 29 `BotActionFlag0002` (i) -> 0; 408: slot 30 `BotActionFlag0008` (i) -> 0; 409: slot 37 `BotActionCrouch` (i) -> 0; 410: slot 31 `BotActionFlag0020` (i) -> 0; 411: slot 32 `BotActionFlag0100` (i) -> 0; 412: slot 33 `BotActionFlag0200` (i) -> 0; 413: slot 34 `BotActionFlag0800` (i) -> 0; 414: slot 35 `BotActionFlag1000` (i) -> 0; 415: slot 36 `BotActionFlag2000` (i) -> 0; 416: slot 38 `BotActionSelectWeapon` (i, i) -> 0; 417: slot 39 `BotActionJump` (i) -> 0; 418: slot 40 `BotActionToggle8000` (i) -> 0; 419: slot 41 `BotActionMove` (i, p, f) -> 0; 420: slot 42 `BotActionView` (i, p) -> 0; 421: slot 43 `BotActionEndInput` (i, f) -> 0; 422: slot 44 `BotActionGetInput` (i, f, p) -> 0; 423: slot 45 `BotActionResetInput` (i) -> 0.
500: slot 46 `BotChar_Load` (p, f) -> value; 501: slot 47 `BotChar_Free` (i) -> 0; 502: slot 48 `BotChar_Float` (i, i) -> float; 503: slot 49 `BotChar_BoundedFloat` (i, i, f, f) -> float; 504: slot 50 `BotChar_Integer` (i, i) -> value; 505: slot 51 `BotChar_BoundedInteger` (i, i, i, i) -> value; 506: slot 52 `BotChar_String` (i, i, p, i) -> 0; 507: slot 53 `BotChat_AllocState` () -> value; 508: slot 54 `BotChat_FreeState` (i) -> 0; 509: slot 55 `BotChat_QueueConsoleMessage` (i, i, p) -> 0; 510: slot 56 `BotChat_RemoveConsoleMessage` (i, i) -> 0; 511: slot 57 `BotChat_NextConsoleMessage` (i, p) -> value; 512: slot 58 `BotChat_ConsoleMessageCount` (i) -> value; 513 `GTRAP_BOT_INITIAL_CHAT`: slot 59 `BotChat_Initial` (i, p, i, p, p, p, p, p, p, p, p) -> 0; 514: slot 61 `BotChat_Reply` (i, p, i, i, p, p, p, p, p, p, p, p) -> value; 515: slot 62 `BotChat_Length` (i) -> value; 516 `GTRAP_BOT_ENTER_CHAT`: slot 63 `BotChat_Enter` (i, i, i) -> 0; 517: slot 65 `BotChat_StringContains` (p, p, i) -> value; 518: slot 66 `BotChat_FindMatch` (p, p, i) -> value; 519: slot 67 `BotMatchVariable` (p, i, p, i) -> 0; 520: slot 68 `BotChat_CollapseWhiteSpace` (p) -> 0; 521: slot 69 `BotChat_ReplaceSynonyms` (p, i) -> 0; 522: slot 70 `BotChat_LoadFile` (i, p, p) -> value; 523: slot 71 `BotChat_SetGender` (i, i) -> 0; 524: slot 72 `BotChat_SetName` (i, p, i) -> 0; 525: slot 73 `BotGoal_ResetState` (i) -> 0; 526: slot 74 `BotGoal_ResetAvoidGoals` (i) -> 0; 527: slot 76 `BotGoal_Push` (i, p) -> 0; 528: slot 77 `BotGoal_Pop` (i) -> 0; 529: slot 78 `BotGoal_EmptyStack` (i) -> 0; 530: slot 79 `BotGoal_DumpAvoidGoals` (i) -> 0; 531: slot 80 `BotGoal_DumpStack` (i) -> 0; 532: slot 81 `BotGoal_Name` (i, p, i) -> 0; 533: slot 82 `BotGoal_Top` (i, p) -> value; 534: slot 83 `BotGoal_Second` (i, p) -> value; 535: slot 84 `BotGoal_ChooseLevelItem` (i, p, p, i) -> value; 536: slot 85 `BotGoal_ChooseNearbyItem` (i, p, p, i, p, f) -> value; 537: slot 86 `BotGoal_Touching` (p, p) -> value; 538: slot 87 `BotGoal_ItemInViewButAbsent` (i, p, p, p) -> value; 539: slot 88 `BotGoal_LevelItem` (i, p, p) -> value; 540: slot 91 `BotGoal_AvoidTime` (i, i) -> float; 541: slot 93 `BotGoal_InitLevelItems` () -> 0; 542: slot 94 `BotGoal_UpdateEntityItems` () -> 0; 543: slot 95 `BotGoal_LoadItemWeights` (i, p) -> value; 544: slot 96 `BotGoal_FreeItemWeights` (i) -> 0; 545 `GTRAP_BOT_SAVE_GOAL_FUZZY_LOGIC`: slot 98 `BotGoal_SaveWeights` (i, p) -> 0; 546: slot 100 `BotGoal_AllocState` (i) -> value; 547: slot 101 `BotGoal_FreeState` (i) -> 0; 548: slot 102 `BotMove_ResetState` (i) -> 0; 549: slot 103 `BotMove_ToGoal` (p, i, p, i) -> 0; 550: slot 104 `BotMove_InDirection` (i, p, f, i) -> value; 551: slot 105 `BotMove_ResetAvoidReach` (i) -> 0; 552: slot 106 `BotMove_ResetLastAvoidReach` (i) -> 0; 553: slot 107 `BotMove_ReachabilityArea` (p, i) -> value; 554: slot 108 `BotMove_ViewTarget` (i, p, i, f, p) -> value; 555: slot 110 `BotMove_AllocState` () -> value; 556: slot 111 `BotMove_FreeState` (i) -> 0; 557: slot 112 `BotMove_InitState` (i, p) -> 0; 558: slot 114 `BotWeapon_ChooseBest` (i, p) -> value; 559: slot 115 `BotWeapon_GetInfo` (i, i, p) -> 0; 560: slot 116 `BotWeapon_LoadWeights` (i, p) -> value; 561: slot 117 `BotWeapon_AllocState` () -> value; 562: slot 118 `BotWeapon_FreeState` (i) -> 0; 563: slot 119 `BotWeapon_ResetState` (i) -> 0; 564 `GTRAP_GENETIC_PARENTS_AND_CHILD_SELECTION`: slot 120 `GeneticParentsAndChildSelection` (i, p, p, p, p) -> value; 565 `GTRAP_BOT_INTERBREED_GOAL_FUZZY_LOGIC`: slot 97 `BotGoal_InterbreedWeights` (i, i, i) -> 0; 566 `GTRAP_BOT_MUTATE_GOAL_FUZZY_LOGIC`: slot 99 `BotGoal_MutateWeights` (i, f) -> 0; 567: slot 89 `BotGoal_NextCampSpot` (i, p) -> value; 568: slot 90 `BotGoal_MapLocation` (p, p) -> value; 569: slot 60 `BotChat_InitialChatCount` (i, p) -> value; 570: slot 64 `BotChat_GetMessage` (i, p, i) -> 0; 571: slot 75 `BotGoal_RemoveAvoidGoal` (i, i) -> 0; 572: slot 109 `BotMove_PredictVisiblePosition` (p, i, p, i, p) -> value; 573: slot 92 `BotGoal_SetAvoidTime` (i, i, f) -> 0; 574: slot 113 `BotMove_AddAvoidSpot` (i, p, f, i) -> 0; 575: slot 19 `AAS_AltRouteGoals` (p, i, p, i, i, p, i, i) -> value; 576: slot 18 `AAS_RoutePrediction` (p, i, p, i, i, i, i, i, i, i, i) -> value; 577: slot 5 `AAS_ReachabilityAreaIndex` (p) -> value; 578 `GTRAP_PRECOMP_LOAD_SOURCE_HANDLE`: slot 126 `Precomp_LoadSourceHandle` (p) -> value; 579 `GTRAP_PRECOMP_FREE_SOURCE_HANDLE`: slot 127 `Precomp_FreeSourceHandle` (i) -> value; 580 `GTRAP_PRECOMP_READ_TOKEN_HANDLE`: slot 128 `Precomp_ReadTokenHandle` (i, p) -> value; 581 `GTRAP_PRECOMP_SOURCE_FILE_AND_LINE`: slot 129 `Precomp_SourceFileAndLine` (i, p, p) -> value.
)";

// One entry of the list above. The entry for 205 becomes number 205, slot 130, kinds "f" and
// result "value".
struct Forward {
    int number, slot;
    // kinds has one letter for each parameter: i for an integer, p for a pointer, f for a float.
    // result is "value" or "float" when the slot's answer is passed back, or the fixed number the
    // module gets instead.
    std::string kinds, result;
};

// Reads the list with one pattern. Text that does not match is passed over in silence, so the
// caller must check how many entries came out.
std::vector<Forward> ParseForwards() {
    std::vector<Forward> out;
    // The captures are the call number, the slot, the parameter list and the result. The name in
    // backticks after the call number is optional, because many entries have none, and it is not
    // captured.
    std::regex entry(R"((\d+)(?: `\w+`)?: slot (\d+) `\w+` \(([^)]*)\) -> (value|float|0|-1))");
    // Needs a name of its own: the regex iterator keeps pointing into the string and at the
    // pattern, so both must live until the loop ends.
    std::string text = kForwardingList;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        Forward f;
        f.number = std::stoi((*it)[1]);
        f.slot = std::stoi((*it)[2]);
        // Drops the commas and spaces: "p, p, i" becomes "ppi", and an empty list gives an empty
        // string.
        for (char c : std::string((*it)[3]))
            if (c == 'i' || c == 'p' || c == 'f') f.kinds += c;
        f.result = (*it)[4];
        out.push_back(f);
    }
    return out;
}

// Starts a server with the recording library behind it and a map already running, so that every
// test begins after the library has been set up.
struct BotGlue : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        // The entry point has to be replaced before SvTest_Start, or the server would ask for its
        // own library.
        sv_botLibEntry = RecordingLibrary;
        SvTest_Start(dir);
        SvTest_WriteMap(dir, "room", SvTest_RoomMap());
        // Set before the map command, so the level comes up with bots enabled.
        Cvar_ForceSet("bot_enable", "1");
        ASSERT_FALSE(SvTest_Command("map room").raised);
        // Both globals outlast a test. Clearing them here removes the calls made while the map
        // loaded and any hook left by an earlier test.
        g_calls.clear();
        g_onCall = nullptr;
    }
};

// Makes every call in the list as the game module would and checks four things: that one slot was
// called, that it was the right one, that each argument arrived in its place with its bits intact,
// and that the answer came back in the form the list gives.
TEST_F(BotGlue, EveryForwardedCallReachesItsSlotWithItsArguments) {
    std::vector<Forward> forwards = ParseForwards();
    // The four groups are calls 202 to 208, 300 to 318, 400 to 423 and 500 to 581, 132 in all. Of
    // the 134 slots that leaves 121 and 122, which the next test reaches through calls 200 and
    // 201.
    ASSERT_EQ(forwards.size(), 7u + 19u + 24u + 82u);
    // Thirteen is the longest parameter list, that of AAS_PredictEntityMovement. Each position has
    // a buffer of its own, so two pointers passed in the wrong order would be noticed.
    static char buffers[13][16];
    for (const Forward &f : forwards) {
        // The call number travels as the first word and is not forwarded, which is why it is
        // absent from expected.
        std::vector<long long> words = {f.number};
        std::vector<int32_t> expected;
        for (size_t i = 0; i < f.kinds.size(); i++) {
            // Every position gets a different value: an integer in position 2 is 207 and a float
            // in position 1 is 2.5. A swapped or repeated argument therefore cannot pass as the
            // right one.
            int32_t w;
            if (f.kinds[i] == 'p')
                w = (int32_t)(intptr_t)buffers[i];
            else if (f.kinds[i] == 'f') {
                float v = 1.5f + (float)i;
                // The module passes a float as its raw bits in an integer word, not as a converted
                // number.
                memcpy(&w, &v, 4);
            } else
                w = 100 * (int)i + 7;
            words.push_back(w);
            expected.push_back(w);
        }
        g_calls.clear();
        intptr_t result = 0;
        CoreTest_Result r = SvTest_Syscall(words, &result);
        ASSERT_FALSE(r.raised) << f.number << ": " << r.message;
        ASSERT_EQ(g_calls.size(), 1u) << f.number;
        EXPECT_EQ(g_calls[0].slot, f.slot) << f.number;
        // An assertion, because the loop below indexes the recorded words by the expected count.
        ASSERT_EQ(g_calls[0].words.size(), expected.size()) << f.number << ": the library's parameters";
        for (size_t i = 0; i < expected.size(); i++)
            EXPECT_EQ(g_calls[0].words[i], expected[i]) << f.number << " argument " << i;
        // Only the low 32 bits are compared, since that is the width of the answer the module
        // reads.
        int32_t answer = (int32_t)result;
        if (f.result == "value") {
            EXPECT_EQ(answer, 1000 + f.slot) << f.number;
        } else if (f.result == "float") {
            // The call returns an integer, so a float answer comes back as its bits and has to be
            // copied out again.
            float v;
            memcpy(&v, &answer, 4);
            EXPECT_EQ(v, 0.5f + f.slot) << f.number;
        } else {
            // Here the result is a fixed 0 or -1 that hides the slot's own answer. Call 403, for
            // instance, gives -1 although slot 25 may return something else.
            EXPECT_EQ(answer, std::stoi(f.result)) << f.number;
        }
    }
}

// Calls 200 and 201 are setup and shutdown, slots 121 and 122. They are tested apart from the list
// because they depend on bot_enable.
TEST_F(BotGlue, SetupRunsTheLibraryOnlyWithBotsEnabled) {
    intptr_t result = 0;
    ASSERT_FALSE(SvTest_Syscall({200}, &result).raised);
    EXPECT_EQ(result, 1000 + 121);
    ASSERT_FALSE(SvTest_Syscall({201}, &result).raised);
    EXPECT_EQ(result, 1000 + 122);
    // One server frame is enough for the game module to be asked for its bot frame while bots are
    // enabled.
    SvTest_Frames(1);
    std::vector<int> commands = SvFixture::Get().Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), GM_BOT_AI_FRAME), commands.end());

    Cvar_ForceSet("bot_enable", "0");
    // The map is started again so that the level runs with bots switched off.
    ASSERT_FALSE(SvTest_Command("map room").raised);
    // Removes the calls made up to here; the empty list below then speaks for this one setup call.
    g_calls.clear();
    ASSERT_FALSE(SvTest_Syscall({200}, &result).raised);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(g_calls.empty()) << "the library is not touched";
}

TEST_F(BotGlue, ServicesTraceThroughTheWorldAndGuardTheHunk) {
    bot_trace_result_t tr;
    // Filled with a pattern first, so a field the engine sets to 0 can be told from one it leaves
    // alone.
    memset(&tr, 0xcc, sizeof(tr));
    vec3_t start = {0, 0, 100}, end = {0, 0, -100};
    // A point trace, as there are no mins and maxs, from z 100 down to z -100. It meets the floor
    // at z 0, about halfway. The -1 means that no entity is left out.
    g_imports.BotImport_Trace(&tr, start, nullptr, nullptr, end, -1, 1);
    EXPECT_LT(tr.fraction, 1.0f);
    // The tolerance is there because a trace stops slightly before the surface it hits.
    EXPECT_NEAR(tr.endpos[2], 0.0f, 0.2f);
    EXPECT_EQ(tr.entityNum, ENTITYNUM_WORLD);
    EXPECT_EQ(tr.contents, 0) << "contents are not passed on";
    EXPECT_EQ(tr.unusedFloat, 0.0f);
    EXPECT_EQ(tr.unwritten[0], 0xcc) << "bytes the engine does not write";

    vec3_t inBox = {100, 100, 40};
    // Masked to a single bit, so other contents at the same point make no difference.
    EXPECT_EQ(g_imports.BotImport_PointContents(inBox) & 0x2000000, 0x2000000) << "the map's box is at the point";
    EXPECT_STREQ(g_imports.BotImport_EntityString(), CM_EntityText());

    // the level is loaded: its hunk mark is set
    static CoreTest_Result r;
    // Once a level is up its hunk mark is set, and memory taken now would not belong to the part
    // that stays below the mark. The service therefore raises an error instead of allocating.
    r = CoreTest_Catch([] { g_imports.BotImport_HunkAlloc(64); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "SV_Bot_HunkAlloc: Alloc with marks already set\n");
    SvTest_ForgetErrors();

    // during a spawn (no mark yet) the library may take hunk memory
    ASSERT_FALSE(SvTest_Command("map room").raised);
    // Static so that the hook, a lambda without captures, can still write to it.
    static void *block;
    // Slot 121 is the library's setup, so the memory is asked for from inside SV_BotLibSetup, the
    // moment at which a real library would do it.
    g_onCall = [](int slot) {
        if (slot == 121) block = g_imports.BotImport_HunkAlloc(64);
    };
    // Clearing the hunk also removes the mark of the loaded level, which brings back the state at
    // the start of a spawn. Without it, the allocation in the hook would fail as the one above
    // did.
    Hunk_Clear();
    CM_ResetMap();
    // Set to null just before the setup, so that a non-null value can only come from the hook
    // running within it.
    block = nullptr;
    r = CoreTest_Catch([] { SV_BotLibSetup(); });
    EXPECT_FALSE(r.raised) << r.message;
    EXPECT_NE(block, nullptr);
}

TEST_F(BotGlue, PrintTypesAndClientCommands) {
    // Collects what is printed while it is in scope, so it has to exist before the first print.
    CoreTest_PrintLog log;
    g_imports.BotImport_Print(1, "plain %d\n", 1);
    g_imports.BotImport_Print(2, "careful\n");
    // An unknown type loses its text: the log shows the complaint, not the word passed in.
    g_imports.BotImport_Print(7, "lost\n");
    EXPECT_TRUE(log.contains("plain 1\n"));
    EXPECT_TRUE(log.contains("^3Warning: careful\n"));
    EXPECT_TRUE(log.contains("unknown print type\n"));
    static CoreTest_Result r;
    // Type 5 ends in an error instead of a printed line. The format is filled in first, so the
    // arguments appear in the error's message.
    r = CoreTest_Catch([] { g_imports.BotImport_Print(5, "leaving %s\n", "now"); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "^1Exit: leaving now\n");
    SvTest_ForgetErrors();
    // The error above ended the normal run of the server, so the level is started again before the
    // next service is tried.
    ASSERT_FALSE(SvTest_Command("map room").raised);
    r = CoreTest_Catch([] { g_imports.BotImport_ClientCommand(64, "say hi"); });
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "SV_BotClientCommandText: bad client number 64");
}

// Follows slot 0 from a client that has left to a new bot, then fills and empties the table. Call
// 34 takes a slot, 35 gives one back and 210 fetches the next server command waiting for a bot.
TEST_F(BotGlue, BotSlotsStartEmptyAndAreReused) {
    // slot 0 held a client with pending commands and a userinfo
    sv_client_t *old = &svs.clients[0];
    old->state = CS_ZOMBIE;
    // Leaves one command that was never fetched: the sequence number is 9 and the text sits at
    // ring position 9.
    old->commandSeq = 9;
    K_strncpyz(old->commandRing[9], "disconnect", MAX_STRING_CHARS);
    K_strncpyz(old->userinfo, "\\name\\Old", sizeof(old->userinfo));
    // Only the state changes, so the old command and userinfo are still in the slot when the bot
    // takes it. Taking the slot has to clear them.
    old->state = CS_FREE;
    intptr_t slot = -1;
    ASSERT_FALSE(SvTest_Syscall({34}, &slot).raised);
    ASSERT_EQ(slot, 0);
    static char buffer[64];
    intptr_t got = -1;
    // The arguments are the client, the buffer and its size. An answer of 0 means that nothing is
    // waiting; otherwise the bot would be handed the old client's "disconnect".
    ASSERT_FALSE(SvTest_Syscall({210, 0, (long long)(intptr_t)buffer, sizeof(buffer)}, &got).raised);
    EXPECT_EQ(got, 0) << "no command of the earlier client";
    EXPECT_STREQ(svs.clients[0].userinfo, "");
    EXPECT_EQ(svs.clients[0].rate, 16384);

    // Two commands are queued before any is read, to show that they come out one at a time and
    // oldest first.
    SV_PostServerCommand(&svs.clients[0], "first");
    SV_PostServerCommand(&svs.clients[0], "second");
    ASSERT_FALSE(SvTest_Syscall({210, 0, (long long)(intptr_t)buffer, sizeof(buffer)}, &got).raised);
    EXPECT_EQ(got, 1);
    EXPECT_STREQ(buffer, "first");
    ASSERT_FALSE(SvTest_Syscall({210, 0, (long long)(intptr_t)buffer, sizeof(buffer)}, &got).raised);
    EXPECT_STREQ(buffer, "second");
    // The third read finds the queue empty again, which shows that reading a command also uses it
    // up.
    ASSERT_FALSE(SvTest_Syscall({210, 0, (long long)(intptr_t)buffer, sizeof(buffer)}, &got).raised);
    EXPECT_EQ(got, 0);

    // Slot 0 is already taken, so the loop asks for one slot fewer than the table holds.
    for (int i = 1; i < svs.clientCount; i++) ASSERT_FALSE(SvTest_Syscall({34}).raised);
    ASSERT_FALSE(SvTest_Syscall({34}, &slot).raised);
    EXPECT_EQ(slot, -1) << "every slot in use";
    // With the table full, slot 3 becomes the only free one, so the next request has to return 3.
    ASSERT_FALSE(SvTest_Syscall({35, 3}).raised);
    ASSERT_FALSE(SvTest_Syscall({34}, &slot).raised);
    EXPECT_EQ(slot, 3);
    CoreTest_Result r = SvTest_Syscall({35, 8});
    EXPECT_STREQ(r.message, "SV_BotFreeClient: bad clientNum: 8");
}

TEST_F(BotGlue, DebugPolygonsAndLines) {
    vec3_t points[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The arguments are the colour, the number of points and the points themselves. The answer is
    // the record's number, and 0 means failure, which is why record 0 cannot be given out.
    int first = g_imports.BotImport_DebugPolygonCreate(2, 3, points);
    EXPECT_EQ(first, 1) << "record 0 is never handed out";
    // A limit of 2 counts record 0 as well, which leaves one usable record, and the first polygon
    // holds it.
    EXPECT_EQ(g_imports.BotImport_DebugPolygonCreate(2, 3, points), 0) << "bot_maxdebugpolys is 2";
    EXPECT_EQ(g_imports.BotImport_DebugPolygonCreate(2, 500, points), 0) << "too many points";
    g_imports.BotImport_DebugPolygonDelete(first);
    // A number outside the table is ignored and raises no error.
    g_imports.BotImport_DebugPolygonDelete(5000);
    // Lines take their records from the same table as polygons. Record 1 is available only because
    // the first polygon was deleted above.
    int line = g_imports.BotImport_DebugLineCreate();
    ASSERT_EQ(line, 1);
    vec3_t a = {0, 0, 0}, up = {0, 0, 100}, along = {0, 100, 0};
    // Static because draw has no captures, which lets it be passed as a plain function pointer.
    static std::vector<std::vector<float>> drawn;
    // Each point is three floats in a row, so the second point of a polygon starts at index 3. The
    // values are copied so they can be checked after the visit.
    auto draw = [](int color, int n, float *p) { drawn.push_back(std::vector<float>(p, p + 3 * n)); };
    // A line is drawn as a thin flat polygon. Its first two points are the start moved 2 units to
    // either side, so for a line at x 0 they have x 2 and x -2.
    g_imports.BotImport_DebugLineShow(line, a, up, 4);
    drawn.clear();
    SV_BotDebugPolygonsVisit(draw);
    ASSERT_EQ(drawn.size(), 1u);
    // The side of a line is perpendicular both to it and to the z axis. A vertical line runs along
    // z and has no such direction, so a fixed one along x is used.
    EXPECT_FLOAT_EQ(drawn[0][0], 2) << "a vertical line widens along x";
    EXPECT_FLOAT_EQ(drawn[0][3], -2);
    // Showing the same line again replaces its polygon, so there is still one record to draw.
    g_imports.BotImport_DebugLineShow(line, a, along, 4);
    drawn.clear();
    SV_BotDebugPolygonsVisit(draw);
    EXPECT_FLOAT_EQ(drawn[0][0], 2) << "a line along y widens along x too (its side)";
    // The shift is purely sideways: the start keeps its y of 0 and is not moved along the line.
    EXPECT_FLOAT_EQ(drawn[0][1], 0);
    g_imports.BotImport_DebugLineShow(99, a, up, 4);

    // with the debug drawing on and nobody in the first slot, the test entry is not called
    Cvar_ForceSet("bot_debug", "1");
    // Cleared so that the loop below looks only at calls made during this visit. Slot 133 is
    // BotLib_Test, the entry that must not appear.
    g_calls.clear();
    SV_BotDebugPolygonsVisit(draw);
    for (const SlotCall &c : g_calls) EXPECT_NE(c.slot, 133);
}

}   // namespace
