// What the tests of the scene half share: maps written with the map writer and models with
// the model writer into the game directory, loaded through the exports table, and the
// drop errors they raise caught as the frame would.
//
//   class MyTest : public SceneTest {};
//   TEST_F(MyTest, X) {
//       mapwriter::MapBuilder b;  ...;  WriteMap("maps/a.bsp", b.Build());
//       StartFake();
//       CoreTest_Result r = Load("maps/a.bsp");      // RE_LoadWorldMap under a recovery point
//   }
#pragma once

#include "renderer/scene_local.h"
#include "map_writer.h"
#include "model_writer.h"
#include "shading_harness.h"

#include <math.h>
#include <string.h>

#include <functional>

class SceneTest : public ShadingTest {
protected:
    void WriteMap(const std::string &name, const mapwriter::MapData &map) {
        WriteGameFile(name, mapwriter::WriteMap(map));
    }
    CoreTest_Result Load(const char *name) {
        return Catch([&] { re->LoadWorldMap(name); });
    }
    // A loaded map's drop error text, or "" when it loaded.
    std::string LoadError(const mapwriter::MapData &map) {
        WriteGameFile("maps/t.bsp", mapwriter::WriteMap(map));
        tr_worldLoaded = 0;
        CoreTest_Result r = Load("maps/t.bsp");
        return r.raised ? r.message : "";
    }
    static scene_view_t View(const vec3_t origin, const vec3_t forward, int width = 640, int height = 480) {
        scene_view_t v;
        memset(&v, 0, sizeof(v));
        v.width = width;
        v.height = height;
        v.fieldOfViewX = 90;
        v.fieldOfViewY = 73.74f;   // 90 across at 4:3
        VectorCopy(origin, v.eyeOrigin);
        VectorCopy(forward, v.eyeAxis[0]);
        // left and up completing a level view
        if (forward[0] == 0 && forward[1] == 0) {
            VectorSet(v.eyeAxis[1], 0, 1, 0);
        } else {
            VectorSet(v.eyeAxis[1], -forward[1], forward[0], 0);
            VectorNormalize(v.eyeAxis[1]);
        }
        CrossProduct(v.eyeAxis[0], v.eyeAxis[1], v.eyeAxis[2]);
        return v;
    }
    static scene_entity_t Entity(int type, int model, const vec3_t origin) {
        scene_entity_t e;
        memset(&e, 0, sizeof(e));
        e.reType = type;
        e.model = model;
        VectorCopy(origin, e.origin);
        VectorCopy(origin, e.prevOrigin);
        AxisSetIdentity(e.axis);
        memset(e.tintRGBA, 255, 4);
        return e;
    }
};

// A map with one room: the box from mins to maxs, its six inner walls as faces with the
// given shaders (-x, +x, -y, +y, -z, +z), in one cluster, the light grid left out.
inline mapwriter::MapBuilder RoomMap(const mapwriter::Vec3 &mins, const mapwriter::Vec3 &maxs,
                                     const std::vector<std::string> &shaders) {
    mapwriter::MapBuilder b;
    std::vector<int> numbers;
    for (const std::string &s : shaders) numbers.push_back(b.AddShader(s.c_str(), 0, 1));
    b.AddBoxFaces(mins, maxs, numbers);
    return b;
}
