// Decoding a 640 x 480 RoQ of 300 frames with motion (a scrolling pattern with a moving
// square, every frame moved, coded and partly skipped) by the client's player, beside the
// tests' reference decoder of the same file, checked to give the same last picture; the
// player's speed as a multiple of real time at 30 frames a second. And the cost of one
// full redraw of a console full of text at 640 x 480.
#include "bench/bench_timing.h"
#include "client/client_local.h"
#include "tests/client/client_harness.h"
#include "tests/client/recording_renderer.h"
#include "tests/client/roq_reference_decoder.h"
#include "tests/support/temp_dir.h"
#include "tools/roqwriter/roqwriter.h"

#include <string>
#include <vector>

namespace {

// A renderer that takes the drawing and does nothing with it, so the redraw's cost is
// the client's own.
int g_drawCalls;
void CountPic(float, float, float, float, float, float, float, float, int) { g_drawCalls++; }
void CountColor(const float *) { g_drawCalls++; }

}   // namespace

int main(int argc, char **argv) {
    int frameCount = argc > 1 ? atoi(argv[1]) : 300;
    TempDir dir;
    ClientTest_Start(dir.path(), 0);
    CL_StartRendererMedia();

    std::vector<roq::Frame> frames;
    for (int n = 0; n < frameCount; n++)
        frames.push_back(roq::ScrollingFrame(640, 480, n * 2, n, (n * 5) % 600, 200, 40));
    double t0 = bench::Now();
    std::vector<uint8_t> file = roq::Encode(frames);
    printf("made a %d-frame 640x480 RoQ of %zu bytes in %.1f s\n", frameCount, file.size(), bench::Now() - t0);
    dir.write("basevz/video/bench.roq", std::string(file.begin(), file.end()));
    frames.clear();

    std::vector<uint8_t> playerLast, referenceLast;
    int decoded = 0;
    bench::Side player{"player (CIN_Run)",
                       [&] {
                           ClientTest_FreezeClock(1000);
                           int handle = SCR_PlayCinematic("bench.roq", 0, 0, 640, 480, CIN_SILENT);
                           CIN_Run(handle);
                           decoded = 0;
                           for (int k = 1; k <= frameCount + 1; k++) {
                               ClientTest_FreezeClock(1000 + (k * 100 + 2) / 3);
                               if (CIN_Run(handle) != CIN_STATUS_PLAYING) break;
                               decoded = k;
                               if (k == frameCount) {   // the last picture, before the end frees the slot
                                   RecordingRenderer::Clear();
                                   CIN_Draw(handle);
                                   std::vector<RenderCall> raws = RecordingRenderer::CallsNamed("DrawStretchRaw");
                                   if (!raws.empty()) playerLast = raws.back().pixels;
                               }
                           }
                           CIN_Stop(handle);
                       },
                       1};
    bench::Side reference{"reference decoder",
                          [&] {
                              RoqReference r = DecodeRoqReference(file);
                              if (!r.pictures.empty()) referenceLast = r.pictures.back();
                          },
                          1};
    std::vector<bench::Side> sides{player, reference};
    bench::Options o;
    o.warmup = 1;
    o.rounds = 7;
    o.afterRound = [&] {
        if (decoded < frameCount - 1) bench::Fail("the player decoded %d of %d frames", decoded, frameCount);
        if (playerLast != referenceLast) bench::Fail("the last pictures differ");
    };
    std::vector<bench::Times> t = bench::TimeInTurns(sides, o);
    bench::PrintTimes("640x480 RoQ decode", sides, t, "movie", o);
    double seconds = frameCount / 30.0;
    bench::Goal("cinematic decode, multiple of real time at 30 fps", seconds / t[0].min, ">=", 20);
    bench::Info("cinematic decode, milliseconds a frame", t[0].min * 1000 / frameCount, "ms");

    // The console: full of coloured text, dropped over the whole screen.
    for (int i = 0; i < 500; i++)
        Com_ConsolePrint("^%d%04d the quick brown fox jumps over the lazy dog, ^7again and again and again\n", i % 8,
                         i);
    cls.state = CONN_DISCONNECTED;
    cls.keyCatchers = KEYS_TO_CONSOLE;
    cl_re.DrawStretchPic = CountPic;
    cl_re.SetDrawColor = CountColor;
    bench::Side console{"Console_Draw at 640x480", [] { Console_Draw(); }};
    std::vector<bench::Side> consoleSides{console};
    bench::Options co;
    std::vector<bench::Times> ct = bench::TimeInTurns(consoleSides, co);
    bench::PrintTimes("full console redraw", consoleSides, ct, "redraw", co);
    g_drawCalls = 0;
    Console_Draw();
    printf("renderer calls a redraw: %d\n", g_drawCalls);
    bench::Info("full console redraw at 640x480", ct[0].min * 1e6, "us");
    return 0;
}
