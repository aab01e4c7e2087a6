// In-memory indexed files: keys and duplicates, reading in key and
// record-id order, holds, streams moved along under inserts, deletes and
// re-keyed records, the deferred index, FAST access, variable-length
// records, save and load, the index dump, and a model-based random test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/fm.h"
#include "files/mmfile.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "tests/support/test_support.h"

namespace {

using vt::reports;

// Records of the test files: bytes 0-3 key 0, bytes 4-5 key 1, the rest data.
constexpr uint16_t REC = 16;

// Pads or cuts the parts to their fields, so the result is exactly REC bytes whatever the lengths
// passed in. rec_of("A1", "5", "xy") gives "A1  5 xy........": bytes 0-3 "A1  ", bytes 4-5 "5 ",
// then the data and dots for the rest.
std::string rec_of(const std::string& k0, const std::string& k1, const std::string& data = "") {
    std::string r(REC, '.');
    r.replace(0, 4, (k0 + "    ").substr(0, 4));
    r.replace(4, 2, (k1 + "  ").substr(0, 2));
    // Both the replaced length and the inserted text are cut at REC - 6 = 10 bytes, so the
    // replacement is one for one and the record keeps its length. Without data the dots stay.
    if (!data.empty())
        r.replace(6, std::min<std::size_t>(data.size(), REC - 6), data.substr(0, REC - 6));
    return r;
}

// A memory file of application "MMT": key 0 unique on bytes 0-3, key 1 on
// bytes 4-5 (duplicates unless told otherwise).
struct MemFile {
    fdb f;
    kdb k[3];
    sdb s[3];
    // The defaults give a file whose key 1 accepts duplicates and ascends. Passing 0 for k1_flags
    // makes key 1 unique too, and '-' for k1_seg_order turns key 1 round to highest first. Names
    // are passed with blanks up to 8 characters. The key and segment descriptors are handed over
    // by address, and the tests keep the MemFile in scope while they use the file.
    explicit MemFile(const char* name = "MEMFILE ", uint8_t k1_flags = KF_DUPS, uint8_t k0_flags = 0,
                     uint8_t k1_seg_order = ' ') {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        init_sdb_func(&s[1], 2, 4, 2, 1, k1_seg_order);
        INIT_KDB(&k[0], 0, '+', k0_flags, &s[0], 1);
        INIT_KDB(&k[1], 1, '+', k1_flags, &s[1], 1);
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, k, 2);
        INIT_FILE_ID(&f, "   ", "MMT", "01", name, 1);
    }
};

// Returns the request that FM_CREATE leaves in the file descriptor, or nullptr after recording a
// failure, which is why callers assert on the result before using it. A scope of 0 stands for the
// session's own scope; the hint becomes the number of entries in an index block.
arb* create(MemFile& m, uint32_t hint = 0, uint32_t scope = 0) {
    if (scope == 0)
        scope = com->sess_scope;
    // From the descriptor's own open flags just OF_TEMP is passed on; the scoped files set it
    // before they call create.
    if (FM_CREATE(&m.f, scope, hint, OF_KEEP_OPEN | (m.f.open_flags & OF_TEMP), 15, 15) != 1) {
        ADD_FAILURE() << "create failed with " << m.f.status;
        return nullptr;
    }
    return m.f.req;
}

// The stream the request is working on now. Tests that bypass the file manager need it, because
// the driver's slots take the request and its stream as a pair.
strm* cur(arb* a) { return fm_sarb(a)->cur; }
// The address of the driver's block for the whole file, the handle that the dump, info and
// liveness functions take. It is reached through the request's stream, so a test that wants it
// after a close has to fetch it beforehand.
const void* mfb_of(arb* a) { return reinterpret_cast<const void*>(cur(a)->file->phys->ident_addr); }

// A record id area is 12 bytes long and its first 4 hold the record's number. Returns 0 when the
// request has no such area; the numbers handed out start at 1, so 0 cannot be mistaken for a
// record.
uint32_t rec_id_of(const arb* a) {
    uint32_t id = 0;
    if (a->rec_id_area != nullptr && a->rec_id_len >= 4)
        std::memcpy(&id, a->rec_id_area, 4);
    return id;
}

// Writes a copy of rec and returns what fm_write returned, 1 for success. The buffer dies with the
// call, so AF_FAST must not be passed here: such a write keeps the caller's buffer as the stored
// record instead of copying it.
int put(arb* a, const std::string& rec, uint32_t flags = 0) {
    std::vector<uint8_t> buf(rec.begin(), rec.end());
    a->rec = buf.data();
    a->rec_len = static_cast<uint16_t>(buf.size());
    // A length of 0 leaves it to the driver to work out how much of a variable-length record to
    // store. A value left over from an earlier read would be taken as the caller's own length.
    a->data_len = 0;
    a->flags = flags;
    int ok = fm_write(a);
    // buf ends with this function, so the request must not go on pointing at it.
    a->rec = nullptr;
    return ok;
}

// The outcome of one read, copied out of the request so that later calls cannot change it. rec
// stays empty when no record was delivered, and key0() is then "", so a comparison with an
// expected key fails normally instead of throwing.
struct Got {
    int ok = 0;
    uint32_t status = 0;
    std::string rec;
    std::string key0() const { return rec.substr(0, 4); }
};

Got got_of(arb* a, int ok, uint8_t* buf) {
    Got g;
    g.ok = ok;
    g.status = a->status;
    // A read refused because another stream holds the record still delivers its bytes, so the
    // record is kept for FM_ST_HELD as well as for success.
    if (ok || a->status == FM_ST_HELD)
        g.rec.assign(reinterpret_cast<char*>(buf), REC);
    a->rec = nullptr;
    return g;
}

// Reads the record after the request's position. A key_no of 255 asks for record-id order instead
// of a key's order. Add AF_HOLD to the flags when the record is to be deleted or rewritten
// afterwards.
Got next(arb* a, uint8_t key_no, uint32_t flags = 0) {
    static uint8_t buf[REC];
    // The buffer is static and used again by the next call, so it is cleared to keep an earlier
    // record's bytes from passing as a new delivery.
    std::memset(buf, 0, REC);
    a->rec = buf;
    a->rec_len = REC;
    a->key_no = key_no;
    a->flags = flags;
    return got_of(a, fm_rdnxt(a), buf);
}

// A read of the record with an explicit key.
Got read_key(arb* a, uint8_t key_no, const std::string& key, uint32_t flags = AF_EXACT) {
    // Both buffers are static because the request still points at the key after the function has
    // returned. The key buffer takes 8 bytes, enough for the 4-byte and 2-byte keys of these
    // files; a shorter key than the file's is a partial key and is compared over its own length.
    static uint8_t buf[REC];
    static uint8_t kbuf[8];
    std::memset(buf, 0, REC);
    std::memcpy(kbuf, key.data(), key.size());
    a->rec = buf;
    a->rec_len = REC;
    a->key_no = key_no;
    a->key = kbuf;
    a->key_len = static_cast<uint16_t>(key.size());
    // AF_EXPLICIT_KEY makes the driver take the key from key and key_len. Without it the key is
    // taken from the record buffer, up to key_end when that is set, as ExactReads shows.
    a->flags = flags | AF_EXPLICIT_KEY;
    return got_of(a, fm_read(a), buf);
}

// Positions the stream without delivering a record; the next read then starts from there. With no
// flags it stands at the first key equal to or above the one given, with AF_AFTER at the first key
// above it.
int start_key(arb* a, uint8_t key_no, const std::string& key, uint32_t flags = 0) {
    static uint8_t kbuf[8];
    std::memcpy(kbuf, key.data(), key.size());
    a->key_no = key_no;
    a->key = kbuf;
    a->key_len = static_cast<uint16_t>(key.size());
    a->flags = flags | AF_EXPLICIT_KEY;
    return fm_start(a);
}

// Positions before the first record, which needs no key value. The start succeeds on an empty file
// too; the read that follows reports the end.
int start_first(arb* a, uint8_t key_no) {
    a->key_no = key_no;
    a->flags = AF_FIRST;
    return fm_start(a);
}

// Every record in the order of a key, by its first key.
std::vector<std::string> walk(arb* a, uint8_t key_no) {
    std::vector<std::string> out;
    // The walk has its own start, so it moves the request away from wherever it stood. EXPECT is
    // used because googletest's ASSERT macros can return only from functions without a result.
    EXPECT_EQ(start_first(a, key_no), 1);
    for (;;) {
        Got g = next(a, key_no);
        if (!g.ok) {
            // The walk has to finish by reaching the end. Another failure in the middle would also
            // stop the loop, and without this check it would look like a short file.
            EXPECT_EQ(g.status, FM_ST_NO_RECORD);
            break;
        }
        out.push_back(g.key0());
    }
    return out;
}

// Turns a walk into one string such as "AAAA,BBBB", so an expected order can be written as one
// literal and a mismatch is readable. An empty file gives "".
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v)
        s += (s.empty() ? "" : ",") + e;
    return s;
}

// The index dump, parsed.
struct DumpKey {
    int key_no = -1;
    int count = -1;
    // block_nos[i] is the number printed for blocks[i]; dump() appends to both together, so the
    // two vectors have the same length.
    std::vector<int> block_nos;
    std::vector<std::vector<int>> blocks;  // record ids per index block
    // Joins the blocks in the order printed, which gives the record ids in key order. Blocks of
    // {2, 1} and {3} give 2, 1, 3.
    std::vector<int> ids() const {
        std::vector<int> all;
        for (const auto& b : blocks)
            all.insert(all.end(), b.begin(), b.end());
        return all;
    }
};
// k follows the order in which the dump prints the keys, so k[0] is key 0. Numbers a line did not
// supply stay at -1.
struct Dump {
    std::string text;
    std::string name;
    int per_block = -1;
    int keys = -1;
    std::vector<DumpKey> k;
};

Dump dump(const void* mfb) {
    Dump d;
    // mm_dump_mfb prints to standard output, so the output is captured around the call and then
    // read back line by line. Nothing else may start a capture in between, since googletest allows
    // one at a time.
    testing::internal::CaptureStdout();
    mm_dump_mfb(mfb);
    d.text = testing::internal::GetCapturedStdout();
    std::istringstream in(d.text);
    std::string line;
    while (std::getline(in, line)) {
        // %3c and %8c copy characters without ending the string. The arrays are one byte longer
        // than that and start as zeros, which supplies the terminator.
        char a[4] = {}, b[9] = {};
        int n1 = 0, n2 = 0, n3 = 0;
        unsigned x1 = 0, x2 = 0;
        // sscanf returns the number of fields it filled, so a line counts as a file heading, key
        // heading, block heading or entry just when its whole pattern matched. Lines that match
        // none, such as rulers and column titles, are passed over.
        if (std::sscanf(line.c_str(), "Memory File:  %3c %8c    Ptr's / MIB:  %d     No. of Keys:  %d", a, b, &n1,
                        &n2) == 4) {
            d.name = std::string(a) + std::string(b);
            d.per_block = n1;
            d.keys = n2;
        } else if (std::sscanf(line.c_str(), "  Key No.: %d      No. of Recs: %d", &n1, &n2) == 2) {
            d.k.emplace_back();
            d.k.back().key_no = n1;
            d.k.back().count = n2;
        } else if (std::sscanf(line.c_str(), "     MIB Block No.:  %d  (addr: 0x%X)", &n1, &x1) == 2) {
            d.k.back().block_nos.push_back(n1);
            d.k.back().blocks.emplace_back();
        } else if (std::sscanf(line.c_str(), "     %d   %X   %d    %X", &n1, &x1, &n2, &x2) == 4 &&
                   !d.k.empty() && !d.k.back().blocks.empty()) {
            (void)n3;
            // An entry line has the running number, the slot address, the record id and the record
            // address. The record id is the part that is the same from run to run, so it is what
            // the tests compare.
            d.k.back().blocks.back().push_back(n2);
        }
    }
    return d;
}

// The index of every key holds count entries in blocks numbered from 1,
// every block full but the last.
void expect_index_shape(const Dump& d, const std::string& where) {
    // With 3 entries to a block, 8 records must stand as 3, 3 and 2. The total of the blocks has
    // to equal the count in the key's heading, so a key without blocks must have a count of 0.
    for (const DumpKey& k : d.k) {
        int total = 0;
        for (std::size_t i = 0; i < k.blocks.size(); ++i) {
            EXPECT_EQ(k.block_nos[i], static_cast<int>(i) + 1) << where << " key " << k.key_no;
            if (i + 1 < k.blocks.size()) {
                EXPECT_EQ(static_cast<int>(k.blocks[i].size()), d.per_block) << where << " key " << k.key_no;
            } else {
                EXPECT_GE(k.blocks[i].size(), 1u) << where << " key " << k.key_no;
            }
            total += static_cast<int>(k.blocks[i].size());
        }
        EXPECT_EQ(total, k.count) << where << " key " << k.key_no;
    }
}

class MemFiles : public testing::Test {
protected:
    // The disk side of save and load is a native file in a temporary
    // installation; VORNPATH is set before the engine starts.
    vt::TempDir dir;
    // Members are built in order of declaration, so dir has to stay above path: the variable is
    // set from a directory that already exists. They are destroyed in reverse, the variable first.
    vt::ScopedEnv path{"VORNPATH", dir.path()};
    void SetUp() override { vt::engine_init(); }
    // Starting the engine again after the test drops what the test left behind. It runs before the
    // members are destroyed, so the directory and VORNPATH still exist at that moment.
    void TearDown() override { vt::engine_init(); }
};

// ---------------------------------------------------------------------------
// Keys.
// ---------------------------------------------------------------------------

TEST_F(MemFiles, DuplicateKeyIsRefusedAndChangesNothing) {
    // Both keys unique: the second key's duplicate is found after the first
    // key's place was already looked up.
    MemFile m("DUPS    ", 0);
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, rec_of("BBBB", "20")), 1);
    ASSERT_EQ(put(a, rec_of("DDDD", "40")), 1);
    // The dump taken here is the yardstick for each refused write: the record ids of both indexes
    // have to come out the same, in the same order, afterwards.
    Dump before = dump(mfb_of(a));
    struct Row {
        const char* name;
        std::string rec;
    } rows[] = {
        {"first key", rec_of("BBBB", "99")},
        {"second key", rec_of("CCCC", "40")},
        {"both keys", rec_of("DDDD", "20")},
    };
    // The three rows clash in key 0, in key 1 with key 0 still free, and in both keys with two
    // different records. The second one matters most for the order of work: checking and inserting
    // key by key would leave CCCC behind in the index of key 0.
    for (const Row& r : rows) {
        EXPECT_EQ(put(a, r.rec), 0) << r.name;
        EXPECT_EQ(a->status, FM_ST_DUPLICATE) << r.name;
        Dump after = dump(mfb_of(a));
        ASSERT_EQ(after.k.size(), 2u) << r.name;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(after.k[k].count, 2) << r.name;
            EXPECT_EQ(after.k[k].ids(), before.k[k].ids()) << r.name;
        }
        uint32_t n = 0, len = 0;
        // The file block keeps its own record count beside the indexes, so it is checked
        // separately: a refused record must not remain stored with no index entry pointing at it.
        ASSERT_TRUE(mm_mfb_info(mfb_of(a), &n, &len));
        EXPECT_EQ(n, 2u) << r.name;
    }
    EXPECT_EQ(joined(walk(a, 0)), "BBBB,DDDD");
    EXPECT_EQ(joined(walk(a, 1)), "BBBB,DDDD");
    // The refused records took no record id: the next write gets 3.
    ASSERT_EQ(put(a, rec_of("EEEE", "50")), 1);
    EXPECT_EQ(rec_id_of(a), 3u);
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, EqualKeysStandInWriteOrder) {
    for (uint32_t hint : {0u, 2u, 3u}) {
        MemFile m("ORDER   ");
        arb* a = create(m, hint);
        ASSERT_NE(a, nullptr);
        // Key 1 values: the equal ones must come back in this order, across
        // index block boundaries too.
        const char* rows[][2] = {{"A001", "50"}, {"A002", "10"}, {"A003", "50"}, {"A004", "30"},
                                 {"A005", "50"}, {"A006", "10"}, {"A007", "50"}, {"A008", "50"}};
        // With a hint of 2 the order of key 1 fills four blocks: A002 A006, A004 A001, A003 A005,
        // A007 A008. The five records with key 50 then lie in three blocks. With hint 0 the eight
        // entries fit in one block of 25.
        for (auto& r : rows)
            ASSERT_EQ(put(a, rec_of(r[0], r[1])), 1);
        EXPECT_EQ(joined(walk(a, 1)), "A002,A006,A004,A001,A003,A005,A007,A008") << "hint " << hint;
        expect_index_shape(dump(mfb_of(a)), "hint " + std::to_string(hint));
        // An exact read of a duplicated key finds the first one written.
        EXPECT_EQ(read_key(a, 1, "50").key0(), "A001") << "hint " << hint;
        // A start after the key passes every equal one.
        ASSERT_EQ(start_key(a, 1, "30", AF_AFTER), 1);
        EXPECT_EQ(next(a, 1).key0(), "A001") << "hint " << hint;
        FM_CLOSE(a, 0);
        // FM_CLOSE keeps a created file and its records, so the engine is started again before the
        // next round creates the same name; otherwise A001 would already be there.
        vt::engine_init();
    }
}

TEST_F(MemFiles, DescendingKeyReadsHighestFirst) {
    MemFile m("DESC    ", KF_DUPS, 0, '-');
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    for (auto [k0, k1] : {std::pair{"A001", "20"}, {"A002", "90"}, {"A003", "20"}, {"A004", "55"}})
        ASSERT_EQ(put(a, rec_of(k0, k1)), 1);
    // Descending order turns the key values round, not the records that share one. 90 and 55 come
    // first, and the two records with key 20 still follow in the order written, A001 before A003.
    EXPECT_EQ(joined(walk(a, 1)), "A002,A004,A001,A003");
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Reading next, deleting, starting.
// ---------------------------------------------------------------------------

TEST_F(MemFiles, ReadNextAfterTheLastRecord) {
    MemFile m;
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, rec_of("AAAA", "10")), 1);
    ASSERT_EQ(put(a, rec_of("BBBB", "20")), 1);
    ASSERT_EQ(start_first(a, 0), 1);
    EXPECT_EQ(next(a, 0).key0(), "AAAA");
    EXPECT_EQ(next(a, 0).key0(), "BBBB");
    Got end = next(a, 0);
    EXPECT_EQ(end.ok, 0);
    EXPECT_EQ(end.status, FM_ST_NO_RECORD);
    // Running off the end costs the stream its position. The first failing read reports that there
    // is no record, and a further one reports that there is no position, so a loop that ignores
    // the first failure does not begin again at the first record.
    Got again = next(a, 0);
    EXPECT_EQ(again.ok, 0);
    EXPECT_EQ(again.status, FM_ST_NO_POS);
    // The same at the driver itself.
    strm* s = cur(a);
    // The driver is called through the stream's vector from here on, past the file manager, to
    // show that it keeps the same rule itself.
    a->flags = AF_FIRST;
    ASSERT_EQ(s->vec->start(a, s), 1);
    uint8_t buf[REC];
    a->rec = buf;
    a->rec_len = REC;
    // One flags field serves each call on the request, so AF_FIRST from the start has to be
    // cleared before the reads.
    a->flags = 0;
    EXPECT_EQ(s->vec->rdnxt(a, s), 1);
    EXPECT_EQ(s->vec->rdnxt(a, s), 1);
    EXPECT_EQ(s->vec->rdnxt(a, s), 0);
    EXPECT_EQ(a->status, FM_ST_NO_RECORD);
    EXPECT_EQ(s->vec->rdnxt(a, s), 0);
    EXPECT_EQ(a->status, FM_ST_NO_POS);
    // An empty file ends at once.
    MemFile e("EMPTY   ");
    arb* b = create(e);
    ASSERT_NE(b, nullptr);
    // Nothing was started on this file. The read begins at the front by itself and reports the end
    // of the records, not a missing position.
    Got none = next(b, 0);
    EXPECT_EQ(none.ok, 0);
    EXPECT_EQ(none.status, FM_ST_NO_RECORD);
    FM_CLOSE(b, 0);
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, DeletingTheCurrentRecordThenReadingNext) {
    struct Row {
        const char* name;
        uint8_t key_no;
        uint8_t k1_flags;
        const char* del;       // first key of the record deleted after reading it
        const char* expected;  // what read next gives then; "" for the end
    } rows[] = {
        {"unique key, first record", 0, KF_DUPS, "AAAA", "BBBB"},
        {"unique key, middle record", 0, KF_DUPS, "CCCC", "DDDD"},
        {"unique key, last record", 0, KF_DUPS, "EEEE", ""},
        {"duplicates, followed by an equal key", 1, KF_DUPS, "AAAA", "CCCC"},
        {"duplicates, last of its equal keys", 1, KF_DUPS, "CCCC", "BBBB"},
        {"duplicates, last record", 1, KF_DUPS, "DDDD", ""},
        {"unique second key, last record", 1, 0, "DDDD", ""},
    };
    for (const Row& r : rows) {
        MemFile m("DELNEXT ", r.k1_flags);
        arb* a = create(m, 2);
        ASSERT_NE(a, nullptr);
        // Key 1 order: AAAA(10) CCCC(10) BBBB(20) EEEE(30) DDDD(40); with a
        // unique key 1 the values differ.
        bool dups = r.k1_flags != 0;
        ASSERT_EQ(put(a, rec_of("AAAA", "10")), 1);
        ASSERT_EQ(put(a, rec_of("BBBB", "20")), 1);
        // With duplicates the order of key 1 is AAAA(10) CCCC(10) BBBB(20) EEEE(30) DDDD(40).
        // Deleting AAAA leaves CCCC as the next record of equal key, and deleting CCCC goes on to
        // BBBB. Without duplicates the 10 is taken, so CCCC gets 15 and keeps its place.
        ASSERT_EQ(put(a, rec_of("CCCC", dups ? "10" : "15")), 1);
        ASSERT_EQ(put(a, rec_of("DDDD", "40")), 1);
        ASSERT_EQ(put(a, rec_of("EEEE", "30")), 1);
        ASSERT_EQ(start_first(a, r.key_no), 1);
        Got g;
        do {
            // fm_del works on the record the stream holds, so the reads ask for an update hold.
            // Each read gives up the hold on the record before it. The assertion ends the loop if
            // the wanted key is not reached.
            g = next(a, r.key_no, AF_HOLD | AF_UPDATE);
            ASSERT_EQ(g.ok, 1) << r.name;
        } while (g.key0() != r.del);
        a->flags = 0;
        ASSERT_EQ(fm_del(a), 1) << r.name;
        Got n = next(a, r.key_no);
        if (r.expected[0] == '\0') {
            EXPECT_EQ(n.ok, 0) << r.name;
            // After the last record was deleted the stream still has a place, behind that record's
            // key. That is why the answer is the end of the records and not FM_ST_NO_POS.
            EXPECT_EQ(n.status, FM_ST_NO_RECORD) << r.name;
        } else {
            EXPECT_EQ(n.key0(), r.expected) << r.name;
        }
        // Deleting from blocks of two must close the gap: four entries have to stand as 2 and 2
        // again, whichever one was taken out.
        expect_index_shape(dump(mfb_of(a)), r.name);
        FM_CLOSE(a, 0);
        vt::engine_init();
    }
}

TEST_F(MemFiles, StartOnAKeyThatDoesNotExist) {
    MemFile m;
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"B000", "D000", "F000"})
        ASSERT_EQ(put(a, rec_of(k, "10")), 1);
    struct Row {
        const char* name;
        std::string key;
        uint32_t flags;
        int start_ok;
        uint32_t start_status;
        const char* next;  // first key read next, "" for none
        uint32_t next_status;
    } rows[] = {
        {"between two keys", "C", 0, 1, 0, "D000", 0},
        {"before the first", "A", 0, 1, 0, "B000", 0},
        {"after the last", "G000", 0, 1, 0, "", FM_ST_NO_RECORD},
        {"equal key", "D000", 0, 1, 0, "D000", 0},
        {"equal key, after", "D000", AF_AFTER, 1, 0, "F000", 0},
        {"equal prefix, after", "D", AF_AFTER, 1, 0, "F000", 0},
        {"missing with the fail flag", "E000", AF_EXACT | AF_FAIL_IF_NONE, 0, FM_ST_NO_KEY, "", FM_ST_NO_POS},
        {"after the last with the fail flag", "G000", AF_FAIL_IF_NONE, 0, FM_ST_NO_RECORD, "", FM_ST_NO_POS},
        {"missing, exact, no fail flag", "E000", AF_EXACT, 1, 0, "F000", 0},
    };
    // A key without AF_FAIL_IF_NONE gives a successful start even where it is missing. "C" then
    // leads to D000 and "G000" to the end. "D" with AF_AFTER is compared over one byte, so it
    // passes D000 and leads to F000. With the fail flag a miss leaves the stream without a
    // position, and the read that follows says so.
    for (const Row& r : rows) {
        // The request is used for each row in turn, so an old status is cleared to keep it from
        // being taken for this row's answer.
        a->status = 0;
        EXPECT_EQ(start_key(a, 0, r.key, r.flags), r.start_ok) << r.name;
        if (!r.start_ok) {
            EXPECT_EQ(a->status, r.start_status) << r.name;
        }
        Got g = next(a, 0);
        if (r.next[0] == '\0') {
            EXPECT_EQ(g.ok, 0) << r.name;
            EXPECT_EQ(g.status, r.next_status) << r.name;
        } else {
            EXPECT_EQ(g.key0(), r.next) << r.name;
        }
    }
    // A start past the last key keeps the key: a record written before the
    // read is found (read through a second request: a write takes the
    // writer's position).  A start at a record stays with that record.
    arb* b = FM_ATTACH(a, nullptr, com->sess_scope);
    // The second request has a stream and position of its own on the same records, so the writes
    // through a below leave its position for the driver to look after.
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(start_key(b, 0, "G"), 1);
    ASSERT_EQ(put(a, rec_of("G100", "10")), 1);
    EXPECT_EQ(next(b, 0).key0(), "G100");
    // The first key from E on is F000, and the start settles on that record. E100 is then inserted
    // in front of it, and the stream stays with F000. The start at "G" above found no record to
    // settle on, so there the key itself was kept.
    ASSERT_EQ(start_key(b, 0, "E"), 1);
    ASSERT_EQ(put(a, rec_of("E100", "10")), 1);
    EXPECT_EQ(next(b, 0).key0(), "F000");
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, LongKeysAreOrderedBeyondTheirPrefix) {
    // Keys of 12 bytes in groups that share their first 8 bytes: the key
    // prefix the index keeps tells the groups apart, the records decide
    // within a group.  Every read mode with full and partial keys shorter
    // than, equal to and longer than the prefix, ascending and descending,
    // in a file of small blocks (a deep index), before and after deletes;
    // and the same with the index built once by the first read (a key with
    // duplicates declared deferred).
    constexpr uint16_t KL = 12;
    struct Row {
        char order;
        uint8_t flags;
        const char* file;
    } rows[] = {{'+', 0, "LONGUP  "},
                {'-', 0, "LONGDN  "},
                {'+', KF_DUPS | KF_DEFERRED, "LONGUPD "},
                {'-', KF_DUPS | KF_DEFERRED, "LONGDND "}};
    for (const Row& row : rows) {
        const char order = row.order;
        // This text goes into each failure message, because the same checks run for four
        // combinations of order and flags.
        const std::string where = std::string("order ") + order + " flags " + std::to_string(row.flags);
        fdb f;
        kdb k;
        sdb sg;
        init_sdb_func(&sg, 1, 0, KL, 1, order);
        INIT_KDB(&k, 0, '+', row.flags, &sg, 1);
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, &k, 1);
        INIT_FILE_ID(&f, "   ", "MMT", "01", row.file, 1);
        // A hint of 4 makes small blocks, so the 160 keys need many of them and searches go
        // through several levels.
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 4, OF_KEEP_OPEN, 15, 15), 1) << where;
        arb* a = f.req;
        std::vector<std::string> keys;
        for (const char* group : {"AAAAAAAA", "AAAAAAAB", "MMMMMMMM", "ZZZZZZZ "})
            for (int i = 0; i < 40; ++i) {
                // 37 and 100 have no common factor, so the 40 suffixes of a group differ: 0000,
                // 0037, 0074, 0011 and so on. An 8-byte group and a 4-digit suffix make the 12
                // bytes of the key.
                char sfx[8];
                std::snprintf(sfx, sizeof sfx, "%04d", (i * 37) % 100);
                keys.push_back(std::string(group) + sfx);
            }
        std::vector<std::string> shuffled = keys;
        // The generator has a fixed seed, so the keys are written in the same mixed order each
        // time and a failure can be repeated.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
        for (const std::string& key : shuffled)
            ASSERT_EQ(put(a, key + "...."), 1) << where << " " << key;
        // The model: the keys in key order, and a partial comparison.
        auto cmp = [&](const std::string& probe, const std::string& key) {
            // Compares over the probe's length, so a 3-byte probe equals each key that begins with
            // it. The result is cut to -1, 0 or 1 and then turned round for a descending key,
            // which makes "less" mean "earlier in the file" in both orders.
            int c = std::memcmp(probe.data(), key.data(), probe.size());
            c = c < 0 ? -1 : c > 0 ? 1 : 0;
            return order == '-' ? -c : c;
        };
        // Sorts afresh from keys at each call. The deletes below replace keys, and the model
        // follows without further work.
        auto sorted = [&] {
            std::vector<std::string> v = keys;
            std::sort(v.begin(), v.end(), [&](const std::string& x, const std::string& y) { return cmp(x, y) < 0; });
            return v;
        };
        uint8_t buf[REC];
        uint8_t kbuf[KL];
        // "-" stands for no record. It cannot be confused with a key, since those are 12 bytes
        // long.
        auto got_key = [&](int ok) { return ok ? std::string(reinterpret_cast<char*>(buf), KL) : std::string("-"); };
        auto read_next = [&] {
            a->rec = buf;
            a->rec_len = REC;
            a->key_no = 0;
            a->flags = 0;
            return got_key(fm_rdnxt(a));
        };
        // One probe is used in two ways: as a read by key, or as a start followed by a read of the
        // next record. Both must lead to the same record, and sharing the set-up makes sure they
        // get the same key and flags.
        auto by_key = [&](const std::string& probe, uint32_t flags, bool start) {
            std::memcpy(kbuf, probe.data(), probe.size());
            a->rec = buf;
            a->rec_len = REC;
            a->key_no = 0;
            a->key = kbuf;
            a->key_len = static_cast<uint16_t>(probe.size());
            a->flags = flags | AF_EXPLICIT_KEY;
            if (!start)
                return got_key(fm_read(a));
            if (!fm_start(a))
                return std::string("-");
            return read_next();
        };
        auto check = [&](const std::string& stage) {
            const std::vector<std::string> want = sorted();
            ASSERT_EQ(start_first(a, 0), 1);
            std::vector<std::string> walked;
            for (std::string g; (g = read_next()) != "-";)
                walked.push_back(g);
            EXPECT_EQ(walked, want) << where << " " << stage;
            for (const std::string& key : want)
                EXPECT_EQ(by_key(key, AF_EXACT, false), key) << where << " " << stage;
            // 0050 is not among the suffixes while 0036 is (28 * 37 = 1036). 9999 lies behind its
            // group, and "B" falls between groups. MMMMMMMM0036 and AAAAAAAB0000 are deleted
            // later, so the second round probes them as missing keys.
            const char* probes[] = {"AAAAAAAA0050", "AAAAAAAA9999", "AAAAAAAB0000", "MMMMMMMM0036",
                                    "MMMMMMMMZ", "B", "ZZZZZZZZ", " "};
            for (const char* pr : probes)
                for (std::size_t len : {std::size_t{3}, std::size_t{8}, std::size_t{10}, std::size_t{KL}}) {
                    // substr cuts at the end of the text, so the one-character probes stay as they
                    // are at the four lengths. The longer ones are tried below, at and above the
                    // 8-byte prefix.
                    const std::string probe = std::string(pr).substr(0, len);
                    for (uint32_t flags : {uint32_t{0}, uint32_t{AF_AFTER}}) {
                        // The expected record is found by walking the sorted keys: the first one
                        // not before the probe, or with AF_AFTER the first one behind it. In
                        // ascending order "AAA" with AF_AFTER passes both A groups and gives
                        // MMMMMMMM0000 in the first round.
                        std::string first = "-";
                        for (const std::string& key : want)
                            if (flags == 0 ? cmp(probe, key) <= 0 : cmp(probe, key) < 0) {
                                first = key;
                                break;
                            }
                        const std::string what = where + " " + stage + " [" + probe + "] flags " +
                                                 std::to_string(flags);
                        EXPECT_EQ(by_key(probe, flags, true), first) << what << " (start, read next)";
                        EXPECT_EQ(by_key(probe, flags, false), first) << what << " (read)";
                        // An exact read finds the first record that matches
                        // the key over its length, or nothing.
                        const std::string exact =
                            first != "-" && cmp(probe, first) == 0 && flags == 0 ? first : std::string("-");
                        if (flags == 0) {
                            EXPECT_EQ(by_key(probe, AF_EXACT, false), exact) << what << " (exact)";
                        }
                    }
                }
        };
        check("written");
        // Every other record of each group goes: blocks empty and join.
        std::vector<std::string> kept;
        // Takes out the even places and the odd multiples of 7: 80 and 11 of the 160 keys, which
        // leaves 69. The uneven pattern empties blocks by different amounts. Each record is read
        // with an update hold first, because the delete needs one.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i % 2 == 0 || i % 7 == 0) {
                ASSERT_EQ(by_key(keys[i], AF_EXACT | AF_HOLD | AF_UPDATE, false), keys[i]) << where;
                a->flags = 0;
                ASSERT_EQ(fm_del(a), 1) << where << " " << keys[i];
            } else {
                kept.push_back(keys[i]);
            }
        }
        // sorted() reads keys through its reference, so from here on the model expects just the
        // records that were kept.
        keys = kept;
        check("after deletes");
        FM_CLOSE(a, 0);
    }
}

TEST_F(MemFiles, ExactReads) {
    MemFile m;
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"B000", "B100", "D000"})
        ASSERT_EQ(put(a, rec_of(k, "10")), 1);
    struct Row {
        const char* name;
        std::string key;
        int ok;
        uint32_t status;
        const char* found;
    } rows[] = {
        {"full key", "B100", 1, 0, "B100"},
        {"missing full key", "C000", 0, FM_ST_NO_KEY, ""},
        {"beyond the last", "E000", 0, FM_ST_NO_KEY, ""},
        {"partial key finds the first", "B", 1, 0, "B000"},
        {"missing partial key", "C", 0, FM_ST_NO_KEY, ""},
        {"partial key beyond the last", "E", 0, FM_ST_NO_RECORD, ""},
    };
    // An exact read that misses gives two different statuses. A full key answers that the key is
    // missing, even behind the last record. A partial key says so too when a later record exists,
    // as for "C", but behind the last record it answers that there is no record, as for "E".
    for (const Row& r : rows) {
        Got g = read_key(a, 0, r.key);
        EXPECT_EQ(g.ok, r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(g.key0(), r.found) << r.name;
        } else {
            EXPECT_EQ(g.status, r.status) << r.name;
        }
    }
    // A key held in the record, up to a key position.
    uint8_t buf[REC];
    std::string probe = rec_of("B1xx", "");
    std::memcpy(buf, probe.data(), REC);
    a->rec = buf;
    a->rec_len = REC;
    a->key_no = 0;
    // key_end points at the last byte of the key inside the record, that byte included. buf + 1
    // gives the partial key "B1", which finds B100; buf alone gives "B", which finds the first B
    // record.
    a->key_end = buf + 1;
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "B100");
    // The read put the record B100 over the key in the buffer, so the probe has to be copied in
    // again.
    std::memcpy(buf, probe.data(), REC);
    a->key_end = buf;
    ASSERT_EQ(fm_read(a), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "B000");
    a->key_end = nullptr;
    // An empty file.
    MemFile e("EMPTY   ");
    arb* b = create(e);
    ASSERT_NE(b, nullptr);
    Got g = read_key(b, 0, "B000");
    EXPECT_EQ(g.ok, 0);
    EXPECT_EQ(g.status, FM_ST_NO_KEY);
    FM_CLOSE(b, 0);
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Blocks and files.
// ---------------------------------------------------------------------------

TEST_F(MemFiles, BlockSizesFromTheSizeHint) {
    struct Row {
        uint32_t hint;
        int per_block;
    } rows[] = {{0, 25}, {1, 1}, {7, 7}, {499, 499}, {500, 500}, {501, 500}, {10000, 500}};
    // A hint of 0 takes the default of 25 entries, and from 1 to 500 the hint itself is the block
    // size. Larger hints are cut to 500, so 501 and 10000 behave alike.
    for (const Row& r : rows) {
        MemFile m("HINT    ");
        arb* a = create(m, r.hint);
        ASSERT_NE(a, nullptr);
        // One block full, and one entry in the next.
        for (int i = 0; i <= r.per_block; ++i) {
            char k[12];
            // Four digits with leading zeros sort in the order of the numbers. The records arrive
            // in key order, and the last one written is the entry that opens the second block.
            std::snprintf(k, sizeof k, "%04d", i);
            ASSERT_EQ(put(a, rec_of(k, "10")), 1) << r.hint;
        }
        Dump d = dump(mfb_of(a));
        EXPECT_EQ(d.per_block, r.per_block) << r.hint;
        EXPECT_EQ(d.name, "MMTHINT    ") << r.hint;
        ASSERT_EQ(d.k.size(), 2u) << r.hint;
        ASSERT_EQ(d.k[0].blocks.size(), 2u) << r.hint;
        EXPECT_EQ(static_cast<int>(d.k[0].blocks[0].size()), r.per_block) << r.hint;
        EXPECT_EQ(d.k[0].blocks[1].size(), 1u) << r.hint;
        FM_CLOSE(a, 0);
        vt::engine_init();
    }
}

TEST_F(MemFiles, AttachesShareByNameAndScope) {
    // Two logical names (versions 01 and 02) of one application and file
    // name at one scope reach the same records.
    MemFile one("SHARED  ");
    // one and two are separate descriptors with the same keys. Sharing is shown by the equal block
    // address below and by b's record turning up in a's walk.
    arb* a = create(one);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, rec_of("AAAA", "10")), 1);
    MemFile two("SHARED  ");
    std::memcpy(two.f.ver, "02", 2);
    arb* b = create(two);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(mfb_of(a), mfb_of(b));
    ASSERT_EQ(put(b, rec_of("BBBB", "20")), 1);
    EXPECT_EQ(joined(walk(a, 0)), "AAAA,BBBB");
    FM_CLOSE(b, 0);
    // b is closed, yet the record written through it remains, because the records belong to the
    // shared file block and not to the request that wrote them.
    EXPECT_EQ(joined(walk(a, 0)), "AAAA,BBBB");

    // The same name as files of two scopes: two files.
    MemFile s5("SCOPED  ");
    // The scope is set in the descriptor and also passed to create, and OF_TEMP goes along through
    // create. The next file differs from this one in its scope alone.
    s5.f.scope = 5;
    s5.f.open_flags = OF_TEMP;
    arb* c = create(s5, 0, 5);
    ASSERT_NE(c, nullptr);
    MemFile s6("SCOPED  ");
    s6.f.scope = 6;
    s6.f.open_flags = OF_TEMP;
    arb* d = create(s6, 0, 6);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(mfb_of(c), mfb_of(d));
    ASSERT_EQ(put(c, rec_of("CCCC", "10")), 1);
    EXPECT_EQ(joined(walk(c, 0)), "CCCC");
    EXPECT_EQ(joined(walk(d, 0)), "");
    FM_CLOSE(d, 0);
    FM_CLOSE(c, 0);
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, FileLivesWhileCreatedAndGoesWhenScratched) {
    MemFile m("LIFE    ");
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, rec_of("AAAA", "10")), 1);
    // Taken before the close, because afterwards there is no stream to reach the block through.
    // The address is then compared or asked about, not read through.
    const void* mfb = mfb_of(a);
    FM_CLOSE(a, 0);
    // Closed, the created file keeps its records.
    EXPECT_TRUE(mm_is_live(mfb));
    MemFile again("LIFE    ");
    ASSERT_EQ(FM_OPEN(&again.f, com->sess_scope, 0, 15, 15), 1);
    arb* b = again.f.req;
    EXPECT_EQ(mfb_of(b), mfb);
    EXPECT_EQ(joined(walk(b, 0)), "AAAA");
    // Delete on close empties it; the file is then gone.
    FM_CLOSE(b, AF_DELETE_ON_CLOSE);
    // mm_is_live takes an address that may already have been given back, so the test can ask about
    // the block without touching it.
    EXPECT_FALSE(mm_is_live(mfb));
    MemFile gone("LIFE    ");
    // Opening does not create: with the block gone the name is unknown and the open fails.
    EXPECT_EQ(FM_OPEN(&gone.f, com->sess_scope, 0, 15, 15), 0);
    EXPECT_EQ(gone.f.status, FM_ST_NOT_FOUND);
}

TEST_F(MemFiles, ScratchEmptiesTheFileAndItsStreams) {
    MemFile m("SCR     ");
    arb* a = create(m, 2);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"})
        ASSERT_EQ(put(a, rec_of(k, "10")), 1);
    arb* b = FM_ATTACH(a, nullptr, com->sess_scope);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(start_first(b, 0), 1);
    // b now stands on AAAA and holds it for update. Both the position and the hold refer to a
    // record that the scratch is about to remove.
    ASSERT_EQ(next(b, 0, AF_HOLD | AF_UPDATE).key0(), "AAAA");
    const void* mfb = mfb_of(a);
    strm* s = cur(a);
    a->flags = 0;
    ASSERT_EQ(s->vec->scratch(a, s), 1);
    Dump d = dump(mfb);
    ASSERT_EQ(d.k.size(), 2u);
    EXPECT_EQ(d.k[0].count, 0);
    EXPECT_TRUE(d.k[0].blocks.empty());
    // n starts at 9 so that a call that left it unset could not pass for a count of 0.
    uint32_t n = 9, len = 0;
    ASSERT_TRUE(mm_mfb_info(mfb, &n, &len));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(len, REC);
    // The stream that held a record holds nothing and is before the start.
    b->flags = 0;
    EXPECT_EQ(fm_del(b), 0);
    EXPECT_EQ(b->status, FM_ST_NOT_HELD);
    // The freed slots are used again in their order.
    ASSERT_EQ(put(a, rec_of("XXXX", "10")), 1);
    // The five records written first used the ids 1 to 5. The scratch frees their slots but the
    // numbering goes on, so an id kept from before cannot name a new record.
    EXPECT_EQ(rec_id_of(a), 6u);  // record ids are never reused
    ASSERT_EQ(put(a, rec_of("YYYY", "10")), 1);
    EXPECT_EQ(joined(walk(a, 255)), "XXXX,YYYY");
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Record-id order.
// ---------------------------------------------------------------------------

// Deletes the records with these first keys (read by key 0 with a hold).
void delete_keys(arb* a, std::initializer_list<const char*> keys) {
    // An assertion that fails here returns from this function alone, and the calling test goes on;
    // its own checks then show the leftover records. The keys are deleted in the order listed,
    // which matters where freed slots are used again.
    for (const char* k : keys) {
        Got g = read_key(a, 0, k, AF_EXACT | AF_HOLD | AF_UPDATE);
        ASSERT_EQ(g.ok, 1) << k;
        a->flags = 0;
        ASSERT_EQ(fm_del(a), 1) << k;
    }
}

TEST_F(MemFiles, RecordIdOrderPassesOverFreedSlots) {
    // The seven records take slots 1 to 7 in blocks of three: E000 A000 D000, then B000 C000 F000,
    // then G000. The deletes below free slot 1 and the whole second block.
    MemFile m("RECID   ");
    arb* a = create(m, 3);  // three slots per FIX block
    ASSERT_NE(a, nullptr);
    // Written out of key order: record-id order is slot order.
    for (const char* k : {"E000", "A000", "D000", "B000", "C000", "F000", "G000"})
        ASSERT_EQ(put(a, rec_of(k, "10")), 1);
    EXPECT_EQ(joined(walk(a, 255)), "E000,A000,D000,B000,C000,F000,G000");
    // Freed slots, the first one among them and a whole FIX block.
    delete_keys(a, {"E000", "B000", "C000", "F000"});
    EXPECT_EQ(joined(walk(a, 255)), "A000,D000,G000");
    // A record number names a slot: a freed one is not there.
    struct Row {
        uint32_t rec_no;
        int ok;
        const char* first;
    } rows[] = {{2, 1, "A000"}, {1, 0, ""}, {4, 0, ""}, {7, 1, "G000"}, {8, 0, ""}, {0, 1, "A000"}};
    // Slots 1 and 4 were freed and 8 was not used yet, so these reads fail even though 1 and 4 lie
    // inside the file. Record number 0 asks for the first record present, which is A000 in slot 2.
    for (const Row& r : rows) {
        uint8_t buf[REC];
        a->rec = buf;
        a->rec_len = REC;
        a->key_no = 255;
        a->rec_no = r.rec_no;
        a->flags = AF_EXACT;
        EXPECT_EQ(fm_read(a), r.ok) << r.rec_no;
        if (r.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), r.first) << r.rec_no;
        } else {
            EXPECT_EQ(a->status, FM_ST_NO_RECORD) << r.rec_no;
        }
    }
    // A start at a slot, then read next from there.
    a->key_no = 255;
    // Slot 3 holds D000. The read after it has to pass the freed slots 4 to 6, a complete block,
    // to arrive at G000 in slot 7.
    a->rec_no = 3;
    a->flags = 0;
    ASSERT_EQ(fm_start(a), 1);
    EXPECT_EQ(next(a, 255).key0(), "D000");
    EXPECT_EQ(next(a, 255).key0(), "G000");
    EXPECT_EQ(next(a, 255).status, FM_ST_NO_RECORD);
    // A new record takes the slot freed last.
    ASSERT_EQ(put(a, rec_of("H000", "10")), 1);
    // F000 in slot 6 was the last one deleted, so H000 goes there and is read between D000 and
    // G000. Record-id order is therefore the order of the slots, and not the order of writing once
    // slots have been freed.
    EXPECT_EQ(joined(walk(a, 255)), "A000,D000,H000,G000");
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, KeylessFileInRecordIdOrder) {
    fdb f;
    // With no keys the reads that name key 0 below follow record-id order, so the walk gives the
    // records as they were written.
    INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, nullptr, 0);
    INIT_FILE_ID(&f, "   ", "MMT", "01", "NOKEYS  ", 1);
    f.org = FDB_ORG_KEYED;  // an indexed file without keys may delete
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 2, OF_KEEP_OPEN, 15, 15), 1);
    arb* a = f.req;
    for (const char* k : {"R001", "R002", "R003", "R004", "R005"})
        ASSERT_EQ(put(a, rec_of(k, "")), 1);
    EXPECT_EQ(joined(walk(a, 0)), "R001,R002,R003,R004,R005");
    // Delete the first, the third and the fourth, through record-id reads.
    for (uint32_t n : {1u, 3u, 4u}) {
        // With blocks of two, R003 and R004 are a whole block, so the walk that follows has to
        // pass an empty block as well as the free slot at the front.
        uint8_t buf[REC];
        a->rec = buf;
        a->rec_len = REC;
        a->rec_no = n;
        a->flags = AF_EXACT | AF_HOLD | AF_UPDATE;
        ASSERT_EQ(fm_read(a), 1) << n;
        a->flags = 0;
        ASSERT_EQ(fm_del(a), 1) << n;
    }
    // The first read works although the very first slot is free.
    EXPECT_EQ(joined(walk(a, 0)), "R002,R005");
    uint8_t buf[REC];
    a->rec = buf;
    a->rec_len = REC;
    // Neither a record number nor AF_EXACT is given, so the read looks for the first record that
    // is present.
    a->rec_no = 0;
    a->flags = 0;
    ASSERT_EQ(fm_read(a), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "R002");
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, ReadByRecordId) {
    MemFile m;
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, rec_of("AAAA", "10", "first")), 1);
    EXPECT_EQ(a->rec_id_len, 12);
    // The id is copied out, because the next write reports its own id through the same request.
    std::vector<uint8_t> id_a(a->rec_id_area, a->rec_id_area + a->rec_id_len);
    ASSERT_EQ(put(a, rec_of("BBBB", "20", "second")), 1);
    std::vector<uint8_t> id_b(a->rec_id_area, a->rec_id_area + a->rec_id_len);
    auto by_id = [&](std::vector<uint8_t>& id, uint32_t flags = 0) {
        uint8_t buf[REC];
        a->rec = buf;
        a->rec_len = REC;
        // The request is pointed at the caller's bytes, which serve as the identity to look up.
        // The vector has to live until the read is done.
        a->rec_id_area = id.data();
        a->rec_id_len = static_cast<uint16_t>(id.size());
        a->flags = AF_BY_RECID | flags;
        Got g;
        g.ok = fm_read(a);
        g.status = a->status;
        if (g.ok)
            g.rec.assign(reinterpret_cast<char*>(buf), REC);
        return g;
    };
    EXPECT_EQ(by_id(id_a).key0(), "AAAA");
    EXPECT_EQ(by_id(id_b).key0(), "BBBB");
    // Gone: deleted, then its slot used again by another record.
    ASSERT_EQ(by_id(id_a, AF_HOLD | AF_UPDATE).ok, 1);
    a->flags = 0;
    ASSERT_EQ(fm_del(a), 1);
    Got g = by_id(id_a);
    EXPECT_EQ(g.ok, 0);
    EXPECT_EQ(g.status, FM_ST_NO_KEY);
    ASSERT_EQ(put(a, rec_of("CCCC", "30")), 1);
    // CCCC now lies in the slot that AAAA had, but it has a different record id. Slot and id are
    // checked together, so the old identity finds nothing instead of the wrong record.
    g = by_id(id_a);
    EXPECT_EQ(g.ok, 0);
    EXPECT_EQ(g.status, FM_ST_NO_KEY);
    // An identity that names no slot of this file is refused without being
    // followed.
    std::vector<uint8_t> foreign(12, 0);
    uint32_t one = 1;
    std::memcpy(foreign.data(), &one, 4);
    uint8_t elsewhere[64] = {};
    uint8_t* p = elsewhere;
    // Bytes 4 to 11 of an identity hold the address of the slot. Here they get the address of a
    // local array, which belongs to no file, beside a record id of 1 that does not fit it.
    std::memcpy(foreign.data() + 4, &p, sizeof p);
    g = by_id(foreign);
    EXPECT_EQ(g.ok, 0);
    EXPECT_EQ(g.status, FM_ST_NO_KEY);
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Holds.
// ---------------------------------------------------------------------------

class Holds : public MemFiles {
protected:
    // The base set-up comes first, since the engine must be running before a file can be created.
    // a and b are two requests on one file, each with a stream of its own, so that one can hold
    // what the other wants. A failed assertion here keeps the test body from running.
    void SetUp() override {
        MemFiles::SetUp();
        m = std::make_unique<MemFile>("HOLDS   ");
        a = create(*m);
        ASSERT_NE(a, nullptr);
        for (const char* k : {"AAAA", "BBBB", "CCCC"})
            ASSERT_EQ(put(a, rec_of(k, "10")), 1);
        b = FM_ATTACH(a, nullptr, com->sess_scope);
        ASSERT_NE(b, nullptr);
    }
    // Replaces the record that the request holds, so a read with AF_HOLD has to come before it.
    // Like put it works on a copy and clears the pointer afterwards.
    int rewrite(arb* r, const std::string& rec) {
        std::vector<uint8_t> buf(rec.begin(), rec.end());
        r->rec = buf.data();
        r->rec_len = REC;
        r->data_len = 0;
        r->flags = 0;
        int ok = fm_rewrite(r);
        r->rec = nullptr;
        return ok;
    }
    // Clears the flags first, because the read before it left AF_HOLD and others in the request.
    int del(arb* r) {
        r->flags = 0;
        return fm_del(r);
    }
    std::unique_ptr<MemFile> m;
    arb* a = nullptr;
    arb* b = nullptr;
};

TEST_F(Holds, WithoutAHoldNothingCanBeChanged) {
    EXPECT_EQ(read_key(a, 0, "BBBB").ok, 1);
    EXPECT_EQ(del(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    EXPECT_EQ(rewrite(a, rec_of("BBBB", "99")), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    a->flags = 0;
    // A release without a hold is an error of its own, not a call that quietly does nothing, so
    // the tests can use it to find out whether a hold still exists.
    EXPECT_EQ(fm_release(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // A released hold is gone.
    ASSERT_EQ(read_key(a, 0, "BBBB", AF_EXACT | AF_HOLD).ok, 1);
    a->flags = 0;
    EXPECT_EQ(fm_release(a), 1);
    EXPECT_EQ(del(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
}

TEST_F(Holds, ReadHoldIsTakenOver) {
    ASSERT_EQ(read_key(a, 0, "BBBB", AF_EXACT | AF_HOLD).ok, 1);
    // A plain hold gives way to another request's hold and is gone for its old owner. An update
    // hold is treated differently: it is broken but remembered, as the snapshot tests show.
    ASSERT_EQ(read_key(b, 0, "BBBB", AF_EXACT | AF_HOLD).ok, 1);
    EXPECT_EQ(del(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    EXPECT_EQ(del(b), 1);
    EXPECT_EQ(joined(walk(a, 0)), "AAAA,CCCC");
}

TEST_F(Holds, NoStealRefusesAHeldRecord) {
    // AF_NO_STEAL respects both kinds of hold. The other request gets a refusal whether a holds
    // BBBB for reading or for update.
    for (uint32_t kind : {uint32_t{AF_HOLD}, uint32_t{AF_HOLD | AF_UPDATE}}) {
        ASSERT_EQ(read_key(a, 0, "BBBB", AF_EXACT | kind).ok, 1);
        // b holds another record; the refusal also releases that hold.
        ASSERT_EQ(read_key(b, 0, "CCCC", AF_EXACT | AF_HOLD).ok, 1);
        Got g = read_key(b, 0, "BBBB", AF_EXACT | AF_HOLD | AF_NO_STEAL);
        EXPECT_EQ(g.ok, 0) << kind;
        EXPECT_EQ(g.status, FM_ST_HELD) << kind;
        EXPECT_EQ(g.key0(), "BBBB") << kind;  // delivered all the same
        // b held CCCC before it asked for BBBB. The failed delete shows that this hold is gone as
        // well, so after a refusal a request has nothing it could change by mistake.
        EXPECT_EQ(del(b), 0) << kind;
        EXPECT_EQ(b->status, FM_ST_NOT_HELD) << kind;
        // The holder keeps its hold.
        a->flags = 0;
        EXPECT_EQ(fm_release(a), 1) << kind;
    }
}

TEST_F(Holds, RefusedHoldIsReadAgainOrPassed) {
    ASSERT_EQ(read_key(a, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    // The driver is called directly here, because the test follows how its stream position behaves
    // after a refused hold.
    strm* s = cur(b);
    uint8_t buf[REC];
    b->rec = buf;
    b->rec_len = REC;
    b->key_no = 0;
    b->flags = AF_FIRST;
    ASSERT_EQ(s->vec->start(b, s), 1);
    b->flags = AF_HOLD | AF_NO_STEAL;
    ASSERT_EQ(s->vec->rdnxt(b, s), 1);  // AAAA
    EXPECT_EQ(s->vec->rdnxt(b, s), 0);  // BBBB, held by a
    EXPECT_EQ(b->status, FM_ST_HELD);
    // Asked again with a hold: the same record, refused again.
    EXPECT_EQ(s->vec->rdnxt(b, s), 0);
    // The stream stays on the refused record, so a caller can wait and ask again without losing
    // its place. The buffer has BBBB although the call returned 0.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "BBBB");
    // Passed over: the next record.
    b->flags = AF_HOLD | AF_NO_STEAL | AF_PASSED;
    ASSERT_EQ(s->vec->rdnxt(b, s), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "CCCC");
    // Without a hold a refused record is also passed.
    a->flags = 0;
    ASSERT_EQ(fm_release(a), 1);
    ASSERT_EQ(read_key(a, 0, "CCCC", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    b->flags = AF_FIRST;
    ASSERT_EQ(s->vec->start(b, s), 1);
    b->flags = AF_HOLD | AF_NO_STEAL;
    ASSERT_EQ(s->vec->rdnxt(b, s), 1);  // AAAA
    ASSERT_EQ(s->vec->rdnxt(b, s), 1);  // BBBB
    EXPECT_EQ(s->vec->rdnxt(b, s), 0);  // CCCC, held by a
    // A read without AF_HOLD does not ask for the refused record again. CCCC is passed, and as it
    // is the last record the answer is the end.
    b->flags = 0;
    EXPECT_EQ(s->vec->rdnxt(b, s), 0);
    EXPECT_EQ(b->status, FM_ST_NO_RECORD);
}

TEST_F(Holds, BrokenHoldWithASnapshot) {
    // a's update hold is broken by b; b changes the record: a's own update
    // is refused, and so is a's delete.
    ASSERT_EQ(read_key(a, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    // b takes the record over and a's update hold is broken, not released. At b's rewrite the old
    // bytes are kept for a, so that a's later update can be checked against what a had read.
    ASSERT_EQ(read_key(b, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    ASSERT_EQ(rewrite(b, rec_of("BBBB", "10", "by b")), 1);
    EXPECT_EQ(rewrite(a, rec_of("BBBB", "10", "by a")), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // The refused rewrite left no trace: the record still has b's data, not a's.
    EXPECT_EQ(read_key(a, 0, "BBBB").rec, rec_of("BBBB", "10", "by b"));

    ASSERT_EQ(read_key(a, 0, "CCCC", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    ASSERT_EQ(read_key(b, 0, "CCCC", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    ASSERT_EQ(rewrite(b, rec_of("CCCC", "10", "by b")), 1);
    EXPECT_EQ(del(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // The refused delete removed nothing, and CCCC remains along with the others.
    EXPECT_EQ(joined(walk(a, 0)), "AAAA,BBBB,CCCC");
}

TEST_F(Holds, BrokenHoldWithoutAChangeStillUpdates) {
    // Broken, but the record was not changed (or rewritten unchanged): the
    // update goes through.
    ASSERT_EQ(read_key(a, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    ASSERT_EQ(read_key(b, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    ASSERT_EQ(rewrite(b, rec_of("BBBB", "10")), 1);  // the same bytes
    // a's hold was broken, but the record still has the bytes a read, so a's rewrite overwrites
    // nobody's change and is accepted.
    EXPECT_EQ(rewrite(a, rec_of("BBBB", "10", "by a")), 1);
    EXPECT_EQ(read_key(b, 0, "BBBB").rec, rec_of("BBBB", "10", "by a"));
    // A read hold taken over is released, not broken: nothing to update.
    ASSERT_EQ(read_key(a, 0, "CCCC", AF_EXACT | AF_HOLD).ok, 1);
    ASSERT_EQ(read_key(b, 0, "CCCC", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    EXPECT_EQ(del(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // b's own hold was not disturbed by a's failed delete, and b can still use it.
    EXPECT_EQ(del(b), 1);
}

TEST_F(Holds, DeleteReleasesEveryHoldOnTheRecord) {
    arb* c = FM_ATTACH(a, nullptr, com->sess_scope);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(read_key(a, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    ASSERT_EQ(read_key(b, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);  // a broken
    ASSERT_EQ(del(b), 1);
    EXPECT_EQ(del(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // A broken hold normally still allows an update when the record is unchanged. Here the record
    // itself is gone, so the delete had to end a's hold too; otherwise the rewrite would work on a
    // freed slot.
    EXPECT_EQ(rewrite(a, rec_of("BBBB", "10")), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // A write releases the writer's hold.
    ASSERT_EQ(read_key(c, 0, "CCCC", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    ASSERT_EQ(put(c, rec_of("DDDD", "10")), 1);
    EXPECT_EQ(del(c), 0);
    EXPECT_EQ(c->status, FM_ST_NOT_HELD);
}

// ---------------------------------------------------------------------------
// Streams moved along.
// ---------------------------------------------------------------------------

TEST_F(MemFiles, StreamsAreMovedAlongUnderChanges) {
    // Four streams on key 0 stand on B, C, C and D (the third has read C and
    // the fourth stands before D after a start), then the file changes
    // under them through a fifth request.
    struct Row {
        const char* name;
        // A plain function pointer is enough, since the lambdas capture nothing. An assertion that
        // fails inside one returns from the lambda alone.
        void (*change)(arb* w);
        const char* expected[4];  // what each stream reads next
    } rows[] = {
        {"insert before all", [](arb* w) { ASSERT_EQ(put(w, rec_of("A500", "10")), 1); },
         {"C000", "D000", "D000", "D000"}},
        {"insert between C and D", [](arb* w) { ASSERT_EQ(put(w, rec_of("C500", "10")), 1); },
         {"C000", "C500", "C500", "D000"}},
        {"insert at the end", [](arb* w) { ASSERT_EQ(put(w, rec_of("Z000", "10")), 1); },
         {"C000", "D000", "D000", "D000"}},
        {"delete C", [](arb* w) { delete_keys(w, {"C000"}); }, {"D000", "D000", "D000", "D000"}},
        {"delete D", [](arb* w) { delete_keys(w, {"D000"}); }, {"C000", "E000", "E000", "E000"}},
        {"delete D and E", [](arb* w) { delete_keys(w, {"D000", "E000"}); }, {"C000", "", "", ""}},
        {"delete A and B", [](arb* w) { delete_keys(w, {"A000", "B000"}); }, {"C000", "D000", "D000", "D000"}},
        {"delete C, insert C again",
         [](arb* w) {
             delete_keys(w, {"C000"});
             ASSERT_EQ(put(w, rec_of("C000", "10")), 1);
         },
         {"C000", "D000", "D000", "D000"}},
        {"delete C, insert C500",
         [](arb* w) {
             delete_keys(w, {"C000"});
             ASSERT_EQ(put(w, rec_of("C500", "10")), 1);
         },
         {"C500", "C500", "C500", "D000"}},
    };
    for (const Row& r : rows) {
        MemFile m("MOVE    ");
        arb* w = create(m, 2);
        ASSERT_NE(w, nullptr);
        for (const char* k : {"A000", "B000", "C000", "D000", "E000"})
            ASSERT_EQ(put(w, rec_of(k, "10")), 1);
        arb* s[4];
        for (arb*& x : s) {
            x = FM_ATTACH(w, nullptr, com->sess_scope);
            ASSERT_NE(x, nullptr);
        }
        // The first two streams get their positions by an exact read, the third by reading along
        // from the start, so that both ways of standing on a record are covered. "C5" lies between
        // C000 and D000, so the fourth stream waits in front of D000.
        ASSERT_EQ(read_key(s[0], 0, "B000").key0(), "B000");
        ASSERT_EQ(read_key(s[1], 0, "C000").key0(), "C000");
        ASSERT_EQ(start_first(s[2], 0), 1);
        ASSERT_EQ(next(s[2], 0).key0(), "A000");
        ASSERT_EQ(next(s[2], 0).key0(), "B000");
        ASSERT_EQ(next(s[2], 0).key0(), "C000");
        ASSERT_EQ(start_key(s[3], 0, "C5"), 1);
        // After "delete C, insert C again" the streams that had read C000 go on to D000, because
        // they continue behind the old key and not at the new record. With C500 inserted instead
        // they do get it, since it lies behind C000.
        r.change(w);
        for (int i = 0; i < 4; ++i) {
            Got g = next(s[i], 0);
            if (r.expected[i][0] == '\0') {
                EXPECT_EQ(g.ok, 0) << r.name << " stream " << i;
                EXPECT_EQ(g.status, FM_ST_NO_RECORD) << r.name << " stream " << i;
            } else {
                EXPECT_EQ(g.key0(), r.expected[i]) << r.name << " stream " << i;
            }
        }
        FM_CLOSE(w, 0);
        vt::engine_init();
    }
}

TEST_F(MemFiles, ReKeyedRecordMovesUnderStreams) {
    MemFile m("REKEY   ");
    arb* w = create(m, 2);
    ASSERT_NE(w, nullptr);
    for (const char* k : {"A000", "B000", "C000", "D000", "E000"})
        ASSERT_EQ(put(w, rec_of(k, "10")), 1);
    arb* s = FM_ATTACH(w, nullptr, com->sess_scope);
    arb* t = FM_ATTACH(w, nullptr, com->sess_scope);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(read_key(s, 0, "B000").key0(), "B000");
    ASSERT_EQ(read_key(t, 0, "D000").key0(), "D000");
    // B moves behind D: s goes on after B's old key, t after D.
    ASSERT_EQ(read_key(w, 0, "B000", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    // The new key D500 belongs between D000 and E000. For the index this is a removal at B's place
    // and an insertion further back, and both streams have to be corrected for each half.
    std::string moved = rec_of("D500", "10");
    std::vector<uint8_t> buf(moved.begin(), moved.end());
    w->rec = buf.data();
    w->rec_len = REC;
    w->flags = 0;
    ASSERT_EQ(fm_rewrite(w), 1);
    // s stood on the record that moved, but it does not travel with it. It goes on from the place
    // of the old key, so C000 and D000 are not left out.
    EXPECT_EQ(next(s, 0).key0(), "C000");
    EXPECT_EQ(next(t, 0).key0(), "D500");
    EXPECT_EQ(joined(walk(w, 0)), "A000,C000,D000,D500,E000");
    expect_index_shape(dump(mfb_of(w)), "rekey");
    // A new key that another record has is refused and changes nothing.
    ASSERT_EQ(read_key(w, 0, "A000", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    std::string clash = rec_of("C000", "10");
    buf.assign(clash.begin(), clash.end());
    // read_key cleared the record pointer when it returned, so it has to be set again before the
    // rewrite.
    w->rec = buf.data();
    w->flags = 0;
    EXPECT_EQ(fm_rewrite(w), 0);
    EXPECT_EQ(w->status, FM_ST_DUPLICATE);
    EXPECT_EQ(joined(walk(w, 0)), "A000,C000,D000,D500,E000");
    FM_CLOSE(w, 0);
}

// ---------------------------------------------------------------------------
// The deferred index.
// ---------------------------------------------------------------------------

TEST_F(MemFiles, DeferredIndexIsBuiltOnFirstUse) {
    MemFile m("DEFER   ", KF_DUPS | KF_DEFERRED, KF_CURRENT);
    arb* a = create(m, 3);
    ASSERT_NE(a, nullptr);
    const char* rows[][2] = {{"A001", "50"}, {"A002", "10"}, {"A003", "50"}, {"A004", "30"},
                             {"A005", "50"}, {"A006", "10"}, {"A007", "50"}};
    for (auto& r : rows)
        ASSERT_EQ(put(a, rec_of(r[0], r[1]), AF_DEFER_INDEX), 1);
    // Dumping the file does not count as a use of the index, so key 1 can be seen here while it is
    // still empty.
    Dump d = dump(mfb_of(a));
    ASSERT_EQ(d.k.size(), 2u);
    EXPECT_EQ(d.k[0].count, 7);  // key 0 is kept current
    EXPECT_EQ(d.k[1].count, 0);
    EXPECT_TRUE(d.k[1].blocks.empty());
    // The first read in key 1 builds it, equal keys in write order.
    EXPECT_EQ(joined(walk(a, 1)), "A002,A006,A004,A001,A003,A005,A007");
    d = dump(mfb_of(a));
    // The seven entries come out in blocks of 3, 3 and 1, the same shape that single inserts give.
    EXPECT_EQ(d.k[1].count, 7);
    expect_index_shape(d, "built");
    // Now a stream is on key 1: further deferred writes keep it current.
    ASSERT_EQ(put(a, rec_of("A008", "20"), AF_DEFER_INDEX), 1);
    // The new key 20 goes between the two 10s and the 30, so the built index takes the entry in
    // the middle and not at the end.
    EXPECT_EQ(dump(mfb_of(a)).k[1].count, 8);
    EXPECT_EQ(joined(walk(a, 1)), "A002,A006,A008,A004,A001,A003,A005,A007");
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, DeferredWritesLeaveTheIndexToBeRebuilt) {
    // A key declared always current is never deferred; another one is when
    // no stream follows it, even if its index exists.
    MemFile m("DEFER2  ", KF_DUPS, KF_CURRENT);
    arb* a = create(m, 2);
    ASSERT_NE(a, nullptr);
    // These two writes are ordinary ones and put two entries in key 1. The three that follow ask
    // for deferral and get E0, B0 and D0 as second keys.
    ASSERT_EQ(put(a, rec_of("C000", "30")), 1);
    ASSERT_EQ(put(a, rec_of("A000", "10")), 1);
    for (const char* k : {"E000", "B000", "D000"})
        ASSERT_EQ(put(a, rec_of(k, std::string(1, k[0]) + "0"), AF_DEFER_INDEX), 1);
    Dump d = dump(mfb_of(a));
    EXPECT_EQ(d.k[0].count, 5);
    EXPECT_EQ(d.k[1].count, 2);  // left as it was, to be rebuilt
    // A delete and a rewrite meanwhile skip the key to be rebuilt.
    delete_keys(a, {"B000"});
    ASSERT_EQ(read_key(a, 0, "D000", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    // D000 gets the second key 00, which must put it first. The old value D0 had no entry in key 1
    // yet, so the rebuild has to read the record as it is now.
    std::string moved = rec_of("D000", "00");
    std::vector<uint8_t> buf(moved.begin(), moved.end());
    a->rec = buf.data();
    a->rec_len = REC;
    a->flags = 0;
    ASSERT_EQ(fm_rewrite(a), 1);
    // The rebuild starts from the records present: 00 D000, 10 A000, 30 C000 and E0 E000. B000 was
    // deleted before it had an entry here and does not appear.
    EXPECT_EQ(joined(walk(a, 1)), "D000,A000,C000,E000");
    EXPECT_EQ(joined(walk(a, 0)), "A000,C000,D000,E000");
    // An empty file builds an empty index.
    MemFile e("DEFER3  ", KF_DUPS | KF_DEFERRED);
    arb* b = create(e);
    ASSERT_NE(b, nullptr);
    Got g = next(b, 1);
    EXPECT_EQ(g.ok, 0);
    EXPECT_EQ(g.status, FM_ST_NO_RECORD);
    FM_CLOSE(b, 0);
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, DeferredWritesStillRefuseARepeatedUniqueKey) {
    // A unique key keeps its duplicate check whether its index is deferred by
    // the write or declared deferred: a repeated key is refused and changes
    // nothing, in the index of key 0 and in the pending index of key 1 alike.
    struct Row {
        const char* name;
        const char* file;
        uint8_t k0_flags;
        uint32_t write_flags;
    } rows[] = {
        {"deferred writes", "DEFER4  ", 0, AF_DEFER_INDEX},
        {"key declared deferred", "DEFER5  ", KF_DEFERRED, 0},
        {"both", "DEFER6  ", KF_DEFERRED, AF_DEFER_INDEX},
    };
    // A duplicate can be found only in an index that has the earlier records in it, so asking for
    // deferral must not leave a unique key without its entries. The count of 2 for key 0 below is
    // the sign of that.
    for (const Row& r : rows) {
        MemFile m(r.file, KF_DUPS, r.k0_flags);
        arb* a = create(m, 2);
        ASSERT_NE(a, nullptr) << r.name;
        ASSERT_EQ(put(a, rec_of("B000", "10", "one"), r.write_flags), 1) << r.name;
        ASSERT_EQ(put(a, rec_of("A000", "20"), r.write_flags), 1) << r.name;
        EXPECT_EQ(put(a, rec_of("B000", "30", "two"), r.write_flags), 0) << r.name;
        EXPECT_EQ(a->status, FM_ST_DUPLICATE) << r.name;
        EXPECT_EQ(put(a, rec_of("A000", "40", "three"), r.write_flags), 0) << r.name;
        EXPECT_EQ(a->status, FM_ST_DUPLICATE) << r.name;
        Dump d = dump(mfb_of(a));
        ASSERT_EQ(d.k.size(), 2u) << r.name;
        EXPECT_EQ(d.k[0].count, 2) << r.name;
        EXPECT_EQ(joined(walk(a, 0)), "A000,B000") << r.name;
        EXPECT_EQ(joined(walk(a, 1)), "B000,A000") << r.name;
        // The refused second B000 carried other data, so this read shows that the first record was
        // neither replaced nor mixed with it.
        EXPECT_EQ(read_key(a, 0, "B000").rec, rec_of("B000", "10", "one")) << r.name;
        // A rewrite onto the other record's key is refused as well.
        ASSERT_EQ(read_key(a, 0, "A000", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1) << r.name;
        std::string moved = rec_of("B000", "20");
        std::vector<uint8_t> buf(moved.begin(), moved.end());
        // The buffer is set after the read, because read_key leaves the request without one.
        a->rec = buf.data();
        a->rec_len = REC;
        a->flags = 0;
        EXPECT_EQ(fm_rewrite(a), 0) << r.name;
        EXPECT_EQ(a->status, FM_ST_DUPLICATE) << r.name;
        EXPECT_EQ(joined(walk(a, 0)), "A000,B000") << r.name;
        FM_CLOSE(a, 0);
        vt::engine_init();
    }
}

// ---------------------------------------------------------------------------
// Record data.
// ---------------------------------------------------------------------------

TEST_F(MemFiles, FastAccessHandsOutTheStoredRecord) {
    MemFile m("FAST    ");
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, rec_of("AAAA", "10", "copied")), 1);
    // By reference a write stores the caller's buffer itself.
    std::string own = rec_of("BBBB", "20", "mine");
    // From the write on, this vector is the stored record. It has to stay in place and must not be
    // resized while the file still has the record.
    std::vector<uint8_t> mine(own.begin(), own.end());
    a->rec = mine.data();
    a->rec_len = REC;
    a->flags = AF_FAST;
    ASSERT_EQ(fm_write(a), 1);
    uint8_t scratch[REC];
    // Returns the request's record pointer after the read. A FAST read replaces it with the
    // address of the stored record, so scratch is offered but not filled.
    auto fast_read = [&](const std::string& key) {
        a->rec = scratch;
        a->rec_len = REC;
        a->key_no = 0;
        static uint8_t k[4];
        std::memcpy(k, key.data(), 4);
        a->key = k;
        a->key_len = 4;
        a->flags = AF_EXACT | AF_EXPLICIT_KEY | AF_FAST;
        EXPECT_EQ(fm_read(a), 1) << key;
        return a->rec;
    };
    EXPECT_EQ(fast_read("BBBB"), mine.data());
    EXPECT_EQ(a->rec_len, REC);
    // This record was written by copy, so its address belongs to the driver: it is not the buffer
    // offered, and a second read gives the same one.
    uint8_t* stored = fast_read("AAAA");
    EXPECT_NE(stored, scratch);
    EXPECT_EQ(fast_read("AAAA"), stored);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), REC), rec_of("AAAA", "10", "copied"));
    // A change of the caller's buffer is the stored record's change.
    mine[10] = '!';
    // read_key copies the record out in the ordinary way and still sees the '!', which shows that
    // there is one set of bytes and not a second copy.
    EXPECT_EQ(read_key(a, 0, "BBBB").rec[10], '!');
    // Deleting the record leaves the caller's buffer alone.
    ASSERT_EQ(read_key(a, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    a->flags = 0;
    ASSERT_EQ(fm_del(a), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mine.data()), 4), "BBBB");
    FM_CLOSE(a, 0);
}

// A hand-made physical file for the driver alone: a variable-length file
// with a prototype record, key 0 on bytes 2-5.
struct DriverFile {
    static constexpr uint16_t LEN = 20;
    uint8_t proto[LEN];
    sdb seg;
    kdb key;
    // Describes the same key as the segment above, 4 ascending bytes from offset 2. The physical
    // file gets both descriptions, so a change of the key has to be made in both.
    fm_run run{2, 4, 8, '+'};
    fm_pkb pkb{&run, 1};
    uint8_t key_map[1] = {0};
    lfn name;
    pfb p;
    lfb l;
    sarb sb;
    strm s;
    const fms_vec* v = fms_memory;
    // Fills in by hand the structures that the file manager would otherwise supply. Without a
    // prototype, trailing zero bytes are what the driver cuts from a record.
    explicit DriverFile(uint32_t hint, bool with_proto) {
        std::memset(proto, '_', LEN);
        init_sdb_func(&seg, 1, 2, 4, 1, '+');
        INIT_KDB(&key, 0, '+', 0, &seg, 1);
        fdb f;
        INIT_FDB(&f, FDB_KIND_MEMORY, LEN, 1, &key, 1);
        INIT_FILE_ID(&f, "   ", "MMT", "01", "DRIVER  ", 1);
        fdb_ident(&f, name.ident);
        p.keys = &key;
        p.pkb = &pkb;
        p.key_count = 1;
        p.rec_len = LEN;
        // The key ends with byte 5, so a record needs at least 6 bytes. This is the lower limit
        // when a record is trimmed and when a short one is written by reference.
        p.min_len = 6;
        p.var_len = 1;
        p.proto = with_proto ? proto : nullptr;
        p.kind = FDB_KIND_MEMORY;
        p.org = FDB_ORG_KEYED;
        p.key_map_size = 1;
        p.key_map = key_map;
        p.owner_scope = 0;
        p.vec = v;
        l.phys = &p;
        l.name = &name;
        l.hint = hint;
        // The request, its owner, the stream and the logical file point at one another inside this
        // object, so a DriverFile must not be copied or moved once it is built.
        sb.req = &sb.a;
        sb.cur = &s;
        sb.a.owner = &sb;
        sb.a.rec_len = LEN;
        s.owner = &sb;
        s.file = &l;
        s.vec = v;
        ut_add_to_lst(&s, &s.in_lfb, &l.strms);
    }
    // The order is fixed: get_id finds or makes the file block, ref_id passes its address to the
    // logical file, strm_init prepares the stream, and create works through that stream. The chain
    // stops at the first step that fails. OF_KEEP_OPEN leaves the file open after the create.
    bool attach() {
        l.opt = OF_KEEP_OPEN;
        return v->get_id(&l, nullptr, nullptr, nullptr, nullptr) && v->ref_id(&l, nullptr, nullptr) &&
               v->strm_init(&sb.a, &s) && v->create(&sb.a, &s);
    }
    // Undoes attach from the inside outwards: first the stream, then the logical file's reference,
    // then the physical file's.
    void detach() {
        v->detach(&sb.a, &s);
        v->unref_id(&l);
        v->free_id(&p);
    }
    // Pads a short text with zero bytes to the full record. A data_len of 0 lets the driver find
    // the length to store. The buffer is local, and the one caller that passes AF_FAST expects the
    // write to be refused.
    int write(const std::string& rec, uint16_t data_len = 0, uint32_t flags = 0) {
        std::vector<uint8_t> buf(rec.begin(), rec.end());
        buf.resize(LEN, 0);
        sb.a.rec = buf.data();
        sb.a.rec_len = LEN;
        sb.a.data_len = data_len;
        sb.a.flags = flags;
        return v->write(&sb.a, &s);
    }
    // The stored length and bytes of the record with this key.
    std::pair<uint16_t, std::string> stored(const std::string& key4) {
        // Reads by reference, so data_len and rec describe the stored record itself and no padding
        // from a caller's buffer can hide its true length.
        static uint8_t k[4];
        std::memcpy(k, key4.data(), 4);
        sb.a.key = k;
        sb.a.key_len = 4;
        sb.a.key_no = 0;
        sb.a.flags = AF_EXACT | AF_EXPLICIT_KEY | AF_FAST;
        if (!v->read(&sb.a, &s))
            return {0, "(missing)"};
        return {sb.a.data_len, std::string(reinterpret_cast<char*>(sb.a.rec), sb.a.data_len)};
    }
};

TEST_F(MemFiles, VariableLengthRecordsAreTrimmedAgainstThePrototype) {
    struct Row {
        const char* name;
        bool proto;
        std::string rec;
        uint16_t data_len;
        std::string stored;
    } rows[] = {
        {"prototype tail cut", true, "..KEY1abc" + std::string(11, '_'), 0, "..KEY1abc"},
        {"cut down to the end of the key", true, "..KEY2" + std::string(14, '_'), 0, "..KEY2"},
        {"prototype bytes inside are kept", true, "..KEY3_x" + std::string(12, '_'), 0, "..KEY3_x"},
        {"nothing to cut", true, "..KEY4" + std::string(14, 'y'), 0, "..KEY4" + std::string(14, 'y')},
        {"zero bytes without a prototype", false, std::string("..KEY5ab") + std::string(12, '\0'), 0,
         "..KEY5ab"},
        {"the caller's length", true, "..KEY6abcdef" + std::string(8, '_'), 9, "..KEY6abc"},
        {"the caller's length capped at the record", true, "..KEY7" + std::string(14, 'z'), 30,
         "..KEY7" + std::string(14, 'z')},
    };
    // Trimming goes backwards from the end while the bytes equal the prototype's. "..KEY3_x" keeps
    // its underscore because the x behind it stops the cut at 8 bytes, and "..KEY2" stops at 6,
    // the end of the key. A length of 30 from the caller is cut to the 20 of the record.
    for (const Row& r : rows) {
        vt::engine_init();
        DriverFile d(0, r.proto);
        ASSERT_TRUE(d.attach()) << r.name;
        ASSERT_EQ(d.write(r.rec, r.data_len), 1) << r.name;
        // The key is taken from bytes 2 to 5 of the record just written, so "..KEY1abc" is looked
        // up as KEY1.
        auto [len, bytes] = d.stored(r.rec.substr(2, 4));
        EXPECT_EQ(len, r.stored.size()) << r.name;
        EXPECT_EQ(bytes, r.stored) << r.name;
        d.detach();
    }
}

TEST_F(MemFiles, VariableLengthRewriteChangesTheStoredLength) {
    DriverFile d(0, true);
    ASSERT_TRUE(d.attach());
    ASSERT_EQ(d.write("..KEY1ab" + std::string(12, '_')), 1);
    ASSERT_EQ(d.write("..KEY2abcdefgh" + std::string(6, '_')), 1);
    auto rewrite = [&](const std::string& key, const std::string& rec) {
        static uint8_t k[4];
        std::memcpy(k, key.data(), 4);
        d.sb.a.key = k;
        d.sb.a.key_len = 4;
        d.sb.a.rec_len = DriverFile::LEN;
        uint8_t buf[DriverFile::LEN];
        d.sb.a.rec = buf;
        // The rewrite replaces the record the stream holds, so it is read with an update hold
        // first, through a buffer of its own.
        d.sb.a.flags = AF_EXACT | AF_EXPLICIT_KEY | AF_HOLD | AF_UPDATE;
        EXPECT_EQ(d.v->read(&d.sb.a, &d.s), 1);
        std::vector<uint8_t> nb(rec.begin(), rec.end());
        nb.resize(DriverFile::LEN, '_');
        d.sb.a.rec = nb.data();
        // The read set data_len to the stored length. Left there it would count as the caller's
        // choice and cut the new record to the old size, so it goes back to 0.
        d.sb.a.data_len = 0;
        d.sb.a.flags = 0;
        EXPECT_EQ(d.v->rewrite(&d.sb.a, &d.s), 1);
    };
    rewrite("KEY1", "..KEY1abcdefghijk");
    // The first record grows from 8 to 17 bytes and the second shrinks from 14 to 7, so both
    // directions of a change in size are covered.
    EXPECT_EQ(d.stored("KEY1").second, "..KEY1abcdefghijk");
    rewrite("KEY2", "..KEY2a");
    EXPECT_EQ(d.stored("KEY2").second, "..KEY2a");
    // Read without FAST: the stored bytes, the rest of the buffer untouched.
    uint8_t buf[DriverFile::LEN];
    std::memset(buf, '#', sizeof buf);
    static uint8_t k[4] = {'K', 'E', 'Y', '2'};
    d.sb.a.key = k;
    d.sb.a.rec = buf;
    d.sb.a.rec_len = DriverFile::LEN;
    d.sb.a.flags = AF_EXACT | AF_EXPLICIT_KEY;
    ASSERT_EQ(d.v->read(&d.sb.a, &d.s), 1);
    EXPECT_EQ(d.sb.a.data_len, 7);
    // The record's seven bytes are followed by the '#' put there before the read. A caller
    // therefore has to go by data_len and not by the buffer's old contents.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 9), "..KEY2a##");
    d.detach();
}

TEST_F(MemFiles, FastWriteShorterThanTheKeysIsFatal) {
    DriverFile d(0, true);
    ASSERT_TRUE(d.attach());
    // A length of 4 ends in the middle of the key at bytes 2 to 5. By reference the driver cannot
    // pad the caller's buffer, so it reports the error and returns 0.
    std::string out = reports([&] { EXPECT_EQ(d.write("..KEY1", 4, AF_FAST), 0); });
    EXPECT_EQ(out, vt::report_text("MM", "mm_write() - record too short"));
    uint32_t n = 9, len = 0;
    ASSERT_TRUE(mm_mfb_info(reinterpret_cast<const void*>(d.p.ident_addr), &n, &len));
    EXPECT_EQ(n, 0u);
    d.detach();
}

TEST_F(MemFiles, DriverAttachAndRelease) {
    // The identification, the stream block, a file never created going
    // with its physical file, and a created one staying.
    DriverFile d(0, false);
    const fms_vec* v = d.v;
    // get_id alone is enough to bring the file block into being. It is live from here on, although
    // the file does not count as created until create is called.
    ASSERT_EQ(v->get_id(&d.l, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(d.p.ident_size, 80);
    const void* mfb = reinterpret_cast<const void*>(d.p.ident_addr);
    EXPECT_TRUE(mm_is_live(mfb));
    ASSERT_EQ(v->ref_id(&d.l, nullptr, nullptr), 1);
    // ref_id hands the size and the address of the identification on to the logical file. unref_id
    // clears the address again further down.
    EXPECT_EQ(d.l.drv_words[0], 80u);
    EXPECT_EQ(d.l.drv_words[1], d.p.ident_addr);
    ASSERT_EQ(v->strm_init(&d.sb.a, &d.s), 1);
    EXPECT_NE(d.s.fms_path, nullptr);
    EXPECT_GT(d.s.blk_size, 0);
    EXPECT_EQ(d.s.state, ST_UNOPENED);
    EXPECT_EQ(d.sb.a.rec_id_len, 12);
    // Not created: locate, nam and open answer 200340.
    EXPECT_EQ(v->locate(&d.sb.a, &d.s), 0);
    EXPECT_EQ(d.sb.a.status, FM_ST_NOT_FOUND);
    // The status is cleared before each call whose status is checked, so that an answer from the
    // step before cannot satisfy the next check.
    d.sb.a.status = 0;
    EXPECT_EQ(v->open(&d.sb.a, &d.s), 0);
    EXPECT_EQ(d.sb.a.status, FM_ST_NOT_FOUND);
    d.l.opt = 0;
    ASSERT_EQ(v->create(&d.sb.a, &d.s), 1);
    EXPECT_EQ(d.sb.a.status, 0u);
    EXPECT_EQ(d.p.open, 0);  // no open after create was asked
    d.sb.a.status = 0;
    ASSERT_EQ(v->create(&d.sb.a, &d.s), 1);
    // Creating a file that exists succeeds, and just the status tells the difference. A caller
    // that looks at the return value alone would not notice that the records were there before.
    EXPECT_EQ(d.sb.a.status, FM_ST_EXISTS);
    ASSERT_EQ(v->open(&d.sb.a, &d.s), 1);
    EXPECT_EQ(d.p.open, 1);
    EXPECT_EQ(d.s.state, ST_STARTED);
    EXPECT_EQ(v->locate(&d.sb.a, &d.s), 1);
    // nam replaces the stream's path pointer and block size with the file's name. It gets a copy,
    // so that d.s keeps the pointer that strm_init gave it and that detach clears later.
    strm copy = d.s;
    ASSERT_EQ(v->nam(&d.sb.a, &copy), 1);
    // The 11 bytes are the application's 3 and the file name's 8, blanks included.
    EXPECT_EQ(copy.blk_size, 11);
    EXPECT_EQ(std::string(static_cast<char*>(copy.fms_path), 11), "MMTDRIVER  ");
    EXPECT_EQ(v->relocate(&d.l, nullptr), 1);
    EXPECT_EQ(v->rename(&d.l, &d.l, 0), 1);
    EXPECT_EQ(v->slot6, nullptr);
    EXPECT_EQ(v->slot9, nullptr);
    EXPECT_EQ(v->restruct, nullptr);
    EXPECT_EQ(v->transact, nullptr);
    EXPECT_EQ(v->get_cur, nullptr);
    // A second physical file of the same name shares the file block.
    DriverFile e(0, false);
    // The block is found by application, name and scope, not by the descriptor used. A second set
    // of structures therefore comes to the same address.
    ASSERT_EQ(v->get_id(&e.l, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(e.p.ident_addr, d.p.ident_addr);
    // The close of the last opening marks the physical file closed.
    d.sb.a.flags = 0;
    ASSERT_EQ(v->close(&d.sb.a, &d.s), 1);
    EXPECT_EQ(d.p.open, 0);
    ASSERT_EQ(v->detach(&d.sb.a, &d.s), 1);
    EXPECT_EQ(d.s.fms_path, nullptr);
    ASSERT_EQ(v->unref_id(&d.l), 1);
    EXPECT_EQ(d.l.drv_words[1], 0u);
    ASSERT_EQ(v->free_id(&d.p), 1);
    EXPECT_EQ(d.p.ident_addr, 0u);
    EXPECT_TRUE(mm_is_live(mfb));  // e still uses it, and it was created
    ASSERT_EQ(v->free_id(&e.p), 1);
    EXPECT_TRUE(mm_is_live(mfb));  // created: kept
    // Never created: it goes with its last physical file.
    DriverFile f(0, false);
    std::memcpy(f.name.ident + fdb_rec::name, "NEVER   ", 8);
    ASSERT_EQ(v->get_id(&f.l, nullptr, nullptr, nullptr, nullptr), 1);
    const void* never = reinterpret_cast<const void*>(f.p.ident_addr);
    // Another name gives another block, so what happens to this one does not depend on the created
    // file above.
    EXPECT_NE(never, mfb);
    DriverFile g(0, false);
    std::memcpy(g.name.ident + fdb_rec::name, "NEVER   ", 8);
    ASSERT_EQ(v->get_id(&g.l, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(v->free_id(&f.p), 1);
    // g was given the same block under the same name, so the first free_id must leave it alone.
    // The second one finds no user left and no create, and the block goes.
    EXPECT_TRUE(mm_is_live(never));
    ASSERT_EQ(v->free_id(&g.p), 1);
    EXPECT_FALSE(mm_is_live(never));
}

TEST_F(MemFiles, ApplicationOfDesignFilesIsTheSourceApplication) {
    DriverFile d(0, false);
    // For application 0AD the block is named after the source application in src_ap. The
    // identification is changed before attach, because get_id reads the name from it.
    std::memcpy(d.name.ident + fdb_rec::ap, "0AD", 3);
    std::memcpy(d.name.ident + fdb_rec::src_ap, "XYZ", 3);
    ASSERT_TRUE(d.attach());
    EXPECT_EQ(dump(reinterpret_cast<const void*>(d.p.ident_addr)).name, "XYZDRIVER  ");
    d.detach();
}

TEST_F(MemFiles, PositioningByRecordIdInKeyOrderIsFatal) {
    MemFile m;
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, rec_of("AAAA", "10")), 1);
    strm* s = cur(a);
    a->key_no = 0;
    // A record id says nothing about a place in a key's order, so the combination with key 0 is
    // reported as an error. Reading a single record by its id, as ReadByRecordId does, is allowed.
    a->flags = AF_BY_RECID;
    std::string out = reports([&] { EXPECT_EQ(s->vec->start(a, s), 0); });
    EXPECT_EQ(out, vt::report_text("MM", "get_pos() - attempt to position via arb_rec_id_area"));
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Close.
// ---------------------------------------------------------------------------

TEST_F(MemFiles, CloseForAllReleasesEveryHold) {
    MemFile m("CLOSE   ");
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"AAAA", "BBBB"})
        ASSERT_EQ(put(a, rec_of(k, "10")), 1);
    arb* b = FM_ATTACH(a, nullptr, com->sess_scope);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(read_key(b, 0, "BBBB", AF_EXACT | AF_HOLD | AF_UPDATE).ok, 1);
    strm* s = cur(a);
    // With AF_CLOSE_ALL the close through a's stream also reaches the stream of b, which is found
    // unopened below although b itself made no call.
    a->flags = AF_CLOSE_ALL;
    ASSERT_EQ(s->vec->close(a, s), 1);
    EXPECT_EQ(s->file->phys->open, 0);
    EXPECT_EQ(cur(b)->state, ST_UNOPENED);
    // The next operation opens the stream again; the hold is gone.
    b->flags = 0;
    // The delete reopens b's stream first and then fails. The hold on BBBB ended with the close
    // and does not come back when the stream is opened.
    EXPECT_EQ(fm_del(b), 0);
    EXPECT_EQ(b->status, FM_ST_NOT_HELD);
    EXPECT_EQ(s->file->phys->open, 1);
    EXPECT_EQ(joined(walk(b, 0)), "AAAA,BBBB");
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// The dumps.
// ---------------------------------------------------------------------------

TEST_F(MemFiles, IndexDumpFormat) {
    MemFile m("DUMP    ");
    arb* a = create(m, 2);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"BBBB", "AAAA", "CCCC"})
        ASSERT_EQ(put(a, rec_of(k, "10")), 1);
    Dump d = dump(mfb_of(a));
    // Slot and record addresses vary; everything else is fixed.
    std::string text = d.text;
    // The text searched for is 9 characters long, so at + 9 is the first of the 8 digits. Moving
    // on by 9 keeps the search from finding the same place again.
    for (std::size_t at = 0; (at = text.find("(addr: 0x", at)) != std::string::npos; at += 9)
        text.replace(at + 9, 8, "########");
    std::istringstream in(text);
    std::string line, masked;
    while (std::getline(in, line)) {
        // Picks out the entry lines by their fixed shape: 46 characters with the running number's
        // digit at column 12. The two addresses lie at columns 16 and 38. Three records are
        // written, so one digit is enough here.
        if (line.size() == 46 && line.compare(0, 5, "     ") == 0 && std::isdigit(static_cast<unsigned char>(line[12]))) {
            line.replace(16, 8, "########");
            line.replace(38, 8, "########");
        }
        masked += line + "\n";
    }
    const std::string block_head =
        "     -----------------------\n"
        "     Rec. No.   FIX Ptr    Rec. ID    Rec. Ptr\n"
        "     --------   -------    -------    --------\n";
    std::string expected =
        "\n"
        "Memory File:  MMT DUMP        Ptr's / MIB:  2     No. of Keys:  2\n"
        "\n"
        "  Key No.: 0      No. of Recs: 3\n"
        "\n"
        "     MIB Block No.:  1  (addr: 0x########)\n" +
        block_head +
        "            1   ########         2    ########\n"
        "            2   ########         1    ########\n"
        "\n"
        "     MIB Block No.:  2  (addr: 0x########)\n" +
        block_head +
        "            3   ########         3    ########\n"
        "\n"
        "  Key No.: 1      No. of Recs: 3\n"
        "\n"
        "     MIB Block No.:  1  (addr: 0x########)\n" +
        block_head +
        "            1   ########         1    ########\n"
        "            2   ########         2    ########\n"
        "\n"
        "     MIB Block No.:  2  (addr: 0x########)\n" +
        block_head + "            3   ########         3    ########\n";
    // In key 0 the record ids come out as 2, 1 and 3, since AAAA was written second. In key 1 the
    // three keys are equal and stay in write order. The running number goes on from one block to
    // the next, so the second block begins with 3.
    EXPECT_EQ(masked, expected);
    FM_CLOSE(a, 0);
}

using vt::InDir;

TEST_F(MemFiles, MemoryNoteDescribesTheFileBlock) {
    vt::TempDir dir;
    // The note is written to pool.dmp in the current directory, so the test moves into a directory
    // of its own before asking for it.
    InDir in(dir.path());
    int32_t mark = 7, next_mark = 8;
    mm_mark = 7;
    MemFile m("NOTE    ");
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"AAAA", "BBBB", "CCCC"})
        ASSERT_EQ(put(a, rec_of(k, "10")), 1);
    DBG_FIND_NOTE(&mark, &next_mark);
    std::string text = vt::read_file(dir.file("pool.dmp"));
    // The line gives the application and file name, the scope, and the number of records times the
    // record length, here three records of 16 bytes.
    EXPECT_NE(text.find("\t\tmfb -> MMTNOTE    (scope 0) (3 * 16)\n"), std::string::npos) << text;
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Save and load.  The "disk" side is a keyless native file, whose records
// are read back in the order written.
// ---------------------------------------------------------------------------

struct DiskSide {
    fdb f;
    arb* a = nullptr;
    // var chooses fixed or variable-length records. a stays nullptr when the create fails, so the
    // tests assert on it before use.
    explicit DiskSide(uint8_t var, const char* name = "DISK    ") {
        INIT_FDB(&f, FDB_KIND_DISK, REC, var, nullptr, 0);
        INIT_FILE_ID(&f, "   ", "MMT", "01", name, 1);
        if (FM_CREATE(&f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15) == 1)
            a = f.req;
    }
    // The records as they were written: length and bytes.
    std::vector<std::string> records(bool var) {
        // Starts at the front whatever was read or written before and leaves the request at the
        // end. A test that wants to load from the file afterwards has to start it again. Records
        // are copied out of the FAST reads at once, because the pointer is good for the current
        // record.
        std::vector<std::string> out;
        a->key_no = 0;
        a->flags = AF_FIRST;
        EXPECT_EQ(fm_start(a), 1);
        for (;;) {
            a->flags = AF_FAST;
            if (!fm_rdnxt(a))
                break;
            out.emplace_back(reinterpret_cast<char*>(a->rec), var ? a->data_len : REC);
        }
        a->rec_len = REC;
        return out;
    }
};

// The first record of a saved file is a count, held in its first 4 bytes in the machine's own byte
// order. rec must have at least those 4 bytes.
uint32_t count_of(const std::string& rec) {
    uint32_t n = 0;
    std::memcpy(&n, rec.data(), 4);
    return n;
}

TEST_F(MemFiles, SaveAndLoadThroughADiskFile) {
    MemFile m("SAVE    ");
    arb* a = create(m, 2);
    ASSERT_NE(a, nullptr);
    for (auto [k0, k1] : {std::pair{"C000", "10"}, {"A000", "30"}, {"B000", "20"}})
        ASSERT_EQ(put(a, rec_of(k0, k1, "data" + std::string(k0))), 1);
    DiskSide disk(0);
    ASSERT_NE(disk.a, nullptr);
    ASSERT_EQ(mm_save_fi(disk.a, a), 1);
    std::vector<std::string> recs = disk.records(false);
    // One count record and three data records. The data was written as C, A, B, so the sorted
    // order below comes from the save itself.
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(count_of(recs[0]), 3u);
    EXPECT_EQ(recs[1], rec_of("A000", "30", "dataA000"));  // in key 0 order
    EXPECT_EQ(recs[2], rec_of("B000", "20", "dataB000"));
    EXPECT_EQ(recs[3], rec_of("C000", "10", "dataC000"));

    // Loaded into a new file of another name.
    MemFile copy("LOADED  ");
    disk.a->key_no = 0;
    // records() left the disk request at the end of the file. The load reads on from the current
    // position, so it has to be put back before the count record.
    disk.a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(disk.a), 1);
    ASSERT_EQ(mm_load_fi(&copy.f, disk.a, com->sess_scope), 1);
    arb* b = copy.f.req;
    ASSERT_NE(b, nullptr);
    // The load puts the count into the descriptor's size hint before it creates the file, so the
    // three records fit in one index block.
    EXPECT_EQ(copy.f.hint, 3u);
    Dump d = dump(mfb_of(b));
    EXPECT_EQ(d.per_block, 3);  // the count is the size hint
    EXPECT_EQ(d.k[0].count, 3);
    // Started at the first record.
    EXPECT_EQ(next(b, 0).key0(), "A000");
    // Key 1 runs C000 with 10, B000 with 20 and A000 with 30, the reverse of key 0, which shows
    // that the second index was built for the loaded records too.
    EXPECT_EQ(joined(walk(b, 1)), "C000,B000,A000");
    FM_CLOSE(b, 0);
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, SaveAndLoadVariableLengthRecords) {
    fdb f;
    kdb k;
    sdb s;
    init_sdb_func(&s, 1, 0, 4, 1, '+');
    INIT_KDB(&k, 0, '+', 0, &s, 1);
    INIT_FDB(&f, FDB_KIND_MEMORY, REC, 1, &k, 1);
    INIT_FILE_ID(&f, "   ", "MMT", "01", "VARSAVE ", 1);
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    arb* a = f.req;
    // There is no prototype, so the zero bytes at the end are cut and this record is stored with 6
    // bytes. The next one ends in z and keeps its full 16.
    ASSERT_EQ(put(a, std::string("B000xy") + std::string(REC - 6, '\0')), 1);
    ASSERT_EQ(put(a, std::string("A000") + std::string(REC - 4, 'z')), 1);
    DiskSide disk(1);
    ASSERT_NE(disk.a, nullptr);
    ASSERT_EQ(mm_save_fi(disk.a, a), 1);
    std::vector<std::string> recs = disk.records(true);
    ASSERT_EQ(recs.size(), 3u);
    // In a variable-length file the count record is just its 4 bytes, not a full record of 16.
    EXPECT_EQ(recs[0].size(), 4u);
    EXPECT_EQ(count_of(recs[0]), 2u);
    EXPECT_EQ(recs[1], std::string("A000") + std::string(REC - 4, 'z'));
    EXPECT_EQ(recs[2], "B000xy");  // its stored length

    // The copied descriptor brings the key definition along. The name is changed to get a separate
    // file, and the request is cleared because it belongs to the file that was saved.
    fdb g = f;
    std::memcpy(g.name, "VARLOAD ", 8);
    g.req = nullptr;
    disk.a->key_no = 0;
    disk.a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(disk.a), 1);
    ASSERT_EQ(mm_load_fi(&g, disk.a, com->sess_scope), 1);
    arb* b = g.req;
    ASSERT_NE(b, nullptr);
    b->key_no = 0;
    b->flags = AF_FIRST;
    ASSERT_EQ(fm_start(b), 1);
    std::vector<std::string> loaded;
    for (;;) {
        b->flags = AF_FAST;
        if (!fm_rdnxt(b))
            break;
        loaded.emplace_back(reinterpret_cast<char*>(b->rec), b->data_len);
    }
    ASSERT_EQ(loaded.size(), 2u);
    // The stored length of 6 has survived both ways. Had the load gone by the full record size,
    // zero bytes would have come back with it.
    EXPECT_EQ(loaded[1], "B000xy");
    FM_CLOSE(b, 0);
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, SaveAndLoadOfNoRecords) {
    DiskSide disk(0);
    ASSERT_NE(disk.a, nullptr);
    // Nothing to save: one count record of 0.
    ASSERT_EQ(mm_save_fi(disk.a, nullptr), 1);
    MemFile empty("EMPTY   ");
    arb* a = create(empty);
    ASSERT_NE(a, nullptr);
    // The second save goes behind the first one in the same disk file, which is why two count
    // records of 0 are found.
    ASSERT_EQ(mm_save_fi(disk.a, a), 1);
    std::vector<std::string> recs = disk.records(false);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(count_of(recs[0]), 0u);
    EXPECT_EQ(count_of(recs[1]), 0u);
    // A count of 0 loads nothing and creates nothing.
    MemFile never("NEVER   ");
    disk.a->key_no = 0;
    disk.a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(disk.a), 1);
    ASSERT_EQ(mm_load_fi(&never.f, disk.a, com->sess_scope), 1);
    // With nothing to load the call still succeeds, so a caller has to look at the request and not
    // just at the result before using the file.
    EXPECT_EQ(never.f.req, nullptr);
    MemFile look("NEVER   ");
    EXPECT_EQ(FM_OPEN(&look.f, com->sess_scope, 0, 15, 15), 0);
    EXPECT_EQ(look.f.status, FM_ST_NOT_FOUND);
    FM_CLOSE(a, 0);
}

TEST_F(MemFiles, LoadFailures) {
    // An empty disk file: the disk request's status (a native read of the
    // first record of an empty file answers "not found").
    DiskSide empty(0, "EMPTYDSK");
    ASSERT_NE(empty.a, nullptr);
    MemFile m1("LOAD1   ");
    EXPECT_EQ(mm_load_fi(&m1.f, empty.a, com->sess_scope), 0);
    EXPECT_EQ(m1.f.status, FM_ST_NO_KEY);
    // A count larger than the records that follow: 200360, the file closed.
    DiskSide disk(0);
    ASSERT_NE(disk.a, nullptr);
    // The count is written by hand as the first record. It promises five records while two follow,
    // so the load runs out at the third.
    std::string count(REC, '\0');
    uint32_t five = 5;
    std::memcpy(count.data(), &five, 4);
    ASSERT_EQ(put(disk.a, count), 1);
    ASSERT_EQ(put(disk.a, rec_of("A000", "10")), 1);
    ASSERT_EQ(put(disk.a, rec_of("B000", "10")), 1);
    MemFile m2("LOAD2   ");
    disk.a->key_no = 0;
    disk.a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(disk.a), 1);
    EXPECT_EQ(mm_load_fi(&m2.f, disk.a, com->sess_scope), 0);
    EXPECT_EQ(m2.f.status, FM_ST_NO_RECORD);
    // The memory file was already created when the load failed. The cleared request shows that it
    // was closed again and that the caller has nothing to close.
    EXPECT_EQ(m2.f.req, nullptr);
    // A duplicate key among the records: the write's status.
    DiskSide dup(0, "DUPDISK ");
    ASSERT_NE(dup.a, nullptr);
    uint32_t two = 2;
    std::memcpy(count.data(), &two, 4);
    ASSERT_EQ(put(dup.a, count), 1);
    ASSERT_EQ(put(dup.a, rec_of("A000", "10")), 1);
    ASSERT_EQ(put(dup.a, rec_of("A000", "20")), 1);
    MemFile m3("LOAD3   ");
    dup.a->key_no = 0;
    dup.a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(dup.a), 1);
    EXPECT_EQ(mm_load_fi(&m3.f, dup.a, com->sess_scope), 0);
    // The two records share the key A000, and key 0 of the target is unique. The failure is found
    // by the write into memory but reported in the descriptor being loaded.
    EXPECT_EQ(m3.f.status, FM_ST_DUPLICATE);
}

TEST_F(MemFiles, SaveFailures) {
    MemFile m("SAVEF   ");
    arb* a = create(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, rec_of("A000", "10")), 1);
    DiskSide disk(0);
    ASSERT_NE(disk.a, nullptr);
    // A memory request without a stream.
    strm* s = cur(a);
    // The stream is taken away by hand to reach this error, and put back afterwards because the
    // close further down needs it.
    fm_sarb(a)->cur = nullptr;
    std::string out = reports([&] { EXPECT_EQ(mm_save_fi(disk.a, a), 0); });
    EXPECT_EQ(out, vt::report_text("MM", "mm_save_fi() - missing strm"));
    fm_sarb(a)->cur = s;
    // A disk write that fails: the disk side refuses duplicates.
    MemFile keyed("KEYDISK ");
    arb* d = create(keyed);
    ASSERT_NE(d, nullptr);
    // Saving an empty file writes a count record of zero bytes. A record of the same bytes is
    // stored here first, so that the count record clashes with it in the unique key 0.
    std::string zero(REC, '\0');
    ASSERT_EQ(put(d, zero), 1);  // a count record of 0 is already there
    MemFile none("NONE    ");
    arb* e = create(none);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(mm_save_fi(d, e), 0);
    EXPECT_EQ(d->status, FM_ST_DUPLICATE);
    FM_CLOSE(e, 0);
    FM_CLOSE(d, 0);
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Model-based random test: a memory file with a unique key (0) and a
// descending key with duplicates (1), three streams, and beside it a model
// of plain vectors that follows the same rules.  After every step the
// result of the step and the whole contents in both key orders are
// compared; every few hundred steps the index blocks too.
// ---------------------------------------------------------------------------

namespace model {

constexpr int KEYS = 2;
// Offsets and lengths repeat what MemFile tells the driver: key 0 on bytes 0-3, key 1 on bytes
// 4-5. They have to be changed together.
constexpr uint16_t KOFF[KEYS] = {0, 4};
constexpr uint16_t KLEN[KEYS] = {4, 2};

std::string key_of(int k, const std::string& rec) { return rec.substr(KOFF[k], KLEN[k]); }

// A packed key (its length may be partial) against a record's key.
int cmp_search(int k, const std::string& key, const std::string& rec) {
    // Compares over the search key's length, so a partial key equals each record that begins with
    // it. Key 1 is turned round because run_model creates it descending. A negative result means
    // that the key stands before the record in the file's order.
    int c = std::memcmp(key.data(), rec.data() + KOFF[k], key.size());
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    return k == 1 ? -c : c;
}
int cmp_recs(int k, const std::string& a, const std::string& b) { return cmp_search(k, key_of(k, a), b); }

// miss_at means that no entry matches but a later one exists, and its place is known. miss_end
// means that the end was passed, and the place is then not set.
enum class Pos { found, miss_at, miss_end };

struct Stream {
    // 0 has no position and 1 is before the first record. In 2 the entry at ord is still to be
    // read; in 3 it was read. In 4 the record stood on was deleted and ord is its successor. 5
    // continues behind the saved key, 6 at or behind it. 7 stands on a record whose hold was
    // refused.
    int state = 1;  // the driver's position states
    int key = -1;   // the key whose order it follows
    // Index place of the stream's entry, counted from 0. It has a meaning just in the states that
    // has_place accepts.
    uint32_t ord = 0;
    std::string saved;
    // 0 is no hold, 1 a read hold, 2 an update hold and 3 an update hold that another stream has
    // broken. held is the record's id for the last three and 0 otherwise.
    int hold = 0;
    uint32_t held = 0;
    // Set when the record was changed after the hold was broken; snap_bytes then has the record as
    // it was before that change. Without it a broken hold still counts as up to date.
    bool snap = false;
    std::string snap_bytes;
    bool fm_started = true;  // file manager: started, nothing read yet
    bool fm_no_pos = false;  // file manager: no position
};

struct Result {
    int ok = 0;
    uint32_t status = 0;
    uint32_t id = 0;  // the record delivered, when one was
    std::string rec;
};

struct Model {
    // Records by id, with idx holding the same ids once in each key's order. The indexes store no
    // keys: comparisons look them up here, so the record must be present as long as an index still
    // names it.
    std::map<uint32_t, std::string> recs;
    std::vector<uint32_t> idx[KEYS];
    uint32_t next_id = 1;
    std::vector<Stream> st;
    bool via_fm = false;

    const std::string& rec(int k, uint32_t ord) { return recs.at(idx[k][ord]); }

    // Finds the first entry not before the key, or with after the first one behind it. For key 1
    // with c2, b1, b1, a0 the key b1 gives place 1, and place 3 with after. The walk is linear on
    // purpose of plainness: there is no tree whose logic could agree with the driver's by
    // accident.
    Pos find(int k, const std::string& key, bool exact, bool after, uint32_t* ord, uint32_t* status) {
        const std::vector<uint32_t>& e = idx[k];
        const bool full = key.size() == KLEN[k];
        if (e.empty()) {
            *status = exact ? FM_ST_NO_KEY : FM_ST_NO_RECORD;
            return Pos::miss_end;
        }
        uint32_t j = 0;
        while (j < e.size() && (after ? cmp_search(k, key, recs.at(e[j])) >= 0 : cmp_search(k, key, recs.at(e[j])) > 0))
            ++j;
        if (j == e.size()) {
            *status = exact && full ? FM_ST_NO_KEY : FM_ST_NO_RECORD;
            return Pos::miss_end;
        }
        *ord = j;
        // The place has already been stored, so a caller that wants to insert the missing key can
        // use it although the search failed.
        if (!after && exact && cmp_search(k, key, recs.at(e[j])) < 0) {
            *status = FM_ST_NO_KEY;
            return Pos::miss_at;
        }
        return Pos::found;
    }

    void release(int i) {
        st[i].hold = 0;
        st[i].held = 0;
        st[i].snap = false;
    }

    bool has_place(int state) { return state == 2 || state == 3 || state == 4 || state == 7; }

    // Moves the streams along before the entry goes in. An entry put in at place 2 moves a stream
    // on place 2 or later up by one, so it stays with its record. at may equal the number of
    // entries, which appends.
    void insert(int k, uint32_t at, uint32_t id) {
        for (Stream& s : st) {
            if (s.key != k || !has_place(s.state))
                continue;
            // This stream waits on the successor of a deleted record, and the new entry goes in
            // just before that successor. Whether it lies behind the deleted key is not known from
            // the place, so the saved key decides at the next read.
            if (s.state == 4 && s.ord == at)
                s.state = 5;
            else if (s.ord >= at)
                s.ord++;
        }
        idx[k].insert(idx[k].begin() + at, id);
    }

    void remove(int k, uint32_t at) {
        // A copy of the record's bytes, which supplies the key for the streams that lose their
        // place. The index entry itself is erased at the very end.
        const std::string removed = rec(k, at);
        const uint32_t count = static_cast<uint32_t>(idx[k].size());
        const bool last = at + 1 == count, dups = k == 1;
        for (Stream& s : st) {
            if (s.key != k || !has_place(s.state))
                continue;
            // The entries behind the gap move down by one, and their streams with them.
            if (s.ord > at) {
                s.ord--;
                continue;
            }
            if (s.ord != at)
                continue;
            // Nothing follows the removed entry, so there is no place left to keep. The stream
            // remembers the key and will look behind it, which finds a record that is written
            // there later.
            if (last && (count == 1 || s.state == 4 || !dups)) {
                s.state = 5;
                s.saved = key_of(k, removed);
            } else if (s.state == 4) {
            } else if (dups) {
                // Among equal keys the key alone cannot say where to go on. If the next entry is
                // equal the stream stays at ord, where that entry will stand. Otherwise it steps
                // back to an equal entry before it and counts that as read. Without an equal
                // neighbour the key is enough.
                if (!last && cmp_recs(k, rec(k, at + 1), removed) == 0) {
                    s.state = 2;
                } else if (at > 0 && cmp_recs(k, rec(k, at - 1), removed) == 0) {
                    s.state = 3;
                    s.ord = at - 1;
                } else {
                    s.state = last ? 5 : 4;
                    s.saved = key_of(k, removed);
                }
            } else {
                // After the erase, ord is the place of the next entry. The key is kept as well, in
                // case something is inserted in front of that entry before the stream reads on.
                s.state = 4;
                s.saved = key_of(k, removed);
            }
        }
        // Done last, because the comparisons above look at the neighbours on both sides of the
        // entry in their old places.
        idx[k].erase(idx[k].begin() + at);
    }

    uint32_t place_of(int k, uint32_t id) {
        auto it = std::find(idx[k].begin(), idx[k].end(), id);
        return static_cast<uint32_t>(it - idx[k].begin());
    }

    // Returns false, with the stream's own hold gone too, when AF_NO_STEAL meets another stream's
    // read or update hold. A hold that is already broken does not stand in the way.
    bool take_hold(int i, uint32_t id, uint32_t flags) {
        if (flags & AF_NO_STEAL)
            for (std::size_t j = 0; j < st.size(); ++j)
                if (static_cast<int>(j) != i && st[j].held == id && (st[j].hold == 1 || st[j].hold == 2)) {
                    release(i);
                    return false;
                }
        for (std::size_t j = 0; j < st.size(); ++j) {
            if (static_cast<int>(j) == i || st[j].held != id)
                continue;
            // An update hold is marked as broken so that its owner may still update an unchanged
            // record. A read hold simply ends.
            if (st[j].hold == 2)
                st[j].hold = 3;
            else if (st[j].hold == 1)
                release(static_cast<int>(j));
        }
        release(i);
        st[i].hold = (flags & AF_UPDATE) ? 2 : 1;
        st[i].held = id;
        return true;
    }

    // Delivers the entry at ord and settles the stream there before it tries for the hold. A
    // refusal therefore leaves the stream on the record in state 7, with the record delivered and
    // ok at 0.
    Result read_at(int i, uint32_t ord, uint32_t flags) {
        Stream& s = st[i];
        Result r;
        r.id = idx[s.key][ord];
        r.rec = recs.at(r.id);
        s.ord = ord;
        s.state = 3;
        s.saved.clear();
        if ((flags & AF_HOLD) && !take_hold(i, r.id, flags)) {
            s.state = 7;
            r.status = FM_ST_HELD;
            return r;
        }
        r.ok = 1;
        return r;
    }

    // The position is lost in each case. Whether the stream's hold goes too depends on the caller,
    // so it is passed in as rel.
    Result fail_end(int i, uint32_t status, bool rel) {
        st[i].state = 0;
        if (rel)
            release(i);
        Result r;
        r.status = status;
        return r;
    }

    Result advance(int i, uint32_t flags) {
        Stream& s = st[i];
        // Written as ord + 1 against the size instead of ord against size - 1, which would wrap
        // round for an empty index. At the end an older hold survives unless this read asked for
        // one itself.
        if (s.ord + 1 >= idx[s.key].size())
            return fail_end(i, FM_ST_NO_RECORD, (flags & AF_HOLD) != 0);
        return read_at(i, s.ord + 1, flags);
    }

    Result read_place(int i, uint32_t flags) {
        Stream& s = st[i];
        if (s.ord >= idx[s.key].size())
            return fail_end(i, FM_ST_NO_RECORD, false);
        return read_at(i, s.ord, flags);
    }

    Result drv_rdnxt(int i, int key_no, uint32_t flags) {
        // The key number of the call counts just in state 1. In the other states the stream goes
        // on in the key it already follows, whatever the caller names.
        Stream& s = st[i];
        switch (s.state) {
        case 0: {
            release(i);
            Result r;
            r.status = FM_ST_NO_POS;
            return r;
        }
        case 1:
            s.key = key_no;
            if (idx[key_no].empty())
                return fail_end(i, FM_ST_NO_RECORD, true);
            return read_at(i, 0, flags);
        case 2:
        case 4: return read_place(i, flags);
        case 3: return advance(i, flags);
        case 5:
        case 6: {
            uint32_t ord = 0, status = 0;
            // State 5 searches behind the saved key and state 6 from the key itself. The search is
            // made now and not at the start, so records written in between are found.
            Pos p = find(s.key, s.saved, false, s.state == 5, &ord, &status);
            s.saved.clear();
            if (p != Pos::found)
                return fail_end(i, status, true);
            return read_at(i, ord, flags);
        }
        case 7:
            // Asking again with a hold repeats the refused record. AF_PASSED, or a read without a
            // hold, goes on to the one after it.
            if ((flags & AF_HOLD) && !(flags & AF_PASSED))
                return read_place(i, flags);
            return advance(i, flags);
        }
        return Result{};
    }

    Result drv_start(int i, int key_no, const std::string& key, uint32_t flags) {
        Stream& s = st[i];
        Result r;
        // AF_FIRST is looked at before the other flags and takes no key. It does not settle the
        // key's order either; the next read does that.
        if (flags & AF_FIRST) {
            s.state = 1;
            s.saved.clear();
            r.ok = 1;
            return r;
        }
        s.key = key_no;
        uint32_t ord = 0, status = 0;
        if (find(key_no, key, (flags & AF_EXACT) != 0, (flags & AF_AFTER) != 0, &ord, &status) == Pos::found) {
            s.ord = ord;
            s.state = 2;
            s.saved.clear();
            r.ok = 1;
            return r;
        }
        if (flags & AF_FAIL_IF_NONE) {
            s.state = 0;
            r.status = status;
            return r;
        }
        // The start succeeds without a record. The key is kept as given, partial or not, and
        // AF_AFTER decides whether the later search includes equal keys.
        s.saved = key;
        s.state = (flags & AF_AFTER) ? 5 : 6;
        r.ok = 1;
        return r;
    }

    Result drv_read(int i, int key_no, const std::string& key, uint32_t flags) {
        // Without AF_EXACT a read is a start followed by a read of the next record, so both must
        // share their rules. The exact path does not save a key when it misses: the stream loses
        // its position and its hold.
        if (!(flags & AF_EXACT)) {
            Result r = drv_start(i, key_no, key, flags);
            return r.ok ? drv_rdnxt(i, key_no, flags) : r;
        }
        st[i].key = key_no;
        uint32_t ord = 0, status = 0;
        if (find(key_no, key, true, (flags & AF_AFTER) != 0, &ord, &status) != Pos::found)
            return fail_end(i, status, true);
        return read_at(i, ord, flags);
    }

    // A write with the defer flag changes nothing here: key 0 is unique, so
    // its duplicate check keeps its index current, and key 1 always has the
    // checking stream on it.
    Result drv_write(int i, const std::string& rec, bool defer) {
        (void)defer;
        // The writer's hold ends before the keys are checked, so a refused write costs the hold as
        // well.
        release(i);
        Result r;
        uint32_t place[KEYS];
        for (int k = 0; k < KEYS; ++k) {
            uint32_t ord = 0, status = 0;
            // The first search finds out whether the key exists. For key 1 a second one then looks
            // behind the equal entries, so the new record becomes the last of them. Places for
            // both keys are found before anything changes, which lets a duplicate leave without
            // undoing work.
            Pos p = find(k, key_of(k, rec), true, false, &ord, &status);
            if (p == Pos::found && k == 0) {
                r.status = FM_ST_DUPLICATE;
                return r;
            }
            if (p == Pos::found)
                p = find(k, key_of(k, rec), false, true, &ord, &status);
            place[k] = p == Pos::miss_end ? static_cast<uint32_t>(idx[k].size()) : ord;
        }
        // The number is taken after the checks, so refused writes leave no gaps in the record ids.
        uint32_t id = next_id++;
        recs[id] = rec;
        for (int k = 0; k < KEYS; ++k)
            insert(k, place[k], id);
        r.ok = 1;
        r.id = id;
        return r;
    }

    // A broken hold is out of date if a snapshot was taken and the record now differs from it. If
    // it was changed and then changed back, the bytes agree again and the owner may update. The
    // record must still exist, which drv_del ensures by releasing its holders.
    bool outdated(int i) {
        const Stream& s = st[i];
        return s.hold == 3 && s.snap && s.snap_bytes != recs.at(s.held);
    }

    Result drv_rewrite(int i, const std::string& rec) {
        Result r;
        Stream& s = st[i];
        if (s.hold == 0 || outdated(i)) {
            release(i);
            r.status = FM_ST_NOT_HELD;
            return r;
        }
        // The id is saved first because release clears it. The hold is used up even if the new key
        // is refused below.
        uint32_t id = s.held;
        release(i);
        r.ok = 1;
        const std::string old = recs.at(id);
        if (rec == old)
            return r;
        // Streams with a broken hold on this record get the bytes from before the change. One that
        // has a snapshot keeps it, since that is closer to what its owner read.
        for (std::size_t j = 0; j < st.size(); ++j)
            if (static_cast<int>(j) != i && st[j].held == id && st[j].hold == 3 && !st[j].snap) {
                st[j].snap = true;
                st[j].snap_bytes = old;
            }
        uint32_t place[KEYS];
        bool changed[KEYS] = {};
        for (int k = 0; k < KEYS; ++k) {
            // A key that stays the same keeps its entry untouched, so the record does not fall
            // behind others of equal key and the streams on it are not moved.
            if (cmp_recs(k, rec, old) == 0)
                continue;
            changed[k] = true;
            uint32_t ord = 0, status = 0;
            Pos p = find(k, key_of(k, rec), true, false, &ord, &status);
            if (p == Pos::found && k == 0) {
                r.ok = 0;
                r.status = FM_ST_DUPLICATE;
                return r;
            }
            if (p == Pos::found)
                p = find(k, key_of(k, rec), false, true, &ord, &status);
            place[k] = p == Pos::miss_end ? static_cast<uint32_t>(idx[k].size()) : ord;
        }
        for (int k = 0; k < KEYS; ++k) {
            if (!changed[k])
                continue;
            // The places were found while the old entry was still there. Moving the entry at place
            // 1 of four to the end gives place 4; after the removal the end is 3, so places behind
            // the old one go down by one.
            uint32_t from = place_of(k, id);
            remove(k, from);
            insert(k, place[k] > from ? place[k] - 1 : place[k], id);
        }
        // The new bytes go in after both indexes are done, because remove reads the record's old
        // key through recs.
        recs[id] = rec;
        return r;
    }

    Result drv_del(int i) {
        Result r;
        Stream& s = st[i];
        if (s.hold == 0 || outdated(i)) {
            release(i);
            r.status = FM_ST_NOT_HELD;
            return r;
        }
        uint32_t id = s.held;
        release(i);
        // A broken hold on the record has to go as well. Its owner would otherwise look up a
        // record that no longer exists.
        for (std::size_t j = 0; j < st.size(); ++j)
            if (st[j].held == id)
                release(static_cast<int>(j));
        // Both entries go before the record itself, since remove still needs its keys.
        for (int k = 0; k < KEYS; ++k)
            remove(k, place_of(k, id));
        recs.erase(id);
        r.ok = 1;
        return r;
    }

    Result drv_release(int i) {
        Result r;
        if (st[i].hold == 0) {
            r.status = FM_ST_NOT_HELD;
            return r;
        }
        release(i);
        r.ok = 1;
        return r;
    }

    // The file manager on top: a write takes the stream's position, and a
    // stream that was started reads from the first record.
    Result rdnxt(int i, int key_no, uint32_t flags) {
        Stream& s = st[i];
        if (!via_fm)
            return drv_rdnxt(i, key_no, flags);
        // This position is kept above the driver's. After a write the driver's stream may still
        // stand somewhere, but the file manager refuses to read on from it.
        if (s.fm_no_pos) {
            Result r;
            r.status = FM_ST_NO_POS;
            return r;
        }
        // The first read of a new request starts the driver at the front, once. A start, a read by
        // key or a write clears the mark, so it does not interfere later.
        if (s.fm_started) {
            drv_start(i, 0, "", AF_FIRST);
            s.fm_started = false;
        }
        Result r = drv_rdnxt(i, key_no, flags);
        // A refused hold is not the end of the reading: the stream keeps its position so that the
        // record can be asked for again.
        s.fm_no_pos = !r.ok && r.status != FM_ST_HELD;
        return r;
    }
    Result start(int i, int key_no, const std::string& key, uint32_t flags) {
        Result r = drv_start(i, key_no, key, flags);
        if (via_fm) {
            st[i].fm_started = false;
            st[i].fm_no_pos = !r.ok;
        }
        return r;
    }
    Result read(int i, int key_no, const std::string& key, uint32_t flags) {
        Result r = drv_read(i, key_no, key, flags);
        if (via_fm) {
            st[i].fm_started = false;
            st[i].fm_no_pos = !r.ok && r.status != FM_ST_HELD;
        }
        return r;
    }
    Result write(int i, const std::string& rec, bool defer) {
        // The position goes before the result is known, so a write refused as a duplicate costs it
        // too.
        if (via_fm) {
            st[i].fm_started = false;
            st[i].fm_no_pos = true;
        }
        return drv_write(i, rec, defer);
    }
};

// The real file, driven through the file manager or through the driver's
// slots.
struct Real {
    std::vector<arb*> a;
    bool via_fm = false;
    uint8_t buf[REC];
    uint8_t key[8];

    // A successful call counts with status 0, whatever the request has left in it. The record and
    // its id are taken for a refused hold too, since the record is delivered then.
    Result result_of(arb* r, int ok) {
        Result out;
        out.ok = ok;
        out.status = ok ? 0 : r->status;
        if (ok || r->status == FM_ST_HELD) {
            out.id = rec_id_of(r);
            out.rec.assign(reinterpret_cast<char*>(buf), REC);
        }
        return out;
    }
    // Clears the buffer and resets the fields that an earlier step may have left in the request.
    // An empty key means that none is given, as for AF_FIRST, and then AF_EXPLICIT_KEY stays off.
    // Keys longer than 8 bytes do not fit.
    void prepare(arb* r, int key_no, const std::string& k, uint32_t flags) {
        std::memset(buf, 0, REC);
        r->rec = buf;
        r->rec_len = REC;
        r->data_len = 0;
        r->key_no = static_cast<uint8_t>(key_no);
        std::memcpy(key, k.data(), k.size());
        r->key = key;
        r->key_len = static_cast<uint16_t>(k.size());
        r->flags = flags | (k.empty() ? 0 : uint32_t{AF_EXPLICIT_KEY});
    }
    Result rdnxt(int i, int key_no, uint32_t flags) {
        arb* r = a[i];
        prepare(r, key_no, "", flags);
        strm* s = cur(r);
        int ok = via_fm ? fm_rdnxt(r) : s->vec->rdnxt(r, s);
        return result_of(r, ok);
    }
    // Delivers no record, so it fills in just ok and status. Taking result_of here would report
    // the id of some earlier record, and the model has 0.
    Result start(int i, int key_no, const std::string& k, uint32_t flags) {
        arb* r = a[i];
        prepare(r, key_no, k, flags);
        strm* s = cur(r);
        int ok = via_fm ? fm_start(r) : s->vec->start(r, s);
        Result out;
        out.ok = ok;
        out.status = ok ? 0 : r->status;
        return out;
    }
    Result read(int i, int key_no, const std::string& k, uint32_t flags) {
        arb* r = a[i];
        prepare(r, key_no, k, flags);
        strm* s = cur(r);
        int ok = via_fm ? fm_read(r) : s->vec->read(r, s);
        return result_of(r, ok);
    }
    // which picks the operation: 0 write, 1 rewrite, 2 delete, another value release. The id is
    // reported for a write alone, matching what the model returns for the four.
    Result update(int i, const std::string& rec, int which, uint32_t flags = 0) {
        arb* r = a[i];
        prepare(r, 0, "", flags);
        std::memcpy(buf, rec.data(), REC);
        strm* s = cur(r);
        int ok = 0;
        switch (which) {
        case 0: ok = via_fm ? fm_write(r) : s->vec->write(r, s); break;
        case 1: ok = via_fm ? fm_rewrite(r) : s->vec->rewrite(r, s); break;
        case 2: ok = via_fm ? fm_del(r) : s->vec->del(r, s); break;
        default: ok = via_fm ? fm_release(r) : s->vec->release(r, s); break;
        }
        Result out;
        out.ok = ok;
        out.status = ok ? 0 : r->status;
        if (ok && which == 0)
            out.id = rec_id_of(r);
        return out;
    }
};

}  // namespace model

// Two results are compared by this text, so it has to contain each field that counts. The same
// text shows the difference when a step fails.
std::string describe(const model::Result& r) {
    std::ostringstream o;
    o << "ok=" << r.ok << " status=" << r.status << " id=" << r.id << " rec=[" << r.rec << "]";
    return o.str();
}

// hint: the file's size hint (entries per block of the dump, and of the
// index's tree blocks from 4 to 64); space: the largest number of distinct
// first keys (the file grows towards it and shrinks when it drops).
void run_model(uint32_t seed, bool via_fm, int steps, uint32_t hint = 3, int space = 60) {
    using namespace model;
    // These tests do not use the MemFiles fixture, so each run starts the engine itself and gets
    // an empty file.
    vt::engine_init();
    MemFile m("MODEL   ", KF_DUPS, 0, '-');
    arb* primary = create(m, hint);
    ASSERT_NE(primary, nullptr);
    Model mdl;
    mdl.via_fm = via_fm;
    Real real;
    real.via_fm = via_fm;
    real.a.push_back(primary);
    // Together with the creating request this makes three streams for the steps. The checking
    // request is not added to real.a, so the steps do not touch it and the model keeps no stream
    // for it.
    for (int i = 0; i < 2; ++i)
        real.a.push_back(FM_ATTACH(primary, nullptr, com->sess_scope));
    arb* check = FM_ATTACH(primary, nullptr, com->sess_scope);
    ASSERT_NE(check, nullptr);
    mdl.st.resize(real.a.size());

    // The choices come from this generator alone, so a seed and a step number from a failure
    // message lead back to the same situation.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    // The key space changes now and then, so that the file grows and shrinks.
    int key_space = 24;
    auto key0 = [&] {
        char k[5];
        // The key space stays below 1000 in the runs here, so K and three digits fill the four
        // bytes of key 0 exactly.
        std::snprintf(k, sizeof k, "K%03d", pick(key_space));
        return std::string(k, 4);
    };
    // Three letters and three digits give nine values, so with dozens of records key 1 has long
    // runs of duplicates.
    auto key1 = [&] { return std::string(1, static_cast<char>('a' + pick(3))) + static_cast<char>('0' + pick(3)); };
    auto data = [&] {
        std::string d(REC - 6, ' ');
        for (char& c : d)
            c = static_cast<char>('A' + pick(26));
        return d;
    };
    // About one search in four uses a key of random length from 1 byte up to the full key; the
    // rest use the full key.
    auto search = [&](int k) {
        std::string full = k == 0 ? key0() : key1();
        int n = pick(4) == 0 ? 1 + pick(KLEN[k]) : KLEN[k];
        return full.substr(0, n);
    };
    // No hold stands in the list twice, which makes it twice as likely as each of the other kinds.
    const uint32_t hold_kinds[] = {0, 0, AF_HOLD, AF_HOLD | AF_UPDATE, AF_HOLD | AF_NO_STEAL,
                                   AF_HOLD | AF_UPDATE | AF_NO_STEAL};
    const uint32_t start_kinds[] = {0, AF_AFTER, AF_EXACT, AF_FAIL_IF_NONE, AF_EXACT | AF_FAIL_IF_NONE, AF_FIRST};

    for (int step = 0; step < steps; ++step) {
        // A new key space from 4 to space + 3 is drawn, at step 0 too. A small one makes most new
        // keys clash while deletes go on, so the file shrinks; a large one lets it grow.
        if (step % 5000 == 0)
            key_space = 4 + pick(space);
        const int i = pick(static_cast<int>(real.a.size()));
        // The limits below are shares of 100: 22 writes, 10 rewrites, 10 deletes, 4 releases, 26
        // reads of the next record, 10 starts and 18 reads by key.
        const int op = pick(100);
        std::ostringstream what;
        Result want, got;
        if (op < 22) {
            std::string rec = key0() + key1() + data();
            const bool defer = pick(4) == 0;
            what << "write " << rec << (defer ? " deferred" : "");
            want = mdl.write(i, rec, defer);
            got = real.update(i, rec, 0, defer ? uint32_t{AF_DEFER_INDEX} : 0);
        } else if (op < 32) {
            // Starts from the record the stream holds, so that a rewrite can differ in one field
            // or not at all. Without a held record a random one is used, and the rewrite has to be
            // refused.
            std::string old = mdl.st[i].held != 0 && mdl.recs.count(mdl.st[i].held) ? mdl.recs[mdl.st[i].held]
                                                                                     : key0() + key1() + data();
            std::string rec = old;
            switch (pick(4)) {
            case 0: rec.replace(0, 4, key0()); break;
            case 1: rec.replace(4, 2, key1()); break;
            case 2: break;  // the same bytes
            default: rec.replace(6, REC - 6, data()); break;
            }
            what << "rewrite " << rec;
            want = mdl.drv_rewrite(i, rec);
            got = real.update(i, rec, 1);
        } else if (op < 42) {
            what << "delete";
            want = mdl.drv_del(i);
            got = real.update(i, "", 2);
        } else if (op < 46) {
            what << "release";
            want = mdl.drv_release(i);
            got = real.update(i, "", 3);
        } else if (op < 72) {
            int k = pick(KEYS);
            uint32_t flags = hold_kinds[pick(6)] | (pick(8) == 0 ? uint32_t{AF_PASSED} : 0);
            what << "rdnxt key " << k << " flags " << flags;
            want = mdl.rdnxt(i, k, flags);
            got = real.rdnxt(i, k, flags);
        } else if (op < 82) {
            int k = pick(KEYS);
            uint32_t flags = start_kinds[pick(6)];
            std::string key = (flags & AF_FIRST) ? "" : search(k);
            what << "start key " << k << " [" << key << "] flags " << flags;
            want = mdl.start(i, k, key, flags);
            got = real.start(i, k, key, flags);
        } else {
            int k = pick(KEYS);
            // Two thirds of the reads by key are exact. The others take one of the start kinds, so
            // AF_AFTER, AF_FAIL_IF_NONE and AF_FIRST are tried on reads as well.
            uint32_t flags = hold_kinds[pick(6)] | (pick(3) != 0 ? uint32_t{AF_EXACT} : start_kinds[pick(6)]);
            std::string key = (flags & AF_FIRST) ? "" : search(k);
            what << "read key " << k << " [" << key << "] flags " << flags;
            want = mdl.read(i, k, key, flags);
            got = real.read(i, k, key, flags);
        }
        if (describe(got) != describe(want)) {
            ADD_FAILURE() << "seed " << seed << (via_fm ? " (file manager)" : " (driver)") << " step " << step
                          << " stream " << i << ": " << what.str() << "\n  real:  " << describe(got)
                          << "\n  model: " << describe(want);
            // Once a step differs, file and model are no longer in the same state, and later
            // differences would say nothing new.
            break;
        }
        // The whole file in both orders, read through the checking request.
        bool same = true;
        strm* cs = cur(check);
        for (int k = 0; k < KEYS && same; ++k) {
            uint8_t buf[REC];
            check->rec = buf;
            check->rec_len = REC;
            check->key_no = static_cast<uint8_t>(k);
            // The check goes through the driver in both modes, without holds, so it does not break
            // or take a hold of the three streams.
            check->flags = AF_FIRST;
            cs->vec->start(check, cs);
            check->flags = 0;
            std::size_t n = 0;
            while (cs->vec->rdnxt(check, cs)) {
                // The number of entries is tested first, so a file with too many records is
                // noticed before the model's vector is read beyond its end.
                if (n >= mdl.idx[k].size() || rec_id_of(check) != mdl.idx[k][n] ||
                    std::string(reinterpret_cast<char*>(buf), REC) != mdl.recs[mdl.idx[k][n]]) {
                    same = false;
                    break;
                }
                ++n;
            }
            // Catches the opposite case: the file ended while the model still had entries.
            if (n != mdl.idx[k].size())
                same = false;
            if (!same)
                ADD_FAILURE() << "seed " << seed << (via_fm ? " (file manager)" : " (driver)") << " step " << step
                              << ": contents differ in key " << k << " after " << what.str();
        }
        if (!same)
            break;
        // The walk above shows the order of the records but not how they lie in blocks. The dump
        // is far more text, so it is compared at every 500th step.
        if (step % 500 == 0) {
            Dump d = dump(mfb_of(primary));
            expect_index_shape(d, "seed " + std::to_string(seed) + " step " + std::to_string(step));
            for (int k = 0; k < KEYS; ++k) {
                std::vector<int> want_ids(mdl.idx[k].begin(), mdl.idx[k].end());
                if (d.k[k].ids() != want_ids) {
                    ADD_FAILURE() << "seed " << seed << " step " << step << ": index " << k << " differs";
                    same = false;
                }
            }
            if (!same)
                break;
        }
    }
    FM_CLOSE(primary, 0);
}

TEST(MemFileModel, DriverAgainstAModel) {
    for (uint32_t seed : {1u, 2u})
        run_model(seed, false, 60000);
}

TEST(MemFileModel, FileManagerAgainstAModel) {
    for (uint32_t seed : {3u, 4u})
        run_model(seed, true, 60000);
}

// Files of some hundreds of records in blocks of 5: an index several
// blocks deep whose blocks split, empty and join as the file grows and
// shrinks.
TEST(MemFileModel, DeepIndexAgainstAModel) {
    for (uint32_t seed : {5u, 6u})
        run_model(seed, seed == 6u, 30000, 5, 900);
}

}  // namespace
