// Reachabilities that map entities make (jump pads, teleporters, platforms, bobbing
// platforms) and those over distance (grapple, rocket jump).
#include "botlib/aas/aas_reach_local.h"

#include "core/core.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Adds the links that carry bots by trigger_push pads, teleporters, func_plat and func_bobbing
// movers and, for a given pair of areas, by grapple or rocket jump. The entity passes read keys
// and brush model bounds, find the areas around the trigger or mover, work out where the traveller
// ends up and hand both areas to AAS_AddReachLink. Landing spots come from movement prediction or
// traces, so aassettings and the tables in aasworld must be filled beforehand. Several steps ask
// AAS_HasReachabilityTo first, so links that already exist affect which new ones are made.
#define MAX_PAD_AREAS 128

// The result is meant to be ORed into a travel type. A missing key, or a value other than 1 or 2,
// gives 0, which adds no team limit to the link.
int AAS_EntityTeamBits(int ent) {
    int notteam = 0;
    if (!AAS_MapEntityInt(ent, "bot_notteam", &notteam)) return 0;
    if (notteam == 1) return TRAVELFLAG_NOTTEAM1;
    if (notteam == 2) return TRAVELFLAG_NOTTEAM2;
    return 0;
}

static int AAS_EntityClassIs(int ent, const char *classname) {
    char value[128];
    return AAS_MapEntityValue(ent, "classname", value, sizeof(value)) && !strcmp(value, classname);
}

// Returns -1 without a model key, 0 for an empty value, and otherwise the number after the first
// character, so "*12" gives 12. The text stays in the caller's buffer.
static int AAS_ModelNumberOf(int ent, char *model, int size) {
    if (!AAS_MapEntityValue(ent, "model", model, size)) return -1;
    return model[0] ? atoi(model + 1) : 0;
}

// Walks the entities in order, so the first match wins when several share a targetname. A null
// classname accepts any class. Entity 0 ends the walk and also means "not found", so callers can
// test the result as a truth value.
static int AAS_FindTargetEntity(const char *target, const char *classname) {
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        char name[128];
        if (classname && !AAS_EntityClassIs(ent, classname)) continue;
        if (AAS_MapEntityValue(ent, "targetname", name, sizeof(name)) && !strcmp(name, target)) return ent;
    }
    return 0;
}

// ---------------------------------------------------------------- jump pads

int AAS_JumpPadLaunch(int ent, vec3_t start, vec3_t absmins, vec3_t absmaxs, vec3_t velocity) {
    // Derives the launch point and speed of a trigger_push from the origin of the entity it
    // targets. The bounds and start are written before the target is looked up, but velocity is
    // set only on success, so a caller must skip the pad when this returns 0.
    char model[128];
    int modelnum = AAS_ModelNumberOf(ent, model, sizeof(model));
    if (modelnum < 0) modelnum = 0;
    vec3_t angles = {0, 0, 0}, origin, mins, maxs, mid;
    AAS_BSPModelBounds(modelnum, angles, mins, maxs, origin);
    VectorAdd(mins, origin, absmins);
    VectorAdd(maxs, origin, absmaxs);
    VectorAdd(absmins, absmaxs, mid);
    VectorScale(mid, 0.5f, mid);
    // A crouching box is dropped from 64 above the trigger's centre to the centre, so start rests
    // on whatever lies between them, or is the centre if nothing does.
    vec3_t top = {mid[0], mid[1], mid[2] + 64};
    AASTrace trace;
    AAS_TraceBoundingBox(&trace, top, mid, PRESENCE_CROUCH, -1);
    if (trace.startsolid) {
        VectorCopy(mid, start);
        botimport.BotImport_Print(PRT_MESSAGE, "trigger_push start solid\n");
    } else {
        VectorCopy(trace.endpos, start);
    }
    start[2] += 0.125f;
    char target[128];
    AAS_MapEntityValue(ent, "target", target, sizeof(target));
    int dest = AAS_FindTargetEntity(target, nullptr);
    if (!dest) {
        botimport.BotImport_Print(PRT_MESSAGE, "trigger_push without target entity %s\n", target);
        return 0;
    }
    vec3_t O;
    AAS_MapEntityVector(dest, "origin", O);
    float g = aassettings.phys_gravity;
    float height = O[2] - mid[2];
    // A target below the pad has no rising time (the root of a negative number).
    float t = height > 0 ? sqrtf(height / (0.5f * g)) : 0;
    if (t == 0) {
        botimport.BotImport_Print(PRT_MESSAGE, "trigger_push without time\n");
        return 0;
    }
    vec3_t v = {O[0] - mid[0], O[1] - mid[1], height};
    float L = VectorNormalize(v);
    // v is now a unit vector and L its former length, so v[0] * s comes to 1.1 times the x offset
    // over t: 300 units in 0.75 seconds give 440. The vertical component of v is not used, since
    // the rise comes from t * g.
    float s = (L / t) * 1.1f;
    VectorSet(velocity, v[0] * s, v[1] * s, t * g);
    return 1;
}

// Copies area numbers out of the link chain, with onlypads keeping just the jump pad areas. It
// stops at MAX_PAD_AREAS, so list must have that many places, and further areas are dropped
// without a message. The chain still belongs to the caller.
static int AAS_PadAreas(aas_link_t *links, int *list, int onlypads) {
    int n = 0;
    for (aas_link_t *l = links; l && n < MAX_PAD_AREAS; l = l->next_area) {
        if (onlypads && !AAS_AreaIsJumpPad(l->areanum)) continue;
        list[n++] = l->areanum;
    }
    return n;
}

static int AAS_InAreaList(const int *list, int n, int area) {
    for (int i = 0; i < n; i++) {
        if (list[i] == area) return 1;
    }
    return 0;
}

// Links each usable trigger_push in up to two ways: by letting the push carry the bot without
// steering, and by steering in the air onto higher ground. A pad with a small sideways push goes
// through both.
void AAS_LinkJumpPads(void) {
    int visualize = (int)BotLibVar_Value("bot_visualizejumppads", "0");
    const aas_settings_t &S = aassettings;
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_EntityClassIs(ent, "trigger_push")) continue;
        vec3_t start, absmins, absmaxs, velocity;
        if (!AAS_JumpPadLaunch(ent, start, absmins, absmaxs, velocity)) continue;
        aas_link_t *links = AAS_LinkPresenceBox(absmins, absmaxs, -1, PRESENCE_CROUCH);
        int pads[MAX_PAD_AREAS], linked[MAX_PAD_AREAS];
        // pads holds the areas a link may start from. linked holds whatever the trigger touches,
        // and is used later to rule out targets already reachable from there and landings back in
        // the trigger.
        int numpads = AAS_PadAreas(links, pads, 1), numlinked = AAS_PadAreas(links, linked, 0);
        if (!numpads) {
            botimport.BotImport_Print(PRT_MESSAGE, "trigger_push not in any jump pad area\n");
            AAS_ReleaseAreaLinks(links);
            continue;
        }
        botimport.BotImport_Print(PRT_MESSAGE, "found a trigger_push with velocity %f %f %f\n", velocity[0],
                                  velocity[1], velocity[2]);
        int teambits = AAS_EntityTeamBits(ent);
        vec3_t zero = {0, 0, 0};
        if (velocity[0] || velocity[1]) {
            aas_move_prediction_t move;
            int repeats;
            // A prediction can stop while still inside the pad's own areas. It is then resumed
            // from that position with the speed left, up to 20 times. This overwrites start and
            // velocity, so the links below, steered ones included, use the values of the last
            // resumption.
            for (repeats = 0; repeats < 20; repeats++) {
                AAS_PredictEntityMovement(&move, -1, start, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f, 0x1BD, 0,
                                          visualize);
                if (!AAS_InAreaList(pads, numpads, move.endarea)) break;
                VectorCopy(move.endpos, start);
                VectorCopy(move.velocity, velocity);
            }
            // Area 0 is no area, and 20 repeats mean the flight never got clear of the pad areas;
            // neither gives a destination.
            if (move.endarea && repeats < 20) {
                for (int i = 0; i < numpads; i++) {
                    if (AAS_HasReachabilityTo(pads[i], move.endarea)) continue;
                    float horizontal = sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]);
                    // The two integer arguments, which hold packed mover data for bobbing
                    // platforms, hold the rise speed and the horizontal speed here, cut to whole
                    // numbers.
                    AAS_AddReachLink(pads[i], move.endarea, (int)velocity[2], (int)horizontal, start, move.endpos,
                                     TRAVEL_JUMPPAD | teambits, S.rs_jumppad);
                }
            }
        }
        // With at most 100 of push on either horizontal axis the bot has room to choose its
        // landing, so the other areas are tried as targets. Counting starts at 1 because 0 stands
        // for no area.
        if (fabsf(velocity[0]) <= 100 && fabsf(velocity[1]) <= 100) {
            for (int j = 1; j < aasworld.numareas; j++) {
                int skip = AAS_InAreaList(pads, numpads, j);
                for (int i = 0; i < numlinked && !skip; i++) skip = AAS_HasReachabilityTo(linked[i], j);
                if (skip) continue;
                const aas_area_t &area = aasworld.areas[j];
                for (int f = 0; f < area.numfaces; f++) {
                    int facenum = aasworld.faceindex[area.firstface + f];
                    if (!(aasworld.faces[abs(facenum)].faceflags & FACE_GROUND)) continue;
                    vec3_t K;
                    AAS_FaceMidpoint(facenum, K);
                    // Only ground at or above the launch point is considered for steering.
                    if (start[2] > K[2]) continue;
                    float speed;
                    // speed is the horizontal speed needed to come down on K with this rise speed.
                    // At 150 or more the face is given up as too far to steer to.
                    if (!AAS_JumpHorizontalVelocity(velocity[2], start, K, &speed) || speed >= 150) continue;
                    vec3_t dir = {K[0] - start[0], K[1] - start[1], 0}, cmd;
                    VectorNormalize(dir);
                    VectorScale(dir, speed, cmd);
                    aas_move_prediction_t move;
                    // The steering command is held for the whole simulation of 30 frames of 0.1
                    // seconds. If all 30 are used up, no stop event came within three seconds and
                    // the face is rejected.
                    AAS_PredictEntityMovement(&move, -1, start, PRESENCE_NORMAL, 0, velocity, cmd, 30, 30, 0.1f, 0x5BC,
                                              j, 0);
                    if (move.frames >= 30) continue;
                    if (move.stopevent & (SE_ENTERWATER | SE_ENTERSLIME | SE_ENTERLAVA)) continue;
                    if (!(move.stopevent & 0x580)) continue;
                    if (AAS_InAreaList(linked, numlinked, move.endarea)) continue;
                    for (int i = 0; i < numpads; i++) {
                        if (AAS_HasReachabilityTo(pads[i], j)) continue;
                        AAS_AddReachLink(pads[i], move.endarea, (int)velocity[2], (int)speed, start, K,
                                         TRAVEL_JUMPPAD | teambits, S.rs_aircontrolledjumppad);
                    }
                }
            }
        }
        AAS_ReleaseAreaLinks(links);
    }
}

// Returns the largest jump pad area of the first trigger_push, in entity order, whose unsteered
// flight meets the given box, or 0 if none does. Places that can be reached only by steering in
// the air are not found. The links are released before either return path continues, as they are
// needed only to collect pads.
int AAS_BestJumpPadAreaReaching(const vec3_t origin, const vec3_t mins, const vec3_t maxs) {
    int visualize = (int)BotLibVar_Value("bot_visualizejumppads", "0");
    vec3_t boxmins, boxmaxs, zero = {0, 0, 0};
    VectorAdd(origin, mins, boxmins);
    VectorAdd(origin, maxs, boxmaxs);
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_EntityClassIs(ent, "trigger_push")) continue;
        vec3_t start, absmins, absmaxs, velocity;
        if (!AAS_JumpPadLaunch(ent, start, absmins, absmaxs, velocity)) continue;
        aas_link_t *links = AAS_LinkPresenceBox(absmins, absmaxs, -1, PRESENCE_CROUCH);
        int pads[MAX_PAD_AREAS];
        int numpads = AAS_PadAreas(links, pads, 1);
        if (!numpads) {
            botimport.BotImport_Print(PRT_MESSAGE, "trigger_push not in any jump pad area\n");
            AAS_ReleaseAreaLinks(links);
            continue;
        }
        aas_move_prediction_t move;
        AAS_PredictMovementToBox(&move, -1, start, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f, boxmins, boxmaxs,
                                 visualize);
        // Stopping before the 30 frames are used up counts as meeting the box; a flight that lasts
        // the full three seconds is a miss, and the next pad is tried.
        if (move.frames < 30) {
            int best = 0;
            // Starting below zero lets an area of zero volume be chosen, so best is set whenever
            // there is a pad. On equal volumes the later area wins.
            float bestvolume = -1;
            for (int i = 0; i < numpads; i++) {
                float v = AAS_AreaSpaceVolume(pads[i]);
                if (v >= bestvolume) {
                    bestvolume = v;
                    best = pads[i];
                }
            }
            AAS_ReleaseAreaLinks(links);
            return best;
        }
        AAS_ReleaseAreaLinks(links);
    }
    return 0;
}

// ---------------------------------------------------------------- teleporters

void AAS_LinkTeleporters(void) {
    // Two layouts are handled: a trigger_multiple that fires a target_teleporter, which in turn
    // names the destination, and a trigger_teleport that names it directly. Both branches must
    // leave the destination's name in target and the trigger's bounds in mins, maxs and origin for
    // the shared steps that follow.
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        char classname[128], model[128], target[128];
        if (!AAS_MapEntityValue(ent, "classname", classname, sizeof(classname))) continue;
        vec3_t angles = {0, 0, 0}, mins, maxs, origin;
        if (!strcmp(classname, "trigger_multiple")) {
            AAS_MapEntityValue(ent, "model", model, sizeof(model));
            botimport.BotImport_Print(PRT_MESSAGE, "trigger_multiple model = \"%s\"\n", model);
            AAS_BSPModelBounds(model[0] ? atoi(model + 1) : 0, angles, mins, maxs, origin);
            if (!AAS_MapEntityValue(ent, "target", target, sizeof(target))) {
                botimport.BotImport_Print(PRT_ERROR, "trigger_multiple at %1.0f %1.0f %1.0f without target\n",
                                          origin[0], origin[1], origin[2]);
                continue;
            }
            int tele = AAS_FindTargetEntity(target, "target_teleporter");
            // A trigger_multiple can fire many other things, so one that leads to no
            // target_teleporter is passed over without a message.
            if (!tele) continue;
            // This overwrites target, which from here on names the destination instead of the
            // target_teleporter.
            if (!AAS_MapEntityValue(tele, "target", target, sizeof(target))) {
                botimport.BotImport_Print(PRT_ERROR, "target_teleporter without target\n");
                continue;
            }
        } else if (!strcmp(classname, "trigger_teleport")) {
            AAS_MapEntityValue(ent, "model", model, sizeof(model));
            botimport.BotImport_Print(PRT_MESSAGE, "trigger_teleport model = \"%s\"\n", model);
            AAS_BSPModelBounds(model[0] ? atoi(model + 1) : 0, angles, mins, maxs, origin);
            if (!AAS_MapEntityValue(ent, "target", target, sizeof(target))) {
                botimport.BotImport_Print(PRT_ERROR, "trigger_teleport at %1.0f %1.0f %1.0f without target\n",
                                          origin[0], origin[1], origin[2]);
                continue;
            }
        } else {
            continue;
        }
        int dest = AAS_FindTargetEntity(target, nullptr);
        if (!dest) {
            botimport.BotImport_Print(PRT_ERROR, "teleporter without misc_teleporter_dest (%s)\n", target);
            continue;
        }
        vec3_t D;
        if (!AAS_MapEntityVector(dest, "origin", D)) {
            botimport.BotImport_Print(PRT_ERROR, "teleporter destination (%s) without origin\n", target);
            continue;
        }
        int destarea = AAS_PointAreaNum(D);
        // A destination inside a teleporter or jump pad area is kept as it is, since the traveller
        // is carried on from there. Elsewhere the arrival is simulated to find where the traveller
        // comes to rest.
        if (!destarea || (!AAS_AreaIsTeleporter(destarea) && !AAS_AreaIsJumpPad(destarea))) {
            vec3_t end = {D[0], D[1], D[2] - 64};
            AASTrace trace;
            // This trace only tells whether the destination is stuck in solid; its end point is
            // not used.
            AAS_TraceBoundingBox(&trace, D, end, PRESENCE_CROUCH, -1);
            if (trace.startsolid) {
                botimport.BotImport_Print(PRT_ERROR, "teleporter destination (%s) in solid\n", target);
                continue;
            }
            float angle = 0;
            AAS_MapEntityFloat(dest, "angle", &angle);
            vec3_t velocity = {0, 0, 0}, zero = {0, 0, 0};
            // An angle gives the traveller an exit speed of 400 along that yaw, so 90 gives {0,
            // 400, 0}. A missing or zero angle leaves the speed at zero.
            if (angle) {
                vec3_t a = {0, angle, 0}, forward;
                AnglesToVectors(a, forward, nullptr, nullptr);
                VectorScale(forward, 400, velocity);
            }
            aas_move_prediction_t move;
            AAS_PredictEntityMovement(&move, -1, D, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f, 0x1BD, 0, 0);
            // A bad landing is only reported; the link is still made.
            if (move.stopevent & (SE_ENTERSLIME | SE_ENTERLAVA)) {
                botimport.BotImport_Print(PRT_WARNING, "teleported into slime or lava at dest %s\n", target);
            }
            // The link must end where the traveller stops, so both the point and its area are
            // replaced. If that point is in no area, destarea becomes 0 and the loop below adds
            // nothing.
            VectorCopy(move.endpos, D);
            destarea = AAS_PointAreaNum(D);
        }
        vec3_t absmins, absmaxs, mid;
        VectorAdd(mins, origin, absmins);
        VectorAdd(maxs, origin, absmaxs);
        VectorAdd(absmins, absmaxs, mid);
        VectorScale(mid, 0.5f, mid);
        aas_link_t *links = AAS_LinkPresenceBox(absmins, absmaxs, -1, PRESENCE_CROUCH);
        if (!links) botimport.BotImport_Print(PRT_MESSAGE, "trigger_multiple not in any area\n");
        int teambits = AAS_EntityTeamBits(ent);
        // A trigger may also touch ordinary areas, and only those marked as teleporters get a
        // link. They share the trigger's centre as their start point.
        for (aas_link_t *l = links; l; l = l->next_area) {
            if (!AAS_AreaIsTeleporter(l->areanum) || !destarea) continue;
            AAS_AddReachLink(l->areanum, destarea, 0, 0, mid, D, TRAVEL_TELEPORT | teambits, aassettings.rs_teleport);
        }
        AAS_ReleaseAreaLinks(links);
    }
}

// ---------------------------------------------------------------- platforms

// A mover's brush model number (1 or more), or 0 after its message.
static int AAS_MoverModel(int ent, const char *classname) {
    char model[128];
    int modelnum = AAS_ModelNumberOf(ent, model, sizeof(model));
    if (modelnum < 0) {
        botimport.BotImport_Print(PRT_ERROR, "%s without model\n", classname);
        return 0;
    }
    // Catches an empty value, text without digits after the first character, and model 0.
    if (modelnum < 1) {
        botimport.BotImport_Print(PRT_ERROR, "%s with invalid model number\n", classname);
        return 0;
    }
    return modelnum;
}

// The area holding p or a point up to 16 steps of 4 above it, when grounded or liquid.
static int AAS_RaisedStandingArea(vec3_t p) {
    // p is changed in place, so on success the caller's point sits at the height that worked. The
    // 17 tests cover rises from 0 to 64; after a failure p is 68 above where it began.
    for (int k = 0; k <= 16; k++) {
        int area = AAS_PointAreaNum(p);
        if (area && (AAS_AreaIsGrounded(area) || AAS_AreaIsLiquid(area))) return area;
        p[2] += 4;
    }
    return 0;
}

// Seen from above, points 0 to 3 are the middles of the sides and 4 to 7 the corners, so a caller
// counting upwards tries the middles first. k must be from 0 to 7.
static void AAS_OutlinePoint(int k, const vec3_t mins, const vec3_t maxs, float *x, float *y) {
    float mx = (mins[0] + maxs[0]) * 0.5f, my = (mins[1] + maxs[1]) * 0.5f;
    const float pts[8][2] = {{mins[0], my},      {mx, maxs[1]},      {maxs[0], my},      {mx, mins[1]},
                             {mins[0], maxs[1]}, {maxs[0], maxs[1]}, {maxs[0], mins[1]}, {mins[0], mins[1]}};
    *x = pts[k][0];
    *y = pts[k][1];
}

void AAS_LinkPlatforms(void) {
    // Joins areas beside the lowered platform to grounded areas beside the raised one. The brush
    // bounds are taken as the raised position, and the lowered top is found by subtracting the
    // travel height.
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_EntityClassIs(ent, "func_plat")) continue;
        int modelnum = AAS_MoverModel(ent, "func_plat");
        if (!modelnum) continue;
        vec3_t angles = {0, 0, 0}, mins, maxs, origin;
        AAS_BSPModelBounds(modelnum, angles, mins, maxs, origin);
        AAS_MapEntityVector(ent, "origin", origin);
        float lip = 8, height = 0, speed = 200;
        if (!AAS_MapEntityFloat(ent, "lip", &lip)) lip = 8;
        // Without a height key the platform travels its own thickness less the lip. A model from z
        // 0 to 128 with lip 8 travels 120, which puts B[2] at 128 - 120 + 2 = 10 and T[2] at 130.
        if (!AAS_MapEntityFloat(ent, "height", &height)) height = maxs[2] - mins[2] - lip;
        if (!AAS_MapEntityFloat(ent, "speed", &speed)) speed = 200;
        vec3_t B = {origin[0] + (mins[0] + maxs[0]) * 0.5f, origin[1] + (mins[1] + maxs[1]) * 0.5f,
                    maxs[2] - height + 2};
        vec3_t T = {B[0], B[1], maxs[2] + 2};
        for (int i = 0; i < 3; i++) {
            mins[i] -= 1;
            maxs[i] += 1;
        }
        int teambits = AAS_EntityTeamBits(ent);
        for (int c = 0; c < 9; c++) {
            int startarea;
            vec3_t startpoint;
            if (c < 8) {
                float x, y;
                AAS_OutlinePoint(c, mins, maxs, &x, &y);
                VectorSet(startpoint, x + origin[0], y + origin[1], B[2] + 16);
                startarea = AAS_RaisedStandingArea(startpoint);
                if (!startarea) continue;
            } else {
                vec3_t p = {T[0], T[1], T[2] + 24};
                startarea = AAS_PointAreaNum(p);
                if (!startarea) continue;
                VectorSet(startpoint, B[0], B[1], B[2] + 24);
            }
            // A start gets at most one link: the first upper spot that passes every test sets
            // done, which ends all three inner loops.
            int done = 0;
            for (int pass = 0; pass < 3 && !done; pass++) {
                // Each pass moves the outline 4 units further out, to find ledges that are not
                // flush with the platform.
                for (int i = 0; i < 3; i++) {
                    mins[i] -= 4;
                    maxs[i] += 4;
                }
                for (int k = 0; k < 8 && !done; k++) {
                    float x, y;
                    AAS_OutlinePoint(k, mins, maxs, &x, &y);
                    vec3_t Q = {x + origin[0], y + origin[1], T[2] + 16};
                    // The upper point climbs in steps of 4, up to 64, until it lies in a grounded
                    // or liquid area and a crouching box can move to it from above the raised
                    // platform.
                    for (int r = 0; r <= 16 && !done; r++, Q[2] += 4) {
                        int area = AAS_PointAreaNum(Q);
                        if (!area || (!AAS_AreaIsGrounded(area) && !AAS_AreaIsLiquid(area))) continue;
                        vec3_t tstart = {T[0], T[1], T[2] + 32}, tend = {Q[0], Q[1], Q[2] + 1};
                        AASTrace trace;
                        AAS_TraceBoundingBox(&trace, tstart, tend, PRESENCE_CROUCH, -1);
                        if (trace.fraction < 1) continue;   // raise the point further
                        // Once the way is clear, a spot in the start area, in an area without
                        // ground or in one already linked ends the climb, and the next outline
                        // point is tried.
                        if (area == startarea || !AAS_AreaIsGrounded(area) || AAS_HasReachabilityTo(startarea, area))
                            break;
                        vec3_t dir, S2;
                        // S2 is the waiting place: the start moved 24 units straight out from the
                        // platform's centre, at the same height.
                        VectorSubtract(startpoint, B, dir);
                        dir[2] = 0;
                        VectorNormalize(dir);
                        VectorMA(startpoint, 24, dir, S2);
                        S2[2] = startpoint[2];
                        int outside = 0;
                        // The waiting place must clear the widened bounds on x or y, or the bot
                        // would stand in the platform's path. For a platform at origin 0 with its
                        // side at x = -64, the first start is at -65 and the widened side at -69,
                        // so S2 at -89 is outside.
                        for (int i = 0; i < 2; i++) {
                            outside |= S2[i] < mins[i] + origin[i] || S2[i] > maxs[i] + origin[i];
                        }
                        if (!outside) break;
                        // The integer fields hold the model number and travel height. The ride is
                        // costed in hundredths of a second: 120 units at speed 200 take 0.6
                        // seconds, so 60 is added to the fixed starting cost.
                        AAS_AddReachLink(startarea, area, modelnum, (int)height, S2, Q, TRAVEL_ELEVATOR | teambits,
                                         height * 100 / speed + aassettings.rs_startelevator);
                        done = 1;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------- bobbing platforms

static aas_reach_link_t *AAS_MoverEdgeLinks(const vec3_t *points, int count, const aas_plane_t *plane, int towards) {
    // Finds, for the areas near a mover, the ground edge closest to the mover's outline, and
    // builds at most one temporary link per area. With towards set a link runs from area to mover,
    // otherwise from mover to area. The caller owns the list and must give its links back with
    // AAS_ReturnReachLink.
    aas_reach_link_t *list = nullptr;
    float maxdist = 2 * AAS_JumpReachDistance(aassettings.phys_jumpvel);
    for (int a = 1; a < aasworld.numareas; a++) {
        const aas_area_t &area = aasworld.areas[a];
        float best = 999999;
        int bestface = 0;
        vec3_t s1 = {0}, s2 = {0}, s1b = {0}, s2b = {0};
        for (int f = 0; f < area.numfaces; f++) {
            int facenum = abs(aasworld.faceindex[area.firstface + f]);
            const aas_face_t &face = aasworld.faces[facenum];
            if (!(face.faceflags & FACE_GROUND)) continue;
            for (int e = 0; e < face.numedges; e++) {
                const aas_edge_t &edge = aasworld.edges[abs(aasworld.edgeindex[face.firstedge + e])];
                // Each ground edge is compared with each side of the outline, the modulus joining
                // the last point to the first. best passes through the calls as the smallest
                // distance so far, and bestface changes only when it strictly drops.
                for (int k = 0; k < count; k++) {
                    float before = best;
                    best = AAS_ClosestEdgeSpan(aasworld.vertexes[edge.v[0]], aasworld.vertexes[edge.v[1]], points[k],
                                               points[(k + 1) % count], &aasworld.planes[face.planenum], plane, s1, s2,
                                               s1b, s2b, best);
                    if (best < before) bestface = facenum;
                }
            }
        }
        // An area without a ground face leaves bestface at 0, and one more than 192 away is too
        // far to board from.
        if (best > 192 || !bestface) continue;
        vec3_t areapoint, moverpoint, start, end;
        // The middle of the closest stretch on each side is used: s1 and s1b lie on the area's
        // edge, s2 and s2b on the mover's.
        VectorAdd(s1, s1b, areapoint);
        VectorScale(areapoint, 0.5f, areapoint);
        VectorAdd(s2, s2b, moverpoint);
        VectorScale(moverpoint, 0.5f, moverpoint);
        VectorCopy(towards ? areapoint : moverpoint, start);
        VectorCopy(towards ? moverpoint : areapoint, end);
        float hdist = sqrtf((end[0] - start[0]) * (end[0] - start[0]) + (end[1] - start[1]) * (end[1] - start[1]));
        // Besides the width limit, a climb of more than 32 or a drop of more than 128 is refused:
        // from a start at 100 the end may lie between -28 and 132.
        if (hdist > maxdist || start[2] < end[2] - 32 || end[2] < start[2] - 128) continue;
        float speed;
        // A gap of up to 32 counts as a step. A wider one must be crossable with no upward speed,
        // as when running off an edge.
        if (hdist > 32 && !AAS_JumpHorizontalVelocity(0, start, end, &speed)) continue;
        start[2] += 1;
        end[2] += 1;
        const aas_plane_t &fp = aasworld.planes[aasworld.faces[bestface].planenum];
        vec3_t onface = {moverpoint[0], moverpoint[1], 0};
        // Solves the face's plane for z at the mover's x and y, so that the point can be tested
        // against the face. The check on the normal avoids dividing by nearly zero.
        if (fabsf(fp.normal[2]) > 0.0001f)
            onface[2] = (fp.dist - fp.normal[0] * onface[0] - fp.normal[1] * onface[1]) / fp.normal[2];
        // Where the mover's point is not over the ground face, the climb allowed shrinks from 32
        // to 16.
        if (!AAS_FaceContainsPoint(&aasworld.faces[bestface], onface, 0.1f) && start[2] < end[2] - 16) continue;
        aas_reach_link_t *link = AAS_TakeReachLink();
        // When no more links can be had, the list built so far is still returned.
        if (!link) break;
        link->areanum = a;
        VectorCopy(start, link->start);
        VectorCopy(end, link->end);
        link->next = list;
        list = link;
        AAS_ShowLinePermanent(start, end, towards ? 1 : 2);
    }
    return list;
}

// The platform swings by height to either side of its centre. Links for boarding at one end are
// paired with links for leaving at the other, and each pair that passes the checks becomes one
// ride.
void AAS_LinkBobbingPlatforms(void) {
    for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
        if (!AAS_EntityClassIs(ent, "func_bobbing")) continue;
        float height = 32;
        if (!AAS_MapEntityFloat(ent, "height", &height)) height = 32;
        int modelnum = AAS_MoverModel(ent, "func_bobbing");
        if (!modelnum) continue;
        vec3_t origin = {0, 0, 0}, angles = {0, 0, 0}, mins, maxs, modelorigin, M;
        AAS_MapEntityVector(ent, "origin", origin);
        AAS_BSPModelBounds(modelnum, angles, mins, maxs, modelorigin);
        VectorAdd(mins, origin, mins);
        VectorAdd(maxs, origin, maxs);
        VectorAdd(mins, maxs, M);
        VectorScale(M, 0.5f, M);
        int spawnflags = 0;
        AAS_MapEntityInt(ent, "spawnflags", &spawnflags);
        // Flag 1 moves the platform along x, flag 2 along y, and neither along z; flag 1 wins if
        // both are set.
        int axis = (spawnflags & 1) ? 0 : (spawnflags & 2) ? 1 : 2;
        vec3_t positions[2];
        VectorCopy(M, positions[0]);
        VectorCopy(M, positions[1]);
        positions[0][axis] -= height;
        positions[1][axis] += height;
        BotLog_Printf("funcbob model %d, start = {%1.1f, %1.1f, %1.1f} end = {%1.1f, %1.1f, %1.1f}\n", modelnum,
                      positions[0][0], positions[0][1], positions[0][2], positions[1][0], positions[1][1],
                      positions[1][2]);
        vec3_t outline[2][4], topmid[2];
        aas_plane_t planes[2];
        // Measures from the box's centre to 24 above its top. A platform from z 0 to 16 has its
        // centre at 8 and top = 16 - 8 + 24 = 32; with height 32 along z, the outlines then lie at
        // 8 and 72.
        float top = maxs[2] - M[2] + 24;
        int inareas = 1;
        for (int p = 0; p < 2; p++) {
            const float corners[4][2] = {
                {maxs[0], maxs[1]}, {maxs[0], mins[1]}, {mins[0], mins[1]}, {mins[0], maxs[1]}};
            for (int k = 0; k < 4; k++) {
                VectorSet(outline[p][k], corners[k][0] - M[0] + positions[p][0], corners[k][1] - M[1] + positions[p][1],
                          positions[p][2] + top);
            }
            Com_FillBytes(&planes[p], 0, sizeof(planes[p]));
            planes[p].normal[2] = 1;
            planes[p].dist = positions[p][2] + top;
            VectorSet(topmid[p], positions[p][0], positions[p][1], positions[p][2] + top);
            // Both end positions must have their top centre inside an area, or the platform is
            // skipped.
            inareas &= AAS_PointAreaNum(topmid[p]) != 0;
        }
        if (!inareas) continue;
        int teambits = AAS_EntityTeamBits(ent);
        // A sideways platform is linked in both directions. A vertical one is linked only from
        // positions[0] to positions[1], which is upwards for a positive height.
        int passes = (spawnflags & 3) ? 2 : 1;
        for (int pass = 0; pass < passes; pass++) {
            int on = pass, off = 1 - pass;
            aas_reach_link_t *onlinks = AAS_MoverEdgeLinks(outline[on], 4, &planes[on], 1);
            aas_reach_link_t *offlinks = AAS_MoverEdgeLinks(outline[off], 4, &planes[off], 0);
            for (aas_reach_link_t *onl = onlinks; onl; onl = onl->next) {
                for (aas_reach_link_t *offl = offlinks; offl; offl = offl->next) {
                    BotLog_Printf("funcbob reach from area %d to %d\n", onl->areanum, offl->areanum);
                    vec3_t d = {onl->start[0] - topmid[on][0], onl->start[1] - topmid[on][1], 0};
                    VectorNormalize(d);
                    vec3_t start, from, to;
                    VectorCopy(onl->start, start);
                    // The boarding point is moved away from the platform so that the bot waits
                    // clear of it. If the short line outwards stays in one area its far end is
                    // used; if it crosses into another, the point where it enters that second
                    // area. With no area found, the original point stays.
                    VectorAdd(onl->start, d, from);
                    VectorMA(onl->start, 16, d, to);
                    from[2] += 1;
                    to[2] += 1;
                    int areas[10];
                    vec3_t points[10];
                    int n = AAS_TraceAreas(from, to, areas, points, 10);
                    if (n == 1)
                        VectorCopy(to, start);
                    else if (n >= 2)
                        VectorCopy(points[1], start);
                    if (!AAS_PointAreaNum(start) || !AAS_PointAreaNum(offl->end)) continue;
                    // Each integer field packs two 16-bit values: spawnflags over model number,
                    // then the boarding over the leaving coordinate on the axis. Flag 1 with model
                    // 5 gives 0x10005, and coordinates 100 and -20 give 0x0064FFEC. Without the
                    // mask, the sign bits of a negative lower value would flood the upper half.
                    unsigned int face = ((unsigned int)spawnflags << 16) | (unsigned int)(modelnum & 0xFFFF);
                    unsigned int edge = ((unsigned int)(int)positions[on][axis] << 16) |
                                        ((unsigned int)(int)positions[off][axis] & 0xFFFF);
                    AAS_AddReachLink(onl->areanum, offl->areanum, (int)face, (int)edge, start, offl->end,
                                     TRAVEL_FUNCBOB | teambits, aassettings.rs_funcbob);
                }
            }
            while (onlinks) {
                // next must be read before the link is given back, as the link no longer belongs
                // to this loop afterwards.
                aas_reach_link_t *next = onlinks->next;
                AAS_ReturnReachLink(onlinks);
                onlinks = next;
            }
            while (offlinks) {
                aas_reach_link_t *next = offlinks->next;
                AAS_ReturnReachLink(offlinks);
                offlinks = next;
            }
        }
    }
}

// ---------------------------------------------------------------- grapple and rocket jump

// The area's centre dropped to its floor; 0 when that starts in solid.
static int AAS_CentreOnFloor(int areanum, vec3_t S) {
    VectorCopy(aasworld.areas[areanum].center, S);
    // A centre outside every area is only logged; the trace below decides whether it can be used.
    // If there is no floor within 1000 units, S ends 1000 lower and the result is still 1.
    if (!AAS_PointAreaNum(S)) BotLog_Printf("area %d center %f %f %f in solid?\r\n", areanum, S[0], S[1], S[2]);
    vec3_t end = {S[0], S[1], S[2] - 1000};
    AASTrace trace;
    AAS_TraceBoundingBox(&trace, S, end, PRESENCE_CROUCH, -1);
    if (trace.startsolid) return 0;
    VectorCopy(trace.endpos, S);
    return 1;
}

// Looks for solid faces of area2 that a bot on area1's floor can hook, and links area1 to the area
// it drops into after letting go, which need not be area2. Several faces may each add a link; the
// result is 1 if at least one did.
int AAS_FindGrappleLinks(int area1, int area2) {
    if (!AAS_AreaIsGrounded(area1) || AAS_AreaIsLiquid(area1) || AAS_AreaIsCrouchOnly(area1)) return 0;
    if (aasworld.areas[area1].mins[2] > aasworld.areas[area2].maxs[2]) return 0;
    vec3_t S;
    if (!AAS_CentreOnFloor(area1, S)) return 0;
    const aas_area_t &a2 = aasworld.areas[area2];
    int created = 0;
    for (int f = 0; f < a2.numfaces; f++) {
        int signedface = aasworld.faceindex[a2.firstface + f];
        const aas_face_t &face = aasworld.faces[abs(signedface)];
        if (!(face.faceflags & FACE_SOLID)) continue;
        const aas_plane_t &plane = aasworld.planes[face.planenum];
        vec3_t V, tmp, K;
        AAS_EdgeVertexes(aasworld.edgeindex[face.firstedge], V, tmp);
        VectorSubtract(V, S, tmp);
        // A positive product means that S lies behind the face's plane, where the face cannot be
        // seen from.
        if (DotProduct(plane.normal, tmp) > 0) continue;
        AAS_FaceMidpoint(signedface, K);
        // The hook point must be at least 64 above the bot, and the face must be a wall or
        // ceiling, not one that looks upwards.
        if (K[2] < S[2] + 64 || plane.normal[2] > 0) continue;
        float h = sqrtf((K[0] - S[0]) * (K[0] - S[0]) + (K[1] - S[1]) * (K[1] - S[1]));
        // The line to the hook must climb at 15 degrees or more: at 400 across, K must be about
        // 107 up. Testing h > 0 first prevents a division by zero, and also leaves out a point
        // straight overhead.
        if (!(h > 0 && h <= 2000) || (K[2] - S[2]) / h < tanf(15.0f * (float)M_PI / 180.0f)) continue;
        vec3_t end, zero = {0, 0, 0};
        VectorMA(K, -500, plane.normal, end);
        bot_trace_result_t bt;
        // Traces from the face into the wall behind it, because the real surface may lie a little
        // beyond the area's face. It must be hit within 32 of the 500 units: a fraction of 0.05 is
        // 25 units and passes, 0.07 is 35 and fails.
        AAS_BoxTrace(&bt, K, zero, zero, end, 0, POINTCONTENTS_SOLID);
        if (bt.fraction >= 1 || (bt.surfaceFlags & 4) || bt.fraction * 500 > 32) continue;
        vec3_t G, dir, from;
        VectorCopy(bt.endpos, G);
        VectorSubtract(K, S, dir);
        VectorNormalize(dir);
        VectorMA(S, 4, dir, from);
        AASTrace trace;
        // Simulates the pull with a standing box, starting 4 units along the way. If it stops more
        // than 24 from the hook point, something blocks the path.
        AAS_TraceBoundingBox(&trace, from, G, PRESENCE_NORMAL, -1);
        VectorSubtract(trace.endpos, G, tmp);
        if (AAS_VecLength(tmp) > 24) continue;
        vec3_t down;
        VectorCopy(trace.endpos, down);
        // After the pull the bot lets go. If the box falls the full permitted height without
        // touching anything, the drop is too deep and the face is refused.
        down[2] -= AAS_GrappleDropHeight();
        vec3_t hangstart;
        VectorCopy(trace.endpos, hangstart);
        AAS_TraceBoundingBox(&trace, hangstart, down, PRESENCE_NORMAL, -1);
        if (trace.fraction >= 1) continue;
        int X = AAS_PointAreaNum(trace.endpos);
        if (!X || AAS_AreaHasLava(X) || AAS_AreaHasSlime(X) || X == area1 || AAS_HasReachabilityTo(area1, X) ||
            !AAS_AreaIsGrounded(X))
            continue;
        int areas[20];
        int n = AAS_TraceAreas(S, G, areas, nullptr, 20);
        // areas has 20 places, so a full list may have been cut short and could hide a portal from
        // the next test.
        if (n >= 20) continue;
        int portal = 0;
        for (int i = 0; i < n; i++) portal |= AAS_AreaIsClusterPortal(areas[i]) != 0;
        if (portal) continue;
        VectorSubtract(G, S, tmp);
        // The cost rises by a quarter of the rope's length, so 400 units add 100 to the starting
        // cost. The link ends at the hook point G, although its target area is the one below.
        if (AAS_AddReachLink(area1, X, signedface, 0, S, G, TRAVEL_GRAPPLEHOOK,
                             AAS_VecLength(tmp) * 0.25f + aassettings.rs_startgrapple))
            created = 1;
    }
    return created;
}

// Tries the ground faces of area2 in turn and returns after the first that a rocket jump from
// area1's floor can reach, so one call adds at most one link. It also returns 0 if that link
// cannot be added.
int AAS_FindWeaponJumpLinks(int area1, int area2) {
    if (!AAS_AreaIsGrounded(area1) || AAS_AreaIsLiquid(area1)) return 0;
    if (!AAS_AreaIsGrounded(area2) || !(aasworld.areasettings[area2].areaflags & AREA_WEAPONJUMP)) return 0;
    if (aasworld.areas[area1].mins[2] > aasworld.areas[area2].maxs[2]) return 0;
    vec3_t S;
    if (!AAS_CentreOnFloor(area1, S)) return 0;
    const aas_area_t &a2 = aasworld.areas[area2];
    for (int f = 0; f < a2.numfaces; f++) {
        int facenum = aasworld.faceindex[a2.firstface + f];
        if (!(aasworld.faces[abs(facenum)].faceflags & FACE_GROUND)) continue;
        vec3_t K;
        AAS_FaceMidpoint(facenum, K);
        if (K[2] < S[2] + 64) continue;
        float zv = AAS_RocketJumpZVelocity(S);
        float speed;
        // The rise speed is fixed by the rocket, so only the horizontal speed needed to land on K
        // is open; 300 or more is refused.
        if (!AAS_JumpHorizontalVelocity(zv, S, K, &speed) || speed >= 300) continue;
        vec3_t dir = {K[0] - S[0], K[1] - S[1], 0}, cmd, velocity = {0, 0, zv};
        VectorNormalize(dir);
        VectorScale(dir, speed, cmd);
        aas_move_prediction_t move;
        // The flight is steered towards K for the whole 30 frames. Using them all up, or entering
        // water, slime or lava, rules the face out, and the next one is tried.
        AAS_PredictEntityMovement(&move, -1, S, PRESENCE_NORMAL, 1, velocity, cmd, 30, 30, 0.1f, 0x4BD, area2, 0);
        if (move.frames >= 30 || (move.stopevent & (SE_ENTERWATER | SE_ENTERSLIME | SE_ENTERLAVA))) continue;
        if (!(move.stopevent & 0x480)) continue;
        return AAS_AddReachLink(area1, area2, 0, 0, S, K, TRAVEL_ROCKETJUMP, aassettings.rs_rocketjump) != nullptr;
    }
    return 0;
}
