// Value types and conversion: the stored (internal) and displayed
// (external) forms of field values, through compiled conversion blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

struct mm_pool;

// ---------------------------------------------------------------------------
// Element types.
// ---------------------------------------------------------------------------

enum : uint8_t {
    ET_ALPHA = 1,
    ET_ALPHA_GROUP = 2,
    ET_DATE_DOY = 3,   // digit text with a day-of-year token
    ET_DATE = 4,       // digit text with month and day
    ET_BINARY = 5,     // binary integer of 1, 2 or 4 bytes
    ET_DATE_ORD = 6,   // binary, year * 1000 + day of year
    ET_DATE_DAYS = 7,  // binary, day number
    ET_PACKED = 8,
    ET_DATE_PD_DOY = 9,
    ET_DATE_PD = 10,
    ET_LOGIC = 11,
    ET_PACKED_SCALE = 12,  // packed with its decimals in the last byte
    ET_ALPHA13 = 13,
    ET_DATE_UNIV = 15,
};

// Statuses of the conversions.
enum : uint32_t {
    CV_OK = 1,
    CV_ST_NO_VALUE = 200030,
    CV_ST_NO_FIT = 200050,
    CV_ST_BAD_TYPE = 200070,
    CV_ST_BAD_LOGIC = 200080,
    CV_ST_TOO_LARGE = 200120,
    CV_ST_NO_MATCH = 200840,
    CV_ST_TOO_SMALL = 300110,
    CV_ST_NO_TOKEN = 300100,
    CV_ST_NUM_MASK = 102110,
    CV_ST_NO_CONVERSION = 102120,
    CV_ST_DATE_MASK = 102150,
    CV_ST_NUM_FORM = 102160,
    CV_ST_NOT_ALPHA = 102230,
    CV_ST_BAD_DATE = 102540,
};

// ---------------------------------------------------------------------------
// Dates.
// ---------------------------------------------------------------------------

// A date as eight signed part bytes: century, year, month, day, hour,
// minute, second, hundredths.  A part of -1 (0xFF) is absent; all eight
// absent is no date; all eight 0 is the zero date; -65 (0xBF) marks a part
// that could not be converted (shown as "?").
struct std_date {
    int8_t v[8];
};

// Date parts are numbered from the most significant: 8 century ... 1 hundredths.
// The byte of part p is v[8 - p].
enum : int { DP_CENTURY = 8, DP_YEAR = 7, DP_MONTH = 6, DP_DAY = 5, DP_HOUR = 4, DP_MINUTE = 3,
             DP_SECOND = 2, DP_HUND = 1 };
constexpr int8_t SD_ABSENT = -1;
constexpr int8_t SD_BAD = -65;

inline int8_t& sd_part(std_date& d, int part) { return d.v[8 - part]; }
inline int8_t sd_part(const std_date& d, int part) { return d.v[8 - part]; }
bool sd_is_none(const std_date& d);
bool sd_is_zero(const std_date& d);
void sd_set_none(std_date& d);

// Value descriptor of a date (in memory only).
struct univ {
    uint16_t len = 0;        // length of the stored field
    uint8_t* data = nullptr;  // the stored field
    uint32_t mask_len = 0;    // length of the compiled mask
    uint8_t* mask = nullptr;  // the compiled mask (60 characters)
    std_date sd{};
    uint8_t hi = 8;     // high part
    uint8_t lo = 1;     // low part
    uint8_t stype = 0;  // storage type
    uint8_t doy = 0;    // the mask has a day-of-year token
    uint8_t h24 = 0;    // 1 when the mask has no AM/PM token
    uint8_t entry = 0;  // the field is being entered: absent parts show placeholders at full width
    uint8_t display = 0;  // the field is a displayed text rather than a stored one
    uint8_t present[9] = {};  // part-present flags of a mask compile, by part number
};

// Date storage types (date values of the element type); 1, 5 and 8 are the
// requests "text", "binary" and "packed" of the mask compiler.
enum : uint8_t { DT_TEXT_REQ = 1, DT_TEXT_DOY = 3, DT_TEXT = 4, DT_BIN_REQ = 5, DT_BIN_ORD = 6, DT_BIN_DAYS = 7,
                 DT_PD_REQ = 8, DT_PD_DOY = 9, DT_PD = 10, DT_UNIVERSAL = 15 };

int cv_ntos_date(univ* u);
int cv_ston_date(univ* u);
int32_t cv_date_to_days(const univ* u, int ordinal);
int cv_pivot_date(uint8_t elem_type, univ* a, univ* b);

// Fills a date descriptor for an 8-byte binary date (day number and
// hundredths, century to hundredths) and converts it into the descriptor's
// standard date; the conversion's result.
int GREG_BIN_TO_STD(univ* u, const uint8_t* bin8);

// Fills a date descriptor for a universal date text (storage type 15).
void UNIVERSAL_DATE(univ* u, uint8_t* data, uint16_t len);

// Fills a date descriptor for the internal value of a date conversion
// block: the value's address (with the direct flag the block's value
// pointer, followed when the block holds a pointer; else cv_get_buf), its
// length, the storage mask and its flags, the precision and the storage
// type.  The entry and display flags are cleared.
struct cnv_blk;
void INT_DATE(univ* u, cnv_blk* b, int direct);

void add_digits(uint8_t* field, std::size_t len, int value, int n);

// One token of a date mask.
struct date_token {
    uint32_t consumed = 0;  // characters of mask text
    uint32_t width = 0;     // display width
    char kind = 0;          // '1'..'8' digit pair, 'J' day of year, 'M' 'm' 'D' 'd' 'A' 'S', 'L' literal, '~' stray
    char fill = 0;          // 'Z' or 'B' for digits; 'U', 'L' or 'C' for names
    char text[61] = {};     // a literal's text
};
int get_token(const char* mask, std::size_t left, int compiled_only, date_token* tok);
int cv_parse_date_msk(const char* mask, std::size_t len, int compiled_only, date_token* tok);
uint32_t cv_cmpl_date_msk(univ* u);
int CV_XLATE_DAT_MSK(uint8_t* arg);    // 60-character mask, then a u32 result word
int CV_UNXLATE_DAT_MSK(uint8_t* arg);

// ---------------------------------------------------------------------------
// Source item (stored form 192 bytes).
// ---------------------------------------------------------------------------

struct sitm {
    uint8_t type = 0;
    uint16_t len = 0;
    uint8_t entry = 0;
    uint32_t row = 0;
    uint32_t col = 0;
    uint8_t attr = 0;
    char elem_mask[60];
    char disp_mask[60];
    uint8_t fill = ' ';
    uint8_t just = 0;
    uint8_t wrap = 0;
    uint8_t alp_disp = 0;
    uint8_t alp_attr = 0;
    uint32_t rows = 1;
    uint32_t width = 32767;
    uint8_t tok_kind = 255;
    uint16_t tok_len = 0;
    char tok_name[22];
    char tok_ap[3];
    uint8_t hi = 0;
    uint8_t lo = 0;
    uint8_t extra = 0;
    uint8_t is_signed = 0;
    uint8_t mask_from_elem = 1;
    uint8_t null_value = 0;
    uint8_t blank_zero = 0;
    uint8_t blank_ok = 1;
    uint8_t tok_text = 0;
    uint8_t tok_check = 1;
    uint8_t num_default = 0;
};

namespace sitm_rec {
constexpr std::size_t type = 0, len = 2, entry = 4, row = 8, col = 12, attr = 16, elem_mask = 17, disp_mask = 77,
                      fill = 137, just = 138, wrap = 139, alp_disp = 140, alp_attr = 141, rows = 144, width = 148,
                      tok_kind = 152, tok_len = 154, tok_name = 156, tok_ap = 178, hi = 181, lo = 182, extra = 183,
                      is_signed = 184, mask_from_elem = 185, null_value = 186, blank_zero = 187, blank_ok = 188,
                      tok_text = 189, tok_check = 190, num_default = 191;
constexpr std::size_t size = 192;
}  // namespace sitm_rec
// (values/cv.cpp stores and loads it from one member list, checked against
// this size.)

void sitm_store(const sitm& s, uint8_t* rec);
void sitm_load(const uint8_t* rec, sitm& s);

// ---------------------------------------------------------------------------
// Conversion block (stored form 200 bytes).
// ---------------------------------------------------------------------------

// The kind areas and the block are plain data: a block is cleared as a
// whole (cnv_blk b{} or std::memset) before it is compiled.
struct cv_alpha_area {
    uint8_t direct_mask;
    uint8_t display_only;
    uint8_t format;  // 1 as is, 2 left, 4 right, 8 spread, 16 centre; +128 word wrap
    uint8_t fill;
    char mask[60];
    uint8_t one;
    uint32_t tok_no;
    uint8_t tok_kind;
    char tok_ap[3];
    char tok_name[22];
    uint8_t attr;
    uint8_t tok_text;
    uint8_t tok_check;
    char fld_ap[3];
    char fld_ver[2];
    char fld_name[22];
    char base_ap[3];
    char derived_ap[3];
    uint8_t xlate_kind;
};

struct cv_date_area {
    char st_mask[60];  // the element's mask compiled for its storage type
    uint8_t st_len;
    uint8_t st_doy;
    uint8_t st_h24;
    char dp_mask[60];  // the display mask compiled for text
    uint8_t dp_len;
    uint8_t dp_doy;
    uint8_t dp_h24;
    uint8_t hi;
    uint8_t lo;
    uint8_t entry;
};

struct cv_num_area {
    uint8_t form;  // storage form 1-8
    uint8_t digits;
    uint8_t int_digits;
    uint8_t decimals;
    uint8_t null_value;
    uint8_t is_signed;
    char mask[60];
    uint8_t mask_len;
    uint8_t positions;
    uint8_t int_pos;
    uint8_t dec_pos;
    uint8_t right_align;
    uint8_t sign_form;  // 0 none, 1 "-" or cr/dr, 2 ( ) or < >
    uint8_t currency;
    uint8_t has_point;
    uint8_t has_commas;
    uint8_t lit[4];  // literal counts of regions 1-4
    uint8_t text_value;
    uint8_t blank_zero;
    uint8_t minus_after;
    uint8_t num_default;
};

struct cnv_blk {
    uint8_t* value;  // the internal value (or, indirect, a pointer to its address)
    uint8_t* alt;    // used with source mode 1
    uint8_t* third;  // the element's null value; the value with source mode 2
    uint8_t indirect;
    uint8_t alt_indirect;
    uint8_t source_mode;  // 0 value, 1 alternative, 2 blank display, 3 error display
    uint16_t int_len;
    uint8_t type;
    char* ext;  // the caller's display buffer
    uint32_t rows;
    uint32_t width;
    uint16_t ext_len;
    union {
        cv_alpha_area alp;
        cv_date_area dat;
        cv_num_area num;
    };
    uint32_t status;
    uint8_t tok_mode;
    uint32_t stride;
    uint8_t blank_ok;
    uint32_t change;  // set 1 to learn whether cv_itoe changed the text: 2 unchanged, 3 changed
    uint8_t skip;
};

// Byte offsets of the stored form.  The value pointers are 4-byte slots
// that compiled modules fill with their own numbers; the native pointers
// never reach the stored form.
namespace cnv_rec {
constexpr std::size_t value = 0, alt = 4, third = 8, indirect = 12, alt_indirect = 13, source_mode = 14, int_len = 16,
                      type = 18, ext = 20, rows = 24, width = 28, ext_len = 32, area = 36, status = 172,
                      tok_mode = 176, stride = 180, blank_ok = 184, change = 188, skip = 192;
constexpr std::size_t area_size = 136;
constexpr std::size_t size = 200;
// Within the kind area.
namespace alp {
constexpr std::size_t direct_mask = 0, display_only = 1, format = 2, fill = 3, mask = 4, one = 64, tok_no = 68,
                      tok_kind = 72, tok_ap = 73, tok_name = 76, attr = 98, tok_text = 99, tok_check = 100,
                      fld_ap = 101, fld_ver = 104, fld_name = 106, base_ap = 128, derived_ap = 131, xlate_kind = 134;
}
namespace dat {
constexpr std::size_t st_mask = 0, st_len = 60, st_doy = 61, st_h24 = 62, dp_mask = 63, dp_len = 123, dp_doy = 124,
                      dp_h24 = 125, hi = 126, lo = 127, entry = 128;
}
namespace num {
constexpr std::size_t form = 0, digits = 1, int_digits = 2, decimals = 3, null_value = 4, is_signed = 5, mask = 6,
                      mask_len = 66, positions = 67, int_pos = 68, dec_pos = 69, right_align = 70, sign_form = 71,
                      currency = 72, has_point = 73, has_commas = 74, lit = 75, text_value = 79, blank_zero = 80,
                      minus_after = 81, num_default = 82;
}
}  // namespace cnv_rec
// (values/cv.cpp stores and loads it from one member list per part, checked
// against these sizes.)

void cnv_store(const cnv_blk& b, uint8_t* rec);
void cnv_load(const uint8_t* rec, cnv_blk& b);

// The region an item stands in, for the geometry of alpha items.
struct cv_region {
    uint32_t width = 0;  // columns of the region
};

// ---------------------------------------------------------------------------
// The conversion dispatch.
// ---------------------------------------------------------------------------

int cv_init();
int cv_bld_sitm(sitm* s, const uint8_t* elem, const uint8_t* item, const char* ap, const char* ver);
int cv_set_sitm_ovr(cnv_blk* b, const char* base_ap, const char* fld_ap, const char* ver, const char* fld_name,
                    uint8_t kind);
int cv_cmpl(cnv_blk* b, const sitm* s, const cv_region* region);
int cv_get_cnv(cnv_blk* b, const uint8_t* elem, const char* ap, const char* ver);
int cv_etoi(cnv_blk* b);
int cv_itoe(cnv_blk* b);
uint8_t* cv_get_buf(cnv_blk* b);
int cv_cnv_occ(cnv_blk* b, uint32_t row, uint32_t col);
int cv_cnv_occ_fill(cnv_blk* b, uint32_t* row, uint32_t* col);
int cv_etoi_occ(cnv_blk* b, uint32_t row, uint32_t col);

// Numeric-mask compatibility switches (on unless VORN_184_MASKS and
// VORN_200_ALIGNMENT are set), set by cv_init.
extern bool cv_sw_184;
extern bool cv_sw_200;

// Kinds.
int set_cnv_alp(cnv_blk* b, const sitm* s);
int alp_etoi(cnv_blk* b);
int alp_itoe(cnv_blk* b);
int set_cnv_dat(cnv_blk* b, const sitm* s);
int dat_etoi(cnv_blk* b);
int dat_itoe(cnv_blk* b);
int set_cnv_num(cnv_blk* b, const sitm* s);
int cv_parse_msk(cnv_blk* b);
int num_itoe(cnv_blk* b);
int num_etoi(cnv_blk* b);
int CV_XLATE_NUM_MSK(uint8_t* arg);  // 60-character mask, then a u32 result word
int CV_UNXLATE_NUM_MSK(uint8_t* arg);
int set_cnv_log(cnv_blk* b);
int log_itoe(cnv_blk* b);
int log_etoi(cnv_blk* b);

// The layout steps of the alpha kind, on texts of their own.  Format flags
// as in the alpha area (1 as is, 2 left, 4 right, 8 spread, 16 centre; the
// word-wrap bit 128 is ignored here).  Justification places the source's
// significant text into n columns; the mask lays it out through a
// 60-character alpha mask whose blanks, "#", "@", "&", "*" and "!" take
// characters of the source.  A fill character other than a blank takes the
// place of blanks at the ends, by the format.
void cv_alp_justify(char* dst, std::size_t n, const char* src, std::size_t m, uint8_t format, uint8_t fill);
void cv_alp_mask(char* dst, std::size_t n, const char* src, std::size_t m, const char* mask, uint8_t format,
                 uint8_t fill);

// ---------------------------------------------------------------------------
// The token cache: the values of every token used in the session, in two
// in-memory files ("CV" "TG" token groups, "CV" "TI" token values).
// ---------------------------------------------------------------------------

// Token group record (48 bytes).  Key 0: application, version, kind,
// name; key 1: token number.
namespace tok_group_rec {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr std::size_t kind = 5;  // u8: 0 domain token, 1 element token
constexpr Field name{6, 22};
constexpr std::size_t number = 28;  // u16
constexpr std::size_t stamp1 = 32;  // 8 bytes
constexpr std::size_t stamp2 = 40;  // 8 bytes
constexpr std::size_t size = 48;
}  // namespace tok_group_rec
static_assert(fields_fit(tok_group_rec::size,
                         {tok_group_rec::ap, tok_group_rec::ver, u8_at(tok_group_rec::kind), tok_group_rec::name,
                          u16_at(tok_group_rec::number), bytes_at(tok_group_rec::stamp1, 8),
                          bytes_at(tok_group_rec::stamp2, 8)}));

// Token value record (40 bytes).  Key 0: token number, value number;
// key 1: token number, text.
namespace tok_value_rec {
constexpr std::size_t token = 0;   // u16
constexpr std::size_t number = 4;  // i32, -1 the blank value
constexpr std::size_t text = 8;    // 30 characters
constexpr std::size_t text_len = 30;
constexpr std::size_t size = 40;
}  // namespace tok_value_rec
static_assert(fields_fit(tok_value_rec::size, {u16_at(tok_value_rec::token), u32_at(tok_value_rec::number),
                                               bytes_at(tok_value_rec::text, tok_value_rec::text_len)}));

// Token kinds.
enum : uint8_t { TOK_DOMAIN = 0, TOK_ELEMENT = 1 };

// The token cache (files/cvtok.h) keeps its values in files and the field
// translation (fm_xlate) is the file manager's: both lie on the files floor,
// above the conversions, which reach them through this table.  The engine
// fills it when it starts (engine_register_calls); until then every slot
// gives the answer of a session without token cache or translation: no
// cache to create, no token is known (number 0, no value) and a value is
// not translated.
struct cv_upper_calls {
    // Creates the token cache at the session scope (cv_tok_init); 1 or 0.
    int (*tok_init)();
    // The session's number of a token (cv_load_token).
    uint16_t (*load_token)(const char* ap, const char* ver, uint8_t kind, const char* name22);
    // A value record of a token (cv_get_token), null when there is none.
    const uint8_t* (*get_token)(uint32_t token, const char* text, int32_t len_or_number, int exact);
    // The field translation of one value, in place (fm_xlate).
    int (*xlate)(const char* base_ap, const char* derived_ap, char* buf, uint16_t len, const char* fld_ap,
                 const char* fld_ver, const char* fld_name, const char* code, uint32_t kind);
};
// The calls in force; the engine (or a test) replaces them.
extern cv_upper_calls cv_up;
cv_upper_calls cv_upper_defaults();

// ---------------------------------------------------------------------------
// Constants in universal form.
// ---------------------------------------------------------------------------

// A number constant as the parser reads it, with the limits of its target.
struct cv_num_const {
    uint8_t value[16];      // pd_value
    uint8_t int_digits = 0;  // significant digits before the point
    uint8_t decimals = 0;    // digits after it, trailing zeros dropped
    uint8_t negative = 0;
    uint8_t sign_seen = 0;
    uint8_t fits = 1;
    uint8_t exact = 1;       // no digit was rounded away
    // The target's limits.
    uint8_t max_int = 31;
    uint8_t max_dec = 31;
    uint8_t round_ok = 1;
    uint8_t bin_width = 0;   // 1, 2 or 4 for a binary target, 0 packed
    uint8_t is_signed = 1;
};

// Reads a number constant under the limits set in `c`; 1 when the text is
// a number (then `fits` and `exact` tell the rest), 0 when it is not.
int cv_parse_num_const(const char* text, std::size_t len, cv_num_const* c);

// Turns the constant in the block's display text (ext, ext_len) into a
// stored value and points the block's value at it.  With keep_type the
// value takes the block's element type and length, otherwise its natural
// form.  *shared is set to 1 when the value is one of the common area's
// constants.  Storage comes from the pool, or without one from a scratch
// buffer of the module that the next call reuses.
int cv_get_universal(cnv_blk* b, int keep_type, int* shared, mm_pool* pool);

// ELEMENT record of the run-time dictionary (592 bytes): one per field of
// an application, keyed by name (key 0), by file name and sequence (key 2).
// The conversions, the initialisers of files/macros.h, the file
// manager's field list (files/fmxlate.cpp) and the token cache read it
// through this table.
namespace elem_rec {
constexpr std::size_t name_class = 4;  // one character ahead of the name in key 1; "0" as initialised
constexpr std::size_t name = 5;        // 22 characters
constexpr std::size_t name_len = 22;
constexpr std::size_t storage = 27;    // u8 storage class: 2 group, 3 key, 4 and 5 not in the record
constexpr std::size_t tok_name = 28;   // 22 characters: the token of a token-coded element
constexpr std::size_t offset = 50;     // u16
constexpr std::size_t length = 52;     // u16 (one occurrence)
constexpr std::size_t occurrences = 54;  // u16
constexpr Field file{56, 8};           // the field's file (key 2)
constexpr std::size_t seq = 64;        // u32 sequence number within the file (key 2)
constexpr std::size_t stamp1 = 76;     // 8 bytes: first stamp of the definition
constexpr std::size_t stamp2 = 84;     // 8 bytes: second stamp (the file's structure stamp)
constexpr std::size_t stamp_len = 8;
constexpr std::size_t num_flag = 188;  // u8, 0 for a numeric element
constexpr std::size_t type = 302;      // u8
constexpr Field num_text{303, 93};     // 303-395, blanked for a numeric element
constexpr std::size_t null_text = 363;  // 33 characters
constexpr std::size_t null_len = 33;
constexpr std::size_t mask1 = 396;     // 60 characters, the input mask
constexpr std::size_t mask2 = 456;     // 60 characters, the display mask
constexpr std::size_t mask_len = 60;
constexpr std::size_t tok_width = 578;  // u16, nonzero: token-coded
constexpr std::size_t alp_option = 580;
constexpr std::size_t just = 582;
constexpr std::size_t alp_flag = 583;
constexpr std::size_t fill = 584;
constexpr std::size_t wrap = 585;      // "1": word wrap; 0 for a numeric element
constexpr std::size_t is_signed = 586;  // "1"
constexpr std::size_t hi = 587;  // integer digits, or the date's high part
constexpr std::size_t lo = 588;  // decimals, or the date's low part
constexpr std::size_t translate = 591;  // "1": translated between applications
constexpr std::size_t size = 592;
}  // namespace elem_rec
static_assert(fields_fit(elem_rec::size,
                         {u8_at(elem_rec::name_class), bytes_at(elem_rec::name, elem_rec::name_len),
                          u8_at(elem_rec::storage), bytes_at(elem_rec::tok_name, elem_rec::name_len),
                          u16_at(elem_rec::offset), u16_at(elem_rec::length),
                          u16_at(elem_rec::occurrences), elem_rec::file, u32_at(elem_rec::seq),
                          bytes_at(elem_rec::stamp1, elem_rec::stamp_len),
                          bytes_at(elem_rec::stamp2, elem_rec::stamp_len), u8_at(elem_rec::num_flag),
                          u8_at(elem_rec::type), elem_rec::num_text,
                          bytes_at(elem_rec::null_text, elem_rec::null_len),
                          bytes_at(elem_rec::mask1, elem_rec::mask_len), bytes_at(elem_rec::mask2, elem_rec::mask_len),
                          u16_at(elem_rec::tok_width), u8_at(elem_rec::alp_option), u8_at(elem_rec::just),
                          u8_at(elem_rec::alp_flag), u8_at(elem_rec::fill), u8_at(elem_rec::wrap),
                          u8_at(elem_rec::is_signed), u8_at(elem_rec::hi), u8_at(elem_rec::lo),
                          u8_at(elem_rec::translate)}));
