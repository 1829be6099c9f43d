/*
 * Plays the game's part for bots driven by the movement AI. Think advances the clock, moves the
 * platforms and bobbing models with their riders, then for each bot passes its state to the
 * library, fetches the resulting input and applies simplified player physics and triggers. Origin,
 * velocity, view and flags stay in the bot and feed the next frame's setup, while the frames keep
 * a record for the tests. AddEntitiesFromMap needs a loaded map, as it reads the map's entities
 * and model bounds. RunToGoal repeats Think until the bot is in the goal's area.
 */
#include "ai_move_sim.h"

#include <math.h>
#include <string.h>

#include "botlib/ai/ai_move_local.h"
#include "botlib_fixture.h"

// The jump pad launch as the reachability computation works it out.
int AAS_JumpPadLaunch(int ent, vec3_t start, vec3_t absmins, vec3_t absmaxs, vec3_t velocity);

namespace {

// Both boxes have their feet at -24 and differ in height alone, so crouching and standing up leave
// the origin where it is.
const float kNormalMins[3] = {-15, -15, -24}, kNormalMaxs[3] = {15, 15, 32};
const float kCrouchMins[3] = {-15, -15, -24}, kCrouchMaxs[3] = {15, 15, 16};
const int kMask = BOTAI_MASK_SOLID | BOTAI_CONTENTS_BODY;

bot_trace_result_t Trace(const float start[3], const float mins[3], const float maxs[3], const float end[3],
                         int passent) {
    // Built at the first trace and kept for later ones.
    static const bot_import_table_t imports = BotTest_Imports();
    bot_trace_result_t t;
    imports.BotImport_Trace(&t, start, mins, maxs, end, passent, kMask);
    return t;
}

void Box(int presence, const float **mins, const float **maxs) {
    *mins = presence == PRESENCE_CROUCH ? kCrouchMins : kNormalMins;
    *maxs = presence == PRESENCE_CROUCH ? kCrouchMaxs : kNormalMaxs;
}

bool Overlaps(const float amins[3], const float amaxs[3], const float bmins[3], const float bmaxs[3]) {
    for (int i = 0; i < 3; i++) {
        // Boxes that merely touch count as overlapping.
        if (amins[i] > bmaxs[i] || amaxs[i] < bmins[i]) return false;
    }
    return true;
}

std::string Value(int ent, const char *key) {
    char buf[128];
    // A key that is not found gives an empty string, so callers can compare the result without a
    // separate check.
    return botlib->AAS_MapEntityValue(ent, key, buf, sizeof(buf)) ? buf : "";
}

int ModelOf(int ent) {
    std::string model = Value(ent, "model");
    // Skips the leading character of an inline model name: "*3" gives 3. A missing or
    // one-character value gives 0.
    return model.size() > 1 ? atoi(model.c_str() + 1) : 0;
}

// Limits the speed along wishdir, not the total speed. At 200 along wishdir with a wishspeed of
// 320, at most 120 is added; with accel 1 and dt 0.1 the step is 32. Sideways velocity is left
// alone, and a bot already fast enough is not slowed.
void Accelerate(vec3_t velocity, const vec3_t wishdir, float wishspeed, float accel, float dt) {
    float current = DotProduct(velocity, wishdir);
    float add = wishspeed - current;
    if (add <= 0) return;
    float speed = accel * dt * wishspeed;
    if (speed > add) speed = add;
    VectorMA(velocity, speed, wishdir, velocity);
}

void Friction(vec3_t velocity, float dt, int horizontal, float friction = 6) {
    float speed = horizontal ? sqrtf(velocity[0] * velocity[0] + velocity[1] * velocity[1]) : VectorMagnitude(velocity);
    if (speed < 1) {
        velocity[0] = velocity[1] = 0;
        if (!horizontal) velocity[2] = 0;
        return;
    }
    // Below 100 the loss is computed as if the speed were 100, so slow movement ends quickly
    // instead of fading out. With friction 6 and dt 0.1, a speed of 300 drops to 120, while 50
    // would lose 60 and stops.
    float control = speed < 100 ? 100 : speed;
    float newspeed = speed - control * friction * dt;
    if (newspeed < 0) newspeed = 0;
    float scale = newspeed / speed;
    velocity[0] *= scale;
    velocity[1] *= scale;
    if (!horizontal) velocity[2] *= scale;
}

void Forward(const vec3_t angles, vec3_t forward) { AnglesToVectors(angles, forward, nullptr, nullptr); }

}   // namespace

MoveSim::~MoveSim() {
    for (Bot *b : bots) delete b;
}

void MoveSim::AddEntitiesFromMap() {
    // Numbers for movers start well above those of the bots, which use their client number as
    // entity number.
    int nextmover = 200;
    for (int ent = botlib->AAS_NextMapEntity(0); ent; ent = botlib->AAS_NextMapEntity(ent)) {
        std::string classname = Value(ent, "classname");
        int model = ModelOf(ent);
        vec3_t angles = {0, 0, 0}, mins, maxs, origin;
        if (classname == "trigger_teleport" || classname == "trigger_push") {
            Trigger t;
            memset(&t, 0, sizeof(t));
            botlib->AAS_MapEntityVector(ent, "origin", origin);   // triggers sit where their model is
            AAS_BSPModelBounds(model, angles, mins, maxs, nullptr);
            VectorCopy(mins, t.mins);
            VectorCopy(maxs, t.maxs);
            t.teleport = classname == "trigger_teleport";
            if (t.teleport) {
                std::string target = Value(ent, "target");
                // The whole list is walked without a break, so a later match overwrites an earlier
                // one. The destination stays zero if nothing matches.
                for (int d = botlib->AAS_NextMapEntity(0); d; d = botlib->AAS_NextMapEntity(d)) {
                    if (Value(d, "targetname") == target) botlib->AAS_MapEntityVector(d, "origin", t.destination);
                }
            } else {
                vec3_t start;
                // Uses the library's own launch calculation, so the bot flies the way the
                // reachability was computed. The trigger's bounds are copied before this call
                // because it is given mins and maxs to write to.
                AAS_JumpPadLaunch(ent, start, mins, maxs, t.velocity);
            }
            triggers.push_back(t);
        } else if (classname == "func_plat" || classname == "func_bobbing") {
            Mover m;
            memset(&m, 0, sizeof(m));
            m.entnum = nextmover++;
            m.model = model;
            m.bobbing = classname == "func_bobbing";
            AAS_BSPModelBounds(model, angles, mins, maxs, nullptr);
            float lip = 8, height = 0, speed = 4;
            if (!botlib->AAS_MapEntityFloat(ent, "lip", &lip)) lip = 8;
            if (m.bobbing) {
                if (!botlib->AAS_MapEntityFloat(ent, "height", &height)) height = 32;
                if (!botlib->AAS_MapEntityFloat(ent, "speed", &speed)) speed = 4;
                int spawnflags = 0;
                botlib->AAS_MapEntityInt(ent, "spawnflags", &spawnflags);
                // Spawnflag 1 bobs along x, 2 along y, and with neither it goes up and down.
                m.axis = (spawnflags & 1) ? 0 : (spawnflags & 2) ? 1 : 2;
                m.period = speed;
            } else {
                // Without a height the platform travels its model's height less the lip: a model
                // 100 high with a lip of 8 moves 92. The model's own place is the top, so pos runs
                // from -height up to 0.
                if (!botlib->AAS_MapEntityFloat(ent, "height", &height)) height = maxs[2] - mins[2] - lip;
                m.pos = -height;   // platforms start down
            }
            m.height = height;
            movers.push_back(m);
        }
    }
    // Gives the movers their entities and boxes before the first Think.
    MoveMovers();
}

MoveSim::Bot &MoveSim::AddBot(int client, const float origin[3]) {
    // Bots are allocated one by one and held by pointer, so the returned reference stays valid
    // when more are added. The destructor frees them.
    Bot *b = new Bot;
    b->client = client;
    b->entnum = client;
    b->movestate = botlib->BotMove_AllocState();
    VectorCopy(origin, b->origin);
    bots.push_back(b);
    return *b;
}

// Standing on the mover's top, inside its outline.
bool MoveSim::Rides(const Bot &bot, const Mover &m) const {
    vec3_t mins, maxs, angles = {0, 0, 0};
    AAS_BSPModelBounds(m.model, angles, mins, maxs, nullptr);
    VectorAdd(mins, m.origin, mins);
    VectorAdd(maxs, m.origin, maxs);
    // The feet are 24 below the origin. For a top at 100 they may be from 98 to 104; the outline
    // is widened by 15, half the bot's width, so a bot standing over the edge still rides.
    float feet = bot.origin[2] - 24;
    return bot.origin[0] >= mins[0] - 15 && bot.origin[0] <= maxs[0] + 15 && bot.origin[1] >= mins[1] - 15 &&
           bot.origin[1] <= maxs[1] + 15 && feet >= maxs[2] - 2 && feet <= maxs[2] + 4;
}

void MoveSim::MoveMovers() {
    for (Mover &m : movers) {
        vec3_t before;
        VectorCopy(m.origin, before);
        // Riders are collected before the mover moves. At 200 units a second a frame of 0.1 s
        // shifts a platform by 20, far outside the few units Rides allows.
        std::vector<Bot *> riders;
        for (Bot *b : bots) {
            if (Rides(*b, m)) riders.push_back(b);
        }
        VectorClear(m.origin);
        if (m.bobbing) {
            // With height 32 and period 4 the offset is 32 at time 1, 0 at time 2 and -32 at time
            // 3.
            m.origin[m.axis] = m.height * sinf(time * 2 * (float)M_PI / m.period);
        } else {
            // A platform rises while someone stands on it and goes down after a second alone at the top.
            if (!riders.empty()) {
                m.idle = 0;
                m.pos += 200 * thinktime;
                // The clamp makes pos exactly 0, which the next branch compares with. That branch
                // adds to idle inside its condition, so the wait counts only at the top, and its
                // empty body holds the platform still until a second has passed.
                if (m.pos > 0) m.pos = 0;
            } else if (m.pos == 0 && (m.idle += thinktime) < 1) {
            } else {
                m.pos -= 200 * thinktime;
                if (m.pos < -m.height) m.pos = -m.height;
            }
            m.origin[2] = m.pos;
        }
        vec3_t delta;
        VectorSubtract(m.origin, before, delta);
        // Riders get the mover's exact shift, without a trace, so they keep their place on it.
        for (Bot *b : riders) VectorAdd(b->origin, delta, b->origin);
        bot_entity_update_t u;
        memset(&u, 0, sizeof(u));
        u.type = BOTAI_ENTITYTYPE_MOVER;
        u.solid = BOT_SOLID_BSP;
        u.modelindex = m.model;
        VectorCopy(m.origin, u.origin);
        VectorCopy(m.origin, u.old_origin);
        botlib->BotUpdateEntity(m.entnum, &u);
        vec3_t mins, maxs, angles = {0, 0, 0};
        AAS_BSPModelBounds(m.model, angles, mins, maxs, nullptr);
        VectorAdd(mins, m.origin, mins);
        VectorAdd(maxs, m.origin, maxs);
        // The library's entity and the harness's box both have to follow the mover, or the two
        // would disagree about where it is.
        BotTest_SetEntityBox(m.entnum, mins, maxs);
    }
}

int MoveSim::GroundCheck(Bot &bot) {
    const float *mins, *maxs;
    Box(bot.presence, &mins, &maxs);
    vec3_t down;
    VectorCopy(bot.origin, down);
    down[2] -= 0.5f;
    bot_trace_result_t t = Trace(bot.origin, mins, maxs, down, bot.entnum);
    // A normal above 0.7 accepts slopes up to about 45 degrees. The speed limit keeps a bot that
    // was just launched upwards from counting as grounded while it is still within half a unit of
    // the floor.
    return t.fraction < 1 && !t.allsolid && t.plane.normal[2] > 0.7f && bot.velocity[2] <= 10;
}

// Moves by the velocity, sliding along what is hit; on the ground, steps up to 18 units.
void MoveSim::SlideMove(Bot &bot, float dt, int step) {
    const float *mins, *maxs;
    Box(bot.presence, &mins, &maxs);
    vec3_t start, startvel;
    VectorCopy(bot.origin, start);
    VectorCopy(bot.velocity, startvel);
    float timeleft = dt;
    int blocked = 0;
    for (int bump = 0; bump < 4 && timeleft > 0; bump++) {
        vec3_t end;
        VectorMA(bot.origin, timeleft, bot.velocity, end);
        bot_trace_result_t t = Trace(bot.origin, mins, maxs, end, bot.entnum);
        if (t.allsolid) {
            // Stuck in solid: the bot stays where it is and loses its vertical speed, so falling
            // speed does not build up.
            bot.velocity[2] = 0;
            return;
        }
        if (t.fraction > 0) VectorCopy(t.endpos, bot.origin);
        if (t.fraction >= 1) break;
        // Hitting something after a quarter of 0.1 s leaves 0.075 s for the slide.
        timeleft -= timeleft * t.fraction;
        // Floors do not count as blocking, so walking over them does not set off the step attempt.
        if (t.plane.normal[2] < 0.7f) blocked = 1;
        // The factor leaves a slight motion away from the plane: 100 straight into a wall becomes
        // 0.1 off it, which keeps the next trace from hitting the same plane again.
        float d = DotProduct(bot.velocity, t.plane.normal) * 1.001f;
        VectorMA(bot.velocity, -d, t.plane.normal, bot.velocity);
    }
    if (!step || !blocked) return;
    // Try the same move from a step higher and keep it when it got further.
    vec3_t down, up;
    // Keeps the result of the plain slide to fall back on if the step gains nothing.
    VectorCopy(bot.origin, down);
    vec3_t downvel;
    VectorCopy(bot.velocity, downvel);
    VectorCopy(start, up);
    up[2] += 18;
    bot_trace_result_t t = Trace(start, mins, maxs, up, bot.entnum);
    if (t.allsolid) return;
    VectorCopy(t.endpos, bot.origin);
    VectorCopy(startvel, bot.velocity);
    // Passing 0 for step keeps this from recursing again.
    SlideMove(bot, dt, 0);
    vec3_t below;
    VectorCopy(bot.origin, below);
    // Aims one unit below the starting height, so the bot comes down onto the step or back to the
    // floor it left.
    below[2] = start[2] - 1;
    t = Trace(bot.origin, mins, maxs, below, bot.entnum);
    if (!t.allsolid) VectorCopy(t.endpos, bot.origin);
    float stepdist = (bot.origin[0] - start[0]) * (bot.origin[0] - start[0]) +
                     (bot.origin[1] - start[1]) * (bot.origin[1] - start[1]);
    float downdist = (down[0] - start[0]) * (down[0] - start[0]) + (down[1] - start[1]) * (down[1] - start[1]);
    // Only horizontal progress is compared, since the raised attempt may differ in height. A tie
    // goes to the step, and a landing on a steep surface rejects it.
    if (downdist > stepdist || t.plane.normal[2] < 0.7f) {
        VectorCopy(down, bot.origin);
        VectorCopy(downvel, bot.velocity);
    } else {
        bot.velocity[2] = downvel[2];
    }
}

void MoveSim::Physics(Bot &bot, const bot_input_record_t &in) {
    const aas_settings_t &s = aassettings;
    float dt = thinktime;
    vec3_t wishdir = {in.dir[0], in.dir[1], in.dir[2]};
    // A zero direction means no movement, whatever speed the input holds. A negative speed moves
    // against the direction, handled on the next line.
    float wishspeed = VectorNormalize(wishdir) > 0 ? fabsf(in.speed) : 0;
    if (in.speed < 0) VectorScale(wishdir, -1, wishdir);
    int jump = in.actionflags & (ACTION_JUMP | ACTION_TOGGLE8000);
    int crouch = (in.actionflags & ACTION_CROUCH) && !jump;
    int forward = in.actionflags & ACTION_FLAG0200;
    int up = in.actionflags & ACTION_FLAG0020;
    vec3_t below = {bot.origin[0], bot.origin[1], bot.origin[2] - 2};
    int swimming = (AAS_PointContentsAt(below) & 0x38) != 0;
    bot.onground = GroundCheck(bot);
    vec3_t view;
    Forward(bot.view, view);
    // Moving forward (0x200) goes along the view, as a player's forward key does.
    if (forward && wishspeed == 0) {
        VectorCopy(view, wishdir);
        wishspeed = 400;
    }

    // The weapons that move a player: the grapple pulls, rocket and BFG lift.
    int weapon = in.weapon;
    if ((in.actionflags & ACTION_ATTACK) && weapon == (int)botmove.weapindex_grapple->value) {
        // The hook is fired once and stays put while attack is held with the grapple; any other
        // input releases it.
        if (!bot.hooked) {
            vec3_t eye = {bot.origin[0], bot.origin[1], bot.origin[2] + 26}, end, zero = {0, 0, 0};
            VectorMA(eye, 2000, view, end);
            bot_trace_result_t t = Trace(eye, zero, zero, end, bot.entnum);
            if (t.fraction < 1) {
                bot.hooked = 1;
                VectorCopy(t.endpos, bot.hook);
            }
        }
    } else {
        bot.hooked = 0;
    }
    if (bot.hooked) {
        // The velocity briefly holds the way to the hook, so normalising it also gives the
        // distance. Beyond 40 units the bot is pulled at 800; closer in it hangs still. Gravity is
        // skipped by the early return.
        VectorSubtract(bot.hook, bot.origin, bot.velocity);
        float d = VectorNormalize(bot.velocity);
        VectorScale(bot.velocity, d < 40 ? 0 : 800, bot.velocity);
        SlideMove(bot, dt, 0);
        return;
    }
    // A weapon jump needs firm ground and a view almost straight down, as a positive pitch looks
    // downwards.
    if ((in.actionflags & ACTION_ATTACK) && bot.onground && bot.view[0] > 80 &&
        (weapon == (int)botmove.weapindex_rocketlauncher->value || weapon == (int)botmove.weapindex_bfg10k->value)) {
        float zv = weapon == (int)botmove.weapindex_bfg10k->value ? AAS_BFGJumpZVelocity(bot.origin)
                                                                  : AAS_RocketJumpZVelocity(bot.origin);
        // The weapon jump's horizontal part is what the bot asked for, up to the walk speed.
        float hs = wishspeed > s.phys_maxwalkvelocity ? s.phys_maxwalkvelocity : wishspeed;
        VectorSet(bot.velocity, wishdir[0] * hs, wishdir[1] * hs, zv);
        bot.onground = 0;
        SlideMove(bot, dt, 0);
        return;
    }

    if (AAS_TouchingLadder(bot.origin) && forward) {
        // The pitch of the view decides whether the bot climbs or descends, and the return keeps
        // gravity out.
        VectorScale(view, 200, bot.velocity);
        SlideMove(bot, dt, 0);
        return;
    }
    if (swimming) {
        if (forward) {
            // In water the view overrides a direction given in the input, unlike the case above,
            // which applies only without a wish speed.
            VectorCopy(view, wishdir);
            wishspeed = 400;
        }
        if (up) {
            // Out of the water at an edge: the game's water jump.
            bot.velocity[2] = 350;
            VectorMA(bot.velocity, 100, wishdir, bot.velocity);
            SlideMove(bot, dt, 1);
            return;
        }
        if (wishspeed > s.phys_maxswimvelocity) wishspeed = s.phys_maxswimvelocity;
        Friction(bot.velocity, dt, 0, 1);
        Accelerate(bot.velocity, wishdir, wishspeed, s.phys_swimaccelerate, dt);
        SlideMove(bot, dt, 1);
        return;
    }
    // Flattened after the ladder and water cases, which need the vertical part. (0.6, 0, 0.8)
    // becomes (1, 0, 0), so looking up or down costs no walking speed.
    wishdir[2] = 0;
    VectorNormalize(wishdir);
    if (bot.onground) {
        if (crouch) bot.presence = PRESENCE_CROUCH;
        float maxspeed = crouch ? s.phys_maxcrouchvelocity : s.phys_maxwalkvelocity;
        if (wishspeed > maxspeed) wishspeed = maxspeed;
        bot.velocity[2] = 0;
        Friction(bot.velocity, dt, 1);
        Accelerate(bot.velocity, wishdir, wishspeed, s.phys_walkaccelerate, dt);
        if (jump) {
            // Clearing onground right away lets gravity act in this same frame and turns off
            // stepping in the slide.
            bot.velocity[2] = s.phys_jumpvel;
            bot.onground = 0;
        }
    } else {
        if (wishspeed > s.phys_maxwalkvelocity) wishspeed = s.phys_maxwalkvelocity;
        Accelerate(bot.velocity, wishdir, wishspeed, s.phys_airaccelerate, dt);
    }
    // Gravity is applied half before and half after the move, so the distance fallen matches
    // constant acceleration whatever the frame length. At gravity 800 and dt 0.1 each half is 40.
    if (!bot.onground) bot.velocity[2] -= s.phys_gravity * dt * 0.5f;
    SlideMove(bot, dt, bot.onground);
    if (!bot.onground) bot.velocity[2] -= s.phys_gravity * dt * 0.5f;
    // A crouching player stands up again where there is room.
    if (bot.presence == PRESENCE_CROUCH && !crouch) {
        // A trace that goes nowhere just tests whether the standing box fits here. If it does not,
        // the bot stays crouched and tries again next frame.
        bot_trace_result_t t = Trace(bot.origin, kNormalMins, kNormalMaxs, bot.origin, bot.entnum);
        if (!t.startsolid) bot.presence = PRESENCE_NORMAL;
    }
}

void MoveSim::Triggers(Bot &bot) {
    // Cleared every frame, so a teleport is reported to the library in the one setup that follows
    // it.
    bot.teleported = 0;
    vec3_t mins, maxs;
    VectorAdd(bot.origin, kNormalMins, mins);
    VectorAdd(bot.origin, kNormalMaxs, maxs);
    for (const Trigger &t : triggers) {
        if (!Overlaps(mins, maxs, t.mins, t.maxs)) continue;
        if (t.teleport) {
            VectorCopy(t.destination, bot.origin);
            VectorClear(bot.velocity);
            bot.teleported = 1;
        } else {
            VectorCopy(t.velocity, bot.velocity);
            bot.onground = 0;
        }
        // At most one trigger acts per frame; after a teleport the bounds computed above no longer
        // fit the bot.
        return;
    }
}

void MoveSim::ApplyInput(Bot &bot, const bot_input_record_t &input) {
    Physics(bot, input);
    // Runs after the physics, so triggers are tested at the place the bot has moved to.
    Triggers(bot);
}

int MoveSim::BotArea(const Bot &bot) const { return BotMove_ReachabilityArea(bot.origin, bot.client); }

void MoveSim::Think(const bot_goal_record_t *goal, int travelflags) {
    time += thinktime;
    botlib->BotStartFrame(time);
    // Comes before the bots so that the origins passed to the library already include the ride.
    MoveMovers();
    for (Bot *bp : bots) {
        Bot &bot = *bp;
        struct Frame f;
        // Without a goal the outcome stays all zero, so the view below follows the input's
        // direction alone.
        memset(&f, 0, sizeof(f));
        f.time = time;
        VectorCopy(bot.origin, f.origin);
        VectorCopy(bot.velocity, f.velocity);
        bot.onground = GroundCheck(bot);
        f.onground = bot.onground;
        f.area = BotArea(bot);
        bot_move_setup_t setup;
        memset(&setup, 0, sizeof(setup));
        VectorCopy(bot.origin, setup.origin);
        VectorCopy(bot.velocity, setup.velocity);
        VectorSet(setup.viewoffset, 0, 0, 26);
        setup.entitynum = bot.entnum;
        setup.client = bot.client;
        setup.thinktime = thinktime;
        setup.presencetype = bot.presence;
        VectorCopy(bot.view, setup.viewangles);
        setup.moveflags = (bot.onground ? MFL_ONGROUND : 0) | (bot.teleported ? MFL_TELEPORTED : 0) |
                          (bot.hooked ? MFL_GRAPPLEPULL : 0);
        botlib->BotMove_InitState(bot.movestate, &setup);
        if (goal) {
            botlib->BotMove_ToGoal(&f.outcome, bot.movestate, goal, travelflags);
        }
        botlib->BotActionGetInput(bot.client, thinktime, &f.input);
        // Resets the actions once they are fetched, so this frame's keys do not carry over into
        // the next.
        botlib->BotActionResetInput(bot.client);
        // The game turns the bot as the movement asks: to the ideal angles, to the angles the
        // movement set, or along its movement.
        if (f.outcome.flags & (MOVERESULT_MOVEMENTVIEW | MOVERESULT_SWIMVIEW)) {
            VectorCopy(f.outcome.ideal_viewangles, bot.view);
        } else if (f.outcome.flags & MOVERESULT_MOVEMENTVIEWSET) {
            VectorCopy(f.input.viewangles, bot.view);
        } else if (f.input.speed > 0 && (f.input.dir[0] || f.input.dir[1])) {
            vec3_t angles;
            VectorToAngles(f.input.dir, angles);
            bot.view[0] = 0;
            bot.view[1] = angles[1];
        }
        // Must be set before ApplyInput, where the weapon decides between grapple pull and weapon
        // jump.
        if (f.outcome.flags & MOVERESULT_MOVEMENTWEAPON) f.input.weapon = f.outcome.weapon;
        // Recorded before the input is applied: origin and velocity are what the library was told,
        // and the effect of the input shows in the next frame.
        bot.frames.push_back(f);
        ApplyInput(bot, f.input);
    }
}

int MoveSim::RunToGoal(Bot &bot, const bot_goal_record_t &goal, int travelflags, int maxframes) {
    for (int i = 0; i < maxframes; i++) {
        // Checked before thinking, so a bot that starts in the goal's area returns 0. The check
        // after the loop covers arrival in the very last frame, and -1 means it never arrived.
        if (AAS_PointAreaNum(bot.origin) == goal.areanum) return i;
        Think(&goal, travelflags);
    }
    return AAS_PointAreaNum(bot.origin) == goal.areanum ? maxframes : -1;
}

bot_goal_record_t MoveSim_GoalAt(const float origin[3]) {
    bot_goal_record_t goal;
    memset(&goal, 0, sizeof(goal));
    VectorCopy(origin, goal.origin);
    // RunToGoal compares this area with the bot's, so the point should lie inside the area the bot
    // is meant to reach, not just near it.
    goal.areanum = AAS_PointAreaNum(origin);
    VectorSet(goal.mins, -8, -8, -8);
    VectorSet(goal.maxs, 8, 8, 8);
    return goal;
}
