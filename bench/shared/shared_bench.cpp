// Inner-loop math and the script compressor side by side with the plain forms they
// replace, taking turns in every round; prints time ratios and the compressor's speed.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/shader_text.h"
#include "core/shared/shared.h"
#include "tests/support/script_compressor_reference.h"

// Times three routines against slower forms of the same work, and checks that the forms agree.
// Each comparison is a list of sides whose lambdas run one pass and store its result in a local
// array, indexed in the order of the list. After a round, the afterRound callback compares those
// results and reports a mismatch through bench::Fail, so a time is tied to a checked answer. main
// builds each input before timing it, runs the three comparisons one after another, and prints
// once all are done.
void Com_ConsolePrint(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

// Does not return: the process ends with status 1 whatever the code is, after the message and a
// newline go to stderr.
void Com_RaiseError(int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
}

namespace {

// The per-component form: tests each normal component's sign to pick the corners.
__attribute__((noinline)) int BoxPlaneSideByComponents(const vec3_t mins, const vec3_t maxs, const clip_plane_t *p) {
    vec3_t c1, c2;
    for (int i = 0; i < 3; i++) {
        // c1 becomes the corner farthest along the normal and c2 the one farthest against it. A
        // zero component may take either branch, since it adds nothing to the dot product.
        if (p->normal[i] < 0) {
            c1[i] = mins[i];
            c2[i] = maxs[i];
        } else {
            c1[i] = maxs[i];
            c2[i] = mins[i];
        }
    }
    int sides = 0;
    // Bit 1 means part of the box is in front of or on the plane, bit 2 part is behind, 3 both.
    // With normal (0, 0, 1) and z from -24 to 32, dist 30 gives 3, and dist -30 gives 1 because
    // -24 is not below it.
    if (DotProduct(p->normal, c1) >= p->dist) sides = 1;
    if (DotProduct(p->normal, c2) < p->dist) sides |= 2;
    return sides;
}

// Kept out of line so that the summing loop makes a real call for each value.
__attribute__((noinline)) float PlainInvSqrt(float x) { return 1.0f / sqrtf(x); }

__attribute__((noinline)) int ReferenceCompress(char *out, const char *in) { return CompressScriptReference(out, in); }



}   // namespace

int main() {
    const int kPlanes = 1 << 16;   // more planes than a branch predictor learns
    std::vector<clip_plane_t> planes(kPlanes);
    std::vector<float> values(kPlanes);
    // The fixed seed starts each run from the same random sequence.
    int seed = 1;
    for (int i = 0; i < kPlanes; i++) {
        clip_plane_t &p = planes[i];
        VectorSet(p.normal, K_RandomFloat(&seed) * 2 - 1, K_RandomFloat(&seed) * 2 - 1, K_RandomFloat(&seed) * 2 - 1);
        VectorNormalize(p.normal);
        p.dist = K_RandomFloat(&seed) * 64 - 32;
        p.type = PLANE_NON_AXIAL;
        // Must follow the normal's setup, because the bits are taken from its signs.
        PlaneComputeSignBits(&p);
        // The small offset keeps a random 0 from becoming an infinite inverse root, which would
        // spoil the sums.
        values[i] = K_RandomFloat(&seed) * 1000 + 0.001f;
    }
    const vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 32};

    // A unit is one pass over all planes or values; each side keeps its pass's result.
    int sides[2] = {};
    std::vector<bench::Side> box = {
        {"BoxPlaneSide, sign bits",
         [&] {
             // Storing the sum gives the calls a visible use, so the loop can't be dropped as dead
             // code.
             int sum = 0;
             for (const auto &p : planes) sum += BoxPlaneSide(mins, maxs, &p);
             sides[0] = sum;
         }},
        {"per-component corners",
         [&] {
             int sum = 0;
             for (const auto &p : planes) sum += BoxPlaneSideByComponents(mins, maxs, &p);
             sides[1] = sum;
         }},
    };
    bench::Options boxOptions;
    boxOptions.afterRound = [&] {
        if (sides[0] != sides[1]) bench::Fail("BoxPlaneSide sums %d, the per-component form %d", sides[0], sides[1]);
    };
    std::vector<bench::Times> bt = bench::TimeInTurns(box, boxOptions);

    float roots[2] = {};
    std::vector<bench::Side> root = {
        {"K_InvSqrt",
         [&] {
             float sum = 0;
             for (float v : values) sum += K_InvSqrt(v);
             roots[0] = sum;
         }},
        {"1 / sqrtf",
         [&] {
             float sum = 0;
             for (float v : values) sum += PlainInvSqrt(v);
             roots[1] = sum;
         }},
    };
    bench::Options rootOptions;
    // One refinement step: within 0.2% of the exact value.
    rootOptions.afterRound = [&] {
        // Written as a negated <= so that a NaN in either sum also fails.
        if (!(fabsf(roots[0] - roots[1]) <= 0.002f * roots[1]))
            bench::Fail("K_InvSqrt sums %g, 1 / sqrtf %g", roots[0], roots[1]);
    };
    std::vector<bench::Times> rt = bench::TimeInTurns(root, rootOptions);

    // About a megabyte of shader scripts, compressed into another buffer as the renderer does.
    std::string scripts = "// bench shaders\n";
    // The size is tested before appending, so the text ends slightly past 1048576 bytes, with its
    // last shader whole.
    for (int n = 0; scripts.size() < (1u << 20); n++) {
        if (n % 50 == 0) scripts += "// shaders " + std::to_string(n) + " and on\n";
        scripts += bench::ShaderText(n);
    }
    std::vector<char> compressed[3];
    // Room for the full input plus a terminating zero, enough as long as compressing doesn't
    // lengthen the text.
    for (auto &c : compressed) c.resize(scripts.size() + 1);
    int lengths[3] = {};
    std::vector<bench::Side> compress = {
        {"Com_CompressScriptInto", [&] { lengths[0] = Com_CompressScriptInto(compressed[0].data(), scripts.c_str()); }},
        {"byte-at-a-time form", [&] { lengths[1] = ReferenceCompress(compressed[1].data(), scripts.c_str()); }},
        {"SSE2 build (piece by piece)",
         [&] { lengths[2] = Com_CompressScriptIntoPieces(compressed[2].data(), scripts.c_str()); }},
    };
    bench::Options compressOptions;
    compressOptions.afterRound = [&] {
        // Side 1 is the reference for both others. Lengths are compared first, so memcmp runs only
        // on equal ones, and the added 1 takes in the terminating zero.
        for (int i : {0, 2})
            if (lengths[i] != lengths[1] || memcmp(compressed[i].data(), compressed[1].data(), (size_t)lengths[1] + 1))
                bench::Fail("%s's output (%d bytes) differs from the byte-at-a-time form's (%d bytes)",
                            compress[(size_t)i].name, lengths[i], lengths[1]);
    };
    std::vector<bench::Times> ct = bench::TimeInTurns(compress, compressOptions);

    bench::PrintTimes("box against 65536 planes", box, bt, "pass", boxOptions);
    bench::PrintTimes("inverse square roots of 65536 values", root, rt, "pass", rootOptions);
    // Plain time over fast time: 3 ms against 1 ms prints 3, so above 1 the sign-bit form is
    // faster.
    bench::Info("shared: per-component / sign-bit BoxPlaneSide time", bt[1].min / bt[0].min, "");
    bench::Info("shared: 1 / sqrtf / K_InvSqrt time", rt[1].min / rt[0].min, "");
    char title[96];
    snprintf(title, sizeof(title), "script compression of %zu bytes of shader text", scripts.size());
    bench::PrintTimes(title, compress, ct, "pass", compressOptions);
    // Counts input bytes, not compressed ones, in units of 1000000: 1050000 bytes in 0.001 s is
    // 1050 MB/s.
    bench::Info("shared: script compression speed", (double)scripts.size() / ct[0].min / 1e6, "MB/s");
    bench::Info("shared: byte-at-a-time script compression speed", (double)scripts.size() / ct[1].min / 1e6, "MB/s");
    bench::Info("shared: byte-at-a-time / script compression time", ct[1].min / ct[0].min, "");
    bench::Info("shared: SSE2-only script compression speed", (double)scripts.size() / ct[2].min / 1e6, "MB/s");
    printf("script compression packs with %s\n", Com_CompressScriptHasShuffles() ? "SSSE3 shuffles" : "SSE2 pieces");
    return 0;
}
