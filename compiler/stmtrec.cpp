// The stored statement record: the upgrade of the legacy file statements,
// and the text helpers of the statement editors as the compiler reaches
// them.
#include "compiler/stmtrec.h"

#include <cstring>

namespace {

// No statement editor registered: a statement has no text.
int no_gen(se_ctx* c, uint8_t*, int, int) {
    if (c != nullptr && c->line != nullptr)
        std::memset(c->line, ' ', c->width);
    return 0;
}

int no_rd_elems(uint8_t*, const char*, int, int) { return 0; }

}  // namespace

sc_stmt_text_calls sc_stmt_text_defaults() {
    sc_stmt_text_calls c{};
    c.gen = no_gen;
    c.rd_elems = no_rd_elems;
    return c;
}

sc_stmt_text_calls sc_stmt_text = sc_stmt_text_defaults();

// ---------------------------------------------------------------------------
// The legacy file statements.
// ---------------------------------------------------------------------------

int se_upgrade_stmt(uint8_t* rec) {
    uint16_t code = get_u16(rec, dstmt::code);
    uint8_t* op = rec + dstmt::opnd.off;
    uint8_t old[64];
    std::memcpy(old, op, sizeof old);
    uint16_t to = 0;
    switch (code) {
    case SC_OLD_BEG_READ: to = SC_BEG_READ; break;
    case SC_OLD_END_READ: to = SC_END_READ; break;
    case SC_OLD_READ: to = SC_READ; break;
    case SC_OLD_READNEXT: to = SC_READNEXT; break;
    case SC_OLD_WRITE: to = SC_WRITE; break;
    case SC_OLD_REWRITE: to = SC_REWRITE; break;
    default: return 0;
    }
    std::memset(op, ' ', sizeof old);
    // The hidden occurrence: number 0, none.
    put_i16(op, 0, 0);
    put_u16(op, 2, OCC_NONE);
    std::memcpy(op + 4, old + 0, 3);    // application
    std::memcpy(op + 7, old + 3, 8);    // file name into the 22-character element name
    switch (code) {
    case SC_OLD_BEG_READ:
        op[29] = old[11];                // hold digit
        std::memcpy(op + 30, old + 12, 22);  // key field
        break;
    case SC_OLD_READ:
    case SC_OLD_READNEXT:
        op[29] = old[11];                // hold digit
        op[30] = old[12];                // fail digit
        std::memcpy(op + 31, old + 13, 22);
        break;
    case SC_OLD_WRITE:
    case SC_OLD_REWRITE: op[29] = old[11]; break;  // fail digit
    default: break;
    }
    put_u16(rec, dstmt::code, to);
    return 1;
}
