// The start phase of compiled processes over real native files: a file
// that a process uses without opening it is opened at its start by its
// access bits, in the process's current database; a file that cannot be
// opened there ends the process before event point 1 through the
// start-phase error report (status 4), unless the process tests, opens or
// creates the file itself.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/process/compiled_fixture.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/stmt_text.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace {

using vts::AP;
using vts::domain;
using vts::create;
using vts::field;
using vts::if_exist;
using vts::open;
using vts::process;
using vts::read;
using vts::set;
using vts::write;

// MAKE creates CUST in the current database and writes C00001 ALPHA;
// READS reads C00001 back and WRITES writes C00002 BETA, both without
// opening the file; SELF tests, opens or creates CUST itself.
std::string statements() {
    std::string s = "application TST 01\n";
    s += "event 6 \"MAKE\" 1\n" + create("CUST") + set("CUST NO", "C00001") + set("CUST NAME", "ALPHA") +
         write("CUST") + "      END\n";
    s += "event 6 \"READS\" 1\n" + set("CUST NO", "C00001") + read("CUST", "CUST NO") + "      END\n";
    s += "event 6 \"WRITES\" 1\n" + set("CUST NO", "C00002") + set("CUST NAME", "BETA") + write("CUST") +
         "      END\n";
    s += "event 6 \"SELF\" 1\n" + if_exist("CUST") + "T" + open("CUST").substr(1) + "F" + create("CUST").substr(1) +
         "      END\n";
    return s;
}

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\ncreated_day 740000\ncreated_hund 1234\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\nrecord\ndb TS2\nap TST\nver 01\n"},
        // CUST is a file of TS1 only.
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname STMT\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname FILE\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname ELEMENT\nfms_no 1\nverify 0\n"
                        "record\ndb TS1\nap TST\nname CUST\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n" + process("MAKE", 1) + process("READS", 2) +
                                process("WRITES", 3) + process("SELF", 4)},
        {"STMT.stmt", statements()},
    };
    return f;
}

pt::Texts dictionary() {
    return {{"DOMAIN.rec", "file DOMAIN TST 01\n" + domain("TEXT 6", 6) + domain("TEXT 10", 10)},
            {"RECORD.rec", "file RECORD TST 01\nrecord\nname CUST\nkind 1\norg 3\nrow 1\n"},
            {"FIELD.rec", "file FIELD TST 01\n" + field("CUST NO", "CUST", 1, 0, "C00009", 1) +
                          field("CUST NAME", "CUST", 2, -1, "NEW", 2)}};
}

using pt::loaded_for;
using pt::shown;

struct StartPhase : pt::CompiledProcesses {
    StartPhase() : CompiledProcesses(files(), dictionary()) {}

    struct Run {
        uint32_t status = 0;
        std::string cust_area;  // the CUST record area after the run
    };
    // Runs a process as a SUBPROCESS of a caller whose current database is db.
    Run run(const char* name, const char* db) {
        pcb parent;
        pt::make_caller(parent);
        std::memcpy(com->cur_db, db, 3);
        pt::Pdf pd(&parent, db);
        pt::Invoc c;
        c.ident("TST", "01", PT_SUBROUTINE, name).type(INV_SUBPROCESS).parent(&parent);
        pt::exec_noted(c.b);
        Run out;
        out.status = c.status();
        if (loaded_for != nullptr)
            if (const uint8_t* r = pi_find_fld_addr(loaded_for, "TST", "CUST    "))
                out.cust_area.assign(reinterpret_cast<const char*>(r), 16);
        pt::release_noted();
        pd.detach();
        return out;
    }

    // The CUST records of database db, in key order, read through the
    // compiled descriptor of READS.
    std::vector<std::string> cust(const char* db) {
        std::vector<std::string> out;
        pcb p;
        put_text(p.rec, pcb_rec::ap, "TST");
        put_text(p.rec, pcb_rec::ver, "01");
        p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        put_text(p.rec, pcb_rec::name, "READS");
        std::memset(p.rec + pcb_rec::lang.off, ' ', 3);
        if (pl_get(&p, 0) == nullptr) {
            ADD_FAILURE() << "no module of READS";
            return out;
        }
        uint8_t key[11];
        std::memcpy(key, "TST", 3);
        std::memcpy(key + 3, "CUST    ", 8);
        const pi_cfi* c = pi_get_cfi(p.module, key);
        put_u32(p.module->hdr, em_hdr::use_count, get_u32(p.module->hdr, em_hdr::use_count) - 1);
        if (c == nullptr) {
            ADD_FAILURE() << "no CUST in READS";
            return out;
        }
        fdb f = c->f;
        std::memcpy(f.db, db, 3);
        if (FM_OPEN(&f, com->sess_scope, 0, 1, 15) != 1 || f.req == nullptr)
            return out;
        arb* a = f.req;
        uint8_t r[16];
        a->rec = r;
        a->rec_len = sizeof r;
        a->flags = AF_FIRST;
        a->key_no = 0;
        if (fm_start(a) == 1)
            for (a->flags = 0; fm_rdnxt(a) == 1; a->flags = 0)
                out.emplace_back(reinterpret_cast<const char*>(r), sizeof r);
        a->rec = nullptr;
        FM_CLOSE(a, 0);
        return out;
    }
};

std::string text_of(uint32_t msg) {
    char t[open_err_rec::status_text.len];
    len_buf out{static_cast<uint16_t>(sizeof t), t};
    const std::size_t n = la_xlate(msg, &out, nullptr);
    return std::string(t, std::min(n, sizeof t));
}

TEST_F(StartPhase, FilesTheProcessUsesAreOpenedAtItsStart) {
    // MAKE creates CUST itself (the start phase finds nothing to open).
    Run made = run("MAKE", "TS1");
    EXPECT_EQ(made.status, TRAP_NO_MAIN);
    EXPECT_TRUE(shown.empty());
    // READS and WRITES name CUST in no OPEN: the start phase opened it.
    Run r = run("READS", "TS1");
    EXPECT_EQ(r.status, TRAP_NO_MAIN);
    EXPECT_EQ(r.cust_area, "C00001ALPHA     ");
    Run w = run("WRITES", "TS1");
    EXPECT_EQ(w.status, TRAP_NO_MAIN);
    EXPECT_EQ(cust("TS1"), (std::vector<std::string>{"C00001ALPHA     ", "C00002BETA      "}));
    EXPECT_TRUE(shown.empty());
}

TEST_F(StartPhase, AFileThatCannotBeOpenedEndsTheProcessBeforeItsStart) {
    ASSERT_EQ(run("MAKE", "TS1").status, TRAP_NO_MAIN);
    // TS2 has no CUST: READS ends with a cancel before event point 1, and
    // the error display names the file, its database and the process.
    Run r = run("READS", "TS2");
    EXPECT_EQ(r.status, TRAP_CANCEL);
    ASSERT_EQ(shown.size(), 1u);
    const std::string& e = shown[0];
    EXPECT_EQ(e.substr(open_err_rec::file_name.off, 8), "CUST    ");
    EXPECT_EQ(e.substr(open_err_rec::file_ap.off, 5), "TST01");
    EXPECT_EQ(e.substr(open_err_rec::file_db.off, 3), "TS2");
    EXPECT_EQ(e.substr(open_err_rec::proc_ap.off, 5), "TST01");
    EXPECT_EQ(e.substr(open_err_rec::proc_name.off, 5), "READS");
    EXPECT_EQ(static_cast<uint8_t>(e[open_err_rec::proc_type]), PT_SUBROUTINE);
    const std::string want = text_of(300270);
    EXPECT_EQ(e.substr(open_err_rec::status_text.off, want.size()), want);
    EXPECT_TRUE(cust("TS2").empty());
}

TEST_F(StartPhase, AFileTheProcessOpensItselfIsNotRequiredAtItsStart) {
    // In TS2 SELF's IF EXIST fails and its CREATE cannot make the file
    // either: the process still runs to its end.
    Run none = run("SELF", "TS2");
    EXPECT_EQ(none.status, TRAP_NO_MAIN);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(cust("TS2").empty());
    ASSERT_EQ(run("MAKE", "TS1").status, TRAP_NO_MAIN);
    EXPECT_EQ(run("SELF", "TS1").status, TRAP_NO_MAIN);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(cust("TS1"), std::vector<std::string>{"C00001ALPHA     "});
}

// The compiled file records: every file a statement uses carries its
// access bits; the required flag stays only on files the process neither
// tests, opens nor creates.
TEST_F(StartPhase, CompiledRecordsCarryAccessBitsAndTheRequiredFlag) {
    struct Case {
        const char* proc;
        uint32_t required;
    };
    for (const Case& c : {Case{"READS", 1}, Case{"WRITES", 1}, Case{"SELF", 0}, Case{"MAKE", 0}}) {
        SCOPED_TRACE(c.proc);
        pcb p;
        put_text(p.rec, pcb_rec::ap, "TST");
        put_text(p.rec, pcb_rec::ver, "01");
        p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        put_text(p.rec, pcb_rec::name, c.proc);
        std::memset(p.rec + pcb_rec::lang.off, ' ', 3);
        ASSERT_NE(pl_get(&p, 0), nullptr);
        uint8_t key[11];
        std::memcpy(key, "TST", 3);
        std::memcpy(key + 3, "CUST    ", 8);
        arb* a = p.module->sub[EMS_CFI];
        ASSERT_NE(a, nullptr);
        uint8_t rec[cfi_rec::size] = {};
        std::memcpy(rec + 4, "TST", 3);
        std::memcpy(rec + 9, "CUST    ", 8);
        PROTO_FULL(a, 0, rec);
        a->flags = AF_EXACT;
        ASSERT_EQ(fm_read(a), 1);
        a->rec = nullptr;
        EXPECT_NE(rec[cfi_rec::access], 0);
        EXPECT_EQ(get_u32(rec, 116), c.required);
        put_u32(p.module->hdr, em_hdr::use_count, get_u32(p.module->hdr, em_hdr::use_count) - 1);
        p.module = nullptr;
    }
}

// A process whose PROCESS record is missing: the loader asked to show its
// work reports it as an error of the PROCESS design file and the
// invocation fails with 4; asked for no messages, or for the event process
// of a file, it only fails with 200140.
TEST_F(StartPhase, AMissingProcessIsReportedByTheLoader) {
    Run r = run("NOWHERE", "TS1");
    EXPECT_EQ(r.status, TRAP_CANCEL);
    ASSERT_EQ(shown.size(), 1u);
    const std::string& e = shown[0];
    EXPECT_EQ(e.substr(open_err_rec::file_name.off, 8), "PROCESS ");
    EXPECT_EQ(e.substr(open_err_rec::proc_ap.off, 5), "TST01");
    EXPECT_EQ(e.substr(open_err_rec::proc_name.off, 7), "NOWHERE");
    const std::string want = text_of(200140);
    EXPECT_EQ(e.substr(open_err_rec::status_text.off, want.size()), want);

    struct Case {
        uint8_t ptype;
        int show;
    };
    for (const Case& c : {Case{PT_SUBROUTINE, 0}, Case{12, 1}}) {
        SCOPED_TRACE(std::to_string(c.ptype) + "/" + std::to_string(c.show));
        shown.clear();
        pcb p;
        put_text(p.rec, pcb_rec::ap, "TST");
        put_text(p.rec, pcb_rec::ver, "01");
        p.rec[pcb_rec::ptype] = c.ptype;
        put_text(p.rec, pcb_rec::name, "NOWHERE");
        p.rec[pcb_rec::owner] = 1;
        std::memset(p.rec + pcb_rec::lang.off, ' ', 3);
        EXPECT_EQ(pl_get(&p, c.show), nullptr);
        EXPECT_EQ(get_u32(p.rec, pcb_rec::status), 200140u);
        EXPECT_EQ(p.rec[pcb_rec::owner], 0);
        EXPECT_TRUE(shown.empty());
    }
}

}  // namespace
