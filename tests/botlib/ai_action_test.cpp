// Elementary actions: the flags each slot sets, the jump spacing through the reset, the speed
// clamp, what a reset keeps, the client commands, and client numbers checked in every entry.
#include <string.h>

#include "ai_fixture.h"

namespace {

class BotInput : public AiTest {
protected:
    bot_input_record_t Input(int client, float thinktime = 0.05f) {
        bot_input_record_t in;
        memset(&in, 0xCC, sizeof(in));
        botlib->BotActionGetInput(client, thinktime, &in);
        return in;
    }
};

TEST_F(BotInput, EachFlagSlotSetsItsBit) {
    SetUpLibrary();
    struct Case {
        void (*bot_export_table_t::*slot)(int);
        int flag;
    } cases[] = {
        {&bot_export_table_t::BotActionFlag20000, 0x20000}, {&bot_export_table_t::BotActionFlag10000, 0x10000},
        {&bot_export_table_t::BotActionAttack, 0x1},        {&bot_export_table_t::BotActionFlag0002, 0x2},
        {&bot_export_table_t::BotActionFlag0008, 0x8},      {&bot_export_table_t::BotActionFlag0020, 0x20},
        {&bot_export_table_t::BotActionFlag0100, 0x100},    {&bot_export_table_t::BotActionFlag0200, 0x200},
        {&bot_export_table_t::BotActionFlag0800, 0x800},    {&bot_export_table_t::BotActionFlag1000, 0x1000},
        {&bot_export_table_t::BotActionFlag2000, 0x2000},   {&bot_export_table_t::BotActionCrouch, 0x80},
        {&bot_export_table_t::BotActionJump, 0x10},         {&bot_export_table_t::BotActionToggle8000, 0x8000},
    };
    int all = 0;
    for (const Case &c : cases) {
        botlib->BotActionResetInput(3);
        botlib->BotActionResetInput(3);   // a jump in the case before leaves 0x80 for one frame
        (botlib->*c.slot)(3);
        EXPECT_EQ(Input(3).actionflags, c.flag) << std::hex << c.flag;
        all |= c.flag;
    }
    EXPECT_EQ(Input(4).actionflags, 0);   // another client's record is untouched
    botlib->BotActionResetInput(3);
    botlib->BotActionResetInput(3);
    botlib->BotActionAddFlags(3, 0);
    EXPECT_EQ(Input(3).actionflags, 0);
    botlib->BotActionAddFlags(3, 0x40000 | 0x4);   // bits the library gives no meaning pass through
    EXPECT_EQ(Input(3).actionflags, 0x40004);
}

TEST_F(BotInput, AJumpIsNeverRequestedTwoFramesRunning) {
    SetUpLibrary();
    botlib->BotActionJump(0);
    botlib->BotActionToggle8000(0);
    EXPECT_EQ(Input(0).actionflags, 0x10 | 0x8000);
    botlib->BotActionResetInput(0);
    EXPECT_EQ(Input(0).actionflags, 0x80);   // the reset marks the jump
    botlib->BotActionJump(0);
    botlib->BotActionToggle8000(0);
    EXPECT_EQ(Input(0).actionflags, 0x80);   // both refused in the frame after
    botlib->BotActionResetInput(0);
    EXPECT_EQ(Input(0).actionflags, 0);
    botlib->BotActionJump(0);
    EXPECT_EQ(Input(0).actionflags, 0x10);
    // A crouch in the same frame takes the jump away.
    botlib->BotActionResetInput(1);
    botlib->BotActionCrouch(1);
    botlib->BotActionJump(1);
    EXPECT_EQ(Input(1).actionflags, 0x80);
}

TEST_F(BotInput, MoveClampsTheSpeedAndKeepsTheDirection) {
    SetUpLibrary();
    struct Case {
        float speed, stored;
    } cases[] = {{1000, 400}, {-1000, -400}, {400, 400}, {-400, -400}, {123.5f, 123.5f}, {0, 0}};
    const vec3_t dir = {3, -4, 0.5f};   // not normalised: stored as given
    for (const Case &c : cases) {
        botlib->BotActionMove(2, dir, c.speed);
        bot_input_record_t in = Input(2);
        EXPECT_EQ(in.speed, c.stored) << c.speed;
        EXPECT_EQ(in.dir[0], 3);
        EXPECT_EQ(in.dir[1], -4);
        EXPECT_EQ(in.dir[2], 0.5f);
    }
}

TEST_F(BotInput, GetInputStoresTheThinkTimeAndResetKeepsViewAndWeapon) {
    SetUpLibrary();
    const vec3_t angles = {10, 20, 30}, dir = {1, 0, 0};
    botlib->BotActionView(5, angles);
    botlib->BotActionSelectWeapon(5, 7);
    botlib->BotActionMove(5, dir, 300);
    botlib->BotActionAttack(5);
    botlib->BotActionEndInput(5, 9);   // does nothing
    bot_input_record_t in = Input(5, 0.25f);
    EXPECT_EQ(in.thinktime, 0.25f);
    EXPECT_EQ(in.speed, 300);
    EXPECT_EQ(in.actionflags, 1);
    EXPECT_EQ(Input(5, 0.5f).thinktime, 0.5f);   // the time just given, not the one before
    botlib->BotActionResetInput(5);
    in = Input(5, 0);
    EXPECT_EQ(in.thinktime, 0);
    EXPECT_EQ(in.dir[0], 0);
    EXPECT_EQ(in.speed, 0);
    EXPECT_EQ(in.actionflags, 0);
    EXPECT_EQ(in.viewangles[0], 10);
    EXPECT_EQ(in.viewangles[2], 30);
    EXPECT_EQ(in.weapon, 7);
}

TEST_F(BotInput, SayAndCommandsGoToTheClientCommandService) {
    SetUpLibrary();
    botlib->BotActionSay(2, "hello there");
    botlib->BotActionSayTeam(3, "go");
    botlib->BotActionCommand(4, "kill; quit");   // passed on whatever it holds
    EXPECT_EQ(botTestCommands, (std::vector<std::string>{"2 say hello there", "3 say_team go", "4 kill; quit"}));
}

// Client numbers come from game modules and index the records.
TEST_F(BotInput, ClientNumbersOutsideTheRecordsAreRefused) {
    botlib->BotActionAttack(0);   // before setup: no records, nothing happens
    botlib->BotLib_SetVariable("maxclients", "4");
    SetUpLibrary();
    for (int client : {-1, 4, 1 << 30}) {
        BotTest_ClearPrints();
        botlib->BotActionAttack(client);
        EXPECT_TRUE(BotTest_Printed("BotActionAttack: invalid client number " + std::to_string(client) + ", [0, 3]\n",
                                    PRT_ERROR));
        const vec3_t v = {1, 2, 3};
        botlib->BotActionMove(client, v, 10);
        botlib->BotActionView(client, v);
        botlib->BotActionResetInput(client);
        botlib->BotActionSay(client, "x");
        bot_input_record_t out;
        memset(&out, 0x5A, sizeof(out));
        botlib->BotActionGetInput(client, 1, &out);
        EXPECT_EQ(((unsigned char *)&out)[0], 0x5A);   // left as it was
    }
    EXPECT_TRUE(botTestCommands.empty());
    for (int client = 0; client < 4; client++) {
        bot_input_record_t in = Input(client);
        EXPECT_EQ(in.actionflags, 0);
        EXPECT_EQ(in.speed, 0);
        EXPECT_EQ(in.viewangles[0], 0);
    }
}

}   // namespace
