// The common area of an engine process, its nesting levels (scopes), the
// trap levels with their clean-up, and the fatal error report.
#pragma once

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/bytes.h"
#include "foundation/types.h"

// ---------------------------------------------------------------------------
// The constant image.
//
// Compiled executable modules address the constants of `com` as 65000 + byte
// offset in a 16-bit operand, and such modules are kept on disk, so the byte
// offsets of every field below are part of the module format.  With a 16-bit
// operand only offsets 0 to 535 can be reached; this image covers exactly
// those bytes.  Everything else in `com` lives in the ordinary struct below.
// ---------------------------------------------------------------------------

constexpr uint32_t COM_CNST_BASE = 65000;  // operand value of com offset 0
constexpr std::size_t COM_IMAGE_SIZE = 536;

// A binary constant: the same value as a signed 8-, 16- and 32-bit number.
struct com_bin_cell {
    int8_t i8;
    uint8_t pad1[3];
    int16_t i16;
    uint8_t pad2[6];
    int32_t i32;
};
static_assert(sizeof(com_bin_cell) == 16);

struct com_image {
    uint8_t pd_m1[8];  //   0 packed -1; its last byte holds the negative sign nibble
    uint8_t pad8;
    uint8_t pd_0[8];  //   9 packed 0
    uint8_t pad17;
    uint8_t pd_1[8];  //  18 packed 1; its last byte holds the positive sign nibble
    uint8_t pad26;
    uint8_t pd_2[8];  //  27 packed 2
    uint8_t pad35;
    uint8_t pd_10[8];  //  36 packed 10
    uint8_t pad44;
    uint8_t pd_day[8];  //  45 packed 8640000, hundredths of a second in a day
    uint8_t pad53[7];
    com_bin_cell bin_m1;  //  60
    uint8_t pad76[4];
    com_bin_cell bin_0;  //  80
    uint8_t pad96[4];
    com_bin_cell bin_1;  // 100
    uint8_t pad116[4];
    com_bin_cell bin_2;  // 120
    uint8_t pad136[4];
    com_bin_cell bin_10;  // 140
    char char_one;        // 156 "1"
    char char_zero;       // 157 "0"
    char blanks[256];     // 158 256 blanks
    char user_id[3];      // 414 user id of the USER record, blank until found
    uint8_t pad417[3];
    uint32_t pow10[10];      // 420 10^0 .. 10^9
    uint32_t sess_scope;     // 460 session scope, 1
    uint32_t proc_scope;     // 464 scope of the current process
    uint32_t reserved468;    // 468
    uint32_t subproc_scope;  // 472 scope of the current sub-process
    uint32_t mark_scope;     // 476 current nesting depth (the trap level)
    uint32_t evt_scope;      // 480 scope given to file event code (os_trap kind 6)
    uint8_t detached;        // 484 1 when running without a terminal
    uint8_t pad485[3];
    uint8_t reserved488[48];  // 488 the historic trap frames; kept zero
};
static_assert(sizeof(com_image) == COM_IMAGE_SIZE);
static_assert(offsetof(com_image, pd_m1) == 0);
static_assert(offsetof(com_image, pd_0) == 9);
static_assert(offsetof(com_image, pd_1) == 18);
static_assert(offsetof(com_image, pd_2) == 27);
static_assert(offsetof(com_image, pd_10) == 36);
static_assert(offsetof(com_image, pd_day) == 45);
static_assert(offsetof(com_image, bin_m1) == 60);
static_assert(offsetof(com_image, bin_0) == 80);
static_assert(offsetof(com_image, bin_1) == 100);
static_assert(offsetof(com_image, bin_2) == 120);
static_assert(offsetof(com_image, bin_10) == 140);
static_assert(offsetof(com_image, char_one) == 156);
static_assert(offsetof(com_image, char_zero) == 157);
static_assert(offsetof(com_image, blanks) == 158);
static_assert(offsetof(com_image, user_id) == 414);
static_assert(offsetof(com_image, pow10) == 420);
static_assert(offsetof(com_image, sess_scope) == 460);
static_assert(offsetof(com_image, proc_scope) == 464);
static_assert(offsetof(com_image, subproc_scope) == 472);
static_assert(offsetof(com_image, mark_scope) == 476);
static_assert(offsetof(com_image, evt_scope) == 480);
static_assert(offsetof(com_image, detached) == 484);
static_assert(offsetof(com_bin_cell, i16) == 4);
static_assert(offsetof(com_bin_cell, i32) == 12);

// ---------------------------------------------------------------------------
// Trap levels.
// ---------------------------------------------------------------------------

constexpr uint32_t TRAP_LEVELS = 256;  // levels 0..255
constexpr uint32_t TRAP_MAX_LEVEL = TRAP_LEVELS - 1;

// End statuses of a level (trap codes).
enum : uint32_t {
    TRAP_NORMAL = 1,       // returned normally
    TRAP_NO_MAIN = 2,      // ended without a main loop, or suspended
    TRAP_ABORT = 3,        // abort after a fatal error
    TRAP_CANCEL = 4,       // cancel
    TRAP_SUCCESSOR = 19,   // run the new process as successor
    TRAP_UNRESOLVED = 20,  // target cannot be resolved
    TRAP_PASS_UP = 24,     // passed up to the invoker
    TRAP_LOGOUT = 25,      // logout
    TRAP_REFUSED = 34,     // refused
    TRAP_SIGNAL = 37,      // ended by a signal
};

// Kinds of level for os_trap.
enum : int {
    TRAP_KIND_PLAIN0 = 0,   // plain guarded call
    TRAP_KIND_PROCESS = 1,  // new process scope and sub-process scope
    TRAP_KIND_SUBPROC = 4,  // new sub-process scope
    TRAP_KIND_PLAIN = 5,    // plain guarded call
    TRAP_KIND_EVENT = 6,    // file event code: process scope = evt_scope
};

// One nesting level.  The signal context is what a caught SIGSEGV or SIGBUS
// returns to (with the signal mask restored); synchronous jumps are C++
// exceptions (TrapJump) caught by the os_trap that set the level up.
struct com_trap_frame {
    sigjmp_buf sig_jmp;
    uint32_t saved_proc_scope = 0;
    uint32_t saved_subproc_scope = 0;
    ut_lst restore;  // restore entries registered with ut_add_reset at this level
    volatile sig_atomic_t releasing = 0;  // set while os_trap releases the level
};

// The long jump to a level: thrown by os_jump, caught only by os_trap.  It
// derives from nothing, so that no handler for std::exception catches it.
struct TrapJump {
    uint32_t code;   // the end status the level returns (0 reads as 1)
    uint32_t level;  // the level it ends
};

// ---------------------------------------------------------------------------
// The common area.
// ---------------------------------------------------------------------------

struct arb;

struct com_t : com_image {
    com_trap_frame trap[TRAP_LEVELS];
    uint32_t trap_status = 0;  // status of the last os_trap run
    uint8_t err_echo = 0;      // SYS_ERR_PRINT echoes to standard error while set
    len_buf aux_path;          // empty; handed to the path builder beside inst_path
    len_buf inst_path;         // installation directory
    len_buf trm_id;            // terminal name of standard input, empty when none
    uint8_t* user_rec = nullptr;  // the user's USER record, null when not found
    char keymap_name[10];
    char keymap_user[3];
    uint8_t pd_min[8];  // packed -2147483648
    uint8_t pd_max[8];  // packed 2147483647
    uint8_t fill_char;        // 0xB6, pads alpha items on the screen
    uint8_t entry_fill_char;  // "_", fills entry fields
    char cur_db[3];
    char cur_ap[3];
    char cur_ver[2];
    vorn_time start_time;  // not shifted by VORN_FAKE_TIME
    char labels[11][30];
    uint16_t label_len[3];  // "(MORE)", "WARNING", "ERROR" without trailing blanks
    len_buf ptype_name[13];
    char ptype_text[13][30];
    char date_mask[60];
    char date_mask2[60];
    char lang[3];
    char yes_no[4];
    char rel_ops[14];
    char and_or[6];
    char dr_cr[4];
    char currency[3];
    uint16_t currency_len;
    uint8_t num_option;
    char dec_point;
    char thou_sep;
    char date_parts[16];
    char day_of_year[3];
    char am_pm[4];
    uint16_t wday_len[8];
    uint16_t month_len[13];
    char wday_abbr[8][3];
    char wday_name[8][10];
    char month_abbr[13][3];
    char month_name[13][10];
    uint8_t no_db_traps;
    uint8_t char_class[256];
    char term_type[10];
    void* wm_surface = nullptr;  // current surface of the window manager
    uint16_t client_fd;          // connection of a remote graphical client, 0 for a terminal
    uint16_t argc;               // argument count before option parsing
    char** argv = nullptr;       // argument vector (compacted by option parsing)
    uint8_t keaterm;             // 1 when VORN_KEATERM is set
    uint32_t session_no;
    void* sys_menu_em = nullptr;   // module of the system-wide option menu
    void* sys_menu_img = nullptr;  // first record of its compiled image subfile
    arb* appl_req = nullptr;       // the open APPL file of System Administration
};

// Indexes of com->labels.
enum : int {
    LBL_USER = 0,
    LBL_APPLICATION,
    LBL_DATABASE,
    LBL_MENU_ENTRY,
    LBL_DATA_ENTRY,
    LBL_AUTO_READNEXT,
    LBL_EXACT_KEY,
    LBL_MODE,
    LBL_MORE,
    LBL_WARNING,
    LBL_ERROR,
};

// Character classes of com->char_class.
enum : uint8_t {
    CC_OTHER = 0,
    CC_BLANK = 1,
    CC_PRINT = 2,
    CC_DIGIT = 3,
    CC_ENTRY_FILL = 4,
    CC_ITEM_FILL = 5,
};

extern com_t* com;

// The byte image that compiled modules address (offset 0 is pd_m1).
inline uint8_t* com_image_bytes() { return reinterpret_cast<uint8_t*>(static_cast<com_image*>(com)); }

// The 144-byte identity of the running process, for the fatal error report.
constexpr std::size_t INVOC_SIZE = 144;
extern uint8_t cur_proc_id[INVOC_SIZE];

// Invocation record (144 bytes, stored in session files): what names a
// process and how it is run.  cur_proc_id and every invocation that process
// execution is handed have this layout.
namespace invoc_rec {
constexpr std::size_t ap = 0;         // 3 characters
constexpr std::size_t ver = 3;        // 2 characters
constexpr std::size_t ptype = 5;      // u8
constexpr std::size_t name = 6;       // 30 characters
constexpr std::size_t inv_type = 36;  // u8: 0, 1 or 2
constexpr std::size_t runner = 37;    // u8 runner variant
constexpr std::size_t start_mode = 38;  // u8: 1 normal, 2 as successor
constexpr std::size_t cancel_opt = 39;  // u8
constexpr Field mode_text{42, 4};     // invocation mode text
constexpr std::size_t srf1 = 48;      // u32 window surface (0 create)
constexpr std::size_t srf2 = 52;      // u32
constexpr std::size_t parent = 60;    // u32 parent control block handle
constexpr std::size_t byte_64 = 64;   // u8, 255 in the template
constexpr std::size_t key_no = 65;    // u8 primary key number, 255 the default
constexpr Field sel_ap{66, 3};        // the selecting process
constexpr Field sel_name{69, 30};
constexpr Field text_125{125, 3};     // blank in the template
constexpr std::size_t status = 132;   // u32 end status
constexpr std::size_t size = INVOC_SIZE;
}  // namespace invoc_rec
static_assert(fields_fit(invoc_rec::size,
                         {bytes_at(invoc_rec::ap, 3), bytes_at(invoc_rec::ver, 2), u8_at(invoc_rec::ptype),
                          bytes_at(invoc_rec::name, 30), u8_at(invoc_rec::inv_type), u8_at(invoc_rec::runner),
                          u8_at(invoc_rec::start_mode), u8_at(invoc_rec::cancel_opt), invoc_rec::mode_text,
                          u32_at(invoc_rec::srf1), u32_at(invoc_rec::srf2), u32_at(invoc_rec::parent),
                          u8_at(invoc_rec::byte_64), u8_at(invoc_rec::key_no), invoc_rec::sel_ap, invoc_rec::sel_name,
                          invoc_rec::text_125, u32_at(invoc_rec::status)}));

// Process types.
enum : uint8_t { PT_MENU = 1, PT_INPUT = 2, PT_OUTPUT = 3, PT_ACTION = 4, PT_QUERY = 5,
                 PT_SUBROUTINE = 6, PT_UPDATE = 7, PT_JOB = 8, PT_INQUIRY = 9, PT_STATUS = 10 };

// Fake-time offset (days and hundredths), zero unless VORN_FAKE_TIME is set.
struct fake_time_offset {
    int32_t days = 0;
    int32_t hund = 0;
};
extern fake_time_offset os_fake_time;

// Address of main's argument count; the memory dump reports stack depth against it.
extern const volatile void* os_stack_base;

using os_trap_fn = void (*)(void* arg);
using os_cleanup_fn = void (*)(uint32_t level);

// What the common area and the trap levels ask of the floors above them:
// the host clock, the release of a level's windows, query files and files,
// the two calls of the host layer into the terminal, the message texts and
// the system-error log of the message module (files/la.h), and the private
// files of the memory layer's dumps.  Those floors lie above, so they are
// never called by name here: the engine fills this table when it starts
// (engine_register_calls, the first step of os_init).  Until then every slot
// gives the answer of a floor that has nothing yet: the clock reads day 0
// at midnight, and a level has no window, query file or file to release; no
// screen is to be put back before the program ends, and a client is taken
// to be there; a message has no text (as with no MESSAGE file selected:
// the translation reports that and gives blanks of type 3), a system error
// is kept nowhere, and no dump file can be opened.
struct os_upper_calls {
    // The local date and time of the host (ss_time).
    void (*clock)(vorn_time* out);
    // Closes the windows opened at the level (wm_close_scope).
    void (*close_windows)(uint32_t level);
    // Releases the query files of the level (fm_proc.query_clr_scope).
    void (*clear_queries)(uint32_t level);
    // Closes the files opened at the level (fm_clr_scope).
    void (*close_files)(uint32_t level);
    // Puts the terminal back as the program found it, before a fatal
    // signal ends the program (wm_suspend).
    void (*suspend_screen)();
    // Whether the client of a client-server session still answers
    // (tmnet_srv_ping): 0 ends the engine.
    int (*client_alive)();
    // The text of a message with its WARNING or ERROR prefix (la_xlate).
    uint16_t (*message)(uint32_t msg, len_buf* out, uint16_t* type_out);
    // The bare text of a message, null when there is none (la_get_text).
    char* (*message_text)(char* buffer, std::size_t size, uint32_t msg);
    // Keeps the text of a system error and writes it to the system-error
    // log (la_sys_err).
    void (*sys_err)(const char* text, int number);
    // A private file for writing (ss_open_private), null when it cannot be
    // opened.
    FILE* (*open_private)(const char* path, bool append);
};
// The calls in force; the engine (or a test) replaces them.
extern os_upper_calls os_up;
os_upper_calls os_upper_defaults();

// The common area's own start (the first part of os_init, engine/start.h):
// constants, texts, scopes and character classes.
void os_init_com();
uint32_t os_trap(int kind, os_trap_fn fn, void* arg, os_cleanup_fn cleanup);
[[noreturn]] void os_jump(uint32_t code);
[[noreturn]] void os_jump_to(uint32_t level, uint32_t code);
void os_set_cur_proc(const uint8_t* invoc);
void os_vorn_time(vorn_time* out);

// Which of two meeting end statuses a level keeps: 37 over 4, 4 over 3,
// 3 over 24 and 24 over 25; otherwise the first one stays.
uint32_t os_trap_merge(uint32_t first, uint32_t later);

// Writes the packed constants with the sign nibbles of VORN_PD_SIGNS.
void os_set_pd_signs();

// ---------------------------------------------------------------------------
// The fatal error report.
// ---------------------------------------------------------------------------

constexpr std::size_t UT_DBG_SIZE = 1024;
extern char ut_dbg[UT_DBG_SIZE];

// Set by the window manager once it can show windows.
extern uint8_t os_wm_up;
// The fatal report window, set by the window manager once it is started:
// 1 when the report was shown (the closing key in key), 0 when no window
// could be had.
extern int (*os_err_window)(const char* module, int line, uint16_t* key);

int os_sys_err(const char* module, int line);
void checkstat(uint32_t status, const char* text, const char* module, int line);
void SYS_ERR_PRINT();

// Formats the text into ut_dbg and reports it.
int os_report(const char* module, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// ---------------------------------------------------------------------------
// Environment files and command-line options.
// ---------------------------------------------------------------------------

// Run modes chosen by the options.
enum : uint8_t {
    RUN_SESSION = 0,      // interactive session
    RUN_KEYMAP = 1,       // k: define a new key map
    RUN_BOOTSTRAP = 2,    // b: import the system applications
    RUN_USAGE = 3,        // u: usage text printed
    RUN_FMS_SERVER = 5,   // "fms_server": serve remote file requests
    RUN_ODBC_SERVER = 6,  // "odbc_server": open the System Administration files and end
};

// The most bytes one environment file may hold; a larger file is not read.
// An environment file is a few hundred lines: the bound is far above any of
// them and below what takes a noticeable time to read.
constexpr std::size_t ENV_FILE_MAX = std::size_t{1} << 20;
void os_read_env_file(const char* path);
void ss_stuff_arg(char* field, const char* text, std::size_t width);
const char* ss_find_delim(const char** cursor, char delim);
void ss_parse_keymap(const char* text);
void os_add_to_env(char** list, int slot, const char* name, const char* value, std::size_t value_len);
int os_expand(char* out, const char* text, uint16_t* room_len, std::size_t text_len, char** list);
