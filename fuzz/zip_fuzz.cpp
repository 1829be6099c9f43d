// The zip archive reader on arbitrary archive files: open, walk the central directory,
// read every entry whole, jump back to a remembered entry, close.
#include "fuzz_common.h"
#include "filesystem/zip.h"

#include <string.h>
#include <unistd.h>

static char g_path[256];

static void RemoveInputFile(void) { unlink(g_path); }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    Fuzz_InitCore(0);
    const char *tmp = getenv("TMPDIR");
    snprintf(g_path, sizeof(g_path), "%s/bromak-zip-fuzz-%d.pkx", tmp && *tmp ? tmp : "/tmp", (int)getpid());
    atexit(RemoveInputFile);
    return 0;
}

// Entry data read per entry at most: a small archive can announce gigabytes.
static const int kMaxEntryBytes = 1 << 20;
static const int kMaxEntries = 512;

static void ReadEntry(zip_archive_t *a) {
    static unsigned char buffer[8192];
    if (Zip_OpenCurrent(a) != ZIP_OK) return;
    int total = 0, r, piece = 1;
    // Mixed read sizes: single bytes first, then whole buffers.
    while (total < kMaxEntryBytes && (r = Zip_ReadCurrent(a, buffer, piece)) > 0) {
        total += r;
        Zip_TellCurrent(a);
        piece = piece < (int)sizeof(buffer) ? piece * 3 : (int)sizeof(buffer);
    }
    Zip_CloseCurrent(a);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(g_path, "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);

    Fuzz_Run([] {
        zip_archive_t *a = Zip_OpenArchive(g_path);
        if (!a) return;
        int count = 0, commentLength = 0;
        Zip_GlobalInfo(a, &count, &commentLength);
        unsigned int remembered = 0;
        int haveRemembered = 0;
        int n = 0;
        for (int r = Zip_FirstFile(a); r == ZIP_OK && n < kMaxEntries; r = Zip_NextFile(a), n++) {
            zip_file_info_t info;
            char name[256], comment[256];
            unsigned char extra[64];
            if (Zip_CurrentFileInfo(a, &info, name, sizeof(name), extra, sizeof(extra), comment, sizeof(comment)) !=
                ZIP_OK)
                break;
            // Small name buffers truncate; the reader must not write past them.
            char tiny[4];
            Zip_CurrentFileInfo(a, nullptr, tiny, sizeof(tiny), nullptr, 0, nullptr, 0);
            if (n == 0 && Zip_GetFilePosition(a, &remembered) == ZIP_OK) haveRemembered = 1;
            ReadEntry(a);
        }
        if (haveRemembered && Zip_SetFilePosition(a, remembered) == ZIP_OK) ReadEntry(a);
        // Reopening shares the parsed directory with a new file handle.
        zip_archive_t *again = Zip_ReopenArchive(g_path, a);
        if (again) {
            if (Zip_FirstFile(again) == ZIP_OK) ReadEntry(again);
            Zip_CloseArchive(again);
        }
        Zip_CloseArchive(a);
    });
    return 0;
}
