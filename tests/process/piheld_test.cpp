// Files held by the owner of another kind: a temporary file whose file
// area is of a shared kind is created at the pool scope of that kind's
// owner, so that every process sharing the kind sees the same file and the
// file lives exactly as long as that owner; a process that owns the kind
// by its new level starts with a copy of its invoker's file.
//
// The processes are assembled: each runs one test instruction at its
// start, which does the process's step of the case (writes through its
// file area, looks at what it sees, invokes the next process) with real
// in-memory and native files and real invocations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pirec.h"
#include "process/pisaa.h"
#include "process/pl.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace {

std::string proc_rec(const char* name, int n) {
    return "record\nptype 6\nname \"" + std::string(name) + "\"\nkeep 0\nstamp_day " + std::to_string(9400 + n) +
           "\nstamp_hund " + std::to_string(n) + "\nmod1 1\nmod2 2\n";
}

const char* const NAMES[] = {"TOP", "SHARE", "SHARE2", "OWN", "NEWL", "NEWL2", "KEPT"};

const pt::Files& files() {
    static const pt::Files f = [] {
        std::string procs = "file PROCESS TST 01\n";
        int n = 0;
        for (const char* name : NAMES)
            procs += proc_rec(name, ++n);
        return pt::Files{
            {"APPL.rec+", "record\nap TST\nver 01\n"},
            {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
            {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"},
            {"PROCESS_TST.rec", procs},
        };
    }();
    return f;
}

// The areas: 1 to 17 the predefined fields, FILE_AREA the file area of
// HELD (kind `the_case.kind`, slot 1), REC_AREA its record (private).
constexpr uint32_t FILE_AREA = 18, REC_AREA = 19, AREAS = 19;
constexpr uint16_t REC = 16;
constexpr uint16_t OP_STEP = 774;  // a spare opcode: the process's step

struct Case {
    uint8_t kind = 7;                   // the file area's kind
    uint8_t fkind = FDB_KIND_MEMORY;    // the file's kind
    bool mark = true;                   // held by the owner of its kind
    const char* ap = "TST";             // the file's application
    const char* name = "HELD";
    std::map<std::string, uint8_t> level;     // sharing level by process
    std::map<std::string, bool> declares;     // processes without the file (default: with it)
    std::map<std::string, std::function<void(pcb*)>> step;
} the_case;

uint8_t level_of(const std::string& name) {
    auto it = the_case.level.find(name);
    return it == the_case.level.end() ? 0 : it->second;
}
bool declares(const std::string& name) {
    auto it = the_case.declares.find(name);
    return it == the_case.declares.end() || it->second;
}

arb* create_sub(fdb* f) {
    f->scope = 0;
    EXPECT_EQ(FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    return f->req;
}

void write_sub(arb* a, std::vector<uint8_t> r, bool var) {
    a->rec = r.data();
    a->data_len = var ? static_cast<uint16_t>(r.size()) : 0;
    a->flags = 0;
    ASSERT_EQ(fm_write(a), 1) << a->status;
    a->rec = nullptr;
}

// The descriptor of HELD: 16-byte records, one unique key on bytes 0-3.
struct HeldFdb {
    fdb f;
    fdb_keys k;
    HeldFdb() {
        init_sdb_func(&k.segs[0], 1, 0, 4, 1, '+');
        INIT_KDB(&k.keys[0], 0, '+', 0, &k.segs[0], 1);
        INIT_FDB(&f, the_case.fkind, REC, 0, k.keys, 1);
        f.org = FDB_ORG_KEYED;
        std::string name = the_case.name;
        name.resize(8, ' ');
        if (std::strcmp(the_case.ap, "0AD") == 0)
            INIT_SRC_PATH(&f, "   ", "  ", name.c_str(), 1);
        else
            INIT_FILE_ID(&f, "   ", the_case.ap, "01", name.c_str(), 1);
        f.stamp[0] = f.stamp[1] = 7;
        // No system directory or structure files in the test installation.
        f.open_flags = OF_OPTIONAL | OF_NO_SYSDIR | (the_case.mark ? uint32_t{OF_TEMP} : 0u);
    }
};

void describe(em* m, const std::string& name) {
    const bool with_file = declares(name);
    const uint32_t count = with_file ? AREAS : pdf::LAST;
    m->area_count = count;
    put_u32(m->hdr, em_hdr::area_count, count);
    m->hdr[em_hdr::share_level] = level_of(name);
    m->area_desc = new uint8_t[(count + 1) * area_desc::rec_size]();
    for (uint32_t i = 1; i <= count; ++i) {
        uint8_t* d = m->area_desc + i * area_desc::rec_size;
        put_u32(d, area_desc::index, i);
        if (i <= pdf::LAST || i == REC_AREA) {
            std::memcpy(d + area_desc::ap.off, "0LA", 3);
            put_u32(d, area_desc::size, i == REC_AREA ? REC : 1024);
            d[area_desc::type] = 2;
            continue;
        }
        std::memcpy(d + area_desc::ap.off, the_case.ap, 3);
        d[area_desc::kind] = the_case.kind;
        put_u32(d, area_desc::slot, 1);
        put_u32(d, area_desc::size, 64);
        d[area_desc::type] = 1;
        d[area_desc::share_mask] = 0x78;
    }
    if (!with_file)
        return;
    HeldFdb h;
    fdb cf;
    fdb_keys ck;
    INIT_EMFI_FDB(&cf, &ck);
    m->sub[EMS_CFI] = create_sub(&cf);
    fdb kf;
    INIT_EMKD_FDB(&kf);
    m->sub[EMS_KDB] = create_sub(&kf);
    fdb sf;
    INIT_EMSD_FDB(&sf);
    m->sub[EMS_SDB] = create_sub(&sf);
    std::vector<uint8_t> kd(kdb_rec::size), sd(sdb_rec::size);
    kdb_store(h.k.keys[0], kd.data());
    put_u32(kd.data(), kdb_rec::segs, 1);
    sdb_store(h.k.segs[0], sd.data());
    write_sub(m->sub[EMS_KDB], kd, true);
    write_sub(m->sub[EMS_SDB], sd, true);
    std::vector<uint8_t> rec(cfi_rec::size, 0);
    fdb_store(h.f, rec.data() + cfi_rec::fdb);
    put_u32(rec.data(), cfi_rec::kd_rec, 1);
    put_u16(rec.data(), cfi_rec::file_no, 1);
    put_u32(rec.data(), cfi_rec::rec_ano, 1000001);
    put_u32(rec.data(), cfi_rec::key_ano, the_case.kind * 1000000u + 1);
    put_u32(rec.data(), cfi_rec::key_area, FILE_AREA);
    put_u32(rec.data(), cfi_rec::rec_area, REC_AREA);
    put_u32(rec.data(), 116, 1);  // required: a failed open ends the process
    write_sub(m->sub[EMS_CFI], rec, false);
}

bool case_compiler(pl_cmpl_blk* pc) {
    em* m = pc->module;
    const std::string name = get_trimmed(pc->p->rec, pcb_rec::name);
    iiasm::Asm a;
    const iiasm::Label ep1 = a.here();
    a.emit(iiasm::Inst(OP_STEP, 4));
    a.emit(iiasm::END());
    fdb in;
    INIT_IN_FDB(&in);
    m->sub[EMS_INST] = create_sub(&in);
    for (const auto& r : a.inst_records())
        write_sub(m->sub[EMS_INST], r, false);
    fdb cn;
    INIT_EMCN_FDB(&cn);
    m->sub[EMS_CNST] = create_sub(&cn);
    for (const auto& r : a.cnst_records())
        write_sub(m->sub[EMS_CNST], r, true);
    for (int n = 1; n <= 11; ++n)
        put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    put_u32(m->hdr, em_hdr::evt_code, a.ref(ep1));
    describe(m, name);
    return true;
}

void run_step(ii_req* r, ii_state* s) {
    const std::string name = get_trimmed(r->p->rec, pcb_rec::name);
    if (auto it = the_case.step.find(name); it != the_case.step.end() && it->second)
        it->second(r->p);
    NEXT_INST(4, s->ip);
}

pi_dlf* dlf(pcb* p) { return p->area_count >= FILE_AREA ? reinterpret_cast<pi_dlf*>(p->areas[FILE_AREA]) : nullptr; }

// Writes a record (key and text) through the process's file area.
void put_rec(pcb* p, const std::string& text) {
    pi_dlf* d = dlf(p);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->open_req, nullptr) << "the start phase left the file closed";
    std::string r = text;
    r.resize(REC, ' ');
    std::memcpy(p->areas[REC_AREA], r.data(), REC);
    arb* a = d->open_req;
    a->rec = p->areas[REC_AREA];
    a->data_len = 0;
    a->flags = 0;
    EXPECT_EQ(fm_write(a), 1) << a->status;
}

// The records a request reads in key order, joined by "|".
std::string all_of(arb* a) {
    std::string out;
    uint8_t b[REC];
    vt::each_record(a, b, REC, [&] {
        std::string r(reinterpret_cast<char*>(b), REC);
        while (!r.empty() && r.back() == ' ')
            r.pop_back();
        out += (out.empty() ? "" : "|") + r;
    });
    return out.empty() ? "(empty)" : out;
}

// What a process sees through its file area.
std::string seen(pcb* p) {
    pi_dlf* d = dlf(p);
    if (d == nullptr || d->open_req == nullptr || fm_cur_strm(d->open_req) == nullptr)
        return "(closed)";
    return all_of(d->open_req);
}

// What the file of identity HELD (source application and version for a
// design file) holds at a scope; "(none)" when it does not exist there.
std::string at_scope(uint32_t scope, const char* src_ap = "   ", const char* src_ver = "  ") {
    HeldFdb h;
    std::memcpy(h.f.src_ap, src_ap, 3);
    std::memcpy(h.f.src_ver, src_ver, 2);
    h.f.scope = scope;
    if (FM_OPEN(&h.f, std::max<uint32_t>(scope, com->mark_scope), h.f.open_flags, 1, 15) != 1 || h.f.req == nullptr)
        return h.f.status == FM_ST_NOT_FOUND ? "(none)" : "(status " + std::to_string(h.f.status) + ")";
    std::string out = all_of(h.f.req);
    FM_CLOSE(h.f.req, 0);
    return out;
}

// Makes the file of that identity at a scope with these records.
void make_at(uint32_t scope, const char* src_ap, const char* src_ver, const std::vector<std::string>& recs) {
    HeldFdb h;
    std::memcpy(h.f.src_ap, src_ap, 3);
    std::memcpy(h.f.src_ver, src_ver, 2);
    h.f.scope = scope;
    ASSERT_EQ(FM_CREATE(&h.f, scope, 0, h.f.open_flags | OF_KEEP_OPEN, 15, 15), 1) << h.f.status;
    uint8_t b[REC];
    for (const std::string& r : recs) {
        std::string t = r;
        t.resize(REC, ' ');
        std::memcpy(b, t.data(), REC);
        h.f.req->rec = b;
        h.f.req->data_len = 0;
        h.f.req->flags = 0;
        ASSERT_EQ(fm_write(h.f.req), 1);
    }
    h.f.req->rec = nullptr;
    FM_CLOSE(h.f.req, 0);
}

uint32_t invoke(pcb* parent, const char* name, uint8_t type, bool new_level = false) {
    pt::Invoc c;
    c.ident("TST", "01", PT_SUBROUTINE, name).type(type);
    if (parent != nullptr) {
        // The database the invoked process resolves by.
        std::memcpy(parent->areas[pdf::SESSION] + pdf::cur_db.off, "TS1", 3);
        std::memcpy(parent->areas[pdf::DB] + pdf::req_db.off, "TS1", 3);
        c.parent(parent);
    }
    c.b[INVOC_NEW_LEVEL] = new_level ? 1 : 0;
    pi_exec(c.b);
    return c.status();
}

uint32_t pool_scope(const pcb* p) { return p->pool != nullptr ? p->pool->scope : 0; }

std::vector<std::string> shown;
void record_error(pcb*, const uint8_t* rec) { shown.emplace_back(reinterpret_cast<const char*>(rec), open_err_rec::size); }

struct Held : ::testing::Test {
    pt::Installation inst{files()};
    void (*saved_display)(pcb*, const uint8_t*) = nullptr;

    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        inst.start();
        ii_init();
        pl_init();
        pl_pc_cmpl = case_compiler;
        ii_install(OP_STEP, run_step, run_step, 4);
        std::memcpy(com->cur_db, "TS1", 3);
        the_case = Case{};
        saved_display = pi_err_display;
        pi_err_display = record_error;
        shown.clear();
    }
    void TearDown() override {
        pi_err_display = saved_display;
        ii_install(OP_STEP, ii_missing, ii_missing, 0);
        the_case = Case{};
        pl_release_all();
        pl_pc_cmpl = [](pl_cmpl_blk* pc) {
            put_u32(pc->module->hdr, em_hdr::state, PL_ST_CMPL_FAILED);
            return false;
        };
    }
};

// TOP owns the kind of HELD (it has no invoker) and writes K001.  SHARE,
// invoked at a sharing level that leaves it TOP's areas of the kind, sees
// TOP's file and writes K002 into it; OWN, whose level gives it its own
// areas of the kind, gets a file of its own, empty, at its own scope; TOP
// afterwards sees its record and SHARE's, not OWN's.  A file without the
// mark is the process's own in every case.
TEST_F(Held, AHeldFileIsSeenByTheProcessesSharingItsKindOnly) {
    struct Row {
        const char* name;
        uint8_t fkind;
        bool mark;
        const char* share_saw, *own_saw, *top_after;
    } rows[] = {
        {"in-memory, held", FDB_KIND_MEMORY, true, "K001TOP", "(empty)", "K001TOP|K002SHARE"},
        {"native, held", FDB_KIND_DISK, true, "K001TOP", "(empty)", "K001TOP|K002SHARE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        the_case = Case{};
        the_case.fkind = row.fkind;
        the_case.mark = row.mark;
        // RELATED at level 1 owns kinds 0 to 6, 9 and 10: kind 7 is TOP's.
        the_case.level = {{"SHARE", 1}, {"OWN", 0}};
        std::string share_saw, own_saw, top_after;
        pi_dlf* top_dlf = nullptr;
        pi_dlf* share_dlf = nullptr;
        uint32_t top_scope = 0, own_owner_scope = 0, own_scope = 0, share_state = 99;
        the_case.step["TOP"] = [&](pcb* p) {
            top_dlf = dlf(p);
            ASSERT_NE(top_dlf, nullptr);
            top_scope = pool_scope(p);
            EXPECT_EQ(top_dlf->owner_scope, top_scope);
            put_rec(p, "K001TOP");
            EXPECT_EQ(invoke(p, "SHARE", INV_RELATED), uint32_t{TRAP_NO_MAIN});
            EXPECT_EQ(invoke(p, "OWN", INV_RELATED), uint32_t{TRAP_NO_MAIN});
            top_after = seen(p);
        };
        the_case.step["SHARE"] = [&](pcb* p) {
            share_dlf = dlf(p);
            share_state = share_dlf != nullptr ? share_dlf->state : 98;
            share_saw = seen(p);
            put_rec(p, "K002SHARE");
        };
        the_case.step["OWN"] = [&](pcb* p) {
            own_saw = seen(p);
            own_owner_scope = dlf(p)->owner_scope;
            own_scope = pool_scope(p);
            put_rec(p, "K003OWN");
        };
        EXPECT_EQ(invoke(nullptr, "TOP", INV_RELATED), uint32_t{TRAP_NO_MAIN});
        EXPECT_EQ(share_saw, row.share_saw);
        EXPECT_EQ(own_saw, row.own_saw);
        EXPECT_EQ(top_after, row.top_after);
        EXPECT_EQ(share_dlf, top_dlf) << "SHARE binds TOP's file area";
        EXPECT_EQ(share_state, DLF_NONE) << "the start phase clears the state";
        EXPECT_EQ(own_owner_scope, own_scope);
        EXPECT_GT(own_scope, top_scope);
        EXPECT_EQ(at_scope(top_scope), "(none)") << "the file went with TOP's scope";
        EXPECT_TRUE(shown.empty());
        ASSERT_TRUE(pl_release_all());
    }
}

// A file area that a process sharing the kind binds first lies in the
// owner's record: the file is created at the owner's scope and outlives the
// process that made it, so a second process sharing the kind, started
// after the first ended, opens it again and finds its records; once the
// owner ends, the file is gone.
TEST_F(Held, AHeldFileLivesAsLongAsItsOwnersScope) {
    for (uint8_t fkind : {FDB_KIND_MEMORY, FDB_KIND_DISK}) {
        SCOPED_TRACE(fkind == FDB_KIND_MEMORY ? "in-memory" : "native");
        the_case = Case{};
        the_case.fkind = fkind;
        the_case.declares = {{"TOP", false}};
        the_case.level = {{"SHARE", 1}, {"SHARE2", 1}};
        uint32_t top_scope = 0, share_owner = 0, share_open = 0;
        std::string between, second_saw, inside_top;
        the_case.step["TOP"] = [&](pcb* p) {
            top_scope = pool_scope(p);
            EXPECT_EQ(invoke(p, "SHARE", INV_RELATED), uint32_t{TRAP_NO_MAIN});
            between = at_scope(top_scope);
            EXPECT_EQ(invoke(p, "SHARE2", INV_RELATED), uint32_t{TRAP_NO_MAIN});
            inside_top = at_scope(top_scope);
        };
        the_case.step["SHARE"] = [&](pcb* p) {
            share_owner = dlf(p)->owner_scope;
            share_open = dlf(p)->scope;
            put_rec(p, "K001FIRST");
        };
        the_case.step["SHARE2"] = [&](pcb* p) {
            second_saw = seen(p);
            put_rec(p, "K002SECOND");
        };
        EXPECT_EQ(invoke(nullptr, "TOP", INV_RELATED), uint32_t{TRAP_NO_MAIN});
        EXPECT_EQ(share_owner, top_scope) << "created at the owner's scope";
        EXPECT_GT(share_open, top_scope) << "opened at the sharer's own scope";
        EXPECT_EQ(between, "K001FIRST");
        EXPECT_EQ(second_saw, "K001FIRST");
        EXPECT_EQ(inside_top, "K001FIRST|K002SECOND");
        EXPECT_EQ(at_scope(top_scope), "(none)");
        EXPECT_TRUE(shown.empty());
        ASSERT_TRUE(pl_release_all());
    }
}

// A process invoked with the new-level flag owns every kind.  Where the
// sharing table alone would have left it its invoker's areas of the kind,
// it starts with a copy of its invoker's held file, every record, and what
// it writes there does not reach the invoker's file; where the table gives
// it its own areas anyway, its file starts empty.  Without a source file
// the copy ends quietly.
TEST_F(Held, ANewLevelCopiesItsInvokersHeldFile) {
    struct Row {
        const char* name;
        uint8_t level;
        bool top_declares;
        const char* newl_saw, *top_after;
    } rows[] = {
        {"table shares the kind: a copy", 1, true, "K001TOP|K002TOP", "K001TOP|K002TOP"},
        {"table owns the kind: no copy", 0, true, "(empty)", "K001TOP|K002TOP"},
        {"no source file: quietly empty", 1, false, "(empty)", "-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        the_case = Case{};
        the_case.level = {{"NEWL", row.level}};
        the_case.declares = {{"TOP", row.top_declares}};
        std::string newl_saw, newl_after, top_after = "-";
        the_case.step["TOP"] = [&](pcb* p) {
            if (row.top_declares) {
                put_rec(p, "K001TOP");
                put_rec(p, "K002TOP");
            }
            EXPECT_EQ(invoke(p, "NEWL", INV_RELATED, true), uint32_t{TRAP_NO_MAIN});
            if (row.top_declares)
                top_after = seen(p);
        };
        the_case.step["NEWL"] = [&](pcb* p) {
            newl_saw = seen(p);
            put_rec(p, "K003NEW");
            newl_after = seen(p);
        };
        EXPECT_EQ(invoke(nullptr, "TOP", INV_RELATED), uint32_t{TRAP_NO_MAIN});
        EXPECT_EQ(newl_saw, row.newl_saw);
        EXPECT_EQ(newl_after, std::string(row.newl_saw == std::string("(empty)") ? "" : std::string(row.newl_saw) + "|") +
                                  "K003NEW");
        EXPECT_EQ(top_after, row.top_after);
        EXPECT_TRUE(shown.empty());
        ASSERT_TRUE(pl_release_all());
    }
}

// A design file of "0AD" is copied from the file of the application that
// entry 7's one-shot design target names, once (the target is then
// blank), and afterwards from the session's data application of entry 9,
// at version "00" when that is a system application.
TEST_F(Held, ADesignFileIsCopiedFromTheOneShotTargetOnceThenFromTheSession) {
    the_case.ap = "0AD";
    the_case.declares = {{"TOP", false}};
    the_case.level = {{"NEWL", 1}, {"NEWL2", 1}, {"OWN", 1}};
    std::string first_abc, first_def, second_abc, second_def, target_after, system_saw;
    the_case.step["TOP"] = [&](pcb* p) {
        const uint32_t s = pool_scope(p);
        make_at(s, "ABC", "02", {"K001FROM-ABC"});
        make_at(s, "DEF", "03", {"K001FROM-DEF"});
        uint8_t* e7 = p->areas[pdf::RUN];
        std::memcpy(e7 + pdf::next_ap.off, "ABC", 3);
        std::memcpy(e7 + pdf::next_ver.off, "02", 2);
        uint8_t* e9 = p->areas[pdf::SESSION];
        std::memcpy(e9 + pdata::data_ap, "DEF", 3);
        std::memcpy(e9 + pdata::data_ver, "03", 2);
        EXPECT_EQ(invoke(p, "NEWL", INV_RELATED, true), uint32_t{TRAP_NO_MAIN});
        target_after = std::string(reinterpret_cast<const char*>(e7 + pdf::next_ap.off), 5);
        EXPECT_EQ(invoke(p, "NEWL2", INV_RELATED, true), uint32_t{TRAP_NO_MAIN});
        make_at(s, "0LA", "00", {"K001FROM-0LA"});
        std::memcpy(e9 + pdata::data_ap, "0LA", 3);
        std::memcpy(e9 + pdata::data_ver, "05", 2);
        EXPECT_EQ(invoke(p, "OWN", INV_RELATED, true), uint32_t{TRAP_NO_MAIN});
    };
    the_case.step["OWN"] = [&](pcb* p) { system_saw = at_scope(dlf(p)->owner_scope, "0LA", "00"); };
    the_case.step["NEWL"] = [&](pcb* p) {
        first_abc = at_scope(dlf(p)->owner_scope, "ABC", "02");
        first_def = at_scope(dlf(p)->owner_scope, "DEF", "03");
    };
    the_case.step["NEWL2"] = [&](pcb* p) {
        second_abc = at_scope(dlf(p)->owner_scope, "ABC", "02");
        second_def = at_scope(dlf(p)->owner_scope, "DEF", "03");
    };
    EXPECT_EQ(invoke(nullptr, "TOP", INV_RELATED), uint32_t{TRAP_NO_MAIN});
    EXPECT_EQ(first_abc, "K001FROM-ABC");
    EXPECT_EQ(first_def, "(none)");
    EXPECT_EQ(target_after, "     ");
    EXPECT_EQ(second_abc, "(none)");
    EXPECT_EQ(second_def, "K001FROM-DEF");
    EXPECT_EQ(system_saw, "K001FROM-0LA");
}

// A held file that cannot be created ends the process at its start through
// the start-phase error report with 300270: event point 1 never runs.
TEST_F(Held, AHeldFileThatCannotBeCreatedEndsTheProcess) {
    the_case.fkind = FDB_KIND_DISK;
    the_case.name = "BAD/NAME";
    bool ran = false;
    the_case.step["TOP"] = [&](pcb*) { ran = true; };
    EXPECT_EQ(invoke(nullptr, "TOP", INV_RELATED), uint32_t{TRAP_CANCEL});
    EXPECT_FALSE(ran);
    ASSERT_EQ(shown.size(), 1u);
    char t[open_err_rec::status_text.len];
    len_buf out{static_cast<uint16_t>(sizeof t), t};
    const std::string want(t, std::min<std::size_t>(la_xlate(300270, &out, nullptr), sizeof t));
    EXPECT_EQ(shown[0].substr(open_err_rec::status_text.off, want.size()), want);
    EXPECT_EQ(shown[0].substr(open_err_rec::file_name.off, 8), "BAD/NAME");
}

}  // namespace

namespace {

// A kept SUBPROCESS control block runs again with its file areas kept: a
// file its start opened at the level of the first run was closed when
// that level ended, and the second run's start opens it again instead of
// using the closed request.
TEST_F(Held, AKeptSubprocessOpensItsFilesAgainAtItsNextRun) {
    the_case.fkind = FDB_KIND_DISK;
    the_case.mark = false;
    the_case.declares = {{"TOP", false}};
    {
        HeldFdb h;
        std::memcpy(h.f.db, "TS1", 3);
        ASSERT_EQ(FM_CREATE(&h.f, com->sess_scope, 0, h.f.open_flags, 15, 15), 1) << h.f.status;
    }
    std::vector<std::string> saw;
    std::vector<pi_dlf*> areas;
    int run = 0;
    the_case.step["TOP"] = [&](pcb* p) {
        EXPECT_EQ(invoke(p, "KEPT", INV_SUBPROCESS), uint32_t{TRAP_NO_MAIN});
        EXPECT_EQ(invoke(p, "KEPT", INV_SUBPROCESS), uint32_t{TRAP_NO_MAIN});
    };
    the_case.step["KEPT"] = [&](pcb* p) {
        areas.push_back(dlf(p));
        saw.push_back(seen(p));
        put_rec(p, "K00" + std::to_string(++run) + "KEPT");
    };
    EXPECT_EQ(invoke(nullptr, "TOP", INV_RELATED), uint32_t{TRAP_NO_MAIN});
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0], areas[1]) << "the second run keeps the control block and its file area";
    EXPECT_EQ(saw, (std::vector<std::string>{"(empty)", "K001KEPT"}));
    HeldFdb h;
    std::memcpy(h.f.db, "TS1", 3);
    ASSERT_EQ(FM_OPEN(&h.f, com->mark_scope, h.f.open_flags, 1, 15), 1);
    EXPECT_EQ(all_of(h.f.req), "K001KEPT|K002KEPT");
    FM_CLOSE(h.f.req, 0);
    FM_SCRATCH(&h.f, h.f.open_flags);
    EXPECT_TRUE(shown.empty());
}

}  // namespace

namespace {

// A SUBPROCESS that owns the kind shares its invoker's process pool: its
// held file lies at that pool's scope and stays open from one run of the
// kept control block to the next, until the control block's data is freed
// with its invoker's family; the file goes with the invoker's scope.
TEST_F(Held, AKeptSubprocessOwnerKeepsItsHeldFileOpenBetweenRuns) {
    the_case.declares = {{"TOP", false}};
    std::vector<std::string> saw;
    std::vector<arb*> reqs;
    std::vector<uint32_t> owner_scopes;
    std::string top_saw;
    uint32_t top_scope = 0;
    int run = 0;
    the_case.step["TOP"] = [&](pcb* p) {
        top_scope = pool_scope(p);
        EXPECT_EQ(invoke(p, "KEPT", INV_SUBPROCESS), uint32_t{TRAP_NO_MAIN});
        EXPECT_EQ(invoke(p, "KEPT", INV_SUBPROCESS), uint32_t{TRAP_NO_MAIN});
        top_saw = at_scope(top_scope);
    };
    the_case.step["KEPT"] = [&](pcb* p) {
        reqs.push_back(dlf(p)->open_req);
        owner_scopes.push_back(dlf(p)->owner_scope);
        saw.push_back(seen(p));
        put_rec(p, "K00" + std::to_string(++run) + "KEPT");
    };
    EXPECT_EQ(invoke(nullptr, "TOP", INV_RELATED), uint32_t{TRAP_NO_MAIN});
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0], reqs[1]) << "one request for both runs";
    EXPECT_EQ(owner_scopes, (std::vector<uint32_t>{top_scope, top_scope}));
    EXPECT_EQ(saw, (std::vector<std::string>{"(empty)", "K001KEPT"}));
    EXPECT_EQ(top_saw, "K001KEPT|K002KEPT");
    EXPECT_EQ(at_scope(top_scope), "(none)");
    EXPECT_TRUE(shown.empty());
}

}  // namespace
