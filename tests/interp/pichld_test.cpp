// The cascade of a primary-file rewrite and delete to the children of a
// process, over native and in-memory files: which children are invoked and
// in which mode, with which values, the parent's event points and the
// children's event points 61 and 62 in their order, the trace, and a child
// that ends by a signal.  The children's runtime is not built yet: the
// module loader plays it, doing in the child's file what the child's mode
// asks for, as the child's runtime will.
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
#include "process/pichld.h"
#include "process/piprim.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

namespace {

constexpr uint16_t REC = 32;    // parent record: key 0 on 0-3, category at 12-15
constexpr uint16_t KREC = 16;   // child record: id at 0-3 (its first letter the child's), parent key at 4-7
constexpr uint16_t PARENT_AT = 4;

constexpr uint16_t OP_EVT = 768;
std::string evt_log;
void log(const std::string& s) {
    if (!evt_log.empty())
        evt_log += "|";
    evt_log += s;
}
void evt(ii_req*, ii_state* s) {
    log(std::to_string(s->ip[4]));
    NEXT_INST(8, s->ip);
}
Inst EVT(uint8_t n) { return Inst(OP_EVT, 8).u8(4, n); }

std::vector<uint32_t> traced;
int record_trace(uint32_t number, pcb*, arb*) {
    traced.push_back(number);
    return 1;
}

std::string text(const uint8_t* r, std::size_t off, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(r) + off, n);
}

// What each child invocation received.
struct Call {
    std::string name;
    uint8_t runner, mode, inv_type;
    pcb* parent;
    uint32_t count;
    std::string value;
    uint16_t field_off;
    std::string constraint;  // what the child's primary-file set-up makes of the values
};
std::vector<Call> calls;
bool child_signals = false;
uint32_t child_jumps = 0;  // a jump the child makes instead of its work
arb* kids = nullptr;  // the children's file
em child_module;

// The records of the children's file in key order, each its 8 bytes.
std::vector<std::string> kid_recs() {
    std::vector<std::string> out;
    std::vector<uint8_t> b(KREC);
    arb* a = FM_ATTACH(kids, nullptr, com->sess_scope);
    vt::each_record(a, b.data(), KREC, [&] { out.push_back(text(b.data(), 0, 8)); });
    a->rec = nullptr;
    fm_detach(a);
    return out;
}

// The child's runtime as the loader plays it: in DELETE mode the child's
// records of the parent's record go; in CHANGE mode they take the value
// passed.  The parent's record as it was is in the parent's file buffer.
void child_work(const Call& c, const pcb* parent) {
    const std::string old_key = text(parent->pcf_req->rec, 0, 4);
    std::vector<std::string> mine;
    for (const std::string& r : kid_recs())
        if (r[0] == c.name[0] && r.substr(PARENT_AT, 4) == old_key)
            mine.push_back(r.substr(0, 4));
    std::vector<uint8_t> b(KREC);
    for (const std::string& id : mine) {
        std::memcpy(b.data(), id.data(), 4);
        kids->rec = b.data();
        kids->rec_len = KREC;
        kids->key_no = 0;
        kids->flags = AF_EXACT | AF_HOLD | AF_UPDATE;
        kids->data_len = 0;
        ASSERT_EQ(fm_read(kids), 1) << id;
        kids->flags = 0;
        if (c.mode == CHLD_MODE_DELETE) {
            ASSERT_EQ(fm_del(kids), 1) << id;
        } else {
            std::memcpy(b.data() + c.field_off, c.value.data(), c.value.size());
            ASSERT_EQ(fm_rewrite(kids), 1) << id;
        }
    }
    kids->rec = nullptr;
}

void* child_loader(pcb* p, int) {
    const uint8_t* iv = p->rec + pcb_rec::invoc;
    Call c{};
    c.name = text(p->rec, pcb_rec::name.off, pcb_rec::name.len);
    c.name.erase(c.name.find_last_not_of(' ') + 1);
    c.runner = iv[invoc_rec::runner];
    c.mode = iv[invoc_rec::byte_64];
    c.inv_type = iv[invoc_rec::inv_type];
    c.parent = pi_pcb_of(get_u32(iv, invoc_rec::parent));
    c.count = get_u32(iv, invoc_pass::count);
    const uint8_t* vd = pi_pass_of(get_u32(iv, invoc_pass::val_desc));
    const uint8_t* fd = pi_pass_of(get_u32(iv, invoc_pass::fld_desc));
    if (c.count == 1 && vd != nullptr && fd != nullptr) {
        const uint8_t* v = pi_pass_of(get_u32(vd, pass_val::addr));
        if (v != nullptr)
            c.value = text(v, 0, get_u16(vd, pass_val::length));
        c.field_off = get_u16(fd, pass_fld::offset);
    }
    // The child's set-up turns the values into its primary file's
    // constraint (the values and where they lie in its records).
    bld_pcf_scb(p);
    if (const auto* b = static_cast<const scb*>(p->pcf_scb); b != nullptr && b->type == 4 && b->seg_count == 1)
        c.constraint = text(b->data, 0, b->data_len) + "@" + std::to_string(b->segs[0].offset);
    calls.push_back(c);
    log("C" + c.name.substr(0, 1) + std::to_string(c.mode));
    if (child_signals)
        os_jump(TRAP_SIGNAL);
    if (child_jumps != 0)
        os_jump(child_jumps);
    if (c.parent != nullptr)
        child_work(c, c.parent);
    // An Input process: its runtime is the loader's work above, so the
    // run itself ends before its set-up.
    child_module.hdr[em_hdr::ptype] = PT_INPUT;
    put_u32(child_module.hdr, em_hdr::secr, 0xFFFFFFFF);
    p->module = &child_module;
    return &child_module;
}

struct Child {
    const char* name;
    uint8_t cascade;
    uint8_t evt;           // its event points log evt and evt + 1
    uint16_t passes_from;  // offset in the parent's record of the value passed
};

class CascadeTest : public testing::TestWithParam<uint8_t> {
protected:
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        ii_install(OP_EVT, evt, evt, 8);
        evt_log.clear();
        traced.clear();
        calls.clear();
        child_signals = false;
        child_jumps = 0;
        pi_cascade_trace = record_trace;
        pi_module_loader = child_loader;
        buf.assign(REC, ' ');
    }
    void TearDown() override {
        pi_module_loader = pl_get;
        pi_cascade_trace = saved_trace;
        ii_install(OP_EVT, ii_missing, ii_missing, 0);
        if (pr != nullptr)
            pr->p->pcf_req = nullptr;
        for (arb** a : {&pcf, &kids})
            if (*a != nullptr) {
                (*a)->rec = nullptr;
                FM_CLOSE(*a, 0);
                *a = nullptr;
            }
        FM_SCRATCH(&f, 0);
        FM_SCRATCH(&kf, 0);
        delete pr;
    }

    void make_file(fdb& d, fdb_keys& k, const char* name, uint16_t len, const std::vector<std::string>& recs,
                   arb*& req, std::vector<uint8_t>& b) {
        init_sdb_func(&k.segs[0], 1, 0, 4, 1, '+');
        INIT_KDB(&k.keys[0], 0, '+', 0, &k.segs[0], 1);
        INIT_FDB(&d, GetParam(), len, 0, k.keys, 1);
        INIT_FILE_ID(&d, GetParam() == FDB_KIND_MEMORY ? "   " : "XYZ", "TST", "01", name, 1);
        d.stamp[0] = d.stamp[1] = 7;
        FM_SCRATCH(&d, OF_UNIQUE);
        ASSERT_EQ(FM_CREATE(&d, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15), 1) << d.status;
        req = d.req;
        b.assign(len, ' ');
        req->rec = b.data();
        req->rec_len = len;
        for (const std::string& r : recs) {
            std::string t = r;
            t.resize(len, ' ');
            std::memcpy(b.data(), t.data(), len);
            req->flags = 0;
            req->data_len = 0;
            ASSERT_EQ(fm_write(req), 1) << req->status;
        }
    }

    // The parent (an Action process whose event points 3, 4, 5 and 11 log
    // their numbers), its primary file with these records, its children
    // and their file.
    void start(const std::vector<std::string>& recs, const std::vector<Child>& children,
               const std::vector<std::string>& kid_records) {
        iirun::Options o;
        o.ptype = PT_ACTION;
        pr = new iirun::Proc(o);
        // A family of its own per test, so that no child control block of
        // another test is reused.
        static uint32_t family = 0x7400;
        put_u32(pr->p->rec, pcb_rec::family, ++family);
        const uint32_t rec_area = pr->area(REC);
        pr->p->areas[rec_area] = buf.data();
        Asm a;
        std::vector<std::pair<int, Label>> entries;
        for (int n : {3, 4, 5, 11}) {
            entries.emplace_back(n, a.here());
            a.emit(EVT(static_cast<uint8_t>(n)));
            a.emit(iiasm::END());
        }
        std::vector<std::pair<Label, Label>> kid_evts;
        for (const Child& c : children) {
            Label l61 = a.here();
            a.emit(EVT(c.evt));
            a.emit(iiasm::END());
            Label l62 = a.here();
            a.emit(EVT(static_cast<uint8_t>(c.evt + 1)));
            a.emit(iiasm::END());
            kid_evts.emplace_back(l61, l62);
        }
        pr->load(a);
        for (auto& [n, l] : entries)
            put_u32(pr->m->hdr, em_hdr::evt_code + 4 * (n - 1), a.ref(l));
        uint8_t* h = pr->m->hdr;
        for (std::size_t off : {em_pcf::created_by, em_pcf::changed_by, em_pcf::create_stamp, em_pcf::change_stamp,
                                em_pcf::del_prot, em_pcf::in_use})
            put_u32(h, off, PI_NONE);

        // The compiled children.
        fdb cf;
        fdb_keys ck;
        INIT_EMCL_FDB(&cf, &ck);
        cf.scope = 0;
        ASSERT_EQ(FM_CREATE(&cf, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
        pr->m->sub[EMS_CCHLD] = cf.req;
        fld_desc.assign(pass_fld::size, 0);
        put_u16(fld_desc.data(), pass_fld::id, 1);
        put_u16(fld_desc.data(), pass_fld::offset, PARENT_AT);
        put_u16(fld_desc.data(), pass_fld::length, 4);
        val_desc.assign(children.size(), std::vector<uint8_t>(pass_val::size, 0));
        for (std::size_t i = 0; i < children.size(); ++i) {
            const Child& c = children[i];
            uint8_t r[cchld_rec::size] = {};
            put_u32(r, cchld_rec::number, static_cast<uint32_t>(i + 1));
            std::memcpy(r + cchld_rec::invoc, pi_invoc, INVOC_SIZE);
            put_text(r, cchld_rec::ap, "0LA");  // an application every installation has
            put_text(r, cchld_rec::ver, "00");
            r[cchld_rec::ptype] = PT_INPUT;
            put_text(r, cchld_rec::name, c.name);
            r[cchld_rec::inv_type] = INV_SUBPROCESS;
            r[cchld_rec::cascade] = c.cascade;
            r[cchld_rec::upd_mode] = CHLD_MODE_CHANGE;
            r[cchld_rec::del_mode] = CHLD_MODE_DELETE;
            put_u32(r, cchld_rec::evt61, a.ref(kid_evts[i].first));
            put_u32(r, cchld_rec::evt62, a.ref(kid_evts[i].second));
            put_u16(r, cchld_rec::wdgt, 0xFFFF);
            // One value: 4 bytes of the parent's record area.
            uint8_t* v = val_desc[i].data();
            put_u16(v, pass_val::add_off, c.passes_from);
            put_u32(v, pass_val::addr, em_handle(pr->m, &pr->m->areas[rec_area]));
            v[pass_val::indirect] = 1;
            put_u16(v, pass_val::length, 4);
            put_u32(r, cchld_rec::pass_count, 1);
            put_u32(r, cchld_rec::pass_flds, em_handle(pr->m, fld_desc.data()));
            put_u32(r, cchld_rec::pass_vals, em_handle(pr->m, v));
            put_u32(r, cchld_rec::pass_len, 4);
            cf.req->rec = r;
            cf.req->rec_len = cchld_rec::size;
            cf.req->flags = 0;
            cf.req->data_len = 0;
            ASSERT_EQ(fm_write(cf.req), 1);
            cf.req->rec = nullptr;
        }

        make_file(f, k, "PARENT\0\0", REC, recs, pcf, buf);
        pr->p->areas[rec_area] = buf.data();
        make_file(kf, kk, "KIDS\0\0\0\0", KREC, kid_records, kids, kbuf);
        kids->rec = nullptr;
        pr->p->pcf_req = pcf;
    }

    int read_key(const char* key) {
        std::memcpy(buf.data(), key, 4);
        pcf->key_no = 0;
        return pi_read(pr->p, AF_EXACT | AF_HOLD);
    }

    std::vector<std::string> parents() {
        std::vector<std::string> out;
        std::vector<uint8_t> b(REC);
        arb* a = FM_ATTACH(pcf, nullptr, com->sess_scope);
        a->rec = b.data();
        a->rec_len = REC;
        a->key_no = 0;
        a->flags = AF_FIRST;
        if (fm_start(a) == 1)
            for (;;) {
                a->flags = 0;
                a->data_len = 0;
                if (fm_rdnxt(a) != 1)
                    break;
                out.push_back(text(b.data(), 0, 4));
            }
        a->rec = nullptr;
        fm_detach(a);
        return out;
    }

    int (*saved_trace)(uint32_t, pcb*, arb*) = pi_cascade_trace;
    iirun::Proc* pr = nullptr;
    fdb f, kf;
    fdb_keys k, kk;
    arb* pcf = nullptr;
    std::vector<uint8_t> buf, kbuf, fld_desc;
    std::vector<std::vector<uint8_t>> val_desc;
};

// ORDERS follows rewrites and deletes of its parent's key, NOTES deletes
// only, TOTALS rewrites and deletes of the parent's category.
const std::vector<Child> FAMILY = {
    {"ORDERS", CASCADE_UPDATE, 61, 0},
    {"NOTES", CASCADE_DELETE, 71, 0},
    {"TOTALS", CASCADE_UPDATE, 81, 12},
};
const std::vector<std::string> PARENTS = {"AAAA        x1", "BBBB        x2"};
const std::vector<std::string> KIDS = {"N001AAAA", "N002BBBB", "O001AAAA", "O002BBBB", "O003AAAA"};

// A rewrite of the parent's key: the children that follow rewrites run
// their code 61 twice (on the new record, then on the old one); the one
// whose passed value changed is invoked in CHANGE mode with the new value
// and runs its code 62; its records take the new key.
TEST_P(CascadeTest, ARewriteCascadesToTheChildrenWhoseValuesChanged) {
    start(PARENTS, FAMILY, KIDS);
    ASSERT_EQ(read_key("AAAA"), 1);
    evt_log.clear();
    std::memcpy(buf.data(), "ZZZZ", 4);
    ASSERT_EQ(pi_rewrite(pr->p), 1) << pr->p->io_status << " " << pcf->status;
    EXPECT_EQ(evt_log, "11|4|61|81|11|61|CO4|62|81|11|5");
    ASSERT_EQ(calls.size(), 1u);
    const Call& c = calls[0];
    EXPECT_EQ(c.name, "ORDERS");
    EXPECT_EQ(c.runner, RUNNER_CASCADE);
    EXPECT_EQ(c.mode, CHLD_MODE_CHANGE);
    EXPECT_EQ(c.inv_type, INV_SUBPROCESS);
    EXPECT_EQ(c.parent, pr->p) << "the cascading parent is the invoker";
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.value, "ZZZZ") << "the value of the new record";
    EXPECT_EQ(c.constraint, "ZZZZ@4") << "the child's constraint: the value at its field";
    EXPECT_EQ(traced, (std::vector<uint32_t>{TR_CASCADE_UPDATE, TR_CASCADE_NEW, TR_CASCADE_OLD, TR_CASCADE_END}));
    EXPECT_EQ(kid_recs(), (std::vector<std::string>{"N001AAAA", "N002BBBB", "O001ZZZZ", "O002BBBB", "O003ZZZZ"}));
    EXPECT_EQ(parents(), (std::vector<std::string>{"BBBB", "ZZZZ"}));
    EXPECT_EQ(text(buf.data(), 0, 14), "ZZZZ        x1") << "the new record is back in the buffer";
    ASSERT_NE(pr->p->before, nullptr);
    EXPECT_EQ(text(pr->p->before, 0, 4), "ZZZZ");
}

// A rewrite that changes no value a child is passed invokes no child.
TEST_P(CascadeTest, ARewriteThatPassesTheSameValuesInvokesNoChild) {
    start(PARENTS, FAMILY, KIDS);
    ASSERT_EQ(read_key("BBBB"), 1);
    evt_log.clear();
    std::memcpy(buf.data() + 20, "note", 4);
    ASSERT_EQ(pi_rewrite(pr->p), 1);
    EXPECT_EQ(evt_log, "11|4|61|81|11|61|81|11|5");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(kid_recs(), KIDS);
}

// A delete invokes every child that follows deletes, in DELETE mode with
// the record's values, each between its code 61 and 62, and reads the
// parent's record again after each; then the record goes.
TEST_P(CascadeTest, ADeleteCascadesToEveryChildThatFollowsDeletes) {
    start(PARENTS, FAMILY, KIDS);
    ASSERT_EQ(read_key("AAAA"), 1);
    evt_log.clear();
    ASSERT_EQ(pi_del(pr->p), 1) << pr->p->io_status << " " << pcf->status;
    EXPECT_EQ(evt_log, "61|CO2|62|3|11|71|CN2|72|3|11|81|CT2|82|3|11|5");
    ASSERT_EQ(calls.size(), 3u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.mode, CHLD_MODE_DELETE) << c.name;
        EXPECT_EQ(c.runner, RUNNER_CASCADE) << c.name;
        EXPECT_EQ(c.parent, pr->p) << c.name;
    }
    EXPECT_EQ(calls[0].value, "AAAA");
    EXPECT_EQ(calls[2].value, "x1  ") << "TOTALS is passed the category";
    EXPECT_EQ(traced, (std::vector<uint32_t>{TR_CASCADE_DELETE, TR_CASCADE_END}));
    EXPECT_EQ(kid_recs(), (std::vector<std::string>{"N002BBBB", "O002BBBB"}));
    EXPECT_EQ(parents(), (std::vector<std::string>{"BBBB"}));
}

// A process without cascading children changes its record alone and
// traces no cascade.
TEST_P(CascadeTest, WithoutCascadingChildrenNothingIsInvoked) {
    start(PARENTS, {{"VIEW", CASCADE_NONE, 91, 0}}, KIDS);
    ASSERT_EQ(read_key("AAAA"), 1);
    std::memcpy(buf.data(), "ZZZZ", 4);
    ASSERT_EQ(pi_rewrite(pr->p), 1);
    ASSERT_EQ(read_key("ZZZZ"), 1);
    evt_log.clear();
    ASSERT_EQ(pi_del(pr->p), 1);
    EXPECT_EQ(evt_log, "5");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(traced.empty());
    EXPECT_EQ(kid_recs(), KIDS);
}

// A child that ends by a signal fails the operation with 32 and the file
// status 200860; no code 62 runs; a delete then leaves the record, a
// rewrite has stored it and keeps the new record in the buffer.
TEST_P(CascadeTest, AChildEndedBySignalFailsTheOperation) {
    start(PARENTS, FAMILY, KIDS);
    child_signals = true;
    ASSERT_EQ(read_key("AAAA"), 1);
    evt_log.clear();
    EXPECT_EQ(pi_del(pr->p), 0);
    EXPECT_EQ(pr->p->io_status, PI_ST_FILE);
    EXPECT_EQ(pcf->status, 200860u);
    EXPECT_EQ(evt_log, "61|CO2");
    EXPECT_EQ(traced, (std::vector<uint32_t>{TR_CASCADE_DELETE, TR_CASCADE_END}));
    EXPECT_EQ(parents(), (std::vector<std::string>{"AAAA", "BBBB"}));

    traced.clear();
    ASSERT_EQ(read_key("AAAA"), 1);
    evt_log.clear();
    std::memcpy(buf.data(), "ZZZZ", 4);
    EXPECT_EQ(pi_rewrite(pr->p), 0);
    EXPECT_EQ(pr->p->io_status, PI_ST_FILE);
    EXPECT_EQ(pcf->status, 200860u);
    EXPECT_EQ(evt_log, "11|4|61|81|11|61|CO4");
    EXPECT_EQ(traced, (std::vector<uint32_t>{TR_CASCADE_UPDATE, TR_CASCADE_NEW, TR_CASCADE_OLD, TR_CASCADE_END}));
    EXPECT_EQ(parents(), (std::vector<std::string>{"BBBB", "ZZZZ"}));
    EXPECT_EQ(text(buf.data(), 0, 4), "ZZZZ");
    EXPECT_EQ(kid_recs(), KIDS);
}

// A child's pass-up rises through the parent's rewrite after the parent's
// current frame and image and its file buffer (the new record) are put
// back.
TEST_P(CascadeTest, AJumpOutOfAChildRisesWithTheParentPutBack) {
    start(PARENTS, FAMILY, KIDS);
    child_jumps = TRAP_PASS_UP;
    ASSERT_EQ(read_key("AAAA"), 1);
    uint8_t frame = 0, image = 0;
    pr->p->frame_rec = &frame;
    pr->p->image_rec = &image;
    std::memcpy(buf.data(), "ZZZZ", 4);
    struct ctx {
        pcb* p;
        int result;
    } c{pr->p, -1};
    const uint32_t trap = os_trap(
        TRAP_KIND_PLAIN, [](void* a) { static_cast<ctx*>(a)->result = pi_rewrite(static_cast<ctx*>(a)->p); }, &c,
        nullptr);
    EXPECT_EQ(trap, uint32_t{TRAP_PASS_UP});
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(pr->p->frame_rec, &frame);
    EXPECT_EQ(pr->p->image_rec, &image);
    EXPECT_EQ(text(buf.data(), 0, 4), "ZZZZ") << "the new record is in the buffer";
    EXPECT_EQ(parents(), (std::vector<std::string>{"BBBB", "ZZZZ"}));
    EXPECT_EQ(kid_recs(), KIDS);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CascadeTest, testing::Values(FDB_KIND_DISK, FDB_KIND_MEMORY),
                         [](const testing::TestParamInfo<uint8_t>& i) {
                             return i.param == FDB_KIND_DISK ? std::string("Native") : std::string("Memory");
                         });

}  // namespace
