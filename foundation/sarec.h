// The records of System Administration ("0SA") and of the language files
// ("0LA") that the engine reads at start-up and while it runs: users,
// applications, system parameters, databases, the system directory and its
// FMS groups, identities, key maps, messages and tokens.  The installation
// tool, the named layouts of the dictionary tools and the tests use the same
// tables.
#pragma once

#include <cstddef>

#include "foundation/bytes.h"

// Width of an FMS path and of FMS controls (SYSDIR and SYSDFLT).
constexpr std::size_t FMS_TEXT_LEN = 256;

// Display-default block (48 bytes).  USER, APPL, DBXAP, DATABASE and SYSPARM
// each carry two of them; for every setting the first record that sets it
// wins.  Offsets within the block.
namespace disp_blk {
constexpr Field flags{0, 4};     // four one-character settings, blank: unset
constexpr std::size_t num1 = 4;  // u8, 255: unset
constexpr std::size_t num2 = 5;  // u8, 255: unset
constexpr std::size_t word = 6;  // u16, 0: unset
constexpr Field text1{8, 10};    // four 10-character texts, all blank: unset
constexpr Field text2{18, 10};
constexpr Field text3{28, 10};
constexpr Field text4{38, 10};
constexpr std::size_t size = 48;
}  // namespace disp_blk
static_assert(fields_fit(disp_blk::size,
                         {disp_blk::flags, u8_at(disp_blk::num1), u8_at(disp_blk::num2), u16_at(disp_blk::word),
                          disp_blk::text1, disp_blk::text2, disp_blk::text3, disp_blk::text4}));

// ---------------------------------------------------------------------------
// Users, applications and system parameters.
// ---------------------------------------------------------------------------

// USER record of System Administration (436 bytes).
namespace user_rec {
constexpr Field user_id{0, 3};
constexpr Field login{3, 80};  // key 1, blank-padded
constexpr Field profile{123, 30};  // security profile name
constexpr Field start_db{153, 3};
constexpr Field start_ap{156, 3};
constexpr std::size_t start_ptype = 159;  // u8 process type, 1 Menu .. 10 Status
constexpr Field start_name{160, 30};
constexpr std::size_t em_min_prio = 201;  // i8: modules below it leave the cache first; -1 means 15
constexpr Field password{202, 30};  // scrambled
constexpr std::size_t em_max = 235;  // u8: most executable modules cached; 0 means 15
constexpr std::size_t user_class = 266;  // "1": the system menu follows a cancel
constexpr std::size_t disp1 = 268;  // the two display-default blocks (disp_blk)
constexpr std::size_t disp2 = 316;
constexpr std::size_t size = 436;
}  // namespace user_rec
static_assert(fields_fit(user_rec::size,
                         {user_rec::user_id, user_rec::login, user_rec::profile, user_rec::start_db, user_rec::start_ap,
                          u8_at(user_rec::start_ptype), user_rec::start_name, u8_at(user_rec::em_min_prio),
                          user_rec::password, u8_at(user_rec::em_max), u8_at(user_rec::user_class),
                          bytes_at(user_rec::disp1, disp_blk::size), bytes_at(user_rec::disp2, disp_blk::size)}));

// APPL record (application register, 324 bytes).
namespace appl_rec {
// Two 2-character codes at the head of key 1; blank for the system
// applications.
constexpr Field code_1{0, 2};
constexpr Field code_2{2, 2};
constexpr Field ap{4, 3};
constexpr Field ver{7, 2};
constexpr std::size_t word_10 = 10;  // u16, 0 in a system application's record
constexpr std::size_t word_12 = 12;  // u16, 0 in a system application's record
constexpr Field name{14, 30};
constexpr std::size_t disp1 = 44;  // the two display-default blocks (disp_blk)
constexpr std::size_t disp2 = 92;
constexpr Field zeros_140{140, 5};  // 0 in a system application's record
constexpr std::size_t byte_146 = 146;  // 0 in a system application's record
constexpr Field date_mask{188, 60};
constexpr Field locale{248, 6};  // the locale group, laid out as in SYSPARM
constexpr Field currency{248, 3};
constexpr std::size_t num_option = 251;
constexpr std::size_t dec_point = 252;
constexpr std::size_t thou_sep = 253;
constexpr Field fms_group{256, 30};
// Creation time, engine day number and hundredths of the day (u32 each);
// the pair is also the application's change stamp that compiled modules
// are checked against.  A copy follows it.
constexpr std::size_t created = 296;
constexpr std::size_t created_hund = created + 4;
constexpr std::size_t created_copy = 304;
constexpr std::size_t created_copy_hund = created_copy + 4;
constexpr std::size_t change_mode = 318;  // "0": the design editors only show
constexpr std::size_t size = 324;
}  // namespace appl_rec
static_assert(fields_fit(appl_rec::size,
                         {appl_rec::code_1, appl_rec::code_2, appl_rec::ap, appl_rec::ver, u16_at(appl_rec::word_10),
                          u16_at(appl_rec::word_12), appl_rec::name, appl_rec::zeros_140, u8_at(appl_rec::byte_146),
                          bytes_at(appl_rec::disp1, disp_blk::size), bytes_at(appl_rec::disp2, disp_blk::size),
                          appl_rec::date_mask, appl_rec::locale, appl_rec::currency, u8_at(appl_rec::num_option),
                          u8_at(appl_rec::dec_point), u8_at(appl_rec::thou_sep), appl_rec::fms_group,
                          u32_at(appl_rec::created), u32_at(appl_rec::created_hund), u32_at(appl_rec::created_copy),
                          u32_at(appl_rec::created_copy_hund), u8_at(appl_rec::change_mode)}));

// SYSPARM record (508 bytes, the file's single record).
namespace sysparm_rec {
constexpr Field hook_db{30, 3};
// The system-wide option menu: its database, application, process type
// (u8; the menu is loaded only when it is 1, Menu) and name.
constexpr Field menu_db{67, 3};
constexpr Field menu_ap{70, 3};
constexpr std::size_t menu_ptype = 73;
constexpr Field menu_name{74, 30};
constexpr std::size_t disp1 = 104;  // the two display-default blocks (disp_blk)
constexpr std::size_t disp2 = 152;
constexpr Field date_mask{248, 60};  // the default date mask, blank when not set
// Locale group: currency symbol, numeric-format option, decimal point and
// thousands separator.
constexpr Field locale{308, 6};
constexpr Field currency{308, 3};
constexpr std::size_t num_option = 311;
constexpr std::size_t dec_point = 312;
constexpr std::size_t thou_sep = 313;
// Whether compiled modules are kept on disk: "1" yes, "0" no, blank
// undecided; one byte for the processes of each system application, then
// one per process type 1 to 6 (at keep_by_type + type - 1).
constexpr std::size_t keep_0sa = 346;
constexpr std::size_t keep_0la = 347;
constexpr std::size_t keep_0ad = 348;
constexpr std::size_t keep_by_type = 349;
constexpr std::size_t redraw = 355;  // "0": every refresh repaints the whole screen
constexpr Field hook_ap{380, 3};
constexpr Field hook_ver{383, 2};
constexpr Field start_hook{385, 30};
constexpr Field exit_hook{475, 30};
constexpr std::size_t size = 508;
}  // namespace sysparm_rec
static_assert(fields_fit(sysparm_rec::size,
                         {sysparm_rec::hook_db, sysparm_rec::menu_db, sysparm_rec::menu_ap,
                          u8_at(sysparm_rec::menu_ptype), sysparm_rec::menu_name,
                          bytes_at(sysparm_rec::disp1, disp_blk::size), bytes_at(sysparm_rec::disp2, disp_blk::size),
                          sysparm_rec::date_mask, sysparm_rec::locale, sysparm_rec::currency,
                          u8_at(sysparm_rec::num_option), u8_at(sysparm_rec::dec_point), u8_at(sysparm_rec::thou_sep),
                          u8_at(sysparm_rec::keep_0sa), u8_at(sysparm_rec::keep_0la), u8_at(sysparm_rec::keep_0ad),
                          bytes_at(sysparm_rec::keep_by_type, 6), u8_at(sysparm_rec::redraw), sysparm_rec::hook_ap,
                          sysparm_rec::hook_ver, sysparm_rec::start_hook, sysparm_rec::exit_hook}));

// ---------------------------------------------------------------------------
// Databases and identities.
// ---------------------------------------------------------------------------

// DATABASE record (424 bytes), keyed by the database id.
namespace db_rec {
constexpr Field db{0, 3};
constexpr Field ap{3, 3};   // the application whose data the database holds
constexpr Field ver{6, 2};  // and its version
constexpr std::size_t disp1 = 188;  // the two display-default blocks
constexpr std::size_t disp2 = 236;
constexpr Field fms_group{332, 30};  // FMS group of the database's files, blank: none
constexpr std::size_t size = 424;
}  // namespace db_rec
static_assert(fields_fit(db_rec::size,
                         {db_rec::db, db_rec::ap, db_rec::ver, bytes_at(db_rec::disp1, disp_blk::size),
                          bytes_at(db_rec::disp2, disp_blk::size), db_rec::fms_group}));

// DBXAP record (database by application, 176 bytes), keyed by database and
// application.
namespace dbxap_rec {
constexpr Field db{0, 3};
constexpr Field ap{3, 3};
constexpr std::size_t phase = 6;  // u8 operational phase 1, 2 or 3; classes are enforced in 2
constexpr std::size_t disp1 = 8;  // the two display-default blocks
constexpr std::size_t disp2 = 56;
constexpr std::size_t size = 176;
}  // namespace dbxap_rec
static_assert(fields_fit(dbxap_rec::size,
                         {dbxap_rec::db, dbxap_rec::ap, u8_at(dbxap_rec::phase),
                          bytes_at(dbxap_rec::disp1, disp_blk::size), bytes_at(dbxap_rec::disp2, disp_blk::size)}));

// PASSWD record (identity, 188 bytes): a user's login for the files of one
// FMS group (remote files, SQL databases), keyed by group name, the group's
// file-system number and the user id; a blank user id serves every user.
namespace passwd_rec {
constexpr Field group{0, 30};
constexpr std::size_t fms_no = 30;   // u16
constexpr Field user_id{32, 3};      // also the key of the password's scrambling
constexpr std::size_t expires = 36;  // i32 engine day number of the last valid day, -1 never
constexpr Field password{74, 30};    // scrambled
constexpr Field login{104, 80};      // the user name on the other side
constexpr std::size_t active = 184;  // "1": the identity may be used
constexpr std::size_t size = 188;
}  // namespace passwd_rec
static_assert(fields_fit(passwd_rec::size,
                         {passwd_rec::group, u16_at(passwd_rec::fms_no), passwd_rec::user_id,
                          u32_at(passwd_rec::expires), passwd_rec::password, passwd_rec::login,
                          u8_at(passwd_rec::active)}));

// ---------------------------------------------------------------------------
// The system directory and its FMS groups.
// ---------------------------------------------------------------------------

// System-directory record (SYSDIR, 576 bytes): one entry per physical file,
// keyed by database, application, version and file name.
namespace sysdir_rec {
constexpr std::size_t db = 0;  // 3 characters; blank for the built-in applications
constexpr std::size_t db_len = 3;
constexpr Field ap{3, 3};
constexpr Field ver{6, 2};  // blank for application data files
constexpr Field name{8, 8};
constexpr std::size_t link = 16;    // u32: non-zero, the linked database is not followed
constexpr std::size_t fms_no = 20;  // u16 file-system number
constexpr Field group{22, 30};      // FMS group name, blank: none
constexpr std::size_t fms_path = 52;  // FMS_TEXT_LEN characters
constexpr std::size_t fms_controls = 308;  // FMS_TEXT_LEN characters, read by the drivers
constexpr Field link_db{564, 3};    // linked database, blank: none
constexpr std::size_t verify = 567;  // "1" verify at every open, "0" never, blank: as the group says
constexpr std::size_t stamp_date = 568;  // u32 structure stamp of the physical file
constexpr std::size_t stamp_time = 572;  // u32
constexpr std::size_t size = 576;
}  // namespace sysdir_rec
static_assert(fields_fit(sysdir_rec::size,
                         {bytes_at(sysdir_rec::db, sysdir_rec::db_len), sysdir_rec::ap, sysdir_rec::ver,
                          sysdir_rec::name, u32_at(sysdir_rec::link), u16_at(sysdir_rec::fms_no), sysdir_rec::group,
                          bytes_at(sysdir_rec::fms_path, FMS_TEXT_LEN),
                          bytes_at(sysdir_rec::fms_controls, FMS_TEXT_LEN), sysdir_rec::link_db,
                          u8_at(sysdir_rec::verify), u32_at(sysdir_rec::stamp_date), u32_at(sysdir_rec::stamp_time)}));

// FMS group record (SYSDFLT, 572 bytes), keyed by name and file-system number.
namespace sysdflt_rec {
constexpr Field name{0, 30};
constexpr std::size_t fms_no = 30;  // u16
constexpr std::size_t verify = 32;  // "1" or "0"
constexpr std::size_t fms_path = 33;      // FMS_TEXT_LEN characters
constexpr std::size_t fms_controls = 289;  // FMS_TEXT_LEN characters
constexpr std::size_t size = 572;
}  // namespace sysdflt_rec
static_assert(fields_fit(sysdflt_rec::size,
                         {sysdflt_rec::name, u16_at(sysdflt_rec::fms_no), u8_at(sysdflt_rec::verify),
                          bytes_at(sysdflt_rec::fms_path, FMS_TEXT_LEN),
                          bytes_at(sysdflt_rec::fms_controls, FMS_TEXT_LEN)}));

// ---------------------------------------------------------------------------
// Key maps, messages and tokens.
// ---------------------------------------------------------------------------

// KEYMAP and DFLTMAP records: the key maps of a terminal type, as the
// keyboard definition utility writes them and the window manager loads them.
// DFLTMAP holds the installation's default maps in the same layout.
// One record holds a group of up to ten logical function codes, each with
// the input sequence (key codes, one u16 per byte the terminal sends) that
// makes it.  Records are keyed by terminal type, owner, map name and group.
namespace keymap_rec {
constexpr Field terminal{0, 10};   // terminal type (the key-map name of the session)
constexpr Field user_id{10, 3};    // owner; blank: the terminal type as a whole
constexpr Field map_name{13, 10};  // "MENU ENTRY" or "DATA ENTRY"
constexpr std::size_t sep = 23;    // a blank
constexpr std::size_t group = 24;  // u16 group number 1, 2, 3 ...
constexpr std::size_t slots = 10;  // codes per record
constexpr std::size_t codes = 26;  // slots x i16 function code, -1: unused (ends the list)
constexpr std::size_t seq_len = 25;  // u16 values per input sequence, ended by 0xFFFF
constexpr std::size_t seqs = codes + slots * 2;  // slots x seq_len x u16
constexpr std::size_t size = 548;  // the last two bytes are not used
}  // namespace keymap_rec
static_assert(fields_fit(keymap_rec::size,
                         {keymap_rec::terminal, keymap_rec::user_id, keymap_rec::map_name, u8_at(keymap_rec::sep),
                          u16_at(keymap_rec::group), bytes_at(keymap_rec::codes, keymap_rec::slots * 2),
                          bytes_at(keymap_rec::seqs, keymap_rec::slots * keymap_rec::seq_len * 2)}));
// The sequences fill the record up to its two unused bytes.
static_assert(keymap_rec::seqs + keymap_rec::slots * keymap_rec::seq_len * 2 + 2 == keymap_rec::size);

// MESSAGE record of "0LA": the message number (the key), the message type
// (1 warning, 2 and 3 error, other values no prefix) and the text, whose
// trailing blanks are not part of it.  Stored with variable length.
namespace msg_rec {
constexpr std::size_t number = 0;  // u32
constexpr std::size_t type = 4;    // u16
constexpr std::size_t text = 8;
constexpr std::size_t max_text = 500;
constexpr std::size_t size = text + max_text;  // 508
}  // namespace msg_rec
static_assert(fields_fit(msg_rec::size,
                         {u32_at(msg_rec::number), u16_at(msg_rec::type), bytes_at(msg_rec::text, msg_rec::max_text)}));

// TOKEN record (60 bytes): kind byte, 22-character domain ("OPT" for option
// names), a blank, the i32 token number and the 30-character text.
namespace token_rec {
constexpr std::size_t kind = 0;
constexpr Field domain{1, 22};
constexpr std::size_t sep = 23;
constexpr std::size_t number = 24;
constexpr Field text{28, 30};
constexpr std::size_t size = 60;
}  // namespace token_rec
static_assert(fields_fit(token_rec::size,
                         {u8_at(token_rec::kind), token_rec::domain, u8_at(token_rec::sep), u32_at(token_rec::number),
                          token_rec::text}));

// Session file record: a saved invocation and its database id (written by
// a suspended session, read back by s=).
namespace sess_rec {
constexpr std::size_t invoc = 0;
constexpr Field db{144, 3};
constexpr std::size_t max = 32767;
}  // namespace sess_rec
static_assert(fields_fit(sess_rec::max, {bytes_at(sess_rec::invoc, sess_rec::db.off), sess_rec::db}));
