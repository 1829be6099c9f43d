// Ranking, the match-end tests, the intermission with its single-player podium, and
// leaving the level.
#include "companion/companion_local.h"

#include <string.h>

namespace {

// Filled by G_FillPodium and read by PodiumThink; a null slot means nobody stands there and is
// skipped.
game_entity_t *g_podiumPlaces[3];

// Indexed by place, first to third. The components run along the forward, right and up axes that
// PlaceOnPodium builds, so first stands highest at 74 and third lowest at 45.
const vec3_t podiumOffsets[3] = {{0, 0, 74}, {-10, 60, 54}, {-19, -60, 45}};

// Clamps the level's client count to 0..MAX_GCLIENTS, so a loop bounded by it cannot run past the
// client arrays.
int LevelClients(void) {
    return g_level->maxclients < MAX_GCLIENTS ? (g_level->maxclients > 0 ? g_level->maxclients : 0) : MAX_GCLIENTS;
}
// The same clamp as LevelClients, but taken from the g_maxclients cvar rather than the level's own
// field.
int CopyClients(void) {
    return g_maxclients.integer < MAX_GCLIENTS ? (g_maxclients.integer > 0 ? g_maxclients.integer : 0) : MAX_GCLIENTS;
}

bool IsBot(int n) { return (g_entities[n].r.svFlags & SVF_BOTCLIENT) != 0; }

void ClientName(int n, char *out, int size) { G_CleanText(out, size, g_clients[n].netname); }

// fmt must hold exactly one %s, which receives the name; the text is then sent as a complete
// server command.
void TeamPrint(int team, const char *fmt, const char *name) {
    char text[1024];
    Com_sprintf(text, sizeof(text), fmt, name);
    G_PrintToTeam(team, text);
}

// Without an intermission entity a distant spawn spot supplies both outputs. With one, its own
// angles are used unless it has a target that can be found, in which case the view is turned
// towards that target.
void FindIntermissionPoint(vec3_t origin, vec3_t angles) {
    game_entity_t *ent = G_FindByField(nullptr, FIELD_CLASSNAME, "info_player_intermission");
    if (!ent) {
        static const vec3_t zero = {0, 0, 0};
        G_ChooseDistantSpot(zero, origin, angles);
        return;
    }
    VectorCopy(ent->s.origin, origin);
    VectorCopy(ent->s.angles, angles);
    if (ent->target) {
        game_entity_t *target = G_PickTarget(ent->target);
        if (target) {
            vec3_t dir;
            VectorSubtract(target->s.origin, origin, dir);
            VectorToAngles(dir, angles);
        }
    }
}

// Puts the podium g_podiumDist units in front of the intermission view and lowers it by
// g_podiumDrop. Both cvars are read on every call, so a change shows at the next PodiumThink. The
// intermission origin and angle must already be set.
void PlacePodium(game_entity_t *podium) {
    vec3_t forward, origin;
    AnglesToVectors(g_level->intermission_angle, forward, nullptr, nullptr);
    VectorMA(g_level->intermission_origin, (float)trap_Cvar_VariableIntegerValue("g_podiumDist"), forward, origin);
    origin[2] -= (float)trap_Cvar_VariableIntegerValue("g_podiumDrop");
    G_PlaceStill(podium, origin);
    vec3_t dir, angles;
    VectorSubtract(g_level->intermission_origin, podium->r.currentOrigin, dir);
    VectorToAngles(dir, angles);
    // Only the yaw is taken, which turns the podium to the viewer without tilting it when the
    // camera is higher or lower.
    podium->s.apos.trBase[1] = angles[1];
}

// Stands a body at an offset from the podium, facing the intermission view. The offset turns with
// the body: {-10, 60, 54} means 10 units back, 60 to the right and 54 up as seen from the podium.
void PlaceOnPodium(game_entity_t *body, game_entity_t *podium, const vec3_t offset) {
    vec3_t dir, f, r, u, at;
    VectorSubtract(g_level->intermission_origin, podium->r.currentOrigin, dir);
    VectorToAngles(dir, body->s.apos.trBase);
    // Pitch and roll are cleared before the axes are built, so the body stands upright and the
    // third offset component is a plain height.
    body->s.apos.trBase[0] = 0;
    body->s.apos.trBase[2] = 0;
    AnglesToVectors(body->s.apos.trBase, f, r, u);
    VectorMA(podium->r.currentOrigin, offset[0], f, at);
    VectorMA(at, offset[1], r, at);
    VectorMA(at, offset[2], u, at);
    G_PlaceStill(body, at);
}

}   // namespace

// A negative result puts a before b. Connected players come first by falling score, then
// spectators, then clients still connecting, and last those on the scoreboard or with a negative
// spectatorClient. The order of the tests decides this, since an earlier test overrides the later
// ones.
int G_CompareRanks(int a, int b) {
    game_client_t *ca = &g_clients[a], *cb = &g_clients[b];
    // Two clients that both match here give 1 whichever way round they are passed. The sort in
    // G_RankClients then swaps them, but still ends because its inner index only falls.
    if (ca->spectatorState == SPECTATOR_SCOREBOARD || ca->spectatorClient < 0) return 1;
    if (cb->spectatorState == SPECTATOR_SCOREBOARD || cb->spectatorClient < 0) return -1;
    if (ca->connected == CON_CONNECTING) return 1;
    if (cb->connected == CON_CONNECTING) return -1;
    if (ca->sessionTeam == TEAM_SPECTATOR && cb->sessionTeam == TEAM_SPECTATOR) {
        // Among spectators the smaller spectatorTime goes first.
        if (ca->spectatorTime < cb->spectatorTime) return -1;
        if (ca->spectatorTime > cb->spectatorTime) return 1;
        return 0;
    }
    if (ca->sessionTeam == TEAM_SPECTATOR) return 1;
    if (cb->sessionTeam == TEAM_SPECTATOR) return -1;
    if (ca->ps.persistant[PERS_SCORE] > cb->ps.persistant[PERS_SCORE]) return -1;
    if (ca->ps.persistant[PERS_SCORE] < cb->ps.persistant[PERS_SCORE]) return 1;
    return 0;
}

// Rebuilds the counts and the sorted list from scratch, then assigns ranks, publishes the two top
// scores and tests for the match end. That last step can start the intermission or leave the
// level, so a caller must expect more than a re-sort. Code that reads sortedClients relies on this
// having run since the last change.
void G_RankClients(void) {
    game_level_t *l = g_level;
    // -1 means that no client has been found for the slot.
    l->follow1 = l->follow2 = -1;
    l->numConnectedClients = l->numNonSpectatorClients = l->numPlayingClients = 0;
    l->numVotingClients = 0;
    l->numteamVotingClients[0] = l->numteamVotingClients[1] = 0;
    for (int i = 0; i < LevelClients(); i++) {
        game_client_t *c = &g_clients[i];
        if (c->connected == CON_DISCONNECTED) continue;
        // Clients still connecting and spectators are listed too; only disconnected slots are left
        // out. Entries start in slot order, which is also the order that players with equal scores
        // keep.
        l->sortedClients[l->numConnectedClients++] = i;
        if (c->sessionTeam == TEAM_SPECTATOR) continue;
        // The counters narrow step by step: a player still connecting counts as a non-spectator,
        // but not as playing.
        l->numNonSpectatorClients++;
        if (c->connected != CON_CONNECTED) continue;
        l->numPlayingClients++;
        // Bots count as playing but have no vote, neither in the whole game nor in their team.
        if (!IsBot(i)) {
            l->numVotingClients++;
            if (c->sessionTeam == TEAM_RED)
                l->numteamVotingClients[0]++;
            else if (c->sessionTeam == TEAM_BLUE)
                l->numteamVotingClients[1]++;
        }
        // These are the first two playing clients by slot number, not by score, as the sort has
        // not run yet.
        if (l->follow1 == -1)
            l->follow1 = i;
        else if (l->follow2 == -1)
            l->follow2 = i;
    }
    // A stable insertion sort: the comparison is not antisymmetric for two clients that
    // both go last, which a library sort may not be given.
    for (int i = 1; i < l->numConnectedClients; i++)
        for (int j = i; j > 0 && G_CompareRanks(l->sortedClients[j - 1], l->sortedClients[j]) > 0; j--) {
            int t = l->sortedClients[j];
            l->sortedClients[j] = l->sortedClients[j - 1];
            l->sortedClients[j - 1] = t;
        }

    if (g_gametype.integer >= GT_TEAM) {
        int red = l->teamScores[TEAM_RED], blue = l->teamScores[TEAM_BLUE];
        // In team games the rank tells the state of the match: 0 when red leads, 1 when blue
        // leads, 2 on a tie. Every listed client gets the same value, spectators included.
        int rank = red == blue ? 2 : red > blue ? 0 : 1;
        for (int i = 0; i < l->numConnectedClients; i++) g_clients[l->sortedClients[i]].ps.persistant[PERS_RANK] = rank;
    } else {
        int rank = -1, score = 0;
        // Walking only numPlayingClients entries works because the comparison sorts connected
        // players ahead of spectators and connecting clients.
        for (int i = 0; i < l->numPlayingClients && i < l->numConnectedClients; i++) {
            game_client_t *c = &g_clients[l->sortedClients[i]];
            int newScore = c->ps.persistant[PERS_SCORE];
            // A new score takes its list index as rank, so ties leave a gap. Scores 10, 7, 7, 3
            // give ranks 0, 1 tied, 1 tied, 3.
            if (i == 0 || newScore != score) {
                rank = i;
                c->ps.persistant[PERS_RANK] = rank;
            } else {
                // The previous client was ranked before the tie was known, so its rank is written
                // again with the flag.
                g_clients[l->sortedClients[i - 1]].ps.persistant[PERS_RANK] = rank | RANK_TIED_FLAG;
                c->ps.persistant[PERS_RANK] = rank | RANK_TIED_FLAG;
            }
            score = newScore;
            // A lone player in single player is marked as tied for first, so its rank is not plain
            // 0.
            if (g_gametype.integer == GT_SINGLE_PLAYER && l->numPlayingClients == 1)
                c->ps.persistant[PERS_RANK] = rank | RANK_TIED_FLAG;
        }
    }

    char text[32];
    if (g_gametype.integer >= GT_TEAM) {
        Com_sprintf(text, sizeof(text), "%i", l->teamScores[TEAM_RED]);
        trap_SetConfigstring(CS_SCORES1, text);
        Com_sprintf(text, sizeof(text), "%i", l->teamScores[TEAM_BLUE]);
        trap_SetConfigstring(CS_SCORES2, text);
    } else {
        // -9999 stands for an empty place when fewer than one or two clients are listed.
        int s1 = l->numConnectedClients > 0 ? g_clients[l->sortedClients[0]].ps.persistant[PERS_SCORE] : -9999;
        int s2 = l->numConnectedClients > 1 ? g_clients[l->sortedClients[1]].ps.persistant[PERS_SCORE] : -9999;
        Com_sprintf(text, sizeof(text), "%i", s1);
        trap_SetConfigstring(CS_SCORES1, text);
        Com_sprintf(text, sizeof(text), "%i", s2);
        trap_SetConfigstring(CS_SCORES2, text);
    }
    // Runs after the sort because the tie and limit tests read the sorted list and the new counts.
    G_TestMatchEnd();
    // intermissionTime is read after the call above, which may have just set or cleared it. During
    // an intermission each new ranking therefore sends fresh tables.
    if (l->intermissionTime) G_SendScoreTables();
}

// Compares the two team scores, or the first two sorted clients outside team games. With fewer
// than two players there is nobody to tie with and the answer is 0.
int G_LeadersTied(void) {
    if (g_level->numPlayingClients < 2) return 0;
    if (g_gametype.integer >= GT_TEAM) return g_level->teamScores[TEAM_RED] == g_level->teamScores[TEAM_BLUE];
    return g_clients[g_level->sortedClients[0]].ps.persistant[PERS_SCORE] ==
           g_clients[g_level->sortedClients[1]].ps.persistant[PERS_SCORE];
}

// Announces and logs the end but does not start the intermission. It stores the current time in
// intermissionQueued, and G_TestMatchEnd acts on that once a second has passed.
void G_RecordMatchEnd(const char *text) {
    G_LogLine("Exit: %s\n", text);
    g_level->intermissionQueued = g_level->time;
    trap_SetConfigstring(CS_INTERMISSION, "1");
    if (g_gametype.integer >= GT_TEAM)
        G_LogLine("red:%i  blue:%i\n", g_level->teamScores[TEAM_RED], g_level->teamScores[TEAM_BLUE]);
    // At most 32 score lines are written, in ranking order; spectators and connecting clients use
    // up a position but get no line.
    for (int i = 0; i < g_level->numConnectedClients && i < 32; i++) {
        int n = g_level->sortedClients[i];
        game_client_t *c = &g_clients[n];
        if (c->sessionTeam == TEAM_SPECTATOR || c->connected == CON_CONNECTING) continue;
        // The logged ping is capped at 999.
        int ping = c->ps.ping < 999 ? c->ps.ping : 999;
        char name[512];
        G_DisplayName(n, name, sizeof(name));
        G_LogLine("score: %i  ping: %i  client: %i %s\n", c->ps.persistant[PERS_SCORE], ping, n, name);
    }
}

// Moves the match through its stages: a running intermission is tested for its end, a queued one
// is started when its delay is over, and otherwise the limits are checked. Each stage returns
// early, so limits cannot fire again once an end has been recorded.
void G_TestMatchEnd(void) {
    game_level_t *l = g_level;
    if (l->intermissionTime) {
        G_TestIntermissionEnd();
        return;
    }
    if (l->intermissionQueued) {
        // Times are in milliseconds, so players see the final moment for one second before the
        // view changes.
        if (l->time - l->intermissionQueued >= 1000) {
            // Cleared before the start, so that ranking the clients from inside
            // G_StartIntermission does not find it still queued.
            l->intermissionQueued = 0;
            G_StartIntermission();
        }
        return;
    }
    // A tie holds back the time limit as well as the score limits, so play goes on until somebody
    // leads. An end that is already queued is not affected, since it was handled above.
    if (G_LeadersTied()) return;
    // The limit is in minutes: 10 becomes 600000 ms since startTime. Zero turns it off, and it
    // does not run during warmup.
    if (g_timelimit.value && !l->warmupTime && l->time - l->startTime >= g_timelimit.value * 60000) {
        trap_SendServerCommand(-1, "print \"Timelimit hit.\n\"");
        G_RecordMatchEnd("Timelimit hit.");
        return;
    }
    // The time limit above can end a match with a single player; the score limits below need two.
    if (l->numPlayingClients < 2) return;
    int red = l->teamScores[TEAM_RED], blue = l->teamScores[TEAM_BLUE];
    if (g_gametype.integer >= GT_CTF) {
        int limit = g_capturelimit.integer;
        // A limit of 0 means no capture limit. Modes from GT_CTF up never reach the frag limit
        // below.
        if (!limit) return;
        if (red >= limit) {
            trap_SendServerCommand(-1, "print \"Red hit the capturelimit.\n\"");
            G_RecordMatchEnd("Capturelimit hit.");
        } else if (blue >= limit) {
            trap_SendServerCommand(-1, "print \"Blue hit the capturelimit.\n\"");
            G_RecordMatchEnd("Capturelimit hit.");
        }
        return;
    }
    int limit = g_fraglimit.integer;
    if (!limit) return;
    if (red >= limit) {
        trap_SendServerCommand(-1, "print \"Red hit the fraglimit.\n\"");
        G_RecordMatchEnd("Fraglimit hit.");
        return;
    }
    if (blue >= limit) {
        trap_SendServerCommand(-1, "print \"Blue hit the fraglimit.\n\"");
        G_RecordMatchEnd("Fraglimit hit.");
        return;
    }
    for (int i = 0; i < CopyClients(); i++) {
        game_client_t *c = &g_clients[i];
        // Only players on TEAM_FREE are judged by their own score; members of red and blue count
        // through the team scores above.
        if (c->connected != CON_CONNECTED || c->sessionTeam != TEAM_FREE) continue;
        if (c->ps.persistant[PERS_SCORE] < limit) continue;
        G_RecordMatchEnd("Fraglimit hit.");
        char name[512], text[1024];
        G_DisplayName(i, name, sizeof(name));
        Com_sprintf(text, sizeof(text), "print \"%s^7 hit the fraglimit.\n\"", name);
        trap_SendServerCommand(-1, text);
        // One player at the limit is enough. Stopping at the first keeps the end from being
        // recorded twice.
        return;
    }
}

// Keeps the view in the level, where G_PutIntoIntermission and the podium code read it.
void G_LocateIntermissionView(void) {
    FindIntermissionPoint(g_level->intermission_origin, g_level->intermission_angle);
}

void G_ChooseViewingSpot(vec3_t origin, vec3_t angles) { FindIntermissionPoint(origin, angles); }

// Moves one client to the shared view and strips what would still show or sound there. ent->client
// must be set, and G_LocateIntermissionView must have run before.
void G_PutIntoIntermission(game_entity_t *ent) {
    game_client_t *c = ent->client;
    // Following ends first, so the position, angles and movement type written below are the ones
    // that remain.
    if (c->spectatorState == SPECTATOR_FOLLOW) G_EndFollow(ent);
    VectorCopy(g_level->intermission_origin, ent->s.origin);
    VectorCopy(g_level->intermission_origin, c->ps.origin);
    VectorCopy(g_level->intermission_angle, c->ps.viewangles);
    c->ps.pm_type = PM_INTERMISSION;
    memset(c->ps.powerups, 0, sizeof(c->ps.powerups));
    c->ps.eFlags = 0;
    ent->s.eFlags = 0;
    ent->s.eType = ET_GENERAL;
    ent->s.modelindex = 0;
    ent->s.loopSound = 0;
    ent->s.event = 0;
    // With no contents the player's entity neither blocks movement nor stops shots.
    ent->r.contents = 0;
}

// Does its work once per intermission: a set intermissionTime makes later calls return at once,
// which also keeps a tournament result from being counted twice.
void G_StartIntermission(void) {
    if (g_level->intermissionTime) return;
    if (g_gametype.integer == GT_TOURNAMENT) G_TournamentResult();
    // Set before G_PostgameInfo, which ranks the clients and so comes back through G_TestMatchEnd.
    // Without it the limits would be tested again and the same end recorded once more.
    g_level->intermissionTime = g_level->time;
    // The podium and every client are placed from this view, so it has to be found before them.
    G_LocateIntermissionView();
    if (g_gametype.integer == GT_SINGLE_PLAYER) {
        // Comes before the podium because it ranks the clients again, and G_FillPodium takes its
        // places from that list.
        G_PostgameInfo();
        G_FillPodium();
    }
    for (int i = 0; i < LevelClients(); i++) {
        game_entity_t *e = &g_entities[i];
        if (!e->inuse || !e->client) continue;
        // Dead players are revived before they are moved, so that the revival cannot undo the
        // intermission state.
        if (e->health <= 0) G_ReviveClient(e);
        G_PutIntoIntermission(e);
    }
    G_SendScoreTables();
}

// Decides from the human players' ready flags when to leave. Nobody ready means staying, everybody
// ready means leaving once five seconds have passed, and a mixed state starts a ten second
// countdown. Single player does not leave by this route.
void G_TestIntermissionEnd(void) {
    if (g_gametype.integer == GT_SINGLE_PLAYER) return;
    int ready = 0, notReady = 0, mask = 0;
    for (int i = 0; i < CopyClients(); i++) {
        game_client_t *c = &g_clients[i];
        if (c->connected != CON_CONNECTED || IsBot(i)) continue;
        if (c->readyToExit) {
            ready++;
            // The mask has one bit per slot for the first 16, so client 3 sets 8. Clients in
            // higher slots still count towards ready.
            if (i < 16) mask |= 1 << i;
        } else {
            notReady++;
        }
    }
    // Every connected client gets the whole mask, bots included, and gets it even during the first
    // five seconds.
    for (int i = 0; i < CopyClients(); i++)
        if (g_clients[i].connected == CON_CONNECTED) g_clients[i].ps.stats[STAT_CLIENTS_READY] = mask;
    if (g_level->time < g_level->intermissionTime + 5000) return;
    if (!ready) {
        // If the only ready player takes it back or leaves, the countdown is dropped and the next
        // one starts from its full length.
        g_level->readyToExit = 0;
        return;
    }
    if (notReady) {
        // The exit time is taken once, when the first player becomes ready, so further ready
        // players do not prolong the wait.
        if (!g_level->readyToExit) {
            g_level->readyToExit = 1;
            g_level->exitTime = g_level->time;
        }
        if (g_level->time < g_level->exitTime + 10000) return;
    }
    G_LeaveLevel();
}

// A tournament restarts the same map after moving the loser out; other modes run the nextmap
// variable and reset the scores. Console commands are only appended here, so the rest of the
// function still runs before they take effect.
void G_LeaveLevel(void) {
    if (g_gametype.integer == GT_TOURNAMENT) {
        if (g_level->restarted) return;
        // Set first: moving the loser ranks the clients, which comes back here.
        g_level->restarted = 1;
        G_TournamentLoserOut();
        trap_SendConsoleCommand(EXEC_APPEND, "map_restart 0\n");
        g_level->changemap = 0;
        g_level->intermissionTime = 0;
        return;
    }
    trap_SendConsoleCommand(EXEC_APPEND, "vstr nextmap\n");
    g_level->changemap = 0;
    // With intermissionTime cleared, a later ranking no longer enters the intermission test and
    // cannot leave the level a second time.
    g_level->intermissionTime = 0;
    g_level->teamScores[TEAM_RED] = 0;
    g_level->teamScores[TEAM_BLUE] = 0;
    for (int i = 0; i < CopyClients(); i++)
        if (g_clients[i].connected == CON_CONNECTED) g_clients[i].ps.persistant[PERS_SCORE] = 0;
    // Must come before the loop below: G_StoreSessions skips clients that are not CON_CONNECTED,
    // so after that loop nothing would be saved.
    G_StoreSessions();
    for (int i = 0; i < CopyClients(); i++)
        if (g_clients[i].connected == CON_CONNECTED) g_clients[i].connected = CON_CONNECTING;
}

// Credits the first sorted client with a win and the second with a loss, so the list must hold the
// final ranking. A client that is not fully connected gets neither.
void G_TournamentResult(void) {
    if (g_level->numConnectedClients > 0) {
        int n = g_level->sortedClients[0];
        if (g_clients[n].connected == CON_CONNECTED) {
            g_clients[n].wins++;
            G_NameLog(n);
        }
    }
    if (g_level->numConnectedClients > 1) {
        int n = g_level->sortedClients[1];
        if (g_clients[n].connected == CON_CONNECTED) {
            g_clients[n].losses++;
            G_NameLog(n);
        }
    }
}

// Acts only with exactly two players. The lower ranked one is sent to team "s", and the changed
// team is what a later ranking sees.
void G_TournamentLoserOut(void) {
    if (g_level->numPlayingClients != 2) return;
    int n = g_level->sortedClients[1];
    if (g_clients[n].connected == CON_CONNECTED) G_ChangeTeam(&g_entities[n], "s");
}

// Writes the game type to the cvar "session" and each connected client's state to "session" plus
// its slot number, as in "session3". The seven numbers have no labels, so whatever reads them
// depends on their order.
void G_StoreSessions(void) {
    char text[MAX_STRING_CHARS];
    Com_sprintf(text, sizeof(text), "%i", g_gametype.integer);
    trap_Cvar_Set("session", text);
    for (int i = 0; i < LevelClients(); i++) {
        game_client_t *c = &g_clients[i];
        if (c->connected != CON_CONNECTED) continue;
        char name[32];
        Com_sprintf(name, sizeof(name), "session%i", i);
        Com_sprintf(text, sizeof(text), "%i %i %i %i %i %i %i", c->sessionTeam, c->spectatorTime, c->spectatorState,
                    c->spectatorClient, c->wins, c->losses, c->teamLeader);
        trap_Cvar_Set(name, text);
    }
}

void G_SendScoreTables(void) {
    for (int i = 0; i < LevelClients(); i++)
        if (g_clients[i].connected == CON_CONNECTED) G_SendScoreTable(&g_entities[i]);
}

void G_PrintToTeam(int team, const char *text) {
    for (int i = 0; i < LevelClients(); i++)
        if (g_clients[i].sessionTeam == team) trap_SendServerCommand(i, text);
}

// Makes one client the only leader of its team. Refusals are printed to the team and change
// nothing.
void G_AppointLeader(int team, int client) {
    // The unsigned cast turns a negative number into a huge one, so one comparison rejects both
    // ends of the range.
    if ((unsigned)client >= MAX_GCLIENTS) return;
    game_client_t *c = &g_clients[client];
    char name[36];
    ClientName(client, name, sizeof(name));
    if (c->connected == CON_DISCONNECTED) {
        TeamPrint(team, "print \"%s is not connected\n\"", name);
        return;
    }
    if (c->sessionTeam != team) {
        TeamPrint(team, "print \"%s is not on the team anymore\n\"", name);
        return;
    }
    // Old leaders are cleared before the new one is set. A client that already leads is cleared
    // here as well and gets its flag back below.
    for (int i = 0; i < LevelClients(); i++) {
        if (g_clients[i].sessionTeam != team || !g_clients[i].teamLeader) continue;
        g_clients[i].teamLeader = 0;
        G_NameLog(i);
    }
    c->teamLeader = 1;
    G_NameLog(client);
    TeamPrint(team, "print \"%s is the new team leader\n\"", name);
}

// Leaves a team with a leader alone. Otherwise the human in the lowest slot is appointed, or the
// lowest bot if there are no humans; an empty team gets nobody.
void G_EnsureLeader(int team) {
    int first = -1, firstHuman = -1;
    for (int i = 0; i < LevelClients(); i++) {
        game_client_t *c = &g_clients[i];
        if (c->connected == CON_DISCONNECTED || c->sessionTeam != team) continue;
        if (c->teamLeader) return;
        if (first < 0) first = i;
        if (firstHuman < 0 && !IsBot(i)) firstHuman = i;
    }
    int n = firstHuman >= 0 ? firstHuman : first;
    if (n >= 0) G_AppointLeader(team, n);
}

// Builds a "postgame" console command about the first human player, followed by slot, rank and
// score for each listed non-spectator. Does nothing when only bots are present.
void G_PostgameInfo(void) {
    int player = -1;
    for (int i = 0; i < LevelClients(); i++) {
        if (g_entities[i].inuse && g_entities[i].client && !IsBot(i)) {
            player = i;
            break;
        }
    }
    if (player < 0) return;
    // Refreshes the ranks and the sorted list, which the command is built from.
    G_RankClients();
    game_client_t *c = &g_clients[player];
    char text[MAX_STRING_CHARS];
    if (c->sessionTeam == TEAM_SPECTATOR) {
        // A spectator has no results, so six zeros keep the number of fields the same as for a
        // player.
        Com_sprintf(text, sizeof(text), "postgame %i %i 0 0 0 0 0 0", g_level->numNonSpectatorClients, player);
    } else {
        // A whole percentage rounded down: 2 hits from 3 shots give 66. No shots give 0 instead of
        // a division by zero.
        int accuracy = c->accuracy_shots ? c->accuracy_hits * 100 / c->accuracy_shots : 0;
        // A shared first place carries RANK_TIED_FLAG and so is not equal to 0; perfect needs a
        // sole lead and no deaths.
        int perfect = c->ps.persistant[PERS_RANK] == 0 && c->ps.persistant[PERS_KILLED] == 0;
        Com_sprintf(text, sizeof(text), "postgame %i %i %i %i %i %i %i %i", g_level->numNonSpectatorClients, player,
                    accuracy, c->ps.persistant[PERS_IMPRESSIVE_COUNT], c->ps.persistant[PERS_EXCELLENT_COUNT],
                    c->ps.persistant[PERS_GAUNTLET_FRAG_COUNT], c->ps.persistant[PERS_SCORE], perfect);
    }
    int length = (int)strlen(text);
    for (int i = 0; i < g_level->numNonSpectatorClients && i < g_level->numConnectedClients; i++) {
        int n = g_level->sortedClients[i];
        char piece[64];
        Com_sprintf(piece, sizeof(piece), " %i %i %i", n, g_clients[n].ps.persistant[PERS_RANK],
                    g_clients[n].ps.persistant[PERS_SCORE]);
        int pl = (int)strlen(piece);
        // Stops before a client's numbers would be cut in half. It also keeps two bytes free for
        // the newline and the final zero.
        if (length + pl >= (int)sizeof(text) - 1) break;
        memcpy(text + length, piece, (size_t)pl + 1);
        length += pl;
    }
    // Appended commands run together unless each ends its line.
    text[length] = '\n';
    text[length + 1] = 0;
    trap_SendConsoleCommand(EXEC_APPEND, text);
}

// Creates the podium and starts its think, which places it again every 100 ms. The intermission
// view must be known.
game_entity_t *G_BuildPodium(void) {
    game_entity_t *podium = G_Spawn();
    podium->classname = (char *)"podium";
    podium->s.eType = ET_GENERAL;
    podium->clipmask = CONTENTS_SOLID;
    podium->r.contents = CONTENTS_SOLID;
    podium->s.modelindex = G_ModelConfigIndex("models/mapobjects/podium/podium4.md3");
    PlacePodium(podium);
    trap_LinkEntity(podium);
    podium->think = PodiumThink;
    podium->nextthink = g_level->time + 100;
    return podium;
}

// Makes a standing copy of a player's entity, so the podium can show players whose own entities
// sit at the intermission view. place is the rank without the tie flag and is stored in count.
game_entity_t *G_PlacePodiumCopy(const vec3_t offset, game_entity_t *podium, game_entity_t *player, int place) {
    game_entity_t *body = G_Spawn();
    int number = body->s.number;
    body->s = player->s;
    // The structure copy overwrote the new entity's number with the player's, so its own number is
    // put back.
    body->s.number = number;
    // The main module's client record keeps the name for as long as the copy stands.
    body->classname = player->client ? player->client->netname : (char *)"podium copy";
    body->client = player->client;
    body->s.eFlags = 0;
    body->s.powerups = 0;
    body->s.loopSound = 0;
    body->s.event = 0;
    body->s.eType = ET_PLAYER;
    body->timestamp = g_level->time;
    body->physicsObject = 1;
    body->physicsBounce = 0;
    body->s.pos.trType = TR_STATIONARY;
    body->s.groundEntityNum = ENTITYNUM_WORLD;
    body->s.legsAnim = 22;
    // These are the same two values that CelebrateEndThink returns to after the taunt.
    body->s.torsoAnim = body->s.weapon == WP_GAUNTLET ? 12 : 11;
    if (body->s.weapon == WP_NONE) body->s.weapon = WP_MACHINEGUN;
    body->r.svFlags = player->r.svFlags;
    VectorCopy(player->r.mins, body->r.mins);
    VectorCopy(player->r.maxs, body->r.maxs);
    body->clipmask = MASK_SHOT;
    body->r.contents = CONTENTS_BODY;
    body->r.ownerNum = player->r.ownerNum;
    // The copy has body contents but takes no damage.
    body->takedamage = 0;
    // Placed before linking, so that the entity is linked at its final position.
    PlaceOnPodium(body, podium, offset);
    trap_LinkEntity(body);
    body->count = place;
    return body;
}

void G_FillPodium(void) {
    // Cleared first, so that places not filled this time do not keep pointers to earlier bodies.
    memset(g_podiumPlaces, 0, sizeof(g_podiumPlaces));
    game_entity_t *podium = G_BuildPodium();
    // First and second place stand whoever they are; the third only among three players.
    // A place beyond the listed clients would copy a stale slot.
    int places = g_level->numNonSpectatorClients >= 3 ? 3 : 2;
    if (places > g_level->numConnectedClients) places = g_level->numConnectedClients;
    for (int p = 0; p < places; p++) {
        int n = g_level->sortedClients[p];
        game_entity_t *copy = G_PlacePodiumCopy(podiumOffsets[p], podium, &g_entities[n],
                                                g_clients[n].ps.persistant[PERS_RANK] & ~RANK_TIED_FLAG);
        // Only the first place celebrates, two seconds after the podium appears.
        if (p == 0) {
            copy->think = CelebrateStartThink;
            copy->nextthink = g_level->time + 2000;
        }
        g_podiumPlaces[p] = copy;
    }
}

// Places the podium and then its bodies, in that order because the bodies are positioned from the
// podium's current origin.
void PodiumThink(game_entity_t *podium) {
    podium->nextthink = g_level->time + 100;
    PlacePodium(podium);
    for (int p = 0; p < 3; p++)
        if (g_podiumPlaces[p]) PlaceOnPodium(g_podiumPlaces[p], podium, podiumOffsets[p]);
}

void CelebrateStartThink(game_entity_t *ent) {
    // Flipping bit 0x80 marks a new start of the animation even if the number is unchanged; 11
    // becomes 0x86, and CelebrateEndThink turns that back into 11.
    ent->s.torsoAnim = ((ent->s.torsoAnim & 0x80) ^ 0x80) | 6;
    ent->nextthink = g_level->time + 2294;
    ent->think = CelebrateEndThink;
    G_AddEvent(ent, EV_TAUNT, 0);
}

// Returns to the standing pose for the weapon held and schedules nothing further, so the
// celebration plays once.
void CelebrateEndThink(game_entity_t *ent) {
    ent->s.torsoAnim = ((ent->s.torsoAnim & 0x80) ^ 0x80) | (ent->s.weapon == WP_GAUNTLET ? 12 : 11);
}
