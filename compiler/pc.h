// Process compiler and statement compiler.
#pragma once

#include <cstdint>

#include "files/fm.h"

void pc_init();
void sc_init();

// ---------------------------------------------------------------------------
// Compiling a statement into a temporary instruction file.
// ---------------------------------------------------------------------------

struct sc_cmpl_blk;

// The caller's instruction allocator: room for an instruction of the given
// lengths (its record length, and the length it is laid down with), its
// position as a code reference {u16 record, u16 offset}; null on failure.
using sc_alloc_fn = uint8_t* (*)(uint16_t len, uint16_t len2, uint32_t* pos, sc_cmpl_blk* b);
// The caller's field resolver: the 604-byte element description of a field
// by application id and 22-character name; 1 when found.
using sc_resolve_fn = int (*)(const char* ap, const char* name, uint8_t* elem604, sc_cmpl_blk* b);

// Compile block: the temporary instruction file and the caller's two
// call-backs with their state.
struct sc_cmpl_blk {
    fdb inst_fdb;             // descriptor of the temporary instruction file
    arb* inst = nullptr;      // its open request
    sc_alloc_fn alloc = nullptr;
    sc_resolve_fn resolve = nullptr;
    void* owner = nullptr;    // the caller's context (for the resolver: the module)
    // The allocator's open record.
    uint8_t rec[2024] = {};
    uint16_t rec_no = 0;      // record being filled (0-based)
    uint16_t ofs = 0;         // next free offset in it
    uint8_t open = 0;         // 1 while rec holds the record being filled
    uint16_t written = 0;     // records of the file written so far
};

// Creates the temporary instruction file of the block; 1 on success.
int sc_create_inst_fi(sc_cmpl_blk* b);
// Compiles a SET of the source into the target (mode 69) into the block's
// instruction file; 1 on success.
int cmpl_set(sc_cmpl_blk* b, const uint8_t* target_elem, const uint8_t* source_elem, int mode);
// Closes the compiled block and gives its starting code address; 1 on
// success.
int cmpl_end(sc_cmpl_blk* b, uint32_t* code);
