// Program entry: start-up order, choice of the start-up process, main loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

// Session file record: a saved invocation and its database id.
namespace sess_rec {
constexpr std::size_t invoc = 0;
constexpr Field db{144, 3};
constexpr std::size_t max = 32767;
}  // namespace sess_rec
static_assert(fields_fit(sess_rec::max, {bytes_at(sess_rec::invoc, sess_rec::db.off), sess_rec::db}));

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
