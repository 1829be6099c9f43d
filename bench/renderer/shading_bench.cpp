// Two figures of the shading half, each measured side by side in one run:
// - parsing and finishing several thousand scripted shaders (the script files read, their
//   text indexed, every shader created) against reading the same files alone; goal: at most
//   5 times the read of the files from an archive, as game data ships (the same from loose
//   files in the page cache is printed beside it, without a goal);
// - tesselating and shading 10,000 scene polygons through the batch and a two-stage shader
//   against the same with a one-stage shader; goal: at most 2.2 times.
// GL is the renderer's stand-in driver, whose calls cost next to nothing.
#include "bench/bench_timing.h"
#include "bench/shader_text.h"
#include "fake_gl_renderer.h"
#include "filesystem/filesystem.h"
#include "platform/winapi/wgl_testing.h"
#include "renderer/shader_local.h"
#include "tests/renderer/renderer_imports.h"
#include "tests/support/core_harness.h"
#include "tests/support/filesystem_harness.h"
#include "tools/zipwriter/zipwriter.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {


void WriteFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) exit(1);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

struct Scripts {
    std::vector<std::string> names;
    std::vector<std::string> texts;
    size_t bytes = 0;
    int numShaders = 0;
};

Scripts MakeScripts(int files, int perFile) {
    Scripts out;
    for (int f = 0; f < files; f++) {
        std::string text;
        for (int i = 0; i < perFile; i++) text += bench::ShaderText(f * perFile + i);
        char name[64];
        snprintf(name, sizeof(name), "scripts/bench%03d.shader", f);
        out.names.push_back(name);
        out.texts.push_back(text);
        out.bytes += text.size();
    }
    // the shaders of the second figure
    out.names.push_back("scripts/stages.shader");
    out.texts.push_back("bench/one\n{\n{\nmap $whiteimage\nrgbGen vertex\ntcMod scroll 0.5 0.25\n}\n}\n"
                        "bench/two\n{\n{\nmap $whiteimage\nrgbGen vertex\ntcMod scroll 0.5 0.25\n}\n"
                        "{\nmap $whiteimage\nblendfunc blend\nrgbGen vertex\ntcMod scroll 0.25 0.5\n}\n}\n");
    out.bytes += out.texts.back().size();
    out.numShaders = files * perFile;
    return out;
}

// A game directory under a new temporary root: the scripts as loose files or in one archive.
std::string GameDirectory(const Scripts &scripts, bool archive) {
    char pattern[] = "/tmp/renderer_shading_bench_XXXXXX";
    if (!mkdtemp(pattern)) exit(1);
    std::string root = pattern, base = root + "/basevz";
    mkdir(base.c_str(), 0777);
    mkdir((base + "/scripts").c_str(), 0777);
    WriteFile(base + "/default.cfg", "// bench\n");
    zipwriter::ZipWriter zip;
    for (size_t i = 0; i < scripts.names.size(); i++) {
        if (archive)
            zip.add(scripts.names[i], scripts.texts[i]);
        else
            WriteFile(base + "/" + scripts.names[i], scripts.texts[i]);
    }
    if (archive && !zip.writeFile(base + "/pak0.pkx", nullptr)) exit(1);
    return root;
}

void ParseFigure(const Scripts &scripts, bool archive, int rounds) {
    // The names are the map's: formatting them is not the renderer's work.
    std::vector<std::string> shaderNames;
    for (int i = 0; i < scripts.numShaders; i++) shaderNames.push_back("bench/shader" + std::to_string(i));
    int created = 0;
    long readBytes = 0;
    std::vector<bench::Side> parse = {
        {"read the script files",
         [&] {
             readBytes = 0;
             for (const std::string &name : scripts.names) {
                 void *buffer = nullptr;
                 readBytes += FS_ReadFile(name.c_str(), &buffer);
                 FS_FreeFile(buffer);
             }
         },
         1},
        {"load, parse and finish the shaders",
         [&] {
             Hunk_ResetToMark();
             R_InitShaderSystem();
             created = 0;
             for (const std::string &name : shaderNames)
                 created += R_FindOrCreateShader(name.c_str(), 0, 1)->explicitlyDefined;
         },
         1},
    };
    bench::Options options;
    options.warmup = 1;
    options.rounds = rounds;
    // the thread's processor time: what else a busy machine runs is not this code's time
    options.clock = bench::ThreadSeconds;
    options.afterRound = [&] {
        if (readBytes != (long)scripts.bytes) bench::Fail("read %ld bytes of %zu", readBytes, scripts.bytes);
        if (created != scripts.numShaders)
            bench::Fail("%d of %d shaders came from their scripts", created, scripts.numShaders);
    };
    std::vector<bench::Times> t = bench::TimeInTurns(parse, options);
    printf("%d shaders in %zu files, %zu bytes, %s\n", scripts.numShaders, scripts.names.size(), scripts.bytes,
           archive ? "in an archive" : "loose");
    bench::PrintTimes("shader scripts", parse, t, "set of files", options);
    if (archive)
        bench::Goal("renderer: parse and finish / read time of the shader scripts in an archive", t[1].min / t[0].min,
                    "<=", 5);
    else
        bench::Info("renderer: parse and finish / read time of loose shader scripts", t[1].min / t[0].min, "");
}

void Cleanup(const std::string &root) {
    std::string command = "rm -rf '" + root + "'";
    if (system(command.c_str()) != 0) exit(1);
}

}   // namespace

int main(int argc, char **argv) {
    int files = argc > 1 ? atoi(argv[1]) : 40, perFile = argc > 2 ? atoi(argv[2]) : 100;
    int rounds = argc > 3 ? atoi(argv[3]) : 15;
    Scripts scripts = MakeScripts(files, perFile);

    // loose files first, in a process of their own (the engine starts once per process)
    std::string looseRoot = GameDirectory(scripts, false);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        benchrenderer::StartRenderer(looseRoot, 160);
        ParseFigure(scripts, false, rounds);
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Cleanup(looseRoot);
    if (!WIFEXITED(status) || WEXITSTATUS(status)) return 2;

    std::string root = GameDirectory(scripts, true);
    benchrenderer::StartRenderer(root, 160);
    void *driver = dlopen(FAKE_GL_DRIVER, RTLD_NOW | RTLD_LOCAL);
    auto fakeReset = driver ? (void (*)(void))dlsym(driver, "FakeGL_Reset") : nullptr;
    if (!fakeReset) return 1;
    ParseFigure(scripts, true, rounds);
    bench::Options options;
    options.warmup = 1;
    options.rounds = rounds;
    options.clock = bench::ThreadSeconds;

    // ---------------------------------------------------------------- shading
    Hunk_ResetToMark();
    R_InitShaderSystem();
    render_shader_t *one = R_FindOrCreateShader("bench/one", LIGHTMAP_BY_VERTEX, 1);
    render_shader_t *two = R_FindOrCreateShader("bench/two", LIGHTMAP_BY_VERTEX, 1);
    if (one->numUnfoggedPasses != 1 || two->numUnfoggedPasses != 2) bench::Fail("stage counts");

    const int surfaces = 10000;
    std::vector<poly_vertex_t> verts((size_t)surfaces * 4);
    std::vector<scene_poly_t> polys(surfaces);
    for (int i = 0; i < surfaces; i++) {
        for (int v = 0; v < 4; v++) {
            poly_vertex_t &pv = verts[(size_t)i * 4 + v];
            VectorSet(pv.xyz, (float)(i % 100), (float)(i / 100) + (v & 1), (float)(v >> 1));
            pv.st[0] = (float)(v & 1);
            pv.st[1] = (float)(v >> 1);
            for (int k = 0; k < 4; k++) pv.rgba[k] = (byte)(i + v * 40 + k);
        }
        polys[i] = {SK_SCENEPOLY, 0, 0, 4, &verts[(size_t)i * 4]};
    }
    backEnd.currentEntity = &frontEnd.worldEntity;
    auto shade = [&](render_shader_t *shader) {
        RB_BeginSurface(shader, 0);
        for (scene_poly_t &p : polys) rb_surfaceTable[p.surfaceKind](&p);
        RB_EndSurface();
    };
    int drawnOne = 0, drawnTwo = 0;
    std::vector<bench::Side> shading = {
        {"one-stage shader",
         [&] {
             backEnd.pc = {};
             shade(one);
             drawnOne = backEnd.pc.totalIndexes;
         },
         1},
        {"two-stage shader",
         [&] {
             backEnd.pc = {};
             shade(two);
             drawnTwo = backEnd.pc.totalIndexes;
         },
         1},
    };
    options.afterRound = [&] {
        fakeReset();
        if (drawnOne != surfaces * 6 || drawnTwo != surfaces * 12)
            bench::Fail("drew %d and %d indexes for %d surfaces", drawnOne, drawnTwo, surfaces);
    };
    std::vector<bench::Times> t = bench::TimeInTurns(shading, options);
    bench::PrintTimes("10,000 surfaces tesselated and shaded", shading, t, "frame", options);
    bench::Goal("renderer: two-stage / one-stage shading time of 10,000 surfaces", t[1].min / t[0].min, "<=", 2.2);
    bench::Info("renderer: one-stage shading per surface", t[0].min / surfaces * 1e9, "ns");

    FS_CloseAll();
    Cleanup(root);
    return 0;
}
