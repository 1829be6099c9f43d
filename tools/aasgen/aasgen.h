// Builds area-awareness files from axis-aligned boxes.
//
// Space is given as the player's origin space: the outer bounds minus solid boxes. A node
// tree split on the boxes' faces cuts the free space into box areas; their faces (shared
// between two areas, or against solid), paired planes, edges, vertexes, ground and ladder
// flags and presence types follow from the boxes. Zones give areas their settings;
// reachabilities, clusters and portals are optional. MakeCollisionMap writes the world map
// whose player-box traces agree with the file: solid boxes shrink back by the player box.
#pragma once

#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

#include "map_writer.h"

namespace aasgen {

struct Box {
    float mins[3];
    float maxs[3];
};

// Settings for the areas inside a box (the last zone containing an area's centre wins).
struct Zone {
    Box box;
    int presencetype = 6;   // normal and crouch
    int contents = 0;
    int areaflags = 0;
    int cluster = 1;   // 0 with portal set: the areas are cluster portals
    bool portal = false;
    int ladderSide = -1;   // 0..5 (-x, +x, -y, +y, -z, +z): solid faces on that side are ladders
};

struct Reach {
    float from[3];   // points inside the start and the destination area
    float to[3];
    int traveltype = 2;
    int traveltime = 100;
    float start[3];
    float end[3];
};

struct World {
    Box bounds;
    std::vector<Box> solids;
    std::vector<Zone> zones;
    std::vector<Reach> reachabilities;
    bool clusters = false;   // write clusters and portals from the zones
    // Inline models 1, 2, ... of the collision map, in world space (triggers, platforms):
    // brushes of modelContents, by default trigger contents that solid traces pass through.
    std::vector<Box> models;
    int modelContents = 0x40000000;
    int checksum = 0;
    int version = 5;
};

struct Area {
    Box box;
    int presencetype, contents, areaflags;
};

struct Result {
    std::vector<uint8_t> file;
    std::vector<Area> areas;   // index = area number; 0 is the dummy
    int numnodes = 0, numfaces = 0, numplanes = 0, numreachabilities = 0;
    // The area holding a point by brute force over every area (interior or on its faces).
    int AreaAt(const float p[3]) const;
};

Result Build(const World &world);

// A floor of cols x rows square cells (one area each, `cell` units wide) joined by
// reachabilities between neighbours whose start and end are the cells' centres (so every
// time spent inside an area is the routing's minimum of 1). Every `band` columns a column
// of portal cells separates two clusters (band 0: one cluster). Links are dropped, made
// one-way, given random times and a few travel types outside the default flags, from the
// seed; every cell keeps at least one link out.
World MakeGrid(int cols, int rows, int band, unsigned int seed, float cell = 64);

// The player's normal box, and boxes converted between world and origin space.
extern const float kPlayerMins[3];
extern const float kPlayerMaxs[3];
Box OriginSpaceOfRoom(const Box &room);     // where the box can stand inside a room
Box OriginSpaceOfSolid(const Box &solid);   // where it touches a solid
Box WorldSolidOf(const Box &originSolid);   // the inverse

// A closed room (walls of 16 units) with the world's solids as brushes, in world space;
// entities as given. decorate, when given, adds to the world (patches, a leaf classifier)
// and may add inline models, which come before the world's models.
mapwriter::MapData MakeCollisionMap(const World &world, const std::string &entities = "",
                                    const std::function<void(mapwriter::MapBuilder &)> &decorate = {});

}   // namespace aasgen
