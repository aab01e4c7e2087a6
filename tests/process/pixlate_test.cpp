// The field translation running the installation's Subroutine "TRANSLATE
// FIELD" of "0LA": its module loaded once per session, its data areas and
// start phase set up, the record of its XLATE work file as the area, the
// run with "INIT" at set-up, then event point 1 for each value.  The
// installation's process leaves the value as it is, except for the derived
// application HID, which sees every translated value as "HIDDEN"; its status
// word is 2 after INIT, 3 for the first value after it and 1 after the
// others, so the INIT run and the data kept between runs both show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "files/fmxlate.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/test_support.h"

namespace {

std::string str(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string field22(const std::string& s) {
    std::string r = s;
    r.resize(22, ' ');
    return r;
}

constexpr uint16_t REC = 30;
constexpr uint16_t STRUCT_REC = 1016;

// An ELEMENT record as a structure file holds it.
std::vector<uint8_t> element(const char* name, uint16_t offset, uint16_t length, uint16_t occurrences, uint8_t type,
                             char marker) {
    std::vector<uint8_t> e(STRUCT_REC, 0);
    std::memcpy(e.data() + 5, field22(name).data(), 22);
    e[27] = 1;
    put_u16(e.data(), 50, offset);
    put_u16(e.data(), 52, length);
    put_u16(e.data(), 54, occurrences);
    e[302] = type;
    e[591] = static_cast<uint8_t>(marker);
    return e;
}

struct DataDesc {
    fdb f;
    kdb k[1];
    sdb s[1];
    explicit DataDesc(uint8_t path_type) {
        if (path_type == 2) {
            INIT_FDB(&f, FDB_KIND_DISK, STRUCT_REC, 0, nullptr, 0);
        } else {
            init_sdb_func(&s[0], 1, 0, 4, 1, '+');
            INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
            INIT_FDB(&f, FDB_KIND_DISK, REC, 1, k, 1);
        }
        INIT_FILE_ID(&f, "   ", "ABC", "01", "CUSTOMER", path_type);
    }
};

// The run-time dictionary of "0LA" from its design records.
void compile_0la(const std::string& inst) {
    vt::RunOptions o;
    o.args = {"--compile", inst};
    for (const char* f : {"DOMAIN.rec", "RECORD.rec", "FIELD.rec"})
        o.args.push_back(vt::source_path("sysdata/design/0LA/") + f);
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

class XlateProcess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        compile_0la(inst.path());
        start();
    }
    void TearDown() override { stop(); }
    // A session on the installation with the statement compiler and a
    // compile-error file.
    void start() {
        inst.start();
        ii_init();
        pl_init();
        pc_init();
        pi_register_calls();
        com->detached = 1;
        errs = vtc::open_compile_errors();
        ASSERT_NE(errs, nullptr);
        cmpl_err_arb = errs;
    }
    void stop() {
        fm_xlate_end();
        pl_release_all();
        cmpl_err_arb = nullptr;
        if (errs != nullptr)
            fm__close(errs);
        errs = nullptr;
    }

    std::string value(const char* derived, std::string v, const char* code = "BTOD") {
        const std::string name = field22("CUST NAME");
        fm_xlate("ENG", derived, v.data(), static_cast<uint16_t>(v.size()), "ABC", "01", name.c_str(), code, XK_WORK);
        return v;
    }
    uint32_t status() const {
        const uint8_t* x = fm_xlate_area();
        return x != nullptr ? get_u32(x, xlate_area::status) : 0xFFFFFFFF;
    }

    // The data file CUSTOMER of "ABC" with its structure file: CODE 0-3
    // (the key), NAME 4-13 translated, TAGS two occurrences of 4 at 14 and
    // 18 translated, NUM 22-29 not translated.
    arb* create_data() {
        DataDesc st(2);
        if (FM_CREATE(&st.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN | OF_NO_SYSDIR | OF_NO_STRUCT, 15, 15) != 1) {
            ADD_FAILURE() << "structure file: " << st.f.status;
            return nullptr;
        }
        const std::vector<std::vector<uint8_t>> elems = {
            element("CODE", 0, 4, 1, 1, '0'), element("NAME", 4, 10, 1, 1, '1'), element("TAGS", 14, 4, 2, 1, '1'),
            element("NUM", 22, 8, 1, 5, '1')};
        std::vector<uint8_t> head(STRUCT_REC, 0), file_rec(STRUCT_REC, 0);
        std::vector<std::vector<uint8_t>> recs = {head, file_rec};
        recs.insert(recs.end(), elems.begin(), elems.end());
        for (auto& r : recs) {
            st.f.req->rec = r.data();
            st.f.req->rec_len = STRUCT_REC;
            st.f.req->data_len = STRUCT_REC;
            st.f.req->flags = 0;
            EXPECT_EQ(fm_write(st.f.req), 1) << st.f.req->status;
        }
        FM_CLOSE(st.f.req, 0);
        data = std::make_unique<DataDesc>(1);
        if (FM_CREATE(&data->f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN | OF_NO_STRUCT | OF_NO_SYSDIR, 15, 15) !=
            1) {
            ADD_FAILURE() << "data file: " << data->f.status;
            return nullptr;
        }
        return data->f.req;
    }
    int put(arb* a, const std::string& r) {
        std::memcpy(buf, r.data(), REC);
        a->rec = buf;
        a->rec_len = REC;
        a->data_len = 0;
        a->flags = 0;
        return fm_write(a);
    }
    int get(arb* a, const std::string& key) {
        std::memset(buf, '#', sizeof buf);
        std::memcpy(buf, key.data(), 4);
        a->rec = buf;
        a->rec_len = REC;
        a->key_no = 0;
        a->flags = AF_EXACT;
        return fm_read(a);
    }

    // The installation's texts are named by their file names alone, so the
    // statements and processes of "0LA" are given by name here.
    pt::Installation inst{pt::Files{
        {"STMT.stmt", vt::read_file(vt::source_path("sysdata/design/0LA/STMT.stmt"))},
        {"PROCESS.rec", vt::read_file(vt::source_path("sysdata/0LA/PROCESS.rec"))},
    }};
    arb* errs = nullptr;
    std::unique_ptr<DataDesc> data;
    uint8_t buf[REC] = {};
};

TEST_F(XlateProcess, SingleValuesRunTheProcessAfterItsInit) {
    EXPECT_EQ(fm_xlate_area(), nullptr);
    struct Row {
        const char* name;
        const char* derived;
        std::string in, out;
        uint32_t status;
    } rows[] = {
        // The INIT run at set-up left 2: the first value sees it.
        {"first value after INIT", "FRA", "Smith, Jo ", "Smith, Jo ", 3},
        {"a later value", "FRA", "Smith, Jo ", "Smith, Jo ", 1},
        {"HID: the process's own result", "HID", "Smith, Jo ", "HIDDEN    ", 1},
        {"HID: cut to the value's length", "HID", "Jo", "HI", 1},
        {"UPC: the case change after the run", "UPC", "Smith, Jo ", "SMITH, JO ", 1},
        {"equal applications: no run", "ENG", "Smith", "Smith", 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(value(r.derived, r.in), r.out) << r.name;
        EXPECT_EQ(status(), r.status) << r.name;
    }
    // The area is the record of the process's XLATE work file, filled by
    // the engine before each run.
    const uint8_t* x = fm_xlate_area();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(str(x + xlate_area::code, 4), "BTOD");
    EXPECT_EQ(str(x + xlate_area::derived, 3), "UPC");
    EXPECT_EQ(str(x + xlate_area::field, 22), field22("CUST NAME"));
}

TEST_F(XlateProcess, ANewSessionSetsTheProcessUpAgain) {
    EXPECT_EQ(value("FRA", "abc"), "abc");
    EXPECT_EQ(status(), 3u);
    EXPECT_EQ(value("FRA", "abc"), "abc");
    EXPECT_EQ(status(), 1u);
    stop();
    start();
    EXPECT_EQ(fm_xlate_area(), nullptr);
    EXPECT_EQ(value("HID", "abcdefg"), "HIDDEN ");
    EXPECT_EQ(status(), 3u);
}

TEST_F(XlateProcess, LogShowsTheStatusTheProcessLeft) {
    vt::TempDir dir;
    const std::string path = dir.file("xlate.log");
    vt::ScopedEnv env("VORN_XLATE_LOG", path);
    EXPECT_EQ(value("HID", "Jo"), "HI");
    EXPECT_EQ(value("FRA", "Jo"), "Jo");
    const std::string log = vt::read_file(path);
    const std::string first = "  Source = Jo\n  Result = HI\n  status = 3\n";
    const std::string second = "  Source = Jo\n  Result = Jo\n  status = 1\n";
    EXPECT_NE(log.find(first), std::string::npos) << log;
    EXPECT_NE(log.find(second), std::string::npos) << log;
    EXPECT_EQ(log.find("INIT"), std::string::npos) << "the INIT run is not logged: " << log;
}

TEST_F(XlateProcess, ReadRecordsOfANativeFileSeeTheTranslatedFields) {
    arb* a = create_data();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "HID"), 1);
    const std::string r1 = "AAAAjohn smithab  cdef00001234";
    ASSERT_EQ(r1.size(), REC);
    ASSERT_EQ(put(a, r1), 1) << a->status;
    EXPECT_EQ(str(buf, REC), r1);  // a write does not translate

    ASSERT_EQ(get(a, "AAAA"), 1) << a->status;
    EXPECT_EQ(str(buf, REC), "AAAAHIDDEN    HIDDHIDD00001234");
    const uint8_t* x = fm_xlate_area();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(str(x + xlate_area::key, 4), "AAAA");
    EXPECT_EQ(str(x + xlate_area::file, 8), "CUSTOMER");
    EXPECT_EQ(str(x + xlate_area::field, 22), field22("TAGS")) << "the last translated field";
    EXPECT_EQ(get_u32(x, xlate_area::kind), XK_RECORD);
    // Three fields ran: INIT's 2 became 3 at the first, then 1.
    EXPECT_EQ(get_u32(x, xlate_area::status), 1u);

    // Another derived application: the process leaves the values.
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "FRA"), 1);
    ASSERT_EQ(get(a, "AAAA"), 1) << a->status;
    EXPECT_EQ(str(buf, REC), r1);
    // The file on disk keeps the base form.
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "ENG"), 1);
    ASSERT_EQ(get(a, "AAAA"), 1) << a->status;
    EXPECT_EQ(str(buf, REC), r1);
    FM_CLOSE(a, 0);
}

}  // namespace
