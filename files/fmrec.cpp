// Record operations of the file manager.
//
// Placeholder: no request is open yet (see fmfi.cpp), so every operation
// answers "no current stream" (200480).
#include "files/fm.h"

namespace {
int no_stream(arb* a) {
    a->status = FM_ST_NO_STREAM;
    return 0;
}
}  // namespace

int fm_read(arb* a) { return no_stream(a); }
int fm_rdnxt(arb* a) { return no_stream(a); }
int fm_start(arb* a) { return no_stream(a); }
int fm_write(arb* a) { return no_stream(a); }
int fm_rewrite(arb* a) { return no_stream(a); }
int fm_del(arb* a) { return no_stream(a); }
int fm_release(arb* a) { return no_stream(a); }
