// The scrolling window of an Input process: its control block, the scroll
// list it shows, filling and scrolling, and the sequence numbers of new
// records.
//
// Placeholder beyond the control block: with no window kept there is no
// line to draw or remove, no entry to read, and no sequence number to set.
#include <cstdio>

#include "foundation/com.h"
#include "process/pi.h"
#include "runproc/iprec.h"
#include "runproc/rp.h"

namespace {
const char* const MODULE = "IPSCRL";
}  // namespace

ip_scroll_blk* ip_scroll_of(pcb* p) { return p != nullptr ? static_cast<ip_scroll_blk*>(p->iscroll) : nullptr; }

ip_scroll_blk* ip_scroll_make(pcb* p) {
    if (p->iscroll != nullptr) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "pcb_iscroll already set");
        os_sys_err(MODULE, __LINE__);
        return ip_scroll_of(p);
    }
    auto* s = new ip_scroll_blk();
    p->iscroll = s;
    return s;
}

void ip_scroll_drop(pcb* p) {
    if (p == nullptr || p->iscroll == nullptr)
        return;
    delete ip_scroll_of(p);
    p->iscroll = nullptr;
}

void add_tag(pcb*, bool) {}

int nxt_tag(pcb*) { return 0; }

int deactv_reg(pcb*) { return 0; }

void free_all_tags(pcb*) {}

void fill_wnd(pcb*) {}

void fill_all(pcb*) {}

void ip_scroll(pcb*) {}

int next_tag_rec(pcb*, uint32_t) { return 0; }

pi_scroll_elem* top_tag(pcb*) { return nullptr; }

pi_scroll_elem* bottom_tag(pcb*) { return nullptr; }

int find_nxt_sno(pcb*, bool) { return 1; }
