// What the tests of the shading half share: a renderer started on the stand-in driver (or
// on Mesa under a private Xvfb) with shader scripts and images written into the game
// directory first, and the shaders they make looked up directly.
//
//   class MyTest : public ShadingTest {};
//   TEST_F(MyTest, X) {
//       Script("a.shader", "test/a { { map textures/red.tga } }");   // before StartFake
//       Picture("textures/red.tga", 255, 0, 0);
//       StartFake();
//       render_shader_t *s = Shader("test/a");                      // lightmap index -1
//   }
#pragma once

#include "renderer/shader_local.h"
#include "renderer_harness.h"

#include <functional>
#include <string>

void Com_ResetErrorState(void);   // the core's own

class ShadingTest : public RendererTest {
protected:
    void StartFake() {
        UseFakeDriver();
        Bind();
        Start();
    }
    // On Mesa under a private X display; false when there is none.
    bool StartReal() {
        if (!StartDisplay()) return false;
        Bind();
        Start();
        return true;
    }
    void Script(const std::string &file, const std::string &text) {
        WriteGameFile("scripts/" + file, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void Picture(const std::string &name, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255, int size = 8) {
        WriteGameFile(name, imagewriter::WriteTga(imagewriter::Solid(size, size, r, g, b, a)));
    }
    render_shader_t *Shader(const char *name, int lightmapIndex = LIGHTMAP_NONE) {
        return R_FindOrCreateShader(name, lightmapIndex, 1);
    }
    CoreTest_Result Catch(std::function<void()> body) {
        CoreTest_Result r = CoreTest_Catch(body);
        Com_ResetErrorState();
        return r;
    }
    int Stages(const render_shader_t *s) {
        int n = 0;
        while (n < MAX_SHADER_STAGES && s->stages[n]) n++;
        return n;
    }
};
