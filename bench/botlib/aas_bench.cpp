// Point-area lookups and box traces through the area-awareness node tree against a
// brute-force pass over every area, on a generated file of several thousand areas, checked
// for equal results; and the file's load time.
#include <math.h>
#include <stdio.h>
#include <time.h>
#include <algorithm>
#include <array>
#include <random>

#include "bench/bench_timing.h"
#include "botlib/aas/aas_local.h"
#include "tests/botlib/botlib_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Monotonic seconds, which setting the system's date does not move. Only the map load is timed
// with it.
double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A pass over every area; the first that holds the point is the answer.
int BruteArea(const aasgen::Result &r, const float p[3]) {
    // Runs from the last area down to 1 and overwrites, so the lowest number that holds the point
    // wins. With no early exit a point costs a full pass wherever it lies. 0 means no area holds
    // it.
    int found = 0;
    for (size_t i = r.areas.size() - 1; i >= 1; i--) {
        const aasgen::Box &b = r.areas[i].box;
        if (p[0] >= b.mins[0] && p[0] <= b.maxs[0] && p[1] >= b.mins[1] && p[1] <= b.maxs[1] && p[2] >= b.mins[2] &&
            p[2] <= b.maxs[2])
            found = (int)i;
    }
    return found;
}

// Where a line leaves the union of the areas: from the start, step from area to area.
float BruteTrace(const aasgen::Result &r, const float s[3], const float e[3]) {
    // t is the fraction of the line known to lie in areas. Each pass takes, of the areas that hold
    // t, the one reaching furthest: with spans 0 to 0.3 and 0.3 to 0.7 it goes 0, 0.3, 0.7 and
    // returns 0.7. A start in no area returns 0.
    float t = 0;
    for (;;) {
        float best = -1;
        for (size_t i = 1; i < r.areas.size(); i++) {
            const aasgen::Box &b = r.areas[i].box;
            float t0 = 0, t1 = 1;
            bool ok = true;
            for (int k = 0; k < 3 && ok; k++) {
                float d = e[k] - s[k];
                // Along an axis the line does not move on, the division below would be by zero;
                // the start alone decides whether the box is missed.
                if (d == 0) {
                    ok = s[k] >= b.mins[k] && s[k] <= b.maxs[k];
                    continue;
                }
                float a = (b.mins[k] - s[k]) / d, c = (b.maxs[k] - s[k]) / d;
                if (a > c) std::swap(a, c);
                t0 = std::max(t0, a);
                t1 = std::min(t1, c);
            }
            // The tolerance joins areas that share a face despite rounding. Demanding t1 beyond t
            // makes each step advance, so the loop ends, and it rules out boxes whose span is
            // empty.
            if (ok && t0 <= t + 1e-6f && t1 > t + 1e-6f && t1 > best) best = t1;
        }
        if (best < 0) return t;
        t = best;
        if (t >= 1) return 1;
    }
}

}   // namespace

int main() {
    TempDir dir;
    BotTest_Start(dir.path());
    aasgen::World w;
    w.bounds = aasgen::Box{{-2000, -2000, 0}, {2000, 2000, 200}};
    // 2025 blocks 86 apart and at most 46 wide, so at least 40 stays free between them. Those 400
    // high pass the ceiling of 200, those 60 high leave room above: i = 0, j = 0 gives 60; i = 1,
    // j = 0 gives 7 % 5 = 2 and so 400.
    for (int i = 0; i < 45; i++) {
        for (int j = 0; j < 45; j++) {
            float x = -1950 + i * 86.0f, y = -1950 + j * 86.0f;
            float h = (i * 7 + j * 3) % 5 == 0 ? 60 : 400;   // some low blocks split areas in height
            w.solids.push_back(aasgen::Box{{x, y, -100}, {x + 30 + (i % 3) * 8, y + 36, h}});
        }
    }
    aasgen::Result r = aasgen::Build(w);
    BotTest_WriteFile("maps/bench.aas", r.file);
    if (botlib->BotLib_Setup()) return 1;
    double t0 = Now();
    if (botlib->BotLoadMap("bench")) return 1;
    double loadTime = Now() - t0;
    printf("areas %d, nodes %d, faces %d, file %zu bytes\n", aasworld.numareas - 1, aasworld.numnodes - 1,
           aasworld.numfaces - 1, r.file.size());
    printf("load time: %.2f ms\n", loadTime * 1000);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> xy(-1990, 1990), z(1, 199);
    const int numPoints = 4000;
    std::vector<std::array<float, 3>> points(numPoints);
    for (auto &p : points) p = {xy(rng), xy(rng), z(rng)};
    int mismatches = 0;
    // Compared point by point, untimed, since equal sums could hide two errors that cancel.
    for (auto &p : points) mismatches += botlib->AAS_PointAreaNum(p.data()) != BruteArea(r, p.data());
    // Both sides in turns, timed by the thread's processor time, each round's sums
    // compared: what a busy machine runs beside them is not theirs.
    bench::Options options;
    options.clock = bench::ThreadSeconds;
    long treeSum = 0, bruteSum = 0;
    std::vector<bench::Side> pointSides = {
        {"point lookups, node tree",
         [&] {
             long s = 0;
             for (auto &p : points) s += botlib->AAS_PointAreaNum(p.data());
             treeSum = s;
         }},
        {"point lookups, every area",
         [&] {
             long s = 0;
             for (auto &p : points) s += BruteArea(r, p.data());
             bruteSum = s;
         }},
    };
    options.afterRound = [&] {
        // With mismatches already counted the sums may well differ; the run then goes on to print
        // the count and exit with 1.
        if (!mismatches && treeSum != bruteSum) bench::Fail("point lookups: the sums differ");
    };
    std::vector<bench::Times> pt = bench::TimeInTurns(pointSides, options);
    double treePoints = pt[0].min, brutePoints = pt[1].min;

    const int numTraces = 300;
    std::vector<std::array<float, 6>> lines;
    // Starts that lie in no area are drawn again, for BruteTrace needs an area at the start to
    // step from. A line is its start, then its end, hence data() + 3 for the end.
    while ((int)lines.size() < numTraces) {
        std::array<float, 6> l = {xy(rng), xy(rng), z(rng), 0, 0, 0};
        if (!BruteArea(r, l.data())) continue;
        std::uniform_real_distribution<float> off(-400, 400);
        l[3] = l[0] + off(rng);
        l[4] = l[1] + off(rng);
        l[5] = z(rng);
        lines.push_back(l);
    }
    AASTrace trace;
    std::vector<float> tree(lines.size()), brute(lines.size());
    std::vector<bench::Side> traceSides = {
        {"traces, node tree",
         [&] {
             for (size_t i = 0; i < lines.size(); i++)
                 tree[i] = AAS_TraceBoundingBox(&trace, lines[i].data(), lines[i].data() + 3, PRESENCE_NORMAL, -1)
                               ->fraction;
         }},
        {"traces, stepping over every area",
         [&] {
             for (size_t i = 0; i < lines.size(); i++) brute[i] = BruteTrace(r, lines[i].data(), lines[i].data() + 3);
         }},
    };
    // The two traces agree only within a slack, so equality cannot be asked after each round; the
    // loop after the timing checks them line by line.
    options.afterRound = nullptr;
    std::vector<bench::Times> tt = bench::TimeInTurns(traceSides, options);
    double treeTraces = tt[0].min, bruteTraces = tt[1].min;
    bench::PrintTimes("point lookups", pointSides, pt, "pass over the points", options);
    bench::PrintTimes("traces", traceSides, tt, "pass over the lines", options);
    int traceMismatches = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const float *s = lines[i].data(), *e = s + 3;
        float len = sqrtf((e[0] - s[0]) * (e[0] - s[0]) + (e[1] - s[1]) * (e[1] - s[1]) +
                          (e[2] - s[2]) * (e[2] - s[2]));
        // Traced again because the slack needs the plane that was hit, and the timed pass kept
        // only the fraction.
        AAS_TraceBoundingBox(&trace, s, e, PRESENCE_NORMAL, -1);
        // The tree's stop keeps 0.125 off the plane across it and backs off 0.125 along the line.
        float slack = 0.13f;
        // c is the cosine between the line and the plane's normal; 0.13 across the plane is 0.13 /
        // c along the line. At c = 0.5 the slack is 0.13 + 0.26 = 0.39. A line nearly in the plane
        // gets its whole length.
        if (trace.fraction < 1) {
            const float *n = aasworld.planes[trace.planenum].normal;
            float c = fabsf(n[0] * (e[0] - s[0]) + n[1] * (e[1] - s[1]) + n[2] * (e[2] - s[2])) / len;
            slack += c > 0.01f ? 0.13f / c : len;
        }
        if (fabsf(trace.fraction * len - brute[i] * len) > slack) traceMismatches++;
    }
    printf("point lookups: tree %.3f us, brute force %.3f us each: %.0fx (goal at least 20x), %d of %d disagree\n",
           treePoints / numPoints * 1e6, brutePoints / numPoints * 1e6, brutePoints / treePoints, mismatches,
           numPoints);
    printf("traces: tree %.3f us, brute force %.3f us each: %.0fx (goal at least 20x), %d of %d disagree\n",
           treeTraces / numTraces * 1e6, bruteTraces / numTraces * 1e6, bruteTraces / treeTraces, traceMismatches,
           numTraces);
    bench::Goal("point lookups through the node tree against a pass over every area", brutePoints / treePoints,
                ">=", 20);
    bench::Goal("traces through the node tree against stepping over every area", bruteTraces / treeTraces, ">=", 20);
    bench::Info("load time", loadTime * 1000, "ms");
    botlib->BotLibShutdown();
    // Only disagreement sets the exit status; a missed goal shows in its figure line.
    return mismatches || traceMismatches ? 1 : 0;
}
