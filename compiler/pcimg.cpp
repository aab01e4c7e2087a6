// The images of a process: every IMAGE design record whose frame was
// compiled becomes a compiled image of the module's IM subfile, placed
// inside its frame, with its text (from its ROW records, kept by image
// number beside the module), its background widget, its event points 41
// to 46 and push buttons for the button texts of its text ("3) Orders",
// "ENTER) Go on").  The characteristics and items of the images follow.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcimg.h"
#include "compiler/stmtrec.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "interp/iiops.h"
#include "process/cimgrec.h"
#include "process/dimgrec.h"
#include "process/em.h"
#include "process/pidict.h"

namespace {

constexpr const char* MODULE = "PCIMG";
// The largest image text the module file carries (its loader refuses more).
constexpr uint64_t IMG_TEXT_MAX = 1u << 24;

// Leaves the message in ut_dbg for the system error report, then jumps out of the compile with
// PC_ST_FAILED. Control does not come back, so callers go on as if the tested condition held.
[[noreturn]] void fatal(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(PC_ST_FAILED);
}

uint8_t yes(const uint8_t* r, std::size_t off) { return r[off] == '1' ? 1 : 0; }
// DIMG_NONE marks a design number left unset; the compiled record stores 0 for it.
uint32_t or_zero(uint32_t v) { return v == DIMG_NONE ? 0 : v; }
bool blank(uint8_t c) { return c == ' '; }
bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The text of an image: rows x cols blanks with the text of its ROW
// records.  A row's text is the record's characters from offset 44, never
// more than the record holds, the image's columns or 250.
std::vector<uint8_t> image_text(pc_blk* pc, const uint8_t* dimg, uint32_t rows, uint32_t cols) {
    // Starting from blanks means rows without a ROW record, and the rest of a short row, need no
    // further work. Without a ROW file the image is simply blank.
    std::vector<uint8_t> text(static_cast<std::size_t>(rows) * cols, ' ');
    arb* d = pc_own_dict(pc, PCD_ROW);
    if (d == nullptr || text.empty())
        return text;
    uint8_t r[drow::size];
    std::memset(r, 0, sizeof r);
    // r is both the search key and the buffer each record is read into. The image's leading key
    // bytes go in first and the language is blanked, so only ROW records with a blank language
    // match the prefix.
    std::memcpy(r, dimg, img_key::image_len);
    std::memset(r + img_key::lang.off, ' ', img_key::lang.len);
    pc_each_with_prefix(d, r, drow::size, img_key::size, [&](uint16_t got) {
        const uint32_t row = get_u32(r, drow::row);
        // Returning false ends the whole read, not just this record, which counts on the records
        // coming in ascending row order. The test also keeps the copy below inside the text.
        if (row > rows)
            return false;
        // Rows count from 1, so row 0 has no place in the text, and row - 1 would wrap round.
        if (row == 0)
            return true;
        // The test comes before the subtraction because both sides are unsigned. A record of 50
        // bytes gives 50 - 44 = 6 characters; one of 44 or fewer gives none.
        std::size_t n = got > drow::text.off ? got - drow::text.off : 0;
        n = std::min<std::size_t>({n, cols, drow::text_max});
        std::memcpy(text.data() + static_cast<std::size_t>(row - 1) * cols, r + drow::text.off, n);
        return true;
    });
    return text;
}

// The background widget of an image of an Input process: the frame's, or a
// copy of the default frame widget keyed to the frame, with the image's
// own merged over it.
uint16_t background(pc_blk* pc, const uint8_t* dimg, uint8_t* cimg) {
    std::vector<uint8_t> first(dwidget::size), own(dwidget::size);
    uint8_t* f = pc_get_dwdgt(pc, WDGT_FRAME, dimg, first.data());
    if (f == nullptr && pc_get_dflt_wdgt(pc, WDGT_DFLT_FRAME, first.data()) != nullptr) {
        // The default record carries a key of its own; rekeying makes it count as this frame's
        // widget from here on.
        pc_key_wdgt(first.data(), WDGT_FRAME, dimg, false, 0, 0, DIMG_NONE, DIMG_NONE);
        f = first.data();
    }
    uint8_t* o = pc_get_dwdgt(pc, WDGT_IMAGE, dimg, own.data());
    if (f == nullptr && o == nullptr)
        return CWDGT_NONE;
    // The frame's widget is the base and the image's own is merged into it in place; when just one
    // of the two exists it is used as it is.
    uint8_t* w = f != nullptr ? f : o;
    if (f != nullptr && o != nullptr)
        pi_merge_chr(w, o);
    // Overrides the value place_image took from the design record, so this must run after the
    // compiled image has been cleared and filled.
    cimg[cimg_rec::flag37] = 1;
    return pc_wdgt(pc, w, nullptr);
}

// The compiled image of an IMAGE record before its event points; false
// (with a compile error) when the image does not fit its frame.
bool place_image(pc_blk* pc, const uint8_t* dimg, uint8_t* cfrm, uint32_t number, uint8_t* c,
                 std::vector<uint8_t>& text) {
    const uint8_t ptype = pc->proc[proc_rec::ptype];
    const bool placed = cfrm[fp_cfrm::place] != 0;
    // Held in 64 bits with sign, so that the sums and differences below can neither wrap nor lose
    // a negative result.
    const int64_t frow = get_u32(cfrm, fp_cfrm::row), fcol = get_u32(cfrm, fp_cfrm::row + 4);
    const int64_t frows = get_u32(cfrm, fp_cfrm::row + 8), fcols = get_u32(cfrm, fp_cfrm::row + 12);
    auto refuse = [&] {
        pc_add_cmpl_err(pc, PC_ERR_IMAGE, dimg, PC_ERR_IMG_SIZE, nullptr, 0);
        return false;
    };
    // Position: relative to the frame's origin, from 1.
    auto position = [&](std::size_t off, int64_t origin) -> int64_t {
        // In a frame with its place flag set the image's own position is ignored and the image
        // starts at the frame's origin.
        const uint32_t v = placed ? DIMG_NONE : get_u32(dimg, off);
        if (v == DIMG_NONE)
            return origin;
        if (v < 1)
            fatal("pc_img() - rel pos not coded", __LINE__);
        // Both numbers count from 1: a frame at row 5 and an image at relative row 3 give 5 + 3 -
        // 1 = row 7.
        return origin + v - 1;
    };
    const int64_t row = position(dimage::row, frow), col = position(dimage::col, fcol);
    // Size: what the frame leaves from the image's position.
    auto extent = [&](std::size_t off, int64_t origin, int64_t size, int64_t at, int64_t* out) {
        const uint32_t v = get_u32(dimg, off);
        if (v != DIMG_NONE) {
            *out = v;
            return true;
        }
        // A placed frame has no remainder to hand out, so an image without an explicit size is
        // refused there. Elsewhere it takes the rest of the frame: origin 5, size 10, image at 7
        // gives 5 + 10 - 7 = 8 rows, 7 to 14.
        if (placed)
            return false;
        *out = origin + size - at;
        return true;
    };
    int64_t rows = 0, cols = 0;
    if (!extent(dimage::rows, frow, frows, row, &rows) || !extent(dimage::cols, fcol, fcols, col, &cols))
        return refuse();
    // Checked only when origin and size of the frame are all known, that is at least 1. The sums
    // are the first row and column past the end: in a frame of rows 5 to 14, 7 + 8 = 15 still fits
    // and 7 + 9 = 16 does not.
    if (frow >= 1 && fcol >= 1 && frows >= 1 && fcols >= 1 &&
        (row < frow || col < fcol || row + rows > frow + frows || col + cols > fcol + fcols))
        return refuse();
    // A size the module cannot carry is refused like one that does not fit.
    if (rows < 0 || cols < 0 || static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) > IMG_TEXT_MAX ||
        cols > 32767 || rows > 32767)
        return refuse();
    // A placed frame grows to the largest of its images, held in ext_rows and ext_cols. With 10
    // rows so far, an image of 12 makes it 12 and one of 8 leaves it. Only an Output process
    // counts the image's own extension as well.
    if (placed) {
        const bool output = ptype == PT_OUTPUT;
        const int64_t er = rows + (output ? or_zero(get_u32(dimg, dimage::ext_rows)) : 0);
        const int64_t ec = cols + (output ? or_zero(get_u32(dimg, dimage::ext_cols)) : 0);
        const int64_t new_r = std::max<int64_t>(get_u32(cfrm, fp_cfrm::ext_rows), er);
        const int64_t new_c = std::max<int64_t>(get_u32(cfrm, fp_cfrm::ext_cols), ec);
        if ((frows >= 1 && new_r > frows) || (fcols >= 1 && new_c > fcols))
            return refuse();
        // Changes just the caller's copy of the frame, and only once both directions fit, so a
        // refused image leaves no trace in the extents.
        put_u32(cfrm, fp_cfrm::ext_rows, static_cast<uint32_t>(new_r));
        put_u32(cfrm, fp_cfrm::ext_cols, static_cast<uint32_t>(new_c));
    }

    // Clears the whole record first, so fields not set below are written as 0.
    std::memset(c, 0, cimg_rec::size);
    put_u32(c, cimg_rec::frame, get_u32(cfrm, fp_cfrm::module_no));
    c[cimg_rec::img_no] = dimg[dimage::image_no];
    put_u32(c, cimg_rec::abs_row, static_cast<uint32_t>(row));
    put_u32(c, cimg_rec::abs_col, static_cast<uint32_t>(col));
    put_u32(c, cimg_rec::rows, static_cast<uint32_t>(rows));
    put_u32(c, cimg_rec::cols, static_cast<uint32_t>(cols));
    put_u32(c, cimg_rec::rows2, static_cast<uint32_t>(rows));
    put_u32(c, cimg_rec::cols2, static_cast<uint32_t>(cols));
    c[cimg_rec::flag37] = yes(dimg, dimage::flag67);
    c[cimg_rec::flag38] = yes(dimg, dimage::flag68);
    c[cimg_rec::flag39] = yes(dimg, dimage::flag69);
    c[cimg_rec::placed] = placed ? 1 : dimg[dimage::opt70];
    put_u32(c, cimg_rec::ext_rows, or_zero(get_u32(dimg, dimage::ext_rows)));
    put_u32(c, cimg_rec::ext_cols, or_zero(get_u32(dimg, dimage::ext_cols)));
    c[cimg_rec::opt60] = dimg[dimage::opt96];
    c[cimg_rec::opt61] = dimg[dimage::opt97];
    c[cimg_rec::opt62] = dimg[dimage::opt98];
    c[cimg_rec::alt_srf] = yes(dimg, dimage::alt_srf);
    c[cimg_rec::skip_phase2] = yes(dimg, dimage::skip_phase2);
    c[cimg_rec::disposal] = dimg[dimage::disposal];
    std::memcpy(c + cimg_rec::cursor, dimg + dimage::cursor, cimg_rec::cursors * 8);
    put_u32(c, cimg_rec::number, number);
    // Every event point starts as "no code"; image_events replaces these once the image's
    // statements are compiled.
    for (int i = 0; i < cimg_rec::evts; ++i)
        put_u32(c, cimg_rec::evt + 4 * i, ii_code_ref(II_NO_CODE, 0));
    put_u32(c, cimg_rec::tot_code, ii_code_ref(II_NO_CODE, 0));
    c[cimg_rec::opt206] = dimg[dimage::opt71];
    c[cimg_rec::flag207] = yes(dimg, dimage::flag102);
    put_u16(c, cimg_rec::wdgt, CWDGT_NONE);

    // Built only now because the size limits above bound the allocation.
    text = image_text(pc, dimg, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols));
    if (ptype == PT_INPUT)
        put_u16(c, cimg_rec::wdgt, background(pc, dimg, c));
    return true;
}

// The event points 41 to 46 of a written image, and its flagged items.
bool image_events(pc_blk* pc, uint8_t* c) {
    em* m = pc->module;
    uint8_t f[cfrm_rec::size] = {};
    // The image holds only its frame's number in the module, so the frame record is read back for
    // the type and design number that the statement key needs.
    put_u32(f, cfrm_rec::module_no, get_u32(c, cimg_rec::frame));
    if (m->sub[EMS_CFRM] == nullptr || !pc_read_key(m->sub[EMS_CFRM], 0, f, cfrm_rec::size))
        fatal("pc_img() - frame not found", __LINE__);
    uint8_t key[dstmt::key_len];
    std::memset(key, 0, sizeof key);
    key[dstmt::owner_type] = pc->proc[proc_rec::ptype];
    std::memcpy(key + dstmt::owner_name.off, pc->proc + proc_rec::name.off, dstmt::owner_name.len);
    key[dstmt::frame_key] = f[cfrm_rec::type];
    put_u32(key, dstmt::frame_no, get_u32(f, cfrm_rec::number));
    // The image number is the single byte straight after the four bytes of the frame number.
    key[dstmt::frame_no + 4] = c[cimg_rec::img_no];
    std::memset(key + dstmt::fill1.off, ' ', dstmt::fill1.len);
    // The entry table is shared by all compiles of the process; without the reset an event point
    // this image lacks could keep the code of the image before.
    for (int i = 0; i < cimg_rec::evts; ++i)
        pc->sc.entry[cimg_rec::first_evt + i] = ii_code_ref(II_NO_CODE, 0);
    // While cur_img is set, pc_note_fld_use gathers the fields named by the statements. The list
    // starts empty for each image, so uses in one image cannot flag items of another.
    pc->cur_img = c;
    pc->fld_use = nullptr;
    // The statements are compiled under the image's number, so the owner number is saved here and
    // put back in both places afterwards.
    const uint16_t owner = pc->owner_no;
    const int got = pc_cmpl_stmts(pc, key, dstmt::evt, static_cast<uint16_t>(get_u32(c, cimg_rec::number)));
    pc->owner_no = owner;
    pc->sc.owner_no = owner;
    pc->cur_img = nullptr;
    // Entries are taken over only on a result of 1. On any other result the image keeps its "no
    // code" references, and only 0 counts as failure.
    if (got == 1)
        for (int i = 0; i < cimg_rec::evts; ++i)
            put_u32(c, cimg_rec::evt + 4 * i, pc->sc.entry[cimg_rec::first_evt + i]);
    // Must follow the statement compile, which fills the field-use list, and come before the list
    // is dropped.
    pc_flag_itms(pc, c, m->sub[EMS_CITM]);
    pc->fld_use = nullptr;
    return got != 0;
}

// Field-use entries (40 bytes): the 30-byte reference, the SCAN and AT
// FIELD marks, the link to the next entry.
namespace fld_use {
// A reference is stored with 30 bytes but compared on 29: two that differ only in the last byte
// share one entry.
constexpr std::size_t ref = 0, ref_len = 30, cmp_len = 29, scan = 30, at_field = 31, next = 32, size = 40;
// The link lies in a plain byte block, so it is copied out and in with memcpy rather than read
// through a pointer cast.
uint8_t* next_of(const uint8_t* e) {
    uint8_t* n = nullptr;
    std::memcpy(&n, e + next, sizeof n);
    return n;
}
}  // namespace fld_use

}  // namespace

pc_img_text pc_img_text_of(pc_blk* pc, const uint8_t* cimg) {
    pc_img_text t;
    const auto found = pc->module->img_rows.find(get_u32(cimg, cimg_rec::number));
    const uint32_t rows = get_u32(cimg, cimg_rec::rows), cols = get_u32(cimg, cimg_rec::cols);
    // A text whose length is not rows x cols is treated as missing, so that at() stays within the
    // buffer for any row and column below the returned sizes. The result points into the module's
    // own text and lasts only as long as that entry is unchanged.
    if (found == pc->module->img_rows.end() || found->second.size() != static_cast<std::size_t>(rows) * cols)
        return t;
    t.text = found->second.data();
    t.rows = rows;
    t.cols = cols;
    return t;
}

uint32_t pc_btn_at(const pc_img_text& t, uint32_t r, uint32_t c, uint32_t* off, uint16_t* value) {
    if (off != nullptr)
        *off = 0;
    if (value != nullptr)
        *value = 0xFFFF;
    // Row 0 and column 0 never hold a button, and at least two characters must follow the ")". The
    // t.cols < 2 test comes before t.cols - 2, which would wrap for a narrower text.
    if (t.text == nullptr || r >= t.rows || t.cols < 2 || c >= t.cols - 2 || r == 0 || c == 0 || t.at(r, c) != ')')
        return 0;
    // The text from `from` to the first pair of blanks after from + 1, or
    // to the last column.
    auto run_end = [&](uint32_t from) {
        for (uint32_t p = from + 2; p + 1 < t.cols; ++p)
            if (blank(t.at(r, p)) && blank(t.at(r, p + 1)))
                return p;
        return t.cols;
    };
    // A number has at most two digits, with a blank before the two columns it may use. In " 12)
    // Orders  " the ")" is at column 3, start is 1, the value is 2 + 1 * 10 = 12 and the run ends
    // at 11, so the length is 10. A one-digit number keeps the same start, so its length includes
    // the blank before it.
    if (digit(t.at(r, c - 1)) && blank(t.at(r, c + 1)) && c >= 3) {
        const uint32_t start = c - 2;
        if (!blank(t.at(r, start - 1)))
            return 0;
        uint32_t v = 0, scale = 1;
        for (uint32_t k = c; k > start && digit(t.at(r, k - 1)); --k, scale *= 10)
            v += (t.at(r, k - 1) - '0') * scale;
        if (off != nullptr)
            *off = 2;
        if (value != nullptr)
            *value = static_cast<uint16_t>(v);
        return run_end(start) - start;
    }
    static const struct {
        const char* word;
        uint16_t value;
    } keywords[] = {{"ENTER", 304}, {"RETURN", 304}, {"END", 274}, {"SCAN", 257}};
    for (const auto& k : keywords) {
        const auto n = static_cast<uint32_t>(std::strlen(k.word));
        // The word must end right before the ")" and is matched in upper case only. The c < n test
        // keeps the comparison from starting ahead of the row.
        if (c < n || std::memcmp(t.text + static_cast<std::size_t>(r) * t.cols + (c - n), k.word, n) != 0)
            continue;
        if (off != nullptr)
            *off = n;
        if (value != nullptr)
            *value = k.value;
        // run_end counts from the ")", so the word is added in front: "ENTER) Go on" gives 7 + 5 =
        // 12.
        return run_end(c) - c + n;
    }
    return 0;
}

void pc_used_hotkeys(const uint8_t* dimg, uint8_t* letters, arb* widgets) {
    if (widgets == nullptr)
        return;
    std::vector<uint8_t> w(dwidget::size, 0);
    ie_bld_res_hdr(w.data(), dimg, nullptr, nullptr);
    // Clears the key behind the image part so the read starts at the image's first widget; w is
    // then overwritten by each record found.
    std::memset(w.data() + dwidget::image_key_len, 0, dwidget::key_size - dwidget::image_key_len);
    pc_each_with_prefix(widgets, w.data(), dwidget::size, dwidget::image_key_len, [&](uint16_t) {
        const uint8_t k = w[dwidget::hotkey];
        // Letters are marked in upper case, so "o" and "O" count as one hot key; blank and 0 mean
        // the widget has none.
        if (k != ' ' && k != 0)
            letters[static_cast<uint8_t>(std::toupper(k))] = 1;
        return true;
    });
}

uint16_t pc_auto_btn(pc_blk* pc, const uint8_t* dimg, const uint8_t* cimg, uint32_t r, uint32_t c, uint32_t width,
                     uint32_t off, uint8_t* letters) {
    const pc_img_text t = pc_img_text_of(pc, cimg);
    uint32_t own_off = 0;
    uint16_t value = 0;
    const uint32_t len = pc_btn_at(t, r, c, &own_off, &value);
    // Returning 0 for a row without a button lets pc_auto_btns hand over whole blocks, gaps
    // included.
    if (len == 0)
        return 0;
    std::vector<uint8_t> w(dwidget::size, 0);
    const bool dflt = pc_get_dflt_wdgt(pc, WDGT_DFLT_BUTTON, w.data()) != nullptr;
    if (!dflt)
        pi_dflt_chr(w.data());
    // Widget positions count from 1. `off` is the widest label offset of the block, so all its
    // buttons start in one column: ")" at column 10 and offset 5 give 10 - 5 + 1 = 6. The button's
    // own offset serves only to cut the label below.
    pc_key_wdgt(w.data(), WDGT_FREE, dimg, true, 0, 0, r + 1, c - off + 1);
    // The label: the button's own characters after ") ", never past the row.
    std::memset(w.data() + dwidget::text.off, ' ', dwidget::text.len);
    const uint32_t from = c + 2;
    // Takes the number or word and the ") " off the length: "12) Orders" leaves 10 - 2 - 2 = 6
    // characters. The cap by the field's length keeps the copy inside the widget record.
    uint32_t n = len > own_off + 2 ? len - own_off - 2 : 0;
    n = std::min<uint32_t>({n, t.cols > from ? t.cols - from : 0, static_cast<uint32_t>(dwidget::text.len)});
    std::memcpy(w.data() + dwidget::text.off, t.text + static_cast<std::size_t>(r) * t.cols + from, n);
    put_u32(w.data(), dwidget::rows, 1);
    put_u32(w.data(), dwidget::cols, width);
    put_u16(w.data(), dwidget::value, value);
    // The letter is chosen from the label, so the label must be in place. It is marked in
    // `letters`, which keeps later buttons of the image from getting it too.
    w[dwidget::hotkey] = static_cast<uint8_t>(pc_hotkey(w.data() + dwidget::text.off, letters));
    // With a default button widget these settings come from that record; only the built-in
    // fallback has to be given them here.
    if (!dflt) {
        w[dwidget::wtype] = 1;
        w[dwidget::res_mode] = RES_MODE_GROUP;
        put_text(w.data(), dwidget::group, WDGT_DFLT_GROUP);
    }
    const uint16_t number = pc_wdgt(pc, w.data(), nullptr);
    return number == CWDGT_NONE ? 0 : number;
}

void pc_auto_btns(pc_blk* pc, const uint8_t* dimg, const uint8_t* cimg) {
    uint8_t letters[256] = {};
    // Letters of the image's designed widgets are reserved first, so automatic buttons choose
    // among the rest.
    pc_used_hotkeys(dimg, letters, pc_own_dict(pc, PCD_WIDGET));
    const pc_img_text t = pc_img_text_of(pc, cimg);
    if (t.text == nullptr || t.rows < 2 || t.cols < 3)
        return;
    auto has = [&](uint32_t k, uint32_t c, uint32_t* len, uint32_t* off) {
        uint32_t o = 0;
        const uint32_t n = pc_btn_at(t, k, c, &o, nullptr);
        if (len != nullptr)
            *len = n;
        if (off != nullptr)
            *off = o;
        return n != 0;
    };
    for (uint32_t c = 0; c < t.cols; ++c)
        for (uint32_t r = 0; r + 1 < t.rows; ++r) {
            const bool candidate = r != 0 && c != 0 && c + 2 < t.cols && t.at(r, c) == ')' &&
                                   blank(t.at(r, c + 1)) && !blank(t.at(r, c + 2));
            if (!candidate)
                continue;
            // Walk down the column: the buttons of one block, a single row
            // without one allowed between them, share the widest width.
            uint32_t width = 0, off = 0, k = r;
            for (;; ++k) {
                uint32_t n = 0, o = 0;
                // A row without a button ends the block unless the next row has one. Buttons in
                // rows 3, 4 and 6 walk over 5 and stop at 7 when 8 has none either; rows 5 and 7
                // then yield no button in the loop below.
                if (has(k, c, &n, &o)) {
                    width = std::max(width, n);
                    off = std::max(off, o);
                } else if (k + 1 >= t.rows || !has(k + 1, c, nullptr, nullptr)) {
                    break;
                }
                if (k + 1 >= t.rows)
                    break;
            }
            for (uint32_t b = r; b <= k; ++b)
                pc_auto_btn(pc, dimg, cimg, b, c, width, off, letters);
            // The scan resumes below the block, so no button of it is made twice in this column.
            r = k;
        }
}

void pc_note_fld_use(const uint8_t* ref, int code, pc_blk* pc) {
    // Outside image_events cur_img is null and the statement is not noted.
    if (pc == nullptr || pc->cur_img == nullptr || (code != 5 && code != 66))
        return;
    using namespace fld_use;
    uint8_t* last = nullptr;
    uint8_t* e = pc->fld_use;
    for (; e != nullptr; e = next_of(e)) {
        if (std::memcmp(e + fld_use::ref, ref, cmp_len) == 0)
            break;
        last = e;
    }
    if (e == nullptr) {
        // Entries come from the compile's pool and are not freed one by one; dropping a list is
        // just setting fld_use to null.
        e = static_cast<uint8_t*>(mm_alloc(pc->pool, fld_use::size));
        if (e == nullptr)
            fatal("pc_note_fld_use() - no memory", __LINE__);
        std::memset(e, 0, fld_use::size);
        std::memcpy(e + fld_use::ref, ref, ref_len);
        if (last == nullptr)
            pc->fld_use = e;
        else
            std::memcpy(last + next, &e, sizeof e);
    }
    // Each code sets its own mark, so a repeated statement changes nothing and an entry with both
    // marks has seen both kinds.
    e[code == 5 ? at_field : scan] = 1;
}

void pc_flag_itms(pc_blk* pc, const uint8_t* cimg, arb* items) {
    if (items == nullptr || pc->fld_use == nullptr)
        return;
    const uint32_t image = get_u32(cimg, cimg_rec::number);
    std::vector<uint8_t> it(citm_chunk::size, 0);
    put_u32(it.data(), citm_chunk::image, image);
    // Changed items are collected and rewritten after the loop, because a rewrite goes through the
    // same handle that the sequential read is using.
    std::vector<std::vector<uint8_t>> flagged;
    pc_each_with_prefix(items, it.data(), citm_chunk::size, 4, [&](uint16_t) {
        for (const uint8_t* e = pc->fld_use; e != nullptr; e = fld_use::next_of(e)) {
            // The reference: occurrence (2), its kind (2), application (3), name (22).
            const bool same = std::memcmp(e + 4, it.data() + citm_chunk::ap.off, 3) == 0 &&
                              std::memcmp(e + 7, it.data() + citm_chunk::name.off, 22) == 0;
            if (same && e[fld_use::scan] != 0 && e[fld_use::at_field] != 0) {
                it[citm_chunk::flags] |= CITM_FLAG_FIELD_USE;
                flagged.push_back(it);
                // Stops at the first matching entry, so an item is queued once at most.
                break;
            }
        }
        return true;
    });
    for (std::vector<uint8_t>& f : flagged)
        pc_rewrite_rec(items, 0, f.data(), citm_chunk::size, "pc_flag_itms() - citm rewrite failed");
}

int pc_img(pc_blk* pc) {
    em* m = pc->module;
    arb* im = m->sub[EMS_CIMG];
    arb* d = pc_own_dict(pc, PCD_IMAGE);
    // No IMAGE design file, or no image subfile to write to, counts as success with nothing done.
    if (d == nullptr || im == nullptr)
        return 1;
    put_u16(m->hdr, em_hdr::next_img, 0);
    // The records first: compiling an image reads other design files.
    std::vector<std::vector<uint8_t>> recs;
    uint8_t r[dimage::size];
    std::memset(r, 0, sizeof r);
    r[img_key::ptype] = pc->proc[proc_rec::ptype];
    std::memcpy(r + img_key::name.off, pc->proc + proc_rec::name.off, img_key::name.len);
    // The prefix ends before the frame type, so it takes in the images of all frames of this
    // process.
    pc_each_with_prefix(d, r, dimage::size, img_key::frame_type, [&](uint16_t) {
        recs.emplace_back(r, r + dimage::size);
        return true;
    });

    uint32_t number = 0;
    for (const std::vector<uint8_t>& v : recs) {
        const uint8_t* dimg = v.data();
        // An image whose frame was not compiled is skipped before it uses up a number.
        const uint8_t* found = pc_find_cfrm(pc, dimg[img_key::frame_type], get_u32(dimg, img_key::frame_no));
        if (found == nullptr)
            continue;
        // Works on a copy, so a refused image leaves both the stored frame and the look-up's copy
        // as they were.
        uint8_t cfrm[cfrm_rec::size];
        std::memcpy(cfrm, found, sizeof cfrm);
        ++number;
        // Image numbers are kept in 16 bits, and next_img below takes number + 1, which for 0xFFFE
        // is 0xFFFF, the last value that fits. A refused image has already used its number, so the
        // numbers may have gaps.
        if (number > 0xFFFE)
            fatal("pc_img() - too many images", __LINE__);
        uint8_t c[cimg_rec::size];
        std::vector<uint8_t> text;
        if (!place_image(pc, dimg, cfrm, number, c, text))
            continue;
        // Must precede pc_auto_btns, which fetches the text again by image number.
        if (!text.empty())
            m->img_rows[number] = std::move(text);
        // 0 means the frame has no image yet; the first one accepted sets it, and last_img moves
        // on with each.
        if (get_u16(cfrm, fp_cfrm::first_img) == 0)
            put_u16(cfrm, fp_cfrm::first_img, static_cast<uint16_t>(number));
        put_u16(cfrm, fp_cfrm::last_img, static_cast<uint16_t>(number));
        pc_rewrite_rec(m->sub[EMS_CFRM], 0, cfrm, cfrm_rec::size, "pc_img() - cfrm rewrite failed");
        // The look-up's copy of the frame follows the stored one.
        std::memcpy(pc_find_cfrm(pc, cfrm[cfrm_rec::type], get_u32(cfrm, cfrm_rec::number)), cfrm, sizeof cfrm);
        im->rec = c;
        im->rec_len = cimg_rec::size;
        im->data_len = 0;
        im->flags = 0;
        const bool written = fm_write(im) == 1;
        // c lives only for this pass of the loop, so the handle must not keep pointing to it.
        im->rec = nullptr;
        if (!written)
            fatal("cimage write failed", __LINE__);
        pc_auto_btns(pc, dimg, c);
    }
    put_u16(m->hdr, em_hdr::next_img, static_cast<uint16_t>(number + 1));
    if (pc_own_dict(pc, PCD_CHR) != nullptr)
        pc_chr(pc);
    // Items are compiled before the event points because image_events sets flags on the compiled
    // items.
    if (pc_own_dict(pc, PCD_ITEM) != nullptr)
        pc_itms(pc);

    // The images' event points, in image-number order.
    bool ok = true;
    // All images are read before any is compiled further, since the rewrites use the same handle
    // as this read. The prefix length 0 takes every record.
    std::vector<std::vector<uint8_t>> imgs;
    uint8_t c[cimg_rec::size] = {};
    pc_each_with_prefix(im, c, cimg_rec::size, 0, [&](uint16_t) {
        imgs.emplace_back(c, c + cimg_rec::size);
        return true;
    });
    // A failed image does not stop the others, and its record is rewritten all the same.
    for (std::vector<uint8_t>& v : imgs) {
        if (!image_events(pc, v.data()))
            ok = false;
        pc_rewrite_rec(im, 0, v.data(), cimg_rec::size, "pc_img() - cimage rewrite failed");
    }
    // The image look-up's copy may be of an image before its event points.
    if (pc->finds != nullptr)
        pc->finds->has_img = false;
    // A refused image does not clear `ok`; it shows through err_count, which also makes the result
    // 0 for errors recorded before this call.
    return ok && pc->err_count == 0 ? 1 : 0;
}
