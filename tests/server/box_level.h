// What the server's process tests stand on: the companion stand-in beside the test main
// module, and the plain level of one closed room with a spawn point.
#pragma once

#include "map_writer.h"

#include <stdint.h>

#include <string>
#include <vector>

inline std::string CompanionPath() { return std::string(SV_FIXTURE_DIR) + "/psvgamex86.so"; }

inline std::vector<uint8_t> BoxMap() {
    mapwriter::MapBuilder b;
    int s = b.AddShader("textures/base/wall", 0, 1);
    b.AddClosedRoom(256, 256, s);
    b.SetEntities("{\n\"classname\" \"worldspawn\"\n}\n"
                  "{\n\"classname\" \"info_player_start\"\n\"origin\" \"-100 0 40\"\n}\n");
    return mapwriter::WriteMap(b.Build());
}
