// Markers and links that the compiler places in code: BNB, COPY, END_COPY,
// NOP, GHOST.
#include "foundation/macros.h"
#include "interp/ii.h"

namespace {

// BNB: the block goes on at the start of the next INST record.
void rloc_bnb(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, 8) || !ii_rloc_code(r, s, s->ip + 4))
        return;
    ii_rloc_done(s);
    s->ip = ii_bytes(r, get_u32(s->ip, 4));
}
void inst_bnb(ii_req* r, ii_state* s) { s->ip = ii_bytes(r, get_u32(s->ip, 4)); }

// COPY: the reference to the copied statements is for the debugger only.
void rloc_copy(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, 12) || !ii_rloc_code(r, s, s->ip + 4))
        return;
    ii_rloc_done(s);
    NEXT_INST(12, s->ip);
}
void inst_copy(ii_req*, ii_state* s) { NEXT_INST(12, s->ip); }

void inst_nop(ii_req*, ii_state* s) { NEXT_INST(4, s->ip); }

}  // namespace

void ii_install_misc() {
    ii_install(460, rloc_copy, inst_copy, 12);  // COPY
    ii_install(462, inst_nop, inst_nop, 4);     // END_COPY
    ii_install(464, rloc_bnb, inst_bnb, 8);     // BNB
    ii_install(466, inst_nop, inst_nop, 4);     // NOP
    ii_install(468, inst_nop, inst_nop, 4);     // GHOST
}
