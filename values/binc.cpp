// Arithmetic on binary (32-bit integer) fields, carried out on 16-byte
// packed decimals so that scaling and rounding follow the packed rules.
#include <cstdint>

#include "values/pd.h"

namespace {

constexpr int MODE_UNSIGNED = 2;

// M = 10^(scale-1) for a scale above 1, else 1.  False when M does not fit
// the 31 digits of a 16-byte value.
bool scale_factor(uint8_t* m, int scale) {
    pd_cvp(m, 16, 1);
    return scale <= 1 || pd_shift(m, 16, scale - 1) == 1;
}

// p := v * m; an unsigned operand is taken by its magnitude.
bool load(uint8_t* p, int32_t v, const uint8_t* m, int mode) {
    pd_cvp(p, 16, v);
    if (pd_multiply(p, 16, m, 16) != 1)
        return false;
    if (mode == MODE_UNSIGNED)
        p[15] = static_cast<uint8_t>((p[15] & 0xF0) | pd_pos_nibble());
    return true;
}

}  // namespace

// A result that the destination cannot hold (beyond the signed 32-bit range,
// or for an unsigned destination below 0 or beyond 2^32-1) is a failure like
// any other overflow: result 0 and *dst unchanged.
int bin_calc(int32_t* dst, const int32_t* src, int op, int src_scale, int src_mode, int dst_scale, int dst_mode) {
    uint8_t ma[16], mb[16], a[16], b[16];
    if (op < 1 || op > 5)
        return 0;
    if (!scale_factor(ma, dst_scale) || !scale_factor(mb, src_scale))
        return 0;
    if (!load(a, *dst, ma, dst_mode) || !load(b, *src, mb, src_mode))
        return 0;

    int ok = 0;
    switch (op) {
        case 1: ok = pd_add(a, 16, b, 16); break;
        case 2: ok = pd_sub(a, 16, b, 16); break;
        case 3: ok = pd_multiply(a, 16, b, 16); break;
        case 4: ok = pd_div(a, 16, b, 16, nullptr, 0); break;
        case 5: ok = pd_set(a, 16, b, 16); break;
        default: break;
    }
    if (ok != 1 || pd_div(a, 16, ma, 16, nullptr, 0) != 1)
        return 0;

    __int128 v = 0;
    if (!pd_to_i128(a, 16, &v))
        return 0;
    bool fits = dst_mode == MODE_UNSIGNED ? v >= 0 && v <= UINT32_MAX : v >= INT32_MIN && v <= INT32_MAX;
    if (!fits)
        return 0;
    *dst = pd_to_bin(a, 16);
    return 1;
}
