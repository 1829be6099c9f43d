// Client start-up and shutdown, the renderer binding, module start and stop, and the
// small informational commands.
#include "client/client_local.h"
#include "collision/collision.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "vm/vm.h"

#include <stdio.h>
#include <string.h>

// Brings the client up, holds its links to the renderer, sound, UI and client game, and tears them
// down again in an order that keeps none of them running over freed memory. CL_Startup registers
// variables and commands and binds the renderer into cl_re; CL_StartModules then starts what is
// missing, guided by the started flags in cls. Restarts work by stopping modules, clearing those
// flags, giving back the hunk and calling CL_StartModules again, so a flag must be cleared
// whenever its subsystem goes down. CL_Shutdown undoes the whole and zeroes cls, which lets the
// client start again in the same process.
client_static_t cls;
client_game_t cl;
client_connection_t clconn;
render_exports_t cl_re;

// Read by CL_InitRenderer each time it binds, so it has to stay valid across vid_restart.
static renderer_entry_t cl_rendererEntry = R_GetRendererAPI;
// Nonzero while CL_Shutdown is running, so that a call arriving from inside its own teardown
// returns early.
static int cl_shutdownInProgress;

// Takes effect at the next CL_InitRenderer; a renderer already bound in cl_re is left as it is.
// Passing null makes that next bind fail with a fatal error.
void CL_SetRendererEntry(renderer_entry_t entry) { cl_rendererEntry = entry; }

// ---------------------------------------------------------------- command registration

// Names are kept as given (literals or strings that outlive the client).
#define MAX_CLIENT_COMMANDS 128
static const char *cl_registeredCommands[MAX_CLIENT_COMMANDS];
static int cl_registeredCommandCount;

// Registers a command and remembers its name so that CL_RemoveRegisteredCommands can delete it
// later. A name already in the list goes to Cmd_AddCommand again but gets no second slot, which
// keeps the list free of duplicates. The comparison is case-sensitive.
void CL_AddCommand(const char *name, command_handler_t handler) {
    for (int i = 0; i < cl_registeredCommandCount; i++) {
        if (!strcmp(cl_registeredCommands[i], name)) {
            Cmd_AddCommand(name, handler);   // reports the double registration
            return;
        }
    }
    // The error call is relied on not to return, since the store below would otherwise write one
    // past the end of the array.
    if (cl_registeredCommandCount == MAX_CLIENT_COMMANDS)
        Com_RaiseError(ERROR_FATAL, "CL_AddCommand: too many client commands");
    cl_registeredCommands[cl_registeredCommandCount++] = name;
    Cmd_AddCommand(name, handler);
}

// Zeroing the count lets the next CL_Startup fill the list from slot 0 instead of finding its own
// old names as duplicates.
void CL_RemoveRegisteredCommands(void) {
    for (int i = 0; i < cl_registeredCommandCount; i++) Cmd_DeleteCommand(cl_registeredCommands[i]);
    cl_registeredCommandCount = 0;
}

// ---------------------------------------------------------------- variables

struct client_variable_t {
    cvar_record_t **record;   // null: registered for the modules only
    const char *name;
    const char *value;
    int flags;
};

// CL_Startup walks this table and stores each record through the first field, so the cl_ and m_
// pointers named here are not set by this table until then. The flags matter elsewhere in the
// file: entries with CVAR_USERINFO are what clientinfo prints.
static const client_variable_t cl_variables[] = {
    {&cl_noprint, "cl_noprint", "0", 0},
    {&cl_motd, "cl_motd", "1", 0},
    {&cl_timeout, "cl_timeout", "200", 0},
    {&cl_timeNudge, "cl_timeNudge", "0", CVAR_TEMP},
    {&cl_shownet, "cl_shownet", "0", CVAR_TEMP},
    {&cl_showSend, "cl_showSend", "0", CVAR_TEMP},
    {&cl_showTimeDelta, "cl_showTimeDelta", "0", CVAR_TEMP},
    {&cl_freezeDemo, "cl_freezeDemo", "0", CVAR_TEMP},
    {nullptr, "rconPassword", "", CVAR_TEMP},
    {nullptr, "activeAction", "", CVAR_TEMP},
    {&cl_timedemo, "timedemo", "0", 0},
    {&cl_avidemo, "cl_avidemo", "0", 0},
    {&cl_forceavidemo, "cl_forceavidemo", "0", 0},
    {nullptr, "rconAddress", "", 0},
    {&cl_yawspeed, "cl_yawspeed", "140", CVAR_ARCHIVE},
    {&cl_pitchspeed, "cl_pitchspeed", "140", CVAR_ARCHIVE},
    {&cl_anglespeedkey, "cl_anglespeedkey", "1.5", 0},
    {&cl_maxpackets, "cl_maxpackets", "30", CVAR_ARCHIVE},
    {&cl_packetdup, "cl_packetdup", "1", CVAR_ARCHIVE},
    {&cl_run, "cl_run", "1", CVAR_ARCHIVE},
    {&cl_sensitivity, "sensitivity", "5", CVAR_ARCHIVE},
    {&cl_mouseAccel, "cl_mouseAccel", "0", CVAR_ARCHIVE},
    {&cl_freelook, "cl_freelook", "1", CVAR_ARCHIVE},
    {&cl_showmouserate, "cl_showmouserate", "0", 0},
    {&cl_allowDownload, "cl_allowDownload", "0", CVAR_ARCHIVE},
    {&cl_conXOffset, "cl_conXOffset", "0", 0},
    {&cl_inGameVideo, "r_inGameVideo", "1", CVAR_ARCHIVE},
    {&cl_serverStatusResendTime, "cl_serverStatusResendTime", "750", 0},
    {nullptr, "cg_autoswitch", "1", CVAR_ARCHIVE},
    {&m_pitch, "m_pitch", "0.022", CVAR_ARCHIVE},
    {&m_yaw, "m_yaw", "0.022", CVAR_ARCHIVE},
    {&m_forward, "m_forward", "0.25", CVAR_ARCHIVE},
    {&m_side, "m_side", "0.25", CVAR_ARCHIVE},
    {&m_filter, "m_filter", "0", CVAR_ARCHIVE},
    {nullptr, "cl_motdString", "", CVAR_ROM},
    {&cl_maxPing, "cl_maxPing", "800", CVAR_ARCHIVE},
    // the player's identity
    {nullptr, "name", "UnnamedPlayer", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "rate", "3000", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "snaps", "20", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "model", "dorvo", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "headmodel", "dorvo", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "team_model", "vedra", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "team_headmodel", "*vedra", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "g_redTeam", "Drovans", CVAR_ARCHIVE | CVAR_SERVERINFO},
    {nullptr, "g_blueTeam", "Thelians", CVAR_ARCHIVE | CVAR_SERVERINFO},
    {nullptr, "color1", "4", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "color2", "5", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "handicap", "100", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "teamtask", "0", CVAR_USERINFO},
    {nullptr, "sex", "male", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "password", "", CVAR_USERINFO},
    {nullptr, "cg_predictItems", "1", CVAR_ARCHIVE | CVAR_USERINFO},
    {nullptr, "cg_viewsize", "100", CVAR_ARCHIVE},
};

// ---------------------------------------------------------------- informational commands

// Whether the dynamic loader, the C library, SDL or the GL libraries read this name to
// choose a library (or a directory of them) to load into the process.
int CL_EnvironmentNameChoosesLibraries(const char *name) {
    // Matched without regard to case and only at the start of the name, so "ld_preload" is caught
    // by "LD_" while "OLD_PATH" is not.
    static const char *const prefixes[] = {"LD_", "LIBGL_", "__GLX_", "__EGL_", "MESA_LOADER_", "GCONV_", "GALLIUM_"};
    for (const char *prefix : prefixes)
        if (!K_stricmpn(name, prefix, (int)strlen(prefix))) return 1;
    // SDL names are too varied for a plain prefix test, since most are harmless settings. The name
    // is upper-cased first because strstr is case-sensitive: "sdl_videodriver" becomes
    // "SDL_VIDEODRIVER", contains "DRIVER" and returns 1.
    if (!K_stricmpn(name, "SDL_", 4)) {
        char upper[MAX_STRING_CHARS];
        K_strncpyz(upper, name, sizeof(upper));
        for (char *c = upper; *c; c++) *c = (char)K_ToUpper(*c);
        // SDL_OPENGL_LIBRARY, SDL_VIDEO_GL_DRIVER, SDL_VIDEO_EGL_DRIVER, SDL_VULKAN_LIBRARY,
        // SDL_OPENGL_ES_DRIVER and their like name library files.
        if (strstr(upper, "LIBRARY") || strstr(upper, "DRIVER")) return 1;
    }
    return 0;
}

// Sets a process environment variable. Console text reaches this from modules too, so
// the name must be a plain one and an over-long text is refused rather than cut; names
// that choose the libraries the process loads are never set from here.
static void CL_Setenv_f(void) {
    int argc = Cmd_ArgCount();
    if (argc < 2) return;
    const char *name = Cmd_ArgAt(1);
    // An equals sign is refused because the text is later split at its first one: a name of "A=B"
    // would end up setting A.
    if (!name[0] || strchr(name, '=')) {
        Com_ConsolePrint("setenv: bad variable name\n");
        return;
    }
    // Applies only when a value is given, so the two-argument form can still print such a
    // variable.
    if (argc > 2 && CL_EnvironmentNameChoosesLibraries(name)) {
        Com_ConsolePrint("setenv: %s chooses libraries to load; not set\n", name);
        return;
    }
    if (argc == 2) {
        char value[MAX_STRING_CHARS];
        if (Sys_GetEnvironment(name, value, sizeof(value)))
            Com_ConsolePrint("%s=%s\n", name, value);
        else
            Com_ConsolePrint("%s undefined\n", name);
        return;
    }
    char text[MAX_STRING_CHARS];
    // snprintf returns the length it wanted, not what it stored, so length reaches the buffer size
    // as soon as something is cut. The loop condition then stops before the remaining size could
    // drop to zero or below. For "setenv A b c" the text grows from "A=" to "A=b " to "A=b c ", 6
    // characters.
    int length = snprintf(text, sizeof(text), "%s=", name);
    for (int i = 2; i < argc && length < (int)sizeof(text); i++)
        length += snprintf(text + length, sizeof(text) - length, "%s ", Cmd_ArgAt(i));
    // Passing this test also guarantees that the equals sign written after the name is in the
    // buffer, so the strchr below cannot return null.
    if (length >= (int)sizeof(text)) {
        Com_ConsolePrint("setenv: text too long\n");
        return;
    }
    // Values are split at the equals sign; the text ends in a blank as the command made it.
    char *equals = strchr(text, '=');
    *equals = 0;
    Sys_SetEnvironment(text, equals + 1);
}

// Sets the body and head models together so they match; without a name, or with an empty one, it
// prints the current model instead.
static void CL_Model_f(void) {
    const char *name = Cmd_ArgAt(1);
    if (Cmd_ArgCount() >= 2 && name[0]) {
        Cvar_ForceSet("model", name);
        Cvar_ForceSet("headmodel", name);
        return;
    }
    char current[256];
    Cvar_CopyStringValue("model", current, sizeof(current));
    Com_ConsolePrint("model is set to %s\n", current);
}

static void CL_Clientinfo_f(void) {
    Com_ConsolePrint("--------- Client Information ---------\n");
    Com_ConsolePrint("state: %i\n", cls.state);
    Com_ConsolePrint("Server: %s\n", cls.servername);
    Com_ConsolePrint("User info settings:\n");
    Info_PrintPairs(Cvar_BuildInfoString(CVAR_USERINFO));
    Com_ConsolePrint("--------------------------------------\n");
}

static void CL_Configstrings_f(void) {
    // The strings belong to the game state held in cl, which is shown only once the connection is
    // fully active.
    if (cls.state != CONN_ACTIVE) {
        Com_ConsolePrint("Not connected to a server.\n");
        return;
    }
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        // Offsets index into the shared stringData block; zero marks a string that is not set, and
        // such entries are skipped.
        int offset = cl.gameState.stringOffsets[i];
        if (offset) Com_ConsolePrint("%4i: %s\n", i, cl.gameState.stringData + offset);
    }
}

static void CL_OpenedPaks_f(void) { Com_ConsolePrint("Opened PKX Names: %s\n", FS_ListLoadedPakNames()); }
static void CL_ReferencedPaks_f(void) { Com_ConsolePrint("Referenced PKX Names: %s\n", FS_ListReferencedPakNames()); }
static void CL_ShowIP_f(void) { Sys_PrintLocalAddresses(); }

// ---------------------------------------------------------------- renderer

void CL_RendererPrintf(int level, const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (level == PRINT_ALL)
        Com_ConsolePrint("%s", text);
    else if (level == PRINT_WARNING)
        Com_ConsolePrint("^3%s", text);
    else if (level == PRINT_DEVELOPER)
        Com_DeveloperPrint("^1%s", text);
}

// Tagged zone memory, paired with Z_Free in the renderer's import table.
void *CL_RendererMalloc(int size) { return Z_TagMalloc(size, TAG_RENDERER); }

// Gives the renderer a clock that follows timescale: 1000 elapsed milliseconds at a timescale of
// 0.5 come out as 500.
int CL_ScaledMsec(void) { return (int)(Sys_ElapsedMsec() * Cvar_FloatValue("timescale")); }

static void CL_RendererSetVariable(const char *name, const char *value) { Cvar_ForceSet(name, value); }

// Fills the import table, hands it to the entry function and copies the returned exports into
// cl_re. It must run before CL_StartModules, which calls through cl_re.
void CL_InitRenderer(void) {
    Com_ConsolePrint("----- Initializing Renderer ----\n");
    // Lives on this stack frame and is not zeroed. The renderer has to copy what it keeps, and a
    // field added to the struct holds garbage until it is assigned here.
    render_imports_t ri;
    ri.Printf = CL_RendererPrintf;
    // The same function: clang keeps the slot's noreturn attribute in the pointer type.
    ri.Error = reinterpret_cast<decltype(ri.Error)>(Com_RaiseError);
    ri.Milliseconds = CL_ScaledMsec;
    ri.Hunk_Alloc = Hunk_Alloc;
    ri.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    ri.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    ri.Malloc = CL_RendererMalloc;
    ri.Free = Z_Free;
    ri.Cvar_Get = Cvar_Get;
    ri.Cvar_Set = CL_RendererSetVariable;
    ri.Cmd_AddCommand = Cmd_AddCommand;
    ri.Cmd_RemoveCommand = Cmd_DeleteCommand;
    ri.Cmd_Argc = Cmd_ArgCount;
    ri.Cmd_Argv = Cmd_ArgAt;
    ri.Cmd_ExecuteText = Cbuf_ExecuteText;
    ri.CM_DrawDebugSurface = CM_DrawPatchDebugSurface;
    ri.FS_FileIsInPak = FS_PakContainsFile;
    ri.FS_ReadFile = FS_ReadFile;
    ri.FS_FreeFile = FS_FreeFile;
    ri.FS_ListMatchingFiles = FS_ListMatchingFiles;
    ri.FS_ReleaseFileList = FS_ReleaseFileList;
    ri.FS_WriteFile = FS_WriteFile;
    ri.FS_FileIsPresent = FS_FileIsPresent;
    ri.CIN_UploadCinematic = CIN_Upload;
    ri.CIN_PlayCinematic = SCR_PlayCinematic;
    ri.CIN_RunCinematic = CIN_Run;
    render_exports_t *exports = cl_rendererEntry ? cl_rendererEntry(REF_API_VERSION, &ri) : nullptr;
    Com_ConsolePrint("-------------------------------\n");
    // A null result covers both a missing entry function and an entry that refused, for example
    // over REF_API_VERSION; it must be caught before the copy below dereferences it.
    if (!exports) Com_RaiseError(ERROR_FATAL, "Couldn't initialize refresh");
    cl_re = *exports;
    Cvar_ForceSet("cl_paused", "0");
}

// StartRegistration comes first because it fills cls.glconfig, whose window width is needed for
// the console field at the end. With 8 pixels to a character and 2 columns held back, a 640 pixel
// window gives 640 / 8 - 2 = 78.
void CL_StartRendererMedia(void) {
    cl_re.StartRegistration(&cls.glconfig);
    cls.charSetShader = cl_re.RegisterShader("gfx/2d/bigchars");
    cls.whiteShader = cl_re.RegisterShader("white");
    cls.consoleShader = cl_re.RegisterShader("console");
    Console_SetFieldWidth(cls.glconfig.windowWidth / 8 - 2);
}

// Zeroing cl_re makes a second call harmless, as Shutdown is then null, and leaves nothing
// callable until CL_InitRenderer binds again.
void CL_ShutdownRenderer(void) {
    if (cl_re.Shutdown) cl_re.Shutdown(1);
    memset(&cl_re, 0, sizeof(cl_re));
}

// ---------------------------------------------------------------- modules

void CL_StartModules(void) {
    // Does nothing until CL_Startup has set cl_running, which happens after the renderer is bound.
    if (!cl_running || !cl_running->integer) return;
    if (!cls.rendererStarted) {
        cls.rendererStarted = 1;
        CL_StartRendererMedia();
    }
    if (!cls.soundStarted) {
        cls.soundStarted = 1;
        S_Startup();
    }
    if (!cls.soundRegistered) {
        cls.soundRegistered = 1;
        S_StartRegistration();
    }
    if (!cls.uiStarted) {
        cls.uiStarted = 1;
        CL_InitUI();
    }
}

// Stops the modules but keeps the renderer bound: Shutdown gets 0 rather than 1 and cl_re is not
// cleared, so CL_StartModules can follow without CL_InitRenderer. soundStarted also stays set, so
// only sound registration is repeated, not S_Startup.
static void CL_StopModulesForReload(void) {
    S_MuteAll();
    CL_StopCgameModule();
    CL_StopUIModule();
    if (cl_re.Shutdown) cl_re.Shutdown(0);
    cls.uiStarted = 0;
    cls.cgameStarted = 0;
    cls.rendererStarted = 0;
    cls.soundRegistered = 0;
}

void CL_ShutdownModules(void) { CL_StopModulesForReload(); }

static void CL_ReturnHunk(void) {
    // With a server running in this process the hunk goes back only to its mark and the collision
    // map is left alone, since the server still needs its level. Otherwise both are cleared.
    if (sv_running && sv_running->integer) {
        Hunk_ResetToMark();
    } else {
        Hunk_Clear();
        CM_ResetMap();
    }
}

// The order is essential: modules stop before the hunk they use is given back, and start again
// only afterwards.
void CL_ResetMemory(void) {
    CL_StopModulesForReload();
    CL_ReturnHunk();
    CL_StartModules();
}

// Unlike CL_ResetMemory, this drops the renderer binding altogether and builds it anew, then
// brings the client game back if a level was in progress.
static void CL_VidRestart_f(void) {
    S_StopAll();
    CL_StopUIModule();
    CL_StopCgameModule();
    CL_ShutdownRenderer();
    CL_QueueReliableCommand("vdr");
    // The file system is renewed while the renderer and modules are down, so their reloading below
    // reads from the refreshed paks.
    FS_ResetPakReferences(6);
    FS_RestartIfGameChanged(clconn.checksumFeed);
    // CL_StartModules skips whatever is still flagged, so these must be cleared by hand here.
    // soundStarted is left alone because S_StopAll silences sound without shutting it down.
    cls.rendererStarted = 0;
    cls.uiStarted = 0;
    cls.cgameStarted = 0;
    cls.soundRegistered = 0;
    Cvar_ForceSet("cl_paused", "0");
    if (sv_running && sv_running->integer)
        Hunk_ResetToMark();
    else
        Hunk_Clear();
    // CL_ShutdownRenderer zeroed cl_re, so the binding has to be restored before CL_StartModules
    // registers media through it.
    CL_InitRenderer();
    CL_StartModules();
    // The client game is wanted only from loading through active play; in other states the restart
    // ends with the UI alone.
    if (cls.state >= CONN_LOADING && cls.state <= CONN_ACTIVE) {
        cls.cgameStarted = 1;
        CL_InitCGame();
        CL_SendPureReport();
    }
}

// Sound is started directly because CL_VidRestart_f leaves soundStarted set. The video restart
// then clears soundRegistered, so sounds are registered again with the new sound system.
static void CL_SndRestart_f(void) {
    S_ShutdownSound();
    S_Startup();
    CL_VidRestart_f();
}

// ---------------------------------------------------------------- start-up and shutdown

struct client_command_t {
    const char *name;
    command_handler_t handler;
};

static const client_command_t cl_commands[] = {
    {"cmd", CL_ForwardToServer_f},
    {"configstrings", CL_Configstrings_f},
    {"clientinfo", CL_Clientinfo_f},
    {"snd_restart", CL_SndRestart_f},
    {"vid_restart", CL_VidRestart_f},
    {"disconnect", CL_Disconnect_f},
    {"record", CL_Record_f},
    {"demo", CL_PlayDemo_f},
    {"cinematic", CL_PlayCinematic_f},
    {"stoprecord", CL_StopRecord_f},
    {"connect", CL_Connect_f},
    {"reconnect", CL_Reconnect_f},
    {"localservers", CL_LocalServers_f},
    {"globalservers", CL_GlobalServers_f},
    {"rcon", CL_Rcon_f},
    {"setenv", CL_Setenv_f},
    {"ping", CL_Ping_f},
    {"serverstatus", CL_ServerStatus_f},
    {"showip", CL_ShowIP_f},
    {"fs_openedList", CL_OpenedPaks_f},
    {"fs_referencedList", CL_ReferencedPaks_f},
    {"model", CL_Model_f},
};

// Variables come before commands and the renderer, so later steps can use their records. Commands
// are in place before Cbuf_ExecuteAll runs buffered text that may name them. cl_running is set
// last, which holds back CL_StartModules until everything it needs exists.
void CL_Startup(void) {
    Com_ConsolePrint("----- Client Initialization -----\n");
    Console_Init();
    memset(&cl, 0, sizeof(cl));
    cls.state = CONN_DISCONNECTED;
    cls.realTime = 0;
    CL_RegisterInputCommands();
    for (const client_variable_t &v : cl_variables) {
        cvar_record_t *record = Cvar_Get(v.name, v.value, v.flags);
        if (v.record) *v.record = record;
    }
    for (const client_command_t &c : cl_commands) CL_AddCommand(c.name, c.handler);
    CL_InitRenderer();
    SCR_RegisterVariables();
    Cbuf_ExecuteAll();
    Cvar_ForceSet("cl_running", "1");
    Com_ConsolePrint("----- Client Initialization Complete -----\n");
}

void CL_Shutdown(void) {
    Com_ConsolePrint("----- CL_Shutdown -----\n");
    if (cl_shutdownInProgress) {
        // Written straight to stdout rather than through the console.
        fputs("recursive shutdown\n", stdout);
        return;
    }
    cl_shutdownInProgress = 1;
    // The connection is dropped first, while the modules and renderer are still up.
    CL_DropConnection(1);
    // A client started again in this process (dedicated set and cleared) must not find
    // the last one's client game module still loaded over a cleared hunk, nor its
    // browser requests still waiting.
    CL_StopCgameModule();
    Browser_Shutdown();
    S_ShutdownSound();
    CL_ShutdownRenderer();
    CL_StopUIModule();
    // Without this a later CL_Startup would register each command a second time.
    CL_RemoveRegisteredCommands();
    Cvar_ForceSet("cl_running", "0");
    cl_shutdownInProgress = 0;
    // Clears the started flags along with everything else in cls, so the next CL_StartModules
    // starts every subsystem afresh.
    memset(&cls, 0, sizeof(cls));
    Com_ConsolePrint("-----------------------\n");
}
