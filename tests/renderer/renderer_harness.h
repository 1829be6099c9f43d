// Starts the renderer in a test the way the client does: the real core services (zone,
// hunk, settings, commands, the file system over a temporary game directory) behind the
// 26 import slots, R_GetRendererAPI with version 8, then StartRegistration.
//
//   class MyTest : public RendererTest {};            // real GL: Mesa under a private Xvfb
//   TEST_F(MyTest, Something) {
//       if (!StartDisplay()) GTEST_SKIP() << "no Xvfb";   // before Bind
//       Bind();                                       // the tables, nothing started
//       Start();                                      // StartRegistration: window, GL, images
//       ...
//   }
//   class FakeTest : public RendererTest {};          // the stand-in GL driver, no display
//   ... UseFakeDriver(); Bind(); Start(); ...  FakeGL()->Count("glBindTexture") ...
//
// Settings can be set between Bind and Start (they are registered by Start, so a value
// set before is the one the renderer reads). The window is windowed 640 x 480 unless a
// test sets otherwise. prints() holds every Printf of the renderer with its level; the
// console log (CoreTest_PrintLog) sees them as the client prints them.
#pragma once

#include "renderer/renderer_local.h"
#include "tests/support/core_harness.h"
#include "tests/support/filesystem_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"
#include "image_writer.h"
#include "renderer_imports.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

// The stand-in driver's controls (fixtures/fake_gl_driver.h), found in the loaded driver.
struct FakeGLControls {
    void (*Reset)(void);
    const char *(*Calls)(void);
    int (*Count)(const char *name);
    void (*SetInteger)(unsigned pname, int value);
    void (*SetString)(unsigned name, const char *text);
    void (*SetError)(unsigned error);
    int (*Texture)(unsigned texture, int level, int *width, int *height, int *internalFormat);
    const uint8_t *(*TexturePixels)(unsigned texture, int level);
    float (*TextureParameter)(unsigned texture, unsigned pname);
};

// Pixels read back from a screenshot or a level shot: top row first, R, G, B.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

class RendererTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    bool StartDisplay(int width = 1024, int height = 768);
    void UseFakeDriver();
    FakeGLControls *FakeGL();

    void Bind();                       // R_GetRendererAPI(8) with the imports
    void Start();                      // StartRegistration
    void Restart(int destroyWindow);   // Shutdown, then the tables again and StartRegistration

    void Set(const char *name, const char *value);
    void Command(const char *line);   // runs a console command now

    // Writes a file into the game directory (basevz/<name>).
    void WriteGameFile(const std::string &name, const std::vector<uint8_t> &bytes);
    std::string GameFile(const std::string &name) const;   // its path
    bool GameFileExists(const std::string &name) const;

    // A frame that draws what the callable queues in opaque white (as a client starts its
    // 2-D drawing), with a screenshot taken before the swap ("screenshot <name>" writes
    // screenshots/<name>.tga).
    template <class F>
    RgbImage ShotOf(const char *name, F &&draw) {
        re->BeginFrame(0);
        re->SetDrawColor(nullptr);
        draw();
        TakeShot(name);
        re->FinishFrame(nullptr, nullptr);
        R_WaitForBackEnd();
        return ReadTga(std::string("screenshots/") + name + ".tga");
    }
    void TakeShot(const char *name);
    RgbImage ReadTga(const std::string &name) const;

    // Prints of the renderer so far that contain the text.
    bool Printed(const std::string &part) const;
    int PrintLevel(const std::string &part) const;   // level of the first such print, or -1
    std::string AllPrints() const;

    TempDir dir_;
    XDisplay display_;
    render_imports_t imports_{};
    render_exports_t *re = nullptr;
    gl_config_t config_{};
    bool fake_ = false;
};
