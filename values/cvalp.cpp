// Alpha conversion: blank-padded texts between their stored value and the
// rows of an item, with justification, fill, alpha masks, word wrap with
// line breaks, token-coded values shown by their text, and the translation
// of a value between a base and a derived application.
//
// Both directions first "join" their source into one text: the entry side
// joins the rows of the display, the display side takes the stored value
// (or the text of its token).  The joined text is then laid out again: into
// the stored value by justification or the mask, into the rows by the mask,
// justification, or the word-wrap dealer.
//
// A masked stored value holds the mask's literals as well: the mask filters
// the stored value's input positions on the way to the display and lays
// them out again, so "(555) 123-4567" survives both directions.  Only a
// block with the direct-mask flag stores the input characters alone.
#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "values/cv.h"

namespace {

constexpr std::size_t MASK_LEN = 60;
constexpr std::size_t TOKEN_TEXT_LEN = 30;

constexpr uint8_t F_ASIS = 1, F_LEFT = 2, F_RIGHT = 4, F_SPREAD = 8, F_CENTRE = 16, F_WRAP = 128;

// Codes of the join: 0 and 1 are the source mode (a text), 2 blank, 3 error.
enum : int { J_BLANK = 2, J_ERROR = 3 };

// A scratch buffer of the module, grown in the general pool to the largest
// length met.  A new start of the memory layer releases the pool, so the
// buffer is taken anew when the epoch changed.
struct scratch {
    char* p = nullptr;
    std::size_t size = 0;
    uint32_t epoch = 0;

    char* get(std::size_t n) {
        if (p != nullptr && epoch != mm_epoch()) {
            p = nullptr;
            size = 0;
        }
        if (n == 0)
            n = 1;
        if (n > size) {
            if (p != nullptr)
                mm_free(p);
            p = static_cast<char*>(mm_alloc(mm_gen_pool(), n));
            size = n;
            epoch = mm_epoch();
        }
        return p;
    }
};
scratch src_buf;   // the rows of the display, one after the other
scratch join_buf;  // the joined text
scratch fmt_buf;   // formatted text dealt out row by row
scratch row_buf;   // one row's text with its line break turned into a blank

char brk() { return static_cast<char>(com->fill_char); }

bool is_input(const char* mask, std::size_t i) {
    if (i >= MASK_LEN)
        return true;
    switch (mask[i]) {
    case ' ':
    case '#':
    case '@':
    case '&':
    case '*':
    case '!': return true;
    default: return false;
    }
}

std::size_t sig_len(const char* t, std::size_t n) {
    while (n > 0 && t[n - 1] == ' ')
        --n;
    return n;
}

char* row_of(cnv_blk* b, uint32_t r) { return b->ext + static_cast<std::size_t>(r) * b->stride; }

void fill_rows(cnv_blk* b, char c) {
    for (uint32_t r = 0; r < b->rows; ++r)
        std::memset(row_of(b, r), c, b->width);
}

// Deals a text of rows x width out to the rows of the display.
void deal_out(cnv_blk* b, const char* text) {
    for (uint32_t r = 0; r < b->rows; ++r)
        std::memcpy(row_of(b, r), text + static_cast<std::size_t>(r) * b->width, b->width);
}

// A token value stored as its number: 1, 2 or 4 bytes by the field's length.
int32_t get_number(const uint8_t* v, uint16_t len) {
    if (len >= 4)
        return get_i32(v, 0);
    if (len >= 2)
        return get_i16(v, 0);
    return get_i8(v, 0);
}

void put_number(uint8_t* v, uint16_t len, int32_t n) {
    if (len >= 4)
        put_i32(v, 0, n);
    else if (len >= 2)
        put_i16(v, 0, static_cast<int16_t>(n));
    else if (len == 1)
        put_i8(v, 0, static_cast<int8_t>(n));
}

bool stored_by_number(const cnv_blk* b) { return b->alp.tok_no != 0 && b->alp.tok_text == 0 && b->tok_mode == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Justification and masks.
// ---------------------------------------------------------------------------

void cv_alp_justify(char* dst, std::size_t n, const char* src, std::size_t m, uint8_t format, uint8_t fill) {
    std::memset(dst, ' ', n);
    const uint8_t f = format & 0x7F;
    if (f == F_LEFT || f == F_RIGHT || f == F_CENTRE || f == F_SPREAD) {
        const std::size_t k = std::min(sig_len(src, m), n);
        std::size_t at = 0;
        if (f == F_RIGHT)
            at = n - k;
        else if (f == F_CENTRE)
            at = (n - k + 1) / 2;
        std::size_t blanks = 0;
        if (f == F_SPREAD)
            blanks = static_cast<std::size_t>(std::count(src, src + k, ' '));
        if (f == F_SPREAD && blanks != 0 && k < n) {
            // The spare places go to the blanks, the first ones one more,
            // so that the text reaches both margins.
            const std::size_t spare = n - k, each = spare / blanks, more = spare % blanks;
            std::size_t o = 0, seen = 0;
            for (std::size_t i = 0; i < k; ++i) {
                dst[o++] = src[i];
                if (src[i] == ' ') {
                    o += each + (seen < more ? 1 : 0);
                    ++seen;
                }
            }
        } else {
            std::memcpy(dst + at, src, k);
        }
    } else {
        std::memcpy(dst, src, std::min(n, m));
    }
    if (fill == ' ')
        return;
    if (f == F_ASIS || f == F_RIGHT || f == F_CENTRE)
        for (std::size_t i = 0; i < n && dst[i] == ' '; ++i)
            dst[i] = static_cast<char>(fill);
    if (f == F_ASIS || f == F_LEFT || f == F_CENTRE)
        for (std::size_t i = n; i > 0 && dst[i - 1] == ' '; --i)
            dst[i - 1] = static_cast<char>(fill);
}

void cv_alp_mask(char* dst, std::size_t n, const char* src, std::size_t m, const char* mask, uint8_t format,
                 uint8_t fill) {
    const uint8_t f = format & 0x7F;
    if (f == F_RIGHT) {
        // From the right, the source's own blanks at either end left out.
        std::size_t s0 = 0, s1 = sig_len(src, m);
        while (s0 < s1 && src[s0] == ' ')
            ++s0;
        std::size_t j = s1;
        for (std::size_t i = n; i > 0; --i) {
            if (!is_input(mask, i - 1))
                dst[i - 1] = mask[i - 1];
            else if (j > s0)
                dst[i - 1] = src[--j];
            else
                dst[i - 1] = static_cast<char>(fill);
        }
        return;
    }
    std::size_t j = 0;
    bool starting = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_input(mask, i)) {
            dst[i] = mask[i];
            continue;
        }
        if (j >= m) {
            dst[i] = static_cast<char>(fill);
            continue;
        }
        char c = src[j++];
        if (c != ' ')
            starting = false;
        else if (starting && f != F_LEFT)
            c = static_cast<char>(fill);
        dst[i] = c;
    }
}

// ---------------------------------------------------------------------------
// Joining.
// ---------------------------------------------------------------------------

namespace {

struct joined {
    int code = 0;
    char* text = nullptr;
    std::size_t len = 0;
};

// The source of the display direction: the stored value, or the text of its
// token.  Sets the code for a blank or missing value.
bool display_source(cnv_blk* b, const char** src, std::size_t* m, int* code) {
    if (b->source_mode == 2 || b->source_mode == 3) {
        *code = b->source_mode;
        return false;
    }
    const uint32_t status = b->status;
    const uint8_t* v = cv_get_buf(b);
    b->status = status;
    if (v == nullptr) {
        *code = J_ERROR;
        return false;
    }
    *code = b->source_mode;
    const cv_alpha_area& a = b->alp;
    if (a.tok_no != 0 && a.tok_text == 0) {
        const uint8_t* rec;
        if (b->tok_mode) {
            // A stored text must be a value as it stands, not an abbreviation.
            rec = cv_up.get_token(a.tok_no, reinterpret_cast<const char*>(v), b->int_len, 1);
        } else {
            const int32_t n = get_number(v, b->int_len);
            if (n == -1) {
                *code = J_BLANK;
                return false;
            }
            rec = cv_up.get_token(a.tok_no, nullptr, n, 0);
        }
        if (rec == nullptr) {
            *code = J_ERROR;
            return false;
        }
        if (get_i32(rec, tok_value_rec::number) == -1) {
            *code = J_BLANK;
            return false;
        }
        *src = reinterpret_cast<const char*>(rec + tok_value_rec::text);
        *m = TOKEN_TEXT_LEN;
        return true;
    }
    *src = reinterpret_cast<const char*>(v);
    *m = b->int_len;
    return true;
}

joined join(cnv_blk* b, bool entry) {
    joined j;
    const char* src = nullptr;
    std::size_t m = 0;
    if (entry) {
        m = static_cast<std::size_t>(b->rows) * b->width;
        char* s = src_buf.get(m);
        for (uint32_t r = 0; r < b->rows; ++r)
            std::memcpy(s + static_cast<std::size_t>(r) * b->width, row_of(b, r), b->width);
        src = s;
        j.code = 0;
    } else if (!display_source(b, &src, &m, &j.code)) {
        return j;
    }

    const cv_alpha_area& a = b->alp;
    const uint8_t f = a.format & 0x7F;
    const bool wrap = (a.format & F_WRAP) != 0;
    const char fill = static_cast<char>(a.fill);
    const bool fill_set = fill != ' ';
    const char lb = brk();
    bool removed = false;
    char* out = join_buf.get(m);
    std::size_t n = 0;

    if (!BLANK_MSK(a.mask) && (entry || a.direct_mask == 0)) {
        // Only the mask's input positions carry the value.
        bool leading = !wrap && (f == F_ASIS || f == F_RIGHT || f == F_CENTRE);
        for (std::size_t i = 0; i < m; ++i) {
            if (!is_input(a.mask, i))
                continue;
            const char c = src[i];
            if (leading) {
                if (fill_set && c == fill) {
                    removed = true;
                    if (f == F_ASIS)
                        out[n++] = ' ';
                    continue;
                }
                if (c == ' ') {
                    if (f == F_ASIS)
                        out[n++] = ' ';
                    continue;
                }
                leading = false;
            }
            out[n++] = c;
        }
    } else if (f == F_ASIS && !wrap) {
        std::memcpy(out, src, m);
        n = m;
        if (fill_set)
            for (std::size_t i = 0; i < n && (out[i] == ' ' || out[i] == fill); ++i)
                if (out[i] == fill) {
                    out[i] = ' ';
                    removed = true;
                }
    } else {
        const bool drop_fill = fill_set && !wrap && (f == F_RIGHT || f == F_CENTRE);
        std::size_t i = 0;
        for (; i < m && (src[i] == ' ' || (drop_fill && src[i] == fill)); ++i)
            if (src[i] != ' ')
                removed = true;
        if (!wrap) {
            std::memcpy(out, src + i, m - i);
            n = m - i;
        } else {
            // Runs of blanks become one blank; a line break takes the place
            // of the blank before it, and the blanks after it go: the break
            // already ends the row, and a blank kept there would start the
            // next row one column in.
            for (; i < m; ++i) {
                const char c = src[i];
                if (c == ' ') {
                    if (n == 0 || out[n - 1] == ' ' || out[n - 1] == lb)
                        continue;
                    out[n++] = ' ';
                } else if (c == lb && n > 0 && out[n - 1] == ' ') {
                    out[n - 1] = lb;
                } else {
                    out[n++] = c;
                }
            }
        }
    }

    if (fill_set && !wrap && (f == F_ASIS || f == F_LEFT || f == F_CENTRE))
        for (std::size_t i = n; i > 0 && (out[i - 1] == ' ' || out[i - 1] == fill); --i)
            if (out[i - 1] == fill) {
                out[i - 1] = ' ';
                removed = true;
            }
    if (sig_len(out, n) == 0) {
        if (!removed) {
            j.code = J_BLANK;
            return j;
        }
        // A field of fill characters only: it keeps one of them.
        if (n == 0)
            n = 1;
        std::memset(out, ' ', n);
        out[0] = fill;
    }
    j.text = out;
    j.len = n;
    return j;
}

// The translation of a value between the base and the derived application
// (field translation of the file manager).
void translate(cnv_blk* b, joined& j, const char* code) {
    const cv_alpha_area& a = b->alp;
    if (a.xlate_kind == 0 || j.len == 0)
        return;
    cv_up.xlate(a.base_ap, a.derived_ap, j.text, static_cast<uint16_t>(std::min<std::size_t>(j.len, 65535)),
                a.fld_ap, a.fld_ver, a.fld_name, code, a.xlate_kind);
}

// ---------------------------------------------------------------------------
// Word wrap.
// ---------------------------------------------------------------------------

void wrap_rows(cnv_blk* b, const char* t, std::size_t len) {
    const cv_alpha_area& a = b->alp;
    const uint8_t f = a.format & 0x7F;
    const uint8_t fill = a.fill;
    const bool shown = a.display_only == 0;  // the line break is shown
    const std::size_t w = b->width;
    const char lb = brk();
    len = sig_len(t, len);
    std::size_t pos = 0;
    uint32_t r = 0;

    auto put = [&](const char* s, std::size_t n, uint8_t fmt, std::size_t cols) {
        cv_alp_justify(row_of(b, r), cols, s, n, fmt, fill);
        ++r;
    };
    auto put_as_is = [&](const char* s, std::size_t n) {
        std::memcpy(row_of(b, r), s, std::min(n, w));
        ++r;
    };
    // A text taken up to a blank: a spread row keeps one column free.
    auto put_words = [&](const char* s, std::size_t n) {
        if (f == F_SPREAD && n < w && w > 1)
            put(s, n, F_SPREAD, w - 1);
        else
            put(s, n, f == F_SPREAD ? F_LEFT : f, w);
    };

    // After the whole pieces of a split word, a line break that ends it and
    // is not shown goes with it.
    auto skip_end = [&](bool at_break) {
        if (at_break && !shown && pos < len && t[pos] == lb)
            ++pos;
    };

    while (r < b->rows && pos < len) {
        // A blank left between words by a split word starts no row.
        if (t[pos] == ' ') {
            ++pos;
            continue;
        }
        const std::size_t end = std::min(pos + w, len);
        const char* brk_at = static_cast<const char*>(std::memchr(t + pos, lb, end - pos));
        if (brk_at != nullptr) {
            const std::size_t k = static_cast<std::size_t>(brk_at - t);
            if (f == F_RIGHT && shown && k == pos + w - 1) {
                // The text and its break fill the row: the break goes on
                // to start the next row.
                put(t + pos, k - pos, F_RIGHT, w);
                pos = k;
                continue;
            }
            const std::size_t n = k - pos + 1;
            char* s = row_buf.get(n);
            std::memcpy(s, t + pos, n);
            if (!shown)
                s[n - 1] = ' ';
            put(s, n, f == F_SPREAD ? F_LEFT : f, w);
            pos = k + 1;
            continue;
        }
        if (len - pos <= w) {
            put_words(t + pos, len - pos);
            pos = len;
            continue;
        }
        // The last blank of the row, or the one just after it.
        std::size_t q = pos + w;
        while (q > pos && t[q] != ' ')
            --q;
        if (t[q] == ' ') {
            put_words(t + pos, q - pos);
            pos = q + 1;
            continue;
        }
        // A word longer than the row: split it.
        std::size_t wl = 0;
        while (pos + wl < len && t[pos + wl] != ' ' && t[pos + wl] != lb)
            ++wl;
        const bool at_break = pos + wl < len && t[pos + wl] == lb;
        if (f == F_RIGHT) {
            std::size_t counted = wl + (at_break && shown ? 1 : 0);
            if (counted != wl && counted % w == 0)
                counted = wl;
            std::size_t first = counted % w;
            if (first == 0)
                first = w;
            put(t + pos, first, F_RIGHT, w);
            pos += first;
            std::size_t rest = counted - first;
            while (rest > 0 && r < b->rows) {
                put_as_is(t + pos, w);
                pos += w;
                rest -= std::min(rest, w);
            }
            skip_end(at_break);
            continue;
        }
        std::size_t left = wl;
        while (left >= w && r < b->rows) {
            put_as_is(t + pos, w);
            pos += w;
            left -= w;
        }
        if (r >= b->rows)
            break;
        if (left == 0) {
            skip_end(at_break);
        } else if (f == F_CENTRE) {
            char* row = row_of(b, r);
            put_as_is(t + pos, left);
            if (at_break && shown && left < w)
                row[left] = lb;
            pos += left + (at_break ? 1 : 0);
        }
        // Otherwise the last piece is left for the next row's scan.
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The alpha kind.
// ---------------------------------------------------------------------------

int set_cnv_alp(cnv_blk* b, const sitm* s) {
    cv_alpha_area& a = b->alp;
    std::memset(a.fld_ap, ' ', 3);
    std::memset(a.fld_ver, ' ', 2);
    std::memset(a.fld_name, ' ', 22);
    std::memset(a.base_ap, ' ', 3);
    std::memset(a.derived_ap, ' ', 3);
    a.xlate_kind = 0;
    static const uint8_t formats[5] = {F_ASIS, F_LEFT, F_SPREAD, F_RIGHT, F_CENTRE};
    a.format = static_cast<uint8_t>((s->just < 5 ? formats[s->just] : F_ASIS) | (s->wrap ? F_WRAP : 0));
    a.fill = s->fill;
    std::memcpy(a.mask, s->elem_mask, MASK_LEN);
    a.attr = s->alp_attr;
    a.display_only = s->alp_disp;
    a.tok_kind = s->tok_kind;
    a.one = 1;
    a.direct_mask = 0;
    // A token value kept by its number is a binary number of 1, 2 or 4
    // bytes; an element of another length (a damaged ELEMENT record) is
    // refused like a binary element of that length.
    if (s->tok_kind < 255 && !s->tok_text && s->len != 1 && s->len != 2 && s->len != 4) {
        b->status = CV_ST_NUM_FORM;
        return 0;
    }
    if (s->tok_kind < 255 || s->tok_text) {
        a.tok_no = 1;
        std::memcpy(a.tok_ap, s->tok_ap, 3);
        std::memcpy(a.tok_name, s->tok_name, 22);
        a.tok_text = s->tok_text;
        a.tok_check = s->tok_check;
    }
    return 1;
}

int alp_etoi(cnv_blk* b) {
    uint8_t* v = cv_get_buf(b);
    if (v == nullptr)
        return 0;
    b->status = CV_OK;
    const cv_alpha_area& a = b->alp;
    std::memset(v, stored_by_number(b) ? 0xFF : ' ', b->int_len);
    if (b->ext == nullptr || b->width == 0)
        return 1;
    joined j = join(b, true);
    if (j.code == J_BLANK)
        return 1;
    translate(b, j, "DTOB");

    if (a.tok_no != 0 && a.tok_text == 0) {
        // The entry may abbreviate a value: the first one it begins.
        const uint8_t* rec = cv_up.get_token(a.tok_no, j.text, static_cast<int32_t>(j.len), 0);
        if (rec == nullptr) {
            b->status = CV_ST_NO_TOKEN;
            return 0;
        }
        if (b->tok_mode) {
            const std::size_t n = std::min<std::size_t>(TOKEN_TEXT_LEN, b->int_len);
            std::memcpy(v, rec + tok_value_rec::text, n);
            std::memset(v + n, ' ', b->int_len - n);
        } else {
            put_number(v, b->int_len, get_i32(rec, tok_value_rec::number));
        }
        return 1;
    }

    // The stored value is written without fill characters: those belong to
    // the display.
    char* out = reinterpret_cast<char*>(v);
    if (BLANK_MSK(a.mask) || a.direct_mask)
        cv_alp_justify(out, b->int_len, j.text, j.len, a.format, ' ');
    else
        cv_alp_mask(out, b->int_len, j.text, j.len, a.mask, a.format, ' ');

    if (a.tok_no != 0 && a.tok_text && a.tok_check &&
        cv_up.get_token(a.tok_no, out, static_cast<int32_t>(b->int_len), 1) == nullptr) {
        b->status = CV_ST_NO_TOKEN;
        return 0;
    }
    return 1;
}

int alp_itoe(cnv_blk* b) {
    if (b->ext == nullptr || b->width == 0)
        return 1;
    const cv_alpha_area& a = b->alp;
    const bool has_mask = !BLANK_MSK(a.mask);
    fill_rows(b, ' ');
    joined j = join(b, false);
    if (j.code == J_ERROR) {
        const std::size_t total = static_cast<std::size_t>(b->rows) * b->width;
        char* t = fmt_buf.get(total);
        for (std::size_t i = 0; i < total; ++i)
            t[i] = has_mask && !is_input(a.mask, i) ? a.mask[i] : '?';
        deal_out(b, t);
        return 1;
    }
    if (j.code == J_BLANK)
        return 1;
    translate(b, j, "BTOD");

    const uint8_t f = a.format & 0x7F;
    if ((a.format & F_WRAP) == 0) {
        const std::size_t total = static_cast<std::size_t>(b->rows) * b->width;
        if (has_mask && sig_len(a.mask, MASK_LEN) <= b->width) {
            cv_alp_mask(row_of(b, 0), b->width, j.text, j.len, a.mask, a.format, a.fill);
        } else if (has_mask) {
            char* t = fmt_buf.get(total);
            cv_alp_mask(t, total, j.text, j.len, a.mask, a.format, a.fill);
            deal_out(b, t);
        } else if (b->rows == 1) {
            cv_alp_justify(row_of(b, 0), b->width, j.text, j.len, a.format, a.fill);
        } else {
            char* t = fmt_buf.get(total);
            if (f == F_ASIS || f == F_LEFT) {
                std::memset(t, ' ', total);
                std::memcpy(t, j.text, std::min(total, j.len));
            } else {
                cv_alp_justify(t, total, j.text, j.len, a.format, a.fill);
            }
            deal_out(b, t);
        }
    } else {
        wrap_rows(b, j.text, j.len);
    }

    if (a.display_only) {
        const char ef = static_cast<char>(com->entry_fill_char), lb = brk();
        for (uint32_t r = 0; r < b->rows; ++r) {
            char* row = row_of(b, r);
            for (uint32_t i = 0; i < b->width; ++i)
                if (row[i] == ef || row[i] == lb)
                    row[i] = ' ';
        }
    }
    return 1;
}
