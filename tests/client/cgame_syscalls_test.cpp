// The client game module's system calls as a bytecode module makes them: blocks and
// counts from the module are checked against its image, and the script precompiler
// calls reach the bot library the server bound.
#include "tests/client/syscall_forwarder.h"
#include "botlib/botlib.h"
#include "filesystem/filesystem.h"

#include <gtest/gtest.h>

namespace {

class CgameSyscalls : public BytecodeSyscalls {
protected:
    CgameSyscalls() { dispatch = CL_CgameSyscallDispatch; }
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

TEST_F(CgameSyscalls, PrecompilerCallsReachTheBoundBotLibrary) {
    // Without a bound library every call answers 0.
    Put(0x100, "scripts/test.c");
    int32_t result = -1;
    ASSERT_FALSE(Call({65, 0x100}, &result).raised);
    EXPECT_EQ(result, 0);

    // The library as the server binds it, with the engine's files and memory.
    ASSERT_NE(ClientTest_BindBotLibrary(), nullptr);

    dir.write("basevz/scripts/test.c", "#ifdef GLOBALDEF\nanswer GLOBALDEF \"quoted text\"\n#endif\n");
    Put(0x180, "GLOBALDEF 42");
    ASSERT_FALSE(Call({64, 0x180}, &result).raised);
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(Call({65, 0x100}, &result).raised);
    int handle = result;
    ASSERT_GT(handle, 0) << ClientTest_BotLibraryPrints();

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

    // A name far longer than any game path loads nothing and does not end the program.
    memset(At(0x100), 'a', 0xE000);
    *At(0xE100) = 0;
    ASSERT_FALSE(Call({65, 0x100}, &result).raised);
    EXPECT_EQ(result, 0);
}

}   // namespace
