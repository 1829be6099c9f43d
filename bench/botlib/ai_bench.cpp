// 64 bots' AI per server frame in a generated world with the library's whole stack: the
// world's reachabilities and clusters computed by the library, each bot with its
// character, goal, move, weapon and chat state; every frame the library's start frame,
// the entity updates, the item update, and per bot the nearby and level item choice,
// the movement step, the weapon choice and the chat checks (heard messages answered from
// the reply chats). The bots are moved between frames by the movement test's small game,
// outside the timing (as the game module's physics would be). Goal: the median frame under 5 ms (a tenth of a 50 ms
// server frame).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench/bench_timing.h"
#include "botlib/ai/ai_move_local.h"
#include "tests/botlib/ai_fixture.h"
#include "tests/botlib/ai_move_sim.h"
#include "tests/botlib/botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

const int kBots = 64;
const int kItemKinds = 4;
// Kind k is modelindex k + 1 both in items.c and in the entity updates, and its weight switches on
// inventory slot k + 1; all of these are derived from the index here.
const char *kItemNames[kItemKinds] = {"item_health", "item_armor", "weapon_rail", "ammo_slugs"};

// A hall of 24 x 24 cells of 96 units (one area each), with raised blocks a barrier jump
// or a ledge away from the floor, items on the floor around it.
aasgen::World Hall(std::string *entities) {
    aasgen::World w;
    const int cells = 24;
    const float cell = 96;
    w.bounds = aasgen::Box{{0, 0, 0}, {cells * cell, cells * cell, 256}};
    for (int c = 0; c < cells; c++) {
        for (int r = 0; r < cells; r++) {
            // Gives 16 blocks. c + r is then a multiple of 6, so the heights alternate: cell 3, 3
            // has sum 6 and height 24, cell 3, 9 has sum 12 and height 64. Blocks get no zone.
            if ((c % 6 == 3) && (r % 6 == 3)) {
                float h = (c + r) % 12 == 6 ? 24 : 64;   // a barrier or a ledge
                w.solids.push_back({{c * cell, r * cell, 0}, {(c + 1) * cell, (r + 1) * cell, h}});
                continue;
            }
            aasgen::Zone z;
            z.box = {{c * cell, r * cell, 0}, {(c + 1) * cell, (r + 1) * cell, 256}};
            w.zones.push_back(z);
        }
    }
    *entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    // Every third cell from 1 both ways makes 8 x 8 = 64 items in the cells' middles, the four
    // kinds in turn, 16 of each.
    int n = 0;
    for (int c = 1; c < cells; c += 3) {
        for (int r = 1; r < cells; r += 3) {
            if ((c % 6 == 3) && (r % 6 == 3)) continue;
            char item[256];
            snprintf(item, sizeof(item), "{\n\"classname\" \"%s\"\n\"origin\" \"%g %g -9\"\n}\n",
                     kItemNames[n++ % kItemKinds], (c + 0.5f) * cell, (r + 0.5f) * cell);
            *entities += item;
        }
    }
    return w;
}

// Writes the bots' configuration as generated text. main calls it before BotLib_Setup and then
// loads the character by its name here, and the weights and chat by the names the character gives.
void WriteBotFiles() {
    std::string items, weights;
    for (int i = 0; i < kItemKinds; i++) {
        items += "iteminfo \"" + std::string(kItemNames[i]) + "\" { name \"" + kItemNames[i] + "\" modelindex " +
                 std::to_string(i + 1) + " respawntime 20 mins {-15, -15, -15} maxs {15, 15, 15} }\n";
        weights += "weight \"" + std::string(kItemNames[i]) + "\" { switch(" + std::to_string(i + 1) +
                   ") { case 1: return balance(" + std::to_string(40 + 20 * i) +
                   ", 20, 120); case 50: return 30; "
                   "default: return 5; } }\n";
    }
    BotTest_WriteText("botfiles/items.c", items);
    BotTest_WriteText("botfiles/bots/bench_i.c", weights);
    BotTest_WriteText("botfiles/weapons.c",
                      "projectileinfo { name \"bullet\" damage 7 } projectileinfo { name \"slug\" damage 100 }\n"
                      "projectileinfo { name \"rocket\" damage 100 radius 120 }\n"
                      "weaponinfo { number 2 name \"Machinegun\" projectile \"bullet\" }\n"
                      "weaponinfo { number 5 name \"Rocket Launcher\" projectile \"rocket\" }\n"
                      "weaponinfo { number 7 name \"Railgun\" projectile \"slug\" }\n");
    // The slots switched on, 2, 5 and 7, are ones main sets to 1 for every bot, while slot 8, also
    // asked for the Railgun, stays 0.
    BotTest_WriteText(
        "botfiles/bots/bench_w.c",
        "weight \"Machinegun\" { switch(2) { case 1: return 0; default: return 20; } }\n"
        "weight \"Rocket Launcher\" { switch(5) { case 1: return 0; default: return balance(50, 30, 70); } }\n"
        "weight \"Railgun\" { switch(7) { case 1: return 0; default: { switch(8) { case 1: return 0; "
        "default: return 80; } } } }\n");
    // The files every skill of the character names come from the default character.
    const char *files = "2 \"bots/bench_t.c\" 3 \"bots/bench_i.c\" 4 \"bots/bench_w.c\"";
    BotTest_WriteText("botfiles/bots/default_c.c", std::string("skill 1 { 0 \"bot\" 1 0.5 ") + files +
                                                       " } skill 4 { 0 \"bot\" 1 0.8 " + files +
                                                       " } skill 5 { 0 \"bot\" 1 1.0 " + files + " }\n");
    BotTest_WriteText("botfiles/bots/bench_c.c",
                      "skill 1 { 0 \"bench\" 5 0.2 } skill 4 { 0 \"bench\" 5 0.6 } skill 5 { 0 \"bench\" 5 0.9 }\n");
    // The chat's name must be the one main passes to BotChat_LoadFile; greeting is the list that
    // rnd.c defines.
    BotTest_WriteText("botfiles/bots/bench_t.c",
                      "chat \"bench\" { type \"hit\" { \"ouch\"; \"hey \", 0, \"!\"; \"stop \", greeting; } }\n");
    BotTest_WriteText("botfiles/syn.c",
                      "1 { [(\"hello\", 1), (\"hi\", 1), (\"hey\", 1)] [(\"you\", 1), (\"u\", 1)] }\n");
    BotTest_WriteText("botfiles/rnd.c", "greeting = { \"pal\"; \"friend\"; \"you\"; }\n");
    BotTest_WriteText(
        "botfiles/match.c",
        "1 { \"give me \", 0, \" now\" = (1, 1); 0, \" is a noob\" = (2, 1); \"hello \", 0 = (3, 1); }\n");
    BotTest_WriteText("botfiles/rchat.c", "[\"hello\"] = 2 { \"hi \", 0; \"hey there\"; }\n"
                                          "[(\"give me \", 0), !name] = 3 { \"get your own \", 0; }\n"
                                          "[\"noob\", name] = 4 { \"who are you calling a noob\"; }\n"
                                          "[\"quad\"] = 1 { \"where\", \"?\"; }\n");
}

// What one bot carries from frame to frame: its body in the movement simulation, the handles of
// its library states, and the goal it is walking to.
struct BenchBot {
    MoveSim::Bot *sim;
    int character, goalstate, weaponstate, chatstate;
    // Whether goal below holds something to walk to. It has no initialiser, but the vector in main
    // value-initialises its elements, so it starts at 0.
    int hasgoal;
    // A copy of the top of the library's goal stack, taken with BotGoal_Top after a successful
    // choice; read only while hasgoal is set.
    bot_goal_record_t goal;
    int goals = 0;
};

}   // namespace

int main() {
    TempDir dir;
    BotTest_Start(dir.path());
    AiTest_SetRandom({});
    // A generator with a fixed start, so the random numbers it hands out come in the same order
    // every run. It returns bits 16 to 30 of the state, 0 to 32767; the unsigned multiply may
    // wrap.
    botai_random15 = [] {
        static unsigned int state = 12345;
        state = state * 1103515245u + 12345u;
        return (int)((state >> 16) & 0x7FFF);
    };
    std::string entities;
    aasgen::World w = Hall(&entities);
    BotTest_LoadWorld(w, "hall", entities);
    WriteBotFiles();
    double t0 = bench::Now();
    if (botlib->BotLib_Setup() || botlib->BotLoadMap("hall") || BotTest_FramesUntilInitialised() < 1) {
        printf("the world did not load\n");
        return 1;
    }
    printf("areas %d, reachabilities %d, clusters %d; computed in %.2f s\n", aasworld.numareas - 1,
           aasworld.reachabilitysize - 1, aasworld.numclusters - 1, bench::Now() - t0);

    MoveSim sim;
    std::vector<BenchBot> bots(kBots);
    for (int i = 0; i < kBots; i++) {
        BenchBot &b = bots[i];
        const float start[3] = {48 + 96.0f * (i % 8) * 3, 48 + 96.0f * (i / 8) * 3, 1};
        b.sim = &sim.AddBot(i, start);
        // Skills 1 to 5 in turn. The files give blocks for 1, 4 and 5, so 2 and 3 fall between two
        // of them.
        b.character = botlib->BotChar_Load("bots/bench_c.c", 1 + (i % 5));
        char file[64];
        botlib->BotChar_String(b.character, 3, file, sizeof(file));
        b.goalstate = botlib->BotGoal_AllocState(i);
        // These loads return nonzero on failure. The one buffer is reused for all three names, so
        // each load must come before the next BotChar_String.
        if (botlib->BotGoal_LoadItemWeights(b.goalstate, file)) bench::Fail("bot %d: no item weights", i);
        botlib->BotChar_String(b.character, 4, file, sizeof(file));
        b.weaponstate = botlib->BotWeapon_AllocState();
        if (botlib->BotWeapon_LoadWeights(b.weaponstate, file)) bench::Fail("bot %d: no weapon weights", i);
        botlib->BotChar_String(b.character, 2, file, sizeof(file));
        b.chatstate = botlib->BotChat_AllocState();
        if (botlib->BotChat_LoadFile(b.chatstate, file, "bench")) bench::Fail("bot %d: no chat", i);
        botlib->BotChat_SetName(b.chatstate, ("bot" + std::to_string(i)).c_str(), i);
    }

    // One frame: the game's updates and every bot's thinking, timed; the physics after it not.
    const char *heard[] = {"hello bot3", "give me the rail now", "bot5 is a noob", "quad here"};
    // The counters run over all frames, warm-up included, and feed the check at the end. inventory
    // is one scratch array refilled for each bot.
    int frame = 0, replies = 0, weapons = 0, inventory[256];
    // Advances the world by one step and returns the seconds the library's part took. The order
    // matters: time first, then entities and items, every bot's choices, movement, and last, off
    // the clock, the physics that gives the positions the next call reports.
    auto Frame = [&]() -> double {
        double start = bench::Now();
        sim.time += sim.thinktime;
        botlib->BotStartFrame(sim.time);
        for (int i = 0; i < kBots; i++) {
            bot_entity_update_t u;
            memset(&u, 0, sizeof(u));
            u.type = 1;
            u.solid = BOT_SOLID_BBOX;
            VectorCopy(bots[i].sim->origin, u.origin);
            VectorSet(u.mins, -15, -15, -24);
            VectorSet(u.maxs, 15, 15, 32);
            botlib->BotUpdateEntity(i, &u);
        }
        int item = 0;
        // Walks the map's entities until 0 and reports those of a known item class, numbered from
        // 100 up, clear of the bots' 0 to 63. They are reported afresh each frame at their place,
        // so an item a bot reaches does not vanish.
        for (int ent = botlib->AAS_NextMapEntity(0); ent; ent = botlib->AAS_NextMapEntity(ent)) {
            char classname[64];
            botlib->AAS_MapEntityValue(ent, "classname", classname, sizeof(classname));
            for (int k = 0; k < kItemKinds; k++) {
                if (strcmp(classname, kItemNames[k])) continue;
                bot_entity_update_t u;
                memset(&u, 0, sizeof(u));
                u.type = 2;
                u.modelindex = k + 1;
                botlib->AAS_MapEntityVector(ent, "origin", u.origin);
                botlib->BotUpdateEntity(100 + item++, &u);
            }
        }
        botlib->BotGoal_UpdateEntityItems();
        for (int i = 0; i < kBots; i++) {
            BenchBot &b = bots[i];
            memset(inventory, 0, sizeof(inventory));
            // Sweeps 0 to 119, shifted by bot, so that the bots' needs differ within a frame and
            // change over the frames: frame 100, bot 30 gives 10.
            inventory[1] = (frame + i) % 120;
            inventory[2] = inventory[5] = inventory[7] = 1;
            const float *origin = b.sim->origin;
            // A reached goal clears hasgoal, so the bot chooses a level item again in this same
            // frame.
            if (b.hasgoal && botlib->BotGoal_Touching(origin, &b.goal)) {
                botlib->BotGoal_Pop(b.goalstate);
                b.hasgoal = 0;
                b.goals++;
            }
            // While a goal stands only a nearby item is looked for, with 150 as the limit; the
            // choice over the whole level is left to bots without a goal.
            if (b.hasgoal) {
                if (botlib->BotGoal_ChooseNearbyItem(b.goalstate, origin, inventory, TFL_DEFAULT, &b.goal, 150)) {
                    botlib->BotGoal_Top(b.goalstate, &b.goal);   // a detour on the way
                }
            } else if (botlib->BotGoal_ChooseLevelItem(b.goalstate, origin, inventory, TFL_DEFAULT)) {
                botlib->BotGoal_Top(b.goalstate, &b.goal);
                b.hasgoal = 1;
            }
            weapons += botlib->BotWeapon_ChooseBest(b.weaponstate, inventory) != 0;
            // One message per bot every 10 frames, staggered by bot number, so six or seven bots
            // hear something in a frame instead of all at once.
            if ((frame + i) % 10 == 0) botlib->BotChat_QueueConsoleMessage(b.chatstate, 1, heard[(frame + i) % 4]);
            bot_console_line_t line;
            // Handle 0 ends the queue. Removing each message, answered or not, is what lets the
            // loop move on to the next.
            while (int handle = botlib->BotChat_NextConsoleMessage(b.chatstate, &line)) {
                if (botlib->BotChat_Reply(b.chatstate, line.message, 1, 1, "bot0", nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr)) {
                    char text[256];
                    botlib->BotChat_GetMessage(b.chatstate, text, sizeof(text));
                    replies++;
                }
                botlib->BotChat_RemoveConsoleMessage(b.chatstate, handle);
            }
        }
        // The movement step toward each bot's goal, and its input read as a game would.
        std::vector<bot_input_record_t> inputs(kBots);
        // A second pass, begun once all bots have chosen. The move state is set up anew from the
        // simulation each frame, as the physics has moved the bot since the last one.
        for (int i = 0; i < kBots; i++) {
            BenchBot &b = bots[i];
            if (b.hasgoal) {
                bot_move_setup_t setup;
                memset(&setup, 0, sizeof(setup));
                VectorCopy(b.sim->origin, setup.origin);
                VectorCopy(b.sim->velocity, setup.velocity);
                VectorSet(setup.viewoffset, 0, 0, 26);
                setup.entitynum = setup.client = i;
                setup.thinktime = sim.thinktime;
                setup.presencetype = b.sim->presence;
                VectorCopy(b.sim->view, setup.viewangles);
                setup.moveflags = b.sim->onground ? MFL_ONGROUND : 0;
                botlib->BotMove_InitState(b.sim->movestate, &setup);
                bot_move_outcome_t outcome;
                botlib->BotMove_ToGoal(&outcome, b.sim->movestate, &b.goal, TFL_DEFAULT);
                // When the movement asks for a view of its own the bot adopts it, and the next
                // frame's setup passes it on.
                if (outcome.flags & (MOVERESULT_MOVEMENTVIEW | MOVERESULT_SWIMVIEW)) {
                    VectorCopy(outcome.ideal_viewangles, b.sim->view);
                }
            }
            // Done for bots without a goal too. Read first, then reset: the other order would lose
            // the frame's input.
            botlib->BotActionGetInput(i, sim.thinktime, &inputs[i]);
            botlib->BotActionResetInput(i);
        }
        double elapsed = bench::Now() - start;
        // The game's physics moves the bots: not the library's time.
        for (int i = 0; i < kBots; i++) {
            const bot_input_record_t &in = inputs[i];
            // Turns only the yaw, and only for a bot with a sideways direction: straight up or
            // down has no heading to turn to.
            if (in.speed > 0 && (in.dir[0] || in.dir[1])) {
                vec3_t angles;
                VectorToAngles(in.dir, angles);
                bots[i].sim->view[1] = angles[1];
            }
            sim.ApplyInput(*bots[i].sim, in);
        }
        frame++;
        return elapsed;
    };

    for (int i = 0; i < 50; i++) Frame();   // warm: routing caches, first goals
    std::vector<double> times;
    for (int i = 0; i < 600; i++) times.push_back(Frame());
    // Sorted, so positions are ranks: of 600 times, index 300 serves as the median and 594 as the
    // 99th percentile.
    std::sort(times.begin(), times.end());
    int goals = 0;
    for (const BenchBot &b : bots) goals += b.goals;
    printf("%d frames of %d bots: %d item goals reached, %d replies, %d weapon choices\n", (int)times.size(), kBots,
           goals, replies, weapons);
    // Bots that stood idle would make fast frames that mean nothing. Asked is one goal per bot on
    // average, not of each, and at least one reply and one weapon choice.
    if (goals < kBots || !replies || !weapons)
        bench::Fail("the bots did not play: %d goals, %d replies", goals, replies);
    char a[32], b[32], c[32];
    printf("AI per frame: min %s, median %s, 99th percentile %s\n", bench::Duration(times.front(), a, sizeof(a)),
           bench::Duration(times[times.size() / 2], b, sizeof(b)),
           bench::Duration(times[times.size() * 99 / 100], c, sizeof(c)));
    bench::Goal("64 bots' AI per server frame, median (ms)", times[times.size() / 2] * 1e3, "<=", 5);
    bench::Info("64 bots' AI per server frame, 99th percentile", times[times.size() * 99 / 100] * 1e3, "ms");
    botlib->BotLibShutdown();
    return 0;
}
