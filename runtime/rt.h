// Runtime subroutine library.
#pragma once

void rt_init();
