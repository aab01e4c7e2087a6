// Shared helpers: type tests, instruction helpers, default records, list
// nodes and the debug aids.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "runtime/rt.h"
#include "tests/support/test_support.h"

namespace {

// The first offset where two byte areas differ, or -1.
long first_diff(const uint8_t* a, const uint8_t* b, std::size_t n) {
    // The return value is the zero-based offset, so a failed EXPECT_EQ against -1 prints which
    // record byte is wrong. Both areas must hold at least n bytes.
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Type tests.
// ---------------------------------------------------------------------------

TEST(TypeTest, ElementTypes) {
    // type: alpha, date, number, logic
    struct Row {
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
    // The table gives the expected answer of four type tests per code. A code can belong to no
    // group, such as 0, 14, 16 and 255, and no row belongs to two.
    for (const Row& r : rows) {
        // The cast to int makes the failure message show the code as a number, because a uint8_t
        // would be streamed as a character.
        EXPECT_EQ(IS_ELEM_ALP(r.type), r.alp) << "type " << int(r.type);
        EXPECT_EQ(IS_ELEM_DATE(r.type), r.date) << "type " << int(r.type);
        EXPECT_EQ(IS_ELEM_NUM(r.type), r.num) << "type " << int(r.type);
        EXPECT_EQ(IS_ELEM_LOG(r.type), r.log) << "type " << int(r.type);
    }
}

// The match is exact and case-sensitive: 0AD passes but 0ad does not. A leading zero is not enough
// either, since 0LA passes while 0LB does not.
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

// Pads a name with blanks to a fixed width of 30. The input must not be longer than 30 characters:
// the subtraction is unsigned, so a longer one would wrap to a huge count and the string
// constructor would throw.
std::string name30(const char* s) { return s + std::string(30 - std::strlen(s), ' '); }

// A reference counts as a different process when its name is filled and either the name or the
// application differs. A blank name means there is no second reference, so the answer is false
// even when the application is XYZ instead of ABC.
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
        std::string ref = name30(r.ref_name);
        EXPECT_EQ(IS_DIFF_PROC("ABC", own.data(), r.ref_ap, ref.data()), r.diff) << r.name;
    }
}

// A mask is blank when its 60 bytes are uniformly blanks or uniformly NUL. A mixture of the two is
// not blank, as the row with one blank among NULs shows.
TEST(TypeTest, BlankMask) {
    vt::engine_init();
    struct Row {
        const char* name;
        char fill;
        // Offset 59 is the last byte and offset 0 the first, so a test that stops early or skips
        // the start would fail a row.
        int poke;  // offset given another byte, or -1
        bool blank;
    } rows[] = {{"all blanks", ' ', -1, true},       {"all NUL", '\0', -1, true},
                {"a blank mask with a digit", ' ', 59, false}, {"a NUL mask with a blank", '\0', 0, false},
                {"letters", 'X', -1, false}};
    for (const Row& r : rows) {
        char m[60];
        std::memset(m, r.fill, sizeof m);
        // The poked byte must differ from the fill: a blank mask gets the digit 9, a NUL mask gets
        // a blank.
        if (r.poke >= 0)
            m[r.poke] = r.fill == ' ' ? '9' : ' ';
        EXPECT_EQ(BLANK_MSK(m), r.blank) << r.name;
    }
}

// Counts the significant digits of a packed number. The last half-byte is the sign and leading
// zeros are skipped: 02 3C holds the half-bytes 0, 2, 3 and C, which gives 2. Zero therefore has 0
// digits, and 99 99 9D has six half-bytes less the sign, which gives 5.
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
        // The preset 0xFFFF is no expected result, so a macro that returns without storing is
        // caught. This matters for the empty row, where the length is 0 and data() may be null,
        // yet 0 must still be written.
        uint16_t out = 0xFFFF;
        PD_DIGITS(r.pd.data(), static_cast<uint16_t>(r.pd.size()), &out);
        EXPECT_EQ(out, r.digits) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Instruction helpers.
// ---------------------------------------------------------------------------

TEST(InstructionTest, NextInstructionIsWordAligned) {
    // The advance is the length rounded up to a multiple of 4: 5 gives 8, 8 stays 8 and 0 does not
    // move. Length 65535 gives 65536, which does not fit in 16 bits, so rounding in the type of
    // the length would wrap to 0.
    struct Row {
        uint16_t len;
        std::size_t advance;
    } rows[] = {{5, 8}, {8, 8}, {0, 0}, {1, 4}, {4, 4}, {9, 12}, {65535, 65536}};
    // The largest step ends at offset 4 + 65536 = 65540, so 70000 bytes keep the pointer inside
    // the array.
    static uint8_t code[70000];
    for (const Row& r : rows) {
        uint8_t* ip = code + 4;
        NEXT_INST(r.len, ip);
        EXPECT_EQ(static_cast<std::size_t>(ip - (code + 4)), r.advance) << "length " << r.len;
    }
}

// The low two bits of the value go to bits k-2 and k-1, the bits below them become ones, and the
// bits from k upwards are kept. With false at k 4 on 1023, bits 3 and 2 become binary 10 and bits
// 1 and 0 stay ones, giving 1019. With k 0 nothing changes, and a value of 7 is cut to 3.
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
    // The upper bound is included, so 396 to 515 fills 120 bytes. Nothing checks the range, so the
    // vector must be longer than to_incl.
    for (std::size_t i = from; i <= to_incl; ++i)
        v[i] = c;
}

TEST(RecordInitTest, AlphaElement) {
    // The expected record starts as zeros while the real one starts as 0xEE, so the initialiser
    // must write the whole 592 bytes, not just the non-zero ones.
    std::vector<uint8_t> want(592, 0);
    want[4] = '0';
    // The length is stored low byte first in bytes 52 and 53, so 40 becomes 40, 0.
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
    // Here both records start as 0xEE, unlike the alpha test. Bytes not listed below, such as 581
    // between two written fields, must come through untouched.
    std::vector<uint8_t> want(592, 0xEE);
    want[4] = '0';
    // 264 is 0x0108, so the low byte 0x08 comes first. A length above 255 proves that both bytes
    // are written.
    want[52] = 0x08;
    want[53] = 0x01;  // length 264
    want[188] = 0;
    want[302] = 5;
    fill(want, 303, 395, ' ');
    // The two 60-byte texts at 396 and 456 have the same shape: a minus sign, ten nines and 49
    // blanks.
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
    // This is the last argument of INIT_NUM_ELEM, stored as a binary 9, unlike the character '1'
    // in the byte before it.
    want[587] = 9;
    want[588] = 0;
    std::vector<uint8_t> got(592, 0xEE);
    INIT_NUM_ELEM(got.data(), 264, 9);
    EXPECT_EQ(first_diff(got.data(), want.data(), 592), -1);
}

// Expected image shared by the next two tests, so a change here affects both BLANK_ITM and
// BLANK_ITM_NAM.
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
    // On top of the plain blank item, this variant differs in just two places: 60 blanks from
    // offset 52 and the value 80 at 192. Byte 112, right after the text, stays zero.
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
    // The range is set on the record cleared above, so the second comparison also proves that the
    // other bytes, including the 1 at offset 12, survive.
    SET_CHR_RANGE(got.data(), 0x01020304, 7);
    // The first number is expected twice, at offsets 8 and 32, low byte first: 0x01020304 becomes
    // 04 03 02 01.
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
    // Stale values are planted so that the checks below fail if the initialiser leaves these
    // fields alone. The region size has no argument of its own and must be copied from the 10 rows
    // and 40 columns.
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
    // The explicit length 8 is needed because the area has no terminating NUL. The three remaining
    // x characters show that writing stops after 5 bytes.
    EXPECT_EQ(std::string(area, 8), "     xxx");
}

// ---------------------------------------------------------------------------
// List nodes.
// ---------------------------------------------------------------------------

TEST(ListNodeTest, NodesHoldCopiesAndGoBackToThePool) {
    // The engine must be started before com->sess_scope is read for the pool.
    vt::engine_init();
    mm_pool* pool = mm_create_pool("MACROSTEST ", com->sess_scope);
    ASSERT_NE(pool, nullptr);
    // Counts are compared relative to this value, so blocks already in the new pool would not
    // disturb the test.
    const uint32_t before = pool->count;
    uint8_t rec1[STMT_REC_LEN], rec2[STMT_REC_LEN];
    std::memset(rec1, '1', sizeof rec1);
    std::memset(rec2, '2', sizeof rec2);
    ut_lst list;
    lst_node* a = NEW_LST_NODE(pool, &list, rec1);
    lst_node* b = NEW_LST_NODE(pool, &list, rec2);
    EXPECT_EQ(pool->count, before + 4) << "a node and a copy each";
    EXPECT_EQ(list.first, a);
    EXPECT_EQ(list.last, b);
    ASSERT_NE(a->rec, rec1);
    // Overwriting the source after insertion shows that the node owns its own bytes: its record
    // must still read as ones.
    std::memset(rec1, 'x', sizeof rec1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a->rec), STMT_REC_LEN), std::string(STMT_REC_LEN, '1'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->rec), STMT_REC_LEN), std::string(STMT_REC_LEN, '2'));
    // Removing the head moves first to the remaining node and returns two blocks, the node and its
    // record copy, so the count falls from before + 4 to before + 2.
    FREE_LST_NODE(&list, a);
    EXPECT_EQ(list.first, b);
    EXPECT_EQ(list.last, b);
    EXPECT_EQ(pool->count, before + 2);
    FREE_LST_NODE(&list, b);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(pool->count, before);
    // The pool goes last, since the count checks above still read it.
    mm_del_pool(pool);
}

// ---------------------------------------------------------------------------
// Debug aids.
// ---------------------------------------------------------------------------

TEST(DebugAidTest, NoTraceWhileTracingIsOff) {
    // The zero results below are expected with tracing off, so the test stops here if that
    // precondition fails. The second call also passes null for its three pointers.
    ASSERT_EQ(rt_trace_arb, nullptr);
    uint8_t rec[8] = {};
    EXPECT_EQ(TRACE_VORN(8, 0, 200340, nullptr, rec, "ABC"), 0);
    EXPECT_EQ(TRACE_VORN(256, 0, 0, nullptr, nullptr, nullptr), 0);
}

fdb fi(const char* db, const char* ap, const char* ver, const char* name) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_FILE_ID(&f, db, ap, ver, name, 1);
    // The status is set after both initialisers so that neither can overwrite it. The same number
    // appears in the expected message for the application file.
    f.status = 200340;
    return f;
}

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
        std::string out = vt::reports([&] { CHECK_FI(r.result, &r.f, "open failed"); });
        EXPECT_EQ(out, r.want) << r.name;
    }
}

}  // namespace

