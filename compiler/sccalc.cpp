// CALC, COMPUTE and TOTAL.
//
// CALC parses its expression text by recursive descent into a tree of
// calc_node, one trap level deeper: a syntax error anywhere in the descent
// ends the parse by a long jump with 101060, so that no parse routine has
// to pass a failure back up.  The nodes belong to the statement's compile
// and are freed when it ends, whether the parse finished or not.  The
// integer variables of the tree are then promoted (a conversion node over
// each) and the tree is emitted in post-order onto the calculation stack.
//
// COMPUTE and TOTAL apply one operator to a target (a field, or a total
// accumulator) and a source through the two-operand instructions.
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/ibmath.h"
#include "compiler/ibmove.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pi.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

constexpr const char* MODULE = "SCMATH";

// Operand areas of the statements.
namespace calc_opnd {
constexpr std::size_t target = 0;     // the variable's letter, "I" or a blank, u16 form
constexpr std::size_t form = 2;
constexpr Field text{4, 59};
}  // namespace calc_opnd
namespace compute_opnd {
constexpr std::size_t target = 0, source = 30, op = 60;
}  // namespace compute_opnd

constexpr uint8_t ELEM_BIN = 5;
constexpr uint8_t ELEM_PD = 8;
constexpr uint8_t ELEM_PD_SCALE = 12;
// A total accumulator: a variable packed number of 9 bytes.
constexpr uint16_t SUM_LEN = 9;
constexpr uint8_t SUM_DIGITS = 15;

// The functions of CALC: the name after "@", the code, the arguments.
struct calc_fn {
    std::string_view name;
    uint8_t code;
    uint8_t args;
};
constexpr calc_fn FUNCTIONS[] = {
    {"ACOS", 1, 1},  {"ASIN", 2, 1},  {"ATAN", 3, 1},   {"ATAN2", 19, 2}, {"COS", 4, 1},
    {"SIN", 5, 1},   {"TAN", 6, 1},   {"COSH", 7, 1},   {"SINH", 8, 1},   {"TANH", 9, 1},
    {"EXP", 10, 1},  {"LOG", 11, 1},  {"LOG10", 12, 1}, {"MOD", 13, 2},   {"POW", 14, 2},
    {"SQRT", 15, 1}, {"CEIL", 16, 1}, {"ABS", 17, 1},   {"FLOOR", 18, 1},
};

// ---------------------------------------------------------------------------
// The expression parser.
// ---------------------------------------------------------------------------

struct calc_parse {
    sc_blk* b = nullptr;
    const char* s = nullptr;
    std::size_t n = 0;
    std::size_t pos = 0;
    std::vector<std::unique_ptr<calc_node>> nodes;  // every node of the statement
    calc_node* root = nullptr;
};

calc_node* new_node(calc_parse& p, uint8_t type) {
    p.nodes.push_back(std::make_unique<calc_node>());
    p.nodes.back()->type = type;
    return p.nodes.back().get();
}

// Frees the tree of the statement.
void free_nodes(calc_parse& p) {
    p.nodes.clear();
    p.root = nullptr;
}

[[noreturn]] void syntax_error() { os_jump(SC_ERR_CALC); }

// The next character after blanks, 0 at the end of the text.
char peek(calc_parse& p) {
    while (p.pos < p.n && p.s[p.pos] == ' ')
        ++p.pos;
    return p.pos < p.n ? p.s[p.pos] : '\0';
}

void expect(calc_parse& p, char c) {
    if (peek(p) != c)
        syntax_error();
    ++p.pos;
}

calc_node* binary(calc_parse& p, char op, calc_node* left, calc_node* right) {
    calc_node* n = new_node(p, CALC_OP);
    n->op = static_cast<uint8_t>(op);
    n->left = left;
    n->right = right;
    return n;
}

calc_node* expression(calc_parse& p);

calc_node* function(calc_parse& p) {
    const std::size_t start = p.pos;
    while (p.pos < p.n && p.s[p.pos] != '(')
        ++p.pos;
    if (p.pos >= p.n)
        syntax_error();
    const std::string_view name(p.s + start, p.pos - start);
    const calc_fn* fn = nullptr;
    for (const calc_fn& f : FUNCTIONS)
        if (f.name == name)
            fn = &f;
    if (fn == nullptr)
        syntax_error();
    ++p.pos;
    calc_node* n = new_node(p, CALC_FN);
    n->op = fn->code;
    n->left = expression(p);
    if (fn->args == 2) {
        expect(p, ',');
        n->right = expression(p);
    }
    expect(p, ')');
    return n;
}

calc_node* primary(calc_parse& p) {
    const char c = peek(p);
    if (c >= 'A' && c <= 'Z') {
        calc_node* n = new_node(p, CALC_VAR);
        n->name[0] = c;
        ++p.pos;
        n->kind = CALC_KIND_PD;
        if (p.pos < p.n && p.s[p.pos] == 'I') {
            n->kind = CALC_KIND_BIN;
            n->name[1] = 'I';
            ++p.pos;
        }
        return n;
    }
    if (c == '@') {
        ++p.pos;
        return function(p);
    }
    const std::size_t start = p.pos;
    while (p.pos < p.n && ((p.s[p.pos] >= '0' && p.s[p.pos] <= '9') || p.s[p.pos] == '.'))
        ++p.pos;
    if (p.pos == start) {
        p.b->status = SC_ERR_BAD_CNST;
        syntax_error();
    }
    calc_node* n = new_node(p, CALC_NUM);
    n->kind = CALC_KIND_NUM;
    n->digits = p.s + start;
    n->len = static_cast<uint8_t>(p.pos - start);
    return n;
}

calc_node* factor(calc_parse& p) {
    const char c = peek(p);
    if (c == '-') {
        ++p.pos;
        return binary(p, '~', factor(p), nullptr);
    }
    if (c == '(') {
        ++p.pos;
        calc_node* n = expression(p);
        expect(p, ')');
        return n;
    }
    return primary(p);
}

calc_node* term(calc_parse& p) {
    calc_node* n = factor(p);
    for (char c = peek(p); c == '*' || c == '/'; c = peek(p)) {
        ++p.pos;
        n = binary(p, c, n, factor(p));
    }
    return n;
}

calc_node* expression(calc_parse& p) {
    calc_node* n = term(p);
    for (char c = peek(p); c == '+' || c == '-'; c = peek(p)) {
        ++p.pos;
        n = binary(p, c, n, term(p));
    }
    return n;
}

// The whole text is one expression.
void sc_calc_parse(void* arg) {
    calc_parse& p = *static_cast<calc_parse*>(arg);
    p.root = expression(p);
    if (peek(p) != '\0')
        syntax_error();
}

// Every integer variable becomes a conversion over a copy of itself, so
// that the stack holds packed values wherever it mixes kinds.
void promote_tree(calc_parse& p, calc_node* n) {
    if (n == nullptr)
        return;
    switch (n->type) {
    case CALC_VAR:
        if (n->kind == CALC_KIND_BIN) {
            calc_node* copy = new_node(p, CALC_VAR);
            *copy = *n;
            n->type = CALC_OP;
            n->op = '$';
            n->left = copy;
            n->right = nullptr;
        }
        break;
    case CALC_NUM:
        break;
    case CALC_OP:
    case CALC_FN:
        promote_tree(p, n->left);
        promote_tree(p, n->right);
        break;
    default:
        os_report(MODULE, __LINE__, "promote_tree() - unexpected case switch");
        break;
    }
}

// ---------------------------------------------------------------------------
// Helpers of the statements.
// ---------------------------------------------------------------------------

uint32_t module_status(const sc_blk* b) {
    return b->pc != nullptr && b->pc->module != nullptr ? get_u32(b->pc->module->hdr, em_hdr::state) : 0;
}

// The end of a failed statement: an unknown application compiled into a
// run-time abort and counts as compiled; any other failure is reported
// with its own status, or the statement's when there is none.
int failed(sc_blk* b, uint32_t own) {
    if (b->status == PC_ERR_UNKNOWN_AP || module_status(b) == PC_ERR_UNKNOWN_AP)
        return 1;
    sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : own);
    return 0;
}

uint8_t process_type(const sc_blk* b) {
    if (b->pc != nullptr && b->pc->module != nullptr)
        return b->pc->module->hdr[em_hdr::ptype];
    return b->p != nullptr ? b->p->ptype() : 0;
}

uint8_t type_of(const uint8_t* e) { return e[delem::type]; }
uint16_t len_of(const uint8_t* e) { return get_u16(e, delem::length); }
bool numeric(const uint8_t* e) { return type_of(e) == ELEM_BIN || type_of(e) == ELEM_PD || type_of(e) == ELEM_PD_SCALE; }

bool blank_text(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}



// The source of COMPUTE and TOTAL into register 2: a number constant in
// the target's stored form, or any other operand.
int source_opnd(sc_blk* b, const uint8_t* op, const uint8_t* t, uint8_t* s) {
    std::memcpy(s, t, celem::size);
    if (std::memcmp(op + sc_opnd::ap.off, "   ", 3) == 0 && b->pc != nullptr &&
        !blank_text(op + sc_opnd::text, sc_opnd::size - sc_opnd::text)) {
        uint8_t v[16];
        if (!sc_number_cnst(t, op + sc_opnd::text, sc_opnd::size - sc_opnd::text, v)) {
            b->status = SC_ERR_BAD_CNST;
            return 0;
        }
        const uint32_t ref = pc_put_cnst(b->pc, v, len_of(t), false);
        put_u32(s, celem::ira, ref);
        if (bld_cnst(b, &ref, 2) != 1) {
            b->status = SC_ERR_NO_INST;
            return 0;
        }
        return 1;
    }
    int kind = 0;
    return sc_cmpl_opnd(b, op, s, 2, &kind, 2);
}

// COMPUTE (a field target) and TOTAL (an accumulator target).
int compute(sc_blk* b, uint8_t* stmt, bool total) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    const uint32_t own = total ? SC_ERR_TOTAL : SC_ERR_COMPUTE;
    b->status = 0;
    if (total) {
        switch (process_type(b)) {
        case 3: case 4: case 6: case 7: case 9: break;
        default: return bld_nop(b) == 1 ? 1 : failed(b, own);
        }
    }
    uint8_t t[celem::size] = {}, s[celem::size] = {};
    int kind = 0;
    if (total) {
        if (sc_cmpl_sum_opnd(b, op + compute_opnd::target, t, 1, 1) != 1)
            return failed(b, own);
        t[delem::type] = ELEM_PD_SCALE;
        put_u16(t, delem::length, SUM_LEN);
        t[delem::hi] = SUM_DIGITS;
        t[delem::lo] = 0;
        t[delem::is_signed] = '1';
    } else if (sc_cmpl_opnd(b, op + compute_opnd::target, t, 1, &kind, 1) != 1) {
        return failed(b, own);
    }
    if (!numeric(t)) {
        b->status = own;
        return failed(b, own);
    }
    if (source_opnd(b, op + compute_opnd::source, t, s) != 1)
        return failed(b, own);
    uint8_t c = op[compute_opnd::op];
    c = c == '1' ? 'P' : c == '2' ? 'M' : c;
    if (c != '+' && c != '-' && c != '*' && c != '/' && c != 'P' && c != 'M') {
        b->status = SC_ERR_COMPUTE;
        return failed(b, own);
    }
    if ((c == 'P' || c == 'M') && type_of(s) == 1 && bld_cnv_src(b, static_cast<uint8_t>(len_of(s))) != 1)
        return failed(b, own);
    if (bld_compute(b, t, s, c) != 1)
        return failed(b, own);
    return 1;
}

}  // namespace

int cmpl_calc(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = 0;
    const char letter = static_cast<char>(op[calc_opnd::target]);
    const char second = static_cast<char>(op[calc_opnd::target + 1]);
    calc_node target;
    target.type = CALC_VAR;
    target.name[0] = letter;
    target.name[1] = second;
    target.kind = second == 'I' ? CALC_KIND_BIN : CALC_KIND_PD;
    if (get_u16(op, calc_opnd::form) == OCC_INDEX) {
        if (second != 'I')
            target.name[1] = ' ';
    } else if (letter >= 'A' && letter <= 'Z' && (second == 'I' || second == ' ')) {
        b->status = SC_ERR_CALC;
        return failed(b, SC_ERR_CALC);
    }
    // Any other target is the field of "0LA" of its name, which the
    // operand compiler resolves or refuses.

    calc_parse p;
    p.b = b;
    p.s = reinterpret_cast<const char*>(op + calc_opnd::text.off);
    p.n = calc_opnd::text.len;
    while (p.n > 0 && (p.s[p.n - 1] == ' ' || p.s[p.n - 1] == '\0'))
        --p.n;
    const uint32_t st = os_trap(TRAP_KIND_PLAIN, sc_calc_parse, &p, nullptr);
    if (st != TRAP_NORMAL || p.root == nullptr) {
        free_nodes(p);
        b->status = st != TRAP_NORMAL ? st : SC_ERR_CALC;
        return failed(b, SC_ERR_CALC);
    }
    promote_tree(p, p.root);
    const int ok = bld_calc(b, &target, p.root);
    free_nodes(p);
    return ok == 1 ? 1 : failed(b, SC_ERR_CALC);
}

int cmpl_compute(sc_cmpl_blk* b, uint8_t* stmt) { return compute(b, stmt, false); }

int cmpl_total(sc_cmpl_blk* b, uint8_t* stmt) { return compute(b, stmt, true); }
