// The shading half's readers of outside input on arbitrary bytes: the first byte picks the
// file (its value modulo 4), the rest is its text or bytes:
//   0  a shader body, parsed and finished directly (every keyword path, the collapses);
//   1  a ".shader" file in the game directory, through the script index and every name in it;
//   2  a ".skin" file, registered and listed;
//   3  a font file, registered.
// GL is a set of functions that do nothing, so the built-in images and uploads run without a
// window; the hunk goes back to its mark after every input. Drop errors are an answer; a
// crash, a sanitizer report or a check below failing is a finding.
#include "renderer_fuzz.h"
#include "renderer/shader_local.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

using rendererfuzz::RemoveGameFile;
using rendererfuzz::WriteGameFile;

void CheckShader(const render_shader_t *s) {
    if (s->numUnfoggedPasses < 0 || s->numUnfoggedPasses > MAX_SHADER_STAGES) abort();
    if (s->numDeforms < 0 || s->numDeforms > MAX_SHADER_DEFORMS) abort();
    for (int i = 0; i < MAX_SHADER_STAGES && s->stages[i]; i++)
        for (int b = 0; b < NUM_TEXTURE_BUNDLES; b++) {
            const stage_texture_set_t &bundle = s->stages[i]->bundle[b];
            if (bundle.numTexMods < 0 || bundle.numTexMods > MAX_TEXCOORD_MODS) abort();
            if (bundle.numImageAnimations < 0 || bundle.numImageAnimations > MAX_IMAGE_ANIMATIONS) abort();
        }
    if (strnlen(s->name, MAX_KPATH) == MAX_KPATH) abort();
}

void ShaderBody(const uint8_t *data, size_t size) {
    std::string text((const char *)data, size);   // a terminated copy
    ClearShaderUnderConstruction("fuzz/body", LIGHTMAP_NONE);
    const char *cursor = text.c_str();
    if (!R_ParseShaderBody(&cursor)) shaderUnderConstruction.defaulted = 1;
    CheckShader(R_CompleteShader());
}

void ShaderFile(const uint8_t *data, size_t size) {
    WriteGameFile("scripts/fuzz.shader", data, size);
    R_InitShaderSystem();   // now with the file
    // every name at the top level of the file, as a map or a model would ask for it
    std::string text((const char *)data, size);
    const char *cursor = text.c_str();
    for (int n = 0; n < 64 && cursor; n++) {
        char name[MAX_TOKEN_CHARS];
        K_strncpyz(name, Com_ParseToken(&cursor, 1), sizeof(name));
        if (!name[0]) break;
        CheckShader(R_FindOrCreateShader(name, n % 5 - 4, n & 1));
        R_RegisterLightmappedShader(name, n);
        Com_SkipBracedSection(&cursor);
    }
    R_RemapShader("fuzz/a", "fuzz/b", "1");
    R_ShaderListCmd();
    RemoveGameFile("scripts/fuzz.shader");
}

void SkinFile(const uint8_t *data, size_t size) {
    WriteGameFile("models/fuzz.skin", data, size);
    R_StartSkins();
    int h = RE_RegisterSkin("models/fuzz.skin");
    const render_skin_t *skin = R_SkinForHandle(h);
    if (skin->numSurfaces < 0 || skin->numSurfaces > MAX_SKIN_SURFACES) abort();
    for (int i = 0; i < skin->numSurfaces; i++)
        if (strnlen(skin->surfaces[i]->name, MAX_KPATH) == MAX_KPATH || !skin->surfaces[i]->shader) abort();
    R_SkinListCmd();
    RemoveGameFile("models/fuzz.skin");
}

void FontFile(const uint8_t *data, size_t size) {
    WriteGameFile("fonts/fontImage_12.dat", data, size);
    R_ForgetFonts();
    static font_info_t font;
    memset(&font, 0, sizeof(font));
    RE_RegisterFont("fuzz", 12, &font);
    for (const glyph_info_t &g : font.glyphTable)
        if (strnlen(g.pictureName, GLYPH_PICTURE_CHARS) == GLYPH_PICTURE_CHARS) abort();
    RemoveGameFile("fonts/fontImage_12.dat");
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    rendererfuzz::StartRenderer({"scripts", "models", "fonts"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // What the last input made on the hunk is gone: the registry starts afresh over it.
    Hunk_ResetToMark();
    Fuzz_Run([] { R_InitShaderSystem(); });
    switch (data[0] % 4) {
    case 0: Fuzz_Run([&] { ShaderBody(data + 1, size - 1); }); break;
    case 1: Fuzz_Run([&] { ShaderFile(data + 1, size - 1); }); break;
    case 2: Fuzz_Run([&] { SkinFile(data + 1, size - 1); }); break;
    default: Fuzz_Run([&] { FontFile(data + 1, size - 1); }); break;
    }
    rt_prints.clear();
    return 0;
}
