// Test instructions: the comparisons of IF, AND and OR, the truth check that
// AND and OR start with, and VERIFY.
//
// Every comparison ends in a three-way result (less, equal, greater) that the
// operator byte turns into T or F through one table, and sets that value at
// the instruction's level shift.  The operands come in registers 1 and 2 (or,
// packed, in work areas 1 and 2), loaded by the instructions before.
#include <bit>
#include <cstdio>
#include <cstring>

#include "files/cvtok.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iidat.h"
#include "interp/iipre.h"
#include "process/pi.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

// Operand offsets of each instruction.
namespace chk_tf {
constexpr std::size_t target = 4;  // code reference
constexpr std::size_t shift = 8;   // u32
constexpr std::size_t is_or = 12;  // u8 1 OR, 0 AND
constexpr uint16_t len = ii_op_len(OP_CHK_TF);
}  // namespace chk_tf
namespace str_eq {
constexpr std::size_t shift = 4;
constexpr std::size_t len = 8;  // u16
constexpr std::size_t op = 10;
constexpr uint16_t size = ii_op_len(OP_IF_STR_EQ);
}  // namespace str_eq
namespace str_rest {
constexpr std::size_t shift = 4;
constexpr std::size_t rest = 8;    // u16 length of the longer operand's rest
constexpr std::size_t common = 10;  // u16 length compared by IF_STR_EQ
constexpr std::size_t op = 12;
constexpr std::size_t longer = 13;  // register of the longer operand, 1 or 2
constexpr uint16_t size = ii_op_len(OP_IF_STR_REST);
}  // namespace str_rest
namespace str_just {
constexpr std::size_t shift = 4;
constexpr std::size_t len1 = 8;
constexpr std::size_t len2 = 10;
constexpr std::size_t op = 12;
constexpr uint16_t size = ii_op_len(OP_IF_STR_JUST);
}  // namespace str_just
namespace if_in {  // IF_IN and IF_EX
constexpr std::size_t shift = 4;
constexpr std::size_t len1 = 8;
constexpr std::size_t len2 = 10;
constexpr uint16_t size = ii_op_len(OP_IF_IN);
static_assert(ii_op_len(OP_IF_EX) == size);
}  // namespace if_in
namespace if_bin {
constexpr std::size_t shift = 4;
constexpr std::size_t op = 8;
constexpr std::size_t combo = 9;        // right class + 6 x (left class - 1)
constexpr std::size_t right_scale = 11;
constexpr std::size_t left_scale = 12;
constexpr uint16_t size = ii_op_len(OP_IF_BIN);
}  // namespace if_bin
namespace if_pd {
constexpr std::size_t shift = 4;
constexpr std::size_t op = 12;
constexpr uint16_t size = ii_op_len(OP_IF_PD);
}  // namespace if_pd
namespace if_dat {
constexpr std::size_t shift = 4;
constexpr std::size_t len = 8;       // u16 the instruction's own length
constexpr std::size_t first = 10;    // index of the first compared part byte of the standard date
constexpr std::size_t count = 11;    // number of compared parts
constexpr std::size_t op = 12;
constexpr std::size_t desc1 = 16;    // date descriptor of the first operand (register 1)
constexpr std::size_t desc2 = 48;    // of the second (register 2)
constexpr std::size_t masks = 80;    // the second operand's mask, then the first's
constexpr uint16_t fixed = 80;
}  // namespace if_dat
namespace vfy {
constexpr std::size_t shift = 4;
constexpr std::size_t len = 8;          // u16 field length
constexpr std::size_t token_flag = 10;  // u8 1: a token-coded binary field
constexpr std::size_t type = 11;        // element type
constexpr Field tok_ap{12, 3};
constexpr std::size_t tok_kind = 15;    // u8 0 domain token, 1 element token
constexpr Field tok_name{16, 22};
constexpr std::size_t token = 38;       // u16 token number once relocated
constexpr std::size_t severity = 40;    // 1 warning, 2 error, 3 cancel
constexpr std::size_t digits = 41;      // packed: digits; dates: high part
constexpr std::size_t decimals = 42;    // packed: decimals; dates: low part
constexpr std::size_t dict = 43;        // 1: range tests were compiled before
constexpr Field name{44, 31};           // null-terminated
constexpr Field mask{75, 60};
constexpr uint16_t size = ii_op_len(OP_VFY);
}  // namespace vfy

constexpr uint32_t MSG_SYS_ERR = 200650;

// The truth value of a three-way result (-1, 0, 1) under an operator; the
// operators 0 and 7 (and any other byte) give F.
uint32_t tf_of(uint8_t op, int cmp) {
    static constexpr uint8_t table[8][3] = {
        {TF_FALSE, TF_FALSE, TF_FALSE},  // 0
        {TF_FALSE, TF_TRUE, TF_FALSE},   // 1 EQ
        {TF_FALSE, TF_TRUE, TF_TRUE},    // 2 GE
        {TF_FALSE, TF_FALSE, TF_TRUE},   // 3 GT
        {TF_TRUE, TF_TRUE, TF_FALSE},    // 4 LE
        {TF_TRUE, TF_FALSE, TF_FALSE},   // 5 LT
        {TF_TRUE, TF_FALSE, TF_TRUE},    // 6 NE
        {TF_FALSE, TF_FALSE, TF_FALSE},  // 7
    };
    if (op > 7)
        return TF_FALSE;
    return table[op][cmp < 0 ? 0 : cmp == 0 ? 1 : 2];
}

int sign_of(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// memcmp's order as -1, 0 or 1, eight bytes at a time: the first word that
// differs decides, read big-endian so that its first differing byte is the
// most significant.  The last word may overlap the one before it (the bytes
// they share are already equal).
uint64_t word_be(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    return w;
}
int text_cmp(const uint8_t* a, const uint8_t* b, std::size_t n) {
    if (n < 8)
        return n == 0 ? 0 : sign_of(std::memcmp(a, b, n));
    for (std::size_t i = 0;; i += 8) {
        if (i + 8 > n)
            i = n - 8;
        uint64_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y)
            return word_be(a + i) < word_be(b + i) ? -1 : 1;
        if (i + 8 == n)
            return 0;
    }
}

// text_cmp for 8 to 32 bytes: most comparisons in loops find their
// operands equal, which four words (the last ones overlapping) tell
// without a branch; unequal ones are ordered by text_cmp.
uint64_t word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline int text_cmp_32(const uint8_t* a, const uint8_t* b, std::size_t n) {
    const std::size_t o1 = n >= 16 ? 8 : n - 8, o2 = n >= 24 ? 16 : n - 8, o3 = n - 8;
    const uint64_t d = (word(a) ^ word(b)) | (word(a + o1) ^ word(b + o1)) | (word(a + o2) ^ word(b + o2)) |
                       (word(a + o3) ^ word(b + o3));
    return d == 0 ? 0 : text_cmp(a, b, n);
}

// A level shift of a test: 0 (no level left: the truth word stays as it is)
// or 2 x (6 - level) for levels 1 to 5.  Anything else is a broken
// instruction, refused before it can shift bits outside the word.
bool shift_ok(ii_req* r, ii_state* s, uint32_t shift) {
    if (shift <= 10 && (shift & 1) == 0)
        return true;
    ii_inst_err(s, r, II_ST_OVERFLOW);
    return false;
}

// Register n (1-4) must hold a value when the instruction reads len bytes of
// it, and the bytes must lie in the memory it points into.
bool reg_ok(ii_req* r, ii_state* s, int n, std::size_t len) { return len == 0 || ii_reg_room(r, s, n - 1, len); }

// Sets the result at the shift and advances.
void finish(ii_state* s, uint32_t shift, uint32_t tf, uint16_t len) {
    SET_TF_FLAG(tf, shift, s->truth);
    ii_next(s, len);
}

// ---------------------------------------------------------------------------
// CHK_TF: the start of AND and OR.
// ---------------------------------------------------------------------------

void inst_chk_tf(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, chk_tf::shift);
    if (!shift_ok(r, s, shift))
        return;
    // With shift 0 the statement has no level for its result; the test after
    // this then leaves the truth word alone, as IF does.
    if (shift == 0) {
        ii_next(s, chk_tf::len);
        return;
    }
    const uint32_t v = ii_tf_get(s->truth, shift);
    const bool jump = s->ip[chk_tf::is_or] != 0 ? v == TF_TRUE : v == TF_FALSE;
    if (jump) {
        s->ip = ii_bytes(r, get_u32(s->ip, chk_tf::target));
        return;
    }
    if (s->ip[chk_tf::is_or] == 0 && v != TF_TRUE) {
        ii_inst_err(s, r, II_ST_AND_BLANK);
        return;
    }
    ii_next(s, chk_tf::len);
}

bool rloc_chk_tf(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, chk_tf::len) && ii_rloc_code(r, s, s->ip + chk_tf::target);
}

// ---------------------------------------------------------------------------
// Alpha comparisons.
// ---------------------------------------------------------------------------

// IF_STR_EQ: registers 1 and 2 over the length; the result is kept in work
// area 1 for an IF_STR_REST that follows.
//
// The test sits in the loops of nearly every process, so its usual case is
// worked on local copies: a good shift, both registers set, the result put
// in the truth word as SET_TF_FLAG puts it.
void inst_if_str_eq(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    const uint32_t shift = get_u32(ip, str_eq::shift);
    const uint16_t len = get_u16(ip, str_eq::len);
    const uint8_t *a = s->reg[0], *b = s->reg[1];
    if (shift > 10 || (shift & 1) != 0 || (len != 0 && (a == nullptr || b == nullptr))) {
        if (!shift_ok(r, s, shift) || !reg_ok(r, s, 1, len) || !reg_ok(r, s, 2, len))
            return;
    }
    const int cmp = text_cmp(a, b, len);
    put_i32(s->work[0], 0, cmp);
    if (shift >= 2) {
        const uint32_t pos = shift - 2;
        s->truth = (s->truth & ~(uint32_t{3} << pos)) | (tf_of(ip[str_eq::op], cmp) << pos) | ((uint32_t{1} << pos) - 1);
    }
    s->ip = ip + ((str_eq::size + 3u) & ~3u);
}

// Compares n bytes with blanks, 256 at a time.
int cmp_blanks(const uint8_t* p, std::size_t n) {
    while (n > 0) {
        const std::size_t k = n < sizeof com->blanks ? n : sizeof com->blanks;
        const int c = std::memcmp(p, com->blanks, k);
        if (c != 0)
            return sign_of(c);
        p += k;
        n -= k;
    }
    return 0;
}

// IF_STR_REST: when IF_STR_EQ found the common part equal, the rest of the
// longer operand decides against blanks, so that the shorter operand compares
// as if it were padded with blanks.
void inst_if_str_rest(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, str_rest::shift);
    const uint16_t rest = get_u16(s->ip, str_rest::rest);
    const uint16_t common = get_u16(s->ip, str_rest::common);
    const uint8_t longer = s->ip[str_rest::longer];
    if (!shift_ok(r, s, shift))
        return;
    if (longer != 1 && longer != 2) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    if (get_i32(s->work[0], 0) != 0) {
        ii_next(s, str_rest::size);
        return;
    }
    if (!reg_ok(r, s, longer, std::size_t{common} + rest))
        return;
    int cmp = rest == 0 ? 0 : cmp_blanks(s->reg[longer - 1] + common, rest);
    if (longer == 2)
        cmp = -cmp;
    finish(s, shift, tf_of(s->ip[str_rest::op], cmp), str_rest::size);
}

// A text without its leading and trailing blanks: start and length.
void trim(const uint8_t*& p, std::size_t& n) {
    while (n > 0 && p[0] == ' ') {
        ++p;
        --n;
    }
    while (n > 0 && p[n - 1] == ' ')
        --n;
}

// IF_STR_JUST: justified texts compare without their surrounding blanks;
// equal over the shorter length, the shorter text is the lesser.
void inst_if_str_just(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, str_just::shift);
    std::size_t n1 = get_u16(s->ip, str_just::len1);
    std::size_t n2 = get_u16(s->ip, str_just::len2);
    if (!shift_ok(r, s, shift) || !reg_ok(r, s, 1, n1) || !reg_ok(r, s, 2, n2))
        return;
    const uint8_t* a = s->reg[0];
    const uint8_t* b = s->reg[1];
    trim(a, n1);
    trim(b, n2);
    const std::size_t n = n1 < n2 ? n1 : n2;
    int cmp = n == 0 ? 0 : sign_of(std::memcmp(a, b, n));
    if (cmp == 0)
        cmp = n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
    finish(s, shift, tf_of(s->ip[str_just::op], cmp), str_just::size);
}

// The 1-based position of register 2's text (without trailing blanks) in
// register 1's text, a blank and an underscore matching each other; 0 when
// it is not there or the search text is blank.
bool same_char(uint8_t a, uint8_t b) {
    if (a == '_')
        a = ' ';
    if (b == '_')
        b = ' ';
    return a == b;
}
std::size_t find_text(const uint8_t* text, std::size_t n1, const uint8_t* what, std::size_t n2) {
    while (n2 > 0 && what[n2 - 1] == ' ')
        --n2;
    if (n2 == 0 || n2 > n1)
        return 0;
    for (std::size_t at = 0; at + n2 <= n1; ++at) {
        std::size_t i = 0;
        while (i < n2 && same_char(text[at + i], what[i]))
            ++i;
        if (i == n2)
            return at + 1;
    }
    return 0;
}

// IF_IN (found is T) and IF_EX (found is F); a match writes its position
// into register 3's field.
void search(ii_req* r, ii_state* s, bool found_is_true) {
    const uint32_t shift = get_u32(s->ip, if_in::shift);
    const uint16_t n1 = get_u16(s->ip, if_in::len1);
    const uint16_t n2 = get_u16(s->ip, if_in::len2);
    if (!shift_ok(r, s, shift) || !reg_ok(r, s, 1, n1) || !reg_ok(r, s, 2, n2))
        return;
    const std::size_t pos = find_text(s->reg[0], n1, s->reg[1], n2);
    if (pos != 0) {
        if (!reg_ok(r, s, 3, 2))
            return;
        put_u16(s->reg[2], 0, static_cast<uint16_t>(pos));
    }
    const bool t = (pos != 0) == found_is_true;
    finish(s, shift, t ? TF_TRUE : TF_FALSE, if_in::size);
}
void inst_if_in(ii_req* r, ii_state* s) { search(r, s, true); }
void inst_if_ex(ii_req* r, ii_state* s) { search(r, s, false); }

// ---------------------------------------------------------------------------
// Numbers.
// ---------------------------------------------------------------------------

// A binary operand by its class: 1-3 unsigned 4, 2, 1 bytes; 4-6 signed.
int64_t read_bin(const uint8_t* p, int cls) {
    switch (cls) {
    case 1: return get_u32(p, 0);
    case 2: return get_u16(p, 0);
    case 3: return p[0];
    case 4: return get_i32(p, 0);
    case 5: return static_cast<int16_t>(get_u16(p, 0));
    default: return static_cast<int8_t>(p[0]);
    }
}
std::size_t bin_width(int cls) { return cls == 1 || cls == 4 ? 4 : cls == 2 || cls == 5 ? 2 : 1; }

// a x 10^d compared with b, exactly.  Both are 32-bit values widened to 64
// bits, so up to 9 decimals of difference the product fits; from 10 on any
// nonzero a outweighs every 32-bit b.
int cmp_scaled(int64_t a, unsigned d, int64_t b) {
    if (d >= 10 && a != 0)
        return a > 0 ? 1 : -1;
    if (d < 10)
        for (unsigned i = 0; i < d; ++i)
            a *= 10;
    return a < b ? -1 : a > b ? 1 : 0;
}

// IF_BIN: two binary operands of any width and signedness, brought to the
// same number of decimals.  Scaling and comparing happen in 64 bits, so a
// scaled value is never cut to its field's width and an unsigned value above
// 2^31 keeps its magnitude against a signed one.
void inst_if_bin(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, if_bin::shift);
    const uint8_t combo = s->ip[if_bin::combo];
    if (!shift_ok(r, s, shift))
        return;
    if (combo < 1 || combo > 36) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    const int left = (combo - 1) / 6 + 1;
    const int right = (combo - 1) % 6 + 1;
    if (!reg_ok(r, s, 1, bin_width(left)) || !reg_ok(r, s, 2, bin_width(right)))
        return;
    const int64_t a = read_bin(s->reg[0], left);
    const int64_t b = read_bin(s->reg[1], right);
    const uint8_t sa = s->ip[if_bin::left_scale];
    const uint8_t sb = s->ip[if_bin::right_scale];
    const int cmp = sa <= sb ? cmp_scaled(a, sb - sa, b) : -cmp_scaled(b, sa - sb, a);
    finish(s, shift, tf_of(s->ip[if_bin::op], cmp), if_bin::size);
}

// IF_PD: the aligned packed values in work areas 1 and 2 over the register
// lengths.
void inst_if_pd(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, if_pd::shift);
    if (!shift_ok(r, s, shift))
        return;
    const uint16_t n1 = s->reg_len[0], n2 = s->reg_len[1];
    if (n1 == 0 || n1 > sizeof s->work[0] || n2 == 0 || n2 > sizeof s->work[1]) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    s->reg[0] = s->work[0];
    s->reg[1] = s->work[1];
    const int cmp = sign_of(pd_cmp(s->work[0], n1, s->work[1], n2));
    finish(s, shift, tf_of(s->ip[if_pd::op], cmp), if_pd::size);
}

// ---------------------------------------------------------------------------
// Dates.
// ---------------------------------------------------------------------------

// The length of an IF_DAT from its own operand, 0 when the operand cannot
// hold the fixed part and the two masks it announces.
uint16_t if_dat_len(const uint8_t* ip) {
    return iidat::checked_len(ip, if_dat::len, if_dat::fixed, iidat::mask_len_at(ip, if_dat::desc1),
                              iidat::mask_len_at(ip, if_dat::desc2));
}

void inst_if_dat(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    const uint32_t shift = get_u32(ip, if_dat::shift);
    const uint16_t len = if_dat_len(ip);
    if (!shift_ok(r, s, shift))
        return;
    unsigned first = ip[if_dat::first], count = ip[if_dat::count];
    const uint32_t m2 = iidat::mask_len_at(ip, if_dat::desc2);
    univ a, b;
    if (len == 0 || first + count > 8 ||
        !iidat::desc_univ(ip + if_dat::desc1, s->reg[0], ip + if_dat::masks + m2, &a) ||
        !iidat::desc_univ(ip + if_dat::desc2, s->reg[1], ip + if_dat::masks, &b)) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    if (!reg_ok(r, s, 1, a.len) || !reg_ok(r, s, 2, b.len))
        return;
    if (!cv_ntos_date(&a) || !cv_ntos_date(&b)) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return;
    }
    const bool none_a = sd_is_none(a.sd), none_b = sd_is_none(b.sd);
    int cmp;
    if (none_a || none_b) {
        cmp = none_a && none_b ? 0 : none_a ? -1 : 1;
    } else {
        // Two dates that both reach the year, one of them without its
        // century: the pivot year gives it one, and the century then
        // takes part in the comparison.
        if (a.hi >= DP_YEAR && b.hi >= DP_YEAR && (a.hi == DP_YEAR || b.hi == DP_YEAR) &&
            cv_pivot_date(a.stype, &a, &b) && first > 0) {
            --first;
            ++count;
        }
        cmp = count == 0 ? 0 : sign_of(std::memcmp(a.sd.v + first, b.sd.v + first, count));
    }
    finish(s, shift, tf_of(ip[if_dat::op], cmp), len);
}

// ---------------------------------------------------------------------------
// VFY.
// ---------------------------------------------------------------------------

// The significant length of a compiled date mask.
uint32_t mask_length(const uint8_t* m, std::size_t n) {
    while (n > 0 && (m[n - 1] == ' ' || m[n - 1] == 0))
        --n;
    return static_cast<uint32_t>(n);
}

bool packed_ok(const uint8_t* p, std::size_t n, unsigned digit_count) {
    if (n == 0)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if ((p[i] >> 4) > 9)
            return false;
        if (i + 1 < n && (p[i] & 0x0F) > 9)
            return false;
    }
    const uint8_t sign = p[n - 1] & 0x0F;
    if (sign != pd_pos_nibble() && sign != pd_neg_nibble())
        return false;
    return digit_count % 2 != 0 || (p[0] >> 4) == 0;
}

// Checks the field by its element type; false with the text when its
// contents are not valid, true when they are; -1 when the instruction itself
// is broken.
int check_field(ii_state* s, uint8_t* ip, const char* name, char* text, std::size_t size) {
    const uint8_t type = ip[vfy::type];
    const uint16_t len = get_u16(ip, vfy::len);
    uint8_t* f = s->reg[0];
    if (len != 0 && f == nullptr)
        return -1;
    if (IS_ELEM_DATE(type)) {
        univ u;
        u.len = len;
        u.data = f;
        u.mask = ip + vfy::mask.off;
        u.mask_len = mask_length(u.mask, vfy::mask.len);
        u.hi = ip[vfy::digits];
        u.lo = ip[vfy::decimals];
        u.stype = type;
        u.doy = type == ET_DATE_DOY || type == ET_DATE_PD_DOY || type == ET_DATE_ORD;
        if (u.hi < 1 || u.hi > 8 || u.lo < 1 || u.lo > u.hi)
            return -1;
        if (cv_ntos_date(&u))
            return 1;
        std::snprintf(text, size, "%s contains an invalid date", name);
        return 0;
    }
    switch (type) {
    case ET_BINARY: {
        if (ip[vfy::token_flag] == 0)
            return 1;
        int32_t v;
        if (len == 1)
            v = f[0];
        else if (len == 2)
            v = static_cast<int16_t>(get_u16(f, 0));
        else if (len == 4)
            v = get_i32(f, 0);
        else
            return -1;
        if (v == 0 || cv_get_token(get_u16(ip, vfy::token), nullptr, v, 1) != nullptr)
            return 1;
        std::snprintf(text, size, "%s contains an invalid token value (%d)", name, static_cast<int>(v));
        return 0;
    }
    case ET_PACKED:
    case ET_PACKED_SCALE: {
        // A packed field with its scale keeps the decimals in its last byte.
        const std::size_t n = type == ET_PACKED_SCALE && len > 0 ? len - 1u : len;
        if (packed_ok(f, n, unsigned{ip[vfy::digits]} + ip[vfy::decimals]))
            return 1;
        std::snprintf(text, size, "%s contains invalid packed decimal data", name);
        return 0;
    }
    case ET_LOGIC: {
        const uint8_t c = len == 0 ? ' ' : f[0];
        if (c == '0' || c == '1' || c == ' ')
            return 1;
        std::snprintf(text, size, "%s must contain 0, 1, or ' ' (%x)", name, static_cast<unsigned>(c));
        return 0;
    }
    default: return 1;
    }
}

// Counts one warning or error in the predefined fields and the request and
// adds the message that shows the last system error to the process's
// error-display file.
void count_failure(ii_req* r, pcb* p, bool warning) {
    if (p != nullptr && p->err_file != nullptr) {
        la_add_msg(3, p->err_file, MSG_SYS_ERR, 0);
        p->msg_flags |= PCB_MSG_ADDED;
    }
    if (uint8_t* e7 = pdf_area(p, pdf::RUN); e7 != nullptr) {
        const std::size_t off = warning ? pdf::warnings : pdf::errors;
        put_u32(e7, off, get_u32(e7, off) + 1);
    }
    if (warning)
        ++r->warnings;
    else
        ++r->errors;
}

void inst_vfy(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    const uint32_t shift = get_u32(ip, vfy::shift);
    if (!shift_ok(r, s, shift) || !reg_ok(r, s, 1, s->reg[0] != nullptr ? get_u16(ip, vfy::len) : 0))
        return;
    char name[vfy::name.len + 1];
    const std::size_t nlen = strnlen(reinterpret_cast<const char*>(ip + vfy::name.off), vfy::name.len);
    std::memcpy(name, ip + vfy::name.off, nlen);
    name[nlen] = '\0';

    char text[160];
    int ok = check_field(s, ip, name, text, sizeof text);
    if (ok < 0) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    if (ok == 1 && ip[vfy::dict] != 0 && ii_tf_get(s->truth, shift) != TF_TRUE) {
        std::snprintf(text, sizeof text, "%s does not meet data dictionary constraints", name);
        ok = 0;
    }
    if (ok == 0) {
        la_sys_err(text, 0);
        switch (ip[vfy::severity]) {
        case 1: count_failure(r, r->p, true); break;
        case 2: count_failure(r, r->p, false); break;
        case 3:
            ii_set_cancel(r->p);
            ii_unwind(r, s);
            os_jump(TRAP_ABORT);
        default: break;
        }
    }
    finish(s, shift, ok == 1 ? TF_TRUE : TF_FALSE, vfy::size);
}

// Relocation of VFY loads the token of a token-coded field into the token
// cache and keeps its number in the instruction (the session's tokens: a
// check leaves them alone).
bool rloc_vfy(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, vfy::size))
        return false;
    uint8_t* ip = s->ip;
    if (!ii_rloc_checking(r) && ip[vfy::token_flag] != 0 && ip[vfy::type] == ET_BINARY) {
        char ap[3], ver[2], tok_name[22];
        std::memcpy(ap, ip + vfy::tok_ap.off, sizeof ap);
        std::memcpy(tok_name, ip + vfy::tok_name.off, sizeof tok_name);
        if (r->p != nullptr)
            std::memcpy(ver, r->p->rec + pcb_rec::ver.off, sizeof ver);
        else
            std::memcpy(ver, "00", sizeof ver);
        put_u16(ip, vfy::token, cv_load_token(ap, ver, ip[vfy::tok_kind], tok_name));
    }
    return true;
}

// IF_STR_EQ, pre-decoded: w[0] the shift (a good one), h[0] the length,
// b[0] the operator, w[1] and h[1] to h[3] the truth word's update.
ii_pre* pre_if_str_eq(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    const uint16_t len = e->h[0];
    const uint8_t *a = s->reg[0], *b = s->reg[1];
    if (len != 0 && (a == nullptr || b == nullptr))
        return ii_pre_plain(r, s, e, c);
    const int cmp = len >= 8 && len <= 32 ? text_cmp_32(a, b, len) : text_cmp(a, b, len);
    put_i32(s->work[0], 0, cmp);
    s->truth = (s->truth & e->w[1]) | e->h[2 + cmp];
    return e + 1;
}
ii_pre_fn pre_decode_if_str_eq(ii_pre& e, const uint8_t*) {
    const uint32_t shift = get_u32(e.ip, str_eq::shift);
    if (ii_dispatch[e.op] != inst_if_str_eq || shift > 10 || (shift & 1) != 0)
        return nullptr;
    e.w[0] = shift;
    e.h[0] = get_u16(e.ip, str_eq::len);
    e.b[0] = e.ip[str_eq::op];
    // The truth word is kept under w[1] and gets h[2 + k] for the result k
    // (-1, 0, 1): the level's two bits and the blank levels below it, as
    // SET_TF_FLAG puts them; shift 0 keeps the word as it is.
    const uint32_t pos = shift >= 2 ? shift - 2 : 0;
    e.w[1] = shift >= 2 ? ~(uint32_t{3} << pos) : ~uint32_t{0};
    for (int k = -1; k <= 1; ++k)
        e.h[2 + k] = static_cast<uint16_t>(shift >= 2 ? (tf_of(e.b[0], k) << pos) | ((uint32_t{1} << pos) - 1) : 0);
    return pre_if_str_eq;
}

// The entries of IF a op b: two loads of two instructions each, IF_STR_EQ.
constexpr uint16_t STR_STMT_ENTRIES = 5;

// IF a op b as one entry: the loads of registers 1 and 2 (IRA or CNST with
// their LD_LEN) and IF_STR_EQ; ld[0], ld[1] the loads, the rest as
// pre_if_str_eq.
ii_pre* pre_str_stmt(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    uint8_t* a = ii_pre_load_addr(c, e->ld[0]);
    uint8_t* b = ii_pre_load_addr(c, e->ld[1]);
    const uint16_t len = e->h[0];
    if (len != 0 && (a == nullptr || b == nullptr))
        return ii_pre_plain(r, s, e, c);
    ii_pre_do_load(s, a, e->ld[0]);
    ii_pre_do_load(s, b, e->ld[1]);
    const int cmp = len >= 8 && len <= 32 ? text_cmp_32(a, b, len) : text_cmp(a, b, len);
    put_i32(s->work[0], 0, cmp);
    s->truth = (s->truth & e->w[1]) | e->h[2 + cmp];
    return e + e->skip;
}
// pre_str_stmt for lengths of 8 to 32 with the kinds of both loads known
// when the record is decoded (CA, CB: a constant, else a data-area slot):
// b[1] to b[3] the offsets of the second to fourth words compared.  Equal
// operands, the common case in a loop, take four word comparisons and two
// stores; unequal ones are ordered by text_cmp.
// Unequal operands of pre_str_stmt_words, ordered by text_cmp: a function
// of its own (reached by a jump), so that the equal case calls nothing and
// saves no registers.
[[gnu::noinline]] ii_pre* str_words_unequal(ii_state* s, ii_pre* e, const uint8_t* a, const uint8_t* b) {
    const int cmp = text_cmp(a, b, e->h[0]);
    put_i32(s->work[0], 0, cmp);
    s->truth = (s->truth & e->w[1]) | e->h[2 + cmp];
    return e + STR_STMT_ENTRIES;
}
// The operands' addresses are kept in the entry for the rest of the run of
// entries (at[0], at[1], valid in the epoch at_epoch), as the loop's end
// keeps its own: within one epoch no handle changes and no area moves.
// Own: each LD_LEN names the register its load filled (registers 1 and 2,
// as the compiler lays them down), so the loads leave exactly the two
// addresses and the two lengths.
template <bool CA, bool CB, bool Own>
ii_pre* pre_str_stmt_words(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    uint8_t* a;
    uint8_t* b;
    if (!ii_pre_kept_pair<CA, CB>(e, c, a, b)) [[unlikely]]
        return ii_pre_plain(r, s, e, c);
    const std::size_t o1 = e->b[1], o2 = e->b[2], o3 = e->b[3];
    if constexpr (Own) {
        const uint16_t la = e->ld[0].len, lb = e->ld[1].len;
        s->reg[0] = a;
        s->reg[1] = b;
        s->reg_len[0] = la;
        s->reg_len[1] = lb;
    } else {
        ii_pre_do_load(s, a, e->ld[0]);
        ii_pre_do_load(s, b, e->ld[1]);
    }
    const uint64_t d = (word(a) ^ word(b)) | (word(a + o1) ^ word(b + o1)) | (word(a + o2) ^ word(b + o2)) |
                       (word(a + o3) ^ word(b + o3));
    if (d != 0)
        return str_words_unequal(s, e, a, b);
    put_i32(s->work[0], 0, 0);
    s->truth = (s->truth & e->w[1]) | e->h[2];
    return e + STR_STMT_ENTRIES;
}

ii_pre_fn pre_decode_str_stmt(ii_pre& e, const uint8_t* end) {
    const uint8_t* p = e.ip;
    std::size_t n = ii_pre_decode_load(p, end, e.ld[0]);
    if (n == 0 || e.ld[0].reg != 0)
        return nullptr;
    p += n;
    n = ii_pre_decode_load(p, end, e.ld[1]);
    if (n == 0 || e.ld[1].reg != 1)
        return nullptr;
    p += n;
    ii_pre test = e;
    test.ip = const_cast<uint8_t*>(p);
    if (p + 4 > end || ii_opcode(p) >= II_OPCODES || (test.op = ii_opcode(p), pre_decode_if_str_eq(test, end)) == nullptr)
        return nullptr;
    e.w[0] = test.w[0];
    e.w[1] = test.w[1];
    for (int k = 0; k < 4; ++k)
        e.h[k] = test.h[k];
    e.b[0] = test.b[0];
    e.skip = STR_STMT_ENTRIES;
    const std::size_t len = e.h[0];
    if (len < 8 || len > 32)
        return pre_str_stmt;
    e.b[1] = static_cast<uint8_t>(len >= 16 ? 8 : len - 8);
    e.b[2] = static_cast<uint8_t>(len >= 24 ? 16 : len - 8);
    e.b[3] = static_cast<uint8_t>(len - 8);
    if (e.ld[0].len_reg == 0 && e.ld[1].len_reg == 1) {
        if (e.ld[0].cnst != 0)
            return e.ld[1].cnst != 0 ? pre_str_stmt_words<true, true, true> : pre_str_stmt_words<true, false, true>;
        return e.ld[1].cnst != 0 ? pre_str_stmt_words<false, true, true> : pre_str_stmt_words<false, false, true>;
    }
    if (e.ld[0].cnst != 0)
        return e.ld[1].cnst != 0 ? pre_str_stmt_words<true, true, false> : pre_str_stmt_words<true, false, false>;
    return e.ld[1].cnst != 0 ? pre_str_stmt_words<false, true, false> : pre_str_stmt_words<false, false, false>;
}

}  // namespace

void ii_install_test() {
    ii_install(OP_IF_STR_JUST, inst_if_str_just, inst_if_str_just);
    ii_install(OP_CHK_TF, rloc_chk_tf, inst_chk_tf);
    ii_install(OP_IF_IN, inst_if_in, inst_if_in);
    ii_install(OP_IF_STR_EQ, inst_if_str_eq, inst_if_str_eq);
    ii_pre_install(OP_IF_STR_EQ, pre_decode_if_str_eq);
    ii_pre_install_stmt(pre_decode_str_stmt);
    ii_install(OP_IF_STR_REST, inst_if_str_rest, inst_if_str_rest);
    ii_install(OP_IF_BIN, inst_if_bin, inst_if_bin);
    ii_install(OP_IF_PD, inst_if_pd, inst_if_pd);
    ii_install(OP_IF_EX, inst_if_ex, inst_if_ex);
    ii_install(OP_IF_DAT, iidat::rloc<if_dat_len>, inst_if_dat, if_dat_len);
    ii_install(OP_VFY, rloc_vfy, inst_vfy);
}
