// The file manager's table of calls into process execution, and the answers
// it gives until process execution fills it.
#include "files/fmproc.h"

#include "foundation/bytes.h"
#include "foundation/com.h"

namespace {

constexpr uint8_t no_invoc[INVOC_SIZE] = {};

void cannot_run(uint8_t* invoc) { put_u32(invoc, invoc_rec::status, TRAP_UNRESOLVED); }
void* no_event_code(const uint8_t*) { return nullptr; }
int no_query_fs(const fms_vec** vec) {
    *vec = nullptr;
    return 1;
}
int no_query(arb* a, strm*, fm_attach_desc*) {
    a->status = FM_ST_SYSTEM;
    return 0;
}
void no_query_files(uint32_t) {}
const uint8_t* no_identity(const char*, uint16_t, const char*, char*) { return nullptr; }

// Constant, so that the table holds these answers before any start-up code
// runs.
constexpr fm_proc_calls defaults{
    .invoc = no_invoc,
    .exec = cannot_run,
    .load_file_evt = no_event_code,
    .query_init = no_query_fs,
    .query_open = no_query,
    .query_clr_scope = no_query_files,
    .identity = no_identity,
};

}  // namespace

fm_proc_calls fm_proc_defaults() { return defaults; }

fm_proc_calls fm_proc = defaults;

void fm_proc_exec_trap(void* invoc) { fm_proc.exec(static_cast<uint8_t*>(invoc)); }
