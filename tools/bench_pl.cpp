// Benchmark of the module loader: the time to get a module from the EM
// cache and from its module file, side by side, with the ratio.
//
//   build/bin/bench-pl [instruction records] [gets]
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
// This is a measuring tool, not a test: nothing here is checked against a
// time.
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
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/support/test_support.h"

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

// The compiler behind the loader, counted: a get from the module file that
// compiles measures the wrong road.
bool (*compiler)(pl_cmpl_blk*) = nullptr;
int compiles = 0;
bool counting(pl_cmpl_blk* pc) {
    ++compiles;
    return compiler(pc);
}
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1)
        inst_records = std::max(1, std::atoi(argv[1]));
    const int gets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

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
    const double load_cmpl = micros_per(gets, [&em_dir] {
        pl_release_all();
        std::error_code ec;
        std::filesystem::remove_all(em_dir, ec);
        return get_once();
    });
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
