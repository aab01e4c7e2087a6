// Record I/O on the primary file of a process over native and in-memory
// files: the event points in their order, the stamps, the hold rules, the
// refused delete, and the reads through a dynamic key.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "tests/interp/asm_call.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_test.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

namespace {

constexpr uint16_t REC = 32;
// Record: key 0 on 0-3; created-by user at 4, changed-by at 8; key 1 (a
// category, duplicates) on 12-15; creation stamp at 16, change stamp at 24.
constexpr uint32_t CREATED = 4, CHANGED = 8, CREATE_STAMP = 16, CHANGE_STAMP = 24;

// The event points log their number as they run.
constexpr uint16_t OP_EVT = 768;
std::string evt_log;
void evt(ii_req*, ii_state* s) {
    if (!evt_log.empty())
        evt_log += "|";
    evt_log += std::to_string(s->ip[4]);
    NEXT_INST(8, s->ip);
}
Inst EVT(uint8_t n) { return Inst(OP_EVT, 8).u8(4, n); }

std::string rec_text(const uint8_t* r, std::size_t off, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(r) + off, n);
}

class PrimTest : public testing::TestWithParam<uint8_t> {
protected:
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        ii_install(OP_EVT, evt, evt, 8);
        evt_log.clear();
        buf.assign(REC, ' ');
    }
    void TearDown() override {
        ii_install(OP_EVT, ii_missing, ii_missing, 0);
        if (pr != nullptr) {
            // The dynamic-key file goes with the process's level; these
            // processes run at the session level.
            pi_add_dyna(pr->p, nullptr);
            pr->p->pcf_req = nullptr;
        }
        if (pcf != nullptr) {
            pcf->rec = nullptr;
            FM_CLOSE(pcf, 0);
        }
        FM_SCRATCH(&f, 0);
        delete pr;
    }

    // The process, its event points (each logs its number; those named in
    // `failing` also fail a VFY of error severity) and its primary file
    // with these records.
    void start(uint8_t ptype, const std::vector<std::string>& recs, const std::string& failing = "") {
        iirun::Options o;
        o.ptype = ptype;
        pr = new iirun::Proc(o);
        const uint32_t bad = pr->area(1, "X");
        Asm a;
        std::vector<std::pair<int, Label>> entries;
        for (int n : {3, 4, 5, 11}) {
            Label l = a.here();
            entries.emplace_back(n, l);
            a.emit(EVT(static_cast<uint8_t>(n)));
            if (failing.find(std::to_string(n) + ",") != std::string::npos) {
                iiasm::VfyOpnd v;
                v.shift = 10;
                v.len = 1;
                v.type = 11;
                v.severity = 2;
                v.name = "FLAG";
                a.emit(iiasm::IRA(1, bad));
                a.emit(iiasm::LD_LEN(1, 1));
                a.emit(iiasm::VFY(v));
            }
            a.emit(iiasm::END());
        }
        pr->load(a);
        for (auto& [n, l] : entries)
            put_u32(pr->m->hdr, em_hdr::evt_code + 4 * (n - 1), a.ref(l));
        uint8_t* h = pr->m->hdr;
        for (std::size_t off : {em_pcf::created_by, em_pcf::changed_by, em_pcf::create_stamp, em_pcf::change_stamp,
                                em_pcf::del_prot, em_pcf::in_use})
            put_u32(h, off, PI_NONE);
        put_text(pr->pdf(pdf::USER), pdf::user_id, "U07");

        // The primary file.
        init_sdb_func(&k.segs[0], 1, 0, 4, 1, '+');
        init_sdb_func(&k.segs[1], 2, 12, 4, 1, '+');
        INIT_KDB(&k.keys[0], 0, '+', 0, &k.segs[0], 1);
        INIT_KDB(&k.keys[1], 1, '+', KF_DUPS, &k.segs[1], 1);
        INIT_FDB(&f, GetParam(), REC, 0, k.keys, 2);
        INIT_FILE_ID(&f, GetParam() == FDB_KIND_MEMORY ? "   " : "XYZ", "TST", "01", "PRIMARY\0", 1);
        f.stamp[0] = f.stamp[1] = 7;
        FM_SCRATCH(&f, OF_UNIQUE);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        pcf = f.req;
        pcf->rec = buf.data();
        pcf->rec_len = REC;
        for (const std::string& r : recs) {
            std::string t = r;
            t.resize(REC, ' ');
            std::memcpy(buf.data(), t.data(), REC);
            pcf->flags = 0;
            pcf->data_len = 0;
            ASSERT_EQ(fm_write(pcf), 1) << pcf->status;
        }
        pr->p->pcf_req = pcf;
    }

    // The file's records in key order, each its first 16 bytes.
    std::vector<std::string> keys_in_file() {
        std::vector<uint8_t> b(REC);
        arb* a = FM_ATTACH(pcf, nullptr, com->sess_scope);
        std::vector<std::string> out;
        if (a == nullptr)
            return {"no attach"};
        vt::each_record(a, b.data(), REC, [&] { out.push_back(rec_text(b.data(), 0, 16)); });
        fm_detach(a);
        return out;
    }

    // Reads the record of key 0 into the buffer.
    int read_key(const char* key, uint32_t flags = AF_EXACT) {
        std::memcpy(buf.data(), key, 4);
        pcf->key_no = 0;
        return pi_read(pr->p, flags);
    }

    iirun::Proc* pr = nullptr;
    fdb f;
    fdb_keys k;
    arb* pcf = nullptr;
    std::vector<uint8_t> buf;
};

// Write, read, rewrite and delete each run their event points in order;
// a write stamps both users and both times, a rewrite only the change.
TEST_P(PrimTest, EventPointsRunInOrderAndStampsAreWritten) {
    start(PT_ACTION, {"BBBB        x1", "DDDD        x2"});
    uint8_t* h = pr->m->hdr;
    put_u32(h, em_pcf::created_by, CREATED);
    put_u32(h, em_pcf::changed_by, CHANGED);
    put_u32(h, em_pcf::create_stamp, CREATE_STAMP);
    put_u16(h, em_pcf::create_len, 8);
    put_u32(h, em_pcf::change_stamp, CHANGE_STAMP);
    put_u16(h, em_pcf::change_len, 8);

    std::string t = "AAAA        x9";
    t.resize(REC, ' ');
    std::memcpy(buf.data(), t.data(), REC);
    ASSERT_EQ(pi_write(pr->p), 1) << pr->p->io_status;
    EXPECT_EQ(evt_log, "11|4|5");
    EXPECT_EQ(rec_text(buf.data(), CREATED, 3), "U07");
    EXPECT_EQ(rec_text(buf.data(), CHANGED, 3), "U07");
    vorn_time now;
    os_vorn_time(&now);
    EXPECT_EQ(get_u32(buf.data(), CREATE_STAMP), now.day);
    EXPECT_EQ(get_u32(buf.data(), CHANGE_STAMP), now.day);
    ASSERT_NE(pr->p->before, nullptr);
    EXPECT_EQ(std::memcmp(pr->p->before, buf.data(), REC), 0) << "the written record is the before image";

    evt_log.clear();
    std::memset(buf.data(), ' ', REC);
    ASSERT_EQ(read_key("AAAA", AF_EXACT | AF_HOLD), 1) << pcf->status;
    EXPECT_EQ(evt_log, "3|11");
    EXPECT_EQ(rec_text(buf.data(), CREATED, 3), "U07") << "the record as it was written";
    EXPECT_EQ(pr->p->pcf_held, pcf);
    EXPECT_NE(pr->p->last_key_len, 0u);

    evt_log.clear();
    put_text(pr->pdf(pdf::USER), pdf::user_id, "U99");
    std::memcpy(buf.data() + 12, "y1  ", 4);
    ASSERT_EQ(pi_rewrite(pr->p), 1) << pr->p->io_status << " " << pcf->status;
    EXPECT_EQ(evt_log, "11|4|11|5");
    EXPECT_EQ(rec_text(buf.data(), CREATED, 3), "U07");
    EXPECT_EQ(rec_text(buf.data(), CHANGED, 3), "U99");
    EXPECT_EQ(pr->p->pcf_held, nullptr);
    EXPECT_EQ(keys_in_file(), (std::vector<std::string>{"AAAAU07 U99 y1  ", "BBBB        x1  ", "DDDD        x2  "}));

    evt_log.clear();
    ASSERT_EQ(read_key("BBBB", AF_EXACT | AF_HOLD), 1);
    ASSERT_EQ(pi_del(pr->p), 1) << pcf->status;
    EXPECT_EQ(evt_log, "3|11|5");
    EXPECT_EQ(keys_in_file(), (std::vector<std::string>{"AAAAU07 U99 y1  ", "DDDD        x2  "}));

    // A read of a missing key fails with the file status.
    evt_log.clear();
    EXPECT_EQ(read_key("ZZZZ"), 0);
    EXPECT_EQ(pr->p->io_status, PI_ST_FILE);
    EXPECT_EQ(evt_log, "") << "no event point after a failed read";
}

// An event point that reports an error ends the operation with its status.
TEST_P(PrimTest, AnEventPointErrorStopsTheOperation) {
    struct Row {
        const char* name;
        const char* failing;
        uint32_t status;
        const char* log;
    } rows[] = {
        {"event point 11", "11,", PI_ST_EVT11, "11"},
        {"event point 4", "4,", PI_ST_EVT4, "11|4"},
        {"event point 5", "5,", PI_ST_EVT5, "11|4|5"},
    };
    for (const Row& r : rows) {
        TearDown();
        pr = nullptr;
        pcf = nullptr;
        SetUp();
        start(PT_ACTION, {"BBBB"}, r.failing);
        std::string t = "AAAA";
        t.resize(REC, ' ');
        std::memcpy(buf.data(), t.data(), REC);
        EXPECT_EQ(pi_write(pr->p), 0) << r.name;
        EXPECT_EQ(pr->p->io_status, r.status) << r.name;
        EXPECT_EQ(evt_log, r.log) << r.name;
        const std::size_t want = r.status == PI_ST_EVT5 ? 2 : 1;
        EXPECT_EQ(keys_in_file().size(), want) << r.name << ": written only when event point 5 failed";
    }
    TearDown();
    pr = nullptr;
    pcf = nullptr;
    SetUp();
    start(PT_ACTION, {"BBBB"}, "3,");
    EXPECT_EQ(read_key("BBBB"), 0);
    EXPECT_EQ(pr->p->io_status, PI_ST_EVT3);
}

// In phase 2 a protected record, or one whose in-use counter is not zero,
// is not deleted; a packed zero is zero whatever its sign nibble.
TEST_P(PrimTest, APhaseTwoDeleteHonoursProtectionAndTheInUseCounter) {
    struct Row {
        const char* name;
        const char* rec;  // bytes 4-7: protection byte, then a 2-byte packed counter at 5
        uint8_t counter[2];
        bool deleted;
    } rows[] = {
        {"open and unused", "AAAA0", {0x00, 0x0C}, true},
        {"protected", "AAAA1", {0x00, 0x0C}, false},
        {"used", "AAAA0", {0x01, 0x0C}, false},
        {"zero with sign nibble F", "AAAA0", {0x00, 0x0F}, true},
        {"zero with negative nibble", "AAAA0", {0x00, 0x0D}, true},
    };
    for (const Row& r : rows) {
        TearDown();
        pr = nullptr;
        pcf = nullptr;
        SetUp();
        std::string t = r.rec;
        t.resize(REC, ' ');
        t[5] = static_cast<char>(r.counter[0]);
        t[6] = static_cast<char>(r.counter[1]);
        start(PT_ACTION, {t});
        pr->pdf(pdf::SESSION)[pdf::cur_phase] = 2;
        put_u32(pr->m->hdr, em_pcf::del_prot, 4);
        put_u32(pr->m->hdr, em_pcf::in_use, 5);
        pr->m->hdr[em_pcf::in_use_type] = 8;
        pr->m->hdr[em_pcf::in_use_len] = 2;
        ASSERT_EQ(read_key("AAAA", AF_EXACT | AF_HOLD), 1) << r.name;
        EXPECT_EQ(pi_del(pr->p), r.deleted ? 1 : 0) << r.name;
        EXPECT_EQ(keys_in_file().size(), r.deleted ? 0u : 1u) << r.name;
        if (!r.deleted) {
            EXPECT_EQ(pr->p->io_status, PI_ST_FILE) << r.name;
            EXPECT_EQ(pcf->status, 300550u) << r.name;
        }
    }
}

// An Inquiry holds exactly when its hold option is set, in its batch
// variant too.
TEST_P(PrimTest, AnInquiryHoldsOnlyWithItsHoldOption) {
    start(PT_INQUIRY, {"AAAA", "BBBB"});
    pr->p->rec[pcb_rec::runner] = 1;
    ASSERT_EQ(read_key("AAAA", AF_EXACT | AF_HOLD), 1);
    EXPECT_EQ(pr->p->pcf_held, nullptr) << "without the hold option the hold asked for is removed";
    pr->m->hdr[em_pcf::hold_opt] = 1;
    ASSERT_EQ(read_key("BBBB"), 1);
    EXPECT_EQ(pr->p->pcf_held, pcf);
}

// A held read of the primary file is noted in the file's area too, so the
// file's REWRITE and DELETE statements find the request that holds it; the
// process's own rewrite and delete take the note away again.
TEST_P(PrimTest, AHeldReadIsNotedInTheFileArea) {
    start(PT_ACTION, {"AAAA        x1", "BBBB        x2"});
    pi_dlf dlf;
    pr->p->pcf_dlf = &dlf;
    struct Reset {
        pcb* p;
        ~Reset() { p->pcf_dlf = nullptr; }
    } reset{pr->p};

    ASSERT_EQ(read_key("AAAA"), 1);
    EXPECT_EQ(dlf.held, nullptr) << "a read without a hold notes nothing";
    ASSERT_EQ(read_key("AAAA", AF_EXACT | AF_HOLD), 1);
    EXPECT_EQ(dlf.held, pcf);
    std::memcpy(buf.data() + 12, "y1  ", 4);
    ASSERT_EQ(pi_rewrite(pr->p), 1) << pr->p->io_status << " " << pcf->status;
    EXPECT_EQ(dlf.held, nullptr);
    EXPECT_EQ(pr->p->pcf_held, nullptr);

    ASSERT_EQ(read_key("BBBB", AF_EXACT | AF_HOLD), 1);
    EXPECT_EQ(dlf.held, pcf);
    ASSERT_EQ(pi_del(pr->p), 1) << pcf->status;
    EXPECT_EQ(dlf.held, nullptr);
    EXPECT_EQ(keys_in_file(), (std::vector<std::string>{"AAAA        y1  "}));
}

// ---------------------------------------------------------------------------
// Dynamic keys.
// ---------------------------------------------------------------------------

std::vector<std::string> read_all(pcb* p, std::vector<uint8_t>& buf) {
    std::vector<std::string> out;
    if (pi_read(p, AF_FIRST) != 1)
        return out;
    out.push_back(rec_text(buf.data(), 0, 4));
    while (pi_rdnxt(p, 0) == 1)
        out.push_back(rec_text(buf.data(), 0, 4));
    return out;
}

// A key built at run time reads the records in its order; adding the same
// field again flips its order.
TEST_P(PrimTest, ADynamicKeyReadsTheRecordsInItsOrder) {
    start(PT_INPUT, {"AAAA        x2", "BBBB        x1", "CCCC        x2", "DDDD        x1", "EEEE        x3"});
    pi_dyna_elem e;
    e.addr = buf.data() + 12;
    e.type = 1;
    e.len = 4;
    std::memcpy(e.label, "CATEGORY", 9);
    pi_add_dyna(pr->p, &e);
    EXPECT_STREQ(pi_dyna_text(pr->p), "CATEGORY");
    EXPECT_EQ(read_all(pr->p, buf), (std::vector<std::string>{"BBBB", "DDDD", "AAAA", "CCCC", "EEEE"}));

    // After the key has been used, adding the field starts a new one-field
    // key; a second add flips it to descending, a third back.
    pi_add_dyna(pr->p, &e);
    EXPECT_STREQ(pi_dyna_text(pr->p), "CATEGORY");
    pi_add_dyna(pr->p, &e);
    EXPECT_STREQ(pi_dyna_text(pr->p), "CATEGORY(-)");
    const std::vector<std::string> desc = read_all(pr->p, buf);
    ASSERT_EQ(desc.size(), 5u);
    EXPECT_EQ(desc[0], "EEEE");
    EXPECT_EQ(rec_text(buf.data(), 12, 2), "x1") << "the last record read is of the lowest category";

    // A record written while the key is in use is found in its place.
    std::string t = "FFFF        x0";
    t.resize(REC, ' ');
    std::memcpy(buf.data(), t.data(), REC);
    ASSERT_EQ(pi_write(pr->p), 1);
    EXPECT_EQ(read_all(pr->p, buf).back(), "FFFF");

    pi_add_dyna(pr->p, nullptr);
    EXPECT_EQ(pr->p->dyna, nullptr);
    EXPECT_EQ(read_all(pr->p, buf).front(), "AAAA") << "back to the stored key";
}

// A record read by key through the dynamic key is found by the key fields'
// current values; a rewrite moves it in the dynamic order, a delete takes
// it out.
TEST_P(PrimTest, UpdatesThroughTheDynamicKeyKeepItsIndex) {
    start(PT_INPUT, {"AAAA        x2", "BBBB        x1", "CCCC        x3"});
    pi_dyna_elem e;
    e.addr = buf.data() + 12;
    e.type = 1;
    e.len = 4;
    pi_add_dyna(pr->p, &e);
    ASSERT_EQ(read_all(pr->p, buf).size(), 3u) << pcf->status << " " << pr->p->io_status;
    std::memcpy(buf.data() + 12, "x3  ", 4);
    ASSERT_EQ(pi_read(pr->p, AF_EXACT | AF_HOLD), 1) << pcf->status;
    EXPECT_EQ(rec_text(buf.data(), 0, 4), "CCCC");
    std::memcpy(buf.data() + 12, "x0  ", 4);
    ASSERT_EQ(pi_rewrite(pr->p), 1) << pcf->status;
    EXPECT_EQ(read_all(pr->p, buf), (std::vector<std::string>{"CCCC", "BBBB", "AAAA"}));
    std::memcpy(buf.data() + 12, "x1  ", 4);
    ASSERT_EQ(pi_read(pr->p, AF_EXACT | AF_HOLD), 1);
    EXPECT_EQ(rec_text(buf.data(), 0, 4), "BBBB");
    ASSERT_EQ(pi_del(pr->p), 1) << pcf->status;
    EXPECT_EQ(read_all(pr->p, buf), (std::vector<std::string>{"CCCC", "AAAA"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PrimTest, testing::Values(FDB_KIND_DISK, FDB_KIND_MEMORY),
                         [](const testing::TestParamInfo<uint8_t>& i) {
                             return i.param == FDB_KIND_MEMORY ? std::string("Memory") : std::string("Native");
                         });

}  // namespace

namespace {

// The module loader in place of the real one while the prompt runs: it
// notes the process asked for and, for "go on", gives a module of an
// Input process (which cannot run yet and ends as an abort), else none
// (the invocation then ends with 4, as a CANCEL does).
std::vector<std::string> asked;
bool cancel_prompt = false;
em prompt_module;
void* prompt_loader(pcb* p, int) {
    asked.push_back(std::string(reinterpret_cast<const char*>(p->rec + pcb_rec::name.off), 30));
    if (cancel_prompt)
        return nullptr;
    prompt_module.hdr[em_hdr::ptype] = PT_INPUT;
    put_u32(prompt_module.hdr, em_hdr::secr, 0xFFFFFFFF);
    p->module = &prompt_module;
    return &prompt_module;
}

// After VORN_DYNAKEY_PROMPT records the user is asked through "CANCEL
// DYNAKEY" whether to go on; a CANCEL there leaves the process without a
// dynamic key and the read falls back to the stored key.
TEST_P(PrimTest, TheDynamicKeyPromptComesAfterItsLimit) {
    struct Row {
        const char* name;
        const char* limit;
        bool cancel;
        std::size_t prompts;
        const char* first;
    } rows[] = {
        {"hexadecimal limit, go on", "0x2", false, 1, "EEEE"},
        {"octal limit, cancel", "03", true, 1, "AAAA"},
        {"decimal limit above the file", "10", false, 0, "EEEE"},
    };
    for (const Row& r : rows) {
        TearDown();
        pr = nullptr;
        pcf = nullptr;
        SetUp();
        vt::ScopedEnv env("VORN_DYNAKEY_PROMPT", std::string(r.limit));
        start(PT_INPUT, {"AAAA        x2", "BBBB        x2", "CCCC        x2", "DDDD        x2", "EEEE        x1"});
        // A family of its own, so that no control block of an earlier
        // row's prompt is reused.
        put_u32(pr->p->rec, pcb_rec::family, static_cast<uint32_t>(0x7000 + 16 * GetParam() + (&r - rows)));
        asked.clear();
        cancel_prompt = r.cancel;
        pi_module_loader = prompt_loader;
        pi_dyna_elem e;
        e.addr = buf.data() + 12;
        e.type = 1;
        e.len = 4;
        pi_add_dyna(pr->p, &e);
        const int ok = pi_read(pr->p, AF_FIRST);
        pi_module_loader = pl_get;
        EXPECT_EQ(ok, 1) << r.name;
        EXPECT_EQ(rec_text(buf.data(), 0, 4), r.first) << r.name;
        ASSERT_EQ(asked.size(), r.prompts) << r.name;
        if (r.prompts != 0) {
            EXPECT_EQ(asked[0], "CANCEL DYNAKEY                ") << r.name;
        }
        EXPECT_EQ(pr->p->dyna == nullptr, r.cancel) << r.name;
    }
}

}  // namespace

namespace {

// CALL ",PI_DYNA_BLD" (the calling process first) with a field of the primary record makes it the
// dynamic key, ascending, with a blank label.
TEST_P(PrimTest, PiDynaBldMakesTheArgumentsTheKey) {
    start(PT_INPUT, {"AAAA        x2", "BBBB        x1", "CCCC        x3"});
    const uint32_t cat = pr->area(4);
    // The area is the category field of the primary record itself.
    pr->p->areas[cat] = buf.data() + 12;
    pr->m->areas[cat] = buf.data() + 12;
    Asm a;
    Label start_l = a.here();
    iiasm::load_area(a, 1, cat, 4);
    a.emit(iiasm::PASS(1, 1, 4, true));
    iiasm::load_cnst(a, 1, ",PI_DYNA_BLD");
    a.emit(iiasm::CALL(10, '1', 12));
    a.emit(iiasm::END());
    pr->load(a);
    // The program replaced the event points' code: the process has none now.
    for (int n = 1; n <= 11; ++n)
        put_u32(pr->m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    iirun::Result r = pr->run(a, start_l);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(ii_tf_get(r.truth, 10), TF_TRUE);
    ASSERT_NE(pr->p->dyna, nullptr);
    EXPECT_EQ(read_all(pr->p, buf), (std::vector<std::string>{"BBBB", "AAAA", "CCCC"}));
}

}  // namespace

namespace {

// A rewrite that the file refuses answers 32 with the file's status and
// reads the stored record again into the before image.
TEST_P(PrimTest, AFailedRewriteRereadsTheStoredRecord) {
    start(PT_ACTION, {"AAAA        x1", "BBBB        x2"});
    ASSERT_EQ(read_key("BBBB", AF_EXACT | AF_HOLD), 1);
    std::memcpy(buf.data(), "AAAA", 4);  // the key of another record
    std::memcpy(buf.data() + 12, "zz", 2);
    evt_log.clear();
    EXPECT_EQ(pi_rewrite(pr->p), 0);
    EXPECT_EQ(pr->p->io_status, PI_ST_FILE);
    EXPECT_EQ(pcf->status, 200170u) << "duplicate key";
    EXPECT_EQ(evt_log, "11|4") << "no event point after the failure";
    ASSERT_NE(pr->p->before, nullptr);
    EXPECT_EQ(rec_text(pr->p->before, 0, 14), "BBBB        x2");
    EXPECT_EQ(keys_in_file(), (std::vector<std::string>{"AAAA        x1  ", "BBBB        x2  "}));
}

}  // namespace
