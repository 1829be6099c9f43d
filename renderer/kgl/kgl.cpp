// The GL binding layer: loads the driver library, fills the driver table and the public
// table, and switches the public table between the driver's entry points and the logging
// variants, which write one line per call to "gl.log" and then call the driver.
//
// The logging switch and the log writes run on whichever thread holds the GL context; the
// countdown of r_logFile is written through R_SetCvar, which hands it to the main thread
// when the back-end thread runs the frame's end.
#include "renderer/renderer_local.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

// ---------------------------------------------------------------- tables

#define KGL_ENTRY(ret, name, params, args, kind) ret(APIENTRY *kgl##name) params;
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY

namespace {

// Has one member for each row of kgl_entries.h, with the same name and type as the public pointer.
// The list is included again under a different KGL_ENTRY each time, so a row added there reaches
// the tables, the loader and the switches together.
struct kgl_driver_table_t {
#define KGL_ENTRY(ret, name, params, args, kind) ret(APIENTRY *name) params;
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY
};

kgl_driver_table_t dgl;   // what the driver exported; only the loader writes it
// Null means that no driver is loaded. The logging switch tests this before it touches the public
// table.
HMODULE kgl_library;
// Null while logging is off, and also when the file could not be opened; the writers test it for
// that reason.
FILE *kgl_log;
int kgl_logLevel;   // 0 direct, else the level that switched logging on
// Looked up in KGL_Load, since settings are not yet available when globals are initialised. It
// gives the folder for gl.log.
cvar_record_t *kgl_basePath;

}   // namespace

// The window-system functions are looked up in the driver library too, but they are not part of
// the driver table. Switching logging on does not change them, and their calls do not appear in
// the log.
HGLRC(WINAPI *kwglCopyContext)(HGLRC, HGLRC, UINT);
HGLRC(WINAPI *kwglCreateContext)(HDC);
HGLRC(WINAPI *kwglCreateLayerContext)(HDC, int);
BOOL(WINAPI *kwglDeleteContext)(HGLRC);
BOOL(WINAPI *kwglDescribeLayerPlane)(HDC, int, int, UINT, LAYERPLANEDESCRIPTOR *);
HGLRC(WINAPI *kwglGetCurrentContext)(void);
HDC(WINAPI *kwglGetCurrentDC)(void);
int(WINAPI *kwglGetLayerPaletteEntries)(HDC, int, int, int, COLORREF *);
PROC(WINAPI *kwglGetProcAddress)(LPCSTR);
BOOL(WINAPI *kwglMakeCurrent)(HDC, HGLRC);
BOOL(WINAPI *kwglRealizeLayerPalette)(HDC, int, BOOL);
int(WINAPI *kwglSetLayerPaletteEntries)(HDC, int, int, int, const COLORREF *);
BOOL(WINAPI *kwglShareLists)(HGLRC, HGLRC);
BOOL(WINAPI *kwglSwapLayerBuffers)(HDC, UINT);
BOOL(WINAPI *kwglUseFontBitmapsA)(HDC, DWORD, DWORD, DWORD);
BOOL(WINAPI *kwglUseFontOutlinesA)(HDC, DWORD, DWORD, DWORD, float, float, int, GLYPHMETRICSFLOAT *);
int(WINAPI *kwglChoosePixelFormat)(HDC, const PIXELFORMATDESCRIPTOR *);
int(WINAPI *kwglDescribePixelFormat)(HDC, int, UINT, PIXELFORMATDESCRIPTOR *);
int(WINAPI *kwglGetPixelFormat)(HDC);
BOOL(WINAPI *kwglSetPixelFormat)(HDC, int, const PIXELFORMATDESCRIPTOR *);
BOOL(WINAPI *kwglSwapBuffers)(HDC);

// Optional functions, where null means not available. They are not rows of the driver table, so
// calls through them are not logged either.
void(APIENTRY *kglMultiTexCoord2fARB)(GLenum, GLfloat, GLfloat);
void(APIENTRY *kglActiveTextureARB)(GLenum);
void(APIENTRY *kglClientActiveTextureARB)(GLenum);
void(APIENTRY *kglLockArraysEXT)(GLint, GLsizei);
void(APIENTRY *kglUnlockArraysEXT)(void);
BOOL(WINAPI *kwglSwapIntervalEXT)(int);
BOOL(WINAPI *kwglGetDeviceGammaRamp3DFX)(HDC, void *);
BOOL(WINAPI *kwglSetDeviceGammaRamp3DFX)(HDC, void *);

// ---------------------------------------------------------------- names for the log

const char *KGL_PrimitiveName(GLenum mode) {
    // The GL primitive values run from 0 to 9 in this order, so the value is the index: 4 is
    // GL_TRIANGLES. The order must not change.
    static const char *names[] = {"GL_POINTS",     "GL_LINES",          "GL_LINE_LOOP",    "GL_LINE_STRIP",
                                  "GL_TRIANGLES",  "GL_TRIANGLE_STRIP", "GL_TRIANGLE_FAN", "GL_QUADS",
                                  "GL_QUAD_STRIP", "GL_POLYGON"};
    // Shared by all calls for unknown values, so a returned text lasts only until the next such
    // call. One name per log line is fine; two would need separate buffers.
    static char other[32];
    if (mode < sizeof(names) / sizeof(names[0])) return names[mode];
    snprintf(other, sizeof(other), "0x%x", mode);
    return other;
}

// Names both glEnable capabilities and client arrays, since the two sets of values do not overlap.
// A value not listed comes out as hex, for example the scissor test as 0xc11.
const char *KGL_CapName(GLenum cap) {
    static char other[32];
    switch (cap) {
    case GL_CULL_FACE: return "GL_CULL_FACE";
    case GL_DEPTH_TEST: return "GL_DEPTH_TEST";
    case GL_STENCIL_TEST: return "GL_STENCIL_TEST";
    case GL_ALPHA_TEST: return "GL_ALPHA_TEST";
    case GL_BLEND: return "GL_BLEND";
    case GL_TEXTURE_2D: return "GL_TEXTURE_2D";
    case GL_CLIP_PLANE0: return "GL_CLIP_PLANE0";
    case GL_VERTEX_ARRAY: return "GL_VERTEX_ARRAY";
    case GL_COLOR_ARRAY: return "GL_COLOR_ARRAY";
    case GL_TEXTURE_COORD_ARRAY: return "GL_TEXTURE_COORD_ARRAY";
    }
    snprintf(other, sizeof(other), "0x%x", cap);
    return other;
}

// The caller supplies the buffer because glBlendFunc logs two factors in one line; with a shared
// one, two unknown factors would both show the same text. The buffer is written only for unlisted
// factors, so use the returned pointer, not the buffer.
const char *KGL_BlendFactorName(GLenum factor, char *buffer, int size) {
    switch (factor) {
    case GL_ZERO: return "GL_ZERO";
    case GL_ONE: return "GL_ONE";
    case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
    case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
    case GL_DST_ALPHA: return "GL_DST_ALPHA";
    case GL_DST_COLOR: return "GL_DST_COLOR";
    case GL_ONE_MINUS_DST_COLOR: return "GL_ONE_MINUS_DST_COLOR";
    }
    snprintf(buffer, (size_t)size, "0x%x", factor);
    return buffer;
}

const char *KGL_FuncName(GLenum func) {
    static const char *names[] = {"GL_NEVER",   "GL_LESS",     "GL_EQUAL",  "GL_LEQUAL",
                                  "GL_GREATER", "GL_NOTEQUAL", "GL_GEQUAL", "GL_ALWAYS"};
    // The eight comparison values are consecutive, starting at GL_NEVER: GL_LEQUAL is 0x203 and
    // GL_NEVER 0x200, which gives index 3.
    if (func >= GL_NEVER && func <= GL_ALWAYS) return names[func - GL_NEVER];
    return "!!! UNKNOWN !!!";
}

const char *KGL_TypeName(GLenum type) {
    switch (type) {
    case GL_BYTE: return "GL_BYTE";
    case GL_UNSIGNED_BYTE: return "GL_UNSIGNED_BYTE";
    case GL_SHORT: return "GL_SHORT";
    case GL_UNSIGNED_SHORT: return "GL_UNSIGNED_SHORT";
    case GL_INT: return "GL_INT";
    case GL_UNSIGNED_INT: return "GL_UNSIGNED_INT";
    case GL_FLOAT: return "GL_FLOAT";
    case GL_DOUBLE: return "GL_DOUBLE";
    }
    return "!!! UNKNOWN !!!";
}

const char *KGL_BooleanName(GLboolean value) {
    if (value == 0) return "GL_FALSE";
    if (value == 1) return "GL_TRUE";
    // GLboolean is a whole byte, so a caller can pass 2 or more; the log shows that instead of
    // calling it true.
    return "OUT OF RANGE FOR BOOLEAN";
}

// ---------------------------------------------------------------- logging variants

namespace {

// The separate declaration carries the attribute, which lets the compiler check the arguments
// against the format; GCC does not accept it on the definition.
void LogLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void LogLine(const char *fmt, ...) {
    // Without a file this does nothing, so the logging variants still pass their calls on to the
    // driver. No line end is added: the caller writes it, which lets one line be built from
    // several calls.
    if (!kgl_log) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(kgl_log, fmt, ap);
    va_end(ap);
}

// Makes a variant for every row that logs the bare name and forwards the call. Rows with a
// hand-written variant get one too and leave it unused, hence the attribute. Returning the result
// directly also works for void functions in C++.
#define KGL_ENTRY(ret, name, params, args, kind) \
    [[maybe_unused]] ret APIENTRY logGeneric_##name params { \
        LogLine("%s", "gl" #name "\n"); \
        return dgl.name args; \
    }
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY

// The hand-written variants show their arguments. Like the generic ones they forward through dgl,
// not through the public pointer, which at that time points back at the variant and would recurse
// without end.
void APIENTRY logCustom_AlphaFunc(GLenum func, GLclampf ref) {
    LogLine("glAlphaFunc( 0x%x, %f )\n", func, ref);
    dgl.AlphaFunc(func, ref);
}
void APIENTRY logCustom_Begin(GLenum mode) {
    LogLine("glBegin( %s )\n", KGL_PrimitiveName(mode));
    dgl.Begin(mode);
}
void APIENTRY logCustom_BindTexture(GLenum target, GLuint texture) {
    LogLine("glBindTexture( 0x%x, %u )\n", target, texture);
    dgl.BindTexture(target, texture);
}
void APIENTRY logCustom_BlendFunc(GLenum sfactor, GLenum dfactor) {
    // One buffer for each factor, because both names must still be intact when the line is
    // written.
    char a[32], b[32];
    LogLine("glBlendFunc( %s, %s )\n", KGL_BlendFactorName(sfactor, a, sizeof(a)),
            KGL_BlendFactorName(dfactor, b, sizeof(b)));
    dgl.BlendFunc(sfactor, dfactor);
}
void APIENTRY logCustom_CallList(GLuint list) {
    LogLine("glCallList( %u )\n", list);
    dgl.CallList(list);
}
void APIENTRY logCustom_Clear(GLbitfield mask) {
    // The line is put together piece by piece. A mask of 0x4100 gives "glClear( 0x4100 =
    // GL_COLOR_BUFFER_BIT GL_DEPTH_BUFFER_BIT )".
    LogLine("glClear( 0x%x = ", mask);
    if (mask & GL_COLOR_BUFFER_BIT) LogLine("GL_COLOR_BUFFER_BIT ");
    if (mask & GL_DEPTH_BUFFER_BIT) LogLine("GL_DEPTH_BUFFER_BIT ");
    if (mask & GL_STENCIL_BUFFER_BIT) LogLine("GL_STENCIL_BUFFER_BIT ");
    if (mask & GL_ACCUM_BUFFER_BIT) LogLine("GL_ACCUM_BUFFER_BIT ");
    LogLine(")\n");
    dgl.Clear(mask);
}
void APIENTRY logCustom_ClearDepth(GLclampd depth) {
    LogLine("glClearDepth( %f )\n", depth);
    dgl.ClearDepth(depth);
}
void APIENTRY logCustom_ClearStencil(GLint s) {
    LogLine("glClearStencil( %d )\n", s);
    dgl.ClearStencil(s);
}
void APIENTRY logCustom_Color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    LogLine("glColor4f( %f,%f,%f,%f )\n", r, g, b, a);
    dgl.Color4f(r, g, b, a);
}
void APIENTRY logCustom_Color4fv(const GLfloat *v) {
    // Reads four floats from the caller, as the GL call itself does.
    LogLine("glColor4fv( %f,%f,%f,%f )\n", v[0], v[1], v[2], v[3]);
    dgl.Color4fv(v);
}
void APIENTRY logCustom_ColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer) {
    // The word MEM stands in for the address, which tells a reader nothing and would make two logs
    // differ for no reason.
    LogLine("glColorPointer( %d, %s, %d, MEM )\n", size, KGL_TypeName(type), stride);
    dgl.ColorPointer(size, type, stride, pointer);
}
void APIENTRY logCustom_CullFace(GLenum mode) {
    LogLine("glCullFace( %s )\n", mode == GL_FRONT ? "GL_FRONT" : "GL_BACK");
    dgl.CullFace(mode);
}
void APIENTRY logCustom_DepthFunc(GLenum func) {
    LogLine("glDepthFunc( %s )\n", KGL_FuncName(func));
    dgl.DepthFunc(func);
}
void APIENTRY logCustom_DepthMask(GLboolean flag) {
    LogLine("glDepthMask( %s )\n", KGL_BooleanName(flag));
    dgl.DepthMask(flag);
}
void APIENTRY logCustom_DepthRange(GLclampd zNear, GLclampd zFar) {
    LogLine("glDepthRange( %f, %f )\n", zNear, zFar);
    dgl.DepthRange(zNear, zFar);
}
void APIENTRY logCustom_Disable(GLenum cap) {
    LogLine("glDisable( %s )\n", KGL_CapName(cap));
    dgl.Disable(cap);
}
void APIENTRY logCustom_Enable(GLenum cap) {
    LogLine("glEnable( %s )\n", KGL_CapName(cap));
    dgl.Enable(cap);
}
void APIENTRY logCustom_DisableClientState(GLenum array) {
    LogLine("glDisableClientState( %s )\n", KGL_CapName(array));
    dgl.DisableClientState(array);
}
void APIENTRY logCustom_EnableClientState(GLenum array) {
    LogLine("glEnableClientState( %s )\n", KGL_CapName(array));
    dgl.EnableClientState(array);
}
void APIENTRY logCustom_DrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices) {
    // The count is the number of indices, not of triangles: two separate triangles show as 6.
    LogLine("glDrawElements( %s, %d, %s, MEM )\n", KGL_PrimitiveName(mode), count, KGL_TypeName(type));
    dgl.DrawElements(mode, count, type, indices);
}
void APIENTRY logCustom_Hint(GLenum target, GLenum mode) {
    LogLine("glHint( 0x%x, 0x%x )\n", target, mode);
    dgl.Hint(target, mode);
}
void APIENTRY logCustom_PolygonMode(GLenum face, GLenum mode) {
    LogLine("glPolygonMode( 0x%x, 0x%x )\n", face, mode);
    dgl.PolygonMode(face, mode);
}
void APIENTRY logCustom_Scissor(GLint x, GLint y, GLsizei width, GLsizei height) {
    LogLine("glScissor( %d, %d, %d, %d )\n", x, y, width, height);
    dgl.Scissor(x, y, width, height);
}
void APIENTRY logCustom_TexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer) {
    LogLine("glTexCoordPointer( %d, %s, %d, MEM )\n", size, KGL_TypeName(type), stride);
    dgl.TexCoordPointer(size, type, stride, pointer);
}
void APIENTRY logCustom_TexEnvf(GLenum target, GLenum pname, GLfloat param) {
    // This form prints an enum as a float, so GL_MODULATE, 0x2100, appears as 8448.000000. The
    // integer form below prints it in hex.
    LogLine("glTexEnvf( 0x%x, 0x%x, %f )\n", target, pname, param);
    dgl.TexEnvf(target, pname, param);
}
void APIENTRY logCustom_TexEnvi(GLenum target, GLenum pname, GLint param) {
    LogLine("glTexEnvi( 0x%x, 0x%x, 0x%x )\n", target, pname, param);
    dgl.TexEnvi(target, pname, param);
}
void APIENTRY logCustom_TexParameterf(GLenum target, GLenum pname, GLfloat param) {
    LogLine("glTexParameterf( 0x%x, 0x%x, %f )\n", target, pname, param);
    dgl.TexParameterf(target, pname, param);
}
void APIENTRY logCustom_TexParameteri(GLenum target, GLenum pname, GLint param) {
    LogLine("glTexParameteri( 0x%x, 0x%x, 0x%x )\n", target, pname, param);
    dgl.TexParameteri(target, pname, param);
}
void APIENTRY logCustom_VertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer) {
    LogLine("glVertexPointer( %d, %s, %d, MEM )\n", size, KGL_TypeName(type), stride);
    dgl.VertexPointer(size, type, stride, pointer);
}
void APIENTRY logCustom_Viewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    LogLine("glViewport( %d, %d, %d, %d )\n", x, y, width, height);
    dgl.Viewport(x, y, width, height);
}

// The kind column of the list is pasted onto KGL_LOGGER_ to pick the variant: GENERIC, CUSTOM or
// UNRESOLVED. A new kind needs a macro here and another among the KGL_RESOLVE_ ones.
#define KGL_LOGGER_GENERIC(name) logGeneric_##name
#define KGL_LOGGER_CUSTOM(name) logCustom_##name
#define KGL_LOGGER_UNRESOLVED(name) nullptr

// Redirects the public table in one pass. Callers keep using the same kgl pointers and need not
// know whether logging is on.
void PointAtLoggers(void) {
#define KGL_ENTRY(ret, name, params, args, kind) kgl##name = KGL_LOGGER_##kind(name);
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY
}

// Copies the driver's addresses back, which is what makes logging cost nothing once it is off.
void PointAtDriver(void) {
#define KGL_ENTRY(ret, name, params, args, kind) kgl##name = dgl.name;
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY
}

// Clears the public pointers only; the addresses in dgl remain.
void ClearPublicTable(void) {
#define KGL_ENTRY(ret, name, params, args, kind) kgl##name = nullptr;
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY
}

void ClearExtensionPointers(void) {
    kglMultiTexCoord2fARB = nullptr;
    kglActiveTextureARB = nullptr;
    kglClientActiveTextureARB = nullptr;
    kglLockArraysEXT = nullptr;
    kglUnlockArraysEXT = nullptr;
    kwglSwapIntervalEXT = nullptr;
    kwglGetDeviceGammaRamp3DFX = nullptr;
    kwglSetDeviceGammaRamp3DFX = nullptr;
}

// The window-system names are listed once and expanded twice, for looking up and for clearing. A
// function added here also needs its kwgl pointer declared above.
#define KGL_WGL_NAMES(X) \
    X(CopyContext) \
    X(CreateContext) \
    X(CreateLayerContext) \
    X(DeleteContext) \
    X(DescribeLayerPlane) \
    X(GetCurrentContext) \
    X(GetCurrentDC) \
    X(GetLayerPaletteEntries) \
    X(GetProcAddress) \
    X(MakeCurrent) \
    X(RealizeLayerPalette) \
    X(SetLayerPaletteEntries) \
    X(ShareLists) \
    X(SwapLayerBuffers) \
    X(UseFontBitmapsA) \
    X(UseFontOutlinesA) \
    X(ChoosePixelFormat) \
    X(DescribePixelFormat) \
    X(GetPixelFormat) \
    X(SetPixelFormat) \
    X(SwapBuffers)

void ResolveWgl(HMODULE library) {
// GetProcAddress here is the Windows function, not the kwgl pointer of similar name. CopyContext
// becomes a lookup of "wglCopyContext", cast to the type of its own pointer; a name the library
// lacks gives null.
#define KGL_RESOLVE_WGL(name) kwgl##name = (decltype(kwgl##name))GetProcAddress(library, "wgl" #name);
    KGL_WGL_NAMES(KGL_RESOLVE_WGL)
#undef KGL_RESOLVE_WGL
}

void ClearWgl(void) {
#define KGL_CLEAR_WGL(name) kwgl##name = nullptr;
    KGL_WGL_NAMES(KGL_CLEAR_WGL)
#undef KGL_CLEAR_WGL
}

// The driver setting can be forced by downloaded modules: only the GL drivers this layer
// knows are ever loaded, never a library of the module's choosing.
int KnownDriverName(const char *name) {
    static const char *known[] = {"opengl32", "3dfxvgl"};
    for (const char *k : known) {
        size_t n = strlen(k);
        // The whole name must match, apart from case and an optional ".dll": "OpenGL32.DLL"
        // passes, while "opengl32x" and a name with a folder in front do not. Reading name[n]
        // stays in bounds because the first n characters have already matched.
        if (strncasecmp(name, k, n) == 0 && (name[n] == 0 || strcasecmp(name + n, ".dll") == 0)) return 1;
    }
    return 0;
}

}   // namespace

// ---------------------------------------------------------------- loading

int KGL_Load(const char *driverName) {
    // Used only for the message below; LoadLibraryA gets the bare driver name.
    char systemDir[1024] = "";
    char shownPath[1024];
    GetSystemDirectoryA(systemDir, sizeof(systemDir));
    R_Printf(PRINT_ALL, "...initializing KGL\n");

    // The null test must come first, since KnownDriverName reads the text.
    if (!driverName || !KnownDriverName(driverName)) {
        R_Printf(PRINT_ALL, "...refusing unknown GL driver '%s'\n", driverName ? driverName : "");
        return 0;
    }
    if (strstr(driverName, "3dfxvgl") && !KGL_GlideAvailable()) {
        R_Printf(PRINT_ALL, "...WARNING: missing Glide installation, assuming no 3Dfx available\n");
        return 0;
    }

    if (driverName[0] == '!')
        K_strncpyz(shownPath, driverName, sizeof(shownPath));
    else
        Com_sprintf(shownPath, sizeof(shownPath), "%s\\%s", systemDir, driverName);
    R_Printf(PRINT_ALL, "...calling LoadLibrary( '%s.dll' ): ", shownPath);

    // On failure this stays null, the tables are left as they were, and the caller gets 0.
    kgl_library = LoadLibraryA(driverName);
    if (!kgl_library) {
        R_Printf(PRINT_ALL, "failed\n");
        return 0;
    }
    R_Printf(PRINT_ALL, "succeeded\n");

    // Entry points the driver lacks stay null.
#define KGL_RESOLVE_GENERIC(name) dgl.name = (decltype(dgl.name))GetProcAddress(kgl_library, "gl" #name);
// Rows with a hand-written logger are looked up in the driver like any other; the difference
// matters only to the logging switch.
#define KGL_RESOLVE_CUSTOM(name) KGL_RESOLVE_GENERIC(name)
// Rows of this kind are not looked up at all, so they are null in both tables.
#define KGL_RESOLVE_UNRESOLVED(name) dgl.name = nullptr;
// Each row fills the driver table first and then copies the address to the public table, so calls
// go straight to the driver until logging is switched on.
#define KGL_ENTRY(ret, name, params, args, kind) KGL_RESOLVE_##kind(name) kgl##name = dgl.name;
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY
    ResolveWgl(kgl_library);
    // Extension pointers belong to the driver that supplied them, so none may survive from an
    // earlier one.
    ClearExtensionPointers();

    // Must precede the logging call, which builds the log's path from it.
    kgl_basePath = ri.Cvar_Get("fs_basepath", "", 0);
    // Comes last because logging replaces the public pointers that the loop above has just
    // written.
    KGL_SetLogging(r_logFile ? r_logFile->integer : 0);
    return 1;
}

void KGL_Unload(void) {
    R_Printf(PRINT_ALL, "...shutting down KGL\n");
    if (kgl_library) {
        R_Printf(PRINT_ALL, "...unloading OpenGL DLL\n");
        FreeLibrary(kgl_library);
    }
    // dgl still holds addresses inside the freed library. The null handle is what keeps a later
    // logging switch from copying them back into the public table.
    kgl_library = nullptr;
    ClearPublicTable();
    ClearWgl();
    // Nothing may call into the unloaded library through a stale extension pointer.
    ClearExtensionPointers();
}

int KGL_GlideAvailable(void) {
    // The probe stays loaded for the life of the process.
    static HMODULE glide;
    // Only success is remembered; after a failed attempt the next call tries again.
    if (!glide) glide = LoadLibraryA("Glide3X");
    return glide != nullptr;
}

// ---------------------------------------------------------------- logging switch

void KGL_SetLogging(int level) {
    // While logging is on, a call with a nonzero level counts r_logFile down by one. With the
    // setting at 2, the first call opens the log, the second sets it to 1 and keeps logging, and
    // the third sets it to 0 and falls through to the closing part.
    if (kgl_logLevel && level) {
        int next = (r_logFile ? r_logFile->integer : 0) - 1;
        char text[16];
        Com_sprintf(text, sizeof(text), "%d", next);
        R_SetCvar("r_logFile", text);
        if (next) return;
        level = 0;
    }

    // Nothing to do when logging is off and stays off, so repeated calls leave the table alone.
    if (!kgl_logLevel && !level) return;

    if (level) {
        // Reached only when logging was off, because a running log has either returned above or
        // had its level set to 0.
        kgl_logLevel = level;
        if (!kgl_log) {
            char path[MAX_OSPATH];
            time_t now = time(nullptr);
            Com_sprintf(path, sizeof(path), "%s/gl.log", kgl_basePath ? kgl_basePath->string : "");
            // Opening for writing empties the file, so a log from an earlier run is lost. If it
            // fails, the level still counts as on, but nothing is written.
            kgl_log = fopen(path, "wt");
            // asctime ends its text with a line break of its own, so an empty line follows the
            // date.
            if (kgl_log) fprintf(kgl_log, "%s\n", asctime(localtime(&now)));
        }
        // Without a library dgl may hold no usable addresses, so the variants must not be put in
        // place.
        if (kgl_library) PointAtLoggers();
        return;
    }

    kgl_logLevel = 0;
    if (kgl_log) {
        fprintf(kgl_log, "*** CLOSING LOG ***\n");
        fclose(kgl_log);
        kgl_log = nullptr;
    }
    if (kgl_library) PointAtDriver();
}

void GLimp_LogNote(const char *text) {
    // Puts a remark between the logged calls. It goes by the file and not by the level, and the
    // caller supplies the line end.
    if (kgl_log) fprintf(kgl_log, "%s", text);
}

void KGL_CloseLogFile(void) {
    // Unlike the switch above, this writes no closing line and leaves r_logFile as it is.
    if (kgl_log) {
        fclose(kgl_log);
        kgl_log = nullptr;
    }
    // Logging ends with its file: left on, the next start would take r_logFile for a
    // countdown of a log it never opens.
    kgl_logLevel = 0;
    if (kgl_library) PointAtDriver();
}

// Tells whether logging is switched on, not whether a file is open: it is also true when opening
// gl.log failed.
int KGL_LoggingActive(void) { return kgl_logLevel != 0; }
