// The instruction builders of register loads, constants, occurrences,
// totals and the run-time abort.
//
// Every builder takes its space from sc_alloc_inst, which clears the first
// four bytes; the instruction file's records are zero-filled when they are
// made, so every operand the builder does not write is 0.  The register
// families take the opcode of register n as the first opcode plus 2(n-1).
#include "compiler/ib.h"

#include "foundation/com.h"
#include "interp/iiops.h"

namespace {

constexpr const char* MODULE = "IB";

namespace abort_op {
constexpr std::size_t status = 4;  // u32 message number
constexpr std::size_t text = 8;    // u32 constant, 0 none
}  // namespace abort_op
namespace ref_op {
constexpr std::size_t ref = 4;     // CNST_n: constant; IRA_n: data-area slot
}  // namespace ref_op
namespace ira_occ_op {
// The register is not among these operands: it is carried by the opcode, so the reference, length
// and occurrence number are all that follow.
constexpr std::size_t ref = 4, len = 8, occ = 12;
}  // namespace ira_occ_op
namespace occ_op {
// Here the register is an operand byte at 14, directly behind the u16 maximum at 12, because these
// opcodes are not one per register.
constexpr std::size_t ref = 4, stride = 8, max = 12, reg = 14;
}  // namespace occ_op
namespace ira_sum_op {
constexpr std::size_t acc = 4, reg = 8;
}  // namespace ira_sum_op
namespace bucket_op {
constexpr std::size_t reg = 4;
}  // namespace bucket_op
namespace scan_op {
// The register takes one byte at 4 and the u16 offset starts at 6; byte 5 is not written.
constexpr std::size_t reg = 4, offset = 6;
}  // namespace scan_op
namespace cmprs_op {
constexpr std::size_t len = 4, sign = 5;
}  // namespace cmprs_op


// Shared body of bld_occ_pd and bld_occ_bin, which differ in the opcode alone. All arguments are
// checked before ib_place is called, so a refused call adds no instruction to the block. A stride
// of 0 is refused; occurs is stored as given.
int occ_load(sc_blk* b, ii_op op, const uint32_t* ref, int reg, uint32_t stride, uint16_t occurs) {
    // The comma expression makes the report first and then yields 0, so the builder still ends
    // with a failure result if os_report comes back. The other builders use the same form.
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "NULL sc pointer"), 0;
    if (ref == nullptr)
        return os_report(MODULE, __LINE__, "NULL addr pointer"), 0;
    if (ib_bad_reg(reg))
        return 0;
    if (stride == 0)
        return os_report(MODULE, __LINE__, "bad field length"), 0;
    uint8_t* p = ib_place(b, op);
    if (p == nullptr)
        return 0;
    // The value behind ref is stored, not the pointer, so the caller's variable need not outlive
    // the call.
    put_u32(p, occ_op::ref, *ref);
    put_u32(p, occ_op::stride, stride);
    put_u16(p, occ_op::max, occurs);
    p[occ_op::reg] = static_cast<uint8_t>(reg);
    return 1;
}

}  // namespace

uint8_t* ib_place(sc_blk* b, ii_op op, uint16_t size, uint32_t* pos) {
    if (b == nullptr) {
        os_report(MODULE, __LINE__, "NULL sc pointer");
        return nullptr;
    }
    // A size of 0 selects the length that ii_op_len gives for the opcode. Builders with a variable
    // tail, such as the date builders, pass their own total instead.
    uint8_t* p = sc_alloc_inst(size != 0 ? size : ii_op_len(op), pos, b);
    // The opcode has to be written after the allocation, which clears the bytes it lies in. When
    // no space was given, the null goes back to the caller, who must test it before writing
    // operands.
    if (p != nullptr)
        put_u16(p, ilf::opcode, op);
    return p;
}

bool ib_bad_reg(int reg) {
    // Both ends are valid: 1 and 4 pass, 0 and 5 are reported. The result is true for a bad
    // register, so callers give up on true.
    if (reg >= 1 && reg <= 4)
        return false;
    os_report(MODULE, __LINE__, "bad register number");
    return true;
}

// Register 1 gives first itself and register 3 gives first + 4. There is no range check here:
// register 0 would give first - 2, an opcode outside the family, so callers run ib_bad_reg before
// this.
uint16_t ib_reg_op(ii_op first, int reg) { return static_cast<uint16_t>(first + 2 * (reg - 1)); }

// Stores the message number and no text constant.
int bld_abort(sc_blk* b, uint32_t msg) {
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "bld_abort() - NULL sc pointer"), 0;
    uint8_t* p = ib_place(b, OP_ABORT);
    if (p == nullptr)
        return 0;
    put_u32(p, abort_op::status, msg);
    put_u32(p, abort_op::text, 0);
    return 1;
}

// Loads a constant into a register. The opcode is computed from the register, so the space is
// taken directly from sc_alloc_inst and the opcode is stored here. For register 2 the record holds
// OP_CNST_1 + 2 and the constant's reference.
int bld_cnst(sc_blk* b, const uint32_t* ref, int reg) {
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "bld_cnst() - NULL sc pointer"), 0;
    if (ref == nullptr)
        return os_report(MODULE, __LINE__, "bld_cnst() - NULL addr pointer"), 0;
    if (ib_bad_reg(reg))
        return 0;
    // The length of the register-1 opcode serves for all four registers, which requires every
    // opcode of the family to have the same length.
    uint8_t* p = sc_alloc_inst(ii_op_len(OP_CNST_1), nullptr, b);
    if (p == nullptr)
        return 0;
    put_u16(p, ilf::opcode, ib_reg_op(OP_CNST_1, reg));
    put_u32(p, ref_op::ref, *ref);
    return 1;
}

// Built like bld_cnst, but in the IRA family, where the reference is a data-area slot instead of a
// constant.
int bld_ira(sc_blk* b, const uint32_t* ref, int reg) {
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "NULL sc pointer"), 0;
    if (ref == nullptr)
        return os_report(MODULE, __LINE__, "NULL addr pointer"), 0;
    if (ib_bad_reg(reg))
        return 0;
    uint8_t* p = sc_alloc_inst(ii_op_len(OP_IRA_1), nullptr, b);
    if (p == nullptr)
        return 0;
    put_u16(p, ilf::opcode, ib_reg_op(OP_IRA_1, reg));
    put_u32(p, ref_op::ref, *ref);
    return 1;
}

// Loads one fixed occurrence, known at compile time. Occurrences count from 1, so 0 is refused,
// but no upper limit is checked here. With slot 40, length 6, occurrence 3 and register 2, the
// record gets opcode OP_IRA_OCC_1 + 2 and the operands 40, 6 and 3.
int bld_ira_occ(sc_blk* b, const uint32_t* ref, uint32_t len, uint16_t occ, int reg) {
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "NULL sc pointer"), 0;
    if (ref == nullptr)
        return os_report(MODULE, __LINE__, "NULL addr pointer"), 0;
    if (ib_bad_reg(reg))
        return 0;
    if (occ == 0)
        return os_report(MODULE, __LINE__, "bad occurrence number"), 0;
    if (len == 0)
        return os_report(MODULE, __LINE__, "bad length"), 0;
    uint8_t* p = sc_alloc_inst(ii_op_len(OP_IRA_OCC_1), nullptr, b);
    if (p == nullptr)
        return 0;
    put_u16(p, ilf::opcode, ib_reg_op(OP_IRA_OCC_1, reg));
    put_u32(p, ira_occ_op::ref, *ref);
    put_u32(p, ira_occ_op::len, len);
    put_u16(p, ira_occ_op::occ, occ);
    return 1;
}

int bld_occ_pd(sc_blk* b, const uint32_t* ref, int reg, uint32_t stride, uint16_t occurs) {
    return occ_load(b, OP_OCC_PD, ref, reg, stride, occurs);
}

int bld_occ_bin(sc_blk* b, const uint32_t* ref, int reg, uint32_t stride, uint16_t occurs) {
    return occ_load(b, OP_OCC_BIN, ref, reg, stride, occurs);
}

// The accumulator reference is passed by value and stored unchecked; the register goes into the
// record as a byte and the opcode stays OP_IRA_SUM.
int bld_ira_sum(sc_blk* b, uint32_t acc, int reg) {
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "NULL sc pointer"), 0;
    if (ib_bad_reg(reg))
        return 0;
    uint8_t* p = ib_place(b, OP_IRA_SUM);
    if (p == nullptr)
        return 0;
    put_u32(p, ira_sum_op::acc, acc);
    p[ira_sum_op::reg] = static_cast<uint8_t>(reg);
    return 1;
}

int bld_ira_bucket(sc_blk* b, int reg) {
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "NULL sc pointer"), 0;
    if (ib_bad_reg(reg))
        return 0;
    uint8_t* p = ib_place(b, OP_IRA_BUCKET);
    if (p == nullptr)
        return 0;
    p[bucket_op::reg] = static_cast<uint8_t>(reg);
    return 1;
}

// The offset is stored as given, 0 included; only the block and the register are checked.
int bld_ira_scan(sc_blk* b, uint16_t offset, int reg) {
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "NULL sc pointer"), 0;
    if (ib_bad_reg(reg))
        return 0;
    uint8_t* p = ib_place(b, OP_IRA_SCAN);
    if (p == nullptr)
        return 0;
    p[scan_op::reg] = static_cast<uint8_t>(reg);
    put_u16(p, scan_op::offset, offset);
    return 1;
}

// Takes no register argument, so the block is the one thing checked; length and sign are stored as
// they come.
int bld_cmprs_bin(sc_blk* b, uint8_t len, uint8_t sign) {
    if (b == nullptr)
        return os_report(MODULE, __LINE__, "NULL sc pointer"), 0;
    uint8_t* p = ib_place(b, OP_CMPRS_BIN);
    if (p == nullptr)
        return 0;
    p[cmprs_op::len] = len;
    p[cmprs_op::sign] = sign;
    return 1;
}
