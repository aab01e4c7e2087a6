// Readers of dictionary and system records, each with a one-record cache
// (process/pidict.cpp); null when there is none.  The attribute files and
// the display-characteristic defaults.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/dictrd.h"

struct arb;

const uint8_t* pi_get_dap(const char* ap, const char* ver);
const uint8_t* pi_get_ddb(const char* db);
const uint8_t* pi_get_ddbxap(const char* db, const char* ap);
const uint8_t* pi_get_dparm(const char* ap, const char* ver);
const uint8_t* pi_get_dsysparm();
const uint8_t* pi_get_dusr(const char* user_id);
// A security profile; null means no restriction.
const uint8_t* pi_get_dprof(const char* name30, const char* db);
void pi_dflt_prof(uint8_t* prof, const char* name30, const char* db);
// An active identity of the FMS group name (30) and file-system number; the
// clear password (30 characters) goes to `password`.
const uint8_t* pi_get_dpasswd(const char* name30, uint16_t kind, const char* db, char* password);
// How many records the readers have read from files so far.
uint32_t pi_dict_file_reads();
// Drops every cached record (pi_init calls it).
void pi_dict_reset();
// Puts these readers into the table of the lower floors (dict_read).
void pi_register_dict_calls();

// Attributes: named values of objects in an application's ATRIBUTE file.
void pi_set_pipr(arb* pipr);
arb* pi_pipr_req();
arb* pi_open_atrib(const char* ap, const char* ver, const char* db, uint32_t scope);
int pi_get_atrib_val(arb* a, const char* type8, const char* key, std::size_t key_len, const char* name14,
                     char* value256);
int pi_put_atrib(arb* a, const char* type8, const char* key, std::size_t key_len, const char* name14,
                 const char* value256);
int pi_del_atrib(arb* a, const char* type8, const char* key, std::size_t key_len, const char* name14);
int pi_ren_atrib(arb* a, const char* type8, const char* new_key, std::size_t key_len, const char* name14,
                 const char* old_key);
// Closes the attribute files opened at the level or deeper and drops them
// from the properties cache (pi_exec's clean-up of a process level).
void pi_atrib_clr_scope(uint32_t level);
int pi_get_sys_atrib(const char* type8, const char* key, std::size_t key_len, const char* name14, char* buf,
                     std::size_t len);

// Display characteristics (736-byte records).
void pi_dflt_chr(uint8_t* rec);
void pi_merge_chr(uint8_t* target, const uint8_t* source);
void pi_copy_chr(uint8_t* out, const uint8_t* rec);

// Resources of a module (pi_res_ref: foundation/dictrd.h).
int pi_get_res_data(uint8_t* rec, void* buf);
int pi_get_res_info(const pi_res_ref* ref, uint8_t* out40);
uint8_t* pi_get_res_rec(const pi_res_ref* ref);
int pi_get_res(const pi_res_ref* ref, void* buf);

// The address of a data element of a running process (its application,
// element id, occurrence) plus an offset, or null; the area's index goes to
// index_out when given.
struct pcb;
uint8_t* pi_find_addr(pcb* p, const char* ap, uint32_t id, uint8_t occ, uint32_t offset, uint32_t* index_out);
