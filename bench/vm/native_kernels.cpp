// The benchmark's kernels in C, the same algorithms as the bytecode versions.
// Built twice: as is at -O2, and with vectorisation off (native_kernels_scalar.cpp).
#include <stdint.h>

#ifndef KERNEL
#define KERNEL(name) Native_##name
#endif

extern "C" {

__attribute__((noinline)) int32_t KERNEL(IntegerLoop)(int32_t n) {
    int32_t sum = 0;
    for (int32_t i = 0; i < n; i++) sum += (int32_t)((uint32_t)i * (uint32_t)i) ^ (i >> 3);
    return sum;
}

__attribute__((noinline)) int32_t KERNEL(CopyAndSum)(int32_t *a, int32_t *b, int32_t words, int32_t reps) {
    for (int32_t j = 0; j < words; j++) a[j] = j;
    int32_t sum = 0;
    for (int32_t r = 0; r < reps; r++) {
        for (int32_t j = 0; j < words; j++) b[j] = a[j];
        for (int32_t j = 0; j < words; j++) sum += b[j];
    }
    return sum;
}

// A sieve over a byte array, cleared again for every repetition; the count of primes below n.
__attribute__((noinline)) int32_t KERNEL(Sieve)(char *flags, int32_t n, int32_t reps) {
    int32_t count = 0;
    for (int32_t r = 0; r < reps; r++) {
        for (int32_t i = 0; i < n; i++) flags[i] = 1;
        count = 0;
        for (int32_t i = 2; i < n; i++) {
            if (flags[i]) {
                count++;
                for (int32_t j = i + i; j < n; j += i) flags[j] = 0;
            }
        }
    }
    return count;
}

// An int array filled from a linear congruential sequence, bubble sorted, and folded
// into one word in order.
__attribute__((noinline)) int32_t KERNEL(BubbleSort)(int32_t *a, int32_t n) {
    uint32_t seed = 12345;
    for (int32_t i = 0; i < n; i++) {
        seed = seed * 69069u + 1;
        a[i] = (int32_t)(seed >> 16);
    }
    for (int32_t i = 0; i < n - 1; i++) {
        for (int32_t j = 0; j < n - 1 - i; j++) {
            if (a[j] > a[j + 1]) {
                int32_t t = a[j];
                a[j] = a[j + 1];
                a[j + 1] = t;
            }
        }
    }
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; i++) sum = sum * 31u + (uint32_t)a[i];
    return (int32_t)sum;
}

__attribute__((noinline)) int32_t KERNEL(Fib)(int32_t n) { return n < 2 ? n : KERNEL(Fib)(n - 1) + KERNEL(Fib)(n - 2); }
}
