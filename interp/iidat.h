// The date descriptor that the date instructions and IF_DAT carry for each
// date operand, as the compiler stores it (32 bytes), and how a handler
// turns one into a univ over its register and its compiled mask.
//
// The descriptor's two address slots (data and mask) stay as compiled: the
// data is an operand register and the masks lie at fixed places behind the
// instruction's fixed part, found again at every run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/macros.h"
#include "foundation/bytes.h"
#include "interp/ii.h"
#include "values/cv.h"

namespace iidat {

namespace dat_desc {
constexpr std::size_t len = 0;       // u16 field length
constexpr std::size_t mask_len = 8;  // u32
constexpr std::size_t sd = 16;       // 8-byte standard date
constexpr std::size_t hi = 24;
constexpr std::size_t lo = 25;
constexpr std::size_t stype = 26;
constexpr std::size_t doy = 27;
constexpr std::size_t h24 = 28;
constexpr std::size_t size = 32;
}  // namespace dat_desc

// The longest compiled mask a descriptor may announce.
constexpr std::size_t MASK_MAX = 60;

// The mask length announced by the descriptor at `desc` of the instruction.
inline uint32_t mask_len_at(const uint8_t* ip, std::size_t desc) { return get_u32(ip, desc + dat_desc::mask_len); }

// The instruction's own length operand (u16 at `len_at`) when it holds the
// fixed part and the masks m1 and m2; 0 when it cannot.
inline uint16_t checked_len(const uint8_t* ip, std::size_t len_at, std::size_t fixed, uint32_t m1,
                            uint32_t m2 = 0) {
    const uint16_t len = get_u16(ip, len_at);
    if (m1 > MASK_MAX || m2 > MASK_MAX || len < fixed + m1 + m2)
        return 0;
    return len;
}

// A univ over `data` and `mask` from the descriptor at `d`; its standard
// date stays clear for the caller to read or copy.  False when the
// descriptor is not one of a date (storage type or precision out of range).
inline bool desc_univ(const uint8_t* d, uint8_t* data, uint8_t* mask, univ* u) {
    *u = univ{};
    u->len = get_u16(d, dat_desc::len);
    u->data = data;
    u->mask_len = get_u32(d, dat_desc::mask_len);
    u->mask = mask;
    u->hi = d[dat_desc::hi];
    u->lo = d[dat_desc::lo];
    u->stype = d[dat_desc::stype];
    u->doy = d[dat_desc::doy];
    u->h24 = d[dat_desc::h24];
    return IS_ELEM_DATE(u->stype) && u->hi >= 1 && u->hi <= 8 && u->lo >= 1 && u->lo <= u->hi;
}

// Relocation of an instruction whose masks are found in place at every run:
// nothing is stored, the instruction only has to announce a sound length
// (LenFn, 0 when it cannot) and fit its record.
template <ii_len_fn LenFn>
bool rloc(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, LenFn(s->ip));
}

}  // namespace iidat
