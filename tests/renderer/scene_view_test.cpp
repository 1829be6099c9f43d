// The front end on the stand-in driver: scene additions and their limits, the sort key and
// the sort, visibility through clusters and area bits, surface culls, entity kinds, the
// light grid and entity lighting, decal marks and the portal frames.
#include "scene_harness.h"

#include <algorithm>
#include <climits>
#include <random>

namespace {

using mapwriter::MakeVert;
using mapwriter::Vec3;

class SceneView : public SceneTest {
protected:
    // Rooms of 256 units in a row along x, each closed by its own walls and its own cluster
    // and area, seeing its neighbours only.
    void WriteRooms(int rooms) {
        mapwriter::MapBuilder b;
        int shader = b.AddShader("textures/wall", 0, 1);
        for (int i = 0; i < rooms; i++) {
            float x0 = 256.0f * i;
            b.AddBoxFaces({x0, -128, 0}, {x0 + 256, 128, 128}, {shader});
        }
        b.SetMaxPerLeaf(1);
        b.SetClassifier([](const Vec3 &mins, const Vec3 &maxs, int *cluster, int *area) {
            float cx = (mins.x + maxs.x) / 2;
            *cluster = *area = cx < 0 ? 0 : (int)(cx / 256);
        });
        std::vector<std::vector<int>> rows(rooms);
        for (int i = 0; i < rooms; i++)
            for (int j = std::max(0, i - 1); j <= std::min(rooms - 1, i + 1); j++) rows[i].push_back(j);
        b.SetVisibility(mapwriter::MakeVisibility(rooms, rows));
        WriteMap("maps/rooms.bsp", b.Build());
    }
    // Draw surfaces a scene added (its view only).
    int RenderCount(const scene_view_t &view) {
        re->BeginFrame(0);
        int before = frontEnd.numDrawSurfs;
        re->RenderScene(&view);
        int n = frontEnd.numDrawSurfs - before;
        re->FinishFrame(nullptr, nullptr);
        return n;
    }
};

TEST_F(SceneView, SortKeysPackTheirFieldsAndTheSortOrdersThemAscending) {
    StartFake();
    render_shader_t *shader = tr_defaultShader;
    frontEnd.shiftedEntityNum = 3 << QSORT_ENTITYNUM_SHIFT;
    frontEnd.numDrawSurfs = 0;
    surface_kind_t kind = SK_ENTSHAPE;
    R_AddDrawSurface(&kind, shader, 2, 1);
    unsigned key = backEndData[frontEnd.dataBlockIndex]->drawSurfs[0].sort;
    EXPECT_EQ(key, ((unsigned)shader->sortedIndex << 17) | (3u << 7) | (2u << 2) | 1u);
    int entity, fog, dlight;
    render_shader_t *back;
    R_UnpackSortKey(key, &entity, &back, &fog, &dlight);
    EXPECT_EQ(entity, 3);
    EXPECT_EQ(fog, 2);
    EXPECT_EQ(dlight, 1);
    EXPECT_EQ(back, shader);
    frontEnd.numDrawSurfs = 0;

    std::mt19937 rng(7);
    std::vector<std::vector<unsigned>> sets;
    std::vector<unsigned> random(MAX_DRAWSURFS), sorted, reversed, equal(5000, 42u), small = {3, 1, 2};
    for (unsigned &k : random) k = rng() & 0x7FFFFFFF;
    sorted = random;
    std::sort(sorted.begin(), sorted.end());
    reversed.assign(sorted.rbegin(), sorted.rend());
    std::vector<unsigned> organ;   // rising then falling, hard for middle pivots
    for (unsigned i = 0; i < 40000; i++) organ.push_back(i < 20000 ? i : 40000 - i);
    sets = {random, sorted, reversed, equal, small, organ};
    std::vector<draw_surface_t> surfaces;
    for (const auto &keys : sets) {
        surfaces.clear();
        for (unsigned k : keys) surfaces.push_back({k, nullptr});
        R_SortDrawSurfs(surfaces.data(), (int)surfaces.size());
        std::vector<unsigned> got;
        for (const auto &s : surfaces) got.push_back(s.sort);
        std::vector<unsigned> want = keys;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
    // saturating, never overflowing, integer distances
    vec3_t a = {0, 0, 0}, far = {60000, 60000, 60000}, near = {3, 4, 0};
    EXPECT_EQ(R_SquaredDistanceInt(a, far), INT_MAX);
    EXPECT_EQ(R_SquaredDistanceInt(a, near), 25);
}

TEST_F(SceneView, AdditionsFromModulesAreBounded) {
    Script("poly.shader", "textures/poly\n{\n{\nmap $whiteimage\n}\n}\n");
    StartFake();
    re->BeginFrame(0);
    const vec3_t o = {0, 0, 0};
    scene_entity_t e = Entity(RT_SPRITE, 0, o);
    for (int i = 0; i < 1030; i++) re->AddRefEntityToScene(&e);
    EXPECT_EQ(frontEnd.numEntities, MAX_SCENE_ENTITIES);
    e.reType = 8;
    frontEnd.numEntities = 0;
    CoreTest_Result bad = Catch([&] { re->AddRefEntityToScene(&e); });
    EXPECT_TRUE(bad.raised);
    EXPECT_STREQ(bad.message, "RE_AddRefEntityToScene: bad reType 8");

    // lights: none of no strength, at most 32, none on the Permedia 2
    re->AddDynamicLight(o, 0, 1, 1, 1);
    re->AddDynamicLight(o, -5, 1, 1, 1);
    EXPECT_EQ(frontEnd.numDlights, 0);
    for (int i = 0; i < 40; i++) re->AddAdditiveDynamicLight(o, 100, 1, 1, 1);
    EXPECT_EQ(frontEnd.numDlights, MAX_DLIGHTS);
    EXPECT_EQ(backEndData[frontEnd.dataBlockIndex]->dlights[0].additive, 1);
    frontEnd.numDlights = 0;
    glConfig.hardwareType = GLHW_PERMEDIA2;
    re->AddDynamicLight(o, 100, 1, 1, 1);
    EXPECT_EQ(frontEnd.numDlights, 0);
    glConfig.hardwareType = GLHW_GENERIC;

    // polygons: a negative vertex count adds nothing; three asked with room for two add two
    poly_vertex_t verts[9];
    memset(verts, 0, sizeof(verts));
    int shader = re->RegisterShader("textures/poly");
    re->AddPolyToScene(shader, -3, verts, 1);
    re->AddPolyToScene(shader, 3, verts, -1);
    EXPECT_EQ(frontEnd.numPolys, 0);
    // after one polygon a count near the int limit must not wrap its sum under the limit
    re->AddPolyToScene(shader, 3, verts, 1);
    ASSERT_EQ(frontEnd.numPolyVerts, 3);
    for (int huge : {INT_MAX, INT_MAX - 2, max_polyverts - 2}) {
        SCOPED_TRACE(huge);
        re->AddPolyToScene(shader, huge, verts, 1);
        EXPECT_EQ(frontEnd.numPolys, 1);
        EXPECT_EQ(frontEnd.numPolyVerts, 3);
    }
    frontEnd.numPolys = frontEnd.numPolyVerts = 0;
    rt_prints.clear();
    re->AddPolyToScene(0, 3, verts, 1);
    EXPECT_TRUE(Printed("WARNING: RE_AddPolyToScene: NULL poly shader\n"));
    frontEnd.numPolys = max_polys - 2;
    re->AddPolyToScene(shader, 3, verts, 3);
    EXPECT_EQ(frontEnd.numPolys, max_polys);
    int warnings = 0;
    for (const auto &p : rt_prints)
        warnings += p.text == "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n";
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(PrintLevel("r_max_polys or r_max_polyverts reached"), PRINT_DEVELOPER);
    frontEnd.numPolys = 0;
    re->FinishFrame(nullptr, nullptr);
}

TEST_F(SceneView, ScenesWithoutAWorldNeedTheFlagAndEntityKindsAreChecked) {
    StartFake();
    const vec3_t eye = {0, 0, 0}, fwd = {1, 0, 0};
    scene_view_t view = View(eye, fwd);
    re->BeginFrame(0);
    CoreTest_Result r = Catch([&] { re->RenderScene(&view); });
    EXPECT_STREQ(r.message, "R_RenderScene: NULL worldmodel");

    view.sceneFlags = SCENEF_NO_WORLD_MODEL;
    const vec3_t ahead = {100, 0, 0};
    scene_entity_t portal = Entity(RT_PORTALSURFACE, 0, ahead);
    re->AddRefEntityToScene(&portal);
    int before = frontEnd.numDrawSurfs;
    re->RenderScene(&view);
    EXPECT_EQ(frontEnd.numDrawSurfs, before);   // a portal entity draws nothing
    EXPECT_FLOAT_EQ(frontEnd.viewParms.zFar, 2048);

    scene_entity_t poly = Entity(RT_POLY, 0, ahead);
    re->AddRefEntityToScene(&poly);   // accepted into the scene, refused by the view
    r = Catch([&] { re->RenderScene(&view); });
    EXPECT_STREQ(r.message, "R_AddEntitySurfaces: Bad reType");

    // a view of no size adds nothing
    re->ResetScene();
    view.width = 0;
    int commands = backEndData[frontEnd.dataBlockIndex]->commands.used;
    re->RenderScene(&view);
    EXPECT_EQ(backEndData[frontEnd.dataBlockIndex]->commands.used, commands);
}

TEST_F(SceneView, VisibilityRowsAndAreaBitsChooseTheLeavesDrawn) {
    WriteRooms(4);
    StartFake();
    ASSERT_FALSE(Load("maps/rooms.bsp").raised);
    ASSERT_EQ(tr_world.numClusters, 4);
    const vec3_t eye = {20, 0, 64}, fwd = {1, 0, 0};
    scene_view_t view = View(eye, fwd);

    int withVis = RenderCount(view);
    EXPECT_EQ(frontEnd.viewCluster, 0);
    Set("r_novis", "1");
    frontEnd.viewCluster = -1;
    int withoutVis = RenderCount(view);
    Set("r_novis", "0");
    // rooms 0 and 1 against all four (the far walls of rooms 2 and 3 are in the frustum)
    EXPECT_GT(withoutVis, withVis);

    // the same cluster and area bits keep the marks of the last view
    frontEnd.viewCluster = -1;
    RenderCount(view);
    int visCount = frontEnd.visCount;
    RenderCount(view);
    EXPECT_EQ(frontEnd.visCount, visCount);

    // hiding area 1 leaves room 0 only
    view.areaBits[0] = 1 << 1;
    int hidden = RenderCount(view);
    EXPECT_LT(hidden, withVis);
    EXPECT_GT(frontEnd.visCount, visCount);

    // the client's question goes to the collision model's rows: none loaded here
    EXPECT_EQ(re->InPVS(eye, eye), 0);
}

TEST_F(SceneView, FacesAreCulledPastEightUnitsBehindTheirPlane) {
    StartFake();
    struct {
        srf_face_t face;
        int indexes[3];
    } rec;
    memset(&rec, 0, sizeof(rec));
    rec.face.surfaceKind = SK_PLANAR;
    VectorSet(rec.face.plane.normal, 1, 0, 0);
    rec.face.plane.dist = 100;
    surface_ref_t ref{0, tr_defaultShader, 0, &rec.face.surfaceKind};
    ASSERT_EQ(tr_defaultShader->cullType, CT_FRONT_SIDED);
    for (float behind : {8.0f, 9.0f}) {
        frontEnd.viewCount++;
        frontEnd.numDrawSurfs = 0;
        VectorSet(frontEnd.orientation.viewOrigin, 100 - behind, 0, 0);
        R_AddWorldSurface(&ref, 0);
        EXPECT_EQ(frontEnd.numDrawSurfs, behind == 8.0f ? 1 : 0) << behind;
    }
    // r_nocull: every cull answers "clipped"
    Set("r_nocull", "1");
    vec3_t bounds[2] = {{1e6f, 1e6f, 1e6f}, {1e6f + 1, 1e6f + 1, 1e6f + 1}};
    EXPECT_EQ(R_CullLocalBounds(bounds), CULL_CLIP);
    EXPECT_EQ(R_CullSphere(bounds[0], 1), CULL_CLIP);
    frontEnd.numDrawSurfs = 0;
}

TEST_F(SceneView, TheLightGridIsSampledTrilinearlyWithinItsCells) {
    StartFake();
    // 2 x 2 x 2 cells of 64 x 64 x 128 from the origin; cell (1, 1, 1) is inside a wall
    static byte cells[8 * 8];
    memset(cells, 0, sizeof(cells));
    for (int i = 0; i < 7; i++) {
        cells[i * 8 + 0] = cells[i * 8 + 1] = cells[i * 8 + 2] = (byte)(10 * (i + 1));
        cells[i * 8 + 3] = (byte)(20 * (i + 1));
    }
    tr_world.lightGridData = cells;
    VectorSet(tr_world.lightGridOrigin, 0, 0, 0);
    VectorSet(tr_world.lightGridInverseSize, 1.0f / 64, 1.0f / 64, 1.0f / 128);
    tr_world.lightGridBounds[0] = tr_world.lightGridBounds[1] = tr_world.lightGridBounds[2] = 2;
    Set("r_ambientScale", "1");
    Set("r_directedScale", "1");
    struct Case {
        float x, y, z, ambient;
    };
    const Case cases[] = {
        {0, 0, 0, 10},                             // on a cell corner: that cell alone
        {64, 0, 0, 20},          {32, 0, 0, 15},   // half way along x
        {32, 32, 64, 40},                          // the middle: the empty cell's weight goes to the others
        {1000, -1000, 5000, 60},                   // far outside: the border cells, never past the last
        {96, 0, 0, 20},
    };
    render_entity_t ent;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        memset(&ent, 0, sizeof(ent));
        VectorSet(ent.e.origin, c.x, c.y, c.z);
        R_SampleLightGrid(&ent);
        EXPECT_NEAR(ent.ambientLight[0], c.ambient, 0.01f);
    }
    tr_world.lightGridData = nullptr;
}

TEST_F(SceneView, EntitiesWithoutAWorldAreLitTowardTheSunAndLightsCloserThanSixteenCountAsSixteen) {
    StartFake();
    scene_parms_t scene;
    memset(&scene, 0, sizeof(scene));
    scene.sceneFlags = SCENEF_NO_WORLD_MODEL;
    dynamic_light_t light;
    memset(&light, 0, sizeof(light));
    VectorSet(light.color, 1, 0, 0);
    light.radius = 10;
    scene.dlights = &light;
    float identity = tr_images.identityLight;
    for (float distance : {0.0f, 4.0f, 16.0f, 32.0f}) {
        SCOPED_TRACE(distance);
        render_entity_t ent;
        memset(&ent, 0, sizeof(ent));
        AxisSetIdentity(ent.e.axis);
        VectorSet(light.origin, distance, 0, 0);
        scene.numDlights = 1;
        R_ComputeEntityLighting(&scene, &ent);
        float d = distance < 16 ? 16 : distance;
        EXPECT_FLOAT_EQ(ent.directedLight[0], identity * 150 + 16 * 100 / (d * d));
        EXPECT_FLOAT_EQ(ent.directedLight[1], identity * 150);
        EXPECT_FLOAT_EQ(ent.ambientLight[0], std::min(identity * 182, (float)tr_images.identityLightByte));
        EXPECT_EQ(ent.ambientLightRGBA[3], 255);
        EXPECT_EQ(ent.lightingCalculated, 1);
    }
    vec3_t p = {0, 0, 0}, a, d, dir;
    EXPECT_EQ(re->LightForPoint(p, a, d, dir), 0);   // no world
}

TEST_F(SceneView, MarksAreClippedToTheFacesTheyAreProjectedOnto) {
    mapwriter::MapBuilder b = RoomMap({-256, -256, 0}, {256, 256, 256}, {"textures/wall"});
    int nomarks = b.AddShader("textures/glass", 0x20, 1);
    b.AddFace({MakeVert({200, -10, 10}), MakeVert({200, -10, 30}), MakeVert({200, 10, 30}), MakeVert({200, 10, 10})},
              {-1, 0, 0}, nomarks);
    WriteMap("maps/m.bsp", b.Build());
    // the renderer reads the flag from the shader's script, as the collision model does from the map
    Script("glass.shader", "textures/glass\n{\nsurfaceparm nomarks\n{\nmap $whiteimage\n}\n}\n");
    StartFake();
    vec3_t square[4] = {{240, -20, 100}, {240, 20, 100}, {240, 20, 140}, {240, -20, 140}};
    vec3_t projection = {32, 0, 0};
    vec3_t points[64];
    mark_fragment_t fragments[16];
    EXPECT_EQ(re->MarkFragments(4, square, projection, 64, points, 16, fragments), 0);   // no world yet
    ASSERT_FALSE(Load("maps/m.bsp").raised);

    int n = re->MarkFragments(4, square, projection, 64, points, 16, fragments);
    ASSERT_GE(n, 1);
    float area = 0;
    for (int f = 0; f < n; f++) {
        ASSERT_GE(fragments[f].pointCount, 3);
        for (int i = 0; i < fragments[f].pointCount; i++) {
            const float *p = points[fragments[f].pointStart + i];
            EXPECT_FLOAT_EQ(p[0], 256);   // on the +x wall
            EXPECT_GE(p[1], -20.01f);
            EXPECT_LE(p[2], 140.01f);
        }
        // the fragment's area in y and z
        const float *p0 = points[fragments[f].pointStart];
        for (int i = 1; i + 1 < fragments[f].pointCount; i++) {
            const float *p1 = points[fragments[f].pointStart + i], *p2 = points[fragments[f].pointStart + i + 1];
            area += 0.5f * fabsf((p1[1] - p0[1]) * (p2[2] - p0[2]) - (p2[1] - p0[1]) * (p1[2] - p0[2]));
        }
    }
    EXPECT_NEAR(area, 40 * 40, 1);

    EXPECT_EQ(re->MarkFragments(4, square, projection, 64, points, 1, fragments), 1);
    EXPECT_EQ(re->MarkFragments(-5, square, projection, 64, points, 16, fragments), 0);
    EXPECT_EQ(re->MarkFragments(4, square, projection, 64, points, 0, fragments), 0);
    EXPECT_EQ(re->MarkFragments(4, square, projection, 2, points, 16, fragments), 0);   // no room for a fragment

    // a mark facing away from the wall, and one onto a nomarks face, get nothing
    vec3_t away = {-32, 0, 0};
    EXPECT_EQ(re->MarkFragments(4, square, away, 64, points, 16, fragments), 0);
    vec3_t glass[4] = {{190, -5, 15}, {190, 5, 15}, {190, 5, 25}, {190, -5, 25}};
    vec3_t shortProjection = {16, 0, 0};
    EXPECT_EQ(re->MarkFragments(4, glass, shortProjection, 64, points, 16, fragments), 0);
}

TEST_F(SceneView, PortalFramesMirrorThePlaneOrFollowTheirCamera) {
    StartFake();
    vec3_t side;
    const vec3_t up = {0, 0, 1}, east = {1, 0, 0};
    R_HorizontalSideVector(up, side);
    EXPECT_FLOAT_EQ(side[1], 1);
    R_HorizontalSideVector(east, side);
    EXPECT_FLOAT_EQ(side[1], 1);

    // a face at x = 100 facing -x, with the portal entity placed on it
    struct {
        srf_face_t face;
        int indexes[3];
    } rec;
    memset(&rec, 0, sizeof(rec));
    rec.face.surfaceKind = SK_PLANAR;
    VectorSet(rec.face.plane.normal, -1, 0, 0);
    rec.face.plane.dist = -100;
    draw_surface_t ds{0, &rec.face.surfaceKind};

    render_entity_t ents[2];
    memset(ents, 0, sizeof(ents));
    frontEnd.refdef.entities = ents;
    frontEnd.refdef.numEntities = 1;
    ents[0].e.reType = RT_PORTALSURFACE;
    frontEnd.currentEntity = &frontEnd.worldEntity;   // a world surface measures from the origin

    tag_orientation_t surface, camera;
    vec3_t pvs;
    int mirror;
    struct Case {
        float x;
        int found;
    };
    for (Case c : {Case{64, 1}, Case{65, 0}}) {
        VectorSet(ents[0].e.origin, c.x, 0, 0);
        VectorCopy(ents[0].e.origin, ents[0].e.prevOrigin);
        EXPECT_EQ(R_PortalOrientations(&ds, ENTITYNUM_WORLD, &surface, &camera, pvs, &mirror), c.found) << c.x;
    }
    // the mirror: the camera looks back along the plane normal from the plane
    VectorSet(ents[0].e.origin, 60, 0, 0);
    VectorCopy(ents[0].e.origin, ents[0].e.prevOrigin);
    ASSERT_EQ(R_PortalOrientations(&ds, ENTITYNUM_WORLD, &surface, &camera, pvs, &mirror), 1);
    EXPECT_EQ(mirror, 1);
    EXPECT_FLOAT_EQ(camera.origin[0], 100);
    EXPECT_FLOAT_EQ(camera.axis[0][0], 1);
    vec3_t eye = {0, 0, 0}, seen;
    R_MirrorPointThroughPortal(eye, &surface, &camera, seen);
    EXPECT_FLOAT_EQ(seen[0], 200);   // the eye's image behind the mirror
    EXPECT_TRUE(R_SurfaceIsMirror(&ds));

    // a portal camera at (500, 0, 0) turning 90 degrees a second
    VectorSet(ents[0].e.prevOrigin, 500, 0, 50);
    ents[0].e.prevFrame = 1;
    ents[0].e.frame = 90;
    AxisSetIdentity(ents[0].e.axis);
    frontEnd.refdef.time = 0;
    ASSERT_EQ(R_PortalOrientations(&ds, ENTITYNUM_WORLD, &surface, &camera, pvs, &mirror), 1);
    EXPECT_EQ(mirror, 0);
    EXPECT_FLOAT_EQ(pvs[0], 500);
    vec3_t side0;
    VectorCopy(camera.axis[1], side0);
    frontEnd.refdef.time = 1000;
    R_PortalOrientations(&ds, ENTITYNUM_WORLD, &surface, &camera, pvs, &mirror);
    EXPECT_NEAR(DotProduct(side0, camera.axis[1]), 0, 1e-5f);   // a quarter turn
    EXPECT_FALSE(R_SurfaceIsMirror(&ds));
    frontEnd.refdef.numEntities = 0;
}

TEST_F(SceneView, MeshEntitiesCheckTheirFramesSkinsAndLevels) {
    modelwriter::Md3Model box = modelwriter::BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8}, 5);
    box.surfaces[0].shaders.push_back("models/box2");
    WriteGameFile("models/b.md3", modelwriter::WriteMd3(box));
    WriteGameFile("models/b_1.md3",
                  modelwriter::WriteMd3(modelwriter::BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8}, 2)));
    WriteGameFile("models/b_2.md3",
                  modelwriter::WriteMd3(modelwriter::BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8}, 1)));
    StartFake();
    Set("developer", "1");
    int h = re->RegisterModel("models/b.md3");
    const vec3_t eye = {0, 0, 0}, fwd = {1, 0, 0}, ahead = {100, 0, 0};
    scene_view_t view = View(eye, fwd);
    view.sceneFlags = SCENEF_NO_WORLD_MODEL;
    struct Case {
        int frame, flags, skinIndex;
        const char *lodbias;
        bool message;
        int expectFrame;
    };
    const Case cases[] = {
        {5, ENTF_FRAME_MODULO, 0, "0", false, 0},
        {5, 0, 0, "0", true, 0},
        {3, 0, -7, "0", false, 3},
        {4, 0, 1, "2", false, 4},   // the coarse level has one frame: its first is drawn
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        Set("r_lodbias", c.lodbias);
        re->BeginFrame(0);
        scene_entity_t e = Entity(RT_MODEL, h, ahead);
        e.frame = e.prevFrame = c.frame;
        e.drawFlags = c.flags;
        e.skinIndex = c.skinIndex;
        re->AddRefEntityToScene(&e);
        rt_prints.clear();
        int before = frontEnd.numDrawSurfs;
        re->RenderScene(&view);
        EXPECT_EQ(Printed("R_AddMD3Surfaces: no such frame"), c.message);
        ASSERT_EQ(frontEnd.numDrawSurfs - before, 1);
        const render_entity_t &added = backEndData[frontEnd.dataBlockIndex]->entities[0];
        EXPECT_EQ(added.e.frame, c.expectFrame);
        EXPECT_EQ(added.lightingCalculated, 1);
        re->FinishFrame(nullptr, nullptr);
    }
}

}   // namespace

namespace {

TEST_F(SceneView, AViewsShadersRunOnItsScenesClockWhateverThe2DClockSays) {
    // a sawtooth of 1/8 Hz: 5 s is 0.625 of a cycle, 123 s is 0.375 of one
    Script("pulse.shader", "test/pulse\n{\n{\nmap $whiteimage\nrgbGen wave sawtooth 0 1 0 0.125\n}\n}\n"
                           "test/clamped\n{\nclampTime 5\n{\nmap $whiteimage\nrgbGen wave sawtooth 0 1 0 0.125\n}\n}\n");
    StartFake();
    int pulse = re->RegisterShader("test/pulse"), clamped = re->RegisterShader("test/clamped");
    int picture = re->RegisterShaderNoMipmaps("white");
    const vec3_t eye = {0, 0, 0}, fwd = {1, 0, 0}, ahead = {100, 0, 0};
    struct Case {
        int time;
        bool twoD;        // 2-D drawing first in the frame (its own clock, the wall clock)
        float timeShift;  // of the entity
        float shaderTime;
        int grey;
        bool clamp = false;   // the shader stops at 5 s
    } cases[] = {
        {5000, false, 0, 5, 159},   {123000, false, 0, 123, 96}, {5000, true, 0, 5, 159},
        {123000, true, 0, 123, 96}, {123000, true, 2, 121, 32},  {123000, false, 2, 5, 159, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        SCOPED_TRACE(c.twoD);
        re->BeginFrame(0);
        if (c.twoD) re->DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, picture);
        scene_view_t view = View(eye, fwd);
        view.sceneFlags = SCENEF_NO_WORLD_MODEL;
        view.time = c.time;
        scene_entity_t e = Entity(RT_SPRITE, 0, ahead);
        e.shaderOverride = c.clamp ? clamped : pulse;
        e.radius = 10;
        e.timeShift = c.timeShift;
        re->AddRefEntityToScene(&e);
        re->RenderScene(&view);
        re->FinishFrame(nullptr, nullptr);
        // the sprite is the last batch drawn
        EXPECT_EQ(tess.shader, R_GetShaderByHandle(c.clamp ? clamped : pulse));
        EXPECT_FLOAT_EQ(tess.shaderTime, c.shaderTime);
        EXPECT_EQ(tess.svarsColors[0][0], c.grey);
        EXPECT_EQ(tess.svarsColors[3][1], c.grey);
    }
}

TEST_F(SceneView, SkeletalEntitiesAreLitAsMeshEntitiesAre) {
    WriteGameFile("models/b.md3",
                  modelwriter::WriteMd3(modelwriter::BoxModel("body", "models/box", {-8, -8, -8}, {8, 8, 8})));
    modelwriter::Md4Model skeletal;
    skeletal.name = "skel";
    skeletal.numBones = 1;
    modelwriter::Md4Frame frame;
    frame.mins = {-8, -8, -8};
    frame.maxs = {8, 8, 8};
    frame.radius = 14;
    frame.bones = {modelwriter::Bone({0, 0, 0})};
    skeletal.frames.push_back(frame);
    modelwriter::Md4Surface surface;
    surface.name = "skin";
    surface.shader = "models/box";
    for (int v = 0; v < 3; v++) {
        modelwriter::Md4Vertex vert;
        vert.st = {(float)v, 0};
        vert.weights.push_back({0, 1.0f, {0, 8.0f * v, 8.0f * (v & 1)}});
        surface.verts.push_back(vert);
    }
    surface.triangles.push_back({0, 1, 2});
    skeletal.lods.push_back({surface});
    WriteGameFile("models/s.md4", modelwriter::WriteMd4(skeletal));
    StartFake();
    int mesh = re->RegisterModel("models/b.md3"), bones = re->RegisterModel("models/s.md4");
    ASSERT_NE(bones, 0);
    const vec3_t eye = {0, 0, 0}, fwd = {1, 0, 0}, ahead = {100, 0, 0}, lightAt = {100, 0, 20};
    scene_view_t view = View(eye, fwd);
    view.sceneFlags = SCENEF_NO_WORLD_MODEL;

    // The first frame's mesh entity is lit red by a light near it; the skeletal entity that
    // takes its slot in the next frame has no light near it.
    float identity = tr_images.identityLight;
    struct Case {
        int model;
        bool light;
        float red, green;   // its directed light
    } cases[] = {{mesh, true, identity * 150 + 16 * 10 * 10 / (20.0f * 20.0f), identity * 150},
                 {bones, false, identity * 150, identity * 150},
                 {bones, true, identity * 150 + 16 * 10 * 10 / (20.0f * 20.0f), identity * 150}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        re->BeginFrame(0);
        scene_entity_t e = Entity(RT_MODEL, c.model, ahead);
        re->AddRefEntityToScene(&e);
        if (c.light) re->AddDynamicLight(lightAt, 10, 1, 0, 0);
        re->RenderScene(&view);
        const render_entity_t &added = backEndData[frontEnd.dataBlockIndex]->entities[0];
        EXPECT_EQ(added.lightingCalculated, 1);
        EXPECT_FLOAT_EQ(added.directedLight[0], c.red);
        EXPECT_FLOAT_EQ(added.directedLight[1], c.green);
        re->FinishFrame(nullptr, nullptr);
    }
}

}   // namespace

namespace {

TEST_F(SceneView, SpeedsCountShadersAndSurfacesOnceAndTheTexelsTheFrameUsed) {
    // two sprites of one shader that lets entities share a batch, one of another
    Script("speeds.shader",
           "test/big\n{\nentityMergable\n{\nmap textures/big.tga\n}\n}\n"
           "test/small\n{\n{\nmap textures/small.tga\n}\n}\n");
    Picture("textures/big.tga", 200, 0, 0, 255, 512);
    Picture("textures/small.tga", 0, 200, 0, 255, 256);
    StartFake();
    Set("r_picmip", "0");
    int big = re->RegisterShader("test/big"), small = re->RegisterShader("test/small");
    // a frame uncounted, so that the counts start from nothing
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    Set("r_speeds", "1");
    const vec3_t eye = {0, 0, 0}, fwd = {1, 0, 0};
    // The second frame too: its textures are still bound from the first.
    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        rt_prints.clear();
        re->BeginFrame(0);
        scene_view_t view = View(eye, fwd);
        view.sceneFlags = SCENEF_NO_WORLD_MODEL;
        const int shaders[3] = {big, big, small};
        for (int i = 0; i < 3; i++) {
            const vec3_t at = {100, -30.0f + 30 * i, 0};
            scene_entity_t e = Entity(RT_SPRITE, 0, at);
            e.shaderOverride = shaders[i];
            e.radius = 10;
            re->AddRefEntityToScene(&e);
        }
        re->RenderScene(&view);
        re->FinishFrame(nullptr, nullptr);
        // 512 x 512 and 256 x 256 texels: 0.33 million
        EXPECT_TRUE(Printed("2/3 shaders/surfs 0 leafs 12 verts 6/6 tris 0.33 mtex 0.00 dc\n")) << AllPrints();
    }
}

}   // namespace
