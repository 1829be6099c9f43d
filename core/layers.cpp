// The table through which the core reaches the layers above it, with the placeholder of
// every entry: what runs while no layer installed its own.
#include "core/core_local.h"

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void Nothing(void) {}
// What 0 means depends on the entry it fills: FS_IsInitialized reports no file system, so printing
// opens no log file, and FS_LoadStackDepth reports no loaded files, which lets Hunk_Init go ahead.
int Zero(void) { return 0; }
void NothingInt(int) {}
void NothingText(const char *) {}
void NothingFile(file_handle_t) {}
void NothingPacket(netaddr_t, msg_t *) {}
void NothingTwo(int, int, int) {}

// Milliseconds since the first call, as the platform's clock counts them.
int OwnClock(void) {
    using namespace std::chrono;
    // Set once, on the first call, so times start near 0. The steady clock does not jump when the
    // system's date is changed.
    static const steady_clock::time_point origin = steady_clock::now();
    return (int)duration_cast<milliseconds>(steady_clock::now() - origin).count();
}

// Writes straight to stderr rather than through Com_ConsolePrint, so it needs no other layer to
// work. Longer text is cut to the buffer, and the process ends with status 1.
[[noreturn]] void FatalToStderr(const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    fprintf(stderr, "%s\n", text);
    exit(1);
}

[[noreturn]] void ExitWithSuccess(void) { exit(0); }

void NothingShow(int, int) {}

// Everything is zero except the time, which comes through the table and not from OwnClock
// directly, so a clock installed by the platform layer is used even while this placeholder stays.
sys_event_t NoEvent(void) {
    sys_event_t ev;
    memset(&ev, 0, sizeof(ev));
    ev.time = com_layers.platform.Sys_ElapsedMsec();
    return ev;
}

const char *EmptyText(void) { return ""; }
const char *NoPath(const char *, const char *, const char *) { return ""; }
// With no file system to judge a name, every name is refused.
int NotSafe(const char *) { return 0; }
file_handle_t NoHandle(const char *) { return 0; }
// Reports failure both ways a caller may look: the handle becomes 0, the value print.cpp treats as
// no file, and the length is -1, which an empty file would not give. A null handle pointer is
// accepted.
int NoFileOpened(const char *, file_handle_t *handle, int) {
    if (handle) *handle = 0;
    return -1;
}
int NoBytesRead(void *, int, file_handle_t) { return 0; }
int NoBytesWritten(const void *, int, file_handle_t) { return 0; }
void NothingFormatted(file_handle_t, const char *, ...) {}
int NoSeek(file_handle_t, int, int) { return -1; }
// Clears the caller's pointer so that it does not keep an old value after the failed read. Nothing
// is allocated, which is why NothingFreed can do nothing.
int NoFileRead(const char *, void **buffer) {
    if (buffer) *buffer = nullptr;
    return -1;
}
void NothingFreed(void *) {}
void NothingPure(const char *, const char *) {}

// The structure is cleared before data and maxsize are set; the other order would wipe them. The
// bytes in the caller's buffer are left as they were.
void EmptyMessage(msg_t *msg, byte *data, int size) {
    memset(msg, 0, sizeof(*msg));
    msg->data = data;
    msg->maxsize = size;
}
// Returns 0 without filling in the address or message, so a caller may use them only after a
// non-zero result.
int NoLoopbackPacket(int, netaddr_t *, msg_t *) { return 0; }
const char *NoAddressText(netaddr_t) { return ""; }

// Accepts the callback and never calls it, as there are no polygons to visit.
void NoPolygons(void (*)(int, int, float *)) {}
// Callers have to test for null before using the table.
void *NoTable(void) { return nullptr; }

// Ignores its argument and names the command from the tokenized line, so that line must still be
// the current one when this is called.
void UnknownCommand(const char *) { Com_ConsolePrint("Unknown command \"%s\"\n", Cmd_ArgAt(0)); }
void NothingKey(int, int, unsigned) {}

}   // namespace

// Writable, so a layer can replace its entries while the rest keep their placeholders. Callers
// such as Hunk_Clear call entries without a null test, so an entry added to the structure needs a
// placeholder here too.
core_layers_t com_layers = {
    .platform =
        {
            .Sys_InitPlatform = Nothing,
            .Sys_FatalError = FatalToStderr,
            .Sys_Exit = ExitWithSuccess,
            .Sys_ConsoleOutput = NothingText,
            .Sys_ShowConsole = NothingShow,
            .Sys_ElapsedMsec = OwnClock,
            .Sys_NextEvent = NoEvent,
        },
    .filesystem =
        {
            .FS_StartFileSystem = Nothing,
            .FS_IsInitialized = Zero,
            .FS_CloseAll = Nothing,
            .FS_CurrentGameDir = EmptyText,
            .FS_LoadStackDepth = Zero,
            .FS_BuildSystemPath = NoPath,
            .FS_NameIsSafe = NotSafe,
            .FS_FOpenFileWrite = NoHandle,
            .FS_FOpenFileRead = NoFileOpened,
            .FS_Read = NoBytesRead,
            .FS_Write = NoBytesWritten,
            .FS_FormatWrite = NothingFormatted,
            .FS_Seek = NoSeek,
            .FS_CloseFile = NothingFile,
            .FS_SetUnbuffered = NothingFile,
            .FS_ReadFile = NoFileRead,
            .FS_FreeFile = NothingFreed,
            .FS_SetPureLoadedPaks = NothingPure,
        },
    .net =
        {
            .Netchan_Startup = NothingInt,
            .MSG_InitBuffer = EmptyMessage,
            .NET_TakeLoopbackPacket = NoLoopbackPacket,
            .NET_AddressToString = NoAddressText,
            .MSG_ChangeVectorsCommand = Nothing,
        },
    .vm =
        {
            .VM_InitSystem = Nothing,
            .VM_ClearAll = Nothing,
        },
    .server =
        {
            .SV_InitServer = Nothing,
            .SV_RunFrame = NothingInt,
            .SV_ShutdownServer = NothingText,
            .SV_ShutdownGameModules = Nothing,
            .SV_PacketEvent = NothingPacket,
            .SV_GameConsoleCommand = Zero,
            .SV_BotDebugPolygonsVisit = NoPolygons,
            .SV_BotLibraryExports = NoTable,
        },
    .client =
        {
            .CL_Startup = Nothing,
            .CL_Shutdown = Nothing,
            .CL_RunFrame = NothingInt,
            .CL_DropConnection = NothingInt,
            .CL_ResetMemory = Nothing,
            .CL_HandlePacket = NothingPacket,
            .CL_MouseMoveEvent = NothingTwo,
            .CL_JoystickEvent = NothingTwo,
            .CL_OfferCommandToCgame = Zero,
            .CL_UICommand = Zero,
            .CL_SendCommandToServer = UnknownCommand,
            .CL_StartModules = Nothing,
            .CL_ShutdownCGame = Nothing,
            .CL_ShutdownUI = Nothing,
            .CL_LocalMapLoading = Nothing,
            .CL_ShutdownModules = Nothing,
            .CL_ConsolePrint = NothingText,
            .CL_KeyCatchers = Zero,
            .Keys_InitCommands = Nothing,
            .Keys_Event = NothingKey,
            .Keys_CharEvent = NothingInt,
            .Keys_ClearStates = Nothing,
            .Keys_WriteBindings = NothingFile,
            .CIN_StopAll = Nothing,
        },
    .sound =
        {
            .S_SilenceBuffer = Nothing,
            .S_ShutdownSound = Nothing,
        },
};

// Formats once and passes the result on as an argument to "%s", since a percent sign in the
// finished text would otherwise be read as a conversion. If the installed handler returns,
// FatalToStderr still ends the process.
void Com_PlatformFatalError(const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    com_layers.platform.Sys_FatalError("%s", text);
    FatalToStderr("%s", text);
}

// The plain exit is reached only if the installed entry returns.
void Com_PlatformExit(void) {
    com_layers.platform.Sys_Exit();
    exit(0);
}
