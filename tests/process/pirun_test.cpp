// The start-phase error report: the error record handed to the error
// display for each kind of file, the end of the process with 4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "tests/process/pi_fixture.h"

namespace {

// Checks two reports made while a process starts: the error record pi_open_err builds for a file,
// and the identity pi_upd_stat puts on the status line. Because pi_open_err leaves by a trap, the
// tests call it through os_trap, with its arguments packed in an err_call. The display hook set in
// SetUp copies the record into the global shown, which the tests then cut into fields and compare.
// The status line cases need no trap: they build a chain of processes, call pi_upd_stat and read
// the result from com.
struct shown_err {
    pcb* parent = nullptr;
    std::string rec;
    int count = 0;
};
shown_err shown;

struct err_call {
    pcb* p;
    const uint8_t* cfi;
    uint32_t status, file_status;
};

// os_trap hands its callee a single untyped pointer, so the four arguments travel in one err_call,
// which must outlive the trapped call.
void call_open_err(void* arg) {
    auto* c = static_cast<err_call*>(arg);
    pi_open_err(c->p, c->cfi, c->status, c->file_status);
}

// Keeps the field's padding, so an expected value has to be written at full width, as in "ORDERS
// " with its two blanks.
std::string field(const std::string& rec, Field f) { return rec.substr(f.off, f.len); }

// Gives the message text as the record holds it: cut at width, or filled up to it with blanks. The
// buffer limits width to 608.
std::string text_of(uint32_t status, std::size_t width) {
    char t[609];
    len_buf out{static_cast<uint16_t>(width), t};
    const uint16_t n = la_xlate(status, &out, nullptr);
    std::string s(t, std::min<std::size_t>(n, width));
    return s + std::string(width - s.size(), ' ');
}

struct OpenErr : ::testing::Test {
    pt::Installation inst{{}};
    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        inst.start();
        com->detached = 1;
        ASSERT_TRUE(la_slct("00", com->sess_scope));
        shown = shown_err{};
        // The lambda captures nothing, so what it sees has to go into the global shown.
        pi_err_display = [](pcb* parent, const uint8_t* rec) {
            shown.parent = parent;
            // Copied with an explicit length, so that zero bytes in the record don't end the
            // string early and the copy outlasts the call.
            shown.rec.assign(reinterpret_cast<const char*>(rec), open_err_rec::size);
            ++shown.count;
        };
    }
    // The hook is global and would otherwise stay set for tests outside this fixture.
    void TearDown() override { pi_err_display = nullptr; }
};

// Each row: the file's application, version, database and source
// application and version; what the record shows as the file's
// application, version and database.
TEST_F(OpenErr, RecordNamesTheFileAndTheProcessAndEndsWithCancel) {
    struct row {
        const char* name;
        const char *ap, *ver, *db, *src_ap, *src_ver;
        const char *shown_ap, *shown_ver, *shown_db;
    } rows[] = {
        {"application file", "TST", "01", "TS1", "   ", "  ", "TST", "01", "TS1"},
        {"design file of 0AD", "0AD", "00", "DS1", "DEM", "02", "DEM", "02", "DS1"},
        {"file of 0LA", "0LA", "00", "LA1", "   ", "  ", "---", "  ", "LA1"},
        {"file of 0SA", "0SA", "00", "SA1", "   ", "  ", "0SA", "00", "   "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared for each row, so that a count of 1 proves this row's own call reached the
        // display.
        shown = shown_err{};
        pcb parent, p;
        p.parent = &parent;
        put_text(p.rec, pcb_rec::ap, "TST");
        put_text(p.rec, pcb_rec::ver, "01");
        p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        // 32 characters, longer than the record's field: the check below expects the first 27,
        // ending in "NA".
        put_text(p.rec, pcb_rec::name, "A SUBROUTINE WITH A LONG NAME XY");
        fdb f = fm_fdb_template;
        INIT_FILE_ID(&f, r.db, r.ap, r.ver, "ORDERS  ", 1);
        std::memcpy(f.src_ap, r.src_ap, 3);
        std::memcpy(f.src_ver, r.src_ver, 2);
        uint8_t cfi[cfi_rec::size] = {};
        // pi_open_err sees only the cfi bytes, so the fdb is stored after its source application
        // and version are set.
        fdb_store(f, cfi + cfi_rec::fdb);
        err_call c{&p, cfi, 300270, FM_ST_NO_KEY};
        EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, call_open_err, &c, nullptr), uint32_t{TRAP_CANCEL});
        EXPECT_EQ(get_u32(p.rec, pcb_rec::status), uint32_t{TRAP_CANCEL});
        ASSERT_EQ(shown.count, 1);
        EXPECT_EQ(shown.parent, &parent) << "shown on behalf of the invoker";
        const std::string& e = shown.rec;
        EXPECT_EQ(field(e, open_err_rec::file_name), "ORDERS  ");
        EXPECT_EQ(field(e, open_err_rec::file_ap), r.shown_ap);
        EXPECT_EQ(field(e, open_err_rec::file_ver), r.shown_ver);
        EXPECT_EQ(field(e, open_err_rec::file_db), r.shown_db);
        EXPECT_EQ(field(e, open_err_rec::proc_ap), "TST");
        EXPECT_EQ(field(e, open_err_rec::proc_ver), "01");
        EXPECT_EQ(field(e, open_err_rec::proc_name), "A SUBROUTINE WITH A LONG NA");
        EXPECT_EQ(static_cast<uint8_t>(e[open_err_rec::proc_type]), PT_SUBROUTINE);
        EXPECT_EQ(field(e, open_err_rec::status_text), text_of(300270, 608));
        // The message has 26 characters; blanks fill the rest of the 608.
        EXPECT_EQ(field(e, open_err_rec::file_status_text), "WARNING - Record not found" + std::string(608 - 26, ' '));
    }
}

// Without an error display the process still ends with 4.
TEST_F(OpenErr, WithoutDisplayTheProcessStillEnds) {
    // Takes away the hook SetUp installed.
    pi_err_display = nullptr;
    pcb p;
    uint8_t cfi[cfi_rec::size] = {};
    fdb f = fm_fdb_template;
    INIT_FILE_ID(&f, "XYZ", "TST", "01", "ORDERS  ", 1);
    fdb_store(f, cfi + cfi_rec::fdb);
    err_call c{&p, cfi, 300270, 0};
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, call_open_err, &c, nullptr), uint32_t{TRAP_CANCEL});
    EXPECT_EQ(get_u32(p.rec, pcb_rec::status), uint32_t{TRAP_CANCEL});
}

// A process with its own predefined entries 5, 9 and 11.
struct proc_with_pdf {
    pcb p;
    std::vector<uint8_t> e5 = std::vector<uint8_t>(64, ' '), e9 = std::vector<uint8_t>(160, ' '),
                         e11 = std::vector<uint8_t>(120, ' ');
    // One element more than COUNT, because the areas are indexed by entry number and the highest
    // must still fit. Entries other than the three set below stay null.
    std::vector<uint8_t*> areas = std::vector<uint8_t*>(pdf::COUNT + 1, nullptr);
    // The control block only borrows the vectors' memory, so an object of this type must not be
    // copied: the copy's p.areas would still point into the original.
    proc_with_pdf(const char* ap, const char* ver, const char* db, const char* data_ap, const char* data_ver) {
        put_text(p.rec, pcb_rec::ap, ap);
        put_text(p.rec, pcb_rec::ver, ver);
        p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        std::memcpy(e11.data() + pdf::id_ap.off, ap, 3);
        std::memcpy(e11.data() + pdf::id_ver.off, ver, 2);
        std::memcpy(e5.data() + pdf::req_db.off, db, 3);
        // The session entry holds the application being designed as three characters at 124,
        // directly followed by its two-character version at 127. With DEM and 02, the 0AD row
        // shows "   DEM02".
        std::memcpy(e9.data() + 124, data_ap, 3);
        std::memcpy(e9.data() + 127, data_ver, 2);
        areas[pdf::DB] = e5.data();
        areas[pdf::SESSION] = e9.data();
        areas[pdf::IDENT] = e11.data();
        p.areas = areas.data();
        p.area_count = pdf::COUNT;
    }
    // p is declared first and therefore destroyed last, after the vectors. Clearing the pointer
    // and count keeps it from holding freed memory at that point.
    ~proc_with_pdf() {
        p.areas = nullptr;
        p.area_count = 0;
    }
};

// The status line's database, application and version come from the first
// process up the chain that is not of "0LA", by its application.
TEST_F(OpenErr, StatusLineIdentityByApplication) {
    struct row {
        const char* name;
        const char *ap, *parent_ap;  // parent_ap null: no invoker
        const char* expect;          // database, application, version
    } rows[] = {
        {"an application's process", "TST", nullptr, "TS1TST01"},
        {"System Administration", "0SA", nullptr, "   0SA01"},
        {"database management", "0DB", nullptr, "   0DB01"},
        {"Application Design shows the application designed", "0AD", nullptr, "   DEM02"},
        {"a process of 0LA shows its invoker's", "0LA", "TST", "TS1TST01"},
        {"0LA all the way up", "0LA", "0LA", "        "},
        {"0LA alone", "0LA", nullptr, "        "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Built for each row but linked only when the row names an invoker; "XXX" appears in no
        // expected value.
        proc_with_pdf parent(r.parent_ap != nullptr ? r.parent_ap : "XXX", "01", "TS1", "DEM", "02");
        proc_with_pdf child(r.ap, "01", "TS1", "DEM", "02");
        if (r.parent_ap != nullptr)
            child.p.parent = &parent.p;
        // A marker that no row expects, so a blank database in the result proves that pi_upd_stat
        // wrote it.
        std::memcpy(com->cur_db, "zzz", 3);
        pi_upd_stat(&child.p);
        // The three fields are read by length, 3 + 3 + 2, giving the eight characters of expect.
        // For a 0LA child under TST the walk passes over the child and yields "TS1TST01".
        EXPECT_EQ(std::string(com->cur_db, 3) + std::string(com->cur_ap, 3) + std::string(com->cur_ver, 2), r.expect);
    }
}

}  // namespace
