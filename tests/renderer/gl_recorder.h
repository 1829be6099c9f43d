// A recording layer over the renderer's GL pointers for the tests of the shading half: while
// alive it puts its own functions in the kgl slots that batches use, and keeps one line per
// call with the arguments a test checks ("DrawElements 4 6: 0 1 3 3 1 2", "ArrayElement 5").
// Depth reads answer the value the test sets. The slots get their drivers' functions back
// when it goes.
#pragma once

#include "renderer/shader_local.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// Stands between the renderer and GL: the constructor moves each kgl pointer into a saved_ member
// and installs a static Rec function, which writes a text line and doesn't call the driver. The
// Rec functions reach the object through the static active_, so one recorder may be alive at a
// time. Create it after the renderer has loaded its pointers and let it go before they are changed
// or unloaded, because the destructor writes back what it saved. In between, a test draws, then
// asks Count, Find, Starting or Joined about the lines.
class GLRecorder {
public:
    GLRecorder() {
        active_ = this;
// The comma keeps the order: the old pointer is saved before the slot is overwritten. A new slot
// needs four things with the same name: this entry, its BACK, its SAVED member and its Rec
// function.
#define SWAP(name) saved_##name = kgl##name, kgl##name = Rec##name
        SWAP(ArrayElement);
        SWAP(Begin);
        SWAP(End);
        SWAP(BindTexture);
        SWAP(BlendFunc);
        SWAP(Color3f);
        SWAP(Color4f);
        SWAP(Color4ubv);
        SWAP(ColorMask);
        SWAP(ColorPointer);
        SWAP(CullFace);
        SWAP(DepthFunc);
        SWAP(DepthMask);
        SWAP(DepthRange);
        SWAP(Disable);
        SWAP(DisableClientState);
        SWAP(DrawElements);
        SWAP(Enable);
        SWAP(EnableClientState);
        SWAP(LineWidth);
        SWAP(LoadIdentity);
        SWAP(LoadMatrixf);
        SWAP(MatrixMode);
        SWAP(Ortho);
        SWAP(PolygonMode);
        SWAP(PolygonOffset);
        SWAP(PopMatrix);
        SWAP(PushMatrix);
        SWAP(ReadPixels);
        SWAP(StencilFunc);
        SWAP(StencilOp);
        SWAP(TexCoord2fv);
        SWAP(TexCoordPointer);
        SWAP(TexEnvf);
        SWAP(Translatef);
        SWAP(Vertex3f);
        SWAP(Vertex3fv);
        SWAP(VertexPointer);
        SWAP(CallList);
        SWAP(LockArraysEXT);
        SWAP(UnlockArraysEXT);
        SWAP(MultiTexCoord2fARB);
        SWAP(ActiveTextureARB);
        SWAP(ClientActiveTextureARB);
#undef SWAP
        // A null pointer is how a driver without the extension shows itself, so the swap must not
        // hide it. The test looks at the saved pointer because the slot already holds the
        // recorder's function, and so it has to come after the swaps.
        if (!saved_LockArraysEXT) kglLockArraysEXT = nullptr, kglUnlockArraysEXT = nullptr;
    }
    ~GLRecorder() {
// Restores from the saved pointer whatever the slot holds now, so slots set to null by
// DropLockArrays also get their driver's function back.
#define BACK(name) kgl##name = saved_##name
        BACK(ArrayElement);
        BACK(Begin);
        BACK(End);
        BACK(BindTexture);
        BACK(BlendFunc);
        BACK(Color3f);
        BACK(Color4f);
        BACK(Color4ubv);
        BACK(ColorMask);
        BACK(ColorPointer);
        BACK(CullFace);
        BACK(DepthFunc);
        BACK(DepthMask);
        BACK(DepthRange);
        BACK(Disable);
        BACK(DisableClientState);
        BACK(DrawElements);
        BACK(Enable);
        BACK(EnableClientState);
        BACK(LineWidth);
        BACK(LoadIdentity);
        BACK(LoadMatrixf);
        BACK(MatrixMode);
        BACK(Ortho);
        BACK(PolygonMode);
        BACK(PolygonOffset);
        BACK(PopMatrix);
        BACK(PushMatrix);
        BACK(ReadPixels);
        BACK(StencilFunc);
        BACK(StencilOp);
        BACK(TexCoord2fv);
        BACK(TexCoordPointer);
        BACK(TexEnvf);
        BACK(Translatef);
        BACK(Vertex3f);
        BACK(Vertex3fv);
        BACK(VertexPointer);
        BACK(CallList);
        BACK(LockArraysEXT);
        BACK(UnlockArraysEXT);
        BACK(MultiTexCoord2fARB);
        BACK(ActiveTextureARB);
        BACK(ClientActiveTextureARB);
#undef BACK
        // Comes after the slots are restored. A Rec function called through a pointer copied
        // earlier then finds null and records nothing.
        active_ = nullptr;
    }
    // Without compiled vertex arrays, as a driver without the extension.
    void DropLockArrays() { kglLockArraysEXT = nullptr, kglUnlockArraysEXT = nullptr; }

    std::vector<std::string> calls;
    // Read at the moment of each depth read, so a test can change it between two draws. The start
    // value 1 is the far end of the depth range.
    float depth = 1;                      // what depth reads answer
    // Addresses differ from run to run, so they are kept out of the text lines. The colour,
    // texture coordinate and vertex arrays are listed here, but not the index list of
    // DrawElements. The addresses are not copies: what they point to may have changed by the time
    // a test looks.
    std::vector<const void *> pointers;   // the arrays handed over, in order

    // The depth answer is a setting and not a record, so it stays.
    void Clear() { calls.clear(), pointers.clear(); }
    // Matches the start of a line, so a short prefix can take in more than one call: "Enable" also
    // counts "EnableClientState 0x8074", while "Enable " with the space doesn't. An empty prefix
    // counts every line.
    int Count(const std::string &prefix) const {
        int n = 0;
        for (const std::string &c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // Needs the whole line, arguments included. To check an order, pass the place of one hit as
    // the start for the next. A miss gives -1, and -1 passed on as the start turns into a huge
    // size_t, so the second search fails too.
    int Find(const std::string &line, int from = 0) const {
        for (size_t i = (size_t)from; i < calls.size(); i++)
            if (calls[i] == line) return (int)i;
        return -1;
    }
    // Uses the same prefix rule as Count and keeps the order of the calls, so a test can compare
    // the arguments of one kind of call as a sequence.
    std::vector<std::string> Starting(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const std::string &c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }
    std::string Joined() const {
        std::string all;
        for (const std::string &c : calls) all += c + "\n";
        return all;
    }

private:
    // The GL slots take plain functions without an object, so this is how they find their
    // recorder. Being inline, it can be defined in the header and still be one variable for the
    // whole program.
    static inline GLRecorder *active_;
    // The attribute lets the compiler check the arguments against the format. Text beyond 511
    // characters is cut off, not written past the buffer.
    static void Line(const char *fmt, ...) __attribute__((format(printf, 1, 2))) {
        char text[512];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof(text), fmt, ap);
        va_end(ap);
        if (active_) active_->calls.push_back(text);
    }
    static void Pointer(const void *p) {
        if (active_) active_->pointers.push_back(p);
    }

// Declares a function pointer member with the driver's calling convention. Its parameters must
// match the kgl slot exactly, or the assignments in SWAP and BACK won't compile.
#define SAVED(ret, name, params) ret(APIENTRY *saved_##name) params
    SAVED(void, ArrayElement, (GLint));
    SAVED(void, Begin, (GLenum));
    SAVED(void, End, (void));
    SAVED(void, BindTexture, (GLenum, GLuint));
    SAVED(void, BlendFunc, (GLenum, GLenum));
    SAVED(void, Color3f, (GLfloat, GLfloat, GLfloat));
    SAVED(void, Color4f, (GLfloat, GLfloat, GLfloat, GLfloat));
    SAVED(void, Color4ubv, (const GLubyte *));
    SAVED(void, ColorMask, (GLboolean, GLboolean, GLboolean, GLboolean));
    SAVED(void, ColorPointer, (GLint, GLenum, GLsizei, const GLvoid *));
    SAVED(void, CullFace, (GLenum));
    SAVED(void, DepthFunc, (GLenum));
    SAVED(void, DepthMask, (GLboolean));
    SAVED(void, DepthRange, (GLclampd, GLclampd));
    SAVED(void, Disable, (GLenum));
    SAVED(void, DisableClientState, (GLenum));
    SAVED(void, DrawElements, (GLenum, GLsizei, GLenum, const GLvoid *));
    SAVED(void, Enable, (GLenum));
    SAVED(void, EnableClientState, (GLenum));
    SAVED(void, LineWidth, (GLfloat));
    SAVED(void, LoadIdentity, (void));
    SAVED(void, LoadMatrixf, (const GLfloat *));
    SAVED(void, MatrixMode, (GLenum));
    SAVED(void, Ortho, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble));
    SAVED(void, PolygonMode, (GLenum, GLenum));
    SAVED(void, PolygonOffset, (GLfloat, GLfloat));
    SAVED(void, PopMatrix, (void));
    SAVED(void, PushMatrix, (void));
    SAVED(void, ReadPixels, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, GLvoid *));
    SAVED(void, StencilFunc, (GLenum, GLint, GLuint));
    SAVED(void, StencilOp, (GLenum, GLenum, GLenum));
    SAVED(void, TexCoord2fv, (const GLfloat *));
    SAVED(void, TexCoordPointer, (GLint, GLenum, GLsizei, const GLvoid *));
    SAVED(void, TexEnvf, (GLenum, GLenum, GLfloat));
    SAVED(void, Translatef, (GLfloat, GLfloat, GLfloat));
    SAVED(void, Vertex3f, (GLfloat, GLfloat, GLfloat));
    SAVED(void, Vertex3fv, (const GLfloat *));
    SAVED(void, VertexPointer, (GLint, GLenum, GLsizei, const GLvoid *));
    SAVED(void, CallList, (GLuint));
    SAVED(void, LockArraysEXT, (GLint, GLsizei));
    SAVED(void, UnlockArraysEXT, (void));
    SAVED(void, MultiTexCoord2fARB, (GLenum, GLfloat, GLfloat));
    SAVED(void, ActiveTextureARB, (GLenum));
    SAVED(void, ClientActiveTextureARB, (GLenum));
#undef SAVED

    static void APIENTRY RecArrayElement(GLint i) { Line("ArrayElement %d", i); }
    // The mode is printed in decimal, so triangles read "Begin 4". Most other enums come out in
    // hex, and a test has to write them the same way.
    static void APIENTRY RecBegin(GLenum m) { Line("Begin %u", m); }
    static void APIENTRY RecEnd(void) { Line("End"); }
    // The target is left out, so the line holds the texture number alone.
    static void APIENTRY RecBindTexture(GLenum, GLuint t) { Line("BindTexture %u", t); }
    static void APIENTRY RecBlendFunc(GLenum s, GLenum d) { Line("BlendFunc 0x%x 0x%x", s, d); }
    // %g drops trailing zeros: 1, 0.5 and 0 give "Color3f 1 0.5 0".
    static void APIENTRY RecColor3f(GLfloat r, GLfloat g, GLfloat b) { Line("Color3f %g %g %g", r, g, b); }
    static void APIENTRY RecColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
        Line("Color4f %g %g %g %g", r, g, b, a);
    }
    // The bytes are read during the call, so the line keeps the colour even if the array is
    // refilled later.
    static void APIENTRY RecColor4ubv(const GLubyte *v) { Line("Color4ubv %u %u %u %u", v[0], v[1], v[2], v[3]); }
    // Red stands for the whole mask. A call that treats the channels differently can't be told
    // apart here.
    static void APIENTRY RecColorMask(GLboolean r, GLboolean, GLboolean, GLboolean) { Line("ColorMask %d", r); }
    // The element type is dropped from the line, and the address goes to the pointers list in step
    // with it.
    static void APIENTRY RecColorPointer(GLint n, GLenum, GLsizei stride, const GLvoid *p) {
        Line("ColorPointer %d %d", n, stride);
        Pointer(p);
    }
    static void APIENTRY RecCullFace(GLenum m) { Line("CullFace 0x%x", m); }
    static void APIENTRY RecDepthFunc(GLenum f) { Line("DepthFunc 0x%x", f); }
    static void APIENTRY RecDepthMask(GLboolean f) { Line("DepthMask %d", f); }
    static void APIENTRY RecDepthRange(GLclampd n, GLclampd f) { Line("DepthRange %g %g", n, f); }
    static void APIENTRY RecDisable(GLenum c) { Line("Disable 0x%x", c); }
    static void APIENTRY RecDisableClientState(GLenum c) { Line("DisableClientState 0x%x", c); }
    // The indexes are read as unsigned int whatever type is passed, so the caller must use that
    // type. Six indexes of one quad give "DrawElements 4 6: 0 1 3 3 1 2".
    static void APIENTRY RecDrawElements(GLenum m, GLsizei n, GLenum, const GLvoid *p) {
        std::string list;
        // The list stops at 64 while the count in the line stays the real one. With up to four
        // digits each, 64 indexes take 320 characters and fit in Line's buffer.
        for (int i = 0; i < n && i < 64; i++) list += " " + std::to_string(((const unsigned *)p)[i]);
        Line("DrawElements %u %d:%s", m, n, list.c_str());
    }
    static void APIENTRY RecEnable(GLenum c) { Line("Enable 0x%x", c); }
    static void APIENTRY RecEnableClientState(GLenum c) { Line("EnableClientState 0x%x", c); }
    static void APIENTRY RecLineWidth(GLfloat w) { Line("LineWidth %g", w); }
    static void APIENTRY RecLoadIdentity(void) { Line("LoadIdentity"); }
    // The sixteen values are not kept, so a test can see that a matrix was loaded but not which
    // one.
    static void APIENTRY RecLoadMatrixf(const GLfloat *) { Line("LoadMatrixf"); }
    static void APIENTRY RecMatrixMode(GLenum m) { Line("MatrixMode 0x%x", m); }
    static void APIENTRY RecOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
        Line("Ortho %g %g %g %g %g %g", l, r, b, t, n, f);
    }
    static void APIENTRY RecPolygonMode(GLenum f, GLenum m) { Line("PolygonMode 0x%x 0x%x", f, m); }
    static void APIENTRY RecPolygonOffset(GLfloat f, GLfloat u) { Line("PolygonOffset %g %g", f, u); }
    static void APIENTRY RecPopMatrix(void) { Line("PopMatrix"); }
    static void APIENTRY RecPushMatrix(void) { Line("PushMatrix"); }
    static void APIENTRY RecReadPixels(GLint x, GLint y, GLsizei, GLsizei, GLenum format, GLenum, GLvoid *p) {
        Line("ReadPixels %d %d 0x%x", x, y, format);
        // Writes one float however large the area is, so it answers a read of a single pixel. For
        // other formats the caller's buffer is left as it was.
        if (format == GL_DEPTH_COMPONENT && active_) memcpy(p, &active_->depth, sizeof(float));
    }
    static void APIENTRY RecStencilFunc(GLenum f, GLint r, GLuint m) { Line("StencilFunc 0x%x %d %u", f, r, m); }
    static void APIENTRY RecStencilOp(GLenum a, GLenum b, GLenum c) { Line("StencilOp 0x%x 0x%x 0x%x", a, b, c); }
    static void APIENTRY RecTexCoord2fv(const GLfloat *v) { Line("TexCoord2fv %g %g", v[0], v[1]); }
    static void APIENTRY RecTexCoordPointer(GLint n, GLenum, GLsizei stride, const GLvoid *p) {
        Line("TexCoordPointer %d %d", n, stride);
        Pointer(p);
    }
    // The value arrives as a float and is turned back into the enum: GL_ADD comes as 260 and is
    // logged as "TexEnv 0x104". The line's name has no final f, unlike the call's.
    static void APIENTRY RecTexEnvf(GLenum, GLenum, GLfloat v) { Line("TexEnv 0x%x", (unsigned)v); }
    static void APIENTRY RecTranslatef(GLfloat x, GLfloat y, GLfloat z) { Line("Translatef %g %g %g", x, y, z); }
    static void APIENTRY RecVertex3f(GLfloat x, GLfloat y, GLfloat z) { Line("Vertex3f %g %g %g", x, y, z); }
    static void APIENTRY RecVertex3fv(const GLfloat *v) { Line("Vertex3fv %g %g %g", v[0], v[1], v[2]); }
    static void APIENTRY RecVertexPointer(GLint n, GLenum, GLsizei stride, const GLvoid *p) {
        Line("VertexPointer %d %d", n, stride);
        Pointer(p);
    }
    static void APIENTRY RecCallList(GLuint l) { Line("CallList %u", l); }
    // The EXT and ARB endings are left out of the lines from here on, so searches must use the
    // short names.
    static void APIENTRY RecLockArraysEXT(GLint f, GLsizei n) { Line("LockArrays %d %d", f, n); }
    static void APIENTRY RecUnlockArraysEXT(void) { Line("UnlockArrays"); }
    static void APIENTRY RecMultiTexCoord2fARB(GLenum u, GLfloat s, GLfloat t) {
        Line("MultiTexCoord 0x%x %g %g", u, s, t);
    }
    // Matching starts at the first character, so counting "ActiveTexture" leaves out the
    // "ClientActiveTexture" lines.
    static void APIENTRY RecActiveTextureARB(GLenum u) { Line("ActiveTexture 0x%x", u); }
    static void APIENTRY RecClientActiveTextureARB(GLenum u) { Line("ClientActiveTexture 0x%x", u); }
};
