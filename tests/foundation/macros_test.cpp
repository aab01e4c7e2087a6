// Shared helpers: the file catalogue and the descriptor initialisers, the
// stored descriptor images, the file-manager wrappers of the record
// operations, type tests, instruction helpers, default records, list nodes
// and the debug aids.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "foundation/mm.h"
#include "runtime/rt.h"
#include "tests/support/fdb_check.h"
#include "tests/support/test_support.h"

namespace {

// Descriptor fields are fixed-width character arrays without a terminator, so the length must be
// given. Trailing blanks stay in the string, and an expected value must be padded to the full
// width of the field.
std::string field(const char* p, std::size_t n) { return std::string(p, n); }

// "0a1b..." -> bytes.
std::vector<uint8_t> hex(const std::string& h) {
    // Takes two digits at a time: "0a1b" gives 0x0A from position 0 and 0x1B from position 2. The
    // string must hold hex digits without separators, because std::stoul throws when a pair does
    // not start with a number.
    std::vector<uint8_t> v;
    // Testing i + 1 against the size keeps substr on full pairs, so a single digit left at the end
    // is dropped. It also handles the empty string, where size() - 1 would wrap around to a huge
    // value.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return v;
}

// The first offset where two byte areas differ, or -1.
long first_diff(const uint8_t* a, const uint8_t* b, std::size_t n) {
    // Both areas must hold at least n bytes; callers check the length of the expected image first
    // or build both sides with the same size. The tests compare the result with -1, so a failure
    // prints the offset of the first wrong byte.
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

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

// The expected identity of a descriptor. The strings are compared with whole fields, so they need
// exact widths: 3 for ap, 2 for ver, 8 for name, 3 for db, 3 for src_ap and 2 for src_ver. An
// eight-blank name or a three-blank db is a real expected value, not a missing one.
struct Ident {
    const char* ap;
    const char* ver;
    const char* name;
    const char* db;
    const char* src_ap;
    const char* src_ver;
    uint32_t scope;
};

// The source application the design files are built for in these tests,
// and the scope of the scoped work files.
constexpr const char* SRC_AP = "XY1";
constexpr const char* SRC_VER = "07";
// Differs from the template's scope of 0, so an initialiser that ignored its scope argument would
// fail the check.
constexpr uint32_t SCOPE = 7;

// The source version is two blanks here, while the template holds "00". The difference matters: it
// shows that setting the path also wrote the source fields and did not leave the template's values
// standing.
Ident sys(const char* name) { return {"0SA", "00", name, "   ", "   ", "  ", 0}; }
// Design files carry the fixed application "0AD" and version "00". The application they describe
// goes into the source fields instead, which is why SRC_AP and SRC_VER show up there and not in ap
// and ver.
Ident des(const char* name) { return {"0AD", "00", name, "   ", SRC_AP, SRC_VER, 0}; }
Ident la(const char* name) { return {"0LA", "00", name, "   ", "   ", "  ", 0}; }
// A scoped file keeps the template's database and source fields.
Ident la_at(const char* name) { return {"0LA", "00", name, "   ", "   ", "00", SCOPE}; }
// Work files without a name: the name is eight blanks, and the two codes in ap and db tell them
// apart. The version and source version keep the template's "00". The source application is blank
// unless a row passes one, as the process stack does with "0AD".
Ident uniq(const char* ap, const char* db, const char* src_ap = "   ") {
    return {ap, "00", "        ", db, src_ap, "00", 0};
}

using Init = void (*)(fdb*, fdb_keys*);

// One expected descriptor together with the call that builds it. The initialisers take different
// arguments, so each row wraps its call in a lambda without captures, which converts to the plain
// function pointer fn. A key is written as number, flags and segments; a segment as field number,
// offset, length and type. An empty key list stands for a keyless file.
struct CatRow {
    const char* init;
    Init fn;
    Ident id;
    uint8_t kind;
    uint16_t rec_len;
    uint8_t var_len;
    uint8_t org;
    uint32_t open_flags;
    std::vector<Key> keys;
};

// The segments lie end to end: each offset is the previous offset plus the previous length, for
// example 5 + 30 = 35 for segment 4. The last one starts at 60 and takes 4 bytes, so the key
// covers bytes 0 to 63.
const std::vector<Seg> WIDGET_SEGS = {{1, 0, 4, B},   {2, 4, 1, B},   {3, 5, 30, A},  {4, 35, 1, B},  {5, 36, 4, B},
                                      {6, 40, 1, B},  {7, 41, 1, B},  {8, 42, 2, A},  {9, 44, 4, B},  {10, 48, 4, B},
                                      {11, 52, 4, B}, {12, 56, 1, B}, {13, 57, 3, A}, {14, 60, 4, B}};

std::vector<Seg> resource_segs() {
    // Works on a copy, so the widget's own list keeps its 14 segments for the INIT_DWIDGET_FDB
    // row.
    std::vector<Seg> s = WIDGET_SEGS;
    // Offset 64 is the first byte after the widget key, 60 + 4, so the longer key is still without
    // gaps.
    s.push_back({15, 64, 1, B});
    return s;
}

const std::vector<CatRow>& catalogue_rows() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The numbers after the identity are kind, record length, variable-length flag,
    // organisation and open flags. INIT_DAP_FDB, for instance, expects kind 1, 324 bytes, fixed
    // length, organisation 3 and no open flags, with three keys. A new initialiser needs a row
    // here to be covered by the catalogue test.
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
    // The trace stays active until this function returns, so it also labels failures raised inside
    // check_keys.
    SCOPED_TRACE(r.init);
    EXPECT_EQ(f.scope, r.id.scope);
    EXPECT_EQ(field(f.ap, 3), r.id.ap);
    EXPECT_EQ(field(f.ver, 2), r.id.ver);
    EXPECT_EQ(field(f.name, 8), r.id.name);
    EXPECT_EQ(field(f.db, 3), r.id.db);
    EXPECT_EQ(field(f.src_ap, 3), r.id.src_ap);
    EXPECT_EQ(field(f.src_ver, 2), r.id.src_ver);
    // From here on, values without a column in the row are the same for the whole catalogue: path
    // type 1, blank spare bytes, modes of 15 and stamps of all ones. A file that needs another
    // value needs a new column in CatRow first.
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
    // A freshly built descriptor is not tied to an access request and carries no status from an
    // earlier operation.
    EXPECT_EQ(f.req, nullptr);
    EXPECT_EQ(f.status, 0u);
    EXPECT_EQ(f.detail, 0u);
    // The key count and key pointer are not compared above. The descriptor and the caller's table
    // both go along, since the keys are stored in the table and reached through the descriptor.
    fdbcheck::check_keys(r.keys, f, k);
}

TEST(CatalogueTest, EveryInitialiserMatchesTheCatalogue) {
    for (const CatRow& r : catalogue_rows()) {
        fdb f;
        fdb_keys k;
        // Must come before the initialiser. The two blocks are reused stack space, and a field the
        // initialiser forgot could otherwise still hold the right value from the row before.
        scramble(f, k);
        r.fn(&f, &k);
        check_row(r, f, k);
    }
}

// These five initialisers must work without a key table: INIT_DSYSPARM_FDB gets a null pointer for
// it, and the other four do not take one.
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
        // Starts from bytes of 0xA5, so a key count of 0 and a null key pointer can only come from
        // the initialiser. The cast to void* marks the raw overwrite of a struct as intended and
        // keeps compilers from warning about it.
        std::memset(static_cast<void*>(&f), 0xA5, sizeof f);
        r.fn(&f);
        EXPECT_EQ(f.key_count, 0) << r.name;
        EXPECT_EQ(f.keys, nullptr) << r.name;
    }
}

// Checks the two built descriptors against each other, not against WIDGET_SEGS, so the widget and
// resource keys cannot drift apart even if the expected tables are edited.
TEST(CatalogueTest, ResourceKeyIsTheWidgetKeyAndOneMoreSegment) {
    fdb w, r;
    fdb_keys wk, rk;
    INIT_DWIDGET_FDB(&w, &wk, SRC_AP, SRC_VER);
    INIT_DRSRC_FDB(&r, &rk, SRC_AP, SRC_VER);
    // The counts are asserted, not just expected: the code below indexes keys[0] and up to 15
    // segments, and a smaller count must stop the test before those reads.
    ASSERT_EQ(w.key_count, 1);
    ASSERT_EQ(r.key_count, 1);
    ASSERT_EQ(w.keys[0].seg_count, 14);
    ASSERT_EQ(r.keys[0].seg_count, 15);
    for (int i = 0; i < 14; ++i) {
        const sdb& a = w.keys[0].segs[i];
        const sdb& b = r.keys[0].segs[i];
        // Compares field number, offset, length and type; the sort order of the segments is not
        // part of this check. The message counts from 1, like the field numbers.
        EXPECT_TRUE(a.field_no == b.field_no && a.offset == b.offset && a.length == b.length && a.type == b.type)
            << "segment " << i + 1;
    }
    // Index 14 is the fifteenth segment, the single byte at offset 64 right behind the shared
    // part. Type 8 is the number the catalogue rows write as B.
    const sdb& last = r.keys[0].segs[14];
    EXPECT_EQ(last.field_no, 15);
    EXPECT_EQ(last.offset, 64);
    EXPECT_EQ(last.length, 1);
    EXPECT_EQ(last.type, 8);
}

// The key takes bytes 0 to 21 of a 32-byte record. The ten bytes after the name are therefore
// data, and two records that differ only there have the same key. Type 1 is what the rows write as
// A.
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

// With a key count of 0, INIT_FDB chooses the sequential organisation, so a single-record file has
// to replace that choice. INIT_TC_FDB is the counterexample: it is keyless as well but stays
// sequential. Together with the catalogue rows this fixes single at 1 and sequential at 2.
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
    // Each descriptor gets a table of its own and must point into it. A descriptor therefore
    // depends on its fdb_keys: the table has to live as long as the descriptor is used and must
    // not be reused for another file meanwhile.
    fdb a, b;
    fdb_keys k1, k2;
    INIT_DELEM_FDB(&a, &k1, "AP1", "01");
    INIT_DFLD_FDB(&b, &k2, "AP1", "01");
    EXPECT_EQ(a.keys, k1.keys);
    EXPECT_EQ(b.keys, k2.keys);
    // ELEMENT key 2 starts at offset 56, while FIELD key 2 starts at offset 0. If both builds
    // wrote to common storage, the later FIELD build would turn this 56 into 0.
    EXPECT_EQ(a.keys[2].segs[0].offset, 56) << "ELEMENT key 2 unchanged by the FIELD build";
    EXPECT_EQ(b.keys[4].segs[1].offset, 28);
}

// ---------------------------------------------------------------------------
// The descriptor initialisers and the template.
// ---------------------------------------------------------------------------

TEST(FdbInitTest, TemplateHoldsTheDefaults) {
    // INIT_FDB takes from this template whatever its arguments do not give, so a changed default
    // here shows up in many catalogue rows. The key count of 1 and organisation 3 are replaced
    // too, as the next test shows for zero, one and three keys.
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
    EXPECT_EQ(t.key_count, 1);
    EXPECT_EQ(t.kind, 1);
    EXPECT_EQ(t.org, 3);
    EXPECT_EQ(t.access, 15);
    EXPECT_EQ(t.share, 15);
    EXPECT_EQ(t.stamp[0], 0xFFFFFFFFu);
    EXPECT_EQ(t.stamp[1], 0xFFFFFFFFu);
    // The defaults for order differ: a key starts as '+', a segment as a blank.
    EXPECT_EQ(fm_kdb_template.order, '+');
    EXPECT_EQ(fm_kdb_template.seg_count, 1);
    EXPECT_EQ(fm_sdb_template.type, 1);
    EXPECT_EQ(fm_sdb_template.order, ' ');
}

// The organisation is not an argument of INIT_FDB; it follows from the key count. Zero keys give
// sequential, one or three give keyed. Files that want something else must set it after the call.
TEST(FdbInitTest, KeyCountSetsTheOrganisation) {
    struct Row {
        const char* name;
        uint8_t key_count;
        uint8_t org;
    } rows[] = {{"no keys", 0, FDB_ORG_SEQUENTIAL}, {"one key", 1, FDB_ORG_KEYED}, {"three keys", 3, FDB_ORG_KEYED}};
    // The entries are not filled in, because the test looks at the count and the organisation and
    // not at the keys. The row without keys passes a null table.
    kdb keys[3];
    for (const Row& r : rows) {
        fdb f;
        // With 0xA5 in the block beforehand, the template values seen below must have been copied
        // in by the call.
        std::memset(static_cast<void*>(&f), 0xA5, sizeof f);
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
    // The database and path type are changed after INIT_FDB to values the template does not have,
    // three blanks and 1. If INIT_AP_PATH started again from the template, "DB9" and 5 would be
    // lost.
    std::memcpy(f.db, "DB9", 3);
    f.path_type = 5;
    INIT_AP_PATH(&f, "ABC", "12", "CUSTOMER", 9);
    EXPECT_EQ(field(f.ap, 3), "ABC");
    EXPECT_EQ(field(f.ver, 2), "12");
    EXPECT_EQ(field(f.name, 8), "CUSTOMER");
    EXPECT_EQ(f.scope, 9u);
    EXPECT_EQ(f.path_type, 5);
    EXPECT_EQ(field(f.db, 3), "DB9");
    EXPECT_EQ(field(f.src_ap, 3), "   ");
    EXPECT_EQ(field(f.src_ver, 2), "00");
}

// Both codes are placed in three-character fields as a blank followed by the first two characters.
// "PI" becomes " PI", " I" becomes "  I" with two blanks, and "STX" is cut to " ST".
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
        // Gives the version and name values that must disappear: a work file's path resets them to
        // "00" and eight blanks, so nothing of an earlier identity remains.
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

// Four ways to set an identity, compared field by field. INIT_FILE_ID takes the database and
// application from the caller, the LA and SA paths fix the application, and the source path fixes
// "0AD" and "00" and puts the caller's application into the source fields. In the first three the
// source version turns from the template's "00" into blanks.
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
        // A database left over from before must not survive. INIT_FILE_ID replaces it with its
        // own, and the other three blank it.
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
    // The 9 must turn into 0, which shows that INIT_KDB lays down the template before it stores
    // its arguments. A length set before the call is therefore lost.
    k.length = 9;
    INIT_KDB(&k, 4, '-', KF_DUPS, segs, 2);
    EXPECT_EQ(k.key_no, 4);
    EXPECT_EQ(k.order, '-');
    EXPECT_EQ(k.length, 0) << "from the template";
    EXPECT_EQ(k.flags, KF_DUPS);
    EXPECT_EQ(k.segs, segs);
    EXPECT_EQ(k.seg_count, 2);
    // Returns the segment it was given. The numbers after the pointer are field number, offset,
    // length, type and order; offset and length are easy to swap, so they differ here.
    sdb* s = init_sdb_func(&segs[1], 3, 40, 6, 8, '-');
    EXPECT_EQ(s, &segs[1]);
    EXPECT_EQ(segs[1].field_no, 3);
    EXPECT_EQ(segs[1].offset, 40);
    EXPECT_EQ(segs[1].length, 6);
    EXPECT_EQ(segs[1].type, 8);
    EXPECT_EQ(segs[1].order, '-');
}

// ---------------------------------------------------------------------------
// Stored images.
// ---------------------------------------------------------------------------

kdb dummy_keys[1];
// Serves as a non-null address, like dummy_keys. Stored images must hold zeros where a live
// descriptor holds these pointers.
arb dummy_req;

// The values are chosen so that swapped fields or a wrong byte order show up. Scope 0x04030201,
// for example, must be stored as 01 02 03 04, low byte first. Any change here needs the same
// change in SAMPLE_FDB_HEX.
fdb sample_fdb() {
    fdb f;
    f.scope = 0x04030201;
    std::memcpy(f.ap, "ABC", 3);
    std::memcpy(f.ver, "12", 2);
    std::memcpy(f.name, "NAME5678", 8);
    std::memcpy(f.db, "DBX", 3);
    std::memcpy(f.src_ap, "SRC", 3);
    std::memcpy(f.src_ver, "34", 2);
    f.path_type = 5;
    std::memcpy(f.spare, " *", 2);
    f.keys = dummy_keys;
    // More keys than the one entry of dummy_keys, so this descriptor is fit for storing and
    // comparing but its key table must not be walked.
    f.key_count = 3;
    f.hint = 0x0A0B0C0D;
    f.rec_len = 0x1234;
    f.var_len = 1;
    f.format = 0x77;
    f.kind = 2;
    f.org = 3;
    f.access = 0x0F;
    f.share = 0x0E;
    f.open_flags = 0x00020880;
    f.stamp[0] = 0x11223344;
    f.stamp[1] = 0x55667788;
    f.req = &dummy_req;
    f.status = 200340;
    f.detail = 0xDEADBEEF;
    return f;
}

// The 72-byte image, one line for each field with its offset. Integers are stored low byte first:
// status 200340 is 0x00030E94 and appears as 94 0e 03 00. Character fields are copied as they are.
// The two pointers keep a four-byte place filled with zeros, so the offsets do not depend on the
// pointer size of the machine.
const std::string SAMPLE_FDB_HEX =
    "01020304"          // 0 scope
    "414243"            // 4 application
    "3132"              // 7 version
    "4e414d4535363738"  // 9 name
    "444258"            // 17 database
    "535243"            // 20 source application
    "3334"              // 23 source version
    "05"                // 25 path type
    "202a"              // 26 spare
    "00000000"          // 28 key table (a pointer: 0)
    "03000000"          // 32 key count, 3 bytes 0
    "0d0c0b0a"          // 36 creation hint
    "3412"              // 40 record length
    "01"                // 42 variable length
    "77"                // 43 format
    "02"                // 44 kind
    "03"                // 45 organisation
    "0f"                // 46 access mode
    "0e"                // 47 share mode
    "80080200"          // 48 open flags
    "44332211"          // 52 structure stamp
    "88776655"          // 56
    "00000000"          // 60 access request (a pointer: 0)
    "940e0300"          // 64 status 200340
    "efbeadde";         // 68 detail status

TEST(StoredImageTest, FdbImageByteByByte) {
    std::vector<uint8_t> want = hex(SAMPLE_FDB_HEX);
    // Must hold before first_diff runs, since that reads fdb_rec::size bytes from the expected
    // image.
    ASSERT_EQ(want.size(), fdb_rec::size);
    uint8_t rec[fdb_rec::size + 4];
    // The buffer is four bytes longer than the image and filled with 0xEE. The byte right after
    // the image must still be 0xEE when the store is done.
    std::memset(rec, 0xEE, sizeof rec);
    fdb_store(sample_fdb(), rec);
    EXPECT_EQ(first_diff(rec, want.data(), fdb_rec::size), -1);
    EXPECT_EQ(rec[fdb_rec::size], 0xEE) << "nothing written past the image";
}

TEST(StoredImageTest, FdbImageLoadsBack) {
    std::vector<uint8_t> img = hex(SAMPLE_FDB_HEX);
    // Offset 29 lies in the key table word (28 to 31) and offset 61 in the request word (60 to
    // 63), so both words are now non-zero.
    img[29] = 0x55;  // a stored key table word is never taken for an address
    img[61] = 0x55;
    fdb f;
    // Set to real addresses first, because the load has to clear both pointers and not merely
    // leave them alone. After a load the caller must attach a key table again; the key count of 3
    // does come back from the image.
    f.keys = dummy_keys;
    f.req = &dummy_req;
    fdb_load(img.data(), f);
    fdb want = sample_fdb();
    EXPECT_EQ(f.keys, nullptr);
    EXPECT_EQ(f.req, nullptr);
    EXPECT_EQ(f.scope, want.scope);
    EXPECT_EQ(field(f.ap, 3), "ABC");
    EXPECT_EQ(field(f.ver, 2), "12");
    EXPECT_EQ(field(f.name, 8), "NAME5678");
    EXPECT_EQ(field(f.db, 3), "DBX");
    EXPECT_EQ(field(f.src_ap, 3), "SRC");
    EXPECT_EQ(field(f.src_ver, 2), "34");
    EXPECT_EQ(f.path_type, 5);
    EXPECT_EQ(field(f.spare, 2), " *");
    EXPECT_EQ(f.key_count, 3);
    EXPECT_EQ(f.hint, want.hint);
    EXPECT_EQ(f.rec_len, want.rec_len);
    EXPECT_EQ(f.var_len, 1);
    EXPECT_EQ(f.format, 0x77);
    EXPECT_EQ(f.kind, 2);
    EXPECT_EQ(f.org, 3);
    EXPECT_EQ(f.access, 0x0F);
    EXPECT_EQ(f.share, 0x0E);
    EXPECT_EQ(f.open_flags, want.open_flags);
    EXPECT_EQ(f.stamp[0], want.stamp[0]);
    EXPECT_EQ(f.stamp[1], want.stamp[1]);
    EXPECT_EQ(f.status, 200340u);
    EXPECT_EQ(f.detail, 0xDEADBEEFu);
    uint8_t again[fdb_rec::size];
    fdb_store(f, again);
    // Compared with a fresh copy of the sample, not with img, whose pointer words were altered
    // above. The null pointers are stored as zeros again, so the result equals the original image.
    EXPECT_EQ(first_diff(again, hex(SAMPLE_FDB_HEX).data(), fdb_rec::size), -1) << "store after load";
}

// The identity runs from the scope to the spare bytes and stops where the key table word begins,
// at offset 28. That is why the ident must equal the start of the stored image byte for byte.
TEST(StoredImageTest, IdentityIsTheFirst28Bytes) {
    std::vector<uint8_t> img = hex(SAMPLE_FDB_HEX);
    uint8_t id[FDB_IDENT_LEN + 2];
    std::memset(id, 0xEE, sizeof id);
    const fdb sample = sample_fdb();
    fdb_ident(&sample, id);
    EXPECT_EQ(first_diff(id, img.data(), FDB_IDENT_LEN), -1);
    EXPECT_EQ(id[FDB_IDENT_LEN], 0xEE) << "28 bytes only";

    fdb f;
    // Gives the block known values outside the identity. Setting the identity must leave them
    // alone, so the length of 321 and the sequential organisation are checked at the end.
    INIT_FDB(&f, FDB_KIND_DISK, 321, 0, nullptr, 0);
    fdb_set_ident(&f, img.data());
    EXPECT_EQ(f.scope, 0x04030201u);
    EXPECT_EQ(field(f.ap, 3), "ABC");
    EXPECT_EQ(field(f.name, 8), "NAME5678");
    EXPECT_EQ(field(f.db, 3), "DBX");
    EXPECT_EQ(field(f.src_ver, 2), "34");
    EXPECT_EQ(f.path_type, 5);
    EXPECT_EQ(field(f.spare, 2), " *");
    EXPECT_EQ(f.rec_len, 321) << "the rest of the block stays";
    EXPECT_EQ(f.org, FDB_ORG_SEQUENTIAL);
}

TEST(StoredImageTest, KdbImageByteByByte) {
    kdb k;
    k.key_no = 2;
    k.order = '+';
    k.length = 0x21;
    k.flags = 0x09;
    k.seg_count = 4;
    sdb segs[4];
    k.segs = segs;
    // Twelve bytes: key number, order '+' (0x2B), length and flags take one byte each, the segment
    // count starts at offset 4, and the segment pointer has a zeroed word at offsets 8 to 11.
    std::vector<uint8_t> want = hex("022b210904000000" "00000000");
    ASSERT_EQ(want.size(), kdb_rec::size);
    uint8_t rec[kdb_rec::size + 1];
    std::memset(rec, 0xEE, sizeof rec);
    kdb_store(k, rec);
    EXPECT_EQ(first_diff(rec, want.data(), kdb_rec::size), -1);
    EXPECT_EQ(rec[kdb_rec::size], 0xEE);

    // Makes the stored segment word non-zero. Together with the non-null back.segs below it shows
    // that the load ignores the word and clears the pointer.
    want[9] = 0x77;  // a stored segment word
    kdb back;
    back.segs = segs;
    kdb_load(want.data(), back);
    EXPECT_EQ(back.key_no, 2);
    EXPECT_EQ(back.order, '+');
    EXPECT_EQ(back.length, 0x21);
    EXPECT_EQ(back.flags, 0x09);
    EXPECT_EQ(back.seg_count, 4);
    EXPECT_EQ(back.segs, nullptr);
}

TEST(StoredImageTest, SdbImageByteByByte) {
    sdb s;
    s.field_no = 0x0102;
    s.offset = 0x0304;
    s.length = 0x0506;
    s.type = 8;
    s.order = '-';
    // Eight bytes: three 16-bit numbers low byte first, so 0x0102 becomes 02 01, then the type and
    // the order '-' (0x2D). The split between the two literals falls inside the length and has no
    // meaning; the compiler joins them.
    std::vector<uint8_t> want = hex("0201040306" "05082d");
    ASSERT_EQ(want.size(), sdb_rec::size);
    uint8_t rec[sdb_rec::size + 1];
    std::memset(rec, 0xEE, sizeof rec);
    sdb_store(s, rec);
    EXPECT_EQ(first_diff(rec, want.data(), sdb_rec::size), -1);
    EXPECT_EQ(rec[sdb_rec::size], 0xEE);
    sdb back;
    sdb_load(want.data(), back);
    EXPECT_EQ(back.field_no, 0x0102);
    EXPECT_EQ(back.offset, 0x0304);
    EXPECT_EQ(back.length, 0x0506);
    EXPECT_EQ(back.type, 8);
    EXPECT_EQ(back.order, '-');
}

// ---------------------------------------------------------------------------
// File-manager wrappers of the record operations.  No file is open, so the
// reads themselves fail; what the wrappers leave in the request shows.
// ---------------------------------------------------------------------------

class WrapperTest : public testing::Test {
protected:
    // Runs before each test of the fixture, since googletest builds a new fixture object every
    // time.
    void SetUp() override { vt::engine_init(); }
};

// The fast bit is 0x100 and is added to the caller's flags: 0x40 becomes 0x140, 0 becomes 0x100,
// and 0x104 stays as it is because the bit is already there.
TEST_F(WrapperTest, FastReadsForceTheFastBit) {
    struct Row {
        const char* name;
        uint8_t* (*fn)(arb*, uint32_t);
        uint32_t flags;
        uint32_t want;
    } rows[] = {
        {"rdnxt 0x40", fm_rdnxt_fast, 0x40, 0x140},
        {"rdnxt 0", fm_rdnxt_fast, 0, 0x100},
        {"rdnxt 0x104", fm_rdnxt_fast, 0x104, 0x104},
        {"read 0x8", fm_read_fast, 0x8, 0x108},
        {"read 0x40", fm_read_fast, 0x40, 0x140},
    };
    for (const Row& r : rows) {
        uint8_t buf[16];
        arb a;
        a.rec = buf;
        // The old flags must be replaced, not merged. If they were, 0xFF000000 would still show in
        // the result.
        a.flags = 0xFF000000;
        // The read fails, yet the flags are checked afterwards: they are written to the request
        // before the outcome is known and stay there.
        EXPECT_EQ(r.fn(&a, r.flags), nullptr) << r.name << ": no file is open";
        EXPECT_EQ(a.flags, r.want) << r.name;
    }
}

TEST_F(WrapperTest, ReadByRecordNumber) {
    uint8_t buf[16];
    arb a;
    a.rec = buf;
    // The fast bit left in the request must go. Reading by record number sets the flags to 0x40000
    // alone and does not add to what was there.
    a.flags = 0x100;
    EXPECT_EQ(FM_READ_RECNO(&a, 17), nullptr);
    EXPECT_EQ(a.rec_no, 17u);
    EXPECT_EQ(a.flags, 0x40000u) << "by record number only";
}

TEST_F(WrapperTest, ProtoFullPointsTheRequestAtTheBuffer) {
    uint8_t buf[16];
    uint8_t other[4];
    arb a;
    // An end-of-key pointer from an earlier request. PROTO_FULL must clear it, so that the request
    // stands for the full key and not for a part of it.
    a.key_end = other;
    a.key_no = 9;
    PROTO_FULL(&a, 2, buf);
    EXPECT_EQ(a.rec, buf);
    EXPECT_EQ(a.key_no, 2);
    EXPECT_EQ(a.key_end, nullptr);
}

// ---------------------------------------------------------------------------
// Type tests.
// ---------------------------------------------------------------------------

TEST(TypeTest, ElementTypes) {
    // type: alpha, date, number, logic
    struct Row {
        // A type belongs to at most one of the four groups, and 0, 14, 16 and 255 belong to none.
        // The groups are not contiguous: the number types are 5, 8 and 12, and alpha covers 1, 2
        // and 13. A range comparison would therefore give wrong answers.
        uint8_t type;
        bool alp, date, num, log;
    } rows[] = {
        {0, false, false, false, false}, {1, true, false, false, false},  {2, true, false, false, false},
        {3, false, true, false, false},  {4, false, true, false, false},  {5, false, false, true, false},
        {6, false, true, false, false},  {7, false, true, false, false},  {8, false, false, true, false},
        {9, false, true, false, false},  {10, false, true, false, false}, {11, false, false, false, true},
        {12, false, false, true, false}, {13, true, false, false, false}, {14, false, false, false, false},
        {15, false, true, false, false}, {16, false, false, false, false}, {255, false, false, false, false},
    };
    for (const Row& r : rows) {
        // The type is converted to int for the message because a uint8_t would be printed as a
        // character.
        EXPECT_EQ(IS_ELEM_ALP(r.type), r.alp) << "type " << int(r.type);
        EXPECT_EQ(IS_ELEM_DATE(r.type), r.date) << "type " << int(r.type);
        EXPECT_EQ(IS_ELEM_NUM(r.type), r.num) << "type " << int(r.type);
        EXPECT_EQ(IS_ELEM_LOG(r.type), r.log) << "type " << int(r.type);
    }
}

// The match is exact and case matters: "0ad" is not built in. A leading '0' does not decide it
// either, since "SQL" and "1LT" are in the list and "0LB" is not.
TEST(TypeTest, BuiltInApplications) {
    struct Row {
        const char* ap;
        bool bob;
    } rows[] = {{"0AD", true}, {"0SU", true}, {"0DF", true}, {"0SA", true}, {"0DB", true},  {"SQL", true},
                {"1LT", true}, {"0RG", true}, {"0LA", true}, {"0ad", false}, {"ABC", false}, {"0LB", false},
                {"   ", false}};
    for (const Row& r : rows)
        EXPECT_EQ(IS_BOB_AP(r.ap), r.bob) << r.ap;
}

// Pads to the 30 characters of a process name. The argument may have at most 30, because the
// unsigned subtraction would wrap around for a longer one.
std::string name30(const char* s) { return s + std::string(30 - std::strlen(s), ' '); }

// A blank reference name means that there is no second process, so the answer is false even when
// the application differs, as in the last row. With a name given, a difference in either the
// application or the name is enough for true.
TEST(TypeTest, DifferentProcess) {
    struct Row {
        const char* name;
        const char* ref_ap;
        const char* ref_name;
        bool diff;
    } rows[] = {
        {"no second reference", "ABC", "", false},
        {"the module's own process", "ABC", "ORDERS", false},
        {"another name", "ABC", "INVOICES", true},
        {"another application", "XYZ", "ORDERS", true},
        {"a blank name with another application", "XYZ", "", false},
    };
    const std::string own = name30("ORDERS");
    for (const Row& r : rows) {
        // The test receives bare pointers without lengths, so the padded name has to be kept in a
        // variable that lives through the call.
        std::string ref = name30(r.ref_name);
        EXPECT_EQ(IS_DIFF_PROC("ABC", own.data(), r.ref_ap, ref.data()), r.diff) << r.name;
    }
}

// A mask counts as blank when its 60 bytes are all blanks or all NULs. A mixture of the two does
// not count. The changed bytes sit at offsets 59 and 0, so a check that missed either end of the
// mask would fail.
TEST(TypeTest, BlankMask) {
    vt::engine_init();
    struct Row {
        const char* name;
        char fill;
        int poke;  // offset given another byte, or -1
        bool blank;
    } rows[] = {{"all blanks", ' ', -1, true},       {"all NUL", '\0', -1, true},
                {"a blank mask with a digit", ' ', 59, false}, {"a NUL mask with a blank", '\0', 0, false},
                {"letters", 'X', -1, false}};
    for (const Row& r : rows) {
        char m[60];
        std::memset(m, r.fill, sizeof m);
        // The byte put in must differ from the fill: a digit goes into the blank mask and a blank
        // into the NUL mask.
        if (r.poke >= 0)
            m[r.poke] = r.fill == ' ' ? '9' : ' ';
        EXPECT_EQ(BLANK_MSK(m), r.blank) << r.name;
    }
}

// Packed decimal holds two digits in a byte, and the last half byte is the sign, C for plus and D
// for minus. The count leaves out leading zeros and the sign: 00 02 3C reads as 0 0 0 2 3 with
// sign C and gives 2, and 99 99 9D gives 5. Zero has no digits at all, with or without a sign, and
// so does a field of length 0.
TEST(TypeTest, PackedDigits) {
    struct Row {
        const char* name;
        std::vector<uint8_t> pd;
        uint16_t digits;
    } rows[] = {
        {"3-byte zero", {0x00, 0x00, 0x0C}, 0},
        {"123", {0x12, 0x3C}, 3},
        {"23 in 2 bytes", {0x02, 0x3C}, 2},
        {"123 in 3 bytes", {0x00, 0x12, 0x3C}, 3},
        {"23 in 3 bytes", {0x00, 0x02, 0x3C}, 2},
        {"5", {0x5C}, 1},
        {"1-byte zero", {0x0C}, 0},
        {"all zero bytes", {0x00, 0x00, 0x00}, 0},
        {"99999 negative", {0x99, 0x99, 0x9D}, 5},
        {"8-byte 1", {0, 0, 0, 0, 0, 0, 0, 0x1C}, 1},
        {"empty", {}, 0},
    };
    for (const Row& r : rows) {
        // Starts at a value no row expects, so a result of 0 must really have been written, even
        // for the empty field.
        uint16_t out = 0xFFFF;
        PD_DIGITS(r.pd.data(), static_cast<uint16_t>(r.pd.size()), &out);
        EXPECT_EQ(out, r.digits) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Instruction helpers.
// ---------------------------------------------------------------------------

TEST(InstructionTest, NextInstructionIsWordAligned) {
    // The length is rounded up to a multiple of 4: 5 gives 8, 8 stays 8, and 0 does not move. The
    // row with 65535 must give 65536, which does not fit in 16 bits, so the sum has to be formed
    // in a wider type than the length.
    struct Row {
        uint16_t len;
        std::size_t advance;
    } rows[] = {{5, 8}, {8, 8}, {0, 0}, {1, 4}, {4, 4}, {9, 12}, {65535, 65536}};
    // Large enough for the longest step, which ends at 4 + 65536 = 65540. Being static keeps the
    // 70000 bytes off the stack.
    static uint8_t code[70000];
    for (const Row& r : rows) {
        uint8_t* ip = code + 4;
        NEXT_INST(r.len, ip);
        EXPECT_EQ(static_cast<std::size_t>(ip - (code + 4)), r.advance) << "length " << r.len;
    }
}

// The value's two low bits go into bits k-2 and k-1, the bits below them become ones, and the bits
// from k upwards stay. For false (2) at k 4 on 1023, bits 2 and 3 become 10 and bits 0 and 1 stay
// 11, which gives 1019. With k 0 there is no room for a flag and the word is left alone. A value
// of 7 is cut to 3, so it cannot spill into the bits above.
TEST(InstructionTest, TruthFlag) {
    struct Row {
        const char* name;
        uint32_t value, k, before, after;
    } rows[] = {
        {"false at k 4 on 1023", TF_FALSE, 4, 1023, 1019},
        {"k 0 leaves the word", TF_FALSE, 0, 1023, 1023},
        {"true at level 1 (k 10) on 0", TF_TRUE, 10, 0, (1u << 8) | 0xFF},
        {"blank at level 5 (k 2) on 0", TF_BLANK, 2, 0, 3},
        {"true at k 2 on all ones", TF_TRUE, 2, 0xFFFFFFFF, 0xFFFFFFFD},
        {"false at k 6 keeps the bits above", TF_FALSE, 6, 0xA00, 0xA00 | (2u << 4) | 0xF},
        {"only two bits of the value", 7, 4, 0, (3u << 2) | 3},
    };
    for (const Row& r : rows) {
        uint32_t t = r.before;
        SET_TF_FLAG(r.value, r.k, t);
        EXPECT_EQ(t, r.after) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Default records, byte by byte.
// ---------------------------------------------------------------------------

void fill(std::vector<uint8_t>& v, std::size_t from, std::size_t to_incl, uint8_t c) {
    // The end is included, unlike in the usual C++ ranges, so that the offsets can be written as
    // first and last byte: 396 to 515 fills 120 bytes.
    for (std::size_t i = from; i <= to_incl; ++i)
        v[i] = c;
}

TEST(RecordInitTest, AlphaElement) {
    // The expected record starts as zeros while the real one starts as 0xEE, so INIT_ALP_ELEM must
    // clear the whole 592 bytes before it sets its values.
    std::vector<uint8_t> want(592, 0);
    want[4] = '0';
    want[52] = 40;
    want[53] = 0;
    want[302] = 1;
    want[363] = ' ';
    fill(want, 396, 515, ' ');
    want[580] = 2;
    want[584] = ' ';
    std::vector<uint8_t> got(592, 0xEE);
    INIT_ALP_ELEM(got.data(), 40);
    EXPECT_EQ(first_diff(got.data(), want.data(), 592), -1);
}

TEST(RecordInitTest, NumericElementKeepsTheOtherBytes) {
    // Both records start as 0xEE here. Bytes that are not listed below must come out untouched, so
    // a caller has to prepare the rest of a numeric element itself.
    std::vector<uint8_t> want(592, 0xEE);
    want[4] = '0';
    // Length 264 is 0x0108, stored low byte first as 08 01. A value above 255 is used so that the
    // high byte is tested too.
    want[52] = 0x08;
    want[53] = 0x01;  // length 264
    want[188] = 0;
    want[302] = 5;
    fill(want, 303, 395, ' ');
    // Two 60-byte texts follow each other, at 396 to 455 and at 456 to 515. Each holds a minus
    // sign, ten nines and 49 blanks.
    want[396] = '-';
    fill(want, 397, 406, '9');
    fill(want, 407, 455, ' ');
    want[456] = '-';
    fill(want, 457, 466, '9');
    fill(want, 467, 515, ' ');
    want[578] = 0;
    want[579] = 0;
    want[580] = 2;
    want[582] = 0;
    want[583] = 0;
    want[584] = ' ';
    want[585] = 0;
    want[586] = '1';
    // The last argument of INIT_NUM_ELEM, stored as a binary number, unlike the '9' characters in
    // the texts above.
    want[587] = 9;
    want[588] = 0;
    std::vector<uint8_t> got(592, 0xEE);
    INIT_NUM_ELEM(got.data(), 264, 9);
    EXPECT_EQ(first_diff(got.data(), want.data(), 592), -1);
}

// The 228 bytes that both item tests expect; the second one adds its text on top. Bytes not set
// here must be zero.
std::vector<uint8_t> blank_item() {
    std::vector<uint8_t> want(228, 0);
    want[4] = 1;
    want[8] = 1;
    want[30] = 1;
    want[36] = 1;
    want[50] = 1;
    want[51] = ' ';
    want[113] = 1;
    want[212] = 1;
    return want;
}

TEST(RecordInitTest, BlankItem) {
    std::vector<uint8_t> want = blank_item();
    std::vector<uint8_t> got(228, 0xEE);
    BLANK_ITM(got.data());
    EXPECT_EQ(first_diff(got.data(), want.data(), 228), -1);
}

TEST(RecordInitTest, BlankItemWithItsText) {
    std::vector<uint8_t> want = blank_item();
    // Compared with the plain blank item, the 60 bytes from 52 to 111 turn from zeros to blanks
    // and byte 192 becomes 80. Everything else is the same.
    fill(want, 52, 111, ' ');
    want[192] = 80;
    std::vector<uint8_t> got(228, 0xEE);
    BLANK_ITM_NAM(got.data());
    EXPECT_EQ(first_diff(got.data(), want.data(), 228), -1);
}

TEST(RecordInitTest, CharacteristicAndItsRange) {
    std::vector<uint8_t> want(40, 0);
    want[12] = 1;
    std::vector<uint8_t> got(40, 0xEE);
    CLEAR_CHR(got.data());
    EXPECT_EQ(first_diff(got.data(), want.data(), 40), -1) << "cleared";
    // Works on the record cleared above, and byte 12 must keep its 1, so setting a range does not
    // reset the rest of the record.
    SET_CHR_RANGE(got.data(), 0x01020304, 7);
    // The same number is stored twice, at offsets 8 and 32, low byte first: 0x01020304 becomes 04
    // 03 02 01. The second argument goes to byte 16.
    for (std::size_t off : {8, 32}) {
        want[off] = 0x04;
        want[off + 1] = 0x03;
        want[off + 2] = 0x02;
        want[off + 3] = 0x01;
    }
    want[16] = 7;
    EXPECT_EQ(first_diff(got.data(), want.data(), 40), -1) << "range";
}

TEST(RecordInitTest, WindowDefinition) {
    wnd_def w;
    // Old values that must be replaced. The region takes the same 10 rows and 40 columns as the
    // window, and the flags are stored as given, not combined with the 0xFF.
    w.reg_rows = 99;
    w.flags = 0xFF;
    INIT_WND_DEF(&w, 3, 4, 10, 40, 0x21);
    EXPECT_EQ(w.row, 3);
    EXPECT_EQ(w.col, 4);
    EXPECT_EQ(w.rows, 10);
    EXPECT_EQ(w.cols, 40);
    EXPECT_EQ(w.reg_rows, 10);
    EXPECT_EQ(w.reg_cols, 40);
    EXPECT_EQ(w.flags, 0x21);
}

TEST(RecordInitTest, Blanks) {
    char area[8];
    std::memset(area, 'x', sizeof area);
    SET_BLANKS(area, 5);
    // The area has no terminator, so the length is passed. The three x characters show that
    // nothing after the fifth byte was written.
    EXPECT_EQ(std::string(area, 8), "     xxx");
}

// ---------------------------------------------------------------------------
// List nodes.
// ---------------------------------------------------------------------------

TEST(ListNodeTest, NodesHoldCopiesAndGoBackToThePool) {
    vt::engine_init();
    mm_pool* pool = mm_create_pool("MACROSTEST ", com->sess_scope);
    ASSERT_NE(pool, nullptr);
    // Later counts are compared with this one and not with 0, so the test does not depend on what
    // a new pool counts for itself.
    const uint32_t before = pool->count;
    uint8_t rec1[STMT_REC_LEN], rec2[STMT_REC_LEN];
    std::memset(rec1, '1', sizeof rec1);
    std::memset(rec2, '2', sizeof rec2);
    ut_lst list;
    lst_node* a = NEW_LST_NODE(pool, &list, rec1);
    lst_node* b = NEW_LST_NODE(pool, &list, rec2);
    // Each new node takes two blocks from the pool, the node and its copy of the record, so two
    // nodes add 4.
    EXPECT_EQ(pool->count, before + 4) << "a node and a copy each";
    EXPECT_EQ(list.first, a);
    EXPECT_EQ(list.last, b);
    ASSERT_NE(a->rec, rec1);
    // Overwrites the caller's record to prove that the node has its own copy. The caller may
    // therefore reuse its buffer as soon as NEW_LST_NODE returns.
    std::memset(rec1, 'x', sizeof rec1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a->rec), STMT_REC_LEN), std::string(STMT_REC_LEN, '1'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->rec), STMT_REC_LEN), std::string(STMT_REC_LEN, '2'));
    // Frees the first of two nodes: the head moves on to b, the tail stays, and both blocks return
    // to the pool. The pointer a must not be used afterwards.
    FREE_LST_NODE(&list, a);
    EXPECT_EQ(list.first, b);
    EXPECT_EQ(list.last, b);
    EXPECT_EQ(pool->count, before + 2);
    // Freeing the last remaining node must reset both ends to null, or the next append would link
    // to a node that no longer exists.
    FREE_LST_NODE(&list, b);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(pool->count, before);
    mm_del_pool(pool);
}

// ---------------------------------------------------------------------------
// Debug aids.
// ---------------------------------------------------------------------------

TEST(DebugAidTest, NoTraceWhileTracingIsOff) {
    // The zero results below hold while tracing is off, which a null rt_trace_arb stands for, so
    // the test stops here if tracing is on.
    ASSERT_EQ(rt_trace_arb, nullptr);
    uint8_t rec[8] = {};
    EXPECT_EQ(TRACE_VORN(8, 0, 200340, nullptr, rec, "ABC"), 0);
    // Passes null for the record and the application too. With tracing off the call must return
    // before it looks at them.
    EXPECT_EQ(TRACE_VORN(256, 0, 0, nullptr, nullptr, nullptr), 0);
}

// Builds the descriptor of a file whose open failed. The order counts: INIT_FDB resets the whole
// block, so the identity and the status have to come after it.
fdb fi(const char* db, const char* ap, const char* ver, const char* name) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_FILE_ID(&f, db, ap, ver, name, 1);
    f.status = 200340;
    return f;
}

// A result of 0 produces a report and 1 produces none, even though the descriptor holds an error
// status in both cases. What is printed depends on the application: "0AD" shows the source
// application and version, "0LA" and "0SA" leave out the database, and other applications show it
// and add the message text for the status.
TEST(DebugAidTest, CheckFiReportsTheIdentity) {
    vt::engine_init();
    fdb design;
    INIT_FDB(&design, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_SRC_PATH(&design, "ORD", "02", "FIELD   ", 1);
    design.status = 200340;
    struct Row {
        const char* name;
        int result;
        fdb f;
        std::string want;
    } rows[] = {
        {"success", 1, fi("DBA", "ORD", "01", "ORDERS  "), ""},
        {"design file", 0, design,
         "CHECK_FI - open failed\nSRC AP : ORD\nSRC VER: 02\nNAME   : FIELD   \n"},
        {"0LA file", 0, fi("   ", "0LA", "00", "QPARM   "),
         "CHECK_FI - open failed\nAP  : 0LA\nVER : 00\nNAME: QPARM   \n"},
        {"0SA file", 0, fi("   ", "0SA", "00", "SYSDIR  "),
         "CHECK_FI - open failed\nAP  : 0SA\nVER : 00\nNAME: SYSDIR  \n"},
        {"application file", 0, fi("DBA", "ORD", "01", "ORDERS  "),
         "CHECK_FI - open failed\nDB  : DBA\nAP  : ORD\nVER : 01\nNAME: ORDERS  \n" +
             vt::report_text("MACROS", "No message string for #200340")},
    };
    for (const Row& r : rows) {
        // The lambda captures by reference, which works because it runs before the statement ends.
        // Comparing the complete output also catches extra lines, not just missing ones.
        std::string out = vt::reports([&] { CHECK_FI(r.result, &r.f, "open failed"); });
        EXPECT_EQ(out, r.want) << r.name;
    }
}

}  // namespace
