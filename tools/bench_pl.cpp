// Benchmark of the module loader: the time to get a module from the EM
// cache and from its module file, side by side, with the ratio; and, with
// --use, the cost and the memory of long use.
//
//   build/bin/bench-pl [instruction records] [gets]
//   build/bin/bench-pl --use [invocations] [gets]
//
// The module is a Subroutine of a small installation made in a temporary
// directory: its instruction subfile holds the given number of 2024-byte
// records of END instructions (default 64), its constant subfile 256
// constants.  It is built once by a stand-in of the process compiler and
// saved; then it is got
// from the cache (the use count put back after each get) and from the
// module file (the cache emptied before each get), each the given number
// of times (default 200).  The compile road gets a second Subroutine whose
// statements (100 in event point 1, 2 in event point 6) are loaded as text
// and whose PROCESS record keeps no module, so that every get (the cache
// emptied before it) runs the process compiler.
//
// The demo Subroutine LOAD (demo/, installed beside sysdata/ as
// scripts/mkinstall does) is got the same three ways: compiled (the cache
// emptied and its module file removed before each get), from the module
// file its first compile kept, and from the cache; its rows are side by
// side with their own ratio to its cache hit.
//
// --use runs (default) 100000 invocations of the compiled Subroutine (from
// the cache, each a detached invocation whose control block is made and
// freed), then 10000 gets on each road (the cache; the module file, every
// module released before each get; a compile; a tenth as many compiles of
// LOAD), and prints at ten intervals the cost per invocation or get of
// that interval and what memory holds after it: the pools' bytes, blocks
// and pools, and the resident set.  A flat cost shows as a ratio near 1
// between the last interval and the first, the peer of each row.  Before
// them, the control blocks' handle table is measured beside the table as
// it was (a vector searched from its start, whose freed slots were never
// given again) on one sequence of handles: each step gives a new block a
// handle, asks for it and looks it up three times, and frees it.
//
// This is a measuring tool, not a test: nothing here is checked against a
// time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/handles.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/support/test_support.h"
#include "tools/bench_roads.h"

namespace {

int inst_records = 64;

arb* create_sub(fdb* f) {
    if (FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f->req == nullptr) {
        std::fprintf(stderr, "bench-pl: cannot create a subfile\n");
        std::exit(1);
    }
    return f->req;
}

void put(arb* a, std::vector<uint8_t> r, bool var) {
    a->rec = r.data();
    a->data_len = var ? static_cast<uint16_t>(r.size()) : 0;
    a->flags = 0;
    if (fm_write(a) != 1) {
        std::fprintf(stderr, "bench-pl: cannot write a subfile record\n");
        std::exit(1);
    }
    a->rec = nullptr;
}

bool build(pl_cmpl_blk* pc) {
    em* m = pc->module;
    fdb in;
    INIT_IN_FDB(&in);
    m->sub[EMS_INST] = create_sub(&in);
    // Records the loader accepts: every instruction an END.
    std::vector<uint8_t> rec(INST_REC_LEN, 0);
    for (std::size_t at = 0; at + 4 <= rec.size(); at += 4)
        put_u16(rec.data(), at, OP_END);
    for (int i = 0; i < inst_records; ++i)
        put(m->sub[EMS_INST], rec, false);
    fdb cn;
    INIT_EMCN_FDB(&cn);
    m->sub[EMS_CNST] = create_sub(&cn);
    for (int i = 0; i < 256; ++i)
        put(m->sub[EMS_CNST], std::vector<uint8_t>(static_cast<std::size_t>(8 + i % 64), 'c'), true);
    return true;
}

using bench_roads::compiler;
using bench_roads::compiles;
using bench_roads::counting;

void no_compile(const char* road) {
    if (compiles != 0) {
        std::fprintf(stderr, "bench-pl: %s: the module file was refused and compiled again\n", road);
        std::exit(1);
    }
}

const char* process_name = "BENCH SUB";
const char* ident_ap = "BEN";

void ident(pcb& p) {
    put_text(p.rec, pcb_rec::ap, ident_ap);
    put_text(p.rec, pcb_rec::ver, "01");
    p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
    put_text(p.rec, pcb_rec::name, process_name);
    put_text(p.rec, pcb_rec::lang, "");
    p.rec[pcb_rec::inv_type] = INV_DETACHED;
}

// One get of a fresh pcb; the module's use count is put back.
bool get_once() {
    pcb p;
    ident(p);
    em* m = static_cast<em*>(pl_get(&p, 0));
    if (m == nullptr) {
        std::fprintf(stderr, "bench-pl: %s: status %u\n", process_name, get_u32(p.rec, pcb_rec::status));
        return false;
    }
    put_u32(m->hdr, em_hdr::use_count, get_u32(m->hdr, em_hdr::use_count) - 1);
    return true;
}

template <class F>
double micros_per(int n, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (!f()) {
            std::fprintf(stderr, "bench-pl: a get failed\n");
            std::exit(1);
        }
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
}

// ---------------------------------------------------------------------------
// Long use.
// ---------------------------------------------------------------------------

// The resident set of the program in KB.
long rss_kb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"); f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One row of an interval: how many so far, the cost per call in the
// interval, and what memory holds after it.
void print_row(long done, double us) {
    int32_t bytes = 0, blocks = 0;
    MM_ALLOC_INFO(&bytes, &blocks, "0");
    std::printf("%10ld %12.2f %12d %8d %6u %9ld\n", done, us, static_cast<int>(bytes), static_cast<int>(blocks),
                mm_pool_count(), rss_kb());
}

// Runs f n times in ten intervals, a row after each; the ratio of the last
// interval's cost to the first's.
template <class F>
void intervals(const char* what, long n, F&& f) {
    std::printf("%s\n%10s %12s %12s %8s %6s %9s\n", what, "done", "us each", "pool bytes", "blocks", "pools",
                "RSS KB");
    const long step = std::max(1L, n / 10);
    double first = 0, last = 0;
    for (long done = 0; done < n;) {
        const long k = std::min(step, n - done);
        last = micros_per(static_cast<int>(k), f);
        if (done == 0)
            first = last;
        done += k;
        print_row(done, last);
    }
    std::printf("last / first interval: %.2f\n\n", last / first);
}

// The control blocks' table as it was: every handle asked is searched for
// from the start, and a freed block's slot is cleared but never given again.
struct linear_table {
    std::vector<void*> t;
    uint32_t handle(void* p) {
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] == p)
                return static_cast<uint32_t>(i + 1);
        t.push_back(p);
        return static_cast<uint32_t>(t.size());
    }
    void* at(uint32_t h) const { return h == 0 || h > t.size() ? nullptr : t[h - 1]; }
    void forget(void* p) {
        for (void*& slot : t)
            if (slot == p)
                slot = nullptr;
    }
};

// The one sequence of both tables: eight blocks live throughout (the
// session's processes), then per step a block of a ring of 64 gets a
// handle, is asked for it and looked up three times, and is freed.
void handle_tables(long n) {
    struct block {
        uint32_t handle = 0;
    };
    std::vector<block> ring(64), lasting(8);
    linear_table old_table;
    handle_table new_table;
    for (block& b : lasting) {
        old_table.handle(&b);
        new_table.handle_of(&b, b.handle, "bench");
    }
    long done_old = 0, done_new = 0;
    auto old_step = [&] {
        void* p = &ring[static_cast<std::size_t>(done_old++ % 64)];
        for (int i = 0; i < 3; ++i)
            if (old_table.at(old_table.handle(p)) != p)
                return false;
        old_table.forget(p);
        return true;
    };
    auto new_step = [&] {
        block& b = ring[static_cast<std::size_t>(done_new++ % 64)];
        for (int i = 0; i < 3; ++i)
            if (new_table.at(new_table.handle_of(&b, b.handle, "bench")) != &b)
                return false;
        new_table.forget(&b, b.handle);
        return true;
    };
    std::printf("handle table, %ld blocks made and freed\n%10s %14s %14s %10s %10s %10s\n", n, "done", "us each, old",
                "us each, now", "old / now", "old slots", "slots now");
    const long step = std::max(1L, n / 10);
    for (long done = 0; done < n;) {
        const long k = std::min(step, n - done);
        const double o = micros_per(static_cast<int>(k), old_step);
        const double w = micros_per(static_cast<int>(k), new_step);
        done += k;
        std::printf("%10ld %14.3f %14.3f %10.1f %10zu %10zu\n", done, o, w, o / w, old_table.t.size(),
                    new_table.slots());
    }
    std::printf("\n");
}

// One detached invocation of the compiled Subroutine; its end status must
// be the first one's.
uint32_t invocation_status = 0;
bool invoke_once() {
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    put_text(inv, invoc_rec::ap, 3, "BEN");
    put_text(inv, invoc_rec::ver, 2, "01");
    inv[invoc_rec::ptype] = PT_SUBROUTINE;
    put_text(inv, invoc_rec::name, 30, "BENCH CMPL");
    std::memcpy(com->cur_db, "BE1", 3);
    pi_exec(inv);
    const uint32_t st = get_u32(inv, invoc_rec::status);
    if (invocation_status == 0)
        invocation_status = st;
    return st == invocation_status && st != TRAP_CANCEL;
}

int use_run(long invocations, long gets, const std::string& em_dir) {
    bool (*compile)(pl_cmpl_blk*) = pl_pc_cmpl;  // the process compiler, set at start-up
    handle_tables(invocations);

    // The module of the big Subroutine's file road is built by the stand-in.
    pl_pc_cmpl = build;
    if (!get_once())
        return 1;
    pl_release_all();
    pl_pc_cmpl = compile;

    // The invocations find the module in the cache (its compile is done
    // before them, with no message on the status line).
    process_name = "BENCH CMPL";
    if (!get_once())
        return 1;
    intervals("invocations of BENCH CMPL (from the cache)", invocations, invoke_once);
    pl_release_all();
    process_name = "BENCH SUB";
    intervals("gets from the module file (BENCH SUB, every module released before each)", gets,
              [] { return pl_release_all() && get_once(); });
    process_name = "BENCH CMPL";
    intervals("gets from the cache (BENCH CMPL)", gets, get_once);
    intervals("gets by a compile (BENCH CMPL, every module released before each)", gets,
              [] { return pl_release_all() && get_once(); });
    pl_release_all();
    ident_ap = "DEM";
    process_name = "LOAD";
    intervals("gets by a compile of the demo's LOAD (its module file removed before each)", std::max(1L, gets / 10),
              [&em_dir] { return bench_roads::drop_modules(em_dir) && get_once(); });
    pl_release_all();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool use = argc > 1 && std::strcmp(argv[1], "--use") == 0;
    if (use) {
        --argc;
        ++argv;
    }
    if (!use && argc > 1)
        inst_records = std::max(1, std::atoi(argv[1]));
    const int gets = argc > 2 ? std::max(1, std::atoi(argv[2])) : use ? 10000 : 200;
    const long invocations = use && argc > 1 ? std::max(1L, std::atol(argv[1])) : 100000;

    vt::TempDir src, inst;
    // The installation's texts by their path below sysdata/; the demo's
    // records of a system file are added to that file (without the demo's
    // own "file" line), its other texts are its own.
    std::map<std::string, std::string> texts;
    const std::filesystem::path sys = vt::source_path("sysdata"), demo = vt::source_path("demo");
    for (auto& e : std::filesystem::recursive_directory_iterator(sys))
        if (e.is_regular_file())
            texts[std::filesystem::relative(e.path(), sys).string()] = vt::read_file(e.path().string());
    for (auto& e : std::filesystem::recursive_directory_iterator(demo)) {
        if (!e.is_regular_file())
            continue;
        const std::string rel = std::filesystem::relative(e.path(), demo).string();
        std::string text = vt::read_file(e.path().string());
        if (texts.count(rel) != 0) {
            std::size_t line = text.rfind("file ", 0) == 0 ? 0 : text.find("\nfile ");
            if (line != std::string::npos && line != 0)
                ++line;
            const std::size_t after = line == std::string::npos ? std::string::npos : text.find('\n', line);
            texts[rel] += "\n" + (after == std::string::npos ? std::string() : text.substr(after + 1));
        } else {
            texts["demo/" + rel] = text;
        }
    }
    texts["0SA/APPL.rec"] += "\nrecord\nap BEN\nver 01\n";
    texts["0SA/DATABASE.rec"] += "\nrecord\ndb BE1\nap BEN\nver 01\n";
    texts["0SA/SYSDIR.rec"] += "\nrecord\nap BEN\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"
                               "record\nap BEN\nver 01\nname STMT\nfms_no 1\nverify 0\n";
    texts["PROCESS_BEN.rec"] = "file PROCESS BEN 01\nrecord\nptype 6\nname \"BENCH SUB\"\nkeep 1\nstamp_day 9100\n"
                               "stamp_hund 1\nmod1 1\nmod2 2\n"
                               "record\nptype 6\nname \"BENCH CMPL\"\nkeep 0\nstamp_day 9101\n"
                               "stamp_hund 1\nmod1 1\nmod2 2\n";
    std::string stmts = "application BEN 01\nevent 6 \"BENCH CMPL\" 1\n";
    for (int i = 0; i < 50; ++i)
        stmts += "      *        A COMMENT\n      END\n";
    stmts += "event 6 \"BENCH CMPL\" 6\n      EXIT\n      END\n";
    texts["STMT_BEN.stmt"] = stmts;
    vt::RunOptions o;
    o.args = {"--compile", inst.path()};
    int n = 0;
    for (const auto& [name, text] : texts) {
        // Each text in a directory of its own, under its own file name.
        const std::string dir = src.file(std::to_string(++n));
        std::filesystem::create_directory(dir);
        const std::string file = dir + "/" + std::filesystem::path(name).filename().string();
        vt::write_file(file, text);
        o.args.push_back(file);
    }
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    if (r.exit_code != 0) {
        std::fprintf(stderr, "bench-pl: cannot make the installation:\n%s%s", r.out.c_str(), r.err.c_str());
        return 1;
    }
    vt::ScopedEnv path("VORNPATH", inst.path());
    vt::engine_init();
    pi_init();
    ii_init();
    pl_init();
    pc_init();
    if (use)
        return use_run(invocations, gets, inst.path() + "/01/DEM/Em");
    bool (*compile)(pl_cmpl_blk*) = pl_pc_cmpl;  // the process compiler, set at start-up
    pl_pc_cmpl = counting;
    compiler = build;

    if (!get_once()) {
        std::fprintf(stderr, "bench-pl: the module cannot be built\n");
        return 1;
    }
    const double cache = micros_per(gets, get_once);
    compiles = 0;
    const double file = micros_per(gets, [] { return pl_release_all() && get_once(); });
    no_compile("module file");
    pl_release_all();
    compiler = compile;
    process_name = "BENCH CMPL";
    const double cmpl = micros_per(gets, [] { return pl_release_all() && get_once(); });
    pl_release_all();

    // LOAD of the demo: compiled, from its module file, from the cache.
    ident_ap = "DEM";
    process_name = "LOAD";
    const std::string em_dir = inst.path() + "/01/DEM/Em";
    const double load_cmpl = micros_per(gets, [&em_dir] { return bench_roads::drop_modules(em_dir) && get_once(); });
    compiles = 0;
    const double load_file = micros_per(gets, [] { return pl_release_all() && get_once(); });
    no_compile("LOAD from its module file");
    const double load_cache = micros_per(gets, get_once);
    pl_release_all();

    std::printf("module: %d instruction records of 2024 bytes, 256 constants; %d gets each\n", inst_records, gets);
    std::printf("%-14s %12s %10s\n", "road", "us per get", "ratio");
    std::printf("%-14s %12.2f %10s\n", "EM cache", cache, "1.00");
    std::printf("%-14s %12.2f %10.2f\n", "module file", file, file / cache);
    std::printf("%-14s %12.2f %10.2f   (102 statements, 2 event points)\n", "compile", cmpl, cmpl / cache);
    std::printf("demo Subroutine LOAD of DEM\n");
    std::printf("%-14s %12.2f %10s\n", "EM cache", load_cache, "1.00");
    std::printf("%-14s %12.2f %10.2f\n", "module file", load_file, load_file / load_cache);
    std::printf("%-14s %12.2f %10.2f\n", "compile", load_cmpl, load_cmpl / load_cache);
    return 0;
}
