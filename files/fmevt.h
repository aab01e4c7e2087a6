// File event code: the event process of a physical file, loaded at the
// first counted open of a process that runs event points, run at the open,
// the reads, the updates and the last close, and freed then.
#pragma once

#include <cstdint>

#include "foundation/com.h"

struct arb;
struct strm;

// The event process of a file, a zeroed block of the file manager's pool.
// Its invocation is the invocation template with the logical name's
// application and version, process type 12 and the file's name.
struct fm_evt_pcb {
    uint8_t invoc[INVOC_SIZE];
    void* module;        // the loaded event code
    uint32_t data;       // its data areas
    char rt_db[3];       // runtime identity: database, source application
    char rt_ap[3];       // and version of the file's logical name
    char rt_ver[2];
    uint8_t kind;        // the kind of the record event being run
    uint8_t mode;        // and the mode derived from it
    char marker[4];      // "FILE" inside another file event, else blanks
    char tail[3];        // blanks
};

// What the file manager asks of process execution to run event code.  The
// defaults load the event code and run an event point as an invocation of
// the process through the calls process execution registered (fm_proc,
// files/fmproc.h).
struct fm_evt_ops {
    // The event code of the invocation, or null when the file has none.
    void* (*load)(const uint8_t* invoc);
    // Sets up the data areas from the lowest scope and the mark scope.
    uint32_t (*setup_areas)(fm_evt_pcb* p, uint32_t lowest_scope, uint32_t mark_scope);
    // Makes the process's data areas the current ones of its module.
    void (*switch_areas)(fm_evt_pcb* p);
    // Runs the start phase of the process.
    void (*start)(fm_evt_pcb* p);
    // True when the module has code for the event point.
    int (*has_point)(const fm_evt_pcb* p, int point);
    // Runs one event point; called one level deeper (os_trap kind 6), an
    // error ends it by a jump to that level.
    void (*run_point)(fm_evt_pcb* p, int point);
    // Debugger clean-up, data areas freed, the module's current process
    // cleared.
    void (*free_areas)(fm_evt_pcb* p);
    // The process's record area for the file (null when it has none) and
    // its length.
    uint8_t* (*rec_area)(fm_evt_pcb* p, uint16_t* len);
    // Size of the process's shared data blocks, and copies of them.
    uint32_t (*data_size)(const fm_evt_pcb* p);
    void (*store_data)(fm_evt_pcb* p, uint8_t* buf, uint32_t size);
    void (*load_data)(fm_evt_pcb* p, const uint8_t* buf, uint32_t size);
};

// The operations in force; process execution (or a test) replaces them.
extern fm_evt_ops fm_evt;
fm_evt_ops fm_evt_default_ops();

// The open event point, the close event point (each called one level
// deeper, under os_trap kind 6), and an event point of a read or an update
// (0 when a read's event point rejected the record).
void fm_evt_open(arb* a);
void fm_evt_close(arb* a);
int fm_evt_record(arb* a, strm* s, int event_point, int kind);
