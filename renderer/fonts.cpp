// Prepared fonts: "fonts/fontImage_<size>.dat" holds one font_info_t image (little-endian),
// read field by field into the caller's record with the glyph shaders registered; up to six
// fonts are kept so that a size is read once per registration.
#include "renderer/shader_local.h"

#include <string.h>

#define MAX_FONTS 6

namespace {

font_info_t registeredFonts[MAX_FONTS];
int numRegisteredFonts;

}   // namespace

int R_FontReadInt(const byte **cursor) {
    const byte *p = *cursor;
    *cursor += 4;
    return (int)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

float R_FontReadFloat(const byte **cursor) { return Com_BitsFloat(R_FontReadInt(cursor)); }

void R_ForgetFonts(void) {
    memset(registeredFonts, 0, sizeof(registeredFonts));
    numRegisteredFonts = 0;
}

void RE_RegisterFont(const char *fontName, int pointSize, font_info_t *font) {
    if (!font) return;
    R_WaitForBackEnd();
    if (numRegisteredFonts >= MAX_FONTS) {
        ri.Printf(PRINT_ALL, "RE_RegisterFont: Too many fonts registered already.\n");
        return;
    }
    if (pointSize <= 0) pointSize = 12;
    char name[1024];
    Com_sprintf(name, sizeof(name), "fonts/fontImage_%i.dat", pointSize);
    for (int i = 0; i < numRegisteredFonts; i++) {
        if (!K_stricmp(name, registeredFonts[i].fontFile)) {
            memcpy(font, &registeredFonts[i], sizeof(font_info_t));
            return;
        }
    }

    if (ri.FS_ReadFile(name, nullptr) != (int)sizeof(font_info_t)) {
        ri.Printf(PRINT_ALL, "RE_RegisterFont: FreeType code not available\n");
        return;
    }
    void *buffer = nullptr;
    int length = ri.FS_ReadFile(name, &buffer);
    if (!buffer) return;
    if (length != (int)sizeof(font_info_t)) {
        ri.FS_FreeFile(buffer);
        ri.Printf(PRINT_ALL, "RE_RegisterFont: FreeType code not available\n");
        return;
    }

    font_info_t *out = &registeredFonts[numRegisteredFonts];
    const byte *p = (const byte *)buffer;
    for (int i = 0; i < GLYPHS_PER_FONT; i++) {
        glyph_info_t &g = out->glyphTable[i];
        for (int &m : g.metrics) m = R_FontReadInt(&p);
        for (float &t : g.texRect) t = R_FontReadFloat(&p);
        g.shaderHandle = R_FontReadInt(&p);
        memcpy(g.pictureName, p, GLYPH_PICTURE_CHARS);
        // The file's bytes need not end in a zero: the name is cut at its last byte.
        g.pictureName[GLYPH_PICTURE_CHARS - 1] = 0;
        p += GLYPH_PICTURE_CHARS;
    }
    out->fontScale = R_FontReadFloat(&p);
    memcpy(out->fontFile, p, sizeof(out->fontFile));
    K_strncpyz(out->fontFile, name, sizeof(out->fontFile));

    for (int i = 0; i < GLYPHS_PER_FONT - 1; i++)
        out->glyphTable[i].shaderHandle = RE_RegisterShaderNoMipmaps(out->glyphTable[i].pictureName);

    memcpy(font, out, sizeof(font_info_t));
    numRegisteredFonts++;
    ri.FS_FreeFile(buffer);
}
