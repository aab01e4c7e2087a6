// The compile's error file for tests that compile processes: an in-memory
// file of error records at the session scope, as the start-up makes it.
#pragma once

#include "compiler/pc.h"
#include "files/fm.h"
#include "foundation/com.h"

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

}  // namespace vtc
