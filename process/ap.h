// The runner of Action, Update, Job and Status processes and the action
// log: the frames run once, or once per record of the primary file, and the
// messages the process leaves are moved into the family's action log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"

struct pcb;
struct arb;
struct TWND;

// STDALOG record of "0LA" (380 bytes): one line of the action log.  Key:
// family id and sequence, both ascending binary, no duplicates.
namespace alog_rec {
constexpr std::size_t family = 0;   // u32
constexpr std::size_t seq = 4;      // u32
constexpr Field proc{8, 30};        // process name
constexpr Field phase{38, 18};      // the text of message 1260, 1270 or 1280
constexpr Field file{56, 8};        // the primary file's name
constexpr Field key{64, 60};        // the current record's key as text
constexpr Field text{124, 255};     // the message text, blank-filled
constexpr std::size_t first = 379;  // "1" on the first line of a group, else "0"
constexpr std::size_t size = 380;
}  // namespace alog_rec
static_assert(fields_fit(alog_rec::size, {u32_at(alog_rec::family), u32_at(alog_rec::seq), alog_rec::proc,
                                          alog_rec::phase, alog_rec::file, alog_rec::key, alog_rec::text,
                                          u8_at(alog_rec::first)}));

// ALOGFAM record of "0LA" (72 bytes): the family of a process.  Key: the
// process's application, type and name.
namespace alogfam_rec {
constexpr Field ap{0, 3};
constexpr std::size_t ptype = 3;    // u8
constexpr Field name{4, 30};
constexpr std::size_t family = 36;  // u32
constexpr std::size_t head_ptype = 40;
constexpr Field head_name{41, 30};
constexpr std::size_t size = 72;
}  // namespace alogfam_rec
static_assert(fields_fit(alogfam_rec::size, {alogfam_rec::ap, u8_at(alogfam_rec::ptype), alogfam_rec::name,
                                             u32_at(alogfam_rec::family), u8_at(alogfam_rec::head_ptype),
                                             alogfam_rec::head_name}));

// The module header values the runner reads.
namespace em_ap {
constexpr Field status_text{1375, 60};  // two double quotes first: no status window
constexpr std::size_t log_opt = 1506;   // u8 0 keep the log in the files, 1 show it at the end
constexpr std::size_t end_opt = 1507;   // u8 1: end with 4 when the run counted errors
}  // namespace em_ap

// Phase labels and the status window's default text.
enum : uint32_t { AP_MSG_START = 1260, AP_MSG_END = 1270, AP_MSG_RECORD = 1280, AP_MSG_STATUS = 1300 };

// Frame kinds of the compiled frames of these processes.
enum : uint8_t { AP_FRM_RECORD = 0, AP_FRM_BEGIN = 1, AP_FRM_END = 2 };

// Read statuses of a primary file read through a query with sort fields.
enum : uint32_t { AP_ST_RECORD = 200350, AP_ST_EOF = 200360, AP_ST_LEVEL_END = 200370, AP_ST_LEVEL_BEGIN = 200620 };

// The range levels of a process whose primary file is read through a query
// with sort fields are the pcb's range-level table (pi_range_table), one
// entry per level, level 0 first; these flags of an entry say whether the
// level has a begin frame (its subheading is wanted) and an end frame (its
// subtotal is wanted).
constexpr std::size_t AP_RNG_BEGIN = 1, AP_RNG_END = 2;
// The runner's state of the levels: the current level, and the query
// file's reader of the next record (its file status and, for a level status
// 200620 or 200370, the level it names), which the query-view file system
// sets; without one the runner reads through pi_rdnxt and the level is the
// current one.
struct ap_levels {
    uint16_t cur = 0;
    uint32_t (*read)(pcb* p, uint16_t* level) = nullptr;
};
// The runner's state of the process (made on first use).
ap_levels& ap_rng(pcb* p);
void ap_rng_drop(pcb* p);

// The process types ap_exec runs.
inline bool ap_runs(uint8_t ptype) { return ptype == 4 || ptype == 7 || ptype == 8 || ptype == 10; }

// Runs the process; never returns: its level ends with the end status.
[[noreturn]] void ap_exec(pcb* p);
// The runner for os_trap (its argument the pcb).
void ap_exec_trap(void* p);
// After a child of a frame returned: the last key back into the primary
// file's request and, when its reads hold, the record read again with hold.
void ap_set_frm(pcb* p);
void ap_family(pcb* p);
// The status window of a running Action, Update or Job process, or null.
TWND* ap_status_wnd(const pcb* p);
void ap_log_msgs(pcb* p, uint32_t phase_msg);
uint32_t ap_log_end(pcb* p);
// The module frame number of the compiled frame of a kind at a level, 0
// when there is none.
uint32_t ap_frm(pcb* p, uint16_t level, uint8_t kind);

// The action-log files (open for the run once ap_create_files made them).
arb* ap_stdalog();
arb* ap_alogfam();
arb* ap_alogid();
