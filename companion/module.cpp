// The module's two exports, start-up and shutdown, its console variables, the binding
// to the main module's records, the memory pool, entity slots and the print, error
// and log routines every other file uses.
#include "companion/companion_local.h"
#include "platform/winapi/winapi.h"

#include <stdio.h>
#include <string.h>

game_level_t *g_level;
game_entity_t *g_entities;
game_client_t *g_clients;

module_cvar_t g_cheats, g_restarted, g_gametype, g_maxclients, g_maxGameClients, g_dmflags, g_fraglimit, g_timelimit,
    g_capturelimit, g_synchronousClients, g_friendlyFire, g_teamAutoJoin, g_teamForceBalance, g_warmup, g_doWarmup,
    g_log, g_logSync, g_password, g_banIPs, g_filterBan, g_needpass, g_dedicated, g_speed, g_gravity, g_knockback,
    g_quadfactor, g_weaponRespawn, g_weaponTeamRespawn, g_forcerespawn, g_inactivity, g_debugMove, g_debugDamage,
    g_debugAlloc, g_motd, g_blood, g_podiumDist, g_podiumDrop, g_allowVote, g_listEntity, g_smoothClients, pmove_fixed,
    pmove_msec, g_rankings, g_portal;

namespace {

struct cvar_row_t {
    module_cvar_t *copy;
    const char *name;
    const char *value;
    int flags;
};

// g_password carries no userinfo flag: with it the server's join password became a
// userinfo key that local clients send to every server they join.
const cvar_row_t cvarTable[] = {
    {&g_cheats, "sv_cheats", "", 0},
    {nullptr, "gamename", "Halvex", 68},
    {nullptr, "gamedate", "Oct 14 2012", 64},
    {&g_restarted, "g_restarted", "0", 64},
    {nullptr, "sv_mapname", "", 68},
    {&g_gametype, "g_gametype", "0", 38},
    {&g_maxclients, "sv_maxclients", "8", 37},
    {&g_maxGameClients, "g_maxGameClients", "0", 37},
    {&g_dmflags, "dmflags", "0", 5},
    {&g_fraglimit, "fraglimit", "20", 1029},
    {&g_timelimit, "timelimit", "0", 1029},
    {&g_capturelimit, "capturelimit", "8", 1029},
    {&g_synchronousClients, "g_synchronousClients", "0", 8},
    {&g_friendlyFire, "g_friendlyFire", "0", 1},
    {&g_teamAutoJoin, "g_teamAutoJoin", "0", 1},
    {&g_teamForceBalance, "g_teamForceBalance", "0", 1},
    {&g_warmup, "g_warmup", "20", 1},
    {&g_doWarmup, "g_doWarmup", "0", 0},
    {&g_log, "g_log", "games.log", 1},
    {&g_logSync, "g_logSync", "0", 1},
    {&g_password, "g_password", "", 0},
    {&g_banIPs, "g_banIPs", "", 1},
    {&g_filterBan, "g_filterBan", "1", 1},
    {&g_needpass, "g_needpass", "0", 68},
    {&g_dedicated, "dedicated", "0", 0},
    {&g_speed, "g_speed", "320", 0},
    {&g_gravity, "g_gravity", "800", 0},
    {&g_knockback, "g_knockback", "1000", 0},
    {&g_quadfactor, "g_quadfactor", "3", 0},
    {&g_weaponRespawn, "g_weaponrespawn", "5", 0},
    {&g_weaponTeamRespawn, "g_weaponTeamRespawn", "30", 0},
    {&g_forcerespawn, "g_forcerespawn", "20", 0},
    {&g_inactivity, "g_inactivity", "0", 0},
    {&g_debugMove, "g_debugMove", "0", 0},
    {&g_debugDamage, "g_debugDamage", "0", 0},
    {&g_debugAlloc, "g_debugAlloc", "0", 0},
    {&g_motd, "g_motd", "", 0},
    {&g_blood, "com_blood", "1", 0},
    {&g_podiumDist, "g_podiumDist", "80", 0},
    {&g_podiumDrop, "g_podiumDrop", "70", 0},
    {&g_allowVote, "g_allowVote", "1", 1},
    {&g_listEntity, "g_listEntity", "0", 0},
    {&g_smoothClients, "g_smoothClients", "1", 0},
    {&pmove_fixed, "pmove_fixed", "0", 8},
    {&pmove_msec, "pmove_msec", "8", 8},
    {&g_rankings, "g_rankings", "0", 0},
    {&g_portal, "g_portal", "1", 0},
};
static_assert(sizeof(cvarTable) / sizeof(cvarTable[0]) == 47, "47 registered variables");

// 32-byte alignment keeps the rounded blocks aligned as well.
alignas(32) unsigned char g_pool[POOL_SIZE];
int g_poolUsed;

unsigned int g_randomState;
int (*g_randomSource)(void);

void FormatInto(char *out, int size, const char *fmt, va_list ap) {
    int n = vsnprintf(out, (size_t)size, fmt, ap);
    if (n < 0) out[0] = 0;
}

// The memory query a Win32 module makes before it trusts a fixed address: every page
// of the range committed and writable.
bool RangeWritable(uintptr_t start, uintptr_t length) {
    uintptr_t end = start + length;
    uintptr_t at = start;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery((const void *)at, &info, sizeof(info)) != sizeof(info)) return false;
        if (info.State != MEM_COMMIT) return false;
        DWORD p = info.Protect;
        if (p != PAGE_READWRITE && p != PAGE_EXECUTE_READWRITE && p != PAGE_WRITECOPY && p != PAGE_EXECUTE_WRITECOPY)
            return false;
        if (!info.RegionSize) return false;
        at = (uintptr_t)info.BaseAddress + info.RegionSize;
    }
    return true;
}

void BindRecords(void) {
    if (!RangeWritable(COMPANION_LEVEL_ADDRESS, sizeof(game_level_t)))
        G_ComError(ERROR_DROP, "Error memory initialization!\n");
    game_level_t *level = (game_level_t *)COMPANION_LEVEL_ADDRESS;
    if ((uintptr_t)level->entities != COMPANION_ENTITY_ADDRESS)
        G_ComError(ERROR_DROP, "Error memory initialization!\n");
    if ((uintptr_t)level->clients != COMPANION_CLIENT_ADDRESS) G_ComError(ERROR_DROP, "Error memory initialization!\n");
    if (!RangeWritable(COMPANION_ENTITY_ADDRESS, sizeof(game_entity_t) * MAX_GENTITIES) ||
        !RangeWritable(COMPANION_CLIENT_ADDRESS, sizeof(game_client_t) * MAX_GCLIENTS))
        G_ComError(ERROR_DROP, "Error memory initialization!\n");
    g_level = level;
    g_entities = level->entities;
    g_clients = level->clients;
}

void ListEntitySlots(void) {
    for (int i = 0; i < MAX_GENTITIES; i++)
        G_ConsolePrint("%4i: %s\n", i, g_entities[i].classname ? g_entities[i].classname : "<none>");
}

}   // namespace

// ---------------------------------------------------------------- print, error, log

void G_ConsolePrint(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(text, sizeof(text), fmt, ap);
    va_end(ap);
    trap_Print(text);
}

void G_RaiseError(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(text, sizeof(text), fmt, ap);
    va_end(ap);
    trap_Error(text);
}

void G_ComPrintf(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(text, sizeof(text), fmt, ap);
    va_end(ap);
    G_ConsolePrint("%s", text);
}

void G_ComError(int level, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(text, sizeof(text), fmt, ap);
    va_end(ap);
    G_RaiseError("%s", text);
}

// The shared string library's hooks inside this deliverable.
void Com_ConsolePrint(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(text, sizeof(text), fmt, ap);
    va_end(ap);
    G_ComPrintf("%s", text);
}

void Com_RaiseError(int code, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    FormatInto(text, sizeof(text), fmt, ap);
    va_end(ap);
    G_ComError(code, "%s", text);
}

void G_LogLine(const char *fmt, ...) {
    char line[1024];
    int t = g_level ? g_level->time : 0;
    int seconds = t / 1000;
    snprintf(line, sizeof(line), "%3i:%i%i ", seconds / 60, (seconds % 60) / 10, (seconds % 60) % 10);
    line[7] = 0;
    va_list ap;
    va_start(ap, fmt);
    FormatInto(line + 7, (int)sizeof(line) - 7, fmt, ap);
    va_end(ap);
    if (g_dedicated.integer) G_ConsolePrint("%s", line + 7);
    if (g_level && g_level->logFile) trap_FS_Write(line, (int)strlen(line), g_level->logFile);
}

// Control characters out, so that a name cannot forge a records row or a log line, and
// double quotes turned into single ones, so that it cannot end a quoted command
// argument; colour codes stay.
void G_CleanText(char *out, int size, const char *in) {
    int n = 0;
    for (; in && *in && n < size - 1; in++) {
        unsigned char c = (unsigned char)*in;
        if (c < 0x20 || c == 0x7F) continue;
        out[n++] = c == '"' ? '\'' : (char)c;
    }
    out[n] = 0;
}

void G_DisplayName(int clientNum, char *out, int size) {
    char userinfo[MAX_INFO_STRING];
    trap_GetUserinfo(clientNum, userinfo, sizeof(userinfo));
    const char *name = Info_ValueForKey(userinfo, "zr_name");
    if (!name[0]) name = Info_ValueForKey(userinfo, "name");
    G_CleanText(out, size, name);
}

// ---------------------------------------------------------------- random numbers

void G_SeedRandom(int seed) { g_randomState = (unsigned int)seed; }

void G_SetRandomSource(int (*source)(void)) { g_randomSource = source; }

int G_Random(void) {
    if (g_randomSource) return g_randomSource() & 0x7FFF;
    g_randomState = g_randomState * 214013u + 2531011u;
    return (int)((g_randomState >> 16) & 0x7FFF);
}

// ---------------------------------------------------------------- pool and entity slots

void *G_Alloc(int size) {
    int rounded = (size + 31) & ~31;
    if (g_debugAlloc.integer) G_ConsolePrint("G_Alloc of %i bytes (%i left)\n", size, POOL_SIZE - rounded - g_poolUsed);
    if (size < 0 || g_poolUsed + size > POOL_SIZE) G_RaiseError("G_Alloc: failed on allocation of %i bytes\n", size);
    void *block = g_pool + g_poolUsed;
    g_poolUsed += rounded;
    return block;
}

int G_PoolUsed(void) { return g_poolUsed; }

int G_EntityNumber(const game_entity_t *ent) { return (int)(ent - g_entities); }

void G_InitEntitySlot(game_entity_t *ent) {
    ent->inuse = 1;
    ent->classname = (char *)"noclass";
    ent->s.number = G_EntityNumber(ent);
    ent->r.ownerNum = ENTITYNUM_NONE;
}

game_entity_t *G_Spawn(void) {
    G_ForgetPortalItems();   // the new entity may become a portal item
    int n = g_level->num_entities;
    game_entity_t *e = nullptr;
    for (int i = FIRST_SPAWN_SLOT; i < n; i++) {
        game_entity_t *c = &g_entities[i];
        if (c->inuse) continue;
        // A slot freed moments ago may still have its last event on its way to clients.
        if (c->freetime > g_level->startTime + 2000 && g_level->time - c->freetime < 1000) continue;
        e = c;
        break;
    }
    // With the array grown as far as it goes, a recently freed slot beats ending the map.
    if (!e && n >= MAX_SPAWN_COUNT) {
        for (int i = FIRST_SPAWN_SLOT; i < n && i < MAX_SPAWN_COUNT; i++)
            if (!g_entities[i].inuse) {
                e = &g_entities[i];
                break;
            }
        if (!e) {
            ListEntitySlots();
            G_RaiseError("G_Spawn: no free entities");
        }
    }
    if (!e) {
        e = &g_entities[n];
        g_level->num_entities = n + 1;
        trap_LocateGameData(g_entities, g_level->num_entities, sizeof(game_entity_t), g_clients, sizeof(game_client_t));
    }
    G_InitEntitySlot(e);
    return e;
}

void G_ReleaseEntity(game_entity_t *ent) {
    trap_UnlinkEntity(ent);
    if (ent->neverFree) return;
    memset(ent, 0, sizeof(*ent));
    ent->classname = (char *)"freed";
    ent->freetime = g_level->time;
    ent->inuse = 0;
}

// Think callback that frees the thinking entity.
void G_ReleaseThink(game_entity_t *ent) { G_ReleaseEntity(ent); }

// ---------------------------------------------------------------- start-up and shutdown

void G_ModuleInit(int randomSeed) {
    // Nothing of an earlier level's table: a start-up that fails before the file is read
    // must not write that table over this map's file at shutdown.
    g_recordsLoaded = 0;
    G_ConsolePrint("------- Game Initialization -------\n");
    G_ConsolePrint("gamename: %s\n", "Halvex");
    G_ConsolePrint("gamedate: %s\n", "Oct 14 2012");
    G_SeedRandom(randomSeed);
    G_ResetModuleFrame();

    for (const cvar_row_t &row : cvarTable) trap_Cvar_Register(row.copy, row.name, row.value, row.flags);
    // An out-of-range type would drive every rule for the whole map: the copy is
    // clamped along with the engine variable.
    if (g_gametype.integer < 0 || g_gametype.integer > 7) {
        G_ConsolePrint("g_gametype %i is out of range, defaulting to 0\n", g_gametype.integer);
        trap_Cvar_Set("g_gametype", "0");
        g_gametype.integer = 0;
        g_gametype.value = 0;
        K_strncpyz(g_gametype.string, "0", sizeof(g_gametype.string));
    }

    BindRecords();

    RegisterItem();
    SpawnEntities();
    trap_SetConfigstring(CS_MODELS + 1, "models/portal/portal_blue.md3");
    trap_SetConfigstring(CS_MODELS + 2, "models/portal/portal_red.md3");

    memset(g_raceState, 0, sizeof(g_raceState));
    G_TeamStartUp();
    G_ConsolePrint("-----------------------------------\n");

    G_RaceStartUp();

    char mapname[64];
    trap_Cvar_VariableStringBuffer("mapname", mapname, sizeof(mapname));
    g_portal.integer = 1;
    char prefix[9];
    K_strncpyz(prefix, mapname, sizeof(prefix));
    if (!strcmp(prefix, "testroom")) g_portal.integer = 0;
}

void G_ModuleShutdown(void) {
    G_RaceShutdown();
    G_ConsolePrint("High scores was writed!\n");
}

// ---------------------------------------------------------------- exports

COMPANION_EXPORT companion_syscall_t dllEntry(companion_syscall_t entry) {
    g_syscall = entry;
    return entry;
}

COMPANION_EXPORT intptr_t vmMain(int command, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                                 int a9, int a10, int a11, int a12, int a13, int a14, int a15) {
    if ((unsigned)command > GM_BOT_AI_FRAME) return -1;
    // Nothing is bound before a successful start-up; client numbers come from outside.
    if (command != GM_INIT && command != GM_SHUTDOWN && !g_level) return 0;
    bool clientCommand = command == GM_CLIENT_CONNECT || command == GM_CLIENT_USERINFO_CHANGED ||
                         command == GM_CLIENT_DISCONNECT || command == GM_CLIENT_THINK;
    if (clientCommand && (unsigned)a0 >= MAX_GCLIENTS) return 0;
    // The main module ran since the last call (or an error cut a frame short).
    G_ForgetPortalItems();
    switch (command) {
    case GM_INIT:
        G_ModuleInit(a1);
        G_ConsolePrint("%d,%d\n", (int)sizeof(game_entity_t), (int)sizeof(game_client_t));
        return 0;
    case GM_SHUTDOWN: G_ModuleShutdown(); return 0;
    case GM_CLIENT_CONNECT:
        if (a1) G_RaceClientConnected(a0);
        return (intptr_t)G_ClientConnect(a0);
    case GM_CLIENT_USERINFO_CHANGED: G_ClientUserinfoChanged(a0); return 0;
    case GM_CLIENT_DISCONNECT: G_ClientDisconnect(a0); return 0;
    case GM_CLIENT_THINK: G_ClientThink(a0); return 0;
    case GM_RUN_FRAME: G_ModuleRunFrame(); return 0;
    default: return 0;
    }
}
