// Rules the game modules share with the client side: trajectories, the copy of a player
// state into its entity, player events, the grab test and the item table.
#include "companion/companion_local.h"

#include <math.h>
#include <string.h>

// Builds a weapon row with one model, the common pickup sound and two empty closing strings. The
// grenade launcher is written out in full because its last string names sounds.
#define W(name, pickup, quantity, tag, model, icon) \
    { \
        name, "sound/misc/w_pkup.wav", {model, nullptr, nullptr, nullptr}, icon, pickup, quantity, IT_WEAPON, tag, "", \
            "" \
    }
// The ammunition counterpart of W. Its tag is the weapon's tag, since both index the same ammo
// array: shells and shotgun share 3.
#define A(name, pickup, quantity, tag, model, icon) \
    { name, "sound/misc/am_pkup.wav", {model, nullptr, nullptr, nullptr}, icon, pickup, quantity, IT_AMMO, tag, "", "" }

// Row positions matter: modelindex and STAT_HOLDABLE_ITEM store them, so inserting or moving a row
// changes what a stored number means. Row 0 is a placeholder that lets 0 stand for no item. The
// closing null row lies outside ITEM_ROW_COUNT, so the lookups below stop before it. Too many rows
// fail to compile, but too few leave zeroed rows at the end.
const item_def_t bg_itemlist[ITEM_ROW_COUNT + 1] = {
    {nullptr, nullptr, {nullptr, nullptr, nullptr, nullptr}, nullptr, nullptr, 0, IT_BAD, 0, nullptr, nullptr},
    {"item_armor_shard",
     "sound/misc/ar1_pkup.wav",
     {"models/powerups/armor/shard.md3", "models/powerups/armor/shard_sphere.md3", nullptr, nullptr},
     "icons/iconr_shard",
     "Armor Shard",
     5,
     IT_ARMOR,
     0,
     "",
     ""},
    {"item_armor_combat",
     "sound/misc/ar2_pkup.wav",
     {"models/powerups/armor/armor_yel.md3", nullptr, nullptr, nullptr},
     "icons/iconr_yellow",
     "Armor",
     50,
     IT_ARMOR,
     0,
     "",
     ""},
    {"item_armor_body",
     "sound/misc/ar2_pkup.wav",
     {"models/powerups/armor/armor_red.md3", nullptr, nullptr, nullptr},
     "icons/iconr_red",
     "Heavy Armor",
     100,
     IT_ARMOR,
     0,
     "",
     ""},
    {"item_health_small",
     "sound/items/s_health.wav",
     {"models/powerups/health/small_cross.md3", "models/powerups/health/small_sphere.md3", nullptr, nullptr},
     "icons/iconh_green",
     "5 Health",
     5,
     IT_HEALTH,
     0,
     "",
     ""},
    {"item_health",
     "sound/items/n_health.wav",
     {"models/powerups/health/medium_cross.md3", "models/powerups/health/medium_sphere.md3", nullptr, nullptr},
     "icons/iconh_yellow",
     "25 Health",
     25,
     IT_HEALTH,
     0,
     "",
     ""},
    {"item_health_large",
     "sound/items/l_health.wav",
     {"models/powerups/health/large_cross.md3", "models/powerups/health/large_sphere.md3", nullptr, nullptr},
     "icons/iconh_red",
     "50 Health",
     50,
     IT_HEALTH,
     0,
     "",
     ""},
    {"item_health_mega",
     "sound/items/m_health.wav",
     {"models/powerups/health/mega_cross.md3", "models/powerups/health/mega_sphere.md3", nullptr, nullptr},
     "icons/iconh_mega",
     "Mega Health",
     100,
     IT_HEALTH,
     0,
     "",
     ""},
    W("weapon_gauntlet", "Gauntlet", 0, 1, "models/weapons2/gauntlet/gauntlet.md3", "icons/iconw_gauntlet"),
    W("weapon_shotgun", "Shotgun", 10, 3, "models/weapons2/shotgun/shotgun.md3", "icons/iconw_shotgun"),
    W("weapon_machinegun", "Machinegun", 40, 2, "models/weapons2/machinegun/machinegun.md3", "icons/iconw_machinegun"),
    {"weapon_grenadelauncher",
     "sound/misc/w_pkup.wav",
     {"models/weapons2/grenadel/grenadel.md3", nullptr, nullptr, nullptr},
     "icons/iconw_grenade",
     "Grenade Launcher",
     10,
     IT_WEAPON,
     4,
     "",
     "sound/weapons/grenade/hgrenb1a.wav sound/weapons/grenade/hgrenb2a.wav"},
    W("weapon_rocketlauncher", "Rocket Launcher", 10, 5, "models/weapons2/rocketl/rocketl.md3", "icons/iconw_rocket"),
    W("weapon_lightning", "Lightning Gun", 100, 6, "models/weapons2/lightning/lightning.md3", "icons/iconw_lightning"),
    W("weapon_railgun", "Railgun", 10, 7, "models/weapons2/railgun/railgun.md3", "icons/iconw_railgun"),
    W("weapon_plasmagun", "Plasma Gun", 50, 8, "models/weapons2/plasma/plasma.md3", "icons/iconw_plasma"),
    W("weapon_bfg", "BFG10K", 20, 9, "models/weapons2/bfg/bfg.md3", "icons/iconw_bfg"),
    W("weapon_grapplinghook", "Grappling Hook", 0, 10, "models/weapons2/grapple/grapple.md3", "icons/iconw_grapple"),
    A("ammo_shells", "Shells", 10, 3, "models/powerups/ammo/shotgunam.md3", "icons/icona_shotgun"),
    A("ammo_bullets", "Bullets", 50, 2, "models/powerups/ammo/machinegunam.md3", "icons/icona_machinegun"),
    A("ammo_grenades", "Grenades", 5, 4, "models/powerups/ammo/grenadeam.md3", "icons/icona_grenade"),
    A("ammo_cells", "Cells", 30, 8, "models/powerups/ammo/plasmaam.md3", "icons/icona_plasma"),
    A("ammo_lightning", "Lightning", 60, 6, "models/powerups/ammo/lightningam.md3", "icons/icona_lightning"),
    A("ammo_rockets", "Rockets", 5, 5, "models/powerups/ammo/rocketam.md3", "icons/icona_rocket"),
    A("ammo_slugs", "Slugs", 10, 7, "models/powerups/ammo/railgunam.md3", "icons/icona_railgun"),
    A("ammo_bfg", "Bfg Ammo", 15, 9, "models/powerups/ammo/bfgam.md3", "icons/icona_bfg"),
    {"holdable_teleporter",
     "sound/items/holdable.wav",
     {"models/powerups/holdable/teleporter.md3", nullptr, nullptr, nullptr},
     "icons/teleporter",
     "Personal Teleporter",
     60,
     IT_HOLDABLE,
     1,
     "",
     ""},
    {"holdable_medkit",
     "sound/items/holdable.wav",
     {"models/powerups/holdable/medkit.md3", "models/powerups/holdable/medkit_sphere.md3", nullptr, nullptr},
     "icons/medkit",
     "Medkit",
     60,
     IT_HOLDABLE,
     2,
     "",
     "sound/items/use_medkit.wav"},
    {"item_quad",
     "sound/items/quaddamage.wav",
     {"models/powerups/instant/quad.md3", "models/powerups/instant/quad_ring.md3", nullptr, nullptr},
     "icons/quad",
     "Quad Damage",
     30,
     IT_POWERUP,
     1,
     "",
     "sound/items/damage2.wav sound/items/damage3.wav"},
    {"item_enviro",
     "sound/items/protect.wav",
     {"models/powerups/instant/enviro.md3", "models/powerups/instant/enviro_ring.md3", nullptr, nullptr},
     "icons/envirosuit",
     "Battle Suit",
     30,
     IT_POWERUP,
     2,
     "",
     "sound/items/airout.wav sound/items/protect3.wav"},
    {"item_haste",
     "sound/items/haste.wav",
     {"models/powerups/instant/haste.md3", "models/powerups/instant/haste_ring.md3", nullptr, nullptr},
     "icons/haste",
     "Speed",
     30,
     IT_POWERUP,
     3,
     "",
     ""},
    {"item_invis",
     "sound/items/invisibility.wav",
     {"models/powerups/instant/invis.md3", "models/powerups/instant/invis_ring.md3", nullptr, nullptr},
     "icons/invis",
     "Invisibility",
     30,
     IT_POWERUP,
     4,
     "",
     ""},
    {"item_regen",
     "sound/items/regeneration.wav",
     {"models/powerups/instant/regen.md3", "models/powerups/instant/regen_ring.md3", nullptr, nullptr},
     "icons/regen",
     "Regeneration",
     30,
     IT_POWERUP,
     5,
     "",
     "sound/items/regen.wav"},
    {"item_flight",
     "sound/items/flight.wav",
     {"models/powerups/instant/flight.md3", "models/powerups/instant/flight_ring.md3", nullptr, nullptr},
     "icons/flight",
     "Flight",
     60,
     IT_POWERUP,
     6,
     "",
     "sound/items/flight.wav"},
    {"team_CTF_redflag",
     nullptr,
     {"models/flags/r_flag.md3", nullptr, nullptr, nullptr},
     "icons/iconf_red1",
     "Red Flag",
     0,
     IT_TEAM,
     PW_REDFLAG,
     "",
     ""},
    {"team_CTF_blueflag",
     nullptr,
     {"models/flags/b_flag.md3", nullptr, nullptr, nullptr},
     "icons/iconf_blu1",
     "Blue Flag",
     0,
     IT_TEAM,
     PW_BLUEFLAG,
     "",
     ""},
    {"portal_blue",
     nullptr,
     {"models/mapobjects/portal_2/portal.md3", nullptr, nullptr, nullptr},
     "icons/iconf_blu1",
     "Blue Portal",
     0,
     IT_POWERUP,
     0,
     "",
     ""},
    {"portal_red",
     nullptr,
     {"models/mapobjects/portal_2/portal.md3", nullptr, nullptr, nullptr},
     "icons/iconf_red1",
     "Red Portal",
     0,
     IT_POWERUP,
     0,
     "",
     ""},
    {nullptr, nullptr, {nullptr, nullptr, nullptr, nullptr}, nullptr, nullptr, 0, IT_BAD, 0, nullptr, nullptr},
};

#undef W
#undef A

// Computes the position at a given time without changing the trajectory. Times are in milliseconds
// and speeds in units per second, hence the factor 0.001. A time ahead of the present is allowed;
// the missile and item passes ask for 50 ms ahead.
void BG_EvaluateTrajectory(const entity_motion_t *tr, int time, vec3_t result) {
    float t;
    switch (tr->trType) {
    case TR_STATIONARY:
    // For these two types the base is the position, whatever time is asked for.
    case TR_INTERPOLATE: VectorCopy(tr->trBase, result); break;
    case TR_LINEAR:
        // At 2000 units per second, 50 ms gives t = 0.05 and a move of 100 units.
        t = (time - tr->trTime) * 0.001f;
        VectorMA(tr->trBase, t, tr->trDelta, result);
        break;
    case TR_LINEAR_STOP:
        // The time is held at both ends. With a start of 1000 and a duration of 50, a time of 1200
        // becomes 1050, so t is 0.05; a time before the start gives the base.
        if (time > tr->trTime + tr->trDuration) time = tr->trTime + tr->trDuration;
        t = (time - tr->trTime) * 0.001f;
        if (t < 0) t = 0;
        VectorMA(tr->trBase, t, tr->trDelta, result);
        break;
    // Here trDelta is the amplitude, not a speed. One full swing takes trDuration: a quarter of
    // the way through, the result is base plus trDelta, and halfway it is back at the base.
    case TR_SINE: {
        // In float: a duration the main module left at 0 must not trap.
        float phase = sinf((float)(time - tr->trTime) / (float)tr->trDuration * (float)M_PI * 2.0f);
        VectorMA(tr->trBase, phase, tr->trDelta, result);
        break;
    }
    case TR_GRAVITY:
        t = (time - tr->trTime) * 0.001f;
        VectorMA(tr->trBase, t, tr->trDelta, result);
        // The pull is fixed at 800 and does not follow g_gravity. Half a second after the start
        // the fall is 0.5 * 800 * 0.25 = 100 units.
        result[2] -= 0.5f * 800.0f * t * t;
        break;
    default: G_ComError(ERROR_DROP, "BG_EvaluateTrajectory: unknown trType: %i", tr->trType);
    }
}

// Answers whether a touch may count, without changing anything. ItemTouch asks before it calls a
// pickup function, so these limits must agree with the caps there: a looser test here would use up
// an item for no gain, a stricter one would leave it lying.
int BG_CanItemBeGrabbed(int gametype, const entity_state_t *ent, const player_state_t *ps) {
    // Checked before the table is indexed. Row 0 and the closing row are both refused.
    if (ent->modelindex < 1 || ent->modelindex >= ITEM_ROW_COUNT)
        G_ComError(ERROR_DROP, "BG_CanItemBeGrabbed: index out of range");
    const item_def_t *item = &bg_itemlist[ent->modelindex];
    switch (item->giType) {
    case IT_WEAPON:
    // Weapons and powerups are accepted regardless of what the player holds: ammunition is capped
    // on pickup and powerup time adds up.
    case IT_POWERUP: return 1;
    // A player at 199 may still take a box and lose the excess; at 200 the box stays.
    case IT_AMMO: return ps->ammo[item->giTag] < 200;
    // The ceiling is twice the maximum health, not a separate armor maximum: with 100 health, 199
    // armor is accepted and 200 refused.
    case IT_ARMOR: return ps->stats[STAT_ARMOR] < ps->stats[STAT_MAX_HEALTH] * 2;
    case IT_HEALTH:
        // The smallest and largest health items work up to twice the maximum. With a maximum of
        // 100, a player at 100 can take these but not the 25 or 50 row.
        if (item->quantity == 5 || item->quantity == 100)
            return ps->stats[STAT_HEALTH] < ps->stats[STAT_MAX_HEALTH] * 2;
        return ps->stats[STAT_HEALTH] < ps->stats[STAT_MAX_HEALTH];
    // One holdable at a time; a second stays in place until the slot is 0 again.
    case IT_HOLDABLE: return ps->stats[STAT_HOLDABLE_ITEM] == 0;
    case IT_TEAM:
        // In any other game type the flags cannot be touched at all.
        if (gametype != GT_CTF) return 0;
        if (ps->persistant[PERS_TEAM] == TEAM_RED) {
            // The enemy flag can be taken wherever it is.
            if (item->giTag == PW_BLUEFLAG) return 1;
            // A player's own flag reacts in two cases: it was dropped, which modelindex2 marks, or
            // the player carries the enemy flag. Standing at its base with an empty-handed
            // teammate, it is left alone.
            if (item->giTag == PW_REDFLAG && (ent->modelindex2 || ps->powerups[PW_BLUEFLAG])) return 1;
        } else if (ps->persistant[PERS_TEAM] == TEAM_BLUE) {
            if (item->giTag == PW_REDFLAG) return 1;
            // The same rule with the colours exchanged; keep the two branches in step.
            if (item->giTag == PW_BLUEFLAG && (ent->modelindex2 || ps->powerups[PW_REDFLAG])) return 1;
        }
        return 0;
    case IT_BAD: G_ComError(ERROR_DROP, "BG_CanItemBeGrabbed: IT_BAD");
    default: return 0;
    }
}

// Finds the first row with the tag among powerups and flags, or null if there is none. The first
// match wins: both portal rows have tag 0, so a search for 0 yields the blue one.
const item_def_t *BG_PowerupItemRow(int tag) {
    for (int i = 1; i < ITEM_ROW_COUNT; i++) {
        const item_def_t *it = &bg_itemlist[i];
        if ((it->giType == IT_POWERUP || it->giType == IT_PERSISTANT_POWERUP || it->giType == IT_TEAM) &&
            it->giTag == tag)
            return it;
    }
    return nullptr;
}

// Unlike the other two lookups, a failed search is an error here and not a null result.
const item_def_t *BG_WeaponItemRow(int weapon) {
    for (int i = 1; i < ITEM_ROW_COUNT; i++)
        if (bg_itemlist[i].giType == IT_WEAPON && bg_itemlist[i].giTag == weapon) return &bg_itemlist[i];
    G_ComError(ERROR_DROP, "Couldn't find item for weapon %i", weapon);
}

// Compares the display name without regard to case, so "blue portal" matches but the class name
// portal_blue does not. Returns null when nothing matches. Every counted row after row 0 needs a
// pickup name, since it is compared without a null test.
const item_def_t *BG_ItemRowByName(const char *pickupName) {
    for (int i = 1; i < ITEM_ROW_COUNT; i++)
        if (!K_stricmp(bg_itemlist[i].pickup_name, pickupName)) return &bg_itemlist[i];
    return nullptr;
}

// The events sit in a ring of two slots picked by the low bit of the sequence: sequence 5 writes
// slot 1. The sequence itself keeps counting, so BG_CopyPlayerToEntity can tell how far behind it
// is. A third event queued before the first is copied overwrites it.
void BG_QueuePlayerEvent(int event, int parameter, player_state_t *ps) {
    ps->events[ps->eventSequence & 1] = event;
    ps->eventParms[ps->eventSequence & 1] = parameter;
    ps->eventSequence++;
}

// The entity event sequence lives in the last word of the player state.
static int &EntityEventSequence(player_state_t *ps) { return ps->moduleWords[2]; }

// Fills the entity from the player state. It also writes back to the player state: a queued event
// is used up by the copy, so a second call passes on the next event, not the same one.
void BG_CopyPlayerToEntity(player_state_t *ps, entity_state_t *s, int snap) {
    // A health of -39 still gives a player entity; -40 makes it invisible.
    if (ps->pm_type == 2 || ps->pm_type == PM_INTERMISSION || ps->stats[STAT_HEALTH] <= -40)
        s->eType = ET_INVISIBLE;
    else
        s->eType = ET_PLAYER;
    s->number = ps->clientNum;
    s->pos.trType = TR_INTERPOLATE;
    VectorCopy(ps->origin, s->pos.trBase);
    if (snap) {
        // The cast cuts toward zero and does not round: 10.9 becomes 10 and -10.9 becomes -10. The
        // player state keeps its exact position.
        for (int i = 0; i < 3; i++) s->pos.trBase[i] = (float)(int)s->pos.trBase[i];
    }
    VectorCopy(ps->velocity, s->pos.trDelta);
    s->apos.trType = TR_INTERPOLATE;
    VectorCopy(ps->viewangles, s->apos.trBase);
    if (snap) {
        for (int i = 0; i < 3; i++) s->apos.trBase[i] = (float)(int)s->apos.trBase[i];
    }
    s->angles2[1] = (float)ps->movementDir;
    s->legsAnim = ps->legsAnim;
    s->torsoAnim = ps->torsoAnim;
    s->clientNum = ps->clientNum;
    s->eFlags = ps->eFlags;
    // The dead flag is worked out from health after eFlags is copied, so a stale flag in the
    // player state is corrected both ways.
    if (ps->stats[STAT_HEALTH] <= 0)
        s->eFlags |= EF_DEAD;
    else
        s->eFlags &= ~EF_DEAD;

    // A reference, so that the changes below are stored in the player state and last until the
    // next copy.
    int &seq = EntityEventSequence(ps);
    // An external event goes first. The queue does not advance meanwhile, so its events wait for a
    // later copy unless newer ones overwrite them.
    if (ps->externalEvent) {
        s->event = ps->externalEvent;
        s->eventParm = ps->externalEventParm;
    } else if (seq < ps->eventSequence) {
        // Skips events whose slots have been reused. With a ring of two, a sequence of 10 and a
        // reader at 5, reading resumes at 8.
        if (seq < ps->eventSequence - MAX_PS_EVENTS) seq = ps->eventSequence - MAX_PS_EVENTS;
        int slot = seq & (MAX_PS_EVENTS - 1);
        // Bits 8 and 9 carry the low two bits of the sequence, so the same event twice in a row
        // still gives a changed value: event 20 is sent as 20 at sequence 4 and as 276 at sequence
        // 5.
        s->event = ps->events[slot] | ((seq & 3) << 8);
        s->eventParm = ps->eventParms[slot];
        // One queued event is passed on per copy; a second one waits for the next call.
        seq++;
    }

    s->weapon = ps->weapon;
    s->groundEntityNum = ps->groundEntityNum;
    s->powerups = 0;
    // Reduces the end times to one bit per running powerup: slots 1 and 3 give 2 + 8 = 10. The
    // remaining time is not passed on.
    for (int i = 0; i < MAX_PS_POWERUPS; i++)
        if (ps->powerups[i]) s->powerups |= 1 << i;
    s->loopSound = ps->loopSound;
    s->generic1 = ps->generic1;
}

void BG_CopyPlayerToEntityExtrapolated(player_state_t *ps, entity_state_t *s, int time, int snap) {
    // Must come first, because it sets the position type to TR_INTERPOLATE, which the next lines
    // replace.
    BG_CopyPlayerToEntity(ps, s, snap);
    s->pos.trType = TR_LINEAR_STOP;
    s->pos.trTime = time;
    // Lets the position run on along the copied velocity for at most 50 ms and then hold: at 320
    // units per second that is up to 16 units.
    s->pos.trDuration = 50;
}
