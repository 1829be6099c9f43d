// Console output: one formatted print feeding the client console, the system
// console window and the log file, with a capture mode for remote commands.
#include "core/core_local.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

// These three are set and cleared together, and a non-null com_captureFlush is what marks capture
// as active. The buffer belongs to the caller and must stay valid until capture ends or is
// aborted.
static char *com_captureBuffer;
static int com_captureSize;
static void (*com_captureFlush)(char *text);

static void (*com_printObserver)(const char *text);

static file_handle_t com_logFile;
// Stops a print made while the log is being opened from trying to open it again, which would
// recurse without end.
static int com_logOpening;

void Com_StartPrintCapture(char *buffer, int size, void (*flush)(char *text)) {
    if (!buffer || !size || !flush) return;
    com_captureBuffer = buffer;
    com_captureSize = size;
    com_captureFlush = flush;
    *buffer = 0;
}

// The flush runs while capture is still active, so anything it prints goes back into the same
// buffer.
void Com_EndPrintCapture(void) {
    if (com_captureFlush) com_captureFlush(com_captureBuffer);
    com_captureBuffer = nullptr;
    com_captureSize = 0;
    com_captureFlush = nullptr;
}

// Drops the collected text without flushing it.
void Com_AbortPrintCapture(void) {
    com_captureBuffer = nullptr;
    com_captureSize = 0;
    com_captureFlush = nullptr;
}

void Com_SetPrintObserver(void (*observer)(const char *text)) { com_printObserver = observer; }

int Com_PrintCaptureActive(void) { return com_captureFlush != nullptr; }

void Com_CloseLogFile(void) {
    if (com_logFile) {
        com_layers.filesystem.FS_CloseFile(com_logFile);
        // Zeroing the handle lets the next print open the log again if logfile is still set.
        com_logFile = 0;
    }
}

static void Com_OpenLogFile(cvar_record_t *logfile) {
    com_logOpening = 1;
    com_logFile = com_layers.filesystem.FS_FOpenFileWrite("kconsole.log");
    if (com_logFile) {
        time_t now = time(nullptr);
        // Starts empty so that a failed localtime still leaves a string to print.
        char date[64] = "";
        const struct tm *local = localtime(&now);   // the main thread's only
        if (local) strftime(date, sizeof(date), "%a %b %e %H:%M:%S %Y\n", local);
        Com_ConsolePrint("logfile opened on %s\n", date);
        if (logfile->integer > 1) com_layers.filesystem.FS_SetUnbuffered(com_logFile);
    }
    com_logOpening = 0;
}

static void Com_PrintText(const char *text) {
    if (com_captureFlush) {
        // One byte is kept for the terminator: with size 16, 10 held characters plus 6 new ones
        // exceed 15, so the held text is flushed first.
        if ((int)strlen(text) + (int)strlen(com_captureBuffer) > com_captureSize - 1) {
            com_captureFlush(com_captureBuffer);
            *com_captureBuffer = 0;
        }
        K_strcat(com_captureBuffer, com_captureSize, text);
        // Captured text skips the observer, both consoles and the log.
        return;
    }

    if (com_printObserver) com_printObserver(text);

    cvar_record_t *dedicated = com_dedicated ? com_dedicated : Cvar_Find("dedicated");
    if (dedicated && !dedicated->integer) com_layers.client.CL_ConsolePrint(text);

    com_layers.platform.Sys_ConsoleOutput(text);

    cvar_record_t *logfile = com_logfile ? com_logfile : Cvar_Find("logfile");
    if (logfile && logfile->integer) {
        if (!com_logFile && !com_logOpening && com_layers.filesystem.FS_IsInitialized()) Com_OpenLogFile(logfile);
        if (com_logFile && com_layers.filesystem.FS_IsInitialized())
            com_layers.filesystem.FS_Write(text, (int)strlen(text), com_logFile);
    }
}

void Com_ConsolePrint(const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    Com_PrintText(text);
}

void Com_DeveloperPrint(const char *fmt, ...) {
    cvar_record_t *developer = com_developer ? com_developer : Cvar_Find("developer");
    // Tested before formatting, so a silent call costs little.
    if (!developer || !developer->integer) return;
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    Com_ConsolePrint("%s", text);
}
