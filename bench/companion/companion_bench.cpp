// The companion's work per server frame with 64 clients and about 1000 entities (portals,
// missiles, items and triggers), in the in-process harness: 64 client thinks and the
// two run frames of a frame with thinks. Prints the time per frame beside its goal.
//
// The goal is on this thread's processor time: a sample in wall time on a busy machine also
// holds the time the operating system gave other processes, in nearly every round when
// there are more runnable processes than processors. The best round in wall time is
// printed beside it without a goal.
#include "bench/bench_timing.h"
#include "companion/companion_local.h"
#include "tests/fixtures/companion_harness/harness.h"

#include <stdio.h>

int main(void) {
    if (!H_MapRecords()) {
        fprintf(stderr, "cannot map the records at their fixed addresses\n");
        return 1;
    }
    H_Reset(64);
    for (int i = 0; i < 64; i++) {
        float origin[3] = {(float)(i % 8) * 300, (float)(i / 8) * 300, 0};
        char userinfo[64];
        snprintf(userinfo, sizeof(userinfo), "\\name\\p%d\\ip\\10.0.%d.1:27960", i, i);
        H_AddClient(i, userinfo, origin);
    }
    H_Start(7);
    const vec3_t wall = {1, 0, 0};
    for (int i = 0; i < 64; i++) {
        game_entity_t *p = H_Ent(i);
        vec3_t a, b, ea, eb;
        VectorSet(a, p->r.currentOrigin[0] + 60, p->r.currentOrigin[1], 64);
        VectorSet(b, p->r.currentOrigin[0] - 60, p->r.currentOrigin[1], 64);
        VectorMA(a, 30, wall, ea);
        VectorMA(b, 30, wall, eb);
        G_OpenPortal(PORTAL_BLUE, p, a, ea, wall, 0);
        G_OpenPortal(PORTAL_RED, p, b, eb, wall, 0);
    }
    int base = H_Level()->num_entities;
    for (int i = 0; i < 1000 - base; i++) {
        game_entity_t *e = H_AddEntity(base + i, "x");
        float x = (float)(i % 40) * 60, y = (float)(i / 40) * 60;
        VectorSet(e->r.currentOrigin, x, y, 32);
        VectorCopy(e->r.currentOrigin, e->s.pos.trBase);
        VectorSet(e->r.mins, -8, -8, -8);
        VectorSet(e->r.maxs, 8, 8, 8);
        e->s.pos.trTime = H_Level()->time;
        switch (i % 4) {
        case 0:   // missiles: plasma inside the speed band, rockets
            e->classname = (char *)(i % 8 ? "rocket" : "plasma");
            e->s.eType = ET_MISSILE;
            e->s.pos.trType = TR_LINEAR;
            VectorSet(e->s.pos.trDelta, 900, 0, 0);
            e->r.ownerNum = ENTITYNUM_WORLD;
            break;
        case 1:   // items in flight
            e->classname = (char *)"item_health";
            e->s.eType = ET_ITEM;
            e->s.modelindex = 5;
            e->item = &bg_itemlist[5];
            e->s.pos.trType = TR_GRAVITY;
            e->touch = ItemTouch;
            break;
        case 2:   // relay triggers
            e->classname = (char *)"trigger_multiple";
            e->touch = MultiTriggerTouch;
            break;
        default: e->classname = (char *)"func_static"; break;
        }
        H_Link(e);
    }
    // A world of walls far away: every look-ahead misses.
    h.trace = nullptr;
    printf("entities in use: %d of %d slots\n", H_Level()->num_entities, MAX_GENTITIES);

    // One server frame with client thinks: every client's think, then the run frame before
    // and after the main module's.
    int firstMover = base;
    bench::Side frame{"companion frame", [firstMover] {
                          H_Level()->time += 50;
                          for (int i = 0; i < 64; i++) H_Call(GM_CLIENT_THINK, i);
                          H_Call(GM_RUN_FRAME, H_Level()->time);
                          H_Call(GM_RUN_FRAME, H_Level()->time);
                          for (int i = firstMover; i < 1000; i++) H_Ent(i)->s.pos.trTime = H_Level()->time;
                      }};
    std::vector<bench::Side> sides{frame};
    bench::Options options;
    // The work must stay the same from round to round: every player keeps both portals.
    options.afterRound = [] {
        for (int i = 0; i < 64; i++)
            if (!H_Ent(i)->link1 || !H_Ent(i)->link2) bench::Fail("client %d lost a portal group", i);
    };
    options.clock = bench::ThreadSeconds;
    std::vector<bench::Times> times = bench::TimeInTurns(sides, options);
    bench::PrintTimes("companion work of one server frame, 64 clients and 1000 entities, processor time", sides,
                      times, "frame", options);
    options.clock = bench::Now;
    std::vector<bench::Times> wallTimes = bench::TimeInTurns(sides, options);
    bench::PrintTimes("the same in wall time", sides, wallTimes, "frame", options);
    bench::Goal("companion frame ms", times[0].min * 1000, "<=", 0.5);
    bench::Info("companion_frame_wall_ms", wallTimes[0].min * 1000, "ms");
    return 0;
}
