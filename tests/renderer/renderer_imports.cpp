/*
 * Fills the renderer's import table with the engine's own functions, and with small wrappers where
 * a call has to be recorded, adapted or answered without an owner. Prints are formatted once,
 * stored in rt_prints and then passed to the console, while errors go on to the core's error
 * handling and do not come back.
 */
#include "renderer_imports.h"

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"

#include <stdarg.h>
#include <stdio.h>

std::vector<RendererPrint> rt_prints;

namespace {

// Text longer than the buffer is cut. The stored copy has no colour prefix, so tests compare the
// renderer's own words. A level other than the three below is recorded but not shown.
void ImportPrintf(int level, const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    rt_prints.push_back({level, text});
    // as the client prints them
    if (level == PRINT_ALL)
        Com_ConsolePrint("%s", text);
    else if (level == PRINT_WARNING)
        Com_ConsolePrint("^3%s", text);
    else if (level == PRINT_DEVELOPER)
        Com_DeveloperPrint("^1%s", text);
}

__attribute__((noreturn)) void ImportError(int code, const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // The finished text goes through "%s", so a percent sign in a file name is not read as a
    // format again.
    Com_RaiseError(code, "%s", text);
}

int ImportMilliseconds(void) { return Sys_ElapsedMsec(); }
// The slot has no tag argument, so the renderer's tag is added here and marks the memory as its
// own.
void *ImportMalloc(int size) { return Z_TagMalloc(size, TAG_RENDERER); }
void ImportCvarSet(const char *name, const char *value) { Cvar_ForceSet(name, value); }
void ImportDrawDebugSurface(render_debug_polygon_t) {}
void ImportCinematicUpload(int) {}
// -1 in place of a handle says that no cinematic was started.
int ImportCinematicPlay(const char *, int, int, int, int, int) { return -1; }
int ImportCinematicRun(int) { return 2; }

}   // namespace

// Must run before R_GetRendererAPI is given the table. Functions whose signature already fits are
// assigned directly, so the renderer shares the hunk, settings and files with the test itself.
void RendererTest_FillImports(render_imports_t *ri) {
    ri->Printf = ImportPrintf;
    ri->Error = ImportError;
    ri->Milliseconds = ImportMilliseconds;
    ri->Hunk_Alloc = Hunk_Alloc;
    ri->Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    ri->Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    ri->Malloc = ImportMalloc;
    ri->Free = Z_Free;
    ri->Cvar_Get = Cvar_Get;
    ri->Cvar_Set = ImportCvarSet;
    ri->Cmd_AddCommand = Cmd_AddCommand;
    ri->Cmd_RemoveCommand = Cmd_DeleteCommand;
    ri->Cmd_Argc = Cmd_ArgCount;
    ri->Cmd_Argv = Cmd_ArgAt;
    ri->Cmd_ExecuteText = Cbuf_ExecuteText;
    ri->CM_DrawDebugSurface = ImportDrawDebugSurface;
    ri->FS_FileIsInPak = FS_PakContainsFile;
    ri->FS_ReadFile = FS_ReadFile;
    ri->FS_FreeFile = FS_FreeFile;
    ri->FS_ListMatchingFiles = FS_ListMatchingFiles;
    ri->FS_ReleaseFileList = FS_ReleaseFileList;
    ri->FS_WriteFile = FS_WriteFile;
    ri->FS_FileIsPresent = FS_FileIsPresent;
    ri->CIN_UploadCinematic = ImportCinematicUpload;
    ri->CIN_PlayCinematic = ImportCinematicPlay;
    ri->CIN_RunCinematic = ImportCinematicRun;
}
