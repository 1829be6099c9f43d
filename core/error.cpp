// Error raising: drop errors resume at the armed recovery point (frame top or
// start-up), fatal ones end the program. Bursts and errors during error handling
// become fatal.
#include "core/core_local.h"
#include "core/zone_local.h"

#include <stdio.h>
#include <string.h>

jmp_buf *com_recoveryPoint;
int com_lastErrorCode;

static char com_errorText[MAX_PRINT_MSG];
static int com_errorEntered;
static int com_lastErrorTime = -100000;   // the first error starts no burst
static int com_quickErrorCount;

#define MAX_ERROR_RESET_HOOKS 16
static void (*com_errorResetHooks[MAX_ERROR_RESET_HOOKS])(void);
static int com_errorResetHookCount;

void Com_AddErrorResetHook(void (*hook)(void)) {
    for (int i = 0; i < com_errorResetHookCount; i++) {
        if (com_errorResetHooks[i] == hook) return;
    }
    if (com_errorResetHookCount == MAX_ERROR_RESET_HOOKS) {
        Com_RaiseError(ERROR_FATAL, "Com_AddErrorResetHook: too many hooks");
    }
    com_errorResetHooks[com_errorResetHookCount++] = hook;
}

int Com_ErrorInProgress(void) { return com_errorEntered; }

const char *Com_LastErrorMessage(void) { return com_errorText; }

void Com_ResetErrorState(void) {
    com_errorEntered = 0;
    com_lastErrorTime = -100000;
    com_quickErrorCount = 0;
    com_errorText[0] = 0;
}

void Com_CloseLogAndJournal(void) {
    Com_CloseLogFile();
    if (com_journalFile) {
        com_layers.filesystem.FS_CloseFile(com_journalFile);
        com_journalFile = 0;
    }
}

[[noreturn]] static void Com_ResumeAtRecoveryPoint(int code) {
    for (int i = 0; i < com_errorResetHookCount; i++) com_errorResetHooks[i]();
    com_errorEntered = 0;
    com_lastErrorCode = code;
    longjmp(*com_recoveryPoint, code);
}

void Com_RaiseError(int code, const char *fmt, ...) {
    cvar_record_t *buildScript = com_buildScript ? com_buildScript : Cvar_Find("com_buildScript");
    if (buildScript && buildScript->integer) code = ERROR_FATAL;

    com_layers.filesystem.FS_SetPureLoadedPaks("", "");

    int now = com_layers.platform.Sys_ElapsedMsec();
    if (now - com_lastErrorTime < 100) {
        if (++com_quickErrorCount > 3) code = ERROR_FATAL;
    } else {
        com_quickErrorCount = 0;
    }
    com_lastErrorTime = now;

    // With no frame or start-up to resume, every error ends the program.
    if (!com_recoveryPoint) code = ERROR_FATAL;

    if (com_errorEntered) {
        Com_PlatformFatalError("recursive error after: %s", com_errorText);
    }
    com_errorEntered = 1;

    va_list ap;
    va_start(ap, fmt);
    vsnprintf(com_errorText, sizeof(com_errorText), fmt, ap);
    va_end(ap);

    // A capture belongs to the code being abandoned; its buffer may be a frame the
    // jump is about to discard, and later output must not go to its requester.
    Com_AbortPrintCapture();

    // (The variables need the small zone; an error before it exists only reports.)
    if (code != ERROR_DISCONNECT && z_smallZone) Cvar_ForceSet("com_errorMessage", com_errorText);

    if (code == ERROR_SERVER_DISCONNECT) {
        com_layers.client.CL_DropConnection(1);
        com_layers.client.CL_ResetMemory();
        Com_ResumeAtRecoveryPoint(code);
    }
    if (code == ERROR_DROP || code == ERROR_DISCONNECT) {
        Com_ConsolePrint("********************\nERROR: %s\n********************\n", com_errorText);
        com_layers.server.SV_ShutdownServer(Com_FormatTemp("Server crashed: %s\n", com_errorText));
        com_layers.client.CL_DropConnection(1);
        com_layers.client.CL_ResetMemory();
        Com_ResumeAtRecoveryPoint(code);
    }

    com_layers.client.CL_Shutdown();
    com_layers.server.SV_ShutdownServer(Com_FormatTemp("Server fatal crashed: %s\n", com_errorText));
    Com_CloseLogAndJournal();
    Com_PlatformFatalError("%s", com_errorText);
}

void Com_SetErrorInProgress(void) { com_errorEntered = 1; }
