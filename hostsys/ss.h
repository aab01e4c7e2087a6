// Host system services: the engine's binding to the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/time.h>

#include "foundation/bytes.h"
#include "foundation/types.h"

struct fdb;
struct arb;

// ---------------------------------------------------------------------------
// Start-up, signals and identity.
// ---------------------------------------------------------------------------

// Directory names of the path types 1-9 ("Data" ... "Resource"); entries 0
// and 10 are empty.  Filled by ss_unix_init.
extern len_buf path_types[11];
constexpr uint8_t PATH_TYPE_SESS = 7;

int ss_unix_init();
void ss_reset_sig_handler();
void signal_handler(int sig);
int ss_bob_path(const char* prog, len_buf* aux, len_buf* inst, len_buf* second);
int ss_trm_id(len_buf* out);
void ss_uid(len_buf* out);
len_buf* ss_info(int type);
[[noreturn]] void ss_logout();
[[noreturn]] void os_logout();
int ss_yield();
void ss_sleep(unsigned seconds);
int ss_host_info(len_buf* a, len_buf* b, len_buf* type, len_buf* node);
const char* ss_msg(int err);
void dbg_log(uint32_t cls, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int trim_blanks(char* text);

// Opens a log, trace or dump file for writing (emptied, or appended to):
// never through a symbolic link, and created readable by the owner only.
FILE* ss_open_private(const char* path, bool append);

// The user's login name: the USER record's, else the operating system's.
std::string ss_login_name();

// The program's full path as ss_bob_path found it.
const char* ss_prog_path();

// 1 while a caught SIGSEGV or SIGBUS is turned into a jump with status 37.
extern volatile sig_atomic_t sig_handler_ready;

// ---------------------------------------------------------------------------
// Engine time.
// ---------------------------------------------------------------------------

uint32_t ss_convert_systime(vorn_time* out, struct timeval* tv);
void ss_time(vorn_time* out);
// The 8-byte binary date (day number, hundredths) as 16 digits: century,
// year, month, day, hour, minute, second, hundredths.
void ss_host_time(len_buf* out, const uint8_t* bin_date8);

// ---------------------------------------------------------------------------
// File-system paths.
// ---------------------------------------------------------------------------

constexpr std::size_t SS_PATH_MAX = 255;

// The System Administration override of the installation directory
// (VORN_0SA_PATH), empty when not set at start-up.
extern len_buf sys_adm_override;

// The path of a file, or null when it cannot be built (the reason is
// recorded as the last system error).  The text stays valid until the next
// call; the length counts the terminating NUL.
len_buf* ss_bld_path(const fdb* f, const len_buf* aux, const len_buf* inst, const uint8_t* sysdir,
                     const uint8_t* group);
len_buf* expand_env(len_buf* out, const char* tmpl, std::size_t tmpl_len, const fdb* f, const char* root);
int ss_make_path(const char* path);
char* ss_tmp_1st(char* out, const char* name);
void ss_tmp_nxt(char* name);

// ---------------------------------------------------------------------------
// Dynamic libraries and calls by argument vector.
// ---------------------------------------------------------------------------

struct ss_fn {
    char* name;
    void* addr;
    ut_link link;
};
struct ss_lib {
    char* path;
    void* handle;
    ut_link link;
    ut_lst fns;
};
constexpr int SS_MAX_ARGS = 16;
// Arguments of a call: the count and pointer-sized values.
struct ss_argv {
    uint32_t count = 0;
    uintptr_t v[SS_MAX_ARGS] = {};
};

ss_lib* ss_load_lib(const char* dir, const char* name);
void* ss_load_fn(ss_lib* lib, const char* name);
void ss_unload_lib(ss_lib* lib);
int ss_dyn_load(const len_buf* text, void** result);
int ss_dyn_free(const len_buf* text);
int64_t ss_call(const ss_argv* args, void* fn);
int64_t os_call(const ss_argv* args, void* fn, int flag);
extern ut_lst ss_lib_list;

// ---------------------------------------------------------------------------
// Commands and background jobs.
// ---------------------------------------------------------------------------

constexpr std::size_t SS_CMD_MAX = 1023;

// Runs a command line through the shell.  1, with the mapped wait status in
// *status; 0 when the command is too long or the shell cannot be started.
int ss_spawn(const len_buf* cmd, uint32_t* status);
int os_spawn(const len_buf* cmd, uint32_t* status);

// The submission fields of a process's system field area.
namespace submit_fields {
constexpr std::size_t mode = 629;      // signed byte: -1 none, 0-4
constexpr std::size_t notify = 631;    // blank, "1" or another value
constexpr std::size_t date = 632;      // 8-byte binary date; first word -1: none
constexpr std::size_t priority = 640;  // 10 characters
constexpr std::size_t queue = 650;     // 10 characters
constexpr std::size_t end = 660;
}  // namespace submit_fields
static_assert(fields_fit(submit_fields::end,
                         {u8_at(submit_fields::mode), u8_at(submit_fields::notify), bytes_at(submit_fields::date, 8),
                          bytes_at(submit_fields::priority, 10), bytes_at(submit_fields::queue, 10)}));

// Runs the background-job script for a saved session; its wait status.
int ss_submit(const char* session8, const uint8_t* sys_fields);
int os_submit(const char* session8, const uint8_t* sys_fields);

// ---------------------------------------------------------------------------
// Host lists and file resolution.
// ---------------------------------------------------------------------------

namespace list_rec {
constexpr std::size_t name = 0;  // 80 characters
constexpr std::size_t desc = 80;  // 255 characters
constexpr std::size_t locked = 335;
constexpr std::size_t size = 590;
}  // namespace list_rec
static_assert(fields_fit(list_rec::size, {bytes_at(list_rec::name, 80), bytes_at(list_rec::desc, 255),
                                          u8_at(list_rec::locked)}));

// Writes one list record; true when it counts as written.
using ss_list_writer = std::function<bool(const uint8_t* rec)>;
int ss_list_printers(const char* printcap, uint8_t* rec, const ss_list_writer& write);
int ss_list_users(uint8_t* rec, const ss_list_writer& write);
int ss_list_data_sources(uint8_t* rec, const ss_list_writer& write);

int resolve_fi(const char* path, vorn_time* date, uint32_t* size, void* buf);
int ss_resolve_url(int kind, const char* path, vorn_time* date, uint32_t* size, void* buf);

// Thin wrappers of the os module.
len_buf* os_info(int type);
void os_uid(len_buf* out);
