// The file-descriptor initialisers and the file catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "tests/support/fdb_check.h"

namespace {

// Checks the descriptors that the file initialisers build against a hand-written table and against
// the shared templates. A table row pairs the expected identity, record layout and keys with a
// function that calls one initialiser; the main loop scrambles a descriptor and its key table,
// runs that function and compares the result field by field. Further tests call single routines to
// show what each overwrites and what it leaves from the template. Text fields are compared at
// their full fixed width, so expected strings carry their blanks.
std::string field(const char* p, std::size_t n) { return std::string(p, n); }

// ---------------------------------------------------------------------------
// The catalogue, transcribed a second time: each file's identity, record
// and keys as the catalogue lists them.
// ---------------------------------------------------------------------------

using fdbcheck::A;
using fdbcheck::B;
using fdbcheck::Key;
using fdbcheck::Seg;
using fdbcheck::scramble;

constexpr uint8_t DUPS = KF_DUPS;  // a key that allows duplicates

// Every string must have the full width of the descriptor field it stands for: 3, 2, 8, 3, 3 and 2
// characters in this order. check_row cuts that many characters out of the descriptor and compares
// whole strings, so a literal "BITMAP" would not match the stored "BITMAP  ".
struct Ident {
    const char* ap;
    const char* ver;
    const char* name;
    const char* db;
    const char* src_ap;
    const char* src_ver;
    // Zero except in the la_at rows, which carry SCOPE.
    uint32_t scope;
};

// The source application the design files are built for in these tests,
// and the scope of the scoped work files.
constexpr const char* SRC_AP = "XY1";
constexpr const char* SRC_VER = "07";
constexpr uint32_t SCOPE = 7;

// src_ver is two blanks here, not the template's "00". PathsOfTheOwners expects the same blanks
// from INIT_SA_PATH.
Ident sys(const char* name) { return {"0SA", "00", name, "   ", "   ", "  ", 0}; }
// The design files belong to "0AD" whatever application is asked for; the caller's application and
// version land in the source fields. With "XY1" and "07" as arguments, ap stays "0AD" and src_ap
// becomes "XY1".
Ident des(const char* name) { return {"0AD", "00", name, "   ", SRC_AP, SRC_VER, 0}; }
// The source version is blank here, where la_at expects the "00" of the template.
Ident la(const char* name) { return {"0LA", "00", name, "   ", "   ", "  ", 0}; }
// A scoped file keeps the template's database and source fields.
Ident la_at(const char* name) { return {"0LA", "00", name, "   ", "   ", "00", SCOPE}; }
// The name stays blank and the two codes go into ap and db, so that pair alone tells these work
// files apart. Only the process stack row passes src_ap: it expects "0AD" there, while src_ver
// keeps the template's "00".
Ident uniq(const char* ap, const char* db, const char* src_ap = "   ") {
    return {ap, "00", "        ", db, src_ap, "00", 0};
}

using Init = void (*)(fdb*, fdb_keys*);

// One row holds all expectations for one initialiser. The initialisers take different arguments,
// so each row wraps its own in a lambda with the common shape of Init. Init is a plain function
// pointer, hence the lambdas capture nothing and take SRC_AP, SRC_VER and SCOPE from the
// namespace.
struct CatRow {
    const char* init;
    Init fn;
    Ident id;
    // 1 for the system and design files, 2 for the shared work files at the end of the table.
    uint8_t kind;
    uint16_t rec_len;
    uint8_t var_len;
    // 3 goes with a non-empty key list. A keyless row has 2, or 1 where the file holds a single
    // record, as SYSPARM and ERROR do.
    uint8_t org;
    // Zero in every row but QSLCT, which expects 1.
    uint32_t open_flags;
    // Each key is its number, its flags and its segments in key order; an empty list means a
    // keyless file. Segment order is independent of record order: APPL key 1 runs through offsets
    // 0, 2 and 4, while key 2 starts at 7 and goes back to 4.
    std::vector<Key> keys;
};

// A segment is field number, offset, length and type. These join up without a gap, each offset
// being the previous offset plus its length: 5 + 30 = 35, 57 + 3 = 60, and the last one ends at 60
// + 4 = 64.
const std::vector<Seg> WIDGET_SEGS = {{1, 0, 4, B},   {2, 4, 1, B},   {3, 5, 30, A},  {4, 35, 1, B},  {5, 36, 4, B},
                                      {6, 40, 1, B},  {7, 41, 1, B},  {8, 42, 2, A},  {9, 44, 4, B},  {10, 48, 4, B},
                                      {11, 52, 4, B}, {12, 56, 1, B}, {13, 57, 3, A}, {14, 60, 4, B}};

// Copies the widget list and adds one byte at offset 64, exactly where the widget key ends. A
// change to WIDGET_SEGS therefore changes the expected RESOURCE key as well.
std::vector<Seg> resource_segs() {
    std::vector<Seg> s = WIDGET_SEGS;
    s.push_back({15, 64, 1, B});
    return s;
}

// The expected values are literals and not taken from the initialisers, so a wrong offset on
// either side shows up as a mismatch. The loop test covers only what is listed here, so a new
// initialiser needs a row of its own.
const std::vector<CatRow>& catalogue_rows() {
    // Built on the first call, from inside a running test, when the namespace-scope WIDGET_SEGS
    // that it copies is already constructed.
    static const std::vector<CatRow> rows = {
        {"INIT_DAP_FDB", [](fdb* f, fdb_keys* k) { INIT_DAP_FDB(f, k); }, sys("APPL    "), 1, 324, 0, 3, 0,
         {{0, 0, {{1, 4, 3, A}, {2, 7, 2, A}}},
          {1, DUPS, {{3, 0, 2, A}, {4, 2, 2, A}, {1, 4, 3, A}}},
          {2, 0, {{2, 7, 2, A}, {1, 4, 3, A}}}}},
        {"INIT_DBITMAP_FDB", [](fdb* f, fdb_keys* k) { INIT_DBITMAP_FDB(f, k, SRC_AP, SRC_VER); },
         des("BITMAP  "), 1, 212, 0, 3, 0,
         {{0, 0, {{1, 0, 4, B}, {2, 4, 4, B}}}}},
        {"INIT_DCHILD_FDB", [](fdb* f, fdb_keys* k) { INIT_DCHILD_FDB(f, k, SRC_AP, SRC_VER); },
         des("CHILD   "), 1, 188, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}, {3, 31, 1, B}, {4, 32, 4, B}, {5, 36, 1, B}, {6, 37, 1, B},
                      {7, 38, 2, A}, {8, 40, 4, B}}}}},
        {"INIT_DCHR_FDB", [](fdb* f, fdb_keys* k) { INIT_DCHR_FDB(f, k, SRC_AP, SRC_VER); },
         des("CHR     "), 1, 64, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}, {3, 31, 1, B}, {4, 32, 4, B}, {5, 36, 1, B}, {6, 37, 3, A},
                      {7, 40, 4, B}, {8, 44, 4, B}}}}},
        {"INIT_DDB_FDB", [](fdb* f, fdb_keys* k) { INIT_DDB_FDB(f, k); }, sys("DATABASE"), 1, 424, 0, 3, 0,
         {{0, 0, {{1, 0, 3, A}}}}},
        {"INIT_DDBXAP_FDB", [](fdb* f, fdb_keys* k) { INIT_DDBXAP_FDB(f, k); }, sys("DBXAP   "), 1, 176, 0, 3, 0,
         {{0, 0, {{1, 0, 3, A}, {2, 3, 3, A}}}, {1, 0, {{2, 3, 3, A}, {1, 0, 3, A}}}}},
        {"INIT_DDFLTMAP_FDB", [](fdb* f, fdb_keys* k) { INIT_DDFLTMAP_FDB(f, k); }, sys("DFLTMAP "), 1, 548, 0, 3,
         0,
         {{0, 0, {{1, 0, 10, A}, {2, 10, 3, A}, {3, 13, 10, A}, {4, 23, 1, A}, {5, 24, 2, B}}}}},
        {"INIT_DDOMAIN_FDB", [](fdb* f, fdb_keys* k) { INIT_DDOMAIN_FDB(f, k, SRC_AP, SRC_VER); },
         des("DOMAIN  "), 1, 584, 0, 3, 0,
         {{0, 0, {{1, 0, 1, A}, {2, 1, 22, A}}}, {1, DUPS, {{2, 1, 22, A}}}}},
        {"INIT_DELEM_FDB", [](fdb* f, fdb_keys* k) { INIT_DELEM_FDB(f, k, SRC_AP, SRC_VER); },
         des("ELEMENT "), 1, 592, 0, 3, 0,
         {{0, 0, {{3, 5, 22, A}}},
          {1, 0, {{2, 4, 1, A}, {3, 5, 22, A}}},
          {2, DUPS, {{9, 56, 8, A}, {10, 64, 4, B}}},
          {3, DUPS, {{1, 0, 4, B}}},
          {4, 0, {{11, 68, 4, B}, {12, 72, 4, B}}}}},
        {"INIT_DEXCEPT_FDB", [](fdb* f, fdb_keys* k) { INIT_DEXCEPT_FDB(f, k, SRC_AP, SRC_VER); },
         des("EXCEPT  "), 1, 2196, 0, 3, 0,
         {{0, 0, {{1, 0, 8, A}, {2, 8, 22, A}, {3, 30, 2, A}, {4, 32, 80, A}, {5, 112, 3, A}, {6, 115, 1, A},
                      {7, 116, 2, B}}}}},
        {"INIT_DFI_FDB", [](fdb* f, fdb_keys* k) { INIT_DFI_FDB(f, k, SRC_AP, SRC_VER); }, des("FILE    "), 1,
         304, 0, 3, 0,
         {{0, 0, {{1, 0, 8, A}}}, {1, 0, {{3, 100, 4, B}}}, {2, 0, {{5, 104, 4, B}}}}},
        {"INIT_DFLD_FDB", [](fdb* f, fdb_keys* k) { INIT_DFLD_FDB(f, k, SRC_AP, SRC_VER); }, des("FIELD   "), 1,
         604, 0, 3, 0,
         {{0, 0, {{3, 5, 22, A}}},
          {1, 0, {{2, 4, 1, A}, {3, 5, 22, A}}},
          {2, DUPS, {{1, 0, 4, B}}},
          {3, DUPS, {{9, 56, 8, A}, {10, 64, 4, B}}},
          {4, DUPS, {{4, 27, 1, B}, {5, 28, 22, A}}}}},
        {"INIT_DFORM_FDB", [](fdb* f, fdb_keys* k) { INIT_DFORM_FDB(f, k); }, sys("FORM    "), 1, 252, 0, 3, 0,
         {{0, 0, {{1, 0, 10, A}}}, {1, DUPS, {{2, 10, 80, A}}}}},
        {"INIT_DFRAME_FDB", [](fdb* f, fdb_keys* k) { INIT_DFRAME_FDB(f, k, SRC_AP, SRC_VER); },
         des("FRAME   "), 1, 976, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}, {3, 31, 1, B}, {4, 32, 4, B}}},
          {1, DUPS, {{1, 0, 1, B}, {2, 1, 30, A}, {5, 975, 1, B}, {4, 32, 4, B}}}}},
        {"INIT_DIMAGE_FDB", [](fdb* f, fdb_keys* k) { INIT_DIMAGE_FDB(f, k, SRC_AP, SRC_VER); },
         des("IMAGE   "), 1, 228, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}, {3, 31, 1, B}, {4, 32, 4, B}, {5, 36, 1, B}}}}},
        {"INIT_DINIT_FDB", [](fdb* f, fdb_keys* k) { INIT_DINIT_FDB(f, k, SRC_AP, SRC_VER); },
         des("INITIAL "), 1, 1013, 1, 3, 0,
         {{0, 0, {{1, 0, 8, A}, {2, 8, 1, B}, {3, 9, 4, B}}}}},
        {"INIT_DITEM_FDB", [](fdb* f, fdb_keys* k) { INIT_DITEM_FDB(f, k, SRC_AP, SRC_VER); },
         des("ITEM    "), 1, 204, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}, {3, 31, 1, B}, {4, 32, 4, B}, {5, 36, 1, B}, {6, 37, 3, A},
                      {7, 40, 4, B}, {8, 44, 4, B}}}}},
        {"INIT_DKEYMAP_FDB", [](fdb* f, fdb_keys* k) { INIT_DKEYMAP_FDB(f, k); }, sys("KEYMAP  "), 1, 548, 0, 3, 0,
         {{0, 0, {{1, 0, 10, A}, {2, 10, 3, A}, {3, 13, 10, A}, {4, 23, 1, A}, {5, 24, 2, B}}}}},
        {"INIT_DPASSWD_FDB", [](fdb* f, fdb_keys* k) { INIT_DPASSWD_FDB(f, k); }, sys("PASSWD  "), 1, 188, 0, 3, 0,
         {{0, 0, {{1, 0, 30, A}, {2, 30, 2, B}, {3, 32, 3, A}}}, {1, DUPS, {{3, 32, 3, A}}}}},
        {"INIT_DPRINTER_FDB", [](fdb* f, fdb_keys* k) { INIT_DPRINTER_FDB(f, k); }, sys("PRINTER "), 1, 328, 0, 3,
         0,
         {{0, 0, {{1, 0, 10, A}}}, {1, 0, {{2, 10, 80, A}}}}},
        {"INIT_DPROC_FDB", [](fdb* f, fdb_keys* k) { INIT_DPROC_FDB(f, k, SRC_AP, SRC_VER); },
         des("PROCESS "), 1, 440, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}}}}},
        {"INIT_DPROFILE_FDB", [](fdb* f, fdb_keys* k) { INIT_DPROFILE_FDB(f, k); }, sys("PROFILE "), 1, 1340, 0,
         3, 0,
         {{0, 0, {{1, 0, 30, A}, {2, 30, 3, A}}}, {1, 0, {{2, 30, 3, A}, {1, 0, 30, A}}}}},
        {"INIT_DREC_FDB", [](fdb* f, fdb_keys* k) { INIT_DREC_FDB(f, k, SRC_AP, SRC_VER); }, des("RECORD  "), 1,
         212, 0, 3, 0,
         {{0, 0, {{1, 0, 8, A}}}}},
        {"INIT_DROW_FDB", [](fdb* f, fdb_keys* k) { INIT_DROW_FDB(f, k, SRC_AP, SRC_VER); }, des("ROW     "), 1,
         296, 1, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}, {3, 31, 1, B}, {4, 32, 4, B}, {5, 36, 1, B}, {6, 37, 3, A},
                      {7, 40, 4, B}}}}},
        {"INIT_DRSRC_FDB", [](fdb* f, fdb_keys* k) { INIT_DRSRC_FDB(f, k, SRC_AP, SRC_VER); },
         des("RESOURCE"), 1, 2236, 1, 3, 0,
         {{0, 0, resource_segs()}}},
        {"INIT_DSLCT_FDB", [](fdb* f, fdb_keys* k) { INIT_DSLCT_FDB(f, k, SRC_AP, SRC_VER); },
         des("SELECT  "), 1, 144, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}, {3, 31, 1, B}, {4, 32, 4, B}, {5, 36, 1, B}, {6, 37, 1, B},
                      {7, 38, 2, A}, {8, 40, 4, B}, {9, 44, 4, B}}}}},
        {"INIT_DSTMT_FDB", [](fdb* f, fdb_keys* k) { INIT_DSTMT_FDB(f, k, SRC_AP, SRC_VER); },
         des("STMT    "), 1, 152, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 30, A}, {3, 31, 1, B}, {4, 32, 4, B}, {5, 36, 1, B}, {6, 37, 1, B},
                      {7, 38, 2, A}, {8, 40, 4, B}, {9, 44, 1, B}, {10, 45, 3, A}, {11, 48, 4, B}}}}},
        {"INIT_DSYSDFLT_FDB", [](fdb* f, fdb_keys* k) { INIT_DSYSDFLT_FDB(f, k); }, sys("SYSDFLT "), 1, 572, 0, 3,
         0,
         {{0, 0, {{1, 0, 30, A}, {2, 30, 2, B}}}}},
        {"INIT_DSYSDIR_FDB", [](fdb* f, fdb_keys* k) { INIT_DSYSDIR_FDB(f, k); }, sys("SYSDIR  "), 1, 576, 0, 3, 0,
         {{0, 0, {{1, 0, 3, A}, {2, 3, 3, A}, {3, 6, 2, A}, {4, 8, 8, A}}}}},
        {"INIT_DFLDMAP_FDB", [](fdb* f, fdb_keys* k) { INIT_DFLDMAP_FDB(f, k); }, sys("FLDMAP  "), 1, 160, 0, 3, 0,
         {{0, 0, {{1, 0, 3, A}, {2, 3, 3, A}, {3, 6, 2, A}, {4, 8, 8, A}, {5, 16, 22, A}}}}},
        {"INIT_DSYSPARM_FDB", [](fdb* f, fdb_keys* k) { INIT_DSYSPARM_FDB(f, k); }, sys("SYSPARM "), 1, 508, 0, 1,
         0, {}},
        {"INIT_DTOKEN_FDB", [](fdb* f, fdb_keys* k) { INIT_DTOKEN_FDB(f, k, SRC_AP, SRC_VER); },
         des("TOKEN   "), 1, 60, 0, 3, 0,
         {{0, 0, {{1, 0, 1, B}, {2, 1, 22, A}, {3, 23, 1, A}, {4, 24, 4, B}}},
          {1, 0, {{1, 0, 1, B}, {2, 1, 22, A}, {5, 28, 30, A}}}}},
        {"INIT_DUSER_FDB", [](fdb* f, fdb_keys* k) { INIT_DUSER_FDB(f, k); }, sys("USER    "), 1, 436, 0, 3, 0,
         {{0, 0, {{1, 0, 3, A}}}, {1, 0, {{2, 3, 80, A}}}}},
        {"INIT_DWIDGET_FDB", [](fdb* f, fdb_keys* k) { INIT_DWIDGET_FDB(f, k, SRC_AP, SRC_VER); },
         des("WIDGET  "), 1, 736, 0, 3, 0,
         {{0, 0, WIDGET_SEGS}}},

        // Shared work files.
        {"INIT_ERR_FDB", [](fdb* f, fdb_keys*) { INIT_ERR_FDB(f); }, la("ERROR   "), 2, 1265, 0, 1, 0, {}},
        {"INIT_PROC_STACK_FDB", [](fdb* f, fdb_keys*) { INIT_PROC_STACK_FDB(f); }, uniq(" PC", " MP", "0AD"), 2,
         16, 0, 2, 0, {}},
        {"INIT_IFNS_FDB", [](fdb* f, fdb_keys* k) { INIT_IFNS_FDB(f, k); }, uniq(" II", "  I"), 2, 32, 0, 3, 0,
         {{0, 0, {{1, 0, 22, A}}}}},
        {"INIT_IN_FDB", [](fdb* f, fdb_keys*) { INIT_IN_FDB(f); }, uniq(" IN", " IN"), 2, 2024, 0, 2, 0, {}},
        {"INIT_TC_FDB", [](fdb* f, fdb_keys*) { INIT_TC_FDB(f); }, uniq(" DB", " TC"), 2, 12, 0, 2, 0, {}},
        {"INIT_QPARM_FDB", [](fdb* f, fdb_keys* k) { INIT_QPARM_FDB(f, k, SCOPE); }, la_at("QPARM   "), 2, 1644,
         0, 3, 0,
         {{0, 0, {{1, 0, 3, A}, {2, 3, 30, A}}}}},
        {"INIT_QSLCT_FDB", [](fdb* f, fdb_keys* k) { INIT_QSLCT_FDB(f, k, SCOPE); }, la_at("QSLCT   "), 2, 112, 0,
         3, 1,
         {{0, 0, {{1, 0, 3, A}, {2, 3, 30, A}, {3, 33, 1, B}, {4, 34, 2, A}, {5, 36, 4, B}}}}},
        {"INIT_QSORT_FDB", [](fdb* f, fdb_keys* k) { INIT_QSORT_FDB(f, k, SCOPE); }, la_at("QSORT   "), 2, 92, 0,
         3, 0,
         {{0, 0, {{1, 0, 3, A}, {2, 3, 30, A}, {3, 33, 3, A}, {4, 36, 4, B}}}}},
        {"INIT_QTAG_FDB", [](fdb* f, fdb_keys* k) { INIT_QTAG_FDB(f, k, SCOPE); }, la_at("QTAG    "), 2, 1064, 1,
         3, 0,
         {{0, 0, {{1, 0, 3, A}, {2, 3, 30, A}, {3, 33, 3, A}, {4, 36, 4, B}}}}},
    };
    return rows;
}

// Checks one descriptor against its row; the failures name the row.
void check_row(const CatRow& r, const fdb& f, const fdb_keys& k) {
    // The trace stays in force until the function returns, so mismatches found inside check_keys
    // carry the row's name too.
    SCOPED_TRACE(r.init);
    EXPECT_EQ(f.scope, r.id.scope);
    // The text fields are filled to their full width with no NUL behind them, so the length has to
    // be given for each one.
    EXPECT_EQ(field(f.ap, 3), r.id.ap);
    EXPECT_EQ(field(f.ver, 2), r.id.ver);
    EXPECT_EQ(field(f.name, 8), r.id.name);
    EXPECT_EQ(field(f.db, 3), r.id.db);
    EXPECT_EQ(field(f.src_ap, 3), r.id.src_ap);
    EXPECT_EQ(field(f.src_ver, 2), r.id.src_ver);
    // Literals in place of row values mark what all files share: path type, hint, format, access
    // and share do not vary between rows.
    EXPECT_EQ(f.path_type, 1);
    EXPECT_EQ(field(f.spare, 2), "  ");
    EXPECT_EQ(f.hint, 0u);
    EXPECT_EQ(f.rec_len, r.rec_len);
    EXPECT_EQ(f.var_len, r.var_len);
    EXPECT_EQ(f.format, 0);
    EXPECT_EQ(f.kind, r.kind);
    EXPECT_EQ(f.org, r.org);
    EXPECT_EQ(f.access, 15);
    EXPECT_EQ(f.share, 15);
    EXPECT_EQ(f.open_flags, r.open_flags);
    EXPECT_EQ(f.stamp[0], 0xFFFFFFFFu);
    EXPECT_EQ(f.stamp[1], 0xFFFFFFFFu);
    // A fresh descriptor is not tied to a request block and carries no status from earlier use. In
    // la_test.cpp req is picked up only after FM_CREATE.
    EXPECT_EQ(f.req, nullptr);
    EXPECT_EQ(f.status, 0u);
    EXPECT_EQ(f.detail, 0u);
    fdbcheck::check_keys(r.keys, f, k);
}

TEST(CatalogueTest, EveryInitialiserMatchesTheCatalogue) {
    for (const CatRow& r : catalogue_rows()) {
        fdb f;
        fdb_keys k;
        // This has to come before the initialiser. f and k sit in stack space that the loop reuses
        // and could otherwise still hold the previous row's values.
        scramble(f, k);
        r.fn(&f, &k);
        check_row(r, f, k);
    }
}

// These initialisers must work without an fdb_keys. The SYSPARM one has a key table parameter all
// the same, so null is passed for it; the others take only the descriptor.
TEST(CatalogueTest, KeylessFilesNeedNoKeyTable) {
    struct Row {
        const char* name;
        void (*fn)(fdb*);
    } rows[] = {
        {"INIT_DSYSPARM_FDB", [](fdb* f) { INIT_DSYSPARM_FDB(f, nullptr); }},
        {"INIT_ERR_FDB", [](fdb* f) { INIT_ERR_FDB(f); }},
        {"INIT_PROC_STACK_FDB", [](fdb* f) { INIT_PROC_STACK_FDB(f); }},
        {"INIT_IN_FDB", [](fdb* f) { INIT_IN_FDB(f); }},
        {"INIT_TC_FDB", [](fdb* f) { INIT_TC_FDB(f); }},
    };
    for (const Row& r : rows) {
        fdb f;
        // 0xA5 in every byte makes key_count non-zero and keys non-null, so the two checks below
        // pass only if the initialiser has written both.
        std::memset(static_cast<void*>(&f), 0xA5, sizeof f);
        r.fn(&f);
        EXPECT_EQ(f.key_count, 0) << r.name;
        EXPECT_EQ(f.keys, nullptr) << r.name;
    }
}

// Compares two built descriptors with each other and not with the table, so the relation is
// checked on the initialisers' own output.
TEST(CatalogueTest, ResourceKeyIsTheWidgetKeyAndOneMoreSegment) {
    fdb w, r;
    fdb_keys wk, rk;
    INIT_DWIDGET_FDB(&w, &wk, SRC_AP, SRC_VER);
    INIT_DRSRC_FDB(&r, &rk, SRC_AP, SRC_VER);
    // ASSERT and not EXPECT, because these counts guard the indexing below: with fewer segments,
    // segs[14] would not belong to the key.
    ASSERT_EQ(w.key_count, 1);
    ASSERT_EQ(r.key_count, 1);
    ASSERT_EQ(w.keys[0].seg_count, 14);
    ASSERT_EQ(r.keys[0].seg_count, 15);
    // Covers indexes 0 to 13. Index 14 exists only in the resource key and is checked on its own
    // afterwards.
    for (int i = 0; i < 14; ++i) {
        const sdb& a = w.keys[0].segs[i];
        const sdb& b = r.keys[0].segs[i];
        EXPECT_TRUE(a.field_no == b.field_no && a.offset == b.offset && a.length == b.length && a.type == b.type)
            << "segment " << i + 1;
    }
    // Matches the table's {15, 64, 1, B}: the offset equals the 64 bytes that the widget segments
    // add up to, and type 8 is what the table writes as B.
    const sdb& last = r.keys[0].segs[14];
    EXPECT_EQ(last.field_no, 15);
    EXPECT_EQ(last.offset, 64);
    EXPECT_EQ(last.length, 1);
    EXPECT_EQ(last.type, 8);
}

// The record has 32 bytes but the key takes only the first 22, so records that differ only in
// their last 10 bytes have equal keys.
TEST(CatalogueTest, RoutineNameKeyCoversTheNameOnly) {
    fdb f;
    fdb_keys k;
    INIT_IFNS_FDB(&f, &k);
    EXPECT_EQ(f.rec_len, 32);
    ASSERT_EQ(f.key_count, 1);
    ASSERT_EQ(f.keys[0].seg_count, 1);
    EXPECT_EQ(f.keys[0].segs[0].offset, 0);
    EXPECT_EQ(f.keys[0].segs[0].length, 22);
    EXPECT_EQ(f.keys[0].segs[0].type, 1);
}

// All three files are keyless, yet only INIT_TC_FDB keeps the sequential organisation that
// INIT_FDB gives for a key count of 0. SYSPARM and ERROR end up as single-record files, so their
// initialisers must not lose that extra setting.
TEST(CatalogueTest, SingleRecordFilesOverrideTheKeylessOrganisation) {
    fdb sysparm, err, plain;
    fdb_keys k;
    INIT_DSYSPARM_FDB(&sysparm, &k);
    INIT_ERR_FDB(&err);
    INIT_TC_FDB(&plain);
    EXPECT_EQ(sysparm.org, FDB_ORG_SINGLE);
    EXPECT_EQ(err.org, FDB_ORG_SINGLE);
    EXPECT_EQ(plain.org, FDB_ORG_SEQUENTIAL) << "keyless without the override";
}

// Two descriptors built in turn into one key table: the second one owns it.
TEST(CatalogueTest, TheCallersTablesHoldTheKeys) {
    // a is built with k1 and b with k2, so both descriptors stay usable side by side.
    fdb a, b;
    fdb_keys k1, k2;
    INIT_DELEM_FDB(&a, &k1, "AP1", "01");
    INIT_DFLD_FDB(&b, &k2, "AP1", "01");
    // keys points into the table the caller passed and is not a copy, so an fdb_keys must live as
    // long as the descriptor built on it.
    EXPECT_EQ(a.keys, k1.keys);
    EXPECT_EQ(b.keys, k2.keys);
    // 56 comes from the first segment of ELEMENT key 2, {9, 56, 8, A}. FIELD key 2 starts at
    // offset 0, so a second build that wrote into the first table would show 0 here.
    EXPECT_EQ(a.keys[2].segs[0].offset, 56) << "ELEMENT key 2 unchanged by the FIELD build";
    // The second segment of FIELD key 4 is {5, 28, 22, A}; ELEMENT key 4 has offset 72 in that
    // place.
    EXPECT_EQ(b.keys[4].segs[1].offset, 28);
}

// ---------------------------------------------------------------------------
// The descriptor initialisers and the template.
// ---------------------------------------------------------------------------

TEST(FdbInitTest, TemplateHoldsTheDefaults) {
    // What an initialiser does not set comes from this template, so a change here shifts
    // expectations in the table above, such as the src_ver "00" of the la_at and uniq rows.
    const fdb& t = fm_fdb_template;
    EXPECT_EQ(t.scope, 0u);
    EXPECT_EQ(field(t.ap, 3), "   ");
    EXPECT_EQ(field(t.ver, 2), "00");
    EXPECT_EQ(field(t.name, 8), "        ");
    EXPECT_EQ(field(t.db, 3), "   ");
    EXPECT_EQ(field(t.src_ap, 3), "   ");
    EXPECT_EQ(field(t.src_ver, 2), "00");
    EXPECT_EQ(field(t.spare, 2), "  ");
    EXPECT_EQ(t.path_type, 1);
    // One key and organisation 3 are only the starting point; INIT_FDB replaces both according to
    // the key count it is given, as the next test shows.
    EXPECT_EQ(t.key_count, 1);
    EXPECT_EQ(t.kind, 1);
    EXPECT_EQ(t.org, 3);
    EXPECT_EQ(t.access, 15);
    EXPECT_EQ(t.share, 15);
    EXPECT_EQ(t.stamp[0], 0xFFFFFFFFu);
    EXPECT_EQ(t.stamp[1], 0xFFFFFFFFu);
    // A key's order defaults to '+', while a segment's own order defaults to a blank.
    // KeyAndSegmentInitialisers sets both to '-'.
    EXPECT_EQ(fm_kdb_template.order, '+');
    EXPECT_EQ(fm_kdb_template.seg_count, 1);
    EXPECT_EQ(fm_sdb_template.type, 1);
    EXPECT_EQ(fm_sdb_template.order, ' ');
}

TEST(FdbInitTest, KeyCountSetsTheOrganisation) {
    struct Row {
        const char* name;
        uint8_t key_count;
        uint8_t org;
    } rows[] = {{"no keys", 0, FDB_ORG_SEQUENTIAL}, {"one key", 1, FDB_ORG_KEYED}, {"three keys", 3, FDB_ORG_KEYED}};
    kdb keys[3];
    for (const Row& r : rows) {
        fdb f;
        // After this fill, access 15 and version "00", which are not among the arguments of
        // INIT_FDB, can only have come from the template.
        std::memset(static_cast<void*>(&f), 0xA5, sizeof f);
        // A row without keys passes a null table with count 0. The organisation changes between 0
        // keys and 1 key, and not between 1 and 3.
        INIT_FDB(&f, FDB_KIND_MEMORY, 77, 1, r.key_count ? keys : nullptr, r.key_count);
        EXPECT_EQ(f.org, r.org) << r.name;
        EXPECT_EQ(f.key_count, r.key_count) << r.name;
        EXPECT_EQ(f.kind, FDB_KIND_MEMORY) << r.name;
        EXPECT_EQ(f.rec_len, 77) << r.name;
        EXPECT_EQ(f.var_len, 1) << r.name;
        EXPECT_EQ(f.access, 15) << r.name;
        EXPECT_EQ(field(f.ver, 2), "00") << r.name << ": the rest from the template";
    }
}

TEST(FdbInitTest, ApPathLeavesPathTypeAndDatabase) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 100, 0, nullptr, 0);
    // db and path_type get values that the template does not have, so the checks below can tell a
    // field left alone from one reset to its default.
    std::memcpy(f.db, "DB9", 3);
    f.path_type = 5;
    INIT_AP_PATH(&f, "ABC", "12", "CUSTOMER", 9);
    EXPECT_EQ(field(f.ap, 3), "ABC");
    EXPECT_EQ(field(f.ver, 2), "12");
    EXPECT_EQ(field(f.name, 8), "CUSTOMER");
    EXPECT_EQ(f.scope, 9u);
    EXPECT_EQ(f.path_type, 5);
    EXPECT_EQ(field(f.db, 3), "DB9");
    // Still the template's blanks and "00": the application passed in goes to ap and not to the
    // source fields.
    EXPECT_EQ(field(f.src_ap, 3), "   ");
    EXPECT_EQ(field(f.src_ver, 2), "00");
}

// Each code ends up as a blank followed by its first two characters: "PI" gives " PI", " I" gives
// "  I", and "STX" loses its third character and gives " ST".
TEST(FdbInitTest, UniquePathOfAWorkFile) {
    struct Row {
        const char* code1;
        const char* code2;
        const char* ap;
        const char* db;
    } rows[] = {{"PI", "SA", " PI", " SA"}, {"II", " I", " II", "  I"}, {"FM", "STX", " FM", " ST"}};
    for (const Row& r : rows) {
        fdb f;
        INIT_FDB(&f, FDB_KIND_MEMORY, 10, 0, nullptr, 0);
        // Planted leftovers: INIT_UNIQUE_PATH must put back "00" and eight blanks, whereas
        // INIT_AP_PATH takes version and name from its arguments.
        std::memcpy(f.ver, "77", 2);
        std::memcpy(f.name, "OLDNAME ", 8);
        INIT_UNIQUE_PATH(&f, r.code1, r.code2, 7);
        std::string row = std::string(r.code1) + "/" + r.code2;
        EXPECT_EQ(field(f.ap, 3), r.ap) << row;
        EXPECT_EQ(field(f.db, 3), r.db) << row;
        EXPECT_EQ(field(f.ver, 2), "00") << row;
        EXPECT_EQ(field(f.name, 8), "        ") << row;
        EXPECT_EQ(f.path_type, 7) << row;
    }
}

// Shows which fields each path routine claims. INIT_SRC_PATH puts the caller's application into
// src_ap and src_ver and "0AD" into ap, while the other three blank both source fields.
TEST(FdbInitTest, PathsOfTheOwners) {
    struct Row {
        const char* name;
        void (*fn)(fdb*);
        Ident id;
        uint8_t path_type;
    } rows[] = {
        {"INIT_FILE_ID", [](fdb* f) { INIT_FILE_ID(f, "DBA", "APX", "03", "ORDERS  ", 4); },
         {"APX", "03", "ORDERS  ", "DBA", "   ", "  ", 0}, 4},
        {"INIT_LA_PATH", [](fdb* f) { INIT_LA_PATH(f, "05", "MESSAGE ", 2); },
         {"0LA", "05", "MESSAGE ", "   ", "   ", "  ", 0}, 2},
        {"INIT_SA_PATH", [](fdb* f) { INIT_SA_PATH(f, "SYSDIR  ", 3); },
         {"0SA", "00", "SYSDIR  ", "   ", "   ", "  ", 0}, 3},
        {"INIT_SRC_PATH", [](fdb* f) { INIT_SRC_PATH(f, "ABC", "02", "FIELD   ", 1); },
         {"0AD", "00", "FIELD   ", "   ", "ABC", "02", 0}, 1},
    };
    for (const Row& r : rows) {
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
        // Planted so that an untouched db would be noticed. INIT_FILE_ID must replace it with
        // "DBA" and the other routines with blanks, unlike INIT_AP_PATH, which leaves db alone.
        std::memcpy(f.db, "XXX", 3);
        r.fn(&f);
        EXPECT_EQ(field(f.ap, 3), r.id.ap) << r.name;
        EXPECT_EQ(field(f.ver, 2), r.id.ver) << r.name;
        EXPECT_EQ(field(f.name, 8), r.id.name) << r.name;
        EXPECT_EQ(field(f.db, 3), r.id.db) << r.name;
        EXPECT_EQ(field(f.src_ap, 3), r.id.src_ap) << r.name;
        EXPECT_EQ(field(f.src_ver, 2), r.id.src_ver) << r.name;
        EXPECT_EQ(f.path_type, r.path_type) << r.name;
    }
}

TEST(FdbInitTest, KeyAndSegmentInitialisers) {
    sdb segs[2];
    kdb k;
    // Any value but 0 would serve. INIT_KDB has no length argument, so the 0 checked below shows
    // that the call resets the whole key and not only the fields it is given.
    k.length = 9;
    // segs is not filled yet. The key stores the address and the count of the caller's array, so
    // the segments can be initialised afterwards, as init_sdb_func does below, but the array must
    // outlive the key.
    INIT_KDB(&k, 4, '-', KF_DUPS, segs, 2);
    EXPECT_EQ(k.key_no, 4);
    EXPECT_EQ(k.order, '-');
    EXPECT_EQ(k.length, 0) << "from the template";
    EXPECT_EQ(k.flags, KF_DUPS);
    EXPECT_EQ(k.segs, segs);
    EXPECT_EQ(k.seg_count, 2);
    sdb* s = init_sdb_func(&segs[1], 3, 40, 6, 8, '-');
    EXPECT_EQ(s, &segs[1]);
    EXPECT_EQ(segs[1].field_no, 3);
    EXPECT_EQ(segs[1].offset, 40);
    EXPECT_EQ(segs[1].length, 6);
    EXPECT_EQ(segs[1].type, 8);
    EXPECT_EQ(segs[1].order, '-');
}

}  // namespace
