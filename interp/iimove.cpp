// Registers, moves and value conversions: the loaders that point the four
// operand registers at constants, data areas, occurrences, summary,
// accumulator and scan fields and set their lengths; the moves between
// register 2 (source) and register 1 (target) by element kind (alpha,
// packed with a fixed scale, variable packed of 8 bytes and a scale byte,
// binary and logic); the null-default move; and the alpha, numeric and logic
// text conversions of SET.
#include <algorithm>
#include <cstring>

#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "interp/iidbg.h"
#include "interp/iipre.h"
#include "process/em.h"
#include "process/pi.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {
constexpr const char* MODULE = "IIMOVE";

// Length statuses of LD_LEN_PD_VAR and LD_LEN_BIN.
constexpr uint32_t ST_LEN_BELOW_MIN = II_ST_LEN_LOW;
constexpr uint32_t ST_LEN_ABOVE_MAX = II_ST_LEN_HIGH;

constexpr std::size_t PD_WORK = 16;  // packed work values: 31 digits
constexpr std::size_t VAR_DIGITS = 15;  // digits of the 8 bytes of a variable packed value
constexpr std::size_t SUM_ENTRY = 28;   // summary table entries
constexpr std::size_t ACC_ENTRY = 9;    // accumulators (variable packed)
// The values an occurrence or a length is read from: a variable packed
// value (8 bytes and its scale), or a 4-byte binary one.
constexpr uint32_t VAR_PD = 9, BIN_VALUE = 4;
constexpr std::size_t MASK_MAX = 60;

// The register of an instruction of a family of four (CNST_1 to CNST_4,
// ...): its opcode's distance from the first one's.
// Only the handlers of the pair's own opcodes call it, so the opcode is
// never below the first.
int reg_of(const uint8_t* ip, ii_op first) { return static_cast<int>((ii_opcode(ip) - unsigned{first}) / 2); }

// The four instructions of such a family have one length.
constexpr bool same_len4(ii_op first) {
    for (uint16_t k = 2; k < 8; k += 2)
        if (ii_op_len(static_cast<ii_op>(first + k)) != ii_op_len(first))
            return false;
    return true;
}
static_assert(same_len4(OP_CNST_1) && same_len4(OP_IRA_1) && same_len4(OP_IRA_OCC_1) && same_len4(OP_LD_LEN1) &&
              same_len4(OP_LD_LEN_PD_VAR1) && same_len4(OP_LD_LEN_BIN1));

// Operand layouts of the instructions whose handlers read one or two
// operands; the longer layouts are beside their handlers.
namespace cnst_op {
constexpr std::size_t value = 4;  // CNST_n: constant
}  // namespace cnst_op
namespace ira_op {
constexpr std::size_t area = 4;  // IRA_n: data-area slot
}  // namespace ira_op
namespace ira_sum {
constexpr std::size_t entry = 4;  // u32 entry of the summary table
constexpr std::size_t reg = 8;    // register 1-4
}  // namespace ira_sum
namespace ira_bucket {
constexpr std::size_t reg = 4;
}  // namespace ira_bucket
namespace ira_scan {
constexpr std::size_t reg = 4;
constexpr std::size_t ofs = 6;  // u16 offset in the scan record
}  // namespace ira_scan
namespace ld_len {
constexpr std::size_t len = 4;  // u16
}  // namespace ld_len
namespace nop_091 {
constexpr std::size_t ofs = 4;  // u32
constexpr std::size_t reg = 8;
}  // namespace nop_091
namespace move_char {  // MOVE_CHAR, MOVE_CHAR_PAD and MOVE_VAR_CHAR
constexpr std::size_t len = 4;  // u16
constexpr std::size_t pad = 6;  // u16 blanks after the copy (MOVE_CHAR_PAD)
}  // namespace move_char
namespace nop_092 {
constexpr std::size_t len = 4;   // u32
constexpr std::size_t src = 8;   // u32 offset in register 2; 0xFFFFFFFF blanks
constexpr std::size_t dst = 12;  // u32 offset in register 1
}  // namespace nop_092
namespace move_pd {
constexpr std::size_t src_len = 4;  // u16
constexpr std::size_t tgt_len = 6;  // u16
}  // namespace move_pd
namespace move_pd_shft {
constexpr std::size_t src_len = 4;  // u32
constexpr std::size_t tgt_len = 8;  // u32
constexpr std::size_t shift = 12;   // i32 digits
}  // namespace move_pd_shft
namespace move_fix_var {
constexpr std::size_t tgt_len = 4;    // u16
constexpr std::size_t tgt_scale = 6;  // u16
}  // namespace move_fix_var
namespace move_var_fix {
constexpr std::size_t scale = 4;    // u8 the source's scale
constexpr std::size_t src_len = 5;  // u8
}  // namespace move_var_fix
namespace move_pd_char {
constexpr std::size_t tgt_scale = 4;  // u16
constexpr std::size_t len = 6;        // u16 text length
constexpr std::size_t reg = 8;        // register 1-4
}  // namespace move_pd_char
namespace cnv_pd {
constexpr std::size_t is_signed = 4;  // 1 or '1' signed
constexpr std::size_t width = 5;      // 1, 2 or 4
constexpr std::size_t reg = 6;
}  // namespace cnv_pd
namespace cmprs_bin {
constexpr std::size_t width = 4;
constexpr std::size_t is_signed = 5;
}  // namespace cmprs_bin
namespace move_bin_log {
constexpr std::size_t flag = 4;   // u8: true can be 1
constexpr std::size_t scale = 5;  // u8 0-9
}  // namespace move_bin_log
namespace move_fix_log {
constexpr std::size_t tgt_len = 4;  // u32
constexpr std::size_t flag = 8;     // u32: true can be 1
constexpr std::size_t shift = 12;   // i32 digits
}  // namespace move_fix_log
namespace bin_to_log {
constexpr std::size_t width = 4;
}  // namespace bin_to_log

// The one-character moves (MOVE_LOG, MOVE_VAR_LOG, LOG_TO_ALP, ALP_TO_LOG)
// have no operands.
constexpr uint16_t LEN_LOG = ii_op_len(OP_MOVE_LOG);
static_assert(ii_op_len(OP_MOVE_VAR_LOG) == LEN_LOG && ii_op_len(OP_LOG_TO_ALP) == LEN_LOG &&
              ii_op_len(OP_ALP_TO_LOG) == LEN_LOG);

bool fail(ii_req* r, ii_state* s, uint32_t status) {
    ii_inst_err(s, r, status);
    return false;
}

// An impossible operand (a register number outside 1 to 4, a width other
// than 1, 2 or 4) means the module is inconsistent: the fatal report with
// the handler's text, then the block is unwound.  It is not an overflow, so
// an OVERFLOW target must not catch it and carry on.
bool fatal(ii_req* r, ii_state* s, const char* text) {
    os_report(MODULE, __LINE__, "%s", text);
    return fail(r, s, II_ST_BAD_CNV);
}

// A register number operand (1 to 4) as an index.
bool reg_index(ii_req* r, ii_state* s, uint8_t n, const char* who, int* out) {
    if (n < 1 || n > 4) {
        os_report(MODULE, __LINE__, "%s - unexpected case switch", who);
        return fail(r, s, II_ST_BAD_CNV);
    }
    *out = n - 1;
    return true;
}

// The bound of register i for a loader that moves it or sets its length:
// the room behind it when known, else its length when that is set; -1 none.
int64_t reg_bound(const ii_req* r, const ii_state* s, int i) {
    int64_t room = ii_room_at(r, s, s->reg[i]);
    if (room < 0 && s->reg_len[i] != 0)
        room = s->reg_len[i];
    return room;
}

// Register i is set and n bytes of it may be read or written: within its
// length when that is set and within the memory it points into when that is
// known.  Otherwise instruction error 300540.
bool reg_ok(ii_req* r, ii_state* s, int i, uint64_t n) {
    if (s->reg[i] == nullptr || (s->reg_len[i] != 0 && n > s->reg_len[i]))
        return fail(r, s, II_ST_OVERFLOW);
    const int64_t room = ii_room_at(r, s, s->reg[i]);
    if (room >= 0 && n > static_cast<uint64_t>(room))
        return fail(r, s, II_ST_OVERFLOW);
    return true;
}

// The value in the data area behind the slot operand at `off`, of n bytes.
const uint8_t* slot_value(ii_req* r, ii_state* s, std::size_t off, std::size_t n) {
    const uint8_t* v = ii_slot_base(r, get_u32(s->ip, off));
    const int64_t room = v != nullptr ? ii_room_at(r, s, v) : -1;
    if (v == nullptr || (room >= 0 && static_cast<uint64_t>(room) < n)) {
        fail(r, s, II_ST_OVERFLOW);
        return nullptr;
    }
    return v;
}

bool is_signed_flag(uint8_t f) { return f == 1 || f == '1'; }

// A binary value of 1, 2 or 4 bytes.
int64_t get_bin(const uint8_t* p, int width, bool sign) {
    switch (width) {
    case 1: return sign ? int64_t{static_cast<int8_t>(p[0])} : int64_t{p[0]};
    case 2: return sign ? int64_t{get_i16(p, 0)} : int64_t{get_u16(p, 0)};
    default: return sign ? int64_t{get_i32(p, 0)} : int64_t{get_u32(p, 0)};
    }
}

// Significant digits of a packed value (0 for zero).
std::size_t pd_digits(const uint8_t* a, std::size_t n) {
    for (std::size_t i = 2 * n - 1; i-- > 0;)
        if (pd_digit(a, n, i) != 0)
            return i + 1;
    return 0;
}

// A variable packed value from a 16-byte work value: more than 15
// significant digits drop the excess from the decimals (only when there are
// that many decimals), then the 8 bytes and the scale byte.
bool store_var(uint8_t* dst, uint8_t* w, int scale) {
    const std::size_t d = pd_digits(w, PD_WORK);
    if (d > VAR_DIGITS) {
        const int excess = static_cast<int>(d - VAR_DIGITS);
        if (excess > scale || pd_shift(w, PD_WORK, -excess) != 1)
            return false;
        scale -= excess;
    }
    if (scale < 0 || scale > 255 || pd_set(dst, 8, w, PD_WORK) != 1)
        return false;
    dst[8] = static_cast<uint8_t>(scale);
    return true;
}

// The relocation of an instruction of `Len` bytes whose one relocated
// operand is the data-area slot at `Area`, of an area of at least `Room`
// bytes (the value the instruction reads from it).
template <uint16_t Len, std::size_t Area, uint32_t Room = 0>
bool rloc_slot(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, Len) && ii_rloc_slot(r, s, s->ip + Area, Room);
}

// ---------------------------------------------------------------------------
// Register loaders.
// ---------------------------------------------------------------------------

// A register loaded with a new value forgets the length it had: a length
// load of an earlier statement (the 9 bytes of a packed loop variable that
// BEG LOOP sets) says nothing about the new value and must not bound the
// moves that follow.  The compiler puts the length load of a value after
// its register load, so a length that belongs to the value is set again.

// CNST_1 to CNST_4: register n := the constant.
void inst_cnst(ii_req* r, ii_state* s) {
    const int n = reg_of(s->ip, OP_CNST_1);
    s->reg[n] = ii_bytes(r, get_u32(s->ip, cnst_op::value));
    s->reg_len[n] = 0;
    ii_next(s, ii_op_len(OP_CNST_1));
}
bool rloc_cnst(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_CNST_1)) && ii_rloc_cnst(r, s, s->ip + cnst_op::value);
}

void inst_ld_len(ii_req*, ii_state* s);

// The instructions that the register loads before them are for: a straight
// run of loads goes on into one of them.
bool uses_loaded(uint16_t op) {
    switch (ii_op_even(op)) {
    case OP_COMPUTE_OPRND: case OP_IF_STR_EQ: case OP_END_LOOP_BIN: case OP_END_LOOP_PD:
        return true;
    default:
        return false;
    }
}

// IRA_1 to IRA_4: register n := the current base of the data area.  The
// compiler follows nearly every IRA with the LD_LEN of its register, and
// loads the registers of an instruction one after the other: the loads with
// their lengths, and the instruction they are for, run as one step of the
// loop.
//
// The run is worked on a copy of the instruction pointer and of the module's
// handle table (nothing a load does can change either), written back once.
void inst_ira(ii_req* r, ii_state* s) {
    const em* m = r->p != nullptr ? r->p->module : nullptr;
    void* const* handles = m != nullptr ? m->handles.data() : nullptr;
    const std::size_t count = m != nullptr ? m->handles.size() : 0;
    const bool quiet = ii_trace_file == nullptr && dbg_mode == 0;
    constexpr uint16_t ira_len = (ii_op_len(OP_IRA_1) + 3) & ~3u, ld_len_len = (ii_op_len(OP_LD_LEN1) + 3) & ~3u;
    uint8_t* ip = s->ip;
    for (;;) {
        // ii_slot_base on the copy: handle 0 wraps to the largest index.
        const std::size_t i = std::size_t{get_u32(ip, ira_op::area)} - 1;
        auto* const* slot = i < count ? static_cast<uint8_t* const*>(handles[i]) : nullptr;
        const int n = reg_of(ip, OP_IRA_1);
        s->reg[n] = slot != nullptr ? *slot : nullptr;
        s->reg_len[n] = 0;
        ip += ira_len;
        uint16_t op = ii_opcode(ip);
        if (!quiet || op >= II_OPCODES || ii_dispatch[op] != inst_ld_len) {
            s->ip = ip;
            return;
        }
        s->reg_len[reg_of(ip, OP_LD_LEN1)] = get_u16(ip, ld_len::len);
        ip += ld_len_len;
        op = ii_opcode(ip);
        if (op >= II_OPCODES || ii_dispatch[op] != inst_ira)
            break;
    }
    s->ip = ip;
    if (uses_loaded(ii_opcode(ip)))
        ii_step(r, s);
}

// IRA_OCC_1 to IRA_OCC_4: register n := occurrence k of the array at the
// base of the data area.  The occurrence is a compiled constant, but it
// still never points the register before the area or past its end.
namespace ira_occ {
constexpr std::size_t area = 4, size = 8, occ = 12;
constexpr uint16_t len = ii_op_len(OP_IRA_OCC_1);
}  // namespace ira_occ
void inst_ira_occ(ii_req* r, ii_state* s) {
    uint8_t* base = ii_slot_base(r, get_u32(s->ip, ira_occ::area));
    const uint64_t size = get_u32(s->ip, ira_occ::size);
    const uint16_t occ = get_u16(s->ip, ira_occ::occ);
    if (base == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    const int64_t room = ii_room_at(r, s, base);
    if (occ < 1 || (room >= 0 && occ * size > static_cast<uint64_t>(room))) {
        fail(r, s, II_ST_BAD_OCC);
        return;
    }
    const int n = reg_of(s->ip, OP_IRA_OCC_1);
    s->reg[n] = base + (occ - 1) * size;
    s->reg_len[n] = 0;
    ii_next(s, ira_occ::len);
}
// Occurrences 1 to k of the array lie in its area.  Occurrence 0, or an
// array longer than any area, asks for more room than any area has.
bool rloc_ira_occ(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, ira_occ::len))
        return false;
    const uint64_t reach = uint64_t{get_u16(s->ip, ira_occ::occ)} * get_u32(s->ip, ira_occ::size);
    const uint32_t room = reach == 0 || reach > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(reach);
    return ii_rloc_slot(r, s, s->ip + ira_occ::area, room);
}

// OCC_PD, OCC_BIN: the register named by the operand advances to
// occurrence k, read from a data area.  k below 1, above a given maximum,
// or reaching past the memory the register points into is error 102710.
namespace occ_op {
constexpr std::size_t area = 4, size = 8, max = 12, reg = 14;
constexpr uint16_t len = ii_op_len(OP_OCC_PD);
static_assert(ii_op_len(OP_OCC_BIN) == len);
}  // namespace occ_op
void occ_advance(ii_req* r, ii_state* s, __int128 occ, const char* who) {
    int i = 0;
    if (!reg_index(r, s, s->ip[occ_op::reg], who, &i))
        return;
    const uint64_t size = get_u32(s->ip, occ_op::size);
    const uint16_t max = get_u16(s->ip, occ_op::max);
    if (s->reg[i] == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    const int64_t bound = reg_bound(r, s, i);
    if (occ < 1 || (max != 0 && occ > max) || occ > 0xFFFFFFFF ||
        (bound >= 0 && static_cast<uint64_t>(occ) * size > static_cast<uint64_t>(bound))) {
        fail(r, s, II_ST_BAD_OCC);
        return;
    }
    s->reg[i] += (static_cast<uint64_t>(occ) - 1) * size;
    ii_next(s, occ_op::len);
}
void inst_occ_pd(ii_req* r, ii_state* s) {
    const uint8_t* v = slot_value(r, s, occ_op::area, VAR_PD);
    if (v == nullptr)
        return;
    // The decimals are dropped, not rounded: occurrence 2.9 is the second.
    uint8_t w[8];
    std::memcpy(w, v, 8);
    pd_shift_trunc(w, 8, -static_cast<int>(v[8]));
    __int128 occ = 0;
    pd_to_i128(w, 8, &occ);
    occ_advance(r, s, occ, "inst_occ_pd()");
}
void inst_occ_bin(ii_req* r, ii_state* s) {
    const uint8_t* v = slot_value(r, s, occ_op::area, BIN_VALUE);
    if (v == nullptr)
        return;
    occ_advance(r, s, get_i32(v, 0), "inst_occ_bin()");
}

// IRA_SUM: register := entry k of the process's summary table.
void inst_ira_sum(ii_req* r, ii_state* s) {
    int i = 0;
    if (!reg_index(r, s, s->ip[ira_sum::reg], "inst_ira_sum()", &i))
        return;
    auto* table = static_cast<uint8_t*>(r->p != nullptr ? r->p->summary : nullptr);
    if (table == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    s->reg[i] = table + uint64_t{get_u32(s->ip, ira_sum::entry)} * SUM_ENTRY;
    ii_next(s, ii_op_len(OP_IRA_SUM));
}

// IRA_BUCKET: the register holds a descriptor of two handles, a block and
// an optional table; the block's second and third words are the handle of
// a base and an index.  With a table the register becomes the accumulator
// of the process's current level, else the one of the index.
void inst_ira_bucket(ii_req* r, ii_state* s) {
    int i = 0;
    if (!reg_index(r, s, s->ip[ira_bucket::reg], "inst_ira_bucket()", &i))
        return;
    if (!reg_ok(r, s, i, 8))
        return;
    const uint8_t* desc = s->reg[i];
    const uint8_t* blk = ii_bytes(r, get_u32(desc, 0));
    if (blk == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    uint8_t* at = nullptr;
    if (uint8_t* table = ii_bytes(r, get_u32(desc, 4)); table != nullptr) {
        at = table + ACC_ENTRY * uint64_t{r->p->level};
    } else if (uint8_t* base = ii_bytes(r, get_u32(blk, 4)); base != nullptr) {
        at = base + ACC_ENTRY * uint64_t{get_u32(blk, 8)};
    }
    if (at == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    s->reg[i] = at;
    ii_next(s, ii_op_len(OP_IRA_BUCKET));
}

// IRA_SCAN: register := the current scan record plus an offset.
void inst_ira_scan(ii_req* r, ii_state* s) {
    int i = 0;
    if (!reg_index(r, s, s->ip[ira_scan::reg], "inst_ira_scan()", &i))
        return;
    if (r->p == nullptr || r->p->scan_rec == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    s->reg[i] = r->p->scan_rec + get_u16(s->ip, ira_scan::ofs);
    ii_next(s, ii_op_len(OP_IRA_SCAN));
}

// LD_LEN1 to LD_LEN4: the length of register n.
void inst_ld_len(ii_req*, ii_state* s) {
    s->reg_len[reg_of(s->ip, OP_LD_LEN1)] = get_u16(s->ip, ld_len::len);
    ii_next(s, ii_op_len(OP_LD_LEN1));
}

// LD_LEN_PD_VAR1-4, LD_LEN_BIN1-4: the length of register n from a value.
// Besides the operand's bounds, the length never reaches past the memory
// the register points into (its area, or its current length when the
// module has no area sizes): a zero maximum does not mean "any".
namespace ld_len_v {
constexpr std::size_t area = 4, min = 8, max = 10;
constexpr uint16_t len = ii_op_len(OP_LD_LEN_PD_VAR1);
static_assert(ii_op_len(OP_LD_LEN_BIN1) == len);
}  // namespace ld_len_v
void set_len(ii_req* r, ii_state* s, int i, int64_t n) {
    const uint16_t min = get_u16(s->ip, ld_len_v::min);
    const uint16_t max = get_u16(s->ip, ld_len_v::max);
    if (n < 0 || n < min) {
        fail(r, s, ST_LEN_BELOW_MIN);
        return;
    }
    const int64_t bound = s->reg[i] != nullptr ? reg_bound(r, s, i) : -1;
    if ((max != 0 && n > max) || (bound >= 0 && n > bound)) {
        fail(r, s, ST_LEN_ABOVE_MAX);
        return;
    }
    s->reg_len[i] = static_cast<uint16_t>(std::min<int64_t>(n, 65535));
    ii_next(s, ld_len_v::len);
}
void inst_ld_len_pd(ii_req* r, ii_state* s) {
    const uint8_t* v = slot_value(r, s, ld_len_v::area, VAR_PD);
    if (v == nullptr)
        return;
    set_len(r, s, reg_of(s->ip, OP_LD_LEN_PD_VAR1), pd_to_int(v));
}
void inst_ld_len_bin(ii_req* r, ii_state* s) {
    const uint8_t* v = slot_value(r, s, ld_len_v::area, BIN_VALUE);
    if (v == nullptr)
        return;
    set_len(r, s, reg_of(s->ip, OP_LD_LEN_BIN1), get_i32(v, 0));
}

// NOP_091: the register named by the operand advances by an offset, at
// most to the end of the memory it points into.
void inst_nop_091(ii_req* r, ii_state* s) {
    int i = 0;
    if (!reg_index(r, s, s->ip[nop_091::reg], "inst_nop_091()", &i))
        return;
    const uint32_t ofs = get_u32(s->ip, nop_091::ofs);
    if (s->reg[i] == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    const int64_t room = ii_room_at(r, s, s->reg[i]);
    if (room >= 0 && ofs > room) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    s->reg[i] += ofs;
    ii_next(s, ii_op_len(OP_NOP_091));
}

// ---------------------------------------------------------------------------
// SET_IF_NULL.
// ---------------------------------------------------------------------------

namespace if_null {
constexpr std::size_t tgt_len = 4, dflt = 8, dflt_kind = 12, cmp_len = 14, pattern = 16, pattern_kind = 20,
                      code = 24;
constexpr uint16_t len = ii_op_len(OP_SET_IF_NULL);
}  // namespace if_null

// When register 2 holds the null pattern, the default goes into register 1
// and the code jumps; a default or pattern reference of none means register
// 3 or register 4.
void inst_set_if_null(ii_req* r, ii_state* s) {
    const uint32_t tlen = get_u32(s->ip, if_null::tgt_len);
    const uint16_t clen = get_u16(s->ip, if_null::cmp_len);
    const uint32_t dh = get_u32(s->ip, if_null::dflt);
    const uint32_t ph = get_u32(s->ip, if_null::pattern);
    const uint8_t* dflt = dh != 0 ? ii_bytes(r, dh) : s->reg[2];
    const uint8_t* pattern = ph != 0 ? ii_bytes(r, ph) : s->reg[3];
    if (dflt == nullptr || pattern == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    if (!reg_ok(r, s, 1, clen) || (ph == 0 && !reg_ok(r, s, 3, clen)))
        return;
    if (std::memcmp(s->reg[1], pattern, clen) != 0) {
        ii_next(s, if_null::len);
        return;
    }
    if (!reg_ok(r, s, 0, tlen) || (dh == 0 && !reg_ok(r, s, 2, tlen)))
        return;
    uint8_t* target = ii_bytes(r, get_u32(s->ip, if_null::code));
    if (target == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    std::memmove(s->reg[0], dflt, tlen);
    s->ip = target;
}
// The default is copied over the target's length, the pattern compared
// over the comparison's.
bool rloc_set_if_null(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    return ii_rloc_fits(r, s, if_null::len) &&
           ii_rloc_ref(r, s, ip + if_null::dflt, ip[if_null::dflt_kind], get_u32(ip, if_null::tgt_len)) &&
           ii_rloc_ref(r, s, ip + if_null::pattern, ip[if_null::pattern_kind], get_u16(ip, if_null::cmp_len)) &&
           ii_rloc_code(r, s, ip + if_null::code);
}

// ---------------------------------------------------------------------------
// Moves: register 1 the target, register 2 the source.
// ---------------------------------------------------------------------------

// MOVE_CHAR: copies the length.
void inst_move_char(ii_req* r, ii_state* s) {
    const uint16_t n = get_u16(s->ip, move_char::len);
    if (!reg_ok(r, s, 0, n) || !reg_ok(r, s, 1, n))
        return;
    std::memmove(s->reg[0], s->reg[1], n);
    ii_next(s, ii_op_len(OP_MOVE_CHAR));
}

// MOVE_CHAR_PAD: copies, then blanks.
void inst_move_char_pad(ii_req* r, ii_state* s) {
    const uint16_t n = get_u16(s->ip, move_char::len);
    const uint16_t pad = get_u16(s->ip, move_char::pad);
    if (!reg_ok(r, s, 0, uint32_t{n} + pad) || !reg_ok(r, s, 1, n))
        return;
    std::memmove(s->reg[0], s->reg[1], n);
    std::memset(s->reg[0] + n, ' ', pad);
    ii_next(s, ii_op_len(OP_MOVE_CHAR_PAD));
}

// NOP_092: copies a part of register 2 into a part of register 1, or blanks
// the part of register 1.
void inst_nop_092(ii_req* r, ii_state* s) {
    const uint64_t n = get_u32(s->ip, nop_092::len);
    const uint32_t src = get_u32(s->ip, nop_092::src);
    const uint64_t dst = get_u32(s->ip, nop_092::dst);
    if (!reg_ok(r, s, 0, dst + n) || (src != 0xFFFFFFFF && !reg_ok(r, s, 1, uint64_t{src} + n)))
        return;
    if (src == 0xFFFFFFFF)
        std::memset(s->reg[0] + dst, ' ', n);
    else
        std::memmove(s->reg[0] + dst, s->reg[1] + src, n);
    ii_next(s, ii_op_len(OP_NOP_092));
}

bool pd_len_ok(uint64_t n) { return n >= 1 && n <= PD_WORK; }

// The target and source lengths of a packed move: each of 1 to 16 bytes
// (else an overflow), and within registers 1 and 2.
bool pd_move_ok(ii_req* r, ii_state* s, uint64_t tl, uint64_t sl) {
    if (!pd_len_ok(sl) || !pd_len_ok(tl))
        return fail(r, s, II_ST_OVERFLOW);
    return reg_ok(r, s, 0, tl) && reg_ok(r, s, 1, sl);
}

// A packed value of n bytes shifted by a number of digits into a packed
// target of tl bytes, through a 16-byte work value; false when it does not
// fit.
bool pd_rescale(uint8_t* dst, uint64_t tl, const uint8_t* src, uint64_t n, int shift) {
    uint8_t w[PD_WORK];
    return pd_set(w, PD_WORK, src, n) == 1 && pd_shift(w, PD_WORK, shift) == 1 && pd_set(dst, tl, w, PD_WORK) == 1;
}

// MOVE_PD: fixed packed to fixed packed.
void inst_move_pd(ii_req* r, ii_state* s) {
    const uint16_t sl = get_u16(s->ip, move_pd::src_len);
    const uint16_t tl = get_u16(s->ip, move_pd::tgt_len);
    if (!pd_move_ok(r, s, tl, sl))
        return;
    uint8_t w[PD_WORK];
    std::memcpy(w, s->reg[1], sl);
    if (pd_set(s->reg[0], tl, w, sl) != 1) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    ii_next(s, ii_op_len(OP_MOVE_PD));
}

// MOVE_PD_SHFT: packed with rescaling by a number of digits.
void inst_move_pd_shft(ii_req* r, ii_state* s) {
    const uint32_t sl = get_u32(s->ip, move_pd_shft::src_len);
    const uint32_t tl = get_u32(s->ip, move_pd_shft::tgt_len);
    const int32_t shift = get_i32(s->ip, move_pd_shft::shift);
    if (!pd_move_ok(r, s, tl, sl))
        return;
    if (!pd_rescale(s->reg[0], tl, s->reg[1], sl, shift)) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    ii_next(s, ii_op_len(OP_MOVE_PD_SHFT));
}

// MOVE_FIX_VAR: variable packed to fixed packed of a given scale.
void inst_move_fix_var(ii_req* r, ii_state* s) {
    const uint16_t tl = get_u16(s->ip, move_fix_var::tgt_len);
    const int tscale = get_u16(s->ip, move_fix_var::tgt_scale);
    if (!pd_move_ok(r, s, tl, 9))
        return;
    if (!pd_rescale(s->reg[0], tl, s->reg[1], 8, tscale - s->reg[1][8])) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    ii_next(s, ii_op_len(OP_MOVE_FIX_VAR));
}

// MOVE_VAR_FIX: fixed packed to variable packed.  A source of more than 15
// digits loses decimals for this move only; the operands stay as they are.
void inst_move_var_fix(ii_req* r, ii_state* s) {
    const int scale = s->ip[move_var_fix::scale];
    const uint8_t sl = s->ip[move_var_fix::src_len];
    if (!pd_move_ok(r, s, 9, sl))
        return;
    uint8_t w[PD_WORK];
    if (pd_set(w, PD_WORK, s->reg[1], sl) != 1 || !store_var(s->reg[0], w, scale)) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    ii_next(s, ii_op_len(OP_MOVE_VAR_FIX));
}

// The decimal number of a text ('.' the point) in 16 bytes with its scale.
bool parse_text(const uint8_t* text, uint16_t n, uint8_t* w, int* scale) {
    pd_desc d;
    d.data = w;
    d.len = PD_WORK;
    if (pd_from_str(reinterpret_cast<const char*>(text), n, '.', &d) != 1)
        return false;
    *scale = d.dec;
    return true;
}

// MOVE_VAR_CHAR: text to variable packed.
void inst_move_var_char(ii_req* r, ii_state* s) {
    const uint16_t n = get_u16(s->ip, move_char::len);
    if (!reg_ok(r, s, 0, 9) || !reg_ok(r, s, 1, n))
        return;
    uint8_t w[PD_WORK];
    int scale = 0;
    if (!parse_text(s->reg[1], n, w, &scale) || !store_var(s->reg[0], w, scale)) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    ii_next(s, ii_op_len(OP_MOVE_VAR_CHAR));
}

// MOVE_PD_CHAR: the text of register n to a 16-byte packed value of the
// target scale in work area n; register n then points at it.
void inst_move_pd_char(ii_req* r, ii_state* s) {
    int i = 0;
    if (s->ip[move_pd_char::reg] < 1 || s->ip[move_pd_char::reg] > 4) {
        fatal(r, s, "MOVE_PD_CHAR: Bad reg_no");
        return;
    }
    i = s->ip[move_pd_char::reg] - 1;
    const int tscale = get_u16(s->ip, move_pd_char::tgt_scale);
    const uint16_t n = get_u16(s->ip, move_pd_char::len);
    if (!reg_ok(r, s, i, n))
        return;
    uint8_t w[PD_WORK];
    int scale = 0;
    if (!parse_text(s->reg[i], n, w, &scale) || pd_shift(w, PD_WORK, tscale - scale) != 1) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    std::memcpy(s->work[i], w, PD_WORK);
    s->reg[i] = s->work[i];
    s->reg_len[i] = PD_WORK;
    ii_next(s, ii_op_len(OP_MOVE_PD_CHAR));
}

// CNV_PD: the binary value of register n to a 16-byte packed value in work
// area n; register n then points at it.
void inst_cnv_pd(ii_req* r, ii_state* s) {
    int i = 0;
    const uint8_t width = s->ip[cnv_pd::width];
    if (!reg_index(r, s, s->ip[cnv_pd::reg], "inst_cnv_pd()", &i))
        return;
    if (width != 1 && width != 2 && width != 4) {
        fatal(r, s, "inst_cnv_pd() - unexpected case switch");
        return;
    }
    if (!reg_ok(r, s, i, width))
        return;
    const int64_t v = get_bin(s->reg[i], width, is_signed_flag(s->ip[cnv_pd::is_signed]));
    if (pd_from_i128(s->work[i], PD_WORK, v) != 1) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    s->reg[i] = s->work[i];
    s->reg_len[i] = PD_WORK;
    ii_next(s, ii_op_len(OP_CNV_PD));
}

// CMPRS_BIN: the 32-bit value of work area 2 into binary register 1, in
// range for the width.  The all-ones value of an unsigned width is refused.
void inst_cmprs_bin(ii_req* r, ii_state* s) {
    const uint8_t width = s->ip[cmprs_bin::width];
    const bool sign = is_signed_flag(s->ip[cmprs_bin::is_signed]);
    int64_t lo = 0, hi = 0;
    switch (width) {
    case 1: lo = sign ? -128 : 0, hi = sign ? 127 : 254; break;
    case 2: lo = sign ? -32768 : 0, hi = sign ? 32767 : 65534; break;
    case 4: lo = sign ? INT32_MIN : 0, hi = sign ? INT32_MAX : 4294967294LL; break;
    default:
        fatal(r, s, "inst_cmprs_bin() - unexpected case switch");
        return;
    }
    const int64_t v = sign ? int64_t{get_i32(s->work[1], 0)} : int64_t{get_u32(s->work[1], 0)};
    if (v < lo || v > hi) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    if (!reg_ok(r, s, 0, width))
        return;
    if (width == 1)
        s->reg[0][0] = static_cast<uint8_t>(v);
    else if (width == 2)
        put_u16(s->reg[0], 0, static_cast<uint16_t>(v));
    else
        put_u32(s->reg[0], 0, static_cast<uint32_t>(v));
    ii_next(s, ii_op_len(OP_CMPRS_BIN));
}

// ---------------------------------------------------------------------------
// Logic moves and conversions.
// ---------------------------------------------------------------------------

// MOVE_LOG: one character.
void inst_move_log(ii_req* r, ii_state* s) {
    if (!reg_ok(r, s, 0, 1) || !reg_ok(r, s, 1, 1))
        return;
    s->reg[0][0] = s->reg[1][0];
    ii_next(s, LEN_LOG);
}

// MOVE_BIN_LOG: true with the flag set is 10 to the scale, anything else 0,
// as a 32-bit value in work area 2.
void inst_move_bin_log(ii_req* r, ii_state* s) {
    const uint8_t scale = s->ip[move_bin_log::scale];
    if (scale > 9) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    if (!reg_ok(r, s, 1, 1))
        return;
    const bool one = s->ip[move_bin_log::flag] != 0 && s->reg[1][0] == '1';
    put_u32(s->work[1], 0, one ? com->pow10[scale] : 0);
    ii_next(s, ii_op_len(OP_MOVE_BIN_LOG));
}

// MOVE_FIX_LOG: true with the flag set is packed 1 shifted, else packed 0.
void inst_move_fix_log(ii_req* r, ii_state* s) {
    const uint32_t tl = get_u32(s->ip, move_fix_log::tgt_len);
    const bool flag = get_u32(s->ip, move_fix_log::flag) != 0;
    const int32_t shift = get_i32(s->ip, move_fix_log::shift);
    if (!pd_move_ok(r, s, tl, 1))
        return;
    const bool one = flag && s->reg[1][0] == '1';
    if (!pd_rescale(s->reg[0], tl, one ? com->pd_1 : com->pd_0, 8, one ? shift : 0)) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    ii_next(s, ii_op_len(OP_MOVE_FIX_LOG));
}

// MOVE_VAR_LOG: true is packed 1, anything else packed 0, scale 0.
void inst_move_var_log(ii_req* r, ii_state* s) {
    if (!reg_ok(r, s, 0, 9) || !reg_ok(r, s, 1, 1))
        return;
    std::memcpy(s->reg[0], s->reg[1][0] == '1' ? com->pd_1 : com->pd_0, 8);
    s->reg[0][8] = 0;
    ii_next(s, LEN_LOG);
}

// LOG_TO_ALP: the logic of register 2 as the upper-case yes or no letter in
// work area 1 (blank for unknown).
void inst_log_to_alp(ii_req* r, ii_state* s) {
    if (!reg_ok(r, s, 1, 1))
        return;
    const char c = static_cast<char>(s->reg[1][0]);
    std::memset(s->work[0], ' ', sizeof s->work[0]);
    s->work[0][0] = static_cast<uint8_t>(c == '1' ? com->yes_no[1] : c == '0' ? com->yes_no[3] : ' ');
    ii_next(s, LEN_LOG);
}

// ALP_TO_LOG: a blank stays unknown; zero and the no letters are false;
// anything else true.
void inst_alp_to_log(ii_req* r, ii_state* s) {
    if (!reg_ok(r, s, 0, 1) || !reg_ok(r, s, 1, 1))
        return;
    const char c = static_cast<char>(s->reg[1][0]);
    char v = '1';
    if (c == ' ')
        v = ' ';
    else if (c == '0' || c == com->char_zero || c == com->yes_no[2] || c == com->yes_no[3])
        v = '0';
    s->reg[0][0] = static_cast<uint8_t>(v);
    ii_next(s, LEN_LOG);
}

// BIN_TO_LOG: zero is false, anything else true.
void inst_bin_to_log(ii_req* r, ii_state* s) {
    const uint8_t width = s->ip[bin_to_log::width];
    if (width != 1 && width != 2 && width != 4) {
        fatal(r, s, "inst_bin_to_log() - unexpected case switch");
        return;
    }
    if (!reg_ok(r, s, 0, 1) || !reg_ok(r, s, 1, width))
        return;
    s->reg[0][0] = get_bin(s->reg[1], width, false) == 0 ? '0' : '1';
    ii_next(s, ii_op_len(OP_BIN_TO_LOG));
}

// ---------------------------------------------------------------------------
// Text conversions.
// ---------------------------------------------------------------------------

// ALP_TO_BIN: the number of a text, scaled to the decimals, as a 32-bit
// value in work area 2.  A value that the 32 bits cannot hold is an
// overflow rather than a silently wrapped number.
namespace alp_bin {
constexpr std::size_t text_len = 4, int_digits = 6, decimals = 7, sign = 8;
constexpr uint16_t len = ii_op_len(OP_ALP_TO_BIN);
}  // namespace alp_bin
void inst_alp_to_bin(ii_req* r, ii_state* s) {
    const uint16_t n = get_u16(s->ip, alp_bin::text_len);
    const int want_dec = s->ip[alp_bin::decimals];
    const int max_digits = s->ip[alp_bin::int_digits] + want_dec;
    const uint8_t sign_flag = s->ip[alp_bin::sign];
    if (!reg_ok(r, s, 1, n))
        return;
    const auto* t = reinterpret_cast<const char*>(s->reg[1]);
    std::size_t end = n;
    while (end > 0 && t[end - 1] == ' ')
        --end;
    std::size_t i = 0;
    while (i < end && t[i] == ' ')
        ++i;
    constexpr uint64_t LIMIT = uint64_t{1} << 32;  // anything at or above this cannot be stored
    uint64_t v = 0;
    int digits = 0, decimals = 0;
    bool in_dec = false, neg = false, over = false;
    for (; i < end; ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            if (digits >= max_digits) {
                if (c >= '5')
                    ++v;
                break;
            }
            v = v * 10 + static_cast<unsigned>(c - '0');
            over = over || v >= LIMIT;
            ++digits;
            if (in_dec)
                ++decimals;
            if (over)
                break;
        } else if (c == '.') {
            in_dec = true;
        } else if (c == '-') {
            neg = true;
        } else {
            break;
        }
    }
    for (; !over && decimals < want_dec; ++decimals) {
        v *= 10;
        over = v >= LIMIT;
    }
    for (; !over && decimals > want_dec; --decimals)
        v = v / 10 + (v % 10 > 4 ? 1 : 0);
    if (neg && sign_flag == 0) {
        fail(r, s, II_ST_NEG_UNSIGNED);
        return;
    }
    const bool sign = sign_flag != 0;
    if (over || v >= LIMIT || (sign && v > (neg ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1))) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    const uint32_t out = neg ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    put_u32(s->work[1], 0, out);
    ii_next(s, alp_bin::len);
}

// A mask operand blank-padded to 60 characters (a longer one is cut).
void mask60(char* dst, const uint8_t* src, uint16_t n) {
    std::memset(dst, ' ', MASK_MAX);
    std::memcpy(dst, src, std::min<std::size_t>(n, MASK_MAX));
}

// The record length of an instruction of `Fixed` bytes followed by its mask,
// whose length is the u16 operand at `MaskLen`; 0 when no record holds it.
template <uint16_t Fixed, std::size_t MaskLen>
uint16_t masked_len(const uint8_t* ip) {
    const uint32_t n = Fixed + uint32_t{get_u16(ip, MaskLen)};
    return n > INST_REC_ROOM ? 0 : static_cast<uint16_t>(n);
}

// A cleared conversion block of one row: `int_len` bytes of the internal
// value and the external text of `ext_len` bytes, `width` wide.
void one_row_blk(cnv_blk* b, uint8_t* value, uint16_t int_len, char* ext, uint32_t width, uint16_t ext_len) {
    std::memset(b, 0, sizeof *b);
    b->value = value;
    b->int_len = int_len;
    b->ext = ext;
    b->rows = 1;
    b->width = width;
    b->stride = width;
    b->ext_len = ext_len;
}

// FMT_ALP: the text of a work area through an alpha mask into register 1.
namespace fmt_alp {
constexpr std::size_t tgt_len = 4, reg = 6, fill = 7, direct = 8, format = 9, mask_len = 10, mask = 12;
constexpr uint16_t fixed = 13;
}  // namespace fmt_alp
constexpr ii_len_fn fmt_alp_len = masked_len<fmt_alp::fixed, fmt_alp::mask_len>;
void inst_fmt_alp(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint16_t len = fmt_alp_len(ip);
    int i = 0;
    if (!reg_index(r, s, ip[fmt_alp::reg], "inst_fmt_alp()", &i))
        return;
    const uint16_t tlen = get_u16(ip, fmt_alp::tgt_len);
    if (len == 0) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    if (!reg_ok(r, s, 0, tlen))
        return;
    char text[32];
    std::memcpy(text, s->work[i], sizeof text);
    uint16_t n = sizeof text;
    while (n > 0 && text[n - 1] == ' ')
        --n;
    s->reg_len[0] = n;

    cnv_blk b;
    one_row_blk(&b, s->reg[0], tlen, text, n, n);
    b.alp.direct_mask = ip[fmt_alp::direct];
    b.alp.format = ip[fmt_alp::format];
    b.alp.fill = ip[fmt_alp::fill];
    mask60(b.alp.mask, ip + fmt_alp::mask, get_u16(ip, fmt_alp::mask_len));
    if (alp_etoi(&b) != 1) {
        fail(r, s, b.status);
        return;
    }
    ii_next(s, len);
}

// NUM_TO_ALP: the number of register 2 as text in work area 1 through a
// numeric mask, then tidied: a point with nothing after it is dropped and a
// point before a minus sign gives way to the sign.
namespace num_alp {
constexpr std::size_t form = 4, int_digits = 5, decimals = 6, lit1 = 7, lit2 = 8, lit4 = 9, lit3 = 10, point = 11,
                      sign = 12, int_len = 14, mask_len = 16, mask = 18;
constexpr uint16_t fixed = 19;
}  // namespace num_alp
constexpr ii_len_fn num_alp_len = masked_len<num_alp::fixed, num_alp::mask_len>;
void inst_num_to_alp(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint16_t len = num_alp_len(ip);
    const uint16_t ilen = get_u16(ip, num_alp::int_len);
    if (len == 0 || ilen == 0) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    if (!reg_ok(r, s, 1, ilen))
        return;
    cnv_blk b;
    char* out = reinterpret_cast<char*>(s->work[0]);
    one_row_blk(&b, s->reg[1], ilen, out, sizeof s->work[0], sizeof s->work[0]);
    cv_num_area& a = b.num;
    a.form = ip[num_alp::form];
    a.int_digits = ip[num_alp::int_digits];
    a.decimals = ip[num_alp::decimals];
    a.lit[0] = ip[num_alp::lit1];
    a.lit[1] = ip[num_alp::lit2];
    a.lit[2] = ip[num_alp::lit3];
    a.lit[3] = ip[num_alp::lit4];
    a.has_point = ip[num_alp::point];
    a.sign_form = ip[num_alp::sign];
    a.int_pos = a.int_digits;
    a.dec_pos = a.decimals;
    mask60(a.mask, ip + num_alp::mask, get_u16(ip, num_alp::mask_len));
    if (num_itoe(&b) != 1) {
        fatal(r, s, "NUM_TO_ALP conversion unsuccessful");
        return;
    }
    constexpr std::size_t W = sizeof s->work[0];
    if (char* dot = static_cast<char*>(std::memchr(out, '.', W)); dot != nullptr) {
        const std::size_t at = static_cast<std::size_t>(dot - out);
        const char next = at + 1 < W ? out[at + 1] : ' ';
        if (next == '-') {
            out[at] = '-';
            out[at + 1] = ' ';
        } else if (next < '0' || next > '9') {
            out[at] = ' ';
        }
    }
    ii_next(s, len);
}

// ALP_TO_ALP: register 1 reformatted in place through an alpha mask.  The
// text is first copied into a buffer of its own that the conversion reads;
// the fill characters and the first and last significant characters are
// marked there so that the conversion's dropping of leading and trailing
// blanks and fill characters cannot lose them, and are put back after.
namespace alp_alp {
constexpr std::size_t len = 4, ext_len = 6, fill = 8, direct = 9, format = 10, mask_len = 12, mask = 14;
constexpr uint16_t fixed = 15;
}  // namespace alp_alp
constexpr uint8_t MARK_FILL = 29, MARK_FIRST = 2, MARK_LAST = 3;

mm_pool* perm_pool = nullptr;  // " IIPERMPOOL" at the session scope
uint32_t perm_epoch = 0;
uint8_t* perm_buf = nullptr;  // the one growing work buffer of the run
std::size_t perm_size = 0;

uint8_t* perm_buffer(std::size_t n) {
    if (perm_pool == nullptr || perm_epoch != mm_epoch()) {
        perm_pool = mm_create_pool(" IIPERMPOOL", com->sess_scope);
        perm_epoch = mm_epoch();
        perm_buf = nullptr;
        perm_size = 0;
    }
    if (n > perm_size) {
        if (perm_buf != nullptr)
            mm_free(perm_buf);
        perm_buf = static_cast<uint8_t*>(mm_alloc(perm_pool, n));
        perm_size = perm_buf != nullptr ? n : 0;
    }
    return perm_buf;
}

constexpr ii_len_fn alp_alp_len = masked_len<alp_alp::fixed, alp_alp::mask_len>;
void inst_alp_to_alp(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint16_t len = alp_alp_len(ip);
    const uint16_t n = get_u16(ip, alp_alp::len);
    const uint16_t ext_len = get_u16(ip, alp_alp::ext_len);
    if (len == 0) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    if (!reg_ok(r, s, 0, n))
        return;
    const std::size_t size = std::max<std::size_t>({n, ext_len, 1});
    uint8_t* buf = perm_buffer(size);
    if (buf == nullptr) {
        fail(r, s, II_ST_OVERFLOW);
        return;
    }
    uint8_t* v = s->reg[0];
    std::memset(buf, ' ', size);
    std::memcpy(buf, v, n);
    const uint8_t fill = com->fill_char;
    std::size_t first = n, last = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (buf[i] != ' ') {
            if (first == n)
                first = i;
            last = i;
        }
    }
    const uint8_t first_c = first < n ? v[first] : ' ';
    const uint8_t last_c = last < n ? v[last] : ' ';
    for (std::size_t i = 0; i < n; ++i)
        if (buf[i] == fill)
            buf[i] = MARK_FILL;
    if (first < n) {
        buf[first] = MARK_FIRST;
        if (last != first)
            buf[last] = MARK_LAST;
    }

    cnv_blk b;
    one_row_blk(&b, v, n, reinterpret_cast<char*>(buf), n, ext_len);
    b.alp.fill = ip[alp_alp::fill];
    b.alp.direct_mask = ip[alp_alp::direct];
    b.alp.format = ip[alp_alp::format];
    mask60(b.alp.mask, ip + alp_alp::mask, get_u16(ip, alp_alp::mask_len));
    if (alp_etoi(&b) != 1) {
        fatal(r, s, "FMT_ALP: alp_etoi() call unsuccessful");
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (v[i] == MARK_FIRST)
            v[i] = first_c;
        else if (v[i] == MARK_LAST)
            v[i] = last_c;
        else if (v[i] == MARK_FILL)
            v[i] = fill;
    }
    ii_next(s, len);
}

// ---------------------------------------------------------------------------
// Pre-decoded register loads.
// ---------------------------------------------------------------------------

// A run of N register loads, each an IRA with the LD_LEN after it: the
// registers, their lengths and the slot handles are decoded once.
template <int N>
ii_pre* pre_run_loads(ii_req*, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    for (int i = 0; i < N; ++i) {
        s->reg[e->b[i]] = ii_pre_slot_base(c, e->w[i]);
        s->reg_len[e->b[4 + i]] = e->h[i];
    }
    return e + 2 * N;
}
ii_pre* pre_ira(ii_req*, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    s->reg[e->b[0]] = ii_pre_slot_base(c, e->w[0]);
    s->reg_len[e->b[0]] = 0;
    return e + 1;
}
ii_pre_fn pre_decode_ira(ii_pre& e, const uint8_t* end) {
    constexpr uint16_t ira_len = (ii_op_len(OP_IRA_1) + 3) & ~3u, ld_len_len = (ii_op_len(OP_LD_LEN1) + 3) & ~3u;
    const auto is = [end](const uint8_t* ip, ii_handler h) {
        return ip + 4 <= end && ii_opcode(ip) < II_OPCODES && ii_dispatch[ii_opcode(ip)] == h;
    };
    if (!is(e.ip, inst_ira))
        return nullptr;
    int n = 0;
    for (const uint8_t* ip = e.ip; n < 4 && is(ip, inst_ira) && is(ip + ira_len, inst_ld_len);
         ip += ira_len + ld_len_len, ++n) {
        e.w[n] = get_u32(ip, ira_op::area);
        e.b[n] = static_cast<uint8_t>(reg_of(ip, OP_IRA_1));
        e.b[4 + n] = static_cast<uint8_t>(reg_of(ip + ira_len, OP_LD_LEN1));
        e.h[n] = get_u16(ip + ira_len, ld_len::len);
    }
    e.skip = static_cast<uint16_t>(2 * n);
    switch (n) {
    case 1: return pre_run_loads<1>;
    case 2: return pre_run_loads<2>;
    case 3: return pre_run_loads<3>;
    case 4: return pre_run_loads<4>;
    default:
        e.skip = 1;
        e.w[0] = get_u32(e.ip, ira_op::area);
        e.b[0] = static_cast<uint8_t>(reg_of(e.ip, OP_IRA_1));
        return pre_ira;
    }
}

}  // namespace

std::size_t ii_pre_decode_load(const uint8_t* ip, const uint8_t* end, ii_pre_load& out) {
    constexpr uint16_t ira_len = (ii_op_len(OP_IRA_1) + 3) & ~3u, ld_len_len = (ii_op_len(OP_LD_LEN1) + 3) & ~3u;
    static_assert(((ii_op_len(OP_CNST_1) + 3) & ~3u) == ira_len);
    const auto is = [end](const uint8_t* p, ii_handler h) {
        return p + 4 <= end && ii_opcode(p) < II_OPCODES && ii_dispatch[ii_opcode(p)] == h;
    };
    if (is(ip, inst_ira)) {
        out.cnst = 0;
        out.reg = static_cast<uint8_t>(reg_of(ip, OP_IRA_1));
        out.handle = get_u32(ip, ira_op::area);
    } else if (is(ip, inst_cnst)) {
        out.cnst = 1;
        out.reg = static_cast<uint8_t>(reg_of(ip, OP_CNST_1));
        out.handle = get_u32(ip, cnst_op::value);
    } else {
        return 0;
    }
    const uint8_t* ld = ip + ira_len;
    if (!is(ld, inst_ld_len))
        return 0;
    out.len_reg = static_cast<uint8_t>(reg_of(ld, OP_LD_LEN1));
    out.len = get_u16(ld, ld_len::len);
    return ira_len + ld_len_len;
}

namespace {

ii_pre* pre_ld_len(ii_req*, ii_state* s, ii_pre* e, ii_pre_ctx&) {
    s->reg_len[e->b[0]] = e->h[0];
    return e + 1;
}
ii_pre_fn pre_decode_ld_len(ii_pre& e, const uint8_t*) {
    if (ii_dispatch[e.op] != inst_ld_len)
        return nullptr;
    e.b[0] = static_cast<uint8_t>(reg_of(e.ip, OP_LD_LEN1));
    e.h[0] = get_u16(e.ip, ld_len::len);
    return pre_ld_len;
}

ii_pre* pre_cnst(ii_req*, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    s->reg_len[e->b[0]] = 0;
    s->reg[e->b[0]] = static_cast<uint8_t*>(ii_pre_addr(c, e->w[0]));
    return e + 1;
}
ii_pre_fn pre_decode_cnst(ii_pre& e, const uint8_t*) {
    if (ii_dispatch[e.op] != inst_cnst)
        return nullptr;
    e.b[0] = static_cast<uint8_t>(reg_of(e.ip, OP_CNST_1));
    e.w[0] = get_u32(e.ip, cnst_op::value);
    return pre_cnst;
}

}  // namespace

void ii_install_move() {
    for (uint16_t n = 0; n < 4; ++n) {
        const auto k = static_cast<uint16_t>(2 * n);
        const auto nth = [k](ii_op first) { return static_cast<ii_op>(first + k); };
        ii_install(nth(OP_CNST_1), rloc_cnst, inst_cnst);
        ii_install(nth(OP_IRA_1), rloc_slot<ii_op_len(OP_IRA_1), ira_op::area>, inst_ira);
        ii_install(nth(OP_IRA_OCC_1), rloc_ira_occ, inst_ira_occ);
        ii_install(nth(OP_LD_LEN1), inst_ld_len, inst_ld_len);
        ii_pre_install(nth(OP_CNST_1), pre_decode_cnst);
        ii_pre_install(nth(OP_IRA_1), pre_decode_ira);
        ii_pre_install(nth(OP_LD_LEN1), pre_decode_ld_len);
        ii_install(nth(OP_LD_LEN_PD_VAR1), rloc_slot<ld_len_v::len, ld_len_v::area, VAR_PD>, inst_ld_len_pd);
        ii_install(nth(OP_LD_LEN_BIN1), rloc_slot<ld_len_v::len, ld_len_v::area, BIN_VALUE>, inst_ld_len_bin);
    }
    ii_install(OP_OCC_PD, rloc_slot<occ_op::len, occ_op::area, VAR_PD>, inst_occ_pd);
    ii_install(OP_OCC_BIN, rloc_slot<occ_op::len, occ_op::area, BIN_VALUE>, inst_occ_bin);
    ii_install(OP_CNV_PD, inst_cnv_pd, inst_cnv_pd);
    ii_install(OP_CMPRS_BIN, inst_cmprs_bin, inst_cmprs_bin);
    ii_install(OP_MOVE_FIX_VAR, inst_move_fix_var, inst_move_fix_var);
    ii_install(OP_MOVE_CHAR, inst_move_char, inst_move_char);
    ii_install(OP_MOVE_CHAR_PAD, inst_move_char_pad, inst_move_char_pad);
    ii_install(OP_MOVE_VAR_CHAR, inst_move_var_char, inst_move_var_char);
    ii_install(OP_MOVE_VAR_FIX, inst_move_var_fix, inst_move_var_fix);
    ii_install(OP_MOVE_PD, inst_move_pd, inst_move_pd);
    ii_install(OP_MOVE_PD_SHFT, inst_move_pd_shft, inst_move_pd_shft);
    ii_install(OP_MOVE_PD_CHAR, inst_move_pd_char, inst_move_pd_char);
    ii_install(OP_MOVE_LOG, inst_move_log, inst_move_log);
    ii_install(OP_MOVE_BIN_LOG, inst_move_bin_log, inst_move_bin_log);
    ii_install(OP_MOVE_FIX_LOG, inst_move_fix_log, inst_move_fix_log);
    ii_install(OP_MOVE_VAR_LOG, inst_move_var_log, inst_move_var_log);
    ii_install(OP_LOG_TO_ALP, inst_log_to_alp, inst_log_to_alp);
    ii_install(OP_FMT_ALP, inst_fmt_alp, inst_fmt_alp, fmt_alp_len);
    ii_install(OP_NUM_TO_ALP, inst_num_to_alp, inst_num_to_alp, num_alp_len);
    ii_install(OP_ALP_TO_BIN, inst_alp_to_bin, inst_alp_to_bin);
    ii_install(OP_BIN_TO_LOG, inst_bin_to_log, inst_bin_to_log);
    ii_install(OP_SET_IF_NULL, rloc_set_if_null, inst_set_if_null);
    ii_install(OP_ALP_TO_LOG, inst_alp_to_log, inst_alp_to_log);
    ii_install(OP_ALP_TO_ALP, inst_alp_to_alp, inst_alp_to_alp, alp_alp_len);
    ii_install(OP_IRA_SUM, inst_ira_sum, inst_ira_sum);
    ii_install(OP_IRA_BUCKET, inst_ira_bucket, inst_ira_bucket);
    ii_install(OP_IRA_SCAN, inst_ira_scan, inst_ira_scan);
    ii_install(OP_NOP_091, inst_nop_091, inst_nop_091);
    ii_install(OP_NOP_092, inst_nop_092, inst_nop_092);
}
