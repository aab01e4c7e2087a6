// Program entry: start-up order, choice of the start-up process, main loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/sarec.h"

int bi_main(int argc, char** argv);
[[noreturn]] void bi_startup_fail(const char* text, int code);
int bi_chk_user(uint8_t* user_buf);
int bi_first_run();
void bi_bld_appl_rec(uint8_t* rec, const char* ap, const char* ver, const char* name);
void bi_load_sys_menu(void* arg);
void bi_no_cleanup(uint32_t level);

// The exit code of a failing status: its low byte, or 1 when that is 0 (a
// failure must never leave the program with the code of success).
int bi_exit_code(uint32_t status);

// Whether the last end status of the main loop counts as success (exit code
// 0): a normal end, an end without a main loop, an abort, a cancel or a
// status passed up.  Logout (25) leaves through os_logout with 127 instead.
bool bi_status_ok(uint32_t status);
