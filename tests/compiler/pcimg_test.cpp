// The image compile over IMAGE, ROW and WIDGET design records: each
// fixture image's compiled record field by field (its place in its frame,
// its size, options and text), the images refused for not fitting their
// frame, the background widget of an Input image, the automatic buttons
// of button texts, the Menu frame's background widget and the buttons of
// menu options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/pcchld.h"
#include "process/pichld.h"
#include "tests/compiler/pcimg_fixture.h"

namespace {

using namespace pcimg;

class PcImgTest : public Fixture {};

// An image record with its position and size given (32767: not given).
std::vector<uint8_t> sized(uint32_t fn, uint8_t img, uint32_t row, uint32_t col, uint32_t rows, uint32_t cols) {
    auto r = dimage_rec(PT_MENU, fn, img);
    put_u32(r.data(), dimage::row, row);
    put_u32(r.data(), dimage::col, col);
    put_u32(r.data(), dimage::rows, rows);
    put_u32(r.data(), dimage::cols, cols);
    return r;
}

// A FRAME record of the Menu: rows 1 to 20, columns 1 to 20, mode 1.
std::vector<uint8_t> dframe_rec(uint32_t number, char automatic) {
    std::vector<uint8_t> f(dframe::size, ' ');
    f[dframe::ptype] = PT_MENU;
    put_text(f.data(), dframe::name, PROC);
    f[dframe::type] = 1;
    put_u32(f.data(), dframe::number, number);
    f[dframe::mode] = 1;
    for (int i = 0; i < 4; ++i)
        put_u32(f.data(), dframe::row + 4 * i, i < 2 ? 1 : 20);
    f[dframe::place] = 0;
    f[dframe::std_child] = 0;
    f[dframe::flag85] = static_cast<uint8_t>(automatic);
    for (std::size_t off : {dframe::opt88, dframe::opt95, dframe::opt96, dframe::opt100, dframe::key1_byte})
        f[off] = 0;
    put_u16(f.data(), dframe::brk_occ, 0);
    put_u32(f.data(), dframe::word132, 0);
    return f;
}

// A CHILD record of an option of an image of frame 1/1.
std::vector<uint8_t> dchild_rec(uint8_t img, uint8_t option, const char* name, char no_button) {
    std::vector<uint8_t> d(dchild::size, ' ');
    d[dchild::ptype] = PT_MENU;
    put_text(d.data(), dchild::name, PROC);
    d[dchild::frame_type] = 1;
    put_u32(d.data(), dchild::frame_no, 1);
    d[dchild::image_no] = img;
    d[dchild::item_no] = option;
    put_u32(d.data(), dchild::child_no, 0);
    d[dchild::chld_ptype] = PT_INPUT;
    put_text(d.data(), dchild::chld_ap, AP);
    put_text(d.data(), dchild::chld_name, name);
    for (std::size_t off : {dchild::order, dchild::inv_type, dchild::cancel_opt, dchild::successor, dchild::dflt_mode,
                            dchild::sel_opt2, dchild::cascade, dchild::upd_mode, dchild::del_mode})
        d[off] = 0;
    d[dchild::no_button] = static_cast<uint8_t>(no_button);
    return d;
}

std::string row_text(pc_blk& pc, const uint8_t* cimg, uint32_t r) {
    const pc_img_text t = pc_img_text_of(&pc, cimg);
    if (t.text == nullptr || r >= t.rows)
        return "<none>";
    std::string s(reinterpret_cast<const char*>(t.text) + static_cast<std::size_t>(r) * t.cols, t.cols);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST_F(PcImgTest, ImagesArePlacedInTheirFramesAndTheOnesThatDoNotFitAreRefused) {
    frames({cfrm_rec_of(1, 1, 1, 1, 24, 80), cfrm_rec_of(2, 2, 5, 10, 10, 40), cfrm_rec_of(3, 3, 2, 2, 20, 60, 1)});
    auto text_only = dimage_rec(PT_MENU, 1, 1);
    text_only[dimage::flag67] = '1';
    text_only[dimage::alt_srf] = '1';
    text_only[dimage::skip_phase2] = '1';
    text_only[dimage::disposal] = 3;
    put_u32(text_only.data(), dimage::ext_cols, 7);
    text_only[dimage::opt71] = 9;
    text_only[dimage::flag102] = '1';
    put_u32(text_only.data(), dimage::cursor, 3);
    put_u32(text_only.data(), dimage::cursor + 4, 4);
    design(INIT_DIMAGE_FDB, {
        text_only,
        sized(2, 1, 2, 3, 5, 20),                       // inside its frame
        sized(2, 2, 1, 1, 11, 10),                      // one row more than its frame
        sized(2, 3, 4, 1, DIMG_NONE, DIMG_NONE),        // the rest of the frame
        sized(3, 1, DIMG_NONE, DIMG_NONE, DIMG_NONE, 5),  // placed by the frame, no rows
        sized(3, 2, 7, 7, 5, 30),                       // placed by the frame: its own position ignored
        sized(9, 1, 1, 1, 2, 2),                        // its frame is not compiled
    });
    design(INIT_DROW_FDB,
           {drow_rec(PT_MENU, 1, 1, 2, "Row two"), drow_rec(PT_MENU, 1, 1, 3, "Short"),
            drow_rec(PT_MENU, 1, 1, 4, "Row four"), drow_rec(PT_MENU, 1, 1, 5, "Row five is long"),
            drow_rec(PT_MENU, 1, 1, 6, "Row six is longer")},
           true, {drow::size - 2, drow::text.off + 2, drow::size - 2, drow::size - 2, drow::text.off + 3});
    design(INIT_DWIDGET_FDB, {});
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_img(&pc); }), 1u) << ut_dbg;
    EXPECT_EQ(result, 0) << "compile errors fail the image step";
    using E = std::pair<uint32_t, uint16_t>;
    EXPECT_EQ(errors(), (std::vector<E>{{PC_ERR_IMG_SIZE, PC_ERR_IMAGE}, {PC_ERR_IMG_SIZE, PC_ERR_IMAGE}}));

    struct Want {
        const char* name;
        uint32_t number, frame;
        uint8_t img_no;
        uint32_t row, col, rows, cols;
        uint8_t placed;
    } want[] = {
        {"text only", 1, 1, 1, 1, 1, 24, 80, 0},
        {"inside its frame", 2, 2, 1, 6, 12, 5, 20, 0},
        // Number 3 went to the image that did not fit.
        {"the rest of the frame", 4, 2, 3, 8, 10, 7, 40, 0},
        // Number 5 went to the placed image without rows.
        {"placed by the frame", 6, 3, 2, 2, 2, 5, 30, 1},
    };
    const auto imgs = images();
    ASSERT_EQ(imgs.size(), std::size(want));
    for (std::size_t i = 0; i < imgs.size(); ++i) {
        const uint8_t* c = imgs[i].data();
        const Want& w = want[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(get_u32(c, cimg_rec::number), w.number);
        EXPECT_EQ(get_u32(c, cimg_rec::frame), w.frame);
        EXPECT_EQ(c[cimg_rec::img_no], w.img_no);
        EXPECT_EQ(get_u32(c, cimg_rec::abs_row), w.row);
        EXPECT_EQ(get_u32(c, cimg_rec::abs_col), w.col);
        EXPECT_EQ(get_u32(c, cimg_rec::rows), w.rows);
        EXPECT_EQ(get_u32(c, cimg_rec::cols), w.cols);
        EXPECT_EQ(get_u32(c, cimg_rec::rows2), w.rows);
        EXPECT_EQ(get_u32(c, cimg_rec::cols2), w.cols);
        EXPECT_EQ(c[cimg_rec::placed], w.placed);
        EXPECT_EQ(get_u32(c, cimg_rec::text), 0u) << "the text is kept beside the record";
        EXPECT_EQ(get_u16(c, cimg_rec::wdgt), 0xFFFF) << "only Input images have a background widget";
        for (int e = 0; e < cimg_rec::evts; ++e)
            EXPECT_EQ(get_u32(c, cimg_rec::evt + 4 * e), ii_code_ref(II_NO_CODE, 0));
    }
    // The options of the first image.
    const uint8_t* c = imgs[0].data();
    EXPECT_EQ(c[cimg_rec::flag37], 1);
    EXPECT_EQ(c[cimg_rec::flag38], 0);
    EXPECT_EQ(c[cimg_rec::alt_srf], 1);
    EXPECT_EQ(c[cimg_rec::skip_phase2], 1);
    EXPECT_EQ(c[cimg_rec::disposal], 3);
    EXPECT_EQ(get_u32(c, cimg_rec::ext_rows), 0u) << "32767 is none";
    EXPECT_EQ(get_u32(c, cimg_rec::ext_cols), 7u);
    EXPECT_EQ(c[cimg_rec::opt206], 9);
    EXPECT_EQ(c[cimg_rec::flag207], 1);
    EXPECT_EQ(get_u32(c, cimg_rec::cursor), 3u);
    EXPECT_EQ(get_u32(c, cimg_rec::cursor + 4), 4u);
    EXPECT_EQ(get_u32(c, cimg_rec::cursor + 8), DIMG_NONE);
    // Its text: the rows with ROW records, blank rows between and after;
    // a short record gives only the text it holds.
    EXPECT_EQ(row_text(pc, c, 0), "");
    EXPECT_EQ(row_text(pc, c, 1), "Row two");
    EXPECT_EQ(row_text(pc, c, 2), "Sh");
    EXPECT_EQ(row_text(pc, c, 3), "Row four");
    EXPECT_EQ(row_text(pc, c, 4), "Row five is long");
    EXPECT_EQ(row_text(pc, c, 5), "Row") << "nothing of the record read before";
    EXPECT_EQ(row_text(pc, c, 6), "");
    EXPECT_EQ(row_text(pc, c, 23), "");

    EXPECT_EQ(get_u16(run.m->hdr, em_hdr::next_img), 7u);
    const auto frs = vt::records_by_key(run.m->sub[EMS_CFRM], cfrm_rec::size);
    ASSERT_EQ(frs.size(), 3u);
    EXPECT_EQ(get_u16(frs[1].data(), cfrm_rec::first_img), 2u);
    EXPECT_EQ(get_u16(frs[1].data(), cfrm_rec::last_img), 4u);
    EXPECT_EQ(get_u16(frs[2].data(), cfrm_rec::first_img), 6u);
    EXPECT_EQ(get_u32(frs[2].data(), cfrm_rec::ext_rows), 5u) << "the placed images' largest extent";
    EXPECT_EQ(get_u32(frs[2].data(), cfrm_rec::ext_cols), 30u);
}

TEST_F(PcImgTest, AGivenRowOf0StopsTheCompile) {
    frames({cfrm_rec_of(1, 1, 1, 1, 24, 80)});
    design(INIT_DIMAGE_FDB, {sized(1, 1, 0, 1, 2, 2)});
    EXPECT_EQ(step([&] { pc_img(&pc); }), PC_ST_FAILED);
    EXPECT_STREQ(ut_dbg, "pc_img() - rel pos not coded");
}

TEST_F(PcImgTest, AnInputImageTakesTheDefaultFrameWidgetWithItsOwnMergedOverIt) {
    set_ptype(PT_INPUT);
    frames({cfrm_rec_of(1, 1, 1, 1, 24, 80)});
    auto img = dimage_rec(PT_INPUT, 1, 1);
    design(INIT_DIMAGE_FDB, {img});
    auto dflt = dwidget_rec(WDGT_FREE, 0xFF, WDGT_DFLT_FRAME, 0xFF, 0, 0, DIMG_NONE, DIMG_NONE);
    put_text(dflt.data(), dwidget::wname, "THE DEFAULT");
    dflt[dwidget::look] = 3;
    auto own = dwidget_rec(WDGT_IMAGE, PT_INPUT, PROC, 1, 1, 1, DIMG_NONE, DIMG_NONE);
    put_text(own.data(), dwidget::text, "Own");
    design(INIT_DWIDGET_FDB, {dflt, own});
    design(INIT_DROW_FDB, {});
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_img(&pc); }), 1u) << ut_dbg;
    EXPECT_EQ(result, 1);
    const auto imgs = images();
    ASSERT_EQ(imgs.size(), 1u);
    EXPECT_EQ(imgs[0][cimg_rec::flag37], 1);
    EXPECT_EQ(get_u16(imgs[0].data(), cimg_rec::wdgt), 1u);
    const auto ws = widgets();
    ASSERT_EQ(ws.size(), 1u) << "one background widget";
    const uint8_t* w = ws[0].data();
    EXPECT_EQ(get_u32(w, cwdgt_rec::kind), WDGT_FRAME) << "keyed to the frame";
    EXPECT_EQ(get_u16(w, cwdgt_rec::image), 0u);
    EXPECT_EQ(get_u32(w, cwdgt_rec::row), DIMG_NONE);
    EXPECT_EQ(text(w, cwdgt_rec::name), "") << "the default's name is blanked";
    EXPECT_EQ(w[cwdgt_rec::from_design(dwidget::look)], 3) << "the default's characteristics";
    EXPECT_EQ(text(w, {cwdgt_rec::from_design(dwidget::text.off), 256}), "Own") << "the image's own merged over";
}

// The buttons of an image's text: numbers and keywords before ")", blocks
// of consecutive buttons of one width, hot keys that avoid the letters of
// the image's designed widgets.
TEST_F(PcImgTest, ButtonTextsBecomePushButtons) {
    frames({cfrm_rec_of(1, 1, 1, 1, 24, 80)});
    design(INIT_DIMAGE_FDB, {dimage_rec(PT_MENU, 1, 1)});
    design(INIT_DROW_FDB, {
        drow_rec(PT_MENU, 1, 1, 1, "   9) The first row makes none"),
        drow_rec(PT_MENU, 1, 1, 3, "   3) Orders"),
        drow_rec(PT_MENU, 1, 1, 4, "   4) Customers list"),
        drow_rec(PT_MENU, 1, 1, 6, "   ENTER) Go on"),
        drow_rec(PT_MENU, 1, 1, 8, " 123) Three digits make none"),
        drow_rec(PT_MENU, 1, 1, 10, " 12) Twelve"),
        drow_rec(PT_MENU, 1, 1, 12, "x) A letter before the ) makes none"),
        // A label that runs to the last column: the row after it is not
        // part of it.
        drow_rec(PT_MENU, 1, 1, 14, std::string(69, ' ') + "5) Lastword"),
        drow_rec(PT_MENU, 1, 1, 15, "ZZ not a label"),
    }, true);
    auto taken = dwidget_rec(WDGT_FREE, PT_MENU, PROC, 1, 1, 1, 20, 1);
    taken[dwidget::hotkey] = 'O';
    design(INIT_DWIDGET_FDB, {taken});
    design(INIT_DRSRC_FDB, {});
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_img(&pc); }), 1u) << ut_dbg;
    EXPECT_EQ(result, 1);

    struct Want {
        const char* label;
        uint32_t row, col, cols;
        uint16_t value;
        char hotkey;
    } want[] = {
        // Column by column: the ")" of 12 stands in column 4 (from 1),
        // those of 3 and 4 in column 5, that of ENTER in column 9.
        {"Twelve", 10, 2, 10, 12, 'T'},
        {"Orders", 3, 3, 18, 3, 'R'},          // O is the designed widget's
        {"Customers list", 4, 3, 18, 4, 'C'},  // the width of its block
        {"Go on", 6, 4, 12, 304, 'G'},
        {"Lastword", 14, 69, 12, 5, 'L'},
    };
    const auto ws = widgets();
    ASSERT_EQ(ws.size(), std::size(want));
    for (std::size_t i = 0; i < ws.size(); ++i) {
        const uint8_t* w = ws[i].data();
        SCOPED_TRACE(want[i].label);
        EXPECT_EQ(get_u16(w, cwdgt_rec::number), i + 1);
        EXPECT_EQ(get_u32(w, cwdgt_rec::kind), WDGT_FREE);
        EXPECT_EQ(get_u16(w, cwdgt_rec::image), 1u);
        EXPECT_EQ(get_u32(w, cwdgt_rec::row), want[i].row);
        EXPECT_EQ(get_u32(w, cwdgt_rec::col), want[i].col);
        EXPECT_EQ(get_u32(w, cwdgt_rec::rows), 1u);
        EXPECT_EQ(get_u32(w, cwdgt_rec::cols), want[i].cols);
        EXPECT_EQ(text(w, {cwdgt_rec::from_design(dwidget::text.off), 256}), want[i].label);
        EXPECT_EQ(get_u16(w, cwdgt_rec::from_design(dwidget::value)), want[i].value);
        EXPECT_EQ(static_cast<char>(w[cwdgt_rec::from_design(dwidget::hotkey)]), want[i].hotkey);
        EXPECT_EQ(w[cwdgt_rec::from_design(dwidget::wtype)], 1) << "a button without a default record";
        EXPECT_EQ(get_u32(w, cwdgt_rec::seq), i + 1) << "buttons without a name told apart by sequence";
    }
}

// pc_btn_at over single lines: where a button text is found, its length,
// the offset of its label and its value.
TEST(PcBtnAt, FindsNumberedAndKeywordButtons) {
    struct Case {
        const char* name;
        std::string line;
        uint32_t col;
        uint32_t len, off;
        uint16_t value;
    } cases[] = {
        {"one digit", "  7) Seven  more", 3, 9, 2, 7},
        {"two digits", " 42) Answer", 3, 10, 2, 42},
        {"three digits", "123) No", 3, 0, 0, 0xFFFF},
        {"no blank before the number", "x7) No", 2, 0, 0, 0xFFFF},
        {"RETURN", " RETURN) Back", 7, 12, 6, 304},
        {"END", " END) Leave", 4, 10, 3, 274},
        {"SCAN", " SCAN) Look", 5, 10, 4, 257},
        {"to the last column", std::string(28, ' ') + "5) Tail word", 29, 13, 2, 5},
        {"no keyword", " OTHER) No", 6, 0, 0, 0xFFFF},
        {"not a )", "  7] Seven", 3, 0, 0, 0xFFFF},
        {"too near the last column", std::string(36, ' ') + " 7) ", 38, 0, 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Row 0 of the text never holds a button: the line is row 1.
        std::vector<uint8_t> text(80, ' ');
        std::memcpy(text.data() + 40, c.line.data(), std::min<std::size_t>(c.line.size(), 40));
        pc_img_text it{text.data(), 2, 40};
        uint32_t off = 99;
        uint16_t value = 0;
        EXPECT_EQ(pc_btn_at(it, 1, c.col, &off, &value), c.len);
        EXPECT_EQ(off, c.off);
        EXPECT_EQ(value, c.value);
    }
}

// A Menu frame gets its own kind-2 widget, or with the automatic flag a
// compiled copy of the default; without either none.
TEST_F(PcImgTest, AMenuFrameTakesTheDefaultBackgroundWhenItAsksForOne) {
    design(INIT_DFRAME_FDB, {dframe_rec(1, '1'), dframe_rec(2, '0')});
    auto dflt = dwidget_rec(WDGT_FREE, 0xFF, WDGT_DFLT_FRAME, 0xFF, 0, 0, DIMG_NONE, DIMG_NONE);
    put_text(dflt.data(), dwidget::wname, "THE DEFAULT");
    put_text(dflt.data(), dwidget::text, "Designer's text");
    design(INIT_DWIDGET_FDB, {dflt});
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_frm(&pc); }), 1u) << ut_dbg;
    EXPECT_EQ(result, 1);
    const auto frs = vt::records_by_key(run.m->sub[EMS_CFRM], cfrm_rec::size);
    ASSERT_EQ(frs.size(), 2u);
    EXPECT_EQ(get_u16(frs[0].data(), cfrm_rec::widget), 1u);
    EXPECT_EQ(frs[0][cfrm_rec::flag45], 1);
    EXPECT_EQ(get_u16(frs[1].data(), cfrm_rec::widget), 0xFFFF);
    EXPECT_EQ(frs[1][cfrm_rec::flag45], 0);
    const auto ws = widgets();
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(get_u32(ws[0].data(), cwdgt_rec::kind), WDGT_FRAME);
    EXPECT_EQ(text(ws[0].data(), cwdgt_rec::name), "");
    EXPECT_EQ(text(ws[0].data(), {cwdgt_rec::from_design(dwidget::text.off), 256}), "");
}

// The options of a menu image get buttons labelled from their child
// process; the letters of one image are not used twice.
TEST_F(PcImgTest, MenuOptionsGetLabelledButtons) {
    auto f = cfrm_rec_of(1, 1, 1, 1, 24, 80);
    frames({f});
    for (uint8_t img = 1; img <= 2; ++img) {
        std::vector<uint8_t> c(cimg_rec::size, 0);
        put_u32(c.data(), cimg_rec::frame, 1);
        c[cimg_rec::img_no] = img;
        put_u32(c.data(), cimg_rec::number, img);
        ASSERT_TRUE(write(run.m->sub[EMS_CIMG], c));
    }
    design(INIT_DCHILD_FDB, {
        dchild_rec(1, 1, "ORDERS", ' '),   // its description
        dchild_rec(1, 2, "PLAIN", ' '),    // no description: its name
        dchild_rec(1, 3, "NOSUCH", ' '),   // no PROCESS record: the child's name
        dchild_rec(1, 4, "ORDERS", '1'),   // no button asked
        dchild_rec(1, 5, "ORDERS", ' '),   // its own widget with a text
        dchild_rec(2, 1, "ORDERS", ' '),   // another image: its letters afresh
    });
    // The child processes: one with a description, one without.
    auto dproc = [](const char* name, const char* description) {
        std::vector<uint8_t> p(proc_rec::size, ' ');
        p[proc_rec::ptype] = PT_INPUT;
        put_text(p.data(), proc_rec::name, name);
        put_text(p.data(), proc_rec::text39, description);
        return p;
    };
    design(INIT_DPROC_FDB, {dproc("ORDERS", "Order entry"), dproc("PLAIN", "")});
    auto own = dwidget_rec(WDGT_CHILD, PT_MENU, PROC, 1, 1, 1, DIMG_NONE, DIMG_NONE);
    own[dwidget::item_no] = 5;
    put_text(own.data(), dwidget::text, "Own text");
    design(INIT_DWIDGET_FDB, {own});
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_chld(&pc); }), 1u) << ut_dbg;
    EXPECT_EQ(result, 1);
    const auto cl = vt::records_by_key(run.m->sub[EMS_CCHLD], cchld_rec::size);
    ASSERT_EQ(cl.size(), 6u);
    const auto ws = widgets();
    struct Want {
        const char* label;
        char hotkey;
    } want[] = {{"Order entry", 'O'}, {"PLAIN", 'P'}, {"NOSUCH", 'N'}, {nullptr, 0}, {"Own text", ' '},
                {"Order entry", 'O'}};
    std::size_t next = 0;
    for (std::size_t i = 0; i < cl.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const uint16_t n = get_u16(cl[i].data(), cchld_rec::wdgt);
        if (want[i].label == nullptr) {
            EXPECT_EQ(n, 0xFFFF);
            continue;
        }
        ASSERT_LT(next, ws.size());
        const uint8_t* w = ws[next++].data();
        EXPECT_EQ(n, get_u16(w, cwdgt_rec::number));
        EXPECT_EQ(get_u32(w, cwdgt_rec::kind), WDGT_CHILD);
        EXPECT_EQ(text(w, {cwdgt_rec::from_design(dwidget::text.off), 256}), want[i].label);
        EXPECT_EQ(get_u16(w, cwdgt_rec::from_design(dwidget::value)), cl[i][cchld_rec::item]);
        if (want[i].hotkey != ' ') {
            EXPECT_EQ(static_cast<char>(w[cwdgt_rec::from_design(dwidget::hotkey)]), want[i].hotkey);
        }
    }
    EXPECT_EQ(next, ws.size());
}

// The whole compile of a Menu: its frame, its image with the text and
// the button text, its option's button; the module keeps the image's text.
TEST_F(PcImgTest, AMenuCompilesWithItsImageTextAndButtons) {
    design(INIT_DFRAME_FDB, {dframe_rec(1, '0')});
    design(INIT_DIMAGE_FDB, {dimage_rec(PT_MENU, 1, 1)});
    design(INIT_DROW_FDB, {drow_rec(PT_MENU, 1, 1, 3, "   1) Orders")}, true);
    design(INIT_DCHILD_FDB, {dchild_rec(1, 1, "ORDERS", ' ')});
    ASSERT_TRUE(compile_whole()) << vtc::error_numbers(errs_) << ut_dbg;
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::state), 0u);
    const auto imgs = images();
    ASSERT_EQ(imgs.size(), 1u);
    EXPECT_EQ(get_u32(imgs[0].data(), cimg_rec::rows), 20u);
    EXPECT_EQ(imgs[0][cimg_rec::children], 1);
    EXPECT_EQ(row_text(pc, imgs[0].data(), 2), "   1) Orders");
    const auto ws = widgets();
    ASSERT_EQ(ws.size(), 2u) << "the text's button and the option's";
    EXPECT_EQ(get_u32(ws[0].data(), cwdgt_rec::kind), WDGT_FREE);
    EXPECT_EQ(get_u32(ws[1].data(), cwdgt_rec::kind), WDGT_CHILD);
    const auto cl = vt::records_by_key(run.m->sub[EMS_CCHLD], cchld_rec::size);
    ASSERT_EQ(cl.size(), 1u);
    EXPECT_EQ(get_u16(cl[0].data(), cchld_rec::wdgt), 2u);
}

TEST_F(PcImgTest, AnImageLargerThanItsFrameFailsTheCompile) {
    design(INIT_DFRAME_FDB, {dframe_rec(1, '0')});
    design(INIT_DIMAGE_FDB, {sized(1, 1, 1, 1, 21, 5), sized(1, 2, 1, 1, 20, 20)});
    EXPECT_FALSE(compile_whole());
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::state), PC_ST_FAILED);
    using E = std::pair<uint32_t, uint16_t>;
    EXPECT_EQ(errors(), (std::vector<E>{{PC_ERR_IMG_SIZE, PC_ERR_IMAGE}}));
    const auto imgs = images();
    ASSERT_EQ(imgs.size(), 1u) << "the image that fits is written";
    EXPECT_EQ(imgs[0][cimg_rec::img_no], 2);
}

}  // namespace
