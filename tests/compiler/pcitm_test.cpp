// The item compile over a process designed as text: the compiled items of
// one image field by field, the compile errors of the items that cannot be
// compiled (each skipped, the next item taking the next number), and the
// overlap check against every item of the image.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcdlu.h"
#include "compiler/pcimg.h"
#include "foundation/bytes.h"
#include "foundation/msgs.h"
#include "interp/iiops.h"
#include "process/cimgrec.h"
#include "process/em.h"
#include "process/pirec.h"
#include "runproc/fprec.h"
#include "values/cv.h"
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

// An item compile: its errors (all of item kind) and its compiled items.
class ItemRun : public prun::CompileRun {
protected:
    using CompileRun::CompileRun;
    // The compile errors: message and label (trimmed).
    std::vector<std::pair<uint32_t, std::string>> errs() const {
        std::vector<std::pair<uint32_t, std::string>> out;
        for (const auto& r : prun::records(errs_, cmpl_err_rec::size)) {
            EXPECT_EQ(get_u16(r.data(), cmpl_err_rec::kind), PC_ERR_ITEM);
            std::string l = get_text(r.data(), cmpl_err_rec::label);
            out.emplace_back(get_u32(r.data(), cmpl_err_rec::msg), l.substr(0, l.find_last_not_of(' ') + 1));
        }
        return out;
    }
    std::vector<std::vector<uint8_t>> items() const {
        return vt::records_by_key(run_.m->sub[EMS_CITM], fp_citm::size);
    }
};

class PcItmTest : public ItemRun {
protected:
    PcItmTest() : ItemRun(AP, " PCITMPOOL ", load_fixture) {}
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


// ---------------------------------------------------------------------------
// A second application: the look-ups, value checks, totals, key items and
// the compile errors of single items, one process each.
// ---------------------------------------------------------------------------

constexpr const char* AP2 = "T3V";

std::string dom(const char* name, int type, int format, const std::string& extra) {
    return "record\nclass 0\nname \"" + std::string(name) + "\"\ntype " + std::to_string(type) + "\nformat " +
           std::to_string(format) + "\nstamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n" +
           extra;
}

std::string fld(const char* name, const char* base, const char* file, int seq, int key, const std::string& extra = "",
                int kind = 1) {
    return prun::field_text(name, base, file, seq, key, extra, kind);
}

// An ITEM of image `img` of frame 0/1 of process `proc`.
std::string itm(const char* proc, int ptype, int img, int row, int col, const char* elem,
                const std::string& extra = "") {
    return "record\nptype " + std::to_string(ptype) + "\nname \"" + proc + "\"\nframe_type 0\nframe_no 1\nimage_no " +
           std::to_string(img) + "\nrow " + std::to_string(row) + "\ncol " + std::to_string(col) + "\nap T3V\nelem \"" +
           elem + "\"\n" + extra;
}

std::string frame(const char* proc, int ptype) {
    return "record\nptype " + std::to_string(ptype) + "\nname \"" + proc + "\"\ntype 0\nnumber 1\nmode 1\n";
}
std::string image(const char* proc, int ptype, int img) {
    return "record\nptype " + std::to_string(ptype) + "\nname \"" + proc + "\"\nframe_type 0\nframe_no 1\nimage_no " +
           std::to_string(img) + "\nrows 12\ncols 60\n";
}

// A look-up item of kind 1 by key field `key`, or of kind 2 (no key).
std::string lkp(int kind, const char* file, const char* key = nullptr, const std::string& extra = "") {
    std::string s = "lkp_kind " + std::to_string(kind) + "\nlkp_ap T3V\nlkp_file " + file + "\n";
    if (key != nullptr)
        s += "lkp_key \"" + std::string(key) + "\"\n";
    return s + extra;
}

constexpr int MENU = PT_MENU, INPUT = PT_INPUT;

void load_fixture2() {
    static bool loaded = false;
    if (loaded)
        return;
    const std::string long_range(25, '7');
    std::string items = "file ITEM T3V 01\n";
    // ERRS: one item per compile error, in key order, and a good item last.
    items += itm("ERRS", MENU, 1, 1, 1, "CUST NO", lkp(2, "LOOK"));
    items += itm("ERRS", MENU, 1, 2, 1, "CUST NAME", lkp(1, "LOOK", "LOOK NAME"));
    items += itm("ERRS", MENU, 1, 3, 1, "NOLK NAME", "lookup_role 2\n");
    items += itm("ERRS", MENU, 1, 4, 1, "CUST CODE");
    items += itm("ERRS", MENU, 1, 5, 1, "CUST WHEN");
    items += itm("ERRS", MENU, 1, 6, 1, "CUST LONG");
    items += "record\nptype 1\nname \"ERRS\"\nframe_type 0\nframe_no 1\nimage_no 1\nrow 7\ncol 1\nap ZZZ\n"
             "elem \"ELSEWHERE\"\n";
    items += itm("ERRS", MENU, 1, 8, 1, "CUST CITY");
    // LKUP: image 1 a plain key and a group key over two items, image 2 a
    // group look-up left open by a new look-up of its file.
    items += itm("LKUP", MENU, 1, 1, 1, "CUST NO", lkp(1, "LOOK", "LOOK NO", "lkp_flag130 1\nlkp_opt 1\nentry_level 2\n"));
    items += itm("LKUP", MENU, 1, 2, 1, "LOOK NAME", "lookup_role 2\n");
    items += itm("LKUP", MENU, 1, 3, 1, "CUST NO", lkp(1, "PARTS", "PART KEY", "lkp_opt 2\nentry_level 1\n"));
    items += itm("LKUP", MENU, 1, 4, 1, "CUST NO", lkp(2, "PARTS", nullptr, "entry_level 3\n"));
    items += itm("LKUP", MENU, 2, 1, 1, "CUST NO", lkp(1, "PARTS", "PART KEY"));
    items += itm("LKUP", MENU, 2, 2, 1, "CUST NAME", lkp(1, "PARTS", "PART TEXT"));
    // CHKS: a field with a range check, one without; TOTS: a total item on
    // each of two images.
    items += itm("CHKS", MENU, 1, 1, 1, "CUST QTY");
    items += itm("CHKS", MENU, 1, 2, 1, "CUST NAME");
    items += itm("TOTS", MENU, 1, 1, 1, "CUST QTY", "total 1\n");
    items += itm("TOTS", MENU, 2, 1, 1, "CUST QTY", "total 2\n");
    // The key items of Input processes over an alpha, a binary and a
    // packed key, and a key item that is not a key.
    items += itm("KEYA", INPUT, 1, 1, 1, "CUST NO", "pcf_key 1\npcf_start 7\n");
    items += itm("KEYB", INPUT, 1, 1, 1, "B NO", "pcf_key 1\npcf_start 10\n");
    items += itm("KEYP", INPUT, 1, 1, 1, "P NO", "pcf_key 1\npcf_start 25\n");
    items += itm("KEYX", INPUT, 1, 1, 1, "CUST NAME", "pcf_key 1\n");
    std::string frames = "file FRAME T3V 01\n", images = "file IMAGE T3V 01\n";
    for (const char* p : {"ERRS", "LKUP", "CHKS", "TOTS"}) {
        frames += frame(p, MENU);
        images += image(p, MENU, 1);
    }
    images += image("LKUP", MENU, 2) + image("TOTS", MENU, 2);
    for (const char* p : {"KEYA", "KEYB", "KEYP", "KEYX"}) {
        frames += frame(p, INPUT);
        images += image(p, INPUT, 1);
    }
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap T3V\nver 01\nname \"Item compile 2\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 31\ncopy_day 740000\ncopy_hund 31\n"},
        {"DOMAIN.rec", "file DOMAIN T3V 01\n" + dom("TEXT 6", 4, 1, "length 6\njust 0\ncompress 0\n") +
                           dom("TEXT 20", 4, 1, "length 20\njust 0\ncompress 0\n") +
                           dom("TEXT 30", 4, 1, "length 30\njust 0\ncompress 0\n") +
                           dom("PAT 4", 4, 1, "length 4\njust 0\ncompress 0\nmask1 \"##X#\"\n") +
                           dom("BIN 5", 1, 1, "mask1 \"99999\"\n") + dom("PACK 5", 1, 2, "mask1 \"99999\"\n") +
                           dom("BAD DATE", 2, 3, "mask1 \"08070605\"\nmask2 \"QQ\"\n")},
        {"RECORD.rec", "file RECORD T3V 01\n"
                       "record\nname CUST\nkind 1\norg 3\nrow 1\nrecord\nname LOOK\nkind 1\norg 3\nrow 1\n"
                       "record\nname PARTS\nkind 1\norg 3\nrow 1\nrecord\nname NOLK\nkind 1\norg 3\nrow 1\n"
                       "record\nname BFILE\nkind 1\norg 3\nrow 1\nrecord\nname PFILE\nkind 1\norg 3\nrow 1\n"},
        {"FIELD.rec", "file FIELD T3V 01\n" +
                          fld("CUST QTY", "BIN 5", "CUST", 1, -1, "range_op1 1\nrange1 \"100\"\n") +
                          fld("CUST NO", "TEXT 6", "CUST", 2, 0) +
                          fld("CUST NAME", "TEXT 20", "CUST", 3, -1) + fld("CUST CITY", "TEXT 20", "CUST", 4, -1) +
                          fld("CUST CODE", "PAT 4", "CUST", 5, -1) + fld("CUST WHEN", "BAD DATE", "CUST", 6, -1) +
                          fld("CUST LONG", "TEXT 30", "CUST", 7, -1, "range_op1 1\nrange1 \"" + long_range + "\"\n") +
                          fld("LOOK NO", "TEXT 6", "LOOK", 1, 0) + fld("LOOK NAME", "TEXT 20", "LOOK", 2, -1) +
                          fld("PART KEY", "PART B", "PARTS", 1, 0, "", 2) + fld("PART A", "TEXT 6", "PARTS", 2, -1) +
                          fld("PART B", "TEXT 6", "PARTS", 3, -1) + fld("PART TEXT", "TEXT 20", "PARTS", 4, 1) +
                          fld("NOLK NO", "TEXT 6", "NOLK", 1, 0) + fld("NOLK NAME", "TEXT 20", "NOLK", 2, -1) +
                          fld("B NO", "BIN 5", "BFILE", 1, 0) + fld("P NO", "PACK 5", "PFILE", 1, 0)},
        {"FRAME.rec", frames},
        {"IMAGE.rec", images},
        {"ITEM.rec", items},
    });
    loaded = !testing::Test::HasFatalFailure();
}

class PcItm2Test : public ItemRun {
protected:
    PcItm2Test() : ItemRun(AP2, " PCITM2POOL ", load_fixture2) {}
};

std::string name_of(const uint8_t* c) {
    std::string n = get_text(c, fp_citm::fld_name);
    return n.substr(0, n.find_last_not_of(' ') + 1);
}

TEST_F(PcItm2Test, EachBadItemIsReportedAndTheOthersCompiled) {
    EXPECT_FALSE(compile("ERRS", PT_MENU));
    const std::vector<std::pair<uint32_t, std::string>> want = {
        {PC_ERR_NO_LOOKUP, "LOOK"},           // kind 2 with no look-up of the file open
        {PC_ERR_DLU_KEY, "LOOK NAME"},        // the look-up's key field is not a key
        {PC_ERR_NO_LOOKUP, "NOLK"},           // a field of a looked-up file no look-up reads
        {msg::BAD_EDIT_PATTERN, "CUST CODE"}, // "X" is no pattern character
        {CV_ST_DATE_MASK, ""},                // the conversion of the display mask "QQ" fails
        {SC_ERR_BAD_CNST, "CUST LONG"},       // a range text longer than the check's literal
    };
    const auto got = errs();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "row " << i;
    // The field of an application not installed here is left out without
    // a record and takes no number.
    std::vector<std::pair<uint16_t, std::string>> written;
    for (const auto& r : items())
        written.emplace_back(get_u16(r.data(), fp_citm::number), name_of(r.data()));
    // Numbered: the items whose look-up fails (written before their
    // look-up), the bad pattern (numbered, not written), the long range
    // (written without the check); the conversion failure takes no number
    // and the field of the other application neither.
    const std::vector<std::pair<uint16_t, std::string>> want_written = {
        {1, "CUST NO"}, {2, "CUST NAME"}, {3, "NOLK NAME"}, {5, "CUST LONG"}, {6, "CUST CITY"}};
    EXPECT_EQ(written, want_written);
    EXPECT_EQ(get_u16(run_.m->hdr, em_hdr::item_count), 5u);
    EXPECT_EQ(get_u32(items()[3].data(), fp_citm::constraint), ii_code_ref(II_NO_CODE, 0))
        << "the range too long for the check is not checked";
}

TEST_F(PcItm2Test, LookUpsAreWrittenInTheOrderTheyClose) {
    EXPECT_TRUE(compile("LKUP", PT_MENU)) << testing::PrintToString(errs());
    EXPECT_TRUE(errs().empty());
    const auto it = items();
    ASSERT_EQ(it.size(), 6u);
    const auto lu = vt::records_by_key(run_.m->sub[EMS_CDLU], fp_cdlu::size);
    ASSERT_EQ(lu.size(), 4u) << "LOOK, the group of image 1, the open group closed by image 2's PART TEXT, PART TEXT";
    // Image 1 row 1: a plain key of LOOK, exact, failure option 1, order 2.
    const uint8_t* a = lu[0].data();
    EXPECT_EQ(get_u16(a, fp_cdlu::number), 1u);
    EXPECT_NE(get_u32(a, fp_cdlu::key_area), 0u);
    EXPECT_EQ(get_u16(a, fp_cdlu::key_no), 0u);
    EXPECT_EQ(a[fp_cdlu::exact], 1);
    EXPECT_NE(get_u32(a, fp_cdlu::rec_area), 0u) << "read into the file's record area";
    EXPECT_EQ(get_u32(a, fp_cdlu::first_itm), 1u);
    EXPECT_EQ(a[fp_cdlu::entry_level], 2);
    EXPECT_EQ(a[fp_cdlu::state], DLU_TO_READ);
    EXPECT_EQ(a[fp_cdlu::fail], 1);
    EXPECT_EQ(a[fp_cdlu::fail + 1], 0);
    const uint8_t* k1 = it[0].data();
    EXPECT_EQ(get_u16(k1, fp_citm::dlu), 1u);
    EXPECT_EQ(k1[fp_citm::dlu_last], 1);
    EXPECT_EQ(k1[fp_citm::flags] & 8, 8) << "starts the look-up";
    EXPECT_NE(get_u32(k1, fp_citm::dlu_key_area), 0u);
    // Row 2 shows a field of LOOK: the look-up fills it.
    EXPECT_EQ(it[1][fp_citm::kind], 2);
    EXPECT_EQ(get_u16(it[1].data(), fp_citm::fill_dlu), 1u);
    EXPECT_EQ(get_u16(it[1].data(), fp_citm::dlu), 0u);
    // Rows 3 and 4: the group key PART KEY over PART A and PART B; written
    // when the second member completes it, the last item marked only.
    const uint8_t* g = lu[1].data();
    EXPECT_EQ(get_u16(g, fp_cdlu::number), 2u);
    EXPECT_EQ(get_u32(g, fp_cdlu::first_itm), 3u);
    EXPECT_EQ(g[fp_cdlu::exact], 0);
    EXPECT_EQ(g[fp_cdlu::fail], 2);
    EXPECT_EQ(g[fp_cdlu::entry_level], 3) << "the largest order of its items";
    EXPECT_NE(get_u32(g, fp_cdlu::key_area), get_u32(a, fp_cdlu::key_area));
    const uint8_t* m1 = it[2].data();
    const uint8_t* m2 = it[3].data();
    EXPECT_EQ(get_u16(m1, fp_citm::dlu), 2u);
    EXPECT_EQ(get_u16(m2, fp_citm::dlu), 2u);
    EXPECT_EQ(m1[fp_citm::dlu_last], 0);
    EXPECT_EQ(m2[fp_citm::dlu_last], 1);
    EXPECT_EQ(m1[fp_citm::flags] & 8, 8);
    EXPECT_EQ(m2[fp_citm::flags] & 8, 0);
    EXPECT_NE(get_u32(m1, fp_citm::dlu_key_area), 0u);
    EXPECT_NE(get_u32(m2, fp_citm::dlu_key_area), get_u32(m1, fp_citm::dlu_key_area)) << "each its member's part";
    // Image 2: the group look-up of row 1 is still open when row 2 starts a
    // new look-up of PARTS: it is written first, its one item the last.
    EXPECT_EQ(get_u16(lu[2].data(), fp_cdlu::number), 3u);
    EXPECT_EQ(get_u32(lu[2].data(), fp_cdlu::first_itm), 5u);
    EXPECT_EQ(it[4][fp_citm::dlu_last], 1);
    EXPECT_EQ(get_u16(lu[3].data(), fp_cdlu::number), 4u);
    EXPECT_EQ(get_u16(lu[3].data(), fp_cdlu::key_no), 1u) << "PART TEXT is key 1";
    EXPECT_EQ(get_u32(lu[3].data(), fp_cdlu::first_itm), 6u);
}

TEST_F(PcItm2Test, ARangeCheckIsCompiledIntoTheItemsCode) {
    EXPECT_TRUE(compile("CHKS", PT_MENU)) << testing::PrintToString(errs());
    const auto it = items();
    ASSERT_EQ(it.size(), 2u);
    EXPECT_NE(get_u32(it[0].data(), fp_citm::constraint), ii_code_ref(II_NO_CODE, 0)) << "CUST QTY has a range";
    EXPECT_EQ(get_u32(it[1].data(), fp_citm::constraint), ii_code_ref(II_NO_CODE, 0));
    EXPECT_EQ(run_.m->hdr[em_hdr::has_totals], 0);
}

TEST_F(PcItm2Test, EachImageWithTotalItemsGetsItsTotalCode) {
    EXPECT_TRUE(compile("TOTS", PT_MENU)) << testing::PrintToString(errs());
    EXPECT_EQ(run_.m->hdr[em_hdr::has_totals], 1);
    const auto imgs = vt::records_by_key(run_.m->sub[EMS_CIMG], cimg_rec::size);
    ASSERT_EQ(imgs.size(), 2u);
    const uint32_t t1 = get_u32(imgs[0].data(), cimg_rec::tot_code), t2 = get_u32(imgs[1].data(), cimg_rec::tot_code);
    EXPECT_NE(t1, ii_code_ref(II_NO_CODE, 0));
    EXPECT_NE(t2, ii_code_ref(II_NO_CODE, 0));
    EXPECT_NE(t1, t2) << "one code per image";
    for (const auto& r : imgs)
        EXPECT_EQ(r[cimg_rec::has_tot], 1);
    const auto it = items();
    ASSERT_EQ(it.size(), 2u);
    EXPECT_EQ(it[0][fp_citm::total_kind], 1);
    EXPECT_EQ(it[1][fp_citm::total_kind], 2);
    EXPECT_NE(get_u32(it[0].data(), fp_citm::total_area), 0u) << "the first occurrence's area";
}

// The header's sequence-number fields of the primary file's key item, for
// an alpha, a binary and a packed key (one compile a test).
struct KeyRow {
    const char* proc;
    const char* file;
    uint32_t off;
    uint8_t type;
    uint16_t len;  // 0: the key cannot be counted up
    std::vector<uint8_t> incr;
};
std::vector<uint8_t> packed25() {
    std::vector<uint8_t> p(16, 0);
    p[14] = 0x02, p[15] = 0x5C;
    return p;
}
class PcItmKeyTest : public PcItm2Test, public testing::WithParamInterface<KeyRow> {};

TEST_P(PcItmKeyTest, TheKeyItemGivesTheHeadersSequenceFields) {
    const KeyRow& r = GetParam();
    EXPECT_TRUE(compile(r.proc, PT_INPUT, r.file)) << testing::PrintToString(errs());
    const uint8_t* h = run_.m->hdr;
    const auto it = items();
    ASSERT_EQ(it.size(), 1u);
    EXPECT_EQ(it[0][fp_citm::pk_item], 1);
    EXPECT_EQ(it[0][fp_citm::kind], 1) << "a primary-file field";
    EXPECT_EQ(h[em_hdr::seq_key], 0);
    EXPECT_EQ(get_u32(h, em_hdr::seq_off), r.off);
    EXPECT_EQ(h[em_hdr::seq_type], r.type);
    EXPECT_EQ(get_u16(h, em_hdr::seq_len), r.len);
    EXPECT_EQ(std::vector<uint8_t>(h + em_hdr::seq_incr, h + em_hdr::seq_incr + r.incr.size()), r.incr);
}
INSTANTIATE_TEST_SUITE_P(Keys, PcItmKeyTest,
                         testing::Values(KeyRow{"KEYA", "CUST", 4, 1, 0, std::vector<uint8_t>(16, 0)},
                                         KeyRow{"KEYB", "BFILE", 0, 5, 4, {10, 0, 0, 0}},
                                         KeyRow{"KEYP", "PFILE", 0, 8, 3, packed25()}),
                         [](const testing::TestParamInfo<KeyRow>& i) { return std::string(i.param.proc); });

// CUST NAME is a field of the primary file but in no key.
TEST_F(PcItm2Test, AKeyItemInNoKeyIsReported) {
    EXPECT_FALSE(compile("KEYX", PT_INPUT, "CUST"));
    EXPECT_EQ(errs(), (std::vector<std::pair<uint32_t, std::string>>{{102130u, "CUST NAME"}}));
    EXPECT_EQ(run_.m->hdr[em_hdr::seq_key], 255);
}

}  // namespace
