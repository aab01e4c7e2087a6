// Small operations shared by many modules.
#pragma once

#include <cstddef>
#include <cstdint>

// A 60-byte mask that is all blanks or all NUL bytes.
bool BLANK_MSK(const void* mask60);

// One of the built-in applications ("0AD", "0SU", "0DF", "0SA", "0DB",
// "SQL", "1LT", "0RG", "0LA").
bool IS_BOB_AP(const char* ap);
