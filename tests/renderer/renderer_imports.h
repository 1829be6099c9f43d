// The engine's services behind the renderer's 26 import slots, as the client fills them:
// the real core (zone, hunk, settings, commands, errors), the real file system and the
// platform's clock; the cinematic and collision slots, whose owners are not built, answer
// as a client without them would (no cinematic, no debug surfaces). Every Printf is kept
// with its level in rt_prints and printed as the client prints it.
#pragma once

#include "renderer/renderer.h"

#include <string>
#include <vector>

struct RendererPrint {
    int level;
    std::string text;
};

extern std::vector<RendererPrint> rt_prints;

void RendererTest_FillImports(render_imports_t *imports);
