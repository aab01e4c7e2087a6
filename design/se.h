// Design editors and debugger: the stored statement record (its layout in
// compiler/stmtrec.h) and its text form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/stmtrec.h"
#include "foundation/bytes.h"

// Puts the statement text helpers into the compiler's table of calls
// (sc_stmt_text).
void se_register_calls();
void se_init();

// ---------------------------------------------------------------------------
// Operand layout: per code, entries in the order operands are shown, parsed
// and checked, ended by an all-zero entry.
// ---------------------------------------------------------------------------

struct stmt_opnd {
    uint16_t off;    // offset in the operand area
    uint16_t col;    // column on the line from position 15; SE_HIDDEN: not shown
    uint16_t len;    // stored length
    uint16_t shown;  // shown length
    uint16_t kind;   // SK_*
    uint16_t flags;  // SF_*
};

constexpr uint16_t SE_HIDDEN = 65535;

// Operand kinds.
enum : uint16_t {
    SK_TEXT = 1,
    SK_AP = 2,
    SK_FIELD = 3,
    SK_OCC = 4,
    SK_APPEAR = 5,
    SK_PROC = 6,
    SK_INVOC = 7,
    SK_FAIL = 8,
    SK_RELOP = 9,
    SK_ARITH = 10,
    SK_YESNO = 11,
    SK_DIGIT = 12,
    SK_COUNT = 13,
    SK_FILE = 14,
    SK_RANGE = 15,
    SK_LOOP_INDEX = 16,
    SK_LOOP_VALUE = 17,
    SK_DATE_PART = 18,
    SK_STORE_AREA = 19,
    SK_PASS_AREA = 20,
    SK_NAME_FORM = 21,
    SK_TEMP_AREA = 22,
    SK_DIRECTION = 23,
    SK_HOLD = 24,
    SK_REST = 25,
    SK_CACHE = 26,
    SK_FILE_ELEM = 27,
};

// Entry flags.
enum : uint16_t {
    SF_REQUIRED = 1,
    SF_DEFAULT = 2,     // a default on add (by kind)
    SF_DEFAULT_Y = 4,   // yes/no: "Y" on add
    SF_DEFAULT_N = 8,   // yes/no: "N" on add
    SF_DEFAULT_1 = 128, // digit: 1 on add
};

// The layout group of a code (0-116), ended by an all-zero entry; null for
// a code outside the table.
const stmt_opnd* stmt_layout(uint16_t code);
// The built-in 8-character keyword of a code (not NUL-terminated), null
// outside 0-116.
const char* se_opc_name(uint16_t code);
// The name three characters into an application-qualified reference; null
// for none.
const char* se_ref_name(const char* ref);

// ---------------------------------------------------------------------------
// Text form.  A line: 0-4 T/F columns, 6-13 the keyword, from 15 the
// operands (operand column c at 15 + c).  Error columns are the 1-based
// screen columns (T/F at 1, keyword at 7, operand column c at c + 16).
// ---------------------------------------------------------------------------

// Writes the text line of the record into the context's line buffer.  Line
// number 0: text only (no screen items are written).  Raw: no keyword and
// no template.  Always 1.
int se_gen_stmt(se_ctx* c, uint8_t* rec, int line_no, int raw);
// Parses the context's line into the record: 1 accepted, 0 rejected.  The
// error column (and a second one) are given when asked; on acceptance with
// a warning the error column names the warning's column.  An accepted line
// whose application id the checks replaced, or whose first field is one of
// the runtime's own, is written again into the context's line from the
// record, as the record now shows it.
int se_degen_stmt(se_ctx* c, uint8_t* rec, int* err_col, int* err_col2);

// The name a token field's TOKEN records are filed under (22 characters):
// the token its ELEMENT record names (the field's domain), or the field's
// own name when the element names none.
const uint8_t* se_token_domain(const uint8_t* elem, const uint8_t* field_name);

// The literal of AND, IF, OR and SET whose first field is a token field
// (numeric, element type 5, with a token length): mode 1 shows the stored
// token number as its text, mode 2 stores a typed text as its number, in
// place in the record.  The dictionary of the first field's application is
// read for the call (its version is `ver`, "00" for a built-in
// application).  0 when a typed text is no token of the field.
int se_rd_elems(uint8_t* rec, const char* ver, int mode, int use_open);

// The conversion routines of applications.  SE_CONVERT_BEG gives a 2-byte
// handle (from the general pool) and opens the run-time application's
// ELEMENT and TOKEN files unless they are open (handle bytes 1 and 0 say
// which it opened); 0 when the TOKEN file cannot be opened.  SE_CONVERT_END
// closes what the handle says and frees it.  SE_CONVERT_TO_TEXT writes the
// record's line into the text; SE_CONVERT_FROM_TEXT reads a line without
// checking it and keeps its T/F columns as typed (the text's first
// character is overwritten); 1 parsed, 0 refused.
int SE_CONVERT_BEG(uint8_t** handle);
int SE_CONVERT_END(uint8_t* handle);
int SE_CONVERT_TO_TEXT(uint8_t* handle, char* text, uint32_t width, uint8_t* rec);
int SE_CONVERT_FROM_TEXT(uint8_t* handle, uint8_t* rec, char* text, uint32_t width);

// Reloads the keyword, word and template tables from the message texts of
// the user's language when the language changed since the last load.
void se_load_words();
