// The command queue and the back end on the stand-in driver, which records every GL call:
// the state cache issues no redundant call and refuses bad state, pictures batch by shader,
// the list's room and its end, the frame's start and end, raw frames and their checks.
#include "renderer_harness.h"

#include <functional>
#include <string.h>

// Drives the GL state functions directly and whole frames through BeginFrame, the draw calls and
// FinishFrame, then compares what reached the driver with what was asked. A test sets the cvars
// that must be known at start, calls StartFake, and usually resets the recorder so that start-up
// calls stay out of the counts. Results are read from the recorded calls, from renderer globals
// such as glState, tess, frontEnd and backEndData, and from the captured prints. Those globals and
// the record last for the whole test, so later steps build on earlier ones and their order
// matters.
void Com_ResetErrorState(void);   // the core's own

namespace {

class BackEnd : public RendererTest {
protected:
    // The driver is chosen here but not started, which leaves a test free to set cvars before
    // StartFake. The tests for r_logFile, r_smp and r_clear rely on that gap.
    void SetUp() override {
        RendererTest::SetUp();
        UseFakeDriver();
    }
    void StartFake() {
        Bind();
        Start();
    }
    std::string Calls() const { return FakeGLCalls(); }
    // FakeGL() is not const, so the cast lets the const readers use it. Nothing is changed through
    // it here.
    std::string FakeGLCalls() const { return const_cast<BackEnd *>(this)->FakeGL()->Calls(); }
    int Count(const char *name) { return FakeGL()->Count(name); }
    // The error state is reset after every catch, so a loop can raise one drop error per row
    // without the previous one still standing. A body that raises nothing also comes back here,
    // which is why callers check the result.
    CoreTest_Result Catch(std::function<void()> body) {
        CoreTest_Result r = CoreTest_Catch(body);
        Com_ResetErrorState();
        return r;
    }
    // The image must be on disk before the name is registered. The name goes in without its
    // extension, and a solid 4 by 4 picture is enough because the tests look at batches and not at
    // texels.
    int Picture(const char *name) {
        WriteGameFile(std::string(name) + ".tga", imagewriter::WriteTga(imagewriter::Solid(4, 4, 200, 100, 50)));
        return re->RegisterShaderNoMipmaps(name);
    }
    // Looks the block up at each call. With two blocks the index moves at the end of a frame, so a
    // reference kept from before FinishFrame may then belong to the other list.
    render_command_list_t &List() { return backEndData[frontEnd.dataBlockIndex]->commands; }
};

TEST_F(BackEnd, StateChangesIssueOnlyWhatDiffers) {
    StartFake();
    // Every row starts from the state the row before it left, so rows can't be reordered or
    // removed alone. The calls show that whole groups of bits are compared: going from one blend
    // pair to another sends glEnable( 0xbe2 ) again although blending is already on, because the
    // blend bits as a group differ.
    struct Case {
        unsigned bits;
        const char *calls;   // what GL sees, in order
    } cases[] = {
        {GLSTATE_DEPTHTEST_DISABLE | GLSTATE_DEPTHMASK_TRUE, ""},   // the default state
        {GLSTATE_DEPTHTEST_DISABLE | GLSTATE_DEPTHMASK_TRUE, ""},
        {GLSTATE_DEPTHMASK_TRUE, "glEnable( 0xb71 )\n"},
        {GLSTATE_DEPTHMASK_TRUE | GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA,
         "glEnable( 0xbe2 )\nglBlendFunc( 0x302, 0x303 )\n"},
        {GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ZERO | GLSTATE_DEPTHFUNC_EQUAL,
         "glDepthFunc( 0x202 )\nglEnable( 0xbe2 )\nglBlendFunc( 0x306, 0x0 )\nglDepthMask( 0 )\n"},
        {GLSTATE_SRCBLEND_ALPHA_SATURATE | GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA | GLSTATE_POLYMODE_LINE,
         "glDepthFunc( 0x203 )\nglEnable( 0xbe2 )\nglBlendFunc( 0x308, 0x305 )\nglPolygonMode( 0x408, 0x1b01 )\n"},
        {GLSTATE_ATEST_GT_0,
         "glDisable( 0xbe2 )\nglPolygonMode( 0x408, 0x1b02 )\nglEnable( 0xbc0 )\nglAlphaFunc( 0x204, 0 )\n"},
        {GLSTATE_ATEST_LT_80, "glEnable( 0xbc0 )\nglAlphaFunc( 0x201, 0.5 )\n"},
        {GLSTATE_ATEST_GE_80, "glEnable( 0xbc0 )\nglAlphaFunc( 0x206, 0.5 )\n"},
        {GLSTATE_ATEST_GT_0 | GLSTATE_ATEST_LT_80, ""},   // no such test: GL is left as it was
        {GLSTATE_DEPTHTEST_DISABLE, "glDisable( 0xb71 )\nglDisable( 0xbc0 )\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bits);
        // Clears the record only. The cached glState stays, and that is what the next row is
        // compared with.
        FakeGL()->Reset();
        GL_State(c.bits);
        EXPECT_EQ(Calls(), c.calls);
        // The bits are stored even for the alpha test pair that issues no call. That is why the
        // last row still sees a difference there and sends glDisable( 0xbc0 ).
        EXPECT_EQ(glState.glStateBits, c.bits);
    }
}

TEST_F(BackEnd, InvalidStateIsADropError) {
    StartFake();
    // A blend needs both halves: a source without a destination is refused, and so is the reverse.
    // The rows with 0xA and 0x90 give one half a value outside the known ones while the other half
    // is valid, so the message tells which half was at fault.
    struct Case {
        std::function<void()> call;
        const char *message;
    } cases[] = {
        {[] { GL_State(GLSTATE_DSTBLEND_ONE); }, "GL_State: invalid src blend state bits\n"},
        {[] { GL_State(0xA | GLSTATE_DSTBLEND_ONE); }, "GL_State: invalid src blend state bits\n"},
        {[] { GL_State(GLSTATE_SRCBLEND_SRC_ALPHA); }, "GL_State: invalid dst blend state bits\n"},
        {[] { GL_State(GLSTATE_SRCBLEND_ONE | 0x90); }, "GL_State: invalid dst blend state bits\n"},
        {[] { GL_TexEnv(7); }, "GL_TexEnv: invalid env '7' passed\n"},
        {[] { GL_SelectTexture(2); }, "GL_SelectTexture: unit = 2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        CoreTest_Result r = Catch(c.call);
        EXPECT_TRUE(r.raised);
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_STREQ(r.message, c.message);
    }
}

TEST_F(BackEnd, TexturesUnitsAndCullingAreCached) {
    Set("r_logFile", "1");
    StartFake();
    FakeGL()->Reset();
    // The second bind of the same image must be swallowed, hence one call for two binds. A bind
    // also stamps the image with the current frame number.
    GL_Bind(tr_images.whiteImage);
    GL_Bind(tr_images.whiteImage);
    EXPECT_EQ(Count("glBindTexture"), 1);
    EXPECT_EQ(tr_images.whiteImage->frameUsed, frontEnd.frameCount);
    // A null image is not an error: it warns and binds the default image instead, so drawing can
    // go on.
    GL_Bind(nullptr);
    EXPECT_EQ(PrintLevel("GL_Bind: NULL image\n"), PRINT_WARNING);
    EXPECT_EQ(glState.currenttextures[0], tr_images.defaultImage->textureNumber);
    // With r_nobind on, the image asked for is replaced by the dlight image, and the cache holds
    // the number of the texture really bound.
    Set("r_nobind", "1");
    GL_Bind(tr_images.whiteImage);
    EXPECT_EQ(glState.currenttextures[0], tr_images.dlightImage->textureNumber);
    Set("r_nobind", "0");

    // Unit 0 is current after the start, so 1, 1, 0 makes two changes. Each change moves the
    // server unit and the client unit together, which gives two calls of both kinds.
    GL_SelectTexture(1);
    GL_SelectTexture(1);
    GL_SelectTexture(0);
    EXPECT_EQ(Count("glActiveTextureARB"), 2);
    EXPECT_EQ(Count("glClientActiveTextureARB"), 2);

    GL_TexEnv(GL_ADD);
    GL_TexEnv(GL_ADD);
    EXPECT_EQ(Count("glTexEnvf"), 1);

    FakeGL()->Reset();
    // No culling type has this value, so the first request below can't match the cache and must
    // reach GL.
    glState.faceCulling = -1;
    GL_SetCulling(CT_FRONT_SIDED);
    GL_SetCulling(CT_FRONT_SIDED);
    GL_SetCulling(CT_BACK_SIDED);
    GL_SetCulling(CT_TWO_SIDED);
    // In a mirror the winding turns round, so front-sided now culls 0x405 where it culled 0x404
    // before. The two-sided request just before makes the type differ from the cached one,
    // otherwise this call could be absorbed.
    backEnd.viewParms.isMirror = 1;
    GL_SetCulling(CT_FRONT_SIDED);
    EXPECT_EQ(Calls(), "glEnable( 0xb44 )\nglCullFace( 0x404 )\nglEnable( 0xb44 )\nglCullFace( 0x405 )\n"
                       "glDisable( 0xb44 )\nglEnable( 0xb44 )\nglCullFace( 0x405 )\n");

    KGL_SetLogging(0);
    // The log is read after logging has been switched off. It must show the server call followed
    // at once by the client call for both units.
    std::string log = dir_.read("gl.log");
    EXPECT_NE(log.find("glActiveTextureARB( GL_TEXTURE1_ARB )\nglClientActiveTextureARB( GL_TEXTURE1_ARB )\n"),
              std::string::npos);
    EXPECT_NE(log.find("glActiveTextureARB( GL_TEXTURE0_ARB )\nglClientActiveTextureARB( GL_TEXTURE0_ARB )\n"),
              std::string::npos);
}

TEST_F(BackEnd, PicturesOfOneShaderAreDrawnInOneBatch) {
    StartFake();
    int a = Picture("gfx/a"), b = Picture("gfx/b");
    re->BeginFrame(0);   // the registration's own first picture goes with this frame
    re->FinishFrame(nullptr, nullptr);
    FakeGL()->Reset();
    re->BeginFrame(0);
    // Null asks for the default colour, which is why the alpha checked at the end is 255.
    re->SetDrawColor(nullptr);
    re->DrawStretchPic(0, 0, 10, 10, 0, 0, 1, 1, a);
    re->DrawStretchPic(20, 0, 10, 10, 0, 0, 1, 1, a);
    re->DrawStretchPic(40, 0, 10, 10, 0, 0, 1, 1, b);
    re->FinishFrame(nullptr, nullptr);
    std::string calls = Calls();
    // Mode 4 is GL_TRIANGLES and a picture is two triangles, so six indexes. The two pictures of
    // the first shader give 12 in one call, and the change to the second shader ends that batch
    // and leaves 6 for the next.
    size_t first = calls.find("glDrawElements( 4, 12 )");
    ASSERT_NE(first, std::string::npos) << calls;
    EXPECT_NE(calls.find("glDrawElements( 4, 6 )", first), std::string::npos);
    EXPECT_EQ(Count("glDrawElements"), 2);
    // the last batch holds the last picture's corners, in the 2-D colour
    EXPECT_EQ(tess.xyz[0][0], 40);
    // The right edge is 40 + 10 and the bottom edge 0 + 10. The arrays can still be read after the
    // frame because drawing a batch leaves its contents in place.
    EXPECT_EQ(tess.xyz[1][0], 50);
    EXPECT_EQ(tess.xyz[2][1], 10);
    EXPECT_EQ(tess.texCoords[2][0][0], 1);
    // Indexes count from the start of their own batch. Had the third picture joined the first two,
    // its corners would follow eight others and this would be 8 + 3 = 11.
    EXPECT_EQ(tess.indexes[0], 3u);
    EXPECT_EQ(tess.indexes[5], 1u);
    EXPECT_EQ(tess.vertexColors[2][3], 255);

    // a handle out of range draws the default shader, with a warning
    rt_prints.clear();
    re->BeginFrame(0);
    re->DrawStretchPic(0, 0, 1, 1, 0, 0, 1, 1, 999);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(PrintLevel("R_GetShaderByHandle: out of range hShader '999'\n"), PRINT_WARNING);
}

TEST_F(BackEnd, ACommandThatLeavesNoRoomForTheEndIsDropped) {
    StartFake();
    render_command_list_t &list = List();
    list.used = 0;
    // Four bytes are held back for the end marker. With room for 262144 bytes this takes 262040,
    // so 100 more reach 262140 exactly, while 101 would reach 262141. A refused request must leave
    // the used count alone.
    EXPECT_NE(R_GetCommandBuffer(MAX_RENDER_COMMANDS - 4 - 100), nullptr);
    EXPECT_EQ(R_GetCommandBuffer(101), nullptr);   // would leave 3 bytes
    EXPECT_EQ(list.used, MAX_RENDER_COMMANDS - 4 - 100);
    EXPECT_NE(R_GetCommandBuffer(100), nullptr);   // exactly 4 left
    EXPECT_EQ(list.used, MAX_RENDER_COMMANDS - 4);
    EXPECT_EQ(R_GetCommandBuffer(1), nullptr);
    list.used = 0;
    // A request above 262140 bytes can't fit even in an empty list, so it ends the program instead
    // of returning null. The used count is set to 0 first to show that the size alone decides. The
    // exit happens in a child process, so the test itself goes on.
    EXPECT_EXIT(R_GetCommandBuffer(MAX_RENDER_COMMANDS - 3), testing::ExitedWithCode(1),
                "R_GetCommandBuffer: bad size 262141");
}

TEST_F(BackEnd, AFullListIsStillRunAndTheNextFrameStartsEmpty) {
    StartFake();
    re->BeginFrame(0);
    // Fill the list with real commands up to the room of the end marker alone: after the
    // draw buffer (8 bytes), 13105 colours (20 bytes each) and 4 more draw buffers.
    render_command_list_t &list = List();
    // The sum below depends on the frame having queued just this one command: 8 + 13105 * 20 + 4 *
    // 8 = 262140, which leaves the four bytes of the marker.
    ASSERT_EQ(list.used, (int)sizeof(draw_buffer_command_t));
    const float colour[4] = {1, 1, 1, 1};
    for (int i = 0; i < 13105; i++) re->SetDrawColor(colour);
    for (int i = 0; i < 4; i++) {
        auto *cmd = (draw_buffer_command_t *)R_GetCommandBuffer(sizeof(draw_buffer_command_t));
        ASSERT_NE(cmd, nullptr);
        cmd->commandId = RC_DRAW_BUFFER;
        cmd->buffer = GL_BACK;
    }
    ASSERT_EQ(list.used, MAX_RENDER_COMMANDS - 4);
    FakeGL()->Reset();
    re->FinishFrame(nullptr, nullptr);
    // One draw buffer from BeginFrame and the four added by hand. The swap command found no room
    // and was dropped, but the list was still closed and run.
    EXPECT_EQ(Count("glDrawBuffer"), 5);   // the frame's commands ran
    EXPECT_EQ(List().used, 0);
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(Count("glDrawBuffer"), 6);
    EXPECT_EQ(Count("glFinish"), 1);   // only the second frame had its swap
}

TEST_F(BackEnd, AForcedThreadSettingNeverSwitchesToAMissingBlock) {
    StartFake();
    // The second block is made at start and only when r_smp is set by then. Turning the cvar on
    // later must not move the index to 1, where the pointer is null.
    ASSERT_EQ(backEndData[1], nullptr);
    Set("r_smp", "1");   // as a module's forced set would
    for (int frame = 0; frame < 3; frame++) {
        re->BeginFrame(0);
        re->FinishFrame(nullptr, nullptr);
        EXPECT_EQ(frontEnd.dataBlockIndex, 0);
    }
}

TEST_F(BackEnd, TheBlocksAlternateWhenTheThreadIsAskedFor) {
    Set("r_smp", "1");
    Set("r_showSmp", "1");
    StartFake();
    ASSERT_NE(backEndData[1], nullptr);
    ASSERT_EQ(glConfig.smpActive, 1);
    re->BeginFrame(0);   // the first frame also applies the new settings, each with a wait
    re->FinishFrame(nullptr, nullptr);
    // The thread has to be idle before the prints and the record are cleared, or calls of the
    // first frame could land in the new counts. The index may be 0 or 1 here, so the loop checks
    // against it: from 1 the frames give 0, 1, 0, 1.
    R_WaitForBackEnd();
    int first = frontEnd.dataBlockIndex;
    rt_prints.clear();
    FakeGL()->Reset();
    for (int frame = 0; frame < 4; frame++) {
        re->BeginFrame(0);
        re->FinishFrame(nullptr, nullptr);
        EXPECT_EQ(frontEnd.dataBlockIndex, (first + frame + 1) & 1);
    }
    // Waits again so that the last list has run before anything is counted. Five lists against
    // four draw buffers means that one list carried no frame.
    R_WaitForBackEnd();
    int marks = 0;
    for (const RendererPrint &p : rt_prints)
        if (p.text == "." || p.text == "R") marks++;
    EXPECT_EQ(marks, 5) << AllPrints();   // one per list handed over
    EXPECT_EQ(Count("glDrawBuffer"), 4);
}

TEST_F(BackEnd, SkippingTheBackEndRunsNoList) {
    StartFake();
    Set("r_skipBackEnd", "1");
    FakeGL()->Reset();
    for (int frame = 0; frame < 2; frame++) {
        re->BeginFrame(0);
        re->FinishFrame(nullptr, nullptr);
    }
    EXPECT_EQ(Count("glDrawBuffer"), 0);
    // The front end keeps counting frames while the lists are thrown away. The single draw buffer
    // after the switch goes back shows that the skipped lists were not saved up: it would be 3
    // otherwise.
    EXPECT_EQ(frontEnd.frameCount, 2);
    Set("r_skipBackEnd", "0");
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_EQ(Count("glDrawBuffer"), 1) << Calls();
}

TEST_F(BackEnd, FrameTimesAreHandedOutOnceAndKeptUntilAsked) {
    StartFake();
    // The first FinishFrame passes null and so leaves the time standing: 7 + 5 = 12 is handed out
    // by the second, and the third finds 0. The back end's time may be 0 on a driver that does no
    // work, so it is only checked for not being negative.
    frontEnd.frontEndMsec = 7;
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    frontEnd.frontEndMsec += 5;
    int front = -1, back = -1;
    re->BeginFrame(0);
    re->FinishFrame(&front, &back);
    EXPECT_EQ(front, 12);
    EXPECT_GE(back, 0);
    re->BeginFrame(0);
    re->FinishFrame(&front, nullptr);
    EXPECT_EQ(front, 0);
}

TEST_F(BackEnd, ADrawBufferCommandClearsWhenAsked) {
    Set("r_clear", "1");
    Set("r_drawBuffer", "gl_front");
    StartFake();
    FakeGL()->Reset();
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    // The clear must follow the choice of buffer, as it acts on the buffer then selected. 0x4100
    // is the colour bit 0x4000 with the depth bit 0x100.
    EXPECT_NE(Calls().find("glDrawBuffer( 0x404 )\nglClearColor\nglClear( 0x4100 )\n"), std::string::npos) << Calls();
}

TEST_F(BackEnd, RawFramesCheckTheirScratchImageAndSize) {
    StartFake();
    static byte data[256 * 256 * 4];
    // Each row breaks one rule and keeps the others, so the message names the check that failed.
    // Slots 0 to 31 are valid, which makes 32 and -1 the nearest bad ones. 4096 is a power of two
    // and fails on its size alone.
    struct Case {
        int cols, rows, client;
        const byte *data;
        const char *message;
    } cases[] = {
        {320, 256, 0, data, "Draw_StretchRaw: size not a power of 2: 320 by 256"},
        {0, 16, 0, data, "Draw_StretchRaw: size not a power of 2: 0 by 16"},
        {16, 16, 32, data, "Draw_StretchRaw: bad scratch image 32"},
        {16, 16, -1, data, "Draw_StretchRaw: bad scratch image -1"},
        {16, 16, 0, nullptr, "Draw_StretchRaw: NULL data"},
        {4096, 16, 0, data, "Draw_StretchRaw: bad size 4096 by 16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        CoreTest_Result r = Catch([&] { re->DrawStretchRaw(0, 0, 10, 10, c.cols, c.rows, c.data, c.client, 1); });
        EXPECT_EQ(r.code, ERROR_DROP);
        EXPECT_STREQ(r.message, c.message);
    }
    CoreTest_Result r = Catch([&] { re->UploadCinematicFrame(0, 0, 16, 16, data, 40, 1); });
    EXPECT_STREQ(r.message, "RE_UploadCinematicFrame: bad scratch image 40");

    // A new size makes the image again; the same size is replaced when dirty, else kept.
    FakeGL()->Reset();
    re->UploadCinematicFrame(0, 0, 64, 32, data, 5, 0);
    re->UploadCinematicFrame(0, 0, 64, 32, data, 5, 1);
    re->UploadCinematicFrame(0, 0, 64, 32, data, 5, 0);
    // Equal positions mean that the first glTexImage2D is the one with the new size. The count on
    // the next line is needed as well, since two failed searches would also be equal.
    EXPECT_EQ(Calls().find("glTexImage2D( 0, 0x8051, 64, 32 )"), Calls().find("glTexImage2D"));
    EXPECT_EQ(Count("glTexImage2D"), 1);
    EXPECT_EQ(Count("glTexSubImage2D"), 1);
    EXPECT_EQ(tr_images.scratchImages[5]->uploadWidth, 64);
}

TEST_F(BackEnd, TheEndOfRegistrationDrawsEveryImageOnce) {
    StartFake();
    FakeGL()->Reset();
    rt_prints.clear();
    re->FinishRegistration();
    // One bind may be missing because the image drawn first can already be the bound one. The
    // quads are not cached, so glBegin must match the number of images exactly.
    EXPECT_GE(Count("glBindTexture"), tr_images.numImages - 1);
    EXPECT_EQ(Count("glBegin"), tr_images.numImages);
    EXPECT_TRUE(Printed(" msec to draw all images\n"));
}

TEST_F(BackEnd, OverdrawIsMeasuredOnlyWithEnoughStencilAndNoStencilShadows) {
    StartFake();
    Set("r_measureOverdraw", "1");
    Set("cg_shadows", "2");
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(Printed("Warning: stencil shadows and overdraw measurement are mutually exclusive\n"));
    EXPECT_STREQ(Cvar_StringValue("r_measureOverdraw"), "0");

    Set("cg_shadows", "1");
    // The refusal before has put the cvar back to 0, so it is set again for the next condition,
    // this time with shadows that don't use the stencil.
    Set("r_measureOverdraw", "1");
    glConfig.pixelStencilBits = 2;
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    EXPECT_TRUE(Printed("Warning: not enough stencil bits to measure overdraw: 2\n"));

    glConfig.pixelStencilBits = 8;
    Set("r_measureOverdraw", "1");
    Set("r_speeds", "1");
    FakeGL()->Reset();
    rt_prints.clear();
    re->BeginFrame(0);
    re->FinishFrame(nullptr, nullptr);
    std::string calls = Calls();
    EXPECT_NE(calls.find("glEnable( 0xb90 )"), std::string::npos);
    // the swap read the stencil buffer (the stand-in fills it with 0x40): the sum of its
    // bytes over the window's pixels is the frame's figure
    EXPECT_NE(calls.find("glReadPixels( 0, 0, 640, 480, 0x1901 )"), std::string::npos) << calls;
    // 640 * 480 bytes of 0x40 add up to 64 * 307200, and divided by the 307200 pixels that is
    // 64.00. The figure is printed with the r_speeds line, so that cvar has to be on.
    EXPECT_TRUE(Printed(" mtex 64.00 dc\n")) << AllPrints();
    Set("r_speeds", "0");
    Set("r_measureOverdraw", "0");
    re->BeginFrame(0);
    EXPECT_NE(Calls().find("glDisable( 0xb90 )"), std::string::npos);
    re->FinishFrame(nullptr, nullptr);
}

}   // namespace
