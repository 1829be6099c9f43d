/*
 * Scripts the library's random source, runs the library through setup, map load and shutdown
 * around a test, and builds small worlds with hand-written reachabilities. SetUp starts the
 * harness on the temporary directory with a script of zeros; the test then calls SetUpLibrary or
 * LoadWorld, and a successful setup raises the flag that TearDown goes by. The random script sits
 * in file-wide statics, so it stays in force until AiTest_SetRandom replaces it.
 */
#include "ai_fixture.h"

#include <string.h>

#include "botlib/ai/ai_local.h"

static std::vector<int> randomValues;
static size_t randomNext;

static int AiTest_NextRandom(void) {
    if (randomValues.empty()) return 0;
    // Past the end the last value repeats while the count goes on: after {0, 32767}, three draws
    // give 0, 32767, 32767 and AiTest_RandomDraws returns 3. Draws from an empty list are not
    // counted.
    int v = randomNext < randomValues.size() ? randomValues[randomNext] : randomValues.back();
    randomNext++;
    return v;
}

void AiTest_SetRandom(const std::vector<int> &values) {
    randomValues = values;
    randomNext = 0;
    botai_random15 = AiTest_NextRandom;
}

int AiTest_RandomDraws(void) { return (int)randomNext; }

void AiTest::SetUp() {
    BotTest_Start(dir.path());
    AiTest_SetRandom({0});
}

void AiTest::SetUpLibrary() {
    ASSERT_EQ(botlib->BotLib_Setup(), 0);
    // Not reached when the assertion above fails, so TearDown does not shut down a library that
    // never came up.
    libraryUp = true;
}

void AiTest::TearDown() {
    if (!libraryUp) return;
    EXPECT_EQ(botlib->BotLibShutdown(), 0);
    if (expectNoBlocksLeft) {
        EXPECT_EQ(BotTest_ZoneBlocksOut(), 0);
    }
}

void AiTest::LoadWorld(const aasgen::World &w, const char *name, const std::string &entities) {
    BotTest_LoadWorld(w, name, entities);
    SetUpLibrary();
    ASSERT_EQ(botlib->BotLoadMap(name), 0);
    ASSERT_GT(BotTest_FramesUntilInitialised(0.1f), 0);
}

std::vector<std::string> AiTest::Printed(int type) const {
    std::vector<std::string> out;
    for (const BotTest_Print &p : botTestPrints) {
        if (p.type == type) out.push_back(p.text);
    }
    return out;
}

aasgen::World AiTest_Room(float x0, float y0, float x1, float y1, float z1) {
    aasgen::World w;
    w.bounds = aasgen::Box{{x0, y0, 0}, {x1, y1, z1}};
    return w;
}

std::string AiTest_Entities(const std::string &body) { return "{\n\"classname\" \"worldspawn\"\n}\n" + body; }

aasgen::Reach AiTest_Reach(const float from[3], const float to[3], int type, const float start[3], const float end[3]) {
    aasgen::Reach r;
    memcpy(r.from, from, sizeof(r.from));
    memcpy(r.to, to, sizeof(r.to));
    r.traveltype = type;
    r.traveltime = 100;
    memcpy(r.start, start, sizeof(r.start));
    memcpy(r.end, end, sizeof(r.end));
    return r;
}

const float kAiLedgeLow[3] = {-150, 0, 10}, kAiLedgeHigh[3] = {150, 0, 170};

aasgen::World AiTest_Ledge(float ceiling, int type, const float start[3], const float end[3]) {
    aasgen::World w = AiTest_Room(-300, -200, 300, 200, ceiling);
    w.solids.push_back({{0, -200, 0}, {300, 200, 150}});
    const float dropstart[3] = {0, 0, 150}, dropend[3] = {-2, 0, 0};
    w.reachabilities = {AiTest_Reach(kAiLedgeLow, kAiLedgeHigh, type, start, end),
                        AiTest_Reach(kAiLedgeHigh, kAiLedgeLow, TRAVEL_WALKOFFLEDGE, dropstart, dropend)};
    return w;
}
