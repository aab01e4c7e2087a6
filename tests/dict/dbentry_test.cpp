// The installation's dictionary of "0LA" holds the ENTRY work file and the
// fields the generated restructure and verify processes name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dict/dbgen.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"

namespace {

// The TempDir is declared before the path because members are initialised in order and inst is
// built from tmp. A fatal failure while the installation is made fails SetUp, so the test body
// does not run.
struct EntryDictionary : ::testing::Test {
    vt::TempDir tmp;
    std::string inst = tmp.file("inst");

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(vt::make_install(inst));
    }
};

// One buffer serves as search key and result: it is cleared, the name goes in at its own offset,
// and a successful exact read fills the rest. len must be the whole record size, since it also
// becomes rec_len.
bool read_by_name(arb* a, uint8_t* r, std::size_t len, Field name, const std::string& text) {
    std::memset(r, 0, len);
    put_text(r, name.off, name.len, text);
    PROTO_FULL(a, 0, r);
    a->rec_len = static_cast<uint16_t>(len);
    a->flags = AF_EXACT;
    return fm_read(a) == 1;
}

TEST_F(EntryDictionary, EntryIsA940ByteRecordWithTheStatusAt884) {
    // The variable is set before the engine starts, so that the engine comes up on this test's
    // installation.
    vt::ScopedEnv env("VORNPATH", inst);
    vt::engine_init();
    fdb f;
    fdb_keys k;
    INIT_DFI_FDB(&f, &k, "0LA", "00");
    ASSERT_EQ(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15), 1) << f.status;
    uint8_t file[dfile::size];
    ASSERT_TRUE(read_by_name(f.req, file, sizeof file, dfile::name, "ENTRY"));
    EXPECT_EQ(get_u16(file, dfile::rec_len), 940);
    EXPECT_EQ(file[dfile::kind], 2) << "in memory";
    // The path file of the old layout: the 28 bytes of a file's identity.
    ASSERT_TRUE(read_by_name(f.req, file, sizeof file, dfile::name, "OLDPATH"));
    EXPECT_EQ(get_u16(file, dfile::rec_len), FDB_IDENT_LEN);
    EXPECT_EQ(file[dfile::kind], 2) << "in memory";
    f.req->rec = nullptr;
    FM_CLOSE(f.req, 0);

    INIT_DELEM_FDB(&f, &k, "0LA", "00");
    ASSERT_EQ(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15), 1) << f.status;
    // The OLDPATH rows lie end to end, each offset being the previous offset plus length: 0+4=4,
    // 4+3=7, 7+2=9, up to 26+2=28, the record length checked above.
    struct row {
        const char* name;
        char cls;
        uint8_t type;
        uint16_t offset;  // for fields of a file
        uint16_t length;
        const char* file = "ENTRY";
    } rows[] = {
        {"ENTRY RESTRUCT STAT1", '0', 5, 884, 4}, {"ENTRY RESTRUCT STAT2", '0', 5, 888, 4},
        // The old file's identity, where a file descriptor has it.
        {"OLDPATH SCOPE", '0', 5, 0, 4, "OLDPATH"}, {"OLD FI AP", '0', 1, 4, 3, "OLDPATH"},
        {"OLD FI VER", '0', 1, 7, 2, "OLDPATH"},    {"OLD FI NAM", '0', 1, 9, 8, "OLDPATH"},
        {"OLD DB", '0', 1, 17, 3, "OLDPATH"},       {"OLD SRC AP", '0', 1, 20, 3, "OLDPATH"},
        {"OLD SRC VER", '0', 1, 23, 2, "OLDPATH"},  {"OLDPATH TYPE", '0', 5, 25, 1, "OLDPATH"},
        {"OLDPATH SPARE", '0', 1, 26, 2, "OLDPATH"},
        {"STATUS CODE", '1', 5, 0, 4}, {"WARNINGS", '1', 5, 0, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t e[delem::size];
        ASSERT_TRUE(read_by_name(f.req, e, sizeof e, delem::name, r.name));
        EXPECT_EQ(e[delem::cls], r.cls);
        EXPECT_EQ(e[delem::type], r.type);
        EXPECT_EQ(get_u16(e, delem::length), r.length);
        // Rows of class '1' belong to no file, so their offset 0 and default file name are fillers
        // and are not compared.
        if (r.cls == '0') {
            EXPECT_EQ(get_u16(e, delem::offset), r.offset);
            // The stored file name is blank-filled to 8 characters; eight blanks are appended and
            // the result cut to match.
            EXPECT_EQ(get_text(e, delem::file), (std::string(r.file) + "        ").substr(0, 8));
        }
    }
    // The last record buffer was local to the loop body and is gone, so the request must not keep
    // pointing at it.
    f.req->rec = nullptr;
    FM_CLOSE(f.req, 0);
    vt::engine_init();
}

}  // namespace
