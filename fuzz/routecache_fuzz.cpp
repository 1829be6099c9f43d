// The route cache file on arbitrary bytes, read when routing is set up over a fixed
// generated world of three clusters: whatever the file holds, queries, trimming under low
// memory and enabling areas must work, and every cache must sit in the lists with its
// bytes counted.
#include "botlib_fuzz.h"

#include "aasgen.h"
#include "botlib/aas/aas_route_local.h"

static bot_export_table_t *botlib;

// The least-recently-used list and the byte count agree, in both directions.
static void CheckCacheLists(void) {
    int bytes = 0, count = 0;
    aas_routingcache_t *prev = nullptr;
    for (aas_routingcache_t *c = aasrouting.oldestcache; c; c = c->time_next) {
        if (c->time_prev != prev) abort();
        bytes += c->size;
        prev = c;
        if (++count > 1 << 20) abort();
    }
    if (prev != aasrouting.newestcache || bytes != aasrouting.totalcachememory) abort();
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(64);
    botlib = botfuzz::Start();
    botfuzz::files["maps/fuzz.aas"] = aasgen::Build(aasgen::MakeGrid(8, 3, 3, 1)).file;
    botfuzz::SetUpFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    botfuzz::files["maps/fuzz.rcd"] = std::vector<uint8_t>(data, data + size);
    botfuzz::available = 1 << 24;
    Fuzz_Run([&] {
        botlib->BotLib_Setup();
        if (botlib->BotLoadMap("fuzz") == 0) {
            botlib->BotStartFrame(0.1f);
            CheckCacheLists();
            int n = aasworld.numareas;
            vec3_t origin;
            for (int i = 1; i < n; i++) {
                VectorCopy(aasworld.areas[i].center, origin);
                botlib->AAS_GoalAreaTravelTime(i, origin, 1 + (i * 7) % (n - 1), TFL_DEFAULT);
                AAS_GoalAreaReachability(1 + (i * 5) % (n - 1), nullptr, i, TFL_DEFAULT);
            }
            CheckCacheLists();
            botfuzz::available = 0;   // trims all it may
            botlib->AAS_GoalAreaTravelTime(1, nullptr, n - 1, TFL_DEFAULT);
            botfuzz::available = 1 << 24;
            CheckCacheLists();
            botlib->AAS_EnableRoutingArea(n / 2, 0);
            botlib->AAS_GoalAreaTravelTime(1, nullptr, n - 1, TFL_DEFAULT);
            botlib->AAS_EnableRoutingArea(n / 2, 1);
            CheckCacheLists();
            aas_route_prediction_t route;
            VectorCopy(aasworld.areas[1].center, origin);
            botlib->AAS_RoutePrediction(&route, 1, origin, n - 1, TFL_DEFAULT, 0, 0, 0, 0, 0, 0);
        }
    });
    Fuzz_Run([] { botlib->BotLibShutdown(); });   // also when an error cut the input short
    Hunk_Clear();
    return 0;
}
