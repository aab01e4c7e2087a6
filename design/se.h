// Design editors and debugger: the stored statement record and its text
// form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

void se_init();

// ---------------------------------------------------------------------------
// The statement record (STMT design file of "0AD", 152 bytes).
// ---------------------------------------------------------------------------

namespace dstmt {
constexpr std::size_t owner_type = 0;   // u8 process type of the owner
constexpr Field owner_name{1, 30};
constexpr std::size_t frame_key = 31;   // u8
constexpr std::size_t frame_no = 32;    // u32
constexpr std::size_t image_no = 36;    // u8
constexpr std::size_t child_key = 37;   // u8
constexpr Field fill1{38, 2};           // two blanks
constexpr std::size_t child_no = 40;    // u32
constexpr std::size_t evt = 44;         // u8 event-point code
constexpr Field fill2{45, 3};           // three blanks
constexpr std::size_t seq = 48;         // u32 sequence within the event point
constexpr Field reserved{52, 4};        // blank from the editor, carried otherwise
constexpr Field added{56, 8};           // binary date; first 4 bytes all ones: none
constexpr Field changed{64, 8};
constexpr Field add_user{72, 3};
constexpr Field chg_user{75, 3};
constexpr Field tf{78, 5};              // T/F columns; "C" or "*" first: commented out
constexpr Field blank83{83, 1};
constexpr std::size_t code = 84;        // u16 statement code
constexpr Field fill3{86, 2};
constexpr Field opnd{88, 64};           // operand area, laid out by the code
constexpr std::size_t size = 152;
constexpr std::size_t key_len = 52;     // the key: bytes 0-51
constexpr std::size_t ep_len = 48;      // the part of the key that names an event point
}  // namespace dstmt
static_assert(fields_fit(dstmt::size,
                         {u8_at(dstmt::owner_type), dstmt::owner_name, u8_at(dstmt::frame_key), u32_at(dstmt::frame_no),
                          u8_at(dstmt::image_no), u8_at(dstmt::child_key), dstmt::fill1, u32_at(dstmt::child_no),
                          u8_at(dstmt::evt), dstmt::fill2, u32_at(dstmt::seq), dstmt::reserved, dstmt::added,
                          dstmt::changed, dstmt::add_user, dstmt::chg_user, dstmt::tf, dstmt::blank83,
                          u16_at(dstmt::code), dstmt::fill3, dstmt::opnd}));
static_assert(dstmt::opnd.off + dstmt::opnd.len == dstmt::size);

// Statement codes that other modules name.
enum : uint16_t {
    SC_COMMENT = 0,
    SC_COMMENT2 = 1,
    SC_AND = 3,
    SC_BEG_LOOP = 7,
    SC_OLD_BEG_READ = 8,
    SC_BRIGHT = 11,
    SC_CNV_TEXT = 18,
    SC_DIM = 27,
    SC_END = 29,
    SC_OLD_END_READ = 33,
    SC_IF = 38,
    SC_LABEL = 42,
    SC_OR = 52,
    SC_OLD_READ = 59,
    SC_OLD_READNEXT = 60,
    SC_OLD_REWRITE = 64,
    SC_SET = 69,
    SC_OLD_WRITE = 84,
    SC_STAMP = 86,
    SC_READ = 110,
    SC_READNEXT = 111,
    SC_BEG_READ = 112,
    SC_END_READ = 113,
    SC_WRITE = 114,
    SC_REWRITE = 115,
    SC_CODES = 117,  // codes 0 to 116; 117 marks an unknown keyword
};

// Event-point code of the statements taken in without TOC or trap records.
constexpr uint8_t EVT_NO_TOC = 'R';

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

// Occurrence forms of the occurrence kinds (u16 after the i16 value).
enum : uint16_t { OCC_NUMBER = 0, OCC_INDEX = 1, OCC_NONE = 2 };

// ---------------------------------------------------------------------------
// Text form.  A line: 0-4 T/F columns, 6-13 the keyword, from 15 the
// operands (operand column c at 15 + c).  Error columns are the 1-based
// screen columns (T/F at 1, keyword at 7, operand column c at c + 16).
// ---------------------------------------------------------------------------

constexpr std::size_t SE_LINE_OPND = 15;
constexpr std::size_t SE_LINE_LEN = 80;

// An edit context: the line buffer and the way lines are made and read.
struct se_ctx {
    char* line = nullptr;       // the line buffer
    std::size_t width = 0;      // its width (at least 79 for a whole line)
    uint8_t add_mode = 0;       // 1: a new statement, the entries' defaults apply
    uint8_t output_proc = 0;    // 1: an Output process (BOLD and NO BOLD)
    char design_ap[3] = {' ', ' ', ' '};  // application being designed (add-mode default)
    char design_ver[2] = {' ', ' '};
    // Set by se_degen_stmt.
    uint8_t warning = 0;        // accepted with a warning
    uint8_t file_not_found = 0; // the warning is the file's
    uint8_t warn_why = 0;       // SW_*: what the warning is about
};

// What a warning of se_degen_stmt is about.
enum : uint8_t {
    SW_NONE = 0,
    SW_NO_DICT = 1,   // an application whose design files cannot be opened: not checked
    SW_NO_FILE = 2,   // a file that its application's FILE records do not hold
    SW_FILE_ORG = 3,  // a statement or key field that does not suit the file's organisation
};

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

// The legacy file statements (codes 8, 33, 59, 60, 64, 84) in the form of
// their successors (112, 113, 110, 111, 115, 114); other codes are left
// alone.  1 when the record was changed.
int se_upgrade_stmt(uint8_t* rec);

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
