/* Functions that the interpreter tests reach through CALL by library
 * reference. */
#include <stdint.h>
#include <string.h>

/* The arguments of the last vit_record call, the number of calls and what
 * vit_record returns, reached through the accessors below.  The data has
 * internal linkage: copies of this library are loaded side by side, and
 * their globals must not meet. */
static intptr_t vit_args[16];
static long vit_calls;
static long vit_result = 7;

intptr_t* vit_args_ptr(void) { return vit_args; }
long* vit_calls_ptr(void) { return &vit_calls; }
long* vit_result_ptr(void) { return &vit_result; }

long vit_record(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6,
                intptr_t a7, intptr_t a8, intptr_t a9, intptr_t a10, intptr_t a11, intptr_t a12, intptr_t a13,
                intptr_t a14, intptr_t a15) {
    intptr_t a[16] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
    memcpy(vit_args, a, sizeof a);
    ++vit_calls;
    return vit_result;
}

/* Counts its own calls since the library was loaded. */
static long counter;
long vit_counter(void) { return ++counter; }

/* The length of a NUL-terminated text. */
long vit_strlen(const char* s) { return s == 0 ? -1 : (long)strlen(s); }

/* Stores 42 in the 4-byte field it is given and answers 1. */
long vit_set_int(int32_t* p) {
    if (p == 0)
        return 0;
    *p = 42;
    return 1;
}

/* Answers 0. */
long vit_zero(void) { return 0; }
