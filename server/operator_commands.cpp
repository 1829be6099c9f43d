// Operator commands (maps, restarts, kicks, listings) and master heartbeats.
#include "server/server_local.h"

#include "filesystem/filesystem.h"

#include <stdlib.h>
#include <string.h>

// Handles operator console commands and the heartbeats sent to master servers.
// SV_RegisterOperatorCommands binds the handlers to command names, and they read their arguments
// from the current command line through Cmd_ArgCount and Cmd_ArgAt. They work directly on the
// shared globals svs and sv, so those that need a live level or client slots test for a running
// server first. The heartbeat command sends nothing itself: it moves svs.heartbeatDue into the
// past, and the next SV_SendHeartbeats call then passes its time test.
static netaddr_t sv_masterAddresses[MAX_MASTER_SERVERS];

static int SV_NotRunning(void) {
    if (sv_running->integer) return 0;
    Com_ConsolePrint("Server is not running.\n");
    return 1;
}

// Looks up argument 1 without regard to case, first against the name as stored, then against it
// without colour codes. The lowest matching slot wins, and zombie slots can match too because only
// CS_FREE is passed over.
static sv_client_t *SV_FindPlayerByName(void) {
    if (!sv_running->integer) return nullptr;
    if (Cmd_ArgCount() < 2) {
        Com_ConsolePrint("No player specified.\n");
        return nullptr;
    }
    const char *wanted = Cmd_ArgAt(1);
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE) continue;
        if (!K_stricmp(cl->name, wanted)) return cl;
        char stripped[MAX_KPATH];
        // Stripping edits the text in place, so it works on a copy and the client keeps its
        // coloured name.
        K_strncpyz(stripped, cl->name, sizeof(stripped));
        K_StripColors(stripped);
        if (!K_stricmp(stripped, wanted)) return cl;
    }
    Com_ConsolePrint("Player %s is not on the server\n", wanted);
    return nullptr;
}

static sv_client_t *SV_FindPlayerBySlot(void) {
    if (!sv_running->integer) return nullptr;
    if (Cmd_ArgCount() < 2) {
        Com_ConsolePrint("No player specified.\n");
        return nullptr;
    }
    const char *text = Cmd_ArgAt(1);
    // Digits only: atoi alone would read "3a" as slot 3.
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') {
            Com_ConsolePrint("Bad slot number: %s\n", text);
            return nullptr;
        }
    }
    int n = atoi(text);
    // An empty argument passes the digit loop and atoi turns it into 0, so without the text[0]
    // test it would select slot 0.
    if (!text[0] || n < 0 || n >= svs.clientCount) {
        Com_ConsolePrint("Bad client slot: %i\n", n);
        return nullptr;
    }
    sv_client_t *cl = &svs.clients[n];
    if (cl->state == CS_FREE) {
        Com_ConsolePrint("Client %i is not active\n", n);
        return nullptr;
    }
    return cl;
}

static void SV_KickPlayer(sv_client_t *cl) {
    if (cl->channel.remote.type == ADDR_LOOPBACK) {
        SV_PostServerCommand(nullptr, "print \"%s\"", "Cannot kick host player\n");
        return;
    }
    SV_DropClientWithReason(cl, "was kicked");
    // Ages measured from lastHeard, such as the lastmsg column of status, start again at the kick.
    cl->lastHeard = svs.time;
}

static void SV_KickCommand(void) {
    if (SV_NotRunning()) return;
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
        return;
    }
    // Names are tried before the keywords, so a player called "all" is kicked alone and the loop
    // below is not reached.
    sv_client_t *cl = SV_FindPlayerByName();
    if (cl) {
        SV_KickPlayer(cl);
        return;
    }
    int all = !K_stricmp(Cmd_ArgAt(1), "all");
    int bots = !K_stricmp(Cmd_ArgAt(1), "allbots");
    if (!all && !bots) return;
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *c = &svs.clients[i];
        if (c->state == CS_FREE) continue;
        // "all" spares the local host, as SV_KickPlayer does, but includes bots; "allbots" removes
        // only slots with a bot address.
        if (all && c->channel.remote.type == ADDR_LOOPBACK) continue;
        if (bots && c->channel.remote.type != ADDR_BOT) continue;
        SV_DropClientWithReason(c, "was kicked");
        c->lastHeard = svs.time;
    }
}

static void SV_ClientKickCommand(void) {
    if (SV_NotRunning()) return;
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("Usage: kicknum <client number>\n");
        return;
    }
    sv_client_t *cl = SV_FindPlayerBySlot();
    if (cl) SV_KickPlayer(cl);
}

static void SV_StatusCommand(void) {
    if (SV_NotRunning()) return;
    Com_ConsolePrint("map: %s\n", sv_mapname->string);
    Com_ConsolePrint("num score ping name            lastmsg address               kport rate\n");
    Com_ConsolePrint("--- ----- ---- --------------- ------- --------------------- ----- -----\n");
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state == CS_FREE) continue;
        Com_ConsolePrint("%3i ", i);
        // Without a client array registered by the game module there is no score to read, so 0 is
        // printed.
        Com_ConsolePrint("%5i ", sv.gameClients ? SV_GameClientAt(i)->persistant[0] : 0);
        // The ping column shows a state tag for clients that are connecting or leaving. Real pings
        // are capped at 9999 to stay within four digits.
        if (cl->state == CS_CONNECTED)
            Com_ConsolePrint("CNCT ");
        else if (cl->state == CS_ZOMBIE)
            Com_ConsolePrint("ZMBI ");
        else
            Com_ConsolePrint("%4i ", cl->ping < 9999 ? cl->ping : 9999);
        Com_ConsolePrint("%s", cl->name);
        Com_ConsolePrint("^7");
        // Pads the name to 16 characters: a 5-character name gets 11 spaces, one of 16 or more
        // gets none. Colour codes count towards the length.
        int pad = 16 - (int)strlen(cl->name);
        char spaces[32];
        int n = 0;
        while (n < pad && n < 31) spaces[n++] = ' ';
        spaces[n] = 0;
        Com_ConsolePrint("%s", spaces);
        Com_ConsolePrint("%7i ", svs.time - cl->lastHeard);
        const char *address = NET_AddressToString(cl->channel.remote);
        Com_ConsolePrint("%s", address);
        n = 0;
        // Pads the address to 22 characters, so 14 characters get 8 spaces. The limit of 31 leaves
        // room for the terminator.
        for (int l = (int)strlen(address); l < 22 && n < 31; l++) spaces[n++] = ' ';
        spaces[n] = 0;
        Com_ConsolePrint("%s", spaces);
        Com_ConsolePrint("%5i", cl->channel.kport);
        Com_ConsolePrint(" %5i", cl->rate);
        Com_ConsolePrint("\n");
    }
    Com_ConsolePrint("\n");
}

static void SV_ServerInfoCommand(void) {
    Com_ConsolePrint("Server info settings:\n");
    Info_PrintPairs(Cvar_BuildInfoString(CVAR_SERVERINFO));
}

static void SV_SystemInfoCommand(void) {
    Com_ConsolePrint("System info settings:\n");
    char info[MAX_INFO_STRING];
    K_strncpyz(info, Cvar_BuildBigInfoString(CVAR_SYSTEMINFO), sizeof(info));
    Info_PrintPairs(info);
}

static void SV_DumpUserCommand(void) {
    if (SV_NotRunning()) return;
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("Usage: info <userid>\n");
        return;
    }
    sv_client_t *cl = SV_FindPlayerByName();
    if (!cl) return;
    // The private-slot password stays off the console and the log, whatever the case of
    // its key (the lookup that checks it ignores case), and every pair keeps its place.
    char info[MAX_INFO_STRING];
    info[0] = 0;
    const char *cursor = cl->userinfo;
    char key[MAX_INFO_STRING], value[MAX_INFO_STRING];
    while (*cursor) {
        Info_NextPair(&cursor, key, value);
        // A leftover separator at the end of the text reads as an empty pair; stopping here keeps
        // it out of the listing.
        if (!key[0] && !value[0] && !*cursor) break;
        K_strcat(info, sizeof(info), "\\");
        K_strcat(info, sizeof(info), key);
        K_strcat(info, sizeof(info), "\\");
        // The mask has a fixed length, so it does not show how long the password is. An empty
        // value stays empty, which still tells that none was set.
        K_strcat(info, sizeof(info), !K_stricmp(key, "password") && value[0] ? "********" : value);
    }
    Com_ConsolePrint("userinfo\n");
    Com_ConsolePrint("--------\n");
    Info_PrintPairs(info);
}

static void SV_ConsoleSayCommand(void) {
    if (SV_NotRunning()) return;
    if (Cmd_ArgCount() < 2) return;
    char text[MAX_STRING_CHARS];
    K_strncpyz(text, "console: ", sizeof(text));
    const char *p = Cmd_JoinedArgs();
    char args[MAX_STRING_CHARS];
    K_strncpyz(args, p, sizeof(args));
    char *a = args;
    // Turns "hello" in quotes into plain hello by skipping the first character and cutting the
    // last. The length test covers a lone quote, where the cut would otherwise write before the
    // text.
    if (*a == '"') {
        a++;
        int len = (int)strlen(a);
        if (len > 0) a[len - 1] = 0;
    }
    K_strcat(text, sizeof(text), a);
    SV_PostServerCommand(nullptr, "chat \"%s\n\"", text);
}

static void SV_HeartbeatCommand(void) { svs.heartbeatDue = -9999999; }

static void SV_KillServerCommand(void) { SV_ShutdownServer("killserver"); }

// Serves map, devmap, spmap and spdevmap; argument 0, the name it was called by, selects the game
// type, cheats and bot handling.
static void SV_MapCommand(void) {
    char map[MAX_KPATH];
    K_strncpyz(map, Cmd_ArgAt(1), sizeof(map));
    char path[MAX_KPATH];
    Com_sprintf(path, sizeof(path), "maps/%s.bsp", map);
    // A name leaving the maps directory would pass the length query and only fail after
    // the running level has been shut down.
    if (strstr(map, "..") || FS_ReadFile(path, nullptr) < 0) {
        Com_ConsolePrint("Can't find map %s\n", path);
        return;
    }

    // One registration everywhere: the game type is the server's, not a player's.
    sv_gametype = Cvar_Get("g_gametype", "0", CVAR_SERVERINFO | CVAR_LATCH);
    const char *cmd = Cmd_ArgAt(0);
    int cheat, killBots;
    if (!K_stricmpn(cmd, "sp", 2)) {
        Cvar_ForceSet("g_gametype", "2");
        Cvar_ForceSet("g_doWarmup", "0");
        Cvar_UserSet("sv_maxclients", "8");
        killBots = 1;
        cheat = !K_stricmp(cmd, "spdevmap");
    } else {
        cheat = killBots = !K_stricmp(cmd, "devmap");
        // Game type 2 is what the sp commands force, so a plain map or devmap does not inherit it
        // from them.
        if (sv_gametype->integer == 2) Cvar_ForceSet("g_gametype", "0");
    }
    SV_SpawnMap(map, killBots);
    // Set after the spawn, so this value stands whatever SV_SpawnMap did with the variable.
    Cvar_ForceSet("sv_cheats", cheat ? "1" : "0");
}

// Restarts the level without reloading the map, unless a changed variable needs a full spawn. With
// a delay it only schedules the restart and returns.
void SV_MapRestart_f(void) {
    // The level id is taken from the frame clock, so a second restart at the same clock value
    // would reuse the id.
    if (sv.levelId == com_frameClock && sv_running->integer) return;
    if (SV_NotRunning()) return;
    // Nothing in this function clears restartDue, so whoever carries out a scheduled restart must
    // zero it before calling, or the call ends here.
    if (sv.restartDue) return;
    int delay = Cmd_ArgCount() > 1 ? atoi(Cmd_ArgAt(1)) : 5;
    // With no argument at time 20000, the restart falls due at 20000 + 5 * 1000 = 25000. A delay
    // of 0, or g_doWarmup being set, restarts at once.
    if (delay && !Cvar_IntegerValue("g_doWarmup")) {
        sv.restartDue = svs.time + delay * 1000;
        SV_SetConfigstring(CS_WARMUP, Com_FormatTemp("%i", sv.restartDue));
        return;
    }
    if (sv_maxclients->modified || (sv_gametype && sv_gametype->modified)) {
        Com_ConsolePrint("variable change -- restarting.\n");
        char map[MAX_KPATH];
        // Copied because the spawn may replace the variable's string while still using the name.
        K_strncpyz(map, sv_mapname->string, sizeof(map));
        SV_SpawnMap(map, 0);
        return;
    }

    svs.snapFlagBit ^= 4;
    sv.levelId = com_frameClock;
    Cvar_ForceSet("sv_serverid", Com_FormatTemp("%i", sv.levelId));
    sv.state = SS_LOADING;
    sv.inRestart = 1;
    SV_RestartGameModules();
    // Lets the fresh module settle before clients return. From time 50000 the frames run at 50000,
    // 50100 and 50200, clients rejoin at 50300, and the last frame below leaves the clock at
    // 50400.
    for (int i = 0; i < 3; i++) {
        VM_Call(sv_gameModule, GM_RUN_FRAME, svs.time);
        svs.time += 100;
    }
    sv.state = SS_GAME;
    sv.inRestart = 0;

    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) continue;
        SV_QueueServerCommand(cl, "map_restart\n");
        // Tested again because queuing the command may have changed the state, and a dropped
        // client must not be connected to the module again.
        if (cl->state < CS_CONNECTED) continue;
        int isBot = cl->channel.remote.type == ADDR_BOT;
        int answer = VM_Call(sv_gameModule, GM_CLIENT_CONNECT, i, 0, isBot);
        if (answer) {
            char reason[MAX_STRING_CHARS];
            // The answer is a module address, not a host pointer, so the refusal text is copied
            // out before use.
            SV_ModuleTextAt(answer, reason, sizeof(reason));
            SV_DropClientWithReason(cl, reason);
            Com_ConsolePrint("SV_MapRestart_f(%d): dropped client %i - denied!\n", delay, i);
            continue;
        }
        cl->state = CS_ACTIVE;
        // A separate copy, so the command passed on does not alias cl->lastCmd.
        user_cmd_t cmd = cl->lastCmd;
        SV_ClientBeginPlay(cl, &cmd);
    }
    VM_Call(sv_gameModule, GM_RUN_FRAME, svs.time);
    svs.time += 100;
}

// ---------------------------------------------------------------- heartbeats

void SV_SendHeartbeats(void) {
    if (!com_dedicated || com_dedicated->integer != 2) return;
    if (svs.time < svs.heartbeatDue) return;
    svs.heartbeatDue = svs.time + HEARTBEAT_MSEC;
    for (int i = 0; i < MAX_MASTER_SERVERS; i++) {
        cvar_record_t *m = sv_master[i];
        if (!m || !m->string[0]) continue;
        if (m->modified) {
            // Cleared before the lookup, so a name is resolved once per change and later
            // heartbeats reuse the stored address.
            m->modified = 0;
            Com_ConsolePrint("Resolving %s\n", m->string);
            if (!NET_StringToAddress(m->string, &sv_masterAddresses[i])) {
                Com_ConsolePrint("Couldn't resolve address: %s\n", m->string);
                // Emptying the variable stops further lookups of a bad name. Setting it can raise
                // the modified flag again, hence the second clear.
                Cvar_ForceSet(m->name, "");
                m->modified = 0;
                continue;
            }
            // Without a port in the name, the default is stored byte-swapped: 27950 is 0x6D2E and
            // becomes 0x2E6D. The message below swaps it back for printing.
            if (!strchr(m->string, ':'))
                sv_masterAddresses[i].port = (uint16_t)(((PORT_MASTER & 0xff) << 8) | (PORT_MASTER >> 8));
            const netaddr_t *a = &sv_masterAddresses[i];
            Com_ConsolePrint("%s resolved to %i.%i.%i.%i:%i\n", m->string, a->ip[0], a->ip[1], a->ip[2], a->ip[3],
                             ((a->port & 0xff) << 8) | (a->port >> 8));
        }
        Com_ConsolePrint("Sending heartbeat to %s\n", m->string);
        NET_SendOutOfBandText(NS_SERVER, sv_masterAddresses[i], "heartbeat %s\n", HEARTBEAT_GAME);
    }
}

// Each send moves heartbeatDue ahead by HEARTBEAT_MSEC, so it must be reset before the second call
// or that call would return without sending.
void SV_SendFinalHeartbeats(void) {
    svs.heartbeatDue = -9999;
    SV_SendHeartbeats();
    svs.heartbeatDue = -9999;
    SV_SendHeartbeats();
}

// ---------------------------------------------------------------- registration

static int sv_operatorCommandsKnown;
// The callback receives only a name, so it reports through a static flag. "heartbeat" stands for
// the whole set; renaming that command means changing this test too.
static void SV_NoteOperatorCommand(const char *name) {
    if (!strcmp(name, "heartbeat")) sv_operatorCommandsKnown = 1;
}

void SV_RegisterOperatorCommands(void) {
    // Once per command registry, not once per process: a registry started afresh (every
    // command forgotten) gets them again.
    sv_operatorCommandsKnown = 0;
    Cmd_ForEachCommandName(SV_NoteOperatorCommand);
    if (sv_operatorCommandsKnown) return;
    Cmd_AddCommand("heartbeat", SV_HeartbeatCommand);
    Cmd_AddCommand("kick", SV_KickCommand);
    Cmd_AddCommand("clientkick", SV_ClientKickCommand);
    Cmd_AddCommand("status", SV_StatusCommand);
    Cmd_AddCommand("serverinfo", SV_ServerInfoCommand);
    Cmd_AddCommand("systeminfo", SV_SystemInfoCommand);
    Cmd_AddCommand("dumpuser", SV_DumpUserCommand);
    Cmd_AddCommand("map_restart", SV_MapRestart_f);
    Cmd_AddCommand("sectorlist", SV_SectorListCommand);
    Cmd_AddCommand("map", SV_MapCommand);
    Cmd_AddCommand("devmap", SV_MapCommand);
    Cmd_AddCommand("spmap", SV_MapCommand);
    Cmd_AddCommand("spdevmap", SV_MapCommand);
    Cmd_AddCommand("killserver", SV_KillServerCommand);
    if (com_dedicated && com_dedicated->integer) Cmd_AddCommand("say", SV_ConsoleSayCommand);
}
