// The selection maps of the children over a whole process compile: the
// SELECT records of each child of an Update process, written into the
// application's design file, become the child's two arrays (target byte
// ranges and value descriptors, stored as constants) and its unique-key
// mark.  The children's file KID has the keys KID NO (0) and the group
// KID GRP (1) of two 5-byte members; the values come from the file SRC, with the group
// SRC G46 of a 4-byte and a 6-byte member.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pichld.h"
#include "process/piprim.h"
#include "process/pirec.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* AP = "T3S";

std::string dom(int len) {
    return "record\nclass 0\nname \"TEXT " + std::to_string(len) +
           "\"\ntype 4\nformat 1\nstamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n"
           "length " + std::to_string(len) + "\njust 0\ncompress 0\n";
}

std::string fld(const char* name, const char* base, const char* file, int seq, int key, int kind = 1) {
    return prun::field_text(name, base, file, seq, key, "", kind);
}

// A child of frame 1/1 of the Update process PARENT.
std::string child(int no) {
    return "record\nptype 7\nname \"PARENT\"\nframe_type 1\nframe_no 1\nimage_no 0\nitem_no 0\nchild_no " +
           std::to_string(no) + "\nchld_ptype 2\nchld_ap T3S\nchld_name \"KIDS\"\ncode \"KID \"\norder 0\n"
           "inv_type 0\ncancel_opt 0\nsuccessor 0\nnew_level 0\nleave_first 0\ndflt_mode 255\n";
}

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap T3S\nver 01\nname \"Selection maps\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 31\ncopy_day 740000\ncopy_hund 31\n"},
        {"DOMAIN.rec", "file DOMAIN T3S 01\n" + dom(4) + dom(5) + dom(6) + dom(10)},
        {"RECORD.rec", "file RECORD T3S 01\nrecord\nname KID\nkind 1\norg 3\nrow 1\n"
                       "record\nname SRC\nkind 1\norg 3\nrow 1\nrecord\nname OTHER\nkind 1\norg 3\nrow 1\n"},
        {"FIELD.rec", "file FIELD T3S 01\n" + fld("KID NO", "TEXT 6", "KID", 1, 0) +
                          fld("KID GRP", "KID B", "KID", 2, 1, 2) + fld("KID A", "TEXT 5", "KID", 3, -1) +
                          fld("KID B", "TEXT 5", "KID", 4, -1) + fld("SRC NO", "TEXT 6", "SRC", 1, 0) +
                          fld("SRC G46", "SRC D", "SRC", 2, -1, 2) + fld("SRC C", "TEXT 4", "SRC", 3, -1) +
                          fld("SRC D", "TEXT 6", "SRC", 4, -1) + fld("OTH NO", "TEXT 6", "OTHER", 1, 0)},
        {"FRAME.rec", "file FRAME T3S 01\nrecord\nptype 7\nname \"PARENT\"\ntype 1\nnumber 1\nmode 1\n"},
        {"CHILD.rec", "file CHILD T3S 01\n" + child(1) + child(2) + child(3) + child(4) + child(5) + child(6) + child(7)},
    });
    loaded = !testing::Test::HasFatalFailure();
}

// A SELECT record (its language blank) of child `no`: the target field of T3S, and the value
// field of T3S (or, with `constant`, the constant text).
struct Sel {
    uint32_t child;
    const char* target;
    const char* value;
    bool constant = false;
    bool constrains = false;
};
std::vector<uint8_t> select_rec(const Sel& s) {
    std::vector<uint8_t> r(144, ' ');
    uint8_t* d = r.data();
    d[0] = PT_UPDATE;
    put_text(d, Field{1, 30}, "PARENT");
    d[31] = 1;
    put_u32(d, 32, 1);
    d[36] = 0;
    d[37] = 0;
    put_u32(d, 40, s.child);
    d[48] = s.constrains ? '1' : '0';
    put_text(d, Field{49, 3}, AP);
    put_text(d, Field{52, 22}, s.target);
    put_u16(d, 74, 1);
    put_text(d, Field{77, 3}, s.constant ? "" : AP);
    put_text(d, Field{80, 30}, s.value);
    put_u16(d, 110, 1);
    return r;
}

// One passed piece: target element, offset, length; value offset, whether
// a field's value, the constraint flag.
using Piece = std::tuple<uint32_t, uint32_t, uint32_t, bool, uint8_t>;

class PcSlctTest : public prun::CompileRun {
protected:
    PcSlctTest() : CompileRun(AP, " PCSLCTPOOL ", load_fixture) {}
    // Makes the SELECT design file hold exactly these records.
    void selects(const std::vector<Sel>& rows) {
        fdb f;
        fdb_keys k;
        INIT_DSLCT_FDB(&f, &k, AP, "01");
        if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 15, 15) != 1) {
            ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        }
        ASSERT_EQ(fm_del_all(f.req), 1);
        uint32_t seq = 0;
        for (const Sel& s : rows) {
            std::vector<uint8_t> r = select_rec(s);
            put_u32(r.data(), 44, ++seq);  // the record's sequence under its child
            ASSERT_TRUE(vt::write_record(f.req, r)) << f.req->status;
        }
        FM_CLOSE(f.req, 0);
    }
    // Constant n of the module (record n + 1 of its constant file).
    std::vector<uint8_t> constant(uint32_t n) {
        arb* a = run_.m->sub[EMS_CNST];
        std::vector<uint8_t> r(32767);
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(r.size());
        a->rec_no = n + 1;
        a->flags = AF_BY_RECNO;
        const bool ok = fm_read(a) == 1;
        a->rec = nullptr;
        EXPECT_TRUE(ok) << "constant " << n;
        r.resize(ok ? a->data_len : 0);
        return r;
    }
    std::vector<std::vector<uint8_t>> children() { return vt::records_by_key(run_.m->sub[EMS_CCHLD], cchld_rec::size); }
    // The pieces of a compiled child from its two arrays.
    std::vector<Piece> pieces(const uint8_t* c) {
        const uint32_t n = get_u32(c, cchld_rec::pass_count);
        std::vector<Piece> out;
        if (n == 0)
            return out;
        const std::vector<uint8_t> a = constant(get_u32(c, cchld_rec::pass_flds));
        const std::vector<uint8_t> b = constant(get_u32(c, cchld_rec::pass_vals));
        EXPECT_EQ(a.size(), n * 8u);
        EXPECT_EQ(b.size(), n * pass_val::size);
        if (a.size() < n * 8u || b.size() < n * pass_val::size)
            return out;
        uint32_t running = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* f = a.data() + i * pass_fld::size;
            const uint8_t* v = b.data() + i * pass_val::size;
            EXPECT_EQ(get_u16(v, pass_val::buf_off), running);
            EXPECT_EQ(get_u16(v, pass_val::length), get_u16(f, pass_fld::length));
            running += get_u16(f, pass_fld::length);
            out.emplace_back(get_u16(f, pass_fld::offset), get_u16(f, pass_fld::length), get_u16(v, pass_val::add_off),
                             v[pass_val::indirect] != 0, v[pass_val::flag]);
        }
        EXPECT_EQ(get_u32(c, cchld_rec::pass_len), running);
        return out;
    }
    // The record offset of a field of T3S.
    uint32_t offset_of(const char* name) const { return get_u16(element(name).data(), delem::offset); }
};

TEST_F(PcSlctTest, TheSelectRecordsOfEachChildBecomeItsMap) {
    selects({
        // 1: the key field from a field, constraining: covers key 0.
        {1, "KID NO", "SRC NO", false, true},
        // 2: a 4 + 6 group onto a 5 + 5 group.
        {2, "KID GRP", "SRC G46"},
        // 3: the 10-byte source group onto the 5-byte KID A: its last 5
        // bytes have no target.
        {3, "KID A", "SRC G46"},
        // 4: a constant onto a group: one piece of the group's length on
        // the value side, cut at the members.
        {4, "KID GRP", "ABCDEFGHIJ", true},
        // 5: a constant onto the key.
        {5, "KID NO", "K00001", true},
        // 7: two records whose targets are the two members of key 1.
        {7, "KID A", "AAAAA", true},
        {7, "KID B", "BBBBB", true},
        // 6 has no SELECT record; a record of child 9, which does not
        // exist, is skipped.
        {9, "KID NO", "SRC NO"},
    });
    EXPECT_TRUE(compile("PARENT", PT_UPDATE)) << testing::PrintToString(errors());
    EXPECT_TRUE(errors().empty()) << testing::PrintToString(errors());
    const auto c = children();
    ASSERT_EQ(c.size(), 7u);
    const uint32_t no = offset_of("KID NO"), grp = offset_of("KID GRP"), src_g = offset_of("SRC G46");
    const uint32_t src_no = offset_of("SRC NO");
    EXPECT_EQ(offset_of("KID B"), grp + 5);

    // 1: one piece, a field's value, constraining; the key it covers.
    EXPECT_EQ(pieces(c[0].data()), (std::vector<Piece>{{no, 6, src_no, true, 1}}));
    EXPECT_EQ(c[0][cchld_rec::unique_key], 1);
    EXPECT_EQ(c[0][cchld_rec::key_no], 0);
    EXPECT_EQ(c[0][cchld_rec::pass_flags] & CCHLD_CONSTRAINED, CCHLD_CONSTRAINED);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c[0].data() + cchld_rec::key_ap.off), 3), AP);
    EXPECT_EQ(get_u32(c[0].data(), cchld_rec::key_ano), get_u32(element("KID NO").data(), delem::owner));
    // 2: fragments of 4, 1 and 5 bytes.
    EXPECT_EQ(pieces(c[1].data()), (std::vector<Piece>{{grp, 4, src_g, true, 0},
                                                       {grp + 4, 1, src_g + 4, true, 0},
                                                       {grp + 5, 5, src_g + 5, true, 0}}));
    EXPECT_EQ(c[1][cchld_rec::unique_key], 1) << "the group is key 1";
    EXPECT_EQ(c[1][cchld_rec::key_no], 1);
    EXPECT_EQ(c[1][cchld_rec::pass_flags] & CCHLD_CONSTRAINED, 0);
    // 3: the source's trailing 5 bytes give no piece.
    EXPECT_EQ(pieces(c[2].data()),
              (std::vector<Piece>{{grp, 4, src_g, true, 0}, {grp + 4, 1, src_g + 4, true, 0}}));
    EXPECT_EQ(c[2][cchld_rec::unique_key], 0) << "half of key 1";
    EXPECT_EQ(c[2][cchld_rec::key_no], 0xFF);
    // 4: the constant from its start, over both members.
    EXPECT_EQ(pieces(c[3].data()), (std::vector<Piece>{{grp, 5, 0, false, 0}, {grp + 5, 5, 5, false, 0}}));
    // 5: a constant covers the key too; its value is the constant's text.
    EXPECT_EQ(pieces(c[4].data()), (std::vector<Piece>{{no, 6, 0, false, 0}}));
    EXPECT_EQ(c[4][cchld_rec::unique_key], 1);
    const std::vector<uint8_t> b = constant(get_u32(c[4].data(), cchld_rec::pass_vals));
    ASSERT_GE(b.size(), pass_val::size);
    const std::vector<uint8_t> k = constant(get_u32(b.data(), pass_val::addr));
    EXPECT_EQ(std::string(k.begin(), k.end()).substr(0, 6), "K00001");
    // 7: the two members cover key 1 together.
    EXPECT_EQ(pieces(c[6].data()), (std::vector<Piece>{{grp, 5, 0, false, 0}, {grp + 5, 5, 0, false, 0}}));
    EXPECT_EQ(c[6][cchld_rec::unique_key], 1);
    EXPECT_EQ(c[6][cchld_rec::key_no], 1);
    // 6: no map.
    EXPECT_EQ(get_u32(c[5].data(), cchld_rec::pass_count), 0u);
    EXPECT_EQ(c[5][cchld_rec::key_no], 0xFF);
}

TEST_F(PcSlctTest, TargetsOfOneChildInTwoFilesAreReported) {
    selects({{1, "KID NO", "SRC NO"}, {1, "OTH NO", "SRC NO"}});
    EXPECT_FALSE(compile("PARENT", PT_UPDATE));
    const auto errs = prun::records(errs_, cmpl_err_rec::size);
    ASSERT_EQ(errs.size(), 1u) << testing::PrintToString(errors());
    EXPECT_EQ(get_u32(errs[0].data(), cmpl_err_rec::msg), 200750u);
    EXPECT_EQ(get_u16(errs[0].data(), cmpl_err_rec::kind), PC_ERR_CHILD);
    // The first target's piece is kept.
    const auto c = children();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(get_u32(c[0].data(), cchld_rec::pass_count), 1u);
}

}  // namespace
