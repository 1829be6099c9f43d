// The engine's side of the bot library: the 22 services it may call, the forwarding of
// the game module's bot system calls to the library's 134 slots, bot client slots and
// the debug lines and polygons.
#include "server/server_local.h"
#include "server/bot_tables.h"

#include "filesystem/filesystem.h"

#include <stdio.h>
#include <string.h>

void **sv_botExports;
static bot_export_table_t *sv_botTable;

struct bot_debug_polygon_t {
    int inUse;
    int color;
    int numPoints;
    float points[128][3];
};
static bot_debug_polygon_t *sv_debugPolygons;
static int sv_numDebugPolygons;

static cvar_record_t *bot_enable, *bot_debug, *bot_reachability, *bot_groundonly, *bot_highlightarea;

// ---------------------------------------------------------------- variables

void SV_BotRegisterCvars(void) {
    struct { const char *name, *value; int flags; } vars[] = {
        {"bot_enable", "1", 0},           {"bot_developer", "0", CVAR_CHEAT},
        {"bot_debug", "0", CVAR_CHEAT},   {"bot_maxdebugpolys", "2", 0},
        {"bot_groundonly", "1", 0},       {"bot_reachability", "0", 0},
        {"bot_visualizejumppads", "0", CVAR_CHEAT}, {"bot_forceclustering", "0", 0},
        {"bot_forcereachability", "0", 0}, {"bot_forcewrite", "0", 0},
        {"bot_aasoptimize", "0", 0},      {"bot_saveroutingcache", "0", 0},
        {"bot_thinktime", "100", CVAR_CHEAT}, {"bot_reloadcharacters", "0", 0},
        {"bot_testichat", "0", 0},        {"bot_testrchat", "0", 0},
        {"bot_testsolid", "0", CVAR_CHEAT}, {"bot_testclusters", "0", CVAR_CHEAT},
        {"bot_fastchat", "0", 0},         {"bot_nochat", "0", 0},
        {"bot_pause", "0", CVAR_CHEAT},   {"bot_report", "0", CVAR_CHEAT},
        {"bot_grapple", "0", 0},          {"bot_rocketjump", "1", 0},
        {"bot_challenge", "0", 0},        {"bot_minplayers", "0", 0},
        {"bot_interbreedchar", "", CVAR_CHEAT}, {"bot_interbreedbots", "10", CVAR_CHEAT},
        {"bot_interbreedcycle", "20", CVAR_CHEAT}, {"bot_interbreedwrite", "", CVAR_CHEAT},
    };
    for (const auto &v : vars)
        Cvar_Get(v.name, v.value, v.flags);
    bot_enable = Cvar_Find("bot_enable");
    bot_debug = Cvar_Find("bot_debug");
    bot_reachability = Cvar_Find("bot_reachability");
    bot_groundonly = Cvar_Find("bot_groundonly");
}

// ---------------------------------------------------------------- imports

static void SV_BotPrintMessage(int type, const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    switch (type) {
    case 1: Com_ConsolePrint("%s", text); break;
    case 2: Com_ConsolePrint("^3Warning: %s", text); break;
    case 3: Com_ConsolePrint("^1Error: %s", text); break;
    case 4: Com_ConsolePrint("^1Fatal: %s", text); break;
    case 5: Com_RaiseError(ERROR_DROP, "^1Exit: %s", text);
    default: Com_ConsolePrint("unknown print type\n"); break;
    }
}

static void SV_BotConvertTrace(bot_trace_result_t *out, const trace_result_t *tr) {
    out->allsolid = tr->allsolid;
    out->startsolid = tr->startsolid;
    out->fraction = tr->fraction;
    VectorCopy(tr->endpos, out->endpos);
    out->plane = tr->plane;
    out->exp_dist = 0.0f;
    out->sidenum = 0;
    out->surfaceFlags = tr->surfaceFlags;
    out->contents = 0;
    out->entityNum = tr->entityNum;
}

static void SV_BotTraceBox(bot_trace_result_t *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                           const vec3_t end, int passent, int contentmask) {
    if (passent != ENTITYNUM_NONE && passent != -1)
        SV_CheckedEntityNumber(passent, "SV_BotTraceBox");
    trace_result_t tr;
    SV_TraceMove(&tr, start, mins, maxs, end, passent == -1 ? ENTITYNUM_NONE : passent, contentmask, 0);
    SV_BotConvertTrace(out, &tr);
}

static void SV_BotClipToEntity(bot_trace_result_t *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                               const vec3_t end, int entnum, int contentmask) {
    SV_CheckedEntityNumber(entnum, "SV_BotClipToEntity");
    trace_result_t tr;
    SV_TraceAgainstEntity(&tr, start, mins, maxs, end, entnum, contentmask, 0);
    SV_BotConvertTrace(out, &tr);
}

static int SV_BotContentsAt(const vec3_t point) { return SV_ContentsAtPoint(point, -1); }
static int SV_BotPointsVisible(const vec3_t a, const vec3_t b) { return SV_PointsInPVS(a, b); }
static const char *SV_BotEntityText(void) { return CM_EntityText(); }

static void SV_BotInlineModelBounds(int model, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin) {
    vec3_t mn, mx;
    CM_ClipModelBounds(CM_InlineModel(model), mn, mx);
    if (angles && (angles[0] || angles[1] || angles[2])) {
        float r = BoundsRadius(mn, mx);
        for (int i = 0; i < 3; i++) {
            mn[i] = -r;
            mx[i] = r;
        }
    }
    if (mins)
        VectorCopy(mn, mins);
    if (maxs)
        VectorCopy(mx, maxs);
    if (origin)
        VectorClear(origin);
}

static void SV_BotClientCommandText(int client, const char *text) {
    if (!svs.clients || client < 0 || client >= svs.clientCount)
        Com_RaiseError(ERROR_DROP, "SV_BotClientCommandText: bad client number %i", client);
    char copy[MAX_STRING_CHARS];
    K_strncpyz(copy, text ? text : "", sizeof(copy));
    SV_RunClientCommand(&svs.clients[client], copy, 1);
}

static void *SV_BotZoneAlloc(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }
static void SV_BotZoneFree(void *ptr) { Z_Free(ptr); }

static void *SV_Bot_HunkAlloc(int size) {
    if (Hunk_MarkIsSet())
        Com_RaiseError(ERROR_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set\n");
    return Hunk_Alloc(size, HUNK_PREF_HIGH);
}

static void SV_BotCloseFile(file_handle_t f) { FS_CloseFile(f); }

int SV_BotDebugPolygonAdd(int color, int numPoints, const float *points) {
    if (!sv_debugPolygons)
        return 0;
    if (numPoints < 0 || numPoints > 128)
        return 0;
    for (int i = 1; i < sv_numDebugPolygons; i++) {
        bot_debug_polygon_t *p = &sv_debugPolygons[i];
        if (p->inUse)
            continue;
        p->inUse = 1;
        p->color = color;
        p->numPoints = numPoints;
        if (numPoints)
            memcpy(p->points, points, numPoints * sizeof(vec3_t));
        return i;
    }
    return 0;
}

void SV_BotDebugPolygonRemove(int number) {
    if (!sv_debugPolygons || number < 0 || number >= sv_numDebugPolygons)
        return;
    sv_debugPolygons[number].inUse = 0;
}

static int SV_BotDebugLineAdd(void) { return SV_BotDebugPolygonAdd(0, 0, nullptr); }
static void SV_BotDebugLineRemove(int number) { SV_BotDebugPolygonRemove(number); }

static void SV_BotDebugLineShow(int number, const vec3_t start, const vec3_t end, int color) {
    vec3_t points[4], dir, side;
    VectorCopy(start, points[0]);
    VectorCopy(start, points[1]);
    VectorCopy(end, points[2]);
    VectorCopy(end, points[3]);
    VectorSubtract(end, start, dir);
    VectorNormalize(dir);
    if (dir[2] > 0.99f || dir[2] < -0.99f) {
        VectorSet(side, 1, 0, 0);
    } else {
        VectorSet(side, dir[1], -dir[0], 0);
        VectorNormalize(side);
    }
    VectorMA(points[0], 2, side, points[0]);
    VectorMA(points[1], -2, side, points[1]);
    VectorMA(points[2], -2, side, points[2]);
    VectorMA(points[3], 2, side, points[3]);
    if (!sv_debugPolygons || number < 0 || number >= sv_numDebugPolygons)
        return;
    bot_debug_polygon_t *p = &sv_debugPolygons[number];
    p->inUse = 1;
    p->color = color;
    p->numPoints = 4;
    memcpy(p->points, points, sizeof(points));
}

// ---------------------------------------------------------------- library

void SV_BotInitBotLib(void) {
    if (sv_debugPolygons)
        Z_Free(sv_debugPolygons);
    sv_numDebugPolygons = Cvar_IntegerValue("bot_maxdebugpolys");
    if (sv_numDebugPolygons < 0)
        sv_numDebugPolygons = 0;
    sv_debugPolygons = nullptr;
    if (sv_numDebugPolygons) {
        int bytes = sv_numDebugPolygons * (int)sizeof(bot_debug_polygon_t);
        sv_debugPolygons = (bot_debug_polygon_t *)Z_Malloc(bytes);
        Com_FillBytes(sv_debugPolygons, 0, bytes);
    }

    static bot_import_table_t imports;
    imports.Print = SV_BotPrintMessage;
    imports.Trace = SV_BotTraceBox;
    imports.EntityTrace = SV_BotClipToEntity;
    imports.PointContents = SV_BotContentsAt;
    imports.inPVS = SV_BotPointsVisible;
    imports.BSPEntityData = SV_BotEntityText;
    imports.BSPModelMinsMaxsOrigin = SV_BotInlineModelBounds;
    imports.BotClientCommand = SV_BotClientCommandText;
    imports.GetMemory = SV_BotZoneAlloc;
    imports.FreeMemory = SV_BotZoneFree;
    imports.AvailableMemory = Z_FreeMainZoneBytes;
    imports.HunkAlloc = SV_Bot_HunkAlloc;
    imports.FS_FOpenFile = FSH_FOpenFile;
    imports.FS_Read = FS_ModuleRead;
    imports.FS_Write = FS_Write;
    imports.FS_FCloseFile = SV_BotCloseFile;
    imports.FS_Seek = FS_Seek;
    imports.DebugLineCreate = SV_BotDebugLineAdd;
    imports.DebugLineDelete = SV_BotDebugLineRemove;
    imports.DebugLineShow = SV_BotDebugLineShow;
    imports.DebugPolygonCreate = SV_BotDebugPolygonAdd;
    imports.DebugPolygonDelete = SV_BotDebugPolygonRemove;

    sv_botTable = BotLib_GetAPI ? BotLib_GetAPI(BOTLIB_API_VERSION, &imports) : nullptr;
    sv_botExports = sv_botTable ? sv_botTable->slots : nullptr;
}

typedef int32_t (*bot_call_t)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t, int32_t, int32_t, int32_t);
typedef float (*bot_float_call_t)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t);

static int32_t SV_BotSlot(int slot, const int32_t *w) {
    if (!sv_botExports || !sv_botExports[slot])
        Com_RaiseError(ERROR_DROP, "bot library call %i without a bot library", slot);
    bot_call_t f = (bot_call_t)sv_botExports[slot];
    return f(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12]);
}

int SV_BotLibSetup(void) {
    if (!sv_botsEnabled)
        return 0;
    if (!sv_botExports) {
        Com_ConsolePrint("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
        return -1;
    }
    int32_t w[13] = {};
    return SV_BotSlot(121, w);
}

int SV_BotLibRelease(void) {
    if (!sv_botExports)
        return -1;
    int32_t w[13] = {};
    return SV_BotSlot(122, w);
}

void SV_BotRunAIFrame(int time) {
    if (!sv_botsEnabled || !sv_gameModule)
        return;
    VM_Call(sv_gameModule, GM_BOT_AI_FRAME, time);
}

// ---------------------------------------------------------------- bot clients

int SV_AllocateBotClient(void) {
    if (!svs.clients)
        return -1;
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        if (cl->state != CS_FREE)
            continue;
        // Nothing of an earlier occupant (command ring, userinfo, downloads, queued
        // messages) may pass to the bot.
        SV_EndDownload(cl);
        SV_ClearMessageQueue(cl);
        Com_FillBytes(cl, 0, sizeof(*cl));
        cl->queueTail = &cl->queueHead;
        shared_entity_t *ent = SV_GameEntityAt(i);
        ent->s.number = i;
        cl->gameEntity = ent;
        cl->state = CS_ACTIVE;
        cl->lastHeard = svs.time;
        cl->channel.remote.type = ADDR_BOT;
        cl->rate = 16384;
        cl->gamestateSeq = -1;
        return i;
    }
    return -1;
}

void SV_BotFreeClient(int clientNum) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount)
        Com_RaiseError(ERROR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
    sv_client_t *cl = &svs.clients[clientNum];
    cl->state = CS_FREE;
    cl->name[0] = 0;
    if (cl->gameEntity)
        cl->gameEntity->r.svFlags &= ~SVF_BOTCLIENT;
}

int SV_BotNextConsoleMessage(int clientNum, char *buffer, int size) {
    sv_client_t *cl = &svs.clients[clientNum];
    cl->lastHeard = svs.time;
    if (cl->commandAck == cl->commandSeq)
        return 0;
    cl->commandAck++;
    const char *text = cl->commandRing[cl->commandAck & (MAX_RELIABLE_COMMANDS - 1)];
    if (!text[0])
        return 0;
    K_strncpyz(buffer, text, size);
    return 1;
}

int SV_BotSnapshotEntity(int clientNum, int index) {
    sv_client_t *cl = &svs.clients[clientNum];
    const client_frame_t *frame = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
    if (index < 0 || index >= frame->entityCount || !svs.snapshotRing)
        return -1;
    return svs.snapshotRing[(frame->firstEntity + index) % svs.numSnapshotEntities].number;
}

void SV_BotDebugPolygonsVisit(void (*drawPoly)(int color, int numPoints, float *points)) {
    if (!sv_debugPolygons)
        return;
    if (sv_botsEnabled && bot_debug && bot_debug->integer && sv_botExports) {
        int flags = 0;
        sv_client_t *first = svs.clients;
        if (first && (first->lastCmd.buttons & 1))
            flags |= 1;
        if (bot_reachability && bot_reachability->integer)
            flags |= 2;
        if (bot_groundonly && bot_groundonly->integer)
            flags |= 4;
        bot_highlightarea = Cvar_Get("bot_highlightarea", "0", 0);
        int32_t w[13] = {};
        w[0] = (int32_t)(intptr_t)"bot_highlightarea";
        w[1] = (int32_t)(intptr_t)bot_highlightarea->string;
        SV_BotSlot(123, w);
        // The first slot may be empty: the test entry then gets no position.
        const shared_entity_t *ent = first ? first->gameEntity : nullptr;
        int32_t t[13] = {};
        t[0] = flags;
        t[1] = 0;
        t[2] = ent ? (int32_t)(intptr_t)ent->r.currentOrigin : 0;
        t[3] = ent ? (int32_t)(intptr_t)ent->r.currentAngles : 0;
        if (ent)
            SV_BotSlot(133, t);
    }
    for (int i = 0; i < sv_numDebugPolygons; i++) {
        bot_debug_polygon_t *p = &sv_debugPolygons[i];
        if (p->inUse)
            drawPoly(p->color, p->numPoints, &p->points[0][0]);
    }
}

// ---------------------------------------------------------------- forwarded calls

struct bot_forward_t {
    short number;
    short slot;
    const char *kinds;   // i integer, p pointer, f float
    char result;         // v value, f float, 0 zero, - minus one
};

static const bot_forward_t sv_botForwards[] = {
    {202, 123, "pp", 'v'}, {203, 124, "ppi", 'v'}, {204, 125, "p", 'v'}, {205, 130, "f", 'v'},
    {206, 131, "p", 'v'}, {207, 132, "ip", 'v'}, {208, 133, "ippp", 'v'},
    {300, 17, "ii", 'v'}, {301, 7, "pppi", 'v'}, {302, 8, "ip", 'v'}, {303, 0, "ip", '0'},
    {304, 1, "", 'v'}, {305, 2, "ipp", '0'}, {306, 3, "", 'f'}, {307, 4, "p", 'v'},
    {308, 6, "ppppi", 'v'}, {309, 9, "p", 'v'}, {310, 10, "i", 'v'}, {311, 11, "ippi", 'v'},
    {312, 12, "ipp", 'v'}, {313, 13, "ipp", 'v'}, {314, 14, "ipp", 'v'}, {315, 15, "i", 'v'},
    {316, 16, "ipii", 'v'}, {317, 20, "p", 'v'}, {318, 21, "pipiippiifiii", 'v'},
    {400, 23, "ip", '0'}, {401, 24, "ip", '0'}, {402, 22, "ip", '0'}, {403, 25, "ii", '-'},
    {404, 26, "i", '0'}, {405, 27, "i", '0'}, {406, 28, "i", '0'}, {407, 29, "i", '0'},
    {408, 30, "i", '0'}, {409, 37, "i", '0'}, {410, 31, "i", '0'}, {411, 32, "i", '0'},
    {412, 33, "i", '0'}, {413, 34, "i", '0'}, {414, 35, "i", '0'}, {415, 36, "i", '0'},
    {416, 38, "ii", '0'}, {417, 39, "i", '0'}, {418, 40, "i", '0'}, {419, 41, "ipf", '0'},
    {420, 42, "ip", '0'}, {421, 43, "if", '0'}, {422, 44, "ifp", '0'}, {423, 45, "i", '0'},
    {500, 46, "pf", 'v'}, {501, 47, "i", '0'}, {502, 48, "ii", 'f'}, {503, 49, "iiff", 'f'},
    {504, 50, "ii", 'v'}, {505, 51, "iiii", 'v'}, {506, 52, "iipi", '0'}, {507, 53, "", 'v'},
    {508, 54, "i", '0'}, {509, 55, "iip", '0'}, {510, 56, "ii", '0'}, {511, 57, "ip", 'v'},
    {512, 58, "i", 'v'}, {513, 59, "ipipppppppp", '0'}, {514, 61, "ipiipppppppp", 'v'},
    {515, 62, "i", 'v'}, {516, 63, "iii", '0'}, {517, 65, "ppi", 'v'}, {518, 66, "ppi", 'v'},
    {519, 67, "pipi", '0'}, {520, 68, "p", '0'}, {521, 69, "pi", '0'}, {522, 70, "ipp", 'v'},
    {523, 71, "ii", '0'}, {524, 72, "ipi", '0'}, {525, 73, "i", '0'}, {526, 74, "i", '0'},
    {527, 76, "ip", '0'}, {528, 77, "i", '0'}, {529, 78, "i", '0'}, {530, 79, "i", '0'},
    {531, 80, "i", '0'}, {532, 81, "ipi", '0'}, {533, 82, "ip", 'v'}, {534, 83, "ip", 'v'},
    {535, 84, "ippi", 'v'}, {536, 85, "ippipf", 'v'}, {537, 86, "pp", 'v'}, {538, 87, "ippp", 'v'},
    {539, 88, "ipp", 'v'}, {540, 91, "ii", 'f'}, {541, 93, "", '0'}, {542, 94, "", '0'},
    {543, 95, "ip", 'v'}, {544, 96, "i", '0'}, {545, 98, "ip", '0'}, {546, 100, "i", 'v'},
    {547, 101, "i", '0'}, {548, 102, "i", '0'}, {549, 103, "pipi", '0'}, {550, 104, "ipfi", 'v'},
    {551, 105, "i", '0'}, {552, 106, "i", '0'}, {553, 107, "pi", 'v'}, {554, 108, "ipifp", 'v'},
    {555, 110, "", 'v'}, {556, 111, "i", '0'}, {557, 112, "ip", '0'}, {558, 114, "ip", 'v'},
    {559, 115, "iip", '0'}, {560, 116, "ip", 'v'}, {561, 117, "", 'v'}, {562, 118, "i", '0'},
    {563, 119, "i", '0'}, {564, 120, "ipppp", 'v'}, {565, 97, "iii", '0'}, {566, 99, "if", '0'},
    {567, 89, "ip", 'v'}, {568, 90, "pp", 'v'}, {569, 60, "ip", 'v'}, {570, 64, "ipi", '0'},
    {571, 75, "ii", '0'}, {572, 109, "pipip", 'v'}, {573, 92, "iif", '0'}, {574, 113, "ipfi", '0'},
    {575, 19, "pipiipii", 'v'}, {576, 18, "pipiiiiiiii", 'v'}, {577, 5, "p", 'v'},
    {578, 126, "p", 'v'}, {579, 127, "i", 'v'}, {580, 128, "ip", 'v'}, {581, 129, "ipp", 'v'},
};

static const bot_forward_t *SV_BotForwardFor(int number) {
    static const bot_forward_t *byNumber[582];
    static int built;
    if (!built) {
        for (const bot_forward_t &f : sv_botForwards)
            byNumber[f.number] = &f;
        built = 1;
    }
    return number >= 0 && number < 582 ? byNumber[number] : nullptr;
}

int32_t SV_BotForwardCall(int number, int32_t *args) {
    const bot_forward_t *f = SV_BotForwardFor(number);
    if (!f)
        Com_RaiseError(ERROR_DROP, "Bad game system trap: %i", number);
    if (!sv_botExports || !sv_botExports[f->slot])
        Com_RaiseError(ERROR_DROP, "Bot system call %i without a bot library", number);
    int32_t w[13] = {};
    for (int i = 0; f->kinds[i]; i++) {
        int32_t word = args[1 + i];
        // Pointers are translated from module addresses; floats and integers pass as words.
        w[i] = f->kinds[i] == 'p' ? (int32_t)(intptr_t)VM_PointerFromArg(word) : word;
    }
    if (f->result == 'f') {
        bot_float_call_t call = (bot_float_call_t)sv_botExports[f->slot];
        float value = call(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12]);
        int32_t bits;
        memcpy(&bits, &value, 4);
        return bits;
    }
    int32_t value = SV_BotSlot(f->slot, w);
    if (f->result == '0')
        return 0;
    if (f->result == '-')
        return -1;
    return value;
}
