// Alternative route goals: areas between a start and a goal, reachable from the start not
// much slower than the goal and clearly nearer the goal, grouped by shared faces, one goal
// per group (the area nearest the group's middle).
#include "botlib/aas/aas_route.h"

#include "core/core.h"

#include <stdlib.h>

// Searches for detours in two passes over the loaded areas. AAS_AltRouteGoals first marks each
// area whose travel times from the start and to the goal pass the limits, then takes every area
// still marked as the seed of a flood that lists its group, averages the centers and writes one
// goal. The flood clears marks as it lists areas, so no area lands in two groups. The working
// arrays are shared by these functions and sized by AAS_SetupAltRouting, which must run once the
// area count is known; without them a query returns 0.
struct midrangearea_t {
    int valid;
    unsigned short starttime;
    unsigned short goaltime;
};

// Indexed by area number. The flood clears only valid; the times stay, because the chosen area's
// times are read after its group was flooded.
static midrangearea_t *midrangeareas;
static int *clusterareas;
static int numclusterareas;

void AAS_SetupAltRouting(void) {
    AAS_FreeAltRouting();
    // At least one element, so a world without areas does not ask for a block of size 0.
    int n = aasworld.numareas > 0 ? aasworld.numareas : 1;
    midrangeareas = (midrangearea_t *)BotMem_AllocCleared(n * (int)sizeof(midrangearea_t));
    clusterareas = (int *)BotMem_AllocCleared(n * (int)sizeof(int));
}

void AAS_FreeAltRouting(void) {
    BotMem_Free(midrangeareas);
    BotMem_Free(clusterareas);
    midrangeareas = nullptr;
    clusterareas = nullptr;
}

// Depth first over faces, listing areas in the order a recursion would, with its own stack.
static void AAS_AltRoutingFloodCluster(int start) {
    // face is the next face to look at, so an area resumes where it stopped once the areas pushed
    // above it are done.
    struct frame_t {
        int areanum, face;
    };
    // An area loses its valid mark before it is pushed, so it is stacked at most once and numareas
    // frames are enough.
    frame_t *stack = (frame_t *)BotMem_Alloc(aasworld.numareas * (int)sizeof(frame_t));
    int depth = 0;
    stack[depth++] = {start, 0};
    midrangeareas[start].valid = 0;
    clusterareas[numclusterareas++] = start;
    while (depth) {
        frame_t &f = stack[depth - 1];
        const aas_area_t &area = aasworld.areas[f.areanum];
        if (f.face >= area.numfaces) {
            depth--;
            continue;
        }
        const aas_face_t &face = aasworld.faces[abs(aasworld.faceindex[area.firstface + f.face++])];
        int other = face.frontarea == f.areanum ? face.backarea : face.frontarea;
        if (!other || !midrangeareas[other].valid) continue;
        midrangeareas[other].valid = 0;
        clusterareas[numclusterareas++] = other;
        stack[depth++] = {other, 0};
    }
    BotMem_Free(stack);
}

int AAS_AltRouteGoals(const vec3_t start, int startareanum, const vec3_t goal, int goalareanum, int travelflags,
                      aas_detour_goal_t *goals, int maxgoals, int type) {
    if (!startareanum || !goalareanum || !midrangeareas || maxgoals <= 0) return 0;
    if (startareanum < 0 || startareanum >= aasworld.numareas || goalareanum < 0 || goalareanum >= aasworld.numareas)
        return 0;
    // A direct time of 0 lets nothing through: any positive t1 is above 1.1 * 0.
    int direct = AAS_AreaTravelTimeToGoalArea(startareanum, start, goalareanum, travelflags);
    Com_FillBytes(midrangeareas, 0, aasworld.numareas * (int)sizeof(midrangearea_t));
    int count = 0;
    for (int i = 1; i < aasworld.numareas; i++) {
        int contents = aasworld.areasettings[i].contents;
        if (!(type & ALTROUTEGOAL_ALL)) {
            int match = ((type & ALTROUTEGOAL_CLUSTERPORTALS) && (contents & AREACONTENTS_CLUSTERPORTAL)) ||
                        ((type & ALTROUTEGOAL_WASPORTALS) && (contents & AREACONTENTS_WASPORTAL));
            if (!match) continue;
        }
        if (!AAS_AreaReachability(i)) continue;
        int t1 = AAS_AreaTravelTimeToGoalArea(startareanum, start, i, travelflags);
        // With a direct time of 1000, an area may lie up to about 1100 from the start, and below
        // up to about 800 from the goal.
        if (!t1 || 1.1f * direct < t1) continue;
        int t2 = AAS_AreaTravelTimeToGoalArea(i, nullptr, goalareanum, travelflags);
        if (!t2 || 0.8f * direct < t2) continue;
        midrangeareas[i].valid = 1;
        midrangeareas[i].starttime = (unsigned short)t1;
        midrangeareas[i].goaltime = (unsigned short)t2;
        BotLog_Printf("%d midrange area %d", count, i);
        count++;
    }
    int numgoals = 0;
    for (int i = 1; i < aasworld.numareas && numgoals < maxgoals; i++) {
        if (!midrangeareas[i].valid) continue;
        numclusterareas = 0;
        AAS_AltRoutingFloodCluster(i);
        vec3_t mid = {0, 0, 0};
        for (int j = 0; j < numclusterareas; j++) VectorAdd(mid, aasworld.areas[clusterareas[j]].center, mid);
        // The mean may fall outside the group, so the goal is the listed area whose center is
        // nearest to it; on a tie the one listed first stays.
        VectorScale(mid, 1.0f / numclusterareas, mid);
        int best = clusterareas[0];
        float bestdist = 0;
        for (int j = 0; j < numclusterareas; j++) {
            vec3_t d;
            VectorSubtract(aasworld.areas[clusterareas[j]].center, mid, d);
            float dist = AAS_VecLength(d);
            if (j == 0 || dist < bestdist) {
                bestdist = dist;
                best = clusterareas[j];
            }
        }
        aas_detour_goal_t &g = goals[numgoals++];
        VectorCopy(aasworld.areas[best].center, g.origin);
        g.areanum = best;
        g.starttraveltime = midrangeareas[best].starttime;
        g.goaltraveltime = midrangeareas[best].goaltime;
        // Cache times need not keep the triangle rule: a detour shorter than the direct
        // route counts as no extra time rather than wrapping to a huge one.
        int extra = (int)g.starttraveltime + g.goaltraveltime - direct;
        // Direct 1000 with times 600 and 700 gives 300 extra; 450 and 500 would give -50 and is
        // stored as 0.
        g.extratraveltime = (unsigned short)(extra < 0 ? 0 : extra > 0xFFFF ? 0xFFFF : extra);
    }
    return numgoals;
}
