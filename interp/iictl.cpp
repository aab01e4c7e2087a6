// Control instructions: the ends of statements and blocks, jumps on the
// truth word, counted loops over packed and binary variables, GOSUB and
// RETURN, the OVERFLOW and TIMEOUT targets, and the statements that leave
// the process (EXIT, END_PROC, LOGOUT) or raise an error (ABORT).
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/com.h"
#include "foundation/macros.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "values/pd.h"

namespace {
constexpr const char* MODULE = "IICTL";

// Record lengths (the bytes each instruction occupies).
enum : uint16_t {
    LEN_LOOP_CNV = 8,
    LEN_BEG_LOOP = 12,
    LEN_SET_ADDR_LEN = 6,
    LEN_END = 4,
    LEN_END_LOOP = 8,
    LEN_EXIT = 4,
    LEN_GOSUB = 12,
    LEN_GOTO = 8,
    LEN_OVERFLOW = 8,
    LEN_RETURN = 4,
    LEN_TIMEOUT = 12,
    LEN_EXIT_COND = 12,
    LEN_BR_COND = 12,
    LEN_END_PROC = 4,
    LEN_LOGOUT = 8,
    LEN_TIMEOUT_CLR = 4,
    LEN_ABORT = 12,
    LEN_TFC = 12,
    LEN_TFU = 8,
};

constexpr uint8_t ELEM_BINARY = 5;

// The instruction at the relocated code handle of an operand; a handle that
// names nothing is a bad operand.
uint8_t* code_at(ii_req* r, ii_state* s, std::size_t off) {
    uint8_t* t = ii_bytes(r, get_u32(s->ip, off));
    if (t == nullptr)
        ii_inst_err(s, r, II_ST_OVERFLOW);
    return t;
}

void jump(ii_req* r, ii_state* s, std::size_t off) {
    if (uint8_t* t = code_at(r, s, off))
        s->ip = t;
}

// The code handle of an instruction of the running module (0 when there is
// no module).
uint32_t code_handle(ii_req* r, uint8_t* ip) {
    em* m = r->p != nullptr ? r->p->module : nullptr;
    return m != nullptr ? em_handle(m, ip) : 0;
}

// Register number operand 1-4 as an index; an impossible number is an
// internal inconsistency of the module.
bool reg_index(ii_req* r, ii_state* s, uint8_t n, const char* who, int* out) {
    if (n < 1 || n > 4) {
        os_report(MODULE, __LINE__, "%s - unexpected case switch", who);
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return false;
    }
    *out = n - 1;
    return true;
}

// Ends the block as END does.
void end_block(ii_req* r, ii_state* s) {
    r->end_truth = s->truth;
    ii_unwind(r, s);
    s->flags |= II_ENDED;
}

// The relocating handlers of the operand layouts that several instructions
// share: each relocates the operands in place, then runs the instruction.

// A code reference at `CODE`.
template <uint16_t LEN, std::size_t CODE, ii_handler INST>
void rloc_code(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, LEN) || !ii_rloc_code(r, s, s->ip + CODE))
        return;
    ii_rloc_done(s);
    INST(r, s);
}

// BEG_LOOP: the code reference past the loop at 4, the control area at 8.
template <ii_handler INST>
void rloc_beg_loop(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, LEN_BEG_LOOP) || !ii_rloc_code(r, s, s->ip + 4) || !ii_rloc_slot(r, s, s->ip + 8))
        return;
    ii_rloc_done(s);
    INST(r, s);
}

// END_LOOP: the control area at 4.
template <ii_handler INST>
void rloc_end_loop(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, LEN_END_LOOP) || !ii_rloc_slot(r, s, s->ip + 4))
        return;
    ii_rloc_done(s);
    INST(r, s);
}

// ---------------------------------------------------------------------------
// Ends and exits.
// ---------------------------------------------------------------------------

void inst_end(ii_req* r, ii_state* s) { end_block(r, s); }

// EXIT ends the level with 3 in a sub-process (invocation type 0) and with 2
// in a related or detached process.
void inst_exit(ii_req* r, ii_state* s) {
    uint32_t code = r->p != nullptr && r->p->inv_type() != INV_SUBPROCESS ? 2 : 3;
    ii_unwind(r, s);
    os_jump(code);
}

void inst_end_proc(ii_req* r, ii_state* s) {
    ii_unwind(r, s);
    os_jump(2);
}

void inst_logout(ii_req* r, ii_state* s) {
    uint32_t code = s->ip[4] != 0 ? TRAP_LOGOUT : TRAP_PASS_UP;
    ii_unwind(r, s);
    os_jump(code);
}

// ---------------------------------------------------------------------------
// Jumps.
// ---------------------------------------------------------------------------

void inst_goto(ii_req* r, ii_state* s) { jump(r, s, 4); }

// TFC: the statement is skipped unless every bit of the truth word is also
// set in its condition mask.
void inst_tfc(ii_req* r, ii_state* s) {
    uint32_t mask = get_u32(s->ip, 8);
    if ((s->truth | mask) != mask)
        jump(r, s, 4);
    else
        NEXT_INST(LEN_TFC, s->ip);
}

void inst_br_cond(ii_req* r, ii_state* s) {
    if (ii_tf_level1(s->truth) == s->ip[4])
        jump(r, s, 8);
    else
        NEXT_INST(LEN_BR_COND, s->ip);
}

void inst_exit_cond(ii_req* r, ii_state* s) {
    if (ii_tf_level1(s->truth) == s->ip[4])
        end_block(r, s);
    else
        NEXT_INST(LEN_EXIT_COND, s->ip);
}

// ---------------------------------------------------------------------------
// GOSUB and RETURN.
// ---------------------------------------------------------------------------

void inst_gosub(ii_req* r, ii_state* s) {
    uint8_t* sub = code_at(r, s, 4);
    if (sub == nullptr)
        return;
    uint8_t* ret = code_at(r, s, 8);
    if (ret == nullptr)
        return;
    auto* g = new (mm_alloc(ii_pool, sizeof(ii_gosub))) ii_gosub{};
    ut_add_to_lst(g, &g->link, &s->gosub);
    g->ret = ret;
    g->truth = s->truth;
    g->saved = ut_lst{};
    g->state = *s;
    g->marker = ii_push_marker(0);
    s->truth = II_TRUTH_BLANK;
    s->ip = sub;
}

void rloc_gosub(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, LEN_GOSUB) || !ii_rloc_code(r, s, s->ip + 4) || !ii_rloc_code(r, s, s->ip + 8))
        return;
    ii_rloc_done(s);
    inst_gosub(r, s);
}

// The state becomes the copy taken at the GOSUB, except for the lists that
// belong to the block as a whole: the GOSUB list, the pending items and the
// block's saved fields (anything added to them inside the subroutine must
// still be cleared or put back when the block ends).
void inst_return(ii_req* r, ii_state* s) {
    auto* g = static_cast<ii_gosub*>(s->gosub.last);
    if (g == nullptr) {
        ii_inst_err(s, r, II_ST_NO_GOSUB);
        return;
    }
    ut_remove_from_lst(g, &g->link, &s->gosub);
    const ut_lst gosub = s->gosub;
    ii_pending* const pending = s->pending;
    const ut_lst saved = s->saved;
    *s = g->state;
    s->gosub = gosub;
    s->pending = pending;
    s->saved = saved;
    s->truth = g->truth;
    pi_restore_saves(&g->saved);
    ii_pop_to(g->marker);
    s->ip = g->ret;
    mm_free(g);
}

// ---------------------------------------------------------------------------
// OVERFLOW, TIMEOUT, ABORT.
// ---------------------------------------------------------------------------

void inst_overflow(ii_req* r, ii_state* s) {
    uint32_t h = get_u32(s->ip, 4);
    uint8_t* target = nullptr;
    if (h != 0 && (target = code_at(r, s, 4)) == nullptr)
        return;
    s->overflow_target = target;
    NEXT_INST(LEN_OVERFLOW, s->ip);
}

void rloc_overflow(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, LEN_OVERFLOW) || !ii_rloc_code(r, s, s->ip + 4, true))
        return;
    ii_rloc_done(s);
    inst_overflow(r, s);
}

// The seconds of a TIMEOUT from register 1.  A packed value loses its
// decimals and counts only when it is not negative; one beyond the 32-bit
// range is held at the largest signed value rather than wrapped, so that
// it can never turn into a short wait or into "no time-out".
bool timeout_secs(const uint8_t* v, uint8_t type, uint8_t len, bool clamp, uint32_t* out) {
    if (type == ELEM_BINARY) {
        int32_t n;
        switch (len) {
        case 1: n = static_cast<int8_t>(v[0]); break;
        case 2: n = static_cast<int16_t>(get_u16(v, 0)); break;
        case 4: n = static_cast<int32_t>(get_u32(v, 0)); break;
        default: return false;
        }
        *out = clamp && n < 0 ? 0 : static_cast<uint32_t>(n);
        return true;
    }
    if (len == 0)
        return false;
    uint8_t w[16];
    if (pd_set(w, sizeof w, v, len) != 1) {
        // More than 31 digits: far beyond any wait.
        *out = pd_is_neg(v, len) ? 0 : static_cast<uint32_t>(INT32_MAX);
        return true;
    }
    pd_shift(w, sizeof w, -static_cast<int>(v[len]));
    __int128 n = 0;
    if (!pd_to_i128(w, sizeof w, &n))
        return false;
    *out = n < 0 ? 0 : n > INT32_MAX ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(n);
    return true;
}

void inst_timeout(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    uint8_t* target = code_at(r, s, 4);
    if (target == nullptr)
        return;
    uint32_t secs = 0;
    if (s->reg[0] == nullptr || !timeout_secs(s->reg[0], ip[8], ip[9], ip[10] != 0, &secs)) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    s->timeout_target = target;
    s->timeout_secs = secs;
    NEXT_INST(LEN_TIMEOUT, s->ip);
}

void inst_timeout_clr(ii_req*, ii_state* s) {
    s->timeout_target = nullptr;
    s->timeout_secs = 0xFFFFFFFF;
    NEXT_INST(LEN_TIMEOUT_CLR, s->ip);
}

void inst_abort(ii_req* r, ii_state* s) { ii_inst_err(s, r, get_u32(s->ip, 4)); }

void rloc_abort(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, LEN_ABORT) || (get_u32(s->ip, 8) != 0 && !ii_rloc_cnst(r, s, s->ip + 8)))
        return;
    ii_rloc_done(s);
    inst_abort(r, s);
}

// ---------------------------------------------------------------------------
// Registers.
// ---------------------------------------------------------------------------

void inst_set_addr_len(ii_req* r, ii_state* s) {
    int n;
    if (!reg_index(r, s, s->ip[4], "inst_set_addr_len()", &n))
        return;
    s->reg_len[n] = s->ip[5];
    NEXT_INST(LEN_SET_ADDR_LEN, s->ip);
}

// Converts register n for a loop of the other kind: a packed value with its
// scale byte to a 32-bit binary value (target type 5), or a 32-bit binary
// value to a packed one with scale 0.
void inst_loop_cnv(ii_req* r, ii_state* s) {
    int n;
    if (!reg_index(r, s, s->ip[4], "inst_loop_cnv()", &n))
        return;
    const uint8_t* v = s->reg[n];
    if (v == nullptr) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    uint8_t out[9] = {};
    if (s->ip[5] == ELEM_BINARY) {
        put_u32(out, 0, static_cast<uint32_t>(pd_to_int(v)));
    } else {
        pd_cvp(out, 8, static_cast<int32_t>(get_u32(v, 0)));
        out[8] = 0;
    }
    std::memcpy(s->work[n], out, sizeof out);
    s->reg[n] = s->work[n];
    s->reg_len[n] = 9;
    NEXT_INST(LEN_LOOP_CNV, s->ip);
}

// ---------------------------------------------------------------------------
// Packed loops.
// ---------------------------------------------------------------------------

// A packed value in a register: its digits and the scale byte after them.
struct pd_val {
    const uint8_t* v;
    std::size_t n;
    uint8_t scale;
};

bool reg_pd(const ii_state* s, int i, pd_val* out) {
    uint16_t len = s->reg_len[i];
    if (s->reg[i] == nullptr || len < 2 || len > 17)
        return false;
    *out = {s->reg[i], static_cast<std::size_t>(len - 1), s->reg[i][len - 1]};
    return true;
}

// An 8-byte value with its scale as a 16-byte one at the scale `to`.
bool widen(const uint8_t* v8, int scale, int to, uint8_t* out16) {
    return pd_set(out16, 16, v8, 8) == 1 && pd_shift(out16, 16, to - scale) == 1;
}

// Compares two 8-byte values of their own scales.
bool cmp_scaled(const uint8_t* a, int as, const uint8_t* b, int bs, int* out) {
    if (as == bs) {
        *out = pd_cmp8(a, b);
        return true;
    }
    uint8_t wa[16], wb[16];
    int to = std::max(as, bs);
    if (!widen(a, as, to, wa) || !widen(b, bs, to, wb))
        return false;
    *out = pd_cmp(wa, 16, wb, 16);
    return true;
}

// The number of significant digits of a 16-byte value.
int pd_digits16(const uint8_t* a) {
    for (int i = 30; i >= 0; --i)
        if (pd_digit(a, 16, static_cast<std::size_t>(i)) != 0)
            return i + 1;
    return 0;
}

void inst_beg_loop_pd(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    uint8_t* var = s->reg[0];
    uint8_t* ca = ii_slot_base(r, get_u32(ip, 8));
    pd_val start, end, step;
    uint8_t v8[8], e8[8], s8[8];
    if (var == nullptr || s->reg_len[0] != 9 || ca == nullptr || !reg_pd(s, 1, &start) || !reg_pd(s, 2, &end) ||
        !reg_pd(s, 3, &step) || pd_set(v8, 8, start.v, start.n) != 1 || pd_set(e8, 8, end.v, end.n) != 1 ||
        pd_set(s8, 8, step.v, step.n) != 1) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    std::memcpy(var, v8, 8);
    var[8] = start.scale;
    std::memcpy(ca + loop_pd::end, e8, 8);
    ca[loop_pd::end_scale] = end.scale;
    std::memcpy(ca + loop_pd::step, s8, 8);
    ca[loop_pd::step_scale] = step.scale;
    ca[loop_pd::all_zero] = start.scale == 0 && end.scale == 0 && step.scale == 0 ? 1 : 0;
    const int dir = pd_is_neg(s8, 8) ? -1 : 1;
    ca[loop_pd::dir] = static_cast<uint8_t>(static_cast<int8_t>(dir));

    int cmp = 0;
    if (!cmp_scaled(var, var[8], e8, end.scale, &cmp)) {
        put_u32(ca, loop_pd::body, 0);
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    if (cmp != dir) {
        NEXT_INST(LEN_BEG_LOOP, s->ip);
        put_u32(ca, loop_pd::body, code_handle(r, s->ip));
    } else {
        put_u32(ca, loop_pd::body, 0);
        jump(r, s, 4);
    }
}

// The body of an active loop, or null after the error path was taken.
uint8_t* loop_body(ii_req* r, ii_state* s, const uint8_t* ca, std::size_t body_off) {
    uint32_t h = get_u32(ca, body_off);
    uint8_t* body = h != 0 ? ii_bytes(r, h) : nullptr;
    if (body == nullptr)
        ii_inst_err(s, r, II_ST_NO_LOOP);
    return body;
}

// One step of a packed loop: the variable takes the next value and the body
// runs again, or the loop ends with the variable at the last value for which
// the body ran.
void inst_end_loop_pd(ii_req* r, ii_state* s) {
    uint8_t* ca = ii_slot_base(r, get_u32(s->ip, 4));
    uint8_t* var = s->reg[0];
    if (ca == nullptr || var == nullptr) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    uint8_t* body = loop_body(r, s, ca, loop_pd::body);
    if (body == nullptr)
        return;
    const int dir = static_cast<int8_t>(ca[loop_pd::dir]);
    const uint8_t* end = ca + loop_pd::end;
    const uint8_t* step = ca + loop_pd::step;
    const int vs = var[8], es = ca[loop_pd::end_scale], ss = ca[loop_pd::step_scale];

    if ((ca[loop_pd::all_zero] != 0 && vs == 0) || (vs == ss && ss == es)) {
        uint8_t sum[8];
        std::memcpy(sum, var, 8);
        if (pd_add8(sum, step) != 1) {
            ii_inst_err(s, r, II_ST_OVERFLOW);
            return;
        }
        if (pd_cmp8(sum, end) != dir) {
            std::memcpy(var, sum, 8);
            s->ip = body;
        } else {
            put_u32(ca, loop_pd::body, 0);
            NEXT_INST(LEN_END_LOOP, s->ip);
        }
        return;
    }

    // Mixed scales: work at the largest of the three.
    int scale = std::max({vs, es, ss});
    uint8_t v16[16], s16[16], e16[16];
    if (!widen(var, vs, scale, v16) || !widen(step, ss, scale, s16) || !widen(end, es, scale, e16) ||
        pd_add(v16, 16, s16, 16) != 1) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    if (pd_cmp(v16, 16, e16, 16) == dir) {
        put_u32(ca, loop_pd::body, 0);
        NEXT_INST(LEN_END_LOOP, s->ip);
        return;
    }
    // A sum beyond 15 digits gives up decimals; the rounding of the shift
    // can add a digit, so this is tried twice.
    for (int tries = 0;; ++tries) {
        int excess = pd_digits16(v16) - 15;
        if (excess <= 0)
            break;
        if (tries == 2 || excess > scale || pd_shift(v16, 16, -excess) != 1) {
            ii_inst_err(s, r, II_ST_OVERFLOW);
            return;
        }
        scale -= excess;
    }
    if (pd_set(var, 8, v16, 16) != 1) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    var[8] = static_cast<uint8_t>(scale);
    s->ip = body;
}

// ---------------------------------------------------------------------------
// Binary loops.  The comparison is the sign of the 32-bit difference with
// wrap-around, which serves signed and unsigned variables alike.
// ---------------------------------------------------------------------------

int sign_diff(uint32_t a, uint32_t b) {
    auto d = static_cast<int32_t>(a - b);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

void inst_beg_loop_bin(ii_req* r, ii_state* s) {
    uint8_t* ca = ii_slot_base(r, get_u32(s->ip, 8));
    if (ca == nullptr || s->reg[0] == nullptr || s->reg[1] == nullptr || s->reg[2] == nullptr ||
        s->reg[3] == nullptr) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    uint32_t var = get_u32(s->reg[1], 0);
    uint32_t end = get_u32(s->reg[2], 0);
    auto step = static_cast<int32_t>(get_u32(s->reg[3], 0));
    int32_t dir = step >= 0 ? 1 : -1;
    put_u32(s->reg[0], 0, var);
    put_u32(ca, loop_bin::end, end);
    put_u32(ca, loop_bin::step, static_cast<uint32_t>(step));
    put_u32(ca, loop_bin::dir, static_cast<uint32_t>(dir));
    if (sign_diff(var, end) != dir) {
        NEXT_INST(LEN_BEG_LOOP, s->ip);
        put_u32(ca, loop_bin::body, code_handle(r, s->ip));
    } else {
        put_u32(ca, loop_bin::body, 0);
        jump(r, s, 4);
    }
}

void inst_end_loop_bin(ii_req* r, ii_state* s) {
    uint8_t* ca = ii_slot_base(r, get_u32(s->ip, 4));
    if (ca == nullptr || s->reg[0] == nullptr) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    uint8_t* body = loop_body(r, s, ca, loop_bin::body);
    if (body == nullptr)
        return;
    uint32_t next = get_u32(s->reg[0], 0) + get_u32(ca, loop_bin::step);
    if (sign_diff(next, get_u32(ca, loop_bin::end)) == static_cast<int32_t>(get_u32(ca, loop_bin::dir))) {
        put_u32(ca, loop_bin::body, 0);
        NEXT_INST(LEN_END_LOOP, s->ip);
    } else {
        put_u32(s->reg[0], 0, next);
        s->ip = body;
    }
}

}  // namespace

void ii_install_ctl() {
    // Even opcode, relocation handler, working handler, record length; the
    // instructions without operands to relocate have one handler in both.
    ii_install(0, inst_loop_cnv, inst_loop_cnv, LEN_LOOP_CNV);                           // LOOP_CNV
    ii_install(2, rloc_beg_loop<inst_beg_loop_pd>, inst_beg_loop_pd, LEN_BEG_LOOP);      // BEG_LOOP_PD
    ii_install(4, rloc_beg_loop<inst_beg_loop_bin>, inst_beg_loop_bin, LEN_BEG_LOOP);    // BEG_LOOP_BIN
    ii_install(8, inst_set_addr_len, inst_set_addr_len, LEN_SET_ADDR_LEN);               // SET_ADDR_LEN
    ii_install(10, inst_end, inst_end, LEN_END);                                         // END
    ii_install(12, rloc_end_loop<inst_end_loop_pd>, inst_end_loop_pd, LEN_END_LOOP);     // END_LOOP_PD
    ii_install(14, rloc_end_loop<inst_end_loop_bin>, inst_end_loop_bin, LEN_END_LOOP);   // END_LOOP_BIN
    ii_install(16, inst_exit, inst_exit, LEN_EXIT);                                      // EXIT
    ii_install(18, rloc_gosub, inst_gosub, LEN_GOSUB);                                   // GOSUB
    ii_install(20, rloc_code<LEN_GOTO, 4, inst_goto>, inst_goto, LEN_GOTO);              // GOTO
    ii_install(22, inst_end, inst_end, LEN_END);                                         // END_STMT
    ii_install(24, rloc_overflow, inst_overflow, LEN_OVERFLOW);                          // OVERFLOW
    ii_install(30, inst_return, inst_return, LEN_RETURN);                                // RETURN
    ii_install(34, rloc_code<LEN_TIMEOUT, 4, inst_timeout>, inst_timeout, LEN_TIMEOUT);  // TIMEOUT
    ii_install(36, inst_exit_cond, inst_exit_cond, LEN_EXIT_COND);                       // EXIT_COND
    ii_install(38, rloc_code<LEN_BR_COND, 8, inst_br_cond>, inst_br_cond, LEN_BR_COND);  // BR_COND
    ii_install(42, inst_end_proc, inst_end_proc, LEN_END_PROC);                          // END_PROC
    ii_install(44, inst_logout, inst_logout, LEN_LOGOUT);                                // LOGOUT
    ii_install(46, inst_timeout_clr, inst_timeout_clr, LEN_TIMEOUT_CLR);                 // TIMEOUT_CLR
    ii_install(50, rloc_abort, inst_abort, LEN_ABORT);                                   // ABORT
    ii_install(80, rloc_code<LEN_TFC, 4, inst_tfc>, inst_tfc, LEN_TFC);                  // TFC
    ii_install(82, rloc_code<LEN_TFU, 4, inst_goto>, inst_goto, LEN_TFU);                // TFU
}
