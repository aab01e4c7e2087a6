// The item compile over a process designed as text: the compiled items of
// one image field by field, the compile errors of the items that cannot be
// compiled (each skipped, the next item taking the next number), and the
// overlap check against every item of the image.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcimg.h"
#include "foundation/bytes.h"
#include "foundation/msgs.h"
#include "interp/iiops.h"
#include "process/cimgrec.h"
#include "process/em.h"
#include "process/pirec.h"
#include "runproc/fprec.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* AP = "T3T";

std::string field(const char* name, const char* base, int seq, int key) {
    static int ident = 0;
    std::string s = "record\nclass 0\nname \"" + std::string(name) + "\"\nkind 1\nbase \"" + base +
                    "\"\noccurs 1\nfile CUST\nseq " + std::to_string(seq) + "\nident1 " + std::to_string(++ident) +
                    "\nrole 1\nlabel \"" + name + "\"\nhead1 \"" + name + " HEAD\"\n";
    if (key >= 0)
        s += "key " + std::to_string(key) + "\nkey_slot " + std::to_string(key) + "\nkey_order +\nkey_option 0\n";
    else
        s += "key 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n";
    return s + "range_op1 255\nrange_op2 255\ndom_class 0\n";
}

// An ITEM record of image 1 of frame 0/1 of the Menu "ITEMS".
std::string item(int row, int col, const char* elem, const std::string& extra = "") {
    return "record\nptype 1\nname \"ITEMS\"\nframe_type 0\nframe_no 1\nimage_no 1\nrow " + std::to_string(row) +
           "\ncol " + std::to_string(col) + "\nap T3T\nelem \"" + elem + "\"\n" + extra;
}

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap T3T\nver 01\nname \"Item compile\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 31\ncopy_day 740000\ncopy_hund 31\n"},
        {"DOMAIN.rec", "file DOMAIN T3T 01\n"
                       "record\nclass 0\nname \"TEXT 6\"\ntype 4\nformat 1\nstamp_day 4294967295\n"
                       "stamp_hund 4294967295\nrange_op1 255\nrange_op2 255\nlength 6\njust 0\ncompress 0\n"
                       "record\nclass 0\nname \"TEXT 20\"\ntype 4\nformat 1\nstamp_day 4294967295\n"
                       "stamp_hund 4294967295\nrange_op1 255\nrange_op2 255\nlength 20\njust 0\ncompress 0\n"},
        {"RECORD.rec", "file RECORD T3T 01\nrecord\nname CUST\nkind 1\norg 3\nrow 1\n"},
        {"FIELD.rec", "file FIELD T3T 01\n" + field("CUST NO", "TEXT 6", 1, 0) + field("CUST NAME", "TEXT 20", 2, -1) +
                          field("CUST CITY", "TEXT 20", 3, -1) + field("CUST NOTE", "TEXT 20", 4, -1)},
        {"FRAME.rec", "file FRAME T3T 01\nrecord\nptype 1\nname \"ITEMS\"\ntype 0\nnumber 1\nmode 1\n"},
        {"IMAGE.rec", "file IMAGE T3T 01\nrecord\nptype 1\nname \"ITEMS\"\nframe_type 0\nframe_no 1\nimage_no 1\n"
                      "rows 12\ncols 60\n"},
        {"ROW.rec", "file ROW T3T 01\nrecord\nptype 1\nname \"ITEMS\"\nframe_type 0\nframe_no 1\nimage_no 1\n"
                    "row 1\ntext \"Customer\"\n"},
        // In key order (row, column): a good item, an unknown field, an item
        // over the text, an item past the image's right edge, then the
        // overlap case: CUST NOTE (rows 7-8, columns 5-14), CUST NAME
        // (rows 7-8, columns 30-49) and CUST CITY (row 8, columns 1-20),
        // which meets CUST NOTE only.  In field-name order CUST NAME comes
        // between CUST CITY and CUST NOTE.
        {"ITEM.rec", "file ITEM T3T 01\n" + item(2, 1, "CUST NO", "colour 3\nbold 1\n") + item(3, 1, "NO SUCH FIELD") +
                         item(1, 3, "CUST NAME") + item(4, 50, "CUST NAME") +
                         item(7, 5, "CUST NOTE", "rows 2\ncols 10\n") + item(7, 30, "CUST NAME", "rows 2\ncols 20\n") +
                         item(8, 1, "CUST CITY") + item(10, 1, "CUST CITY")},
    });
    loaded = !testing::Test::HasFatalFailure();
}

class PcItmTest : public prun::ProcRun {
protected:
    PcItmTest() : ProcRun(AP, " PCITMPOOL ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        ProcRun::SetUp();
        load_fixture();
    }
    ~PcItmTest() override {
        for (arb* a : run_.m->sub)
            if (a != nullptr)
                a->flags = AF_DELETE_ON_CLOSE;
    }
    std::vector<std::pair<uint32_t, std::string>> errs() const {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (const auto& r : prun::records(errs_, cmpl_err_rec::size)) {
            EXPECT_EQ(get_u16(r.data(), cmpl_err_rec::kind), PC_ERR_ITEM);
            std::string l = get_text(r.data(), cmpl_err_rec::label);
            out.emplace_back(get_u32(r.data(), cmpl_err_rec::msg), l.substr(0, l.find_last_not_of(' ') + 1));
        }
        return out;
    }
};

TEST_F(PcItmTest, ItemsAreCompiledAndTheBadOnesReported) {
    EXPECT_FALSE(compile("ITEMS", PT_MENU)) << "an item compile error fails the compile";
    // In key order: the item over the text, the unknown field, the item
    // past the edge, and the item that meets an item further back in
    // field-name order (the overlap check reads every item of the image).
    const std::vector<std::pair<uint32_t, std::string>> want = {
        {msg::ITEM_OVERLAP, "CUST NAME"},
        {102080u, "NO SUCH FIELD"},
        {101900u, ""},
        {msg::ITEM_OVERLAP, "CUST CITY"},
    };
    EXPECT_EQ(errs(), want);

    const auto items = vt::records_by_key(run_.m->sub[EMS_CITM], fp_citm::size);
    // Written: CUST NO (2), CUST NOTE (4), CUST NAME at row 7 (5), CUST CITY at row 10 (7).
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(get_u16(run_.m->hdr, em_hdr::item_count), 4u);
    const uint8_t* no = items[0].data();
    EXPECT_EQ(get_u16(no, fp_citm::number), 2u);
    EXPECT_EQ(get_u32(no, fp_citm::row), 2u);
    EXPECT_EQ(get_u32(no, fp_citm::col), 1u);
    EXPECT_EQ(get_u32(no, fp_citm::last_row), 2u);
    EXPECT_EQ(get_u32(no, fp_citm::last_col), 6u);
    EXPECT_EQ(get_u16(no, fp_citm::length), 6u);
    EXPECT_EQ(no[fp_citm::colour], 3);
    EXPECT_EQ(no[fp_citm::attr] & 0x40, 0x40) << "bold";
    EXPECT_EQ(no[fp_citm::kind], 0) << "not a primary-file field";
    EXPECT_EQ(get_u16(no, fp_citm::field_ref), 0u);
    EXPECT_EQ(get_u16(no, fp_citm::widget), 0xFFFFu);
    EXPECT_EQ(get_u32(no, fp_citm::constraint), ii_code_ref(II_NO_CODE, 0)) << "no value checks";
    EXPECT_EQ(get_text(no, fp_citm::fld_name).substr(0, 7), "CUST NO");
    EXPECT_EQ(get_text(no, fp_citm::head1).substr(0, 12), "CUST NO HEAD");
    EXPECT_NE(get_u32(no, fp_citm::occ_area), 0u);
    EXPECT_EQ(get_u32(no, fp_citm::occ_area), get_u32(no, fp_citm::occ_area_cnv));
    // The numbers: the unknown field took none; the skipped items theirs.
    std::vector<uint16_t> numbers;
    for (const auto& r : items)
        numbers.push_back(get_u16(r.data(), fp_citm::number));
    EXPECT_EQ(numbers, (std::vector<uint16_t>{2, 4, 5, 7}));
    // The image keeps its first and last item.
    const auto imgs = vt::records_by_key(run_.m->sub[EMS_CIMG], cimg_rec::size);
    ASSERT_EQ(imgs.size(), 1u);
    EXPECT_EQ(get_u16(imgs[0].data(), cimg_rec::first_itm), 1u) << "the item over the text took number 1";
    EXPECT_EQ(get_u16(imgs[0].data(), cimg_rec::last_itm), 7u);
}

}  // namespace
