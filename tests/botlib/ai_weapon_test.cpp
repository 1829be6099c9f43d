// Weapon AI: the weapon configuration with its projectiles, its checks after reading, weapon
// states with their weights, the information handed out and the choice of the best weapon.
#include <string.h>

#include "ai_fixture.h"

namespace {

// These tests write weapon configurations and weights as text files, set up the library from them
// and check what it hands back or prints. Most tests go through Start, which leaves a weapon state
// in ws with its weights loaded; the configuration test calls the setup itself, as it expects it
// to fail. This text covers two special cases on purpose: weapon 1 names a projectile that is
// defined only after it, and number 3 is defined twice. The later tests count on the names,
// numbers and values given here.
const char *kWeapons =
    "projectileinfo { name \"rocket\" model \"r.md3\" flags 1 gravity 0.5 damage 100 radius 120 visdamage 10\n"
    "  damagetype 2 healthinc 0 push 1.5 detonation 3 bounce 0.5 bouncefric 0.25 bouncestop 0.125 }\n"
    "weaponinfo { number 1 name \"Gauntlet\" level 1 model \"g.md3\" weaponindex 1 flags 4 projectile \"fist\"\n"
    "  numprojectiles 1 hspread 2 vspread 3 speed 900 acceleration 0 recoil {1, 2, 3} offset {4, 5, 6}\n"
    "  angleoffset {7, 8, 9} extrazvelocity 1 ammoamount 1 ammoindex 11 activate 0.1 reload 0.4 spinup 0 spindown 0 }\n"
    "projectileinfo { name \"fist\" damage 50 }\n"
    "weaponinfo { number 3 name \"old\" projectile \"fist\" }\n"
    "weaponinfo { number 3 name \"Rocket Launcher\" projectile \"rocket\" }\n";

// Each switch reads the inventory entry of its number, and case 1 takes values below 1. With
// inventory[1] at 0 the Gauntlet weighs 0, and at 1 it weighs 10. The last weight matches no
// weapon in the configuration.
const char *kWeaponWeights =
    "weight \"Gauntlet\" { switch(1) { case 1: return 0; default: return 10; } }\n"
    "weight \"Rocket Launcher\" { switch(3) { case 1: return 0; default: return balance(20, 0, 40); } }\n"
    "weight \"Equal\" return 10;\n";

class Weapons : public AiTest {
protected:
    void Start(const char *config = kWeapons) {
        // Both files have to exist before they are read: the configuration during the library
        // setup, the weights by the load call at the end.
        BotTest_WriteText("botfiles/weapons.c", config);
        BotTest_WriteText("botfiles/ww.c", kWeaponWeights);
        SetUpLibrary();
        ws = botlib->BotWeapon_AllocState();
        ASSERT_GT(ws, 0);
        ASSERT_EQ(botlib->BotWeapon_LoadWeights(ws, "ww.c"), 0);
    }
    // Handles run from 1 to 64, so 0 means that no state was allocated.
    int ws = 0;
};

TEST_F(Weapons, InformationIsReadIntoItsSlotWithItsProjectile) {
    Start();
    weaponinfo w;
    botlib->BotWeapon_GetInfo(ws, 1, &w);
    EXPECT_EQ(w.valid, 1);
    EXPECT_EQ(w.number, 1);
    EXPECT_STREQ(w.name, "Gauntlet");
    EXPECT_STREQ(w.model, "g.md3");
    EXPECT_EQ(w.flags, 4);
    EXPECT_EQ(w.speed, 900);
    EXPECT_EQ(w.recoil[2], 3);
    EXPECT_EQ(w.angleoffset[0], 7);
    EXPECT_EQ(w.ammoindex, 11);
    EXPECT_FLOAT_EQ(w.reload, 0.4f);
    // The fist block stands below the weapon that uses it, so this also shows that projectiles are
    // looked up after the whole text has been read.
    EXPECT_STREQ(w.proj.name, "fist");
    EXPECT_EQ(w.proj.damage, 50);
    botlib->BotWeapon_GetInfo(ws, 3, &w);
    EXPECT_STREQ(w.name, "Rocket Launcher");   // the later block of a number wins
    EXPECT_STREQ(w.proj.model, "r.md3");
    // 0.125 has an exact binary form and can be compared for equality, while 0.4 above is compared
    // with a tolerance.
    EXPECT_EQ(w.proj.bouncestop, 0.125f);
    EXPECT_EQ(w.proj.damagetype, 2);
    // The fill makes sure that the zeros checked below were written by the call and not left over.
    memset(&w, 0x77, sizeof(w));
    botlib->BotWeapon_GetInfo(ws, 2, &w);   // not defined: a zero record
    EXPECT_EQ(w.valid, 0);
    EXPECT_EQ(w.name[0], 0);
    // The numbers just outside the valid range of 1 to 31, and a negative one. Unlike an undefined
    // number in range, these leave the record as it was, so valid still reads as four bytes of
    // 0x77.
    for (int number : {0, 32, -1}) {
        BotTest_ClearPrints();
        memset(&w, 0x77, sizeof(w));
        botlib->BotWeapon_GetInfo(ws, number, &w);
        EXPECT_TRUE(BotTest_Printed("weapon number out of range\n", PRT_ERROR)) << number;
        EXPECT_EQ(w.valid, 0x77777777);
    }
    // No new fill is needed, since the last pass of the loop left the pattern in place. The next
    // handle was never allocated.
    botlib->BotWeapon_GetInfo(ws + 1, 1, &w);
    EXPECT_TRUE(BotTest_Printed("invalid move state " + std::to_string(ws + 1) + "\n", PRT_FATAL));
    EXPECT_EQ(w.valid, 0x77777777);
}

TEST_F(Weapons, TheBestWeaponIsTheFirstStrictlyHeaviest) {
    Start();
    int inventory[256] = {};
    EXPECT_EQ(botlib->BotWeapon_ChooseBest(ws, inventory), 0);   // nothing weighs above 0
    inventory[1] = 1;
    EXPECT_EQ(botlib->BotWeapon_ChooseBest(ws, inventory), 1);
    // Any amount from 1 up would do. Both weapons now have a weight above 0, and 20 beats 10.
    inventory[3] = 5;
    EXPECT_EQ(botlib->BotWeapon_ChooseBest(ws, inventory), 3);   // decided weight 20 over 10
    // Two weapons weighing the same: the lower number.
    BotTest_WriteText("botfiles/eq.c", "weight \"Gauntlet\" return 10;\nweight \"Rocket Launcher\" return 10;\n");
    // The new weights replace the old ones in the same state and do not look at the inventory.
    ASSERT_EQ(botlib->BotWeapon_LoadWeights(ws, "eq.c"), 0);
    EXPECT_EQ(botlib->BotWeapon_ChooseBest(ws, inventory), 1);
    EXPECT_EQ(botlib->BotWeapon_ChooseBest(ws + 1, inventory), 0);
}

TEST_F(Weapons, ConfigurationErrorsFailTheSetup) {
    // Each text has one error, paired with the message it has to give.
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"weaponinfo { number 32 name \"a\" projectile \"p\" }", "weapon info number 32 out of range in weapons.c\n"},
        {"weaponinfo { number -1 name \"a\" projectile \"p\" }", "weapon info number -1 out of range in weapons.c\n"},
        {"bogus { }", "unknown definition bogus in weapons.c\n"},
        {"projectileinfo { name \"p\" } weaponinfo { number 1 projectile \"p\" }",
         "weapon 1 has no name in weapons.c\n"},
        {"weaponinfo { number 1 name \"G\" }", "weapon G has no projectile in weapons.c\n"},
        // Projectile names are matched with case.
        {"projectileinfo { name \"rocket\" } weaponinfo { number 5 name \"RL\" projectile \"Rocket\" }",
         "weapon RL uses undefined projectile in weapons.c\n"},
        {"weaponinfo { number 1 name 5 }", "expected a string, found 5"},
    };
    for (const Case &k : cases) {
        BotTest_WriteText("botfiles/weapons.c", k.text);
        // Cleared for each case, so that a message from the case before cannot satisfy the checks.
        // The fatal line is the same for all of them.
        BotTest_ClearPrints();
        EXPECT_EQ(botlib->BotLib_Setup(), BLERR_CANNOTLOADWEAPONCONFIG) << k.text;
        EXPECT_TRUE(BotTest_Printed(k.message, PRT_ERROR)) << k.text;
        EXPECT_TRUE(BotTest_Printed("couldn't load the weapon config\n", PRT_FATAL)) << k.text;
    }
    std::string many;
    // One more than the limit of 32, named p0 to p32.
    for (int i = 0; i < 33; i++) many += "projectileinfo { name \"p" + std::to_string(i) + "\" }\n";
    BotTest_WriteText("botfiles/weapons.c", many);
    EXPECT_EQ(botlib->BotLib_Setup(), BLERR_CANNOTLOADWEAPONCONFIG);
    EXPECT_TRUE(BotTest_Printed("more than 32 projectiles defined in weapons.c\n", PRT_ERROR));
    // Without the file the setup has to fail as well, with the same error code but its own
    // message.
    BotTest_RemoveFile("botfiles/weapons.c");
    EXPECT_EQ(botlib->BotLib_Setup(), BLERR_CANNOTLOADWEAPONCONFIG);
    EXPECT_TRUE(BotTest_Printed("counldn't load weapons.c\n", PRT_ERROR));
    // Another file by name, and no slots at all.
    BotTest_WriteText("botfiles/other.c", "");
    botlib->BotLib_SetVariable("weaponconfig", "other.c");
    // Both variables have to be set before the setup that reads them. An empty file with no slots
    // gives only a warning, so this setup succeeds.
    botlib->BotLib_SetVariable("max_weaponinfo", "0");
    BotTest_ClearPrints();
    SetUpLibrary();
    EXPECT_TRUE(BotTest_Printed("no weapon info loaded\n", PRT_WARNING));
    EXPECT_TRUE(BotTest_Printed("loaded other.c\n", PRT_MESSAGE));
}

TEST_F(Weapons, StatesAndTheirWeights) {
    Start();
    BotTest_ClearPrints();
    EXPECT_EQ(botlib->BotWeapon_LoadWeights(ws, "absent.c"), BLERR_CANNOTLOADWEAPONWEIGHTS);
    EXPECT_TRUE(BotTest_Printed("couldn't load weapon config absent.c\n", PRT_FATAL));
    int inventory[256] = {};
    inventory[1] = 1;
    EXPECT_EQ(botlib->BotWeapon_ChooseBest(ws, inventory), 0);   // the old weights were released
    EXPECT_EQ(botlib->BotWeapon_LoadWeights(0, "ww.c"), BLERR_CANNOTLOADWEAPONWEIGHTS);
    EXPECT_TRUE(BotTest_Printed("move state handle 0 out of range\n", PRT_FATAL));
    botlib->BotWeapon_ResetState(65);
    EXPECT_TRUE(BotTest_Printed("move state handle 65 out of range\n", PRT_FATAL));
    // The list starts with the handle Start allocated, and the loop adds more until the call
    // returns 0. That makes 64 in total, and all of them are then in use.
    std::vector<int> handles = {ws};
    while (int h = botlib->BotWeapon_AllocState()) handles.push_back(h);
    EXPECT_EQ(handles.size(), 64u);
    EXPECT_EQ(handles.back(), 64);
    botlib->BotWeapon_FreeState(7);
    EXPECT_EQ(botlib->BotWeapon_AllocState(), 7);   // the lowest free handle
    // Cleared so that the message checked below can only come from the two calls that follow. The
    // first frees the state, and the second has to be reported.
    BotTest_ClearPrints();
    botlib->BotWeapon_FreeState(ws);
    botlib->BotWeapon_FreeState(ws);
    EXPECT_TRUE(BotTest_Printed("invalid move state " + std::to_string(ws) + "\n", PRT_FATAL));
}

}   // namespace
