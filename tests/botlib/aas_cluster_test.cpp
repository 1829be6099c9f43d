// Clustering of computed reachabilities: a doorway found as a portal, a forced portal
// between three rooms dropped and the build retried, unconnected islands, the numbering
// of cluster areas, and the retry loop ending when an attempt fails without a portal to drop.
#include <string.h>

#include "botlib/aas/aas_route.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

aasgen::World Rooms() {
    aasgen::World w;
    w.bounds = aasgen::Box{{-300, -200, 0}, {300, 200, 200}};
    return w;
}

// Walls on the plane between two rooms at x0..x1, leaving a doorway over |y| < 40.
void AddDoorwayWall(aasgen::World &w, float x0, float x1) {
    w.solids.push_back({{x0, -200, 0}, {x1, -40, 200}});
    w.solids.push_back({{x0, 40, 0}, {x1, 200, 200}});
}

class AasCluster : public ::testing::Test {
protected:
    void Load(const aasgen::World &w) {
        BotTest_Start(dir.path());
        BotTest_LoadWorld(w, "clusters");
        ASSERT_EQ(botlib->BotLib_Setup(), 0);
        ASSERT_EQ(botlib->BotLoadMap("clusters"), 0);
        ASSERT_GT(BotTest_FramesUntilInitialised(), 1);
    }
    int Area(float x, float y, float z = 10) {
        vec3_t p = {x, y, z};
        return AAS_PointAreaNum(p);
    }
    // Areas with reachabilities come first in their clusters; every area of a cluster has
    // its own number, and a portal one on each side.
    void ExpectNumberingHolds() {
        for (int c = 1; c < aasworld.numclusters; c++) {
            const aas_cluster_t &cluster = aasworld.clusters[c];
            std::vector<int> seen(cluster.numareas, 0);
            for (int a = 1; a < aasworld.numareas; a++) {
                const aas_areasettings_t &s = aasworld.areasettings[a];
                bool inside = s.cluster == c;
                if (s.cluster < 0) {
                    const aas_portal_t &p = aasworld.portals[-s.cluster];
                    inside = p.frontcluster == c || p.backcluster == c;
                }
                if (!inside) continue;
                int n = AAS_AreaIndexInCluster(c, a);
                ASSERT_GE(n, 0);
                ASSERT_LT(n, cluster.numareas);
                seen[n]++;
                EXPECT_EQ(n<cluster.numreachabilityareas, s.numreachableareas> 0) << a;
            }
            for (int n : seen) EXPECT_EQ(n, 1) << "cluster " << c;
        }
    }
    TempDir dir;
};

TEST_F(AasCluster, ADoorwayBetweenTwoRoomsBecomesTheirPortal) {
    aasgen::World w = Rooms();
    AddDoorwayWall(w, -50, -30);
    Load(w);
    int door = Area(-40, 0), west = Area(-200, 0), east = Area(200, 0);
    ASSERT_TRUE(door && west && east);
    EXPECT_TRUE(BotTest_Printed("     1 possible portal areas\n", PRT_MESSAGE));
    EXPECT_EQ(aasworld.numportals, 2);
    EXPECT_EQ(aasworld.numclusters, 3);
    const aas_areasettings_t &d = aasworld.areasettings[door];
    EXPECT_TRUE(d.contents & AREACONTENTS_CLUSTERPORTAL);
    EXPECT_TRUE(d.contents & AREACONTENTS_ROUTEPORTAL);
    EXPECT_TRUE(d.contents & AREACONTENTS_WASPORTAL);
    ASSERT_EQ(d.cluster, -1);
    const aas_portal_t &p = aasworld.portals[1];
    EXPECT_EQ(p.areanum, door);
    int cw = aasworld.areasettings[west].cluster, ce = aasworld.areasettings[east].cluster;
    EXPECT_GT(cw, 0);
    EXPECT_GT(ce, 0);
    EXPECT_NE(cw, ce);
    EXPECT_TRUE((p.frontcluster == cw && p.backcluster == ce) || (p.frontcluster == ce && p.backcluster == cw));
    ExpectNumberingHolds();
    // Routing crosses the portal.
    EXPECT_GT(AAS_AreaTravelTimeToGoalArea(west, nullptr, east, TFL_DEFAULT), 0);
    EXPECT_TRUE(BotTest_Printed("     2 portals created\n", PRT_MESSAGE));
    EXPECT_TRUE(BotTest_Printed("     3 clusters created\n", PRT_MESSAGE));
}

TEST_F(AasCluster, AForcedPortalJoiningThreeRoomsIsDroppedAndTheBuildRetried) {
    // Corridors west, north and east of a junction area that the file marks as a portal;
    // each corridor area reaches the junction, so each starts a cluster, and the third
    // cluster to meet the portal drops it.
    aasgen::World w;
    w.bounds = aasgen::Box{{-300, -300, 0}, {300, 300, 200}};
    w.solids.push_back({{-300, 40, 0}, {-40, 300, 200}});
    w.solids.push_back({{40, 40, 0}, {300, 300, 200}});
    w.solids.push_back({{-300, -300, 0}, {300, -40, 200}});
    aasgen::Zone junction;
    junction.box = {{-40, -40, 0}, {40, 40, 200}};
    junction.contents = AREACONTENTS_CLUSTERPORTAL;
    w.zones.push_back(junction);
    Load(w);
    EXPECT_TRUE(BotTest_Printed("     1 forced portal areas\n", PRT_MESSAGE));
    int j = Area(0, 0);
    ASSERT_TRUE(j);
    EXPECT_EQ(aasworld.numportals, 1);
    EXPECT_TRUE(BotTest_Printed("\r     1", PRT_MESSAGE));   // the second attempt
    EXPECT_FALSE(aasworld.areasettings[j].contents & AREACONTENTS_CLUSTERPORTAL);
    EXPECT_TRUE(aasworld.areasettings[j].contents & AREACONTENTS_WASPORTAL);
    EXPECT_EQ(aasworld.numclusters, 2);   // one cluster for everything, and the dummy
    ExpectNumberingHolds();
}

TEST_F(AasCluster, IslandsWithoutPortalsEachGetACluster) {
    // A wall right across; each side of two areas (one alone would have no reachability
    // and start no cluster).
    aasgen::World w = Rooms();
    w.solids.push_back({{-20, -200, 0}, {20, 200, 200}});
    for (float x : {-300.0f, 150.0f}) {
        aasgen::Zone z;
        z.box = {{x, -200, 0}, {x + 150, 200, 200}};
        w.zones.push_back(z);
    }
    Load(w);
    EXPECT_EQ(aasworld.numportals, 1);
    EXPECT_EQ(aasworld.numclusters, 3);
    EXPECT_TRUE(BotTest_Printed("     1 portals created\n", PRT_MESSAGE));
    EXPECT_TRUE(BotTest_Printed("     3 clusters created\n", PRT_MESSAGE));
    EXPECT_NE(aasworld.areasettings[Area(-200, 0)].cluster, aasworld.areasettings[Area(200, 0)].cluster);
    EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(Area(-200, 0), nullptr, Area(200, 0), TFL_DEFAULT), 0);
    ExpectNumberingHolds();
}

TEST_F(AasCluster, AnAttemptFailingWithoutAPortalToDropEndsTheBuild) {
    aasgen::World w = Rooms();
    AddDoorwayWall(w, -50, -30);
    Load(w);
    // A reachability that leads outside the areas makes every attempt fail the same way.
    aasworld.reachability[1].areanum = aasworld.numareas + 5;
    botlib->BotLib_SetVariable("forceclustering", "1");
    BotTest_ClearPrints();
    AAS_BuildClusters();
    EXPECT_TRUE(BotTest_Printed("AAS_FloodClusterAreas_r: areanum out of range", PRT_FATAL));
    EXPECT_TRUE(BotTest_Printed("clustering failed without a portal to remove", PRT_FATAL));
    // Nothing names a cluster the build did not finish.
    for (int a = 1; a < aasworld.numareas; a++) EXPECT_LT(aasworld.areasettings[a].cluster, aasworld.numclusters);
    for (int p = 1; p < aasworld.numportals; p++) {
        EXPECT_LT(aasworld.portals[p].frontcluster, aasworld.numclusters);
        EXPECT_LT(aasworld.portals[p].backcluster, aasworld.numclusters);
    }
}

TEST_F(AasCluster, AFileWithClustersKeepsThemUnlessForced) {
    BotTest_Start(dir.path());
    aasgen::World g = aasgen::MakeGrid(6, 2, 3, 1);
    BotTest_LoadWorld(g, "given");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("given"), 0);
    ASSERT_EQ(BotTest_FramesUntilInitialised(), 1);
    EXPECT_FALSE(BotTest_Printed("clusters created"));
    int clusters = aasworld.numclusters;
    botlib->BotLib_SetVariable("forceclustering", "1");
    ASSERT_EQ(botlib->BotLoadMap("given"), 0);
    ASSERT_EQ(BotTest_FramesUntilInitialised(), 1);
    EXPECT_TRUE(BotTest_Printed("clusters created"));
    EXPECT_GE(aasworld.numclusters, 2);
    (void)clusters;
    ExpectNumberingHolds();
}

}   // namespace
