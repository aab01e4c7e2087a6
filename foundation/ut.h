// Utilities: intrusive lists, restore areas, fixed-width text, rectangles,
// the date-mask default, hex dumps, option tokens and stored passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/bytes.h"
#include "foundation/types.h"

struct com_trap_frame;

// Lists.  The list functions receive the element and the address of its link
// and work out the link's offset from the two.
void ut_add_to_lst_ex(void* elem, ut_link* link, ut_lst* head, const char* file, int line);
void ut_remove_from_lst_ex(void* elem, ut_link* link, ut_lst* head, const char* file, int line);
#define ut_add_to_lst(elem, link, head) ut_add_to_lst_ex((elem), (link), (head), __FILE__, __LINE__)
#define ut_remove_from_lst(elem, link, head) ut_remove_from_lst_ex((elem), (link), (head), __FILE__, __LINE__)
using ut_check_fn = int (*)(void* elem);
void ut_verify_lst(ut_lst* head, std::size_t link_off, ut_check_fn check, const char* name);

// The link of an element at a known offset.
inline ut_link* ut_link_at(void* elem, std::size_t off) {
    return reinterpret_cast<ut_link*>(static_cast<char*>(elem) + off);
}

// Restore areas.
void ut_add_reset(uint32_t level, void* dest, const void* src, uint8_t size);
void ut_level_cleanup(com_trap_frame* frame, uint32_t level);

// Fixed-width text.
std::size_t ut_buflen(const void* field, std::size_t width);
void ut_cpy_fill(void* field, const char* text, std::size_t width);
void ut_cpy_ctr(void* field, std::size_t width, const void* text, std::size_t len);
std::size_t cpy_case(char mode, void* dest, std::size_t room, const void* src, std::size_t len);
int ut_is_all(const void* field, int byte, std::size_t width);
const void* ut_memchr(const void* area, int byte, uint32_t count);
const void* ut_find_chr(int byte, const void* area, uint16_t count);
void ut_ensure_buf(len_buf* buf, uint16_t size);
void ut_num_digits(void* field, int width, uint32_t number);

// Rectangles: corners are {row, column}, inclusive.
struct ut_point {
    int32_t row = 0;
    int32_t col = 0;
};
struct ut_split {
    uint32_t count = 0;
    ut_point tl[5];
    ut_point br[5];
};
int ut_split_rect(const ut_point* tl1, const ut_point* br1, const ut_point* tl2, const ut_point* br2,
                  ut_split* out);

void ut_get_date_msk(const char* ap, const char* ver, char* mask60);
void ut_hex_dump(FILE* f, const void* area, std::size_t len);
int32_t ut_xlate_secr(const char* text4);
// The character in upper case (as std::toupper, for any char).
int ut_upper(char c);

// A 60-byte mask that is all blanks or all NUL bytes.
bool BLANK_MSK(const void* mask60);

// One of the built-in applications ("0AD", "0SU", "0DF", "0SA", "0DB",
// "SQL", "1LT", "0RG", "0LA").
bool IS_BOB_AP(const char* ap);

// Fixed-width text table: rows x columns blanks from a pool.
struct mm_pool;
struct ut_text_table {
    char* text = nullptr;
    int rows = 0;
    int cols = 0;
};
void ut_tbl_alloc(ut_text_table* t, mm_pool* pool, int rows, int cols);
void ut_tbl_center(ut_text_table* t, int row, const char* text, std::size_t len);
void ut_tbl_put(ut_text_table* t, int row, int col, const char* text, std::size_t len);
void ut_tbl_free(ut_text_table* t);

// Passwords kept in the USER record (bytes 202-231, scrambled).
constexpr std::size_t UT_PASS_LEN = 30;
std::size_t ut_unscramble_pass(char* out, std::size_t width, const char* user_id, const uint8_t* stored,
                               std::size_t stored_len);
void ut_scramble_pass(uint8_t* stored30, const char* user_id, const char* clear, std::size_t len);

// The 8-character name made from an 8-byte stamp {u32 day number, u32
// hundredths}; the first argument is not used.  Always 1.
int pl_gen_nam(uint32_t unused, const uint8_t* stamp8, char* name8);
