// The SQL file system: the blocks that the driver (orio) and its ODBC back
// end (rsod) share, and the functions each offers the other.
//
// The driver keeps one table block (sbid) per physical file and one stream
// block (sbstrm) per stream; it builds every SQL text in one command buffer
// and reaches the database only through the functions whose names begin
// rs_.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/fm.h"

struct mm_pool;
struct univ;
struct rs_stmt;
struct rs_dsn;
struct rs_connect_rec;
struct sbid;
struct sb_fld_map;

// ---------------------------------------------------------------------------
// Codes of the ODBC interface (declared here: no ODBC header is used).
// ---------------------------------------------------------------------------

namespace odbc {
// SQL types of columns.
enum : int16_t {
    SQL_LONGVARBINARY = -4, SQL_VARBINARY = -3, SQL_BINARY = -2, SQL_LONGVARCHAR = -1, SQL_CHAR = 1,
    SQL_NUMERIC = 2, SQL_DECIMAL = 3, SQL_INTEGER = 4, SQL_SMALLINT = 5, SQL_FLOAT = 6, SQL_REAL = 7,
    SQL_DOUBLE = 8, SQL_DATE = 9, SQL_TIME = 10, SQL_TIMESTAMP = 11, SQL_VARCHAR = 12, SQL_TYPE_DATE = 91,
    SQL_TYPE_TIME = 92, SQL_TYPE_TIMESTAMP = 93, SQL_BIT = -7, SQL_TINYINT = -6, SQL_BIGINT = -5,
};
// Types of the engine-side buffers.
enum : int16_t {
    C_CHAR = 1, C_BINARY = -2, C_SSHORT = -15, C_USHORT = -17, C_SLONG = -16, C_ULONG = -18, C_STINYINT = -26,
    C_UTINYINT = -28, C_BIT = -7, C_FLOAT = 7, C_DOUBLE = 8, C_DATE = 9, C_TIME = 10, C_TIMESTAMP = 11,
};
constexpr int64_t NULL_DATA = -1;
constexpr int64_t NTS = -3;
// The date, time and timestamp structures of the buffers.
struct date_struct {
    int16_t year;
    uint16_t month, day;
};
struct time_struct {
    uint16_t hour, minute, second;
};
struct timestamp_struct {
    int16_t year;
    uint16_t month, day, hour, minute, second;
    uint32_t fraction;
};
static_assert(sizeof(date_struct) == 6 && sizeof(time_struct) == 6 && sizeof(timestamp_struct) == 16);
}  // namespace odbc

// ---------------------------------------------------------------------------
// Trace classes and timing slots.
// ---------------------------------------------------------------------------

enum : uint32_t {
    SBT_SQL = 0x1, SBT_RETRY = 0x2, SBT_CURSOR = 0x4, SBT_POS = 0x8, SBT_STMT = 0x10, SBT_BIND = 0x20,
    SBT_BIND_COL = 0x40, SBT_MAP = 0x80, SBT_VALUES = 0x800, SBT_STEAL = 0x2000, SBT_TIMED = 0x4000,
    SBT_STATS = 0x10000, SBT_CHASE = 0x40000, SBT_TRANS = 0x80000,
};
enum : int {
    SBS_READ = 0, SBS_RDNXT = 1, SBS_WRITE = 2, SBS_REWRITE = 3, SBS_OPEN = 4, SBS_READ_RID = 5, SBS_START = 6,
    SBS_RELEASE = 7, SBS_START_KEY0 = 8, SBS_START_KEY = 9, SBS_START_NOKEY = 10, SBS_START_RID = 11,
    SB_SLOTS = 12,
};

struct sb_slot {
    long tot_s = 0, tot_us = 0, max_s = 0, max_us = 0, start_s = 0, start_us = 0;
    long count = 0;
};

// ---------------------------------------------------------------------------
// Column layouts, field descriptions and field-map entries.
// ---------------------------------------------------------------------------

// One column of a table as the server describes it.
struct rs_col {
    char name[32];
    int16_t sql_type;
    uint32_t size;
    int16_t digits;
    uint8_t nullable;
};

// One field of the file, from an ELEMENT record of its structure file.
struct sb_fld_desc {
    char name[22];
    uint16_t number = 0;
    uint16_t offset = 0;       // in the record
    uint16_t length = 0;       // one occurrence
    uint16_t occurrences = 1;
    uint8_t kind = 1;          // 1 record field, 2 group, 3 placeholder, 4 substring, 5 synonym
    uint8_t elem_type = 1;
    uint8_t is_signed = 0;     // 1 signed
    uint8_t left = 0;          // digits left of the point, or the date's first digit pair
    uint8_t right = 0;         // digits right of the point, or the date's last digit pair
    char mask[60];             // storage mask of a date: the input mask, else the display mask
};

using sb_cnv_fn = int (*)(rs_stmt* st, uint8_t* field, uint8_t* value, sb_fld_map* e, int64_t ind_len);

// Field-map entry: one column and the record field it carries.
struct sb_fld_map {
    char col_name[33] = {};
    uint16_t col_no = 0;        // from 1; 65535 an alignment pad
    uint16_t offset = 0;        // of the field in the record
    uint8_t elem_type = 0;
    uint16_t fld_len = 0;
    int32_t sql_type = 0;
    uint32_t col_size = 0;
    int32_t buf_type = 0;
    uint32_t bind_off = 0xFFFFFFFF;  // all ones: bound straight to the record field
    uint32_t bind_len = 0;
    sb_cnv_fn cnv = nullptr;
    univ* date_blk = nullptr;
    uint8_t num_blk[8] = {};    // zero word, field length, digits right, zero
    bool has_num = false;
    uint32_t nullable = 0;
    sb_fld_map* prev = nullptr;
    sb_fld_map* next = nullptr;
    sb_fld_map* rid_next = nullptr;
    int64_t ind = 0;            // the back end's length-or-NULL word
    int32_t null_flag = 0;
    // From the field description.
    char fld_name[22] = {};
    uint8_t is_signed = 0;
    uint8_t left = 0, right = 0;
};
constexpr uint16_t SB_PAD_COL = 65535;

// The indicator pair that sb_fld_value answers with.
struct sb_ind {
    int32_t is_null = 0;
    int64_t len = 0;
};

// Record-id block.
struct sbrid {
    uint32_t kind = 1;   // 1 none, 2 key from the record, 3 server row id; the hold type in a hold block
    uint16_t size = 0;
    uint16_t saved_len = 0;
    uint8_t* saved = nullptr;
    uint8_t* bytes = nullptr;  // the record-id bytes
};

// ---------------------------------------------------------------------------
// The table block and the stream block.
// ---------------------------------------------------------------------------

struct sbstrm;

struct sbid {
    uint8_t ident[FDB_IDENT_LEN] = {};
    char table[30] = {};
    char qualifier[30] = {};
    char db_name[128] = {};
    char fms_path[256] = {};
    rs_stmt* gen_stmt = nullptr;
    rs_stmt* rid_stmt = nullptr;
    int rid_kind = 0;
    uint8_t* rid_list = nullptr;
    uint32_t bound_strm = 0;
    rs_stmt* upd_stmt = nullptr;
    uint8_t* upd_list = nullptr;
    rs_stmt* ins_stmt = nullptr;
    uint8_t* ins_list = nullptr;
    sbid* prev = nullptr;
    sbid* next = nullptr;
    sbstrm* strms = nullptr;
    sb_fld_map* map = nullptr;
    sb_fld_map* rid_map = nullptr;
    uint8_t rowid = 0;
    uint32_t marker_style = 0;
    uint32_t use_count = 0;
    uint32_t open_count = 0;
    uint16_t rid_len = 0;
    uint16_t rid_len2 = 0;
    uint32_t bind_size = 0;
    uint8_t* bind_buf = nullptr;
    arb* proxy = nullptr;
    char* select_hint = nullptr;
    sb_slot stats[SB_SLOTS];
    // FMS Group settings and the database login.
    char grp_field1[30] = {};
    char server[30] = {};
    char grp_field3[30] = {};
    char grp_field4[60] = {};
    char no_num_nulls = '0';
    char dirty_read = ' ';
    char proxy_db[3] = {};
    uint16_t grp_value = 0;
    char login[80] = {};
    char password[30] = {};
    uint32_t no_proxy = 1;
    uint32_t server_type = 4;
    uint8_t* null_rec = nullptr;
    bool null_owned = false;
    mm_pool* pool = nullptr;
    uint16_t col_count = 0;  // running column number while the map is built
    uint32_t pfb_count = 0;  // physical files that hold the block
    pfb* phys = nullptr;
    // Record buffers the prepared insert and update were bound to, and the
    // record-id parameters (a record image holding the record-id fields,
    // its converted values and their indicators).
    uint8_t* ins_rec = nullptr;
    uint8_t* upd_rec = nullptr;
    uint8_t* rid_rec = nullptr;
    uint8_t* rid_bind = nullptr;
    int64_t rid_inds[16] = {};
};

struct sbstrm {
    uint32_t no = 0;
    uint8_t flag = 0;
    rs_stmt* stmt = nullptr;
    void* chase = nullptr;
    sbrid* cur = nullptr;
    uint8_t* rid_cnv = nullptr;
    sb_ind* rid_ind = nullptr;
    sbrid* hold = nullptr;
    uint16_t fast_len = 0;
    uint8_t* fast = nullptr;
    arb* proxy = nullptr;
    uint8_t* proxy_rec = nullptr;
    sbid* table = nullptr;
    sbstrm* next = nullptr;
};

// ---------------------------------------------------------------------------
// Driver globals and the driver's own functions (orio).
// ---------------------------------------------------------------------------

struct sb_globals {
    sbid* list = nullptr;
    char* cmd = nullptr;      // the SQL command buffer
    std::size_t cmd_size = 0;
    int pid = 0;
    bool ready = false;
    uint32_t strm_counter = 0;
    int8_t cancel_retries = 0;
    uint32_t trace_mask = 0;
    bool index_hints = true;
    int end_constraints = 1;
    uint8_t trans_mode = ' ';
    int commit_pending = 0;
    void* log = nullptr;      // the SQL log (a FILE*), or null
};
extern sb_globals sb_g;

int sb_init(const fms_vec** vec);
void sb_exit();
int sb_parse_ctl(sbid* t, const uint8_t* ident, const uint8_t* text, int* err_pos);
const char* sb_parse_state_text(int state);

// Traces, the timed log, timings and statistics.
void sb_trace(uint32_t cls, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void sb_log(int mark, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void sb_timer(sbid* t, int slot, int start);
void sb_stats(sbid* t);
void sb_trace_rec(sbid* t, sb_fld_map* e, const uint8_t* field);
void sb_trace_reset();

// The select part of a query into the command buffer (sb_g.cmd): "select",
// the column list and the table; for Microsoft SQL Server the lock wait of
// a holding select is set on ST first (ST may be null), and a select that
// holds nothing gets the dirty-read clause when the group asks for it.
bool sb_bld_select(sbid* t, const uint8_t* list, rs_stmt* st, bool hold, uint32_t wait);
// Appends the condition that names the row of a record id of the kind
// given, with bind markers numbered from FIRST: the record-id columns, or
// the server's row id (kind 3).  No value enters the text.
bool sb_bld_rid_where(sbid* t, uint32_t kind, uint16_t first);
// For a table whose rows are named by the server's row id, appends to the
// command buffer the clause that hands an inserted row's id back, its
// marker numbered N; nothing for the others.
bool sb_bld_returning(sbid* t, uint16_t n);
// "set lock_timeout N": the wait in milliseconds, -1 for a wait without limit
// (all ones).
void sb_lock_timeout_text(char* out, std::size_t room, uint32_t wait);

// Field descriptions from a structure file's ELEMENT record.
void sb_fld_from_elem(const uint8_t* elem, sb_fld_desc* d);
// The field map.
sb_fld_map* sb_bld_fld_map(sbid* t, arb* st, uint32_t* status, pfb* p, int no_struct);
sb_fld_map* sb_bld_fld_map_from(sbid* t, const sb_fld_desc* fields, std::size_t count, uint32_t* status);
sb_fld_map* sb_find_fld_map(sbid* t, uint16_t offset);
arb* sb_open_struct(const uint8_t* ident);
int sb_bld_null_rec(sbid* t, pfb* p, arb* st, uint32_t* read, uint32_t* n_elem);
int bind_buffer(sbid* t, uint8_t* rec, uint8_t* bind, rs_stmt* st, uint8_t* rid, const uint8_t* list);
void sb_fetch_rec(rs_stmt* st, sbid* t, uint8_t* rec, const uint8_t* list);
const sb_ind* sb_fld_value(sbid* t, char* out, std::size_t room, rs_stmt* st, sb_fld_map* e, const uint8_t* rec,
                           uint16_t off, const uint8_t* null_rec, int null_ok, int raw, uint16_t partial,
                           int fill);
void set_null_ind(sbid* t, sb_fld_map* e, const uint8_t* rec, const uint8_t* null_rec, sb_ind* ind);
int sb_num_text_cnv(rs_stmt* st, uint8_t* field, uint8_t* value, sb_fld_map* e, int64_t ind_len);
int sb_same_fld_list(rs_stmt* st, const uint8_t* a, const uint8_t* b);

// Savepoint names reach the transaction slot as 32-bit handles: the
// handle of a name (0 when the table is full or the name is no
// identifier) and the name of a handle (null when unknown).
uint32_t sb_savepoint_handle(const char* name);
const char* sb_savepoint_name(uint32_t handle);
// Releases the stream's hold (vector slot 17); without a request and a
// stream every locked hold of the process becomes remembered only.
int sb_release(arb* a, strm* s);
int sb_transact(uint32_t op, uint32_t phase, uint8_t* arg1, uint32_t arg2);

// Names: whether a text is an identifier the driver lets into SQL.
bool sb_is_ident(const char* s, std::size_t len);
// Column name of a new table from a field name.
void sb_sql_name(char* out, const char* name22, std::size_t len);

// The vector operations.
int sb_dup(lfb* l, const uint8_t* sysdir, const uint8_t* group);
int sb_get_sbid(lfb* l, const len_buf* aux, const len_buf* inst, const uint8_t* design, const uint8_t* group);
int sb_get_sbstrm(arb* a, strm* s);
int sb_create(arb* a, strm* s);
int sb_close(arb* a, strm* s);
int sb_detach(arb* a, strm* s);
int sb_undup(lfb* l);
int sb_free(pfb* p);
int sb_open(arb* a, strm* s);
int sb_rename(lfb* target, lfb* source, int zero);
int sb_scratch(arb* a, strm* s);

// ---------------------------------------------------------------------------
// The back end (rsod).
// ---------------------------------------------------------------------------

inline bool rs_ok(int rc) { return static_cast<uint16_t>(rc) < 2; }

int rs_init();
int rs_prepare(uint32_t* status);
int rs_prep_sbid(sbid* t);
uint16_t rs_rid_len(const pfb* p);
rs_stmt* rs_alloc_stmt(sbid* t, int line);
void rs_free_stmt(rs_stmt* st, int line);
// Prepares a text on the statement.  The statement keeps a handle
// prepared for each of the last few texts: preparing one of them again only
// makes its handle current.
int rs_prep_stmt(rs_stmt* st, const char* text);
// Forgets the texts the statement keeps prepared (after a drop or rename
// of their table); the next prepare of each prepares it again.
void rs_forget_prepared(rs_stmt* st);
// Runs a text once (prepared on a handle it does not keep), or with no
// text the statement prepared last.
int rs_exec_plain(rs_stmt* st, const char* text);
int8_t rs_exec_stmt(rs_stmt* st, const char* text, uint32_t ignored);
int rs_exec_query(rs_stmt* st, const char* text);
int rs_fetch(rs_stmt* st);
// Rows changed by the last update or delete (-1 unknown).
long rs_row_count(rs_stmt* st);
int rs_close_cursor(rs_stmt* st);
int rs_cancel(rs_stmt* st);
int rs_define_col(rs_stmt* st, uint16_t col, sb_fld_map* e, int64_t* ind, void* data, uint32_t size);
int bind_col(rs_stmt* st, uint16_t col, int16_t buf_type, void* buf, uint32_t size, int64_t* ind);
int rs_bind_col(rs_stmt* st, uint16_t par, sb_fld_map* e, int64_t* ind, void* data, uint32_t len);
uint32_t rs_xlate_stat(arb* a, const fdb* f, rs_stmt* st);
void rs_set_ind(int64_t* ind, int null_flag, int64_t len);
void rs_set_null(sb_fld_map* e);
int rs_is_null(void* ignored, const int64_t* ind);
int rs_is_varlen(sbid* t, const sb_fld_map* e);
rs_connect_rec* rs_next_connect(rs_connect_rec* c);
int rs_commit(rs_connect_rec* c, uint32_t ignored);
int rs_rollback(rs_connect_rec* c, const char* savepoint);
int rs_savepoint(rs_connect_rec* c, const char* name30);
int rs_commit_all();
// The connect record of a statement's data source.
rs_connect_rec* rs_connect_of(rs_stmt* st);
int rs_rollback_all();
int rs_drop_hook(sbid* t);
int rs_bind_out(rs_stmt* st, uint16_t col, sb_fld_map* e, int64_t* ind, void* data);
int rs_lock_cursor(rs_stmt* st);
int rs_cursor_ok(rs_stmt* st);
int rs_stmt_hook(rs_stmt* st);
int rs_insert_cols(sbid* t, rs_stmt* st);
void rs_set_prefetch(rs_stmt* st, int rows);
void rs_write_hook(sbid* t, rs_stmt* st);
void rs_col_errors(sbid* t, rs_stmt* st);
int rs_set_login(sbid* t, int keyword, const char* value);
// Appends a formatted text to the NUL-ended text in `out` of `room` bytes;
// false (and `out` as it was) when it does not fit.
bool sb_appendf(char* out, std::size_t room, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
const char* rs_dbms_name(rs_stmt* st);
void* rs_stmt_handle(rs_stmt* st);
// The record buffer a statement's output columns are bound to (null after
// each execution).
void* rs_stmt_record(rs_stmt* st);
void rs_set_stmt_record(rs_stmt* st, void* rec);

// Column layouts, type mapping and table definitions.
rs_col* rs_get_layout(sbid* t, rs_stmt* st, uint16_t* count);
int rs_bld_cnv_blks(sbid* t, sb_fld_map* e, const sb_fld_desc* d, const rs_col* c);
int rs_col_kind(int16_t sql_type, uint32_t size, const pfb* p);
int rs_rowid_map(sbid* t, const pfb* p);
int rs_fmt_date(void* ignored, char* out, std::size_t room, const uint8_t* value, sb_fld_map* e, int no_quote);
int rs_scan_date(rs_stmt* st, uint8_t* field, uint8_t* value, sb_fld_map* e, int64_t ind_len);
int rs_copy_text(rs_stmt* st, uint8_t* field, uint8_t* value, sb_fld_map* e, int64_t ind_len);
int rs_col_clause(sbid* t, rs_stmt* st, const pfb* p, const sb_fld_desc* d, char* out, std::size_t room,
                  const uint8_t* col_ctl);
int rs_create_indexes(sbid* t, const pfb* p, char* cmd, std::size_t room, rs_stmt* st);
int rs_drop_indexes(const char* table, const pfb* p, char* cmd, std::size_t room, rs_stmt* st);
const char* rs_type_name(int16_t sql_type, char* buf);
// The column name of a key segment (the field-map entry at its offset).
const char* rs_seg_col(sbid* t, const sdb* s);
// The rename statement's format for the connected DBMS.
const char* rs_rename_fmt(rs_stmt* st);
// Server type choice as create-table uses it: the type name, or null.
const char* rs_choose_type(rs_stmt* st, int request, uint32_t length, int second, int sign, int* is_char);
