// The compile's error file for tests that compile processes: an in-memory
// file of error records at the session scope, as the start-up makes it;
// the start and stop of the interpreter, loader and compiler around it.
#pragma once

#include <string>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pl.h"

namespace vtc {

// Creates the file and returns its open request (null when it cannot be
// made); the caller closes it with fm__close.
inline arb* open_compile_errors() {
    fdb f;
    INIT_IN_FDB(&f);
    f.rec_len = cmpl_err_rec::size;
    f.db[1] = 'C';
    f.db[2] = 'E';
    f.scope = 0;
    return FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) == 1 ? f.req : nullptr;
}

// Starts the interpreter, the loader and the compiler, and makes the error
// file the compiler writes to; null when it cannot be made.
inline arb* start_compiling() {
    ii_init();
    pl_init();
    pc_init();
    cmpl_err_arb = open_compile_errors();
    return cmpl_err_arb;
}

// Undoes start_compiling: the loader's modules released, the error file
// closed and forgotten.
inline void stop_compiling(arb*& errs) {
    pl_release_all();
    cmpl_err_arb = nullptr;
    if (errs != nullptr)
        fm__close(errs);
    errs = nullptr;
}

// The message numbers of the error records in errs, each followed by a
// blank ("" when errs is null).
inline std::string error_numbers(arb* errs) {
    std::string out;
    if (errs == nullptr)
        return out;
    std::vector<uint8_t> r(cmpl_err_rec::size, 0);
    errs->rec = r.data();
    errs->key_no = 0;
    errs->key_end = nullptr;
    errs->flags = AF_FIRST;
    if (fm_start(errs))
        for (;;) {
            errs->rec = r.data();
            errs->flags = 0;
            if (!fm_rdnxt(errs))
                break;
            out += std::to_string(get_u32(r.data(), cmpl_err_rec::msg)) + " ";
        }
    return out;
}

}  // namespace vtc
