// Numeric masks and the numeric conversion: binary integers (type 5) and
// packed decimals (types 8 and 12) shown through an edit mask and read back
// from the displayed text.
//
// A mask is read as up to four regions of literals around one number:
//
//     region 1  _  region 2  number  region 3  _  region 4
//
// Region 1 exists only with an underscore before the number; region 4 only
// with an underscore after it or, when the number is right-aligned, from a
// sign after the number on.  The number is a run of integer placeholders
// (9 8 * 0, in that order, commas between groups of three), an optional
// point and the decimal placeholders (0 * 8 9).
#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

const char* const MODULE = "CVNUM";
constexpr int MASK_MAX = 60;
constexpr int AREA = 80;  // the display is assembled in this many characters

// What a mask character is, once parsed.
enum : uint8_t {
    K_LIT = 0,  // a literal copied as it is
    K_NUM,      // part of the number (placeholder, comma, point)
    K_US,       // a region separator
    K_SIGN,     // - ( ) < >
    K_MARK,     // the c or d of a cr or dr marker
    K_MARK2,    // its r
    K_CUR,      // $
};

struct mask_scan {
    int len = 0;
    uint8_t kind[MASK_MAX] = {};
    uint8_t region[MASK_MAX] = {};  // 1-4 for literals, 0 otherwise
    int num_start = -1;             // the number is mask[num_start, num_end)
    int num_end = -1;
    int point = -1;  // index of its decimal point
    int int_pos = 0;
    int dec_pos = 0;
    bool commas = false;
    int sign_form = 0;  // 0 none, 1 - or cr/dr, 2 ( ) or < >
    int currency = 0;
    int lit[4] = {};
    bool minus_after = false;
};

bool is_ph(char c) { return c == '9' || c == '8' || c == '*' || c == '0'; }

// Rank of a placeholder in the integer order 9 8 * 0 and the decimal order 0 * 8 9.
int int_rank(char c) { return c == '9' ? 0 : c == '8' ? 1 : c == '*' ? 2 : 3; }
int dec_rank(char c) { return c == '0' ? 0 : c == '*' ? 1 : c == '8' ? 2 : 3; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int sig_len(const char* m, int n) {
    while (n > 0 && (m[n - 1] == ' ' || m[n - 1] == '\0'))
        --n;
    return n;
}

void fill60(char* mask, const char* text) {
    std::memset(mask, ' ', MASK_MAX);
    const std::size_t n = std::min<std::size_t>(std::strlen(text), MASK_MAX);
    std::memcpy(mask, text, n);
}

// Reads the integer and decimal placeholders of the number starting at i.
// Returns the index after it, or -1 when the number is malformed.
int scan_number(const char* m, int len, int i, mask_scan& s) {
    int j = i;
    if (is_ph(m[j])) {
        int rank = 0;
        auto place = [&](int k) {
            if (int_rank(m[k]) < rank)
                return false;
            rank = int_rank(m[k]);
            s.kind[k] = K_NUM;
            ++s.int_pos;
            return true;
        };
        while (j < len && is_ph(m[j])) {
            if (!place(j))
                return -1;
            ++j;
        }
        // Each comma must be followed by exactly three positions.
        while (j < len && m[j] == ',') {
            s.commas = true;
            s.kind[j++] = K_NUM;
            for (int g = 0; g < 3; ++g, ++j)
                if (j >= len || !is_ph(m[j]) || !place(j))
                    return -1;
            if (j < len && is_ph(m[j]))
                return -1;
        }
    }
    if (j < len && m[j] == '.') {
        s.point = j;
        s.kind[j++] = K_NUM;
        int rank = 0;
        while (j < len && is_ph(m[j])) {
            if (dec_rank(m[j]) < rank)
                return -1;
            rank = dec_rank(m[j]);
            s.kind[j++] = K_NUM;
            ++s.dec_pos;
        }
    }
    return j;
}

// Parses a mask of len significant characters.  False when it is refused.
bool parse_mask(const char* m, int len, bool right_align, mask_scan& s) {
    s = mask_scan{};
    s.len = len;
    int r = 1;
    bool cur_before = false;
    char opener = 0;
    bool closed = false;
    auto literal = [&](int i, uint8_t kind, int count) {
        for (int k = 0; k < count; ++k) {
            s.kind[i + k] = k == 0 ? kind : static_cast<uint8_t>(K_MARK2);
            s.region[i + k] = static_cast<uint8_t>(r);
        }
        s.lit[r - 1] += count;
    };
    // A sign met after the number belongs to region 4 when right-aligned.
    auto sign_after = [&]() {
        if (r >= 3 && right_align) {
            r = 4;
            return true;
        }
        return false;
    };
    for (int i = 0; i < len;) {
        const char c = m[i];
        if (is_ph(c) || (c == '.' && i + 1 < len && is_ph(m[i + 1]))) {
            if (s.num_start >= 0)
                return false;  // a second number
            if (r == 1) {
                // No underscore before the number: all its literals are region 2's.
                for (int k = 0; k < i; ++k)
                    if (s.region[k] == 1)
                        s.region[k] = 2;
                s.lit[1] += s.lit[0];
                s.lit[0] = 0;
            }
            s.num_start = i;
            const int j = scan_number(m, len, i, s);
            if (j < 0)
                return false;
            s.num_end = j;
            r = 3;
            i = j;
            continue;
        }
        switch (c) {
        case '$':
            if (s.currency == 0) {
                s.currency = 1;
                cur_before = r <= 2;
            } else if (s.currency == 1 && cur_before && r >= 3) {
                s.currency = 2;
            } else {
                return false;
            }
            literal(i, K_CUR, 1);
            ++i;
            break;
        case '(':
        case '<':
            if (r >= 3 || s.sign_form != 0)
                return false;
            s.sign_form = 2;
            opener = c;
            literal(i, K_SIGN, 1);
            ++i;
            break;
        case ')':
        case '>':
            if (r <= 2 || s.sign_form != 2 || closed || c != (opener == '(' ? ')' : '>'))
                return false;
            closed = true;
            sign_after();
            literal(i, K_SIGN, 1);
            ++i;
            break;
        case '-':
            if (s.sign_form != 0)
                return false;
            s.sign_form = 1;
            if (sign_after())
                s.minus_after = true;
            literal(i, K_SIGN, 1);
            ++i;
            break;
        case '_':
            if (r == 1)
                r = 2;
            else if (r == 3)
                r = 4;
            else
                return false;
            s.kind[i++] = K_US;
            break;
        default:
            if ((c == 'c' || c == 'd') && i + 1 < len && m[i + 1] == 'r') {
                if (s.sign_form != 0)
                    return false;
                s.sign_form = 1;
                sign_after();
                literal(i, K_MARK, 2);
                i += 2;
            } else {
                literal(i, K_LIT, 1);
                ++i;
            }
            break;
        }
    }
    // A mask without a digit position could show no value and read none.
    return s.num_start >= 0 && !(s.sign_form == 2 && !closed);
}

bool scan_block(const cnv_blk* b, mask_scan& s) {
    return parse_mask(b->num.mask, sig_len(b->num.mask, MASK_MAX), b->num.right_align != 0, s);
}

// ---------------------------------------------------------------------------
// Storage forms.
// ---------------------------------------------------------------------------

uint8_t form_of(uint8_t type, uint16_t len, bool is_signed) {
    switch (type) {
    case ET_BINARY:
        switch (len) {
        case 1: return is_signed ? 1 : 2;
        case 2: return is_signed ? 3 : 4;
        case 4: return is_signed ? 5 : 6;
        default: return 0;
        }
    case ET_PACKED: return len >= 1 ? 7 : 0;
    case ET_PACKED_SCALE: return len >= 2 ? 8 : 0;
    default: return 0;
    }
}

// A block whose length cannot hold its form is refused before any byte is read.
bool length_ok(uint8_t form, uint16_t len) {
    switch (form) {
    case 1:
    case 2: return len >= 1;
    case 3:
    case 4: return len >= 2;
    case 5:
    case 6: return len >= 4;
    case 7: return len >= 1;
    case 8: return len >= 2;
    default: return false;
    }
}

// Bytes of the packed part of forms 7 and 8.
std::size_t pd_part(uint8_t form, uint16_t len) {
    return form == 7 ? std::min<std::size_t>(len, 16) : std::min<std::size_t>(len - 1u, 8);
}

// The storage length that the digit-text forms convert through.
uint16_t work_len(uint8_t form) {
    switch (form) {
    case 1:
    case 2: return 1;
    case 3:
    case 4: return 2;
    case 5:
    case 6: return 4;
    case 7: return 16;
    default: return 9;
    }
}

// Stores zero in the form (form 8 with 0 decimals).
void store_zero(uint8_t form, uint8_t* v, uint16_t len) {
    if (form <= 6) {
        std::memset(v, 0, work_len(form));
        return;
    }
    const std::size_t n = pd_part(form, len);
    pd_cvp(v, n, 0);
    if (form == 8)
        v[n] = 0;
}

std::string digits_of(unsigned __int128 m) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    return s;
}

unsigned __int128 magnitude(__int128 v) {
    return v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
}

// Reads a stored value into a 16-byte packed value and its scale.
// 0 when the stored bytes are not a value.
int read_value(const cv_num_area& a, const uint8_t* v, uint16_t len, uint8_t* pd, int* scale) {
    *scale = a.decimals;
    int32_t i = 0;
    switch (a.form) {
    case 1: i = get_i8(v, 0); break;
    case 2: i = get_u8(v, 0); break;
    case 3: i = get_i16(v, 0); break;
    case 4: i = get_u16(v, 0); break;
    case 5: i = get_i32(v, 0); break;
    case 6:
        if (pd_from_i128(pd, 16, get_u32(v, 0)) != 1) {
            os_report(MODULE, __LINE__, "num_itoe() - pd_cvp failed");
            return 0;
        }
        return 1;
    case 7:
    case 8: {
        const std::size_t n = pd_part(a.form, len);
        if (pd_set(pd, 16, v, n) != 1) {
            os_report(MODULE, __LINE__, "num_itoe() - pd_set failed");
            return 0;
        }
        if (a.form == 8) {
            __int128 x = 0;
            *scale = pd_to_i128(pd, 16, &x) && x == 0 ? a.dec_pos : v[n];
        }
        return 1;
    }
    default: return 0;
    }
    if (pd_cvp(pd, 16, i) != 1) {
        os_report(MODULE, __LINE__, "num_itoe() - pd_cvp failed");
        return 0;
    }
    return 1;
}

uint8_t* value_of(const cnv_blk* b) {
    if (b->value == nullptr)
        return nullptr;
    return b->indirect ? *reinterpret_cast<uint8_t* const*>(b->value) : b->value;
}

void fill_ext(cnv_blk* b, char c) {
    if (b->ext != nullptr)
        std::memset(b->ext, c, b->ext_len);
}

int no_fit(cnv_blk* b, uint32_t status) {
    fill_ext(b, '?');
    b->status = status;
    return 0;
}

const char* cr_text() { return com->dr_cr + 2; }
const char* dr_text() { return com->dr_cr; }

std::size_t currency_len() { return std::min<std::size_t>(com->currency_len, 3); }

// ---------------------------------------------------------------------------
// Internal to displayed.
// ---------------------------------------------------------------------------

// The number laid into the mask's positions: its characters and the
// suppressed count S.
struct number_image {
    std::string text;
    int suppressed = 0;
};

// intd: integer digits without leading zeros; decd: the value's decimals (at
// most the mask's).  minus_in: the minus counts as the first integer digit;
// minus_apart: it is written before the image and keeps the first position.
number_image lay_number(const char* m, const mask_scan& s, const std::string& intd, const std::string& decd,
                        bool minus_in, bool minus_apart) {
    number_image img;
    const std::string units = (minus_in ? "-" : "") + intd;
    const int reserved = minus_apart ? 1 : 0;
    const int lead = s.int_pos - reserved - static_cast<int>(units.size());  // leading positions
    int k = 0;                 // placeholder number
    char left = 0;             // the placeholder before a comma
    const int int_end = s.point >= 0 ? s.point : s.num_end;
    for (int i = s.num_start; i < int_end; ++i) {
        const char c = m[i];
        if (c == ',') {
            if (k - 1 < reserved + lead) {
                // Between leading positions: the fill of the one before it.
                // Between 0 positions the separator is kept, as once the
                // digits have begun, so that the text reads back; after the
                // place of a set-apart minus a 0 shows "0".
                switch (left) {
                case '9': ++img.suppressed; break;
                case '8': img.text += ' '; break;
                case '*': img.text += '*'; break;
                default: img.text += k - 1 < reserved ? '0' : com->thou_sep; break;
                }
            } else {
                img.text += com->thou_sep;
            }
            continue;
        }
        left = c;
        if (k < reserved) {
            // The set-apart minus stands here.
        } else if (k < reserved + lead) {
            switch (c) {
            case '9': ++img.suppressed; break;
            case '8': img.text += ' '; break;
            default: img.text += c; break;
            }
        } else {
            img.text += units[static_cast<std::size_t>(k - reserved - lead)];
        }
        ++k;
    }
    if (s.point >= 0) {
        img.text += com->dec_point;
        for (int j = 0; j < s.dec_pos; ++j) {
            const char c = m[s.point + 1 + j];
            if (j < static_cast<int>(decd.size()))
                img.text += decd[static_cast<std::size_t>(j)];
            else if (c == '9')
                ++img.suppressed;
            else if (c == '8')
                img.text += ' ';
            else
                img.text += c;
        }
    }
    return img;
}

// Shows the 16-byte packed value pd of the given scale through the mask.
int show_value(cnv_blk* b, uint8_t* pd, int scale) {
    const cv_num_area& a = b->num;
    mask_scan s;
    if (!scan_block(b, s))
        return no_fit(b, CV_ST_NUM_MASK);
    if (scale > s.dec_pos) {
        pd_shift(pd, 16, s.dec_pos - scale);
        scale = s.dec_pos;
    }
    __int128 val = 0;
    if (!pd_to_i128(pd, 16, &val))
        return no_fit(b, CV_ST_NO_FIT);
    const bool neg = val < 0;  // a negative zero shows as zero
    std::string ds = digits_of(magnitude(val));
    if (static_cast<int>(ds.size()) <= scale)
        ds.insert(0, static_cast<std::size_t>(scale + 1) - ds.size(), '0');
    const std::size_t ilen = ds.size() - static_cast<std::size_t>(scale);
    std::string intd = ds.substr(0, ilen);
    const std::string decd = ds.substr(ilen);
    intd.erase(0, std::min(intd.find_first_not_of('0'), intd.size()));

    const int idig = static_cast<int>(intd.size());
    if (idig > s.int_pos || (neg && s.sign_form == 0 && idig >= s.int_pos))
        return no_fit(b, CV_ST_NO_FIT);
    if (a.blank_zero && val == 0) {
        fill_ext(b, ' ');
        return 1;
    }

    const bool bare_minus = neg && s.sign_form == 0;
    const bool apart = bare_minus && cv_sw_184;
    const number_image img = lay_number(a.mask, s, intd, decd, bare_minus && !cv_sw_184, apart);
    const int S = img.suppressed;

    // The sign count G, for the right-aligned layout with the first switch on.
    int C = 0;
    const int c_end = s.point >= 0 ? s.point : s.num_end;
    for (int i = 0; i < c_end; ++i)
        if (a.mask[i] == '-' || a.mask[i] == '(' || a.mask[i] == '<')
            ++C;
    int G;
    if (cv_sw_200)
        G = neg && s.sign_form != 0 ? 0 : C;
    else
        G = neg ? C + (s.sign_form == 0 ? 1 : 0) : 0;

    char area[AREA];
    std::memset(area, ' ', AREA);
    int p = 0;
    int extent = 0;
    auto put = [&](char c) {
        if (p >= 0 && p < AREA)
            area[p] = c;
        ++p;
        extent = std::max(extent, p);
    };
    auto put_text = [&](const char* t, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            put(t[k]);
    };
    const bool right = a.right_align != 0;
    auto emit = [&](int i, int region) {
        const char c = a.mask[i];
        switch (s.kind[i]) {
        case K_SIGN:
            if (neg)
                put(c);
            else if (region == 1 || region == 4 || (region == 2 && !right) || (region == 3 && right))
                put(' ');
            break;
        case K_MARK: {
            const bool show_cr = (c == 'c') == neg;
            put_text(show_cr ? cr_text() : dr_text(), 2);
            break;
        }
        case K_MARK2: break;
        case K_CUR: {
            const bool before = region <= 2;
            const bool shown = s.currency != 2 || (before ? com->num_option == 0 : com->num_option == 1);
            if (shown)
                put_text(com->currency, currency_len());
            break;
        }
        default: put(c); break;
        }
    };

    for (int i = 0; i < s.num_start; ++i)
        if (s.region[i] == 1)
            emit(i, 1);
    if (right && cv_sw_184)
        p += cv_sw_200 ? S + G : S - std::min(G, S);
    for (int i = 0; i < s.num_start; ++i)
        if (s.region[i] == 2)
            emit(i, 2);
    if (right && !cv_sw_184)
        p += S;
    if (apart)
        put('-');
    put_text(img.text.data(), img.text.size());
    for (int i = s.num_end; i < s.len; ++i)
        if (s.region[i] == 3)
            emit(i, 3);
    if (!right)
        p += S;
    for (int i = s.num_end; i < s.len; ++i)
        if (s.region[i] == 4)
            emit(i, 4);

    // Only what was written must fit: the suppressed places added after
    // the number are room, not text.
    if (extent > AREA || extent > b->ext_len)
        return no_fit(b, CV_ST_NO_FIT);
    if (b->ext != nullptr) {
        const int n = std::min<int>(b->ext_len, AREA);
        std::memcpy(b->ext, area, static_cast<std::size_t>(n));
        if (b->ext_len > n)
            std::memset(b->ext + n, ' ', b->ext_len - static_cast<std::size_t>(n));
    }
    return 1;
}

// A block of the same form that converts between the storage form and the
// digit text of a text-value block.
cnv_blk text_block(const cnv_blk* b, const char* mask, uint8_t* value, char* text) {
    cnv_blk t = *b;
    cv_num_area& a = t.num;
    fill60(a.mask, mask);
    a.text_value = 0;
    a.null_value = 0;
    a.blank_zero = 0;
    a.right_align = 0;
    cv_parse_msk(&t);
    t.value = value;
    t.indirect = 0;
    t.source_mode = 0;
    t.third = nullptr;
    t.int_len = work_len(a.form);
    t.ext = text;
    t.ext_len = b->int_len;
    t.status = CV_OK;
    return t;
}

// The stored digit text of a text-value block read into its storage form.
void text_to_value(const cnv_blk* b, const uint8_t* text, uint8_t* out) {
    std::string copy(reinterpret_cast<const char*>(text), b->int_len);
    cnv_blk t = text_block(b, "-999999999999999.999999999999999", out, copy.data());
    if (!num_etoi(&t))
        store_zero(b->num.form, out, work_len(b->num.form));
}

// The stored form in value written back as the digit text of a text-value block.
void value_to_text(const cnv_blk* b, uint8_t* value, uint8_t* text) {
    static const char* const masks[] = {"999999999999999.999999999999999", "-999999999999999",
                                        "999999999999999"};
    std::string out(b->int_len, ' ');
    for (const char* m : masks) {
        cnv_blk t = text_block(b, m, value, out.data());
        if (num_itoe(&t)) {
            const std::size_t last = out.find_last_of("0123456789");
            if (last != std::string::npos)
                std::fill(out.begin() + static_cast<std::ptrdiff_t>(last) + 1, out.end(), ' ');
            std::memcpy(text, out.data(), out.size());
            return;
        }
    }
    std::memset(text, '0', b->int_len);
}

// ---------------------------------------------------------------------------
// Displayed to internal.
// ---------------------------------------------------------------------------

enum : int { SG_NONE = 0, SG_NEG, SG_OPEN, SG_CLOSED };

struct entry_num {
    int sign = SG_NONE;
    std::string idig;  // integer digits as entered
    std::string ddig;  // decimal digits as entered
};

struct matcher {
    const cv_num_area& a;
    const mask_scan& s;
    const char* e;
    int n;  // entry length
    entry_num& out;
    bool cur_seen = false;

    char at(int i) const { return i >= 0 && i < n ? e[i] : '\0'; }
    bool holds(int i, const char* t, std::size_t len) const {
        if (i < 0 || i > n || static_cast<std::size_t>(n - i) < len)
            return false;
        return len != 0 && std::memcmp(e + i, t, len) == 0;
    }

    // Matches the literal at mask index i at entry position ep going right
    // (dir 1, ep the next character) or left (dir -1, ep the end of what is
    // left).  False when the entry does not match.
    bool literal(int i, int& ep, int dir, int lo) {
        const char c = a.mask[i];
        // Where a text of w characters would start.
        auto start = [&](std::size_t w) { return dir > 0 ? ep : ep - static_cast<int>(w); };
        auto take = [&](std::size_t w) { ep += dir * static_cast<int>(w); };
        auto fits = [&](std::size_t w) { return start(w) >= lo; };
        switch (s.kind[i]) {
        case K_SIGN:
            if (c == '(' || c == '<' || c == '-') {
                if (out.sign == SG_NONE) {
                    if (fits(1) && at(start(1)) == c) {
                        take(1);
                        out.sign = c == '-' ? SG_NEG : SG_OPEN;
                    }
                    return true;
                }
                break;
            }
            // A closer.
            if (fits(1) && at(start(1)) == c) {
                if (out.sign != SG_OPEN)
                    return false;
                take(1);
                out.sign = SG_CLOSED;
            }
            return true;
        case K_MARK: {
            const char* own = c == 'c' ? cr_text() : dr_text();
            const char* other = c == 'c' ? dr_text() : cr_text();
            const char letters[2] = {c, 'r'};
            const int st = start(2);
            const bool ok = fits(2);
            if (ok && (holds(st, letters, 2) || holds(st, own, 2))) {
                take(2);
                if (out.sign == SG_NONE)
                    out.sign = SG_NEG;
                return true;
            }
            // The other marker's text is what a value that is not negative
            // shows: it is taken and leaves the sign alone.
            if (ok && holds(st, other, 2)) {
                take(2);
                return true;
            }
            return out.sign == SG_NONE;
        }
        case K_CUR: {
            // The currency text is taken once; a second $ of the mask, which
            // the display never shows together with the first, is passed over.
            const std::size_t w = currency_len();
            if (!cur_seen && w != 0 && fits(w) && holds(start(w), com->currency, w)) {
                take(w);
                cur_seen = true;
            }
            return true;
        }
        default: break;
        }
        if (!fits(1))
            return false;
        const char got = at(start(1));
        if (got == c || (c == '.' && got == com->dec_point) || (c == ',' && got == com->thou_sep)) {
            take(1);
            return true;
        }
        return false;
    }

    void skip_blanks(int& ep) const {
        while (ep < n && e[ep] == ' ')
            ++ep;
    }

    // The layout match of the first pass.
    bool layout(int last) {
        int ep = 0;
        for (int i = 0; i < s.num_start; ++i)
            if (s.region[i] == 1 && s.kind[i] != K_MARK2 && !literal(i, ep, 1, 0))
                return false;
        // The right-aligned layout puts blanks before region 2, and a sign
        // of a value that is not negative shows as a blank.
        int first2 = -1;
        for (int i = 0; i < s.num_start && first2 < 0; ++i)
            if (s.region[i] == 2)
                first2 = i;
        if (first2 < 0 || a.mask[first2] != ' ')
            skip_blanks(ep);
        for (int i = 0; i < s.num_start; ++i)
            if (s.region[i] == 2 && s.kind[i] != K_MARK2 && !literal(i, ep, 1, 0))
                return false;

        // The number, after the fill that its leading positions show.
        bool stars = false;
        for (int i = s.num_start; i < (s.point >= 0 ? s.point : s.num_end); ++i)
            stars = stars || a.mask[i] == '*';
        auto skip_fill = [&]() {
            while (ep < n && (e[ep] == ' ' || (stars && e[ep] == '*')))
                ++ep;
        };
        skip_fill();
        if (s.sign_form == 0 && out.sign == SG_NONE && at(ep) == '-') {
            // The minus of a mask without a sign of its own.
            out.sign = SG_NEG;
            ++ep;
            skip_fill();
        }
        if (s.int_pos > 0) {
            // A value below one is shown without integer digits.
            if (!is_digit(at(ep)) && !(s.point >= 0 && at(ep) == com->dec_point))
                return false;
            int seps = 0;
            for (;;) {
                const char c = at(ep);
                if (is_digit(c)) {
                    if (static_cast<int>(out.idig.size()) == s.int_pos)
                        return false;
                    out.idig += c;
                    ++ep;
                } else if (s.commas && c == com->thou_sep && is_digit(at(ep + 1)) && is_digit(at(ep + 2)) &&
                           is_digit(at(ep + 3))) {
                    ++seps;
                    ++ep;
                } else {
                    break;
                }
            }
            if (seps > 0 && seps != (static_cast<int>(out.idig.size()) - 1) / 3)
                return false;
        }
        if (s.point >= 0) {
            if (at(ep) != com->dec_point)
                return false;
            ++ep;
            while (is_digit(at(ep))) {
                if (static_cast<int>(out.ddig.size()) == s.dec_pos)
                    return false;
                out.ddig += e[ep++];
            }
        }
        if (out.idig.empty() && out.ddig.empty())
            return false;

        for (int i = s.num_end; i < s.len; ++i)
            if (s.region[i] == 3 && s.kind[i] != K_MARK2 && !literal(i, ep, 1, 0))
                return false;
        const int lp = ep;
        // Region 4 from the right: a marker is read ending at its r.
        int rp = last;
        for (int i = s.len - 1; i >= s.num_end; --i) {
            if (s.region[i] != 4)
                continue;
            int at_i = i;
            if (s.kind[i] == K_MARK2)
                at_i = --i;
            if (!literal(at_i, rp, -1, lp))
                return false;
        }
        if (lp > rp)
            return false;
        for (int k = lp; k < rp; ++k)
            if (e[k] != ' ')
                return false;
        return true;
    }

    // The free-form reading of the second pass.
    bool free_form() {
        out = entry_num{};
        int ep = 0;
        skip_blanks(ep);
        const char c0 = at(ep);
        if (c0 == '-' || c0 == '(' || c0 == '<') {
            out.sign = c0 == '-' ? SG_NEG : SG_OPEN;
            ++ep;
            skip_blanks(ep);
        }
        if (!is_digit(at(ep)) && at(ep) != com->dec_point)
            return false;
        while (is_digit(at(ep))) {
            if (static_cast<int>(out.idig.size()) == s.int_pos)
                return false;
            out.idig += e[ep++];
        }
        if (at(ep) == com->dec_point) {
            ++ep;
            while (is_digit(at(ep))) {
                if (static_cast<int>(out.ddig.size()) == s.dec_pos)
                    return false;
                out.ddig += e[ep++];
            }
        }
        const char c1 = at(ep);
        if (out.sign == SG_NONE && c1 == '-') {
            out.sign = SG_NEG;
            ++ep;
            skip_blanks(ep);
        } else if (out.sign == SG_OPEN && (c1 == ')' || c1 == '>')) {
            out.sign = SG_CLOSED;
            ++ep;
            skip_blanks(ep);
        }
        skip_blanks(ep);
        return ep >= n;
    }
};

int fail(cnv_blk* b, uint32_t status) {
    b->status = status;
    return 0;
}

// Stores the entered number in the block's form.
int store_entry(cnv_blk* b, uint8_t* v, uint16_t len, const entry_num& en) {
    const cv_num_area& a = b->num;
    const bool neg = en.sign == SG_NEG || en.sign == SG_CLOSED;
    std::string idig = en.idig;
    idig.erase(0, std::min(idig.find_first_not_of('0'), idig.size()));
    std::string ddig = en.ddig;
    // Leading zeros are not integer digits of the value (a 0 mask shows them).
    if (idig.size() > a.int_digits)
        return fail(b, CV_ST_TOO_LARGE);
    if (a.form == 8) {
        if (ddig.size() > a.decimals)
            return fail(b, CV_ST_TOO_LARGE);
    } else if (ddig.size() > a.decimals + 1u) {
        // Rounding half up looks at the first dropped digit only.
        ddig.resize(a.decimals + 1u);
    }
    const std::string all = idig + ddig;
    if (all.size() > 31)
        return fail(b, CV_ST_TOO_LARGE);
    __int128 m = 0;
    for (char c : all)
        m = m * 10 + (c - '0');
    uint8_t pd[16];
    pd_from_i128(pd, 16, neg ? -m : m);
    int scale = static_cast<int>(ddig.size());
    if (a.form != 8) {
        if (pd_shift(pd, 16, a.decimals - scale) != 1)
            return fail(b, CV_ST_TOO_LARGE);
        scale = a.decimals;
    }
    __int128 x = 0;
    pd_to_i128(pd, 16, &x);

    __int128 lo_lim = 0, hi_lim = 0;
    const __int128 p31 = [] {
        __int128 t = 1;
        for (int k = 0; k < 31; ++k)
            t *= 10;
        return t - 1;
    }();
    switch (a.form) {
    case 1: lo_lim = -128, hi_lim = 127; break;
    case 2: lo_lim = 0, hi_lim = 255; break;
    case 3: lo_lim = -32768, hi_lim = 32767; break;
    case 4: lo_lim = 0, hi_lim = 65535; break;
    case 5: lo_lim = INT32_MIN, hi_lim = INT32_MAX; break;
    case 6: lo_lim = 0, hi_lim = UINT32_MAX; break;
    case 7: lo_lim = a.is_signed ? -p31 : 0, hi_lim = p31; break;
    case 8: lo_lim = -p31, hi_lim = p31; break;
    default:
        os_report(MODULE, __LINE__, "cvnum.c, num_etoi entered default in switch");
        return fail(b, CV_ST_NUM_FORM);
    }
    if (x > hi_lim)
        return fail(b, CV_ST_TOO_LARGE);
    if (x < lo_lim)
        return fail(b, CV_ST_TOO_SMALL);

    switch (a.form) {
    case 1:
    case 2: put_u8(v, 0, static_cast<uint8_t>(x)); break;
    case 3:
    case 4: put_u16(v, 0, static_cast<uint16_t>(x)); break;
    case 5:
    case 6: put_u32(v, 0, static_cast<uint32_t>(x)); break;
    default: {
        // A value the packed field cannot hold is reported, never cut.
        const std::size_t n = pd_part(a.form, len);
        if (pd_set(v, n, pd, 16) != 1)
            return fail(b, x < 0 ? CV_ST_TOO_SMALL : CV_ST_TOO_LARGE);
        if (a.form == 8)
            v[n] = static_cast<uint8_t>(scale);
        break;
    }
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Compilation.
// ---------------------------------------------------------------------------

int cv_parse_msk(cnv_blk* b) {
    cv_num_area& a = b->num;
    a.mask_len = static_cast<uint8_t>(sig_len(a.mask, MASK_MAX));
    a.positions = a.int_pos = a.dec_pos = 0;
    a.sign_form = a.currency = a.has_point = a.has_commas = a.minus_after = 0;
    std::memset(a.lit, 0, sizeof a.lit);
    mask_scan s;
    if (!parse_mask(a.mask, a.mask_len, a.right_align != 0, s))
        return 0;
    a.int_pos = static_cast<uint8_t>(s.int_pos);
    a.dec_pos = static_cast<uint8_t>(s.dec_pos);
    a.positions = static_cast<uint8_t>(s.int_pos + s.dec_pos);
    a.sign_form = static_cast<uint8_t>(s.sign_form);
    a.currency = static_cast<uint8_t>(s.currency);
    a.has_point = s.point >= 0 ? 1 : 0;
    a.has_commas = s.commas ? 1 : 0;
    for (int k = 0; k < 4; ++k)
        a.lit[k] = static_cast<uint8_t>(s.lit[k]);
    a.minus_after = s.minus_after ? 1 : 0;
    return 1;
}

namespace {

// Rebuilds the mask m (parsed as s) for N integer and D decimal positions.
void rebuild_mask(char* mask, const mask_scan& s, int N, int D) {
    const char* m = mask;
    std::string out(m, static_cast<std::size_t>(s.num_start));
    // The integer placeholders and, for each, whether a comma follows it.
    std::string ph;
    std::string comma_after;
    const int int_end = s.point >= 0 ? s.point : s.num_end;
    for (int i = s.num_start; i < int_end; ++i) {
        if (m[i] == ',') {
            comma_after.back() = 1;
        } else {
            ph += m[i];
            comma_after += '\0';
        }
    }
    const int ip = static_cast<int>(ph.size());
    const char first = ip > 0 ? ph[0] : '9';
    // r counts positions from the units end.
    for (int r = N; r >= 1; --r) {
        const bool kept = r <= ip;
        out += kept ? ph[static_cast<std::size_t>(ip - r)] : first;
        if (r > 1 && (kept ? comma_after[static_cast<std::size_t>(ip - r)] != 0 : s.commas && (r - 1) % 3 == 0))
            out += ',';
    }
    if (s.point >= 0 || D > 0)
        out += '.';
    char last = m[s.num_end - 1];
    if (last == '.')
        last = '9';
    for (int k = 0; k < D; ++k)
        out += k < s.dec_pos ? m[s.point + 1 + k] : last;
    out.append(m + s.num_end, static_cast<std::size_t>(s.len - s.num_end));
    std::memset(mask, ' ', MASK_MAX);
    std::memcpy(mask, out.data(), std::min<std::size_t>(out.size(), MASK_MAX));
}

bool blank_mask(const char* m) { return sig_len(m, MASK_MAX) == 0; }

int refuse_blank(cnv_blk* b) {
    os_report(MODULE, __LINE__, "set_cnv_num() - blank mask not allowed");
    b->status = CV_ST_NUM_MASK;
    return 0;
}

}  // namespace

int set_cnv_num(cnv_blk* b, const sitm* s) {
    cv_num_area& a = b->num;
    a.form = form_of(s->type, s->len, s->is_signed != 0);
    if (a.form == 0) {
        b->status = CV_ST_NUM_FORM;
        return 0;
    }
    a.int_digits = s->hi;
    a.decimals = s->lo;
    a.digits = static_cast<uint8_t>(s->hi + s->lo);
    a.is_signed = s->is_signed != 0 ? 1 : 0;
    a.right_align = s->just == 2 ? 1 : 0;
    std::memcpy(a.mask, s->disp_mask, MASK_MAX);

    if (!(s->mask_from_elem && s->extra == 0)) {
        if (blank_mask(a.mask))
            return refuse_blank(b);
        mask_scan m;
        if (!parse_mask(a.mask, sig_len(a.mask, MASK_MAX), a.right_align != 0, m)) {
            b->status = CV_ST_NUM_MASK;
            return 0;
        }
        const int N = (s->mask_from_elem ? m.int_pos : s->hi) + s->extra;
        const int D = s->mask_from_elem ? m.dec_pos : s->lo;
        rebuild_mask(a.mask, m, N, D);
    }
    if (blank_mask(a.mask))
        return refuse_blank(b);
    if (!cv_parse_msk(b)) {
        b->status = CV_ST_NUM_MASK;
        return 0;
    }
    a.null_value = s->null_value;
    a.blank_zero = s->blank_zero;
    a.num_default = s->num_default;
    a.text_value = 0;
    b->width = a.mask_len;
    return 1;
}

// ---------------------------------------------------------------------------
// The conversions.
// ---------------------------------------------------------------------------

int num_itoe(cnv_blk* b) {
    b->status = CV_OK;
    if (b->source_mode == 2) {
        fill_ext(b, ' ');
        return 1;
    }
    const uint8_t* v = cv_get_buf(b);
    if (v == nullptr)
        return no_fit(b, CV_ST_NO_VALUE);
    b->status = CV_OK;
    const cv_num_area& a = b->num;
    if (a.null_value && b->third != nullptr && std::memcmp(v, b->third, b->int_len) == 0) {
        fill_ext(b, ' ');
        return 1;
    }
    uint8_t work[16];
    uint16_t len = b->int_len;
    if (a.text_value) {
        text_to_value(b, v, work);
        v = work;
        len = work_len(a.form);
    }
    if (!length_ok(a.form, len))
        return no_fit(b, CV_ST_NUM_FORM);
    uint8_t pd[16];
    int scale = 0;
    if (!read_value(a, v, len, pd, &scale))
        return no_fit(b, CV_ST_NO_FIT);
    return show_value(b, pd, scale);
}

int num_etoi(cnv_blk* b) {
    b->status = CV_OK;
    uint8_t* v = value_of(b);
    if (v == nullptr)
        return fail(b, CV_ST_NO_VALUE);
    const cv_num_area& a = b->num;
    uint8_t work[16];
    uint8_t* target = a.text_value ? work : v;
    const uint16_t len = a.text_value ? work_len(a.form) : b->int_len;
    if (!length_ok(a.form, len)) {
        os_report(MODULE, __LINE__, "cvnum.c, num_etoi entered default in switch");
        return fail(b, CV_ST_NUM_FORM);
    }

    const char* e = b->ext != nullptr ? b->ext : "";
    const int n = b->ext != nullptr ? b->ext_len : 0;
    int last = n;
    while (last > 0 && e[last - 1] == ' ')
        --last;
    if (last == 0) {
        if (a.text_value)
            std::memset(v, ' ', b->int_len);
        else if (a.null_value && b->third != nullptr)
            std::memcpy(v, b->third, b->int_len);
        else
            store_zero(a.form, v, b->int_len);
        return 1;
    }

    mask_scan s;
    if (!scan_block(b, s))
        return fail(b, CV_ST_NO_MATCH);
    entry_num en;
    matcher mt{a, s, e, n, en};
    if (!mt.layout(last) && !mt.free_form())
        return fail(b, CV_ST_NO_MATCH);
    if ((en.idig.empty() && en.ddig.empty()) || en.sign == SG_OPEN)
        return fail(b, CV_ST_NO_MATCH);
    if (!store_entry(b, target, len, en))
        return 0;
    if (a.text_value)
        value_to_text(b, work, v);
    return 1;
}

// ---------------------------------------------------------------------------
// Mask translation between the internal characters and the locale's.
// Only the significant part of the mask is translated; its padding stays.
// ---------------------------------------------------------------------------

int CV_UNXLATE_NUM_MSK(uint8_t* arg) {
    char* m = reinterpret_cast<char*>(arg);
    const int len = sig_len(m, MASK_MAX);
    for (int i = 0; i < len; ++i) {
        const char c = m[i];
        if (c == '.') {
            m[i] = com->dec_point;
        } else if (c == ',') {
            m[i] = com->thou_sep;
        } else if ((c == 'c' || c == 'd') && i + 1 < len && m[i + 1] == 'r') {
            std::memcpy(m + i, c == 'c' ? cr_text() : dr_text(), 2);
            ++i;
        } else if (c == '$') {
            m[i] = com->currency[0];
        }
    }
    put_u32(arg, MASK_MAX, 1);
    return 1;
}

int CV_XLATE_NUM_MSK(uint8_t* arg) {
    const char* m = reinterpret_cast<const char*>(arg);
    const int len = sig_len(m, MASK_MAX);
    const std::size_t clen = currency_len();
    std::string out;
    for (int i = 0; i < len;) {
        const char c = m[i];
        const int left = len - i;
        if (c == com->dec_point) {
            out += '.';
            ++i;
        } else if (c == com->thou_sep) {
            out += ',';
            ++i;
        } else if (left >= 2 && std::memcmp(m + i, cr_text(), 2) == 0) {
            out += "cr";
            i += 2;
        } else if (left >= 2 && std::memcmp(m + i, dr_text(), 2) == 0) {
            out += "dr";
            i += 2;
        } else if (clen != 0 && static_cast<std::size_t>(left) >= clen &&
                   std::memcmp(m + i, com->currency, clen) == 0) {
            out += '$';
            i += static_cast<int>(clen);
        } else {
            out += c;
            ++i;
        }
    }
    char* w = reinterpret_cast<char*>(arg);
    std::memset(w, ' ', MASK_MAX);
    std::memcpy(w, out.data(), std::min<std::size_t>(out.size(), MASK_MAX));
    put_u32(arg, MASK_MAX, 1);
    return 1;
}
