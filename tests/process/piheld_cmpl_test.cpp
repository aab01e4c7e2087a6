// A file held by the owner of another kind, from its dictionary to its
// run: a FILE whose record asks for a second number compiles into a
// temporary file whose key area is of another kind, and the start phase
// of a process using it creates it at that kind's owner's scope before
// opening it, where an ordinary file of the process would have to exist.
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
using vts::field;
using vts::process;
using vts::read;
using vts::set;
using vts::write;


// USE writes C00001 ALPHA into HELD and reads it back by its key, never
// creating or opening the file itself.
std::string statements() {
    std::string s = "application TST 01\n";
    s += "event 6 \"USE\" 1\n" + set("HELD NO", "C00001") + set("HELD NAME", "ALPHA") + write("HELD") +
         set("HELD NAME", "OTHER") + read("HELD", "HELD NO") + "      END\n";
    return s;
}

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\ncreated_day 740000\ncreated_hund 1234\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname STMT\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname FILE\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname ELEMENT\nfms_no 1\nverify 0\n"
                        "record\nap TST\nname HELD\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n" + process("USE", 1)},
        {"STMT.stmt", statements()},
    };
    return f;
}

pt::Texts dictionary() {
    return {{"DOMAIN.rec", "file DOMAIN TST 01\n" + domain("TEXT 6", 6) + domain("TEXT 10", 10)},
            {"RECORD.rec", "file RECORD TST 01\nrecord\nname HELD\nkind 1\norg 3\nrow 1\ncol 1\n"
                           "second_req \"1\"\nrow_limit 0\ncol_limit 0\n"},
            {"FIELD.rec", "file FIELD TST 01\n" + field("HELD NO", "HELD", 1, 0, "C00009", 1) +
                          field("HELD NAME", "HELD", 2, -1, "NEW", 2)}};
}

using pt::loaded_for;
using pt::recording_loader;
using pt::shown;

struct HeldCompiled : pt::CompiledProcesses {
    HeldCompiled() : CompiledProcesses(files(), dictionary()) {}
};

TEST_F(HeldCompiled, TheStartCreatesTheHeldFileBeforeOpeningIt) {
    // USE runs as a SUBPROCESS of a caller of the test, so that its
    // control block is there to look at after the run.
    pcb parent;
    put_text(parent.rec, pcb_rec::ap, "TST");
    put_text(parent.rec, pcb_rec::ver, "01");
    parent.rec[pcb_rec::ptype] = PT_SUBROUTINE;
    put_text(parent.rec, pcb_rec::name, "CALLER");
    parent.rec[pcb_rec::inv_type] = INV_DETACHED;
    std::memcpy(com->cur_db, "TS1", 3);
    pt::Pdf pd(&parent, "TS1");
    pt::Invoc c;
    c.ident("TST", "01", PT_SUBROUTINE, "USE").type(INV_SUBPROCESS).parent(&parent);
    loaded_for = nullptr;
    pi_module_loader = recording_loader;
    pi_exec(c.b);
    pi_module_loader = pl_get;
    EXPECT_EQ(c.status(), uint32_t{TRAP_NO_MAIN});
    EXPECT_TRUE(shown.empty()) << "the start could not open " << (shown.empty() ? "" : shown[0].substr(0, 16));
    ASSERT_NE(loaded_for, nullptr);
    ASSERT_NE(loaded_for->module, nullptr);
    // The compiled record: the temporary mark, and a key area of another
    // kind than the record's.
    arb* a = loaded_for->module->sub[EMS_CFI];
    ASSERT_NE(a, nullptr);
    uint8_t rec[cfi_rec::size] = {};
    std::memcpy(rec + 4, "TST", 3);
    std::memcpy(rec + 9, "HELD    ", 8);
    PROTO_FULL(a, 0, rec);
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1);
    a->rec = nullptr;
    EXPECT_EQ(rec[ccfi::second] & 1, 1);
    EXPECT_NE(get_u32(rec, cfi_rec::key_ano) / 1000000, get_u32(rec, cfi_rec::rec_ano) / 1000000);
    if (const uint8_t* r = pi_find_fld_addr(loaded_for, "TST", "HELD    "))
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 16), "C00001ALPHA     ") << "written, then read back";
    else
        ADD_FAILURE() << "no record area of HELD";
    put_u32(loaded_for->module->hdr, em_hdr::use_count, get_u32(loaded_for->module->hdr, em_hdr::use_count) - 1);
    loaded_for->module = nullptr;
    pi_del_family(get_u32(loaded_for->rec, pcb_rec::family), 1);
    pd.detach();
}

}  // namespace
