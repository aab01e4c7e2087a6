// Fuzz target: the demo Subroutine LOAD run from a damaged module file.
// The installation (scripts/mkinstall: the system applications and the demo
// application) is made once in the work directory and LOAD run once there,
// which compiles it and keeps its module file.  Each input changes bytes of
// that module file's records, writes it back, and runs LOAD again: the
// loader reads the damaged file and either refuses it (LOAD is then
// compiled again) or runs what it accepted.
//
// The input: changes of five bytes each, the record (u16, low first, taken
// modulo the record count), the offset in it (u16, modulo the record's
// length) and a byte that is added to the one there; at most eight.  The
// constants are left alone: their values are the program's data (a loop's
// bound changed is a longer run, not a damaged module).  The data files are
// put back as the first run left them before every run.  A changed jump can
// make LOAD loop for ever, as its module then says: scripts/fuzz.sh runs
// this target in fork mode, where such a timeout is not a failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

bool is_constant(std::size_t rec) {
    const vt::module_layout::block* c = layout.of(EMS_CNST);
    return c != nullptr && rec > c->count_at && rec <= c->count_at + c->count;
}

// Runs LOAD detached in database DM1, as the engine program runs the
// process it was started with.
void run_load() {
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    std::memcpy(inv + invoc_rec::ap, AP, 3);
    std::memcpy(inv + invoc_rec::ver, VER, 2);
    inv[invoc_rec::ptype] = PT_SUBROUTINE;
    put_text(inv, invoc_rec::name, 30, "LOAD");
    inv[invoc_rec::inv_type] = INV_DETACHED;
    std::memcpy(com->cur_db, "DM1", 3);
    os_trap(TRAP_KIND_PROCESS, pi_exec_trap, inv, nullptr);
    // The cache is emptied, so that the next run reads the module file.
    pl_release_all();
}

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "demo_module_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The installation in the work directory, which the engine takes for
    // its VORNPATH.
    const std::string cmd = "VORN_LOAD='" VORN_BIN_DIR "/vorn-load' bash '" VORN_SOURCE_DIR "/scripts/mkinstall' '" +
                            fz::work_dir() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        give_up("scripts/mkinstall failed");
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
    std::error_code ec;
    std::filesystem::remove_all(data_dir(), ec);
    std::filesystem::copy(data_copy(), data_dir(), std::filesystem::copy_options::recursive, ec);
    run_load();
    fz::restore_env();
    return 0;
}
