// SET and the other field statements: APPEND, SET TEMP, SET TOT, STORE and
// RESTORE, the small-number operands of positions and lengths, and the
// conversion blocks that RECEIVE compiles at run time.
//
// A move works on two registers: register 1 holds the target and register
// 2 the source.  cmpl_set chooses the instructions by the classes of the
// two element types, puts a null test in front (a null source gives the
// target its own null value and skips the move) and a presentation step
// behind an alpha target.
#include <cstring>
#include <string_view>
#include <vector>
#include <algorithm>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/ibmove.h"
#include "compiler/pc.h"
#include "compiler/pcmap.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

constexpr uint32_t MAP_BLANK = 0xFFFFFFFF;  // a MAP move's source offset: blank the target part

constexpr const char* MODULE = "SCFLD";

// Compile statuses of the field statements.
enum : uint32_t {
    ST_SET = 101690,
    ST_APPEND = 100980,
    ST_SET_TEMP = 101730,
    ST_SET_TOT = 101740,
    ST_STORE = 101750,
    ST_RESTORE = 101620,
    ST_NOT_ALPHA = 102230,
    ST_NO_AP = 102270,
    ST_BAD_FILE = 102440,
    ST_BAD_DIRECTION = 102460,
    ST_BAD_KIND = 102960,
    ST_BAD_TYPE = 102380,
};

// Operand areas of the statements (offsets in the statement's operand area).
namespace set_opnd {
constexpr std::size_t target = 0, source = 30;
}  // namespace set_opnd
namespace append_opnd {
constexpr std::size_t target = 0, source = 30, mode = 60;
}  // namespace append_opnd
namespace set_temp_opnd {
constexpr std::size_t first = 0, second = 4, direction = 8, length = 12, field = 16, suffix = 46;
constexpr std::size_t suffix_len = 5;
}  // namespace set_temp_opnd
namespace store_opnd {
constexpr std::size_t item = 0, kind = 30;
}  // namespace store_opnd
// A small-number operand: i16 value (or a loop variable's two characters),
// u16 kind.
namespace len_opnd {
constexpr std::size_t value = 0, kind = 2;
}  // namespace len_opnd

// The classes of element types that choose a move.
enum cls { C_NONE, C_ALPHA, C_DATE, C_BIN, C_FIX, C_VAR, C_LOGIC };

cls class_of(uint8_t type) {
    if (IS_ELEM_ALP(type))
        return C_ALPHA;
    if (IS_ELEM_DATE(type))
        return C_DATE;
    switch (type) {
    case 5: return C_BIN;
    case 8: return C_FIX;
    case 12: return C_VAR;
    case 11: return C_LOGIC;
    default: return C_NONE;
    }
}

uint16_t len_of(const uint8_t* e) { return get_u16(e, delem::length); }
uint8_t type_of(const uint8_t* e) { return e[delem::type]; }
uint8_t digits_of(const uint8_t* e) { return e[delem::hi]; }
uint8_t dec_of(const uint8_t* e) { return e[delem::lo]; }
uint8_t signed_of(const uint8_t* e) { return e[delem::is_signed] == '1' ? 1 : 0; }
uint16_t tok_width(const uint8_t* e) { return get_u16(e, delem::tok_width); }

// Settings that are "none" whether the dictionary left a character or a
// zero byte.
bool none_char(uint8_t c, char none) { return c == 0 || c == static_cast<uint8_t>(none); }

// The element's 60-character mask without its trailing blanks.
std::string_view mask_of(const uint8_t* e) {
    const char* m = reinterpret_cast<const char*>(e + delem::mask1.off);
    std::size_t n = delem::mask1.len;
    while (n > 0 && (m[n - 1] == ' ' || m[n - 1] == '\0'))
        --n;
    return {m, n};
}

uint8_t fill_of(const uint8_t* e) { return e[delem::fill] == 0 ? ' ' : e[delem::fill]; }

// An element that asks for the alpha presentation step.
bool presented(const uint8_t* e) {
    return !none_char(e[delem::compress], '0') && e[delem::compress] != ' ' ? true
           : !none_char(e[delem::just], '0')                                ? true
           : !mask_of(e).empty()                                            ? true
           : fill_of(e) != ' '                                              ? true
                                                                            : tok_width(e) != 0;
}

// The second number of a compiled element: a file field's file number and
// record offset, a work field's null-value constant; none when its record
// half is 0xFFFF.
uint32_t second_of(const uint8_t* e) { return get_u32(e, celem::cfld_null); }
bool has_second(const uint8_t* e) { return (second_of(e) & 0xFFFF) != 0xFFFF; }

uint32_t module_status(const sc_blk* b) {
    return b->pc != nullptr && b->pc->module != nullptr ? get_u32(b->pc->module->hdr, em_hdr::state) : 0;
}

// The end of a failed statement: an unknown application compiled into a
// run-time abort and counts as compiled; any other failure is reported
// with its own status, or the statement's when there is none.
int failed(sc_blk* b, uint32_t own) {
    if (b->status == PC_ERR_UNKNOWN_AP || module_status(b) == PC_ERR_UNKNOWN_AP)
        return 1;
    const uint32_t st = b->status != 0 && b->status != 1 ? b->status : own;
    if (b->status != SC_GENERATED)
        sc_cmpl_err(b, st);
    return 0;
}

// The move of an alpha target.
int alpha_target(sc_blk* b, const uint8_t* t, const uint8_t* s, cls sc) {
    const uint16_t tl = len_of(t), sl = len_of(s);
    switch (sc) {
    case C_ALPHA:
        return tl > sl ? bld_move_char_pad(b, sl, static_cast<uint16_t>(tl - sl)) : bld_move_char(b, tl);
    case C_BIN:
        if (tok_width(s) != 0)
            return bld_token_to_alp(b, reinterpret_cast<const char*>(s + celem::ap.off), s + delem::base.off, sl, tl);
        return bld_num_to_alp(b, s);
    case C_FIX:
    case C_VAR:
        return bld_num_to_alp(b, s);
    case C_LOGIC:
        return bld_log_to_alp(b);
    default:
        return 0;
    }
}

int binary_target(sc_blk* b, const uint8_t* t, const uint8_t* s, cls sc) {
    const uint16_t tl = len_of(t), sl = len_of(s);
    switch (sc) {
    case C_ALPHA:
        return bld_alp_to_bin(b, sl, digits_of(t), dec_of(t), signed_of(t)) == 1 &&
                       bld_cmprs_bin(b, static_cast<uint8_t>(tl), signed_of(t)) == 1
                   ? 1
                   : 0;
    case C_BIN:
        return bld_set_bin_to_bin(b, tl, signed_of(t), dec_of(t), sl, signed_of(s), dec_of(s));
    case C_FIX:
        return bld_set_pd_to_bin(b, tl, signed_of(t), dec_of(t), 0, sl, dec_of(s));
    case C_VAR:
        return bld_set_pd_to_bin(b, tl, signed_of(t), dec_of(t), 1, sl, 0);
    case C_LOGIC:
        return bld_move_bin_log(b, digits_of(t), dec_of(t)) == 1 &&
                       bld_cmprs_bin(b, static_cast<uint8_t>(tl), signed_of(t)) == 1
                   ? 1
                   : 0;
    default:
        return 0;
    }
}

int fixed_target(sc_blk* b, const uint8_t* t, const uint8_t* s, cls sc) {
    const uint16_t tl = len_of(t), sl = len_of(s);
    switch (sc) {
    case C_ALPHA:
        // The text becomes a 16-byte packed value at the target's scale in
        // register 2's work area, which register 2 then points at.
        return bld_move_pd_char(b, dec_of(t), sl, 2) == 1 && bld_move_pd(b, 16, tl) == 1 ? 1 : 0;
    case C_BIN:
        return bld_set_bin_to_pd(b, sl, signed_of(s), dec_of(s), 0, tl, dec_of(t));
    case C_FIX:
        if (dec_of(t) == dec_of(s))
            return tl == sl ? bld_move_char(b, tl) : bld_move_pd(b, sl, tl);
        return bld_move_pd_shft(b, sl, tl, static_cast<int32_t>(dec_of(t)) - dec_of(s));
    case C_VAR:
        return bld_move_fix_var(b, tl, dec_of(t));
    case C_LOGIC:
        return bld_move_fix_log(b, tl, digits_of(t), dec_of(t));
    default:
        return 0;
    }
}

int logic_target(sc_blk* b, const uint8_t*, const uint8_t* s, cls sc) {
    const uint16_t sl = len_of(s);
    switch (sc) {
    case C_ALPHA: return bld_alp_to_log(b);
    case C_BIN: return bld_bin_to_log(b, static_cast<uint8_t>(sl));
    // A fixed packed value is read at its own scale; a variable one
    // carries its scale in its last byte.
    case C_FIX: return bld_pd_to_log(b, static_cast<uint8_t>(sl), 0, dec_of(s));
    case C_VAR: return bld_pd_to_log(b, static_cast<uint8_t>(sl), 1, 0);
    case C_LOGIC: return bld_move_log(b);
    default: return 0;
    }
}

int variable_target(sc_blk* b, const uint8_t* t, const uint8_t* s, cls sc) {
    const uint16_t tl = len_of(t), sl = len_of(s);
    switch (sc) {
    case C_ALPHA: return bld_move_var_char(b, sl);
    case C_BIN: return bld_set_bin_to_pd(b, sl, signed_of(s), dec_of(s), 1, tl, 0);
    case C_FIX: return bld_move_var_fix(b, dec_of(s), static_cast<uint8_t>(sl));
    case C_VAR: return bld_move_char(b, tl);
    case C_LOGIC: return bld_move_var_log(b);
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Group moves.
// ---------------------------------------------------------------------------

bool is_group(const uint8_t* e) { return e[delem::kind] == 2; }

// The pieces of one side, from the start of the field (the registers
// hold the field's address): every occurrence of each plain member of a
// group in record order, or the element itself as one piece.  False when
// the group's members cannot be read.
bool pieces_of(sc_blk* b, const uint8_t* e, std::vector<pc_piece>* out) {
    if (!is_group(e)) {
        out->assign(1, pc_piece{0, len_of(e), 0});
        return true;
    }
    std::vector<pc_piece> all;
    if (!pc_map_pieces(b->pc, e, 1, &all))
        return false;
    const uint32_t base = get_u16(e, delem::offset);
    out->clear();
    for (const pc_piece& p : all)
        if (p.off >= base)
            out->push_back({p.off - base, p.len, p.elem});
    return true;
}

// A move between two alpha fields of which one is a group: the two sides
// are cut into fragments where either side's pieces end, and each fragment
// that lands in the target is one MAP move (from register 2 into register
// 1).  Target pieces left when the source is exhausted are blanked;
// source pieces beyond the target are dropped.
int group_move(sc_blk* b, const uint8_t* t, const uint8_t* s) {
    std::vector<pc_piece> src, tgt;
    if (b->pc == nullptr || !pieces_of(b, s, &src) || !pieces_of(b, t, &tgt)) {
        b->status = SC_ERR_NO_INST;
        return 0;
    }
    for (const pc_fragment& f : pc_map_fragments(src, tgt)) {
        if (f.tgt_off < 0)
            continue;
        const uint32_t from = f.src_off < 0 ? MAP_BLANK : static_cast<uint32_t>(f.src_off);
        if (bld_map_move(b, static_cast<uint16_t>(f.len), from, static_cast<uint32_t>(f.tgt_off)) != 1)
            return 0;
    }
    return 1;
}

// The presentation step behind an alpha target.  A number or a logic
// value was converted into work area 1 and is always laid into the target
// by FMT_ALP; an alpha source is reformatted in place when either element
// asks for it.
int present(sc_blk* b, const uint8_t* t, const uint8_t* s, cls sc) {
    const bool token = sc == C_BIN && tok_width(s) != 0;
    const bool in_work = (sc == C_BIN && !token) || sc == C_FIX || sc == C_VAR || sc == C_LOGIC;
    if (!in_work && !presented(s) && !presented(t))
        return 1;
    const uint16_t tl = len_of(t);
    if (!in_work && (type_of(s) == 1 || type_of(s) == 2 || token)) {
        const uint16_t sl = tok_width(s) != 0 ? tok_width(s) : len_of(s);
        return bld_alp_to_alp(b, tl, sl, fill_of(t), ib_just_flags(t), mask_of(t));
    }
    return bld_fmt_alp(b, tl, sc == C_DATE ? 2 : 1, fill_of(t), ib_just_flags(t), mask_of(t));
}

bool blank_text(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}

}  // namespace

bool sc_number_cnst(const uint8_t* e, const uint8_t* text, std::size_t n, uint8_t* out) {
    cv_num_const c;
    c.max_int = digits_of(e);
    c.max_dec = type_of(e) == 12 ? 15 : dec_of(e);
    c.is_signed = signed_of(e);
    c.bin_width = type_of(e) == 5 ? static_cast<uint8_t>(len_of(e)) : 0;
    if (type_of(e) == 12)
        c.max_int = 15;
    if (cv_parse_num_const(reinterpret_cast<const char*>(text), n, &c) != 1 || !c.fits)
        return false;
    uint8_t v[16];
    std::memcpy(v, c.value, sizeof v);
    switch (type_of(e)) {
    case 8:
        return pd_shift(v, sizeof v, dec_of(e) - c.decimals) == 1 && pd_set(out, len_of(e), v, sizeof v) == 1;
    case 12:
        if (pd_set(out, 8, v, sizeof v) != 1)
            return false;
        out[8] = c.decimals;
        return true;
    case 5: {
        __int128 x = 0;
        if (pd_shift(v, sizeof v, dec_of(e) - c.decimals) != 1 || !pd_to_i128(v, sizeof v, &x))
            return false;
        const uint16_t w = len_of(e);
        if (w != 1 && w != 2 && w != 4)
            return false;
        const auto word = static_cast<uint32_t>(static_cast<int64_t>(x));
        for (uint16_t i = 0; i < w; ++i)
            out[i] = static_cast<uint8_t>(word >> (8 * i));
        return true;
    }
    default:
        return false;
    }
}

int cmpl_set(sc_cmpl_blk* b, const uint8_t* t, const uint8_t* s, int mode) {
    if (mode == 66 && bld_ira_scan(b, get_u16(s, delem::offset), 2) != 1)
        return 0;
    const cls tc = class_of(type_of(t)), sc = class_of(type_of(s));
    if (tc == C_NONE) {
        b->status = ST_BAD_TYPE;
        return 0;
    }
    if (sc == C_NONE) {
        os_report(MODULE, __LINE__, "cmpl_set() - unexpected case switch");
        return 1;
    }
    // The null test, which a move between two dates does not need.  A
    // block compiled at run time (no process compile) has no second
    // numbers it could relocate and gets none.
    uint8_t* skip = nullptr;
    const bool test = b->pc != nullptr && !(tc == C_DATE && sc == C_DATE) && !(tc == C_ALPHA && sc == C_ALPHA) &&
                      tc != C_LOGIC && !(IS_ELEM_NUM(type_of(s)) && s[delem::null_text.off] == ' ') &&
                      has_second(s);
    if (test) {
        if (bld_set_if_null(b, len_of(t), second_of(t), t[celem::kind], len_of(s), second_of(s), s[celem::kind],
                            &skip) != 1)
            return 0;
        b->set_end = skip;
    }
    int ok = 0;
    switch (tc == C_DATE || sc == C_DATE ? C_DATE : tc) {
    // A move to or from a date: the date conversions, with the target's
    // presentation behind an alpha target.
    case C_DATE: ok = sc_set_date(b, t, s); break;
    case C_ALPHA:
        if (sc == C_ALPHA && (is_group(t) || is_group(s)) && b->pc != nullptr) {
            ok = group_move(b, t, s);
            break;
        }
        ok = alpha_target(b, t, s, sc);
        if (ok == 1)
            ok = present(b, t, s, sc);
        break;
    case C_BIN: ok = binary_target(b, t, s, sc); break;
    case C_FIX: ok = fixed_target(b, t, s, sc); break;
    case C_LOGIC: ok = logic_target(b, t, s, sc); break;
    case C_VAR: ok = variable_target(b, t, s, sc); break;
    default: ok = 0; break;
    }
    if (ok != 1) {
        if (b->status == 0 || b->status == 1)
            b->status = SC_ERR_NO_INST;
        return 0;
    }
    if (b->set_end != nullptr)
        put_u32(b->set_end, 0, sc_position(b));
    return 1;
}

int cmpl_set_stmt(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    const uint16_t code = get_u16(stmt, dstmt::code);
    b->set_end = nullptr;
    const uint32_t on_entry = b->status;
    b->status = 0;
    uint8_t t[celem::size] = {}, s[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, op + set_opnd::target, t, 1, &kind, 1) != 1)
        return failed(b, ST_SET);
    // A constant source takes the target's stored form.
    std::memcpy(s, t, sizeof s);
    const int reg = code == 66 ? 0 : 2;
    const uint8_t* sop = op + set_opnd::source;
    if (std::memcmp(sop + sc_opnd::ap.off, "   ", 3) == 0 && IS_ELEM_ALP(type_of(t)) && tok_width(t) == 0 &&
        b->pc != nullptr) {
        // A text constant for a plain alpha target: its text, blank-padded
        // or cut to the target's length.
        std::vector<uint8_t> v(len_of(t) != 0 ? len_of(t) : 1, ' ');
        std::memcpy(v.data(), sop + sc_opnd::text, std::min<std::size_t>(v.size(), sc_opnd::size - sc_opnd::text));
        const uint32_t ref = pc_put_cnst(b->pc, v.data(), static_cast<uint16_t>(v.size()), false);
        put_u32(s, celem::ira, ref);
        if (reg != 0 && bld_cnst(b, &ref, reg) != 1) {
            b->status = SC_ERR_NO_INST;
            return failed(b, ST_SET);
        }
    } else if (std::memcmp(sop + sc_opnd::ap.off, "   ", 3) == 0 && IS_ELEM_NUM(type_of(t)) && b->pc != nullptr &&
               !blank_text(sop + sc_opnd::text, sc_opnd::size - sc_opnd::text)) {
        // A number constant for a numeric target, in the target's stored
        // form.
        uint8_t v[16];
        if (!sc_number_cnst(t, sop + sc_opnd::text, sc_opnd::size - sc_opnd::text, v)) {
            b->status = SC_ERR_BAD_CNST;
            return failed(b, ST_SET);
        }
        const uint32_t ref = pc_put_cnst(b->pc, v, len_of(t), false);
        put_u32(s, celem::ira, ref);
        if (reg != 0 && bld_cnst(b, &ref, reg) != 1) {
            b->status = SC_ERR_NO_INST;
            return failed(b, ST_SET);
        }
    } else if (sc_cmpl_opnd(b, sop, s, reg, &kind, 2) != 1) {
        return failed(b, ST_SET);
    }
    if (std::memcmp(sop + sc_opnd::ap.off, "   ", 3) == 0 && s[delem::kind] == 2) {
        // A constant for a group is one plain value of the group's length.
        s[delem::kind] = 1;
        put_u16(s, delem::offset, 0);
    }
    if (cmpl_set(b, t, s, code) != 1) {
        if (on_entry == SC_GENERATED)
            b->status = SC_GENERATED;
        return failed(b, ST_SET);
    }
    return 1;
}

int cmpl_end(sc_cmpl_blk* b, uint32_t* code) {
    if (code != nullptr)
        *code = b->set_start;
    if (bld_end_stmt(b, 1) != 1)
        return 0;
    // An allocator that keeps the record being filled in the block writes
    // it now, so that the block can run.
    if (b->open != 0 && sc_rcv_flush(b) != 1)
        return 0;
    b->set_start = sc_position(b);
    return 1;
}

// ---------------------------------------------------------------------------
// Small-number operands.
// ---------------------------------------------------------------------------

int sc_cmpl_len_opnd(sc_cmpl_blk* b, const uint8_t* op, int reg, int16_t lo, int16_t hi) {
    const int16_t value = get_i16(op, len_opnd::value);
    switch (get_u16(op, len_opnd::kind)) {
    case 2:
        return bld_ld_len(b, static_cast<uint16_t>(lo), reg);
    case 1: {
        char name[22];
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, op + len_opnd::value, 2);
        uint8_t var[celem::size] = {};
        const int found = b->resolve != nullptr ? b->resolve("0LA", name, var, b)
                          : b->pc != nullptr    ? pc_fld("0LA", name, 0, var, b->pc)
                                                : 0;
        if (found != 1)
            return 0;
        const uint32_t ref = get_u32(var, celem::ira);
        return type_of(var) == 5 ? bld_ld_len_bin(b, ref, static_cast<uint16_t>(lo), static_cast<uint16_t>(hi), reg)
                                 : bld_ld_len_pd_var(b, ref, static_cast<uint16_t>(lo), static_cast<uint16_t>(hi), reg);
    }
    default:
        if (value < lo || (hi != 0 && value > hi))
            return 0;
        return bld_ld_len(b, static_cast<uint16_t>(value), reg);
    }
}

// ---------------------------------------------------------------------------
// APPEND, SET TEMP, SET TOT, STORE and RESTORE.
// ---------------------------------------------------------------------------

int cmpl_append(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = 0;
    uint8_t t[celem::size] = {}, s[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, op + append_opnd::target, t, 1, &kind, 1) != 1)
        return failed(b, ST_APPEND);
    if (!IS_ELEM_ALP(type_of(t))) {
        b->status = ST_NOT_ALPHA;
        return failed(b, ST_APPEND);
    }
    std::memcpy(s, t, sizeof s);
    if (sc_cmpl_opnd(b, op + append_opnd::source, s, 2, &kind, 2) != 1)
        return failed(b, ST_APPEND);
    if (!IS_ELEM_ALP(type_of(s))) {
        b->status = ST_NOT_ALPHA;
        return failed(b, ST_APPEND);
    }
    if (bld_append(b, len_of(t), len_of(s), op[append_opnd::mode]) != 1) {
        b->status = ST_NOT_ALPHA;
        return failed(b, ST_APPEND);
    }
    return 1;
}

int cmpl_set_temp(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = 0;
    const bool from = std::memcmp(op + set_temp_opnd::direction, "FROM", 4) == 0;
    if (!from && std::memcmp(op + set_temp_opnd::direction, "INTO", 4) != 0) {
        b->status = ST_BAD_DIRECTION;
        return failed(b, ST_SET_TEMP);
    }
    uint8_t f[celem::size] = {}, temp[celem::size] = {};
    int kind = 0;
    const int field_reg = from ? 2 : 1, temp_reg = from ? 1 : 2;
    if (sc_cmpl_opnd(b, op + set_temp_opnd::field, f, field_reg, &kind, from ? 2 : 1) != 1)
        return failed(b, ST_SET_TEMP);
    const uint8_t ft = type_of(f);
    if (ft != 1 && ft != 13 && ft != 3 && ft != 4) {
        b->status = ST_NOT_ALPHA;
        return failed(b, ST_SET_TEMP);
    }
    // The temporary field of the runtime: "TEMP", a blank and the suffix.
    uint8_t top[sc_opnd::size];
    std::memset(top, ' ', sizeof top);
    put_i16(top, sc_opnd::occ, 0);
    put_u16(top, sc_opnd::occ_kind, 2);
    std::memcpy(top + sc_opnd::ap.off, "0LA", 3);
    std::memcpy(top + sc_opnd::name.off, "TEMP ", 5);
    std::memcpy(top + sc_opnd::name.off + 5, op + set_temp_opnd::suffix, set_temp_opnd::suffix_len);
    if (sc_cmpl_opnd(b, top, temp, temp_reg, &kind, 1) != 1)
        return failed(b, ST_SET_TEMP);
    const uint8_t* first = op + set_temp_opnd::first;
    const uint8_t* length = op + set_temp_opnd::length;
    if (sc_cmpl_len_opnd(b, from ? first : length, 1, 0, 0) != 1 ||
        sc_cmpl_len_opnd(b, from ? length : first, 2, 0, 0) != 1 ||
        sc_cmpl_len_opnd(b, op + set_temp_opnd::second, 3, 0, 0) != 1)
        return failed(b, ST_SET_TEMP);
    const uint16_t reg1_len = from ? len_of(temp) : len_of(f);
    const uint16_t reg2_len = from ? len_of(f) : len_of(temp);
    if (bld_set_temp(b, reg1_len, reg2_len) != 1)
        return failed(b, ST_SET_TEMP);
    return 1;
}

namespace {

uint8_t process_type(const sc_blk* b) {
    if (b->pc != nullptr && b->pc->module != nullptr)
        return b->pc->module->hdr[em_hdr::ptype];
    return b->p != nullptr ? b->p->ptype() : 0;
}


}  // namespace

int cmpl_set_tot(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = 0;
    b->set_end = nullptr;
    switch (process_type(b)) {
    case 3: case 4: case 6: case 7: case 9: break;
    default: return bld_nop(b) == 1 ? 1 : failed(b, ST_SET_TOT);
    }
    uint8_t t[celem::size] = {}, tot[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, op + set_opnd::target, t, 1, &kind, 1) != 1)
        return failed(b, ST_SET_TOT);
    if (sc_cmpl_sum_opnd(b, op + set_opnd::source, tot, 2, 2) != 1)
        return failed(b, ST_SET_TOT);
    // A total is a variable packed number of 9 bytes.
    tot[delem::type] = 12;
    put_u16(tot, delem::length, 9);
    uint8_t* skip = nullptr;
    if (has_second(tot) && bld_set_if_null(b, len_of(t), second_of(t), t[celem::kind], 9, second_of(tot),
                                           tot[celem::kind], &skip) != 1)
        return failed(b, ST_SET_TOT);
    b->set_end = skip;
    int ok = 0;
    switch (class_of(type_of(t))) {
    case C_ALPHA:
        tot[delem::hi] = 15;
        tot[delem::lo] = 0;
        tot[delem::is_signed] = '1';
        ok = bld_num_to_alp(b, tot) == 1 && present(b, t, tot, C_VAR) == 1 ? 1 : 0;
        break;
    case C_BIN: ok = bld_set_pd_to_bin(b, len_of(t), signed_of(t), dec_of(t), 1, 9, 0); break;
    case C_FIX: ok = bld_move_fix_var(b, len_of(t), dec_of(t)); break;
    case C_LOGIC: ok = bld_pd_to_log(b, 9, 1, 0); break;
    case C_VAR: ok = bld_move_char(b, len_of(t)); break;
    default: b->status = ST_BAD_TYPE; break;
    }
    if (ok != 1)
        return failed(b, ST_SET_TOT);
    if (b->set_end != nullptr)
        put_u32(b->set_end, 0, sc_position(b));
    return 1;
}

int cmpl_store(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    const bool store = get_u16(stmt, dstmt::code) == 75;
    const uint32_t own = store ? ST_STORE : ST_RESTORE;
    b->status = 0;
    // STORE moves the value (register 2) into the save area (register 1);
    // RESTORE the other way round.
    const int value_reg = store ? 2 : 1, save_reg = store ? 1 : 2;
    const uint8_t kind = op[store_opnd::kind];
    uint8_t area_type = 0;
    switch (kind) {
    case 1: case 3: area_type = 3; break;
    case 6: case 7: area_type = 2; break;
    default:
        b->status = ST_BAD_KIND;
        return failed(b, own);
    }
    if (b->pc == nullptr)
        return failed(b, own);
    const uint8_t* item = op + store_opnd::item;
    const char* ap = reinterpret_cast<const char*>(item + sc_opnd::ap.off);
    if (kind == 1 || kind == 7) {
        uint8_t e[celem::size] = {};
        int k = 0;
        if (sc_cmpl_opnd(b, item, e, value_reg, &k, store ? 2 : 1) != 1)
            return failed(b, own);
        const uint32_t save = pc_get_ira(b->pc, ap, get_u32(e, delem::owner), area_type, get_u16(e, delem::offset));
        if (bld_ira(b, &save, save_reg) != 1 || bld_move_char(b, len_of(e)) != 1)
            return failed(b, own);
        return 1;
    }
    if (std::memcmp(ap, "   ", 3) == 0) {
        b->status = ST_NO_AP;
        return failed(b, own);
    }
    const uint8_t* name = item + sc_opnd::name.off;
    for (std::size_t i = 8; i < sc_opnd::name.len; ++i)
        if (name[i] != ' ' && name[i] != 0) {
            b->status = ST_BAD_FILE;
            return failed(b, own);
        }
    pc_cap* cap = pc_ap(b->pc, ap);
    if (cap == nullptr) {
        b->status = module_status(b);
        bld_abort(b, b->status);
        return 1;
    }
    uint8_t cfi[ccfi::size] = {};
    if (pc_fi(cap, reinterpret_cast<const char*>(name), cfi, b->pc) != 1) {
        b->status = ST_BAD_FILE;
        return failed(b, own);
    }
    const uint32_t ano = get_u32(cfi, ccfi::rec_ano);
    const uint32_t rec = pc_get_ira(b->pc, ap, ano, 0, 0);
    const uint32_t save = pc_get_ira(b->pc, ap, ano, area_type, 0);
    if (bld_ira(b, &rec, value_reg) != 1 || bld_ira(b, &save, save_reg) != 1 ||
        bld_move_char(b, get_u16(cfi, ccfi::rec_len)) != 1)
        return failed(b, own);
    return 1;
}
