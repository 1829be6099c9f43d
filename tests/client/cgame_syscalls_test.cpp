// The client game module's system calls as a bytecode module makes them: blocks and
// counts from the module are checked against its image, and the script precompiler
// calls reach the bot library the server bound.
#include "tests/client/client_harness.h"
#include "tests/support/temp_dir.h"
#include "botlib/botlib.h"
#include "filesystem/filesystem.h"
#include "vm/vm.h"
#include "kvmasm.h"

#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

namespace {

// vmMain(n, a0..a6) makes system call n with a0..a6; the image is 64 KB.
const char *kForwarder = "enter 64\n"
                         "local 76\nload4\narg 8\nlocal 80\nload4\narg 12\nlocal 84\nload4\narg 16\n"
                         "local 88\nload4\narg 20\nlocal 92\nload4\narg 24\nlocal 96\nload4\narg 28\n"
                         "local 100\nload4\narg 32\n"
                         "const -1\nlocal 72\nload4\nsub\ncall\nleave 64\n"
                         ".bss 0xFF00\n";

class CgameSyscalls : public ::testing::Test {
protected:
    TempDir dir;
    vm_t *vm = nullptr;
    void SetUp() override {
        ClientTest_Start(dir.path().c_str());
        std::vector<uint8_t> file = kvmasm::Assemble(kForwarder);
        dir.write("basevz/vm/edge.kvm", std::string(file.begin(), file.end()));
        Load();
    }
    void Load() {
        vm = VM_Create("edge", CL_CgameSyscallDispatch, 1);
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(vm->dataMask, 0xFFFF);
        memset(vm->dataBase, 'x', 0x10000);
    }
    // System call w[0] with the arguments w[1..7], made by the module.
    CoreTest_Result Call(const std::vector<int32_t> &w, int32_t *result = nullptr) {
        static int32_t words[VM_MAX_ARGS + 1];
        static vm_t *module;
        static int32_t answer;
        memset(words, 0, sizeof(words));
        for (size_t i = 0; i < w.size(); i++) words[i] = w[i];
        module = vm;
        answer = 0;
        CoreTest_Result r = ClientTest_Catch([] { answer = VM_CallArgs(module, words); });
        if (r.raised) Load();   // the drop's recovery cleared the hunk and its modules
        if (result) *result = answer;
        return r;
    }
    void Put(int32_t at, const char *text) { memcpy(vm->dataBase + at, text, strlen(text) + 1); }
    char *At(int32_t at) { return (char *)vm->dataBase + at; }
};

TEST_F(CgameSyscalls, TextBuffersOfNoSizeGetNothingWritten) {
    Put(0x100, "cl_timeout");
    Cmd_Tokenize("one two three");
    struct Case {
        const char *what;
        std::vector<int32_t> words;
    };
    const Case cases[] = {
        {"variable text, size 0", {6, 0x100, 0x200, 0}}, {"variable text, size -5", {6, 0x100, 0x200, -5}},
        {"argument, size 0", {8, 1, 0x200, 0}},          {"joined arguments, size 0", {9, 0x200, 0}},
        {"entity token, size 0", {86, 0x200, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t result = -1;
        CoreTest_Result r = Call(c.words, &result);   // a fatal error ends the test process
        EXPECT_FALSE(r.raised) << r.message;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(*At(0x1ff), 'x');
        EXPECT_EQ(*At(0x200), 'x');
    }
    // With room the same calls copy as asked.
    ASSERT_FALSE(Call({8, 1, 0x200, 4}).raised);
    EXPECT_STREQ(At(0x200), "two");
}

TEST_F(CgameSyscalls, CountsWhoseBlocksWrapAroundOrReachOutOfTheImageAreRefused) {
    struct Case {
        const char *what;
        std::vector<int32_t> words;
    };
    const Case cases[] = {
        // 0x15555556 points of 12 bytes are 8 bytes in 32 bits.
        {"mark fragment points", {27, 0x15555556, 0x100, 0x200, 1, 0x300, 1, 0x400}},
        {"mark fragment buffer", {27, 1, 0x100, 0x200, 0x15555556, 0x300, 1, 0x400}},
        {"polygon vertices", {42, 1, 0x0AAAAAAB, 0x100}},
        {"polygons times vertices", {87, 1, 0x10000, 0x100, 0x10000}},
        {"vertices past the image", {87, 1, 100, 0xFF00, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CoreTest_Result r = Call(c.words);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_NE(strstr(r.message, "bad memory block"), nullptr) << r.message;
    }
    EXPECT_FALSE(Call({87, 1, 4, 0x100, 2}).raised);
}

TEST_F(CgameSyscalls, ABlockTheCallMustWriteAtAddressZeroIsADropError) {
    // Address 0 is the image's first byte to the module, and no pointer to the engine.
    const std::vector<int32_t> cases[] = {{49, 0}, {50, 0}, {51, 0, 0x100}, {55, 0, 0}, {33, 0, 0x100, 0, 0}};
    for (const auto &words : cases) {
        SCOPED_TRACE(words[0]);
        CoreTest_Result r = Call(words);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
    }
}

TEST_F(CgameSyscalls, MemoryCallsAnswerAsTheServersDo) {
    // memset and memcpy answer 0; strncpy answers the module's own destination
    int32_t result = -1;
    ASSERT_FALSE(Call({100, 0x300, 'a', 8}, &result).raised);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(At(0x300), 9), "aaaaaaaax");
    result = -1;
    ASSERT_FALSE(Call({101, 0x400, 0x300, 4}, &result).raised);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(At(0x400), 5), "aaaax");
    Put(0x500, "hi");
    ASSERT_FALSE(Call({102, 0x600, 0x500, 4}, &result).raised);
    EXPECT_EQ(result, 0x600);
    EXPECT_EQ(std::string(At(0x600), 5), std::string("hi\0\0x", 5));
}

// A bytecode module's write of a name whose system path, cut at 255 characters, would end
// in a native library's name the loader takes: the name is refused, nothing is written.
TEST_F(CgameSyscalls, AWriteWhosePathWouldBeCutToALibraryNameIsRefused) {
    const std::string gameRoot = dir.path() + "/basevz/";
    std::string name = "uix86.dll";
    while (gameRoot.size() + name.size() + 2 <= 255) name = "./" + name;
    if (gameRoot.size() + name.size() < 255) name = "/" + name;
    ASSERT_EQ(gameRoot.size() + name.size(), 255u);
    name += "-padding.txt";
    Put(0x100, name.c_str());
    Put(0x300, "MZ..");
    TempDir::Tree before = dir.tree();
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        memset(At(0x200), 0, 4);
        int32_t result = 0;
        ASSERT_FALSE(Call({10, 0x100, 0x200, mode}, &result).raised);
        int32_t handle;
        memcpy(&handle, At(0x200), 4);
        if (handle) {
            Call({12, 0x300, 4, handle});
            Call({13, handle});
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(handle, 0);
    }
    EXPECT_FALSE(dir.exists("basevz/uix86.dll"));
    EXPECT_EQ(TempDir::Changes(before, dir.tree()), "");
}

// ---------------------------------------------------------------- the script precompiler

std::string g_botPrints;
void BotPrint(int, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    g_botPrints += text;
}
void *BotMemory(int size) { return Z_TagMalloc(size, TAG_BOTLIB); }
int BotAvailable(void) { return Z_FreeMainZoneBytes(); }
void *BotHunk(int size) { return Hunk_Alloc(size, 1); }

bot_export_table_t *g_boundLibrary;
void *BoundLibrary(void) { return g_boundLibrary; }

TEST_F(CgameSyscalls, PrecompilerCallsReachTheBoundBotLibrary) {
    // Without a bound library every call answers 0.
    Put(0x100, "scripts/test.c");
    int32_t result = -1;
    ASSERT_FALSE(Call({65, 0x100}, &result).raised);
    EXPECT_EQ(result, 0);

    // The library as the server binds it, with the engine's files and memory.
    bot_import_table_t imports;
    memset(&imports, 0, sizeof(imports));
    imports.BotImport_Print = BotPrint;
    imports.BotImport_GetMemory = BotMemory;
    imports.BotImport_FreeMemory = Z_Free;
    imports.BotImport_AvailableMemory = BotAvailable;
    imports.BotImport_HunkAlloc = BotHunk;
    imports.BotImport_FileOpen = FSH_FOpenFile;
    imports.BotImport_FileRead = FS_ModuleRead;
    imports.BotImport_FileClose = FS_CloseFile;
    imports.BotImport_FileSeek = FS_Seek;
    g_boundLibrary = BotLib_GetAPI(BOTLIB_API_VERSION, &imports);
    ASSERT_NE(g_boundLibrary, nullptr);
    com_layers.server.SV_BotLibraryExports = BoundLibrary;

    dir.write("basevz/scripts/test.c", "#ifdef GLOBALDEF\nanswer GLOBALDEF \"quoted text\"\n#endif\n");
    Put(0x180, "GLOBALDEF 42");
    ASSERT_FALSE(Call({64, 0x180}, &result).raised);
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(Call({65, 0x100}, &result).raised);
    int handle = result;
    ASSERT_GT(handle, 0) << g_botPrints;

    std::vector<std::string> tokens;
    for (;;) {
        ASSERT_FALSE(Call({67, handle, 0x1000}, &result).raised);
        if (!result) break;
        const precomp_token_t *t = (const precomp_token_t *)At(0x1000);
        tokens.push_back(t->string);
        if (t->type == TT_NUMBER) {
            EXPECT_EQ(t->intvalue, 42);
        }
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"answer", "42", "quoted text"}));
    ASSERT_FALSE(Call({68, handle, 0x2000, 0x2100}, &result).raised);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(At(0x2000), "scripts/test.c");
    ASSERT_FALSE(Call({66, handle}, &result).raised);
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(Call({66, handle}, &result).raised);
    EXPECT_EQ(result, 0);   // already freed

    // A token or file name written past the image is refused before the library writes.
    ASSERT_FALSE(Call({65, 0x100}, &result).raised);
    EXPECT_TRUE(Call({67, result, 0xFE00}).raised);
    EXPECT_TRUE(Call({68, result, 0xFFF0, 0x2100}).raised);
}

}   // namespace
