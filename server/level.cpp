// Server start-up and shutdown, the game modules' lifecycle, the map spawn, the
// configstrings and the userinfo and serverinfo services.
#include "server/server_local.h"

#include "filesystem/filesystem.h"

#include <stdlib.h>
#include <string.h>

// Carries the server from registering its variables, through one map after another, to shutdown.
// State that outlives a map sits in svs, while sv is wiped at each spawn and at shutdown.
// SV_InitServer has to run first, because later code reads the variable pointers it stores.
// SV_SpawnMap then drives most of the rest: it stops the old module, sizes the client array,
// rebuilds hunk memory, loads the map, starts the modules, brings clients back and publishes the
// configstrings. A null sv_gameModule means that no game is loaded, and SV_ShutdownServer leaves
// everything ready for a fresh SV_Startup.
server_static_t svs;
server_level_t sv;
vm_t *sv_gameModule;
vm_t *sv_companionModule;
int sv_botsEnabled;

cvar_record_t *sv_fps, *sv_timeout, *sv_zombietime, *sv_maxclients, *sv_privateClients;
cvar_record_t *sv_privatePassword, *sv_rconPassword, *sv_hostname, *sv_maxRate, *sv_minPing;
cvar_record_t *sv_maxPing, *sv_floodProtect, *sv_pure, *sv_reconnectlimit, *sv_padPackets;
cvar_record_t *sv_clientsPerAddress;
cvar_record_t *sv_killserver, *sv_lanForceRate, *sv_allowDownload, *sv_clientDownloadFile;
cvar_record_t *sv_autoDStateChange, *sv_master[MAX_MASTER_SERVERS], *sv_mapname, *sv_gametype;
cvar_record_t *sv_serverid, *sv_showloss;

// The default master; overridden with `sv_master1`.
#define DEFAULT_MASTER "master.bromak.net"

// ---------------------------------------------------------------- the local client

// The local client, through the core's table (its entries do nothing without a client).
void SV_ClientLocalMapLoading(void) { com_layers.client.CL_LocalMapLoading(); }
void SV_ClientShutdownModules(void) { com_layers.client.CL_ShutdownModules(); }

// ---------------------------------------------------------------- start-up

void SV_InitServer(void) {
    SV_RegisterOperatorCommands();

    Cvar_Get("dmflags", "0", CVAR_SERVERINFO);
    Cvar_Get("fraglimit", "20", CVAR_SERVERINFO);
    Cvar_Get("timelimit", "0", CVAR_SERVERINFO);
    sv_gametype = Cvar_Get("g_gametype", "0", CVAR_SERVERINFO | CVAR_LATCH);
    Cvar_Get("sv_keywords", "", CVAR_SERVERINFO);
    Cvar_Get("protocol", Com_FormatTemp("%i", PROTOCOL_VERSION), CVAR_SERVERINFO | CVAR_ROM);
    sv_mapname = Cvar_Get("mapname", "nomap", CVAR_SERVERINFO | CVAR_ROM);
    sv_privateClients = Cvar_Get("sv_privateClients", "0", CVAR_SERVERINFO);
    sv_hostname = Cvar_Get("sv_hostname", "noname", CVAR_SERVERINFO | CVAR_ARCHIVE);
    sv_maxclients = Cvar_Get("sv_maxclients", "8", CVAR_SERVERINFO | CVAR_LATCH);
    sv_maxRate = Cvar_Get("sv_maxRate", "0", CVAR_ARCHIVE | CVAR_SERVERINFO);
    sv_minPing = Cvar_Get("sv_minPing", "0", CVAR_ARCHIVE | CVAR_SERVERINFO);
    sv_maxPing = Cvar_Get("sv_maxPing", "0", CVAR_ARCHIVE | CVAR_SERVERINFO);
    sv_floodProtect = Cvar_Get("sv_floodProtect", "1", CVAR_ARCHIVE | CVAR_SERVERINFO);
    Cvar_Get("sv_cheats", "1", CVAR_SYSTEMINFO | CVAR_ROM);
    sv_serverid = Cvar_Get("sv_serverid", "0", CVAR_SYSTEMINFO | CVAR_ROM);
    sv_pure = Cvar_Get("sv_pure", "1", CVAR_SYSTEMINFO);
    Cvar_Get("sv_paks", "", CVAR_SYSTEMINFO | CVAR_ROM);
    Cvar_Get("sv_pakNames", "", CVAR_SYSTEMINFO | CVAR_ROM);
    Cvar_Get("sv_referencedPaks", "", CVAR_SYSTEMINFO | CVAR_ROM);
    Cvar_Get("sv_referencedPakNames", "", CVAR_SYSTEMINFO | CVAR_ROM);
    sv_rconPassword = Cvar_Get("rconPassword", "", CVAR_TEMP);
    sv_privatePassword = Cvar_Get("sv_privatePassword", "", CVAR_TEMP);
    sv_fps = Cvar_Get("sv_fps", "20", CVAR_TEMP);
    sv_timeout = Cvar_Get("sv_timeout", "200", CVAR_TEMP);
    sv_zombietime = Cvar_Get("sv_zombietime", "2", CVAR_TEMP);
    Cvar_Get("nextmap", "", CVAR_TEMP);
    sv_allowDownload = Cvar_Get("sv_allowDownload", "1", CVAR_SERVERINFO);
    sv_clientDownloadFile = Cvar_Get("sv_clientDownloadFile", "0", CVAR_SERVERINFO);
    sv_autoDStateChange = Cvar_Get("sv_autoDStateChange", "1", CVAR_SERVERINFO);
    sv_master[0] = Cvar_Get("sv_master1", DEFAULT_MASTER, 0);
    // The array index is one below the number in the name: index 1 holds sv_master2. These default
    // to empty, unlike index 0.
    for (int i = 1; i < MAX_MASTER_SERVERS; i++)
        sv_master[i] = Cvar_Get(Com_FormatTemp("sv_master%i", i + 1), "", CVAR_ARCHIVE);
    sv_reconnectlimit = Cvar_Get("sv_reconnectlimit", "3", 0);
    // The console name differs from the pointer's. With the default of 3,
    // SV_AddressHoldsTooManySlots refuses an address its fourth slot.
    sv_clientsPerAddress = Cvar_Get("sv_clientsPerIP", "3", CVAR_ARCHIVE);
    sv_showloss = Cvar_Get("sv_showloss", "0", 0);
    sv_padPackets = Cvar_Get("sv_padPackets", "0", 0);
    sv_killserver = Cvar_Get("sv_killserver", "0", 0);
    Cvar_Get("sv_mapChecksum", "", CVAR_ROM);
    sv_lanForceRate = Cvar_Get("sv_lanForceRate", "1", CVAR_ARCHIVE);

    SV_BotRegisterCvars();
    SV_BotInitBotLib();
}

// ---------------------------------------------------------------- modules

int SV_GameCall(int command, int a, int b, int c) {
    // Without a module the answer is 0, which a caller cannot tell from a module that answered 0
    // itself.
    if (!sv_gameModule) return 0;
    return VM_Call(sv_gameModule, command, a, b, c);
}

// Shared by first load and restart. The map must already be loaded, since both token cursors are
// set to the start of its entity text before the module's init runs.
void SV_InitGameModule(int restart) {
    sv.entityTokenCursor = CM_EntityText();
    sv.entityTokenSaved = sv.entityTokenCursor;
    // Entity pointers taken before this init may refer to the previous module's memory, so each
    // slot drops its own first. The array may not exist yet.
    if (svs.clients)
        for (int i = 0; i < svs.clientCount; i++) svs.clients[i].gameEntity = nullptr;
    VM_Call(sv_gameModule, GM_INIT, svs.time, Com_CurrentMsec(), restart);
}

void SV_CreateGameModules(void) {
    cvar_record_t *bots = Cvar_Get("bot_enable", "1", CVAR_LATCH);
    sv_botsEnabled = bots ? bots->integer : 0;

    int mode = Cvar_IntegerValue("vm_game");
    // A module that does not load ends the level, not the program: the next map can run.
    sv_gameModule = VM_Create("svgame", SV_GameSyscallDispatch, mode);
    // The raise does not return, so the code below can count on a loaded game module.
    if (!sv_gameModule) Com_RaiseError(ERROR_DROP, "VM_Create on game failed");
    // The companion exists only as a native library.
    sv_companionModule = VM_Create("psvgame", SV_GameSyscallDispatch, 0);
    if (!sv_companionModule) {
        // The game module has not been given GM_INIT yet, so it is destroyed without GM_SHUTDOWN.
        // The global is cleared before the raise, so a later SV_GameModuleShutdown finds nothing
        // to do.
        vm_t *game = sv_gameModule;
        sv_gameModule = nullptr;
        VM_Destroy(game);
        Com_RaiseError(ERROR_DROP, "VM_Create on game failed");
    }
    SV_InitGameModule(0);
}

// Reloads the modules in place for the same map. The argument 1 to GM_SHUTDOWN and again to
// SV_InitGameModule tells the module this is a restart; a full stop and a fresh load pass 0.
void SV_RestartGameModules(void) {
    if (!sv_gameModule) return;
    VM_Call(sv_gameModule, GM_SHUTDOWN, 1);
    // VM_Restart's result replaces the old pointer, which must not be used afterwards. A failure
    // here is fatal, whereas a failed first load just drops the level.
    sv_gameModule = VM_Restart(sv_gameModule);
    if (!sv_gameModule) Com_RaiseError(ERROR_FATAL, "VM_Restart on game failed");
    if (sv_companionModule) {
        sv_companionModule = VM_Restart(sv_companionModule);
        if (!sv_companionModule) Com_RaiseError(ERROR_FATAL, "VM_Restart on game failed");
    }
    SV_InitGameModule(1);
}

void SV_GameModuleShutdown(void) {
    // A second call returns here, so SV_SpawnMap and SV_ShutdownServer can both call this without
    // knowing whether a game is loaded.
    if (!sv_gameModule) return;
    vm_t *game = sv_gameModule;
    VM_Call(game, GM_SHUTDOWN, 0);
    // Forget the modules before destroying them: nothing may reach a half-gone module.
    sv_gameModule = nullptr;
    VM_Destroy(game);
    if (sv_companionModule) {
        vm_t *companion = sv_companionModule;
        sv_companionModule = nullptr;
        VM_Destroy(companion);
    }
    // Other code tests these before reaching entity or player data, as SV_StatusRequest does with
    // gameClients, so they must not outlive the module.
    sv.gentities = nullptr;
    sv.gameClients = nullptr;
    sv.numEntities = 0;
}

void SV_ShutdownGameModules(void) { SV_GameModuleShutdown(); }

int SV_GameConsoleCommand(void) {
    // During loading or with no module the answer is 0, as if the module had not taken the
    // command.
    if (sv.state != SS_GAME || !sv_gameModule) return 0;
    return VM_Call(sv_gameModule, GM_CONSOLE_COMMAND);
}

// ---------------------------------------------------------------- client array

static int SV_SnapshotEntityCount(int clients) {
    // Worked example for 8 clients: a dedicated server gets 8 * 2048 = 16384 entries, while a
    // local one gets 8 * 256 = 2048, which the minimum below raises to 4096.
    int n = clients * (com_dedicated && com_dedicated->integer ? 2048 : 256);
    // One snapshot holds up to 1024 entities; a smaller ring would overwrite entries of
    // the snapshot being built.
    if (n < 4 * MAX_SNAPSHOT_ENTITIES) n = 4 * MAX_SNAPSHOT_ENTITIES;
    return n;
}

static sv_client_t *SV_AllocateClients(int count) {
    sv_client_t *clients = (sv_client_t *)Z_Malloc(count * (int)sizeof(sv_client_t));
    // A zeroed record counts as a free slot, which SVC_DirectConnect also relies on when it clears
    // a refused one.
    Com_FillBytes(clients, 0, count * (int)sizeof(sv_client_t));
    return clients;
}

// Gives back what the record owns but leaves the record itself in place. It has to run before the
// array is freed or zeroed, or the pointers to those buffers are lost.
static void SV_ReleaseClientRecord(sv_client_t *cl) {
    SV_EndDownload(cl);
    SV_ClearMessageQueue(cl);
}

void SV_Startup(void) {
    // Running twice would leak the client array; SV_ShutdownServer clears the flag by zeroing svs.
    if (svs.initialized) Com_RaiseError(ERROR_FATAL, "SV_Startup: svs.initialized");
    sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    sv_maxclients->modified = 0;
    // Brings the count into 1 to MAX_CLIENTS: 0 or a negative number becomes 1.
    if (sv_maxclients->integer < 1)
        Cvar_ForceSet("sv_maxclients", "1");
    else if (sv_maxclients->integer > MAX_CLIENTS)
        Cvar_ForceSet("sv_maxclients", Com_FormatTemp("%i", MAX_CLIENTS));
    // Cleared again because the forced set above may mark the variable changed, which would send
    // the next SV_SpawnMap into a needless resize.
    sv_maxclients->modified = 0;
    svs.clientCount = sv_maxclients->integer;
    svs.clients = SV_AllocateClients(svs.clientCount);
    svs.numSnapshotEntities = SV_SnapshotEntityCount(svs.clientCount);
    svs.initialized = 1;
    Cvar_ForceSet("sv_running", "1");
}

// Changes the number of slots between maps while connected clients keep their slot numbers. It
// updates only the ring's entry count; SV_SpawnMap allocates the ring afterwards with the new
// value.
void SV_ResizeClientArray(void) {
    int oldCount = svs.clientCount;
    int highest = -1;
    for (int i = 0; i < oldCount; i++)
        if (svs.clients[i].state >= CS_CONNECTED) highest = i;
    // Slots are never compacted: if the highest connected slot is 5, the array keeps at least 6
    // entries even when slots 0 to 4 are empty. With nobody connected the minimum is 1.
    int minimum = highest + 1 > 0 ? highest + 1 : 1;

    sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    sv_maxclients->modified = 0;
    if (sv_maxclients->integer < minimum)
        Cvar_ForceSet("sv_maxclients", Com_FormatTemp("%i", minimum));
    else if (sv_maxclients->integer > MAX_CLIENTS)
        Cvar_ForceSet("sv_maxclients", Com_FormatTemp("%i", MAX_CLIENTS));
    sv_maxclients->modified = 0;
    int newCount = sv_maxclients->integer;
    if (newCount == oldCount) return;

    // The part worth carrying over: every connected client lies below minimum, and slots above it
    // have nothing to keep.
    int keep = minimum < newCount ? minimum : newCount;
    sv_client_t *temp = (sv_client_t *)Hunk_AllocateTempMemory(keep * (int)sizeof(sv_client_t));
    for (int i = 0; i < keep; i++) {
        // The struct copy carries the download and queue pointers along, so ownership moves to the
        // copy. That is why the release loop below must skip exactly these records.
        if (svs.clients[i].state >= CS_CONNECTED)
            temp[i] = svs.clients[i];
        else
            Com_FillBytes(&temp[i], 0, sizeof(sv_client_t));
    }
    // Records that do not survive give back their download buffers and queued messages.
    for (int i = 0; i < oldCount; i++)
        if (i >= keep || svs.clients[i].state < CS_CONNECTED) SV_ReleaseClientRecord(&svs.clients[i]);
    Z_Free(svs.clients);
    svs.clients = SV_AllocateClients(newCount);
    svs.clientCount = newCount;
    for (int i = 0; i < keep; i++) {
        svs.clients[i] = temp[i];
        // The queue's tail points into the record it lives in.
        sv_client_t *cl = &svs.clients[i];
        // An empty queue's tail must point at this record's own head; the copied value still
        // points into the array just freed.
        if (!cl->queueHead) {
            cl->queueTail = &cl->queueHead;
        } else {
            // With messages waiting, the last one's next field is the place to append, found by
            // walking the list.
            queued_message_t *last = cl->queueHead;
            while (last->next) last = last->next;
            cl->queueTail = &last->next;
        }
    }
    Hunk_FreeTempMemory(temp);
    svs.numSnapshotEntities = SV_SnapshotEntityCount(newCount);
}

// ---------------------------------------------------------------- configstrings

void SV_SetConfigstring(int index, const char *text) {
    // An index out of range ends the level through the drop error instead of writing outside the
    // array.
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERROR_DROP, "SV_SetConfigstring: bad index %i\n", index);
    if (!text) text = "";
    // Unchanged text stops here, so setting the same value again costs the clients no command.
    if (sv.configstrings[index] && !strcmp(text, sv.configstrings[index])) return;
    // Copy before freeing: the text may be the stored one's own tail.
    char *copy = Z_StringCopy(text);
    if (sv.configstrings[index]) Z_Free(sv.configstrings[index]);
    sv.configstrings[index] = copy;

    // While a level is still loading the text is just stored. Outside a restart, commands go out
    // once SV_SpawnMap has set SS_GAME.
    if (sv.state != SS_GAME && !sv.inRestart) return;
    const char *value = sv.configstrings[index];
    int len = (int)strlen(value);
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        // Clients that have not reached CS_PRIMED get no update command.
        if (cl->state < CS_PRIMED) continue;
        if (index == CS_SERVERINFO && cl->gameEntity && (cl->gameEntity->r.svFlags & SVF_SKIPSERVERINFO)) continue;
        if (len < 1000) {
            SV_PostServerCommand(cl, "cs %i \"%s\"\n", index, value);
            continue;
        }
        // Longer text goes out as bcs0, then bcs1 as needed, then bcs2. A length of 2500 gives
        // bcs0 with 999, bcs1 with 999 and bcs2 with 502. As this path starts at 1000 characters,
        // there are at least two pieces and the last is always bcs2.
        int sent = 0;
        while (sent < len) {
            int remaining = len - sent;
            int piece = remaining > 999 ? 999 : remaining;
            const char *cmd = sent == 0 ? "bcs0" : remaining >= 1000 ? "bcs1" : "bcs2";
            // Room for the largest piece, 999 characters, and its terminator.
            char buf[1000];
            memcpy(buf, value + sent, piece);
            buf[piece] = 0;
            SV_PostServerCommand(cl, "%s %i \"%s\"\n", cmd, index, buf);
            sent += piece;
        }
    }
}

void SV_GetConfigstring(int index, char *buffer, int size) {
    // Even an empty answer needs one byte for its terminator.
    if (size < 1) Com_RaiseError(ERROR_DROP, "SV_GetConfigstring: bufferSize == %i", size);
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_RaiseError(ERROR_DROP, "SV_GetConfigstring: bad index %i\n", index);
    // After SV_ClearLevel the slots are null until SV_SpawnMap fills them, and a null one reads as
    // empty text.
    if (!sv.configstrings[index]) {
        buffer[0] = 0;
        return;
    }
    K_strncpyz(buffer, sv.configstrings[index], size);
}

// ---------------------------------------------------------------- userinfo

void SV_SetUserinfo(int clientNum, const char *text) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount)
        Com_RaiseError(ERROR_DROP, "SV_SetUserinfo: bad index %i\n", clientNum);
    if (!text) text = "";
    sv_client_t *cl = &svs.clients[clientNum];
    K_strncpyz(cl->userinfo, text, sizeof(cl->userinfo));
    // Taken from the stored copy, so the name always matches what was kept after any truncation.
    // Control characters are removed from the name alone; the userinfo keeps its text.
    K_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));
    K_StripControlChars(cl->name);
}

void SV_GetUserinfo(int clientNum, char *buffer, int size) {
    if (size < 1) Com_RaiseError(ERROR_DROP, "SV_GetUserinfo: bufferSize == %i", size);
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount)
        Com_RaiseError(ERROR_DROP, "SV_GetUserinfo: bad index %i\n", clientNum);
    K_strncpyz(buffer, svs.clients[clientNum].userinfo, size);
}

void SV_GetServerinfo(char *buffer, int size) {
    if (size < 1) Com_RaiseError(ERROR_DROP, "SV_GetServerinfo: bufferSize == %i", size);
    // Built from the variables at the time of the call, so it can be newer than the CS_SERVERINFO
    // configstring.
    K_strncpyz(buffer, Cvar_BuildInfoString(CVAR_SERVERINFO), size);
}

// ---------------------------------------------------------------- spawn

void SV_ClearLevel(void) {
    // The strings are freed before the fill, which would otherwise wipe the only pointers to them.
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
        if (sv.configstrings[i]) Z_Free(sv.configstrings[i]);
    Com_FillBytes(&sv, 0, sizeof(sv));
}

// Stores each linked entity's state as its baseline, starting at entity 1. It runs after the first
// game frames, so the states include what those frames did.
void SV_BuildBaselines(void) {
    for (int e = 1; e < sv.numEntities; e++) {
        shared_entity_t *ent = SV_GameEntityAt(e);
        if (!ent->r.linked) continue;
        // The number is set before the copy, so the baseline carries the right index even if the
        // module left the field unset.
        ent->s.number = e;
        sv.svEntities[e].baseline = ent->s;
    }
}

static void SV_GameFrameAndBots(void) {
    VM_Call(sv_gameModule, GM_RUN_FRAME, svs.time);
    SV_BotRunAIFrame(svs.time);
    // Time advances after both calls, so module and bots see the same moment. If a spawn starts at
    // 1000, its four frames run at 1000, 1100, 1200 and 1300 and leave the clock at 1400.
    svs.time += 100;
}

void SV_SpawnMap(const char *mapname, int killBots) {
    char name[MAX_KPATH];
    // A private copy stays valid even if the argument points into storage that the steps below
    // clear or rewrite.
    K_strncpyz(name, mapname, sizeof(name));

    // Module and local client are both stopped before Hunk_Clear, so neither is left running on
    // memory that has been given up.
    SV_GameModuleShutdown();
    Com_ConsolePrint("------ Server Initialization ------\n");
    Com_ConsolePrint("Server: %s\n", name);

    SV_ClientLocalMapLoading();
    SV_ClientShutdownModules();

    Hunk_Clear();
    CM_ResetMap();

    // The client array must have its final size here, because the ring allocated below uses
    // numSnapshotEntities, which both calls recompute.
    if (!sv_running->integer)
        SV_Startup();
    else if (sv_maxclients->modified)
        SV_ResizeClientArray();

    FS_ResetPakReferences(0);

    // The hunk was just cleared, so pointers from the last map are stale and all these arrays are
    // allocated anew for each spawn.
    svs.snapshotRing = (entity_state_t *)Hunk_Alloc(svs.numSnapshotEntities * (int)sizeof(entity_state_t),
                                                    HUNK_PREF_HIGH);
    svs.snapshotNumbers = (int *)Hunk_Alloc(svs.numSnapshotEntities * (int)sizeof(int), HUNK_PREF_HIGH);
    // Flips between 0 and 4 at each spawn, so two levels in a row carry different values.
    svs.snapFlagBit ^= 4;
    svs.nextSnapshotEntities = 0;
    svs.passStates = (entity_state_t *)Hunk_Alloc(MAX_GENTITIES * (int)sizeof(entity_state_t), HUNK_PREF_HIGH);
    svs.passChanged = (int *)Hunk_Alloc(MAX_GENTITIES * (int)sizeof(int), HUNK_PREF_HIGH);
    Com_FillBytes(svs.passStates, 0, MAX_GENTITIES * (int)sizeof(entity_state_t));
    // every entity counts as changed until a pass has seen it
    for (int i = 0; i < MAX_GENTITIES; i++) svs.passChanged[i] = 0x7fffffff;
    svs.snapshotPass = 0;

    Cvar_ForceSet("nextmap", "map_restart 0");
    // Wipes all of sv, so every field set for the new level has to be assigned after this point.
    SV_ClearLevel();
    // With empty text in each slot, setting an untouched one to empty counts as unchanged.
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) sv.configstrings[i] = Z_StringCopy("");

    Cvar_ForceSet("cl_paused", "0");

    srand(Com_CurrentMsec());
    int r1 = rand(), r2 = rand();
    // rand may give as few as 15 bits, so one value is shifted up and mixed with the other and the
    // clock.
    sv.pureFeed = (r1 << 16) ^ r2 ^ Com_CurrentMsec();
    FS_Reinitialize(sv.pureFeed);

    int checksum = 0;
    CM_LoadMap(Com_FormatTemp("maps/%s.bsp", name), 0, &checksum);
    Cvar_ForceSet("mapname", name);
    Cvar_ForceSet("sv_mapChecksum", Com_FormatTemp("%i", checksum));

    // The three ids start out equal, and the first is published in sv_serverid for the systeminfo
    // text built below.
    sv.levelId = com_frameClock;
    sv.spawnLevelId = sv.levelId;
    sv.feedLevelId = sv.levelId;
    Cvar_ForceSet("sv_serverid", Com_FormatTemp("%i", sv.levelId));

    SV_ResetWorldSectors();
    // Set before the modules are created, so configstrings written during their init are stored
    // without being sent.
    sv.state = SS_LOADING;

    SV_CreateGameModules();
    sv_gametype = Cvar_Get("g_gametype", "0", CVAR_SERVERINFO | CVAR_LATCH);
    sv_gametype->modified = 0;

    // Three frames let the map's entities come to rest before their baselines are taken.
    for (int i = 0; i < 3; i++) SV_GameFrameAndBots();

    SV_BuildBaselines();

    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED) continue;
        int isBot = cl->channel.remote.type == ADDR_BOT;
        if (isBot && killBots) {
            SV_DropClientWithReason(cl, "");
            continue;
        }
        // The second argument is 0 for a client carried over from the last map; SVC_DirectConnect
        // passes 1 for a new one. A nonzero answer refuses the client and refers to the module's
        // reason text.
        int answer = VM_Call(sv_gameModule, GM_CLIENT_CONNECT, i, 0, isBot);
        if (answer) {
            char reason[MAX_STRING_CHARS];
            SV_ModuleTextAt(answer, reason, sizeof(reason));
            SV_DropClientWithReason(cl, reason);
            continue;
        }
        if (!isBot) {
            // A human client falls back to CS_CONNECTED even if it was in play, so it has to enter
            // the new level from there.
            cl->state = CS_CONNECTED;
            continue;
        }
        // A bot enters the world at once, as a client does with its first move.
        user_cmd_t cmd = cl->lastCmd;
        SV_ClientBeginPlay(cl, &cmd);
    }

    // One more frame, now with the returning clients and bots in place.
    SV_GameFrameAndBots();

    if (sv_pure->integer) {
        const char *paks = FS_ListLoadedPakChecksums();
        Cvar_ForceSet("sv_paks", paks);
        if (!paks[0]) Com_ConsolePrint("WARNING: sv_pure set but no PKX files loaded\n");
        Cvar_ForceSet("sv_pakNames", FS_ListLoadedPakNames());
        if (com_dedicated->integer) {
            file_handle_t f = 0;
            // Nothing is read from the file; opening it matters for its effect on the file system,
            // so it comes before the referenced paks are listed below.
            FS_FOpenFileRead("vm/cgame.kvm", &f, 0);
            if (f) FS_CloseFile(f);
        }
    } else {
        Cvar_ForceSet("sv_paks", "");
        Cvar_ForceSet("sv_pakNames", "");
    }
    Cvar_ForceSet("sv_referencedPaks", FS_ListReferencedPakChecksums());
    Cvar_ForceSet("sv_referencedPakNames", FS_ListReferencedPakNames());

    static char systemInfo[16384];
    // Built after sv_serverid and the pak lists are set, since those variables are part of this
    // text. The buffer is static to keep 16 KB off the stack.
    K_strncpyz(systemInfo, Cvar_BuildBigInfoString(CVAR_SYSTEMINFO), sizeof(systemInfo));
    // The changes are covered by the text just built, so the flag is dropped and does not announce
    // them a second time.
    cvar_changedFlags &= ~CVAR_SYSTEMINFO;
    SV_SetConfigstring(CS_SYSTEMINFO, systemInfo);
    SV_SetConfigstring(CS_SERVERINFO, Cvar_BuildInfoString(CVAR_SERVERINFO));
    cvar_changedFlags &= ~CVAR_SERVERINFO;

    // From here on SV_SetConfigstring also sends its changes to the clients.
    sv.state = SS_GAME;
    // A time far in the past makes the next heartbeat due at once.
    svs.heartbeatDue = -9999999;
    Hunk_StoreMark();
    Com_ConsolePrint("-----------------------------------\n");
}

// ---------------------------------------------------------------- shutdown

void SV_SendFinalMessage(const char *text) {
    // Datagrams can be lost, so the text and the disconnect go out in two rounds.
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < svs.clientCount; i++) {
            sv_client_t *cl = &svs.clients[i];
            if (cl->state < CS_CONNECTED) continue;
            // The local client gets neither command but is still sent a message; SV_ShutdownServer
            // disconnects it directly at its end.
            if (cl->channel.remote.type != ADDR_LOOPBACK) {
                SV_PostServerCommand(cl, "print \"%s\"", text);
                SV_PostServerCommand(cl, "disconnect");
            }
            cl->nextSendTime = -1;
            SV_ComposeClientMessage(cl);
        }
    }
}

void SV_ShutdownServer(const char *finalMessage) {
    // Returns if the server is not running or the variable was never registered, so repeated calls
    // do nothing.
    if (!sv_running || !sv_running->integer) return;
    Com_ConsolePrint("----- Server Shutdown -----\n");
    // Skipped while an error is being handled. It must come before the module and the client
    // records go away, because composing messages needs them.
    if (svs.clients && !Com_ErrorInProgress()) SV_SendFinalMessage(finalMessage);
    SV_SendFinalHeartbeats();
    SV_GameModuleShutdown();
    SV_ClearLevel();
    if (svs.clients) {
        // Buffers and queued messages go back before the array that holds the pointers to them.
        for (int i = 0; i < svs.clientCount; i++) SV_ReleaseClientRecord(&svs.clients[i]);
        Z_Free(svs.clients);
    }
    // Clears initialized and the client pointer, so SV_Startup can run again. The snapshot arrays
    // are simply forgotten, since they belong to the hunk.
    Com_FillBytes(&svs, 0, sizeof(svs));
    SV_ClearSourceLimits();
    Cvar_ForceSet("sv_running", "0");
    Cvar_ForceSet("ui_singlePlayerActive", "0");
    Com_ConsolePrint("---------------------------\n");
    // Comes last: sv_running is already 0, so if this leads back here, the nested call returns at
    // the top.
    com_layers.client.CL_DropConnection(1);
}
