// Runtime subroutine library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/com.h"

struct arb;
struct fdb;
struct fdb_keys;

// Starts the library: tracing off, the ERROR DISPLAY and compile-error work
// files created at the session scope, the invocation of the compile-error
// process filled.
void rt_init();

// The open trace file, or null while tracing is off (set by RT_START_TRACE).
extern arb* rt_trace_arb;
// The invocation of the Input process "EM BUILD ERRORS" of "0LA" that shows
// the compile errors.
extern uint8_t cmpl_err_invoc[INVOC_SIZE];
// The two values RT_PRT_BROWSE hands to the browse process.
extern uint16_t rt_browse_word;
extern uint32_t rt_browse_long;

// The ERROR DISPLAY work file (one record: the error being shown).
arb* rt_err_dspl_file();

// Shows an error (a filled ERROR DISPLAY record of RT_ERR_REC_LEN bytes)
// through the Input process "ERROR MESSAGE" of "0LA", `p` its parent.  An
// installation without that process gets the error on the standard error
// output, a line for each of its messages (a text record's text; the
// process and the file of a start-phase file error, each with its status's
// text), or through rt_err_fallback, a call a line, when it is set.
struct pcb;
constexpr std::size_t RT_ERR_REC_LEN = 1265;
void rt_err(pcb* p, const uint8_t* rec);
extern void (*rt_err_fallback)(const char* text);

// The entry of every RT_ routine whose family is not built yet: failure.
int rt_not_built();

// The compile-error file "CMPLERR " of "0LA" (in memory, 1128 bytes, key 0:
// application, version, process type, process name, error sequence) and the
// scan-control work file (208 bytes, key 0: a 2-byte binary).
void INIT_CMPL_ERR_FDB(fdb* f, fdb_keys* k);
void INIT_SCAN_CTL_FDB(fdb* f, fdb_keys* k);

// Stores its first argument into the word the second addresses; returns it.
long rt_get_addr(long value, long* out);

// The display defaults of the process's predefined fields, from the first
// of USER, DBXAP, DATABASE and SYSPARM that sets each value.
struct pcb;
void rt_dflt_disp(pcb* p, const char* db);
// Its merge: two 48-byte display-default blocks per source, in the order
// of precedence (null: the source has no record), into the predefined-field
// display record.
constexpr int RT_DISP_SOURCES = 4;
void rt_merge_disp(const uint8_t* const blocks[RT_DISP_SOURCES][2], uint8_t* dst);

// Writes one trace record; the record's sequence number, 0 when nothing was
// written.
int rt_trace(uint32_t kind, uint32_t number, uint32_t second, void* pcb, void* rec);

// Passes one trace event to rt_trace while tracing is on; events of the
// built-in applications only when VORN_TRACE_0APPS is set (read once).
// `proc_ap` is the application id of the traced process, null for none:
// the caller takes it from the process control block until TRACE_VORN can
// read it there itself.  The result is rt_trace's, 0 when nothing was traced.
int TRACE_VORN(uint32_t kind, uint32_t number, uint32_t second, void* pcb, void* rec, const char* proc_ap);

// The identity of the process that invoked `p` (its parent), copied into
// the caller's field: the application id (3), the version (2), the process
// name (30), the process type (one binary byte, 1 Menu ... 10 Status).
// 1, or 0 when `p` has no invoker.
int RT_GET_AP(pcb* p, uint8_t* ap);
int RT_GET_VER(pcb* p, uint8_t* ver);
int RT_GET_PROC_NAM(pcb* p, uint8_t* name);
int RT_GET_PROC_TYPE(pcb* p, uint8_t* type);

// Selects the current database of the calling process: when the DATABASE
// record of `db` (3 characters; a shorter field passed is blank-padded)
// exists, its id becomes the current database of `p`'s predefined fields,
// the one the invocations of `p`'s children are resolved in.  1; 0, the
// field unchanged, when there is no such database (or `p` has no
// predefined fields).
int RT_SLCT_DB(pcb* p, const uint8_t* db);

// Creates the application data file of the identity in `file` from its
// dictionary (RT_CREATE; `p` may be null).  The file must have its SYSDIR
// record.  A file that exists already keeps its records: its structure
// file takes the dictionary's current layout, message 300640 is reported
// and the result is 0.  With flag '1' a structure file that no longer
// matches the dictionary goes before the create.  1 created; 0 failed, the
// reason reported through the message files (when both are given).
constexpr uint32_t RT_FILE_EXISTS = 300640;
int rt_create(pcb* p, const fdb* file, arb* msg1, arb* msg2, char flag);
