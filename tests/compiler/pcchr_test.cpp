// Characteristics, widgets and resources: attribute runs compiled into
// chunks (and the runs refused), boxes as widgets, resource groups into a
// widget's bounded table, widgets of missing images, widgets compiled
// twice, and the hot-key letters of generated buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/compiler/pcimg_fixture.h"

namespace {

using namespace pcimg;

// Fixture whose module already holds two compiled frames and one image of each, so that a test
// only has to design its own runs, widgets or resources and call the compile step. Image 1 is
// small enough to run past on either side, while image 2 is wider than 256 columns and so reaches
// the column limit before its own edge.
class PcChrTest : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        // Image 1 of frame 1/1: 10 rows of 40 columns; image 2 of frame 1/2:
        // 3 rows of 300 columns (wider than the run map of a row).
        frames({cfrm_rec_of(1, 1, 1, 1, 24, 80), cfrm_rec_of(2, 2, 1, 1, 24, 300)});
        // The counter is both the frame the image belongs to and the image's own number, while
        // img_no is 1 in both records. The image values 1 and 2 checked in compiled chunks and
        // widgets are these numbers, not the img_no of the design.
        for (uint8_t n = 1; n <= 2; ++n) {
            std::vector<uint8_t> c(cimg_rec::size, 0);
            put_u32(c.data(), cimg_rec::frame, n);
            c[cimg_rec::img_no] = 1;
            put_u32(c.data(), cimg_rec::rows, n == 1 ? 10 : 3);
            put_u32(c.data(), cimg_rec::cols, n == 1 ? 40 : 300);
            put_u32(c.data(), cimg_rec::number, n);
            ASSERT_TRUE(write(run.m->sub[EMS_CIMG], c));
        }
    }
};

TEST_F(PcChrTest, AttributeRunsBecomeChunksAndBoxesWidgets) {
    // Ten records go in: four become chunks, one a widget, four are refused and one is passed
    // over. The first run covers columns 3 to 7 and the second 8 to 9, so they only touch; the
    // third covers 9 to 12 and collides at column 9.
    design(INIT_DCHR_FDB, {
        dchr_rec(PT_MENU, 1, 1, 2, 3, 1, 5, "1   ", 4, ' '),   // attribute bit
        dchr_rec(PT_MENU, 1, 1, 2, 8, 1, 2, " 1 1", 0, ' '),   // underline and reverse, beside it
        dchr_rec(PT_MENU, 1, 1, 2, 9, 1, 4, "  1 ", 0, ' '),   // overlaps the run before
        dchr_rec(PT_MENU, 1, 1, 3, 3, 1, 5, "  1 ", 2, ' '),   // the next row: the map is new
        dchr_rec(PT_MENU, 1, 1, 4, 2, 3, 10, "    ", 0, '1'),  // a box
        dchr_rec(PT_MENU, 1, 1, 5, 38, 1, 4, "1   ", 0, ' '),  // past the image's last column
        dchr_rec(PT_MENU, 1, 1, 11, 1, 1, 2, "1   ", 0, ' '),  // below the image's last row
        dchr_rec(PT_MENU, 1, 2, 1, 1, 1, 2, "1   ", 0, ' '),   // image 2 of frame 1 is not compiled
        dchr_rec(PT_MENU, 2, 1, 1, 250, 1, 10, "1   ", 0, ' '),  // past column 256
        dchr_rec(PT_MENU, 2, 1, 1, 240, 1, 10, "1   ", 0, ' '),  // inside column 256
    });
    // With no designed widgets, the single widget found at the end can only have come from the
    // box.
    design(INIT_DWIDGET_FDB, {});
    // A status of 1 means the step returned without a fatal jump, so refused runs are reported as
    // errors and the remaining records are still compiled.
    ASSERT_EQ(step([&] { pc_chr(&pc); }), 1u) << ut_dbg;
    using E = std::pair<uint32_t, uint16_t>;
    // The errors follow the design order: the overlap at column 9, columns 38 to 41 in an image of
    // 40, row 11 in an image of 10, and columns 250 to 259. The last would fit the image's 300
    // columns but not the limit of 256. The run for the image that is not compiled gives no error.
    EXPECT_EQ(errors(), (std::vector<E>{{PC_ERR_CHR_OVERLAP, PC_ERR_CHR},
                                        {PC_ERR_CHR_END, PC_ERR_CHR},
                                        {PC_ERR_CHR_START, PC_ERR_CHR},
                                        {PC_ERR_CHR_END, PC_ERR_CHR}}));
    struct Want {
        uint32_t image, row, col, cols, attr;
        uint8_t colour;
    } want[] = {
        {1, 2, 3, 5, CHR_ATTR, 4},
        {1, 2, 8, 2, CHR_UNDERLINE | CHR_REVERSE, 0},
        {1, 3, 3, 5, CHR_BOLD, 2},
        {2, 1, 240, 10, CHR_ATTR, 0},
    };
    const auto ch = chunks();
    // The sizes must agree before the loop, which indexes the expected rows by chunk number.
    ASSERT_EQ(ch.size(), std::size(want));
    for (std::size_t i = 0; i < ch.size(); ++i) {
        const uint8_t* k = ch[i].data();
        SCOPED_TRACE(i);
        EXPECT_EQ(get_u32(k, cchr_rec::image), want[i].image);
        EXPECT_EQ(get_u32(k, cchr_rec::row), want[i].row);
        EXPECT_EQ(get_u32(k, cchr_rec::col), want[i].col);
        EXPECT_EQ(get_u32(k, cchr_rec::rows), 1u);
        EXPECT_EQ(get_u32(k, cchr_rec::cols), want[i].cols);
        EXPECT_EQ(get_u32(k, cchr_rec::attr), want[i].attr);
        EXPECT_EQ(k[cchr_rec::colour], want[i].colour);
        EXPECT_EQ(get_u32(k, cchr_rec::own_row), 0u);
        EXPECT_EQ(get_u32(k, cchr_rec::own_col), 0u);
    }
    // The box: a widget of type 4 and no chunk.
    const auto ws = widgets();
    ASSERT_EQ(ws.size(), 1u);
    const uint8_t* w = ws[0].data();
    EXPECT_EQ(get_u32(w, cwdgt_rec::kind), WDGT_FREE);
    EXPECT_EQ(get_u16(w, cwdgt_rec::image), 1u);
    EXPECT_EQ(get_u32(w, cwdgt_rec::row), 4u);
    EXPECT_EQ(get_u32(w, cwdgt_rec::col), 2u);
    EXPECT_EQ(get_u32(w, cwdgt_rec::rows), 3u);
    EXPECT_EQ(get_u32(w, cwdgt_rec::cols), 10u);
    // The look and type have no offsets of their own here; from_design turns their place in the
    // design record into the one in the compiled record.
    EXPECT_EQ(w[cwdgt_rec::from_design(dwidget::look)], WDGT_LOOK_BOX);
    EXPECT_EQ(w[cwdgt_rec::from_design(dwidget::wtype)], WDGT_TYPE_BOX);
}

// A widget's resource group fills its table by slot; a record of a slot
// past the table is left out, never written over the widget kind.
TEST_F(PcChrTest, AResourceGroupFillsTheTableItHasRoomFor) {
    // Builds one resource record of the group. The data is copied without a bounds check, so it
    // must fit between the data offset and the end of the record.
    auto res = [](uint8_t slot, uint8_t kind, const std::string& data) {
        std::vector<uint8_t> r(drsrc::size, 0);
        put_u32(r.data(), drsrc::owner, WDGT_RES_OWNER);
        r[drsrc::ptype] = 0xFF;
        put_text(r.data(), drsrc::group, "BUTTONS");
        r[drsrc::frame_type] = 0xFF;
        // The fill positions are taken from the widget layout though this is a resource record, so
        // the two layouts have to agree at these offsets.
        std::memset(r.data() + dwidget::fill42.off, ' ', dwidget::fill42.len);
        std::memset(r.data() + dwidget::fill57.off, ' ', dwidget::fill57.len);
        r[drsrc::slot] = slot;
        r[drsrc::kind] = kind;
        put_u16(r.data(), drsrc::data_len, static_cast<uint16_t>(data.size()));
        put_text(r.data(), drsrc::desc, "desc " + std::to_string(slot));
        std::memcpy(r.data() + drsrc::data, data.data(), data.size());
        return r;
    };
    // The table has slots 0 to 7, so slot 8 is the first one past its end and slot 9 lies further
    // out.
    design(INIT_DRSRC_FDB, {res(0, 1, "zero"), res(3, 2, "three"), res(8, 1, "eight"), res(9, 1, "nine")});
    auto w = dwidget_rec(WDGT_FREE, PT_MENU, PROC, 1, 1, 1, 2, 3);
    w[dwidget::res_mode] = RES_MODE_GROUP;
    put_text(w.data(), dwidget::group, "BUTTONS");
    uint16_t n = 0;
    ASSERT_EQ(step([&] { n = pc_wdgt(&pc, w.data(), nullptr); }), 1u) << ut_dbg;
    EXPECT_EQ(n, 1u);
    const auto ws = widgets();
    ASSERT_EQ(ws.size(), 1u);
    const uint8_t* c = ws[0].data();
    EXPECT_EQ(get_u32(c, cwdgt_rec::kind), WDGT_FREE) << "the kind after the table is intact";
    // Slots lie back to back from the table's start, so slot 3 begins three slot sizes in.
    auto slot = [&](int s) { return c + cwdgt_rec::res + s * cwdgt_rec::res_slot_size; };
    EXPECT_EQ(get_u16(slot(0), cwdgt_rec::res_number), 1u);
    EXPECT_EQ(slot(0)[cwdgt_rec::res_present], 1);
    // Resources are numbered in the order they are compiled, not by slot: slot 3 holds number 2.
    EXPECT_EQ(get_u16(slot(3), cwdgt_rec::res_number), 2u);
    for (int s : {1, 2, 4, 5, 6, 7})
        EXPECT_EQ(slot(s)[cwdgt_rec::res_present], 0) << s;
    // The two records left out take no number and are not counted.
    EXPECT_EQ(get_u16(run.m->hdr, em_hdr::res_count), 2u);
    const auto rs = vt::records_by_key(run.m->sub[EMS_RES], cres_rec::size, 1);
    ASSERT_EQ(rs.size(), 2u);
    const uint8_t* r = rs[1].data();
    EXPECT_EQ(get_u16(r, cres_rec::number), 2u);
    EXPECT_EQ(get_u16(r, cres_rec::slot), 3u);
    EXPECT_EQ(text(r, cres_rec::desc), "desc 3");
    EXPECT_EQ(r[cres_rec::kind], 2);
    // The stored length is one more than the designed one: "three" has 5 characters and gives 6.
    EXPECT_EQ(get_u32(r, cres_rec::data_len), 6u) << "data length + 1";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + cres_rec::ap.off), 5), "T3I01");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + cres_rec::data), 5), "three");
}

// An image that is not there is answered with 0xFFFF rather than a fatal jump, and it uses up no
// widget number, so the first widget that compiles still gets 1.
TEST_F(PcChrTest, WidgetsOfMissingImagesAreNotCompiledAndAWidgetCompiledTwiceGetsTwoNumbers) {
    design(INIT_DRSRC_FDB, {});
    auto missing = dwidget_rec(WDGT_FREE, PT_MENU, PROC, 1, 1, 7, 2, 3);
    auto present = dwidget_rec(WDGT_ITEM, PT_MENU, PROC, 1, 1, 1, 2, 3);
    put_text(present.data(), dwidget::wname, "SAME");
    uint16_t a = 0, b = 0, c = 0;
    ASSERT_EQ(step([&] {
                  a = pc_wdgt_rec(&pc, missing.data(), nullptr);
                  b = pc_wdgt(&pc, present.data(), nullptr);
                  c = pc_wdgt(&pc, present.data(), nullptr);
              }),
              1u)
        << ut_dbg;
    EXPECT_EQ(a, 0xFFFF);
    // A null design record gives the same 0xFFFF. The call is made outside step, so it has to
    // return normally.
    EXPECT_EQ(pc_wdgt(&pc, nullptr, nullptr), 0xFFFF);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(c, 2u);
    const auto ws = widgets();
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_EQ(get_u32(ws[0].data(), cwdgt_rec::seq), 1u);
    EXPECT_EQ(get_u32(ws[1].data(), cwdgt_rec::seq), 2u) << "the same image and name";
    EXPECT_EQ(text(ws[1].data(), cwdgt_rec::name), "SAME");
}

TEST(PcWidgetKey, TheKeyOfAnImageWidget) {
    std::vector<uint8_t> img(dimage::size, ' ');
    image_key(img.data(), PT_MENU, PROC, 1, 5, 2);
    // The 0xAB filling makes any byte the call leaves alone recognisable afterwards.
    std::vector<uint8_t> w(dwidget::size, 0xAB);
    ie_bld_res_hdr(w.data(), img.data(), nullptr, nullptr);
    EXPECT_EQ(get_u32(w.data(), dwidget::kind), WDGT_FREE);
    EXPECT_EQ(w[dwidget::ptype], PT_MENU);
    EXPECT_EQ(text(w.data(), dwidget::name), PROC);
    EXPECT_EQ(get_u32(w.data(), dwidget::frame_no), 5u);
    EXPECT_EQ(w[dwidget::image_no], 2);
    EXPECT_EQ(w[dwidget::item_no], 0);
    // Null row and column pointers are stored as DIMG_NONE, which keeps "no position" apart from a
    // real value.
    EXPECT_EQ(get_u32(w.data(), dwidget::row), DIMG_NONE);
    EXPECT_EQ(get_u32(w.data(), dwidget::col), DIMG_NONE);
    EXPECT_EQ(w[dwidget::key_size], 0xAB) << "nothing after the key changes";
    const uint32_t row = 4, col = 9;
    ie_bld_res_hdr(w.data(), img.data(), &row, &col);
    EXPECT_EQ(get_u32(w.data(), dwidget::row), 4u);
    EXPECT_EQ(get_u32(w.data(), dwidget::col), 9u);
}

// pc_hotkey both picks a letter and marks it in the map, so buttons sharing one map get different
// letters. A blank means that no letter was free.
TEST(PcHotkey, TheFirstFreeLetterOfTheText) {
    struct Case {
        const char* name;
        std::string text;
        std::string taken;
        char want;
    } cases[] = {
        {"the first letter", "Orders", "", 'O'},
        {"exit with E taken", "exit", "E", 'X'},
        {"lower and upper case are one letter", "order", "O", 'R'},
        {"digits and blanks are skipped", "12 go", "", 'G'},
        {"every letter taken", "abc", "ABC", ' '},
        {"no letter", "1234", "", ' '},
        {"the 256th character", std::string(255, 'a') + "b", "A", 'B'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty map; letters left over from an earlier case would change
        // the result.
        uint8_t letters[256] = {};
        // pc_use_letter answers 1 only for a letter that was still free, so a case must not list
        // the same letter twice, in either case.
        for (char t : c.taken)
            ASSERT_EQ(pc_use_letter(t, letters), 1);
        // pc_hotkey is given no length, so the text is padded with blanks to the full 256
        // characters. The last case fills it exactly: 255 times "a", which is taken, then "b" in
        // the final position.
        std::vector<uint8_t> text(256, ' ');
        std::memcpy(text.data(), c.text.data(), std::min<std::size_t>(c.text.size(), 256));
        EXPECT_EQ(pc_hotkey(text.data(), letters), c.want);
        // A blank result has marked nothing, so there is no letter to try again.
        if (c.want != ' ') {
            EXPECT_EQ(pc_use_letter(c.want, letters), 0) << "the letter is taken now";
        }
    }
}

}  // namespace
