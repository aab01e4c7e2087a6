// Control instructions: the ends of statements and blocks, jumps on the
// truth word, counted loops over packed and binary variables, GOSUB and
// RETURN, the OVERFLOW and TIMEOUT targets, and the statements that leave
// the process (EXIT, END_PROC, LOGOUT) or raise an error (ABORT).
#include <algorithm>
#include <cstring>
#include <new>

#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "interp/ii.h"
#include "interp/iipre.h"
#include "process/em.h"
#include "process/pi.h"
#include "values/pd.h"

namespace {
constexpr const char* MODULE = "IICTL";

// Operand layouts.  The record lengths are the opcode list's.
namespace code_op {  // GOTO, TFU, TIMEOUT, OVERFLOW, BNB: one code reference
constexpr std::size_t target = 4;
}  // namespace code_op
namespace tfc {
constexpr std::size_t target = 4;  // code reference: the next statement
constexpr std::size_t mask = 8;    // u32 condition mask of the statement
}  // namespace tfc
namespace br_cond {  // BR_COND and EXIT_COND
constexpr std::size_t level1 = 4;  // u8: the level-1 byte of the truth word that takes the branch
constexpr std::size_t target = 8;  // code reference (BR_COND)
}  // namespace br_cond
namespace logout {
constexpr std::size_t to_login = 4;  // u8: 0 passes the logout up
}  // namespace logout
namespace gosub {
constexpr std::size_t sub = 4;  // code reference of the subroutine
constexpr std::size_t ret = 8;  // code reference of the instruction after the GOSUB
}  // namespace gosub
namespace timeout {
constexpr std::size_t target = 4;  // code reference
constexpr std::size_t type = 8;    // u8 element type of register 1
constexpr std::size_t len = 9;     // u8 its length
constexpr std::size_t clamp = 10;  // u8: a negative binary value counts as 0
}  // namespace timeout
namespace abort_op {
constexpr std::size_t status = 4;  // u32
constexpr std::size_t text = 8;    // constant, 0 none
}  // namespace abort_op
namespace set_addr_len {
constexpr std::size_t reg = 4;  // register 1-4
constexpr std::size_t len = 5;  // u8
}  // namespace set_addr_len
namespace loop_cnv {
constexpr std::size_t reg = 4;      // register 1-4
constexpr std::size_t to_type = 5;  // u8: 5 to binary, else to packed
}  // namespace loop_cnv
namespace beg_loop {  // BEG_LOOP_PD and BEG_LOOP_BIN
constexpr std::size_t past = 4;  // code reference past the loop
constexpr std::size_t area = 8;  // data-area slot of the control area
}  // namespace beg_loop
namespace end_loop {  // END_LOOP_PD and END_LOOP_BIN
constexpr std::size_t area = 4;  // data-area slot of the control area
}  // namespace end_loop

constexpr uint16_t LEN_BEG_LOOP = ii_op_len(OP_BEG_LOOP_PD);
constexpr uint16_t LEN_END_LOOP = ii_op_len(OP_END_LOOP_PD);
static_assert(ii_op_len(OP_BEG_LOOP_BIN) == LEN_BEG_LOOP && ii_op_len(OP_END_LOOP_BIN) == LEN_END_LOOP);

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

// The relocations of the operand layouts that several instructions share.

// A code reference at `CODE`.
template <uint16_t LEN, std::size_t CODE>
bool rloc_code(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, LEN) && ii_rloc_code(r, s, s->ip + CODE);
}

// BEG_LOOP: the code reference past the loop and the control area, which
// holds the loop's control block of CA bytes.
template <uint32_t CA>
bool rloc_beg_loop(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, LEN_BEG_LOOP) && ii_rloc_code(r, s, s->ip + beg_loop::past) &&
           ii_rloc_slot(r, s, s->ip + beg_loop::area, CA);
}

// END_LOOP: the control area.
template <uint32_t CA>
bool rloc_end_loop(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, LEN_END_LOOP) && ii_rloc_slot(r, s, s->ip + end_loop::area, CA);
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
    uint32_t code = s->ip[logout::to_login] != 0 ? TRAP_LOGOUT : TRAP_PASS_UP;
    ii_unwind(r, s);
    os_jump(code);
}

// ---------------------------------------------------------------------------
// Jumps.
// ---------------------------------------------------------------------------

void inst_goto(ii_req* r, ii_state* s) { jump(r, s, code_op::target); }

// TFC: the statement is skipped unless every bit of the truth word is also
// set in its condition mask.
void inst_tfc(ii_req* r, ii_state* s) {
    uint32_t mask = get_u32(s->ip, tfc::mask);
    if ((s->truth | mask) != mask)
        jump(r, s, tfc::target);
    else
        ii_next(s, ii_op_len(OP_TFC));
}

void inst_br_cond(ii_req* r, ii_state* s) {
    if (ii_tf_level1(s->truth) == s->ip[br_cond::level1])
        jump(r, s, br_cond::target);
    else
        ii_next(s, ii_op_len(OP_BR_COND));
}

void inst_exit_cond(ii_req* r, ii_state* s) {
    if (ii_tf_level1(s->truth) == s->ip[br_cond::level1])
        end_block(r, s);
    else
        ii_next(s, ii_op_len(OP_EXIT_COND));
}

// ---------------------------------------------------------------------------
// GOSUB and RETURN.
// ---------------------------------------------------------------------------

void inst_gosub(ii_req* r, ii_state* s) {
    uint8_t* sub = code_at(r, s, gosub::sub);
    if (sub == nullptr)
        return;
    uint8_t* ret = code_at(r, s, gosub::ret);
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

bool rloc_gosub(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_GOSUB)) && ii_rloc_code(r, s, s->ip + gosub::sub) &&
           ii_rloc_code(r, s, s->ip + gosub::ret);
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
    uint32_t h = get_u32(s->ip, code_op::target);
    uint8_t* target = nullptr;
    if (h != 0 && (target = code_at(r, s, code_op::target)) == nullptr)
        return;
    s->overflow_target = target;
    ii_next(s, ii_op_len(OP_OVERFLOW));
}

bool rloc_overflow(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_OVERFLOW)) && ii_rloc_code(r, s, s->ip + code_op::target, true);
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
    uint8_t* target = code_at(r, s, timeout::target);
    if (target == nullptr)
        return;
    uint32_t secs = 0;
    if (s->reg[0] == nullptr ||
        !timeout_secs(s->reg[0], ip[timeout::type], ip[timeout::len], ip[timeout::clamp] != 0, &secs)) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    s->timeout_target = target;
    s->timeout_secs = secs;
    ii_next(s, ii_op_len(OP_TIMEOUT));
}

void inst_timeout_clr(ii_req*, ii_state* s) {
    s->timeout_target = nullptr;
    s->timeout_secs = 0xFFFFFFFF;
    ii_next(s, ii_op_len(OP_TIMEOUT_CLR));
}

void inst_abort(ii_req* r, ii_state* s) { ii_inst_err(s, r, get_u32(s->ip, abort_op::status)); }

bool rloc_abort(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_ABORT)) &&
           (get_u32(s->ip, abort_op::text) == 0 || ii_rloc_cnst(r, s, s->ip + abort_op::text));
}

// ---------------------------------------------------------------------------
// Registers.
// ---------------------------------------------------------------------------

void inst_set_addr_len(ii_req* r, ii_state* s) {
    int n;
    if (!reg_index(r, s, s->ip[set_addr_len::reg], "inst_set_addr_len()", &n))
        return;
    s->reg_len[n] = s->ip[set_addr_len::len];
    ii_next(s, ii_op_len(OP_SET_ADDR_LEN));
}

// Converts register n for a loop of the other kind: a packed value with its
// scale byte to a 32-bit binary value (target type 5), or a 32-bit binary
// value to a packed one with scale 0.
void inst_loop_cnv(ii_req* r, ii_state* s) {
    int n;
    if (!reg_index(r, s, s->ip[loop_cnv::reg], "inst_loop_cnv()", &n))
        return;
    const uint8_t* v = s->reg[n];
    const bool to_binary = s->ip[loop_cnv::to_type] == ELEM_BINARY;
    if (v == nullptr) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    // A packed variable is 8 bytes and its scale, a binary one 4 bytes.
    if (!ii_reg_room(r, s, n, to_binary ? 9 : 4))
        return;
    uint8_t out[9] = {};
    if (to_binary) {
        put_u32(out, 0, static_cast<uint32_t>(pd_to_int(v)));
    } else {
        pd_cvp(out, 8, static_cast<int32_t>(get_u32(v, 0)));
        out[8] = 0;
    }
    std::memcpy(s->work[n], out, sizeof out);
    s->reg[n] = s->work[n];
    s->reg_len[n] = 9;
    ii_next(s, ii_op_len(OP_LOOP_CNV));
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
    uint8_t* ca = ii_slot_base(r, get_u32(ip, beg_loop::area));
    pd_val start, end, step;
    uint8_t v8[8], e8[8], s8[8];
    for (int i = 0; i < 4; ++i)
        if (!ii_reg_room(r, s, i, s->reg_len[i]))
            return;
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
        ii_next(s, LEN_BEG_LOOP);
        put_u32(ca, loop_pd::body, code_handle(r, s->ip));
    } else {
        put_u32(ca, loop_pd::body, 0);
        jump(r, s, beg_loop::past);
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
    uint8_t* ca = ii_slot_base(r, get_u32(s->ip, end_loop::area));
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
            ii_next(s, LEN_END_LOOP);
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
        ii_next(s, LEN_END_LOOP);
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
    uint8_t* ca = ii_slot_base(r, get_u32(s->ip, beg_loop::area));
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
        ii_next(s, LEN_BEG_LOOP);
        put_u32(ca, loop_bin::body, code_handle(r, s->ip));
    } else {
        put_u32(ca, loop_bin::body, 0);
        jump(r, s, beg_loop::past);
    }
}

//
// The control area and the body are both found through the module's handle
// table, looked up once (ii_addr twice, on one copy).
void inst_end_loop_bin(ii_req* r, ii_state* s) {
    const em* m = r->p != nullptr ? r->p->module : nullptr;
    void* const* handles = m != nullptr ? m->handles.data() : nullptr;
    const std::size_t count = m != nullptr ? m->handles.size() : 0;
    const auto addr = [handles, count](uint32_t h) { return std::size_t{h} - 1 < count ? handles[h - 1] : nullptr; };
    auto* const* slot = static_cast<uint8_t* const*>(addr(get_u32(s->ip, end_loop::area)));
    uint8_t* ca = slot != nullptr ? *slot : nullptr;
    uint8_t* var = s->reg[0];
    if (ca == nullptr || var == nullptr) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    auto* body = static_cast<uint8_t*>(addr(get_u32(ca, loop_bin::body)));
    if (body == nullptr) {
        ii_inst_err(s, r, II_ST_NO_LOOP);
        return;
    }
    uint32_t next = get_u32(var, 0) + get_u32(ca, loop_bin::step);
    if (sign_diff(next, get_u32(ca, loop_bin::end)) == static_cast<int32_t>(get_u32(ca, loop_bin::dir))) {
        put_u32(ca, loop_bin::body, 0);
        ii_next(s, LEN_END_LOOP);
    } else {
        put_u32(var, 0, next);
        s->ip = body;
    }
}

// END_LOOP_BIN, pre-decoded: w[0] the slot handle of the control area.  The
// jump back to the body goes straight to the body's entry when the body lies
// in the same record.
ii_pre* pre_end_loop_bin(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    uint8_t* ca = ii_pre_slot_base(c, e->w[0]);
    uint8_t* var = s->reg[0];
    if (ca == nullptr || var == nullptr)
        return ii_pre_plain(r, s, e, c);
    auto* body = static_cast<uint8_t*>(ii_pre_addr(c, get_u32(ca, loop_bin::body)));
    if (body == nullptr)
        return ii_pre_plain(r, s, e, c);
    const uint32_t next = get_u32(var, 0) + get_u32(ca, loop_bin::step);
    if (sign_diff(next, get_u32(ca, loop_bin::end)) == static_cast<int32_t>(get_u32(ca, loop_bin::dir))) {
        put_u32(ca, loop_bin::body, 0);
        return e + 1;
    }
    put_u32(var, 0, next);
    return ii_pre_at(s, c, body);
}

// The load of the loop variable into register 1 and END_LOOP_BIN (or
// END_LOOP_PD, below) as one entry: ld[0] the load, w[0] the control area's slot handle.  The entry of
// the body is kept for the next pass (link_h its code handle, link the
// entry).
//
// The general form: every case, the first pass of a loop included.
constexpr uint16_t LOOP_STMT_SKIP = 3;  // the load, its length, the loop's end
[[gnu::noinline]] ii_pre* loop_stmt_any(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    uint8_t* var = ii_pre_load_addr(c, e->ld[0]);
    uint8_t* ca = ii_pre_slot_base(c, e->w[0]);
    if (ca == nullptr || var == nullptr)
        return ii_pre_plain(r, s, e, c);
    const uint32_t h = get_u32(ca, loop_bin::body);
    uint8_t* body = nullptr;
    if (h == 0 || h != e->link_h) {
        body = static_cast<uint8_t*>(ii_pre_addr(c, h));
        if (body == nullptr)
            return ii_pre_plain(r, s, e, c);
    }
    ii_pre_do_load(s, var, e->ld[0]);
    const uint32_t next = get_u32(var, 0) + get_u32(ca, loop_bin::step);
    if (sign_diff(next, get_u32(ca, loop_bin::end)) == static_cast<int32_t>(get_u32(ca, loop_bin::dir))) {
        put_u32(ca, loop_bin::body, 0);
        return e + e->skip;
    }
    put_u32(var, 0, next);
    if (body == nullptr)
        return e->link;
    ii_pre* to = ii_pre_at(s, c, body);
    if (to != nullptr) {
        e->link_h = h;
        e->link = to;
    }
    return to;
}

// The pass that every pass after the first of a loop takes: both handles in
// the table, both areas there, the body's entry the one kept.  The variable's
// add, the comparison with the end and the jump back are one step; nothing
// is changed before all of that is known, and the variable and the control
// area are left as END_LOOP_BIN leaves them.  The variable's and the control
// area's addresses are kept for the rest of the run (at[0], at[1]).  Cnst:
// the variable's load is of a constant (its handle names the bytes, not a
// slot).
// The variable's and the control area's addresses of a loop's end: kept in
// the entry for the rest of the run, else resolved through the table.
// False when either is not there.
template <bool Cnst>
inline bool loop_addrs(ii_pre* e, const ii_pre_ctx& c, uint8_t*& var, uint8_t*& ca) {
    var = e->at[0];
    ca = e->at[1];
    if (e->at_epoch == c.epoch) [[likely]]
        return true;
    void* const* const hs = c.handles;
    const std::size_t n = c.count;
    const std::size_t iv = std::size_t{e->ld[0].handle} - 1, ia = std::size_t{e->w[0]} - 1;
    if (iv >= n || ia >= n)
        return false;
    if constexpr (Cnst) {
        var = static_cast<uint8_t*>(hs[iv]);
    } else {
        auto* const* vs = static_cast<uint8_t* const*>(hs[iv]);
        var = vs != nullptr ? *vs : nullptr;
    }
    auto* const* as = static_cast<uint8_t* const*>(hs[ia]);
    ca = as != nullptr ? *as : nullptr;
    if (var == nullptr || ca == nullptr)
        return false;
    e->at[0] = var;
    e->at[1] = ca;
    e->at_epoch = c.epoch;
    return true;
}

// The pass that every pass after the first of a loop takes: both handles in
// the table, both areas there, the body's entry the one kept.  The variable's
// add, the comparison with the end and the jump back are one step; nothing
// is changed before all of that is known, and the variable and the control
// area are left as END_LOOP_BIN leaves them.  Cnst: the variable's load is
// of a constant (its handle names the bytes, not a slot).
// Own: the LD_LEN after the load names register 1 too (its usual form).
template <bool Cnst, bool Own>
ii_pre* pre_loop_stmt(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    uint8_t *var, *ca;
    if (!loop_addrs<Cnst>(e, c, var, ca)) [[unlikely]]
        return loop_stmt_any(r, s, e, c);
    const uint32_t h = get_u32(ca, loop_bin::body);
    if (h != e->link_h || h == 0) [[unlikely]]
        return loop_stmt_any(r, s, e, c);
    const uint16_t len = e->ld[0].len;
    s->reg[0] = var;  // the load is of register 1 (ld[0].reg 0)
    if constexpr (Own) {
        s->reg_len[0] = len;
    } else {
        const uint8_t len_reg = e->ld[0].len_reg;
        s->reg_len[0] = 0;
        s->reg_len[len_reg] = len;
    }
    const uint32_t next = get_u32(var, 0) + get_u32(ca, loop_bin::step);
    if (sign_diff(next, get_u32(ca, loop_bin::end)) == static_cast<int32_t>(get_u32(ca, loop_bin::dir))) [[unlikely]] {
        put_u32(ca, loop_bin::body, 0);
        return e + LOOP_STMT_SKIP;
    }
    put_u32(var, 0, next);
    return e->link;
}

// The same statement over a packed variable (END_LOOP_PD): the entry takes
// the case of one scale (or of scale 0 throughout) whose sum fits, as
// inst_end_loop_pd does first; every other case goes to the plain handler.
// The general form, the first pass of a loop included.
[[gnu::noinline]] ii_pre* loop_pd_stmt_any(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    uint8_t* var = ii_pre_load_addr(c, e->ld[0]);
    uint8_t* ca = ii_pre_slot_base(c, e->w[0]);
    if (ca == nullptr || var == nullptr)
        return ii_pre_plain(r, s, e, c);
    const uint32_t h = get_u32(ca, loop_pd::body);
    auto* body = static_cast<uint8_t*>(ii_pre_addr(c, h));
    const int vs = var[8], es = ca[loop_pd::end_scale], ss = ca[loop_pd::step_scale];
    uint8_t sum[8];
    std::memcpy(sum, var, 8);
    if (body == nullptr || !((ca[loop_pd::all_zero] != 0 && vs == 0) || (vs == ss && ss == es)) ||
        pd_add8(sum, ca + loop_pd::step) != 1)
        return ii_pre_plain(r, s, e, c);
    ii_pre_do_load(s, var, e->ld[0]);
    if (pd_cmp8(sum, ca + loop_pd::end) == static_cast<int8_t>(ca[loop_pd::dir])) {
        put_u32(ca, loop_pd::body, 0);
        return e + LOOP_STMT_SKIP;
    }
    std::memcpy(var, sum, 8);
    ii_pre* to = ii_pre_at(s, c, body);
    if (to != nullptr) {
        e->link_h = h;
        e->link = to;
    }
    return to;
}
template <bool Cnst>
ii_pre* pre_loop_pd_stmt(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    uint8_t *var, *ca;
    if (!loop_addrs<Cnst>(e, c, var, ca)) [[unlikely]]
        return loop_pd_stmt_any(r, s, e, c);
    const uint32_t h = get_u32(ca, loop_pd::body);
    const int vs = var[8];
    if (h != e->link_h || h == 0 ||
        !((ca[loop_pd::all_zero] != 0 && vs == 0) || (vs == ca[loop_pd::step_scale] && vs == ca[loop_pd::end_scale])))
        [[unlikely]]
        return loop_pd_stmt_any(r, s, e, c);
    uint8_t sum[8];
    std::memcpy(sum, var, 8);
    if (pd_add8(sum, ca + loop_pd::step) != 1) [[unlikely]]
        return ii_pre_plain(r, s, e, c);
    s->reg[0] = var;  // the load is of register 1 (ld[0].reg 0)
    s->reg_len[0] = 0;
    s->reg_len[e->ld[0].len_reg] = e->ld[0].len;
    if (pd_cmp8(sum, ca + loop_pd::end) == static_cast<int8_t>(ca[loop_pd::dir])) [[unlikely]] {
        put_u32(ca, loop_pd::body, 0);
        return e + LOOP_STMT_SKIP;
    }
    std::memcpy(var, sum, 8);
    return e->link;
}
ii_pre_fn pre_decode_loop_stmt(ii_pre& e, const uint8_t* end) {
    const std::size_t n = ii_pre_decode_load(e.ip, end, e.ld[0]);
    const uint8_t* p = e.ip + n;
    if (n == 0 || e.ld[0].reg != 0 || p + 4 > end || ii_opcode(p) >= II_OPCODES)
        return nullptr;
    const ii_handler h = ii_dispatch[ii_opcode(p)];
    if (h != inst_end_loop_bin && h != inst_end_loop_pd)
        return nullptr;
    e.w[0] = get_u32(p, end_loop::area);
    e.skip = LOOP_STMT_SKIP;
    if (h == inst_end_loop_pd)
        return e.ld[0].cnst != 0 ? pre_loop_pd_stmt<true> : pre_loop_pd_stmt<false>;
    if (e.ld[0].len_reg == 0)
        return e.ld[0].cnst != 0 ? pre_loop_stmt<true, true> : pre_loop_stmt<false, true>;
    return e.ld[0].cnst != 0 ? pre_loop_stmt<true, false> : pre_loop_stmt<false, false>;
}
ii_pre_fn pre_decode_end_loop_bin(ii_pre& e, const uint8_t*) {
    if (ii_dispatch[e.op] != inst_end_loop_bin)
        return nullptr;
    e.w[0] = get_u32(e.ip, end_loop::area);
    return pre_end_loop_bin;
}

}  // namespace

void ii_install_ctl() {
    // Opcode, relocation handler, working handler; the instructions without
    // operands to relocate have one handler in both.
    ii_install(OP_LOOP_CNV, inst_loop_cnv, inst_loop_cnv);
    ii_install(OP_BEG_LOOP_PD, rloc_beg_loop<loop_pd::size>, inst_beg_loop_pd);
    ii_install(OP_BEG_LOOP_BIN, rloc_beg_loop<loop_bin::size>, inst_beg_loop_bin);
    ii_install(OP_SET_ADDR_LEN, inst_set_addr_len, inst_set_addr_len);
    ii_install(OP_END, inst_end, inst_end);
    ii_install(OP_END_LOOP_PD, rloc_end_loop<loop_pd::size>, inst_end_loop_pd);
    ii_install(OP_END_LOOP_BIN, rloc_end_loop<loop_bin::size>, inst_end_loop_bin);
    ii_pre_install(OP_END_LOOP_BIN, pre_decode_end_loop_bin);
    ii_pre_install_stmt(pre_decode_loop_stmt);
    ii_install(OP_EXIT, inst_exit, inst_exit);
    ii_install(OP_GOSUB, rloc_gosub, inst_gosub);
    ii_install(OP_GOTO, rloc_code<ii_op_len(OP_GOTO), code_op::target>, inst_goto);
    ii_install(OP_END_STMT, inst_end, inst_end);
    ii_install(OP_OVERFLOW, rloc_overflow, inst_overflow);
    ii_install(OP_RETURN, inst_return, inst_return);
    ii_install(OP_TIMEOUT, rloc_code<ii_op_len(OP_TIMEOUT), timeout::target>, inst_timeout);
    ii_install(OP_EXIT_COND, inst_exit_cond, inst_exit_cond);
    ii_install(OP_BR_COND, rloc_code<ii_op_len(OP_BR_COND), br_cond::target>, inst_br_cond);
    ii_install(OP_END_PROC, inst_end_proc, inst_end_proc);
    ii_install(OP_LOGOUT, inst_logout, inst_logout);
    ii_install(OP_TIMEOUT_CLR, inst_timeout_clr, inst_timeout_clr);
    ii_install(OP_ABORT, rloc_abort, inst_abort);
    ii_install(OP_TFC, rloc_code<ii_op_len(OP_TFC), tfc::target>, inst_tfc);
    ii_install(OP_TFU, rloc_code<ii_op_len(OP_TFU), code_op::target>, inst_goto);
}
