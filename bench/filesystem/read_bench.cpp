// Reads one large deflated archive entry through FS_ReadFile and through zlib directly,
// taking turns in every round, and prints the speed ratio (zlib time / file-system time,
// the median of the rounds' ratios; goal >= 0.9). Both sides read into memory they already hold, as the hunk is for the engine.
#include "bench/bench_timing.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "tools/zipwriter/zipwriter.h"
#include "tests/support/filesystem_harness.h"

#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <string>
#include <vector>

static std::string Data(size_t n) {
    std::string s(n, 0);
    unsigned v = 12345;
    for (size_t i = 0; i < n; i++) {
        v = v * 1103515245u + 12345u;
        s[i] = "the quick brown fox jumps over a lazy dog 0123456789\n"[(v >> 16) % 53];
    }
    return s;
}

// The same work without the engine: read the archive's entry bytes from the file into a
// buffer made once, inflate them.
static size_t ReadWithZlib(const std::string &path, const zipwriter::EntryLayout &e, std::vector<unsigned char> &in,
                           std::vector<unsigned char> &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return 0;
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
    int rounds = argc > 2 ? atoi(argv[2]) : 15;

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

    std::vector<unsigned char> in(layout.entries[0].compressedSize), out(data.size());
    int length = 0;
    void *buffer = nullptr;
    size_t produced = 0;
    std::vector<bench::Side> sides = {
        {"FS_ReadFile", [&] { length = FS_ReadFile("big/entry.dat", &buffer); }, 1},
        {"zlib direct", [&] { produced = ReadWithZlib(archive, layout.entries[0], in, out); }, 1},
    };
    bench::Options options;
    options.warmup = 1;
    options.rounds = rounds;
    // the thread's processor time: what else a busy machine runs is not this code's time
    options.clock = bench::ThreadSeconds;
    options.afterRound = [&] {
        if (length != static_cast<int>(data.size()) || !buffer || memcmp(buffer, data.data(), data.size()) != 0)
            bench::Fail("FS_ReadFile returned %d bytes, or the wrong contents", length);
        FS_FreeFile(buffer);
        buffer = nullptr;
        if (produced != data.size() || memcmp(out.data(), data.data(), data.size()) != 0)
            bench::Fail("zlib produced %zu bytes, or the wrong contents", produced);
    };
    std::vector<bench::Times> t = bench::TimeInTurns(sides, options);
    printf("entry: %zu MB deflated to %u bytes\n", megs, layout.entries[0].compressedSize);
    bench::PrintTimes("reading the entry", sides, t, "read", options);
    // Each round's two reads come back to back: on a busy machine one side's best read
    // can fall in a quiet moment the other never gets, so the best times apart misjudge
    // a difference of a few percent (see PairedRatio).
    bench::Info("filesystem: zlib direct / FS_ReadFile best time", t[1].min / t[0].min, "");
    bench::Goal("filesystem: zlib direct / FS_ReadFile time for a deflated entry", bench::PairedRatio(t[1], t[0]), ">=",
                0.9);

    FS_CloseAll();
    std::string cleanup = std::string("rm -rf '") + root + "'";
    if (system(cleanup.c_str()) != 0) return 1;
    return 0;
}
