// The start-phase error report: the error record handed to the error
// display for each kind of file, the end of the process with 4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/la.h"
#include "process/pi.h"
#include "tests/process/pi_fixture.h"

namespace {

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

void call_open_err(void* arg) {
    auto* c = static_cast<err_call*>(arg);
    pi_open_err(c->p, c->cfi, c->status, c->file_status);
}

std::string field(const std::string& rec, Field f) { return rec.substr(f.off, f.len); }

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
        pi_err_display = [](pcb* parent, const uint8_t* rec) {
            shown.parent = parent;
            shown.rec.assign(reinterpret_cast<const char*>(rec), open_err_rec::size);
            ++shown.count;
        };
    }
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
        shown = shown_err{};
        pcb parent, p;
        p.parent = &parent;
        put_text(p.rec, pcb_rec::ap, "TST");
        put_text(p.rec, pcb_rec::ver, "01");
        p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        put_text(p.rec, pcb_rec::name, "A SUBROUTINE WITH A LONG NAME XY");
        fdb f = fm_fdb_template;
        INIT_FILE_ID(&f, r.db, r.ap, r.ver, "ORDERS  ", 1);
        std::memcpy(f.src_ap, r.src_ap, 3);
        std::memcpy(f.src_ver, r.src_ver, 2);
        uint8_t cfi[cfi_rec::size] = {};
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
        EXPECT_EQ(field(e, open_err_rec::file_status_text), "WARNING - Record not found" + std::string(608 - 26, ' '));
    }
}

// Without an error display the process still ends with 4.
TEST_F(OpenErr, WithoutDisplayTheProcessStillEnds) {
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

}  // namespace
