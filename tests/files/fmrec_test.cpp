// Record operations of the file manager: key comparison and key building,
// scan ranges (key ranges and constraint sets), read next and its end,
// exact reads over duplicates, the recheck flag, hold conflicts, trimming
// and padding of variable-length records, the prototype images and the
// wrappers of the record operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "tests/support/test_support.h"
#include "values/pd.h"

// Exercises the record operations of the file manager on small keyed in-memory files and compares
// each result, status and buffer with a table of expected values. The first tests call the key
// functions directly on byte strings; the later ones create a file through File, fill it with put
// or put_sample, open a second request on it with attach, and drive that request with read_key,
// start_key and scan. The requests of a test share one record buffer and one key string in the
// fixture, so a later read replaces what an earlier one left. Engine start-up runs around the file
// tests, which lets them reuse the same file name. At the end a random walk holds the file against
// a std::map, and a few wrappers are checked with no file open.
extern arb* fm_proto_req;

namespace {

using bytes = std::vector<uint8_t>;

// Gives the low n bytes of v, lowest byte first: le(0x100000000, 8) has a 1 in byte 4 and zeros
// elsewhere. n may be at most 8, since a shift by 64 bits or more is undefined.
bytes le(uint64_t v, std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// The length is fixed at 4 bytes so that two packed operands have the same size, which the
// comparison loop below requires.
bytes packed(int32_t v) {
    bytes b(4);
    pd_cvp(b.data(), b.size(), v);
    return b;
}

// Takes the characters without a terminating zero, so the vector's size is the key length itself.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Takes exactly n bytes, so buffers without a terminating zero can be compared, and zeros or fill
// characters inside them count.
std::string str(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// ---------------------------------------------------------------------------
// Key comparison and building.
// ---------------------------------------------------------------------------

TEST(SegCmp, ComparesByTypeAndOrder) {
    // expected is the exact return value, -1, 0 or 1, and not merely its sign. order '-' turns the
    // answer round: type 6 with 0xFFFF (-1) against 1 gives -1 ascending and 1 descending, while
    // equal values stay 0.
    struct Row {
        const char* name;
        uint8_t type;
        bytes a, b;
        uint8_t order;
        int expected;
    } rows[] = {
        {"type 1: unsigned byte", 1, {0xFF}, {0x01}, '+', 1},
        {"type 5: signed byte, -1 before 1", 5, {0xFF}, {0x01}, '+', -1},
        {"type 6: -1 before 1", 6, le(0xFFFF, 2), le(1, 2), '+', -1},
        {"type 2: 0xFFFF after 1", 2, le(0xFFFF, 2), le(1, 2), '+', 1},
        {"type 2: native order, the high byte decides", 2, {0x00, 0x02}, {0xFF, 0x01}, '+', 1},
        {"type 6: -32768 before 32767", 6, le(0x8000, 2), le(0x7FFF, 2), '+', -1},
        {"type 3: 0xFFFFFFFF after 1", 3, le(0xFFFFFFFF, 4), le(1, 4), '+', 1},
        {"type 3: 0x80000001 after 1", 3, le(0x80000001, 4), le(1, 4), '+', 1},
        {"type 7: -1 before 1", 7, le(0xFFFFFFFF, 4), le(1, 4), '+', -1},
        {"type 7: INT_MIN before INT_MAX", 7, le(0x80000000, 4), le(0x7FFFFFFF, 4), '+', -1},
        {"type 7: INT_MAX after -2", 7, le(0x7FFFFFFF, 4), le(0xFFFFFFFE, 4), '+', 1},
        {"type 3: 8 bytes, the high word decides", 3, le(0x100000000ull, 8), le(0xFFFFFFFFull, 8), '+', 1},
        {"type 3: 8 bytes, top byte set after small", 3, le(0x8000000000000000ull, 8), le(5, 8), '+', 1},
        {"type 7: 8 bytes, -1 before 1", 7, le(~0ull, 8), le(1, 8), '+', -1},
        {"type 7: 8 bytes, -2^40 before -1", 7, le(static_cast<uint64_t>(-(int64_t{1} << 40)), 8), le(~0ull, 8), '+',
         -1},
        {"type 7: 8 bytes, equal low words, high words differ", 7, le(0x0000000200000005ull, 8),
         le(0x0000000100000005ull, 8), '+', 1},
        {"type 4: packed -5 before 3", 4, packed(-5), packed(3), '+', -1},
        {"type 4: packed 300 after 29", 4, packed(300), packed(29), '+', 1},
        {"type 8: memory order", 8, text("ABD"), text("ABC"), '+', 1},
        {"type 8: unsigned bytes", 8, {0x80}, {0x7F}, '+', 1},
        {"equal type 8", 8, text("ABC"), text("ABC"), '+', 0},
        {"equal type 7", 7, le(12345, 4), le(12345, 4), '+', 0},
        {"descending type 6: -1 after 1", 6, le(0xFFFF, 2), le(1, 2), '-', 1},
        {"descending type 8", 8, text("ABD"), text("ABC"), '-', -1},
        {"descending type 3", 3, le(0xFFFFFFFF, 4), le(1, 4), '-', -1},
        {"descending equal stays 0", 8, text("A"), text("A"), '-', 0},
    };
    for (const Row& r : rows) {
        // seg_cmp gets one length for both operands, so a row with operands of different sizes
        // would make it read past the shorter one.
        ASSERT_EQ(r.a.size(), r.b.size()) << r.name;
        EXPECT_EQ(seg_cmp(r.type, r.a.data(), r.b.data(), static_cast<uint16_t>(r.a.size()), r.order), r.expected)
            << r.name;
        // The mirrored comparison gives the opposite answer.
        EXPECT_EQ(seg_cmp(r.type, r.b.data(), r.a.data(), static_cast<uint16_t>(r.a.size()), r.order), -r.expected)
            << r.name << " (mirrored)";
    }
}

// An unknown segment type compares as equal and is reported. r starts at 5, so the 0 at the end
// can only come from the call.
TEST(SegCmp, UnknownTypeIsReported) {
    const uint8_t a[2] = {1, 2}, b[2] = {3, 4};
    int r = 5;
    const std::string out = vt::reports([&] { r = seg_cmp(9, a, b, 2, '+'); });
    EXPECT_EQ(out, vt::report_text("FMREC", "fmrec, seg_cmp entered default in switch"));
    EXPECT_EQ(r, 0);
}

// Runs of a test key: bytes 0-3 (bytes), 10-11 (unsigned 16-bit), 6-7
// descending; 8 key bytes.
const fm_run test_runs[3] = {{0, 4, 8, '+'}, {10, 2, 2, '+'}, {6, 2, 8, '-'}};

// Builds a 16-byte record for test_runs with the key bytes in their record places and dots in
// bytes 4-5, 8-9 and 12-15, which belong to no run. first4 must have at least 4 characters and
// desc2 at least 2, because fixed counts are copied.
bytes test_record(const std::string& first4, uint16_t num, const std::string& desc2) {
    bytes r(16, '.');
    std::memcpy(r.data(), first4.data(), 4);
    put_u16(r.data(), 10, num);
    std::memcpy(r.data() + 6, desc2.data(), 2);
    return r;
}

// Builds the same key in packed form, the runs laid end to end in run order: bytes 0-3 as they
// are, the number from record bytes 10-11 at 4-5, and the descending pair from record bytes 6-7 at
// 6-7.
bytes test_packed(const std::string& first4, uint16_t num, const std::string& desc2) {
    bytes k(8);
    std::memcpy(k.data(), first4.data(), 4);
    put_u16(k.data(), 4, num);
    std::memcpy(k.data() + 6, desc2.data(), 2);
    return k;
}

TEST(FmCmpKeys, SegmentsInOrderWithPartialLengths) {
    // partial counts key bytes across the runs in run order, and 0 means the full 8. With 5, the
    // first run and the low byte of the number are compared: 0x0501 against 0x0101 is equal,
    // 0x0101 against 0x0202 is -1. The number is compared by value, so 0x0100 comes after 0x00FF
    // although its first byte in memory is the smaller one.
    struct Row {
        const char* name;
        bytes a;
        bool a_packed;
        bytes b;
        bool b_packed;
        uint16_t partial;
        int expected;
    } rows[] = {
        {"record against its packed key", test_record("ABCD", 7, "xy"), false, test_packed("ABCD", 7, "xy"), true, 0,
         0},
        {"first segment decides", test_record("ABCE", 1, "aa"), false, test_packed("ABCD", 9, "zz"), true, 0, 1},
        {"numeric segment by value", test_record("ABCD", 0x0100, "xy"), false, test_packed("ABCD", 0x00FF, "xy"),
         true, 0, 1},
        {"descending last segment", test_record("ABCD", 7, "xa"), false, test_packed("ABCD", 7, "xb"), true, 0, 1},
        {"partial 4 stops before the second segment", test_record("ABCD", 1, "aa"), false,
         test_packed("ABCD", 2, "bb"), true, 4, 0},
        {"partial 5 compares the low byte of the second", test_record("ABCD", 0x0101, "aa"), false,
         test_packed("ABCD", 0x0202, "bb"), true, 5, -1},
        {"partial 5 ignores the high byte", test_record("ABCD", 0x0501, "aa"), false,
         test_packed("ABCD", 0x0101, "bb"), true, 5, 0},
        {"partial 6 ignores the third segment", test_record("ABCD", 3, "aa"), false, test_packed("ABCD", 3, "zz"),
         true, 6, 0},
        {"partial 7 cuts the descending segment", test_record("ABCD", 3, "az"), false, test_packed("ABCD", 3, "ab"),
         true, 7, 0},
        {"partial longer than the key is the full key", test_record("ABCD", 3, "ab"), false,
         test_packed("ABCD", 3, "aa"), true, 200, -1},
        {"both packed", test_packed("ABCD", 3, "ab"), true, test_packed("ABCD", 4, "ab"), true, 0, -1},
        {"both records", test_record("ABCD", 3, "ab"), false, test_record("ABCD", 3, "ab"), false, 0, 0},
        {"packed against a record", test_packed("ABCA", 3, "ab"), true, test_record("ABCD", 3, "ab"), false, 0, -1},
    };
    // Each side carries its own packed flag, so the one table covers record against packed key,
    // packed against packed, record against record, and packed key against record.
    for (const Row& r : rows) {
        fm_cmp_blk c;
        c.a = r.a.data();
        c.a_packed = r.a_packed;
        c.b = r.b.data();
        c.b_packed = r.b_packed;
        c.partial = r.partial;
        c.count = 3;
        c.runs = test_runs;
        EXPECT_EQ(fm_cmp_keys(&c), r.expected) << r.name;
    }
}

TEST(FmBldKey, MovesKeysBothWays) {
    // moved is the number of key bytes fm_bld_key reports, which is 8 for a partial of 0 and
    // otherwise the partial length, even where that ends inside a run.
    struct Row {
        const char* name;
        bool dst_packed, src_packed;
        uint16_t partial;
        uint16_t moved;
    } rows[] = {
        {"record to packed", true, false, 0, 8},
        {"packed to record", false, true, 0, 8},
        {"record to record", false, false, 0, 8},
        {"packed to packed", true, true, 0, 8},
        {"record to packed, partial 5", true, false, 5, 5},
        {"packed to record, partial 5", false, true, 5, 5},
        {"packed to packed, partial 3", true, true, 3, 3},
        {"record to record, partial 7", false, false, 7, 7},
    };
    const bytes rec = test_record("WXYZ", 0x1234, "pq");
    const bytes key = test_packed("WXYZ", 0x1234, "pq");
    for (const Row& r : rows) {
        const bytes& src = r.src_packed ? key : rec;
        // The expected bytes come from the same key in the destination's form, so one source value
        // serves all four combinations of forms.
        const bytes& want_full = r.dst_packed ? key : rec;
        // The fill character shows a byte written where it does not belong: between the runs of a
        // record, behind the 8 bytes of a packed key, or past the partial length.
        bytes dst(16, '-');
        fm_move_blk m;
        m.dst = dst.data();
        m.dst_packed = r.dst_packed;
        m.src = src.data();
        m.src_packed = r.src_packed;
        m.partial = r.partial;
        m.count = 3;
        m.runs = test_runs;
        EXPECT_EQ(fm_bld_key(&m), r.moved) << r.name;
        // Exactly the first `moved` key bytes arrive, each at its place.
        bytes want(16, '-');
        uint16_t pos = 0;
        for (const fm_run& run : test_runs) {
            // pos counts key bytes over all runs and ends both loops at r.moved. For packed to
            // record with partial 5, positions 0-3 land on record bytes 0-3 and position 4 on
            // record byte 10, and nothing else may change.
            for (uint16_t i = 0; i < run.len && pos < r.moved; ++i, ++pos) {
                const std::size_t at = r.dst_packed ? pos : run.off + i;
                want[at] = want_full[r.dst_packed ? pos : run.off + i];
            }
        }
        EXPECT_EQ(dst, want) << r.name;
    }
}

TEST(FmSegOffset, KeyLengthUpToAnAddress) {
    const bytes rec = test_record("ABCD", 1, "xy");
    // The expected length is the sum of the runs before the one that holds the address, plus the
    // place inside it, counting the addressed byte. Record byte 11 gives 4 + 1 + 1 = 6. Run order
    // counts, not record order: byte 6 lies before byte 10 in the record but gives 4 + 2 + 0 + 1 =
    // 7. An address in no run gives the full key length, 8.
    struct Row {
        const char* name;
        std::size_t at;
        uint16_t expected;
    } rows[] = {
        {"first byte of the first segment", 0, 1},
        {"third byte of the first segment", 2, 3},
        {"first byte of the second segment", 10, 5},
        {"second byte of the second segment", 11, 6},
        {"last byte of the third segment", 7, 8},
        {"first byte of the third segment", 6, 7},
        {"a byte in no segment", 5, 8},
        {"a byte after every segment", 14, 8},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fm_seg_offset(rec.data(), rec.data() + r.at, 3, test_runs), r.expected) << r.name;
}

// ---------------------------------------------------------------------------
// Files.
// ---------------------------------------------------------------------------

constexpr uint16_t REC = 20;

// A keyed in-memory file of application "ABC": key 0 on bytes 0-3
// (field 1, unique), key 1 on bytes 4-7 (field 2, duplicates), key 2 on
// bytes 4-7 then 8-9 (fields 2 and 3, duplicates); bytes 10-19 are data.
struct File {
    fdb f;
    kdb k[3];
    // Keys 1 and 2 share s[1], and key 2 runs on into s[2], so these two must stay neighbours in
    // this order.
    sdb s[3];
    // Stays null when the create fails, which is why the tests check it before they use the file.
    arb* a = nullptr;
    // name is the file name blank-filled to 8 characters; a var_len other than 0 makes the records
    // variable in length, which brings in the trimming and padding tested further down.
    File(const char* name = "RECS    ", uint8_t var_len = 0) {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        init_sdb_func(&s[1], 2, 4, 4, 1, '+');
        init_sdb_func(&s[2], 3, 8, 2, 1, '+');
        // Without KF_DUPS a second record with the same key 0 is refused. The random walk relies
        // on this when it writes a key that its model already has.
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_KDB(&k[1], 1, '+', KF_DUPS, &s[1], 1);
        INIT_KDB(&k[2], 2, '+', KF_DUPS, &s[1], 2);
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, var_len, k, 3);
        INIT_FILE_ID(&f, "   ", "ABC", "01", name, 1);
        if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15))
            a = f.req;
    }
};

// A record: key 0, key 1, field 3, data (blank-filled to 20 bytes).
bytes rec_of(const std::string& k0, const std::string& k1 = "....", const std::string& f3 = "..",
             const std::string& data = "") {
    // The parts are simply joined, so k0 and k1 must have 4 characters and f3 must have 2 for the
    // fields to fall on their offsets. The resize also cuts data that would go beyond 20 bytes.
    std::string r = k0 + k1 + f3 + data;
    r.resize(REC, ' ');
    return text(r);
}

// Writes one record and returns the result of fm_write. The request points at the local copy for
// the length of this call, so a caller that goes on to read through the same request first gives
// it a buffer of its own.
int put(arb* a, const bytes& r) {
    bytes copy = r;
    a->rec = copy.data();
    a->rec_len = REC;
    // A data length of 0 means that none is given, so a file with variable-length records works
    // out the stored length itself.
    a->data_len = 0;
    a->flags = 0;
    return fm_write(a);
}

// The records of the range tests: key 0, key 1, field 3.
const char* const sample[][3] = {
    {"AAAA", "XXXX", "11"}, {"BBBB", "YYYY", "11"}, {"CAAA", "XXXX", "22"},
    {"CBBB", "ZZZZ", "11"}, {"DDDD", "XXXX", "11"}, {"EEEE", "YYYY", "22"},
};

// Writes the records in the order of key 0, so the duplicates of a key 1 value stand in that order
// too: XXXX is held by AAAA, CAAA and DDDD, YYYY by BBBB and EEEE, ZZZZ by CBBB alone.
void put_sample(arb* a) {
    for (const auto& r : sample)
        ASSERT_EQ(put(a, rec_of(r[0], r[1], r[2])), 1) << r[0];
}

// A caller's key range on key 0.
struct Range {
    // c holds pointers into start and end, so the Range has to stay in place for as long as a
    // request uses the chain.
    scb c;
    std::string start, end;
    // An empty string leaves that side of the range open. In the flags, 0x10 excludes the key
    // itself, and 0x8 in the start flags makes the start a prefix that bounds the range at both
    // ends. Keys may be shorter than the segment and then count over their own length.
    Range(const std::string& s, const std::string& e, uint32_t sflags = 0, uint32_t eflags = 0, uint8_t key_no = 0)
        : start(s), end(e) {
        c.type = 1;
        c.key_no = key_no;
        c.start_flags = sflags;
        c.end_flags = eflags;
        if (!start.empty()) {
            c.start_len = static_cast<uint16_t>(start.size());
            c.start_key = reinterpret_cast<uint8_t*>(start.data());
        }
        if (!end.empty()) {
            c.end_len = static_cast<uint16_t>(end.size());
            c.end_key = reinterpret_cast<uint8_t*>(end.data());
        }
    }
    // A short std::string can keep its characters inside the object, so a copied or moved Range
    // would leave c pointing at the old one. Tables therefore hold a unique_ptr, whose move leaves
    // the Range where it is.
    Range(const Range&) = delete;
    Range& operator=(const Range&) = delete;
};


// A caller's constraint set.
// (Both point into themselves, so they are never copied.)
struct Constraint {
    scb c;
    // Room for three segments; seg does not check the count, so it may be called at most three
    // times on one object.
    sdb segs[3];
    std::string data;
    // values holds the segment values one after another without separators, in the order in which
    // seg adds the segments. With segments on bytes 4-7 and 8-9, "XXXX11" asks for XXXX in the
    // first and 11 in the second.
    explicit Constraint(const std::string& values) : data(values) {
        c.type = 4;
        c.data_len = static_cast<uint16_t>(data.size());
        c.data = reinterpret_cast<uint8_t*>(data.data());
        c.segs = segs;
    }
    Constraint(const Constraint&) = delete;
    Constraint& operator=(const Constraint&) = delete;
    Constraint& seg(uint16_t field, uint16_t off, uint16_t len) {
        init_sdb_func(&segs[c.seg_count++], field, off, len, 1, '+');
        return *this;
    }
};

// Each triple is field, offset and length. The object is built on the heap because c points into
// it and it must not move when the result is handed to a table row.
std::unique_ptr<Constraint> constraint(const std::string& values, std::initializer_list<std::array<uint16_t, 3>> segs) {
    auto c = std::make_unique<Constraint>(values);
    for (const auto& s : segs)
        c->seg(s[0], s[1], s[2]);
    return c;
}

class RecordOps : public testing::Test {
protected:
    // Start-up runs before and after each test, so files, requests and holds do not carry over;
    // nearly all tests create a file under the same default name.
    void SetUp() override { vt::engine_init(); }
    void TearDown() override { vt::engine_init(); }

    // A second request on the file, limited by the chain.
    arb* attach(arb* a, scb* chain) {
        // Starts from the template fm_fad and sets the chain alone; a null chain gives a request
        // that sees the whole file.
        fm_attach_desc d = fm_fad;
        d.chain = chain;
        arb* b = FM_ATTACH(a, &d, com->sess_scope);
        // Does not end the test, so a failed attach comes back as null and the callers assert on
        // it themselves.
        EXPECT_NE(b, nullptr);
        if (b != nullptr) {
            // Every request made here reads into the same buffer. A test that needs the records of
            // two requests side by side has to give one of them a buffer of its own.
            b->rec = buf;
            b->rec_len = REC;
        }
        return b;
    }

    // Reads next until the end; the first keys of the records read.
    std::vector<std::string> scan(arb* b, uint32_t flags = 0) {
        std::vector<std::string> keys;
        // The limit turns a read next that never ends into a wrong result instead of a hang; it
        // also caps the result at 100 keys.
        for (int guard = 0; guard < 100; ++guard) {
            // The flags are set afresh before each read, so each one runs with the same options.
            // The status of the read that ended the loop stays in the request for the caller to
            // check.
            b->flags = flags;
            if (!fm_rdnxt(b))
                break;
            keys.push_back(str(b->rec, 4));
        }
        return keys;
    }

    // Copies the key into the fixture's string so that it outlives the call: the request keeps
    // pointing at it, and later exact reads may still compare with it. The next read_key or
    // start_key of the test, on whichever request, replaces it.
    int read_key(arb* b, const std::string& key, uint32_t flags, uint8_t key_no = 0) {
        keybuf = key;
        b->key = reinterpret_cast<uint8_t*>(keybuf.data());
        b->key_len = static_cast<uint16_t>(keybuf.size());
        b->key_no = key_no;
        b->flags = flags | AF_EXPLICIT_KEY;
        return fm_read(b);
    }

    // Sets the request up as read_key does but only positions it; no record is delivered until a
    // read next follows, usually through scan. An exact scan after it compares with the key left
    // here.
    int start_key(arb* b, const std::string& key, uint32_t flags, uint8_t key_no = 0) {
        keybuf = key;
        b->key = reinterpret_cast<uint8_t*>(keybuf.data());
        b->key_len = static_cast<uint16_t>(keybuf.size());
        b->key_no = key_no;
        b->flags = flags | AF_EXPLICIT_KEY;
        return fm_start(b);
    }

    uint8_t buf[REC] = {};
    std::string keybuf;
};

using keys = std::vector<std::string>;

TEST_F(RecordOps, NoCurrentStream) {
    // The request has an owner but no stream, and each of the seven operations must refuse it with
    // a status instead of reaching for the stream.
    arb a;
    sarb s;
    a.owner = &s;
    struct Row {
        const char* name;
        int (*op)(arb*);
    } rows[] = {{"read", fm_read},       {"read next", fm_rdnxt}, {"start", fm_start}, {"write", fm_write},
                {"rewrite", fm_rewrite}, {"delete", fm_del},      {"release", fm_release}};
    for (const Row& r : rows) {
        // Cleared for each row, so that a status left by the operation before cannot stand in for
        // this one's.
        a.status = 0;
        EXPECT_EQ(r.op(&a), 0) << r.name;
        EXPECT_EQ(a.status, FM_ST_NO_STREAM) << r.name;
    }
}

TEST_F(RecordOps, KeysOfTheRequest) {
    File file;
    ASSERT_NE(file.a, nullptr);
    arb* a = file.a;
    bytes rec = rec_of("AAAA", "XXXX", "11", "data");
    // Two bytes longer than key 2, so that the byte behind the longest packed key can be checked
    // as untouched.
    uint8_t key[8];
    a->rec = rec.data();
    a->key_no = 2;  // bytes 4-7 and 8-9
    // The length comes from one of three sources: key_len with the explicit flag, the position
    // key_end, or the full key. A position at record byte 8 is the first byte of the second
    // segment, so 4 + 1 = 5 bytes are packed. 0 can stand for no position here because byte 0 is
    // not part of key 2.
    struct Row {
        const char* name;
        uint32_t flags;
        uint16_t key_len;
        std::size_t key_end;  // offset in the record, 0 none
        uint16_t len;
        std::string packed;
    } rows[] = {
        {"the full key", 0, 0, 0, 6, "XXXX11"},
        {"up to a key position", 0, 0, 5, 2, "XX"},
        {"up to a key position in the second segment", 0, 0, 8, 5, "XXXX1"},
        {"an explicit length", AF_EXPLICIT_KEY, 3, 0, 3, "XXX"},
        {"an explicit length of the full key", AF_EXPLICIT_KEY, 6, 0, 6, "XXXX11"},
    };
    for (const Row& r : rows) {
        std::memset(key, '-', sizeof key);
        a->key = key;
        a->key_len = r.key_len;
        a->key_end = r.key_end != 0 ? rec.data() + r.key_end : nullptr;
        a->flags = r.flags;
        EXPECT_EQ(fm_cmprs(a), r.len) << r.name;
        EXPECT_EQ(str(key, r.len), r.packed) << r.name;
        // The byte right behind the reported length must still be the fill character.
        EXPECT_EQ(key[r.len], '-') << r.name;
    }
    a->key_end = nullptr;
    // The answer is that of the record against the given key: the record's XXXX11 against XXXX12
    // gives -1, and against XXXX10 with length 0, the full key, it gives 1.
    struct CmpRow {
        const char* name;
        std::string key;
        uint16_t key_len;
        int expected;
    } cmp_rows[] = {
        {"equal", "XXXX11", 6, 0},
        {"the record is smaller", "XXXX12", 6, -1},
        {"the record is greater", "XXXW99", 6, 1},
        {"equal over the explicit length", "XXXX1", 5, 0},
        {"a length of 0 is the full key", "XXXX10", 0, 1},
    };
    for (const CmpRow& r : cmp_rows) {
        std::string k = r.key;
        a->key = reinterpret_cast<uint8_t*>(k.data());
        a->key_len = r.key_len;
        EXPECT_EQ(fm_key_cmp(a), r.expected) << r.name;
    }
    std::string k = "YYYY22";
    a->key = reinterpret_cast<uint8_t*>(k.data());
    // Five bytes cover bytes 4-7 and the first byte of field 3, so byte 9 keeps its old 1 and the
    // field reads 21. The full length afterwards brings in the second 2.
    a->key_len = 5;
    fm_uncmprs(a);
    EXPECT_EQ(str(rec.data(), REC), str(rec_of("AAAA", "YYYY", "21", "data").data(), REC));
    a->key_len = 6;
    fm_uncmprs(a);
    EXPECT_EQ(str(rec.data(), REC), str(rec_of("AAAA", "YYYY", "22", "data").data(), REC));

    // Without a current stream the key operations are reported.
    arb none;
    sarb owner;
    none.owner = &owner;
    EXPECT_EQ(vt::reports([&] { fm_cmprs(&none); }),
              vt::report_text("FMREC", "fm_cmprs() - missing current stream"));
    EXPECT_EQ(vt::reports([&] { fm_uncmprs(&none); }),
              vt::report_text("FMREC", "fm_uncmprs() - missing current stream"));
    EXPECT_EQ(vt::reports([&] { fm_key_cmp(&none); }),
              vt::report_text("FMREC", "fm_key_cmp() - missing current stream"));
    EXPECT_EQ(vt::reports([&] { chk_pos(&none, 0); }),
              vt::report_text("FMREC", "chk_pos() - missing current stream"));
}

TEST_F(RecordOps, InvalidScanBlocksAreReported) {
    File file;
    ASSERT_NE(file.a, nullptr);
    ASSERT_EQ(put(file.a, rec_of("AAAA")), 1);
    arb* a = file.a;
    a->rec = buf;
    std::memcpy(buf, "AAAA", 4);
    a->key_no = 0;
    a->flags = 0;
    fscb bogus;
    bogus.type = 9;
    sarb* owner = a->owner;
    // Puts a block of an unknown type directly on the owner's list of scan blocks, since the usual
    // route through an attach would not produce one.
    owner->scans = &bogus;
    // Starts at -1, so that the 0 expected from chk_pos is seen to come from the call.
    int r = -1;
    EXPECT_EQ(vt::reports([&] { r = chk_pos(a, 1); }), vt::report_text("FMREC", "chk_pos() - invalid fscb_type"));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(vt::reports([&] { r = verify_pos_req(a, &bogus); }),
              vt::report_text("FMREC", "verify_pos_req() we should never get here!!!"));
    // The block is a local variable, so it has to leave the list before the test returns and the
    // engine is started again.
    owner->scans = nullptr;
}

TEST_F(RecordOps, ReadNextAfterTheLastRecord) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    // At most one of range and constraint is set; when both are null the request sees the whole
    // file.
    struct Row {
        const char* name;
        std::unique_ptr<Range> range;
        std::unique_ptr<Constraint> constraint;
        keys expected;
    };
    // The rows own their ranges through unique_ptr and so cannot be copied out of an initializer
    // list; push_back moves them in.
    std::vector<Row> rows;
    rows.push_back({"no range", nullptr, nullptr, {"AAAA", "BBBB", "CAAA", "CBBB", "DDDD", "EEEE"}});
    rows.push_back(
        {"range B to D", std::make_unique<Range>("BBBB", "DDDD"), nullptr, {"BBBB", "CAAA", "CBBB", "DDDD"}});
    // 0x10 on both sides drops the records equal to the start and the end key, so BBBB and DDDD
    // fall out.
    rows.push_back({"exclusive start and end", std::make_unique<Range>("BBBB", "DDDD", 0x10, 0x10), nullptr,
                    {"CAAA", "CBBB"}});
    rows.push_back({"start between records", std::make_unique<Range>("BZZZ", ""), nullptr,
                    {"CAAA", "CBBB", "DDDD", "EEEE"}});
    rows.push_back({"end only", std::make_unique<Range>("", "CAAA"), nullptr, {"AAAA", "BBBB", "CAAA"}});
    // The end key is compared over its one character, so CAAA and CBBB count as equal to C and
    // still belong to the range.
    rows.push_back({"partial end", std::make_unique<Range>("", "C"), nullptr, {"AAAA", "BBBB", "CAAA", "CBBB"}});
    // The prefix flag needs no end key: the scan stops before DDDD by itself.
    rows.push_back({"prefix start", std::make_unique<Range>("C", "", 0x8), nullptr, {"CAAA", "CBBB"}});
    rows.push_back({"empty prefix", std::make_unique<Range>("F", "", 0x8), nullptr, {}});
    rows.push_back({"range beyond every record", std::make_unique<Range>("FFFF", "GGGG"), nullptr, {}});
    // The set asks for XXXX in bytes 4-7 and 11 in bytes 8-9. CAAA has XXXX but 22, so it is
    // passed over and the scan goes on to DDDD.
    rows.push_back({"constraint outside the key", nullptr, constraint("XXXX11", {{2, 4, 4}, {3, 8, 2}}),
                    {"AAAA", "DDDD"}});
    rows.push_back({"constraint on the key", nullptr, constraint("CBBB", {{1, 0, 4}}), {"CBBB"}});
    for (Row& r : rows) {
        scb* chain = r.range ? &r.range->c : r.constraint ? &r.constraint->c : nullptr;
        arb* b = attach(file.a, chain);
        ASSERT_NE(b, nullptr) << r.name;
        EXPECT_EQ(scan(b), r.expected) << r.name;
        // The read that runs off the end answers that there is no record and also gives up the
        // position, so one more read next answers that there is no position. For a range without
        // records the second read may answer either way.
        EXPECT_EQ(b->status, FM_ST_NO_RECORD) << r.name;
        b->flags = 0;
        EXPECT_EQ(fm_rdnxt(b), 0) << r.name;
        if (r.expected.empty())
            EXPECT_TRUE(b->status == FM_ST_NO_RECORD || b->status == FM_ST_NO_POS) << r.name << ": " << b->status;
        else
            EXPECT_EQ(b->status, FM_ST_NO_POS) << r.name;
        EXPECT_EQ(fm_detach(b), 1) << r.name;
    }
}

TEST_F(RecordOps, ReadsInsideARange) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    Range range("BBBB", "DDDD");
    arb* b = attach(file.a, &range.c);
    ASSERT_NE(b, nullptr);
    // A read without AF_EXACT takes the first record at or after the key, moved up to the range's
    // start where the key lies below it: AAAA gives BBBB. An exact read is not moved, so AAAA is
    // not found although the file has it. status is checked for failed reads only.
    struct Row {
        const char* name;
        std::string key;
        uint32_t flags;
        int ok;
        std::string got;  // the record's first key, when read
        uint32_t status;
    } rows[] = {
        {"exact read of an absent key inside", "BZZZ", AF_EXACT, 0, "", FM_ST_NO_KEY},
        {"exact read of a key inside", "CAAA", AF_EXACT, 1, "CAAA", 0},
        {"exact read of the range start", "BBBB", AF_EXACT, 1, "BBBB", 0},
        {"exact read of the range end", "DDDD", AF_EXACT, 1, "DDDD", 0},
        {"exact read of a record below the range", "AAAA", AF_EXACT, 0, "", FM_ST_NO_KEY},
        {"exact read of a record beyond the range", "EEEE", AF_EXACT, 0, "", FM_ST_NO_KEY},
        {"generic read below the range gives its first record", "AAAA", 0, 1, "BBBB", 0},
        {"generic read of an absent key inside", "BZZZ", 0, 1, "CAAA", 0},
        {"generic read beyond the range", "EEEE", 0, 0, "", FM_ST_NO_KEY},
        {"generic read of a partial key", "C", 0, 1, "CAAA", 0},
        {"first record of the range", "EEEE", AF_FIRST, 1, "BBBB", 0},
    };
    for (const Row& r : rows) {
        // Overwrites what the row before left, so an old record cannot pass for a new one.
        std::memset(buf, '#', sizeof buf);
        b->status = 0;
        EXPECT_EQ(read_key(b, r.key, r.flags), r.ok) << r.name;
        if (r.ok)
            EXPECT_EQ(str(buf, 4), r.got) << r.name;
        else
            EXPECT_EQ(b->status, r.status) << r.name;
        // The caller's key and flags come back as they were.
        EXPECT_EQ(b->key, reinterpret_cast<uint8_t*>(keybuf.data())) << r.name;
        // The read may work with a key of its own inside the range, but the request must come back
        // with the caller's pointer, length and flags.
        EXPECT_EQ(b->key_len, r.key.size()) << r.name;
        EXPECT_EQ(b->flags, r.flags | AF_EXPLICIT_KEY) << r.name;
    }
    // Read next goes on from a record read inside the range, and stops at
    // its end.
    ASSERT_EQ(read_key(b, "CAAA", AF_EXACT), 1);
    EXPECT_EQ(scan(b), (keys{"CBBB", "DDDD"}));
    fm_detach(b);
}

TEST_F(RecordOps, ReadsWithAKeyInTheRecord) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    Range range("BBBB", "DDDD");
    arb* b = attach(file.a, &range.c);
    ASSERT_NE(b, nullptr);
    // An exact read of a key in the record, below the range.
    std::memcpy(buf, "AAAA", 4);
    b->key_no = 0;
    // No explicit flag is set, so the key is taken from the record buffer at the segments of key
    // 0.
    b->flags = AF_EXACT;
    EXPECT_EQ(fm_read(b), 0);
    EXPECT_EQ(b->status, FM_ST_NO_KEY);
    // A generic read with a key position: only "C" counts.
    std::memcpy(buf, "CZZZ", 4);
    // Pointing at the first byte of key 0 cuts the key to length 1. With the whole CZZZ the first
    // record at or after it would be DDDD; with C alone it is CAAA.
    b->key_end = buf;
    b->flags = 0;
    ASSERT_EQ(fm_read(b), 1);
    EXPECT_EQ(str(buf, 4), "CAAA");
    b->key_end = nullptr;
    fm_detach(b);
}

TEST_F(RecordOps, ExactReadOfDuplicatesPassesOverRecordsOutsideTheRange) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    // Key 1 "XXXX" is held by AAAA, CAAA and DDDD; the range on key 0 only
    // lets C to D through, so an exact read of "XXXX" on key 1 passes over
    // AAAA and delivers CAAA.
    Range range("C", "D", 0, 0, 0);
    // The read runs on key 1 while the range limits key 0, so the range cannot be used to position
    // and has to be tested on each record that comes up.
    arb* b = attach(file.a, &range.c);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(read_key(b, "XXXX", AF_EXACT, 1), 1);
    EXPECT_EQ(str(buf, 4), "CAAA");
    // The same with the key in the record: read next stops at the first
    // other key, and the key goes back into the record when nothing is found.
    Range late("DZZZ", "", 0, 0, 0);
    // This range starts at DZZZ, so the three records with XXXX all lie below it. The search goes
    // through AAAA, CAAA and DDDD, meets YYYY as the next key and ends without a record.
    arb* c = attach(file.a, &late.c);
    ASSERT_NE(c, nullptr);
    std::memcpy(buf, "....XXXX", 8);
    c->key_no = 1;
    c->flags = AF_EXACT;
    EXPECT_EQ(fm_read(c), 0);
    EXPECT_EQ(c->status, FM_ST_NO_KEY);
    EXPECT_EQ(str(buf + 4, 4), "XXXX");
    // The caller gave no explicit key, so neither a key pointer nor the explicit flag used during
    // the search may be left in the request.
    EXPECT_EQ(c->key, nullptr);
    EXPECT_EQ(c->flags, AF_EXACT);
    fm_detach(c);
    fm_detach(b);
}

TEST_F(RecordOps, DeleteThenReadNext) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    arb* a = file.a;
    // put left the request pointing at its own local copy, so it needs a buffer again before the
    // first read.
    a->rec = buf;
    ASSERT_EQ(read_key(a, "CAAA", AF_EXACT | AF_HOLD), 1);
    ASSERT_EQ(fm_del(a), 1);
    // The position outlives the record it stood on: after the delete of CAAA read next goes on
    // with CBBB, neither skipping a record nor starting over.
    EXPECT_EQ(scan(a), (keys{"CBBB", "DDDD", "EEEE"}));
    // Deleting the last record: read next then finds nothing.
    ASSERT_EQ(read_key(a, "EEEE", AF_EXACT | AF_HOLD), 1);
    ASSERT_EQ(fm_del(a), 1);
    a->flags = 0;
    EXPECT_EQ(fm_rdnxt(a), 0);
    // The position was still there, with nothing behind it, so the answer is no record and not no
    // position.
    EXPECT_EQ(a->status, FM_ST_NO_RECORD);
    a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(a), 1);
    EXPECT_EQ(scan(a), (keys{"AAAA", "BBBB", "CBBB", "DDDD"}));
}

TEST_F(RecordOps, DeleteNeedsAnIndexedFile) {
    fdb f;
    // No key blocks are given, so the file has records but no index.
    INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, nullptr, 0);
    INIT_FILE_ID(&f, "   ", "ABC", "01", "FLAT    ", 1);
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << f.status;
    arb* a = f.req;
    ASSERT_EQ(put(a, rec_of("AAAA")), 1);
    a->rec = buf;
    // With no key to read by, the first record is taken. It is read with a hold like the other
    // records deleted here, so the refusal comes from the file's lack of an index and not from the
    // lack of a hold.
    a->flags = AF_FIRST | AF_HOLD;
    ASSERT_EQ(fm_read(a), 1);
    EXPECT_EQ(fm_del(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_INDEXED);
}

TEST_F(RecordOps, StartPositions) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    // ok and status are checked apart, because a start beyond a range can return 1 and still leave
    // a status; a status of 0 in a row is not compared. next and end show where the request really
    // stands afterwards.
    struct Row {
        const char* name;
        std::unique_ptr<Range> range;
        std::string key;
        uint32_t flags;
        int ok;
        uint32_t status;  // when the start failed, or succeeded with a status
        keys next;        // what read next delivers then
        uint32_t end;     // the status that ends it
    };
    std::vector<Row> rows;
    rows.push_back({"a missing key", nullptr, "BZZZ", 0, 1, 0, {"CAAA", "CBBB", "DDDD", "EEEE"}, FM_ST_NO_RECORD});
    // Fail-if-none asks for a record at or after the key, not for the key itself. BZZZ has CAAA
    // behind it, so the start succeeds as it does without the flag.
    rows.push_back({"a missing key with fail-if-none", nullptr, "BZZZ", AF_FAIL_IF_NONE, 1, 0,
                    {"CAAA", "CBBB", "DDDD", "EEEE"}, FM_ST_NO_RECORD});
    // The refused start leaves no position. Without the flag, in the next row, the start succeeds
    // at the end of the file and it is the read next that finds no record.
    rows.push_back({"beyond the last key with fail-if-none", nullptr, "ZZZZ", AF_FAIL_IF_NONE, 0, FM_ST_NO_RECORD,
                    {}, FM_ST_NO_POS});
    rows.push_back({"beyond the last key", nullptr, "ZZZZ", 0, 1, 0, {}, FM_ST_NO_RECORD});
    rows.push_back({"an existing key", nullptr, "CBBB", 0, 1, 0, {"CBBB", "DDDD", "EEEE"}, FM_ST_NO_RECORD});
    rows.push_back({"after a key", nullptr, "CBBB", AF_AFTER, 1, 0, {"DDDD", "EEEE"}, FM_ST_NO_RECORD});
    rows.push_back({"the first record", nullptr, "ZZZZ", AF_FIRST, 1, 0,
                    {"AAAA", "BBBB", "CAAA", "CBBB", "DDDD", "EEEE"}, FM_ST_NO_RECORD});
    rows.push_back({"below a range", std::make_unique<Range>("BBBB", "CZZZ"), "AAAA", 0, 1, 0,
                    {"BBBB", "CAAA", "CBBB"}, FM_ST_NO_RECORD});
    // The start is moved up to the range's first key, and because that key is excluded the scan
    // begins at CAAA and not at BBBB.
    rows.push_back({"below a range with an exclusive start", std::make_unique<Range>("BBBB", "CZZZ", 0x10), "AAAA",
                    0, 1, 0, {"CAAA", "CBBB"}, FM_ST_NO_RECORD});
    rows.push_back({"inside a range", std::make_unique<Range>("BBBB", "CZZZ"), "CAAA", 0, 1, 0, {"CAAA", "CBBB"},
                    FM_ST_NO_RECORD});
    // DDDD lies behind the range's end. The start returns 1 but reports no record and leaves no
    // position, unlike a start behind the last key of a file without a range.
    rows.push_back({"beyond a range", std::make_unique<Range>("BBBB", "CZZZ"), "DDDD", 0, 1, FM_ST_NO_RECORD, {},
                    FM_ST_NO_POS});
    rows.push_back({"beyond a range with fail-if-none", std::make_unique<Range>("BBBB", "CZZZ"), "DDDD",
                    AF_FAIL_IF_NONE, 0, FM_ST_NO_RECORD, {}, FM_ST_NO_POS});
    // Same outcome as without AF_EXACT, except that the status names the key as not found.
    rows.push_back({"exact beyond a range", std::make_unique<Range>("BBBB", "CZZZ"), "DDDD", AF_EXACT, 1,
                    FM_ST_NO_KEY, {}, FM_ST_NO_POS});
    rows.push_back({"the first of a range", std::make_unique<Range>("BBBB", "CZZZ"), "ZZZZ", AF_FIRST, 1, 0,
                    {"BBBB", "CAAA", "CBBB"}, FM_ST_NO_RECORD});
    // Here the read next answers no record and not no position, which sets a first-of-range start
    // apart from a start at a key beyond the range.
    rows.push_back({"the first of a range without records", std::make_unique<Range>("FFFF", ""), "ZZZZ", AF_FIRST,
                    1, FM_ST_NO_RECORD, {}, FM_ST_NO_RECORD});
    rows.push_back({"the first of a range without records, fail-if-none", std::make_unique<Range>("FFFF", ""),
                    "ZZZZ", AF_FIRST | AF_FAIL_IF_NONE, 0, FM_ST_NO_RECORD, {}, FM_ST_NO_RECORD});
    // The range lets through records whose key 1 begins with Y. The start at CBBB succeeds
    // although that record has ZZZZ; read next then passes over CBBB and DDDD and delivers EEEE.
    rows.push_back({"a range on another key is not checked at the start", std::make_unique<Range>("Y", "Y", 0x8, 0, 1),
                    "CBBB", 0, 1, 0, {"EEEE"}, FM_ST_NO_RECORD});
    for (Row& r : rows) {
        arb* b = attach(file.a, r.range ? &r.range->c : nullptr);
        ASSERT_NE(b, nullptr) << r.name;
        // Cleared so that a status found after the start comes from the start, even when it
        // returned 1.
        b->status = 0;
        EXPECT_EQ(start_key(b, r.key, r.flags), r.ok) << r.name;
        if (r.status != 0) {
            EXPECT_EQ(b->status, r.status) << r.name;
        }
        EXPECT_EQ(b->key_len, r.key.size()) << r.name;
        EXPECT_EQ(scan(b), r.next) << r.name;
        EXPECT_EQ(b->status, r.end) << r.name;
        fm_detach(b);
    }
}

TEST_F(RecordOps, ReadNextOfAFreshStreamFollowsTheFirstKey) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    arb* b = attach(file.a, nullptr);
    // No start and no read come before the scan, so the first read next has to find its own
    // position: the lowest key 0.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(scan(b), (keys{"AAAA", "BBBB", "CAAA", "CBBB", "DDDD", "EEEE"}));
    fm_detach(b);
}

TEST_F(RecordOps, ExactReadNextOverDuplicates) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    struct Row {
        const char* name;
        std::string key;
        uint32_t flags;
        keys expected;
    } rows[] = {
        {"duplicates of XXXX", "XXXX", AF_HOLD, {"AAAA", "CAAA", "DDDD"}},
        {"duplicates of YYYY with an update hold", "YYYY", AF_HOLD | AF_UPDATE, {"BBBB", "EEEE"}},
        {"the one ZZZZ", "ZZZZ", AF_HOLD, {"CBBB"}},
        {"without holds", "XXXX", 0, {"AAAA", "CAAA", "DDDD"}},
        {"a partial key", "X", AF_HOLD, {"AAAA", "CAAA", "DDDD"}},
    };
    for (const Row& r : rows) {
        arb* b = attach(file.a, nullptr);
        ASSERT_NE(b, nullptr) << r.name;
        // Positions on the first duplicate by key 1, with no fail-if-none and no hold. The key
        // stays in the fixture's string, where the exact read next compares with it.
        ASSERT_EQ(start_key(b, r.key, 0, 1), 1) << r.name;
        // With AF_EXACT, read next ends at the first record with another key instead of running
        // on: after DDDD the next record by key 1 has YYYY. The one-character key X compares over
        // one byte and finds the same three records.
        EXPECT_EQ(scan(b, AF_EXACT | AF_EXPLICIT_KEY | r.flags), r.expected) << r.name;
        EXPECT_EQ(b->status, FM_ST_NO_RECORD) << r.name;
        // No hold is left behind on the record that ended the read.
        b->flags = 0;
        // A release that has nothing to give up returns 0 with the status not held, so this shows
        // that the read that ended the scan dropped its hold again.
        EXPECT_EQ(fm_release(b), 0) << r.name;
        EXPECT_EQ(b->status, FM_ST_NOT_HELD) << r.name;
        // Nor on the last record delivered: it had been given up when the
        // next one was read.
        arb* c = attach(file.a, nullptr);
        ASSERT_NE(c, nullptr) << r.name;
        // AF_NO_STEAL makes this read fail if another request still holds the record. Without it
        // the hold would simply be taken over and a leftover would go unseen.
        EXPECT_EQ(read_key(c, r.expected.back(), AF_EXACT | AF_HOLD | AF_UPDATE | AF_NO_STEAL), 1) << r.name;
        fm_detach(c);
        fm_detach(b);
    }
}

TEST_F(RecordOps, ConstraintSets) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    struct Row {
        // values holds the constraint values for the segments in segs. next is what a scan
        // delivers after a successful read; for a failed read the status is compared instead.
        const char* name;
        std::string values;
        std::vector<sdb> segs;
        uint8_t key_no;
        std::string key;  // explicit key of the read, "" for the first record
        uint32_t flags;
        int ok;
        std::string got;
        uint32_t status;
        keys next;
    };
    auto seg = [](uint16_t field, uint16_t off, uint16_t len) {
        sdb s;
        init_sdb_func(&s, field, off, len, 1, '+');
        return s;
    };
    const std::vector<sdb> k1f3 = {seg(2, 4, 4), seg(3, 8, 2)};
    // The same set reaches the keys to a different extent. For key 1 its XXXX is the whole key and
    // 11 is left to be tested on each record; for key 2 XXXX11 is the full key; key 0 is not
    // covered, so a read at BBBB has to pass over BBBB, CAAA and CBBB before it delivers DDDD.
    std::vector<Row> rows = {
        {"first of key 1 (partial constraint key)", "XXXX11", k1f3, 1, "", AF_FIRST, 1, "AAAA", 0, {"DDDD"}},
        {"first of key 2 (full constraint key)", "XXXX11", k1f3, 2, "", AF_FIRST, 1, "AAAA", 0, {"DDDD"}},
        {"first of key 0 (no constraint key)", "XXXX11", k1f3, 0, "", AF_FIRST, 1, "AAAA", 0, {"DDDD"}},
        {"key 1 below the constraint", "AAAA", k1f3, 1, "AAAA", 0, 1, "AAAA", 0, {"DDDD"}},
        {"key 1 above the constraint", "YYYY", k1f3, 1, "YYYY", AF_EXACT, 0, "", FM_ST_NO_KEY, {}},
        {"key 1 at the constraint", "XXXX", k1f3, 1, "XXXX", AF_EXACT, 1, "AAAA", 0, {"DDDD"}},
        {"key 2 with a different field 3", "XXXX22", k1f3, 2, "XXXX22", AF_EXACT, 0, "", FM_ST_NO_KEY, {}},
        {"key 2 exact in the set", "XXXX11", k1f3, 2, "XXXX11", AF_EXACT, 1, "AAAA", 0, {"DDDD"}},
        {"key 0 exact of a record outside the set", "CAAA", k1f3, 0, "CAAA", AF_EXACT, 0, "", FM_ST_NO_KEY, {}},
        {"key 0 generic before a record of the set", "BBBB", k1f3, 0, "BBBB", 0, 1, "DDDD", 0, {}},
        {"a unique full key", "CBBB", {seg(1, 0, 4)}, 0, "", AF_FIRST, 1, "CBBB", 0, {}},
        {"a unique full key that no record has", "CZZZ", {seg(1, 0, 4)}, 0, "", AF_FIRST, 0, "", FM_ST_NO_KEY, {}},
        {"a constraint of part of a segment", "C", {seg(1, 0, 1)}, 0, "", AF_FIRST, 1, "CAAA", 0, {"CBBB"}},
    };
    // The constraint values follow the records above.
    rows[3].values = rows[4].values = rows[5].values = "XXXX11";
    // Rows 3 to 9 are written with the key of the read in the values column; it is replaced here,
    // because all of them test the set XXXX11 and its two segments need 6 bytes of data.
    rows[6].values = rows[7].values = rows[8].values = rows[9].values = "XXXX11";
    for (Row& r : rows) {
        // Built in the loop body, with pointers into the row, so that it lives until the detach at
        // the end of the same pass.
        scb c;
        c.type = 4;
        c.data_len = static_cast<uint16_t>(r.values.size());
        c.data = reinterpret_cast<uint8_t*>(r.values.data());
        c.seg_count = static_cast<uint16_t>(r.segs.size());
        c.segs = r.segs.data();
        arb* b = attach(file.a, &c);
        ASSERT_NE(b, nullptr) << r.name;
        std::memset(buf, '#', sizeof buf);
        int ok;
        // A row without a key reads the first record through its flags alone, with no explicit key
        // set.
        if (r.key.empty()) {
            b->key_no = r.key_no;
            b->flags = r.flags;
            ok = fm_read(b);
        } else {
            ok = read_key(b, r.key, r.flags, r.key_no);
        }
        EXPECT_EQ(ok, r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(str(buf, 4), r.got) << r.name;
            EXPECT_EQ(scan(b), r.next) << r.name;
        } else {
            EXPECT_EQ(b->status, r.status) << r.name;
        }
        fm_detach(b);
    }
}

TEST_F(RecordOps, ConstraintSetStartAndReadNext) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    struct Row {
        const char* name;
        uint8_t key_no;
        keys expected;
    } rows[] = {
        {"key 0", 0, {"AAAA", "DDDD"}},
        {"key 1", 1, {"AAAA", "DDDD"}},
        {"key 2", 2, {"AAAA", "DDDD"}},
    };
    for (const Row& r : rows) {
        // For each key the first record is AAAA, followed by DDDD. On keys 1 and 2 AAAA serves as
        // a key value below XXXX, and on key 0 it is the first record itself, so the second start
        // gives the same list.
        auto cs = constraint("XXXX11", {{2, 4, 4}, {3, 8, 2}});
        arb* b = attach(file.a, &cs->c);
        ASSERT_NE(b, nullptr) << r.name;
        b->key_no = r.key_no;
        b->flags = AF_FIRST;
        ASSERT_EQ(fm_start(b), 1) << r.name;
        EXPECT_EQ(scan(b), r.expected) << r.name;
        EXPECT_EQ(b->status, FM_ST_NO_RECORD) << r.name;
        // A start below the set begins at the constraint key.
        ASSERT_EQ(start_key(b, "AAAA", 0, r.key_no), 1) << r.name;
        EXPECT_EQ(scan(b), r.expected) << r.name << " (from below)";
        fm_detach(b);
    }
}

TEST_F(RecordOps, RecheckKeepsTheRecordIdHeld) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    arb* b = attach(file.a, nullptr);
    ASSERT_NE(b, nullptr);
    // Hold the id of CAAA, the second record with key 1 "XXXX".
    ASSERT_EQ(read_key(b, "CAAA", AF_EXACT), 1);
    // An exact read of "XXXX" finds AAAA first; with the recheck flag it goes
    // on to the record whose id was held.
    ASSERT_EQ(read_key(b, "XXXX", AF_EXACT | AF_RECHECK, 1), 1);
    // The first duplicate by key 1 is AAAA, so getting CAAA proves that the id kept from the read
    // before was compared.
    EXPECT_EQ(str(buf, 4), "CAAA");
    EXPECT_EQ(b->flags, AF_EXACT | AF_RECHECK | AF_EXPLICIT_KEY);
    // Without it, the first one.
    ASSERT_EQ(read_key(b, "CAAA", AF_EXACT), 1);
    ASSERT_EQ(read_key(b, "XXXX", AF_EXACT, 1), 1);
    EXPECT_EQ(str(buf, 4), "AAAA");
    // With the key in the record.
    ASSERT_EQ(read_key(b, "DDDD", AF_EXACT), 1);
    std::memcpy(buf + 4, "XXXX", 4);
    // The key now comes from bytes 4-7 of the record buffer, and DDDD is the last of the three
    // duplicates, so both earlier ones have to be passed over.
    b->key_no = 1;
    b->flags = AF_EXACT | AF_RECHECK;
    ASSERT_EQ(fm_read(b), 1);
    EXPECT_EQ(str(buf, 4), "DDDD");
    // The record held is gone: no record with the key keeps its id.
    ASSERT_EQ(read_key(b, "CAAA", AF_EXACT | AF_HOLD), 1);
    arb* c = attach(file.a, nullptr);
    ASSERT_NE(c, nullptr);
    // This read takes the hold over from the first request, as a hold without AF_NO_STEAL does,
    // and that allows the second request to delete the record while the first still keeps its id.
    ASSERT_EQ(read_key(c, "CAAA", AF_EXACT | AF_HOLD), 1);
    ASSERT_EQ(fm_del(c), 1);
    // AAAA and DDDD still have the key, but neither has the id, so the read fails and does not
    // settle for another duplicate.
    EXPECT_EQ(read_key(b, "XXXX", AF_EXACT | AF_RECHECK, 1), 0);
    EXPECT_EQ(b->status, FM_ST_NO_KEY);
    fm_detach(c);
    fm_detach(b);
}

TEST_F(RecordOps, ReadsByRecordIdInsideRanges) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    arb* b = attach(file.a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(read_key(b, "CAAA", AF_EXACT), 1);
    ASSERT_NE(b->rec_id_area, nullptr);
    // The id is copied out before the request that owns the area is detached.
    const bytes id(b->rec_id_area, b->rec_id_area + b->rec_id_len);
    fm_detach(b);
    struct Row {
        const char* name;
        std::unique_ptr<Range> range;
        std::unique_ptr<Constraint> constraint;
        int ok;
    };
    std::vector<Row> rows;
    rows.push_back({"inside a key range", std::make_unique<Range>("BBBB", "DDDD"), nullptr, 1});
    rows.push_back({"after a key range", std::make_unique<Range>("", "BBBB"), nullptr, 0});
    rows.push_back({"before a key range", std::make_unique<Range>("D", ""), nullptr, 0});
    // CAAA has XXXX and 22, so it belongs to this set but not to the next one, which asks for 11.
    rows.push_back({"inside a constraint set", nullptr, constraint("XXXX22", {{2, 4, 4}, {3, 8, 2}}), 1});
    rows.push_back({"outside a constraint set", nullptr, constraint("XXXX11", {{2, 4, 4}, {3, 8, 2}}), 0});
    for (Row& r : rows) {
        arb* c = attach(file.a, r.range ? &r.range->c : &r.constraint->c);
        ASSERT_NE(c, nullptr) << r.name;
        // Each pass hands the read its own copy of the id, so that a change made to the area
        // cannot reach the next row.
        bytes copy = id;
        c->rec_id_area = copy.data();
        c->rec_id_len = static_cast<uint16_t>(copy.size());
        // The record is found by its id without a key, yet the range or set of the request still
        // decides whether it is delivered; outside it the answer is the same as for an absent key.
        c->flags = AF_BY_RECID;
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(fm_read(c), r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(str(buf, 4), "CAAA") << r.name;
        } else {
            EXPECT_EQ(c->status, FM_ST_NO_KEY) << r.name;
        }
        fm_detach(c);
    }
}

TEST_F(RecordOps, HoldConflictsInARange) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    Range range("BBBB", "DDDD");
    struct Row {
        // In the second row the read returns 0 although it has delivered the record; the status
        // held says that only the hold was refused.
        const char* name;
        uint32_t flags;
        int ok;
        uint32_t status;  // of a failed read
    } rows[] = {
        {"the hold is taken over", AF_EXACT | AF_HOLD, 1, 0},
        {"no steal: delivered without the hold", AF_EXACT | AF_HOLD | AF_NO_STEAL, 0, FM_ST_HELD},
    };
    for (const Row& r : rows) {
        arb* holder = attach(file.a, nullptr);
        ASSERT_NE(holder, nullptr) << r.name;
        // The holder reads into a buffer of its own, so CAAA in the shared buffer later can only
        // come from the second request.
        uint8_t hbuf[REC];
        holder->rec = hbuf;
        ASSERT_EQ(read_key(holder, "CAAA", AF_EXACT | AF_HOLD), 1) << r.name;
        holder->rec = buf;
        arb* b = attach(file.a, &range.c);
        ASSERT_NE(b, nullptr) << r.name;
        std::memset(buf, '#', sizeof buf);
        b->status = 0;
        EXPECT_EQ(read_key(b, "CAAA", r.flags), r.ok) << r.name;
        if (!r.ok) {
            EXPECT_EQ(b->status, r.status) << r.name;
        }
        // Either way the record is in the buffer.
        EXPECT_EQ(str(buf, 4), "CAAA") << r.name;
        EXPECT_EQ(b->flags, r.flags | AF_EXPLICIT_KEY) << r.name;
        // The holder lost its hold only when it was taken over.
        holder->flags = 0;
        // ok doubles as the answer to who owns the hold: when the read returned 1 the holder's
        // release finds nothing and gives 0, otherwise it gives 1. The release by the second
        // request below is the reverse.
        EXPECT_EQ(fm_release(holder), r.ok ? 0 : 1) << r.name;
        b->flags = 0;
        EXPECT_EQ(fm_release(b), r.ok) << r.name;
        fm_detach(b);
        fm_detach(holder);
    }
}

TEST_F(RecordOps, ReadNextPassesOverHeldRecordsInARange) {
    File file;
    ASSERT_NE(file.a, nullptr);
    put_sample(file.a);
    arb* holder = attach(file.a, nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(read_key(holder, "AAAA", AF_EXACT | AF_HOLD), 1);
    // Key 1 "XXXX" is held by AAAA, CAAA and DDDD.  Reading its duplicates
    // with holds through a range on key 0 from B passes over AAAA, which
    // another stream holds, without taking that hold.
    Range range("B", "");
    arb* b = attach(file.a, &range.c);
    ASSERT_NE(b, nullptr);
    // Positions on key 1, where AAAA is the first duplicate, so the scan has to meet the held
    // record before it reaches CAAA.
    ASSERT_EQ(start_key(b, "XXXX", 0, 1), 1);
    EXPECT_EQ(scan(b, AF_EXACT | AF_EXPLICIT_KEY | AF_HOLD), (keys{"CAAA", "DDDD"}));
    // The holder still holds AAAA.
    holder->flags = 0;
    // A release that returns 1 shows that the hold is still the holder's.
    EXPECT_EQ(fm_release(holder), 1);
    fm_detach(b);
    fm_detach(holder);
}

// ---------------------------------------------------------------------------
// Variable-length records and the prototype images.
// ---------------------------------------------------------------------------

// Puts an image into the prototype file, as fm_cache keeps it.
uint8_t* seed_image(const char* ap, const char* ver, const char* name, uint8_t kind, const std::string& image) {
    // Builds one block as the prototype file stores it: application in bytes 0-2, version in 3-4,
    // file name in 5-12, kind in 13, image length in 14-15, reference count in 16-17, and the
    // image from byte 18. ap, ver and name must have at least 3, 2 and 8 characters.
    mm_pool* pool = mm_find_pool(" FM        ", com->sess_scope);
    auto* blk = static_cast<uint8_t*>(mm_alloc(pool, 18 + image.size()));
    std::memcpy(blk, ap, 3);
    std::memcpy(blk + 3, ver, 2);
    std::memcpy(blk + 5, name, 8);
    blk[13] = kind;
    put_u16(blk, 14, static_cast<uint16_t>(image.size()));
    // The count starts at 1, the seed's own reference, so the image stays cached after a file that
    // used it has closed.
    put_u16(blk, 16, 1);
    std::memcpy(blk + 18, image.data(), image.size());
    fm_proto_req->rec = blk;
    // AF_FAST writes by reference, so the block itself becomes the record. The caller must not
    // free it, and the returned address is the one that fm_cache hands out later.
    fm_proto_req->flags = AF_FAST;
    EXPECT_EQ(fm_write(fm_proto_req), 1) << fm_proto_req->status;
    return blk + 18;
}

// The reference count of a cached image, or -1 when it is not cached.
int image_refs(const char* ap, const char* ver, const char* name, uint8_t kind) {
    // The key is the first 14 bytes of the cached block: application, version, file name and kind.
    uint8_t key[14];
    std::memcpy(key, ap, 3);
    std::memcpy(key + 3, ver, 2);
    std::memcpy(key + 5, name, 8);
    key[13] = kind;
    fm_proto_req->key = key;
    fm_proto_req->key_len = 14;
    fm_proto_req->key_no = 0;
    // By reference the request needs no buffer: the read points it at the cached block, where the
    // count is read in place.
    fm_proto_req->flags = AF_EXACT | AF_EXPLICIT_KEY | AF_FAST;
    if (!fm_read(fm_proto_req))
        return -1;
    return get_u16(fm_proto_req->rec, 16);
}

// The characters from byte 4 on are all different, so padding taken from a wrong offset would
// show. The first four bytes are where key 0 stands.
const std::string proto_image = "....pqrstuvwxyz01234";  // 20 bytes

TEST_F(RecordOps, VariableRecordsAreTrimmedAndPadded) {
    ASSERT_NE(fm_proto_req, nullptr);
    // The image has to be cached before the file is created, because the prototype is attached to
    // the file at that point.
    seed_image("ABC", "01", "VARF    ", 2, proto_image);
    File file("VARF    ", 1);
    ASSERT_NE(file.a, nullptr);
    ASSERT_NE(fm_cur_pfb(file.a)->proto, nullptr);
    EXPECT_EQ(fm_cur_pfb(file.a)->min_len, 10);  // the end of key 2
    // One reference is the seed's, the other belongs to the open file.
    EXPECT_EQ(image_refs("ABC", "01", "VARF    ", 2), 2);
    // Trimming works from the end: bytes equal to the prototype are dropped, but not below the
    // minimum length. An exclamation mark at offset 11 stores 12 bytes, one at offset 19 stores
    // 20, and differences at offsets 4 to 9 alone store the minimum of 10. A length given by the
    // caller is taken as it stands.
    struct Row {
        const char* name;
        std::string rec;      // the record written
        uint16_t data_len;    // given by the caller, 0 none
        uint16_t buf_len;     // the caller's buffer
        uint16_t stored;      // the length stored
    } rows[] = {
        {"equal to the prototype: the minimum length", "AAAA" + proto_image.substr(4), 0, REC, 10},
        {"differs in its 12th byte", "BBBB" + proto_image.substr(4, 7) + "!" + proto_image.substr(12), 0, REC, 12},
        {"differs in its last byte", "CCCC" + proto_image.substr(4, 15) + "!", 0, REC, 20},
        {"differs before the key end only", "DDDD!!!!!!" + proto_image.substr(10), 0, REC, 10},
        {"a given data length is kept", "EEEE" + proto_image.substr(4), 15, REC, 15},
        {"a shorter buffer", "FFFF" + std::string("XXXXXXXX") + proto_image.substr(12), 0, 12, 12},
        {"blanks are not the prototype", "GGGG" + std::string(16, ' '), 0, REC, 20},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(r.rec.size(), REC) << r.name;
        bytes w = text(r.rec);
        arb* a = file.a;
        a->rec = w.data();
        a->rec_len = r.buf_len;
        a->data_len = r.data_len;
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << r.name << ": " << a->status;
        // The stored length must not appear in the request after the write, or the next write
        // would take it for a length given by the caller.
        EXPECT_EQ(a->data_len, r.data_len) << r.name;
        // Read back into a buffer of the same size: the stored length, and
        // the rest padded from the prototype.
        auto rb = std::make_unique<uint8_t[]>(r.buf_len);
        // Bytes that the read neither delivers nor pads would keep the fill character and fail the
        // comparison.
        std::memset(rb.get(), '#', r.buf_len);
        a->rec = rb.get();
        a->rec_len = r.buf_len;
        keybuf = r.rec.substr(0, 4);
        a->key = reinterpret_cast<uint8_t*>(keybuf.data());
        a->key_len = 4;
        a->key_no = 0;
        a->flags = AF_EXACT | AF_EXPLICIT_KEY;
        ASSERT_EQ(fm_read(a), 1) << r.name;
        EXPECT_EQ(a->data_len, r.stored) << r.name;
        std::string want = r.rec.substr(0, r.stored);
        // Padding continues at the same offset in the prototype and ends with the caller's buffer:
        // with 12 bytes stored and room for 20, offsets 12 to 19 are added. With a 12-byte buffer
        // and 12 bytes stored there is nothing to add.
        if (r.stored < r.buf_len)
            want += proto_image.substr(r.stored, r.buf_len - r.stored);
        EXPECT_EQ(str(rb.get(), r.buf_len), want) << r.name;
        // By reference nothing is padded: the stored record itself.
        a->flags = AF_EXACT | AF_EXPLICIT_KEY | AF_FAST;
        ASSERT_EQ(fm_read(a), 1) << r.name;
        EXPECT_EQ(a->data_len, r.stored) << r.name;
        EXPECT_EQ(str(a->rec, r.stored), r.rec.substr(0, r.stored)) << r.name;
    }
    // A rewrite is trimmed too.
    bytes w = text("AAAA" + proto_image.substr(4, 10) + "?" + proto_image.substr(15));
    // The last read was by reference and left the request pointing at the stored record, so it
    // gets a buffer back before it reads again.
    file.a->rec = buf;
    file.a->rec_len = REC;
    ASSERT_EQ(read_key(file.a, "AAAA", AF_EXACT | AF_HOLD), 1);
    std::memcpy(buf, w.data(), REC);
    // The read before set the data length to the stored 10. Left there, it would count as given by
    // the caller and the rewrite would not work out a new length.
    file.a->data_len = 0;
    file.a->flags = 0;
    ASSERT_EQ(fm_rewrite(file.a), 1) << file.a->status;
    EXPECT_EQ(file.a->data_len, 0);
    ASSERT_EQ(read_key(file.a, "AAAA", AF_EXACT), 1);
    // The question mark stands at offset 14 and the rest equals the prototype, so 15 bytes are
    // kept.
    EXPECT_EQ(file.a->data_len, 15);
    // Read next pads as well.
    std::memset(buf, '#', sizeof buf);
    file.a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(file.a), 1);
    file.a->flags = 0;
    ASSERT_EQ(fm_rdnxt(file.a), 1);
    EXPECT_EQ(str(buf, REC), str(w.data(), REC));
    // The image goes back when the file closes.
    EXPECT_EQ(FM_CLOSE(file.a, 0), 1);
    // Closing gives back the file's reference, and the one from the seed remains.
    EXPECT_EQ(image_refs("ABC", "01", "VARF    ", 2), 1);
}

TEST_F(RecordOps, VariableRecordsWithoutPrototypeLoseTrailingZeros) {
    File file("VARZ    ", 1);
    ASSERT_NE(file.a, nullptr);
    // No image was cached under this name, so the file opens without a prototype and the trimming
    // goes by zero bytes.
    ASSERT_EQ(fm_cur_pfb(file.a)->proto, nullptr);
    // The minimum length applies here too: a record that is zero from byte 4 on is stored with 10
    // bytes, up to the end of key 2, and not with 4.
    struct Row {
        const char* name;
        bytes rec;
        uint16_t stored;
    } rows[] = {
        {"trailing zeros", [] { bytes b(REC, 0); std::memcpy(b.data(), "AAAAXXXX11ab", 12); return b; }(), 12},
        {"all zero after the key", [] { bytes b(REC, 0); std::memcpy(b.data(), "BBBB", 4); return b; }(), 10},
        {"no zeros", text("CCCCXXXX11abcdefghij"), 20},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(r.rec.size(), REC) << r.name;
        ASSERT_EQ(put(file.a, r.rec), 1) << r.name;
        std::memset(buf, '#', sizeof buf);
        file.a->rec = buf;
        ASSERT_EQ(read_key(file.a, str(r.rec.data(), 4), AF_EXACT), 1) << r.name;
        EXPECT_EQ(file.a->data_len, r.stored) << r.name;
        // Without a prototype nothing is padded.
        EXPECT_EQ(str(buf, r.stored), str(r.rec.data(), r.stored)) << r.name;
        if (r.stored < REC) {
            // The first byte behind the stored length still has the fill character, so the read
            // left the rest of the buffer alone.
            EXPECT_EQ(buf[r.stored], '#') << r.name;
        }
    }
}

TEST_F(RecordOps, CachedImages) {
    ASSERT_NE(fm_proto_req, nullptr);
    uint8_t* seeded = seed_image("ABC", "01", "IMG     ", 1, std::string(12, 'i'));
    // The image is 12 bytes long and is handed out for a record length of exactly 12. An optional
    // open gets none even when the length fits.
    struct Row {
        const char* name;
        const char* file;
        uint16_t rec_len;
        uint32_t open_flags;
        bool found;
    } rows[] = {
        {"cached", "IMG     ", 12, 0, true},
        {"cached with another length", "IMG     ", 13, 0, false},
        {"optional: no image", "IMG     ", 12, OF_OPTIONAL, false},
    };
    for (const Row& r : rows) {
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, r.rec_len, 0, nullptr, 0);
        INIT_FILE_ID(&f, "   ", "ABC", "01", r.file, 1);
        f.open_flags = r.open_flags;
        // A status that no row expects, so the 0 of the optional row is seen to be set by
        // fm_cache.
        f.status = 99;
        uint8_t* img = fm_cache(&f, 1);
        if (r.found) {
            EXPECT_EQ(img, seeded) << r.name;
        } else {
            EXPECT_EQ(img, nullptr) << r.name;
        }
        if (r.open_flags & OF_OPTIONAL) {
            EXPECT_EQ(f.status, 0u) << r.name;
        }
    }
    // Only the first row took a reference, on top of the seed's: 1 + 1 = 2. The two refused rows
    // took none.
    EXPECT_EQ(image_refs("ABC", "01", "IMG     ", 1), 2);
    // fm_uncache takes the image's address and not the block's, and gives back one reference at a
    // time. When the last one goes, the image leaves the cache.
    EXPECT_EQ(fm_uncache(seeded), 1);
    EXPECT_EQ(image_refs("ABC", "01", "IMG     ", 1), 1);
    EXPECT_EQ(fm_uncache(seeded), 1);
    EXPECT_EQ(image_refs("ABC", "01", "IMG     ", 1), -1);
}

TEST_F(RecordOps, NoImageWithoutAnInitialFile) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 30, 1, nullptr, 0);
    INIT_FILE_ID(&f, "   ", "ABC", "01", "NOINIT  ", 1);
    f.status = 0;
    uint8_t* img = nullptr;
    // The INITIAL file of the application cannot be opened: its status.
    for (int i = 0; i < 2; ++i) {
        // Asked twice, so that the first failure leaves nothing behind that would change the
        // second answer. Neither attempt may be reported, as an absent INITIAL file is an ordinary
        // case here.
        const std::string out = vt::reports([&] { img = fm_cache(&f, 2); });
        EXPECT_EQ(img, nullptr) << i;
        EXPECT_EQ(f.status, FM_ST_NOT_FOUND) << i;
        EXPECT_EQ(out, "") << i;
    }
}

// VORN_ALLOW_OPT_ZERO is read once, so each setting runs in a fresh run of
// this test program.  The child's side: the engine started on the
// installation VORNPATH names, the image of a file whose application
// version has no INITIAL file asked for, and the status printed.
TEST(AllowOptZeroChild, DISABLED_Report) {
    // The DISABLED_ prefix keeps this out of ordinary runs of the test program; the parent test
    // below runs it by name with --gtest_also_run_disabled_tests.
    vt::engine_init();
    com->detached = 1;
    // ABC is not a built-in application and 0SA is, so one run shows both sides of the rule.
    for (const char* ap : {"ABC", "0SA"}) {
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, 30, 1, nullptr, 0);
        INIT_FILE_ID(&f, "   ", ap, "01", "NOINIT  ", 1);
        f.status = 0;
        const uint8_t* img = fm_cache(&f, 2);
        // Each line starts with the application name, by which the parent picks it out of the test
        // framework's own output.
        std::printf("%s %s %u\n", ap, img == nullptr ? "none" : "image", static_cast<unsigned>(f.status));
    }
}

// Without the switch the INITIAL file is opened as optional: an application
// version without one simply has no image (200340).  With it (any value)
// the INITIAL file of an application that is not built in is opened as a
// required design file, which needs its system-directory entry (200490
// here); a built-in application's stays optional.
TEST(AllowOptZero, TheInitialFileOfAnApplicationBecomesRequired) {
    vt::TempDir src, inst;
    // The system directory gets entries for three files of 0SA and none for an INITIAL file, so a
    // required open of ABC's INITIAL file has no entry to find.
    vt::write_file(src.file("SYSDIR.rec"), "file SYSDIR\n"
                                            "record\nap 0SA\nname SYSDFLT\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                                            "record\nap 0SA\nname APPL\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                                            "record\nap 0SA\nname DATABASE\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n");
    vt::write_file(src.file("APPL.rec"), "file APPL\nrecord\nap ABC\nver 01\n");
    vt::RunOptions load;
    // The installation directory comes first, then the record files to load into it.
    load.args = {inst.path(), src.file("SYSDIR.rec"), src.file("APPL.rec")};
    vt::RunResult loaded = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", load);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
    struct Row {
        const char* name;
        // No value removes the variable from the child's environment, whereas an empty string sets
        // it to nothing; the latter still counts as set.
        std::optional<std::string> value;
        const char* out;
    } rows[] = {
        {"unset", std::nullopt, "ABC none 200340\n0SA none 200340\n"},
        {"set", "1", "ABC none 200490\n0SA none 200340\n"},
        {"set to nothing", "", "ABC none 200490\n0SA none 200340\n"},
    };
    for (const Row& r : rows) {
        vt::RunOptions o;
        o.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=AllowOptZeroChild.DISABLED_Report"};
        o.env["VORNPATH"] = inst.path();
        o.env["VORN_ALLOW_OPT_ZERO"] = r.value;
        // On Linux this path is the running program itself, so the child is the same test program
        // and no path to it has to be known.
        vt::RunResult res = vt::run_program("/proc/self/exe", o);
        ASSERT_EQ(res.exit_code, 0) << r.name << "\n" << res.out << res.err;
        std::string lines;
        std::size_t at = 0;
        // Goes through the output line by line and keeps the lines of the two applications. Text
        // after the last newline is not looked at.
        for (std::size_t nl; (nl = res.out.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::string line = res.out.substr(at, nl + 1 - at);
            if (line.rfind("ABC ", 0) == 0 || line.rfind("0SA ", 0) == 0)
                lines += line;
        }
        EXPECT_EQ(lines, r.out) << r.name;
    }
}

// ---------------------------------------------------------------------------
// A random walk against a model.
// ---------------------------------------------------------------------------

// The file beside a std::map: writes, deletes, scans of random key ranges
// (sometimes with a constraint set behind them), reads inside them, exact
// read next over the duplicates of key 1, and scans that delete as they go.
// Fixed seeds; the failing one is named in the message.
class RandomWalk : public RecordOps {
protected:
    // The part of a record that the model has to know besides key 0, which is the map's key.
    struct Entry {
        std::string k1;
        uint32_t seq;  // write order: duplicates of key 1 stand in it
    };
    void walk(unsigned seed);
};

TEST_F(RandomWalk, RangesAgainstAModel) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        walk(seed);
        // An ASSERT inside walk leaves walk only, so the loop has to ask whether one failed before
        // it goes on to the next seed.
        if (HasFatalFailure())
            return;
        // Each walk creates a file of the same name and expects it empty, so the engine starts
        // afresh between seeds.
        vt::engine_init();
    }
}

void RandomWalk::walk(unsigned seed) {
    // Each of 300 steps draws a number from 0 to 11: 0-3 write a record, 4 deletes one, 5 reads
    // the duplicates of a key 1, 6-7 scan a range, 8 scans it while deleting, 9 reads generically
    // in it and 10-11 read exactly. The model is changed along with the file, and each answer is
    // worked out from the model.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Gives a number from 0 to n - 1; n must be above 0. The plain remainder is used because the
    // sequence of mt19937 is fixed by the standard, so a seed repeats the same walk with other
    // libraries too.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Four letters only, so values meet often: there are 256 keys of length 4 and 16 values for
    // key 1, which brings repeated writes, duplicates and range bounds that hit records.
    auto rand_key = [&](std::size_t len) {
        std::string k;
        for (std::size_t i = 0; i < len; ++i)
            k += static_cast<char>('A' + pick(4));
        return k;
    };
    File file;
    ASSERT_NE(file.a, nullptr);
    std::map<std::string, Entry> model;  // key 0 -> key 1 and write order
    uint32_t seq = 0;

    for (int step = 0; step < 300; ++step) {
        const std::string at_step = "step " + std::to_string(step);
        const int op = pick(12);
        if (op < 4) {
            const std::string k0 = rand_key(4), k1 = rand_key(2) + "..";
            const int ok = put(file.a, rec_of(k0, k1));
            // A key 0 that is already in the file must be refused, and the model then stays as it
            // was, with the old key 1 and the old write order.
            ASSERT_EQ(ok, model.count(k0) ? 0 : 1) << at_step << " write " << k0;
            if (ok)
                model[k0] = Entry{k1, seq++};
            continue;
        }
        if (op == 4) {
            // Besides having nothing to delete, an empty model would make pick divide by 0.
            if (model.empty())
                continue;
            auto it = model.begin();
            std::advance(it, pick(static_cast<int>(model.size())));
            // The writes leave the request pointing at put's local copy, so it gets the fixture's
            // buffer before the read.
            file.a->rec = buf;
            ASSERT_EQ(read_key(file.a, it->first, AF_EXACT | AF_HOLD), 1) << at_step;
            ASSERT_EQ(fm_del(file.a), 1) << at_step;
            model.erase(it);
            continue;
        }
        if (op == 5) {
            // The duplicates of a key 1, in write order.
            const std::string k1 = rand_key(2) + "..";
            // Keyed by write order, so that going through the map gives the order in which
            // duplicates of key 1 are delivered, which need not be the order of key 0.
            std::map<uint32_t, std::string> dups;
            for (const auto& [k0, e] : model)
                if (e.k1 == k1)
                    dups[e.seq] = k0;
            keys expected;
            for (const auto& d : dups)
                expected.push_back(d.second);
            arb* b = attach(file.a, nullptr);
            ASSERT_NE(b, nullptr);
            // The start must succeed even when no record has this key, since fail-if-none is not
            // set; the scan that follows then delivers nothing.
            ASSERT_EQ(start_key(b, k1, 0, 1), 1) << at_step;
            EXPECT_EQ(scan(b, AF_EXACT | AF_EXPLICIT_KEY | AF_HOLD), expected) << at_step << " duplicates of " << k1;
            EXPECT_EQ(b->status, FM_ST_NO_RECORD) << at_step;
            b->flags = 0;
            EXPECT_EQ(fm_release(b), 0) << at_step << ": a hold was left";
            fm_detach(b);
            continue;
        }
        // A random key range on key 0, sometimes with a constraint set on
        // key 1 behind it.
        const std::string start = pick(4) == 0 ? "" : rand_key(1 + pick(4));
        // One time in four a side is left open; otherwise the key has 1 to 4 characters, so
        // partial bounds come up as often as full ones.
        const std::string end = pick(4) == 0 ? "" : rand_key(1 + pick(4));
        const uint32_t sflags = (pick(3) == 0 ? 0x10u : 0u) | (pick(5) == 0 ? 0x8u : 0u);
        const uint32_t eflags = pick(3) == 0 ? 0x10u : 0u;
        Range range(start, end, sflags, eflags);
        const bool with_constraint = pick(3) == 0;
        const std::string k1 = rand_key(2) + "..";
        auto cs = constraint(k1, {{2, 4, 4}});
        // Hung behind the range in the same chain, the set limits the request as well, so a record
        // has to satisfy both.
        if (with_constraint)
            range.c.next = &cs->c;
        // Starts and ends are compared over their own length; a prefix start
        // drops the end key and bounds the range itself.
        const bool prefix = (sflags & 0x8) && !start.empty();
        auto in_range = [&](const std::string& k0, const Entry& e) {
            if (!start.empty()) {
                // Only the leading characters, as many as the start has, are compared. With the
                // start B and 0x10, BAAA compares equal and is excluded, so the whole of B falls
                // out and not just one key.
                const int c = k0.compare(0, start.size(), start);
                if (c < 0 || (c == 0 && (sflags & 0x10)))
                    return false;
                if (prefix && c != 0)
                    return false;
            }
            // The end key is dropped by the flag alone, even when the start is empty and there is
            // no prefix to bound the range.
            if (!end.empty() && !(sflags & 0x8)) {
                const int c = k0.compare(0, end.size(), end);
                if (c > 0 || (c == 0 && (eflags & 0x10)))
                    return false;
            }
            return !with_constraint || e.k1 == k1;
        };
        keys expected;
        // The map runs in byte order of key 0, which is the order of a read next on that key, so
        // the list can be compared as it stands.
        for (const auto& [k0, e] : model)
            if (in_range(k0, e))
                expected.push_back(k0);
        arb* b = attach(file.a, &range.c);
        ASSERT_NE(b, nullptr);
        const std::string desc = at_step + " range [" + start + "," + end + "] sflags " + std::to_string(sflags) +
                                 " eflags " + std::to_string(eflags) +
                                 (with_constraint ? " key 1 = " + k1 : std::string());
        if (op < 8) {
            EXPECT_EQ(scan(b), expected) << desc;
            b->flags = 0;
            // One more read after the end must fail as well and not begin the range again.
            EXPECT_EQ(fm_rdnxt(b), 0) << desc;
        } else if (op == 8) {
            // A scan that deletes every other record it delivers still
            // delivers every record of the range.
            keys got;
            for (int guard = 0; guard < 300; ++guard) {
                // The hold is asked for on each record, because the delete below works on the
                // record just read.
                b->flags = AF_HOLD;
                if (!fm_rdnxt(b))
                    break;
                got.push_back(str(buf, 4));
                // Deletes the second, fourth and further even records. expected was worked out
                // before the scan, so it still lists the deleted ones, and a scan that lost its
                // place after a delete would come out short.
                if (got.size() % 2 == 0) {
                    ASSERT_EQ(fm_del(b), 1) << desc;
                    model.erase(got.back());
                }
            }
            EXPECT_EQ(got, expected) << desc << " deleting";
            EXPECT_EQ(b->status, FM_ST_NO_RECORD) << desc;
        } else {
            // A generic read at a random key delivers the first record of the
            // range at or after it; an exact read needs the key itself.
            const std::string at = rand_key(4);
            const bool exact = op >= 10;
            std::string want;
            // Stops at the first record of the range at or after the key. With ABCA and BDDD in
            // the range and the key ACAA, a generic read wants BDDD and an exact read wants
            // nothing, which an empty want stands for.
            for (const std::string& k : expected)
                if (k >= at) {
                    if (!exact || k == at)
                        want = k;
                    break;
                }
            // A key below a prefix start finds nothing.
            if (prefix && at.compare(0, start.size(), start) < 0)
                want.clear();
            const int ok = read_key(b, at, exact ? uint32_t{AF_EXACT} : uint32_t{0});
            EXPECT_EQ(ok, want.empty() ? 0 : 1) << desc << " read " << at << (exact ? " exact" : "");
            // When the read and the model disagree the line above has already failed, and there is
            // no record to compare further.
            if (ok && !want.empty()) {
                EXPECT_EQ(str(buf, 4), want) << desc << " read " << at;
                // Read next goes on inside the range.
                keys rest;
                // The step forward stands in the loop condition, so the record just read is left
                // out. want was taken from expected, so the search finds it and the step does not
                // go past the end.
                for (auto it = std::find(expected.begin(), expected.end(), want); ++it != expected.end();)
                    rest.push_back(*it);
                EXPECT_EQ(scan(b), rest) << desc << " after " << at;
            }
            if (!ok) {
                // An exact read that fails must name the key as not found; a generic one may also
                // say that there is no record.
                EXPECT_TRUE(b->status == FM_ST_NO_KEY || (!exact && b->status == FM_ST_NO_RECORD))
                    << desc << " read " << at << ": " << b->status;
            }
        }
        fm_detach(b);
    }
}

// ---------------------------------------------------------------------------
// File-manager wrappers of the record operations.  No file is open, so the
// reads themselves fail; what the wrappers leave in the request shows.
// ---------------------------------------------------------------------------

class WrapperTest : public testing::Test {
protected:
    void SetUp() override { vt::engine_init(); }
};

TEST_F(WrapperTest, FastReadsForceTheFastBit) {
    // want is the caller's flags with 0x100 added: 0x40 becomes 0x140, and 0x104, which has the
    // bit already, stays as it is.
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
        // Old bits that no row asks for. They must be gone afterwards, which shows that the
        // wrapper sets the flags and does not add to them.
        a.flags = 0xFF000000;
        EXPECT_EQ(r.fn(&a, r.flags), nullptr) << r.name << ": no file is open";
        EXPECT_EQ(a.flags, r.want) << r.name;
    }
}

TEST_F(WrapperTest, ReadByRecordNumber) {
    uint8_t buf[16];
    arb a;
    a.rec = buf;
    // The bit set here must not survive: the wrapper replaces the flags with the one for reading
    // by record number.
    a.flags = 0x100;
    EXPECT_EQ(FM_READ_RECNO(&a, 17), nullptr);
    // The number is put into the request before the read fails, so it can be checked without a
    // file.
    EXPECT_EQ(a.rec_no, 17u);
    EXPECT_EQ(a.flags, 0x40000u) << "by record number only";
}

TEST_F(WrapperTest, ProtoFullPointsTheRequestAtTheBuffer) {
    uint8_t buf[16];
    uint8_t other[4];
    arb a;
    // Both fields start with values that the call has to overwrite. An old key_end in particular
    // would point into a buffer that has nothing to do with the new record.
    a.key_end = other;
    a.key_no = 9;
    PROTO_FULL(&a, 2, buf);
    EXPECT_EQ(a.rec, buf);
    EXPECT_EQ(a.key_no, 2);
    EXPECT_EQ(a.key_end, nullptr);
}

}  // namespace
