// Inner-loop math side by side with the plain forms it replaces; prints time ratios.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "core/shared/shared.h"

void Com_ConsolePrint(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

void Com_RaiseError(int code, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    exit(1);
}

namespace {

// The per-component form: tests each normal component's sign to pick the corners.
__attribute__((noinline)) int BoxPlaneSideByComponents(const vec3_t mins, const vec3_t maxs, const clip_plane_t *p)
{
    vec3_t c1, c2;
    for (int i = 0; i < 3; i++) {
        if (p->normal[i] < 0) {
            c1[i] = mins[i];
            c2[i] = maxs[i];
        } else {
            c1[i] = maxs[i];
            c2[i] = mins[i];
        }
    }
    int sides = 0;
    if (DotProduct(p->normal, c1) >= p->dist)
        sides = 1;
    if (DotProduct(p->normal, c2) < p->dist)
        sides |= 2;
    return sides;
}

__attribute__((noinline)) float PlainInvSqrt(float x) { return 1.0f / sqrtf(x); }

template <typename F>
double Seconds(F f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

volatile int g_sinkInt;
volatile float g_sinkFloat;

}  // namespace

int main()
{
    const int kPlanes = 1 << 16, kRounds = 125;  // more planes than a branch predictor learns
    std::vector<clip_plane_t> planes(kPlanes);
    std::vector<float> values(kPlanes);
    int seed = 1;
    for (int i = 0; i < kPlanes; i++) {
        clip_plane_t &p = planes[i];
        VectorSet(p.normal, K_RandomFloat(&seed) * 2 - 1, K_RandomFloat(&seed) * 2 - 1, K_RandomFloat(&seed) * 2 - 1);
        VectorNormalize(p.normal);
        p.dist = K_RandomFloat(&seed) * 64 - 32;
        p.type = PLANE_NON_AXIAL;
        PlaneComputeSignBits(&p);
        values[i] = K_RandomFloat(&seed) * 1000 + 0.001f;
    }
    const vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 32};

    int check = 0;
    double signBits = Seconds([&] {
        int s = 0;
        for (int r = 0; r < kRounds; r++)
            for (const auto &p : planes)
                s += BoxPlaneSide(mins, maxs, &p);
        g_sinkInt = s;
        check += s;
    });
    double components = Seconds([&] {
        int s = 0;
        for (int r = 0; r < kRounds; r++)
            for (const auto &p : planes)
                s += BoxPlaneSideByComponents(mins, maxs, &p);
        g_sinkInt = s;
        check -= s;
    });

    double fast = Seconds([&] {
        float s = 0;
        for (int r = 0; r < kRounds; r++)
            for (float v : values)
                s += K_InvSqrt(v);
        g_sinkFloat = s;
    });
    double plain = Seconds([&] {
        float s = 0;
        for (int r = 0; r < kRounds; r++)
            for (float v : values)
                s += PlainInvSqrt(v);
        g_sinkFloat = s;
    });

    printf("BoxPlaneSide sign bits vs per-component: %.3f (%.3fs / %.3fs)%s\n", components / signBits, signBits,
           components, check ? "  RESULTS DIFFER" : "");
    printf("K_InvSqrt vs 1/sqrtf: %.3f (%.3fs / %.3fs)\n", plain / fast, fast, plain);
    return check ? 1 : 0;
}
