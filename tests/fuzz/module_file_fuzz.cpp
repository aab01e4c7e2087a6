// Fuzz target: the module file as the module loader reads it back.  The
// input is written record by record as the module file of one Subroutine,
// then the loader reads it (header, the first four blocks, the
// verification, the other blocks, the address table, the image rows) and
// relocates what it accepted.
//
// The input: records, each its length in two bytes (low first) and its
// bytes; a length beyond the input takes what is left.  The seeds are
// module files written by pl_put (made by fuzz-seed-module).
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/module_file.h"

namespace {

constexpr uint32_t EM_OPEN = OF_NO_SYSDIR | OF_NO_STRUCT;
constexpr std::size_t MAX_REC = 32767;

std::vector<std::string_view> records(const uint8_t* data, std::size_t size) {
    std::vector<std::string_view> out;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    while (in.size() >= 2) {
        const std::size_t n = get_u16(reinterpret_cast<const uint8_t*>(in.data()), 0);
        in.remove_prefix(2);
        const std::string_view r = in.substr(0, std::min(n, MAX_REC));
        in.remove_prefix(r.size());
        out.push_back(r);
    }
    return out;
}

struct run_arg {
    const std::vector<std::string_view>* recs;
};

void load(void* arg) {
    const auto* ra = static_cast<run_arg*>(arg);
    uint8_t stamp[8];
    put_u32(stamp, 0, mf::STAMP_DAY);
    put_u32(stamp, 4, mf::STAMP_HUND);
    fdb f;
    pl_em_fdb(&f, mf::AP, mf::VER, stamp, "   ", 3);
    FM_SCRATCH(&f, EM_OPEN);
    pl_em_fdb(&f, mf::AP, mf::VER, stamp, "   ", 3);
    if (FM_CREATE(&f, com->sess_scope, 0, EM_OPEN | OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr)
        return;
    arb* a = f.req;
    std::vector<uint8_t> buf;
    for (std::string_view r : *ra->recs) {
        // The file manager reads a variable-length record's buffer up to
        // the file's record length.
        buf.assign(MAX_REC, 0);
        std::memcpy(buf.data(), r.data(), r.size());
        a->rec = buf.data();
        a->data_len = static_cast<uint16_t>(r.size());
        a->flags = 0;
        if (fm_write(a) != 1)
            break;
    }
    a->rec = nullptr;
    FM_CLOSE(a, 0);

    uint8_t proc[proc_rec::size];
    mf::proc_record(proc);
    pcb p;
    put_text(p.rec, pcb_rec::ap, mf::AP);
    put_text(p.rec, pcb_rec::ver, mf::VER);
    p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
    put_text(p.rec, pcb_rec::name, mf::NAME);
    put_text(p.rec, pcb_rec::lang, "");
    p.rec[pcb_rec::inv_type] = INV_DETACHED;
    if (!pl_load_em(proc, &p) || p.module == nullptr)
        return;
    em* m = p.module;
    pl_rloc(&p);
    put_u32(m->hdr, em_hdr::use_count, 0);
    p.module = nullptr;
    pl_discard(m, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    pl_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> recs = records(data, size);
    run_arg ra{&recs};
    os_trap(TRAP_KIND_PLAIN, load, &ra, nullptr);
    fz::clear_work_dir();
    fz::restore_env();
    return 0;
}
