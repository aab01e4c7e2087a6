// The error display of the runtime library in an installation without the
// process that shows errors: the ERROR DISPLAY file keeps the one error
// being shown, and each message of the error comes out as a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "runtime/rt.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::string> shown;

class RtErrTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Once per test program: another suite may have started the
        // engine and the library already.
        if (rt_err_dspl_file() != nullptr)
            return;
        static vt::TempDir home;
        static vt::ScopedEnv path("VORNPATH", home.path());
        vt::engine_init();
        pi_init();
        rt_init();
    }
    void SetUp() override {
        shown.clear();
        rt_err_fallback = [](const char* text) { shown.emplace_back(text); };
    }
    void TearDown() override { rt_err_fallback = nullptr; }
};

// An error text record: blanks, the kind byte 0xFF and the text.
std::vector<uint8_t> text_record(const std::string& text) {
    std::vector<uint8_t> r(RT_ERR_REC_LEN, ' ');
    r[48] = 0xFF;
    std::memcpy(r.data() + 49, text.data(), text.size());
    return r;
}

// The records of the ERROR DISPLAY file.
std::vector<std::vector<uint8_t>> displayed() {
    std::vector<std::vector<uint8_t>> out;
    arb* a = rt_err_dspl_file();
    for (uint32_t n = 1;; ++n) {
        std::vector<uint8_t> r(RT_ERR_REC_LEN);
        a->rec = r.data();
        a->rec_len = RT_ERR_REC_LEN;
        a->rec_no = n;
        a->flags = AF_BY_RECNO;
        if (fm_read(a) != 1)
            break;
        out.push_back(r);
    }
    a->rec = nullptr;
    return out;
}

TEST_F(RtErrTest, TwoErrorsInARowKeepOneRecordAndShowEachText) {
    auto first = text_record("Field W CODE: value too large");
    auto second = text_record("File CUSTOMER: record not found   (100830)");
    rt_err(nullptr, first.data());
    auto recs = displayed();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], first);
    rt_err(nullptr, second.data());
    recs = displayed();
    ASSERT_EQ(recs.size(), 1u) << "the second error rewrites record 1";
    EXPECT_EQ(recs[0], second);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Field W CODE: value too large");
    EXPECT_EQ(shown[1], "File CUSTOMER: record not found (100830)");
}

// The start phase's record of a file error shows as two lines: the process
// with the text of the status that ended it, then the file with the text
// of its own status (its application and version, its database); a record
// without a file status (a missing child record) shows the first alone.
TEST_F(RtErrTest, AFileErrorRecordShowsTheProcessAndTheFileOnLinesOfTheirOwn) {
    // The type names come from the selected language: here type 6 is given
    // its name.
    char type6[] = "Subroutine";
    const len_buf was = com->ptype_name[PT_SUBROUTINE];
    com->ptype_name[PT_SUBROUTINE] = len_buf{static_cast<uint16_t>(sizeof type6 - 1), type6};
    auto rec = [](bool file) {
        std::vector<uint8_t> r(RT_ERR_REC_LEN, ' ');
        auto put = [&](Field f, const std::string& t) { std::memcpy(r.data() + f.off, t.data(), std::min(t.size(), f.len)); };
        put(open_err_rec::proc_ap, "DEM");
        put(open_err_rec::proc_ver, "01");
        put(open_err_rec::proc_name, "LOAD");
        r[open_err_rec::proc_type] = PT_SUBROUTINE;
        put(open_err_rec::status_text, "ERROR - A file of the process cannot be opened");
        if (file) {
            put(open_err_rec::file_name, "CUSTOMER");
            put(open_err_rec::file_ap, "DEM");
            put(open_err_rec::file_ver, "01");
            put(open_err_rec::file_db, "DM1");
            put(open_err_rec::file_status_text, "ERROR - File not found");
        }
        return r;
    };
    rt_err(nullptr, rec(true).data());
    rt_err(nullptr, rec(false).data());
    com->ptype_name[PT_SUBROUTINE] = was;
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Subroutine LOAD of DEM 01: ERROR - A file of the process cannot be opened",
                         "File CUSTOMER of DEM 01 in database DM1: ERROR - File not found",
                         "Subroutine LOAD of DEM 01: ERROR - A file of the process cannot be opened",
                     }));
}

// The start phase's file errors go to the display.
TEST_F(RtErrTest, TheStartPhaseErrorHookIsTheDisplay) { EXPECT_EQ(pi_err_display, &rt_err); }

}  // namespace
