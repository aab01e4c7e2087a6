// The runtime subroutine library: its start-up, the work files it owns
// (the ERROR DISPLAY file and the compile-error file), the invocation of
// the system process that shows compile errors, and the descriptors of its
// work files.
//
// The RT_ routines are reached by name through the interpreter's
// named-routine table.  Their families are not built yet: each entry there
// answers failure (F), which is what a routine that cannot do its work
// answers.  Tracing is never on until RT_START_TRACE exists, so rt_trace
// writes nothing.
#include "runtime/rt.h"

#include <cstring>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "process/pi.h"

// Defined by the process compiler, which appends to it.
extern arb* cmpl_err_arb;

arb* rt_trace_arb = nullptr;
uint8_t cmpl_err_invoc[INVOC_SIZE] = {};
uint16_t rt_browse_word = 0;
uint32_t rt_browse_long = 0;

namespace {

constexpr const char* MODULE = "RT";

arb* err_dspl_arb = nullptr;
bool cgi_read = false;

// Record lengths and keys of the library's work files.
constexpr uint16_t CMPL_ERR_LEN = 1128;
constexpr uint16_t SCAN_CTL_LEN = 208;
constexpr key_text::keys CMPL_ERR_KEYS =
    key_text::parse("0: 1:0:3:a 2:3:2:a 3:5:1:b 4:6:30:a 5:36:4:b", CMPL_ERR_LEN, key_text::header::dups_letter);
constexpr key_text::keys SCAN_CTL_KEYS = key_text::parse("0: 1:0:2:b", SCAN_CTL_LEN, key_text::header::dups_letter);
static_assert(CMPL_ERR_KEYS.ok && SCAN_CTL_KEYS.ok, "a key text of the runtime library's work files is malformed");

arb* create_session(fdb* f, const char* fail_text) {
    f->scope = 0;
    if (FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f->req == nullptr) {
        checkstat(f->status, fail_text, MODULE, __LINE__);
        return nullptr;
    }
    return f->req;
}

}  // namespace

void INIT_CMPL_ERR_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_MEMORY, CMPL_ERR_LEN, 0, key_text::build(CMPL_ERR_KEYS, k), CMPL_ERR_KEYS.count);
    INIT_LA_PATH(f, "00", "CMPLERR ", 1);
}

void INIT_SCAN_CTL_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_MEMORY, SCAN_CTL_LEN, 0, key_text::build(SCAN_CTL_KEYS, k), SCAN_CTL_KEYS.count);
    INIT_UNIQUE_PATH(f, "RT", "SC", 1);
}

void rt_init() {
    rt_trace_arb = nullptr;
    fdb e;
    INIT_ERR_FDB(&e);
    err_dspl_arb = create_session(&e, "can't create ERROR DISPLAY file");
    fdb c;
    fdb_keys ck;
    INIT_CMPL_ERR_FDB(&c, &ck);
    cmpl_err_arb = create_session(&c, "can't create CMPL_ERR file");
    std::memcpy(cmpl_err_invoc, pi_invoc, INVOC_SIZE);
    std::memcpy(cmpl_err_invoc + invoc_rec::ap, "0LA", 3);
    std::memcpy(cmpl_err_invoc + invoc_rec::ver, "00", 2);
    cmpl_err_invoc[invoc_rec::ptype] = PT_INPUT;
    put_text(cmpl_err_invoc, invoc_rec::name, 30, "EM BUILD ERRORS");
    cmpl_err_invoc[invoc_rec::inv_type] = 2;
    cgi_read = false;
}

arb* rt_err_dspl_file() { return err_dspl_arb; }

long rt_get_addr(long value, long* out) {
    if (out != nullptr)
        *out = value;
    return value;
}

int rt_trace(uint32_t, uint32_t, uint32_t, void*, void*) { return 0; }
