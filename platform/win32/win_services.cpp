// System services: clock, rounding, fatal error and exit, paths, directory listings,
// clipboard, memory size, native module libraries and the streaming hooks.
#include "platform/win32/win_local.h"
#include "core/core.h"

#include <xmmintrin.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define MAX_FOUND_FILES 4096
#define SECURITY_WARNING_MSEC 300000
#define BASE_GAME_DIRECTORY "basevz"

namespace {

int clockBase;
int clockBaseSet;
int lastWarningTime;
int warningShown;
int fatalErrorShown;   // the process then ends with a failure status

}   // namespace

// ---------------------------------------------------------------- clock and rounding

int Sys_ElapsedMsec(void) {
    if (!clockBaseSet) {
        clockBase = (int)timeGetTime();
        clockBaseSet = 1;
    }
    return (int)timeGetTime() - clockBase;
}

int Sys_RoundFloat(float f) {
    static int rounded;
    // SSE conversion in the default rounding mode: nearest, ties to even.
    rounded = _mm_cvt_ss2si(_mm_set_ss(f));
    return rounded;
}

void Sys_RoundVector(float v[3]) {
    for (int i = 0; i < 3; i++) v[i] = (float)Sys_RoundFloat(v[i]);
}

void Sys_StrongRandom(void *buffer, int length) {
    if (length > 0 && !RtlGenRandom(buffer, (DWORD)length))
        Com_RaiseError(ERROR_FATAL, "Sys_StrongRandom: no random source");
}

int Sys_IsLowOnMemory(void) {
    MEMORYSTATUS status;
    GlobalMemoryStatus(&status);
    return status.dwTotalPhys < 0x6000001u ? 1 : 0;
}

int Sys_SetEnvironment(const char *name, const char *value) { return SetEnvironmentVariableA(name, value) ? 1 : 0; }

int Sys_GetEnvironment(const char *name, char *buffer, int size) {
    if (size <= 0) return 0;
    DWORD n = GetEnvironmentVariableA(name, buffer, (DWORD)size);
    return n > 0 && n < (DWORD)size;
}

// ---------------------------------------------------------------- fatal error and exit

void Sys_FatalError(const char *fmt, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);

    if (fatalErrorShown) {
        // Failing again while shutting down after a fatal error: end now.
        Sys_AppendConsoleText(text);
        Sys_AppendConsoleText("\n");
        Sys_ShowErrorText(text);
        ExitProcess(1);
    }
    fatalErrorShown = 1;
    Sys_AppendConsoleText(text);
    Sys_AppendConsoleText("\n");
    Sys_ShowErrorText(text);
    Sys_ShowConsole(1, 1);

    timeEndPeriod(1);
    Input_Shutdown();

    // Shown until the user closes the console window.
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Com_QuitCommand();
}

void Sys_Exit(void) {
    timeEndPeriod(1);
    Input_Shutdown();
    Sys_CloseConsoleWindow();
    ExitProcess(fatalErrorShown ? 1 : 0);
}

void Sys_ConsoleOutput(const char *text) { Sys_AppendConsoleText(text); }

// ---------------------------------------------------------------- paths

const char *Sys_CurrentDirectory(void) {
    static char cwd[256];
    if (!_getcwd(cwd, sizeof(cwd) - 1)) cwd[0] = 0;
    return cwd;
}

const char *Sys_InstallPathDefault(void) { return Sys_CurrentDirectory(); }
const char *Sys_HomePathDefault(void) { return nullptr; }
const char *Sys_CDPathDefault(void) { return ""; }

int Sys_MakeDirectory(const char *path) { return _mkdir(path); }

// ---------------------------------------------------------------- directory listings

static void Sys_ListFiltered(const char *basedir, const char *subdirs, const char *filter, char **list, int *count) {
    char search[MAX_OSPATH], newsubdirs[MAX_OSPATH], filename[MAX_OSPATH];
    if (*count >= MAX_FOUND_FILES - 1) return;

    if (subdirs[0])
        Com_sprintf(search, sizeof(search), "%s\\%s\\*", basedir, subdirs);
    else
        Com_sprintf(search, sizeof(search), "%s\\*", basedir);

    _finddata_t found;
    intptr_t handle = _findfirst(search, &found);
    if (handle == -1) return;
    do {
        // A name that would not fit a path is skipped: cut short, a sub-path would name the
        // same directory again and the walk would never end.
        int fits = strlen(basedir) + strlen(subdirs) + strlen(found.name) + 4 < sizeof(search);
        if (!fits) continue;
        if (found.attrib & _A_SUBDIR) {
            if (K_stricmp(found.name, ".") && K_stricmp(found.name, "..")) {
                if (subdirs[0])
                    Com_sprintf(newsubdirs, sizeof(newsubdirs), "%s\\%s", subdirs, found.name);
                else
                    Com_sprintf(newsubdirs, sizeof(newsubdirs), "%s", found.name);
                Sys_ListFiltered(basedir, newsubdirs, filter, list, count);
            }
        }
        if (*count >= MAX_FOUND_FILES - 1) break;
        Com_sprintf(filename, sizeof(filename), "%s\\%s", subdirs, found.name);
        if (!Com_MatchPathPattern(filter, filename, 0)) continue;
        list[*count] = Z_StringCopy(filename);
        (*count)++;
    } while (_findnext(handle, &found) != -1);
    _findclose(handle);
}

// Greater when, at the first place the names differ within the shorter length, a has the
// greater character (signed bytes). Names that differ only in length count as equal.
static int Sys_LaterName(const char *a, const char *b) {
    while (*a && *b) {
        if (*a != *b) return *a > *b;
        a++;
        b++;
    }
    return 0;
}

static void Sys_SortNames(char **list, int count) {
    int swapped;
    do {
        swapped = 0;
        for (int i = 1; i < count; i++) {
            if (Sys_LaterName(list[i], list[i - 1])) {
                char *t = list[i];
                list[i] = list[i - 1];
                list[i - 1] = t;
                swapped = 1;
            }
        }
    } while (swapped);
}

char **Sys_ListDirectory(const char *directory, const char *extension, const char *filter, int *count,
                         int directoriesOnly) {
    char *names[MAX_FOUND_FILES];
    int found = 0;

    if (filter) {
        Sys_ListFiltered(directory, "", filter, names, &found);
        names[found] = nullptr;
        *count = found;
        if (!found) return nullptr;
        char **list = (char **)Z_Malloc((found + 1) * (int)sizeof(char *));
        for (int i = 0; i < found; i++) list[i] = names[i];
        list[found] = nullptr;
        return list;
    }

    if (!extension) extension = "";
    int wantDirectories = 0;
    if (extension[0] == '/' && extension[1] == 0) {
        extension = "";
        wantDirectories = 1;
    }

    char search[MAX_OSPATH];
    Com_sprintf(search, sizeof(search), "%s\\*%s", directory, extension);

    _finddata_t entry;
    intptr_t handle = _findfirst(search, &entry);
    if (handle == -1) {
        *count = 0;
        return nullptr;
    }
    do {
        int isDirectory = (entry.attrib & _A_SUBDIR) != 0;
        int take = directoriesOnly ? isDirectory : (wantDirectories ? isDirectory : !isDirectory);
        if (!take) continue;
        if (found >= MAX_FOUND_FILES - 1) break;
        names[found++] = Z_StringCopy(entry.name);
    } while (_findnext(handle, &entry) != -1);
    _findclose(handle);

    *count = found;
    if (!found) return nullptr;

    char **list = (char **)Z_Malloc((found + 1) * (int)sizeof(char *));
    for (int i = 0; i < found; i++) list[i] = names[i];
    list[found] = nullptr;
    Sys_SortNames(list, found);
    return list;
}

void Sys_FreeDirectoryList(char **list) {
    if (!list) return;
    for (int i = 0; list[i]; i++) Z_Free(list[i]);
    Z_Free(list);
}

// ---------------------------------------------------------------- clipboard and streaming

char *Sys_ClipboardText(void) {
    char *data = nullptr;
    if (!OpenClipboard(nullptr)) return nullptr;
    HANDLE clip = GetClipboardData(CF_TEXT);
    if (clip) {
        char *text = (char *)GlobalLock(clip);
        int size = text ? (int)GlobalSize(clip) : 0;
        if (size < 1) {
            // An empty block holds no text (and gives the copy no room).
            if (text) GlobalUnlock(clip);
            text = nullptr;
        }
        if (text) {
            data = (char *)Z_Malloc(size + 1);
            K_strncpyz(data, text, size);
            GlobalUnlock(clip);
            // Cut at the first line break or backspace that follows other text.
            char *p = data;
            while (*p == '\n' || *p == '\r' || *p == '\b') p++;
            for (; *p; p++) {
                if (*p == '\n' || *p == '\r' || *p == '\b') {
                    *p = 0;
                    break;
                }
            }
        }
    }
    CloseClipboard();
    return data;
}

void Sys_StreamOpen(int file, int readAhead) {}
void Sys_StreamClose(int file) {}
int Sys_StreamRead(void *buffer, int size, int count, int file) {
    return com_layers.filesystem.FS_Read(buffer, size * count, file);
}
int Sys_StreamSeek(int file, int offset, int origin) { return com_layers.filesystem.FS_Seek(file, offset, origin); }

// ---------------------------------------------------------------- native module libraries

// Whether fileName lies in the game directory game under the home root: opened as a
// data file, so that nothing of it runs.
static int Sys_LibraryIsInHomeDirectory(const char *game, const char *fileName) {
    const char *home = Cvar_StringValue("fs_homepath");
    if (!home[0] || !com_layers.filesystem.FS_NameIsSafe(fileName)) return 0;
    const char *path = com_layers.filesystem.FS_BuildSystemPath(home, game, fileName);
    if (!path) return 0;
    HMODULE probe = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!probe) return 0;
    FreeLibrary(probe);
    return 1;
}

// The security question before a library from the home directory. Only an OK lets the
// loads of the next 300 s go ahead unasked; any other answer is asked again next time.
static int Sys_HomeLibraryIsConfirmed(void) {
    if (warningShown && Sys_ElapsedMsec() - lastWarningTime <= SECURITY_WARNING_MSEC) return 1;
    int answer = MessageBoxA(nullptr,
                             "You are about to load a .DLL executable that\n"
                             "has not been verified for use with Bromak.\n"
                             "This type of file can compromise the security of\n"
                             "your computer.\n\n"
                             "Select 'OK' if you choose to load it anyway.",
                             "Security Warning", MB_OKCANCEL | MB_DEFBUTTON2 | MB_TOPMOST | MB_SETFOREGROUND);
    if (answer != IDOK) return 0;
    lastWarningTime = Sys_ElapsedMsec();
    warningShown = 1;
    return 1;
}

static HMODULE Sys_LoadLibraryFrom(const char *root, const char *game, const char *fileName) {
    if (!root[0]) return nullptr;
    const char *path = com_layers.filesystem.FS_BuildSystemPath(root, game, fileName);
    return path ? LoadLibraryA(path) : nullptr;
}

void *Sys_LoadModuleLibrary(const char *name, char *fileNameOut, intptr_t (**entryPoint)(int, ...),
                            intptr_t (*systemCalls)(intptr_t, ...)) {
    char fileName[64];
    fileNameOut[0] = 0;
    Com_sprintf(fileName, sizeof(fileName), "%sx86.dll", name);

    const char *game = Cvar_StringValue("fs_game");
    if (!game[0]) game = com_layers.filesystem.FS_CurrentGameDir();
    if (!game || !game[0]) game = BASE_GAME_DIRECTORY;
    // A game directory without the library falls back to the base game's, as a bytecode
    // module does along the search path: a server's choice of directory must not leave
    // the client without its modules.
    const char *games[2] = {game, BASE_GAME_DIRECTORY};
    int gameCount = K_stricmp(game, BASE_GAME_DIRECTORY) ? 2 : 1;
    HMODULE library = nullptr;
    for (int i = 0; i < gameCount && !library; i++) {
        if (!Cvar_IntegerValue("dedicated") && !Cvar_IntegerValue("com_blindlyLoadDLLs") &&
            Sys_LibraryIsInHomeDirectory(games[i], fileName) && !Sys_HomeLibraryIsConfirmed()) {
            return nullptr;
        }
        library = Sys_LoadLibraryFrom(Cvar_StringValue("fs_basepath"), games[i], fileName);
        if (!library) library = Sys_LoadLibraryFrom(Cvar_StringValue("fs_cdpath"), games[i], fileName);
    }
    if (!library) return nullptr;

    typedef void (*dll_entry_t)(intptr_t(*)(intptr_t, ...));
    dll_entry_t dllEntry = (dll_entry_t)GetProcAddress(library, "dllEntry");
    *entryPoint = (intptr_t(*)(int, ...))GetProcAddress(library, "vmMain");
    if (!*entryPoint || !dllEntry) {
        FreeLibrary(library);
        return nullptr;
    }
    dllEntry(systemCalls);
    K_strncpyz(fileNameOut, fileName, 64);
    return library;
}

void Sys_UnloadDll(void *handle) {
    if (!handle) return;
    if (!FreeLibrary((HMODULE)handle)) Com_RaiseError(ERROR_FATAL, "Sys_UnloadDll FreeLibrary failed");
}
