// The primary control file and the frames of processes designed as text
// (dictionary, PROCESS, FRAME and statement records loaded into the
// runner's installation) and compiled by the process compiler: the module
// header's primary-file fields beside the ELEMENT records they come from,
// the compiled file's access bits, the conversion blocks of the first key,
// the compiled frames field by field with their chains, the compile errors
// of a bad design, and the statements of a frame's event point run in the
// interpreter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/pc.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "process/pirec.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

constexpr const char* AP = "T29";

std::string domain(const char* name, int type, int format, const std::string& extra) {
    return std::string("record\nclass 0\nname \"") + name + "\"\ntype " + std::to_string(type) + "\nformat " +
           std::to_string(format) + "\nstamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n" +
           extra;
}

// A field of a file: sequence, key (-1 none), role and scan code; its
// identity is unique in the application.
std::string field(const char* name, const char* base, const char* file, int seq, int key, int role = 1,
                  int scan = 0, int kind = 1) {
    static int ident = 0;
    std::string s = "record\nclass 0\nname \"" + std::string(name) + "\"\nkind " + std::to_string(kind) + "\nbase \"" +
                    base + "\"\noccurs 1\nfile " + file + "\nseq " + std::to_string(seq) + "\nident1 " +
                    std::to_string(++ident) + "\nrole " + std::to_string(role) + "\nb94 " + std::to_string(scan) +
                    "\nlabel \"" + name + " LABEL\"\n";
    if (key >= 0)
        s += "key " + std::to_string(key) + "\nkey_slot " + std::to_string(key) + "\nkey_order +\nkey_option 0\n";
    else
        s += "key 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n";
    return s + "range_op1 255\nrange_op2 255\ndom_class 0\n";
}

// A field that looks its value up in a field of another file.
std::string lookup(std::string f, const char* ap, const char* file, const char* field) {
    return f + "vfy_ap " + ap + "\nvfy_file " + file + "\nvfy_field \"" + field + "\"\n";
}

std::string work_field(const char* name, const char* base) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + base +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\nrange_op1 255\n"
           "range_op2 255\ndom_class 0\n";
}

std::string line(const char* kw, const std::vector<std::pair<int, std::string>>& ops) {
    std::string l(80, ' ');
    l.replace(6, std::strlen(kw), kw);
    for (const auto& [col, text] : ops)
        l.replace(15 + static_cast<std::size_t>(col), text.size(), text);
    l.erase(l.find_last_not_of(' ') + 1);
    return l + "\n";
}
// SET a work field to a text constant.
std::string set_text(const char* target, const char* value) {
    return line("SET", {{0, AP}, {4, target}, {31, "="}, {34, "   "}, {38, value}});
}

// A PROCESS record of the text form.
std::string process(int ptype, const char* name, const std::string& extra) {
    static int stamp = 0;
    return "record\nptype " + std::to_string(ptype) + "\nname \"" + name + "\"\ntitle \"" + name +
           "\"\nstamp_day 9100\nstamp_hund " + std::to_string(++stamp) + "\nmod1 1\nmod2 2\n" + extra;
}
std::string pcf(const char* ap, const char* file) {
    return std::string("pcf_ap ") + ap + "\npcf_name " + file + "\n";
}

// A FRAME record of the text form.
std::string frame(int ptype, const char* name, int type, int number, const std::string& extra = "mode 1\n") {
    return "record\nptype " + std::to_string(ptype) + "\nname \"" + name + "\"\ntype " + std::to_string(type) +
           "\nnumber " + std::to_string(number) + "\n" + extra;
}

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    // CUST: keyed on CUST NO, its role fields (created and changed by,
    // created and changed on, a delete protection flag, a use counter).
    // ORDER: a group key of two members.  NOTES: records by number.
    const std::string fields =
        "file FIELD T29 01\n" + field("CUST NO", "TEXT 6", "CUST", 1, 0, 1, 1) +
        field("CUST NAME", "TEXT 20", "CUST", 2, 1, 1, 2) + field("MADE BY", "TEXT 3", "CUST", 3, -1, 2) +
        field("CHANGED BY", "TEXT 3", "CUST", 4, -1, 3) + field("MADE ON", "DAY BIN", "CUST", 5, -1, 2) +
        field("CHANGED ON", "DAY TEXT", "CUST", 6, -1, 3) + field("KEEP", "FLAG", "CUST", 7, -1, 2) +
        field("USES", "COUNT", "CUST", 8, -1, 2) + field("CUST CITY", "TEXT 20", "CUST", 9, -1, 1, 0) +
        lookup(field("CUST REGION", "TEXT 6", "CUST", 10, -1), AP, "REGION", "REGION NO") +
        field("REGION NO", "TEXT 6", "REGION", 1, 0, 1, 1) + field("REGION NAME", "TEXT 20", "REGION", 2, -1, 1, 2) +
        field("REGION NOTE", "TEXT 20", "REGION", 3, -1, 1, 0) +
        field("ORDER KEY", "ORDER LINE", "ORDER", 1, 0, 1, 0, 2) + field("ORDER NO", "TEXT 6", "ORDER", 2, -1) +
        field("ORDER LINE", "TEXT 3", "ORDER", 3, -1) + field("ORDER TEXT", "TEXT 20", "ORDER", 4, -1) +
        field("NOTE TEXT", "TEXT 20", "NOTES", 1, -1) + work_field("W TEXT", "TEXT 20") +
        work_field("W OTHER", "TEXT 20");
    const std::string processes =
        "file PROCESS T29 01\n" + process(4, "ACT", pcf(AP, "CUST") + "pcf_key \"CUST NAME\"\n") +
        process(4, "ACT ORDER", pcf(AP, "ORDER")) + process(4, "ACT NOTES", pcf(AP, "NOTES")) +
        process(4, "ACT SEG", pcf(AP, "CUST") + "seg_field \"CUST NAME\"\n") +
        process(4, "ACT WORK SEG", pcf(AP, "CUST") + "seg_field \"W TEXT\"\n") +
        process(4, "NO FILE", pcf(AP, "NOSUCH")) + process(4, "NO AP", pcf("ZZ9", "CUST")) +
        process(4, "NOT KEY", pcf(AP, "CUST") + "pcf_key \"CUST CITY\"\n") +
        process(4, "OTHER KEY", pcf(AP, "CUST") + "pcf_key \"REGION NO\"\n") +
        process(9, "INQUIRY", pcf(AP, "CUST")) +
        process(7, "UPD", pcf(AP, "CUST") + "no_key_cnv 1\n") + process(8, "JOB", pcf(AP, "CUST")) +
        process(10, "STATUS", "") + process(4, "BAD FRAMES", "") + process(1, "MENU", "") + process(1, "MENU PLACED", "") +
        process(3, "REPORT", pcf(AP, "CUST") + "col_hdg 1\nreport_ap T29\nreport_name \"REPORT\"\n") +
        process(3, "REPORT2", pcf(AP, "CUST") + "report_ap T29\nreport_name \"OTHER REPORT\"\n") +
        process(2, "INPUT", pcf(AP, "CUST") + "add_ok 1\ndel_ok 0\nchg_ok 1\npcf_share 0\n");
    const std::string frames =
        "file FRAME T29 01\n" +
        // ACT: a record frame, and the begin and end frames of a range
        // level on CUST NAME; the record frame's statements set W TEXT.
        frame(4, "ACT", 0, 1, "mode 1\nrow 2\ncol 3\nrows 4\ncols 5\nflag67 1\nflag86 1\nopt88 7\nflag92 1\n"
                              "opt95 A\nstd_child 2\nopt100 9\nflag102 1\nword132 77\n") +
        frame(4, "ACT", 1, 1, "mode 1\nbrk_ap T29\nbrk_name \"CUST NAME\"\n") +
        frame(4, "ACT", 2, 1, "mode 1\nbrk_ap T29\nbrk_name \"CUST NAME\"\nbrk_occ 3\n") +
        frame(4, "ACT", 0, 2, "mode 1\n") +
        frame(4, "BAD FRAMES", 0, 1, "mode 0\n") + frame(4, "BAD FRAMES", 12, 1) +
        frame(4, "BAD FRAMES", 0, 2, "mode 1\nplace 5\n") + frame(4, "BAD FRAMES", 0, 3, "mode 1\nstd_child 3\n") +
        frame(4, "BAD FRAMES", 14, 1, "mode 2\n") +
        frame(1, "MENU", 0, 1, "mode 1\nflag67 1\n") + frame(1, "MENU", 1, 1) + frame(1, "MENU", 0, 2) +
        frame(1, "MENU PLACED", 0, 1, "mode 1\nflag67 1\n") + frame(1, "MENU PLACED", 0, 2, "mode 1\nplace 1\n") +
        frame(3, "REPORT", 8, 1, "mode 1\ntext \"PAGE TEXT\"\ntext_flag 1\n") + frame(3, "REPORT", 14, 1, "mode 3\nflag67 1\n") +
        frame(3, "REPORT", 0, 1, "mode 1\nflag67 1\n") + frame(7, "UPD", 0, 1) + frame(8, "JOB", 0, 1) +
        frame(10, "STATUS", 0, 1);
    const std::string stmts = std::string("application T29 01\n") +
                              "event 4 \"ACT\" 21 frame 0 1\n" + set_text("W TEXT", "RECORD FRAME") + "      END\n" +
                              "event 4 \"ACT\" 23 frame 0 1\n" + set_text("W OTHER", "AFTER") + "      END\n" +
                              "event 4 \"ACT\" 21 frame 1 1\n" + set_text("W TEXT", "LEVEL BEGINS") + "      END\n" +
                              "event 4 \"ACT\" 1\n" + set_text("W OTHER", "START") + "      END\n" +
                              "event 7 \"UPD\" 22 frame 0 1\n" + set_text("W TEXT", "UPDATED") + "      END\n" +
                              "event 8 \"JOB\" 21 frame 0 1\n" + set_text("W TEXT", "JOB FRAME") + "      END\n" +
                              "event 10 \"STATUS\" 25 frame 0 1\n" + set_text("W TEXT", "STATUS") + "      END\n" +
                              "event 4 \"BAD FRAMES\" 21 frame 0 2\n" +
                              line("SET", {{0, AP}, {4, "NO SUCH FIELD"}, {31, "="}, {34, "   "}, {38, "X"}}) +
                              "      END\n";
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap T29\nver 01\nname \"Primary files\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 29\ncopy_day 740000\ncopy_hund 29\n"},
        {"DOMAIN.rec", "file DOMAIN T29 01\n" + domain("TEXT 6", 4, 1, "length 6\njust 0\ncompress 0\n") +
                           domain("TEXT 20", 4, 1, "length 20\njust 0\ncompress 0\n") +
                           domain("TEXT 3", 4, 1, "length 3\njust 0\ncompress 0\n") +
                           domain("DAY TEXT", 2, 3, "mask1 \"0807-06-05\"\n") +
                           domain("DAY BIN", 2, 1, "mask1 \"05.06.0807\"\n") + domain("FLAG", 3, 1, "") +
                           domain("COUNT", 1, 1, "mask1 \"9999\"\n")},
        {"RECORD.rec", "file RECORD T29 01\nrecord\nname CUST\nkind 1\norg 3\nrow 1\n"
                       "record\nname ORDER\nkind 1\norg 3\nrow 1\nrecord\nname NOTES\nkind 1\norg 2\nrow 1\n"
                       "record\nname REGION\nkind 1\norg 3\nrow 1\n"},
        {"FIELD.rec", fields},
        {"PROCESS.rec", processes},
        {"FRAME.rec", frames},
        {"STMT.stmt", stmts},
    });
    loaded = !testing::Test::HasFatalFailure();
}

class PcfCompile : public prun::ProcRun {
protected:
    PcfCompile() : ProcRun(AP, " PCFPOOL   ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        ProcRun::SetUp();
        load_fixture();
    }
    ~PcfCompile() override {
        for (arb* a : run_.m->sub)
            if (a != nullptr)
                a->flags = AF_DELETE_ON_CLOSE;
    }

    // Compiles the designed process: its PROCESS record read back from the
    // installation.  True when it compiled.
    bool build(uint8_t ptype, const char* name) {
        char name30[30];
        std::memset(name30, ' ', sizeof name30);
        std::memcpy(name30, name, std::strlen(name));
        uint32_t st = 0;
        const uint8_t* rec = pc_get_dproc(AP, "01", ptype, name30, &st);
        EXPECT_NE(rec, nullptr) << name << " " << st;
        if (rec == nullptr)
            return false;
        proc_.assign(rec, rec + proc_rec::size);
        base_ = get_u32(run_.m->hdr, em_hdr::area_count);
        if (run_.m->pool == nullptr)
            run_.m->pool = mm_create_pool(pool_name_, com->sess_scope);
        vtc::start_block(pc_, proc_.data(), AP, run_.m, run_.p);
        if (run_.m->area_desc == slots_.data())
            run_.m->area_desc = owned_.release();
        const bool ok = pc_cmpl(&pc_);
        if (run_.m->area_desc != nullptr && run_.m->area_desc != slots_.data())
            owned_.reset(run_.m->area_desc);
        // The compile's areas as blocks of the runner, by number.
        const uint32_t count = get_u32(run_.m->hdr, em_hdr::area_count);
        std::map<uint32_t, const uint8_t*> by_no;
        for (uint32_t i = 0; ok && run_.m->area_desc != nullptr && i < count - base_; ++i) {
            const uint8_t* d = run_.m->area_desc + static_cast<std::size_t>(i) * dlf_rec::size;
            by_no[get_u32(d, dlf_rec::number)] = d;
        }
        descs_.clear();
        for (const auto& [no, d] : by_no) {
            descs_.emplace_back(d, d + dlf_rec::size);
            EXPECT_EQ(run_.area(get_u32(d, dlf_rec::length)), no);
        }
        slots_.assign((static_cast<std::size_t>(count) + 1) * area_desc::rec_size, 0);
        for (const auto& d : descs_) {
            uint8_t* to = slots_.data() + get_u32(d.data(), dlf_rec::number) * area_desc::rec_size;
            put_u32(to, area_desc::size, get_u32(d.data(), dlf_rec::length));
            put_u32(to, area_desc::index, get_u32(d.data(), dlf_rec::number));
            to[area_desc::type] = 2;
        }
        run_.m->area_desc = slots_.data();
        return ok;
    }
    // Drops the work files an earlier compile of this test made in the
    // runner's module (its own instruction and constant files stay).
    void drop_subfiles() {
        for (int s = 0; s < EMS_COUNT; ++s) {
            arb*& a = run_.m->sub[s];
            if (a == nullptr || s == EMS_INST || s == EMS_CNST)
                continue;
            a->flags = AF_DELETE_ON_CLOSE;
            fm__close(a);
            a = nullptr;
        }
        put_u16(run_.m->hdr, pc_hdr::kd_count, 0);
        put_u16(run_.m->hdr, pc_hdr::sd_count, 0);
    }
    // The compile errors: (message number, record kind, label).
    std::vector<std::tuple<uint32_t, uint16_t, std::string>> errs() const {
        std::vector<std::tuple<uint32_t, uint16_t, std::string>> out;
        for (const auto& r : prun::records(errs_, cmpl_err_rec::size))
            out.emplace_back(get_u32(r.data(), cmpl_err_rec::msg), get_u16(r.data(), cmpl_err_rec::kind),
                             get_trimmed(r.data(), cmpl_err_rec::label));
        return out;
    }
    std::vector<std::vector<uint8_t>> frames() { return vt::records_by_key(run_.m->sub[EMS_CFRM], cfrm_rec::size); }
    const uint8_t* hdr() const { return run_.m->hdr; }
};

TEST_F(PcfCompile, ActionProcessHeaderHoldsThePrimaryFile) {
    ASSERT_TRUE(build(PT_ACTION, "ACT")) << ::testing::PrintToString(errs());
    EXPECT_TRUE(errs().empty());
    const uint8_t* h = hdr();
    EXPECT_EQ(get_u32(h, em_hdr::state), 0u);
    EXPECT_EQ(get_text(h, em_hdr::pcf_ap), "T29");
    EXPECT_EQ(get_text(h, em_hdr::pcf_name), "CUST    ");

    // The compiled file: read access, shared, its areas named by the header.
    const auto cfis = vt::records_by_key(run_.m->sub[EMS_CFI], ccfi::size);
    const uint8_t* cust = nullptr;
    for (const auto& c : cfis)
        if (get_trimmed(c.data(), ccfi::name) == "CUST")
            cust = c.data();
    ASSERT_NE(cust, nullptr);
    EXPECT_EQ(cust[ccfi::access], 1);
    EXPECT_EQ(cust[ccfi::share], 15);
    EXPECT_EQ(get_u32(h, em_hdr::pcf_elem), get_u32(cust, ccfi::rec_ano));
    EXPECT_EQ(get_u32(h, em_hdr::area_x1), get_u32(cust, ccfi::rec_area));
    EXPECT_NE(get_u32(h, em_hdr::area_x1), 0u);
    EXPECT_EQ(get_u32(h, em_hdr::area_x2), 0u);
    // The key field's key number.
    EXPECT_EQ(h[em_hdr::pcf_key], element("CUST NAME")[delem::key_slot]);
    EXPECT_EQ(h[em_hdr::pcf_key], 1);

    // The role fields, each beside its ELEMENT record.
    struct row {
        const char* field;
        std::size_t at;
    };
    for (const row& r : {row{"MADE BY", pcf_hdr::alpha2}, row{"CHANGED BY", pcf_hdr::alpha3},
                         row{"KEEP", pcf_hdr::logic2}}) {
        SCOPED_TRACE(r.field);
        const auto e = element(r.field);
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(get_u32(h, r.at), get_u16(e.data(), delem::offset));
    }
    EXPECT_EQ(get_u32(h, pcf_hdr::logic3), 0xFFFFFFFFu);
    EXPECT_EQ(get_u32(h, pcf_hdr::num3), 0xFFFFFFFFu);
    const auto uses = element("USES");
    EXPECT_EQ(get_u32(h, pcf_hdr::num2 + num_role::offset), get_u16(uses.data(), delem::offset));
    EXPECT_EQ(h[pcf_hdr::num2 + num_role::type], uses[delem::type]);
    EXPECT_EQ(get_u16(h, pcf_hdr::num2 + num_role::length), get_u16(uses.data(), delem::length));
    for (const row& r : {row{"MADE ON", pcf_hdr::date2}, row{"CHANGED ON", pcf_hdr::date3}}) {
        SCOPED_TRACE(r.field);
        const auto e = element(r.field);
        const uint8_t* b = h + r.at;
        EXPECT_EQ(get_u32(b, date_role::offset), get_u16(e.data(), delem::offset));
        EXPECT_EQ(b[date_role::type], e[delem::type]);
        EXPECT_EQ(get_u16(b, date_role::length), get_u16(e.data(), delem::length));
        // The mask as the date-mask compile leaves it.
        uint8_t mask[60];
        std::memcpy(mask, e.data() + delem::mask1.off, sizeof mask);
        univ u;
        u.mask = mask;
        u.mask_len = static_cast<uint32_t>(text_len(mask, sizeof mask));
        u.stype = e[delem::type];
        u.hi = e[delem::hi];
        u.lo = e[delem::lo];
        ASSERT_NE(cv_cmpl_date_msk(&u), 0u);
        EXPECT_EQ(get_u16(b, date_role::mask_len), u.mask_len);
        EXPECT_EQ(std::memcmp(b + date_role::mask.off, mask, u.mask_len), 0);
        EXPECT_EQ(b[date_role::hi], u.hi);
        EXPECT_EQ(b[date_role::lo], u.lo);
        EXPECT_EQ(b[date_role::h24], u.h24);
        EXPECT_NE(u.mask_len, 0u);
    }
    // The primary-file operations of the run time read the same fields.
    EXPECT_EQ(get_u32(h, em_pcf::created_by), get_u16(element("MADE BY").data(), delem::offset));
    EXPECT_EQ(get_u32(h, em_pcf::changed_by), get_u16(element("CHANGED BY").data(), delem::offset));
    EXPECT_EQ(get_u32(h, em_pcf::create_stamp), get_u16(element("MADE ON").data(), delem::offset));
    EXPECT_EQ(get_u16(h, em_pcf::create_len), get_u16(element("MADE ON").data(), delem::length));
    EXPECT_EQ(get_u16(h, em_pcf::change_len), get_u16(element("CHANGED ON").data(), delem::length));
    EXPECT_EQ(get_u32(h, em_pcf::del_prot), get_u16(element("KEEP").data(), delem::offset));
    EXPECT_EQ(get_u32(h, em_pcf::in_use), get_u16(uses.data(), delem::offset));
    EXPECT_EQ(h[em_pcf::in_use_type], uses[delem::type]);
    EXPECT_EQ(h[em_pcf::in_use_len], get_u16(uses.data(), delem::length));
    // An Action process holds each record it reads, so that its frames
    // may change it; written records keep the constraint's keys; no
    // file-access options.
    EXPECT_EQ(h[em_pcf::hold_opt], 1);
    EXPECT_EQ(h[em_pcf::copy_keys], 1);
    EXPECT_EQ(get_u32(h, em_pcf::opt_word), 0u);
    // No designated field: no segment list.
    EXPECT_EQ(get_u16(h, pc_hdr::seg_cnst), 0xFFFF);
    EXPECT_EQ(get_text(h, pc_hdr::seg_field), std::string(22, ' '));

    // One conversion block for the single-element first key.
    const auto cv = prun::records(run_.m->sub[EMS_CV], cnv_rec::size);
    ASSERT_EQ(cv.size(), 1u);
    EXPECT_EQ(get_u16(cv[0].data(), cnv_rec::int_len), 6);
    // An Action process compiles no field list of its primary file.
    for (const auto& f : vt::records_by_key(run_.m->sub[EMS_CFLD], cfld_rec::size))
        EXPECT_NE(get_trimmed(f.data(), cfld_rec::name), "CUST CITY");
}

TEST_F(PcfCompile, GroupKeyGivesOneBlockPerMemberAndNumberedFilesNone) {
    ASSERT_TRUE(build(PT_ACTION, "ACT ORDER")) << ::testing::PrintToString(errs());
    const auto cv = prun::records(run_.m->sub[EMS_CV], cnv_rec::size);
    ASSERT_EQ(cv.size(), 2u);
    EXPECT_EQ(get_u16(cv[0].data(), cnv_rec::int_len), 6);
    EXPECT_EQ(get_u16(cv[1].data(), cnv_rec::int_len), 3);
    // No role field in ORDER.
    for (std::size_t at : {pcf_hdr::alpha2, pcf_hdr::alpha3, pcf_hdr::date2, pcf_hdr::date3, pcf_hdr::logic2,
                           pcf_hdr::logic3, pcf_hdr::num2, pcf_hdr::num3})
        EXPECT_EQ(get_u32(hdr(), at), 0xFFFFFFFFu) << at;
    EXPECT_EQ(hdr()[em_hdr::pcf_key], 0);
}

// The designated field's segment list as a constant: {offset, length}
// and an end entry of zeros.  A work field has none.
TEST_F(PcfCompile, DesignatedFieldGivesItsSegmentList) {
    ASSERT_TRUE(build(PT_ACTION, "ACT SEG")) << ::testing::PrintToString(errs());
    const uint8_t* h = hdr();
    EXPECT_EQ(get_trimmed(h, pc_hdr::seg_field), "CUST NAME");
    const uint16_t n = get_u16(h, pc_hdr::seg_cnst);
    const auto cn = prun::records(run_.m->sub[EMS_CNST], 32767);
    ASSERT_LT(n, cn.size());
    const auto e = element("CUST NAME");
    EXPECT_EQ(get_u16(cn[n].data(), 0), get_u16(e.data(), delem::offset));
    EXPECT_EQ(get_u16(cn[n].data(), 2), get_u16(e.data(), delem::length));
    EXPECT_EQ(get_u32(cn[n].data(), 4), 0u);
}

TEST_F(PcfCompile, WorkFieldGivesNoSegmentList) {
    ASSERT_TRUE(build(PT_ACTION, "ACT WORK SEG")) << ::testing::PrintToString(errs());
    EXPECT_EQ(get_u16(hdr(), pc_hdr::seg_cnst), 0xFFFF);
    EXPECT_EQ(get_text(hdr(), pc_hdr::seg_field), std::string(22, ' '));
}

TEST_F(PcfCompile, RecordNumberFileHasNoConversionBlocks) {
    ASSERT_TRUE(build(PT_ACTION, "ACT NOTES")) << ::testing::PrintToString(errs());
    EXPECT_EQ(run_.m->sub[EMS_CV], nullptr);
    EXPECT_NE(get_u32(hdr(), em_hdr::pcf_elem), 0u);
}

TEST_F(PcfCompile, DesignErrorsOfThePrimaryFileFailTheCompile) {
    struct row {
        const char* process;
        uint32_t msg;
        const char* label;
    };
    for (const row& r : {row{"NO FILE", PC_ERR_NO_FILE, "NOSUCH"}, row{"NO AP", PC_ERR_UNKNOWN_AP, "CUST"},
                         row{"NOT KEY", PC_ERR_NOT_KEY, "CUST CITY"}, row{"OTHER KEY", PC_ERR_NOT_KEY, "REGION NO"}}) {
        SCOPED_TRACE(r.process);
        const std::size_t before = errs().size();
        drop_subfiles();
        EXPECT_FALSE(build(PT_ACTION, r.process));
        const auto e = errs();
        ASSERT_EQ(e.size(), before + 1);
        EXPECT_EQ(std::get<0>(e.back()), r.msg);
        EXPECT_EQ(std::get<1>(e.back()), PC_ERR_PROCESS);
        EXPECT_EQ(std::get<2>(e.back()), r.label);
        EXPECT_EQ(get_u32(hdr(), em_hdr::state), r.msg);
    }
}

TEST_F(PcfCompile, ActionFramesFieldByFieldAndChainedByTypeAndBreakField) {
    ASSERT_TRUE(build(PT_ACTION, "ACT")) << ::testing::PrintToString(errs());
    const auto fr = frames();
    ASSERT_EQ(fr.size(), 4u);
    EXPECT_EQ(get_u16(hdr(), pc_hdr::frame_count), 4);
    // Module numbers in FRAME key order: (0,1) (0,2) (1,1) (2,1).
    const uint8_t* rec = fr[0].data();
    EXPECT_EQ(rec[cfrm_rec::type], 0);
    EXPECT_EQ(get_u32(rec, cfrm_rec::number), 1u);
    EXPECT_EQ(get_u32(rec, cfrm_rec::module_no), 1u);
    EXPECT_EQ(rec[cfrm_rec::mode], 1);
    EXPECT_EQ(rec[cfrm_rec::flag13], 0);  // never in an Action process
    EXPECT_EQ(get_u32(rec, cfrm_rec::row), 2u);
    EXPECT_EQ(get_u32(rec, cfrm_rec::row + 4), 3u);
    EXPECT_EQ(get_u32(rec, cfrm_rec::row + 8), 4u);
    EXPECT_EQ(get_u32(rec, cfrm_rec::row + 12), 5u);
    EXPECT_EQ(rec[cfrm_rec::flag45], 0);
    EXPECT_EQ(rec[cfrm_rec::flag46], 1);
    EXPECT_EQ(rec[cfrm_rec::opt56], 7);
    EXPECT_EQ(rec[cfrm_rec::flag64 + 2], 1);
    EXPECT_EQ(rec[cfrm_rec::flag64], 0);
    EXPECT_EQ(rec[cfrm_rec::opt69], 'A');
    EXPECT_EQ(rec[cfrm_rec::std_child], 2);
    EXPECT_EQ(rec[cfrm_rec::opt74], 9);
    EXPECT_EQ(rec[cfrm_rec::flag76], 1);
    EXPECT_EQ(get_u32(rec, cfrm_rec::word140), 77u);
    EXPECT_EQ(get_text(rec, cfrm_rec::brk_ap), "   ");
    EXPECT_EQ(get_u16(rec, cfrm_rec::brk_occ), 0);
    EXPECT_EQ(get_u16(rec, cfrm_rec::widget), 0xFFFF);
    EXPECT_EQ(get_u16(rec, cfrm_rec::text_cnst), 0);
    for (std::size_t off = cfrm_rec::first_img; off < cfrm_rec::evt; ++off)
        EXPECT_EQ(rec[off], 0) << off;
    // Event points 21 and 23 compiled, 22, 24 and 25 none.
    EXPECT_FALSE(ii_no_code(get_u32(rec, cfrm_rec::evt)));
    EXPECT_TRUE(ii_no_code(get_u32(rec, cfrm_rec::evt + 4)));
    EXPECT_FALSE(ii_no_code(get_u32(rec, cfrm_rec::evt + 8)));
    EXPECT_TRUE(ii_no_code(get_u32(rec, cfrm_rec::evt + 12)));
    EXPECT_TRUE(ii_no_code(get_u32(rec, cfrm_rec::evt + 16)));
    // The two record frames form one chain; the begin and end frames of the
    // level stand alone (their break fields differ in the occurrence).
    EXPECT_EQ(get_u32(fr[0].data(), cfrm_rec::next), 2u);
    EXPECT_EQ(get_u32(fr[1].data(), cfrm_rec::next), 0u);
    EXPECT_TRUE(ii_no_code(get_u32(fr[1].data(), cfrm_rec::evt)));
    const uint8_t* beg = fr[2].data();
    EXPECT_EQ(beg[cfrm_rec::type], 1);
    EXPECT_EQ(get_text(beg, cfrm_rec::brk_ap), "T29");
    EXPECT_EQ(get_trimmed(beg, cfrm_rec::brk_name), "CUST NAME");
    EXPECT_EQ(get_u16(beg, cfrm_rec::brk_occ), 1);  // 0 given: 1
    EXPECT_EQ(get_u32(beg, cfrm_rec::next), 0u);
    EXPECT_FALSE(ii_no_code(get_u32(beg, cfrm_rec::evt)));
    EXPECT_EQ(get_u16(fr[3].data(), cfrm_rec::brk_occ), 3);
    EXPECT_EQ(get_u32(fr[3].data(), cfrm_rec::next), 0u);
    // The process's own event point 1 compiled beside the frames'.
    EXPECT_FALSE(ii_no_code(em_evt_code(run_.m, 1)));
    // The TOC records name each frame by its module number.
    std::vector<std::pair<int, int>> toc;
    for (const auto& t : prun::records(run_.m->sub[EMS_TOC], toc_rec::size))
        toc.emplace_back(t[toc_rec::evt], get_u16(t.data(), toc_rec::owner));
    EXPECT_EQ(toc, (std::vector<std::pair<int, int>>{{21, 1}, {23, 1}, {21, 3}, {1, 0}}));
}

TEST_F(PcfCompile, FrameEventPointsRunInTheInterpreter) {
    ASSERT_TRUE(build(PT_ACTION, "ACT")) << ::testing::PrintToString(errs());
    const auto fr = frames();
    ASSERT_EQ(fr.size(), 4u);
    struct row {
        std::size_t frame;
        int evt;
        const char* field;
        const char* value;
    };
    for (const row& r : {row{0, 21, "W TEXT", "RECORD FRAME"}, row{0, 23, "W OTHER", "AFTER"},
                         row{2, 21, "W TEXT", "LEVEL BEGINS"}}) {
        SCOPED_TRACE(std::to_string(r.frame) + " " + std::to_string(r.evt));
        const uint32_t ref = get_u32(fr[r.frame].data(), cfrm_rec::evt + 4 * (r.evt - CFRM_FIRST_EVT));
        const iirun::Result res = run_.run(ref, static_cast<int16_t>(r.evt));
        EXPECT_EQ(res.trap, 1u);
        const std::vector<uint8_t> v = value(r.field);
        ASSERT_EQ(v.size(), 20u);
        std::string want(r.value);
        want.resize(20, ' ');
        EXPECT_EQ(std::string(v.begin(), v.end()), want);
    }
}

// The frame checks: each records a compile error with the FRAME record and
// fails the compile; every frame is still written.
TEST_F(PcfCompile, FrameChecksRecordTheirErrors) {
    EXPECT_FALSE(build(PT_ACTION, "BAD FRAMES"));
    std::vector<std::pair<uint32_t, uint16_t>> got;
    for (const auto& [msg, kind, label] : errs())
        got.emplace_back(msg, kind);
    // FRAME key order: (0,1) mode 0, (0,2) placement 5 and a statement that
    // names no field, (0,3) standard child 3, (12,1) type 12, (14,1) good.
    ASSERT_EQ(got.size(), 5u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], std::make_pair(uint32_t{PC_ERR_FRM_MODE}, uint16_t{PC_ERR_FRAME}));
    EXPECT_EQ(got[1], std::make_pair(uint32_t{PC_ERR_FRM_PLACE}, uint16_t{PC_ERR_FRAME}));
    EXPECT_EQ(got[2].second, PC_ERR_STMT);
    EXPECT_EQ(got[3], std::make_pair(uint32_t{PC_ERR_FRM_CHILD}, uint16_t{PC_ERR_FRAME}));
    EXPECT_EQ(got[4], std::make_pair(uint32_t{PC_ERR_FRM_TYPE}, uint16_t{PC_ERR_FRAME}));
    // The FRAME record is copied into the error record.
    const auto recs = prun::records(errs_, cmpl_err_rec::size);
    EXPECT_EQ(get_u16(recs[0].data(), cmpl_err_rec::rec_len), dframe::size);
    EXPECT_EQ(get_trimmed(recs[0].data() + cmpl_err_rec::record, dframe::name), "BAD FRAMES");
    const auto fr = frames();
    ASSERT_EQ(fr.size(), 5u);
    EXPECT_EQ(fr[0][cfrm_rec::mode], 0);
    EXPECT_EQ(fr[4][cfrm_rec::type], FRM_14);
    EXPECT_EQ(get_u16(hdr(), pc_hdr::frame_count), 5);
}

// A placement code after a frame that took the offset-13 flag is refused.
TEST_F(PcfCompile, PlacementAfterAFlaggedFrameIsRefused) {
    EXPECT_FALSE(build(PT_MENU, "MENU PLACED"));
    const auto e = errs();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(std::get<0>(e[0]), PC_ERR_FRM_PLACE_AFTER);
    const auto fr = frames();
    ASSERT_EQ(fr.size(), 2u);
    EXPECT_EQ(fr[0][cfrm_rec::flag13], 1);
    EXPECT_EQ(fr[1][cfrm_rec::place], 1);
}

// Interactive types chain every frame in module order.
TEST_F(PcfCompile, MenuFramesChainInModuleOrder) {
    ASSERT_TRUE(build(PT_MENU, "MENU")) << ::testing::PrintToString(errs());
    const auto fr = frames();
    ASSERT_EQ(fr.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(get_u32(fr[i].data(), cfrm_rec::module_no), i + 1);
        EXPECT_EQ(get_u32(fr[i].data(), cfrm_rec::next), i < 2 ? i + 2 : 0u);
        EXPECT_EQ(get_u16(fr[i].data(), cfrm_rec::widget), 0xFFFF);
    }
    EXPECT_EQ(fr[0][cfrm_rec::flag13], 1);
    // A Menu process has no primary file.
    EXPECT_EQ(get_u32(hdr(), em_hdr::pcf_elem), 0u);
}

// An Output process: the compiled fields of its primary file, its frame
// text as a constant, and the standard frames its headings ask for.
TEST_F(PcfCompile, OutputProcessGetsFieldsTextAndStandardFrames) {
    ASSERT_TRUE(build(PT_OUTPUT, "REPORT")) << ::testing::PrintToString(errs());
    EXPECT_EQ(hdr()[em_pcf::hold_opt], 0) << "a report reads without holding";
    const auto fr = frames();
    ASSERT_EQ(fr.size(), 5u);
    std::vector<int> types;
    for (const auto& f : fr)
        types.push_back(f[cfrm_rec::type]);
    // The own report process adds no frame 13; the column heading asks for
    // both standard headings.
    EXPECT_EQ(types, (std::vector<int>{0, FRM_TEXT1, FRM_14, FRM_PAGE_HDG, FRM_COL_HDG}));
    EXPECT_EQ(fr[0][cfrm_rec::flag13], 0);
    EXPECT_EQ(fr[2][cfrm_rec::flag13], 1);
    EXPECT_EQ(fr[2][cfrm_rec::mode], 3);
    const uint8_t* txt = fr[1].data();
    EXPECT_EQ(get_u16(txt, cfrm_rec::text_len), 9);
    EXPECT_EQ(txt[cfrm_rec::text_flag], 1);
    const auto cn = prun::records(run_.m->sub[EMS_CNST], 32767);
    const std::size_t n = get_u16(txt, cfrm_rec::text_cnst);
    ASSERT_LT(n, cn.size());
    EXPECT_EQ(std::string(cn[n].begin(), cn[n].begin() + 9), "PAGE TEXT");
    for (const uint8_t* sf : {fr[3].data(), fr[4].data()}) {
        EXPECT_EQ(get_u32(sf, cfrm_rec::number), 0u);
        EXPECT_EQ(sf[cfrm_rec::mode], 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(get_u32(sf, cfrm_rec::row + 4 * i), 1u);
        EXPECT_EQ(sf[cfrm_rec::opt74], 0xFF);
        EXPECT_EQ(get_text(sf, cfrm_rec::brk_name), std::string(22, ' '));
        EXPECT_EQ(get_u16(sf, cfrm_rec::widget), 0xFFFF);
        EXPECT_TRUE(ii_no_code(get_u32(sf, cfrm_rec::evt)));
        EXPECT_EQ(get_u32(sf, cfrm_rec::next), 0u);
    }
    EXPECT_EQ(get_u32(fr[3].data(), cfrm_rec::module_no), 4u);
    // Every field of CUST as a compiled field at its record offset.
    std::map<std::string, std::vector<uint8_t>> fl;
    for (const auto& f : vt::records_by_key(run_.m->sub[EMS_CFLD], cfld_rec::size))
        fl[get_trimmed(f.data(), cfld_rec::name)] = f;
    for (const char* name : {"CUST NO", "CUST NAME", "MADE BY", "USES", "CUST CITY"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fl.count(name), 1u);
        const auto e = element(name);
        const uint8_t* f = fl[name].data();
        EXPECT_EQ(get_text(f, cfld_rec::ap), "T29");
        EXPECT_EQ(get_u16(f, cfld_rec::occurs), 1);
        EXPECT_EQ(get_u32(f, cfld_rec::ano), get_u32(hdr(), em_hdr::pcf_elem));
        EXPECT_EQ(get_u16(f, cfld_rec::init_cnst), get_u16(e.data(), delem::offset));
        EXPECT_EQ(get_text(f, cfld_rec::label), get_text(e.data(), delem::label));
    }
    EXPECT_EQ(fl["CUST NO"][cfld_rec::scan], 1);
    // The look-up file's scan fields, with offset 0 and no occurrences; its
    // compiled file is read.
    for (const char* name : {"REGION NO", "REGION NAME"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(fl.count(name), 1u);
        EXPECT_EQ(get_u16(fl[name].data(), cfld_rec::occurs), 0);
        EXPECT_EQ(get_u16(fl[name].data(), cfld_rec::init_cnst), 0);
    }
    EXPECT_EQ(fl.count("REGION NOTE"), 0u);
    bool region = false;
    for (const auto& c : vt::records_by_key(run_.m->sub[EMS_CFI], ccfi::size))
        if (get_trimmed(c.data(), ccfi::name) == "REGION") {
            region = true;
            EXPECT_EQ(c[ccfi::access] & 1, 1);
            EXPECT_EQ(get_u32(fl["REGION NAME"].data(), cfld_rec::ano), get_u32(c.data(), ccfi::rec_ano));
        }
    EXPECT_TRUE(region);
    EXPECT_EQ(fl["CUST NAME"][cfld_rec::scan], 2);
    // Read access only; no conversion blocks outside Action and Update.
    EXPECT_EQ(run_.m->sub[EMS_CV], nullptr);
}

TEST_F(PcfCompile, AnotherReportProcessAddsItsFrame) {
    ASSERT_TRUE(build(PT_OUTPUT, "REPORT2")) << ::testing::PrintToString(errs());
    const auto fr = frames();
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0][cfrm_rec::type], FRM_REPORT);
    EXPECT_EQ(get_u32(fr[0].data(), cfrm_rec::module_no), 1u);
}

// An Input process: access bits from its permissions, the unshared file,
// the second record area, compiled fields.
TEST_F(PcfCompile, InputProcessAccessAndAreas) {
    ASSERT_TRUE(build(PT_INPUT, "INPUT")) << ::testing::PrintToString(errs());
    const uint8_t* cust = nullptr;
    const auto cfis = vt::records_by_key(run_.m->sub[EMS_CFI], ccfi::size);
    for (const auto& c : cfis)
        if (get_trimmed(c.data(), ccfi::name) == "CUST")
            cust = c.data();
    ASSERT_NE(cust, nullptr);
    EXPECT_EQ(cust[ccfi::access], 1 | 2 | 4);
    EXPECT_EQ(cust[ccfi::share], 0);
    EXPECT_NE(get_u32(hdr(), em_hdr::area_x2), 0u);
    EXPECT_NE(get_u32(hdr(), em_hdr::area_x2), get_u32(hdr(), em_hdr::area_x1));
    EXPECT_EQ(vt::records_by_key(run_.m->sub[EMS_CFLD], cfld_rec::size).size() >= 9, true);
    // An Input process holds only by its own rules, not by the option.
    EXPECT_EQ(hdr()[em_pcf::hold_opt], 0);
    EXPECT_EQ(hdr()[em_pcf::copy_keys], 1);
    EXPECT_EQ(get_u32(hdr(), em_pcf::opt_word), 0u);
}

// An Inquiry process: the second record area, the fields of its primary
// file and of its look-up file; read access only.
TEST_F(PcfCompile, InquiryProcessFieldsAndAreas) {
    ASSERT_TRUE(build(PT_INQUIRY, "INQUIRY")) << ::testing::PrintToString(errs());
    EXPECT_NE(get_u32(hdr(), em_hdr::area_x2), 0u);
    std::map<std::string, std::vector<uint8_t>> fl;
    for (const auto& f : vt::records_by_key(run_.m->sub[EMS_CFLD], cfld_rec::size))
        fl[get_trimmed(f.data(), cfld_rec::name)] = f;
    EXPECT_EQ(fl.count("CUST CITY"), 1u);
    EXPECT_EQ(fl.count("REGION NAME"), 1u);
    for (const auto& c : vt::records_by_key(run_.m->sub[EMS_CFI], ccfi::size))
        if (get_trimmed(c.data(), ccfi::name) == "CUST") {
            EXPECT_EQ(c[ccfi::access], 1);
        }
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(get_u16(hdr(), pc_hdr::frame_count), 0);
    // An Inquiry process reads without holding.
    EXPECT_EQ(hdr()[em_pcf::hold_opt], 0);
    EXPECT_EQ(hdr()[em_pcf::copy_keys], 1);
}

// Update, Job and Status processes compile with their frames; a frame's
// event point runs.  Update asks for no key conversion; a Job has no
// primary-file step.  (One compile per test: the runner's areas are those
// of one compile.)
class BatchFrames : public PcfCompile {
protected:
    void check(uint8_t ptype, const char* name, int evt, const char* text, bool pcf) {
        ASSERT_TRUE(build(ptype, name)) << ::testing::PrintToString(errs());
        EXPECT_EQ(run_.m->sub[EMS_CV], nullptr);
        EXPECT_EQ(get_u32(hdr(), em_hdr::pcf_elem) != 0, pcf);
        // An Update process holds what it reads; a Job or Status process
        // without a primary file has no primary-file options.
        EXPECT_EQ(hdr()[em_pcf::hold_opt], ptype == PT_UPDATE ? 1 : 0);
        EXPECT_EQ(hdr()[em_pcf::copy_keys], pcf ? 1 : 0);
        const auto fr = frames();
        ASSERT_EQ(fr.size(), 1u);
        EXPECT_EQ(get_u32(fr[0].data(), cfrm_rec::next), 0u);
        const uint32_t ref = get_u32(fr[0].data(), cfrm_rec::evt + 4 * (evt - CFRM_FIRST_EVT));
        ASSERT_FALSE(ii_no_code(ref));
        const iirun::Result res = run_.run(ref, static_cast<int16_t>(evt));
        EXPECT_EQ(res.trap, 1u);
        std::string want(text);
        want.resize(20, ' ');
        const std::vector<uint8_t> v = value("W TEXT");
        EXPECT_EQ(std::string(v.begin(), v.end()), want);
    }
};
TEST_F(BatchFrames, Update) { check(PT_UPDATE, "UPD", 22, "UPDATED", true); }
TEST_F(BatchFrames, Job) { check(PT_JOB, "JOB", 21, "JOB FRAME", false); }
TEST_F(BatchFrames, Status) { check(PT_STATUS, "STATUS", 25, "STATUS", false); }

}  // namespace
