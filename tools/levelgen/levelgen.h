// Writes a playable level into a game directory: the world map (two rooms joined by a
// doorway with an open door in its area portal, vaulted curved ceilings, a race course of
// start, checkpoint and finish triggers, items and spawn points), its area file, the bot
// library's item file and a bot character, the level's sounds as WAV files, the client's
// pictures (console, characters, the menu's background), default.cfg and server.cfg (the
// map and its bots, added with the test main module's fixture_addbot).
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace levelgen {

extern const char kMapName[];   // "arena": maps/arena.bsp, maps/arena.aas

struct Point {
    float x, y, z;
};

// Where things are, for tests that walk the level.
struct Layout {
    std::vector<Point> spawnPoints;    // in the order of the entity text (client n takes n % count)
    float raceTriggerX[3];             // start, checkpoint, finish: slabs across the west room
    std::vector<std::string> items;    // classnames
    std::vector<std::string> sounds;   // paths inside the game directory
    std::vector<std::string> bots;     // the bots server.cfg adds
};

const Layout &LevelLayout();

// Writes every file under gameDir (the "basevz" folder); false with a message on failure.
bool WriteGameDirectory(const std::string &gameDir, std::string *error);

// The pieces, for tests that build their own game directory.
std::vector<unsigned char> MapFile();
std::vector<unsigned char> AreaFile();
std::string DefaultConfig();
std::string ServerConfig();
std::string AddBotCommand(const std::string &name);
// The client's pictures: solid colours a screenshot can be checked against.
struct Rgb {
    int r, g, b;
};
constexpr Rgb kMenuColour = {0, 160, 64}, kConsoleColour = {0, 0, 160};
// The world's: the vaults', floors' and walls' textures, and the entities' sprite.
constexpr Rgb kVaultColour = {200, 160, 96}, kFloorColour = {96, 96, 112}, kWallColour = {160, 64, 32},
              kMarkerColour = {255, 0, 255};
std::vector<std::pair<std::string, std::vector<uint8_t>>> Pictures();
std::string
ShaderScript();   // scripts/arena.shader: the world's and the sprite's shaders   // a bot of the level's character
std::vector<std::pair<std::string, std::string>> BotFiles();   // path in the game directory, text

}   // namespace levelgen
