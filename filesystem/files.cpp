// Open-file table: opening along the search path, reads, writes, seeks, whole-file reads,
// and the per-user opens outside the game directories.
#include "filesystem/fs_local.h"
#include "platform/winapi/winapi.h"
#include "platform/platform.h"

#include <string.h>
#include <stdlib.h>
#include <errno.h>

fs_open_file_t fs_files[FS_MAX_HANDLES];
int fs_fakeChecksum;
static int fs_loadStack;

// The names behind reference bits 2, 4 and 8, each stored with its characters shifted.
// The validation string leads with the bit-4 archive, then the bit-2 one, and a pure
// server expects them in that order as the client-game and user-interface archives.
struct fs_reference_name_t {
    int bit;
    int shift;
    const char stored[16];
};
static const fs_reference_name_t fs_referenceNames[3] = {
    {4, 3, {'f', 'j', 'd', 'p', 'h', '1', 'n', 'y', 'p', 0}},        // "cgame.kvm"
    {2, 5, {'z', 'n', '3', 'p', '{', 'r', 0}},                       // "ui.kvm"
    {8, 2, {'u', 'x', 'i', 'c', 'o', 'g', '0', 'm', 'x', 'o', 0}},   // "svgame.kvm"
};

static const char *FS_ReferenceName(int index) {
    static char plain[3][16];
    if (!plain[index][0]) {
        const fs_reference_name_t *r = &fs_referenceNames[index];
        int i = 0;
        for (; r->stored[i]; i++) plain[index][i] = (char)(r->stored[i] - r->shift);
        plain[index][i] = 0;
    }
    return plain[index];
}

void FS_CheckInitialized(void) {
    if (!fs_searchPaths) Com_RaiseError(ERROR_FATAL, "Filesystem call made without initialization\n");
}

int FS_IsInitialized(void) { return fs_searchPaths != nullptr; }

int FS_LoadStackDepth(void) { return fs_loadStack; }
void FS_ForgetLoadedFiles(void) { fs_loadStack = 0; }

static char FS_FoldPathChar(char c) {
    c = (char)K_ToUpper(c);
    if (c == '\\' || c == ':') c = '/';
    return c;
}

int FS_ComparePaths(const char *a, const char *b) {
    for (;;) {
        signed char ca = (signed char)FS_FoldPathChar(*a++);
        signed char cb = (signed char)FS_FoldPathChar(*b++);
        if (ca < cb) return -1;
        if (ca > cb) return 1;
        if (!ca) return 0;
    }
}

int FS_SamePath(const char *a, const char *b) { return FS_ComparePaths(a, b) == 0; }

static int FS_EndsWith(const char *name, const char *suffix) {
    int n = (int)strlen(name), s = (int)strlen(suffix);
    return n >= s && !K_stricmp(name + n - s, suffix);
}

const char *FS_SkipLeadingSlash(const char *name) {
    if (name[0] == '/' || name[0] == '\\') return name + 1;
    return name;
}

int FS_NameIsSafe(const char *name) {
    if (!name) return 0;
    name = FS_SkipLeadingSlash(name);
    return strstr(name, "..") == nullptr && strstr(name, "::") == nullptr;
}

// The scripts run at start-up and after a change of game directory. A server's archive
// must not supply them: they would run with the user's rights at every later start (and
// the client would save what they set into its own configuration).
int FS_IsStartupScript(const char *name) {
    static const char *const scripts[] = {"default.cfg", "vzconfig.cfg", "autoexec.cfg"};
    name = FS_SkipLeadingSlash(name);
    for (const char *script : scripts) {
        if (FS_SamePath(name, script)) return 1;
    }
    return 0;
}

int FS_ModuleWriteNameIsAllowed(const char *name) {
    if (!FS_NameIsSafe(name)) return 0;
    const char *base = name;
    for (const char *p = name; *p; p++) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    // A download's files too: a marker beside an archive of the user's own would take its
    // start-up scripts (its default.cfg) away, and a ".pkx.tmp" becomes an archive.
    static const char *const refusedEndings[] = {".dll", ".so", ".pkx", ".kvm", FS_DOWNLOAD_MARKER, ".pkx.tmp"};
    for (const char *ending : refusedEndings) {
        if (FS_EndsWith(name, ending)) return 0;
    }
    if (Com_FindSubstring(base, ".so.", 0)) return 0;
    static const char *const scripts[] = {"default.cfg", "vzconfig.cfg", "autoexec.cfg"};
    for (const char *script : scripts) {
        if (!K_stricmp(base, script)) return 0;
    }
    return 1;
}

// Appends part at *used; 0 when it does not fit in a system path. Nothing is ever cut:
// a cut path names another file (a name's ".pkx" or ".txt" can be what is lost).
static int FS_AppendPathPart(char *out, int *used, const char *part, int convert) {
    for (; *part; part++) {
        if (*used >= MAX_OSPATH - 1) return 0;
        char c = *part;
        if (convert && c == '\\') c = '/';
        out[(*used)++] = c;
    }
    out[*used] = 0;
    return 1;
}

static char *FS_NextPathBuffer(void) {
    static char buffers[2][MAX_OSPATH];
    static int toggle;
    toggle ^= 1;
    return buffers[toggle];
}

const char *FS_BuildSystemPath(const char *root, const char *gameDir, const char *name) {
    char *out = FS_NextPathBuffer();
    int used = 0;
    if (!gameDir || !gameDir[0]) gameDir = fs_gameDir;
    out[0] = 0;
    if (!FS_AppendPathPart(out, &used, root ? root : "", 0) || !FS_AppendPathPart(out, &used, "/", 0) ||
        !FS_AppendPathPart(out, &used, gameDir, 1) || !FS_AppendPathPart(out, &used, "/", 0) ||
        !FS_AppendPathPart(out, &used, name ? name : "", 1)) {
        return nullptr;
    }
    return out;
}

// root/name with no game directory: the per-user files outside the game directories.
static const char *FS_BuildRootPath(const char *root, const char *name) {
    char *out = FS_NextPathBuffer();
    int used = 0;
    out[0] = 0;
    if (!FS_AppendPathPart(out, &used, root ? root : "", 0) || !FS_AppendPathPart(out, &used, "/", 0) ||
        !FS_AppendPathPart(out, &used, name ? name : "", 1)) {
        return nullptr;
    }
    return out;
}

static int FS_CreatePathDirs(const char *systemPath) {
    if (strstr(systemPath, "..") || strstr(systemPath, "::")) {
        Com_ConsolePrint("WARNING: refusing to create relative path \"%s\"\n", systemPath);
        return 0;
    }
    char path[MAX_OSPATH];
    K_strncpyz(path, systemPath, sizeof(path));
    for (char *p = path + 1; *p; p++) {
        if (*p == '/') {
            *p = 0;
            Sys_MakeDirectory(path);
            *p = '/';
        }
    }
    return 1;
}

file_handle_t FS_HandleForFile(void) {
    for (int i = 1; i < FS_MAX_HANDLES; i++) {
        if (!fs_files[i].stream) return i;
    }
    Com_RaiseError(ERROR_DROP, "FS_HandleForFile: none free");
}

static void FS_CheckHandleRange(file_handle_t f) {
    if (f < 0 || f >= FS_MAX_HANDLES) Com_RaiseError(ERROR_DROP, "FS_FileForHandle: out of reange");
}

FILE *FS_FileForHandle(file_handle_t f) {
    FS_CheckHandleRange(f);
    if (fs_files[f].inArchive) Com_RaiseError(ERROR_DROP, "FS_FileForHandle: can't get FILE on zip file");
    if (!fs_files[f].stream) Com_RaiseError(ERROR_DROP, "FS_FileForHandle: NULL");
    return (FILE *)fs_files[f].stream;
}

// Opens a system path for binary reading. Here a directory opens like a file and then
// fails every read; it is not a file, so it does not open. No path (one too long to
// build) opens nothing.
static FILE *FS_OpenForReading(const char *systemPath) {
    if (!systemPath) return nullptr;
    FILE *f = fopen(systemPath, "rb");
    if (!f) return nullptr;
    struct _stat st;
    if (_fstat(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
        fclose(f);
        return nullptr;
    }
    return f;
}

static int FS_OpenFileLength(FILE *f) {
    long pos = ftell(f);
    fseek(f, 0, SEEK_END);
    long end = ftell(f);
    fseek(f, pos, SEEK_SET);
    return (int)end;
}

// ---------------------------------------------------------------- opening for reading

static int FS_DirectoryAllowsName(const char *name) {
    return FS_EndsWith(name, ".cfg") || FS_EndsWith(name, ".menu") || FS_EndsWith(name, ".game") ||
           FS_EndsWith(name, FS_DEMO_EXTENSION) || FS_EndsWith(name, ".dat");
}

static pak_entry_t *FS_FindPakEntry(const pak_t *pak, const char *name) {
    int bucket = FS_FileNameHash(name, pak->hashSize);
    for (pak_entry_t *e = pak->hashTable[bucket]; e; e = e->next) {
        if (FS_SamePath(e->name, name)) return e;
    }
    return nullptr;
}

static void FS_MarkReferences(pak_t *pak, const char *name) {
    static const char *const exempt[] = {".shader", ".txt", ".cfg", ".config", ".bot", ".arena", ".menu"};
    int general = 1;
    for (const char *e : exempt) {
        if (FS_EndsWith(name, e)) general = 0;
    }
    if (Com_FindSubstring(name, "levelshots", 0)) general = 0;
    if (general) pak->referenced |= 1;
    for (int i = 0; i < 3; i++) {
        if (Com_FindSubstring(name, FS_ReferenceName(i), 0)) pak->referenced |= fs_referenceNames[i].bit;
    }
}

static int FS_ExistsAnywhere(const char *name) {
    int script = FS_IsStartupScript(name);
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pak) {
            if (script && s->pak->downloaded) continue;
            if (FS_FindPakEntry(s->pak, name)) return 1;
        } else {
            FILE *f = FS_OpenForReading(FS_BuildSystemPath(s->dir->rootPath, s->dir->gameDir, name));
            if (f) {
                fclose(f);
                return 1;
            }
        }
    }
    return 0;
}

// Deflate expands at most 1032 times, so an entry stating more than that of its
// compressed bytes, or data running into the central directory, is not a readable file.
static int FS_EntrySizesFit(const zip_archive_t *reader) {
    const zip_file_info_t *ci = &reader->info;
    unsigned long long compressed = (unsigned int)ci->compressedSize;
    unsigned long long full = (unsigned int)ci->uncompressedSize;
    unsigned long long dataEnd = reader->openEntry->positionInFile + compressed;
    if (dataEnd > reader->centralOffset || full > 0x7fffffffull) return 0;
    if (ci->method == 0) return full == compressed;
    return full <= (compressed + 1) * 1032;
}

// The search-path lookup; skip passes over that many readable files before taking one,
// so that a whole-file read can go on past a copy it could not read.
static int FS_OpenForReadSkipping(const char *name, file_handle_t *handle, int privateReader, int skip) {
    name = FS_SkipLeadingSlash(name);
    if (!FS_NameIsSafe(name)) {
        *handle = 0;
        return -1;
    }
    file_handle_t h = FS_HandleForFile();
    fs_open_file_t *slot = &fs_files[h];
    int script = FS_IsStartupScript(name);

    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (s->pak) {
            pak_t *pak = s->pak;
            if (!FS_PakAllowedByPureList(pak)) continue;
            if (script && pak->downloaded) continue;
            pak_entry_t *entry = FS_FindPakEntry(pak, name);
            if (!entry) continue;

            FS_MarkReferences(pak, name);
            zip_archive_t *reader = pak->reader;
            if (privateReader) {
                reader = Zip_ReopenArchive(pak->filePath, pak->reader);
                if (!reader) Com_RaiseError(ERROR_FATAL, "Couldn't reopen %s", pak->filePath);
            }
            // Positioning the private reader itself leaves the pak's shared reader alone.
            int readable = Zip_SetFilePosition(reader, entry->position) == ZIP_OK &&
                           Zip_OpenCurrent(reader) == ZIP_OK && FS_EntrySizesFit(reader);
            if (!readable || skip > 0) {
                if (reader->openEntry) Zip_CloseCurrent(reader);
                if (privateReader) Zip_CloseArchive(reader);
                if (readable)
                    skip--;
                else
                    Com_ConsolePrint("WARNING: %s in %s is damaged\n", name, pak->filePath);
                continue;   // a damaged entry reads as absent from this archive
            }
            memset(slot, 0, sizeof(*slot));
            slot->stream = reader;
            slot->privateReader = privateReader ? 1 : 0;
            slot->inArchive = 1;
            slot->entryPosition = entry->position;
            slot->openSerial = reader->openEntry ? reader->openEntry->serial : 0;
            K_strncpyz(slot->name, name, sizeof(slot->name));
            if (fs_debug && fs_debug->integer) {
                Com_ConsolePrint("FS_FOpenFileRead: %s (found in '%s')\n", name, pak->filePath);
            }
            *handle = h;
            return reader->info.uncompressedSize;
        }

        if (fs_pureCount && !FS_DirectoryAllowsName(name)) continue;
        fs_directory_t *dir = s->dir;
        const char *path = FS_BuildSystemPath(dir->rootPath, dir->gameDir, name);
        FILE *f = FS_OpenForReading(path);
        if (!f) continue;
        if (skip > 0) {
            skip--;
            fclose(f);
            continue;
        }
        if (!FS_DirectoryAllowsName(name) && !fs_fakeChecksum) {
            fs_fakeChecksum = (rand() << 16) ^ rand() ^ Sys_ElapsedMsec();
            if (!fs_fakeChecksum) fs_fakeChecksum = 1;
        }
        memset(slot, 0, sizeof(*slot));
        slot->stream = f;
        slot->privateReader = privateReader ? 1 : 0;
        K_strncpyz(slot->name, name, sizeof(slot->name));
        if (fs_debug && fs_debug->integer) {
            Com_ConsolePrint("FS_FOpenFileRead: %s (found in '%s/%s')\n", name, dir->rootPath, dir->gameDir);
        }
        if (fs_copyfiles && fs_copyfiles->integer && fs_cdpath && !K_stricmp(dir->rootPath, fs_cdpath->string)) {
            char from[MAX_OSPATH];
            K_strncpyz(from, path, sizeof(from));
            FS_Copyfiles(from, FS_BuildSystemPath(fs_basepath->string, dir->gameDir, name));
        }
        *handle = h;
        return FS_OpenFileLength(f);
    }

    Com_DeveloperPrint("Can't find %s\n", name);
    *handle = 0;
    return -1;
}

int FS_FOpenFileRead(const char *name, file_handle_t *handle, int privateReader) {
    FS_CheckInitialized();
    if (!name) Com_RaiseError(ERROR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed\n");
    if (!handle) return FS_ExistsAnywhere(name);
    return FS_OpenForReadSkipping(name, handle, privateReader, 0);
}

// ---------------------------------------------------------------- opening for writing

// systemPath is null when the path would not fit: the name is refused, never cut.
static file_handle_t FS_OpenForWriting(const char *systemPath, const char *name, const char *mode) {
    if (!systemPath) {
        Com_ConsolePrint("WARNING: refusing to write \"%s\": its path is too long\n", name);
        return 0;
    }
    file_handle_t h = FS_HandleForFile();
    if (!FS_CreatePathDirs(systemPath)) return 0;
    FILE *f = fopen(systemPath, mode);
    if (!f) return 0;
    fs_open_file_t *slot = &fs_files[h];
    memset(slot, 0, sizeof(*slot));
    slot->stream = f;
    K_strncpyz(slot->name, name, sizeof(slot->name));
    return h;
}

// homepath/current game directory/name. A module's write is fenced by the rule on the
// path that is opened (what follows the home root), so that no spelling of the name
// reaches a native library, an archive or a start-up script.
static file_handle_t FS_OpenGameFileForWriting(const char *name, int append, int moduleWrite) {
    FS_CheckInitialized();
    if (append) com_layers.sound.S_SilenceBuffer();
    const char *path = FS_BuildSystemPath(fs_homepath->string, fs_gameDir, name);
    if (fs_debug->integer)
        Com_ConsolePrint(append ? "FS_FOpenFileAppend: %s\n" : "FS_FOpenFileWrite: %s\n", path ? path : name);
    if (moduleWrite && path && !FS_ModuleWriteNameIsAllowed(path + strlen(fs_homepath->string) + 1)) {
        Com_ConsolePrint("WARNING: refusing module write to \"%s\"\n", name);
        return 0;
    }
    return FS_OpenForWriting(path, name, append ? "ab" : "wb");
}

file_handle_t FS_FOpenFileWrite(const char *name) { return FS_OpenGameFileForWriting(name, 0, 0); }

file_handle_t FS_FOpenFileAppend(const char *name) { return FS_OpenGameFileForWriting(name, 1, 0); }

file_handle_t FS_SV_FOpenFileWrite(const char *name) {
    FS_CheckInitialized();
    if (!FS_NameIsSafe(name)) return 0;
    const char *path = FS_BuildRootPath(fs_homepath->string, name);
    if (path) {
        if (fs_debug->integer) Com_ConsolePrint("FS_SV_FOpenFileWrite: %s\n", path);
        Com_DeveloperPrint("writing to: %s\n", path);
    }
    return FS_OpenForWriting(path, name, "wb");
}

int FS_SV_FOpenFileRead(const char *name, file_handle_t *handle) {
    FS_CheckInitialized();
    if (!FS_NameIsSafe(name)) {
        *handle = 0;
        return 0;
    }
    file_handle_t h = FS_HandleForFile();
    fs_open_file_t *slot = &fs_files[h];
    memset(slot, 0, sizeof(*slot));
    K_strncpyz(slot->name, name, sizeof(slot->name));
    com_layers.sound.S_SilenceBuffer();

    // An empty root is no root (the search path leaves it out too): trying it would
    // open the name from the top of the machine's file tree.
    FILE *f = nullptr;
    const char *path;
    if (fs_homepath->string[0]) {
        path = FS_BuildRootPath(fs_homepath->string, name);
        if (fs_debug->integer) Com_ConsolePrint("FS_SV_FOpenFileRead (fs_homepath): %s\n", path);
        f = FS_OpenForReading(path);
    }
    if (!f && fs_basepath->string[0] && K_stricmp(fs_homepath->string, fs_basepath->string)) {
        path = FS_BuildRootPath(fs_basepath->string, name);
        if (fs_debug->integer) Com_ConsolePrint("FS_SV_FOpenFileRead (fs_basepath): %s\n", path);
        f = FS_OpenForReading(path);
    }
    if (!f && fs_cdpath->string[0]) {
        path = FS_BuildRootPath(fs_cdpath->string, name);
        if (fs_debug->integer) Com_ConsolePrint("FS_SV_FOpenFileRead (fs_cdpath) : %s\n", path);
        f = FS_OpenForReading(path);
    }
    if (!f) {
        memset(slot, 0, sizeof(*slot));
        *handle = 0;
        return 0;
    }
    slot->stream = f;
    *handle = h;
    return FS_OpenFileLength(f);
}

void FS_Copyfiles(const char *from, const char *to) {
    if (!from || !to) return;   // a path too long to build
    Com_ConsolePrint("copy %s to %s\n", from, to);
    if (strstr(from, "journal.dat") || strstr(from, "journaldata.dat")) {
        Com_ConsolePrint("Ignoring journal files\n");
        return;
    }
    FILE *f = FS_OpenForReading(from);
    if (!f) return;
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (length < 0) {
        fclose(f);
        return;
    }
    // A heap block: a loose file can be larger than the zone.
    void *block = malloc((size_t)length + 1);
    if (!block) {
        fclose(f);
        return;
    }
    if ((long)fread(block, 1, length, f) != length) {
        fclose(f);
        free(block);
        Com_RaiseError(ERROR_FATAL, "Short read in FS_Copyfiles()\n");
    }
    fclose(f);
    char toPath[MAX_OSPATH];
    K_strncpyz(toPath, to, sizeof(toPath));
    if (!FS_CreatePathDirs(toPath)) {
        free(block);
        return;
    }
    f = fopen(toPath, "wb");
    if (!f) {
        free(block);
        return;
    }
    if ((long)fwrite(block, 1, length, f) != length) {
        fclose(f);
        free(block);
        Com_RaiseError(ERROR_FATAL, "Short write in FS_Copyfiles()\n");
    }
    fclose(f);
    free(block);
}

// Both system paths must be whole: a cut one could name an existing file.
static int FS_RenameInHome(const char *from, const char *to) {
    char fromPath[MAX_OSPATH], toPath[MAX_OSPATH];
    const char *built = FS_BuildRootPath(fs_homepath->string, from);
    if (!built) return 0;
    K_strncpyz(fromPath, built, sizeof(fromPath));
    built = FS_BuildRootPath(fs_homepath->string, to);
    if (!built) return 0;
    K_strncpyz(toPath, built, sizeof(toPath));
    if (fs_debug->integer) Com_ConsolePrint("FS_SV_Rename: %s --> %s\n", fromPath, toPath);
    if (rename(fromPath, toPath) != 0) {
        FS_Copyfiles(fromPath, toPath);
        remove(fromPath);
    }
    return 1;
}

void FS_SV_Rename(const char *from, const char *to) {
    FS_CheckInitialized();
    if (!FS_NameIsSafe(from) || !FS_NameIsSafe(to)) {
        Com_ConsolePrint("WARNING: FS_SV_Rename: refusing \"%s\" --> \"%s\"\n", from, to);
        return;
    }
    com_layers.sound.S_SilenceBuffer();
    if (!FS_RenameInHome(from, to))
        Com_ConsolePrint("WARNING: FS_SV_Rename: path too long: \"%s\" --> \"%s\"\n", from, to);
}

// ---------------------------------------------------------------- downloads

// A download is "game directory/archive.pkx" under the home root: written as that name
// followed by ".tmp", and once whole, marked as downloaded (FS_DOWNLOAD_MARKER) and only
// then renamed to its name, so that no archive from a server is ever on disk unmarked.
// The marker is how the search path knows later that the archive came by download
// (FS_IsStartupScript). Every file name is checked whole, as it is opened.
static const char *const fs_downloadSuffixes[] = {".tmp", FS_DOWNLOAD_MARKER};

int FS_DownloadNameIsValid(const char *name) {
    if (!name) return 0;
    const char *slash = strchr(name, '/');
    if (!slash || slash == name || slash - name > FS_MAX_GAMEDIR_LENGTH) return 0;
    char gameDir[FS_MAX_GAMEDIR_LENGTH + 1];
    memcpy(gameDir, name, slash - name);
    gameDir[slash - name] = 0;
    const char *file = slash + 1;
    if (!FS_GameDirIsSafe(gameDir) || !FS_PlainNameIsSafe(file, MAX_OSPATH) || strlen(file) <= 4 ||
        !FS_EndsWith(file, ".pkx")) {
        return 0;
    }
    // Every file the download makes must have its whole path.
    if (!fs_homepath) return 0;
    for (const char *suffix : fs_downloadSuffixes) {
        if (strlen(fs_homepath->string) + 1 + strlen(name) + strlen(suffix) > MAX_OSPATH - 1) return 0;
    }
    return 1;
}

static const char *FS_DownloadFileName(const char *name, const char *suffix) {
    static char text[MAX_OSPATH];
    Com_sprintf(text, sizeof(text), "%s%s", name, suffix);
    return text;
}

file_handle_t FS_OpenDownloadFile(const char *name) {
    FS_CheckInitialized();
    if (!FS_DownloadNameIsValid(name)) {
        Com_ConsolePrint("WARNING: refusing download \"%s\"\n", name);
        return 0;
    }
    return FS_SV_FOpenFileWrite(FS_DownloadFileName(name, ".tmp"));
}

int FS_FinishDownloadFile(const char *name) {
    FS_CheckInitialized();
    if (!FS_DownloadNameIsValid(name)) {
        Com_ConsolePrint("WARNING: refusing download \"%s\"\n", name);
        return 0;
    }
    file_handle_t marker = FS_SV_FOpenFileWrite(FS_DownloadFileName(name, FS_DOWNLOAD_MARKER));
    if (!marker) {
        // Unmarked it would pass for an archive of the user's own: it stays a ".tmp".
        Com_ConsolePrint("WARNING: could not mark %s as downloaded\n", name);
        return 0;
    }
    FS_FormatWrite(marker, "downloaded from a server: supplies no start-up script\n");
    FS_CloseFile(marker);
    com_layers.sound.S_SilenceBuffer();
    char temporary[MAX_OSPATH];
    K_strncpyz(temporary, FS_DownloadFileName(name, ".tmp"), sizeof(temporary));
    return FS_RenameInHome(temporary, name);
}

// ---------------------------------------------------------------- reading, writing, positioning

static int FS_ArchiveSlotIsCurrent(const fs_open_file_t *slot) {
    const zip_archive_t *reader = (const zip_archive_t *)slot->stream;
    return reader && reader->openEntry && reader->openEntry->serial == slot->openSerial;
}

int FS_Read(void *buffer, int length, file_handle_t f) {
    FS_CheckInitialized();
    FS_CheckHandleRange(f);
    if (f == 0) return 0;
    fs_open_file_t *slot = &fs_files[f];
    if (!slot->stream) Com_RaiseError(ERROR_DROP, "FS_FileForHandle: NULL");
    if (slot->inArchive) {
        // A shared reader that another open has taken over no longer holds this entry.
        if (!FS_ArchiveSlotIsCurrent(slot)) return ZIP_PARAM_ERROR;
        return Zip_ReadCurrent((zip_archive_t *)slot->stream, buffer, length);
    }
    if (length <= 0) return 0;
    FILE *file = (FILE *)slot->stream;
    unsigned char *out = (unsigned char *)buffer;
    int remaining = length, triedEmpty = 0;
    while (remaining > 0) {
        size_t n = fread(out, 1, remaining, file);
        if (n == 0) {
            if (ferror(file)) Com_RaiseError(ERROR_FATAL, "FS_Read: -1 bytes read");
            if (triedEmpty) return length - remaining;
            triedEmpty = 1;
        }
        out += n;
        remaining -= (int)n;
    }
    return length;
}

int FS_ModuleRead(void *buffer, int length, file_handle_t f) {
    FS_CheckInitialized();
    FS_CheckHandleRange(f);
    if (f == 0) return 0;
    fs_open_file_t *slot = &fs_files[f];
    if (slot->streamed) {
        slot->streamed = 0;
        int r = Sys_StreamRead(buffer, length, 1, f);
        slot->streamed = 1;
        return r;
    }
    return FS_Read(buffer, length, f);
}

int FS_Write(const void *buffer, int length, file_handle_t f) {
    FS_CheckInitialized();
    if (f == 0) return 0;
    FILE *file = FS_FileForHandle(f);
    if (length <= 0) return 0;
    const unsigned char *in = (const unsigned char *)buffer;
    int remaining = length, triedEmpty = 0;
    while (remaining > 0) {
        size_t n = fwrite(in, 1, remaining, file);
        if (n == 0) {
            if (ferror(file)) {
                Com_ConsolePrint("FS_Write: -1 bytes written\n");
                return 0;
            }
            if (triedEmpty) {
                Com_ConsolePrint("FS_Write: 0 bytes written\n");
                return 0;
            }
            triedEmpty = 1;
        }
        in += n;
        remaining -= (int)n;
    }
    if (fs_files[f].flushWrites) fflush(file);
    return length;
}

void FS_FormatWrite(file_handle_t f, const char *fmt, ...) {
    char text[MAX_PRINT_MSG];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    FS_Write(text, (int)strlen(text), f);
}

static int FS_RestartArchiveEntry(fs_open_file_t *slot) {
    zip_archive_t *reader = (zip_archive_t *)slot->stream;
    if (!slot->privateReader && !FS_ArchiveSlotIsCurrent(slot)) return ZIP_PARAM_ERROR;
    if (Zip_SetFilePosition(reader, slot->entryPosition) != ZIP_OK) return ZIP_BAD_ZIPFILE;
    int r = Zip_OpenCurrent(reader);
    slot->openSerial = reader->openEntry ? reader->openEntry->serial : 0;
    return r;
}

int FS_Seek(file_handle_t f, int offset, int origin) {
    FS_CheckInitialized();
    FS_CheckHandleRange(f);
    fs_open_file_t *slot = &fs_files[f];
    if (!slot->stream) Com_RaiseError(ERROR_DROP, "FS_FileForHandle: NULL");
    if (slot->streamed) {
        // The platform's stream seek performs this same seek; doing it again here would
        // move a relative seek twice.
        slot->streamed = 0;
        int r = Sys_StreamSeek(f, offset, origin);
        slot->streamed = 1;
        return r;
    }
    if (slot->inArchive) {
        if (offset == 0 && origin == FS_SEEK_SET) return FS_RestartArchiveEntry(slot);
        if (offset > 65535) Com_RaiseError(ERROR_FATAL, "ZIP FILE FSEEK NOT YET IMPLEMENTED\n");
        if (offset < 0) offset = 0;
        static unsigned char scratch[65536];
        int r = FS_RestartArchiveEntry(slot);
        if (r != ZIP_OK) return r;
        return FS_Read(scratch, offset, f);
    }
    int whence;
    switch (origin) {
    case FS_SEEK_CUR: whence = SEEK_CUR; break;
    case FS_SEEK_END: whence = SEEK_END; break;
    case FS_SEEK_SET: whence = SEEK_SET; break;
    default: Com_RaiseError(ERROR_FATAL, "Bad origin in FS_Seek\n");
    }
    return fseek((FILE *)slot->stream, offset, whence);
}

int FS_Tell(file_handle_t f) {
    FS_CheckHandleRange(f);
    fs_open_file_t *slot = &fs_files[f];
    if (!slot->stream) return -1;
    if (slot->inArchive) {
        if (!FS_ArchiveSlotIsCurrent(slot)) return ZIP_PARAM_ERROR;
        return Zip_TellCurrent((zip_archive_t *)slot->stream);
    }
    return (int)ftell((FILE *)slot->stream);
}

void FS_Flush(file_handle_t f) {
    FS_CheckHandleRange(f);
    if (fs_files[f].stream && !fs_files[f].inArchive) fflush((FILE *)fs_files[f].stream);
}

void FS_SetUnbuffered(file_handle_t f) {
    FS_CheckHandleRange(f);
    if (fs_files[f].stream && !fs_files[f].inArchive) setvbuf((FILE *)fs_files[f].stream, nullptr, _IONBF, 0);
}

void FS_CloseFile(file_handle_t f) {
    FS_CheckInitialized();
    FS_CheckHandleRange(f);
    fs_open_file_t *slot = &fs_files[f];
    if (!slot->stream) return;
    if (slot->streamed) Sys_StreamClose(f);
    if (slot->inArchive) {
        zip_archive_t *reader = (zip_archive_t *)slot->stream;
        if (FS_ArchiveSlotIsCurrent(slot)) Zip_CloseCurrent(reader);
        if (slot->privateReader) Zip_CloseArchive(reader);
    } else {
        fclose((FILE *)slot->stream);
    }
    memset(slot, 0, sizeof(*slot));
}

int FSH_FOpenFile(const char *name, file_handle_t *handle, int mode) {
    int result;
    file_handle_t h = 0;
    switch (mode) {
    case FS_MODE_READ:
        if (!handle) return FS_NameIsSafe(name) ? FS_FOpenFileRead(name, nullptr, 1) : 0;
        result = FS_FOpenFileRead(name, &h, 1);
        break;
    case FS_MODE_WRITE:
    case FS_MODE_APPEND:
    case FS_MODE_APPEND_SYNC:
        if (!handle) return -1;
        // Module writes must not plant code or start-up scripts for the next run.
        h = FS_OpenGameFileForWriting(name, mode != FS_MODE_WRITE, 1);
        result = h ? 0 : -1;
        break;
    default: Com_RaiseError(ERROR_FATAL, "FSH_FOpenFile: bad mode");
    }
    *handle = h;
    if (h) {
        fs_files[h].lengthAtOpen = result;
        fs_files[h].streamed = mode == FS_MODE_READ ? 1 : 0;
        fs_files[h].flushWrites = mode == FS_MODE_APPEND_SYNC ? 1 : 0;
        if (mode == FS_MODE_READ) Sys_StreamOpen(h, 16384);
    }
    return result;
}

// ---------------------------------------------------------------- whole-file reads

static void FS_JournalWrite(const void *data, int length) {
    FS_Write(data, length, com_journalDataFile);
    FS_Flush(com_journalDataFile);
}

// Journal records: a length of -1 stands for a missing file, so that empty files (length 0)
// and missing ones replay as they were.
#define FS_JOURNAL_MISSING (-1)

static int FS_ReplayFromJournal(const char *name, void **buffer) {
    Com_DeveloperPrint("Loading %s from journal file.\n", name);
    int length = 0;
    if (FS_Read(&length, 4, com_journalDataFile) != 4 || length < 0) {
        if (buffer) *buffer = nullptr;
        return -1;
    }
    if (!buffer) return length;
    char *data = (char *)Hunk_AllocateTempMemory(length + 1);
    if (length > 0 && FS_Read(data, length, com_journalDataFile) != length) {
        Com_RaiseError(ERROR_FATAL, "Read from journalDataFile failed");
    }
    fs_loadStack++;
    data[length] = 0;
    *buffer = data;
    return length;
}

// The handle FS_ReadFile holds while it allocates and reads: an error raised meanwhile
// (out of hunk memory) jumps past its close, so the error path closes it.
static file_handle_t fs_readFileHandle;

void FS_CloseReadFileHandle(void) {
    if (fs_readFileHandle && fs_files[fs_readFileHandle].stream) FS_CloseFile(fs_readFileHandle);
    fs_readFileHandle = 0;
}

// Whether a temporary block of size bytes can be had: archive entries state their own
// sizes, and one beyond the memory left must not end the program in the allocation.
static int FS_TemporaryMemoryHolds(int size) {
    int margin = 64;   // block header and rounding
    int space = Hunk_IsInitialized() ? Hunk_FreeSpace() : Z_FreeMainZoneBytes();
    return size >= 0 && size <= space - margin;
}

int FS_ReadFile(const char *name, void **buffer) {
    FS_CheckInitialized();
    if (!name || !name[0]) Com_RaiseError(ERROR_FATAL, "FS_ReadFile with empty name\n");
    int isConfig = strstr(name, ".cfg") != nullptr;
    int journal = Com_JournalMode();
    if (isConfig && journal == 2 && com_journalDataFile) return FS_ReplayFromJournal(name, buffer);
    int recording = isConfig && journal == 1 && com_journalDataFile;

    // A copy in an archive that cannot be read whole is passed over for the next one
    // along the search path.
    for (int skip = 0;; skip++) {
        file_handle_t h = 0;
        int length = FS_OpenForReadSkipping(name, &h, 0, skip);
        if (!h) {
            if (buffer) *buffer = nullptr;
            if (recording) {
                Com_DeveloperPrint("Writing zero for %s to journal file.\n", name);
                int missing = FS_JOURNAL_MISSING;
                FS_JournalWrite(&missing, 4);
            }
            return -1;
        }
        if (!buffer) {
            if (recording) {
                Com_DeveloperPrint("Writing len for %s to journal file.\n", name);
                FS_JournalWrite(&length, 4);
            }
            FS_CloseFile(h);
            return length;
        }

        int inArchive = fs_files[h].inArchive;
        if (inArchive && !FS_TemporaryMemoryHolds(length + 1)) {
            Com_ConsolePrint("WARNING: FS_ReadFile: %s is too large to hold (%i bytes)\n", name, length);
            FS_CloseFile(h);
            continue;
        }
        fs_readFileHandle = h;
        char *data = (char *)Hunk_AllocateTempMemory(length + 1);
        fs_loadStack++;
        int got = FS_Read(data, length, h);
        fs_readFileHandle = 0;
        FS_CloseFile(h);
        if (got != length) {
            // A truncated archive or damaged deflate data: the caller gets no buffer rather
            // than a partly filled one.
            Com_ConsolePrint("WARNING: FS_ReadFile: %s could not be read whole (%i of %i bytes)\n", name,
                             got < 0 ? 0 : got, length);
            FS_FreeFile(data);
            *buffer = nullptr;
            if (inArchive) continue;
            if (recording) {
                int missing = FS_JOURNAL_MISSING;
                FS_JournalWrite(&missing, 4);
            }
            return -1;
        }
        data[length] = 0;
        *buffer = data;
        if (recording) {
            Com_DeveloperPrint("Writing %s to journal file.\n", name);
            FS_JournalWrite(&length, 4);
            if (length) FS_JournalWrite(data, length);
        }
        return length;
    }
}

void FS_FreeFile(void *buffer) {
    FS_CheckInitialized();
    if (!buffer) Com_RaiseError(ERROR_FATAL, "FS_FreeFile( NULL )");
    if (fs_loadStack > 0) fs_loadStack--;
    // Only this buffer is given back: discarding all temporary memory here would also
    // drop blocks that other callers still hold.
    Hunk_FreeTempMemory(buffer);
}

void FS_WriteFile(const char *name, const void *buffer, int length) {
    FS_CheckInitialized();
    if (!name || !buffer) Com_RaiseError(ERROR_FATAL, "FS_WriteFile: NULL parameter");
    file_handle_t f = FS_FOpenFileWrite(name);
    if (!f) {
        Com_ConsolePrint("Failed to open %s\n", name);
        return;
    }
    FS_Write(buffer, length, f);
    FS_CloseFile(f);
}

// ---------------------------------------------------------------- presence queries

int FS_PakContainsFile(const char *name, int *pureChecksum) {
    FS_CheckInitialized();
    if (!name) return -1;
    name = FS_SkipLeadingSlash(name);
    if (!FS_NameIsSafe(name)) return -1;
    for (searchpath_entry_t *s = fs_searchPaths; s; s = s->next) {
        if (!s->pak || !FS_PakAllowedByPureList(s->pak)) continue;
        if (FS_FindPakEntry(s->pak, name)) {
            if (pureChecksum) *pureChecksum = s->pak->pureChecksum;
            return 1;
        }
    }
    return -1;
}

static int FS_SystemFileOpens(const char *path) {
    FILE *f = FS_OpenForReading(path);
    if (!f) return 0;
    fclose(f);
    return 1;
}

int FS_FileIsPresent(const char *name) {
    if (!FS_NameIsSafe(name) || !fs_homepath || !fs_homepath->string[0]) return 0;
    return FS_SystemFileOpens(FS_BuildSystemPath(fs_homepath->string, fs_gameDir, name));
}

int FS_HomeFileIsPresent(const char *name) {
    if (!FS_NameIsSafe(name) || !fs_homepath || !fs_homepath->string[0]) return 0;
    return FS_SystemFileOpens(FS_BuildRootPath(fs_homepath->string, name));
}
