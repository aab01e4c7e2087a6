// Image statements.  Built so far: the message statements MESSAGE, WARNING
// and ERROR, each a text of 64 characters that becomes one message
// instruction; a text that begins with "TEMP" names the "0LA" field that
// holds the message instead.
#include <cstring>

#include "compiler/ib.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"

namespace {

constexpr std::size_t MSG_TEXT_LEN = 64;

struct msg_code {
    uint16_t code;
    uint32_t status;  // the statement's status on entry
    uint32_t kind;
};
constexpr msg_code msg_codes[] = {
    {34, 101310, msg_op::ERROR},
    {45, 101440, msg_op::MESSAGE},
    {83, 101830, msg_op::WARNING},
};

int bld_msg(sc_blk* b, ii_op op, uint32_t ref, uint16_t len, uint32_t kind) {
    uint8_t* p = ib_place(b, op);
    if (p == nullptr)
        return 0;
    put_u32(p, msg_op::text, ref);
    put_u16(p, msg_op::len, len);
    put_u32(p, msg_op::kind, kind);
    return 1;
}

}  // namespace

int cmpl_msg(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint16_t code = get_u16(stmt, dstmt::code);
    const msg_code* m = nullptr;
    for (const msg_code& c : msg_codes)
        if (c.code == code)
            m = &c;
    if (m == nullptr || b->pc == nullptr) {
        sc_cmpl_err(b, SC_ERR_UNKNOWN_CODE);
        return 0;
    }
    b->status = m->status;
    const uint8_t* text = stmt + dstmt::opnd.off;
    if (std::memcmp(text, "TEMP", 4) == 0) {
        // The message is the value of the "0LA" field the text names; a
        // field that does not compile gives no instruction.
        uint8_t op[sc_opnd::size] = {};
        std::memcpy(op + sc_opnd::ap.off, "0LA", 3);
        std::memcpy(op + sc_opnd::name.off, text, sc_opnd::name.len);
        uint8_t ce[celem::size] = {};
        int kind = 0;
        if (sc_cmpl_opnd(b, op, ce, 1, &kind, 2) != 1)
            return 1;
        if (bld_msg(b, OP_MSG_TMP, 0, get_u16(ce, delem::length), m->kind) == 1)
            return 1;
    } else {
        std::size_t n = MSG_TEXT_LEN;
        while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == 0))
            --n;
        // An all-blank text is one blank of the common area.
        const uint32_t ref = n == 0 ? pc_put_cnst(b->pc, reinterpret_cast<const uint8_t*>(com->blanks), 1, true)
                                    : pc_put_cnst(b->pc, text, static_cast<uint16_t>(n), false);
        if (bld_msg(b, OP_MSG_CNST, ref, static_cast<uint16_t>(n == 0 ? 1 : n), m->kind) == 1)
            return 1;
    }
    sc_cmpl_err(b, SC_ERR_NO_INST);
    return 0;
}
