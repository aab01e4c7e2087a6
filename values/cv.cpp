// Conversion items, conversion blocks and the conversion dispatch.
#include <cstdlib>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "process/pi.h"
#include "values/cv.h"

bool cv_sw_184 = true;
bool cv_sw_200 = true;

namespace {
const char* const MODULE = "CV";
constexpr char CV_POOL_NAME[] = " CV_POOL   ";

mm_pool* cv_pool = nullptr;
uint32_t cv_pool_epoch = 0;
char* scratch = nullptr;  // copy of the display text while cv_itoe looks for a change
std::size_t scratch_size = 0;

enum class kind { none, alpha, date, numeric, logic };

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

bool given(uint32_t v) { return v != 0 && v != 32767; }

char* ensure_scratch(std::size_t n) {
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

void sitm_store(const sitm& s, uint8_t* r) {
    namespace o = sitm_rec;
    std::memset(r, 0, o::size);
    put_u8(r, o::type, s.type);
    put_u16(r, o::len, s.len);
    put_u8(r, o::entry, s.entry);
    put_u32(r, o::row, s.row);
    put_u32(r, o::col, s.col);
    put_u8(r, o::attr, s.attr);
    std::memcpy(r + o::elem_mask, s.elem_mask, 60);
    std::memcpy(r + o::disp_mask, s.disp_mask, 60);
    put_u8(r, o::fill, s.fill);
    put_u8(r, o::just, s.just);
    put_u8(r, o::wrap, s.wrap);
    put_u8(r, o::alp_disp, s.alp_disp);
    put_u8(r, o::alp_attr, s.alp_attr);
    put_u32(r, o::rows, s.rows);
    put_u32(r, o::width, s.width);
    put_u8(r, o::tok_kind, s.tok_kind);
    put_u16(r, o::tok_len, s.tok_len);
    std::memcpy(r + o::tok_name, s.tok_name, 22);
    std::memcpy(r + o::tok_ap, s.tok_ap, 3);
    put_u8(r, o::hi, s.hi);
    put_u8(r, o::lo, s.lo);
    put_u8(r, o::extra, s.extra);
    put_u8(r, o::is_signed, s.is_signed);
    put_u8(r, o::mask_from_elem, s.mask_from_elem);
    put_u8(r, o::null_value, s.null_value);
    put_u8(r, o::blank_zero, s.blank_zero);
    put_u8(r, o::blank_ok, s.blank_ok);
    put_u8(r, o::tok_text, s.tok_text);
    put_u8(r, o::tok_check, s.tok_check);
    put_u8(r, o::num_default, s.num_default);
}

void sitm_load(const uint8_t* r, sitm& s) {
    namespace o = sitm_rec;
    s.type = get_u8(r, o::type);
    s.len = get_u16(r, o::len);
    s.entry = get_u8(r, o::entry);
    s.row = get_u32(r, o::row);
    s.col = get_u32(r, o::col);
    s.attr = get_u8(r, o::attr);
    std::memcpy(s.elem_mask, r + o::elem_mask, 60);
    std::memcpy(s.disp_mask, r + o::disp_mask, 60);
    s.fill = get_u8(r, o::fill);
    s.just = get_u8(r, o::just);
    s.wrap = get_u8(r, o::wrap);
    s.alp_disp = get_u8(r, o::alp_disp);
    s.alp_attr = get_u8(r, o::alp_attr);
    s.rows = get_u32(r, o::rows);
    s.width = get_u32(r, o::width);
    s.tok_kind = get_u8(r, o::tok_kind);
    s.tok_len = get_u16(r, o::tok_len);
    std::memcpy(s.tok_name, r + o::tok_name, 22);
    std::memcpy(s.tok_ap, r + o::tok_ap, 3);
    s.hi = get_u8(r, o::hi);
    s.lo = get_u8(r, o::lo);
    s.extra = get_u8(r, o::extra);
    s.is_signed = get_u8(r, o::is_signed);
    s.mask_from_elem = get_u8(r, o::mask_from_elem);
    s.null_value = get_u8(r, o::null_value);
    s.blank_zero = get_u8(r, o::blank_zero);
    s.blank_ok = get_u8(r, o::blank_ok);
    s.tok_text = get_u8(r, o::tok_text);
    s.tok_check = get_u8(r, o::tok_check);
    s.num_default = get_u8(r, o::num_default);
}

namespace {
// The kind area of a block as stored, by the block's element type.
void area_store(const cnv_blk& b, uint8_t* a) {
    switch (kind_of(b.type)) {
    case kind::alpha: {
        namespace o = cnv_rec::alp;
        const cv_alpha_area& x = b.alp;
        put_u8(a, o::direct_mask, x.direct_mask);
        put_u8(a, o::display_only, x.display_only);
        put_u8(a, o::format, x.format);
        put_u8(a, o::fill, x.fill);
        std::memcpy(a + o::mask, x.mask, 60);
        put_u8(a, o::one, x.one);
        put_u32(a, o::tok_no, x.tok_no);
        put_u8(a, o::tok_kind, x.tok_kind);
        std::memcpy(a + o::tok_ap, x.tok_ap, 3);
        std::memcpy(a + o::tok_name, x.tok_name, 22);
        put_u8(a, o::attr, x.attr);
        put_u8(a, o::tok_text, x.tok_text);
        put_u8(a, o::tok_check, x.tok_check);
        std::memcpy(a + o::fld_ap, x.fld_ap, 3);
        std::memcpy(a + o::fld_ver, x.fld_ver, 2);
        std::memcpy(a + o::fld_name, x.fld_name, 22);
        std::memcpy(a + o::base_ap, x.base_ap, 3);
        std::memcpy(a + o::derived_ap, x.derived_ap, 3);
        put_u8(a, o::xlate_kind, x.xlate_kind);
        break;
    }
    case kind::date: {
        namespace o = cnv_rec::dat;
        const cv_date_area& x = b.dat;
        std::memcpy(a + o::st_mask, x.st_mask, 60);
        put_u8(a, o::st_len, x.st_len);
        put_u8(a, o::st_doy, x.st_doy);
        put_u8(a, o::st_h24, x.st_h24);
        std::memcpy(a + o::dp_mask, x.dp_mask, 60);
        put_u8(a, o::dp_len, x.dp_len);
        put_u8(a, o::dp_doy, x.dp_doy);
        put_u8(a, o::dp_h24, x.dp_h24);
        put_u8(a, o::hi, x.hi);
        put_u8(a, o::lo, x.lo);
        put_u8(a, o::entry, x.entry);
        break;
    }
    case kind::numeric: {
        namespace o = cnv_rec::num;
        const cv_num_area& x = b.num;
        put_u8(a, o::form, x.form);
        put_u8(a, o::digits, x.digits);
        put_u8(a, o::int_digits, x.int_digits);
        put_u8(a, o::decimals, x.decimals);
        put_u8(a, o::null_value, x.null_value);
        put_u8(a, o::is_signed, x.is_signed);
        std::memcpy(a + o::mask, x.mask, 60);
        put_u8(a, o::mask_len, x.mask_len);
        put_u8(a, o::positions, x.positions);
        put_u8(a, o::int_pos, x.int_pos);
        put_u8(a, o::dec_pos, x.dec_pos);
        put_u8(a, o::right_align, x.right_align);
        put_u8(a, o::sign_form, x.sign_form);
        put_u8(a, o::currency, x.currency);
        put_u8(a, o::has_point, x.has_point);
        put_u8(a, o::has_commas, x.has_commas);
        std::memcpy(a + o::lit, x.lit, 4);
        put_u8(a, o::text_value, x.text_value);
        put_u8(a, o::blank_zero, x.blank_zero);
        put_u8(a, o::minus_after, x.minus_after);
        put_u8(a, o::num_default, x.num_default);
        break;
    }
    case kind::logic:
    case kind::none: break;
    }
}

void area_load(const uint8_t* a, cnv_blk& b) {
    switch (kind_of(b.type)) {
    case kind::alpha: {
        namespace o = cnv_rec::alp;
        cv_alpha_area& x = b.alp;
        x.direct_mask = get_u8(a, o::direct_mask);
        x.display_only = get_u8(a, o::display_only);
        x.format = get_u8(a, o::format);
        x.fill = get_u8(a, o::fill);
        std::memcpy(x.mask, a + o::mask, 60);
        x.one = get_u8(a, o::one);
        x.tok_no = get_u32(a, o::tok_no);
        x.tok_kind = get_u8(a, o::tok_kind);
        std::memcpy(x.tok_ap, a + o::tok_ap, 3);
        std::memcpy(x.tok_name, a + o::tok_name, 22);
        x.attr = get_u8(a, o::attr);
        x.tok_text = get_u8(a, o::tok_text);
        x.tok_check = get_u8(a, o::tok_check);
        std::memcpy(x.fld_ap, a + o::fld_ap, 3);
        std::memcpy(x.fld_ver, a + o::fld_ver, 2);
        std::memcpy(x.fld_name, a + o::fld_name, 22);
        std::memcpy(x.base_ap, a + o::base_ap, 3);
        std::memcpy(x.derived_ap, a + o::derived_ap, 3);
        x.xlate_kind = get_u8(a, o::xlate_kind);
        break;
    }
    case kind::date: {
        namespace o = cnv_rec::dat;
        cv_date_area& x = b.dat;
        std::memcpy(x.st_mask, a + o::st_mask, 60);
        x.st_len = get_u8(a, o::st_len);
        x.st_doy = get_u8(a, o::st_doy);
        x.st_h24 = get_u8(a, o::st_h24);
        std::memcpy(x.dp_mask, a + o::dp_mask, 60);
        x.dp_len = get_u8(a, o::dp_len);
        x.dp_doy = get_u8(a, o::dp_doy);
        x.dp_h24 = get_u8(a, o::dp_h24);
        x.hi = get_u8(a, o::hi);
        x.lo = get_u8(a, o::lo);
        x.entry = get_u8(a, o::entry);
        break;
    }
    case kind::numeric: {
        namespace o = cnv_rec::num;
        cv_num_area& x = b.num;
        x.form = get_u8(a, o::form);
        x.digits = get_u8(a, o::digits);
        x.int_digits = get_u8(a, o::int_digits);
        x.decimals = get_u8(a, o::decimals);
        x.null_value = get_u8(a, o::null_value);
        x.is_signed = get_u8(a, o::is_signed);
        std::memcpy(x.mask, a + o::mask, 60);
        x.mask_len = get_u8(a, o::mask_len);
        x.positions = get_u8(a, o::positions);
        x.int_pos = get_u8(a, o::int_pos);
        x.dec_pos = get_u8(a, o::dec_pos);
        x.right_align = get_u8(a, o::right_align);
        x.sign_form = get_u8(a, o::sign_form);
        x.currency = get_u8(a, o::currency);
        x.has_point = get_u8(a, o::has_point);
        x.has_commas = get_u8(a, o::has_commas);
        std::memcpy(x.lit, a + o::lit, 4);
        x.text_value = get_u8(a, o::text_value);
        x.blank_zero = get_u8(a, o::blank_zero);
        x.minus_after = get_u8(a, o::minus_after);
        x.num_default = get_u8(a, o::num_default);
        break;
    }
    case kind::logic:
    case kind::none: break;
    }
}
}  // namespace

// The value and display pointers are not part of the stored form: their
// slots are written as 0, and a loaded block has none until its owner sets
// them.
void cnv_store(const cnv_blk& b, uint8_t* r) {
    namespace o = cnv_rec;
    std::memset(r, 0, o::size);
    put_u8(r, o::indirect, b.indirect);
    put_u8(r, o::alt_indirect, b.alt_indirect);
    put_u8(r, o::source_mode, b.source_mode);
    put_u16(r, o::int_len, b.int_len);
    put_u8(r, o::type, b.type);
    put_u32(r, o::rows, b.rows);
    put_u32(r, o::width, b.width);
    put_u16(r, o::ext_len, b.ext_len);
    area_store(b, r + o::area);
    put_u32(r, o::status, b.status);
    put_u8(r, o::tok_mode, b.tok_mode);
    put_u32(r, o::stride, b.stride);
    put_u8(r, o::blank_ok, b.blank_ok);
    put_u32(r, o::change, b.change);
    put_u8(r, o::skip, b.skip);
}

void cnv_load(const uint8_t* r, cnv_blk& b) {
    namespace o = cnv_rec;
    b = cnv_blk{};
    b.indirect = get_u8(r, o::indirect);
    b.alt_indirect = get_u8(r, o::alt_indirect);
    b.source_mode = get_u8(r, o::source_mode);
    b.int_len = get_u16(r, o::int_len);
    b.type = get_u8(r, o::type);
    b.rows = get_u32(r, o::rows);
    b.width = get_u32(r, o::width);
    b.ext_len = get_u16(r, o::ext_len);
    area_load(r + o::area, b);
    b.status = get_u32(r, o::status);
    b.tok_mode = get_u8(r, o::tok_mode);
    b.stride = get_u32(r, o::stride);
    b.blank_ok = get_u8(r, o::blank_ok);
    b.change = get_u32(r, o::change);
    b.skip = get_u8(r, o::skip);
}

// ---------------------------------------------------------------------------
// Start-up, items and compilation.
// ---------------------------------------------------------------------------

int cv_init() {
    cv_pool = mm_create_pool(CV_POOL_NAME, com->sess_scope);
    cv_pool_epoch = mm_epoch();
    scratch = nullptr;
    scratch_size = 0;
    cv_tok_init();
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

int cv_bld_sitm(sitm* s, const uint8_t* elem, const uint8_t* item, const char* ap, const char* ver) {
    *s = sitm{};
    std::memset(s->elem_mask, ' ', 60);
    std::memset(s->disp_mask, ' ', 60);
    std::memset(s->tok_name, ' ', 22);
    std::memset(s->tok_ap, ' ', 3);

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
    s->null_value = ut_is_all(elem + elem_rec::null_text, ' ', elem_rec::null_len) ||
                                 ut_is_all(elem + elem_rec::null_text, 0, elem_rec::null_len) ? 0 : 1;

    // A token-coded element is shown as text.
    if (uint16_t tw = get_u16(elem, elem_rec::tok_width); tw != 0) {
        uint8_t elem_type = s->type;
        s->type = ET_ALPHA;
        s->tok_kind = 0;
        std::memcpy(s->tok_name, elem + elem_rec::tok_name, elem_rec::name_len);
        s->tok_len = tw;
        if (elem_type != ET_BINARY) {
            s->tok_text = 1;
            if (elem[elem_rec::is_signed] == '0')
                s->tok_check = 0;
        }
        std::memcpy(s->tok_ap, item != nullptr ? reinterpret_cast<const char*>(item + item_rec::ap) : ap, 3);
    }

    if (item != nullptr) {
        s->row = get_u32(item, item_rec::row);
        s->col = get_u32(item, item_rec::col);
        uint32_t rows = get_u32(item, item_rec::rows), cols = get_u32(item, item_rec::cols);
        s->rows = rows == 0 ? 32767 : rows;
        s->width = cols == 0 ? 32767 : cols;
    }

    if (BLANK_MSK(s->disp_mask))
        std::memcpy(s->disp_mask, elem + elem_rec::mask2, 60);
    if (BLANK_MSK(s->disp_mask) && kind_of(s->type) == kind::date) {
        const uint8_t* dap = pi_get_dap(ap, ver);
        if (dap == nullptr) {
            os_report(MODULE, __LINE__, "cv_bld_sitm - missing dap");
        } else if (!BLANK_MSK(dap + 188)) {
            std::memcpy(s->disp_mask, dap + 188, 60);
        }
        if (BLANK_MSK(s->disp_mask)) {
            if (const uint8_t* sp = pi_get_dsysparm(); sp != nullptr && !BLANK_MSK(sp + 248))
                std::memcpy(s->disp_mask, sp + 248, 60);
        }
        if (BLANK_MSK(s->disp_mask))
            ut_cpy_fill(s->disp_mask, "06/05/8877 44:33:22.11 am", 60);
    }
    if (BLANK_MSK(s->disp_mask)) {
        std::memcpy(s->disp_mask, s->elem_mask, 60);
        s->mask_from_elem = 1;
    }
    if (kind_of(s->type) == kind::alpha)
        s->alp_disp = s->entry ? 0 : 1;
    return 1;
}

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
        const uint32_t L = s->tok_len != 0 ? s->tok_len : s->len;
        const uint32_t room =
            region != nullptr && region->width + 1 > s->col ? region->width + 1 - (s->col != 0 ? s->col : 1) : L;
        if (!given(s->rows)) {
            b->rows = 1;
            if (given(s->width))
                b->width = s->width;
            else if (region != nullptr)
                b->width = room < L ? room : L;
            else
                b->width = L;
        } else if (given(s->width)) {
            b->rows = s->rows;
            b->width = s->width;
        } else {
            b->rows = s->rows;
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
    b->type = s->type;
    b->blank_ok = s->blank_ok;
    b->int_len = s->len;
    b->ext_len = static_cast<uint16_t>(b->rows * b->width);
    b->stride = region != nullptr ? region->width : b->width;
    b->alt = nullptr;
    b->ext = nullptr;
    b->tok_mode = 0;
    b->source_mode = 0;
    b->alt_indirect = 0;
    b->indirect = 1;
    b->status = CV_OK;
    return 1;
}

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
        b->alp.tok_no = cv_load_token(ap, ver, b->alp.tok_kind, b->alp.tok_name);
    return 1;
}

// ---------------------------------------------------------------------------
// The dispatch.
// ---------------------------------------------------------------------------

uint8_t* cv_get_buf(cnv_blk* b) {
    b->status = CV_ST_NO_VALUE;
    switch (b->source_mode) {
    case 0:
        if (b->value == nullptr)
            return nullptr;
        return b->indirect ? *reinterpret_cast<uint8_t**>(b->value) : b->value;
    case 1:
        if (b->alt == nullptr)
            return nullptr;
        return b->alt_indirect ? *reinterpret_cast<uint8_t**>(b->alt) : b->alt;
    case 2: return b->third;
    default: return nullptr;
    }
}

int cv_etoi(cnv_blk* b) {
    b->status = CV_OK;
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

int cv_itoe(cnv_blk* b) {
    b->status = CV_OK;
    const bool watch = b->change == 1;
    char* before = nullptr;
    if (watch && b->ext != nullptr && b->ext_len != 0) {
        before = ensure_scratch(b->ext_len);
        std::memcpy(before, b->ext, b->ext_len);
    }
    uint8_t* value = cv_get_buf(b);
    if (value == nullptr && b->source_mode != 2 && b->source_mode != 3) {
        if (b->ext != nullptr)
            std::memset(b->ext, '?', b->ext_len);
        return 0;
    }
    b->status = CV_OK;
    int ok = 0;
    switch (kind_of(b->type)) {
    case kind::alpha: ok = alp_itoe(b); break;
    case kind::date: ok = dat_itoe(b); break;
    case kind::numeric: ok = num_itoe(b); break;
    case kind::logic: ok = log_itoe(b); break;
    case kind::none: b->status = CV_ST_BAD_TYPE; return 0;
    }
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
    const uint32_t pos = (row - 1) * b->width + (col - 1);
    if (pos + 1 >= total)
        return 0;
    const uint32_t start = pos + 1;
    uint32_t j = start;
    while (j < total && ext_at(b, j) == ' ')
        ++j;
    if (j == start || j == total)
        return 0;
    uint32_t d = start;
    for (uint32_t k = j; k < total; ++k, ++d)
        ext_at(b, d) = ext_at(b, k);
    for (; d < total; ++d)
        ext_at(b, d) = ' ';
    cv_etoi(b);
    return cv_itoe(b);
}

// Breaks the line at the cursor.
int cv_cnv_occ_fill(cnv_blk* b, uint32_t* row, uint32_t* col) {
    if (!is_alpha_block(b))
        return 0;
    ext_at(b, (*row - 1) * b->width + (*col - 1)) = static_cast<char>(com->fill_char);
    cv_etoi(b);
    b->source_mode = 0;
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
    if (ext_at(b, total - 1) != ' ')
        return 0;
    int64_t last = static_cast<int64_t>(total) - 1;
    while (last >= 0 && ext_at(b, static_cast<uint32_t>(last)) == ' ')
        --last;
    if (last >= static_cast<int64_t>(pos)) {
        for (int64_t k = last; k >= static_cast<int64_t>(pos); --k)
            ext_at(b, static_cast<uint32_t>(k + 1)) = ext_at(b, static_cast<uint32_t>(k));
        ext_at(b, pos) = ' ';
    }
    return cv_etoi(b);
}
