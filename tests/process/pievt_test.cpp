// The process side of file event code: the event process of a file is set
// up at the first counted open, keeps its data areas between the event
// points of the reads, hands them to the file manager's save areas and
// gets them back, and ends at the last close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/fmevt.h"
#include "files/fmproc.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pievt.h"
#include "process/pl.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint16_t REC = 20;
constexpr uint32_t NOW = 1, BEFORE = 2, RECORD = 3, AREAS = 3;

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\n"},
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n"
                            "record\nptype 12\nname \"ORDERS\"\nkeep 0\nstamp_day 9100\nstamp_hund 1\nmod1 1\nmod2 2\n"},
    };
    return f;
}

int compiles = 0;
std::vector<std::string> compiled_names;

arb* create_sub(fdb* f) {
    EXPECT_EQ(FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    return f->req;
}

void write(arb* a, std::vector<uint8_t> r, bool var) {
    a->rec = r.data();
    a->data_len = var ? static_cast<uint16_t>(r.size()) : 0;
    a->flags = 0;
    ASSERT_EQ(fm_write(a), 1);
    a->rec = nullptr;
}

// The event code of ORDERS: event point 1 puts "ONE" into NOW; each read
// (event point 3) moves NOW into BEFORE, then "TWO" into NOW and "SEEN" into
// the first bytes of the record it was given; before an update (event
// point 4) NOW is moved into BEFORE.  Both NOW and BEFORE are
// shared data areas the event process owns; RECORD is the file's record
// area, named by the module's compiled file record of ORDERS.
bool event_compiler(pl_cmpl_blk* pc) {
    ++compiles;
    compiled_names.push_back(get_text(pc->p->rec, pcb_rec::name));
    em* m = pc->module;
    iiasm::Asm a;
    const iiasm::Label ep1 = a.here();
    iiasm::load_area(a, 1, NOW, 0);
    iiasm::load_cnst(a, 2, "ONE");
    a.emit(iiasm::MOVE_CHAR(3));
    a.emit(iiasm::END());
    const iiasm::Label ep3 = a.here();
    iiasm::load_area(a, 1, BEFORE, 0);
    iiasm::load_area(a, 2, NOW, 0);
    a.emit(iiasm::MOVE_CHAR(3));
    iiasm::load_area(a, 1, NOW, 0);
    iiasm::load_cnst(a, 2, "TWO");
    a.emit(iiasm::MOVE_CHAR(3));
    iiasm::load_area(a, 1, RECORD, 0);
    iiasm::load_cnst(a, 2, "SEEN");
    a.emit(iiasm::MOVE_CHAR(4));
    a.emit(iiasm::END());
    const iiasm::Label ep4 = a.here();
    iiasm::load_area(a, 1, BEFORE, 0);
    iiasm::load_area(a, 2, NOW, 0);
    a.emit(iiasm::MOVE_CHAR(3));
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
    // The compiled file record of ORDERS: its descriptor and record area.
    fdb ff;
    static fdb_keys fk;
    INIT_EMFI_FDB(&ff, &fk);
    m->sub[EMS_CFI] = create_sub(&ff);
    std::vector<uint8_t> cfi(ff.rec_len, 0);
    fdb orders;
    INIT_FDB(&orders, FDB_KIND_MEMORY, REC, 0, nullptr, 0);
    INIT_FILE_ID(&orders, "XYZ", "TST", "01", "ORDERS  ", 1);
    fdb_store(orders, cfi.data() + cfi_rec::fdb);
    put_u16(cfi.data(), cfi_rec::file_no, 1);
    put_u32(cfi.data(), cfi_rec::rec_area, RECORD);
    write(m->sub[EMS_CFI], cfi, false);
    for (int n = 1; n <= 11; ++n)
        put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    put_u32(m->hdr, em_hdr::evt_code, a.ref(ep1));
    put_u32(m->hdr, em_hdr::evt_code + 4 * 2, a.ref(ep3));
    put_u32(m->hdr, em_hdr::evt_code + 4 * 3, a.ref(ep4));
    m->area_count = AREAS;
    put_u32(m->hdr, em_hdr::area_count, AREAS);
    m->area_desc = new uint8_t[(AREAS + 1) * area_desc::rec_size]();
    for (uint32_t i = 1; i <= AREAS; ++i) {
        uint8_t* d = m->area_desc + i * area_desc::rec_size;
        put_u32(d, area_desc::index, i);
        put_u32(d, area_desc::size, i == RECORD ? REC : 3);
        d[area_desc::type] = i == RECORD ? 1 : 0;  // NOW and BEFORE shared data, RECORD the file's area
        d[area_desc::kind] = 0;
        std::memcpy(d + area_desc::ap.off, "TST", 3);
        put_u32(d, area_desc::slot, i);
    }
    return true;
}

struct FileEventProcess : ::testing::Test {
    pt::Installation inst{files()};
    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        inst.start();
        com->detached = 1;
        ii_init();
        pl_init();
        compiles = 0;
        compiled_names.clear();
        pl_pc_cmpl = event_compiler;
        pi_register_calls();
        fdb f;
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, keys_, 1);
        init_sdb_func(&s_[0], 1, 0, 4, 1, '+');
        INIT_KDB(&keys_[0], 0, '+', 0, &s_[0], 1);
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, keys_, 1);
        INIT_FILE_ID(&f, "XYZ", "TST", "01", "ORDERS  ", 1);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_OPTIONAL | OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1)
            << f.status;
        keeper_ = f.req;
        for (const char* k : {"AAAA", "BBBB"}) {
            uint8_t rec[REC];
            std::memset(rec, ' ', REC);
            std::memcpy(rec, k, 4);
            keeper_->rec = rec;
            keeper_->flags = 0;
            ASSERT_EQ(fm_write(keeper_), 1);
        }
        keeper_->rec = nullptr;
        // The keeper does not count as an open of a process.
        lfb* kl = fm_cur_strm(keeper_)->file;
        if (kl->counted) {
            kl->counted = 0;
            --kl->phys->open_count;
        }
    }
    void TearDown() override {
        fm_proc = fm_proc_defaults();
        fm_evt = fm_evt_default_ops();
        pl_release_all();
        pl_pc_cmpl = [](pl_cmpl_blk* pc) {
            put_u32(pc->module->hdr, em_hdr::state, PL_ST_CMPL_FAILED);
            return false;
        };
    }
    arb* open() {
        fdb f;
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, keys_, 1);
        INIT_FILE_ID(&f, "XYZ", "TST", "01", "ORDERS  ", 1);
        if (FM_OPEN(&f, com->sess_scope, OF_OPTIONAL | OF_NO_SYSDIR | OF_EVENTS, 15, 15) != 1)
            return nullptr;
        return f.req;
    }
    std::string read(arb* a, const char* key, uint32_t flags = AF_EXACT) {
        std::memset(buf_, ' ', REC);
        std::memcpy(buf_, key, 4);
        a->rec = buf_;
        a->key_no = 0;
        a->flags = flags;
        const int ok = fm_read(a);
        a->rec = nullptr;
        return ok == 1 ? std::string(reinterpret_cast<char*>(buf_), REC) : "status " + std::to_string(a->status);
    }
    static pcb* event_pcb(arb* a) {
        auto* e = static_cast<fm_evt_pcb*>(fm_cur_pfb(a)->event_pcb);
        return e != nullptr ? static_cast<pcb*>(e->module) : nullptr;
    }
    static std::string area(pcb* p, uint32_t i) { return std::string(reinterpret_cast<char*>(p->areas[i]), 3); }

    arb* keeper_ = nullptr;
    kdb keys_[1];
    sdb s_[1];
    uint8_t buf_[REC];
};

std::string padded(const std::string& s) { return s + std::string(REC - s.size(), ' '); }

// The data an event point leaves is there at the next: event point 1 sets
// NOW, the first read sees it, the second read sees what the first left.
TEST_F(FileEventProcess, EventProcessKeepsItsDataBetweenEvents) {
    arb* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(compiles, 1);
    EXPECT_EQ(compiled_names[0], "ORDERS" + std::string(24, ' ')) << "the file's own type-12 process";
    pcb* p = event_pcb(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->module->cur, p);
    EXPECT_EQ(area(p, NOW), "ONE");
    EXPECT_EQ(read(a, "AAAA"), padded("SEEN")) << "the read's event point worked on the record it was given";
    EXPECT_EQ(area(p, BEFORE), "ONE");
    EXPECT_EQ(area(p, NOW), "TWO");
    std::memcpy(p->areas[NOW], "SIX", 3);
    EXPECT_EQ(read(a, "BBBB"), padded("SEEN"));
    EXPECT_EQ(area(p, BEFORE), "SIX") << "the second read saw what was left after the first";
    EXPECT_EQ(event_pcb(a), p) << "one event process for every event of the file";
    em* m = p->module;
    ASSERT_EQ(FM_CLOSE(a, 0), 1);
    EXPECT_EQ(m->cur, nullptr) << "the module no longer points at the freed process";
    EXPECT_EQ(get_u32(m->hdr, em_hdr::use_count), 0u);
}

// The file manager's copies of the event process's data: the shared data
// blocks it owns, in order, never its file areas; a stored copy loaded
// back puts the blocks as they were.
TEST_F(FileEventProcess, StoredDataComesBackWhole) {
    arb* a = open();
    ASSERT_NE(a, nullptr);
    auto* e = static_cast<fm_evt_pcb*>(fm_cur_pfb(a)->event_pcb);
    ASSERT_NE(e, nullptr);
    pcb* p = event_pcb(a);
    std::memcpy(p->areas[BEFORE], "BEF", 3);
    ASSERT_EQ(fm_evt.data_size(e), 6u) << "NOW and BEFORE; the record area is a file area";
    uint8_t saved[6];
    fm_evt.store_data(e, saved, sizeof saved);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(saved), 6), "ONEBEF");
    std::memcpy(p->areas[NOW], "XXX", 3);
    std::memcpy(p->areas[BEFORE], "YYY", 3);
    fm_evt.load_data(e, saved, sizeof saved);
    EXPECT_EQ(area(p, NOW), "ONE");
    EXPECT_EQ(area(p, BEFORE), "BEF");
    uint16_t len = 0;
    EXPECT_EQ(fm_evt.rec_area(e, &len), p->areas[RECORD]);
    EXPECT_EQ(len, REC);
    EXPECT_EQ(fm_evt.has_point(e, 1), 1);
    EXPECT_EQ(fm_evt.has_point(e, 3), 1);
    EXPECT_EQ(fm_evt.has_point(e, 4), 1);
    EXPECT_EQ(fm_evt.has_point(e, 5), 0) << "no code after the update";
    ASSERT_EQ(FM_CLOSE(a, 0), 1);
}

// A held read leaves the event process's data in the stream's save area;
// the update of that record gets it back before its event point runs,
// whatever other events did to the data in between.
TEST_F(FileEventProcess, UpdateSeesTheDataOfItsHeldRead) {
    arb* a = open();
    ASSERT_NE(a, nullptr);
    pcb* p = event_pcb(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(read(a, "AAAA", AF_EXACT | AF_HOLD), padded("SEEN"));
    EXPECT_EQ(area(p, NOW), "TWO");
    ASSERT_NE(fm_cur_strm(a)->save_area, nullptr) << "the held read kept the data";
    std::memcpy(p->areas[NOW], "ZZZ", 3);  // as another event would leave it
    std::memcpy(buf_ + 4, "CHANGED", 7);
    a->rec = buf_;
    a->flags = 0;
    ASSERT_EQ(fm_rewrite(a), 1) << a->status;
    a->rec = nullptr;
    EXPECT_EQ(area(p, BEFORE), "TWO") << "event point 4 ran on the data of the held read";
    EXPECT_EQ(area(p, NOW), "TWO");
    ASSERT_EQ(FM_CLOSE(a, 0), 1);
}

// A file whose application names no type-12 process of its name, or has
// no processes at all, has no event code: the open asks once, quietly, and
// goes on as a file without events.
TEST_F(FileEventProcess, FileWithoutEventProcessOpensAsBefore) {
    for (const char* ap : {"TST", "NOP"}) {
        SCOPED_TRACE(ap);
        fdb f;
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, keys_, 1);
        INIT_FILE_ID(&f, "XYZ", ap, "01", "OTHERS  ", 1);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_OPTIONAL | OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1)
            << f.status;
        arb* holder = f.req;
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, keys_, 1);
        INIT_FILE_ID(&f, "XYZ", ap, "01", "OTHERS  ", 1);
        testing::internal::CaptureStdout();
        const int opened = FM_OPEN(&f, com->sess_scope, OF_OPTIONAL | OF_NO_SYSDIR | OF_EVENTS, 15, 15);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no report";
        ASSERT_EQ(opened, 1) << f.status;
        arb* a = f.req;
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(fm_cur_pfb(a)->event_pcb, nullptr);
        EXPECT_EQ(fm_cur_strm(a)->file->opt & OF_EVENTS, 0u);
        EXPECT_EQ(compiles, 0);
        EXPECT_EQ(read(a, "AAAA"), "status " + std::to_string(FM_ST_NO_KEY)) << "an empty file, read without events";
        ASSERT_EQ(FM_CLOSE(a, 0), 1);
        ASSERT_EQ(FM_CLOSE(holder, 0), 1);
    }
}

}  // namespace
