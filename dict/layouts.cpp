// The named layouts of the system applications' records.
//
// Every offset and width below is a record-layout constant of the engine's
// headers; the widths of binary fields follow from their kind.  Bytes of a
// record that no field names are left to the layout's fill.
#include "dict/layouts.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "compiler/pc.h"
#include "compiler/pcchld.h"
#include "design/se.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/fmxlate.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/sarec.h"
#include "process/dimgrec.h"
#include "process/pidict.h"
#include "process/ap.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "runproc/fprec.h"
#include "runtime/rt.h"

namespace {

constexpr std::size_t width_of(FieldKind k) {
    switch (k) {
    case FieldKind::U8: return 1;
    case FieldKind::U16:
    case FieldKind::I16: return 2;
    case FieldKind::U32:
    case FieldKind::I32: return 4;
    case FieldKind::Text:
    case FieldKind::Bytes: break;
    }
    return 0;
}

constexpr FieldDef text(const char* name, Field f) { return {name, f.off, f.len, FieldKind::Text}; }
// A one-character text.
constexpr FieldDef chr(const char* name, std::size_t off) { return {name, off, 1, FieldKind::Text}; }
constexpr FieldDef num(const char* name, std::size_t off, FieldKind k) { return {name, off, width_of(k), k}; }
// A u32 row, column or size that reads DIMG_NONE ("not given") until given.
constexpr FieldDef none_u32(const char* name, std::size_t off) {
    return {name, off, width_of(FieldKind::U32), FieldKind::U32, DIMG_NONE};
}

template <std::size_t... N>
constexpr auto join(const std::array<FieldDef, N>&... parts) {
    std::array<FieldDef, (N + ...)> out{};
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + i), i += N), ...);
    return out;
}

// The fields of a display-default block at `base`, named by `names` in the
// order of the block.
using disp_names = std::array<const char*, 8>;
constexpr disp_names disp1_names{"disp1_flags", "disp1_num1",  "disp1_num2",  "disp1_word",
                                 "disp1_text1", "disp1_text2", "disp1_text3", "disp1_text4"};
constexpr disp_names disp2_names{"disp2_flags", "disp2_num1",  "disp2_num2",  "disp2_word",
                                 "disp2_text1", "disp2_text2", "disp2_text3", "disp2_text4"};

constexpr Field at(std::size_t base, Field f) { return {base + f.off, f.len}; }

constexpr std::array<FieldDef, 8> disp_fields(const disp_names& n, std::size_t base) {
    return {
        text(n[0], at(base, disp_blk::flags)),
        num(n[1], base + disp_blk::num1, FieldKind::U8),
        num(n[2], base + disp_blk::num2, FieldKind::U8),
        num(n[3], base + disp_blk::word, FieldKind::U16),
        text(n[4], at(base, disp_blk::text1)),
        text(n[5], at(base, disp_blk::text2)),
        text(n[6], at(base, disp_blk::text3)),
        text(n[7], at(base, disp_blk::text4)),
    };
}

constexpr auto disp_pair(std::size_t disp1, std::size_t disp2) {
    return join(disp_fields(disp1_names, disp1), disp_fields(disp2_names, disp2));
}

// --- USER ------------------------------------------------------------------

constexpr auto user_fields = join(
    std::array{
        text("user_id", user_rec::user_id),
        text("login", user_rec::login),
        text("profile", user_rec::profile),
        text("start_db", user_rec::start_db),
        text("start_ap", user_rec::start_ap),
        num("start_ptype", user_rec::start_ptype, FieldKind::U8),
        text("start_name", user_rec::start_name),
        // A signed byte: 255 stands for -1.
        num("em_min_prio", user_rec::em_min_prio, FieldKind::U8),
        text("password", user_rec::password),
        num("em_max", user_rec::em_max, FieldKind::U8),
        chr("user_class", user_rec::user_class),
    },
    disp_pair(user_rec::disp1, user_rec::disp2));

// --- APPL ------------------------------------------------------------------

constexpr auto appl_fields = join(
    std::array{
        text("code_1", appl_rec::code_1),
        text("code_2", appl_rec::code_2),
        text("ap", appl_rec::ap),
        text("ver", appl_rec::ver),
        text("name", appl_rec::name),
        text("date_mask", appl_rec::date_mask),
        text("currency", appl_rec::currency),
        num("num_option", appl_rec::num_option, FieldKind::U8),
        chr("dec_point", appl_rec::dec_point),
        chr("thou_sep", appl_rec::thou_sep),
        text("fms_group", appl_rec::fms_group),
        num("created_day", appl_rec::created, FieldKind::U32),
        num("created_hund", appl_rec::created_hund, FieldKind::U32),
        num("copy_day", appl_rec::created_copy, FieldKind::U32),
        num("copy_hund", appl_rec::created_copy_hund, FieldKind::U32),
        chr("change_mode", appl_rec::change_mode),
    },
    disp_pair(appl_rec::disp1, appl_rec::disp2));

// --- SYSPARM ---------------------------------------------------------------

constexpr auto sysparm_fields = join(
    std::array{
        text("hook_db", sysparm_rec::hook_db),
        text("menu_db", sysparm_rec::menu_db),
        text("menu_ap", sysparm_rec::menu_ap),
        num("menu_ptype", sysparm_rec::menu_ptype, FieldKind::U8),
        text("menu_name", sysparm_rec::menu_name),
        text("date_mask", sysparm_rec::date_mask),
        text("currency", sysparm_rec::currency),
        num("num_option", sysparm_rec::num_option, FieldKind::U8),
        chr("dec_point", sysparm_rec::dec_point),
        chr("thou_sep", sysparm_rec::thou_sep),
        chr("keep_0sa", sysparm_rec::keep_0sa),
        chr("keep_0la", sysparm_rec::keep_0la),
        chr("keep_0ad", sysparm_rec::keep_0ad),
        // One byte per process type 1 to 6.
        chr("keep_menu", sysparm_rec::keep_by_type + 0),
        chr("keep_input", sysparm_rec::keep_by_type + 1),
        chr("keep_output", sysparm_rec::keep_by_type + 2),
        chr("keep_action", sysparm_rec::keep_by_type + 3),
        chr("keep_query", sysparm_rec::keep_by_type + 4),
        chr("keep_subroutine", sysparm_rec::keep_by_type + 5),
        chr("redraw", sysparm_rec::redraw),
        text("hook_ap", sysparm_rec::hook_ap),
        text("hook_ver", sysparm_rec::hook_ver),
        text("start_hook", sysparm_rec::start_hook),
        text("exit_hook", sysparm_rec::exit_hook),
    },
    disp_pair(sysparm_rec::disp1, sysparm_rec::disp2));

// --- DATABASE and DBXAP ----------------------------------------------------

constexpr auto database_fields = join(
    std::array{
        text("db", db_rec::db),
        text("ap", db_rec::ap),
        text("ver", db_rec::ver),
        text("fms_group", db_rec::fms_group),
    },
    disp_pair(db_rec::disp1, db_rec::disp2));

constexpr auto dbxap_fields = join(
    std::array{
        text("db", dbxap_rec::db),
        text("ap", dbxap_rec::ap),
        num("phase", dbxap_rec::phase, FieldKind::U8),
    },
    disp_pair(dbxap_rec::disp1, dbxap_rec::disp2));

// --- SYSDIR and SYSDFLT ----------------------------------------------------

constexpr FieldDef sysdir_fields[] = {
    {"db", sysdir_rec::db, sysdir_rec::db_len, FieldKind::Text},
    text("ap", sysdir_rec::ap),
    text("ver", sysdir_rec::ver),
    text("name", sysdir_rec::name),
    num("link", sysdir_rec::link, FieldKind::U32),
    num("fms_no", sysdir_rec::fms_no, FieldKind::U16),
    text("group", sysdir_rec::group),
    {"fms_path", sysdir_rec::fms_path, FMS_TEXT_LEN, FieldKind::Text},
    {"fms_controls", sysdir_rec::fms_controls, FMS_TEXT_LEN, FieldKind::Text},
    text("link_db", sysdir_rec::link_db),
    chr("verify", sysdir_rec::verify),
    num("stamp_date", sysdir_rec::stamp_date, FieldKind::U32),
    num("stamp_time", sysdir_rec::stamp_time, FieldKind::U32),
};

constexpr FieldDef sysdflt_fields[] = {
    text("name", sysdflt_rec::name),
    num("fms_no", sysdflt_rec::fms_no, FieldKind::U16),
    chr("verify", sysdflt_rec::verify),
    {"fms_path", sysdflt_rec::fms_path, FMS_TEXT_LEN, FieldKind::Text},
    {"fms_controls", sysdflt_rec::fms_controls, FMS_TEXT_LEN, FieldKind::Text},
};

// --- PASSWD ----------------------------------------------------------------

constexpr FieldDef passwd_fields[] = {
    text("group", passwd_rec::group),
    num("fms_no", passwd_rec::fms_no, FieldKind::U16),
    text("user_id", passwd_rec::user_id),
    num("expires", passwd_rec::expires, FieldKind::I32),
    text("password", passwd_rec::password),
    text("login", passwd_rec::login),
    chr("active", passwd_rec::active),
};

// --- TOKEN -----------------------------------------------------------------

constexpr FieldDef token_fields[] = {
    num("kind", token_rec::kind, FieldKind::U8),
    text("domain", token_rec::domain),
    chr("sep", token_rec::sep),
    num("number", token_rec::number, FieldKind::I32),
    text("text", token_rec::text),
};

// The token file of the runtime application: the engine reads the names of
// its option and function codes there.
void token_fdb(fdb* f, fdb_keys* k) { INIT_DTOKEN_FDB(f, k, "0LA", "00"); }
// The token design file of any application version, "file TOKEN AP VER":
// the coded values of its token domains.
void token_src_fdb(fdb* f, fdb_keys* k, const char* ap, const char* ver) { INIT_DTOKEN_FDB(f, k, ap, ver); }

// --- KEYMAP and DFLTMAP ----------------------------------------------------

// The ten slots of a group: code_1 .. code_10 (i16, -1 unused) and
// seq_1 .. seq_10 (the u16 key codes of each input sequence, little-endian,
// ended by ffff, given as hexadecimal bytes).
constexpr std::array<const char*, keymap_rec::slots> code_names{
    "code_1", "code_2", "code_3", "code_4", "code_5", "code_6", "code_7", "code_8", "code_9", "code_10"};
constexpr std::array<const char*, keymap_rec::slots> seq_names{
    "seq_1", "seq_2", "seq_3", "seq_4", "seq_5", "seq_6", "seq_7", "seq_8", "seq_9", "seq_10"};

constexpr std::array<FieldDef, 2 * keymap_rec::slots> keymap_slots() {
    std::array<FieldDef, 2 * keymap_rec::slots> out{};
    constexpr std::size_t code_w = width_of(FieldKind::I16);
    constexpr std::size_t seq_w = keymap_rec::seq_len * width_of(FieldKind::U16);
    for (std::size_t i = 0; i < keymap_rec::slots; ++i) {
        out[i] = {code_names[i], keymap_rec::codes + i * code_w, code_w, FieldKind::I16};
        out[keymap_rec::slots + i] = {seq_names[i], keymap_rec::seqs + i * seq_w, seq_w, FieldKind::Bytes};
    }
    return out;
}

constexpr auto keymap_fields = join(
    std::array{
        text("terminal", keymap_rec::terminal),
        text("user_id", keymap_rec::user_id),
        text("map_name", keymap_rec::map_name),
        chr("sep", keymap_rec::sep),
        num("group", keymap_rec::group, FieldKind::U16),
    },
    keymap_slots());

// --- MESSAGE ---------------------------------------------------------------

// The message catalogue of "0LA" in its base version "00".
constexpr FieldDef message_fields[] = {
    {"number", msg_rec::number, 4, FieldKind::U32},
    {"type", msg_rec::type, 2, FieldKind::U16},
    {"text", msg_rec::text, msg_rec::max_text, FieldKind::Text},
};

void message_fdb(fdb* f, fdb_keys* k) { la_msg_fdb(f, k, "00"); }

// --- ENTRY -----------------------------------------------------------------

// The work file of "0LA" through which the engine and its system processes
// exchange the entry settings of an Input process (SET ENTRY ATTRIBUTES,
// SELECT ACCESS PATH) and the generated restructure and verify processes
// report back: the status and the message number.
constexpr std::size_t RESTRUCT_STAT1 = 884, RESTRUCT_STAT2 = 888;
static_assert(entry_rec::path_nos + entry_rec::max_paths <= RESTRUCT_STAT1 && RESTRUCT_STAT2 + 4 <= entry_rec::size,
              "the restructure words lie after the access paths");

// The names of the selectable access paths: path_name_1 .. path_name_17.
constexpr std::array<const char*, entry_rec::max_paths> path_names{
    "path_name_1",  "path_name_2",  "path_name_3",  "path_name_4",  "path_name_5",  "path_name_6",
    "path_name_7",  "path_name_8",  "path_name_9",  "path_name_10", "path_name_11", "path_name_12",
    "path_name_13", "path_name_14", "path_name_15", "path_name_16", "path_name_17"};

constexpr std::array<FieldDef, entry_rec::max_paths> path_name_fields() {
    std::array<FieldDef, entry_rec::max_paths> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {path_names[i], entry_rec::names + i * entry_rec::name_len, entry_rec::name_len, FieldKind::Text};
    return out;
}

constexpr auto entry_fields = join(
    std::array{
        chr("auto_readnext", entry_rec::auto_readnext),
        chr("exact_key", entry_rec::exact_key),
        chr("carry", entry_rec::carry),
        num("chosen", entry_rec::chosen, FieldKind::U8),
        // The access-path number of each listed name, a byte each.
        FieldDef{"path_nos", entry_rec::path_nos, entry_rec::max_paths, FieldKind::Bytes},
        num("restruct_stat1", RESTRUCT_STAT1, FieldKind::U32),
        num("restruct_stat2", RESTRUCT_STAT2, FieldKind::U32),
    },
    path_name_fields());

void entry_fdb(fdb* f, fdb_keys* k) {
    INIT_ENTRY_FDB(f);
    *k = fdb_keys{};
}

// A single in-memory record of "0LA" shaped as the ENTRY work file: the
// work files the engine creates with one record and no key.
void single_work_fdb(fdb* f, fdb_keys* k, const char* name, std::size_t len) {
    entry_fdb(f, k);
    std::memcpy(f->name, name, 8);
    f->rec_len = static_cast<uint16_t>(len);
}

// --- XLATE -----------------------------------------------------------------

// The work file of "0LA" that the field translation shares with the
// Subroutine "TRANSLATE FIELD": one in-memory record, the XLATE area.
constexpr FieldDef xlate_fields[] = {
    {"code", xlate_area::code, 4, FieldKind::Text},
    {"fld_len", xlate_area::fld_len, 4, FieldKind::U32},
    {"txt_len", xlate_area::txt_len, 4, FieldKind::U32},
    {"status", xlate_area::status, 4, FieldKind::U32},
    {"kind", xlate_area::kind, 4, FieldKind::U32},
    {"key", xlate_area::key, xlate_area::key_len, FieldKind::Text},
    {"fld_ap", xlate_area::ap, 3, FieldKind::Text},
    {"fld_ver", xlate_area::ver, 2, FieldKind::Text},
    {"file", xlate_area::file, 8, FieldKind::Text},
    {"field", xlate_area::field, 22, FieldKind::Text},
    {"base", xlate_area::base, 3, FieldKind::Text},
    {"derived", xlate_area::derived, 3, FieldKind::Text},
    {"source", xlate_area::source, xlate_area::value_len, FieldKind::Text},
    {"result", xlate_area::result, xlate_area::value_len, FieldKind::Text},
};

void xlate_fdb(fdb* f, fdb_keys* k) { single_work_fdb(f, k, "XLATE   ", xlate_area::size); }

// --- OLDPATH ---------------------------------------------------------------

// The path file of "0LA" through which the generated restructure process
// names the old data file: the 28 bytes of a file identity.
constexpr FieldDef oldpath_fields[] = {
    {"scope", fdb_rec::scope, 4, FieldKind::U32},
    {"ap", fdb_rec::ap, 3, FieldKind::Text},
    {"ver", fdb_rec::ver, 2, FieldKind::Text},
    {"name", fdb_rec::name, 8, FieldKind::Text},
    {"db", fdb_rec::db, 3, FieldKind::Text},
    {"src_ap", fdb_rec::src_ap, 3, FieldKind::Text},
    {"src_ver", fdb_rec::src_ver, 2, FieldKind::Text},
    // A data file: what the generated process names unless it says else.
    {"path_type", fdb_rec::path_type, 1, FieldKind::U8, 1},
    {"spare", fdb_rec::spare, 2, FieldKind::Text},
};

void oldpath_fdb(fdb* f, fdb_keys* k) { single_work_fdb(f, k, "OLDPATH ", FDB_IDENT_LEN); }

// --- The other work files of the runtime ------------------------------------
//
// In-memory files of "0LA" that the engine creates at its start and keeps
// for the session.  A process compiled over one of them through the
// dictionary of "0LA" opens the engine's own file: the descriptors below
// are those the engine creates them with.  The field names are those of
// the engine's record tables.

// ERROR: the one error the error display shows (record 1), a file error
// of a process's start or, with proc_type 255, a plain text at
// status_text.
constexpr FieldDef error_fields[] = {
    text("file_name", open_err_rec::file_name),
    text("file_ap", open_err_rec::file_ap),
    text("file_ver", open_err_rec::file_ver),
    text("file_db", open_err_rec::file_db),
    text("proc_ap", open_err_rec::proc_ap),
    text("proc_ver", open_err_rec::proc_ver),
    text("proc_name", open_err_rec::proc_name),
    num("proc_type", open_err_rec::proc_type, FieldKind::U8),
    text("status_text", open_err_rec::status_text),
    text("file_status_text", open_err_rec::file_status_text),
};
static_assert(open_err_rec::size == RT_ERR_REC_LEN, "the error display's record is the start phase's");

void error_fdb(fdb* f, fdb_keys* k) {
    INIT_ERR_FDB(f);
    *k = fdb_keys{};
}

// CMPLERR: the compile errors, one record each, keyed by the process and
// the error's sequence number.
constexpr FieldDef cmplerr_fields[] = {
    text("ap", cmpl_err_rec::ap),
    text("ver", cmpl_err_rec::ver),
    num("ptype", cmpl_err_rec::ptype, FieldKind::U8),
    text("name", cmpl_err_rec::name),
    num("seq", cmpl_err_rec::seq, FieldKind::U32),
    num("msg", cmpl_err_rec::msg, FieldKind::U32),
    num("rec_len", cmpl_err_rec::rec_len, FieldKind::U16),
    num("kind", cmpl_err_rec::kind, FieldKind::U16),
    text("label", cmpl_err_rec::label),
    chr("star", cmpl_err_rec::star),
    num("zero", cmpl_err_rec::zero, FieldKind::U8),
    // The copy of the design record in error.
    {"record", cmpl_err_rec::record, cmpl_err_rec::record_max, FieldKind::Bytes},
    text("text", cmpl_err_rec::text),
};

// HELP: the item HELP ON ITEM describes (one record).
constexpr FieldDef help_fields[] = {
    num("tag", help_rec::tag, FieldKind::U8),
    text("fld_ap", help_rec::fld_ap),
    num("tag2", help_rec::tag2, FieldKind::U8),
    text("fld_name", help_rec::fld_name),
    num("entry_level", help_rec::entry_level, FieldKind::U8),
    chr("optional", help_rec::optional),
    chr("flag250", help_rec::flag250),
    num("kind", help_rec::kind, FieldKind::U8),
    chr("redisplay", help_rec::redisplay),
    chr("attr_flag", help_rec::attr_flag),
    num("sval", help_rec::sval, FieldKind::U16),
    chr("cnv_flag", help_rec::cnv_flag),
    chr("sval_one", help_rec::sval_one),
    num("version", help_rec::version, FieldKind::U16),
    num("seq_incr", help_rec::seq_incr, FieldKind::U32),
    chr("num_flag", help_rec::num_flag),
    chr("date_fmt", help_rec::date_fmt),
    text("mask", help_rec::mask),
    num("dlu_tag", help_rec::dlu_tag, FieldKind::U8),
    text("dlu_ap", help_rec::dlu_ap),
    text("dlu_file", help_rec::dlu_file),
    chr("dlu_exact", help_rec::dlu_exact),
    num("dlu_fail", help_rec::dlu_fail, FieldKind::U8),
    num("disp_rows", help_rec::disp_rows, FieldKind::U32),
    num("disp_cols", help_rec::disp_cols, FieldKind::U32),
};

void help_fdb(fdb* f, fdb_keys* k) {
    INIT_HELP_FDB(f);
    *k = fdb_keys{};
}

// HELPOPT: one record per option of the current image, keyed by the
// option's number.
constexpr FieldDef helpopt_fields[] = {
    num("option", helpopt_rec::option, FieldKind::U8),
    text("ap", helpopt_rec::ap),
    num("ptype", helpopt_rec::ptype, FieldKind::U8),
    text("name", helpopt_rec::name),
};

void helpopt_fdb(fdb* f, fdb_keys* k) { INIT_HELPOPT_FDB(f, k); }

// STDALOG: the lines of the action log, keyed by family and sequence.
constexpr FieldDef stdalog_fields[] = {
    num("family", alog_rec::family, FieldKind::U32),
    num("seq", alog_rec::seq, FieldKind::U32),
    text("proc", alog_rec::proc),
    text("phase", alog_rec::phase),
    text("file", alog_rec::file),
    text("key", alog_rec::key),
    text("text", alog_rec::text),
    chr("first", alog_rec::first),
};

void stdalog_fdb(fdb* f, fdb_keys* k) { INIT_STDALOG_FDB(f, k); }

// --- PROCESS and PARAM: design records of an application ------------------

// The four security classes of a process, 4 characters each from
// proc_rec::secr: running it, then its ADD, DELETE and CHANGE modes (the
// order of the three permissions after them).
constexpr std::size_t SECR_LEN = 4;
constexpr Field secr_class(std::size_t i) { return {proc_rec::secr + i * SECR_LEN, SECR_LEN}; }

constexpr FieldDef process_fields[] = {
    num("ptype", proc_rec::ptype, FieldKind::U8),
    text("name", proc_rec::name),
    // The description an option of a menu shows for the process.
    text("descr", proc_rec::text39),
    // The commit mode: 2 to 5, or blank for none (the record's blank).
    {"commit_mode", proc_rec::opt36, 1, FieldKind::U8, ' '},
    text("class", secr_class(0)),
    text("add_class", secr_class(1)),
    text("del_class", secr_class(2)),
    text("chg_class", secr_class(3)),
    // The mode an Input process starts in: 1 ADD, 2 DELETE, 3 INQUIRE,
    // 4 CHANGE; blank for the runtime's choice.
    {"dflt_mode", proc_rec::opt109, 1, FieldKind::U8, ' '},
    // "1", "0" or blank.
    chr("auto_readnext", proc_rec::opt177),
    chr("exact_key", proc_rec::opt178),
    text("print_file", proc_rec::text368),
    text("title", proc_rec::title),
    chr("keep", proc_rec::keep),
    num("stamp_day", proc_rec::stamp_day, FieldKind::U32),
    num("stamp_hund", proc_rec::stamp_hund, FieldKind::U32),
    num("mod1", proc_rec::mod1, FieldKind::U32),
    num("mod2", proc_rec::mod2, FieldKind::U32),
    text("pcf_ap", proc_rec::pcf_ap),
    text("pcf_name", proc_rec::pcf_name),
    text("pcf_key", proc_rec::pcf_key_field),
    text("seg_field", proc_rec::seg_field),
    chr("add_ok", proc_rec::add_ok),
    chr("del_ok", proc_rec::del_ok),
    chr("chg_ok", proc_rec::chg_ok),
    chr("pcf_share", proc_pcf::share),
    text("report_ap", proc_rec::rpt_ap),
    text("report_name", proc_rec::rpt_name),
    chr("no_key_cnv", proc_rec::flag376),
    chr("page_hdg", proc_rec::page_hdg),
    chr("col_hdg", proc_rec::col_hdg),
    chr("hdg_style", proc_rec::hdg_style),
};

// FRAME: the frames of a process.
constexpr FieldDef frame_fields[] = {
    num("ptype", dframe::ptype, FieldKind::U8),
    text("name", dframe::name),
    num("type", dframe::type, FieldKind::U8),
    num("number", dframe::number, FieldKind::U32),
    num("mode", dframe::mode, FieldKind::U8),
    chr("flag67", dframe::flag67),
    num("row", dframe::row, FieldKind::U32),
    num("col", dframe::row + 4, FieldKind::U32),
    num("rows", dframe::row + 8, FieldKind::U32),
    num("cols", dframe::row + 12, FieldKind::U32),
    num("place", dframe::place, FieldKind::U8),
    chr("auto_widget", dframe::flag85),
    chr("flag86", dframe::flag86),
    chr("flag87", dframe::flag87),
    num("opt88", dframe::opt88, FieldKind::U8),
    chr("flag89", dframe::flag89),
    chr("flag90", dframe::flag90),
    chr("flag91", dframe::flag90 + 1),
    chr("flag92", dframe::flag90 + 2),
    chr("flag93", dframe::flag90 + 3),
    chr("flag94", dframe::flag90 + 4),
    chr("opt95", dframe::opt95),
    chr("opt96", dframe::opt96),
    chr("flag97", dframe::flag97),
    chr("flag98", dframe::flag98),
    num("std_child", dframe::std_child, FieldKind::U8),
    num("opt100", dframe::opt100, FieldKind::U8),
    chr("flag101", dframe::flag101),
    chr("flag102", dframe::flag102),
    text("brk_ap", dframe::brk_ap),
    text("brk_name", dframe::brk_name),
    num("brk_occ", dframe::brk_occ, FieldKind::U16),
    chr("text_flag", dframe::text_flag),
    num("word132", dframe::word132, FieldKind::U32),
    text("text", dframe::text),
    num("key_byte", dframe::key1_byte, FieldKind::U8),
};

void frame_src_fdb(fdb* f, fdb_keys* k, const char* ap, const char* ver) { INIT_DFRAME_FDB(f, k, ap, ver); }
void frame_fdb(fdb* f, fdb_keys* k) { INIT_DFRAME_FDB(f, k, "0AD", "00"); }

void process_src_fdb(fdb* f, fdb_keys* k, const char* ap, const char* ver) { INIT_DPROC_FDB(f, k, ap, ver); }
void process_fdb(fdb* f, fdb_keys* k) { INIT_DPROC_FDB(f, k, "0AD", "00"); }

constexpr FieldDef param_fields[] = {
    text("lang", param_rec::lang),
    text("menu", param_rec::menu),
    text("menu_phase1", param_rec::menu_phase1),
    text("menu_phase3", param_rec::menu_phase3),
    text("comp_ap", param_rec::comp_ap),
    text("comp_name", param_rec::comp_name),
    num("comp_flag", param_rec::comp_flag, FieldKind::U8),
};

void param_src_fdb(fdb* f, fdb_keys*, const char* ap, const char* ver) { INIT_DPARM_FDB(f, ap, ver); }
void param_fdb(fdb* f, fdb_keys*) { INIT_DPARM_FDB(f, "0AD", "00"); }

// --- HOOK, PROFILE and ATRIBUTE of System Administration --------------------

constexpr FieldDef hook_fields[] = {
    text("ap", hook_rec::ap),
    text("ver", hook_rec::ver),
    num("ptype", hook_rec::ptype, FieldKind::U8),
    text("name", hook_rec::name),
    text("db", hook_rec::db),
    text("user_id", hook_rec::user_id),
    text("new_ap", hook_rec::new_ap),
    text("new_ver", hook_rec::new_ver),
    num("new_ptype", hook_rec::new_ptype, FieldKind::U8),
    text("new_name", hook_rec::new_name),
    text("new_db", hook_rec::new_db),
    chr("active", hook_rec::active),
};

// The class bits as hexadecimal bytes: class c is bit c mod 8 of byte c / 8.
constexpr FieldDef profile_fields[] = {
    text("name", prof_rec::name),
    text("db", prof_rec::db),
    {"classes", prof_rec::classes, prof_rec::class_bytes, FieldKind::Bytes},
};

// The system attribute file of "0SA".
constexpr FieldDef atrib_fields[] = {
    text("obj_type", atrib_rec::obj_type),
    text("obj_key", atrib_rec::obj_key),
    text("name", atrib_rec::name),
    text("value", atrib_rec::value),
};
// --- STMT ------------------------------------------------------------------

// The event-point statements of a designed application (design file of
// "0AD"); authored as statement text (.stmt), whose reader fills the
// operand area through the engine's own statement parser.
constexpr FieldDef stmt_fields[] = {
    num("owner_type", dstmt::owner_type, FieldKind::U8),
    text("owner_name", dstmt::owner_name),
    num("frame_key", dstmt::frame_key, FieldKind::U8),
    num("frame_no", dstmt::frame_no, FieldKind::U32),
    num("image_no", dstmt::image_no, FieldKind::U8),
    num("child_key", dstmt::child_key, FieldKind::U8),
    text("fill1", dstmt::fill1),
    num("child_no", dstmt::child_no, FieldKind::U32),
    num("evt", dstmt::evt, FieldKind::U8),
    text("fill2", dstmt::fill2),
    num("seq", dstmt::seq, FieldKind::U32),
    text("tf", dstmt::tf),
    num("code", dstmt::code, FieldKind::U16),
    {"operands", dstmt::opnd.off, dstmt::opnd.len, FieldKind::Bytes},
};

// Without a designed application the descriptor names none.
void stmt_fdb(fdb* f, fdb_keys* k) { INIT_DSTMT_FDB(f, k, "   ", "  "); }
// --- Design records of the dictionary ----------------------------------------
//
// The designer's FIELD, DOMAIN and RECORD records, from which the
// dictionary compiler builds the run-time ELEMENT, FILE and INITIAL records.
// A record file names the application they belong to after the file name
// ("file FIELD DEM 00"); without one they are those of "0AD" itself.

// The fields shared by FIELD and ELEMENT (their first 300 bytes).
constexpr auto field_common = std::array{
    num("number", delem::owner, FieldKind::U32),
    chr("class", delem::cls),
    text("name", delem::name),
    num("kind", delem::kind, FieldKind::U8),
    text("base", delem::base),
    num("offset", delem::offset, FieldKind::U16),
    num("length", delem::length, FieldKind::U16),
    num("occurs", delem::occurs, FieldKind::U16),
    text("file", delem::file),
    num("seq", delem::seq, FieldKind::U32),
    num("ident1", delem::ident1, FieldKind::U32),
    num("ident2", delem::ident2, FieldKind::U32),
    FieldDef{"defn", 76, 8, FieldKind::Bytes},
    num("stamp_day", delem::stamp, FieldKind::U32),
    num("stamp_hund", delem::stamp + 4, FieldKind::U32),
    chr("option", delem::option),
    chr("b93", 93),
    num("b94", 94, FieldKind::U8),
    text("label", delem::label),
    text("head1", delem::head1),
    text("head2", delem::head2),
    num("classes", delem::classes, FieldKind::U8),
    num("num_col", dfield::num_col, FieldKind::U8),
    // A signed code: 255 stands for -1.
    num("num_row", dfield::num_row, FieldKind::U8),
    num("role", delem::role, FieldKind::U8),
    num("key", delem::key_member, FieldKind::U8),
    num("key_slot", delem::key_slot, FieldKind::U8),
    chr("key_order", delem::key_order),
    chr("key_option", delem::key_option),
    num("range_op1", delem::rng_op1, FieldKind::U8),
    num("range_op2", delem::rng_op2, FieldKind::U8),
    text("range1", delem::rng1),
    text("range2", delem::rng2),
    text("vfy_ap", delem::vfy_ap),
    text("vfy_file", delem::vfy_file),
    text("vfy_field", delem::vfy_fld),
    text("access1", delem::access1),
    text("access2", delem::access2),
    text("access3", delem::access3),
};

constexpr auto field_fields = join(field_common, std::array{
    text("init_text", dfield::init_text),
    num("b525", dfield::b525, FieldKind::U8),
    num("b529", dfield::b529, FieldKind::U8),
    chr("dom_class", dfield::dom_class),
    num("b531", dfield::b531, FieldKind::U8),
});

constexpr auto domain_fields = std::array{
    chr("class", ddom::cls),
    text("name", ddom::name),
    text("label", ddom::label),
    num("stamp_day", ddom::stamp, FieldKind::U32),
    num("stamp_hund", ddom::stamp + 4, FieldKind::U32),
    num("length", ddom::length, FieldKind::U16),
    num("type", ddom::decl_type, FieldKind::U8),
    num("eff_type", ddom::type, FieldKind::U8),
    num("no_ranges", ddom::no_ranges, FieldKind::U8),
    num("format", ddom::format, FieldKind::U8),
    text("mask1", ddom::mask1),
    text("mask2", ddom::mask2),
    chr("option", ddom::option),
    text("head1", ddom::head1),
    text("head2", ddom::head2),
    text("access1", ddom::access1),
    text("access2", ddom::access2),
    text("access3", ddom::access3),
    text("base_ap", ddom::base_ap),
    text("base_name", ddom::base_name),
    num("range_op1", ddom::op1, FieldKind::U8),
    num("range_op2", ddom::op2, FieldKind::U8),
    text("range1", ddom::rng1),
    text("range2", ddom::rng2),
    text("vfy_ap", ddom::vfy_ap),
    text("vfy_file", ddom::vfy_file),
    text("vfy_field", ddom::vfy_fld),
    text("init_text", ddom::init_text),
    text("null_text", ddom::null_text),
    num("alp_option", ddom::alp_option, FieldKind::U8),
    num("alp_kind", ddom::alp_kind, FieldKind::U8),
    num("just", ddom::just, FieldKind::U8),
    chr("alp_flag", ddom::alp_flag),
    chr("fill", ddom::fill),
    chr("compress", ddom::compress),
    chr("tok_signed", ddom::tok_signed),
};

// The fields of RECORD, which are also the first 212 bytes of FILE.
constexpr auto record_fields = std::array{
    text("name", dfile::name),
    num("kind", dfile::kind, FieldKind::U8),
    num("org", dfile::org, FieldKind::U8),
    chr("second_req", dfile::second_req),
    num("row_limit", dfile::row_limit, FieldKind::U8),
    num("col_limit", dfile::col_limit, FieldKind::U8),
    chr("var_len", dfile::var_len),
    num("attr19", dfile::attr19, FieldKind::U8),
    num("attr20", dfile::attr20, FieldKind::U8),
    num("attr21", dfile::attr21, FieldKind::U8),
    text("access1", dfile::access1),
    text("access2", dfile::access2),
    text("access3", dfile::access3),
    num("classes", dfile::classes, FieldKind::U8),
    num("col", dfile::col, FieldKind::U8),
    // A signed code: 255 stands for -1.
    num("row", dfile::row, FieldKind::U8),
    num("rec_len", dfile::rec_len, FieldKind::U16),
    num("number", dfile::number, FieldKind::U32),
    num("second", dfile::second, FieldKind::U32),
    num("num_stamp_day", dfile::num_stamp, FieldKind::U32),
    num("num_stamp_hund", dfile::num_stamp + 4, FieldKind::U32),
    num("cmpl_stamp_day", dfile::cmpl_stamp, FieldKind::U32),
    num("cmpl_stamp_hund", dfile::cmpl_stamp + 4, FieldKind::U32),
    num("struct_stamp_day", dfile::struct_stamp, FieldKind::U32),
    num("struct_stamp_hund", dfile::struct_stamp + 4, FieldKind::U32),
};

void field_fdb(fdb* f, fdb_keys* k) { INIT_DFLD_FDB(f, k, "0AD", "00"); }
void domain_fdb(fdb* f, fdb_keys* k) { INIT_DDOMAIN_FDB(f, k, "0AD", "00"); }
void record_fdb(fdb* f, fdb_keys* k) { INIT_DREC_FDB(f, k, "0AD", "00"); }

// --- Design records of images and children ------------------------------------
//
// CHILD, IMAGE, ROW, CHR, ITEM, WIDGET and RESOURCE of a designed
// application ("file IMAGE DEM 01"), and EXCEPT of "0AD".  A row, column or
// size that the records mean "not given" by 32767 reads so until the text
// gives it.

// The key fields that open the records of one image.
constexpr auto image_key_fields = std::array{
    num("ptype", img_key::ptype, FieldKind::U8),
    text("name", img_key::name),
    num("frame_type", img_key::frame_type, FieldKind::U8),
    num("frame_no", img_key::frame_no, FieldKind::U32),
    num("image_no", img_key::image_no, FieldKind::U8),
};
// The same with the language code, which the row, characteristic and item
// keys hold.
constexpr auto image_lang_fields = join(image_key_fields, std::array{text("lang", img_key::lang)});

constexpr auto child_fields = join(
    image_key_fields,
    std::array{
        num("item_no", dchild::item_no, FieldKind::U8),
        text("fill", dchild::fill),
        num("child_no", dchild::child_no, FieldKind::U32),
        num("chld_ptype", dchild::chld_ptype, FieldKind::U8),
        text("chld_ap", dchild::chld_ap),
        text("chld_name", dchild::chld_name),
        text("code", dchild::code),
        num("order", dchild::order, FieldKind::U8),
        num("inv_type", dchild::inv_type, FieldKind::U8),
        num("cancel_opt", dchild::cancel_opt, FieldKind::U8),
        num("successor", dchild::successor, FieldKind::U8),
        chr("new_level", dchild::new_level),
        chr("leave_first", dchild::leave_first),
        text("key_ap", dchild::key_ap),
        text("key_name", dchild::key_name),
        num("dflt_mode", dchild::dflt_mode, FieldKind::U8),
        chr("flag114", dchild::flag114),
        chr("flag115", dchild::flag115),
        text("sel_ap", Field{dchild::sel_ap, 3}),
        text("sel_name", dchild::sel_name),
        num("sel_opt2", dchild::sel_opt2, FieldKind::U8),
        chr("sel_opt1", dchild::sel_opt1),
        num("cascade", dchild::cascade, FieldKind::U8),
        num("upd_mode", dchild::upd_mode, FieldKind::U8),
        num("del_mode", dchild::del_mode, FieldKind::U8),
        chr("no_button", dchild::no_button),
    });

// SELECT: a value a child's invocation passes into a field of the child's
// file (or a selection of a Query process).  The key is the child's key
// and a sequence number.
namespace dslct {
constexpr std::size_t seq = 44;         // u32
constexpr std::size_t constraint = 48;  // "1": the value constrains the child's records
constexpr Field tgt_ap{49, 3};
constexpr Field tgt_name{52, 22};
constexpr std::size_t tgt_occ = 74;     // u16
constexpr std::size_t relation = 76;    // u8, a Query process's selection
constexpr Field val_ap{77, 3};          // blank: the value is a constant
constexpr Field val_name{80, 30};       // the value field's name, or the constant
constexpr std::size_t val_occ = 110;    // u16
constexpr std::size_t flag112 = 112, flag113 = 113;  // "0", "1" or blank
constexpr std::size_t opt118 = 118, opt119 = 119;    // u8
constexpr std::size_t size = 144;
}  // namespace dslct
static_assert(fields_fit(dslct::size, {u32_at(dslct::seq), dslct::tgt_ap, dslct::tgt_name, u16_at(dslct::tgt_occ),
                                       u8_at(dslct::relation), dslct::val_ap, dslct::val_name,
                                       u16_at(dslct::val_occ), u8_at(dslct::opt119)}));
static_assert(dchild::child_no + 4 == dslct::seq, "a selection's key is its child's and a sequence number");

constexpr auto select_fields = join(
    image_key_fields,
    std::array{
        num("item_no", dchild::item_no, FieldKind::U8),
        text("fill", dchild::fill),
        num("child_no", dchild::child_no, FieldKind::U32),
        num("seq", dslct::seq, FieldKind::U32),
        chr("constraint", dslct::constraint),
        text("tgt_ap", dslct::tgt_ap),
        text("tgt_name", dslct::tgt_name),
        num("tgt_occ", dslct::tgt_occ, FieldKind::U16),
        num("relation", dslct::relation, FieldKind::U8),
        text("val_ap", dslct::val_ap),
        text("val_name", dslct::val_name),
        num("val_occ", dslct::val_occ, FieldKind::U16),
        chr("flag112", dslct::flag112),
        chr("flag113", dslct::flag113),
        num("opt118", dslct::opt118, FieldKind::U8),
        num("opt119", dslct::opt119, FieldKind::U8),
    });

// The ten cursor positions of an image: cursor1_row, cursor1_col, ...
constexpr std::array<const char*, 2 * dimage::cursors> cursor_names{
    "cursor1_row", "cursor1_col", "cursor2_row", "cursor2_col", "cursor3_row",  "cursor3_col", "cursor4_row",
    "cursor4_col", "cursor5_row", "cursor5_col", "cursor6_row", "cursor6_col", "cursor7_row",  "cursor7_col",
    "cursor8_row", "cursor8_col", "cursor9_row", "cursor9_col", "cursor10_row", "cursor10_col"};

constexpr std::array<FieldDef, 2 * dimage::cursors> cursor_fields() {
    std::array<FieldDef, 2 * dimage::cursors> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = none_u32(cursor_names[i], dimage::cursor + i * width_of(FieldKind::U32));
    return out;
}

constexpr auto image_fields = join(
    image_key_fields,
    std::array{
        chr("flag67", dimage::flag67),
        chr("flag68", dimage::flag68),
        chr("flag69", dimage::flag69),
        num("opt70", dimage::opt70, FieldKind::U8),
        num("opt71", dimage::opt71, FieldKind::U8),
        none_u32("row", dimage::row),
        none_u32("col", dimage::col),
        none_u32("rows", dimage::rows),
        none_u32("cols", dimage::cols),
        none_u32("ext_rows", dimage::ext_rows),
        none_u32("ext_cols", dimage::ext_cols),
        num("opt96", dimage::opt96, FieldKind::U8),
        num("opt97", dimage::opt97, FieldKind::U8),
        num("opt98", dimage::opt98, FieldKind::U8),
        chr("alt_srf", dimage::alt_srf),
        chr("skip_phase2", dimage::skip_phase2),
        num("disposal", dimage::disposal, FieldKind::U8),
        chr("flag102", dimage::flag102),
    },
    cursor_fields());

// A row's text counts without its trailing blanks: the record is as long
// as its text (the file is of variable length).
constexpr auto row_fields = join(image_lang_fields, std::array{
    num("row", drow::row, FieldKind::U32),
    text("text", drow::text),
});

constexpr auto chr_fields = join(image_lang_fields, std::array{
    num("row", dchr::row, FieldKind::U32),
    num("col", dchr::col, FieldKind::U32),
    num("rows", dchr::rows, FieldKind::U32),
    num("cols", dchr::cols, FieldKind::U32),
    chr("attr", dchr::attr),
    chr("underline", dchr::underline),
    chr("bold", dchr::bold),
    chr("reverse", dchr::reverse),
    num("colour", dchr::colour, FieldKind::U8),
    chr("box", dchr::box),
});

constexpr auto item_fields = join(image_lang_fields, std::array{
    num("row", ditem::row, FieldKind::U32),
    num("col", ditem::col, FieldKind::U32),
    none_u32("rows", ditem::rows),
    none_u32("cols", ditem::cols),
    num("entry_level", ditem::entry_level, FieldKind::U8),
    chr("flag57", ditem::flag57),
    chr("flag58", ditem::flag58),
    num("lookup_role", ditem::lookup_role, FieldKind::U8),
    chr("flag60", ditem::flag60),
    text("ap", ditem::ap),
    text("elem", ditem::elem),
    num("occ", ditem::occ, FieldKind::U16),
    chr("bold88", ditem::bold88),
    chr("attr89", ditem::attr89),
    chr("underline", ditem::underline),
    chr("bold", ditem::bold),
    chr("reverse", ditem::reverse),
    chr("attr93", ditem::attr93),
    num("colour", ditem::colour, FieldKind::U8),
    num("lkp_kind", ditem::lkp_kind, FieldKind::U8),
    text("lkp_ap", ditem::lkp_ap),
    text("lkp_file", ditem::lkp_file),
    text("lkp_key", ditem::lkp_key),
    chr("lkp_flag129", ditem::lkp_flag129),
    chr("lkp_flag130", ditem::lkp_flag130),
    chr("lkp_flag131", ditem::lkp_flag131),
    num("lkp_opt", ditem::lkp_opt, FieldKind::U8),
    chr("pcf_key", ditem::pcf_key),
    num("pcf_start", ditem::pcf_start, FieldKind::U32),
    num("opt201", ditem::opt201, FieldKind::U8),
    num("total", ditem::total, FieldKind::U8),
    num("opt203", ditem::opt203, FieldKind::U8),
});

// The fixed parts of the widget key after the image number, shared by
// RESOURCE, whose key is the widget key and the slot.
constexpr auto widget_key_tail = std::array{
    num("frame_type", dwidget::frame_type, FieldKind::U8),
    num("frame_no", dwidget::frame_no, FieldKind::U32),
    num("image_no", dwidget::image_no, FieldKind::U8),
    num("item_no", dwidget::item_no, FieldKind::U8),
    text("fill42", dwidget::fill42),
    num("child_no", dwidget::child_no, FieldKind::U32),
};
constexpr auto widget_key_end = std::array{
    num("zero56", dwidget::zero56, FieldKind::U8),
    text("fill57", dwidget::fill57),
    num("zero60", dwidget::zero60, FieldKind::U32),
};

// A widget starts from the default characteristics, as the compile's own
// widgets do: a field left out keeps the value that means "not set".
constexpr auto widget_fields = join(
    std::array{
        num("kind", dwidget::kind, FieldKind::U32),
        num("ptype", dwidget::ptype, FieldKind::U8),
        text("name", dwidget::name),
    },
    widget_key_tail,
    std::array{
        none_u32("row", dwidget::row),
        none_u32("col", dwidget::col),
    },
    widget_key_end,
    std::array{
        none_u32("rows", dwidget::rows),
        none_u32("cols", dwidget::cols),
        text("wname", dwidget::wname),
        num("res_mode", dwidget::res_mode, FieldKind::U8),
        text("group", dwidget::group),
        num("look", dwidget::look, FieldKind::U8),
        text("text", dwidget::text),
        num("value", dwidget::value, FieldKind::U16),
        chr("hotkey", dwidget::hotkey),
        FieldDef{"geometry", dwidget::geometry.off, dwidget::geometry.len, FieldKind::Bytes},
        num("wtype", dwidget::wtype, FieldKind::U8),
        chr("flag580", dwidget::flag580),
        chr("flag581", dwidget::flag581),
        chr("flag582", dwidget::flag582),
        num("res_kind", dwidget::res_kind, FieldKind::U8),
        text("designer", dwidget::designer),
    });

// One entry of a named resource group.  Its data length is set by the data
// given, and the record (of variable length) ends after the data.
constexpr auto resource_fields = join(
    std::array{
        num("owner", drsrc::owner, FieldKind::U32),
        num("ptype", drsrc::ptype, FieldKind::U8),
        text("group", drsrc::group),
    },
    widget_key_tail,
    std::array{
        num("row", dwidget::row, FieldKind::U32),
        num("col", dwidget::col, FieldKind::U32),
    },
    widget_key_end,
    std::array{
        num("slot", drsrc::slot, FieldKind::U8),
        num("kind", drsrc::kind, FieldKind::U8),
        FieldDef{"desc", drsrc::desc.off, drsrc::desc.len, FieldKind::Bytes},
        FieldDef{"data", drsrc::data, drsrc::data_max, FieldKind::Bytes, 0, drsrc::data_len},
    });

// The row key of an exception holds the binary parts of the image key and
// the row number: given as hexadecimal bytes.
constexpr FieldDef except_fields[] = {
    text("file", dexcept::file),
    text("field", dexcept::field),
    text("fill30", dexcept::fill30),
    {"row_key", dexcept::row_key.off, dexcept::row_key.len, FieldKind::Bytes},
    text("ap", dexcept::ap),
    chr("fill115", dexcept::fill115),
    num("first_col", dexcept::first_col, FieldKind::U16),
    text("fill118", dexcept::fill118),
    num("cols", dexcept::cols, FieldKind::U16),
};

void child_fdb(fdb* f, fdb_keys* k) { INIT_DCHILD_FDB(f, k, "0AD", "00"); }
void select_fdb(fdb* f, fdb_keys* k) { INIT_DSLCT_FDB(f, k, "0AD", "00"); }
void image_fdb(fdb* f, fdb_keys* k) { INIT_DIMAGE_FDB(f, k, "0AD", "00"); }
void row_fdb(fdb* f, fdb_keys* k) { INIT_DROW_FDB(f, k, "0AD", "00"); }
void chr_fdb(fdb* f, fdb_keys* k) { INIT_DCHR_FDB(f, k, "0AD", "00"); }
void item_fdb(fdb* f, fdb_keys* k) { INIT_DITEM_FDB(f, k, "0AD", "00"); }
void widget_fdb(fdb* f, fdb_keys* k) { INIT_DWIDGET_FDB(f, k, "0AD", "00"); }
void resource_fdb(fdb* f, fdb_keys* k) { INIT_DRSRC_FDB(f, k, "0AD", "00"); }
void except_fdb(fdb* f, fdb_keys* k) { INIT_DEXCEPT_FDB(f, k, "0AD", "00"); }

const LayoutDef layouts[] = {
    {"USER", "0SA", user_rec::size, INIT_DUSER_FDB, user_fields, ' '},
    {"APPL", "0SA", appl_rec::size, INIT_DAP_FDB, appl_fields, ' '},
    {"SYSPARM", "0SA", sysparm_rec::size, INIT_DSYSPARM_FDB, sysparm_fields, ' '},
    {"DATABASE", "0SA", db_rec::size, INIT_DDB_FDB, database_fields, ' '},
    {"DBXAP", "0SA", dbxap_rec::size, INIT_DDBXAP_FDB, dbxap_fields, ' '},
    {"SYSDIR", "0SA", sysdir_rec::size, INIT_DSYSDIR_FDB, sysdir_fields, ' '},
    {"SYSDFLT", "0SA", sysdflt_rec::size, INIT_DSYSDFLT_FDB, sysdflt_fields, ' '},
    {"PASSWD", "0SA", passwd_rec::size, INIT_DPASSWD_FDB, passwd_fields, ' '},
    {"TOKEN", "0LA", token_rec::size, token_fdb, token_fields, ' ', token_src_fdb},
    {"DFLTMAP", "0SA", keymap_rec::size, INIT_DDFLTMAP_FDB, keymap_fields, 0},
    {"KEYMAP", "0SA", keymap_rec::size, INIT_DKEYMAP_FDB, keymap_fields, 0},
    {"MESSAGE", "0LA", msg_rec::size, message_fdb, message_fields, ' '},
    {"PROCESS", "0AD", proc_rec::size, process_fdb, process_fields, ' ', process_src_fdb},
    {"PARAM", "0AD", param_rec::size, param_fdb, param_fields, ' ', param_src_fdb},
    {"HOOK", "0SA", hook_rec::size, INIT_DHOOK_FDB, hook_fields, ' '},
    {"PROFILE", "0SA", prof_rec::size, INIT_DPROFILE_FDB, profile_fields, 0},
    {"ATRIBUTE", "0SA", atrib_rec::size, INIT_DATRIB_FDB, atrib_fields, ' '},
    {"STMT", "   ", dstmt::size, stmt_fdb, stmt_fields, ' ', INIT_DSTMT_FDB},
    {"FIELD", "0AD", dfield::size, field_fdb, field_fields, ' ', INIT_DFLD_FDB},
    {"DOMAIN", "0AD", ddom::size, domain_fdb, domain_fields, 0, INIT_DDOMAIN_FDB},
    {"RECORD", "0AD", dfile::record_size, record_fdb, record_fields, 0, INIT_DREC_FDB},
    {"ENTRY", "0LA", entry_rec::size, entry_fdb, entry_fields, ' '},
    {"FRAME", "0AD", dframe::size, frame_fdb, frame_fields, 0, frame_src_fdb},
    {"XLATE", "0LA", xlate_area::size, xlate_fdb, xlate_fields, ' '},
    {"OLDPATH", "0LA", FDB_IDENT_LEN, oldpath_fdb, oldpath_fields, ' '},
    {"ERROR", "0LA", open_err_rec::size, error_fdb, error_fields, ' '},
    {"CMPLERR", "0LA", cmpl_err_rec::size, INIT_CMPL_ERR_FDB, cmplerr_fields, ' '},
    {"HELP", "0LA", help_rec::size, help_fdb, help_fields, ' '},
    {"HELPOPT", "0LA", helpopt_rec::size, helpopt_fdb, helpopt_fields, ' '},
    {"STDALOG", "0LA", alog_rec::size, stdalog_fdb, stdalog_fields, ' '},
    {"CHILD", "0AD", dchild::size, child_fdb, child_fields, 0, INIT_DCHILD_FDB},
    {"SELECT", "0AD", dslct::size, select_fdb, select_fields, 0, INIT_DSLCT_FDB},
    {"IMAGE", "0AD", dimage::size, image_fdb, image_fields, 0, INIT_DIMAGE_FDB},
    {"ROW", "0AD", drow::size, row_fdb, row_fields, ' ', INIT_DROW_FDB},
    {"CHR", "0AD", dchr::size, chr_fdb, chr_fields, ' ', INIT_DCHR_FDB},
    {"ITEM", "0AD", ditem::size, item_fdb, item_fields, 0, INIT_DITEM_FDB},
    {"WIDGET", "0AD", dwidget::size, widget_fdb, widget_fields, 0, INIT_DWIDGET_FDB, pi_dflt_chr},
    {"RESOURCE", "0AD", drsrc::size, resource_fdb, resource_fields, 0, INIT_DRSRC_FDB},
    {"EXCEPT", "0AD", dexcept::size, except_fdb, except_fields, ' ', INIT_DEXCEPT_FDB},
};

}  // namespace

std::span<const LayoutDef> rec_layouts() { return layouts; }

std::vector<uint8_t> rec_blank(const LayoutDef& l) {
    std::vector<uint8_t> rec(l.size, l.fill);
    for (const FieldDef& f : l.fields) {
        std::memset(rec.data() + f.off, f.kind == FieldKind::Text ? ' ' : 0, f.len);
        if (f.dflt == 0)
            continue;
        switch (f.kind) {
        case FieldKind::U8: rec[f.off] = static_cast<uint8_t>(f.dflt); break;
        case FieldKind::U16:
        case FieldKind::I16: put_u16(rec.data(), f.off, static_cast<uint16_t>(f.dflt)); break;
        case FieldKind::U32:
        case FieldKind::I32: put_u32(rec.data(), f.off, f.dflt); break;
        case FieldKind::Text:
        case FieldKind::Bytes: break;
        }
    }
    if (l.start != nullptr)
        l.start(rec.data());
    return rec;
}

const LayoutDef* rec_layout(std::string_view file) {
    for (const LayoutDef& l : layouts)
        if (file == l.file)
            return &l;
    return nullptr;
}

const FieldDef* rec_field(const LayoutDef& l, std::string_view name) {
    for (const FieldDef& f : l.fields)
        if (name == f.name)
            return &f;
    return nullptr;
}
