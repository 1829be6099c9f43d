// Scenes of a written map rendered through the exports table on Mesa under a private Xvfb
// and read back from screenshots: a room of coloured walls seen from its middle, a model in
// front of them, a curved panel, a mirror showing the wall behind the camera, a decal on a
// wall, a dynamic light on one side of a wall, the light grid lighting one model and not
// another, and fog tinting what lies in it.
#include "scene_harness.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

using mapwriter::MakeVert;
using mapwriter::Vec3;

struct Rgb {
    int r, g, b;
};

class ScenePixels : public SceneTest {
protected:
    // Solid pictures and one shader for each colour the room uses.
    void WriteColours() {
        const struct {
            const char *name;
            uint8_t r, g, b;
        } colours[] = {{"red", 255, 0, 0},       {"blue", 0, 0, 255},   {"green", 0, 255, 0},
                       {"yellow", 255, 255, 0},  {"cyan", 0, 255, 255}, {"grey", 96, 96, 96},
                       {"white", 255, 255, 255}, {"floor", 128, 64, 0}, {"ceiling", 64, 0, 128}};
        std::string scripts;
        for (const auto &c : colours) {
            Picture(std::string("textures/") + c.name + ".tga", c.r, c.g, c.b);
            scripts += std::string("textures/") + c.name + "\n{\n{\nmap textures/" + c.name + ".tga\n}\n}\n";
        }
        // a portal needs a stage; multiplying by white leaves the view behind it as it is
        scripts += "textures/mirror\n{\nportal\n{\nmap textures/white.tga\nblendfunc GL_DST_COLOR GL_ZERO\n}\n}\n";
        scripts += "textures/decal\n{\npolygonOffset\nsort decal\n{\nmap textures/yellow.tga\n}\n}\n";
        scripts += "models/lit\n{\n{\nmap textures/white.tga\nrgbGen lightingDiffuse\n}\n}\n";
        scripts += "textures/fog\n{\nsurfaceparm fog\nfogparms ( 0 1 0 ) 64\n}\n";
        Script("scene.shader", scripts);
    }
    // The room from (-256, -256, 0) to (256, 256, 256); the +x wall's shader as given.
    mapwriter::MapBuilder Room(const char *farWall = "textures/red") {
        return RoomMap(
            {-256, -256, 0}, {256, 256, 256},
            {"textures/blue", farWall, "textures/yellow", "textures/cyan", "textures/floor", "textures/ceiling"});
    }
    // One frame: the scene the callable adds, seen from the middle of the room along +x.
    template <class F>
    RgbImage Scene(const char *shot, F &&add, const vec3_t eye = nullptr) {
        const vec3_t middle = {0, 0, 128}, forward = {1, 0, 0};
        scene_view_t view = View(eye ? eye : middle, forward, glConfig.windowWidth, glConfig.windowHeight);
        view.time = 1000;
        RgbImage img = ShotOf(shot, [&] {
            re->ResetScene();
            add();
            re->RenderScene(&view);
        });
        // SCENE_SHOTS_DIR=<dir> keeps each frame as <dir>/<shot>.ppm for a person to look at
        if (const char *d = getenv("SCENE_SHOTS_DIR")) {
            FILE *f = fopen((std::string(d) + "/" + shot + ".ppm").c_str(), "wb");
            fprintf(f, "P6 %d %d 255\n", img.width, img.height);
            fwrite(img.rgb.data(), 1, img.rgb.size(), f);
            fclose(f);
        }
        return img;
    }
    static Rgb At(const RgbImage &img, int x, int y) {
        const uint8_t *p = img.at(x, y);
        return {p[0], p[1], p[2]};
    }
    // A colour whose one named channel stands out (the others at most half of it).
    static bool Is(const Rgb &c, char channel) {
        int v = channel == 'r' ? c.r : channel == 'g' ? c.g : c.b;
        int o1 = channel == 'r' ? c.g : c.r, o2 = channel == 'b' ? c.g : c.b;
        return v > 100 && o1 * 2 < v && o2 * 2 < v;
    }
    int W() const { return glConfig.windowWidth; }
    int H() const { return glConfig.windowHeight; }
};

#define REQUIRE_DISPLAY() \
    do { \
        WriteColours(); \
        if (!StartReal()) GTEST_SKIP() << "no Xvfb"; \
    } while (0)

TEST_F(ScenePixels, TheRoomsWallsAModelInFrontOfThemAndACurvedPanel) {
    mapwriter::MapBuilder b = Room();
    // a white panel curving toward the viewer above the middle of the far wall
    int white = b.AddShader("textures/white", 0, 1);
    std::vector<mapwriter::DrawVert> cps;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            cps.push_back(MakeVert({240.0f - (c == 1 ? 40.0f : 0), 64.0f - 64 * c, 180.0f + 30 * r}, 0, 0, {-1, 0, 0}));
    b.AddPatchVerts(3, 3, cps, white);
    WriteMap("maps/room.bsp", b.Build());
    modelwriter::Md3Model box = modelwriter::BoxModel("body", "textures/green", {-16, -16, -16}, {16, 16, 16});
    WriteGameFile("models/box.md3", modelwriter::WriteMd3(box));
    REQUIRE_DISPLAY();
    re->LoadWorldMap("maps/room.bsp");
    int model = re->RegisterModel("models/box.md3");
    ASSERT_GT(model, 0);

    RgbImage empty = Scene("room", [] {});
    Rgb centre = At(empty, W() / 2, H() / 2);
    EXPECT_TRUE(Is(centre, 'r')) << centre.r << " " << centre.g << " " << centre.b;
    Rgb top = At(empty, W() / 2, 5), bottom = At(empty, W() / 2, H() - 5);
    EXPECT_TRUE(top.b > 60 && top.r > 30 && top.g < 20) << "ceiling " << top.r << " " << top.g << " " << top.b;
    EXPECT_TRUE(bottom.r > 60 && bottom.g > 30 && bottom.b < 20) << "floor " << bottom.r << " " << bottom.g;
    // the panel: above the middle, between the wall's top and the centre
    Rgb panel = At(empty, W() / 2, H() / 2 - 105);
    EXPECT_TRUE(panel.r > 200 && panel.g > 200 && panel.b > 200) << panel.r << " " << panel.g << " " << panel.b;
    Rgb beside = At(empty, W() / 2 + 200, H() / 2 - 105);
    EXPECT_TRUE(Is(beside, 'r'));

    const vec3_t at = {128, 0, 128};
    RgbImage withModel = Scene("model", [&] {
        scene_entity_t e = Entity(RT_MODEL, model, at);
        re->AddRefEntityToScene(&e);
    });
    EXPECT_TRUE(Is(At(withModel, W() / 2, H() / 2), 'g'));
    // the box covers 32 / 128 of the half width: a little aside, the wall again
    EXPECT_TRUE(Is(At(withModel, W() / 2 + W() / 4, H() / 2), 'r'));
}

TEST_F(ScenePixels, AMirrorShowsTheWallBehindTheCamera) {
    WriteMap("maps/mirror.bsp", Room("textures/mirror").Build());
    REQUIRE_DISPLAY();
    re->LoadWorldMap("maps/mirror.bsp");
    Set("r_clear", "1");   // each frame starts pink, so a mirror without a view shows pink
    const vec3_t onMirror = {256, 0, 128};
    RgbImage img = Scene("mirror", [&] {
        // the portal entity last, so the view's current entity is beside the mirror
        scene_entity_t e = Entity(RT_PORTALSURFACE, 0, onMirror);
        re->AddRefEntityToScene(&e);
    });
    Rgb centre = At(img, W() / 2, H() / 2);
    EXPECT_TRUE(Is(centre, 'b')) << centre.r << " " << centre.g << " " << centre.b;
    // a reflection keeps left and right: 0.35 of the width aside, the rays reflected off the
    // mirror meet the +y wall on the left and the -y wall on the right
    Rgb left = At(img, W() / 2 - W() * 35 / 100, H() / 2), right = At(img, W() / 2 + W() * 35 / 100, H() / 2);
    EXPECT_TRUE(left.g > 100 && left.b > 100 && left.r < 60) << left.r << " " << left.g << " " << left.b;
    EXPECT_TRUE(right.r > 100 && right.g > 100 && right.b < 60) << right.r << " " << right.g << " " << right.b;

    // without the entity there is no view: the mirror's stage multiplies the pink it is drawn over
    RgbImage none = Scene("nomirror", [] {});
    Rgb pink = At(none, W() / 2, H() / 2);
    EXPECT_TRUE(pink.r > 200 && pink.g < 40 && pink.b > 100 && pink.b < 160)
        << pink.r << " " << pink.g << " " << pink.b;
}

TEST_F(ScenePixels, ADecalSitsOnTheWallItWasProjectedOnto) {
    WriteMap("maps/room.bsp", Room().Build());
    REQUIRE_DISPLAY();
    re->LoadWorldMap("maps/room.bsp");
    int decal = re->RegisterShader("textures/decal");
    // a 64-unit square 16 units before the middle of the far wall (marks reach 20 behind
    // their points), projected onto it
    vec3_t square[4] = {{240, 32, 160}, {240, -32, 160}, {240, -32, 96}, {240, 32, 96}};
    vec3_t projection = {48, 0, 0};
    vec3_t points[64];
    mark_fragment_t fragments[8];
    int n = re->MarkFragments(4, square, projection, 64, points, 8, fragments);
    ASSERT_GE(n, 1);
    RgbImage img = Scene("decal", [&] {
        for (int f = 0; f < n; f++) {
            poly_vertex_t verts[64];
            for (int i = 0; i < fragments[f].pointCount; i++) {
                VectorCopy(points[fragments[f].pointStart + i], verts[i].xyz);
                verts[i].st[0] = verts[i].st[1] = 0.5f;
                memset(verts[i].rgba, 255, 4);
            }
            re->AddPolyToScene(decal, fragments[f].pointCount, verts, 1);
        }
    });
    // 32 of 256 units aside the middle is 1/8 of the half width
    Rgb centre = At(img, W() / 2, H() / 2), inside = At(img, W() / 2 + W() / 20, H() / 2);
    EXPECT_TRUE(centre.r > 150 && centre.g > 150 && centre.b < 60) << centre.r << " " << centre.g << " " << centre.b;
    EXPECT_TRUE(inside.r > 150 && inside.g > 150 && inside.b < 60);
    EXPECT_TRUE(Is(At(img, W() / 2 + W() / 5, H() / 2), 'r'));
}

TEST_F(ScenePixels, ADynamicLightBrightensTheSideOfTheWallItIsNear) {
    WriteMap("maps/grey.bsp", Room("textures/grey").Build());
    REQUIRE_DISPLAY();
    re->LoadWorldMap("maps/grey.bsp");
    // near the wall's left part (+y is left); lights are strengthened at vertices, and the
    // radius takes in the wall's corners 128 above and below the lamp
    const vec3_t lamp = {230, 120, 128};
    RgbImage img = Scene("dlight", [&] { re->AddDynamicLight(lamp, 300, 1, 1, 1); });
    Rgb lit = At(img, W() / 2 - W() * 120 / 512, H() / 2), unlit = At(img, W() / 2 + W() / 3, H() / 2);
    EXPECT_GT(lit.r, unlit.r + 40) << lit.r << " against " << unlit.r;
    EXPECT_NEAR(unlit.r, 96, 24);
    RgbImage dark = Scene("nodlight", [] {});
    EXPECT_NEAR(At(dark, W() / 2 - W() * 120 / 512, H() / 2).r, unlit.r, 4);
}

TEST_F(ScenePixels, TheLightGridLightsOneModelAndLeavesTheOtherDim) {
    mapwriter::MapBuilder b = Room();
    // cells of 64 x 64 x 128: directed light from the viewer's side where y > 0, none where y < 0
    std::vector<uint8_t> grid;
    for (int z = 0; z < 3; z++)
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < 9; x++) {
                uint8_t d = y >= 4 ? 255 : 0;
                // longitude 128 (half a turn) and latitude 64 (a quarter): toward -x
                mapwriter::AppendLightGridCell(grid, 20, 20, 20, d, d, d, 64, 128);
            }
    b.SetLightGrid(grid);
    WriteMap("maps/grid.bsp", b.Build());
    modelwriter::Md3Model box = modelwriter::BoxModel("body", "models/lit", {-16, -16, -16}, {16, 16, 16});
    WriteGameFile("models/lit.md3", modelwriter::WriteMd3(box));
    REQUIRE_DISPLAY();
    re->LoadWorldMap("maps/grid.bsp");
    vec3_t ambient, directed, direction, p = {128, 64, 128};
    ASSERT_EQ(re->LightForPoint(p, ambient, directed, direction), 1);
    EXPECT_LT(direction[0], -0.9f);
    int model = re->RegisterModel("models/lit.md3");
    const vec3_t leftBox = {160, 64, 128}, rightBox = {160, -64, 128};
    RgbImage img = Scene("grid", [&] {
        scene_entity_t a = Entity(RT_MODEL, model, leftBox), c = Entity(RT_MODEL, model, rightBox);
        re->AddRefEntityToScene(&a);
        re->AddRefEntityToScene(&c);
    });
    // each box is 64 / 160 of the half width from the middle
    int dx = W() / 2 * 64 / 160;
    Rgb lit = At(img, W() / 2 - dx, H() / 2), dim = At(img, W() / 2 + dx, H() / 2);
    EXPECT_GT(lit.g, dim.g + 80) << lit.g << " against " << dim.g;
    EXPECT_EQ(lit.r, lit.b);   // white light on a white model: grey levels
    EXPECT_LT(dim.g, 100);
}

TEST_F(ScenePixels, FogTintsTheWallInsideIt) {
    mapwriter::MapBuilder b = Room();
    int fogShader = b.AddShader("textures/fog", 0, 0x40);
    int brush = b.AddBoxBrush({128, -256, 0}, {256, 256, 256}, fogShader);
    int fog = b.AddFog("textures/fog", brush, 0);   // its -x side is the fog's surface
    mapwriter::MapData map = b.Build();
    map.surfaces[1].fog = fog;   // the +x wall lies in the fog
    WriteMap("maps/fog.bsp", map);
    WriteMap("maps/clear.bsp", Room().Build());
    REQUIRE_DISPLAY();
    re->LoadWorldMap("maps/fog.bsp");
    ASSERT_EQ(tr_numWorldFogs, 2);
    RgbImage foggy = Scene("fog", [] {});
    Rgb c = At(foggy, W() / 2, H() / 2);
    // 128 units of fog that is opaque at 64: green has covered the red wall
    EXPECT_GT(c.g, 150) << c.r << " " << c.g << " " << c.b;
    EXPECT_LT(c.r, 100);
    // the floor near the viewer is outside the fog and keeps its colour
    Rgb near = At(foggy, W() / 2, H() - 5);
    EXPECT_TRUE(near.r > 60 && near.b < 20 && near.g < 100) << near.r << " " << near.g << " " << near.b;
}

}   // namespace
