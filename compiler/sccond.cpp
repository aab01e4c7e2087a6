// IF, AND and OR: two operands compared into the truth flags.  IF puts its
// result into the level of its first blank T/F column; AND and OR first
// check that level (CHK_TF) and skip the comparison when it is decided
// already.  The comparison instructions follow the operands' element
// types.
#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/ibdate.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "interp/iiops.h"

namespace {

// Operands of IF, AND and OR.
namespace if_opnd {
constexpr std::size_t first = 0;    // register 1
constexpr std::size_t second = 30;  // register 2
constexpr std::size_t op = 60;      // 1 EQ, 2 GE, 3 GT, 4 LE, 5 LT, 6 NE, 7 IN, 8 EX
}  // namespace if_opnd

enum : uint8_t { OP_IN_TEXT = 7, OP_EX_TEXT = 8 };

// Instruction layouts.
namespace chk_tf_op {
constexpr std::size_t target = 4, shift = 8, is_or = 12;
}  // namespace chk_tf_op
namespace str_eq_op {
constexpr std::size_t shift = 4, len = 8, op = 10, is_if = 11;
}  // namespace str_eq_op
namespace str_rest_op {
constexpr std::size_t shift = 4, rest = 8, common = 10, op = 12, longer = 13, is_if = 14;
}  // namespace str_rest_op
namespace str_just_op {
constexpr std::size_t shift = 4, len1 = 8, len2 = 10, op = 12, is_if = 13;
}  // namespace str_just_op
namespace in_op {  // IF_IN and IF_EX
constexpr std::size_t shift = 4, len1 = 8, len2 = 10, is_if = 12;
}  // namespace in_op
namespace cnv_pd_op {
constexpr std::size_t is_signed = 4, len = 5, reg = 6;
}  // namespace cnv_pd_op
namespace bin_op {
constexpr std::size_t shift = 4, op = 8, pair = 9, is_if = 10, dec2 = 11, dec1 = 12;
}  // namespace bin_op
namespace xpnd_ff_op {
constexpr std::size_t dec1 = 4, dec2 = 5, len1 = 6, len2 = 8;
}  // namespace xpnd_ff_op
namespace xpnd_vv_op {
constexpr std::size_t len1 = 4, len2 = 6;  // each less 1 (the scale byte)
}  // namespace xpnd_vv_op
namespace xpnd_mix_op {  // the variable operand's length less 1, the fixed one's length and decimals
constexpr std::size_t var_len = 4, fix_len = 6, fix_dec = 8;
}  // namespace xpnd_mix_op
namespace pd_op {
constexpr std::size_t shift = 4, len1 = 8, len2 = 10, op = 12, is_if = 13;
}  // namespace pd_op
// IF_DAT: the two compiled date-mask headers, then the second operand's
// mask tokens and the first's; three spare bytes end the instruction.
namespace dat_op {
constexpr std::size_t shift = 4, size = 8, first = 10, count = 11, op = 12, is_if = 13;
constexpr std::size_t hdr1 = 16, hdr2 = 48, masks = 80, fixed = 83;
constexpr std::size_t hdr_size = 32;
}  // namespace dat_op
constexpr uint32_t ST_DATES_APART = 102400;  // the two dates have no part in common
constexpr std::size_t DATE_MASK_MAX = 60;

// Statuses on entry.
enum : uint32_t { ST_IF = 101370, ST_AND = 100960, ST_OR = 101510 };

constexpr uint8_t T_ALPHA = 1, T_BIN = 5, T_FIX = 8, T_VAR = 12, T_LOGIC = 11;
constexpr uint16_t PD_WIDE = 16;  // a converted binary operand: fixed packed of 16 bytes

uint8_t* place(sc_blk* b, ii_op op, uint32_t* pos = nullptr) {
    uint8_t* p = sc_alloc_inst(ii_op_len(op), pos, b);
    if (p != nullptr)
        put_u16(p, ilf::opcode, op);
    return p;
}

bool is_signed(const uint8_t* e) { return e[delem::is_signed] == '1' || e[delem::is_signed] == 1; }
bool has_just(const uint8_t* e) { return e[delem::just] != 0 && e[delem::just] != ' '; }
bool is_date(uint8_t t) { return t == 3 || t == 4 || t == 6 || t == 7 || t == 9 || t == 10 || t == 15; }

// The class of a binary operand: unsigned 4, 2, 1 bytes are 1, 2, 3; signed
// 4, 5, 6; 0 for any other length.
int bin_class(const uint8_t* e) {
    const uint16_t len = get_u16(e, delem::length);
    const int c = len == 4 ? 1 : len == 2 ? 2 : len == 1 ? 3 : 0;
    return c == 0 ? 0 : is_signed(e) ? c + 3 : c;
}

// A numeric operand as the comparison sees it.
struct num {
    uint8_t type;
    uint16_t len;
    uint8_t dec;
};

// Converts a binary operand in its register to a 16-byte packed value.
bool cnv_pd(sc_blk* b, const uint8_t* e, int reg, num* n) {
    uint8_t* p = place(b, OP_CNV_PD);
    if (p == nullptr)
        return false;
    p[cnv_pd_op::is_signed] = is_signed(e) ? 1 : 0;
    p[cnv_pd_op::len] = static_cast<uint8_t>(get_u16(e, delem::length));
    p[cnv_pd_op::reg] = static_cast<uint8_t>(reg);
    *n = {T_FIX, PD_WIDE, e[delem::lo]};
    return true;
}

// The set-up that brings two packed operands into work areas 1 and 2.
bool comp_xpnd(sc_blk* b, const num& a, const num& c) {
    uint8_t* p = nullptr;
    if (a.type == T_FIX && c.type == T_FIX) {
        if ((p = place(b, OP_COMP_XPND_FIX_FIX)) == nullptr)
            return false;
        p[xpnd_ff_op::dec1] = a.dec;
        p[xpnd_ff_op::dec2] = c.dec;
        put_u16(p, xpnd_ff_op::len1, a.len);
        put_u16(p, xpnd_ff_op::len2, c.len);
    } else if (a.type == T_VAR && c.type == T_VAR) {
        if ((p = place(b, OP_COMP_XPND_VAR_VAR)) == nullptr)
            return false;
        put_u16(p, xpnd_vv_op::len1, static_cast<uint16_t>(a.len - 1));
        put_u16(p, xpnd_vv_op::len2, static_cast<uint16_t>(c.len - 1));
    } else if (a.type == T_VAR) {
        // The first operand carries its scale after its value.
        if ((p = place(b, OP_COMP_XPND_FIX_VAR)) == nullptr)
            return false;
        put_u16(p, xpnd_mix_op::var_len, static_cast<uint16_t>(a.len - 1));
        put_u16(p, xpnd_mix_op::fix_len, c.len);
        p[xpnd_mix_op::fix_dec] = c.dec;
    } else {
        if ((p = place(b, OP_COMP_XPND_VAR_FIX)) == nullptr)
            return false;
        put_u16(p, xpnd_mix_op::var_len, static_cast<uint16_t>(c.len - 1));
        put_u16(p, xpnd_mix_op::fix_len, a.len);
        p[xpnd_mix_op::fix_dec] = a.dec;
    }
    return true;
}

// IF_STR_EQ over the length.
bool str_eq(sc_blk* b, uint16_t len, uint8_t op, uint8_t is_if) {
    uint8_t* p = place(b, OP_IF_STR_EQ);
    if (p == nullptr)
        return false;
    put_u32(p, str_eq_op::shift, b->tf_shift);
    put_u16(p, str_eq_op::len, len);
    p[str_eq_op::op] = op;
    p[str_eq_op::is_if] = is_if;
    return true;
}

bool compare_alpha(sc_blk* b, const uint8_t* e1, const uint8_t* e2, uint8_t op, uint8_t is_if, int check_rest) {
    const uint16_t n1 = get_u16(e1, delem::length), n2 = get_u16(e2, delem::length);
    if (has_just(e1) || has_just(e2)) {
        uint8_t* p = place(b, OP_IF_STR_JUST);
        if (p == nullptr)
            return false;
        put_u32(p, str_just_op::shift, b->tf_shift);
        put_u16(p, str_just_op::len1, n1);
        put_u16(p, str_just_op::len2, n2);
        p[str_just_op::op] = op;
        p[str_just_op::is_if] = is_if;
        return true;
    }
    const uint16_t common = n1 < n2 ? n1 : n2;
    if (!str_eq(b, common, op, is_if))
        return false;
    if (n1 == n2 || check_rest == 0)
        return true;
    uint8_t* p = place(b, OP_IF_STR_REST);
    if (p == nullptr)
        return false;
    put_u32(p, str_rest_op::shift, b->tf_shift);
    put_u16(p, str_rest_op::rest, static_cast<uint16_t>(n1 > n2 ? n1 - n2 : n2 - n1));
    put_u16(p, str_rest_op::common, common);
    p[str_rest_op::op] = op;
    p[str_rest_op::longer] = n1 > n2 ? 1 : 2;
    p[str_rest_op::is_if] = is_if;
    return true;
}

bool compare_numbers(sc_blk* b, const uint8_t* e1, const uint8_t* e2, uint8_t op, uint8_t is_if) {
    num a{e1[delem::type], get_u16(e1, delem::length), e1[delem::lo]};
    num c{e2[delem::type], get_u16(e2, delem::length), e2[delem::lo]};
    if (a.type != c.type && (a.type == T_BIN || c.type == T_BIN)) {
        if (a.type == T_BIN && !cnv_pd(b, e1, 1, &a))
            return false;
        if (c.type == T_BIN && !cnv_pd(b, e2, 2, &c))
            return false;
    }
    if (c.type == T_BIN) {
        const int k1 = bin_class(e1), k2 = bin_class(e2);
        if (k1 == 0 || k2 == 0)
            return false;
        uint8_t* p = place(b, OP_IF_BIN);
        if (p == nullptr)
            return false;
        put_u32(p, bin_op::shift, b->tf_shift);
        p[bin_op::op] = op;
        p[bin_op::pair] = static_cast<uint8_t>(k2 + 6 * (k1 - 1));
        p[bin_op::is_if] = is_if;
        p[bin_op::dec2] = c.dec;
        p[bin_op::dec1] = a.dec;
        return true;
    }
    if ((a.type != T_FIX && a.type != T_VAR) || (c.type != T_FIX && c.type != T_VAR) || !comp_xpnd(b, a, c))
        return false;
    uint8_t* p = place(b, OP_IF_PD);
    if (p == nullptr)
        return false;
    put_u32(p, pd_op::shift, b->tf_shift);
    put_u16(p, pd_op::len1, static_cast<uint16_t>(a.type == T_VAR ? a.len - 1 : a.len));
    put_u16(p, pd_op::len2, static_cast<uint16_t>(c.type == T_VAR ? c.len - 1 : c.len));
    p[pd_op::op] = op;
    p[pd_op::is_if] = is_if;
    return true;
}

// Two dates compared over the parts they have in common: from the lower of
// their highest parts down to the higher of their lowest.  Dates without a
// common part cannot be compared (102400).
bool compare_dates(sc_blk* b, const uint8_t* e1, const uint8_t* e2, uint8_t op, uint8_t is_if) {
    const uint8_t hi1 = e1[delem::hi], lo1 = e1[delem::lo], hi2 = e2[delem::hi], lo2 = e2[delem::lo];
    if (lo2 > hi1 || lo1 > hi2) {
        b->status = ST_DATES_APART;
        return false;
    }
    uint8_t h1[dat_op::hdr_size], h2[dat_op::hdr_size];
    uint8_t m1[DATE_MASK_MAX + 1], m2[DATE_MASK_MAX + 1];
    uint32_t n1 = 0, n2 = 0;
    if (!ib_date_hdr(e1, h1, m1, &n1) || !ib_date_hdr(e2, h2, m2, &n2))
        return false;
    const uint8_t hi = hi1 < hi2 ? hi1 : hi2, lo = lo1 > lo2 ? lo1 : lo2;
    const std::size_t size = dat_op::fixed + n1 + n2;
    uint8_t* p = sc_alloc_inst(static_cast<uint16_t>(size), nullptr, b);
    if (p == nullptr)
        return false;
    put_u16(p, ilf::opcode, OP_IF_DAT);
    put_u32(p, dat_op::shift, b->tf_shift);
    put_u16(p, dat_op::size, static_cast<uint16_t>(size));
    p[dat_op::first] = static_cast<uint8_t>(8 - hi);
    p[dat_op::count] = static_cast<uint8_t>(hi - lo + 1);
    p[dat_op::op] = op;
    p[dat_op::is_if] = is_if;
    std::memcpy(p + dat_op::hdr1, h1, sizeof h1);
    std::memcpy(p + dat_op::hdr2, h2, sizeof h2);
    std::memcpy(p + dat_op::masks, m2, n2);
    std::memcpy(p + dat_op::masks + n2, m1, n1);
    return true;
}

// IN and EX: the position found goes into "TEXT AT POSITION" of "0LA".
bool compare_in(sc_blk* b, const uint8_t* e1, const uint8_t* e2, uint8_t op, uint8_t is_if) {
    if (e1[delem::type] != T_ALPHA && e2[delem::type] != T_ALPHA)
        return false;
    uint8_t pos_op[sc_opnd::size];
    std::memset(pos_op, ' ', sizeof pos_op);
    put_i16(pos_op, sc_opnd::occ, 0);
    put_u16(pos_op, sc_opnd::occ_kind, OCC_NONE);
    std::memcpy(pos_op + sc_opnd::ap.off, "0LA", 3);
    std::memcpy(pos_op + sc_opnd::name.off, "TEXT AT POSITION", 16);
    uint8_t ce[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, pos_op, ce, 3, &kind, 1) != 1)
        return false;
    uint8_t* p = place(b, op == OP_IN_TEXT ? OP_IF_IN : OP_IF_EX);
    if (p == nullptr)
        return false;
    put_u32(p, in_op::shift, b->tf_shift);
    put_u16(p, in_op::len1, get_u16(e1, delem::length));
    put_u16(p, in_op::len2, get_u16(e2, delem::length));
    p[in_op::is_if] = is_if;
    return true;
}

}  // namespace

int bld_if_and_or(sc_blk* b, const uint8_t* e1, const uint8_t* e2, uint8_t op, uint16_t code, int check_rest) {
    const uint8_t is_if = code == SC_IF ? 1 : 0;
    uint8_t* chk = nullptr;
    if (code != SC_IF) {
        if ((chk = place(b, OP_CHK_TF)) == nullptr)
            return 0;
        put_u32(chk, chk_tf_op::shift, b->tf_shift);
        chk[chk_tf_op::is_or] = code == SC_OR ? 1 : 0;
    }
    bool ok = false;
    const uint8_t t = e1[delem::type];
    if (op == OP_IN_TEXT || op == OP_EX_TEXT)
        ok = compare_in(b, e1, e2, op, is_if);
    else if (t == T_ALPHA)
        ok = compare_alpha(b, e1, e2, op, is_if, check_rest);
    else if (t == T_BIN || t == T_FIX || t == T_VAR)
        ok = compare_numbers(b, e1, e2, op, is_if);
    else if (t == T_LOGIC)
        ok = str_eq(b, get_u16(e1, delem::length), op, is_if);
    else if (is_date(t))
        ok = compare_dates(b, e1, e2, op, is_if);
    if (!ok)
        return 0;
    if (chk != nullptr)
        put_u32(chk, chk_tf_op::target, sc_position(b));
    return 1;
}

int cmpl_if(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint16_t code = get_u16(stmt, dstmt::code);
    const uint32_t on_entry = code == SC_IF ? ST_IF : code == SC_AND ? ST_AND : ST_OR;
    b->status = on_entry;
    const uint8_t* o = stmt + dstmt::opnd.off;
    const uint8_t* op1 = o + if_opnd::first;
    const uint8_t* op2 = o + if_opnd::second;
    const bool const1 = std::memcmp(op1 + sc_opnd::ap.off, "   ", 3) == 0;
    const bool const2 = std::memcmp(op2 + sc_opnd::ap.off, "   ", 3) == 0;
    uint8_t e1[celem::size] = {}, e2[celem::size] = {};
    int kind = 0;
    auto opnd_failed = [&]() {
        if (b->status == PC_ERR_UNKNOWN_AP)
            return 1;  // compiled into a run-time abort
        sc_cmpl_err(b, b->status);
        return 0;
    };
    // A constant takes the other operand's format; two constants compare
    // as text of 22 characters.
    if (const1 && !const2) {
        if (sc_cmpl_opnd(b, op2, e2, 2, &kind, 2) != 1)
            return opnd_failed();
        std::memcpy(e1, e2, sizeof e1);
        if (sc_cmpl_opnd(b, op1, e1, 1, &kind, 2) != 1)
            return opnd_failed();
    } else {
        if (const1)
            INIT_ALP_ELEM(e1, 22);
        if (sc_cmpl_opnd(b, op1, e1, 1, &kind, 2) != 1)
            return opnd_failed();
        if (const2)
            std::memcpy(e2, e1, sizeof e2);
        if (sc_cmpl_opnd(b, op2, e2, 2, &kind, 2) != 1)
            return opnd_failed();
    }
    b->status = on_entry;
    if (bld_if_and_or(b, e1, e2, o[if_opnd::op], code, 1) == 1)
        return 1;
    sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : on_entry);
    return 0;
}
