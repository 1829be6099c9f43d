// The screen update: one renderer frame per call, drawn by the user-interface or client
// game module as the connection state says, with the console and the debug graph on
// top; and the client's own 2-D drawing, mostly in a virtual 640 x 480 screen.
#include "client/client_local.h"
#include "filesystem/filesystem.h"
#include "sound/sound.h"
#include "vm/vm.h"

#include <stdio.h>
#include <string.h>

// Builds each picture between the renderer's BeginFrame and FinishFrame. SCR_UpdateScreen decides
// whether a frame may be drawn at all, then runs SCR_DrawScreenField once, or once per eye in
// stereo, and that function picks what to draw from cls.state. The text and picture helpers set
// the renderer's colour, turn virtual coordinates into window pixels and draw through cl_re.
// SCR_RegisterVariables has to run first: it creates the cvars read here without a null test and
// sets the flag that lets updates through.
const float color_table[8][4] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
};

static int scr_initialized;
// Nonzero from the start of an update to its end. An error jumps past the line that clears it,
// which is why the reset hook clears it too; left set, it would stop every later frame.
static int scr_updating;
static cvar_record_t *scr_timegraph, *scr_debuggraph, *scr_graphheight, *scr_graphscale, *scr_graphshift;

// Must stay a power of two, because the ring index is made by masking with GRAPH_SAMPLES - 1.
#define GRAPH_SAMPLES 1024

struct graph_sample_t {
    float value;
    int color;
};
static graph_sample_t scr_graph[GRAPH_SAMPLES];
// Counts the samples added, not the slot in use. With 1024 added, the next goes to slot 1024 &
// 1023 = 0 and replaces the oldest.
static int scr_graphCount;

// An error raised while drawing (a module's drop error) leaves through the recovery
// point; the next frame must be able to draw again.
static void SCR_ResetAfterError(void) { scr_updating = 0; }

void SCR_RegisterVariables(void) {
    static int hookAdded;
    scr_timegraph = Cvar_Get("timegraph", "0", CVAR_CHEAT);
    scr_debuggraph = Cvar_Get("debuggraph", "0", CVAR_CHEAT);
    scr_graphheight = Cvar_Get("graphheight", "32", CVAR_CHEAT);
    scr_graphscale = Cvar_Get("graphscale", "1", CVAR_CHEAT);
    scr_graphshift = Cvar_Get("graphshift", "0", CVAR_CHEAT);
    // The static flag keeps a second registration from adding the same hook again.
    if (!hookAdded) {
        hookAdded = 1;
        Com_AddErrorResetHook(SCR_ResetAfterError);
    }
    scr_initialized = 1;
}

// ---------------------------------------------------------------- virtual-screen drawing

void SCR_ScaleFromVirtual(float *x, float *y, float *w, float *h) {
    // The axes scale on their own: a 1920 x 1080 window gives 3 across and 2.25 down, so a virtual
    // square comes out wider than high.
    float xscale = cls.glconfig.windowWidth / (float)SCREEN_WIDTH;
    float yscale = cls.glconfig.windowHeight / (float)SCREEN_HEIGHT;
    // A caller may pass null for a value it doesn't need scaled.
    if (x) *x *= xscale;
    if (y) *y *= yscale;
    if (w) *w *= xscale;
    if (h) *h *= yscale;
}

void SCR_FillArea(float x, float y, float w, float h, const float *color) {
    cl_re.SetDrawColor(color);
    SCR_ScaleFromVirtual(&x, &y, &w, &h);
    // With all texture coordinates at 0 the white shader gives one flat tone, which the draw
    // colour tints.
    cl_re.DrawStretchPic(x, y, w, h, 0, 0, 0, 0, cls.whiteShader);
    // Ends the tint, so that pictures drawn later don't take this colour.
    cl_re.SetDrawColor(nullptr);
}

void SCR_DrawImage(float x, float y, float w, float h, int shader) {
    SCR_ScaleFromVirtual(&x, &y, &w, &h);
    cl_re.DrawStretchPic(x, y, w, h, 0, 0, 1, 1, shader);
}

#define GLYPH_STEP 0.0625f   // one of 16 glyphs across and down the character set

static void SCR_DrawCharacterSetCell(float x, float y, float w, float h, int ch) {
    // The low four bits pick the column and the high four the row: 'A' is 65, so column 1 (0.0625)
    // and row 4 (0.25).
    float column = (ch & 15) * GLYPH_STEP;
    float row = ((ch >> 4) & 15) * GLYPH_STEP;
    cl_re.DrawStretchPic(x, y, w, h, column, row, column + GLYPH_STEP, row + GLYPH_STEP, cls.charSetShader);
}

void SCR_DrawGlyph(float x, float y, float size, int ch) {
    // Text arrives as plain char, which may be signed: a byte of 0xFF comes in as -1 and becomes
    // 255 here.
    ch &= 255;
    // Spaces and glyphs wholly above the top edge cost no draw call. The test is in virtual units,
    // so it must come before the scaling.
    if (ch == ' ' || y < -size) return;
    float w = size, h = size;
    SCR_ScaleFromVirtual(&x, &y, &w, &h);
    SCR_DrawCharacterSetCell(x, y, w, h, ch);
}

// Position and size are in window pixels here, with no virtual scaling, so small text keeps its
// size at any resolution.
void SCR_DrawSmallGlyph(int x, int y, int ch) {
    ch &= 255;
    if (ch == ' ' || y < -SMALLCHAR_HEIGHT) return;
    SCR_DrawCharacterSetCell((float)x, (float)y, SMALLCHAR_WIDTH, SMALLCHAR_HEIGHT, ch);
}

static void SCR_CodeColor(const char *code, float alpha, float out[4]) {
    // The digit's low three bits index the table: '1' is 49, and 49 & 7 = 1, red. Only the colour
    // is taken; the alpha stays the caller's, so faded text fades evenly.
    memcpy(out, color_table[code[1] & 7], sizeof(float) * 3);
    out[3] = alpha;
}

// Draws the text's characters in the colour, switched by colour codes unless forced;
// glyph(index, ch) draws the index-th character shown.
template <class Glyph>
static void SCR_DrawColoredRun(const char *text, const float *color, int forceColor, Glyph glyph) {
    cl_re.SetDrawColor(color);
    int index = 0;
    for (const char *p = text; *p;) {
        if (K_IsColorString(p)) {
            // A forced colour still skips the code's two characters. They don't advance index
            // either, so codes leave no gap in the text.
            if (!forceColor) {
                float c[4];
                SCR_CodeColor(p, color[3], c);
                cl_re.SetDrawColor(c);
            }
            p += 2;
            continue;
        }
        glyph(index++, *p++);
    }
}

void SCR_DrawText(float x, float y, float size, const char *text, const float *color, int forceColor) {
    // The shadow first, all of it black.
    float shadow[4] = {0, 0, 0, color[3]};
    // Forcing the colour keeps the text's own codes from tinting the shadow. It shares the text's
    // alpha, so both fade together.
    SCR_DrawColoredRun(text, shadow, 1, [&](int i, int ch) { SCR_DrawGlyph(x + i * size + 2, y + 2, size, ch); });
    SCR_DrawColoredRun(text, color, forceColor, [&](int i, int ch) { SCR_DrawGlyph(x + i * size, y, size, ch); });
    cl_re.SetDrawColor(nullptr);
}

void SCR_DrawBigText(float x, float y, const char *text, float alpha) {
    float color[4] = {1, 1, 1, alpha};
    SCR_DrawText(x, y, BIGCHAR_WIDTH, text, color, 0);
}

void SCR_DrawSmallText(int x, int y, const char *text, const float *color, int forceColor) {
    SCR_DrawColoredRun(text, color, forceColor,
                       [&](int i, int ch) { SCR_DrawSmallGlyph(x + i * SMALLCHAR_WIDTH, y, ch); });
    cl_re.SetDrawColor(nullptr);
}

void SCR_DrawRecordingLine(void) {
    if (!clconn.demoRecording || clconn.spDemoRecording) return;
    char line[MAX_STRING_CHARS];
    int kilobytes = clconn.demoFile ? FS_Tell(clconn.demoFile) / 1024 : 0;
    snprintf(line, sizeof(line), "RECORDING %s: %ik", clconn.demoName, kilobytes);
    // Glyphs are 8 units wide, so half the width is 4 per character: a line of 20 starts at 320 -
    // 80 = 240 and is centred.
    SCR_DrawText(320.0f - 4 * (int)strlen(line), 20, 8, line, color_table[7], 1);
}

// ---------------------------------------------------------------- debug graph

void SCR_AddGraphSample(float value, int color) {
    graph_sample_t *s = &scr_graph[scr_graphCount & (GRAPH_SAMPLES - 1)];
    s->value = value;
    s->color = color;
    scr_graphCount++;
}

// A graph height below 1 draws as 1: the value is taken modulo the height.
static void SCR_DrawGraph(void) {
    int width = cls.glconfig.windowWidth;
    int bottom = cls.glconfig.windowHeight;
    int height = scr_graphheight->integer;
    if (height < 1) height = 1;
    cl_re.SetDrawColor(color_table[0]);
    cl_re.DrawStretchPic(0, (float)(bottom - height), (float)width, (float)height, 0, 0, 0, 0, cls.whiteShader);
    cl_re.SetDrawColor(nullptr);
    for (int a = 0; a < width; a++) {
        // Column 0 is the newest sample, drawn at the right edge, with older ones to the left.
        // Masking also keeps a negative index in range: -1 & 1023 is 1023. A window wider than
        // 1024 pixels repeats samples.
        const graph_sample_t *s = &scr_graph[(scr_graphCount - 1 - a) & (GRAPH_SAMPLES - 1)];
        float v = s->value * scr_graphscale->value + scr_graphshift->value;
        // Lifts a negative value by whole heights until the remainder is not negative: with height
        // 32, -40 gives 1 - (-1) = 2 heights, so -40 + 64 = 24.
        if (v < 0) v += height * (1 - (int)(v / height));
        int h = (int)v % height;
        cl_re.DrawStretchPic((float)(width - 1 - a), (float)(bottom - h), 1, (float)h, 0, 0, 0, 0, cls.whiteShader);
    }
}

// ---------------------------------------------------------------- the update

void SCR_DrawScreenField(int stereoFrame) {
    cl_re.BeginFrame(stereoFrame);
    // True for windows wider than 4:3, compared by cross-multiplying to stay in integers: at 1920
    // x 1080, 691200 < 921600. The black fill lies under whatever is drawn next.
    if (cls.state != CONN_ACTIVE && cls.glconfig.windowHeight * SCREEN_WIDTH < cls.glconfig.windowWidth * SCREEN_HEIGHT)
        SCR_FillArea(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, color_table[0]);
    // Leaves before the console is drawn too. The caller still finishes the frame that was begun
    // above.
    if (!cl_uiModule) {
        Com_DeveloperPrint("draw screen without UI loaded\n");
        return;
    }
    // A full-screen menu hides everything the connection state would draw, so that work is
    // skipped, the game module's frame included.
    if (!VM_Call(cl_uiModule, UIM_IS_FULLSCREEN)) {
        switch (cls.state) {
        case CONN_DISCONNECTED:
            S_StopAll();
            if (cl_uiModule) VM_Call(cl_uiModule, UIM_SET_ACTIVE_MENU, UIMENU_MAIN);
            break;
        case CONN_CONNECTING:
        case CONN_CHALLENGING:
        case CONN_CONNECTED:
            if (cl_uiModule) VM_Call(cl_uiModule, UIM_REFRESH, cls.realTime);
            if (cl_uiModule) VM_Call(cl_uiModule, UIM_DRAW_CONNECT_SCREEN, 0);
            break;
        case CONN_LOADING:
        case CONN_PRIMED:
            CL_DrawCGameFrame(stereoFrame);
            // The pointer is tested again before each call, so a module unloaded by the step
            // before is skipped. The order matters: the connection screen goes over the game
            // module's frame.
            if (cl_uiModule) VM_Call(cl_uiModule, UIM_REFRESH, cls.realTime);
            if (cl_uiModule) VM_Call(cl_uiModule, UIM_DRAW_CONNECT_SCREEN, 1);
            break;
        case CONN_ACTIVE:
            CL_DrawCGameFrame(stereoFrame);
            SCR_DrawRecordingLine();
            break;
        case CONN_CINEMATIC: SCR_DrawFullScreenCinematic(); break;
        default: Com_RaiseError(ERROR_FATAL, "SCR_DrawScreenField: bad cls.state");
        }
    }
    // Comes after the state's own drawing, so an open menu lies over the game picture.
    if (cl_uiModule && (cls.keyCatchers & KEYS_TO_UI)) VM_Call(cl_uiModule, UIM_REFRESH, cls.realTime);
    Console_Draw();
    // cl_debugMove is not registered here and may still be null, hence its extra test.
    if (scr_debuggraph->integer || scr_timegraph->integer || (cl_debugMove && cl_debugMove->integer)) SCR_DrawGraph();
}

// A module that asks for a screen update while it is being drawn (from its own refresh)
// is not drawn again inside itself: the nesting would never end.
void SCR_UpdateScreen(void) {
    // Until the renderer has filled in its function table BeginFrame is null, and there is nothing
    // to draw with.
    if (!scr_initialized || scr_updating || !cl_re.BeginFrame) return;
    scr_updating = 1;
    // Both eyes' fields go into one frame: FinishFrame is called once, after the second.
    if (cls.glconfig.stereoMode) {
        SCR_DrawScreenField(1);
        SCR_DrawScreenField(2);
    } else {
        SCR_DrawScreenField(0);
    }
    if (com_speeds && com_speeds->integer)
        cl_re.FinishFrame(&com_rendererFrontMsec, &com_rendererBackMsec);
    else
        cl_re.FinishFrame(nullptr, nullptr);
    scr_updating = 0;
}
