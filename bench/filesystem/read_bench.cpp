// Reads one large deflated archive entry through FS_ReadFile and through zlib directly,
// in the same run, and prints the speed ratio (zlib time / file-system time; goal >= 0.9).
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "tools/zipwriter/zipwriter.h"
#include "tests/support/filesystem_harness.h"

#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/stat.h>

#include <string>
#include <vector>

static double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static std::string Data(size_t n) {
    std::string s(n, 0);
    unsigned v = 12345;
    for (size_t i = 0; i < n; i++) {
        v = v * 1103515245u + 12345u;
        s[i] = "the quick brown fox jumps over a lazy dog 0123456789\n"[(v >> 16) % 53];
    }
    return s;
}

// The same work without the engine: read the archive's entry bytes from the file, inflate them.
static size_t ReadWithZlib(const std::string &path, const zipwriter::EntryLayout &e, std::vector<unsigned char> &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<unsigned char> in(e.compressedSize);
    fseek(f, e.dataOffset, SEEK_SET);
    size_t got = fread(in.data(), 1, in.size(), f);
    fclose(f);
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(got);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    inflate(&zs, Z_FINISH);
    size_t produced = zs.total_out;
    inflateEnd(&zs);
    return produced;
}

int main(int argc, char **argv) {
    size_t megs = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 24;
    int rounds = argc > 2 ? atoi(argv[2]) : 7;

    char root[] = "/tmp/fs_read_bench_XXXXXX";
    if (!mkdtemp(root)) return 1;
    std::string base = std::string(root) + "/basevz";
    mkdir(base.c_str(), 0777);
    FILE *cfg = fopen((base + "/default.cfg").c_str(), "wb");
    fputs("// bench\n", cfg);
    fclose(cfg);

    std::string data = Data(megs << 20);
    zipwriter::ZipWriter w;
    w.add("big/entry.dat", data);
    zipwriter::Layout layout;
    std::string archive = base + "/pak0.pkx";
    if (!w.writeFile(archive, &layout)) return 1;

    CoreTest_Init();
    CoreTest_InitHunk(megs * 2 + 8);
    CoreTest_StartFileSystem(root);

    std::vector<unsigned char> out(data.size());
    double bestFs = 1e9, bestZlib = 1e9;
    for (int r = 0; r < rounds; r++) {
        double t0 = Now();
        void *buffer = nullptr;
        int length = FS_ReadFile("big/entry.dat", &buffer);
        double t1 = Now();
        if (length != static_cast<int>(data.size()) || memcmp(buffer, data.data(), data.size()) != 0) {
            fprintf(stderr, "FS_ReadFile returned the wrong contents\n");
            return 1;
        }
        FS_FreeFile(buffer);
        double t2 = Now();
        size_t produced = ReadWithZlib(archive, layout.entries[0], out);
        double t3 = Now();
        if (produced != data.size()) {
            fprintf(stderr, "zlib produced %zu bytes\n", produced);
            return 1;
        }
        if (t1 - t0 < bestFs) bestFs = t1 - t0;
        if (t3 - t2 < bestZlib) bestZlib = t3 - t2;
    }
    printf("entry: %zu MB deflated to %u bytes, best of %d rounds\n", megs, layout.entries[0].compressedSize, rounds);
    printf("FS_ReadFile: %.2f ms  zlib direct: %.2f ms\n", bestFs * 1e3, bestZlib * 1e3);
    printf("ratio (zlib / FS_ReadFile): %.3f (goal >= 0.9)\n", bestZlib / bestFs);

    FS_CloseAll();
    std::string cleanup = std::string("rm -rf '") + root + "'";
    if (system(cleanup.c_str()) != 0) return 1;
    return 0;
}
