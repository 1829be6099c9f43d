/*
 * Checks the console's edit field, mostly its command completion. The fixture registers two
 * commands without handlers and clears a field filled with junk. Complete then types a text, puts
 * the cursor at its end and runs the completion, and the cases compare text, cursor and printed
 * matches.
 */
#include "tests/support/core_harness.h"

#include <gtest/gtest.h>
#include <string>

class EditFieldTest : public ::testing::Test {
protected:
    edit_field_t field;
    void SetUp() override {
        CoreTest_Init();
        Cmd_AddCommand("cl_run", nullptr);
        Cmd_AddCommand("zquux", nullptr);
        // Junk in every byte makes anything the clear misses show up as nonzero. The width is set
        // after it, because EditField_Clear keeps the width.
        memset(&field, 0x55, sizeof(field));
        field.width = 40;
        EditField_Clear(&field);
    }
    void Complete(const char *text) {
        EditField_Clear(&field);
        strcpy(field.text, text);
        field.cursor = (int)strlen(text);
        EditField_CompleteCommand(&field);
    }
};

TEST_F(EditFieldTest, ClearKeepsTheWidth) {
    EXPECT_EQ(field.width, 40);
    EXPECT_EQ(field.cursor, 0);
    EXPECT_EQ(field.scroll, 0);
    for (char c : field.text) ASSERT_EQ(c, 0);
}

TEST_F(EditFieldTest, CompletionCases) {
    struct {
        const char *typed, *result;
    } cases[] = {
        {"zqu", "\\zquux "},    // unique match
        {"ZQU", "\\zquux "},    // case-insensitive
        {"/zqu", "\\zquux "},   // slash replaced
        {"\\zqu", "\\zquux "},
        {"zqu arg1 \"two words\"", "\\zquux arg1 \"two words\""},   // arguments survive
        {"nomatchatall", "nomatchatall"},
        {"", ""},
        {"   ", "   "},
    };
    for (auto &c : cases) {
        Complete(c.typed);
        EXPECT_STREQ(field.text, c.result) << c.typed;
        if (strcmp(c.typed, c.result)) {
            EXPECT_EQ(field.cursor, (int)strlen(c.result)) << c.typed;   // end of the text
        }
    }
}

TEST_F(EditFieldTest, SeveralMatchesCompleteToTheCommonBeginningAndList) {
    CoreTest_PrintLog log;
    Complete("cl_ru");   // the command cl_run and the variable cl_running
    EXPECT_STREQ(field.text, "\\cl_run");
    // The backslash and the six shared characters. No blank follows, since the name may still go
    // on to cl_running.
    EXPECT_EQ(field.cursor, 7);
    EXPECT_TRUE(log.contains("]\\cl_run\n"));
    EXPECT_TRUE(log.contains("    cl_run\n"));
    EXPECT_TRUE(log.contains("    cl_running\n"));

    log.clear();
    Complete("se extra");   // set, sets, setu, seta
    EXPECT_STREQ(field.text, "\\set extra");
    // Just behind "\set" and not at the end of the text, so typing continues the name and not the
    // argument.
    EXPECT_EQ(field.cursor, 4);
    EXPECT_TRUE(log.contains("    seta\n"));
}

TEST_F(EditFieldTest, LongMatchesAreCutToTheField) {
    std::string name(300, 'k');
    Cmd_AddCommand(name.c_str(), nullptr);
    Complete("kkk");
    EXPECT_EQ(strlen(field.text), 255u);
}
