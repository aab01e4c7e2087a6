// Named memory pools with scopes and checked, labelled blocks.
//
// All dynamic memory of the engine comes from pools.  A pool belongs to a
// scope (a nesting level); when the level ends every pool created at it or
// deeper is released in one sweep.  Every block carries a header with a check
// value, its size, a serial number and the source file and line of its
// allocation, and optionally trailer words behind the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/types.h"

constexpr uint32_t MM_LIVE = 0xBABE;
constexpr uint32_t MM_DEAD = ~MM_LIVE;  // 0xFFFF4541
constexpr std::size_t MM_NAME_LEN = 11;

struct mm_pool;

// Header in front of the data of every block.
struct alignas(16) mm_blk_hdr {
    ut_link global;  // in the one list of all live pools and blocks
    uint32_t check;
    uint32_t size;  // bytes requested
    uint32_t serial;
    const char* file;
    uint16_t line;
    uint8_t mark;
    uint8_t watched;
    char* label;
    mm_pool* pool;
    ut_link in_pool;  // in the pool's block list
};

struct mm_pool {
    ut_link global;  // in the one list of all live pools and blocks
    uint32_t check;
    uint32_t size;  // always 0 for a pool
    uint8_t watched;
    uint32_t held;   // allocation sizes of the live blocks
    uint32_t count;  // live blocks
    uint16_t scope;
    char name[MM_NAME_LEN];
    void* owner;  // file block of an in-memory file, an "ID" text, or null
    uint8_t owner_is_id;  // the owner word is a text made by mm_set_pool_id
    uint32_t reserved;
    ut_lst* bucket;
    ut_link chain;  // in the bucket chain
    ut_lst blocks;  // live blocks in allocation order
};

// Switches read once by mm_init.
struct mm_switches {
    bool zero_malloc = false;
    bool check_mem = false;
    uint16_t trailer_count = 0;
    bool label_memory = false;
};
extern mm_switches mm_sw;

extern uint32_t mm_total;  // bytes held by all live blocks
extern uint8_t mm_mark;    // mark written into new blocks
extern mm_pool* mm_mm_pool;  // "   MMPOOL  " at the session scope

void mm_init();

// Counts the starts of the memory layer.  A start releases every pool, so a
// module that keeps a block across calls notes the epoch with it and takes a
// new block when the epoch changed.
uint32_t mm_epoch();

mm_pool* mm_create_pool(const char* name, uint32_t scope, uint32_t flags = 0);
mm_pool* mm_find_pool(const char* name, uint32_t scope);
void* mm_dbg_alloc(mm_pool* pool, std::size_t n, const char* file, int line);
#define mm_alloc(pool, n) mm_dbg_alloc((pool), (n), __FILE__, __LINE__)
void mm_free(void* p);
void mm_del_pool(mm_pool* pool);
void mm_free_scope(uint32_t level);

void mm_label(void* p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void mm_label_id(void* p, const char* fmt, const void* id);
void mm_set_pool_id(mm_pool* pool, const char* text);
const char* mm_pool_desc(const mm_pool* pool);

void mm_watch(void* p);
void mm_unwatch(void* p);
int dbg_trailer(mm_blk_hdr* h);
void mm_check_pools();

void* mm_chk_ptr(void* p);
const char* mm_get_label(const void* p);
uint32_t mm_blk_size(const void* p);
bool mm_is_live(const void* p);
void mm_set_mark(uint8_t m);
void mm_mark_check(uint8_t m);
uint32_t mm_dump_pool(mm_pool* pool);
void mm_dump_all(int full);
bool mm_toggle_check();
void* mm_cpy(void* d, const void* s, std::size_t n);
void* mm_set(void* d, int c, std::size_t n);

// Set by the in-memory file layer: the record count and length of a file
// block, for the memory dumps.  Null until that layer starts.
extern bool (*mm_mfb_info)(const void* mfb, uint32_t* count, uint32_t* rec_len);

// Set by process execution when the engine starts: prints the loaded
// executable modules after the pools in a memory dump.  Null until then
// (nothing is printed); a new start of the memory layer keeps it.
extern void (*mm_dump_modules)(void* file);

// The general pool of the session scope, created on first use.
mm_pool* mm_gen_pool();

// The number of live pools.
uint32_t mm_pool_count();

// Routines callable by name; every scalar argument is passed by reference.
int MM_ALLOC_INFO(int32_t* total, int32_t* count, const char* flag);
int32_t DBG_FIND_NOTE(const int32_t* mark, const int32_t* next_mark);

// Allocation shorthands.
void* mm_dbg_alloc_array(mm_pool* pool, std::size_t elem_size, std::size_t count, const char* file,
                         int line);
#define MM_ALLOC_ARRAY(pool, size, count) mm_dbg_alloc_array((pool), (size), (count), __FILE__, __LINE__)
void mm_dbg_alloc_buf(mm_pool* pool, len_buf* buf, uint16_t len, const char* file, int line);
#define MM_ALLOC_BUF(pool, buf, len) mm_dbg_alloc_buf((pool), (buf), (len), __FILE__, __LINE__)
