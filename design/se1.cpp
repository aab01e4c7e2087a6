// The statement editor.
//
// Placeholder: nothing to start yet.  Its text helpers are what the
// compiler reaches through sc_stmt_text.
#include "design/se.h"

void se_register_calls() {
    sc_stmt_text_calls c{};
    c.gen = se_gen_stmt;
    c.rd_elems = se_rd_elems;
    sc_stmt_text = c;
}

void se_init() {}
