/*
 * Brings up the core services and the import table, hands them to the renderer and reads back what
 * it printed or drew. SetUp prepares everything the renderer depends on; a test then picks a
 * display or the fake driver, calls Bind for the export table and Start to open the window and GL.
 * That choice has to come before Start. Prints gather in the global rt_prints, and screenshots
 * travel through the temporary game directory, where ReadTga picks them up.
 */
#include "renderer_harness.h"

#include "filesystem/filesystem.h"
#include "platform/platform.h"
#include "platform/winapi/wgl_testing.h"

#include <SDL.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

void RendererTest::SetUp() {
    // The list is global, so prints of an earlier test would otherwise satisfy Printed in this
    // one.
    rt_prints.clear();
    // What an earlier case of this process chose: the system GL library, the stand-in's
    // formats and ramp, and the shot numbers, which outlive a renderer restart.
    WinApi_SetSystemGLLibrary(nullptr);
    WinApi_SetPixelFormats(nullptr, 0);
    WinApi_SetGammaRamp(nullptr);
    R_ForgetScreenshotNumbers();
    // The core comes first, as the hunk and the file system build on it. The imports are filled
    // last and stay in imports_, whose address Bind passes on.
    CoreTest_Init();
    CoreTest_InitHunk(96);
    CoreTest_StartFileSystem(dir_.path().c_str());
    RendererTest_FillImports(&imports_);
}

void RendererTest::TearDown() {
    // The window and the context go with the test's process; a renderer still started is
    // shut down here so that its thread ends before the display does.
    if (re && frontEnd.registered) {
        // Bind alone sets re without starting anything, hence the test of registered as well. An
        // error raised by the shutdown is caught and dropped, so the rest of the teardown still
        // runs.
        CoreTest_Result r = CoreTest_Catch([&] { re->Shutdown(1); });
        (void)r;
    }
    // BROMAK_KEEP_SHOTS=<dir> keeps the shots a test wrote, to look at them.
    if (const char *keep = getenv("BROMAK_KEEP_SHOTS")) {
        std::string command = std::string("cp -r ") + dir_.path() + "/basevz/screenshots " + dir_.path() +
                              "/basevz/levelshots " + keep + " 2>/dev/null";
        // A test that took no shots has no such directories, so a failed copy is ignored; the
        // empty body just uses the result.
        if (system(command.c_str())) {
        }
    }
    // SDL lets go of the display before the display goes.
    if (!display_.name().empty()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// False means either that no Xvfb is available or that it did not start; callers skip the test in
// both cases.
bool RendererTest::StartDisplay(int width, int height) {
    if (!XDisplay::Available()) return false;
    return display_.Start(width, height);
}

// Call before Start. Without the two variables no real display can be found through them. They
// stay unset in the process afterwards, while SetUp resets the library choice for the next test.
void RendererTest::UseFakeDriver() {
    fake_ = true;
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    WinApi_SetSystemGLLibrary(FAKE_GL_DRIVER);
}

// Opening a library that is already loaded yields the same instance, so these controls act on the
// driver the renderer uses. The handle is kept open, which keeps the stored pointers valid. A
// failed load returns null and is tried again on the next call.
FakeGLControls *RendererTest::FakeGL() {
    static FakeGLControls controls;
    static bool loaded;
    if (!loaded) {
        void *library = dlopen(FAKE_GL_DRIVER, RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        controls.Reset = (decltype(controls.Reset))dlsym(library, "FakeGL_Reset");
        controls.Calls = (decltype(controls.Calls))dlsym(library, "FakeGL_Calls");
        controls.Count = (decltype(controls.Count))dlsym(library, "FakeGL_Count");
        controls.SetInteger = (decltype(controls.SetInteger))dlsym(library, "FakeGL_SetInteger");
        controls.SetString = (decltype(controls.SetString))dlsym(library, "FakeGL_SetString");
        controls.SetError = (decltype(controls.SetError))dlsym(library, "FakeGL_SetError");
        controls.Texture = (decltype(controls.Texture))dlsym(library, "FakeGL_Texture");
        controls.TexturePixels = (decltype(controls.TexturePixels))dlsym(library, "FakeGL_TexturePixels");
        controls.TextureParameter = (decltype(controls.TextureParameter))dlsym(library, "FakeGL_TextureParameter");
        loaded = true;
    }
    return &controls;
}

// Sets windowed mode and the default size first, so a test can still override them with Set before
// Start. A failed assertion leaves just this function, not the calling test.
void RendererTest::Bind() {
    Set("r_fullscreen", "0");
    Set("r_mode", "3");
    re = R_GetRendererAPI(REF_API_VERSION, &imports_);
    ASSERT_NE(re, nullptr);
}

void RendererTest::Start() { re->StartRegistration(&config_); }

// Needs a started renderer. The export table is fetched again after the shutdown, so pointers a
// test copied from the old one should be fetched again too.
void RendererTest::Restart(int destroyWindow) {
    re->Shutdown(destroyWindow);
    re = R_GetRendererAPI(REF_API_VERSION, &imports_);
    ASSERT_NE(re, nullptr);
    re->StartRegistration(&config_);
}

void RendererTest::Set(const char *name, const char *value) { Cvar_ForceSet(name, value); }

void RendererTest::Command(const char *line) { Cbuf_ExecuteText(EXEC_WHEN_NOW, line); }

void RendererTest::WriteGameFile(const std::string &name, const std::vector<uint8_t> &bytes) {
    // Built from the whole range, so zero bytes inside the data are kept.
    dir_.write("basevz/" + name, std::string(bytes.begin(), bytes.end()));
}

std::string RendererTest::GameFile(const std::string &name) const { return dir_.path() + "/basevz/" + name; }

bool RendererTest::GameFileExists(const std::string &name) const { return dir_.exists("basevz/" + name); }

void RendererTest::TakeShot(const char *name) { Command((std::string("screenshot ") + name).c_str()); }

RgbImage RendererTest::ReadTga(const std::string &name) const {
    RgbImage image;
    std::ifstream in(GameFile(name), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Takes uncompressed 24-bit true colour alone. A missing file yields no bytes and ends here
    // too, so callers see a 0 x 0 image on failure.
    if (bytes.size() < 18 || bytes[2] != 2 || bytes[16] != 24) return image;
    // Sizes are stored low byte first: 128 and 2 give 128 + 2 * 256 = 640.
    int width = bytes[12] | bytes[13] << 8, height = bytes[14] | bytes[15] << 8;
    if (bytes.size() < 18 + (size_t)width * height * 3) return image;
    image.width = width;
    image.height = height;
    image.rgb.resize((size_t)width * height * 3);
    // Turns the picture over: in a 480-row image, row 0 is taken from stored row 479.
    for (int row = 0; row < height; row++) {
        // stored bottom row first, blue, green, red
        const uint8_t *src = &bytes[18 + (size_t)(height - 1 - row) * width * 3];
        uint8_t *dst = &image.rgb[(size_t)row * width * 3];
        for (int x = 0; x < width; x++) {
            dst[x * 3 + 0] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3 + 0];
        }
    }
    return image;
}

bool RendererTest::Printed(const std::string &part) const { return PrintLevel(part) >= 0; }

// A text found within one print gives that print's level. One that spans several prints gives 0,
// whatever levels the pieces had, so check levels with text from a single print.
int RendererTest::PrintLevel(const std::string &part) const {
    for (const RendererPrint &p : rt_prints)
        if (p.text.find(part) != std::string::npos) return p.level;
    // Some lines are printed in pieces ("...calling LoadLibrary( ... ): " then "succeeded\n").
    std::string all = AllPrints();
    return all.find(part) != std::string::npos ? 0 : -1;
}

std::string RendererTest::AllPrints() const {
    std::string all;
    for (const RendererPrint &p : rt_prints) all += p.text;
    return all;
}
