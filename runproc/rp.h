// Interactive and report processes: frame processor, process runtimes and
// the report manager.
#pragma once

void rm_init();
void fp_init();
void mp_init();
void ip_init();
