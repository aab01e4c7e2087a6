// The parts of a restructure's new dictionary that come from the
// application beside the file's own layout: temporary file numbers from the
// BITMAP file, the TOKEN records copied into both in-memory dictionaries,
// and the structure stamp that the structure file of a design file of "0AD"
// takes over.
#pragma once

#include <cstdint>

#include "dict/db.h"

struct arb;

// Takes the lowest free sequence of number prefix 0 from the BITMAP file
// open through `bitmap` (its blocks held while they change) and leaves the
// bare sequence in *number.  A failed read or write of a block is a fatal
// report; *number is then 0.
void alloc_tmp_no(arb* bitmap, uint32_t* number);

// The new layout's file numbers: each of the FILE record's two numbers that
// is above 1,000,000 is replaced by a temporary number of the dictionary
// application's BITMAP file, and every element takes the (new) file number
// as its owner number.  False when the BITMAP file cannot be opened (the
// layout is then unchanged).
bool db_tmp_numbers(const uint8_t* ident, db_dict& nw);

// Copies every TOKEN record of the identity's dictionary application into
// the in-memory TOKEN files of "0DN" and "0DO" (both open at the process
// scope).  An application without a TOKEN file has no tokens to copy.
// False after a fatal report ("token file open", "Bad token write").
bool db_copy_tokens(const uint8_t* ident);

// For a file of "0AD" whose structure stamp changed: the structure file's
// FILE record takes the new layout's structure stamp (read for update and
// rewritten).  Other applications, and equal stamps, leave it alone.
// False after a fatal report ("STRUCT file start ", "STRUCT file read ",
// "Bad STRUCT rewrite ").
bool db_stamp_0ad(const uint8_t* ident, const db_dict& nw, const db_dict& old);
