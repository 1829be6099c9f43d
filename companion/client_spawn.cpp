// Placing players in the world, corpses, team changes and scores: the companion's copy
// of these rules, run only from its own rules (intermission, follow mode, deaths).
#include "companion/companion_local.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Puts players into the world and takes them out again, working on the shared level record, entity
// array and client array. A team change settles the new team, ends the old life, and then passes
// through G_EnterGame, which clears the player state and hands over to G_SpawnClient; a respawn
// leaves a corpse first and goes straight to G_SpawnClient. That function picks a spot, wipes the
// client record except for a saved set of fields, and rebuilds the player from there. Corpses live
// in a ring of eight entities that sink by their own think function. Score changes and team
// entries end with a new ranking, which the score table then reads in order.
const vec3_t playerMins = {-15, -15, -24};
const vec3_t playerMaxs = {15, 15, 32};
// Stands in for the player's last position when G_ChooseFirstSpot falls back, so distances are
// then measured from the map origin.
const vec3_t zeroVector = {0, 0, 0};

// Spot choices repeated while every spot is barred would never end.
#define MAX_SPOT_TRIES 64

// Clamps the client count to 0 to 64, so loops bounded by it stay inside g_clients even if the
// level record holds a larger or negative number.
int LevelClients(void) {
    return g_level->maxclients < MAX_GCLIENTS ? (g_level->maxclients > 0 ? g_level->maxclients : 0) : MAX_GCLIENTS;
}

bool IsBot(const game_entity_t *e) { return (e->r.svFlags & SVF_BOTCLIENT) != 0; }

// The origin is raised 9 units over the spot, so the player's box, which reaches 24 down, ends 15
// below the spot's own origin.
void SpotPlacement(game_entity_t *spot, vec3_t origin, vec3_t angles) {
    VectorCopy(spot->s.origin, origin);
    origin[2] += 9;
    VectorCopy(spot->s.angles, angles);
}

// The format must hold exactly one %s, which takes the name. A target of -1 reaches all clients.
void AnnounceTo(int to, const char *fmt, const char *name) {
    char text[1024];
    Com_sprintf(text, sizeof(text), fmt, name);
    trap_SendServerCommand(to, text);
}

}   // namespace

// Tests the player's box at the spot's own origin, without the 9 units that SpotPlacement adds. An
// entity counts as an occupant when it has a client record, so items and corpses do not bar a
// spot.
int G_SpotOccupied(game_entity_t *spot) {
    vec3_t mins, maxs;
    VectorAdd(spot->s.origin, playerMins, mins);
    VectorAdd(spot->s.origin, playerMaxs, maxs);
    int list[MAX_GENTITIES];
    int n = trap_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
    // The unsigned cast turns a negative entity number into a huge one, so a single comparison
    // rejects both ends of the range.
    for (int i = 0; i < n; i++)
        if ((unsigned)list[i] < MAX_GENTITIES && g_entities[list[i]].client) return 1;
    return 0;
}

// Gathers the free spots sorted from farthest to nearest from the avoid point, then draws one at
// random from the farther half. When all are occupied it still returns the first spot in entity
// order, so callers get a place even on a crowded map.
game_entity_t *G_ChooseDistantSpot(const vec3_t avoid, vec3_t origin, vec3_t angles) {
    game_entity_t *spots[64];
    float dists[64];
    int count = 0;
    game_entity_t *spot = nullptr;
    while ((spot = G_FindByField(spot, FIELD_CLASSNAME, "info_player_deathmatch")) != nullptr) {
        if (G_SpotOccupied(spot)) continue;
        vec3_t d;
        VectorSubtract(spot->s.origin, avoid, d);
        float dist = VectorMagnitude(d);
        // Insertion point in a descending list; equal distances go behind those already there.
        // With 900, 500, 300 stored, a new 500 lands at index 2.
        int at = 0;
        while (at < count && dists[at] >= dist) at++;
        // The list is full and this spot is nearer than all 64 kept ones, so it is dropped.
        if (at >= 64) continue;
        // With room left, the shift opens a new slot at the end; when full, it starts at 63 and
        // overwrites the nearest spot.
        int last = count < 64 ? count : 63;
        for (int k = last; k > at; k--) {
            spots[k] = spots[k - 1];
            dists[k] = dists[k - 1];
        }
        spots[at] = spot;
        dists[at] = dist;
        if (count < 64) count++;
    }
    if (!count) {
        spot = G_FindByField(nullptr, FIELD_CLASSNAME, "info_player_deathmatch");
        if (!spot) G_RaiseError("Couldn't find a spawn point");
    } else {
        // The division count / 2 is done in integers. With five free spots it gives 2, so a draw
        // of 16384 yields about 1.00003 and index 1. With one free spot the factor is 0 and the
        // index is 0.
        int index = (int)((float)G_Random() / 32767.0f * (float)(count / 2));
        if (index >= count) index = count - 1;
        spot = spots[index];
    }
    SpotPlacement(spot, origin, angles);
    return spot;
}

// Takes the first spot with bit 1 of spawnflags set. If there is none, or a player stands on it,
// the choice goes to G_ChooseDistantSpot.
game_entity_t *G_ChooseFirstSpot(vec3_t origin, vec3_t angles) {
    game_entity_t *spot = nullptr;
    while ((spot = G_FindByField(spot, FIELD_CLASSNAME, "info_player_deathmatch")) != nullptr)
        if (spot->spawnflags & 1) break;
    if (!spot || G_SpotOccupied(spot)) return G_ChooseDistantSpot(zeroVector, origin, angles);
    SpotPlacement(spot, origin, angles);
    return spot;
}

// Copies the player's entity state into the next body of the ring. It must run before the player
// is respawned, because position, animation and health are read from the entity as it died.
void G_LeaveCorpse(game_entity_t *ent) {
    trap_UnlinkEntity(ent);
    // The player is already unlinked at this point, so in a no-drop area he vanishes from the
    // world without a corpse.
    if ((unsigned)trap_PointContents(ent->s.origin, -1) & CONTENTS_NODROP) return;
    // The ring holds eight bodies: the ninth corpse takes over the slot of the first. The index
    // moves on even when the slot is empty.
    game_entity_t *body = g_level->bodyQue[g_level->bodyQueIndex & 7];
    g_level->bodyQueIndex = (g_level->bodyQueIndex + 1) % 8;
    if (!body) return;
    trap_UnlinkEntity(body);
    // The whole state is overwritten by the next assignment, but the entity number must go on
    // naming the body's own slot, so it is put back afterwards.
    int number = body->s.number;
    body->s = ent->s;
    body->s.eFlags = EF_DEAD;
    body->s.powerups = 0;
    body->s.loopSound = 0;
    body->s.number = number;
    body->s.event = 0;
    // A player who died in the air hands his velocity to the body, which goes on falling from the
    // current time; one on the ground leaves a body at rest.
    if (body->s.groundEntityNum == ENTITYNUM_NONE) {
        body->s.pos.trType = TR_GRAVITY;
        body->s.pos.trTime = g_level->time;
        if (ent->client) VectorCopy(ent->client->ps.velocity, body->s.pos.trDelta);
    } else {
        body->s.pos.trType = TR_STATIONARY;
    }
    // Bit 0x80 is masked off first. Then 0 and 1 become 1, 2 and 3 become 3, and anything else
    // becomes 5: a value of 130 is 2 without the bit and ends as 3.
    int a = body->s.legsAnim & ~0x80;
    int anim = (a == 0 || a == 1) ? 1 : (a == 2 || a == 3) ? 3 : 5;
    body->s.legsAnim = body->s.torsoAnim = anim;
    body->r.svFlags = ent->r.svFlags;
    VectorCopy(ent->r.mins, body->r.mins);
    VectorCopy(ent->r.maxs, body->r.maxs);
    VectorCopy(ent->r.absmin, body->r.absmin);
    VectorCopy(ent->r.absmax, body->r.absmax);
    body->clipmask = MASK_SHOT;
    body->r.contents = CONTENTS_CORPSE;
    body->r.ownerNum = ent->s.number;
    body->timestamp = g_level->time;
    body->physicsObject = 1;
    body->physicsBounce = 0;
    // The body lies still for five seconds before BodySinkThink first runs.
    body->nextthink = g_level->time + 5000;
    body->think = BodySinkThink;
    body->die = CorpseDie;
    // A player who died at -39 or above leaves a body that can still be damaged; at -40 it no
    // longer can.
    body->takedamage = ent->health >= -39;
    // The origin must be set before linking, since the link places the entity by its current
    // origin.
    VectorCopy(body->s.pos.trBase, body->r.currentOrigin);
    trap_LinkEntity(body);
}

// Lowers the body one unit every 100 ms. With thinks on time it sinks from 5000 to 6500 ms after
// death, 16 units, and is unlinked at 6600. The entity is not freed, because the ring still points
// to it for the next corpse.
void BodySinkThink(game_entity_t *body) {
    if (g_level->time - body->timestamp > 6500) {
        trap_UnlinkEntity(body);
        body->physicsObject = 0;
        return;
    }
    body->nextthink = g_level->time + 100;
    body->s.pos.trBase[2] -= 1;
}

// Sets the offset that, added to the client's own command angles, gives the wanted view. For 90
// degrees and a command angle of 1000 the offset is 16384 - 1000 = 15384; -90 wraps to 49152
// first. The current command must therefore already be in c->cmd.
void G_AimClient(game_entity_t *ent, const vec3_t angles) {
    game_client_t *c = ent->client;
    for (int i = 0; i < 3; i++) c->ps.delta_angles[i] = (((int)(angles[i] * 65536 / 360)) & 65535) - c->cmd.angles[i];
    VectorCopy(angles, ent->s.angles);
    VectorCopy(angles, c->ps.viewangles);
}

// Leaves out the client number given as ignore, so a player choosing a team is not counted on his
// present one. Clients still connecting do count.
int G_CountTeamPlayers(int ignore, int team) {
    int count = 0;
    for (int i = 0; i < LevelClients(); i++)
        if (i != ignore && g_clients[i].connected != CON_DISCONNECTED && g_clients[i].sessionTeam == team) count++;
    return count;
}

// Returns the lowest client number that leads the team, or -1 when there is no leader.
int G_FindTeamLeader(int team) {
    for (int i = 0; i < LevelClients(); i++)
        if (g_clients[i].connected != CON_DISCONNECTED && g_clients[i].sessionTeam == team && g_clients[i].teamLeader)
            return i;
    return -1;
}

// The smaller team wins; at equal size, the one with the lower score. If the scores are equal too,
// the answer is blue.
int G_ChooseTeam(int ignore) {
    int red = G_CountTeamPlayers(ignore, TEAM_RED), blue = G_CountTeamPlayers(ignore, TEAM_BLUE);
    if (red > blue) return TEAM_BLUE;
    if (blue > red) return TEAM_RED;
    return g_level->teamScores[TEAM_RED] < g_level->teamScores[TEAM_BLUE] ? TEAM_RED : TEAM_BLUE;
}

// Rebuilds entity and client for a new life. The spot is chosen before the wipe, because the
// choice reads the old origin and team state.
void G_SpawnClient(game_entity_t *ent) {
    game_client_t *client = ent->client;
    int n = G_EntityNumber(ent);
    vec3_t origin, angles;
    game_entity_t *spot = nullptr;
    if (client->sessionTeam == TEAM_SPECTATOR) {
        G_ChooseViewingSpot(origin, angles);
    } else if (g_gametype.integer < GT_CTF) {
        // After 64 tries the last spot drawn is used even if its flags bar this kind of player.
        // The first-spot branch is taken at most once, since initialSpawn is set on entry and
        // survives the wipe.
        for (int tries = 0; tries < MAX_SPOT_TRIES; tries++) {
            if (!client->initialSpawn && client->localClient) {
                client->initialSpawn = 1;
                spot = G_ChooseFirstSpot(origin, angles);
            } else {
                spot = G_ChooseDistantSpot(client->ps.origin, origin, angles);
            }
            bool bot = IsBot(ent);
            if ((spot->flags & FL_NO_BOTS) && bot) continue;
            if ((spot->flags & FL_NO_HUMANS) && !bot) continue;
            break;
        }
    } else {
        // The team state must still hold 0 for a fresh arrival here; it becomes 1 right after the
        // choice.
        spot = G_SelectTeamSpawn(client->sessionTeam, client->teamState, origin, angles);
    }
    client->teamState = 1;
    ent->s.eFlags &= ~EF_KAMIKAZE;

    // What survives the reset of the record; the race mode word is the main module's.
    unsigned char persistentBlock[644 - 468];
    // Copies the 176 bytes from connected at 468 up to readyToExit at 644, the persistent and
    // session blocks together. Fields moved out of that range would be zeroed at each spawn.
    memcpy(persistentBlock, &client->connected, sizeof(persistentBlock));
    // These values lie outside the copied block, in the player state before it or the per-life
    // part behind it, so each is carried over by hand.
    int ping = client->ps.ping;
    int shots = client->accuracy_shots, hits = client->accuracy_hits;
    int persistant[MAX_PS_PERSISTANT];
    memcpy(persistant, client->ps.persistant, sizeof(persistant));
    int eventSequence = client->ps.eventSequence;
    // The teleport bit is toggled rather than set: clients see the change and do not interpolate
    // from the old position to the new one.
    int eFlags = (client->ps.eFlags & 0x84004) ^ EF_TELEPORT_BIT;
    int raceMode = client->raceMode;
    memset(client, 0, sizeof(*client));
    memcpy(&client->connected, persistentBlock, sizeof(persistentBlock));
    client->ps.ping = ping;
    client->accuracy_shots = shots;
    client->accuracy_hits = hits;
    memcpy(client->ps.persistant, persistant, sizeof(persistant));
    client->ps.eventSequence = eventSequence;
    client->ps.eFlags = eFlags;
    client->raceMode = raceMode;
    // Zero would name client 0, so -1 marks that nobody has been killed yet.
    client->lastkilled_client = -1;
    client->ps.persistant[PERS_SPAWN_COUNT]++;
    client->ps.persistant[PERS_TEAM] = client->sessionTeam;
    client->airOutTime = g_level->time + 12000;

    char userinfo[MAX_INFO_STRING];
    trap_GetUserinfo(n, userinfo, sizeof(userinfo));
    // Text without a number reads as 0, and anything outside 1 to 100 becomes 100: a handicap of
    // 50 stays 50, while 150 gives 100.
    client->maxHealth = atoi(Info_ValueForKey(userinfo, "handicap"));
    if (client->maxHealth < 1 || client->maxHealth > 100) client->maxHealth = 100;
    client->ps.stats[STAT_MAX_HEALTH] = client->maxHealth;

    ent->s.groundEntityNum = ENTITYNUM_NONE;
    ent->classname = (char *)"player";
    ent->client = client;
    ent->r.contents = CONTENTS_BODY;
    ent->clipmask = MASK_PLAYERSOLID;
    ent->die = PlayerKilled;
    ent->takedamage = 1;
    ent->inuse = 1;
    ent->waterlevel = 0;
    ent->watertype = 0;
    ent->flags = 0;
    VectorCopy(playerMins, ent->r.mins);
    VectorCopy(playerMaxs, ent->r.maxs);

    client->ps.clientNum = n;
    client->ps.stats[STAT_WEAPONS] = (1 << WP_GAUNTLET) | (1 << WP_MACHINEGUN);
    client->ps.ammo[WP_MACHINEGUN] = g_gametype.integer == GT_TEAM ? 50 : 100;
    client->ps.ammo[WP_GAUNTLET] = -1;
    client->ps.ammo[WP_GRAPPLING_HOOK] = -1;
    // Spawn health is 25 above the maximum: 125 for a full player, 75 for a handicap of 50.
    ent->health = client->ps.stats[STAT_HEALTH] = client->maxHealth + 25;

    G_PlaceStill(ent, origin);
    VectorCopy(origin, client->ps.origin);
    client->ps.pm_flags |= 0x200;
    // Fetch the command before aiming, as G_AimClient subtracts its angles.
    trap_GetUsercmd(n, &client->cmd);
    G_AimClient(ent, angles);

    bool spectator = client->sessionTeam == TEAM_SPECTATOR;
    // Spectators are not linked here, so they take up no spot.
    if (!spectator) {
        G_Telefrag(ent);
        trap_LinkEntity(ent);
        client->ps.weapon = WP_MACHINEGUN;
        client->ps.weaponstate = 0;
    }
    client->ps.pm_flags |= 0x40;
    client->ps.pm_time = 100;
    client->respawnTime = g_level->time;
    client->inactivityTime = g_level->time + 1000 * g_inactivity.integer;
    client->latched_buttons = 0;
    client->ps.torsoAnim = 11;
    client->ps.legsAnim = 22;

    if (g_level->intermissionTime) {
        G_PutIntoIntermission(ent);
    } else {
        // The pointer is null for spectators, who fire nothing. Targets run before the weapon
        // scan, so a weapon they add to the player's set can be selected.
        if (spot) G_FireTargets(spot, ent);
        client->ps.weapon = 1;
        // Goes from the highest weapon number down and stops at the first one owned.
        for (int w = 10; w > 0; w--)
            if (client->ps.stats[STAT_WEAPONS] & (1 << w)) {
                client->ps.weapon = w;
                break;
            }
    }
    // Leaves a 100 ms gap between the last move and the command: at level time 20000 the player
    // state stands at 19900.
    client->ps.commandTime = g_level->time - 100;
    client->cmd.time = g_level->time;
    G_PortalThink(ent);
    if (!spectator) {
        BG_CopyPlayerToEntity(&client->ps, &ent->s, 1);
        VectorCopy(client->ps.origin, ent->r.currentOrigin);
        trap_LinkEntity(ent);
    }
    G_FinishClientFrame(ent);
    // Copied once more because the frame just finished may have changed the player state; this
    // copy also covers spectators.
    BG_CopyPlayerToEntity(&client->ps, &ent->s, 1);
}

// The corpse comes first, as the spawn overwrites the state it is copied from.
void G_ReviveClient(game_entity_t *ent) {
    G_LeaveCorpse(ent);
    G_SpawnClient(ent);
    game_entity_t *te = G_SpawnEventEntity(ent->client->ps.origin, EV_PLAYER_TELEPORT_IN);
    te->s.clientNum = ent->client->ps.clientNum;
}

void G_EnterGame(int clientNum) {
    game_entity_t *ent = &g_entities[clientNum];
    game_client_t *client = &g_clients[clientNum];
    if (ent->r.linked) trap_UnlinkEntity(ent);
    G_InitEntitySlot(ent);
    ent->touch = nullptr;
    ent->pain = nullptr;
    ent->client = client;
    client->connected = CON_CONNECTED;
    client->enterTime = g_level->time;
    client->teamState = 0;
    // Flags are kept over the wipe so that G_SpawnClient toggles the teleport bit from its
    // previous value. Score and other persistant counters do go back to zero here.
    int eFlags = client->ps.eFlags;
    memset(&client->ps, 0, sizeof(client->ps));
    client->ps.eFlags = eFlags;
    G_SpawnClient(ent);
    if (client->sessionTeam != TEAM_SPECTATOR) {
        game_entity_t *te = G_SpawnEventEntity(client->ps.origin, EV_PLAYER_TELEPORT_IN);
        te->s.clientNum = clientNum;
        if (g_gametype.integer != GT_TOURNAMENT) {
            char name[36];
            G_CleanText(name, sizeof(name), client->netname);
            AnnounceTo(-1, "print \"%s^7 entered the game\n\"", name);
        }
    }
    G_LogLine("ClientBegin: %i\n", clientNum);
    G_RankClients();
}

// Builds one command from the ranked client list, each entry holding 14 numbers.
void G_SendScoreTable(game_entity_t *ent) {
    char entries[1024];
    entries[0] = 0;
    int length = 0, count = 0;
    for (int i = 0; i < g_level->numConnectedClients && i < MAX_GCLIENTS; i++) {
        int n = g_level->sortedClients[i];
        game_client_t *c = &g_clients[n];
        // Clients still connecting show -1; others are capped at 999.
        int ping = c->connected == CON_CONNECTING ? -1 : (c->ps.ping < 999 ? c->ps.ping : 999);
        // Whole percent, rounded down: 7 hits from 20 shots give 35. Without shots the division is
        // skipped.
        int accuracy = c->accuracy_shots ? c->accuracy_hits * 100 / c->accuracy_shots : 0;
        int perfect = c->ps.persistant[PERS_RANK] == 0 && c->ps.persistant[PERS_KILLED] == 0;
        char entry[256];
        Com_sprintf(entry, sizeof(entry), " %i %i %i %i %i %i %i %i %i %i %i %i %i %i", n, c->ps.persistant[PERS_SCORE],
                    ping, (g_level->time - c->enterTime) / 60000, 0, g_entities[n].s.powerups, accuracy,
                    c->ps.persistant[PERS_IMPRESSIVE_COUNT], c->ps.persistant[PERS_EXCELLENT_COUNT],
                    c->ps.persistant[PERS_GAUNTLET_FRAG_COUNT], c->ps.persistant[PERS_DEFEND_COUNT],
                    c->ps.persistant[PERS_ASSIST_COUNT], perfect, c->ps.persistant[PERS_CAPTURES]);
        int el = (int)strlen(entry);
        // An entry is added whole or the table ends, and count covers just the entries added, so
        // the number sent matches the list.
        if (length + el > 1024 - 1) break;
        memcpy(entries + length, entry, (size_t)el + 1);
        length += el;
        count++;
    }
    char text[1100];
    Com_sprintf(text, sizeof(text), "scores %i %i %i%s", count, g_level->teamScores[TEAM_RED],
                g_level->teamScores[TEAM_BLUE], entries);
    trap_SendServerCommand(G_EntityNumber(ent), text);
}

void G_AnnounceTeam(game_client_t *client, int oldTeam) {
    char name[36];
    G_CleanText(name, sizeof(name), client->netname);
    switch (client->sessionTeam) {
    case TEAM_RED: AnnounceTo(-1, "cp \"%s^7 joined the red team.\n\"", name); break;
    case TEAM_BLUE: AnnounceTo(-1, "cp \"%s^7 joined the blue team.\n\"", name); break;
    case TEAM_SPECTATOR:
        if (oldTeam != TEAM_SPECTATOR) AnnounceTo(-1, "cp \"%s^7 joined the spectators.\n\"", name);
        break;
    case TEAM_FREE: AnnounceTo(-1, "cp \"%s^7 joined the battle.\n\"", name); break;
    }
}

// Reads the wanted team from text, may turn it into spectator when the game is full, and then ends
// the old life before the new team is stored.
void G_ChangeTeam(game_entity_t *ent, const char *text) {
    game_client_t *client = ent->client;
    int n = G_EntityNumber(ent);
    int team, specState = SPECTATOR_NOT, specClient = 0;
    if (!K_stricmp(text, "scoreboard") || !K_stricmp(text, "score")) {
        team = TEAM_SPECTATOR;
        specState = SPECTATOR_SCOREBOARD;
    } else if (!K_stricmp(text, "follow1")) {
        team = TEAM_SPECTATOR;
        specState = SPECTATOR_FOLLOW;
        // Negative values select follow1 or follow2 (-1 and -2) instead of naming a client.
        specClient = -1;
    } else if (!K_stricmp(text, "follow2")) {
        team = TEAM_SPECTATOR;
        specState = SPECTATOR_FOLLOW;
        specClient = -2;
    } else if (!K_stricmp(text, "spectator") || !K_stricmp(text, "s")) {
        team = TEAM_SPECTATOR;
        specState = SPECTATOR_FREE;
    } else if (g_gametype.integer >= GT_TEAM) {
        if (!K_stricmp(text, "red") || !K_stricmp(text, "r"))
            team = TEAM_RED;
        else if (!K_stricmp(text, "blue") || !K_stricmp(text, "b"))
            team = TEAM_BLUE;
        else
            team = G_ChooseTeam(n);
        // The joining player is left out of both counts. Red 5 to blue 3 refuses red; 4 to 3 still
        // lets him in.
        if (g_teamForceBalance.integer) {
            int red = G_CountTeamPlayers(n, TEAM_RED), blue = G_CountTeamPlayers(n, TEAM_BLUE);
            if (team == TEAM_RED && red - blue > 1) {
                trap_SendServerCommand(n, "cp \"Red team has too many players.\n\"");
                return;
            }
            if (team == TEAM_BLUE && blue - red > 1) {
                trap_SendServerCommand(n, "cp \"Blue team has too many players.\n\"");
                return;
            }
        }
    } else {
        team = TEAM_FREE;
    }
    if (team != TEAM_SPECTATOR) {
        if (g_gametype.integer == GT_TOURNAMENT && g_level->numNonSpectatorClients >= 2)
            team = TEAM_SPECTATOR;
        else if (g_maxGameClients.integer > 0 && g_level->numNonSpectatorClients >= g_maxGameClients.integer)
            team = TEAM_SPECTATOR;
    }
    int oldTeam = client->sessionTeam;
    // Asking again for one's own playing team does nothing, while a spectator may pass through to
    // change his way of watching.
    if (team == oldTeam && team != TEAM_SPECTATOR) return;

    if (ent->health <= 0) G_LeaveCorpse(ent);
    client->teamState = 0;
    // The death is handled while sessionTeam still holds the old team. Clearing FL_NO_DAMAGE comes
    // first so that protection does not carry into it.
    if (oldTeam != TEAM_SPECTATOR) {
        ent->flags &= ~FL_NO_DAMAGE;
        ent->health = client->ps.stats[STAT_HEALTH] = 0;
        PlayerKilled(ent, ent, ent, 100000, MOD_SUICIDE);
    }
    if (team == TEAM_SPECTATOR) client->spectatorTime = g_level->time;
    client->sessionTeam = team;
    client->spectatorState = specState;
    client->spectatorClient = specClient;
    client->teamLeader = 0;
    if (team == TEAM_RED || team == TEAM_BLUE) {
        int leader = G_FindTeamLeader(team);
        // A team without a leader gets the newcomer, and a human replaces a bot.
        if (leader == -1 || (!IsBot(ent) && IsBot(&g_entities[leader]))) G_AppointLeader(team, n);
    }
    if (oldTeam == TEAM_RED || oldTeam == TEAM_BLUE) G_EnsureLeader(oldTeam);
    G_AnnounceTeam(client, oldTeam);
    G_NameLog(n);
    G_EnterGame(n);
}

// Gives the client his own number back and makes him a free spectator; the bot flag is dropped
// from the entity as well.
void G_EndFollow(game_entity_t *ent) {
    game_client_t *c = ent->client;
    c->ps.persistant[PERS_TEAM] = TEAM_SPECTATOR;
    c->sessionTeam = TEAM_SPECTATOR;
    c->spectatorState = SPECTATOR_FREE;
    c->ps.pm_flags &= ~0x1000;
    ent->r.svFlags &= ~SVF_BOTCLIENT;
    c->ps.clientNum = G_EntityNumber(ent);
}

// Does nothing during warmup or for an entity without a client. The score event goes to this one
// client, with the amount carried in its time field.
void G_GiveScore(game_entity_t *ent, const vec3_t origin, int score) {
    if (!ent || !ent->client || g_level->warmupTime) return;
    int n = G_EntityNumber(ent);
    game_entity_t *te = G_SpawnEventEntity(origin, EV_SCOREPLUM);
    te->r.svFlags |= SVF_ONECLIENT;
    te->r.singleClient = n;
    te->s.otherEntityNum = n;
    te->s.time = score;
    ent->client->ps.persistant[PERS_SCORE] += score;
    int team = ent->client->ps.persistant[PERS_TEAM];
    // The range test keeps the index inside the four team scores.
    if (g_gametype.integer == GT_TEAM && team >= 0 && team < 4) g_level->teamScores[team] += score;
    G_RankClients();
}
