// The engine's side of the bot library: the 22 services it may call, the forwarding of
// the game module's bot system calls to the library's 134 functions, bot client slots and
// the debug lines and polygons.
#include "server/server_local.h"

#include "filesystem/filesystem.h"

#include <stdio.h>
#include <string.h>

// Joins the bot library to the server through two tables of function pointers. SV_BotInitBotLib
// sizes the debug polygon table, fills the import table and hands it to the library's entry point,
// which answers with the export table kept in sv_botExports. From then on the game module's
// numbered calls go through SV_BotForwardCall, which turns raw argument words into typed
// parameters and calls the matching slot. Library callbacks come back through the small static
// adapters. Bot clients take ordinary client slots, and the drawing code picks up the polygons
// through SV_BotDebugPolygonsVisit.
bot_export_table_t *sv_botExports;
// Read once per SV_BotInitBotLib, so a different entry point has to be set before that call. A
// null pointer is allowed and leaves the server without a bot library.
bot_export_table_t *(*sv_botLibEntry)(int apiVersion, const bot_import_table_t *imports) = BotLib_GetAPI;

// One slot of the debug drawing table. The slot's index is the number handed to callers, so an
// entry must stay in its place while inUse is set. Debug lines use the same slots as polygons.
struct bot_debug_polygon_t {
    int inUse;
    int color;
    int numPoints;
    // The 128 here is also the limit SV_BotDebugPolygonAdd tests before it copies; change both
    // together or the copy can run past the array.
    float points[128][3];
};
// Null whenever the table has no slots, before SV_BotInitBotLib and after SV_BotShutdownBotLib.
// The polygon functions test this pointer first and then do nothing.
static bot_debug_polygon_t *sv_debugPolygons;
static int sv_numDebugPolygons;

// Null until SV_BotRegisterCvars has run, which is why SV_BotDebugPolygonsVisit tests each pointer
// before it reads the value. bot_highlightarea is not in the registration table and is fetched
// only by that visit.
static cvar_record_t *bot_enable, *bot_debug, *bot_reachability, *bot_groundonly, *bot_highlightarea;

// ---------------------------------------------------------------- variables

void SV_BotRegisterCvars(void) {
    struct {
        const char *name, *value;
        int flags;
    } vars[] = {
        {"bot_enable", "1", 0},
        {"bot_developer", "0", CVAR_CHEAT},
        {"bot_debug", "0", CVAR_CHEAT},
        {"bot_maxdebugpolys", "2", 0},
        {"bot_groundonly", "1", 0},
        {"bot_reachability", "0", 0},
        {"bot_visualizejumppads", "0", CVAR_CHEAT},
        {"bot_forceclustering", "0", 0},
        {"bot_forcereachability", "0", 0},
        {"bot_forcewrite", "0", 0},
        {"bot_aasoptimize", "0", 0},
        {"bot_saveroutingcache", "0", 0},
        {"bot_thinktime", "100", CVAR_CHEAT},
        {"bot_reloadcharacters", "0", 0},
        {"bot_testichat", "0", 0},
        {"bot_testrchat", "0", 0},
        {"bot_testsolid", "0", CVAR_CHEAT},
        {"bot_testclusters", "0", CVAR_CHEAT},
        {"bot_fastchat", "0", 0},
        {"bot_nochat", "0", 0},
        {"bot_pause", "0", CVAR_CHEAT},
        {"bot_report", "0", CVAR_CHEAT},
        {"bot_grapple", "0", 0},
        {"bot_rocketjump", "1", 0},
        {"bot_challenge", "0", 0},
        {"bot_minplayers", "0", 0},
        {"bot_interbreedchar", "", CVAR_CHEAT},
        {"bot_interbreedbots", "10", CVAR_CHEAT},
        {"bot_interbreedcycle", "20", CVAR_CHEAT},
        {"bot_interbreedwrite", "", CVAR_CHEAT},
    };
    // The whole table is registered before the lookups below, so Cvar_Find has a record to return
    // for each of the four names.
    for (const auto &v : vars) Cvar_Get(v.name, v.value, v.flags);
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
    // Formatting happens once here, and output longer than 2047 characters is cut. The result is
    // then passed on as an argument to "%s", so a percent sign inside the text is not taken for a
    // format again.
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    switch (type) {
    case PRT_MESSAGE: Com_ConsolePrint("%s", text); break;
    case PRT_WARNING: Com_ConsolePrint("^3Warning: %s", text); break;
    case PRT_ERROR: Com_ConsolePrint("^1Error: %s", text); break;
    case PRT_FATAL: Com_ConsolePrint("^1Fatal: %s", text); break;
    // This case has no break: Com_RaiseError with ERROR_DROP leaves the function for good, and
    // were it to return, the default message would print as well.
    case PRT_EXIT: Com_RaiseError(ERROR_DROP, "^1Exit: %s", text);
    default: Com_ConsolePrint("unknown print type\n"); break;
    }
}

// Copies a server trace into the library's own result layout, field by field, since the two
// structures differ. Both trace adapters end here, so a field added to the library's result needs
// setting in this one place.
static void SV_BotConvertTrace(bot_trace_result_t *out, const trace_result_t *tr) {
    out->allsolid = tr->allsolid;
    out->startsolid = tr->startsolid;
    out->fraction = tr->fraction;
    VectorCopy(tr->endpos, out->endpos);
    out->plane = tr->plane;
    // The result may be uninitialised memory of the caller, so the fields with no counterpart
    // filled in here are set to zero and not left with stale values.
    out->unusedFloat = 0.0f;
    out->unusedInt = 0;
    out->surfaceFlags = tr->surfaceFlags;
    out->contents = 0;
    out->entityNum = tr->entityNum;
}

static void SV_BotTraceBox(bot_trace_result_t *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                           const vec3_t end, int passent, int contentmask) {
    // Two values mean that no entity is skipped: ENTITYNUM_NONE and -1. Neither goes through the
    // entity number check, and -1 is turned into ENTITYNUM_NONE for the trace. Other numbers are
    // checked first.
    if (passent != ENTITYNUM_NONE && passent != -1) SV_CheckedEntityNumber(passent, "SV_BotTraceBox");
    trace_result_t tr;
    SV_TraceMove(&tr, start, mins, maxs, end, passent == -1 ? ENTITYNUM_NONE : passent, contentmask, 0);
    SV_BotConvertTrace(out, &tr);
}

static void SV_BotClipToEntity(bot_trace_result_t *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                               const vec3_t end, int entnum, int contentmask) {
    // Unlike the passent of SV_BotTraceBox, the entity here is the target of the trace, so there
    // is no value for "none" and the number is checked in all cases.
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
    // A rotated model no longer fits its unrotated box, so the box becomes a cube around the
    // model's origin that holds it at any angle. Bounds of -8 to 8 on each axis give a radius of
    // about 13.86, so the result runs from -13.86 to 13.86. Null or all-zero angles keep the exact
    // bounds.
    if (angles && (angles[0] || angles[1] || angles[2])) {
        float r = BoundsRadius(mn, mx);
        for (int i = 0; i < 3; i++) {
            mn[i] = -r;
            mx[i] = r;
        }
    }
    // Each output may be null when the caller has no use for it. The origin is reported as zero
    // because the bounds are already relative to it.
    if (mins) VectorCopy(mn, mins);
    if (maxs) VectorCopy(mx, maxs);
    if (origin) VectorClear(origin);
}

static void SV_BotClientCommandText(int client, const char *text) {
    // The number indexes svs.clients directly below, so a bad one has to end in a drop error
    // before that. Slots run from 0 to clientCount - 1.
    if (!svs.clients || client < 0 || client >= svs.clientCount)
        Com_RaiseError(ERROR_DROP, "SV_BotClientCommandText: bad client number %i", client);
    char copy[MAX_STRING_CHARS];
    // The command runs from a local copy, so the library's own text is not handed on. Null becomes
    // an empty command, and text that does not fit in MAX_STRING_CHARS is cut.
    K_strncpyz(copy, text ? text : "", sizeof(copy));
    SV_RunClientCommand(&svs.clients[client], copy, 1);
}

static void *SV_BotZoneAlloc(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }
static void SV_BotZoneFree(void *ptr) { Z_Free(ptr); }

// Level data: the high end, as for the rest of the level (the library only needs it to
// last until the next map change, which either end does).
static void *SV_Bot_HunkAlloc(int size) {
    // Memory taken after a mark is lost when the hunk is cleared back to that mark, while the
    // library expects its level data to last the whole level. Such a request is therefore refused
    // outright.
    if (Hunk_MarkIsSet()) Com_RaiseError(ERROR_DROP, "SV_Bot_HunkAlloc: Alloc with marks already set\n");
    return Hunk_Alloc(size, HUNK_PREF_HIGH);
}

static void SV_BotCloseFile(file_handle_t f) { FS_CloseFile(f); }

// Takes the first free slot and returns its index, or 0 when there is no table, the point count is
// out of range or all slots are taken. The points are copied, so the caller may reuse its array
// afterwards.
int SV_BotDebugPolygonAdd(int color, int numPoints, const float *points) {
    if (!sv_debugPolygons) return 0;
    if (numPoints < 0 || numPoints > 128) return 0;
    // Slot 0 is skipped because 0 is the failure answer. With bot_maxdebugpolys at its default of
    // 2, only slot 1 can be given out, so a second request fails until the first is removed.
    for (int i = 1; i < sv_numDebugPolygons; i++) {
        bot_debug_polygon_t *p = &sv_debugPolygons[i];
        if (p->inUse) continue;
        p->inUse = 1;
        p->color = color;
        p->numPoints = numPoints;
        // A debug line is reserved with no points and a null pointer, so the copy has to be
        // skipped for a count of zero.
        if (numPoints) memcpy(p->points, points, numPoints * sizeof(vec3_t));
        return i;
    }
    return 0;
}

void SV_BotDebugPolygonRemove(int number) {
    // Number 0, the answer of a failed add, passes this test and merely clears a slot that
    // SV_BotDebugPolygonAdd never hands out. Callers may thus remove whatever number they were
    // given.
    if (!sv_debugPolygons || number < 0 || number >= sv_numDebugPolygons) return;
    sv_debugPolygons[number].inUse = 0;
}

static int SV_BotDebugPolygonCreate(int color, int numPoints, const vec3_t *points) {
    return SV_BotDebugPolygonAdd(color, numPoints, points ? &points[0][0] : nullptr);
}

// A line is a polygon slot reserved with no points; SV_BotDebugLineShow fills in its shape later.
// Lines and polygons therefore compete for the same bot_maxdebugpolys slots.
static int SV_BotDebugLineAdd(void) { return SV_BotDebugPolygonAdd(0, 0, nullptr); }
static void SV_BotDebugLineRemove(int number) { SV_BotDebugPolygonRemove(number); }

// Draws the line as a flat strip four units wide, two to each side. From (0,0,0) to (100,0,0) the
// side vector is (0,-1,0), and the corners become (0,-2,0), (0,2,0), (100,2,0) and (100,-2,0).
// Showing the same number again replaces the previous strip.
static void SV_BotDebugLineShow(int number, const vec3_t start, const vec3_t end, int color) {
    vec3_t points[4], dir, side;
    VectorCopy(start, points[0]);
    VectorCopy(start, points[1]);
    VectorCopy(end, points[2]);
    VectorCopy(end, points[3]);
    VectorSubtract(end, start, dir);
    VectorNormalize(dir);
    // The side vector is built from the x and y parts of the direction, which nearly vanish for a
    // line within about 8 degrees of vertical. The x axis serves as the side then, as the strip
    // would otherwise have no dependable width.
    if (dir[2] > 0.99f || dir[2] < -0.99f) {
        VectorSet(side, 1, 0, 0);
    } else {
        VectorSet(side, dir[1], -dir[0], 0);
        VectorNormalize(side);
    }
    // The signs alternate as +2, -2, -2, +2 so that the corners run around the strip in order.
    // Swapping two of them would make the outline cross itself.
    VectorMA(points[0], 2, side, points[0]);
    VectorMA(points[1], -2, side, points[1]);
    VectorMA(points[2], -2, side, points[2]);
    VectorMA(points[3], 2, side, points[3]);
    if (!sv_debugPolygons || number < 0 || number >= sv_numDebugPolygons) return;
    bot_debug_polygon_t *p = &sv_debugPolygons[number];
    p->inUse = 1;
    p->color = color;
    p->numPoints = 4;
    memcpy(p->points, points, sizeof(points));
}

// ---------------------------------------------------------------- library

void SV_BotInitBotLib(void) {
    // A repeated call must release the earlier table first, or it would leak. Numbers given out
    // before this point mean nothing afterwards.
    if (sv_debugPolygons) Z_Free(sv_debugPolygons);
    // The cvar is read only here, so a changed bot_maxdebugpolys takes effect at the next
    // initialisation. A negative value counts as 0, which leaves the table null and debug drawing
    // off.
    sv_numDebugPolygons = Cvar_IntegerValue("bot_maxdebugpolys");
    if (sv_numDebugPolygons < 0) sv_numDebugPolygons = 0;
    sv_debugPolygons = nullptr;
    if (sv_numDebugPolygons) {
        // With four-byte ints and floats one slot takes 12 + 128 * 12 = 1548 bytes, so the default
        // of 2 slots asks for 3096. The zero fill below marks all slots free.
        int bytes = sv_numDebugPolygons * (int)sizeof(bot_debug_polygon_t);
        sv_debugPolygons = (bot_debug_polygon_t *)Z_Malloc(bytes);
        Com_FillBytes(sv_debugPolygons, 0, bytes);
    }

    // Static, so that the table stays valid after this function returns, should the library keep
    // the pointer. Every member has to be assigned before the entry point is called below.
    static bot_import_table_t imports;
    imports.BotImport_Print = SV_BotPrintMessage;
    imports.BotImport_Trace = SV_BotTraceBox;
    imports.BotImport_EntityTrace = SV_BotClipToEntity;
    imports.BotImport_PointContents = SV_BotContentsAt;
    imports.BotImport_InPVS = SV_BotPointsVisible;
    imports.BotImport_EntityString = SV_BotEntityText;
    imports.BotImport_ModelBounds = SV_BotInlineModelBounds;
    imports.BotImport_ClientCommand = SV_BotClientCommandText;
    imports.BotImport_GetMemory = SV_BotZoneAlloc;
    imports.BotImport_FreeMemory = SV_BotZoneFree;
    imports.BotImport_AvailableMemory = Z_FreeMainZoneBytes;
    imports.BotImport_HunkAlloc = SV_Bot_HunkAlloc;
    imports.BotImport_FileOpen = FSH_FOpenFile;
    imports.BotImport_FileRead = FS_ModuleRead;
    imports.BotImport_FileWrite = FS_Write;
    imports.BotImport_FileClose = SV_BotCloseFile;
    imports.BotImport_FileSeek = FS_Seek;
    imports.BotImport_DebugLineCreate = SV_BotDebugLineAdd;
    imports.BotImport_DebugLineDelete = SV_BotDebugLineRemove;
    imports.BotImport_DebugLineShow = SV_BotDebugLineShow;
    imports.BotImport_DebugPolygonCreate = SV_BotDebugPolygonCreate;
    imports.BotImport_DebugPolygonDelete = SV_BotDebugPolygonRemove;

    // The version constant lets the entry point judge whether both sides agree on the table
    // layouts. With no entry point the exports stay null, and SV_BotForwardCall then answers bot
    // system calls with a drop error.
    sv_botExports = sv_botLibEntry ? sv_botLibEntry(BOTLIB_API_VERSION, &imports) : nullptr;
}

// Frees the polygon table and forgets the exports without calling into the library.
// SV_BotLibRelease needs sv_botExports to reach the library's own shutdown, so it has to run
// before this function.
void SV_BotShutdownBotLib(void) {
    if (sv_debugPolygons) Z_Free(sv_debugPolygons);
    sv_debugPolygons = nullptr;
    sv_numDebugPolygons = 0;
    sv_botExports = nullptr;
}

// Starts up the library behind the exports that SV_BotInitBotLib obtained. Disabled bots are not
// an error and give 0; a missing library gives -1 with a console message; otherwise the library's
// own result is returned.
int SV_BotLibSetup(void) {
    if (!sv_botsEnabled) return 0;
    if (!sv_botExports) {
        Com_ConsolePrint("^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
        return -1;
    }
    return sv_botExports->BotLib_Setup();
}

int SV_BotLibRelease(void) {
    // Returns -1 quietly when no library is attached, so calling it after SV_BotShutdownBotLib
    // does no harm but also shuts nothing down.
    if (!sv_botExports) return -1;
    return sv_botExports->BotLibShutdown();
}

// The thinking itself is done by the game module, which reaches the library through its bot system
// calls while this call runs. Nothing happens with bots disabled or no module loaded.
void SV_BotRunAIFrame(int time) {
    if (!sv_botsEnabled || !sv_gameModule) return;
    VM_Call(sv_gameModule, GM_BOT_AI_FRAME, time);
}

// ---------------------------------------------------------------- bot clients

int SV_AllocateBotClient(void) {
    if (!svs.clients) return -1;
    for (int i = 0; i < svs.clientCount; i++) {
        sv_client_t *cl = &svs.clients[i];
        // The lowest free slot wins, and its index is the client number returned. Without a client
        // array or a free slot the answer is -1.
        if (cl->state != CS_FREE) continue;
        // Nothing of an earlier occupant (command ring, userinfo, downloads, queued
        // messages) may pass to the bot.
        SV_EndDownload(cl);
        // Both cleanups must come before the zero fill, which would wipe the pointers and handles
        // they need to release what the old occupant still holds.
        SV_ClearMessageQueue(cl);
        Com_FillBytes(cl, 0, sizeof(*cl));
        // The tail holds the address of the link that the next message is attached to. For an
        // empty queue that is the head itself, and the zero fill has just left it null.
        cl->queueTail = &cl->queueHead;
        shared_entity_t *ent = SV_GameEntityAt(i);
        ent->s.number = i;
        cl->gameEntity = ent;
        // A bot has no connection to negotiate, so it goes straight to the active state. lastHeard
        // is set to the present time, since the 0 from the fill would look like a long silence.
        cl->state = CS_ACTIVE;
        cl->lastHeard = svs.time;
        cl->channel.remote.type = ADDR_BOT;
        cl->rate = 16384;
        cl->gamestateSeq = -1;
        return i;
    }
    return -1;
}

// Releases the slot but leaves most of its contents; SV_AllocateBotClient cleans up the rest when
// it reuses the slot. The entity may be missing, hence the test before its bot flag is cleared.
void SV_BotFreeClient(int clientNum) {
    if (!svs.clients || clientNum < 0 || clientNum >= svs.clientCount)
        Com_RaiseError(ERROR_DROP, "SV_BotFreeClient: bad clientNum: %i", clientNum);
    sv_client_t *cl = &svs.clients[clientNum];
    cl->state = CS_FREE;
    cl->name[0] = 0;
    if (cl->gameEntity) cl->gameEntity->r.svFlags &= ~SVF_BOTCLIENT;
}

// Hands the bot its next pending server command and acknowledges it in the same step, as no
// network client does so for it. With commandAck 7 and commandSeq 9, successive calls deliver
// commands 8 and 9, and the third returns 0.
int SV_BotNextConsoleMessage(int clientNum, char *buffer, int size) {
    sv_client_t *cl = &svs.clients[clientNum];
    // Polling counts as a sign of life even when nothing is waiting.
    cl->lastHeard = svs.time;
    if (cl->commandAck == cl->commandSeq) return 0;
    // commandAck names the last command already handled, so it is raised before it is used as an
    // index. The mask wraps it into the ring, which requires MAX_RELIABLE_COMMANDS to be a power
    // of two.
    cl->commandAck++;
    const char *text = cl->commandRing[cl->commandAck & (MAX_RELIABLE_COMMANDS - 1)];
    // An empty entry also gives 0, though the acknowledgement has already moved past it, so the
    // next call goes on with the following command.
    if (!text[0]) return 0;
    K_strncpyz(buffer, text, size);
    return 1;
}

int SV_BotSnapshotEntity(int clientNum, int index) {
    sv_client_t *cl = &svs.clients[clientNum];
    // The frame is picked by the channel's current outgoing sequence, wrapped into the frame array
    // by the mask.
    const client_frame_t *frame = &cl->frames[cl->channel.outgoingSeq & PACKET_MASK];
    if (index < 0 || index >= frame->entityCount || !svs.snapshotRing) return -1;
    // A frame's entities lie in a ring shared by all clients and may wrap around its end. In a
    // ring of 1024, a first entity of 1000 and an index of 30 give 1030 % 1024 = slot 6. Callers
    // can count the index up from 0 until -1 comes back.
    return svs.snapshotRing[(frame->firstEntity + index) % svs.numSnapshotEntities].number;
}

// Passes each slot in use to drawPoly, after giving the library a chance to run its test when
// bot_debug is on. A reserved line that was never shown is passed too, with a point count of 0.
void SV_BotDebugPolygonsVisit(void (*drawPoly)(int color, int numPoints, float *points)) {
    if (!sv_debugPolygons) return;
    if (sv_botsEnabled && bot_debug && bot_debug->integer && sv_botExports) {
        // The bits combine bit 0 of the first client's buttons, bot_reachability as 2 and
        // bot_groundonly as 4. With the default cvars the value is 4, or 5 while that button is
        // held.
        int flags = 0;
        sv_client_t *first = svs.clients;
        if (first && (first->lastCmd.buttons & 1)) flags |= 1;
        if (bot_reachability && bot_reachability->integer) flags |= 2;
        if (bot_groundonly && bot_groundonly->integer) flags |= 4;
        bot_highlightarea = Cvar_Get("bot_highlightarea", "0", 0);
        // The library keeps its own variables, so the current text is handed over before the test
        // call that may use it.
        sv_botExports->BotLib_SetVariable("bot_highlightarea", bot_highlightarea->string);
        // The first slot may be empty: the test entry then gets no position.
        shared_entity_t *ent = first ? first->gameEntity : nullptr;
        if (ent) sv_botExports->BotLib_Test(flags, nullptr, ent->r.currentOrigin, ent->r.currentAngles);
    }
    // Runs after the test, so polygons the library creates during it through the import table are
    // drawn in the same pass.
    for (int i = 0; i < sv_numDebugPolygons; i++) {
        bot_debug_polygon_t *p = &sv_debugPolygons[i];
        if (p->inUse) drawPoly(p->color, p->numPoints, &p->points[0][0]);
    }
}

// ---------------------------------------------------------------- forwarded calls

// The module's argument words as the slot's parameters: integers as they are, floats from
// their bit patterns, pointers translated and checked (for bytecode) to end inside the
// module's image: fixed records by their size, buffers and arrays by the count the call
// gives. A null the function would use is a drop error naming it, never a crash.
#define ARG_INT(n) args[n]
// These macros use the names args and call from the code around them, so BOT_SLOT, which defines
// call, has to come first in each case.
#define ARG_FLOAT(n) SV_ArgFloat(args[n])
// ARG_VEC is for vectors the library function needs, and ARG_OPT_VEC for those that may be null.
// The same split holds for the text, record and array forms; choose by what the slot's function
// accepts.
#define ARG_VEC(n) SV_NeededVector(args[n], call)
#define ARG_OPT_VEC(n) SV_Vector(args[n], call)
#define ARG_TEXT(n) SV_NeededText(args[n], call)
#define ARG_OPT_TEXT(n) SV_Text(args[n], call)
#define ARG_EDIT_TEXT(n) ((char *)SV_NeededBlock(args[n], SV_BotTextBytes(args[n], call), call))
#define ARG_RECORD(n, type) ((type *)SV_NeededBlock(args[n], sizeof(type), call))
#define ARG_OPT_RECORD(n, type) ((type *)SV_Block(args[n], sizeof(type), call))
// The second parameter is the position of the argument that holds the count, not the count itself.
// ARG_ARRAY(3, 4, int) takes the address from args[3] and the number of ints from args[4].
#define ARG_ARRAY(n, count, type) ((type *)SV_BotArray(args[n], args[count], sizeof(type), 0, call))
#define ARG_OPT_ARRAY(n, count, type) ((type *)SV_BotArray(args[n], args[count], sizeof(type), 1, call))
#define ARG_BUFFER(n, size) ARG_ARRAY(n, size, char)
// An array whose length the interface leaves to the data (an inventory): its start only.
#define ARG_OPEN_ARRAY(n, type) ((type *)SV_NeededBlock(args[n], 0, call))

// One case: the slot's function under `fn`, its name for the messages under `call`.
#define BOT_SLOT(name) \
    const char *call = #name; \
    auto fn = sv_botExports->name; \
    if (!fn) Com_RaiseError(ERROR_DROP, "Bot system call %i: %s is not in the bot library", number, call);

// A count of elements; 0 or less asks for nothing, and nothing is written then.
static void *SV_BotArray(int32_t address, int32_t count, int elementSize, int optional, const char *call) {
    // A count of 0 or less, or a null optional array, is translated with a length of zero, so no
    // elements are demanded of the module's memory.
    if (count <= 0 || (optional && !address)) return SV_Block(address, 0, call);
    // The product is formed in 64 bits. In 32 bits a count of 0x40000000 four-byte elements would
    // wrap to 0 and slip through the bounds check.
    return SV_NeededBlock(address, (int64_t)count * elementSize, call);
}

// The bytes of a text edited in place, its terminator included.
static int64_t SV_BotTextBytes(int32_t address, const char *call) {
    const char *text = SV_NeededText(address, call);
    // This has to stand before strlen, which must not be given a null text. For "hello" the result
    // is 6.
    if (!address) Com_RaiseError(ERROR_DROP, "%s: null pointer", call);
    return (int64_t)strlen(text) + 1;
}

// Parameters start at args[1]. Integer results go back unchanged, float results as their bit
// pattern, and functions without a result mostly answer 0.
int32_t SV_BotForwardCall(int number, int32_t *args) {
    // Tested before the library is looked at, so an unknown number such as 319 gets its own
    // message even when no library is attached. A new call needs both its case below and a place
    // in these ranges.
    int known = (number >= 202 && number <= 208) || (number >= 300 && number <= 318) ||
                (number >= 400 && number <= 423) || (number >= 500 && number <= 581);
    if (!known) Com_RaiseError(ERROR_DROP, "Bad game system trap: %i", number);
    if (!sv_botExports) Com_RaiseError(ERROR_DROP, "Bot system call %i without a bot library", number);

    switch (number) {
    // ------------------------------------------------ top level
    case 202: {
        BOT_SLOT(BotLib_SetVariable);
        return fn(ARG_TEXT(1), ARG_TEXT(2));
    }
    case 203: {
        BOT_SLOT(BotLib_GetVariable);
        // The size that was used to check the buffer is the same one the library receives, so it
        // is told of no more room than was checked. The other buffer calls follow this pattern.
        return fn(ARG_TEXT(1), ARG_BUFFER(2, 3), ARG_INT(3));
    }
    case 204: {
        BOT_SLOT(Precomp_AddGlobalDefine);
        return fn(ARG_TEXT(1));
    }
    case 205: {
        BOT_SLOT(BotStartFrame);
        // The module passes floats as raw words: 1.0 arrives as 0x3F800000 and must be
        // reinterpreted, since an ordinary conversion would give 1065353216.
        return fn(ARG_FLOAT(1));
    }
    case 206: {
        BOT_SLOT(BotLoadMap);
        return fn(ARG_TEXT(1));
    }
    case 207: {
        BOT_SLOT(BotUpdateEntity);
        // The update record may be null here, so the optional form passes the null on to the
        // library.
        return fn(ARG_INT(1), ARG_OPT_RECORD(2, bot_entity_update_t));
    }
    case 208: {
        BOT_SLOT(BotLib_Test);
        return fn(ARG_INT(1), (char *)ARG_OPT_TEXT(2), ARG_OPT_VEC(3), ARG_OPT_VEC(4));
    }
    case 578: {
        BOT_SLOT(Precomp_LoadSourceHandle);
        return fn(ARG_TEXT(1));
    }
    case 579: {
        BOT_SLOT(Precomp_FreeSourceHandle);
        return fn(ARG_INT(1));
    }
    case 580: {
        BOT_SLOT(Precomp_ReadTokenHandle);
        return fn(ARG_INT(1), ARG_RECORD(2, precomp_token_t));
    }
    case 581: {
        BOT_SLOT(Precomp_SourceFileAndLine);
        // This call has no size argument, so the module must supply room for
        // PRECOMP_SOURCE_NAME_CHARS characters and a terminator, and that fixed length is checked.
        char *name = (char *)SV_NeededBlock(args[2], PRECOMP_SOURCE_NAME_CHARS + 1, call);
        return fn(ARG_INT(1), name, ARG_RECORD(3, int));
    }

    // ------------------------------------------------ area awareness
    case 300: {
        BOT_SLOT(AAS_EnableRoutingArea);
        return fn(ARG_INT(1), ARG_INT(2));
    }
    case 301: {
        BOT_SLOT(AAS_AreasInBox);
        return fn(ARG_VEC(1), ARG_VEC(2), ARG_ARRAY(3, 4, int), ARG_INT(4));
    }
    case 302: {
        BOT_SLOT(AAS_AreaInfo);
        return fn(ARG_INT(1), ARG_RECORD(2, aas_area_data_t));
    }
    case 303: {
        BOT_SLOT(AAS_EntityInfo);
        fn(ARG_INT(1), ARG_RECORD(2, aas_entity_data_t));
        return 0;
    }
    case 304: {
        BOT_SLOT(AAS_IsInitialized);
        return fn();
    }
    case 305: {
        BOT_SLOT(AAS_PresenceTypeBoundingBox);
        fn(ARG_INT(1), ARG_VEC(2), ARG_VEC(3));
        return 0;
    }
    case 306: {
        BOT_SLOT(AAS_CurrentTime);
        // The module receives a 32-bit word, so the float's bits are returned; a plain return
        // would convert the time to an integer and lose its fraction.
        return SV_FloatBits(fn());
    }
    case 307: {
        BOT_SLOT(AAS_PointAreaNum);
        return fn(ARG_VEC(1));
    }
    case 308: {
        BOT_SLOT(AAS_TraceAreas);
        // Both arrays are measured by the same count in args[5]. The area list is needed, while
        // the list of points may be null.
        return fn(ARG_VEC(1), ARG_VEC(2), ARG_ARRAY(3, 5, int), ARG_OPT_ARRAY(4, 5, vec3_t), ARG_INT(5));
    }
    case 309: {
        BOT_SLOT(AAS_PointContentsAt);
        return fn(ARG_VEC(1));
    }
    case 310: {
        BOT_SLOT(AAS_NextMapEntity);
        return fn(ARG_INT(1));
    }
    case 311: {
        BOT_SLOT(AAS_MapEntityValue);
        return fn(ARG_INT(1), ARG_TEXT(2), ARG_BUFFER(3, 4), ARG_INT(4));
    }
    case 312: {
        BOT_SLOT(AAS_MapEntityVector);
        return fn(ARG_INT(1), ARG_TEXT(2), ARG_VEC(3));
    }
    case 313: {
        BOT_SLOT(AAS_MapEntityFloat);
        return fn(ARG_INT(1), ARG_TEXT(2), ARG_RECORD(3, float));
    }
    case 314: {
        BOT_SLOT(AAS_MapEntityInt);
        return fn(ARG_INT(1), ARG_TEXT(2), ARG_RECORD(3, int));
    }
    case 315: {
        BOT_SLOT(AAS_AreaReachability);
        return fn(ARG_INT(1));
    }
    case 316: {
        BOT_SLOT(AAS_GoalAreaTravelTime);
        return fn(ARG_INT(1), ARG_VEC(2), ARG_INT(3), ARG_INT(4));
    }
    case 317: {
        BOT_SLOT(AAS_IsSwimming);
        return fn(ARG_VEC(1));
    }
    case 318: {
        BOT_SLOT(AAS_PredictEntityMovement);
        return fn(ARG_RECORD(1, aas_move_prediction_t), ARG_INT(2), ARG_VEC(3), ARG_INT(4), ARG_INT(5), ARG_VEC(6),
                  ARG_VEC(7), ARG_INT(8), ARG_INT(9), ARG_FLOAT(10), ARG_INT(11), ARG_INT(12), ARG_INT(13));
    }
    case 575: {
        BOT_SLOT(AAS_AltRouteGoals);
        // args[7] is both the capacity of the goal array and a parameter of its own, so the check
        // and the library agree on the limit.
        return fn(ARG_VEC(1), ARG_INT(2), ARG_VEC(3), ARG_INT(4), ARG_INT(5), ARG_ARRAY(6, 7, aas_detour_goal_t),
                  ARG_INT(7), ARG_INT(8));
    }
    case 576: {
        BOT_SLOT(AAS_RoutePrediction);
        return fn(ARG_RECORD(1, aas_route_prediction_t), ARG_INT(2), ARG_VEC(3), ARG_INT(4), ARG_INT(5), ARG_INT(6),
                  ARG_INT(7), ARG_INT(8), ARG_INT(9), ARG_INT(10), ARG_INT(11));
    }
    case 577: {
        BOT_SLOT(AAS_ReachabilityAreaIndex);
        return fn(ARG_OPT_VEC(1));
    }

    // ------------------------------------------------ elementary actions
    case 400: {
        BOT_SLOT(BotActionSay);
        fn(ARG_INT(1), ARG_TEXT(2));
        return 0;
    }
    case 401: {
        BOT_SLOT(BotActionSayTeam);
        fn(ARG_INT(1), ARG_TEXT(2));
        return 0;
    }
    case 402: {
        BOT_SLOT(BotActionCommand);
        fn(ARG_INT(1), ARG_TEXT(2));
        return 0;
    }
    case 403: {
        BOT_SLOT(BotActionAddFlags);
        fn(ARG_INT(1), ARG_INT(2));
        // Answers -1, where the other action calls without a result answer 0.
        return -1;
    }
    case 404: {
        BOT_SLOT(BotActionFlag20000);
        fn(ARG_INT(1));
        return 0;
    }
    case 405: {
        BOT_SLOT(BotActionFlag10000);
        fn(ARG_INT(1));
        return 0;
    }
    case 406: {
        BOT_SLOT(BotActionAttack);
        fn(ARG_INT(1));
        return 0;
    }
    case 407: {
        BOT_SLOT(BotActionFlag0002);
        fn(ARG_INT(1));
        return 0;
    }
    case 408: {
        BOT_SLOT(BotActionFlag0008);
        fn(ARG_INT(1));
        return 0;
    }
    case 409: {
        BOT_SLOT(BotActionCrouch);
        fn(ARG_INT(1));
        return 0;
    }
    case 410: {
        BOT_SLOT(BotActionFlag0020);
        fn(ARG_INT(1));
        return 0;
    }
    case 411: {
        BOT_SLOT(BotActionFlag0100);
        fn(ARG_INT(1));
        return 0;
    }
    case 412: {
        BOT_SLOT(BotActionFlag0200);
        fn(ARG_INT(1));
        return 0;
    }
    case 413: {
        BOT_SLOT(BotActionFlag0800);
        fn(ARG_INT(1));
        return 0;
    }
    case 414: {
        BOT_SLOT(BotActionFlag1000);
        fn(ARG_INT(1));
        return 0;
    }
    case 415: {
        BOT_SLOT(BotActionFlag2000);
        fn(ARG_INT(1));
        return 0;
    }
    case 416: {
        BOT_SLOT(BotActionSelectWeapon);
        fn(ARG_INT(1), ARG_INT(2));
        return 0;
    }
    case 417: {
        BOT_SLOT(BotActionJump);
        fn(ARG_INT(1));
        return 0;
    }
    case 418: {
        BOT_SLOT(BotActionToggle8000);
        fn(ARG_INT(1));
        return 0;
    }
    case 419: {
        BOT_SLOT(BotActionMove);
        fn(ARG_INT(1), ARG_VEC(2), ARG_FLOAT(3));
        return 0;
    }
    case 420: {
        BOT_SLOT(BotActionView);
        fn(ARG_INT(1), ARG_VEC(2));
        return 0;
    }
    case 421: {
        BOT_SLOT(BotActionEndInput);
        fn(ARG_INT(1), ARG_FLOAT(2));
        return 0;
    }
    case 422: {
        BOT_SLOT(BotActionGetInput);
        fn(ARG_INT(1), ARG_FLOAT(2), ARG_RECORD(3, bot_input_record_t));
        return 0;
    }
    case 423: {
        BOT_SLOT(BotActionResetInput);
        fn(ARG_INT(1));
        return 0;
    }

    // ------------------------------------------------ characters and chat
    case 500: {
        BOT_SLOT(BotChar_Load);
        return fn(ARG_TEXT(1), ARG_FLOAT(2));
    }
    case 501: {
        BOT_SLOT(BotChar_Free);
        fn(ARG_INT(1));
        return 0;
    }
    case 502: {
        BOT_SLOT(BotChar_Float);
        return SV_FloatBits(fn(ARG_INT(1), ARG_INT(2)));
    }
    case 503: {
        BOT_SLOT(BotChar_BoundedFloat);
        return SV_FloatBits(fn(ARG_INT(1), ARG_INT(2), ARG_FLOAT(3), ARG_FLOAT(4)));
    }
    case 504: {
        BOT_SLOT(BotChar_Integer);
        return fn(ARG_INT(1), ARG_INT(2));
    }
    case 505: {
        BOT_SLOT(BotChar_BoundedInteger);
        return fn(ARG_INT(1), ARG_INT(2), ARG_INT(3), ARG_INT(4));
    }
    case 506: {
        BOT_SLOT(BotChar_String);
        fn(ARG_INT(1), ARG_INT(2), ARG_BUFFER(3, 4), ARG_INT(4));
        return 0;
    }
    case 507: {
        BOT_SLOT(BotChat_AllocState);
        return fn();
    }
    case 508: {
        BOT_SLOT(BotChat_FreeState);
        fn(ARG_INT(1));
        return 0;
    }
    case 509: {
        BOT_SLOT(BotChat_QueueConsoleMessage);
        fn(ARG_INT(1), ARG_INT(2), ARG_TEXT(3));
        return 0;
    }
    case 510: {
        BOT_SLOT(BotChat_RemoveConsoleMessage);
        fn(ARG_INT(1), ARG_INT(2));
        return 0;
    }
    case 511: {
        BOT_SLOT(BotChat_NextConsoleMessage);
        return fn(ARG_INT(1), ARG_RECORD(2, bot_console_line_t));
    }
    case 512: {
        BOT_SLOT(BotChat_ConsoleMessageCount);
        return fn(ARG_INT(1));
    }
    case 513: {
        BOT_SLOT(BotChat_Initial);
        // The eight texts at the end are optional, and unused ones may be null. The chat type in
        // args[2] is required.
        fn(ARG_INT(1), ARG_TEXT(2), ARG_INT(3), ARG_OPT_TEXT(4), ARG_OPT_TEXT(5), ARG_OPT_TEXT(6), ARG_OPT_TEXT(7),
           ARG_OPT_TEXT(8), ARG_OPT_TEXT(9), ARG_OPT_TEXT(10), ARG_OPT_TEXT(11));
        return 0;
    }
    case 514: {
        BOT_SLOT(BotChat_Reply);
        return fn(ARG_INT(1), ARG_TEXT(2), ARG_INT(3), ARG_INT(4), ARG_OPT_TEXT(5), ARG_OPT_TEXT(6), ARG_OPT_TEXT(7),
                  ARG_OPT_TEXT(8), ARG_OPT_TEXT(9), ARG_OPT_TEXT(10), ARG_OPT_TEXT(11), ARG_OPT_TEXT(12));
    }
    case 515: {
        BOT_SLOT(BotChat_Length);
        return fn(ARG_INT(1));
    }
    case 516: {
        BOT_SLOT(BotChat_Enter);
        fn(ARG_INT(1), ARG_INT(2), ARG_INT(3));
        return 0;
    }
    case 517: {
        BOT_SLOT(BotChat_StringContains);
        return fn(ARG_TEXT(1), ARG_TEXT(2), ARG_INT(3));
    }
    case 518: {
        BOT_SLOT(BotChat_FindMatch);
        return fn(ARG_TEXT(1), ARG_RECORD(2, bot_chat_match_t), ARG_INT(3));
    }
    case 519: {
        BOT_SLOT(BotMatchVariable);
        fn(ARG_RECORD(1, bot_chat_match_t), ARG_INT(2), ARG_BUFFER(3, 4), ARG_INT(4));
        return 0;
    }
    case 520: {
        BOT_SLOT(BotChat_CollapseWhiteSpace);
        // The library edits this text in place, so the whole string with its terminator is
        // measured and checked as a writable block, not merely as a text to read.
        fn(ARG_EDIT_TEXT(1));
        return 0;
    }
    case 521: {
        BOT_SLOT(BotChat_ReplaceSynonyms);
        fn(ARG_EDIT_TEXT(1), ARG_INT(2));
        return 0;
    }
    case 522: {
        BOT_SLOT(BotChat_LoadFile);
        return fn(ARG_INT(1), ARG_TEXT(2), ARG_TEXT(3));
    }
    case 523: {
        BOT_SLOT(BotChat_SetGender);
        fn(ARG_INT(1), ARG_INT(2));
        return 0;
    }
    case 524: {
        BOT_SLOT(BotChat_SetName);
        fn(ARG_INT(1), ARG_TEXT(2), ARG_INT(3));
        return 0;
    }
    case 569: {
        BOT_SLOT(BotChat_InitialChatCount);
        return fn(ARG_INT(1), ARG_TEXT(2));
    }
    case 570: {
        BOT_SLOT(BotChat_GetMessage);
        fn(ARG_INT(1), ARG_BUFFER(2, 3), ARG_INT(3));
        return 0;
    }

    // ------------------------------------------------ goals
    case 525: {
        BOT_SLOT(BotGoal_ResetState);
        fn(ARG_INT(1));
        return 0;
    }
    case 526: {
        BOT_SLOT(BotGoal_ResetAvoidGoals);
        fn(ARG_INT(1));
        return 0;
    }
    case 527: {
        BOT_SLOT(BotGoal_Push);
        fn(ARG_INT(1), ARG_RECORD(2, bot_goal_record_t));
        return 0;
    }
    case 528: {
        BOT_SLOT(BotGoal_Pop);
        fn(ARG_INT(1));
        return 0;
    }
    case 529: {
        BOT_SLOT(BotGoal_EmptyStack);
        fn(ARG_INT(1));
        return 0;
    }
    case 530: {
        BOT_SLOT(BotGoal_DumpAvoidGoals);
        fn(ARG_INT(1));
        return 0;
    }
    case 531: {
        BOT_SLOT(BotGoal_DumpStack);
        fn(ARG_INT(1));
        return 0;
    }
    case 532: {
        BOT_SLOT(BotGoal_Name);
        fn(ARG_INT(1), ARG_BUFFER(2, 3), ARG_INT(3));
        return 0;
    }
    case 533: {
        BOT_SLOT(BotGoal_Top);
        return fn(ARG_INT(1), ARG_RECORD(2, bot_goal_record_t));
    }
    case 534: {
        BOT_SLOT(BotGoal_Second);
        return fn(ARG_INT(1), ARG_RECORD(2, bot_goal_record_t));
    }
    case 535: {
        BOT_SLOT(BotGoal_ChooseLevelItem);
        // The inventory comes without a length, so only its start is checked. The module has to
        // supply an array as long as the item weights will index.
        return fn(ARG_INT(1), ARG_VEC(2), ARG_OPEN_ARRAY(3, int), ARG_INT(4));
    }
    case 536: {
        BOT_SLOT(BotGoal_ChooseNearbyItem);
        // The goal in args[5] may be null, unlike the goal records in most of the neighbouring
        // calls.
        return fn(ARG_INT(1), ARG_VEC(2), ARG_OPEN_ARRAY(3, int), ARG_INT(4), ARG_OPT_RECORD(5, bot_goal_record_t),
                  ARG_FLOAT(6));
    }
    case 537: {
        BOT_SLOT(BotGoal_Touching);
        return fn(ARG_VEC(1), ARG_RECORD(2, bot_goal_record_t));
    }
    case 538: {
        BOT_SLOT(BotGoal_ItemInViewButAbsent);
        return fn(ARG_INT(1), ARG_VEC(2), ARG_VEC(3), ARG_RECORD(4, bot_goal_record_t));
    }
    case 539: {
        BOT_SLOT(BotGoal_LevelItem);
        return fn(ARG_INT(1), ARG_TEXT(2), ARG_RECORD(3, bot_goal_record_t));
    }
    case 540: {
        BOT_SLOT(BotGoal_AvoidTime);
        return SV_FloatBits(fn(ARG_INT(1), ARG_INT(2)));
    }
    case 541: {
        BOT_SLOT(BotGoal_InitLevelItems);
        fn();
        return 0;
    }
    case 542: {
        BOT_SLOT(BotGoal_UpdateEntityItems);
        fn();
        return 0;
    }
    case 543: {
        BOT_SLOT(BotGoal_LoadItemWeights);
        return fn(ARG_INT(1), ARG_TEXT(2));
    }
    case 544: {
        BOT_SLOT(BotGoal_FreeItemWeights);
        fn(ARG_INT(1));
        return 0;
    }
    case 545: {
        BOT_SLOT(BotGoal_SaveWeights);
        fn(ARG_INT(1), ARG_TEXT(2));
        return 0;
    }
    case 546: {
        BOT_SLOT(BotGoal_AllocState);
        return fn(ARG_INT(1));
    }
    case 547: {
        BOT_SLOT(BotGoal_FreeState);
        fn(ARG_INT(1));
        return 0;
    }
    case 565: {
        BOT_SLOT(BotGoal_InterbreedWeights);
        fn(ARG_INT(1), ARG_INT(2), ARG_INT(3));
        return 0;
    }
    case 566: {
        BOT_SLOT(BotGoal_MutateWeights);
        fn(ARG_INT(1), ARG_FLOAT(2));
        return 0;
    }
    case 567: {
        BOT_SLOT(BotGoal_NextCampSpot);
        return fn(ARG_INT(1), ARG_RECORD(2, bot_goal_record_t));
    }
    case 568: {
        BOT_SLOT(BotGoal_MapLocation);
        return fn(ARG_TEXT(1), ARG_RECORD(2, bot_goal_record_t));
    }
    case 571: {
        BOT_SLOT(BotGoal_RemoveAvoidGoal);
        fn(ARG_INT(1), ARG_INT(2));
        return 0;
    }
    case 573: {
        BOT_SLOT(BotGoal_SetAvoidTime);
        fn(ARG_INT(1), ARG_INT(2), ARG_FLOAT(3));
        return 0;
    }

    // ------------------------------------------------ movement
    case 548: {
        BOT_SLOT(BotMove_ResetState);
        fn(ARG_INT(1));
        return 0;
    }
    case 549: {
        BOT_SLOT(BotMove_ToGoal);
        // The outcome record comes first and the move state second, so the state number is in
        // args[2] here and not in args[1].
        fn(ARG_RECORD(1, bot_move_outcome_t), ARG_INT(2), ARG_RECORD(3, bot_goal_record_t), ARG_INT(4));
        return 0;
    }
    case 550: {
        BOT_SLOT(BotMove_InDirection);
        return fn(ARG_INT(1), ARG_VEC(2), ARG_FLOAT(3), ARG_INT(4));
    }
    case 551: {
        BOT_SLOT(BotMove_ResetAvoidReach);
        fn(ARG_INT(1));
        return 0;
    }
    case 552: {
        BOT_SLOT(BotMove_ResetLastAvoidReach);
        fn(ARG_INT(1));
        return 0;
    }
    case 553: {
        BOT_SLOT(BotMove_ReachabilityArea);
        return fn(ARG_VEC(1), ARG_INT(2));
    }
    case 554: {
        BOT_SLOT(BotMove_ViewTarget);
        return fn(ARG_INT(1), ARG_RECORD(2, bot_goal_record_t), ARG_INT(3), ARG_FLOAT(4), ARG_VEC(5));
    }
    case 555: {
        BOT_SLOT(BotMove_AllocState);
        return fn();
    }
    case 556: {
        BOT_SLOT(BotMove_FreeState);
        fn(ARG_INT(1));
        return 0;
    }
    case 557: {
        BOT_SLOT(BotMove_InitState);
        fn(ARG_INT(1), ARG_RECORD(2, bot_move_setup_t));
        return 0;
    }
    case 572: {
        BOT_SLOT(BotMove_PredictVisiblePosition);
        return fn(ARG_VEC(1), ARG_INT(2), ARG_RECORD(3, bot_goal_record_t), ARG_INT(4), ARG_VEC(5));
    }
    case 574: {
        BOT_SLOT(BotMove_AddAvoidSpot);
        fn(ARG_INT(1), ARG_VEC(2), ARG_FLOAT(3), ARG_INT(4));
        return 0;
    }

    // ------------------------------------------------ weapons and selection
    case 558: {
        BOT_SLOT(BotWeapon_ChooseBest);
        return fn(ARG_INT(1), ARG_OPEN_ARRAY(2, int));
    }
    case 559: {
        BOT_SLOT(BotWeapon_GetInfo);
        fn(ARG_INT(1), ARG_INT(2), ARG_RECORD(3, weaponinfo));
        return 0;
    }
    case 560: {
        BOT_SLOT(BotWeapon_LoadWeights);
        return fn(ARG_INT(1), ARG_TEXT(2));
    }
    case 561: {
        BOT_SLOT(BotWeapon_AllocState);
        return fn();
    }
    case 562: {
        BOT_SLOT(BotWeapon_FreeState);
        fn(ARG_INT(1));
        return 0;
    }
    case 563: {
        BOT_SLOT(BotWeapon_ResetState);
        fn(ARG_INT(1));
        return 0;
    }
    case 564: {
        BOT_SLOT(GeneticParentsAndChildSelection);
        // The count stands before its array here: args[1] gives the number of floats at args[2].
        // The two parents and the child are written to three separate ints, and none of them may
        // be null.
        return fn(ARG_INT(1), ARG_ARRAY(2, 1, float), ARG_RECORD(3, int), ARG_RECORD(4, int), ARG_RECORD(5, int));
    }
    default: break;
    }
    // Catches a number that the ranges above admit but no case handles, as when a range is widened
    // first. The function has no value to return here, so it depends on Com_RaiseError not coming
    // back.
    Com_RaiseError(ERROR_DROP, "Bad game system trap: %i", number);
}

// Gives the export table as an untyped pointer, for callers that do not know its type. It is null
// before SV_BotInitBotLib and after SV_BotShutdownBotLib.
void *SV_BotLibraryExports(void) { return sv_botExports; }
