// Conversion items, conversion blocks and the conversion dispatch.
#include <cstdlib>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/dictrd.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "values/cv.h"

// Converts values between their stored form and the display text of screen items. cv_bld_sitm
// gathers the design data of an element, and of an item if there is one, into an sitm; cv_cmpl
// compiles that into a cnv_blk. The owner then sets the block's value and display pointers, after
// which cv_itoe writes the text from the value and cv_etoi takes the text back, each branching on
// the kind of the element type. The editing calls at the end shift the text of alpha blocks in
// place and convert it again. The session pool, the scratch buffer and the table cv_up are shared
// state, set up by cv_init.
bool cv_sw_184 = true;
// Like cv_sw_184, true until cv_init finds its environment variable set.
bool cv_sw_200 = true;

namespace {
const char* const MODULE = "CV";
constexpr char CV_POOL_NAME[] = " CV_POOL   ";

mm_pool* cv_pool = nullptr;
// Value of mm_epoch() when cv_pool was created. A different value now means the pool and the
// scratch pointer must not be used any more.
uint32_t cv_pool_epoch = 0;
char* scratch = nullptr;  // copy of the display text while cv_itoe looks for a change
std::size_t scratch_size = 0;

// The element types fall into these kinds, and each kind has its own compile, store and conversion
// routines. A new type must be added to kind_of, or it counts as none.
enum class kind { none, alpha, date, numeric, logic };

// An unknown type gives none: cv_cmpl then refuses the item, and the conversions end with
// CV_ST_BAD_TYPE.
kind kind_of(uint8_t type) {
    switch (type) {
    case ET_ALPHA:
    case ET_ALPHA_GROUP: return kind::alpha;
    case ET_DATE_DOY:
    case ET_DATE:
    case ET_DATE_ORD:
    case ET_DATE_DAYS:
    case ET_DATE_PD_DOY:
    case ET_DATE_PD:
    case ET_DATE_UNIV: return kind::date;
    case ET_BINARY:
    case ET_PACKED:
    case ET_PACKED_SCALE: return kind::numeric;
    case ET_LOGIC: return kind::logic;
    default: return kind::none;
    }
}

// Both 0 and 32767 mean that no size was given; cv_bld_sitm turns a 0 in the item record into
// 32767.
bool given(uint32_t v) { return v != 0 && v != 32767; }

// Returns a buffer of at least n bytes that stays valid until a later call needs more or the epoch
// changes. It only grows, and the old content is not carried over.
char* ensure_scratch(std::size_t n) {
    // After an epoch change the old scratch pointer is dropped without mm_free, because it came
    // from the earlier pool.
    if (cv_pool == nullptr || cv_pool_epoch != mm_epoch()) {
        cv_pool = mm_create_pool(CV_POOL_NAME, com->sess_scope);
        cv_pool_epoch = mm_epoch();
        scratch = nullptr;
        scratch_size = 0;
    }
    if (n > scratch_size) {
        if (scratch != nullptr)
            mm_free(scratch);
        scratch = static_cast<char*>(mm_alloc(cv_pool, n));
        scratch_size = n;
    }
    return scratch;
}

// Character i of the display text read as one stream of rows.
char& ext_at(cnv_blk* b, uint32_t i) { return b->ext[(i / b->width) * b->stride + i % b->width]; }

// Guards the editing calls. A width of 0 is refused because ext_at divides by it, and a missing
// display text because ext_at reads through it; both give the same status as a wrong type.
bool is_alpha_block(cnv_blk* b) {
    if (kind_of(b->type) == kind::alpha && b->width != 0 && b->ext != nullptr)
        return true;
    b->status = CV_ST_NOT_ALPHA;
    return false;
}
}  // namespace

// ---------------------------------------------------------------------------
// Stored forms.
// ---------------------------------------------------------------------------

namespace {
// The stored forms, one entry per member; store and load walk the same list.
namespace so = sitm_rec;
// A member left out of this list is lost when an item is stored and loaded again.
constexpr MemberField<sitm> sitm_image[] = {
    member_at<&sitm::type>(so::type),
    member_at<&sitm::len>(so::len),
    member_at<&sitm::entry>(so::entry),
    member_at<&sitm::row>(so::row),
    member_at<&sitm::col>(so::col),
    member_at<&sitm::attr>(so::attr),
    member_at<&sitm::elem_mask>(so::elem_mask),
    member_at<&sitm::disp_mask>(so::disp_mask),
    member_at<&sitm::fill>(so::fill),
    member_at<&sitm::just>(so::just),
    member_at<&sitm::wrap>(so::wrap),
    member_at<&sitm::alp_disp>(so::alp_disp),
    member_at<&sitm::alp_attr>(so::alp_attr),
    member_at<&sitm::rows>(so::rows),
    member_at<&sitm::width>(so::width),
    member_at<&sitm::tok_kind>(so::tok_kind),
    member_at<&sitm::tok_len>(so::tok_len),
    member_at<&sitm::tok_name>(so::tok_name),
    member_at<&sitm::tok_ap>(so::tok_ap),
    member_at<&sitm::hi>(so::hi),
    member_at<&sitm::lo>(so::lo),
    member_at<&sitm::extra>(so::extra),
    member_at<&sitm::is_signed>(so::is_signed),
    member_at<&sitm::mask_from_elem>(so::mask_from_elem),
    member_at<&sitm::null_value>(so::null_value),
    member_at<&sitm::blank_zero>(so::blank_zero),
    member_at<&sitm::blank_ok>(so::blank_ok),
    member_at<&sitm::tok_text>(so::tok_text),
    member_at<&sitm::tok_check>(so::tok_check),
    member_at<&sitm::num_default>(so::num_default),
};
static_assert(members_fit(so::size, sitm_image));

namespace ao = cnv_rec::alp;
// The alpha, date and numeric lists lay out the same area bytes of a stored block. Which list
// applies depends on the element type alone, so each is checked against area_size.
constexpr MemberField<cv_alpha_area> alpha_image[] = {
    member_at<&cv_alpha_area::direct_mask>(ao::direct_mask),
    member_at<&cv_alpha_area::display_only>(ao::display_only),
    member_at<&cv_alpha_area::format>(ao::format),
    member_at<&cv_alpha_area::fill>(ao::fill),
    member_at<&cv_alpha_area::mask>(ao::mask),
    member_at<&cv_alpha_area::one>(ao::one),
    member_at<&cv_alpha_area::tok_no>(ao::tok_no),
    member_at<&cv_alpha_area::tok_kind>(ao::tok_kind),
    member_at<&cv_alpha_area::tok_ap>(ao::tok_ap),
    member_at<&cv_alpha_area::tok_name>(ao::tok_name),
    member_at<&cv_alpha_area::attr>(ao::attr),
    member_at<&cv_alpha_area::tok_text>(ao::tok_text),
    member_at<&cv_alpha_area::tok_check>(ao::tok_check),
    member_at<&cv_alpha_area::fld_ap>(ao::fld_ap),
    member_at<&cv_alpha_area::fld_ver>(ao::fld_ver),
    member_at<&cv_alpha_area::fld_name>(ao::fld_name),
    member_at<&cv_alpha_area::base_ap>(ao::base_ap),
    member_at<&cv_alpha_area::derived_ap>(ao::derived_ap),
    member_at<&cv_alpha_area::xlate_kind>(ao::xlate_kind),
};
static_assert(members_fit(cnv_rec::area_size, alpha_image));

namespace dao = cnv_rec::dat;
constexpr MemberField<cv_date_area> date_image[] = {
    member_at<&cv_date_area::st_mask>(dao::st_mask),
    member_at<&cv_date_area::st_len>(dao::st_len),
    member_at<&cv_date_area::st_doy>(dao::st_doy),
    member_at<&cv_date_area::st_h24>(dao::st_h24),
    member_at<&cv_date_area::dp_mask>(dao::dp_mask),
    member_at<&cv_date_area::dp_len>(dao::dp_len),
    member_at<&cv_date_area::dp_doy>(dao::dp_doy),
    member_at<&cv_date_area::dp_h24>(dao::dp_h24),
    member_at<&cv_date_area::hi>(dao::hi),
    member_at<&cv_date_area::lo>(dao::lo),
    member_at<&cv_date_area::entry>(dao::entry),
};
static_assert(members_fit(cnv_rec::area_size, date_image));

namespace no = cnv_rec::num;
constexpr MemberField<cv_num_area> num_image[] = {
    member_at<&cv_num_area::form>(no::form),
    member_at<&cv_num_area::digits>(no::digits),
    member_at<&cv_num_area::int_digits>(no::int_digits),
    member_at<&cv_num_area::decimals>(no::decimals),
    member_at<&cv_num_area::null_value>(no::null_value),
    member_at<&cv_num_area::is_signed>(no::is_signed),
    member_at<&cv_num_area::mask>(no::mask),
    member_at<&cv_num_area::mask_len>(no::mask_len),
    member_at<&cv_num_area::positions>(no::positions),
    member_at<&cv_num_area::int_pos>(no::int_pos),
    member_at<&cv_num_area::dec_pos>(no::dec_pos),
    member_at<&cv_num_area::right_align>(no::right_align),
    member_at<&cv_num_area::sign_form>(no::sign_form),
    member_at<&cv_num_area::currency>(no::currency),
    member_at<&cv_num_area::has_point>(no::has_point),
    member_at<&cv_num_area::has_commas>(no::has_commas),
    member_at<&cv_num_area::lit>(no::lit),
    member_at<&cv_num_area::text_value>(no::text_value),
    member_at<&cv_num_area::blank_zero>(no::blank_zero),
    member_at<&cv_num_area::minus_after>(no::minus_after),
    member_at<&cv_num_area::num_default>(no::num_default),
};
static_assert(members_fit(cnv_rec::area_size, num_image));

// The value and display pointers are not part of the stored form: their
// slots are written as 0, and a loaded block has none until its owner sets
// them.
namespace co = cnv_rec;
constexpr MemberField<cnv_blk> cnv_image[] = {
    member_at<&cnv_blk::indirect>(co::indirect),
    member_at<&cnv_blk::alt_indirect>(co::alt_indirect),
    member_at<&cnv_blk::source_mode>(co::source_mode),
    member_at<&cnv_blk::int_len>(co::int_len),
    member_at<&cnv_blk::type>(co::type),
    member_at<&cnv_blk::rows>(co::rows),
    member_at<&cnv_blk::width>(co::width),
    member_at<&cnv_blk::ext_len>(co::ext_len),
    member_at<&cnv_blk::status>(co::status),
    member_at<&cnv_blk::tok_mode>(co::tok_mode),
    member_at<&cnv_blk::stride>(co::stride),
    member_at<&cnv_blk::blank_ok>(co::blank_ok),
    member_at<&cnv_blk::change>(co::change),
    member_at<&cnv_blk::skip>(co::skip),
};
static_assert(members_fit(co::size, cnv_image));
// The four pointer slots and the kind area are not in cnv_image, so their places in the record are
// checked here.
static_assert(fields_fit(co::size, {u32_at(co::value), u32_at(co::alt), u32_at(co::third), u32_at(co::ext),
                                    bytes_at(co::area, co::area_size)}));

// The kind area of a block as stored, by the block's element type.
void area_store(const cnv_blk& b, uint8_t* a) {
    // Logic blocks have no area of their own; their bytes stay 0 from the memset in cnv_store.
    switch (kind_of(b.type)) {
    case kind::alpha: store_members<alpha_image>(b.alp, a); break;
    case kind::date: store_members<date_image>(b.dat, a); break;
    case kind::numeric: store_members<num_image>(b.num, a); break;
    case kind::logic:
    case kind::none: break;
    }
}

// Needs b.type to be loaded already, as it picks the list by which the bytes are read.
void area_load(const uint8_t* a, cnv_blk& b) {
    switch (kind_of(b.type)) {
    case kind::alpha: load_members<alpha_image>(a, b.alp); break;
    case kind::date: load_members<date_image>(a, b.dat); break;
    case kind::numeric: load_members<num_image>(a, b.num); break;
    case kind::logic:
    case kind::none: break;
    }
}
}  // namespace

// r must have room for sitm_rec::size bytes. Clearing it first gives the bytes that no member
// covers a fixed value.
void sitm_store(const sitm& s, uint8_t* r) {
    std::memset(r, 0, sitm_rec::size);
    store_members<sitm_image>(s, r);
}

void sitm_load(const uint8_t* r, sitm& s) { load_members<sitm_image>(r, s); }

// The memset is also what writes the pointer slots as 0, since neither list mentions them.
void cnv_store(const cnv_blk& b, uint8_t* r) {
    std::memset(r, 0, cnv_rec::size);
    store_members<cnv_image>(b, r);
    area_store(b, r + cnv_rec::area);
}

// The block is reset first so that no pointer or kind data of its earlier use survives. The common
// members come before the area because area_load depends on the type.
void cnv_load(const uint8_t* r, cnv_blk& b) {
    b = cnv_blk{};
    load_members<cnv_image>(r, b);
    area_load(r + cnv_rec::area, b);
}

// ---------------------------------------------------------------------------
// Start-up, items and compilation.
// ---------------------------------------------------------------------------

namespace {
int no_token_cache() { return 1; }
uint16_t no_token(const char*, const char*, uint8_t, const char*) { return 0; }
const uint8_t* no_token_value(uint32_t, const char*, int32_t, int) { return nullptr; }
int not_translated(const char*, const char*, char*, uint16_t, const char*, const char*, const char*, const char*,
                   uint32_t) {
    return 1;
}
}  // namespace

cv_upper_calls cv_upper_defaults() {
    return cv_upper_calls{
        /* tok_init   */ no_token_cache,
        /* load_token */ no_token,
        /* get_token  */ no_token_value,
        /* xlate      */ not_translated,
    };
}

// Conversion code reaches the token and translation routines through this table. Other routines
// must be entered before cv_init if their tok_init is to run there.
cv_upper_calls cv_up = cv_upper_defaults();

// Needs com to be set up, since the pool is created in its session scope. A scratch buffer of an
// earlier session is forgotten, not freed.
int cv_init() {
    cv_pool = mm_create_pool(CV_POOL_NAME, com->sess_scope);
    cv_pool_epoch = mm_epoch();
    scratch = nullptr;
    scratch_size = 0;
    cv_up.tok_init();
    // Only the presence of the variable counts: even an empty value turns the switch off.
    cv_sw_184 = std::getenv("VORN_184_MASKS") == nullptr;
    cv_sw_200 = std::getenv("VORN_200_ALIGNMENT") == nullptr;
    return 1;
}

// ITEM design record (204 bytes), the bytes a conversion item takes.
namespace {
namespace item_rec {
constexpr std::size_t row = 40, col = 44, rows = 48, cols = 52, ap = 61;
constexpr std::size_t size = 204;
}  // namespace item_rec
static_assert(fields_fit(item_rec::size, {u32_at(item_rec::row), u32_at(item_rec::col), u32_at(item_rec::rows),
                                          u32_at(item_rec::cols), bytes_at(item_rec::ap, 3)}));
}  // namespace

// Fills the item in layers: first the element's own data, then the token settings, which may
// replace the type, then position and size from the item record, and last the display mask, which
// depends on the final type. item may be null; position and size then keep their initial values
// and ap names the application.
int cv_bld_sitm(sitm* s, const uint8_t* elem, const uint8_t* item, const char* ap, const char* ver) {
    *s = sitm{};
    std::memset(s->elem_mask, ' ', 60);
    std::memset(s->disp_mask, ' ', 60);
    std::memset(s->tok_name, ' ', 22);
    std::memset(s->tok_ap, ' ', 3);

    // Type and length as the element record has them; the type is replaced below when the element
    // is token-coded.
    s->type = elem[elem_rec::type];
    s->len = get_u16(elem, elem_rec::length);
    s->hi = elem[elem_rec::hi];
    s->lo = elem[elem_rec::lo];
    s->fill = elem[elem_rec::fill];
    s->just = elem[elem_rec::just];
    s->wrap = elem[elem_rec::wrap] == '1' ? 1 : 0;
    s->alp_attr = elem[elem_rec::alp_option];
    s->attr = elem[elem_rec::alp_flag];
    std::memcpy(s->elem_mask, elem + elem_rec::mask1, elem_rec::mask_len);
    s->is_signed = elem[elem_rec::is_signed] == '1' ? 1 : 0;
    // A null text of all blanks and one of all zero bytes both count as none, giving 0.
    s->null_value = ut_is_all(elem + elem_rec::null_text, ' ', elem_rec::null_len) ||
                                 ut_is_all(elem + elem_rec::null_text, 0, elem_rec::null_len) ? 0 : 1;

    // A token-coded element is shown as text.
    if (uint16_t tw = get_u16(elem, elem_rec::tok_width); tw != 0) {
        // Kept before the type is overwritten, because the text setting below depends on what the
        // element really stores.
        uint8_t elem_type = s->type;
        s->type = ET_ALPHA;
        s->tok_kind = 0;
        std::memcpy(s->tok_name, elem + elem_rec::tok_name, elem_rec::name_len);
        s->tok_len = tw;
        // A binary element keeps the initial tok_text and tok_check. For the others the element's
        // signed byte serves as a switch for tok_check: '0' clears it.
        if (elem_type != ET_BINARY) {
            s->tok_text = 1;
            if (elem[elem_rec::is_signed] == '0')
                s->tok_check = 0;
        }
        // The application named in the item record goes before the caller's.
        std::memcpy(s->tok_ap, item != nullptr ? reinterpret_cast<const char*>(item + item_rec::ap) : ap, 3);
    }

    if (item != nullptr) {
        s->row = get_u32(item, item_rec::row);
        s->col = get_u32(item, item_rec::col);
        // A size of 0 in the record becomes 32767, which given() rejects, so cv_cmpl works out
        // that dimension itself.
        uint32_t rows = get_u32(item, item_rec::rows), cols = get_u32(item, item_rec::cols);
        s->rows = rows == 0 ? 32767 : rows;
        s->width = cols == 0 ? 32767 : cols;
    }

    if (BLANK_MSK(s->disp_mask))
        std::memcpy(s->disp_mask, elem + elem_rec::mask2, 60);
    // A blank mask of a date item is looked for in the application record, then in the system
    // parameters, then in a built-in mask. A token-coded date element is already alpha here and
    // skips these steps.
    if (BLANK_MSK(s->disp_mask) && kind_of(s->type) == kind::date) {
        const uint8_t* dap = dict_read.dap(ap, ver);
        if (dap == nullptr) {
            // A missing application record is reported but does not end the build; the next
            // sources are still tried.
            os_report(MODULE, __LINE__, "cv_bld_sitm - missing dap");
        } else if (!BLANK_MSK(dap + appl_rec::date_mask.off)) {
            std::memcpy(s->disp_mask, dap + appl_rec::date_mask.off, appl_rec::date_mask.len);
        }
        if (BLANK_MSK(s->disp_mask)) {
            if (const uint8_t* sp = dict_read.dsysparm(); sp != nullptr && !BLANK_MSK(sp + sysparm_rec::date_mask.off))
                std::memcpy(s->disp_mask, sp + sysparm_rec::date_mask.off, sysparm_rec::date_mask.len);
        }
        if (BLANK_MSK(s->disp_mask))
            ut_cpy_fill(s->disp_mask, "06/05/8877 44:33:22.11 am", 60);
    }
    // Last resort for the other kinds: the element's first mask is shown too, and mask_from_elem
    // records where it came from.
    if (BLANK_MSK(s->disp_mask)) {
        std::memcpy(s->disp_mask, s->elem_mask, 60);
        s->mask_from_elem = 1;
    }
    if (kind_of(s->type) == kind::alpha)
        s->alp_disp = s->entry ? 0 : 1;
    return 1;
}

// Names the field and base application of a compiled alpha block. Call it after cv_cmpl, which
// resets the block. The names are copied at fixed lengths of 3, 3, 2 and 22 bytes without looking
// for a terminator. A block that is not exactly ET_ALPHA, an ET_ALPHA_GROUP one included, is left
// as it is and still returns 1.
int cv_set_sitm_ovr(cnv_blk* b, const char* base_ap, const char* fld_ap, const char* ver, const char* fld_name,
                    uint8_t kind) {
    if (b->type != ET_ALPHA)
        return 1;
    std::memcpy(b->alp.base_ap, base_ap, 3);
    std::memcpy(b->alp.fld_ap, fld_ap, 3);
    std::memcpy(b->alp.fld_ver, ver, 2);
    std::memcpy(b->alp.fld_name, fld_name, 22);
    b->alp.xlate_kind = kind;
    return 1;
}

// Compiles the item into a block that has no value or display pointer yet. region is the screen
// area holding the item, or null when the text stands alone. On failure it returns 0 and the block
// is only partly filled.
int cv_cmpl(cnv_blk* b, const sitm* s, const cv_region* region) {
    *b = cnv_blk{};
    const kind k = kind_of(s->type);
    if (k == kind::none) {
        b->status = CV_ST_NO_CONVERSION;
        return 0;
    }
    b->type = s->type;
    b->int_len = s->len;
    b->rows = 1;
    int ok = 0;
    switch (k) {
    case kind::alpha: {
        // A token-coded item is sized by its token text, not by the stored length.
        const uint32_t L = s->tok_len != 0 ? s->tok_len : s->len;
        // Columns from the item's own column to the right edge of the region, counted from 1. With
        // a region 80 wide, column 70 leaves 81 - 70 = 11. Column 0 counts as 1, and a column
        // beyond the edge sets no limit other than the text length.
        const uint32_t room =
            region != nullptr && region->width + 1 > s->col ? region->width + 1 - (s->col != 0 ? s->col : 1) : L;
        // Without a row count the text takes one row: the given width, else the text length cut to
        // the room left.
        if (!given(s->rows)) {
            b->rows = 1;
            if (given(s->width))
                b->width = s->width;
            else if (region != nullptr)
                b->width = room < L ? room : L;
            else
                b->width = L;
        } else if (given(s->width)) {
            // When rows and width are both given they are taken as they stand, without a check
            // against the region.
            b->rows = s->rows;
            b->width = s->width;
        } else {
            b->rows = s->rows;
            // The text is spread over the rows, rounding up so that the last characters get a
            // place: length 100 in 3 rows gives 102 / 3 = 34 columns. If only 11 columns are left,
            // the block shows 33 characters.
            b->width = (L + s->rows - 1) / s->rows;
            if (region != nullptr && b->width > room)
                b->width = room;
        }
        ok = set_cnv_alp(b, s);
        break;
    }
    case kind::date: ok = set_cnv_dat(b, s); break;
    case kind::numeric: ok = set_cnv_num(b, s); break;
    case kind::logic: ok = set_cnv_log(b); break;
    case kind::none: break;
    }
    if (!ok)
        return 0;
    // Type and length are set again from the item, so whatever the kind's own routine left in them
    // does not last.
    b->type = s->type;
    b->blank_ok = s->blank_ok;
    b->int_len = s->len;
    // Only the alpha branch sets a width above; for the other kinds this uses the rows and width
    // that their set_cnv call left.
    b->ext_len = static_cast<uint16_t>(b->rows * b->width);
    // Distance between the starts of two rows. In a region the next row lies directly below on the
    // screen, one region width further on; standing alone, the rows follow each other without a
    // gap.
    b->stride = region != nullptr ? region->width : b->width;
    b->alt = nullptr;
    b->ext = nullptr;
    b->tok_mode = 0;
    b->source_mode = 0;
    b->alt_indirect = 0;
    // With source_mode 0 and indirect 1, value must hold the address of a pointer to the data, not
    // the data itself. An owner with a direct address must clear indirect.
    b->indirect = 1;
    b->status = CV_OK;
    return 1;
}

// Compiles a block straight from an element, without item or region, so its rows lie back to back.
// Either step that fails is reported and gives 0.
int cv_get_cnv(cnv_blk* b, const uint8_t* elem, const char* ap, const char* ver) {
    sitm s;
    if (!cv_bld_sitm(&s, elem, nullptr, ap, ver)) {
        os_report(MODULE, __LINE__, "cv_get_cnv() - bad celem");
        return 0;
    }
    if (!cv_cmpl(b, &s, nullptr)) {
        os_report(MODULE, __LINE__, "cv_get_cnv() - bad sitm");
        return 0;
    }
    // A token-coded alpha block takes its session number from the cache.
    if (b->type == ET_ALPHA && b->alp.tok_no != 0)
        b->alp.tok_no = cv_up.load_token(ap, ver, b->alp.tok_kind, b->alp.tok_name);
    return 1;
}

// ---------------------------------------------------------------------------
// The dispatch.
// ---------------------------------------------------------------------------

uint8_t* cv_get_buf(cnv_blk* b) {
    // Set before the lookup and left standing even when a value is found, so a caller that goes on
    // must set the status back, as cv_itoe does.
    b->status = CV_ST_NO_VALUE;
    switch (b->source_mode) {
    case 0:
        if (b->value == nullptr)
            return nullptr;
        // With indirect set, the data pointer is read anew at each call, so the owner can move the
        // data without touching the block.
        return b->indirect ? *reinterpret_cast<uint8_t**>(b->value) : b->value;
    case 1:
        if (b->alt == nullptr)
            return nullptr;
        return b->alt_indirect ? *reinterpret_cast<uint8_t**>(b->alt) : b->alt;
    // Handed on as it is, even when null; cv_itoe lets this mode through without a value.
    case 2: return b->third;
    default: return nullptr;
    }
}

int cv_etoi(cnv_blk* b) {
    b->status = CV_OK;
    // skip holds for one call only: it is cleared here, the value stays untouched and the call
    // counts as a success.
    if (b->skip) {
        b->skip = 0;
        return 1;
    }
    switch (kind_of(b->type)) {
    case kind::alpha: return alp_etoi(b);
    case kind::date: return dat_etoi(b);
    case kind::numeric: return num_etoi(b);
    case kind::logic: return log_etoi(b);
    case kind::none: break;
    }
    b->status = CV_ST_BAD_TYPE;
    return 0;
}

// Writes the display text from the value. With change set to 1 it also reports whether the text
// differs: change becomes 2 for the same text and 3 for another. The caller must set it to 1 again
// before the next watched call.
int cv_itoe(cnv_blk* b) {
    b->status = CV_OK;
    const bool watch = b->change == 1;
    char* before = nullptr;
    if (watch && b->ext != nullptr && b->ext_len != 0) {
        // The copy has to be taken now, since the conversion overwrites the text in place.
        before = ensure_scratch(b->ext_len);
        std::memcpy(before, b->ext, b->ext_len);
    }
    uint8_t* value = cv_get_buf(b);
    // Modes 2 and 3 may have no value, and the kind's routine deals with them. In any other mode a
    // missing value shows as question marks, and the status stays CV_ST_NO_VALUE from cv_get_buf.
    if (value == nullptr && b->source_mode != 2 && b->source_mode != 3) {
        if (b->ext != nullptr)
            std::memset(b->ext, '?', b->ext_len);
        return 0;
    }
    // cv_get_buf has left CV_ST_NO_VALUE behind; clear it so that the status afterwards is that of
    // the conversion.
    b->status = CV_OK;
    int ok = 0;
    switch (kind_of(b->type)) {
    case kind::alpha: ok = alp_itoe(b); break;
    case kind::date: ok = dat_itoe(b); break;
    case kind::numeric: ok = num_itoe(b); break;
    case kind::logic: ok = log_itoe(b); break;
    case kind::none: b->status = CV_ST_BAD_TYPE; return 0;
    }
    // After a failed conversion, or without a display text, change keeps the value 1.
    if (watch && ok && before != nullptr)
        b->change = std::memcmp(before, b->ext, b->ext_len) == 0 ? 2 : 3;
    return ok;
}

// ---------------------------------------------------------------------------
// Editing of alpha items of several rows.
// ---------------------------------------------------------------------------

// Closes the gap of blanks after the cursor.
int cv_cnv_occ(cnv_blk* b, uint32_t row, uint32_t col) {
    if (!is_alpha_block(b))
        return 0;
    const uint32_t total = b->rows * b->width;
    // Row and column count from 1; a 0 in either would wrap round, as the arithmetic is unsigned.
    // In a block 20 wide, row 2 column 3 is character 22 of the stream.
    const uint32_t pos = (row - 1) * b->width + (col - 1);
    // Nothing follows a cursor on the last character.
    if (pos + 1 >= total)
        return 0;
    const uint32_t start = pos + 1;
    uint32_t j = start;
    while (j < total && ext_at(b, j) == ' ')
        ++j;
    // Returns 0 with the text unchanged when the character after the cursor is not blank, or when
    // only blanks follow.
    if (j == start || j == total)
        return 0;
    // Copying upwards from the front works in place because d stays below k. With "AB   CD   " and
    // the cursor on B, start is 2 and j is 5; C and D move to 2 and 3, giving "ABCD      ".
    uint32_t d = start;
    for (uint32_t k = j; k < total; ++k, ++d)
        ext_at(b, d) = ext_at(b, k);
    // The places freed at the end still hold old characters and must be blanked.
    for (; d < total; ++d)
        ext_at(b, d) = ' ';
    // The edited text goes into the value first, then the display is written again from that
    // value.
    cv_etoi(b);
    return cv_itoe(b);
}

// Breaks the line at the cursor.
int cv_cnv_occ_fill(cnv_blk* b, uint32_t* row, uint32_t* col) {
    if (!is_alpha_block(b))
        return 0;
    // The break is marked by the fill character, which replaces the character under the cursor.
    ext_at(b, (*row - 1) * b->width + (*col - 1)) = static_cast<char>(com->fill_char);
    cv_etoi(b);
    // Makes the redisplay below read from value, whichever source was selected before.
    b->source_mode = 0;
    // The cursor goes to the start of the next row: with 3 rows, (1,5) becomes (2,1). On the last
    // row it only moves one column on, (3,5) to (3,6), which may lie beyond the width.
    if (*row < b->rows) {
        ++*row;
        *col = 1;
    } else {
        ++*col;
    }
    return cv_itoe(b);
}

// Opens a one-character gap at the cursor.
int cv_etoi_occ(cnv_blk* b, uint32_t row, uint32_t col) {
    if (!is_alpha_block(b))
        return 0;
    const uint32_t total = b->rows * b->width;
    const uint32_t pos = (row - 1) * b->width + (col - 1);
    // The shift needs a free place at the end; with a character there the call returns 0 rather
    // than push it out.
    if (ext_at(b, total - 1) != ' ')
        return 0;
    // Signed, because the search ends at -1 when the whole text is blank.
    int64_t last = static_cast<int64_t>(total) - 1;
    while (last >= 0 && ext_at(b, static_cast<uint32_t>(last)) == ' ')
        --last;
    // If the cursor stands behind the last character there is nothing to move, and the text is
    // only converted.
    if (last >= static_cast<int64_t>(pos)) {
        // Runs from the back so that no character is overwritten before it is copied. "ABC  " with
        // the cursor on B becomes "A BC ". As the last place is blank, k + 1 stays inside the
        // text.
        for (int64_t k = last; k >= static_cast<int64_t>(pos); --k)
            ext_at(b, static_cast<uint32_t>(k + 1)) = ext_at(b, static_cast<uint32_t>(k));
        ext_at(b, pos) = ' ';
    }
    // Unlike the other two editing calls, this one does not write the display again from the
    // value.
    return cv_etoi(b);
}
