// The runner of Action-type processes over modules written by the test
// assembler: the frames each run takes (record, begin and end frames, range
// levels), the end status, the action-log lines byte for byte, and the
// family of a SUBPROCESS Update under an Action process.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/ap.h"
#include "process/em.h"
#include "process/pichld.h"
#include "process/pi.h"
#include "runproc/rp.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

namespace {

// Probe instructions of the frames' code: one notes its tag and the key of
// the primary record, the other adds a message to the process's error file.
constexpr uint16_t OP_NOTE = 768, OP_MSG = 770;
std::string notes;
std::vector<uint8_t>* pcf_buf = nullptr;
void note(ii_req*, ii_state* s) {
    if (!notes.empty())
        notes += "|";
    notes += static_cast<char>(s->ip[4]);
    notes += std::to_string(s->ip[5]);
    if (s->ip[6] != 0 && pcf_buf != nullptr)
        notes += ":" + std::string(reinterpret_cast<const char*>(pcf_buf->data()), 4);
    NEXT_INST(8, s->ip);
}
void add_msg(ii_req* r, ii_state* s) {
    la_add_msg(3, r->err_file, get_u32(s->ip, 4), 3);
    NEXT_INST(8, s->ip);
}
Inst NOTE(char tag, uint8_t evt, bool with_key) {
    return Inst(OP_NOTE, 8).u8(4, static_cast<uint8_t>(tag)).u8(5, evt).u8(6, with_key ? 1 : 0);
}
Inst MSG(uint32_t msg) { return Inst(OP_MSG, 8).u32(4, msg); }

constexpr uint32_t MSG_A = 1310, MSG_B = 1320;  // "Update", "Job"

// A frame of the test module: its kind, the level's sort field, and the
// messages its start adds.
struct Frame {
    uint8_t kind;
    char tag;
    const char* brk = "";
    std::vector<uint32_t> msgs = {};
    uint32_t next = 0;     // the next frame of the chain
    uint16_t children = 0;  // automatic children 1 to n
};

// What the stand-in "CONSTRAIN ALOG ID" saw: the family id in ALOGID and
// the family's lines.
struct Handed {
    std::vector<std::string> asked;  // each process loaded, with its mode text
    int calls = 0;
    uint32_t family = 0;
    std::vector<std::string> lines;
};
Handed handed;
em constrain_module;

std::vector<std::string> family_lines(uint32_t family) {
    std::vector<std::string> out;
    arb* a = FM_ATTACH(ap_stdalog(), nullptr, com->mark_scope);
    if (a == nullptr)
        return {"no attach"};
    uint8_t r[alog_rec::size] = {};
    put_u32(r, alog_rec::family, family);
    a->rec = r;
    a->rec_len = alog_rec::size;
    a->key_no = 0;
    a->flags = 0;
    if (fm_start(a) == 1)
        for (;;) {
            a->flags = 0;
            a->data_len = 0;
            if (fm_rdnxt(a) != 1 || get_u32(r, alog_rec::family) != family)
                break;
            out.emplace_back(reinterpret_cast<const char*>(r), alog_rec::size);
        }
    a->rec = nullptr;
    fm_detach(a);
    return out;
}

uint32_t alog_id() {
    arb* a = ap_alogid();
    uint8_t r[4] = {};
    a->rec = r;
    a->rec_len = 4;
    a->key_no = 0;
    a->flags = AF_FIRST;
    uint32_t v = 0xFFFFFFFF;
    if (fm_start(a) == 1) {
        a->flags = 0;
        a->data_len = 0;
        if (fm_rdnxt(a) == 1)
            v = get_u32(r, 0);
    }
    a->rec = nullptr;
    return v;
}

// The module loader while the runner hands a log on: it notes what the
// handed-to process would find and gives it an empty Action module, which
// runs its one pass and ends with 2.
void* constrain_loader(pcb* p, int) {
    const std::string name(reinterpret_cast<const char*>(p->rec + pcb_rec::name.off), 30);
    handed.asked.push_back(get_trimmed(p->rec, pcb_rec::name) + "/" +
                           std::string(reinterpret_cast<const char*>(p->invoc() + invoc_rec::mode_text.off), 4));
    if (name.rfind("CONSTRAIN ALOG ID", 0) == 0) {
        ++handed.calls;
        handed.family = alog_id();
        handed.lines = family_lines(handed.family);
    }
    constrain_module = em();
    constrain_module.hdr[em_hdr::ptype] = PT_ACTION;
    put_u32(constrain_module.hdr, em_hdr::secr, 0xFFFFFFFF);
    for (int n = 1; n <= 11; ++n)
        put_u32(constrain_module.hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    p->module = &constrain_module;
    return &constrain_module;
}

// One action-log line as the runner must write it.
std::string line(uint32_t family, uint32_t seq, const std::string& proc, const std::string& phase,
                 const std::string& file, const std::string& text, bool first) {
    std::string r(alog_rec::size, ' ');
    auto put = [&](Field f, const std::string& s) { r.replace(f.off, f.len, (s + std::string(f.len, ' ')).substr(0, f.len)); };
    uint8_t w[8];
    put_u32(w, 0, family);
    put_u32(w, 4, seq);
    r.replace(0, 8, reinterpret_cast<const char*>(w), 8);
    put(alog_rec::proc, proc);
    put(alog_rec::phase, phase);
    put(alog_rec::file, file);
    put(alog_rec::text, text);
    r[alog_rec::first] = first ? '1' : '0';
    return r;
}

class Runner : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        iirun::select_messages();
    }
    void SetUp() override {
        ii_install(OP_NOTE, note, note, 8);
        ii_install(OP_MSG, add_msg, add_msg, 8);
        notes.clear();
        handed = Handed{};
        ap_create_files();
        pi_module_loader = constrain_loader;
    }
    void TearDown() override {
        pi_module_loader = pl_get;
        ii_install(OP_NOTE, ii_missing, ii_missing, 0);
        ii_install(OP_MSG, ii_missing, ii_missing, 0);
        for (iirun::Proc* pr : procs) {
            pr->p->pcf_req = nullptr;
            delete pr;
        }
        if (pcf != nullptr) {
            pcf->rec = nullptr;
            FM_CLOSE(pcf, 0);
            FM_SCRATCH(&f, 0);
        }
        pcf_buf = nullptr;
    }

    // A process with these frames (module frame numbers from 1 in order).
    iirun::Proc* proc(uint8_t ptype, const char* name, const std::vector<Frame>& frames) {
        iirun::Options o;
        o.ptype = ptype;
        o.name = name;
        auto* pr = new iirun::Proc(o);
        procs.push_back(pr);
        Asm a;
        std::vector<std::pair<Label, Label>> entries;
        for (const Frame& fr : frames) {
            Label s = a.here();
            a.emit(NOTE(fr.tag, 21, fr.kind == AP_FRM_RECORD));
            for (uint32_t m : fr.msgs)
                a.emit(MSG(m));
            a.emit(iiasm::END());
            Label e = a.here();
            a.emit(NOTE(fr.tag, 25, false));
            a.emit(iiasm::END());
            entries.emplace_back(s, e);
        }
        pr->load(a);
        // INCLUDE CHILDREN on, NEXT CHILD ID blank.
        pr->pdf(pdf::RUN)[58] = '1';
        std::memset(pr->pdf(pdf::RUN) + 59, ' ', 4);
        fdb ff;
        fdb_keys fk;
        INIT_EMFR_FDB(&ff, &fk);
        ff.scope = 0;
        EXPECT_EQ(FM_CREATE(&ff, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
        pr->m->sub[EMS_CFRM] = ff.req;
        uint32_t no = 0;
        for (const Frame& fr : frames) {
            std::vector<uint8_t> r(fp_cfrm::size, 0);
            r[fp_cfrm::type] = fr.kind;
            put_u32(r.data(), fp_cfrm::number, ++no);
            put_u32(r.data(), fp_cfrm::module_no, no);
            put_text(r.data(), fp_cfrm::brk_ap, *fr.brk != 0 ? "TST" : "");
            put_text(r.data(), fp_cfrm::brk_name, fr.brk);
            put_u16(r.data(), fp_cfrm::brk_occ, *fr.brk != 0 ? 1 : 0);
            for (int n = 21; n <= 25; ++n)
                put_u32(r.data(), fp_cfrm::evt + 4 * (n - 21), ii_code_ref(0xFFFF, 0));
            put_u32(r.data(), fp_cfrm::evt, a.ref(entries[no - 1].first));
            put_u32(r.data(), fp_cfrm::evt + 16, a.ref(entries[no - 1].second));
            put_u16(r.data(), fp_cfrm::widget, 0xFFFF);
            put_u32(r.data(), fp_cfrm::next, fr.next);
            if (fr.children != 0) {
                put_u16(r.data(), fp_cfrm::first_chld, 1);
                put_u16(r.data(), fp_cfrm::last_chld, fr.children);
            }
            ff.req->rec = r.data();
            ff.req->rec_len = fp_cfrm::size;
            ff.req->flags = 0;
            ff.req->data_len = 0;
            EXPECT_EQ(fm_write(ff.req), 1);
            ff.req->rec = nullptr;
        }
        return pr;
    }

    // A native primary file of 8-byte records: a 4-byte key and a 4-byte
    // category.
    void primary(iirun::Proc* pr, const std::vector<std::string>& recs, bool two_segments = false) {
        buf.assign(8, ' ');
        pcf_buf = &buf;
        init_sdb_func(&k.segs[0], 1, 0, 4, 1, '+');
        init_sdb_func(&k.segs[1], 2, 4, 4, 1, '+');
        INIT_KDB(&k.keys[0], 0, '+', 0, &k.segs[0], two_segments ? 2 : 1);
        INIT_FDB(&f, FDB_KIND_DISK, 8, 0, k.keys, 1);
        INIT_FILE_ID(&f, "XYZ", "TST", "01", "PRIMARY\0", 1);
        FM_SCRATCH(&f, OF_UNIQUE);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        pcf = f.req;
        pcf->rec = buf.data();
        pcf->rec_len = 8;
        for (const std::string& r : recs) {
            std::memcpy(buf.data(), r.data(), 8);
            pcf->flags = 0;
            pcf->data_len = 0;
            ASSERT_EQ(fm_write(pcf), 1) << pcf->status;
        }
        pcf->key_no = 0;
        pcf->flags = AF_FIRST;
        ASSERT_EQ(fm_start(pcf), 1);
        pr->p->pcf_req = pcf;
        put_text(pr->m->hdr, em_hdr::pcf_name, "PRIMARY");
    }

    static uint32_t run(iirun::Proc* pr) { return os_trap(TRAP_KIND_PLAIN, ap_exec_trap, pr->p, nullptr); }

    std::vector<iirun::Proc*> procs;
    fdb f;
    fdb_keys k;
    arb* pcf = nullptr;
    std::vector<uint8_t> buf;
};

// Without a primary file the record frame runs once and the process ends
// with 2; with no message nothing is handed on.
TEST_F(Runner, WithoutAPrimaryFileTheRecordFrameRunsOnce) {
    EXPECT_EQ(alog_id(), 0u) << "the start-up writes the family id 0";
    iirun::Proc* pr = proc(PT_ACTION, "ACT ONE", {{AP_FRM_RECORD, 'R'}});
    EXPECT_EQ(run(pr), 2u);
    EXPECT_EQ(notes, "R21|R25");
    EXPECT_EQ(handed.calls, 0);
    EXPECT_EQ(get_u32(pr->p->rec, pcb_rec::status), 2u);
}

// A message of the record frame becomes a line of phase 1280 ("Record")
// that the family head hands to "CONSTRAIN ALOG ID"; then the lines go.
TEST_F(Runner, TheRecordPhaseLinesAreHandedOnByteForByte) {
    iirun::Proc* pr = proc(PT_ACTION, "ACT ONE", {{AP_FRM_RECORD, 'R', "", {MSG_A, MSG_B}}});
    EXPECT_EQ(run(pr), 2u);
    ASSERT_EQ(handed.calls, 1);
    EXPECT_EQ(handed.family, 1u);
    ASSERT_EQ(handed.lines.size(), 2u);
    EXPECT_EQ(handed.lines[0], line(1, 1, "ACT ONE", "Record", "", "Update", true));
    EXPECT_EQ(handed.lines[1], line(1, 2, "ACT ONE", "Record", "", "Job", false));
    EXPECT_TRUE(family_lines(1).empty()) << "the head's end deletes the family's lines";
}

// With a primary file: the begin frame, the record frame once per record,
// the end frame; each phase labels its own lines.
TEST_F(Runner, WithAPrimaryFileEachRecordRunsTheRecordFrame) {
    iirun::Proc* pr = proc(PT_ACTION, "ACT TWO",
                           {{AP_FRM_BEGIN, 'B', "", {MSG_A}}, {AP_FRM_RECORD, 'R'}, {AP_FRM_END, 'E', "", {MSG_B}}});
    primary(pr, {"AAAAc1  ", "BBBBc1  ", "CCCCc2  "});
    EXPECT_EQ(run(pr), 2u);
    EXPECT_EQ(notes, "B21|B25|R21:AAAA|R25|R21:BBBB|R25|R21:CCCC|R25|E21|E25");
    ASSERT_EQ(handed.lines.size(), 2u);
    EXPECT_EQ(handed.lines[0], line(1, 1, "ACT TWO", "Start", "PRIMARY", "Update", true));
    EXPECT_EQ(handed.lines[1], line(1, 2, "ACT TWO", "End", "PRIMARY", "Job", true));
}

// A module that names a primary file the start did not open runs no
// frame: the run ends as an abort, never as a finished pass over nothing.
TEST_F(Runner, ANamedPrimaryFileThatIsNotOpenEndsAsAnAbort) {
    iirun::Proc* pr = proc(PT_ACTION, "ACT NOFILE", {{AP_FRM_RECORD, 'R'}});
    put_text(pr->m->hdr, em_hdr::pcf_name, "PRIMARY");
    EXPECT_EQ(run(pr), 3u);
    EXPECT_EQ(notes, "");
}

// An empty primary file runs the begin and end frames but no record frame.
TEST_F(Runner, AnEmptyPrimaryFileRunsOnlyTheBeginAndEndFrames) {
    iirun::Proc* pr =
        proc(PT_UPDATE, "UPD ONE", {{AP_FRM_BEGIN, 'B'}, {AP_FRM_RECORD, 'R'}, {AP_FRM_END, 'E'}});
    primary(pr, {});
    EXPECT_EQ(run(pr), 2u);
    EXPECT_EQ(notes, "B21|B25|E21|E25");
}

// The end-status option ends a run that counted errors with 4; a process
// status of 5 stays.
TEST_F(Runner, TheEndStatusOptionAndAGoBack) {
    iirun::Proc* pr = proc(PT_JOB, "JOB ONE", {{AP_FRM_RECORD, 'R'}});
    pr->m->hdr[em_ap::end_opt] = 1;
    put_u32(pr->pdf(pdf::RUN), pdf::errors, 1);
    EXPECT_EQ(run(pr), 4u);
    iirun::Proc* q = proc(PT_JOB, "JOB TWO", {});
    put_u32(q->p->rec, pcb_rec::status, 5);
    EXPECT_EQ(run(q), 5u);
}

// The frame processor runs a frame's chain of next frames after it and
// the automatic children of a frame; a missing child record ends the
// process as a cancel.
TEST_F(Runner, ChainsOfNextFramesAndAutomaticChildren) {
    iirun::Proc* pr = proc(PT_ACTION, "ACT CHAIN",
                           {{AP_FRM_RECORD, 'R', "", {}, 2}, {9, 'N', "", {}, 3}, {9, 'M'}});
    EXPECT_EQ(run(pr), 2u);
    EXPECT_EQ(notes, "R21|R25|N21|N25|M21|M25");
    EXPECT_EQ(pr->p->fp, nullptr) << "the frame tables go with the run";
    notes.clear();
    // A missing child record ends the process with 4.
    iirun::Proc* q = proc(PT_ACTION, "ACT CHILD", {{AP_FRM_RECORD, 'R', "", {}, 0, 1}});
    EXPECT_EQ(run(q), 4u);
    EXPECT_EQ(notes, "R21|R25");
    // A child that is there runs (an Action process of its own, which
    // ends with 2) and the frame goes on.
    notes.clear();
    iirun::Proc* c = proc(PT_ACTION, "ACT CHILD", {{AP_FRM_RECORD, 'R', "", {}, 0, 1}});
    fdb cf;
    fdb_keys ck;
    INIT_EMCL_FDB(&cf, &ck);
    cf.scope = 0;
    ASSERT_EQ(FM_CREATE(&cf, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    c->m->sub[EMS_CCHLD] = cf.req;
    std::vector<uint8_t> child(180, 0);
    put_u32(child.data(), 0, 1);
    put_u32(child.data(), 4, 1);
    put_u32(child.data(), 8, 1);
    std::memcpy(child.data() + cchld_rec::invoc, pi_invoc, INVOC_SIZE);
    put_text(child.data(), cchld_rec::ap, "0DN");
    put_text(child.data(), cchld_rec::ver, "01");
    child[cchld_rec::ptype] = PT_ACTION;
    put_text(child.data(), cchld_rec::name, "THE CHILD");
    child[cchld_rec::inv_type] = INV_DETACHED;
    put_u32(child.data(), cchld_rec::evt61, ii_code_ref(0xFFFF, 0));
    put_u32(child.data(), cchld_rec::evt62, ii_code_ref(0xFFFF, 0));
    cf.req->rec = child.data();
    cf.req->rec_len = 180;
    cf.req->flags = 0;
    cf.req->data_len = 0;
    ASSERT_EQ(fm_write(cf.req), 1);
    cf.req->rec = nullptr;
    EXPECT_EQ(run(c), 2u);
    EXPECT_EQ(notes, "R21|R25");
    EXPECT_EQ(handed.asked, std::vector<std::string>{"THE CHILD/    "});
}

// With log option 1 the log is shown through the Input process "ACTION
// LOG" with the process's mode text; an Input process cannot run yet (it
// ends as an abort) and the run still ends with 2.
TEST_F(Runner, LogOptionOneShowsTheLogThroughActionLog) {
    struct Row {
        uint8_t ptype;
        const char* asked;
    } rows[] = {{PT_ACTION, "ACTION LOG/ACT "}, {PT_UPDATE, "ACTION LOG/UPD "}, {PT_JOB, "ACTION LOG/JOB "},
                {PT_STATUS, "ACTION LOG/STAT"}};
    for (const Row& r : rows) {
        handed = Handed{};
        iirun::Proc* pr = proc(r.ptype, "SHOWS ITS LOG", {{AP_FRM_RECORD, 'R', "", {MSG_A}}});
        pr->m->hdr[em_ap::log_opt] = 1;
        // A family of its own, so that no control block of an earlier
        // row's "ACTION LOG" is reused.
        put_u32(pr->p->rec, pcb_rec::family, static_cast<uint32_t>(0x7100 + (&r - rows)));
        EXPECT_EQ(run(pr), 2u) << r.asked;
        EXPECT_EQ(handed.asked, std::vector<std::string>{r.asked});
        EXPECT_EQ(handed.calls, 0);
        EXPECT_EQ(pr->messages().size(), 1u) << "the message stays in the process's error file";
    }
}

// The query file's reader of a process with range levels: the records in
// key order, a level 1 begin before each category and its end after it.
struct RangeReader {
    static std::vector<std::string> events;
    static std::size_t at;
    static uint32_t read(pcb* p, uint16_t* level) {
        *level = 1;
        if (at >= events.size())
            return AP_ST_EOF;
        const std::string e = events[at++];
        if (e == "begin")
            return AP_ST_LEVEL_BEGIN;
        if (e == "end")
            return AP_ST_LEVEL_END;
        // The whole result's level: its entry asks for no frames.
        *level = 0;
        if (e == "begin0")
            return AP_ST_LEVEL_BEGIN;
        if (e == "end0")
            return AP_ST_LEVEL_END;
        *level = 1;
        std::memcpy(p->pcf_req->rec, e.data(), 4);
        return AP_ST_RECORD;
    }
};
std::vector<std::string> RangeReader::events;
std::size_t RangeReader::at = 0;

// With range levels: each level begin and end runs its frame when the
// level has one; a level without a begin frame still becomes current.
TEST_F(Runner, RangeLevelsRunTheirBeginAndEndFrames) {
    struct Row {
        const char* name;
        bool has_begin;
        const char* notes;
    } rows[] = {
        {"both frames", true, "b21|b25|R21:AAAA|R25|R21:BBBB|R25|e21|e25|b21|b25|R21:CCCC|R25|e21|e25"},
        {"no begin frame", false, "R21:AAAA|R25|R21:BBBB|R25|e21|e25|R21:CCCC|R25|e21|e25"},
    };
    for (const Row& r : rows) {
        notes.clear();
        iirun::Proc* pr = proc(PT_ACTION, "ACT RANGE",
                               {{AP_FRM_BEGIN, 'b', "CATEGORY"}, {AP_FRM_RECORD, 'R'}, {AP_FRM_END, 'e', "CATEGORY"}});
        primary(pr, {});
        // The pcb's range-level table as the query set-up leaves it: the
        // whole result first (level 0, no sort field, no frames wanted),
        // then the sort field's level with its subheading (begin frame) and
        // subtotal (end frame) flags.
        pi_range_level t[2] = {};
        std::memset(t[0].ap, ' ', 3);
        std::memset(t[0].name, ' ', 22);
        std::memset(t[0].display, ' ', 30);
        std::memcpy(t[1].ap, "TST", 3);
        put_text(reinterpret_cast<uint8_t*>(t[1].name), Field{0, 22}, "CATEGORY");
        t[1].value = 1;
        std::memset(t[1].display, ' ', 30);
        t[1].flags[AP_RNG_BEGIN] = r.has_begin ? 1 : 0;
        t[1].flags[AP_RNG_END] = 1;
        pi_range_set(pr->p, t, 2);
        ap_rng(pr->p).read = RangeReader::read;
        RangeReader::events = {"begin0", "begin", "AAAA", "BBBB", "end", "begin", "CCCC", "end", "end0"};
        RangeReader::at = 0;
        EXPECT_EQ(run(pr), 2u) << r.name;
        EXPECT_EQ(notes, r.notes) << r.name;
        EXPECT_EQ(ap_rng(pr->p).cur, 0u) << "the run's state goes with the run";
        pi_range_set(pr->p, nullptr, 0);
        pcf->rec = nullptr;
        FM_CLOSE(pcf, 0);
        FM_SCRATCH(&f, 0);
        pcf = nullptr;
    }
}

// A SUBPROCESS Update of an Action process writes into the Action
// process's family; only the head's end hands the log on.
TEST_F(Runner, ASubprocessUpdateWritesIntoItsInvokersFamily) {
    iirun::Proc* act = proc(PT_ACTION, "ACT HEAD", {});
    iirun::Proc* upd = proc(PT_UPDATE, "UPD MEMBER", {});
    upd->p->parent = act->p;
    upd->p->rec[pcb_rec::inv_type] = INV_SUBPROCESS;
    ap_family(act->p);
    ap_family(upd->p);
    // Family records: the member's names the head.
    uint8_t fam[alogfam_rec::size];
    std::memset(fam, 0, sizeof fam);
    std::memcpy(fam + alogfam_rec::ap.off, "TST", 3);
    fam[alogfam_rec::ptype] = PT_UPDATE;
    put_text(fam, alogfam_rec::name, "UPD MEMBER");
    arb* a = ap_alogfam();
    a->rec = fam;
    a->rec_len = alogfam_rec::size;
    a->key_no = 0;
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1);
    a->rec = nullptr;
    EXPECT_EQ(get_u32(fam, alogfam_rec::family), 1u);
    EXPECT_EQ(fam[alogfam_rec::head_ptype], PT_ACTION);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fam + alogfam_rec::head_name.off), 8), "ACT HEAD");

    la_add_msg(3, upd->p->err_file, MSG_A, 3);
    ap_log_msgs(upd->p, AP_MSG_RECORD);
    EXPECT_EQ(ap_log_end(upd->p), 2u);
    EXPECT_EQ(handed.calls, 0) << "a member hands nothing on";
    EXPECT_EQ(family_lines(1).size(), 1u);
    la_add_msg(3, act->p->err_file, MSG_B, 3);
    ap_log_msgs(act->p, AP_MSG_END);
    EXPECT_EQ(ap_log_end(act->p), 2u);
    ASSERT_EQ(handed.calls, 1);
    ASSERT_EQ(handed.lines.size(), 2u);
    EXPECT_EQ(handed.lines[0], line(1, 1, "UPD MEMBER", "Record", "", "Update", true));
    EXPECT_EQ(handed.lines[1], line(1, 2, "ACT HEAD", "End", "", "Job", true));
    EXPECT_TRUE(family_lines(1).empty());

    // A DETACHED Update starts a family of its own (the next id after the
    // one "CONSTRAIN ALOG ID" took).
    iirun::Proc* own = proc(PT_UPDATE, "UPD ALONE", {});
    own->p->parent = act->p;
    own->p->rec[pcb_rec::inv_type] = INV_DETACHED;
    ap_family(own->p);
    std::memset(fam, 0, sizeof fam);
    std::memcpy(fam + alogfam_rec::ap.off, "TST", 3);
    fam[alogfam_rec::ptype] = PT_UPDATE;
    put_text(fam, alogfam_rec::name, "UPD ALONE");
    a->rec = fam;
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1);
    a->rec = nullptr;
    EXPECT_EQ(get_u32(fam, alogfam_rec::family), 3u);
}

// An Action process invoked by name runs through the runner (its one pass
// ends with 2), no longer ending as an abort.
TEST_F(Runner, AnInvokedActionProcessRunsThroughTheRunner) {
    uint8_t inv[INVOC_SIZE];
    pi_sys_invoc(pi_sys::CONSTRAIN_ALOG_ID, inv, nullptr);
    os_trap(TRAP_KIND_PLAIN, pi_exec_trap, inv, nullptr);
    EXPECT_EQ(get_u32(inv, invoc_rec::status), 2u);
    EXPECT_EQ(handed.calls, 1);
}

// The key text of a line of a keyed primary file: each segment of the
// record's first key in its display form through the module's key-segment
// conversion blocks, trimmed and joined with "/".
TEST_F(Runner, TheKeyTextOfAKeyedPrimaryFileJoinsItsSegments) {
    iirun::Proc* pr = proc(PT_ACTION, "ACT KEYED", {{AP_FRM_RECORD, 'R', "", {MSG_A}}});
    primary(pr, {"AAAAc1  ", "BBBBc22 "}, true);
    // One alphanumeric block of 4 characters per key segment, as the
    // compile of the primary file writes them.
    fdb cf;
    INIT_EMCV_FDB(&cf);
    cf.scope = 0;
    ASSERT_EQ(FM_CREATE(&cf, com->sess_scope, 0, OF_KEEP_OPEN | 0x880, 15, 15), 1) << cf.status;
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> e(elem_rec::size, ' ');
        e[elem_rec::type] = ET_ALPHA;
        put_u16(e.data(), elem_rec::length, 4);
        put_u16(e.data(), elem_rec::tok_width, 0);
        sitm si;
        ASSERT_EQ(cv_bld_sitm(&si, e.data(), nullptr, "TST", "01"), 1);
        si.row = 1;
        si.col = 1;
        cnv_blk b{};
        ASSERT_EQ(cv_cmpl(&b, &si, nullptr), 1);
        std::vector<uint8_t> rec(cnv_rec::size, 0);
        cnv_store(b, rec.data());
        cf.req->rec = rec.data();
        cf.req->rec_len = cnv_rec::size;
        cf.req->data_len = 0;
        cf.req->flags = 0;
        ASSERT_EQ(fm_write(cf.req), 1);
        cf.req->rec = nullptr;
    }
    pr->m->sub[EMS_CV] = cf.req;
    EXPECT_EQ(run(pr), 2u);
    pr->m->sub[EMS_CV] = nullptr;
    FM_CLOSE(cf.req, 0);
    ASSERT_EQ(handed.lines.size(), 2u);
    std::string want = line(1, 1, "ACT KEYED", "Record", "PRIMARY", "Update", true);
    want.replace(alog_rec::key.off, 7, "AAAA/c1");
    EXPECT_EQ(handed.lines[0], want);
    want = line(1, 2, "ACT KEYED", "Record", "PRIMARY", "Update", true);
    want.replace(alog_rec::key.off, 8, "BBBB/c22");
    EXPECT_EQ(handed.lines[1], want);
}

}  // namespace
