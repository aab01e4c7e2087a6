// Shared helpers: type tests, instruction helpers, default records, list
// nodes and the report of a failed open.  The file descriptor initialisers
// and the file catalogue are in files/initfdb.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "values/cv.h"

namespace {
const char* const MODULE = "MACROS";
}  // namespace

// ---------------------------------------------------------------------------
// Type tests and packed digits.
// ---------------------------------------------------------------------------

bool IS_ELEM_ALP(uint8_t type) { return type == 1 || type == 2 || type == 13; }

bool IS_ELEM_DATE(uint8_t type) {
    switch (type) {
    case 3: case 4: case 6: case 7: case 9: case 10: case 15: return true;
    default: return false;
    }
}

bool IS_ELEM_NUM(uint8_t type) { return type == 5 || type == 8 || type == 12; }

bool IS_ELEM_LOG(uint8_t type) { return type == 11; }

bool IS_DIFF_PROC(const char* own_ap, const char* own_name30, const char* ref_ap, const char* ref_name30) {
    if (ut_is_all(ref_name30, ' ', 30))
        return false;
    return std::memcmp(own_name30, ref_name30, 30) != 0 || std::memcmp(own_ap, ref_ap, 3) != 0;
}

void PD_DIGITS(const uint8_t* pd, uint16_t n, uint16_t* out) {
    if (n == 0) {
        *out = 0;
        return;
    }
    int digits = 2 * n - 1;
    // The last byte is never a leading zero byte: it holds the sign.
    uint16_t i = 0;
    while (i + 1 < n && pd[i] == 0) {
        digits -= 2;
        ++i;
    }
    if ((pd[i] >> 4) == 0)
        --digits;
    *out = static_cast<uint16_t>(digits);
}

// ---------------------------------------------------------------------------
// Instruction helpers.
// ---------------------------------------------------------------------------

void NEXT_INST(uint16_t len, uint8_t*& ip) { ip += (static_cast<std::size_t>(len) + 3) & ~static_cast<std::size_t>(3); }

void SET_TF_FLAG(uint32_t value, uint32_t k, uint32_t& truth) {
    // k is even, 2 to 10 for the five truth levels; a cell must fit the word.
    if (k < 2 || k > 32)
        return;
    const uint32_t pos = k - 2;
    const uint32_t below = (uint32_t{1} << pos) - 1;
    truth = (truth & ~(uint32_t{3} << pos)) | ((value & 3) << pos) | below;
}

// ---------------------------------------------------------------------------
// Default records.
// ---------------------------------------------------------------------------

namespace {
// Window item record: the item's place, then its conversion block in the
// stored form of cnv_rec (from 12), then the window manager's bytes.
namespace itm_dflt {
constexpr std::size_t row = 4, col = 8;        // u32
constexpr std::size_t stype = 30;              // storage type, 1 alphanumeric
constexpr std::size_t rows = 36;               // u32
constexpr std::size_t b50 = 50, b51 = 51, b113 = 113;
constexpr Field text{52, 60};                  // the 60-character text
constexpr std::size_t width = 192;             // u32 screen width
constexpr std::size_t convert = 212;           // 1: convert when written
}  // namespace itm_dflt
static_assert(fields_fit(ITM_REC_LEN, {u32_at(itm_dflt::row), u32_at(itm_dflt::col), u8_at(itm_dflt::stype),
                                       u32_at(itm_dflt::rows), u8_at(itm_dflt::b50), u8_at(itm_dflt::b51),
                                       u8_at(itm_dflt::b113), itm_dflt::text, u32_at(itm_dflt::width),
                                       u8_at(itm_dflt::convert)}));

// Characteristic record.
namespace chr_dflt {
constexpr std::size_t a1 = 8, one = 12, b = 16, a2 = 32;  // u32
}  // namespace chr_dflt
static_assert(fields_fit(CHR_REC_LEN, {u32_at(chr_dflt::a1), u32_at(chr_dflt::one), u32_at(chr_dflt::b),
                                       u32_at(chr_dflt::a2)}));
}  // namespace

void INIT_ALP_ELEM(uint8_t* e, uint16_t len) {
    std::memset(e, 0, elem_rec::size);
    e[elem_rec::name_class] = '0';
    put_u16(e, elem_rec::length, len);
    e[elem_rec::type] = 1;
    e[elem_rec::null_text] = ' ';
    std::memset(e + elem_rec::mask1, ' ', elem_rec::mask_len);
    std::memset(e + elem_rec::mask2, ' ', elem_rec::mask_len);
    e[elem_rec::alp_option] = 2;
    e[elem_rec::fill] = ' ';
}

void INIT_NUM_ELEM(uint8_t* e, uint16_t len, uint8_t digits) {
    e[elem_rec::name_class] = '0';
    put_u16(e, elem_rec::length, len);
    e[elem_rec::num_flag] = 0;
    e[elem_rec::type] = 5;
    put_blanks(e, elem_rec::num_text);
    put_text(e, elem_rec::mask2, elem_rec::mask_len, "-9999999999");
    std::memcpy(e + elem_rec::mask1, e + elem_rec::mask2, elem_rec::mask_len);
    // The token width is a u16: both bytes go, or a stale high byte would
    // make the element token-coded in a record that was not cleared.
    put_u16(e, elem_rec::tok_width, 0);
    e[elem_rec::alp_option] = 2;
    put_u16(e, elem_rec::just, 0);
    e[elem_rec::fill] = ' ';
    e[elem_rec::wrap] = 0;
    e[elem_rec::is_signed] = '1';
    e[elem_rec::hi] = digits;
    e[elem_rec::lo] = 0;
}

void BLANK_ITM(uint8_t* itm) {
    std::memset(itm, 0, ITM_REC_LEN);
    put_u32(itm, itm_dflt::row, 1);
    put_u32(itm, itm_dflt::col, 1);
    itm[itm_dflt::stype] = 1;
    put_u32(itm, itm_dflt::rows, 1);
    itm[itm_dflt::b50] = 1;
    itm[itm_dflt::b51] = ' ';
    itm[itm_dflt::b113] = 1;
    itm[itm_dflt::convert] = 1;
}

uint32_t itm_screen_width = ITM_DEFAULT_WIDTH;

void BLANK_ITM_NAM(uint8_t* itm) {
    BLANK_ITM(itm);
    put_blanks(itm, itm_dflt::text);
    put_u32(itm, itm_dflt::width, itm_screen_width);
}

void CLEAR_CHR(uint8_t* chr) {
    std::memset(chr, 0, CHR_REC_LEN);
    put_u32(chr, chr_dflt::one, 1);
}

void SET_CHR_RANGE(uint8_t* chr, uint32_t a, uint32_t b) {
    put_u32(chr, chr_dflt::a1, a);
    put_u32(chr, chr_dflt::a2, a);
    put_u32(chr, chr_dflt::b, b);
}

void INIT_WND_DEF(wnd_def* w, int32_t row, int32_t col, int32_t rows, int32_t cols, uint8_t flags) {
    *w = wnd_def{};
    w->row = row;
    w->col = col;
    w->rows = rows;
    w->cols = cols;
    w->reg_rows = rows;
    w->reg_cols = cols;
    w->flags = flags;
}

// ---------------------------------------------------------------------------
// Lists and blanks.
// ---------------------------------------------------------------------------

lst_node* NEW_LST_NODE(mm_pool* pool, ut_lst* list, const uint8_t* stmt_rec) {
    lst_node* n = new (mm_alloc(pool, sizeof(lst_node))) lst_node{};
    n->rec = static_cast<uint8_t*>(mm_alloc(pool, STMT_REC_LEN));
    std::memcpy(n->rec, stmt_rec, STMT_REC_LEN);
    ut_add_to_lst(n, &n->link, list);
    return n;
}

void FREE_LST_NODE(ut_lst* list, lst_node* node) {
    ut_remove_from_lst(node, &node->link, list);
    mm_free(node->rec);
    mm_free(node);
}

void SET_BLANKS(void* area, std::size_t n) { std::memset(area, ' ', n); }

// ---------------------------------------------------------------------------
// Debug aids.
// ---------------------------------------------------------------------------

void CHECK_FI(int result, const fdb* f, const char* label) {
    if (result != 0)
        return;
    std::printf("CHECK_FI - %s\n", label);
    if (std::memcmp(f->ap, "0AD", 3) == 0) {
        std::printf("SRC AP : %.*s\nSRC VER: %.*s\nNAME   : %.*s\n", 3, f->src_ap, 2, f->src_ver, 8, f->name);
    } else if (std::memcmp(f->ap, "0LA", 3) == 0 || std::memcmp(f->ap, "0SA", 3) == 0) {
        std::printf("AP  : %.*s\nVER : %.*s\nNAME: %.*s\n", 3, f->ap, 2, f->ver, 8, f->name);
    } else {
        std::printf("DB  : %.*s\nAP  : %.*s\nVER : %.*s\nNAME: %.*s\n", 3, f->db, 3, f->ap, 2, f->ver, 8, f->name);
        std::fflush(stdout);
        std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", ss_msg(static_cast<int>(f->status)));
        os_sys_err(MODULE, __LINE__);
        return;
    }
    std::fflush(stdout);
}
