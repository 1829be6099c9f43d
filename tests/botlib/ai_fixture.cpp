#include "ai_fixture.h"

#include "botlib/ai/ai_local.h"

static std::vector<int> randomValues;
static size_t randomNext;

static int AiTest_NextRandom(void) {
    if (randomValues.empty()) return 0;
    int v = randomNext < randomValues.size() ? randomValues[randomNext] : randomValues.back();
    randomNext++;
    return v;
}

void AiTest_SetRandom(const std::vector<int> &values) {
    randomValues = values;
    randomNext = 0;
    botai_random15 = AiTest_NextRandom;
}

int AiTest_RandomDraws(void) {
    return (int)randomNext;
}

void AiTest::SetUp() {
    BotTest_Start(dir.path());
    AiTest_SetRandom({0});
}

void AiTest::SetUpLibrary() {
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    libraryUp = true;
}

void AiTest::TearDown() {
    if (!libraryUp) return;
    EXPECT_EQ(botlib->BotLibShutdown(), 0);
    if (expectNoBlocksLeft) EXPECT_EQ(BotTest_ZoneBlocksOut(), 0);
}

std::vector<std::string> AiTest::Printed(int type) const {
    std::vector<std::string> out;
    for (const BotTest_Print &p : botTestPrints) {
        if (p.type == type) out.push_back(p.text);
    }
    return out;
}
