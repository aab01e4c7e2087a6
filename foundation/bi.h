// Program entry: start-up order, choice of the start-up process, main loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

// USER record of System Administration (436 bytes).
namespace user_rec {
constexpr Field user_id{0, 3};
constexpr Field login{3, 80};  // key 1, blank-padded
constexpr Field profile{123, 30};  // security profile name
constexpr Field start_db{153, 3};
constexpr Field start_ap{156, 3};
constexpr std::size_t start_ptype = 159;  // u8 process type, 1 Menu .. 10 Status
constexpr Field start_name{160, 30};
constexpr std::size_t em_min_prio = 201;  // i8: modules below it leave the cache first; -1 means 15
constexpr Field password{202, 30};  // scrambled
constexpr std::size_t em_max = 235;  // u8: most executable modules cached; 0 means 15
constexpr std::size_t user_class = 266;  // "1": the system menu follows a cancel
constexpr std::size_t disp1 = 268;  // the two display-default blocks (disp_blk)
constexpr std::size_t disp2 = 316;
constexpr std::size_t size = 436;
}  // namespace user_rec

// SYSPARM record (508 bytes, the file's single record).
namespace sysparm_rec {
constexpr Field hook_db{30, 3};
// The system-wide option menu: its database, application, process type
// (u8; the menu is loaded only when it is 1, Menu) and name.
constexpr Field menu_db{67, 3};
constexpr Field menu_ap{70, 3};
constexpr std::size_t menu_ptype = 73;
constexpr Field menu_name{74, 30};
constexpr std::size_t disp1 = 104;  // the two display-default blocks (disp_blk)
constexpr std::size_t disp2 = 152;
constexpr Field date_mask{248, 60};  // the default date mask, blank when not set
// Locale group: currency symbol, numeric-format option, decimal point and
// thousands separator.
constexpr Field locale{308, 6};
constexpr Field currency{308, 3};
constexpr std::size_t num_option = 311;
constexpr std::size_t dec_point = 312;
constexpr std::size_t thou_sep = 313;
// Whether compiled modules are kept on disk: "1" yes, "0" no, blank
// undecided; one byte for the processes of each system application, then
// one per process type 1 to 6 (at keep_by_type + type - 1).
constexpr std::size_t keep_0sa = 346;
constexpr std::size_t keep_0la = 347;
constexpr std::size_t keep_0ad = 348;
constexpr std::size_t keep_by_type = 349;
constexpr std::size_t redraw = 355;  // "0": every refresh repaints the whole screen
constexpr Field hook_ap{380, 3};
constexpr Field hook_ver{383, 2};
constexpr Field start_hook{385, 30};
constexpr Field exit_hook{475, 30};
constexpr std::size_t size = 508;
}  // namespace sysparm_rec

// APPL record (application register, 324 bytes).
namespace appl_rec {
// Two 2-character codes at the head of key 1; blank for the system
// applications.
constexpr Field code_1{0, 2};
constexpr Field code_2{2, 2};
constexpr Field ap{4, 3};
constexpr Field ver{7, 2};
constexpr Field name{14, 30};
constexpr std::size_t disp1 = 44;  // the two display-default blocks (disp_blk)
constexpr std::size_t disp2 = 92;
constexpr Field date_mask{188, 60};
constexpr Field locale{248, 6};  // the locale group, laid out as in SYSPARM
constexpr Field currency{248, 3};
constexpr std::size_t num_option = 251;
constexpr std::size_t dec_point = 252;
constexpr std::size_t thou_sep = 253;
constexpr Field fms_group{256, 30};
// Creation time, engine day number and hundredths of the day (u32 each);
// the pair is also the application's change stamp that compiled modules
// are checked against.  A copy follows it.
constexpr std::size_t created = 296;
constexpr std::size_t created_hund = created + 4;
constexpr std::size_t created_copy = 304;
constexpr std::size_t created_copy_hund = created_copy + 4;
constexpr std::size_t change_mode = 318;  // "0": the design editors only show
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
