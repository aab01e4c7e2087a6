// The instruction builders of CALC, COMPUTE and TOTAL.
//
// CALC works on the calculation stack: the target is pushed first, then
// the expression in post-order, and CALC_EQ stores the top into the field
// of the entry below.  COMPUTE and TOTAL use the two-operand forms: entry 0
// (register 1) is the target, entry 1 (register 2) the source, and the
// operation leaves its result in entry 0 for the store that follows.
#include "compiler/ibmath.h"

#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/pc.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

constexpr const char* MODULE = "IBMATH";

// Element types the stack entries are described by.
constexpr uint8_t ELEM_BIN = 5;
constexpr uint8_t ELEM_PD = 8;
constexpr uint8_t ELEM_PD_SCALE = 12;
constexpr uint8_t ELEM_ALPHA = 1;

// A number of CALC is a packed constant of 8 bytes and its scale byte.
constexpr uint16_t CALC_CONST_LEN = 9;
constexpr uint8_t CALC_DIGITS = 15;
// The packed value CNV_SRC makes of an alpha source.
constexpr uint8_t CNV_LEN = 16;

// Operations of CALC_2_OPS and BIN_MATH.
enum : uint8_t { CALC_ADD = 1, CALC_SUB = 2, CALC_MUL = 3, CALC_DIV = 4 };

// Operand layouts of the instructions.
namespace calc_op {
constexpr std::size_t arg = 4;     // u8: element type, operation, function, which entry, flag or digits
constexpr std::size_t scale = 5;   // u8: the target's decimals
}  // namespace calc_op
namespace compute_op {
constexpr std::size_t is_signed = 4, type = 5, size = 6, reg = 7, scale = 8;
}  // namespace compute_op

// An instruction placed; when there is no room the block's status says so.
uint8_t* place(sc_blk* b, ii_op op) {
    uint8_t* p = ib_place(b, op);
    if (p == nullptr && b != nullptr)
        b->status = SC_ERR_NO_INST;
    return p;
}

int six(sc_blk* b, ii_op op, uint8_t arg, uint8_t scale) {
    uint8_t* p = place(b, op);
    if (p == nullptr)
        return 0;
    p[calc_op::arg] = arg;
    p[calc_op::scale] = scale;
    return 1;
}

uint8_t type_of(const uint8_t* e) { return e[delem::type]; }
uint16_t len_of(const uint8_t* e) { return get_u16(e, delem::length); }
uint8_t digits_of(const uint8_t* e) { return e[delem::hi]; }
uint8_t dec_of(const uint8_t* e) { return e[delem::lo]; }
bool is_bin(const uint8_t* e) { return type_of(e) == ELEM_BIN; }

// The digits of a CALC number as a packed value of 8 bytes and its scale.
bool calc_const(const char* text, std::size_t n, uint8_t* out) {
    cv_num_const c;
    c.max_int = CALC_DIGITS;
    c.max_dec = CALC_DIGITS;
    c.is_signed = 1;
    c.bin_width = 0;
    if (cv_parse_num_const(text, n, &c) != 1 || !c.fits)
        return false;
    if (pd_set(out, CALC_CONST_LEN - 1, c.value, sizeof c.value) != 1)
        return false;
    out[CALC_CONST_LEN - 1] = c.decimals;
    return true;
}

// A stored operand naming the field of "0LA" of the name.
void lib_operand(uint8_t* op, const char* name, std::size_t len) {
    std::memset(op, ' ', sc_opnd::size);
    put_i16(op, sc_opnd::occ, 0);
    put_u16(op, sc_opnd::occ_kind, 2);
    std::memcpy(op + sc_opnd::ap.off, "0LA", 3);
    std::memcpy(op + sc_opnd::name.off, name, len);
}

}  // namespace

int bld_calc(sc_blk* b, const calc_node* target, const calc_node* tree) {
    if (place(b, OP_RESET_CALC_STACK) == nullptr)
        return 0;
    if (bld_calc_oprnd(b, target) != 1 || bld_calc_code(b, tree) != 1)
        return 0;
    return bld_calc_op(b, '=', false);
}

int bld_calc_oprnd(sc_blk* b, const calc_node* n) {
    uint8_t type = 0;
    if (n->type == CALC_NUM && n->kind == CALC_KIND_NUM) {
        uint8_t v[CALC_CONST_LEN];
        if (b->pc == nullptr || !calc_const(n->digits, n->len, v)) {
            b->status = SC_ERR_BAD_CNST;
            return 0;
        }
        const uint32_t ref = pc_put_cnst(b->pc, v, CALC_CONST_LEN, false);
        if (bld_cnst(b, &ref, 1) != 1) {
            b->status = SC_ERR_NO_INST;
            return 0;
        }
        type = ELEM_PD_SCALE;
    } else if (n->type == CALC_VAR && (n->kind == CALC_KIND_PD || n->kind == CALC_KIND_BIN)) {
        uint8_t op[sc_opnd::size];
        const std::size_t len = n->kind == CALC_KIND_BIN || n->name[1] != ' ' ? 2 : 1;
        lib_operand(op, n->name, len);
        uint8_t ce[celem::size] = {};
        int kind = 0;
        if (sc_cmpl_opnd(b, op, ce, 1, &kind, 6) != 1)
            return 0;
        type = n->kind == CALC_KIND_BIN ? ELEM_BIN : ELEM_PD;
    } else {
        b->status = SC_ERR_CALC;
        return 0;
    }
    return six(b, OP_CALC_OPRND, type, 0);
}

int bld_calc_code(sc_blk* b, const calc_node* n) {
    switch (n->type) {
    case CALC_VAR:
    case CALC_NUM:
        return bld_calc_oprnd(b, n);
    case CALC_OP:
    case CALC_FN:
        if (n->left != nullptr && bld_calc_code(b, n->left) != 1)
            return 0;
        if (n->right != nullptr && bld_calc_code(b, n->right) != 1)
            return 0;
        return bld_calc_op(b, n->op, n->type == CALC_FN);
    default:
        os_report(MODULE, __LINE__, "ibmath, bld_calc_code entered default in switch");
        b->status = SC_ERR_CALC;
        return 0;
    }
}

int bld_calc_op(sc_blk* b, uint8_t op, bool fn) {
    if (fn)
        return six(b, OP_NOP_116, op, 0);
    switch (op) {
    case '+': return six(b, OP_CALC_2_OPS, CALC_ADD, 0);
    case '-': return six(b, OP_CALC_2_OPS, CALC_SUB, 0);
    case '*': return six(b, OP_CALC_2_OPS, CALC_MUL, 0);
    case '/': return six(b, OP_CALC_2_OPS, CALC_DIV, 0);
    case '~': return six(b, OP_CALC_NEG, 0, 0);
    case '=': return six(b, OP_CALC_EQ, 0, 0);
    // The conversion of an integer operand: the binary top entry becomes
    // packed.
    case '$': return six(b, OP_ALTER_ELEM, 1, 0);
    default:
        os_report(MODULE, __LINE__, "bld_calc_op() - bad operator");
        b->status = SC_ERR_CALC;
        return 0;
    }
}

int bld_cnv_src(sc_blk* b, uint8_t len) { return six(b, OP_CNV_SRC, len, 0); }

int bld_compute(sc_blk* b, const uint8_t* t, const uint8_t* s, uint8_t op) {
    for (int reg = 1; reg <= 2; ++reg) {
        const uint8_t* e = reg == 1 ? t : s;
        uint8_t* p = place(b, OP_COMPUTE_OPRND);
        if (p == nullptr)
            return 0;
        if (reg == 2 && type_of(e) == ELEM_ALPHA) {
            // The source's digits, packed by CNV_SRC.
            p[compute_op::is_signed] = 0;
            p[compute_op::type] = ELEM_PD;
            p[compute_op::size] = CNV_LEN;
            p[compute_op::scale] = 0;
        } else {
            p[compute_op::is_signed] = e[delem::is_signed] == '1' ? 1 : 0;
            p[compute_op::type] = type_of(e);
            p[compute_op::size] = static_cast<uint8_t>(len_of(e));
            p[compute_op::scale] = dec_of(e);
        }
        p[compute_op::reg] = static_cast<uint8_t>(reg);
    }
    if (bld_compute_op(b, t, s, op) != 1)
        return 0;
    return bld_compute_op(b, t, s, '=');
}

int bld_compute_op(sc_blk* b, const uint8_t* t, const uint8_t* s, uint8_t op) {
    const bool tb = is_bin(t), sb = is_bin(s);
    const bool both8 = len_of(t) == 8 && len_of(s) == 8;
    const uint8_t dec = dec_of(t);
    // An operation between a binary and a packed entry works on packed
    // values: the binary one is converted first.
    if (tb != sb && op != '=' && six(b, OP_ALTER_ELEM, tb ? 0 : 1, 0) != 1)
        return 0;
    switch (op) {
    case '+':
    case '-':
    case '*':
    case '/': {
        const uint8_t code = op == '+' ? CALC_ADD : op == '-' ? CALC_SUB : op == '*' ? CALC_MUL : CALC_DIV;
        if (tb && sb)
            return six(b, OP_BIN_MATH, code, dec);
        const ii_op pd = op == '+' ? OP_PD_ADD : op == '-' ? OP_PD_SUB : op == '*' ? OP_PD_MUL : OP_PD_DIV;
        return six(b, pd, both8 ? 1 : 0, dec);
    }
    case 'P':
    case 'M':
        // A hash total needs a packed target; "M" also a packed operand.
        if ((op == 'P' && tb) || (op == 'M' && tb && sb)) {
            b->status = SC_ERR_COMPUTE;
            return 0;
        }
        return six(b, op == 'P' ? OP_PD_HASH_ADD : OP_PD_HASH_SUB,
                   both8 ? 1 : static_cast<uint8_t>(digits_of(t) + dec), dec);
    case '=':
        if (!tb)
            return six(b, OP_PD_EQ, both8 ? 1 : 0, dec);
        return six(b, sb ? OP_BIN_EQ : OP_BIN_PD_EQ, 0, dec);
    default:
        b->status = SC_ERR_COMPUTE;
        return 0;
    }
}
