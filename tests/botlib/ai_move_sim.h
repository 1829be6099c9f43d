// A small game for the movement AI: players moved by their bot input with Quake-like
// physics over the engine's traces (the collision map and the fixture's entity boxes), and
// the map's triggers and movers (teleporters, jump pads, platforms, bobbing platforms, the
// grapple and weapon jumps) doing what a game module makes them do.
//
//   MoveSim sim;                              // after BotLoadMap and the world's initialisation
//   sim.AddEntitiesFromMap();                 // triggers and movers of the map's entity text
//   MoveSim::Bot &bot = sim.AddBot(0, start); // client 0 with a move state
//   int frames = sim.RunToGoal(bot, goal, TFL_DEFAULT, 200);   // -1 when it never arrives
//   bot.frames[i].input, .outcome, .origin    // what every think frame of 0.1 s gave
#pragma once

#include <vector>

#include "botlib/botlib.h"

class MoveSim {
public:
    struct Frame {
        float time;
        vec3_t origin;   // before the frame's move
        vec3_t velocity;
        int onground;
        int area;   // the bot's reachability area before the move
        bot_input_record_t input;
        bot_move_outcome_t outcome;
    };
    struct Bot {
        int client = 0, entnum = 0, movestate = 0;
        vec3_t origin = {0, 0, 0}, velocity = {0, 0, 0}, view = {0, 0, 0};
        int presence = PRESENCE_NORMAL;
        int onground = 0;
        int teleported = 0;
        int hooked = 0;
        vec3_t hook = {0, 0, 0};
        std::vector<Frame> frames;
    };
    struct Trigger {
        float mins[3], maxs[3];   // world space
        int teleport;             // 1 teleporter, 0 jump pad
        vec3_t destination;       // teleporter
        vec3_t velocity;          // jump pad
    };
    struct Mover {
        int entnum, model;
        int bobbing;
        float height;   // platform travel, or bobbing amplitude
        int axis;       // bobbing
        float period;   // bobbing, seconds
        float pos;      // platform: offset from the top, 0 up .. -height down
        float idle;     // platform: seconds without a rider at the top
        vec3_t origin;
    };

    float time = 0.1f;
    float thinktime = 0.1f;
    std::vector<Trigger> triggers;
    std::vector<Mover> movers;
    std::vector<Bot *> bots;

    ~MoveSim();
    void AddEntitiesFromMap();
    Bot &AddBot(int client, const float origin[3]);
    // One think frame for every bot: movers move, each bot's movement AI runs toward its
    // goal (null: the bot stands), its input is read and applied.
    void Think(const bot_goal_record_t *goal, int travelflags);
    int BotArea(const Bot &bot) const;
    int RunToGoal(Bot &bot, const bot_goal_record_t &goal, int travelflags, int maxframes);
    void ApplyInput(Bot &bot, const bot_input_record_t &input);

private:
    void MoveMovers();
    bool Rides(const Bot &bot, const Mover &m) const;
    void Physics(Bot &bot, const bot_input_record_t &input);
    void Triggers(Bot &bot);
    void SlideMove(Bot &bot, float dt, int step);
    int GroundCheck(Bot &bot);
};

// A goal in the area of a point (origin space), with a small box.
bot_goal_record_t MoveSim_GoalAt(const float origin[3]);
