// The identity routines of the runtime library: the application, version,
// name and type of the process that invoked the one executing the CALL
// (typically a Subroutine of a system application asking about its
// caller).  Each answers 0 when the calling process has no invoker.
#include "runtime/rt.h"

#include <cstring>

#include "foundation/bytes.h"
#include "interp/ii.h"
#include "process/pi.h"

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

}  // namespace

int RT_GET_AP(pcb* p, uint8_t* ap) { return copy_out(p, ap, pcb_rec::ap); }
int RT_GET_VER(pcb* p, uint8_t* ver) { return copy_out(p, ver, pcb_rec::ver); }
int RT_GET_PROC_NAM(pcb* p, uint8_t* name) { return copy_out(p, name, pcb_rec::name); }
int RT_GET_PROC_TYPE(pcb* p, uint8_t* type) { return copy_out(p, type, Field{pcb_rec::ptype, 1}); }
