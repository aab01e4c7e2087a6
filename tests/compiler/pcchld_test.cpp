// The child compile over CHILD design records of a real design file and
// compiled frames and images of the module: the compiled child's place,
// its invocation, its cascade byte and modes, the code of its event points
// 61 and 62 from the application's statements, the counts kept in frames,
// images and the header, and the children that are skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcchld.h"
#include "design/se.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "process/pirec.h"
#include "tests/compiler/pc_block.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* AP = "T3C";

// A SUBR statement line: the Subroutine `name` of T3C invoked as a
// SUBPROCESS, END? N, FAIL 0.
std::string subr(const std::string& name) {
    std::string l(80, ' ');
    auto put = [&](std::size_t col, const std::string& t) { l.replace(col, t.size(), t); };
    put(6, "SUBR");
    put(15, AP);
    put(19, name);
    put(52, "SUBPROCESS");
    put(65, "END? N  FAIL 0");
    return l.substr(0, l.find_last_not_of(' ') + 1) + "\n";
}

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap T3C\nver 01\nname \"Child compile test\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 25\ncopy_day 740000\ncopy_hund 25\n"},
        {"PROCESS.rec", "file PROCESS T3C 01\nrecord\nptype 7\nname \"CASCADER\"\ntitle \"Parent\"\n"},
        // The key fields a child may be passed: ORD NO is key 0 of ORD, ORD
        // NOTE no key.
        {"DOMAIN.rec", "file DOMAIN T3C 01\nrecord\nclass 0\nname \"TEXT 6\"\ntype 4\nformat 1\n"
                       "stamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\nlength 6\n"
                       "just 0\ncompress 0\n"},
        {"RECORD.rec", "file RECORD T3C 01\nrecord\nname ORD\nkind 1\norg 3\nrow 1\n"},
        {"FIELD.rec", "file FIELD T3C 01\n"
                      "record\nclass 0\nname \"ORD NOTE\"\nkind 1\nbase \"TEXT 6\"\noccurs 1\nfile ORD\nseq 1\n"
                      "ident1 1\nrole 1\nlabel \"Note\"\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n"
                      "range_op1 255\nrange_op2 255\ndom_class 0\n"
                      "record\nclass 0\nname \"ORD NO\"\nkind 1\nbase \"TEXT 6\"\noccurs 1\nfile ORD\nseq 2\n"
                      "ident1 2\nrole 1\nlabel \"Order\"\nkey 0\nkey_slot 0\nkey_order +\nkey_option 0\n"
                      "range_op1 255\nrange_op2 255\ndom_class 0\n"},
        // Event points 61 and 62 of the frame's child 7, and 61 of the
        // option 3 of image 1.
        {"STMT.stmt", "application T3C 01\n"
                      "event 7 \"CASCADER\" 1\n" + subr("FIRST AFTER") + subr("SECOND AFTER") +
                      "      END\n"
                      "event 7 \"CASCADER\" 61 frame 1 5 child 0 7\n"
                      "      *        BEFORE THE CHILD\n" + subr("FROM CHILD 7") +
                      "      END\n"
                      "event 7 \"CASCADER\" 62 frame 1 5 child 0 7\n"
                      "      *        AFTER THE CHILD\n"
                      "      END\n"
                      "event 7 \"CASCADER\" 61 frame 1 5 image 1 child 3 0\n"
                      "      *        BEFORE THE OPTION\n"
                      "      END\n"},
    });
    loaded = !testing::Test::HasFatalFailure();
}

std::vector<uint8_t> cfrm(uint8_t type, uint32_t number, uint32_t module_no) {
    std::vector<uint8_t> r(cfrm_key::size, 0);
    r[cfrm_key::type] = type;
    put_u32(r.data(), cfrm_key::number, number);
    put_u32(r.data(), cfrm_key::module_no, module_no);
    return r;
}
std::vector<uint8_t> cimg(uint32_t frame, uint8_t img_no, uint32_t number) {
    std::vector<uint8_t> r(cimg_key::size, 0);
    put_u32(r.data(), cimg_key::frame, frame);
    r[cimg_key::img_no] = img_no;
    put_u32(r.data(), cimg_key::number, number);
    return r;
}

// A CHILD design record of the process CASCADER.
struct Design {
    uint8_t frame_type;
    uint32_t frame_no;
    uint8_t image_no, item_no;
    uint32_t child_no;
    const char* child;
    uint8_t inv_type;
    uint8_t cascade, upd_mode, del_mode;
    uint8_t dflt_mode;
    const char* key = nullptr;  // the key field passed, of T3C
    const char* ap = AP;        // the child's application
};
std::vector<uint8_t> design(const Design& s) {
    std::vector<uint8_t> r(dchild::size, ' ');
    uint8_t* d = r.data();
    d[dchild::ptype] = PT_UPDATE;
    put_text(d, dchild::name, "CASCADER");
    d[dchild::frame_type] = s.frame_type;
    put_u32(d, dchild::frame_no, s.frame_no);
    d[dchild::image_no] = s.image_no;
    d[dchild::item_no] = s.item_no;
    put_u32(d, dchild::child_no, s.child_no);
    d[dchild::chld_ptype] = PT_INPUT;
    put_text(d, dchild::chld_ap, s.ap);
    put_text(d, dchild::chld_name, s.child);
    put_text(d, dchild::code, "ORD ");
    d[dchild::order] = 2;
    d[dchild::inv_type] = s.inv_type;
    d[dchild::cancel_opt] = 3;
    d[dchild::successor] = 1;
    d[dchild::new_level] = '0';
    d[dchild::leave_first] = '1';
    d[dchild::dflt_mode] = s.dflt_mode;
    d[dchild::cascade] = s.cascade;
    d[dchild::upd_mode] = s.upd_mode;
    d[dchild::del_mode] = s.del_mode;
    if (s.key != nullptr) {
        put_text(d, dchild::key_ap, AP);
        put_text(d, dchild::key_name, s.key);
    }
    return r;
}

class PcChldTest : public testing::Test {
protected:
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_fixture();
        proc = vtc::process_record(PT_UPDATE, "CASCADER");
        vtc::start_block(pc, proc.data(), AP, run.m, run.p);
        // The statement compiler sees the compile, as the compile driver
        // lets it.
        pc.sc.pc = &pc;
        pc.sc.p = pc.p;
        ASSERT_EQ(pc_prep(&pc), 1);
        errs = vtc::open_compile_errors();
        ASSERT_NE(errs, nullptr);
        cmpl_err_arb = errs;
        // Frame 1/5 is the module's frame 1 with image 1 (the module's
        // image 10); frame 1/6 is not compiled.
        auto f = cfrm(1, 5, 1);
        auto i = cimg(1, 1, 10);
        ASSERT_TRUE(vt::write_record(run.m->sub[EMS_CFRM], f));
        ASSERT_TRUE(vt::write_record(run.m->sub[EMS_CIMG], i));
    }
    void TearDown() override {
        // The design files the compile opened, so that the next test makes
        // its CHILD file afresh.
        vtc::close_design_files(pc);
        if (child_file != nullptr)
            FM_CLOSE(child_file, 0);
        vtc::end_block(pc, run.m);
        cmpl_err_arb = nullptr;
        if (errs != nullptr)
            fm__close(errs);
    }
    // The CHILD records of a parent of this name, alone in the
    // installation's design file (a test run again finds its own records of
    // the run before there).
    void designs(const char* parent, const std::vector<Design>& rows) {
        put_text(proc.data(), proc_rec::name.off, proc_rec::name.len, parent);
        child_file = vtc::empty_design_file(INIT_DCHILD_FDB, AP, cf, ck);
        ASSERT_NE(child_file, nullptr);
        for (const Design& s : rows) {
            auto r = design(s);
            put_text(r.data(), dchild::name, parent);
            ASSERT_TRUE(vt::write_record(child_file, r)) << child_file->status;
        }
        FM_CLOSE(child_file, 0);
        child_file = nullptr;
    }
    template <class F>
    uint32_t step(F f) {
        return vtc::step(f);
    }

    iirun::Proc run;
    std::vector<uint8_t> proc;
    pc_blk pc;
    fdb cf;
    fdb_keys ck;
    arb* child_file = nullptr;
    arb* errs = nullptr;
};

bool has_code(const uint8_t* c, std::size_t at) { return ii_code_ref(II_NO_CODE, 0) != get_u32(c, at); }

// The invocation number of the INVOC instruction that starts the process
// `name` (its name at offset 12, its number at 48), found in the records
// of the module's INST file; 0 when there is none.
uint32_t invocation_number(arb* inst, const std::string& name) {
    std::string name30 = name;
    name30.resize(30, ' ');
    uint32_t found = 0;
    for (const std::vector<uint8_t>& r : prun::records(inst, INST_REC_LEN)) {
        const std::string bytes(r.begin(), r.end());
        for (std::size_t at = bytes.find(name30); at != std::string::npos; at = bytes.find(name30, at + 1))
            if (at >= 12 && (get_u16(r.data(), at - 12) | 1) == (OP_INVOC | 1))
                found = get_u32(r.data(), at - 12 + 48);
    }
    return found;
}

TEST_F(PcChldTest, ChildrenAreCompiledWithTheirInvocationCascadeAndEventPoints) {
    designs("CASCADER", {
        {1, 5, 0, 0, 7, "ORDERS", INV_SUBPROCESS, CASCADE_UPDATE, 0, 0, 255},
        {1, 5, 1, 3, 0, "NOTES", INV_RELATED, CASCADE_DELETE, ' ', ' ', 4},
        {1, 6, 0, 0, 1, "ELSEWHERE", INV_SUBPROCESS, CASCADE_UPDATE, 0, 0, 255},  // frame not compiled
        {1, 5, 0, 0, 8, "ODD CASCADE", INV_DETACHED, 7, 1, 9, 255},
    });
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_chld(&pc); }), 1u) << ut_dbg;
    EXPECT_EQ(result, 1);
    const auto recs = vt::records_by_key(run.m->sub[EMS_CCHLD], cchld_rec::size);
    ASSERT_EQ(recs.size(), 3u) << "the child of a frame not compiled is skipped";
    EXPECT_EQ(get_u16(run.m->hdr, pc_hdr::chld_invoc), 3u);

    struct Want {
        const char* name;
        uint32_t child, image;
        uint8_t item, inv_type, cascade, upd, del, dflt;
        bool e61, e62;
    } want[] = {
        // Key order of the design file: frame children 7 and 8, then
        // the option of image 1.
        {"ORDERS", 7, 0, 0, INV_SUBPROCESS, CASCADE_UPDATE, CHLD_MODE_CHANGE, CHLD_MODE_DELETE, 255, true, true},
        {"ODD CASCADE", 8, 0, 0, INV_DETACHED, CASCADE_NONE, 1, 9, 255, false, false},
        {"NOTES", 0, 10, 3, INV_RELATED, CASCADE_DELETE, CHLD_MODE_CHANGE, CHLD_MODE_DELETE, 4, true, false},
    };
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const uint8_t* c = recs[i].data();
        const Want& w = want[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(get_u32(c, cchld_rec::number), i + 1);
        EXPECT_EQ(get_u32(c, cchld_rec::frame), 1u);
        EXPECT_EQ(get_u32(c, cchld_rec::child), w.child);
        EXPECT_EQ(get_u32(c, cchld_rec::image), w.image);
        EXPECT_EQ(c[cchld_rec::item], w.item);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + cchld_rec::ap.off), 5), "T3C01");
        EXPECT_EQ(c[cchld_rec::ptype], PT_INPUT);
        std::string name(reinterpret_cast<const char*>(c + cchld_rec::name.off), 30);
        EXPECT_EQ(name.substr(0, name.find_last_not_of(' ') + 1), w.name);
        EXPECT_EQ(c[cchld_rec::inv_type], w.inv_type);
        EXPECT_EQ(c[cchld_rec::runner], 0);
        EXPECT_EQ(c[cchld_rec::successor], 1);
        EXPECT_EQ(c[cchld_rec::cancel_opt], 3);
        EXPECT_EQ(c[cchld_rec::new_level], 0);
        EXPECT_EQ(c[cchld_rec::leave_first], 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + cchld_rec::code.off), 4), "ORD ");
        EXPECT_EQ(get_u32(c, cchld_rec::parent), 0u) << "the cascade names the parent at run time";
        EXPECT_EQ(c[cchld_rec::dflt_mode], w.dflt);
        EXPECT_EQ(c[cchld_rec::key_no], 0xFF);
        EXPECT_EQ(get_u32(c, cchld_rec::pass_count), 0u);
        EXPECT_EQ(c[cchld_rec::cascade], w.cascade);
        EXPECT_EQ(c[cchld_rec::upd_mode], w.upd);
        EXPECT_EQ(c[cchld_rec::del_mode], w.del);
        EXPECT_EQ(c[cchld_rec::entry_level], 2);
        EXPECT_EQ(has_code(c, cchld_rec::evt61), w.e61);
        EXPECT_EQ(has_code(c, cchld_rec::evt62), w.e62);
        // An option of an image gets its push button; a child of the frame none.
        EXPECT_EQ(get_u16(c, cchld_rec::wdgt) != 0xFFFF, w.image != 0);
    }
    // The frame keeps its first and last child, the image counts its one.
    auto frames = vt::records_by_key(run.m->sub[EMS_CFRM], cfrm_key::size);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(get_u16(frames[0].data(), 108), 1u);
    EXPECT_EQ(get_u16(frames[0].data(), 110), 2u);
    auto images = vt::records_by_key(run.m->sub[EMS_CIMG], cimg_key::size);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0][216], 1);
    EXPECT_EQ(images[0][160], 2) << "the image's order value";
}

// The header's counter numbers children and invocations: the child
// compile starts it at 0 (the invocations of the children's event points
// count from there) and leaves the last child number in it, so the
// invocations of the process's own statements, compiled after the
// children, take the numbers after the children's.
TEST_F(PcChldTest, InvocationsAreNumberedAfterTheChildren) {
    designs("CASCADER", {
        {1, 5, 0, 0, 7, "ORDERS", INV_SUBPROCESS, CASCADE_UPDATE, 0, 0, 255},
        {1, 5, 1, 3, 0, "NOTES", INV_RELATED, CASCADE_DELETE, ' ', ' ', 4},
        {1, 5, 0, 0, 8, "ODD CASCADE", INV_DETACHED, 7, 1, 9, 255},
    });
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_chld(&pc); }), 1u) << ut_dbg;
    ASSERT_EQ(result, 1);
    EXPECT_EQ(get_u16(run.m->hdr, pc_hdr::chld_invoc), 3u) << "the last child number";
    EXPECT_EQ(invocation_number(run.m->sub[EMS_INST], "FROM CHILD 7"), 1u);

    uint8_t key[dstmt::key_len] = {};
    key[dstmt::owner_type] = PT_UPDATE;
    std::memcpy(key + dstmt::owner_name.off, proc.data() + proc_rec::name.off, dstmt::owner_name.len);
    ASSERT_EQ(step([&] { result = pc_cmpl_stmts(&pc, key, dstmt::frame_no + 4, 0); }), 1u) << ut_dbg;
    ASSERT_EQ(result, 1);
    EXPECT_EQ(invocation_number(run.m->sub[EMS_INST], "FIRST AFTER"), 4u);
    EXPECT_EQ(invocation_number(run.m->sub[EMS_INST], "SECOND AFTER"), 5u);
    EXPECT_EQ(get_u16(run.m->hdr, pc_hdr::chld_invoc), 5u) << "the last number given out";
}

// A child that names no application is resolved when it is invoked (the
// database its invoker selected names the application, and that
// application's parameters its start-up menu): it is compiled with a blank
// application and version.  A child whose application is unknown is
// skipped.
TEST_F(PcChldTest, AChildWithoutAnApplicationIsResolvedAtItsInvocation) {
    designs("CASCADER", {
        {1, 5, 0, 0, 7, "", INV_RELATED, CASCADE_NONE, 0, 0, 255, nullptr, ""},
        {1, 5, 0, 0, 8, "ELSEWHERE", INV_RELATED, CASCADE_NONE, 0, 0, 255, nullptr, "ZZZ"},
    });
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_chld(&pc); }), 1u) << ut_dbg;
    EXPECT_EQ(result, 1) << "a skipped child does not fail the compile";
    const auto recs = vt::records_by_key(run.m->sub[EMS_CCHLD], cchld_rec::size);
    ASSERT_EQ(recs.size(), 1u) << "the child of an unknown application is skipped";
    const uint8_t* c = recs[0].data();
    EXPECT_EQ(get_u32(c, cchld_rec::child), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + cchld_rec::ap.off), 5), "     ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + cchld_rec::name.off), 30), std::string(30, ' '));
    EXPECT_EQ(c[cchld_rec::inv_type], INV_RELATED);
}

TEST_F(PcChldTest, AnInvocationTypeAbove2StopsTheCompile) {
    designs("BAD INVOCATION", {{1, 5, 0, 0, 7, "ORDERS", 3, CASCADE_NONE, 0, 0, 255}});
    EXPECT_EQ(step([&] { pc_chld(&pc); }), PC_ST_FAILED);
    EXPECT_STREQ(ut_dbg, "pc_chld() - invalid invocation type");
}

TEST_F(PcChldTest, AProcessWithoutChildrenHasNone) {
    designs("NO CHILDREN", {});
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_chld(&pc); }), 1u);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(vt::records_by_key(run.m->sub[EMS_CCHLD], cchld_rec::size).empty());
    EXPECT_EQ(get_u16(run.m->hdr, pc_hdr::chld_invoc), 0u);
}

// The key field passed to a child: a key of its file gives the child its
// key number, application and field number; a field in no key (102140) or
// one that is not there (the field look-up's status) is reported as an
// error of the child, which is left out.
TEST_F(PcChldTest, TheKeyFieldPassedToAChildMustBeAKey) {
    designs("CASCADER", {
        {1, 5, 0, 0, 7, "ORDERS", INV_SUBPROCESS, CASCADE_NONE, 0, 0, 255, "ORD NOTE"},
        {1, 5, 0, 0, 8, "ORDERS", INV_SUBPROCESS, CASCADE_NONE, 0, 0, 255, "NO SUCH FIELD"},
        {1, 5, 0, 0, 9, "ORDERS", INV_SUBPROCESS, CASCADE_NONE, 0, 0, 255, "ORD NO"},
    });
    int result = -1;
    ASSERT_EQ(step([&] { result = pc_chld(&pc); }), 1u) << ut_dbg;
    std::vector<std::tuple<uint16_t, uint32_t, std::string>> got;
    for (const auto& r : prun::records(errs, cmpl_err_rec::size)) {
        std::string l = get_text(r.data(), cmpl_err_rec::label);
        got.emplace_back(get_u16(r.data(), cmpl_err_rec::kind), get_u32(r.data(), cmpl_err_rec::msg),
                         l.substr(0, l.find_last_not_of(' ') + 1));
    }
    const std::vector<std::tuple<uint16_t, uint32_t, std::string>> want = {
        {PC_ERR_CHILD, PC_ERR_NOT_KEY, "ORD NOTE"},
        {PC_ERR_CHILD, 102080u, "NO SUCH FIELD"},
    };
    EXPECT_EQ(got, want);
    const auto recs = vt::records_by_key(run.m->sub[EMS_CCHLD], cchld_rec::size);
    ASSERT_EQ(recs.size(), 1u) << "the children with a bad key field are not written";
    const uint8_t* c = recs[0].data();
    EXPECT_EQ(get_u32(c, cchld_rec::child), 9u);
    EXPECT_EQ(c[cchld_rec::key_no], 0) << "ORD NO is key 0";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + cchld_rec::key_ap.off), 3), AP);
    EXPECT_NE(get_u32(c, cchld_rec::key_ano), 0u);
}

}  // namespace
