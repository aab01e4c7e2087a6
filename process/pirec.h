// The stored records that process invocation reads: the design records of
// an application (PROCESS, PARAM, ATRIBUTE), the security profiles and the
// hooks of System Administration, and the work-file records of the
// invocation module (PI/HK, PI/PR, PI/SA).  The engine, the installation
// tool's layouts and the tests use these tables.
#pragma once

#include <cstddef>

#include "foundation/bytes.h"

struct fdb;
struct fdb_keys;

// PROCESS design record (440 bytes), keyed by process type and name.
namespace proc_rec {
constexpr std::size_t ptype = 0;  // u8 process type
constexpr Field name{1, 30};
constexpr std::size_t flag31 = 31;
constexpr std::size_t opt36 = 36;
constexpr Field text39{39, 30};
constexpr std::size_t opt69 = 69;
constexpr std::size_t keep = 70;        // "1" always save the module, "0" never keep a module file
constexpr std::size_t opt71 = 71;
constexpr std::size_t stamp_day = 72;   // u32 compile stamp: day number
constexpr std::size_t stamp_hund = 76;  // u32 and hundredths of that day
constexpr Field stamp{72, 8};           // the two words of the compile stamp, which name the module file
constexpr std::size_t mod1 = 80;        // u32 modification stamps
constexpr std::size_t mod2 = 84;        // u32
constexpr Field check_stamp{80, 8};     // the two modification words, compared by the loader
constexpr std::size_t opt89 = 89;
constexpr std::size_t secr = 90;        // 4 x 4 characters
constexpr std::size_t add_ok = 106;     // "1"
constexpr std::size_t del_ok = 107;
constexpr std::size_t chg_ok = 108;
constexpr std::size_t opt109 = 109;
constexpr Field pcf_ap{111, 3};
constexpr Field pcf_name{114, 8};
constexpr Field pcf_key_field{133, 22};
constexpr Field seg_field{155, 22};
constexpr std::size_t opt177 = 177;
constexpr std::size_t opt178 = 178;
constexpr std::size_t word179 = 179;    // u16
constexpr std::size_t opt181 = 181;
constexpr Field text182{182, 30};
constexpr std::size_t opt212 = 212;
constexpr Field rpt_ap{213, 3};
constexpr Field rpt_name{216, 30};
constexpr Field title{246, 60};         // the module header's title text
constexpr std::size_t word306 = 306;    // u16
constexpr Field text308{308, 60};
constexpr Field text368{368, 8};
constexpr std::size_t flag376 = 376;
constexpr std::size_t flag377 = 377;
constexpr std::size_t word378 = 378;    // u16
constexpr std::size_t page_hdg = 380;
constexpr std::size_t col_hdg = 381;
constexpr std::size_t hdg_style = 382;
constexpr std::size_t opt383 = 383;
constexpr std::size_t size = 440;
}  // namespace proc_rec
static_assert(fields_fit(proc_rec::size, {u8_at(proc_rec::ptype), proc_rec::name, proc_rec::text39,
                                          u8_at(proc_rec::keep), proc_rec::stamp, proc_rec::check_stamp,
                                          proc_rec::pcf_ap, proc_rec::pcf_name, proc_rec::pcf_key_field,
                                          proc_rec::seg_field, proc_rec::text182, proc_rec::rpt_ap,
                                          proc_rec::rpt_name, proc_rec::title, proc_rec::text308,
                                          proc_rec::text368, u8_at(proc_rec::opt383)}));

// PARAM record (232 bytes): the parameters of one application version, the
// single record of its file.
namespace param_rec {
constexpr Field lang{35, 3};          // default language
constexpr Field menu{38, 30};         // default menu
constexpr Field menu_phase1{68, 30};  // menu in operational phase 1
constexpr Field menu_phase3{98, 30};  // menu in operational phase 3
constexpr Field comp_ap{136, 3};      // companion menu
constexpr Field comp_name{139, 30};
constexpr std::size_t comp_flag = 194;  // u8 1: load the companion menu
constexpr std::size_t size = 232;
}  // namespace param_rec
static_assert(fields_fit(param_rec::size, {param_rec::lang, param_rec::menu, param_rec::menu_phase1,
                                           param_rec::menu_phase3, param_rec::comp_ap, param_rec::comp_name,
                                           u8_at(param_rec::comp_flag)}));

// PROFILE record (security profile, 1340 bytes), keyed by name and database.
// Class c is granted when bit (c mod 8), from the least significant, of byte
// classes + c / 8 is set.
namespace prof_rec {
constexpr Field name{0, 30};
constexpr Field db{30, 3};
constexpr std::size_t classes = 64;
constexpr std::size_t size = 1340;
constexpr std::size_t class_bytes = size - classes;
}  // namespace prof_rec
static_assert(fields_fit(prof_rec::size, {prof_rec::name, prof_rec::db,
                                          bytes_at(prof_rec::classes, prof_rec::class_bytes)}));

// ATRIBUTE record (406 bytes): a named value of an object.
namespace atrib_rec {
constexpr Field obj_type{0, 8};
constexpr Field obj_key{8, 128};
constexpr Field name{136, 14};
constexpr Field value{150, 256};
constexpr std::size_t size = 406;
}  // namespace atrib_rec
static_assert(fields_fit(atrib_rec::size, {atrib_rec::obj_type, atrib_rec::obj_key, atrib_rec::name,
                                           atrib_rec::value}));

// HOOK record of System Administration (82 bytes) and the PI/HK record (its
// first 81 bytes): one process replaced by another, for one database and
// user or all (blank).
namespace hook_rec {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr std::size_t ptype = 5;  // u8
constexpr Field name{6, 30};
constexpr Field db{36, 3};
constexpr Field user_id{39, 3};
constexpr Field new_ap{42, 3};
constexpr Field new_ver{45, 2};
constexpr std::size_t new_ptype = 47;  // u8
constexpr Field new_name{48, 30};
constexpr Field new_db{78, 3};
constexpr std::size_t active = 81;  // "1": loaded
constexpr std::size_t loaded = 81;  // the bytes copied into PI/HK
constexpr std::size_t size = 82;
}  // namespace hook_rec
static_assert(fields_fit(hook_rec::size, {hook_rec::ap, hook_rec::ver, u8_at(hook_rec::ptype), hook_rec::name,
                                          hook_rec::db, hook_rec::user_id, hook_rec::new_ap, hook_rec::new_ver,
                                          u8_at(hook_rec::new_ptype), hook_rec::new_name, hook_rec::new_db,
                                          u8_at(hook_rec::active)}));

// PI/PR record (16 bytes): an open ATRIBUTE file.
namespace pipr_rec {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr Field db{5, 3};
constexpr std::size_t scope = 8;   // u32 the scope word of the opener
constexpr std::size_t handle = 12;  // u32 handle of the open file's request
constexpr std::size_t size = 16;
}  // namespace pipr_rec
static_assert(fields_fit(pipr_rec::size, {pipr_rec::ap, pipr_rec::ver, pipr_rec::db, u32_at(pipr_rec::scope),
                                          u32_at(pipr_rec::handle)}));

// PI/SA record (32 bytes): one shared application area of a kind.
namespace pisa_rec {
constexpr std::size_t id = 0;  // u32
constexpr Field ap{8, 3};
constexpr Field ver{11, 2};
constexpr std::size_t size = 32;
}  // namespace pisa_rec
static_assert(fields_fit(pisa_rec::size, {u32_at(pisa_rec::id), pisa_rec::ap, pisa_rec::ver}));
constexpr int PI_SA_KINDS = 13;

// Resource record of a module's RES subfile (up to 2087 bytes).
namespace res_rec {
constexpr std::size_t number = 0;     // u16, key 1
constexpr std::size_t mtime = 12;     // file resources: modification time (day, hundredths)
constexpr std::size_t kind = 20;      // u8 1-3 inline data, 4 URL, 5 file path, 6 file of the resource directory
constexpr std::size_t data_len = 24;  // u32
constexpr std::size_t ret_len = 28;   // u32 the length handed back
constexpr Field ap{32, 3};            // kind 6: the application and version of the directory
constexpr Field ver{35, 2};
constexpr std::size_t data = 37;      // inline data, or the path text
constexpr std::size_t size = 2087;
}  // namespace res_rec
static_assert(fields_fit(res_rec::size, {u16_at(res_rec::number), bytes_at(res_rec::mtime, 8), u8_at(res_rec::kind),
                                         u32_at(res_rec::data_len), u32_at(res_rec::ret_len), res_rec::ap,
                                         res_rec::ver, bytes_at(res_rec::data, res_rec::size - res_rec::data)}));

// Descriptors of the invocation module's work files and of the dictionary
// files it reads (process/pidict.cpp).
void INIT_PIPC_FDB(fdb* f, fdb_keys* k);
void INIT_PIHK_FDB(fdb* f, fdb_keys* k);
void INIT_PIPR_FDB(fdb* f, fdb_keys* k);
void INIT_PISA_FDB(fdb* f, fdb_keys* k);
void INIT_DHOOK_FDB(fdb* f, fdb_keys* k);
void INIT_DATRIB_FDB(fdb* f, fdb_keys* k);
void INIT_DPARM_FDB(fdb* f, const char* ap, const char* ver);
