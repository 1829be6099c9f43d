// The renderer's cost on real GL (Mesa under a private Xvfb), beside the same GL work done
// without it:
// - a frame of 2-D work (a full console of glyphs and 500 stretched pictures) through the
//   command queue, the back end and its state cache, against the same GL calls issued
//   directly: the same quads in the same batches, the same states and draws. Both draw into
//   the front buffer and end with glFinish, so each frame is drawn completely, and their
//   frames are compared pixel for pixel after every round. Goal: at most 1.5 times.
// - loading and uploading a 1024 x 1024 JPEG with its mip levels, beside libjpeg's decode
//   of the same file alone.
#include "renderer/renderer_local.h"

#include "bench/bench_timing.h"
#include "image_writer.h"
#include "tests/renderer/renderer_imports.h"
#include "tests/support/core_harness.h"
#include "tests/support/filesystem_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

#include <jpeglib.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const int CONSOLE_COLUMNS = 80, CONSOLE_ROWS = 30, GLYPH_SIZE = 8;
const int PICTURES = 500, PICTURE_SHADERS = 5;
// A batch ends when four more vertexes would reach the batch's 1000.
const int QUADS_PER_BATCH = (SHADER_MAX_VERTEXES - 1) / 4;

int fontShader;
int pictureShaders[PICTURE_SHADERS];
render_exports_t *re;

struct Quad {
    float x, y, w, h, s1, t1, s2, t2;
};

// The frame's quads, by shader: the console's glyphs, then runs of 100 pictures.
struct Batch {
    int shader;
    std::vector<Quad> quads;
};
std::vector<Batch> frame;

void BuildFrame(void) {
    Batch glyphs{fontShader, {}};
    for (int row = 0; row < CONSOLE_ROWS; row++)
        for (int column = 0; column < CONSOLE_COLUMNS; column++) {
            int ch = 33 + (row * CONSOLE_COLUMNS + column) % 94;
            float s = (ch & 15) / 16.0f, t = (ch >> 4) / 16.0f;
            glyphs.quads.push_back({(float)column * GLYPH_SIZE, (float)row * GLYPH_SIZE * 2, GLYPH_SIZE, GLYPH_SIZE * 2,
                                    s, t, s + 1 / 16.0f, t + 1 / 16.0f});
        }
    frame.push_back(glyphs);
    for (int run = 0; run < PICTURE_SHADERS; run++) {
        Batch pictures{pictureShaders[run], {}};
        for (int i = 0; i < PICTURES / PICTURE_SHADERS; i++) {
            int n = run * (PICTURES / PICTURE_SHADERS) + i;
            pictures.quads.push_back({(float)(n * 37 % 600), (float)(n * 53 % 440), 24, 24, 0, 0, 1, 1});
        }
        frame.push_back(pictures);
    }
}

void RendererFrame(void) {
    re->BeginFrame(0);
    re->SetDrawColor(nullptr);
    for (const Batch &b : frame)
        for (const Quad &q : b.quads) re->DrawStretchPic(q.x, q.y, q.w, q.h, q.s1, q.t1, q.s2, q.t2, b.shader);
    re->FinishFrame(nullptr, nullptr);
}

// What the back end issues for that frame, issued here straight through the GL pointers
// (in direct mode they are the driver's entry points), with the same vertex layout.
void DirectFrame(void) {
    static float xyz[SHADER_MAX_VERTEXES][4];
    static float st[SHADER_MAX_VERTEXES][2][2];
    static byte colours[SHADER_MAX_VERTEXES][4];
    static unsigned indexes[SHADER_MAX_INDEXES];
    memset(colours, 255, sizeof(colours));

    kglDrawBuffer(GL_FRONT);
    kglViewport(0, 0, glConfig.windowWidth, glConfig.windowHeight);
    kglScissor(0, 0, glConfig.windowWidth, glConfig.windowHeight);
    kglMatrixMode(GL_PROJECTION);
    kglLoadIdentity();
    kglOrtho(0, glConfig.windowWidth, glConfig.windowHeight, 0, 0, 1);
    kglMatrixMode(GL_MODELVIEW);
    kglLoadIdentity();
    kglDisable(GL_CULL_FACE);
    kglDisable(GL_CLIP_PLANE0);
    kglDisable(GL_DEPTH_TEST);
    kglEnable(GL_BLEND);
    kglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    kglEnableClientState(GL_COLOR_ARRAY);
    kglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    kglVertexPointer(3, GL_FLOAT, 16, xyz);
    kglColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
    kglTexCoordPointer(2, GL_FLOAT, 16, st);
    for (const Batch &b : frame) {
        kglBindTexture(GL_TEXTURE_2D,
                       (GLuint)R_GetShaderByHandle(b.shader)->stages[0]->bundle[0].images[0]->textureNumber);
        for (size_t first = 0; first < b.quads.size(); first += QUADS_PER_BATCH) {
            size_t count = std::min(b.quads.size() - first, (size_t)QUADS_PER_BATCH);
            for (size_t i = 0; i < count; i++) {
                const Quad &q = b.quads[first + i];
                int v = (int)i * 4;
                const float xs[4] = {q.x, q.x + q.w, q.x + q.w, q.x}, ys[4] = {q.y, q.y, q.y + q.h, q.y + q.h};
                const float ss[4] = {q.s1, q.s2, q.s2, q.s1}, ts[4] = {q.t1, q.t1, q.t2, q.t2};
                for (int k = 0; k < 4; k++) {
                    xyz[v + k][0] = xs[k];
                    xyz[v + k][1] = ys[k];
                    xyz[v + k][2] = 0;
                    st[v + k][0][0] = ss[k];
                    st[v + k][0][1] = ts[k];
                }
                const unsigned order[6] = {3, 0, 2, 2, 0, 1};
                for (int k = 0; k < 6; k++) indexes[i * 6 + k] = (unsigned)v + order[k];
            }
            kglDrawElements(GL_TRIANGLES, (GLsizei)count * 6, GL_UNSIGNED_INT, indexes);
        }
    }
    kglFinish();
    // The renderer's record of the GL state must stay true: it bound the last texture itself.
    kglBindTexture(GL_TEXTURE_2D, (GLuint)glState.currenttextures[0]);
}

std::vector<uint8_t> FrontBuffer(void) {
    std::vector<uint8_t> pixels((size_t)glConfig.windowWidth * glConfig.windowHeight * 4);
    kglFinish();
    kglReadBuffer(GL_FRONT);
    kglPixelStorei(GL_PACK_ALIGNMENT, 1);
    kglReadPixels(0, 0, glConfig.windowWidth, glConfig.windowHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void CompareFrames(void) {
    kglClearColor(0, 0, 0, 1);
    kglDrawBuffer(GL_FRONT);
    kglClear(GL_COLOR_BUFFER_BIT);
    RendererFrame();
    std::vector<uint8_t> a = FrontBuffer();
    kglClear(GL_COLOR_BUFFER_BIT);
    DirectFrame();
    std::vector<uint8_t> b = FrontBuffer();
    if (a != b) bench::Fail("the renderer's frame and the direct frame differ");
    size_t lit = 0;
    for (size_t i = 0; i < a.size(); i += 4) lit += a[i] | a[i + 1] | a[i + 2] ? 1 : 0;
    if (lit < a.size() / 4 / 3) bench::Fail("the frame is mostly empty (%zu pixels drawn)", lit);
}

// libjpeg's decode of a file in memory into RGBA rows, as a program of its own would.
std::vector<uint8_t> PlainDecode(const std::vector<uint8_t> &file) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    std::vector<uint8_t> out((size_t)cinfo.output_width * cinfo.output_height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out[(size_t)cinfo.output_scanline * cinfo.output_width * 4];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Loads and uploads the picture as the registry does, then forgets it again (its record
// stays on the hunk, its texture goes), so that the table never fills.
int uploads;
void LoadAndUpload(void) {
    byte *pixels;
    int width, height;
    LoadJPG("gfx/big.jpg", &pixels, &width, &height);
    if (!pixels) bench::Fail("the JPEG did not load");
    render_image_t *image = R_CreateImage("gfx/big.jpg", pixels, width, height, 1, 0, GL_REPEAT);
    R_FreeImagePixels(pixels);
    if (image->uploadWidth != 1024) bench::Fail("uploaded at %d wide", image->uploadWidth);
    GLuint texture = (GLuint)image->textureNumber;
    kglDeleteTextures(1, &texture);
    tr_images.hash[R_ImageNameHash(image->name)] = image->next;
    tr_images.numImages--;
    uploads++;
}

}   // namespace

int main(int argc, char **argv) {
    XDisplay display;
    if (!XDisplay::Available() || !display.Start(1024, 768)) {
        printf("render_bench: no Xvfb, nothing measured\n");
        return 0;
    }
    TempDir dir;
    CoreTest_Init();
    CoreTest_InitHunk(128);
    CoreTest_StartFileSystem(dir.path().c_str());
    render_imports_t imports;
    RendererTest_FillImports(&imports);
    Cvar_ForceSet("r_fullscreen", "0");
    Cvar_ForceSet("r_mode", "3");
    Cvar_ForceSet("r_drawBuffer", "GL_FRONT");
    Cvar_ForceSet("r_ignorehwgamma", "1");
    re = R_GetRendererAPI(REF_API_VERSION, &imports);
    gl_config_t config;
    re->StartRegistration(&config);
    printf("render_bench on %s (%s), %d x %d\n", config.rendererText, config.versionText, config.windowWidth,
           config.windowHeight);

    // the console font: each cell a different pattern; five pictures of their own colours
    imagewriter::Image font(128, 128);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            uint8_t *p = font.at(x, y);
            p[0] = p[1] = p[2] = ((x ^ y) & 4) ? 255 : 0;
            p[3] = ((x + y) & 2) ? 255 : 0;
        }
    dir.write("basevz/gfx/2d/bigchars.tga", imagewriter::AsString(imagewriter::WriteTga(font)));
    fontShader = re->RegisterShaderNoMipmaps("gfx/2d/bigchars");
    for (int i = 0; i < PICTURE_SHADERS; i++) {
        std::string name = "gfx/icon" + std::to_string(i);
        imagewriter::Image icon = imagewriter::Gradient(32, 32);
        for (size_t k = 0; k < icon.rgba.size(); k += 4) icon.rgba[k + 2] = (uint8_t)(50 * i);
        dir.write("basevz/" + name + ".tga", imagewriter::AsString(imagewriter::WriteTga(icon)));
        pictureShaders[i] = re->RegisterShaderNoMipmaps(name.c_str());
    }
    BuildFrame();

    bench::Options frameOptions;
    frameOptions.afterRound = CompareFrames;
    std::vector<bench::Side> frames = {{"through the command queue", RendererFrame},
                                       {"GL calls issued directly", DirectFrame}};
    std::vector<bench::Times> t = bench::TimeInTurns(frames, frameOptions);
    bench::PrintTimes("2-D frame: 2400 glyphs and 500 pictures", frames, t, "frame", frameOptions);
    bench::Goal("renderer_2d_overhead_ratio", t[0].min / t[1].min, "<=", 1.5);

    imagewriter::Image big = imagewriter::Gradient(1024, 1024);
    std::vector<uint8_t> jpeg = imagewriter::WriteJpeg(big, {90});
    dir.write("basevz/gfx/big.jpg", imagewriter::AsString(jpeg));
    bench::Options jpegOptions;
    jpegOptions.rounds = 9;
    jpegOptions.warmup = 1;
    jpegOptions.afterRound = [&] {
        if (PlainDecode(jpeg).size() != 1024u * 1024 * 4) bench::Fail("the plain decode lost pixels");
    };
    std::vector<bench::Side> jpegs = {{"load and upload with mip levels", LoadAndUpload},
                                      {"libjpeg's decode alone", [&] { PlainDecode(jpeg); }}};
    t = bench::TimeInTurns(jpegs, jpegOptions);
    bench::PrintTimes("1024 x 1024 JPEG", jpegs, t, "picture", jpegOptions);
    bench::Info("renderer_jpeg_load_upload_ms", t[0].min * 1e3, "ms");
    bench::Info("renderer_jpeg_decode_ms", t[1].min * 1e3, "ms");
    bench::Info("renderer_jpeg_load_upload_over_decode", t[0].min / t[1].min, "");

    re->Shutdown(1);
    return 0;
}
