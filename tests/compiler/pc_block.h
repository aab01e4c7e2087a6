// A compile block over a runner's module for the compile tests that call
// the compile's steps one by one: the block as the compile driver starts
// it, the installation's design files a test fills, and what a test gives
// back when it ends (the design files the compile opened, its data-area
// array).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace vtc {

// A PROCESS record of this type and name, blank elsewhere.
inline std::vector<uint8_t> process_record(uint8_t ptype, const char* name) {
    std::vector<uint8_t> proc(proc_rec::size, ' ');
    proc[proc_rec::ptype] = ptype;
    put_text(proc.data(), proc_rec::name.off, proc_rec::name.len, name);
    return proc;
}

// Starts pc afresh over the PROCESS record proc: application ap, version
// 01, English, compiling into module m of process p.
inline void start_block(pc_blk& pc, uint8_t* proc, const char* ap, em* m, pcb* p) {
    pc = pc_blk{};
    pc.proc = proc;
    pc.module = m;
    pc.p = p;
    std::memcpy(pc.ap, ap, 3);
    std::memcpy(pc.ver, "01", 2);
    std::memcpy(pc.lang, "ENG", 3);
}

// Closes the design files the compile opened for its applications, so
// that the next test makes them afresh.
inline void close_design_files(pc_blk& pc) {
    for (pc_cap* c = pc.caps; c != nullptr; c = c->next)
        for (arb*& d : c->dict)
            if (d != nullptr) {
                FM_CLOSE(d, 0);
                d = nullptr;
            }
}

// Ends a test's compile: the compile's areas are loaded and its area
// array, which the runner's module does not own, is freed.
inline void end_block(pc_blk& pc, em* m) {
    pc_load_dlf(&pc);
    delete[] m->area_desc;
    m->area_desc = nullptr;
}

// Runs a compile step one level deeper; its jump status, 1 when none.
template <class F>
uint32_t step(F f) {
    return vt::run_level(TRAP_KIND_PLAIN, f);
}

using DesignInit = void (*)(fdb*, fdb_keys*, const char*, const char*);

// Opens the installation's design file of application ap (version 01)
// that init describes, made when there is none, and empties it (a test run
// again finds its own records of the run before there): its request, or
// null with a failure of the test.
inline arb* empty_design_file(DesignInit init, const char* ap, fdb& f, fdb_keys& k) {
    init(&f, &k, ap, "01");
    if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 15, 15) != 1 &&
        FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15) != 1) {
        ADD_FAILURE() << "design file not made: " << f.status;
        return nullptr;
    }
    if (fm_del_all(f.req) != 1) {
        ADD_FAILURE() << "design file not emptied: " << f.req->status;
        FM_CLOSE(f.req, 0);
        return nullptr;
    }
    return f.req;
}

}  // namespace vtc
