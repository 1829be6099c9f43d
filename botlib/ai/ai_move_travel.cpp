// Movement to a goal: one step per frame finds where the bot stands, keeps or chooses the
// reachability toward the goal and runs the mover of its travel type: a travel mover for a
// bot that stands, swims or climbs, a finish mover for one in the air. Speeds above 400
// are passed as computed; BotActionMove clamps them.
#include "botlib/ai/ai_move_local.h"

#include "core/core.h"

#include <math.h>
#include <string.h>

// Caps a distance before it is scaled into a speed, so a mover slows down near its target. For
// example 6 * BotMove_Min(dist, 60) gives 120 at 20 units and stays at 360 from 60 units on.
static float BotMove_Min(float a, float b) { return a < b ? a : b; }

// The flag is cleared and tested anew in BotMove_ToGoal before a mover runs, so within a step it
// reflects the bot's position in that step.
static int BotMove_Swimming(const BotMoveState *ms) { return (ms->moveflags & MFL_SWIMMING) != 0; }

// Direction to a point, its z kept only while swimming; the distance.
static float BotMove_DirectionTo(const BotMoveState *ms, const vec3_t to, vec3_t dir) {
    VectorSubtract(to, ms->origin, dir);
    // Dropping z before normalizing makes the returned distance horizontal as well, so a walking
    // bot under or above the point counts as being at it.
    if (!BotMove_Swimming(ms)) dir[2] = 0;
    return VectorNormalize(dir);
}

// Sends the move and records its direction for the caller. Movers that jump, stand still or call
// BotActionMove themselves must fill movedir on their own.
static void BotMove_Go(BotMoveState *ms, const vec3_t dir, float speed, bot_move_outcome_t *result) {
    BotActionMove(ms->client, dir, speed);
    VectorCopy(dir, result->movedir);
}

// How long a chosen reachability may be pursued, in the unit of AAS_CurrentTime. The caller adds
// the current time and stores the sum in reachability_time; BotMove_KeepsReachability drops the
// reachability once that moment has passed. An unknown type prints an error and gets 8.
float BotMove_ReachabilityTimeout(const aas_reachability_t *reach) {
    // The mask strips the extra flag bits that traveltype can carry; without it a flagged type
    // would match none of the cases.
    switch (reach->traveltype & TRAVELTYPE_MASK) {
    case TRAVEL_WALK:
    case TRAVEL_CROUCH:
    case TRAVEL_BARRIERJUMP:
    case TRAVEL_JUMP:
    case TRAVEL_WALKOFFLEDGE:
    case TRAVEL_SWIM:
    case TRAVEL_WATERJUMP:
    case TRAVEL_TELEPORT: return 5;
    case TRAVEL_LADDER:
    case TRAVEL_ROCKETJUMP:
    case TRAVEL_BFGJUMP: return 6;
    case TRAVEL_ELEVATOR:
    case TRAVEL_JUMPPAD:
    case TRAVEL_FUNCBOB: return 10;
    case TRAVEL_GRAPPLEHOOK: return 8;
    default:
        botimport.BotImport_Print(PRT_ERROR, "travel type %d not implemented yet\n",
                                  reach->traveltype & TRAVELTYPE_MASK);
        return 8;
    }
}

// Predicts where a free fall crosses the height of target and returns the direction and speed that
// correct the horizontal miss. The fall is simulated in at most 50 steps of 0.1 seconds, so a
// crossing later than 5 seconds is not found and gives 0.
int BotMove_SteerFall(const vec3_t origin, const vec3_t velocity, const vec3_t target, vec3_t dir, float *speed) {
    vec3_t org, v;
    VectorCopy(origin, org);
    // From here v is the displacement per 0.1 second step, not a velocity. Gravity therefore
    // enters as g * 0.1 * 0.1: with a gravity of 800, each step lowers v[2] by 8 units.
    VectorScale(velocity, 0.1f, v);
    int i;
    for (i = 0; i < 50; i++) {
        v[2] -= botmove.sv_gravity->value * 0.01f;
        // Only a falling step can end the search, so a bot that rises past the target height is
        // followed over the top and down again. The break comes before the step is added, leaving
        // org at the last point before the crossing.
        if (v[2] < 0 && org[2] + v[2] < target[2]) break;
        VectorAdd(org, v, org);
    }
    // The height was not reached within the simulated time. The caller has to pick another
    // direction, as BotMove_FallOnto does.
    if (i >= 50) {
        VectorClear(dir);
        *speed = 400;
        return 0;
    }
    // The fraction of the last step needed to reach the target height. With org 10 units above the
    // target and v[2] at -40, t is 0.25, so a quarter of the step's horizontal movement is added
    // too. The landing point then has the target's height and the difference to it is horizontal.
    float t = (target[2] - org[2]) / v[2];
    vec3_t landing;
    VectorMA(org, t, v, landing);
    VectorSubtract(target, landing, dir);
    // The miss sets the speed: 10 units off give 130, 32 or more give 416.
    float dist = VectorNormalize(dir);
    *speed = 13 * BotMove_Min(dist, 32);
    return 1;
}

// ---------------------------------------------------------------- grapple

static int BotMove_HookState(const BotMoveState *ms) {
    // Result 2 means the hook is pulling the bot, 1 that a grapple missile is among the entities,
    // 0 neither. The flag is tested first, which also spares the scan of the entity table.
    if (ms->moveflags & MFL_GRAPPLEPULL) return 2;
    int missile = (int)botmove.entitytypemissile->value;
    int grapple = (int)botmove.weapindex_grapple->value;
    for (int i = 0; i < aasworld.maxentities; i++) {
        const aas_entity_data_t &e = aasworld.entities[i].i;
        if (e.type == missile && e.extra[BOTAI_ENTITY_WEAPON] == grapple) return 1;
    }
    return 0;
}

// Only the offhand grapple is switched by console commands. The weapon grapple is held by
// attacking on each step, so BotMove_Grapple lets go of it by not pressing attack.
static void BotMove_GrappleOffCommand(const BotMoveState *ms) {
    if (botmove.offhandgrapple->value) BotActionCommand(ms->client, botmove.cmd_grappleoff->string);
}

// Lets go of a hook once the current reachability is no longer a grapple one. BotMove_ToGoal calls
// this before it checks the goal and the world, so the hook is dropped even in a step that fails
// there.
static void BotMove_ReleaseStaleHook(BotMoveState *ms) {
    aas_reachability_t reach;
    AAS_CopyReachability(ms->lastreachnum, &reach);
    if ((reach.traveltype & TRAVELTYPE_MASK) == TRAVEL_GRAPPLEHOOK) return;
    // The time counts as well as the flag because BotMove_Grapple sets it while still lining up
    // the shot. Clearing both makes the off command go out once and not on each later step.
    if ((ms->moveflags & MFL_ACTIVEGRAPPLE) || ms->grapplevisible_time) {
        BotMove_GrappleOffCommand(ms);
        ms->moveflags &= ~MFL_ACTIVEGRAPPLE;
        ms->grapplevisible_time = 0;
    }
}

// Runs as travel mover and as finish mover, since the bot leaves the ground while it is pulled. It
// has three phases: after a release it does nothing more, with an active hook it decides between
// holding and letting go, and otherwise it walks to the start, aims at the end and fires.
static bot_move_outcome_t BotMove_Grapple(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    float now = AAS_CurrentTime();
    int offhand = botmove.offhandgrapple->value != 0;
    // The reset flag is set when the hook is let go and stays until BotMove_ToGoal chooses a new
    // reachability. Until then this branch prevents a second shot.
    if (ms->moveflags & MFL_GRAPPLERESET) {
        BotMove_GrappleOffCommand(ms);
        ms->moveflags &= ~MFL_ACTIVEGRAPPLE;
        return result;
    }
    if (!offhand) {
        result.flags |= MOVERESULT_MOVEMENTWEAPON;
        result.weapon = (int)botmove.weapindex_grapple->value;
    }
    if (ms->moveflags & MFL_ACTIVEGRAPPLE) {
        int state = BotMove_HookState(ms);
        vec3_t dir;
        float g = BotMove_HorizontalDirection(ms->origin, reach->end, dir);
        int hold;
        // Close to the end the hook is held only while the bot still gains at least 1 unit per
        // step. Once it hangs there without progress, it is dropped at once, with no grace time.
        if (state && g < 48) {
            // Farther out the hook is held while it flies, or while it pulls and gains at least 2
            // units. With a last distance of 300, a pull to 298 counts as progress and one to 299
            // does not.
            hold = ms->lastgrappledist - g >= 1;
        } else if (state && !(state == 2 && g > ms->lastgrappledist - 2)) {
            ms->grapplevisible_time = now;
            hold = 1;
        } else {
            // No hook, or a stalled pull: tolerated for 0.4 seconds after the last good step. This
            // bridges the moment between firing and the missile showing up in the entity table.
            hold = now - 0.4f <= ms->grapplevisible_time;
        }
        if (hold) {
            // The weapon grapple needs the attack pressed again on each step; the offhand one
            // stays out after its command.
            if (!offhand) BotActionAttack(ms->client);
            ms->lastgrappledist = g;
        } else {
            BotMove_GrappleOffCommand(ms);
            ms->moveflags &= ~MFL_ACTIVEGRAPPLE;
            ms->moveflags |= MFL_GRAPPLERESET;
            // A time of 0 lies in the past, so the next step on the ground, in water or at a
            // ladder chooses a new reachability.
            ms->reachability_time = 0;
        }
        return result;
    }
    // Refreshed on every step up to the shot, so the grace time above starts at the moment of
    // firing.
    ms->grapplevisible_time = now;
    vec3_t dir, eye, todest;
    float s = BotMove_DirectionTo(ms, reach->start, dir);
    VectorAdd(ms->origin, ms->viewoffset, eye);
    VectorSubtract(reach->end, eye, todest);
    VectorToAngles(todest, result.ideal_viewangles);
    result.flags |= MOVERESULT_MOVEMENTVIEW;
    // Fires only when within 5 units of the start and with pitch and yaw both less than 2 degrees
    // off, compared with the view the bot has now. The wanted view is reported on each step, so
    // the caller can turn the bot while it walks up.
    if (s < 5 && fabsf(BotMove_AngleDelta(result.ideal_viewangles[0], ms->viewangles[0])) < 2 &&
        fabsf(BotMove_AngleDelta(result.ideal_viewangles[1], ms->viewangles[1])) < 2) {
        static const vec3_t point = {0, 0, 0};
        bot_trace_result_t trace;
        // A box with zero size is a plain line from the eye to the hook point.
        AAS_BoxTrace(&trace, eye, point, point, reach->end, ms->entitynum, BOTAI_CONTENTS_SOLID);
        vec3_t miss;
        VectorSubtract(reach->end, trace.endpos, miss);
        // The line is stopped more than 16 units before the hook point, so the hook would catch on
        // something else. The step reports failure and does not fire.
        if (VectorMagnitude(miss) > 16) {
            result.failure = 1;
            return result;
        }
        if (offhand) {
            BotActionCommand(ms->client, botmove.cmd_grappleon->string);
        } else {
            BotActionAttack(ms->client);
        }
        ms->moveflags |= MFL_ACTIVEGRAPPLE;
        // A distance larger than any real one, so the first step with the hook out counts as
        // progress in the tests above.
        ms->lastgrappledist = 999999;
    } else {
        BotMove_DetectBlocker(ms, dir, 1, &result);
        // Slows within 70 units of the start: 50 units give 200, 10 units give 40.
        BotMove_Go(ms, dir, s < 70 ? 4 * s : 400, &result);
    }
    // reachareanum is the area the bot was in when this reachability was chosen. Once the bot has
    // drifted out of it, the time is expired so that the next choice starts from where it really
    // stands.
    if (ms->areanum && ms->areanum != ms->reachareanum) ms->reachability_time = 0;
    return result;
}

// ---------------------------------------------------------------- travel movers

static bot_move_outcome_t BotMove_Walk(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t hordir;
    // Heads for the start of the reachability first and for its end from 10 units on. The blocker
    // check looks along the way to the start, even in the step that switches to the end.
    float dist = BotMove_HorizontalDirection(ms->origin, reach->start, hordir);
    BotMove_DetectBlocker(ms, hordir, 1, &result);
    // dist is replaced along with the direction, so the crouch test below measures to whichever
    // point is now the target.
    if (dist < 10) dist = BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
    // The area ahead has no room for a standing bot, so it crouches in the last 20 units before
    // the target point.
    if (!(AAS_AreaPresenceType(reach->areanum) & PRESENCE_NORMAL) && dist < 20) BotActionCrouch(ms->client);
    // A gap ahead limits the speed by its distance: at 50 units the bot runs at 140 or walks at
    // 70. A result of 0 or less sets no limit.
    float gap = BotMove_DistanceToGap(ms->origin, hordir, ms->entitynum);
    float speed;
    if (ms->moveflags & MFL_WALK) {
        BotActionWalk(ms->client);
        speed = gap > 0 ? 20 + gap : 200;
    } else {
        speed = gap > 0 ? 40 + 2 * gap : 400;
    }
    BotMove_Go(ms, hordir, speed, &result);
    return result;
}

// The finish mover of walking; the dispatch does not use it.
bot_move_outcome_t BotMove_AirWalk(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t hordir;
    float dist = BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
    // Full air speed here is 300, falling by 3 for each unit below 100.
    BotMove_Go(ms, hordir, 3 * BotMove_Min(dist, 100), &result);
    return result;
}

// Goes straight for the end without visiting the start, crouched on each step so that the bot does
// not stand up under a low ceiling.
static bot_move_outcome_t BotMove_Crouch(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t hordir;
    BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
    BotMove_DetectBlocker(ms, hordir, 1, &result);
    BotActionCrouch(ms->client);
    BotMove_Go(ms, hordir, 400, &result);
    return result;
}

// Walks to the start, slowing below 60 units, and jumps within 9. The jump step sends no movement;
// the forward push over the barrier comes from BotMove_AirBarrierJump once the bot is in the air.
static bot_move_outcome_t BotMove_BarrierJump(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t hordir;
    float dist = BotMove_HorizontalDirection(ms->origin, reach->start, hordir);
    BotMove_DetectBlocker(ms, hordir, 1, &result);
    if (dist < 9) {
        BotActionJump(ms->client);
    } else {
        BotMove_Go(ms, hordir, 6 * BotMove_Min(dist, 60), &result);
    }
    // Needed for the jump branch, which does not pass through BotMove_Go.
    VectorCopy(hordir, result.movedir);
    return result;
}

// Swims toward the start in all three dimensions, so depth is corrected too, and looks where it
// swims. The end is not used: when the bot gets into another area, BotMove_KeepsReachability gives
// up this reachability and the next one is chosen.
static bot_move_outcome_t BotMove_Swim(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t dir;
    VectorSubtract(reach->start, ms->origin, dir);
    VectorNormalize(dir);
    BotMove_DetectBlocker(ms, dir, 1, &result);
    BotMove_Go(ms, dir, 400, &result);
    VectorToAngles(dir, result.ideal_viewangles);
    result.flags |= MOVERESULT_SWIMVIEW;
    return result;
}

static bot_move_outcome_t BotMove_WaterJump(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t dir, hordir;
    VectorSubtract(reach->end, ms->origin, dir);
    // The aim is lifted above the end by 15 units plus a random part, so the attempts differ from
    // step to step.
    dir[2] += 15 + BotAI_CRandom() * 40;
    VectorNormalize(dir);
    float dist = BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
    // No BotActionMove is sent here. The bot is driven by the action flags and the view direction,
    // with the second flag added within 40 horizontal units of the end.
    BotActionFlag0200(ms->client);
    if (dist < 40) BotActionFlag0020(ms->client);
    VectorToAngles(dir, result.ideal_viewangles);
    result.flags |= MOVERESULT_MOVEMENTVIEW;
    VectorCopy(dir, result.movedir);
    return result;
}

// Climbs by view and action flag with a move of speed zero. It serves as finish mover too, because
// a bot on a ladder may count as being in the air.
static bot_move_outcome_t BotMove_Ladder(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t dir, viewdir;
    VectorSubtract(reach->end, ms->origin, dir);
    VectorNormalize(dir);
    VectorCopy(dir, viewdir);
    // Tripling z makes the view steeper than the real direction. For a direction of (0.8, 0, 0.6)
    // the view rises from about 37 to about 66 degrees; movedir keeps the true direction.
    viewdir[2] = 3 * dir[2];
    VectorToAngles(viewdir, result.ideal_viewangles);
    static const vec3_t still = {0, 0, 0};
    BotActionMove(ms->client, still, 0);
    BotActionFlag0200(ms->client);
    result.flags |= MOVERESULT_MOVEMENTVIEW;
    VectorCopy(dir, result.movedir);
    return result;
}

static bot_move_outcome_t BotMove_LedgeDrop(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t dir, hordir;
    VectorSubtract(reach->start, ms->origin, dir);
    VectorNormalize(dir);
    // The first check looks along the full direction to the start, the one further down along the
    // horizontal direction finally taken.
    BotMove_DetectBlocker(ms, dir, 1, &result);
    float dx = reach->end[0] - reach->start[0], dy = reach->end[1] - reach->start[1];
    // Horizontal length of the reachability. Below 20 units it is an almost vertical drop, where
    // speed would carry the bot past the landing point.
    float reachhordist = sqrtf(dx * dx + dy * dy);
    float s = BotMove_HorizontalDirection(ms->origin, reach->start, hordir);
    float speed;
    // Near the edge the bot already turns to the end, so that it leaves the ledge in the right
    // direction. A short drop is taken at 100; a longer one uses the horizontal speed computed for
    // a fall with no upward speed, or 400 if there is no solution.
    if (s < 48) {
        BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
        if (reachhordist < 20) {
            speed = 100;
        } else if (!AAS_JumpHorizontalVelocity(0, reach->start, reach->end, &speed)) {
            speed = 400;
        }
    } else {
        // Before a vertical drop the approach slows down: 400 at 64 units or more, 344 at 50.
        speed = reachhordist < 20 ? 144 + 4 * BotMove_Min(s, 64) : 400;
    }
    BotMove_DetectBlocker(ms, hordir, 1, &result);
    BotMove_Go(ms, hordir, speed, &result);
    return result;
}

// Takes a run-up before the jump: the bot first goes back to a run-up point, then runs at the end
// and jumps close to the start. Which of the two it does is worked out from its position on each
// step, with no stored phase.
static bot_move_outcome_t BotMove_Jump(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t runstart, rundir;
    // rundir points from the jump start back toward the run start, away from the jump.
    AAS_JumpRunStart(reach, runstart);
    BotMove_HorizontalDirection(reach->start, runstart, rundir);
    // The run-up point: as far back as 80 units while still inside the area the jump starts in.
    float last = 0;
    int whole = 1;
    // Samples at 0, 10, up to 70 units back, taken 2 units above the start. If all eight lie in
    // the area, the full 80 is used. If the one at 40 is the first outside, the run-up is 30, and
    // if the very first fails, it shrinks to the start itself.
    for (float d = 0; d < 80; d += 10) {
        vec3_t p;
        VectorMA(reach->start, d, rundir, p);
        p[2] = reach->start[2] + 2;
        if (AAS_PointAreaNum(p) != ms->reachareanum) {
            whole = 0;
            break;
        }
        last = d;
    }
    vec3_t runup;
    VectorMA(reach->start, whole ? 80 : last, rundir, runup);
    vec3_t a, b, hordir;
    // a and b point to the bot from the start and from the run-up point. When they are nearly
    // opposite, the bot is between the two and is on its run.
    float da = BotMove_HorizontalDirection(reach->start, ms->origin, a);
    float db = BotMove_HorizontalDirection(runup, ms->origin, b);
    // Being within 5 units of the run-up point begins the run; on the following steps the opposite
    // directions keep it going. With no run-up, both points coincide and a equals b, so only the
    // distance can start it, and the bot jumps at once because it is within 24 units.
    if (DotProduct(a, b) < -0.8f || db < 5) {
        BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
        if (da < 24) {
            BotActionJump(ms->client);
        } else if (da < 32) {
            BotActionToggle8000(ms->client);
        }
        BotMove_Go(ms, hordir, 600, &result);
        // Marks the jump as really begun. BotMove_AirJump does nothing without this, so it is set
        // during the run, before the bot leaves the ground.
        ms->jumpreach = ms->lastreachnum;
    } else {
        BotMove_HorizontalDirection(ms->origin, runup, hordir);
        BotMove_Go(ms, hordir, 5 * BotMove_Min(db, 80), &result);
    }
    return result;
}

static bot_move_outcome_t BotMove_Teleport(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    // Already through the teleporter: walking on toward the start would lead away from the exit,
    // so the outcome stays empty.
    if (ms->moveflags & MFL_TELEPORTED) return result;
    vec3_t dir;
    float dist = BotMove_DirectionTo(ms, reach->start, dir);
    BotMove_DetectBlocker(ms, dir, 1, &result);
    BotMove_Go(ms, dir, dist < 30 ? 200 : 400, &result);
    if (BotMove_Swimming(ms)) result.flags |= MOVERESULT_SWIMVIEW;
    return result;
}

// Only walks onto the pad. The flight is steered by BotMove_AirJumpPad.
static bot_move_outcome_t BotMove_JumpPad(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t hordir;
    BotMove_HorizontalDirection(ms->origin, reach->start, hordir);
    BotMove_DetectBlocker(ms, hordir, 1, &result);
    BotMove_Go(ms, hordir, 400, &result);
    return result;
}

// Goes to the start while looking straight down, then jumps and fires in the same step. The weapon
// is selected and the view set on each step of the approach, so both can be ready when the start
// is reached.
static bot_move_outcome_t BotMove_WeaponJump(BotMoveState *ms, const aas_reachability_t *reach, int weapon) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t hordir;
    float dist = BotMove_HorizontalDirection(ms->origin, reach->start, hordir);
    VectorToAngles(hordir, result.ideal_viewangles);
    // Pitch 90 is straight down. The yaw comes from the direction to the start, and both must be
    // within 5 degrees before the shot.
    result.ideal_viewangles[0] = 90;
    if (dist < 5 && fabsf(BotMove_AngleDelta(result.ideal_viewangles[0], ms->viewangles[0])) < 5 &&
        fabsf(BotMove_AngleDelta(result.ideal_viewangles[1], ms->viewangles[1])) < 5) {
        BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
        BotActionJump(ms->client);
        BotActionAttack(ms->client);
        BotMove_Go(ms, hordir, 800, &result);
        // Lets BotMove_AirWeaponJump steer the flight; without it a bot that merely fell would be
        // left alone.
        ms->jumpreach = ms->lastreachnum;
    } else {
        BotMove_Go(ms, hordir, 5 * BotMove_Min(dist, 80), &result);
    }
    // Computed again because the firing step has turned hordir from the start to the end.
    VectorToAngles(hordir, result.ideal_viewangles);
    result.ideal_viewangles[0] = 90;
    // The view is set directly and reported with MOVERESULT_MOVEMENTVIEWSET, where other movers
    // only return a wanted view with MOVERESULT_MOVEMENTVIEW.
    BotActionView(ms->client, result.ideal_viewangles);
    result.flags |= MOVERESULT_MOVEMENTVIEWSET;
    BotActionSelectWeapon(ms->client, weapon);
    result.flags |= MOVERESULT_MOVEMENTWEAPON;
    result.weapon = weapon;
    return result;
}

// Elevator and bobbing platform steps, shared by both movers.

// On the mover: toward the reachability end (a barrier jump off it when one starts).
static void BotMove_RideToEnd(BotMoveState *ms, const aas_reachability_t *reach, bot_move_outcome_t *result) {
    vec3_t hordir;
    BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
    if (!BotMove_TryBarrierJump(ms, hordir, 100)) BotActionMove(ms->client, hordir, 400);
    VectorCopy(hordir, result->movedir);
}

// On the mover: toward its bottom centre.
static void BotMove_RideToCentre(BotMoveState *ms, const aas_reachability_t *reach, bot_move_outcome_t *result) {
    vec3_t bottomcenter, hordir;
    BotMove_MoverBaseCentre(reach, bottomcenter);
    float dist = BotMove_HorizontalDirection(ms->origin, bottomcenter, hordir);
    // Within 10 units of the centre the bot stands still, which avoids pacing to and fro. movedir
    // is reported all the same.
    if (dist > 10) BotActionMove(ms->client, hordir, 4 * BotMove_Min(dist, 100));
    VectorCopy(hordir, result->movedir);
}

// Moves unless a barrier jump starts instead (not while swimming).
static void BotMove_MoveOrJump(BotMoveState *ms, const vec3_t dir, float speed, bot_move_outcome_t *result) {
    if (BotMove_Swimming(ms) || !BotMove_TryBarrierJump(ms, dir, 50)) BotActionMove(ms->client, dir, speed);
    VectorCopy(dir, result->movedir);
}

// Near the end but off the mover: the vector to the end is passed as it is.
static void BotMove_StepOff(BotMoveState *ms, const aas_reachability_t *reach, bot_move_outcome_t *result) {
    vec3_t dir;
    VectorSubtract(reach->end, ms->origin, dir);
    // The speed falls by 6 per unit below 60 units. At 5 or less no move is sent, which is the
    // case within about 0.8 units.
    float speed = 6 * BotMove_Min(VectorMagnitude(dir), 60);
    if (speed > 5) BotMove_MoveOrJump(ms, dir, speed, result);
    if (BotMove_Swimming(ms)) result->flags |= MOVERESULT_SWIMVIEW;
    // The ride is over, so the reachability expires and the next step chooses a new one.
    ms->reachability_time = 0;
}

// Keeps the bot at the start while the platform is elsewhere. The waiting flag and the given type
// tell the caller that standing still is intended here and what it is waiting for.
static void BotMove_WaitAtStart(BotMoveState *ms, const aas_reachability_t *reach, int resulttype,
                                bot_move_outcome_t *result) {
    vec3_t dir;
    float dist = BotMove_DirectionTo(ms, reach->start, dir);
    BotMove_DetectBlocker(ms, dir, 0, result);
    float speed = 6 * BotMove_Min(dist, 60);
    if (speed > 5) BotMove_MoveOrJump(ms, dir, speed, result);
    result->flags |= MOVERESULT_WAITING;
    result->type = resulttype;
    if (BotMove_Swimming(ms)) result->flags |= MOVERESULT_SWIMVIEW;
}

// Gets onto a platform that is in place, by way of the start or straight to its bottom centre.
static void BotMove_Board(BotMoveState *ms, const aas_reachability_t *reach, bot_move_outcome_t *result) {
    vec3_t u, v, bottomcenter;
    float s = BotMove_DirectionTo(ms, reach->start, u);
    BotMove_MoverBaseCentre(reach, bottomcenter);
    float m = BotMove_DirectionTo(ms, bottomcenter, v);
    const float *dir = v;
    float dist = m;
    // The start is used only if it is at least 20 units off, no farther than the centre and not in
    // the opposite direction. With the start at 60 and the centre at 100 units ahead the bot goes
    // to the start; at 15 units from the start it turns to the centre.
    if (s >= 20 && s <= m && DotProduct(u, v) >= 0) {
        dir = u;
        dist = s;
    }
    BotMove_DetectBlocker(ms, dir, 0, result);
    BotMove_MoveOrJump(ms, dir, 6 * BotMove_Min(dist, 60), result);
    if (BotMove_Swimming(ms)) result->flags |= MOVERESULT_SWIMVIEW;
}

// Picks the phase of the ride from the present positions. The test for being near the end must
// come before the one for the platform being down: a bot that has just stepped off at the top
// would otherwise be sent back to wait at the start.
static bot_move_outcome_t BotMove_Elevator(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    if (BotMove_StandsOnMover(ms->origin, ms->entitynum, reach)) {
        // Vertical distance to the end, up or down, cut to whole units. Below the barrier height
        // the bot can leave the platform; until then it stays near the centre.
        int height = (int)(ms->origin[2] - reach->end[2]);
        if (height < 0) height = -height;
        if (height < botmove.sv_maxbarrier->value) {
            BotMove_RideToEnd(ms, reach, &result);
        } else {
            BotMove_RideToCentre(ms, reach, &result);
        }
        return result;
    }
    vec3_t d;
    VectorSubtract(reach->end, ms->origin, d);
    if (VectorMagnitude(d) < 64) {
        BotMove_StepOff(ms, reach, &result);
    } else if (!BotMove_MoverIsDown(reach)) {
        BotMove_WaitAtStart(ms, reach, RESULTTYPE_ELEVATORUP, &result);
    } else {
        BotMove_Board(ms, reach, &result);
    }
    return result;
}

// Start, end and current position of a bobbing platform: the face number holds the model
// (low 16 bits) and spawn flags (high 16), the edge number the start and end coordinates
// on the moving axis as two signed 16-bit halves.
int BotFuncBobStartEnd(const aas_reachability_t *reach, vec3_t start, vec3_t end, vec3_t origin) {
    int modelnum = reach->facenum & 0xFFFF;
    // Masked after the shift because facenum is signed and a negative value would fill the upper
    // bits with ones.
    int spawnflags = (reach->facenum >> 16) & 0xFFFF;
    vec3_t angles = {0, 0, 0}, mins, maxs, mid, entorigin;
    AAS_BSPModelBounds(modelnum, angles, mins, maxs, nullptr);
    // The centre of the model's bounds supplies the two coordinates that do not move, so the three
    // points differ only along the moving axis.
    for (int i = 0; i < 3; i++) mid[i] = (mins[i] + maxs[i]) * 0.5f;
    // Spawn flag bit 1 selects x, bit 2 selects y, and neither means the platform moves
    // vertically. Bit 1 wins if both are set.
    int axis = (spawnflags & 1) ? 0 : (spawnflags & 2) ? 1 : 2;
    VectorCopy(mid, start);
    VectorCopy(mid, end);
    VectorCopy(mid, origin);
    // The cast to int16_t restores the sign. An edgenum of 0xFFC00100 gives a start of -64 and an
    // end of 256.
    start[axis] = (float)(int16_t)((reach->edgenum >> 16) & 0xFFFF);
    end[axis] = (float)(int16_t)(reach->edgenum & 0xFFFF);
    // Without an entity for the model, start and end are zeroed, origin stays at the model's
    // centre and 0 is returned.
    if (!AAS_MoverOrigin(modelnum, entorigin)) {
        botimport.BotImport_Print(PRT_MESSAGE, "BotFuncBobStartEnd: no entity with model %d\n", modelnum);
        VectorClear(start);
        VectorClear(end);
        return 0;
    }
    // The entity's offset along the axis is added to the model's centre, giving the platform's
    // position now.
    origin[axis] += entorigin[axis];
    return 1;
}

static float BotMove_PointDistance(const vec3_t a, const vec3_t b) {
    vec3_t d;
    VectorSubtract(b, a, d);
    return VectorMagnitude(d);
}

// Same phases as BotMove_Elevator, with the platform's position on its path in place of a height.
// The bot gets off within 24 units of the path's end and boards within 16 of its start.
static bot_move_outcome_t BotMove_BobbingPlatform(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t bobstart, bobend, bobnow;
    BotFuncBobStartEnd(reach, bobstart, bobend, bobnow);
    if (BotMove_StandsOnMover(ms->origin, ms->entitynum, reach)) {
        if (BotMove_PointDistance(bobnow, bobend) < 24) {
            BotMove_RideToEnd(ms, reach, &result);
        } else {
            BotMove_RideToCentre(ms, reach, &result);
        }
        return result;
    }
    // Tested before the platform's position, so that a bot which has got off at the end is not
    // sent back to the start to wait.
    if (BotMove_PointDistance(ms->origin, reach->end) < 64) {
        BotMove_StepOff(ms, reach, &result);
    } else if (BotMove_PointDistance(bobnow, bobstart) > 16) {
        BotMove_WaitAtStart(ms, reach, RESULTTYPE_WAITFORFUNCBOBBING, &result);
    } else {
        BotMove_Board(ms, reach, &result);
    }
    return result;
}

// ---------------------------------------------------------------- finish movers

static bot_move_outcome_t BotMove_AirBarrierJump(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    // No forward push while the bot still rises at 250 or more; until then the outcome is empty.
    if (ms->velocity[2] < 250) {
        vec3_t hordir;
        BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
        BotMove_DetectBlocker(ms, hordir, 1, &result);
        BotMove_Go(ms, hordir, 400, &result);
    }
    return result;
}

static bot_move_outcome_t BotMove_AirJump(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    // Set by BotMove_Jump during the run. A bot that fell off without such a run is not pushed
    // toward the far side.
    if (!ms->jumpreach) return result;
    vec3_t hordir, reachdir;
    float dist = BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
    BotMove_HorizontalDirection(reach->start, reach->end, reachdir);
    // Within 24 units and with the end now behind the bot: it has flown past and no further move
    // is sent. The threshold of -0.5 means the end lies more than 120 degrees away from the jump
    // direction.
    if (dist < 24 && DotProduct(reachdir, hordir) < -0.5f) return result;
    BotMove_Go(ms, hordir, 800, &result);
    return result;
}

// Steers a fall onto a point, or heads for the reachability end at 400 when the fall misses.
static void BotMove_FallOnto(BotMoveState *ms, const aas_reachability_t *reach, const vec3_t target, vec3_t dir,
                             float *speed) {
    if (!BotMove_SteerFall(ms->origin, ms->velocity, target, dir, speed)) {
        BotMove_HorizontalDirection(ms->origin, reach->end, dir);
        *speed = 400;
    }
}

// Steers the fall from a ledge. The blocker check uses the straight line to the end; dir is then
// overwritten by the steering direction.
static bot_move_outcome_t BotMove_AirLedgeDrop(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t dir, hordir, target;
    VectorSubtract(reach->end, ms->origin, dir);
    VectorNormalize(dir);
    BotMove_DetectBlocker(ms, dir, 1, &result);
    float dist = BotMove_HorizontalDirection(ms->origin, reach->end, hordir);
    if (dist > 16) {
        // While more than 16 units away the bot aims 16 units past the end along its own heading,
        // so that it lands well beyond the edge. Closer in, the end itself is the target and it
        // does not overshoot.
        VectorMA(reach->end, 16, hordir, target);
    } else {
        VectorCopy(reach->end, target);
    }
    float speed;
    BotMove_FallOnto(ms, reach, target, dir, &speed);
    BotMove_Go(ms, dir, speed, &result);
    return result;
}

static bot_move_outcome_t BotMove_AirWaterJump(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    // With this flag set the mover sends nothing and leaves the bot to its momentum.
    if (ms->moveflags & MFL_WATERJUMP) return result;
    vec3_t below;
    VectorCopy(ms->origin, below);
    below[2] -= 32;
    // Pushes only with liquid 32 units below the origin. Over anything else the outcome stays
    // empty.
    if (!(AAS_PointContentsAt(below) & (BOTAI_CONTENTS_LAVA | BOTAI_CONTENTS_SLIME | BOTAI_CONTENTS_WATER))) {
        return result;
    }
    vec3_t dir;
    VectorSubtract(reach->end, ms->origin, dir);
    dir[0] += BotAI_CRandom() * 10;
    dir[1] += BotAI_CRandom() * 10;
    // The added height makes the bot push and look upward, out of the water; the random parts vary
    // the attempts.
    dir[2] += 70 + BotAI_CRandom() * 10;
    VectorNormalize(dir);
    BotMove_Go(ms, dir, 400, &result);
    VectorToAngles(dir, result.ideal_viewangles);
    result.flags |= MOVERESULT_MOVEMENTVIEW;
    return result;
}

static bot_move_outcome_t BotMove_AirElevator(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t bottomcenter, v, w, dir;
    BotMove_MoverBaseCentre(reach, bottomcenter);
    VectorSubtract(bottomcenter, ms->origin, v);
    VectorSubtract(reach->end, ms->origin, w);
    // Heads for whichever of platform centre and exit is nearer in height. With the exit 200 above
    // and the centre 30 below the bot, it goes for the centre.
    VectorCopy(fabsf(w[2]) > fabsf(v[2]) ? v : w, dir);
    VectorNormalize(dir);
    BotMove_Go(ms, dir, 300, &result);
    return result;
}

static bot_move_outcome_t BotMove_AirWeaponJump(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    // As in BotMove_AirJump, nothing happens unless the matching ground mover has begun the jump.
    if (!ms->jumpreach) return result;
    vec3_t dir;
    float speed;
    BotMove_FallOnto(ms, reach, reach->end, dir, &speed);
    BotMove_Go(ms, dir, speed, &result);
    return result;
}

// Steers the flight from a pad onto the end. There is no jumpreach test because the pad launches
// the bot and no jump of its own comes before.
static bot_move_outcome_t BotMove_AirJumpPad(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t dir;
    float speed;
    BotMove_FallOnto(ms, reach, reach->end, dir, &speed);
    BotMove_DetectBlocker(ms, dir, 1, &result);
    BotMove_Go(ms, dir, speed, &result);
    return result;
}

static bot_move_outcome_t BotMove_AirBobbingPlatform(BotMoveState *ms, const aas_reachability_t *reach) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t bobstart, bobend, bobnow, dir;
    BotFuncBobStartEnd(reach, bobstart, bobend, bobnow);
    // With the platform within 16 units of its path's end the bot heads for the exit, otherwise
    // back over the platform's bottom centre.
    if (BotMove_PointDistance(bobnow, bobend) < 16) {
        float dist = BotMove_DirectionTo(ms, reach->end, dir);
        float speed = 6 * BotMove_Min(dist, 60);
        if (speed > 5) BotMove_Go(ms, dir, speed, &result);
        if (BotMove_Swimming(ms)) result.flags |= MOVERESULT_SWIMVIEW;
    } else {
        vec3_t bottomcenter;
        BotMove_MoverBaseCentre(reach, bottomcenter);
        float dist = BotMove_DirectionTo(ms, bottomcenter, dir);
        if (dist > 5) BotMove_Go(ms, dir, 4 * BotMove_Min(dist, 100), &result);
    }
    return result;
}

// ---------------------------------------------------------------- the step

static bot_move_outcome_t BotMove_WithinGoalArea(BotMoveState *ms, const bot_goal_record_t *goal) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    vec3_t dir;
    VectorSubtract(goal->origin, ms->origin, dir);
    if (BotMove_Swimming(ms)) {
        result.traveltype = TRAVEL_SWIM;
    } else {
        dir[2] = 0;
        result.traveltype = TRAVEL_WALK;
    }
    float dist = VectorNormalize(dir);
    float speed = 4 * BotMove_Min(dist, 100);
    // Below 10, that is within 2.5 units of the goal, the bot stops and does not circle the point.
    if (speed < 10) speed = 0;
    BotMove_DetectBlocker(ms, dir, 1, &result);
    BotMove_Go(ms, dir, speed, &result);
    if (BotMove_Swimming(ms)) {
        VectorToAngles(dir, result.ideal_viewangles);
        result.flags |= MOVERESULT_SWIMVIEW;
    }
    // Forgetting the reachability makes the bot choose a fresh one as soon as it is outside the
    // goal's area again.
    ms->lastreachnum = 0;
    ms->lastareanum = 0;
    ms->lastgoalareanum = goal->areanum;
    VectorCopy(ms->origin, ms->lastorigin);
    return result;
}

// Marks the step as blocked by what is underfoot. The caller returns 0 afterwards, which ends the
// step before any mover runs.
static void BotMove_ReportBlocked(bot_move_outcome_t *result, int entnum) {
    result->flags |= MOVERESULT_ONTOPOFOBSTACLE;
    result->blocked = 1;
    result->blockentity = entnum;
}

// Keeps the platform's reachability current while the bot rides it; 0 when the mover has none.
static int BotMove_RideMover(BotMoveState *ms, int modelnum, int traveltype) {
    aas_reachability_t reach;
    AAS_CopyReachability(ms->lastreachnum, &reach);
    // The current reachability already belongs to this very platform, so its running time is left
    // alone.
    if ((reach.traveltype & TRAVELTYPE_MASK) == traveltype && (reach.facenum & 0xFFFF) == modelnum) return 1;
    int reachnum = AAS_NextMoverReachability(0, modelnum);
    if (!reachnum) return 0;
    AAS_CopyReachability(reachnum, &reach);
    // The bot got onto a platform it was not heading for. The first reachability found for that
    // model is adopted with a full timeout, so the ride is finished by the movers for it.
    ms->lastreachnum = reachnum;
    ms->reachability_time = AAS_CurrentTime() + BotMove_ReachabilityTimeout(&reach);
    return 1;
}

// What the bot stands on when that is an entity; 0 when the step ends there (blocked).
static int BotMove_CheckGroundEntity(BotMoveState *ms, bot_move_outcome_t *result) {
    int ent = BotMove_EntityBelow(ms);
    // -1 lets the step go on as on ordinary ground. Other numbers are checked against the table
    // size before they are used as an index.
    if (ent == -1) return 1;
    if (ent < 0 || ent >= aasworld.maxentities) {
        BotMove_ReportBlocked(result, ent);
        return 0;
    }
    int modelnum = AAS_EntityModelindex(ent);
    // Model numbers past the table have no entry in botmovermodeltypes and do not block; a
    // negative one gets type 0 and ends in the blocked case at the bottom.
    if (modelnum >= MAX_MOVERMODELS) return 1;
    int modeltype = modelnum >= 0 ? botmovermodeltypes[modelnum] : 0;
    if (modeltype == MODELTYPE_FUNC_PLAT) {
        if (!BotMove_RideMover(ms, modelnum, TRAVEL_ELEVATOR)) {
            if (botlibglobals.developer) {
                botimport.BotImport_Print(PRT_MESSAGE, "client %d: on func_plat without reachability\n", ms->client);
            }
            BotMove_ReportBlocked(result, ent);
            return 0;
        }
        result->flags |= MOVERESULT_ONTOPOF_ELEVATOR;
    } else if (modeltype == MODELTYPE_FUNC_BOB) {
        if (!BotMove_RideMover(ms, modelnum, TRAVEL_FUNCBOB)) {
            if (botlibglobals.developer) {
                botimport.BotImport_Print(PRT_MESSAGE, "client %d: on func_bobbing without reachability\n", ms->client);
            }
            BotMove_ReportBlocked(result, ent);
            return 0;
        }
        result->flags |= MOVERESULT_ONTOPOF_FUNCBOB;
    } else if (modeltype == MODELTYPE_FUNC_DOOR || modeltype == MODELTYPE_FUNC_STATIC) {
        // Doors and static models can be walked on, provided the area there has a reachability to
        // leave by. Otherwise the bot would stand with nowhere to go, and it is reported as
        // blocked.
        ms->areanum = BotMove_NearbyRouteArea(ms->origin);
        if (!AAS_AreaReachability(ms->areanum)) {
            BotMove_ReportBlocked(result, ent);
            return 0;
        }
    } else {
        BotMove_ReportBlocked(result, ent);
        return 0;
    }
    return 1;
}

// Decides whether the last reachability is pursued further; 0 makes BotMove_ToGoal choose a new
// one. The travel type must still be allowed by travelflags, and the remaining conditions depend
// on the type.
static int BotMove_KeepsReachability(BotMoveState *ms, const bot_goal_record_t *goal, int travelflags,
                                     const bot_move_outcome_t *result) {
    if (!ms->lastreachnum) return 0;
    aas_reachability_t reach;
    AAS_CopyReachability(ms->lastreachnum, &reach);
    if (!(AAS_TravelTypeFlag(reach.traveltype) & travelflags)) return 0;
    float now = AAS_CurrentTime();
    int type = reach.traveltype & TRAVELTYPE_MASK;
    if (type == TRAVEL_ELEVATOR || type == TRAVEL_FUNCBOB) {
        // Pushed forward on each step of the ride, so a slow platform cannot time out under the
        // bot.
        if (result->flags & MOVERESULT_ONTOPOF_FUNCBOB) ms->reachability_time = now + 5;
        // Rides pass through other areas on the way, so neither a change of area nor a change of
        // goal ends them. They last until the destination area is reached or the time is up.
        return ms->areanum != reach.areanum && ms->reachability_time >= now;
    }
    // The same holds for the grapple, except that a released hook ends it.
    if (type == TRAVEL_GRAPPLEHOOK) return ms->reachability_time >= now && !(ms->moveflags & MFL_GRAPPLERESET);
    // All other types are dropped when the goal's area changes, the time runs out or the bot has
    // entered another area since the last step.
    return goal->areanum == ms->lastgoalareanum && ms->reachability_time >= now && ms->areanum == ms->lastareanum;
}

// Dispatch for a bot with ground, water or a ladder to move on. An unknown type clears known and
// returns an empty outcome; BotMove_ToGoal prints the message.
static bot_move_outcome_t BotMove_RunTravelMover(BotMoveState *ms, const aas_reachability_t *reach, int *known) {
    *known = 1;
    switch (reach->traveltype & TRAVELTYPE_MASK) {
    case TRAVEL_WALK: return BotMove_Walk(ms, reach);
    case TRAVEL_CROUCH: return BotMove_Crouch(ms, reach);
    case TRAVEL_BARRIERJUMP: return BotMove_BarrierJump(ms, reach);
    case TRAVEL_JUMP: return BotMove_Jump(ms, reach);
    case TRAVEL_LADDER: return BotMove_Ladder(ms, reach);
    case TRAVEL_WALKOFFLEDGE: return BotMove_LedgeDrop(ms, reach);
    case TRAVEL_SWIM: return BotMove_Swim(ms, reach);
    case TRAVEL_WATERJUMP: return BotMove_WaterJump(ms, reach);
    case TRAVEL_TELEPORT: return BotMove_Teleport(ms, reach);
    case TRAVEL_ELEVATOR: return BotMove_Elevator(ms, reach);
    case TRAVEL_ROCKETJUMP: return BotMove_WeaponJump(ms, reach, (int)botmove.weapindex_rocketlauncher->value);
    case TRAVEL_BFGJUMP: return BotMove_WeaponJump(ms, reach, (int)botmove.weapindex_bfg10k->value);
    case TRAVEL_GRAPPLEHOOK: return BotMove_Grapple(ms, reach);
    case TRAVEL_JUMPPAD: return BotMove_JumpPad(ms, reach);
    case TRAVEL_FUNCBOB: return BotMove_BobbingPlatform(ms, reach);
    default: {
        *known = 0;
        bot_move_outcome_t result;
        Com_FillBytes(&result, 0, sizeof(result));
        return result;
    }
    }
}

// Dispatch for a bot in the air. Walking, ladders, swimming and the grapple use the same mover as
// on the ground, while crouching and teleporting have nothing to steer and give an empty outcome.
static bot_move_outcome_t BotMove_RunFinishMover(BotMoveState *ms, const aas_reachability_t *reach, int *known) {
    bot_move_outcome_t result;
    Com_FillBytes(&result, 0, sizeof(result));
    *known = 1;
    switch (reach->traveltype & TRAVELTYPE_MASK) {
    case TRAVEL_WALK: return BotMove_Walk(ms, reach);
    case TRAVEL_CROUCH:
    case TRAVEL_TELEPORT: return result;
    case TRAVEL_BARRIERJUMP: return BotMove_AirBarrierJump(ms, reach);
    case TRAVEL_JUMP: return BotMove_AirJump(ms, reach);
    case TRAVEL_LADDER: return BotMove_Ladder(ms, reach);
    case TRAVEL_WALKOFFLEDGE: return BotMove_AirLedgeDrop(ms, reach);
    case TRAVEL_SWIM: return BotMove_Swim(ms, reach);
    case TRAVEL_WATERJUMP: return BotMove_AirWaterJump(ms, reach);
    case TRAVEL_ELEVATOR: return BotMove_AirElevator(ms, reach);
    case TRAVEL_ROCKETJUMP:
    case TRAVEL_BFGJUMP: return BotMove_AirWeaponJump(ms, reach);
    case TRAVEL_GRAPPLEHOOK: return BotMove_Grapple(ms, reach);
    case TRAVEL_JUMPPAD: return BotMove_AirJumpPad(ms, reach);
    case TRAVEL_FUNCBOB: return BotMove_AirBobbingPlatform(ms, reach);
    default: *known = 0; return result;
    }
}

// In the air: a jump pad passed on the way up takes over (even when routing excludes jump pads).
static void BotMove_CatchJumpPad(BotMoveState *ms, const bot_goal_record_t *goal, int travelflags) {
    vec3_t end;
    // The point the bot was at two think times ago, judged by its present velocity. Rising at 600
    // with a think time of 0.1, it lies 120 units lower. A fast launch could otherwise skip over
    // the pad's area between two steps.
    VectorMA(ms->origin, -2 * ms->thinktime, ms->velocity, end);
    int areas[16];
    int numareas = AAS_TraceAreas(ms->origin, end, areas, nullptr, 16);
    int seen = 0;
    // Runs from the far end of the trace back to the bot, so the area it passed first is tried
    // first.
    for (int i = numareas - 1; i >= 0; i--) {
        if (!AAS_AreaIsJumpPad(areas[i])) continue;
        seen = 1;
        int reachnum = BotMove_BestReachability(end, areas[i], ms->lastgoalareanum, ms->lastareanum, ms->avoidreach,
                                                ms->avoidreachtimes, ms->avoidreachtries, goal, travelflags,
                                                TFL_JUMPPAD, ms->avoidspots, ms->numavoidspots, nullptr);
        // Routing offered nothing from this area, so the first jump pad reachability in it is
        // taken, whatever the goal.
        if (!reachnum) {
            aas_reachability_t reach;
            for (int r = AAS_NextAreaReachability(areas[i], 0); r; r = AAS_NextAreaReachability(areas[i], r)) {
                AAS_CopyReachability(r, &reach);
                if ((reach.traveltype & TRAVELTYPE_MASK) == TRAVEL_JUMPPAD) {
                    reachnum = r;
                    break;
                }
            }
        }
        if (reachnum) {
            // Replaces the reachability in progress; BotMove_ToGoal runs the finish mover of the
            // new one right after this call.
            ms->lastreachnum = reachnum;
            ms->lastareanum = areas[i];
            return;
        }
    }
    if (seen && botlibglobals.developer) {
        botimport.BotImport_Print(PRT_MESSAGE, "client %d didn't find jumppad reachability\n", ms->client);
    }
}

// Entry point of the step. The outcome is cleared first, so an early return still leaves defined
// values; without a result pointer nothing is done at all, and an unresolved handle leaves the
// cleared outcome.
void BotMove_ToGoal(bot_move_outcome_t *result, int handle, const bot_goal_record_t *goal, int travelflags) {
    if (!result) return;
    BotMove_ClearOutcome(result);
    BotMoveState *ms = BotMove_ResolveHandle(handle);
    if (!ms) return;
    BotMove_ReleaseStaleHook(ms);
    // No goal, or no world to move in (a map that failed to load, a library shut down).
    if (!goal || !AAS_WorldLoaded()) {
        result->failure = 1;
        return;
    }
    float now = AAS_CurrentTime();
    // Swimming and ladder contact are found anew on each step. MFL_ONGROUND is only added below,
    // so a value set before the call survives.
    ms->moveflags &= ~(MFL_SWIMMING | MFL_AGAINSTLADDER);
    if (AAS_IsOnGround(ms->origin, ms->presencetype, ms->entitynum)) ms->moveflags |= MFL_ONGROUND;
    // Comes before the area lookup because it may switch lastreachnum to the platform the bot
    // stands on, which the test for keeping the reachability then reads.
    if ((ms->moveflags & MFL_ONGROUND) && !BotMove_CheckGroundEntity(ms, result)) return;
    if (AAS_IsSwimming(ms->origin)) ms->moveflags |= MFL_SWIMMING;
    if (AAS_TouchingLadder(ms->origin)) ms->moveflags |= MFL_AGAINSTLADDER;
    // What the ground check found stays in the outcome the mover gives.
    int groundflags = result->flags & (MOVERESULT_ONTOPOF_ELEVATOR | MOVERESULT_ONTOPOF_FUNCBOB);
    aas_reachability_t reach;
    int known;
    // Any contact allows planning: area lookup, choice and travel mover. Without contact the bot
    // keeps the reachability it left the ground with, apart from jump pads.
    if (ms->moveflags & (MFL_ONGROUND | MFL_SWIMMING | MFL_AGAINSTLADDER)) {
        ms->areanum = BotMove_NearbyRouteArea(ms->origin);
        if (!ms->areanum) {
            result->failure = 1;
            result->type = RESULTTYPE_INSOLIDAREA;
            result->blocked = 1;
            result->blockentity = 0;
            return;
        }
        if (ms->areanum == goal->areanum) {
            *result = BotMove_WithinGoalArea(ms, goal);
            return;
        }
        int reachnum = BotMove_KeepsReachability(ms, goal, travelflags, result) ? ms->lastreachnum : 0;
        int collected = 0;
        if (!reachnum) {
            // Still gets the goal area and area of the previous step; they are overwritten only
            // after the choice.
            reachnum = BotMove_BestReachability(
                ms->origin, ms->areanum, ms->lastgoalareanum, ms->lastareanum, ms->avoidreach, ms->avoidreachtimes,
                ms->avoidreachtries, goal, travelflags, travelflags, ms->avoidspots, ms->numavoidspots, &collected);
            // State of the old reachability ends here: the hook may be fired again, the area the
            // new one starts in is recorded for the jump and grapple movers, and air steering
            // stays off until the new jump has begun.
            ms->moveflags &= ~MFL_GRAPPLERESET;
            ms->reachareanum = ms->areanum;
            ms->jumpreach = 0;
            if (reachnum) {
                AAS_CopyReachability(reachnum, &reach);
                ms->reachability_time = now + BotMove_ReachabilityTimeout(&reach);
                // Noted in the avoid lists that BotMove_BestReachability receives, so a later
                // choice knows this one was tried recently.
                BotMove_AvoidReachability(ms, reachnum, AVOIDREACH_TIME);
            }
        }
        // Must be stored before the mover runs, since the jump movers copy lastreachnum into
        // jumpreach. A 0 is stored too, so a failed choice leaves no stale reachability for the
        // air branch.
        ms->lastreachnum = reachnum;
        ms->lastgoalareanum = goal->areanum;
        ms->lastareanum = ms->areanum;
        if (reachnum) {
            AAS_CopyReachability(reachnum, &reach);
            *result = BotMove_RunTravelMover(ms, &reach, &known);
            if (!known) {
                botimport.BotImport_Print(PRT_FATAL, "travel type %d not implemented yet\n",
                                          reach.traveltype & TRAVELTYPE_MASK);
            }
            result->flags |= collected | groundflags;
            result->traveltype = reach.traveltype;
        } else {
            result->flags |= collected;
            result->failure = 1;
        }
    } else {
        // Has to precede the test of lastreachnum, which it may fill or replace.
        BotMove_CatchJumpPad(ms, goal, travelflags);
        if (ms->lastreachnum) {
            AAS_CopyReachability(ms->lastreachnum, &reach);
            *result = BotMove_RunFinishMover(ms, &reach, &known);
            if (!known) {
                botimport.BotImport_Print(PRT_FATAL, "(last) travel type %d not implemented yet\n",
                                          reach.traveltype & TRAVELTYPE_MASK);
            }
            result->traveltype = reach.traveltype;
        }
    }
    // A blocked step costs ten think times extra. With a think time of 0.1 and a timeout of 5,
    // about five blocked steps in a row use it up, and the bot looks for another way.
    if (result->blocked) ms->reachability_time -= 10 * ms->thinktime;
    VectorCopy(ms->origin, ms->lastorigin);
}
