// Surfaces drawn by the shading pipeline on Mesa under a private Xvfb, read back pixel by
// pixel: stages blended over one another, depth, a stencil shadow volume darkening what it
// covers, a fog pass, and sky boxes with clouds. The views are set up by hand as the scene
// half would, and each batch goes through RB_BeginSurface / RB_EndSurface.
#include "shading_harness.h"

#include <math.h>
#include <string.h>

namespace {

struct Pixel {
    int r, g, b;
};

class ShadePixels : public ShadingTest {
protected:
    // A view from the origin along forward (left and up complete it), 90 degrees across.
    void BeginView(const vec3_t origin, const vec3_t forward, const vec3_t left, const vec3_t up) {
        R_WaitForBackEnd();
        memset(&backEnd.refdef, 0, sizeof(backEnd.refdef));
        view_parms_t &v = backEnd.viewParms;
        memset(&v, 0, sizeof(v));
        v.viewportWidth = glConfig.windowWidth;
        v.viewportHeight = glConfig.windowHeight;
        v.zFar = 2048;
        VectorCopy(origin, v.orientation.origin);
        VectorCopy(forward, v.orientation.axis[0]);
        VectorCopy(left, v.orientation.axis[1]);
        VectorCopy(up, v.orientation.axis[2]);
        // world to GL eye space: x = -left, y = up, z = -forward
        float *m = v.world.modelMatrix;
        const float *rows[3] = {left, up, forward};
        const float signs[3] = {-1, 1, -1};
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) m[c * 4 + r] = signs[r] * rows[r][c];
            m[12 + r] = -signs[r] * DotProduct(rows[r], origin);
        }
        m[3] = m[7] = m[11] = 0;
        m[15] = 1;
        v.world.axis[0][0] = v.world.axis[1][1] = v.world.axis[2][2] = 1;
        VectorCopy(origin, v.world.viewOrigin);
        float n = 4, f = 2048, aspect = (float)v.viewportWidth / (float)v.viewportHeight;
        float *p = v.projectionMatrix;
        p[0] = 1;
        p[5] = aspect;
        p[10] = -(f + n) / (f - n);
        p[11] = -1;
        p[14] = -2 * f * n / (f - n);
        backEnd.orientation = v.world;
        backEnd.currentEntity = &frontEnd.worldEntity;
        RB_BeginView();
        kglClearColor(0, 0, 0, 1);
        kglClear(GL_COLOR_BUFFER_BIT);
        kglLoadMatrixf(v.world.modelMatrix);
    }
    void LookAlongX() {
        const vec3_t o = {0, 0, 0}, f = {1, 0, 0}, l = {0, 1, 0}, u = {0, 0, 1};
        BeginView(o, f, l, u);
    }
    // A square facing -x at distance x, of half size h, in the batch.
    void Wall(float x, float y, float z, float h, byte grey = 255) {
        int n = tess.numVertexes;
        const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        for (int v = 0; v < 4; v++) {
            VectorSet(tess.xyz[n + v], x, y + corners[v][0] * h, z + corners[v][1] * h);
            VectorSet(tess.normal[n + v], -1, 0, 0);
            tess.texCoords[n + v][0][0] = (corners[v][0] + 1) / 2;
            tess.texCoords[n + v][0][1] = (corners[v][1] + 1) / 2;
            memset(tess.vertexColors[n + v], grey, 4);
        }
        // clockwise as the viewer sees it, as the front of a one-sided surface is
        for (unsigned i : {0u, 3u, 1u, 1u, 3u, 2u}) tess.indexes[tess.numIndexes++] = (unsigned)n + i;
        tess.numVertexes += 4;
    }
    void Draw(render_shader_t *shader, int fogNum, std::function<void()> fill) {
        RB_BeginSurface(shader, fogNum);
        fill();
        RB_EndSurface();
    }
    Pixel At(int x, int y) {
        byte rgba[4] = {0, 0, 0, 0};
        kglFinish();
        kglReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return {rgba[0], rgba[1], rgba[2]};
    }
    Pixel Centre() { return At(glConfig.windowWidth / 2, glConfig.windowHeight / 2); }
    static void Near(Pixel p, int r, int g, int b, int tolerance = 3) {
        EXPECT_NEAR(p.r, r, tolerance);
        EXPECT_NEAR(p.g, g, tolerance);
        EXPECT_NEAR(p.b, b, tolerance);
    }
};

TEST_F(ShadePixels, StagesBlendOverOneAnotherAsTheirBlendFunctionsSay) {
    Picture("textures/red.tga", 255, 0, 0);
    Picture("textures/green.tga", 0, 255, 0);
    Picture("textures/grey.tga", 128, 128, 128);
    Picture("textures/half.tga", 0, 0, 255, 128);
    Script("blend.shader",
           "test/added\n{\ncull none\n{\nmap textures/red.tga\nrgbGen identity\n}\n{\nmap textures/green.tga\n"
           "blendfunc add\nrgbGen identity\n}\n}\n"
           "test/filtered\n{\ncull none\n{\nmap textures/red.tga\nrgbGen identity\n}\n{\nmap textures/green.tga\n"
           "blendfunc add\nrgbGen identity\n}\n{\nmap textures/grey.tga\nblendfunc filter\n}\n}\n"
           "test/alpha\n{\ncull none\n{\nmap textures/red.tga\nrgbGen identity\n}\n{\nmap textures/half.tga\n"
           "blendfunc blend\nrgbGen identity\n}\n}\n"
           "test/vertex\n{\ncull none\n{\nmap $whiteimage\nrgbGen vertex\n}\n}\n"
           "test/const\n{\ncull none\n{\nmap $whiteimage\nrgbGen const ( 0.2 0.4 0.6 )\n}\n}\n");
    if (!StartReal()) GTEST_SKIP() << "no Xvfb";
    struct Row {
        const char *shader;
        Pixel expected;
        int passes;
    } rows[] = {
        {"test/added", {255, 255, 0}, -1},
        {"test/filtered", {128, 128, 0}, -1},
        {"test/alpha", {127, 0, 128}, 2},
        {"test/const", {51, 102, 153}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.shader);
        render_shader_t *s = Shader(r.shader);
        if (r.passes > 0) {
            EXPECT_EQ(s->numUnfoggedPasses, r.passes);
        }
        LookAlongX();
        Draw(s, 0, [&] { Wall(100, 0, 0, 50); });
        Near(Centre(), r.expected.r, r.expected.g, r.expected.b);
        Near(At(5, 5), 0, 0, 0);   // outside the wall
    }
    // vertex colours, times the overbright factor
    LookAlongX();
    Draw(Shader("test/vertex"), 0, [&] { Wall(100, 0, 0, 50, 200); });
    int grey = (int)(200 * tr_images.identityLight);
    Near(Centre(), grey, grey, grey);
}

TEST_F(ShadePixels, NearerSurfacesHideFartherOnesAndEqualDepthStagesDrawOnlyOnThem) {
    Picture("textures/red.tga", 255, 0, 0);
    Picture("textures/green.tga", 0, 255, 0);
    Picture("textures/blue.tga", 0, 0, 255);
    Script("depth.shader",
           "test/red\n{\ncull none\n{\nmap textures/red.tga\nrgbGen identity\n}\n}\n"
           "test/green\n{\ncull none\n{\nmap textures/green.tga\nrgbGen identity\n}\n}\n"
           "test/equal\n{\ncull none\nsort 6\n{\nmap textures/blue.tga\nrgbGen identity\nblendfunc add\n"
           "depthfunc equal\n}\n}\n");
    if (!StartReal()) GTEST_SKIP() << "no Xvfb";
    render_shader_t *red = Shader("test/red"), *green = Shader("test/green"), *equal = Shader("test/equal");
    LookAlongX();
    Draw(green, 0, [&] { Wall(50, 0, 0, 10); });   // near and small
    Draw(red, 0, [&] { Wall(200, 0, 0, 190); });   // far and large, drawn after
    Near(Centre(), 0, 255, 0);
    int x = glConfig.windowWidth / 2 + glConfig.windowWidth / 4;
    Near(At(x, glConfig.windowHeight / 2), 255, 0, 0);
    // the same far square again with depth-equal: only where the far one is in front
    Draw(equal, 0, [&] { Wall(200, 0, 0, 190); });
    Near(Centre(), 0, 255, 0);
    Near(At(x, glConfig.windowHeight / 2), 255, 0, 255);
}

TEST_F(ShadePixels, AStencilShadowVolumeDarkensTheFloorItCovers) {
    Picture("textures/white.tga", 255, 255, 255);
    Script("floor.shader", "test/floor\n{\ncull none\n{\nmap textures/white.tga\nrgbGen identity\n}\n}\n");
    Set("cg_shadows", "2");
    if (!StartReal()) GTEST_SKIP() << "no Xvfb";
    if (glConfig.pixelStencilBits < 4) GTEST_SKIP() << "no stencil buffer";
    render_shader_t *floor = Shader("test/floor");
    // from above and behind, looking down at 45 degrees toward +x
    const float s = 0.70710678f;
    const vec3_t origin = {-150, 0, 150}, forward = {s, 0, -s}, left = {0, 1, 0}, up = {s, 0, s};
    BeginView(origin, forward, left, up);
    Draw(floor, 0, [&] {
        int n = tess.numVertexes;
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int v = 0; v < 4; v++) {
            VectorSet(tess.xyz[n + v], corners[v][0] * 400, corners[v][1] * 400, 0);
            VectorSet(tess.normal[n + v], 0, 0, 1);
        }
        for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u}) tess.indexes[tess.numIndexes++] = (unsigned)n + i;
        tess.numVertexes += 4;
    });
    Pixel lit = Centre();
    Near(lit, 255, 255, 255);

    // a cube over the floor's centre, lit from straight above
    static render_entity_t caster;
    memset(&caster, 0, sizeof(caster));
    VectorSet(caster.lightDir, 0, 0, 1);
    backEnd.currentEntity = &caster;
    Draw(tr_shadowShader, 0, [&] {
        for (int i = 0; i < 8; i++)
            VectorSet(tess.xyz[i], i & 1 ? 20.f : -20.f, i & 2 ? 20.f : -20.f, i & 4 ? 80.f : 40.f);
        tess.numVertexes = 8;
        // each face clockwise seen from outside, as one-sided surfaces are wound
        const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (const auto &f : faces)
            for (int i : {f[0], f[1], f[2], f[0], f[2], f[3]}) tess.indexes[tess.numIndexes++] = (unsigned)i;
    });
    RB_ShadowDarken();
    // the floor under the cube (the view's centre looks at the origin) is 0.6 of white
    Near(Centre(), 153, 153, 153, 2);
    // far from it the floor keeps its light
    Near(At(glConfig.windowWidth / 2, glConfig.windowHeight / 8), 255, 255, 255);
}

TEST_F(ShadePixels, FogFadesDistantSurfacesToTheFogColour) {
    Picture("textures/white.tga", 255, 255, 255);
    Script("fogged.shader", "test/wall\n{\ncull none\n{\nmap textures/white.tga\nrgbGen identity\n}\n}\n");
    if (!StartReal()) GTEST_SKIP() << "no Xvfb";
    static render_fog_t fogs[2];
    memset(fogs, 0, sizeof(fogs));
    fogs[1].colorRGBA[0] = 255;
    fogs[1].colorRGBA[3] = 255;
    fogs[1].tcScale = 1.0f / 800;   // full fog past 100 units; the eye is inside (no surface)
    tr_worldFogs = fogs;
    tr_numWorldFogs = 2;
    render_shader_t *wall = Shader("test/wall");
    ASSERT_EQ(wall->fogPass, 1);
    LookAlongX();
    Draw(wall, 1, [&] { Wall(400, 0, 0, 800); });
    Pixel far = Centre();
    Near(far, 255, 0, 0, 6);
    LookAlongX();
    Draw(wall, 1, [&] { Wall(8, 0, 0, 16); });
    Pixel near = Centre();
    EXPECT_EQ(near.r, 255);
    EXPECT_GT(near.g, 100);   // a little of the fog only
    EXPECT_LT(near.g, 255);
    LookAlongX();
    Draw(wall, 0, [&] { Wall(400, 0, 0, 800); });
    Near(Centre(), 255, 255, 255);   // outside any fog
}

TEST_F(ShadePixels, SkyBoxesAndCloudsFillTheSkyBehindEverything) {
    static const char *sides[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    static const Pixel colours[6] = {{200, 0, 0},   {0, 200, 0},   {0, 0, 200},
                                     {200, 200, 0}, {0, 200, 200}, {200, 0, 200}};
    for (int i = 0; i < 6; i++)
        Picture(std::string("env/box_") + sides[i] + ".tga", (uint8_t)colours[i].r, (uint8_t)colours[i].g,
                (uint8_t)colours[i].b);
    Picture("textures/cloud.tga", 40, 40, 40);
    Picture("textures/red.tga", 255, 0, 0);
    Script("sky.shader", "test/sky\n{\nskyparms env/box 512 -\n{\nmap textures/cloud.tga\nblendfunc add\n}\n}\n"
                         "test/bare\n{\nskyparms env/box 512 -\n}\n"
                         "test/clouds\n{\nskyparms - 512 -\n{\nmap textures/cloud.tga\nblendfunc add\n}\n}\n"
                         "test/wall\n{\ncull none\n{\nmap textures/red.tga\nrgbGen identity\n}\n}\n");
    if (!StartReal()) GTEST_SKIP() << "no Xvfb";
    float il = tr_images.identityLight;
    auto skyAhead = [&] {
        // the sky surface: a square far ahead; it only marks which side is seen
        Wall(1000, 0, 0, 1000);
    };
    struct Row {
        const char *shader;
        vec3_t forward, left, up;
        Pixel expected;
    } rows[] = {
        {"test/bare", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {(int)(200 * il), 0, 0}},
        {"test/bare", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, (int)(200 * il), 0}},
        {"test/bare", {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, (int)(200 * il)}},
        {"test/sky", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {(int)(200 * il + 40 * il), (int)(40 * il), (int)(40 * il)}},
        {"test/clouds", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {(int)(40 * il), (int)(40 * il), (int)(40 * il)}},
    };
    const vec3_t origin = {0, 0, 0};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.shader);
        BeginView(origin, r.forward, r.left, r.up);
        render_shader_t *sky = Shader(r.shader);
        Draw(sky, 0, [&] {
            // a square ahead of this view, wherever it looks
            int n = tess.numVertexes;
            const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
            for (int v = 0; v < 4; v++)
                for (int k = 0; k < 3; k++)
                    tess.xyz[n + v][k] = r.forward[k] * 500 + r.left[k] * corners[v][0] * 400 +
                                         r.up[k] * corners[v][1] * 400;
            for (unsigned i : {0u, 3u, 1u, 1u, 3u, 2u}) tess.indexes[tess.numIndexes++] = (unsigned)n + i;
            tess.numVertexes += 4;
        });
        EXPECT_TRUE(backEnd.skyRenderedThisView);
        Near(Centre(), r.expected.r, r.expected.g, r.expected.b, 4);
    }

    // behind everything: a sky drawn after a wall leaves the wall
    LookAlongX();
    Draw(Shader("test/wall"), 0, [&] { Wall(100, 0, 0, 20); });
    Draw(Shader("test/sky"), 0, skyAhead);
    Near(Centre(), 255, 0, 0);
    // a fast sky leaves the colour buffer as it was
    Set("r_fastsky", "1");
    LookAlongX();
    Draw(Shader("test/sky"), 0, skyAhead);
    Near(Centre(), 0, 0, 0);
}

TEST_F(ShadePixels, AShadersErrorOnTheBackEndThreadIsRaisedOnTheMainThread) {
    Picture("gfx/red.tga", 255, 0, 0);
    Picture("gfx/green.tga", 0, 255, 0);
    Script("smp.shader",
           // a noise wave moving vertices: refused each time the batch is drawn
           "gfx/broken\n{\nnomipmaps\ndeformVertexes move 0 0 1 noise 0 1 0 1\n{\nmap gfx/red.tga\n}\n}\n"
           "gfx/yellow\n{\nnomipmaps\n{\nmap gfx/red.tga\nrgbGen identity\n}\n{\nmap gfx/green.tga\n"
           "blendfunc add\nrgbGen identity\n}\n}\n");
    Set("r_smp", "1");
    if (!StartReal()) GTEST_SKIP() << "no Xvfb";
    ASSERT_EQ(glConfig.smpActive, 1);
    int broken = re->RegisterShader("gfx/broken"), yellow = re->RegisterShader("gfx/yellow");
    ASSERT_GT(broken, 0);
    ASSERT_GT(yellow, 0);
    CoreTest_Result r = CoreTest_Catch([&] {
        re->BeginFrame(0);
        re->SetDrawColor(nullptr);
        re->DrawStretchPic(0, 0, 64, 64, 0, 0, 1, 1, broken);
        re->FinishFrame(nullptr, nullptr);
        R_WaitForBackEnd();
    });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, ERROR_DROP);
    EXPECT_STREQ(r.message, "TableForFunc called with invalid function '6' in shader 'gfx/broken'\n");

    // the thread lives on and draws the next frame's two stages
    RgbImage shot = ShotOf("after", [&] { re->DrawStretchPic(100, 100, 200, 100, 0, 0, 1, 1, yellow); });
    ASSERT_GT(shot.width, 0);
    const uint8_t *p = shot.at(200, 150);
    EXPECT_NEAR(p[0], 255, 2);
    EXPECT_NEAR(p[1], 255, 2);
    EXPECT_NEAR(p[2], 0, 2);
}

}   // namespace
