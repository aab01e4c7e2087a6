// Program entry: start-up order, choice of the start-up process, main loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

// USER record of System Administration (436 bytes), the bytes the entry uses.
namespace user_rec {
constexpr Field user_id{0, 3};
constexpr Field login{3, 80};  // key 1, blank-padded
constexpr Field start_db{153, 3};
constexpr Field start_ap{156, 3};
constexpr std::size_t start_ptype = 159;
constexpr Field start_name{160, 30};
constexpr Field password{202, 30};  // scrambled
constexpr std::size_t user_class = 266;  // "1": the system menu follows a cancel
constexpr std::size_t size = 436;
}  // namespace user_rec

// SYSPARM record (508 bytes), the bytes the entry uses.
namespace sysparm_rec {
constexpr Field hook_db{30, 3};
constexpr Field menu_db{67, 3};
constexpr Field menu_ap{70, 3};
constexpr std::size_t menu_ptype = 73;
constexpr Field menu_name{74, 30};
constexpr Field hook_ap{380, 3};
constexpr Field hook_ver{383, 2};
constexpr Field start_hook{385, 30};
constexpr Field exit_hook{475, 30};
constexpr std::size_t size = 508;
}  // namespace sysparm_rec

// APPL record (application register, 324 bytes), as the entry writes it
// for a system application.
namespace appl_rec {
constexpr Field ap{4, 3};
constexpr Field ver{7, 2};
constexpr Field name{14, 30};
constexpr Field date_mask{188, 60};
constexpr Field currency{248, 3};
constexpr std::size_t num_option = 251;
constexpr Field fms_group{256, 30};
constexpr std::size_t created = 296;  // u32 day number, u32 hundredths
constexpr std::size_t created_copy = 304;
constexpr std::size_t size = 324;
}  // namespace appl_rec

// Session file record: a saved invocation and its database id.
namespace sess_rec {
constexpr std::size_t invoc = 0;
constexpr Field db{144, 3};
constexpr std::size_t max = 32767;
}  // namespace sess_rec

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
