// Markers and links that the compiler places in code: BNB, COPY, END_COPY,
// NOP, GHOST; a message through the runtime's error display.
#include <algorithm>
#include <cstring>

#include "files/macros.h"
#include "interp/ii.h"
#include "process/pi.h"

namespace {

// Operand layouts (BNB's is in interp/iiops.h).
namespace copy {
constexpr std::size_t stmts = 4;  // code reference of the copied statements
}  // namespace copy

// BNB: the block goes on at the start of the next INST record.
bool rloc_bnb(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_BNB)) && ii_rloc_code(r, s, s->ip + bnb_op::next);
}
void inst_bnb(ii_req* r, ii_state* s) { s->ip = ii_bytes(r, get_u32(s->ip, bnb_op::next)); }

// COPY: the reference to the copied statements is for the debugger only.
bool rloc_copy(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_COPY)) && ii_rloc_code(r, s, s->ip + copy::stmts);
}
void inst_copy(ii_req*, ii_state* s) { ii_next(s, ii_op_len(OP_COPY)); }

// END_COPY, NOP and GHOST: no operands.
constexpr uint16_t LEN_NOP = ii_op_len(OP_NOP);
static_assert(ii_op_len(OP_END_COPY) == LEN_NOP && ii_op_len(OP_GHOST) == LEN_NOP);
void inst_nop(ii_req*, ii_state* s) { ii_next(s, LEN_NOP); }

}  // namespace

void ii_install_misc() {
    ii_install(OP_COPY, rloc_copy, inst_copy);
    ii_install(OP_END_COPY, inst_nop, inst_nop);
    ii_install(OP_BNB, rloc_bnb, inst_bnb);
    ii_install(OP_NOP, inst_nop, inst_nop);
    ii_install(OP_GHOST, inst_nop, inst_nop);
}

// A text record of the ERROR DISPLAY file: blanks, the plain-text mark and
// the text.
void ii_err_dspl(pcb* p, const std::string& text) {
    if (pi_err_display == nullptr)
        return;
    uint8_t rec[open_err_rec::size];
    std::memset(rec, ' ', sizeof rec);
    rec[open_err_rec::proc_type] = 0xFF;
    std::memcpy(rec + open_err_rec::status_text.off, text.data(),
                std::min<std::size_t>(text.size(), open_err_rec::status_text.len));
    pi_err_display(p, rec);
}
