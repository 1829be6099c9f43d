// End to end: a file without reachabilities is completed over start frames (reachabilities,
// clusters, routing), written as version 5, and loaded again: the same reachabilities,
// clusters and routing times come back without computing anything.
#include <string.h>

#include "botlib/aas/aas_route.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks that a map finished at run time and written to disk reads back unchanged. The test takes
// one Snapshot of aasworld after the computed load and another after loading the written file,
// then compares the two array by array. A Snapshot holds copies, because the second load refills
// the same global world that the first was taken from.
struct Snapshot {
    std::vector<aas_reachability_t> reach;
    std::vector<aas_areasettings_t> settings;
    std::vector<aas_portal_t> portals;
    std::vector<aas_cluster_t> clusters;
    std::vector<int> times;   // every pair of areas
};

Snapshot Take() {
    Snapshot s;
    s.reach.assign(aasworld.reachability, aasworld.reachability + aasworld.reachabilitysize);
    s.settings.assign(aasworld.areasettings, aasworld.areasettings + aasworld.numareas);
    s.portals.assign(aasworld.portals, aasworld.portals + aasworld.numportals);
    s.clusters.assign(aasworld.clusters, aasworld.clusters + aasworld.numclusters);
    // Area numbers run from 1 and the goal varies fastest: with numareas 4 there are 9 times, and
    // the one from area 2 to area 1 is entry 3.
    for (int a = 1; a < aasworld.numareas; a++) {
        for (int g = 1; g < aasworld.numareas; g++) {
            s.times.push_back(AAS_AreaTravelTimeToGoalArea(a, aasworld.areas[a].center, g, TFL_DEFAULT));
        }
    }
    return s;
}

template <class T>
void ExpectSameBytes(const std::vector<T> &a, const std::vector<T> &b, const char *what) {
    // On a size mismatch this leaves only the helper, which keeps b[i] in range; the calling test
    // goes on.
    ASSERT_EQ(a.size(), b.size()) << what;
    // Bytes are compared, so floats must match bit for bit and padding inside T counts too.
    for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(memcmp(&a[i], &b[i], sizeof(T)), 0) << what << " " << i;
}

TEST(AasComplete, AFileCompletedOverFramesIsWrittenAndReadsBackTheSame) {
    TempDir dir;
    BotTest_Start(dir.path());
    // Two rooms through a doorway, each of several areas (one crouch-only); nothing splits
    // the doorway, which makes it a portal.
    aasgen::World w;
    w.bounds = aasgen::Box{{-300, -200, 0}, {300, 200, 300}};
    w.solids.push_back({{-50, -200, 0}, {-30, -40, 300}});
    w.solids.push_back({{-50, 40, 0}, {-30, 200, 300}});
    for (float x : {-200.0f, 100.0f, 200.0f}) {
        aasgen::Zone z;
        z.box = {{x, -200, 0}, {x + 100, 200, 300}};
        z.presencetype = x == 100 ? PRESENCE_CROUCH : PRESENCE_NORMAL | PRESENCE_CROUCH;
        w.zones.push_back(z);
    }
    // Differs from AASVERSION, so the header check below shows that the file was rewritten.
    w.version = 4;
    BotTest_LoadWorld(w, "complete");
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    ASSERT_EQ(botlib->BotLoadMap("complete"), 0);
    EXPECT_EQ(aasworld.reachabilitysize, 0);
    int frames = BotTest_FramesUntilInitialised();
    EXPECT_GT(frames, 2);
    EXPECT_TRUE(BotTest_Printed("maps/complete.aas written succesfully\n", PRT_MESSAGE));
    ASSERT_GT(aasworld.reachabilitysize, 5);
    ASSERT_GT(aasworld.numportals, 1);
    Snapshot computed = Take();
    int routes = 0;
    for (int t : computed.times) routes += t > 0;
    // Two results without routes would also compare equal, so more than half of the pairs must
    // have a nonzero time first.
    EXPECT_GT(routes, (int)computed.times.size() / 2);

    std::string file = dir.read("basevz/maps/complete.aas");
    aas_header_t h;
    memcpy(&h, file.data(), sizeof(h));
    EXPECT_EQ(h.ident, AASID);
    EXPECT_EQ(h.version, AASVERSION);

    // Messages left from the first load could still be found by the two searches below, which
    // expect none from the second.
    BotTest_ClearPrints();
    ASSERT_EQ(botlib->BotLoadMap("complete"), 0);
    EXPECT_EQ(BotTest_FramesUntilInitialised(), 1);
    EXPECT_FALSE(BotTest_Printed("calculating reachability"));
    EXPECT_FALSE(BotTest_Printed("clusters created"));
    Snapshot loaded = Take();
    ExpectSameBytes(computed.reach, loaded.reach, "reachability");
    ExpectSameBytes(computed.settings, loaded.settings, "area settings");
    ExpectSameBytes(computed.portals, loaded.portals, "portals");
    ExpectSameBytes(computed.clusters, loaded.clusters, "clusters");
    EXPECT_EQ(computed.times, loaded.times);
    EXPECT_EQ(botlib->BotLibShutdown(), 0);
    // Counted after the shutdown, by which time every block must have been given back.
    EXPECT_EQ(BotTest_ZoneBlocksOut(), 0);
}

}   // namespace
