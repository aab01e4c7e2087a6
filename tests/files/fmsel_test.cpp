// Choosing the file system of a file through the system directory, the FMS
// groups and the environment, in a small installation built by vorn-load.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"

namespace {

// SYSDIR entries of the fixture: the 0SA files the start-up opens, and
// files of application "ABC" in database "DEM".
const char* const SYSDIR_REC = R"(file SYSDIR
record
ap 0SA
name SYSDFLT
fms_no 1
verify 0
stamp_date 1
stamp_time 1
record
ap 0SA
name APPL
fms_no 1
verify 0
stamp_date 1
stamp_time 1
record
ap 0SA
name DATABASE
fms_no 1
verify 0
stamp_date 1
stamp_time 1
record
db DEM
ap ABC
name CUST
fms_no 1
verify 0
stamp_date 5
stamp_time 6
record
db DEM
ap ABC
name REMOTE
fms_no 7
verify 0
stamp_date 5
stamp_time 6
record
db DEM
ap ABC
name NOGROUP
fms_no 1
verify 0
stamp_date 5
stamp_time 6
record
db DEM
ap ABC
name UNKNOWN
fms_no 1
verify 0
stamp_date 4294967295
stamp_time 4294967295
record
db DEM
ap ABC
name LINKED
fms_no 1
link_db LNK
verify 0
stamp_date 5
stamp_time 6
record
db NDB
ap ABC
name CUST
fms_no 1
verify 0
stamp_date 5
stamp_time 6
record
db LNK
ap ABC
name LINKED
fms_no 1
link_db OTH
verify 0
stamp_date 5
stamp_time 6
record
db OTH
ap ABC
name LINKED
fms_no 1
verify 0
stamp_date 5
stamp_time 6
record
db DEM
ap ABC
name ONESTEP
fms_no 1
link_db LNK
verify 0
stamp_date 5
stamp_time 6
record
db LNK
ap ABC
name ONESTEP
fms_no 1
verify 0
stamp_date 5
stamp_time 6
record
db DEM
ap ABC
name VERLINK
fms_no 1
link_db V02
verify 0
stamp_date 5
stamp_time 6
record
db V02
ap ABC
name VERLINK
fms_no 1
verify 0
stamp_date 5
stamp_time 6
record
db DEM
ap ABC
name VERIFY1
fms_no 1
verify 1
stamp_date 5
stamp_time 6
record
db DEM
ap ABC
name BYGROUP
fms_no 1
group CHECKED
stamp_date 5
stamp_time 6
record
db DEM
ap ABC
name GROUP0
fms_no 1
group CHECKED
verify 0
stamp_date 5
stamp_time 6
record
ap ABC
ver 01
name DESIGN1
fms_no 1
group DESIGNS
verify 0
stamp_date 5
stamp_time 6
record
ap XYZ
ver 01
name DESIGN4
fms_no 1
verify 0
stamp_date 5
stamp_time 6
)";

const char* const DATABASE_REC = R"(file DATABASE
record
db DEM
ap ABC
ver 01
record
db LNK
ap ABC
ver 01
record
db OTH
ap ABC
ver 01
record
db V02
ap ABC
ver 02
)";

const char* const APPL_REC = R"(file APPL
record
ap ABC
ver 01
fms_group DESIGNS
)";

const char* const SYSDFLT_REC = R"(file SYSDFLT
record
name NATIVE
fms_no 1
verify 0
record
name CHECKED
fms_no 1
verify 1
record
name DESIGNS
fms_no 1
verify 0
fms_path @INST@/designs
fms_controls EM=@INST@/modules;
)";

class Selection : public testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> files;
        for (auto [name, text] : {std::pair{"SYSDIR.rec", SYSDIR_REC}, {"DATABASE.rec", DATABASE_REC},
                                  {"APPL.rec", APPL_REC}, {"SYSDFLT.rec", SYSDFLT_REC}}) {
            // "@INST@" stands for the installation directory.
            std::string t = text;
            for (std::size_t at; (at = t.find("@INST@")) != std::string::npos;)
                t.replace(at, 6, inst_.path());
            vt::write_file(src_.file(name), t);
            files.push_back(src_.file(name));
        }
        vt::RunOptions o;
        o.args.push_back(inst_.path());
        o.args.insert(o.args.end(), files.begin(), files.end());
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    void TearDown() override {
        env_.reset();
        vt::engine_init();
    }
    void start(const char* data_server = nullptr, const char* db_group = nullptr) {
        env_.reset();  // the earlier settings go back first
        env_ = std::make_unique<Env>(inst_.path(), data_server, db_group);
        vt::engine_init();
    }
    struct Env {
        vt::ScopedEnv path, server, group;
        Env(const std::string& p, const char* s, const char* g)
            : path("VORNPATH", p),
              server("VORN_DATA_SERVER", s != nullptr ? std::optional<std::string>(s) : std::nullopt),
              group("VORN_DB_GROUP", g != nullptr ? std::optional<std::string>(g) : std::nullopt) {}
    };

    // Creates (and keeps open) a disk file without a structure file; the
    // result is the request, or null with the status in status.
    arb* create(const char* db, const char* ap, const char* name, uint8_t path_type = 1, uint32_t flags = 0) {
        INIT_FDB(&f_, FDB_KIND_DISK, 10, 0, nullptr, 0);
        INIT_FILE_ID(&f_, db, ap, "01", name, path_type);
        f_.stamp[0] = 5;
        f_.stamp[1] = 6;
        if (!FM_CREATE(&f_, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_STRUCT | flags, 15, 15)) {
            status = f_.status;
            return nullptr;
        }
        status = 0;
        return f_.req;
    }
    std::string inst(const std::string& rel) const { return inst_.path() + "/" + rel; }

    vt::TempDir src_, inst_;
    std::unique_ptr<Env> env_;
    fdb f_;
    uint32_t status = 0;
};

TEST_F(Selection, DataFilesByTheirDirectoryEntry) {
    start();
    struct Row {
        const char* name;
        const char* db;
        const char* ap;
        const char* file;
        uint8_t path_type;
        uint32_t flags;
        uint32_t status;  // 0: created natively
    } rows[] = {
        {"an entry of file system 1", "DEM", "ABC", "CUST    ", 1, 0, 0},
        {"no entry", "DEM", "ABC", "NONE    ", 1, 0, 200490},
        {"no entry but none needed", "DEM", "ABC", "NONE2   ", 1, OF_NO_SYSDIR, 0},
        {"entry of the remote file system, no server there", "DEM", "ABC", "REMOTE  ", 1, 0, FM_ST_SYSTEM},
        {"Portdata is always native", "DEM", "ABC", "REMOTE  ", 5, 0, 0},
        {"a link that goes a second step", "DEM", "ABC", "LINKED  ", 1, 0, 200200},
        {"an entry in a database without a record", "NDB", "ABC", "CUST    ", 1, 0, 200190},
        {"a reserved application", "DEM", "0SU", "CUST    ", 1, 0, 200180},
        {"another reserved application", "DEM", "0DB", "CUST    ", 1, 0, 200180},
    };
    for (const Row& r : rows) {
        arb* a = create(r.db, r.ap, r.file, r.path_type, r.flags);
        if (r.status == 0) {
            ASSERT_NE(a, nullptr) << r.name << ": " << status;
            EXPECT_EQ(fm_cur_pfb(a)->fs_type, FS_NATIVE) << r.name;
            EXPECT_EQ(fm_cur_pfb(a)->vec, fms_native) << r.name;
            FM_CLOSE(a, AF_DELETE_ON_CLOSE);
        } else {
            EXPECT_EQ(a, nullptr) << r.name;
            EXPECT_EQ(status, r.status) << r.name;
        }
    }
    // The data file lies under the installation, database and application.
    ASSERT_NE(create("DEM", "ABC", "CUST    "), nullptr) << status;
    EXPECT_TRUE(vt::file_exists(inst("DEM/ABC/Data/CUST.dat")));
    FM_CLOSE(f_.req, 0);
}

TEST_F(Selection, AnUnknownEntryStampMakesTheOpenLookForTheStructure) {
    start();
    ASSERT_NE(create("DEM", "ABC", "UNKNOWN "), nullptr) << status;
    FM_CLOSE(f_.req, 0);
    ASSERT_NE(create("DEM", "ABC", "CUST    "), nullptr) << status;
    FM_CLOSE(f_.req, 0);
    vt::engine_init();
    for (auto [name, want] : {std::pair{"UNKNOWN ", uint32_t{FM_ST_NO_STRUCT}}, {"CUST    ", uint32_t{0}}}) {
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
        INIT_FILE_ID(&f, "DEM", "ABC", "01", name, 1);
        f.stamp[0] = 5;
        f.stamp[1] = 6;
        const int ok = FM_OPEN(&f, com->sess_scope, 0, 15, 15);
        EXPECT_EQ(ok, want == 0 ? 1 : 0) << name;
        if (ok)
            FM_CLOSE(f.req, 0);
        else
            EXPECT_EQ(f.status, want) << name;
    }
}

TEST_F(Selection, TheDataServerServesEvenTheSystemDirectory) {
    // The remote file system is not built: with a data server even the
    // system directory cannot be opened, and the engine does not start.
    env_ = std::make_unique<Env>(inst_.path(), "otherhost:5000", nullptr);
    EXPECT_THROW(vt::engine_init(), std::runtime_error);
    env_.reset();
    start();
    ASSERT_NE(create("DEM", "ABC", "CUST    "), nullptr) << status;
    FM_CLOSE(f_.req, 0);
}

TEST_F(Selection, TheDatabaseGroupFromTheEnvironment) {
    // A group of file system 7 takes over a file whose entry and database
    // name no group; a group number of 0 keeps the entry's number.
    start(nullptr, "group=REMOTES+type=7");
    EXPECT_EQ(create("DEM", "ABC", "NOGROUP "), nullptr);
    EXPECT_EQ(status, FM_ST_SYSTEM);  // chosen, but no server answers
    vt::engine_init();
    start(nullptr, "group=KEEP+path=/nowhere");
    ASSERT_NE(create("DEM", "ABC", "NOGROUP "), nullptr) << status;
    EXPECT_EQ(fm_cur_pfb(f_.req)->fs_type, FS_NATIVE);
    EXPECT_EQ(fm_cur_pfb(f_.req)->vec, fms_native);
    FM_CLOSE(f_.req, 0);
}

TEST_F(Selection, SystemAdministrationFilesNeedAnEntry) {
    start();
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_SA_PATH(&f, "NOSUCH  ", 1);
    EXPECT_EQ(FM_OPEN(&f, com->sess_scope, OF_NOT_REQUIRED, 15, 15), 0);
    EXPECT_EQ(f.status, 200490u);
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_SA_PATH(&f, "NOSUCH  ", 1);
    ASSERT_EQ(FM_OPEN(&f, com->sess_scope, OF_NOT_REQUIRED | OF_NO_SYSDIR | OF_OPTIONAL, 15, 15), 1) << f.status;
    FM_CLOSE(f.req, 0);
}

// One descriptor of a row: an identity given directly, or (src) a design
// file of a source application.
struct Ident {
    const char* db;
    const char* ap;
    const char* ver;
    const char* name;
    uint8_t path_type;
    bool src = false;  // ap and ver are the source application and version of an "0AD" file
};

void init_ident(fdb& f, const Ident& id) {
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    if (id.src)
        INIT_SRC_PATH(&f, id.ap, id.ver, id.name, id.path_type);
    else
        INIT_FILE_ID(&f, id.db, id.ap, id.ver, id.name, id.path_type);
    f.stamp[0] = 5;
    f.stamp[1] = 6;
}

struct PlaceRow {
    const char* name;
    Ident id;
    uint32_t flags;
    uint32_t status;    // 0: created
    const char* path;   // where the data file lies, under the installation
    bool verify;        // the structure is to be verified (open flag 0x40)
};

// Creates each row's file and checks its status, its place (which tells the
// FMS group the selection chose) and the verify flag of its logical file.
void run_place_rows(const std::string& inst, const PlaceRow* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const PlaceRow& r = rows[i];
        fdb f;
        init_ident(f, r.id);
        const int ok = FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_STRUCT | r.flags, 15, 15);
        if (r.status != 0) {
            EXPECT_EQ(ok, 0) << r.name;
            EXPECT_EQ(f.status, r.status) << r.name;
            continue;
        }
        ASSERT_EQ(ok, 1) << r.name << ": " << f.status;
        EXPECT_EQ(fm_cur_pfb(f.req)->vec->type, FS_NATIVE) << r.name;
        EXPECT_EQ((fm_cur_strm(f.req)->file->opt & OF_VERIFY) != 0, r.verify) << r.name;
        EXPECT_TRUE(vt::file_exists(inst + "/" + r.path)) << r.name << ": " << r.path;
        FM_CLOSE(f.req, 0);
    }
}

// Design files ("0AD" of a source application, "0LA"): the built-in
// dictionaries of version 00 need no entry; other design files need their
// system-directory entry (or open flag 0x800, which asks for the structure
// check instead) and the APPL record of their application, whose FMS group
// places them when the entry names none.  An optional design file needs
// neither and is checked.
TEST_F(Selection, DesignFiles) {
    start();
    const PlaceRow rows[] = {
        {"an entry with its group", {"   ", "ABC", "01", "DESIGN1 ", 1, true}, 0, 0,
         "designs/01/ABC/Data/DESIGN1.dat", false},
        {"no entry", {"   ", "ABC", "01", "DESIGN2 ", 1, true}, 0, 200490, nullptr, false},
        {"no entry but none needed: the application's group", {"   ", "ABC", "01", "DESIGN3 ", 1, true}, OF_NO_SYSDIR,
         0, "designs/01/ABC/Data/DESIGN3.dat", true},
        {"an entry but no APPL record", {"   ", "XYZ", "01", "DESIGN4 ", 1, true}, 0, 200180, nullptr, false},
        {"optional: neither entry nor APPL record", {"   ", "XYZ", "01", "DESIGN5 ", 1, true}, OF_OPTIONAL, 0,
         "01/XYZ/Data/DESIGN5.dat", true},
        {"a built-in source of version 00", {"   ", "0SA", "00", "DESIGN6 ", 1, true}, 0, 0,
         "00/0SA/Data/DESIGN6.dat", false},
        {"0LA of version 00", {"   ", "0LA", "00", "LAFILE  ", 1}, 0, 0, "00/0LA/Data/LAFILE.dat", false},
        {"0LA of another version needs an entry", {"   ", "0LA", "01", "LAFILE  ", 1}, 0, 200490, nullptr, false},
    };
    run_place_rows(inst_.path(), rows, std::size(rows));
}

// Process files (path types 3 and 4) are always native; the APPL record of
// their application gives the FMS group whose "EM=" control places them.
// A missing APPL record is 200180; a built-in application needs none.
TEST_F(Selection, ProcessFiles) {
    start();
    const PlaceRow rows[] = {
        {"module file in the group's module directory", {"   ", "ABC", "01", "PROCFILE", 3, true}, 0, 0,
         "modules/01/ABC/Em/PROCFILE.dat", false},
        {"debug file likewise", {"   ", "ABC", "01", "PROCFILE", 4, true}, 0, 0, "modules/01/ABC/Dbg/PROCFILE.dat",
         false},
        {"no APPL record", {"   ", "XYZ", "01", "PROCFILE", 3, true}, 0, 200180, nullptr, false},
        {"a built-in application", {"   ", "0LA", "01", "PROCFILE", 3, true}, 0, 0, "01/0LA/Em/PROCFILE.dat", false},
    };
    run_place_rows(inst_.path(), rows, std::size(rows));
}

// Structure files follow their database: one whose database has no
// DATABASE record is refused; the copy a restructure writes beside a file
// (database FM_COPY_DB, which no installation has) is native, found by its
// path alone as its data file is.
TEST_F(Selection, StructureFilesByTheirDatabase) {
    start();
    const PlaceRow rows[] = {
        {"a file's in its database", {"DEM", "ABC", "01", "CUST    ", 2}, 0, 0, "DEM/ABC/Struct/CUST.dat", false},
        {"a database without a record", {"NDB", "ABC", "01", "CUST    ", 2}, 0, 200190, nullptr, false},
        {"a restructure's copy", {FM_COPY_DB, "ABC", "01", "CUST    ", 2}, 0, 0, "0DN/ABC/Struct/CUST.dat", false},
        {"the copy's data file", {FM_COPY_DB, "ABC", "01", "CUST    ", 1}, OF_NO_SYSDIR, 0, "0DN/ABC/Data/CUST.dat",
         true},
    };
    run_place_rows(inst_.path(), rows, std::size(rows));
}

// A data file whose entry links to another database (an entry of its own
// there, no link further, databases of one version) lies in the linked
// database; a link into a database of another version cannot be followed.
// The verify flag comes from the entry ("1"), or, when the entry leaves it
// blank, from its group.
TEST_F(Selection, DatabaseLinkAndTheVerifyFlag) {
    start();
    const PlaceRow rows[] = {
        {"a link of one step", {"DEM", "ABC", "01", "ONESTEP ", 1}, 0, 0, "LNK/ABC/Data/ONESTEP.dat", false},
        {"a link into another version", {"DEM", "ABC", "01", "VERLINK ", 1}, 0, 200200, nullptr, false},
        {"the entry asks for the check", {"DEM", "ABC", "01", "VERIFY1 ", 1}, 0, 0, "DEM/ABC/Data/VERIFY1.dat", true},
        {"a blank entry flag takes the group's", {"DEM", "ABC", "01", "BYGROUP ", 1}, 0, 0,
         "DEM/ABC/Data/BYGROUP.dat", true},
        {"the entry's 0 outweighs the group", {"DEM", "ABC", "01", "GROUP0  ", 1}, 0, 0, "DEM/ABC/Data/GROUP0.dat",
         false},
        {"no check asked", {"DEM", "ABC", "01", "CUST    ", 1}, 0, 0, "DEM/ABC/Data/CUST.dat", false},
    };
    run_place_rows(inst_.path(), rows, std::size(rows));
    EXPECT_FALSE(vt::file_exists(inst("DEM/ABC/Data/ONESTEP.dat")));
}

}  // namespace
