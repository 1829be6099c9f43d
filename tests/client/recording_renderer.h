// A renderer table for client tests: records every call the client and its modules make
// through the 29 slots, in order, with the drawing colour in effect, and registers
// shaders by name (handle n is the n-th name registered, 1 on).
//
//   RecordingRenderer::SetVideo(1280, 720);           // the gl_config_t registration gives
//   CL_SetRendererEntry(RecordingRenderer::Entry);
//   ... CL_Startup(); CL_StartModules(); RecordingRenderer::Clear();
//   SCR_UpdateScreen();
//   for (const RenderCall &c : RecordingRenderer::Calls()) ...
//   std::vector<Glyph> g = RecordingRenderer::Glyphs();   // character-set pictures
#pragma once

#include "renderer/renderer.h"

#include <stdint.h>

#include <string>
#include <vector>

struct RenderCall {
    std::string name;              // the slot's name in render_exports_t
    std::vector<float> f;          // float arguments, in order
    std::vector<int> i;            // integer arguments, in order
    std::string text;              // a name argument
    std::vector<uint8_t> pixels;   // DrawStretchRaw and UploadCinematicFrame pictures
    float color[4];                // the drawing colour in effect (white when none)
    bool colorSet;                 // SetDrawColor: false for a null colour
};

// One character-set glyph drawn with DrawStretchPic: its rectangle and character.
struct Glyph {
    float x, y, w, h;
    int ch;
    float color[4];
};

namespace RecordingRenderer {

render_exports_t *Entry(int version, const render_imports_t *imports);
void SetVideo(int width, int height, int stereo = 0);
void SetHardware(int hardwareType, int maxTextureSize);
const std::vector<RenderCall> &Calls();
void Clear();
// Back to how a program finds it: no calls, no shaders, white, 640 x 480, generic hardware.
void Reset();
int ShaderHandle(const std::string &name);   // 0 when never registered
std::vector<Glyph> Glyphs(const std::string &shader = "gfx/2d/bigchars");
// The calls of one slot, in order.
std::vector<RenderCall> CallsNamed(const std::string &name);
// The characters drawn on the row at y, left to right, as text (blanks not drawn).
std::string TextAt(float y);

}   // namespace RecordingRenderer
