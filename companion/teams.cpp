// Team rules: same-team test, team prints and scores, the flag rules of capture the
// flag, the frag bonuses around flag carriers and the team spawn spots.
#include "companion/companion_local.h"

#include <stdio.h>
#include <string.h>

namespace {

// Indexed by the TEAM_ constants. Clients learn of a change only through the configstring, so code
// that stores a new status here must call WriteFlagStatus afterwards, as G_SetFlagStatus and
// G_FlagDroppedStatus do.
int g_flagStatus[3];   // neutral, red, blue: 0 at base, 1 taken, 4 dropped
// Level time of the last taken sound, indexed by the team that owns the flag.
int g_lastFlagTakenSound[3];

// In GT_CTF the string holds one character for red and then one for blue; otherwise it is a single
// digit for the neutral flag. The CTF table turns status 4 into '2', so a dropped red flag with
// blue at base gives "20". The unsigned comparison sends negative and too large values alike to
// entry 0.
void WriteFlagStatus(void) {
    char text[4];
    if (g_gametype.integer == GT_CTF) {
        static const char map[] = "01**2";
        text[0] = map[(unsigned)g_flagStatus[TEAM_RED] < 5 ? g_flagStatus[TEAM_RED] : 0];
        text[1] = map[(unsigned)g_flagStatus[TEAM_BLUE] < 5 ? g_flagStatus[TEAM_BLUE] : 0];
        text[2] = 0;
    } else {
        static const char map[] = "01234";
        text[0] = map[(unsigned)g_flagStatus[TEAM_FREE] < 5 ? g_flagStatus[TEAM_FREE] : 0];
        text[1] = 0;
    }
    trap_SetConfigstring(CS_FLAGSTATUS, text);
}

// The parameter is the sound number. Callers here use 0 and 1 for a capture by red or blue, 2 and
// 3 for a returned flag, 4 and 5 for a taken one, and 8 to 12 for score changes.
void TeamSound(const vec3_t origin, int parameter) {
    game_entity_t *te = G_SpawnEventEntity(origin, EV_GLOBAL_TEAM_SOUND);
    te->s.eventParm = parameter;
    te->r.svFlags |= SVF_ALWAYSSENT;
}

// Clearing the EF_AWARDS bits first makes a new award replace the one still showing instead of
// adding to it.
void Award(game_client_t *c, int bit) {
    c->ps.eFlags &= ~EF_AWARDS;
    c->ps.eFlags |= bit;
    c->rewardTime = g_level->time + 2000;
}

float Distance(const vec3_t a, const vec3_t b) {
    vec3_t d;
    VectorSubtract(a, b, d);
    return VectorMagnitude(d);
}

// The kill happened around what the attacker guards: the victim or the attacker within
// 1000 units of it, with it in sight.
bool Defends(game_entity_t *victim, game_entity_t *attacker, const float *guarded) {
    // One and the same entity must pass both tests. A victim in sight at 1200 units and an
    // attacker out of sight at 800 do not count together. The distance is tested first, which
    // spares the engine call for far entities.
    game_entity_t *near[2] = {victim, attacker};
    for (game_entity_t *e : near)
        if (Distance(e->r.currentOrigin, guarded) < 1000 && trap_InPVS(guarded, e->r.currentOrigin)) return true;
    return false;
}

// The cap keeps loops over g_entities within the client slots even if the cvar holds a larger
// number.
int MaxClients(void) { return g_maxclients.integer < MAX_GCLIENTS ? g_maxclients.integer : MAX_GCLIENTS; }

}   // namespace

// The sound times are cleared along with the statuses, because a time left over from a later clock
// would look recent and silence the taken sound.
void G_TeamStartUp(void) {
    memset(g_flagStatus, 0, sizeof(g_flagStatus));
    memset(g_lastFlagTakenSound, 0, sizeof(g_lastFlagTakenSound));
}

const char *G_TeamLabel(int team) {
    switch (team) {
    case TEAM_RED: return "RED";
    case TEAM_BLUE: return "BLUE";
    case TEAM_SPECTATOR: return "SPECTATOR";
    default: return "FREE";
    }
}

// A text too long for one command is cut, not raised: names in it come from clients.
void PrintMsg(game_entity_t *ent, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    // The wrapping print and its two quotes add 8 characters. At most 1014 are kept here, so the
    // command needs no more than 1022 plus its terminator and the closing quote is never cut off.
    int n = vsnprintf(text, sizeof(text) - 9, fmt, ap);
    va_end(ap);
    // After a formatting failure the buffer cannot be relied on to hold a terminated string, and
    // the loop below needs one.
    if (n < 0) text[0] = 0;
    // A double quote inside the text would end the quoted argument early and split the message.
    for (char *p = text; *p; p++)
        if (*p == '"') *p = '\'';
    char command[1024];
    snprintf(command, sizeof(command), "print \"%s\"", text);
    trap_SendServerCommand(ent ? ent->s.number : -1, command);
}

// Below GT_TEAM two players are never teammates, even when their sessionTeam values are equal.
int G_SameTeam(game_entity_t *a, game_entity_t *b) {
    if (!a || !b || !a->client || !b->client) return 0;
    if (g_gametype.integer < GT_TEAM) return 0;
    return a->client->sessionTeam == b->client->sessionTeam;
}

// The sound is chosen from the scores before the points are added, so the addition has to stay
// last. With red on 2 and blue on 3, a red point ties and plays 12; at 3 to 3 it takes the lead
// and plays 10; at 4 to 3 it plays 8.
void G_AddTeamPoints(const vec3_t origin, int team, int points) {
    int *scores = g_level->teamScores;
    int sound;
    if (team == TEAM_RED) {
        if (scores[TEAM_RED] + points == scores[TEAM_BLUE])
            sound = 12;
        else if (scores[TEAM_RED] <= scores[TEAM_BLUE] && scores[TEAM_BLUE] < scores[TEAM_RED] + points)
            sound = 10;
        else
            sound = 8;
    } else {
        if (scores[TEAM_BLUE] + points == scores[TEAM_RED])
            sound = 12;
        else if (scores[TEAM_BLUE] <= scores[TEAM_RED] && scores[TEAM_RED] < scores[TEAM_BLUE] + points)
            sound = 11;
        else
            sound = 9;
    }
    TeamSound(origin, sound);
    if (team >= 0 && team < 4) scores[team] += points;
}

// An unchanged status is not written again, so repeated resets cost no configstring update. The
// accepted teams are the ones that have an entry in the status array.
void G_SetFlagStatus(int team, int status) {
    if (team != TEAM_RED && team != TEAM_BLUE && team != TEAM_FREE) return;
    if (g_flagStatus[team] == status) return;
    g_flagStatus[team] = status;
    WriteFlagStatus();
}

void G_FlagDroppedStatus(game_entity_t *item) {
    int tag = item->item ? item->item->giTag : 0;
    if (tag == PW_REDFLAG) {
        if (g_flagStatus[TEAM_RED] != 4) {
            g_flagStatus[TEAM_RED] = 4;
            WriteFlagStatus();
        }
    } else if (tag == PW_BLUEFLAG) {
        if (g_flagStatus[TEAM_BLUE] != 4) {
            g_flagStatus[TEAM_BLUE] = 4;
            WriteFlagStatus();
        }
    } else if (tag == PW_NEUTRALFLAG) {
        G_SetFlagStatus(TEAM_FREE, 4);
    }
}

// Dropped copies share the class name with the flag at the base, so one walk releases the copies
// and respawns the base flag. The result is the base flag, or null if the map has none or the team
// has no flag. Callers must not use a dropped flag they hold after this call, since it is released
// here.
game_entity_t *G_ResetFlag(int team) {
    const char *cls;
    switch (team) {
    case TEAM_FREE: cls = "team_CTF_neutralflag"; break;
    case TEAM_RED: cls = "team_CTF_redflag"; break;
    case TEAM_BLUE: cls = "team_CTF_blueflag"; break;
    default: return nullptr;
    }
    game_entity_t *result = nullptr;
    game_entity_t *e = nullptr;
    while ((e = G_FindByField(e, FIELD_CLASSNAME, cls)) != nullptr) {
        if (e->flags & FL_DROPPED_ITEM) {
            G_ReleaseEntity(e);
        } else {
            result = e;
            RespawnItem(e);
        }
    }
    G_SetFlagStatus(team, 0);
    return result;
}

void Team_ReturnFlagSound(game_entity_t *flag, int team) {
    if (!flag) {
        G_ConsolePrint("Warning:  NULL passed to Team_ReturnFlagSound\n");
        return;
    }
    TeamSound(flag->s.pos.trBase, team == TEAM_BLUE ? 2 : 3);
}

void G_ReturnFlag(int team) {
    Team_ReturnFlagSound(G_ResetFlag(team), team);
    if (team == TEAM_FREE)
        PrintMsg(nullptr, "The flag has returned!\n");
    else
        PrintMsg(nullptr, "The %s flag has returned!\n", G_TeamLabel(team));
}

// The tag is read first because the reset releases dropped flags of that team, normally including
// this item.
void DroppedFlagThink(game_entity_t *item) {
    int tag = item->item ? item->item->giTag : 0;
    int team = tag == PW_REDFLAG ? TEAM_RED : tag == PW_BLUEFLAG ? TEAM_BLUE : TEAM_FREE;
    Team_ReturnFlagSound(G_ResetFlag(team), team);
}

void Team_TakeFlagSound(game_entity_t *flag, int team) {
    if (!flag) {
        G_ConsolePrint("Warning:  NULL passed to Team_TakeFlagSound\n");
        return;
    }
    int now = g_level->time;
    if (team == TEAM_RED) {
        // A repeat within 10 seconds is silent only while the other team's flag is away. If red's
        // sound played at 50000 and the flag is taken again at 55000, 50000 is above 45000 and
        // nothing plays, unless blue is at base. A silenced call leaves the time alone, so the
        // window runs from the last sound played.
        if (g_flagStatus[TEAM_BLUE] != 0 && g_lastFlagTakenSound[TEAM_RED] > now - 10000) return;
        g_lastFlagTakenSound[TEAM_RED] = now;
    } else if (team == TEAM_BLUE) {
        if (g_flagStatus[TEAM_RED] != 0 && g_lastFlagTakenSound[TEAM_BLUE] > now - 10000) return;
        g_lastFlagTakenSound[TEAM_BLUE] = now;
    }
    TeamSound(flag->s.pos.trBase, team == TEAM_BLUE ? 4 : 5);
}

// The toucher must be a client. The flag's team comes from its class name, so a flag of any other
// class only earns the toucher a message.
int G_PickupTeamFlag(game_entity_t *flag, game_entity_t *toucher) {
    int team;
    if (flag->classname && !strcmp(flag->classname, "team_CTF_redflag"))
        team = TEAM_RED;
    else if (flag->classname && !strcmp(flag->classname, "team_CTF_blueflag"))
        team = TEAM_BLUE;
    else {
        PrintMsg(toucher, "Don't know what team the flag is on.\n");
        return 0;
    }
    if (team == toucher->client->sessionTeam) return G_TouchOwnFlag(flag, toucher, team);
    return G_TouchEnemyFlag(flag, toucher, team);
}

int G_TouchOwnFlag(game_entity_t *flag, game_entity_t *toucher, int team) {
    game_client_t *c = toucher->client;
    char name[36];
    G_CleanText(name, sizeof(name), c->netname);
    int now = g_level->time;
    if (flag->flags & FL_DROPPED_ITEM) {
        PrintMsg(nullptr, "%s^7 returned the %s flag!\n", name, G_TeamLabel(team));
        // The score uses the flag's position, so it must come before G_ResetFlag releases the
        // dropped flag.
        G_GiveScore(toucher, flag->r.currentOrigin, 1);
        c->flagrecovery++;
        c->lastreturnedflag = (float)now;
        Team_ReturnFlagSound(G_ResetFlag(team), team);
        return 0;
    }
    // At its base the own flag matters only to a player carrying the enemy flag; for others the
    // touch does nothing.
    int enemySlot = c->sessionTeam == TEAM_RED ? PW_BLUEFLAG : PW_REDFLAG;
    if (!c->ps.powerups[enemySlot]) return 0;

    int enemyTeam = c->sessionTeam == TEAM_RED ? TEAM_BLUE : c->sessionTeam == TEAM_BLUE ? TEAM_RED : c->sessionTeam;
    PrintMsg(nullptr, "%s^7 captured the %s flag!\n", name, G_TeamLabel(enemyTeam));
    c->ps.powerups[enemySlot] = 0;
    G_AddTeamPoints(flag->s.pos.trBase, c->sessionTeam, 1);
    G_TeamGestureFlag(c->sessionTeam);
    c->captures++;
    Award(c, EF_AWARD_CAPTURE);
    c->ps.persistant[PERS_CAPTURES]++;
    G_GiveScore(toucher, flag->r.currentOrigin, 5);
    TeamSound(flag->s.pos.trBase, c->sessionTeam == TEAM_RED ? 0 : 1);

    for (int i = 0; i < MaxClients(); i++) {
        game_entity_t *e = &g_entities[i];
        if (!e->inuse || !e->client) continue;
        game_client_t *m = e->client;
        if (m->sessionTeam != c->sessionTeam) {
            m->lasthurtcarrier = -5;
            continue;
        }
        if (e != toucher) G_GiveScore(e, e->r.currentOrigin, 0);
        int bonus = 0;
        // A player gets one bonus at most, and a returned flag goes before a fragged carrier. For
        // a capture at 60000, a return at 52000 gives 1 point even if the same player also fragged
        // a carrier at 55000.
        if (now < m->lastreturnedflag + 10000)
            bonus = 1;
        else if (now < m->lastfraggedcarrier + 10000)
            bonus = 2;
        if (bonus) {
            G_GiveScore(e, e->r.currentOrigin, bonus);
            c->assists++;
            m->ps.persistant[PERS_ASSIST_COUNT]++;
            Award(m, EF_AWARD_ASSIST);
        }
    }
    // Puts the captured flag back at its base and sets both statuses to 0.
    if (g_gametype.integer == GT_CTF) {
        G_ResetFlag(TEAM_RED);
        G_ResetFlag(TEAM_BLUE);
    }
    G_RankClients();
    return 0;
}

int G_TouchEnemyFlag(game_entity_t *flag, game_entity_t *toucher, int team) {
    game_client_t *c = toucher->client;
    char name[36];
    G_CleanText(name, sizeof(name), c->netname);
    PrintMsg(nullptr, "%s^7 got the %s flag!\n", name, G_TeamLabel(team));
    // The value is the largest int. The rules here only test the slot for nonzero, and a capture
    // sets it back to 0.
    c->ps.powerups[team == TEAM_RED ? PW_REDFLAG : PW_BLUEFLAG] = 0x7FFFFFFF;
    G_SetFlagStatus(team, 1);
    G_GiveScore(toucher, flag->r.currentOrigin, 0);
    c->flagsince = (float)g_level->time;
    Team_TakeFlagSound(flag, team);
    return -1;
}

// The time is stored on the attacker, not on the carrier. When that attacker is later killed,
// G_TeamKillBonuses finds it on its victim and rewards the killer for protecting the carrier.
void G_NoteCarrierHurt(game_entity_t *victim, game_entity_t *attacker) {
    if (!victim || !attacker || !victim->client || !attacker->client) return;
    game_client_t *v = victim->client, *a = attacker->client;
    int slot = v->sessionTeam == TEAM_RED ? PW_BLUEFLAG : PW_REDFLAG;
    bool differ = v->sessionTeam != a->sessionTeam;
    if (v->ps.powerups[slot] && differ) a->lasthurtcarrier = (float)g_level->time;
    if (v->ps.generic1 && differ) a->lasthurtcarrier = (float)g_level->time;
}

// The bonuses are tried in order and the first that fits ends the search: killing a carrier,
// killing someone who recently hurt a carrier, then defending the base or the carrier. Suicides,
// team kills and non-clients earn nothing.
void G_TeamKillBonuses(game_entity_t *victim, game_entity_t *inflictor, game_entity_t *attacker) {
    if (!victim || !attacker || !victim->client || !attacker->client || victim == attacker) return;
    game_client_t *v = victim->client, *a = attacker->client;
    if (v->sessionTeam == a->sessionTeam) return;
    int T = v->sessionTeam;
    if (T < 0) return;
    int otherTeam = T == TEAM_RED ? TEAM_BLUE : T == TEAM_BLUE ? TEAM_RED : T;
    // victimFlag is the flag the victim could be carrying, while enemyFlag is the victim's own
    // flag, which the attacker's team would carry. For a red victim in CTF these are blue and red.
    int victimFlag = g_gametype.integer == GT_1FCTF ? PW_NEUTRALFLAG : T == TEAM_RED ? PW_BLUEFLAG : PW_REDFLAG;
    int enemyFlag = T == TEAM_RED ? PW_REDFLAG : PW_BLUEFLAG;
    int now = g_level->time;
    char name[36];
    G_CleanText(name, sizeof(name), a->netname);

    if (v->ps.powerups[victimFlag]) {
        a->lastfraggedcarrier = (float)now;
        G_GiveScore(attacker, victim->r.currentOrigin, 2);
        a->fragcarrier++;
        PrintMsg(nullptr, "%s^7 fragged %s's flag carrier!\n", name, G_TeamLabel(T));
        // With the carrier dead, having hurt him no longer makes anyone on the attacker's team a
        // target worth a bonus.
        for (int i = 0; i < MaxClients(); i++) {
            game_entity_t *e = &g_entities[i];
            if (e->inuse && e->client && e->client->sessionTeam == otherTeam) e->client->lasthurtcarrier = 0;
        }
        return;
    }
    // Zero means no recorded hit. A hit at 40000 counts for a kill at 47999 but not at 48000, and
    // clearing it makes one hit pay only once.
    if (v->lasthurtcarrier && now - v->lasthurtcarrier < 8000) {
        G_GiveScore(attacker, victim->r.currentOrigin, 2);
        a->carrierdefense++;
        v->lasthurtcarrier = 0;
        a->ps.persistant[PERS_DEFEND_COUNT]++;
        Award(a, EF_AWARD_DEFEND);
        return;
    }
    const char *cls = a->sessionTeam == TEAM_RED    ? "team_CTF_redflag"
                      : a->sessionTeam == TEAM_BLUE ? "team_CTF_blueflag"
                                                    : nullptr;
    if (!cls) return;
    game_entity_t *carrier = nullptr;
    for (int i = 0; i < MaxClients(); i++) {
        game_entity_t *e = &g_entities[i];
        if (e->inuse && e->client && e->client->ps.powerups[enemyFlag]) {
            carrier = e;
            break;
        }
    }
    game_entity_t *flag = nullptr;
    // Dropped copies are skipped, because the base is where the undropped flag entity is. Without
    // one the function ends, and the carrier is not considered either.
    while ((flag = G_FindByField(flag, FIELD_CLASSNAME, cls)) != nullptr)
        if (!(flag->flags & FL_DROPPED_ITEM)) break;
    if (!flag) return;
    if (Defends(victim, attacker, flag->r.currentOrigin)) {
        G_GiveScore(attacker, victim->r.currentOrigin, 1);
        a->basedefense++;
        a->ps.persistant[PERS_DEFEND_COUNT]++;
        Award(a, EF_AWARD_DEFEND);
        return;
    }
    // A carrier gets nothing for defending himself. The base was tested first, so a kill near both
    // pays once.
    if (carrier && carrier != attacker && Defends(victim, attacker, carrier->r.currentOrigin)) {
        G_GiveScore(attacker, victim->r.currentOrigin, 1);
        a->carrierdefense++;
        a->ps.persistant[PERS_DEFEND_COUNT]++;
        Award(a, EF_AWARD_DEFEND);
    }
}

void G_TeamGestureFlag(int team) {
    for (int i = 0; i < MAX_GCLIENTS; i++) {
        game_entity_t *e = &g_entities[i];
        if (e->inuse && e->client && e->client->sessionTeam == team) e->flags |= FL_FORCE_GESTURE;
    }
}

// A zero teamState selects the player spots and any other value the spawn spots. origin and angles
// are outputs, filled on both return paths.
game_entity_t *G_SelectTeamSpawn(int team, int teamState, vec3_t origin, vec3_t angles) {
    const char *cls = nullptr;
    if (team == TEAM_RED)
        cls = teamState ? "team_CTF_redspawn" : "team_CTF_redplayer";
    else if (team == TEAM_BLUE)
        cls = teamState ? "team_CTF_bluespawn" : "team_CTF_blueplayer";
    game_entity_t *spot = nullptr;
    if (cls) {
        game_entity_t *spots[32];
        int count = 0;
        game_entity_t *e = nullptr;
        // The count is tested before the search goes on, so the array cannot overflow; free spots
        // after the first 32 are not considered.
        while (count < 32 && (e = G_FindByField(e, FIELD_CLASSNAME, cls)) != nullptr)
            if (!G_SpotOccupied(e)) spots[count++] = e;
        // If every spot is occupied, the first of the class is used anyway. The test on count also
        // prevents a division by zero.
        spot = count ? spots[G_Random() % count] : G_FindByField(nullptr, FIELD_CLASSNAME, cls);
    }
    // Reached for teams other than red and blue, and on maps without spots of the wanted class.
    if (!spot) {
        static const vec3_t zero = {0, 0, 0};
        return G_ChooseDistantSpot(zero, origin, angles);
    }
    VectorCopy(spot->s.origin, origin);
    origin[2] += 9;
    VectorCopy(spot->s.angles, angles);
    return spot;
}
