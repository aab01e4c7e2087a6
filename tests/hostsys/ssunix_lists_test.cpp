// The host-list routines callable by name, end to end: they write their
// records through the file manager into a caller's in-memory file.
#include <gtest/gtest.h>

#include <cstring>
#include <pwd.h>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/utfile.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "hostsys/ss.h"
#include "tests/support/test_support.h"

namespace {

// Keeps one in-memory file open from construction to destruction. The request block a comes from
// FM_CREATE and starts out pointing at rec, so a host-list routine handed a finds a record buffer
// there. names() then reads back what was written.
struct ListFile {
    fdb f;
    arb* a = nullptr;
    uint8_t rec[list_rec::size];
    ListFile() {
        INIT_FDB(&f, FDB_KIND_MEMORY, list_rec::size, 0, nullptr, 0);
        INIT_FILE_ID(&f, "   ", "TST", "00", "LIST    ", 1);
        EXPECT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << f.status;
        a = f.req;
        a->rec = rec;
    }
    ~ListFile() { FM_CLOSE(a, 0); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        uint8_t r[list_rec::size];
        // Reads go into a local buffer, so rec keeps its contents. The pointer must return to rec
        // before the function ends, because r dies with the call.
        a->rec = r;
        a->flags = AF_FIRST;
        if (fm_start(a)) {
            a->flags = 0;
            while (fm_rdnxt(a)) {
                out.push_back(get_trimmed(r, list_rec::name, 80));
                a->flags = 0;
            }
        }
        a->rec = rec;
        return out;
    }
};

TEST(HostListsEndToEnd, DataSourcesPlaceholder) {
    vt::engine_init();
    ListFile lf;
    EXPECT_EQ(SS_GET_DATA_SOURCES(lf.a), 1);
    // The notice is itself one record, which is why the routine returns 1 here.
    EXPECT_EQ(lf.names(), std::vector<std::string>{"Data source list unavailable... sorry"});
}

TEST(HostListsEndToEnd, UsersOfThePasswordDatabase) {
    vt::engine_init();
    ListFile lf;
    // Comparing vectors checks order and duplicates too: the file must list users exactly as
    // getpwent() yields them.
    std::vector<std::string> want;
    setpwent();
    while (passwd* pw = getpwent())
        want.emplace_back(pw->pw_name);
    endpwent();
    EXPECT_EQ(SS_GET_USERS(lf.a), static_cast<int>(want.size()));
    EXPECT_EQ(lf.names(), want);
}

TEST(HostListsEndToEnd, PrintersWithoutAPrintcapFile) {
    vt::engine_init();
    if (vt::file_exists("/etc/printcap"))
        GTEST_SKIP() << "this machine has a printcap file";
    ListFile lf;
    EXPECT_EQ(SS_GET_PRINTERS(lf.a), 1);
    EXPECT_EQ(lf.names(), std::vector<std::string>{"Printer list unavailable... sorry"});
}

}  // namespace
