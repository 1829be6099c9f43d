// The timing loop and report lines every benchmark shares.
//
// Sides are the things compared (the engine's way and a baseline). A round runs every side
// once, one after the other, the order turning round each round, so a change in the
// machine's load during the run touches all sides alike. Before the counted rounds each side
// is calibrated: its unit of work repeats until one sample takes about sampleSeconds, which
// also warms caches and branch predictors; then warm-up rounds run uncounted. A side's figure
// is its best (minimum) time per unit over the rounds, printed with the median.
//
// Results are the benchmark's own to compare, after every round (Options::afterRound);
// Fail() ends the program loudly when the sides disagree. Lines beginning "figure: " are what scripts/bench.sh
// collects, one per figure:
//   figure: <name> = <value> (goal >= <goal>) met|NOT met
//   figure: <name> = <value> <unit> (no goal)
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vector>

namespace bench {

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's processor time. Unlike Now it leaves out the time the operating
// system gives other processes, which on a busy machine is in nearly every sample.
inline double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The processor time of every thread of the process: for work that other threads of its
// own share (a rasteriser's), without what a busy machine runs beside it.
inline double ProcessSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct Side {
    const char *name;
    std::function<void()> unit;   // one unit of work; a few microseconds or more, so the call costs nothing
    int reps = 0;                 // units per sample; 0: calibrated
    // Untimed, before each of its samples (and its calibration): puts in place what
    // this side shares with another, as code that two sides run at one address.
    std::function<void()> before = nullptr;
};

struct Times {
    double min = 0, median = 0;   // seconds per unit
    std::vector<double> rounds;   // each round's sample, in round order
};

struct Options {
    int warmup = 2;
    int rounds = 31;
    double sampleSeconds = 0.01;
    std::function<void()> afterRound;   // untimed, after every round (warm-up too): compares the sides' results
    double (*clock)() = Now;            // what samples are timed by
};

[[noreturn]] inline void Fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline void Fail(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    fflush(stdout);
    fprintf(stderr, "MISMATCH: %s\n", text);
    printf("MISMATCH: %s\n", text);
    exit(2);
}

inline double Sample(const Side &s, double (*clock)() = Now) {
    double t0 = clock();
    for (int i = 0; i < s.reps; i++) s.unit();
    return clock() - t0;
}

// Repeats the unit until a sample lasts at least the given time.
inline int Calibrate(const std::function<void()> &unit, double seconds, double (*clock)() = Now) {
    Side s{"", unit, 1};
    for (;;) {
        double t = Sample(s, clock);
        if (t >= seconds || s.reps >= (1 << 28)) return s.reps;
        int next = t > 0 ? (int)(s.reps * seconds / t * 1.1) + 1 : s.reps * 2;
        s.reps = std::max(s.reps * 2, std::min(next, s.reps * 100));
    }
}

inline std::vector<Times> TimeInTurns(std::vector<Side> &sides, const Options &o = Options()) {
    for (Side &s : sides) {
        if (s.before) s.before();
        if (s.reps <= 0) s.reps = Calibrate(s.unit, o.sampleSeconds, o.clock);
    }
    size_t n = sides.size();
    std::vector<std::vector<double>> samples(n);
    for (int r = 0; r < o.warmup + o.rounds; r++) {
        for (size_t k = 0; k < n; k++) {
            size_t i = (r & 1) ? n - 1 - k : k;
            if (sides[i].before) sides[i].before();
            double t = Sample(sides[i], o.clock) / sides[i].reps;
            if (r >= o.warmup) samples[i].push_back(t);
        }
        if (o.afterRound) o.afterRound();
    }
    std::vector<Times> out(n);
    for (size_t i = 0; i < n; i++) {
        std::vector<double> &v = samples[i];
        out[i].rounds = v;
        std::sort(v.begin(), v.end());
        out[i].min = v.front();
        out[i].median = v.size() & 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    return out;
}

// The median over rounds of a's sample over b's of the same round. Two samples of one
// round are taken back to back, so the machine's drift from round to round (other work,
// the clock's speed) cancels: the estimate for a difference of a few percent, which the
// minimums of two sides taken apart cannot resolve.
inline double PairedRatio(const Times &a, const Times &b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.rounds.size() && i < b.rounds.size(); i++) r.push_back(a.rounds[i] / b.rounds[i]);
    if (r.empty()) return 0;
    std::sort(r.begin(), r.end());
    return r.size() & 1 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
}

// "1.23 ms" and the like.
inline const char *Duration(double seconds, char *buffer, size_t size) {
    if (seconds >= 1)
        snprintf(buffer, size, "%.3f s", seconds);
    else if (seconds >= 1e-3)
        snprintf(buffer, size, "%.3f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        snprintf(buffer, size, "%.3f us", seconds * 1e6);
    else
        snprintf(buffer, size, "%.2f ns", seconds * 1e9);
    return buffer;
}

// One line per side: its minimum and median time per unit.
inline void PrintTimes(const char *title, const std::vector<Side> &sides, const std::vector<Times> &times,
                       const char *unit, const Options &o = Options()) {
    printf("%s (per %s, best and median of %d rounds):\n", title, unit, o.rounds);
    for (size_t i = 0; i < sides.size(); i++) {
        char a[32], b[32];
        printf("  %-32s min %12s   median %12s\n", sides[i].name, Duration(times[i].min, a, sizeof(a)),
               Duration(times[i].median, b, sizeof(b)));
    }
}

// A figure with a goal: value >= goal for ">=", value <= goal for "<=". True when met.
inline bool Goal(const char *name, double value, const char *op, double goal) {
    bool atLeast = strcmp(op, ">=") == 0;
    bool met = atLeast ? value >= goal : value <= goal;
    printf("figure: %s = %.4g (goal %s %g) %s\n", name, value, atLeast ? ">=" : "<=", goal, met ? "met" : "NOT met");
    return met;
}

inline void Info(const char *name, double value, const char *unit) {
    printf("figure: %s = %.4g%s%s (no goal)\n", name, value, unit[0] ? " " : "", unit);
}

}   // namespace bench
