// Reads through the mappings of NAME.dat and NAME.key: only bytes that no
// rollback can cut off are read that way.  A live writer's appended bytes
// and a dead writer's (before the rollback that truncates them) are read
// with pread, a reader scanning while writers are killed and rolled back
// never faults and only ever knows lengths the files still have, and a key
// file opened alone maps nothing while a journal lies beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "files/brfjnl.h"
#include "tests/files/native_fixture.h"

namespace {

using vt::Child;
using vt::Seg;

constexpr std::size_t ID_LEN = 12;
const std::vector<Seg> ID_KEY = {{1, ID_LEN, 0}};

std::string id_of(int id) {
    char b[16];
    std::snprintf(b, sizeof b, "%08d", id);
    std::string s = b;
    s.resize(ID_LEN, ' ');
    return s;
}

// Record id: its id, then filler of a length that varies with the id.
std::string rec_of(int id) {
    std::string r = id_of(id);
    const std::size_t len = 60 + static_cast<std::size_t>((id * 37) % 200);
    for (std::size_t i = r.size(); i < len; ++i)
        r.push_back(static_cast<char>('a' + (id + static_cast<int>(i)) % 26));
    return r;
}

struct Pair : vt::OpenPair {
    explicit Pair(const std::string& base) : OpenPair(base, BRF_CREATE, 0) {
        if (a == nullptr)
            throw std::runtime_error("cannot open " + base);
        if (status == VS_CREATED && brf_upgrade(a) != 1)
            throw std::runtime_error("cannot initialise " + base);
        auto d = vt::desc(ID_KEY);
        if (brf_add_key(a, d.data(), 1, 0, nullptr) != VS_OK)
            throw std::runtime_error("cannot add a key to " + base);
    }
    int write(int id) {
        const std::string d = rec_of(id);
        return brf_write(a, reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint16_t>(d.size()));
    }
    int remove(int id) {
        brf_select_key(a, 0);
        a->hold = static_cast<uint8_t>(a->hold | BRF_HOLD_NEXT);
        const std::string v = id_of(id);
        std::vector<uint8_t> buf(4096);
        uint16_t len = 0;
        if (int st = brf_read_key(a, BRF_EQ, reinterpret_cast<const uint8_t*>(v.data()),
                                  static_cast<uint16_t>(v.size()), buf.data(), static_cast<uint16_t>(buf.size()), &len);
            st != VS_OK)
            return st;
        return brf_delete(a);
    }
    // The ids read along key 0, with a check of every record's bytes and
    // of the entry that led to it; false when a record is not the one its
    // entry names (also beside writers that are killed: a read never finds
    // a record changed under its entry).
    bool walk(std::vector<int>* ids) {
        ids->clear();
        brf_select_key(a, 0);
        std::vector<uint8_t> buf(4096);
        uint16_t len = 0;
        for (int st = brf_read_first(a, buf.data(), static_cast<uint16_t>(buf.size()), &len); st == VS_OK;
             st = brf_read_next(a, buf.data(), static_cast<uint16_t>(buf.size()), &len)) {
            const std::string r(reinterpret_cast<const char*>(buf.data()), len);
            const int id = std::atoi(r.substr(0, 8).c_str());
            if (r != rec_of(id) || std::memcmp(a->keys->value, id_of(id).data(), ID_LEN) != 0)
                return false;
            ids->push_back(id);
        }
        return true;
    }
};

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

// Waits past the pause between two tries to learn a safe length.
void past_learn_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

class BrfMap : public vt::NativeFilesTest {};

TEST_F(BrfMap, BytesAWriterAppendedAreReadThroughTheMappingOnlyOnceCommitted) {
    const std::string base = dir.file("m");
    {
        Pair p(base);
        for (int id = 0; id < 20; ++id)
            ASSERT_EQ(p.write(id), VS_OK);
    }
    Pair r(base);
    std::vector<int> ids;
    ASSERT_TRUE(r.walk(&ids));
    ASSERT_EQ(ids, range(0, 20));
    const uint64_t dat0 = vt::size_of(base + ".dat"), key0 = vt::size_of(base + ".key");
    EXPECT_EQ(r.f->safe_len, dat0) << "the records were read through the mapping";
    EXPECT_EQ(r.f->keys->safe_len, key0);

    // A live writer in the middle of a change that appended records and
    // split pages: its bytes may still be cut off, so none is mapped.
    Child w([&](Child& c) {
        Pair p(base);
        if (jnl_begin(p.a) != VS_OK) {
            c.say("no lock");
            return;
        }
        for (int id = 20; id < 300; ++id)
            if (p.write(id) != VS_OK) {
                c.say("write failed");
                return;
            }
        c.say("R");
        c.wait_go();
    });
    ASSERT_EQ(w.line().value_or(""), "R");
    ASSERT_GT(vt::size_of(base + ".dat"), dat0);
    ASSERT_GT(vt::size_of(base + ".key"), key0);
    past_learn_pause();
    EXPECT_EQ(brf_mapped(r.f, static_cast<int64_t>(dat0), 1), nullptr) << "learned while a writer holds the lock";
    EXPECT_NE(brf_mapped(r.f, 512, 16), nullptr);
    EXPECT_LE(r.f->safe_len, dat0);
    EXPECT_LE(r.f->keys->safe_len, key0);

    // Killed: the journal is hot until a reader rolls it back.
    w.kill();
    ASSERT_EQ(w.wait(), 128 + SIGKILL);
    ASSERT_TRUE(vt::file_exists(base + ".jnl"));
    past_learn_pause();
    EXPECT_EQ(brf_mapped(r.f, static_cast<int64_t>(dat0), 1), nullptr) << "learned beside a hot journal";
    EXPECT_LE(r.f->safe_len, dat0);
    EXPECT_LE(r.f->keys->safe_len, key0);
    ASSERT_TRUE(r.walk(&ids));
    EXPECT_EQ(ids, range(0, 20)) << "the rollback cut the appended bytes off";
    EXPECT_EQ(vt::size_of(base + ".dat"), dat0);
    EXPECT_EQ(vt::size_of(base + ".key"), key0);
    EXPECT_FALSE(vt::file_exists(base + ".jnl"));

    // Committed records are read through the mapping once a length that
    // holds them is learned.
    Child w2([&](Child& c) {
        Pair p(base);
        for (int id = 20; id < 300; ++id)
            if (p.write(id) != VS_OK) {
                c.say("write failed");
                return;
            }
        c.say("done");
    });
    ASSERT_EQ(w2.line().value_or(""), "done");
    ASSERT_EQ(w2.wait(), 0);
    past_learn_pause();
    ASSERT_TRUE(r.walk(&ids));
    EXPECT_EQ(ids, range(0, 300));
    past_learn_pause();
    ASSERT_TRUE(r.walk(&ids));
    EXPECT_EQ(r.f->safe_len, vt::size_of(base + ".dat"));
    EXPECT_EQ(r.f->keys->safe_len, vt::size_of(base + ".key"));
}

// The length this process knows as safe, never above what the file holds.
bool within(const Pair& p, const std::string& base, std::string* why) {
    struct stat d{}, k{};
    if (fd_fstat(p.f->slot, &d) != 0 || fd_fstat(p.f->keys->slot, &k) != 0) {
        *why = "fstat failed";
        return false;
    }
    if (p.f->safe_len > static_cast<uint64_t>(d.st_size) || p.f->keys->safe_len > static_cast<uint64_t>(k.st_size)) {
        *why = "safe lengths " + std::to_string(p.f->safe_len) + "/" + std::to_string(p.f->keys->safe_len) +
               " above the sizes " + std::to_string(d.st_size) + "/" + std::to_string(k.st_size) + " of " + base;
        return false;
    }
    return true;
}

TEST_F(BrfMap, AScanningReaderNeverFaultsWhileWritersAreKilledAndRolledBack) {
    const std::string base = dir.file("c");
    {
        Pair p(base);
        for (int id = 0; id < 200; ++id)
            ASSERT_EQ(p.write(id), VS_OK);
    }
    // The reader scans until told to stop; after every scan it checks that
    // the lengths it reads through its mappings are still inside the files.
    Child reader([&](Child& c) {
        Pair p(base);
        std::vector<int> ids;
        long scans = 0, records = 0;
        bool mapped = false;
        std::string why;
        const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < stop) {
            if (!p.walk(&ids)) {
                c.say("scan " + std::to_string(scans) + " met a record that is not its entry's");
                return;
            }
            if (!within(p, base, &why)) {
                c.say(why);
                return;
            }
            mapped = mapped || p.f->safe_len > 512;
            ++scans;
            records += static_cast<long>(ids.size());
        }
        c.say("ok " + std::to_string(scans) + " scans, " + std::to_string(records) + " records" +
              (mapped ? ", mapped" : ", unmapped"));
    });
    // Writers that append, delete and grow the key file, each killed at a
    // random moment; the next writer or the reader rolls its change back.
    std::mt19937 rng(20261227);
    int next = 200, killed = 0;
    const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(2800);
    while (std::chrono::steady_clock::now() < stop) {
        const int from = next;
        next += 50;
        Child w([&](Child& c) {
            Pair p(base);
            c.say("B");
            for (int id = from; id < from + 50; ++id) {
                if (p.write(id) != VS_OK)
                    return;
                if (id % 3 == 0)
                    p.remove(id - 2);
            }
        });
        ASSERT_EQ(w.line().value_or(""), "B");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        w.kill();
        if (w.wait() == 128 + SIGKILL)
            ++killed;
    }
    const std::string said = reader.line(20000).value_or("no answer");
    const int rc = reader.wait();
    EXPECT_EQ(rc, 0) << "the reader ended with signal " << rc - 128;
    EXPECT_EQ(said.substr(0, 3), "ok ") << said;
    EXPECT_NE(said.find(", mapped"), std::string::npos) << said;
    EXPECT_GT(killed, 10);
    std::printf("reader: %s; %d writers killed\n", said.c_str(), killed);
    Pair p(base);
    std::vector<int> ids;
    EXPECT_TRUE(p.walk(&ids)) << "after the last rollback every record is the one its key names";
    p.close();
    EXPECT_EQ(BRFANAL(base.c_str(), 0, 0, nullptr), 1);
}

// A key file opened without its record file learns its safe length itself:
// never while a journal lies beside it.
TEST_F(BrfMap, AKeyFileOpenedAloneMapsNothingBesideAJournal) {
    const std::string base = dir.file("k");
    for (bool journal : {false, true}) {
        SCOPED_TRACE(journal ? "with a journal" : "without a journal");
        ::unlink((base + ".key").c_str());
        if (journal)
            vt::write_file(base + ".jnl", "x");
        else
            ::unlink((base + ".jnl").c_str());
        int st = 0;
        bt_file* f = bt_open(&st, (base + ".key").c_str(), BRF_CREATE);
        ASSERT_NE(f, nullptr);
        baccess* a = baccess_new(&st, f, 0);
        ASSERT_NE(a, nullptr);
        auto d = vt::desc(ID_KEY);
        st = bt_add_key(a, d.data(), 1);
        ASSERT_TRUE(st == VS_KEY_ADDED || st == VS_OK) << st;
        ASSERT_EQ(bt_select_key(a, 0), VS_OK);
        for (int id = 0; id < 300; ++id) {
            const std::string r = rec_of(id);
            ASSERT_EQ(bt_insert(a, reinterpret_cast<const uint8_t*>(r.data()), 512 + id * 300), VS_OK);
        }
        past_learn_pause();
        int n = 0;
        for (st = bt_first(a); st == VS_OK; st = bt_next(a)) {
            ASSERT_EQ(a->rec_off, 512 + n * 300);
            ++n;
        }
        EXPECT_EQ(n, 300);
        if (journal)
            EXPECT_EQ(f->safe_len, 0u);
        else
            EXPECT_EQ(f->safe_len, vt::size_of(base + ".key"));
        bt_free_access(a);
        bclose(f);
    }
}

}  // namespace
