// The installation's text files, read into the records of native files.
//
// A record file (.rec) names one layout of dict/layouts.h and gives its
// records field by field; the message catalogue (.msg) gives one MESSAGE
// record of "0LA" per line.  Both are read into whole records here and
// checked completely (syntax, field names, widths, numbers, fields given
// twice, duplicates over the unique keys of the file's descriptor, the
// compile stamps of a PROCESS file's processes) before anything is
// written; every error is reported as "SOURCE:LINE: message".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dict/layouts.h"

namespace load {

struct Record {
    int line = 0;                // the line of its `record` statement, or of its message
    std::vector<uint8_t> bytes;  // the whole record, as long as the layout
    uint16_t data_len = 0;       // the bytes to write: the layout's size, or less when variable-length
};

struct Input {
    std::string source;          // the path as given, for the error texts
    const LayoutDef* layout = nullptr;
    int file_line = 0;           // the line that named the file
    std::vector<Record> records;
    // A design file: the application and version it holds the records of,
    // as its file statement names them ("file PROCESS 0LA 00"); else empty.
    std::string src_ap, src_ver;
    // A statement file: its text, read again by check_stmt once the
    // dictionary its statements name is in place.
    bool statements = false;
    std::string text;
};

// Fills the descriptor of the native file an input builds.
void describe(const Input& in, fdb* f, fdb_keys* k);

// Every function here needs the engine started (os_init): the layouts'
// descriptors come from the file manager's templates.

// Reads a record file's text.  Errors are appended; true when there was none.
bool parse_rec(const std::string& source, std::string_view text, Input& out, std::vector<std::string>& errors);

// Reads a message catalogue's text (the MESSAGE file of "0LA").
bool parse_msg(const std::string& source, std::string_view text, Input& out, std::vector<std::string>& errors);

// Reads a statement file's text (the STMT design file of one designed
// application): an "application AP VER" line, then event-point headings
//   event TYPE "OWNER NAME" EVT [frame KEY NUMBER] [image NUMBER] [child KEY NUMBER]
// each followed by its statement lines in the statement editor's text form.
// Lines beginning with "#" and blank lines are skipped.  Every statement
// line goes through the engine's statement parser and its checks against
// the dictionary of the installation the engine runs on (a line it refuses
// is an error at its line with the column it names) and must read back as
// written.  A line the checks accept with a warning (an application without
// a dictionary, a file that is not in it) is kept; the warning, at its line
// and column, is appended to `warnings` when given.  With `force` a line
// the checks refuse is kept too, read as the statement editor's force key
// keeps it, and its refusal is a warning; it must still read back as
// written.  The literal of a token field is written as the token's text and
// stored as its number, as the statement editor shows and saves it.  The
// statements of an event point get sequence numbers 100, 200, ...
bool parse_stmt(const std::string& source, std::string_view text, Input& out, std::vector<std::string>& errors,
                std::vector<std::string>* warnings = nullptr, bool force = false);

// Reads a statement file that read_inputs read again, now against the
// dictionary in place (the design files written and compiled before it):
// its records are made anew.  Errors, warnings and `force` as parse_stmt.
bool check_stmt(Input& in, std::vector<std::string>& errors, std::vector<std::string>& warnings,
                bool force = false);

// The applications whose dictionaries the statements of a statement file
// are checked against: its own, the runtime's ("0LA") and every other one a
// statement names; each of three letters or digits.
std::vector<std::string> stmt_applications(const Input& in);

// Reports every pair of records with the same value of one of the unique
// keys of the file's descriptor (the later record's line); a key whose
// value is all zero bytes is not indexed and so is never a duplicate.
// Needs the file manager's descriptor templates (the engine started).
bool check_keys(const Input& in, std::vector<std::string>& errors);

// A PROCESS file: reports every process whose compile stamp names the same
// module file as the stamp of an earlier process of the file (the later
// record's line, both processes named).  The module file of a process is
// named from its stamp alone, so two processes of one application version
// with one stamp would scratch each other's module at every run.  A stamp
// that is not given is zero: two processes without one are reported too.
bool check_stamps(const Input& in, std::vector<std::string>& errors);

// Reads every file by its kind (".rec", ".msg" or ".stmt"), then checks the keys of
// each, the compile stamps of a PROCESS file and that no two inputs build
// the same file.  The inputs are kept in the order given; `force` as
// parse_stmt.
bool read_inputs(const std::vector<std::string>& paths, std::vector<Input>& out, std::vector<std::string>& errors,
                 bool force = false);

// The parts shared by both readers, visible for the tests: the blank record
// of a layout (fill, Text fields blank, numbers and bytes zero) and the
// length a record is written with (shorter than the layout only for a
// variable-length file).
std::vector<uint8_t> blank_record(const LayoutDef& l);
uint16_t record_length(const LayoutDef& l, const std::vector<uint8_t>& rec);

// Puts one value, as written in a record file (quoted or a bare word), into
// its field of the record; the error text when it does not fit, else empty.
std::string put_value(const FieldDef& f, const std::string& text, bool quoted, std::vector<uint8_t>& rec);

}  // namespace load
