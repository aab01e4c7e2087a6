// The identity routines of the runtime library: the application, version,
// name and type of the process that invoked the one executing the CALL
// (typically a Subroutine of a system application asking about its
// caller).  Each answers 0 when the calling process has no invoker.  And
// the selection of the calling process's current database.
#include "runtime/rt.h"

#include <cstdio>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/pidict.h"

namespace {

// The invoking process, or null.
const pcb* invoker(const pcb* p) { return p != nullptr ? p->parent : nullptr; }

// The bytes a routine may write at `out`: its full width, or less when a
// CALL passed a shorter field there (the argument's own length).
std::size_t room(const uint8_t* out, std::size_t width) {
    for (pif* e = ii_get_first_arg(); e != nullptr; e = ii_get_next_arg(e))
        if (e->value == out) {
            const uint32_t len = get_u32(e->rec, pif_rec::value_len);
            return len < width ? len : width;
        }
    return width;
}

// Copies a field of the invoker's control block into the caller's field.
int copy_out(const pcb* p, uint8_t* out, Field f) {
    const pcb* q = invoker(p);
    if (q == nullptr || out == nullptr)
        return 0;
    std::memcpy(out, q->rec + f.off, room(out, f.len));
    return 1;
}

constexpr const char* MODULE = "RTID";

// A routine called without the address it needs: a fault of the caller's
// code, reported as a system error.
int null_arg(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    return 0;
}

}  // namespace

int RT_GET_AP(pcb* p, uint8_t* ap) { return copy_out(p, ap, pcb_rec::ap); }
int RT_GET_VER(pcb* p, uint8_t* ver) { return copy_out(p, ver, pcb_rec::ver); }
int RT_GET_PROC_NAM(pcb* p, uint8_t* name) { return copy_out(p, name, pcb_rec::name); }
int RT_GET_PROC_TYPE(pcb* p, uint8_t* type) { return copy_out(p, type, Field{pcb_rec::ptype, 1}); }

int RT_SLCT_DB(pcb* p, const uint8_t* db) {
    if (p == nullptr)
        return null_arg("NULL pcb pointer", __LINE__);
    if (db == nullptr)
        return null_arg("NULL database ID pointer", __LINE__);
    // The id as the caller passed it: a shorter field is blank-padded.
    char id[3];
    std::memset(id, ' ', sizeof id);
    std::memcpy(id, db, room(db, sizeof id));
    if (pi_get_ddb(id) == nullptr)
        return 0;
    // A process without predefined fields has no current database to set.
    uint8_t* session = pdf_area(p, pdf::SESSION);
    if (session == nullptr)
        return 0;
    std::memcpy(session + pdf::cur_db.off, id, pdf::cur_db.len);
    return 1;
}
