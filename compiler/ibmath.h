// The expression tree of CALC and the instruction builders of CALC,
// COMPUTE and TOTAL: the calculation stack (a CALC expression in post-order
// over pushed operands) and the two-operand forms (target and source as
// entries 0 and 1).  Each builder emits its instruction in the stored
// ("RLOC_") form through sc_alloc_inst; 1 when it is in place, 0 with the
// reason in the block's status word.
#pragma once

#include <cstdint>

#include "compiler/sc.h"

// Node types of the expression tree.
enum : uint8_t { CALC_VAR = 0, CALC_NUM = 1, CALC_OP = 2, CALC_FN = 3 };
// Operand kinds of CALC: a packed loop variable, an integer one, a number.
enum : uint8_t { CALC_KIND_PD = 1, CALC_KIND_BIN = 2, CALC_KIND_NUM = 3 };

// A node of a CALC expression.
struct calc_node {
    uint8_t type = CALC_VAR;
    // Variable: its kind and name (the letter, then "I" for kind 2).
    uint8_t kind = 0;
    char name[2] = {' ', ' '};
    // Number: its digits (and at most the decimal point) in the statement.
    const char* digits = nullptr;
    uint8_t len = 0;
    // Operator: "+", "-", "*", "/", "~" (negation) or "$" (conversion),
    // the right node none for the unary ones; function: its code and
    // arguments, the second none for one-argument functions.
    calc_node* left = nullptr;
    calc_node* right = nullptr;
    uint8_t op = 0;
};

// Compile statuses of the statements.
enum : uint32_t {
    SC_ERR_CALC = 101060,
    SC_ERR_COMPUTE = 101160,
    SC_ERR_TOTAL = 101780,
};

// CALC: resets the stack, pushes the target, the tree in post-order, and
// stores the result into the target.
int bld_calc(sc_blk* b, const calc_node* target, const calc_node* tree);
// An operand pushed on the stack: its address into register 1, then
// CALC_OPRND with its element type.
int bld_calc_oprnd(sc_blk* b, const calc_node* n);
// The post-order code of a tree.
int bld_calc_code(sc_blk* b, const calc_node* n);
// The instruction of an operator character or (fn set) a function code.
int bld_calc_op(sc_blk* b, uint8_t op, bool fn);

// COMPUTE and TOTAL: the operands of target (register 1) and source
// (register 2) described by their compiled elements, the operation and the
// store.  `op` is "+", "-", "*", "/", "P" or "M".
int bld_compute(sc_blk* b, const uint8_t* target, const uint8_t* source, uint8_t op);
// One operation ("=" the store) of target T over source S.
int bld_compute_op(sc_blk* b, const uint8_t* target, const uint8_t* source, uint8_t op);
// The digits of an alpha source of `len` characters as a packed value.
int bld_cnv_src(sc_blk* b, uint8_t len);
