// Sky, flares and shadows on the stand-in driver, seen through the recording layer: the
// sides of the sky box a batch uncovers, the cloud layer and its coordinates, the flare
// pool with its depth test and fade, and the stencil shadow volumes with the darkening.
#include "gl_recorder.h"
#include "shading_harness.h"

#include <math.h>
#include <string.h>

namespace {

class SkyFlareShadow : public ShadingTest {
protected:
    void SetUp() override {
        ShadingTest::SetUp();
        static const char *sides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
        for (int i = 0; i < 6; i++) Picture(std::string("env/sky_") + sides[i] + ".tga", (uint8_t)(i * 40), 0, 0);
        Picture("textures/clouds.tga", 200, 200, 200);
        Script("sky.shader", "test/sky\n{\nskyparms env/sky 512 -\n{\nmap textures/clouds.tga\nblendfunc add\n}\n"
                             "{\nmap textures/clouds.tga\nblendfunc add\ntcMod scale 2 2\n}\n}\n"
                             "test/bare\n{\nskyparms env/sky 512 -\n}\n"
                             "test/nobox\n{\nskyparms - 512 -\n{\nmap textures/clouds.tga\n}\n}\n");
    }
    void View() {
        memset(&backEnd.viewParms, 0, sizeof(backEnd.viewParms));
        AxisSetIdentity(backEnd.viewParms.orientation.axis);
        VectorSet(backEnd.viewParms.orientation.origin, 10, 20, 30);
        backEnd.viewParms.zFar = 1024;
        backEnd.viewParms.viewportWidth = 640;
        backEnd.viewParms.viewportHeight = 480;
        backEnd.orientation = backEnd.viewParms.orientation;
        backEnd.currentEntity = &frontEnd.worldEntity;
        glState.currenttextures[0] = glState.currenttextures[1] = -1;
    }
    // A triangle of sky in the direction given, relative to the view origin.
    void SkyTriangle(float x, float y, float z, float spread = 10) {
        const float *o = backEnd.viewParms.orientation.origin;
        vec3_t dir = {x, y, z}, a, b;
        VectorPerpendicular(a, dir);
        CrossProduct(dir, a, b);
        VectorNormalize(b);
        int n = tess.numVertexes;
        for (int v = 0; v < 3; v++) {
            float angle = v * 2.0944f;
            for (int k = 0; k < 3; k++)
                tess.xyz[n + v][k] = o[k] + dir[k] + (a[k] * cosf(angle) + b[k] * sinf(angle)) * spread;
            tess.indexes[tess.numIndexes++] = (unsigned)(n + v);
        }
        tess.numVertexes += 3;
    }
    // The whole face of the sky box on the side of an axis (0 x, 1 y, 2 z; sign its direction).
    void SkyFace(int axis, float sign) {
        const float *o = backEnd.viewParms.orientation.origin;
        int a = (axis + 1) % 3, b = (axis + 2) % 3, n = tess.numVertexes;
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int v = 0; v < 4; v++) {
            tess.xyz[n + v][axis] = o[axis] + sign * 100;
            tess.xyz[n + v][a] = o[a] + corners[v][0] * 100;
            tess.xyz[n + v][b] = o[b] + corners[v][1] * 100;
        }
        for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u}) tess.indexes[tess.numIndexes++] = (unsigned)n + i;
        tess.numVertexes += 4;
    }
    int TextureOf(const char *name) {
        for (int i = 0; i < tr_images.numImages; i++)
            if (!strcmp(tr_images.images[i]->name, name)) return tr_images.images[i]->textureNumber;
        return -1;
    }
    std::vector<std::string> BoxBinds(const GLRecorder &gl) {
        static const char *sides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
        std::vector<std::string> out;
        for (const std::string &line : gl.Starting("BindTexture"))
            for (const char *side : sides)
                if (line ==
                    "BindTexture " + std::to_string(TextureOf((std::string("env/sky_") + side + ".tga").c_str())))
                    out.push_back(side);
        return out;
    }
};

TEST_F(SkyFlareShadow, ASkyTriangleUncoversOnlyItsSideOfTheBox) {
    StartFake();
    render_shader_t *sky = Shader("test/bare");
    struct Row {
        vec3_t direction;
        const char *side;
    } rows[] = {{{100, 0, 0}, "rt"},  {{-100, 0, 0}, "lf"}, {{0, 100, 0}, "bk"},
                {{0, -100, 0}, "ft"}, {{0, 0, 100}, "up"},  {{0, 0, -100}, "dn"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.side);
        View();
        GLRecorder gl;
        RB_BeginSurface(sky, 0);
        SkyTriangle(r.direction[0], r.direction[1], r.direction[2]);
        RB_EndSurface();
        EXPECT_EQ(BoxBinds(gl), std::vector<std::string>{r.side});
        EXPECT_EQ(gl.Find("DepthRange 1 1"), 0);
        EXPECT_EQ(gl.calls.back(), "DepthRange 0 1");
        EXPECT_NE(gl.Find("Translatef 10 20 30"), -1);
        EXPECT_EQ(gl.Count("PushMatrix"), 1);
        // a small patch round the side's centre, rounded out to quarters: 2 x 2 cells of the
        // 8 x 8 grid, two strips of three columns
        EXPECT_EQ(gl.Count("Begin 5"), 2);
        EXPECT_EQ(gl.Count("Vertex3fv"), 12);
        EXPECT_EQ(gl.Count("DrawElements"), 0);   // no stages: no clouds
        EXPECT_TRUE(backEnd.skyRenderedThisView);
    }
}

TEST_F(SkyFlareShadow, CloudsCoverTheUncoveredSidesButNeverTheBottom) {
    StartFake();
    render_shader_t *sky = Shader("test/sky");
    ASSERT_EQ(sky->numUnfoggedPasses, 2);
    View();
    {
        GLRecorder gl;
        RB_BeginSurface(sky, 0);
        SkyFace(0, 1);
        RB_EndSurface();
        EXPECT_EQ(BoxBinds(gl).front(), "rt");
        // the front side's 9 x 9 grid once per stage, its 8 x 8 cells indexed once
        std::vector<std::string> draws = gl.Starting("DrawElements");
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_EQ(draws[0].substr(0, 18), "DrawElements 4 384");
    }
    // the cloud coordinates of a grid point from the cloud layer's formula (h 512, R 4096)
    View();
    RB_BeginSurface(sky, 0);
    SkyFace(0, 1);
    tess.currentStageIteratorFunc = nullptr;
    GLRecorder gl;
    RB_SkyIterator();
    ASSERT_GE(tess.numVertexes, 81 * 2);
    for (int v : {0, 40, 80}) {
        int s = v % 9, t = v / 9;
        double size = 1024 / 1.75, ss = (s - 4) / 4.0, tt = (t - 4) / 4.0;
        double p3[3] = {size, -ss * size, tt * size}, h = 512, R = 4096;
        double root = sqrt(p3[2] * p3[2] * R * R + 2 * p3[0] * p3[0] * R * h + p3[0] * p3[0] * h * h +
                           2 * p3[1] * p3[1] * R * h + p3[1] * p3[1] * h * h + 2 * p3[2] * p3[2] * R * h +
                           p3[2] * p3[2] * h * h);
        double dot = p3[0] * p3[0] + p3[1] * p3[1] + p3[2] * p3[2];
        double p = (2 * root - 2 * p3[2] * R) / (2 * dot);
        double w[3] = {p3[0] * p, p3[1] * p, p3[2] * p + R}, len = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        EXPECT_NEAR(tess.texCoords[v][0][0], acos(w[0] / len), 1e-3) << v;
        EXPECT_NEAR(tess.texCoords[v][0][1], acos(w[1] / len), 1e-3) << v;
        // positions: the cube point plus the view origin (the far distance of this view)
        double boxSize = 1024 / 1.75;
        EXPECT_NEAR(tess.xyz[v][0], 10 + boxSize, 1e-2);
        EXPECT_NEAR(tess.xyz[v][1], 20 - ss * boxSize, 1e-2);
    }
    // the second stage's copy of the grid follows the first
    EXPECT_EQ(tess.numVertexes, 162);
    EXPECT_EQ(tess.numIndexes, 384);

    // straight down: the bottom of the box, no clouds
    View();
    GLRecorder down;
    RB_BeginSurface(sky, 0);
    SkyFace(2, -1);
    RB_EndSurface();
    EXPECT_EQ(BoxBinds(down), std::vector<std::string>{"dn"});
    EXPECT_EQ(down.Count("DrawElements"), 0);
}

TEST_F(SkyFlareShadow, NoBoxStillDrawsCloudsAndFastSkyDrawsNothing) {
    StartFake();
    View();
    {
        GLRecorder gl;
        RB_BeginSurface(Shader("test/nobox"), 0);
        SkyTriangle(0, 100, 0);
        RB_EndSurface();
        EXPECT_TRUE(BoxBinds(gl).empty());
        EXPECT_EQ(gl.Count("PushMatrix"), 0);
        EXPECT_EQ(gl.Count("DrawElements"), 1);
    }
    Set("r_showsky", "1");
    {
        GLRecorder gl;
        RB_BeginSurface(Shader("test/nobox"), 0);
        SkyTriangle(0, 100, 0);
        RB_EndSurface();
        EXPECT_EQ(gl.calls.front(), "DepthRange 0 0");
    }
    Set("r_fastsky", "1");
    backEnd.skyRenderedThisView = 0;
    render_shader_t *sky = Shader("test/sky");
    GLRecorder gl;
    RB_BeginSurface(sky, 0);
    SkyTriangle(100, 0, 0);
    RB_EndSurface();
    EXPECT_TRUE(gl.calls.empty()) << gl.Joined();
    EXPECT_FALSE(backEnd.skyRenderedThisView);
}

TEST_F(SkyFlareShadow, TheSunIsAQuadInTheSunsDirectionAfterTheSky) {
    Script("sun.shader", "test/sunny\n{\nvzmap_sun 1 1 1 1 0 90\nskyparms - 512 -\n}\n"
                         "sun\n{\n{\nmap textures/clouds.tga\nblendfunc add\n}\n}\n");
    StartFake();
    Shader("test/sunny");
    View();
    Set("r_drawSun", "1");
    GLRecorder gl;
    backEnd.skyRenderedThisView = 0;
    RB_SunQuad();
    EXPECT_TRUE(gl.calls.empty());
    backEnd.skyRenderedThisView = 1;
    RB_SunQuad();
    EXPECT_NE(gl.Find("DepthRange 1 1"), -1);
    EXPECT_EQ(gl.Count("DrawElements 4 6"), 1);
    EXPECT_EQ(gl.calls.back(), "DepthRange 0 1");
    // straight up at the far distance / 1.75, 0.4 of that across
    float dist = 1024 / 1.75f;
    for (int v = 0; v < 4; v++) EXPECT_NEAR(tess.xyz[v][2], dist, 1e-2);
    EXPECT_NEAR(fabsf(tess.xyz[0][0]) + fabsf(tess.xyz[0][1]), dist * 0.4f * 2, 1);
}

// ---------------------------------------------------------------- flares

class Flares : public SkyFlareShadow {
protected:
    void SetUp() override {
        SkyFlareShadow::SetUp();
        StartFake();
        Set("r_flares", "1");
        View();
        // a GL projection, near 4, far 1024, 90 degrees; the eye looks down -z
        float n = 4, f = 1024;
        float *p = backEnd.viewParms.projectionMatrix;
        memset(p, 0, 64);
        p[0] = 1;
        p[5] = 640.0f / 480;
        p[10] = -(f + n) / (f - n);
        p[11] = -1;
        p[14] = -2 * f * n / (f - n);
        memset(backEnd.orientation.modelMatrix, 0, 64);
        for (int i = 0; i < 16; i += 5) backEnd.orientation.modelMatrix[i] = 1;
        VectorClear(backEnd.viewParms.orientation.origin);
        backEnd.viewParms.frameCount = 10;
        backEnd.viewParms.frameSceneNum = 1;
        backEnd.refdef.time = 5000;
        R_FlaresReset();
    }
    // The depth buffer's value for a surface at eye distance d.
    float DepthAt(float d) {
        const float *p = backEnd.viewParms.projectionMatrix;
        float ndc = (p[10] * -d + p[14]) / d;
        return (ndc + 1) / 2;
    }
    void Add(const void *source, float eyeDistance) {
        vec3_t point = {0, 0, -eyeDistance}, colour = {1, 0.5f, 0.25f};
        RB_FlareAdd(source, 0, point, colour, nullptr);
    }
    void NextFrame(int ms) {
        backEnd.viewParms.frameCount++;
        backEnd.refdef.time += ms;
    }
};

TEST_F(Flares, AVisibleFlareFadesInAndIsDrawnAtItsWindowPosition) {
    static int source;
    GLRecorder gl;
    gl.depth = DepthAt(500);   // the depth buffer's surface far behind
    Add(&source, 100);
    backEnd.pc = {};
    RB_FlaresDrawAll();
    // added now, tested now: it starts its fade at the test
    EXPECT_EQ(backEnd.pc.flareTests, 1);
    EXPECT_NE(gl.Find("ReadPixels 320 240 0x1902"), -1);
    EXPECT_EQ(backEnd.pc.flareRenders, 1);
    struct Row {
        int ms;
        float intensity;   // the fade at 7 per second
    } rows[] = {{50, 0.357f}, {50, 0.714f}, {100, 1}};
    for (const Row &r : rows) {
        NextFrame(r.ms);
        Add(&source, 100);
        gl.Clear();
        RB_FlaresDrawAll();
        int expected = (int)(1 * r.intensity * tr_images.identityLight * 255);
        EXPECT_NEAR(tess.vertexColors[0][0], expected, 2) << r.ms;
        EXPECT_EQ(tess.vertexColors[0][3], 255);
    }
    // the quad: at the window position, size from the viewport width and the depth
    float size = 640 * (40.0f / 640 + 8.0f / 100);
    EXPECT_NEAR(tess.xyz[0][0], 320 - size, 1e-2);
    EXPECT_NEAR(tess.xyz[2][1], 240 + size, 1e-2);
    EXPECT_NE(gl.Find("Ortho 0 640 0 480 -99999 99999"), -1);
    EXPECT_EQ(gl.Count("PushMatrix"), 2);
    EXPECT_EQ(gl.Count("PopMatrix"), 2);
}

TEST_F(Flares, HiddenFlaresFadeOutAndGapsRestartTheFade) {
    static int source;
    GLRecorder gl;
    // more than 24 units behind the surface in the depth buffer: hidden
    gl.depth = DepthAt(75.9f);
    Add(&source, 100);
    backEnd.pc = {};
    RB_FlaresDrawAll();
    // a new hidden flare starts at 1 - 2 x 7: nothing, and goes back to the pool
    EXPECT_EQ(backEnd.pc.flareRenders, 0);
    NextFrame(16);
    gl.depth = DepthAt(76.5f);   // less than 24 behind: visible
    Add(&source, 100);
    RB_FlaresDrawAll();
    EXPECT_EQ(backEnd.pc.flareRenders, 1);

    // a flare that lost one frame is new again: its fade restarts
    NextFrame(16);
    NextFrame(16);
    Add(&source, 100);
    backEnd.pc = {};
    RB_FlaresDrawAll();
    EXPECT_EQ(backEnd.pc.flareRenders, 1);
    EXPECT_NEAR(tess.vertexColors[0][0], 0, 1);   // faded from 0 at the test

    // r_flareFade below 0.5 lets a hidden new flare show for a while
    Set("r_flareFade", "0.25");
    static int other;
    gl.depth = 0;
    Add(&other, 100);
    backEnd.pc = {};
    RB_FlaresDrawAll();
    EXPECT_EQ(backEnd.pc.flareRenders, 2);
}

TEST_F(Flares, ThePoolHoldsOneHundredAndTwentyEightAndOffScreenPointsAreDropped) {
    static int sources[130];
    GLRecorder gl;
    gl.depth = DepthAt(900);
    for (int &s : sources) Add(&s, 100);
    backEnd.pc = {};
    RB_FlaresDrawAll();
    EXPECT_EQ(backEnd.pc.flareTests, 128);
    backEnd.pc = {};
    vec3_t behind = {0, 0, 50}, aside = {-5000, 0, -10}, colour = {1, 1, 1};
    R_FlaresReset();
    RB_FlareAdd(&sources[0], 0, behind, colour, nullptr);
    RB_FlareAdd(&sources[1], 0, aside, colour, nullptr);
    RB_FlaresDrawAll();
    EXPECT_EQ(backEnd.pc.flareAdds, 2);
    EXPECT_EQ(backEnd.pc.flareTests, 0);

    Set("r_flares", "0");
    Add(&sources[2], 100);
    gl.Clear();
    RB_FlaresDrawAll();
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(Flares, DynamicLightsAddFlaresWithTheFogTheyStandIn) {
    static dynamic_light_t lights[2] = {};
    VectorSet(lights[0].origin, 0, 0, -100);
    VectorSet(lights[0].color, 1, 1, 1);
    VectorSet(lights[1].origin, 0, 10, -200);
    VectorSet(lights[1].color, 0, 1, 0);
    backEnd.refdef.dlights = lights;
    backEnd.refdef.numDlights = 2;
    static render_fog_t fogs[2] = {};
    VectorSet(fogs[1].bounds[0], -10, -10, -300);
    VectorSet(fogs[1].bounds[1], 10, 20, -150);
    tr_worldFogs = fogs;
    tr_numWorldFogs = 2;
    GLRecorder gl;
    gl.depth = DepthAt(900);
    backEnd.pc = {};
    RB_FlaresForDlights();
    EXPECT_EQ(backEnd.pc.flareAdds, 2);
    RB_FlaresDrawAll();
    EXPECT_EQ(backEnd.pc.flareRenders, 2);
    EXPECT_EQ(tess.fogNum, 0);   // the last drawn is the first added: the newest is at the head
}

// ---------------------------------------------------------------- shadows

class Shadows : public SkyFlareShadow {
protected:
    void SetUp() override {
        SkyFlareShadow::SetUp();
        StartFake();
        View();
        glConfig.pixelStencilBits = 8;
        memset(&entity_, 0, sizeof(entity_));
        VectorSet(entity_.lightDir, 0, 0, 1);
        backEnd.currentEntity = &entity_;
    }
    void Cube() {
        RB_BeginSurface(tr_shadowShader, 0);
        for (int i = 0; i < 8; i++)
            VectorSet(tess.xyz[i], i & 1 ? 10.f : -10.f, i & 2 ? 10.f : -10.f, i & 4 ? 10.f : -10.f);
        tess.numVertexes = 8;
        // outward-wound faces, two triangles each
        const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto &f : faces) {
            const int tris[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
            for (int i : tris) tess.indexes[tess.numIndexes++] = (unsigned)i;
        }
    }
    render_entity_t entity_{};
};

TEST_F(Shadows, VolumesAreTheSilhouetteCountedUpAndDownInTheStencil) {
    GLRecorder gl;
    Cube();
    RB_EndSurface();
    EXPECT_EQ(gl.Count("DrawElements"), 0);   // no stage drawn
    EXPECT_EQ(tess.numIndexes, 0);
    // lit from above: the four edges round the top face, once per pass
    EXPECT_EQ(gl.Count("Begin 5"), 8);
    int back = gl.Find("CullFace 0x405"), incr = gl.Find("StencilOp 0x1e00 0x1e00 0x1e02");
    int front = gl.Find("CullFace 0x404"), decr = gl.Find("StencilOp 0x1e00 0x1e00 0x1e03");
    ASSERT_NE(back, -1);
    EXPECT_LT(back, incr);
    EXPECT_LT(incr, front);
    EXPECT_LT(front, decr);
    EXPECT_NE(gl.Find("StencilFunc 0x207 1 255"), -1);
    EXPECT_EQ(gl.Starting("ColorMask"), (std::vector<std::string>{"ColorMask 0", "ColorMask 1"}));
    EXPECT_NE(gl.Find("Color3f 0.2 0.2 0.2"), -1);
    // every vertex has its copy pushed 512 away from the light
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(tess.xyz[i + 8][2], tess.xyz[i][2] - 512);

    // an open quad facing the light: its four edges
    gl.Clear();
    RB_BeginSurface(tr_shadowShader, 0);
    for (int i = 0; i < 4; i++) VectorSet(tess.xyz[i], i & 1 ? 10.f : -10.f, i & 2 ? 10.f : -10.f, 0);
    tess.numVertexes = 4;
    for (unsigned i : {0u, 1u, 3u, 0u, 3u, 2u}) tess.indexes[tess.numIndexes++] = i;
    RB_EndSurface();
    EXPECT_EQ(gl.Count("Begin 5"), 8);

    // a mirror swaps the passes' faces
    gl.Clear();
    backEnd.viewParms.isMirror = 1;
    Cube();
    RB_EndSurface();
    EXPECT_LT(gl.Find("CullFace 0x404"), gl.Find("CullFace 0x405"));
}

TEST_F(Shadows, LargeBatchesAndShallowStencilsCastNoShadow) {
    GLRecorder gl;
    Cube();
    tess.numVertexes = 500;
    RB_EndSurface();
    EXPECT_TRUE(gl.calls.empty());
    glConfig.pixelStencilBits = 3;
    Cube();
    RB_EndSurface();
    Set("cg_shadows", "2");
    RB_ShadowDarken();
    EXPECT_TRUE(gl.calls.empty());
}

TEST_F(Shadows, DarkeningCoversTheShadowedPixelsOnlyForStencilShadows) {
    GLRecorder gl;
    RB_ShadowDarken();
    EXPECT_TRUE(gl.calls.empty());   // cg_shadows 1
    Set("cg_shadows", "2");
    RB_ShadowDarken();
    EXPECT_NE(gl.Find("StencilFunc 0x205 0 255"), -1);
    EXPECT_NE(gl.Find("BlendFunc 0x306 0x0"), -1);
    EXPECT_NE(gl.Find("Color3f 0.6 0.6 0.6"), -1);
    EXPECT_EQ(gl.Count("Vertex3f"), 4);
    EXPECT_NE(gl.Find("Vertex3f -100 100 -10"), -1);
    EXPECT_EQ(gl.calls.back(), "Disable 0xb90");
}

}   // namespace
