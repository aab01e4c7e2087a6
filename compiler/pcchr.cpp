// Characteristics, widgets and resources of the process compile.  The
// attribute runs of an image (CHR records) become character chunks of the
// module's CR subfile, which the item compile later cuts around items;
// boxes and lines become widgets.  Every widget record a compile step picks
// becomes a compiled widget (WG) with the resources of its group (RS).
// Generated buttons get a hot-key letter that no other button of their
// image uses.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcimg.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "process/cimgrec.h"
#include "process/dimgrec.h"
#include "process/em.h"
#include "process/pidict.h"

namespace {

constexpr const char* MODULE = "PCCHR";

// Formats the text into ut_dbg, reports it under this module's name with the caller's line, then
// leaves through os_jump. It does not return, so the code after a call may rely on the failed
// condition being ruled out.
[[noreturn]] void fatal(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(PC_ST_FAILED);
}

// The widget key of a look-up: everything after the leading parts it
// matches on is left at its lowest value, so the first record of those
// parts is found from it.
void lookup_key(uint8_t* k, uint32_t kind, const uint8_t* src) {
    // Only the key part is cleared, and src must begin with the image key layout, because process
    // type, name, frame and image are taken from the img_key offsets.
    std::memset(k, 0, dwidget::key_size);
    put_u32(k, dwidget::kind, kind);
    k[dwidget::ptype] = src[img_key::ptype];
    std::memcpy(k + dwidget::name.off, src + img_key::name.off, img_key::name.len);
    k[dwidget::frame_type] = src[img_key::frame_type];
    put_u32(k, dwidget::frame_no, get_u32(src, img_key::frame_no));
    // A frame's look-up leaves the image number at 0, since a frame's widget belongs to no image.
    if (kind == WDGT_IMAGE || kind == WDGT_ITEM || kind == WDGT_CHILD)
        k[dwidget::image_no] = src[img_key::image_no];
    // For a child, src is a CHILD design record as option_button() passes it: the option number is
    // the byte after the image number, and the child number follows the image key.
    if (kind == WDGT_CHILD) {
        k[dwidget::item_no] = src[img_key::image_no + 1];
        std::memset(k + dwidget::fill42.off, ' ', dwidget::fill42.len);
        put_u32(k, dwidget::child_no, get_u32(src, img_key::size));
    }
    // For an item, src is the item's design record, and its row and column tell it from the other
    // items of the image.
    if (kind == WDGT_ITEM) {
        std::memset(k + dwidget::fill42.off, ' ', dwidget::fill42.len);
        put_u32(k, dwidget::row, get_u32(src, ditem::row));
        put_u32(k, dwidget::col, get_u32(src, ditem::col));
    }
}

// The number of leading key bytes a stored widget must share with the key from lookup_key(). It
// has to agree with the parts that function fills in for the same kind; a kind without a case is
// matched on the whole key.
std::size_t match_len(int kind) {
    switch (kind) {
    case WDGT_FRAME: return dwidget::frame_key_len;
    case WDGT_IMAGE: return dwidget::image_key_len;
    case WDGT_ITEM: return dwidget::item_key_len;
    case WDGT_CHILD: return dwidget::child_key_len;
    default: return dwidget::key_size;
    }
}

// The kinds whose compiled widget refers to an image and keeps its place there. pc_wdgt_rec()
// gives the others image 0 and no position.
bool in_image_kind(uint32_t kind) { return kind == WDGT_ITEM || kind == WDGT_FREE; }

// The display bits of an attribute run.
uint32_t chr_attr(const uint8_t* c) {
    // A flag counts only when it holds the character '1'; a blank, a zero byte or '0' leaves its
    // bit clear. Bold and underline at '1' give CHR_BOLD | CHR_UNDERLINE.
    uint32_t a = 0;
    if (c[dchr::bold] == '1')
        a |= CHR_BOLD;
    if (c[dchr::reverse] == '1')
        a |= CHR_REVERSE;
    if (c[dchr::underline] == '1')
        a |= CHR_UNDERLINE;
    if (c[dchr::attr] == '1')
        a |= CHR_ATTR;
    return a;
}

}  // namespace

// Finds one of the design files of the application being compiled, or null when the application or
// the file cannot be had. The look-up may change the module's state, so the state is saved first
// and put back on success and failure alike; a caller learns of a failure only from the null.
arb* pc_own_dict(pc_blk* pc, uint8_t slot) {
    const uint32_t state = get_u32(pc->module->hdr, em_hdr::state);
    pc_cap* cap = pc_ap(pc, pc->ap);
    arb* a = cap != nullptr ? pc_get_dict_fi(pc, cap, static_cast<pc_dict_slot>(slot)) : nullptr;
    put_u32(pc->module->hdr, em_hdr::state, state);
    return a;
}

// Replaces a stored record by rec, which is found through its own key fields, so a caller must not
// have changed those. A record that cannot be read or rewritten ends the compile.
void pc_rewrite_rec(arb* a, uint8_t key_no, uint8_t* rec, uint16_t len, const char* what) {
    // The read goes through a copy, because reading into rec would overwrite the very changes that
    // are to be stored.
    std::vector<uint8_t> old(rec, rec + len);
    PROTO_FULL(a, key_no, old.data());
    a->rec_len = len;
    a->data_len = 0;
    // The exact read holds the record, and only then is the buffer switched to the changed one for
    // the rewrite.
    a->flags = AF_EXACT | AF_HOLD;
    bool ok = fm_read(a) == 1;
    if (ok) {
        a->rec = rec;
        a->flags = 0;
        ok = fm_rewrite(a) == 1;
    }
    // The copy dies with this call, so the file block must not keep a pointer into it.
    a->rec = nullptr;
    if (!ok)
        fatal(what, __LINE__);
}

// Writes one record and reports failure instead of ending the compile. The status stays in the
// file block, where pc_wdgt_rec() looks to tell a duplicate from other errors. With var the data
// length is passed along too; otherwise it is 0.
bool pc_write_rec(arb* a, const uint8_t* rec, uint16_t len, bool var) {
    a->rec = const_cast<uint8_t*>(rec);
    a->rec_len = len;
    a->data_len = var ? len : 0;
    a->flags = 0;
    const bool ok = fm_write(a) == 1;
    a->rec = nullptr;
    return ok;
}

// Builds the key of a free widget from anything that starts with an image key. Only the key bytes
// are touched, so characteristics already set behind them stay. A null row or column becomes
// DIMG_NONE, and the option and child numbers are left at 0.
void ie_bld_res_hdr(uint8_t* w, const uint8_t* image_def, const uint32_t* row, const uint32_t* col) {
    std::memset(w, 0, dwidget::key_size);
    put_u32(w, dwidget::kind, WDGT_FREE);
    w[dwidget::ptype] = image_def[img_key::ptype];
    std::memcpy(w + dwidget::name.off, image_def + img_key::name.off, img_key::name.len);
    w[dwidget::frame_type] = image_def[img_key::frame_type];
    put_u32(w, dwidget::frame_no, get_u32(image_def, img_key::frame_no));
    w[dwidget::image_no] = image_def[img_key::image_no];
    std::memset(w + dwidget::fill42.off, ' ', dwidget::fill42.len);
    put_u32(w, dwidget::row, row != nullptr ? *row : DIMG_NONE);
    put_u32(w, dwidget::col, col != nullptr ? *col : DIMG_NONE);
    std::memset(w + dwidget::fill57.off, ' ', dwidget::fill57.len);
}

// Reads a widget design record into buf, which must hold dwidget::size bytes, and returns buf, or
// null when there is none. A negative kind means that src is already a complete widget key;
// otherwise src is the design record of the owner. Since buf is cleared before src is read, the
// two must not overlap. After a failed look-up buf may hold just the search key, so only the
// returned pointer tells success.
uint8_t* pc_get_dwdgt(pc_blk* pc, int kind, const uint8_t* src, uint8_t* buf) {
    arb* a = pc_own_dict(pc, PCD_WIDGET);
    if (a == nullptr || src == nullptr)
        return nullptr;
    std::memset(buf, 0, dwidget::size);
    if (kind < 0) {
        std::memcpy(buf, src, dwidget::key_size);
        return pc_read_key(a, 0, buf, dwidget::size) ? buf : nullptr;
    }
    lookup_key(buf, static_cast<uint32_t>(kind), src);
    bool found = false;
    // The callback returns false to stop the walk, so buf keeps the first record that matches.
    pc_each_with_prefix(a, buf, dwidget::size, match_len(kind), [&](uint16_t) { return !(found = true); });
    return found ? buf : nullptr;
}

// Default widgets are stored as free widgets under a reserved type and a name such as
// WDGT_DFLT_MENU, with no position. The whole key is known, so it is read with kind -1. The key is
// built apart from buf because pc_get_dwdgt() clears buf first.
uint8_t* pc_get_dflt_wdgt(pc_blk* pc, const char* name, uint8_t* buf) {
    uint8_t k[dwidget::key_size];
    std::memset(k, 0, sizeof k);
    put_u32(k, dwidget::kind, WDGT_FREE);
    k[dwidget::ptype] = WDGT_DFLT_TYPE;
    put_text(k, dwidget::name, name);
    k[dwidget::frame_type] = WDGT_DFLT_TYPE;
    std::memset(k + dwidget::fill42.off, ' ', dwidget::fill42.len);
    put_u32(k, dwidget::row, DIMG_NONE);
    put_u32(k, dwidget::col, DIMG_NONE);
    std::memset(k + dwidget::fill57.off, ' ', dwidget::fill57.len);
    return pc_get_dwdgt(pc, -1, k, buf);
}

// Gives a widget record, often one copied from a default widget, the key of its new owner. The
// characteristics behind the key are kept, which is how a generated button takes on the look of
// the default.
void pc_key_wdgt(uint8_t* w, uint32_t kind, const uint8_t* owner, bool with_image, uint8_t item, uint32_t child,
                 uint32_t row, uint32_t col) {
    ie_bld_res_hdr(w, owner, &row, &col);
    // This must follow ie_bld_res_hdr(), which sets the kind to WDGT_FREE.
    put_u32(w, dwidget::kind, kind);
    if (!with_image)
        w[dwidget::image_no] = 0;
    w[dwidget::item_no] = item;
    put_u32(w, dwidget::child_no, child);
    // Name and designer end up blank whatever the buffer held before.
    std::memset(w + dwidget::wname.off, ' ', dwidget::wname.len);
    std::memset(w + dwidget::designer.off, ' ', dwidget::designer.len);
}

// Claims a letter: 1 when it was free and is now taken, 0 when it was taken already. The table
// needs 256 entries, one for each byte value, and the cast keeps a negative char from indexing in
// front of it. Case is not folded here; pc_hotkey() passes capitals.
int pc_use_letter(char letter, uint8_t* letters) {
    const auto u = static_cast<uint8_t>(letter);
    if (letters[u] != 0)
        return 0;
    letters[u] = 1;
    return 1;
}

// Takes the first letter of the text that is still free, as a capital, and marks it in the table.
// With S taken by "Save", "Search" gets E. Digits, blanks and bytes outside A to Z are passed
// over. When no letter is left the result is a blank, which is not marked, so several buttons may
// have none. The caller clears the table when a new image begins.
char pc_hotkey(const uint8_t* text, uint8_t* letters) {
    const std::size_t n = text_len(text, dwidget::text.len);
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter)
            continue;
        const char up = static_cast<char>(std::toupper(c));
        if (pc_use_letter(up, letters) == 1)
            return up;
    }
    return ' ';
}

void pc_res(const uint8_t* w, const uint8_t* citm, pc_blk* pc, uint8_t mode, const uint8_t* group, uint8_t* table,
            int size) {
    // The table of a compiled widget holds eight slots; a slot past them
    // would overwrite the widget kind that follows.
    if (size > cwdgt_rec::res_slots)
        size = cwdgt_rec::res_slots;
    // A negative size would turn into a huge length in the memset below.
    if (size < 0)
        size = 0;
    // The table is cleared before any early return, so a widget without resources has every slot
    // marked as not present.
    std::memset(table, 0, static_cast<std::size_t>(size) * cwdgt_rec::res_slot_size);
    em* m = pc->module;
    arb* rs = m->sub[EMS_RES];
    if (rs == nullptr)
        return;
    auto fill_slot = [&](int slot, uint16_t number) {
        uint8_t* s = table + static_cast<std::size_t>(slot) * cwdgt_rec::res_slot_size;
        put_u32(s, cwdgt_rec::res_ref, 0);
        put_u16(s, cwdgt_rec::res_number, number);
        s[cwdgt_rec::res_present] = 1;
    };
    // Resource numbers run through the whole module, counted in its header, and start at 1. After
    // 65535 the 16-bit sum wraps to 0, which ends the compile before a number is used twice.
    auto next_number = [&] {
        const auto n = static_cast<uint16_t>(get_u16(m->hdr, em_hdr::res_count) + 1);
        if (n == 0)
            fatal("pc_res() - too many resources", __LINE__);
        put_u16(m->hdr, em_hdr::res_count, n);
        return n;
    };
    // In group mode each resource record of the group becomes a compiled resource, placed in the
    // table slot the record itself names.
    if (mode == RES_MODE_GROUP) {
        arb* d = pc_own_dict(pc, PCD_RESOURCE);
        if (d == nullptr)
            return;
        std::vector<uint8_t> r(drsrc::size, 0);
        put_u32(r.data(), drsrc::owner, WDGT_RES_OWNER);
        r[drsrc::ptype] = 0xFF;
        std::memcpy(r.data() + drsrc::group.off, group, drsrc::group.len);
        r[drsrc::frame_type] = 0xFF;
        std::memset(r.data() + dwidget::fill42.off, ' ', dwidget::fill42.len);
        std::memset(r.data() + dwidget::fill57.off, ' ', dwidget::fill57.len);
        pc_each_with_prefix(d, r.data(), drsrc::size, drsrc::frame_type + 1, [&](uint16_t got) {
            // A record for a slot outside the table is passed over and the walk goes on; it uses
            // up no resource number.
            const int slot = r[drsrc::slot];
            if (slot >= size)
                return true;
            // The data as the record gives it, never past the record read.
            std::size_t len = get_u16(r.data(), drsrc::data_len);
            // The length in the record is cut to what was really read. If it says 200 but only 50
            // bytes follow the header, 50 are copied; a record that ends before its data gives 0.
            const std::size_t room = got > drsrc::data ? got - drsrc::data : 0;
            if (len > room)
                len = room;
            if (len > drsrc::data_max)
                len = drsrc::data_max;
            std::vector<uint8_t> c(cres_rec::size, 0);
            const uint16_t n = next_number();
            put_u16(c.data(), cres_rec::number, n);
            put_u16(c.data(), cres_rec::slot, r[drsrc::slot]);
            std::memcpy(c.data() + cres_rec::desc.off, r.data() + drsrc::desc.off, cres_rec::desc.len);
            c[cres_rec::kind] = r[drsrc::kind];
            // The stored length counts one byte more than the data, and that byte is zero because
            // the buffer was cleared. Ten data bytes give a length of 11 and a record of 50 bytes.
            put_u32(c.data(), cres_rec::data_len, static_cast<uint32_t>(len + 1));
            std::memcpy(c.data() + cres_rec::ap.off, pc->ap, 3);
            std::memcpy(c.data() + cres_rec::ver.off, pc->ver, 2);
            std::memcpy(c.data() + cres_rec::data, r.data() + drsrc::data, len);
            const std::size_t rec_len = std::min<std::size_t>(len + 40, cres_rec::size);
            pc_write_rec(rs, c.data(), static_cast<uint16_t>(rec_len), true);
            fill_slot(slot, n);
            return true;
        });
    } else if (mode == RES_MODE_ITEM && citm != nullptr && size > 0) {
        // In item mode the resource reserves room for the item's value: the data stays zero and
        // only its length is set, from the item's stored length plus one. It goes to slot 0.
        // Without a compiled item, as for buttons of children, nothing is made.
        std::vector<uint8_t> c(cres_rec::size, 0);
        uint32_t len = static_cast<uint32_t>(get_u16(citm, citm_chunk::stored_len)) + 1;
        if (len > cres_rec::data_max)
            len = cres_rec::data_max;
        const uint16_t n = next_number();
        put_u16(c.data(), cres_rec::number, n);
        c[cres_rec::kind] = w[dwidget::res_kind];
        put_u32(c.data(), cres_rec::data_len, len);
        // The application is the item's own, which need not be the one being compiled, while the
        // version is that of the compile.
        std::memcpy(c.data() + cres_rec::ap.off, citm + citm_chunk::ap.off, 3);
        std::memcpy(c.data() + cres_rec::ver.off, pc->ver, 2);
        // Here len already includes the extra byte, so adding 39 gives the same record length as
        // group mode: ten stored bytes make 11 + 39 = 50.
        pc_write_rec(rs, c.data(), static_cast<uint16_t>(len + 39), true);
        fill_slot(0, n);
    }
}

// Turns a widget design record into a compiled widget and returns its number. For a kind that lies
// in an image, CWDGT_NONE comes back when that image was not compiled; this is settled before a
// number is taken, so a skipped widget leaves no gap.
uint16_t pc_wdgt_rec(pc_blk* pc, const uint8_t* w, const uint8_t* citm) {
    em* m = pc->module;
    const uint32_t kind = get_u32(w, dwidget::kind);
    uint32_t image = 0;
    if (in_image_kind(kind)) {
        const uint8_t* f = pc_find_cfrm(pc, w[dwidget::frame_type], get_u32(w, dwidget::frame_no));
        const uint8_t* i = pc_find_cimg(pc, f, w[dwidget::image_no]);
        if (i == nullptr)
            return CWDGT_NONE;
        image = get_u32(i, cimg_rec::number);
    }
    arb* wg = m->sub[EMS_WDGT];
    if (wg == nullptr)
        fatal("pc_wdgt_rec() - no widget file", __LINE__);
    // Numbers start at 1, and CWDGT_NONE is kept back because it stands for "no widget" in the
    // results of this function.
    if (pc->next_widget == 0)
        pc->next_widget = 1;
    if (pc->next_widget == CWDGT_NONE)
        fatal("pc_wdgt_rec() - too many widgets", __LINE__);
    uint8_t c[cwdgt_rec::size];
    std::memset(c, 0, sizeof c);
    pi_copy_chr(c, w);
    std::memcpy(c + cwdgt_rec::name.off, w + dwidget::wname.off, cwdgt_rec::name.len);
    const uint16_t number = pc->next_widget++;
    put_u16(c, cwdgt_rec::number, number);
    if (in_image_kind(kind)) {
        put_u16(c, cwdgt_rec::image, static_cast<uint16_t>(image));
    } else {
        // Widgets outside the in-image kinds get no place or size here, whatever the design record
        // says.
        put_u16(c, cwdgt_rec::image, 0);
        for (std::size_t off : {cwdgt_rec::row, cwdgt_rec::col, cwdgt_rec::rows, cwdgt_rec::cols})
            put_u32(c, off, DIMG_NONE);
    }
    // The resources come before the widget is written, because their numbers are part of its
    // record.
    pc_res(w, citm, pc, w[dwidget::res_mode], w + dwidget::group.off, c + cwdgt_rec::res, cwdgt_rec::res_slots);
    // Widgets of one image and name are told apart by their sequence.
    for (uint32_t seq = 1;; ++seq) {
        // The write itself finds the free sequence: a duplicate moves on to the next one, so the
        // third widget of the same image and name is stored with 3 after two refusals. Another
        // error, or running out at 65535, ends the compile.
        put_u32(c, cwdgt_rec::seq, seq);
        if (pc_write_rec(wg, c, cwdgt_rec::size, false))
            break;
        if (wg->status != FM_ST_DUPLICATE || seq == 0xFFFFu)
            fatal("pc_wdgt_rec() - cwdgt write failed", __LINE__);
    }
    return number;
}

// Accepts null, so that the result of a look-up can be passed on without a test.
uint16_t pc_wdgt(pc_blk* pc, const uint8_t* w, const uint8_t* citm) {
    return w == nullptr ? CWDGT_NONE : pc_wdgt_rec(pc, w, citm);
}

// Makes a box or line into a free widget at the place and size of its attribute record. The
// defaults are set first, so that the key, size, look and type that follow replace them.
void pc_bitmap_chr(pc_blk* pc, const uint8_t* chr) {
    std::vector<uint8_t> w(dwidget::size, 0);
    pi_dflt_chr(w.data());
    const uint32_t row = get_u32(chr, dchr::row), col = get_u32(chr, dchr::col);
    ie_bld_res_hdr(w.data(), chr, &row, &col);
    put_u32(w.data(), dwidget::rows, get_u32(chr, dchr::rows));
    put_u32(w.data(), dwidget::cols, get_u32(chr, dchr::cols));
    w[dwidget::look] = WDGT_LOOK_BOX;
    w[dwidget::wtype] = WDGT_TYPE_BOX;
    pc_wdgt_rec(pc, w.data(), nullptr);
}

// Compiles the attribute runs of every image of the process. A run in error is reported and
// skipped while the others go on; only a failed write ends the compile.
void pc_chr(pc_blk* pc) {
    arb* d = pc_own_dict(pc, PCD_CHR);
    arb* cr = pc->module->sub[EMS_CCHR];
    if (d == nullptr || cr == nullptr)
        return;
    // The records first: compiling a box reads other design files.
    std::vector<std::vector<uint8_t>> recs;
    uint8_t r[dchr::size];
    std::memset(r, 0, sizeof r);
    r[img_key::ptype] = pc->proc[proc_rec::ptype];
    std::memcpy(r + img_key::name.off, pc->proc + proc_rec::name.off, img_key::name.len);
    // The prefix ends before the frame type, so one walk gathers the records of all frames of the
    // process.
    pc_each_with_prefix(d, r, dchr::size, img_key::frame_type, [&](uint16_t) {
        recs.emplace_back(r, r + dchr::size);
        return true;
    });
    // The cells of one image row already taken by a run.
    uint8_t taken[256];
    uint32_t map_image = 0, map_row = 0;
    bool map_valid = false;
    for (const std::vector<uint8_t>& v : recs) {
        const uint8_t* c = v.data();
        const uint8_t* f = pc_find_cfrm(pc, c[img_key::frame_type], get_u32(c, img_key::frame_no));
        const uint8_t* i = pc_find_cimg(pc, f, c[img_key::image_no]);
        if (i == nullptr)
            continue;
        // Boxes leave before the range and overlap checks and take no cells in the row map, so a
        // run may share cells with a box.
        if (c[dchr::box] == '1') {
            pc_bitmap_chr(pc, c);
            continue;
        }
        const uint32_t image = get_u32(i, cimg_rec::number);
        const uint32_t row = get_u32(c, dchr::row), col = get_u32(c, dchr::col), cols = get_u32(c, dchr::cols);
        const uint32_t rows = get_u32(c, dchr::rows);
        const uint32_t img_rows = get_u32(i, cimg_rec::rows), img_cols = get_u32(i, cimg_rec::cols);
        // A run must lie on a row of its image, inside its columns (and so
        // inside the row map).
        const uint64_t end = static_cast<uint64_t>(col) + cols;  // one past the last column, from 1
        // Both sums are made in 64 bits, so large values cannot wrap and pass the checks. Column 5
        // with 10 columns gives end 15 and a last column of 14, which fits an image of 14 columns
        // but not one of 13.
        const uint64_t last_row = static_cast<uint64_t>(row) + rows - 1;
        // The start is tested first, so a row of 0 is refused before last_row, which could have
        // wrapped for it, is used.
        if (row < 1 || row > img_rows || col < 1 || col > img_cols) {
            pc_add_cmpl_err(pc, PC_ERR_CHR, c, PC_ERR_CHR_START, nullptr, 0);
            continue;
        }
        if (rows < 1 || cols < 1 || last_row > img_rows || end - 1 > img_cols || end - 1 > sizeof taken) {
            pc_add_cmpl_err(pc, PC_ERR_CHR, c, PC_ERR_CHR_END, nullptr, 0);
            continue;
        }
        // The map describes one row of one image and starts afresh when either changes; map_valid
        // forces this for the first run.
        if (!map_valid || map_image != image || map_row != row) {
            std::memset(taken, 0, sizeof taken);
            map_image = image;
            map_row = row;
            map_valid = true;
        }
        bool free = true;
        // Columns count from 1 and cells from 0, so columns 5 to 14 are cells 4 to 13. A refused
        // run marks nothing and cannot block a later one.
        for (uint32_t k = col - 1; k < end - 1; ++k)
            free = free && taken[k] == 0;
        if (!free) {
            pc_add_cmpl_err(pc, PC_ERR_CHR, c, PC_ERR_CHR_OVERLAP, nullptr, 0);
            continue;
        }
        std::memset(taken + col - 1, 1, cols);
        uint8_t k[cchr_rec::size];
        std::memset(k, 0, sizeof k);
        put_u32(k, cchr_rec::image, image);
        put_u32(k, cchr_rec::row, row);
        put_u32(k, cchr_rec::col, col);
        put_u32(k, cchr_rec::rows, rows);
        put_u32(k, cchr_rec::cols, cols);
        put_u32(k, cchr_rec::attr, chr_attr(c));
        k[cchr_rec::colour] = c[dchr::colour];
        if (!pc_write_rec(cr, k, cchr_rec::size, false))
            fatal("pc_chr() - write failed", __LINE__);
    }
}

// Compiles the free and frame widgets of the process; widgets of other kinds are compiled by the
// steps that pick them, as option_button() does for a child's. The result is 1 even when there is
// no widget file or a widget's image was not compiled.
int pc_wdgts(pc_blk* pc) {
    arb* d = pc_own_dict(pc, PCD_WIDGET);
    if (d == nullptr)
        return 1;
    for (uint32_t kind : {WDGT_FREE, WDGT_FRAME}) {
        std::vector<std::vector<uint8_t>> recs;
        // The walk reads into this buffer and so overwrites the search key, which is why each kind
        // starts with a new one.
        std::vector<uint8_t> w(dwidget::size, 0);
        put_u32(w.data(), dwidget::kind, kind);
        w[dwidget::ptype] = pc->proc[proc_rec::ptype];
        std::memcpy(w.data() + dwidget::name.off, pc->proc + proc_rec::name.off, dwidget::name.len);
        pc_each_with_prefix(d, w.data(), dwidget::size, dwidget::frame_type, [&](uint16_t) {
            recs.push_back(w);
            return true;
        });
        // The records are compiled only after the walk has ended, since pc_wdgt_rec() may read the
        // resource design file.
        for (const std::vector<uint8_t>& r : recs)
            pc_wdgt_rec(pc, r.data(), nullptr);
    }
    return 1;
}
