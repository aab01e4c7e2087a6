// Process invocation.
//
// The invocation template is real.  Running a process needs executable
// modules, which do not exist yet: pi_exec ends every invocation with status
// 20 (target cannot be resolved), and the dictionary readers find no record.
#include <cstring>
#include <vector>

#include "files/fmproc.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "process/pi.h"

uint8_t pi_invoc[INVOC_SIZE];

void pi_register_calls() {
    fm_proc.invoc = pi_invoc;
    fm_proc.exec = pi_exec;
    fm_proc.load_file_evt = pl_get_file_evt;
    fm_proc.query_init = pb_init;
    fm_proc.query_open = pb_open;
    fm_proc.query_clr_scope = pb_clr_scope;
    mm_dump_modules = pl_dump_em;
}

void pi_init() {
    uint8_t* t = pi_invoc;
    std::memset(t, 0, INVOC_SIZE);
    std::memcpy(t + invoc_rec::ap, com->blanks, 3);
    std::memcpy(t + invoc_rec::ver, "00", 2);
    t[invoc_rec::ptype] = PT_MENU;
    std::memcpy(t + invoc_rec::name, com->blanks, 30);
    t[invoc_rec::inv_type] = INV_DETACHED;
    t[invoc_rec::runner] = 0;
    t[invoc_rec::start_mode] = 1;
    t[invoc_rec::cancel_opt] = 1;
    put_blanks(t, invoc_rec::mode_text);
    t[invoc_rec::byte_64] = 255;
    t[invoc_rec::key_no] = 255;
    put_blanks(t, invoc_rec::sel_ap);
    put_blanks(t, invoc_rec::sel_name);
    put_blanks(t, invoc_rec::text_125);
    // The argument stack starts with its bottom entry.
    ii_push_bottom();
}

// Handles of control blocks and window surfaces: the 4-byte slots of an
// invocation record hold these, never a host pointer.  A handle is an
// index (from 1) into a table of the session; 0 is none.
namespace {
std::vector<void*> pcb_handles;
std::vector<void*> srf_handles;

uint32_t handle_in(std::vector<void*>& t, void* p) {
    if (p == nullptr)
        return 0;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == p)
            return static_cast<uint32_t>(i + 1);
    t.push_back(p);
    return static_cast<uint32_t>(t.size());
}
void* addr_in(const std::vector<void*>& t, uint32_t h) { return h == 0 || h > t.size() ? nullptr : t[h - 1]; }
}  // namespace

uint32_t pi_pcb_handle(pcb* p) { return handle_in(pcb_handles, p); }
pcb* pi_pcb_of(uint32_t h) { return static_cast<pcb*>(addr_in(pcb_handles, h)); }
uint32_t pi_srf_handle(void* srf) { return handle_in(srf_handles, srf); }
void* pi_srf_of(uint32_t h) { return addr_in(srf_handles, h); }

void pi_exec(uint8_t* invoc) { put_u32(invoc, invoc_rec::status, TRAP_UNRESOLVED); }

void pi_exec_trap(void* invoc) { pi_exec(static_cast<uint8_t*>(invoc)); }

const uint8_t* pi_get_dsysparm() { return nullptr; }
const uint8_t* pi_get_ddb(const char*) { return nullptr; }
const uint8_t* pi_get_dap(const char*, const char*) { return nullptr; }
