// The killed-player callback the companion puts on the clients it spawns, and the
// corpse callback.
#include "companion/companion_local.h"

#include <string.h>

namespace {

// Indexed directly by the means-of-death number, so the order of the names has to follow the MOD_
// values. PlayerKilled tests the range before it reads the table.
const char *const modNames[MOD_COUNT] = {
    "MOD_UNKNOWN",  "MOD_SHOTGUN",       "MOD_GAUNTLET", "MOD_MACHINEGUN",    "MOD_GRENADE",      "MOD_GRENADE_SPLASH",
    "MOD_ROCKET",   "MOD_ROCKET_SPLASH", "MOD_PLASMA",   "MOD_PLASMA_SPLASH", "MOD_RAILGUN",      "MOD_LIGHTNING",
    "MOD_BFG",      "MOD_BFG_SPLASH",    "MOD_WATER",    "MOD_SLIME",         "MOD_LAVA",         "MOD_CRUSH",
    "MOD_TELEFRAG", "MOD_FALLING",       "MOD_SUICIDE",  "MOD_TARGET_LASER",  "MOD_TRIGGER_HURT", "MOD_GRAPPLE",
};


// The two arrays run in parallel: a nonzero powerup in slots[i] sends back the flag of teams[i].
// With clear set the powerup is zeroed too, so a later pass over the powerups neither returns nor
// drops the same flag again.
void ReturnCarriedFlags(game_client_t *client, bool clear) {
    static const int slots[3] = {PW_NEUTRALFLAG, PW_REDFLAG, PW_BLUEFLAG};
    static const int teams[3] = {TEAM_FREE, TEAM_RED, TEAM_BLUE};
    for (int i = 0; i < 3; i++) {
        if (!client->ps.powerups[slots[i]]) continue;
        G_ReturnFlag(teams[i]);
        if (clear) client->ps.powerups[slots[i]] = 0;
    }
}

void NearMiss(game_entity_t *self, game_entity_t *attacker, game_entity_t *goal) {
    if (!goal) return;
    vec3_t d;
    VectorSubtract(self->client->ps.origin, goal->s.origin, d);
    if (VectorMagnitude(d) >= 200) return;
    // The bit is flipped rather than set, so a new event shows as a change of the bit, not as a
    // particular value.
    self->client->ps.persistant[PERS_PLAYEREVENTS] ^= 4;
    if (attacker && attacker->client) attacker->client->ps.persistant[PERS_PLAYEREVENTS] ^= 4;
}

}   // namespace

// Cycles the three death animations over the module's life, not per level.
int g_deathAnimation;

// Has to run while the victim still holds its powerups. In CTF the goal is the flag of the
// carrier's own team, in other modes the opposing one; a team other than blue is handled as red.
void G_CheckNearCapture(game_entity_t *self, game_entity_t *attacker) {
    game_client_t *c = self->client;
    if (!c->ps.powerups[PW_REDFLAG] && !c->ps.powerups[PW_BLUEFLAG] && !c->ps.powerups[PW_NEUTRALFLAG]) return;
    bool blue = c->sessionTeam == TEAM_BLUE;
    const char *goalClass;
    if (g_gametype.integer == GT_CTF)
        goalClass = blue ? "team_CTF_blueflag" : "team_CTF_redflag";
    else
        goalClass = blue ? "team_CTF_redflag" : "team_CTF_blueflag";
    // A dropped flag can carry the same class name, so the search resumes after each dropped match
    // until it finds one that is not dropped, or runs out and leaves null.
    game_entity_t *goal = nullptr;
    while ((goal = G_FindByField(goal, FIELD_CLASSNAME, goalClass)) != nullptr)
        if (!(goal->flags & FL_DROPPED_ITEM)) break;
    if (!goal || (goal->r.svFlags & SVF_HIDDEN)) return;
    NearMiss(self, attacker, goal);
}

void G_CheckNearObelisk(game_entity_t *self, game_entity_t *attacker) {
    game_client_t *c = self->client;
    if (!c->ps.generic1) return;
    const char *cls = c->sessionTeam == TEAM_BLUE ? "team_redobelisk" : "team_blueobelisk";
    NearMiss(self, attacker, G_FindByField(nullptr, FIELD_CLASSNAME, cls));
}

// Prefers the attacker, then the inflictor, and keeps the body's own yaw when neither is another
// entity. A victim at (0,0) with its killer at (0,100) gives the direction (0,100) and a yaw of
// 90.
void G_FaceKiller(game_entity_t *self, game_entity_t *inflictor, game_entity_t *attacker) {
    vec3_t dir;
    if (attacker && attacker != self) {
        VectorSubtract(attacker->s.pos.trBase, self->s.pos.trBase, dir);
    } else if (inflictor && inflictor != self) {
        VectorSubtract(inflictor->s.pos.trBase, self->s.pos.trBase, dir);
    } else {
        self->client->ps.stats[STAT_DEAD_YAW] = (int)self->s.angles[1];
        return;
    }
    self->client->ps.stats[STAT_DEAD_YAW] = (int)G_YawOfVector(dir);
}

void G_GibBody(game_entity_t *self, int killer) {
    if (self->s.eFlags & EF_KAMIKAZE) {
        for (int i = 0; i < MAX_GENTITIES; i++) {
            game_entity_t *e = &g_entities[i];
            if (!e->inuse || e->activator != self || !e->classname || strcmp(e->classname, "kamikaze timer")) continue;
            G_ReleaseEntity(e);
            break;
        }
    }
    G_AddEvent(self, EV_GIB_PLAYER, killer);
    // The entity is not released, as it still belongs to the player: it is hidden and taken out of
    // damage and collision instead.
    self->takedamage = 0;
    self->s.eType = ET_INVISIBLE;
    self->r.contents = 0;
}

// Does nothing until damage has brought the corpse to -40. With blood off the health goes back to
// -39, so the body survives further hits: -39 less 20 is -59, which becomes -39 again.
void CorpseDie(game_entity_t *self, game_entity_t *inflictor, game_entity_t *attacker, int damage, int mod) {
    if (self->health > -40) return;
    if (g_blood.integer)
        G_GibBody(self, 0);
    else
        self->health = -39;
}

void G_DropClientItems(game_entity_t *self) {
    game_client_t *c = self->client;
    int w = self->s.weapon;
    bool drop = true;
    // These two are not dropped themselves. In weapon state 2 the weapon of the last command is
    // considered instead, if it is in range and owned; the range comes first because shifting by a
    // bad number is undefined.
    if (w == WP_MACHINEGUN || w == WP_GRAPPLING_HOOK) {
        // The weapon of the last command is the client's own choice of byte.
        if (c->ps.weaponstate == 2) w = c->cmd.weapon;
        if (w < 0 || w >= MAX_PS_WEAPONS || !(c->ps.stats[STAT_WEAPONS] & (1 << w))) drop = false;
    }
    if (drop && w > WP_MACHINEGUN && w != WP_GRAPPLING_HOOK && w < MAX_PS_WEAPONS && c->ps.ammo[w])
        G_ThrowItem(self, BG_WeaponItemRow(w), 0);
    if (g_gametype.integer == GT_TEAM) return;
    float angle = 45;
    for (int slot = 1; slot <= 14; slot++) {
        // A slot holds the level time at which its powerup ends, so a value at or before the
        // current time leaves nothing to drop.
        if (c->ps.powerups[slot] <= g_level->time) continue;
        const item_def_t *item = BG_PowerupItemRow(slot);
        if (!item) continue;
        game_entity_t *drop = G_ThrowItem(self, item, angle);
        // The milliseconds left become whole seconds: 12500 gives 12, while 400 gives 0 and is
        // raised to 1.
        drop->count = (c->ps.powerups[slot] - g_level->time) / 1000;
        if (drop->count < 1) drop->count = 1;
        angle += 45;
    }
}

void PlayerKilled(game_entity_t *self, game_entity_t *inflictor, game_entity_t *attacker, int damage, int mod) {
    game_client_t *c = self->client;
    // PM_DEAD, set further down, makes a second call for the same death return here, so it is not
    // scored or logged twice.
    if (!c || c->ps.pm_type == PM_DEAD || g_level->intermissionTime) return;
    G_CheckNearCapture(self, attacker);
    G_CheckNearObelisk(self, attacker);
    if (c->hook) G_ReleaseHook(c->hook);
    c->ps.pm_type = PM_DEAD;

    const char *obituary = mod >= 0 && mod < MOD_COUNT ? modNames[mod] : "<bad obituary>";
    char name[512];
    G_DisplayName(G_EntityNumber(self), name, sizeof(name));
    G_LogLine("Kill: %i %i %i: %s killed %s by %s\n", ENTITYNUM_WORLD, self->s.number, mod, "<world>", name, obituary);

    game_entity_t *ob = G_SpawnEventEntity(self->r.currentOrigin, EV_OBITUARY);
    ob->s.eventParm = mod;
    ob->s.otherEntityNum = self->s.number;
    ob->s.otherEntityNum2 = ENTITYNUM_WORLD;
    ob->r.svFlags = SVF_ALWAYSSENT;

    self->enemy = attacker;
    c->ps.persistant[PERS_KILLED]++;

    if (attacker && attacker->client) {
        game_client_t *ac = attacker->client;
        ac->lastkilled_client = self->s.number;
        // Killing oneself or a team mate costs a point, as a death by the world does: a
        // reward would let one player farm the frag limit and end the match alone.
        if (attacker == self || G_SameTeam(self, attacker)) {
            G_GiveScore(attacker, self->r.currentOrigin, -1);
        } else {
            G_GiveScore(attacker, self->r.currentOrigin, 1);
            if (mod == MOD_GAUNTLET) {
                ac->ps.persistant[PERS_GAUNTLET_FRAG_COUNT]++;
                // The other award bits go first, so one award shows at a time. A quick gauntlet
                // kill raises both counters but ends up showing the excellent award.
                ac->ps.eFlags &= ~EF_AWARDS;
                ac->ps.eFlags |= EF_AWARD_GAUNTLET;
                ac->rewardTime = g_level->time + 2000;
                c->ps.persistant[PERS_PLAYEREVENTS] ^= 2;
            }
            // Enemy kills less than three seconds apart count: one at 10000 and the next at 12500
            // differ by 2500. The time is stored after the test, or each kill would be compared
            // with itself.
            if (g_level->time - ac->lastKillTime < 3000) {
                ac->ps.persistant[PERS_EXCELLENT_COUNT]++;
                ac->ps.eFlags &= ~EF_AWARDS;
                ac->ps.eFlags |= EF_AWARD_EXCELLENT;
                ac->rewardTime = g_level->time + 2000;
            }
            ac->lastKillTime = g_level->time;
        }
    } else {
        G_GiveScore(self, self->r.currentOrigin, -1);
    }

    G_TeamKillBonuses(self, inflictor, attacker);

    // Clearing here keeps G_DropClientItems from throwing a flag that has just been returned.
    if (mod == MOD_SUICIDE) ReturnCarriedFlags(c, true);

    int contents = trap_PointContents(self->r.currentOrigin, -1);
    if ((unsigned)contents & CONTENTS_NODROP)
        ReturnCarriedFlags(c, false);
    else
        G_DropClientItems(self);

    // Sent after the scores are settled, so the victim and the spectators following it get the new
    // totals.
    G_SendScoreTable(self);
    for (int i = 0; i < g_level->maxclients && i < MAX_GCLIENTS; i++) {
        game_client_t *other = &g_clients[i];
        if (other->connected != CON_CONNECTED || other->sessionTeam != TEAM_SPECTATOR) continue;
        if (other->spectatorClient != self->s.number) continue;
        G_SendScoreTable(&g_entities[i]);
    }

    self->takedamage = 1;
    // Must come after G_DropClientItems, which reads the held weapon from this field.
    self->s.weapon = WP_NONE;
    self->s.powerups = 0;
    self->r.contents = CONTENTS_CORPSE;
    self->s.angles[0] = 0;
    self->s.angles[2] = 0;
    G_FaceKiller(self, inflictor, attacker);
    VectorCopy(self->s.angles, c->ps.viewangles);
    self->s.loopSound = 0;
    self->r.maxs[2] = -8;
    c->respawnTime = g_level->time + 1700;
    // Wiped late on purpose: the flag checks, flag returns and item drops above all read these
    // slots.
    memset(c->ps.powerups, 0, sizeof(c->ps.powerups));

    // A suicide gibs the body whatever its health, the blood setting or the contents at that
    // point.
    if ((self->health <= -40 && !((unsigned)contents & CONTENTS_NODROP) && g_blood.integer) || mod == MOD_SUICIDE) {
        G_GibBody(self, ENTITYNUM_WORLD);
    } else {
        int k = g_deathAnimation;
        int anim = k * 2;
        // Keeps the new corpse just above the -40 limit of CorpseDie, so it takes another hit to
        // gib it.
        if (self->health < -39) self->health = -39;
        // Bit 0x80 is inverted so that the same animation twice in a row still reads as a change:
        // 0x82 with k at 1 becomes 0x02.
        c->ps.legsAnim = ((~c->ps.legsAnim) & 0x80) | anim;
        c->ps.torsoAnim = ((~c->ps.torsoAnim) & 0x80) | anim;
        G_AddEvent(self, EV_DEATH1 + k, ENTITYNUM_WORLD);
        self->die = CorpseDie;
        g_deathAnimation = (k + 1) % 3;
    }
    // Relinking makes the engine take up the lowered box and the new contents.
    trap_LinkEntity(self);
}
