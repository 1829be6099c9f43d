#include "levelgen.h"

#include "aasgen.h"
#include "map_writer.h"
#include "image_writer.h"
#include "tools/wavwriter/wavwriter.h"

#include "core/shared/shared.h"

#include <stdio.h>

#include <iterator>
#include <sys/stat.h>

namespace levelgen {

const char kMapName[] = "arena";

namespace {

using aasgen::Box;
using mapwriter::Vec3;

// World space: the floor at 0, the ceiling at 256, west room x < -32, east room x > 32,
// the dividing wall's doorway at |y| < 64 up to 128.
const Box kRoom = {{-768, -384, 0}, {768, 384, 256}};
const Box kWallPieces[] = {
    {{-32, -400, -16}, {32, -64, 272}},
    {{-32, 64, -16}, {32, 400, 272}},
    {{-32, -64, 128}, {32, 64, 272}},
};
// The door's brush in the doorway; its entity origin lifts it above head height, as a
// door that stands open, and it reaches into both rooms so that it links in both areas.
const Box kDoor = {{-48, -64, 0}, {48, 64, 128}};
const float kDoorLift = 100;
// The race course runs east through the west room, each trigger across its whole width.
const float kTriggerX[3] = {-560, -400, -240};

// A vault of two 3 x 3 patches over a room: curved surfaces out of every player's reach.
void AddVault(mapwriter::MapBuilder &b, float x0, float x1, int shader) {
    for (int half = 0; half < 2; half++) {
        float y0 = half ? 0 : kRoom.mins[1], y1 = half ? kRoom.maxs[1] : 0;
        std::vector<mapwriter::DrawVert> points;
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 3; col++) {
                float y = y0 + (y1 - y0) * 0.5f * (float)col;
                float z = col == 1 ? 248.0f : (half ? (col == 0 ? 200.0f : 236.0f) : (col == 0 ? 236.0f : 200.0f));
                points.push_back(mapwriter::MakeVert({x0 + (x1 - x0) * 0.5f * (float)row, y, z}, 0.5f * (float)row,
                                                     0.5f * (float)col, {0, 0, -1}));
            }
        b.AddPatchVerts(3, 3, points, shader);
    }
}

aasgen::World AreaWorld() {
    aasgen::World w;
    w.bounds = aasgen::OriginSpaceOfRoom(kRoom);
    for (const Box &piece : kWallPieces) w.solids.push_back(aasgen::OriginSpaceOfSolid(piece));
    return w;
}

std::string Vector(float x, float y, float z) {
    char text[96];
    snprintf(text, sizeof(text), "%g %g %g", x, y, z);
    return text;
}

std::string Entity(const std::vector<std::pair<std::string, std::string>> &keys) {
    std::string text = "{\n";
    for (const auto &kv : keys) text += "\"" + kv.first + "\" \"" + kv.second + "\"\n";
    return text + "}\n";
}

const std::vector<Point> kSpawns = {{-700, -300, 40}, {-400, 250, 40}, {400, -250, 40}, {650, 250, 40}};
const std::vector<float> kSpawnYaw = {0, 0, 90, 180};
struct ItemPlace {
    const char *classname, *name;
    Point at;
};
// The model index of each is its place here plus one, as the bots' item file says. The
// health lies past the finish: the first bot runs the course on its way there.
const ItemPlace kItems[] = {
    {"item_health", "Health", {-150, 100, 40}},
    {"weapon_rocketlauncher", "Rocket Launcher", {600, -250, 40}},
    {"ammo_rockets", "Rockets", {400, 200, 40}},
};
const char *const kBots[] = {"Ann", "Bob"};
const char kCharacter[] = "bots/runner_c.c";

std::string EntityText() {
    std::string text = Entity({{"classname", "worldspawn"}, {"message", "Arena"}});
    for (size_t i = 0; i < kSpawns.size(); i++)
        text += Entity({{"classname", "info_player_deathmatch"},
                        {"origin", Vector(kSpawns[i].x, kSpawns[i].y, kSpawns[i].z)},
                        {"angle", std::to_string((int)kSpawnYaw[i])}});
    text += Entity({{"classname", "func_door"}, {"model", "*1"}, {"origin", Vector(0, 0, kDoorLift)}, {"open", "1"}});
    const char *targets[3] = {"race_start", "race_check", "race_stop"};
    for (int i = 0; i < 3; i++)
        text += Entity(
            {{"classname", "trigger_multiple"}, {"model", "*" + std::to_string(i + 2)}, {"target", targets[i]}});
    text += Entity({{"classname", "target_startTimer"}, {"targetname", "race_start"}});
    text += Entity({{"classname", "target_checkpoint"}, {"targetname", "race_check"}});
    text += Entity({{"classname", "target_stopTimer"}, {"targetname", "race_stop"}});
    for (size_t i = 0; i < std::size(kItems); i++)
        text += Entity({{"classname", kItems[i].classname},
                        {"origin", Vector(kItems[i].at.x, kItems[i].at.y, kItems[i].at.z)},
                        {"modelindex", std::to_string(i + 1)}});
    text += Entity({{"classname", "target_speaker"}, {"noise", "sound/world/hum.wav"}, {"origin", Vector(0, 0, 64)}});
    return text;
}

// Leafs west of the doorway's middle are area 0, the rest area 1: the door's area portal
// joins them.
void Decorate(mapwriter::MapBuilder &b) {
    int stone = b.AddShader("textures/arena/vault", 0, 1);
    int floor = b.AddShader("textures/arena/floor", 0, 1);
    int wall = b.AddShader("textures/arena/wall", 0, 1);
    // What a player sees of the rooms (brushes are not drawn): walls, floor and ceiling.
    for (float x0 : {kRoom.mins[0], 32.0f}) {
        float x1 = x0 < 0 ? -32.0f : kRoom.maxs[0];
        b.AddBoxFaces({x0, kRoom.mins[1], kRoom.mins[2]}, {x1, kRoom.maxs[1], kRoom.maxs[2]},
                      {wall, wall, wall, wall, floor, stone});
    }
    int door = b.AddShader("textures/arena/door", 0, 1);
    int trigger = b.AddShader("textures/common/trigger", 0, 0x40000000);
    AddVault(b, kRoom.mins[0], -32, stone);
    AddVault(b, 32, kRoom.maxs[0], stone);
    b.SetMaxPerLeaf(2);
    b.SetClassifier([](const Vec3 &mins, const Vec3 &maxs, int *cluster, int *area) {
        *cluster = 0;
        *area = mins.x + maxs.x < 0 ? 0 : 1;
    });
    b.BeginModel();
    b.AddBoxBrush({kDoor.mins[0], kDoor.mins[1], kDoor.mins[2]}, {kDoor.maxs[0], kDoor.maxs[1], kDoor.maxs[2]}, door);
    for (float x : kTriggerX) {
        b.BeginModel();
        b.AddBoxBrush({x - 20, kRoom.mins[1], 0}, {x + 20, kRoom.maxs[1], 128}, trigger);
    }
}

bool MakeDirectories(const std::string &path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            struct stat st;
            if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0755) != 0) return false;
        }
    return true;
}

bool WriteText(const std::string &path, const std::string &bytes) {
    return mapwriter::SaveFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

struct Sound {
    const char *path;
    double frequency, seconds;
};
const Sound kSounds[] = {
    {"sound/world/hum.wav", 220, 1.0},
    {"sound/items/pickup.wav", 880, 0.25},
    {"sound/race/start.wav", 440, 0.5},
};

// Glyphs as blocks: every printable character's cell opaque white inside a see-through
// border of 2 texels, the space see-through.
std::vector<uint8_t> CharacterSheet() {
    imagewriter::Image sheet = imagewriter::Solid(256, 256, 255, 255, 255, 0);
    for (int c = '!'; c <= '~'; c++)
        for (int y = 2; y < 14; y++)
            for (int x = 2; x < 14; x++) sheet.at((c & 15) * 16 + x, (c >> 4) * 16 + y)[3] = 255;
    return imagewriter::WriteTga(sheet);
}

}   // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> Pictures() {
    const Rgb menu = kMenuColour, console = kConsoleColour, vault = kVaultColour, floor = kFloorColour,
              wall = kWallColour, marker = kMarkerColour;
    return {
        {"textures/arena/wall.tga", imagewriter::WriteTga(imagewriter::Solid(64, 64, wall.r, wall.g, wall.b))},
        {"textures/arena/vault.tga", imagewriter::WriteTga(imagewriter::Solid(64, 64, vault.r, vault.g, vault.b))},
        {"textures/arena/floor.tga", imagewriter::WriteTga(imagewriter::Solid(64, 64, floor.r, floor.g, floor.b))},
        {"gfx/marker.tga", imagewriter::WriteTga(imagewriter::Solid(32, 32, marker.r, marker.g, marker.b))},
        {"menu/back.tga", imagewriter::WriteTga(imagewriter::Solid(64, 64, menu.r, menu.g, menu.b))},
        {"console.tga", imagewriter::WriteTga(imagewriter::Solid(64, 64, console.r, console.g, console.b))},
        {"white.tga", imagewriter::WriteTga(imagewriter::Solid(8, 8, 255, 255, 255))},
        {"gfx/2d/bigchars.tga", CharacterSheet()},
    };
}

const Layout &LevelLayout() {
    static Layout layout = [] {
        Layout l;
        l.spawnPoints = kSpawns;
        for (int i = 0; i < 3; i++) l.raceTriggerX[i] = kTriggerX[i];
        for (const ItemPlace &item : kItems) l.items.push_back(item.classname);
        for (const Sound &s : kSounds) l.sounds.push_back(s.path);
        for (const char *bot : kBots) l.bots.push_back(bot);
        return l;
    }();
    return layout;
}

std::vector<unsigned char> MapFile() {
    return mapwriter::WriteMap(aasgen::MakeCollisionMap(AreaWorld(), EntityText(), Decorate));
}

std::vector<unsigned char> AreaFile() {
    std::vector<unsigned char> bsp = MapFile();
    aasgen::World w = AreaWorld();
    // The bot library refuses an area file made for another version of the map.
    w.checksum = (int)Com_MD4Checksum(bsp.data(), (int)bsp.size());
    return aasgen::Build(w).file;
}

std::string ShaderScript() {
    // One stage of the picture each, unlit: the screen shows the pictures' own colours.
    std::string text;
    for (const char *name : {"textures/arena/vault", "textures/arena/floor", "textures/arena/wall"})
        text += std::string(name) + "\n{\n{\nmap " + name + ".tga\n}\n}\n";
    text += "gfx/marker\n{\ncull none\n{\nmap gfx/marker.tga\n}\n}\n";
    return text;
}

std::string DefaultConfig() {
    std::string text = "// Default configuration of the generated level's game directory.\n"
                       "set sv_hostname \"bromak arena\"\n"
                       "set sv_pure 0\n"
                       "set sv_master1 \"\"\n"
                       "set sv_maxclients 24\n"
                       "set bot_enable 1\n"
                       "set fixture_bots 1\n"
                       "bind w +forward\n"
                       "bind s +back\n"
                       "bind a +moveleft\n"
                       "bind d +moveright\n"
                       "echo default.cfg executed\n";
    return text;
}

std::string ServerConfig() {
    std::string text = std::string("// The level and its bots.\nmap ") + kMapName + "\n";
    for (const char *bot : kBots) text += AddBotCommand(bot) + "\n";
    return text;
}

std::string AddBotCommand(const std::string &name) { return "fixture_addbot " + name + " " + kCharacter + " 2"; }

std::vector<std::pair<std::string, std::string>> BotFiles() {
    std::string items, weights;
    for (size_t i = 0; i < std::size(kItems); i++) {
        items += std::string("iteminfo \"") + kItems[i].classname + "\" { name \"" + kItems[i].name + "\" modelindex " +
                 std::to_string(i + 1) + " respawntime 30\n  mins {-15, -15, -15} maxs {15, 15, 15} }\n";
        weights += std::string("weight \"") + kItems[i].classname + "\" return " + std::to_string(100 - 10 * (int)i) +
                   ";\n";
    }
    // A character file holds skills 1, 4 and 5 (the others are blended from them): each
    // block names the item weights (characteristic 1), or skills 4 and 5 load without them.
    auto character = [](const char *name) {
        std::string text;
        for (int skill : {1, 4, 5})
            text += "skill " + std::to_string(skill) + " { 0 \"" + name + "\" 1 \"bots/runner_i.c\" }\n";
        return text;
    };
    std::vector<std::pair<std::string, std::string>> files = {
        {"botfiles/items.c", items},
        {"botfiles/bots/default_c.c", character("nobody")},
        {"botfiles/bots/runner_c.c", character("Runner")},
        {"botfiles/bots/runner_i.c", weights},
    };
    // The library reads these at set-up; the level's bots need nothing in them.
    for (const char *file : {"weapons.c", "syn.c", "rnd.c", "match.c", "rchat.c"})
        files.push_back({std::string("botfiles/") + file, ""});
    return files;
}

bool WriteGameDirectory(const std::string &gameDir, std::string *error) {
    for (const char *dir : {"/maps", "/sound/world", "/sound/items", "/sound/race", "/botfiles/bots", "/menu",
                            "/gfx/2d", "/textures/arena", "/scripts"})
        if (!MakeDirectories(gameDir + dir)) {
            *error = "cannot make " + gameDir + dir;
            return false;
        }
    std::vector<unsigned char> bsp = MapFile(), aas = AreaFile();
    struct File {
        std::string path;
        std::string bytes;
    };
    std::vector<File> files = {
        {"/maps/" + std::string(kMapName) + ".bsp", std::string(bsp.begin(), bsp.end())},
        {"/maps/" + std::string(kMapName) + ".aas", std::string(aas.begin(), aas.end())},
        {"/default.cfg", DefaultConfig()},
        {"/server.cfg", ServerConfig()},
    };
    for (const auto &f : BotFiles()) files.push_back({"/" + f.first, f.second});
    for (const auto &p : Pictures()) files.push_back({"/" + p.first, std::string(p.second.begin(), p.second.end())});
    files.push_back({"/scripts/arena.shader", ShaderScript()});
    for (const Sound &s : kSounds) {
        wavwriter::WavWriter wav;
        wav.samples(wavwriter::Tone(s.frequency, 8000, 22050, s.seconds));
        files.push_back({"/" + std::string(s.path), wav.build()});
    }
    for (const File &f : files)
        if (!WriteText(gameDir + f.path, f.bytes)) {
            *error = "cannot write " + gameDir + f.path;
            return false;
        }
    return true;
}

}   // namespace levelgen
