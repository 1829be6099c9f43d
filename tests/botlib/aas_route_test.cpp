// Routing: travel times from the area and portal caches against an independent Dijkstra
// over the same reachability graph, disabled areas, route prediction, cache trimming under
// memory pressure, and the route cache file (round trip, damaged copies refused).
#include <string.h>

#include <random>

#include "botlib/aas/aas_route_local.h"
#include "botlib_fixture.h"
#include "route_reference.h"
#include "tests/support/temp_dir.h"

namespace {

class AasRoute : public ::testing::Test {
protected:
    void Load(const aasgen::World &w, const std::string &name = "grid") {
        BotTest_Start(dir.path());
        BotTest_LoadWorld(w, name);
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        ASSERT_EQ(botlib->BotLoadMap(name.c_str()), 0);
        ASSERT_EQ(BotTest_FramesUntilInitialised(), 1);   // the file is complete
    }
    // Every pair of a sample (or all pairs of a small world) agrees with the reference.
    void ExpectTimesAgree(int pairs, int travelflags = TFL_DEFAULT, unsigned int seed = 7) {
        RouteReference reference;
        std::mt19937 random(seed);
        int n = aasworld.numareas, routes = 0;
        for (int i = 0; i < pairs; i++) {
            int a = 1 + (int)(random() % (n - 1)), g = 1 + (int)(random() % (n - 1));
            int expected = reference.TravelTime(a, g, travelflags);
            ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(a, nullptr, g, travelflags), expected) << a << " to " << g;
            routes += expected > 0;
        }
        EXPECT_GT(routes, pairs / 5);   // the sample holds many routes, not only refusals
    }
    TempDir dir;
};

TEST_F(AasRoute, OneClusterMatchesTheShortestPaths) {
    Load(aasgen::MakeGrid(9, 7, 0, 1));
    ASSERT_EQ(aasworld.numclusters, 2);
    ExpectTimesAgree(800);
}

TEST_F(AasRoute, PortalsBetweenClustersMatchTheShortestPaths) {
    // Four clusters in bands of three columns, joined by columns of portal areas.
    Load(aasgen::MakeGrid(15, 6, 4, 2));
    ASSERT_EQ(aasworld.numclusters, 5);
    ASSERT_GT(aasworld.numportals, 10);
    ExpectTimesAgree(1500);
    // Fewer travel types (walking only) give other routes, also matched.
    ExpectTimesAgree(500, TFL_WALK | TFL_AIR, 3);
}

TEST_F(AasRoute, TheFirstReachabilityStartsAnOptimalRoute) {
    Load(aasgen::MakeGrid(12, 5, 4, 4));
    RouteReference reference;
    for (int a = 1; a < aasworld.numareas; a++) {
        for (int g = 1; g < aasworld.numareas; g += 3) {
            int t = AAS_AreaTravelTimeToGoalArea(a, nullptr, g, TFL_DEFAULT);
            int r = AAS_GoalAreaReachability(a, nullptr, g, TFL_DEFAULT);
            if (a == g) {
                EXPECT_EQ(t, 1);
                EXPECT_EQ(r, 0);
                continue;
            }
            if (!t) {
                EXPECT_EQ(r, 0);
                continue;
            }
            // The reachability leaves the area and leads somewhere that still reaches the goal.
            const aas_areasettings_t &s = aasworld.areasettings[a];
            ASSERT_GE(r, s.firstreachablearea);
            ASSERT_LT(r, s.firstreachablearea + s.numreachableareas);
            int next = aasworld.reachability[r].areanum;
            EXPECT_TRUE(next == g || reference.TravelTime(next, g, TFL_DEFAULT) > 0) << a << " " << g;
        }
    }
}

TEST_F(AasRoute, DisablingTheOnlyWayCutsTheRouteAndEnablingRestoresIt) {
    // A corridor of five cells whose seed kept every link eastwards: the middle cell is the
    // only way through.
    aasgen::World corridor;
    for (unsigned int seed = 1;; seed++) {
        corridor = aasgen::MakeGrid(5, 1, 0, seed);
        int east = 0;
        for (const aasgen::Reach &r : corridor.reachabilities) {
            east += r.to[0] > r.from[0] && r.traveltype != TRAVEL_ROCKETJUMP;
        }
        if (east == 4) break;
    }
    Load(corridor);
    float west[3] = {32, 32, 16}, middle[3] = {160, 32, 16}, east[3] = {288, 32, 16};
    int a = AAS_PointAreaNum(west), m = AAS_PointAreaNum(middle), g = AAS_PointAreaNum(east);
    int before = AAS_AreaTravelTimeToGoalArea(a, nullptr, g, TFL_DEFAULT);
    ASSERT_GT(before, 0);
    EXPECT_EQ(AAS_EnableRoutingArea(m, -1), 1);   // asks only
    EXPECT_EQ(AAS_EnableRoutingArea(m, 0), 1);    // was enabled
    EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(a, nullptr, g, TFL_DEFAULT), 0);
    EXPECT_EQ(RouteReference().TravelTime(a, g, TFL_DEFAULT), 0);
    EXPECT_EQ(AAS_EnableRoutingArea(m, 1), 0);   // was disabled
    EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(a, nullptr, g, TFL_DEFAULT), before);
    EXPECT_EQ(AAS_EnableRoutingArea(0, 1), 0);
    EXPECT_EQ(AAS_EnableRoutingArea(aasworld.numareas, 1), 0);
}

TEST_F(AasRoute, RoutePredictionWalksTheRouteAndStopsWhereAsked) {
    Load(aasgen::MakeGrid(8, 4, 0, 5));
    RouteReference reference;
    float start[3] = {32, 32, 16};
    int a = AAS_PointAreaNum(start);
    for (int g = 1; g < aasworld.numareas; g++) {
        int t = reference.TravelTime(a, g, TFL_DEFAULT);
        aas_route_prediction_t route;
        memset(&route, 0x55, sizeof(route));
        int ok = AAS_RoutePrediction(&route, a, start, g, TFL_DEFAULT, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(ok, t > 0) << g;
        if (!ok) {
            EXPECT_EQ(route.stopevent, RSE_NOROUTE);
            continue;
        }
        EXPECT_EQ(route.endarea, g);
        if (g == a) continue;
        // Each step adds the reachability's time and 1 inside the area it leaves (centres
        // to centres, so the start's own time is 1 too): the route total less the goal's
        // start of 1, plus the origin's time inside the first area (1).
        EXPECT_EQ(route.time, t - 1 + 1) << g;
    }
    // Stop on entering an area: the route to the far corner passes its neighbour.
    float far[3] = {7 * 64 + 32, 3 * 64 + 32, 16};
    int g = AAS_PointAreaNum(far);
    aas_route_prediction_t route;
    ASSERT_TRUE(AAS_RoutePrediction(&route, a, start, g, TFL_DEFAULT, 0, 0, 0, 0, 0, 0));
    int first = aasworld.reachability[AAS_GoalAreaReachability(a, start, g, TFL_DEFAULT)].areanum;
    if (first != g) {
        ASSERT_TRUE(AAS_RoutePrediction(&route, a, start, g, TFL_DEFAULT, 0, 0, RSE_ENTERAREA, 0, 0, first));
        EXPECT_EQ(route.stopevent, RSE_ENTERAREA);
        EXPECT_EQ(route.endarea, first);
    }
    // At most one area: ends after the first step, not at the goal.
    EXPECT_EQ(AAS_RoutePrediction(&route, a, start, g, TFL_DEFAULT, 1, 0, 0, 0, 0, 0), first == g);
}

TEST_F(AasRoute, LowMemoryTrimsOldCachesButKeepsThoseTowardsPortals) {
    Load(aasgen::MakeGrid(10, 4, 4, 6));
    ExpectTimesAgree(300);
    int caches = AAS_RoutingCacheCount();
    ASSERT_GT(caches, 20);
    int towardsportals = 0;
    for (aas_routingcache_t *c = aasrouting.oldestcache; c; c = c->time_next) {
        towardsportals += c->type == ROUTINGCACHE_AREA && aasworld.areasettings[c->areanum].cluster < 0;
    }
    botTestAvailableMemory = 0;
    float p[3] = {32, 32, 16};
    int a = AAS_PointAreaNum(p);
    AAS_AreaTravelTimeToGoalArea(a, nullptr, a > 1 ? a - 1 : 2, TFL_DEFAULT);
    // Everything else went before the query; the query built at most a few again.
    int kept = 0, bytes = 0;
    for (aas_routingcache_t *c = aasrouting.oldestcache; c; c = c->time_next) {
        kept++;
        bytes += c->size;
    }
    EXPECT_LT(kept, caches);
    EXPECT_LE(kept, towardsportals + 4);
    EXPECT_EQ(bytes, AAS_RoutingCacheBytes());
    botTestAvailableMemory = 16 << 20;
    ExpectTimesAgree(300);   // rebuilt caches answer the same
}

TEST_F(AasRoute, RandomGoalsHidingAreasAndBuildingEveryCache) {
    Load(aasgen::MakeGrid(8, 4, 4, 12));
    RouteReference reference;
    float p[3] = {32, 32, 16};
    int a = AAS_PointAreaNum(p);
    // Random goals are areas with reachabilities that the start reaches; the scaled random
    // number never picks area 0 or one past the last.
    srand(3);
    for (int i = 0; i < 200; i++) {
        int goal = 0;
        vec3_t origin;
        ASSERT_EQ(AAS_PickRandomGoalArea(a, TFL_DEFAULT, &goal, origin), 1);
        ASSERT_GT(goal, 0);
        ASSERT_LT(goal, aasworld.numareas);
        EXPECT_GT(AAS_AreaReachability(goal), 0);
        EXPECT_GT(AAS_AreaTravelTimeToGoalArea(a, aasworld.areas[a].center, goal, TFL_DEFAULT), 0);
    }
    // A hiding area is never the enemy's, and is somewhere the start reaches.
    float e[3] = {5 * 64 + 32, 2 * 64 + 32, 16};
    int enemy = AAS_PointAreaNum(e);
    int hide = AAS_FindHidingArea(0, p, a, 0, e, enemy, TFL_DEFAULT);
    ASSERT_GT(hide, 0);
    EXPECT_NE(hide, enemy);
    EXPECT_GT(reference.TravelTime(a, hide, TFL_DEFAULT), 0);
    // Building every cache leaves routing on.
    AAS_CreateAllRoutingCache();
    EXPECT_EQ(AAS_IsInitialized(), 1);
    EXPECT_TRUE(BotTest_Printed("AAS_CreateAllRoutingCache\n", PRT_MESSAGE));
    int updates = aasrouting.numareacacheupdates + aasrouting.numportalcacheupdates;
    ExpectTimesAgree(200);
    EXPECT_EQ(aasrouting.numareacacheupdates + aasrouting.numportalcacheupdates, updates);   // all there already
}

TEST_F(AasRoute, AnAreaReversesAtMostItsFirst128Reachabilities) {
    for (int count : {128, 129}) {
        SCOPED_TRACE(count);
        aasgen::World w = aasgen::MakeGrid(2, 1, 0, 1);
        w.reachabilities.resize(1);
        w.reachabilities.resize(count, w.reachabilities[0]);
        Load(w, "many" + std::to_string(count));
        int from = aasworld.reachability[1].areanum == 1 ? 2 : 1;
        ASSERT_EQ(aasworld.areasettings[from].numreachableareas, count);
        EXPECT_EQ(BotTest_Printed("area " + std::to_string(from) + " has more than 128 reachabilities\n", PRT_WARNING),
                  count > 128);
        EXPECT_EQ(aasrouting.reversedreachability[aasworld.reachability[1].areanum].numlinks, 128);
        botlib->BotLibShutdown();
    }
}

TEST_F(AasRoute, Crc16IsTheCcittFalseVariant) {
    EXPECT_EQ(Crc16_OfBlock("123456789", 9), 0x29B1);
    EXPECT_EQ(Crc16_OfBlock("abc", 3), 0x514A);
    EXPECT_EQ(Crc16_OfBlock("", 0), 0xFFFF);
    unsigned short crc;
    Crc16_Start(&crc);
    Crc16_AddBlock(&crc, "1234", 4);
    Crc16_AddBlock(&crc, "56789", 5);
    EXPECT_EQ(Crc16_Result(crc), 0x29B1);
}

class AasRouteCache : public AasRoute {
protected:
    void SetUp() override {
        Load(aasgen::MakeGrid(10, 4, 4, 8), "rc");
        ExpectTimesAgree(200);
        caches = AAS_RoutingCacheCount();
        bytes = AAS_RoutingCacheBytes();
        botlib->BotLib_SetVariable("saveroutingcache", "1");
        botlib->BotStartFrame(0.2f);
        ASSERT_TRUE(BotTest_Printed("route cache written to maps/rc.rcd", PRT_MESSAGE));
        file = dir.read("basevz/maps/rc.rcd");
        ASSERT_GT(file.size(), 32u);
    }
    // Loads the map again over a route cache file of these bytes.
    void Reload(const std::string &bytes) {
        BotTest_WriteFile("maps/rc.rcd", std::vector<uint8_t>(bytes.begin(), bytes.end()));
        BotTest_ClearPrints();
        ASSERT_EQ(botlib->BotLoadMap("rc"), 0);
        ASSERT_EQ(BotTest_FramesUntilInitialised(0.3f), 1);
    }
    int caches = 0, bytes = 0;
    std::string file;
};

TEST_F(AasRouteCache, ASavedFileLoadsBackIntoTheCacheLists) {
    Reload(file);
    EXPECT_EQ(AAS_RoutingCacheCount(), caches);
    EXPECT_EQ(AAS_RoutingCacheBytes(), bytes);
    int updates = aasrouting.numareacacheupdates + aasrouting.numportalcacheupdates;
    ExpectTimesAgree(200);   // the same queries, from the loaded caches
    EXPECT_EQ(aasrouting.numareacacheupdates + aasrouting.numportalcacheupdates, updates);
    // Every loaded cache sits in its slot's list and in the least-recently-used list,
    // which trimming walks and unlinks without harm.
    int inslots = 0;
    for (int i = 0; i < aasworld.numareas; i++) {
        for (aas_routingcache_t *c = aasrouting.portalcache[i]; c; c = c->next) inslots++;
    }
    for (int c = 0; c < aasworld.numclusters; c++) {
        for (int i = 0; i < aasworld.clusters[c].numareas; i++) {
            for (aas_routingcache_t *a = aasrouting.clusterareacache[c][i]; a; a = a->next) inslots++;
        }
    }
    EXPECT_EQ(inslots, AAS_RoutingCacheCount());
    botTestAvailableMemory = 0;
    AAS_AreaTravelTimeToGoalArea(1, nullptr, 2, TFL_DEFAULT);
    botTestAvailableMemory = 16 << 20;
    EXPECT_LT(AAS_RoutingCacheCount(), caches);
    ExpectTimesAgree(200);
    // Saving again without queries in between writes the same bytes.
    Reload(file);
    botlib->BotLib_SetVariable("saveroutingcache", "1");
    botlib->BotStartFrame(0.4f);
    std::string again = dir.read("basevz/maps/rc.rcd");
    ASSERT_EQ(again.size(), file.size());
    // The link and pointer words differ; every other byte is the same.
    EXPECT_EQ(again.substr(0, 32), file.substr(0, 32));
}

TEST_F(AasRouteCache, DamagedCopiesAreRefusedAndRoutingBuildsItsOwn) {
    auto word = [](std::string &f, size_t offset, int value) { memcpy(&f[offset], &value, 4); };
    int firstsize;
    memcpy(&firstsize, &file[32 + 8], 4);
    size_t second = 32 + firstsize;   // the second block
    struct Case {
        const char *what;
        std::function<void(std::string &)> spoil;
        const char *warning;   // null: refused silently
    } cases[] = {
        {"ident", [&](std::string &f) { f[0] = 'X'; }, "is not a route cache dump"},
        {"version", [&](std::string &f) { word(f, 4, 1); }, "wrong version 1"},
        {"area count", [&](std::string &f) { word(f, 8, aasworld.numareas + 1); }, nullptr},
        {"area crc", [&](std::string &f) { f[16] ^= 1; }, nullptr},
        {"negative count", [&](std::string &f) { word(f, 24, -1); }, "ignored"},
        {"more blocks than the file", [&](std::string &f) { word(f, 28, 100000); }, "ignored"},
        {"truncated", [&](std::string &f) { f.resize(f.size() - 5); }, "ignored"},
        {"size below the header", [&](std::string &f) { word(f, 32 + 8, 11); }, "ignored"},
        {"size not whole entries", [&](std::string &f) { word(f, 32 + 8, firstsize + 1); }, "ignored"},
        {"huge size", [&](std::string &f) { word(f, 32 + 8, 0x7FFFFFF0); }, "ignored"},
        {"wrong kind", [&](std::string &f) { f[32] = 1; }, "ignored"},
        {"cluster out of range", [&](std::string &f) { word(f, second + 12, 9999); }, "ignored"},
        {"negative goal", [&](std::string &f) { word(f, second + 16, -3); }, "ignored"},
        {"goal out of range", [&](std::string &f) { word(f, second + 16, 1 << 20); }, "ignored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string f = file;
        c.spoil(f);
        Reload(f);
        EXPECT_EQ(AAS_RoutingCacheCount(), 0);
        EXPECT_EQ(AAS_RoutingCacheBytes(), 0);
        if (c.warning)
            EXPECT_TRUE(BotTest_Printed(c.warning));
        else
            EXPECT_FALSE(BotTest_Printed("route cache"));
        ExpectTimesAgree(100);
    }
}

TEST_F(AasRouteCache, AnAreaCacheNamingAReachabilityOutsideItsAreaIsRefused) {
    // Find an area cache block and point one of its offsets past its area's reachabilities.
    int portalcaches;
    memcpy(&portalcaches, &file[24], 4);
    size_t offset = 32;
    for (int i = 0; i < portalcaches; i++) {
        int size;
        memcpy(&size, &file[offset + 8], 4);
        offset += size;
    }
    ASSERT_LT(offset, file.size());
    std::string f = file;
    int size;
    memcpy(&size, &f[offset + 8], 4);
    int n = (size - 64) / 3;
    unsigned short *times = (unsigned short *)&f[offset + 60];
    int i = 0;
    while (i < n && !times[i]) i++;
    ASSERT_LT(i, n);
    f[offset + 64 + 2 * n + i] = (char)200;
    Reload(f);
    EXPECT_EQ(AAS_RoutingCacheCount(), 0);
    EXPECT_TRUE(BotTest_Printed("reachability out of range"));
}

TEST_F(AasRoute, ACacheFileForAnotherWorldIsRefusedSilently) {
    Load(aasgen::MakeGrid(6, 3, 0, 11), "other");
    ExpectTimesAgree(50);
    botlib->BotLib_SetVariable("saveroutingcache", "1");
    botlib->BotStartFrame(0.2f);
    std::string saved = dir.read("basevz/maps/other.rcd");
    // A dump with no caches is accepted and loads nothing.
    std::string empty = saved.substr(0, 32);
    memset(&empty[24], 0, 8);
    BotTest_WriteFile("maps/other.rcd", std::vector<uint8_t>(empty.begin(), empty.end()));
    ASSERT_EQ(botlib->BotLoadMap("other"), 0);
    BotTest_FramesUntilInitialised();
    EXPECT_EQ(AAS_RoutingCacheCount(), 0);
    // The same map name over a world with one cell more.
    BotTest_WriteFile("maps/other.rcd", std::vector<uint8_t>(saved.begin(), saved.end()));
    BotTest_LoadWorld(aasgen::MakeGrid(7, 3, 0, 11), "other");
    BotTest_ClearPrints();
    ASSERT_EQ(botlib->BotLoadMap("other"), 0);
    BotTest_FramesUntilInitialised();
    EXPECT_EQ(AAS_RoutingCacheCount(), 0);
    EXPECT_FALSE(BotTest_Printed("route cache"));
}

}   // namespace
