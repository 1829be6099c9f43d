/*
 * Stands in for the real renderer: each function it exports writes its name and its most useful
 * arguments to a list and draws nothing. Entry hands the client a table of these functions, and
 * the client's calls then add to the list in the order they are made. Tests read it raw, by call
 * name or as text rebuilt from the character pictures. List, names, colour and video settings are
 * globals of this process, so Reset has to run between tests that must not see each other's state.
 * Settings reach the client only when it calls StartRegistration.
 */
#include "tests/client/recording_renderer.h"

#include "tests/client/client_harness.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>

namespace {

// Entry returns the address of this table, so it has to outlive the call.
render_exports_t table;
std::vector<RenderCall> calls;
// A name's handle is its position plus one. Models, skins and shaders share the list, and the same
// name gives the same handle for each of them.
std::vector<std::string> shaders;
float currentColor[4] = {1, 1, 1, 1};
int videoWidth = 640, videoHeight = 480, videoStereo = 0;
int hardware = GLHW_GENERIC, maxTexture = 2048;

// Copies the colour in force at this moment into the call, so a later change does not alter it.
// The reference points into the vector and holds only until the next call is recorded.
RenderCall &Record(const char *name) {
    calls.push_back(RenderCall{});
    RenderCall &c = calls.back();
    c.name = name;
    memcpy(c.color, currentColor, sizeof(c.color));
    c.colorSet = true;
    return c;
}

// Repeated names are recorded again but keep their handle: "a", "b", "a" gives 1, 2, 1. Handle 0
// stays free for names that were not registered.
int Register(const char *kind, const char *name) {
    RenderCall &c = Record(kind);
    c.text = name;
    auto it = std::find(shaders.begin(), shaders.end(), name);
    if (it != shaders.end()) return (int)(it - shaders.begin()) + 1;
    shaders.push_back(name);
    return (int)shaders.size();
}

void Shutdown(int destroy) { Record("Shutdown").i = {destroy}; }
void StartRegistration(gl_config_t *config) {
    Record("StartRegistration");
    memset(config, 0, sizeof(*config));
    strcpy(config->rendererText, "recording renderer");
    config->windowWidth = videoWidth;
    config->windowHeight = videoHeight;
    // The cast comes before the division; in whole numbers 640 / 480 would be 1 and not 1.33.
    config->aspectRatio = (float)videoWidth / videoHeight;
    config->stereoMode = videoStereo;
    config->hardwareType = hardware;
    config->maxTextureSize = maxTexture;
}
int RegisterModel(const char *name) { return Register("RegisterModel", name); }
int RegisterSkin(const char *name) { return Register("RegisterSkin", name); }
int RegisterShader(const char *name) { return Register("RegisterShader", name); }
int RegisterShaderNoMipmaps(const char *name) { return Register("RegisterShaderNoMipmaps", name); }
void LoadWorldMap(const char *name) { Record("LoadWorldMap").text = name; }
void SetWorldVisibility(const byte *) { Record("SetWorldVisibility"); }
void FinishRegistration(void) { Record("FinishRegistration"); }
void ResetScene(void) { Record("ResetScene"); }
void AddRefEntityToScene(const scene_entity_t *e) { Record("AddRefEntityToScene").i = {e->reType, e->model}; }
void AddPolyToScene(int shader, int numVerts, const poly_vertex_t *, int numPolys) {
    Record("AddPolyToScene").i = {shader, numVerts, numPolys};
}
int LightForPoint(vec3_t, vec3_t, vec3_t, vec3_t) {
    Record("LightForPoint");
    return 0;
}
void AddDynamicLight(const vec3_t, float intensity, float r, float g, float b) {
    Record("AddDynamicLight").f = {intensity, r, g, b};
}
void AddAdditiveDynamicLight(const vec3_t, float intensity, float r, float g, float b) {
    Record("AddAdditiveDynamicLight").f = {intensity, r, g, b};
}
void RenderScene(const scene_view_t *view) { Record("RenderScene").i = {view->x, view->y, view->width, view->height}; }
// A null colour means opaque white. The colour is stored before the call is recorded, so the entry
// shows the new one, and colorSet tells a null apart from white passed in.
void SetDrawColor(const float *rgba) {
    static const float white[4] = {1, 1, 1, 1};
    memcpy(currentColor, rgba ? rgba : white, sizeof(currentColor));
    RenderCall &c = Record("SetDrawColor");
    c.colorSet = rgba != nullptr;
}
void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, int shader) {
    RenderCall &c = Record("DrawStretchPic");
    // Glyphs reads these by position: place and size first, then s1 and t1 at 4 and 5, with the
    // shader as the first integer.
    c.f = {x, y, w, h, s1, t1, s2, t2};
    c.i = {shader};
}
void DrawStretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, int dirty) {
    RenderCall &c = Record("DrawStretchRaw");
    c.i = {x, y, w, h, cols, rows, client, dirty};
    // Keeps a copy, as the caller may reuse its buffer. A pixel has four bytes, and the cast makes
    // the whole product size_t, so large pictures do not overflow an int.
    c.pixels.assign(data, data + (size_t)cols * rows * 4);
}
void UploadCinematicFrame(int w, int h, int cols, int rows, const byte *data, int client, int dirty) {
    RenderCall &c = Record("UploadCinematicFrame");
    c.i = {w, h, cols, rows, client, dirty};
    c.pixels.assign(data, data + (size_t)cols * rows * 4);
}
void BeginFrame(int stereo) { Record("BeginFrame").i = {stereo}; }
void FinishFrame(int *front, int *back) {
    // Notes only which of the two pointers were given, as 1 or 0; the times themselves are
    // reported as zero.
    Record("FinishFrame").i = {front != nullptr, back != nullptr};
    if (front) *front = 0;
    if (back) *back = 0;
}
int MarkFragments(int, const vec3_t *, const vec3_t, int, vec3_t *, int, mark_fragment_t *) {
    Record("MarkFragments");
    return 0;
}
// Reports the tag as found, with an origin and axes of zero.
int LerpTag(tag_orientation_t *tag, int model, int, int, float, const char *name) {
    Record("LerpTag").text = name;
    memset(tag, 0, sizeof(*tag));
    return 1;
}
void ModelBounds(int model, vec3_t mins, vec3_t maxs) {
    Record("ModelBounds").i = {model};
    for (int i = 0; i < 3; i++) mins[i] = maxs[i] = 0;
}
void RegisterFont(const char *name, int pointSize, font_info_t *font) {
    Record("RegisterFont").i = {pointSize};
    memset(font, 0, sizeof(*font));
}
void RemapShader(const char *from, const char *to, const char *) {
    Record("RemapShader").text = std::string(from) + ">" + to;
}
// Returns 0 with an empty token, so a caller reading the map's entities finds none.
int GetEntityToken(char *buffer, int size) {
    Record("GetEntityToken");
    if (size > 0) buffer[0] = 0;
    return 0;
}
int InPVS(const vec3_t, const vec3_t) {
    Record("InPVS");
    return 1;
}

}   // namespace

namespace RecordingRenderer {

render_exports_t *Entry(int version, const render_imports_t *) {
    // A client built for another interface version gets no table.
    if (version != REF_API_VERSION) return nullptr;
    // The functions are matched to the fields by position. Some have the same signature, such as
    // RegisterModel and RegisterSkin, so swapping them would still compile and record the wrong
    // name.
    table = render_exports_t{Shutdown,
                             StartRegistration,
                             RegisterModel,
                             RegisterSkin,
                             RegisterShader,
                             RegisterShaderNoMipmaps,
                             LoadWorldMap,
                             SetWorldVisibility,
                             FinishRegistration,
                             ResetScene,
                             AddRefEntityToScene,
                             AddPolyToScene,
                             LightForPoint,
                             AddDynamicLight,
                             AddAdditiveDynamicLight,
                             RenderScene,
                             SetDrawColor,
                             DrawStretchPic,
                             DrawStretchRaw,
                             UploadCinematicFrame,
                             BeginFrame,
                             FinishFrame,
                             MarkFragments,
                             LerpTag,
                             ModelBounds,
                             RegisterFont,
                             RemapShader,
                             GetEntityToken,
                             InPVS};
    return &table;
}

// The new size does not reach a client that is already running; it is handed over at the next
// StartRegistration.
void SetVideo(int width, int height, int stereo) {
    ClientTest_StopAfterEachCase();
    videoWidth = width;
    videoHeight = height;
    videoStereo = stereo;
}

void SetHardware(int hardwareType, int maxTextureSize) {
    ClientTest_StopAfterEachCase();
    hardware = hardwareType;
    maxTexture = maxTextureSize;
}

// Gives the live list and not a copy, so it changes with further calls and is emptied by Clear.
const std::vector<RenderCall> &Calls() { return calls; }

// Leaves handles and colour alone, so a running client can go on drawing with what it registered
// before.
void Clear() { calls.clear(); }

// Handles start at 1 again, so those given out earlier no longer match their names. The defaults
// repeat the initial values at the top and must be changed together with them.
void Reset() {
    calls.clear();
    shaders.clear();
    for (float &c : currentColor) c = 1;
    videoWidth = 640, videoHeight = 480, videoStereo = 0;
    hardware = GLHW_GENERIC, maxTexture = 2048;
}

int ShaderHandle(const std::string &name) {
    auto it = std::find(shaders.begin(), shaders.end(), name);
    return it == shaders.end() ? 0 : (int)(it - shaders.begin()) + 1;
}

std::vector<Glyph> Glyphs(const std::string &shader) {
    std::vector<Glyph> out;
    int handle = ShaderHandle(shader);
    for (const RenderCall &c : calls) {
        // The name is tested first because other calls may have no integers at all.
        if (c.name != "DrawStretchPic" || c.i[0] != handle) continue;
        Glyph g;
        g.x = c.f[0], g.y = c.f[1], g.w = c.f[2], g.h = c.f[3];
        // A character picture is a grid of 16 by 16 cells. With s1 = 0.0625 and t1 = 0.25 the
        // column is 1 and the row 4, which gives 4 * 16 + 1 = 65, 'A'. Rounding absorbs small
        // errors in the coordinates.
        int column = (int)lroundf(c.f[4] * 16), row = (int)lroundf(c.f[5] * 16);
        g.ch = row * 16 + column;
        memcpy(g.color, c.color, sizeof(g.color));
        out.push_back(g);
    }
    return out;
}

std::vector<RenderCall> CallsNamed(const std::string &name) {
    std::vector<RenderCall> out;
    for (const RenderCall &c : calls) {
        if (c.name == name) out.push_back(c);
    }
    return out;
}

// Compares y exactly, so the caller has to pass the very value that was drawn. Gaps between
// characters are not filled with spaces.
std::string TextAt(float y) {
    std::vector<Glyph> row;
    for (const Glyph &g : Glyphs()) {
        if (g.y == y) row.push_back(g);
    }
    // Orders the row from left to right whatever the drawing order; characters at the same x stay
    // in the order they were drawn.
    std::stable_sort(row.begin(), row.end(), [](const Glyph &a, const Glyph &b) { return a.x < b.x; });
    std::string text;
    for (const Glyph &g : row) text += (char)g.ch;
    return text;
}

}   // namespace RecordingRenderer
