// The builders of the control instructions that end a block or a process.
// Each records its instruction as the block's last ending instruction.
#include "compiler/ib.h"

#include "design/se.h"
#include "foundation/com.h"
#include "interp/iiops.h"

namespace {

constexpr const char* MODULE = "IBCTL";

namespace logout_op {
constexpr std::size_t to_login = 4;  // u8 1: back to the login
}  // namespace logout_op

uint8_t* ending(sc_blk* b, ii_op op) {
    if (b == nullptr) {
        os_report(MODULE, __LINE__, "NULL sc pointer");
        return nullptr;
    }
    uint8_t* p = sc_alloc_inst(ii_op_len(op), nullptr, b);
    if (p == nullptr)
        return nullptr;
    put_u16(p, ilf::opcode, op);
    b->last_end = p;
    return p;
}

}  // namespace

int bld_end_stmt(sc_blk* b, int arg) { return ending(b, arg != 0 ? OP_END_STMT : OP_END) != nullptr; }

int bld_end_proc(sc_blk* b) { return ending(b, OP_END_PROC) != nullptr; }

int bld_exit(sc_blk* b) { return ending(b, OP_EXIT) != nullptr; }

int bld_logout(sc_blk* b, const uint8_t* stmt) {
    uint8_t* p = ending(b, OP_LOGOUT);
    if (p == nullptr)
        return 0;
    p[logout_op::to_login] = stmt != nullptr && stmt[dstmt::opnd.off] == '1' ? 1 : 0;
    return 1;
}
