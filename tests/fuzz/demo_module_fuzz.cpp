// Fuzz target: the demo Subroutine LOAD run from a damaged module file.
// The installation (scripts/mkinstall: the system applications and the demo
// application) is made once in the work directory and LOAD run once there,
// which compiles it and keeps its module file.  Each input changes bytes of
// that module file's records, writes it back, and runs LOAD again: the
// loader reads the damaged file and either refuses it (LOAD is then
// compiled again) or runs what it accepted.
//
// A refusal is a sound end, and a cheap one to check whole: LOAD compiled
// again keeps the module file as it was and leaves the data files as a run
// from the sound module does (taken once at the start); anything else
// stops the fuzzer.  A module the loader takes may do other things than
// LOAD does (a changed comparison, a changed jump), so its run is held to
// the sanitizers only.  The counts of both ends are shown when the process
// ends (show_counts).
//
// The input: changes of five bytes each, the record (u16, low first, taken
// modulo the record count), the offset in it (u16, modulo the record's
// length) and a byte that is added to the one there; at most eight.  The
// constants are left alone: their values are the program's data (a loop's
// bound changed is a longer run, not a damaged module).  The data files are
// put back as the first run left them before every run.  A changed jump can
// make LOAD loop for ever, as its module then says: scripts/fuzz.sh runs
// this target in fork mode, where such a timeout is not a failure.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/module_file.h"

namespace {

constexpr std::size_t CHANGE = 5;
constexpr std::size_t MAX_CHANGES = 8;
constexpr char AP[] = "DEM", VER[] = "01";

uint8_t stamp[8] = {};
std::vector<std::string> pristine;
vt::module_layout layout;
const std::string& data_dir() {
    static const std::string d = fz::work_dir() + "/DM1";
    return d;
}
const std::string& data_copy() {
    static const std::string d = fz::work_dir() + "/DM1.first";
    return d;
}

// The loader's verification log, and how much of it the runs before read.
const std::string& vfy_log() {
    static const std::string f = fz::work_file("vfy.log");
    return f;
}
std::uintmax_t vfy_seen = 0;
// The data files a run from the sound module leaves: name and bytes.
std::map<std::string, std::string> golden;
std::size_t refused = 0, taken = 0;

bool is_constant(std::size_t rec) {
    const vt::module_layout::block* c = layout.of(EMS_CNST);
    return c != nullptr && rec > c->count_at && rec <= c->count_at + c->count;
}

// Runs LOAD detached in database DM1, as the engine program runs the
// process it was started with.
uint32_t run_load() {
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    std::memcpy(inv + invoc_rec::ap, AP, 3);
    std::memcpy(inv + invoc_rec::ver, VER, 2);
    inv[invoc_rec::ptype] = PT_SUBROUTINE;
    put_text(inv, invoc_rec::name, 30, "LOAD");
    inv[invoc_rec::inv_type] = INV_DETACHED;
    std::memcpy(com->cur_db, "DM1", 3);
    const uint32_t st = os_trap(TRAP_KIND_PROCESS, pi_exec_trap, inv, nullptr);
    // The cache is emptied, so that the next run reads the module file.
    pl_release_all();
    return st;
}

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "demo_module_fuzz: %s\n", what);
    std::abort();
}

// Puts DM1's data back as the first run left them.
void restore_data() {
    std::error_code ec;
    std::filesystem::remove_all(data_dir(), ec);
    std::filesystem::copy(data_copy(), data_dir(), std::filesystem::copy_options::recursive, ec);
}

// The files under DM1, by their path there, with their bytes.
std::map<std::string, std::string> data_files() {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data_dir()))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), data_dir()).string()] = fz::file_bytes(e.path().string());
    return out;
}

// What the verification log got since the last look.
std::string vfy_news() {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(vfy_log(), ec);
    if (ec || size <= vfy_seen)
        return {};
    const std::string all = fz::file_bytes(vfy_log());
    std::string out = all.substr(std::min<std::size_t>(vfy_seen, all.size()));
    vfy_seen = size;
    return out;
}

// The counts of this process's runs, on its standard error and added to
// demo_module_counts in TMPDIR (the fuzzer may close standard error, and in
// fork mode each of its processes adds a line).
void show_counts() {
    char line[160];
    std::snprintf(line, sizeof line, "demo_module_fuzz: %zu runs: %zu refused and compiled again, %zu taken\n",
                  refused + taken, refused, taken);
    std::fputs(line, stderr);
    const char* tmp = std::getenv("TMPDIR");
    if (FILE* f = std::fopen((std::string(tmp != nullptr ? tmp : "/tmp") + "/demo_module_counts").c_str(), "a")) {
        std::fputs(line, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The installation in the work directory, which the engine takes for
    // its VORNPATH.
    const std::string cmd = "VORN_LOAD='" VORN_BIN_DIR "/vorn-load' bash '" VORN_SOURCE_DIR "/scripts/mkinstall' '" +
                            fz::work_dir() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        give_up("scripts/mkinstall failed");
    // The loader's refusals go to the verification log (set before the
    // environment is kept, so that every run has it).
    setenv("VORN_DBG_VFY", vfy_log().c_str(), 1);
    fz::engine_start();
    pi_init();
    if (!la_slct("00", com->sess_scope))
        give_up("the system administration files cannot be opened");
    pc_init();
    pl_init();
    ii_init();
    run_load();
    uint8_t proc[proc_rec::size];
    char name[30];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "LOAD", 4);
    if (pl_read_dproc(AP, VER, PT_SUBROUTINE, name, proc) != 0)
        give_up("LOAD has no PROCESS record");
    std::memcpy(stamp, proc + proc_rec::stamp_day, 8);
    pristine = vt::read_module_file(AP, VER, stamp);
    layout = vt::layout_of(pristine);
    if (!layout.ok)
        give_up("LOAD was not compiled and kept");
    std::filesystem::copy(data_dir(), data_copy(), std::filesystem::copy_options::recursive);
    // A run from the sound module file: the data files every refused run
    // must leave.
    if (run_load() != 1 || vt::read_module_file(AP, VER, stamp) != pristine)
        give_up("LOAD does not run from its own module file");
    golden = data_files();
    restore_data();
    if (vfy_news().find(" - BAD MODULE (") != std::string::npos)
        give_up("the sound module file is refused");
    std::atexit(show_counts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> recs = pristine;
    for (std::size_t i = 0; i + CHANGE <= size && i < MAX_CHANGES * CHANGE; i += CHANGE) {
        const std::size_t at = get_u16(data, i) % recs.size();
        std::string& r = recs[at];
        if (r.empty() || is_constant(at))
            continue;
        char& c = r[get_u16(data, i + 2) % r.size()];
        c = static_cast<char>(c + data[i + 4]);
    }
    if (!vt::write_module_file(AP, VER, stamp, recs))
        give_up("the module file cannot be written");
    restore_data();
    const uint32_t st = run_load();
    fz::restore_env();
    if (vfy_news().find(" - BAD MODULE (") == std::string::npos) {
        ++taken;
        return 0;
    }
    ++refused;
    if (st != 1)
        give_up("LOAD compiled again after a refusal did not run through");
    if (vt::read_module_file(AP, VER, stamp) != pristine)
        give_up("LOAD compiled again after a refusal is not the module it was");
    if (data_files() != golden)
        give_up("LOAD compiled again after a refusal left other data files");
    return 0;
}
