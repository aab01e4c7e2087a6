// The date statements (DATE ADD, DATE BTW, SET DATE, SET DAY, SET MNTH)
// and the moves of SET to and from date fields.
//
// A date operand carries its compiled date mask into the instruction; the
// move between two dates needs no null test, and a move between two dates
// whose parts do not meet moves nothing.
#include <cstring>
#include <string_view>

#include "compiler/dictrec.h"
#include "compiler/ibdate.h"
#include "compiler/ibmove.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "process/em.h"

namespace {

// Compile statuses of the date statements.
enum : uint32_t {
    ST_DATE_ADD = 101200,
    ST_DATE_BTW = 101210,
    ST_SET_DATE = 101700,
    ST_SET_DAY = 101710,
    ST_SET_MNTH = 101720,
    ST_NOT_ALPHA = 102230,
    ST_NOT_DATE = 102380,
    ST_NOT_DATE_MNTH = 102390,
    ST_BAD_PARTS = 102410,
    ST_NOT_NUMBER = 102930,
};

// Operand area of the date statements.
namespace date_opnd {
constexpr std::size_t first = 0, second = 30, option = 60;
}  // namespace date_opnd

// Date parts as digits.
constexpr uint8_t DP_DAYS = 5, DP_MONTHS = 6, DP_YEARS = 7;

uint16_t len_of(const uint8_t* e) { return get_u16(e, delem::length); }
uint8_t type_of(const uint8_t* e) { return e[delem::type]; }
uint8_t hi_of(const uint8_t* e) { return e[delem::hi]; }
uint8_t lo_of(const uint8_t* e) { return e[delem::lo]; }
uint8_t signed_of(const uint8_t* e) { return e[delem::is_signed] == '1' ? 1 : 0; }
bool has_part(const uint8_t* e, uint8_t part) { return hi_of(e) >= part && lo_of(e) <= part; }

uint32_t module_status(const sc_blk* b) {
    return b->pc != nullptr && b->pc->module != nullptr ? get_u32(b->pc->module->hdr, em_hdr::state) : 0;
}

bool unknown_ap(const sc_blk* b) {
    return b->status == PC_ERR_UNKNOWN_AP || module_status(b) == PC_ERR_UNKNOWN_AP;
}

// The end of a failed statement: an unknown application compiled into a
// run-time abort and counts as compiled; any other failure is reported
// with its own status, or the statement's when there is none.
int failed(sc_blk* b, uint32_t own) {
    if (unknown_ap(b))
        return 1;
    const uint32_t st = b->status != 0 && b->status != 1 ? b->status : own;
    sc_cmpl_err(b, st);
    return 0;
}

int fail_with(sc_blk* b, uint32_t status, uint32_t own) {
    b->status = status;
    return failed(b, own);
}

// The format of a constant date: all parts, stored as a day number and
// hundredths.
void default_date_elem(uint8_t* e) {
    std::memset(e, 0, celem::size);
    std::memset(e + delem::mask1.off, ' ', delem::mask1.len + delem::mask2.len);
    std::memset(e + delem::null_text.off, ' ', delem::null_text.len);
    std::memcpy(e + delem::mask1.off, "0807060504030201", 16);
    std::memcpy(e + delem::mask2.off, "0807060504030201", 16);
    e[delem::type] = 7;
    put_u16(e, delem::length, 8);
    e[delem::is_signed] = '0';
    e[delem::fill] = ' ';
    e[delem::hi] = 8;
    e[delem::lo] = 1;
    put_u32(e, celem::cfld_null, 0xFFFFFFFF);
}

// The element's 60-character mask without its trailing blanks.
std::string_view mask_of(const uint8_t* e) {
    const char* m = reinterpret_cast<const char*>(e + delem::mask1.off);
    std::size_t n = delem::mask1.len;
    while (n > 0 && (m[n - 1] == ' ' || m[n - 1] == '\0'))
        --n;
    return {m, n};
}
uint8_t fill_of(const uint8_t* e) { return e[delem::fill] == 0 ? ' ' : e[delem::fill]; }

// Two date elements whose stored forms are the same: a byte copy moves
// one into the other.
bool same_date_form(const uint8_t* t, const uint8_t* s) {
    if (type_of(t) != type_of(s) || len_of(t) != len_of(s) || hi_of(t) != hi_of(s) || lo_of(t) != lo_of(s))
        return false;
    uint8_t th[32], sh[32], tm[61], sm[61];
    uint32_t tl = 0, sl = 0;
    if (!ib_date_hdr(t, th, tm, &tl) || !ib_date_hdr(s, sh, sm, &sl))
        return false;
    return tl == sl && std::memcmp(th, sh, sizeof th) == 0 && std::memcmp(tm, sm, tl) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// SET to and from a date.
// ---------------------------------------------------------------------------

int sc_set_date(sc_blk* b, const uint8_t* t, const uint8_t* s) {
    const uint8_t tt = type_of(t), st = type_of(s);
    if (IS_ELEM_DATE(tt)) {
        if (IS_ELEM_DATE(st)) {
            // Dates whose parts do not meet have nothing to move.
            if (hi_of(s) < lo_of(t) || lo_of(s) > hi_of(t))
                return 1;
            if (same_date_form(t, s))
                return bld_move_char(b, len_of(t));
            return bld_date_to_date(b, t, s);
        }
        if (IS_ELEM_ALP(st))
            return bld_alp_to_date(b, t, len_of(s));
        if (st == 5 || st == 8 || st == 12)
            return bld_num_to_date(b, t, st, signed_of(s), static_cast<uint8_t>(len_of(s)));
        if (st == 11)
            return bld_date_cnv(b, OP_DATE_BTW_NN, t);
        return 0;
    }
    // A date source: into a number through its 16-byte packed digits, into
    // a logic value, or into a text through its universal form, which the
    // target's presentation then lays out.
    const uint16_t tl = len_of(t);
    if (IS_ELEM_ALP(tt))
        return bld_date_cnv(b, OP_DATE_TO_ALP, s) == 1 &&
                       bld_fmt_alp(b, tl, 2, fill_of(t), ib_just_flags(t), mask_of(t)) == 1
                   ? 1
                   : 0;
    switch (tt) {
    case 5:
        return bld_date_cnv(b, OP_DATE_ADD_YY, s) == 1 &&
                       bld_set_pd_to_bin(b, tl, signed_of(t), lo_of(t), 0, 16, 0) == 1
                   ? 1
                   : 0;
    case 8: return bld_date_cnv(b, OP_DATE_ADD_YY, s) == 1 && bld_move_pd(b, 16, tl) == 1 ? 1 : 0;
    case 12: return bld_date_cnv(b, OP_DATE_ADD_YY, s) == 1 && bld_move_var_fix(b, 0, 16) == 1 ? 1 : 0;
    case 11: return bld_date_cnv(b, OP_DATE_BTW_CC, s);
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// The date statements.
// ---------------------------------------------------------------------------

namespace {

struct unit_row {
    uint16_t add, btw;
    uint32_t mult;
};
// By unit digit, 1 hundredths to 8 centuries.
constexpr unit_row units[9] = {
    {0, 0, 0},
    {OP_DATE_ADD_TH, OP_DATE_BTW_TH, 1},
    {OP_DATE_ADD_TH, OP_DATE_BTW_TH, 100},
    {OP_DATE_ADD_TH, OP_DATE_BTW_TH, 6000},
    {OP_DATE_ADD_TH, OP_DATE_BTW_TH, 360'000},
    {OP_DATE_ADD_DD, OP_DATE_BTW_DD, 1},
    {OP_DATE_ADD_MM, OP_DATE_BTW_MM, 1},
    {OP_DATE_ADD_MM, OP_DATE_BTW_MM, 12},
    {OP_DATE_ADD_MM, OP_DATE_BTW_MM, 1200},
};

int unit_of(const uint8_t* op) {
    const uint8_t c = op[date_opnd::option];
    return c >= '1' && c <= '8' ? c - '0' : 0;
}

// A date operand into a register; a constant takes the format of a
// constant date.  False with the status set.
bool date_operand(sc_blk* b, const uint8_t* op, uint8_t* e, int reg, uint8_t flags) {
    default_date_elem(e);
    int kind = 0;
    return sc_cmpl_opnd(b, op, e, reg, &kind, flags) == 1;
}

}  // namespace

int cmpl_date_add(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = 0;
    uint8_t t[celem::size] = {}, a[celem::size] = {};
    int kind = 0;
    bool emit = true;
    if (sc_cmpl_opnd(b, op + date_opnd::first, t, 1, &kind, 1) != 1) {
        if (!unknown_ap(b))
            return failed(b, ST_DATE_ADD);
        emit = false;
    }
    const int unit = unit_of(op);
    if (emit) {
        if (!IS_ELEM_DATE(type_of(t)))
            return fail_with(b, ST_NOT_DATE, ST_DATE_ADD);
        if (unit != 0 && !has_part(t, static_cast<uint8_t>(unit)))
            return fail_with(b, ST_BAD_PARTS, ST_DATE_ADD);
    }
    // A constant amount is a signed binary number of 4 bytes.
    std::memset(a + delem::mask1.off, ' ', delem::mask1.len + delem::mask2.len);
    std::memset(a + delem::null_text.off, ' ', delem::null_text.len);
    a[delem::type] = 5;
    put_u16(a, delem::length, 4);
    a[delem::hi] = 10;
    a[delem::lo] = 0;
    a[delem::is_signed] = '1';
    std::memcpy(a + delem::mask1.off, "-9999999999", 11);
    if (sc_cmpl_opnd(b, op + date_opnd::second, a, 2, &kind, 2) != 1) {
        if (!unknown_ap(b))
            return failed(b, ST_DATE_ADD);
        emit = false;
    }
    if (emit && !IS_ELEM_NUM(type_of(a)))
        return fail_with(b, ST_NOT_NUMBER, ST_DATE_ADD);
    if (unit == 0)
        return fail_with(b, ST_BAD_PARTS, ST_DATE_ADD);
    if (!emit)
        return 1;
    const unit_row& u = units[unit];
    if (bld_date_add(b, u.add, u.mult, type_of(a), static_cast<uint8_t>(len_of(a)), signed_of(a),
                     type_of(a) == 12 ? 0 : lo_of(a), t) != 1)
        return fail_with(b, SC_ERR_NO_INST, ST_DATE_ADD);
    return 1;
}

int cmpl_date_btw(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = 0;
    uint8_t d1[celem::size], d2[celem::size];
    if (!date_operand(b, op + date_opnd::first, d1, 1, 2) || !date_operand(b, op + date_opnd::second, d2, 2, 2))
        return failed(b, ST_DATE_BTW);
    if (!IS_ELEM_DATE(type_of(d1)) || !IS_ELEM_DATE(type_of(d2)))
        return fail_with(b, ST_NOT_DATE, ST_DATE_BTW);
    const int unit = unit_of(op);
    if (unit == 0)
        return fail_with(b, ST_BAD_PARTS, ST_DATE_BTW);
    const auto p = static_cast<uint8_t>(unit);
    if (!has_part(d1, p) || !has_part(d2, p) ||
        (unit == DP_DAYS && (hi_of(d1) < DP_YEARS || hi_of(d2) < DP_YEARS)))
        return fail_with(b, ST_BAD_PARTS, ST_DATE_BTW);
    const unit_row& u = units[unit];
    if (bld_date_btw(b, u.btw, d1, d2, u.mult) != 1)
        return fail_with(b, SC_ERR_NO_INST, ST_DATE_BTW);
    return 1;
}

int cmpl_set_date(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = 0;
    uint8_t d[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, op + date_opnd::first, d, 1, &kind, 1) != 1)
        return failed(b, ST_SET_DATE);
    if (!IS_ELEM_DATE(type_of(d)))
        return fail_with(b, ST_NOT_DATE, ST_SET_DATE);
    if (bld_set_date(b, d) != 1)
        return fail_with(b, SC_ERR_NO_INST, ST_SET_DATE);
    return 1;
}

// SET DAY (71) and SET MNTH (72).
int cmpl_set_day(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    const bool day = get_u16(stmt, dstmt::code) == 71;
    const uint32_t own = day ? ST_SET_DAY : ST_SET_MNTH;
    b->status = 0;
    uint8_t t[celem::size] = {}, d[celem::size];
    int kind = 0;
    if (sc_cmpl_opnd(b, op + date_opnd::first, t, 1, &kind, 1) != 1)
        return failed(b, own);
    if (!IS_ELEM_ALP(type_of(t)))
        return fail_with(b, ST_NOT_ALPHA, own);
    if (!date_operand(b, op + date_opnd::second, d, 2, 2))
        return failed(b, own);
    if (!IS_ELEM_DATE(type_of(d)))
        return fail_with(b, day ? ST_NOT_DATE : ST_NOT_DATE_MNTH, own);
    const bool parts = day ? hi_of(d) >= DP_YEARS && lo_of(d) <= DP_DAYS : has_part(d, DP_MONTHS);
    if (!parts)
        return fail_with(b, ST_BAD_PARTS, own);
    const uint8_t abbr = op[date_opnd::option] == 'S' ? 1 : 0;
    if (bld_set_day(b, day ? OP_SET_DAY : OP_SET_MNTH, len_of(t), d, abbr) != 1)
        return fail_with(b, SC_ERR_NO_INST, own);
    return 1;
}
