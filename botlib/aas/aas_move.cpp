// Movement physics and prediction: the library's own simplified player physics, simulated
// frame by frame with sliding, stepping and stop events.
#include "botlib/aas/aas_route.h"

#include "core/core.h"

#include <math.h>
#include <string.h>

#define MAX_FRAME_TRACES 20   // a 21st trace in one frame gives up

aas_settings_t aassettings;


// Copies the settings out of the library variables, each with a default given as text. The physics
// code reads only the copy, so a changed variable takes effect at the next call. Values are stored
// as they come: phys_gravity has to be above zero, because AAS_JumpHorizontalVelocity divides by
// it.
void AAS_ReadPhysicsSettings(void) {
    aas_settings_t &s = aassettings;
    // Fixed rather than read from a variable, since the ground test needs it to have length 1.
    VectorSet(s.phys_gravitydirection, 0, 0, -1);
    s.phys_friction = BotLibVar_Value("phys_friction", "6");
    s.phys_stopspeed = BotLibVar_Value("phys_stopspeed", "100");
    s.phys_gravity = BotLibVar_Value("phys_gravity", "800");
    s.phys_waterfriction = BotLibVar_Value("phys_waterfriction", "1");
    s.phys_watergravity = BotLibVar_Value("phys_watergravity", "400");
    s.phys_maxvelocity = BotLibVar_Value("phys_maxvelocity", "320");
    s.phys_maxwalkvelocity = BotLibVar_Value("phys_maxwalkvelocity", "320");
    s.phys_maxcrouchvelocity = BotLibVar_Value("phys_maxcrouchvelocity", "100");
    s.phys_maxswimvelocity = BotLibVar_Value("phys_maxswimvelocity", "150");
    s.phys_walkaccelerate = BotLibVar_Value("phys_walkaccelerate", "10");
    s.phys_airaccelerate = BotLibVar_Value("phys_airaccelerate", "1");
    s.phys_swimaccelerate = BotLibVar_Value("phys_swimaccelerate", "4");
    s.phys_maxstep = BotLibVar_Value("phys_maxstep", "19");
    s.phys_maxsteepness = BotLibVar_Value("phys_maxsteepness", "0.7");
    s.phys_maxwaterjump = BotLibVar_Value("phys_maxwaterjump", "18");
    s.phys_maxbarrier = BotLibVar_Value("phys_maxbarrier", "33");
    // With gravity 800 this rises for 270 / 800 = 0.3375 seconds and reaches 270 * 270 / 1600,
    // about 45.6 units.
    s.phys_jumpvel = BotLibVar_Value("phys_jumpvel", "270");
    s.phys_falldelta5 = BotLibVar_Value("phys_falldelta5", "40");
    s.phys_falldelta10 = BotLibVar_Value("phys_falldelta10", "60");
    s.rs_waterjump = BotLibVar_Value("rs_waterjump", "400");
    s.rs_teleport = BotLibVar_Value("rs_teleport", "50");
    s.rs_barrierjump = BotLibVar_Value("rs_barrierjump", "100");
    s.rs_startcrouch = BotLibVar_Value("rs_startcrouch", "300");
    s.rs_startgrapple = BotLibVar_Value("rs_startgrapple", "500");
    s.rs_startwalkoffledge = BotLibVar_Value("rs_startwalkoffledge", "70");
    s.rs_startjump = BotLibVar_Value("rs_startjump", "300");
    s.rs_rocketjump = BotLibVar_Value("rs_rocketjump", "500");
    s.rs_bfgjump = BotLibVar_Value("rs_bfgjump", "500");
    s.rs_jumppad = BotLibVar_Value("rs_jumppad", "250");
    s.rs_aircontrolledjumppad = BotLibVar_Value("rs_aircontrolledjumppad", "300");
    s.rs_funcbob = BotLibVar_Value("rs_funcbob", "300");
    s.rs_startelevator = BotLibVar_Value("rs_startelevator", "50");
    s.rs_falldamage5 = BotLibVar_Value("rs_falldamage5", "300");
    s.rs_falldamage10 = BotLibVar_Value("rs_falldamage10", "500");
    s.rs_maxfallheight = BotLibVar_Value("rs_maxfallheight", "0");
    s.rs_maxjumpfallheight = BotLibVar_Value("rs_maxjumpfallheight", "450");
}

// ---------------------------------------------------------------- small physics operations

int AAS_IsSwimming(const vec3_t origin) {
    // Looks 2 units below the origin, so a player whose origin is just above the surface still
    // swims: with the surface at 100, an origin at 101 is tested at 99.
    vec3_t testorg = {origin[0], origin[1], origin[2] - 2};
    return (AAS_PointContentsAt(testorg) & 0x38) != 0;   // lava, slime, water
}

// Sweeps the presence type's box 10 units down and accepts what it hits only if it is flat enough
// to stand on. A box that starts in solid counts as not on the ground.
int AAS_IsOnGround(const vec3_t origin, int presencetype, int passent) {
    if (!aasworld.loaded) return 0;   // no planes to stand on (the trace ends at once)
    vec3_t end = {origin[0], origin[1], origin[2] - 10};
    AASTrace trace;
    AAS_TraceBoundingBox(&trace, origin, end, presencetype, passent);
    if (trace.startsolid || trace.fraction >= 1.0f) return 0;
    if (origin[2] - trace.endpos[2] > 10) return 0;
    const aas_plane_t *plane = &aasworld.planes[trace.planenum];
    // Gravity points down, so the negated product is the upward part of the normal: 1 for a flat
    // floor, 0 for a wall.
    return DotProduct(plane->normal, aassettings.phys_gravitydirection) * -1 >= aassettings.phys_maxsteepness;
}

// Returns 0 and leaves the origin alone if the box starts in solid. A return of 1 does not promise
// a floor: with nothing in the way the point ends up the full 100 units lower.
int AAS_DropPointToFloor(vec3_t origin, const vec3_t mins, const vec3_t maxs) {
    vec3_t end = {origin[0], origin[1], origin[2] - 100};
    bot_trace_result_t trace;
    AAS_BoxTrace(&trace, origin, mins, maxs, end, 0, 1);
    if (trace.startsolid) return 0;
    VectorCopy(trace.endpos, origin);
    return 1;
}

// Finds the area at the origin, then looks among its faces for a ladder face that is near enough
// and has the point within its edges.
int AAS_TouchingLadder(const vec3_t origin) {
    static const float offsets[4][2] = {{1, 0}, {1, 1}, {-1, 1}, {-1, -1}};
    int areanum = AAS_PointAreaNum(origin);
    // A point against a wall can fall outside the areas. The offsets are tried just in that case,
    // and the first one that lands in an area is used.
    for (int i = 0; !areanum && i < 4; i++) {
        vec3_t org = {origin[0] + offsets[i][0], origin[1] + offsets[i][1], origin[2]};
        areanum = AAS_PointAreaNum(org);
    }
    if (!areanum) return 0;
    const aas_areasettings_t *settings = &aasworld.areasettings[areanum];
    if (!(settings->areaflags & AREA_LADDER) || !(settings->presencetype & PRESENCE_NORMAL)) return 0;
    const aas_area_t *area = &aasworld.areas[areanum];
    for (int i = 0; i < area->numfaces; i++) {
        int facenum = aasworld.faceindex[area->firstface + i];
        // The face index is signed, so the number is made positive before the lookup.
        const aas_face_t *face = &aasworld.faces[facenum < 0 ? -facenum : facenum];
        if (!(face->faceflags & FACE_LADDER)) continue;
        // The comparison yields 0 or 1, which picks the side of the plane pair the area sees. For
        // entry -7 with planenum 12 this gives plane 13.
        const aas_plane_t *plane = &aasworld.planes[face->planenum ^ (facenum < 0)];
        // The cast drops the fraction, so 2.9 counts as 2 and passes while 3.0 fails. The absolute
        // value accepts the point on either side of the plane.
        if ((int)fabsf(DotProduct(plane->normal, origin) - plane->dist) < 3) {
            if (AAS_FaceContainsPoint(face, origin, 0.1f)) return 1;
        }
    }
    return 0;
}

void AAS_AccelerateVelocity(vec3_t velocity, float frametime, const vec3_t wishdir, float wishspeed, float accel) {
    float addspeed = wishspeed - DotProduct(velocity, wishdir);
    // A player already moving faster in that direction keeps the speed; slowing down is left to
    // AAS_FrictionVelocity.
    if (addspeed <= 0) return;
    float accelspeed = accel * frametime * wishspeed;
    // Without this cap a long frame or a high accel would overshoot wishspeed.
    if (accelspeed > addspeed) accelspeed = addspeed;
    for (int i = 0; i < 3; i++) velocity[i] += accelspeed * wishdir[i];
}

// Slows horizontal movement and leaves the vertical part to gravity. With friction 6, stopspeed
// 100 and frametime 0.1, a speed of 200 loses 120 and becomes 80, so both parts are scaled by 0.4.
void AAS_FrictionVelocity(vec3_t velocity, float friction, float stopspeed, float frametime) {
    float speed = sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]);
    // Guards the division by speed below.
    if (speed == 0) return;
    // Below stopspeed the loss no longer shrinks with the speed, so slow movement really ends: at
    // 50, with the same numbers, the loss is 60 and the result is clamped to 0.
    float control = speed < stopspeed ? stopspeed : speed;
    float newspeed = speed - frametime * control * friction;
    if (newspeed < 0) newspeed = 0;
    newspeed /= speed;
    velocity[0] *= newspeed;
    velocity[1] *= newspeed;
}

// Tests whether a player box moved along the line touches the given box. Go by the return value: a
// miss found by the quick test fills in fraction and endpos, but a miss found later leaves the
// trace as it came.
int AAS_LineEntersBox(AASTrace *trace, const vec3_t start, const vec3_t end, int presencetype, const vec3_t mins,
                      const vec3_t maxs) {
    vec3_t boxmins, boxmaxs, absmins, absmaxs;
    AAS_PresenceTypeBoundingBox(presencetype, boxmins, boxmaxs);
    // Growing the target by the player's box lets the mover be treated as a point. With a player
    // box from -15 to 15, a target from 100 to 200 becomes 85 to 215.
    VectorSubtract(mins, boxmaxs, absmins);
    VectorSubtract(maxs, boxmins, absmaxs);
    for (int i = 0; i < 3; i++) {
        // Both ends lie beyond the same side, so the line can't reach the box.
        if ((start[i] < absmins[i] && end[i] < absmins[i]) || (start[i] > absmaxs[i] && end[i] > absmaxs[i])) {
            trace->fraction = 1;
            VectorCopy(end, trace->endpos);
            return 0;
        }
    }
    vec3_t dir;
    VectorSubtract(end, start, dir);
    for (int i = 0; i < 3; i++) {
        // A line parallel to these faces can't cross them, and the division would be by zero.
        if (dir[i] == 0) continue;
        // The face a line entering the box crosses first on this axis.
        float plane = dir[i] > 0 ? absmins[i] : absmaxs[i];
        float frac = (plane - start[i]) / dir[i];
        // Outside 0 to 1 the crossing lies beyond the line's ends. A line that starts strictly
        // inside the box has its entry faces behind it, so the fractions are negative and no hit
        // is reported.
        if (frac < 0 || frac > 1) continue;
        vec3_t p;
        VectorMA(start, frac, dir, p);
        int j = (i + 1) % 3, k = (i + 2) % 3;
        // Crossing the face's plane is not enough; the point must also lie within the box on the
        // other two axes. The current axis needs no test, as the point was computed to lie on that
        // face.
        if (p[j] >= absmins[j] && p[j] <= absmaxs[j] && p[k] >= absmins[k] && p[k] <= absmaxs[k]) {
            trace->startsolid = 0;
            trace->fraction = frac;
            VectorCopy(p, trace->endpos);
            trace->ent = 0;
            trace->lastarea = 0;
            trace->area = 0;
            trace->planenum = 0;
            return 1;
        }
    }
    return 0;
}

// Two angle triples are markers for straight up and straight down, not real directions, and are
// matched exactly. Other angles give their forward vector.
void AAS_AnglesToMoveDir(const vec3_t angles, vec3_t movedir) {
    static const vec3_t up = {0, -1, 0}, down = {0, -2, 0};
    static const vec3_t movedirup = {0, 0, 1}, movedirdown = {0, 0, -1};
    if (angles[0] == up[0] && angles[1] == up[1] && angles[2] == up[2]) {
        VectorCopy(movedirup, movedir);
    } else if (angles[0] == down[0] && angles[1] == down[1] && angles[2] == down[2]) {
        VectorCopy(movedirdown, movedir);
    } else {
        AnglesToVectors(angles, movedir, nullptr, nullptr);
    }
}

// ---------------------------------------------------------------- prediction

struct aas_prediction_frame_t {
    aas_move_prediction_t *move;
    // Points at the local trace in PredictMovement, so this record must not outlive that call.
    const AASTrace *trace;
    int presencetype;
    int frame;
    float frametime;
    // Distance per frame, not per second. Being a pointer, it shows the current value without
    // being updated.
    const float *framevelocity;
};

// The one place where a finished prediction is written out. It returns 1 so that the caller can
// return its result directly.
static int AAS_EndPrediction(const aas_prediction_frame_t &f, const vec3_t endpos, int endarea, int stopevent,
                             int endcontents) {
    aas_move_prediction_t *move = f.move;
    VectorCopy(endpos, move->endpos);
    move->endarea = endarea;
    Com_CopyBytes(&move->trace, f.trace, sizeof(AASTrace));
    move->presencetype = f.presencetype;
    move->stopevent = stopevent;
    move->endcontents = endcontents;
    // Counts the frames completed before the current one: an event during the first frame reports
    // 0 frames and time 0, and one during the fourth reports 3 and, at 0.1 a frame, 0.3 seconds.
    move->frames = f.frame;
    move->time = f.frametime * f.frame;
    // Back from distance per frame to units per second.
    VectorScale(f.framevelocity, 1 / f.frametime, move->velocity);
    return 1;
}

// In each frame it applies gravity, friction and the command, slides the box along what it hits,
// then checks liquids and ground. It returns 1 with the move filled in, whether an event stopped
// it or the frames ran out, and 0 with the move cleared if there is no area world or a frame needs
// too many traces.
int PredictMovement(aas_move_prediction_t *move, int entnum, const vec3_t origin, int presencetype, int onground,
                    const vec3_t velocity, const vec3_t cmdmove, int cmdframes, int maxframes, float frametime,
                    int stopevent, int stopareanum, const vec3_t mins, const vec3_t maxs, int visualize) {
    const aas_settings_t &s = aassettings;
    // The conversions below divide by frametime, so zero must not get through.
    if (frametime <= 0) frametime = 0.1f;
    if (!mins || !maxs) stopevent &= ~SE_HITBOUNDINGBOX;   // no box to hit
    Com_FillBytes(move, 0, sizeof(*move));
    // No area world (a map without an area file, or after shutdown): nothing to move in.
    if (!aasworld.loaded) return 0;
    AASTrace trace;
    Com_FillBytes(&trace, 0, sizeof(trace));
    vec3_t org, framevel;
    VectorCopy(origin, org);
    // A small lift keeps the first trace from starting in the floor the player stands on.
    org[2] += 0.25f;
    // From here on velocity is held as distance per frame: 320 units a second at 0.1 becomes 32.
    VectorScale(velocity, frametime, framevel);
    int jumpframe = -1;

    // The presence type and frame number are copies, so the loop must refresh them; the trace and
    // velocity are seen through pointers.
    aas_prediction_frame_t f = {move, &trace, presencetype, 0, frametime, framevel};
    int n;
    for (n = 0; n < maxframes; n++) {
        f.frame = n;
        int swimming = AAS_IsSwimming(org);
        // A change of distance per frame. At frametime 0.1, gravity 800 gives 800 * 0.1 * 0.1 = 8
        // units.
        float gravity = (swimming ? s.phys_watergravity : s.phys_gravity) * 0.1f * frametime;
        framevel[2] -= gravity;

        // Dry ground uses the "water" friction setting and water the plain one, as tuned.
        if (onground || swimming) {
            float friction = swimming ? s.phys_friction : s.phys_waterfriction;
            vec3_t vel;
            VectorScale(framevel, 1 / frametime, vel);
            AAS_FrictionVelocity(vel, friction, s.phys_stopspeed, frametime);
            VectorScale(vel, frametime, framevel);
        }

        int crouch = 0;
        // After cmdframes the player coasts: gravity and friction go on without acceleration.
        if (n < cmdframes) {
            vec3_t wishdir;
            VectorCopy(cmdmove, wishdir);
            float maxvel = s.phys_maxwalkvelocity;
            float accelerate = s.phys_airaccelerate;
            int jumped = 0;
            if (onground) {
                if (cmdmove[2] < -300) {
                    crouch = 1;
                    maxvel = s.phys_maxcrouchvelocity;
                }
                if (!swimming && cmdmove[2] > 1) {
                    jumpframe = n;
                    // Replaces the vertical movement, including the gravity already taken off
                    // above, so gravity is subtracted again here. With the defaults at 0.1 this is
                    // 27 - 8 + 5 = 24 units for the frame.
                    framevel[2] = s.phys_jumpvel * frametime - gravity + 5;
                    wishdir[2] = 0;
                    jumped = 1;
                } else {
                    accelerate = s.phys_walkaccelerate;
                }
            }
            // Swimming overrides the ground limits, crouching included, and is the case that keeps
            // the vertical part of the command. A jump skips this, having set its own values.
            if (!jumped) {
                if (swimming) {
                    maxvel = s.phys_maxswimvelocity;
                    accelerate = s.phys_swimaccelerate;
                } else {
                    wishdir[2] = 0;
                }
            }
            // The length of the command is the wanted speed, capped by the current way of moving:
            // a command of 400 walks at 320.
            float wishspeed = VectorNormalize(wishdir);
            if (wishspeed > maxvel) wishspeed = maxvel;
            vec3_t vel;
            VectorScale(framevel, 1 / frametime, vel);
            AAS_AccelerateVelocity(vel, frametime, wishdir, wishspeed, accelerate);
            VectorScale(vel, frametime, framevel);
        }
        if (crouch) {
            // Once crouched, the player stands up again only where the area allows the normal
            // presence type, so the box can't grow into a low ceiling.
            presencetype = PRESENCE_CROUCH;
        } else if (presencetype == PRESENCE_CROUCH && (AAS_PresenceAtPoint(org) & PRESENCE_NORMAL)) {
            presencetype = PRESENCE_NORMAL;
        }
        f.presencetype = presencetype;

        // Move with sliding along what the box hits.
        vec3_t framestart, leftmove;
        VectorCopy(org, framestart);
        VectorCopy(framevel, leftmove);
        int numtraces = 0;
        do {
            // Counted anew in each frame. In a tight corner the slides could go on without end, so
            // the prediction is given up and the result cleared.
            if (++numtraces > MAX_FRAME_TRACES) {
                Com_FillBytes(move, 0, sizeof(*move));
                return 0;
            }
            vec3_t end;
            VectorAdd(org, leftmove, end);
            AAS_TraceBoundingBox(&trace, org, end, presencetype, entnum);
            if (visualize) {
                if (trace.startsolid) botimport.BotImport_Print(PRT_MESSAGE, "PredictMovement: start solid\n");
                AAS_ShowLine(org, trace.endpos, 1);
            }
            if (stopevent & (SE_TOUCHJUMPPAD | SE_TOUCHTELEPORTER | SE_ENTERAREA | SE_TOUCHCLUSTERPORTAL)) {
                int areas[20];
                vec3_t points[20];
                // The areas are examined in the order returned, and the first one with a wanted
                // event ends the prediction at its own point rather than at the end of the trace.
                int numareas = AAS_TraceAreas(org, trace.endpos, areas, points, 20);
                for (int i = 0; i < numareas; i++) {
                    int contents = aasworld.areasettings[areas[i]].contents;
                    int event = 0;
                    // Entering the wanted area takes precedence over its contents. Jump pads are
                    // ignored in frame 0, so a player who starts on one is not stopped at once.
                    if ((stopevent & SE_ENTERAREA) && areas[i] == stopareanum) {
                        event = SE_ENTERAREA;
                    } else if ((stopevent & SE_TOUCHJUMPPAD) && n > 0 && (contents & AREACONTENTS_JUMPPAD)) {
                        event = SE_TOUCHJUMPPAD;
                    } else if ((stopevent & SE_TOUCHTELEPORTER) && (contents & AREACONTENTS_TELEPORTER)) {
                        event = SE_TOUCHTELEPORTER;
                    } else if ((stopevent & SE_TOUCHCLUSTERPORTAL) && (contents & AREACONTENTS_CLUSTERPORTAL)) {
                        event = SE_TOUCHCLUSTERPORTAL;
                    }
                    if (event) return AAS_EndPrediction(f, points[i], areas[i], event, 0);
                }
            }
            if (stopevent & SE_HITBOUNDINGBOX) {
                AASTrace boxtrace;
                Com_FillBytes(&boxtrace, 0, sizeof(boxtrace));
                if (AAS_LineEntersBox(&boxtrace, org, trace.endpos, presencetype, mins, maxs)) {
                    return AAS_EndPrediction(f, boxtrace.endpos, AAS_PointAreaNum(boxtrace.endpos), SE_HITBOUNDINGBOX,
                                             0);
                }
            }
            VectorCopy(trace.endpos, org);
            if (trace.fraction < 1.0f) {
                const aas_plane_t *plane = &aasworld.planes[trace.planenum];
                if ((stopevent & SE_HITGROUNDAREA) && plane->normal[2] > s.phys_maxsteepness) {
                    // Lifted off the floor so that the lookup finds the area above it.
                    vec3_t up = {org[0], org[1], org[2] + 0.5f};
                    if (AAS_PointAreaNum(up) == stopareanum) {
                        return AAS_EndPrediction(f, org, stopareanum, SE_HITGROUNDAREA, 0);
                    }
                }
                // Stepping up is tried only against exactly vertical planes and not right after a
                // jump: for a jump in frame 4, frames 4 to 6 slide and frame 7 may step again.
                if (plane->normal[2] == 0 && (jumpframe < 0 || n - jumpframe > 2)) {
                    vec3_t stepend, stepstart;
                    // Probes a quarter unit into the wall, sweeping down from phys_maxstep above.
                    // With the default of 19, a step 16 high is found and climbed; a wall 24 high
                    // leaves the sweep starting in solid, and the player slides instead.
                    VectorMA(org, -0.25f, plane->normal, stepend);
                    VectorCopy(stepend, stepstart);
                    stepstart[2] += s.phys_maxstep;
                    AASTrace steptrace;
                    AAS_TraceBoundingBox(&steptrace, stepstart, stepend, presencetype, entnum);
                    if (!steptrace.startsolid && aasworld.planes[steptrace.planenum].normal[2] > s.phys_maxsteepness) {
                        // What is left of the move is carried on level from the top of the step,
                        // without the vertical speed.
                        VectorSubtract(end, steptrace.endpos, leftmove);
                        leftmove[2] = 0;
                        framevel[2] = 0;
                        if (visualize && steptrace.endpos[2] - org[2] > 0.125f) {
                            vec3_t top = {org[0], org[1], steptrace.endpos[2]};
                            AAS_ShowLine(org, top, 3);
                        }
                        org[2] = steptrace.endpos[2];
                        // Jumps to the loop condition. The wall trace still has a fraction below
                        // 1, so the rest of the move is traced from the new height.
                        continue;
                    }
                }
                float z0 = framevel[2];
                float d = DotProduct(leftmove, plane->normal);
                // Removes the part that points into the plane and keeps the part along it: on a
                // flat floor (10, 0, -8) becomes (10, 0, 0). The velocity gets the same treatment
                // so that later frames don't push into the surface again.
                VectorMA(leftmove, -d, plane->normal, leftmove);
                d = DotProduct(framevel, plane->normal);
                VectorMA(framevel, -d, plane->normal, framevel);
                if (plane->normal[2] > s.phys_maxsteepness) onground = 1;
                float z1 = framevel[2];
                if (stopevent & SE_HITGROUNDDAMAGE) {
                    float delta = 0;
                    if (z0 < 0 && z1 > z0) {
                        delta = onground ? z1 - z0 : z0;
                    } else if (onground) {
                        delta = z1 - z0;
                    }
                    // At frametime 0.1, delta * 10 is the change in units per second. The limit is
                    // passed above the square root of 400000, about 632, which is a free fall of
                    // some 250 units at gravity 800. Landing in water is exempt.
                    if (delta != 0 && !swimming && (delta * 10) * (delta * 10) * 0.0001f > 40) {
                        return AAS_EndPrediction(f, org, AAS_PointAreaNum(org), SE_HITGROUNDDAMAGE, 0);
                    }
                }
            }
        } while (trace.fraction < 1.0f);

        // Skipped while the player rises faster than 10 units a frame, as in the first part of a
        // jump.
        if (framevel[2] <= 10) {
            vec3_t feet = {org[0], org[1], org[2] - 22};
            int pc = AAS_PointContentsAt(feet);
            int areanum = AAS_PointAreaNum(org);
            int areacontents = areanum ? aasworld.areasettings[areanum].contents : 0;
            int event = 0;
            // Either the contents at the feet or the area's own contents are enough. Several bits
            // can be set together, and the result reports those that were asked for.
            if ((pc & 0x20) || (areacontents & AREACONTENTS_WATER)) event |= SE_ENTERWATER;
            if ((pc & 0x10) || (areacontents & AREACONTENTS_SLIME)) event |= SE_ENTERSLIME;
            if ((pc & 0x8) || (areacontents & AREACONTENTS_LAVA)) event |= SE_ENTERLAVA;
            if (event & stopevent) return AAS_EndPrediction(f, org, areanum, event & stopevent, pc);
        }

        // Decided afresh from the final position, replacing what the slide above noted.
        onground = AAS_IsOnGround(org, presencetype, entnum);
        if (!onground) {
            if (stopevent & SE_LEAVEGROUND) return AAS_EndPrediction(f, org, AAS_PointAreaNum(org), SE_LEAVEGROUND, 0);
            if (stopevent & SE_GAP) {
                // With the default barrier of 33 this looks 33 + 48 = 81 units down.
                vec3_t down = {org[0], org[1], org[2] - (s.phys_maxbarrier + 48)};
                AASTrace gaptrace;
                AAS_TraceBoundingBox(&gaptrace, org, down, PRESENCE_CROUCH, -1);
                // With the default step of 19, a floor more than 20 units below counts as a gap
                // and one 16 below does not. Water at the probe's end cancels it. The position
                // reported is the one before this frame's move, still short of the gap.
                if (!gaptrace.startsolid && gaptrace.endpos[2] < org[2] - s.phys_maxstep - 1 &&
                    !(AAS_PointContentsAt(down) & 0x20)) {
                    return AAS_EndPrediction(f, framestart, AAS_PointAreaNum(framestart), SE_GAP, 0);
                }
            }
        } else if (stopevent & SE_HITGROUND) {
            // Fires at the end of the first frame that finishes on the ground, so a player who
            // starts there and does not jump is stopped straight away.
            return AAS_EndPrediction(f, org, AAS_PointAreaNum(org), SE_HITGROUND, 0);
        }
    }
    // The frames ran out, so the full count is reported: 13 frames of 0.1 give 1.3 seconds, with a
    // stopevent of 0.
    f.frame = n;
    return AAS_EndPrediction(f, org, AAS_PointAreaNum(org), 0, 0);
}

int AAS_PredictEntityMovement(aas_move_prediction_t *move, int entnum, const vec3_t origin, int presencetype,
                              int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes, int maxframes,
                              float frametime, int stopevent, int stopareanum, int visualize) {
    // Without a box, PredictMovement drops SE_HITBOUNDINGBOX from the events, even if the caller
    // asked for it.
    return PredictMovement(move, entnum, origin, presencetype, onground, velocity, cmdmove, cmdframes, maxframes,
                           frametime, stopevent, stopareanum, nullptr, nullptr, visualize);
}

int AAS_PredictMovementToBox(aas_move_prediction_t *move, int entnum, const vec3_t origin, int presencetype,
                             int onground, const vec3_t velocity, const vec3_t cmdmove, int cmdframes, int maxframes,
                             float frametime, const vec3_t mins, const vec3_t maxs, int visualize) {
    // The box is the sole stop event, so a move that misses it runs through its frames.
    return PredictMovement(move, entnum, origin, presencetype, onground, velocity, cmdmove, cmdframes, maxframes,
                           frametime, SE_HITBOUNDINGBOX, 0, mins, maxs, visualize);
}

// ---------------------------------------------------------------- jumps

float AAS_SplashJumpZVelocity(const vec3_t origin, float splashdamage) {
    // Pitch 90 looks straight down, so forward is the direction of the shot at the player's feet.
    vec3_t viewangles = {90, 0, 0}, forward, right, start, end;
    AnglesToVectors(viewangles, forward, right, nullptr);
    VectorCopy(origin, start);
    start[2] += 8;
    VectorMA(start, 8, forward, start);
    VectorMA(start, 8, right, start);
    // The offsets add up to a start 8 units to the right of the origin and 8 below it.
    start[2] -= 8;
    VectorMA(start, 500, forward, end);
    bot_trace_result_t trace;
    AAS_BoxTrace(&trace, start, nullptr, nullptr, end, 1, 1);
    vec3_t raised = {origin[0], origin[1], origin[2] + 4}, v;
    VectorSubtract(trace.endpos, raised, v);
    // Half a point is lost for each unit between the impact and a point just above the origin. On
    // a flat floor 24 below the origin, the distance is about 29.1 and a splash of 120 leaves
    // 105.4.
    float points = splashdamage - 0.5f * VectorMagnitude(v);
    if (points < 0) points = 0;
    vec3_t dir;
    VectorSubtract(origin, trace.endpos, dir);
    VectorNormalize(dir);
    // Just the upward part of the push counts, added to a normal jump. Continuing that example,
    // 105.4 * 0.5 * 8 * 0.949 is about 400, which with 270 makes 670.
    return points * 0.5f * 1600.0f / 200.0f * dir[2] + aassettings.phys_jumpvel;
}

float AAS_RocketJumpZVelocity(const vec3_t origin) { return AAS_SplashJumpZVelocity(origin, 120); }

float AAS_BFGJumpZVelocity(const vec3_t origin) { return AAS_SplashJumpZVelocity(origin, 120); }

// Splits the jump into the rise to its top and the fall from there to the end height, then spreads
// the horizontal distance over the total time. With zvel 270, gravity 800 and equal heights, the
// time is 0.675 seconds: 200 units need 296 and are accepted, 250 need 370 and are refused at the
// limit of 320.
int AAS_JumpHorizontalVelocity(float zvel, const vec3_t start, const vec3_t end, float *velocity) {
    const aas_settings_t &s = aassettings;
    float t = zvel / s.phys_gravity;
    float drop = start[2] + 0.5f * s.phys_gravity * t * t - end[2];
    // The end lies above the top of the jump, so no horizontal speed would reach it.
    if (drop < 0) {
        *velocity = s.phys_maxvelocity;
        return 0;
    }
    float time = sqrtf(drop / (0.5f * s.phys_gravity)) + t;
    float dx = end[0] - start[0], dy = end[1] - start[1];
    float dist = sqrtf(dx * dx + dy * dy);
    float v = dist / time;   // with no time at all this is infinite and refused below
    // Written so that a division of zero by zero fails too, since a comparison with that result is
    // false.
    if (v <= s.phys_maxvelocity) {
        *velocity = v;
        return 1;
    }
    *velocity = s.phys_maxvelocity;
    return 0;
}

// Finds where to begin a run-up by predicting a short run backwards from the jump point, away from
// its landing point.
void AAS_JumpRunStart(const aas_reachability_t *reach, vec3_t runstart) {
    vec3_t hordir, start, cmdmove, velocity = {0, 0, 0};
    hordir[0] = reach->start[0] - reach->end[0];
    hordir[1] = reach->start[1] - reach->end[1];
    hordir[2] = 0;
    VectorNormalize(hordir);
    VectorCopy(reach->start, start);
    start[2] += 1;
    VectorScale(hordir, 400, cmdmove);
    aas_move_prediction_t move;
    // One frame of command and one of coasting. With the defaults on open, level ground this
    // covers 32 + 28.8, about 61 units.
    AAS_PredictEntityMovement(&move, -1, start, PRESENCE_NORMAL, 1, velocity, cmdmove, 1, 2, 0.1f,
                              SE_ENTERWATER | SE_ENTERSLIME | SE_ENTERLAVA | SE_HITGROUNDDAMAGE | SE_GAP, 0, 0);
    VectorCopy(move.endpos, runstart);
    // If the run-up would cross slime or lava or end in a hard fall, the jump starts from its own
    // start point. Water and gaps keep the predicted position, which for a gap is the last one
    // before it.
    if (move.stopevent & (SE_ENTERSLIME | SE_ENTERLAVA | SE_HITGROUNDDAMAGE)) VectorCopy(start, runstart);
}

void AAS_PredictionTest(int entnum, const vec3_t origin, const vec3_t dir) {
    vec3_t velocity = {0, 0, 0}, cmdmove;
    VectorScale(dir, 400, cmdmove);
    // Above 1 and with the player on the ground, so the first frame jumps.
    cmdmove[2] = 224;
    aas_move_prediction_t move;
    AAS_PredictEntityMovement(&move, entnum, origin, PRESENCE_NORMAL, 1, velocity, cmdmove, 13, 13, 0.1f, SE_HITGROUND,
                              0, 1);
    if (move.stopevent & SE_LEAVEGROUND) botimport.BotImport_Print(PRT_MESSAGE, "leave ground\n");
}
