// Field translation between a base and a derived application: the XLATE
// area shared with the translation process "TRANSLATE FIELD" of "0LA", the
// translated-field list of a physical file, and the record translation that
// the read operations run.
#pragma once

#include <cstddef>
#include <cstdint>

struct arb;
struct strm;
struct pfb;

// Ends the translation of the session: its process (data areas and control
// block) is freed while the session's pools still hold them, and the next
// translation sets up again.
void fm_xlate_end();

// The XLATE area (4412 bytes): the work field "XLATE" of application "0LA".
namespace xlate_area {
constexpr std::size_t code = 0;       // 4 characters: "INIT", "DTOB", "BTOD" or the caller's code
constexpr std::size_t fld_len = 4;    // u32 field length
constexpr std::size_t txt_len = 8;    // u32 source length without trailing blanks
constexpr std::size_t status = 12;    // u32, set by the process
constexpr std::size_t kind = 16;      // u32, XK_* below
constexpr std::size_t key = 20;       // 255 bytes, blank-filled: the record's key
constexpr std::size_t key_len = 255;
constexpr std::size_t ap = 275;       // 3: application of the field
constexpr std::size_t ver = 278;      // 2: version of the field
constexpr std::size_t file = 280;     // 8: file name, blanks for single values
constexpr std::size_t field = 288;    // 22: field name, blanks when not given
constexpr std::size_t base = 310;     // 3: base application
constexpr std::size_t derived = 313;  // 3: derived application
constexpr std::size_t source = 316;   // 2048: source value, blank-filled
constexpr std::size_t result = 2364;  // 2048: result value
constexpr std::size_t value_len = 2048;
constexpr std::size_t size = 4412;
}  // namespace xlate_area
static_assert(xlate_area::key + xlate_area::key_len == xlate_area::ap);
static_assert(xlate_area::source + xlate_area::value_len == xlate_area::result);
static_assert(xlate_area::result + xlate_area::value_len == xlate_area::size);

// Kinds of value in the XLATE area.
enum : uint32_t { XK_INVALID = 0, XK_WORK = 1, XK_TOKEN = 2, XK_RECORD = 3, XK_MESSAGE = 4, XK_0LA_MESSAGE = 5 };

// One entry of a physical file's translated-field list.
struct xlate_fld {
    uint16_t entry_no = 0;
    uint16_t length = 0;
    uint8_t type = 0;  // element type
    uint16_t offset = 0;
    char name[22] = {};
    uint16_t occurrence = 0;  // from 1
    // Conversion descriptor: the display mask of a date field (types 3, 4,
    // 6, 7, 9, 10); the length and decimals of a numeric one (types 8, 12).
    char date_mask[60] = {};
    uint16_t num_len = 0;
    uint8_t decimals = 0;
    uint32_t translate = 0;  // 1: the field is translated
};

// The list behind pfb::xlate (count, then the entries by entry number).
struct xlate_list {
    uint32_t count = 0;
    xlate_fld* flds = nullptr;
};

// Stores the request's base and derived application; builds the physical
// file's field list when they differ and the file has none yet.  Always 1.
int fm_set_ap_ver(arb* a, const char* base, const char* derived);

// Translates the marked fields of the record just read into the request's
// buffer with the code ("BTOD").  1, or 0 when a field translation failed.
int xlate_record(arb* a, const strm* s, const char* code = "BTOD");

// Releases the field list of a physical file that goes away.
void fm_xlate_free(pfb* p);

// The XLATE area once the translation is set up, else null.
uint8_t* fm_xlate_area();
