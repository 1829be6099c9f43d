// The game module's bot system calls, made by a bytecode module with arbitrary words, to
// the real bot library through the server's glue. A level runs with the server tests'
// native module driving the library (set up, a generated area file loaded, frames and
// entity updates); a 64 KB bytecode module beside it makes the calls. The input is a
// 16-bit length and that many bytes copied into the module's image at 0x100 (texts,
// vectors, records for the calls to point at), then calls, each a 16-bit selector (below
// 0xFF00: one of the 132 forwarded numbers; above: a number beside them) and 13 argument
// words. A drop error is the answer to a bad call (it ends the level; each input loads the
// level afresh); any other error, a crash, a sanitizer report, or a change to the bytes the module
// host keeps after the image is a finding.
#include "fuzz_common.h"
#include "fuzz_server.h"
#include "core/core.h"
#include "server/server_local.h"
#include "vm/vm.h"
#include "aasgen.h"
#include "kvmasm.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

static void Write(const std::string &path, const void *data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)data, (std::streamsize)size);
    Fuzz_SetupCheck(out.good(), path.c_str());
}

// vmMain makes the call whose number and 13 words lie at image address 0x10 onwards.
static std::string Caller() {
    std::string text = "enter 64\n";
    for (int i = 1; i <= 13; i++)
        text += "const " + std::to_string(0x10 + 4 * i) + "\nload4\narg " + std::to_string(4 + 4 * i) + "\n";
    return text + "const -1\nconst 16\nload4\nsub\ncall\nleave 64\n.bss 0xFF00\n";
}

static int g_numbers[132];
static const int kBeside[] = {199, 200, 201, 209, 210, 211, 212, 299, 319, 399, 424, 499, 582};
static vm_t *g_vm;
static int g_imageSize;
// The image's hunk block goes on past the image: the host's zero pad and the rounding to
// 32 bytes. Nothing a call does may change them.
static const int kAfterImage = 32;
static std::vector<byte> g_after;

static void LoadLevel(void) {
    Fuzz_SetupCheck(!Fuzz_Run([] { Cmd_RunLine("map botroom"); }), "the spawn");
    for (int frame = 0; frame < 400; frame++) {
        if (sv_botExports->AAS_IsInitialized()) break;
        Fuzz_Run([] {
            com_frameClock += 50;
            SV_RunFrame(50);
        });
    }
    Fuzz_SetupCheck(sv_botExports->AAS_IsInitialized(), "the area world");
    Fuzz_SetupCheck(!Fuzz_Run([] { g_vm = VM_Create("botcalls", SV_GameSyscallDispatch, 1); }) && g_vm,
                    "the bytecode module");
    g_imageSize = g_vm->dataMask + 1;
    g_after.assign(g_vm->dataBase + g_imageSize, g_vm->dataBase + g_imageSize + kAfterImage);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    std::string base = Fuzz_ServerRoot("botcalls", FUZZ_MODULE_DIR);
    for (const char *d : {"/vm", "/botfiles"}) mkdir((base + d).c_str(), 0777);
    // A room with a pillar and a solid mover, and its area file keyed to the map's checksum.
    aasgen::World w;
    w.bounds = aasgen::Box{{-200, -200, 0}, {200, 200, 200}};
    w.solids.push_back(aasgen::OriginSpaceOfSolid(aasgen::Box{{-100, -100, -40}, {-60, -60, 300}}));
    w.models.push_back(aasgen::Box{{92, -8, -24}, {108, 8, 40}});
    w.modelContents = 1;
    std::vector<uint8_t> bsp = mapwriter::WriteMap(aasgen::MakeCollisionMap(
        w, "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"func_door\"\n\"model\" \"*1\"\n}\n"));
    Write(base + "/maps/botroom.bsp", bsp.data(), bsp.size());
    w.checksum = (int)Com_MD4Checksum(bsp.data(), (int)bsp.size());
    std::vector<uint8_t> aas = aasgen::Build(w).file;
    Write(base + "/maps/botroom.aas", aas.data(), aas.size());
    std::vector<uint8_t> module = kvmasm::Assemble(Caller());
    Write(base + "/vm/botcalls.kvm", module.data(), module.size());
    const char script[] = "#define N 3\nweapon { name \"x\" speed N * 2.5 }\n";
    Write(base + "/botfiles/fuzz.c", script, sizeof(script) - 1);
    // Set-up reads an item and a weapon configuration: empty ones.
    Write(base + "/botfiles/items.c", "", 0);
    Write(base + "/botfiles/weapons.c", "", 0);

    int n = 0;
    for (int i = 202; i <= 208; i++) g_numbers[n++] = i;
    for (int i = 300; i <= 318; i++) g_numbers[n++] = i;
    for (int i = 400; i <= 423; i++) g_numbers[n++] = i;
    for (int i = 500; i <= 581; i++) g_numbers[n++] = i;
    Fuzz_SetupCheck(n == 132, "the numbers");

    Fuzz_StartServer(4242, "1");
    Cvar_Get("fixture_bots", "1", 0);
    Fuzz_SetupCheck(sv_botExports != nullptr, "the bot library");
    LoadLevel();
    return 0;
}

static int32_t g_words[14];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Every input starts on a level loaded afresh: the library set up by the module, the map
    // loaded, no state or handle of an earlier input left (the last input's level ended with
    // it), so that what one input did cannot change what the next one does. The library's
    // random numbers start the same way (the level's spawn seeds them from the clock).
    LoadLevel();
    srand(1);
    Fuzz_Reader in(data, size);
    // The module's data for the calls to point at; the rest of the image stays zero.
    memset(g_vm->dataBase, 0, g_imageSize - 0x1000);
    size_t length = in.word16() % (size_t)(g_imageSize - 0x1100);
    if (length > in.left()) length = in.left();
    memcpy(g_vm->dataBase + 0x100, in.rest(), length);
    in.at += length;

    for (int calls = 0; calls < 32 && in.left() > 0; calls++) {
        int selector = in.word16();
        g_words[0] = selector < 0xFF00 ? g_numbers[selector % 132] : kBeside[selector % 13];
        for (int i = 1; i <= 13; i++)
            g_words[i] = (int32_t)((uint32_t)in.byte() | (uint32_t)in.byte() << 8 | (uint32_t)in.byte() << 16 |
                                   (uint32_t)in.byte() << 24);
        // A prediction runs as many frames as it is asked for: a long one is the module's
        // own doing, like a long loop in its code, so the counts stay small here.
        if (g_words[0] == 318) {
            g_words[8] &= 0x3ff;
            g_words[9] &= 0x3ff;
        }
        memcpy(g_vm->dataBase + 0x10, g_words, sizeof(g_words));
        static int32_t args[VM_MAX_ARGS + 1];
        memset(args, 0, sizeof(args));
        int dropped = Fuzz_Run([] { VM_CallArgs(g_vm, args); });
        if (memcmp(g_vm->dataBase + g_imageSize, g_after.data(), g_after.size())) {
            fprintf(stderr, "fuzz: system call %d wrote past the module's image\n", g_words[0]);
            abort();
        }
        if (dropped || !sv_running->integer) break;   // the level ended
    }
    // The level ends within the input, and the next one loads and ends too: what the calls
    // left is met by the library's shutdown and its next setup and map load here, not in the
    // next input.
    LoadLevel();
    Fuzz_Run([] { Cmd_RunLine("killserver"); });
    return 0;
}
