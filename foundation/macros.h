// Small operations shared by many modules.
#pragma once

#include <cstddef>
#include <cstdint>

// A 60-byte mask that is all blanks or all NUL bytes.
bool BLANK_MSK(const void* mask60);

// One of the built-in applications ("0AD", "0SU", "0DF", "0SA", "0DB",
// "SQL", "1LT", "0RG", "0LA").
bool IS_BOB_AP(const char* ap);

// Fills a date descriptor for an 8-byte binary date (day number and
// hundredths, century to hundredths) and converts it into the descriptor's
// standard date; the conversion's result.
struct univ;
int GREG_BIN_TO_STD(univ* u, const uint8_t* bin8);

// Fills a date descriptor for a universal date text (storage type 15).
void UNIVERSAL_DATE(univ* u, uint8_t* data, uint16_t len);

// Fills a date descriptor for the internal value of a date conversion
// block: the value's address (with the direct flag the block's value
// pointer, followed when the block holds a pointer; else cv_get_buf), its
// length, the storage mask and its flags, the precision and the storage
// type.  The entry and display flags are cleared.
struct cnv_blk;
void INT_DATE(univ* u, cnv_blk* b, int direct);
