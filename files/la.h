// Message texts by language, the system-error log and the last system error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/bytes.h"
#include "foundation/types.h"

struct arb;
struct fdb;
struct fdb_keys;

// Record of a message list file: the caller's kind, the message type, the
// text length and the text.  The key orders by kind ascending, then by
// message type descending; duplicates are allowed.
namespace msg_work_rec {
constexpr std::size_t kind = 0;      // u32
constexpr std::size_t type = 4;      // u16
constexpr std::size_t text_len = 6;  // u16
constexpr std::size_t text = 8;
}  // namespace msg_work_rec
// The head fields lie before the text.
static_assert(fields_fit(msg_work_rec::text, {u32_at(msg_work_rec::kind), u16_at(msg_work_rec::type),
                                              u16_at(msg_work_rec::text_len)}));

// The statement keywords of the selected language: messages 105000 to
// 105960 in steps of 10, 8 characters each.
constexpr int LA_KEYWORD_COUNT = 97;

void la_err_init();
void la_sys_err(const char* text, int number);
const char* la_last_sys_err();  // "*" and the last text, or null

// Selects the MESSAGE file of version `code` (2 characters; "MU" refreshes
// "00") at the scope.  1 selected, 0 when it cannot be opened (for "MU":
// when nothing had to be opened).
int la_slct(const char* code, uint32_t scope);

// The text of a message with its WARNING or ERROR prefix.  With an output
// (room in len, never a null pointer) the text is cut to the room and the
// rest blank-filled, and the result is at most the room; without one the
// result is the full length.
uint16_t la_xlate(uint32_t msg, len_buf* out, uint16_t* type_out);
// The same as one string without the trailing blanks, for a line of its
// own ("ERROR - Invalid date").
std::string la_text(uint32_t msg);

// The bare text of a message, NUL-terminated in at most size - 1 bytes;
// null when there is no such message.
char* la_get_text(char* buffer, std::size_t size, uint32_t msg);

// Copies the text into the output with "~1" to "~9" replaced by the
// parameters (n of them); the rest of the output is blank-filled.  Returns
// the number of characters written before the filling.
uint16_t la_subst(len_buf* out, const len_buf* text, const len_buf* const* params, int n);

// la_center(count, field, msg [, uint16_t* type_out, const len_buf* param ...]):
// count 2 gives neither; otherwise the type output (may be null) and
// count - 3 parameters follow.  The translated, substituted text is centred
// in the field.
void la_center(int count, len_buf* field, uint32_t msg, ...);

// la_add_msg(count, list, msg, kind [, const len_buf* param ...]): appends a
// message to a message list file; count - 3 parameters follow.  With msg 0
// the list request's current record already holds the type and the text.
// 1 written, 0 after a fatal report.
int la_add_msg(int count, arb* list, uint32_t msg, uint32_t kind, ...);

// A new message list file (an in-memory file) for texts of up to max_len
// characters, owned by the scope; null after a fatal report.
arb* la_create_fi(uint16_t max_len, uint32_t scope);

// Shows a message list in a pop-up.  0 when the list is empty; otherwise 1
// with the closing key in key_out.
int la_show_msg(arb* list, uint16_t* key_out);
// The pop-up itself, set by the window manager once it is started.
extern int (*la_show_msg_window)(arb* list, uint32_t rows, std::size_t width, uint16_t* key_out);

// Fill the language-dependent texts and the locale of the common area.
void la_init();
void la_locale_init();
// The locale choice of la_locale_init from the 6-byte locale groups of the
// APPL and SYSPARM records (null when there is no record); the module's
// defaults come last.
void la_locale_pick(const uint8_t* appl_group, const uint8_t* sysparm_group);

// Entry i (0 to 96) of the statement keyword table: 8 characters, blank-padded;
// null when the selected language has no text for it.
const char* la_keyword(int i);

// The descriptor of the MESSAGE file of "0LA" in version `code` (2
// characters): variable-length records of up to 508 bytes, one unique key on
// the 4-byte message number at offset 0.
void la_msg_fdb(fdb* f, fdb_keys* k, const char* code);
