// The builders of the control instructions: the ends of a block or a
// process (each recorded as the block's last ending instruction), the
// truth-flag tests, jumps to labels, subroutines, loops, and the
// instructions that leave the process (invocations, RUN, CALL).
#include "compiler/ib.h"

#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/pc.h"
#include "compiler/stmtrec.h"
#include "foundation/com.h"
#include "interp/iiops.h"

namespace {

namespace logout_op {
constexpr std::size_t to_login = 4;  // u8 1: back to the login
}  // namespace logout_op
namespace tf_op {  // TFC and TFU
constexpr std::size_t target = 4;  // position
constexpr std::size_t mask = 8;    // u32 (TFC)
}  // namespace tf_op
namespace code_op {  // GOTO, OVERFLOW
constexpr std::size_t target = 4;
}  // namespace code_op
namespace gosub_op {
constexpr std::size_t target = 4;
constexpr std::size_t ret = 8;  // the position after the GOSUB
}  // namespace gosub_op
namespace timeout_op {
constexpr std::size_t target = 4, type = 8, len = 9, is_signed = 10;
}  // namespace timeout_op
namespace br_cond_op {
constexpr std::size_t value = 4;   // u8 1
constexpr std::size_t target = 8;  // set by the caller
}  // namespace br_cond_op
namespace loop_op {
constexpr std::size_t exit = 4;   // BEG_LOOP: the position after the END LOOP
constexpr std::size_t area = 8;   // BEG_LOOP: the loop's control area
constexpr std::size_t end_area = 4;  // END_LOOP
}  // namespace loop_op
namespace addr_len_op {
constexpr std::size_t reg = 4, len = 5;
}  // namespace addr_len_op
// PASS: the argument entry as the interpreter stacks it.
namespace pass_op {
constexpr std::size_t entry = 4;
// These offsets count from the entry, not from the instruction. With the entry at 4, the kind lies
// at record byte 12 and the element at byte 16.
constexpr std::size_t len = 0, kind = 8, by_ref = 9, elem = 12;
// This lies inside the copied element, which covers entry bytes 12 to 615, so a value put here
// must be written after the copy.
constexpr std::size_t second = 12 + 596;  // the element's second number
constexpr std::size_t elem_size = 604;
}  // namespace pass_op
namespace rcv_op {
// The flag at 616 follows the element directly: 12 + 604.
constexpr std::size_t len = 4, type = 6, shift = 8, elem = 12, take = 616;
constexpr std::size_t elem_size = 604;
}  // namespace rcv_op
namespace loop_cnv_op {
constexpr std::size_t reg = 4, var_type = 5, bound_type = 6, bound_len = 7;
}  // namespace loop_cnv_op
namespace invoc_op {
constexpr std::size_t shift = 4, ptype = 8;
constexpr Field ap{9, 3};
constexpr Field name{12, 30};
constexpr std::size_t mode = 42, flag = 43, option = 44, number = 48;
}  // namespace invoc_op
namespace call_op {  // CALL and RUN
constexpr std::size_t shift = 4, flag1 = 8, flag2 = 9, option = 10, len = 12;
}  // namespace call_op

constexpr uint32_t ST_NO_LOOP = 102910;  // END LOOP without its BEG LOOP


// The application of the process being compiled.
const char* own_ap(sc_blk* b) { return b->pc != nullptr ? b->pc->ap : "   "; }

// Places an instruction without operands and records it as the block's last ending. When no space
// is given, last_end keeps its earlier value, so it does not become null through a failed call.
uint8_t* ending(sc_blk* b, ii_op op) {
    uint8_t* p = ib_place(b, op);
    if (p != nullptr)
        b->last_end = p;
    return p;
}

}  // namespace

int bld_end_stmt(sc_blk* b, int arg) { return ending(b, arg != 0 ? OP_END_STMT : OP_END) != nullptr; }

int bld_end_proc(sc_blk* b) { return ending(b, OP_END_PROC) != nullptr; }

int bld_exit(sc_blk* b) { return ending(b, OP_EXIT) != nullptr; }

// LOGOUT goes through ending() like the other process ends, and then gets its one operand.
int bld_logout(sc_blk* b, const uint8_t* stmt) {
    uint8_t* p = ending(b, OP_LOGOUT);
    if (p == nullptr)
        return 0;
    // The operand is the character '1', not the number 1. A null statement or any other character
    // stores 0.
    p[logout_op::to_login] = stmt != nullptr && stmt[dstmt::opnd.off] == '1' ? 1 : 0;
    return 1;
}

// The target is left 0 because the place to jump to is not known yet. The caller keeps the
// returned record to fill the target in later, and may ask for the instruction's position through
// pos.
uint8_t* bld_tfc(sc_blk* b, uint32_t mask, uint32_t* pos) {
    uint8_t* p = ib_place(b, OP_TFC, 0, pos);
    if (p != nullptr) {
        put_u32(p, tf_op::target, 0);
        put_u32(p, tf_op::mask, mask);
    }
    return p;
}

// Same protocol as bld_tfc, without a mask.
uint8_t* bld_tfu(sc_blk* b, uint32_t* pos) {
    uint8_t* p = ib_place(b, OP_TFU, 0, pos);
    if (p != nullptr)
        put_u32(p, tf_op::target, 0);
    return p;
}

// The label is looked up in the application of the process being compiled, and the address of the
// target field is handed to bld_ref_label. The result is that of bld_ref_label, so 0 can also mean
// that the GOTO is in place but its label reference failed.
int bld_goto(sc_blk* b, const char* name) {
    uint8_t* p = ib_place(b, OP_GOTO);
    if (p == nullptr)
        return 0;
    return bld_ref_label(b, own_ap(b), name, p + code_op::target, 0);
}

// Unlike bld_goto, the caller names the application, and the last argument to bld_ref_label is 1
// instead of 0.
int bld_gosub(sc_blk* b, const char* ap, const char* name) {
    uint8_t* p = ib_place(b, OP_GOSUB);
    if (p == nullptr)
        return 0;
    // sc_position must be asked after ib_place: only then is it past the GOSUB. Taken earlier, it
    // would make the subroutine return to the GOSUB itself.
    put_u32(p, gosub_op::ret, sc_position(b));
    return bld_ref_label(b, ap, name, p + gosub_op::target, 1);
}

int bld_return(sc_blk* b) { return ib_place(b, OP_RETURN) != nullptr; }

int bld_overflow(sc_blk* b, const char* name) {
    uint8_t* p = ib_place(b, OP_OVERFLOW);
    if (p == nullptr)
        return 0;
    bool blank = true;
    // The name is a fixed field of 30 characters, in which blanks and zero bytes both count as
    // empty. The scan stops at the first other character, but a blank name is read to its full
    // width, so all 30 bytes must be readable. A null name is not accepted here, unlike in
    // bld_timeout.
    for (int i = 0; i < 30 && blank; ++i)
        blank = name[i] == ' ' || name[i] == 0;
    if (blank) {
        put_u16(p, code_op::target, II_NO_CODE);
        return 1;
    }
    return bld_ref_label(b, own_ap(b), name, p + code_op::target, 0);
}

// With a null name the type, length and sign are ignored. Otherwise they describe the time value,
// which the instruction itself does not hold.
int bld_timeout(sc_blk* b, const char* name, uint8_t type, uint8_t len, uint8_t is_signed) {
    if (name == nullptr)
        return ib_place(b, OP_TIMEOUT_CLR) != nullptr;
    uint8_t* p = ib_place(b, OP_TIMEOUT);
    if (p == nullptr)
        return 0;
    p[timeout_op::type] = type;
    p[timeout_op::len] = len;
    p[timeout_op::is_signed] = is_signed;
    return bld_ref_label(b, own_ap(b), name, p + timeout_op::target, 0);
}

int bld_br_cond(sc_blk* b, uint8_t** out) {
    uint8_t* p = ib_place(b, OP_BR_COND);
    // The caller's pointer is set even on failure, and is then null, so it does not keep an old
    // record.
    if (out != nullptr)
        *out = p;
    if (p == nullptr)
        return 0;
    p[br_cond_op::value] = 1;
    put_u32(p, br_cond_op::target, 0);
    return 1;
}

// Opens a loop. The exit target cannot be known before the END LOOP is built, so it starts as 0
// and the address of the field is kept in the slot. That address must stay valid until
// bld_end_loop writes through it.
int bld_beg_loop(sc_blk* b, int bin, uint32_t area, sc_loop_slot* slot, const uint8_t* stmt) {
    uint8_t* p = ib_place(b, bin != 0 ? OP_BEG_LOOP_BIN : OP_BEG_LOOP_PD);
    if (p == nullptr)
        return 0;
    put_u32(p, loop_op::exit, 0);
    put_u32(p, loop_op::area, area);
    slot->exits.push_back(p + loop_op::exit);
    // Head keeps the first exit field of the chain and tail moves to the newest. A head that is
    // set also marks the slot as having an open loop.
    if (slot->head == nullptr)
        slot->head = p + loop_op::exit;
    slot->tail = p + loop_op::exit;
    // The statement is copied at the full size of the slot's buffer, so the caller must supply at
    // least that many bytes; null leaves the buffer as it was.
    if (stmt != nullptr)
        std::memcpy(slot->stmt, stmt, sizeof slot->stmt);
    return 1;
}

// Closes the loop opened by bld_beg_loop in the same slot. The caller must give the same bin
// choice and control area as at the start, since neither is compared with the BEG_LOOP.
int bld_end_loop(sc_blk* b, int bin, uint32_t area, sc_loop_slot* slot) {
    uint8_t* p = ib_place(b, bin != 0 ? OP_END_LOOP_BIN : OP_END_LOOP_PD);
    if (p == nullptr)
        return 0;
    put_u32(p, loop_op::end_area, area);
    // An empty head means that no loop is open in the slot. The reset at the end restores this
    // state, so a second END LOOP on the same slot is refused with the status as well.
    if (slot->head == nullptr) {
        b->status = ST_NO_LOOP;
        return 0;
    }
    // Read after the END_LOOP is placed, so it is the position behind the loop. If it is 240,
    // every exit field in the list is set to 240.
    const uint32_t after = sc_position(b);
    // Each entry points at the target field, not at the start of its instruction, hence the offset
    // 0.
    for (uint8_t* f : slot->exits)
        put_u32(f, 0, after);
    *slot = sc_loop_slot{};
    return 1;
}

// The register is stored as given, without a call of ib_bad_reg, so the caller must pass a valid
// one.
int bld_set_addr_len(sc_blk* b, int reg, uint8_t len) {
    uint8_t* p = ib_place(b, OP_SET_ADDR_LEN);
    if (p == nullptr)
        return 0;
    p[addr_len_op::reg] = static_cast<uint8_t>(reg);
    p[addr_len_op::len] = len;
    return 1;
}

int bld_loop_cnv(sc_blk* b, int reg, uint8_t var_type, uint8_t bound_type, uint8_t bound_len) {
    uint8_t* p = ib_place(b, OP_LOOP_CNV);
    if (p == nullptr)
        return 0;
    p[loop_cnv_op::reg] = static_cast<uint8_t>(reg);
    p[loop_cnv_op::var_type] = var_type;
    p[loop_cnv_op::bound_type] = bound_type;
    p[loop_cnv_op::bound_len] = bound_len;
    return 1;
}

// The application and the name are copied as fixed fields of 3 and 30 bytes without a terminator.
// Both pointers must be non-null and have that many readable bytes; a shorter name has to be
// padded by the caller.
int bld_invoc(sc_blk* b, uint8_t ptype, const char* ap, const char* name, uint8_t mode, uint8_t flag,
              uint8_t option, uint32_t number) {
    uint8_t* p = ib_place(b, OP_INVOC);
    if (p == nullptr)
        return 0;
    // The shift is taken from the block at the moment of building, so tf_shift must already have
    // its value for this statement.
    put_u32(p, invoc_op::shift, b->tf_shift);
    p[invoc_op::ptype] = ptype;
    std::memcpy(p + invoc_op::ap.off, ap, invoc_op::ap.len);
    std::memcpy(p + invoc_op::name.off, name, invoc_op::name.len);
    p[invoc_op::mode] = mode;
    p[invoc_op::flag] = flag;
    p[invoc_op::option] = option;
    put_u32(p, invoc_op::number, number);
    return 1;
}

// Uses the same layout as CALL. RUN has no first flag, so that byte is 0, and the flag character
// becomes 1 for '1' and 0 for anything else.
int bld_run(sc_blk* b, uint8_t flag, uint8_t option, uint32_t len) {
    uint8_t* p = ib_place(b, OP_RUN);
    if (p == nullptr)
        return 0;
    put_u32(p, call_op::shift, b->tf_shift);
    p[call_op::flag1] = 0;
    p[call_op::flag2] = flag == '1' ? 1 : 0;
    p[call_op::option] = option;
    put_u32(p, call_op::len, len);
    return 1;
}

int bld_call(sc_blk* b, uint8_t flag1, uint8_t flag2, uint8_t option, uint32_t len) {
    uint8_t* p = ib_place(b, OP_CALL);
    if (p == nullptr)
        return 0;
    put_u32(p, call_op::shift, b->tf_shift);
    // The first flag goes in unchanged, while the second is a character that is turned into 0 or
    // 1.
    p[call_op::flag1] = flag1;
    p[call_op::flag2] = flag2 == '1' ? 1 : 0;
    p[call_op::option] = option;
    put_u32(p, call_op::len, len);
    return 1;
}

int bld_pass(sc_blk* b, uint8_t kind, uint8_t by_ref, uint32_t len, const uint8_t* elem, int constant) {
    uint8_t* p = ib_place(b, OP_PASS);
    if (p == nullptr)
        return 0;
    uint8_t* e = p + pass_op::entry;
    put_u32(e, pass_op::len, len);
    e[pass_op::kind] = kind;
    e[pass_op::by_ref] = by_ref;
    // Without an element these bytes keep the zeros of the fresh record.
    if (elem != nullptr)
        std::memcpy(e + pass_op::elem, elem, pass_op::elem_size);
    // This must follow the copy, which would otherwise overwrite the two bytes with the element's
    // own. Together they read as the 16-bit value 0xFFFF.
    if (constant) {
        // A constant has no second number: the value is passed alone.
        e[pass_op::second] = 0xFF;
        e[pass_op::second + 1] = 0xFF;
    }
    return 1;
}

// The element is read without a test, so it must not be null. Its length and type are repeated in
// front of the copied element.
int bld_rcv(sc_blk* b, const uint8_t* elem) {
    uint8_t* p = ib_place(b, OP_RCV);
    if (p == nullptr)
        return 0;
    put_u16(p, rcv_op::len, get_u16(elem, delem::length));
    p[rcv_op::type] = elem[delem::type];
    put_u32(p, rcv_op::shift, b->tf_shift);
    std::memcpy(p + rcv_op::elem, elem, rcv_op::elem_size);
    p[rcv_op::take] = 1;
    return 1;
}
