// The key of a WIDGET design record as the compile builds it: the parts
// given, zeros and blanks in the fixed parts, row and column not given.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/bytes.h"
#include "process/dimgrec.h"

namespace vt {

struct widget_of {
    uint32_t kind;
    uint8_t ptype;
    const char* name;
    uint8_t frame_type = 0;
    uint32_t frame_no = 0;
    uint8_t image_no = 0, item_no = 0;
    uint32_t child_no = 0;
};

// Fills the first dwidget::key_size bytes of w.
inline void widget_key(uint8_t* w, const widget_of& k) {
    std::memset(w, 0, dwidget::key_size);
    put_u32(w, dwidget::kind, k.kind);
    w[dwidget::ptype] = k.ptype;
    put_text(w, dwidget::name, k.name);
    w[dwidget::frame_type] = k.frame_type;
    put_u32(w, dwidget::frame_no, k.frame_no);
    w[dwidget::image_no] = k.image_no;
    w[dwidget::item_no] = k.item_no;
    put_text(w, dwidget::fill42, "");
    put_u32(w, dwidget::child_no, k.child_no);
    put_u32(w, dwidget::row, DIMG_NONE);
    put_u32(w, dwidget::col, DIMG_NONE);
    put_text(w, dwidget::fill57, "");
}

// The key of a default widget: kind 6, process and frame type 255.
inline void default_widget_key(uint8_t* w, const char* name) {
    widget_key(w, {WDGT_FREE, WDGT_DFLT_TYPE, name, WDGT_DFLT_TYPE});
}

}  // namespace vt
