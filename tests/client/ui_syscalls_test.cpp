// The user-interface module's system calls as a bytecode module makes them: the script
// precompiler calls reach the bot library the server bound, with every block and text
// the module hands over kept to its image.
#include "tests/client/syscall_forwarder.h"
#include "botlib/botlib.h"
#include "core/shared/ui_module.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

class UiSyscalls : public BytecodeSyscalls {
protected:
    UiSyscalls() { dispatch = CL_UISyscallDispatch; }
};

TEST_F(UiSyscalls, PrecompilerCallsReachTheBoundBotLibraryWithinTheImage) {
    dir.write("basevz/ui/small.menu", "menuDef\n{\nwidth UISYSCALLS_WIDTH\n}\n");
    Put(0x100, "ui/small.menu");
    Put(0x180, "UISYSCALLS_WIDTH 320");
    int32_t result = -1;
    // Without a bound library every call answers 0.
    for (const std::vector<int32_t> &words : std::vector<std::vector<int32_t>>{
             {UITRAP_PC_ADD_GLOBAL_DEFINE, 0x180}, {UITRAP_PC_LOAD_SOURCE, 0x100}, {UITRAP_PC_FREE_SOURCE, 1},
             {UITRAP_PC_READ_TOKEN, 1, 0x1000}, {UITRAP_PC_SOURCE_FILE_AND_LINE, 1, 0x2000, 0x2100}}) {
        result = -1;
        ASSERT_FALSE(Call(words, &result).raised) << words[0];
        EXPECT_EQ(result, 0) << words[0];
    }

    ASSERT_NE(ClientTest_BindBotLibrary(), nullptr);
    ASSERT_FALSE(Call({UITRAP_PC_ADD_GLOBAL_DEFINE, 0x180}, &result).raised);
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(Call({UITRAP_PC_LOAD_SOURCE, 0x100}, &result).raised);
    int handle = result;
    ASSERT_GT(handle, 0) << ClientTest_BotLibraryPrints();
    std::vector<std::string> tokens;
    for (;;) {
        ASSERT_FALSE(Call({UITRAP_PC_READ_TOKEN, handle, 0x1000}, &result).raised);
        if (!result) break;
        const precomp_token_t *t = (const precomp_token_t *)At(0x1000);
        tokens.push_back(t->string);
        if (t->type == TT_NUMBER) {
            EXPECT_EQ(t->intvalue, 320);
        }
        // the token's whole record and no more
        EXPECT_EQ(*At(0x1000 + sizeof(precomp_token_t)), 'x');
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"menuDef", "{", "width", "320", "}"}));
    ASSERT_FALSE(Call({UITRAP_PC_SOURCE_FILE_AND_LINE, handle, 0x2000, 0x2100}, &result).raised);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(At(0x2000), "ui/small.menu");
    int32_t line;
    memcpy(&line, At(0x2100), 4);
    EXPECT_EQ(line, 4);

    // Blocks the library would write past the image's end, or at no address, are refused
    // before it writes.
    struct Case {
        const char *what;
        std::vector<int32_t> words;
        const char *message;
    };
    const Case cases[] = {
        {"token record past the end",
         {UITRAP_PC_READ_TOKEN, handle, 0x10000 - (int)sizeof(precomp_token_t) + 1},
         "bad memory block"},
        {"token record at no address", {UITRAP_PC_READ_TOKEN, handle, 0}, "null pointer"},
        {"file name past the end",
         {UITRAP_PC_SOURCE_FILE_AND_LINE, handle, 0x10000 - PRECOMP_SOURCE_NAME_CHARS, 0x2100},
         "bad memory block"},
        {"line past the end", {UITRAP_PC_SOURCE_FILE_AND_LINE, handle, 0x2000, 0xFFFD}, "bad memory block"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CoreTest_Result r = Call(c.words);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_NE(strstr(r.message, c.message), nullptr) << r.message;
    }

    ASSERT_FALSE(Call({UITRAP_PC_FREE_SOURCE, handle}, &result).raised);
    EXPECT_EQ(result, 1);
    ASSERT_FALSE(Call({UITRAP_PC_FREE_SOURCE, handle}, &result).raised);
    EXPECT_EQ(result, 0);   // already freed

    // Texts almost as long as the image: a name that is no game path loads nothing (and
    // does not end the program), a define that long is refused by the library.
    memset(At(0x100), 'a', 0xE000);
    *At(0xE100) = 0;
    ASSERT_FALSE(Call({UITRAP_PC_LOAD_SOURCE, 0x100}, &result).raised);
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(Call({UITRAP_PC_ADD_GLOBAL_DEFINE, 0x100}, &result).raised);
    EXPECT_EQ(result, 0);
    // The longest game path is read; one character more is not, though the file is there.
    const std::string longest = "ui/" + std::string(MAX_KPATH - 1 - 8, 'a') + ".menu";
    ASSERT_EQ(longest.size(), (size_t)MAX_KPATH - 1);
    dir.write("basevz/" + longest, "menuDef\n");
    dir.write("basevz/" + longest + "x", "menuDef\n");
    Put(0x100, longest.c_str());
    ASSERT_FALSE(Call({UITRAP_PC_LOAD_SOURCE, 0x100}, &result).raised);
    EXPECT_GT(result, 0) << ClientTest_BotLibraryPrints();
    ASSERT_FALSE(Call({UITRAP_PC_FREE_SOURCE, result}, &result).raised);
    EXPECT_EQ(result, 1);
    Put(0x100, (longest + "x").c_str());
    ASSERT_FALSE(Call({UITRAP_PC_LOAD_SOURCE, 0x100}, &result).raised);
    EXPECT_EQ(result, 0);
}

}   // namespace
