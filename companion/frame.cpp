// The module frame (portal upkeep, event expiry, missile and item passes, the race end)
// and the client think (portal touching), plus the end-of-frame rules of a client the
// companion spawns.
#include "companion/companion_local.h"

#include <string.h>

namespace {

const vec3_t portalRange = {40, 40, 52};
const vec3_t contactMins = {-15, -15, -24};
const vec3_t contactMaxs = {15, 15, 32};

// Group links come from the shared records: only slots of the array are followed.
game_entity_t *Member(game_entity_t *p) {
    uintptr_t a = (uintptr_t)p, base = (uintptr_t)g_entities;
    if (!p || a < base || a >= base + sizeof(game_entity_t) * MAX_GENTITIES) return nullptr;
    if ((a - base) % sizeof(game_entity_t)) return nullptr;
    return p;
}

game_entity_t *&OwnerLink(game_entity_t *owner, int colour) {
    return colour == PORTAL_BLUE ? owner->link1 : owner->link2;
}

// The five parts of a group: item, exit marker, model, camera, surface (absent ones null).
void GroupParts(game_entity_t *item, game_entity_t *parts[5]) {
    parts[0] = Member(item);
    parts[1] = parts[0] ? Member(parts[0]->link1) : nullptr;
    parts[2] = parts[0] ? Member(parts[0]->link2) : nullptr;
    parts[3] = parts[2] ? Member(parts[2]->link1) : nullptr;
    parts[4] = parts[2] ? Member(parts[2]->link2) : nullptr;
}

void PortalUpkeep(game_entity_t *owner, int colour) {
    game_entity_t *item = Member(OwnerLink(owner, colour));
    if (!item) return;
    item->s.groundEntityNum = ENTITYNUM_WORLD;
    item->s.pos.trType = TR_STATIONARY;
    VectorCopy(item->s.origin, item->r.currentOrigin);
    game_entity_t *parts[5];
    GroupParts(item, parts);
    bool intact = true;
    for (game_entity_t *p : parts)
        if (!p || p->freeAfterEvent || !p->r.linked) intact = false;
    if (intact) return;
    G_ReleasePortalGroup(owner, colour);
    game_entity_t *other = Member(OwnerLink(owner, colour == PORTAL_BLUE ? PORTAL_RED : PORTAL_BLUE));
    if (other) {
        GroupParts(other, parts);
        if (parts[4]) VectorCopy(parts[4]->s.origin, parts[4]->s.origin2);
    }
}

}   // namespace

void G_ReleasePortalGroup(game_entity_t *owner, int colour) {
    game_entity_t *&link = OwnerLink(owner, colour);
    game_entity_t *parts[5];
    GroupParts(link, parts);
    for (game_entity_t *p : parts) {
        if (!p) continue;
        p->neverFree = 0;
        p->freeAfterEvent = 1;
    }
    link = nullptr;
}

// ---------------------------------------------------------------- portal touching

void G_ClientThink(int clientNum) {
    game_entity_t *ent = &g_entities[clientNum];
    if ((ent->r.svFlags & SVF_BOTCLIENT) || g_synchronousClients.integer) return;
    G_PortalThink(ent);
}

void G_BotPortalThink(game_entity_t *ent) {
    if ((ent->r.svFlags & SVF_BOTCLIENT) || g_synchronousClients.integer) G_PortalThink(ent);
}

void G_PortalThink(game_entity_t *ent) {
    game_client_t *client = ent->client;
    if (!client) return;
    if (client->ps.stats[STAT_HEALTH] > 0 && client->raceMode != RACE_MODE_EXCLUDED &&
        client->connected == CON_CONNECTED) {
        if (g_level->intermissionTime) return;
        VectorCopy(client->ps.origin, client->oldOrigin);
        if (!client->noclip) G_TouchPortals(ent);
        VectorCopy(client->ps.velocity, ent->storedVelocity);
        return;
    }
    G_ReleasePortalGroup(ent, PORTAL_BLUE);
    G_ReleasePortalGroup(ent, PORTAL_RED);
}

int G_IsPortalItem(const game_entity_t *ent) {
    return ent->s.eType == ET_ITEM && ent->classname &&
           (!strcmp(ent->classname, "portal_blue") || !strcmp(ent->classname, "portal_red"));
}

// ---------------------------------------------------------------- portal items of a module frame

// In the module frame every moving item and missile looks for portal items around it, most
// find none, and each look asks the engine for every entity in a box. The frame lists its
// portal items once at its start instead: a box that meets none of them needs no engine
// query, as the engine's list for it holds no portal item either (the engine lists entities
// by these same bounds). Whatever could make a new portal item (a spawn, a touch callback,
// a missile's hit) drops the list for the rest of the frame.
namespace {

bool portalItemsListed;
int portalItemCount;
int portalItems[MAX_GENTITIES];

void ListPortalItems(void) {
    portalItemCount = 0;
    // The engine lists no entity beyond the ones the module told it of.
    for (int i = 0; i < g_level->num_entities && i < MAX_GENTITIES; i++)
        if (G_IsPortalItem(&g_entities[i])) portalItems[portalItemCount++] = i;
    portalItemsListed = true;
}

// False only when no portal item's bounds meet the box. One that has since been released
// only costs a query.
bool PortalItemMayBeIn(const vec3_t mins, const vec3_t maxs) {
    if (!portalItemsListed) return true;
    for (int k = 0; k < portalItemCount; k++) {
        const game_entity_t *e = &g_entities[portalItems[k]];
        if (e->r.absmin[0] > maxs[0] || e->r.absmin[1] > maxs[1] || e->r.absmin[2] > maxs[2] ||
            e->r.absmax[0] < mins[0] || e->r.absmax[1] < mins[1] || e->r.absmax[2] < mins[2])
            continue;
        return true;
    }
    return false;
}

}   // namespace

void G_ForgetPortalItems(void) { portalItemsListed = false; }

// Touches the portal items around a moving entity; *handled is set when one was touched.
void G_PortalContactPass(game_entity_t *mover, const vec3_t center, const vec3_t cMins, const vec3_t cMaxs,
                         int *handled) {
    vec3_t mins, maxs, boxMins, boxMaxs;
    VectorSubtract(center, portalRange, mins);
    VectorAdd(center, portalRange, maxs);
    VectorAdd(center, cMins, boxMins);
    VectorAdd(center, cMaxs, boxMaxs);
    if (!PortalItemMayBeIn(mins, maxs)) return;
    int list[MAX_GENTITIES];
    int n = trap_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
    bool stopAtFirst = handled != nullptr;
    for (int i = 0; i < n; i++) {
        if ((unsigned)list[i] >= MAX_GENTITIES) continue;
        game_entity_t *e = &g_entities[list[i]];
        if (!e->touch && !mover->touch) continue;
        if (!G_IsPortalItem(e)) continue;
        if (!trap_EntityContact(boxMins, boxMaxs, e)) continue;
        trace_result_t trace;
        memset(&trace, 0, sizeof(trace));
        G_ForgetPortalItems();
        if (e->touch) e->touch(e, mover, &trace);
        if ((mover->r.svFlags & SVF_BOTCLIENT) && mover->touch) mover->touch(mover, e, &trace);
        if (stopAtFirst) {
            *handled = 1;
            return;
        }
    }
}

void G_TouchPortals(game_entity_t *ent) {
    if (!ent->client || ent->client->ps.stats[STAT_HEALTH] <= 0) return;
    G_PortalContactPass(ent, ent->client->ps.origin, contactMins, contactMaxs, nullptr);
}

// ---------------------------------------------------------------- module frame

// The level time of the last missile pass. In a server frame with client thinks the
// engine runs this frame twice (before and after the main module's); the speed changes
// must happen once per level frame, so only the pass that sees a new level time runs them.
static int missilePassTime = -1;

void G_ResetModuleFrame(void) {
    missilePassTime = -1;
    G_ForgetPortalItems();
}

void G_ModuleRunFrame(void) {
    G_RaceNoteFrame(g_level->time);
    if (g_level->restarted) return;
    bool missilesDue = g_level->time != missilePassTime;
    missilePassTime = g_level->time;
    ListPortalItems();
    int allFinished = -1;
    for (int i = 0; i < g_level->num_entities && i < MAX_GENTITIES; i++) {
        game_entity_t *e = &g_entities[i];
        if (!e->inuse) continue;
        // Podium copies carry a client pointer too: only the players' own slots count.
        if (e->client && i < MAX_GCLIENTS) {
            if (allFinished != 0 && e->client->raceMode == 0) allFinished = g_raceState[i] == RACE_FINISHED;
            PortalUpkeep(e, PORTAL_BLUE);
            PortalUpkeep(e, PORTAL_RED);
        }
        if (g_level->time - e->eventTime > 300) {
            e->s.event = 0;
            if (e->client) e->client->ps.externalEvent = 0;
            if (e->freeAfterEvent) {
                G_ReleaseEntity(e);
                continue;
            }
            if (e->unlinkAfterEvent) {
                e->unlinkAfterEvent = 0;
                trap_UnlinkEntity(e);
            }
        }
        if (e->freeAfterEvent) continue;
        if (!e->r.linked && e->neverFree) continue;
        if (e->s.eType == ET_MISSILE) {
            if (missilesDue) G_MissilePass(e);
            continue;
        }
        if (e->s.eType == ET_ITEM || e->physicsObject) G_ItemPass(e);
        if (e->s.eType != ET_MOVER && i < MAX_GCLIENTS) G_BotPortalThink(e);
    }
    G_ForgetPortalItems();
    if (allFinished == 1) G_RaceEnd();
    G_RaceAnnounce();
    if (g_listEntity.integer) {
        for (int i = 0; i < MAX_GENTITIES; i++)
            G_ConsolePrint("%4i: %s\n", i, g_entities[i].classname ? g_entities[i].classname : "<none>");
        trap_Cvar_Set("g_listEntity", "0");
        g_listEntity.integer = 0;
        g_listEntity.value = 0;
        K_strncpyz(g_listEntity.string, "0", sizeof(g_listEntity.string));
    }
}

// ---------------------------------------------------------------- end-of-frame rules of a client

void G_FollowEndFrame(game_entity_t *ent) {
    game_client_t *client = ent->client;
    if (client->spectatorState == SPECTATOR_FOLLOW) {
        int n = client->spectatorClient;
        if (n == -1)
            n = g_level->follow1;
        else if (n == -2)
            n = g_level->follow2;
        if (n >= 0 && n < MAX_GCLIENTS) {
            game_client_t *cl = &g_clients[n];
            if (cl->connected == CON_CONNECTED && cl->sessionTeam != TEAM_SPECTATOR) {
                int keep = client->ps.eFlags & 0x84000;
                client->ps = cl->ps;
                client->ps.pm_flags |= 0x1000;
                client->ps.eFlags = (client->ps.eFlags & ~0x84000) | keep;
                return;
            }
            client->spectatorState = SPECTATOR_FREE;
            G_EnterGame(G_EntityNumber(ent));
        }
    }
    if (client->spectatorState == SPECTATOR_SCOREBOARD)
        client->ps.pm_flags |= 0x2000;
    else
        client->ps.pm_flags &= ~0x2000;
}

void G_ReportDamage(game_entity_t *ent) {
    game_client_t *client = ent->client;
    if (client->ps.pm_type == PM_DEAD) return;
    int count = client->damage_blood + client->damage_armor;
    if (!count) return;
    if (count > 255) count = 255;
    if (client->damage_fromWorld) {
        client->ps.damagePitch = 255;
        client->ps.damageYaw = 255;
        client->damage_fromWorld = 0;
    } else {
        vec3_t angles;
        VectorToAngles(client->damage_from, angles);
        client->ps.damagePitch = (int)(angles[0] / 360.0f * 256);
        client->ps.damageYaw = (int)(angles[1] / 360.0f * 256);
    }
    if (g_level->time > ent->pain_debounce_time && !(ent->flags & FL_NO_DAMAGE)) {
        ent->pain_debounce_time = g_level->time + 700;
        G_AddEvent(ent, EV_PAIN, ent->health);
        client->ps.damageEvent++;
    }
    client->ps.damageCount = count;
    client->damage_blood = 0;
    client->damage_armor = 0;
    client->damage_knockback = 0;
}

void G_ApplyEnvironment(game_entity_t *ent) {
    game_client_t *client = ent->client;
    int now = g_level->time;
    if (client->noclip) {
        client->airOutTime = now + 12000;
        return;
    }
    bool suit = client->ps.powerups[PW_BATTLESUIT] > now;
    if (ent->waterlevel == 3) {
        if (suit) client->airOutTime = now + 10000;
        if (client->airOutTime < now) {
            client->airOutTime += 1000;
            if (ent->health > 0) {
                ent->damage += 2;
                if (ent->damage > 15) ent->damage = 15;
                const char *sound = ent->health <= ent->damage ? "*drown.wav"
                                    : (G_Random() & 1)         ? "sound/player/gurp1.wav"
                                                               : "sound/player/gurp2.wav";
                G_SoundEvent(ent, 0, G_SoundConfigIndex(sound));
                ent->pain_debounce_time = now + 200;
                G_InflictDamage(ent, nullptr, nullptr, nullptr, nullptr, ent->damage, DAMAGE_NO_ARMOR, MOD_WATER);
            }
        }
    } else {
        client->airOutTime = now + 12000;
        ent->damage = 2;
    }
    if (!ent->waterlevel) return;
    if ((ent->watertype & (CONTENTS_LAVA | CONTENTS_SLIME)) && ent->health > 0 && ent->pain_debounce_time <= now) {
        if (suit) {
            G_AddEvent(ent, EV_POWERUP_BATTLESUIT, 0);
        } else {
            if (ent->watertype & CONTENTS_LAVA)
                G_InflictDamage(ent, nullptr, nullptr, nullptr, nullptr, 30 * ent->waterlevel, 0, MOD_LAVA);
            if (ent->watertype & CONTENTS_SLIME)
                G_InflictDamage(ent, nullptr, nullptr, nullptr, nullptr, 10 * ent->waterlevel, 0, MOD_SLIME);
        }
    }
}

void G_FlushPlayerEvents(player_state_t *ps) {
    int &seq = ps->moduleWords[2];
    if (seq >= ps->eventSequence) return;
    int event = ps->events[seq & 1] | ((seq & 3) << 8);
    int extEvent = ps->externalEvent;
    ps->externalEvent = 0;
    game_entity_t *t = G_SpawnEventEntity(ps->origin, event);
    int number = t->s.number;
    BG_CopyPlayerToEntity(ps, &t->s, 1);
    t->s.number = number;
    t->s.eType = ET_EVENTS + event;
    t->s.eFlags |= EF_PLAYER_EVENT;
    t->s.otherEntityNum = ps->clientNum;
    t->r.svFlags |= SVF_ALLBUTONE;
    t->r.singleClient = ps->clientNum;
    ps->externalEvent = extEvent;
}

void G_FinishClientFrame(game_entity_t *ent) {
    game_client_t *client = ent->client;
    if (client->sessionTeam == TEAM_SPECTATOR) {
        G_FollowEndFrame(ent);
        return;
    }
    for (int i = 0; i < MAX_PS_POWERUPS; i++)
        if (client->ps.powerups[i] < g_level->time) client->ps.powerups[i] = 0;
    if (g_level->intermissionTime) return;
    G_ApplyEnvironment(ent);
    G_ReportDamage(ent);
    if (g_level->time - client->lastCmdTime > 1000)
        client->ps.eFlags |= EF_CONNECTION;
    else
        client->ps.eFlags &= ~EF_CONNECTION;
    client->ps.stats[STAT_HEALTH] = ent->health;
    if (ent->waterlevel && (ent->watertype & (CONTENTS_LAVA | CONTENTS_SLIME)))
        client->ps.loopSound = g_level->snd_fry;
    else
        client->ps.loopSound = 0;
    if (g_smoothClients.integer)
        BG_CopyPlayerToEntityExtrapolated(&client->ps, &ent->s, client->ps.commandTime, 1);
    else
        BG_CopyPlayerToEntity(&client->ps, &ent->s, 1);
    G_FlushPlayerEvents(&client->ps);
}
