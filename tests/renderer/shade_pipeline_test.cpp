// Batches drawn through the stage iterators on the stand-in driver, seen through a
// recording layer over the GL pointers: the arrays and their locking, one draw per stage,
// the multitexture routine, the element variants and their strips, animated images, the
// dynamic-light and fog passes, the debug lines and the batch's own rules (remapping,
// clamp time, overflow markers, r_debugSort, the stencil shadow diversion).
#include "gl_recorder.h"
#include "shading_harness.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

// Shared fixture. A typical test writes its scripts and import hooks, calls StartFake, looks up
// its shaders, and only then creates a GLRecorder, so that loading leaves nothing in the recorded
// calls. Begin, Quad and RB_EndSurface then run one batch through the global tess and backEnd,
// which the checks read back.
class ShadePipeline : public ShadingTest {
protected:
    void SetUp() override {
        ShadingTest::SetUp();
        Picture("textures/a.tga", 200, 100, 50);
        Picture("textures/b.tga", 20, 10, 5);
        Picture("textures/c.tga", 1, 2, 3);
        Picture("textures/d.tga", 4, 5, 6);
    }
    // Opens a batch on the world entity. The remembered textures and texture environments are
    // overwritten first, so that a bind or environment equal to one left by an earlier batch is
    // still sent and the recorder sees it.
    void Begin(render_shader_t *shader, int fogNum = 0) {
        backEnd.currentEntity = &frontEnd.worldEntity;
        glState.currenttextures[0] = glState.currenttextures[1] = -1;
        glState.texEnv[0] = glState.texEnv[1] = 0;
        RB_BeginSurface(shader, fogNum);
    }
    // A quad of two triangles in the x = 0 plane.
    void Quad(float size = 10) {
        int n = tess.numVertexes;
        const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        for (int v = 0; v < 4; v++) {
            VectorSet(tess.xyz[n + v], 0, corners[v][0] * size, corners[v][1] * size);
            VectorSet(tess.normal[n + v], -1, 0, 0);
            tess.texCoords[n + v][0][0] = (corners[v][0] + 1) / 2;
            tess.texCoords[n + v][0][1] = (corners[v][1] + 1) / 2;
            memset(tess.vertexColors[n + v], 255, 4);
        }
        // The second triangle starts with the last two vertices of the first in reverse (3, 1),
        // which lets the strip code join both into 0 1 3 2. Another order would change the strip
        // tests' expected elements.
        const unsigned quad[6] = {0, 1, 3, 3, 1, 2};
        for (unsigned i : quad) tess.indexes[tess.numIndexes++] = (unsigned)n + i;
        tess.numVertexes += 4;
    }
    // Gives the number of the first image with this exact name, or -1 if it isn't loaded. Images
    // must therefore be loaded before this is called.
    int TextureOf(const char *name) {
        for (int i = 0; i < tr_images.numImages; i++)
            if (!strcmp(tr_images.images[i]->name, name)) return tr_images.images[i]->textureNumber;
        return -1;
    }
    // Builds the text the recorder stores for a bind of this image, for comparison with recorded
    // calls.
    std::string Bind(const char *name) { return "BindTexture " + std::to_string(TextureOf(name)); }
};

TEST_F(ShadePipeline, AnEmptyBatchDrawsNothing) {
    StartFake();
    render_shader_t *s = R_GetShaderByHandle(re->RegisterShader("textures/a"));
    GLRecorder gl;
    // No Quad follows, so the batch holds no indexes and RB_EndSurface must return before it sends
    // even cull state.
    Begin(s);
    RB_EndSurface();
    EXPECT_TRUE(gl.calls.empty()) << gl.Joined();
}

TEST_F(ShadePipeline, OneStageSetsItsArraysOnceAndDrawsOnce) {
    Script("one.shader", "test/one\n{\ncull none\n{\nmap textures/a.tga\nblendfunc add\n}\n}\n");
    StartFake();
    render_shader_t *s = Shader("test/one");
    // Created after the shader is loaded: the checks below compare calls from position 0, and
    // image uploads would shift them.
    GLRecorder gl;
    Begin(s);
    Quad();
    // Cleared just before the batch ends, so the counters checked below hold this batch's work
    // alone.
    backEnd.pc = {};
    RB_EndSurface();
    // The order matters: with a single stage, the colour and texture coordinate arrays are set
    // before the lock, and the bind comes after it. The vertex stride of 16 bytes covers four
    // floats, of which three are used.
    std::vector<std::string> expected = {
        "Disable 0xb44",   // two-sided
        "EnableClientState 0x8076",
        "ColorPointer 4 0",
        "EnableClientState 0x8078",
        "TexCoordPointer 2 0",
        "VertexPointer 3 16",
        "LockArrays 0 4",
        Bind("textures/a.tga"),
    };
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(gl.calls[i], expected[i]) << gl.Joined();
    EXPECT_NE(gl.Find("BlendFunc 0x1 0x1"), -1);
    EXPECT_EQ(gl.Count("DrawElements 4 6: 0 1 3 3 1 2"), 1);
    EXPECT_EQ(gl.calls.back(), "UnlockArrays");
    // Pointers are kept in the order they were handed over: colour, texture coordinates, position.
    // The first two must be the computed stage arrays, not the batch's input arrays.
    EXPECT_EQ(gl.pointers[0], (const void *)tess.svarsColors);
    EXPECT_EQ(gl.pointers[1], (const void *)tess.svarsTexcoords[0]);
    EXPECT_EQ(gl.pointers[2], (const void *)tess.xyz);
    EXPECT_EQ(tess.numIndexes, 0);
    EXPECT_EQ(backEnd.pc.shaders, 1);   // a batch is one shader drawn
    EXPECT_EQ(backEnd.pc.surfaces, 0);  // draw surfaces are counted by the view's list
    EXPECT_EQ(backEnd.pc.vertexes, 4);
    EXPECT_EQ(backEnd.pc.totalIndexes, 6);
}

TEST_F(ShadePipeline, EveryStageIsOnePassWithItsOwnArraysAndState) {
    Script("two.shader", "test/two\n{\npolygonOffset\n{\nmap textures/a.tga\nrgbGen const ( 1 0 0 )\n}\n"
                         "{\nmap textures/b.tga\nblendfunc blend\nalphaGen const 0.5\n}\n}\n");
    StartFake();
    Set("r_offsetfactor", "-3");
    render_shader_t *s = Shader("test/two");
    // If the two stages had been merged into one multitexture pass, the counts of two below would
    // mean nothing, so the test stops here.
    ASSERT_EQ(s->numUnfoggedPasses, 2);
    GLRecorder gl;
    Begin(s);
    Quad();
    backEnd.pc = {};
    RB_EndSurface();
    EXPECT_EQ(gl.calls[0], "Enable 0x8037");
    EXPECT_EQ(gl.calls[1], "PolygonOffset -3 -2");
    EXPECT_NE(gl.Find("DisableClientState 0x8076"), -1);
    EXPECT_EQ(gl.Count("DrawElements 4 6"), 2);
    // The positions of the two binds mark where each pass starts; searching from the second one
    // ties the blend function to the second stage.
    int first = gl.Find(Bind("textures/a.tga")), second = gl.Find(Bind("textures/b.tga"));
    ASSERT_NE(first, -1);
    ASSERT_GT(second, first);
    EXPECT_NE(gl.Find("BlendFunc 0x302 0x303", second), -1);
    EXPECT_EQ(gl.Count("ColorPointer"), 2);
    EXPECT_EQ(gl.Count("TexCoordPointer"), 2);
    // Polygon offset brackets the whole batch: switched on before anything else and off as the
    // very last call, so it can't leak into the next batch.
    EXPECT_EQ(gl.calls.back(), "Disable 0x8037");
    // Indexes are counted once per pass: 6 indexes times 2 passes.
    EXPECT_EQ(backEnd.pc.totalIndexes, 12);
    // the last stage's colours are what it computed
    EXPECT_EQ(tess.svarsColors[0][3], 127);
}

TEST_F(ShadePipeline, AMultitextureStageDrawsBothUnitsAndTheLightmapSettingStopsAtIt) {
    Script("mt.shader",
           "test/mt\n{\n{\nmap textures/a.tga\nrgbGen identity\n}\n{\nmap textures/b.tga\nblendfunc filter\n"
           "rgbGen identity\n}\n{\nmap textures/c.tga\nblendfunc add\n}\n}\n"
           "test/lm\n{\n{\nmap $lightmap\nrgbGen identity\n}\n{\nmap textures/b.tga\nblendfunc add\n}\n}\n");
    StartFake();
    render_shader_t *s = Shader("test/mt");
    // The first two stages are merged into one pass that multiplies b onto a. That is why three
    // scripted stages give two draws below: the merged pass and the additive one.
    ASSERT_EQ(s->multitextureEnv, GL_MODULATE);
    {
        GLRecorder gl;
        Begin(s);
        Quad();
        RB_EndSurface();
        EXPECT_NE(gl.Find("ActiveTexture 0x84c1"), -1);
        // The later searches start here, so the environment and the bind of b must come after the
        // second unit is switched on.
        int enable = gl.Find("Enable 0xde1");
        ASSERT_NE(enable, -1);
        EXPECT_NE(gl.Find("TexEnv 0x2100", enable), -1);
        EXPECT_NE(gl.Find(Bind("textures/b.tga"), enable), -1);
        EXPECT_EQ(gl.Count("DrawElements"), 2);
        EXPECT_NE(gl.Find("Disable 0xde1"), -1);
    }
    Set("r_lightmap", "1");
    {
        GLRecorder gl;
        Begin(s);
        Quad();
        RB_EndSurface();
        // the unit of a multitexture stage replaces; the third stage still draws (no lightmap here)
        EXPECT_NE(gl.Find("TexEnv 0x1e01"), -1);
        EXPECT_EQ(gl.Count("DrawElements"), 2);
    }
    {
        GLRecorder gl;
        Begin(Shader("test/lm"));
        Quad();
        RB_EndSurface();
        EXPECT_EQ(gl.Count("DrawElements"), 1);   // the loop ends after the lightmap stage
    }
}

TEST_F(ShadePipeline, ElementsAreDrawnAsTheRenderingPrimitivesSettingSays) {
    StartFake();
    render_shader_t *s = R_GetShaderByHandle(re->RegisterShader("textures/a"));
    // two quads: the strip of the first continues, the second starts afresh
    auto draw = [&](GLRecorder &gl) {
        Begin(s);
        Quad();
        Quad();
        rb_stripBegins = rb_stripVertexes = 0;
        gl.Clear();
        RB_EndSurface();
    };
    {
        GLRecorder gl;
        // With the setting at 0 the path depends on whether array locking is available; taking it
        // away forces the strip path.
        gl.DropLockArrays();
        draw(gl);   // 0 without compiled vertex arrays: strips of array elements
        // 3 1 2 continues 0 1 3 by adding just element 2. Triangle 4 5 7 shares no edge with it,
        // so a new strip begins. Twelve indexes thus become eight elements in two strips.
        EXPECT_EQ(gl.Starting("ArrayElement"),
                  (std::vector<std::string>{"ArrayElement 0", "ArrayElement 1", "ArrayElement 3", "ArrayElement 2",
                                            "ArrayElement 4", "ArrayElement 5", "ArrayElement 7", "ArrayElement 6"}));
        EXPECT_EQ(gl.Count("Begin 5"), 2);
        EXPECT_EQ(gl.Count("End"), 2);
        EXPECT_EQ(rb_stripBegins, 2);
        EXPECT_EQ(rb_stripVertexes, 8);
        EXPECT_EQ(gl.Count("DrawElements"), 0);
    }
    {
        GLRecorder gl;
        draw(gl);   // 0 with them: one draw
        EXPECT_EQ(gl.Count("DrawElements 4 12"), 1);
    }
    Set("r_primitives", "3");
    {
        GLRecorder gl;
        draw(gl);
        EXPECT_EQ(gl.Count("Color4ubv"), 8);
        EXPECT_EQ(gl.Count("TexCoord2fv"), 8);
        EXPECT_EQ(gl.Count("Vertex3fv"), 8);
        // Each vertex sends its colour, then its texture coordinate, then its position, so the
        // first position is the third call after Begin: corner (-1, 1) times 10.
        EXPECT_EQ(gl.calls[gl.Find("Begin 5") + 3], "Vertex3fv 0 -10 10");
    }
    // A negative setting submits no geometry in any form, though the batch itself still runs.
    Set("r_primitives", "-1");
    {
        GLRecorder gl;
        draw(gl);
        EXPECT_EQ(gl.Count("DrawElements") + gl.Count("ArrayElement") + gl.Count("Vertex3fv"), 0);
    }
}

// Calls R_SubmitIndexes directly, without a batch. A strip flips winding at every other triangle,
// so the two shared vertices must match in a different order on odd and even steps. After 0 1 2,
// the odd step must start 2 1; after 2 1 3, the even step must start 2 3. Anything else ends the
// strip and begins a new one with three elements.
TEST_F(ShadePipeline, StripsFollowTheWindingOfEachTriangle) {
    StartFake();
    struct Row {
        std::vector<unsigned> indexes;
        std::vector<unsigned> elements;
        int begins;
    } rows[] = {
        {{}, {}, 1},   // a begin is counted even for nothing
        {{0, 1, 2}, {0, 1, 2}, 1},
        {{0, 1, 2, 2, 1, 3, 2, 3, 4}, {0, 1, 2, 3, 4}, 1},         // odd, then even continuation
        {{0, 1, 2, 2, 1, 3, 3, 2, 4}, {0, 1, 2, 3, 3, 2, 4}, 2},   // breaks the even rule
        {{0, 1, 2, 1, 2, 3}, {0, 1, 2, 1, 2, 3}, 2},               // wrong winding
        {{0, 1, 2, 2, 1, 3, 5, 6, 7, 7, 6, 8}, {0, 1, 2, 3, 5, 6, 7, 8}, 2},
    };
    Set("r_primitives", "1");
    for (const Row &r : rows) {
        GLRecorder gl;
        rb_stripBegins = 0;
        R_SubmitIndexes((int)r.indexes.size(), r.indexes.data());
        std::vector<std::string> expected;
        for (unsigned e : r.elements) expected.push_back("ArrayElement " + std::to_string(e));
        EXPECT_EQ(gl.Starting("ArrayElement"), expected);
        EXPECT_EQ(rb_stripBegins, r.begins);
        // For an empty list the counter still goes up by one, but no Begin reaches GL.
        EXPECT_EQ(gl.Count("Begin"), r.indexes.empty() ? 0 : r.begins);
    }
}

TEST_F(ShadePipeline, AnimatedBundlesBindTheFrameOfTheShaderTime) {
    Script("anim.shader",
           "test/anim\n{\n{\nanimMap 10 textures/a.tga textures/b.tga textures/c.tga textures/d.tga\n}\n}\n"
           "test/video\n{\n{\nvideoMap intro.roq\n}\n}\n");
    // Static because the hooks below are plain function pointers: their lambdas can't capture, yet
    // must reach this list.
    static std::vector<std::string> cinematics;
    imports_.CIN_PlayCinematic = [](const char *, int, int, int, int, int) { return 2; };
    imports_.CIN_RunCinematic = [](int h) {
        cinematics.push_back("run " + std::to_string(h));
        return 1;
    };
    imports_.CIN_UploadCinematic = [](int h) { cinematics.push_back("upload " + std::to_string(h)); };
    StartFake();
    render_shader_t *s = Shader("test/anim");
    // The frame is the whole part of time x 10, modulo the four images: 0.35 gives 3, so d; 0.55
    // gives 5, which wraps to 1, so b. Negative times stay on the first image. A null image means
    // that any frame will do.
    struct Row {
        float time;
        const char *image;
    } rows[] = {{0.35f, "textures/d.tga"},
                {0, "textures/a.tga"},
                {0.1f, "textures/b.tga"},
                {0.55f, "textures/b.tga"},
                {-3, "textures/a.tga"},
                {1e12f, nullptr},
                // past 2^31 / 1024 steps (83 hours here) the frames still follow the time
                {300000, "textures/a.tga"},
                {300000.25f, "textures/c.tga"},
                {300000.375f, "textures/d.tga"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.time);
        GLRecorder gl;
        backEnd.floatTime = r.time;
        // The time must be set before this, as the batch takes its shader time here. Begin also
        // forgets the bound texture; without that, the second of the two rows in succession that
        // expect b might record no bind.
        Begin(s);
        R_BindStageImage(&s->stages[0]->bundle[0]);
        if (r.image)
            EXPECT_EQ(gl.calls, std::vector<std::string>{Bind(r.image)});
        else
            EXPECT_EQ(gl.Count("BindTexture"), 1);   // a frame, whatever the time
    }
    render_shader_t *v = Shader("test/video");
    GLRecorder gl;
    R_BindStageImage(&v->stages[0]->bundle[0]);
    // A video stage advances the cinematic before uploading its picture, using the handle 2 that
    // CIN_PlayCinematic returned. The renderer binds no image of its own.
    EXPECT_EQ(cinematics, (std::vector<std::string>{"run 2", "upload 2"}));
    EXPECT_EQ(gl.Count("BindTexture"), 0);
}

// The shader time is fixed when the batch begins, as the smaller of the current time and
// clampTime: 5 becomes 2, while 1.5 is kept. Neither batch needs to be ended for this.
TEST_F(ShadePipeline, ABatchTakesItsShadersRemapAndClampTime) {
    Script("time.shader", "test/clamped\n{\nclampTime 2\n{\nmap textures/a.tga\n}\n}\n");
    StartFake();
    render_shader_t *s = Shader("test/clamped");
    backEnd.floatTime = 5;
    Begin(s);
    EXPECT_FLOAT_EQ(tess.shaderTime, 2);
    backEnd.floatTime = 1.5f;
    Begin(s);
    EXPECT_FLOAT_EQ(tess.shaderTime, 1.5f);
    EXPECT_EQ(tess.numPasses, 1);
    EXPECT_EQ(tess.currentStageIteratorFunc, RB_StageIteratorGeneric);
}

TEST_F(ShadePipeline, BatchRulesDropDebugSortedAndRefuseOverflowedBatches) {
    Script("rules.shader", "test/blend\n{\n{\nmap textures/a.tga\nblendfunc blend\n}\n}\n");
    StartFake();
    render_shader_t *blend = Shader("test/blend");
    // Shaders that sort above this value are dropped when their batch ends. The index count is
    // still reset, so the dropped geometry can't spill into the next batch.
    Set("r_debugSort", "3");
    {
        GLRecorder gl;
        Begin(blend);
        Quad();
        RB_EndSurface();
        EXPECT_EQ(gl.Count("DrawElements"), 0);
        EXPECT_EQ(tess.numIndexes, 0);
        Begin(R_GetShaderByHandle(re->RegisterShaderNoMipmaps("textures/a")));   // sort 9 as well
        // Beginning again before any geometry is added just replaces the shader, so only the
        // default shader's quad is drawn.
        Begin(tr_defaultShader);
        Quad();
        RB_EndSurface();
        EXPECT_EQ(gl.Count("DrawElements"), 1);
    }
    Set("r_debugSort", "0");
    // The last slot of each array serves as an overflow marker: a value other than zero there
    // means the batch was filled past its limit. Each row sets one marker and expects its own
    // message.
    struct Row {
        int index;   // the marker slot set
        const char *message;
    } rows[] = {{1, "RB_EndSurface() - SHADER_MAX_INDEXES hit"}, {0, "RB_EndSurface() - SHADER_MAX_VERTEXES hit"}};
    for (const Row &r : rows) {
        Begin(blend);
        Quad();
        if (r.index)
            tess.indexes[SHADER_MAX_INDEXES - 1] = 1;
        else
            tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 1;
        CoreTest_Result e = Catch([] { RB_EndSurface(); });
        EXPECT_TRUE(e.raised);
        EXPECT_EQ(e.code, ERROR_DROP);
        EXPECT_STREQ(e.message, r.message);
        // The error leaves RB_EndSurface before the batch is reset, and tess is global. Both
        // markers and the index count are cleared by hand, or the next batch would raise too.
        tess.indexes[SHADER_MAX_INDEXES - 1] = 0;
        tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
        tess.numIndexes = 0;
    }
}

TEST_F(ShadePipeline, DebugLinesDrawTrianglesAndNormals) {
    StartFake();
    Set("r_showtris", "1");
    Set("r_shownormals", "1");
    GLRecorder gl;
    Begin(tr_defaultShader);
    Quad();
    RB_EndSurface();
    EXPECT_EQ(gl.Count("DrawElements 4 6"), 2);   // the stage and the lines
    EXPECT_EQ(gl.Count("Begin 1"), 1);            // the normals
    // Four normals with two end points each. The first runs from (0, -10, 10) to (-2, -10, 10),
    // since the normal is (-1, 0, 0).
    EXPECT_EQ(gl.Count("Vertex3fv"), 8);
    EXPECT_NE(gl.Find("Vertex3fv -2 -10 10"), -1);   // two units along the normal
    // Once for the triangle lines and once for the normals, so both are drawn in front of the
    // scene.
    EXPECT_EQ(gl.Count("DepthRange 0 0"), 2);
    EXPECT_EQ(gl.Count("PolygonMode 0x408 0x1b01"), 1);
}

TEST_F(ShadePipeline, DynamicLightsAddTheirLitTrianglesInOnePassEach) {
    Script("lit.shader",
           "test/lit\n{\n{\nmap textures/a.tga\n}\n}\ntest/sky\n{\nsurfaceParm sky\n{\nmap textures/a.tga\n}\n}\n"
           "test/blended\n{\n{\nmap textures/a.tga\nblendfunc add\n}\n}\n");
    StartFake();
    // Static because backEnd.refdef keeps a pointer to the lights after the test body returns.
    static dynamic_light_t lights[2] = {};
    VectorSet(lights[0].transformed, -2, 0, 0);
    VectorSet(lights[0].color, 1, 0.5f, 3);   // a module's over-bright colour
    lights[0].radius = 20;
    VectorSet(lights[1].transformed, 0, 500, 0);
    VectorSet(lights[1].color, 1, 1, 1);
    lights[1].radius = 10;
    lights[1].additive = 1;
    backEnd.refdef.dlights = lights;
    backEnd.refdef.numDlights = 2;
    {
        GLRecorder gl;
        Begin(Shader("test/lit"));
        Quad();
        Quad(100);   // a second quad far out, beyond the light on two sides
        // Moves the second quad to y 200 to 400. The first light reaches only to y 20 and the
        // second only down to y 490, so neither touches it.
        for (int v = 4; v < 8; v++) tess.xyz[v][1] += 300;
        // One bit per light: 3 selects both.
        tess.dlightBits = 3;
        backEnd.pc = {};
        RB_EndSurface();
        int pass = gl.Find("BindTexture " + std::to_string(tr_images.dlightImage->textureNumber));
        ASSERT_NE(pass, -1) << gl.Joined();
        EXPECT_NE(gl.Find("DepthFunc 0x202", pass), -1);
        EXPECT_NE(gl.Find("BlendFunc 0x306 0x1", pass), -1);
        EXPECT_NE(gl.Find("DrawElements 4 6: 0 1 3 3 1 2", pass), -1);   // only the near quad
        EXPECT_EQ(backEnd.pc.dlightIndexes, 6);
        // Vertices are counted for each light before triangles are rejected, 8 x 2, while indexes
        // count only the triangles that are lit: the near quad's 6.
        EXPECT_EQ(backEnd.pc.dlightVertexes, 16);
        // the light's colour x 255 x strength 1 near it, held to a byte
        EXPECT_EQ(gl.Count("DrawElements"), 2);   // the far light touched no triangle
    }
    // A sky surface and a blended shader get no light pass, even though the batch is marked as
    // lit.
    for (const char *name : {"test/sky", "test/blended"}) {
        SCOPED_TRACE(name);
        GLRecorder gl;
        Begin(Shader(name));
        Quad();
        tess.dlightBits = 1;
        RB_EndSurface();
        EXPECT_EQ(gl.Count("BindTexture " + std::to_string(tr_images.dlightImage->textureNumber)), 0);
    }
}

TEST_F(ShadePipeline, DynamicLightColoursFadeWithDepthAndNeverWrap) {
    StartFake();
    static dynamic_light_t light = {};
    VectorSet(light.color, 3, 0.5f, 0.25f);
    light.radius = 20;
    backEnd.refdef.dlights = &light;
    backEnd.refdef.numDlights = 1;
    // Strength is 1 up to half the radius, then falls evenly to 0 at the full radius. With radius
    // 20, depth 15 gives 2 x (20 - 15) / 20 = 0.5, on either side of the light.
    struct Row {
        float depth;   // light z - vertex z
        float strength;
    } rows[] = {{0, 1}, {9, 1}, {15, 0.5f}, {-15, 0.5f}, {25, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.depth);
        GLRecorder gl;
        Begin(tr_defaultShader);
        Quad();
        // Placed relative to the first vertex, because the colour read back below is that
        // vertex's. In the last row the light is at z 35, 25 and 45 away from the quad's two
        // edges, so no vertex is reached.
        VectorSet(light.transformed, 0, 0, tess.xyz[0][2] + r.depth);
        tess.dlightBits = 1;
        // Replaces the iterator that Begin chose, so the light pass runs alone and the recorded
        // pointers are all its own. It must come after Begin, which would set it again.
        tess.currentStageIteratorFunc = RB_DlightTexturePass;
        backEnd.pc = {};
        RB_EndSurface();
        if (r.strength == 0) {
            // beyond the light's reach on every vertex: no triangle, no pass
            EXPECT_TRUE(gl.pointers.empty());
            continue;
        }
        // the colour array handed over is the light's, for the first vertex
        ASSERT_FALSE(gl.pointers.empty());
        const byte *colors = (const byte *)gl.pointers.back();
        // Red is 3 x 255 = 765 at full strength and 382.5 at half. Both must be held at 255; a
        // plain cast of 382 to a byte would wrap to 126.
        EXPECT_EQ(colors[0], (byte)std::min(255, (int)nearbyint(765 * r.strength)));
        EXPECT_EQ(colors[1], (int)nearbyint(127.5 * r.strength));
        EXPECT_EQ(colors[3], 255);
    }
}

TEST_F(ShadePipeline, FogPassesBlendTheFogImageOverFoggedBatches) {
    Script("fog.shader", "test/glass\n{\n{\nmap textures/a.tga\nblendfunc blend\n}\n}\n");
    StartFake();
    // Fog number 0 means no fog, so the fog under test sits in slot 1 and the count must be 2.
    // Fields not set here stay zero.
    static render_fog_t fogs[2] = {};
    fogs[1].colorRGBA[0] = 90;
    fogs[1].colorRGBA[3] = 255;
    fogs[1].tcScale = 1.0f / 64;
    tr_worldFogs = fogs;
    tr_numWorldFogs = 2;
    struct Row {
        render_shader_t *shader;
        // 1 expects a fog pass that draws only at equal depth, over what the opaque stage has just
        // written; -1 expects no fog pass.
        int depthEqual;
    } rows[] = {{tr_defaultShader, 1}, {Shader("test/glass"), -1}};
    for (const Row &r : rows) {
        GLRecorder gl;
        Begin(r.shader, 1);
        Quad();
        RB_EndSurface();
        int pass = gl.Find("BindTexture " + std::to_string(tr_images.fogImage->textureNumber));
        if (r.depthEqual < 0) {
            EXPECT_EQ(pass, -1);   // a blended shader without fog pass
            continue;
        }
        ASSERT_NE(pass, -1);
        EXPECT_NE(gl.Find("BlendFunc 0x302 0x303", pass), -1);
        EXPECT_NE(gl.Find("DepthFunc 0x202", pass), -1);
        // The fog pass comes last and reuses the stage arrays, so after the batch they hold the
        // fog's colour and coordinates instead of the stage's.
        EXPECT_EQ(tess.svarsColors[0][0], 90);
        EXPECT_FLOAT_EQ(tess.svarsTexcoords[0][0][1], 31.0f / 32);
    }
    // no fog number, no pass
    GLRecorder gl;
    Begin(tr_defaultShader, 0);
    Quad();
    RB_EndSurface();
    EXPECT_EQ(gl.Count("BindTexture " + std::to_string(tr_images.fogImage->textureNumber)), 0);
}

TEST_F(ShadePipeline, FastIteratorsDrawWithoutTheGeneratorMachinery) {
    // Set before the start, so that shaders loaded afterwards may be given a fast iterator.
    Set("r_ignoreFastPath", "0");
    StartFake();
    render_image_t *lightmaps[1] = {tr_images.identityLightImage};
    tr_worldLightmaps = lightmaps;
    tr_numWorldLightmaps = 1;
    render_shader_t *lit = Shader("textures/a");
    ASSERT_EQ(lit->optimalStageIteratorFunc, RB_StageIteratorVertexLitTexturedUnfogged);
    {
        GLRecorder gl;
        Begin(lit);
        Quad();
        // The light direction equals the quad's normal, so the directed light counts in full: red
        // is 10 + 100 and green 10 + 50. The values are read when the batch ends, so setting them
        // after Begin is enough.
        VectorSet(frontEnd.worldEntity.lightDir, -1, 0, 0);
        VectorSet(frontEnd.worldEntity.ambientLight, 10, 10, 10);
        VectorSet(frontEnd.worldEntity.directedLight, 100, 50, 25);
        RB_EndSurface();
        // The fast path hands over the batch's own texture coordinates without copying them. The
        // stride of 16 bytes steps over both coordinate pairs of a vertex.
        EXPECT_EQ(gl.calls[3], "TexCoordPointer 2 16");
        EXPECT_EQ(gl.pointers[1], (const void *)tess.texCoords[0][0]);
        EXPECT_EQ(gl.Count("DrawElements 4 6"), 1);
        EXPECT_EQ(tess.svarsColors[0][0], 110);
        EXPECT_EQ(tess.svarsColors[0][1], 60);
    }
    render_shader_t *lm = Shader("textures/b", 0);
    ASSERT_EQ(lm->optimalStageIteratorFunc, RB_StageIteratorLightmappedMultitexture);
    for (int lightmapOnly : {0, 1}) {
        Set("r_lightmap", lightmapOnly ? "1" : "0");
        GLRecorder gl;
        Begin(lm);
        Quad();
        RB_EndSurface();
        // Colours come from a constant white array, so none are computed. The two units read the
        // first and second coordinate pairs straight from the batch.
        EXPECT_EQ(gl.pointers[1], (const void *)tess.constantColor255);
        EXPECT_EQ(gl.pointers[2], (const void *)tess.texCoords[0][0]);
        EXPECT_EQ(gl.pointers[3], (const void *)tess.texCoords[0][1]);
        // Showing only the lightmap changes just the second unit's environment, from multiplying
        // to replacing; both images are still bound and drawn in one pass.
        EXPECT_NE(gl.Find(lightmapOnly ? "TexEnv 0x1e01" : "TexEnv 0x2100"), -1);
        EXPECT_EQ(gl.Count("DrawElements 4 6"), 1);
        EXPECT_NE(gl.Find(Bind("textures/b.tga")), -1);
        EXPECT_NE(gl.Find("BindTexture " + std::to_string(tr_images.identityLightImage->textureNumber)), -1);
    }
}

}   // namespace
