// What the AI tests share: a fixed random sequence in place of the library's random source,
// and a library set up over a temporary game directory whose bot files a test writes.
//
//   class ChatReply : public AiTest {};
//   TEST_F(ChatReply, ...) {
//       BotTest_WriteText("botfiles/rchat.c", "...");
//       SetUpLibrary();                     // BotLib_Setup must succeed
//       AiTest_SetRandom({0, 32767});       // 15-bit values handed out in turn, the last repeated
//       ...
//   }                                       // shutdown; every zone block returned
#pragma once

#include <string>
#include <vector>

#include "botlib_fixture.h"
#include "tests/support/temp_dir.h"

// Generated worlds for the movement tests: an empty box room, an entity text after the
// worldspawn, and a reachability written into the file as given (travel time 100).
aasgen::World AiTest_Room(float x0, float y0, float x1, float y1, float z1);
std::string AiTest_Entities(const std::string &body);
aasgen::Reach AiTest_Reach(const float from[3], const float to[3], int type, const float start[3], const float end[3]);
// A room up to ceiling whose east half (x >= 0) is a ledge 150 high: a reachability of
// type from kAiLedgeLow on the floor up to kAiLedgeHigh (start and end as given), and a
// ledge drop back.
extern const float kAiLedgeLow[3], kAiLedgeHigh[3];
aasgen::World AiTest_Ledge(float ceiling, int type, const float start[3], const float end[3]);

void AiTest_SetRandom(const std::vector<int> &values);
int AiTest_RandomDraws(void);   // values handed out since the last AiTest_SetRandom

class AiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void SetUpLibrary();
    // Writes the world as maps/NAME.aas (and its map), sets the library up and loads the
    // map until the world is initialised.
    void LoadWorld(const aasgen::World &w, const char *name, const std::string &entities);
    // Prints of one type since the last BotTest_ClearPrints, in order.
    std::vector<std::string> Printed(int type) const;
    TempDir dir;
    bool libraryUp = false;
    bool expectNoBlocksLeft = true;
};
