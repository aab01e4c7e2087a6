// The language in the header of a compiled module: blank when the compile's
// language is the base language of the application's PARAM record, the
// compile's language when it differs, and the compile's language when the
// application has no PARAM record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/pc.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidict.h"
#include "process/pl.h"
#include "runtime/rt.h"
#include "tests/process/pi_fixture.h"

namespace {

pt::Files files(bool with_param) {
    pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname STMT\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname PARAM\nfms_no 1\nverify 0\n"},
        // Compiled at every get, never kept: each language compiles anew.
        {"PROCESS_TST.rec", "file PROCESS TST 01\nrecord\nptype 6\nname \"CHECK\"\nkeep 0\n"},
        {"STMT.stmt", "application TST 01\nevent 6 \"CHECK\" 1\n      END\n"},
    };
    if (with_param)
        f["PARAM_TST.rec"] = "file PARAM TST 01\nrecord\nlang ENG\n";
    return f;
}

// Compiles CHECK for a process of the given language; the header's
// language, or "?" when the compile failed.
std::string header_lang(const char* lang) {
    pcb p;
    put_text(p.rec, pcb_rec::ap, "TST");
    put_text(p.rec, pcb_rec::ver, "01");
    p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
    put_text(p.rec, pcb_rec::name, "CHECK");
    put_text(p.rec, pcb_rec::lang, lang);
    p.rec[pcb_rec::inv_type] = INV_DETACHED;
    em* m = static_cast<em*>(pl_get(&p, 0));
    if (m == nullptr)
        return "?";
    std::string out = get_text(m->hdr, em_hdr::lang);
    put_u32(m->hdr, em_hdr::use_count, get_u32(m->hdr, em_hdr::use_count) - 1);
    p.module = nullptr;
    return out;
}

TEST(ModuleHeader, LanguageAgainstTheBaseLanguageOfParam) {
    struct Row {
        bool param;
        const char* lang;
        const char* want;
    };
    const Row rows[] = {
        {true, "ENG", "   "},  // the base language
        {true, "FRA", "FRA"},  // another language
        {false, "ENG", "ENG"},  // no PARAM record
        {false, "   ", "   "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.param ? "PARAM " : "no PARAM ") + row.lang);
        pt::Installation inst(files(row.param));
        ASSERT_TRUE(inst.ok);
        inst.start();
        rt_init();
        ii_init();
        pl_init();
        pc_init();
        EXPECT_EQ(header_lang(row.lang), row.want);
        pl_release_all();
        cmpl_err_arb = nullptr;
    }
}

}  // namespace
