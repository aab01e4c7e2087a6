// The helpers of the ground floor that go through the file manager: option
// tokens, stored passwords and the host lists written to a file.
#pragma once

#include <cstddef>
#include <cstdint>

struct arb;

// By name: the token number of the option name, 278 when there is none.
// By number (name null): the option name, trailing blanks removed, in a
// process-wide buffer given through name_out; the number is returned.
int32_t ut_get_token(const char* name, std::size_t len, int32_t number, const char** name_out);

// The stored password of a user (by id, or by login when the id is null)
// from the USER file, unscrambled into the caller's field; its length, 0
// when there is none.
int ut_get_user_pass(char* out, std::size_t width, const char* user_id, const char* login,
                     std::size_t login_len);
int ut_set_pass(const char* new_pw, std::size_t new_len, const char* old_pw, std::size_t old_len,
                const char* user_id, std::size_t uid_len, char* out, std::size_t width);
int UT_SET_PASS(const char* new_pw, const uint16_t* new_len, const char* old_pw, const uint16_t* old_len,
                const char* user_id, const uint16_t* uid_len, char* out, const uint16_t* width);
int UT_GET_PASS(char* out, const uint16_t* width, const char* user_id, const char* login,
                const uint16_t* login_len);

// The host's printers, users and data sources (hostsys/ss.h) written to the
// request's file, one list record each; the number written.
int SS_GET_PRINTERS(arb* a);
int SS_GET_USERS(arb* a);
int SS_GET_DATA_SOURCES(arb* a);
