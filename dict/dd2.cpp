// The dictionary compiler's element side: domains and their compile, the
// element attributes of a field (storage type and length derived from the
// domain's masks), range checks, role slots, the null and initial values,
// the written results (ELEMENT, INITIAL, FILE, RECORD), the summary file
// and the work fields.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dict/ddint.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "hostsys/ss.h"
#include "values/cv.h"
#include "values/pd.h"

namespace dd {
namespace {

const char* const MODULE = "DD2";
// Tested apart from the other failing statuses, because a record that is simply not there is an
// expected answer in most lookups here, while an unexpected status goes to checkstat.
constexpr uint32_t ST_NO_KEY = FM_ST_NO_KEY;
constexpr uint32_t ST_EOF = FM_ST_NO_RECORD;

// The pointer leads into the record itself, where the name is a 22-byte field with no terminator
// added, so printing must bound it (%.*s with 22) and the record must outlive the use.
const char* nm(const uint8_t* rec) { return reinterpret_cast<const char*>(rec + delem::name.off); }
const char* dnm(const uint8_t* dom) { return reinterpret_cast<const char*>(dom + ddom::name.off); }

constexpr uint32_t ST_NO_FIT = 100680;  // a value does not fit its binary length

// Whether a binary value fits its stored length (signed or not).
bool fits(int64_t v, int len, bool is_signed) {
    // Lengths of 4 and more are judged as 32 bits. The value comes in as 64 bits so that an
    // unsigned 4294967295 can be told from a signed -1.
    if (len >= 4)
        return is_signed ? v >= INT32_MIN && v <= INT32_MAX : v >= 0 && v <= 0xFFFFFFFFLL;
    // For length 1 the span of 256 gives -128 to 127 signed and 0 to 255 unsigned; for length 2 it
    // gives -32768 to 32767 and 0 to 65535.
    const int64_t span = len == 1 ? 256 : 65536;
    return is_signed ? v >= -span / 2 && v < span / 2 : v >= 0 && v < span;
}

// A count of zero or less gives 1, so scaling by no decimals changes nothing. 10 to the 18th is
// the largest power an int64_t can hold.
constexpr int64_t pow10(int n) {
    int64_t v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

}  // namespace

// --- Value texts -----------------------------------------------------------------

int bin_etoi(const char* text, int32_t* result, int decimals, int text_len, int result_len, bool is_signed,
             uint32_t* status) {
    // The text is gathered as one whole number without its point and scaled afterwards. With two
    // decimals wanted, "12.5" gathers 125 with one decimal found and ends as 1250.
    int64_t v = 0;
    int found = 0;
    bool neg = false, point = false;
    // At least one character is read, even when the given length is zero.
    const int n = std::max(1, text_len);
    for (int i = 0; i < n; ++i) {
        const char ch = text[i];
        if (ch >= '0' && ch <= '9') {
            v = v * 10 + (ch - '0');
            if (point)
                ++found;
            // Stops a long run of digits well before the 64-bit value could overflow in this loop.
            // The factor of 1000 leaves room for digits beyond 32 bits; the exact test against the
            // stored length comes at the end.
            if (v > 0xFFFFFFFFLL * 1000) {
                *status = ST_NO_FIT;
                return 0;
            }
        } else if (ch == '-') {
            // The sign is accepted in any position, so "5-" and "-5" both mean minus five.
            neg = true;
        } else if (ch == '.') {
            point = true;
        } else if (ch == ' ' && i > 0) {
            // The blank padding of a fixed-width text ends it.
            bool rest = true;
            // A blank inside the text, as in "1 2", is refused with 100350. So is a blank in the
            // first position, which is why callers must deal with a wholly blank text before they
            // come here.
            for (int j = i; j < n; ++j)
                rest = rest && text[j] == ' ';
            if (rest)
                break;
            *status = 100350;
            return 0;
        } else {
            *status = 100350;
            return 0;
        }
    }
    // Missing decimals are made up with zeros, but surplus ones are refused instead of rounded,
    // even when they are zeros: "1.50" with one decimal wanted gives 100790.
    if (found < decimals)
        v *= pow10(decimals - found);
    else if (found > decimals) {
        *status = 100790;
        return 0;
    }
    if (neg) {
        // The mere presence of a minus is refused for an unsigned target, so "-0" fails as well.
        if (!is_signed) {
            *status = 100550;
            return 0;
        }
        v = -v;
    }
    // The length is checked before the fit test because fits() would take any larger length for 4.
    // A length of 0 is accepted and means a full 32-bit result.
    switch (result_len) {
    case 0:
    case 4:
    case 1:
    case 2: break;
    default: os_report(MODULE, __LINE__, "dd2, bin_etoi entered default in switch"); return 0;
    }
    // A value that does not fit its stored length is refused, never stored
    // wrapped.
    if (!fits(v, result_len == 0 ? 4 : result_len, is_signed)) {
        *status = ST_NO_FIT;
        return 0;
    }
    *result = static_cast<int32_t>(v);
    return 1;
}

namespace {

// Lengths 1 and 2 keep just the low bytes of the value, so the caller must have checked the fit.
// Any other length writes four bytes, and the place must have room for them.
void put_bin(uint8_t* at, int len, int32_t v) {
    switch (len) {
    case 1: at[0] = static_cast<uint8_t>(v); break;
    case 2: put_u16(at, 0, static_cast<uint16_t>(v)); break;
    default: put_u32(at, 0, static_cast<uint32_t>(v)); break;
    }
}

// A date text in the universal form (16 digits, century to hundredths)
// converted into a standard date; false when it is no date.
bool universal_to_std(const uint8_t* text, std::size_t len, std_date* out) {
    // The conversion is always given 16 bytes: a shorter text is padded with blanks, and from a
    // longer one, such as a 30-byte range text, the first 16 count.
    uint8_t u16[16];
    std::memset(u16, ' ', sizeof u16);
    std::memcpy(u16, text, std::min<std::size_t>(len, 16));
    univ u;
    UNIVERSAL_DATE(&u, u16, 16);
    if (!cv_ntos_date(&u))
        return false;
    *out = u.sd;
    // A conversion that succeeds but yields the none date is refused too, so callers see one kind
    // of failure. By then the result has already been written to out.
    return !sd_is_none(u.sd);
}

}  // namespace

// Writes the element's null value into c.null_rec at the element's offset. The type, length and
// offset must be settled first, and so must melem::fno_count for dates, which cmpl_dom_fld sets.
// It returns 0 when the place lies outside the record or the null text does not convert.
int null_etoi(ctx& c, const uint8_t* me) {
    const uint16_t off = get_u16(me, delem::offset), len = get_u16(me, delem::length);
    // The 16-bit offset and length are added as int, so the sum cannot wrap and slip past the
    // test.
    if (off + len > c.null_rec.size())
        return 0;
    uint8_t* at = c.null_rec.data() + off;
    const uint8_t type = me[delem::type];
    switch (type) {
    // These types write nothing: their null value is whatever the record buffer already holds at
    // that place.
    case 1: case 3: case 4: case 11: case 15: return 1;
    case 5: {
        // A token element is null when its number is -1, all bits set in any length. init_etoi
        // stores the same value for a text that is not among the tokens.
        if (get_u16(me, delem::tok_width) != 0) {
            std::memset(at, 0xFF, len);
            return 1;
        }
        int32_t v = 0;
        // A blank null text stands for zero and must not reach bin_etoi, which refuses a leading
        // blank. For numbers delem::lo holds the decimals, so "1.5" with lo 2 is stored as 150.
        if (!blank(me, delem::null_text)) {
            uint32_t st = 0;
            if (!bin_etoi(reinterpret_cast<const char*>(me + delem::null_text.off), &v, me[delem::lo],
                          static_cast<int>(delem::null_text.len), len, me[delem::is_signed] == '1', &st)) {
                cmpl_msg(c, st, ARG_FIELD, nm(me));
                return 0;
            }
        }
        put_bin(at, len, v);
        return 1;
    }
    case 6: case 7:
        // The first four bytes are set to ones here. The second four-byte half of an eight-byte
        // date follows only when the element was given two field numbers.
        std::memset(at, 0xFF, std::min<uint16_t>(len, 4));
        if (get_u16(me, melem::fno_count) == 2 && len >= 8)
            std::memset(at + 4, 0xFF, 4);
        return 1;
    case 8: {
        // The descriptor points straight into the record, so the packed digits are written in
        // place and no copy follows.
        pd_desc d{};
        d.len = static_cast<uint8_t>(len);
        d.data = at;
        if (!pd_from_str(reinterpret_cast<const char*>(me + delem::null_text.off), delem::null_text.len, '.', &d)) {
            cmpl_msg(c, 100460, ARG_FIELD, nm(me));
            return 0;
        }
        return 1;
    }
    // A packed date has minus one as its null value, written over the element's full length.
    case 9: case 10: pd_cvp(at, len, -1); return 1;
    case 12: {
        pd_desc d{};
        // This type takes nine bytes: eight of packed number and a ninth that holds the number of
        // decimals. That is why a length below 9 is refused before anything is written.
        d.len = 8;
        d.data = at;
        if (len < 9 || !pd_from_str(reinterpret_cast<const char*>(me + delem::null_text.off), delem::null_text.len, '.', &d)) {
            cmpl_msg(c, 100460, ARG_FIELD, nm(me));
            return 0;
        }
        at[8] = d.dec;
        return 1;
    }
    default: os_report(MODULE, __LINE__, "dd2, null_etoi entered default in switch"); return 0;
    }
}

namespace {

// Takes one of three ways. With a mask the text is copied as typed; with compress '0' it is
// justified and filled; otherwise its runs of blanks are shrunk. The last two set the whole place
// first, while the masked way leaves bytes beyond the mask's width as they were.
void init_alpha(const uint8_t* me, const uint8_t* text, uint8_t* at, uint16_t len) {
    if (!blank(me, delem::mask1)) {
        // The width is the mask without its trailing blanks, cut to the element's length so that a
        // long mask cannot write past the place.
        const std::size_t n = std::min<std::size_t>(nonblank_len(me + delem::mask1.off, delem::mask1.len), len);
        std::memcpy(at, text, std::min<std::size_t>(n, delem::init_text.len));
        return;
    }
    const std::size_t tlen = delem::init_text.len;
    if (me[delem::compress] == '0') {
        std::size_t b = 0;
        while (b < tlen && b < len && text[b] == ' ')
            ++b;
        // For a wholly blank text the end lies at or before the count of leading blanks, and the
        // length is then taken as zero so that the unsigned subtraction cannot wrap.
        const std::size_t end = nonblank_len(text, tlen);
        const std::size_t n = end > b ? end - b : 0;
        std::size_t start = 0;
        // For "  ABC" in a place of 10 there are two leading blanks and three characters. Code 0
        // keeps the typed position and starts at 2, code 1 starts at 0, codes 2 and 3 start at 7,
        // and code 4 starts at (10 - 3) / 2 = 3.
        switch (me[delem::just]) {
        case 0: start = b; break;
        case 1: start = 0; break;
        case 2: case 3: start = n < len ? len - n : 0; break;
        case 4: start = n < len ? (len - n) / 2 : 0; break;
        default: os_report(MODULE, __LINE__, "dd2, init_etoi entered default in switch"); break;
        }
        // The fill covers the whole place before the text is laid over it, so both sides of a
        // centred or right-justified text get the fill character.
        std::memset(at, me[delem::fill], len);
        if (b >= len)
            return;
        // A text longer than the place keeps its first characters.
        const std::size_t k = std::min(std::min<std::size_t>(len - b, n), len - std::min<std::size_t>(start, len));
        // The count is held to the room left after the start as well as to the text's length, so
        // the copy ends within the element.
        std::memcpy(at + start, text + b, k);
        return;
    }
    // The character from com acts as a hard blank: it stays in the text and swallows the ordinary
    // blanks on both sides of it.
    const uint8_t hard = com->fill_char;
    std::memset(at, ' ', len);
    std::size_t i = 0, o = 0;
    while (i < tlen && text[i] == ' ')
        ++i;
    bool after_hard = false;
    for (; i < tlen && o < len; ++i) {
        const uint8_t ch = text[i];
        if (ch == ' ') {
            // A blank is dropped after another blank or after a hard blank, so a run leaves one
            // blank at most. The continue also keeps after_hard set for the rest of the run.
            if (after_hard || (o > 0 && at[o - 1] == ' '))
                continue;
            at[o++] = ' ';
        } else if (ch == hard) {
            // A blank already written before the hard blank is taken back. With # as the hard
            // character, "A # B" becomes "A#B": the first blank is overwritten and the second is
            // skipped.
            if (o > 0 && at[o - 1] == ' ')
                --o;
            at[o++] = hard;
            after_hard = true;
            // Skips the reset at the end of the loop, which would forget the hard blank before the
            // next character is seen.
            continue;
        } else {
            at[o++] = ch;
        }
        after_hard = false;
    }
    // A trailing blank of a run stays blank fill.
}

}  // namespace

// Writes the element's initial value into c.init_rec. null_etoi must have run for the same element
// before, because a blank initial text takes over the null value. A result of 1 does not mean the
// text was good: several types give their message and still return 1 so that the compile goes on.
int init_etoi(ctx& c, const uint8_t* me) {
    const uint16_t off = get_u16(me, delem::offset), len = get_u16(me, delem::length);
    if (off + len > c.init_rec.size())
        return 0;
    uint8_t* at = c.init_rec.data() + off;
    const uint8_t* text = me + delem::init_text.off;
    if (blank(me, delem::init_text)) {
        // Both records need the same size, since the range test above looks at init_rec alone.
        std::memcpy(at, c.null_rec.data() + off, len);
        return 1;
    }
    const uint8_t type = me[delem::type];
    switch (type) {
    case 1: init_alpha(me, text, at, len); return 1;
    case 3: case 4: case 6: case 7: case 9: case 10: case 15: {
        std_date sd;
        // An initial date is written in the universal form whatever the element's mask. It goes
        // through a standard date and is then laid out by the element's own type, mask and parts.
        if (!universal_to_std(text, delem::init_text.len, &sd)) {
            cmpl_msg(c, 100380, ARG_FIELD, nm(me));
            return 1;
        }
        // One byte longer than the mask, so that even a full mask is followed by a blank.
        uint8_t mask[61];
        std::memset(mask, ' ', sizeof mask);
        std::memcpy(mask, me + delem::mask1.off, delem::mask1.len);
        univ u;
        u.mask = mask;
        // The mask without its trailing blanks: they would be kept as a
        // literal after the last part.
        u.mask_len = static_cast<uint32_t>(nonblank_len(mask, delem::mask1.len));
        u.hi = me[delem::hi];
        u.lo = me[delem::lo];
        u.stype = type;
        if (type != DT_UNIVERSAL) {
            // The conversion of the element's own mask must give its length
            // and lie within its parts.
            const uint32_t width = cv_cmpl_date_msk(&u);
            // The length was worked out separately in dom_storage. If the mask gives another
            // width, the conversion would not match the element's place, so nothing is written.
            if (width != len) {
                os_report(MODULE, __LINE__, "init_etoi() - bad element length");
                return 1;
            }
            if (u.hi > me[delem::hi] || u.lo < me[delem::lo]) {
                os_report(MODULE, __LINE__, "init_etoi() - bad element mask");
                return 1;
            }
        }
        u.data = at;
        u.len = len;
        u.sd = sd;
        if (!cv_ston_date(&u)) {
            cmpl_msg(c, 100380, ARG_FIELD, nm(me));
            // Blanks replace whatever a failed conversion may have left in the place.
            std::memset(at, ' ', len);
        }
        return 1;
    }
    case 5: {
        int32_t v = 0;
        if (get_u16(me, delem::tok_width) != 0) {
            // Stays in force when there is no TOKEN file or the text is not among the domain's
            // tokens.
            v = -1;
            if (c.token != nullptr) {
                uint8_t t[token_rec::size];
                std::memset(t, ' ', sizeof t);
                // Builds the key for looking a token up by its text: kind 0, the 22-byte domain
                // name taken from the field's base, and 30 bytes of text at 28. The record read
                // gives the token's number at 24.
                t[0] = 0;
                std::memcpy(t + 1, me + delem::base.off, 22);
                std::memcpy(t + 28, text, 30);
                if (rd(c.token, t, 1))
                    v = static_cast<int32_t>(get_u32(t, 24));
                else if (c.token->status != ST_NO_KEY)
                    checkstat(c.token->status, "Bad token read ", MODULE, __LINE__);
            }
        } else {
            uint32_t st = 0;
            if (!bin_etoi(reinterpret_cast<const char*>(text), &v, me[delem::lo], static_cast<int>(delem::init_text.len),
                          len, me[delem::is_signed] == '1', &st)) {
                cmpl_msg(c, st, ARG_FIELD, nm(me));
                // After a message the element gets zero, so the place still holds a defined value.
                v = 0;
            }
        }
        put_bin(at, len, v);
        return 1;
    }
    case 8: {
        pd_desc d{};
        d.len = static_cast<uint8_t>(len);
        d.data = at;
        if (!pd_from_str(reinterpret_cast<const char*>(text), delem::init_text.len, '.', &d)) {
            cmpl_msg(c, 100380, ARG_FIELD, nm(me));
            return 1;
        }
        // The text decides how many decimals the packed number has at first, and the element needs
        // exactly lo of them. "1.5" arrives with one decimal, so for lo 2 it is shifted by 2 - 1 =
        // 1.
        if (d.dec != me[delem::lo])
            pd_shift(at, len, static_cast<int>(me[delem::lo]) - static_cast<int>(d.dec));
        return 1;
    }
    case 11: {
        // Just a single character counts. A longer text turns into 0, which matches none of the
        // four accepted letters and digits and so leads to the message, with the byte left as it
        // was.
        const std::size_t n = nonblank_len(text, delem::init_text.len);
        const uint8_t ch = n == 1 ? text[0] : 0;
        if (ch == '1' || ch == 'Y')
            at[0] = '1';
        else if (ch == '0' || ch == 'N')
            at[0] = '0';
        else
            cmpl_msg(c, 100380, ARG_FIELD, nm(me));
        return 1;
    }
    case 12: {
        pd_desc d{};
        d.len = 8;
        d.data = at;
        // Uses the same nine-byte layout as the null value: the number in eight bytes and its
        // decimals in the last.
        if (len < 9 || !pd_from_str(reinterpret_cast<const char*>(text), delem::init_text.len, '.', &d)) {
            cmpl_msg(c, 100380, ARG_FIELD, nm(me));
            return 0;
        }
        at[8] = d.dec;
        return 1;
    }
    default: os_report(MODULE, __LINE__, "dd2, init_etoi entered default in switch"); return 0;
    }
}

// --- Domains ------------------------------------------------------------------------

namespace {

// Whether the TOKEN file has a record of kind 0 and the domain's name; the
// highest token number when asked.
bool has_tokens(ctx& c, const uint8_t* name22, uint32_t* highest) {
    // Without a TOKEN file no domain has tokens.
    if (c.token == nullptr)
        return false;
    uint8_t t[token_rec::size];
    std::memset(t, 0, sizeof t);
    std::memcpy(t + 1, name22, 22);
    bool any = false;
    // The key is positioned on its first 23 bytes, kind and domain name, with t + 22 as the last
    // byte filled in. The walk ends at the first record of another kind or name.
    if (start(c.token, t, 0, t + 22))
        while (next(c.token, t) && t[0] == 0 && std::memcmp(t + 1, name22, 22) == 0) {
            any = true;
            // Each record overwrites the one before, so the number left is that of the last token
            // in key order. With no tokens the caller's value stays untouched, so the caller must
            // set it beforehand.
            if (highest != nullptr)
                *highest = get_u32(t, 24);
        }
    return any;
}

// The date parts of an input mask: the highest and lowest present, the
// display positions, and whether it holds "005".
struct date_scan {
    // The starting values lie outside the parts 1 to 8, so the first part found replaces both. A
    // mask without parts leaves hi 0 and lo 9.
    int hi = 0, lo = 9, positions = 0;
    bool doy = false;
};

// Walks the mask from left to right and tries the longest form first. "01/02" gives the parts 1
// and 2 and five display positions: two for each part and one for the slash.
date_scan scan_date_mask(const uint8_t* mask, std::size_t n) {
    date_scan d;
    n = nonblank_len(mask, n);
    auto part = [&](int p) {
        d.hi = std::max(d.hi, p);
        d.lo = std::min(d.lo, p);
    };
    for (std::size_t i = 0; i < n;) {
        const char ch = static_cast<char>(mask[i]);
        if (ch == '\\') {
            // A backslash makes the next character a literal, which takes one position and is not
            // read as part of a date code.
            d.positions += 1;
            i += 2;
        } else if (ch == '"') {
            ++i;
            // Digits between quotes are no date parts, and a backslash keeps a quote mark from
            // ending the text.
            while (i < n && mask[i] != '"') {
                if (mask[i] == '\\')
                    ++i;
                ++i;
            }
            ++i;
        } else if (ch == '0' && i + 2 < n + 0 && mask[i + 1] == '0' && mask[i + 2] == '5') {
            // This form must be tried before the two-digit one. Otherwise the first zero would
            // count as a literal and "05" as an ordinary part 5, and doy would never be set.
            d.positions += 3;
            d.doy = true;
            part(5);
            i += 3;
        } else if (ch == '0' && i + 1 < n && mask[i + 1] >= '1' && mask[i + 1] <= '8') {
            part(mask[i + 1] - '0');
            d.positions += 2;
            i += 2;
        } else if (ch >= '1' && ch <= '8' && i + 1 < n && mask[i + 1] == ch) {
            // A doubled digit names a part just as a leading zero does: "33" and "03" both mean
            // part 3.
            part(ch - '0');
            d.positions += 2;
            i += 2;
        } else {
            d.positions += 1;
            ++i;
        }
    }
    return d;
}

// Narrows a binary range by one domain range condition.
int vfy_dom_rng(ctx& c, const uint8_t* text, uint8_t op, uint8_t* me, int64_t* lo, int64_t* hi) {
    // A blank text sets no limit. The limits are held as scaled whole numbers, so the element's
    // decimals and mask sign must be set before this is called.
    if (blank(text, 30))
        return 1;
    const bool sgn = me[melem::mask_sign] != 0;
    int32_t v32 = 0;
    uint32_t st = 0;
    if (!bin_etoi(reinterpret_cast<const char*>(text), &v32, me[delem::lo], 30, 4, sgn, &st)) {
        cmpl_msg(c, st, ARG_FIELD, nm(me));
        return 0;
    }
    // An unsigned value above INT32_MAX comes back from bin_etoi as a negative int32_t with the
    // same bits. Going through uint32_t restores it: -1 becomes 4294967295 again.
    const int64_t v = sgn ? static_cast<int64_t>(v32) : static_cast<int64_t>(static_cast<uint32_t>(v32));
    // The codes are equal, at least, greater than, at most and less than, from 1 to 5. The lower
    // limits apply to signed values only, because an unsigned length is chosen from the upper
    // limit alone. "Less than 256" on a range up to 999 leaves 255, which needs one byte instead
    // of two.
    switch (op) {
    case 1: *lo = *hi = v; break;
    case 2: if (sgn && v > *lo) *lo = v; break;
    case 3: if (sgn && v >= *lo) *lo = v + 1; break;
    case 4: if (v < *hi) *hi = v; break;
    case 5: if (v <= *hi) *hi = v - 1; break;
    default: os_report(MODULE, __LINE__, "dd2, vfy_dom_rng entered default in switch"); break;
    }
    return 1;
}

// Derives the element's type, length, parts or digits, and sign from the domain. delem::hi and
// delem::lo have two meanings: for dates the highest and lowest part, for numbers the digits
// before the point and the decimals. It returns 0 after giving a message; me may then be partly
// filled.
int dom_storage(ctx& c, uint8_t* me, const uint8_t* d) {
    const uint8_t type = d[ddom::type];
    const uint8_t format = d[ddom::format];
    const uint8_t* mask = d + ddom::mask1.off;
    switch (type) {
    case 2: {
        const date_scan s = scan_date_mask(mask, ddom::mask1.len);
        const int H = s.hi, L = s.lo;
        uint8_t t = 0;
        int len = 0;
        if (format == 1) {
            t = s.doy ? 6 : 7;
            // Parts up to 4 and parts from 5 up are kept in separate four-byte halves. A mask with
            // parts on both sides needs 8 bytes, any other needs 4.
            len = L <= 4 && H >= 5 ? 8 : 4;
        } else if (format == 2) {
            t = s.doy ? 9 : 10;
            // Parts 5 to 8 give 8 - 5 + 2 = 5 bytes.
            len = s.doy ? 10 - L : H - L + 2;
        } else if (format == 3) {
            t = s.doy ? 3 : 4;
            // A date kept as text is as long as its mask is wide on display.
            len = s.positions;
        }
        me[delem::type] = t;
        // A mask without parts leaves hi 0 and lo 9, which would make a length of 0 - 9 + 2 = -7.
        // Cutting at zero keeps that from wrapping into a huge 16-bit length.
        put_u16(me, delem::length, static_cast<uint16_t>(std::max(0, len)));
        me[delem::hi] = static_cast<uint8_t>(H);
        me[delem::lo] = static_cast<uint8_t>(L);
        break;
    }
    case 1: {
        // This format needs no mask: it always takes nine bytes, eight for the number and one for
        // its decimals, as null_etoi and init_etoi write it.
        if (format == 3) {
            me[delem::hi] = 15;
            me[delem::lo] = 15;
            me[delem::is_signed] = '1';
            put_u16(me, delem::length, 9);
            me[delem::type] = 12;
            break;
        }
        if (format != 1 && format != 2)
            break;
        // The digits, decimals and sign are all counted from the mask, so without one there is no
        // way to choose a length.
        if (blank(mask, ddom::mask1.len)) {
            cmpl_msg(c, 100420, ARG_FIELD, nm(me));
            return 0;
        }
        bool after_point = false;
        int ints = 0, decs = 0;
        for (std::size_t i = 0; i < ddom::mask1.len; ++i) {
            const char ch = static_cast<char>(mask[i]);
            // Everything that matters lies between '(' and '>' in the character set; commas and
            // other signs in that span match no branch and are passed over. "(999,999.99)" gives a
            // sign, six digits before the point and two decimals.
            if (ch < '(' || ch > '>')
                continue;
            if (ch == '(' || ch == ')' || ch == '-' || ch == '<' || ch == '>')
                me[melem::mask_sign] = 1;
            else if (ch == '*' || ch == '0' || ch == '8' || ch == '9')
                ++(after_point ? decs : ints);
            else if (ch == '.')
                after_point = true;
        }
        me[delem::lo] = static_cast<uint8_t>(decs);
        // Kept apart from delem::hi, which the null text may raise further down. vfy_num_rng holds
        // a field's range values to the digits of the mask alone.
        me[melem::mask_digits] = static_cast<uint8_t>(ints);
        int null_ints = 0;
        bool null_point = false;
        const uint8_t* nt = d + ddom::null_text.off;
        for (std::size_t i = 0; i < ddom::null_text.len; ++i) {
            if (nt[i] == '.')
                null_point = true;
            else if (nt[i] >= '0' && nt[i] <= '9' && !null_point)
                ++null_ints;
            else if (nt[i] == '-')
                me[melem::null_minus] = 1;
        }
        me[melem::null_digits] = static_cast<uint8_t>(null_ints);
        // The null value must be storable too. A mask of two digits with a null text of "999" is
        // treated as three digits.
        const int digits = std::max(ints, null_ints);
        me[delem::hi] = static_cast<uint8_t>(digits);
        // A minus in the null text makes the stored value signed even when the mask shows no sign.
        const bool sgn = me[melem::null_minus] != 0 || me[melem::mask_sign] != 0;
        me[delem::is_signed] = sgn ? '1' : '0';
        // Fifteen digits are the most that are accepted, counting both sides of the point.
        if (digits + decs >= 16) {
            cmpl_msg(c, 102150, ARG_FIELD, nm(me));
            return 0;
        }
        if (format == 2) {
            me[delem::type] = 8;
            // Two digits go into a byte and the sign takes half a byte, rounded up: seven digits
            // take (7 + 2) / 2 = 4 bytes, and the highest accepted count of 15 takes 8.
            put_u16(me, delem::length, static_cast<uint16_t>((decs + digits + 2) / 2));
            break;
        }
        me[delem::type] = 5;
        const int n = digits + decs;
        int64_t lo, hi;
        // Nine digits fit in 32 bits and ten may not, so from ten on the full 32-bit range is
        // assumed in place of a power of ten.
        if (n > 9) {
            lo = sgn ? INT32_MIN : 0;
            hi = sgn ? INT32_MAX : 0xFFFFFFFFLL;
        } else {
            hi = pow10(n) - 1;
            lo = sgn ? -hi : 0;
        }
        // The null value joins the range before the domain's conditions narrow it. It is converted
        // with the same decimals as the mask, so both are on the same scale.
        if (!blank(nt, ddom::null_text.len)) {
            int32_t v32 = 0;
            uint32_t st = 0;
            if (!bin_etoi(reinterpret_cast<const char*>(nt), &v32, decs, static_cast<int>(ddom::null_text.len), 4,
                          me[melem::null_minus] != 0, &st)) {
                cmpl_msg(c, st, ARG_DOMAIN, dnm(d));
                return 0;
            }
            const int64_t v = sgn ? static_cast<int64_t>(v32) : static_cast<int64_t>(static_cast<uint32_t>(v32));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // An operator of 255 means that the domain has no such condition.
        if (d[ddom::op1] < 255 && !vfy_dom_rng(c, d + ddom::rng1.off, d[ddom::op1], me, &lo, &hi))
            return 0;
        if (d[ddom::op2] < 255 && !vfy_dom_rng(c, d + ddom::rng2.off, d[ddom::op2], me, &lo, &hi))
            return 0;
        int len;
        // Picks the shortest length that holds the remaining range. Three unsigned digits reach
        // 999 and take two bytes; two signed digits run from -99 to 99 and take one.
        if (!sgn)
            len = hi <= 255 ? 1 : hi <= 65535 ? 2 : 4;
        else
            len = hi < 128 && lo >= -128 ? 1 : hi < 32768 && lo >= -32768 ? 2 : 4;
        put_u16(me, delem::length, static_cast<uint16_t>(len));
        break;
    }
    case 3:
        me[delem::type] = 11;
        put_u16(me, delem::length, 1);
        break;
    case 4: {
        const bool tokens = has_tokens(c, d + ddom::name.off, nullptr);
        // A width other than zero marks a token element in null_etoi, init_etoi and bld_elem, so
        // it must not stay set for a domain that has no tokens.
        if (!tokens)
            put_u16(me, delem::tok_width, 0);
        me[delem::type] = 1;
        // Zero stands for "not yet known"; whatever branch leaves it so is caught by the check
        // after the switch.
        put_u16(me, delem::length, 0);
        // Kinds 1 to 3 bring their own fixed length, justification and fill, whatever the domain
        // says about them. Kind 0 takes these from the domain.
        switch (d[ddom::alp_kind]) {
        case 1:
            put_u16(me, delem::length, 4);
            me[delem::alp_option] = 0;
            me[delem::just] = 2;
            me[delem::alp_flag] = '0';
            me[delem::fill] = '0';
            break;
        case 2:
            put_u16(me, delem::length, 3);
            me[delem::alp_option] = 1;
            me[delem::just] = 1;
            me[delem::alp_flag] = '0';
            me[delem::fill] = ' ';
            break;
        case 3:
            // A domain that gives no length gets 256.
            put_u16(me, delem::length, get_u16(d, ddom::length) != 0 ? get_u16(d, ddom::length) : 256);
            me[delem::alp_option] = 1;
            me[delem::just] = 1;
            me[delem::alp_flag] = '1';
            me[delem::fill] = ' ';
            break;
        case 0: {
            me[delem::alp_option] = d[ddom::alp_option];
            me[delem::just] = d[ddom::just];
            me[delem::alp_flag] = d[ddom::alp_flag];
            me[delem::fill] = d[ddom::fill];
            const uint16_t mlen = static_cast<uint16_t>(nonblank_len(mask, ddom::mask1.len));
            if (format == 1) {
                // The mask's width goes before the length given in the domain.
                const uint16_t len = mlen != 0 ? mlen : get_u16(d, ddom::length);
                put_u16(me, delem::length, len);
                // Here the element still holds the token's text, so the type stays 1 and the width
                // equals the length.
                if (tokens)
                    put_u16(me, delem::tok_width, len);
            } else if (format == 2 || format == 3) {
                uint16_t w = 0;
                // The element will hold the token's number, while the width describes its text.
                // Asterisks in the mask are not counted as text positions.
                for (std::size_t i = 0; i < mlen; ++i)
                    if (mask[i] != '*')
                        ++w;
                put_u16(me, delem::tok_width, mlen != 0 ? w : get_u16(d, ddom::length));
                me[delem::type] = 5;
                me[delem::is_signed] = '1';
                // The binary length depends on the highest token number, which cannot be found
                // without the TOKEN file.
                if (c.token == nullptr) {
                    cmpl_msg(c, 100780, ARG_DOMAIN, dnm(d));
                    return 0;
                }
                uint32_t N = 0;
                has_tokens(c, d + ddom::name.off, &N);
                me[delem::lo] = 0;
                // The number is signed, which keeps -1 free for null, so one byte reaches only to
                // 127. A highest number of 127 gives one byte and 128 gives two, so a new token
                // can change the length at the next compile.
                if (N < 128) {
                    put_u16(me, delem::length, 1);
                    me[delem::hi] = N <= 9 ? 1 : N <= 99 ? 2 : 3;
                } else if (N > 32767) {
                    put_u16(me, delem::length, 4);
                    // For the four-byte case hi is 5, 6 or 10 digits; a highest number of 40000
                    // gives 5.
                    me[delem::hi] = N <= 99999 ? 5 : N <= 999999 ? 6 : 10;
                } else {
                    put_u16(me, delem::length, 2);
                    me[delem::hi] = N <= 999 ? 3 : N <= 9999 ? 4 : 5;
                }
            } else {
                cmpl_msg(c, 100560, ARG_DOMAIN, dnm(d));
                return 0;
            }
            break;
        }
        default: cmpl_msg(c, 100360, ARG_FIELD, nm(me)); break;
        }
        // Reached also by an unknown kind, which has given its own message above and still has
        // length zero.
        if (get_u16(me, delem::length) == 0) {
            cmpl_msg(c, 102650, ARG_FIELD, nm(me));
            return 0;
        }
        break;
    }
    default: cmpl_msg(c, 100100, ARG_DOMAIN, dnm(d)); return 0;
    }
    return 1;
}

// Checks one range text of a field against what the domain allows. dom_storage must have filled in
// the mask digits, decimals, sign, type and length before.
int vfy_num_rng(ctx& c, const uint8_t* text, uint8_t* me) {
    if (blank(text, 30))
        return 1;
    bool bad = false, point = false;
    int ints = 0, decs = 0;
    bool minus = false;
    for (std::size_t i = 0; i < nonblank_len(text, 30); ++i) {
        const uint8_t ch = text[i];
        if (ch >= '0' && ch <= '9')
            ++(point ? decs : ints);
        else if (ch == '.')
            point = true;
        else if (ch == '-')
            minus = true;
        else if (!bad) {
            // Given once for each text, however many wrong characters it holds.
            cmpl_msg(c, 100490, ARG_FIELD, nm(me));
            bad = true;
        }
    }
    if (bad)
        return 0;
    // Compared with the digits of the mask and not with delem::hi, which a longer null text may
    // have raised.
    if (ints > me[melem::mask_digits]) {
        cmpl_msg(c, 100520, ARG_FIELD, nm(me));
        return 0;
    }
    if (decs > me[delem::lo]) {
        cmpl_msg(c, 100510, ARG_FIELD, nm(me));
        return 0;
    }
    if (minus && me[melem::mask_sign] == 0) {
        cmpl_msg(c, 100530, ARG_FIELD, nm(me));
        return 0;
    }
    if (me[delem::type] == 5) {
        // The sign is that of the mask: a minus that came from the null text does not open the
        // range to negative values.
        const bool sgn = me[melem::mask_sign] != 0;
        int32_t v32 = 0;
        uint32_t st = 0;
        if (!bin_etoi(reinterpret_cast<const char*>(text), &v32, me[delem::lo], 30, 4, sgn, &st)) {
            cmpl_msg(c, st, ARG_FIELD, nm(me));
            return 0;
        }
        const int64_t v = sgn ? static_cast<int64_t>(v32) : static_cast<int64_t>(static_cast<uint32_t>(v32));
        const int len = get_u16(me, delem::length);
        // The conversion above tested for 32 bits, so shorter elements need a test of their own. A
        // range value of 300 passes there but is refused for a one-byte element.
        if (len < 4 && !fits(v, len, sgn)) {
            cmpl_msg(c, 100680, ARG_FIELD, nm(me));
            return 0;
        }
    }
    return 1;
}

bool valid_date(const uint8_t* text) {
    std_date sd;
    return universal_to_std(text, 30, &sd);
}

// The texts and operators come from the field f, the kind of check from the domain d, and the
// limits from me as dom_storage derived them. Messages name the field, except where the domain
// itself forbids ranges.
int vfy_fld_rng(ctx& c, const uint8_t* f, const uint8_t* d, uint8_t* me) {
    switch (d[ddom::type]) {
    case 1: {
        const int a = vfy_num_rng(c, f + delem::rng1.off, me);
        const int b = vfy_num_rng(c, f + delem::rng2.off, me);
        return a || b;
    }
    case 2:
        // An operator of 255 means that there is no condition, so its text is not looked at.
        if (f[delem::rng_op1] < 255 && !valid_date(f + delem::rng1.off)) {
            cmpl_msg(c, 100320, ARG_FIELD, nm(me));
            return 0;
        }
        if (f[delem::rng_op2] < 255 && !valid_date(f + delem::rng2.off)) {
            cmpl_msg(c, 100320, ARG_FIELD, nm(me));
            return 0;
        }
        return 1;
    // This type has just two values, so a range is accepted without a check.
    case 3: return 1;
    case 4: {
        if (blank(f, delem::rng1) && blank(f, delem::rng2))
            return 1;
        if (d[ddom::no_ranges] != 0) {
            cmpl_msg(c, 100620, ARG_DOMAIN, dnm(d));
            return 0;
        }
        const uint16_t len = get_u16(me, delem::length);
        // Trailing blanks do not count towards the length; a longer text could never equal a
        // stored value.
        if (nonblank_len(f + delem::rng1.off, 30) > len || nonblank_len(f + delem::rng2.off, 30) > len) {
            cmpl_msg(c, 100070, ARG_FIELD, nm(me));
            return 0;
        }
        return 1;
    }
    default: os_report(MODULE, __LINE__, "dd2, vfy_fld_rng entered default in switch"); return 0;
    }
}

// The role slots of a file: data type, role, the slots (one or two) and the
// message when one is taken.
struct role_row {
    uint8_t type, role;
    // Slot numbers into dfile::roles, four bytes each. A second slot of -1 means that the role
    // takes only the first.
    int8_t s1, s2;
    uint32_t msg;
};
// For types 3 and 1, role 4 claims both slots that roles 2 and 3 claim singly, so it clashes with
// either of them. Type 4 has a slot of its own for each of its four roles.
constexpr role_row role_rows[] = {
    {3, 2, 0, -1, 100400}, {3, 3, 1, -1, 100410}, {3, 4, 0, 1, 100390},  {1, 2, 2, -1, 100440},
    {1, 3, 3, -1, 100450}, {1, 4, 2, 3, 100430},  {2, 2, 4, -1, 100300}, {2, 3, 5, -1, 100310},
    {4, 2, 6, -1, 100640}, {4, 3, 7, -1, 100650}, {4, 4, 8, -1, 100470}, {4, 5, 9, -1, 100480},
};

// Claims the role's slots in the file record for this element. Zero marks a free slot, so the
// element's sequence number must be set and must not be zero when this is called.
int chk_fld_role(ctx& c, uint8_t* file, const uint8_t* me, uint8_t type) {
    const uint8_t role = me[delem::role];
    for (const role_row& r : role_rows) {
        if (r.type != type || r.role != role)
            continue;
        const std::size_t a = dfile::roles + 4 * r.s1;
        // With a single slot the second offset equals the first, which lets the test and the store
        // below serve both cases.
        const std::size_t b = r.s2 >= 0 ? dfile::roles + 4 * r.s2 : a;
        if (get_u32(file, a) != 0 || get_u32(file, b) != 0) {
            cmpl_msg(c, r.msg, ARG_FIELD, nm(me));
            return 0;
        }
        put_u32(file, a, get_u32(me, delem::seq));
        put_u32(file, b, get_u32(me, delem::seq));
        return 1;
    }
    // A type and role without a row need no slot and are accepted.
    return 1;
}

}  // namespace

// Builds an element from a field f and its domain d. What the field states goes first, and gaps
// are filled from the domain. It returns 0 when the storage or the ranges are not acceptable, but
// only after the whole element has been built.
int bld_elem(ctx& c, const uint8_t* d, const uint8_t* f, uint8_t* me) {
    std::memset(me, 0, melem::size);
    // Field and element records share the layout of their first 300 bytes, which is why delem
    // offsets are used on field records throughout.
    std::memcpy(me, f, 300);
    put_u16(me, delem::occurs, std::max<uint16_t>(1, get_u16(f, delem::occurs)));
    // Bytes the field does not give start blank.
    std::memset(me + 303, ' ', delem::dom_op1 - 303);
    std::memset(me + delem::dom_rng1.off, ' ', 60);
    // Defaults that dom_storage replaces only for the types that need something else, so they must
    // be set before it runs.
    me[delem::is_signed] = '0';
    me[delem::fill] = ' ';
    me[delem::alp_flag] = '0';
    // The mask must be in place before init_alpha and init_etoi use the element, since they read
    // it from there and not from the domain.
    copy(me, delem::mask1, d, ddom::mask1);
    // A failure here does not end the build, so messages about the field's ranges can still come
    // out in the same run.
    const bool storage_ok = dom_storage(c, me, d) != 0;
    // Concerns tokens stored as text. Tokens stored by number already have type 5 and are signed,
    // and that must not be undone.
    if (get_u16(me, delem::tok_width) != 0 && me[delem::type] != 5)
        me[delem::is_signed] = d[ddom::tok_signed] == '0' ? '0' : '1';
    put_u16(me, delem::offset, 0);
    if (me[delem::option] == ' ')
        me[delem::option] = d[ddom::option];
    // The label falls back to the domain's and then to the field's name, 22 characters in a place
    // of 30.
    if (blank(me, delem::label)) {
        if (!blank(d, ddom::label))
            copy(me, delem::label, d, ddom::label);
        else {
            std::memset(me + delem::label.off, ' ', 30);
            std::memcpy(me + delem::label.off, me + delem::name.off, 22);
        }
    }
    // The two heading lines are taken as a pair, so a field with one line does not get its other
    // line from the domain.
    if (blank(me, delem::head1) && blank(me, delem::head2)) {
        if (blank(d, ddom::head1) && blank(d, ddom::head2)) {
            copy(me, delem::head2, me, delem::label);
            const std::size_t n = nonblank_len(me + delem::head2.off, 30);
            // The fill character goes right behind the label: after "City" it lands at position 4.
            // A label that fills all 30 places loses its last character to it.
            me[delem::head2.off + std::min<std::size_t>(n, 29)] = static_cast<uint8_t>(com->entry_fill_char);
        } else {
            copy(me, delem::head1, d, ddom::head1);
            copy(me, delem::head2, d, ddom::head2);
        }
    }
    // The three parts name one check together, so the domain's are taken only when the field gives
    // none of them. The access entries below are independent and are filled one at a time.
    if (blank(me, delem::vfy_ap) && blank(me, delem::vfy_file) && blank(me, delem::vfy_fld)) {
        copy(me, delem::vfy_ap, d, ddom::vfy_ap);
        copy(me, delem::vfy_file, d, ddom::vfy_file);
        copy(me, delem::vfy_fld, d, ddom::vfy_fld);
    }
    if (blank(me, delem::access1))
        copy(me, delem::access1, d, ddom::access1);
    if (blank(me, delem::access2))
        copy(me, delem::access2, d, ddom::access2);
    if (blank(me, delem::access3))
        copy(me, delem::access3, d, ddom::access3);
    // The field's own initial text goes before the domain's, while the null text always comes from
    // the domain.
    if (!blank(f, dfield::init_text))
        copy(me, delem::init_text, f, dfield::init_text);
    else
        copy(me, delem::init_text, d, ddom::init_text);
    copy(me, delem::null_text, d, ddom::null_text);
    copy(me, delem::mask2, d, ddom::mask2);
    me[delem::dom_op1] = d[ddom::op1];
    me[delem::dom_op2] = d[ddom::op2];
    copy(me, delem::dom_rng1, d, ddom::rng1);
    copy(me, delem::dom_rng2, d, ddom::rng2);
    me[delem::alp_kind] = d[ddom::alp_kind];
    me[delem::compress] = d[ddom::compress];
    me[delem::fld529] = f[dfield::b529];
    me[delem::fld525] = f[dfield::b525];
    me[delem::fld531] = f[dfield::b531];
    put_u16(me, delem::field_no, 0);
    bool rng_ok = true;
    // Must follow dom_storage, because the check reads the derived digits, decimals, type and
    // length from me.
    if (f[delem::rng_op1] != 255 || f[delem::rng_op2] != 255)
        rng_ok = vfy_fld_rng(c, f, d, me) != 0;
    return storage_ok && rng_ok ? 1 : 0;
}

namespace {

bool read_domain(ctx& c, arb* a, uint8_t* dom, uint8_t cls, const uint8_t* name22, uint32_t flags) {
    // The record is blanked so that only class and name make up the key. On failure the reason is
    // left in the status of the file, where callers look for it.
    std::memset(dom, ' ', ddom::size);
    dom[ddom::cls] = cls;
    std::memcpy(dom + ddom::name.off, name22, 22);
    (void)c;
    return rd(a, dom, 0, flags) != 0;
}

// The base of a taken-over domain: its APPL record, its DOMAIN file and the
// domain; the message number when it cannot be had (0: keep the domain
// as it is).
uint32_t find_base(ctx& c, const uint8_t* d, uint8_t* base, bool compiled) {
    // The result is 0 when base holds the record. A result of 1 tells the caller to stop without a
    // message, and any other value is handed to cmpl_msg as the message number.
    uint32_t st = 0;
    // The lambda fits INIT_DAP_FDB to the form open_fi expects, since that one takes no
    // application or version.
    arb* appl = open_fi([](fdb* f, fdb_keys* k, const char*, const char*) { INIT_DAP_FDB(f, k); }, "0SA", "00", false,
                        &st);
    const char* bap = reinterpret_cast<const char*>(d + ddom::base_ap.off);
    if (appl == nullptr) {
        checkstat(st, "Open APPL file ", MODULE, __LINE__);
        return 1;
    }
    uint8_t a[appl_rec::size];
    std::memset(a, ' ', sizeof a);
    std::memcpy(a + 4, bap, 3);
    std::memcpy(a + 7, c.ver, 2);
    // An application for which IS_BOB_AP holds needs no APPL record and goes on to its DOMAIN
    // file.
    if (!rd(appl, a, 0) && !IS_BOB_AP(bap)) {
        if (appl->status != ST_NO_KEY) {
            checkstat(appl->status, "Read Ap file ", MODULE, __LINE__);
            return 1;
        }
        // If the domain has been compiled before, a missing application is passed over quietly and
        // the earlier copy stays in use; otherwise it is a message.
        return compiled ? 1 : 100730;
    }
    arb* bdom = open_fi(INIT_DDOMAIN_FDB, bap, c.ver, false, &st);
    if (bdom == nullptr)
        return st;
    std::memset(base, ' ', ddom::size);
    std::memcpy(base + ddom::name.off, d + ddom::base_name.off, 22);
    // Read by key 1, with only the name filled in, so the base is found whatever its class.
    if (!rd(bdom, base, 1)) {
        if (bdom->status == ST_NO_KEY)
            return 100740;
        if (bdom->status == FM_ST_LOCKED)
            return 200530;
        checkstat(bdom->status, "Read domain file ", MODULE, __LINE__);
        return 1;
    }
    // The base must be declared in its own right. A base that is itself taken over is refused, so
    // there are no chains to follow.
    if (base[ddom::decl_type] == 0)
        return 100190;
    return 0;
}

// Copies the attributes a taken-over domain shares with its base.
void take_over(uint8_t* d, const uint8_t* b) {
    // Both records have the same layout, so an attribute is copied from and to the same offset.
    // The name, the reference to the base and decl_type stay the domain's own; decl_type therefore
    // remains zero, and the next compile sees again that the domain is taken over.
    auto cp = [&](std::size_t off, std::size_t n) { std::memcpy(d + off, b + off, n); };
    cp(ddom::length, 2);
    cp(ddom::format, 1);
    cp(ddom::label.off, 30);
    cp(ddom::head1.off, 30);
    cp(ddom::head2.off, 30);
    cp(ddom::mask1.off, 60);
    cp(ddom::mask2.off, 60);
    cp(ddom::init_text.off, 60);
    cp(ddom::null_text.off, 33);
    cp(492, 1);
    cp(494, 4);
    cp(ddom::op1, 62);
    // For class '0' this byte is the domain's own and is kept.
    if (d[ddom::cls] != '0')
        cp(500, 1);
    cp(501, 3);
    cp(505, 6);
    cp(512, 4);
    cp(516, 4);
    cp(520, 7);
    cp(533, 30);
    cp(576, 4);
    cp(580, 1);
    cp(582, 2);
    d[ddom::type] = b[ddom::decl_type];
}

// Replaces the domain's tokens with those of its base: the old ones are deleted first, then the
// base's are written under the domain's name.
void copy_tokens(ctx& c, const uint8_t* d, const uint8_t* base) {
    uint32_t st = 0;
    arb* btok = open_fi(INIT_DTOKEN_FDB, reinterpret_cast<const char*>(d + ddom::base_ap.off), c.ver, false, &st);
    if (btok == nullptr) {
        // A base application without a TOKEN file is no error; the domain's present tokens are
        // then left alone.
        if (st != FM_ST_NOT_FOUND)
            checkstat(st, "Bad TOKEN open ", MODULE, __LINE__);
        return;
    }
    if (c.token == nullptr)
        return;
    uint8_t t[token_rec::size];
    std::memset(t, 0, sizeof t);
    std::memcpy(t + 1, d + ddom::name.off, 22);
    if (start(c.token, t, 0, t + 22))
        while (next(c.token, t, AF_HOLD)) {
            if (t[0] != 0 || std::memcmp(t + 1, d + ddom::name.off, 22) != 0) {
                // The walk reads with hold, so the first record past the domain's tokens is held
                // too and must be let go without being deleted.
                release(c.token);
                break;
            }
            del(c.token);
        }
    // The last read changed the record area, so the key for the base is built afresh.
    std::memset(t, 0, sizeof t);
    std::memcpy(t + 1, base + ddom::name.off, 22);
    if (start(btok, t, 0, t + 22))
        while (next(btok, t) && t[0] == 0 && std::memcmp(t + 1, base + ddom::name.off, 22) == 0) {
            uint8_t o[token_rec::size];
            std::memcpy(o, t, sizeof o);
            // Only the name changes. Numbers and texts stay the same, so a stored token number
            // means the same under both domains.
            std::memcpy(o + 1, d + ddom::name.off, 22);
            if (!wr(c.token, o))
                checkstat(c.token->status, "Bad write ", MODULE, __LINE__);
        }
}

}  // namespace

// Compiles one domain. The caller must have read d from c.dom with hold; every way out either
// rewrites the record or releases it. First the users of the domain are marked for compiling
// again, then the domain gets its type and stamp, its own or its base's.
int cmpl_dom(ctx& c, uint8_t* d) {
    if (c.print)
        std::printf("\t\t\t%.*s (domain)\n", 22, dnm(d));
    // Fields naming the domain lose their compile, and their files with them.
    uint8_t f[dfield::size];
    std::memset(f, ' ', sizeof f);
    f[delem::kind] = 1;
    std::memcpy(f + delem::base.off, d + ddom::name.off, 22);
    std::vector<std::vector<uint8_t>> users;
    // The users are gathered in full before any is changed, because the loop after this reads the
    // same file by another key. The key holds the domain's name but not its class, which is
    // compared separately.
    if (start(c.fld, f, 4, f + delem::base.off + 21))
        while (next(c.fld, f) && f[delem::kind] == 1 && std::memcmp(f + delem::base.off, d + ddom::name.off, 22) == 0)
            if (f[dfield::dom_class] == d[ddom::cls])
                users.emplace_back(f, f + dfield::size);
    for (auto& u : users) {
        uint8_t* uf = u.data();
        // A field of class '0' belongs to a file, so it is the file's compile stamp that is
        // cleared. Other fields carry a stamp of their own.
        if (uf[delem::cls] == '0') {
            uint8_t fi[dfile::size];
            std::memset(fi, ' ', sizeof fi);
            std::memcpy(fi, uf + delem::file.off, 8);
            if (rd(c.file, fi, 0, AF_HOLD)) {
                if (!no_stamp(fi + dfile::cmpl_stamp)) {
                    set_no_stamp(fi + dfile::cmpl_stamp);
                    rewr(c.file, fi);
                } else {
                    // The file is already marked, so nothing is written, but the hold must still
                    // be ended.
                    release(c.file);
                }
            }
        } else {
            // The field is read again with hold, so the rewrite works on its current contents and
            // not on the copy gathered above. A field that can no longer be read is passed over.
            if (rd(c.fld, uf, 0, AF_HOLD)) {
                set_no_stamp(uf + delem::stamp);
                rewr(c.fld, uf);
            }
        }
    }
    if (d[ddom::decl_type] != 0) {
        d[ddom::type] = d[ddom::decl_type];
    } else {
        // A domain cannot be taken over from its own application.
        if (std::memcmp(d + ddom::base_ap.off, c.ap, 3) == 0) {
            cmpl_msg(c, 100540, ARG_DOMAIN, reinterpret_cast<const char*>(d + ddom::base_ap.off));
            release(c.dom);
            return 0;
        }
        uint8_t base[ddom::size];
        const uint32_t m = find_base(c, d, base, !no_stamp(d + ddom::stamp));
        // No message and no change: the domain is used as it stands.
        if (m == 1) {
            release(c.dom);
            return 1;
        }
        if (m != 0) {
            // When the base domain is not found the message names the base, otherwise the domain
            // being compiled.
            cmpl_msg(c, m, ARG_DOMAIN, m == 100740 ? reinterpret_cast<const char*>(d + ddom::base_name.off) : dnm(d));
            release(c.dom);
            return 0;
        }
        take_over(d, base);
        if (base[ddom::decl_type] == 4)
            copy_tokens(c, d, base);
        // The stamp is the base's and not the current time. A base without a stamp passes that on,
        // so get_dom will compile this domain again the next time.
        std::memcpy(d + ddom::stamp, base + ddom::stamp, 8);
        if (!rewr(c.dom, d))
            checkstat(c.dom->status, "bad dom rewrite", MODULE, __LINE__);
        return 1;
    }
    now_stamp(d + ddom::stamp);
    if (!rewr(c.dom, d))
        checkstat(c.dom->status, "bad dom rewrite", MODULE, __LINE__);
    return 1;
}

// Hands back the domain of a field in d, compiled if it was not yet. Class and name come from the
// field. The hold taken here has ended on return, either through release or within cmpl_dom.
int get_dom(ctx& c, uint8_t* fld, uint8_t* d) {
    if (!read_domain(c, c.dom, d, fld[dfield::dom_class], fld + delem::base.off, AF_HOLD)) {
        if (c.dom->status == ST_NO_KEY)
            cmpl_msg(c, 100230, ARG_FIELD, nm(fld));
        else if (c.dom->status == FM_ST_LOCKED)
            cmpl_msg(c, 200530, ARG_DOMAIN, reinterpret_cast<const char*>(fld + delem::base.off));
        else
            checkstat(c.dom->status, "Read domain file", MODULE, __LINE__);
        return 0;
    }
    if (!no_stamp(d + ddom::stamp)) {
        release(c.dom);
        return 1;
    }
    return cmpl_dom(c, d);
}

// Brings the unstamped domains up to date. The list is read first, because the loop works on the
// same file and changes it; each domain is then read again with hold.
int cmpl_doms(ctx& c) {
    std::vector<std::vector<uint8_t>> all;
    uint8_t d[ddom::size];
    std::memset(d, 0, sizeof d);
    if (start(c.dom, d, 0, nullptr))
        while (next(c.dom, d))
            all.emplace_back(d, d + ddom::size);
    for (auto& v : all) {
        std::memcpy(d, v.data(), ddom::size);
        if (!read_domain(c, c.dom, d, v[ddom::cls], v.data() + ddom::name.off, AF_HOLD))
            continue;
        if (!no_stamp(d + ddom::stamp)) {
            release(c.dom);
            continue;
        }
        if (d[ddom::decl_type] != 0) {
            uint8_t f[dfield::size];
            std::memset(f, ' ', sizeof f);
            f[delem::kind] = 1;
            std::memcpy(f + delem::base.off, d + ddom::name.off, 22);
            // A domain that some field names is left alone here: get_dom compiles it when that
            // field is compiled. Only unused ones are compiled now, as nothing else would reach
            // them.
            bool used = false;
            if (start(c.fld, f, 4, f + delem::base.off + 21))
                while (!used && next(c.fld, f) && f[delem::kind] == 1 &&
                       std::memcmp(f + delem::base.off, d + ddom::name.off, 22) == 0)
                    used = f[dfield::dom_class] == d[ddom::cls];
            if (used)
                release(c.dom);
            else
                cmpl_dom(c, d);
            continue;
        }
        if (std::memcmp(d + ddom::base_ap.off, c.ap, 3) == 0)
            cmpl_msg(c, 100540, ARG_DOMAIN, reinterpret_cast<const char*>(d + ddom::base_ap.off));
        uint8_t base[ddom::size];
        const uint32_t m = find_base(c, d, base, false);
        if (m != 0) {
            if (m != 1)
                cmpl_msg(c, m, ARG_DOMAIN, m == 100740 ? reinterpret_cast<const char*>(d + ddom::base_name.off) : dnm(d));
            release(c.dom);
            continue;
        }
        // Starts from the base's record and puts the domain's own bytes back over it. Whatever
        // still differs from d has changed in the base since the last copy.
        uint8_t r[ddom::size];
        std::memcpy(r, base, sizeof r);
        auto keep = [&](std::size_t off, std::size_t n) { std::memcpy(r + off, d + off, n); };
        keep(0, 1);
        keep(1, 22);
        keep(56, 16);
        keep(ddom::decl_type, 1);
        keep(279, 25);
        keep(500, 1);
        keep(527, 6);
        keep(563, 3);
        keep(568, 8);
        keep(581, 1);
        if (std::memcmp(r, d, ddom::size) != 0) {
            // The attributes are renewed here, but without a stamp the full compile, tokens and
            // users included, still follows when a field asks for the domain.
            set_no_stamp(r + ddom::stamp);
            if (!rewr(c.dom, r))
                checkstat(c.dom->status, "Bad release ", MODULE, __LINE__);
        } else {
            release(c.dom);
        }
    }
    return 1;
}

// --- Element of a domain field ---------------------------------------------------------

int cmpl_dom_fld(ctx& c, uint8_t* fld, uint8_t* me, uint8_t* file, uint32_t offset) {
    if (c.print)
        std::printf("\t\t%.*s (domain field)\n", 22, nm(fld));
    uint8_t d[ddom::size];
    if (!get_dom(c, fld, d))
        return 0;
    // Sets the type and length that the alignment test and the role check below rely on.
    if (!bld_elem(c, d, fld, me))
        return 0;
    const uint8_t t = me[delem::type];
    const uint16_t len = get_u16(me, delem::length);
    // These elements consist of two parts and take two consecutive field numbers; null_etoi also
    // reads the count to decide whether to fill the second half of a date.
    const bool two = (d[ddom::type] == 2 && d[ddom::format] == 1 && len == 8) || t == 12 || (t == 9 && me[delem::lo] <= 4);
    put_u16(me, melem::fno_count, two ? 2 : 1);
    if ((t == 5 || t == 6 || t == 7) && len != 0) {
        // An eight-byte date is two four-byte values side by side, so it needs a boundary of 4 and
        // not of 8.
        const uint32_t unit = len == 8 ? 4 : len;
        if (offset % unit != 0) {
            // The distance to the next multiple of the length. Length 4 at offset 6 gives 4 - 2 =
            // 2. For length 8 the distances 5, 6 and 7 mean the same as 1, 2 and 3 to the next
            // multiple of 4, and so share their messages.
            const uint32_t pad = len - offset % len;
            // The environment variable only picks another message number; the element keeps the
            // given offset in both cases.
            const bool allow = std::getenv("VORN_ALLOW_MISALIGNS") != nullptr;
            uint32_t m = 0;
            if (pad == 1 || pad == 5)
                m = allow ? 100040 : 100045;
            else if (pad == 2 || pad == 6)
                m = allow ? 100050 : 100055;
            else if (pad == 3 || pad == 7)
                m = allow ? 100060 : 100065;
            if (m != 0)
                cmpl_msg(c, m, ARG_FIELD, nm(fld));
        }
    }
    if (offset >= 32767) {
        cmpl_msg(c, 100690, ARG_FILE, nm(fld));
        return 0;
    }
    put_u16(me, delem::offset, static_cast<uint16_t>(offset));
    // One element with another role is enough to clear the flag, and nothing here sets it again,
    // so it must be set before the first element of the file.
    if (me[delem::role] != 1)
        file[dfile::all_roles1] = '0';
    return chk_fld_role(c, file, me, d[ddom::type]);
}

// Builds the element of a field of kind 2 or 3, which has no domain to supply its attributes.
// Masks, texts, conditions and lengths are therefore set to neutral values instead.
void cpy_elem(const uint8_t* fld, uint8_t* me) {
    std::memset(me, 0, melem::size);
    std::memcpy(me, fld, 300);
    std::memset(me + 303, ' ', delem::dom_op1 - 303);
    std::memset(me + delem::dom_rng1.off, ' ', 60);
    put_u16(me, delem::occurs, std::max<uint16_t>(1, get_u16(fld, delem::occurs)));
    const uint8_t kind = fld[delem::kind];
    auto common = [&] {
        std::memset(me + delem::init_text.off, ' ', 60);
        std::memset(me + delem::null_text.off, ' ', 33);
        std::memset(me + delem::mask1.off, ' ', 60);
        std::memset(me + delem::mask2.off, ' ', 60);
        // Must be 255 and not 0, since 255 is the value that means "no condition".
        me[delem::dom_op1] = me[delem::dom_op2] = 255;
        std::memset(me + delem::dom_rng1.off, ' ', 60);
        put_u16(me, delem::tok_width, 0);
        me[delem::alp_option] = 2;
        me[delem::alp_kind] = me[delem::just] = 0;
        me[delem::alp_flag] = '1';
        me[delem::fill] = ' ';
        me[delem::compress] = '0';
        me[delem::hi] = me[delem::lo] = 0;
        put_u16(me, melem::fno_count, 0);
        put_u16(me, delem::length, 0);
        put_u16(me, delem::field_no, 0);
    };
    // Little beyond the name and sequence survives for this kind: label, role, key data, ranges
    // and checks are all cleared, whatever the field record held.
    if (kind == 3) {
        common();
        put_u32(me, delem::owner, 0);
        me[delem::cls] = '0';
        std::memset(me + delem::base.off, ' ', 22);
        put_u16(me, delem::offset, 0);
        put_u16(me, delem::occurs, 1);
        me[delem::type] = 0;
        me[delem::option] = '0';
        me[94] = 0;
        std::memset(me + delem::label.off, ' ', 90);
        me[delem::role] = 0;
        me[delem::key_member] = 255;
        me[delem::key_slot] = 0;
        me[delem::key_order] = me[delem::key_option] = ' ';
        me[delem::rng_op1] = me[delem::rng_op2] = 255;
        std::memset(me + delem::rng1.off, ' ', 60);
        std::memset(me + delem::vfy_ap.off, ' ', 33);
        me[delem::is_signed] = '0';
    } else if (kind == 2) {
        // This kind keeps the field's own key data and options. The label falls back to the name
        // as in bld_elem, but the heading gets the plain label without a fill character.
        common();
        if (blank(me, delem::label)) {
            std::memset(me + delem::label.off, ' ', 30);
            std::memcpy(me + delem::label.off, me + delem::name.off, 22);
        }
        if (blank(me, delem::head1) && blank(me, delem::head2))
            copy(me, delem::head2, me, delem::label);
    } else {
        os_report(MODULE, __LINE__, "dd2, cpy_elem entered default in switch");
    }
}

// --- The results ------------------------------------------------------------------------

namespace {

// Deletes the records that carry the given 8-byte file name in the given key. It returns false
// only when a step fails, with the reason left in the status of the file.
bool del_by_file(arb* a, uint8_t key, std::size_t name_off, std::size_t rec_len, const char* name) {
    // Zero bytes behind the name place the walk before the file's first record.
    std::vector<uint8_t> r(rec_len, 0);
    std::memcpy(r.data() + name_off, name, 8);
    if (!start(a, r.data(), key, r.data() + name_off + 7))
        return a->status == ST_NO_KEY || a->status == ST_EOF;
    while (next(a, r.data(), AF_HOLD)) {
        if (std::memcmp(r.data() + name_off, name, 8) != 0) {
            // The record after the last one belongs to another file and is held by the read, so it
            // is released and kept.
            release(a);
            break;
        }
        if (!del(a))
            return false;
    }
    return true;
}

}  // namespace

// Replaces the stored results of a file after a compile. The order matters: INITIAL is opened
// before anything is deleted, so a failed open leaves the old results whole, and the summary comes
// last because it reads the new ELEMENT records back.
int put_cmpl_fi(ctx& c, uint8_t* file) {
    uint32_t st = 0;
    c.init = open_fi(INIT_DINIT_FDB, c.ap, c.ver, true, &st);
    if (c.init == nullptr) {
        checkstat(st, "Cannot open INITIAL File ", MODULE, __LINE__);
        cmpl_msg(c, 100150, ARG_FILE, nullptr);
        return 0;
    }
    if (!del_by_file(c.elem, 2, delem::file.off, delem::size, c.name))
        checkstat(c.elem->status, "bad del_all", MODULE, __LINE__);
    uint8_t me[melem::size];
    std::memset(me, 0, sizeof me);
    if (start(melem_fi(), me, 0, nullptr))
        while (next(melem_fi(), me)) {
            uint8_t e[delem::size];
            // A work element begins with the layout of a stored one. What lies beyond delem::size
            // serves the compile alone and is dropped here.
            std::memcpy(e, me, delem::size);
            std::memcpy(e + delem::owner, file + dfile::number, 4);
            // The elements carry the file's structure stamp: the file
            // manager checks a new data file's structure file against the
            // first element's stamp, which must be the FILE record's.
            std::memcpy(e + delem::stamp, file + dfile::struct_stamp, 8);
            if (!wr(c.elem, e))
                checkstat(c.elem->status, "bad element write", MODULE, __LINE__);
        }
    if (!del_by_file(c.init, 0, dinit::file.off, dinit::size, c.name))
        checkstat(c.init->status, "Bad init del_all", MODULE, __LINE__);
    const std::size_t R = c.init_rec.size();
    // Rounds up, so a single byte beyond a full chunk gets a chunk of its own; an empty record
    // makes none.
    const std::size_t chunks = (R + dinit::chunk_len - 1) / dinit::chunk_len;
    for (std::size_t k = 0; k < chunks; ++k)
        for (uint8_t kind : {uint8_t(1), uint8_t(2)}) {
            uint8_t r[dinit::size];
            std::memset(r, ' ', sizeof r);
            std::memcpy(r, c.name, 8);
            r[dinit::kind] = kind;
            put_u32(r, dinit::chunk, static_cast<uint32_t>(k + 1));
            const std::size_t from = k * dinit::chunk_len;
            // The last chunk may be short and is written with its true length instead of being
            // padded.
            const std::size_t n = std::min(dinit::chunk_len, R - from);
            std::memcpy(r + dinit::data, (kind == 1 ? c.init_rec : c.null_rec).data() + from, n);
            if (!wr(c.init, r, static_cast<uint16_t>(dinit::data + n)))
                checkstat(c.init->status, "bad INIT file write", MODULE, __LINE__);
        }
    uint8_t old[dfile::size];
    std::memset(old, ' ', sizeof old);
    std::memcpy(old, c.name, 8);
    // No FILE record yet is the normal case for a first compile, and the delete is then skipped.
    if (rd(c.file, old, 0, AF_HOLD) && !del(c.file))
        checkstat(c.file->status, "Bad FILE Del ", MODULE, __LINE__);
    if (!wr(c.file, file))
        checkstat(c.file->status, "Bad FILE Write", MODULE, __LINE__);
    uint8_t rec[dfile::record_size];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec, c.name, 8);
    if (!rd(c.rec, rec, 0, AF_HOLD)) {
        checkstat(c.rec->status, "Bad record read ", MODULE, __LINE__);
    } else {
        // The RECORD entry keeps its own record length: the copy from the file record would
        // overwrite it, so it is saved before and put back after.
        const uint16_t own = get_u16(rec, dfile::rec_len);
        std::memcpy(rec, file, dfile::copy_back);
        put_u16(rec, dfile::rec_len, own);
        if (!rewr(c.rec, rec))
            checkstat(c.rec->status, "Bad rewrite ", MODULE, __LINE__);
    }
    bld_sum_fi(c, file);
    return 1;
}

// --- The summary file -----------------------------------------------------------------------

namespace {

void hex_lines(std::FILE* out, const uint8_t* p, std::size_t n) {
    // Forty bytes make a line of 80 hex digits. The last line may be shorter, and an empty record
    // prints nothing.
    for (std::size_t i = 0; i < n; i += 40) {
        for (std::size_t j = i; j < std::min(n, i + 40); ++j)
            std::fprintf(out, "%02X", p[j]);
        std::fputc('\n', out);
    }
}

void seg_lines(std::FILE* out, const uint8_t* e, char order, uint32_t fno, uint32_t off, bool single) {
    const uint8_t t = e[delem::type];
    const uint16_t len = get_u16(e, delem::length);
    const char* name = nm(e);
    switch (t) {
    case 6: case 7:
        // An eight-byte date is listed as two segments of four bytes, at off and off + 4, with
        // consecutive field numbers. The first is always ascending. The second takes the element's
        // own key order when the element alone is the key, and otherwise the order passed in.
        if (len == 8) {
            std::fprintf(out, "SEGMENT:  %22.22s %1.1s %u %u %d %d\n", name, "+", fno, off, 4, 8);
            const char o2[2] = {single ? static_cast<char>(e[delem::key_order]) : order, 0};
            std::fprintf(out, "SEGMENT:  %22.22s %1.1s %u %u %d %d\n", name, o2, fno + 1, off + 4, 4, 8);
            return;
        }
        [[fallthrough]];
    case 5: {
        const char o[2] = {order, 0};
        // Type 5 may be 1, 2 or 4 bytes long and gives its own length; a date that comes here
        // takes four.
        std::fprintf(out, "SEGMENT:  %22.22s %1.1s %u %u %d %d\n", name, o, fno, off, t == 5 ? len : 4, 8);
        return;
    }
    case 1: case 3: case 4: case 8: case 9: case 10: case 11: case 12: case 13: case 15: {
        const char o[2] = {order, 0};
        std::fprintf(out, "SEGMENT:  %22.22s %1.1s %u %u %d %d\n", name, o, fno, off, len, 1);
        return;
    }
    default: os_report(MODULE, __LINE__, "bld_sum_fi() inv key segment"); return;
    }
}

}  // namespace

// Appends a readable description of the compiled file to the SUMMARY file: the file, its keys with
// their segments, its fields, and the initial and null records in hex. Nothing is written unless
// DD_SUMMARY_FILE is set in the environment.
void bld_sum_fi(ctx& c, const uint8_t* file) {
    if (std::getenv("DD_SUMMARY_FILE") == nullptr)
        return;
    fdb sf;
    fdb_keys sk;
    INIT_DFI_FDB(&sf, &sk, std::string(c.ap, 3).c_str(), std::string(c.ver, 2).c_str());
    std::memcpy(sf.name, "SUMMARY ", 8);
    const len_buf* path = ss_bld_path(&sf, &com->aux_path, &com->inst_path, nullptr, nullptr);
    if (path == nullptr || path->text == nullptr)
        return;
    // Mode "a+" creates the file if needed, can be read from the start, and puts all writing at
    // the end.
    std::FILE* out = std::fopen(path->text, "a+");
    if (out == nullptr)
        return;
    std::rewind(out);
    char first[64] = {};
    // A new or empty file, or one whose first line does not begin with a digit, gets a line with
    // "1" before the descriptions.
    if (std::fgets(first, sizeof first, out) == nullptr || first[0] < '0' || first[0] > '9') {
        std::fseek(out, 0, SEEK_END);
        std::fputs("1\n", out);
    }
    // A stream open for both needs a repositioning between reading and writing. This one covers
    // the case where the first line was read and nothing was added.
    std::fseek(out, 0, SEEK_END);
    std::vector<std::vector<uint8_t>> elems;
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    std::memcpy(e + delem::file.off, c.name, 8);
    // The key continues with the sequence number, so starting at zero takes in the file's elements
    // from the first one on.
    std::memset(e + delem::seq, 0, 4);
    if (start(c.elem, e, 2, e + delem::file.off + 7))
        while (next(c.elem, e) && std::memcmp(e + delem::file.off, c.name, 8) == 0)
            elems.emplace_back(e, e + delem::size);
    int fields = 0;
    for (auto& v : elems)
        if (v[delem::kind] < 2 || v[delem::kind] > 5)
            ++fields;
    const char c14[2] = {static_cast<char>(file[dfile::second_req]), 0};
    const char c18[2] = {static_cast<char>(file[dfile::var_len]), 0};
    std::fprintf(out, "FILE:  %8.8s %d %d %1.1s %d %1.1s %d %d\n", reinterpret_cast<const char*>(file),
                 file[dfile::kind], file[dfile::org], c14, get_u16(file, dfile::rec_len), c18, file[dfile::key_count],
                 fields);
    // The count from the record is also held to max_keys, the size of the tables indexed here.
    for (uint8_t k = 0; k < file[dfile::key_count] && k < dfile::max_keys; ++k) {
        const uint32_t seq = get_u32(file, dfile::key_seq + 4 * k);
        std::size_t i = 0;
        while (i < elems.size() && get_u32(elems[i].data(), delem::seq) != seq)
            ++i;
        if (i == elems.size()) {
            os_report(MODULE, __LINE__, "bad read - delem file");
            continue;
        }
        const uint8_t* ke = elems[i].data();
        // The numbers add up. A blank option gives 17, slot 0 adds 4 and member code 2 adds 2, so
        // all three together print as 23.
        int flag = ke[delem::key_option] == '1' ? 1 : ke[delem::key_option] == ' ' ? 17 : 0;
        if (ke[delem::key_slot] == 0)
            flag += 4;
        if (ke[delem::key_member] == 2)
            flag += 2;
        const char ko[2] = {static_cast<char>(ke[delem::key_order]), 0};
        std::fprintf(out, "KEY:  %22.22s %1.1s %d %d %d\n", nm(ke), ko, ke[delem::key_slot], flag,
                     file[dfile::key_fields + k]);
        if (ke[delem::kind] == 3)
            continue;
        if (ke[delem::kind] == 2) {
            bool found = false;
            // The key's members are the elements that follow it, up to and including the one its
            // base field names. That one is still listed, because the flag is tested only before
            // the next round.
            for (std::size_t j = i + 1; j < elems.size() && !found; ++j) {
                const uint8_t* m = elems[j].data();
                found = std::memcmp(m + delem::name.off, ke + delem::base.off, 22) == 0;
                if (m[delem::kind] == 2 || m[delem::kind] == 3)
                    continue;
                // Every occurrence of a member becomes a segment of its own, and zero occurrences
                // count as one.
                const uint16_t occ = std::max<uint16_t>(1, get_u16(m, delem::occurs));
                // The number of field numbers one occurrence takes. With a span of 2 and a first
                // number of 5, the second occurrence is number 7.
                const uint16_t span = m[delem::type] == 12 || ((m[delem::type] == 6 || m[delem::type] == 7) &&
                                                               get_u16(m, delem::length) == 8)
                                          ? 2
                                          : 1;
                for (uint16_t o = 0; o < occ; ++o)
                    seg_lines(out, m, static_cast<char>(m[delem::key_order]), get_u16(m, delem::field_no) + o * span,
                              get_u16(m, delem::offset) + o * get_u16(m, delem::length), false);
            }
            continue;
        }
        // Here the element is itself the key, hence the last argument, which lets the second half
        // of a date follow the element's own order.
        seg_lines(out, ke, '+', get_u16(ke, delem::field_no), get_u16(ke, delem::offset), true);
    }
    for (auto& v : elems) {
        const uint8_t* m = v.data();
        if (m[delem::kind] >= 2 && m[delem::kind] <= 5)
            continue;
        std::fprintf(out, "%22.22s %d %d %d %d\n", nm(m), get_u16(m, delem::occurs), m[delem::type],
                     get_u16(m, delem::offset), get_u16(m, delem::length));
    }
    hex_lines(out, c.init_rec.data(), c.init_rec.size());
    hex_lines(out, c.null_rec.data(), c.null_rec.size());
    std::fclose(out);
}

// --- Work fields ------------------------------------------------------------------------------

void compile_work_fields(ctx& c) {
    // Works in two passes: changed fields are first compiled into the work file, then moved to
    // ELEMENT. An error in the first pass returns before ELEMENT is touched.
    std::vector<std::vector<uint8_t>> todo;
    uint8_t f[dfield::size];
    std::memset(f, ' ', sizeof f);
    f[delem::cls] = '1';
    if (start(c.fld, f, 1, f + delem::cls))
        while (next(c.fld, f) && f[delem::cls] == '1') {
            uint8_t e[delem::size];
            std::memset(e, ' ', sizeof e);
            std::memcpy(e + delem::name.off, f + delem::name.off, 22);
            if (rd(c.elem, e, 0)) {
                // Equal stamps mean that the element was built from this very state of the field,
                // so there is nothing to do.
                if (!no_stamp(f + delem::stamp) && std::memcmp(f + delem::stamp, e + delem::stamp, 8) == 0)
                    continue;
                // The owner place carries the element's present number along, so that a changed
                // field keeps it; zero means that it has none yet.
                std::memcpy(f + delem::owner, e + delem::owner, 4);
            } else if (c.elem->status == ST_NO_KEY) {
                put_u32(f, delem::owner, 0);
            } else {
                checkstat(c.elem->status, "Bad element read", MODULE, __LINE__);
                continue;
            }
            todo.emplace_back(f, f + dfield::size);
        }
    for (auto& v : todo) {
        uint8_t* w = v.data();
        const uint32_t number = get_u32(w, delem::owner);
        std::memset(f, ' ', sizeof f);
        std::memcpy(f + delem::name.off, w + delem::name.off, 22);
        if (!rd(c.fld, f, 0, AF_HOLD)) {
            checkstat(c.fld->status, "bad field constraint", MODULE, __LINE__);
            return;
        }
        if (c.print)
            std::printf("%.*s (work field)\n", 22, nm(f));
        uint8_t d[ddom::size];
        // The hold must end before get_dom. Compiling the domain reads and rewrites the fields
        // that name it, and this field is one of them. It is read again with hold afterwards,
        // which also picks up such a change.
        release(c.fld);
        if (!get_dom(c, f, d))
            return;
        if (!rd(c.fld, f, 0, AF_HOLD)) {
            checkstat(c.fld->status, "bad field constraint", MODULE, __LINE__);
            return;
        }
        now_stamp(f + delem::stamp);
        uint8_t me[melem::size];
        if (!bld_elem(c, d, f, me)) {
            release(c.fld);
            return;
        }
        // A work field belongs to no file, so its file name is blank and its sequence number zero.
        std::memset(me + delem::file.off, ' ', 8);
        put_u32(me, delem::seq, 0);
        if (!number_codes_ok(static_cast<int8_t>(f[dfield::num_row]), f[dfield::num_col])) {
            cmpl_msg(c, 100820, ARG_FIELD, nm(f));
            release(c.fld);
            return;
        }
        // Passed by address: the old number goes in, and what proc_ano leaves there is stored in
        // both the element and the field.
        uint32_t n = number;
        proc_ano(c, &n, static_cast<int8_t>(f[dfield::num_row]), f[dfield::num_col], 4, me + delem::name.off);
        put_u32(me, delem::owner, n);
        // Both records must carry the same stamp, since that is what the first loop compares on
        // the next run.
        std::memcpy(me + delem::stamp, f + delem::stamp, 8);
        if (!wr(melem_fi(), me))
            checkstat(melem_fi()->status, "bad melem write", MODULE, __LINE__);
        put_u32(f, delem::owner, n);
        if (!rewr(c.fld, f))
            checkstat(c.fld->status, "Bad fld rewrite ", MODULE, __LINE__);
    }
    uint8_t me[melem::size];
    std::memset(me, 0, sizeof me);
    if (start(melem_fi(), me, 0, nullptr))
        while (next(melem_fi(), me)) {
            uint8_t e[delem::size];
            std::memset(e, ' ', sizeof e);
            std::memcpy(e + delem::name.off, me + delem::name.off, 22);
            // The old element may be stored under the same name or, failing that, under the same
            // eight bytes of ident1 in key 4. Either is deleted, so that the new one does not meet
            // it on writing.
            bool found = rd(c.elem, e, 0, AF_HOLD) != 0;
            if (!found) {
                std::memcpy(e + delem::ident1, me + delem::ident1, 8);
                found = rd(c.elem, e, 4, AF_HOLD) != 0;
            }
            if (found)
                del(c.elem);
            std::memcpy(e, me, delem::size);
            if (!wr(c.elem, e))
                checkstat(c.elem->status, "bad element write", MODULE, __LINE__);
        }
}

}  // namespace dd
