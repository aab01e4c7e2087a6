// The native file analyser: the silent verification of a file pair (in
// this process and through the engine's v= option) and the interactive
// analyser of the an= option driven through standard input.  The pairs are
// real files built through the record and key layers in a temporary
// directory; damaged key and record files are made by the editing helpers
// below, which change the bytes on disk the way a broken writer would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/brf.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/files/native_fixture.h"
#include "tests/support/test_support.h"

namespace {

using vt::desc;
using vt::poke;
using vt::read_part;
using vt::Seg;

// Page size of the key files built here. Key 0's root lies at 1536 and key 1's at 1536 + 2048 =
// 3584, which is why those offsets appear as plain numbers in the analyser commands further down.
constexpr uint32_t PAGE = 2048;
constexpr uint32_t FIRST_PAGE = 1536;

// The format attribute makes the compiler check the arguments against the format string, which a
// plain variadic function would not get.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    // Results are cut at 1023 characters. Longer expectations, such as whole dumps, are therefore
    // joined from several calls and never formatted in one go.
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// ---------------------------------------------------------------------------
// Bytes on disk.
// ---------------------------------------------------------------------------

void poke16(const std::string& path, int64_t off, uint16_t v) {
    // The value goes through the same byte-order helper that KeyFile reads with, so the tests
    // don't depend on the order of the host.
    uint8_t b[2];
    put_u16(b, 0, v);
    poke(path, off, b, 2);
}

void poke32(const std::string& path, int64_t off, uint32_t v) {
    uint8_t b[4];
    put_u32(b, 0, v);
    poke(path, off, b, 4);
}

// The dump of ut_hex_dump, written out independently.
std::string hex_dump(const std::string& b) {
    // The column heading comes once for each dump, so an empty string still gives this one line.
    // Offsets count from the start of the string and not from its place in a file: a dump of bytes
    // 256 to 511 also begins at 0.
    std::string out = "          0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F\n";
    for (std::size_t off = 0; off < b.size(); off += 16) {
        out += fmt("%6X   ", static_cast<unsigned>(off));
        std::string chars;
        for (std::size_t i = 0; i < 16; ++i) {
            if (off + i < b.size()) {
                // The cast to unsigned matters: a plain char of 0x80 or above could be
                // sign-extended and print as eight hex digits.
                const auto c = static_cast<uint8_t>(b[off + i]);
                out += fmt("%02x ", c);
                // This form prints 0x7E as itself, whereas rec_lines replaces it with a dot. The
                // two limits must stay different, because the two dumps of the analyser differ in
                // the same way.
                chars += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
            } else {
                // A short last row is filled with blanks in the hex part alone, so the text column
                // lines up but the line ends right after the last character.
                out += "   ";
            }
        }
        out += chars + "\n";
    }
    return out;
}

// The lines of DUMP REC @ for a record's data.
std::string rec_lines(const std::string& d) {
    std::string out;
    for (std::size_t off = 0; off < d.size(); off += 16) {
        // Eleven blanks stand where hex_dump would print an offset. A record of 20 bytes gives two
        // lines, the second holding four bytes and twelve blank places.
        std::string line(11, ' '), chars;
        for (std::size_t i = 0; i < 16; ++i) {
            if (off + i < d.size()) {
                const auto c = static_cast<uint8_t>(d[off + i]);
                line += fmt("%02x ", c);
                // The upper limit is 0x7D, so the "~" that record() puts into its data comes out
                // as a dot. That is how the tests tell this limit from the one in hex_dump.
                chars += c >= 0x20 && c <= 0x7D ? static_cast<char>(c) : '.';
            } else {
                line += "   ";
                // The text part is padded too, because a closing bar follows it and has to stand
                // in the same column on each line.
                chars += ' ';
            }
        }
        out += line + " |" + chars + "|\n";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Building pairs through the record and key layers.
// ---------------------------------------------------------------------------

using KeyDef = std::vector<Seg>;

// Record i of the standard test file: key 0 is "K%04d" at offset 0, key 1
// "NAME%04d" (counting down, so the two trees are in opposite orders) at
// offset 6; the last bytes show the characters the dump replaces.
std::string record(int i, std::size_t len = 20) {
    // For i = 1 this gives "K0001|NAME9998|abc~", which is 19 characters; the 0x01 byte makes it
    // 20. Key 0 takes bytes 0 to 4 and key 1 bytes 6 to 13. Four digits keep the text order equal
    // to the number order, which holds for i from 0 to 9999.
    std::string r = fmt("K%04d|NAME%04d|abc~", i, 9999 - i);
    r += '\x01';
    // A longer record is filled with dots behind the fixed part, so its keys stay the same at any
    // length. A length below 20 would cut the tail, and one below 14 would cut into key 1.
    r.resize(len, '.');
    return r;
}
// Each segment is given as type, length and offset: {1, 8, 6} is the eight bytes from offset 6 on.
// One inner list is one key, so a key of several segments has several triples in it.
const std::vector<KeyDef> TWO_KEYS = {{{1, 5, 0}}, {{1, 8, 6}}};

// A pair being built: records are written as the record layer writes
// them (space allocated, data written, the record committed) and indexed
// in every key.
class Pair {
public:
    // Creates the pair and adds the keys in the order given, which fixes their numbers from 0 up.
    // A rec_len of 0 makes a variable-length file. The checks are EXPECT and not ASSERT because a
    // fatal assertion needs a function returning void, which a constructor is not; the same holds
    // for add.
    Pair(const std::string& base, uint32_t rec_len, const std::vector<KeyDef>& keys) : base_(base) {
        int st = 0;
        f_ = brfopen(&st, base.c_str(), BRF_CREATE, rec_len, 0);
        EXPECT_NE(f_, nullptr) << st;
        a_ = brfacces(&st, f_, 0, 0);
        EXPECT_NE(a_, nullptr) << st;
        EXPECT_EQ(brf_upgrade(a_), 1);
        for (const KeyDef& k : keys) {
            auto d = desc(k);
            EXPECT_EQ(bt_add_key(a_->keys, d.data(), 1), VS_KEY_ADDED);
        }
        // add and remove loop up to this number, so each record gets one entry in each key.
        nkeys_ = static_cast<int>(keys.size());
    }
    ~Pair() { close(); }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // Answers the offset of the record's header, which is also what the key entries store and what
    // the damage helpers take. The data must reach to the end of the last key segment, since the
    // key layer is handed the raw record bytes.
    int64_t add(const std::string& data) {
        brf_rec_header h;
        // The header h is filled in here and written back below with its flags cleared; it must
        // come from this call and not be built by hand.
        const int64_t off = brf_alloc(a_, static_cast<uint32_t>(data.size()), &h, 1, 0);
        EXPECT_GE(off, 512);
        // The data begins behind the 12-byte record header. With the 4 bytes that follow the data,
        // a record takes its length plus 16: 36 bytes for the usual 20, so the first ones lie at
        // 512, 548 and 584.
        poke(base_ + ".dat", off + 12, data.data(), data.size());
        // Clearing the flags and writing the header commits the record. It comes after the data,
        // so a record is not marked complete before its bytes are there.
        h.flags = 0;
        EXPECT_EQ(brf_write_rec_hdr(a_, off, h), VS_OK);
        for (int k = 0; k < nkeys_; ++k) {
            // Insertion works on the currently selected key, so the selection has to be made anew
            // for each key.
            EXPECT_EQ(bt_select_key(a_->keys, k), VS_OK);
            EXPECT_EQ(bt_insert(a_->keys, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(off)),
                      VS_OK);
        }
        return off;
    }

    // Deletes a record as the record layer does: its keys, then its space.
    void remove(int64_t off, const std::string& data) {
        // The data must be the same bytes that were given to add: the key values to delete are
        // taken from it, together with the offset.
        for (int k = 0; k < nkeys_; ++k) {
            EXPECT_EQ(bt_select_key(a_->keys, k), VS_OK);
            EXPECT_EQ(bt_delete(a_->keys, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(off)),
                      VS_OK);
        }
        // The space is freed last, when no key entry names the record any more.
        EXPECT_EQ(frbrcd(a_, off, 0), VS_OK);
    }

    // The access is released before the file it was opened on. Tests that go on to run the
    // analyser while the Pair is still in scope call this first.
    void close() {
        if (a_ != nullptr)
            brf_free_acces(a_);
        if (f_ != nullptr)
            brfclose(f_);
        // With both pointers null a second call does nothing, which the destructor relies on after
        // an explicit close.
        a_ = nullptr;
        f_ = nullptr;
    }

private:
    // The path without an extension; the layers are opened with it, while add appends ".dat" to
    // reach the record file directly.
    std::string base_;
    brf_file* f_ = nullptr;
    brf_access* a_ = nullptr;
    int nkeys_ = 0;
};

// The standard pair: n records of the standard form, two keys; answers
// the records' offsets.
std::vector<int64_t> build(const std::string& base, int n, uint32_t rec_len = 0) {
    // The Pair is destroyed on return, so the files are closed by the time the caller edits or
    // analyses them.
    Pair p(base, rec_len, TWO_KEYS);
    // Element i is the offset of record i. For the usual length that is 512 + 36 * i; for a fixed
    // length of 100 it is 512 + 116 * i.
    std::vector<int64_t> offs;
    for (int i = 0; i < n; ++i)
        offs.push_back(p.add(record(i, rec_len > 0 ? rec_len : 20)));
    return offs;
}

// ---------------------------------------------------------------------------
// Reading and editing a key file on disk.
// ---------------------------------------------------------------------------

struct EntryAt {
    // File offset of the page, not a page number.
    uint32_t page;
    // Position of the entry in its page, from 0.
    int slot;
    // True when the page's first child offset is 0. remove_entry depends on it.
    bool leaf;
};

// Carries the record offset along with the position, since the steps are kept in a plain list. Two
// entries naming the same record both stay in it, where the map of entries() would keep just one.
struct WalkStep {
    uint32_t page;
    int slot;
    uint32_t dseek;
};

// Nothing is cached here: each call reads the file again, so one edit sees the result of the edit
// before it. A page has its entry count at byte 4, its age at 6 and the first child offset at 8.
// Then follow the entries, each a record offset, the key bytes and the next child offset. n
// entries therefore have n + 1 children.
class KeyFile {
public:
    explicit KeyFile(std::string path) : path_(std::move(path)) {}

    // Key descriptors are 72 bytes each and start at byte 16; the root offset is their first
    // field. For key 1 it is read from byte 88.
    uint32_t root(int k) const { return get_u32(hdr().data(), 16 + 72 * k); }
    std::size_t klen(int k) const { return get_u16(hdr().data(), 16 + 72 * k + 6); }
    // Distance from one entry to the next: the key bytes plus a 4-byte child offset and a 4-byte
    // record offset. That is 13 for the 5-byte key and 16 for the 8-byte key.
    std::size_t E(int k) const { return klen(k) + 8; }
    std::string page(uint32_t off) const { return read_part(path_, off, PAGE); }

    // Every entry of key k's tree, by record offset.
    std::map<uint32_t, EntryAt> entries(int k) const {
        // If two entries name the same record, the one visited later replaces the other. In an
        // undamaged tree each record has one entry, so nothing is lost.
        std::map<uint32_t, EntryAt> out;
        walk(k, root(k), out);
        return out;
    }

    // Removes the entry of a record from a leaf of key k: the bytes of the
    // entries behind it move up and the count goes down.
    void remove_entry(int k, uint32_t dseek) const {
        // A record without an entry makes at() throw, which fails the test. The lookup follows
        // child offsets with no guard against loops, so look up positions before a child offset is
        // damaged.
        const EntryAt at = entries(k).at(dseek);
        // In an interior page the bytes taken out would include the offset of a real child, and a
        // whole subtree would go missing with the entry. In a leaf the child offsets are all 0, so
        // it doesn't matter which one goes.
        ASSERT_TRUE(at.leaf);
        std::string p = page(at.page);
        const int n = get_u16(p.data(), 4);
        // The cut starts at the record offset, 4 bytes behind the entry's child offset, and runs
        // up to the next record offset. For slot 2 of a 5-byte key it takes bytes 38 to 50.
        const std::size_t from = 12 + static_cast<std::size_t>(at.slot) * E(k);
        // End of the used part, including the last child offset. Five entries of a 5-byte key end
        // at 8 + 5 * 13 + 4 = 77.
        const std::size_t end = 8 + static_cast<std::size_t>(n) * E(k) + 4;
        p.erase(from, E(k));
        // After the erase the used part ends E bytes earlier, at 64 in the same example. Filler
        // goes in exactly there, so the bytes behind keep their places and the page keeps its full
        // size.
        p.insert(end - E(k), E(k), '\x82');
        // The count must match the entries left, or the page would show a different kind of damage
        // from the one wanted. The age of the page is left as it was.
        put_u16(p.data(), 4, static_cast<uint16_t>(n - 1));
        poke(path_, at.page, p.data(), p.size());
    }

    // Points the entry of a record in key k at another record offset.
    void retarget(int k, uint32_t dseek, uint32_t to) const {
        const EntryAt at = entries(k).at(dseek);
        // The record offset stands 4 bytes into the entry, at 12 + slot * E. The key bytes are not
        // touched, so the entry keeps its sorted place and just names another record.
        poke32(path_, at.page + 12 + static_cast<uint32_t>(at.slot * E(k)), to);
    }

    void set_child(int k, uint32_t page, int slot, uint32_t child) const {
        // The slot may equal the entry count: that addresses the rightmost child, such as slot 5
        // on a page of five entries. The page is given by the caller and no lookup is made, so
        // this also works on a tree that is already damaged.
        poke32(path_, page + 8 + static_cast<uint32_t>(slot * E(k)), child);
    }

    // The entries in the order the analyser walks them: an entry, then the
    // page below it; the rightmost page last.
    std::vector<WalkStep> walk_order(int k) const {
        std::vector<WalkStep> out;
        order(k, root(k), out);
        return out;
    }

private:
    // Long enough for sixteen descriptors: 16 + 16 * 72 = 1168.
    std::string hdr() const { return read_part(path_, 0, 1176); }

    void walk(int k, uint32_t off, std::map<uint32_t, EntryAt>& out) const {
        // An offset of 0 means there is no child, which ends the recursion below a leaf. No page
        // can lie there, as the file header does.
        if (off == 0)
            return;
        const std::string p = page(off);
        const int n = get_u16(p.data(), 4);
        const bool leaf = get_u32(p.data(), 8) == 0;
        // One turn more than there are entries, for the child to the right of the last one; that
        // turn has no entry to store.
        for (int i = 0; i <= n; ++i) {
            walk(k, get_u32(p.data(), 8 + i * E(k)), out);
            if (i < n)
                out[get_u32(p.data(), 12 + i * E(k))] = {off, i, leaf};
        }
    }

    void order(int k, uint32_t off, std::vector<WalkStep>& out) const {
        if (off == 0)
            return;
        const std::string p = page(off);
        const int n = get_u16(p.data(), 4);
        for (int i = 0; i < n; ++i) {
            // The entry is noted before its child page is followed, whereas walk goes into the
            // child first. The result is not the sorted order of the keys, but it is the order in
            // which the analyser prints its hits.
            out.push_back({off, i, get_u32(p.data(), 12 + i * E(k))});
            order(k, get_u32(p.data(), 8 + i * E(k)), out);
        }
        // The rightmost child has no entry in front of it, so it is followed after the loop.
        order(k, get_u32(p.data(), 8 + n * E(k)), out);
    }

    std::string path_;
};

// ---------------------------------------------------------------------------
// The engine program.
// ---------------------------------------------------------------------------

class BrfanalTest : public testing::Test {
public:
    std::string base(const std::string& name = "CUST") const { return dir_.file(name); }
    std::string dat(const std::string& name = "CUST") const { return base(name) + ".dat"; }
    std::string key(const std::string& name = "CUST") const { return base(name) + ".key"; }

protected:

    vt::RunResult run(const std::vector<std::string>& args, const std::string& input = "") const {
        vt::RunOptions o;
        o.args = args;
        // The engine gets a fresh directory of its own, so nothing installed on the machine can
        // change the outcome.
        o.env["VORNPATH"] = inst_.path();
        o.env["VORN_KEYMAP"] = std::nullopt;
        o.stdin_text = input;
        return vt::run_program(vt::vorn_bin(), o);
    }
    // The whole input is handed over at once. Tests that must look at the system between two
    // commands use LiveAnalyser instead.
    vt::RunResult analyse(const std::string& input, const std::string& name = "CUST") const {
        return run({"-an=" + base(name)}, input);
    }

    // The analyser's standard error for a session: the prompt before each
    // command's output and once more before the closing command.
    static std::string session(const std::vector<std::string>& outputs) {
        // Input isn't echoed, so the prompts join up: outputs "a" and "" give "BRF> aBRF> BRF> ".
        // A command that writes nothing to standard error still needs an empty string here, and
        // what goes to standard output is compared apart.
        std::string s;
        for (const std::string& o : outputs)
            s += "BRF> " + o;
        return s + "BRF> ";
    }

    // Verifies in this process with a count pointer.
    int verify(const std::string& name, int32_t* count) const { return BRFANAL(name.c_str(), 0, 0, count); }

    // Holds the pairs; each test gets a fixture of its own and so starts with an empty directory.
    vt::TempDir dir_;
    vt::TempDir inst_;
};

// ---------------------------------------------------------------------------
// Silent verification.
// ---------------------------------------------------------------------------

TEST_F(BrfanalTest, SoundPairsPassWithTheirLiveRecordCount) {
    struct Row {
        const char* what;
        std::function<void(const BrfanalTest&)> make;
        std::string name;  // as given to the analyser, relative to the directory
        int32_t count;
    };
    // Each row makes its own pair, and the expected count is that of the live records. The forms
    // of the name and the state of the key file vary while the result must stay 1.
    const Row rows[] = {
        {"variable length, two keys", [](const BrfanalTest& t) { build(t.base(), 5); }, "CUST", 5},
        {"fixed length 100", [](const BrfanalTest& t) { build(t.base(), 7, 100); }, "CUST", 7},
        {"no records", [](const BrfanalTest& t) { build(t.base(), 0); }, "CUST", 0},
        {"the name with .dat", [](const BrfanalTest& t) { build(t.base(), 3); }, "CUST.dat", 3},
        {"the name with .DAT and blanks", [](const BrfanalTest& t) { build(t.base(), 3); }, "CUST.DAT  ", 3},
        {"trees of several levels", [](const BrfanalTest& t) { build(t.base(), 700); }, "CUST", 700},
        {"deleted records and a free list",
         [](const BrfanalTest& t) {
             // Ten records, three deleted and one added again make the expected 10 - 3 + 1 = 8.
             // The Pair goes out of scope at the end of the lambda, which closes the files before
             // they are verified.
             Pair p(t.base(), 0, TWO_KEYS);
             std::vector<int64_t> offs;
             for (int i = 0; i < 10; ++i)
                 offs.push_back(p.add(record(i)));
             for (int i : {2, 5, 7})
                 p.remove(offs[static_cast<std::size_t>(i)], record(i));
             p.add(record(20));  // takes a freed space again
         },
         "CUST", 8},
        {"the record file alone",
         [](const BrfanalTest& t) {
             build(t.base(), 4);
             ::unlink(t.key().c_str());
         },
         "CUST", 4},
        {"an empty key file: no keys to check",
         [](const BrfanalTest& t) {
             build(t.base(), 4);
             // The key file still exists here but has no header to read, which is not the same as
             // the row above, where it is gone.
             ASSERT_EQ(::truncate(t.key().c_str(), 0), 0);
         },
         "CUST", 4},
    };
    for (const Row& r : rows) {
        ::unlink(dat().c_str());
        ::unlink(key().c_str());
        r.make(*this);
        // A value no walk delivers, so a count that was never stored shows up as a failure.
        int32_t count = -99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(verify(dir_.file(r.name), &count), 1) << r.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.what;
        EXPECT_EQ(count, r.count) << r.what;
    }
    // The tree of 700 records has more than one level.
    ::unlink(dat().c_str());
    ::unlink(key().c_str());
    // The last row left a pair of four records, so the large one is built again. A page holds at
    // most (2048 - 12) / 13 = 156 entries of key 0 and 127 of key 1, so 700 records can't fit on
    // one page.
    build(base(), 700);
    KeyFile kf(key());
    // A nonzero first child offset on the root shows that it is not a leaf. Without this check the
    // row for several levels could pass on a flat tree.
    EXPECT_NE(get_u32(kf.page(kf.root(0)).data(), 8), 0u);
    EXPECT_NE(get_u32(kf.page(kf.root(1)).data(), 8), 0u);
}

TEST_F(BrfanalTest, PairsWrittenThroughTheRecordOperationsPass) {
    // Records written, deleted and rewritten (moved to longer space) by
    // the record operations, the way the native driver changes a file.
    {
        int st = 0;
        brf_file* f = brfopen(&st, base().c_str(), BRF_CREATE, 0, 0);
        ASSERT_NE(f, nullptr) << st;
        brf_access* a = brfacces(&st, f, 0, 0);
        ASSERT_NE(a, nullptr) << st;
        ASSERT_EQ(brf_upgrade(a), 1);
        for (const KeyDef& k : TWO_KEYS) {
            auto d = desc(k);
            // Here the record layer adds the keys and keeps them up to date itself; the test never
            // calls the key layer as Pair does.
            ASSERT_EQ(brf_add_key(a, d.data(), 1, 0, nullptr), VS_OK);
        }
        for (int i = 0; i < 40; ++i) {
            // Lengths run from 20 to 26, so the freed spaces differ in size.
            const std::string r = record(i, 20 + static_cast<std::size_t>(i % 7));
            ASSERT_EQ(brf_write(a, reinterpret_cast<const uint8_t*>(r.data()), static_cast<uint16_t>(r.size())), VS_OK)
                << i;
        }
        ASSERT_EQ(brf_select_key(a, 0), VS_OK);
        for (int i = 0; i < 40; ++i) {
            // Takes records 1, 5, 9 and so on up to 37, ten in all.
            if (i % 4 != 1)
                continue;
            const std::string k = fmt("K%04d", i);
            uint8_t buf[100];
            uint16_t len = 0;
            // Set again before each read, since the delete or rewrite that follows acts on the
            // record just read and is given no key.
            a->hold = BRF_HOLD_NEXT;
            ASSERT_EQ(brf_read_key(a, BRF_EQ, reinterpret_cast<const uint8_t*>(k.data()), 5, buf, sizeof buf, &len),
                      VS_OK)
                << i;
            // Of the ten, records 1, 9, 17, 25 and 33 are deleted and the other five rewritten,
            // which leaves 40 - 5 = 35.
            if (i % 8 == 1) {
                ASSERT_EQ(brf_delete(a), VS_OK) << i;
            } else {
                // The same i keeps both key values as they were. At 60 bytes the record is longer
                // than any written above, so it cannot stay in its old space.
                const std::string r = record(i, 60);
                ASSERT_EQ(brf_rewrite(a, reinterpret_cast<const uint8_t*>(r.data()), static_cast<uint16_t>(r.size())),
                          VS_OK)
                    << i;
            }
        }
        brf_free_acces(a);
        brfclose(f);
    }
    int32_t count = 0;
    EXPECT_EQ(verify(base(), &count), 1);
    EXPECT_EQ(count, 35);

    const vt::RunResult v = run({"-v=" + base()});
    EXPECT_EQ(v.exit_code, 1) << v.err;
    EXPECT_EQ(v.err, "");
    // The silent check gives a bare yes or no; this session also shows that both keys hold 35
    // values and that no record is missing from either.
    const vt::RunResult r = analyse("VERIFY KEY # ALL\nCHECK REFS\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Looking for 35 key values\nVerifying key #0 - 35 key values\n"
                         "Verifying key #1 - 35 key values\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Invalid"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not referenced"), std::string::npos) << r.err;
}

TEST_F(BrfanalTest, DamagedPairsFailButStillCountTheirRecords) {
    struct Row {
        const char* what;
        int records;  // built
        std::function<void(const BrfanalTest&, const std::vector<int64_t>&)> damage;
        // The live records if the record file can be walked to its end, even when the keys are
        // damaged; -1 if the walk itself breaks.
        int32_t count;  // delivered through the pointer
    };
    // The rows up to the header ones damage the key file and leave the count intact. Those that
    // poke the record file break its walk and give -1: the length is a 16-bit field 2 bytes into
    // the record header, and the end of the file is stored at byte 12 of the file header.
    const Row rows[] = {
        {"key 1 lacks one record's entry", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>& o) {
             KeyFile(t.key()).remove_entry(1, static_cast<uint32_t>(o[2]));
         },
         5},
        {"an entry points at the wrong record", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>& o) {
             // The entry keeps the key "K0001" but now names the record whose key is "K0003";
             // comparing the two is what shows the damage.
             KeyFile(t.key()).retarget(0, static_cast<uint32_t>(o[1]), static_cast<uint32_t>(o[3]));
         },
         5},
        {"an entry points at a deleted record", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>& o) {
             // The record's own entries are gone with it; another record's
             // entry is made to name it.
             int st = 0;
             // build has closed its Pair, so the files are opened again, without the create flag,
             // to delete record 4 by hand.
             brf_file* f = brfopen(&st, t.base().c_str(), 0, 0, 0);
             ASSERT_NE(f, nullptr);
             brf_access* a = brfacces(&st, f, 0, 0);
             for (int k = 0; k < 2; ++k) {
                 bt_select_key(a->keys, k);
                 const std::string r = record(4);
                 ASSERT_EQ(bt_delete(a->keys, reinterpret_cast<const uint8_t*>(r.data()), static_cast<int32_t>(o[4])),
                           VS_OK);
             }
             // Freeing the record is what takes it out of the live count, hence 4 and not 5.
             ASSERT_EQ(frbrcd(a, o[4], 0), VS_OK);
             brf_free_acces(a);
             brfclose(f);
             KeyFile(t.key()).retarget(0, static_cast<uint32_t>(o[0]), static_cast<uint32_t>(o[4]));
         },
         4},
        {"an entry points beyond the record file", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>& o) {
             // Five records of 36 bytes end the record file at 692, far below this offset.
             KeyFile(t.key()).retarget(1, static_cast<uint32_t>(o[0]), 999999);
         },
         5},
        {"a page points back at the root", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>&) {
             KeyFile kf(t.key());
             // Five entries fit on one page, so the root is a leaf and this slot held 0. The child
             // now leads back to the page it stands on, and a walk that did not notice would never
             // end.
             kf.set_child(0, kf.root(0), 2, kf.root(0));
         },
         5},
        {"a child page outside the key file", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>&) {
             KeyFile kf(t.key());
             // 1536 + 1000 * 2048 = 2049536 is a proper page position, so it is the size of the
             // file that rules it out and not the alignment.
             kf.set_child(1, kf.root(1), 0, FIRST_PAGE + 1000 * PAGE);
         },
         5},
        {"a child page inside the header", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>&) {
             KeyFile kf(t.key());
             // Slot 5 is the rightmost child of a page with five entries, and 512 lies in front of
             // the first page.
             kf.set_child(1, kf.root(1), 5, 512);
         },
         5},
        {"more entries than a page holds", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>&) {
             KeyFile kf(t.key());
             poke16(t.key(), kf.root(0) + 4, 0xFFFF);
         },
         5},
        {"the key file header is not valid", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>&) { poke16(t.key(), 0, 7); }, 5},
        {"the key file header is cut short", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>&) { ASSERT_EQ(::truncate(t.key().c_str(), 100), 0); },
         5},
        {"a record with a negative length", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>& o) { poke16(t.dat(), o[2] + 2, 0x8000); }, -1},
        {"a record with a length of 0", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>& o) { poke16(t.dat(), o[2] + 2, 0); }, -1},
        {"the end of the record file beyond its size", 5,
         [](const BrfanalTest& t, const std::vector<int64_t>&) { poke32(t.dat(), 12, 5000); }, -1},
        {"an interior entry lost with a tree of several levels", 700,
         [](const BrfanalTest& t, const std::vector<int64_t>& o) {
             KeyFile kf(t.key());
             // Some entry of a leaf below the root.
             for (const auto& [dseek, at] : kf.entries(0))
                 if (at.leaf && at.page != kf.root(0)) {
                     // The loop runs over a map read before the edit, so changing the file here
                     // doesn't disturb it. One entry is enough; the break also keeps the remaining
                     // positions, now out of date, from being used.
                     kf.remove_entry(0, dseek);
                     break;
                 }
             (void)o;
         },
         700},
    };
    for (const Row& r : rows) {
        ::unlink(dat().c_str());
        ::unlink(key().c_str());
        const std::vector<int64_t> offs = build(base(), r.records);
        r.damage(*this, offs);
        // Differs from the -1 that some rows expect, so a broken walk and a count that was not
        // delivered cannot be mistaken for each other.
        int32_t count = -99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(verify(base(), &count), 0) << r.what;
        // With a count pointer the messages go nowhere.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.what;
        EXPECT_EQ(count, r.count) << r.what;
    }
}

TEST_F(BrfanalTest, VerificationNeverWritesToThePair) {
    // The pair is damaged on purpose: the files must stay the same even when verification finds
    // something wrong.
    const std::vector<int64_t> offs = build(base(), 30);
    KeyFile(key()).remove_entry(1, static_cast<uint32_t>(offs[7]));
    // The limit of 1 MiB is far above the size of either file, so both are compared whole.
    const std::string d = read_part(dat(), 0, 1 << 20), k = read_part(key(), 0, 1 << 20);
    int32_t count = 0;
    EXPECT_EQ(verify(base(), &count), 0);
    testing::internal::CaptureStderr();
    // Without a count pointer the verdict goes to standard error; with one, as just before, it
    // stays silent. Both ways are run before the bytes are compared.
    EXPECT_EQ(verify(base(), nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), base() + " failed verification\n");
    EXPECT_EQ(read_part(dat(), 0, 1 << 20), d);
    EXPECT_EQ(read_part(key(), 0, 1 << 20), k);
}

TEST_F(BrfanalTest, NamesAndFormatVersionsDecideBeforeAnyCount) {
    struct Row {
        const char* what;
        std::function<void(const BrfanalTest&)> make;
        std::string name;
        int result;
        std::string err;  // without a count pointer: standard error
    };
    const std::string b = base();
    // The 16-bit version is at byte 2 of the record file and the flags at byte 0. Version 1,
    // cleared flags and an empty file all pass without a message, while an unknown version and a
    // name that leads to no file fail with one.
    const Row rows[] = {
        {"an empty name", [](const BrfanalTest&) {}, "", 0, "Error:  Missing file name\n"},
        {"a blank name", [](const BrfanalTest&) {}, "   ", 0, "Error:  Missing file name\n"},
        {"nothing but .dat", [](const BrfanalTest&) {}, ".dat", 0, "Error:  Missing file name\n"},
        {"a missing file", [](const BrfanalTest&) {}, b, 0,
         b + ":  Unable to open file (status 3) - please check the file ownerships\n"},
        {"version 1", [](const BrfanalTest& t) { build(t.base(), 3); poke16(t.dat(), 2, 1); }, b, 1, ""},
        {"version 0 (no valid-version flag)", [](const BrfanalTest& t) { build(t.base(), 3); poke16(t.dat(), 0, 0); },
         b, 1, ""},
        {"an empty record file", [](const BrfanalTest& t) { vt::write_file(t.dat(), ""); }, b, 1, ""},
        {"version 3", [](const BrfanalTest& t) { build(t.base(), 3); poke16(t.dat(), 2, 3); }, b, 0,
         b + ":  Invalid internal file format\n"},
    };
    for (const Row& r : rows) {
        ::unlink(dat().c_str());
        ::unlink(key().c_str());
        r.make(*this);
        testing::internal::CaptureStderr();
        // The name is passed exactly as it stands in the row, not placed in the test directory, so
        // an empty name really arrives empty. That is why the rows with a file use the full path
        // in b.
        EXPECT_EQ(BRFANAL(r.name.c_str(), 0, 0, nullptr), r.result) << r.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.what;
    }
}

// ---------------------------------------------------------------------------
// The v= option.
// ---------------------------------------------------------------------------

TEST_F(BrfanalTest, VerifyOptionExitsWithTheResult) {
    build(base(), 6);
    vt::RunResult r = run({"-v=" + base()});
    // The exit code is the result of the verification itself: 1 for a good pair and 0 for a bad
    // one, the reverse of the usual shell meaning.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    // The option letter may be a capital, and the name may carry its extension.
    r = run({"-V=" + dat()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");

    // Key 1 lacks one record's entry.
    const std::vector<int64_t> offs = build(base("BAD"), 6);
    KeyFile(key("BAD")).remove_entry(1, static_cast<uint32_t>(offs[4]));
    r = run({"-v=" + base("BAD")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, base("BAD") + " failed verification\n");

    // A record file of version 1 passes silently.
    build(base("OLD"), 2);
    // build writes the current version, so the older one is set by changing the header; the
    // records stay as they were.
    poke16(dat("OLD"), 2, 1);
    r = run({"-v=" + base("OLD")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// A record whose stored number is not its position is damage: v= names the
// record, with and without a key file, and the walks of the record layer
// (which go by position) are no reason to pass it.
TEST_F(BrfanalTest, VerifyNamesARecordWhoseNumberIsNotItsPosition) {
    struct Row {
        const char* what;
        bool keys;
        int record;       // damaged
        // Numbers count from 0 in the order of the records, so record 2 carries 2 when it is
        // sound.
        uint32_t number;  // stored instead of its position
    };
    const Row rows[] = {
        {"a number below its position, with keys", true, 2, 1},
        {"a number above its position, with keys", true, 3, 9},
        {"a number below its position, record file alone", false, 4, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ::unlink(dat().c_str());
        ::unlink(key().c_str());
        const std::vector<int64_t> offs = build(base(), 6);
        if (!r.keys)
            ::unlink(key().c_str());
        // Changes one header field; length, data and keys stay sound, so a walk by position alone
        // would find nothing wrong.
        poke32(dat(), offs[static_cast<std::size_t>(r.record)] + static_cast<int64_t>(brf_rec::number), r.number);
        const vt::RunResult v = run({"-v=" + base()});
        EXPECT_EQ(v.exit_code, 0);
        EXPECT_EQ(v.out, "");
        // For the first row this reads "Record at 584 has record number 1, not 2", as record 2
        // lies at 512 + 2 * 36. The message names the position first, then the verdict on the
        // whole pair follows.
        EXPECT_EQ(v.err, "  Record at " + std::to_string(offs[static_cast<std::size_t>(r.record)]) +
                             " has record number " + std::to_string(r.number) + ", not " +
                             std::to_string(r.record) + "\n" + base() + " failed verification\n");
    }
}

// ---------------------------------------------------------------------------
// The an= option.
// ---------------------------------------------------------------------------

TEST_F(BrfanalTest, DumpHeaderShowsBothHeaders) {
    build(base(), 5);
    const vt::RunResult r = analyse("DUMP HEADER\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    // The figures follow from the pair: 512 + 5 * 36 = 692 ends the record file, and two pages
    // from 1536 on end the key file at 5632.
    EXPECT_EQ(r.err, session({"BRF File Header\n\n"
                              "  Version: 2\n"
                              "  Flags: 0x2 ( VARIABLE LENGTH )\n"
                              "  Record length: 0\n"
                              "  freelist(0)  eofseek(692)\n"
                              "Btree file header\n"
                              "  Version: 1  Page size: 2048  Free Page header: 0\n"
                              "  Eofseek: 5632  Key Count: 2\n"
                              "    00) Key #0 root (1536) length (5) segments (1)\n"
                              "           0) type (1) poffs (0) len (5)\n"
                              "    01) Key #1 root (3584) length (8) segments (1)\n"
                              "           0) type (1) poffs (6) len (8)\n"}));

    // A fixed-length file, several segments, and the commands in any case.
    {
        // One key of two segments, bytes 0 to 4 and 10 to 13, so its length is 5 + 4 = 9. The
        // braces close the Pair before the analyser opens the file.
        Pair p(base("FIX"), 100, {{{1, 5, 0}, {1, 4, 10}}});
        p.add(record(1, 100));
    }
    const vt::RunResult f = analyse("  dump header\nquit\n", "FIX");
    EXPECT_EQ(f.exit_code, 0);
    // One record of 100 bytes ends at 512 + 116 = 628. A single root page ends the key file at
    // 1536 + 2048 = 3584.
    EXPECT_EQ(f.err, session({"BRF File Header\n\n"
                              "  Version: 2\n"
                              "  Flags: 0x3 ( FIXED LENGTH )\n"
                              "  Record length: 100\n"
                              "  freelist(0)  eofseek(628)\n"
                              "Btree file header\n"
                              "  Version: 1  Page size: 2048  Free Page header: 0\n"
                              "  Eofseek: 3584  Key Count: 1\n"
                              "    00) Key #0 root (1536) length (9) segments (2)\n"
                              "           0) type (1) poffs (0) len (5)\n"
                              "           1) type (1) poffs (10) len (4)\n"}));
}

TEST_F(BrfanalTest, DumpRecordShowsRecordsAndFreeBlocks) {
    Pair p(base(), 0, TWO_KEYS);
    std::vector<int64_t> offs;
    for (int i = 0; i < 3; ++i)
        offs.push_back(p.add(record(i)));
    // At 40 bytes it takes 56 on disk. This record follows the three short ones, at 620.
    const std::string long_rec = record(3, 40);
    offs.push_back(p.add(long_rec));
    p.remove(offs[1], record(1));  // the first free appends a free-list block
    p.close();
    // 512 + 108 + 56 = 676, the end of the file before the deletion.
    const int64_t block = 512 + 3 * 36 + 56;  // behind the four records

    const vt::RunResult r = analyse("DUMP REC @ 512\nDUMP REC @ 548\ndump rec @620\nDUMP REC @ " +
                                    std::to_string(block) + "\nDUMP REC @ 513\nDUMP REC @ 99999\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // The block's 496 bytes fit a 4-byte offset of the next block and 82 entries of 6 bytes.
    std::string free_block = fmt("FREE_BLOCK ( seek = %d, len = 496, next = 0 )\n", static_cast<int>(block));
    free_block += "    (00) len = 20, seek = 00000548\n";
    // One record was deleted, so just entry 0 is in use; the other 81 are still printed, as empty.
    for (int i = 1; i < 82; ++i)
        free_block += fmt("    (%02d) len = 0, seek = 00000000\n", i);
    // A deleted record is dumped with its old data, because freeing it leaves those bytes in
    // place.
    EXPECT_EQ(r.err, session({"Seek (512)\tLen (20)  Age (0)\n" + rec_lines(record(0)),
                              "Seek (548)\tLen (20)  Age (0)\n    *** DELETED **** \n\n" + rec_lines(record(1)),
                              "Seek (620)\tLen (40)  Age (0)\n" + rec_lines(long_rec), free_block,
                              // Inside a record: its bytes read as a header with a bad length.
                              "bad record length at 513\n", "can't read record header at 99999\n"}));
    // "~" (0x7E) and 0x01 are shown as dots, blanks past the end.
    EXPECT_NE(r.err.find(" |bc..            |\n"), std::string::npos) << r.err;
}

TEST_F(BrfanalTest, DumpFreeWalksTheFreeList) {
    Pair p(base(), 0, TWO_KEYS);
    std::vector<int64_t> offs;
    for (int i = 0; i < 4; ++i)
        offs.push_back(p.add(record(i)));
    // The length of 30 differs from the others, so its space gets an entry of its own in the free
    // list.
    const int64_t other = p.add(record(4, 30));
    p.remove(offs[1], record(1));
    p.remove(offs[3], record(3));
    p.remove(other, record(4, 30));
    p.close();
    // Four records of 36 bytes and one of 46 end at 702, where the first deletion appends the
    // block.
    const int64_t block = 512 + 4 * 36 + 46;

    vt::RunResult r = analyse("DUMP FREE\nCOUNT REC\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // There is one entry for each length and not for each record: offs[1] and offs[3] are both 20
    // bytes long, and the one freed last is shown. Two lines therefore stand for the three deleted
    // records that the count finds.
    EXPECT_EQ(r.err, session({fmt("This FRB is at %010d, next one at 0000000000\n", static_cast<int>(block)) +
                                  "\t ## - Length Seek\n" + fmt("\t 00 - 000020 %010d\n", static_cast<int>(offs[3])) +
                                  fmt("\t 01 - 000030 %010d\n", static_cast<int>(other)),
                              "  2 active records; 3 deleted records\n"}));

    // A chain head outside the file, and a block that names itself.
    poke32(dat(), block + 12 + 4, 1 << 30);
    // The offset of the next block is the first field behind the block's 12-byte header, and the
    // first entry's offset follows it. Naming itself makes a loop, which the dump must report
    // after printing the block once.
    poke32(dat(), block + 12, static_cast<uint32_t>(block));
    r = analyse("DUMP FREE\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, session({fmt("This FRB is at %010d, next one at %010d\n", static_cast<int>(block),
                                  static_cast<int>(block)) +
                              "\t ## - Length Seek\n" + fmt("\t 00 - 000020 %010d\n", 1 << 30) +
                              "Invalid free seek value\n" + fmt("\t 01 - 000030 %010d\n", static_cast<int>(other)) +
                              fmt("Invalid free block pointer (%010d)\n", static_cast<int>(block))}));

    // A free list that starts outside the file.
    poke32(dat(), 8, 123456);
    // The list starts from byte 8 of the file header. Nothing of the list can be shown when that
    // offset is already bad.
    r = analyse("DUMP FREE\nEXIT\n");
    EXPECT_EQ(r.err, session({"Invalid free block pointer (0000123456)\n"}));
}

TEST_F(BrfanalTest, DumpIndexShowsAPageOfTheCurrentKey) {
    build(base(), 3);
    KeyFile kf(key());
    // Read beforehand for the age of each page, which the test takes from disk instead of assuming
    // a value.
    const std::string p0 = kf.page(1536), p1 = kf.page(3584);
    const vt::RunResult r = analyse("DUMP INDEX @ 1536\nSET KEY # 1\nDUMP INDEX @3584\nDUMP INDEX @ 0\n"
                                    "SET KEY # 5\nDUMP INDEX @ 1536\nSET KEY # 0\nDUMP INDEX @ 9999999\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    std::string page0 = fmt("\n------- PAGE_HDR(0): 00001536 parent = 00000000 - 3 keys (age %d)\n",
                            get_u16(p0.data(), 6));
    // The key values go to standard output and the entry lines to standard error, so the two texts
    // are built side by side and compared apart.
    std::string out;
    for (int i = 0; i < 3; ++i) {
        page0 += fmt("  %03d: DOWN(00000000) - DSEEK(%08d)\n", i, 512 + 36 * i);
        out += hex_dump(fmt("K%04d", i));
    }
    page0 += " Next: DOWN(00000000)\n";
    // Key 1 counts down: its first entry is the last record.
    std::string page1 = fmt("\n------- PAGE_HDR(1): 00003584 parent = 00000000 - 3 keys (age %d)\n",
                            get_u16(p1.data(), 6));
    for (int i = 0; i < 3; ++i) {
        // Key 1 counts down, so slot 0 holds record 2 at 584 and slot 2 holds record 0 at 512.
        page1 += fmt("  %03d: DOWN(00000000) - DSEEK(%08d)\n", i, 512 + 36 * (2 - i));
        out += hex_dump(fmt("NAME%04d", 9999 - (2 - i)));
    }
    page1 += " Next: DOWN(00000000)\n";
    // SET KEY takes number 5 without complaint; it is the next DUMP INDEX that refuses it. Offset
    // 0 prints nothing at all, and an offset past the file is reported.
    EXPECT_EQ(r.err, session({page0, "", page1, "", "", "  Sorry, bad key number - use DUMP HEADER\n", "",
                              "Can't read page at 9999999\n"}));
    EXPECT_EQ(r.out, out);
}

TEST_F(BrfanalTest, PageLengthPausesTheIndexDumpWithMore) {
    build(base(), 5);
    // An 8-byte key counts 3 lines an entry: a page length of 6 pauses
    // after every second entry.  Any reply goes on; "q" ends the page.
    vt::RunResult r = analyse("SET KEY # 1\nSET PAGE LEN 6\nDUMP INDEX @ 3584\nx\nQ\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    std::string page = fmt("\n------- PAGE_HDR(1): 00003584 parent = 00000000 - 5 keys (age %d)\n",
                           get_u16(KeyFile(key()).page(3584).data(), 6));
    // The three lines are the entry line plus a dump of heading and one row. The pauses come after
    // slots 1 and 3: "x" answers the first and "Q" the second, so the fifth entry and the line for
    // the last child don't appear.
    for (int i = 0; i < 4; ++i) {
        page += fmt("  %03d: DOWN(00000000) - DSEEK(%08d)\n", i, 512 + 36 * (4 - i));
        if (i % 2 == 1)
            page += "more...";
    }
    EXPECT_EQ(r.err, session({"", "", page}));
    // Slot 0 is record 4 with "NAME9995", so the four entries shown end at "NAME9998".
    EXPECT_NE(r.out.find("NAME9996"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NAME9999"), std::string::npos) << "the fifth entry is not shown";

    // Without a page length nothing pauses: the whole page and its last child.
    r = analyse("SET KEY # 1\nSET PAGE LEN 0\nDUMP INDEX @ 3584\nEXIT\n");
    // The replies are left out of this input, as there is no pause to read them.
    EXPECT_EQ(r.err.find("more..."), std::string::npos);
    EXPECT_NE(r.err.find(" Next: DOWN(00000000)\n"), std::string::npos);
}

TEST_F(BrfanalTest, DumpPageAndNextStepThroughEitherFile) {
    build(base(), 10);
    const vt::RunResult r = analyse("DUMP PAGE @ 0\nNEXT\n.\nSET FILE INDEX\nSET BUF SIZE 1536\nDUMP PAGE @ 0\n"
                                    "NEXT\nSET FILE DATA\nDUMP PAGE @ 800\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // SET BUF SIZE changes how far NEXT moves and not how much is shown: after it the dump is
    // still 256 bytes, but the step goes from 0 to 1536. The last command fails because ten
    // records end the file at 872, so 256 bytes from 800 on are not there.
    EXPECT_EQ(r.err, session({"Dump of 256 bytes at 0\n", "Dump of 256 bytes at 256\n", "Dump of 256 bytes at 512\n",
                              "", "", "Dump of 256 bytes at 0\n", "Dump of 256 bytes at 1536\n", "",
                              "Can't read 256 bytes at 800\n"}));
    // Each dump is compared with bytes read straight from the file, so a dump taken from the wrong
    // file or position fails.
    EXPECT_EQ(r.out, hex_dump(read_part(dat(), 0, 256)) + hex_dump(read_part(dat(), 256, 256)) +
                         hex_dump(read_part(dat(), 512, 256)) + hex_dump(read_part(key(), 0, 256)) +
                         hex_dump(read_part(key(), 1536, 256)));
}

TEST_F(BrfanalTest, NextAfterARecordOfAFixedLengthFile) {
    build(base(), 4, 100);
    const vt::RunResult r = analyse("DUMP REC @ 512\nNEXT\nAGAIN\n;\n.\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    auto rec = [](int at, int i) { return fmt("Seek (%d)\tLen (100)  Age (0)\n", at) + rec_lines(record(i, 100)); };
    // NEXT goes on by 16 + 100 bytes; AGAIN repeats the last dump as it was.
    EXPECT_EQ(r.err, session({rec(512, 0), rec(628, 1), rec(628, 1), rec(628, 1), rec(744, 2)}));
}

TEST_F(BrfanalTest, NextWithoutADumpToContinueIsReported) {
    build(base(), 3);
    // After a record of a variable-length file, and after another command.
    const vt::RunResult r = analyse("DUMP REC @ 512\nNEXT\nCOUNT REC\nNEXT\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // In both cases NEXT has no known place to go on from. The report goes to standard output, so
    // the session shows an empty text for each NEXT.
    const std::string report = vt::report_text("BRFANAL", "do_cmd() unexpected case in switch()");
    EXPECT_EQ(r.out, report + report);
    EXPECT_EQ(r.err, session({"Seek (512)\tLen (20)  Age (0)\n" + rec_lines(record(0)), "",
                              "  3 active records; 0 deleted records\n", ""}));
}

TEST_F(BrfanalTest, VerifyKeyCountsOneOrEveryKey) {
    const std::vector<int64_t> offs = build(base(), 6);
    const std::string good = "  6 active records; 0 deleted records\nLooking for 6 key values\n"
                             "Verifying key #0 - 6 key values\nVerifying key #1 - 6 key values\n";
    vt::RunResult r = analyse("VERIFY KEY # ALL\nverify key #all\nVERIFY KEY # 1\nVERIFY KEY # 2\nVERIFY KEY # -4\n"
                              "EXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // Checking one key prints just its total. The keys are 0 and 1 here, so 2 and -4 are refused
    // with the same message.
    EXPECT_EQ(r.err, session({good, good, "  Total number of key values:  6\n",
                              "  Sorry, bad key number - use DUMP HEADER\n",
                              "  Sorry, bad key number - use DUMP HEADER\n"}));

    // Key 1 lacks an entry; key 0 has one that names the wrong record.
    KeyFile kf(key());
    // Looked up before the edits: once the entry is retargeted, the map has nothing left under
    // this offset.
    const EntryAt at = kf.entries(0).at(static_cast<uint32_t>(offs[1]));
    kf.remove_entry(1, static_cast<uint32_t>(offs[3]));
    kf.retarget(0, static_cast<uint32_t>(offs[1]), static_cast<uint32_t>(offs[2]));
    r = analyse("VERIFY KEY # ALL\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // A retargeted entry is reported but still counted, so key 0 keeps its 6 values. Key 1 is
    // really one short, and that is seen by comparing its 5 with the record count.
    EXPECT_EQ(r.err, session({"  6 active records; 0 deleted records\nLooking for 6 key values\n"
                              "Verifying key #0 - " +
                              fmt("Index points to wrong record at %d\nInvalid key in page %d, slot %d\n",
                                  static_cast<int>(offs[2]), static_cast<int>(at.page), at.slot) +
                              "6 key values\n"
                              "Verifying key #1 - 5 key values\n  Invalid key count on key 1\n"}));
}

TEST_F(BrfanalTest, VerifyKeyReportsEachKindOfBadEntry) {
    Pair p(base(), 0, TWO_KEYS);
    std::vector<int64_t> offs;
    for (int i = 0; i < 5; ++i)
        offs.push_back(p.add(record(i)));
    p.remove(offs[4], record(4));
    p.close();
    KeyFile kf(key());
    // Entries of records 0 to 3 in key 0: at a deleted record, beyond the
    // record file, inside the file header, and one left alone.
    const std::map<uint32_t, EntryAt> e = kf.entries(0);
    // The entry now names a freed record whose old bytes can still be read. It therefore draws two
    // messages, one for the deletion and one for the differing key.
    kf.retarget(0, static_cast<uint32_t>(offs[0]), static_cast<uint32_t>(offs[4]));
    kf.retarget(0, static_cast<uint32_t>(offs[1]), 50000);
    // Offset 100 lies inside the file header, which ends at 512, so it is refused like one past
    // the end.
    kf.retarget(0, static_cast<uint32_t>(offs[2]), 100);
    const uint32_t root = kf.root(0);
    const vt::RunResult r = analyse("VERIFY KEY # 0\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // All four entries are counted, the three bad ones included. Each complaint about a data
    // pointer or record is followed by the page and slot of the entry.
    EXPECT_EQ(r.err, session({fmt("Index points to a deleted record at %d\n", static_cast<int>(offs[4])) +
                              fmt("Index points to wrong record at %d\n", static_cast<int>(offs[4])) +
                              fmt("Invalid key in page %d, slot 0\n", static_cast<int>(root)) +
                              "Invalid data pointer (50000)\n" + fmt("Invalid key in page %d, slot 1\n", static_cast<int>(root)) +
                              "Invalid data pointer (100)\n" + fmt("Invalid key in page %d, slot 2\n", static_cast<int>(root)) +
                              "  Total number of key values:  4\n"}));
    (void)e;
}

TEST_F(BrfanalTest, DamagedTreesEndWithAMessage) {
    build(base(), 5);
    KeyFile kf(key());
    // Both roots are read while the file is still whole.
    const uint32_t r0 = kf.root(0), r1 = kf.root(1);
    kf.set_child(0, r0, 3, r0);                       // back to its own page
    kf.set_child(1, r1, 1, FIRST_PAGE + 1000 * PAGE);  // beyond the file
    vt::RunResult r = analyse("VERIFY KEY # ALL\nFIND POINTERS\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    const std::string self = fmt("Invalid key in page %d, slot 3\n", static_cast<int>(r0));
    const std::string far = fmt("Unable to read page at %d\n", static_cast<int>(FIRST_PAGE + 1000 * PAGE));
    // The bad child offsets cost no values, since all five entries stand on the root page itself.
    // FIND POINTERS has no dumped record to look for, but it walks both trees and meets the same
    // damage.
    EXPECT_EQ(r.err, session({"  5 active records; 0 deleted records\nLooking for 5 key values\n"
                              "Verifying key #0 - " + self + "5 key values\n" + "Verifying key #1 - " + far +
                                  "5 key values\n",
                              self + far}));

    // A count beyond what a page holds: the entries that fit are taken
    // (here the page's filler bytes behind the five real ones), then the
    // count is reported; nothing is read past the page.
    build(base("CNT"), 5);
    KeyFile kc(key("CNT"));
    const uint32_t rc = kc.root(0);
    poke16(key("CNT"), rc + 4, 0xFFFF);
    r = analyse("VERIFY KEY # 0\nDUMP INDEX @ " + std::to_string(rc) + "\nEXIT\n", "CNT");
    EXPECT_EQ(r.exit_code, 0);
    // Slots 0 to 155 end at 12 + 156 * 13 = 2040; another 13 bytes would pass the end at 2048.
    const std::string cut = fmt("Invalid key in page %d, slot 156\n", static_cast<int>(rc));  // 2036 / 13 entries
    const std::size_t total = r.err.find("  Total number of key values:  156\n");
    ASSERT_NE(total, std::string::npos) << r.err;
    // The complaint must stand directly in front of the total, with nothing between them; the
    // filler entries before it may print messages of their own.
    EXPECT_EQ(r.err.rfind(cut, total), total - cut.size());
    EXPECT_NE(r.err.find(fmt("PAGE_HDR(0): %08d parent = 00000000 - 65535 keys (age", static_cast<int>(rc))),
              std::string::npos);
    EXPECT_NE(r.err.find("  155: DOWN("), std::string::npos);
    EXPECT_EQ(r.err.find("  156: DOWN("), std::string::npos);
    // The dump also ends with the complaint; the 5 is the length of the closing prompt.
    EXPECT_EQ(r.err.substr(r.err.size() - cut.size() - 5), cut + "BRF> ");
}

TEST_F(BrfanalTest, CheckRefsNamesTheRecordsAKeyMisses) {
    const std::vector<int64_t> offs = build(base(), 5);
    vt::RunResult r = analyse("CHECK REFS\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, session({"  5 active records; 0 deleted records\n"
                              "Verifying key #0 - 5 key values\nVerifying key #1 - 5 key values\n"}));

    KeyFile kf(key());
    // In key 1 record 2 is in slot 2 and record 0 in slot 4. Taking out the first moves the other
    // to slot 3, which works because remove_entry looks up the slot anew each time.
    kf.remove_entry(1, static_cast<uint32_t>(offs[2]));
    kf.remove_entry(0, static_cast<uint32_t>(offs[4]));
    kf.remove_entry(1, static_cast<uint32_t>(offs[0]));
    r = analyse("CHECK REFS\nAGAIN\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // The missing records come by key and then by offset, not in the order they were removed: in
    // key 1 offs[0] is named before offs[2]. The value counts are 5 - 1 = 4 and 5 - 2 = 3.
    const std::string report =
        "  5 active records; 0 deleted records\n"
        "Verifying key #0 - 4 key values\n  Invalid key count on key 0\n"
        "Verifying key #1 - 3 key values\n  Invalid key count on key 1\n" +
        fmt("  Data record at %d not referenced by key 0\n", static_cast<int>(offs[4])) +
        fmt("  Data record at %d not referenced by key 1\n", static_cast<int>(offs[0])) +
        fmt("  Data record at %d not referenced by key 1\n", static_cast<int>(offs[2]));
    // AGAIN runs the whole check a second time and must find the same.
    EXPECT_EQ(r.err, session({report, report}));
}

TEST_F(BrfanalTest, FindPointersSearchesEveryKeyForTheLastRecord) {
    const std::vector<int64_t> offs = build(base(), 700);
    KeyFile kf(key());
    const int64_t target = offs[333];
    // A second entry of key 1 made to name the same record.
    kf.retarget(1, static_cast<uint32_t>(offs[10]), static_cast<uint32_t>(target));
    // The first FIND POINTERS searches for the record dumped just before it. After DUMP PAGE there
    // is no such record, and the second one prints nothing.
    const vt::RunResult r =
        analyse("DUMP REC @ " + std::to_string(target) + "\nFIND POINTERS\nDUMP PAGE @ 9\nFIND POINTERS\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    // In the order of the walk: each entry, then the page below it.
    std::string found;
    int hits = 0;
    // The expected lines come from walk_order, which keeps both entries of key 1 that name the
    // record.
    for (int k = 0; k < 2; ++k)
        for (const WalkStep& w : kf.walk_order(k))
            if (w.dseek == target) {
                found += fmt("Dseek found in key %d page %d slot %d\n", k, static_cast<int>(w.page), w.slot);
                ++hits;
            }
    // One hit in key 0 and two in key 1. This guards the test itself: a lost edit would otherwise
    // shorten both the expected and the real text alike.
    EXPECT_EQ(hits, 3);
    EXPECT_EQ(r.err, session({"Seek (" + std::to_string(target) + ")\tLen (20)  Age (0)\n" + rec_lines(record(333)),
                              found, "Dump of 256 bytes at 9\n", ""}));
}

TEST_F(BrfanalTest, HelpAndUnknownCommands) {
    build(base(), 1);
    const vt::RunResult r = analyse("HELP\nDUMP REC\nFROBNICATE\n\nDUMP\ndump key 4\nDUMP REC # 1\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    const std::string help =
        "    DUMP HEADER  \n    DUMP KEY <n>\n    DUMP INDEX @ <n>\n    DUMP REC # <n>\n    DUMP REC @ <n>\n"
        "    DUMP FREE  \n    SET KEY # <n>\n    VERIFY KEY # <n>\n    FIND POINTERS  \n    HELP  \n    EXIT  \n"
        "    QUIT  \n    AGAIN  \n    NEXT  \n    COUNT REC  \n    SET PAGE LEN <n>\n    SET BUF SIZE <n>\n    ;  \n"
        "    .  \n    DUMP PAGE @ <n>\n    SET FILE DATA  \n    SET FILE INDEX  \n    LOCK BYTE @ <n>\n"
        "    UNLOCK BYTE @ <n>\n    CHECK REFS  \n";
    const std::string huh = "huh?\a\n";
    // An empty line is refused like an unknown word, and so is a command that lacks its number.
    // "dump key 4" and "DUMP REC # 1" are recognised and print nothing.
    EXPECT_EQ(r.err, session({help, huh, huh, huh, huh, "", ""}));
}

TEST_F(BrfanalTest, TheEndOfInputEndsLikeExit) {
    build(base(), 2);
    vt::RunResult r = analyse("COUNT REC\n");
    EXPECT_EQ(r.exit_code, 0);
    // The prompt for the next command is already out when the input ends, so the text is the same
    // as with EXIT.
    EXPECT_EQ(r.err, session({"  2 active records; 0 deleted records\n"}));
    r = analyse("");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "BRF> ");
}

TEST_F(BrfanalTest, WithoutItsKeyFileTheAnalyserSaysSo) {
    build(base(), 3);
    ASSERT_EQ(::unlink(key().c_str()), 0);
    const vt::RunResult r = analyse("DUMP HEADER\nVERIFY KEY # ALL\nCHECK REFS\nFIND POINTERS\nDUMP INDEX @ 1536\n"
                                    "SET FILE INDEX\nDUMP PAGE @ 0\nCOUNT REC\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    const std::string none = "  There is no key file\n";
    // The header of the record file is still shown, and the message about the keys takes the place
    // of the second header. Each command that needs the key file gives that message, and the
    // session goes on.
    EXPECT_EQ(r.err, session({"BRF File Header\n\n  Version: 2\n  Flags: 0x2 ( VARIABLE LENGTH )\n"
                              "  Record length: 0\n  freelist(0)  eofseek(620)\n" +
                                  none,
                              none, none, none, none, none, "Dump of 256 bytes at 0\n",
                              "  3 active records; 0 deleted records\n"}));
    // SET FILE INDEX left the record file current.
    EXPECT_EQ(r.out, hex_dump(read_part(dat(), 0, 256)));
}

TEST_F(BrfanalTest, CountRecordsReportsWhereTheWalkBreaks) {
    struct Row {
        const char* what;
        std::function<void(const BrfanalTest&, const std::vector<int64_t>&)> damage;
        std::string out;
    };
    // Three records lie at 512, 548 and 584 and end at 620. An end at 625 leaves 5 bytes, too few
    // for a header; a size of 618 keeps the last record's data, up to 616, but cuts its 4-byte
    // trailer.
    const Row rows[] = {
        {"a negative length", [](const BrfanalTest& t, const std::vector<int64_t>& o) { poke16(t.dat(), o[1] + 2, 0x9000); },
         "Bad record length in header at seek position 548\n"},
        {"an end beyond a whole header",
         [](const BrfanalTest& t, const std::vector<int64_t>&) { poke32(t.dat(), 12, 512 + 3 * 36 + 5); },
         "Incomplete record header at seek position 620\n"},
        {"data beyond the file",
         [](const BrfanalTest& t, const std::vector<int64_t>& o) { poke16(t.dat(), o[2] + 2, 3000); },
         "Can't read record at seek position 584\n"},
        {"a trailer beyond the file",
         [](const BrfanalTest& t, const std::vector<int64_t>&) { ASSERT_EQ(::truncate(t.dat().c_str(), 618), 0); },
         "Can't read trailer related to header at seek position 584\n"},
        {"a file shorter than its header", [](const BrfanalTest& t, const std::vector<int64_t>&) {
             // 100 bytes don't even hold the file header of 512, so there is no first record to
             // look at.
             ASSERT_EQ(::truncate(t.dat().c_str(), 100), 0);
         },
         "  Empty File\n"},
    };
    for (const Row& row : rows) {
        ::unlink(dat().c_str());
        ::unlink(key().c_str());
        const std::vector<int64_t> offs = build(base(), 3);
        row.damage(*this, offs);
        // The session must survive the broken walk: the exit code stays 0 and a prompt follows the
        // message.
        const vt::RunResult r = analyse("COUNT REC\nEXIT\n");
        EXPECT_EQ(r.exit_code, 0) << row.what;
        EXPECT_EQ(r.err, session({row.out})) << row.what;
    }
}

TEST_F(BrfanalTest, AnalyseOptionOnFilesThatAreNotCurrent) {
    build(base(), 2);
    poke16(dat(), 2, 1);
    vt::RunResult r = analyse("EXIT\n");
    // The same file passes -v= silently, but here it is refused with exit code 1 and no prompt is
    // shown. An empty file is treated the same way.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, base() + ":  Internal file format needs to be upgraded\n");

    vt::write_file(dat("EMPTY"), "");
    r = analyse("EXIT\n", "EMPTY");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, base("EMPTY") + ":  File is empty\n");

    poke16(dat(), 2, 9);
    r = analyse("EXIT\n");
    // An unknown version ends with 0, unlike the older one above, so the exit code tells a file
    // that can be upgraded from one that can't be read.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, base() + ":  Invalid internal file format\n");
}

// ---------------------------------------------------------------------------
// Byte locks.
// ---------------------------------------------------------------------------

// An engine analysing a pair, fed one command at a time.
class LiveAnalyser {
public:
    LiveAnalyser(const std::string& base, const std::string& inst) {
        // One pipe feeds the commands and the other brings back standard error, where the prompts
        // appear. The parent keeps the write end of the first and the read end of the second.
        int in[2], err[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(err), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(err[1], 2);
            // Standard output is thrown away: nobody reads it, and a pipe left unread could fill
            // up and stop the engine.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            // The child must not keep the write end of its own input, or it would never see the
            // end of that input when the parent closes its side.
            for (int fd : {in[0], in[1], err[0], err[1], null})
                ::close(fd);
            ::setenv("VORNPATH", inst.c_str(), 1);
            ::unsetenv("VORN_KEYMAP");
            // Kept in strings of their own because execv wants pointers to writable characters.
            std::string bin = vt::vorn_bin(), arg = "-an=" + base;
            char* argv[] = {bin.data(), arg.data(), nullptr};
            ::execv(bin.c_str(), argv);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(err[1]);
        to_ = in[1];
        from_ = err[0];
    }
    ~LiveAnalyser() {
        if (to_ >= 0)
            ::close(to_);
        if (from_ >= 0)
            ::close(from_);
        // When a test ends early without finish, the engine is killed and waited for, so neither a
        // running process nor a zombie is left behind.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // Sends a command and answers what it printed up to the next prompt.
    std::string command(const std::string& line) {
        // The engine prompts once on starting. That prompt is taken off first, or each answer
        // would be that of the command before.
        if (!prompted_) {
            wait_for_prompt();
            prompted_ = true;
        }
        const std::string l = line + "\n";
        EXPECT_EQ(::write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        return wait_for_prompt();
    }

    // To be called once and last: it ends the engine and waits for it. The answer is the exit
    // code, or -1 when a signal ended the process.
    int finish() {
        const std::string l = "EXIT\n";
        EXPECT_EQ(::write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process number may be given to another process from now on, so the destructor must
        // not send a signal to it.
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Reads until "BRF> "; gives up after 30 seconds so that a hang fails
    // the test instead of stopping it.
    std::string wait_for_prompt() {
        for (int rounds = 0; rounds < 300; ++rounds) {
            // Looked for before reading, as the last read may already have brought the whole
            // answer.
            const std::size_t at = buf_.find("BRF> ");
            if (at != std::string::npos) {
                std::string out = buf_.substr(0, at);
                // Drops the text and the 5 characters of the prompt; whatever came after them is
                // kept for the next call.
                buf_.erase(0, at + 5);
                return out;
            }
            pollfd p{from_, POLLIN, 0};
            // Waits at most 100 ms, so 300 silent rounds make the 30 seconds. A round that brings
            // data counts as well.
            if (::poll(&p, 1, 100) > 0) {
                char b[4096];
                const ssize_t n = ::read(from_, b, sizeof b);
                // End of input here means that the engine is gone, so there is no point in waiting
                // out the time.
                if (n <= 0)
                    break;
                buf_.append(b, static_cast<std::size_t>(n));
            }
        }
        // Not fatal, as this function returns a string. The text so far goes back to the caller,
        // whose comparison then shows it.
        ADD_FAILURE() << "no prompt; got: " << buf_;
        return buf_;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool prompted_ = false, reaped_ = false;
    std::string buf_;
};

// Who holds a lock on a byte, as another process asks the system.  The
// descriptor stays open: closing one would drop this process's own locks.
pid_t holder(int fd, off_t byte) {
    struct flock fl{};
    // Asking for a write lock finds any lock in the way, shared or exclusive. The question takes
    // no lock itself.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    const int rc = ::fcntl(fd, F_GETLK, &fl);
    // The system sets the type to F_UNLCK when nothing is in the way. It does not report locks of
    // the asking process, so 0 means that no other process holds the byte; a failed call gives 0
    // too.
    return rc == 0 && fl.l_type != F_UNLCK ? fl.l_pid : 0;
}

TEST_F(BrfanalTest, LockByteTakesAndGivesBackRealLocks) {
    build(base(), 3);
    // Another process (this one) holds byte 700 of the record file.
    int fd = ::open(dat().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int kfd = ::open(key().c_str(), O_RDWR);
    ASSERT_GE(kfd, 0);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 700;
    fl.l_len = 1;
    // Refuses at once instead of waiting. Such locks belong to the process and the file, so
    // closing any descriptor of this file here would drop it; fd stays open until the analyser is
    // done.
    ASSERT_EQ(::fcntl(fd, F_SETLK, &fl), 0);

    {
        LiveAnalyser an(base(), inst_.path());
        EXPECT_EQ(an.command("LOCK BYTE @ 700"), "** LOCK REQUEST FAILED **\n");
        EXPECT_EQ(an.command("LOCK BYTE @ 701"), "Byte 701 locked\n");
        // The message alone would not prove a lock, so the system is asked who holds the byte.
        EXPECT_EQ(holder(fd, 701), an.pid());
        // A byte that this process holds already is not taken twice.
        EXPECT_EQ(an.command("LOCK BYTE @ 701"), "** LOCK REQUEST FAILED **\n");
        EXPECT_EQ(an.command("UNLOCK BYTE @ 701"), "Byte 701 unlocked\n");
        EXPECT_EQ(holder(fd, 701), 0);
        // Only what the analyser locked is given back: not a byte it never
        // locked, nor the open lock on byte 1.
        EXPECT_EQ(an.command("UNLOCK BYTE @ 701"), "** LOCK REQUEST FAILED **\n");
        // Byte 1 is locked by the open file itself. Giving it back on request would leave the pair
        // open without its lock.
        EXPECT_EQ(an.command("UNLOCK BYTE @ 1"), "** LOCK REQUEST FAILED **\n");
        EXPECT_EQ(an.command("LOCK BYTE @ -3"), "** LOCK REQUEST FAILED **\n");
        // The key file's bytes, after SET FILE INDEX.
        EXPECT_EQ(an.command("SET FILE INDEX"), "");
        EXPECT_EQ(an.command("lock byte @ 0"), "Byte 0 locked\n");
        EXPECT_EQ(holder(kfd, 0), an.pid());
        // Byte 0 of the record file must stay free: the lock went to the file chosen by SET FILE
        // INDEX and not to both.
        EXPECT_EQ(holder(fd, 0), 0);
        EXPECT_EQ(an.finish(), 0);
    }
    // The locks ended with the process.
    EXPECT_EQ(holder(kfd, 0), 0);
    ::close(fd);
    ::close(kfd);

    // The same refusal through a plain run of the option.
    fd = ::open(dat().c_str(), O_RDWR);
    // Closing the earlier descriptor gave the lock up, so it is taken again for the second run.
    ASSERT_EQ(::fcntl(fd, F_SETLK, &fl), 0);
    const vt::RunResult r = analyse("LOCK BYTE @ 700\nEXIT\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, session({"** LOCK REQUEST FAILED **\n"}));
    ::close(fd);
}

}  // namespace
