// The records of the Input runtime: the window-control file IP/WC, the
// display-inheritance file IP/DI, the window slot an Input frame or image
// keeps, the scroll-window control block of a process with a scrolling
// frame, the identity of the last Input process set up, and the conversions
// between the mode keys' statuses, MODE and INTERACTIVE PHASE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"
#include "process/pi.h"

struct fdb;
struct fdb_keys;
struct fp_frame;
struct pi_scroll_elem;
struct TWND;

// ---------------------------------------------------------------------------
// Window-control file IP/WC (in memory, 52-byte records): one record per
// window kept for an Input process's image or scrolling window.  Key 0, no
// duplicates: family, application, process name, instance, frame, image.
// ---------------------------------------------------------------------------
namespace ip_wc {
constexpr std::size_t window = 0;      // u32 the window's handle (wm_wnd_handle), 0 not attached
constexpr std::size_t family = 4;      // u32
constexpr Field ap{8, 3};
constexpr Field name{11, 30};
constexpr std::size_t instance = 42;   // u16
constexpr std::size_t pool_scope = 44; // u16 the scope of the process's pool
constexpr std::size_t frame = 48;      // u16 module frame number
constexpr std::size_t image = 50;      // u8 image number, 0 for the frame's scrolling window
constexpr std::size_t repeat = 51;     // u8 1: a repeating (scrolling) window, which ip_detach keeps unless forced
constexpr std::size_t size = 52;
constexpr uint32_t hint = 50;          // the size hint of its creation, in records
}  // namespace ip_wc
static_assert(fields_fit(ip_wc::size, {u32_at(ip_wc::window), u32_at(ip_wc::family), ip_wc::ap, ip_wc::name,
                                       u16_at(ip_wc::instance), u16_at(ip_wc::pool_scope), u16_at(ip_wc::frame),
                                       u8_at(ip_wc::image), u8_at(ip_wc::repeat)}));

// ---------------------------------------------------------------------------
// Display-inheritance file IP/DI (in memory, 88-byte records): an Input
// process invoked as a SUBPROCESS by another at the same pool scope, so
// that the invoker's windows are removed with the invoked one's.  Key 0,
// no duplicates: family, invoker (application, name, instance), invoked
// (application, name, instance); both instances descending, so the newest
// instance of a process comes first.
// ---------------------------------------------------------------------------
namespace ip_di {
constexpr std::size_t family = 0;         // u32
constexpr Field from_ap{4, 3};            // the invoking Input process
constexpr Field from_name{7, 30};
constexpr std::size_t from_instance = 38; // u16, descending
constexpr std::size_t from_scope = 40;    // u32 its pool scope
constexpr Field to_ap{44, 3};             // the invoked Input process
constexpr Field to_name{47, 30};
constexpr std::size_t to_instance = 78;   // u16, descending
constexpr std::size_t to_pcb = 84;        // u32 its control block's handle (pi_pcb_handle)
constexpr std::size_t size = 88;
}  // namespace ip_di
static_assert(fields_fit(ip_di::size, {u32_at(ip_di::family), ip_di::from_ap, ip_di::from_name,
                                       u16_at(ip_di::from_instance), u32_at(ip_di::from_scope), ip_di::to_ap,
                                       ip_di::to_name, u16_at(ip_di::to_instance), u32_at(ip_di::to_pcb)}));

// The descriptors of the two files (unique paths "IP" "WC" and "IP" "DI").
void INIT_IPWC_FDB(fdb* f, fdb_keys* k);
void INIT_IPDI_FDB(fdb* f, fdb_keys* k);

// The window slot of an Input image or of an Input frame's scrolling
// window: what ip_attach answers and the image and frame entries keep (wc).
// The window comes first, since the image step reads the slot as the
// window's place (fp_get_srf); the record is a copy of the IP/WC record
// that keeps it, for its key.
struct ip_wc_slot {
    TWND* wnd = nullptr;
    uint8_t rec[ip_wc::size] = {};
};
static_assert(offsetof(ip_wc_slot, wnd) == 0, "the window is the slot's first field");

// The identity of the last Input process set up (application blank: none),
// saved by each ip_setup and put back by its ip_cleanup.
struct ip_ident {
    char ap[3] = {' ', ' ', ' '};
    char name[30] = {};
    uint16_t instance = 0;
    uint32_t pool_scope = 0;
};

// ---------------------------------------------------------------------------
// The scroll-window control block (pcb::iscroll) of an Input process with
// a scrolling frame; ip_scroll_make makes it, and it goes with the control
// block (ip_scroll_drop).  The scroll list itself is the process's
// (pcb::scroll_list, its current element pcb::scroll_cur), so that the
// records the primary-file writes append and the records the window lists
// are one list.
// ---------------------------------------------------------------------------
struct ip_scroll_blk {
    fp_frame* frame = nullptr;  // the scrolling frame's entry; its wc slot holds the window
    uint16_t cur_line = 0;      // the current line of the window, 0 none
    // The bottom line being drawn, 0 none: a line drawn while the window's
    // addressed region has this number is made visible even during a fill.
    uint16_t bottom_line = 0;
    uint8_t held = 0;           // 1: the current entry's record is held by another process, shown for inquiry
    uint8_t eof = 0;            // 1: the primary file has no more records for the list
};

// The block of the process, or null when it has none.
ip_scroll_blk* ip_scroll_of(pcb* p);
// Makes the process's block (zeroed) and answers it; a process that has one
// already is a fatal report.
ip_scroll_blk* ip_scroll_make(pcb* p);
// Frees the process's block, if any (with the control block).
void ip_scroll_drop(pcb* p);

// ---------------------------------------------------------------------------
// Modes, the statuses of the mode keys, and phases.
// ---------------------------------------------------------------------------

// Values of MODE (entry 11, id_mode).
enum : uint8_t { IP_MODE_ADD = 1, IP_MODE_DELETE = 2, IP_MODE_INQUIRE = 3, IP_MODE_CHANGE = 4 };
// The frame statuses of the mode keys (ADD MODE to CHANGE MODE, 265 to 268).
enum : uint32_t { IP_ST_ADD = 27, IP_ST_DELETE = 28, IP_ST_INQUIRE = 29, IP_ST_CHANGE = 30 };

// The MODE a mode key's status asks for: INQUIRE for any status but the
// other three.
constexpr uint8_t ip_mode_of_status(uint32_t st) {
    switch (st) {
    case IP_ST_ADD: return IP_MODE_ADD;
    case IP_ST_DELETE: return IP_MODE_DELETE;
    case IP_ST_CHANGE: return IP_MODE_CHANGE;
    default: return IP_MODE_INQUIRE;
    }
}
// The INTERACTIVE PHASE of a record of a MODE: a record shown for inquiry
// for any MODE but ADD, DELETE and CHANGE.
constexpr uint8_t ip_phase_of_mode(uint8_t mode) {
    switch (mode) {
    case IP_MODE_ADD: return PHASE_ADD;
    case IP_MODE_DELETE: return PHASE_DELETE;
    case IP_MODE_CHANGE: return PHASE_CHANGE;
    default: return PHASE_INQUIRE;
    }
}
// The INTERACTIVE PHASE a mode key's status asks for.
constexpr uint8_t ip_phase_of_status(uint32_t st) { return ip_phase_of_mode(ip_mode_of_status(st)); }
