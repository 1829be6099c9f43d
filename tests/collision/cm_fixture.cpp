/*
 * Brings the engine up once per process and turns map data into a loaded clip map. A built map is
 * written to bytes, the bytes go to CM_LoadMapFromImage inside CoreTest_Catch, and the caught
 * result returns to the test. Each load runs the set-up first, so a test needs its own CmTest_Init
 * only when it calls the engine directly.
 */
#include "cm_fixture.h"
#include "filesystem/filesystem.h"
#include "platform/platform.h"

void CmTest_Init(void) {
    static int done;
    if (done) return;
    done = 1;
    CoreTest_Init();
    // Maps are read through the file system, which the core's own reads reach too.
    Sys_InstallLayer();
    FS_InstallLayer();
    CoreTest_InitHunk(96);
}

void CmTest_ForgetErrors(void) { Com_ResetErrorState(); }

CoreTest_Result CmTest_Load(const std::vector<uint8_t> &bytes, int clientload, int *checksum, const char *name) {
    CmTest_Init();
    static int dummy;
    int *out = checksum ? checksum : &dummy;
    // An empty vector may give a null data(), so an empty image is passed as a real pointer with
    // length 0.
    const void *data = bytes.empty() ? (const void *)"" : (const void *)bytes.data();
    int length = (int)bytes.size();
    CoreTest_Result r = CoreTest_Catch([&] { CM_LoadMapFromImage(name, data, length, clientload, out); });
    if (r.raised) CmTest_ForgetErrors();
    return r;
}

CoreTest_Result CmTest_LoadMap(const MapData &map) { return CmTest_Load(mapwriter::WriteMap(map)); }

void CmTest_MustLoad(const MapData &map) {
    CoreTest_Result r = CmTest_LoadMap(map);
    ASSERT_FALSE(r.raised) << r.message;
}

MapBuilder CmTest_RoomBuilder(int shader) {
    MapBuilder b;
    int s = shader >= 0 ? shader : b.AddShader("textures/base/wall", 0, CONTENTS_SOLID);
    b.AddBoxBrush({-272, -272, -16}, {272, 272, 0}, s);     // floor
    b.AddBoxBrush({-272, -272, 256}, {272, 272, 272}, s);   // ceiling
    b.AddBoxBrush({-272, -272, 0}, {-256, 272, 256}, s);    // -x wall
    b.AddBoxBrush({256, -272, 0}, {272, 272, 256}, s);      // +x wall
    b.AddBoxBrush({-256, -272, 0}, {256, -256, 256}, s);    // -y wall
    b.AddBoxBrush({-256, 256, 0}, {256, 272, 256}, s);      // +y wall
    return b;
}

MapData CmTest_BoxRoom(void) { return CmTest_RoomBuilder().Build(); }

// With height 60 and base 10 the middle control points lie at 70, but the curve itself peaks at 10
// + 60 / 2 = 40.
std::vector<Vec3> CmTest_ArchPoints(float height, float base) {
    std::vector<Vec3> p;
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) p.push_back({64.0f * col, 64.0f * row, base + (col == 1 ? height : 0.0f)});
    return p;
}
