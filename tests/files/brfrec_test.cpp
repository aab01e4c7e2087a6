// Record operations on native files through access handles: writes,
// rewrites that stay or move, deletes, reads along every key and by record
// number, holds between real processes, the undo of half-done changes
// (including data writes that really fail on a full file system), null
// keys, the index build of a new key, preload and saved positions.  What
// the operations leave on disk is checked by readers of the tests' own that
// walk NAME.dat and the trees of NAME.key byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "files/brf.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/files/native_fixture.h"
#include "tests/support/test_support.h"

namespace {

using vt::Child;
using vt::dat_records;
using vt::DatRec;
using vt::desc;
using vt::live_data;
using vt::Seg;

// ---------------------------------------------------------------------------
// Readers of the files' bytes, independent of the layers under test.
// ---------------------------------------------------------------------------

// The offsets on the free chain of one data length.
std::vector<uint32_t> free_chain(const std::string& path, uint16_t length) {
    const std::string d = vt::read_file(path);
    std::vector<uint32_t> out;
    for (uint32_t blk = get_u32(d.data(), brf_hdr::free_list); blk != 0;) {
        const std::size_t t = blk + BRF_REC_HDR;
        for (int i = 0; i < brf_free::slots; ++i) {
            if (get_i16(d.data(), t + brf_free::lengths + 2 * static_cast<std::size_t>(i)) != length)
                continue;
            for (uint32_t r = get_u32(d.data(), t + brf_free::heads + 4 * static_cast<std::size_t>(i)); r != 0;
                 r = get_u32(d.data(), r + brf_rec::link)) {
                out.push_back(r);
                if (out.size() > 10000)
                    throw std::runtime_error("circular free chain");
            }
        }
        blk = get_u32(d.data(), t + brf_free::next);
    }
    return out;
}

struct Entry {
    std::string value;
    uint32_t rec = 0;
    bool operator==(const Entry& o) const { return value == o.value && rec == o.rec; }
};

void walk_page(const std::string& d, uint32_t page, std::size_t klen, std::vector<Entry>* out, int depth) {
    if (depth > 20 || page + BT_PAGE > d.size())
        throw std::runtime_error("bad page " + std::to_string(page));
    const std::size_t E = klen + 8;
    const int n = get_u16(d.data(), page + bt_page::count);
    for (int i = 0; i <= n; ++i) {
        const uint32_t child = get_u32(d.data(), page + 8 + static_cast<std::size_t>(i) * E);
        if (child != 0)
            walk_page(d, child, klen, out, depth + 1);
        if (i < n) {
            const std::size_t e = page + 12 + static_cast<std::size_t>(i) * E;
            out->push_back({d.substr(e + 4, klen), get_u32(d.data(), e)});
        }
    }
}

// The entries of key k of NAME.key in tree order.
std::vector<Entry> key_entries(const std::string& key_path, int k) {
    const std::string d = vt::read_file(key_path);
    if (d.size() < BT_HDR_REGION || k >= get_u8(d.data(), bt_hdr::key_count))
        return {};
    const std::size_t kd = bt_hdr::keys + static_cast<std::size_t>(k) * bt_hdr::key_size;
    std::vector<Entry> out;
    walk_page(d, get_u32(d.data(), kd + bt_keyd::root), get_u16(d.data(), kd + bt_keyd::key_len), &out, 0);
    return out;
}

// The record offsets that key k holds.
std::vector<uint32_t> key_recs(const std::string& key_path, int k) {
    std::vector<uint32_t> out;
    for (const Entry& e : key_entries(key_path, k))
        out.push_back(e.rec);
    return out;
}

// ---------------------------------------------------------------------------
// Records and keys of the tests: a 4-byte id, an 8-byte name, then text.
// ---------------------------------------------------------------------------

std::string rec(const std::string& id, const std::string& name, const std::string& rest = "") {
    std::string r = id;
    r.resize(4, ' ');
    std::string n = name;
    n.resize(8, ' ');
    return r + n + rest;
}

const std::vector<Seg> ID_KEY = {{1, 4, 0}};
const std::vector<Seg> NAME_KEY = {{1, 8, 4}};

struct Got {
    int st = -1;
    std::string data;
};

using read_fn = int (*)(brf_access*, uint8_t*, uint16_t, uint16_t*);

// A file pair opened for a test, with one access handle.
struct Native : vt::OpenPair {
    std::string base;

    // A new file gets its header at once.
    Native(const std::string& b, int mode, uint32_t rec_len, int track = 0)
        : OpenPair(b, mode, rec_len, 0, track), base(b) {
        if (a != nullptr && status == VS_CREATED && brf_upgrade(a) != 1)
            throw std::runtime_error("cannot initialise " + b);
    }
    // Another access handle on the same file block.
    brf_access* other(int mode = BRF_CREATE) const {
        int st = -1;
        return brfacces(&st, f, mode, 0);
    }
    std::string dat() const { return base + ".dat"; }
    std::string key() const { return base + ".key"; }

    int add_key(const std::vector<Seg>& segs, int create = 1, int suppress = 0, const std::string* templ = nullptr,
                int* number = nullptr) {
        auto d = desc(segs);
        int st = brf_add_key(a, d.data(), create, suppress,
                             templ != nullptr ? reinterpret_cast<const uint8_t*>(templ->data()) : nullptr);
        if (number != nullptr)
            *number = d[0];
        return st;
    }
    int write(const std::string& d, brf_access* h = nullptr) {
        return brf_write(h != nullptr ? h : a, reinterpret_cast<const uint8_t*>(d.data()),
                         static_cast<uint16_t>(d.size()));
    }
    int rewrite(const std::string& d, brf_access* h = nullptr) {
        return brf_rewrite(h != nullptr ? h : a, reinterpret_cast<const uint8_t*>(d.data()),
                           static_cast<uint16_t>(d.size()));
    }
    Got read(read_fn fn, brf_access* h = nullptr, uint16_t size = 4096) const {
        std::vector<uint8_t> buf(size);
        uint16_t len = 0;
        Got g;
        g.st = fn(h != nullptr ? h : a, buf.data(), size, &len);
        g.data.assign(reinterpret_cast<const char*>(buf.data()), len);
        return g;
    }
    Got find(int mode, const std::string& value, brf_access* h = nullptr) const {
        std::vector<uint8_t> buf(4096);
        uint16_t len = 0;
        Got g;
        g.st = brf_read_key(h != nullptr ? h : a, mode, reinterpret_cast<const uint8_t*>(value.data()),
                            static_cast<uint16_t>(value.size()), buf.data(), 4096, &len);
        g.data.assign(reinterpret_cast<const char*>(buf.data()), len);
        return g;
    }
    // Every record along the current key (or by record number), forwards
    // from first or backwards from last; the walk's last status is added.
    std::vector<std::string> forwards(brf_access* h = nullptr, int* end = nullptr) const {
        std::vector<std::string> out;
        Got g = read(brf_read_first, h);
        while (g.st == VS_OK || g.st == VS_DELETED) {
            if (g.st == VS_OK)
                out.push_back(g.data);
            g = read(brf_read_next, h);
        }
        if (end != nullptr)
            *end = g.st;
        return out;
    }
    std::vector<std::string> backwards(brf_access* h = nullptr, int* end = nullptr) const {
        std::vector<std::string> out;
        Got g = read(brf_read_last, h);
        while (g.st == VS_OK) {
            out.push_back(g.data);
            g = read(brf_read_prev, h);
        }
        if (end != nullptr)
            *end = g.st;
        return out;
    }
    // Reads the record with an id through key 0 with a hold.
    Got hold_id(const std::string& id, brf_access* h = nullptr) const {
        brf_access* x = h != nullptr ? h : a;
        brf_select_key(x, 0);
        x->hold = static_cast<uint8_t>(x->hold | BRF_HOLD_NEXT);
        return find(BRF_EQ, id, x);
    }
};

// A file with the id key (0) and the name key (1).
void add_both_keys(Native& n) {
    ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
    ASSERT_EQ(n.add_key(NAME_KEY), VS_OK);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class BrfRec : public vt::NativeFilesTest {
protected:
    std::string base(const std::string& name = "T") const { return dir.file(name); }
};

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------

TEST_F(BrfRec, WritesGrowTheFileByTheLengthAndSixteenAndPositionOnTheNewRecord) {
    Native n(base(), BRF_CREATE | BRF_NO_KEYS, 0);
    ASSERT_NE(n.a, nullptr);
    std::size_t size = vt::read_file(n.dat()).size();
    ASSERT_EQ(size, BRF_HDR_REGION);
    const std::vector<std::string> data = {"hello", "x", std::string(300, 'q')};
    for (std::size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(n.write(data[i]), VS_OK);
        EXPECT_EQ(vt::read_file(n.dat()).size(), size + data[i].size() + 16);
        EXPECT_EQ(n.a->cur_rec, static_cast<int32_t>(i));
        EXPECT_EQ(n.a->last_off, static_cast<int32_t>(size));
        size += data[i].size() + 16;
    }
    const auto recs = dat_records(n.dat());
    ASSERT_EQ(recs.size(), 3u);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].flags, 0) << "committed";
        EXPECT_EQ(recs[i].link, recs[i].off) << "a live record links to itself";
        EXPECT_EQ(recs[i].number, i);
        EXPECT_EQ(recs[i].data, data[i]);
    }
    // A record of length 0 cannot exist.
    EXPECT_EQ(n.write(""), VS_BAD_RECORD);
    EXPECT_EQ(dat_records(n.dat()).size(), 3u);
}

TEST_F(BrfRec, FixedAndRawFilesTakeWholeRecords) {
    {
        // Fixed length with a key file: record n at 512 + n * (L + 16);
        // short data is filled with zero bytes.
        Native n(base("F"), BRF_CREATE, 10);
        ASSERT_NE(n.a, nullptr);
        ASSERT_EQ(n.add_key({{1, 4, 0}}), VS_OK);
        ASSERT_EQ(n.write("AAAA567890"), VS_OK);
        ASSERT_EQ(n.write("BBBB"), VS_OK);
        const std::string d = vt::read_file(n.dat());
        ASSERT_EQ(d.size(), 512u + 2 * 26);
        EXPECT_EQ(d.substr(512 + 26 + 12, 10), std::string("BBBB") + std::string(6, '\0'));
        EXPECT_EQ(key_recs(n.key(), 0), (std::vector<uint32_t>{512, 538}));
        EXPECT_EQ(n.find(BRF_EQ, "BBBB").data, std::string("BBBB") + std::string(6, '\0'));
        // A rewrite of another length is refused.
        ASSERT_EQ(n.hold_id("AAAA").st, VS_OK);
        EXPECT_EQ(n.rewrite("AAAA5"), VS_BAD_RECORD);
        EXPECT_EQ(vt::read_file(n.dat()), d);
        ASSERT_EQ(n.hold_id("AAAA").st, VS_OK);
        EXPECT_EQ(n.rewrite("AAAAxxxxxx"), VS_OK);
        EXPECT_EQ(vt::read_file(n.dat()).substr(512 + 12, 10), "AAAAxxxxxx");
    }
    {
        // Raw: no header, record n is the L bytes at n * L; a delete is refused.
        Native n(base("R"), BRF_CREATE | BRF_NO_KEYS, 4);
        ASSERT_NE(n.a, nullptr);
        ASSERT_EQ(n.write("abcd"), VS_OK);
        ASSERT_EQ(n.write("ef"), VS_OK);
        EXPECT_EQ(n.a->cur_rec, 1);
        EXPECT_EQ(vt::read_file(n.dat()), std::string("abcdef\0\0", 8));
        EXPECT_EQ(n.forwards(), (std::vector<std::string>{"abcd", std::string("ef\0\0", 4)}));
        n.a->cur_rec = 0;
        EXPECT_EQ(n.rewrite("wxyz"), VS_OK);
        n.a->hold = BRF_HOLD_NEXT;
        n.a->cur_rec = 1;
        EXPECT_EQ(n.read(brf_read).st, VS_OK);
        EXPECT_EQ(brf_delete(n.a), VS_BAD_RECORD);
        EXPECT_EQ(n.a->hold & BRF_HOLDING, 0) << "the delete gave the hold back";
        EXPECT_EQ(vt::read_file(n.dat()), std::string("wxyzef\0\0", 8));
    }
}

TEST_F(BrfRec, AWriteWhoseKeyInsertFailsLeavesNoTrace) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    add_both_keys(n);  // key 1 (name) is current: it is inserted last
    ASSERT_EQ(n.write(rec("0001", "ADAMS")), VS_OK);
    ASSERT_EQ(n.write(rec("0002", "BAKER")), VS_OK);
    const int32_t cur = n.a->cur_rec;
    const auto keys0 = key_entries(n.key(), 0);
    const auto keys1 = key_entries(n.key(), 1);

    // The id is new, the name a duplicate: the id entry, added first, is
    // taken back.
    const std::string dup = rec("0003", "ADAMS", "more");
    EXPECT_EQ(n.write(dup), VS_DUPLICATE);
    EXPECT_EQ(key_entries(n.key(), 0), keys0);
    EXPECT_EQ(key_entries(n.key(), 1), keys1);
    EXPECT_EQ(n.a->cur_rec, cur) << "the position is unchanged";
    const auto recs = dat_records(n.dat());
    ASSERT_GE(recs.size(), 3u);
    EXPECT_EQ(recs[2].data, dup);
    EXPECT_NE(recs[2].flags & BRF_DELETED, 0) << "the space is free again";
    EXPECT_EQ(free_chain(n.dat(), static_cast<uint16_t>(dup.size())), (std::vector<uint32_t>{recs[2].off}));
    EXPECT_EQ(live_data(n.dat()), (std::vector<std::string>{rec("0001", "ADAMS"), rec("0002", "BAKER")}));

    // The same holds for a duplicate in the key that is inserted first,
    // and the freed space is what the next write of that length takes.
    brf_select_key(n.a, 0);
    EXPECT_EQ(n.write(rec("0002", "CLARK", "more")), VS_DUPLICATE);
    EXPECT_EQ(key_entries(n.key(), 1), keys1);
    ASSERT_EQ(n.write(rec("0004", "DAVIS", "more")), VS_OK);
    EXPECT_EQ(n.a->last_off, static_cast<int32_t>(recs[2].off));
    EXPECT_EQ(key_recs(n.key(), 0).size(), 3u);
    EXPECT_EQ(key_entries(n.key(), 1).size(), 3u);
}

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------

TEST_F(BrfRec, ReadsGoInKeyOrderOnEveryKeyAndInRecordOrderWithout) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    add_both_keys(n);
    // Enough records for trees of several pages, in a scrambled order.
    std::vector<std::string> in_file;
    std::mt19937 rng(7);
    std::vector<int> ids(600);
    for (int i = 0; i < 600; ++i)
        ids[static_cast<std::size_t>(i)] = i;
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int id : ids) {
        char idt[8], name[16];
        std::snprintf(idt, sizeof idt, "%04d", id);
        std::snprintf(name, sizeof name, "N%07d", (id * 7919) % 10007);
        const std::string r = rec(idt, name, std::string(static_cast<std::size_t>(id % 37), 'z'));
        ASSERT_EQ(n.write(r), VS_OK);
        in_file.push_back(r);
    }
    auto by = [&](std::size_t off, std::size_t len) {
        std::vector<std::string> v = in_file;
        std::stable_sort(v.begin(), v.end(),
                         [&](const std::string& x, const std::string& y) { return x.substr(off, len) < y.substr(off, len); });
        return v;
    };
    auto rev = [](std::vector<std::string> v) {
        std::reverse(v.begin(), v.end());
        return v;
    };

    int end = -1;
    ASSERT_EQ(brf_select_key(n.a, 0), VS_OK);
    EXPECT_EQ(n.forwards(nullptr, &end), by(0, 4));
    EXPECT_EQ(end, VS_END);
    EXPECT_EQ(n.backwards(nullptr, &end), rev(by(0, 4)));
    EXPECT_EQ(end, VS_END);
    ASSERT_EQ(brf_select_key(n.a, 1), VS_OK);
    EXPECT_EQ(n.forwards(nullptr, &end), by(4, 8));
    EXPECT_EQ(n.backwards(nullptr, &end), rev(by(4, 8)));

    // A handle without a current key reads by record number.
    brf_access* h = n.other();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(n.forwards(h, &end), in_file);
    EXPECT_EQ(end, VS_END);
    EXPECT_EQ(n.backwards(h, &end), rev(in_file));
    EXPECT_EQ(end, VS_END);
    brf_free_acces(h);

    // Searches: equal, greater, greater or equal, and a partial value.
    brf_select_key(n.a, 0);
    EXPECT_EQ(n.find(BRF_EQ, "0123").data.substr(0, 4), "0123");
    EXPECT_EQ(n.find(BRF_GT, "0123").data.substr(0, 4), "0124");
    EXPECT_EQ(n.find(BRF_GE, "0123").data.substr(0, 4), "0123");
    EXPECT_EQ(n.find(BRF_EQ, "0600").st, VS_NOT_FOUND);
    // Past the last entry: a value above every entry steps off the end of
    // the tree (8); the last value itself found with "greater" steps on
    // entry by entry and finds none (9).
    EXPECT_EQ(n.find(BRF_GT, "0600").st, VS_END);
    EXPECT_EQ(n.find(BRF_GE, "0600").st, VS_END);
    EXPECT_EQ(n.find(BRF_GT, "0599").st, VS_NOT_FOUND);
    // A shorter value is filled with zero bytes: it sorts before "0500".
    EXPECT_EQ(n.find(BRF_EQ, "05").st, VS_NOT_FOUND);
    EXPECT_EQ(n.find(BRF_GE, "05").data.substr(0, 4), "0500");
    // Reading on from a found record.
    EXPECT_EQ(n.find(BRF_EQ, "0598").st, VS_OK);
    EXPECT_EQ(n.read(brf_read_next).data.substr(0, 4), "0599");
    EXPECT_EQ(n.read(brf_read_next).st, VS_END);
}

TEST_F(BrfRec, WalksByRecordNumberPassOverDeletedRecordsAndFreeListBlocks) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
    for (const char* id : {"0000", "0001", "0002", "0003", "0004", "0005"})
        ASSERT_EQ(n.write(rec(id, "X")), VS_OK);
    // Delete the first, a middle and the last record; the first delete
    // appends a free-list block, which becomes the last record of the file.
    for (const char* id : {"0000", "0003", "0005"}) {
        ASSERT_EQ(n.hold_id(id).st, VS_OK);
        ASSERT_EQ(brf_delete(n.a), VS_OK);
    }
    const auto recs = dat_records(n.dat());
    ASSERT_EQ(recs.size(), 7u);
    ASSERT_EQ(recs[6].length, brf_free::size) << "the free-list block is the last record";

    brf_access* h = n.other();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(n.read(brf_read_first, h).st, VS_DELETED) << "record 0 is deleted";
    const std::vector<std::string> live = {rec("0001", "X"), rec("0002", "X"), rec("0004", "X")};
    int end = -1;
    EXPECT_EQ(n.forwards(h, &end), live);
    EXPECT_EQ(end, VS_END);
    Got g = n.read(brf_read_last, h);
    EXPECT_EQ(g.st, VS_OK);
    EXPECT_EQ(g.data, rec("0004", "X")) << "the last record that is neither deleted nor a free-list block";
    EXPECT_EQ(h->cur_rec, 4);
    EXPECT_EQ(n.read(brf_read_prev, h).data, rec("0002", "X"));
    EXPECT_EQ(n.read(brf_read_prev, h).data, rec("0001", "X"));
    EXPECT_EQ(n.read(brf_read_prev, h).st, VS_END) << "only a deleted record lies before";
    EXPECT_EQ(n.read(brf_read_next, h).data, rec("0001", "X")) << "from the beginning again";
    // Record numbers past the end answer 8; a number can be read directly.
    h->cur_rec = 40;
    EXPECT_EQ(n.read(brf_read, h).st, VS_END);
    h->cur_rec = 2;
    EXPECT_EQ(n.read(brf_read, h).data, rec("0002", "X"));
    h->cur_rec = 3;
    EXPECT_EQ(n.read(brf_read, h).st, VS_DELETED);
    brf_free_acces(h);

    // Along the key the deleted records are simply gone.
    brf_select_key(n.a, 0);
    EXPECT_EQ(n.forwards(), live);
    EXPECT_EQ(n.backwards(), (std::vector<std::string>{live[2], live[1], live[0]}));
}

// A record's number is its position in the file.  A header whose stored
// number says otherwise is damage (the analyser names it); a walk by record
// number goes on by position all the same, delivering each record once and
// ending at the end of the file.  With a number below its position the walk
// used to go back to where it was and deliver the same record for ever.
TEST_F(BrfRec, WalksByRecordNumberGoOnByPositionWhateverTheStoredNumbersSay) {
    struct Case {
        const char* name;
        uint32_t rec_len;  // 0 variable length, else fixed length with a key file
        std::vector<uint32_t> numbers;  // stored in the headers of records 0..3
    };
    const Case cases[] = {
        {"variable, every number 0", 0, {0, 0, 0, 0}},
        {"variable, a number below its position", 0, {0, 1, 1, 3}},
        {"variable, numbers counting down", 0, {3, 2, 1, 0}},
        {"variable, numbers above their positions", 0, {0, 7, 100, 2}},
        {"fixed, every number 0", 16, {0, 0, 0, 0}},
        {"fixed, a number below its position", 16, {0, 1, 0, 3}},
    };
    const std::vector<std::string> data = {rec("0000", "A"), rec("0001", "B"), rec("0002", "C"), rec("0003", "D")};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string b = base("W" + std::to_string(i++));
        Native n(b, BRF_CREATE | (c.rec_len == 0 ? BRF_NO_KEYS : 0), c.rec_len);
        ASSERT_NE(n.a, nullptr);
        for (const std::string& d : data)
            ASSERT_EQ(n.write(d), VS_OK);
        // The stored numbers are damaged behind the layer's back.
        std::string bytes = vt::read_file(n.dat());
        const std::size_t slot = c.rec_len == 0 ? 0 : c.rec_len + BRF_REC_HDR + BRF_TRAILER;
        std::size_t off = BRF_HDR_REGION;
        for (std::size_t r = 0; r < data.size(); ++r) {
            put_u32(bytes.data() + off, brf_rec::number, c.numbers[r]);
            off += slot != 0 ? slot : data[r].size() + BRF_REC_HDR + BRF_TRAILER;
        }
        vt::write_file(n.dat(), bytes);

        brf_access* h = n.other(c.rec_len == 0 ? BRF_NO_KEYS : BRF_CREATE);
        ASSERT_NE(h, nullptr);
        std::vector<std::string> got;
        std::vector<int32_t> positions;
        Got g = n.read(brf_read_first, h);
        // Bounded: a walk that turns round must fail here, not hang.
        for (int step = 0; step < 20 && g.st == VS_OK; ++step) {
            got.push_back(g.data.substr(0, data[0].size()));
            positions.push_back(h->cur_rec);
            g = n.read(brf_read_next, h);
        }
        EXPECT_EQ(g.st, VS_END);
        EXPECT_EQ(got, data);
        EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2, 3})) << "a record's number is its position";
        // A read by number reaches the record at that position.
        h->cur_rec = 2;
        g = n.read(brf_read, h);
        EXPECT_EQ(g.st, VS_OK);
        EXPECT_EQ(g.data.substr(0, data[2].size()), data[2]);
        EXPECT_EQ(n.read(brf_read_next, h).data.substr(0, data[3].size()), data[3]);
        EXPECT_EQ(n.read(brf_read_next, h).st, VS_END);
        brf_free_acces(h);
    }
}

TEST_F(BrfRec, RecordsAddedByAnotherHandleAreSeenByRecordNumber) {
    Native n(base(), BRF_CREATE | BRF_NO_KEYS, 0);
    ASSERT_NE(n.a, nullptr);
    ASSERT_EQ(n.write("one"), VS_OK);
    // A second file block of the same file, as another process would have.
    int st = -1;
    brf_file* f2 = brfopen(&st, n.base.c_str(), BRF_NO_KEYS, 0, 0);
    ASSERT_NE(f2, nullptr);
    brf_access* r = brfacces(&st, f2, BRF_NO_KEYS, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(n.forwards(r), (std::vector<std::string>{"one"}));
    ASSERT_EQ(n.write("two"), VS_OK);
    EXPECT_EQ(n.read(brf_read_next, r).data, "two") << "the end moved since this handle last looked";
    EXPECT_EQ(n.read(brf_read_next, r).st, VS_END);
    ASSERT_EQ(n.write("three"), VS_OK);
    EXPECT_EQ(n.read(brf_read_last, r).data, "three");
    brf_free_acces(r);
    brfclose(f2);
}

TEST_F(BrfRec, ABufferShorterThanTheRecordGetsItsFirstBytes) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
    const std::string r = rec("0001", "NAME", "and a long tail");
    ASSERT_EQ(n.write(r), VS_OK);
    EXPECT_EQ(n.read(brf_read_first, nullptr, 6).data, r.substr(0, 6));
    brf_access* h = n.other();
    EXPECT_EQ(n.read(brf_read_first, h, 6).data, r.substr(0, 6));
    EXPECT_EQ(n.read(brf_read_first, h).data, r);
    brf_free_acces(h);
}

TEST_F(BrfRec, AFirstOrLastReadOnAnEmptyKeyFindsNoRecord) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
    // Key 1 stays empty: every name is all zero bytes, a null value.
    ASSERT_EQ(n.add_key(NAME_KEY), VS_OK);
    ASSERT_EQ(n.write(std::string("0001") + std::string(8, '\0')), VS_OK);
    EXPECT_TRUE(key_entries(n.key(), 1).empty());
    brf_select_key(n.a, 0);
    ASSERT_EQ(n.read(brf_read_first).st, VS_OK);
    // An access with an earlier position must not read that record again.
    brf_select_key(n.a, 1);
    EXPECT_EQ(n.read(brf_read_first).st, VS_END);
    EXPECT_EQ(n.read(brf_read).st, VS_NOT_FOUND);
    EXPECT_EQ(n.read(brf_read_last).st, VS_END);
    EXPECT_EQ(n.read(brf_read_next).st, VS_END);
}

TEST_F(BrfRec, ReadingOnAnotherKeyStartsFromTheRecordFoundOnTheFirst) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    add_both_keys(n);
    // Id order and name order differ.
    ASSERT_EQ(n.write(rec("0001", "DELTA")), VS_OK);
    ASSERT_EQ(n.write(rec("0002", "ALPHA")), VS_OK);
    ASSERT_EQ(n.write(rec("0003", "CHARLIE")), VS_OK);
    ASSERT_EQ(n.write(rec("0004", "BRAVO")), VS_OK);
    brf_select_key(n.a, 0);
    ASSERT_EQ(n.find(BRF_EQ, "0004").st, VS_OK);  // BRAVO
    ASSERT_EQ(brf_select_key(n.a, 1), VS_OK);
    EXPECT_EQ(n.read(brf_read_next).data, rec("0003", "CHARLIE"));
    EXPECT_EQ(n.read(brf_read_next).data, rec("0001", "DELTA"));
    brf_select_key(n.a, 0);
    ASSERT_EQ(n.find(BRF_EQ, "0004").st, VS_OK);
    brf_select_key(n.a, 1);
    EXPECT_EQ(n.read(brf_read_prev).data, rec("0002", "ALPHA"));
}

TEST_F(BrfRec, SavedPositionsComeBack) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    add_both_keys(n);
    for (int i = 0; i < 300; ++i) {
        char idt[8];
        std::snprintf(idt, sizeof idt, "%04d", i);
        ASSERT_EQ(n.write(rec(idt, std::string("N") + idt)), VS_OK);
    }
    brf_select_key(n.a, 0);
    ASSERT_EQ(n.find(BRF_EQ, "0100").st, VS_OK);
    brf_pos p;
    brf_get_pos(n.a, &p);
    EXPECT_EQ(p.key, 0);
    EXPECT_EQ(p.rec_off, n.a->keys->rec_off);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.value), 4), "0100");
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(n.read(brf_read_next).st, VS_OK);
    brf_select_key(n.a, 1);
    ASSERT_EQ(n.read(brf_read_last).st, VS_OK);
    brf_select_key(n.a, 0);
    brf_put_pos(n.a, &p);
    EXPECT_EQ(n.read(brf_read).data.substr(0, 4), "0100");
    EXPECT_EQ(n.read(brf_read_next).data.substr(0, 4), "0101");
    brf_put_pos(n.a, &p);
    EXPECT_EQ(n.read(brf_read_prev).data.substr(0, 4), "0099");
}

// ---------------------------------------------------------------------------
// Rewriting and deleting.
// ---------------------------------------------------------------------------

TEST_F(BrfRec, RewritesInPlaceOrMovedKeepEveryKeyInStep) {
    struct Case {
        const char* name;
        std::string data;  // the new data of record "0002"
        bool moves;
    };
    const std::vector<Case> cases = {
        {"same length, same keys", rec("0002", "BAKER", "zzzz"), false},
        {"same length, new name", rec("0002", "ZED", "yyyy"), false},
        {"longer", rec("0002", "BAKER", "a much longer tail"), true},
        {"shorter, new name", rec("0002", "AARON"), true},
        {"longer, new id and name", rec("0009", "YOUNG", "a much longer tail"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Native n(base(c.name), BRF_CREATE, 0);
        ASSERT_NE(n.a, nullptr);
        add_both_keys(n);
        const std::string r1 = rec("0001", "ADAMS", "1111"), r2 = rec("0002", "BAKER", "2222"),
                          r3 = rec("0003", "CLARK", "3333");
        for (const std::string& r : {r1, r2, r3})
            ASSERT_EQ(n.write(r), VS_OK);
        const uint32_t old_off = dat_records(n.dat())[1].off;
        ASSERT_EQ(n.hold_id("0002").st, VS_OK);
        ASSERT_EQ(n.rewrite(c.data), VS_OK);
        EXPECT_EQ(n.a->hold & BRF_HOLDING, 0) << "a rewrite ends the hold";

        const auto recs = dat_records(n.dat());
        uint32_t new_off = old_off;
        if (c.moves) {
            // The record moves to new space; the old space is on the free
            // chain of its length.
            ASSERT_GE(recs.size(), 4u);
            const DatRec& moved = recs[3];
            EXPECT_EQ(moved.data, c.data);
            EXPECT_EQ(moved.flags, 0);
            new_off = moved.off;
            EXPECT_NE(recs[1].flags & BRF_DELETED, 0);
            EXPECT_EQ(free_chain(n.dat(), static_cast<uint16_t>(r2.size())), (std::vector<uint32_t>{old_off}));
            EXPECT_EQ(n.a->cur_rec, static_cast<int32_t>(moved.number));
        } else {
            EXPECT_EQ(recs.size(), 3u);
            EXPECT_EQ(recs[1].data, c.data);
            EXPECT_EQ(n.a->cur_rec, 1);
        }
        // Both keys name the new offset under the new values.
        std::map<std::string, uint32_t> ids, names;
        for (const Entry& e : key_entries(n.key(), 0))
            ids[e.value] = e.rec;
        for (const Entry& e : key_entries(n.key(), 1))
            names[e.value] = e.rec;
        const std::string id = c.data.substr(0, 4), name = c.data.substr(4, 8);
        EXPECT_EQ(ids.size(), 3u);
        EXPECT_EQ(names.size(), 3u);
        EXPECT_EQ(ids[id], new_off);
        EXPECT_EQ(names[name], new_off);
        brf_select_key(n.a, 0);
        EXPECT_EQ(n.find(BRF_EQ, id).data, c.data);
        EXPECT_EQ(sorted(n.forwards()), sorted({r1, c.data, r3}));
        // The name is given as a key value, not in record layout.
        brf_select_key(n.a, 1);
        n.a->key_order = 1;
        EXPECT_EQ(n.find(BRF_EQ, name).data, c.data);
        n.a->key_order = 0;
        EXPECT_EQ(n.find(BRF_EQ, c.data).data, c.data) << "a whole record names its own value";
        brf_access* h = n.other();
        EXPECT_EQ(sorted(n.forwards(h)), sorted({r1, c.data, r3}));
        brf_free_acces(h);
    }
}

TEST_F(BrfRec, AWalkAlongTheKeyGoesOnAfterARewriteThatMovesTheRecord) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
    for (const char* id : {"0001", "0002", "0003", "0004"})
        ASSERT_EQ(n.write(rec(id, "X")), VS_OK);
    // Walk with holds, rewriting every record longer on the way.
    std::vector<std::string> seen;
    n.a->hold = BRF_HOLD_NEXT;
    for (Got g = n.read(brf_read_first); g.st == VS_OK; g = n.read(brf_read_next)) {
        seen.push_back(g.data.substr(0, 4));
        ASSERT_EQ(n.rewrite(g.data + "-grown"), VS_OK);
        n.a->hold = BRF_HOLD_NEXT;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0001", "0002", "0003", "0004"}));
    EXPECT_EQ(live_data(n.dat()).size(), 4u);
    for (const std::string& d : live_data(n.dat()))
        EXPECT_EQ(d.substr(d.size() - 6), "-grown");
}

TEST_F(BrfRec, ARewriteThatWouldDuplicateAKeyChangesNothing) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    add_both_keys(n);
    ASSERT_EQ(n.write(rec("0001", "ADAMS")), VS_OK);
    ASSERT_EQ(n.write(rec("0002", "BAKER")), VS_OK);
    const auto k0 = key_entries(n.key(), 0), k1 = key_entries(n.key(), 1);
    // The id changes (key 0 first), then the name collides (key 1): the
    // id change is taken back.  Once in place, once moving.
    for (const std::string& d : {rec("0007", "ADAMS"), rec("0007", "ADAMS", "longer")}) {
        ASSERT_EQ(n.hold_id("0002").st, VS_OK);
        EXPECT_EQ(n.rewrite(d), VS_DUPLICATE);
        EXPECT_EQ(key_entries(n.key(), 0), k0);
        EXPECT_EQ(key_entries(n.key(), 1), k1);
        EXPECT_EQ(live_data(n.dat()), (std::vector<std::string>{rec("0001", "ADAMS"), rec("0002", "BAKER")}));
        EXPECT_EQ(n.a->hold & BRF_HOLDING, 0);
    }
    // The space allocated for the moving attempt is free again.
    const std::string longer = rec("0007", "ADAMS", "longer");
    EXPECT_EQ(free_chain(n.dat(), static_cast<uint16_t>(longer.size())).size(), 1u);
}

TEST_F(BrfRec, ARewriteOfADeletedRecordAnswers16AndWritesNothing) {
    // The record that one handle holds is freed behind its back, as when
    // its hold was lost and another process deleted the record.
    for (const bool longer : {false, true}) {
        SCOPED_TRACE(longer ? "another length" : "same length");
        Native n(base(longer ? "L" : "S"), BRF_CREATE, 0);
        ASSERT_NE(n.a, nullptr);
        ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
        ASSERT_EQ(n.write(rec("0001", "A")), VS_OK);
        ASSERT_EQ(n.write(rec("0002", "B")), VS_OK);
        ASSERT_EQ(n.hold_id("0002").st, VS_OK);
        const int32_t held = n.a->held_off;
        brf_access* h = n.other();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(frbrcd(h, held, 0), VS_OK);
        brf_free_acces(h);
        const std::string dat = vt::read_file(n.dat()), key = vt::read_file(n.key());

        EXPECT_EQ(n.rewrite(longer ? rec("0002", "B", "longer") : rec("0002", "Z")), VS_DELETED);
        EXPECT_EQ(n.a->hold & BRF_HOLDING, 0);
        EXPECT_EQ(vt::read_file(n.dat()), dat) << "the deleted record stays on its free chain";
        EXPECT_EQ(vt::read_file(n.key()), key);
        EXPECT_EQ(free_chain(n.dat(), static_cast<uint16_t>(rec("0002", "B").size())),
                  (std::vector<uint32_t>{static_cast<uint32_t>(held)}));
    }
}

TEST_F(BrfRec, DeletesRemoveEveryKeyAndFreeTheSpace) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    add_both_keys(n);
    ASSERT_EQ(n.write(rec("0001", "ADAMS")), VS_OK);
    // Key 1 of this record is null (all zero bytes): it is in key 0 only.
    ASSERT_EQ(n.write(std::string("0002") + std::string(8, '\0') + "x"), VS_OK);
    ASSERT_EQ(n.write(rec("0003", "CLARK")), VS_OK);
    const auto recs = dat_records(n.dat());
    EXPECT_EQ(key_recs(n.key(), 1).size(), 2u);

    // Without a hold nothing is deleted.
    brf_select_key(n.a, 0);
    ASSERT_EQ(n.find(BRF_EQ, "0003").st, VS_OK);
    const std::string before = vt::read_file(n.dat());
    EXPECT_EQ(brf_delete(n.a), VS_NOT_FOUND);
    EXPECT_EQ(vt::read_file(n.dat()), before);

    for (const char* id : {"0003", "0002"}) {
        ASSERT_EQ(n.hold_id(id).st, VS_OK);
        EXPECT_EQ(brf_delete(n.a), VS_OK);
        EXPECT_EQ(n.a->hold & BRF_HOLDING, 0);
    }
    EXPECT_EQ(key_recs(n.key(), 0), (std::vector<uint32_t>{recs[0].off}));
    EXPECT_EQ(key_recs(n.key(), 1), (std::vector<uint32_t>{recs[0].off}));
    EXPECT_EQ(free_chain(n.dat(), static_cast<uint16_t>(rec("0003", "CLARK").size())),
              (std::vector<uint32_t>{recs[2].off}));
    EXPECT_EQ(n.find(BRF_EQ, "0003").st, VS_NOT_FOUND);
    EXPECT_EQ(live_data(n.dat()), (std::vector<std::string>{rec("0001", "ADAMS")}));
    // A second delete of a deleted record answers 16.
    ASSERT_EQ(n.hold_id("0001").st, VS_OK);
    ASSERT_EQ(brf_delete(n.a), VS_OK);
    n.a->hold = BRF_HOLD_NEXT;
    ASSERT_EQ(brf_hold(n.a, recs[0].off), VS_OK);
    EXPECT_EQ(brf_delete(n.a), VS_DELETED);
    EXPECT_TRUE(key_recs(n.key(), 0).empty());
}

TEST_F(BrfRec, AKeyEntryMissingAtADeleteIsFatal) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    add_both_keys(n);
    const std::string r = rec("0001", "ADAMS");
    ASSERT_EQ(n.write(r), VS_OK);
    const uint32_t off = dat_records(n.dat())[0].off;
    struct Case {
        int missing;  // the key whose entry goes behind the layer's back
        int current;
        const char* text;
    };
    for (const Case c : {Case{1, 0, "key delete failed"}, Case{0, 0, "key delete failed."}}) {
        SCOPED_TRACE(c.text);
        // Take the entry out through the key layer directly.
        n.a->keys->key = c.missing;
        ASSERT_EQ(bt_delete(n.a->keys, reinterpret_cast<const uint8_t*>(r.data()), static_cast<int32_t>(off)),
                  VS_OK);
        n.a->keys->key = c.current;
        n.a->hold = BRF_HOLD_NEXT;
        ASSERT_EQ(brf_hold(n.a, off), VS_OK);
        int st = -1;
        const std::string out = vt::reports([&] { st = brf_delete(n.a); });
        EXPECT_EQ(out, vt::report_text("BRF", c.text));
        EXPECT_EQ(st, VS_NOT_FOUND);
        EXPECT_EQ(live_data(n.dat()), (std::vector<std::string>{r})) << "the record is not freed";
        // Put the entry back for the next case.
        n.a->keys->key = c.missing;
        ASSERT_EQ(bt_insert(n.a->keys, reinterpret_cast<const uint8_t*>(r.data()), static_cast<int32_t>(off)),
                  VS_OK);
        n.a->keys->key = c.current;
        // The other key's entry was removed before the failure: add it back.
        if (c.missing == 0 && key_recs(n.key(), 1).empty()) {
            n.a->keys->key = 1;
            ASSERT_EQ(bt_insert(n.a->keys, reinterpret_cast<const uint8_t*>(r.data()), static_cast<int32_t>(off)),
                      VS_OK);
            n.a->keys->key = c.current;
        }
    }
}

// ---------------------------------------------------------------------------
// Null keys and new keys.
// ---------------------------------------------------------------------------

TEST_F(BrfRec, NullKeysAreNotIndexed) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
    // Key 1 suppresses null keys; the template's name is blank.
    const std::string templ = rec("0000", "");
    ASSERT_EQ(n.add_key(NAME_KEY, 1, 1, &templ), VS_OK);
    // Key 2 (the tail) keeps the all-zero null value.
    ASSERT_EQ(n.add_key({{1, 2, 12}}), VS_OK);
    const std::string zeros2(2, '\0');
    ASSERT_EQ(n.write(rec("0001", "ADAMS", "ab")), VS_OK);
    ASSERT_EQ(n.write(rec("0002", "", "cd")), VS_OK);                                   // blank name: null
    ASSERT_EQ(n.write(std::string("0003") + std::string(8, '\0') + zeros2), VS_OK);  // zero name: a value
    ASSERT_EQ(n.write(rec("0004", "BAKER")), VS_OK);  // short record: its tail reads as zeros
    const auto recs = dat_records(n.dat());
    EXPECT_EQ(key_recs(n.key(), 0).size(), 4u);
    EXPECT_EQ(sorted({key_entries(n.key(), 1)[0].value, key_entries(n.key(), 1)[1].value,
                      key_entries(n.key(), 1)[2].value}),
              sorted({std::string("ADAMS   "), std::string(8, '\0'), std::string("BAKER   ")}));
    EXPECT_EQ(key_recs(n.key(), 2), (std::vector<uint32_t>{recs[0].off, recs[1].off}));

    // A rewrite from null to a value inserts, from a value to null deletes.
    ASSERT_EQ(n.hold_id("0002").st, VS_OK);
    ASSERT_EQ(n.rewrite(rec("0002", "CLARK", zeros2)), VS_OK);
    ASSERT_EQ(n.hold_id("0001").st, VS_OK);
    ASSERT_EQ(n.rewrite(rec("0001", "", "ab")), VS_OK);
    std::vector<std::string> names;
    for (const Entry& e : key_entries(n.key(), 1))
        names.push_back(e.value);
    EXPECT_EQ(names, (std::vector<std::string>{std::string(8, '\0'), "BAKER   ", "CLARK   "}));
    EXPECT_EQ(key_recs(n.key(), 2), (std::vector<uint32_t>{recs[0].off}));
    // Deleting a record whose keys are partly null removes what there is.
    ASSERT_EQ(n.hold_id("0001").st, VS_OK);
    ASSERT_EQ(brf_delete(n.a), VS_OK);
    EXPECT_EQ(key_recs(n.key(), 0).size(), 3u);
    EXPECT_EQ(key_entries(n.key(), 1).size(), 3u);
    EXPECT_TRUE(key_recs(n.key(), 2).empty());
}

TEST_F(BrfRec, ANewKeyIsBuiltFromTheRecordsOfTheFile) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
    ASSERT_EQ(n.write(rec("0001", "DELTA")), VS_OK);
    ASSERT_EQ(n.write(rec("0002", "ALPHA")), VS_OK);
    ASSERT_EQ(n.write(std::string("0003") + std::string(8, '\0')), VS_OK);  // null in the new key
    ASSERT_EQ(n.write(rec("0004", "GONE")), VS_OK);
    ASSERT_EQ(n.write(rec("0005", "BRAVO")), VS_OK);
    ASSERT_EQ(n.hold_id("0004").st, VS_OK);
    ASSERT_EQ(brf_delete(n.a), VS_OK);  // deleted, and a free-list block appended
    const auto recs = dat_records(n.dat());

    int number = -1;
    ASSERT_EQ(n.add_key(NAME_KEY, 1, 0, nullptr, &number), VS_OK);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(n.a->keys->key, 1) << "the new key is current";
    EXPECT_EQ(key_recs(n.key(), 1), (std::vector<uint32_t>{recs[1].off, recs[4].off, recs[0].off}));
    EXPECT_EQ(n.forwards(), (std::vector<std::string>{rec("0002", "ALPHA"), rec("0005", "BRAVO"), rec("0001", "DELTA")}));

    // A key that exists answers 0 and becomes current; one that may not be
    // made answers 19.
    ASSERT_EQ(n.add_key(ID_KEY, 0, 0, nullptr, &number), VS_OK);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(n.a->keys->key, 0);
    EXPECT_EQ(n.add_key({{1, 2, 1}}, 0), VS_NO_KEY);

    // Values that collide: the others still go in, the answer is 10.
    ASSERT_EQ(n.write(rec("0006", "ALPINE")), VS_OK);
    EXPECT_EQ(n.add_key({{1, 3, 4}}), VS_DUPLICATE);
    EXPECT_EQ(key_entries(n.key(), 2).size(), 3u) << "ALP (once), BRA and DEL";
}

// ---------------------------------------------------------------------------
// Holds between processes.
// ---------------------------------------------------------------------------

TEST_F(BrfRec, ASecondHoldThroughOneAccessAnswers15AndAnotherAccess20) {
    Native n(base(), BRF_CREATE, 0);
    ASSERT_NE(n.a, nullptr);
    ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
    ASSERT_EQ(n.write(rec("0001", "A")), VS_OK);
    ASSERT_EQ(n.write(rec("0002", "B")), VS_OK);
    ASSERT_EQ(n.hold_id("0001").st, VS_OK);
    const int32_t held = n.a->held_off;
    Got g = n.hold_id("0002");
    EXPECT_EQ(g.st, VS_HELD);
    EXPECT_EQ(g.data, rec("0002", "B")) << "the record is delivered all the same";
    EXPECT_EQ(n.a->held_off, held) << "the first hold stays";
    // A read that fails does not give back a hold it did not take.
    n.a->hold = static_cast<uint8_t>(n.a->hold | BRF_HOLD_NEXT);
    EXPECT_EQ(n.find(BRF_EQ, "0009").st, VS_NOT_FOUND);
    EXPECT_NE(n.a->hold & BRF_HOLDING, 0);

    // Another access of this process is refused at once.
    brf_access* h = n.other();
    ASSERT_NE(h, nullptr);
    g = n.hold_id("0001", h);
    EXPECT_EQ(g.st, VS_LOCKED);
    EXPECT_EQ(g.data, rec("0001", "A"));
    EXPECT_EQ(h->hold & BRF_HOLDING, 0);
    brf_release(n.a);
    EXPECT_EQ(n.a->held_off, -1);
    h->hold = 0;
    EXPECT_EQ(n.hold_id("0001", h).st, VS_OK);
    brf_free_acces(h);  // gives its hold back
}

TEST_F(BrfRec, ARecordHeldByAnotherProcessIsDeliveredWith20OrWaitedFor) {
    {
        Native n(base(), BRF_CREATE, 0);
        ASSERT_NE(n.a, nullptr);
        ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
        ASSERT_EQ(n.write(rec("0001", "A", "old")), VS_OK);
        ASSERT_EQ(n.write(rec("0002", "B")), VS_OK);
    }
    const std::string b = base();
    Child holder([&](Child& c) {
        Native n(b, 0, 0);
        int st = n.add_key(ID_KEY, 0);
        Got g = n.hold_id("0001");
        c.say("held " + std::to_string(st) + " " + std::to_string(g.st) + " " + std::to_string(n.a->held_off));
        c.wait_go();
        // Change the record once the parent waits for it, then give it back.
        struct stat s{};
        ::stat((b + ".dat").c_str(), &s);
        bool waiting = false;
        for (int i = 0; i < 6000 && !waiting; ++i) {
            waiting = vt::waits_for_lock(::getppid(), s.st_ino, static_cast<uint32_t>(n.a->held_off));
            if (!waiting)
                ::usleep(10000);
        }
        c.say(waiting ? "waiter seen" : "no waiter");
        c.say("rewrite " + std::to_string(n.rewrite(rec("0001", "A", "new"))));
        c.wait_go();
    });
    auto l = holder.line();
    ASSERT_TRUE(l.has_value());
    std::istringstream in(*l);
    std::string word;
    int add = -1, st = -1, off = -1;
    in >> word >> add >> st >> off;
    ASSERT_EQ(add, VS_OK);
    ASSERT_EQ(st, VS_OK);

    Native n(b, 0, 0);
    ASSERT_EQ(n.add_key(ID_KEY, 0), VS_OK);
    // Without waiting: the record, and 20.
    Got g = n.hold_id("0001");
    EXPECT_EQ(g.st, VS_LOCKED);
    EXPECT_EQ(g.data, rec("0001", "A", "old"));
    EXPECT_EQ(n.a->hold & BRF_HOLDING, 0);
    // Other records are free.
    EXPECT_EQ(n.hold_id("0002").st, VS_OK);
    brf_release(n.a);

    // Waiting: the read takes the hold only once the holder gave it back,
    // and so reads what the holder wrote.
    holder.go();
    n.a->hold = BRF_HOLD_WAIT;
    g = n.hold_id("0001");
    EXPECT_EQ(g.st, VS_OK);
    EXPECT_EQ(g.data, rec("0001", "A", "new"));
    EXPECT_NE(n.a->hold & BRF_HOLDING, 0);
    EXPECT_EQ(n.a->hold & BRF_HOLD_WAIT, 0);
    EXPECT_EQ(holder.line(), "waiter seen");
    EXPECT_EQ(holder.line(), "rewrite 0");
    holder.go();
    EXPECT_EQ(holder.wait(), 0);
    brf_release(n.a);
}

TEST_F(BrfRec, AHeldRecordNamesItsSessionWhenLocksAreTracked) {
    const uint32_t session = com->session_no;
    com->session_no = 4711;
    {
        Native n(base(), BRF_CREATE, 0, 1);
        ASSERT_NE(n.a, nullptr);
        ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
        ASSERT_EQ(n.write(rec("0001", "A")), VS_OK);
        ASSERT_EQ(n.write(rec("0002", "B")), VS_OK);
        ASSERT_EQ(n.hold_id("0002").st, VS_OK);
        brf_select_key(n.a, 0);
        ASSERT_EQ(n.find(BRF_EQ, "0001").st, VS_OK);  // read without a hold
        const auto recs = dat_records(n.dat());
        EXPECT_EQ(recs[0].link, recs[0].off);
        EXPECT_EQ(recs[1].link, 4711u);
        brf_release(n.a);
    }
    com->session_no = session;
}

// ---------------------------------------------------------------------------
// Preload.
// ---------------------------------------------------------------------------

TEST_F(BrfRec, APreloadedFileIsReadFromMemory) {
    struct Case {
        const char* limit;
        bool loaded;
    };
    int i = 0;
    for (const Case c : {Case{nullptr, true}, Case{"100000", true}, Case{"600", false}}) {
        SCOPED_TRACE(c.limit != nullptr ? c.limit : "no limit");
        const std::string b = base("P" + std::to_string(i++));
        {
            // Four records, the second deleted, and a free-list block.
            Native n(b, BRF_CREATE | BRF_NO_KEYS, 0);
            ASSERT_NE(n.a, nullptr);
            for (const char* d : {"one", "two", "three", "four"})
                ASSERT_EQ(n.write(d), VS_OK);
            n.a->hold = BRF_HOLD_NEXT;
            n.a->cur_rec = 1;
            ASSERT_EQ(n.read(brf_read).st, VS_OK);
            ASSERT_EQ(brf_delete(n.a), VS_OK);
        }
        const std::size_t size = vt::read_file(b + ".dat").size();
        vt::ScopedEnv limit("VORN_PRELOAD_MAX",
                            c.limit != nullptr ? std::optional<std::string>(c.limit) : std::nullopt);
        brf_init();
        Native n(b, BRF_NO_KEYS, 0);
        ASSERT_NE(n.a, nullptr);
        ASSERT_EQ(brf_preload(n.a), VS_OK);
        ASSERT_EQ(n.a->preload != nullptr, c.loaded);
        if (c.loaded) {
            EXPECT_EQ(n.a->preload_size, size);
        }
        // What the file gets after the load is not in memory.
        brf_access* w = n.other(BRF_NO_KEYS);
        ASSERT_EQ(n.write("five", w), VS_OK);
        brf_free_acces(w);
        std::vector<std::string> want = {"one", "three", "four"};
        if (!c.loaded)
            want.push_back("five");
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            Got g = n.read(brf_read_first);
            std::vector<std::string> got;
            if (c.loaded) {
                // A rewind delivers nothing.
                EXPECT_EQ(g.st, VS_OK);
                EXPECT_EQ(g.data, "");
                g = n.read(brf_read_next);
            }
            while (g.st == VS_OK || g.st == VS_DELETED) {
                if (g.st == VS_OK)
                    got.push_back(g.data);
                g = n.read(brf_read_next);
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(g.st, VS_END);
        }
    }
    // A keyed access is never preloaded.
    Native k(base("K"), BRF_CREATE, 0);
    ASSERT_EQ(k.add_key(ID_KEY), VS_OK);
    EXPECT_EQ(brf_preload(k.a), VS_OK);
    EXPECT_EQ(k.a->preload, nullptr);
}

// ---------------------------------------------------------------------------
// Data writes that really fail: a full file system in a mount namespace of
// a forked process.
// ---------------------------------------------------------------------------

// Leaves copies of the pair and the data length of the record that was
// tried at out (.dat, .key and .len), where the test reads them once the
// child has ended.
void keep_pair(const Native& n, const std::string& out, uint16_t len) {
    std::ofstream(out + ".dat", std::ios::binary) << vt::read_file(n.dat());
    std::ofstream(out + ".key", std::ios::binary) << vt::read_file(n.key());
    std::ofstream(out + ".len") << len;
}
int kept_len(const std::string& out) { return std::stoi(vt::read_file(out + ".len")); }

// Runs body in a child with a small tmpfs mounted on `mnt`; the child's
// lines are answered in order.  Answers "unsupported" when the system does
// not let the test mount one.
std::vector<std::string> on_small_fs(const std::string& mnt, const std::function<void(Child&)>& body) {
    ::mkdir(mnt.c_str(), 0700);
    Child c([&](Child& ch) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0) {
            ch.say("unsupported");
            return;
        }
        body(ch);
        ch.say("done");
    });
    std::vector<std::string> lines;
    while (auto l = c.line()) {
        lines.push_back(*l);
        if (*l == "done" || *l == "unsupported")
            break;
    }
    c.wait();
    return lines;
}

// Fills the file system of `dir` with a filler file, then frees exactly
// `pages` pages again.  Answers whether that worked.
bool leave_free_pages(const std::string& dir, int pages) {
    const std::string filler = dir + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return false;
    char page[4096];
    std::memset(page, 'f', sizeof page);
    while (::write(fd, page, sizeof page) == static_cast<ssize_t>(sizeof page)) {
    }
    struct stat st{};
    ::fstat(fd, &st);
    const off_t keep = st.st_size - static_cast<off_t>(pages) * 4096;
    const bool ok = keep >= 0 && ::ftruncate(fd, keep) == 0;
    ::close(fd);
    struct statvfs vs{};
    return ok && ::statvfs(dir.c_str(), &vs) == 0 && vs.f_bavail * vs.f_frsize == static_cast<uint64_t>(pages) * 4096;
}

// A data length of at least `least` whose record, put at `end`, has its
// header and trailer each within one page.
uint16_t length_for(uint32_t end, uint32_t least) {
    for (uint32_t n = least;; ++n) {
        const uint32_t trailer = end + 12 + n;
        if (end % 4096 <= 4096 - 12 && trailer % 4096 <= 4096 - 4)
            return static_cast<uint16_t>(n);
    }
}

TEST_F(BrfRec, ARewriteWhoseDataWriteFailsLeavesTheKeysAsTheyWere) {
    const std::string mnt = dir.file("small");
    const std::string out = dir.file("out");
    const auto lines = on_small_fs(mnt, [&](Child& c) {
        Native n(mnt + "/T", BRF_CREATE, 0);
        if (n.add_key(ID_KEY) != VS_OK || n.add_key(NAME_KEY) != VS_OK)
            return c.say("no keys");
        for (const std::string& r : {rec("0001", "ADAMS"), rec("0002", "BAKER"), rec("0003", "CLARK", "x")})
            n.write(r);
        // A free-list block exists before the file system fills up.
        n.hold_id("0003");
        brf_delete(n.a);
        const std::string dat0 = vt::read_file(n.dat());
        n.a->hold = 0;
        // One page more than the new space's header and trailer need: the
        // rewrite's journal (beside the pair) takes it first.
        if (!leave_free_pages(mnt, 3))
            return c.say("cannot fill");
        // The record grows to a length whose new space has its header and
        // trailer on two pages the file system still has, but not its data.
        const uint32_t end = get_u32(dat0.data(), brf_hdr::end);
        const uint16_t len = length_for(end, 20000);
        const std::string grown = rec("0002", "ZULU", std::string(len - 12, 'g'));
        if (n.hold_id("0002").st != VS_OK)
            return c.say("no hold");
        c.say("rewrite " + std::to_string(n.rewrite(grown)));
        c.say(std::string("held ") + ((n.a->hold & BRF_HOLDING) != 0 ? "yes" : "no"));
        keep_pair(n, out, len);
    });
    ASSERT_FALSE(lines.empty());
    if (lines[0] == "unsupported")
        GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here";
    ASSERT_EQ(lines.size(), 3u) << lines[0];
    EXPECT_EQ(lines[0], "rewrite 4") << "a data write that fails is a short write";
    EXPECT_EQ(lines[1], "held no");

    // The keys hold what they held: both name the record at its old offset
    // under its old values.
    const auto recs = dat_records(out + ".dat");
    ASSERT_GE(recs.size(), 5u);
    const uint32_t old_off = recs[1].off;
    EXPECT_EQ(recs[1].data, rec("0002", "BAKER"));
    EXPECT_EQ(recs[1].flags, 0);
    std::vector<std::string> names;
    for (const Entry& e : key_entries(out + ".key", 1))
        names.push_back(e.value);
    EXPECT_EQ(names, (std::vector<std::string>{"ADAMS   ", "BAKER   "}));
    EXPECT_EQ(key_recs(out + ".key", 0), (std::vector<uint32_t>{recs[0].off, old_off}));
    EXPECT_EQ(key_recs(out + ".key", 1), (std::vector<uint32_t>{recs[0].off, old_off}));
    // The space taken for the grown record is back on the free list.
    const int len = kept_len(out);
    const DatRec& grown = recs.back();
    EXPECT_EQ(grown.length, len);
    EXPECT_NE(grown.flags & BRF_DELETED, 0);
    EXPECT_EQ(free_chain(out + ".dat", static_cast<uint16_t>(len)), (std::vector<uint32_t>{grown.off}));
    EXPECT_EQ(live_data(out + ".dat"), (std::vector<std::string>{rec("0001", "ADAMS"), rec("0002", "BAKER")}));
}

TEST_F(BrfRec, AWriteWhoseDataWriteFailsLeavesNoTrace) {
    const std::string mnt = dir.file("small");
    const std::string out = dir.file("out");
    const auto lines = on_small_fs(mnt, [&](Child& c) {
        Native n(mnt + "/T", BRF_CREATE, 0);
        if (n.add_key(ID_KEY) != VS_OK)
            return c.say("no keys");
        n.write(rec("0001", "ADAMS"));
        n.write(rec("0002", "BAKER", "x"));
        n.hold_id("0002");
        brf_delete(n.a);
        n.a->hold = 0;
        const int32_t cur = n.a->cur_rec;
        if (!leave_free_pages(mnt, 2))
            return c.say("cannot fill");
        const uint32_t end = get_u32(vt::read_file(n.dat()).data(), brf_hdr::end);
        const uint16_t len = length_for(end, 20000);
        c.say("write " + std::to_string(n.write(rec("0003", "CLARK", std::string(len - 12, 'w')))));
        c.say(std::string("position ") + (n.a->cur_rec == cur ? "kept" : "moved"));
        keep_pair(n, out, len);
    });
    ASSERT_FALSE(lines.empty());
    if (lines[0] == "unsupported")
        GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here";
    ASSERT_EQ(lines.size(), 3u) << lines[0];
    EXPECT_EQ(lines[0], "write 22") << "no space left on the device";
    EXPECT_EQ(lines[1], "position kept");
    const int len = kept_len(out);
    const auto recs = dat_records(out + ".dat");
    EXPECT_EQ(key_recs(out + ".key", 0), (std::vector<uint32_t>{recs[0].off}));
    EXPECT_EQ(free_chain(out + ".dat", static_cast<uint16_t>(len)), (std::vector<uint32_t>{recs.back().off}));
    EXPECT_EQ(live_data(out + ".dat"), (std::vector<std::string>{rec("0001", "ADAMS")}));
}

}  // namespace

namespace {

// What a read leaves in the access besides the bytes.
struct ReadState {
    int st = -1;
    std::string data;
    int32_t cur_rec = -1, last_rec = -1, last_off = -1;
    uint16_t status = 0;
    bool operator==(const ReadState& o) const {
        return st == o.st && data == o.data && cur_rec == o.cur_rec && last_rec == o.last_rec &&
               last_off == o.last_off && status == o.status;
    }
};

ReadState read_state(brf_access* a, int st, const std::vector<uint8_t>& buf, uint16_t len) {
    return {st, std::string(reinterpret_cast<const char*>(buf.data()), len), a->cur_rec, a->last_rec, a->last_off,
            a->status};
}

}  // namespace

// A key-order step along a leaf confirmed a moment before reads its record
// through the mapping by a short way of its own; every step must leave what
// the same record's look-up leaves (the bytes, cut to the buffer, the
// record number, the offset, the status), with buffers shorter than, equal
// to and longer than the records, with records of many lengths, and with a
// hold asked for on some steps (which take the whole way and hold).
TEST_F(BrfRec, KeyOrderStepsLeaveWhatALookUpOfTheirRecordLeaves) {
    for (const uint16_t size : {uint16_t{5}, uint16_t{16}, uint16_t{40}, uint16_t{4096}}) {
        SCOPED_TRACE("buffer " + std::to_string(size));
        Native n(base("S" + std::to_string(size)), BRF_CREATE, 0);
        ASSERT_NE(n.a, nullptr);
        ASSERT_EQ(n.add_key(ID_KEY), VS_OK);
        // Ids written in a scattered order, so that key order is not the
        // order of the file; lengths from 12 to 60 bytes.
        constexpr int COUNT = 600;
        for (int i = 0; i < COUNT; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "%04d", (i * 379) % COUNT);
            ASSERT_EQ(n.write(rec(id, "N" + std::to_string(i), std::string(static_cast<std::size_t>(i % 49), 'x'))),
                      VS_OK);
        }
        brf_access* look = n.other();
        ASSERT_NE(look, nullptr);
        brf_select_key(n.a, 0);
        brf_select_key(look, 0);
        std::vector<uint8_t> buf(size), lbuf(size);
        uint16_t len = 0, llen = 0;
        int steps = 0, held = 0;
        for (int st = brf_read_first(n.a, buf.data(), size, &len); st == VS_OK || st == VS_HELD;) {
            const ReadState got = read_state(n.a, st, buf, len);
            const std::string id(reinterpret_cast<const char*>(buf.data()), std::min<std::size_t>(len, 4));
            char want_id[8];
            std::snprintf(want_id, sizeof want_id, "%04d", steps);
            if (size >= 4) {
                ASSERT_EQ(id, want_id) << "step " << steps;
            }
            const bool hold = steps % 97 == 50;
            if ((n.a->hold & BRF_HOLDING) == 0) {
                // The record again, by its id, through the other access.
                char idv[8];
                std::snprintf(idv, sizeof idv, "%04d", steps);
                const int lst = brf_read_key(look, BRF_EQ, reinterpret_cast<const uint8_t*>(idv), 4, lbuf.data(),
                                             size, &llen);
                EXPECT_EQ(got, read_state(look, lst, lbuf, llen)) << "step " << steps;
            }
            if ((n.a->hold & BRF_HOLDING) != 0) {
                brf_release(n.a);
                ++held;
            }
            if (hold)
                n.a->hold = static_cast<uint8_t>(n.a->hold | BRF_HOLD_NEXT);
            ++steps;
            st = brf_read_next(n.a, buf.data(), size, &len);
        }
        EXPECT_EQ(steps, COUNT);
        EXPECT_GT(held, 3);
        brf_free_acces(look);
    }
}
