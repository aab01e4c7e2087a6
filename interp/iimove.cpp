// Register loaders: constants and data areas into the operand registers,
// and register lengths.
#include "foundation/macros.h"
#include "interp/ii.h"

namespace {

int reg_of(const uint8_t* ip, uint16_t base) { return (ii_opcode(ip) - base) / 2; }

// CNST_1 to CNST_4: register n := the constant.
void rloc_cnst(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, 8) || !ii_rloc_cnst(r, s, s->ip + 4))
        return;
    ii_rloc_done(s);
    s->reg[reg_of(s->ip, 52)] = ii_bytes(r, get_u32(s->ip, 4));
    NEXT_INST(8, s->ip);
}
void inst_cnst(ii_req* r, ii_state* s) {
    s->reg[reg_of(s->ip, 52)] = ii_bytes(r, get_u32(s->ip, 4));
    NEXT_INST(8, s->ip);
}

// IRA_1 to IRA_4: register n := the current base of the data area.
void rloc_ira(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, 8) || !ii_rloc_slot(r, s, s->ip + 4))
        return;
    ii_rloc_done(s);
    s->reg[reg_of(s->ip, 60)] = ii_slot_base(r, get_u32(s->ip, 4));
    NEXT_INST(8, s->ip);
}
void inst_ira(ii_req* r, ii_state* s) {
    s->reg[reg_of(s->ip, 60)] = ii_slot_base(r, get_u32(s->ip, 4));
    NEXT_INST(8, s->ip);
}

// LD_LEN1 to LD_LEN4: the length of register n.
void inst_ld_len(ii_req*, ii_state* s) {
    s->reg_len[reg_of(s->ip, 152)] = get_u16(s->ip, 4);
    NEXT_INST(6, s->ip);
}

}  // namespace

void ii_install_move() {
    for (uint16_t n = 0; n < 4; ++n) {
        ii_install(static_cast<uint16_t>(52 + 2 * n), rloc_cnst, inst_cnst, 8);   // CNST_n
        ii_install(static_cast<uint16_t>(60 + 2 * n), rloc_ira, inst_ira, 8);     // IRA_n
        ii_install(static_cast<uint16_t>(152 + 2 * n), inst_ld_len, inst_ld_len, 6);  // LD_LENn
    }
}
