// In-memory indexed files (file system 2).  mm_fs_init points at their
// constant driver vector (mm_fs_init is declared with the other start-ups in
// files/fm.h, and fms_init calls it).  The pools and blocks beneath them are
// the memory layer's (foundation/mm.h).
#pragma once

#include <cstdint>

struct arb;
struct fdb;

// mm_save_fi writes a count record and then the records of a memory file
// (null: none) to a disk request; mm_load_fi creates a memory file from
// such a disk file at the scope.
int mm_save_fi(arb* disk, arb* mem);
int mm_load_fi(fdb* f, arb* disk, uint32_t scope);

// Prints the indexes of a file block (a physical file's identification
// address) on standard output.
void mm_dump_mfb(const void* mfb);

// Labels a block (mm_label) with the file's identity and the text: source
// application, version and name for a design file of "0AD", else database,
// application and name.  Only while memory labelling is on.
void mm_label_fi(void* p, const fdb* f, const char* text);
