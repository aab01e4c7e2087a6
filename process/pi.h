// Process execution: invocations, control blocks and the dictionary records
// that the engine reads while it starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/com.h"

// Invocation record (144 bytes, stored in session files).
namespace invoc_rec {
constexpr std::size_t ap = 0;         // 3 characters
constexpr std::size_t ver = 3;        // 2 characters
constexpr std::size_t ptype = 5;      // u8
constexpr std::size_t name = 6;       // 30 characters
constexpr std::size_t inv_type = 36;  // u8: 0, 1 or 2
constexpr std::size_t start_mode = 38;  // u8: 1 normal, 2 as successor
constexpr std::size_t srf1 = 48;      // u32 window surface (0 create)
constexpr std::size_t srf2 = 52;      // u32
constexpr std::size_t parent = 60;    // u32 parent control block handle
constexpr std::size_t status = 132;   // u32 end status
constexpr std::size_t size = INVOC_SIZE;
}  // namespace invoc_rec

// Process types.
enum : uint8_t { PT_MENU = 1, PT_INPUT = 2, PT_OUTPUT = 3, PT_ACTION = 4, PT_QUERY = 5,
                 PT_SUBROUTINE = 6, PT_UPDATE = 7, PT_JOB = 8, PT_INQUIRY = 9, PT_STATUS = 10 };

extern uint8_t pi_invoc[INVOC_SIZE];

void pi_init();
void pi_exec(uint8_t* invoc);
void pi_exec_trap(void* invoc);  // pi_exec for os_trap

// Dictionary records, each read once and kept; null when there is none.
const uint8_t* pi_get_dsysparm();
const uint8_t* pi_get_ddb(const char* db);
const uint8_t* pi_get_dap(const char* ap, const char* ver);

// Executable modules.
struct pcb;
void pl_init();
void* pl_get(pcb* p, int flag);
void pl_dump_em(void* file);
// The 8-character name made from an 8-byte stamp {u32 day number, u32
// hundredths}; the first argument is not used.  Always 1.
int pl_gen_nam(uint32_t unused, const uint8_t* stamp8, char* name8);

// The event process of a file (process type 12), loaded when a process
// that runs file event points first opens the file; null when the file has
// no event code.
void* pl_get_file_evt(const uint8_t* invoc);

void qp_init();
void ap_create_files();
void pb_clr_scope(uint32_t level);
struct arb;
struct strm;
struct fm_attach_desc;
int pb_open(arb* a, strm* s, fm_attach_desc* d);
