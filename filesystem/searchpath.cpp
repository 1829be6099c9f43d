// Search path: start-up, restart, shutdown, listings and the file-system commands.
#include "filesystem/fs_local.h"
#include "platform/platform.h"

#include <string.h>

// Builds and tears down the search path, a linked list whose nodes hold either an archive or a
// directory and which is searched from the head. FS_Startup reads the path variables, adds the
// game directories from lowest to highest priority and registers the console commands; FS_CloseAll
// undoes this. A restart is a close followed by a start-up, and falls back to the last working
// base path and game when default.cfg cannot be read. Listings walk the same list, so they follow
// the search order and the pure list.
searchpath_entry_t *fs_searchPaths;
char fs_gameDir[MAX_OSPATH];
// Keys the pure checksums worked out while archives load, so a new feed takes effect only through
// a restart.
int fs_checksumFeed;

cvar_record_t *fs_debug;
cvar_record_t *fs_copyfiles;
cvar_record_t *fs_cdpath;
cvar_record_t *fs_basepath;
cvar_record_t *fs_basegame;
cvar_record_t *fs_homepath;
cvar_record_t *fs_game;

// The base path and game of the last start that found default.cfg. An empty base means there is
// nothing to fall back to.
static char fs_lastValidBase[MAX_OSPATH];
static char fs_lastValidGame[MAX_OSPATH];

#define BASEGAME "basevz"

const char *FS_CurrentGameDir(void) { return fs_gameDir; }
int FS_ChecksumFeed(void) { return fs_checksumFeed; }
int FS_PackedFileCount(void) { return fs_packedFileCount; }

// One plain file or directory name: no separator, drive or wildcard; nothing the
// space-separated archive lists, the "@"-separated download list or command text would
// split (blanks, bytes the tokenizer takes for blanks, quotes, ';'); not "." or "..", and
// no leading dot (the roots themselves, or hidden entries).
int FS_PlainNameIsSafe(const char *name, int maxLength) {
    if (!name || !name[0] || name[0] == '.' || (int)strlen(name) > maxLength) return 0;
    // Also refuses dots inside a name, such as "a..b", which the test of the first character lets
    // through.
    if (strstr(name, "..")) return 0;
    for (const char *p = name; *p; p++) {
        // Taken as unsigned, so that bytes from 0x80 up are caught by the upper limit below.
        unsigned char c = (unsigned char)*p;
        if (c <= ' ' || c >= 0x7f || strchr("/\\:*?\"<>|;@%", c)) return 0;
    }
    return 1;
}

int FS_GameDirIsSafe(const char *name) {
    if (!name) return 0;
    if (!name[0]) return 1;
    return FS_PlainNameIsSafe(name, FS_MAX_GAMEDIR_LENGTH);
}

// ---------------------------------------------------------------- name lists

void FS_SortNameList(char **list, int count) {
    // Insertion sort on the pointers alone; equal names keep their order. With a count of 0 the
    // list is never touched and may be null.
    for (int i = 1; i < count; i++) {
        char *name = list[i];
        int j = i;
        while (j > 0 && FS_ComparePaths(name, list[j - 1]) < 0) {
            list[j] = list[j - 1];
            j--;
        }
        list[j] = name;
    }
}

static int FS_AddUniqueName(const char *name, char **names, int count) {
    // A full table drops further names and leaves the count as it was; the caller gets no other
    // sign of it.
    if (count >= FS_MAX_LISTED_NAMES) return count;
    // Archive names use '/', directory listings may use '\\': the same file either way.
    for (int i = 0; i < count; i++) {
        if (FS_SamePath(name, names[i])) return count;
    }
    int length = (int)strlen(name);
    char *copy = (char *)Z_SmallMalloc(length + 1);
    memcpy(copy, name, length + 1);
    names[count] = copy;
    return count + 1;
}

// Returns a null-terminated list owned by the caller, or null when nothing matches. Names come in
// search order, and the first spelling found stands for its duplicates. For archive entries a
// filter replaces the tests on path and extension.
char **FS_CollectFileList(const char *path, const char *extension, const char *filter, int *count) {
    FS_CheckInitialized();
    *count = 0;
    if (!path) return nullptr;
    if (!extension) extension = "";
    // Modules list directories by name too: a listing stays inside the game directories.
    if (!FS_NameIsSafe(path)) return nullptr;

    int pathLength = (int)strlen(path);
    // One closing separator is left out of the length, so "maps/" and "maps" both count as 4
    // characters.
    if (pathLength > 0 && (path[pathLength - 1] == '/' || path[pathLength - 1] == '\\')) pathLength--;
    int pathDepth = 0;
    for (int i = 0; i < pathLength; i++) {
        if (path[i] == '/' || path[i] == '\\') pathDepth++;
    }
    int extensionLength = (int)strlen(extension);

    // Static, so the table stays off the stack, but a listing must not be started from within
    // another one.
    static char *names[FS_MAX_LISTED_NAMES + 1];
    int found = 0;
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pak) {
            pak_t *pak = s->pak;
            if (!FS_PakAllowedByPureList(pak)) continue;
            for (int i = 0; i < pak->entryCount; i++) {
                const char *name = pak->entries[i].name;
                // Filled entries lie together at the front, so the first null name ends the
                // archive even if entryCount is higher.
                if (!name) break;
                if (filter) {
                    if (Com_MatchPathPattern(filter, name, 0)) found = FS_AddUniqueName(name, names, found);
                    continue;
                }
                int depth = 0, lastSeparator = 0, length = (int)strlen(name);
                for (int c = 0; c < length; c++) {
                    if (name[c] == '/' || name[c] == '\\') {
                        depth++;
                        lastSeparator = c;
                    }
                }
                // Allows up to two separators more than the path has. For "maps", "maps/q/a.bsp"
                // has 2 and passes, while "maps/q/r/a.bsp" has 3 and does not.
                if (depth - pathDepth > 2 || lastSeparator < pathLength || K_stricmpn(name, path, pathLength)) continue;
                // The length is tested first, so that the comparison cannot start before the
                // beginning of the name. An empty extension accepts every name.
                if (length < extensionLength || K_stricmp(name + length - extensionLength, extension)) continue;
                const char *shown = name;
                // Drops the path and its separator: "maps/a.bsp" listed under "maps" is shown as
                // "a.bsp".
                if (pathLength) shown = name + pathLength + 1;
                found = FS_AddUniqueName(shown, names, found);
            }
        } else if (s->dir && !fs_pureCount) {
            // Loose files have no checksum to compare, so directories are listed only while no
            // pure list is set.
            const char *built = FS_BuildSystemPath(s->dir->rootPath, s->dir->gameDir, path);
            if (!built) continue;
            char directory[MAX_OSPATH];
            K_strncpyz(directory, built, sizeof(directory));
            int dirLength = (int)strlen(directory);
            while (dirLength > 0 && directory[dirLength - 1] == '/') directory[--dirLength] = 0;
            int n = 0;
            char **listed = Sys_ListDirectory(directory, extension, filter, &n, 0);
            for (int i = 0; i < n && listed; i++) {
                // Filtered listings are relative paths; one leading separator is not part of the name.
                const char *name = filter ? FS_SkipLeadingSlash(listed[i]) : listed[i];
                found = FS_AddUniqueName(name, names, found);
            }
            Sys_FreeDirectoryList(listed);
        }
    }

    *count = found;
    if (!found) return nullptr;
    char **list = (char **)Z_Malloc((found + 1) * (int)sizeof(char *));
    // The copied names pass to the returned list; the static table is just scratch space.
    for (int i = 0; i < found; i++) list[i] = names[i];
    list[found] = nullptr;
    return list;
}

char **FS_ListMatchingFiles(const char *path, const char *extension, int *count) {
    return FS_CollectFileList(path, extension, nullptr, count);
}

void FS_ReleaseFileList(char **list) {
    FS_CheckInitialized();
    if (!list) return;
    for (int i = 0; list[i]; i++) Z_Free(list[i]);
    Z_Free(list);
}

static int FS_DirectoryHoldsPaks(const char *root, const char *name) {
    if (!root || !root[0]) return 0;
    char directory[MAX_OSPATH];
    // Counts the separator, and >= keeps a byte for the terminator, so a path that would be cut is
    // refused instead of naming another directory.
    if (strlen(root) + 1 + strlen(name) >= sizeof(directory)) return 0;
    Com_sprintf(directory, sizeof(directory), "%s/%s", root, name);
    int n = 0;
    char **listed = Sys_ListDirectory(directory, ".pkx", nullptr, &n, 0);
    Sys_FreeDirectoryList(listed);
    return n > 0;
}

// Fills the buffer with "name\0description\0" pairs and returns the number of pairs, not of
// strings.
static int FS_BuildModList(char *buffer, int size) {
    const char *roots[3] = {fs_homepath->string, fs_basepath->string, fs_cdpath->string};
    char **lists[3];
    int counts[3];
    int total = 0;
    for (int r = 0; r < 3; r++) {
        counts[r] = 0;
        lists[r] = roots[r][0] ? Sys_ListDirectory(roots[r], "/", nullptr, &counts[r], 1) : nullptr;
        // A root that is unset or cannot be listed must count as zero, because the joining loop
        // below trusts these counts.
        if (!lists[r]) counts[r] = 0;
        total += counts[r];
    }
    // Joined in home, base, CD order.
    char **joined = (char **)Z_Malloc((total + 1) * (int)sizeof(char *));
    int n = 0;
    for (int r = 0; r < 3; r++) {
        // Only pointers are joined. The strings still belong to the directory lists, which
        // therefore must outlive the loop that uses them.
        for (int i = 0; i < counts[r]; i++) joined[n++] = lists[r][i];
    }
    joined[n] = nullptr;

    int pairs = 0, used = 0;
    for (int i = 0; i < n; i++) {
        const char *name = joined[i];
        int seen = 0;
        for (int j = 0; j < i; j++) {
            if (!K_stricmp(joined[j], name)) seen = 1;
        }
        // A directory found under several roots is reported once, at its first place. The base
        // game and names with a leading dot are not modifications.
        if (seen || !K_stricmp(name, BASEGAME) || name[0] == '.') continue;
        // All three roots are asked, since a directory seen under one root may keep its archives
        // under another.
        if (!FS_DirectoryHoldsPaks(fs_basepath->string, name) && !FS_DirectoryHoldsPaks(fs_cdpath->string, name) &&
            !FS_DirectoryHoldsPaks(fs_homepath->string, name)) {
            continue;
        }
        char description[64];
        char descriptionPath[MAX_OSPATH];
        description[0] = 0;
        Com_sprintf(descriptionPath, sizeof(descriptionPath), "%s/description.txt", name);
        file_handle_t f = 0;
        int length = FS_SV_FOpenFileRead(descriptionPath, &f);
        if (length > 0 && f) {
            int got = FS_Read(description, 48, f);
            // At most 48 bytes go into the 64-byte array, so the terminator has room; a failed
            // read leaves an empty description.
            description[got > 0 ? got : 0] = 0;
        }
        if (f) FS_CloseFile(f);
        // Without a description the directory name stands in for it.
        if (!description[0]) K_strncpyz(description, name, sizeof(description));

        int nameLength = (int)strlen(name) + 1, descriptionLength = (int)strlen(description) + 1;
        // Both lengths already include their terminators. The list ends at the first pair that
        // does not fit, so a pair is never split.
        if (used + nameLength + descriptionLength + 2 >= size) break;
        memcpy(buffer + used, name, nameLength);
        used += nameLength;
        memcpy(buffer + used, description, descriptionLength);
        used += descriptionLength;
        pairs++;
    }
    Z_Free(joined);
    for (int r = 0; r < 3; r++) Sys_FreeDirectoryList(lists[r]);
    return pairs;
}

int FS_ListFilesToBuffer(const char *path, const char *extension, char *buffer, int size) {
    FS_CheckInitialized();
    if (size <= 0) return 0;
    buffer[0] = 0;
    if (path && !K_stricmp(path, "$modlist")) return FS_BuildModList(buffer, size);
    int count = 0;
    char **list = FS_ListMatchingFiles(path, extension, &count);
    int used = 0, copied = 0;
    for (int i = 0; i < count; i++) {
        int length = (int)strlen(list[i]);
        // With size 16 and names of 5 characters, two fit: the sums are 7 and 13, and the third
        // reaches 19. Listing stops there, even if a shorter name follows.
        if (length + used + 2 >= size) break;
        memcpy(buffer + used, list[i], length + 1);
        used += length + 1;
        copied++;
    }
    FS_ReleaseFileList(list);
    return copied;
}

// ---------------------------------------------------------------- commands

void FS_PrintSearchPath(void) {
    Com_ConsolePrint("Current search path:\n");
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pak) {
            Com_ConsolePrint("%s (%i files)\n", s->pak->filePath, s->pak->entryCount);
            if (fs_pureCount) {
                Com_ConsolePrint(FS_PakAllowedByPureList(s->pak) ? "    on the pure list\n"
                                                                 : "    not on the pure list\n");
            }
        } else {
            Com_ConsolePrint("%s/%s\n", s->dir->rootPath, s->dir->gameDir);
        }
    }
    Com_ConsolePrint("\n");
    // Starts at 1, because handle 0 stands for no file.
    for (int i = 1; i < FS_MAX_HANDLES; i++) {
        if (fs_files[i].stream) Com_ConsolePrint("handle %i: %s\n", i, fs_files[i].name);
    }
}

static void FS_Path_f(void) { FS_PrintSearchPath(); }

static void FS_Dir_f(void) {
    int argc = Cmd_ArgCount();
    if (argc < 2 || argc > 3) {
        Com_ConsolePrint("usage: dir <directory> [extension]\n");
        return;
    }
    char path[MAX_OSPATH], extension[MAX_OSPATH];
    K_strncpyz(path, Cmd_ArgAt(1), sizeof(path));
    K_strncpyz(extension, argc == 3 ? Cmd_ArgAt(2) : "", sizeof(extension));
    Com_ConsolePrint("Directory of %s %s\n", path, extension);
    Com_ConsolePrint("---------------\n");
    int count = 0;
    char **list = FS_ListMatchingFiles(path, extension, &count);
    for (int i = 0; i < count; i++) Com_ConsolePrint("%s\n", list[i]);
    FS_ReleaseFileList(list);
}

static void FS_Fdir_f(void) {
    if (Cmd_ArgCount() < 2) {
        Com_ConsolePrint("usage: fdir <filter>\n");
        Com_ConsolePrint("example: fdir *vzdm*.bsp\n");
        return;
    }
    char filter[MAX_OSPATH];
    K_strncpyz(filter, Cmd_ArgAt(1), sizeof(filter));
    Com_ConsolePrint("---------------\n");
    int count = 0;
    // An empty path together with a filter matches against whole names across the search path.
    char **list = FS_CollectFileList("", "", filter, &count);
    FS_SortNameList(list, count);
    for (int i = 0; i < count; i++) {
        // Changes the list's own copies, which are released right after; sorting is already done.
        for (char *p = list[i]; *p; p++) {
            if (*p == '\\' || *p == ':') *p = '/';
        }
        Com_ConsolePrint("%s\n", list[i]);
    }
    Com_ConsolePrint("%d files listed\n", count);
    FS_ReleaseFileList(list);
}

static void FS_TouchFile_f(void) {
    if (Cmd_ArgCount() != 2) {
        Com_ConsolePrint("Usage: touchFile <file>\n");
        return;
    }
    // Zero means no handle, so nothing is closed unless the open stored one.
    file_handle_t f = 0;
    FS_FOpenFileRead(Cmd_ArgAt(1), &f, 0);
    if (f) FS_CloseFile(f);
}

// ---------------------------------------------------------------- building the search path

// Whether the archive at this system path came by download: the marker the client
// writes beside it (only under the home root, where downloads are written).
static int FS_PakCameByDownload(const char *rootPath, const char *pakPath) {
    // A marker beside an archive under another root is ignored, unless that root is the same path
    // as home.
    if (K_stricmp(rootPath, fs_homepath->string)) return 0;
    // The marker's size includes its terminator, so even a path of MAX_OSPATH - 1 characters fits
    // whole and the right file is tested.
    char marker[MAX_OSPATH + sizeof(FS_DOWNLOAD_MARKER)];
    Com_sprintf(marker, sizeof(marker), "%s%s", pakPath, FS_DOWNLOAD_MARKER);
    // Only the marker's existence matters; its contents are not read.
    FILE *f = fopen(marker, "rb");
    if (!f) return 0;
    fclose(f);
    return 1;
}

void FS_AddGameDir(const char *rootPath, const char *gameDir) {
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        // A directory already present is not moved to the head, and fs_gameDir keeps its value.
        if (s->dir && !K_stricmp(s->dir->rootPath, rootPath) && !K_stricmp(s->dir->gameDir, gameDir)) return;
    }
    // A directory whose names would be cut to fit is not the directory asked for.
    if (!FS_BuildSystemPath(rootPath, gameDir, "")) {
        Com_ConsolePrint("WARNING: path too long: %s/%s\n", rootPath, gameDir);
        return;
    }
    // Each addition overwrites this, so after start-up it names the directory added last.
    K_strncpyz(fs_gameDir, gameDir, sizeof(fs_gameDir));

    searchpath_entry_t *node = (searchpath_entry_t *)Z_Malloc(sizeof(searchpath_entry_t));
    memset(node, 0, sizeof(*node));
    node->dir = (fs_directory_t *)Z_Malloc(sizeof(fs_directory_t));
    K_strncpyz(node->dir->rootPath, rootPath, sizeof(node->dir->rootPath));
    K_strncpyz(node->dir->gameDir, gameDir, sizeof(node->dir->gameDir));
    node->next = fs_searchPaths;
    fs_searchPaths = node;

    char directory[MAX_OSPATH];
    K_strncpyz(directory, FS_BuildSystemPath(rootPath, gameDir, ""), sizeof(directory));
    int length = (int)strlen(directory);
    // Removes the separator that an empty file name can leave at the end of the built path.
    if (length > 0 && directory[length - 1] == '/') directory[length - 1] = 0;

    int count = 0;
    char **listed = Sys_ListDirectory(directory, ".pkx", nullptr, &count, 0);
    if (!listed) count = 0;
    // The cap applies before sorting, so which archives are left out depends on the order of the
    // directory listing.
    if (count > FS_MAX_PAKS_PER_DIR) count = FS_MAX_PAKS_PER_DIR;
    char **sorted = (char **)Z_Malloc((count + 1) * (int)sizeof(char *));
    // Borrows the strings from the directory list, which is freed only after the loading loop.
    for (int i = 0; i < count; i++) sorted[i] = listed[i];
    FS_SortNameList(sorted, count);

    for (int i = 0; i < count; i++) {
        const char *built = FS_BuildSystemPath(rootPath, gameDir, sorted[i]);
        if (!built) continue;
        char pakPath[MAX_OSPATH];
        K_strncpyz(pakPath, built, sizeof(pakPath));
        pak_t *pak = FS_LoadPak(pakPath, sorted[i]);
        // An archive that cannot be opened is left out and start-up goes on.
        if (!pak) continue;
        K_strncpyz(pak->gameDir, gameDir, sizeof(pak->gameDir));
        pak->downloaded = FS_PakCameByDownload(rootPath, pakPath);
        searchpath_entry_t *pakNode = (searchpath_entry_t *)Z_Malloc(sizeof(searchpath_entry_t));
        memset(pakNode, 0, sizeof(*pakNode));
        // The node now owns the archive; FS_CloseAll frees both.
        pakNode->pak = pak;
        pakNode->next = fs_searchPaths;
        fs_searchPaths = pakNode;
    }
    Z_Free(sorted);
    Sys_FreeDirectoryList(listed);
}

// Adds the CD, base and home roots in that order, so home is searched first and CD last. With
// homeNeedsBase set, home is added only when there is a base path as well.
static void FS_AddGameDirUnderRoots(const char *gameDir, int homeNeedsBase) {
    if (fs_cdpath->string[0]) FS_AddGameDir(fs_cdpath->string, gameDir);
    if (fs_basepath->string[0]) FS_AddGameDir(fs_basepath->string, gameDir);
    // An empty home path would put the top of the machine's file tree on the path.
    const char *homeTest = homeNeedsBase ? fs_basepath->string : fs_homepath->string;
    // When home and base are the same path it has already been added above.
    if (homeTest[0] && fs_homepath->string[0] && K_stricmp(fs_homepath->string, fs_basepath->string)) {
        FS_AddGameDir(fs_homepath->string, gameDir);
    }
}

void FS_Startup(const char *gameName) {
    Com_ConsolePrint("----- FS_Startup -----\n");
    fs_debug = Cvar_Get("fs_debug", "0", 0);
    fs_copyfiles = Cvar_Get("fs_copyfiles", "0", CVAR_INIT);
    const char *cd = Sys_CDPathDefault();
    fs_cdpath = Cvar_Get("fs_cdpath", cd ? cd : "", CVAR_INIT);
    const char *install = Sys_InstallPathDefault();
    fs_basepath = Cvar_Get("fs_basepath", install ? install : "", CVAR_INIT);
    fs_basegame = Cvar_Get("fs_basegame", "", CVAR_INIT);
    const char *home = Sys_HomePathDefault();
    // Falls back to the base path, so fs_basepath has to be fetched first.
    fs_homepath = Cvar_Get("fs_homepath", home && home[0] ? home : fs_basepath->string, CVAR_INIT);
    fs_game = Cvar_Get("fs_game", "", CVAR_INIT | CVAR_SYSTEMINFO);
    // FS_LoadPak adds to this count, so a restart must begin from zero.
    fs_packedFileCount = 0;

    // A server sets fs_game on its clients: it may name one directory below the roots,
    // nothing else. The base game for modifications is a game directory name as well.
    cvar_record_t *gameDirs[2] = {fs_game, fs_basegame};
    for (cvar_record_t *v : gameDirs) {
        if (FS_GameDirIsSafe(v->string)) continue;
        Com_ConsolePrint("WARNING: refusing game directory \"%s\"\n", v->string);
        Cvar_ForceSet(v->name, "");
    }

    // Each addition goes to the head: what is added last is searched first.
    FS_AddGameDirUnderRoots(gameName, 1);
    // Skipped when it names the game already added. It goes in before fs_game, so a modification
    // overrides the game it builds on.
    if (fs_basegame->string[0] && !K_stricmp(gameName, BASEGAME) && K_stricmp(fs_basegame->string, gameName)) {
        FS_AddGameDirUnderRoots(fs_basegame->string, 0);
    }
    if (fs_game->string[0] && !K_stricmp(gameName, BASEGAME) && K_stricmp(fs_game->string, gameName)) {
        FS_AddGameDirUnderRoots(fs_game->string, 0);
    }

    Com_AddErrorResetHook(FS_CloseReadFileHandle);
    Cmd_AddCommand("path", FS_Path_f);
    Cmd_AddCommand("dir", FS_Dir_f);
    Cmd_AddCommand("fdir", FS_Fdir_f);
    Cmd_AddCommand("touchFile", FS_TouchFile_f);

    // Must follow the last addition: archives added later would land in front of the pure order.
    FS_MovePurePaksFirst();
    FS_PrintSearchPath();
    // Cleared at the end, so that changes made up to here, including a refused name being reset,
    // do not make FS_RestartIfGameChanged restart again.
    fs_game->modified = 0;
    Com_ConsolePrint("----------------------\n");
    Com_ConsolePrint("%d files in pkx files\n", fs_packedFileCount);
}

static void FS_RememberValidPaths(void) {
    K_strncpyz(fs_lastValidBase, fs_basepath->string, sizeof(fs_lastValidBase));
    K_strncpyz(fs_lastValidGame, fs_game->string, sizeof(fs_lastValidGame));
}

void FS_StartFileSystem(void) {
    // These must be applied before FS_Startup, which builds the path from the variables' values.
    Com_ApplyStartupVariable("fs_cdpath");
    Com_ApplyStartupVariable("fs_basepath");
    Com_ApplyStartupVariable("fs_homepath");
    Com_ApplyStartupVariable("fs_game");
    Com_ApplyStartupVariable("fs_copyfiles");
    FS_Startup(BASEGAME);
    // No buffer is asked for, only the length. A missing or an empty default.cfg shows that the
    // path leads to no usable game.
    if (FS_ReadFile("default.cfg", nullptr) <= 0) Com_RaiseError(ERROR_FATAL, "Couldn't load default.cfg");
    FS_RememberValidPaths();
}

void FS_Reinitialize(int checksumFeed) {
    FS_CloseAll();
    // Set between closing and starting, as the archives loaded next key their pure checksums with
    // it.
    fs_checksumFeed = checksumFeed;
    FS_Startup(BASEGAME);
    if (FS_ReadFile("default.cfg", nullptr) <= 0) {
        if (fs_lastValidBase[0]) {
            // The pure list is dropped first, so that it cannot bar the archives of the fallback
            // game.
            FS_SetPureLoadedPaks("", "");
            Cvar_ForceSet("fs_basepath", fs_lastValidBase);
            Cvar_ForceSet("fs_game", fs_lastValidGame);
            // Emptied before the nested call, so that a second failure reaches the fatal error
            // instead of recursing without end. If the nested start succeeds, it stores both
            // values again.
            fs_lastValidBase[0] = 0;
            fs_lastValidGame[0] = 0;
            FS_Reinitialize(checksumFeed);
            // Raised only once the earlier game is running again, so the error lands on a working
            // file system.
            Com_RaiseError(ERROR_DROP, "Invalid game folder\n");
        }
        Com_RaiseError(ERROR_FATAL, "Couldn't load default.cfg");
    }
    // Compares with the previous game, so it must come before the new paths are remembered.
    if (K_stricmp(fs_game->string, fs_lastValidGame) && !Com_SafeModeRequested()) Cbuf_AddText("exec vzconfig.cfg\n");
    FS_RememberValidPaths();
}

int FS_RestartIfGameChanged(int checksumFeed) {
    // fs_game is null until the first start-up, hence the test before its flag is read.
    if ((fs_game && fs_game->modified) || checksumFeed != fs_checksumFeed) {
        FS_Reinitialize(checksumFeed);
        return 1;
    }
    return 0;
}

static void FS_CloseSlot(int i) {
    fs_open_file_t *slot = &fs_files[i];
    // The stream is ended while the file under it is still open.
    if (slot->streamed) Sys_StreamClose(i);
    if (slot->inArchive) {
        zip_archive_t *reader = (zip_archive_t *)slot->stream;
        // Handles can share an archive's reader, which may have moved on to another entry. Only a
        // matching serial shows that the open entry is this handle's own to close.
        if (reader->openEntry && reader->openEntry->serial == slot->openSerial) Zip_CloseCurrent(reader);
        if (slot->privateReader) Zip_CloseArchive(reader);
    } else {
        fclose((FILE *)slot->stream);
    }
    // A null stream marks the slot as free.
    memset(slot, 0, sizeof(*slot));
}

void FS_CloseAll(void) {
    for (int i = 0; i < FS_MAX_HANDLES; i++) {
        fs_open_file_t *slot = &fs_files[i];
        // Beyond the free slots skipped here, a loose file whose lengthAtOpen is zero also keeps
        // its handle through a restart.
        if (!slot->stream) continue;
        // Handles on a pak's own reader are closed too: that reader is freed below.
        if (slot->lengthAtOpen || (slot->inArchive && !slot->privateReader)) FS_CloseSlot(i);
    }
    searchpath_entry_t *next;
    for (searchpath_entry_t *s = fs_searchPaths; s; s = next) {
        // Read before the node is freed at the end of the pass.
        next = s->next;
        if (s->pak) FS_ClosePak(s->pak);
        if (s->dir) Z_Free(s->dir);
        Z_Free(s);
    }
    // Reset so that nothing walks the freed nodes, and the next start-up adds to an empty path.
    fs_searchPaths = nullptr;
    FS_ForgetLoadedFiles();
    // Removes what FS_Startup registers, so each start-up adds the commands afresh.
    Cmd_DeleteCommand("path");
    Cmd_DeleteCommand("dir");
    Cmd_DeleteCommand("fdir");
    Cmd_DeleteCommand("touchFile");
}
