// Transaction instructions: COMMIT, ROLLBACK and SAVEPOINT hand their
// operation to every file system through FM_COMMIT, with the process's
// commit mode, which also switches the file systems' mode when it differs
// from the last one passed on.  The results are not looked at: a file
// system that cannot take part answers for itself.
#include <cstring>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "interp/ii.h"
#include "process/pi.h"

namespace {

// Operand layouts.
namespace rollback_op {
constexpr std::size_t all = 4;  // u8: non-zero rolls everything back
}  // namespace rollback_op

// FM_COMMIT's operations.
enum : uint32_t { TX_COMMIT = 1, TX_ROLLBACK = 2, TX_SAVEPOINT = 3 };

uint8_t commit_mode(const pcb* p) {
    const uint8_t* e11 = pdf_area(p, pdf::IDENT);
    return e11 != nullptr ? e11[pdf::id_commit_mode] : 0;
}

// The savepoint: the value addressed by operand register 1.
bool savepoint(ii_req* r, ii_state* s, uint32_t* out) {
    if (s->reg[0] == nullptr) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return false;
    }
    *out = get_u32(s->reg[0], 0);
    return true;
}

void inst_commit(ii_req* r, ii_state* s) {
    FM_COMMIT(TX_COMMIT, commit_mode(r->p), 0);
    ii_next(s, ii_op_len(OP_COMMIT));
}

void inst_rollback(ii_req* r, ii_state* s) {
    uint32_t arg = 0;
    if (s->ip[rollback_op::all] == 0 && !savepoint(r, s, &arg))
        return;
    FM_COMMIT(TX_ROLLBACK, commit_mode(r->p), arg);
    ii_next(s, ii_op_len(OP_ROLLBACK));
}

void inst_savepoint(ii_req* r, ii_state* s) {
    uint32_t arg = 0;
    if (!savepoint(r, s, &arg))
        return;
    FM_COMMIT(TX_SAVEPOINT, commit_mode(r->p), arg);
    ii_next(s, ii_op_len(OP_SAVEPOINT));
}

}  // namespace

void ii_install_trans() {
    // Nothing to relocate: one handler serves both opcodes.
    // clang-format off
    ii_install(OP_COMMIT,    inst_commit,    inst_commit);
    ii_install(OP_ROLLBACK,  inst_rollback,  inst_rollback);
    ii_install(OP_SAVEPOINT, inst_savepoint, inst_savepoint);
    // clang-format on
}
