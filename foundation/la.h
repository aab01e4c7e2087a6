// Message texts by language, the system-error log and the last system error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/types.h"

void la_err_init();
void la_sys_err(const char* text, int number);
const char* la_last_sys_err();  // "*" and the last text, or null

int la_slct(const char* code, uint32_t scope);
uint16_t la_xlate(uint32_t msg, len_buf* out, uint16_t* type_out);
