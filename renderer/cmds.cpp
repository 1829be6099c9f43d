// The render command queue: producers append fixed-layout records to the command list of
// the back-end data block the front end fills, and the end of a frame hands the list to
// the back end (run at once, or by the back-end thread while the front end fills the
// other block).
#include "renderer/renderer_local.h"

#include <string.h>

void *R_GetCommandBuffer(int bytes) {
    render_command_list_t *cmdList = &backEndData[frontEnd.dataBlockIndex]->commands;
    // Room must remain for the end-of-list marker.
    if (cmdList->used + bytes + 4 > MAX_RENDER_COMMANDS) {
        if (bytes > MAX_RENDER_COMMANDS - 4) R_Error(ERROR_FATAL, "R_GetCommandBuffer: bad size %i", bytes);
        return nullptr;
    }
    cmdList->used += bytes;
    return cmdList->cmds + cmdList->used - bytes;
}

void R_QueueDrawSurfs(draw_surface_t *drawSurfs, int numDrawSurfs) {
    auto *cmd = (draw_surfs_command_t *)R_GetCommandBuffer(sizeof(draw_surfs_command_t));
    if (!cmd) return;
    cmd->commandId = RC_DRAW_SURFS;
    cmd->drawSurfs = drawSurfs;
    cmd->numDrawSurfs = numDrawSurfs;
    cmd->refdef = frontEnd.refdef;
    cmd->viewParms = frontEnd.viewParms;
}

void RE_SetDrawColor(const float *rgba) {
    if (!frontEnd.registered) return;
    auto *cmd = (set_color_command_t *)R_GetCommandBuffer(sizeof(set_color_command_t));
    if (!cmd) return;
    cmd->commandId = RC_SET_COLOR;
    for (int i = 0; i < 4; i++) cmd->color[i] = rgba ? rgba[i] : 1.0f;
}

void RE_DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int hShader) {
    if (!frontEnd.registered) return;
    auto *cmd = (stretch_pic_command_t *)R_GetCommandBuffer(sizeof(stretch_pic_command_t));
    if (!cmd) return;
    cmd->commandId = RC_STRETCH_PIC;
    cmd->shader = R_GetShaderByHandle(hShader);
    cmd->x = x;
    cmd->y = y;
    cmd->w = w;
    cmd->h = h;
    cmd->s1 = s1;
    cmd->t1 = t1;
    cmd->s2 = s2;
    cmd->t2 = t2;
}

// ---------------------------------------------------------------- frames

// The swap reads the stencil buffer into this while the overdraw is measured; it is taken
// here, on the main thread, because the back-end thread may not take memory.
void R_ReserveOverdrawBuffer(void) {
    int bytes = glConfig.windowWidth * glConfig.windowHeight;
    if (rb_overdrawBuffer && rb_overdrawBufferSize >= bytes) return;
    R_ReleaseOverdrawBuffer();
    rb_overdrawBuffer = (byte *)ri.Malloc(bytes);
    rb_overdrawBufferSize = bytes;
}

void R_ReleaseOverdrawBuffer(void) {
    if (rb_overdrawBuffer) ri.Free(rb_overdrawBuffer);
    rb_overdrawBuffer = nullptr;
    rb_overdrawBufferSize = 0;
}

void RE_BeginFrame(int stereoFrame) {
    if (!frontEnd.registered) return;
    frontEnd.frameCount++;
    glState.finishCalled = 0;
    frontEnd.frameSceneNum = 0;

    if (r_measureOverdraw->integer) {
        if (glConfig.pixelStencilBits < 4) {
            ri.Printf(PRINT_ALL, "Warning: not enough stencil bits to measure overdraw: %d\n",
                      glConfig.pixelStencilBits);
            ri.Cvar_Set("r_measureOverdraw", "0");
        } else if (cg_shadows->integer == 2) {
            ri.Printf(PRINT_ALL, "Warning: stencil shadows and overdraw measurement are mutually exclusive\n");
            ri.Cvar_Set("r_measureOverdraw", "0");
        } else {
            R_WaitForBackEnd();
            R_ReserveOverdrawBuffer();
            kglEnable(GL_STENCIL_TEST);
            kglStencilMask(~0U);
            kglClearStencil(0U);
            kglStencilFunc(GL_ALWAYS, 0U, ~0U);
            kglStencilOp(GL_KEEP, GL_INCR, GL_INCR);
        }
        r_measureOverdraw->modified = 0;
    } else {
        if (r_measureOverdraw->modified) {
            R_WaitForBackEnd();
            kglDisable(GL_STENCIL_TEST);
        }
        r_measureOverdraw->modified = 0;
    }

    if (r_textureMode->modified) {
        R_WaitForBackEnd();
        R_SetTextureMode(r_textureMode->string);
        r_textureMode->modified = 0;
    }

    if (r_gamma->modified) {
        r_gamma->modified = 0;
        R_WaitForBackEnd();
        R_BuildColorTables();
    }

    if (!r_ignoreGLErrors->integer) {
        R_WaitForBackEnd();
        GLenum err = kglGetError();
        if (err != GL_NO_ERROR) R_Error(ERROR_FATAL, "RE_BeginFrame() - glGetError() failed (0x%x)!\n", err);
    }

    int buffer;
    if (glConfig.stereoMode) {
        if (stereoFrame == 1)
            buffer = GL_BACK_LEFT;
        else if (stereoFrame == 2)
            buffer = GL_BACK_RIGHT;
        else
            R_Error(ERROR_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
    } else {
        if (stereoFrame != 0)
            R_Error(ERROR_FATAL, "RE_BeginFrame: Stereo is disabled, but stereoFrame was %i", stereoFrame);
        buffer = !K_stricmp(r_drawBuffer->string, "GL_FRONT") ? GL_FRONT : GL_BACK;
    }
    auto *cmd = (draw_buffer_command_t *)R_GetCommandBuffer(sizeof(draw_buffer_command_t));
    if (!cmd) return;
    cmd->commandId = RC_DRAW_BUFFER;
    cmd->buffer = buffer;
}

void RE_FinishFrame(int *frontTimeMsec, int *backTimeMsec) {
    if (!frontEnd.registered) return;
    // A list too full for the swap is still run and the blocks still switch: keeping it
    // would drop every later frame's commands as well.
    auto *cmd = (swap_buffers_command_t *)R_GetCommandBuffer(sizeof(swap_buffers_command_t));
    if (cmd) cmd->commandId = RC_SWAP_BUFFERS;

    R_SubmitCommandList(1);
    R_ToggleBackEndData();

    if (frontTimeMsec) {
        *frontTimeMsec = frontEnd.frontEndMsec;
        frontEnd.frontEndMsec = 0;
    }
    if (backTimeMsec) *backTimeMsec = rb_listMsec.exchange(0);
}

// The second block exists only when the thread was asked for at start-up: a later forced
// r_smp must not switch to a block that was never allocated.
void R_ToggleBackEndData(void) {
    if (r_smp->integer && backEndData[1])
        frontEnd.dataBlockIndex = 1 - frontEnd.dataBlockIndex;
    else
        frontEnd.dataBlockIndex = 0;
    backEndData[frontEnd.dataBlockIndex]->commands.used = 0;
    frontEnd.numDrawSurfs = 0;
    frontEnd.numEntities = 0;
    frontEnd.numDlights = 0;
    frontEnd.numPolys = 0;
    frontEnd.numPolyVerts = 0;
    frontEnd.firstSceneDrawSurf = 0;
    frontEnd.firstSceneEntity = 0;
    frontEnd.firstSceneDlight = 0;
    frontEnd.firstScenePoly = 0;
}

void R_SubmitCommandList(int runPerformanceCounters) {
    render_command_list_t *cmdList = &backEndData[frontEnd.dataBlockIndex]->commands;
    *(int *)(cmdList->cmds + cmdList->used) = RC_END_OF_LIST;
    cmdList->used = 0;

    if (glConfig.smpActive) {
        if (r_showSmp->integer) ri.Printf(PRINT_ALL, "%s", R_BackEndThreadBusy() ? "R" : ".");
        GLimp_FrontEndWaitIdle();
        R_RunDeferredWork();
    }

    // The counts are of a list that has run: with the thread, the one it has just finished;
    // without, this one, run first (its binds are what the frame's texels are).
    if (runPerformanceCounters && glConfig.smpActive) R_PrintSpeeds();

    R_MarkScreenshotsSubmitted();
    if (!r_skipBackEnd->integer) {
        if (glConfig.smpActive) {
            GLimp_HandOverCommandList(cmdList->cmds);
        } else {
            RB_RunCommandList(cmdList->cmds);
            R_RunDeferredWork();
        }
    }
    if (runPerformanceCounters && !glConfig.smpActive) R_PrintSpeeds();
}

void R_WaitForBackEnd(void) {
    if (!frontEnd.registered) return;
    R_SubmitCommandList(0);
    if (glConfig.smpActive) {
        GLimp_FrontEndWaitIdle();
        R_RunDeferredWork();
    }
}

void R_PrintSpeeds(void) {
    const backend_counters_t &b = backEnd.pc;
    const frontend_counters_t &f = frontEnd.pc;
    switch (r_speeds->integer) {
    case 1:
        ri.Printf(PRINT_ALL, "%i/%i shaders/surfs %i leafs %i verts %i/%i tris %.2f mtex %.2f dc\n", b.shaders,
                  b.surfaces, f.leafs, b.vertexes, b.indexes / 3, b.totalIndexes / 3,
                  R_CountFrameTexels() / (1000000.0f),
                  b.overdraw / (float)(glConfig.windowWidth * glConfig.windowHeight));
        break;
    case 2:
        ri.Printf(PRINT_ALL, "(patch) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.cullPatchIn,
                  f.cullPatchClip, f.cullPatchOut, f.cullPatchBoxIn, f.cullPatchBoxClip, f.cullPatchBoxOut);
        ri.Printf(PRINT_ALL, "(md3) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.cullMd3In, f.cullMd3Clip,
                  f.cullMd3Out, f.cullMd3BoxIn, f.cullMd3BoxClip, f.cullMd3BoxOut);
        break;
    case 3: ri.Printf(PRINT_ALL, "viewcluster: %i\n", frontEnd.viewCluster); break;
    case 4:
        if (b.dlightVertexes)
            ri.Printf(PRINT_ALL, "dlight srf:%i  culled:%i  verts:%i  tris:%i\n", f.dlightSurfaces,
                      f.dlightSurfacesCulled, b.dlightVertexes, b.dlightIndexes / 3);
        break;
    case 5: ri.Printf(PRINT_ALL, "zFar: %.0f\n", frontEnd.viewParms.zFar); break;
    case 6:
        ri.Printf(PRINT_ALL, "flare adds:%i tests:%i renders:%i\n", b.flareAdds, b.flareTests, b.flareRenders);
        break;
    }
    memset(&frontEnd.pc, 0, sizeof(frontEnd.pc));
    memset(&backEnd.pc, 0, sizeof(backEnd.pc));
}
