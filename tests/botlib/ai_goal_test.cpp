// Goal AI in a generated world: the item configuration, level items from the map's entities
// (placed, linked to the game's item entities, dropped ones with their lifetime), map
// locations and camp spots, the goal stack, avoid goals and the choice of the next item by
// fuzzy weight over travel time.
#include <string.h>

#include "ai_fixture.h"

namespace {

// The modelindex values are the ones PlaceEntities sends for the game's entities, so a change here
// has to be made there too. The respawn times are what the avoid time checks start from: 5 for the
// health, 0 for the rail.
const char *kItems =
    "iteminfo \"item_health\" { name \"Health\" model \"h.md3\" modelindex 1 type 1 index 7 respawntime 5\n"
    "  mins {-15, -15, -15} maxs {15, 15, 15} }\n"
    "iteminfo \"weapon_rail\" { name \"Railgun\" modelindex 2 respawntime 0 mins {-15, -15, -15} maxs {15, 15, 15} }\n"
    "iteminfo \"item_quad\" { name \"Quad Damage\" modelindex 3 respawntime 60 mins {-15, -15, -15} maxs {15, 15, 15} }\n"
    "iteminfo \"item_botroam\" { name \"Roam\" modelindex 0 mins {-8, -8, -8} maxs {8, 8, 8} }\n";

// The health weight depends on inventory[1]: 50 while it is 0, and 0 once a test sets it to 100.
// The quad weighs most by far, so it would win the choices if its "notbot" key were ignored.
const char *kItemWeights = "weight \"item_health\" { switch(1) { case 100: return 50; default: return 0; } }\n"
                           "weight \"weapon_rail\" return 100;\n"
                           "weight \"item_quad\" return 1000;\n"
                           "weight \"item_botroam\" return 10;\n";

// Three of these become level items, numbered in this order: health 1, rail 2 and the quad. The
// second health has no origin and item_armor has no iteminfo, so neither counts. The last camp
// spot lies outside the room on purpose of the "in solid" message.
std::string Entities() {
    return "{\n\"classname\" \"worldspawn\"\n}\n"
           "{\n\"classname\" \"item_health\"\n\"origin\" \"300 0 20\"\n}\n"
           "{\n\"classname\" \"weapon_rail\"\n\"origin\" \"-300 0 20\"\n\"notsingle\" \"1\"\n}\n"
           "{\n\"classname\" \"item_quad\"\n\"origin\" \"0 150 20\"\n\"notbot\" \"1\"\n}\n"
           "{\n\"classname\" \"item_health\"\n}\n"
           "{\n\"classname\" \"item_armor\"\n\"origin\" \"0 0 20\"\n}\n"
           "{\n\"classname\" \"target_location\"\n\"origin\" \"0 0 40\"\n\"message\" \"Central Hall\"\n}\n"
           "{\n\"classname\" \"info_camp\"\n\"origin\" \"50 50 30\"\n\"message\" \"camp1\"\n\"range\" \"64\"\n"
           "\"weight\" \"2\"\n\"wait\" \"5\"\n\"random\" \"1\"\n}\n"
           "{\n\"classname\" \"info_camp\"\n\"origin\" \"5000 0 0\"\n}\n";
}

// Three areas along x (zones split the room at x = +-133).
aasgen::World ThreeRooms() {
    // The rail at x = -300 falls in the west zone and the health at 300 in the east one. The tests
    // choose from x = 0, in the middle part that neither zone covers, so both items have a real
    // travel time.
    aasgen::World w;
    w.bounds = aasgen::Box{{-400, -200, 0}, {400, 200, 200}};
    aasgen::Zone west, east;
    west.box = {{-400, -200, 0}, {-133, 200, 200}};
    east.box = {{133, -200, 0}, {400, 200, 200}};
    w.zones = {west, east};
    return w;
}

// These are the game's entity numbers, not level item numbers: the rail is entity 101 but level
// item 2.
enum { kHealthEntity = 100, kRailEntity = 101, kQuadEntity = 102 };
const vec3_t vec3_origin = {0, 0, 0};

class Goals : public AiTest {
protected:
    // items.c must be written before LoadWorld, because library setup reads it and fails without
    // it. The weights come last, as they are loaded into an allocated goal state, and a handle of
    // 0 would mean there is none.
    void Start(const std::string &entities = Entities()) {
        BotTest_WriteText("botfiles/items.c", kItems);
        BotTest_WriteText("botfiles/iw.c", kItemWeights);
        LoadWorld(ThreeRooms(), "goals", entities);
        gs = botlib->BotGoal_AllocState(0);
        ASSERT_GT(gs, 0);
        ASSERT_EQ(botlib->BotGoal_LoadItemWeights(gs, "iw.c"), 0);
    }
    // Fields not set here are zero, and old_origin equals origin, so a single update carries no
    // motion of its own.
    void Item(int ent, int model, const float origin[3]) {
        bot_entity_update_t u;
        memset(&u, 0, sizeof(u));
        u.type = 2;
        u.modelindex = model;
        VectorCopy(origin, u.origin);
        VectorCopy(origin, u.old_origin);
        ASSERT_EQ(botlib->BotUpdateEntity(ent, &u), 0);
    }
    // The game's item entities, updated over two frames so that they are at rest.
    void PlaceEntities(float time) {
        // The x and y values repeat the origins in Entities(), which lets the entities link to the
        // placed items. An entity far from them becomes a dropped item instead, as
        // DroppedItemsBecomeTimedLevelItems shows.
        const float health[3] = {300, 0, -9}, rail[3] = {-300, 0, -9}, quad[3] = {0, 150, -9};
        for (float t : {time, time + 0.1f}) {
            botlib->BotStartFrame(t);
            Item(kHealthEntity, 1, health);
            Item(kRailEntity, 2, rail);
            Item(kQuadEntity, 3, quad);
        }
        // Has to follow the updates, since it works from the entity states they leave.
        botlib->BotGoal_UpdateEntityItems();
    }
    // Returns the chosen item's number, or 0 when nothing is worth going for. A success leaves the
    // goal on the stack and starts the item's avoid time, so repeated calls walk down the ranking:
    // rail 2, health 1, then 0.
    int Choose(bot_goal_record_t *goal, const int *inventory) {
        const vec3_t origin = {0, 0, 0};
        if (!botlib->BotGoal_ChooseLevelItem(gs, origin, inventory, TFL_DEFAULT)) return 0;
        EXPECT_EQ(botlib->BotGoal_Top(gs, goal), 1);
        return goal->number;
    }
    int gs = 0;
    int inventory[256] = {};
};

TEST_F(Goals, LevelItemsPlacesAndCampSpotsComeFromTheMap) {
    Start();
    EXPECT_TRUE(BotTest_Printed("item item_health without origin\n", PRT_ERROR));
    EXPECT_TRUE(BotTest_Printed("found 3 level items\n", PRT_MESSAGE));
    bot_goal_record_t goal;
    // A search starts at -1 and goes on from the number it last returned. Names compare without
    // regard to case.
    int health = botlib->BotGoal_LevelItem(-1, "HEALTH", &goal);
    EXPECT_EQ(health, 1);
    EXPECT_GT(goal.areanum, 0);
    EXPECT_EQ(goal.flags, GFL_ITEM);
    // No entity update has arrived yet, so the item is not linked to one.
    EXPECT_EQ(goal.entitynum, 0);
    EXPECT_EQ(goal.mins[0], -15);
    EXPECT_NEAR(goal.origin[0], 300, 0.01);
    EXPECT_NEAR(goal.origin[2], 0, 0.5);                                  // dropped to the floor, then into its area
    EXPECT_EQ(botlib->BotGoal_LevelItem(health, "Health", &goal), -1);    // the only one
    EXPECT_EQ(botlib->BotGoal_LevelItem(-1, "Quad Damage", &goal), -1);   // not for bots
    EXPECT_EQ(botlib->BotGoal_LevelItem(-1, "Railgun", &goal), 2);
    // A number that no item has ends the search instead of restarting it.
    EXPECT_EQ(botlib->BotGoal_LevelItem(77, "Railgun", &goal), -1);
    char name[32];
    botlib->BotGoal_Name(2, name, sizeof(name));
    EXPECT_STREQ(name, "Railgun");
    botlib->BotGoal_Name(99, name, sizeof(name));
    EXPECT_STREQ(name, "");
    ASSERT_EQ(botlib->BotGoal_MapLocation("central HALL", &goal), 1);
    // Unlike the items, a map location keeps the height given in the map.
    EXPECT_EQ(goal.origin[2], 40);
    EXPECT_GT(goal.areanum, 0);
    EXPECT_EQ(goal.maxs[1], 8);
    EXPECT_EQ(botlib->BotGoal_MapLocation("nowhere", &goal), 0);
    EXPECT_TRUE(BotTest_Printed("camp spot at 5000.0 0.0 0.0 in solid\n", PRT_MESSAGE));
    EXPECT_EQ(botlib->BotGoal_NextCampSpot(-4, &goal), 1);
    EXPECT_EQ(goal.origin[0], 50);
    EXPECT_EQ(goal.mins[2], -8);
    // The second camp spot was rejected while loading, so nothing follows the first.
    EXPECT_EQ(botlib->BotGoal_NextCampSpot(1, &goal), 0);
}

TEST_F(Goals, TheGameTypeFiltersItems) {
    // Set before Start so that the game type is in place when the map's items are loaded.
    botlib->BotLib_SetVariable("g_gametype", "2");
    Start();
    bot_goal_record_t goal;
    EXPECT_EQ(botlib->BotGoal_LevelItem(-1, "Railgun", &goal), -1);   // not in single player
    PlaceEntities(1);
    // An item that was chosen is avoided afterwards, so the loop would get to the rail even if
    // another item ranked above it. It ends early once nothing is left to choose.
    for (int i = 0; i < 3; i++) {
        int n = Choose(&goal, inventory);
        EXPECT_NE(n, 2);
        if (!n) break;
    }
}

TEST_F(Goals, ItemsAreChosenByWeightOverTravelTimeAndThenAvoided) {
    Start();
    bot_goal_record_t goal;
    EXPECT_EQ(Choose(&goal, inventory), 0);   // no item entity seen yet
    PlaceEntities(1);
    EXPECT_EQ(Choose(&goal, inventory), 2);   // the rail weighs most (health 50, quad not for bots)
    EXPECT_EQ(goal.entitynum, kRailEntity);
    EXPECT_EQ(goal.flags, GFL_ITEM);
    EXPECT_NEAR(botlib->BotGoal_AvoidTime(gs, 2), 30, 0.01);   // respawn 0: 30 s
    EXPECT_EQ(Choose(&goal, inventory), 1);
    EXPECT_NEAR(botlib->BotGoal_AvoidTime(gs, 1), 10, 0.01);   // respawn 5: at least 10 s
    // Both items that bots may take are being avoided now.
    EXPECT_EQ(botlib->BotGoal_ChooseLevelItem(gs, vec3_origin, inventory, TFL_DEFAULT), 0);
    inventory[1] = 100;   // the health weighs 0 now
    botlib->BotGoal_ResetAvoidGoals(gs);
    EXPECT_EQ(Choose(&goal, inventory), 2);
    // Lifts the avoidance that the choice just above started, so the rail can be chosen again in
    // the same frame.
    botlib->BotGoal_RemoveAvoidGoal(gs, 2);
    EXPECT_EQ(botlib->BotGoal_AvoidTime(gs, 2), 0);
    EXPECT_EQ(Choose(&goal, inventory), 2);
}

// An avoided item is skipped while the avoid time left is above travel time x 0.009.
TEST_F(Goals, AvoidTimeIsWeighedAgainstTheTravelTime) {
    Start();
    PlaceEntities(1);
    bot_goal_record_t goal;
    ASSERT_EQ(botlib->BotGoal_LevelItem(-1, "Railgun", &goal), 2);
    const vec3_t origin = {0, 0, 0};
    int area = botlib->BotMove_ReachabilityArea(origin, 0);
    int t = botlib->AAS_GoalAreaTravelTime(area, origin, goal.areanum, TFL_DEFAULT);
    ASSERT_GT(t, 1);
    float margin = t * 0.009f;
    // With a travel time of 200 the margin is 1.8 s: 1.85 s left is too long and the rail is
    // skipped, but 0.1 s later 1.75 s are left and it may be chosen. The extra 0.05 s must stay
    // below the step to the next frame, from 1.1 to 1.2.
    botlib->BotGoal_SetAvoidTime(gs, 2, margin + 0.05f);
    inventory[1] = 100;   // only the rail is worth anything
    EXPECT_EQ(botlib->BotGoal_ChooseLevelItem(gs, origin, inventory, TFL_DEFAULT), 0);
    botlib->BotStartFrame(1.2f);   // 0.1 s later: less than the margin left
    EXPECT_EQ(Choose(&goal, inventory), 2);
    // A negative time means the item's respawn time.
    botlib->BotGoal_SetAvoidTime(gs, 1, -1);
    EXPECT_NEAR(botlib->BotGoal_AvoidTime(gs, 1), 10, 0.01);
    botlib->BotGoal_SetAvoidTime(gs, 42, -1);   // no such item: nothing
    EXPECT_EQ(botlib->BotGoal_AvoidTime(gs, 42), 0);
}

TEST_F(Goals, NearbyItemsMustBeCloseAndOnTheWay) {
    Start();
    PlaceEntities(1);
    bot_goal_record_t ltg, goal;
    // The health in the east serves as the long-term goal, and the rail in the west would be a
    // detour from it although it weighs twice as much.
    ASSERT_EQ(botlib->BotGoal_LevelItem(-1, "Health", &ltg), 1);
    const vec3_t origin = {0, 0, 0};
    // The rail lies the other way from the health: not taken on the way there.
    EXPECT_EQ(botlib->BotGoal_ChooseNearbyItem(gs, origin, inventory, TFL_DEFAULT, &ltg, 100000), 1);
    botlib->BotGoal_Top(gs, &goal);
    EXPECT_EQ(goal.number, 1);
    botlib->BotGoal_ResetState(gs);
    EXPECT_EQ(botlib->BotGoal_Top(gs, &goal), 0);
    EXPECT_EQ(botlib->BotGoal_ChooseNearbyItem(gs, origin, inventory, TFL_DEFAULT, nullptr, 100000), 1);
    botlib->BotGoal_Top(gs, &goal);
    EXPECT_EQ(goal.number, 2);   // without a long-term goal the heaviest
    botlib->BotGoal_ResetState(gs);
    // The last argument limits the travel time. Both items lie 300 units away, so a limit of 1
    // rules them out whatever they weigh.
    EXPECT_EQ(botlib->BotGoal_ChooseNearbyItem(gs, origin, inventory, TFL_DEFAULT, nullptr, 1), 0);   // too far
}

TEST_F(Goals, DroppedItemsBecomeTimedLevelItems) {
    Start();
    PlaceEntities(1);
    // About 335 units from the placed rail at (-300, 0), with the same model, so it cannot be
    // taken for that item.
    const float far[3] = {0, -150, -9};
    for (float t : {2.0f, 2.1f}) {
        botlib->BotStartFrame(t);
        Item(300, 2, far);   // a rail entity nowhere near the placed one
    }
    botlib->BotGoal_UpdateEntityItems();
    bot_goal_record_t goal;
    // New items go to the head of the list: the dropped rail is found first.
    EXPECT_EQ(botlib->BotGoal_LevelItem(-1, "Railgun", &goal), 3 + 300);   // count + entity number
    EXPECT_EQ(goal.flags, GFL_ITEM | GFL_DROPPED);
    EXPECT_EQ(goal.entitynum, 300);
    // Chosen first (the dropped weight), avoided 10 s.
    EXPECT_EQ(Choose(&goal, inventory), 303);
    EXPECT_NEAR(botlib->BotGoal_AvoidTime(gs, 303), 10, 0.01);
    // The entity came to rest with the update at 2.1, so its 30 s end at 32.1, just before this
    // frame.
    botlib->BotStartFrame(32.2f);   // 30 s after it came to rest
    botlib->BotGoal_UpdateEntityItems();
    // The search from the head reaches the placed rail again, under its old number.
    EXPECT_EQ(botlib->BotGoal_LevelItem(-1, "Railgun", &goal), 2);   // the placed one is left
}

TEST_F(Goals, AnEntityTakenByAnotherModelLetsItsItemGo) {
    Start();
    PlaceEntities(1);
    bot_goal_record_t goal;
    const float health[3] = {300, 0, -9};
    for (float t : {2.0f, 2.1f}) {
        botlib->BotStartFrame(t);
        Item(kHealthEntity, 3, health);   // now a quad entity where the health was
    }
    botlib->BotGoal_UpdateEntityItems();
    // The link depends on the model as well as the entity number and place: the entity is still
    // where the health was, but the health item is gone.
    EXPECT_EQ(botlib->BotGoal_LevelItem(-1, "Health", &goal), -1);
    // Moved items follow their entity.
    const float moved[3] = {280, 20, -9};
    for (float t : {3.0f, 3.1f}) {
        botlib->BotStartFrame(t);
        Item(kRailEntity, 2, moved);
    }
    botlib->BotGoal_UpdateEntityItems();
    // The number is still 2, so the item was moved along with its entity and not replaced by a
    // dropped one, which would be numbered 3 + 101 = 104.
    ASSERT_EQ(botlib->BotGoal_LevelItem(-1, "Railgun", &goal), 2);
    EXPECT_NEAR(goal.origin[0], 280, 0.01);
}

TEST_F(Goals, TheGoalStackHoldsSevenGoals) {
    Start();
    bot_goal_record_t goal, top;
    memset(&goal, 0, sizeof(goal));
    EXPECT_EQ(botlib->BotGoal_Second(gs, &top), 0);
    // The first seven pushes must be silent. The eighth reports the overflow and is discarded, so
    // the top stays 7 and no older goal is pushed out.
    for (int i = 1; i <= 8; i++) {
        goal.number = i;
        BotTest_ClearPrints();
        botlib->BotGoal_Push(gs, &goal);
        if (i < 8) {
            EXPECT_FALSE(BotTest_Printed("goal heap overflow\n"));
        }
    }
    EXPECT_TRUE(BotTest_Printed("goal heap overflow\n", PRT_ERROR));
    ASSERT_EQ(botlib->BotGoal_Top(gs, &top), 1);
    EXPECT_EQ(top.number, 7);
    ASSERT_EQ(botlib->BotGoal_Second(gs, &top), 1);
    EXPECT_EQ(top.number, 6);
    botlib->BotGoal_Pop(gs);
    botlib->BotGoal_Top(gs, &top);
    EXPECT_EQ(top.number, 6);
    botlib->BotGoal_EmptyStack(gs);
    EXPECT_EQ(botlib->BotGoal_Top(gs, &top), 0);
    botlib->BotGoal_Pop(gs);   // empty: nothing
    goal.number = 9;
    botlib->BotGoal_Push(gs, &goal);
    EXPECT_EQ(botlib->BotGoal_Second(gs, &top), 0);   // one goal only
}

TEST_F(Goals, TouchingIncludesTheBoundsOfBothBoxes) {
    Start();
    bot_goal_record_t goal;
    memset(&goal, 0, sizeof(goal));
    VectorSet(goal.origin, 100, 0, 0);
    VectorSet(goal.mins, -15, -15, -15);
    VectorSet(goal.maxs, 15, 15, 15);
    // The normal box is -15..15 across and -24..32 up.
    struct Case {
        // The reach on each axis is the sum of both boxes. Across, 15 + 15 = 30 gives x from 70 to
        // 130. Below the goal, 15 + 32 = 47 gives z down to -47; above it, 15 + 24 = 39. The cases
        // test each limit and a point just past it.
        float x, z;
        int touching;
    } cases[] = {{100, 0, 1},   {70, 0, 1},       {69.9f, 0, 0}, {130, 0, 1},    {130.1f, 0, 0},
                 {100, -47, 1}, {100, -47.5f, 0}, {100, 39, 1},  {100, 39.5f, 0}};
    for (const Case &k : cases) {
        const vec3_t origin = {k.x, 0, k.z};
        EXPECT_EQ(botlib->BotGoal_Touching(origin, &goal), k.touching) << k.x << " " << k.z;
    }
}

TEST_F(Goals, AnItemInViewWhoseEntityIsNotUpdatedIsAbsent) {
    Start();
    PlaceEntities(1);
    bot_goal_record_t goal;
    ASSERT_EQ(botlib->BotGoal_LevelItem(-1, "Health", &goal), 1);
    // Filled in by hand, because the goal must name the entity whose last update is to be checked.
    goal.entitynum = kHealthEntity;
    // Zero angles look along +x, from x = 200 towards the health at 300.
    const vec3_t eye = {200, 0, 20}, angles = {0, 0, 0};
    EXPECT_EQ(botlib->BotGoal_ItemInViewButAbsent(0, eye, angles, &goal), 0);   // just updated
    // The health entity was last updated at 1.1, so it is now 0.6 s out of date.
    botlib->BotStartFrame(1.7f);
    EXPECT_EQ(botlib->BotGoal_ItemInViewButAbsent(0, eye, angles, &goal), 1);
    goal.flags = GFL_ROAM;
    EXPECT_EQ(botlib->BotGoal_ItemInViewButAbsent(0, eye, angles, &goal), 0);   // not an item goal
    goal.flags = GFL_ITEM;
    goal.entitynum = 5000;   // out of range: not absent, no lookup
    EXPECT_EQ(botlib->BotGoal_ItemInViewButAbsent(0, eye, angles, &goal), 0);
}

TEST_F(Goals, StatesCheckHandlesAndClients) {
    Start();
    struct Case {
        // The handles are one below the range, one above it, and one inside it that was never
        // allocated.
        int handle;
        std::string message;
    } cases[] = {{0, "goal state handle 0 out of range\n"},
                 {65, "goal state handle 65 out of range\n"},
                 {gs + 1, "invalid goal state " + std::to_string(gs + 1) + "\n"}};
    for (const Case &k : cases) {
        BotTest_ClearPrints();
        bot_goal_record_t goal;
        EXPECT_EQ(botlib->BotGoal_Top(k.handle, &goal), 0);
        EXPECT_EQ(botlib->BotGoal_ChooseLevelItem(k.handle, vec3_origin, inventory, TFL_DEFAULT), 0);
        EXPECT_EQ(botlib->BotGoal_LoadItemWeights(k.handle, "iw.c"), BLERR_CANNOTLOADITEMWEIGHTS);
        // Each of the three calls prints the message once, and no other fatal print may appear
        // among them.
        EXPECT_EQ(Printed(PRT_FATAL), std::vector<std::string>(3, k.message));
    }
    botlib->BotGoal_FreeState(gs + 1);
    EXPECT_TRUE(BotTest_Printed("invalid goal state handle " + std::to_string(gs + 1) + "\n", PRT_FATAL));
    // The client number is stored and used in traces: one outside the clients is refused.
    EXPECT_EQ(botlib->BotGoal_AllocState(-1), 0);
    EXPECT_TRUE(BotTest_Printed("BotGoal_AllocState: invalid client number -1, [0, 127]\n", PRT_ERROR));
    EXPECT_EQ(botlib->BotGoal_AllocState(128), 0);
    BotTest_ClearPrints();
    EXPECT_EQ(botlib->BotGoal_LoadItemWeights(gs, "absent.c"), BLERR_CANNOTLOADITEMWEIGHTS);
    EXPECT_TRUE(BotTest_Printed("couldn't load weights\n", PRT_FATAL));
    // These states are left for shutdown to free, and TearDown then expects no zone block to be
    // out.
    std::vector<int> handles;
    while (int h = botlib->BotGoal_AllocState(1)) handles.push_back(h);
    // Of the 64 states gs holds one. The refused allocations and the failed free above must not
    // have used up a slot, or the count would be lower.
    EXPECT_EQ(handles.size(), 63u);
}

TEST_F(Goals, ItemConfigurationErrorsFailTheSetup) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"itemenfo \"a\" { }", "unknown definition itemenfo\n"},
        {"iteminfo \"a\" { } iteminfo \"b\" { }", "more than 1 item info defined\n"},
        {"iteminfo \"a\" { wrong 1 }", "unknown structure field wrong"},
        {"iteminfo a { }", "expected a string, found a"},
    };
    // A limit of one lets the second case overflow with just two definitions.
    botlib->BotLib_SetVariable("max_iteminfo", "1");
    for (const Case &k : cases) {
        BotTest_WriteText("botfiles/items.c", k.text);
        BotTest_ClearPrints();
        // Called directly and not through SetUpLibrary, since failure is expected here and
        // libraryUp has to stay false. A failed setup must leave the library able to try again.
        EXPECT_EQ(botlib->BotLib_Setup(), BLERR_CANNOTLOADITEMCONFIG) << k.text;
        EXPECT_TRUE(BotTest_Printed(k.message, PRT_ERROR)) << k.text;
        EXPECT_TRUE(BotTest_Printed("couldn't load item config\n", PRT_FATAL)) << k.text;
    }
    BotTest_RemoveFile("botfiles/items.c");
    EXPECT_EQ(botlib->BotLib_Setup(), BLERR_CANNOTLOADITEMCONFIG);
    EXPECT_TRUE(BotTest_Printed("counldn't load items.c\n", PRT_ERROR));
    // An empty file differs from a missing one: setup succeeds and only warns.
    BotTest_WriteText("botfiles/items.c", "");
    BotTest_ClearPrints();
    // Raises libraryUp, so TearDown also checks that the failed attempts before this left no zone
    // blocks behind.
    SetUpLibrary();
    EXPECT_TRUE(BotTest_Printed("no item info loaded\n", PRT_WARNING));
}

}   // namespace
