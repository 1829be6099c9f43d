// Movement AI support: move states and their lifecycle, the mover model table, the choice
// of the reachability to take toward a goal, the look-ahead queries the game module aims
// with, and the generic steering with its gap, barrier and blocker checks.
#include "botlib/ai/ai_move_local.h"

#include "core/core.h"

#include <stdlib.h>
#include <string.h>

// Each bot's movement lives in a state reached through an integer handle: a setup record refreshes
// its position and flags, and the choice and steering code then reads them. Setup must run first,
// since it fills the mover table and the settings pointers that the gap and barrier checks
// dereference. Route choice compares the reachabilities leaving one area, and the look-ahead
// queries repeat that choice area by area without moving the bot. Steering tries a barrier jump,
// then predicts the move, and issues commands once the prediction is acceptable.
#define MAX_ENTITY_VALUE 128
// Route walks of the look-ahead queries end after this many reachabilities.
#define MAX_PREDICTVISIBLE_STEPS 20
#define MAX_VIEWTARGET_STEPS 100

// The pointers are null before BotMove_Setup and again after BotMove_Shutdown, so steering must
// not run outside that span.
botmove_settings_t botmove;
// Indexed by model number; 0 means that no listed mover class uses the model.
int botmovermodeltypes[MAX_MOVERMODELS];
// A handle is the index of its slot. Slot 0 is left out, which is why the array has one element
// more than there are handles.
static BotMoveState *botmovestates[BOTAI_MAX_HANDLES + 1];

// ---------------------------------------------------------------- vectors

float BotMove_HorizontalDirection(const vec3_t from, const vec3_t to, vec3_t dir) {
    dir[0] = to[0] - from[0];
    dir[1] = to[1] - from[1];
    dir[2] = 0;
    return VectorNormalize(dir);
}

static float BotMove_DistanceSquared(const vec3_t a, const vec3_t b) {
    vec3_t d;
    VectorSubtract(b, a, d);
    return DotProduct(d, d);
}

// Squared distance of a point from the segment p1-p2; outside the segment in a coordinate,
// from the end nearer to the projection in that coordinate (p2 on a tie).
static float BotMove_PointSegmentDistanceSquared(const vec3_t point, const vec3_t p1, const vec3_t p2) {
    vec3_t proj;
    AAS_ProjectPointOnLine(point, p1, p2, proj);
    // The projection lies on the endless line through p1 and p2, so each coordinate is tested
    // against both ends to find out whether it left the segment.
    for (int i = 0; i < 3; i++) {
        if ((proj[i] > p1[i] && proj[i] > p2[i]) || (proj[i] < p1[i] && proj[i] < p2[i])) {
            float d1 = proj[i] - p1[i], d2 = proj[i] - p2[i];
            if (d1 < 0) d1 = -d1;
            if (d2 < 0) d2 = -d2;
            return BotMove_DistanceSquared(point, d1 < d2 ? p1 : p2);
        }
    }
    return BotMove_DistanceSquared(point, proj);
}

// Signed turn from b to a by the shorter way, above -180 and up to 180: 350 and 10 differ by 340,
// which becomes -20. It wraps once, so both angles should already lie within one turn of each
// other.
float BotMove_AngleDelta(float a, float b) {
    float d = a - b;
    if (d > 180) {
        d -= 360;
    } else if (d <= -180) {
        d += 360;
    }
    return d;
}

// The blocker check sets fields but does not clear them, so an outcome must pass through here
// before it is reused.
void BotMove_ClearOutcome(bot_move_outcome_t *result) {
    result->failure = 0;
    result->type = 0;
    result->blocked = 0;
    result->blockentity = 0;
    result->traveltype = 0;
    result->flags = 0;
}

// ---------------------------------------------------------------- states

BotMoveState *BotMove_ResolveHandle(int handle) {
    // Callers treat null as a bad handle and leave without doing anything.
    return BotAI_ResolveHandle(botmovestates, handle, "move state handle %d out of range\n", "invalid move state %d\n");
}

int BotMove_AllocState(void) { return BotAI_AllocHandle(botmovestates); }

void BotMove_FreeState(int handle) {
    if (!BotMove_ResolveHandle(handle)) return;
    BotMem_Free(botmovestates[handle]);
    // Emptying the slot keeps the handle from resolving to freed memory and from being freed a
    // second time.
    botmovestates[handle] = nullptr;
}

// Refreshes what the game knows about the bot and leaves the state's own memory alone: areas, last
// reachability, avoid lists and the remaining flags survive.
void BotMove_InitState(int handle, const bot_move_setup_t *setup) {
    BotMoveState *ms = BotMove_ResolveHandle(handle);
    if (!ms || !setup) return;
    // This is a raw byte copy that stops before the setup's flags, so the leading fields of both
    // structures must keep the same order and size.
    Com_CopyBytes(ms, setup, (int)offsetof(bot_move_setup_t, moveflags));
    static const int takenover = MFL_ONGROUND | MFL_WATERJUMP | MFL_TELEPORTED | MFL_GRAPPLEPULL | MFL_WALK;
    // The listed flags are both set and cleared from the setup. Others, such as MFL_BARRIERJUMP,
    // are kept because steering manages them between updates.
    ms->moveflags = (ms->moveflags & ~takenover) | (setup->moveflags & takenover);
}

void BotMove_ResetState(int handle) {
    BotMoveState *ms = BotMove_ResolveHandle(handle);
    // Wipes everything, including position, client number and avoid spots, so the state needs
    // BotMove_InitState before it steers again.
    if (ms) Com_FillBytes(ms, 0, sizeof(*ms));
}

// Forgets the avoided reachability completely; avoid spots are a separate list and stay.
void BotMove_ResetAvoidReach(int handle) {
    BotMoveState *ms = BotMove_ResolveHandle(handle);
    if (!ms) return;
    Com_FillBytes(ms->avoidreach, 0, sizeof(ms->avoidreach));
    Com_FillBytes(ms->avoidreachtimes, 0, sizeof(ms->avoidreachtimes));
    Com_FillBytes(ms->avoidreachtries, 0, sizeof(ms->avoidreachtries));
}

// Takes back the latest avoidance: its time ends at once and one try is removed, while the
// reachability number stays in the slot. Does nothing when no time is set.
void BotMove_ResetLastAvoidReach(int handle) {
    BotMoveState *ms = BotMove_ResolveHandle(handle);
    if (!ms) return;
    if (ms->avoidreachtimes[0] > 0) {
        ms->avoidreachtimes[0] = 0;
        if (ms->avoidreachtries[0] > 0) ms->avoidreachtries[0]--;
    }
}

void BotMove_AddAvoidSpot(int handle, const vec3_t origin, float radius, int type) {
    BotMoveState *ms = BotMove_ResolveHandle(handle);
    if (!ms) return;
    // Clearing comes before the origin check, so it works with a null origin.
    if (type == AVOID_CLEAR) {
        ms->numavoidspots = 0;
        return;
    }
    // A spot that comes when the list is full is dropped without a message.
    if (!origin || ms->numavoidspots >= MAX_AVOIDSPOTS) return;
    bot_avoidspot_t *spot = &ms->avoidspots[ms->numavoidspots++];
    VectorCopy(origin, spot->origin);
    spot->radius = radius;
    spot->type = type;
}

// ---------------------------------------------------------------- mover models and setup

void BotMove_BuildMoverTable(void) {
    Com_FillBytes(botmovermodeltypes, 0, sizeof(botmovermodeltypes));
    char classname[MAX_ENTITY_VALUE], model[MAX_ENTITY_VALUE];
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_MapEntityValue(ent, "classname", classname, sizeof(classname))) continue;
        if (!AAS_MapEntityValue(ent, "model", model, sizeof(model))) continue;
        // The first character is skipped, so "*12" gives 12. An empty value, or text without a
        // number after that character, gives 0.
        int modelnum = model[0] ? atoi(model + 1) : 0;
        // The number comes from the map's entity text and indexes the table.
        if (modelnum < 0 || modelnum >= MAX_MOVERMODELS) {
            botimport.BotImport_Print(PRT_MESSAGE, "entity %s model number out of range\n", classname);
            continue;
        }
        if (!K_stricmp(classname, "func_bobbing")) {
            botmovermodeltypes[modelnum] = MODELTYPE_FUNC_BOB;
        } else if (!K_stricmp(classname, "func_plat")) {
            botmovermodeltypes[modelnum] = MODELTYPE_FUNC_PLAT;
        } else if (!K_stricmp(classname, "func_door")) {
            botmovermodeltypes[modelnum] = MODELTYPE_FUNC_DOOR;
        } else if (!K_stricmp(classname, "func_static")) {
            botmovermodeltypes[modelnum] = MODELTYPE_FUNC_STATIC;
        }
    }
}

int BotMove_Setup(void) {
    // The table depends on the loaded map, so it has to be rebuilt whenever the map changes.
    BotMove_BuildMoverTable();
    botmove.sv_step = BotLibVar_Get("sv_step", "18");
    botmove.sv_maxbarrier = BotLibVar_Get("sv_maxbarrier", "32");
    botmove.sv_gravity = BotLibVar_Get("sv_gravity", "800");
    botmove.weapindex_rocketlauncher = BotLibVar_Get("weapindex_rocketlauncher", "5");
    botmove.weapindex_bfg10k = BotLibVar_Get("weapindex_bfg10k", "9");
    botmove.weapindex_grapple = BotLibVar_Get("weapindex_grapple", "10");
    botmove.entitytypemissile = BotLibVar_Get("entitytypemissile", "3");
    botmove.offhandgrapple = BotLibVar_Get("offhandgrapple", "0");
    botmove.cmd_grappleon = BotLibVar_Get("cmd_grappleon", "grappleon");
    botmove.cmd_grappleoff = BotLibVar_Get("cmd_grappleoff", "grappleoff");
    return BLERR_NOERROR;
}

void BotMove_Shutdown(void) {
    // Handles start at 1, so the loop runs up to and including BOTAI_MAX_HANDLES.
    for (int h = 1; h <= BOTAI_MAX_HANDLES; h++) {
        BotMem_Free(botmovestates[h]);
        botmovestates[h] = nullptr;
    }
    // The variables themselves go with the library's variables.
    Com_FillBytes(&botmove, 0, sizeof(botmove));
}

// ---------------------------------------------------------------- areas

int BotMove_NearbyRouteArea(const vec3_t origin) {
    int areanum = AAS_PointAreaNum(origin);
    if (areanum && AAS_AreaReachability(areanum)) return areanum;
    // Remembered as a fallback; when the point is in no area, the first area met by the grid
    // traces takes its place.
    int firstareanum = areanum;
    int areas[10];
    vec3_t points[10];
    vec3_t end;
    VectorCopy(origin, end);
    end[2] += 4;
    int numareas = AAS_TraceAreas(origin, end, areas, points, 10);
    for (int i = 0; i < numareas; i++) {
        if (AAS_AreaReachability(areas[i])) return areas[i];
    }
    static const float offsets[3] = {8, 0, -8};
    static const float heights[3] = {12, 0, -12};
    float bestdist = 999999;
    int bestareanum = 0;
    // The layers are tried from the top down, at 12, 0 and -12 units, and the first layer with a
    // usable area wins even if a lower one has a nearer area.
    for (int z = 0; z < 3; z++) {
        for (int x = 0; x < 3; x++) {
            for (int y = 0; y < 3; y++) {
                VectorSet(end, origin[0] + offsets[x], origin[1] + offsets[y], origin[2] + heights[z]);
                numareas = AAS_TraceAreas(origin, end, areas, points, 10);
                for (int i = 0; i < numareas; i++) {
                    if (!firstareanum) firstareanum = areas[i];
                    if (!AAS_AreaReachability(areas[i])) continue;
                    // Distance is measured to the point where the trace entered the area. Grid
                    // corners are at most 8*8 + 8*8 + 12*12 = 272 squared units away, far below
                    // the starting bestdist.
                    float dist = BotMove_DistanceSquared(points[i], origin);
                    if (dist < bestdist) {
                        bestdist = dist;
                        bestareanum = areas[i];
                    }
                }
            }
        }
        if (bestareanum) return bestareanum;
    }
    return firstareanum;
}

// Area to route from for a client. A bot riding a platform or bobbing mover gets the area its
// mover reachability leads to, since the area at its position need not belong to any route.
int BotMove_ReachabilityArea(const vec3_t origin, int client) {
    if (!origin) return 0;
    if (!BotLibValidClientNumber(client, "BotMove_ReachabilityArea")) return 0;
    vec3_t org, mins, maxs, end;
    VectorCopy(origin, org);
    AAS_PresenceTypeBoundingBox(PRESENCE_CROUCH, mins, maxs);
    VectorCopy(org, end);
    end[2] -= 3;
    bot_trace_result_t bsptrace;
    AAS_BoxTrace(&bsptrace, org, mins, maxs, end, client, BOTAI_MASK_SOLID);
    // The entity number is checked against the range before it is used to look up a model, and the
    // model number before it indexes the mover table.
    if (!bsptrace.startsolid && bsptrace.fraction < 1 && bsptrace.entityNum != BOTAI_ENTITYNUM_WORLD &&
        bsptrace.entityNum != BOTAI_ENTITYNUM_NONE && bsptrace.entityNum >= 0 &&
        bsptrace.entityNum < aasworld.maxentities) {
        int modelnum = AAS_EntityModelindex(bsptrace.entityNum);
        if (modelnum >= 0 && modelnum < MAX_MOVERMODELS &&
            (botmovermodeltypes[modelnum] == MODELTYPE_FUNC_PLAT ||
             botmovermodeltypes[modelnum] == MODELTYPE_FUNC_BOB)) {
            // The first reachability listed for this mover is taken. If there is none, the search
            // goes on as if the bot stood on ordinary ground.
            int reachnum = AAS_NextMoverReachability(0, modelnum);
            if (reachnum) {
                aas_reachability_t reach;
                AAS_CopyReachability(reachnum, &reach);
                return reach.areanum;
            }
        }
    }
    // A swimmer skips the drop to the floor, because the area it floats in is the one it routes
    // from.
    if (!AAS_IsSwimming(org)) {
        int areanum = BotMove_NearbyRouteArea(org);
        if (areanum && AAS_AreaReachability(areanum)) return areanum;
        VectorCopy(org, end);
        // With no usable area nearby, for instance high in the air, the search restarts from the
        // floor up to 800 units below.
        end[2] -= 800;
        AASTrace trace;
        AAS_TraceBoundingBox(&trace, org, end, PRESENCE_CROUCH, -1);
        if (!trace.startsolid) VectorCopy(trace.endpos, org);
    }
    return BotMove_NearbyRouteArea(org);
}

// ---------------------------------------------------------------- movers

// Bounds and current origin of the reachability's mover; 0 (origin cleared) when no
// entity carries its model.
static int BotMove_MoverPlace(const aas_reachability_t *reach, vec3_t mins, vec3_t maxs, vec3_t modelorigin) {
    // The low 16 bits of facenum hold the mover's model number; the upper bits must be masked off
    // before comparing or looking up.
    int modelnum = reach->facenum & 0xFFFF;
    vec3_t angles = {0, 0, 0};
    AAS_BSPModelBounds(modelnum, angles, mins, maxs, nullptr);
    if (!AAS_MoverOrigin(modelnum, modelorigin)) {
        botimport.BotImport_Print(PRT_MESSAGE, "no entity with model %d\n", modelnum);
        VectorClear(modelorigin);
        return 0;
    }
    return 1;
}

// Two tests: the point must be over the mover's bounds, widened by 16 units, and a box swept down
// there must hit an entity with the mover's model. With an origin of 100 and a maximum of 64, x
// may reach 180.
int BotMove_StandsOnMover(const vec3_t origin, int entnum, const aas_reachability_t *reach) {
    vec3_t mins, maxs, modelorigin;
    if (!BotMove_MoverPlace(reach, mins, maxs, modelorigin)) return 0;
    for (int i = 0; i < 2; i++) {
        if (origin[i] > modelorigin[i] + maxs[i] + 16) return 0;
        if (origin[i] < modelorigin[i] + mins[i] - 16) return 0;
    }
    vec3_t up, down;
    VectorCopy(origin, up);
    up[2] += 24;
    VectorCopy(origin, down);
    down[2] -= 48;
    static const vec3_t boxmins = {-16, -16, -8}, boxmaxs = {16, 16, 8};
    bot_trace_result_t trace;
    AAS_BoxTrace(&trace, up, boxmins, boxmaxs, down, entnum, BOTAI_MASK_SOLID);
    if (trace.startsolid || trace.allsolid) return 0;
    if (trace.entityNum < 0 || trace.entityNum >= aasworld.maxentities) return 0;
    return AAS_EntityModelindex(trace.entityNum) == (reach->facenum & 0xFFFF);
}

int BotMove_MoverIsDown(const aas_reachability_t *reach) {
    vec3_t mins, maxs, modelorigin;
    if (!BotMove_MoverPlace(reach, mins, maxs, modelorigin)) return 0;
    // Down means that the mover's top is below the height where the reachability starts. A mover
    // without an entity counts as not down.
    return modelorigin[2] + maxs[2] < reach->start[2];
}

void BotMove_MoverBaseCentre(const aas_reachability_t *reach, vec3_t bottomcenter) {
    vec3_t mins, maxs, modelorigin;
    // The return value can be ignored: the bounds are filled in either way, and a missing entity
    // leaves a zero origin, so the centre then comes from the bounds alone.
    BotMove_MoverPlace(reach, mins, maxs, modelorigin);
    for (int i = 0; i < 3; i++) bottomcenter[i] = (mins[i] + maxs[i]) * 0.5f + modelorigin[i];
    // The height is that of the reachability's start, not of the model, so the result is a point
    // at the level where the bot boards.
    bottomcenter[2] = reach->start[2];
}

// Number of the entity within 3 units under the bot, or -1 for the world, for nothing, or when the
// box starts in solid.
int BotMove_EntityBelow(const BotMoveState *ms) {
    vec3_t mins, maxs, end;
    AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
    VectorCopy(ms->origin, end);
    end[2] -= 3;
    bot_trace_result_t trace;
    AAS_BoxTrace(&trace, ms->origin, mins, maxs, end, ms->entitynum, BOTAI_MASK_SOLID);
    if (!trace.startsolid && trace.entityNum != BOTAI_ENTITYNUM_WORLD && trace.entityNum != BOTAI_ENTITYNUM_NONE) {
        return trace.entityNum;
    }
    return -1;
}

// ---------------------------------------------------------------- reachability choice

int BotMove_TravelAllowed(const vec3_t origin, const aas_reachability_t *reach, int travelflags) {
    // Any required flag that is absent from travelflags forbids the reachability. Both the way of
    // travelling and the area it ends in must pass.
    if (AAS_TravelTypeFlag(reach->traveltype) & ~travelflags) return 0;
    if (AAS_AreaTravelFlagMask(reach->areanum) & ~travelflags) return 0;
    return 1;
}

// Records a failed attempt in the single slot. With an avoidtime of 6, a failure at time 100 lasts
// until 106; another at 104 makes two tries and extends it to 110. Choice skips the reachability
// once AVOIDREACH_TRIES is reached while the time still runs.
void BotMove_AvoidReachability(BotMoveState *ms, int reachnum, float avoidtime) {
    float now = AAS_CurrentTime();
    if (ms->avoidreach[0] == reachnum) {
        if (ms->avoidreachtimes[0] > now) {
            ms->avoidreachtries[0]++;
        } else {
            ms->avoidreachtries[0] = 1;
        }
        ms->avoidreachtimes[0] = now + avoidtime;
    } else if (ms->avoidreachtimes[0] <= now) {
        ms->avoidreach[0] = reachnum;
        ms->avoidreachtimes[0] = now + avoidtime;
        ms->avoidreachtries[0] = 1;
    }
}

// Tells whether the straight line from a reachability's start to its end is tested against avoid
// spots. For jumps, rides and teleports it is not.
static int BotMove_ChecksBetween(int traveltype) {
    switch (traveltype & TRAVELTYPE_MASK) {
    case TRAVEL_JUMP:
    case TRAVEL_WALKOFFLEDGE:
    case TRAVEL_TELEPORT:
    case TRAVEL_ELEVATOR:
    case TRAVEL_ROCKETJUMP:
    case TRAVEL_BFGJUMP:
    case TRAVEL_GRAPPLEHOOK:
    case TRAVEL_JUMPPAD:
    case TRAVEL_FUNCBOB: return 0;
    default: return 1;
    }
}

// Type of the avoid spot that the way to and along the reachability runs into, or 0. Later hits
// replace earlier ones, except that AVOID_ALWAYS ends the search.
int BotMove_AvoidSpotType(const vec3_t origin, const aas_reachability_t *reach, const bot_avoidspot_t *spots,
                          int numspots) {
    int checkbetween = BotMove_ChecksBetween(reach->traveltype);
    int type = 0;
    for (int i = 0; i < numspots; i++) {
        const bot_avoidspot_t *spot = &spots[i];
        float r2 = spot->radius * spot->radius;
        float d2 = BotMove_PointSegmentDistanceSquared(spot->origin, origin, reach->start);
        // Being inside the radius is not enough; the way must also come closer to the spot than
        // the bot is now. For a spot at x 100 with radius 50, walking from 0 to 200 passes at
        // distance 0 and counts.
        if (d2 < r2 && d2 < BotMove_DistanceSquared(spot->origin, origin)) {
            type = spot->type;
        } else if (checkbetween) {
            float db2 = BotMove_PointSegmentDistanceSquared(spot->origin, reach->start, reach->end);
            if (db2 < r2 && db2 < BotMove_DistanceSquared(spot->origin, reach->start)) type = spot->type;
        } else if (d2 < r2 && d2 < BotMove_DistanceSquared(spot->origin, reach->start)) {
            type = spot->type;
        }
        if (type == AVOID_ALWAYS) return type;
    }
    return type;
}

// Picks the reachability out of areanum with the least total time to the goal, or 0 if none
// qualifies. movetravelflags limits the next step and travelflags the route after it. The goal
// must not be null, while avoidreach, flags and, with numspots 0, spots may be.
int BotMove_BestReachability(const vec3_t origin, int areanum, int lastgoalareanum, int lastareanum,
                             const int *avoidreach, const float *avoidreachtimes, const int *avoidreachtries,
                             const bot_goal_record_t *goal, int travelflags, int movetravelflags,
                             const bot_avoidspot_t *spots, int numspots, int *flags) {
    if (!AAS_ValidAreaNum(areanum) || !AAS_ValidAreaNum(goal->areanum)) return 0;
    // A bot already inside a do-not-enter area, or sent to one, could find no route without this
    // flag, so it is allowed for both the step and the route.
    if (AAS_AreaIsDoNotEnter(areanum) || AAS_AreaIsDoNotEnter(goal->areanum)) {
        travelflags |= TFL_DONOTENTER;
        movetravelflags |= TFL_DONOTENTER;
    }
    float now = AAS_CurrentTime();
    int bestreachnum = 0, besttime = 0;
    aas_reachability_t reach;
    for (int reachnum = AAS_NextAreaReachability(areanum, 0); reachnum;
         reachnum = AAS_NextAreaReachability(areanum, reachnum)) {
        if (avoidreach && avoidreach[0] == reachnum && avoidreachtimes[0] > now &&
            avoidreachtries[0] >= AVOIDREACH_TRIES) {
            continue;
        }
        AAS_CopyReachability(reachnum, &reach);
        // While the goal area is unchanged, going straight back to the previous area is refused,
        // which keeps the bot from swinging between two areas.
        if (lastgoalareanum == goal->areanum && reach.areanum == lastareanum) continue;
        if (!BotMove_TravelAllowed(origin, &reach, movetravelflags)) continue;
        int t = AAS_AreaTravelTimeToGoalArea(reach.areanum, reach.end, goal->areanum, travelflags);
        // A travel time of 0 means that the goal cannot be reached from there.
        if (!t) continue;
        if (numspots && BotMove_AvoidSpotType(origin, &reach, spots, numspots)) {
            // The flag is only added, never cleared, and it is set even when another reachability
            // is chosen in the end.
            if (flags) *flags |= MOVERESULT_BLOCKEDBYAVOIDSPOT;
            continue;
        }
        // The cost is the reachability's own time plus the rest of the route: 300 + 50 beats 320 +
        // 40. On a tie the earlier one stays.
        t += reach.traveltime;
        if (!bestreachnum || t < besttime) {
            besttime = t;
            bestreachnum = reachnum;
        }
    }
    return bestreachnum;
}

// ---------------------------------------------------------------- look-ahead

// Adds the segment from `from` to `to` to the walked distance; 1 with the target when the
// look-ahead ends on it.
static int BotMove_WalkSegment(const vec3_t from, const vec3_t to, float lookahead, float *dist, vec3_t target) {
    vec3_t dir;
    VectorSubtract(to, from, dir);
    float length = VectorMagnitude(dir);
    if (length > 0 && *dist + length > lookahead) {
        // dir is not normalized, so it is scaled by a fraction of the segment: with a look-ahead
        // of 100, 70 already walked and a length of 60, the target is 30/60, or halfway. The
        // length test above prevents a division by zero.
        VectorMA(from, (lookahead - *dist) / length, dir, target);
        return 1;
    }
    *dist += length;
    VectorCopy(to, target);
    return 0;
}

// Point to look at, found by following the route for lookahead units from the bot's position,
// beginning with the reachability it took last. A return of 0 means no valid target, although
// target may already have been written.
int BotMove_ViewTarget(int handle, const bot_goal_record_t *goal, int travelflags, float lookahead, vec3_t target) {
    BotMoveState *ms = BotMove_ResolveHandle(handle);
    if (!ms || !goal || !target) return 0;
    int reachnum = ms->lastreachnum;
    if (!reachnum) return 0;
    vec3_t end;
    VectorCopy(ms->origin, end);
    int lastareanum = ms->areanum;
    float dist = 0;
    aas_reachability_t reach;
    // A route that loops (or one far longer than any look-ahead) ends the walk.
    for (int step = 0; step < MAX_VIEWTARGET_STEPS && reachnum; step++) {
        AAS_CopyReachability(reachnum, &reach);
        if (BotMove_WalkSegment(end, reach.start, lookahead, &dist, target)) return 1;
        int type = reach.traveltype & TRAVELTYPE_MASK;
        // For these types the aim stays on the start and the walk does not continue to the far
        // side.
        if (type == TRAVEL_TELEPORT || type == TRAVEL_ROCKETJUMP || type == TRAVEL_BFGJUMP) {
            VectorCopy(reach.start, target);
            return 1;
        }
        // The ride itself adds no distance; the walk resumes from its end.
        if (type != TRAVEL_ELEVATOR && type != TRAVEL_JUMPPAD && type != TRAVEL_FUNCBOB) {
            if (BotMove_WalkSegment(reach.start, reach.end, lookahead, &dist, target)) return 1;
        }
        if (reach.areanum == goal->areanum) {
            BotMove_WalkSegment(reach.end, goal->origin, lookahead, &dist, target);
            return 1;
        }
        VectorCopy(reach.end, end);
        // The goal's area is passed as the last goal area too, so the ban on turning back applies
        // at each step. Avoid spots are not considered.
        reachnum = BotMove_BestReachability(reach.end, reach.areanum, goal->areanum, lastareanum, ms->avoidreach,
                                            ms->avoidreachtimes, ms->avoidreachtries, goal, travelflags, travelflags,
                                            nullptr, 0, nullptr);
        lastareanum = reach.areanum;
    }
    return 0;
}

// Follows the route from origin toward the goal and returns the first reachability start or end
// that is visible from the goal. It uses no move state, so avoided reachabilities are not left
// out.
int BotMove_PredictVisiblePosition(const vec3_t origin, int areanum, const bot_goal_record_t *goal, int travelflags,
                                   vec3_t target) {
    if (!origin || !goal || !target || !AAS_ValidAreaNum(areanum) || !AAS_ValidAreaNum(goal->areanum)) return 0;
    vec3_t end;
    VectorCopy(origin, end);
    int lastareanum = areanum;
    static const vec3_t point = {0, 0, 0};
    aas_reachability_t reach;
    bot_trace_result_t trace;
    for (int step = 0; step < MAX_PREDICTVISIBLE_STEPS; step++) {
        int reachnum = BotMove_BestReachability(end, areanum, goal->areanum, lastareanum, nullptr, nullptr, nullptr,
                                                goal, travelflags, travelflags, nullptr, 0, nullptr);
        if (!reachnum) return 0;
        AAS_CopyReachability(reachnum, &reach);
        AAS_BoxTrace(&trace, goal->origin, point, point, reach.start, goal->entitynum, BOTAI_MASK_SOLID);
        if (trace.fraction >= 1) {
            VectorCopy(reach.start, target);
            return 1;
        }
        AAS_BoxTrace(&trace, goal->origin, point, point, reach.end, goal->entitynum, BOTAI_MASK_SOLID);
        // On arrival in the goal's area the end point is accepted even if the trace is blocked.
        if (trace.fraction >= 1 || reach.areanum == goal->areanum) {
            VectorCopy(reach.end, target);
            return 1;
        }
        lastareanum = areanum;
        areanum = reach.areanum;
        VectorCopy(reach.end, end);
    }
    return 0;
}

// ---------------------------------------------------------------- steering

float BotMove_DistanceToGap(const vec3_t origin, const vec3_t hordir, int entnum) {
    vec3_t mins, maxs, start, end;
    AAS_PresenceTypeBoundingBox(PRESENCE_CROUCH, mins, maxs);
    VectorCopy(origin, end);
    end[2] -= 60;
    bot_trace_result_t trace;
    AAS_BoxTrace(&trace, origin, mins, maxs, end, entnum, BOTAI_MASK_SOLID);
    if (trace.fraction >= 1) return 1;   // no ground within 60 units
    float height = trace.endpos[2] + 1;
    float step = botmove.sv_step->value, barrier = botmove.sv_maxbarrier->value;
    for (float d = 8; d <= 100; d += 8) {
        VectorMA(origin, d, hordir, start);
        start[2] = height + 24;
        VectorCopy(start, end);
        // With a barrier of 32, the box sweeps 80 units down from 24 above the last ground,
        // reaching 56 below it.
        end[2] -= barrier + 48;
        AAS_BoxTrace(&trace, start, mins, maxs, end, entnum, BOTAI_MASK_SOLID);
        if (trace.startsolid) continue;
        // With a step of 18, a drop of more than 26 units from the previous sample is a gap.
        // Stairs and slopes pass because height follows the ground.
        if (trace.endpos[2] < height - step - 8) {
            vec3_t below;
            VectorCopy(trace.endpos, below);
            below[2] -= 20;
            // A drop into water is not reported as a gap.
            if (AAS_PointContentsAt(below) & BOTAI_CONTENTS_WATER) return 0;
            return d;
        }
        height = trace.endpos[2];
    }
    return 0;
}

// Looks for a ledge too high to step on but low enough to jump on, by sweeping the box up, forward
// and down again. Issues the jump and returns 1 if one is found; otherwise no command is given.
int BotMove_TryBarrierJump(BotMoveState *ms, const vec3_t dir, float speed) {
    vec3_t end, hordir;
    VectorCopy(ms->origin, end);
    end[2] += botmove.sv_maxbarrier->value;
    AASTrace trace;
    AAS_TraceBoundingBox(&trace, ms->origin, end, PRESENCE_NORMAL, ms->entitynum);
    if (trace.startsolid) return 0;
    // A ceiling that leaves less than a step of headroom rules the jump out.
    if (trace.endpos[2] - ms->origin[2] < botmove.sv_step->value) return 0;
    hordir[0] = dir[0];
    hordir[1] = dir[1];
    hordir[2] = 0;
    VectorNormalize(hordir);
    vec3_t start;
    VectorCopy(trace.endpos, start);
    // Looks ahead half the distance covered in one think: 0.1 seconds at speed 400 gives 20 units.
    VectorMA(start, ms->thinktime * speed * 0.5f, hordir, end);
    AAS_TraceBoundingBox(&trace, start, end, PRESENCE_NORMAL, ms->entitynum);
    if (trace.startsolid) return 0;
    VectorCopy(trace.endpos, start);
    VectorCopy(trace.endpos, end);
    end[2] = ms->origin[2];
    AAS_TraceBoundingBox(&trace, start, end, PRESENCE_NORMAL, ms->entitynum);
    // Reaching the old height without a hit means that there is nothing to climb; a landing less
    // than a step up is left to ordinary walking.
    if (trace.startsolid || trace.fraction >= 1) return 0;
    if (trace.endpos[2] - ms->origin[2] < botmove.sv_step->value) return 0;
    BotActionJump(ms->client);
    BotActionMove(ms->client, hordir, speed);
    // Lets BotMove_InDirection keep pushing the bot toward the ledge while it is in the air.
    ms->moveflags |= MFL_BARRIERJUMP;
    return 1;
}

void BotMove_DetectBlocker(BotMoveState *ms, const vec3_t dir, int checkbottom, bot_move_outcome_t *result) {
    vec3_t mins, maxs, end;
    AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
    if (dir[2] < 0.7f && dir[2] > -0.7f) {
        // For mostly level movement the box is raised by the step height, so that things the bot
        // can step over do not count as blockers.
        mins[2] += botmove.sv_step->value;
        maxs[2] -= 10;
    }
    VectorMA(ms->origin, 3, dir, end);
    bot_trace_result_t trace;
    AAS_BoxTrace(&trace, ms->origin, mins, maxs, end, ms->entitynum, BOTAI_MASK_SOLID | BOTAI_CONTENTS_BODY);
    if (!trace.startsolid && trace.entityNum != BOTAI_ENTITYNUM_WORLD && trace.entityNum != BOTAI_ENTITYNUM_NONE) {
        result->blocked = 1;
        result->blockentity = trace.entityNum;
    }
    // Standing on an entity matters when the bot's area offers no way on. This result replaces any
    // blocker found ahead.
    if (checkbottom && !AAS_AreaReachability(ms->areanum)) {
        AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
        VectorCopy(ms->origin, end);
        end[2] -= 3;
        AAS_BoxTrace(&trace, ms->origin, mins, maxs, end, ms->entitynum, BOTAI_MASK_SOLID);
        if (!trace.startsolid && trace.entityNum != BOTAI_ENTITYNUM_WORLD && trace.entityNum != BOTAI_ENTITYNUM_NONE) {
            result->flags |= MOVERESULT_ONTOPOFOBSTACLE;
            result->blocked = 1;
            result->blockentity = trace.entityNum;
        }
    }
}

// Tries to move in a direction and returns 0, without having issued a command, when the move looks
// harmful or pointless, so the caller can try another one. Swimming and airborne bots return 1
// without a prediction.
int BotMove_InDirection(int handle, const vec3_t dir, float speed, int type) {
    BotMoveState *ms = BotMove_ResolveHandle(handle);
    if (!ms || !dir) return 0;
    if (AAS_IsSwimming(ms->origin)) {
        vec3_t normdir;
        VectorCopy(dir, normdir);
        VectorNormalize(normdir);
        BotActionMove(ms->client, normdir, speed);
        return 1;
    }
    if (AAS_IsOnGround(ms->origin, ms->presencetype, ms->entitynum)) ms->moveflags |= MFL_ONGROUND;
    if (!(ms->moveflags & MFL_ONGROUND)) {
        // The push waits until the rise has slowed below 50, near the top of the jump, when the
        // bot is high enough to move over the ledge.
        if ((ms->moveflags & MFL_BARRIERJUMP) && ms->velocity[2] < 50) BotActionMove(ms->client, dir, speed);
        return 1;
    }
    if (BotMove_TryBarrierJump(ms, dir, speed)) return 1;
    // On the ground with no new barrier jump, the previous one is over.
    ms->moveflags &= ~MFL_BARRIERJUMP;
    int presencetype = ((type & MOVE_CROUCH) && !(type & MOVE_JUMP)) ? PRESENCE_CROUCH : PRESENCE_NORMAL;
    vec3_t hordir = {dir[0], dir[1], 0};
    VectorNormalize(hordir);
    // A gap ahead turns a walk into a jump; the prediction below then decides whether the landing
    // is acceptable.
    if (!(type & MOVE_JUMP) && BotMove_DistanceToGap(ms->origin, hordir, ms->entitynum) > 0) type |= MOVE_JUMP;
    vec3_t origin, cmdmove;
    VectorCopy(ms->origin, origin);
    origin[2] += 0.5f;
    VectorScale(hordir, speed, cmdmove);
    aas_move_prediction_t move;
    if (type & MOVE_JUMP) {
        cmdmove[2] = 400;
        AAS_PredictEntityMovement(&move, ms->entitynum, origin, presencetype, 1, ms->velocity, cmdmove, 1, 30, 0.1f,
                                  SE_HITGROUND | SE_ENTERWATER | SE_ENTERSLIME | SE_ENTERLAVA | SE_HITGROUNDDAMAGE, 0,
                                  0);
        // No stop event within 30 frames of 0.1 seconds means that the jump found no landing in 3
        // seconds.
        if (move.frames >= 30) return 0;
    } else {
        AAS_PredictEntityMovement(&move, ms->entitynum, origin, presencetype, 1, ms->velocity, cmdmove, 2, 2, 0.1f,
                                  SE_ENTERWATER | SE_ENTERSLIME | SE_ENTERLAVA | SE_HITGROUNDDAMAGE, 0, 0);
    }
    if (move.stopevent & (SE_ENTERSLIME | SE_ENTERLAVA | SE_HITGROUNDDAMAGE)) return 0;
    if (move.stopevent & SE_HITGROUND) {
        vec3_t veldir = {move.velocity[0], move.velocity[1], 0};
        VectorNormalize(veldir);
        // After landing, the bot may slide on along its velocity or continue in the wanted
        // direction, so neither may lead to a gap.
        if (BotMove_DistanceToGap(move.endpos, veldir, ms->entitynum) > 0) return 0;
        if (BotMove_DistanceToGap(move.endpos, hordir, ms->entitynum) > 0) return 0;
    }
    float dx = move.endpos[0] - ms->origin[0], dy = move.endpos[1] - ms->origin[1];
    // Rejects moves that are stopped early, as by a wall: at speed 400 and a think time of 0.1,
    // the predicted horizontal progress must be at least 20 units.
    if (sqrtf(dx * dx + dy * dy) < speed * ms->thinktime * 0.5f) return 0;
    if (type & MOVE_JUMP) BotActionJump(ms->client);
    if (type & MOVE_CROUCH) BotActionCrouch(ms->client);
    BotActionMove(ms->client, hordir, speed);
    return 1;
}
