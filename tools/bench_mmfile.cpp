// Benchmarks of the in-memory indexed files: sequential and random inserts,
// deferred bulk loads, exact look-ups and reading next, for 10^4 to 10^6
// records, through the file manager's record operations.
//
//   build/bin/bench-mmfile [--benchmark_filter=...]
//
// Random inserts shift the index entries behind the insertion place, so
// their cost grows with the file: they stop at 10^5 records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "files/fm.h"
#include "foundation/com.h"

namespace {

constexpr uint16_t REC = 32;

// A memory file with a unique 8-byte key at offset 0.
struct File {
    fdb f;
    kdb k;
    sdb s;
    arb* a = nullptr;
    File(uint32_t hint, const char* name) {
        init_sdb_func(&s, 1, 0, 8, 1, '+');
        INIT_KDB(&k, 0, '+', 0, &s, 1);
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, &k, 1);
        INIT_FILE_ID(&f, "   ", "BEN", "01", name, 1);
        if (FM_CREATE(&f, com->sess_scope, hint, OF_KEEP_OPEN, 15, 15) == 1)
            a = f.req;
    }
    ~File() {
        if (a != nullptr)
            FM_CLOSE(a, AF_DELETE_ON_CLOSE);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

void make_rec(uint8_t* rec, uint32_t key) {
    std::memset(rec, ' ', REC);
    char k[16];
    std::snprintf(k, sizeof k, "%08u", key);
    std::memcpy(rec, k, 8);
}

int write_key(arb* a, uint32_t key, uint32_t flags = 0) {
    uint8_t rec[REC];
    make_rec(rec, key);
    a->rec = rec;
    a->rec_len = REC;
    a->flags = flags;
    return fm_write(a);
}

std::vector<uint32_t> shuffled(uint32_t n) {
    std::vector<uint32_t> keys(n);
    std::iota(keys.begin(), keys.end(), 0u);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

void BM_SequentialInsert(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    std::unique_ptr<File> file;
    for (auto _ : state) {
        state.PauseTiming();
        file.reset();
        file = std::make_unique<File>(n, "SEQ     ");
        state.ResumeTiming();
        for (uint32_t i = 0; i < n; ++i)
            if (!write_key(file->a, i))
                state.SkipWithError("write failed");
    }
    file.reset();
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_RandomInsert(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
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
// first read.
void BM_DeferredLoad(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    std::vector<uint32_t> keys = shuffled(n);
    std::unique_ptr<File> file;
    for (auto _ : state) {
        state.PauseTiming();
        file.reset();
        file = std::make_unique<File>(n, "DEF     ");
        state.ResumeTiming();
        for (uint32_t k : keys)
            if (!write_key(file->a, k, AF_DEFER_INDEX))
                state.SkipWithError("write failed");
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
    static std::vector<std::pair<uint32_t, File*>> files;
    for (auto& [size, f] : files)
        if (size == n)
            return f;
    char name[16];
    std::snprintf(name, sizeof name, "L%07u", n);
    auto* f = new File(n, name);
    for (uint32_t k : shuffled(n))
        write_key(f->a, k, AF_DEFER_INDEX);
    // The first read builds the index.
    uint8_t rec[REC];
    f->a->rec = rec;
    f->a->rec_len = REC;
    f->a->key_no = 0;
    f->a->flags = AF_FIRST;
    fm_read(f->a);
    files.emplace_back(n, f);
    return f;
}

void BM_Lookup(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    File* f = loaded(n);
    std::mt19937 rng(7);
    uint8_t rec[REC];
    uint8_t key[REC];
    arb* a = f->a;
    for (auto _ : state) {
        make_rec(key, static_cast<uint32_t>(rng() % n));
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

void BM_ReadNext(benchmark::State& state) {
    const auto n = static_cast<uint32_t>(state.range(0));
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
        a->flags = 0;
        while (fm_rdnxt(a))
            ++count;
        if (count != n)
            state.SkipWithError("scan incomplete");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SequentialInsert)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeferredLoad)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_ReadNext)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "bench-mmfile";
    static char* args[] = {name, nullptr};
    if (os_init(1, args) != 1) {
        std::fprintf(stderr, "bench-mmfile: the engine did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
