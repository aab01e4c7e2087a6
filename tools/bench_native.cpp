// Benchmark of the native files against SQLite: bulk insert, random look-ups
// and key-order scans of 10^5 and 10^6 records with one and with three keys.
//
//   build/bin/bench-native [--sizes 100000,1000000] [--keys 1,3] [--lookups N]
//                          [--durable-max N] [--calls-n N] [--engines LIST] [--dir DIR]
//   build/bin/bench-native --child ENGINE PHASE:SIZE COUNT KEYS DIR [REPEATS]
//   build/bin/bench-native --syscalls [--n 2000]
//   build/bin/bench-native --changes [--n 2000] [--keys 1,3] [--durable-max N]
//   build/bin/bench-native --journal-costs [--n 2000] [--dir DIR]
//   build/bin/bench-native --live [--seconds 240] [--readers 4] [--ids 8000] [--dir DIR]
//
// Stores compared, each in its own directory:
//   key file      NAME.key only: the keys' entries carry made-up record offsets
//   key+record    NAME.dat and NAME.key: a record is allocated (brf_alloc) and
//                 written under the record-file header lock, its keys
//                 inserted, and its header committed; look-ups and scans go
//                 through the record layer (brf_read_key, brf_read_first,
//                 brf_read_next), the record read with it
//   sqlite txn    one table with an index per further key, every statement
//                 its own transaction, synchronous=FULL (the default); its
//                 inserts are timed over the first --durable-max records (the
//                 rest go in untimed in one transaction)
//   sqlite wal    the same in WAL mode with synchronous=NORMAL, SQLite's usual
//                 setting for WAL: a commit appends to the log without fsync
//   sqlite txn    timed over at most --durable-max records, as above
//   sqlite off    the same with synchronous=OFF
// None of the stores calls fsync except SQLite with synchronous=FULL (and
// WAL's checkpoints).
//
// Every timed row is followed by the system calls per operation of the same
// work, counted under `strace -c -f` in a run of --calls-n operations (2000
// by default, 0 leaves them out; see --syscalls), and by the ratio of the
// native store's time to SQLite WAL's (below 1: the native store is faster).
// The key-only scans compare the key file alone (the key+record store then
// walks only its NAME.key) with SQLite's covering scans: the table by its
// rowid for key 0, the covering index (name, id) for key 2.
//
// Records are 64 bytes: an 8-byte id (big-endian, key 0), a 4-byte binary
// number (key 1, made unique by the id behind it), a 12-byte name (key 2,
// the same) and 40 bytes of payload.  Ids are inserted in a shuffled order,
// the same order for every store.  Every store is built first and kept
// open; then each row of reads (look-ups, scans) is timed in three rounds,
// the stores taking turns within a round, and each store's median printed:
// the other work of a shared machine moves single runs by 2x or more, and a
// side timed a minute after the other would meet another load.
// --engines runs only the stores named (the ratio needs brf and sqlite-wal).
//
// --child runs one phase in a process of its own on what a `--child ENGINE
// insert COUNT KEYS DIR` left in DIR (what the system-call counts trace);
// with REPEATS it times the phase that many times and prints each.  The
// phase insert-ordered writes the records in key-0 order instead, the order
// of SQLite's table, to show what the insertion order costs a scan.
//
// --changes times the record operations instead: n inserts (brf_write),
// n/2 rewrites in place, n/4 rewrites that move the record (it grows), n/4
// deletes and reads by key, each a change of the pair with its journal,
// against SQLite's INSERT, UPDATE, DELETE and SELECT, every statement its
// own transaction (sqlite txn timed over at most --durable-max records).
//
// --syscalls counts the system calls per operation of a small run (2000 by
// default) of each store under `strace -c -f`: each phase runs once with n
// operations and once with none, and the difference is divided by n.
//
// --journal-costs times what the journal's file costs per change (made and
// removed, as now) against a journal kept open and emptied, on the file
// system of --dir.
//
// --live runs reader processes (scans along key 0, look-ups by exact key,
// some of them holding records) beside one writer process that inserts,
// deletes, rewrites in place and moves records, for --seconds, and checks
// every entry delivered against what the writer committed
// (tools/native_live.h; the files tests run the same for a minute).  It
// prints what was done and every fault found, and exits 1 after a fault.
//
// With BENCH_NATIVE_DETAIL set in the environment, every timed scan run
// (and every run of a --child phase with REPEATS) is printed on stderr with
// the page faults and context switches of the process over it.
//
// This is a measuring tool, not a test: nothing here is checked against a
// time.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/start.h"
#include "files/brf.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tools/native_live.h"

namespace {

constexpr std::size_t REC = 64;
constexpr std::size_t ID_AT = 0, NUM_AT = 8, NAME_AT = 12, PAYLOAD_AT = 24;

// ---------------------------------------------------------------------------
// Records.
// ---------------------------------------------------------------------------

uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

int32_t num_of(uint64_t id) { return static_cast<int32_t>(mix(id) % 2000001) - 1000000; }

std::string name_of(uint64_t id) {
    char b[16];
    std::snprintf(b, sizeof b, "N%011llu", static_cast<unsigned long long>(mix(id ^ 0x5555) % 100000000000ULL));
    return b;
}

void make_rec(uint64_t id, uint8_t* r) {
    for (int i = 0; i < 8; ++i)
        r[ID_AT + i] = static_cast<uint8_t>(id >> (8 * (7 - i)));
    const int32_t n = num_of(id);
    std::memcpy(r + NUM_AT, &n, 4);  // the machine's byte order, as binary segments are
    std::memcpy(r + NAME_AT, name_of(id).data(), 12);
    for (std::size_t i = PAYLOAD_AT; i < REC; ++i)
        r[i] = static_cast<uint8_t>(id + i);
}

std::vector<uint64_t> shuffled(uint64_t n, uint64_t seed) {
    std::vector<uint64_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    std::mt19937_64 rng(seed);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

// ---------------------------------------------------------------------------
// Stores.
// ---------------------------------------------------------------------------

struct Store {
    virtual ~Store() = default;
    virtual const char* name() const = 0;
    virtual bool create(const std::string& dir, int keys) = 0;
    virtual bool open(const std::string& dir, int keys) = 0;
    virtual bool insert(const uint8_t* rec) = 0;
    // Bulk load of records that are not timed (the durable SQLite store).
    virtual bool load(const std::vector<uint64_t>& ids, std::size_t from) {
        uint8_t r[REC];
        for (std::size_t i = from; i < ids.size(); ++i) {
            make_rec(ids[i], r);
            if (!insert(r))
                return false;
        }
        return true;
    }
    virtual bool lookup(uint64_t id) = 0;       // by key 0
    virtual bool lookup_num(int32_t n) = 0;     // the first record with that number (key 1)
    virtual uint64_t scan(int key, uint64_t limit) = 0;  // records delivered in key order
    virtual uint64_t scan_keys(int key, uint64_t limit) = 0;  // the key only, in key order
    virtual std::size_t timed_inserts(std::size_t n) const { return n; }
};

// The key descriptions of the three keys.
std::array<uint8_t, 68> key_desc(int k) {
    std::array<uint8_t, 68> d{};
    auto seg = [&](int i, uint8_t type, uint8_t len, uint16_t off) {
        d[4 + 4 * i] = type;
        d[5 + 4 * i] = len;
        put_u16(d.data(), 6 + 4 * i, off);
    };
    switch (k) {
    case 0:
        d[1] = 1;
        seg(0, BT_SEG_BYTES, 8, ID_AT);
        put_u16(d.data(), 2, 8);
        break;
    case 1:
        d[1] = 2;
        seg(0, BT_SEG_BINARY, 4, NUM_AT);
        seg(1, BT_SEG_BYTES, 8, ID_AT);
        put_u16(d.data(), 2, 12);
        break;
    default:
        d[1] = 2;
        seg(0, BT_SEG_BYTES, 12, NAME_AT);
        seg(1, BT_SEG_BYTES, 8, ID_AT);
        put_u16(d.data(), 2, 20);
        break;
    }
    return d;
}

bool add_keys(baccess* a, int keys) {
    for (int k = 0; k < keys; ++k) {
        auto d = key_desc(k);
        int st = bt_add_key(a, d.data(), 1);
        if (st != VS_KEY_ADDED && st != VS_OK)
            return false;
    }
    return bt_select_key(a, 0) == VS_OK;
}

// NAME.key alone.
struct KeyOnly : Store {
    bt_file* f = nullptr;
    baccess* a = nullptr;
    int keys = 1;
    uint32_t next_off = 512;
    const char* name() const override { return "key file"; }
    ~KeyOnly() override {
        if (a != nullptr)
            bt_free_access(a);
        if (f != nullptr)
            bclose(f);
    }
    bool start(const std::string& dir, int k) {
        keys = k;
        int st;
        f = bt_open(&st, (dir + "/bench.key").c_str(), BRF_CREATE);
        if (f == nullptr)
            return false;
        a = baccess_new(&st, f, 0);
        return a != nullptr && add_keys(a, keys);
    }
    bool create(const std::string& dir, int k) override { return start(dir, k); }
    bool open(const std::string& dir, int k) override { return start(dir, k); }
    bool insert(const uint8_t* rec) override {
        for (int k = keys - 1; k >= 0; --k) {
            bt_select_key(a, k);
            if (bt_insert(a, rec, static_cast<int32_t>(next_off)) != VS_OK)
                return false;
        }
        next_off += REC + 16;
        return true;
    }
    bool lookup(uint64_t id) override {
        uint8_t v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = static_cast<uint8_t>(id >> (8 * (7 - i)));
        bt_select_key(a, 0);
        return bt_find(a, 2, v, 8, 1) == VS_OK;
    }
    bool lookup_num(int32_t n) override {
        bt_select_key(a, 1);
        return bt_find(a, 2, reinterpret_cast<const uint8_t*>(&n), 4, 1) == VS_OK;
    }
    uint64_t scan(int key, uint64_t limit) override {
        bt_select_key(a, key);
        uint64_t n = 0;
        for (int st = limit > 0 ? bt_first(a) : VS_END; st == VS_OK && n < limit; st = bt_next(a))
            if (++n == limit)
                break;
        return n;
    }
    uint64_t scan_keys(int key, uint64_t limit) override { return scan(key, limit); }
};

// NAME.dat with NAME.key.
struct WithRecords : Store {
    brf_file* f = nullptr;
    brf_access* a = nullptr;
    int keys = 1;
    const char* name() const override { return "key+record"; }
    ~WithRecords() override {
        if (a != nullptr)
            brf_free_acces(a);
        if (f != nullptr)
            brfclose(f);
    }
    bool start(const std::string& dir, int k, bool fresh) {
        keys = k;
        int st;
        f = brfopen(&st, (dir + "/bench").c_str(), BRF_CREATE, 0, 0);
        if (f == nullptr)
            return false;
        a = brfacces(&st, f, 0, 0);
        if (a == nullptr || (fresh && brf_upgrade(a) != 1))
            return false;
        return add_keys(a->keys, keys);
    }
    bool create(const std::string& dir, int k) override { return start(dir, k, true); }
    bool open(const std::string& dir, int k) override { return start(dir, k, false); }
    bool insert(const uint8_t* rec) override {
        if (fd_lseek(f->slot, 0, SEEK_SET) != 0 || lock_region(f->slot, 1, 1, LK_REC_HDR) == 0)
            return false;
        brf_rec_header h;
        int64_t off = brf_alloc(a, REC, &h, 1, 0);
        bool ok = off > 0 && ::pwrite(fd_get(f->slot), rec, REC, off + BRF_REC_HDR) == static_cast<ssize_t>(REC);
        for (int k = keys - 1; ok && k >= 0; --k) {
            bt_select_key(a->keys, k);
            ok = bt_insert(a->keys, rec, static_cast<int32_t>(off)) == VS_OK;
        }
        if (ok) {
            h.flags = static_cast<uint8_t>(h.flags & ~BRF_UNCOMMITTED);
            ok = brf_write_rec_hdr(a, off, h) == VS_OK;
        }
        fd_lseek(f->slot, 0, SEEK_SET);
        lock_region(f->slot, 0, 0, LK_REC_HDR);
        return ok;
    }
    // Look-ups and scans go through the record layer, as the native
    // driver reads: the journal check, the key search or step, and the
    // record read.
    bool lookup(uint64_t id) override {
        uint8_t v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = static_cast<uint8_t>(id >> (8 * (7 - i)));
        uint8_t b[REC];
        uint16_t len = 0;
        brf_select_key(a, 0);
        a->key_order = 1;
        return brf_read_key(a, 2, v, 8, b, sizeof b, &len) == VS_OK && len == REC;
    }
    bool lookup_num(int32_t n) override {
        uint8_t b[REC];
        uint16_t len = 0;
        brf_select_key(a, 1);
        a->key_order = 1;
        return brf_read_key(a, 2, reinterpret_cast<const uint8_t*>(&n), 4, b, sizeof b, &len) == VS_OK && len == REC;
    }
    uint64_t scan(int key, uint64_t limit) override {
        brf_select_key(a, key);
        uint8_t b[REC];
        uint16_t len = 0;
        uint64_t n = 0;
        for (int st = limit > 0 ? brf_read_first(a, b, sizeof b, &len) : VS_END; st == VS_OK;
             st = brf_read_next(a, b, sizeof b, &len)) {
            if (len != REC)
                break;
            if (++n == limit)
                break;
        }
        return n;
    }
    uint64_t scan_keys(int key, uint64_t limit) override {
        bt_select_key(a->keys, key);
        uint64_t n = 0;
        for (int st = limit > 0 ? bt_first(a->keys) : VS_END; st == VS_OK; st = bt_next(a->keys))
            if (++n == limit)
                break;
        return n;
    }
};

enum class SqlMode { full, off, wal };

struct Sqlite : Store {
    sqlite3* db = nullptr;
    sqlite3_stmt *ins = nullptr, *get = nullptr, *get_num = nullptr;
    SqlMode mode;
    std::size_t durable_max;
    explicit Sqlite(SqlMode m, std::size_t dmax) : mode(m), durable_max(dmax) {}
    const char* name() const override {
        return mode == SqlMode::full ? "sqlite txn" : mode == SqlMode::off ? "sqlite off" : "sqlite wal";
    }
    ~Sqlite() override {
        for (sqlite3_stmt* s : {ins, get, get_num})
            if (s != nullptr)
                sqlite3_finalize(s);
        if (db != nullptr)
            sqlite3_close(db);
    }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool start(const std::string& dir, int keys, bool fresh) {
        if (sqlite3_open((dir + "/bench.db").c_str(), &db) != SQLITE_OK)
            return false;
        if (mode == SqlMode::wal && !exec("PRAGMA journal_mode=WAL"))
            return false;
        if (!exec(mode == SqlMode::full  ? "PRAGMA synchronous=FULL"
                  : mode == SqlMode::off ? "PRAGMA synchronous=OFF"
                                         : "PRAGMA synchronous=NORMAL"))
            return false;
        if (fresh) {
            if (!exec("CREATE TABLE t(id INTEGER PRIMARY KEY, num INTEGER, name TEXT, payload BLOB)"))
                return false;
            if (keys > 1 && !exec("CREATE INDEX t_num ON t(num, id)"))
                return false;
            if (keys > 2 && !exec("CREATE INDEX t_name ON t(name, id)"))
                return false;
        }
        return sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT payload FROM t WHERE id=?", -1, &get, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT id, payload FROM t WHERE num=? ORDER BY num, id LIMIT 1", -1, &get_num,
                                  nullptr) == SQLITE_OK;
    }
    bool create(const std::string& dir, int keys) override { return start(dir, keys, true); }
    bool open(const std::string& dir, int keys) override { return start(dir, keys, false); }
    bool insert(const uint8_t* rec) override {
        uint64_t id = 0;
        for (int i = 0; i < 8; ++i)
            id = (id << 8) | rec[ID_AT + i];
        int32_t num;
        std::memcpy(&num, rec + NUM_AT, 4);
        sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(id));
        sqlite3_bind_int(ins, 2, num);
        sqlite3_bind_text(ins, 3, reinterpret_cast<const char*>(rec + NAME_AT), 12, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 4, rec + PAYLOAD_AT, static_cast<int>(REC - PAYLOAD_AT), SQLITE_STATIC);
        bool ok = sqlite3_step(ins) == SQLITE_DONE;
        sqlite3_reset(ins);
        return ok;
    }
    bool load(const std::vector<uint64_t>& ids, std::size_t from) override {
        exec("BEGIN");
        bool ok = Store::load(ids, from);
        return exec("COMMIT") && ok;
    }
    bool step_row(sqlite3_stmt* s) {
        bool ok = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, sqlite3_column_count(s) - 1) > 0;
        sqlite3_reset(s);
        return ok;
    }
    bool lookup(uint64_t id) override {
        sqlite3_bind_int64(get, 1, static_cast<sqlite3_int64>(id));
        return step_row(get);
    }
    bool lookup_num(int32_t n) override {
        sqlite3_bind_int(get_num, 1, n);
        return step_row(get_num);
    }
    uint64_t scan(int key, uint64_t limit) override {
        const char* sql = key == 0   ? "SELECT id, payload FROM t ORDER BY id"
                          : key == 1 ? "SELECT id, payload FROM t ORDER BY num, id"
                                     : "SELECT id, payload FROM t ORDER BY name, id";
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            return 0;
        uint64_t n = 0;
        while (n < limit && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_bytes(s, 1) > 0)
            ++n;
        sqlite3_finalize(s);
        return n;
    }
    // The covering scans: every column read is in the b-tree walked.
    uint64_t scan_keys(int key, uint64_t limit) override {
        const char* sql = key == 0   ? "SELECT id FROM t ORDER BY id"
                          : key == 1 ? "SELECT num, id FROM t ORDER BY num, id"
                                     : "SELECT name, id FROM t ORDER BY name, id";
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            return 0;
        uint64_t n = 0;
        while (n < limit && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
            ++n;
        sqlite3_finalize(s);
        return n;
    }
    std::size_t timed_inserts(std::size_t n) const override {
        return mode == SqlMode::full ? std::min(n, durable_max) : n;
    }
};

std::unique_ptr<Store> make_store(const std::string& engine, std::size_t durable_max) {
    if (engine == "bt")
        return std::make_unique<KeyOnly>();
    if (engine == "brf")
        return std::make_unique<WithRecords>();
    if (engine == "sqlite-wal")
        return std::make_unique<Sqlite>(SqlMode::wal, durable_max);
    if (engine == "sqlite-txn")
        return std::make_unique<Sqlite>(SqlMode::full, durable_max);
    if (engine == "sqlite-off")
        return std::make_unique<Sqlite>(SqlMode::off, durable_max);
    return nullptr;
}

const std::vector<std::string> ENGINES = {"bt", "brf", "sqlite-wal", "sqlite-txn", "sqlite-off"};
// The columns of the ratio: the native key+record store against SQLite WAL.
constexpr char NATIVE_ENGINE[] = "brf", WAL_ENGINE[] = "sqlite-wal";

// ---------------------------------------------------------------------------
// Timed runs.
// ---------------------------------------------------------------------------

using clk = std::chrono::steady_clock;

double since(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

struct Result {
    double insert_us = -1, lookup_us = -1, lookup_num_us = -1, scan0_us = -1, scan2_us = -1, keys0_us = -1,
           keys2_us = -1;
    std::size_t timed = 0;
    bool ok = true;
};

std::string fresh_dir(const std::string& base, const std::string& tag) {
    std::string d = base + "/" + tag;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

constexpr std::size_t READ_ROUNDS = 3;

// Diagnostics of one timed run (BENCH_NATIVE_DETAIL set): page faults and
// context switches of the process over it, printed with its time.
struct Usage {
    rusage ru{};
    Usage() { ::getrusage(RUSAGE_SELF, &ru); }
};
bool detail() {
    static const bool on = std::getenv("BENCH_NATIVE_DETAIL") != nullptr;
    return on;
}
void print_detail(const char* what, const Usage& u0, double us) {
    if (!detail())
        return;
    const Usage u1;
    std::fprintf(stderr, "  [%s] %.4f us/op  minflt %ld majflt %ld vcsw %ld ivcsw %ld\n", what, us,
                 u1.ru.ru_minflt - u0.ru.ru_minflt, u1.ru.ru_majflt - u0.ru.ru_majflt, u1.ru.ru_nvcsw - u0.ru.ru_nvcsw,
                 u1.ru.ru_nivcsw - u0.ru.ru_nivcsw);
}

// A store built with its n records, open for the timed reads.
struct Built {
    std::string engine, dir;
    std::unique_ptr<Store> store;
    Result r;
};

// Creates the store and times its inserts.
Built build_store(const std::string& engine, std::size_t n, int keys, std::size_t durable_max,
                  const std::string& base) {
    Built b;
    b.engine = engine;
    b.dir = fresh_dir(base, engine + "-" + std::to_string(n) + "-" + std::to_string(keys));
    b.store = make_store(engine, durable_max);
    Result& r = b.r;
    Store& s = *b.store;
    if (!s.create(b.dir, keys)) {
        r.ok = false;
        return b;
    }
    const std::vector<uint64_t> ids = shuffled(n, 42);
    uint8_t rec[REC];
    r.timed = s.timed_inserts(n);
    auto t0 = clk::now();
    for (std::size_t i = 0; i < r.timed; ++i) {
        make_rec(ids[i], rec);
        if (!s.insert(rec)) {
            r.ok = false;
            return b;
        }
    }
    r.insert_us = since(t0) * 1e6 / static_cast<double>(std::max<std::size_t>(r.timed, 1));
    if (r.timed < n && !s.load(ids, r.timed))
        r.ok = false;
    return b;
}

// The timed reads of every store built, in rounds: each row is timed
// READ_ROUNDS times on every store, the stores taking turns within a round
// (each round starting with the next store), and the median of each store
// kept.  A side timed a minute after the other (after the other's inserts)
// meets another load on a shared machine; taking turns puts both sides
// under the same conditions.
void time_reads(std::vector<Built>& built, std::size_t n, int keys, std::size_t lookups) {
    std::mt19937_64 rng(7);
    std::vector<uint64_t> probe(lookups);
    for (auto& p : probe)
        p = rng() % n;
    struct ReadRow {
        const char* what;
        double Result::*field;
        int min_keys;
        std::function<uint64_t(Store&)> run;  // answers the operations that succeeded
        uint64_t ops;
    };
    const std::vector<ReadRow> rows = {
        {"look-up by key 0", &Result::lookup_us, 1,
         [&](Store& s) {
             uint64_t ok = 0;
             for (uint64_t id : probe)
                 ok += s.lookup(id) ? 1 : 0;
             return ok;
         },
         lookups},
        {"look-up by key 1", &Result::lookup_num_us, 2,
         [&](Store& s) {
             uint64_t ok = 0;
             for (uint64_t id : probe)
                 ok += s.lookup_num(num_of(id)) ? 1 : 0;
             return ok;
         },
         lookups},
        {"scan key 0, key only", &Result::keys0_us, 1, [&](Store& s) { return s.scan_keys(0, n); }, n},
        {"scan key 0, with record", &Result::scan0_us, 1, [&](Store& s) { return s.scan(0, n); }, n},
        {"scan key 2, key only", &Result::keys2_us, 3, [&](Store& s) { return s.scan_keys(2, n); }, n},
        {"scan key 2, with record", &Result::scan2_us, 3, [&](Store& s) { return s.scan(2, n); }, n},
    };
    for (const ReadRow& row : rows) {
        if (keys < row.min_keys)
            continue;
        std::vector<std::vector<double>> t(built.size());
        for (std::size_t round = 0; round < READ_ROUNDS; ++round) {
            for (std::size_t j = 0; j < built.size(); ++j) {
                Built& b = built[(round + j) % built.size()];
                if (!b.r.ok)
                    continue;
                const Usage u0;
                const auto t0 = clk::now();
                b.r.ok = row.run(*b.store) == row.ops && b.r.ok;
                const double us = since(t0) * 1e6 / static_cast<double>(std::max<uint64_t>(row.ops, 1));
                t[(round + j) % built.size()].push_back(us);
                if (detail()) {
                    const std::string what = b.engine + " " + row.what;
                    print_detail(what.c_str(), u0, us);
                }
            }
        }
        for (std::size_t i = 0; i < built.size(); ++i) {
            if (t[i].size() != READ_ROUNDS)
                continue;
            std::sort(t[i].begin(), t[i].end());
            built[i].r.*(row.field) = t[i][READ_ROUNDS / 2];
        }
    }
}

// ---------------------------------------------------------------------------
// System calls per operation.
// ---------------------------------------------------------------------------

// The phases a child run times, by the name of the timed row.
uint64_t run_phase(Store& s, const std::string& phase, std::size_t count, uint64_t size) {
    std::mt19937_64 rng(7);
    uint64_t done = 0;
    if (phase == "lookup") {
        for (std::size_t i = 0; i < count; ++i)
            done += s.lookup(rng() % size) ? 1 : 0;
    } else if (phase == "lookup1") {
        for (std::size_t i = 0; i < count; ++i)
            done += s.lookup_num(num_of(rng() % size)) ? 1 : 0;
    } else if (phase == "scan" || phase == "scan0") {
        done = s.scan(0, count);
    } else if (phase == "scan2") {
        done = s.scan(2, count);
    } else if (phase == "keys0") {
        done = s.scan_keys(0, count);
    } else if (phase == "keys2") {
        done = s.scan_keys(2, count);
    }
    return done;
}

// One phase in this process: builds nothing, only opens what --child insert
// left in the directory (or creates it for insert).
int child_main(const std::string& engine, const std::string& phase, std::size_t count, int keys,
               const std::string& dir, int repeats = 0) {
    auto s = make_store(engine, SIZE_MAX);
    if (s == nullptr)
        return 2;
    if (phase == "insert" || phase == "insert-ordered") {
        if (!s->create(dir, keys))
            return 3;
        // insert-ordered writes the records in key-0 order, the order of
        // SQLite's table: a scan of it shows what the insertion order costs.
        std::vector<uint64_t> ids = shuffled(count, 42);
        if (phase == "insert-ordered")
            std::sort(ids.begin(), ids.end());
        uint8_t rec[REC];
        for (uint64_t id : ids) {
            make_rec(id, rec);
            if (!s->insert(rec))
                return 4;
        }
        return 0;
    }
    if (!s->open(dir, keys))
        return 3;
    const std::size_t colon = phase.find(':');
    if (colon == std::string::npos)
        return 2;
    const uint64_t size = std::stoull(phase.substr(colon + 1));
    if (repeats == 0)
        return run_phase(*s, phase.substr(0, colon), count, size) == count ? 0 : 4;
    // Timed: the phase run `repeats` times in this one process, each
    // time printed (microseconds per operation), for a closer look at one
    // row without the rest of the run.
    for (int r = 0; r < repeats; ++r) {
        const Usage u0;
        const auto t0 = clk::now();
        if (run_phase(*s, phase.substr(0, colon), count, size) != count)
            return 4;
        const double us = since(t0) * 1e6 / static_cast<double>(std::max<std::size_t>(count, 1));
        std::fprintf(stderr, "%s %s %d key%s, run %d: %.4f us/op\n", engine.c_str(), phase.c_str(), keys,
                     keys == 1 ? "" : "s", r + 1, us);
        print_detail(phase.c_str(), u0, us);
    }
    return 0;
}

// Runs a command under strace -c -f and answers the counts per system call.
std::map<std::string, long> strace_counts(const std::vector<std::string>& args, const std::string& out) {
    std::map<std::string, long> counts;
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> full = {"strace", "-f", "-c", "-o", out};
        full.insert(full.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : full)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp("strace", argv.data());
        ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        return counts;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> f;
        for (std::string w; ls >> w;)
            f.push_back(w);
        if (f.size() < 5 || f[0].find_first_not_of("0123456789.") != std::string::npos)
            continue;
        counts[f.back()] = std::atol(f[3].c_str());
    }
    return counts;
}

// The calls per operation of one phase: a run with n operations and one
// with none, each its own traced process; the difference divided by n.
// Answers an empty map when a run failed.
std::map<std::string, double> phase_calls(const std::string& engine, const std::string& phase, std::size_t n,
                                          int keys, const std::string& base) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string k = std::to_string(keys);
    const std::string out = base + "/strace.txt";
    std::map<std::string, long> with, none;
    if (phase == "insert") {
        with = strace_counts({self, "--child", engine, "insert", std::to_string(n), k, fresh_dir(base, "s1")}, out);
        none = strace_counts({self, "--child", engine, "insert", "0", k, fresh_dir(base, "s0")}, out);
    } else {
        const std::string d = base + "/built";
        const std::string ph = phase + ":" + std::to_string(n);
        with = strace_counts({self, "--child", engine, ph, std::to_string(n), k, d}, out);
        none = strace_counts({self, "--child", engine, ph, "0", k, d}, out);
    }
    std::map<std::string, double> per;
    if (with.empty() || none.empty())
        return per;
    for (const auto& [call, c] : with)
        per[call] = static_cast<double>(c - none[call]) / static_cast<double>(n);
    return per;
}

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The phases of the timed rows, in their order.
struct Row {
    const char* what;
    const char* phase;
    double Result::*field;
    int min_keys;
};
const Row ROWS[] = {
    {"insert", "insert", &Result::insert_us, 1},
    {"look-up by key 0", "lookup", &Result::lookup_us, 1},
    {"look-up by key 1 (prefix)", "lookup1", &Result::lookup_num_us, 2},
    {"scan by key 0, key only", "keys0", &Result::keys0_us, 1},
    {"scan by key 0, with record", "scan0", &Result::scan0_us, 1},
    {"scan by key 2, key only", "keys2", &Result::keys2_us, 3},
    {"scan by key 2, with record", "scan2", &Result::scan2_us, 3},
};

// Calls per operation of every row for one store: built once with n
// records, then each phase traced.  -1 where a run failed.
std::map<std::string, double> store_calls(const std::string& engine, std::size_t n, int keys,
                                          const std::string& base) {
    std::map<std::string, double> calls;
    const std::string d = fresh_dir(base, "built");
    if (child_main(engine, "insert", n, keys, d) != 0)
        return calls;
    for (const Row& row : ROWS) {
        if (keys < row.min_keys)
            continue;
        // The fsync'd store's inserts are counted over at most 500.
        const std::size_t m =
            engine == "sqlite-txn" && std::string(row.phase) == "insert" ? std::min<std::size_t>(n, 500) : n;
        auto per = phase_calls(engine, row.phase, m, keys, base);
        calls[row.phase] = per.empty() ? -1 : per["total"];
    }
    return calls;
}

int timed_main(const std::vector<std::string>& engines, const std::vector<std::size_t>& sizes,
               const std::vector<int>& key_counts, std::size_t lookups, std::size_t durable_max, std::size_t calls_n,
               const std::string& base) {
    const auto col = [&](const char* e) {
        return static_cast<std::size_t>(std::find(engines.begin(), engines.end(), e) - engines.begin());
    };
    const std::size_t native_col = col(NATIVE_ENGINE), wal_col = col(WAL_ENGINE);
    if (calls_n > 0 && !have_strace()) {
        std::fprintf(stderr, "bench-native: strace is not installed, the system calls are left out\n");
        calls_n = 0;
    }
    for (std::size_t n : sizes) {
        for (int keys : key_counts) {
            std::vector<Built> built;
            for (const std::string& e : engines) {
                std::fprintf(stderr, "bench-native: %s, %zu records, %d key%s ...\n", e.c_str(), n, keys,
                             keys == 1 ? "" : "s");
                built.push_back(build_store(e, n, keys, durable_max, base));
            }
            std::fprintf(stderr, "bench-native: the reads, %zu records, %d key%s ...\n", n, keys, keys == 1 ? "" : "s");
            time_reads(built, n, keys, std::min(lookups, n));
            std::vector<Result> rs;
            for (Built& b : built) {
                rs.push_back(b.r);
                b.store.reset();
                std::filesystem::remove_all(b.dir);
            }
            std::vector<std::map<std::string, double>> calls;
            if (calls_n > 0)
                for (const std::string& e : engines)
                    calls.push_back(store_calls(e, calls_n, keys, base));
            std::printf("\n%zu records, %d key%s (microseconds per operation", n, keys, keys == 1 ? "" : "s");
            if (calls_n > 0)
                std::printf("; below each, system calls per operation over %zu operations", calls_n);
            std::printf(")\n");
            std::printf("  %-28s", "");
            for (const std::string& e : engines)
                std::printf(" %11s", make_store(e, durable_max)->name());
            std::printf(" %11s\n", "native/wal");
            for (const Row& row : ROWS) {
                if (keys < row.min_keys)
                    continue;
                std::printf("  %-28s", row.what);
                for (const Result& r : rs) {
                    if (r.*(row.field) < 0)
                        std::printf(" %11s", "-");
                    else
                        std::printf(" %11.2f", r.*(row.field));
                }
                const double nat = native_col < rs.size() ? rs[native_col].*(row.field) : -1;
                const double wal = wal_col < rs.size() ? rs[wal_col].*(row.field) : -1;
                if (nat > 0 && wal > 0)
                    std::printf(" %11.2f", nat / wal);
                std::printf("\n");
                if (calls_n > 0) {
                    std::printf("  %-28s", "  calls/op");
                    for (auto& c : calls) {
                        auto it = c.find(row.phase);
                        if (it == c.end() || it->second < 0)
                            std::printf(" %11s", "-");
                        else
                            std::printf(" %11.2f", it->second);
                    }
                    std::printf("\n");
                }
            }
            for (std::size_t i = 0; i < rs.size(); ++i) {
                if (!rs[i].ok)
                    std::printf("  !! %s: an operation failed\n", make_store(engines[i], durable_max)->name());
                if (rs[i].timed < n)
                    std::printf("  (%s: inserts timed over the first %zu records)\n",
                                make_store(engines[i], durable_max)->name(), rs[i].timed);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}

// The calls of each phase by system call, for a closer look.
int syscalls_main(std::size_t n, const std::string& base) {
    if (!have_strace()) {
        std::fprintf(stderr, "bench-native: strace is not installed\n");
        return 1;
    }
    std::printf("System calls per operation, %zu operations under strace -c -f\n", n);
    std::printf("(the difference between a run with %zu operations and one with none, divided by %zu)\n\n", n, n);
    std::printf("  %-10s %-5s %-10s %9s   main calls per operation\n", "store", "keys", "phase", "calls/op");
    for (const std::string& e : ENGINES) {
        for (int keys : {1, 3}) {
            const std::string d = fresh_dir(base, "built");
            if (child_main(e, "insert", n, keys, d) != 0) {
                std::printf("  %-10s %-5d   the build failed\n", e.c_str(), keys);
                continue;
            }
            for (const Row& row : ROWS) {
                if (keys < row.min_keys)
                    continue;
                const std::size_t m =
                    e == "sqlite-txn" && std::string(row.phase) == "insert" ? std::min<std::size_t>(n, 500) : n;
                auto per = phase_calls(e, row.phase, m, keys, base);
                if (per.empty()) {
                    std::printf("  %-10s %-5d %-10s   the traced run failed\n", e.c_str(), keys, row.phase);
                    continue;
                }
                std::vector<std::pair<double, std::string>> top;
                for (const auto& [call, c] : per)
                    if (call != "total" && c >= 0.05)
                        top.emplace_back(c, call);
                std::sort(top.rbegin(), top.rend());
                std::printf("  %-10s %-5d %-10s %9.2f  ", e.c_str(), keys, row.phase, per["total"]);
                for (std::size_t i = 0; i < top.size() && i < 6; ++i)
                    std::printf(" %s %.2f", top[i].second.c_str(), top[i].first);
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Record operations: insert, rewrite and delete through the record layer
// (brf_write, brf_rewrite, brf_delete, each one change of the pair under its
// journal) against SQLite's INSERT, UPDATE and DELETE.
// ---------------------------------------------------------------------------

// A record of the changes run: 64 bytes, or `grown` bytes for a moving
// rewrite (the payload repeated).
std::vector<uint8_t> change_rec(uint64_t id, std::size_t len, uint8_t salt) {
    std::vector<uint8_t> r(len);
    make_rec(id, r.data());
    for (std::size_t i = PAYLOAD_AT; i < len; ++i)
        r[i] = static_cast<uint8_t>(id + i + salt);
    return r;
}

struct ChangeResult {
    double insert = -1, rewrite = -1, moving = -1, remove = -1, read = -1;
    bool ok = true;
};

struct ChangeStore {
    virtual ~ChangeStore() = default;
    virtual bool create(const std::string& dir, int keys) = 0;
    virtual bool insert(const std::vector<uint8_t>& r) = 0;
    virtual bool rewrite(uint64_t id, const std::vector<uint8_t>& r) = 0;
    virtual bool remove(uint64_t id) = 0;
    virtual bool read(uint64_t id) = 0;
};

struct BrfChanges : ChangeStore {
    brf_file* f = nullptr;
    brf_access* a = nullptr;
    ~BrfChanges() override {
        if (a != nullptr)
            brf_free_acces(a);
        if (f != nullptr)
            brfclose(f);
    }
    bool create(const std::string& dir, int keys) override {
        int st;
        f = brfopen(&st, (dir + "/bench").c_str(), BRF_CREATE, 0, 0);
        if (f == nullptr)
            return false;
        a = brfacces(&st, f, 0, 0);
        if (a == nullptr || brf_upgrade(a) != 1)
            return false;
        for (int k = 0; k < keys; ++k) {
            auto d = key_desc(k);
            if (brf_add_key(a, d.data(), 1, 0, nullptr) != VS_OK)
                return false;
        }
        return brf_select_key(a, 0) == VS_OK;
    }
    bool find(uint64_t id, bool hold) {
        uint8_t v[8], b[256];
        for (int i = 0; i < 8; ++i)
            v[i] = static_cast<uint8_t>(id >> (8 * (7 - i)));
        if (hold)
            a->hold = static_cast<uint8_t>(a->hold | BRF_HOLD_NEXT);
        uint16_t len = 0;
        return brf_read_key(a, BRF_EQ, v, 8, b, sizeof b, &len) == VS_OK;
    }
    bool insert(const std::vector<uint8_t>& r) override {
        return brf_write(a, r.data(), static_cast<uint16_t>(r.size())) == VS_OK;
    }
    bool rewrite(uint64_t id, const std::vector<uint8_t>& r) override {
        return find(id, true) && brf_rewrite(a, r.data(), static_cast<uint16_t>(r.size())) == VS_OK;
    }
    bool remove(uint64_t id) override { return find(id, true) && brf_delete(a) == VS_OK; }
    bool read(uint64_t id) override { return find(id, false); }
};

struct SqliteChanges : ChangeStore {
    Sqlite s;
    sqlite3_stmt* upd = nullptr;
    sqlite3_stmt* del = nullptr;
    explicit SqliteChanges(SqlMode m) : s(m, SIZE_MAX) {}
    ~SqliteChanges() override {
        for (sqlite3_stmt* x : {upd, del})
            if (x != nullptr)
                sqlite3_finalize(x);
    }
    bool create(const std::string& dir, int keys) override {
        return s.create(dir, keys) &&
               sqlite3_prepare_v2(s.db, "UPDATE t SET num=?, name=?, payload=? WHERE id=?", -1, &upd, nullptr) ==
                   SQLITE_OK &&
               sqlite3_prepare_v2(s.db, "DELETE FROM t WHERE id=?", -1, &del, nullptr) == SQLITE_OK;
    }
    bool insert(const std::vector<uint8_t>& r) override { return s.insert(r.data()); }
    bool rewrite(uint64_t id, const std::vector<uint8_t>& r) override {
        int32_t num;
        std::memcpy(&num, r.data() + NUM_AT, 4);
        sqlite3_bind_int(upd, 1, num);
        sqlite3_bind_text(upd, 2, reinterpret_cast<const char*>(r.data() + NAME_AT), 12, SQLITE_STATIC);
        sqlite3_bind_blob(upd, 3, r.data() + PAYLOAD_AT, static_cast<int>(r.size() - PAYLOAD_AT), SQLITE_STATIC);
        sqlite3_bind_int64(upd, 4, static_cast<sqlite3_int64>(id));
        const bool ok = sqlite3_step(upd) == SQLITE_DONE && sqlite3_changes(s.db) == 1;
        sqlite3_reset(upd);
        return ok;
    }
    bool remove(uint64_t id) override {
        sqlite3_bind_int64(del, 1, static_cast<sqlite3_int64>(id));
        const bool ok = sqlite3_step(del) == SQLITE_DONE && sqlite3_changes(s.db) == 1;
        sqlite3_reset(del);
        return ok;
    }
    bool read(uint64_t id) override { return s.lookup(id); }
};

// n inserts; then n/2 rewrites in place, n/4 moving rewrites (the record
// grows to 96 bytes), n/4 deletes, n reads by key 0, on distinct shuffled ids.
// Only the first `phases` of those five run (for counting system calls).
ChangeResult run_changes(ChangeStore& st, std::size_t n, int keys, const std::string& dir, int phases = 5) {
    ChangeResult r;
    if (!st.create(dir, keys)) {
        r.ok = false;
        return r;
    }
    // Ids from 1: the all-zero value of id 0 is the keys' null value, and a
    // record with a null key is not in that key.
    std::vector<uint64_t> ids = shuffled(n, 42), order = shuffled(n, 43);
    for (auto* v : {&ids, &order})
        for (uint64_t& id : *v)
            ++id;
    auto t0 = clk::now();
    for (uint64_t id : ids)
        r.ok = st.insert(change_rec(id, REC, 0)) && r.ok;
    r.insert = since(t0) * 1e6 / static_cast<double>(n);
    const std::size_t half = n / 2, quarter = n / 4;
    if (phases < 2)
        return r;
    t0 = clk::now();
    for (std::size_t i = 0; i < half; ++i)
        r.ok = st.rewrite(order[i], change_rec(order[i], REC, 1)) && r.ok;
    r.rewrite = since(t0) * 1e6 / static_cast<double>(std::max<std::size_t>(half, 1));
    if (phases < 3)
        return r;
    t0 = clk::now();
    for (std::size_t i = half; i < half + quarter; ++i)
        r.ok = st.rewrite(order[i], change_rec(order[i], REC + 32, 2)) && r.ok;
    r.moving = since(t0) * 1e6 / static_cast<double>(std::max<std::size_t>(quarter, 1));
    if (phases < 4)
        return r;
    t0 = clk::now();
    for (std::size_t i = half + quarter; i < half + 2 * quarter; ++i)
        r.ok = st.remove(order[i]) && r.ok;
    r.remove = since(t0) * 1e6 / static_cast<double>(std::max<std::size_t>(quarter, 1));
    if (phases < 5)
        return r;
    t0 = clk::now();
    for (std::size_t i = 0; i < half + quarter; ++i)
        r.ok = st.read(order[i]) && r.ok;
    r.read = since(t0) * 1e6 / static_cast<double>(std::max<std::size_t>(half + quarter, 1));
    return r;
}

// A child run of the change phases of one store under strace: "native" or
// "wal", the first `phases` phases of n changes.
int changes_child(const std::string& store, int keys, std::size_t n, int phases, const std::string& dir) {
    ChangeResult r;
    if (store == "native") {
        BrfChanges b;
        r = run_changes(b, n, keys, dir, phases);
    } else {
        SqliteChanges s(SqlMode::wal);
        r = run_changes(s, n, keys, dir, phases);
    }
    return r.ok ? 0 : 4;
}

// System calls per operation of each change phase of one store: the
// difference between the calls of a run up to that phase and a run up to
// the one before, divided by the phase's operations; empty when a traced
// run failed.
std::vector<double> change_calls(const std::string& store, int keys, std::size_t n, const std::string& base) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = base + "/strace.txt";
    std::vector<long> total;
    for (int phases = 1; phases <= 5; ++phases) {
        auto c = strace_counts({self, "--changes-child", store, std::to_string(keys), std::to_string(n),
                                std::to_string(phases), fresh_dir(base, "ch-calls")},
                               out);
        if (c.empty())
            return {};
        total.push_back(c["total"]);
    }
    auto none = strace_counts({self, "--changes-child", store, std::to_string(keys), "0", "1",
                               fresh_dir(base, "ch-calls")},
                              out);
    if (none.empty())
        return {};
    const double half = static_cast<double>(n / 2), quarter = static_cast<double>(n / 4);
    const double ops[] = {static_cast<double>(n), half, quarter, quarter, half + quarter};
    std::vector<double> per;
    for (int i = 0; i < 5; ++i)
        per.push_back(static_cast<double>(total[i] - (i == 0 ? none["total"] : total[i - 1])) / ops[i]);
    return per;
}

int changes_main(std::size_t n, const std::vector<int>& key_counts, std::size_t durable_n, const std::string& base) {
    const bool calls = have_strace();
    for (int keys : key_counts) {
        std::vector<std::pair<const char*, ChangeResult>> rs;
        {
            BrfChanges b;
            rs.emplace_back("native", run_changes(b, n, keys, fresh_dir(base, "ch-brf")));
        }
        {
            SqliteChanges s(SqlMode::wal);
            rs.emplace_back("sqlite wal", run_changes(s, n, keys, fresh_dir(base, "ch-sqlite-wal")));
        }
        {
            SqliteChanges s(SqlMode::off);
            rs.emplace_back("sqlite off", run_changes(s, n, keys, fresh_dir(base, "ch-sqlite-off")));
        }
        {
            SqliteChanges s(SqlMode::full);
            rs.emplace_back("sqlite txn", run_changes(s, durable_n, keys, fresh_dir(base, "ch-sqlite-txn")));
        }
        std::printf("\nRecord operations, %zu records (sqlite txn: %zu), %d key%s (microseconds per operation)\n", n,
                    durable_n, keys, keys == 1 ? "" : "s");
        std::printf("  %-26s", "");
        for (const auto& [name, r] : rs)
            std::printf(" %14s", name);
        std::printf(" %14s\n", "native/wal");
        const std::pair<const char*, double ChangeResult::*> rows[] = {
            {"insert", &ChangeResult::insert},
            {"rewrite in place", &ChangeResult::rewrite},
            {"rewrite that moves", &ChangeResult::moving},
            {"delete", &ChangeResult::remove},
            {"read by key 0", &ChangeResult::read},
        };
        for (const auto& [what, field] : rows) {
            std::printf("  %-26s", what);
            for (const auto& [name, r] : rs)
                std::printf(" %14.2f", r.*field);
            // The ratio of the native time to SQLite's in WAL mode.
            const double native = rs[0].second.*field, wal = rs[1].second.*field;
            std::printf(" %14.2f\n", wal > 0 ? native / wal : 0.0);
        }
        if (calls) {
            // System calls per operation under strace -c -f, over at most
            // 2000 records.
            const std::size_t m = std::min<std::size_t>(n, 2000);
            const auto nat = change_calls("native", keys, m, base), wal = change_calls("wal", keys, m, base);
            std::printf("  system calls per operation (%zu records): native / sqlite wal\n", m);
            for (std::size_t i = 0; i < std::size(rows); ++i) {
                std::printf("  %-26s", rows[i].first);
                if (nat.size() == 5 && wal.size() == 5)
                    std::printf(" %14.2f %14.2f\n", nat[i], wal[i]);
                else
                    std::printf(" %14s\n", "a traced run failed");
            }
        }
        for (const auto& [name, r] : rs)
            if (!r.ok)
                std::printf("  !! %s: an operation failed\n", name);
        std::fflush(stdout);
    }
    return 0;
}

std::vector<std::size_t> parse_list(const std::string& s) {
    std::vector<std::size_t> v;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            v.push_back(std::stoull(item));
    return v;
}

// --journal-costs: what the journal's file costs per change, and what the
// ways to keep it would: making, writing, closing and removing NAME.jnl
// (what a change did before the journal was kept), against one journal
// kept open whose name is checked at each change (lstat and fstat),
// written and emptied again (ftruncate to 0); the kept journal as a change
// uses it now (the look at the name, the writes, the 8-byte mark that
// empties its header); and the writes alone.  The writes are those of
// an insert with one key: the journal header, the saved header region of
// NAME.dat and one saved key page.
int journal_costs_main(std::size_t n, const std::string& base) {
    const std::string path = base + "/cost.jnl";
    std::vector<uint8_t> buf(2060, 1);
    auto writes = [&](int fd) {
        return ::pwrite(fd, buf.data(), 64, 0) == 64 && ::pwrite(fd, buf.data(), 524, 64) == 524 &&
               ::pwrite(fd, buf.data(), 2060, 588) == 2060;
    };
    bool ok = true;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n && ok; ++i) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ok = fd >= 0 && writes(fd);
        ok = ::close(fd) == 0 && ok;
        ok = ::unlink(path.c_str()) == 0 && ok;
    }
    auto t1 = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ok = ok && fd >= 0;
    struct stat named {}, kept {};
    for (std::size_t i = 0; i < n && ok; ++i) {
        ok = ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &kept) == 0 && named.st_ino == kept.st_ino &&
             writes(fd) && ::ftruncate(fd, 0) == 0;
    }
    auto t2 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n && ok; ++i)
        ok = ::lstat(path.c_str(), &named) == 0 && named.st_ino == kept.st_ino && writes(fd) &&
             ::pwrite(fd, "VORNJNL0", 8, 0) == 8;
    auto t25 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n && ok; ++i)
        ok = writes(fd);
    auto t3 = std::chrono::steady_clock::now();
    if (fd >= 0)
        ::close(fd);
    ::unlink(path.c_str());
    if (!ok) {
        std::fprintf(stderr, "bench-native: a journal call failed: %s\n", std::strerror(errno));
        return 1;
    }
    auto us = [&](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count() / static_cast<double>(n); };
    std::printf("Journal file costs per change, %zu changes, microseconds\n", n);
    std::printf("  make, write, close, remove NAME.jnl   %8.2f\n", us(t0, t1));
    std::printf("  kept: check the name, write, empty    %8.2f\n", us(t1, t2));
    std::printf("  kept: look, write, mark empty         %8.2f\n", us(t2, t25));
    std::printf("  the writes alone                      %8.2f\n", us(t25, t3));
    return 0;
}

// --live: readers beside a live writer, every delivered entry checked.
int live_main(const nlive::options& o) {
    const auto t0 = std::chrono::steady_clock::now();
    const nlive::result r = nlive::run(o);
    const double s = since(t0);
    std::printf("Readers beside a live writer: %d readers, %.0f s\n", o.readers, s);
    std::printf("  readers: %llu scans along key 0 (%llu records), %llu look-ups by exact key, %llu held reads\n",
                static_cast<unsigned long long>(r.scans), static_cast<unsigned long long>(r.scan_records),
                static_cast<unsigned long long>(r.lookups), static_cast<unsigned long long>(r.held_reads));
    std::printf("  writer: %llu inserts, %llu deletes, %llu rewrites in place, %llu moving rewrites\n",
                static_cast<unsigned long long>(r.inserts), static_cast<unsigned long long>(r.deletes),
                static_cast<unsigned long long>(r.in_place), static_cast<unsigned long long>(r.moved));
    std::printf("  faults: %llu\n", static_cast<unsigned long long>(r.faults));
    for (const std::string& t : r.fault_texts)
        std::printf("    %s\n", t.c_str());
    if (!r.error.empty()) {
        std::fprintf(stderr, "bench-native: the live run failed: %s\n", r.error.c_str());
        return 1;
    }
    return r.faults == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench-native [--sizes N,N] [--keys 1,3] [--lookups N] [--durable-max N] [--calls-n N]\n"
                 "                    [--engines bt,brf,sqlite-wal,sqlite-txn,sqlite-off] [--dir DIR]\n"
                 "       bench-native --syscalls [--n N] [--dir DIR]\n"
                 "       bench-native --changes [--n N] [--keys 1,3] [--durable-max N] [--dir DIR]\n"
                 "       bench-native --journal-costs [--n N] [--dir DIR]\n"
                 "       bench-native --live [--seconds N] [--readers N] [--ids N] [--dir DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "bench-native";
    static char* args[] = {name, nullptr};
    if (os_init(1, args) != 1) {
        std::fprintf(stderr, "bench-native: the engine did not start\n");
        return 1;
    }
    brf_init();
    std::vector<std::size_t> sizes = {100000, 1000000};
    std::vector<int> key_counts = {1, 3};
    std::size_t lookups = 100000, durable_max = 10000, n = 2000, calls_n = 2000;
    std::vector<std::string> engines = ENGINES;
    std::string base;
    bool syscalls = false, changes = false, journal_costs = false, live = false;
    nlive::options live_opts;
    live_opts.seconds = 240;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--changes-child" && i + 5 < argc)
            return changes_child(argv[i + 1], std::atoi(argv[i + 2]), std::stoull(argv[i + 3]), std::atoi(argv[i + 4]),
                                 argv[i + 5]);
        if (a == "--child" && i + 5 < argc)
            return child_main(argv[i + 1], argv[i + 2], std::stoull(argv[i + 3]), std::atoi(argv[i + 4]), argv[i + 5],
                              i + 6 < argc ? std::atoi(argv[i + 6]) : 0);
        if (a == "--sizes")
            sizes = parse_list(value());
        else if (a == "--keys") {
            key_counts.clear();
            for (std::size_t k : parse_list(value()))
                key_counts.push_back(static_cast<int>(k));
        } else if (a == "--engines") {
            engines.clear();
            std::stringstream list(value());
            for (std::string e; std::getline(list, e, ',');) {
                if (std::find(ENGINES.begin(), ENGINES.end(), e) == ENGINES.end())
                    return usage();
                engines.push_back(e);
            }
        } else if (a == "--lookups")
            lookups = std::stoull(value());
        else if (a == "--durable-max")
            durable_max = std::stoull(value());
        else if (a == "--calls-n")
            calls_n = std::stoull(value());
        else if (a == "--n")
            n = std::stoull(value());
        else if (a == "--dir")
            base = value();
        else if (a == "--syscalls")
            syscalls = true;
        else if (a == "--changes")
            changes = true;
        else if (a == "--journal-costs")
            journal_costs = true;
        else if (a == "--live")
            live = true;
        else if (a == "--seconds")
            live_opts.seconds = std::stod(value());
        else if (a == "--readers")
            live_opts.readers = std::atoi(value().c_str());
        else if (a == "--ids")
            live_opts.ids = static_cast<uint32_t>(std::stoul(value()));
        else
            return usage();
    }
    bool own_dir = base.empty();
    if (own_dir) {
        char tmpl[] = "/tmp/bench-native-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return 1;
        base = tmpl;
    }
    live_opts.dir = base;
    int rc = live            ? live_main(live_opts)
             : journal_costs ? journal_costs_main(n, base)
             : changes     ? changes_main(n, key_counts, std::min(n, durable_max), base)
             : syscalls ? syscalls_main(n, base)
                        : timed_main(engines, sizes, key_counts, lookups, durable_max, calls_n, base);
    if (own_dir)
        std::filesystem::remove_all(base);
    return rc;
}
