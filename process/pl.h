// Loading and caching of executable modules (pl.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "process/em.h"

struct pcb;
struct em;
struct arb;
struct fdb;

void pl_init();
// Gets the pcb's module by the cheapest road (the EM cache, the module file,
// a compile); the module, or null with the pcb's status set (202: from the
// cache, 200140: no PROCESS record, a file status, or the compile status).
void* pl_get(pcb* p, int show);
void pl_dump_em(void* file);
// pl_gen_nam, the file name of a module stamp: foundation/ut.h.

// The event process of a file (process type 12), loaded when a process
// that runs file event points first opens the file: a control block (pcb)
// of its own holding the module; null when the file has no event code.
void* pl_get_file_evt(const uint8_t* invoc);

// Reads the PROCESS record of the pcb's process into proc (440 bytes); the
// file status, 0 when found.
uint32_t pl_read_dproc(const char* ap, const char* ver, uint8_t ptype, const char* name30, uint8_t* proc);

// The descriptor of the module file (path kind 3) or of its debug copy
// (path kind 4) of a process and language.
void pl_em_fdb(fdb* f, const char* ap, const char* ver, const uint8_t* stamp8, const char* lang, uint8_t path_kind);

bool pl_cache_get(pcb* p, const uint8_t* proc, bool verify);
int verify_em(em* m, uint8_t inv_type, const uint8_t* proc, arb* file, const char* lang);
bool pl_load_em(const uint8_t* proc, pcb* p);
bool pl_cmpl_em(const uint8_t* proc, pcb* p, int show);
bool pl_keep_em(const uint8_t* proc, const pcb* p);
bool pl_put(em* m);
bool pl_write_em(arb* file, em* m);
bool cache_put(pcb* p);
bool pl_release(em* m);
bool pl_release_all();
bool pl_discard(em* m, bool free_block);
bool purge_em(em* m, bool scratch, arb* file);
// How many modules the cache holds.
uint32_t pl_cache_count();
// The subfile blocks of the module file, in their order: how many, and the
// subfile of block i.
std::size_t pl_file_block_count();
em_sub pl_file_block(std::size_t i);

// The compile block that pl_cmpl_em hands to the process compiler.
struct pl_cmpl_blk {
    uint8_t proc[440];     // the PROCESS record
    em* module = nullptr;  // the module under construction
    pcb* p = nullptr;
    char ap[3];
    char ver[2];
    uint8_t show = 0;      // 1 when the caller shows messages
    char lang[3];
};
// The process compiler's entry: true when the module was built, false with
// the failure status in the module's state word.  Until the compiler is
// there it answers the compile failure (200140).
extern bool (*pl_pc_cmpl)(pl_cmpl_blk* pc);
constexpr uint32_t PL_ST_CMPL_FAILED = 200140;
constexpr uint32_t PL_ST_FROM_CACHE = 202;

// The conversions RECEIVE runs when a passed value and the receiving field
// differ in element type or length: the value into the field (fwd) and
// back (rev), code references into a temporary instruction file of their
// own.
struct pl_rcv_conv {
    arb* inst = nullptr;
    uint32_t fwd = 0;
    uint32_t rev = 0;
};
// The statement compiler's build of those conversions for the receiving
// field's element (rcv_elem) and the passed one (arg_elem), fields resolved
// among the compiled elements of the owner module: true with the
// conversions, false when they cannot be built.  The process compiler fills
// it at start-up (pc_register_calls); until then no conversion is built.
extern bool (*pl_rcv_cmpl)(em* owner, const uint8_t* rcv_elem, const uint8_t* arg_elem, pl_rcv_conv* out);

// Named routines.
int pl_bld(uint32_t unused, const char* ap, const char* ver, uint8_t ptype, const char* name30, int show);
int pl_scratch(uint32_t unused, const char* ap, const char* ver, uint8_t ptype, const char* name30,
               uint32_t* status);

// Relocates the pcb's module in place: its stored area indexes, constant
// references and widget numbers become handles of the module's table.
void pl_rloc(pcb* p);
// The area-table slot behind a relocated area handle; null when the handle
// names no slot of the module (a corrupted handle is never followed).
uint8_t** pl_area_slot(const em* m, uint32_t handle);
