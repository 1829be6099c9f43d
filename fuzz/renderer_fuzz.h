// The renderer for fuzz targets without a window: every GL entry point does nothing (and
// answers zero), so built-in images, uploads and the multitexture collapse run as on a
// driver that accepts everything; the file system over a game directory of its own.
#pragma once

#include "fuzz_common.h"
#include "renderer/renderer_local.h"
#include "tests/renderer/renderer_imports.h"
#include "tests/support/filesystem_harness.h"
#include "tests/support/temp_dir.h"

#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>

namespace rendererfuzz {

template <class T>
T Zero() {
    return T();
}
template <>
inline void Zero<void>() {}

#define KGL_ENTRY(ret, name, params, args, kind) \
    inline ret APIENTRY Null##name params { return Zero<ret>(); }
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY
inline void APIENTRY NullActiveTexture(GLenum) {}
inline void APIENTRY NullMultiTexCoord(GLenum, GLfloat, GLfloat) {}
inline void APIENTRY NullLockArrays(GLint, GLsizei) {}
inline void APIENTRY NullUnlockArrays(void) {}

// Installs the null entry points, with multitexture, locked arrays and texenv add present.
inline void InstallNullGL() {
#define KGL_ENTRY(ret, name, params, args, kind) kgl##name = Null##name;
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY
    kglActiveTextureARB = NullActiveTexture;
    kglClientActiveTextureARB = NullActiveTexture;
    kglMultiTexCoord2fARB = NullMultiTexCoord;
    kglLockArraysEXT = NullLockArrays;
    kglUnlockArraysEXT = NullUnlockArrays;
    glConfig.hasTexEnvAdd = 1;
}

inline TempDir *gameDir;

inline void WriteGameFile(const char *name, const uint8_t *data, size_t size) {
    std::string path = gameDir->path() + "/basevz/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

inline void RemoveGameFile(const char *name) { remove((gameDir->path() + "/basevz/" + name).c_str()); }

// Core, a game directory with the given folders, the renderer's tables over null GL, its
// settings, function tables, built-in images and shader system; then the hunk's mark.
inline void StartRenderer(std::initializer_list<const char *> folders) {
    Fuzz_InitCore(64);
    gameDir = new TempDir();
    gameDir->write("basevz/default.cfg", "// fuzz\n");
    for (const char *folder : folders) gameDir->write(std::string("basevz/") + folder + "/keep.txt", "");
    CoreTest_StartFileSystem(gameDir->path().c_str());
    static render_imports_t imports;
    RendererTest_FillImports(&imports);
    if (!R_GetRendererAPI(REF_API_VERSION, &imports)) abort();
    InstallNullGL();
    R_RegisterCvarsAndCommands();
    R_BuildFunctionTables();
    R_BuildFogTable();
    R_NoiseSetup();
    R_StartImages();
    R_InitShaderSystem();
    Hunk_StoreMark();
}

}   // namespace rendererfuzz
