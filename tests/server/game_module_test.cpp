// The game module system calls: served numbers and their edges, the checks on numbers a
// module hands over, and a bytecode module naming blocks at and past its image's end.
#include "server_harness.h"
#include "kvmasm.h"

#include <math.h>

namespace {

// The server as it runs when the bot library refuses its API version.
bot_export_table_t *NoBotLibrary(int, const bot_import_table_t *) { return nullptr; }

// Starts a level without a bot library and makes system calls as a native module would:
// SvTest_Syscall takes the call number and then its arguments as plain words, with pointers passed
// through Ptr and floats through Bits.
struct GameModule : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        sv_botLibEntry = NoBotLibrary;
        CoreTest_Result r = SvTest_StartLevel(dir);
        ASSERT_FALSE(r.raised) << r.message;
    }
    static long long Ptr(const void *p) { return (long long)(intptr_t)p; }
    // Copies the bits of the float, not its value: 1.25f becomes 0x3FA00000. The result is sign
    // extended, so negative floats give negative words.
    static long long Bits(float f) {
        int32_t w;
        memcpy(&w, &f, 4);
        return w;
    }
    static float Float(intptr_t w) {
        int32_t i = (int32_t)w;
        float f;
        memcpy(&f, &i, 4);
        return f;
    }
};

// Most of these numbers sit just outside a served range: 46 follows 45, 99 and 112 enclose 100 to
// 111, 199 and 212 enclose 200 to 211, and so on. A new call added at the edge of a range means
// moving its entry here.
TEST_F(GameModule, NumbersOutsideTheServedRangesAreBadTraps) {
    for (int n : {46, 99, 112, 199, 212, 299, 319, 399, 424, 499, 582, 100000, -1}) {
        CoreTest_Result r = SvTest_Syscall({n});
        EXPECT_TRUE(r.raised) << n;
        EXPECT_EQ(r.message, "Bad game system trap: " + std::to_string(n));
        // An error that drops the level takes the module with it; the next call needs a running
        // one again.
        if (!sv_gameModule) {
            ASSERT_FALSE(SvTest_Command("map room").raised);
        }
    }
}

TEST_F(GameModule, NumbersAtTheRangeEdgesAreServed) {
    intptr_t result = 0;
    ASSERT_FALSE(SvTest_Syscall({111, Bits(1.25f)}, &result).raised);
    EXPECT_EQ(Float(result), 2.0f);
    CoreTest_Result seek = SvTest_Syscall({45, 0, 0, 0});
    EXPECT_EQ(std::string(seek.message).find("Bad game system trap"), std::string::npos) << seek.message;
    ASSERT_FALSE(SvTest_Command("map room").raised);
    // The bot calls reach the forwarding (the server here has no library).
    for (int n : {202, 208, 300, 318, 400, 423, 500, 581}) {
        CoreTest_Result r = SvTest_Syscall({n, 0, 0});
        EXPECT_TRUE(r.raised) << n;
        EXPECT_EQ(r.message, "Bot system call " + std::to_string(n) + " without a bot library");
        ASSERT_FALSE(SvTest_Command("map room").raised);
    }
    // Setup without bots enabled answers 0 without a library; release answers -1.
    ASSERT_FALSE(SvTest_Syscall({200}, &result).raised);
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(SvTest_Syscall({201}, &result).raised);
    EXPECT_EQ(result, -1);
}

TEST_F(GameModule, FloatCallsComputeInDoubleAndReturnFloatBits) {
    struct Case {
        std::vector<long long> words;
        float expected;
    };
    // Argument order shows in 105: (1, 0) gives pi / 2, swapped it would give 0. The -1.5 rows
    // tell rounding down (110, -2) from rounding up (111, -1).
    const Case cases[] = {
        {{103, Bits(0.0f)}, 0.0f},
        {{104, Bits(0.0f)}, 1.0f},
        {{105, Bits(1.0f), Bits(0.0f)}, (float)(M_PI / 2)},
        {{106, Bits(2.0f)}, (float)sqrt(2.0)},
        {{110, Bits(-1.5f)}, -2.0f},
        {{111, Bits(-1.5f)}, -1.0f},
    };
    for (const Case &c : cases) {
        intptr_t result = 0;
        ASSERT_FALSE(SvTest_Syscall(c.words, &result).raised);
        EXPECT_EQ(Bits(Float(result)), Bits(c.expected)) << c.words[0];
    }
}

TEST_F(GameModule, EntityTokensWalkTheTextAndEndWithAnEmptyToken) {
    static char buffer[64];
    // The call reads on from this cursor, so setting it swaps in a new text. For "{ }" the three
    // calls give "{" with 1, "}" with 1, and an empty token with 0; the return of 0 marks the end.
    sv.entityTokenCursor = "{ }";
    sv_entityTokenMode = 0;
    const char *expected[] = {"{", "}", ""};
    const intptr_t more[] = {1, 1, 0};
    for (int i = 0; i < 3; i++) {
        intptr_t result = -1;
        ASSERT_FALSE(SvTest_Syscall({37, Ptr(buffer), sizeof(buffer)}, &result).raised);
        EXPECT_STREQ(buffer, expected[i]);
        EXPECT_EQ(result, more[i]) << i;
    }
    // a text that ends inside a quoted token gives that token and then the end
    sv.entityTokenCursor = "{ \"classname\" \"unterminated";
    std::vector<std::string> seen;
    // The text holds three tokens, so the loop should stop at the fourth call. The bound of six
    // turns a reader that never ends into a failed comparison instead of a hang.
    for (int i = 0; i < 6; i++) {
        intptr_t result = -1;
        ASSERT_FALSE(SvTest_Syscall({37, Ptr(buffer), sizeof(buffer)}, &result).raised);
        if (!result) break;
        seen.push_back(buffer);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"{", "classname", "unterminated"}));
}

TEST_F(GameModule, ClientCallsCheckTheirNumbers) {
    static user_cmd_t cmd;
    CoreTest_Result r = SvTest_Syscall({36, 8, Ptr(&cmd)});
    EXPECT_TRUE(r.raised);
    EXPECT_STREQ(r.message, "SV_GetUsercmd: bad clientNum:8");
    ASSERT_FALSE(SvTest_Command("map room").raised);

    svs.clients[1].state = CS_PRIMED;
    svs.clients[2].state = CS_ACTIVE;
    svs.clients[3].state = CS_CONNECTED;
    // Client -1 addresses everybody in the game: slots 1 (primed) and 2 (active) get the command,
    // slot 3 (connected) does not.
    ASSERT_FALSE(SvTest_Syscall({17, -1, Ptr("print \"all\"")}).raised);
    EXPECT_EQ(svs.clients[1].commandSeq, 1);
    EXPECT_EQ(svs.clients[2].commandSeq, 1);
    EXPECT_EQ(svs.clients[3].commandSeq, 0);
    EXPECT_STREQ(svs.clients[2].commandRing[1], "print \"all\"");
    // Unlike the calls around them, these two ignore a number out of range: no error is raised,
    // and no slot's counter goes past the 1 it may have from the broadcast.
    ASSERT_FALSE(SvTest_Syscall({17, 8, Ptr("x")}).raised);
    ASSERT_FALSE(SvTest_Syscall({16, 8, Ptr("x")}).raised);
    for (int i = 0; i < 8; i++) EXPECT_LE(svs.clients[i].commandSeq, 1) << i;
    for (int n : {209, 210, 211}) {
        CoreTest_Result bad = SvTest_Syscall({n, 8, 0, 0});
        EXPECT_TRUE(bad.raised) << n;
        EXPECT_NE(strstr(bad.message, "bad client number 8"), nullptr) << bad.message;
        ASSERT_FALSE(SvTest_Command("map room").raised);
    }
}

TEST_F(GameModule, EntityNumbersAreBoundedByTheRegisteredCount) {
    static trace_result_t tr;
    static vec3_t start = {0, 0, 40}, end = {10, 0, 40};
    struct Case {
        std::vector<long long> words;
        const char *message;
    };
    SvFixture f = SvFixture::Get();
    // The fixture registers 66 entities, so valid numbers are 0 to 65. This one lies beyond them
    // and carries its own number, which the link and unlink calls must refuse.
    shared_entity_t *stray = f.Entity(70);   // beyond the 66 registered
    stray->s.number = 70;
    const Case cases[] = {
        {{24, Ptr(&tr), Ptr(start), 0, 0, Ptr(end), 66, -1}, "GTRAP_TRACE: bad entity number 66"},
        {{43, Ptr(&tr), Ptr(start), 0, 0, Ptr(end), -5, -1}, "GTRAP_TRACE_CAPSULE: bad entity number -5"},
        {{25, Ptr(start), 5000}, "GTRAP_POINT_CONTENTS: bad entity number 5000"},
        {{30, Ptr(stray)}, "GTRAP_LINK_ENTITY: bad entity number 70"},
        {{31, Ptr(stray)}, "GTRAP_UNLINK_ENTITY: bad entity number 70"},
    };
    for (const Case &c : cases) {
        CoreTest_Result r = SvTest_Syscall(c.words);
        EXPECT_TRUE(r.raised) << c.message;
        EXPECT_STREQ(r.message, c.message);
        ASSERT_FALSE(SvTest_Command("map room").raised);
        stray = SvFixture::Get().Entity(70);
        stray->s.number = 70;
    }
    // 1023 is "no pass entity"
    intptr_t result;
    ASSERT_FALSE(SvTest_Syscall({24, Ptr(&tr), Ptr(start), 0, 0, Ptr(end), 1023, -1}, &result).raised);
    EXPECT_EQ(tr.entityNum, ENTITYNUM_NONE);
}

TEST_F(GameModule, ArraysSmallerThanTheSharedLayoutOrPastTheLimitsAreRefused) {
    static byte block[600 * 8];
    struct Case {
        std::vector<long long> words;
        const char *message;
    };
    // Each row has one wrong number and is otherwise acceptable, so the message shows which check
    // fired: 500 is below the 516 bytes needed per entity, 400 below the 468 per client.
    const Case cases[] = {
        {{15, Ptr(block), 4, 500, Ptr(block), 480}, "SV_LocateGameData: entity size 500 below 516"},
        {{15, Ptr(block), 4, 520, Ptr(block), 400}, "SV_LocateGameData: client size 400 below 468"},
        {{15, Ptr(block), 1025, 520, Ptr(block), 480}, "SV_LocateGameData: bad entity count 1025"},
        {{15, Ptr(block), -1, 520, Ptr(block), 480}, "SV_LocateGameData: bad entity count -1"},
    };
    for (const Case &c : cases) {
        CoreTest_Result r = SvTest_Syscall(c.words);
        EXPECT_TRUE(r.raised);
        EXPECT_STREQ(r.message, c.message);
        ASSERT_FALSE(SvTest_Command("map room").raised);
    }
}

TEST_F(GameModule, StrncpyPadsAndReturnsTheNativeDestination) {
    static char dest[8];
    memset(dest, 'x', sizeof(dest));
    intptr_t result = 0;
    ASSERT_FALSE(SvTest_Syscall({102, Ptr(dest), Ptr("ab"), 5}, &result).raised);
    EXPECT_EQ(result, Ptr(dest));
    EXPECT_EQ(std::string(dest, 8), std::string("ab\0\0\0xxx", 8));
    ASSERT_FALSE(SvTest_Syscall({102, Ptr(dest), Ptr("abcdefgh"), 3}, &result).raised);
    // The zeros at index 3 and 4 are left from the first call, which padded "ab" to 5 bytes; the
    // second one wrote a, b and c and nothing else.
    EXPECT_EQ(std::string(dest, 8), std::string("abc\0\0xxx", 8)) << "a long source is not terminated";
}

// ---------------------------------------------------------------- bytecode

// vmMain(n, a0..a6) makes system call n with a0..a6 (its frame holds the call's argument
// words); the image is 64 KB.
const char *kForwarder = "enter 64\n"
                         "local 76\nload4\narg 8\nlocal 80\nload4\narg 12\nlocal 84\nload4\narg 16\n"
                         "local 88\nload4\narg 20\nlocal 92\nload4\narg 24\nlocal 96\nload4\narg 28\n"
                         "local 100\nload4\narg 32\n"
                         "const -1\nlocal 72\nload4\nsub\ncall\nleave 64\n"
                         ".bss 0xFF00\n";

// Adds a bytecode module next to the one that runs the level. Its system calls go to the server's
// dispatcher, but its addresses are offsets into its own 64 KB image, so each block it names can
// be checked against 0x10000.
struct BytecodeModule : GameModule {
    vm_t *vm = nullptr;
    void SetUp() override {
        GameModule::SetUp();
        std::vector<uint8_t> file = kvmasm::Assemble(kForwarder);
        dir.write("basevz/vm/edge.kvm", std::string(file.begin(), file.end()));
        vm = VM_Create("edge", SV_GameSyscallDispatch, 1);
        ASSERT_NE(vm, nullptr);
        // The offsets in the tests are worked out for an image of 0x10000 bytes; another size
        // would move the edges they aim at.
        ASSERT_EQ(vm->dataMask, 0xFFFF);
    }
    // w holds the call number and then its arguments, at most VM_MAX_ARGS + 1 words. The lambda
    // captures nothing, so what it needs goes through statics. When the call raises, answer keeps
    // the value of an earlier call; read result only if raised is false.
    CoreTest_Result Call(const std::vector<int32_t> &w, int32_t *result = nullptr) {
        static int32_t words[VM_MAX_ARGS + 1];
        static vm_t *module;
        static int32_t answer;
        memset(words, 0, sizeof(words));
        for (size_t i = 0; i < w.size(); i++) words[i] = w[i];
        module = vm;
        CoreTest_Result r = CoreTest_Catch([] { answer = VM_CallArgs(module, words); });
        SvTest_ForgetErrors();
        if (result) *result = answer;
        return r;
    }
    // The bytes right after the image must stay as the host left them.
    std::vector<byte> Beyond() const { return std::vector<byte>(vm->dataBase + 0x10000, vm->dataBase + 0x10004); }
};

TEST_F(BytecodeModule, BlocksEndingInsideTheImageAreServed) {
    const char text[] = "edge";
    memcpy(vm->dataBase + 0xF000, text, sizeof(text));
    int32_t result = 0;
    ASSERT_FALSE(Call({101, 0x100, 0xF000, 16}).raised);
    EXPECT_STREQ((char *)vm->dataBase + 0x100, "edge");
    ASSERT_FALSE(Call({100, 0x200, 'z', 0x10}).raised);
    EXPECT_EQ(vm->dataBase[0x20F], 'z');
    ASSERT_FALSE(Call({102, 0x300, 0x100, 8}, &result).raised);
    EXPECT_EQ(result, 0x300) << "a bytecode module gets its own address back";
    // 1024 entity numbers of 4 bytes fill 0xF000 to 0x10000 exactly, the largest list that still
    // fits there.
    ASSERT_FALSE(Call({32, 0x400, 0x40C, 0xF000, 1024}, &result).raised);
    EXPECT_EQ(result, 0);
    // 100 entities of 520 bytes reach from 0x1000 to 0xDB20. Eight clients of 480 bytes fill 0x100
    // to 0x1000, right up to the first entity.
    ASSERT_FALSE(Call({15, 0x1000, 100, 520, 0x100, 480}).raised);
    EXPECT_EQ(sv.gentities, vm->dataBase + 0x1000);
    EXPECT_EQ(sv.numEntities, 100);
}

TEST_F(BytecodeModule, BlocksReachingPastTheImageAreDropErrorsNamingTheCall) {
    std::vector<byte> before = Beyond();
    struct Case {
        std::vector<int32_t> words;
        const char *call;
    };
    // Many rows miss by one byte: 0xFFF1 + 16, 0x8000 + 0x8001 and 0xFFFC + 5 are all 0x10001. The
    // -1 is a negative length, 1025 list entries end at 0x10004, and 200 entities of 520 bytes are
    // larger than the image.
    const Case cases[] = {
        {{101, 0x100, 0xFFF1, 16}, "GTRAP_MEMCPY"},
        {{101, 0xFFF1, 0x100, 16}, "GTRAP_MEMCPY"},
        {{100, 0x8000, 0, 0x8001}, "GTRAP_MEMSET"},
        {{100, 0x100, 0, -1}, "GTRAP_MEMSET"},
        {{102, 0xFFFC, 0x100, 5}, "GTRAP_STRNCPY"},
        {{24, 0xFFC9, 0x100, 0, 0, 0x100, 1023, -1}, "GTRAP_TRACE"},
        {{24, 0x200, 0xFFF8, 0, 0, 0x100, 1023, -1}, "GTRAP_TRACE"},
        {{11, 0xFF00, 0x101, 1}, "GTRAP_FS_READ"},
        {{7, 0x100, 0xFFF0, 17}, "GTRAP_CVAR_STRING_BUFFER"},
        {{9, 0, 0xFFFF, 2}, "GTRAP_ARGV"},
        {{32, 0x400, 0x40C, 0xF000, 1025}, "GTRAP_ENTITIES_IN_BOX"},
        {{15, 0x1000, 200, 520, 0x100, 480}, "SV_LocateGameData"},
        {{36, 0, 0xFFF0}, "GTRAP_GET_USERCMD"},
        {{3, 0xFF00, 0x100, 0x100, 0}, "GTRAP_CVAR_REGISTER"},
    };
    for (const Case &c : cases) {
        CoreTest_Result r = Call(c.words);
        EXPECT_TRUE(r.raised) << c.call;
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_EQ(std::string(r.message).rfind(std::string(c.call) + ": bad ", 0), 0u) << r.message;
        EXPECT_EQ(Beyond(), before) << c.call;
        // The error can end the level and the module with it. A module loaded anew has its own
        // memory, so both vm and the reference bytes are taken again.
        if (!sv_running->integer) {
            ASSERT_FALSE(SvTest_Command("map room").raised);
            std::vector<uint8_t> file = kvmasm::Assemble(kForwarder);
            vm = VM_Create("edge", SV_GameSyscallDispatch, 1);
            ASSERT_NE(vm, nullptr);
            before = Beyond();
        }
    }
}

}   // namespace
