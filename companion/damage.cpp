// The companion's damage routine: splash of its missile pass (which only reaches
// shootable buttons), the kill box, the kill zone and the environment damage.
// No knockback and no pain callback.
#include "companion/companion_local.h"

#include <math.h>
#include <string.h>

// The order of steps is part of the rules: exemptions first, then scaling, hit counting, armor and
// finally health. A non-null dir is normalized in place, so the caller's vector changes.
void G_InflictDamage(game_entity_t *target, game_entity_t *inflictor, game_entity_t *attacker, vec3_t dir,
                     const vec3_t point, int damage, int dflags, int mod) {
    if (!target->takedamage) return;
    if (g_level->intermissionQueued) return;
    game_entity_t *world = &g_entities[ENTITYNUM_WORLD];
    if (!inflictor) inflictor = world;
    if (!attacker) attacker = world;

    // Movers lose no health here. A hit triggers the use callback, and requiring moverState 0
    // keeps one already in motion from being triggered again.
    if (target->s.eType == ET_MOVER) {
        if (target->use && target->moverState == 0) target->use(target, inflictor, attacker);
        return;
    }
    game_client_t *client = target->client;
    // Multiplies before dividing, in integers: 15 damage at a maximum health of 50 gives 750 / 100
    // = 7.
    if (attacker->client && attacker != target) damage = damage * attacker->client->ps.stats[STAT_MAX_HEALTH] / 100;
    if (client && client->noclip) return;
    if (!dir)
        dflags |= DAMAGE_NO_DIRECTION;
    else
        VectorNormalize(dir);
    if (!(dflags & DAMAGE_NO_PROTECTION)) {
        if (target != attacker && G_SameTeam(target, attacker) && !g_friendlyFire.integer) return;
        if (target->flags & FL_NO_DAMAGE) return;
    }
    if (client && client->ps.powerups[PW_BATTLESUIT]) {
        G_AddEvent(target, EV_POWERUP_BATTLESUIT, 0);
        if ((dflags & DAMAGE_RADIUS) || mod == MOD_FALLING) return;
        damage = (int)(damage * 0.5f);
    }
    // Counted before health drops, so the killing shot still registers and shots at a corpse do
    // not.
    if (attacker->client && attacker != target && target->health > 0 && target->s.eType != ET_MISSILE &&
        target->s.eType != ET_GENERAL) {
        if (G_SameTeam(target, attacker))
            attacker->client->ps.persistant[PERS_HITS]--;
        else
            attacker->client->ps.persistant[PERS_HITS]++;
        // Health 100 with armor 50 is packed as 100 * 256 + 50 = 25650, taken before this hit
        // reduces either.
        if (client)
            attacker->client->ps.persistant[PERS_ATTACKEE_ARMOR] = (target->health << 8) | client->ps.stats[STAT_ARMOR];
    }
    if (target == attacker) damage = (int)(damage * 0.5f);
    // Halving truncates 1 to 0, so this floor keeps a hit that got this far from vanishing.
    if (damage < 1) damage = 1;

    int absorbed = G_ArmorAbsorb(target, damage, dflags);
    int taken = damage - absorbed;
    if (client) {
        client->damage_armor += absorbed;
        client->damage_blood += taken;
        client->ps.persistant[PERS_ATTACKER] = attacker->s.number;
        if (dir) {
            VectorCopy(dir, client->damage_from);
            client->damage_fromWorld = 0;
        } else {
            VectorCopy(target->r.currentOrigin, client->damage_from);
            client->damage_fromWorld = 1;
        }
    }
    if (g_gametype.integer == GT_CTF) G_NoteCarrierHurt(target, attacker);
    if (client) {
        client->lasthurt_client = attacker->s.number;
        client->lasthurt_mod = mod;
    }
    // Leaves only after the feedback fields are filled, so a fully absorbed hit is still reported.
    // One point against armor does this: ceil(0.66) = 1 is absorbed and 0 taken.
    if (!taken) return;
    target->health -= taken;
    if (client) client->ps.stats[STAT_HEALTH] = target->health;
    if (target->health <= 0) {
        if (client) target->flags |= FL_KILLED;
        // Limits the health and records the enemy before die runs, since the callback may read
        // both.
        if (target->health < -999) target->health = -999;
        target->enemy = attacker;
        // The main module may leave the callback empty.
        if (target->die) target->die(target, inflictor, attacker, taken, mod);
    }
}

int G_ArmorAbsorb(game_entity_t *target, int damage, int dflags) {
    if (!damage || !target->client || (dflags & DAMAGE_NO_ARMOR)) return 0;
    int *armor = &target->client->ps.stats[STAT_ARMOR];
    // Rounds in the armor's favour: 10 damage gives ceil(6.6) = 7 absorbed and 3 taken. With only
    // 4 armor left, 4 are absorbed and 6 taken.
    int save = (int)ceilf(damage * 0.66f);
    if (save > *armor) save = *armor;
    if (save <= 0) return 0;
    *armor -= save;
    return save;
}

int G_SplashCanReach(game_entity_t *target, const vec3_t origin) {
    // Limits splash to buttons, which as movers are used rather than hurt.
    if (!target->classname || strcmp(target->classname, "func_button")) return 0;
    vec3_t m, end;
    VectorAdd(target->r.absmin, target->r.absmax, m);
    VectorScale(m, 0.5f, m);
    static const vec3_t zero = {0, 0, 0};
    trace_result_t tr;
    // Tries a point 15 units above the box centre, then one 15 below; one clear line is enough.
    VectorCopy(m, end);
    end[2] += 15;
    trap_Trace(&tr, origin, zero, zero, end, ENTITYNUM_NONE, CONTENTS_SOLID);
    if (tr.fraction == 1.0f) return 1;
    VectorCopy(m, end);
    end[2] -= 15;
    trap_Trace(&tr, origin, zero, zero, end, ENTITYNUM_NONE, CONTENTS_SOLID);
    return tr.fraction == 1.0f;
}

int G_SplashDamage(const vec3_t origin, game_entity_t *attacker, float damage, float radius, game_entity_t *ignore,
                   int mod) {
    // Also keeps the later division by radius away from zero.
    if (radius < 1) radius = 1;
    vec3_t mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = origin[i] - radius;
        maxs[i] = origin[i] + radius;
    }
    int list[MAX_GENTITIES];
    int n = trap_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
    int hit = 0;
    for (int e = 0; e < n; e++) {
        // The unsigned cast turns negative numbers into huge ones, so one comparison rejects both
        // ends.
        if ((unsigned)list[e] >= MAX_GENTITIES) continue;
        game_entity_t *ent = &g_entities[list[e]];
        if (ent == ignore || !ent->takedamage) continue;
        vec3_t gap;
        // Measures to the nearest point of the box, with 0 on an axis where the origin lies within
        // it. Gaps of 30, 40 and 0 give a distance of 50; with damage 100 and radius 100 that
        // leaves 50 points.
        for (int i = 0; i < 3; i++) {
            if (origin[i] < ent->r.absmin[i])
                gap[i] = ent->r.absmin[i] - origin[i];
            else if (origin[i] > ent->r.absmax[i])
                gap[i] = origin[i] - ent->r.absmax[i];
            else
                gap[i] = 0;
        }
        float dist = VectorMagnitude(gap);
        if (dist >= radius) continue;
        float points = damage * (1.0f - dist / radius);
        if (!G_SplashCanReach(ent, origin)) continue;
        if (G_CountsAsHit(ent, attacker)) hit = 1;
        vec3_t dir;
        VectorSubtract(ent->r.currentOrigin, origin, dir);
        dir[2] += 24;
        // The null inflictor becomes the world entity inside, and DAMAGE_RADIUS lets a battle suit
        // cancel the hit.
        G_InflictDamage(ent, nullptr, attacker, dir, origin, (int)points, DAMAGE_RADIUS, mod);
    }
    return hit;
}
