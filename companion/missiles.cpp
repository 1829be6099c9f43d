// The missile pass: speeds up or aims plasma and BFG shots, looks 50 ms ahead, sends
// missiles through portals and opens portals or presses buttons where they will hit.
// The main module still moves and explodes every missile.
#include "companion/companion_local.h"

#include <string.h>

namespace {

// An entity without a class name matches nothing.
bool IsClass(const game_entity_t *e, const char *name) { return e->classname && !strcmp(e->classname, name); }

const vec3_t missileContactMins = {-15, -15, -24};
const vec3_t missileContactMaxs = {15, 15, 32};

// The speed range decides whether a shot is changed again on a later pass. A player's shot at 2000
// with a still owner doubles to 4000 and then falls outside; the lower bound also rules out
// dividing by zero.
void SpeedChange(game_entity_t *m) {
    float *delta = m->s.pos.trDelta;
    float s = VectorMagnitude(delta);
    if (!(s > 1000 && s < 4000)) return;
    int ownerNum = m->r.ownerNum;
    if (ownerNum < MAX_GCLIENTS && ownerNum >= 0) {
        game_entity_t *owner = &g_entities[ownerNum];
        m->s.eFlags = 0;
        m->s.weapon = WP_BFG;
        // p is the owner's speed along the shot. At 3000 with p at 2100, the scaled speed is 5100
        // and is used; at 5000 or less the shot is doubled instead.
        float p = DotProduct(owner->s.pos.trDelta, delta) / s;
        float k = (s + p) / s;
        vec3_t w;
        VectorScale(delta, k, w);
        if (VectorMagnitude(w) > 5000)
            VectorCopy(w, delta);
        else
            VectorScale(delta, 2, delta);
        return;
    }
    // A non-player owner re-aims the shot at its target, or along movedir if it has none. The new
    // speed of 250 is below the range, so this happens once per shot. The unsigned test also
    // rejects negative numbers.
    if ((unsigned)ownerNum >= MAX_GENTITIES) return;
    game_entity_t *owner = &g_entities[ownerNum];
    owner->enemy = G_PickTarget(owner->target);
    vec3_t dir;
    if (owner->enemy) {
        VectorSubtract(owner->enemy->r.currentOrigin, owner->s.origin, dir);
        VectorNormalize(dir);
    } else {
        VectorCopy(owner->movedir, dir);
    }
    m->damage = 500;
    m->splashDamage = 500;
    m->splashRadius = 100;
    VectorScale(dir, 250, delta);
}

}   // namespace

void G_MissilePass(game_entity_t *m) {
    // Runs before the look-ahead, which must use the changed velocity.
    if (IsClass(m, "plasma") || IsClass(m, "bfg")) SpeedChange(m);

    vec3_t ahead;
    BG_EvaluateTrajectory(&m->s.pos, g_level->time + 50, ahead);
    int pass = m->target_ent ? m->target_ent->s.number : m->r.ownerNum;
    trace_result_t tr;
    trap_Trace(&tr, m->r.currentOrigin, m->r.mins, m->r.maxs, ahead, pass, m->clipmask);
    if (tr.startsolid || tr.allsolid) {
        // Traces in place to learn what the missile is stuck in, then treats it as an immediate
        // hit.
        trap_Trace(&tr, m->r.currentOrigin, m->r.mins, m->r.maxs, m->r.currentOrigin, pass, m->clipmask);
        tr.fraction = 0;
    } else if (tr.fraction == 1.0f) {
        return;
    }

    if (tr.surfaceFlags & SURF_NOIMPACT) {
        // The hook pointer is cleared before the release wipes the slot, or the player would keep
        // pointing at a freed entity.
        if (m->parent && m->parent->client && m->parent->client->hook == m) m->parent->client->hook = nullptr;
        G_ReleaseEntity(m);
        return;
    }

    if (IsClass(m, "grenade") || IsClass(m, "rocket") || (IsClass(m, "plasma") && m->damage)) {
        int handled = 0;
        G_PortalContactPass(m, tr.endpos, missileContactMins, missileContactMaxs, &handled);
        // A missile that the portal pass has dealt with must not also count as a hit.
        if (handled) return;
    }

    // With g_portal set, every surface passes; otherwise it must be portalable, except for
    // rockets.
    if (g_portal.integer ||
        ((tr.surfaceFlags & SURF_PORTALABLE) && !(tr.surfaceFlags & SURF_NOPORTAL) &&
         !(tr.contents & CONTENTS_CORPSE)) ||
        IsClass(m, "rocket"))
        G_MissileHit(m, &tr);
}

void G_MissileHit(game_entity_t *m, const trace_result_t *tr) {
    G_ForgetPortalItems();   // it may open a portal or set off damage callbacks
    int hit = tr->entityNum;
    // Direct hits on players are left alone here.
    if (hit < MAX_GCLIENTS) return;
    if (IsClass(m, "plasma") && m->r.ownerNum < MAX_GCLIENTS) {
        G_OpenPortalAtHit(PORTAL_BLUE, m, tr);
        return;
    }
    if (IsClass(m, "bfg")) {
        G_OpenPortalAtHit(PORTAL_RED, m, tr);
        return;
    }
    if (!m->splashDamage) return;
    // The entity struck directly is left out of the splash.
    game_entity_t *ignore = (unsigned)hit < MAX_GENTITIES ? &g_entities[hit] : nullptr;
    if (G_SplashDamage(tr->endpos, m->parent, (float)m->splashDamage, (float)m->splashRadius, ignore,
                       m->splashMethodOfDeath)) {
        int ownerNum = m->r.ownerNum;
        if ((unsigned)ownerNum < MAX_GENTITIES && g_entities[ownerNum].client)
            g_entities[ownerNum].client->accuracy_hits++;
    }
}
