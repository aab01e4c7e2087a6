// The range levels of a process read through a query view: the sort lines
// of a real in-memory QSORT file written here, read back into the table
// field by field (the extra leading level, active and inactive lines, the
// flag bytes' order, the values), only the selecting query's lines; no sort
// file gives no levels; a view without level notices is not looked at;
// display names from the element design file; an open failure reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "process/pi.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

struct Line {
    const char* query;   // the owning Query process
    const char* order;   // key bytes 33 to 35: the line's place
    uint32_t lead;       // the word at 36
    const char* field;   // the sort field (of "TST")
    uint16_t value;
    const char* flags;   // bytes 70 to 74
    char active;         // byte 87
};

std::string text(const char* p, std::size_t n) { return std::string(p, n); }
std::string padded(const char* s, std::size_t n) {
    std::string t(s);
    t.resize(n, ' ');
    return t;
}

struct SortRun : ::testing::Test {
    vt::TempDir dir;
    std::unique_ptr<vt::ScopedEnv> env;
    pcb p;
    // A stream of a query view, as the query-view code leaves it.
    fms_vec query_vec{};
    const fms_vec* saved_query = nullptr;
    sarb view;
    strm view_strm;
    pb_handle handle;
    arb* qsort = nullptr;
    uint32_t scope = 0;

    void SetUp() override {
        env = std::make_unique<vt::ScopedEnv>("VORNPATH", dir.path());
        vt::engine_init();
        scope = com->sess_scope;
        p.pool = mm_create_pool(" PIPOOL    ", scope);
        p.saa_owner[7] = &p;
        p.rec[pcb_rec::ptype] = PT_ACTION;
        std::memcpy(p.rec + pcb_rec::ap.off, "TST", 3);
        std::memcpy(p.rec + pcb_rec::ver.off, "01", 2);
        put_text(p.rec, pcb_rec::sel_ap, "TST");
        put_text(p.rec, pcb_rec::sel_name, "SORTQ");
        saved_query = fms_query;
        fms_query = &query_vec;
        view_strm.vec = &query_vec;
        view_strm.fms_path = &handle;
        view.cur = &view_strm;
        view.a.owner = &view;
        handle.range_levels = 1;
        p.pcf_req = &view.a;
    }
    void TearDown() override {
        pi_range_set(&p, nullptr, 0);
        fms_query = saved_query;
        env.reset();
        vt::engine_init();
    }

    void write_lines(const std::vector<Line>& lines) {
        fdb f;
        fdb_keys k;
        INIT_QSORT_FDB(&f, &k, scope);
        ASSERT_EQ(FM_CREATE(&f, scope, 0, OF_TEMP | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        qsort = f.req;
        for (const Line& l : lines) {
            uint8_t r[qsort_rec::size];
            std::memset(r, ' ', sizeof r);
            put_text(r, qsort_rec::query_ap, "TST");
            put_text(r, qsort_rec::query_name, l.query);
            std::memcpy(r + 33, l.order, 3);
            put_u32(r, qsort_rec::lead, l.lead);
            put_text(r, qsort_rec::fld_ap, "TST");
            put_text(r, qsort_rec::fld_name, l.field);
            put_u16(r, qsort_rec::value, l.value);
            std::memcpy(r + qsort_rec::flags, l.flags, qsort_rec::flag_count);
            r[qsort_rec::active] = static_cast<uint8_t>(l.active);
            qsort->rec = r;
            qsort->rec_len = sizeof r;
            qsort->data_len = 0;
            qsort->flags = 0;
            ASSERT_EQ(fm_write(qsort), 1) << qsort->status;
        }
    }

    // The table as one line per level: application/name/value/display/flags.
    std::vector<std::string> levels() {
        std::vector<std::string> out;
        const pi_range_level* t = pi_range_table(&p);
        for (uint8_t i = 0; i < pi_range_count(&p); ++i) {
            std::string flags;
            for (uint8_t f : t[i].flags)
                flags += static_cast<char>('0' + f);
            out.push_back(text(t[i].ap, 3) + "/" + text(t[i].name, 22) + "/" + std::to_string(t[i].value) + "/" +
                          text(t[i].display, 30) + "/" + flags);
        }
        return out;
    }
    std::string level(const char* ap, const char* name, int value, const char* flags) {
        return padded(ap, 3) + "/" + padded(name, 22) + "/" + std::to_string(value) + "/" + padded("", 30) + "/" +
               flags;
    }
};

TEST_F(SortRun, ActiveLinesOfTheSelectingQueryBecomeLevelsInOrder) {
    struct Row {
        const char* name;
        std::vector<Line> lines;
        std::vector<std::string> want;
    };
    // Entry flags in order come from bytes 70, 71, 73, 72, 74; only '1' sets one.
    const std::vector<Row> rows = {
        {"a nonzero word at 36 on the first line puts a blank level first",
         {{"SORTQ", "001", 5, "AMOUNT", 0, "10010", '1'},
          {"SORTQ", "002", 0, "SKIPPED", 7, "11111", '0'},
          {"SORTQ", "003", 0, "REGION", 3, "01100", '1'},
          {"OTHERQ", "001", 0, "FOREIGN", 2, "11111", '1'}},
         {level("", "", 0, "00000"), level("TST", "AMOUNT", 1, "10100"), level("TST", "REGION", 3, "01010")}},
        {"without it the first active line is level 0",
         {{"SORTQ", "001", 0, "AMOUNT", 9, "1Y01 ", '1'}, {"SORTQ", "002", 4, "REGION", 0, "00001", '1'}},
         {level("TST", "AMOUNT", 9, "10100"), level("TST", "REGION", 1, "00001")}},
        {"an inactive first line still decides the leading level",
         {{"SORTQ", "001", 1, "SKIPPED", 2, "11111", ' '}, {"SORTQ", "002", 0, "REGION", 2, "00000", '1'}},
         {level("", "", 0, "00000"), level("TST", "REGION", 2, "00000")}},
        {"no active line and no lead gives no levels", {{"SORTQ", "001", 0, "SKIPPED", 2, "11111", '0'}}, {}},
        {"the lines of another query only", {{"OTHERQ", "001", 3, "FOREIGN", 2, "11111", '1'}}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        write_lines(r.lines);
        pi_setup_sort(&p);
        EXPECT_EQ(levels(), r.want);
        if (r.want.empty()) {
            EXPECT_EQ(pi_range_table(&p), nullptr);
        }
        // The sort file stays for the next reader.
        ASSERT_EQ(FM_CLOSE(qsort, AF_DELETE_ON_CLOSE), 1);
    }
}

TEST_F(SortRun, NoSortFileOrNoLevelNoticesGiveNoLevels) {
    // A table left from an earlier run goes in either case.
    const pi_range_level old{{'T', 'S', 'T'}, {}, 1, {}, {}};
    pi_range_set(&p, &old, 1);
    testing::internal::CaptureStdout();
    pi_setup_sort(&p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a query without sort file is no error";
    EXPECT_EQ(pi_range_count(&p), 0);

    write_lines({{"SORTQ", "001", 0, "AMOUNT", 1, "00000", '1'}});
    handle.range_levels = 0;
    pi_setup_sort(&p);
    EXPECT_EQ(pi_range_count(&p), 0) << "a reader without level notices";
    handle.range_levels = 1;
    p.pcf_req = nullptr;
    pi_setup_sort(&p);
    EXPECT_EQ(pi_range_count(&p), 0) << "a primary file not read through a query view";
    p.pcf_req = &view.a;
    view_strm.vec = nullptr;
    pi_setup_sort(&p);
    EXPECT_EQ(pi_range_count(&p), 0) << "a stream of another file system";
    view_strm.vec = &query_vec;
    pi_setup_sort(&p);
    EXPECT_EQ(pi_range_count(&p), 1);
    FM_CLOSE(qsort, AF_DELETE_ON_CLOSE);
}

TEST_F(SortRun, TheSortFileOfTheKindSevenOwnersScope) {
    // The lines live at the scope of the pool of the process's owner of
    // kind 7; the process's own pool is of a deeper level.
    write_lines({{"SORTQ", "001", 0, "AMOUNT", 1, "00000", '1'}});
    struct Run {
        SortRun* t;
        pcb owner;
        uint8_t with_owner = 0, without_owner = 0;
    } run{this, {}};
    run.owner.pool = mm_create_pool(" OWNPOOL   ", scope);
    mm_pool* own = p.pool;
    const uint32_t status = os_trap(
        TRAP_KIND_PLAIN,
        [](void* arg) {
            auto* r = static_cast<Run*>(arg);
            pcb& q = r->t->p;
            q.pool = mm_create_pool(" PIPOOL2   ", com->mark_scope);
            q.saa_owner[7] = &r->owner;
            pi_setup_sort(&q);
            r->with_owner = pi_range_count(&q);
            q.saa_owner[7] = nullptr;
            pi_setup_sort(&q);
            r->without_owner = pi_range_count(&q);
        },
        &run, nullptr);
    EXPECT_EQ(status, 1u) << "a normal return";
    EXPECT_EQ(run.with_owner, 1);
    EXPECT_EQ(run.without_owner, 0) << "without an owner: the process's own pool scope";
    p.pool = own;
    mm_del_pool(run.owner.pool);
    FM_CLOSE(qsort, AF_DELETE_ON_CLOSE);
}

TEST_F(SortRun, NullPcbIsReported) {
    testing::internal::CaptureStdout();
    pi_setup_sort(nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NULL pcb pointer"), std::string::npos);
}


// The display names come from the ELEMENT design records of the field's
// application (their labels); the first level never has one.
TEST_F(SortRun, LevelsAfterTheFirstTakeTheElementsDisplayName) {
    fdb ef;
    fdb_keys ek;
    INIT_DELEM_FDB(&ef, &ek, "TST", "01");
    ASSERT_EQ(FM_CREATE(&ef, 0, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1) << ef.status;
    uint32_t id = 0;
    for (const auto& [name, label] : {std::pair{"AMOUNT", "Amount due"}, {"REGION", "Sales region"}}) {
        uint8_t e[elem_rec::size];
        std::memset(e, ' ', sizeof e);
        put_u32(e, 68, ++id);  // the unique identity key
        put_u32(e, 72, id);
        std::memcpy(e + elem_rec::name, padded(name, elem_rec::name_len).data(), elem_rec::name_len);
        std::memcpy(e + 95, padded(label, 30).data(), 30);
        ef.req->rec = e;
        ef.req->rec_len = sizeof e;
        ef.req->data_len = 0;
        ef.req->flags = 0;
        ASSERT_EQ(fm_write(ef.req), 1) << ef.req->status;
    }
    ASSERT_EQ(FM_CLOSE(ef.req, 0), 1);

    auto display = [&](uint8_t i) { return text(pi_range_table(&p)[i].display, 30); };
    write_lines({{"SORTQ", "001", 0, "AMOUNT", 1, "00000", '1'},
                 {"SORTQ", "002", 0, "REGION", 1, "00000", '1'},
                 {"SORTQ", "003", 0, "NOELEM", 1, "00000", '1'}});
    testing::internal::CaptureStdout();
    pi_setup_sort(&p);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(pi_range_count(&p), 3);
    EXPECT_EQ(display(0), padded("", 30)) << "the first level";
    EXPECT_EQ(display(1), padded("Sales region", 30));
    EXPECT_EQ(display(2), padded("", 30)) << "no element record";
    EXPECT_NE(out.find("bad read delem file"), std::string::npos) << out;
    FM_CLOSE(qsort, AF_DELETE_ON_CLOSE);

    write_lines({{"SORTQ", "001", 1, "REGION", 1, "00000", '1'}, {"SORTQ", "002", 0, "AMOUNT", 1, "00000", '1'}});
    pi_setup_sort(&p);
    ASSERT_EQ(pi_range_count(&p), 3);
    EXPECT_EQ(display(1), padded("Sales region", 30)) << "after a leading level every field has its name";
    EXPECT_EQ(display(2), padded("Amount due", 30));
    FM_CLOSE(qsort, AF_DELETE_ON_CLOSE);

    // Another application without an element file: blank names, no report.
    std::memcpy(p.rec + pcb_rec::ver.off, "02", 2);
    write_lines({{"SORTQ", "001", 1, "REGION", 1, "00000", '1'}});
    testing::internal::CaptureStdout();
    pi_setup_sort(&p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(pi_range_count(&p), 2);
    EXPECT_EQ(display(1), padded("", 30));
    FM_CLOSE(qsort, AF_DELETE_ON_CLOSE);
}


// A sort file that cannot be opened for another reason than its absence is
// reported, and the process goes on without levels: here the query's scope
// lies below the level the process runs at.
TEST_F(SortRun, AnOpenFailureIsReportedAndGivesNoLevels) {
    pcb owner;
    owner.pool = mm_create_pool(" OWNPOOL   ", com->mark_scope + 5);
    p.saa_owner[7] = &owner;
    testing::internal::CaptureStdout();
    pi_setup_sort(&p);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("can't open QSORT file"), std::string::npos) << out;
    EXPECT_EQ(pi_range_count(&p), 0);
    mm_del_pool(owner.pool);
}

}  // namespace
