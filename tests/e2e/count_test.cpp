// The demo Subroutine COUNT through the engine program, in an installation
// made by scripts/mkinstall: its statements use the loop variables of the
// runtime (a packed one and binary ones), IF with AND and OR and T/F
// columns, IF IN, GOSUB and RETURN, GOTO out of a loop to a label, SET,
// SET TEMP and APPEND of work fields, and RUN of the shell command it
// builds; the command's output file shows what every pass decided.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/e2e/demo_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Count : ::testing::Test {
    vt::TempDir tmp;
    std::string inst = tmp.file("inst");
    std::string work = tmp.file("work");

    void SetUp() override { demo_run::make_install(inst, work); }

    // COUNT detached, in a session of its own, in the working directory
    // where its command writes count.out.
    vt::RunResult run() { return demo_run::run(inst, work, "COUNT"); }
};

// The words of the passes: the binary loop AI from 1 (x, y for 2 and 5
// through OR, added by a GOSUB) left by the GOTO at 4; the packed loop A
// by twos (m where 2 < A < 7 through AND, else o); two loops in each
// other (n four times); the value AI had when the GOTO left its loop; and
// the position of the first "m" in the command, found by IF IN; the first
// two words again, copied out and back in through TEMP 2K by SET TEMP.
// The second run takes the kept module and writes the same.
TEST_F(Count, LoopsConditionsAndJumpsDecideTheCommandItRuns) {
    const std::string want = "x y x x o m m o n n n n 4 at16 x y\n";
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass == 1 ? "compiled" : "from the module file");
        fs::remove(work + "/count.out");
        vt::RunResult r = run();
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(fs::exists(work + "/count.out")) << "COUNT did not compile or did not reach its RUN";
        EXPECT_EQ(vt::read_file(work + "/count.out"), want);
        EXPECT_EQ(std::distance(fs::directory_iterator(inst + "/01/DEM/Em"), fs::directory_iterator()), 1)
            << "one module, kept";
    }
}

// The predefined fields of the runtime as the installation's dictionary of
// "0LA" describes them, in the forms the loop, test and SET TEMP
// instructions take: every packed loop variable a variable packed number
// (8 bytes and its scale byte, 15 digits), every "I" variable a signed
// 32-bit binary, the position of IF IN a 16-bit word, TEMP 2K 2048
// characters; all of them work fields.
TEST_F(Count, ThePredefinedFieldsOfTheRuntimeAreInTheDictionary) {
    struct Row {
        std::string name;
        uint8_t type;
        uint16_t length;
    };
    std::vector<Row> rows;
    for (char c = 'A'; c <= 'Z'; ++c) {
        rows.push_back({std::string(1, c), 12, 9});
        rows.push_back({std::string(1, c) + "I", 5, 4});
    }
    rows.push_back({"TEXT AT POSITION", 5, 2});
    rows.push_back({"TEMP 2K", 1, 2048});

    vt::ScopedEnv env("VORNPATH", inst);
    vt::engine_init();
    fdb f;
    fdb_keys k;
    INIT_DELEM_FDB(&f, &k, "0LA", "00");
    ASSERT_EQ(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15), 1) << f.status;
    arb* a = f.req;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t e[delem::size];
        std::memset(e, 0, sizeof e);
        put_text(e, delem::name.off, delem::name.len, row.name.c_str());
        PROTO_FULL(a, 0, e);
        a->rec_len = delem::size;
        a->flags = AF_EXACT;
        ASSERT_EQ(fm_read(a), 1) << a->status;
        EXPECT_EQ(e[delem::cls], '1');
        EXPECT_EQ(e[delem::type], row.type);
        EXPECT_EQ(get_u16(e, delem::length), row.length);
        if (row.type == 12) {
            EXPECT_EQ(e[delem::hi], 15);
        }
        if (row.type == 5 && row.length == 4) {
            EXPECT_EQ(e[delem::is_signed], '1');
        }
    }
    a->rec = nullptr;
    FM_CLOSE(a, 0);
    vt::engine_init();
}

}  // namespace
