// What the file manager asks of process execution: running a process, the
// event code of a file, and the query views (file system 0).
//
// Process execution lies above the file manager, so the file manager never
// calls it by name: process execution fills this table when the engine
// starts (pi_register_calls, before the file manager's own start-up, which
// already asks for the query-view driver).  Until then every slot holds the
// answer process execution gives while it has nothing to run: a process
// ends with status 20 (target cannot be resolved), no file has event code,
// no query view exists, no user has an identity for an FMS group.  Programs and tests that run the file manager alone
// get exactly those answers.
#pragma once

#include <cstdint>

#include "files/fm.h"

struct fm_proc_calls {
    // The invocation every invocation made here starts from (the
    // invocation template of process execution, all zeros before it).
    const uint8_t* invoc;
    // Runs the process of an invocation; its end status is left in the
    // invocation (invoc_rec::status).
    void (*exec)(uint8_t* invoc);
    // The event process of a file, or null when the file has no event code.
    void* (*load_file_evt)(const uint8_t* invoc);
    // Start-up of the query-view file system: its driver vector, or null
    // when it is absent.
    int (*query_init)(const fms_vec** vec);
    // Sets up a query view for a stream of an attach descriptor.
    int (*query_open)(arb* a, strm* s, fm_attach_desc* d);
    // Releases the query files of a level (per-level clean-up).
    void (*query_clr_scope)(uint32_t level);
    // The active identity record (PASSWD) of a user for an FMS group (its
    // 30-character name and file-system number), the clear password in
    // `password` (30 characters); null when there is none.
    const uint8_t* (*identity)(const char* group30, uint16_t fms_no, const char* user_id, char* password);
};

// The calls in force; process execution (or a test) replaces them.
extern fm_proc_calls fm_proc;
fm_proc_calls fm_proc_defaults();

// fm_proc.exec for os_trap.
void fm_proc_exec_trap(void* invoc);
