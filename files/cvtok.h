// The token cache: the values of every token used in the session, read
// once from its application's TOKEN file into two in-memory files.
#pragma once

#include <cstdint>

// Creates the two cache files at the session scope and forgets every token
// (cv_init calls it, through cv_up); 1, or 0 after a reported failure.
int cv_tok_init();
// The session's number of a token, loading it from the application's
// TOKEN file on first use; 0 after a reported failure.
uint16_t cv_load_token(const char* ap, const char* ver, uint8_t kind, const char* name22);
// A value of a token by its text (the first value it begins, or with the
// exact flag the value equal to it) or, with a null text, by its value
// number: the 40-byte value record, valid until the next call, or null.
const uint8_t* cv_get_token(uint32_t token, const char* text, int32_t len_or_number, int exact);
// Copies up to `max` (0: all) value records of the token from the first
// value number on into `out` (or only counts them when it is null).
uint32_t cv_list_token(uint32_t token, int32_t first, uint32_t max, uint8_t* out);
// The two 8-character names of the token's definition stamps and its
// application id and version; 0 for an unknown token number.
int cv_token_ap(uint32_t token, char* name1, char* name2, char* ap, char* ver);
// Closes the dictionary files of the last application loaded from.
void cv_reset_token();
