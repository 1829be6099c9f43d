// Routing on a large generated world: many random area pairs, first with cold caches,
// then warm, against an independent Dijkstra over the same reachability graph in the same
// run (every travel time must be equal); and the time to compute all reachabilities and
// clusters of the same geometry from a file without them.
#include <stdio.h>

#include <random>
#include <vector>

#include "bench/bench_timing.h"
#include "botlib/aas/aas_route.h"
#include "tests/botlib/botlib_fixture.h"
#include "tests/botlib/route_reference.h"
#include "tests/support/temp_dir.h"

int main() {
    TempDir dir;
    BotTest_Start(dir.path());
    const int cols = 40, rows = 40, band = 10;
    aasgen::World w = aasgen::MakeGrid(cols, rows, band, 17);
    BotTest_LoadWorld(w, "route");
    if (botlib->BotLib_Setup() || botlib->BotLoadMap("route") || BotTest_FramesUntilInitialised() != 1) {
        printf("the world did not load\n");
        return 1;
    }
    printf("areas %d, reachabilities %d, clusters %d, portals %d\n", aasworld.numareas - 1,
           aasworld.reachabilitysize - 1, aasworld.numclusters - 1, aasworld.numportals - 1);

    const int numpairs = 2000;
    std::mt19937 rng(5);
    std::vector<std::pair<int, int>> pairs(numpairs);
    for (auto &p : pairs) p = {1 + (int)(rng() % (aasworld.numareas - 1)), 1 + (int)(rng() % (aasworld.numareas - 1))};

    std::vector<int> routed(numpairs), reference(numpairs);
    double t0 = bench::Now();
    for (int i = 0; i < numpairs; i++) {
        routed[i] = AAS_AreaTravelTimeToGoalArea(pairs[i].first, nullptr, pairs[i].second, TFL_DEFAULT);
    }
    double cold = (bench::Now() - t0) / numpairs;
    int routes = 0;
    {
        RouteReference ref;
        for (int i = 0; i < numpairs; i++) {
            reference[i] = ref.TravelTime(pairs[i].first, pairs[i].second, TFL_DEFAULT);
            if (reference[i] != routed[i])
                bench::Fail("%d to %d: routing %d, Dijkstra %d", pairs[i].first, pairs[i].second, routed[i],
                            reference[i]);
            routes += reference[i] > 0;
        }
    }
    printf("%d of %d pairs have a route\n", routes, numpairs);

    // Units: a batch of cached queries, and one query of the independent computation from
    // nothing (it keeps no caches between queries).
    const int batch = 200;
    int next = 0, nextref = 0;
    std::vector<int> got(numpairs, -1), gotref(numpairs, -1);
    std::vector<bench::Side> sides = {
        {"warm cached routing (200 queries)",
         [&] {
             for (int k = 0; k < batch; k++, next = (next + 1) % numpairs)
                 got[next] = AAS_AreaTravelTimeToGoalArea(pairs[next].first, nullptr, pairs[next].second, TFL_DEFAULT);
         }},
        {"independent Dijkstra (1 query)",
         [&] {
             RouteReference ref;
             gotref[nextref] = ref.TravelTime(pairs[nextref].first, pairs[nextref].second, TFL_DEFAULT);
             nextref = (nextref + 1) % numpairs;
         }},
    };
    bench::Options o;
    o.rounds = 11;
    o.afterRound = [&] {
        for (int i = 0; i < numpairs; i++) {
            if (got[i] >= 0 && got[i] != reference[i])
                bench::Fail("warm query %d changed: %d, was %d", i, got[i], reference[i]);
            if (gotref[i] >= 0 && gotref[i] != reference[i]) bench::Fail("Dijkstra %d changed", i);
        }
    };
    std::vector<bench::Times> times = bench::TimeInTurns(sides, o);
    bench::PrintTimes("routing queries", sides, times, "unit", o);
    double warm = times[0].min / batch, dijkstra = times[1].min;
    char a[32], b[32], c[32];
    printf("per query: cold %s, warm %s, independent %s\n", bench::Duration(cold, a, sizeof(a)),
           bench::Duration(warm, b, sizeof(b)), bench::Duration(dijkstra, c, sizeof(c)));
    bench::Goal("warm cached queries against the independent computation", dijkstra / warm, ">=", 50);
    bench::Info("cold query", cold * 1e6, "us");
    bench::Info("routing cache", AAS_RoutingCacheBytes() / 1024.0, "KiB");

    // The same geometry from a file without reachabilities or clusters.
    aasgen::World bare = w;
    bare.reachabilities.clear();
    bare.clusters = false;
    BotTest_LoadWorld(bare, "bare");
    if (botlib->BotLoadMap("bare")) return 1;
    t0 = bench::Now();
    int frames = BotTest_FramesUntilInitialised();
    double compute = bench::Now() - t0;
    if (frames < 1) return 1;
    printf("computed %d reachabilities and %d clusters of %d areas over %d frames\n", aasworld.reachabilitysize - 1,
           aasworld.numclusters - 1, aasworld.numareas - 1, frames);
    bench::Info("reachabilities and clusters of the world", compute, "s");
    botlib->BotLibShutdown();
    return 0;
}
