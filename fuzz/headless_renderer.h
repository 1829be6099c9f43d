// A renderer table that draws nothing over a 640 x 480 window with a texture limit of
// 256, for fuzz targets of the client that must run without a display (the real renderer
// opens a window when registration starts). Bound before CL_Startup:
//
//   CL_SetRendererEntry(FuzzHeadlessRenderer);
#pragma once

#include "renderer/renderer.h"

#include <string.h>

namespace fuzz_headless {

inline void Shutdown(int) {}
inline void StartRegistration(gl_config_t *config) {
    // Every field not set below reads as zero, whatever the caller's struct held before.
    memset(config, 0, sizeof(*config));
    strcpy(config->rendererText, "headless");
    config->windowWidth = 640;
    config->windowHeight = 480;
    // The floating-point operands matter: 640.0f / 480.0f is about 1.333, where integer division
    // would give 1.
    config->aspectRatio = 640.0f / 480.0f;
    config->maxTextureSize = 256;   // the weak-hardware pictures are made too
}
inline int NoHandle(const char *) { return 0; }
inline void NoName(const char *) {}
inline void NoVisibility(const byte *) {}
inline void Nothing(void) {}
inline void NoEntity(const scene_entity_t *) {}
inline void NoPoly(int, int, const poly_vertex_t *, int) {}
inline int NoLight(vec3_t, vec3_t, vec3_t, vec3_t) { return 0; }
inline void NoDynamicLight(const vec3_t, float, float, float, float) {}
inline void NoScene(const scene_view_t *) {}
inline void NoColor(const float *) {}
inline void NoPic(float, float, float, float, float, float, float, float, int) {}
inline void NoRaw(int, int, int, int, int, int, const byte *, int, int) {}
inline void NoUpload(int, int, int, int, const byte *, int, int) {}
inline void NoFrame(int) {}
// Either pointer may be null; a counter that is asked for gets 0 rather than keeping its old
// value.
inline void NoFinish(int *front, int *back) {
    if (front) *front = 0;
    if (back) *back = 0;
}
// The zero result is the whole answer: neither the point buffer nor the fragment buffer is
// written.
inline int NoFragments(int, const vec3_t *, const vec3_t, int, vec3_t *, int, mark_fragment_t *) { return 0; }
inline int NoTag(tag_orientation_t *, int, int, int, float, const char *) { return 0; }
// Both corners are written, so the caller gets an empty box at the origin instead of uninitialised
// vectors.
inline void NoBounds(int, vec3_t mins, vec3_t maxs) {
    for (int i = 0; i < 3; i++) mins[i] = maxs[i] = 0;
}
inline void NoFont(const char *, int, font_info_t *) {}
inline void NoRemap(const char *, const char *, const char *) {}
// Returns 0 with an empty terminated string in the buffer; a size of zero or less leaves the
// buffer untouched.
inline int NoToken(char *buffer, int size) {
    if (size > 0) buffer[0] = 0;
    return 0;
}
inline int NoPVS(const vec3_t, const vec3_t) { return 0; }

}   // namespace fuzz_headless

// Hands out the table only when the caller's version equals REF_API_VERSION, and null otherwise.
// The imports are ignored, since no stub calls back into the engine.
inline render_exports_t *FuzzHeadlessRenderer(int version, const render_imports_t *) {
    using namespace fuzz_headless;
    // The entries are positional and must follow the member order of render_exports_t. The
    // compiler catches a misplaced stub only where the signatures differ, so count the repeated
    // ones with care: NoHandle fills four slots in a row and NoDynamicLight two. Being static, the
    // table outlives the call and is shared by every caller.
    static render_exports_t table = {
        Shutdown,       StartRegistration, NoHandle, NoHandle, NoHandle, NoHandle, NoName,
        NoVisibility,   Nothing,           Nothing,  NoEntity, NoPoly,   NoLight,  NoDynamicLight,
        NoDynamicLight, NoScene,           NoColor,  NoPic,    NoRaw,    NoUpload, NoFrame,
        NoFinish,       NoFragments,       NoTag,    NoBounds, NoFont,   NoRemap,  NoToken,
        NoPVS};
    return version == REF_API_VERSION ? &table : nullptr;
}
