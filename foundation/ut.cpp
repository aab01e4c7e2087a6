// Utilities: intrusive lists, restore areas, fixed-width text, rectangles,
// the date-mask default, hex dumps, the scrambling of stored passwords and
// two mask and application tests.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/dictrd.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"

namespace {
const char* const MODULE = "UT";
constexpr char RESET_POOL_NAME[] = " RESET POOL";

// Null gives an empty string, so the reports below can pass the result to %s whatever the caller
// supplied. A path without a slash comes back whole.
const char* base_name(const char* file) {
    if (file == nullptr)
        return "";
    const char* s = std::strrchr(file, '/');
    return s != nullptr ? s + 1 : file;
}

// List links point at the start of the neighbouring member, not at its link, so every step along a
// list has to add the link's offset again.
ut_link* link_of(void* elem, std::ptrdiff_t off) {
    return reinterpret_cast<ut_link*>(static_cast<char*>(elem) + off);
}

// The offset is measured on one member and then applied to its neighbours, so all members of a
// list must hold the link at the same offset. A struct may sit in several lists through several
// links.
std::ptrdiff_t offset_of(void* elem, ut_link* link) {
    return reinterpret_cast<char*>(link) - static_cast<char*>(elem);
}

// One saved area, chained in a trap level's restore list. The size is a single byte, so an area is
// at most 255 bytes long and a larger one needs several entries.
struct reset_entry {
    void* dest;
    uint8_t* copy;
    uint8_t size;
    ut_link link;
};
}  // namespace

// ---------------------------------------------------------------------------
// Lists.
// ---------------------------------------------------------------------------

void ut_add_to_lst_ex(void* elem, ut_link* link, ut_lst* head, const char* file, int line) {
    // The file and line are the caller's and serve the report alone. After a report the list is as
    // it was.
    if (elem == nullptr) {
        os_report(MODULE, __LINE__, "ut_add_to_lst - elem is NULL (%s:%d)", base_name(file), line);
        return;
    }
    if (link == nullptr) {
        os_report(MODULE, __LINE__, "ut_add_to_lst - elem_link NULL (%s:%d)", base_name(file), line);
        return;
    }
    std::ptrdiff_t off = offset_of(elem, link);
    // With a head the element goes to the tail, and whatever its link held before is overwritten.
    if (head != nullptr) {
        link->prev = head->last;
        link->next = nullptr;
        if (head->last != nullptr)
            link_of(head->last, off)->next = elem;
        else
            head->first = elem;
        head->last = elem;
        return;
    }
    // Without a head the caller chooses the place by presetting the link: prev set means insert
    // after that member, otherwise next set means insert before it. If both are set, prev wins and
    // next is recomputed. If neither is set, nothing is linked. No head is known here, so none has
    // its first or last moved.
    if (link->prev != nullptr) {
        void* p = link->prev;
        void* n = link_of(p, off)->next;
        link->next = n;
        link_of(p, off)->next = elem;
        if (n != nullptr)
            link_of(n, off)->prev = elem;
    } else if (link->next != nullptr) {
        void* n = link->next;
        void* p = link_of(n, off)->prev;
        link->prev = p;
        link_of(n, off)->prev = elem;
        if (p != nullptr)
            link_of(p, off)->next = elem;
    }
}

void ut_remove_from_lst_ex(void* elem, ut_link* link, ut_lst* head, const char* file, int line) {
    if (elem == nullptr) {
        os_report(MODULE, __LINE__, "ut_remove_from_lst - elem is NULL (%s:%d)", base_name(file), line);
        return;
    }
    if (link == nullptr) {
        os_report(MODULE, __LINE__, "ut_remove_from_lst - elem_link NULL (%s:%d)", base_name(file), line);
        return;
    }
    std::ptrdiff_t off = offset_of(elem, link);
    void* p = link->prev;
    void* n = link->next;
    if (head != nullptr) {
        // Equal ends mean one member or none, and both ends are cleared without comparing elem, so
        // the element must really belong to this list. On the paths with a head the removed
        // element's own link keeps its old values.
        if (head->first == head->last) {
            head->first = head->last = nullptr;
        } else if (elem == head->first) {
            head->first = n;
            if (n != nullptr)
                link_of(n, off)->prev = nullptr;
        } else if (elem == head->last) {
            head->last = p;
            if (p != nullptr)
                link_of(p, off)->next = nullptr;
        } else {
            if (p != nullptr)
                link_of(p, off)->next = n;
            if (n != nullptr)
                link_of(n, off)->prev = p;
        }
        return;
    }
    if (p != nullptr)
        link_of(p, off)->next = n;
    if (n != nullptr)
        link_of(n, off)->prev = p;
    // Without a head the link is cleared, which also keeps a later headless add from taking old
    // neighbours for an insert position.
    link->prev = link->next = nullptr;
}

void ut_verify_lst(ut_lst* head, std::size_t link_off, ut_check_fn check, const char* name) {
    auto off = static_cast<std::ptrdiff_t>(link_off);
    void* prev = nullptr;
    int pos = 0;
    for (void* e = head->first; e != nullptr; e = link_of(e, off)->next) {
        ++pos;
        // Each member's prev must name the member just visited. This also ends the walk when a
        // next pointer loops back, since a member reached a second time comes from a different
        // predecessor. Positions in the report count from 1, and the walk stops at the first bad
        // member.
        if (link_of(e, off)->prev != prev || (check != nullptr && !check(e))) {
            os_report(MODULE, __LINE__, "link verify - bad element (#%d) of %s", pos, name);
            return;
        }
        prev = e;
    }
    // For an empty list prev is still null here, so last must be null too.
    if (prev != head->last)
        os_report(MODULE, __LINE__, "link verify - bad last element of %s", name);
}

// ---------------------------------------------------------------------------
// Restore areas.
// ---------------------------------------------------------------------------

void ut_add_reset(uint32_t level, void* dest, const void* src, uint8_t size) {
    // A level outside the trap table or an empty area is ignored without a report.
    if (level >= TRAP_LEVELS || size == 0)
        return;
    mm_pool* pool = mm_create_pool(RESET_POOL_NAME, com->sess_scope);
    auto* e = static_cast<reset_entry*>(mm_alloc(pool, sizeof(reset_entry)));
    e->dest = dest;
    e->size = size;
    e->copy = static_cast<uint8_t*>(mm_alloc(pool, size));
    // The bytes saved are those of src at this moment, which need not be what dest holds. They are
    // written to dest when the level is cleaned up.
    std::memcpy(e->copy, src, size);
    e->link = ut_link{};
    // Adding at the tail keeps the list in order of registration, which the backward walk in
    // ut_level_cleanup relies on.
    ut_add_to_lst(e, &e->link, &com->trap[level].restore);
}

// Restores the level's areas newest first (so the oldest copy of an area
// is the one that stays), frees them, then releases the level's windows,
// queries, files and pools.
void ut_level_cleanup(com_trap_frame* frame, uint32_t level) {
    for (auto* e = static_cast<reset_entry*>(frame->restore.last); e != nullptr;
         e = static_cast<reset_entry*>(e->link.prev))
        std::memcpy(e->dest, e->copy, e->size);
    // Freeing waits until every area is restored, because the walk above still reads the entries'
    // links. The loop ends because each removal moves first on to the next entry.
    while (frame->restore.first != nullptr) {
        auto* e = static_cast<reset_entry*>(frame->restore.first);
        ut_remove_from_lst(e, &e->link, &frame->restore);
        // The copy is a block of its own and its address is in the entry, so it must go first.
        mm_free(e->copy);
        mm_free(e);
    }
    os_up.close_windows(level);
    os_up.clear_queries(level);
    os_up.close_files(level);
    mm_free_scope(level);
}

// ---------------------------------------------------------------------------
// Fixed-width text.
// ---------------------------------------------------------------------------

std::size_t ut_buflen(const void* field, std::size_t width) {
    // Only blanks are trimmed, not NULs. "AB  " with width 4 gives 2, and an all-blank or
    // zero-width field gives 0.
    const char* s = static_cast<const char*>(field);
    while (width > 0 && s[width - 1] == ' ')
        --width;
    return width;
}

// Text longer than the field is cut, and no terminating NUL is written: "AB" in a width of 4
// becomes "AB" and two blanks.
void ut_cpy_fill(void* field, const char* text, std::size_t width) {
    char* d = static_cast<char*>(field);
    std::size_t n = 0;
    while (n < width && text[n] != '\0') {
        d[n] = text[n];
        ++n;
    }
    std::memset(d + n, ' ', width - n);
}

// Trailing blanks are dropped before centring, leading ones count as text. The bytes around the
// text are not touched, so the caller blanks the field beforehand. Three characters in a width of
// 10 start at offset 3, as (10 - 3) / 2 rounds down, leaving four columns on the right.
void ut_cpy_ctr(void* field, std::size_t width, const void* text, std::size_t len) {
    len = ut_buflen(text, len);
    if (len > width)
        len = width;
    std::memcpy(static_cast<char*>(field) + (width - len) / 2, text, len);
}

// Copies at most room bytes and returns how many, without padding or a terminator. An unknown mode
// is reported, copies nothing and returns 0.
std::size_t cpy_case(char mode, void* dest, std::size_t room, const void* src, std::size_t len) {
    std::size_t n = std::min(room, len);
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    switch (mode) {
    // This mode copies the bytes unchanged.
    case 'U': std::memmove(d, s, n); break;
    case 'L':
        for (std::size_t i = 0; i < n; ++i)
            d[i] = static_cast<unsigned char>(std::tolower(s[i]));
        break;
    // Only the first byte of the whole text keeps its case, not the first of each word: "NEW YORK"
    // becomes "New york".
    case 'C':
        for (std::size_t i = 0; i < n; ++i)
            d[i] = i == 0 ? s[i] : static_cast<unsigned char>(std::tolower(s[i]));
        break;
    default: os_report(MODULE, __LINE__, "cpy_case() - bad cnv type"); return 0;
    }
    return n;
}

// A width of 0 counts as a match.
int ut_is_all(const void* field, int byte, std::size_t width) {
    const auto* s = static_cast<const unsigned char*>(field);
    for (std::size_t i = 0; i < width; ++i)
        if (s[i] != static_cast<unsigned char>(byte))
            return 0;
    return 1;
}

// With a count of 0 the area is not looked at.
const void* ut_memchr(const void* area, int byte, uint32_t count) {
    return count == 0 ? nullptr : std::memchr(area, byte, count);
}

const void* ut_find_chr(int byte, const void* area, uint16_t count) {
    return count == 0 ? nullptr : std::memchr(area, byte, count);
}

// Grows a buffer of the general pool; the old content is not kept.
void ut_ensure_buf(len_buf* buf, uint16_t size) {
    if (buf->text != nullptr && buf->len >= size)
        return;
    if (buf->text != nullptr)
        mm_free(buf->text);
    // A size of 0 still allocates one byte, so text is set, while len records 0.
    buf->text = static_cast<char*>(mm_alloc(mm_gen_pool(), size == 0 ? 1 : size));
    buf->len = size;
}

// Digits are laid from the right with leading zeros, and high digits that do not fit are lost: 42
// in width 5 gives 00042, 12345 in width 3 gives 345. Ten digits hold the largest 32-bit number,
// so a greater width fills just the first ten bytes.
void ut_num_digits(void* field, int width, uint32_t number) {
    char* d = static_cast<char*>(field);
    if (width > 10)
        width = 10;
    for (int i = width - 1; i >= 0; --i) {
        d[i] = static_cast<char>('0' + number % 10);
        number /= 10;
    }
}

// ---------------------------------------------------------------------------
// Rectangles.
// ---------------------------------------------------------------------------

int ut_split_rect(const ut_point* tl1, const ut_point* br1, const ut_point* tl2, const ut_point* br2,
                  ut_split* out) {
    // Corners are inclusive, so rectangles sharing a single cell do overlap. When they do not, 0
    // is returned and out is not written.
    if (br2->row < tl1->row || br2->col < tl1->col || tl2->row > br1->row || tl2->col > br1->col)
        return 0;
    // Entry 0 is the intersection. Entries 1 to count are the parts of the second rectangle
    // outside the first, at most four, so count leaves out entry 0.
    out->count = 0;
    out->tl[0] = {std::max(tl1->row, tl2->row), std::max(tl1->col, tl2->col)};
    out->br[0] = {std::min(br1->row, br2->row), std::min(br1->col, br2->col)};
    auto add = [&](int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
        ++out->count;
        out->tl[out->count] = {r1, c1};
        out->br[out->count] = {r2, c2};
    };
    // The strips above and below take the second rectangle's full width, and the side strips only
    // the rows of the intersection, so no cell is covered twice. With (5,5)-(10,10) and
    // (3,3)-(7,12) the intersection is (5,5)-(7,10), and the parts are (3,3)-(4,12), (5,3)-(7,4)
    // and (5,11)-(7,12).
    if (tl2->row < tl1->row)
        add(tl2->row, tl2->col, tl1->row - 1, br2->col);
    if (br2->row > br1->row)
        add(br1->row + 1, tl2->col, br2->row, br2->col);
    int32_t top = out->tl[0].row, bottom = out->br[0].row;
    if (tl2->col < tl1->col)
        add(top, tl2->col, bottom, tl1->col - 1);
    if (br2->col > br1->col)
        add(top, br1->col + 1, bottom, br2->col);
    return 1;
}

// ---------------------------------------------------------------------------
// The date mask of an application version.
// ---------------------------------------------------------------------------

void ut_get_date_msk(const char* ap, const char* ver, char* mask60) {
    if (ap == nullptr) {
        os_report(MODULE, __LINE__, "ut_get_date_msk - missing ap");
        return;
    }
    if (ver == nullptr) {
        os_report(MODULE, __LINE__, "ut_get_date_msk - missing ver");
        return;
    }
    if (mask60 == nullptr) {
        os_report(MODULE, __LINE__, "ut_get_date_msk - missing date_msk");
        return;
    }
    // BLANK_MSK reads com->blanks, so this test must come before the first use of it. After any of
    // these reports the caller's mask is unchanged.
    if (com == nullptr) {
        os_report(MODULE, __LINE__, "ut_get_date_msk - missing com");
        return;
    }
    // The first mask that is set wins: the application version's, then the system parameters',
    // then the one in com, then the built-in text. A missing record counts like a blank mask. The
    // result is 60 bytes without a terminator.
    if (const uint8_t* a = dict_read.dap(ap, ver); a != nullptr && !BLANK_MSK(a + appl_rec::date_mask.off)) {
        std::memcpy(mask60, a + appl_rec::date_mask.off, appl_rec::date_mask.len);
        return;
    }
    if (const uint8_t* s = dict_read.dsysparm(); s != nullptr && !BLANK_MSK(s + sysparm_rec::date_mask.off)) {
        std::memcpy(mask60, s + sysparm_rec::date_mask.off, sysparm_rec::date_mask.len);
        return;
    }
    if (!BLANK_MSK(com->date_mask)) {
        std::memcpy(mask60, com->date_mask, 60);
        return;
    }
    ut_cpy_fill(mask60, "06/05/0807 04:03 ~AU", 60);
}

// ---------------------------------------------------------------------------
// Hex dump.
// ---------------------------------------------------------------------------

void ut_hex_dump(FILE* f, const void* area, std::size_t len) {
    if (f == nullptr)
        f = stdout;
    const auto* b = static_cast<const unsigned char*>(area);
    std::fprintf(f, "        %s\n", "  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
    for (std::size_t off = 0; off < len; off += 16) {
        std::size_t n = std::min<std::size_t>(16, len - off);
        std::fprintf(f, "%6X   ", static_cast<unsigned>(off));
        for (std::size_t i = 0; i < n; ++i)
            std::fprintf(f, "%02x ", b[off + i]);
        // A short last row is padded with three blanks per missing byte so that its text column
        // lines up: 20 bytes leave 4 in the second row and 12 gaps.
        for (std::size_t i = n; i < 16; ++i)
            std::fputs("   ", f);
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char c = b[off + i];
            std::fputc(c >= 0x20 && c <= 0x7E ? c : '.', f);
        }
        std::fputc('\n', f);
    }
}

// The cast matters because toupper is undefined for negative values, which a plain char above 0x7F
// can have.
int ut_upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// All blanks or all NULs count as not set, a mixture of the two does not. com must exist.
bool BLANK_MSK(const void* mask60) {
    return std::memcmp(mask60, com->blanks, 60) == 0 || ut_is_all(mask60, 0, 60);
}

// Exactly three bytes are compared, case included, so ap needs no terminator.
bool IS_BOB_AP(const char* ap) {
    static const char* const bob[] = {"0AD", "0SU", "0DF", "0SA", "0DB", "SQL", "1LT", "0RG", "0LA"};
    for (const char* b : bob)
        if (std::memcmp(ap, b, 3) == 0)
            return true;
    return false;
}

// Four blanks mean no value and give -1. Otherwise the digits are joined and other characters
// skipped, so "1A2 " gives 12 and a text without digits gives 0. The result lies between -1 and
// 9999.
int32_t ut_xlate_secr(const char* text4) {
    if (std::memcmp(text4, "    ", 4) == 0)
        return -1;
    int32_t v = 0;
    for (int i = 0; i < 4; ++i)
        if (text4[i] >= '0' && text4[i] <= '9')
            v = v * 10 + (text4[i] - '0');
    return v;
}

// ---------------------------------------------------------------------------
// Fixed-width text table.
// ---------------------------------------------------------------------------

void ut_tbl_alloc(ut_text_table* t, mm_pool* pool, int rows, int cols) {
    // An earlier text pointer is overwritten, not freed, so a table in use goes through
    // ut_tbl_free first. Rows lie one after another without terminators.
    t->rows = rows;
    t->cols = cols;
    t->text = static_cast<char*>(mm_alloc(pool, static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)));
    std::memset(t->text, ' ', static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
}

void ut_tbl_center(ut_text_table* t, int row, const char* text, std::size_t len) {
    if (row < 0 || row >= t->rows)
        return;
    ut_cpy_ctr(t->text + static_cast<std::size_t>(row) * static_cast<std::size_t>(t->cols),
               static_cast<std::size_t>(t->cols), text, len);
}

void ut_tbl_put(ut_text_table* t, int row, int col, const char* text, std::size_t len) {
    if (row < 0 || row >= t->rows || col < 0 || col >= t->cols)
        return;
    // Text is cut at the right edge and never runs into the next row: in 80 columns, 10 characters
    // at column 75 leave 5.
    std::size_t room = static_cast<std::size_t>(t->cols - col);
    std::memcpy(t->text + static_cast<std::size_t>(row) * static_cast<std::size_t>(t->cols) + col, text,
                std::min(room, len));
}

void ut_tbl_free(ut_text_table* t) {
    if (t->text != nullptr)
        mm_free(t->text);
    *t = ut_text_table{};
}

// ---------------------------------------------------------------------------
// Passwords.
//
// The stored form is the clear password blank-filled to 30 bytes, its first
// 29 bytes XOR-ed with a key made from the user id, the last byte holding
// which of two key derivations was used (1 or 2), and the 30 bytes then put
// in the order of one of two permutations, chosen by the user id.  The
// password itself is never written anywhere else.
// ---------------------------------------------------------------------------

namespace {
// Derivation 1 joins the low halves of the first two characters, and can be 0, as for a blank user
// id. Derivation 2 mixes the third character with the high half of the first and replaces 0, so it
// never returns 0. For "ABC" they give 0x12 and 0x6E.
uint8_t pass_key(const char* uid, int flag) {
    auto u = [&](int i) { return static_cast<uint8_t>(uid[i]); };
    if (flag == 1)
        return static_cast<uint8_t>(((u(0) & 0x0F) << 4) | (u(1) & 0x0F));
    uint8_t k = static_cast<uint8_t>((((u(2) & 0x0F) << 4) | (u(0) >> 4)) ^ 0x5A);
    return k != 0 ? k : 0xA5;
}

// Position of byte i of the unpermuted form in the stored field.
std::size_t pass_pos(const char* uid, std::size_t i) {
    // Neither 11 nor 7 shares a factor with 30, so the 30 positions are all different and no byte
    // is overwritten. For an odd third character bytes 0, 1, 2 and 3 go to 3, 14, 25 and 6.
    if (static_cast<uint8_t>(uid[2]) & 1)
        return (i * 11 + 3) % UT_PASS_LEN;
    return (i * 7) % UT_PASS_LEN;
}

}  // namespace

void ut_scramble_pass(uint8_t* stored30, const char* user_id, const char* clear, std::size_t len) {
    uint8_t b[UT_PASS_LEN];
    std::memset(b, ' ', UT_PASS_LEN);
    // Characters past the 29th are dropped, as the last byte is kept for the derivation number.
    std::memcpy(b, clear, std::min(len, UT_PASS_LEN - 1));
    // A key of 0 would leave the XOR without effect, so the second derivation takes over then.
    int flag = pass_key(user_id, 1) != 0 ? 1 : 2;
    uint8_t key = pass_key(user_id, flag);
    for (std::size_t i = 0; i < UT_PASS_LEN - 1; ++i)
        b[i] ^= key;
    // The number is stored without the XOR, because ut_unscramble_pass must read it before it can
    // form the key.
    b[UT_PASS_LEN - 1] = static_cast<uint8_t>(flag);
    for (std::size_t i = 0; i < UT_PASS_LEN; ++i)
        stored30[pass_pos(user_id, i)] = b[i];
}

std::size_t ut_unscramble_pass(char* out, std::size_t width, const char* user_id, const uint8_t* stored,
                               std::size_t stored_len) {
    // Blanking first means that every early return of 0 leaves an empty field behind.
    std::memset(out, ' ', width);
    // A field never set (blanks or NULs) holds the empty password.
    if (stored_len < UT_PASS_LEN || ut_is_all(stored, ' ', UT_PASS_LEN) || ut_is_all(stored, 0, UT_PASS_LEN))
        return 0;
    uint8_t b[UT_PASS_LEN];
    // This undoes the permutation with the same user id that was used for storing, so a changed id
    // needs the password stored again.
    for (std::size_t i = 0; i < UT_PASS_LEN; ++i)
        b[i] = stored[pass_pos(user_id, i)];
    int flag = b[UT_PASS_LEN - 1];
    if (flag != 1 && flag != 2)
        return 0;
    uint8_t key = pass_key(user_id, flag);
    char clear[UT_PASS_LEN - 1];
    for (std::size_t i = 0; i < UT_PASS_LEN - 1; ++i)
        clear[i] = static_cast<char>(b[i] ^ key);
    // Blank fill and the password's own trailing blanks look alike here, and both are dropped. The
    // result is cut to width, and the returned length excludes the fill.
    std::size_t n = ut_buflen(clear, UT_PASS_LEN - 1);
    std::memcpy(out, clear, std::min(n, width));
    return std::min(n, width);
}

int pl_gen_nam(uint32_t, const uint8_t* stamp8, char* name8) {
    static const char alphabet[] = "BCDFGHJKLMNPQRSTVWXYZ0123456789";
    const uint32_t d = get_u32(stamp8, 0), h = get_u32(stamp8, 4);
    // The day number is reduced to 0 to 36499, so names can repeat after 36500 days.
    const uint32_t r = d % 36500;
    name8[0] = alphabet[r % 31];
    name8[1] = alphabet[(r / 31) % 31];
    // The first two characters used up r modulo 961. The remaining quotient, 0 to 37, is joined
    // with the hundredths. With h below 8640000 the value is at most 328319999, which fits the six
    // base-31 characters left, so different pairs of r and h give different names.
    uint64_t v = static_cast<uint64_t>(r / 961) * 8640000 + h;
    for (int k = 0; k < 5; ++k) {
        name8[2 + k] = alphabet[v % 31];
        v /= 31;
    }
    // The name fills all eight bytes with no terminator. Day 719159 with hundredths 0 gives r =
    // 25659 and v = 224640000, hence "10YTVK5K".
    name8[7] = alphabet[v % 31];
    return 1;
}
