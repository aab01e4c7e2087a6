/* A shared library of the tests' own, loaded at run time by the dynamic-call
 * tests.  Every function is reached through dlsym, never linked. */
#include <stdint.h>

/* The arguments of the last call of vorn_testlib_mix16, in order. */
uintptr_t vorn_testlib_seen[16];

static int calls;

/* A 64-bit combination of all 16 arguments that changes with the order and
 * with every bit of every argument. */
uint64_t vorn_testlib_mix16(uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                            uintptr_t a5, uintptr_t a6, uintptr_t a7, uintptr_t a8, uintptr_t a9,
                            uintptr_t a10, uintptr_t a11, uintptr_t a12, uintptr_t a13, uintptr_t a14,
                            uintptr_t a15) {
    const uintptr_t a[16] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 16; ++i) {
        vorn_testlib_seen[i] = a[i];
        h = (h ^ (uint64_t)a[i]) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return h;
}

/* A constant that needs the whole 64-bit result. */
int64_t vorn_testlib_constant(void) { return -0x123456789ABCDEFll; }

/* Counts its calls since the library was loaded: 1 again after a reload. */
int64_t vorn_testlib_calls(void) { return ++calls; }
