// The renderer for fuzz targets without a window: every GL entry point does nothing (and
// answers zero), so built-in images, uploads and the multitexture collapse run as on a
// driver that accepts everything.
#pragma once

#include "renderer/renderer_local.h"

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

}  // namespace rendererfuzz
