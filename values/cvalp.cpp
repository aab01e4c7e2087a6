// Alpha conversion.
//
// The alpha area is compiled here; the conversions themselves come with the
// field translation they call, and until then answer that the element type
// has no conversion (200070).
#include <cstring>

#include "values/cv.h"

int set_cnv_alp(cnv_blk* b, const sitm* s) {
    cv_alpha_area& a = b->alp;
    std::memset(a.fld_ap, ' ', 3);
    std::memset(a.fld_ver, ' ', 2);
    std::memset(a.fld_name, ' ', 22);
    std::memset(a.base_ap, ' ', 3);
    std::memset(a.derived_ap, ' ', 3);
    a.xlate_kind = 0;
    static const uint8_t formats[5] = {1, 2, 8, 4, 16};
    a.format = static_cast<uint8_t>((s->just < 5 ? formats[s->just] : 1) | (s->wrap ? 128 : 0));
    a.fill = s->fill;
    std::memcpy(a.mask, s->elem_mask, 60);
    a.attr = s->alp_attr;
    a.display_only = s->alp_disp;
    a.tok_kind = s->tok_kind;
    a.one = 1;
    a.direct_mask = 0;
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
    b->status = CV_ST_BAD_TYPE;
    return 0;
}

int alp_itoe(cnv_blk* b) {
    b->status = CV_ST_BAD_TYPE;
    return 0;
}
