// The area-awareness file on arbitrary bytes: a file the loader accepts must answer point,
// line, box and link queries without reading outside its lumps or looping.
#include "botlib_fuzz.h"

#include "botlib/aas/aas_local.h"

static bot_export_table_t *botlib;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(64);
    botlib = botfuzz::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Once this map has an entry, the file services look files up by name instead of giving the
    // input to every open, so a name not listed fails with -1.
    botfuzz::files["maps/fuzz.aas"] = std::vector<uint8_t>(data, data + size);
    botfuzz::SetUpFiles();
    Fuzz_Run([&] {
        botlib->BotLib_Setup();
        // Zero means the file was accepted; a rejected one skips the queries and goes straight to
        // shutdown.
        if (botlib->BotLoadMap("fuzz") == 0) {
            botlib->BotStartFrame(0.1f);
            const aas_area_t *areas = aasworld.areas;
            // Starts at area 1 and stops after 63 areas, which bounds the work a large file can
            // cause.
            for (int i = 1; i < aasworld.numareas && i < 64; i++) {
                vec3_t p, q;
                VectorCopy(areas[i].center, p);
                // The remainder keeps the index in range while spreading the end points: with 10
                // areas, area 3 is paired with 21 % 10 = 1.
                VectorCopy(areas[(i * 7) % aasworld.numareas].center, q);
                botlib->AAS_PointAreaNum(p);
                int list[32];
                vec3_t points[32];
                botlib->AAS_TraceAreas(p, q, list, points, 32);
                AASTrace trace;
                AAS_TraceBoundingBox(&trace, p, q, PRESENCE_NORMAL, 0);
                AAS_FaceAtTraceEnd(&trace);
                botlib->AAS_AreasInBox(areas[i].mins, areas[i].maxs, list, 32);
                AAS_GroundFaceUnderPoint(i, p);
                AAS_TouchingLadder(p);
                bot_entity_update_t u{};
                u.solid = BOT_SOLID_BBOX;
                VectorCopy(p, u.origin);
                VectorSet(u.mins, -15, -15, -24);
                VectorSet(u.maxs, 15, 15, 32);
                botlib->BotUpdateEntity(i, &u);
                aas_move_prediction_t move;
                vec3_t vel = {100, 0, 0}, cmd = {400, 0, 300};
                // The counts 2 and 3 keep each prediction to a few 0.1 second frames, so a slow
                // input points to a loop in the library.
                botlib->AAS_PredictEntityMovement(&move, -1, p, PRESENCE_NORMAL, 1, vel, cmd, 2, 3, 0.1f, 0x1fff, i, 0);
            }
            botlib->AAS_ReachabilityAreaIndex(nullptr);
        }
    });
    Fuzz_Run([] { botlib->BotLibShutdown(); });   // also when an error cut the input short
    // The library's hunk blocks come from this hunk, so it is cleared only after shutdown has run.
    Hunk_Clear();
    return 0;
}
