// Benchmarks of the in-memory indexed files beside std::map and SQLite
// ":memory:": sequential and random inserts, deferred bulk loads, exact
// look-ups and reading next, for 10^4 to 10^6 records of 32 bytes with a
// unique 8-byte key, through the file manager's record operations.
//
//   build/bin/bench-mmfile [--benchmark_filter=...] [--benchmark_repetitions=3]
//
// Each benchmark is named work/store/records, the store one of
//   mm      a memory file (file system 2) driven through fm_write, fm_read
//           and fm_rdnxt
//   map     std::map from the 8-byte key to the 32-byte record
//   sqlite  SQLite ":memory:", one table (key TEXT PRIMARY KEY, record BLOB)
//           WITHOUT ROWID, prepared statements, the inserts in one
//           transaction
// After the runs a table gives microseconds per operation of each store
// (the median when repetitions are asked for) and the ratios mm/map and
// mm/sqlite.
//
// This is a measuring tool, not a test: nothing here is checked against a
// time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/start.h"
#include "files/fm.h"
#include "foundation/com.h"

namespace {

// The three stores share this record length. Buffers, bound blobs and memcpy calls are all sized
// from it, so a change here reaches every store, and it must stay at least 8 to hold the key.
constexpr uint16_t REC = 32;

// A memory file with an 8-byte key at offset 0 (unique unless told otherwise).
struct File {
    // The descriptors are chained by address: INIT_FDB is given &k and INIT_KDB is given &s. They
    // are members so that they live as long as the open file.
    fdb f;
    kdb k;
    sdb s;
    // Stays null unless FM_CREATE answers 1, which is how the destructor knows whether there is a
    // file to close.
    arb* a = nullptr;
    File(uint32_t hint, const char* name, uint8_t key_flags = 0) {
        init_sdb_func(&s, 1, 0, 8, 1, '+');
        INIT_KDB(&k, 0, '+', key_flags, &s, 1);
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, &k, 1);
        INIT_FILE_ID(&f, "   ", "BEN", "01", name, 1);
        if (FM_CREATE(&f, com->sess_scope, hint, OF_KEEP_OPEN, 15, 15) == 1)
            a = f.req;
    }
    ~File() {
        if (a != nullptr)
            FM_CLOSE(a, AF_DELETE_ON_CLOSE);
    }
    // A copy would close the same request a second time, and its descriptors would be set up with
    // the addresses of another object's members.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// The zero-padded decimal key makes byte order equal numeric order: 42 becomes "00000042" followed
// by 24 spaces. Keys must stay below 100,000,000, because only the first 8 digits are copied and a
// longer number would lose its last ones.
void make_rec(uint8_t* rec, uint32_t key) {
    std::memset(rec, ' ', REC);
    // The digits go through a buffer of their own because snprintf also writes a terminating zero,
    // which in rec would replace the space at offset 8.
    char k[16];
    std::snprintf(k, sizeof k, "%08u", key);
    std::memcpy(rec, k, 8);
}

// The request keeps pointing at this function's local buffer after the return, so a caller must
// set a->rec to its own buffer before it reads a record.
int write_key(arb* a, uint32_t key, uint32_t flags = 0) {
    uint8_t rec[REC];
    make_rec(rec, key);
    a->rec = rec;
    a->rec_len = REC;
    a->flags = flags;
    return fm_write(a);
}

// Returns each key from 0 to n-1 exactly once. The fixed seed gives the same order for a given n
// on every call, so all stores insert in the same sequence.
std::vector<uint32_t> shuffled(uint32_t n) {
    std::vector<uint32_t> keys(n);
    std::iota(keys.begin(), keys.end(), 0u);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

void BM_SequentialInsert(benchmark::State& state, uint32_t n) {
    // Declared outside the loop so that a filled file is not destroyed at the end of the timed
    // body, but by the reset in the paused part.
    std::unique_ptr<File> file;
    for (auto _ : state) {
        state.PauseTiming();
        // The old file must go first: make_unique alone would create the new file while the old
        // one, under the same name, was still open.
        file.reset();
        file = std::make_unique<File>(n, "SEQ     ");
        state.ResumeTiming();
        for (uint32_t i = 0; i < n; ++i)
            if (!write_key(file->a, i))
                state.SkipWithError("write failed");
    }
    file.reset();
    // One iteration counts as n operations. The items_per_second derived from this is the figure
    // RatioReporter turns into microseconds per operation.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_RandomInsert(benchmark::State& state, uint32_t n) {
    // Shuffled once, before the loop, so the cost of making the order is not measured.
    std::vector<uint32_t> keys = shuffled(n);
    std::unique_ptr<File> file;
    for (auto _ : state) {
        state.PauseTiming();
        file.reset();
        file = std::make_unique<File>(n, "RND     ");
        state.ResumeTiming();
        for (uint32_t k : keys)
            if (!write_key(file->a, k))
                state.SkipWithError("write failed");
    }
    file.reset();
    state.SetItemsProcessed(state.iterations() * n);
}

// Random keys written with the index deferred, then the index built by the
// first read.  The key allows duplicates: a unique key keeps its index
// current for its duplicate check, deferred or not.
void BM_DeferredLoad(benchmark::State& state, uint32_t n) {
    std::vector<uint32_t> keys = shuffled(n);
    std::unique_ptr<File> file;
    for (auto _ : state) {
        state.PauseTiming();
        file.reset();
        file = std::make_unique<File>(n, "DEF     ", KF_DUPS);
        state.ResumeTiming();
        for (uint32_t k : keys)
            if (!write_key(file->a, k, AF_DEFER_INDEX))
                state.SkipWithError("write failed");
        // The clock is still running here, so the index work done by this read is part of the
        // measured load. It is spread over the n records and not counted as an operation of its
        // own.
        uint8_t rec[REC];
        file->a->rec = rec;
        file->a->rec_len = REC;
        file->a->key_no = 0;
        file->a->flags = AF_FIRST;
        if (!fm_read(file->a))
            state.SkipWithError("read failed");
    }
    file.reset();
    state.SetItemsProcessed(state.iterations() * n);
}

// A file of n records, built once per size.
File* loaded(uint32_t n) {
    // The library may call a benchmark function several times to settle its iteration count, and
    // both BM_Lookup and BM_ReadNext use the same file, so loaded files are kept for the whole
    // process and not freed.
    static std::vector<std::pair<uint32_t, File*>> files;
    for (auto& [size, f] : files)
        if (size == n)
            return f;
    // The size is part of the name, so the files of different sizes can be open together: 10000
    // gives "L0010000", eight characters like the other names.
    char name[16];
    std::snprintf(name, sizeof name, "L%07u", n);
    auto* f = new File(n, name);
    for (uint32_t k : shuffled(n))
        write_key(f->a, k, AF_DEFER_INDEX);
    // The first read builds the index.
    uint8_t rec[REC];
    // This read happens before any timing, so the look-ups and scans do not pay for it. The buffer
    // is local, which is why both users of the file set a->rec again.
    f->a->rec = rec;
    f->a->rec_len = REC;
    f->a->key_no = 0;
    f->a->flags = AF_FIRST;
    fm_read(f->a);
    files.emplace_back(n, f);
    return f;
}

void BM_Lookup(benchmark::State& state, uint32_t n) {
    File* f = loaded(n);
    // The map and SQLite look-ups use the same seed, so all three stores are asked for the same
    // sequence of keys. The keys 0 to n-1 were all loaded, so each rng() % n should be found and a
    // miss is an error.
    std::mt19937 rng(7);
    uint8_t rec[REC];
    // Sized as a whole record because make_rec fills REC bytes; only the first 8 serve as the
    // search value, as key_len says.
    uint8_t key[REC];
    arb* a = f->a;
    for (auto _ : state) {
        make_rec(key, static_cast<uint32_t>(rng() % n));
        // Every field is set again for each look-up, so nothing depends on what the previous call
        // left in the request.
        a->rec = rec;
        a->rec_len = REC;
        a->key = key;
        a->key_len = 8;
        a->key_no = 0;
        a->flags = AF_EXACT | AF_EXPLICIT_KEY;
        if (!fm_read(a))
            state.SkipWithError("look-up failed");
        benchmark::DoNotOptimize(rec[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

// One iteration is a complete scan: fm_start positions at the beginning of key 0, then fm_rdnxt
// steps until it answers 0. The count must reach n, so the first fm_rdnxt has to deliver the first
// record, not the second.
void BM_ReadNext(benchmark::State& state, uint32_t n) {
    File* f = loaded(n);
    arb* a = f->a;
    uint8_t rec[REC];
    for (auto _ : state) {
        a->key_no = 0;
        a->flags = AF_FIRST;
        fm_start(a);
        uint32_t count = 0;
        a->rec = rec;
        a->rec_len = REC;
        // AF_FIRST was meant for fm_start alone and is cleared before the stepping begins.
        a->flags = 0;
        while (fm_rdnxt(a))
            ++count;
        if (count != n)
            state.SkipWithError("scan incomplete");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// --- std::map ---------------------------------------------------------------

using MapKey = std::array<char, 8>;
using MapRec = std::array<uint8_t, REC>;
using Map = std::map<MapKey, MapRec>;

// Builds the record with make_rec as the other stores do, so that cost is the same on every side.
// emplace would leave an existing entry unchanged, but the callers pass distinct keys.
void map_put(Map& m, uint32_t key) {
    MapRec rec;
    make_rec(rec.data(), key);
    MapKey k;
    std::memcpy(k.data(), rec.data(), 8);
    m.emplace(k, rec);
}

void BM_MapInsert(benchmark::State& state, uint32_t n, bool random) {
    std::vector<uint32_t> keys = shuffled(n);
    // Sorting the shuffled keys gives back 0 to n-1, the order of the sequential insert.
    if (!random)
        std::sort(keys.begin(), keys.end());
    for (auto _ : state) {
        Map m;
        for (uint32_t k : keys)
            map_put(m, k);
        benchmark::DoNotOptimize(m.size());
        state.PauseTiming();
        // Freeing the n nodes is done while the clock is paused; the destructor at the end of the
        // body then finds an empty map.
        m.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

Map* map_loaded(uint32_t n) {
    // Kept for the whole process like the files in loaded(), and shared by the map look-up and
    // scan.
    static std::vector<std::pair<uint32_t, Map*>> maps;
    for (auto& [size, m] : maps)
        if (size == n)
            return m;
    auto* m = new Map;
    for (uint32_t k : shuffled(n))
        map_put(*m, k);
    maps.emplace_back(n, m);
    return m;
}

void BM_MapLookup(benchmark::State& state, uint32_t n) {
    Map* m = map_loaded(n);
    std::mt19937 rng(7);
    uint8_t key[REC];
    MapRec rec{};
    for (auto _ : state) {
        make_rec(key, static_cast<uint32_t>(rng() % n));
        MapKey k;
        std::memcpy(k.data(), key, 8);
        auto it = m->find(k);
        // SkipWithError does not leave the function, so the else is needed to keep end() from
        // being dereferenced.
        if (it == m->end())
            state.SkipWithError("look-up failed");
        else
            rec = it->second;
        benchmark::DoNotOptimize(rec[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MapReadNext(benchmark::State& state, uint32_t n) {
    Map* m = map_loaded(n);
    MapRec rec{};
    for (auto _ : state) {
        uint32_t count = 0;
        for (const auto& [k, r] : *m) {
            // The record is copied out because the other stores also deliver it into a buffer of
            // the caller.
            rec = r;
            benchmark::DoNotOptimize(rec[0]);
            ++count;
        }
        if (count != n)
            state.SkipWithError("scan incomplete");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// --- SQLite :memory: ---------------------------------------------------------

struct Db {
    sqlite3* db = nullptr;
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* get = nullptr;
    sqlite3_stmt* scan = nullptr;
    // Each open of ":memory:" creates a separate database, so the databases of several sizes can
    // exist side by side. The table must be created before the statements are prepared, since
    // preparing looks up its columns.
    Db() {
        sqlite3_open(":memory:", &db);
        // WITHOUT ROWID stores the record in the primary key's own b-tree, so a look-up needs one
        // search and a scan in key order needs no sort.
        sqlite3_exec(db, "CREATE TABLE t(k TEXT PRIMARY KEY, r BLOB) WITHOUT ROWID", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2)", -1, &ins, nullptr);
        sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ?1", -1, &get, nullptr);
        sqlite3_prepare_v2(db, "SELECT r FROM t ORDER BY k", -1, &scan, nullptr);
    }
    ~Db() {
        // The statements go before the connection: sqlite3_close refuses to close while any are
        // left. Finalizing a null statement does nothing.
        sqlite3_finalize(ins);
        sqlite3_finalize(get);
        sqlite3_finalize(scan);
        sqlite3_close(db);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    bool put(uint32_t key) {
        uint8_t rec[REC];
        make_rec(rec, key);
        // SQLITE_STATIC makes SQLite use rec without copying it. That holds because the step runs
        // before rec goes out of scope, and the next put binds both parameters again before
        // stepping.
        sqlite3_bind_text(ins, 1, reinterpret_cast<const char*>(rec), 8, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, rec, REC, SQLITE_STATIC);
        bool ok = sqlite3_step(ins) == SQLITE_DONE;
        // A statement must be reset before it can be bound again, so this happens after a failed
        // step too.
        sqlite3_reset(ins);
        return ok;
    }
    // One transaction around all inserts avoids a commit per record. Both put and COMMIT stand to
    // the left of &&, so they still run after an earlier failure: the remaining keys are tried and
    // the transaction is ended.
    bool put_all(const std::vector<uint32_t>& keys) {
        bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (uint32_t k : keys)
            ok = put(k) && ok;
        return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    }
};

void BM_SqliteInsert(benchmark::State& state, uint32_t n, bool random) {
    std::vector<uint32_t> keys = shuffled(n);
    if (!random)
        std::sort(keys.begin(), keys.end());
    std::unique_ptr<Db> db;
    for (auto _ : state) {
        state.PauseTiming();
        db.reset();
        db = std::make_unique<Db>();
        state.ResumeTiming();
        // BEGIN and COMMIT are inside the measured time; opening the database and preparing its
        // statements are not.
        if (!db->put_all(keys))
            state.SkipWithError("insert failed");
    }
    db.reset();
    state.SetItemsProcessed(state.iterations() * n);
}

Db* db_loaded(uint32_t n) {
    // Kept for the whole process and shared by BM_SqliteLookup and BM_SqliteReadNext, whose
    // statements belong to the Db object.
    static std::vector<std::pair<uint32_t, Db*>> dbs;
    for (auto& [size, d] : dbs)
        if (size == n)
            return d;
    auto* d = new Db;
    d->put_all(shuffled(n));
    dbs.emplace_back(n, d);
    return d;
}

void BM_SqliteLookup(benchmark::State& state, uint32_t n) {
    Db* d = db_loaded(n);
    std::mt19937 rng(7);
    uint8_t key[REC];
    uint8_t rec[REC] = {};
    for (auto _ : state) {
        make_rec(key, static_cast<uint32_t>(rng() % n));
        sqlite3_bind_text(d->get, 1, reinterpret_cast<const char*>(key), 8, SQLITE_STATIC);
        if (sqlite3_step(d->get) != SQLITE_ROW)
            state.SkipWithError("look-up failed");
        else
            std::memcpy(rec, sqlite3_column_blob(d->get, 0), REC);
        // Must follow the memcpy above, because the pointer from sqlite3_column_blob is no longer
        // valid once the statement is reset.
        sqlite3_reset(d->get);
        benchmark::DoNotOptimize(rec[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteReadNext(benchmark::State& state, uint32_t n) {
    Db* d = db_loaded(n);
    uint8_t rec[REC] = {};
    for (auto _ : state) {
        uint32_t count = 0;
        while (sqlite3_step(d->scan) == SQLITE_ROW) {
            std::memcpy(rec, sqlite3_column_blob(d->scan, 0), REC);
            benchmark::DoNotOptimize(rec[0]);
            ++count;
        }
        // Rewinds the statement so that the next iteration scans from the first record again.
        sqlite3_reset(d->scan);
        if (count != n)
            state.SkipWithError("scan incomplete");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// --- the table of ratios -------------------------------------------------------

// Keeps microseconds per operation of every run (the median aggregate when
// there is one) and prints them side by side after the console output.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // May be called several times, with single runs and with aggregates. Failed runs, aggregates
    // other than the median and runs without a positive item rate leave no figure in the table.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median)
                continue;
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end() || it->second.value <= 0)
                continue;
            const std::string& name = r.run_name.function_name;
            Cell& c = cells_[name];
            // A median replaces whatever is stored, and a single run never replaces a median.
            // Without repetitions the plain run is what remains.
            if (median || !c.median) {
                // Seconds per item scaled to microseconds: 2,000,000 items per second give 0.5.
                c.us = 1e6 / it->second.value;
                c.median = median;
            }
            // cells_ sorts by name, so the order in which the benchmarks first reported is kept
            // separately for printing.
            if (std::find(order_.begin(), order_.end(), name) == order_.end())
                order_.push_back(name);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %9s %9s %9s %8s %8s\n", "work/records", "mm us", "map us", "sqlite us", "mm/map",
                    "mm/sqlite");
        std::vector<std::string> done;
        for (const std::string& name : order_) {
            // name is work/store/records
            auto a = name.find('/'), b = name.rfind('/');
            // For "Lookup/mm/10000" the slashes are at 6 and 9, giving work "Lookup" and records
            // "10000". A name with no slash or only one does not fit the table.
            if (a == std::string::npos || a == b)
                continue;
            std::string work = name.substr(0, a), records = name.substr(b + 1);
            std::string row = work + "/" + records;
            // Up to three names, one per store, lead to the same row; the first prints it and the
            // others are passed over.
            if (std::find(done.begin(), done.end(), row) != done.end())
                continue;
            done.push_back(row);
            // Answers -1 for a store that did not run, whether filtered out or never registered,
            // as with DeferredLoad, which exists only for mm. Such a cell prints as "-".
            auto us = [&](const char* store) {
                auto it = cells_.find(work + "/" + store + "/" + records);
                return it != cells_.end() ? it->second.us : -1.0;
            };
            double mm = us("mm"), map = us("map"), sql = us("sqlite");
            auto cell = [](double v) {
                char buf[16];
                if (v < 0)
                    std::snprintf(buf, sizeof buf, "%9s", "-");
                else
                    std::snprintf(buf, sizeof buf, "%9.3f", v);
                return std::string(buf);
            };
            auto ratio = [](double x, double y) {
                char buf[16];
                // Also keeps a zero time from being a divisor. With 0.5 for mm and 0.25 for map
                // the ratio is 2.00, so above 1 the memory file is the slower one.
                if (x < 0 || y <= 0)
                    std::snprintf(buf, sizeof buf, "%8s", "-");
                else
                    std::snprintf(buf, sizeof buf, "%8.2f", x / y);
                return std::string(buf);
            };
            std::printf("%-22s %s %s %s %s %s\n", row.c_str(), cell(mm).c_str(), cell(map).c_str(),
                        cell(sql).c_str(), ratio(mm, map).c_str(), ratio(mm, sql).c_str());
        }
        std::fflush(stdout);
    }

private:
    struct Cell {
        double us = 0;
        bool median = false;
    };
    std::map<std::string, Cell> cells_;
    std::vector<std::string> order_;
};

// The names must keep the form work/store/records, with the same work name across stores, because
// Finalize splits them to line up the rows.
void register_all() {
    using benchmark::RegisterBenchmark;
    for (uint32_t n : {10000u, 100000u, 1000000u}) {
        const std::string r = "/" + std::to_string(n);
        // Changes only the unit of the console lines; the final table is computed from the item
        // rate. The look-ups keep the library's default of nanoseconds.
        auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
        ms(RegisterBenchmark(("SequentialInsert/mm" + r).c_str(), BM_SequentialInsert, n));
        ms(RegisterBenchmark(("SequentialInsert/map" + r).c_str(), BM_MapInsert, n, false));
        ms(RegisterBenchmark(("SequentialInsert/sqlite" + r).c_str(), BM_SqliteInsert, n, false));
        ms(RegisterBenchmark(("RandomInsert/mm" + r).c_str(), BM_RandomInsert, n));
        ms(RegisterBenchmark(("RandomInsert/map" + r).c_str(), BM_MapInsert, n, true));
        ms(RegisterBenchmark(("RandomInsert/sqlite" + r).c_str(), BM_SqliteInsert, n, true));
        ms(RegisterBenchmark(("DeferredLoad/mm" + r).c_str(), BM_DeferredLoad, n));
        RegisterBenchmark(("Lookup/mm" + r).c_str(), BM_Lookup, n);
        RegisterBenchmark(("Lookup/map" + r).c_str(), BM_MapLookup, n);
        RegisterBenchmark(("Lookup/sqlite" + r).c_str(), BM_SqliteLookup, n);
        ms(RegisterBenchmark(("ReadNext/mm" + r).c_str(), BM_ReadNext, n));
        ms(RegisterBenchmark(("ReadNext/map" + r).c_str(), BM_MapReadNext, n));
        ms(RegisterBenchmark(("ReadNext/sqlite" + r).c_str(), BM_SqliteReadNext, n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "bench-mmfile";
    // The engine gets an argument list of its own, so it never sees the benchmark flags. It has to
    // start before any benchmark creates a File.
    static char* args[] = {name, nullptr};
    if (os_init(1, args) != 1) {
        std::fprintf(stderr, "bench-mmfile: the engine did not start\n");
        return 1;
    }
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistake and
    // ends the program before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
