// The error display of the runtime library in an installation without the
// process that shows errors: the ERROR DISPLAY file keeps the one error
// being shown, and the error's text comes out as one line.
#include <gtest/gtest.h>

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

// A record of fields (the start phase's file error) shows its texts in
// record order, one blank between them.
TEST_F(RtErrTest, AFieldRecordShowsItsTexts) {
    std::vector<uint8_t> r(RT_ERR_REC_LEN, ' ');
    std::memcpy(r.data(), "CUSTOMER", 8);
    std::memcpy(r.data() + 8, "T0201", 5);
    std::memcpy(r.data() + 600, "file not found", 14);
    r[700] = 2;  // a binary byte is no text
    rt_err(nullptr, r.data());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "CUSTOMERT0201 file not found");
}

// The start phase's file errors go to the display.
TEST_F(RtErrTest, TheStartPhaseErrorHookIsTheDisplay) { EXPECT_EQ(pi_err_display, &rt_err); }

}  // namespace
