// The compile's look-ups and scan references over a dictionary designed as
// text and compiled by the dictionary compiler into the runner's
// installation: the scan references of a file and the primary file's key
// table of the module header, the look-ups of compiled frames, images,
// items and children with their caches, the PROCESS design record of a
// process, the security offset and hold bits that the run time reads from
// a compiled file record, and date constants of statements seen through
// the interpreter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/pc.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "tests/compiler/pc_block.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace {

std::string domain(const char* name, int type, int format, const std::string& extra) {
    return std::string("record\nclass 0\nname \"") + name + "\"\ntype " + std::to_string(type) + "\nformat " +
           std::to_string(format) + "\nstamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n" +
           extra;
}

// The field identity, unique within the application (the ELEMENT file
// keeps a key on it).
int ident(const char* file, int seq) { return (std::strcmp(file, "CUST") == 0 ? 100 : 200) + seq; }

// A field of a file: its sequence, its key (-1 none), its scan code, its
// shown flag and its role.
std::string field(const char* name, const char* base, const char* file, int seq, int key, int scan,
                  const char* option = "0", int role = 1, const char* label = nullptr) {
    std::string s = "record\nclass 0\nname \"" + std::string(name) + "\"\nkind 1\nbase \"" + base +
                    "\"\noccurs 1\nfile " + file + "\nseq " + std::to_string(seq) + "\nident1 " +
                    std::to_string(ident(file, seq)) + "\nrole " + std::to_string(role) + "\noption \"" + option + "\"\nb94 " +
                    std::to_string(scan) + "\n";
    if (label != nullptr)
        s += std::string("label \"") + label + "\"\n";
    if (key >= 0)
        s += "key " + std::to_string(key) + "\nkey_slot " + std::to_string(key) + "\nkey_order +\nkey_option 0\n";
    else
        s += "key 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n";
    return s + "range_op1 255\nrange_op2 255\ndom_class 0\n";
}

std::string work_field(const char* name, const char* base) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + base +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\nrange_op1 255\n"
           "range_op2 255\ndom_class 0\n";
}

// A statement line: the keyword and texts at operand columns.
std::string line(const char* kw, const std::vector<std::pair<int, std::string>>& ops) {
    std::string l(80, ' ');
    l.replace(6, std::strlen(kw), kw);
    for (const auto& [col, text] : ops)
        l.replace(15 + static_cast<std::size_t>(col), text.size(), text);
    l.erase(l.find_last_not_of(' ') + 1);
    return l + "\n";
}
// SET target = source; a constant when the source's application is blank.
std::string set(const char* target, const char* source, const char* ap = "T25") {
    return line("SET", {{0, "T25"}, {4, target}, {31, "="}, {34, ap}, {38, source}});
}

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    const std::string stmts = "application T25 01\n"
                              "event 6 \"DATES\" 1\n" +
                              set("W DAY", "20240315", "   ") + set("W DAYB", "20231231", "   ") +
                              set("W DAY2", "W DAYB") + set("W STAMP", "202402292359", "   ") +
                              "      END\n"
                              "event 6 \"BAD DATES\" 1\n" +
                              set("W DAY", "2024-03-15", "   ") + set("W DAYB", "20241345", "   ") + "      END\n";
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap T25\nver 01\nname \"Look-up test\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 25\ncopy_day 740000\ncopy_hund 25\n"},
        {"DOMAIN.rec", "file DOMAIN T25 01\n" + domain("TEXT 6", 4, 1, "length 6\njust 0\ncompress 0\n") +
                           domain("TEXT 20", 4, 1, "length 20\njust 0\ncompress 0\n") +
                           domain("TEXT 4", 4, 1, "length 4\njust 0\ncompress 0\n") +
                           domain("DAY TEXT", 2, 3, "mask1 \"0807-06-05\"\n") +
                           domain("DAY BIN", 2, 1, "mask1 \"0807-06-05\"\n") +
                           domain("STAMP TEXT", 2, 3, "mask1 \"0807-06-05 04:03\"\n")},
        {"RECORD.rec", "file RECORD T25 01\nrecord\nname CUST\nkind 1\norg 3\nrow 1\n"
                       "record\nname PLAIN\nkind 1\norg 2\nrow 1\n"},
        {"FIELD.rec", "file FIELD T25 01\n" +
                          field("CUST NO", "TEXT 6", "CUST", 1, 0, 0, "1", 1, "Customer number") +
                          field("CUST NAME", "TEXT 20", "CUST", 2, 1, 2, "0", 1, "Customer name") +
                          field("CUST CITY", "TEXT 20", "CUST", 3, -1, 5) +
                          field("CUST NOTE", "TEXT 20", "CUST", 4, -1, 0) +
                          field("CUST CLASS", "TEXT 4", "CUST", 5, -1, 0, "0", 4) +
                          field("PLAIN TEXT", "TEXT 20", "PLAIN", 1, -1, 3) + work_field("W DAY", "DAY TEXT") +
                          work_field("W DAY2", "DAY TEXT") + work_field("W DAYB", "DAY BIN") +
                          work_field("W STAMP", "STAMP TEXT")},
        {"PROCESS.rec", "file PROCESS T25 01\nrecord\nptype 6\nname \"DATES\"\ntitle \"Date constants\"\n"
                        "stamp_day 9500\nstamp_hund 1\n"
                        "record\nptype 2\nname \"DATES\"\ntitle \"An input of the same name\"\n"
                        "stamp_day 9500\nstamp_hund 2\n"},
        {"STMT.stmt", stmts},
    });
    loaded = !testing::Test::HasFatalFailure();
}

// Rewrites the record of key 0 of `rec` with `rec`.
bool rewrite(arb* a, std::vector<uint8_t>& rec) {
    std::vector<uint8_t> old(rec);
    PROTO_FULL(a, 0, old.data());
    a->rec_len = static_cast<uint16_t>(old.size());
    a->flags = AF_EXACT | AF_HOLD;
    if (fm_read(a) != 1)
        return false;
    a->rec = rec.data();
    a->flags = 0;
    const bool ok = fm_rewrite(a) == 1;
    a->rec = nullptr;
    return ok;
}

// A compile block prepared over a runner's module, for a process type.
class PcFindTest : public testing::Test {
protected:
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_fixture();
        prepare(PT_INPUT);
    }
    void TearDown() override { finish(); }
    void prepare(uint8_t ptype) {
        proc = vtc::process_record(ptype, "LOOKUPS");
        vtc::start_block(pc, proc.data(), "T25", run.m, run.p);
        ASSERT_EQ(pc_prep(&pc), 1);
    }
    void finish() { vtc::end_block(pc, run.m); }
    // Runs a compile step one level deeper; its jump status, 1 when none.
    template <class F>
    uint32_t step(F f) {
        return vtc::step(f);
    }
    std::string fatal_text() const { return std::string(ut_dbg); }

    std::vector<uint8_t> compiled_file(const char* name8) {
        pc_cap* c = pc_ap(&pc, "T25");
        EXPECT_NE(c, nullptr);
        std::vector<uint8_t> cfi(ccfi::size, 0);
        EXPECT_EQ(step([&] { EXPECT_EQ(pc_fi(c, name8, cfi.data(), &pc), 1); }), 1u);
        return cfi;
    }
    // The ELEMENT record of a field of the fixture.
    std::vector<uint8_t> element(const char* name) {
        fdb f;
        fdb_keys k;
        INIT_DELEM_FDB(&f, &k, "T25", "01");
        std::vector<uint8_t> rec(delem::size, ' ');
        EXPECT_EQ(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15), 1);
        put_text(rec.data(), delem::name, name);
        PROTO_FULL(f.req, 0, rec.data());
        f.req->flags = AF_EXACT;
        EXPECT_EQ(fm_read(f.req), 1) << name;
        FM_CLOSE(f.req, 0);
        return rec;
    }

    iirun::Proc run;
    std::vector<uint8_t> proc;
    pc_blk pc;
};

// ---------------------------------------------------------------------------
// Scan references and the key table of the header.
// ---------------------------------------------------------------------------

TEST_F(PcFindTest, ScanReferencesAndThePrimaryFilesKeyTable) {
    const std::vector<uint8_t> cfi = compiled_file("CUST    ");
    pc_cap* cap = pc_ap(&pc, "T25");
    ASSERT_NE(cap, nullptr);
    uint8_t* h = run.m->hdr;
    // Marks in the table, to see what the scan blanks and what it keeps.
    std::memset(h + pc_hdr::key_labels, 'x', pc_hdr::key_names - pc_hdr::key_labels);
    std::memset(h + pc_hdr::key_names, 'q', pc_hdr::pcf_keys * pc_hdr::key_name_len);
    std::memset(h + pc_hdr::key_shown, 7, pc_hdr::pcf_keys);
    ASSERT_EQ(step([&] { pc_scan(cap, &pc, cfi.data(), 1); }), 1u) << fatal_text();

    // One reference per key element or element with a scan code (in the
    // order of file, scan code and field sequence); CUST NOTE and CUST
    // CLASS take part in neither.
    struct Row {
        const char* field;
        uint8_t scan, key_no;
    } want[] = {{"CUST NO", 0, 0}, {"CUST NAME", 2, 1}, {"CUST CITY", 5, 255}};
    const auto got = vt::records_by_key(run.m->sub[EMS_SCAN], scan_rec::size);
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].field);
        const std::vector<uint8_t> e = element(want[i].field);
        const uint8_t* r = got[i].data();
        EXPECT_EQ(get_u16(r, scan_rec::file_no), get_u16(cfi.data(), ccfi::file_no));
        EXPECT_EQ(r[scan_rec::scan], want[i].scan);
        EXPECT_EQ(e[94], want[i].scan) << "the dictionary's scan code";
        EXPECT_EQ(get_u32(r, scan_rec::seq), get_u32(e.data(), delem::seq));
        EXPECT_EQ(r[scan_rec::key_no], want[i].key_no);
    }

    // The key table: the labels blanked first, then the key elements'
    // labels, names and shown flags by key number; the names and flags of
    // the other key numbers stay as they were.
    EXPECT_EQ(get_text(h, {pc_hdr::key_labels, 30}), get_text(element("CUST NO").data(), delem::label));
    EXPECT_EQ(get_text(h, {pc_hdr::key_labels, 30}), "Customer number               ");
    EXPECT_EQ(get_text(h, {pc_hdr::key_labels + 30, 30}), "Customer name                 ");
    for (std::size_t k = 2; k < pc_hdr::pcf_keys; ++k)
        EXPECT_EQ(get_text(h, {pc_hdr::key_labels + 30 * k, 30}), std::string(30, ' ')) << k;
    EXPECT_EQ(get_text(h, {pc_hdr::key_names, 22}), "CUST NO               ");
    EXPECT_EQ(get_text(h, {pc_hdr::key_names + 22, 22}), "CUST NAME             ");
    EXPECT_EQ(get_text(h, {pc_hdr::key_names + 44, 22}), std::string(22, 'q'));
    EXPECT_EQ(h[pc_hdr::key_shown], 1) << "CUST NO is shown (\"1\")";
    EXPECT_EQ(h[pc_hdr::key_shown + 1], 0);
    EXPECT_EQ(h[pc_hdr::key_shown + 2], 7);

    // A second scan of the file adds nothing and leaves the table.
    std::memset(h + pc_hdr::key_labels + 60, 'y', 30);
    ASSERT_EQ(step([&] { pc_scan(cap, &pc, cfi.data(), 1); }), 1u);
    EXPECT_EQ(vt::records_by_key(run.m->sub[EMS_SCAN], scan_rec::size).size(), std::size(want));
    EXPECT_EQ(get_text(h, {pc_hdr::key_labels + 60, 30}), std::string(30, 'y'));

    // A look-up file (mode 0) without keys: its scan references only; the
    // table is not touched.
    const std::vector<uint8_t> plain = compiled_file("PLAIN   ");
    std::vector<uint8_t> before(h, h + em_hdr::size);
    ASSERT_EQ(step([&] { pc_scan(cap, &pc, plain.data(), 0); }), 1u);
    const auto all = vt::records_by_key(run.m->sub[EMS_SCAN], scan_rec::size);
    ASSERT_EQ(all.size(), std::size(want) + 1);
    EXPECT_EQ(get_u16(all.back().data(), scan_rec::file_no), get_u16(plain.data(), ccfi::file_no));
    EXPECT_EQ(all.back()[scan_rec::scan], 3);
    EXPECT_EQ(all.back()[scan_rec::key_no], 255);
    EXPECT_EQ(std::vector<uint8_t>(h, h + em_hdr::size), before);
    // Registered once, though it has no key to recognise it by.
    ASSERT_EQ(step([&] { pc_scan(cap, &pc, plain.data(), 0); }), 1u) << fatal_text();
    EXPECT_EQ(vt::records_by_key(run.m->sub[EMS_SCAN], scan_rec::size).size(), std::size(want) + 1);
}

// ---------------------------------------------------------------------------
// Look-ups of compiled frames, images, items and children.
// ---------------------------------------------------------------------------

std::vector<uint8_t> cfrm(uint8_t type, uint32_t number, uint32_t module_no, uint8_t mark) {
    std::vector<uint8_t> r(cfrm_key::size, 0);
    r[cfrm_key::type] = type;
    put_u32(r.data(), cfrm_key::number, number);
    put_u32(r.data(), cfrm_key::module_no, module_no);
    r[100] = mark;
    return r;
}
std::vector<uint8_t> cimg(uint32_t frame, uint8_t img_no, uint32_t number, uint8_t mark) {
    std::vector<uint8_t> r(cimg_key::size, 0);
    put_u32(r.data(), cimg_key::frame, frame);
    r[cimg_key::img_no] = img_no;
    put_u32(r.data(), cimg_key::number, number);
    r[200] = mark;
    return r;
}
std::vector<uint8_t> citm(uint32_t image, uint32_t row, uint32_t col, uint8_t mark) {
    std::vector<uint8_t> r(citm_key::size, 0);
    put_u32(r.data(), citm_key::image, image);
    put_u32(r.data(), citm_key::row, row);
    put_u32(r.data(), citm_key::col, col);
    r[300] = mark;
    return r;
}
std::vector<uint8_t> cchld(uint32_t number, uint32_t frame, uint32_t child, uint32_t image, uint8_t item,
                           uint8_t mark) {
    std::vector<uint8_t> r(cchld_key::size, 0);
    put_u32(r.data(), cchld_key::number, number);
    put_u32(r.data(), cchld_key::frame, frame);
    put_u32(r.data(), cchld_key::child, child);
    put_u32(r.data(), cchld_key::image, image);
    r[cchld_key::item] = item;
    r[150] = mark;
    return r;
}

TEST_F(PcFindTest, FramesAreFoundByTypeAndNumberAndTheLastOneIsKept) {
    arb* fr = run.m->sub[EMS_CFRM];
    ASSERT_NE(fr, nullptr);
    auto f1 = cfrm(1, 5, 1, 'a'), f2 = cfrm(3, 5, 2, 'b');
    ASSERT_TRUE(vt::write_record(fr, f1));
    ASSERT_TRUE(vt::write_record(fr, f2));

    uint8_t* got = nullptr;
    ASSERT_EQ(step([&] { got = pc_find_cfrm(&pc, 1, 5); }), 1u);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(get_u32(got, cfrm_key::module_no), 1u);
    EXPECT_EQ(got[100], 'a');

    // The stored record changes behind the cache: the same frame asked
    // again is the kept one, another frame is read, and the first one asked
    // after it is read anew.
    f1[100] = 'A';
    ASSERT_TRUE(rewrite(fr, f1));
    EXPECT_EQ(pc_find_cfrm(&pc, 1, 5)[100], 'a') << "the kept frame";
    EXPECT_EQ(pc_find_cfrm(&pc, 3, 5)[100], 'b') << "type is part of the key";
    EXPECT_EQ(pc_find_cfrm(&pc, 1, 5)[100], 'A');

    // Not found: null, and nothing kept.
    f1[100] = 'Z';
    ASSERT_TRUE(rewrite(fr, f1));
    EXPECT_EQ(pc_find_cfrm(&pc, 1, 6), nullptr);
    EXPECT_EQ(pc_find_cfrm(&pc, 2, 5), nullptr);
    EXPECT_EQ(pc_find_cfrm(&pc, 1, 5)[100], 'Z') << "after a miss the frame is read";

    // A new compile's preparation forgets what was kept.
    f1[100] = 'P';
    ASSERT_TRUE(rewrite(fr, f1));
    pc_clear_finds(&pc);
    EXPECT_EQ(pc_find_cfrm(&pc, 1, 5)[100], 'P');
}

TEST_F(PcFindTest, ImagesItemsAndChildren) {
    auto f1 = cfrm(1, 5, 1, 'a'), f2 = cfrm(1, 6, 2, 'b');
    ASSERT_TRUE(vt::write_record(run.m->sub[EMS_CFRM], f1));
    ASSERT_TRUE(vt::write_record(run.m->sub[EMS_CFRM], f2));
    arb* im = run.m->sub[EMS_CIMG];
    auto i1 = cimg(1, 1, 10, 'p'), i2 = cimg(1, 2, 11, 'q'), i3 = cimg(2, 1, 12, 'r');
    for (auto* r : {&i1, &i2, &i3})
        ASSERT_TRUE(vt::write_record(im, *r));
    arb* it = run.m->sub[EMS_CITM];
    auto t1 = citm(10, 3, 4, 'x'), t2 = citm(11, 3, 4, 'y');
    ASSERT_TRUE(vt::write_record(it, t1));
    ASSERT_TRUE(vt::write_record(it, t2));
    arb* cl = run.m->sub[EMS_CCHLD];
    auto c1 = cchld(1, 1, 7, 0, 0, 'F'), c2 = cchld(2, 1, 8, 10, 3, 'I'), c3 = cchld(3, 2, 7, 0, 0, 'G');
    for (auto* r : {&c1, &c2, &c3})
        ASSERT_TRUE(vt::write_record(cl, *r));

    const std::vector<uint8_t> frame1 = f1, frame2 = f2;
    // Images by the frame's module number and the image number.
    uint8_t* img = pc_find_cimg(&pc, frame1.data(), 2);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img[200], 'q');
    EXPECT_EQ(pc_find_cimg(&pc, frame2.data(), 1)[200], 'r');
    EXPECT_EQ(pc_find_cimg(&pc, frame2.data(), 2), nullptr);
    EXPECT_EQ(pc_find_cimg(&pc, nullptr, 1), nullptr) << "no frame, no image";
    // The kept image answers while the stored one changes.
    EXPECT_EQ(pc_find_cimg(&pc, frame1.data(), 1)[200], 'p');
    i1[200] = 'P';
    ASSERT_TRUE(rewrite(im, i1));
    EXPECT_EQ(pc_find_cimg(&pc, frame1.data(), 1)[200], 'p');
    EXPECT_EQ(pc_find_cimg(&pc, frame1.data(), 2)[200], 'q');
    EXPECT_EQ(pc_find_cimg(&pc, frame1.data(), 1)[200], 'P');

    // Items by the image's number and the two values; never kept.
    const std::vector<uint8_t> image10 = i1, image11 = i2;
    uint8_t* item = pc_find_citm(&pc, image10.data(), 3, 4);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item[300], 'x');
    EXPECT_EQ(pc_find_citm(&pc, image11.data(), 3, 4)[300], 'y');
    EXPECT_EQ(pc_find_citm(&pc, image10.data(), 4, 3), nullptr);
    EXPECT_EQ(pc_find_citm(&pc, nullptr, 3, 4), nullptr);
    t1[300] = 'X';
    ASSERT_TRUE(rewrite(it, t1));
    EXPECT_EQ(pc_find_citm(&pc, image10.data(), 3, 4)[300], 'X');

    // Children: of an image by its number and the item number; of the
    // frame itself by the frame's module number and the child number.
    uint8_t* ch = pc_find_cchld(&pc, frame1.data(), image10.data(), 0, 3);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch[150], 'I');
    EXPECT_EQ(pc_find_cchld(&pc, frame1.data(), image10.data(), 0, 4), nullptr);
    EXPECT_EQ(pc_find_cchld(&pc, frame1.data(), nullptr, 7, 0)[150], 'F');
    EXPECT_EQ(pc_find_cchld(&pc, frame2.data(), nullptr, 7, 0)[150], 'G');
    EXPECT_EQ(pc_find_cchld(&pc, frame1.data(), nullptr, 9, 0), nullptr);
    EXPECT_EQ(pc_find_cchld(&pc, nullptr, image10.data(), 0, 3), nullptr) << "no frame, no child";
    // The kept child answers for its own key only.
    EXPECT_EQ(pc_find_cchld(&pc, frame2.data(), nullptr, 7, 0)[150], 'G');
    c3[150] = 'H';
    ASSERT_TRUE(rewrite(cl, c3));
    EXPECT_EQ(pc_find_cchld(&pc, frame2.data(), nullptr, 7, 0)[150], 'G');
    EXPECT_EQ(pc_find_cchld(&pc, frame1.data(), image10.data(), 0, 3)[150], 'I');
    EXPECT_EQ(pc_find_cchld(&pc, frame2.data(), nullptr, 7, 0)[150], 'H');
    // A kept child of an image is not the frame's child of the same frame
    // and child number.
    c2[150] = 'J';
    ASSERT_TRUE(rewrite(cl, c2));
    EXPECT_EQ(pc_find_cchld(&pc, frame1.data(), image10.data(), 0, 3)[150], 'J');
    EXPECT_EQ(pc_find_cchld(&pc, frame1.data(), nullptr, 8, 0)[150], 'J') << "read by frame and child number";
}

TEST_F(PcFindTest, LookUpsWithoutACompileBlockOrWithABrokenSubfileAreFatal) {
    const std::vector<uint8_t> frame = cfrm(1, 5, 1, 0), image = cimg(1, 1, 10, 0);
    const struct {
        const char* what;
        void (*call)(pc_blk*, const uint8_t*, const uint8_t*);
        const char* text;
    } rows[] = {
        {"frame", [](pc_blk* p, const uint8_t*, const uint8_t*) { pc_find_cfrm(p, 1, 5); },
         "NULL pc pointer - pc_find_cfrm()"},
        {"image", [](pc_blk* p, const uint8_t* f, const uint8_t*) { pc_find_cimg(p, f, 1); },
         "NULL pc pointer - pc_find_cimg()"},
        {"child", [](pc_blk* p, const uint8_t* f, const uint8_t* i) { pc_find_cchld(p, f, i, 0, 1); },
         "NULL pc pointer - pc_find_cchld()"},
    };
    for (const auto& r : rows) {
        ut_dbg[0] = 0;
        EXPECT_EQ(step([&] { r.call(nullptr, frame.data(), image.data()); }), PC_ST_FAILED) << r.what;
        EXPECT_EQ(fatal_text(), r.text) << r.what;
    }

    // A subfile that cannot be read by the look-up's key: a failure other
    // than "not found" is fatal with the look-up's own text.
    const struct {
        const char* what;
        em_sub sub;
        void (*call)(pc_blk*, const uint8_t*, const uint8_t*);
        const char* text;
    } broken[] = {
        {"frame", EMS_CFRM, [](pc_blk* p, const uint8_t*, const uint8_t*) { pc_find_cfrm(p, 1, 5); },
         "bad compiled frame read - "},
        {"image", EMS_CIMG, [](pc_blk* p, const uint8_t* f, const uint8_t*) { pc_find_cimg(p, f, 1); },
         "bad compiled image read - "},
        {"item", EMS_CITM, [](pc_blk* p, const uint8_t*, const uint8_t* i) { pc_find_citm(p, i, 1, 1); },
         "bad compiled item read - "},
        {"child", EMS_CCHLD, [](pc_blk* p, const uint8_t* f, const uint8_t* i) { pc_find_cchld(p, f, i, 0, 1); },
         "bad compiled child read - "},
    };
    for (const auto& r : broken) {
        // The constant subfile has no keys at all.
        arb* keep = run.m->sub[r.sub];
        run.m->sub[r.sub] = run.m->sub[EMS_CNST];
        ut_dbg[0] = 0;
        pc_clear_finds(&pc);
        EXPECT_EQ(step([&] { r.call(&pc, frame.data(), image.data()); }), PC_ST_FAILED) << r.what;
        EXPECT_EQ(fatal_text().rfind(r.text, 0), 0u) << r.what << ": " << fatal_text();
        run.m->sub[r.sub] = keep;
    }
}

TEST_F(PcFindTest, SubfilesAProcessTypeDoesNotHaveFindNothing) {
    finish();
    for (arb*& a : run.m->sub)
        if (a != nullptr) {
            a->flags = AF_DELETE_ON_CLOSE;
            fm__close(a);
            a = nullptr;
        }
    prepare(PT_SUBROUTINE);
    ASSERT_EQ(run.m->sub[EMS_CFRM], nullptr);
    ASSERT_EQ(run.m->sub[EMS_CIMG], nullptr);
    const std::vector<uint8_t> frame = cfrm(1, 5, 1, 0), image = cimg(1, 1, 10, 0);
    EXPECT_EQ(pc_find_cfrm(&pc, 1, 5), nullptr);
    EXPECT_EQ(pc_find_cimg(&pc, frame.data(), 1), nullptr);
    EXPECT_EQ(pc_find_citm(&pc, image.data(), 1, 1), nullptr);
    EXPECT_EQ(pc_find_cchld(&pc, frame.data(), nullptr, 1, 0), nullptr) << "children: the subfile is there, empty";
}

// ---------------------------------------------------------------------------
// The PROCESS design record of a process.
// ---------------------------------------------------------------------------

TEST_F(PcFindTest, ProcessDesignRecordsByTypeAndName) {
    char name[30];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "DATES", 5);
    uint32_t st = 1;
    uint8_t* sub = pc_get_dproc("T25", "01", PT_SUBROUTINE, name, &st);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(st, 1u) << "a found record leaves the status";
    EXPECT_EQ(sub[proc_rec::ptype], PT_SUBROUTINE);
    EXPECT_EQ(get_trimmed(sub, proc_rec::title), "Date constants");
    // The same buffer for the next call, which overwrites it.
    uint8_t* input = pc_get_dproc("T25", "01", PT_INPUT, name, nullptr);
    EXPECT_EQ(input, sub);
    EXPECT_EQ(get_trimmed(input, proc_rec::title), "An input of the same name");

    // Not found: null with the read's status; an application without a
    // PROCESS file: null with the open's.
    EXPECT_EQ(pc_get_dproc("T25", "01", PT_OUTPUT, name, &st), nullptr);
    EXPECT_EQ(st, FM_ST_NO_KEY);
    st = 0;
    EXPECT_EQ(pc_get_dproc("T99", "01", PT_SUBROUTINE, name, &st), nullptr);
    EXPECT_NE(st, 0u);
    EXPECT_NE(st, FM_ST_NO_KEY);
    EXPECT_EQ(pc_get_dproc("T99", "01", PT_SUBROUTINE, name, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// What the run time takes from a compiled file record.
// ---------------------------------------------------------------------------

TEST_F(PcFindTest, CompiledFileGivesTheRunTimeItsSecurityOffsetAndHoldBits) {
    std::vector<uint8_t> cfi = compiled_file("CUST    ");
    const std::vector<uint8_t> cls = element("CUST CLASS");
    // The alpha field of role 4 is the record's security class.
    ASSERT_EQ(get_i32(cfi.data(), ccfi::role4_off), get_u16(cls.data(), delem::offset));
    uint8_t key[11];
    std::memcpy(key, "T25CUST    ", 11);
    pi_cfi* c = pi_get_cfi(run.m, key);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->secr_off, get_u16(cls.data(), delem::offset));
    EXPECT_EQ(c->hold_bits, 0) << "a file compiled for reads only";
    EXPECT_EQ(c->file_no, get_u16(cfi.data(), ccfi::file_no));

    const uint16_t len = get_u16(cfi.data(), ccfi::rec_len);
    const struct {
        const char* what;
        uint8_t access;
        int32_t secr;
        uint8_t hold;
        uint32_t off;
    } rows[] = {
        {"read and write", 1 | 2, -1, 0, PI_NO_SECR},
        {"rewrite", 1 | 4, 0, 4, 0},
        {"delete", 8, static_cast<int32_t>(len - 4), 8, static_cast<uint32_t>(len - 4u)},
        {"every update", 15, static_cast<int32_t>(len - 3), 12, PI_NO_SECR},
        {"a class beyond the record", 0, 40000, 0, PI_NO_SECR},
        {"a negative offset other than -1", 0, -7, 0, PI_NO_SECR},
    };
    for (const auto& r : rows) {
        cfi[ccfi::access] = r.access;
        put_i32(cfi.data(), ccfi::role4_off, r.secr);
        ASSERT_TRUE(rewrite(run.m->sub[EMS_CFI], cfi)) << r.what;
        c = pi_get_cfi(run.m, key);
        ASSERT_NE(c, nullptr) << r.what;
        EXPECT_EQ(c->hold_bits, r.hold) << r.what;
        EXPECT_EQ(c->secr_off, r.off) << r.what;
    }
}

// ---------------------------------------------------------------------------
// Date constants, run.
// ---------------------------------------------------------------------------

class PcDateConstRun : public prun::ProcRun {
protected:
    PcDateConstRun() : ProcRun("T25", " PCFINDTEST ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_fixture();
        ProcRun::SetUp();
    }
};

TEST_F(PcDateConstRun, DateConstantsTakeTheFieldsStoredForm) {
    const bool ok = compile("DATES");
    ASSERT_EQ(errors(), std::vector<std::string>{});
    ASSERT_TRUE(ok) << get_u32(run_.m->hdr, em_hdr::state);
    for (const char* f : {"W DAY", "W DAY2", "W STAMP"})
        preset(f, std::vector<uint8_t>(get_u16(element(f).data(), delem::length), ' '));
    const iirun::Result r = run();
    ASSERT_EQ(r.trap, 1u) << run_.report(r);
    auto text = [&](const char* f) {
        const std::vector<uint8_t> v = value(f);
        return std::string(v.begin(), v.end());
    };
    EXPECT_EQ(text("W DAY"), "2024-03-15");
    EXPECT_EQ(text("W DAY2"), "2023-12-31") << "a binary date constant, seen through a text date";
    EXPECT_EQ(text("W STAMP"), "2024-02-29 23:59");
}

// A date constant is written in the universal form; a text under the
// field's own mask, or a day that does not exist, is a compile error.
TEST_F(PcDateConstRun, DateConstantsOutsideTheUniversalFormDoNotCompile) {
    EXPECT_FALSE(compile("BAD DATES"));
    const std::vector<std::string> errs = errors();
    ASSERT_EQ(errs.size(), 2u);
    for (const std::string& e : errs)
        EXPECT_EQ(e.substr(0, 6), "102520") << e;
}

}  // namespace

