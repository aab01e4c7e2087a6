// Small operations shared by many modules: the file catalogue, type tests,
// default record initialisers, list nodes and the report of a failed open.
// The key texts and the file catalogue are defined in files/initfdb.cpp,
// the rest in files/macros.cpp.  The mask and application tests
// (BLANK_MSK, IS_BOB_AP) are in foundation/ut.h, the date-descriptor
// builders in values/cv.h and TRACE_VORN in runtime/rt.h; this header
// brings the first two along.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/fm.h"
#include "foundation/types.h"
#include "foundation/ut.h"
#include "values/cv.h"

struct mm_pool;

// Element types: alphanumeric (1, 2, 13), dates and times (3, 4, 6, 7, 9,
// 10, 15), numbers (5, 8, 12) and logic (11).
bool IS_ELEM_ALP(uint8_t type);
bool IS_ELEM_DATE(uint8_t type);
bool IS_ELEM_NUM(uint8_t type);
bool IS_ELEM_LOG(uint8_t type);

// True when the second process reference of an executable module (its
// application id and 30-character process name; a blank name is none) names
// another process than the module's own.  The module header's layout does
// not place the second reference yet, so the caller hands over both
// references.
bool IS_DIFF_PROC(const char* own_ap, const char* own_name30, const char* ref_ap, const char* ref_name30);

// The number of significant digits of a packed value of n bytes: 2n - 1,
// less two for each leading zero byte and one more when the first nonzero
// byte's high nibble is 0.  The last byte always holds the sign nibble.
void PD_DIGITS(const uint8_t* pd, uint16_t n, uint16_t* out);

// ---------------------------------------------------------------------------
// Instruction helpers.  They take the instruction pointer and the truth word
// of an execution state by reference.
// ---------------------------------------------------------------------------

// Advances the instruction pointer past an instruction of `len` bytes,
// rounded up to a multiple of 4.
void NEXT_INST(uint16_t len, uint8_t*& ip);

// Truth values of the 2-bit cells of a truth word.
enum : uint32_t { TF_TRUE = 1, TF_FALSE = 2, TF_BLANK = 3 };

// Sets the 2-bit cell at bit k - 2 of the truth word to the value and every
// bit below it to 1 (blank); the bits above stay.  k is 2 x (6 - level) for
// truth level 1-5; k = 0 leaves the word alone.
void SET_TF_FLAG(uint32_t value, uint32_t k, uint32_t& truth);

// ---------------------------------------------------------------------------
// Default records.
// ---------------------------------------------------------------------------

constexpr std::size_t ITM_REC_LEN = 228;   // window item record
constexpr std::size_t CHR_REC_LEN = 40;    // characteristic record

// Screen width that BLANK_ITM_NAM gives an item while no window manager
// keeps the terminal's width.
constexpr uint32_t ITM_DEFAULT_WIDTH = 80;
// The terminal's columns while the window manager runs, else ITM_DEFAULT_WIDTH.
extern uint32_t itm_screen_width;

// An ELEMENT record (elem_rec of values/cv.h) of an alpha element (type 1)
// of the given length.
void INIT_ALP_ELEM(uint8_t* elem, uint16_t len);
// An ELEMENT record of a numeric element (type 5) of the given length, its
// display mask "-" and ten "9"; `digits` goes to the element's digit byte
// (587).  The record is not cleared first.
void INIT_NUM_ELEM(uint8_t* elem, uint16_t len, uint8_t digits);

// A window item record with its defaults; BLANK_ITM_NAM also blanks the
// 60-character text and gives the item the screen width.
void BLANK_ITM(uint8_t* itm);
void BLANK_ITM_NAM(uint8_t* itm);

// A characteristic record with its defaults, and the column (a) and
// length (b) of its run.
void CLEAR_CHR(uint8_t* chr);
void SET_CHR_RANGE(uint8_t* chr, uint32_t a, uint32_t b);

// Window definition handed to wm_attach: its place and size, the region
// inside it (the same size), and one flag byte.
struct wnd_def {
    int32_t row = 0;
    int32_t col = 0;
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t reg_rows = 0;
    int32_t reg_cols = 0;
    uint8_t flags = 0;
};
void INIT_WND_DEF(wnd_def* w, int32_t row, int32_t col, int32_t rows, int32_t cols, uint8_t flags);

// ---------------------------------------------------------------------------
// Lists and blanks.
// ---------------------------------------------------------------------------

constexpr std::size_t STMT_REC_LEN = 152;  // STMT design record

// A list node of the statement editor: its link and a copy of a STMT record.
struct lst_node {
    ut_link link;
    uint8_t* rec = nullptr;
};

// Allocates a node and a copy of the record from the pool and appends the
// node to the list; the node.
lst_node* NEW_LST_NODE(mm_pool* pool, ut_lst* list, const uint8_t* stmt_rec);
// Unlinks the node and frees its copy and the node.
void FREE_LST_NODE(ut_lst* list, lst_node* node);

void SET_BLANKS(void* area, std::size_t n);

// ---------------------------------------------------------------------------
// Debug aids.
// ---------------------------------------------------------------------------

// When the result is 0: prints the label and the file's identity on
// standard output, and for a file of an ordinary application reports the
// text of its status as a fatal error.
void CHECK_FI(int result, const fdb* f, const char* label);

// ---------------------------------------------------------------------------
// Key texts.  The tables of file descriptors (the file catalogue below, the
// subfiles of an executable module) write each file's keys as one text:
// keys separated by ";", each a key header and its segments
// "field:offset:length:type", type a (alphanumeric, 1) or b (binary, 8),
// all ascending.  The header is "number[ d]:" (d: duplicates allowed) in
// the catalogue and "number (flag byte):" in the module's subfile table.
// An empty text is a file without keys.  The texts are parsed while
// compiling, so a malformed one stops the build instead of a process.
// ---------------------------------------------------------------------------

namespace key_text {

enum class header : uint8_t {
    dups_letter,  // "number[ d]:"
    flag_byte,    // "number (flags):"
};

constexpr std::size_t MAX_KEYS = sizeof(fdb_keys::keys) / sizeof(kdb);
constexpr std::size_t MAX_SEGS = sizeof(fdb_keys::segs) / sizeof(sdb);

struct segment {
    uint16_t field = 0, offset = 0, length = 0;
    uint8_t type = 0;
};

// The keys of one text, parsed; ok is false for a malformed text.
struct keys {
    bool ok = true;
    uint8_t count = 0;
    uint8_t seg_total = 0;
    uint8_t key_no[MAX_KEYS] = {};
    uint8_t flags[MAX_KEYS] = {};
    uint8_t first[MAX_KEYS] = {};  // the key's first segment in seg
    uint8_t segs[MAX_KEYS] = {};   // and its number of segments
    segment seg[MAX_SEGS] = {};
};

namespace detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr void skip_blanks(std::string_view& t) {
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
}

// A decimal number at the front of the text; false when there is none or
// it does not fit 16 bits.
constexpr bool take_number(std::string_view& t, uint16_t& out) {
    if (t.empty() || !is_digit(t.front()))
        return false;
    uint32_t v = 0;
    while (!t.empty() && is_digit(t.front())) {
        v = v * 10 + static_cast<uint32_t>(t.front() - '0');
        if (v > 0xFFFF)
            return false;
        t.remove_prefix(1);
    }
    out = static_cast<uint16_t>(v);
    return true;
}

constexpr bool take_char(std::string_view& t, char c) {
    if (t.empty() || t.front() != c)
        return false;
    t.remove_prefix(1);
    return true;
}

// The key's flag byte as its header gives it, the header then read up to
// and including its ":".
constexpr bool take_flags(std::string_view& key, header form, uint8_t& flags) {
    flags = 0;
    if (form == header::dups_letter) {
        if (take_char(key, 'd')) {
            flags = KF_DUPS;
            skip_blanks(key);
        }
    } else {
        uint16_t v = 0;
        if (!take_char(key, '(') || !take_number(key, v) || v > 0xFF || !take_char(key, ')'))
            return false;
        flags = static_cast<uint8_t>(v);
    }
    return take_char(key, ':');
}

constexpr bool parse_key(std::string_view key, header form, keys& r) {
    skip_blanks(key);
    uint16_t no = 0;
    if (!take_number(key, no) || no > 0xFF || r.count == MAX_KEYS)
        return false;
    skip_blanks(key);
    uint8_t flags = 0;
    if (!take_flags(key, form, flags))
        return false;
    const uint8_t k = r.count++;
    r.key_no[k] = static_cast<uint8_t>(no);
    r.flags[k] = flags;
    r.first[k] = r.seg_total;
    for (skip_blanks(key); !key.empty(); skip_blanks(key)) {
        if (r.seg_total == MAX_SEGS)
            return false;
        segment& s = r.seg[r.seg_total++];
        if (!take_number(key, s.field) || !take_char(key, ':') || !take_number(key, s.offset) ||
            !take_char(key, ':') || !take_number(key, s.length) || !take_char(key, ':') || key.empty())
            return false;
        if (key.front() == 'a')
            s.type = 1;
        else if (key.front() == 'b')
            s.type = 8;
        else
            return false;
        key.remove_prefix(1);
        if (!key.empty() && key.front() != ' ')
            return false;
        ++r.segs[k];
    }
    return r.segs[k] != 0;
}

}  // namespace detail

// Parses a key text for a record of rec_len bytes (the longest one of a
// variable-length file).  Every segment must lie inside the record and no
// key number may be used twice.
constexpr keys parse(std::string_view text, uint16_t rec_len, header form) {
    keys r;
    detail::skip_blanks(text);
    while (r.ok && !text.empty()) {
        const std::size_t semi = text.find(';');
        r.ok = detail::parse_key(text.substr(0, semi), form, r);
        text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    }
    for (uint8_t i = 0; r.ok && i < r.seg_total; ++i)
        r.ok = r.seg[i].length != 0 && r.seg[i].offset + r.seg[i].length <= rec_len;
    for (uint8_t i = 0; r.ok && i < r.count; ++i)
        for (uint8_t j = 0; j < i; ++j)
            if (r.key_no[j] == r.key_no[i])
                r.ok = false;
    return r;
}

// The key texts of a whole descriptor table, parsed: one entry per row, in
// the table's order.  A row has the key text `keys` and the record length
// `rec_len`.
template <class Row, std::size_t N>
constexpr std::array<keys, N> parse_rows(const Row (&rows)[N], header form) {
    std::array<keys, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = parse(rows[i].keys, rows[i].rec_len, form);
    return out;
}

// Fills the caller's key and segment tables from parsed keys, every key and
// segment ascending; the key table to hand to INIT_FDB with p.count, null
// for a file without keys (the tables are then not touched and may be null).
kdb* build(const keys& p, fdb_keys* k);

}  // namespace key_text

// ---------------------------------------------------------------------------
// The file catalogue (files/initfdb.cpp): one initialiser per
// dictionary, system and shared work file.  Each fills the descriptor with
// its keys, kept in the caller's key and segment tables (the table may be
// null for a file without keys).
// ---------------------------------------------------------------------------

// System files of "0SA".
void INIT_DAP_FDB(fdb* f, fdb_keys* k);
void INIT_DDB_FDB(fdb* f, fdb_keys* k);
void INIT_DDBXAP_FDB(fdb* f, fdb_keys* k);
void INIT_DDFLTMAP_FDB(fdb* f, fdb_keys* k);
void INIT_DFORM_FDB(fdb* f, fdb_keys* k);
void INIT_DKEYMAP_FDB(fdb* f, fdb_keys* k);
void INIT_DPASSWD_FDB(fdb* f, fdb_keys* k);
void INIT_DPRINTER_FDB(fdb* f, fdb_keys* k);
void INIT_DPROFILE_FDB(fdb* f, fdb_keys* k);
void INIT_DSYSDFLT_FDB(fdb* f, fdb_keys* k);
void INIT_DSYSDIR_FDB(fdb* f, fdb_keys* k);
void INIT_DFLDMAP_FDB(fdb* f, fdb_keys* k);
void INIT_DSYSPARM_FDB(fdb* f, fdb_keys* k);
void INIT_DUSER_FDB(fdb* f, fdb_keys* k);
void INIT_DSYSDIR_FDB(fdb* f, fdb_keys* k);
void INIT_DSYSDFLT_FDB(fdb* f, fdb_keys* k);
void INIT_DDB_FDB(fdb* f, fdb_keys* k);

// Design files of "0AD" for the application being designed.
void INIT_DBITMAP_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DCHILD_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DCHR_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DDOMAIN_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DELEM_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
// Translation exceptions of the designed application's image rows.
void INIT_DEXCEPT_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DFI_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DFLD_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DFRAME_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DIMAGE_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DINIT_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DITEM_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DPROC_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DREC_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DROW_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DRSRC_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DSLCT_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DSTMT_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DTOKEN_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
void INIT_DWIDGET_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);

// Shared work files (in memory).
void INIT_ERR_FDB(fdb* f);
void INIT_PROC_STACK_FDB(fdb* f);
void INIT_IFNS_FDB(fdb* f, fdb_keys* k);
void INIT_IN_FDB(fdb* f);
void INIT_TC_FDB(fdb* f);
void INIT_QPARM_FDB(fdb* f, fdb_keys* k, uint32_t scope);
void INIT_QSLCT_FDB(fdb* f, fdb_keys* k, uint32_t scope);
void INIT_QSORT_FDB(fdb* f, fdb_keys* k, uint32_t scope);
void INIT_QTAG_FDB(fdb* f, fdb_keys* k, uint32_t scope);
// The single record through which the generated restructure and verify
// processes report back (940 bytes).
void INIT_ENTRY_FDB(fdb* f);
void INIT_HELP_FDB(fdb* f);
void INIT_HELPOPT_FDB(fdb* f, fdb_keys* k);
void INIT_STDALOG_FDB(fdb* f, fdb_keys* k);
