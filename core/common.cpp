// Start-up, the frame loop, the command line and the common variables.
#include "core/core_local.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

// Brings the engine up, runs it frame by frame and shuts it down. The command line is cut in place
// into separate lines, which start-up reads several times: for variables before and after the
// config files run, then for commands to queue. Com_Startup must finish before Com_RunFrame,
// because the frame reads variable records and the clock base that start-up sets. Each frame waits
// for its minimum time while taking events, runs queued commands, scales the elapsed time, then
// gives it to the server and, unless dedicated, to the client. Both functions arm
// com_recoveryPoint on entry and clear it on the way out, so a non-fatal error never jumps into a
// function that has returned.
#define MAX_CONSOLE_LINES 32

int com_frameClock;
int com_startupDone;
int com_frameNumber;
int com_gameMsec;
int com_rendererFrontMsec, com_rendererBackMsec;
int c_traces, c_brush_traces, c_patch_traces, c_pointcontents;

// The com_frameClock value at which the last frame's time was counted; the next frame's length is
// measured from it.
static int com_lastFrameTime;
static int com_frameMsec;

// These point into the caller's own text, which must stay writable and alive for as long as the
// lines are read.
static char *com_consoleLines[MAX_CONSOLE_LINES];
static int com_consoleLineCount;

// A jump buffer is valid only while the function that called setjmp on it is still running, so the
// frame and start-up each have their own.
static jmp_buf com_frameRecovery;
static jmp_buf com_startupRecovery;

cvar_record_t *com_dedicated;
cvar_record_t *com_developer;
cvar_record_t *com_logfile;
cvar_record_t *com_timescale;
cvar_record_t *com_fixedtime;
cvar_record_t *com_showtrace;
cvar_record_t *com_dropsim;
cvar_record_t *com_viewlog;
cvar_record_t *com_speeds;
cvar_record_t *com_timedemo;
cvar_record_t *com_cameraMode;
cvar_record_t *com_maxfps;
cvar_record_t *com_buildScript;
cvar_record_t *cl_paused;
cvar_record_t *sv_paused;
cvar_record_t *sv_running;
cvar_record_t *cl_running;
static cvar_record_t *com_blood;
static cvar_record_t *com_introPlayed;
static cvar_record_t *com_version;

// ---------------------------------------------------------------- command line

void Com_SplitCommandLine(char *text) {
    int inQuotes = 0;
    com_consoleLines[0] = text;
    com_consoleLineCount = 1;
    for (; *text; text++) {
        if (*text == '"') inQuotes = !inQuotes;
        if ((*text == '+' && !inQuotes) || *text == '\n' || *text == '\r') {
            // With the table full the text is left uncut, so the last line keeps the whole
            // remainder, separators included.
            if (com_consoleLineCount == MAX_CONSOLE_LINES) return;
            com_consoleLines[com_consoleLineCount++] = text + 1;
            *text = 0;
        }
    }
}

int Com_CommandLineCount(void) { return com_consoleLineCount; }
const char *Com_CommandLineAt(int n) { return n >= 0 && n < com_consoleLineCount ? com_consoleLines[n] : nullptr; }

// Tokenizes each line, which replaces the current command arguments, and stops at the first match.
int Com_SafeModeRequested(void) {
    for (int i = 0; i < com_consoleLineCount; i++) {
        Cmd_Tokenize(com_consoleLines[i]);
        if (!K_stricmp(Cmd_ArgAt(0), "safe") || !K_stricmp(Cmd_ArgAt(0), "cvar_restart")) {
            // Blanking the line makes Com_QueueCommandLineCommands pass over it, so the word is
            // not run later as a command.
            com_consoleLines[i][0] = 0;
            return 1;
        }
    }
    return 0;
}

// Applies the "set" lines for one variable, or for all of them when name is null. Lines are taken
// in order, so the last setting of a repeated variable wins. The lines stay intact, which lets
// start-up call this again after the config files.
void Com_ApplyStartupVariable(const char *name) {
    for (int i = 0; i < com_consoleLineCount; i++) {
        Cmd_Tokenize(com_consoleLines[i]);
        if (strcmp(Cmd_ArgAt(0), "set")) continue;
        if (name && strcmp(Cmd_ArgAt(1), name)) continue;
        // Copies: setting a variable may print, and printing may tokenize.
        char variable[MAX_STRING_CHARS], value[MAX_STRING_CHARS];
        K_strncpyz(variable, Cmd_ArgAt(1), sizeof(variable));
        K_strncpyz(value, Cmd_ArgAt(2), sizeof(value));
        // Only a variable that the command line brings into being is the user's,
        // and stays so each time the line is applied again; one already
        // registered by a subsystem stays that subsystem's.
        cvar_record_t *before = Cvar_Find(variable);
        // Decided before Cvar_ForceSet, which may create the record and so hide whether it was
        // there already.
        int users = !before || (before->flags & CVAR_USER_CREATED);
        Cvar_ForceSet(variable, value);
        cvar_record_t *v = Cvar_Get(variable, "", 0);
        if (users) v->flags |= CVAR_USER_CREATED;
    }
}

// Queues every non-empty line, the "set" lines too, but answers 1 only if some line does not begin
// with "set" in any letter case. "+set a 1" gives 0 and "+map x" gives 1; Com_Startup plays the
// opening cinematic only on 0.
int Com_QueueCommandLineCommands(void) {
    int added = 0;
    for (int i = 0; i < com_consoleLineCount; i++) {
        if (!com_consoleLines[i] || !com_consoleLines[i][0]) continue;
        if (K_stricmpn(com_consoleLines[i], "set", 3)) added = 1;
        Cbuf_AddText(com_consoleLines[i]);
        Cbuf_AddText("\n");
    }
    return added;
}

// ---------------------------------------------------------------- developer commands

static void Com_Error_f(void) {
    // Any argument selects the droppable error. Raising it does not come back here, so the fatal
    // one below is reached only without arguments.
    if (Cmd_ArgCount() > 1) Com_RaiseError(ERROR_DROP, "Testing drop error");
    Com_RaiseError(ERROR_FATAL, "Testing fatal error");
}

static void Com_Freeze_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("freeze <seconds>\n");
        return;
    }
    float seconds = (float)atof(Cmd_ArgAt(1));
    int start = Com_CurrentMsec();
    for (;;) {
        sys_event_t ev = Com_FetchRealEvent();
        if (ev.type != EVT_NONE) {
            // Events that arrive during the freeze are put back rather than dropped. Only an empty
            // event's time is tested, so "freeze 2" ends at the first one stamped more than 2000
            // ms after the start.
            Com_PushEvent(&ev);
            continue;
        }
        if ((ev.time - start) * 0.001f > seconds) break;
    }
}

// An abrupt end that still goes through the fatal path, so logs and the journal
// are closed and the exit status says it failed.
static void Com_Crash_f(void) { Com_RaiseError(ERROR_FATAL, "Crash test: abrupt end requested"); }

// ---------------------------------------------------------------- quit

void Com_QuitCommand(void) {
    int failed = Com_ErrorInProgress();
    if (!failed) {
        // A setting changed earlier in this frame ("seta x 1; quit") would wait for the
        // next frame's save, which never comes.
        Com_SaveConfigIfChanged();
        // The order matters: the server and client shut down while the log and the file system are
        // still open, and the file system closes last because the files depend on it.
        com_layers.server.SV_ShutdownServer("Server quit\n");
        com_layers.client.CL_Shutdown();
        Com_CloseLogAndJournal();
        com_layers.filesystem.FS_CloseAll();
        Com_PlatformExit();
    }
    // Quitting after a fatal error: the shutdown already ran, and the process
    // must not report success.
    exit(1);
}

// ---------------------------------------------------------------- frame time

int Com_ModifyFrameMsec(int msec) {
    if (com_fixedtime && com_fixedtime->integer) {
        msec = com_fixedtime->integer;
    } else if (com_timescale && com_timescale->value) {
        msec = (int)(msec * com_timescale->value);
    } else if (com_cameraMode && com_cameraMode->integer) {
        msec = (int)(msec * (com_timescale ? com_timescale->value : 0));
    }
    // Truncation can lose a short frame entirely: 11 ms at 0.05 is 0.55, cut to 0, and is raised
    // to 1 so that time still advances. A timescale of 0 is exempt, which lets camera mode hold
    // time still.
    if (msec < 1 && com_timescale && com_timescale->value) msec = 1;

    int clamp;
    if (com_dedicated && com_dedicated->integer) {
        if (msec > 500) Com_ConsolePrint("Hitch warning: %i msec frame time\n", msec);
        clamp = 5000;
    } else if (sv_running && sv_running->integer) {
        // A server running alongside a client gets the tightest limit: a 350 ms frame advances the
        // game by 200, and the rest is dropped, not carried over.
        clamp = 200;
    } else {
        clamp = 5000;
    }
    if (msec > clamp) msec = clamp;
    return msec;
}

// Returns the time in seconds and, if out is not null, fills in the local calendar fields. They
// keep the C library's conventions: months count from 0 and years from 1900. If the conversion
// fails, out is left untouched.
int Com_WallClock(int out[9]) {
    time_t now = time(nullptr);
    if (out) {
        // The C library's shared record: only the main thread asks for it.
        const struct tm *local = localtime(&now);
        if (local) {
            out[0] = local->tm_sec;
            out[1] = local->tm_min;
            out[2] = local->tm_hour;
            out[3] = local->tm_mday;
            out[4] = local->tm_mon;
            out[5] = local->tm_year;
            out[6] = local->tm_wday;
            out[7] = local->tm_yday;
            out[8] = local->tm_isdst;
        }
    }
    return (int)now;
}

// ---------------------------------------------------------------- start-up

void Com_RegisterCommonVariables(void) {
    com_maxfps = Cvar_Get("com_maxfps", "85", CVAR_ARCHIVE);
    com_blood = Cvar_Get("com_blood", "1", CVAR_ARCHIVE);
    com_developer = Cvar_Get("developer", "0", CVAR_TEMP);
    com_logfile = Cvar_Get("logfile", "0", CVAR_TEMP);
    com_timescale = Cvar_Get("timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO);
    com_fixedtime = Cvar_Get("fixedtime", "0", CVAR_CHEAT);
    com_showtrace = Cvar_Get("com_showtrace", "0", CVAR_CHEAT);
    com_dropsim = Cvar_Get("com_dropsim", "0", CVAR_CHEAT);
    com_viewlog = Cvar_Get("viewlog", "0", CVAR_CHEAT);
    com_speeds = Cvar_Get("com_speeds", "0", 0);
    com_timedemo = Cvar_Get("timedemo", "0", CVAR_CHEAT);
    com_cameraMode = Cvar_Get("com_cameraMode", "0", CVAR_CHEAT);
    cl_paused = Cvar_Get("cl_paused", "0", CVAR_ROM);
    sv_paused = Cvar_Get("sv_paused", "0", CVAR_ROM);
    sv_running = Cvar_Get("sv_running", "0", CVAR_ROM);
    cl_running = Cvar_Get("cl_running", "0", CVAR_ROM);
    com_buildScript = Cvar_Get("com_buildScript", "0", 0);
    com_introPlayed = Cvar_Get("com_introplayed", "0", CVAR_ARCHIVE);
    // The switch that skips the question before a native library from the home directory
    // is loaded: set at start only, never by a server's system info.
    Cvar_Get("com_blindlyLoadDLLs", "0", CVAR_INIT);
}

void Com_Startup(char *commandLine) {
    Com_ConsolePrint("%s %s %s\n", BROMAK_VERSION, BROMAK_PLATFORM, BROMAK_DATE);

    // setjmp answers 0 when first called and non-zero when an error jumps back here.
    if (setjmp(com_startupRecovery)) {
        // A non-fatal error during start-up: there is no frame to return to.
        com_recoveryPoint = nullptr;
        Com_SetErrorInProgress();
        Com_PlatformFatalError("Error during initialization");
    }
    com_recoveryPoint = &com_startupRecovery;

    Com_ClearEventRing();
    // The small zone comes first because it holds the texts of variables and the names of
    // commands, which the following calls register.
    Z_InitSmallZone();
    Cvar_RegisterBuiltins();
    Com_SplitCommandLine(commandLine);
    Cbuf_Reset();
    Z_InitMainZone();
    Cmd_RegisterBuiltins();

    // Applied before the file system starts, so that settings given on the command line are
    // already in place when it does.
    Com_ApplyStartupVariable(nullptr);
    Com_ApplyStartupVariable("developer");

    com_layers.client.Keys_InitCommands();
    com_layers.filesystem.FS_StartFileSystem();
    Com_OpenJournal();

    Cbuf_AddText("exec default.cfg\n");
    // Safe mode leaves out only this file. The three run in the order queued, so a later file
    // overrides an earlier one.
    if (!Com_SafeModeRequested()) Cbuf_AddText("exec vzconfig.cfg\n");
    Cbuf_AddText("exec autoexec.cfg\n");
    Cbuf_ExecuteAll();

    // The config files may have changed the same variables; applying the command line again gives
    // it the last word.
    Com_ApplyStartupVariable(nullptr);

    com_dedicated = Cvar_Get("dedicated", "0", CVAR_LATCH);
    Hunk_Init();
    // Running the config files can mark archived variables as changed; clearing the bit keeps mere
    // loading from counting as a change to save.
    cvar_changedFlags &= ~CVAR_ARCHIVE;

    Com_RegisterCommonVariables();

    if (com_dedicated->integer && !com_viewlog->integer) Cvar_ForceSet("viewlog", "1");

    // Tested once, here: turning developer on later does not add these commands.
    if (com_developer->integer) {
        Cmd_AddCommand("error", Com_Error_f);
        Cmd_AddCommand("crash", Com_Crash_f);
        Cmd_AddCommand("freeze", Com_Freeze_f);
    }
    Cmd_AddCommand("quit", Com_QuitCommand);
    Cmd_AddCommand("changeVectors", com_layers.net.MSG_ChangeVectorsCommand);
    Com_RegisterConfigCommands();

    com_version = Cvar_Get("version", Com_FormatTemp("%s %s %s", BROMAK_VERSION, BROMAK_PLATFORM, BROMAK_DATE),
                           CVAR_ROM | CVAR_SERVERINFO);

    com_layers.platform.Sys_InitPlatform();
    // Keeps the low 16 bits of the clock, so the value fits 0 to 65535: 70000 ms gives 4464.
    com_layers.net.Netchan_Startup(Com_CurrentMsec() & 0xffff);
    com_layers.vm.VM_InitSystem();
    com_layers.server.SV_InitServer();

    // Otherwise the first frame would see a change of mode and start the client a second time.
    com_dedicated->modified = 0;
    if (!com_dedicated->integer) {
        com_layers.client.CL_Startup();
        com_layers.platform.Sys_ShowConsole(com_viewlog->integer, 0);
    }

    com_frameClock = Com_CurrentMsec();
    // The first frame measures from here, not from the clock's origin (which
    // would make it a hitch of the whole system uptime).
    com_lastFrameTime = com_frameClock;

    // The queueing call stands first so that it runs on a dedicated server too; swapped, && would
    // skip it and lose the command line's commands.
    if (!Com_QueueCommandLineCommands() && !com_dedicated->integer) {
        Cbuf_AddText("cinematic kelvarlogo.RoQ\n");
        if (!com_introPlayed->integer) {
            // com_introplayed is archived, so the intro is set as the next map only until this
            // value has been saved.
            Cvar_ForceSet(com_introPlayed->name, "1");
            Cvar_ForceSet("nextmap", "cinematic intro.RoQ");
        }
    }

    Cvar_ForceSet("r_uiFullScreen", "1");
    com_layers.client.CL_StartModules();
    Cvar_ForceSet("ui_singlePlayerActive", "0");

    com_startupDone = 1;
    Com_ConsolePrint("--- Common Initialization Complete ---\n");
    // Start-up's frame ends here: until the first frame arms its own point, an
    // error has nowhere to resume and is fatal.
    com_recoveryPoint = nullptr;
}

// ---------------------------------------------------------------- frame

void Com_RunFrame(void) {
    if (setjmp(com_frameRecovery)) {
        // An error abandoned the frame; the next call starts a fresh one.
        com_recoveryPoint = nullptr;
        return;
    }
    com_recoveryPoint = &com_frameRecovery;

    // Runs after the recovery point is armed, so a non-fatal error while saving abandons this
    // frame instead of ending the program.
    Com_SaveConfigIfChanged();

    if (com_viewlog->modified) {
        if (!com_dedicated->value) com_layers.platform.Sys_ShowConsole(com_viewlog->integer, 0);
        com_viewlog->modified = 0;
    }

    int timeBeforeFirstEvents = 0, timeBeforeServer = 0, timeBeforeEvents = 0;
    int timeBeforeClient = 0, timeAfter = 0;
    if (com_speeds->integer) timeBeforeFirstEvents = com_layers.platform.Sys_ElapsedMsec();

    int minMsec;
    // A com_maxfps below 1 is caught here, which also keeps the division below from dividing by
    // zero.
    if (com_dedicated->integer || com_maxfps->integer < 1 || com_timedemo->integer) {
        minMsec = 1;
    } else {
        // Whole milliseconds: the default 85 gives 11. Above 1000 the result is 0, so the wait
        // loop passes once and msec may be 0.
        minMsec = 1000 / com_maxfps->integer;
    }

    int msec;
    do {
        com_frameClock = Com_EventLoop();
        // If the clock steps back, the base follows it and msec becomes 0; a negative length would
        // hold the loop until the clock caught up.
        if (com_lastFrameTime > com_frameClock) com_lastFrameTime = com_frameClock;
        msec = com_frameClock - com_lastFrameTime;
    } while (msec < minMsec);

    Cbuf_ExecuteAll();

    // Set to the end of the wait, not to the present, so time spent running the commands above
    // counts towards the next frame.
    com_lastFrameTime = com_frameClock;
    com_frameMsec = msec;
    msec = Com_ModifyFrameMsec(msec);

    if (com_speeds->integer) timeBeforeServer = com_layers.platform.Sys_ElapsedMsec();
    com_layers.server.SV_RunFrame(msec);

    if (com_dedicated->modified) {
        // Called for its effect on the record alone. The modified mark is cleared after it, so
        // that nothing it leaves there switches the mode again next frame.
        Cvar_Get("dedicated", "0", 0);
        com_dedicated->modified = 0;
        if (com_dedicated->integer) {
            com_layers.client.CL_Shutdown();
            com_layers.platform.Sys_ShowConsole(1, 1);
        } else {
            com_layers.client.CL_Startup();
            com_layers.platform.Sys_ShowConsole(com_viewlog->integer, 0);
        }
    }

    if (!com_dedicated->integer) {
        if (com_speeds->integer) timeBeforeEvents = com_layers.platform.Sys_ElapsedMsec();
        // A second pass picks up input and packets that came in during the server's frame, so the
        // client works on them now rather than a frame later.
        Com_EventLoop();
        Cbuf_ExecuteAll();
        if (com_speeds->integer) timeBeforeClient = com_layers.platform.Sys_ElapsedMsec();
        com_layers.client.CL_RunFrame(msec);
        if (com_speeds->integer) timeAfter = com_layers.platform.Sys_ElapsedMsec();
    }

    if (com_speeds->integer && com_dedicated->integer) {
        // No client ran: only the server's part of the frame was measured.
        int after = com_layers.platform.Sys_ElapsedMsec();
        Com_ConsolePrint("frame:%i all:%3i sv:%3i ev:%3i gm:%3i\n", com_frameNumber, after - timeBeforeServer,
                         after - timeBeforeServer - com_gameMsec, timeBeforeServer - timeBeforeFirstEvents,
                         com_gameMsec);
    } else if (com_speeds->integer) {
        // With stamps 100, 102, 110, 111 and 121, and 3 ms game, 4 front and 2 back: all is 19, sv
        // 5, ev 3 and cl 4. The first event stretch, which includes the wait for the frame's
        // minimum time, counts in ev but not in all.
        int all = timeAfter - timeBeforeServer;
        int sv = timeBeforeEvents - timeBeforeServer - com_gameMsec;
        int ev = (timeBeforeServer - timeBeforeFirstEvents) + (timeBeforeClient - timeBeforeEvents);
        int cl = timeAfter - timeBeforeClient - (com_rendererFrontMsec + com_rendererBackMsec);
        Com_ConsolePrint("frame:%i all:%3i sv:%3i ev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", com_frameNumber, all, sv, ev,
                         cl, com_gameMsec, com_rendererFrontMsec, com_rendererBackMsec);
    }

    if (com_showtrace->integer) {
        Com_ConsolePrint("%4i traces  (%ib %ip) %4i points\n", c_traces, c_brush_traces, c_patch_traces,
                         c_pointcontents);
        c_traces = 0;
        c_brush_traces = 0;
        c_patch_traces = 0;
        c_pointcontents = 0;
    }

    // Reached only by frames that run to the end; one abandoned by an error is not counted.
    com_frameNumber++;
    // The frame is over: an error raised between frames must not jump into it.
    com_recoveryPoint = nullptr;
}
