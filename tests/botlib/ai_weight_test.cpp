// Fuzzy weights: reading weight files (and refusing bad ones without keeping what was built),
// the decided and random evaluation, the cache, mutation, scaling, interbreeding and the
// ranking selection of parents and a child.
#include <math.h>

#include "ai_fixture.h"
#include "botlib/ai/ai_local.h"

namespace {

// Each case calls SetUpLibrary before it touches a weight file. The helpers below then write a
// script, load it and read it back by weight name.
class FuzzyWeights : public AiTest {
protected:
    // The prints are cleared after the write and before the load, so later checks see messages of
    // this load alone. The file is written under botfiles/, but the library gets the bare name. A
    // configuration that loaded is cached by name, so new text needs a new name, or the earlier
    // configuration comes back.
    BotWeightConfig *Load(const std::string &name, const std::string &text) {
        BotTest_WriteText("botfiles/" + name, text);
        BotTest_ClearPrints();
        return BotWeight_LoadConfig(name.c_str());
    }
    // Entries not listed count as 0, as the whole array is zeroed first. The first number of a
    // pair is the inventory index and must be below BOT_MAX_INVENTORY; nothing here checks it.
    float Eval(BotWeightConfig *c, const char *name, std::vector<std::pair<int, int>> entries, bool random = false) {
        int inventory[BOT_MAX_INVENTORY] = {};
        for (auto &e : entries) inventory[e.first] = e.second;
        int index = BotWeight_IndexOfName(c, name);
        EXPECT_GE(index, 0) << name;
        return random ? BotWeight_EvalRandom(inventory, c, index) : BotWeight_Eval(inventory, c, index);
    }
    // Gives the head of the separator list: the sole leaf of a weight without a switch, or the
    // first case of one with a switch. The name must exist in c, because the index is used
    // unchecked.
    FuzzySeparator *Leaf(BotWeightConfig *c, const char *name) {
        return c->weights[BotWeight_IndexOfName(c, name)].firstseparator;
    }
};

// Holds a fixed return, a balance (weight, minimum, maximum), a switch and a switch within a case.
// "bal" comes before the balance in "nested", which matters to the mutation test, and the tests
// rely on these exact numbers.
const char *kWeights = "#define SLOT 3\n"
                       "weight \"plain\" { return 5; }\n"
                       "weight \"bal\" return balance(5, 2, 8);\n"
                       "// a switch over inventory entry 3: case values are the upper ends of their weights\n"
                       "weight \"sw\" {\n"
                       "  switch(SLOT) {\n"
                       "    case 10: return 1;\n"
                       "    case 20: { return 2; }\n"
                       "    default: return 3;\n"
                       "  }\n"
                       "}\n"
                       "weight \"nested\" {\n"
                       "  switch(1) {\n"
                       "    case 5: { switch(2) { case 1: return 10; default: return balance(20, 15, 25); } }\n"
                       "    default: return 30;\n"
                       "  }\n"
                       "}\n";

// Each row sets a few inventory entries and expects one weight. In "sw", 9 is below the first case
// value 10 and gives 1, 10 already gives 2, and 20 falls to the default, 3. In "nested", entry 1
// at 2 is below 5, so entry 2 decides: 0 gives 10, while 5 reaches the inner default and gives 20.
TEST_F(FuzzyWeights, EvaluationFollowsTheCasesAsASteppedFunction) {
    SetUpLibrary();
    BotWeightConfig *c = Load("w.c", kWeights);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(BotTest_Printed("loaded w.c\n", PRT_MESSAGE));
    EXPECT_EQ(c->numweights, 4);
    EXPECT_STREQ(c->filename, "w.c");
    struct Case {
        const char *weight;
        std::vector<std::pair<int, int>> inventory;
        float value;
    } cases[] = {
        {"plain", {}, 5},
        {"plain", {{0, 1000}, {3, 7}}, 5},
        {"bal", {}, 5},
        {"sw", {{3, 5}}, 1},
        {"sw", {{3, 9}}, 1},
        // From a case value up to the next one the next case's weight holds.
        {"sw", {{3, 10}}, 2},
        {"sw", {{3, 15}}, 2},
        {"sw", {{3, 19}}, 2},
        {"sw", {{3, 20}}, 3},
        {"sw", {{3, 30}}, 3},
        {"sw", {{3, -50}}, 1},
        {"nested", {{1, 2}, {2, 0}}, 10},
        {"nested", {{1, 2}, {2, 5}}, 20},
        {"nested", {{1, 5}}, 30},
        {"nested", {{1, 999999}}, 30},
    };
    // Exact comparison of floats works here because the expected values are small whole numbers.
    for (const Case &k : cases) EXPECT_EQ(Eval(c, k.weight, k.inventory), k.value) << k.weight;
    EXPECT_EQ(BotWeight_IndexOfName(c, "missing"), -1);
    // Weight 0 is "plain", which gives 5 with an inventory, so this 0 comes from the missing
    // inventory.
    EXPECT_EQ(BotWeight_Eval(nullptr, c, 0), 0);
    EXPECT_EQ(BotWeight_Eval(nullptr, c, 99), 0);
}

// A balance leaf is drawn as minimum + random / 32767 * (maximum - minimum). For "bal", limits 2
// and 8, a draw of 0 gives 2 and 32767 gives 8. 16384 is slightly over half, so the result is
// about 5.0001 and the expected value is computed rather than written as 5.
TEST_F(FuzzyWeights, RandomEvaluationDrawsInsideTheRange) {
    SetUpLibrary();
    BotWeightConfig *c = Load("w.c", kWeights);
    ASSERT_NE(c, nullptr);
    struct Case {
        int random;
        float value;
    } cases[] = {{0, 2}, {32767, 8}, {16384, 2 + 16384.0f / 32767 * 6}};
    for (const Case &k : cases) {
        AiTest_SetRandom({k.random});
        EXPECT_FLOAT_EQ(Eval(c, "bal", {}, true), k.value) << k.random;
        // One balance leaf costs one draw. Scripted random sequences depend on this, since an
        // additional draw would shift the numbers that follow.
        EXPECT_EQ(AiTest_RandomDraws(), 1);
        // The next case's range is drawn over the interval; a plain weight stays itself.
        AiTest_SetRandom({k.random});
        // Entry 1 at 2 leads into the inner switch and entry 2 at 5 to its default, whose limits
        // are 15 and 25. That is where the base of 15 and the width of 10 come from.
        EXPECT_FLOAT_EQ(Eval(c, "nested", {{1, 2}, {2, 5}}, true), 15 + k.random / 32767.0f * 10) << k.random;
        EXPECT_EQ(Eval(c, "plain", {}, true), 5);
    }
}

TEST_F(FuzzyWeights, SoftProblemsWarnAndTheFileStillLoads) {
    SetUpLibrary();
    BotWeightConfig *c = Load("neg.c", "weight \"a\" { return -4; }\nweight \"b\" return balance(3, -1, 4);\n");
    ASSERT_NE(c, nullptr);
    // One warning is for the returned -4 and one for the minimum of -1 in "b". An exact count also
    // catches a warning given twice.
    EXPECT_EQ(Printed(PRT_WARNING).size(), 2u);
    EXPECT_TRUE(BotTest_Printed("file neg.c, line 1: negative value set to zero\n", PRT_WARNING));
    EXPECT_EQ(Eval(c, "a", {}), 0);
    EXPECT_EQ(Leaf(c, "b")->minweight, 0);

    c = Load("nodefault.c", "weight \"a\" { switch(1) { case 1: return 2; } }\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Printed(PRT_WARNING), (std::vector<std::string>{"file nodefault.c, line 1: switch without default\n\n"}));
    // Entry 1 at 0 is below the case value 1, so the written case holds; at 5 it is past it and
    // the default decides.
    EXPECT_EQ(Eval(c, "a", {{1, 0}}), 2);
    EXPECT_EQ(Eval(c, "a", {{1, 5}}), 0);   // the appended default returns 0
    // The added default is an ordinary separator linked after the last written case, so evaluation
    // needs no special path for a switch that lacked one.
    FuzzySeparator *d = Leaf(c, "a")->next;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->value, WEIGHT_DEFAULT_CASE);
    EXPECT_EQ(d->type, WT_PLAIN);

    std::string many;
    for (int i = 0; i < 130; i++)
        many += "weight \"w" + std::to_string(i) + "\" { return " + std::to_string(i) + "; }\n";
    c = Load("many.c", many);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(BotTest_Printed("file many.c, line 129: too many fuzzy weights\n", PRT_WARNING));
    EXPECT_EQ(c->numweights, 128);
    EXPECT_EQ(BotWeight_IndexOfName(c, "w127"), 127);
    EXPECT_EQ(BotWeight_IndexOfName(c, "w128"), -1);
}

// A file that fails yields nothing, and what it built is returned at once (also when the
// configurations are cached, where a half-built one used to stay behind).
TEST_F(FuzzyWeights, BadFilesFailWithTheirMessageAndKeepNothing) {
    SetUpLibrary();
    std::string deep;
    // Builds 33 switches inside each other, one more than the limit of 32: first the openings,
    // then the innermost return, then a default and closing brace for each level. The text is
    // otherwise well formed, so depth is what makes it fail.
    for (int i = 0; i < 33; i++) deep += "switch(1) { case 1: ";
    deep += "return 1;";
    for (int i = 0; i < 33; i++) deep += " default: return 0; }";
    struct Case {
        const char *text;
        // Matched as a part of the print, so whatever the library puts before or after it does not
        // matter here.
        const char *message;
    } cases[] = {
        {"blah \"a\"", "invalid name blah\n"},
        {"weight \"a\" { swatch(1) {} }", "invalid name swatch\n"},
        {"weight \"a\" { switch(1) { cose 1: return 1; } }", "invalid name cose\n"},
        {"weight \"a\" { switch(1) { case 1: jump 1; } }", "invalid name jump\n"},
        {"weight \"a\" { switch(1) { case 1: return 1; default: return 2; default: return 3; } }",
         "switch already has a default\n"},
        {"weight \"a\" { return x; }", "invalid return value x\n"},
        {"weight \"a\" { return 1 }", "expected ;, found }"},
        {"weight \"a\" { switch(1) { case x: return 1; } }", "expected a number, found x"},
        {"weight \"ok\" { return 1; } weight \"a\" { return balance(1, 2); }", "expected ,, found )"},
        // Indices read the caller's inventory of BOT_MAX_INVENTORY entries.
        {"weight \"a\" { switch(256) { default: return 1; } }", "inventory index 256 out of range [0, 255]\n"},
        {"weight \"a\" { switch(4294967295) { default: return 1; } }",
         "inventory index 4294967295 out of range [0, 255]\n"},
        {"weight \"a\" { switch(1) { case 1: ", "couldn't read expected token"},
    };
    // The same file name serves all texts, which works because a failed load is not cached. The
    // row with "ok" fails in its second weight, so a finished weight has to be released too.
    // 4294967295 would be -1 as a signed 32-bit number; the message must show it unsigned.
    for (const Case &k : cases) {
        // Counted anew for each text, so that a block left by one row is not blamed on the next.
        int before = BotTest_ZoneBlocksOut();
        EXPECT_EQ(Load("bad.c", k.text), nullptr) << k.text;
        EXPECT_TRUE(BotTest_Printed(k.message, PRT_ERROR)) << k.text;
        EXPECT_EQ(BotTest_ZoneBlocksOut(), before) << k.text;
    }
    int before = BotTest_ZoneBlocksOut();
    EXPECT_EQ(Load("deep.c", "weight \"a\" { " + deep + " }"), nullptr);
    EXPECT_TRUE(BotTest_Printed("switches nested deeper than 32\n", PRT_ERROR));
    EXPECT_EQ(BotTest_ZoneBlocksOut(), before);
    EXPECT_EQ(BotWeight_LoadConfig("absent.c"), nullptr);
    // The text has to match the library's message letter for letter, its spelling included. If the
    // message changes there, this line and the one for the overlong name change with it.
    EXPECT_TRUE(BotTest_Printed("counldn't load absent.c\n", PRT_ERROR));
    EXPECT_EQ(BotWeight_LoadConfig(nullptr), nullptr);
}

TEST_F(FuzzyWeights, ConfigurationsAreSharedUnlessCharactersReload) {
    SetUpLibrary();
    BotWeightConfig *a = Load("w.c", kWeights);
    ASSERT_NE(a, nullptr);
    BotTest_ClearPrints();
    // The same pointer means both callers share one object, so a change made through one is seen
    // by the other.
    EXPECT_EQ(BotWeight_LoadConfig("w.c"), a);
    EXPECT_FALSE(BotTest_Printed("loaded"));   // not read again
    int blocks = BotTest_ZoneBlocksOut();
    BotWeight_ReleaseConfig(a);   // the cache keeps it
    EXPECT_EQ(BotTest_ZoneBlocksOut(), blocks);
    EXPECT_EQ(Eval(a, "plain", {}), 5);

    botlib->BotLib_SetVariable("bot_reloadcharacters", "1");
    // Counted again once the variable is set, so the comparison at the end covers just the two
    // loads and their releases.
    blocks = BotTest_ZoneBlocksOut();
    BotWeightConfig *b = BotWeight_LoadConfig("w.c");
    BotWeightConfig *c = BotWeight_LoadConfig("w.c");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    // The configuration cached earlier under this name is passed over, and two loads in a row do
    // not share either. Each caller then owns its copy, and releasing it has to give all its
    // blocks back.
    EXPECT_NE(b, a);
    EXPECT_NE(b, c);
    BotWeight_ReleaseConfig(b);
    BotWeight_ReleaseConfig(c);
    EXPECT_EQ(BotTest_ZoneBlocksOut(), blocks);
}

TEST_F(FuzzyWeights, TheCacheHoldsAHundredAndTwentyEightFiles) {
    SetUpLibrary();
    // The names f0.c to f127.c differ, so each load takes a slot of its own and the last one fills
    // the cache.
    for (int i = 0; i < 128; i++) {
        ASSERT_NE(Load("f" + std::to_string(i) + ".c", "weight \"a\" { return 1; }"), nullptr) << i;
    }
    // This text is as good as the 128 before it, so the refusal comes from the full cache and not
    // from the file.
    EXPECT_EQ(Load("f128.c", "weight \"a\" { return 1; }"), nullptr);
    EXPECT_TRUE(BotTest_Printed("weightFileList was full trying to load f128.c\n", PRT_ERROR));
    EXPECT_NE(BotWeight_LoadConfig("f7.c"), nullptr);   // a cached one is still found
}

// A name too long for the script path is refused: cut, it would name another file.
TEST_F(FuzzyWeights, ANameTooLongForThePathOpensNoOtherFile) {
    SetUpLibrary();
    std::string name = std::string(60, 'w') + ".c";
    // A decoy: "botfiles/" and the first 54 letters make 63 characters, what is left if the path
    // is cut to fit 64 bytes with its terminator. Opening it would give a configuration returning
    // 1, so a null result shows that the name was refused and not cut.
    BotTest_WriteText("botfiles/" + name.substr(0, 54), "weight \"a\" { return 1; }");
    BotTest_WriteText("botfiles/" + name, "weight \"a\" { return 2; }");
    EXPECT_EQ(BotWeight_LoadConfig(name.c_str()), nullptr);
    EXPECT_TRUE(BotTest_Printed("counldn't load " + name + "\n", PRT_ERROR));
    std::string fits = std::string(52, 'w') + ".c";   // "botfiles/" and the name: 63 characters
    BotTest_WriteText("botfiles/" + fits, "weight \"a\" { return 3; }");
    BotWeightConfig *c = BotWeight_LoadConfig(fits.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Eval(c, "a", {}), 3);
    // A name of the greatest length that fits must also be found again in the cache, which means
    // it is stored there whole.
    EXPECT_EQ(BotWeight_LoadConfig(fits.c_str()), c);
}

// Each balance leaf takes two draws: the first chooses the size of the step, the second its
// direction and amount. With limits 2 and 8 the range is 6. Draws 16384 and 0 give half steps at
// -1, so 5 - 3 = 2. Draws 0 and 0 give a full step, 5 - 6 = -1, and the minimum follows down to
// -1; mutation does not stop at zero as loading does.
TEST_F(FuzzyWeights, MutationMovesBalanceLeavesAndGrowsTheirRange) {
    SetUpLibrary();
    BotWeightConfig *c = Load("w.c", kWeights);
    ASSERT_NE(c, nullptr);
    // Below 0.01: a step of crandom times the whole range, else half of that.
    struct Case {
        std::vector<int> random;
        float weight, min, max;
    } cases[] = {
        {{0, 27306}, 5 + (2 * 27306 / 32767.0f - 1) * 6, 2, 5 + (2 * 27306 / 32767.0f - 1) * 6},   // to 9: [2, 9]
        {{16384, 32767}, 8, 2, 8},
        {{16384, 0}, 2, 2, 8},
        {{0, 0}, -1, -1, 8},
    };
    for (const Case &k : cases) {
        // The leaf is put back to 5 in [2, 8] for each row, because a mutation can change the
        // limits as well as the weight. "bal" is the first balance in the file and so receives the
        // two scripted draws.
        FuzzySeparator *bal = Leaf(c, "bal");
        bal->weight = 5;
        bal->minweight = 2;
        bal->maxweight = 8;
        AiTest_SetRandom(k.random);
        BotWeight_MutateConfig(c);
        EXPECT_NEAR(bal->weight, k.weight, 1e-4) << k.random[1];
        EXPECT_NEAR(bal->minweight, k.min, 1e-4) << k.random[1];
        EXPECT_NEAR(bal->maxweight, k.max, 1e-4) << k.random[1];
    }
    EXPECT_EQ(Leaf(c, "plain")->weight, 5);   // plain leaves stay
}

// The expected weights fit the sum of the limits times the scale, held within the limits: (2 + 8)
// * 0.5 = 5, while a scale of 1 gives 10 and is cut to 8, and 0.1 gives 1 and is raised to 2.
TEST_F(FuzzyWeights, ScalingAWeightAndTheRanges) {
    SetUpLibrary();
    BotWeightConfig *c = Load("w.c", kWeights);
    ASSERT_NE(c, nullptr);
    FuzzySeparator *bal = Leaf(c, "bal");
    struct Case {
        float scale, weight;
    } cases[] = {{0.5f, 5}, {1, 8}, {2, 8}, {0.1f, 2}, {-3, 2}};
    for (const Case &k : cases) {
        BotWeight_ScaleNamed(c, "bal", k.scale);
        EXPECT_FLOAT_EQ(bal->weight, k.weight) << k.scale;
    }
    // A name that is not in the configuration must simply be passed over; there is no result to
    // check.
    BotWeight_ScaleNamed(c, "missing", 0.5f);
    struct Range {
        float scale, min, max;
    } ranges[] = {{0.5f, 3.5f, 6.5f}, {0, 5, 5}, {200, -295, 305}};
    // Ranges widen or shrink around their middle. For 2 and 8 that is 5 with 3 to each side, so
    // 0.5 gives 3.5 and 6.5. The scale of 200 acts as 100: 3 * 100 = 300 to each side gives -295
    // and 305. The limits are reset each time because the call overwrites them.
    for (const Range &k : ranges) {
        bal->minweight = 2;
        bal->maxweight = 8;
        BotWeight_ScaleRanges(c, k.scale);
        EXPECT_FLOAT_EQ(bal->minweight, k.min) << k.scale;
        EXPECT_FLOAT_EQ(bal->maxweight, k.max) << k.scale;
    }
}

// Three file names are needed even for trees of one shape, since the cache would return one object
// for a repeated name. The child's weight becomes (2 + 6) / 2 = 4, above its own maximum of 3, so
// the maximum rises with it.
TEST_F(FuzzyWeights, InterbreedingAveragesParentsIntoTheChild) {
    SetUpLibrary();
    BotWeightConfig *p1 = Load("p1.c",
                               "weight \"a\" { switch(1) { case 3: return balance(2, 0, 10); default: return 7; } }");
    BotWeightConfig *p2 = Load("p2.c",
                               "weight \"a\" { switch(1) { case 3: return balance(6, 0, 10); default: return 9; } }");
    BotWeightConfig *child = Load(
        "ch.c", "weight \"a\" { switch(1) { case 3: return balance(100, 0, 3); default: return 1; } }");
    ASSERT_TRUE(p1 && p2 && child);
    BotWeight_CrossConfigs(p1, p2, child);
    FuzzySeparator *leaf = child->weights[0].firstseparator;
    EXPECT_EQ(leaf->weight, 4);
    EXPECT_EQ(leaf->maxweight, 4);   // raised to hold the weight
    EXPECT_EQ(leaf->minweight, 0);
    EXPECT_EQ(leaf->next->weight, 1);   // plain leaves are left as they are

    // The walk stops at the first mismatch; what it wrote before stays.
    struct Case {
        const char *other;
        const char *message;
        float weight;
    } cases[] = {
        {"weight \"a\" { return 1; } weight \"b\" { return 1; }",
         "cannot interbreed weight configs, unequal numweights\n", 50},
        {"weight \"a\" { switch(1) { case 3: return 1; default: return 9; } }",
         "cannot interbreed weight configs, unequal balance\n", 50},
        {"weight \"a\" { return balance(6, 0, 10); }", "cannot interbreed weight configs, unequal next\n", 4},
    };
    for (const Case &k : cases) {
        // The row's position in the table makes the names o0.c, o1.c and o2.c, so no row gets the
        // cached configuration of another.
        BotWeightConfig *other = Load(std::string("o") + std::to_string(&k - cases) + ".c", k.other);
        ASSERT_NE(other, nullptr);
        // 50 is no average of the parents used here, so finding it afterwards proves the leaf was
        // not written.
        leaf->weight = 50;
        BotTest_ClearPrints();
        BotWeight_CrossConfigs(p1, other, child);
        EXPECT_TRUE(BotTest_Printed(k.message, PRT_ERROR)) << k.other;
        EXPECT_EQ(leaf->weight, k.weight) << k.other;
    }
    // The first case holds a switch where p2 has a leaf at the same place, so the shapes differ
    // one level down.
    BotWeightConfig *nested = Load(
        "n.c",
        "weight \"a\" { switch(1) { case 3: { switch(2) { default: return balance(1,0,2); } } default: return 9; } }");
    ASSERT_NE(nested, nullptr);
    BotTest_ClearPrints();
    BotWeight_CrossConfigs(nested, p2, child);
    EXPECT_TRUE(BotTest_Printed("cannot interbreed weight configs, unequal child\n", PRT_ERROR));
}

TEST_F(FuzzyWeights, GeneticSelectionPicksByRankingAndTheChildByItsInverse) {
    SetUpLibrary();
    int p1 = -1, p2 = -1, child = -1;
    const float ranks[4] = {1, 2, 3, 4};
    // p = random * total; the first bot whose ranking brings p to 0 or below.
    AiTest_SetRandom({0, 32767, 16384});
    // The rankings total 10. Draw 0 makes p 0, and bot 0 is taken at once. Without it the total is
    // 9 and the draw of 32767 makes p 9: 9 - 2 - 3 - 4 reaches 0 at bot 3. For the child the
    // rankings 2 and 3 are turned round to 1 and 0, so the weaker bot 1 is replaced.
    EXPECT_EQ(botlib->GeneticParentsAndChildSelection(4, ranks, &p1, &p2, &child), 1);
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 3);      // from 2, 3, 4 with p = 9
    EXPECT_EQ(child, 1);   // 1 and 2 left, inverted to 1 and 0

    // A negative ranking marks a bot as not valid. Two are left here, but two parents and a child
    // need three.
    const float twovalid[5] = {-1, 5, -1, 2, -1};
    // Starting from 9 shows that a refused call sets the results to 0 rather than leaving them
    // alone.
    p1 = p2 = child = 9;
    EXPECT_EQ(botlib->GeneticParentsAndChildSelection(5, twovalid, &p1, &p2, &child), 0);
    EXPECT_TRUE(BotTest_Printed("GeneticParentsAndChildSelection: too few valid bots\n", PRT_WARNING));
    EXPECT_EQ(p1 + p2 + child, 0);
    std::vector<float> crowd(257, 1);
    p1 = 9;
    EXPECT_EQ(botlib->GeneticParentsAndChildSelection(257, crowd.data(), &p1, &p2, &child), 0);
    EXPECT_TRUE(BotTest_Printed("GeneticParentsAndChildSelection: too many bots\n", PRT_WARNING));
    EXPECT_EQ(p1, 0);
}

// Without positive rankings a random start is taken; random 1.0 starts at the last bot, not
// one past it.
TEST_F(FuzzyWeights, RankingWithoutATotalStartsAtARandomBot) {
    // The start is the draw's share of the bot count: 16384 of 32767 over 3 bots is about 1.5, so
    // bot 1. In the second table a draw of 0 starts at bot 0, whose ranking is negative, and the
    // search moves on to bot 1.
    SetUpLibrary();
    const float zero[3] = {0, 0, 0};
    const float some[4] = {-1, 0, -1, 0};
    struct Case {
        const float *ranks;
        int count, random, chosen;
    } cases[] = {{zero, 3, 32767, 2}, {zero, 3, 0, 0},    {zero, 3, 16384, 1},
                 {some, 4, 32767, 3}, {some, 4, 8192, 1}, {some, 4, 0, 1}};
    for (const Case &k : cases) {
        AiTest_SetRandom({k.random});
        EXPECT_EQ(BotGenetic_PickByRanking(k.count, k.ranks), k.chosen) << k.random;
    }
    const float none[2] = {-1, -1};
    // With no valid bot the search still ends and gives 0, so a caller cannot tell this from bot 0
    // being chosen.
    EXPECT_EQ(BotGenetic_PickByRanking(2, none), 0);
}

}   // namespace
