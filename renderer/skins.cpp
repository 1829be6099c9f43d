// Skins: which shader draws each named surface of a model. A ".skin" file lists entries of
// a surface name, a comma and a shader name; any other name is a one-surface skin drawn with
// the shader of that name. Front-end thread only.
#include "renderer/shader_local.h"

#include <string.h>

// Registration turns a name into an index into tr_skins, parsing ".skin" text with R_SkinToken and
// finding each shader through R_FindOrCreateShader. Slot 0 holds the default skin, which leaves
// handle 0 free to mean failure and gives R_SkinForHandle something to return for it. R_StartSkins
// must run before the rest, and after the default shader exists.
#define SKIN_TOKEN_CHARS 1024

namespace {

render_skin_t *tr_skins[MAX_SKINS];
int tr_numSkins;

// The cast keeps bytes above 127 from counting as negative, and so as blanks.
inline bool IsSkinBlank(char c) { return (unsigned char)c <= ' '; }

render_skin_surface_t *NewSurface(const char *name, render_shader_t *shader) {
    auto *surface = (render_skin_surface_t *)ri.Hunk_Alloc(sizeof(render_skin_surface_t), HUNK_PREF_LOW);
    K_strncpyz(surface->name, name, sizeof(surface->name));
    surface->shader = shader;
    return surface;
}

int EndsInSkin(const char *name) {
    size_t len = strlen(name);
    return len >= 5 && !strcmp(name + len - 5, ".skin");
}

}   // namespace

// The result lives in a static buffer that the next call overwrites, so a caller copies what it
// wants to keep. An empty token means the end of the text, an empty quoted string or an overlong
// bare word.
const char *R_SkinToken(const char **cursor) {
    static char token[SKIN_TOKEN_CHARS + 1];
    token[0] = 0;
    if (!*cursor) return token;
    const char *p = *cursor;
    // Loops because blanks and comments may follow one another in any order.
    for (;;) {
        while (*p && IsSkinBlank(*p)) p++;
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n') p++;
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) p++;
            // An unclosed comment runs to the end of the text, where there is nothing to step
            // over.
            if (*p) p += 2;
            continue;
        }
        break;
    }
    if (!*p) {
        *cursor = p;
        return token;
    }
    int len = 0;
    // Quotes let a token hold blanks and commas. Text past 1024 characters is cut off.
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            if (len < SKIN_TOKEN_CHARS) token[len++] = *p;
            p++;
        }
        if (*p == '"') p++;
        token[len] = 0;
        *cursor = p;
        return token;
    }
    // The first character is taken whatever it is, so a comma after a blank is a token.
    int copied = 0;
    do {
        if (len < SKIN_TOKEN_CHARS) token[len++] = *p;
        copied++;
        p++;
    } while (*p && !IsSkinBlank(*p) && *p != ',');
    // Unlike a quoted string, a bare word of 1024 characters or more is emptied, not shortened.
    token[copied >= SKIN_TOKEN_CHARS ? 0 : len] = 0;
    *cursor = p;
    return token;
}

int RE_RegisterSkin(const char *name) {
    if (!name || !name[0]) {
        ri.Printf(PRINT_ALL, "Empty name passed to RE_RegisterSkin\n");
        return 0;
    }
    if (strlen(name) >= MAX_KPATH) {
        ri.Printf(PRINT_ALL, "Skin name exceeds MAX_KPATH\n");
        return 0;
    }
    // Names match without regard to case. A skin that failed keeps its slot with no surfaces, so
    // asking again returns 0 without reading the file.
    for (int h = 1; h < tr_numSkins; h++)
        if (!K_stricmp(tr_skins[h]->name, name)) return tr_skins[h]->numSurfaces ? h : 0;
    if (tr_numSkins == MAX_SKINS) {
        ri.Printf(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) MAX_SKINS hit\n", name);
        return 0;
    }

    auto *skin = (render_skin_t *)ri.Hunk_Alloc(sizeof(render_skin_t), HUNK_PREF_LOW);
    // The slot is taken before loading, which is how a failure is remembered.
    int handle = tr_numSkins++;
    tr_skins[handle] = skin;
    K_strncpyz(skin->name, name, sizeof(skin->name));
    R_WaitForBackEnd();

    if (!EndsInSkin(name)) {
        skin->surfaces[0] = NewSurface("", R_FindOrCreateShader(name, LIGHTMAP_NONE, 1));
        skin->numSurfaces = 1;
        return handle;
    }

    void *buffer = nullptr;
    ri.FS_ReadFile(name, &buffer);
    if (!buffer) return 0;
    const char *cursor = (const char *)buffer;
    while (cursor && *cursor) {
        const char *token = R_SkinToken(&cursor);
        if (!token[0]) break;
        char surfaceName[MAX_KPATH];
        // Copied now, because reading the shader name reuses the token buffer.
        K_strncpyz(surfaceName, token, sizeof(surfaceName));
        K_strlwr(surfaceName);
        // Tags are attachment points, not drawn surfaces. The test reads the token before
        // lowering, so only a lower-case "tag_" counts.
        int isTag = strstr(token, "tag_") != nullptr;
        // Left in place, the comma would become the first character of the shader name. For
        // "head,models/x" the cursor stops at the comma after "head".
        if (*cursor == ',') cursor++;
        if (isTag) continue;
        token = R_SkinToken(&cursor);
        // The surface table holds 32 entries: the file's further entries are left out.
        if (skin->numSurfaces == MAX_SKIN_SURFACES) {
            ri.Printf(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) has more than %d surfaces\n", name,
                      MAX_SKIN_SURFACES);
            // Leaves the loop rather than the function, so the buffer is still freed and the
            // surfaces read so far are kept.
            break;
        }
        skin->surfaces[skin->numSurfaces++] = NewSurface(surfaceName, R_FindOrCreateShader(token, LIGHTMAP_NONE, 1));
    }
    ri.FS_FreeFile(buffer);
    return skin->numSurfaces ? handle : 0;
}

// Any handle out of range, 0 included, gives the default skin.
render_skin_t *R_SkinForHandle(int handle) {
    if (handle < 1 || handle >= tr_numSkins) return tr_skins[0];
    return tr_skins[handle];
}

void R_StartSkins(void) {
    // Counting from 1 reserves slot 0, filled below.
    tr_numSkins = 1;
    auto *skin = (render_skin_t *)ri.Hunk_Alloc(sizeof(render_skin_t), HUNK_PREF_LOW);
    tr_skins[0] = skin;
    K_strncpyz(skin->name, "<default skin>", sizeof(skin->name));
    skin->surfaces[0] = NewSurface("", tr_defaultShader);
    skin->numSurfaces = 1;
}

void R_SkinListCmd(void) {
    ri.Printf(PRINT_ALL, "------------------\n");
    for (int i = 0; i < tr_numSkins; i++) {
        const render_skin_t *skin = tr_skins[i];
        ri.Printf(PRINT_ALL, "%3i:%s\n", i, skin->name);
        for (int j = 0; j < skin->numSurfaces; j++)
            ri.Printf(PRINT_ALL, "       %s = %s\n", skin->surfaces[j]->name, skin->surfaces[j]->shader->name);
    }
    ri.Printf(PRINT_ALL, "------------------\n");
}
