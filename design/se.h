// Design editors and debugger.
#pragma once

void se_init();
