// The stored statement record (STMT design file of "0AD") as the process
// compiler reads it, with the parts of its text form that the compiler
// asks for.
//
// The statement editors (design/) make and read the text of a statement;
// they stand above the compiler, so the compiler reaches them only through
// sc_stmt_text, which design fills when the engine starts
// (se_register_calls).  Until then a statement has no text: the line is
// left blank, and no token literal is shown as its text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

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

// Occurrence forms of the occurrence kinds (u16 after the i16 value).
enum : uint16_t { OCC_NUMBER = 0, OCC_INDEX = 1, OCC_NONE = 2 };

// ---------------------------------------------------------------------------
// Text form.  A line: 0-4 T/F columns, 6-13 the keyword, from 15 the
// operands (operand column c at 15 + c).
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

// The legacy file statements (codes 8, 33, 59, 60, 64, 84) in the form of
// their successors (112, 113, 110, 111, 115, 114); other codes are left
// alone.  1 when the record was changed.
int se_upgrade_stmt(uint8_t* rec);

// The text helpers of the statement editors that the compiler calls.
struct sc_stmt_text_calls {
    // se_gen_stmt: the text line of the record in the context's line
    // buffer.  Line number 0: text only.  Raw: no keyword and no template.
    int (*gen)(se_ctx* c, uint8_t* rec, int line_no, int raw);
    // se_rd_elems: the token literal of AND, IF, OR and SET shown as its
    // text (mode 1) or stored as its number (mode 2), in place.
    int (*rd_elems)(uint8_t* rec, const char* ver, int mode, int use_open);
};

// The calls in force; the statement editors (or a test) replace them.
extern sc_stmt_text_calls sc_stmt_text;
sc_stmt_text_calls sc_stmt_text_defaults();
