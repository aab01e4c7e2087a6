// The design records of the generated RESTRUCTURE process: its restructure
// form (copy every record of the old layout, application "0DO", into a
// record of the new one, "0DN") and its verify form (read every record of
// a file and check it against its dictionary).  The records are built
// directly in their stored layouts, operand by operand as the statement
// layout table of their code places them.
#pragma once

#include <cstdint>
#include <vector>

#include "dict/db.h"
#include "foundation/types.h"

// FRAME design record (976 bytes): the fields the generator sets.
namespace dframe_gen {
constexpr std::size_t ptype = 0;    // u8 process type
constexpr Field name{1, 30};
constexpr std::size_t frame_no = 32;  // u32
constexpr std::size_t flag66 = 66;    // u8
constexpr std::size_t size = 976;
}  // namespace dframe_gen

// Event points of the generated process.
enum : uint8_t { DB_EVT_START = 1, DB_EVT_READ = 3, DB_EVT_END = 6 };

// The owner name of every generated record.
constexpr const char* DB_PROC_NAME = "RESTRUCTURE";

using gen_rec = std::vector<uint8_t>;

// PARAM (232 bytes: zeros with 25 blanks at +169).
gen_rec db_gen_param();
// PROCESS of the restructure form (primary file 0DO of the identity).
gen_rec db_gen_process(const uint8_t* ident);
// PROCESS of the verify form: title "Verify NAME", the identity's
// application as primary file, the modification stamp at +80.
gen_rec db_gen_vfy_process(const uint8_t* ident, const vorn_time& now);
// FRAME (process type 4, +32 1, +66 1).
gen_rec db_gen_frame();

// The statements of event points 1, 3 and 6 of the restructure form, in
// the order they are written.  old and nw are the 0DO and 0DN layouts;
// trap: a TRAP statement where VORN_TRAP_RESTRUCT asks for one.
std::vector<gen_rec> db_gen_restruct_stmts(const uint8_t* ident, const db_dict& old, const db_dict& nw, bool trap);

// The statements of the verify form: fields is the file's ELEMENT records
// (sequence order) when validation files are checked, else empty;
// blank_check "0" checks only non-blank values.
std::vector<gen_rec> db_gen_vfy_stmts(const uint8_t* ident, const db_dict* fields, char blank_check, bool trap);

// VORN_TRAP_RESTRUCT set in the environment.
bool db_trap_wanted();
