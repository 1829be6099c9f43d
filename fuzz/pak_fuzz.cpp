// Archives as the file system meets them: the input is written as the game folder's
// pak0.pkx, the file system restarts over it, and every listed name is opened and read
// through the search path (streamed in pieces, and whole when small).
#include "fuzz_common.h"
#include "tests/support/filesystem_harness.h"
#include "filesystem/filesystem.h"

#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

static std::string g_pak;
static char g_root[256];

static int RemoveOne(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }
static void RemoveRoot(void) { nftw(g_root, RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(64);
    const char *tmp = getenv("TMPDIR");
    snprintf(g_root, sizeof(g_root), "%s/bromak-pak-fuzz-%d", tmp && *tmp ? tmp : "/tmp", (int)getpid());
    mkdir(g_root, 0777);
    atexit(RemoveRoot);
    g_pak = std::string(g_root) + "/basevz/pak0.pkx";
    CoreTest_StartFileSystem(g_root);   // writes basevz/default.cfg
    return 0;
}

static const int kMaxEntryBytes = 1 << 20;
static const int kMaxNames = 256;

static void ReadThroughSearchPath(const char *name) {
    static char piece[4096];
    file_handle_t f = 0;
    int length = FS_FOpenFileRead(name, &f, 0);
    if (f) {
        int total = 0, r;
        while (total < kMaxEntryBytes && (r = FS_Read(piece, sizeof(piece), f)) > 0) total += r;
        FS_Seek(f, 0, 0);
        FS_Read(piece, 1, f);
        FS_CloseFile(f);
    }
    if (length >= 0 && length < kMaxEntryBytes) {
        void *buffer = nullptr;
        if (FS_ReadFile(name, &buffer) >= 0 && buffer) FS_FreeFile(buffer);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *out = fopen(g_pak.c_str(), "wb");
    if (!out) abort();
    if (size && fwrite(data, 1, size, out) != size) abort();
    fclose(out);

    if (Fuzz_Run([] { FS_Reinitialize(0); })) return 0;
    Fuzz_Run([] {
        int count = 0;
        char **names = FS_CollectFileList("", "", "*", &count);
        // An empty name is a caller's fatal error in FS_ReadFile, so it is not asked for.
        for (int i = 0; i < count && i < kMaxNames; i++)
            if (names[i][0]) ReadThroughSearchPath(names[i]);
        FS_ReleaseFileList(names);
        char **listed = FS_ListMatchingFiles("", "", &count);
        FS_ReleaseFileList(listed);
        FS_ListLoadedPakChecksums();
        FS_ListLoadedPakPureChecksums();
    });
    Cbuf_Reset();
    return 0;
}
