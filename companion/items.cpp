// The companion's item rules: the touch callback of the items it owns (portal items and
// the items it launches), the pickups, respawning, launching and the item pass.
#include "companion/companion_local.h"

#include <string.h>

namespace {

// Maps the low 15 bits of G_Random linearly onto -1 to 1, both ends included: 0 gives -1 and 32767
// gives 1.
float CRandom(void) { return 2.0f * ((float)(G_Random() & 0x7FFF) / 32767.0f - 0.5f); }

// A count of zero means that the table's quantity applies; a non-zero count on the entity replaces
// it.
int Amount(const game_entity_t *item) { return item->count ? item->count : item->item->quantity; }

const vec3_t itemContactMins = {-15, -15, -15};
const vec3_t itemContactMaxs = {15, 15, 15};

}   // namespace

// Like the other pickup functions, returns the respawn delay in seconds. ItemTouch takes 0 as a
// refusal, so a respawn variable of 0 leaves the weapon in place.
int G_PickupWeapon(game_entity_t *item, game_entity_t *toucher) {
    player_state_t *ps = &toucher->client->ps;
    int tag = item->item->giTag;
    int q;
    // A negative count hands over the weapon without ammunition.
    if (item->count < 0) {
        q = 0;
    } else {
        q = Amount(item);
        // A placed weapon outside GT_TEAM tops up to its amount: with q at 10, a player holding 4
        // gains 6, and one holding 10 or more gains 1. Dropped weapons and GT_TEAM give the full
        // amount.
        if (!(item->flags & FL_DROPPED_ITEM) && g_gametype.integer != GT_TEAM)
            q = ps->ammo[tag] < q ? q - ps->ammo[tag] : 1;
    }
    ps->stats[STAT_WEAPONS] |= 1 << tag;
    ps->ammo[tag] += q;
    if (ps->ammo[tag] > 200) ps->ammo[tag] = 200;
    // Must follow the addition and the cap, so that -1 replaces the sum however often the hook is
    // picked up.
    if (tag == WP_GRAPPLING_HOOK) ps->ammo[tag] = -1;
    return g_gametype.integer == GT_TEAM ? g_weaponTeamRespawn.integer : g_weaponRespawn.integer;
}

int G_PickupAmmo(game_entity_t *item, game_entity_t *toucher) {
    int *ammo = &toucher->client->ps.ammo[item->item->giTag];
    *ammo += Amount(item);
    // BG_CanItemBeGrabbed has already refused a player at 200, so this trims the overshoot: 190
    // plus 50 bullets ends at 200.
    if (*ammo > 200) *ammo = 200;
    return 40;
}

int G_PickupArmor(game_entity_t *item, game_entity_t *toucher) {
    player_state_t *ps = &toucher->client->ps;
    // Armor takes the table's quantity and ignores the entity's count. With a maximum health of
    // 100, 180 plus 50 is cut to 200.
    ps->stats[STAT_ARMOR] += item->item->quantity;
    if (ps->stats[STAT_ARMOR] > ps->stats[STAT_MAX_HEALTH] * 2) ps->stats[STAT_ARMOR] = ps->stats[STAT_MAX_HEALTH] * 2;
    return 25;
}

int G_PickupHealth(game_entity_t *item, game_entity_t *toucher) {
    player_state_t *ps = &toucher->client->ps;
    int quantity = item->item->quantity;
    // The limit follows the table's quantity, not the entity's count: the 5 and 100 rows may go to
    // twice the maximum health, the 25 and 50 rows stop at it. BG_CanItemBeGrabbed makes the same
    // choice, so change both together.
    int limit = (quantity == 5 || quantity == 100) ? ps->stats[STAT_MAX_HEALTH] * 2 : ps->stats[STAT_MAX_HEALTH];
    toucher->health += Amount(item);
    if (toucher->health > limit) toucher->health = limit;
    // Health is held in the entity and in the player state. The grab test reads the second, so the
    // two must stay equal.
    ps->stats[STAT_HEALTH] = toucher->health;
    return 35;
}

int G_PickupHoldable(game_entity_t *item, game_entity_t *toucher) {
    player_state_t *ps = &toucher->client->ps;
    // Holds the table row, not the tag. Row 0 is a placeholder, which lets the grab test read 0 as
    // empty-handed.
    ps->stats[STAT_HOLDABLE_ITEM] = (int)(item->item - bg_itemlist);
    if (item->item->giTag == 3) ps->eFlags |= EF_KAMIKAZE;
    return 60;
}

int G_PowerupPickup(game_entity_t *item, game_entity_t *toucher) {
    // Portal items come before the client test because missiles and other items may touch them
    // too. An ordinary powerup touched by a non-player returns 0 and stays.
    if (G_IsPortalItem(item)) return G_PortalTouch(item, toucher);
    if (!toucher->client) return 0;
    player_state_t *ps = &toucher->client->ps;
    int tag = item->item->giTag;
    int t = g_level->time;
    // The slot holds an end time in milliseconds, started on a whole second: 30 seconds taken at
    // 12345 ends at 42000. If the powerup is still running, its end time moves back by the added
    // seconds instead.
    if (!ps->powerups[tag]) ps->powerups[tag] = t - t % 1000;
    ps->powerups[tag] += 1000 * Amount(item);

    int self = G_EntityNumber(toucher);
    // Looks for living opponents who could see the pickup: near the item, facing it and with no
    // solid in between.
    for (int i = 0; i < g_level->maxclients && i < MAX_GCLIENTS; i++) {
        if (i == self) continue;
        game_client_t *c = &g_clients[i];
        if (c->connected == CON_DISCONNECTED || c->ps.stats[STAT_HEALTH] <= 0) continue;
        if (g_gametype.integer >= GT_TEAM && c->sessionTeam == toucher->client->sessionTeam) continue;
        vec3_t d;
        VectorSubtract(item->s.pos.trBase, c->ps.origin, d);
        // The distance has to be tested before VectorNormalize turns d into a unit vector.
        if (VectorMagnitude(d) > 192) continue;
        vec3_t forward;
        AnglesToVectors(c->ps.viewangles, forward, nullptr, nullptr);
        VectorNormalize(d);
        // 0.4 is the cosine of about 66 degrees, so the item must lie within that angle of the
        // view direction.
        if (DotProduct(forward, d) < 0.4f) continue;
        static const vec3_t zero = {0, 0, 0};
        trace_result_t tr;
        trap_Trace(&tr, c->ps.origin, zero, zero, item->s.pos.trBase, ENTITYNUM_NONE, CONTENTS_SOLID);
        if (tr.fraction != 1.0f) continue;
        // Flipped rather than set, so that a further pickup changes the value again.
        c->ps.persistant[PERS_PLAYEREVENTS] ^= 1;
    }
    return 120;
}

void ItemTouch(game_entity_t *item, game_entity_t *toucher, trace_result_t *trace) {
    if (!item->item) return;
    int type = item->item->giType;
    // Missiles and items reach portal items too; nothing else is picked up without a player.
    if (!toucher->client && type != IT_POWERUP) return;
    // Gives the grab test a valid, zeroed state when the toucher has no client. Powerup rows are
    // accepted without reading it.
    static player_state_t noPlayer;
    if (!BG_CanItemBeGrabbed(g_gametype.integer, &item->s, toucher->client ? &toucher->client->ps : &noPlayer)) return;
    int r;
    switch (type) {
    case IT_WEAPON: r = G_PickupWeapon(item, toucher); break;
    case IT_AMMO: r = G_PickupAmmo(item, toucher); break;
    case IT_ARMOR: r = G_PickupArmor(item, toucher); break;
    case IT_HEALTH: r = G_PickupHealth(item, toucher); break;
    case IT_POWERUP: r = G_PowerupPickup(item, toucher); break;
    case IT_HOLDABLE: r = G_PickupHoldable(item, toucher); break;
    case IT_TEAM: r = G_PickupTeamFlag(item, toucher); break;
    default: return;
    }
    if (!r) return;

    G_AddEvent(toucher, EV_ITEM_PICKUP, item->s.modelindex);
    if (type == IT_POWERUP || type == IT_TEAM) {
        game_entity_t *te = G_SpawnEventEntity(item->s.pos.trBase, EV_GLOBAL_ITEM_PICKUP);
        te->s.eventParm = item->s.modelindex;
        // A speed of 0 announces the pickup to everyone; any other value limits the event to the
        // toucher.
        if (item->speed == 0) {
            te->r.svFlags |= SVF_ALWAYSSENT;
        } else {
            te->r.svFlags |= SVF_ONECLIENT;
            te->r.singleClient = toucher->s.number;
        }
    }
    G_FireTargets(item, toucher);

    // A wait of -1 hides the item and returns before a respawn is scheduled.
    if (item->wait == -1) {
        item->r.svFlags |= SVF_HIDDEN;
        item->s.eFlags |= EF_NODRAW;
        item->unlinkAfterEvent = 1;
        item->r.contents = 0;
        return;
    }
    // The entity's own wait replaces the pickup function's delay, cut to whole seconds. A random
    // of 10 on a delay of 30 gives 20 to 40, and the floor of 1 keeps the spread from cancelling
    // the respawn.
    if (item->wait) r = (int)item->wait;
    if (item->random) {
        r += (int)(item->random * CRandom());
        if (r <= 0) r = 1;
    }
    if (item->flags & FL_DROPPED_ITEM) item->freeAfterEvent = 1;
    item->r.svFlags |= SVF_HIDDEN;
    item->s.eFlags |= EF_NODRAW;
    item->r.contents = 0;
    // A delay of 0 can still arrive here: a wait of 0.5 without random is cut to 0, and the item
    // then has no think to bring it back.
    if (r > 0) {
        item->think = RespawnItem;
        item->nextthink = g_level->time + 1000 * r;
    } else {
        item->think = nullptr;
        item->nextthink = 0;
    }
    trap_LinkEntity(item);
}

void RespawnItem(game_entity_t *item) {
    game_entity_t *ent = item;
    // A teamed item brings back a random member of its chain, which need not be the one whose
    // think ran.
    if (item->team) {
        game_entity_t *master = item->teammaster;
        if (!master) G_RaiseError("RespawnItem: bad teammaster");
        int count = 0;
        // The bound ends the count even if the chain loops. For three members, a random 7 gives
        // choice 1, the second in the chain.
        for (game_entity_t *e = master; e && count < MAX_GENTITIES; e = e->teamchain) count++;
        int choice = G_Random() % count;
        ent = master;
        for (int i = 0; i < choice && ent->teamchain; i++) ent = ent->teamchain;
    }
    ent->s.eFlags &= ~EF_NODRAW;
    ent->r.svFlags &= ~SVF_HIDDEN;
    ent->r.contents = CONTENTS_TRIGGER;
    trap_LinkEntity(ent);
    const item_def_t *def = ent->item;
    const char *sound = nullptr;
    if (def && def->giType == IT_POWERUP)
        sound = "sound/items/poweruprespawn.wav";
    else if (def && def->giType == IT_HOLDABLE && def->giTag == 3)
        sound = "sound/items/kamikazerespawn.wav";
    if (sound) {
        game_entity_t *te = G_SpawnEventEntity(ent->s.pos.trBase, ent->speed == 0 ? EV_GLOBAL_SOUND : EV_GENERAL_SOUND);
        te->s.eventParm = G_SoundConfigIndex(sound);
        te->r.svFlags |= SVF_ALWAYSSENT;
    }
    G_AddEvent(ent, EV_ITEM_RESPAWN, 0);
    ent->nextthink = 0;
}

// The item must point into bg_itemlist, since its row index is computed by pointer subtraction and
// later read by the grab test.
game_entity_t *G_LaunchItemEntity(const item_def_t *item, const vec3_t origin, const vec3_t velocity) {
    game_entity_t *e = G_Spawn();
    e->s.eType = ET_ITEM;
    e->s.modelindex = (int)(item - bg_itemlist);
    // Marks the item as dropped; for a flag this lets its own team touch it in
    // BG_CanItemBeGrabbed.
    e->s.modelindex2 = 1;
    e->classname = (char *)item->classname;
    e->item = item;
    VectorSet(e->r.mins, -15, -15, -15);
    VectorSet(e->r.maxs, 15, 15, 15);
    e->r.contents = CONTENTS_TRIGGER;
    e->touch = ItemTouch;
    G_PlaceStill(e, origin);
    // Set after G_PlaceStill, so that the gravity path is what remains in the entity.
    e->s.pos.trType = TR_GRAVITY;
    e->s.pos.trTime = g_level->time;
    VectorCopy(velocity, e->s.pos.trDelta);
    e->s.eFlags |= EF_BOUNCE;
    // A dropped CTF flag gets its own think after 30 seconds, where other items are simply
    // released.
    if (g_gametype.integer == GT_CTF && item->giType == IT_TEAM) {
        e->think = DroppedFlagThink;
        e->nextthink = g_level->time + 30000;
        G_FlagDroppedStatus(e);
    } else {
        e->think = G_ReleaseThink;
        e->nextthink = g_level->time + 30000;
    }
    e->flags = FL_DROPPED_ITEM;
    trap_LinkEntity(e);
    return e;
}

game_entity_t *G_ThrowItem(game_entity_t *ent, const item_def_t *item, float yawOffset) {
    // Pitch is zero, so the throw is level at 150 units per second before a lift of 150 to 250 is
    // added.
    vec3_t angles = {0, ent->s.apos.trBase[1] + yawOffset, ent->s.apos.trBase[2]};
    vec3_t forward, velocity;
    AnglesToVectors(angles, forward, nullptr, nullptr);
    VectorScale(forward, 150, velocity);
    velocity[2] += 200 + 50 * CRandom();
    return G_LaunchItemEntity(item, ent->s.pos.trBase, velocity);
}

void G_ItemPass(game_entity_t *item) {
    if (item->s.pos.trType == TR_STATIONARY) return;
    vec3_t ahead;
    BG_EvaluateTrajectory(&item->s.pos, g_level->time + 50, ahead);
    trace_result_t tr;
    // The owner is ignored, so an item does not collide with it. Launched items get no clipmask in
    // G_LaunchItemEntity and so fall back to MASK_SHOT.
    trap_Trace(&tr, item->r.currentOrigin, item->r.mins, item->r.maxs, ahead, item->r.ownerNum,
               item->clipmask ? item->clipmask : MASK_SHOT);
    if (tr.startsolid) tr.fraction = 0;
    int handled = 0;
    G_PortalContactPass(item, tr.endpos, itemContactMins, itemContactMaxs, &handled);
    if (handled) return;
    trap_LinkEntity(item);
}

void RegisterItem(void) {
    // Start-up stops here if either portal row is missing. The names are compared with
    // pickup_name, not with the class name.
    if (!BG_ItemRowByName("Blue Portal") || !BG_ItemRowByName("Red Portal")) G_RaiseError("RegisterItem: NULL");
}
