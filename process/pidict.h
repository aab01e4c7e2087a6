// The dictionary records that process execution reads while the engine
// starts (SYSPARM, DATABASE, APPL), each read once and kept; null when there
// is none.  Defined in piexec.cpp.
#pragma once

#include <cstdint>

const uint8_t* pi_get_dsysparm();
const uint8_t* pi_get_ddb(const char* db);
const uint8_t* pi_get_dap(const char* ap, const char* ver);
