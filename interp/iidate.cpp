// Date instructions: SET DATE, DATE ADD, DATE BTW, SET DAY and SET MNTH,
// and the date conversions that moves use (to and from numbers, logic
// values, universal text and other dates).
//
// Each instruction carries the 32-byte date descriptor of its field(s)
// (interp/iidat.h) and the compiled masks behind its fixed part, found in
// place at every run, so relocation only checks that the instruction fits
// its record.  A handler reads a field into the standard date with
// cv_ntos_date, computes on that form or on the day number, and writes the
// field back with cv_ston_date.
#include <algorithm>
#include <cstring>

#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "interp/ii.h"
#include "interp/iidat.h"
#include "process/pi.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {
constexpr const char* MODULE = "IIDATE";

using iidat::checked_len;
using iidat::mask_len_at;
namespace dat_desc = iidat::dat_desc;

// Operand layouts, by instruction group.
namespace set_date {
constexpr std::size_t desc = 4;
constexpr std::size_t len = 36;  // u16
constexpr std::size_t mask = 38;
}  // namespace set_date
namespace date_add {
constexpr std::size_t len = 4;
constexpr std::size_t mult = 8;      // u32
constexpr std::size_t amt_type = 12;  // 5 binary, 8 packed, 12 packed with a scale byte
constexpr std::size_t amt_len = 13;
constexpr std::size_t amt_signed = 14;
constexpr std::size_t amt_dec = 15;
constexpr std::size_t desc = 16;
constexpr std::size_t mask = 48;
}  // namespace date_add
namespace date_btw {
constexpr std::size_t len = 4;
constexpr std::size_t desc1 = 8;   // first date, register 1
constexpr std::size_t desc2 = 40;  // second date, register 2
constexpr std::size_t divisor = 72;  // u32
constexpr std::size_t masks = 76;  // the first mask, then the second
}  // namespace date_btw
namespace set_name {
constexpr std::size_t len = 4;
constexpr std::size_t target_len = 6;  // u16
constexpr std::size_t desc = 8;        // the date, register 2
constexpr std::size_t abbr = 40;       // u8 1: the three-letter name
constexpr std::size_t mask = 41;
}  // namespace set_name
// DATE_ADD_YY, DATE_BTW_CC, DATE_BTW_NN, DATE_TO_ALP and DATE_BTW_HH.
namespace cnv1 {
constexpr std::size_t len = 4;
constexpr std::size_t src_len = 6;  // u16, DATE_BTW_HH: the universal text's length
constexpr std::size_t desc = 8;
constexpr std::size_t mask = 40;
}  // namespace cnv1
namespace num_date {
constexpr std::size_t len = 4;
constexpr std::size_t num_type = 6;
constexpr std::size_t num_signed = 7;
constexpr std::size_t num_len = 8;
constexpr std::size_t desc = 12;
constexpr std::size_t mask = 44;
}  // namespace num_date
namespace date_date {
constexpr std::size_t len = 4;
constexpr std::size_t target = 8;   // register 1
constexpr std::size_t source = 40;  // register 2
constexpr std::size_t masks = 72;   // the source's mask, then the target's
}  // namespace date_date

// Where DATE BTW leaves its result: an 8-byte packed field of the
// predefined fields, beside the return-code word of CALL and RUN.
constexpr int BTW_RESULT_ENTRY = pdf::CALL;
constexpr std::size_t BTW_RESULT_OFS = 8;

// Month index of January 9999, the last month a date can reach.
constexpr int64_t MONTH_INDEX_MAX = 119988;
constexpr int64_t HUND_PER_DAY = 8640000;

// ---------------------------------------------------------------------------
// Instruction lengths.  Each is the instruction's own length operand, which
// must hold the fixed part and the masks that the descriptors announce; 0
// when it cannot.
// ---------------------------------------------------------------------------

uint16_t len_set_date(const uint8_t* ip) {
    return checked_len(ip, set_date::len, set_date::mask, mask_len_at(ip, set_date::desc));
}
uint16_t len_date_add(const uint8_t* ip) {
    return checked_len(ip, date_add::len, date_add::mask, mask_len_at(ip, date_add::desc));
}
uint16_t len_date_btw(const uint8_t* ip) {
    return checked_len(ip, date_btw::len, date_btw::masks, mask_len_at(ip, date_btw::desc1),
                       mask_len_at(ip, date_btw::desc2));
}
uint16_t len_set_name(const uint8_t* ip) {
    return checked_len(ip, set_name::len, set_name::mask, mask_len_at(ip, set_name::desc));
}
uint16_t len_cnv1(const uint8_t* ip) { return checked_len(ip, cnv1::len, cnv1::mask, mask_len_at(ip, cnv1::desc)); }
uint16_t len_num_date(const uint8_t* ip) {
    return checked_len(ip, num_date::len, num_date::mask, mask_len_at(ip, num_date::desc));
}
uint16_t len_date_date(const uint8_t* ip) {
    return checked_len(ip, date_date::len, date_date::masks, mask_len_at(ip, date_date::target),
                       mask_len_at(ip, date_date::source));
}

// ---------------------------------------------------------------------------
// Shared steps.
// ---------------------------------------------------------------------------

// A descriptor of the instruction over a register and a mask inside the
// instruction, with the standard date the descriptor keeps; false (after
// the error path) when the descriptor is not one of a date or the register
// is missing.
bool load_desc(ii_req* r, ii_state* s, std::size_t desc, uint8_t* data, std::size_t mask_at, univ* u) {
    const uint8_t* d = s->ip + desc;
    const bool ok = iidat::desc_univ(d, data, s->ip + mask_at, u);
    std::memcpy(u->sd.v, d + dat_desc::sd, 8);
    // The field's bytes lie in the memory the register points into.
    const int64_t room = data != nullptr ? ii_room_at(r, s, data) : -1;
    if (!ok || (u->len != 0 && data == nullptr) || (room >= 0 && u->len > room)) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return false;
    }
    return true;
}

// The standard date kept in the instruction's descriptor.
void store_sd(ii_state* s, std::size_t desc, const std_date& sd) { std::memcpy(s->ip + desc + dat_desc::sd, sd.v, 8); }

bool read_date(ii_req* r, ii_state* s, univ* u) {
    if (cv_ntos_date(u) == 1)
        return true;
    ii_inst_err(s, r, II_ST_BAD_DATE);
    return false;
}

bool write_date(ii_req* r, ii_state* s, univ* u) {
    if (cv_ston_date(u) == 1)
        return true;
    ii_inst_err(s, r, II_ST_BAD_DATE);
    return false;
}

// Writes the field back and advances past the instruction.
void write_next(ii_req* r, ii_state* s, univ* u, uint16_t len) {
    if (write_date(r, s, u))
        ii_next(s, len);
}

// A descriptor (load_desc) with its field read into the standard date.
bool read_desc(ii_req* r, ii_state* s, std::size_t desc, uint8_t* data, std::size_t mask_at, univ* u) {
    return load_desc(r, s, desc, data, mask_at, u) && read_date(r, s, u);
}

// Register n (1-4) must hold a value when the instruction reads len bytes of
// it, and the bytes must lie in the memory it points into.
bool reg_ok(ii_req* r, ii_state* s, int n, std::size_t len) { return len == 0 || ii_reg_room(r, s, n - 1, len); }

// A date is there unless all its parts are absent.  The century byte alone
// cannot tell: a date without century (high part 7) reads with that byte
// absent.
bool has_date(const std_date& d) { return !sd_is_none(d); }

// The value a part takes when it lies outside a date's precision.
int8_t part_default(int p) { return p == DP_MONTH || p == DP_DAY ? 1 : 0; }

// Every part outside the precision takes its default; no date stays.
void date_nrm(std_date& d, int hi, int lo) {
    if (!has_date(d))
        return;
    for (int p = DP_CENTURY; p >= DP_HUND; --p)
        if (p > hi || p < lo)
            sd_part(d, p) = part_default(p);
}

bool leap_year(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

int days_in_month(int year, int month) {
    switch (month) {
    case 2: return leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
    }
}

int full_year(const std_date& d) { return sd_part(d, DP_CENTURY) * 100 + sd_part(d, DP_YEAR); }

// Normalises and limits every part inside the precision to a valid value.
void date_clamp(std_date& d, int hi, int lo) {
    if (!has_date(d))
        return;
    date_nrm(d, hi, lo);
    auto in = [&](int p) { return p <= hi && p >= lo; };
    auto at_most = [&](int p, int8_t top) {
        if (in(p) && sd_part(d, p) > top)
            sd_part(d, p) = top;
    };
    at_most(DP_CENTURY, 99);
    at_most(DP_YEAR, 99);
    if (in(DP_MONTH))
        sd_part(d, DP_MONTH) = std::clamp<int8_t>(sd_part(d, DP_MONTH), 1, 12);
    if (in(DP_DAY)) {
        const int mm = sd_part(d, DP_MONTH) >= 1 && sd_part(d, DP_MONTH) <= 12 ? sd_part(d, DP_MONTH) : 1;
        const int last = days_in_month(std::max(0, full_year(d)), mm);
        sd_part(d, DP_DAY) = static_cast<int8_t>(std::clamp<int>(sd_part(d, DP_DAY), 1, last));
    }
    at_most(DP_HOUR, 23);
    at_most(DP_MINUTE, 59);
    at_most(DP_SECOND, 59);
    at_most(DP_HUND, 99);
}

// Applies the pivot year to a date that has no century; a supplied century
// raises its highest part to `raised`, or by one when `raised` is 0.
void pivot(univ* u, uint8_t raised = 0) {
    if (cv_pivot_date(u->stype, u, nullptr) == 1)
        u->hi = raised != 0 ? raised : static_cast<uint8_t>(u->hi + 1);
}

// A date as the day number and hundredths of the day (full precision).
struct day_time {
    int64_t day;
    int64_t hund;
};

bool to_day_time(const std_date& sd, day_time* out) {
    uint8_t bin[8];
    univ b{};
    b.data = bin;
    b.len = 8;
    b.sd = sd;
    b.hi = DP_CENTURY;
    b.lo = DP_HUND;
    b.stype = DT_BIN_DAYS;
    if (cv_ston_date(&b) != 1)
        return false;
    out->day = get_u32(bin, 0);
    out->hund = get_u32(bin, 4);
    return out->day != 0xFFFFFFFF && out->hund < HUND_PER_DAY;
}

bool from_day_time(const day_time& t, std_date* out) {
    if (t.day < 0 || t.day > 0xFFFFFFFE || t.hund < 0 || t.hund >= HUND_PER_DAY)
        return false;
    uint8_t bin[8];
    put_u32(bin, 0, static_cast<uint32_t>(t.day));
    put_u32(bin, 4, static_cast<uint32_t>(t.hund));
    univ u;
    if (GREG_BIN_TO_STD(&u, bin) != 1 || sd_is_none(u.sd))
        return false;
    *out = u.sd;
    return true;
}

// The engine's current date and time as a standard date.
std_date now_date() {
    vorn_time t;
    os_vorn_time(&t);
    uint8_t bin[8];
    put_u32(bin, 0, t.day);
    put_u32(bin, 4, t.hund);
    univ u;
    GREG_BIN_TO_STD(&u, bin);
    return u.sd;
}

// Month index of a date: (century x 100 + year) x 12 + month, the month
// counted from `base` (0 for DATE ADD, where a month of 0 counts as 1; 1
// for DATE BTW).
int64_t month_index(const std_date& d, int base) {
    int mm = sd_part(d, DP_MONTH);
    if (base == 0)
        mm = mm < 1 ? 0 : mm - 1;
    return int64_t{full_year(d)} * 12 + mm;
}

// The amount of DATE ADD (register 2) as a 16-byte packed integer: a binary
// value by its length, a packed value shifted right by its decimals with
// rounding half up, a packed value with its scale byte shifted by that scale.
bool read_amount(const uint8_t* ip, const uint8_t* v, uint8_t* pd16) {
    const uint8_t type = ip[date_add::amt_type], len = ip[date_add::amt_len];
    const bool sgn = ip[date_add::amt_signed] != 0;
    if (v == nullptr)
        return false;
    switch (type) {
    case ET_BINARY: {
        int64_t n;
        if (len == 4)
            n = static_cast<int32_t>(get_u32(v, 0));
        else if (len == 2)
            n = sgn ? int64_t{static_cast<int16_t>(get_u16(v, 0))} : int64_t{get_u16(v, 0)};
        else
            n = sgn ? int64_t{static_cast<int8_t>(v[0])} : int64_t{v[0]};
        return pd_from_i128(pd16, 16, n) == 1;
    }
    case ET_PACKED:
        return len >= 1 && len <= 16 && pd_set(pd16, 16, v, len) == 1 &&
               pd_shift(pd16, 16, -static_cast<int>(ip[date_add::amt_dec])) == 1;
    case ET_PACKED_SCALE:
        return len >= 2 && len <= 17 && pd_set(pd16, 16, v, len - 1u) == 1 &&
               pd_shift(pd16, 16, -static_cast<int>(v[len - 1])) == 1;
    default: return false;
    }
}

// A 16-byte packed integer as a 64-bit number; false when it does not fit.
bool pd16_to_i64(const uint8_t* pd16, int64_t* out) {
    __int128 v;
    if (!pd_to_i128(pd16, 16, &v) || v < INT64_MIN || v > INT64_MAX)
        return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// ---------------------------------------------------------------------------
// SET DATE.
// ---------------------------------------------------------------------------

void inst_set_date(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    if (!load_desc(r, s, set_date::desc, s->reg[0], set_date::mask, &u))
        return;
    u.sd = now_date();
    date_nrm(u.sd, u.hi, u.lo);
    store_sd(s, set_date::desc, u.sd);
    write_next(r, s, &u, len);
}

// ---------------------------------------------------------------------------
// DATE ADD.
// ---------------------------------------------------------------------------

// Reads the date of register 1 and the amount of register 2 of a DATE ADD;
// a date without century takes one from the pivot year.  A missing date
// cannot be added to.  The parts outside the precision then take their
// defaults, so that a date without century or year still has a month index
// and a day number.
bool add_operands(ii_req* r, ii_state* s, univ* u, uint8_t* amount16) {
    if (!read_desc(r, s, date_add::desc, s->reg[0], date_add::mask, u))
        return false;
    if (!has_date(u->sd) || !read_amount(s->ip, s->reg[1], amount16)) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return false;
    }
    pivot(u);
    date_nrm(u->sd, u->hi, u->lo);
    return true;
}

void inst_date_add_mm(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    uint8_t amount[16];
    if (!add_operands(r, s, &u, amount))
        return;
    int64_t n = 0;
    const int64_t idx = pd16_to_i64(amount, &n) && n >= -MONTH_INDEX_MAX && n <= MONTH_INDEX_MAX
                            ? month_index(u.sd, 0) + n * int64_t{get_u32(s->ip, date_add::mult)}
                            : -1;
    if (idx < 0 || idx > MONTH_INDEX_MAX) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return;
    }
    const int year = static_cast<int>(idx / 12), month = static_cast<int>(idx % 12) + 1;
    sd_part(u.sd, DP_CENTURY) = static_cast<int8_t>(year / 100);
    sd_part(u.sd, DP_YEAR) = static_cast<int8_t>(year % 100);
    sd_part(u.sd, DP_MONTH) = static_cast<int8_t>(month);
    const int last = days_in_month(year, month);
    if (sd_part(u.sd, DP_DAY) > last)
        sd_part(u.sd, DP_DAY) = static_cast<int8_t>(last);
    // The field is written with its own precision, as for days and time: a
    // century that the pivot year supplied does not widen the field.
    u.hi = s->ip[date_add::desc + dat_desc::hi];
    date_nrm(u.sd, u.hi, u.lo);
    write_next(r, s, &u, len);
}

// Writes the day number and hundredths back into the field of a DATE ADD
// with the instruction's own precision.
void add_finish(ii_req* r, ii_state* s, univ* u, const day_time& t, uint16_t len) {
    std_date sd;
    if (!from_day_time(t, &sd)) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return;
    }
    store_sd(s, date_add::desc, sd);
    u->hi = s->ip[date_add::desc + dat_desc::hi];
    u->lo = s->ip[date_add::desc + dat_desc::lo];
    u->sd = sd;
    date_nrm(u->sd, u->hi, u->lo);
    write_next(r, s, u, len);
}

void inst_date_add_dd(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    uint8_t amount[16];
    if (!add_operands(r, s, &u, amount))
        return;
    day_time t;
    int64_t n = 0;
    if (!to_day_time(u.sd, &t) || !pd16_to_i64(amount, &n) || n < INT32_MIN || n > INT32_MAX) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return;
    }
    t.day += n;
    add_finish(r, s, &u, t, len);
}

void inst_date_add_th(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    uint8_t amount[16];
    if (!add_operands(r, s, &u, amount))
        return;
    day_time t;
    uint8_t mult[16], rem[16];
    int64_t days = 0, hund = 0;
    pd_from_i128(mult, 16, get_u32(s->ip, date_add::mult));
    if (!to_day_time(u.sd, &t) || pd_multiply(amount, 16, mult, 16) != 1 ||
        pd_div(amount, 16, com->pd_day, 8, rem, 16) != 1 || !pd16_to_i64(amount, &days) ||
        !pd16_to_i64(rem, &hund) || days < -(int64_t{1} << 40) || days > (int64_t{1} << 40)) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return;
    }
    t.hund += hund;
    if (t.hund < 0) {
        --t.day;
        t.hund += HUND_PER_DAY;
    } else if (t.hund >= HUND_PER_DAY) {
        ++t.day;
        t.hund -= HUND_PER_DAY;
    }
    t.day += days;
    add_finish(r, s, &u, t, len);
}

// ---------------------------------------------------------------------------
// DATE BTW: the distance from the date of register 1 to the date of
// register 2, into the result field.
// ---------------------------------------------------------------------------

// Reads both dates, applies the pivot and normalises both to their common
// precision; false after the error path (a missing date among them).
bool btw_operands(ii_req* r, ii_state* s, univ* a, univ* b) {
    const uint32_t m1 = mask_len_at(s->ip, date_btw::desc1);
    if (!load_desc(r, s, date_btw::desc1, s->reg[0], date_btw::masks, a) ||
        !load_desc(r, s, date_btw::desc2, s->reg[1], date_btw::masks + m1, b) || !read_date(r, s, a) ||
        !read_date(r, s, b))
        return false;
    if (!has_date(a->sd) || !has_date(b->sd)) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return false;
    }
    pivot(a, DP_CENTURY);
    pivot(b, DP_CENTURY);
    const int hi = std::min(a->hi, b->hi), lo = std::max(a->lo, b->lo);
    date_nrm(a->sd, hi, lo);
    date_nrm(b->sd, hi, lo);
    return true;
}

// Both dates of a DATE BTW as day numbers and hundredths.
bool btw_day_times(ii_req* r, ii_state* s, day_time* ta, day_time* tb) {
    univ a, b;
    if (!btw_operands(r, s, &a, &b))
        return false;
    if (!to_day_time(a.sd, ta) || !to_day_time(b.sd, tb)) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return false;
    }
    return true;
}

void btw_finish(ii_req* r, ii_state* s, const uint8_t* pd16, uint16_t len) {
    uint8_t* area = pdf_area(r->p, BTW_RESULT_ENTRY);
    if (area == nullptr || pd_set(area + BTW_RESULT_OFS, 8, pd16, 16) != 1) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return;
    }
    ii_next(s, len);
}

void inst_date_btw_mm(ii_req* r, ii_state* s, uint16_t len) {
    const uint32_t divisor = get_u32(s->ip, date_btw::divisor);
    if (divisor == 0) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    univ a, b;
    if (!btw_operands(r, s, &a, &b))
        return;
    int64_t months = month_index(b.sd, 1) - month_index(a.sd, 1);
    // The last day of one month and the last day of another count as the
    // same day: 31 January to 29 February is one month.
    auto last_day = [](const std_date& d) {
        const int mm = sd_part(d, DP_MONTH);
        return mm >= 1 && mm <= 12 && sd_part(d, DP_DAY) == days_in_month(full_year(d), mm);
    };
    std_date bb = b.sd;
    if (last_day(a.sd) && last_day(b.sd))
        sd_part(bb, DP_DAY) = sd_part(a.sd, DP_DAY);
    const int rest = std::memcmp(&a.sd.v[8 - DP_DAY], &bb.v[8 - DP_DAY], 5);
    if (months > 0 && rest > 0)
        --months;
    else if (months < 0 && rest < 0)
        ++months;
    uint8_t out[16];
    pd_from_i128(out, 16, months / int64_t{divisor});
    btw_finish(r, s, out, len);
}

void inst_date_btw_dd(ii_req* r, ii_state* s, uint16_t len) {
    day_time ta, tb;
    if (!btw_day_times(r, s, &ta, &tb))
        return;
    int64_t days = tb.day - ta.day;
    if (days > 0 && ta.hund > tb.hund)
        --days;
    else if (days < 0 && ta.hund < tb.hund)
        ++days;
    uint8_t out[16];
    pd_from_i128(out, 16, days);
    btw_finish(r, s, out, len);
}

void inst_date_btw_th(ii_req* r, ii_state* s, uint16_t len) {
    if (get_u32(s->ip, date_btw::divisor) == 0) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    day_time ta, tb;
    if (!btw_day_times(r, s, &ta, &tb))
        return;
    // pd_div rounds a positive quotient half up and cuts a negative one
    // towards zero.
    uint8_t out[16], div[16];
    pd_from_i128(out, 16, (tb.day - ta.day) * HUND_PER_DAY + tb.hund - ta.hund);
    pd_from_i128(div, 16, get_u32(s->ip, date_btw::divisor));
    if (pd_div(out, 16, div, 16, nullptr, 0) != 1) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return;
    }
    btw_finish(r, s, out, len);
}

// ---------------------------------------------------------------------------
// SET DAY and SET MNTH: the name of the weekday or the month of the date of
// register 2 into the text of register 1.
// ---------------------------------------------------------------------------

// Blank-fills the target and copies entry i of a name table into it,
// capitalised: the three-letter form or the full name (at most 10
// characters), as the instruction asks; entry 0 is no name.  Then advances.
void put_name(ii_req* r, ii_state* s, int i, const char (*names)[10], const uint16_t* name_lens,
              const char (*abbrs)[3], uint16_t len) {
    const uint16_t tlen = get_u16(s->ip, set_name::target_len);
    if (!reg_ok(r, s, 1, tlen))
        return;
    std::memset(s->reg[0], ' ', tlen);
    if (i > 0) {
        const bool abbr = s->ip[set_name::abbr] == 1;
        cpy_case('C', s->reg[0], tlen, abbr ? abbrs[i] : names[i],
                 abbr ? 3 : std::min<std::size_t>(name_lens[i], 10));
    }
    ii_next(s, len);
}

void inst_set_day(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    if (!read_desc(r, s, set_name::desc, s->reg[1], set_name::mask, &u))
        return;
    if (u.hi < DP_CENTURY && sd_part(u.sd, DP_MONTH) >= 1) {
        // Without a century from the pivot year, the date is taken in the
        // current century.
        if (cv_pivot_date(u.stype, &u, nullptr) != 1)
            sd_part(u.sd, DP_CENTURY) = sd_part(now_date(), DP_CENTURY);
        u.hi = DP_CENTURY;
    }
    const int32_t n = cv_date_to_days(&u, 0);
    put_name(r, s, n > 0 ? (n + 4) % 7 + 1 : 0, com->wday_name, com->wday_len, com->wday_abbr, len);
}

void inst_set_mnth(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    if (!read_desc(r, s, set_name::desc, s->reg[1], set_name::mask, &u))
        return;
    store_sd(s, set_name::desc, u.sd);
    const int m = sd_part(u.sd, DP_MONTH);
    put_name(r, s, m >= 1 && m <= 12 ? m : 0, com->month_name, com->month_len, com->month_abbr, len);
}

// ---------------------------------------------------------------------------
// Conversions.
// ---------------------------------------------------------------------------

// Date (register 2) to number: two digits per part from the century down to
// the lowest part (CCYYMMDD for a date of day precision), in register work
// area 1, which register 2 then addresses.  No date gives -1, the number
// that converts back to no date.
void inst_date_to_num(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    if (!read_desc(r, s, cnv1::desc, s->reg[1], cnv1::mask, &u))
        return;
    __int128 v = -1;
    if (!sd_is_none(u.sd)) {
        pivot(&u);
        v = 0;
        for (int p = DP_CENTURY; p >= u.lo; --p) {
            const int part = sd_part(u.sd, p);
            v = v * 100 + (p > u.hi || part < 0 ? 0 : part % 100);
        }
    }
    pd_from_i128(s->work[0], 16, v);
    s->reg[1] = s->work[0];
    s->reg_len[1] = 16;
    ii_next(s, len);
}

// Date (register 2) to logic (register 1): '1' for a date with any part
// that is not 0, '0' for the zero date, a blank for no date.
void inst_date_to_log(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    if (!load_desc(r, s, cnv1::desc, s->reg[1], cnv1::mask, &u) || !reg_ok(r, s, 1, 1) || !read_date(r, s, &u))
        return;
    char c = ' ';
    if (!sd_is_none(u.sd)) {
        c = '0';
        for (int p = u.hi; p >= u.lo; --p)
            if (sd_part(u.sd, p) != 0)
                c = '1';
    }
    s->reg[0][0] = static_cast<uint8_t>(c);
    ii_next(s, len);
}

// Logic (register 2) to date (register 1): a blank gives no date, '0' the
// zero date, anything else a date of all parts 1.
void inst_log_to_date(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    if (!load_desc(r, s, cnv1::desc, s->reg[0], cnv1::mask, &u) || !reg_ok(r, s, 2, 1))
        return;
    const uint8_t c = s->reg[1][0];
    if (c == ' ')
        sd_set_none(u.sd);
    else
        std::memset(u.sd.v, c == '0' ? 0 : 1, 8);
    date_nrm(u.sd, u.hi, u.lo);
    write_next(r, s, &u, len);
}

// Universal text (register 2, of the instruction's source length) to date
// (register 1).
void inst_univ_to_date(ii_req* r, ii_state* s, uint16_t len) {
    univ t, src{};
    const uint16_t slen = get_u16(s->ip, cnv1::src_len);
    if (!load_desc(r, s, cnv1::desc, s->reg[0], cnv1::mask, &t) || !reg_ok(r, s, 2, slen))
        return;
    UNIVERSAL_DATE(&src, s->reg[1], slen);
    if (!read_date(r, s, &src))
        return;
    pivot(&src);
    t.sd = src.sd;
    date_clamp(t.sd, t.hi, t.lo);
    write_next(r, s, &t, len);
}

// Number (register 2) to date (register 1): the number's digit pairs, from
// the target's lowest part up, become the parts.  A negative number gives
// no date; a number with more digits than the parts hold is an error.
void inst_num_to_date(ii_req* r, ii_state* s, uint16_t len) {
    const uint8_t type = s->ip[num_date::num_type], nlen = s->ip[num_date::num_len];
    const bool sgn = s->ip[num_date::num_signed] != 0;
    univ u;
    if (!load_desc(r, s, num_date::desc, s->reg[0], num_date::mask, &u) || !reg_ok(r, s, 2, nlen))
        return;
    const uint8_t* v = s->reg[1];
    __int128 n = 0;
    bool ok = true;
    switch (type) {
    case ET_BINARY:
        if (nlen == 4)
            n = sgn ? __int128{static_cast<int32_t>(get_u32(v, 0))} : __int128{get_u32(v, 0)};
        else if (nlen == 2)
            n = sgn ? __int128{static_cast<int16_t>(get_u16(v, 0))} : __int128{get_u16(v, 0)};
        else if (nlen == 1)
            n = sgn ? __int128{static_cast<int8_t>(v[0])} : __int128{v[0]};
        else {
            os_report(MODULE, __LINE__, "inst_num_to_date() - bad num len");
            ok = false;
        }
        break;
    case ET_PACKED: ok = nlen >= 1 && nlen <= 16 && pd_to_i128(v, nlen, &n); break;
    case ET_PACKED_SCALE: ok = nlen >= 2 && nlen <= 17 && pd_to_i128(v, nlen - 1u, &n); break;
    default:
        os_report(MODULE, __LINE__, "inst_num_to_date() - bad num type");
        ok = false;
        break;
    }
    if (!ok) {
        ii_inst_err(s, r, II_ST_BAD_DATE);
        return;
    }
    if (n < 0) {
        sd_set_none(u.sd);
    } else {
        for (int p = u.lo; p <= DP_CENTURY; ++p, n /= 100)
            sd_part(u.sd, p) = static_cast<int8_t>(n % 100);
        for (int p = u.lo - 1; p >= DP_HUND; --p)
            sd_part(u.sd, p) = 0;
        if (n != 0) {
            ii_inst_err(s, r, II_ST_BAD_DATE);
            return;
        }
        if (!sd_is_zero(u.sd))
            date_clamp(u.sd, u.hi, u.lo);
    }
    write_next(r, s, &u, len);
}

// Date (register 2) to date (register 1): the source's parts within the
// common precision replace the target's, the target's other parts stay.
void inst_date_to_date(ii_req* r, ii_state* s, uint16_t len) {
    const uint32_t ms = mask_len_at(s->ip, date_date::source);
    univ t, src;
    if (!load_desc(r, s, date_date::target, s->reg[0], date_date::masks + ms, &t) ||
        !load_desc(r, s, date_date::source, s->reg[1], date_date::masks, &src) || !read_date(r, s, &t) ||
        !read_date(r, s, &src))
        return;
    if (sd_is_none(src.sd)) {
        sd_set_none(t.sd);
    } else {
        if (!has_date(t.sd)) {
            const std_date now = now_date();
            std::memset(t.sd.v, 0, 8);
            sd_part(t.sd, DP_CENTURY) = sd_part(now, DP_CENTURY);
            sd_part(t.sd, DP_YEAR) = sd_part(now, DP_YEAR);
            sd_part(t.sd, DP_MONTH) = 1;
            sd_part(t.sd, DP_DAY) = 1;
        }
        pivot(&src);
        const int hi = std::min(t.hi, src.hi), lo = std::max(t.lo, src.lo);
        for (int p = hi; p >= lo; --p)
            sd_part(t.sd, p) = sd_part(src.sd, p);
        date_clamp(t.sd, t.hi, t.lo);
    }
    write_next(r, s, &t, len);
}

// Date (register 2) to universal text in register work area 2, which
// register 2 then addresses.
void inst_date_to_alp(ii_req* r, ii_state* s, uint16_t len) {
    univ u;
    if (!read_desc(r, s, cnv1::desc, s->reg[1], cnv1::mask, &u))
        return;
    pivot(&u);
    date_nrm(u.sd, u.hi, u.lo);
    univ out{};
    UNIVERSAL_DATE(&out, s->work[1], 16);
    out.sd = u.sd;
    out.hi = DP_CENTURY;
    out.lo = DP_HUND;
    if (!write_date(r, s, &out))
        return;
    s->reg[1] = s->work[1];
    s->reg_len[1] = 16;
    ii_next(s, len);
}

// ---------------------------------------------------------------------------
// Installation.  Relocation stores nothing (iidat::rloc): the masks are
// found in place at every run.
// ---------------------------------------------------------------------------

// The body of an instruction, called with its sound length.
using date_body = void (*)(ii_req* r, ii_state* s, uint16_t len);

// The instruction's handler: the length has to be sound before the body
// reads anything behind the fixed part.
template <ii_len_fn LenFn, date_body Body>
void inst(ii_req* r, ii_state* s) {
    const uint16_t len = LenFn(s->ip);
    if (len == 0) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    Body(r, s, len);
}

template <ii_len_fn LenFn, date_body Body>
void install(ii_op even_op) {
    ii_install(even_op, iidat::rloc<LenFn>, inst<LenFn, Body>, LenFn);
}

}  // namespace

void ii_install_date() {
    install<len_set_date, inst_set_date>(OP_SET_DATE);
    install<len_cnv1, inst_date_to_num>(OP_DATE_ADD_YY);  // date to number
    install<len_date_add, inst_date_add_mm>(OP_DATE_ADD_MM);
    install<len_date_add, inst_date_add_dd>(OP_DATE_ADD_DD);
    install<len_date_add, inst_date_add_th>(OP_DATE_ADD_TH);
    install<len_cnv1, inst_date_to_log>(OP_DATE_BTW_CC);  // date to logic
    install<len_num_date, inst_num_to_date>(OP_DATE_BTW_YY);  // number to date
    install<len_date_btw, inst_date_btw_mm>(OP_DATE_BTW_MM);
    install<len_date_btw, inst_date_btw_dd>(OP_DATE_BTW_DD);
    install<len_cnv1, inst_univ_to_date>(OP_DATE_BTW_HH);  // universal text to date
    install<len_cnv1, inst_log_to_date>(OP_DATE_BTW_NN);  // logic to date
    install<len_date_date, inst_date_to_date>(OP_DATE_BTW_SS);  // date to date
    install<len_date_btw, inst_date_btw_th>(OP_DATE_BTW_TH);
    install<len_set_name, inst_set_day>(OP_SET_DAY);
    install<len_set_name, inst_set_mnth>(OP_SET_MNTH);
    install<len_cnv1, inst_date_to_alp>(OP_DATE_TO_ALP);
}
