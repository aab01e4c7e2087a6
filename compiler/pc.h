// Process compiler and statement compiler.
#pragma once

void pc_init();
void sc_init();
