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
