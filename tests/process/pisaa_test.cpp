// Shared application areas between assembled processes that invoke one
// another: which areas a child shares with its invoker, copies or gets
// fresh, by invocation type and sharing level; the new-level flag; a chained
// successor taking over its predecessor's records; the VORN_SAA_LOG lines.
//
// ROOT is a control block set up by the test with the same areas as the
// processes; it owns every kind, and the processes below it write what
// they see into areas of kind 12, which no invoked process owns, so that
// ROOT's blocks keep the observations after the processes are gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pirec.h"
#include "process/pisaa.h"
#include "process/pl.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/test_support.h"

namespace {

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n"
                            "record\nptype 6\nname \"TOP\"\nkeep 0\nstamp_day 9300\nstamp_hund 1\nmod1 1\nmod2 2\n"
                            "record\nptype 6\nname \"CHILD\"\nkeep 0\nstamp_day 9301\nstamp_hund 2\nmod1 1\nmod2 2\n"
                            "record\nptype 6\nname \"NEXT\"\nkeep 0\nstamp_day 9302\nstamp_hund 3\nmod1 1\nmod2 2\n"},
    };
    return f;
}

// The areas of every module: 1 to 17 the predefined fields (private);
// TESTED + k an area of kind k, slot 1; SAW + k (kind 12, slot 2 + k) what
// the invoked process found in TESTED + k; AFTER + k (kind 12, slot 15 + k)
// what TOP finds there once its child has run.
constexpr uint32_t TESTED = 18, SAW = 31, AFTER = 44, AREAS = 56;

// What the processes of a case do.
struct Case {
    uint8_t child_type = INV_SUBPROCESS;  // how TOP invokes its child
    uint8_t child_level = 0;              // the child's sharing level
    uint8_t top_level = 0;
    uint8_t mask = 0x78;                  // sharing mask of the tested areas
    bool successor = false;               // TOP chains NEXT instead of invoking CHILD
} the_case;

void describe_areas(em* m, uint8_t level) {
    m->area_count = AREAS;
    put_u32(m->hdr, em_hdr::area_count, AREAS);
    m->hdr[em_hdr::share_level] = level;
    m->area_desc = new uint8_t[(AREAS + 1) * area_desc::rec_size]();
    for (uint32_t i = 1; i <= AREAS; ++i) {
        uint8_t* d = m->area_desc + i * area_desc::rec_size;
        put_u32(d, area_desc::index, i);
        if (i < TESTED) {
            std::memcpy(d + area_desc::ap.off, "0LA", 3);
            put_u32(d, area_desc::size, 1024);
            d[area_desc::type] = 2;
            continue;
        }
        std::memcpy(d + area_desc::ap.off, "TST", 3);
        put_u32(d, area_desc::size, 4);
        d[area_desc::type] = 0;
        if (i < SAW) {
            d[area_desc::kind] = static_cast<uint8_t>(i - TESTED);
            put_u32(d, area_desc::slot, 1);
            d[area_desc::share_mask] = the_case.mask;
        } else {
            d[area_desc::kind] = 12;
            put_u32(d, area_desc::slot, i - SAW + 2);
        }
    }
}

arb* create_sub(fdb* f) {
    EXPECT_EQ(FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    return f->req;
}

void write(arb* a, std::vector<uint8_t> r, bool var) {
    a->rec = r.data();
    a->data_len = var ? static_cast<uint16_t>(r.size()) : 0;
    a->flags = 0;
    ASSERT_EQ(fm_write(a), 1) << a->status;
    a->rec = nullptr;
}

void move(iiasm::Asm& a, uint32_t to, uint32_t from) {
    iiasm::load_area(a, 1, to, 0);
    iiasm::load_area(a, 2, from, 0);
    a.emit(iiasm::MOVE_CHAR(4));
}
// TOP puts "TOP!" into each tested area, hands the session's database on,
// invokes CHILD (or chains NEXT) and notes what it finds afterwards.  CHILD
// and NEXT note what they find and put their own mark there.
bool case_compiler(pl_cmpl_blk* pc) {
    em* m = pc->module;
    const std::string name = get_trimmed(pc->p->rec, pcb_rec::name);
    iiasm::Asm a;
    const iiasm::Label ep1 = a.here();
    if (name == "TOP") {
        for (uint32_t k = 0; k <= 12; ++k)
            iiasm::put_text(a, TESTED + k, "TOP!");
        // The database a SUBPROCESS's predefined fields do not get from
        // the set-up, which its RELATED and DETACHED children resolve by.
        iiasm::put_text(a, pdf::SESSION, "TS1");
        iiasm::put_text(a, pdf::DB, "TS1", static_cast<uint32_t>(pdf::req_db.off));
        a.emit(iiasm::Inst(OP_INVOC, 52)
                   .u8(8, PT_SUBROUTINE)
                   .text(9, "TST", 3)
                   .text(12, the_case.successor ? "NEXT" : "CHILD", 30)
                   .u8(42, the_case.successor ? uint8_t{INV_RELATED} : the_case.child_type)
                   .u8(43, the_case.successor ? '1' : '0')
                   .u8(44, 0));
        for (uint32_t k = 0; k <= 12; ++k)
            move(a, AFTER + k, TESTED + k);
    } else {
        for (uint32_t k = 0; k <= 12; ++k) {
            move(a, SAW + k, TESTED + k);
            iiasm::put_text(a, TESTED + k, name == "NEXT" ? "NXT!" : "CHD!");
        }
    }
    a.emit(iiasm::END());
    fdb in;
    INIT_IN_FDB(&in);
    m->sub[EMS_INST] = create_sub(&in);
    for (const auto& r : a.inst_records())
        write(m->sub[EMS_INST], r, false);
    fdb cn;
    INIT_EMCN_FDB(&cn);
    m->sub[EMS_CNST] = create_sub(&cn);
    for (const auto& r : a.cnst_records())
        write(m->sub[EMS_CNST], r, true);
    for (int n = 1; n <= 11; ++n)
        put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    put_u32(m->hdr, em_hdr::evt_code, a.ref(ep1));
    describe_areas(m, name == "TOP" ? the_case.top_level : the_case.child_level);
    return true;
}

std::string text4(const uint8_t* p) {
    std::string s(reinterpret_cast<const char*>(p), 4);
    return s == std::string(4, '\0') ? "...." : s;
}

struct SaaRun : ::testing::Test {
    pt::Installation inst{files()};
    vt::TempDir logs;
    std::string log_path = logs.file("saa.log");
    std::unique_ptr<vt::ScopedEnv> env;
    pcb root;
    em root_em;

    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        env = std::make_unique<vt::ScopedEnv>("VORN_SAA_LOG", log_path);
        inst.start();
        ii_init();
        pl_init();
        pl_pc_cmpl = case_compiler;
        std::memcpy(com->cur_db, "TS1", 3);
    }
    void TearDown() override {
        pi_del_family(get_u32(root.rec, pcb_rec::family), 1);
        pi_release_data(&root);
        delete[] root_em.area_desc;
        root_em.area_desc = nullptr;
        pl_release_all();
        pl_pc_cmpl = [](pl_cmpl_blk* pc) {
            put_u32(pc->module->hdr, em_hdr::state, PL_ST_CMPL_FAILED);
            return false;
        };
    }
    // ROOT with the processes' areas, every tested area "ROOT".
    void set_up_root() {
        put_text(root.rec, pcb_rec::ap, "TST");
        put_text(root.rec, pcb_rec::ver, "01");
        root.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        put_text(root.rec, pcb_rec::name, "ROOT");
        put_text(root.rec, pcb_rec::lang, "");
        root.rec[pcb_rec::inv_type] = INV_DETACHED;
        // A family of its own, apart from the families pi_exec numbers.
        put_u32(root.rec, pcb_rec::family, 999);
        std::memcpy(root.rec + pcb_rec::invoc, root.rec + pcb_rec::ap.off, 36);
        std::memcpy(root_em.hdr + em_hdr::ap.off, "TST", 3);
        std::memcpy(root_em.hdr + em_hdr::ver.off, "01", 2);
        describe_areas(&root_em, 0);
        root.module = &root_em;
        pi_setup_areas(&root, com->proc_scope, com->subproc_scope);
        for (uint32_t k = 0; k <= 12; ++k)
            std::memcpy(root.areas[TESTED + k], "ROOT", 4);
        std::memcpy(root.areas[pdf::SESSION], "TS1", 3);
        std::memcpy(root.areas[pdf::DB] + pdf::req_db.off, "TS1", 3);
    }
    // Runs TOP under ROOT, invoked with the type.
    uint32_t run_top(uint8_t inv_type) {
        pt::Invoc c;
        c.ident("TST", "01", PT_SUBROUTINE, "TOP").type(inv_type).parent(&root);
        pi_exec(c.b);
        return c.status();
    }
    std::string row(uint32_t first) {
        std::string s;
        for (uint32_t k = 0; k <= 12; ++k)
            s += (k ? " " : "") + text4(root.areas[first + k]);
        return s;
    }
};

// For each kind, what CHILD found in the area TOP had just set ("TOP!":
// the block is TOP's or a copy of it, "....": a fresh block) and what TOP
// found there after CHILD had run ("CHD!": the block is shared).  S is a
// shared block, C an own copy, F an own fresh block.
TEST_F(SaaRun, ChildSharesCopiesOrGetsFreshByTypeAndLevel) {
    struct Row {
        const char* name;
        uint8_t type, level, mask;
        const char* kinds;  // kind 0 first
    } rows[] = {
        {"SUBPROCESS level 0", INV_SUBPROCESS, 0, 0x78, "CCCCSCCCSCCCS"},
        {"SUBPROCESS level 1", INV_SUBPROCESS, 1, 0x78, "CCCSSCCSSCCSS"},
        {"SUBPROCESS level 2", INV_SUBPROCESS, 2, 0x78, "CCSSSCSSSCSSS"},
        {"RELATED level 0", INV_RELATED, 0, 0x78, "CCCCCCCCSCCCS"},
        {"RELATED level 1", INV_RELATED, 1, 0x78, "CCCCCCCSSCCSS"},
        {"RELATED level 2", INV_RELATED, 2, 0x78, "CCCCCCSSSCSSS"},
        {"DETACHED level 0", INV_DETACHED, 0, 0x78, "CCCCCCCCCCCCS"},
        {"DETACHED level 1", INV_DETACHED, 1, 0x78, "CCCCCCCCCCCSS"},
        {"DETACHED level 2", INV_DETACHED, 2, 0x78, "CCCCCCCCCCSSS"},
        // Handed down but outside the level mask: the own block starts
        // as the area's initial value.
        {"SUBPROCESS, mask outside the level mask", INV_SUBPROCESS, 0, 0x70, "FFFFSFFFSFFFS"},
        // Within the level mask but not the invocation mask: never handed
        // down.
        {"SUBPROCESS, mask outside the invocation mask", INV_SUBPROCESS, 0, 0x08, "FFFFSFFFSFFFS"},
        {"DETACHED level 0, 0x20 outside its invocation mask 0x40", INV_DETACHED, 0, 0x28, "FFFFFFFFFFFFS"},
        {"DETACHED level 2, 0x44 within both masks", INV_DETACHED, 2, 0x44, "CCCCCCCCCCSSS"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        the_case = Case{};
        the_case.child_type = r.type;
        the_case.child_level = r.level;
        the_case.mask = r.mask;
        set_up_root();
        // TOP itself is a SUBPROCESS of ROOT at level 0: it owns every kind
        // but 4, 8 and 12, which stay ROOT's.
        EXPECT_EQ(run_top(INV_SUBPROCESS), uint32_t{TRAP_NO_MAIN});
        std::string saw, after;
        for (uint32_t k = 0; k <= 12; ++k) {
            const char kind = r.kinds[k];
            saw += (k ? " " : "") + std::string(kind == 'F' ? "...." : "TOP!");
            after += (k ? " " : "") + std::string(kind == 'S' ? "CHD!" : "TOP!");
        }
        EXPECT_EQ(row(SAW), saw);
        EXPECT_EQ(row(AFTER), after);
        for (uint8_t kind = 0; kind <= 12; ++kind)
            EXPECT_EQ(pi_shr_own(r.type, r.level, kind) == 1, r.kinds[kind] != 'S') << int{kind};
        // The kinds TOP does not own are ROOT's blocks: TOP's and, where it
        // shared them, CHILD's marks show in ROOT.
        EXPECT_EQ(text4(root.areas[TESTED + 4]), r.kinds[4] == 'S' ? "CHD!" : "TOP!");
        EXPECT_EQ(text4(root.areas[TESTED + 12]), "CHD!");
        EXPECT_EQ(text4(root.areas[TESTED + 0]), "ROOT") << "TOP owns kind 0";
        pi_del_family(get_u32(root.rec, pcb_rec::family), 1);
        pi_release_data(&root);
        delete[] root_em.area_desc;
        root_em.area_desc = nullptr;
        root = pcb{};
        ASSERT_TRUE(pl_release_all()) << "the next row compiles its modules afresh";
    }
    EXPECT_EQ(pi_inv_mask(INV_SUBPROCESS), 0x70);
    EXPECT_EQ(pi_inv_mask(INV_RELATED), 0x60);
    EXPECT_EQ(pi_inv_mask(INV_DETACHED), 0x40);
    EXPECT_EQ(pi_level_mask(0), 0x08);
    EXPECT_EQ(pi_level_mask(1), 0x0C);
    EXPECT_EQ(pi_level_mask(2), 0x0E);
}

// A process invoked with the new-level flag owns every kind, kind 12 too,
// and inherits nothing: all its blocks are fresh and its invoker's stay.
// Each shared-area block is labelled with its application and slot; the
// label stays with the block and goes when the owner's release frees it.
TEST_F(SaaRun, SharedBlocksAreLabelledWithTheirApplicationAndSlot) {
    set_up_root();
    std::vector<uint32_t> handles;
    for (int kind = 0; kind <= 12; ++kind) {
        SCOPED_TRACE(kind);
        std::vector<saa_record> recs = pi_saa_owned(&root, kind);
        ASSERT_EQ(recs.size(), 1u);
        const uint32_t h = get_u32(saa_entry(recs[0], 1), saa_ent::cur);
        ASSERT_NE(pi_saa_block(h), nullptr);
        EXPECT_EQ(pi_saa_block(h), root.areas[TESTED + kind]);
        ASSERT_NE(pi_saa_block_label(h), nullptr);
        EXPECT_STREQ(pi_saa_block_label(h), "AREA: TST:1");
        handles.push_back(h);
    }
    EXPECT_EQ(pi_saa_block_label(0), nullptr);
    pi_release_data(&root);
    for (uint32_t h : handles)
        EXPECT_EQ(pi_saa_block_label(h), nullptr) << "a freed block has no label";
    delete[] root_em.area_desc;
    root_em.area_desc = nullptr;
    root = pcb{};
}

TEST_F(SaaRun, NewLevelOwnsEveryKindAndInheritsNothing) {
    the_case = Case{};
    set_up_root();
    pt::Invoc c;
    c.ident("TST", "01", PT_SUBROUTINE, "CHILD").type(INV_SUBPROCESS).parent(&root);
    c.b[INVOC_NEW_LEVEL] = 1;
    pi_exec(c.b);
    EXPECT_EQ(c.status(), uint32_t{TRAP_NO_MAIN});
    EXPECT_EQ(row(TESTED), "ROOT ROOT ROOT ROOT ROOT ROOT ROOT ROOT ROOT ROOT ROOT ROOT ROOT");
    EXPECT_EQ(row(SAW), ".... .... .... .... .... .... .... .... .... .... .... .... ....")
        << "its kind-12 areas are its own, not ROOT's";
    // Without the flag the same child shares kinds 4, 8 and 12 with ROOT.
    c.b[INVOC_NEW_LEVEL] = 0;
    pi_exec(c.b);
    EXPECT_EQ(c.status(), uint32_t{TRAP_NO_MAIN});
    EXPECT_EQ(row(TESTED), "ROOT ROOT ROOT ROOT CHD! ROOT ROOT ROOT CHD! ROOT ROOT ROOT CHD!");
}

// TOP, RELATED to ROOT at level 0, owns kinds 0 to 7 and 9 to 11 and chains
// NEXT (RELATED, level 2, which owns 0 to 5 and 9).  NEXT takes TOP's
// records of kinds 6, 7, 10 and 11 over (re-keyed, no record made for it)
// and makes its own of the others from TOP's blocks handed down; either
// way it finds TOP's values.  Kinds 8 and 12 stay ROOT's.
TEST_F(SaaRun, SuccessorTakesOverItsPredecessorsRecords) {
    the_case = Case{};
    the_case.successor = true;
    the_case.top_level = 0;
    the_case.child_level = 2;
    set_up_root();
    EXPECT_EQ(run_top(INV_RELATED), uint32_t{TRAP_NO_MAIN});
    EXPECT_EQ(row(SAW), "TOP! TOP! TOP! TOP! TOP! TOP! TOP! TOP! TOP! TOP! TOP! TOP! TOP!");
    EXPECT_EQ(row(AFTER), ".... .... .... .... .... .... .... .... .... .... .... .... ....")
        << "TOP's event point 1 ends at the chain";
    EXPECT_EQ(text4(root.areas[TESTED + 8]), "NXT!");
    EXPECT_EQ(text4(root.areas[TESTED + 12]), "NXT!");

    // The log: ROOT's records made by get_saa (kind 12 with its 27 slots),
    // TOP's, then NEXT's own records made by inherit_saa for the kinds it
    // owns, and none for the kinds it took over.
    const std::string log = vt::read_file(log_path);
    auto line = [](int lk, int kind, const char* owner, int cnt) {
        char b[128];
        std::snprintf(b, sizeof b, "(%d)%d TST 01 TST %-30.30s - cnt = %d\n", lk, kind, owner, cnt);
        return std::string(b);
    };
    std::string want;
    for (int k = 0; k <= 12; ++k)
        want += line(2, k, "ROOT", k == 12 ? 27 : 1);
    std::string top;
    for (int k = 0; k <= 11; ++k)
        if (k != 8)
            top += line(1, k, "TOP", 1);
    want += top;
    for (int k : {0, 1, 2, 3, 4, 5, 9})
        want += line(1, k, "NEXT", 1);
    EXPECT_EQ(log, want);
}

}  // namespace

namespace {

// get_saa on its own: a record made with the slots its module declares,
// grown (old entries kept, new ones zero) when a module declares more, the
// version and slots of a compiled application record, and a module whose
// compiled applications lack the application refused.
struct GetSaa : ::testing::Test {
    pt::Installation inst{{}};
    vt::TempDir logs;
    std::string log_path = logs.file("saa.log");
    std::unique_ptr<vt::ScopedEnv> env;
    pcb owner;
    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        env = std::make_unique<vt::ScopedEnv>("VORN_SAA_LOG", log_path);
        inst.start();
        com->detached = 1;
        put_text(owner.rec, pcb_rec::ap, "TST");
        put_text(owner.rec, pcb_rec::name, "OWNER");
        owner.saa_owner[0] = &owner;  // it owns kind 0
    }
    void TearDown() override { pi_release_data(&owner); }
};

// A module of application TST version 01 with one area of kind 0 at `slot`.
struct SlotModule {
    em m;
    explicit SlotModule(uint32_t slot) {
        std::memcpy(m.hdr + em_hdr::ver.off, "01", 2);
        m.area_count = 1;
        m.area_desc = new uint8_t[2 * area_desc::rec_size]();
        uint8_t* d = m.area_desc + area_desc::rec_size;
        std::memcpy(d + area_desc::ap.off, "TST", 3);
        put_u32(d, area_desc::slot, slot);
        put_u32(d, area_desc::index, 1);
        put_u32(d, area_desc::size, 4);
    }
    ~SlotModule() {
        delete[] m.area_desc;
        if (m.sub[EMS_CAP] != nullptr)
            fm__close(m.sub[EMS_CAP]);
    }
};

struct saa_call {
    em* m;
    pcb* owner;
    saa_record got;
};
void call_get_saa(void* arg) {
    auto* c = static_cast<saa_call*>(arg);
    c->got = get_saa(c->m, "TST", c->owner, 0);
}

TEST_F(GetSaa, MadeGrownAndVersionedByTheCompiledApplication) {
    SlotModule one(1);
    saa_record r = get_saa(&one.m, "TST", &owner, 0);
    ASSERT_EQ(r.size(), saa_rec::size_of(1));
    EXPECT_EQ(get_u32(r.data(), saa_rec::owner), pi_pcb_handle(&owner));
    EXPECT_EQ(saa_count(r), 1u);
    EXPECT_EQ(get_text(r.data(), saa_rec::ap), "TST");
    EXPECT_EQ(get_text(r.data(), saa_rec::ver), "01");
    const uint32_t block = pi_saa_new_block(4);
    put_u32(saa_entry(r, 1), saa_ent::cur, block);
    saa_entry(r, 1)[saa_ent::mask] = 0x48;
    pi_saa_put(0, r);
    EXPECT_EQ(get_saa(&one.m, "TST", &owner, 0), r) << "found again, unchanged";

    SlotModule three(3);
    saa_record g = get_saa(&three.m, "TST", &owner, 0);
    ASSERT_EQ(g.size(), saa_rec::size_of(3));
    EXPECT_EQ(saa_count(g), 3u);
    EXPECT_EQ(get_u32(saa_entry(g, 1), saa_ent::cur), block) << "the old entries are kept";
    EXPECT_EQ(saa_entry(g, 1)[saa_ent::mask], 0x48);
    for (uint32_t s : {2u, 3u})
        EXPECT_EQ(std::string(reinterpret_cast<char*>(saa_entry(g, s)), saa_ent::size), std::string(16, '\0')) << s;
    ASSERT_EQ(pi_saa_owned(&owner, 0).size(), 1u) << "the grown record replaces the old one";

    // A compiled application record gives the version (07) and the slots
    // (5 of kind 0): another record.
    SlotModule cap(1);
    fdb f;
    static fdb_keys k;
    INIT_EMAP_FDB(&f, &k);
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    cap.m.sub[EMS_CAP] = f.req;
    std::vector<uint8_t> rec(132, 0);
    std::memcpy(rec.data(), "TST07", 5);
    put_u32(rec.data(), 80, 5);  // the highest slot of kind 0
    f.req->rec = rec.data();
    f.req->flags = 0;
    ASSERT_EQ(fm_write(f.req), 1);
    f.req->rec = nullptr;
    saa_record v = get_saa(&cap.m, "TST", &owner, 0);
    EXPECT_EQ(get_text(v.data(), saa_rec::ver), "07");
    EXPECT_EQ(saa_count(v), 5u);
    EXPECT_EQ(pi_saa_owned(&owner, 0).size(), 2u);

    // Without a compiled application record of TST the record cannot be had.
    PROTO_FULL(f.req, 0, rec.data());
    f.req->flags = AF_EXACT | AF_HOLD;
    ASSERT_EQ(fm_read(f.req), 1);
    ASSERT_EQ(fm_del(f.req), 1);
    f.req->rec = nullptr;
    saa_call c{&cap.m, &owner, {}};
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, call_get_saa, &c, nullptr), uint32_t{TRAP_ABORT});
    EXPECT_TRUE(c.got.empty());
    EXPECT_STREQ(ut_dbg, "get_saa() - bad ap id");

    EXPECT_EQ(vt::read_file(log_path),
              "(2)0 TST 01 TST OWNER                          - cnt = 1\n"
              "(3)0 TST 01 TST OWNER                          - cnt = 3\n"
              "(2)0 TST 07 TST OWNER                          - cnt = 5\n");

    // The owner's release deletes its records and frees their blocks.
    pi_release_data(&owner);
    EXPECT_TRUE(pi_saa_owned(&owner, 0).empty());
    EXPECT_EQ(pi_saa_block(block), nullptr) << "a freed block's handle names nothing";
}

}  // namespace

namespace {

// A reused SUBPROCESS control block keeps its own records between runs;
// when its invoker's record of a kind has grown meanwhile, the next run's
// inheritance grows the process's own record to the same count (log line
// kind 0), the entries it had kept.
TEST_F(SaaRun, InheritanceGrowsAnOwnRecordToItsInvokersCount) {
    the_case = Case{};
    set_up_root();
    pt::Invoc c;
    c.ident("TST", "01", PT_SUBROUTINE, "CHILD").type(INV_SUBPROCESS).parent(&root);
    pi_exec(c.b);
    ASSERT_EQ(c.status(), uint32_t{TRAP_NO_MAIN});
    SlotModule three(3);
    ASSERT_EQ(saa_count(get_saa(&three.m, "TST", &root, 0)), 3u);
    pi_exec(c.b);
    ASSERT_EQ(c.status(), uint32_t{TRAP_NO_MAIN});
    const std::string log = vt::read_file(log_path);
    const std::string grown = "(0)0 TST 01 TST CHILD                          - cnt = 3\n";
    EXPECT_NE(log.find("(1)0 TST 01 TST CHILD                          - cnt = 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(3)0 TST 01 TST ROOT                           - cnt = 3\n"), std::string::npos) << log;
    ASSERT_NE(log.find(grown), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - grown.size()), grown) << "the last line: nothing else was made";
}

}  // namespace
