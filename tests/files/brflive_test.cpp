// Reads of a native pair while a writer in another process changes it.  A
// read finds a record's offset in NAME.key and then copies the record from
// NAME.dat: whatever the writer does in between (deletes the record, writes
// another into its space, moves it, rewrites it in place), the read
// delivers the whole record of the entry that led to it, or the next one
// along the key, never another key's record, never half of one, and a scan
// never ends early.  Each window is opened by a pause placed in the read
// (brf_read_pause) or by a hold the read waits for; a writer killed at
// each of its writes in turn shows what a reader without the lock would
// find on disk meanwhile.  Then readers and a writer run side by side for
// a minute, every delivered entry checked against what the writer
// committed (the long test, run by its own ctest entry).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "foundation/bytes.h"
#include "tests/files/native_fixture.h"
#include "tools/native_live.h"

namespace {

using vt::Child;
using vt::Seg;

const std::vector<Seg> ID_KEY = {{1, nlive::rec::id_len, nlive::rec::id}};
constexpr uint32_t FIRST = 1000, COUNT = 40;
constexpr std::size_t LEN = 64;

// The records of the tests: an id at a version (see tools/native_live.h).
std::string rec_at(uint32_t id, uint64_t version = 1, std::size_t len = LEN) {
    return nlive::record(id, version, "AAAA", len);
}

// What a read delivered: "ID:VERSION" for a whole record, else the status
// or the bytes' first characters.
std::string what(int st, const uint8_t* data, std::size_t len) {
    if (st != VS_OK)
        return "status " + std::to_string(st);
    nlive::parsed p;
    if (!nlive::parse(data, len, &p))
        return "broken record " + std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(len, 12));
    return std::to_string(p.id) + ":" + std::to_string(p.version);
}

// A pair with the id key; a new one gets COUNT records from FIRST.
struct Pair : vt::OpenPair {
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096);
    uint16_t len = 0;

    explicit Pair(const std::string& base, bool fill = false) : OpenPair(base, BRF_CREATE, 0) {
        if (a == nullptr || (status == VS_CREATED && brf_upgrade(a) != 1))
            throw std::runtime_error("cannot open " + base);
        auto d = vt::desc(ID_KEY);
        if (brf_add_key(a, d.data(), 1, 0, nullptr) != VS_OK)
            throw std::runtime_error("cannot add the key to " + base);
        for (uint32_t id = FIRST; fill && id < FIRST + COUNT; ++id)
            if (write(rec_at(id)) != VS_OK)
                throw std::runtime_error("cannot fill " + base);
    }
    int write(const std::string& d) {
        return brf_write(a, reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint16_t>(d.size()));
    }
    std::string got(int st) const { return what(st, buf.data(), len); }
    int find(int mode, uint32_t id, uint8_t hold = 0) {
        a->hold = static_cast<uint8_t>(a->hold | hold);
        const std::string v = nlive::id_text(id);
        return brf_read_key(a, mode, reinterpret_cast<const uint8_t*>(v.data()), static_cast<uint16_t>(v.size()),
                            buf.data(), static_cast<uint16_t>(buf.size()), &len);
    }
    int first() { return brf_read_first(a, buf.data(), static_cast<uint16_t>(buf.size()), &len); }
    int next(uint8_t hold = 0) {
        a->hold = static_cast<uint8_t>(a->hold | hold);
        return brf_read_next(a, buf.data(), static_cast<uint16_t>(buf.size()), &len);
    }
    // The changes of the writer, each on a record it holds first.
    int remove(uint32_t id) {
        const int st = find(BRF_EQ, id, BRF_HOLD_NEXT | BRF_HOLD_WAIT);
        return st != VS_OK ? st : brf_delete(a);
    }
    int rewrite(uint32_t id, const std::string& d) {
        const int st = find(BRF_EQ, id, BRF_HOLD_NEXT | BRF_HOLD_WAIT);
        return st != VS_OK ? st
                           : brf_rewrite(a, reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint16_t>(d.size()));
    }
    // The rest of a scan, "ID:VERSION" each, from the status of the step
    // before; a status other than the end's is added.
    void rest(int st, std::vector<std::string>* out) {
        for (; st == VS_OK; st = next())
            out->push_back(got(st));
        if (st != VS_END)
            out->push_back(got(st));
    }
};

// The ids from `from` to `to` (not included) at version 1, "ID:1" each.
std::vector<std::string> ids(uint32_t from, uint32_t to) {
    std::vector<std::string> v;
    for (uint32_t id = from; id < to; ++id)
        v.push_back(std::to_string(id) + ":1");
    return v;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------
// The pause in a read's window: at the armed call of brf_read_pause the
// writer is let go, and the read waits for the writer's first line, at most
// PAUSE_MS (a writer that the read keeps out answers only after it).
// ---------------------------------------------------------------------------

constexpr int PAUSE_MS = 300;

struct Window {
    Child* writer = nullptr;
    int calls = 0;
    std::optional<std::string> said;
};
Window window;

void pause_in_window(const brf_access*) {
    if (window.writer == nullptr || --window.calls != 0)
        return;
    window.writer->go();
    window.said = window.writer->line(PAUSE_MS);
}

// The pause armed for the n-th record read from now on.
class Armed {
public:
    Armed(Child* writer, int n) {
        window = Window{writer, n, std::nullopt};
        brf_read_pause = pause_in_window;
    }
    ~Armed() {
        brf_read_pause = nullptr;
        window = Window{};
    }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// A step is served only within a millisecond of its leaf's confirmation
// under the lock: on a busy machine the step in front of which a writer
// should run may take the lock instead, which keeps the writer out until the
// read is done.  Such a try shows nothing of the window and is made again,
// on a new pair.
constexpr int TRIES = 20;

class BrfLive : public vt::NativeFilesTest {
protected:
    std::string base(const std::string& name = "live") const { return dir.file(name); }
};

// ---------------------------------------------------------------------------
// A writer in the window between a read's key step and its copy.
// ---------------------------------------------------------------------------

struct WindowCase {
    const char* name;
    bool scan;  // a scan from the first record; else a look-up of 1005
    int at;     // the record read the writer runs in front of (2: the first served step)
    std::function<int(Pair&)> change;
    std::vector<std::string> delivered;
    std::vector<std::string> after;  // a scan once the writer is done
};

int remove_and_reuse(Pair& p, uint32_t id, uint32_t other) {
    const int st = p.remove(id);
    return st != VS_OK ? st : p.write(rec_at(other));
}

TEST_F(BrfLive, AWriterBetweenTheKeyStepAndTheCopyNeverLeadsTheReadAstray) {
    const std::vector<std::string> new_1001 = {"1001:2"};
    const std::vector<WindowCase> cases = {
        {"a look-up; its record deleted and another key written into the space", false, 1,
         [](Pair& p) { return remove_and_reuse(p, 1005, 2851); }, {"1005:1"},
         ids(1000, 1005) + ids(1006, 1040) + ids(2851, 2852)},
        {"a scan's first record deleted", true, 1, [](Pair& p) { return p.remove(1000); }, ids(1000, 1040),
         ids(1001, 1040)},
        {"a scan's first record deleted and its space reused", true, 1,
         [](Pair& p) { return remove_and_reuse(p, 1000, 2851); }, ids(1000, 1040) + ids(2851, 2852),
         ids(1001, 1040) + ids(2851, 2852)},
        {"a served step's record deleted", true, 2, [](Pair& p) { return p.remove(1001); },
         ids(1000, 1001) + ids(1002, 1040), ids(1000, 1001) + ids(1002, 1040)},
        {"a served step's record deleted and its space reused", true, 2,
         [](Pair& p) { return remove_and_reuse(p, 1001, 2851); }, ids(1000, 1001) + ids(1002, 1040) + ids(2851, 2852),
         ids(1000, 1001) + ids(1002, 1040) + ids(2851, 2852)},
        {"a served step's record moved", true, 2, [](Pair& p) { return p.rewrite(1001, rec_at(1001, 2, 300)); },
         ids(1000, 1001) + new_1001 + ids(1002, 1040), ids(1000, 1001) + new_1001 + ids(1002, 1040)},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool shown = false;
        for (int attempt = 0; attempt < TRIES && !shown; ++attempt) {
            const std::string b = base("w" + std::to_string(&c - cases.data()) + "." + std::to_string(attempt));
            Pair p(b, true);
            Child writer([&](Child& ch) {
                Pair w(b);
                ch.say("ready");
                ch.wait_go();
                ch.say("changed " + std::to_string(c.change(w)));
            });
            ASSERT_EQ(writer.line(), "ready");
            // The read in front of which the writer runs, and the writer's
            // end (it may have been kept out until the read was done); then
            // the rest of the scan.
            std::vector<std::string> out;
            std::optional<std::string> said;
            {
                Armed armed(&writer, c.at);
                out.push_back(p.got(c.scan ? p.first() : p.find(BRF_EQ, 1005)));
                if (c.at == 2)
                    out.push_back(p.got(p.next()));
                EXPECT_LE(window.calls, 0) << "the pause was never reached";
                said = window.said;
            }
            shown = c.at == 1 || said.has_value();
            if (!said.has_value())
                said = writer.line();
            EXPECT_EQ(said, "changed 0");
            EXPECT_EQ(writer.wait(), 0);
            if (!shown)
                continue;
            if (c.scan)
                p.rest(p.next(), &out);
            EXPECT_EQ(out, c.delivered);
            std::vector<std::string> after;
            p.rest(p.first(), &after);
            EXPECT_EQ(after, c.after);
        }
        EXPECT_TRUE(shown) << "no step was served in " << TRIES << " tries";
    }
}

// A record half written in place under a served step: the writer takes the
// header lock, advances the key file's age as a rewrite in place does
// (bt_note_rewrite), writes the first half of the new version, and the rest
// only after the read has copied.  The copy does not check out: the step is
// made again under the lock, which waits for the whole new version.
TEST_F(BrfLive, AServedStepNeverDeliversARecordHalfRewrittenInPlace) {
    bool shown = false;
    for (int attempt = 0; attempt < TRIES && !shown; ++attempt) {
        const std::string b = base("half." + std::to_string(attempt));
        Pair p(b, true);
        ASSERT_EQ(p.find(BRF_EQ, 1001), VS_OK);
        const int64_t at = p.a->last_off + static_cast<int64_t>(BRF_REC_HDR);
        const std::string v2 = rec_at(1001, 2);
        Child writer([&](Child& ch) {
            Pair w(b);
            ch.wait_go();
            if (lock_region_at(w.f->slot, 0, 1, 1, LK_REC_HDR) != 1 || bt_note_rewrite(w.f->keys) != VS_OK) {
                ch.say("no lock");
                return;
            }
            // Through the pair's own descriptor: closing another one of the
            // file would drop this process's lock.
            const int fd = fd_get(w.f->slot);
            const auto put = [&](std::size_t from, std::size_t n) {
                return ::pwrite(fd, v2.data() + from, n, static_cast<off_t>(at + static_cast<int64_t>(from))) ==
                       static_cast<ssize_t>(n);
            };
            if (!put(0, LEN / 2))
                return;
            ch.say("half");
            ::usleep(PAUSE_MS * 1000);
            put(LEN / 2, LEN - LEN / 2);
            lock_region_at(w.f->slot, 0, 0, 0, LK_REC_HDR);
        });
        std::vector<std::string> out;
        std::optional<std::string> said;
        {
            Armed armed(&writer, 2);
            p.rest(p.first(), &out);
            said = window.said;
        }
        EXPECT_EQ(writer.wait(), 0);
        shown = said.has_value();
        if (!shown)
            continue;
        EXPECT_EQ(said, std::optional<std::string>("half"));
        EXPECT_EQ(out, ids(1000, 1001) + std::vector<std::string>{"1001:2"} + ids(1002, 1040));
    }
    EXPECT_TRUE(shown) << "no step was served in " << TRIES << " tries";
}

// ---------------------------------------------------------------------------
// A read that waits for the hold of its record while the holder deletes it
// and writes another record into its space.
// ---------------------------------------------------------------------------

TEST_F(BrfLive, AReadWaitingForAHoldComesBackToTheEntryNotToTheSpace) {
    struct Case {
        const char* name;
        bool served;  // a step along the key from 1000; else a look-up of 1001
        std::string delivered;
    };
    for (const Case& c : {Case{"a look-up", false, "status 9"}, Case{"a served step", true, "1002:1"}}) {
        SCOPED_TRACE(c.name);
        const std::string b = base(c.served ? "served" : "lookup");
        Pair p(b, true);
        ASSERT_EQ(p.find(BRF_EQ, 1002), VS_OK);
        const int64_t next_off = p.a->last_off;
        if (c.served) {
            ASSERT_EQ(p.got(p.first()), "1000:1");
        }
        Child holder([&](Child& ch) {
            Pair w(b);
            if (w.find(BRF_EQ, 1001, BRF_HOLD_NEXT) != VS_OK) {
                ch.say("no hold");
                return;
            }
            const auto held = static_cast<uint32_t>(w.a->held_off);
            ch.say("held");
            struct stat s {};
            ::stat((b + ".dat").c_str(), &s);
            bool waiting = false;
            for (int i = 0; i < 6000 && !waiting; ++i) {
                waiting = vt::waits_for_lock(::getppid(), s.st_ino, held);
                if (!waiting)
                    ::usleep(10000);
            }
            const int del = brf_delete(w.a);
            ch.say(std::string(waiting ? "waiter seen" : "no waiter") + ", " + std::to_string(del) + " " +
                   std::to_string(w.write(rec_at(2851))));
        });
        ASSERT_EQ(holder.line(), "held");
        const int st = c.served ? p.next(BRF_HOLD_NEXT | BRF_HOLD_WAIT) : p.find(BRF_EQ, 1001, BRF_HOLD_NEXT | BRF_HOLD_WAIT);
        EXPECT_EQ(p.got(st), c.delivered);
        EXPECT_EQ(holder.line(), "waiter seen, 0 0");
        EXPECT_EQ(holder.wait(), 0);
        if (c.served) {
            EXPECT_NE(p.a->hold & BRF_HOLDING, 0);
            EXPECT_EQ(p.a->held_off, next_off) << "the hold is the delivered record's";
        } else {
            EXPECT_EQ(p.a->hold & BRF_HOLDING, 0) << "no record, no hold";
        }
        brf_release(p.a);
        p.a->hold = 0;
        // The scan goes on from there.
        std::vector<std::string> out;
        p.rest(c.served ? p.next() : p.first(), &out);
        EXPECT_EQ(out, c.served ? ids(1003, 1040) + ids(2851, 2852) : ids(1000, 1001) + ids(1002, 1040) + ids(2851, 2852));
    }
}

// ---------------------------------------------------------------------------
// What a writer killed before each of its writes in turn leaves on disk,
// read as it lies (a copy of the pair without its journal): what a reader
// without the lock would meet at that point of the change.
// ---------------------------------------------------------------------------

void copy_pair(const std::string& from, const std::string& to) {
    for (const char* ext : {".dat", ".key"}) {
        const std::string d = vt::read_file(from + ext);
        vt::write_file(to + ext, d);
    }
    ::unlink((to + ".jnl").c_str());
}

TEST_F(BrfLive, AMovingRewriteWritesTheRecordBeforeAnyKeyLeadsToIt) {
    const std::string orig = base("orig"), work = base("work"), seen = base("seen");
    { Pair p(orig, true); }
    const auto move = [](Pair& w) { return w.rewrite(1005, rec_at(1005, 2, 300)); };
    int killed = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE("killed before write " + std::to_string(k));
        copy_pair(orig, work);
        const int rc = vt::run_killed<Pair>(work, move, k);
        if (rc == 0)
            break;
        ASSERT_EQ(rc, 128 + SIGKILL);
        ++killed;
        copy_pair(work, seen);
        Pair p(seen);
        std::vector<std::string> out;
        p.rest(p.first(), &out);
        ASSERT_EQ(out.size(), COUNT);
        EXPECT_TRUE(out[5] == "1005:1" || out[5] == "1005:2") << out[5];
        EXPECT_EQ(p.got(p.find(BRF_EQ, 1005)), out[5]);
        ASSERT_LT(k, 200);
    }
    EXPECT_GT(killed, 3);
}

// A rewrite in place writes its record last, as one write and often with no
// journal: killed just before that write, it has advanced the key file
// header's age already, which a scan step served meanwhile checks.
TEST_F(BrfLive, ARewriteInPlaceAdvancesTheKeyFilesAgeBeforeItWritesTheRecord) {
    const std::string b = base();
    { Pair p(b, true); }
    const uint16_t age = get_u16(vt::read_part(b + ".key", 0, BT_HDR_LEN).data(), bt_hdr::age);
    ASSERT_EQ(vt::run_killed<Pair>(b, [](Pair& w) { return w.rewrite(1005, rec_at(1005, 2)); }, 1), 128 + SIGKILL);
    EXPECT_NE(get_u16(vt::read_part(b + ".key", 0, BT_HDR_LEN).data(), bt_hdr::age), age);
    Pair p(b);
    EXPECT_EQ(p.got(p.find(BRF_EQ, 1005)), "1005:1") << "the record itself was not written yet";
}

// ---------------------------------------------------------------------------
// The long run: four reader processes and a writer for a minute (its own
// ctest entry, files.long.ReadersBesideALiveWriterForAMinute; bench-native
// --live runs it longer).
// ---------------------------------------------------------------------------

TEST_F(BrfLive, DISABLED_ReadersBesideALiveWriterForAMinute) {
    nlive::options o;
    o.dir = dir.path();
    o.readers = 4;
    o.seconds = 60;
    const nlive::result r = nlive::run(o);
    ASSERT_EQ(r.error, "");
    for (const std::string& t : r.fault_texts)
        ADD_FAILURE() << t;
    EXPECT_EQ(r.faults, 0u);
    // Enough of every kind of work went on to mean something.
    EXPECT_GT(r.scan_records, 1000000u);
    EXPECT_GT(r.lookups, 100000u);
    EXPECT_GT(r.held_reads, 1000u);
    EXPECT_GT(r.deletes + r.in_place + r.moved + r.inserts, 20000u);
    std::printf("%llu scans (%llu records), %llu look-ups, %llu held reads; writer: %llu inserts, %llu deletes, "
                "%llu rewrites in place, %llu moved\n",
                static_cast<unsigned long long>(r.scans), static_cast<unsigned long long>(r.scan_records),
                static_cast<unsigned long long>(r.lookups), static_cast<unsigned long long>(r.held_reads),
                static_cast<unsigned long long>(r.inserts), static_cast<unsigned long long>(r.deletes),
                static_cast<unsigned long long>(r.in_place), static_cast<unsigned long long>(r.moved));
}

}  // namespace
