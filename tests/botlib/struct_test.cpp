// The structure reader's field rules and errors, and a write that reads back.
#include <stdio.h>
#include <string.h>

#include "botlib/script/script.h"
#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Takes a record with char, int, float, string, array and nested members through the structure
// reader and writer. Read makes a script source from a text, fills a Record from it and returns
// the reader's result; the tests then compare the fields or the error printed. The last test sends
// a record the other way, through Struct_Write into a file in the temporary directory, and reads
// that text back with the same tables.
struct Inner {
    int n;
};
struct Record {
    char c;
    unsigned char uc;
    int i;
    float f;
    float bounded;
    char s[MAX_STRINGFIELD];
    float v[3];
    Inner inner;
};

// The definition carries no field count, so the entry with a null name ends the table; new fields
// go before it.
const StructField innerFields[] = {{"n", offsetof(Inner, n), FT_INT, 0, 0, 0, nullptr},
                                   {nullptr, 0, 0, 0, 0, 0, nullptr}};
const StructDef innerDef = {sizeof(Inner), innerFields};
// After the type come the array count, the lower and upper bound and the nested definition:
// bounded accepts 0 to 1, and v holds three floats.
const StructField fields[] = {
    {"c", offsetof(Record, c), FT_CHAR, 0, 0, 0, nullptr},
    {"uc", offsetof(Record, uc), FT_CHAR | FT_UNSIGNED, 0, 0, 0, nullptr},
    {"i", offsetof(Record, i), FT_INT, 0, 0, 0, nullptr},
    {"f", offsetof(Record, f), FT_FLOAT, 0, 0, 0, nullptr},
    {"bounded", offsetof(Record, bounded), FT_FLOAT | FT_BOUNDED, 0, 0, 1, nullptr},
    {"s", offsetof(Record, s), FT_STRING, 0, 0, 0, nullptr},
    {"v", offsetof(Record, v), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr},
    {"inner", offsetof(Record, inner), FT_STRUCT, 0, 0, 0, &innerDef},
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
const StructDef recordDef = {sizeof(Record), fields};

class Struct : public ::testing::Test {
protected:
    void SetUp() override { BotTest_Start(dir.path()); }
    int Read(const std::string &text, Record *r) {
        // Old prints are dropped first, so an error found after the call belongs to this text.
        BotTest_ClearPrints();
        PrecompSource *src = Precomp_LoadSourceMemory(text.c_str(), (int)text.size(), "rec");
        int ok = Struct_ReadFromScript(src, &recordDef, r);
        Precomp_FreeSource(src);
        return ok;
    }
    TempDir dir;
};

TEST_F(Struct, ReadsEveryFieldType) {
    Record r{};
    // A quoted character is stored as its code, 120 for 'x', and 200 fits uc only because that
    // field is unsigned.
    ASSERT_EQ(Read("{ c 'x' uc 200 i -7 f 2.5 bounded 0.5 s \"hi\" v { 1, 2, 3 } inner { n 4 } }", &r), 1);
    EXPECT_EQ(r.c, 120);
    EXPECT_EQ(r.uc, 200);
    EXPECT_EQ(r.i, -7);
    EXPECT_EQ(r.f, 2.5f);
    EXPECT_STREQ(r.s, "hi");
    EXPECT_EQ(r.v[2], 3);
    EXPECT_EQ(r.inner.n, 4);
    // An array at its maximum count ends without its brace; the next token is a field.
    Record q{};
    ASSERT_EQ(Read("{ v { 1, 2, 3 i 5 }", &q), 1);
    EXPECT_EQ(q.i, 5);
}

TEST_F(Struct, RangeAndTypeErrors) {
    // FT_INT is held to 16 bits although the member is an int, so 40000 fails. An unsigned field
    // already fails at the minus sign, before any range is looked at.
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"{ i 40000 }", "value 40000 out of range [-32768, 32767]"},
        {"{ bounded -0.5 }", "float out of range [0.000000, 1.000000]"},
        {"{ uc -1 }", "expected unsigned value, found -"},
        {"{ i 2.5 }", "unexpected float"},
        {"{ c 300 }", "value 300 out of range [-128, 127]"},
        {"{ nope 1 }", "unknown structure field nope"},
        {"{ v { 1 2 } }", "expected a comma, found 2"},
        {"{ i x }", "expected number, found x"},
    };
    for (const Case &c : cases) {
        Record r{};
        EXPECT_EQ(Read(c.text, &r), 0) << c.text;
        EXPECT_TRUE(BotTest_Printed(c.message, PRT_ERROR)) << c.text;
    }
}

TEST_F(Struct, WrittenRecordsReadBack) {
    Record r{};
    r.c = -5;
    r.uc = 250;   // written as what the reader accepts for an unsigned field
    // The largest value the reader takes for FT_INT.
    r.i = 32767;
    r.f = 3.0f;
    r.bounded = 0.25f;
    strcpy(r.s, "say \"hi\"");   // quotes inside are escaped
    r.v[0] = 2.5f;
    r.v[1] = 0;
    r.v[2] = -1;
    r.inner.n = 9;
    std::string path = dir.path() + "/out.txt";
    // Binary mode leaves line ends as written; the checks below look for an exact \r\n.
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_EQ(Struct_Write(f, &recordDef, &r), 1);
    // Closing flushes the text, which must be in the file before it is read back.
    fclose(f);
    std::string text = dir.read("out.txt");
    EXPECT_NE(text.find("\tf\t3\r\n"), std::string::npos);
    EXPECT_NE(text.find("\tv\t{2.5,0,-1}\r\n"), std::string::npos);
    Record back{};
    ASSERT_EQ(Read(text, &back), 1) << text;
    EXPECT_EQ(back.c, r.c);
    EXPECT_EQ(back.uc, r.uc);
    EXPECT_EQ(back.i, r.i);
    EXPECT_EQ(back.f, r.f);
    EXPECT_EQ(back.bounded, r.bounded);
    EXPECT_STREQ(back.s, r.s);
    EXPECT_EQ(back.v[0], 2.5f);
    EXPECT_EQ(back.v[2], -1);
    EXPECT_EQ(back.inner.n, 9);
}

}   // namespace
