// Placeholder until the renderer is built: a table that draws nothing over a 640 x 480
// window, so that the program runs as a client without a display.
#include "renderer/renderer.h"

#include <string.h>

namespace {

// Holds a copy of the caller's import table, overwritten on each call to R_GetRendererAPI, even
// one that ends in a version mismatch.
render_imports_t ri;
// Static storage keeps the returned pointer valid after R_GetRendererAPI returns; a second
// successful call refills this same object.
render_exports_t table;

void Shutdown(int) {}
void StartRegistration(gl_config_t *config) {
    // Clears the whole structure first, so whatever is not set below reads as zero or as an empty
    // string.
    memset(config, 0, sizeof(*config));
    strcpy(config->rendererText, "placeholder");
    config->windowWidth = 640;
    config->windowHeight = 480;
    config->aspectRatio = 640.0f / 480.0f;
    config->maxTextureSize = 256;
}
int NoHandle(const char *) { return 0; }
void NoName(const char *) {}
void NoVisibility(const byte *) {}
void Nothing(void) {}
void NoEntity(const scene_entity_t *) {}
void NoPoly(int, int, const poly_vertex_t *, int) {}
int NoLight(vec3_t, vec3_t, vec3_t, vec3_t) { return 0; }
void NoDynamicLight(const vec3_t, float, float, float, float) {}
void NoScene(const scene_view_t *) {}
void NoColor(const float *) {}
void NoPic(float, float, float, float, float, float, float, float, int) {}
void NoRaw(int, int, int, int, int, int, const byte *, int, int) {}
void NoUpload(int, int, int, int, const byte *, int, int) {}
void NoFrame(int) {}
// Either pointer may be null; the other one is still set.
void NoFinish(int *front, int *back) {
    if (front) *front = 0;
    if (back) *back = 0;
}
int NoFragments(int, const vec3_t *, const vec3_t, int, vec3_t *, int, mark_fragment_t *) { return 0; }
int NoTag(tag_orientation_t *, int, int, int, float, const char *) { return 0; }
void NoBounds(int, vec3_t mins, vec3_t maxs) {
    // Gives a box of zero size at the origin, so the caller's vectors never stay unset.
    for (int i = 0; i < 3; i++) mins[i] = maxs[i] = 0;
}
void NoFont(const char *, int, font_info_t *) {}
void NoRemap(const char *, const char *, const char *) {}
// The terminator is written only when there is room for it; with a size of 0 or less the buffer is
// left alone.
int NoToken(char *buffer, int size) {
    if (size > 0) buffer[0] = 0;
    return 0;
}
int NoPVS(const vec3_t, const vec3_t) { return 0; }

}  // namespace

render_exports_t *R_GetRendererAPI(int version, const render_imports_t *imports) {
    ri = *imports;
    // Tested after the imports are copied, because the message goes out through ri.Printf.
    if (version != REF_API_VERSION) {
        ri.Printf(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, version);
        return nullptr;
    }
    // Filled by position, so the order must follow the members of render_exports_t. Swapping two
    // entries of the same signature would still compile.
    table = render_exports_t{Shutdown, StartRegistration, NoHandle, NoHandle, NoHandle, NoHandle, NoName,
                             NoVisibility, Nothing, Nothing, NoEntity, NoPoly, NoLight, NoDynamicLight,
                             NoDynamicLight, NoScene, NoColor, NoPic, NoRaw, NoUpload, NoFrame, NoFinish,
                             NoFragments, NoTag, NoBounds, NoFont, NoRemap, NoToken, NoPVS};
    return &table;
}
