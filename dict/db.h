// Restructure and verify of dictionary files: the comparison of a file's
// compiled dictionary with the layout its data was written with, the
// carry-across of records into the new layout, and the first- and
// second-level messages of these runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dict/dd.h"

struct arb;

// One layout of a file: its FILE record, its ELEMENT records in sequence
// order and its INITIAL records (with their data lengths) in key order.
struct db_dict {
    std::vector<uint8_t> file;
    std::vector<std::vector<uint8_t>> elems;
    std::vector<std::vector<uint8_t>> inits;
    // The initial record image (the kind-1 INITIAL chunks joined).
    std::vector<uint8_t> initial() const;
    const uint8_t* find(const uint8_t* name22) const;
    const uint8_t* find_ident(uint32_t id1, uint32_t id2) const;
};

// Difference record (1192 bytes).
namespace ddiff {
constexpr std::size_t seq = 0;    // u32 from 0
constexpr std::size_t level = 4;  // 0 file, 1 key, 2 element
constexpr std::size_t code = 5;
constexpr std::size_t key = 6;
constexpr std::size_t elem = 8;       // 592: the element (the new one; code 26 the old one)
constexpr std::size_t old_elem = 600; // 592: the old element
constexpr std::size_t size = 1192;
}  // namespace ddiff

// Results of the comparison and of a restructure.
enum : uint32_t {
    DB_SAME = 104230,        // equal structure stamps
    DB_QUIET = 104240,       // differences that need no copy
    DB_DONE = 104260,        // restructured
    DB_OLD_OPEN = 104210,    // the old file could not be opened
    DB_NEW_CREATE = 104220,  // the new file could not be created
    DB_WRITE = 300490,       // a record could not be written to the new file
    DB_CHANGED = 200630,     // the data must be copied
    DB_NOT_COMPILED = 200300,
    DB_FAILED = 200860,
    DB_WARNINGS = 1220,
    DB_VALUE_RESET = 300540,  // a value did not fit its new form: the field took its initial value
};

// The compiled dictionary of the file named by the identity, or the
// layout its structure file holds; false with a status.
bool db_read_dict(const uint8_t* ident, db_dict& d, uint32_t* status);
bool db_read_struct(const uint8_t* ident, db_dict& d, uint32_t* status);

// Compares the new layout with the old one; each difference goes to diffs
// (when given).  DB_SAME, DB_QUIET, DB_CHANGED or DB_NOT_COMPILED.
uint32_t db_cmp(const db_dict& nw, const db_dict& old, std::vector<std::vector<uint8_t>>* diffs);

// The MESSAGE1 record of a restructure or verify of the identity's file,
// counters 0; and one second-level message about the file.
void db_msg_start(const uint8_t* ident, arb* msg1);
void db_err(uint32_t number, const uint8_t* ident, arb* msg1, arb* msg2);

// A copy of the identity's file that a stopped run finished (its
// structure file whole) is moved over the old file: DB_DONE, or DB_FAILED
// when the move fails; 0 when there is no finished copy.
uint32_t db_finish_copy(const uint8_t* ident);
// What an unfinished copy left is scratched.
void db_drop_copy(const uint8_t* ident);
// The data file that a run wrote in the new layout (new_data, the keys of
// the new layout) takes the old file's place: moved beside it as the copy,
// the copy's structure file (the layout nw) written whole, then both moved
// over the old ones.  False when a step fails; what is left is either the
// old file whole or a finished copy for db_finish_copy.
bool db_commit_copy(const uint8_t* ident, fdb* new_data, const db_dict& nw);

// Writes the layout d whole into the structure file s (created empty); the
// header goes last with its counts, so a structure file whose header counts
// no element was not finished.
bool db_write_struct(fdb* s, const db_dict& d);

// The dictionary application and version of the identity (NUL-ended):
// "0SA" and "0AD" keep their dictionaries under version "00".
void db_dict_names(const uint8_t* ident, char* ap, char* ver);

// The structure file of the identity's data file rewritten with the layout
// d: written whole beside it first, then moved over it.
bool db_record_layout(const uint8_t* ident, const db_dict& d);
// The structure file of the identity's data file rewritten with the layout
// of its compiled dictionary (under a temporary identity of "0DN" first):
// 0, or the status when that cannot be done (rt_dict.record_layout).
uint32_t db_record_dict_layout(const uint8_t* ident);

// Compares the file's new layout with its structure file and writes the
// differences to `diffs` (may be null); a layout with nothing to copy goes
// into the structure file at once.  Returns db_cmp's result, or DB_FAILED.
uint32_t db_compare(const uint8_t* ident, const db_dict& nw, const db_dict& old, arb* msg1, arb* msg2, arb* diffs);

// What an ELEMENT record is: a field of the record, a group, text (a field
// or a group), a date of any form.
bool db_is_field(const uint8_t* e);
bool db_is_group(const uint8_t* e);
bool db_is_alpha(const uint8_t* e);
bool db_is_date(const uint8_t* e);

// One validation-file check of a verify: a field of the file whose value
// must exist as the key of another file, with the warning given when not.
struct db_vfy_check {
    std::string field;     // 22 characters
    std::string vfy_ap;    // 3
    std::string vfy_file;  // 8
    std::string vfy_field; // 22
    std::string warning;   // at most 64 characters
};

// The checks of the file's elements (sequence order) that name a
// validation application.
std::vector<db_vfy_check> db_vfy_checks(const db_dict& d);
