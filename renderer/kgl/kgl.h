// The renderer's own binding of OpenGL 1.1 and WGL: every GL call of the renderer goes
// through the kgl and kwgl pointers below, loaded at run time from the driver library.
// The public GL pointers either hold the driver's entry points (direct mode) or logging
// variants that write one line to "gl.log" first; switching is a swap of the table, so
// logging costs nothing while it is off. No GL header is included anywhere in the
// renderer, so nothing can call GL but through these pointers.
#pragma once

#ifndef BROMAK_INSIDE_RENDERER
#error "renderer/kgl/kgl.h is private to renderer/kgl/"
#endif

#include "platform/winapi/wgl.h"

#include <stdint.h>

typedef unsigned int GLenum;
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef signed char GLbyte;
typedef short GLshort;
typedef int GLint;
typedef int GLsizei;
typedef unsigned char GLubyte;
typedef unsigned short GLushort;
typedef unsigned int GLuint;
typedef float GLfloat;
typedef float GLclampf;
typedef double GLdouble;
typedef double GLclampd;
typedef void GLvoid;

#define GL_FALSE 0
#define GL_TRUE 1

#define GL_POINTS 0x0000
#define GL_LINES 0x0001
#define GL_LINE_LOOP 0x0002
#define GL_LINE_STRIP 0x0003
#define GL_TRIANGLES 0x0004
#define GL_TRIANGLE_STRIP 0x0005
#define GL_TRIANGLE_FAN 0x0006
#define GL_QUADS 0x0007
#define GL_QUAD_STRIP 0x0008
#define GL_POLYGON 0x0009

#define GL_DEPTH_BUFFER_BIT 0x00000100
#define GL_ACCUM_BUFFER_BIT 0x00000200
#define GL_STENCIL_BUFFER_BIT 0x00000400
#define GL_COLOR_BUFFER_BIT 0x00004000

#define GL_NEVER 0x0200
#define GL_LESS 0x0201
#define GL_EQUAL 0x0202
#define GL_LEQUAL 0x0203
#define GL_GREATER 0x0204
#define GL_NOTEQUAL 0x0205
#define GL_GEQUAL 0x0206
#define GL_ALWAYS 0x0207

#define GL_ZERO 0
#define GL_ONE 1
#define GL_SRC_COLOR 0x0300
#define GL_ONE_MINUS_SRC_COLOR 0x0301
#define GL_SRC_ALPHA 0x0302
#define GL_ONE_MINUS_SRC_ALPHA 0x0303
#define GL_DST_ALPHA 0x0304
#define GL_ONE_MINUS_DST_ALPHA 0x0305
#define GL_DST_COLOR 0x0306
#define GL_ONE_MINUS_DST_COLOR 0x0307
#define GL_SRC_ALPHA_SATURATE 0x0308

#define GL_FRONT_LEFT 0x0400
#define GL_FRONT_RIGHT 0x0401
#define GL_BACK_LEFT 0x0402
#define GL_BACK_RIGHT 0x0403
#define GL_FRONT 0x0404
#define GL_BACK 0x0405
#define GL_FRONT_AND_BACK 0x0408

#define GL_NO_ERROR 0
#define GL_INVALID_ENUM 0x0500
#define GL_INVALID_VALUE 0x0501
#define GL_INVALID_OPERATION 0x0502
#define GL_STACK_OVERFLOW 0x0503
#define GL_STACK_UNDERFLOW 0x0504
#define GL_OUT_OF_MEMORY 0x0505

#define GL_CW 0x0900
#define GL_CCW 0x0901

#define GL_LIGHTING 0x0B50
#define GL_CULL_FACE 0x0B44
#define GL_FOG 0x0B60
#define GL_DEPTH_TEST 0x0B71
#define GL_STENCIL_TEST 0x0B90
#define GL_ALPHA_TEST 0x0BC0
#define GL_DITHER 0x0BD0
#define GL_BLEND 0x0BE2
#define GL_SCISSOR_TEST 0x0C11
#define GL_PERSPECTIVE_CORRECTION_HINT 0x0C50
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_PACK_ALIGNMENT 0x0D05
#define GL_MAX_TEXTURE_SIZE 0x0D33
#define GL_TEXTURE_2D 0x0DE1
#define GL_TEXTURE_BORDER_COLOR 0x1004

#define GL_DONT_CARE 0x1100
#define GL_FASTEST 0x1101
#define GL_NICEST 0x1102

#define GL_BYTE 0x1400
#define GL_UNSIGNED_BYTE 0x1401
#define GL_SHORT 0x1402
#define GL_UNSIGNED_SHORT 0x1403
#define GL_INT 0x1404
#define GL_UNSIGNED_INT 0x1405
#define GL_FLOAT 0x1406
#define GL_DOUBLE 0x140A

#define GL_MODELVIEW 0x1700
#define GL_PROJECTION 0x1701

#define GL_STENCIL_INDEX 0x1901
#define GL_DEPTH_COMPONENT 0x1902
#define GL_RED 0x1903
#define GL_ALPHA 0x1906
#define GL_RGB 0x1907
#define GL_RGBA 0x1908
#define GL_LUMINANCE 0x1909

#define GL_LINE 0x1B01
#define GL_FILL 0x1B02
#define GL_FLAT 0x1D00
#define GL_SMOOTH 0x1D01

#define GL_KEEP 0x1E00
#define GL_REPLACE 0x1E01
#define GL_INCR 0x1E02
#define GL_DECR 0x1E03

#define GL_VENDOR 0x1F00
#define GL_RENDERER 0x1F01
#define GL_VERSION 0x1F02
#define GL_EXTENSIONS 0x1F03

#define GL_ADD 0x0104
#define GL_MODULATE 0x2100
#define GL_DECAL 0x2101
#define GL_TEXTURE_ENV_MODE 0x2200
#define GL_TEXTURE_ENV 0x2300

#define GL_NEAREST 0x2600
#define GL_LINEAR 0x2601
#define GL_NEAREST_MIPMAP_NEAREST 0x2700
#define GL_LINEAR_MIPMAP_NEAREST 0x2701
#define GL_NEAREST_MIPMAP_LINEAR 0x2702
#define GL_LINEAR_MIPMAP_LINEAR 0x2703
#define GL_TEXTURE_MAG_FILTER 0x2800
#define GL_TEXTURE_MIN_FILTER 0x2801
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
#define GL_CLAMP 0x2900
#define GL_REPEAT 0x2901

#define GL_CLIP_PLANE0 0x3000

#define GL_POLYGON_OFFSET_FILL 0x8037
#define GL_RGB5 0x8050
#define GL_RGB8 0x8051
#define GL_RGBA4 0x8056
#define GL_RGBA8 0x8058
#define GL_VERTEX_ARRAY 0x8074
#define GL_NORMAL_ARRAY 0x8075
#define GL_COLOR_ARRAY 0x8076
#define GL_TEXTURE_COORD_ARRAY 0x8078
#define GL_RGB4_S3TC 0x83A1

#define GL_TEXTURE0_ARB 0x84C0
#define GL_TEXTURE1_ARB 0x84C1
#define GL_MAX_ACTIVE_TEXTURES_ARB 0x84E2

// ---------------------------------------------------------------- the pointers

#define KGL_ENTRY(ret, name, params, args, kind) extern ret(APIENTRY *kgl##name) params;
#include "renderer/kgl/kgl_entries.h"
#undef KGL_ENTRY

extern HGLRC(WINAPI *kwglCopyContext)(HGLRC, HGLRC, UINT);
extern HGLRC(WINAPI *kwglCreateContext)(HDC);
extern HGLRC(WINAPI *kwglCreateLayerContext)(HDC, int);
extern BOOL(WINAPI *kwglDeleteContext)(HGLRC);
extern BOOL(WINAPI *kwglDescribeLayerPlane)(HDC, int, int, UINT, LAYERPLANEDESCRIPTOR *);
extern HGLRC(WINAPI *kwglGetCurrentContext)(void);
extern HDC(WINAPI *kwglGetCurrentDC)(void);
extern int(WINAPI *kwglGetLayerPaletteEntries)(HDC, int, int, int, COLORREF *);
extern PROC(WINAPI *kwglGetProcAddress)(LPCSTR);
extern BOOL(WINAPI *kwglMakeCurrent)(HDC, HGLRC);
extern BOOL(WINAPI *kwglRealizeLayerPalette)(HDC, int, BOOL);
extern int(WINAPI *kwglSetLayerPaletteEntries)(HDC, int, int, int, const COLORREF *);
extern BOOL(WINAPI *kwglShareLists)(HGLRC, HGLRC);
extern BOOL(WINAPI *kwglSwapLayerBuffers)(HDC, UINT);
extern BOOL(WINAPI *kwglUseFontBitmapsA)(HDC, DWORD, DWORD, DWORD);
extern BOOL(WINAPI *kwglUseFontOutlinesA)(HDC, DWORD, DWORD, DWORD, float, float, int, GLYPHMETRICSFLOAT *);
extern int(WINAPI *kwglChoosePixelFormat)(HDC, const PIXELFORMATDESCRIPTOR *);
extern int(WINAPI *kwglDescribePixelFormat)(HDC, int, UINT, PIXELFORMATDESCRIPTOR *);
extern int(WINAPI *kwglGetPixelFormat)(HDC);
extern BOOL(WINAPI *kwglSetPixelFormat)(HDC, int, const PIXELFORMATDESCRIPTOR *);
extern BOOL(WINAPI *kwglSwapBuffers)(HDC);

// Extensions, set up by the window code; no logging variants (callers log notes).
extern void(APIENTRY *kglMultiTexCoord2fARB)(GLenum target, GLfloat s, GLfloat t);
extern void(APIENTRY *kglActiveTextureARB)(GLenum texture);
extern void(APIENTRY *kglClientActiveTextureARB)(GLenum texture);
extern void(APIENTRY *kglLockArraysEXT)(GLint first, GLsizei count);
extern void(APIENTRY *kglUnlockArraysEXT)(void);
extern BOOL(WINAPI *kwglSwapIntervalEXT)(int interval);
extern BOOL(WINAPI *kwglGetDeviceGammaRamp3DFX)(HDC, void *);
extern BOOL(WINAPI *kwglSetDeviceGammaRamp3DFX)(HDC, void *);

// ---------------------------------------------------------------- the layer

#define KGL_ENTRY_COUNT 336
#define KWGL_ENTRY_COUNT 21

// Loads the driver (only known GL driver names are accepted) and resolves every entry
// point; 1 on success. The logging mode follows r_logFile.
int KGL_Load(const char *driverName);
// Unloads the driver and clears the public and WGL tables (the log stays open).
void KGL_Unload(void);
// Direct mode for 0, logging for other levels; counts r_logFile down once per call.
void KGL_SetLogging(int level);
// Writes the text to the call log when it is open, whatever the logging level.
void GLimp_LogNote(const char *text);
// 1 when the 3Dfx Glide library can be loaded.
int KGL_GlideAvailable(void);
// Closes the call log without the closing line and ends logging (the window code's release).
void KGL_CloseLogFile(void);
// 1 while the public table holds the logging variants.
int KGL_LoggingActive(void);

// Names the logging variants print; a value outside the table gives the fallback.
const char *KGL_PrimitiveName(GLenum mode);
const char *KGL_CapName(GLenum cap);
const char *KGL_BlendFactorName(GLenum factor, char *buffer, int size);
const char *KGL_FuncName(GLenum func);
const char *KGL_TypeName(GLenum type);
const char *KGL_BooleanName(GLboolean value);
