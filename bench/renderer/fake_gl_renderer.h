// The renderer started for a benchmark on the tests' stand-in GL driver (FAKE_GL_DRIVER),
// whose calls cost next to nothing, over the file system of a game directory; only its
// warnings are printed.
#pragma once

#include "platform/winapi/wgl_testing.h"
#include "renderer/renderer_local.h"
#include "tests/renderer/renderer_imports.h"
#include "tests/support/core_harness.h"
#include "tests/support/filesystem_harness.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace benchrenderer {

// Warnings only: progress lines would flood the report.
inline void QuietPrintf(int level, const char *fmt, ...) {
    if (level != PRINT_WARNING) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// Core with a hunk of hunkMegs MiB, the file system over root, the renderer's tables and a
// registration started; then the hunk's mark.
inline render_exports_t *StartRenderer(const std::string &root, int hunkMegs) {
    CoreTest_Init();
    CoreTest_InitHunk(hunkMegs);
    CoreTest_StartFileSystem(root.c_str());
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    WinApi_SetSystemGLLibrary(FAKE_GL_DRIVER);
    Cvar_ForceSet("r_fullscreen", "0");
    static render_imports_t imports;
    RendererTest_FillImports(&imports);
    imports.Printf = QuietPrintf;
    render_exports_t *re = R_GetRendererAPI(REF_API_VERSION, &imports);
    static gl_config_t config;
    re->StartRegistration(&config);
    Hunk_StoreMark();
    return re;
}

}   // namespace benchrenderer
