// What the remote client's call-backs learn of the screen: the item at a
// screen position (value or snapshot, formats, widget), dates stored into
// an item and read back in universal form, and the resource readers by
// the type of the resource id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "present/wm.h"
#include "tests/present/wm_engine.h"

namespace {

using wm_engine::Installation;
using wm_engine::run_detached;

// Gives two lower-case digits per byte, so a 4-byte item yields 8 characters. The buffer has room
// for the two digits and the terminating null.
std::string hex(const uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The body runs in a forked child, so a gtest failure there would not reach this process. It
// therefore writes what it sees as text, and the parent compares the lines, in order, with the
// list at the end. An early return such as "init failed" shows up there as a mismatch.
TEST(WmClientCallbacks, ItemInfoAndDatesThroughTheScreen) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        srf_def sd;
        sd.rows = 21;
        sd.cols = 80;
        wm_create_srf(&sd, com->sess_scope);
        wm_wnd_def d;
        // Region positions are one-based from this origin. Item (1, 7) lands at screen row 6+1-1 =
        // 6, column 11+7-1 = 17, and item (2, 3) at 7,13, which are the positions expected below.
        d.row = 6;
        d.col = 11;
        d.rows = 2;
        d.cols = 40;
        wm_attach(&d, sd.srf, com->sess_scope);
        // A day-number date item at region (1, 7) and an alpha item at (2, 3) with a widget.
        static uint8_t day[4] = {};
        sitm si;
        // The masks are blanked first because the copies below write ten characters and no
        // terminator.
        std::memset(si.elem_mask, ' ', sizeof si.elem_mask);
        std::memset(si.disp_mask, ' ', sizeof si.disp_mask);
        std::memcpy(si.elem_mask, "0807-06-05", 10);
        std::memcpy(si.disp_mask, "0807-06-05", 10);
        si.type = ET_DATE_DAYS;
        si.len = 4;
        // These two come back as the item's format pair, "fmt 8,5" in the expected lines.
        si.hi = 8;
        si.lo = 5;
        si.mask_from_elem = 0;
        std::vector<wm_itm_def> items(2);
        if (!cv_cmpl(&items[0].cnv, &si, nullptr))
            return std::string("no date block\n");
        // The block points at the static bytes themselves, so a stored date changes them and the
        // lookup can be checked by comparing addresses.
        items[0].cnv.value = day;
        items[0].cnv.indirect = 0;
        items[0].cnv.source_mode = 0;
        items[0].cnv.rows = 1;
        items[0].top = 1;
        items[0].left = 7;
        items[0].convert = 1;
        static uint8_t name[8];
        std::memcpy(name, "PAPER   ", 8);
        items[1].cnv.type = ET_ALPHA;
        items[1].cnv.rows = 1;
        // Also sets the item's left column, 3, which the loop below copies, so it has to come
        // before that loop.
        SET_ITM_TEXT(&items[1], 8, 3, name);
        items[1].top = 2;
        items[1].convert = 1;
        std::vector<wm_chr_def> chrs(2);
        for (int i = 0; i < 2; ++i) {
            chrs[i].top = chrs[i].item_row = items[i].top;
            chrs[i].left = chrs[i].item_col = items[i].left;
            chrs[i].rows = 1;
            chrs[i].cols = static_cast<int32_t>(items[i].cnv.width);
            chrs[i].mask = 0x3;
        }
        // Covers the same row and eight columns as the alpha item, so that lookup names the widget
        // while the date item reports none.
        std::vector<wm_wdgt_def> g(1);
        g[0].row = 2;
        g[0].col = 3;
        g[0].rows = 1;
        g[0].cols = 8;
        g[0].type = 1;
        std::memcpy(g[0].name, "PAPERBTN", 8);
        wm_write_reg(d.wnd, nullptr, &items, &chrs, &g);
        wm_show_blk b;
        b.phys = sd.srf;
        upd_scr(&b);
        std::string out;
        // Takes zero-based positions, while the reported row and column are one-based. The fields
        // are read when the lookup succeeds; otherwise the line ends after the 0. "own" means the
        // value pointer is the item's storage and not a copy.
        auto info = [&](const char* what, int32_t row0, int32_t col0, int snap) {
            wm_ed_info e;
            const int r = wm_get_ed_info(row0, col0, &e, snap);
            out += std::string(what) + ": " + std::to_string(r);
            if (r)
                out += " at " + std::to_string(e.row) + "," + std::to_string(e.col) + " " + std::to_string(e.rows) +
                       "x" + std::to_string(e.cols) + " len " + std::to_string(e.int_len) + " type " +
                       std::to_string(e.stype) + " fmt " + std::to_string(e.fmt[0]) + "," + std::to_string(e.fmt[1]) +
                       " value " + (e.value == day ? "own" : e.value == name ? "own" : "copy") + " [" +
                       hex(e.value, e.int_len) + "] widget " +
                       (e.wdgt != nullptr ? std::string(e.wdgt->name, 8) : std::string("none"));
            out += "\n";
        };
        // Screen row 6 column 17 (0-based 5, 16) is the date item's first column; its last is column 26.
        info("date item", 5, 16, 0);
        info("its last column", 5, 25, 0);
        info("after it", 5, 26, 0);
        // Zero-based (6, 15) is row 7, column 16, inside the item's columns 13 to 20. The answer
        // still gives the item's start, column 13.
        info("alpha item", 6, 15, 0);
        // 32767 is the largest signed 16-bit number, so its one-based form, 32768, would no longer
        // fit in 16 bits. Such a position must simply find no item.
        info("row 32767", 32767, 15, 0);
        info("column 32767", 6, 32767, 0);

        wm_ed_info e;
        wm_get_ed_info(5, 16, &e, 0);
        const struct {
            const char* name;
            const char* udate;
            int ok;
        } puts[] = {
            {"a date", "20261227--------", 1},
            {"with time parts the item does not keep", "20240229153000--", 1},
            {"no month 13", "20261327--------", 0},
            {"no date", "                ", 1},
        };
        // The rows build on each other: after the refused month 13, both the screen and the value
        // still hold 2024-02-29 from the row before.
        for (const auto& p : puts) {
            const int r = wm_put_item_date(&e, p.udate);
            // Sixteen characters of universal form plus a null, zeroed beforehand so that the text
            // is terminated.
            char back[17] = {};
            const int g2 = wm_get_item_date(&e, back, nullptr);
            // Offset 6 is region column 7 in the first row, so these ten characters show that the
            // put also redrew the item.
            out += std::string(p.name) + ": put " + std::to_string(r) + " shown [" +
                   std::string(reinterpret_cast<char*>(d.wnd->reg_first->text) + 6, 10) + "] back " +
                   std::to_string(g2) + " [" + back + "]\n";
            // The extra line makes the final comparison fail.
            if (r != p.ok)
                out += "unexpected result\n";
        }
        // Another value in the item's storage type, and the snapshot taken at the last conversion.
        wm_put_item_date(&e, "20000101--------");
        uint8_t y2k[4];
        // Copied before the next put overwrites the storage. Reading back 20000101 while the item
        // holds 19991231 shows that the passed value was used.
        std::memcpy(y2k, day, 4);
        wm_put_item_date(&e, "19991231--------");
        char back[17] = {};
        wm_get_item_date(&e, back, y2k);
        out += std::string("other value: [") + back + "]\n";
        wm_ed_info s;
        wm_get_ed_info(5, 16, &s, 1);
        out += "snapshot differs from the value: " + std::to_string(s.value != day) + "\n";
        wm_ed_info a;
        wm_get_ed_info(6, 15, &a, 0);
        out += "not a date: put " + std::to_string(wm_put_item_date(&a, "20261227--------")) + " get " +
               std::to_string(wm_get_item_date(&a, back, nullptr)) + "\n";
        wm_finish();
        return out;
    });
    // The date bytes are zero because nothing has been stored yet at the lookups; 5041504552202020
    // is "PAPER" and three blanks in ASCII.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "date item: 1 at 6,17 1x10 len 4 type 7 fmt 8,5 value own [00000000] widget none",
                         "its last column: 1 at 6,17 1x10 len 4 type 7 fmt 8,5 value own [00000000] widget none",
                         "after it: 0",
                         "alpha item: 1 at 7,13 1x8 len 8 type 1 fmt 0,0 value own [5041504552202020] widget PAPERBTN",
                         "row 32767: 0",
                         "column 32767: 0",
                         "a date: put 1 shown [2026-12-27] back 1 [20261227--------]",
                         "with time parts the item does not keep: put 1 shown [2024-02-29] back 1 [20240229--------]",
                         "no month 13: put 0 shown [2024-02-29] back 1 [20240229--------]",
                         "no date: put 1 shown [          ] back 1 [                ]",
                         "other value: [20000101--------]",
                         "snapshot differs from the value: 1",
                         "not a date: put 0 get 0",
                     }));
}

// Stands in for an editor that owns resource 7. The buffer is filled for other ids too, so the
// return value alone tells whether the resource exists.
int ie_info(uint16_t id, uint8_t* out40) {
    std::memset(out40, 'I', 40);
    return id == 7 ? 1 : 0;
}
// Returns the length, 4, and writes no terminating null.
int ie_data(uint16_t id, void* out) {
    std::memcpy(out, "DATA", 4);
    return id == 7 ? 4 : 0;
}

TEST(WmClientCallbacks, ResourceReadersByType) {
    const struct {
        const char* name;
        uint16_t id, type;
        // Tells whether the editor hooks are installed for the row. Id 7 appears with and without
        // them, so the differing results come from the hooks and not from the id.
        bool hooks;
        int info, data;
        bool named;
    } rows[] = {
        {"a zero id", 0, 1, true, 0, 0, false},
        {"a module resource without a module", 3, 1, true, 0, 0, false},
        {"an editor resource without an editor", 7, 2, false, 0, 0, false},
        {"an editor resource", 7, 2, true, 1, 4, false},
        {"an editor resource it does not have", 8, 2, true, 0, 0, false},
    };
    for (const auto& r : rows) {
        wm_ie_res_info_hook = r.hooks ? ie_info : nullptr;
        wm_ie_res_hook = r.hooks ? ie_data : nullptr;
        wm_res_id id;
        id.id = r.id;
        id.type = r.type;
        uint8_t info[40] = {};
        char data[8] = {};
        EXPECT_EQ(wm_get_res_info(&id, info), r.info) << r.name;
        EXPECT_EQ(wm_get_res(&id, data), r.data) << r.name;
        EXPECT_EQ(wm_get_res_info_nam(&id) != nullptr, r.named) << r.name;
    }
    EXPECT_EQ(wm_get_res_info(nullptr, nullptr), 0);
    // The hooks are global, so they are cleared to keep later tests from calling these functions.
    wm_ie_res_info_hook = nullptr;
    wm_ie_res_hook = nullptr;
    vt::engine_init();
    wm_res_id bad;
    bad.id = 1;
    bad.type = 3;
    // An unknown type is an error and not a 0 result: the call must end its run level with a
    // nonzero status, and the report must name the type.
    std::string out = vt::reports([&] {
        auto f = [&] { wm_get_res(&bad, nullptr); };
        EXPECT_NE(vt::run_level(0, f), 0u);
    });
    EXPECT_EQ(out, vt::report_text("WM1.C", "Invalid resource ID type(3)"));
}

}  // namespace
