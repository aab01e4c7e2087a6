// Window manager: what the remote client asks of the items on the screen
// while it edits them (the item at a position with its value and widget,
// dates stored and read in universal form) and the resources that images
// name.  These run inside the client's input step, so none of them may
// start another show.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/dictrd.h"
#include "present/wm.h"

// Both hooks start null and serve resource ids of type 2. While one is null, the lookup that would
// call it answers 0.
int (*wm_ie_res_info_hook)(uint16_t id, uint8_t* out40) = nullptr;
int (*wm_ie_res_hook)(uint16_t id, void* out) = nullptr;

namespace {

const char* const MODULE = "WM1.C";

// These types keep their format in the dat member of the conversion block. The date calls below
// refuse any other type before they touch a value.
bool date_type(uint8_t t) { return t == 3 || t == 4 || t == 6 || t == 7 || t == 9 || t == 10 || t == 15; }
bool number_type(uint8_t t) { return t == 5 || t == 8 || t == 12; }

// The widget record at a region position of a window, or null.
const wm_wdgt_def* find_twdgt(TWND* w, TREG* r, int32_t row, int32_t col) {
    if (w->data == nullptr)
        return nullptr;
    // A match needs the same region and the exact top left position. The result points into the
    // window's own list, so it holds only as long as that entry does.
    for (const wm_widget& g : w->data->wdgts)
        if (g.reg == r && g.def.row == row && g.def.col == col)
            return &g.def;
    return nullptr;
}

void mark_rows(wm_item* it) {
    // Item rows count from 1 and row_flags from 0: an item on rows 2 to 3 marks entries 1 and 2.
    // The OR keeps the other flag bits.
    for (int32_t k = it->top; k <= it->bottom; ++k)
        it->reg->row_flags[k - 1] |= 0x04;
}

}  // namespace

int wm_get_ed_info(int32_t row0, int32_t col0, wm_ed_info* out, int use_snap) {
    *out = wm_ed_info{};
    if (row0 == 32767 || col0 == 32767)
        return 0;
    wm_item_hit h;
    // The caller counts positions from 0 and the item search from 1, so 0,0 is looked up as 1,1.
    if (!wm_item_at(row0 + 1, col0 + 1, &h))
        return 0;
    wm_item* it = h.it;
    const int32_t p[2] = {it->top, it->left};
    int32_t at[2] = {0, 0};
    reg_to_wnd_pos(at, p, it->reg);
    // Surface to screen: the same shift for every piece of one surface.
    out->row = at[0] + h.t->top - h.t->r.top;
    // With at[1] 5, a piece at left 20 and its region starting at 3, the column is 22.
    out->col = at[1] + h.t->left - h.t->r.left;
    // Both edges belong to the item: top 4 and bottom 6 give 3 rows.
    out->rows = it->bottom - it->top + 1;
    out->cols = it->right - it->left + 1;
    cnv_blk& b = it->cnv;
    // The value is handed out as a pointer, not a copy. An indirect block holds the address of the
    // pointer, so it is followed once more; an empty snapshot or a null value gives null.
    if (use_snap)
        out->value = it->snap.empty() ? nullptr : it->snap.data();
    else if (b.value != nullptr)
        out->value = b.indirect ? *reinterpret_cast<uint8_t**>(b.value) : b.value;
    out->int_len = b.int_len;
    out->stype = b.type;
    if (b.type == 1 || b.type == 2)
        out->alp_format = b.alp.format;
    if (date_type(b.type)) {
        out->fmt[0] = b.dat.hi;
        out->fmt[1] = b.dat.lo;
    } else if (number_type(b.type)) {
        out->fmt[0] = b.num.digits;
        out->fmt[1] = b.num.decimals;
    }
    out->option = b.blank_ok;
    out->wdgt = find_twdgt(h.w, it->reg, it->top, it->left);
    // This is the item's own block, so wm_put_item_date changes the item itself through it.
    out->cnv = &b;
    out->item = it;
    return 1;
}

int wm_put_item_date(const wm_ed_info* info, const char* udate16) {
    if (info == nullptr || info->cnv == nullptr || !date_type(info->cnv->type))
        return 0;
    char text[16];
    std::memcpy(text, udate16, sizeof text);
    univ u;
    UNIVERSAL_DATE(&u, reinterpret_cast<uint8_t*>(text), sizeof text);
    // The text is converted first, so one that does not convert returns 0 with the item's value
    // untouched.
    if (!cv_ntos_date(&u))
        return 0;
    univ d;
    INT_DATE(&d, info->cnv, 1);
    if (d.data == nullptr)
        return 0;
    // The sd member is the common form between the two layouts: filled from the universal text,
    // then written out in the item's own format.
    d.sd = u.sd;
    if (!cv_ston_date(&d))
        return 0;
    // The external text is rebuilt from the new value before the rows are marked.
    cv_itoe(info->cnv);
    if (info->item != nullptr)
        mark_rows(info->item);
    return 1;
}

int wm_get_item_date(const wm_ed_info* info, char* udate16, const uint8_t* other) {
    if (info == nullptr || info->cnv == nullptr || !date_type(info->cnv->type))
        return 0;
    univ d;
    INT_DATE(&d, info->cnv, 1);
    // The other value is read in the item's date format; only the data pointer is replaced.
    if (other != nullptr)
        d.data = const_cast<uint8_t*>(other);
    if (d.data == nullptr || !cv_ntos_date(&d))
        return 0;
    univ u;
    UNIVERSAL_DATE(&u, reinterpret_cast<uint8_t*>(udate16), 16);
    u.sd = d.sd;
    return cv_ston_date(&u);
}

namespace {

bool null_id(const wm_res_id* id) { return id == nullptr || id->id == 0; }

// Being noreturn lets the lookups below end with this call and no return value.
[[noreturn]] void bad_type(int line, const wm_res_id* id) {
    os_report(MODULE, line, "Invalid resource ID type(%d)", id->type);
    os_jump(TRAP_ABORT);
}

}  // namespace

int wm_get_res_info(const wm_res_id* id, uint8_t* out40) {
    if (null_id(id))
        return 0;
    if (id->type == 1) {
        pi_res_ref r;
        r.module = id->context;
        r.number = id->id;
        return dict_read.res_info(&r, out40);
    }
    // Only the id reaches the hook; the context matters for type 1 alone, where it names the
    // module.
    if (id->type == 2)
        return wm_ie_res_info_hook != nullptr ? wm_ie_res_info_hook(id->id, out40) : 0;
    bad_type(__LINE__, id);
}

uint8_t* wm_get_res_info_nam(const wm_res_id* id) {
    if (null_id(id))
        return nullptr;
    if (id->type == 1) {
        pi_res_ref r;
        r.module = id->context;
        r.number = id->id;
        return dict_read.res_rec(&r);
    }
    // Type 2 is valid but has no record to give here, so it answers null instead of ending in
    // bad_type.
    if (id->type == 2)
        return nullptr;
    bad_type(__LINE__, id);
}

int wm_get_res(const wm_res_id* id, void* out) {
    if (null_id(id))
        return 0;
    if (id->type == 1) {
        pi_res_ref r;
        r.module = id->context;
        r.number = id->id;
        return dict_read.res(&r, out);
    }
    if (id->type == 2)
        return wm_ie_res_hook != nullptr ? wm_ie_res_hook(id->id, out) : 0;
    bad_type(__LINE__, id);
}

// The item keeps the text pointer itself, so the text must outlive the item's use. One length
// serves as internal, external and display width.
void SET_ITM_TEXT(wm_itm_def* itm, uint16_t len, int32_t col, uint8_t* text) {
    itm->cnv.int_len = len;
    itm->cnv.width = len;
    itm->cnv.ext_len = len;
    itm->left = col;
    itm->cnv.value = text;
}
