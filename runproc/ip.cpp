// The Input process runtime and the hooks the frame processor calls for
// Input processes.
//
// Placeholder: nothing to start yet; the hooks answer what they answer
// when there is nothing kept: no window, no window to remove, a child goes
// ahead.  The runner is not reached (an Input process is refused before its
// run, process/pirun.cpp); were it reached, the run would end as the refused
// start does, as an abort.
#include <string_view>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "runproc/iprec.h"
#include "runproc/rp.h"

namespace {

// The keys of the two work files; the instance segments of IP/DI (the
// fourth and the seventh) are descending.
constexpr std::string_view IPWC_KEY_TEXT = "0: 1:4:4:b 2:8:3:a 3:11:30:a 4:42:2:b 5:48:2:b 6:50:1:b";
constexpr std::string_view IPDI_KEY_TEXT = "0: 1:0:4:b 2:4:3:a 3:7:30:a 4:38:2:b 5:44:3:a 6:47:30:a 7:78:2:b";
constexpr key_text::keys IPWC_KEYS = key_text::parse(IPWC_KEY_TEXT, ip_wc::size, key_text::header::dups_letter);
constexpr key_text::keys IPDI_KEYS = key_text::parse(IPDI_KEY_TEXT, ip_di::size, key_text::header::dups_letter);
static_assert(IPWC_KEYS.ok && IPDI_KEYS.ok, "a key text of the Input runtime's files is malformed");
constexpr int IPDI_DESC_SEGS[] = {3, 6};

}  // namespace

void INIT_IPWC_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_MEMORY, ip_wc::size, 0, key_text::build(IPWC_KEYS, k), IPWC_KEYS.count);
    INIT_UNIQUE_PATH(f, "IP", "WC", 1);
}

void INIT_IPDI_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_MEMORY, ip_di::size, 0, key_text::build(IPDI_KEYS, k), IPDI_KEYS.count);
    for (int seg : IPDI_DESC_SEGS)
        k->segs[seg].order = '-';
    INIT_UNIQUE_PATH(f, "IP", "DI", 1);
}

void ip_init() {}

void ip_attach_wnd(pcb*, fp_frame*) {}

void* ip_attach(pcb*, const uint8_t*, void*, uint32_t, uint32_t) { return nullptr; }

void ip_eof(pcb*, fp_frame*) {}

void ip_clr_frm(pcb*, const uint8_t*) {}

int ip_pre_chld(pcb*, const uint8_t*) { return 1; }

void ip_post_chld(pcb*) {}

void ip_setup(pcb*) {}

void ip_cleanup(pcb*) {}

void ip_exec(pcb*) { os_jump(TRAP_ABORT); }

void ip_exec_batch(pcb*) { os_jump(TRAP_ABORT); }

void ip_upd_stat(pcb*) {}

void init_mode(pcb*) {}

void slct_mode(pcb*) {}

void ip_detach(pcb*, uint16_t, bool, bool) {}

int ip_mlog_report(pcb*) { return 0; }

bool ip_single_record(pcb*) { return false; }
