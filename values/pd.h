// Packed decimal arithmetic.
//
// A packed value of n bytes holds 2n-1 decimal digits, most significant
// first, two to a byte (high nibble first); the last byte holds the units
// digit in its high nibble and the sign in its low nibble.  A value is
// negative when its sign nibble equals the negative nibble of the common
// area; any other nibble counts as positive.  Every operation writes signs
// from the common area's two nibbles (VORN_PD_SIGNS, default C and D).
// No operation allocates memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Descriptor of the double and text conversions.
struct pd_desc {
    uint8_t* data = nullptr;
    uint8_t len = 0;  // bytes
    uint8_t dec = 0;  // digits after the implied decimal point
    uint8_t neg = 0;  // written by the conversions: 1 negative
};

// The sign nibbles of the common area.
uint8_t pd_pos_nibble();
uint8_t pd_neg_nibble();
bool pd_is_neg(const uint8_t* a, std::size_t n);

int pd_add_n(uint8_t* a, const uint8_t* b, std::size_t n);
int pd_sub_n(uint8_t* a, const uint8_t* b, std::size_t n);
int pd_add(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen);
int pd_sub(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen);
int pd_add8(uint8_t* a, const uint8_t* b);
int pd_sub8(uint8_t* a, const uint8_t* b);
int pd_cmp(const uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen);
int pd_cmp8(const uint8_t* a, const uint8_t* b);
void pd_cpy8(uint8_t* dst, const uint8_t* src);
int pd_multiply(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen);
int pd_div(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen, uint8_t* r, std::size_t rlen);
int pd_set(uint8_t* dst, std::size_t dlen, const uint8_t* src, std::size_t slen);
int pd_shift(uint8_t* a, std::size_t n, int k);
int pd_shift_trunc(uint8_t* a, std::size_t n, int k);

int32_t pd_to_bin(const uint8_t* a, std::size_t n);
int pd_cvp(uint8_t* a, std::size_t n, int32_t v);
// rec9: an 8-byte packed value followed by its number of decimals (u8).
int32_t pd_to_int(const uint8_t* rec9);
double pd_to_dbl(const pd_desc* d);
int pd_from_dbl(pd_desc* d, double v);
int pd_from_str(const char* text, uint16_t len, char point, pd_desc* d);

// dst := dst op src on 32-bit integers through 16-byte packed values;
// op 1 add, 2 subtract, 3 multiply, 4 divide, 5 move.
int bin_calc(int32_t* dst, const int32_t* src, int op, int src_scale, int src_mode, int dst_scale, int dst_mode);

// Digit i of a packed value of n bytes, counted from the units digit (0).
inline unsigned pd_digit(const uint8_t* a, std::size_t n, std::size_t i) {
    if (i == 0)
        return a[n - 1] >> 4;
    uint8_t b = a[n - 1 - (i + 1) / 2];
    return (i & 1) != 0 ? b & 0x0F : b >> 4;
}

inline void pd_set_digit(uint8_t* a, std::size_t n, std::size_t i, unsigned v) {
    uint8_t* b = i == 0 ? &a[n - 1] : &a[n - 1 - (i + 1) / 2];
    if (i != 0 && (i & 1) != 0)
        *b = static_cast<uint8_t>((*b & 0xF0) | (v & 0x0F));
    else
        *b = static_cast<uint8_t>((*b & 0x0F) | ((v & 0x0F) << 4));
}

// Exact 128-bit forms, for the conversions that need more than 32 bits
// (a packed value of up to 16 bytes holds at most 31 digits).
bool pd_to_i128(const uint8_t* a, std::size_t n, __int128* out);
int pd_from_i128(uint8_t* a, std::size_t n, __int128 v);

// Values of at most 16 bytes are added, subtracted, compared, moved and
// shifted as whole words, with exactly the results of the digit-by-digit
// routines, which handle the rest.  Off: the digit routines only (the tests
// compare the two).
extern bool pd_words_enabled;
