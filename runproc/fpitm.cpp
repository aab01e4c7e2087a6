// The items of the current image: their preparation and display, their
// look-ups and validation, the HELP record of an item, the widget work
// file of the process and the option tables of the show.
//
// Placeholder: not built yet.  Each routine answers what it answers when
// there is nothing to do: no cursor stop, every value valid, no item under
// the cursor, nothing to look up and nothing redisplayed.
#include "process/pi.h"
#include "runproc/rp.h"

void prep_itms(pcb*, fp_image*) {}

int upd_chr(pcb*, fp_item*, uint32_t, bool) { return 0; }

void dspl_itm(pcb*, fp_image*) {}

void dspl_lu_itm(pcb*, fp_item*) {}

int chk_itms(pcb*) { return 1; }

int edit_alp(pcb*, fp_item*) { return 1; }

int curs_to_itm_pos(pcb*, fp_image*) { return 0; }

void bld_help_rec(pcb*, uint8_t*, const fp_item*) {}

void ld_wdgts(pcb*, fp_image*) {}

void sav_wdgts(pcb*, fp_image*) {}

void set_opt_tbls(pcb* p) {
    if (p == nullptr)
        return;
    fp_proc* f = fp_of(p);
    for (int i = 0; i < 3; ++i) {
        f->opt_tbls[i].clear();
        f->show.menus[i] = nullptr;
    }
}

uint8_t* get_cdlu(pcb*, uint16_t) { return nullptr; }

int do_lookup(pcb*, fp_item*) { return 1; }

int exec_lookups(pcb*, bool, int* ok) {
    if (ok != nullptr)
        *ok = 1;
    return 0;
}
