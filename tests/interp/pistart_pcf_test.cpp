// The primary-file steps of the start of a process over real native files:
// the primary file is the compiled file whose record element and
// application the module header names; the start attaches the primary
// request to it at the sub-process level, gives it the file's record area,
// starts it on the invoker's key (or the module's default key for 255) and
// puts the key's access-path name into the process fields.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "process/pirec.h"
#include "tests/interp/file_fixture.h"
#include "tests/interp/iirun.h"

namespace {

using ftest::Decl;

// Records: key 0 on 0-3, key 1 (duplicates) on 8-11.
const std::vector<std::string> CUST = {
    ftest::pad("C002    G1  b"),
    ftest::pad("C001    G3  a"),
    ftest::pad("C003    G2  c"),
};

// What one start left: the status of the start, the primary request's
// state and the records read through it, first to last.
struct Seen {
    uint32_t status = 0;
    bool has_req = false;
    bool req_on_area = false;
    int key_no = -1;
    std::string path;
    std::vector<std::string> read;
};

struct StartRun {
    iirun::Proc* pr;
    uint8_t* area;
    Seen seen;
};

// The start phase one level below a sub-process level (as invoc_proc runs
// it), then the primary file read to its end at that level.
void start_and_read(void* arg) {
    auto* r = static_cast<StartRun*>(arg);
    pcb* p = r->pr->p;
    r->seen.status = os_trap(TRAP_KIND_PLAIN, pi_proc_start, p, nullptr);
    r->seen.has_req = p->pcf_req != nullptr;
    r->seen.path = std::string(reinterpret_cast<char*>(r->pr->pdf(pdf::IDENT)) + pdf::id_path.off, pdf::id_path.len);
    if (p->pcf_req == nullptr)
        return;
    r->seen.req_on_area = p->pcf_req->rec == r->area;
    r->seen.key_no = p->pcf_req->key_no;
    while (pi_rdnxt(p, 0) == 1)
        r->seen.read.push_back(std::string(reinterpret_cast<char*>(r->area), 4));
}

// Makes a declared file required: a failed open ends the process.
void require(iirun::Proc& pr, const std::string& file) {
    arb* a = pr.m->sub[EMS_CFI];
    uint8_t rec[cfi_rec::size] = {};
    std::memcpy(rec + fdb_rec::ap, "TST", 3);
    std::string name = file;
    name.resize(8, '\0');
    std::memcpy(rec + fdb_rec::name, name.data(), 8);
    a->rec = rec;
    a->rec_len = cfi_rec::size;
    a->key_no = 0;
    a->data_len = 0;
    a->flags = AF_EXACT | AF_HOLD;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    put_u32(rec, 116, 1);
    put_u32(rec, fdb_rec::open_flags, get_u32(rec, fdb_rec::open_flags) & ~uint32_t{OF_OPTIONAL});
    a->flags = 0;
    ASSERT_EQ(fm_rewrite(a), 1) << a->status;
    a->rec = nullptr;
}

class PcfStartTest : public testing::Test {
protected:
    std::string file = "CUST";
    const char* passed = nullptr;  // a value passed for key 0 of the file numbered cons_file
    uint32_t cons_file = 2;
    uint32_t scb_status = 0;
    static void SetUpTestSuite() { iirun::start(); }
    void TearDown() override { ftest::remove_file(Decl{file}); }

    // A process of the type whose module declares OTHER and CUST, CUST the
    // primary file when `primary`; key names of key 0 and 1, default key 1.
    Seen start(uint8_t ptype, uint8_t inv_key, bool primary = true, bool fresh = true, bool required = false) {
        iirun::Options o;
        o.ptype = ptype;
        iirun::Proc pr(o);
        pr.p->pool = mm_create_pool(" PIPOOL    ", com->sess_scope);
        ftest::Files fx(pr);
        ftest::File other = fx.declare(Decl{"OTHER"});
        ftest::File cust = fx.declare(Decl{file});
        (void)other;
        if (required)
            require(pr, file);
        if (fresh)
            new (fx.dlf(cust)) pi_dlf();  // a file area no invoker has bound
        std::memcpy(pr.pdf(pdf::SESSION) + pdf::cur_db.off, ftest::DB, 3);
        uint8_t* h = pr.m->hdr;
        if (primary) {
            put_text(h, em_hdr::pcf_ap, "TST");
            put_u32(h, em_hdr::pcf_elem, 1000002);  // the second declared file's record
        } else {
            put_text(h, em_hdr::pcf_ap, "");
        }
        std::memset(h + em_hdr::key_names, ' ', 2 * em_hdr::key_name_len);
        std::memcpy(h + em_hdr::key_names, "CUST NO", 7);
        std::memcpy(h + em_hdr::key_names + em_hdr::key_name_len, "CUST GROUP", 10);
        h[em_hdr::pcf_key] = 1;
        pr.p->invoc()[invoc_rec::key_no] = inv_key;
        std::memset(pr.pdf(pdf::IDENT) + pdf::id_path.off, '-', pdf::id_path.len);
        static uint8_t fd[pass_fld::size], vd[pass_val::size];
        static char value[4];
        uint8_t* iv = pr.p->invoc();
        if (passed != nullptr) {
            // One value for key 0 (bytes 0-3) of the file numbered cons_file.
            std::memcpy(value, passed, 4);
            put_u16(fd, pass_fld::id, 0);
            put_u16(fd, pass_fld::offset, 0);
            put_u16(fd, pass_fld::length, 4);
            put_u32(vd, pass_val::addr, pi_pass_handle(value));
            put_u16(vd, pass_val::length, 4);
            vd[pass_val::flag] = 1;
            put_u32(iv, invoc_pass::count, 1);
            put_u32(iv, invoc_pass::fld_desc, pi_pass_handle(fd));
            put_u32(iv, invoc_pass::val_desc, pi_pass_handle(vd));
            put_u32(iv, invoc_pass::total_len, 4);
            std::memcpy(iv + invoc_pass::cons_ap.off, "TST", 3);
            put_u32(iv, invoc_pass::cons_file, cons_file);
            scb_status = os_trap(
                TRAP_KIND_PLAIN, [](void* q) { bld_pcf_scb(static_cast<pcb*>(q)); }, pr.p, nullptr);
        }
        StartRun r{&pr, fx.rec(cust), {}};
        const uint32_t level_end = os_trap(TRAP_KIND_SUBPROC, start_and_read, &r, nullptr);
        EXPECT_EQ(level_end, TRAP_NORMAL);
        // A start that ended early ended before the primary file was known.
        if (r.seen.status == TRAP_NORMAL) {
            EXPECT_EQ(pr.p->pcf_dlf, primary ? static_cast<void*>(fx.dlf(cust)) : nullptr);
        }
        if (ptype == PT_INPUT && r.seen.has_req) {
            EXPECT_NE(pr.p->before, nullptr) << "an Input process gets its record images at its start";
            EXPECT_NE(pr.p->after, nullptr);
        }
        pr.p->pcf_req = nullptr;
        pr.p->before = pr.p->after = nullptr;
        pr.p->pcf_scb = nullptr;
        pr.p->cdb_req = nullptr;
        put_u32(iv, invoc_pass::count, 0);
        return r.seen;
    }
};

std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

std::string name(const char* n) {
    std::string s(n);
    s.resize(pdf::id_path.len, ' ');
    return s;
}

// The key the primary request follows, by the invoker's key number.
TEST_F(PcfStartTest, KeyOfTheInvocationOrTheModulesDefault) {
    ftest::make_file(Decl{"CUST"}, CUST);
    struct Row {
        const char* what;
        uint8_t ptype;
        uint8_t inv_key;
        bool fresh;
        int key;
        const char* path;
        const char* order;
    } rows[] = {
        {"255 takes the default key", PT_SUBROUTINE, 255, true, 1, "CUST GROUP", "C002 C003 C001"},
        {"key 0 given", PT_SUBROUTINE, 0, true, 0, "CUST NO", "C001 C002 C003"},
        {"key 1 given", PT_ACTION, 1, true, 1, "CUST GROUP", "C002 C003 C001"},
        {"a file area the invoker bound", PT_SUBROUTINE, 0, false, 0, "CUST NO", "C001 C002 C003"},
        {"an Input process", PT_INPUT, 255, true, 1, "CUST GROUP", "C002 C003 C001"},
    };
    for (const Row& row : rows) {
        const Seen s = start(row.ptype, row.inv_key, true, row.fresh);
        EXPECT_EQ(s.status, TRAP_NORMAL) << row.what;
        EXPECT_TRUE(s.has_req) << row.what;
        EXPECT_TRUE(s.req_on_area) << row.what << ": the request reads into the file's record area";
        EXPECT_EQ(s.key_no, row.key) << row.what;
        EXPECT_EQ(s.path, name(row.path)) << row.what;
        EXPECT_EQ(join(s.read), row.order) << row.what;
    }
}

// Values passed for the primary file are taken before its first start
// (its file area is not bound yet): the primary request reads the records
// that carry them.  Values for another file end the process with 2.
TEST_F(PcfStartTest, PassedValuesRestrictThePrimaryRequest) {
    file = "CUSTD";
    ftest::make_file(Decl{file}, CUST);
    passed = "C003";
    Seen s = start(PT_SUBROUTINE, 0);
    EXPECT_EQ(scb_status, TRAP_NORMAL) << "the values belong to the primary file";
    EXPECT_EQ(s.status, TRAP_NORMAL);
    EXPECT_EQ(join(s.read), "C003");
    cons_file = 9;
    start(PT_SUBROUTINE, 0);
    EXPECT_EQ(scb_status, 2u);
}

// A module whose header names no primary file attaches nothing and leaves
// the access-path name alone.
TEST_F(PcfStartTest, NoPrimaryFile) {
    file = "CUSTB";
    ftest::make_file(Decl{file}, CUST);
    const Seen s = start(PT_SUBROUTINE, 255, false);
    EXPECT_EQ(s.status, TRAP_NORMAL);
    EXPECT_FALSE(s.has_req);
    EXPECT_EQ(s.path, std::string(pdf::id_path.len, '-'));
}

// A required primary file that cannot be opened ends the start with a
// cancel, before any primary request exists.
TEST_F(PcfStartTest, MissingRequiredPrimaryFileCancels) {
    file = "CUSTC";
    const Seen s = start(PT_SUBROUTINE, 255, true, true, true);
    EXPECT_EQ(s.status, TRAP_CANCEL);
    EXPECT_FALSE(s.has_req);
}

}  // namespace
