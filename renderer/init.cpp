// Start-up and shutdown of the renderer, its settings and commands, the mode table, the
// GL default state and error check, and the one entry point that hands out the tables.
#include "renderer/renderer_local.h"

#include "platform/platform.h"

#include <math.h>
#include <string.h>

// Brings the renderer up and down and publishes its call table. R_GetRendererAPI comes first: it
// copies the host's functions into ri, which the rest of the code calls, and hands back the table
// through which the host reaches the renderer. R_Init then clears the per-run state, fills the
// wave tables, registers the settings, sizes the back-end buffers from them, opens or keeps the GL
// window and starts images, shaders, skins and models; later steps read what earlier ones set, so
// the order matters. RE_Shutdown undoes this, and with destroyWindow zero it leaves the window and
// GL context for the next start.
render_imports_t ri;
// A windowWidth of zero means that no window is up yet; R_InitGLDriver decides by it whether to
// call GLimp_Init.
gl_config_t glConfig;
// R_Init does not clear this along with frontEnd and backEnd. GL_InitDefaultState rewrites
// glStateBits instead, together with the GL calls it describes.
gl_state_t glState;
frontend_state_t frontEnd;
backend_state_t backEnd;
// The second slot is null unless r_smp was set when R_Init ran, so code that uses it must allow
// for that.
BackEndData *backEndData[2];
// Capacities of the arrays behind each BackEndData. R_Init sets them before it allocates, and they
// must not change afterwards, because the blocks are not resized.
int max_polys, max_polyverts;

// One period of each wave, sampled at FUNCTABLE_SIZE points by R_BuildFunctionTables. They depend
// on no setting, so a restart writes the same values again.
float r_sinTable[FUNCTABLE_SIZE];
float r_squareTable[FUNCTABLE_SIZE];
float r_sawToothTable[FUNCTABLE_SIZE];
float r_inverseSawToothTable[FUNCTABLE_SIZE];
float r_triangleTable[FUNCTABLE_SIZE];

// These pointers stay null until R_RegisterCvarsAndCommands has run. Code that can run earlier has
// to test them first, as KGL_SetLogging does with r_logFile.
cvar_record_t *r_glDriver, *r_allowExtensions, *r_ext_compressed_textures, *r_ext_gamma_control, *r_ext_multitexture,
    *r_ext_compiled_vertex_array, *r_ext_texture_env_add, *r_picmip, *r_roundImagesDown, *r_detailTextures,
    *r_texturebits, *r_colorbits, *r_stereo, *r_stencilbits, *r_depthbits, *r_overBrightBits, *r_ignorehwgamma, *r_mode,
    *r_fullscreen, *r_customwidth, *r_customheight, *r_customaspect, *r_simpleMipMaps, *r_vertexLight, *r_subdivisions,
    *r_smp, *r_ignoreFastPath;
cvar_record_t *r_colorMipLevels, *r_displayRefresh, *r_mapOverBrightBits, *r_intensity, *r_fullbright, *r_singleShader;
cvar_record_t *r_lodbias, *r_flares, *r_ignoreGLErrors, *r_fastsky, *r_inGameVideo, *r_drawSun, *r_dynamiclight,
    *r_dlightBacks, *r_finish, *r_textureMode, *r_swapInterval, *r_gamma, *r_facePlaneCull, *r_railWidth,
    *r_railCoreWidth, *r_railSegmentLength, *r_primitives, *r_lodCurveError;
cvar_record_t *r_znear, *r_ambientScale, *r_directedScale, *r_debugSort, *r_nocurves, *r_drawworld, *r_portalOnly,
    *r_flareSize, *r_flareFade, *r_showSmp, *r_skipBackEnd, *r_measureOverdraw, *r_lodscale, *r_norefresh,
    *r_drawentities, *r_ignore, *r_nocull, *r_novis, *r_showcluster, *r_speeds, *r_verbose, *r_logFile, *r_debugSurface,
    *r_nobind, *r_showtris, *r_showsky, *r_shownormals, *r_clear, *r_offsetFactor, *r_offsetUnits, *r_drawBuffer,
    *r_lockpvs, *r_noportals;
cvar_record_t *r_showImages, *r_debuglight;
cvar_record_t *r_uifullscreen, *r_printShaders, *r_saveFontData, *r_lightmap, *cg_shadows, *r_maxpolys, *r_maxpolyverts;

// ---------------------------------------------------------------- modes

namespace {

struct video_mode_t {
    const char *description;
    int width, height;
    // Width of a pixel relative to its height. It divides the screen ratio in R_ModeDimensions, so
    // it must not be zero.
    float pixelAspect;
};

// The row index is the mode number, so rows must stay in order and the number inside each text
// must match its position. The array has MAX_MODES elements whatever is listed: a row left out
// would be zero-filled, giving a null description and a height of zero to divide by.
const video_mode_t r_modes[MAX_MODES] = {
    {"Mode  0: 320x240", 320, 240, 1},     {"Mode  1: 400x300", 400, 300, 1},
    {"Mode  2: 512x384", 512, 384, 1},     {"Mode  3: 640x480", 640, 480, 1},
    {"Mode  4: 800x600", 800, 600, 1},     {"Mode  5: 960x720", 960, 720, 1},
    {"Mode  6: 1024x768", 1024, 768, 1},   {"Mode  7: 1152x864", 1152, 864, 1},
    {"Mode  8: 1280x1024", 1280, 1024, 1}, {"Mode  9: 1600x1200", 1600, 1200, 1},
    {"Mode 10: 2048x1536", 2048, 1536, 1}, {"Mode 11: 856x480 (wide)", 856, 480, 1},
};

}   // namespace

int R_ModeDimensions(int *width, int *height, float *aspectRatio, int mode) {
    // A mode outside the range returns 0 and leaves the three outputs untouched, so the caller
    // must check the result before using them. Mode -1 passes, being the custom size.
    if (mode < -1 || mode >= MAX_MODES) return 0;
    // The custom mode takes its aspect ratio straight from r_customaspect. It is not worked out
    // from the width and height, so 1600 by 1024 with an aspect of 1 yields 1.
    if (mode == -1) {
        *width = r_customwidth->integer;
        *height = r_customheight->integer;
        *aspectRatio = r_customaspect->value;
        return 1;
    }
    // The ratio is width over height, corrected for pixel shape: mode 3 gives 640 / (1 * 480) =
    // 1.333 and mode 11 gives 856 / 480 = 1.783. The casts keep the division from being done in
    // integers.
    const video_mode_t &m = r_modes[mode];
    *width = m.width;
    *height = m.height;
    *aspectRatio = (float)m.width / (m.pixelAspect * (float)m.height);
    return 1;
}

void R_ModeListCmd(void) {
    ri.Printf(PRINT_ALL, "\n");
    // Walks the table itself, so a new row is listed without a change here. The custom mode -1 has
    // no row and is not printed.
    for (const video_mode_t &m : r_modes) ri.Printf(PRINT_ALL, "%s\n", m.description);
    ri.Printf(PRINT_ALL, "\n");
}

// ---------------------------------------------------------------- settings

// An integral setting holds a whole number: "2.5" is set back to "2". (The core's integer
// value of "2.5" is already 2, so comparing it with the truncated value would never fire.)
void R_CheckCvarRange(cvar_record_t *cv, float minValue, float maxValue, int integral) {
    // The cast drops the fraction, so a value differs from its own cast exactly when it has one:
    // 2.5 against 2.0 fires, 3.0 against 3.0 does not.
    if (integral && cv->value != (float)(int)cv->value) {
        ri.Printf(PRINT_WARNING, "WARNING: cvar '%s' must be integral (%f)\n", cv->name, cv->value);
        ri.Cvar_Set(cv->name, Com_FormatTemp("%d", cv->integer));
    }
    // This test runs after the integral one and reads cv->value again. Both limits are allowed
    // values: with the range 0 to 16, a setting of 16 stays and 20 is replaced by the text
    // "16.000000".
    if (minValue > cv->value) {
        ri.Printf(PRINT_WARNING, "WARNING: cvar '%s' out of range (%f < %f)\n", cv->name, cv->value, minValue);
        ri.Cvar_Set(cv->name, Com_FormatTemp("%f", minValue));
    } else if (cv->value > maxValue) {
        ri.Printf(PRINT_WARNING, "WARNING: cvar '%s' out of range (%f > %f)\n", cv->name, cv->value, maxValue);
        ri.Cvar_Set(cv->name, Com_FormatTemp("%f", maxValue));
    }
}

namespace {

// One row ties a setting's name, default and flags to the global pointer that will refer to its
// record.
struct cvar_registration_t {
    // Address of the global pointer, not the pointer itself: the table is constant, while the
    // pointer is only filled in at registration. The address also serves as the identity of the
    // row.
    cvar_record_t **record;
    const char *name;
    // Null marks a default that R_RegisterCvarsAndCommands builds at run time. A new row with null
    // needs its own case there, or the null goes on to Cvar_Get.
    const char *defaultValue;
    int flags;
};

// Shorthand for the first block of rows only; it is undefined again right after the table.
#define AL (CVAR_ARCHIVE | CVAR_LATCH)

// The name is what the user types and what is stored, and it can differ in case from the variable:
// r_detailTextures is registered as r_detailtextures, and r_offsetFactor as r_offsetfactor.
// Defaults are text, because Cvar_Get takes them that way.
const cvar_registration_t r_cvarTable[] = {
    // driver, window and image quality
    {&r_glDriver, "r_glDriver", "opengl32", AL},
    {&r_allowExtensions, "r_allowExtensions", "1", AL},
    {&r_ext_compressed_textures, "r_ext_compressed_textures", "0", AL},
    {&r_ext_gamma_control, "r_ext_gamma_control", "1", AL},
    {&r_ext_multitexture, "r_ext_multitexture", "1", AL},
    {&r_ext_compiled_vertex_array, "r_ext_compiled_vertex_array", "1", AL},
    {&r_ext_texture_env_add, "r_ext_texture_env_add", "1", AL},
    {&r_picmip, "r_picmip", "1", AL},
    {&r_roundImagesDown, "r_roundImagesDown", "1", AL},
    {&r_detailTextures, "r_detailtextures", "1", AL},
    {&r_texturebits, "r_texturebits", "0", AL},
    {&r_colorbits, "r_colorbits", "0", AL},
    {&r_stereo, "r_stereo", "0", AL},
    {&r_stencilbits, "r_stencilbits", "8", AL},
    {&r_depthbits, "r_depthbits", "0", AL},
    {&r_overBrightBits, "r_overBrightBits", "1", AL},
    {&r_ignorehwgamma, "r_ignorehwgamma", "0", AL},
    {&r_mode, "r_mode", "3", AL},
    {&r_fullscreen, "r_fullscreen", "1", AL},
    {&r_customwidth, "r_customwidth", "1600", AL},
    {&r_customheight, "r_customheight", "1024", AL},
    {&r_customaspect, "r_customaspect", "1", AL},
    {&r_simpleMipMaps, "r_simpleMipMaps", "1", AL},
    {&r_vertexLight, "r_vertexLight", "0", AL},
    {&r_subdivisions, "r_subdivisions", "4", AL},
    {&r_smp, "r_smp", "0", AL},
    {&r_ignoreFastPath, "r_ignoreFastPath", "1", AL},
    // latched
    {&r_colorMipLevels, "r_colorMipLevels", "0", CVAR_LATCH},
    {&r_displayRefresh, "r_displayRefresh", "0", CVAR_LATCH},
    {&r_mapOverBrightBits, "r_mapOverBrightBits", "2", CVAR_LATCH},
    {&r_intensity, "r_intensity", "1", CVAR_LATCH},
    {&r_fullbright, "r_fullbright", "0", CVAR_LATCH | CVAR_CHEAT},
    {&r_singleShader, "r_singleShader", "0", CVAR_LATCH | CVAR_CHEAT},
    // archived
    {&r_lodbias, "r_lodbias", "0", CVAR_ARCHIVE},
    {&r_flares, "r_flares", "0", CVAR_ARCHIVE},
    {&r_ignoreGLErrors, "r_ignoreGLErrors", "1", CVAR_ARCHIVE},
    {&r_fastsky, "r_fastsky", "0", CVAR_ARCHIVE},
    {&r_inGameVideo, "r_inGameVideo", "1", CVAR_ARCHIVE},
    {&r_drawSun, "r_drawSun", "0", CVAR_ARCHIVE},
    {&r_dynamiclight, "r_dynamiclight", "1", CVAR_ARCHIVE},
    {&r_dlightBacks, "r_dlightBacks", "1", CVAR_ARCHIVE},
    {&r_finish, "r_finish", "0", CVAR_ARCHIVE},
    {&r_textureMode, "r_textureMode", "GL_LINEAR_MIPMAP_NEAREST", CVAR_ARCHIVE},
    {&r_swapInterval, "r_swapInterval", "0", CVAR_ARCHIVE},
    {&r_gamma, "r_gamma", "1", CVAR_ARCHIVE},
    {&r_facePlaneCull, "r_facePlaneCull", "1", CVAR_ARCHIVE},
    {&r_railWidth, "r_railWidth", "16", CVAR_ARCHIVE},
    {&r_railCoreWidth, "r_railCoreWidth", "6", CVAR_ARCHIVE},
    {&r_railSegmentLength, "r_railSegmentLength", "32", CVAR_ARCHIVE},
    {&r_primitives, "r_primitives", "0", CVAR_ARCHIVE},
    {&r_lodCurveError, "r_lodCurveError", "250", CVAR_ARCHIVE | CVAR_CHEAT},
    // cheats
    {&r_znear, "r_znear", "4", CVAR_CHEAT},
    {&r_ambientScale, "r_ambientScale", "0.6", CVAR_CHEAT},
    {&r_directedScale, "r_directedScale", "1", CVAR_CHEAT},
    {&r_debugSort, "r_debugSort", "0", CVAR_CHEAT},
    {&r_nocurves, "r_nocurves", "0", CVAR_CHEAT},
    {&r_drawworld, "r_drawworld", "1", CVAR_CHEAT},
    {&r_portalOnly, "r_portalOnly", "0", CVAR_CHEAT},
    {&r_flareSize, "r_flareSize", "40", CVAR_CHEAT},
    {&r_flareFade, "r_flareFade", "7", CVAR_CHEAT},
    {&r_showSmp, "r_showSmp", "0", CVAR_CHEAT},
    {&r_skipBackEnd, "r_skipBackEnd", "0", CVAR_CHEAT},
    {&r_measureOverdraw, "r_measureOverdraw", "0", CVAR_CHEAT},
    {&r_lodscale, "r_lodscale", "5", CVAR_CHEAT},
    {&r_norefresh, "r_norefresh", "0", CVAR_CHEAT},
    {&r_drawentities, "r_drawentities", "1", CVAR_CHEAT},
    {&r_ignore, "r_ignore", "1", CVAR_CHEAT},
    {&r_nocull, "r_nocull", "0", CVAR_CHEAT},
    {&r_novis, "r_novis", "0", CVAR_CHEAT},
    {&r_showcluster, "r_showcluster", "0", CVAR_CHEAT},
    {&r_speeds, "r_speeds", "0", CVAR_CHEAT},
    {&r_verbose, "r_verbose", "0", CVAR_CHEAT},
    {&r_logFile, "r_logFile", "0", CVAR_CHEAT},
    {&r_debugSurface, "r_debugSurface", "0", CVAR_CHEAT},
    {&r_nobind, "r_nobind", "0", CVAR_CHEAT},
    {&r_showtris, "r_showtris", "0", CVAR_CHEAT},
    {&r_showsky, "r_showsky", "0", CVAR_CHEAT},
    {&r_shownormals, "r_shownormals", "0", CVAR_CHEAT},
    {&r_clear, "r_clear", "0", CVAR_CHEAT},
    {&r_offsetFactor, "r_offsetfactor", "-1", CVAR_CHEAT},
    {&r_offsetUnits, "r_offsetunits", "-2", CVAR_CHEAT},
    {&r_drawBuffer, "r_drawBuffer", "GL_BACK", CVAR_CHEAT},
    {&r_lockpvs, "r_lockpvs", "0", CVAR_CHEAT},
    {&r_noportals, "r_noportals", "0", CVAR_CHEAT},
    // temporary
    {&r_showImages, "r_showImages", "0", CVAR_TEMP},
    {&r_debuglight, "r_debuglight", "0", CVAR_TEMP},
    // no flags
    {&r_uifullscreen, "r_uifullscreen", "0", 0},
    {&r_printShaders, "r_printShaders", "0", 0},
    {&r_saveFontData, "r_saveFontData", "0", 0},
    {&r_lightmap, "r_lightmap", "0", 0},
    {&cg_shadows, "cg_shadows", "1", 0},
    {&r_maxpolys, "r_maxpolys", nullptr, 0},
    {&r_maxpolyverts, "r_maxpolyverts", nullptr, 0},
};

#undef AL

// Each of these two numbers is used twice, as the default of its setting and as the floor R_Init
// applies. A smaller setting therefore has no effect on the buffers.
#define MIN_POLYS 600
#define MIN_POLYVERTS 3000

// Every name here also has to stand in the list in RE_Shutdown. One missing there would stay
// registered after shutdown, with a handler that works on a renderer no longer running.
const struct {
    const char *name;
    render_command_handler_t handler;
} r_commands[] = {
    {"imagelist", R_ImageListCmd},           {"shaderlist", R_ShaderListCmd}, {"skinlist", R_SkinListCmd},
    {"modellist", R_ModelListCmd},           {"modelist", R_ModeListCmd},     {"screenshot", R_ScreenshotCmd},
    {"screenshotJPEG", R_ScreenshotJpegCmd}, {"gfxinfo", R_GfxInfoCmd},
};

}   // namespace

// Registers the settings row by row and checks the ranges of three of them as soon as their
// records exist. R_Init calls this before it sizes buffers or touches GL, since both read
// settings.
void R_RegisterCvarsAndCommands(void) {
    for (const cvar_registration_t &c : r_cvarTable) {
        const char *value = c.defaultValue;
        // Rows are told apart by the address of their global pointer, so no names are compared.
        // The number is turned into text here to keep the macro the single source of the value.
        if (c.record == &r_maxpolys) value = Com_FormatTemp("%d", MIN_POLYS);
        if (c.record == &r_maxpolyverts) value = Com_FormatTemp("%d", MIN_POLYVERTS);
        *c.record = ri.Cvar_Get(c.name, value, c.flags);
        // The check must follow the Cvar_Get call, because it reads the record that r_picmip has
        // only now been made to point to.
        if (c.record == &r_picmip) R_CheckCvarRange(r_picmip, 0, 16, 1);
        if (c.record == &r_displayRefresh) R_CheckCvarRange(r_displayRefresh, 0, 200, 1);
        // The near plane's minimum of 0.001 shows it is fractional: it gets the range only.
        if (c.record == &r_znear) R_CheckCvarRange(r_znear, 0.001f, 200, 0);
    }
    for (const auto &c : r_commands) ri.Cmd_AddCommand(c.name, c.handler);
}

// Fills the five wave tables in one ascending pass. The order matters for the triangle wave, which
// is built from its own earlier entries.
void R_BuildFunctionTables(void) {
    for (int i = 0; i < FUNCTABLE_SIZE; i++) {
        // Dividing by the size minus one makes the last entry a full 360 degrees, so the table
        // starts and ends at the same height, apart from rounding.
        r_sinTable[i] = (float)sin(DEG2RAD_FACTOR * (i * 360.0f / (float)(FUNCTABLE_SIZE - 1)));
        r_squareTable[i] = i < FUNCTABLE_SIZE / 2 ? 1.0f : -1.0f;
        // Runs from 0 up to just below 1. With 1024 entries the last one is 1023/1024, and its
        // inverse runs from 1 down to 1/1024.
        r_sawToothTable[i] = (float)i / FUNCTABLE_SIZE;
        r_inverseSawToothTable[i] = 1.0f - r_sawToothTable[i];
        // The first quarter rises from 0, the second mirrors it down from 1, and the second half
        // is the first half negated. With 1024 entries, entry 128 is 128/256 = 0.5, entry 384 is 1
        // - 0.5 = 0.5 and entry 640 is -0.5.
        if (i < FUNCTABLE_SIZE / 4)
            r_triangleTable[i] = (float)i / (FUNCTABLE_SIZE / 4);
        else if (i < FUNCTABLE_SIZE / 2)
            r_triangleTable[i] = 1.0f - r_triangleTable[i - FUNCTABLE_SIZE / 4];
        else
            r_triangleTable[i] = -r_triangleTable[i - FUNCTABLE_SIZE / 2];
    }
}

namespace {

// Allocates the structure and both of its arrays as one block, so they live and die together.
// max_polys and max_polyverts must be set before the call.
BackEndData *R_AllocBackEndData(void) {
    int size = (int)sizeof(BackEndData) + max_polys * (int)sizeof(scene_poly_t) +
               max_polyverts * (int)sizeof(poly_vertex_t);
    BackEndData *data = (BackEndData *)ri.Hunk_Alloc(size, HUNK_PREF_LOW);
    // data + 1 is the first byte behind the structure, where the polygons begin; the vertices
    // begin behind the last polygon. The order must match the sum in size, or the second array
    // would run past the block.
    data->polys = (scene_poly_t *)(data + 1);
    data->polyVerts = (poly_vertex_t *)(data->polys + max_polys);
    return data;
}

void R_InitGLDriver(void) {
    // After a restart that kept the window, the width is still set, so the window is not created
    // again and the texture limit found earlier stays valid.
    if (glConfig.windowWidth == 0) {
        GLint maxTexture = 0;
        GLimp_Init();
        // The query needs a loaded driver and a current context, so it can only follow GLimp_Init.
        // maxTexture starts at zero, so a call that writes nothing leaves a limit of 0 rather than
        // a random one.
        kglGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
        glConfig.maxTextureSize = maxTexture > 0 ? maxTexture : 0;
    }
    // From here on the steps run at every start, with a new window or a kept one. The default
    // state in particular must be set again, because a kept context still holds whatever the last
    // run left in it.
    R_InitSmp();
    R_GfxInfoCmd();
    GL_InitDefaultState();
}

}   // namespace

// ---------------------------------------------------------------- start-up

void R_Init(void) {
    ri.Printf(PRINT_ALL, "----- R_Init -----\n");

    // The GL context outlives a restart that keeps the window, and so does its state.
    memset(&frontEnd, 0, sizeof(frontEnd));
    memset(&backEnd, 0, sizeof(backEnd));
    // tess is cleared as a whole, so anything in it that must not be zero has to be set after this
    // line, as constantColor255 is.
    memset(&tess, 0, sizeof(tess));
    // The low four bits of an address are zero exactly when it is a multiple of 16. A misaligned
    // array is only reported; start-up goes on.
    if ((intptr_t)tess.xyz & 15) Com_ConsolePrint("WARNING: tess.xyz not 16 byte aligned\n");
    memset(tess.constantColor255, 255, sizeof(tess.constantColor255));

    R_BuildFunctionTables();
    R_BuildFogTable();
    R_NoiseSetup();

    // Everything below depends on this call: the buffer sizes, the choice of one buffer or two,
    // and the texture mode that GL_InitDefaultState reads.
    R_RegisterCvarsAndCommands();

    // The larger of setting and minimum wins: r_maxpolys of 100 gives 600, and 2000 gives 2000.
    max_polys = r_maxpolys->integer > MIN_POLYS ? r_maxpolys->integer : MIN_POLYS;
    max_polyverts = r_maxpolyverts->integer > MIN_POLYVERTS ? r_maxpolyverts->integer : MIN_POLYVERTS;
    backEndData[0] = R_AllocBackEndData();
    // The second buffer lets one be filled while the other is drawn. Without r_smp a single one
    // suffices, and the slot is set to null so that no pointer from an earlier run remains.
    backEndData[1] = r_smp->integer ? R_AllocBackEndData() : nullptr;
    // Has to come after both slots are set, since it works on them.
    R_ToggleBackEndData();

    // Images and shaders need a working context, so the driver comes before them.
    R_InitGLDriver();

    R_StartImages();
    R_InitShaderSystem();
    R_StartSkins();
    R_StartModels();
    R_ForgetFonts();

    // Reads the error directly instead of through GL_CheckErrors, so an error left by start-up is
    // printed whatever r_ignoreGLErrors says, and it does not end the program.
    GLenum err = kglGetError();
    if (err != GL_NO_ERROR) ri.Printf(PRINT_ALL, "glGetError() = 0x%x\n", err);

    ri.Printf(PRINT_ALL, "----- finished R_Init -----\n");
}

// Puts the context into a known state and notes the same state in glState. The two must agree,
// because code that compares against the noted bits would otherwise leave out a GL call that is
// needed.
void GL_InitDefaultState(void) {
    kglClearDepth(1.0f);
    kglCullFace(GL_FRONT);
    kglColor4f(1, 1, 1, 1);

    // The pointer is null when multitexturing is not available, and then there is no second unit
    // to set up.
    if (kglActiveTextureARB) {
        GL_SelectTexture(1);
        R_SetTextureMode(r_textureMode->string);
        GL_TexEnv(GL_MODULATE);
        // Unit 1 gets its filter and blend mode but stays switched off, so plain single-texture
        // drawing is not affected by it.
        kglDisable(GL_TEXTURE_2D);
        // Unit 0 must be selected again before going on, or the texture calls below would act on
        // unit 1.
        GL_SelectTexture(0);
    }
    kglEnable(GL_TEXTURE_2D);
    R_SetTextureMode(r_textureMode->string);
    GL_TexEnv(GL_MODULATE);

    kglShadeModel(GL_SMOOTH);
    kglDepthFunc(GL_LEQUAL);
    kglEnableClientState(GL_VERTEX_ARRAY);

    // These bits restate the depth calls below: test off, writes on. A change to one side needs
    // the same change on the other.
    glState.glStateBits = GLSTATE_DEPTHTEST_DISABLE | GLSTATE_DEPTHMASK_TRUE;

    kglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    kglDepthMask(GL_TRUE);
    kglDisable(GL_DEPTH_TEST);
    // With the scissor test on, glClear is limited to the scissor rectangle as well, so the
    // rectangle has to be set before clearing.
    kglEnable(GL_SCISSOR_TEST);
    // glCullFace above only chose the face; no face is dropped until culling is enabled.
    kglDisable(GL_CULL_FACE);
    kglDisable(GL_BLEND);
}

void GL_CheckErrors(void) {
    // Fetching the error also clears it in GL. It is fetched before the setting is looked at, so
    // an ignored error does not turn up at a later check.
    GLenum err = kglGetError();
    if (err == GL_NO_ERROR) return;
    // The setting's default is 1, so unless it is changed errors are dropped here and the fatal
    // path is not reached.
    if (r_ignoreGLErrors->integer) return;
    char name[64];
    switch (err) {
    case GL_INVALID_ENUM: K_strncpyz(name, "GL_INVALID_ENUM", sizeof(name)); break;
    case GL_INVALID_VALUE: K_strncpyz(name, "GL_INVALID_VALUE", sizeof(name)); break;
    case GL_INVALID_OPERATION: K_strncpyz(name, "GL_INVALID_OPERATION", sizeof(name)); break;
    case GL_STACK_OVERFLOW: K_strncpyz(name, "GL_STACK_OVERFLOW", sizeof(name)); break;
    case GL_STACK_UNDERFLOW: K_strncpyz(name, "GL_STACK_UNDERFLOW", sizeof(name)); break;
    case GL_OUT_OF_MEMORY: K_strncpyz(name, "GL_OUT_OF_MEMORY", sizeof(name)); break;
    // A code without a name here is shown as a decimal number.
    default: Com_sprintf(name, sizeof(name), "%i", (int)err); break;
    }
    R_Error(ERROR_FATAL, "GL_CheckErrors: %s", name);
}

static const char *EnabledText(int on) { return on ? "enabled" : "disabled"; }

// A text longer than one print holds (a driver's extension list runs to thousands of
// characters) goes out in pieces, so that none of it is cut.
static void R_PrintLongText(const char *text) {
    // Holds up to 1023 characters and the closing zero. A text of 2500 characters goes out as
    // pieces of 1023, 1023 and 454; an empty one prints nothing.
    char piece[1024];
    for (size_t length = strlen(text); length > 0;) {
        size_t n = length < sizeof(piece) - 1 ? length : sizeof(piece) - 1;
        memcpy(piece, text, n);
        piece[n] = 0;
        // The text is passed as an argument, not as the format, so a percent sign in it is printed
        // as it stands.
        ri.Printf(PRINT_ALL, "%s", piece);
        text += n;
        length -= n;
    }
}

// Serves both as the gfxinfo command and as a step of R_InitGLDriver, where it runs after the
// window is up so that glConfig holds real values.
void R_GfxInfoCmd(void) {
    ri.Printf(PRINT_ALL, "\nGL_VENDOR: %s\n", glConfig.vendorText);
    ri.Printf(PRINT_ALL, "GL_RENDERER: %s\n", glConfig.rendererText);
    ri.Printf(PRINT_ALL, "GL_VERSION: %s\n", glConfig.versionText);
    ri.Printf(PRINT_ALL, "GL_EXTENSIONS: ");
    R_PrintLongText(glConfig.extensionsText);
    ri.Printf(PRINT_ALL, "\n");
    ri.Printf(PRINT_ALL, "GL_MAX_TEXTURE_SIZE: %d\n", glConfig.maxTextureSize);
    ri.Printf(PRINT_ALL, "GL_MAX_ACTIVE_TEXTURES_ARB: %d\n", glConfig.textureUnits);
    ri.Printf(PRINT_ALL, "\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", glConfig.pixelColorBits,
              glConfig.pixelDepthBits, glConfig.pixelStencilBits);
    // The mode number comes from the setting, but the size comes from the window that was opened.
    // The two can disagree after r_mode has been changed and before the renderer restarts.
    ri.Printf(PRINT_ALL, "MODE: %d, %d x %d %s hz:", r_mode->integer, glConfig.windowWidth, glConfig.windowHeight,
              r_fullscreen->integer == 1 ? "fullscreen" : "windowed");
    // A refresh rate of zero stands for unknown and is shown as N/A.
    if (glConfig.refreshRate)
        ri.Printf(PRINT_ALL, "%d\n", glConfig.refreshRate);
    else
        ri.Printf(PRINT_ALL, "N/A\n");
    if (glConfig.hasGammaRamp)
        ri.Printf(PRINT_ALL, "GAMMA: hardware w/ %d overbright bits\n", tr_images.overbrightBits);
    else
        ri.Printf(PRINT_ALL, "GAMMA: software w/ %d overbright bits\n", tr_images.overbrightBits);
    ri.Printf(PRINT_ALL, "CPU: %s\n", ri.Cvar_Get("sys_cpustring", "", 0)->string);

    ri.Printf(PRINT_ALL, "rendering primitives: ");
    int primitives = r_primitives->integer;
    // Zero means automatic: one glDrawElements call when compiled vertex arrays are present, else
    // glArrayElement calls. The local copy is changed, so the setting itself stays at 0.
    if (primitives == 0) primitives = kglLockArraysEXT ? 2 : 1;
    if (primitives == -1)
        ri.Printf(PRINT_ALL, "none\n");
    else if (primitives == 2)
        ri.Printf(PRINT_ALL, "single glDrawElements\n");
    else if (primitives == 1)
        ri.Printf(PRINT_ALL, "multiple glArrayElement\n");
    else if (primitives == 3)
        ri.Printf(PRINT_ALL, "multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n");

    ri.Printf(PRINT_ALL, "texturemode: %s\n", r_textureMode->string);
    ri.Printf(PRINT_ALL, "picmip: %d\n", r_picmip->integer);
    ri.Printf(PRINT_ALL, "texture bits: %d\n", r_texturebits->integer);
    // A non-null entry point is itself the sign that the extension is in use; there is no separate
    // flag for it.
    ri.Printf(PRINT_ALL, "multitexture: %s\n", EnabledText(kglActiveTextureARB != nullptr));
    ri.Printf(PRINT_ALL, "compiled vertex arrays: %s\n", EnabledText(kglLockArraysEXT != nullptr));
    ri.Printf(PRINT_ALL, "texenv add: %s\n", EnabledText(glConfig.hasTexEnvAdd));
    ri.Printf(PRINT_ALL, "compressed textures: %s\n", EnabledText(glConfig.hasTextureCompression));
    if (r_vertexLight->integer || glConfig.hardwareType == GLHW_PERMEDIA2)
        ri.Printf(PRINT_ALL, "HACK: using vertex lightmap approximation\n");
    if (glConfig.hardwareType == GLHW_RAGEPRO) ri.Printf(PRINT_ALL, "HACK: ragePro approximations\n");
    if (glConfig.hardwareType == GLHW_RIVA128) ri.Printf(PRINT_ALL, "HACK: riva128 approximations\n");
    if (glConfig.smpActive) ri.Printf(PRINT_ALL, "Using dual processor acceleration\n");
    if (r_finish->integer) ri.Printf(PRINT_ALL, "Forcing glFinish\n");
}

// ---------------------------------------------------------------- shutdown and registration end

void RE_Shutdown(int destroyWindow) {
    ri.Printf(PRINT_ALL, "RE_Shutdown( %i )\n", destroyWindow);
    static const char *removed[] = {"modellist",  "screenshotJPEG", "screenshot", "imagelist",
                                    "shaderlist", "skinlist",       "gfxinfo",    "modelist"};
    // Runs whether or not start-up was completed. The order differs from r_commands, but the set
    // of names is the same.
    for (const char *name : removed) ri.Cmd_RemoveCommand(name);

    // Only a renderer that finished registering has a back end to wait for and images to delete.
    if (frontEnd.registered) {
        // The back end must be idle before its thread is stopped, and stopped before the images
        // go, or it could still be drawing with a texture that is being deleted.
        R_WaitForBackEnd();
        R_StopSmp();
        R_DeleteAllImages();
    }
    // Shots the back end captured but the front end has not written yet go with the frame.
    R_ForgetPendingScreenshots();
    R_ReleaseOverdrawBuffer();
    R_ForgetFonts();

    // The window goes last because deleting textures needs the context. If it is kept, the next
    // R_Init finds windowWidth still set and reuses it.
    if (destroyWindow) GLimp_Release();
    frontEnd.registered = 0;
}

void RE_FinishRegistration(void) {
    // The images are drawn from here, so the back end must have finished its own GL work first.
    R_WaitForBackEnd();
    // Drawing every image once makes the driver load the textures now instead of during play. When
    // memory is short this is skipped, since it would push other data out.
    if (!Sys_IsLowOnMemory()) RB_DrawAllImages();
}

// ---------------------------------------------------------------- the entry point

static render_exports_t re;

// Version handshake and table hand-over. The imports are copied by value, so the caller's
// structure need not outlive the call.
render_exports_t *R_GetRendererAPI(int version, const render_imports_t *imports) {
    // Must come before the version test, whose message is already printed through ri.
    ri = *imports;
    // A member not assigned below is therefore null, not left over from an earlier call.
    memset(&re, 0, sizeof(re));
    if (version != REF_API_VERSION) {
        ri.Printf(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, version);
        return nullptr;
    }
    re.Shutdown = RE_Shutdown;
    re.StartRegistration = RE_StartRegistration;
    re.RegisterModel = RE_RegisterModel;
    re.RegisterSkin = RE_RegisterSkin;
    re.RegisterShader = RE_RegisterShader;
    re.RegisterShaderNoMipmaps = RE_RegisterShaderNoMipmaps;
    re.LoadWorldMap = RE_LoadWorldMap;
    re.SetWorldVisibility = RE_SetWorldVisibility;
    re.FinishRegistration = RE_FinishRegistration;
    re.ResetScene = RE_ResetScene;
    re.AddRefEntityToScene = RE_AddRefEntityToScene;
    re.AddPolyToScene = RE_AddPolyToScene;
    re.LightForPoint = RE_LightForPoint;
    re.AddDynamicLight = RE_AddDynamicLight;
    re.AddAdditiveDynamicLight = RE_AddAdditiveDynamicLight;
    re.RenderScene = RE_RenderScene;
    re.SetDrawColor = RE_SetDrawColor;
    re.DrawStretchPic = RE_DrawStretchPic;
    // This entry and RemapShader go to functions without the RE_ prefix, so a search for that
    // prefix does not find the whole interface.
    re.DrawStretchRaw = Draw_StretchRaw;
    re.UploadCinematicFrame = RE_UploadCinematicFrame;
    re.BeginFrame = RE_BeginFrame;
    re.FinishFrame = RE_FinishFrame;
    re.MarkFragments = RE_MarkFragments;
    re.LerpTag = RE_LerpTag;
    re.ModelBounds = RE_ModelBounds;
    re.RegisterFont = RE_RegisterFont;
    re.RemapShader = R_RemapShader;
    re.GetEntityToken = RE_GetEntityToken;
    re.InPVS = RE_InPVS;
    // The table is static: each successful call returns the same address, and the caller must not
    // free it.
    return &re;
}
