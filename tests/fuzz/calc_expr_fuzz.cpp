// Fuzz target: the expression parser of CALC.  The input, blank-padded or
// cut to the 59 characters of the statement, is compiled as the expression
// of CALC A = ... with a resolver that knows every loop variable and an
// allocator that keeps the instructions in a buffer.  Whatever the text,
// the compile either succeeds, its code starting with RESET_CALC_STACK and
// ending with CALC_EQ, or fails with a status of the statement.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "compiler/pc.h"
#include "compiler/sc.h"
#include "design/se.h"
#include "dict/dd.h"
#include "foundation/bytes.h"
#include "interp/iiops.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

namespace {

constexpr std::size_t TEXT_OFF = 4, TEXT_LEN = 59;

uint8_t code[8192];
std::size_t used = 0, last = 0;

uint8_t* alloc(uint16_t len, uint16_t, uint32_t* pos, sc_cmpl_blk*) {
    if (used + len > sizeof code)
        return nullptr;
    uint8_t* p = code + used;
    std::memset(p, 0, len);
    last = used;
    used += (len + 3u) & ~3u;
    if (pos != nullptr)
        *pos = static_cast<uint32_t>(last) << 16;
    return p;
}

// Every loop variable: a letter, then "I" for the binary one.
int resolve(const char* ap, const char* name, uint8_t* ce, sc_cmpl_blk*) {
    if (std::memcmp(ap, "0LA", 3) != 0 || name[0] < 'A' || name[0] > 'Z')
        return 0;
    const bool bin = name[1] == 'I';
    ce[delem::type] = bin ? 5 : 12;
    put_u16(ce, delem::length, bin ? 4 : 9);
    put_u32(ce, celem::ira, 1);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto b = std::make_unique<sc_cmpl_blk>();
    b->alloc = alloc;
    b->resolve = resolve;
    used = last = 0;
    uint8_t stmt[dstmt::size];
    std::memset(stmt, ' ', sizeof stmt);
    put_u16(stmt, dstmt::code, 12);
    uint8_t* op = stmt + dstmt::opnd.off;
    op[0] = 'A';
    put_u16(op, 2, OCC_INDEX);
    std::memcpy(op + TEXT_OFF, data, size < TEXT_LEN ? size : TEXT_LEN);
    if (cmpl_calc(b.get(), stmt) == 1) {
        if (used == 0 || get_u16(code, 0) != OP_RESET_CALC_STACK || get_u16(code + last, 0) != OP_CALC_EQ)
            std::abort();
        return 0;
    }
    // A syntax error, a bad number (no process compile takes constants
    // here) or an instruction file that is full.
    if (b->status != 101060 && b->status != SC_ERR_BAD_CNST && b->status != SC_ERR_NO_INST)
        std::abort();
    return 0;
}
