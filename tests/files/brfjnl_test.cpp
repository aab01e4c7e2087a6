// The rollback journal of a native file pair: a writer killed before any
// of its write calls leaves a pair that the next process sees exactly as
// before or exactly as after the operation, through every key and the
// record walk, and that the analyser's verification passes; a random kill
// campaign on one growing file loses no committed record; the verification
// fails on each kind of damage that a killed writer without the journal
// left.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "files/brfjnl.h"
#include "files/la.h"
#include "tests/files/native_fixture.h"

namespace {

using vt::Child;
using vt::Seg;

// ---------------------------------------------------------------------------
// Records of these tests: a 60-byte id, a 40-byte name, then filler.  Key 0
// is the id (unique); key 1 is the name followed by the id's first 20 bytes,
// the way the native driver stores a key with duplicates.  Both keys are 60
// bytes long (29 entries a page), and names rise with the ids, so both
// trees have the same shape: a split or a merge happens in both at once.
// ---------------------------------------------------------------------------

constexpr std::size_t ID_LEN = 60, NAME_LEN = 40;
const std::vector<Seg> ID_KEY = {{1, ID_LEN, 0}};
const std::vector<Seg> NAME_KEY = {{1, NAME_LEN, ID_LEN}, {1, 20, 0}};
constexpr int PAGE_CAP = 29;  // (2048 - 12) / (60 + 8)

std::string id_of(int id) {
    char b[16];
    std::snprintf(b, sizeof b, "%08d", id);
    std::string s = b;
    s.resize(ID_LEN, ' ');
    return s;
}

// Record id of length len (at least 100); `version` changes its name group
// and its filler, as a rewrite would.
std::string rec_of(int id, std::size_t len, int version = 0) {
    char b[24];
    std::snprintf(b, sizeof b, "NAME%06d", id / 3 + version * 100000);
    std::string name = b;
    name.resize(NAME_LEN, ' ');
    std::string r = id_of(id) + name;
    for (std::size_t i = r.size(); i < len; ++i)
        r.push_back(static_cast<char>('a' + (id * 7 + static_cast<int>(i) + version) % 26));
    return r;
}

std::size_t len_of(int id) { return 100 + static_cast<std::size_t>((id * 37) % 300); }

// An open pair with both keys, one access handle.
struct Pair : vt::OpenPair {
    explicit Pair(const std::string& base) : OpenPair(base, BRF_CREATE, 0) {
        if (a == nullptr)
            throw std::runtime_error("cannot open " + base);
        if (status == VS_CREATED && brf_upgrade(a) != 1)
            throw std::runtime_error("cannot initialise " + base);
        for (const auto* k : {&ID_KEY, &NAME_KEY}) {
            auto d = vt::desc(*k);
            if (brf_add_key(a, d.data(), 1, 0, nullptr) != VS_OK)
                throw std::runtime_error("cannot add a key to " + base);
        }
    }
    int write(const std::string& d) {
        return brf_write(a, reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint16_t>(d.size()));
    }
    // Reads record id through key 0 with a hold.
    int hold(int id) {
        brf_select_key(a, 0);
        a->hold = static_cast<uint8_t>(a->hold | BRF_HOLD_NEXT);
        const std::string v = id_of(id);
        std::vector<uint8_t> buf(4096);
        uint16_t len = 0;
        return brf_read_key(a, BRF_EQ, reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint16_t>(v.size()),
                            buf.data(), static_cast<uint16_t>(buf.size()), &len);
    }
    int rewrite(int id, const std::string& d) {
        if (int st = hold(id); st != VS_OK)
            return st;
        return brf_rewrite(a, reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint16_t>(d.size()));
    }
    int remove(int id) {
        if (int st = hold(id); st != VS_OK)
            return st;
        return brf_delete(a);
    }
    // The data of record id read by key 0 (empty when it is not found).
    std::string get(int id) {
        brf_select_key(a, 0);
        const std::string v = id_of(id);
        std::vector<uint8_t> buf(4096);
        uint16_t len = 0;
        if (brf_read_key(a, BRF_EQ, reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint16_t>(v.size()),
                         buf.data(), static_cast<uint16_t>(buf.size()), &len) != VS_OK)
            return {};
        return std::string(reinterpret_cast<const char*>(buf.data()), len);
    }
    // Every record read along key k (-1: by record number, deleted ones
    // left out).
    std::vector<std::string> walk(int k) {
        if (k >= 0)
            brf_select_key(a, k);
        else if (a->keys != nullptr)
            a->keys->key = -1;
        std::vector<std::string> out;
        std::vector<uint8_t> buf(4096);
        uint16_t len = 0;
        int st = brf_read_first(a, buf.data(), static_cast<uint16_t>(buf.size()), &len);
        while (st == VS_OK || st == VS_DELETED) {
            if (st == VS_OK)
                out.emplace_back(reinterpret_cast<const char*>(buf.data()), len);
            st = brf_read_next(a, buf.data(), static_cast<uint16_t>(buf.size()), &len);
        }
        return out;
    }
};

// What a process sees of a pair: the record walk and the walks of both keys.
struct State {
    std::vector<std::string> records, key0, key1;
    bool operator==(const State&) const = default;
};

State state_of(const std::string& base) {
    Pair p(base);
    return {p.walk(-1), p.walk(0), p.walk(1)};
}

bool verifies(const std::string& base) { return BRFANAL(base.c_str(), 0, 0, nullptr) == 1; }

// Whether anything lies under the journal's name: a journal stays beside
// the pair between the changes of a process that has it open, never after
// the last close.
bool left(const std::string& base) { return vt::file_exists(base + ".jnl"); }

// Whether the pair's journal holds a change: one in progress, or one whose
// writer was killed (between changes a kept journal's header is marked
// empty).
bool hot(const std::string& base) {
    if (!left(base))
        return false;
    const std::string j = vt::read_file(base + ".jnl");
    return j.size() >= 64 && (j.compare(0, 8, "VORNJNL2") == 0 || j.compare(0, 8, "VORNJNL1") == 0);
}

void copy_pair(const std::string& from, const std::string& to) {
    for (const char* ext : {".dat", ".key"})
        vt::write_file(to + ext, vt::read_file(from + ext));
    ::unlink((to + ".jnl").c_str());
}

// A pair of records 0 .. n-1.
void fill(Pair& p, int n, int from = 0) {
    for (int id = from; id < n; ++id)
        if (p.write(rec_of(id, len_of(id))) != VS_OK)
            throw std::runtime_error("write failed");
}

// Key file header fields, read from the bytes.
uint32_t key_free_head(const std::string& base) {
    const std::string d = vt::read_file(base + ".key");
    return d.size() >= BT_HDR_LEN ? get_u32(d.data(), bt_hdr::free_page) : 0;
}

// ---------------------------------------------------------------------------
// The operations of the kill-point test.
// ---------------------------------------------------------------------------

struct Scenario {
    const char* name;
    std::function<void(Pair&)> setup;  // the state before
    std::function<int(Pair&)> op;      // the operation killed
    std::function<bool(const std::string& before, const std::string& after)> shape;  // what the op must be
};

// The number of records after which the next write splits pages below the
// root, and after which deleting the records from id 0 on merges pages:
// found on a file of their own.
struct Geometry {
    int leaf_split = -1;  // records before the write that splits a leaf
    int merge_first = -1;  // with records 0 .. 79, deletes 0 .. merge_first-1 merge nothing, the next does
};

Geometry find_geometry(const std::string& base) {
    Geometry g;
    {
        Pair p(base + "s");
        fill(p, PAGE_CAP + 1);
        for (int n = PAGE_CAP + 1; n < 400 && g.leaf_split < 0; ++n) {
            const std::size_t before = vt::size_of(base + "s.key");
            p.write(rec_of(n, len_of(n)));
            if (vt::size_of(base + "s.key") > before)
                g.leaf_split = n;
        }
    }
    {
        Pair p(base + "m");
        fill(p, 80);
        const uint32_t head = key_free_head(base + "m");
        for (int id = 0; id < 80 && g.merge_first < 0; ++id) {
            p.remove(id);
            if (key_free_head(base + "m") != head)
                g.merge_first = id;
        }
    }
    return g;
}

std::vector<Scenario> scenarios(const Geometry& g) {
    auto grows = [](const std::string& b, const std::string& a) { return vt::size_of(a + ".dat") > vt::size_of(b + ".dat"); };
    auto same_size = [](const std::string& b, const std::string& a) {
        return vt::size_of(a + ".dat") == vt::size_of(b + ".dat");
    };
    auto key_grows_2 = [](const std::string& b, const std::string& a) {
        return vt::size_of(a + ".key") >= vt::size_of(b + ".key") + 2 * BT_PAGE;
    };
    auto frees_pages = [](const std::string& b, const std::string& a) { return key_free_head(a) != key_free_head(b); };
    const int split = g.leaf_split, merge = g.merge_first;
    return {
        {"write into new space", [](Pair& p) { fill(p, 10); }, [](Pair& p) { return p.write(rec_of(50, 150)); }, grows},
        {"write into reused space",
         [](Pair& p) {
             fill(p, 10);
             p.remove(3);
         },
         [](Pair& p) { return p.write(rec_of(50, len_of(3))); }, same_size},
        {"rewrite in place", [](Pair& p) { fill(p, 10); },
         [](Pair& p) { return p.rewrite(4, rec_of(4, len_of(4), 1)); }, same_size},
        {"moving rewrite into new space", [](Pair& p) { fill(p, 10); },
         [](Pair& p) { return p.rewrite(4, rec_of(4, 1000, 1)); }, grows},
        {"moving rewrite into reused space",
         [](Pair& p) {
             fill(p, 10);
             p.remove(6);
         },
         [](Pair& p) { return p.rewrite(4, rec_of(4, len_of(6), 1)); }, same_size},
        {"first delete, which makes a free-list block", [](Pair& p) { fill(p, 10); },
         [](Pair& p) { return p.remove(5); }, grows},
        {"delete",
         [](Pair& p) {
             fill(p, 10);
             p.remove(8);
         },
         [](Pair& p) { return p.remove(5); }, same_size},
        {"write that splits the roots of both keys", [](Pair& p) { fill(p, PAGE_CAP - 1); },
         [](Pair& p) { return p.write(rec_of(PAGE_CAP - 1, 120)); }, key_grows_2},
        {"write that splits leaves of both keys", [split](Pair& p) { fill(p, split); },
         [split](Pair& p) { return p.write(rec_of(split, len_of(split))); }, key_grows_2},
        {"delete that merges pages of both keys",
         [merge](Pair& p) {
             fill(p, 80);
             for (int id = 0; id < merge; ++id)
                 p.remove(id);
         },
         [merge](Pair& p) { return p.remove(merge); }, frees_pages},
    };
}

// Runs op on the pair at base in a child killed before its k-th write call
// (k 0: never); the child's exit status (137 when it was killed).
int run_killed(const std::string& base, const std::function<int(Pair&)>& op, long k) {
    return vt::run_killed<Pair>(base, op, k);
}

class BrfJnl : public vt::NativeFilesTest {};

TEST_F(BrfJnl, AWriterKilledBeforeAnyWriteCallLeavesThePairBeforeOrAfter) {
    const Geometry g = find_geometry(dir.file("geo"));
    ASSERT_GT(g.leaf_split, PAGE_CAP);
    ASSERT_GT(g.merge_first, 0);
    for (const Scenario& s : scenarios(g)) {
        SCOPED_TRACE(s.name);
        const std::string base = dir.file("base"), done = dir.file("done"), work = dir.file("work");
        for (const std::string& b : {base, done, work})
            for (const char* ext : {".dat", ".key", ".jnl"})
                ::unlink((b + ext).c_str());
        {
            Pair p(base);
            s.setup(p);
        }
        const State before = state_of(base);
        copy_pair(base, done);
        ASSERT_EQ(run_killed(done, s.op, 0), 0);
        const State after = state_of(done);
        ASSERT_NE(before, after);
        ASSERT_TRUE(s.shape(base, done)) << "the operation is not the kind it is named for";
        ASSERT_TRUE(verifies(base));
        ASSERT_TRUE(verifies(done));

        int kills = 0, rolled_back = 0;
        for (long k = 1; k < 1000; ++k) {
            copy_pair(base, work);
            const int rc = run_killed(work, s.op, k);
            const State seen = state_of(work);
            EXPECT_FALSE(left(work)) << "k " << k;
            EXPECT_TRUE(seen == before || seen == after) << "killed before write call " << k;
            EXPECT_TRUE(verifies(work)) << "killed before write call " << k;
            if (rc == 0) {
                EXPECT_EQ(seen, after) << "completed with k " << k;
                break;
            }
            ASSERT_EQ(rc, 128 + SIGKILL);
            ++kills;
            if (seen == before)
                ++rolled_back;
            // One more operation on the recovered pair works as usual.
            {
                Pair p(work);
                EXPECT_EQ(p.write(rec_of(900, 333)), VS_OK);
            }
            EXPECT_TRUE(verifies(work)) << "write after the kill before call " << k;
        }
        EXPECT_GE(kills, 3);
        EXPECT_GE(rolled_back, 2) << "every kill before the commit point rolls back";
    }
}

// A change of a process that has its journal from an earlier change is
// written over that journal from its header on, the earlier change's bytes
// left behind it.  Killed before any write call of that change, or inside
// a write of the journal that crosses a page (its first page written, the
// rest not), the writer leaves the pair before or after the change; the
// old bytes behind the journal's entries are never put back.
TEST_F(BrfJnl, AChangeOverAKeptJournalKilledAnywhereLeavesThePairBeforeOrAfter) {
    const Geometry g = find_geometry(dir.file("geo"));
    // The earlier change: an insert, whose journal holds the key file's
    // header and a page of each key.
    const auto warm = [](Pair& p) { return p.write(rec_of(950, 400)); };
    const auto run = [&](const std::string& b, const std::function<int(Pair&)>& op, long k, bool cut) {
        Child c([&](Child& ch) {
            Pair p(b);
            if (warm(p) != VS_OK || !left(b) || hot(b)) {
                ch.say("no kept journal");
                return;
            }
            jnl_kill_short = cut;
            jnl_kill_countdown = k;
            const int st = op ? op(p) : VS_OK;
            jnl_kill_countdown = 0;
            jnl_kill_short = false;
            ch.say(std::to_string(st));
        });
        return c.wait();
    };
    for (const bool cut : {false, true}) {
        for (const Scenario& s : scenarios(g)) {
            SCOPED_TRACE(std::string(s.name) + (cut ? ", journal writes cut at a page" : ""));
            const std::string base = dir.file("kb"), work = dir.file("kw");
            for (const std::string& b : {base, work})
                for (const char* ext : {".dat", ".key", ".jnl"})
                    ::unlink((b + ext).c_str());
            {
                Pair p(base);
                s.setup(p);
            }
            copy_pair(base, work);
            ASSERT_EQ(run(work, nullptr, 0, false), 0);
            const State before = state_of(work);
            copy_pair(base, work);
            ASSERT_EQ(run(work, s.op, 0, false), 0);
            const State after = state_of(work);
            ASSERT_NE(before, after);
            int kills = 0, rolled_back = 0;
            State last_killed;
            for (long k = 1; k < 1000; ++k) {
                copy_pair(base, work);
                const int rc = run(work, s.op, k, cut);
                const State seen = state_of(work);
                if (rc != 0)
                    last_killed = seen;
                EXPECT_FALSE(left(work)) << "k " << k;
                EXPECT_TRUE(seen == before || seen == after) << "killed before write call " << k;
                EXPECT_TRUE(verifies(work)) << "killed before write call " << k;
                if (rc == 0) {
                    EXPECT_EQ(seen, after) << "completed with k " << k;
                    break;
                }
                ASSERT_EQ(rc, 128 + SIGKILL);
                ++kills;
                if (seen == before)
                    ++rolled_back;
            }
            EXPECT_GE(kills, 1);
            // The last write call of the change is the mark that empties
            // the journal's header: killed before it, the change is undone.
            EXPECT_EQ(last_killed, before) << "killed before the commit mark";
            if (kills >= 3) {
                EXPECT_GE(rolled_back, 2) << "every kill before the commit point rolls back";
            }
        }
    }
}

// A rollback killed before any of its own write calls leaves the journal
// for the next process, which ends it: the pair is as before the operation.
TEST_F(BrfJnl, ARollbackKilledHalfWayIsDoneAgainByTheNextProcess) {
    const Geometry g = find_geometry(dir.file("geo"));
    const std::string base = dir.file("base"), work = dir.file("work");
    {
        Pair p(base);
        fill(p, g.leaf_split);
    }
    const State before = state_of(base);
    const auto op = [&](Pair& p) { return p.write(rec_of(g.leaf_split, len_of(g.leaf_split))); };
    int tried = 0;
    bool writer_done = false;
    for (long k = 4; k < 1000 && !writer_done; k += 5) {
        for (long j = 1; j < 1000; ++j) {
            // The journal names the files it belongs to: the writer is
            // killed on the pair that the rollback then works on.
            copy_pair(base, work);
            if (run_killed(work, op, k) == 0) {
                writer_done = true;
                break;
            }
            ASSERT_TRUE(hot(work)) << "k " << k;
            Child c([&](Child&) {
                jnl_kill_countdown = j;
                Pair p(work);
                jnl_kill_countdown = 0;
            });
            const int rc = c.wait();
            const State seen = state_of(work);
            EXPECT_EQ(seen, before) << "writer killed at " << k << ", rollback at " << j << " rc " << rc << " sizes "
                                    << seen.records.size() << "/" << seen.key0.size() << "/" << seen.key1.size() << " vs "
                                    << before.records.size() << "/" << before.key0.size() << "/" << before.key1.size();
            EXPECT_TRUE(verifies(work));
            ++tried;
            if (rc == 0)
                break;
        }
    }
    EXPECT_GT(tried, 20);
}

// A process that had the pair open before the writer was killed rolls the
// journal back before it reads, also when it reads without any lock.
TEST_F(BrfJnl, AReaderThatHadThePairOpenRollsBackBeforeItReads) {
    const std::string base = dir.file("r");
    {
        Pair p(base);
        fill(p, PAGE_CAP - 1);
    }
    const State before = state_of(base);
    Pair reader(base);
    EXPECT_EQ(reader.walk(1), before.key1);
    // Killed inside the split of both roots.
    const int rc = run_killed(base, [](Pair& p) { return p.write(rec_of(PAGE_CAP - 1, 120)); }, 9);
    ASSERT_EQ(rc, 128 + SIGKILL);
    ASSERT_TRUE(hot(base));
    EXPECT_EQ(reader.get(PAGE_CAP - 1), "");
    EXPECT_FALSE(hot(base));
    EXPECT_EQ(reader.walk(1), before.key1);
    EXPECT_EQ(reader.walk(0), before.key0);
    EXPECT_EQ(reader.walk(-1), before.records);
    reader.close();
    EXPECT_TRUE(verifies(base));
}

// The names in dir that begin with prefix.
std::set<std::string> names_of(const std::string& dir, const std::string& prefix) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
                out.insert(e->d_name);
        ::closedir(d);
    }
    return out;
}

uint64_t inode_of(const std::string& path) {
    struct stat sb {};
    return ::stat(path.c_str(), &sb) == 0 ? static_cast<uint64_t>(sb.st_ino) : 0;
}

// Two processes use one kept journal: the first keeps it open after its
// change; the second, which had the pair open already, uses the same file
// for its own change and is killed inside it.  The first process's next
// read finds the change under way through its view of the journal's header
// and rolls it back; its next change makes a journal anew, and its close
// leaves only the pair.
TEST_F(BrfJnl, ASurvivorKeepingTheJournalRollsBackTheChangeOfAProcessKilledWhileUsingIt) {
    const std::string base = dir.file("two");
    {
        Pair p(base);
        fill(p, PAGE_CAP - 2);
    }
    Child other([&](Child& c) {
        Pair q(base);
        c.say("open");
        c.wait_go();
        c.say(std::to_string(inode_of(base + ".jnl")));
        jnl_kill_countdown = 9;  // inside the split of both roots
        q.write(rec_of(PAGE_CAP - 1, 120));
        jnl_kill_countdown = 0;
        c.say("not killed");
    });
    ASSERT_EQ(other.line().value_or(""), "open");
    Pair survivor(base);
    ASSERT_EQ(survivor.write(rec_of(PAGE_CAP - 2, 130)), VS_OK);
    ASSERT_TRUE(left(base));
    ASSERT_FALSE(hot(base));
    const uint64_t kept = inode_of(base + ".jnl");
    const State before{survivor.walk(-1), survivor.walk(0), survivor.walk(1)};
    other.go();
    EXPECT_EQ(other.line().value_or(""), std::to_string(kept)) << "the other process found the kept journal";
    ASSERT_EQ(other.wait(), 128 + SIGKILL);
    ASSERT_TRUE(hot(base));
    EXPECT_EQ(inode_of(base + ".jnl"), kept) << "the killed change used the kept journal";
    EXPECT_EQ(survivor.get(PAGE_CAP - 1), "");
    EXPECT_FALSE(hot(base));
    EXPECT_EQ(survivor.walk(1), before.key1);
    EXPECT_EQ(survivor.walk(0), before.key0);
    EXPECT_EQ(survivor.walk(-1), before.records);
    ASSERT_EQ(survivor.write(rec_of(PAGE_CAP - 1, 120)), VS_OK);
    EXPECT_TRUE(left(base));
    EXPECT_FALSE(hot(base));
    survivor.close();
    EXPECT_FALSE(left(base));
    EXPECT_TRUE(verifies(base));
    EXPECT_EQ(names_of(dir.path(), "two."), (std::set<std::string>{"two.dat", "two.key"}));
}

// A reader's view of a journal's header is trusted only while the name
// leads to the file it maps: after the name was removed and made again
// (another process's open removes a journal marked empty, and its change
// makes a new one), the new file's header is read, and the change of the
// process killed inside it is rolled back before the reader reads.
TEST_F(BrfJnl, AReaderDoesNotTrustItsViewOfAJournalWhoseNameWasMadeAgain) {
    const std::string base = dir.file("view");
    {
        Pair p(base);
        fill(p, PAGE_CAP - 2);
    }
    Pair reader(base);
    ASSERT_EQ(reader.write(rec_of(PAGE_CAP - 2, 130)), VS_OK);
    const State before{reader.walk(-1), reader.walk(0), reader.walk(1)};  // maps the journal's header
    ASSERT_TRUE(left(base));
    ASSERT_FALSE(hot(base));
    const uint64_t first = inode_of(base + ".jnl");
    const int rc = run_killed(base, [](Pair& p) { return p.write(rec_of(PAGE_CAP - 1, 120)); }, 9);
    ASSERT_EQ(rc, 128 + SIGKILL);
    ASSERT_TRUE(hot(base));
    ASSERT_NE(inode_of(base + ".jnl"), first) << "the journal was made again";
    EXPECT_EQ(reader.get(PAGE_CAP - 1), "");
    EXPECT_FALSE(left(base));
    EXPECT_EQ(reader.walk(1), before.key1);
    EXPECT_EQ(reader.walk(0), before.key0);
    EXPECT_EQ(reader.walk(-1), before.records);
    reader.close();
    EXPECT_FALSE(left(base));
    EXPECT_TRUE(verifies(base));
}

// A journal kept between changes is read by every process that reads the
// pair, also one of another user: it has the permissions of NAME.dat, and
// such a reader reads the pair while the journal stays.
TEST_F(BrfJnl, AKeptJournalIsReadByAReaderOfAnotherUser) {
    const std::string base = dir.file("perm");
    {
        Pair p(base);
        fill(p, 5);
    }
    ASSERT_EQ(::chmod((base + ".dat").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((base + ".key").c_str(), 0666), 0);
    Pair w(base);
    ASSERT_EQ(w.write(rec_of(9, 200)), VS_OK);
    ASSERT_TRUE(left(base));
    struct stat j {};
    ASSERT_EQ(::stat((base + ".jnl").c_str(), &j), 0);
    EXPECT_EQ(j.st_mode & 0777, 0666u) << "the journal's permissions are the record file's";
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user is played only as root";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    Child other([&](Child& c) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            c.say("no user");
            return;
        }
        vt::OpenPair probe(base, 0, 0);
        if (!probe.ok()) {
            c.say("open status " + std::to_string(probe.status) + " errno " + std::to_string(errno));
            return;
        }
        probe.close();
        Pair r(base);
        c.say(std::to_string(r.walk(0).size()) + " " + (r.get(9).empty() ? "missing" : "found"));
    });
    EXPECT_EQ(other.line().value_or("no answer"), "6 found");
    EXPECT_EQ(other.wait(), 0);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_TRUE(left(base)) << "the other user's reads leave the journal";
}

// After every close only the pair is left: the journal a process kept goes
// with its close, and one that a killed process left marked empty goes
// with the next open.
TEST_F(BrfJnl, OnlyThePairIsLeftAfterTheLastClose) {
    const std::string base = dir.file("only");
    const std::set<std::string> pair{"only.dat", "only.key"};
    {
        Pair p(base);
        fill(p, 5);
        EXPECT_TRUE(left(base)) << "kept between changes";
        EXPECT_FALSE(hot(base));
    }
    EXPECT_EQ(names_of(dir.path(), "only."), pair);
    Child ends([&](Child&) {
        Pair p(base);
        p.write(rec_of(6, 200));
        std::exit(0);  // ends with the pair open
    });
    ASSERT_EQ(ends.wait(), 0);
    EXPECT_EQ(names_of(dir.path(), "only."), pair) << "removed as the process ended";
    Child c([&](Child&) {
        Pair p(base);
        p.write(rec_of(7, 200));
        ::kill(::getpid(), SIGKILL);  // killed after its change, the pair open
    });
    ASSERT_EQ(c.wait(), 128 + SIGKILL);
    ASSERT_TRUE(left(base));
    ASSERT_FALSE(hot(base));
    {
        Pair p(base);
        EXPECT_FALSE(left(base)) << "removed by the open";
        EXPECT_EQ(p.walk(0).size(), 7u);
    }
    EXPECT_EQ(names_of(dir.path(), "only."), pair);
}

// ---------------------------------------------------------------------------
// Journals that a rollback cannot trust whole: refused, kept, and described
// by the verification.
// ---------------------------------------------------------------------------

// A pair whose writer was killed just before the commit mark of a write
// that splits leaves of both keys: every entry of its change whole in the
// journal.  The bytes of NAME.dat, NAME.key and NAME.jnl as it left them,
// and what the pair held before.
struct Crashed {
    std::string dat, key, jnl;
    State before;
};

Crashed crash_before_commit(const Geometry& g, const std::string& base, const std::string& work) {
    {
        Pair p(base);
        fill(p, g.leaf_split);
    }
    Crashed c;
    c.before = state_of(base);
    const auto op = [&](Pair& p) { return p.write(rec_of(g.leaf_split, len_of(g.leaf_split))); };
    // The last kill before the write ran to its end fell on the commit mark.
    for (long k = 1; k < 1000; ++k) {
        copy_pair(base, work);
        if (run_killed(work, op, k) == 0)
            break;
        c.dat = vt::read_file(work + ".dat");
        c.key = vt::read_file(work + ".key");
        c.jnl = vt::read_file(work + ".jnl");
    }
    return c;
}

// Puts the killed writer's pair back into the same files (the journal
// names their identities) and the journal given beside it.
void put_back(const std::string& work, const Crashed& c, const std::string& jnl) {
    vt::write_file(work + ".dat", c.dat);
    vt::write_file(work + ".key", c.key);
    vt::write_file(work + ".jnl", jnl);
}

// The journal's entries as the test reads them: where each begins, its
// file and its length; and where the end mark lies.
struct JnlEntry {
    std::size_t at;
    uint8_t file;
    uint32_t off, len;
};
std::vector<JnlEntry> entries_of(const std::string& j, std::size_t* mark) {
    std::vector<JnlEntry> es;
    std::size_t p = 64;
    while (p + 20 <= j.size() && static_cast<uint8_t>(j[p]) != 0xFF) {
        es.push_back({p, static_cast<uint8_t>(j[p]), get_u32(j.data(), p + 4), get_u32(j.data(), p + 8)});
        p += 20 + es.back().len;
    }
    *mark = p;
    return es;
}

void put_u64_at(std::string& b, std::size_t at, uint64_t v) {
    put_u32(b.data(), at, static_cast<uint32_t>(v));
    put_u32(b.data(), at + 4, static_cast<uint32_t>(v >> 32));
}

// The engine program's verification of a pair (exit status 1 when it
// passes, 0 when it fails) and its standard error.
vt::RunResult verify_run(const std::string& base, const std::string& inst) {
    vt::RunOptions o;
    o.args = {"-v=" + base};
    o.env["VORNPATH"] = inst;
    o.env["VORN_KEYMAP"] = std::nullopt;
    return vt::run_program(vt::vorn_bin(), o);
}

// An open of the pair is refused with VS_SYSTEM and a text that names the
// journal and what is wrong with it.
void expect_refused(const std::string& base, const std::string& why) {
    vt::OpenPair p(base, 0, 0);
    EXPECT_EQ(p.f, nullptr);
    EXPECT_EQ(p.status, VS_SYSTEM);
    const char* text = la_last_sys_err();
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("*Journal " + base + ".jnl " + why), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("not opened"), std::string::npos) << text;
}

// A killed writer's journal cut short from outside (a copy that stopped, a
// full disk), or damaged, lost entries that protected writes that were
// made: putting back the rest would leave part of the change.  Each cut and
// each damage is refused: nothing of the journal is applied, it stays as it
// is, the text of the refusal names it, and v= fails and tells what it
// found.  A cut at a page boundary, or up to 19 bytes behind one, is what
// a kill inside a write of the journal leaves; those are left out (a
// journal cut to nothing is one that was made and never written).  The
// whole journal, put back, rolls the pair back.
TEST_F(BrfJnl, AHotJournalCutShortOrDamagedIsRefusedWholeAndKept) {
    const Geometry g = find_geometry(dir.file("geo"));
    const std::string base = dir.file("cb"), work = dir.file("cw");
    const Crashed c = crash_before_commit(g, base, work);
    ASSERT_EQ(c.jnl.compare(0, 8, "VORNJNL2"), 0) << "no kill before the commit mark";
    std::size_t mark = 0;
    const std::vector<JnlEntry> es = entries_of(c.jnl, &mark);
    ASSERT_GE(es.size(), 4u);
    ASSERT_LT(mark, c.jnl.size());
    ASSERT_GT(mark, 4096u) << "the change's journal holds more than a page";
    // Off a page boundary and the bytes a kill there leaves behind it.
    auto off_page = [](std::size_t n) { return n % 4096 < 20 ? n / 4096 * 4096 - 10 : n; };
    const JnlEntry& first = es.front();
    const JnlEntry& second = es[1];
    struct Case {
        std::string name;
        std::string jnl;
        std::string why;  // in the refusal, after the journal's name
    };
    std::vector<Case> cases;
    const std::string cut_text = "is cut short: its ";
    for (const auto& [name, n] : std::vector<std::pair<std::string, std::size_t>>{
             {"inside the mark of the header", 5},
             {"inside the header", 40},
             {"behind the header", 64},
             {"inside the first entry's header", first.at + 10},
             {"inside the first entry's bytes", first.at + 20 + first.len / 2},
             {"between two entries", second.at},
             {"half way", off_page(mark / 2)},
             {"inside the last entry", off_page(es.back().at + 20 + es.back().len / 2)},
             {"before the end mark", off_page(mark)},
             {"inside the end mark", mark + 10}}) {
        if (n >= 4096 && n % 4096 < 20)
            continue;  // the end mark just behind a page boundary
        cases.push_back({"cut " + name, c.jnl.substr(0, n),
                         n < 64 ? "is cut short inside its header" : cut_text + std::to_string(n) + " bytes end"});
    }
    {
        std::string j = c.jnl;
        j[second.at] = 7;
        cases.push_back({"an entry that names no file", j,
                         "is damaged: the entry at byte " + std::to_string(second.at) + " names no file"});
    }
    {
        // The key file's recorded length below the saved key file header.
        std::string j = c.jnl;
        put_u64_at(j, 16, 1000);
        cases.push_back({"an entry beyond the length recorded for its file", j, "is damaged: the entry at byte"});
    }
    {
        // The record file's recorded length above every saved byte of it but
        // below the end its header names: the rollback would cut records
        // off that the header still names.
        std::size_t top = 16;
        for (const JnlEntry& e : es)
            if (e.file == 0)
                top = std::max<std::size_t>(top, e.off + e.len);
        ASSERT_LT(top, get_u32(c.dat.data(), brf_hdr::end));
        std::string j = c.jnl;
        put_u64_at(j, 8, top);
        cases.push_back({"the record file's end put back beyond its length", j,
                         "is incomplete: put back, it would leave the end of " + work + ".dat"});
    }
    vt::TempDir inst;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        put_back(work, c, k.jnl);
        expect_refused(work, k.why);
        EXPECT_TRUE(vt::read_file(work + ".dat") == c.dat) << "nothing applied";
        EXPECT_TRUE(vt::read_file(work + ".key") == c.key) << "nothing applied";
        EXPECT_TRUE(vt::read_file(work + ".jnl") == k.jnl) << "the journal is kept";
        const vt::RunResult v = verify_run(work, inst.path());
        EXPECT_EQ(v.exit_code, 0) << v.err;
        EXPECT_NE(v.err.find(work + ":  Unable to open file: Journal " + work + ".jnl " + k.why), std::string::npos)
            << v.err;
        EXPECT_NE(v.err.find(work + ".jnl:  " + std::to_string(k.jnl.size()) + " bytes, a change left by a writer"),
                  std::string::npos)
            << v.err;
        EXPECT_NE(v.err.find("  refused: the journal " + k.why), std::string::npos) << v.err;
        EXPECT_TRUE(vt::read_file(work + ".jnl") == k.jnl) << "v= keeps it too";
    }
    // The whole journal: v= rolls the pair back and passes.
    put_back(work, c, c.jnl);
    const vt::RunResult v = verify_run(work, inst.path());
    EXPECT_EQ(v.exit_code, 1) << v.err;
    EXPECT_EQ(v.err, "");
    EXPECT_FALSE(left(work));
    EXPECT_EQ(state_of(work), c.before);
}

// A crashed pair copied with its hot journal (cp -a: new files, the
// journal naming the old ones) used to lose the journal unapplied at the
// copy's first open, which then read by key a record never committed.  The
// copy is refused, its journal kept and described by v=; the original is
// rolled back as before, and a copy of it taken after that opens whole.
// Removing the copy's journal (the user's decision) takes the copy as it is.
TEST_F(BrfJnl, ACrashedPairCopiedWithItsHotJournalIsRefusedAndTheOriginalRollsBack) {
    const Geometry g = find_geometry(dir.file("geo"));
    const std::string base = dir.file("pb"), work = dir.file("pw");
    const Crashed c = crash_before_commit(g, base, work);
    put_back(work, c, c.jnl);
    ASSERT_TRUE(hot(work));
    vt::TempDir copies, inst;
    auto cp_a = [&](const std::string& to) {
        ASSERT_EQ(::mkdir(to.c_str(), 0700), 0);
        vt::RunOptions o;
        o.args = {"-a", work + ".dat", work + ".key"};
        if (left(work))
            o.args.push_back(work + ".jnl");
        o.args.push_back(to);
        ASSERT_EQ(vt::run_program("/bin/cp", o).exit_code, 0);
    };
    const std::string copy = copies.file("a") + "/pw";
    cp_a(copies.file("a"));
    ASSERT_TRUE(hot(copy));
    expect_refused(copy, "holds a change of another " + copy + ".dat (device ");
    EXPECT_TRUE(vt::read_file(copy + ".dat") == c.dat);
    EXPECT_TRUE(vt::read_file(copy + ".key") == c.key);
    EXPECT_TRUE(vt::read_file(copy + ".jnl") == c.jnl);
    const vt::RunResult v = verify_run(copy, inst.path());
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_NE(v.err.find("  refused: the journal holds a change of another " + copy + ".dat"), std::string::npos)
        << v.err;
    EXPECT_NE(v.err.find("  " + copy + ".dat:  "), std::string::npos) << v.err;
    EXPECT_TRUE(vt::read_file(copy + ".jnl") == c.jnl);

    // The original rolls back, and a copy of it now is whole.
    EXPECT_EQ(state_of(work), c.before);
    EXPECT_FALSE(left(work));
    const std::string later = copies.file("b") + "/pw";
    cp_a(copies.file("b"));
    EXPECT_EQ(state_of(later), c.before);
    EXPECT_TRUE(verifies(later));

    // Without its journal the first copy opens as the killed writer left it.
    ASSERT_EQ(::unlink((copy + ".jnl").c_str()), 0);
    vt::OpenPair p(copy, 0, 0);
    EXPECT_TRUE(p.ok()) << p.status;
}

// A journal of other files beside a pair made again under the name is
// refused in the same way; only where the open itself makes NAME.dat (the
// files the journal names are gone) does it go unapplied.
TEST_F(BrfJnl, AJournalOfAnotherPairIsRefusedUnlessTheOpenMakesTheRecordFile) {
    const std::string base = dir.file("o");
    {
        Pair p(base);
        fill(p, 5);
    }
    ASSERT_EQ(run_killed(base, [](Pair& p) { return p.rewrite(2, rec_of(2, 800, 1)); }, 4), 128 + SIGKILL);
    ASSERT_TRUE(hot(base));
    // The pair is made again under the same name (the old files kept
    // elsewhere, so that the new ones are other files).
    const std::string jnl = vt::read_file(base + ".jnl");
    ::rename((base + ".dat").c_str(), (base + "-old.dat").c_str());
    ::rename((base + ".key").c_str(), (base + "-old.key").c_str());
    ::unlink((base + ".jnl").c_str());
    {
        Pair p(base);
        fill(p, 3);
    }
    const std::string dat = vt::read_file(base + ".dat"), key = vt::read_file(base + ".key");
    vt::write_file(base + ".jnl", jnl);
    expect_refused(base, "holds a change of another " + base + ".dat");
    EXPECT_TRUE(vt::read_file(base + ".dat") == dat);
    EXPECT_TRUE(vt::read_file(base + ".key") == key);
    EXPECT_TRUE(vt::read_file(base + ".jnl") == jnl);

    // The pair gone too, the open makes it anew and the journal goes.
    ::unlink((base + ".dat").c_str());
    ::unlink((base + ".key").c_str());
    {
        Pair p(base);
        EXPECT_EQ(p.status, VS_CREATED);
        EXPECT_NE(vt::read_file(base + ".jnl"), jnl) << "the old journal went";
        fill(p, 2);
        EXPECT_EQ(p.walk(0).size(), 2u);
    }
    EXPECT_FALSE(left(base));
    EXPECT_TRUE(verifies(base));
}

// A name NAME.jnl that is a link to another file is removed, never read as
// a journal nor written through.
TEST_F(BrfJnl, AJournalNameThatLinksElsewhereIsNeitherAppliedNorWritten) {
    const std::string victim = dir.file("victim");
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        const std::string base = dir.file(symbolic ? "s" : "h");
        {
            Pair p(base);
            fill(p, 4);
        }
        // The victim looks like a journal of this pair that would overwrite
        // the record file's header.
        std::string fake(64, '\0');
        std::memcpy(fake.data(), "VORNJNL1", 8);
        auto put64 = [&](std::size_t at, uint64_t v) {
            put_u32(fake.data(), at, static_cast<uint32_t>(v));
            put_u32(fake.data(), at + 4, static_cast<uint32_t>(v >> 32));
        };
        struct stat d{}, k{};
        ASSERT_EQ(::stat((base + ".dat").c_str(), &d), 0);
        ASSERT_EQ(::stat((base + ".key").c_str(), &k), 0);
        put64(8, static_cast<uint64_t>(d.st_size));
        put64(16, static_cast<uint64_t>(k.st_size));
        put64(24, d.st_dev);
        put64(32, d.st_ino);
        put64(40, k.st_dev);
        put64(48, k.st_ino);
        std::string entry(12, '\0');
        put_u32(entry.data(), 8, 512);
        fake += entry + std::string(512, 'x');
        vt::write_file(victim, fake);
        if (symbolic)
            ASSERT_EQ(::symlink(victim.c_str(), (base + ".jnl").c_str()), 0);
        else
            ASSERT_EQ(::link(victim.c_str(), (base + ".jnl").c_str()), 0);
        {
            Pair p(base);
            EXPECT_EQ(p.write(rec_of(20, 200)), VS_OK);
            EXPECT_EQ(p.walk(0).size(), 5u);
        }
        EXPECT_EQ(vt::read_file(victim), fake);
        EXPECT_FALSE(left(base));
        EXPECT_TRUE(verifies(base));
    }
}

// Two access handles of one process exclude each other on the header lock,
// as they did before the journal: while one holds it (the native driver's
// hold on offset 0), a write, a delete or a moving rewrite through another
// is refused at once; a rewrite in place and an upgrade go on under it.
TEST_F(BrfJnl, TheHeaderLockOfAnotherAccessOfTheProcessIsNotTakenTwice) {
    const std::string base = dir.file("x");
    Pair p(base);
    fill(p, 6);
    int st = -1;
    brf_access* other = brfacces(&st, p.f, 0, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(fd_lseek(p.f->slot, 0, SEEK_SET), 0);
    p.a->hold = static_cast<uint8_t>(p.a->hold | BRF_HOLD_NEXT);
    ASSERT_EQ(brf_hold(p.a, 0), VS_OK);

    auto hold_in = [&](brf_access* x, int id) {
        brf_select_key(x, 0);
        x->hold = static_cast<uint8_t>(x->hold | BRF_HOLD_NEXT);
        const std::string v = id_of(id);
        uint8_t buf[4096];
        uint16_t len = 0;
        return brf_read_key(x, BRF_EQ, reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint16_t>(v.size()),
                            buf, sizeof buf, &len);
    };
    const std::string grown = rec_of(3, 900, 1), same = rec_of(3, len_of(3), 1);
    EXPECT_EQ(brf_write(other, reinterpret_cast<const uint8_t*>(grown.data()), 900), VS_LOCKED);
    ASSERT_EQ(hold_in(other, 3), VS_OK);
    EXPECT_EQ(brf_rewrite(other, reinterpret_cast<const uint8_t*>(grown.data()), 900), VS_LOCKED);
    ASSERT_EQ(hold_in(other, 3), VS_OK);
    EXPECT_EQ(brf_delete(other), VS_LOCKED);
    ASSERT_EQ(hold_in(other, 3), VS_OK);
    EXPECT_EQ(brf_rewrite(other, reinterpret_cast<const uint8_t*>(same.data()), static_cast<uint16_t>(same.size())),
              VS_OK);
    EXPECT_EQ(brf_upgrade(p.a), 1);
    brf_release(p.a);
    EXPECT_EQ(p.get(3), same);
    EXPECT_FALSE(hot(base));
    brf_free_acces(other);
    p.close();
    EXPECT_TRUE(verifies(base));
}

// A rewrite in place that keeps its keys is one write of NAME.dat, of the
// bytes from the first to the last that differ (no write at all when none
// does).  Within one page of the file (and from a buffer within one page of
// memory) it makes no journal: killed before its one write call it leaves
// the pair as before, else it is done.  Across a page boundary it goes
// through the journal as before; either way the pair is before or after at
// every kill.
TEST_F(BrfJnl, ARewriteInPlaceKeepingItsKeysMakesAJournalOnlyAcrossAPage) {
    const std::string base = dir.file("p"), work = dir.file("pw");
    constexpr int N = 50;  // records 44 and on lie across a page behind their keys
    {
        Pair p(base);
        fill(p, N);
    }
    const State before = state_of(base);
    const std::string dat = vt::read_file(base + ".dat");
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    alignas(4096) static uint8_t src[4096];
    // The changes touch only bytes behind both keys (the id and the name).
    auto flip = [](char& c) { c = static_cast<char>(c == 'Z' ? 'Y' : 'Z'); };
    struct change {
        const char* name;
        std::function<void(std::string&)> make;
    };
    const change changes[] = {
        {"every byte behind the name",
         [&](std::string& r) {
             for (std::size_t i = ID_LEN + NAME_LEN; i < r.size(); ++i)
                 flip(r[i]);
         }},
        {"the first byte behind the name", [&](std::string& r) { flip(r[ID_LEN + NAME_LEN]); }},
        {"the last byte", [&](std::string& r) { flip(r.back()); }},
        {"nothing", [](std::string&) {}},
    };
    int none = 0, single = 0, journalled = 0;
    for (const change& ch : changes) {
        for (int id = 0; id < N; ++id) {
            SCOPED_TRACE(std::string(ch.name) + ", record " + std::to_string(id));
            const std::string old = rec_of(id, len_of(id));
            std::string r = old;
            if (r.size() > ID_LEN + NAME_LEN)
                ch.make(r);
            const std::size_t off = dat.find(old);
            ASSERT_NE(off, std::string::npos);
            std::size_t from = 0, to = r.size();
            while (from < to && r[from] == old[from])
                ++from;
            while (to > from && r[to - 1] == old[to - 1])
                --to;
            const auto op = [&](Pair& p) {
                if (int st = p.hold(id); st != VS_OK)
                    return st;
                std::memcpy(src, r.data(), r.size());
                return brf_rewrite(p.a, src, static_cast<uint16_t>(r.size()));
            };
            long calls = -1;
            for (long k = 1; k < 100; ++k) {
                copy_pair(base, work);
                const int rc = run_killed(work, op, k);
                if (rc == 0) {
                    calls = k - 1;
                    EXPECT_FALSE(left(work));
                    Pair p(work);
                    EXPECT_EQ(p.get(id), r);
                    break;
                }
                ASSERT_EQ(rc, 128 + SIGKILL);
                EXPECT_EQ(state_of(work), before) << "killed before write call " << k;
                EXPECT_FALSE(hot(work)) << "k " << k;
                EXPECT_TRUE(verifies(work)) << "k " << k;
            }
            if (from == to) {
                EXPECT_EQ(calls, 0) << "nothing differs: nothing is written";
                ++none;
            } else if ((off + from) / page == (off + to - 1) / page) {
                EXPECT_EQ(calls, 1);
                ++single;
            } else {
                EXPECT_GE(calls, 4) << "the journal's making, its entry, the write and its removal";
                ++journalled;
            }
        }
    }
    EXPECT_GE(none, N);
    EXPECT_GT(single, 0);
    EXPECT_GT(journalled, 0);
}

// A committed change leaves both files' lengths safe to read through the
// mappings (no later rollback can go below them), so the records and pages
// it wrote are read without a read call; a change whose writer is killed
// leaves nothing of the kind behind, and the next process learns the
// lengths of the rolled-back pair.
TEST_F(BrfJnl, ACommittedChangeMakesTheLengthsItReachedSafeToMap) {
    const std::string base = dir.file("s");
    Pair p(base);
    fill(p, 10);
    struct step {
        const char* name;
        std::function<int(Pair&)> op;
    };
    const step steps[] = {
        {"a write into new space", [](Pair& q) { return q.write(rec_of(50, 150)); }},
        {"the first delete, which makes a free-list block", [](Pair& q) { return q.remove(5); }},
        {"a write into reused space", [](Pair& q) { return q.write(rec_of(51, len_of(5))); }},
        {"a moving rewrite", [](Pair& q) { return q.rewrite(4, rec_of(4, 1000, 1)); }},
        {"writes that split pages of both keys",
         [](Pair& q) {
             for (int id = 60; id < 60 + 2 * PAGE_CAP; ++id)
                 if (int st = q.write(rec_of(id, len_of(id))); st != VS_OK)
                     return st;
             return static_cast<int>(VS_OK);
         }},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.op(p), VS_OK);
        EXPECT_FALSE(hot(base));
        EXPECT_EQ(p.a->file->safe_len, vt::size_of(base + ".dat"));
        ASSERT_NE(p.a->file->keys, nullptr);
        EXPECT_EQ(p.a->file->keys->safe_len, vt::size_of(base + ".key"));
    }
    const State before = state_of(base);
    p.close();

    // Killed after its first write, a write into new space is rolled back
    // by the next process, whose safe lengths stay within the files.
    const std::string work = dir.file("sw");
    copy_pair(base, work);
    ASSERT_EQ(run_killed(work, [](Pair& q) { return q.write(rec_of(99, 300)); }, 3), 128 + SIGKILL);
    ASSERT_TRUE(hot(work));
    Pair r(work);
    EXPECT_FALSE(hot(work));
    EXPECT_LE(r.a->file->safe_len, vt::size_of(work + ".dat"));
    EXPECT_LE(r.a->file->keys->safe_len, vt::size_of(work + ".key"));
    EXPECT_EQ(vt::size_of(work + ".dat"), vt::size_of(base + ".dat"));
    r.close();
    EXPECT_EQ(state_of(work), before);
    EXPECT_TRUE(verifies(work));
}

// Inside an enclosing change the rewrite's write is not the change's last:
// it goes through the journal, which stays until the enclosing change ends.
TEST_F(BrfJnl, ARewriteInPlaceInsideAnEnclosingChangeIsJournalled) {
    const std::string base = dir.file("n");
    Pair p(base);
    fill(p, 3);
    std::string r = rec_of(1, len_of(1));
    r.back() = r.back() == 'Z' ? 'Y' : 'Z';
    ASSERT_EQ(jnl_begin(p.a), VS_OK);
    alignas(4096) static uint8_t src[4096];
    std::memcpy(src, r.data(), r.size());
    ASSERT_EQ(p.hold(1), VS_OK);
    EXPECT_EQ(brf_rewrite(p.a, src, static_cast<uint16_t>(r.size())), VS_OK);
    EXPECT_TRUE(hot(base));
    jnl_end(p.a);
    EXPECT_FALSE(hot(base));
    EXPECT_EQ(p.get(1), r);
    p.close();
    EXPECT_TRUE(verifies(base));
}

// Writers in several processes at once: each change holds the header lock
// for its whole journal, so none sees or removes another's journal, and a
// reader meanwhile only ever finds whole records.
TEST_F(BrfJnl, WritersInSeveralProcessesShareThePair) {
    const std::string base = dir.file("w");
    {
        Pair p(base);
        fill(p, 30);
    }
    constexpr int WRITERS = 3, EACH = 60;
    std::vector<std::unique_ptr<Child>> writers;
    for (int w = 0; w < WRITERS; ++w)
        writers.push_back(std::make_unique<Child>([&, w](Child& ch) {
            Pair p(base);
            for (int i = 0; i < EACH; ++i) {
                const int id = 1000 + w * EACH + i;
                int st = VS_OK;
                const char* what = "write";
                if ((st = p.write(rec_of(id, 100 + static_cast<std::size_t>(i) * 13 % 900))) != VS_OK ||
                    (what = "rewrite", st = p.rewrite(id, rec_of(id, 150 + static_cast<std::size_t>(i) * 7 % 800, 1))) != VS_OK ||
                    (i % 3 == 0 && (what = "delete", st = p.remove(id)) != VS_OK))
                    return ch.say("failed at " + std::to_string(id) + " " + what + " " + std::to_string(st));
                if (i % 2 == 0 &&
                    (st = p.rewrite(w * 10 + i % 10, rec_of(w * 10 + i % 10, 100 + static_cast<std::size_t>(i), i))) != VS_OK)
                    return ch.say("failed at " + std::to_string(w * 10 + i % 10) + " rewrite " + std::to_string(st));
            }
            ch.say("done");
        }));
    Child reader([&](Child& ch) {
        Pair p(base);
        for (int round = 0; round < 40; ++round)
            for (const std::string& r : p.walk(1))
                if (r.size() < ID_LEN + NAME_LEN)
                    return ch.say("short record");
        ch.say("done");
    });
    for (auto& w : writers)
        EXPECT_EQ(w->line().value_or("no answer"), "done");
    EXPECT_EQ(reader.line().value_or("no answer"), "done");
    for (auto& w : writers)
        EXPECT_EQ(w->wait(), 0);
    EXPECT_EQ(reader.wait(), 0);
    EXPECT_FALSE(left(base));
    Pair p(base);
    const std::size_t kept = 30 + WRITERS * (EACH - EACH / 3);
    EXPECT_EQ(p.walk(0).size(), kept);
    EXPECT_EQ(p.walk(1).size(), kept);
    for (int w = 0; w < WRITERS; ++w)
        for (int i = 0; i < EACH; ++i) {
            const int id = 1000 + w * EACH + i;
            EXPECT_EQ(p.get(id), i % 3 == 0 ? std::string() : rec_of(id, 150 + static_cast<std::size_t>(i) * 7 % 800, 1));
        }
    p.close();
    EXPECT_TRUE(verifies(base));
}

// ---------------------------------------------------------------------------
// A random kill campaign: a writer killed at random times, 200 rounds, on
// one growing file; what it reports committed must all be there.
// ---------------------------------------------------------------------------

struct CampaignOp {
    int kind = 0;  // 0 write, 1 rewrite, 2 delete
    int id = 0;
    std::string data;
};

// The next operation, from the model of the file's records.
CampaignOp next_op(std::mt19937& rng, const std::map<int, std::string>& model, int* next_id) {
    CampaignOp op;
    const int r = static_cast<int>(rng() % 10);
    if (model.size() < 20 || r < 5) {
        op.kind = 0;
        op.id = (*next_id)++;
    } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        op.id = it->first;
        op.kind = r < 8 ? 1 : 2;
    }
    if (op.kind != 2)
        op.data = rec_of(op.id, 100 + rng() % 1900, static_cast<int>(rng() % 3));
    return op;
}

void apply_op(std::map<int, std::string>& model, const CampaignOp& op) {
    if (op.kind == 2)
        model.erase(op.id);
    else
        model[op.id] = op.data;
}

TEST_F(BrfJnl, ARandomKillCampaignLosesNoCommittedRecord) {
    const std::string base = dir.file("c");
    { Pair p(base); }
    std::map<int, std::string> model;
    int next_id = 0;
    std::mt19937 timing(20261227);
    int killed = 0;
    for (int round = 0; round < 200; ++round) {
        const unsigned seed = 1000u + static_cast<unsigned>(round);
        SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed));
        Child c([&](Child& ch) {
            Pair p(base);
            std::mt19937 rng(seed);
            int ids = next_id;
            for (int i = 0; i < 40; ++i) {
                const CampaignOp op = next_op(rng, model, &ids);
                ch.say("B");
                const int st = op.kind == 0 ? p.write(op.data)
                               : op.kind == 1 ? p.rewrite(op.id, op.data)
                                              : p.remove(op.id);
                if (st != VS_OK) {
                    ch.say("E " + std::to_string(st));
                    return;
                }
                ch.say("C");
                apply_op(model, op);
            }
        });
        ASSERT_EQ(c.line().value_or(""), "B");
        std::this_thread::sleep_for(std::chrono::microseconds(timing() % 2500));
        c.kill();
        int begun = 1, committed = 0;
        while (auto l = c.line(2000)) {
            if (*l == "B")
                ++begun;
            else if (*l == "C")
                ++committed;
            else
                FAIL() << "the writer failed: " << *l;
        }
        if (c.wait() == 128 + SIGKILL)
            ++killed;
        // The side log: replay what was committed; the operation begun and
        // not reported may be whole or absent.
        std::mt19937 rng(seed);
        for (int i = 0; i < committed; ++i)
            apply_op(model, next_op(rng, model, &next_id));
        Pair p(base);
        if (begun > committed && committed < 40) {
            const CampaignOp op = next_op(rng, model, &next_id);
            const std::string seen = p.get(op.id);
            const std::string old = model.count(op.id) != 0 ? model[op.id] : std::string();
            const std::string now = op.kind == 2 ? std::string() : op.data;
            ASSERT_TRUE(seen == old || seen == now) << "operation in flight on id " << op.id;
            if (seen == now)
                apply_op(model, op);
            else if (op.kind == 0)
                --next_id;  // the id was not used: the next round takes it
        }
        std::vector<std::string> expect;
        for (const auto& [id, d] : model)
            expect.push_back(d);
        ASSERT_EQ(p.walk(0), expect);
        ASSERT_EQ(p.walk(1).size(), expect.size());
        p.close();
        ASSERT_TRUE(verifies(base));
        ASSERT_FALSE(left(base));
    }
    EXPECT_GT(killed, 100) << "most rounds must end in a kill";
}

// ---------------------------------------------------------------------------
// The verification against damaged pairs.
// ---------------------------------------------------------------------------

// One leaf holds records 0 .. 9 in both keys: the root, at the first page
// behind the header of each key.
struct Damage {
    const char* name;
    std::function<void(const std::string& base, const std::vector<vt::DatRec>& recs)> damage;
};

uint32_t key_root(const std::string& base, int k) {
    const std::string d = vt::read_file(base + ".key");
    return get_u32(d.data(), bt_hdr::keys + static_cast<std::size_t>(k) * bt_hdr::key_size + bt_keyd::root);
}

// Offset of entry i (record offset, then value) in the root of key k.
int64_t root_entry(const std::string& base, int k, int i) {
    return key_root(base, k) + 12 + static_cast<int64_t>(i) * (ID_LEN + 8);
}

void poke_u8(const std::string& path, int64_t off, uint8_t v) { vt::poke(path, off, &v, 1); }
void poke_u32(const std::string& path, int64_t off, uint32_t v) {
    uint8_t b[4];
    put_u32(b, 0, v);
    vt::poke(path, off, b, 4);
}

TEST_F(BrfJnl, TheVerificationFailsOnEachKindOfDamage) {
    const std::string good = dir.file("good");
    {
        Pair p(good);
        fill(p, 10);
        p.remove(7);
        p.rewrite(2, rec_of(2, 1500));  // old space of 2 goes on the free list
    }
    ASSERT_TRUE(verifies(good));
    const std::vector<vt::DatRec> recs = vt::dat_records(good + ".dat");
    auto live = [&](int id) {
        for (const vt::DatRec& r : recs)
            if (r.flags == 0 && r.data.compare(0, ID_LEN, id_of(id)) == 0)
                return r;
        throw std::runtime_error("no record");
    };
    auto freed = [&] {
        for (const vt::DatRec& r : recs)
            if ((r.flags & BRF_DELETED) != 0)
                return r;
        throw std::runtime_error("no freed record");
    };
    const std::vector<Damage> table = {
        {"keys lead to a record not committed",
         [&](const std::string& b, const auto&) { poke_u8(b + ".dat", live(4).off, BRF_UNCOMMITTED); }},
        {"a key-1 entry to an uncommitted record and none in key 0",
         [&](const std::string& b, const auto&) {
             // Key 0 loses the record's entry (its last), the record is not committed.
             const vt::DatRec r = live(9);
             poke_u8(b + ".dat", r.off, BRF_UNCOMMITTED);
             const std::string d = vt::read_file(b + ".key");
             const uint32_t root = key_root(b, 0);
             uint8_t n[2];
             put_u16(n, 0, static_cast<uint16_t>(get_u16(d.data(), root + bt_page::count) - 1));
             vt::poke(b + ".key", root + bt_page::count, n, 2);
         }},
        {"a key entry leads to the wrong record",
         [&](const std::string& b, const auto&) { poke_u32(b + ".key", root_entry(b, 0, 3), live(4).off); }},
        {"a key leads to zero bytes where its record's data should be",
         [&](const std::string& b, const auto&) {
             vt::poke(b + ".dat", live(5).off + BRF_REC_HDR, std::string(live(5).length, '\0'));
         }},
        {"a key walk holds one entry twice and misses another",
         [&](const std::string& b, const auto&) {
             const std::string d = vt::read_file(b + ".key");
             vt::poke(b + ".key", root_entry(b, 1, 4), d.substr(root_entry(b, 1, 3), ID_LEN + 4));
         }},
        {"a key walk out of order",
         [&](const std::string& b, const auto&) {
             const std::string d = vt::read_file(b + ".key");
             const std::string e3 = d.substr(root_entry(b, 0, 3), ID_LEN + 4), e4 = d.substr(root_entry(b, 0, 4), ID_LEN + 4);
             vt::poke(b + ".key", root_entry(b, 0, 3), e4);
             vt::poke(b + ".key", root_entry(b, 0, 4), e3);
         }},
        {"an old copy live beside its moved copy",
         [&](const std::string& b, const auto&) { poke_u8(b + ".dat", freed().off, 0); }},
        {"a free chain leads to a live record",
         [&](const std::string& b, const auto&) {
             const std::string d = vt::read_file(b + ".dat");
             const uint32_t blk = get_u32(d.data(), brf_hdr::free_list);
             for (int i = 0; i < brf_free::slots; ++i) {
                 const int64_t head = blk + BRF_REC_HDR + brf_free::heads + 4 * static_cast<int64_t>(i);
                 if (get_u32(d.data(), static_cast<std::size_t>(head)) != 0) {
                     poke_u32(b + ".dat", head, live(1).off);
                     return;
                 }
             }
         }},
        {"a deleted record on no free chain",
         [&](const std::string& b, const auto&) {
             const std::string d = vt::read_file(b + ".dat");
             const uint32_t blk = get_u32(d.data(), brf_hdr::free_list);
             poke_u32(b + ".dat", blk + BRF_REC_HDR + brf_free::heads, 0);
             poke_u32(b + ".dat", blk + BRF_REC_HDR + brf_free::heads + 4, 0);
         }},
        {"a record trailer that does not repeat its length",
         [&](const std::string& b, const auto&) {
             const vt::DatRec r = live(6);
             poke_u32(b + ".dat", r.off + BRF_REC_HDR + r.length, r.length + 1u);
         }},
        {"a record number out of step",
         [&](const std::string& b, const auto&) { poke_u32(b + ".dat", live(3).off + brf_rec::number, 77); }},
        {"a record file header end beyond the file",
         [&](const std::string& b, const auto&) {
             poke_u32(b + ".dat", brf_hdr::end, static_cast<uint32_t>(vt::size_of(b + ".dat") + 100));
         }},
    };
    for (const Damage& d : table) {
        SCOPED_TRACE(d.name);
        const std::string b = dir.file("bad");
        copy_pair(good, b);
        d.damage(b, recs);
        EXPECT_FALSE(verifies(b));
    }
}

// Without its journal, a writer killed inside an operation leaves the
// damage the journal exists for; the verification must find every such
// pair whose keys no longer index exactly its committed records.
TEST_F(BrfJnl, TheVerificationFindsWhatAKilledWriterLeftWithoutAJournal) {
    const Geometry g = find_geometry(dir.file("geo"));
    int damaged = 0;
    for (const Scenario& s : scenarios(g)) {
        SCOPED_TRACE(s.name);
        const std::string base = dir.file("base"), work = dir.file("work");
        for (const std::string& b : {base, work})
            for (const char* ext : {".dat", ".key", ".jnl"})
                ::unlink((b + ext).c_str());
        {
            Pair p(base);
            s.setup(p);
        }
        for (long k = 1; k < 1000; ++k) {
            copy_pair(base, work);
            const int rc = run_killed(work, s.op, k);
            ::unlink((work + ".jnl").c_str());  // what an engine without the journal leaves
            if (rc == 0)
                break;
            // The keys against the committed records, from the bytes alone.
            std::set<uint32_t> live;
            std::map<uint32_t, std::string> data;
            bool sound = true;
            try {
                for (const vt::DatRec& r : vt::dat_records(work + ".dat")) {
                    data[r.off] = r.data;
                    if (r.flags == 0)
                        live.insert(r.off);
                }
                const std::string kd = vt::read_file(work + ".key");
                for (int k2 = 0; k2 < 2 && sound; ++k2) {
                    std::vector<std::pair<std::string, uint32_t>> es;
                    std::function<void(uint32_t, int)> walk = [&](uint32_t page, int depth) {
                        if (depth > 20 || page + BT_PAGE > kd.size())
                            throw std::runtime_error("bad page");
                        const int n = get_u16(kd.data(), page + bt_page::count);
                        for (int i = 0; i <= n; ++i) {
                            const uint32_t ch = get_u32(kd.data(), page + 8 + static_cast<std::size_t>(i) * (ID_LEN + 8));
                            if (ch != 0)
                                walk(ch, depth + 1);
                            if (i < n) {
                                const std::size_t e = page + 12 + static_cast<std::size_t>(i) * (ID_LEN + 8);
                                es.emplace_back(kd.substr(e + 4, ID_LEN), get_u32(kd.data(), e));
                            }
                        }
                    };
                    walk(key_root(work, k2), 0);
                    std::set<uint32_t> named;
                    for (std::size_t i = 0; i < es.size() && sound; ++i) {
                        const auto& [v, off] = es[i];
                        const std::string want = k2 == 0 ? (live.count(off) ? data[off].substr(0, ID_LEN) : "")
                                                         : (live.count(off) ? data[off].substr(ID_LEN, NAME_LEN) +
                                                                                  data[off].substr(0, 20)
                                                                            : "");
                        sound = live.count(off) != 0 && v == want && named.insert(off).second &&
                                (i == 0 || es[i - 1].first < v);
                    }
                    sound = sound && named == live;
                }
            } catch (const std::exception&) {
                sound = false;
            }
            if (!sound) {
                ++damaged;
                EXPECT_FALSE(verifies(work)) << "killed before write call " << k << " without the journal";
            }
        }
    }
    EXPECT_GT(damaged, 10);
}

}  // namespace
