// The ODBC back end of the SQL file system: the driver manager loaded at
// run time, data sources, connections and statements, binding, execution
// and fetching, the translation of diagnostics into engine statuses,
// transactions; then column layouts, the server's type list, column type
// mapping, dates both ways, create-table clauses and indexes.
//
// No ODBC header or import library is used: the driver manager is opened
// with dlopen (VORN_ODBC_LIB, else the system's unixODBC) and its functions
// are bound by name.  Every return code is judged by rs_ok alone.
//
// Autocommit is switched off on every connection, so every change waits for
// rs_commit or rs_rollback.  PostgreSQL ends a transaction at its first
// error, so the driver commits or rolls back after a failed statement
// before it goes on (see rs_settle).
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "sql/sb.h"
#include "values/cv.h"

namespace {
// Tag handed to os_report together with the source line, so that a report can be traced back to
// this code.
const char* const MODULE = "ORIO";

using H = void*;
using RC = int16_t;
using LEN = int64_t;

// The 32 entry points, bound in this order.
const char* const fn_names[] = {
    "SQLError",         "SQLGetTypeInfo",   "SQLAllocConnect",  "SQLDriverConnect", "SQLGetInfo",
    "SQLAllocStmt",     "SQLBindCol",       "SQLFetch",         "SQLCancel",        "SQLPrepare",
    "SQLExecute",       "SQLFreeStmt",      "SQLAllocEnv",      "SQLColumns",       "SQLSetConnectOption",
    "SQLNumResultCols", "SQLDescribeCol",   "SQLSpecialColumns", "SQLBindParameter", "SQLEndTran",
    "SQLSetConnectAttr", "SQLGetDiagRec",   "SQLSetStmtAttr",   "SQLColAttribute",  "SQLGetDescField",
    "SQLGetStmtAttr",   "SQLProcedures",    "SQLExecDirect",    "SQLSetEnvAttr",    "SQLAllocHandle",
    "SQLCloseCursor",   "SQLRowCount",
};
constexpr int FN_COUNT = sizeof fn_names / sizeof fn_names[0];
static_assert(FN_COUNT == 32);
// Index into both fn_names and fns, so the two lists must keep the same order. The static_assert
// checks the number of names alone: two swapped entries would compile and then be called through
// the wrong signature.
enum {
    F_ERROR, F_GETTYPEINFO, F_ALLOCCONNECT, F_DRIVERCONNECT, F_GETINFO, F_ALLOCSTMT, F_BINDCOL, F_FETCH, F_CANCEL,
    F_PREPARE, F_EXECUTE, F_FREESTMT, F_ALLOCENV, F_COLUMNS, F_SETCONNECTOPTION, F_NUMRESULTCOLS, F_DESCRIBECOL,
    F_SPECIALCOLUMNS, F_BINDPARAMETER, F_ENDTRAN, F_SETCONNECTATTR, F_GETDIAGREC, F_SETSTMTATTR, F_COLATTRIBUTE,
    F_GETDESCFIELD, F_GETSTMTATTR, F_PROCEDURES, F_EXECDIRECT, F_SETENVATTR, F_ALLOCHANDLE, F_CLOSECURSOR, F_ROWCOUNT,
};
// Filled by rs_prepare and null until then. The wrappers below call straight through these
// pointers without a test, so nothing may reach them before rs_prepare has bound the whole list.
void* fns[FN_COUNT];

// Casts a bound address to the signature its caller spells out. The compiler can't check that
// index and signature belong together, so a change to one of them must be matched by hand in the
// other.
template <typename Sig>
Sig fn(int i) {
    return reinterpret_cast<Sig>(fns[i]);
}
// From here on, each wrapper carries the name and argument order of its ODBC function and passes
// the return code through untouched; judging that code is left to the caller, by way of rs_ok.
RC SQLAllocHandle(int16_t type, H in, H* out) { return fn<RC (*)(int16_t, H, H*)>(F_ALLOCHANDLE)(type, in, out); }
RC SQLSetEnvAttr(H env, int32_t attr, intptr_t v, int32_t len) {
    return fn<RC (*)(H, int32_t, intptr_t, int32_t)>(F_SETENVATTR)(env, attr, v, len);
}
RC SQLAllocConnect(H env, H* dbc) { return fn<RC (*)(H, H*)>(F_ALLOCCONNECT)(env, dbc); }
RC SQLDriverConnect(H dbc, H wnd, const char* in, int16_t inlen, char* out, int16_t outmax, int16_t* outlen,
                    uint16_t mode) {
    return fn<RC (*)(H, H, const char*, int16_t, char*, int16_t, int16_t*, uint16_t)>(F_DRIVERCONNECT)(
        dbc, wnd, in, inlen, out, outmax, outlen, mode);
}
RC SQLGetInfo(H dbc, uint16_t item, void* v, int16_t max, int16_t* len) {
    return fn<RC (*)(H, uint16_t, void*, int16_t, int16_t*)>(F_GETINFO)(dbc, item, v, max, len);
}
RC SQLAllocStmt(H dbc, H* st) { return fn<RC (*)(H, H*)>(F_ALLOCSTMT)(dbc, st); }
RC SQLBindCol(H st, uint16_t col, int16_t type, void* buf, LEN size, LEN* ind) {
    return fn<RC (*)(H, uint16_t, int16_t, void*, LEN, LEN*)>(F_BINDCOL)(st, col, type, buf, size, ind);
}
RC SQLFetch(H st) { return fn<RC (*)(H)>(F_FETCH)(st); }
RC SQLRowCount(H st, LEN* n) { return fn<RC (*)(H, LEN*)>(F_ROWCOUNT)(st, n); }
RC SQLCancel(H st) { return fn<RC (*)(H)>(F_CANCEL)(st); }
RC SQLPrepare(H st, const char* text, int32_t len) {
    return fn<RC (*)(H, const char*, int32_t)>(F_PREPARE)(st, text, len);
}
RC SQLExecute(H st) { return fn<RC (*)(H)>(F_EXECUTE)(st); }
RC SQLFreeStmt(H st, uint16_t opt) { return fn<RC (*)(H, uint16_t)>(F_FREESTMT)(st, opt); }
RC SQLNumResultCols(H st, int16_t* n) { return fn<RC (*)(H, int16_t*)>(F_NUMRESULTCOLS)(st, n); }
RC SQLDescribeCol(H st, uint16_t col, char* name, int16_t max, int16_t* len, int16_t* type, uint64_t* size,
                  int16_t* digits, int16_t* nullable) {
    return fn<RC (*)(H, uint16_t, char*, int16_t, int16_t*, int16_t*, uint64_t*, int16_t*, int16_t*)>(
        F_DESCRIBECOL)(st, col, name, max, len, type, size, digits, nullable);
}
RC SQLBindParameter(H st, uint16_t par, int16_t io, int16_t ctype, int16_t sqltype, uint64_t colsize,
                    int16_t digits, void* buf, LEN buflen, LEN* ind) {
    return fn<RC (*)(H, uint16_t, int16_t, int16_t, int16_t, uint64_t, int16_t, void*, LEN, LEN*)>(
        F_BINDPARAMETER)(st, par, io, ctype, sqltype, colsize, digits, buf, buflen, ind);
}
RC SQLEndTran(int16_t type, H h, int16_t completion) {
    return fn<RC (*)(int16_t, H, int16_t)>(F_ENDTRAN)(type, h, completion);
}
RC SQLSetConnectAttr(H dbc, int32_t attr, intptr_t v, int32_t len) {
    return fn<RC (*)(H, int32_t, intptr_t, int32_t)>(F_SETCONNECTATTR)(dbc, attr, v, len);
}
RC SQLGetDiagRec(int16_t type, H h, int16_t rec, char* state, int32_t* native, char* msg, int16_t max,
                 int16_t* len) {
    return fn<RC (*)(int16_t, H, int16_t, char*, int32_t*, char*, int16_t, int16_t*)>(F_GETDIAGREC)(
        type, h, rec, state, native, msg, max, len);
}
RC SQLSetStmtAttr(H st, int32_t attr, intptr_t v, int32_t len) {
    return fn<RC (*)(H, int32_t, intptr_t, int32_t)>(F_SETSTMTATTR)(st, attr, v, len);
}
RC SQLExecDirect(H st, const char* text, int32_t len) {
    return fn<RC (*)(H, const char*, int32_t)>(F_EXECDIRECT)(st, text, len);
}
RC SQLGetTypeInfo(H st, int16_t type) { return fn<RC (*)(H, int16_t)>(F_GETTYPEINFO)(st, type); }

constexpr int16_t HT_ENV = 1, HT_DBC = 2, HT_STMT = 3;
// FREE_CLOSE ends the cursor but leaves the prepared text and the bound columns in place,
// FREE_UNBIND drops the column bindings, and FREE_DROP gives up the handle itself. The reuse of
// prepared handles in prepare() depends on the first two being separate steps.
constexpr uint16_t FREE_CLOSE = 0, FREE_DROP = 1, FREE_UNBIND = 2;
constexpr int16_t COMMIT = 0, ROLLBACK = 1;

// One type of the server's type list.
struct rs_type {
    // Bound with a length of 128, so the last byte stays free for the terminator that
    // read_type_list sets.
    char name[129] = {};
    int16_t data_type = 0;
    uint32_t size = 0;
    int16_t unsigned_attr = 0;
    int16_t auto_unique = 0;
    int16_t min_scale = 0, max_scale = 0, sql_data_type = 0, datetime_sub = 0, interval_prec = 0;
    LEN ind[10] = {};  // length or NULL of TYPE_NAME ... INTERVAL_PRECISION
    // Set by read_type_list from data_type. rs_choose_type and rs_col_clause use it to decide
    // whether a length in brackets must follow the type name.
    bool is_char = false;
};
// Positions in rs_type::ind. A field of rs_type means something only while its entry here is not
// NULL_DATA, so test the indicator before using the value.
enum { TI_NAME, TI_TYPE, TI_SIZE, TI_UNSIGNED, TI_AUTO, TI_MIN, TI_MAX, TI_SQLTYPE, TI_SUB, TI_PREC };
}  // namespace

// One ODBC connection of a data source. The in_use mark matters only where the data source is
// limited to one statement per connection; otherwise the first connection is shared by the
// statements.
struct rs_conn {
    H dbc = nullptr;
    bool in_use = false;
    rs_dsn* dsn = nullptr;
};

// What is known of one data source, found again by its connect text, so a different login in that
// text gives a separate data source with its own connections and type list. It is deleted only
// when its very first connection fails; after that it stays in dsns.
struct rs_dsn {
    std::string text;
    // Kept in the order of rs_cmp_types. The searches return the first type that fits, so this
    // order decides which type a new column gets.
    std::vector<rs_type> types;
    // Set before the server is asked, so the type list is requested once per data source even when
    // that request fails.
    bool have_types = false;
    std::vector<rs_stmt*> stmts;
    // The driver answered that it allows one active statement per connection. rs_connect then
    // hands out an unmarked connection or opens another, instead of sharing the first.
    bool single = false;
    // The driver reports that columns can be declared not null; without it rs_col_clause writes no
    // null clause at all.
    bool not_null = false;
    uint32_t isolation = 0;
    std::vector<rs_conn*> conns;
    // Product name as the driver reports it, and the basis of is_mssql, is_pg and is_sqlite. It
    // stays empty when rs_drv_info stops early, and those tests are then false.
    char dbms[81] = {};
};

// A statement of the driver keeps a few ODBC handles on its connection,
// each prepared for one text and kept for it: a text run again (a read by
// key, a positioning query, the record-id select, an insert) finds its
// handle prepared, and only its parameters change.  The handle of the text
// prepared last is the current one (h, record); every other call works on
// it.
struct rs_shape {
    H h = nullptr;
    std::string text;  // the text the handle is prepared for; empty: none kept
    // Holds the record of a handle while another one is current. For the current handle
    // rs_stmt::record is the live value and this one may be out of date until leave_current copies
    // it here.
    void* record = nullptr;
    // Value of the statement's clock when the handle was last made current by prepare; the lowest
    // value marks the handle to be given up next.
    uint64_t used = 0;
};
constexpr std::size_t RS_SHAPES = 8;

// h and record mirror shapes[cur], and new_handle and use_shape change them together with cur.
// Setting one of the three alone would make calls work on one handle with the bookkeeping of
// another.
struct rs_stmt {
    bool in_use = false;
    void* record = nullptr;
    H h = nullptr;
    H dbc = nullptr;
    rs_conn* conn = nullptr;
    rs_shape shapes[RS_SHAPES];
    std::size_t cur = 0;
    // Counts up with each use of a shape, which gives an order of use without reading the time.
    uint64_t clock = 0;
    bool lock = false;  // locking concurrency asked for (rs_lock_cursor)
};

// One per data source, made with its first connection. It is what commit, rollback and savepoint
// calls are given to name the data source they act on.
struct rs_connect_rec {
    std::string out_text;
    rs_dsn* dsn = nullptr;
};

namespace {
ss_lib* dm_lib = nullptr;
H env = nullptr;
// Data sources and connect records live as long as the process, and so do
// these lists (never destroyed at exit, so that the blocks stay reachable).
std::vector<rs_dsn*>& dsns = *new std::vector<rs_dsn*>;
std::vector<rs_connect_rec*>& connects = *new std::vector<rs_connect_rec*>;
// Takes the length or NULL indicator when a caller of bind_col passes none. It is shared by such
// bindings and its content is not read.
LEN scratch_ind = 0;

bool is_dbms(const rs_dsn* d, const char* name) { return d != nullptr && std::strcmp(d->dbms, name) == 0; }
bool is_mssql(const rs_dsn* d) { return is_dbms(d, "Microsoft SQL Server"); }
bool is_pg(const rs_dsn* d) { return is_dbms(d, "PostgreSQL"); }
// Compares the first six letters only, so a name with something behind them, such as SQLite3, is
// accepted too; the other products must match in full.
bool is_sqlite(const rs_dsn* d) { return d != nullptr && std::strncmp(d->dbms, "SQLite", 6) == 0; }

// Null for a null statement or one without a connection. The product tests accept that null, so
// callers can ask about the product without checking first.
rs_dsn* dsn_of(rs_stmt* st) { return st != nullptr && st->conn != nullptr ? st->conn->dsn : nullptr; }

void trace_info_text(H dbc, uint16_t item, const char* label) {
    char buf[81] = {};
    int16_t len = 0;
    if (rs_ok(SQLGetInfo(dbc, item, buf, sizeof buf - 1, &len)))
        sb_trace(SBT_STMT, "%-20s = %s\n", label, buf);
}

// The flag lines of one SQLGetInfo answer.
struct info_flag {
    const char* name;
    uint32_t value;
};
// The driver writes as many bytes as the item calls for, so wide chooses between a 32-bit and a
// 16-bit buffer; the wrong choice would leave part of the answer unread or write past the
// variable. What is traced for a flag is the masked value, so a set flag of 0x40 shows as 64, not
// 1.
void trace_info_flags(H dbc, uint16_t item, bool wide, const char* heading, const info_flag* flags, std::size_t n) {
    uint32_t v32 = 0;
    uint16_t v16 = 0;
    int16_t len = 0;
    RC rc = wide ? SQLGetInfo(dbc, item, &v32, sizeof v32, &len) : SQLGetInfo(dbc, item, &v16, sizeof v16, &len);
    if (!rs_ok(rc))
        return;
    const uint32_t v = wide ? v32 : v16;
    sb_trace(SBT_STMT, "%s", heading);
    for (std::size_t i = 0; i < n; ++i)
        sb_trace(SBT_STMT, "  %s\t\t= %u\n", flags[i].name, v & flags[i].value);
}

// The driver's answers on the first connection of a data source.
void rs_drv_info(rs_conn* c, bool first) {
    // Autocommit goes off before any statement runs, since the transaction calls further down
    // assume that changes wait for them. When the driver refuses, the function ends here and the
    // product name is not read.
    if (!rs_ok(SQLSetConnectAttr(c->dbc, 102, 0, -5)))
        return;
    char name[81] = {};
    int16_t len = 0;
    // One byte less than the buffer is offered, so the zeroed last byte ends the name, and the
    // copy can then take the whole array with its terminator.
    if (rs_ok(SQLGetInfo(c->dbc, 17, name, sizeof name - 1, &len)))
        std::memcpy(c->dsn->dbms, name, sizeof c->dsn->dbms);
    if (!first)
        return;
    static const info_flag at[] = {
        {"SQL_AT_ADD_COLUMN_COLLATION", 0x80},  {"SQL_AT_ADD_COLUMN_DEFAULT", 0x40},
        {"SQL_AT_ADD_COLUMN_SINGLE", 0x20},     {"SQL_AT_ADD_CONSTRAINT", 0x8},
        {"SQL_AT_ADD_TABLE_CONSTRAINT", 0x1000}, {"SQL_AT_DROP_COLUMN_CASCADE", 0x400},
        {"SQL_AT_DROP_COLUMN_DEFAULT", 0x200},  {"SQL_AT_DROP_COLUMN_RESTRICT", 0x800},
    };
    static const info_flag ct[] = {
        {"SQL_CT_CREATE_TABLE", 0x1}, {"SQL_CT_TABLE_CONSTRAINT", 0x2}, {"SQL_CT_CONSTRAINT_NAME_DEFINITION", 0x4},
        {"SQL_CT_COMMIT_PRESERVE", 0x8}, {"SQL_CT_COMMIT_DELETE", 0x10}, {"SQL_CT_GLOBAL_TEMPORARY", 0x20},
        {"SQL_CT_LOCAL_TEMPORARY", 0x40}, {"SQL_CT_COLUMN_CONSTRAINT", 0x200},
    };
    static const info_flag tc[] = {
        {"SQL_TC_NONE", 0}, {"SQL_TC_DML", 1}, {"SQL_TC_ALL", 2}, {"SQL_TC_DDL_COMMIT", 3}, {"SQL_TC_DDL_IGNORE", 4},
    };
    static const info_flag ti[] = {
        {"SQL_TXN_READ_UNCOMMITTED", 1}, {"SQL_TXN_READ_COMMITTED", 2}, {"SQL_TXN_REPEATABLE_READ", 4},
        {"SQL_TXN_SERIALIZABLE", 8},
    };
    static const info_flag bp[] = {
        {"SQL_BP_CLOSE", 1}, {"SQL_BP_DELETE", 2}, {"SQL_BP_DROP", 4}, {"SQL_BP_TRANSACTION", 8},
        {"SQL_BP_UPDATE", 16}, {"SQL_BP_OTHER_HSTMT", 32}, {"SQL_BP_SCROLL", 64},
    };
    static const info_flag cb[] = {{"SQL_CB_DELETE", 0}, {"SQL_CB_CLOSE", 1}, {"SQL_CB_PRESERVE", 2}};
    trace_info_flags(c->dbc, 86, true, "ALTER TABLE CLAUSES supported\n", at, std::size(at));
    trace_info_flags(c->dbc, 132, true, "CREATE TABLE CLAUSES supported\n", ct, std::size(ct));
    trace_info_text(c->dbc, 16, "DATABASE NAME");
    trace_info_text(c->dbc, 17, "DBMS NAME");
    trace_info_text(c->dbc, 18, "DBMS_VER");
    trace_info_text(c->dbc, 171, "DM_VER");
    trace_info_text(c->dbc, 6, "DRIVER_NAME");
    trace_info_text(c->dbc, 77, "DRIVER_ODBC_VER");
    trace_info_text(c->dbc, 7, "DRIVER_VER");
    trace_info_text(c->dbc, 13, "SERVER_NAME");
    trace_info_flags(c->dbc, 46, false, "TRX Capabilities\n", tc, std::size(tc));
    trace_info_flags(c->dbc, 72, true, "TRX Isolation Levels\n", ti, std::size(ti));
    trace_info_flags(c->dbc, 82, true, "BOOKMARK PERSISTENCE\n", bp, std::size(bp));
    trace_info_flags(c->dbc, 23, false, "COMMIT BEHAVIORS\n", cb, std::size(cb));
    trace_info_flags(c->dbc, 24, false, "ROLLBACK BEHAVIORS\n", cb, std::size(cb));
}

// Opens one more connection on d and adds it to d->conns only once the driver has accepted it.
// Null means failure, and d is then unchanged, which lets rs_connect delete a data source that
// never had a connection.
rs_conn* open_conn(rs_dsn* d) {
    auto* c = new rs_conn;
    c->in_use = true;
    c->dsn = d;
    if (!rs_ok(SQLAllocConnect(env, &c->dbc))) {
        // With no statement given, rs_xlate_stat reads the diagnostics of the environment handle,
        // which is where ODBC puts a failure to allocate a connection.
        rs_xlate_stat(nullptr, nullptr, nullptr);
        delete c;
        return nullptr;
    }
    // The connect text may carry a password: it goes to the driver only,
    // never into a trace.
    std::string in = "DSN=" + d->text;
    char out[128] = {};
    int16_t out_len = 0;
    if (!rs_ok(SQLDriverConnect(c->dbc, nullptr, in.c_str(), static_cast<int16_t>(odbc::NTS), out, sizeof out,
                                &out_len, 1))) {
        // The reason for a refused connect sits on the connection handle, which rs_xlate_stat does
        // not look at, so it is read and traced here.
        char state[6] = {}, msg[513] = {};
        int32_t native = 0;
        int16_t len = 0;
        if (rs_ok(SQLGetDiagRec(HT_DBC, c->dbc, 1, state, &native, msg, sizeof msg - 1, &len)))
            sb_trace(SBT_RETRY, "connect failed %s (%s)\n", state, msg);
        delete c;
        return nullptr;
    }
    d->conns.push_back(c);
    // The connection has just been added, so a size of 1 means it is the first. This must come
    // after push_back.
    rs_drv_info(c, d->conns.size() == 1);
    if (d->conns.size() == 1) {
        auto* rec = new rs_connect_rec;
        // strnlen bounds the copy even if the driver filled the buffer to its last byte without a
        // terminator.
        rec->out_text.assign(out, strnlen(out, sizeof out));
        rec->dsn = d;
        connects.push_back(rec);
    }
    return c;
}

// Finds the data source by its exact connect text. A known one without the one-statement limit
// gives its first connection to everybody; with the limit it gives an unmarked connection, marked
// in passing, or opens another. An unknown text gets a new data source, which enters dsns only
// after its connection is open, so a failed attempt leaves nothing behind and the next call tries
// again.
rs_conn* rs_connect(const char* text) {
    for (rs_dsn* d : dsns) {
        if (d->text != text)
            continue;
        if (!d->single)
            return d->conns.empty() ? nullptr : d->conns.front();
        for (rs_conn* c : d->conns)
            if (!c->in_use) {
                c->in_use = true;
                return c;
            }
        return open_conn(d);
    }
    auto* d = new rs_dsn;
    d->text = text;
    rs_conn* c = open_conn(d);
    if (c == nullptr) {
        delete d;
        return nullptr;
    }
    dsns.push_back(d);
    uint16_t active = 0, nn = 0;
    uint32_t iso = 0;
    int16_t len = 0;
    // These answers are asked for once, on the first connection, and hold for the whole data
    // source. If a question fails, the field keeps its default of false or zero.
    if (rs_ok(SQLGetInfo(c->dbc, 1, &active, sizeof active, &len)))
        d->single = active == 1;
    if (rs_ok(SQLGetInfo(c->dbc, 75, &nn, sizeof nn, &len)))
        d->not_null = nn == 1;
    if (rs_ok(SQLGetInfo(c->dbc, 72, &iso, sizeof iso, &len)))
        d->isolation = iso;
    return c;
}

// The order of the type list: by DATA_TYPE, then types with an answer to
// UNSIGNED_ATTRIBUTE before those without, then by the answer, then by
// ascending MAXIMUM_SCALE (NULL first); types equal on all of these keep
// the driver's order (stable sort).
bool rs_cmp_types(const rs_type& a, const rs_type& b) {
    if (a.data_type != b.data_type)
        return a.data_type < b.data_type;
    const bool au = a.ind[TI_UNSIGNED] != odbc::NULL_DATA, bu = b.ind[TI_UNSIGNED] != odbc::NULL_DATA;
    if (au != bu)
        return au;
    if (au && a.unsigned_attr != b.unsigned_attr)
        return a.unsigned_attr < b.unsigned_attr;
    // NULL counts as -1, which places it before a scale of 0. Since the searches take the first
    // fit, a type with a scale of 2 is preferred to one with 6 when both are enough.
    const int am = a.ind[TI_MAX] == odbc::NULL_DATA ? -1 : a.max_scale;
    const int bm = b.ind[TI_MAX] == odbc::NULL_DATA ? -1 : b.max_scale;
    return am < bm;
}

// Reads the server's type list through the statement that rs_alloc_stmt has just made. The rows
// arrive in one local rs_type to which the columns are bound, are copied out one by one, and are
// sorted at the end before they replace d->types.
void read_type_list(rs_dsn* d, rs_stmt* st) {
    sb_trace(SBT_STMT, "Getting data type list from data source\n");
    sb_trace(SBT_STMT, "  Name                                       SQL Data Type        Max Length  Signed? Min Max   "
                       "Type Date Int\n");
    sb_trace(SBT_STMT, "  -----------------------------------------  -------------------- ----------  ------- --- ---   "
                       "---- ---- ---\n");
    d->have_types = true;
    if (!rs_ok(SQLGetTypeInfo(st->h, 0))) {
        rs_xlate_stat(nullptr, nullptr, st);
        return;
    }
    rs_type t;
    // The bindings keep the addresses of t and its indicators, so t must stay where it is until
    // the columns are unbound below.
    bind_col(st, 1, odbc::C_CHAR, t.name, 128, &t.ind[TI_NAME]);
    bind_col(st, 2, odbc::C_SSHORT, &t.data_type, 0, &t.ind[TI_TYPE]);
    bind_col(st, 3, odbc::C_ULONG, &t.size, 0, &t.ind[TI_SIZE]);
    bind_col(st, 10, odbc::C_USHORT, &t.unsigned_attr, 0, &t.ind[TI_UNSIGNED]);
    bind_col(st, 12, odbc::C_USHORT, &t.auto_unique, 0, &t.ind[TI_AUTO]);
    bind_col(st, 14, odbc::C_SSHORT, &t.min_scale, 0, &t.ind[TI_MIN]);
    bind_col(st, 15, odbc::C_SSHORT, &t.max_scale, 0, &t.ind[TI_MAX]);
    bind_col(st, 16, odbc::C_SSHORT, &t.sql_data_type, 0, &t.ind[TI_SQLTYPE]);
    bind_col(st, 17, odbc::C_SSHORT, &t.datetime_sub, 0, &t.ind[TI_SUB]);
    bind_col(st, 19, odbc::C_SSHORT, &t.interval_prec, 0, &t.ind[TI_PREC]);
    std::vector<rs_type> kept;
    for (;;) {
        // Cleared by assignment, which keeps the bound addresses valid. Otherwise a column that is
        // NULL in this row would show the value of the row before, because the driver then sets
        // the indicator alone.
        t = rs_type{};
        // End of list and error both leave the loop here, with the rows read so far kept.
        if (!rs_ok(SQLFetch(st->h)))
            break;
        // Types that number their rows by themselves are left out, so that no ordinary field is
        // given such a column.
        if (t.ind[TI_AUTO] != odbc::NULL_DATA && t.auto_unique == 1)
            continue;
        if (t.ind[TI_NAME] == odbc::NULL_DATA)
            t.name[0] = '\0';
        t.name[128] = '\0';
        t.is_char = t.data_type == odbc::SQL_CHAR || t.data_type == odbc::SQL_VARCHAR ||
                    t.data_type == odbc::SQL_LONGVARCHAR;
        char tn[32];
        auto num = [&](int i, int v) { return t.ind[i] == odbc::NULL_DATA ? -1 : v; };
        sb_trace(SBT_STMT, "  %-40s - %-20s %10d %s %3d %3d - %3d %3d %3d\n", t.name, rs_type_name(t.data_type, tn),
                 t.ind[TI_SIZE] == odbc::NULL_DATA ? -1 : static_cast<int>(t.size),
                 t.ind[TI_UNSIGNED] == odbc::NULL_DATA ? "        " : t.unsigned_attr ? "unsigned" : "  signed",
                 num(TI_MIN, t.min_scale), num(TI_MAX, t.max_scale), num(TI_SQLTYPE, t.sql_data_type),
                 num(TI_SUB, t.datetime_sub), num(TI_PREC, t.interval_prec));
        kept.push_back(t);
    }
    SQLFreeStmt(st->h, FREE_CLOSE);
    // The bound buffer is a local variable. Without this, a later fetch on the same handle would
    // write into stack memory that is no longer t.
    SQLFreeStmt(st->h, FREE_UNBIND);
    // With autocommit off, even reading the type list can open a transaction; it is ended here so
    // that it does not stay open on the connection.
    if (!rs_ok(SQLEndTran(HT_DBC, st->dbc, COMMIT)))
        rs_xlate_stat(nullptr, nullptr, st);
    std::stable_sort(kept.begin(), kept.end(), rs_cmp_types);
    d->types = std::move(kept);
}

// rs_find_type: the first type of that DATA_TYPE whose UNSIGNED_ATTRIBUTE,
// when present, differs from the sign flag; without the attribute, the
// first whose MAXIMUM_SCALE is large enough.
const rs_type* rs_find_type(const rs_dsn* d, int16_t data_type, int sign, int min_scale) {
    for (const rs_type& t : d->types) {
        if (t.data_type != data_type)
            continue;
        if (t.ind[TI_UNSIGNED] != odbc::NULL_DATA) {
            if ((t.unsigned_attr != 0) != (sign != 0))
                return &t;
            continue;
        }
        if (min_scale < 0 || (t.ind[TI_MAX] != odbc::NULL_DATA && t.max_scale >= min_scale))
            return &t;
    }
    return nullptr;
}
const rs_type* rs_type_by_name(const rs_dsn* d, const char* name) {
    for (const rs_type& t : d->types)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

// Tries VARCHAR, then CHAR, then LONGVARCHAR, and within each takes the first type whose size
// holds length. The order of the outer list is therefore the preference: a short CHAR type is not
// chosen while some VARCHAR is large enough.
const rs_type* char_type(const rs_dsn* d, uint32_t length) {
    for (int16_t dt : {odbc::SQL_VARCHAR, odbc::SQL_CHAR, odbc::SQL_LONGVARCHAR}) {
        for (const rs_type& t : d->types)
            if (t.data_type == dt && t.size >= length)
                return &t;
    }
    return nullptr;
}

// Maps a request to a server type: 1 is text, 2 a decimal number with length digits before and
// second digits after the point, 4 a binary integer of length bytes, 91 a date whose parts run
// from position length down to second. Null means nothing in the list fits. When no native type
// fits, requests 2, 4 and 91 fall back to a text type, and width then tells how many characters it
// needs.
const rs_type* choose(const rs_dsn* d, int request, uint32_t length, int second, int sign, uint32_t* width) {
    *width = length;
    // Looks at the first match of each data type only: if that one is too small, the search goes
    // on with the next data type, not with another type of the same kind.
    auto first_of = [&](std::initializer_list<int16_t> types, uint32_t min_size) -> const rs_type* {
        for (int16_t dt : types) {
            const rs_type* t = rs_find_type(d, dt, sign, -1);
            if (t != nullptr && t->size >= min_size)
                return t;
        }
        return nullptr;
    };
    switch (request) {
    case 1: return char_type(d, length);
    case 2: {
        const uint32_t l = length, r = static_cast<uint32_t>(second);
        for (int16_t dt : {odbc::SQL_NUMERIC, odbc::SQL_DECIMAL})
            for (const rs_type& t : d->types)
                if (t.data_type == dt && t.size >= l + r && t.max_scale >= static_cast<int>(r) &&
                    t.min_scale <= static_cast<int>(r))
                    return &t;
        // Floating types are considered for whole numbers only; digits after the point would not
        // be kept exactly.
        if (r == 0)
            if (const rs_type* t = first_of({odbc::SQL_REAL, odbc::SQL_FLOAT, odbc::SQL_DOUBLE}, l + r))
                return t;
        *width = l + 2;
        return char_type(d, l + 2);
    }
    case 4: {
        const rs_type* t = nullptr;
        uint32_t w = length;
        switch (length) {
        // The widths are the longest decimal texts of the integer: 255 takes 3 characters and -128
        // takes 4, 65535 takes 5 and -32768 takes 6, 4294967295 takes 10 and -2147483648 takes 11.
        case 1: t = first_of({odbc::SQL_TINYINT, odbc::SQL_SMALLINT, odbc::SQL_INTEGER}, 0); w = sign ? 4 : 3; break;
        case 2: t = first_of({odbc::SQL_SMALLINT, odbc::SQL_INTEGER}, 0); w = sign ? 6 : 5; break;
        case 4: t = first_of({odbc::SQL_INTEGER}, 0); w = sign ? 11 : 10; break;
        default: t = first_of({odbc::SQL_INTEGER}, 0); break;
        }
        if (t != nullptr)
            return t;
        *width = w;
        return char_type(d, w);
    }
    case 91: {
        // Positions count down from 8 for the century over 7 year, 6 month, 5 day, 4 hour, 3
        // minute and 2 second to 1 for hundredths. So 8 to 5 is a plain date, 4 to 2 a time of
        // day, and 8 to 1 a full timestamp.
        const int f = length, to = second;
        if (f == 8 && to == 5)
            if (const rs_type* t = rs_find_type(d, odbc::SQL_TYPE_DATE, sign, -1))
                return t;
        if (f == 4 && to == 2)
            if (const rs_type* t = rs_find_type(d, odbc::SQL_TYPE_TIME, sign, -1))
                return t;
        if (is_mssql(d)) {
            if (f == 8 && to == 1)
                if (const rs_type* t = rs_type_by_name(d, "datetime"))
                    return t;
            if (f == 8 && to == 3)
                if (const rs_type* t = rs_type_by_name(d, "smalldatetime"))
                    return t;
        } else if (f == 8 && (to == 1 || to == 2)) {
            // A field that reaches down to hundredths needs a timestamp with at least two
            // decimals; one that ends at the seconds takes the first timestamp type there is.
            for (const rs_type& t : d->types)
                if (t.data_type == odbc::SQL_TYPE_TIMESTAMP &&
                    (to == 2 || (t.ind[TI_MAX] != odbc::NULL_DATA && t.max_scale >= 2)))
                    return &t;
        }
        *width = static_cast<uint32_t>((f - to) * 2 + 2);
        return char_type(d, *width);
    }
    default: return nullptr;
    }
}

// The element types treated as dates. The same list stands in the case labels of rs_bind_col and
// rs_col_clause, so a change here must be made there as well.
bool is_date_type(uint8_t et) { return et == 3 || et == 4 || et == 6 || et == 7 || et == 9 || et == 10; }

// Whether a field is a segment of one of the file's keys.
bool rs_fld_in_key(const pfb* p, uint16_t offset) {
    if (p == nullptr)
        return false;
    for (uint16_t k = 0; k < p->key_count; ++k)
        for (uint8_t s = 0; s < p->keys[k].seg_count; ++s)
            if (p->keys[k].segs[s].offset == offset)
                return true;
    return false;
}

// Compares without regard to case. a is taken by its length and needs no terminator, while b must
// have one.
bool ieq(const char* a, std::size_t alen, const char* b) {
    const std::size_t blen = std::strlen(b);
    if (alen != blen)
        return false;
    for (std::size_t i = 0; i < alen; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns 0 so that a caller can report the error and fail in one return statement.
int col_type_msg(const char* text, const sb_fld_desc* d) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "\"%s\" is an invalid data type for %.22s", text, d->name);
    la_sys_err(msg, 0);
    return 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// Loading, data sources and statements.
// ---------------------------------------------------------------------------

int rs_init() { return 1; }

// Loads the driver manager, binds the functions and makes the environment, each step only if it is
// not done yet, so repeated calls are cheap. It has to succeed before rs_alloc_stmt, which gives
// null without an environment. The status is preset to FM_ST_SYSTEM for the early returns during
// loading.
int rs_prepare(uint32_t* status) {
    *status = FM_ST_SYSTEM;
    if (dm_lib == nullptr) {
        const char* named = std::getenv("VORN_ODBC_LIB");
        if (named != nullptr) {
            dm_lib = ss_load_lib(nullptr, named);
        } else {
            // The system's unixODBC is named by its run-time soname; the
            // development link and iODBC are tried after it.
            std::string list = "libodbc.so.2:libodbc.so:libiodbc.so";
            std::size_t pos = 0;
            // Walks the colon-separated names until one loads. After the last name pos becomes
            // size + 1, which ends the loop.
            while (dm_lib == nullptr && pos <= list.size()) {
                std::size_t end = list.find(':', pos);
                if (end == std::string::npos)
                    end = list.size();
                dm_lib = ss_load_lib(nullptr, list.substr(pos, end - pos).c_str());
                pos = end + 1;
            }
        }
        if (dm_lib == nullptr)
            return 0;
        for (int i = 0; i < FN_COUNT; ++i) {
            fns[i] = ss_load_fn(dm_lib, fn_names[i]);
            if (fns[i] == nullptr) {
                char msg[80];
                std::snprintf(msg, sizeof msg, "Unable to find address of %s function", fn_names[i]);
                la_sys_err(msg, 0);
                // A library that lacks one of the functions is treated as not loaded: the next
                // call starts again, and rs_xlate_stat, which tests dm_lib, does not call through
                // the partly filled table.
                dm_lib = nullptr;
                return 0;
            }
        }
    }
    *status = 0;
    if (env == nullptr) {
        if (!rs_ok(SQLAllocHandle(HT_ENV, nullptr, &env))) {
            env = nullptr;
            rs_xlate_stat(nullptr, nullptr, nullptr);
            return 0;
        }
        if (!rs_ok(SQLSetEnvAttr(env, 200, 3, -5)))
            return 0;
    }
    return 1;
}

// Builds the connect text from server, login and password when db_name is still all zero; a text
// already there is left alone. For server S, login U and password P it is S;UID=U;PWD=P; and
// open_conn puts DSN= in front. It holds the password, so keep it out of traces.
int rs_prep_sbid(sbid* t) {
    bool empty = true;
    for (char c : t->db_name)
        if (c != 0)
            empty = false;
    if (!empty)
        return 1;
    const std::size_t ls = ut_buflen(t->server, sizeof t->server), ll = ut_buflen(t->login, sizeof t->login),
                      lp = ut_buflen(t->password, sizeof t->password);
    char buf[256];
    // The three fields have a fixed length and may lack a terminator, hence the explicit lengths.
    // snprintf returns the length it wanted even when it had to cut, which is what the test below
    // relies on.
    const int n = std::snprintf(buf, sizeof buf, "%.*s;UID=%.*s;PWD=%.*s;", static_cast<int>(ls), t->server,
                                static_cast<int>(ll), t->login, static_cast<int>(lp), t->password);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof t->db_name) {
        os_report(MODULE, __LINE__, "rs_prep_sbid() - concatenated db_nam len too big");
        return 1;
    }
    std::memcpy(t->db_name, buf, static_cast<std::size_t>(n) + 1);
    return 1;
}

// Length of a record id, the sum of the segment lengths of key 0: segments of 4 and 10 bytes give
// 14. Without keys it is 0.
uint16_t rs_rid_len(const pfb* p) {
    uint16_t n = 0;
    if (p != nullptr && p->key_count > 0 && p->keys != nullptr)
        for (uint8_t s = 0; s < p->keys[0].seg_count; ++s)
            n = static_cast<uint16_t>(n + p->keys[0].segs[s].length);
    return n;
}

namespace {
// Locking concurrency on one handle (and a forward-only cursor on SQL
// Server), for the re-read of a row under its lock.
int lock_handle(rs_stmt* st, H h) {
    if (is_mssql(dsn_of(st)) && !rs_ok(SQLSetStmtAttr(h, 6, 0, 0))) {
        sb_trace(SBT_STMT, "SetStmtAttr failed setting cursor to dynamic");
        // rs_xlate_stat reads the diagnostics of the current handle only, so for any other handle
        // the message would belong to something else.
        if (h == st->h)
            rs_xlate_stat(nullptr, nullptr, st);
    }
    return rs_ok(SQLSetStmtAttr(h, 7, 2, 0));
}

// A new ODBC handle for a statement, made current: a dynamic, read-only
// cursor unless locking was asked for.  On PostgreSQL the cursor is
// forward only (the driver never fetches backwards): with any other cursor
// type psqlODBC writes the values of a select into its text itself and
// the server parses it anew every time; forward only, the select is
// prepared on the server and its values are bound there.
bool new_handle(rs_stmt* st, std::size_t slot) {
    // Fills the given slot and makes it current. If the allocation fails, the slot stays empty and
    // the former handle stays current. A refused cursor attribute is reported but does not fail
    // the call, and the handle is used with the driver's own setting.
    rs_shape& s = st->shapes[slot];
    if (!rs_ok(SQLAllocStmt(st->dbc, &s.h))) {
        s.h = nullptr;
        return false;
    }
    st->cur = slot;
    st->h = s.h;
    st->record = nullptr;
    const bool forward = is_pg(dsn_of(st));
    if (!rs_ok(SQLSetStmtAttr(st->h, 6, forward ? 0 : 2, 0))) {
        sb_trace(SBT_STMT, forward ? "SetStmtAttr failed setting cursor to forward only\n"
                                   : "SetStmtAttr failed setting cursor to dynamic\n");
        rs_xlate_stat(nullptr, nullptr, st);
    }
    if (!rs_ok(SQLSetStmtAttr(st->h, 7, 1, 0))) {
        sb_trace(SBT_STMT, "SetStmtAttr failed setting cursor to read-only\n");
        rs_xlate_stat(nullptr, nullptr, st);
    }
    // A lock asked for earlier also has to reach handles made later. It comes last because the
    // read-only setting just above would otherwise undo it.
    if (st->lock)
        lock_handle(st, st->h);
    return true;
}

// The current handle gives way to another: its cursor is closed, its bound
// columns stay, with the record they are bound to.
void leave_current(rs_stmt* st) {
    rs_shape& was = st->shapes[st->cur];
    was.record = st->record;
    // An open cursor left behind could block other statements on drivers that allow one active
    // statement, and the handle must be closed anyway before it is executed again.
    if (was.h != nullptr)
        SQLFreeStmt(was.h, FREE_CLOSE);
}
// Changes handle, current slot and record together. When the slot is already current it only
// refreshes its time of use, and the cursor is not closed, which is why prepare closes it itself
// in that case.
void use_shape(rs_stmt* st, std::size_t slot) {
    if (slot != st->cur) {
        leave_current(st);
        st->cur = slot;
        st->h = st->shapes[slot].h;
        st->record = st->shapes[slot].record;
    }
    st->shapes[slot].used = ++st->clock;
}

// Prepares a text on a handle of its own.  A kept text (keep) is found
// again by the next prepare of the same text, which then only makes its
// handle current; a text run once takes a handle without keeping it.
int prepare(rs_stmt* st, const char* text, bool keep) {
    // The search compares the full text, so it pays off for texts that carry parameters instead of
    // values. A text with keep false skips it and runs on a freshly prepared handle.
    if (keep)
        for (std::size_t i = 0; i < RS_SHAPES; ++i)
            if (st->shapes[i].h != nullptr && st->shapes[i].text == text) {
                sb_trace(SBT_SQL, "%p - (prepared) %s\n", static_cast<void*>(st), text);
                if (i == st->cur)
                    SQLFreeStmt(st->h, FREE_CLOSE);  // ready to execute again
                use_shape(st, i);
                return 1;
            }
    sb_trace(SBT_SQL, "%p - %s\n", static_cast<void*>(st), text);
    // A free handle, else the one used longest ago.
    std::size_t slot = 0;
    // rs_alloc_stmt has already filled slot 0, with a time of use of 0. Distinct texts therefore
    // go to slots 1 to 7 first, the eighth takes slot 0 as the one with the lowest value, and the
    // ninth replaces the text in slot 1 if that has not been used again since.
    for (std::size_t i = 0; i < RS_SHAPES; ++i) {
        if (st->shapes[i].h == nullptr) {
            slot = i;
            break;
        }
        if (st->shapes[i].used < st->shapes[slot].used)
            slot = i;
    }
    rs_shape& s = st->shapes[slot];
    if (s.h == nullptr) {
        leave_current(st);
        if (!new_handle(st, slot))
            return 0;
        s.used = ++st->clock;
    } else {
        use_shape(st, slot);
        SQLFreeStmt(s.h, FREE_CLOSE);
        // The columns still point into the record of the text that is giving way. They are unbound
        // and the record forgotten, so that the caller binds anew for the new text.
        SQLFreeStmt(s.h, FREE_UNBIND);
        st->record = nullptr;
    }
    // Cleared before the call and set only after success. If the driver rejects the text, a later
    // prepare must not find the old text on a handle that no longer carries it.
    s.text.clear();
    if (!rs_ok(SQLPrepare(st->h, text, static_cast<int32_t>(odbc::NTS))))
        return 0;
    if (keep)
        s.text = text;
    return 1;
}
}  // namespace

// Gives a statement on the data source named by t->db_name, connecting first if need be. Null
// means that the environment, the connection or the handle could not be had. The line number
// serves the trace only.
rs_stmt* rs_alloc_stmt(sbid* t, int line) {
    if (env == nullptr)
        return nullptr;
    char text[129];
    // db_name may fill its 128 bytes without a terminator, so it is copied into a buffer with one
    // byte more.
    std::memcpy(text, t->db_name, 128);
    text[128] = '\0';
    rs_conn* c = rs_connect(text);
    if (c == nullptr)
        return nullptr;
    rs_dsn* d = c->dsn;
    for (rs_stmt* st : d->stmts)
        if (!st->in_use && (!d->single || st->conn == c)) {
            st->in_use = true;
            sb_trace(SBT_STMT, "reuse at line %d - %p\n", line, static_cast<void*>(st));
            return st;
        }
    auto* st = new rs_stmt;
    st->in_use = true;
    st->dbc = c->dbc;
    st->conn = c;
    // On SQL Server the one-statement limit is dropped as soon as a statement is made, so later
    // statements share the first connection.
    if (d->single && is_mssql(d))
        d->single = false;
    if (!new_handle(st, 0)) {
        sb_trace(SBT_STMT, "alloc failed at line %d - %p\n", line, static_cast<void*>(st));
        delete st;
        return nullptr;
    }
    // The type list needs a working handle, so it is read with the first statement of the data
    // source. It leaves that handle closed and unbound, ready for use.
    if (!d->have_types)
        read_type_list(d, st);
    d->stmts.push_back(st);
    sb_trace(SBT_STMT, "alloc at line %d - %p\n", line, static_cast<void*>(st));
    return st;
}

// Takes the statement off its data source, drops the handles it has in its slots and deletes it,
// so the pointer is dead afterwards. Null is accepted.
void rs_free_stmt(rs_stmt* st, int line) {
    sb_trace(SBT_STMT, "freeing connect %p at line %d\n", static_cast<void*>(st), line);
    if (st == nullptr)
        return;
    rs_dsn* d = dsn_of(st);
    if (d != nullptr)
        d->stmts.erase(std::remove(d->stmts.begin(), d->stmts.end(), st), d->stmts.end());
    for (rs_shape& s : st->shapes)
        if (s.h != nullptr && !rs_ok(SQLFreeStmt(s.h, FREE_DROP))) {
            // Makes the failing handle the current one, because that is the one rs_xlate_stat asks
            // for diagnostics.
            st->h = s.h;
            rs_xlate_stat(nullptr, nullptr, st);
        }
    // A connection handed out under the one-statement rule stays marked.
    delete st;
}

// After this the next prepare of any text goes to the driver again, which is needed when a kept
// plan may no longer match its table. The handles, their bound columns and the current one stay as
// they are.
void rs_forget_prepared(rs_stmt* st) {
    if (st == nullptr)
        return;
    for (rs_shape& s : st->shapes)
        s.text.clear();
}

int rs_prep_stmt(rs_stmt* st, const char* text) { return prepare(st, text, true); }

// With a text, prepares it without keeping it and runs it; with a null or empty text, runs
// whatever the current handle has prepared. The record is forgotten in both cases, so
// rs_stmt_record gives null afterwards.
int rs_exec_plain(rs_stmt* st, const char* text) {
    if (text != nullptr && text[0] != '\0' && !prepare(st, text, false))
        return 0;
    st->record = nullptr;
    return rs_ok(SQLExecute(st->h));
}

int8_t rs_exec_stmt(rs_stmt* st, const char* text, uint32_t) { return static_cast<int8_t>(rs_exec_plain(st, text)); }

// Prepares and runs in one step on the current handle, past the search for kept texts.
int rs_exec_query(rs_stmt* st, const char* text) {
    sb_trace(SBT_SQL, "%p - %s\n", static_cast<void*>(st), text);
    return rs_ok(SQLExecDirect(st->h, text, static_cast<int32_t>(odbc::NTS)));
}

// 0 stands for both the end of the rows and an error. rs_xlate_stat tells them apart: without a
// diagnostic record it reports FM_ST_NO_RECORD.
int rs_fetch(rs_stmt* st) { return rs_ok(SQLFetch(st->h)); }

// -1 when the driver gives no answer, which must not be mistaken for zero rows.
long rs_row_count(rs_stmt* st) {
    LEN n = -1;
    if (!rs_ok(SQLRowCount(st->h, &n)))
        return -1;
    return static_cast<long>(n);
}

// Both calls are made before the results are joined, so a failed close does not leave the columns
// bound.
int rs_close_cursor(rs_stmt* st) {
    const bool a = rs_ok(SQLFreeStmt(st->h, FREE_CLOSE));
    const bool b = rs_ok(SQLFreeStmt(st->h, FREE_UNBIND));
    return a && b;
}

int rs_cancel(rs_stmt* st) { return rs_ok(SQLCancel(st->h)); }

// Binds a result column with the type chosen by rs_bld_cnv_blks; a size of 0 means the length of
// the field. The driver keeps the addresses, so data and ind must live as long as fetches go on.
int rs_define_col(rs_stmt* st, uint16_t col, sb_fld_map* e, int64_t* ind, void* data, uint32_t size) {
    const LEN n = size != 0 ? size : e->fld_len;
    return rs_ok(SQLBindCol(st->h, col, static_cast<int16_t>(e->buf_type), data, n, ind));
}

// Binds one result column. With size 0 the length follows from the ODBC C type, which works for
// fixed-size types only: a text bound without a size ends in the default branch and is reported.
int bind_col(rs_stmt* st, uint16_t col, int16_t buf_type, void* buf, uint32_t size, int64_t* ind) {
    if (size == 0) {
        switch (buf_type) {
        case -28: case -26: case -7: size = 1; break;
        case -17: case -15: size = 2; break;
        case -18: case -16: case 7: size = 4; break;
        case 8: size = 8; break;
        case 9: case 10: size = 6; break;
        case 11: size = 16; break;
        default: os_report(MODULE, __LINE__, "invalid type in bind_col"); return 0;
        }
    }
    return rs_ok(SQLBindCol(st->h, col, buf_type, buf, size, ind != nullptr ? ind : &scratch_ind));
}

// Binds an input parameter, not a result column. The driver reads data and ind at execution time,
// so both must still be valid, and hold the final values, when the statement is run.
int rs_bind_col(rs_stmt* st, uint16_t par, sb_fld_map* e, int64_t* ind, void* data, uint32_t len) {
    uint64_t col_size = 0;
    int16_t digits = 0;
    LEN buf_len = 0;
    switch (e->elem_type) {
    case ET_ALPHA:
    case ET_LOGIC:
        col_size = e->fld_len;
        buf_len = len != 0 ? len : e->fld_len;
        break;
    case 3: case 4: case 6: case 7: case 9: case 10:
        col_size = e->col_size;
        if (e->sql_type == odbc::SQL_TYPE_TIMESTAMP || e->sql_type == odbc::SQL_TIMESTAMP) {
            // A timestamp that reaches position 1 carries hundredths and so needs two decimals;
            // one that ends earlier has none.
            digits = e->right == 1 ? 2 : 0;
            buf_len = e->bind_len;
        } else {
            buf_len = len != 0 ? len : e->fld_len;
        }
        break;
    case ET_BINARY:
    case ET_PACKED:
    case ET_PACKED_SCALE:
        // A packed number stores two digits in each byte except for the half byte taken by its
        // sign, so 5 bytes hold 5 * 2 - 1 = 9 digits.
        col_size = static_cast<uint64_t>(e->fld_len) * 2 - 1;
        digits = e->elem_type == ET_BINARY ? 0 : e->right;
        // A numeric value sent as text needs its buffer length.
        buf_len = e->buf_type == odbc::C_CHAR ? (len != 0 ? len : e->bind_len) : 0;
        break;
    default: {
        os_report(MODULE, __LINE__, "Invalid element type(%d) for %s", e->elem_type, e->col_name);
        return 0;
    }
    }
    if (!rs_ok(SQLBindParameter(st->h, par, 1, static_cast<int16_t>(e->buf_type), static_cast<int16_t>(e->sql_type),
                                col_size, digits, data, buf_len, ind))) {
        rs_xlate_stat(nullptr, nullptr, st);
        return 0;
    }
    return 1;
}

namespace {
struct state_map {
    const char* state;
    uint32_t status;
};
// SQLSTATEs of every DBMS, ODBC 2 and ODBC 3 forms.  Only the true lock and
// deadlock states mean "held by another process": a syntax or access error
// (42000) is a plain database error.
const state_map common_states[] = {
    {"S0001", FM_ST_EXISTS},   {"42S01", FM_ST_EXISTS},    {"S0002", FM_ST_NOT_FOUND}, {"42S02", FM_ST_NOT_FOUND},
    {"23000", FM_ST_DUPLICATE}, {"--EOF", FM_ST_NO_RECORD}, {"HY008", 104250},          {"S1008", 104250},
    {"40001", FM_ST_LOCKED},
};
// PostgreSQL's own codes (psqlODBC passes them through).
const state_map pg_states[] = {
    {"42P07", FM_ST_EXISTS}, {"42P01", FM_ST_NOT_FOUND}, {"23505", FM_ST_DUPLICATE}, {"55P03", FM_ST_LOCKED},
    {"40P01", FM_ST_LOCKED}, {"57014", 104250},
};
// The SQLite driver reports most errors as HY000 with SQLite's own result
// code as the native code and its message: the message decides.
struct msg_map {
    const char* text;
    uint32_t status;
};
const msg_map sqlite_msgs[] = {
    {"already exists", FM_ST_EXISTS},    {"no such table", FM_ST_NOT_FOUND}, {"UNIQUE constraint", FM_ST_DUPLICATE},
    {"is not unique", FM_ST_DUPLICATE},  {"database is locked", FM_ST_LOCKED}, {"database table is locked", FM_ST_LOCKED},
    {"interrupted", 104250},
};
}  // namespace

// Turns the first diagnostic record into an engine status and stores it in a when one is given.
// The order is PostgreSQL's own codes, then SQLite's messages, then the common states. So
// PostgreSQL's 23505 becomes FM_ST_DUPLICATE by its state, while on SQLite the same failure is
// recognised by the words UNIQUE constraint in the message. Call it before the next ODBC call on
// that handle, since that call clears the diagnostics.
uint32_t rs_xlate_stat(arb* a, const fdb*, rs_stmt* st) {
    if (dm_lib == nullptr)
        return FM_ST_SYSTEM;
    const int16_t type = st != nullptr ? HT_STMT : HT_ENV;
    H h = st != nullptr ? st->h : env;
    char state[6] = {}, msg[513] = {};
    int32_t native = 0;
    int16_t len = 0;
    if (h == nullptr || !rs_ok(SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg - 1, &len))) {
        // No diagnostic record means that the call failed without an error, as a fetch does after
        // the last row. The made-up state is looked up in common_states and gives FM_ST_NO_RECORD.
        // It has five characters and so fits the buffer with its terminator.
        std::strcpy(state, "--EOF");
        std::strcpy(msg, "NODATA");
    }
    sb_trace(SBT_RETRY, "%p primary error %s (%s)\n", static_cast<void*>(st), state, msg);
    // Further records are read for the trace only; the status comes from the first.
    for (int16_t i = 2; h != nullptr; ++i) {
        char s2[6] = {}, m2[513] = {};
        int32_t n2 = 0;
        if (!rs_ok(SQLGetDiagRec(type, h, i, s2, &n2, m2, sizeof m2 - 1, &len)))
            break;
        sb_trace(SBT_RETRY, "%p secondary error %s (%s)\n", static_cast<void*>(st), s2, m2);
    }
    uint32_t status = 0;
    const rs_dsn* d = dsn_of(st);
    if (is_pg(d))
        for (const state_map& m : pg_states)
            if (std::strcmp(m.state, state) == 0)
                status = m.status;
    if (status == 0 && is_sqlite(d))
        for (const msg_map& m : sqlite_msgs)
            if (std::strstr(msg, m.text) != nullptr)
                status = m.status;
    if (status == 0)
        for (const state_map& m : common_states)
            if (std::strcmp(m.state, state) == 0)
                status = m.status;
    if (status == 0) {
        // ODBC messages start with the names of their sources in square brackets. The user is
        // shown what follows the last bracket, so a text like [A][B]disk full becomes disk full.
        const char* text = std::strrchr(msg, ']');
        text = text != nullptr ? text + 1 : msg;
        while (*text == ' ' || *text == ']')
            ++text;
        la_sys_err(text, 0);
        sb_trace(SBT_RETRY, "%p received unknown status %s (%s)\n", static_cast<void*>(st), state, msg);
        status = FM_ST_SYSTEM;
    }
    sb_trace(SBT_RETRY, "%p received status of %s, mapped to %u\n", static_cast<void*>(st), state, status);
    if (a != nullptr)
        a->status = status;
    return status;
}

// Writes NULL_DATA or the length, in the form that binding and fetching use for an indicator.
void rs_set_ind(int64_t* ind, int null_flag, int64_t len) { *ind = null_flag ? odbc::NULL_DATA : len; }
void rs_set_null(sb_fld_map* e) {
    if (e->null_flag)
        e->ind = odbc::NULL_DATA;
}
// A length of 0 counts as null as well, so an empty text and a NULL are treated alike.
int rs_is_null(void*, const int64_t* ind) { return *ind == odbc::NULL_DATA || *ind == 0; }
int rs_is_varlen(sbid*, const sb_fld_map* e) { return e->sql_type != odbc::SQL_CHAR; }

// Steps through the connect records: null gives the first one, the last one gives null. A record
// that isn't in the list also ends the walk.
rs_connect_rec* rs_next_connect(rs_connect_rec* c) {
    if (c == nullptr)
        return connects.empty() ? nullptr : connects.front();
    for (std::size_t i = 0; i + 1 < connects.size(); ++i)
        if (connects[i] == c)
            return connects[i + 1];
    return nullptr;
}

namespace {
// Under the one-statement limit a data source has several connections, each with a transaction of
// its own, so the command goes to every one of them.
int end_tran(rs_connect_rec* c, int16_t completion) {
    int ok = 1;
    for (rs_conn* k : c->dsn->conns)
        ok = rs_ok(SQLEndTran(HT_DBC, k->dbc, completion));
    return ok;
}
// A statement on a connect record's data source for a transaction command.
int exec_on(rs_connect_rec* c, const char* text) {
    if (c->dsn->conns.empty())
        return 0;
    rs_conn* k = c->dsn->conns.front();
    // A local statement with one handle of its own, outside the slots, so a savepoint command does
    // not disturb the prepared handles of other statements. The handle must be dropped here, since
    // nothing else knows of it.
    rs_stmt st;
    st.dbc = k->dbc;
    st.conn = k;
    if (!rs_ok(SQLAllocStmt(k->dbc, &st.h)))
        return 0;
    const int ok = rs_exec_query(&st, text);
    // The diagnostics go away with the handle, so they are read before it is dropped.
    if (!ok)
        rs_xlate_stat(nullptr, nullptr, &st);
    SQLFreeStmt(st.h, FREE_DROP);
    return ok;
}
// Copies a name from its 30-character field into out, which needs 31 bytes. A blank name, or one
// that is no identifier, is refused, because the name is written into the command text itself.
bool name_of(const char* name30, char* out) {
    const std::size_t n = ut_buflen(name30, 30);
    if (n == 0 || !sb_is_ident(name30, n))
        return false;
    std::memcpy(out, name30, n);
    out[n] = '\0';
    return true;
}
}  // namespace

int rs_commit(rs_connect_rec* c, uint32_t) {
    sb_trace(SBT_TRANS, "commit %p\n", static_cast<void*>(c));
    return end_tran(c, COMMIT);
}

// A rollback to a savepoint rolls back to that savepoint (the whole
// transaction only without a name).
int rs_rollback(rs_connect_rec* c, const char* savepoint) {
    sb_trace(SBT_TRANS, "rollback %p\n", static_cast<void*>(c));
    char name[31];
    if (savepoint != nullptr && name_of(savepoint, name)) {
        char text[80];
        // SQL Server has its own wording for savepoints, here and in rs_savepoint. With 30
        // characters at most, the name fits the buffer in either form.
        std::snprintf(text, sizeof text, is_mssql(c->dsn) ? "ROLLBACK TRAN %s" : "ROLLBACK TO SAVEPOINT %s", name);
        return exec_on(c, text);
    }
    return end_tran(c, ROLLBACK);
}

int rs_savepoint(rs_connect_rec* c, const char* name30) {
    char name[31];
    if (!name_of(name30, name))
        return 0;
    char text[80];
    std::snprintf(text, sizeof text, is_mssql(c->dsn) ? "SAVE TRAN %s" : "SAVEPOINT %s", name);
    return exec_on(c, text);
}

// A data source has one record, so this finds the transaction partner of a statement. Null when
// the statement has no data source.
rs_connect_rec* rs_connect_of(rs_stmt* st) {
    const rs_dsn* d = dsn_of(st);
    for (rs_connect_rec* c : connects)
        if (c->dsn == d)
            return c;
    return nullptr;
}

// Stops at the first data source that fails; those committed before it stay committed, as there is
// no transaction across data sources. rs_rollback_all goes on after a failure instead, so that the
// others are still rolled back.
int rs_commit_all() {
    for (rs_connect_rec* c = rs_next_connect(nullptr); c != nullptr; c = rs_next_connect(c))
        if (!rs_commit(c, 0))
            return 0;
    return 1;
}

int rs_rollback_all() {
    int ok = 1;
    for (rs_connect_rec* c = rs_next_connect(nullptr); c != nullptr; c = rs_next_connect(c))
        if (!rs_rollback(c, nullptr))
            ok = 0;
    return ok;
}

int rs_drop_hook(sbid*) { return 1; }
int rs_cursor_ok(rs_stmt*) { return 1; }
int rs_stmt_hook(rs_stmt*) { return 1; }
// Inserts name no column list unless the driver asks for one itself.
int rs_insert_cols(sbid*, rs_stmt*) { return 0; }
void rs_set_prefetch(rs_stmt*, int) {}
void rs_write_hook(sbid*, rs_stmt*) {}
void rs_col_errors(sbid*, rs_stmt*) {}

int rs_bind_out(rs_stmt* st, uint16_t col, sb_fld_map* e, int64_t* ind, void* data) {
    rs_define_col(st, col, e, ind, data, 0);
    return 1;
}

// A statement for a re-read under lock: forward only on SQL Server, and
// locking concurrency everywhere.
int rs_lock_cursor(rs_stmt* st) {
    // Remembered for handles made later, to which new_handle applies it; the loop below deals with
    // those that exist already.
    st->lock = true;
    int ok = 1;
    for (const rs_shape& s : st->shapes)
        if (s.h != nullptr)
            ok = lock_handle(st, s.h) && ok;
    return ok;
}
int rs_set_login(sbid*, int, const char*) { return 1; }
const char* rs_dbms_name(rs_stmt* st) {
    const rs_dsn* d = dsn_of(st);
    return d != nullptr ? d->dbms : "";
}
void* rs_stmt_handle(rs_stmt* st) { return st != nullptr ? st->h : nullptr; }
void* rs_stmt_record(rs_stmt* st) { return st != nullptr ? st->record : nullptr; }
void rs_set_stmt_record(rs_stmt* st, void* rec) {
    if (st != nullptr)
        st->record = rec;
}

// Both forms take the old name and then the new one, so the caller can fill either in the same
// way.
const char* rs_rename_fmt(rs_stmt* st) {
    return is_mssql(dsn_of(st)) ? "{ call sp_rename (%s, %s) }" : "alter table %s rename to %s";
}

// ---------------------------------------------------------------------------
// Column layouts and type mapping.
// ---------------------------------------------------------------------------

const char* rs_type_name(int16_t t, char* buf) {
    switch (t) {
    case -4: return "SQL_LONGVARBINARY ";
    case -3: return "SQL_VARBINARY     ";
    case -2: return "SQL_BINARY        ";
    case -1: return "SQL_LONGVARCHAR   ";
    case 1: return "SQL_CHAR          ";
    case 2: return "SQL_NUMERIC       ";
    case 3: return "SQL_DECIMAL       ";
    case 4: return "SQL_INTEGER       ";
    case 5: return "SQL_SMALLINT      ";
    case 6: return "SQL_FLOAT         ";
    case 7: return "SQL_REAL          ";
    case 8: return "SQL_DOUBLE        ";
    case 9: return "SQL_DATE          ";
    case 10: return "SQL_TIME          ";
    case 11: return "SQL_TIMESTAMP     ";
    case 12: return "SQL_VARCHAR       ";
    case 91: return "SQL_TYPE_DATE     ";
    case 92: return "SQL_TYPE_TIME     ";
    case 93: return "SQL_TYPE_TIMESTAMP";
    // Only an unknown type is written to buf, which needs room for 18 bytes. The fixed names are
    // padded to one width to keep the trace in columns, and the result may point to either, so it
    // must not be changed or freed.
    default: std::snprintf(buf, 18, "%d", t); return buf;
    }
}

// Returns the columns of a table as an array that the caller must release with delete[], or null.
// It also sets t->server_type to 3 for SQL Server, 2 for DB2 and 4 for the rest, which
// rs_col_clause and rs_create_indexes read later. count is written on success only.
rs_col* rs_get_layout(sbid* t, rs_stmt* st, uint16_t* count) {
    sb_trace(SBT_MAP, "\nRetrieving layout for %s\n", t->table);
    const rs_dsn* d = dsn_of(st);
    if (is_mssql(d)) {
        t->no_proxy = 1;
        t->server_type = 3;
    } else if (d != nullptr && std::strncmp(d->dbms, "DB2", 3) == 0) {
        t->no_proxy = 0;
        t->server_type = 2;
    } else {
        t->no_proxy = 0;
        t->server_type = 4;
    }
    // The table name becomes part of the statement text below, where a parameter is not possible,
    // so a name that is no identifier ends here.
    if (!sb_is_ident(t->table, std::strlen(t->table)))
        return nullptr;
    char text[96];
    // The condition is false for each row, so the server describes the columns without sending
    // data.
    std::snprintf(text, sizeof text, "select * from %s where 1 = 0", t->table);
    if (!rs_exec_plain(st, text)) {
        rs_xlate_stat(nullptr, nullptr, st);
        return nullptr;
    }
    int16_t n = 0;
    if (!rs_ok(SQLNumResultCols(st->h, &n)) || n <= 0) {
        rs_cancel(st);
        rs_close_cursor(st);
        return nullptr;
    }
    auto* cols = new rs_col[static_cast<std::size_t>(n)]();
    uint16_t got = 0;
    for (uint16_t i = 1; i <= static_cast<uint16_t>(n); ++i) {
        rs_col& c = cols[i - 1];
        int16_t len = 0, type = 0, digits = 0, nullable = 0;
        uint64_t size = 0;
        if (!rs_ok(SQLDescribeCol(st->h, i, c.name, sizeof c.name, &len, &type, &size, &digits, &nullable)))
            break;
        c.name[sizeof c.name - 1] = '\0';
        c.sql_type = type;
        c.size = static_cast<uint32_t>(size);
        c.digits = digits;
        c.nullable = nullable == 1;
        char tn[20];
        sb_trace(SBT_MAP, "  %-32.*s - type = %s, len = %- 5d, digits_r = %d, null_ok = %d\n", 32, c.name,
                 rs_type_name(type, tn), static_cast<int>(c.size), digits, nullable);
        ++got;
    }
    rs_cancel(st);
    rs_close_cursor(st);
    *count = got;
    sb_trace(SBT_MAP, "column map retrieval complete, %d columns\n\n", got);
    return cols;
}

int rs_col_kind(int16_t sql_type, uint32_t, const pfb*) {
    return sql_type == odbc::SQL_INTEGER || sql_type == odbc::SQL_SMALLINT;
}

namespace {
int16_t int_buf_type(uint16_t len, uint8_t is_signed, int16_t sql_type) {
    switch (len) {
    case 1: return is_signed ? odbc::C_STINYINT : odbc::C_UTINYINT;
    case 2: return is_signed ? odbc::C_SSHORT : odbc::C_USHORT;
    case 4: return is_signed ? odbc::C_SLONG : odbc::C_ULONG;
    default: return sql_type;
    }
}
// Numbers start at 1 and follow the order of calls, so they match the places of the columns in a
// select list built in the same order.
void numbered(sbid* t, sb_fld_map* e) { e->col_no = ++t->col_count; }
// Reserves len bytes behind those already given out. Starting from an empty buffer, lengths of 5
// and 16 get offsets 0 and 5, with 21 as the new total. The offsets are not aligned, which is why
// the date structures are copied with memcpy and not read in place.
void buffered(sbid* t, sb_fld_map* e, uint32_t len) {
    e->bind_len = len;
    e->bind_off = t->bind_size;
    t->bind_size += len;
}
void num_block(sb_fld_map* e) {
    std::memset(e->num_blk, 0, sizeof e->num_blk);
    e->num_blk[4] = static_cast<uint8_t>(e->fld_len);
    e->num_blk[5] = e->right;
    e->has_num = true;
}
// Allocates the date description and its 60-character mask as one block from the pool of t, so it
// goes away with that pool and must not be deleted. The mask lies directly behind the univ.
void date_block(sbid* t, sb_fld_map* e, const sb_fld_desc* d) {
    auto* u = static_cast<univ*>(mm_alloc(t->pool, sizeof(univ) + 60));
    new (u) univ();
    auto* mask = reinterpret_cast<uint8_t*>(u + 1);
    std::memcpy(mask, d->mask, 60);
    u->len = e->fld_len;
    u->hi = d->left;
    u->lo = d->right;
    u->stype = d->elem_type;
    u->mask = mask;
    u->mask_len = static_cast<uint32_t>(ut_buflen(d->mask, 60));
    u->h24 = 1;
    // A blank mask has nothing to compile and keeps a length of 0.
    if (u->mask_len > 0)
        cv_cmpl_date_msk(u);
    e->date_blk = u;
}
}  // namespace

// Matches one field to one server column: it sets the type to bind with, the conversion for
// fetched values and, where a value can't be fetched straight into the field, a place in the bind
// buffer. 0 means that the two types don't go together.
int rs_bld_cnv_blks(sbid* t, sb_fld_map* e, const sb_fld_desc* d, const rs_col* c) {
    e->sql_type = c->sql_type;
    e->col_size = c->size;
    e->nullable = c->nullable;
    e->elem_type = d->elem_type;
    e->fld_len = d->length;
    e->is_signed = d->is_signed;
    e->left = d->left;
    e->right = d->right;
    std::memcpy(e->fld_name, d->name, sizeof e->fld_name);
    const uint8_t et = d->elem_type;
    // A date, time or timestamp column: fetched as its ODBC structure of
    // `size` bytes and scanned into the field's date form.
    auto date_col = [&](int16_t buf_type, uint32_t size) {
        e->buf_type = buf_type;
        buffered(t, e, size);
        e->cnv = rs_scan_date;
        date_block(t, e, d);
        numbered(t, e);
        return 1;
    };
    switch (c->sql_type) {
    case odbc::SQL_BIT:
        e->buf_type = odbc::C_BINARY;
        numbered(t, e);
        return 1;
    case odbc::SQL_TINYINT:
    case odbc::SQL_INTEGER:
    case odbc::SQL_SMALLINT:
        if (et == ET_BINARY && d->length == 1) {
            // Drivers disagree on the sign of a one-byte buffer (the SQLite
            // driver stores -5 as 251): a one-byte value goes as its digits.
            e->buf_type = odbc::C_CHAR;
            e->cnv = sb_num_text_cnv;
            // Four characters for -128 and one for the terminator.
            buffered(t, e, 5);
            num_block(e);
            numbered(t, e);
            return 1;
        }
        if (et == ET_BINARY) {
            e->buf_type = int_buf_type(d->length, d->is_signed, c->sql_type);
            numbered(t, e);
            return 1;
        }
        if (et == ET_PACKED) {
            e->buf_type = odbc::C_CHAR;
            e->cnv = sb_num_text_cnv;
            // Room for the digits plus sign, point and terminator: 7 digits before and 2 after the
            // point give 12 bytes, and -1234567.89 with its terminator takes just that.
            buffered(t, e, static_cast<uint32_t>(d->left + d->right + 3));
            num_block(e);
            numbered(t, e);
            return 1;
        }
        return 0;
    case odbc::SQL_LONGVARCHAR:
    case odbc::SQL_CHAR:
    case odbc::SQL_VARCHAR:
        if (et == ET_ALPHA || et == ET_LOGIC) {
            // A text column must be exactly as long as its field; otherwise values would be cut or
            // padded differently on the two sides.
            if (d->length != c->size)
                return 0;
            e->buf_type = odbc::C_CHAR;
            e->cnv = rs_copy_text;
            buffered(t, e, d->length + 1u);
            numbered(t, e);
            return 1;
        }
        if (is_date_type(et)) {
            // A date kept as text, which is what rs_col_clause creates for key fields.
            // rs_scan_date then takes the digits apart instead of reading a structure.
            e->buf_type = odbc::C_CHAR;
            e->cnv = rs_scan_date;
            buffered(t, e, c->size + 1);
            date_block(t, e, d);
            numbered(t, e);
            return 1;
        }
        if (et == ET_BINARY) {
            e->buf_type = int_buf_type(d->length, d->is_signed, c->sql_type);
            numbered(t, e);
            return 1;
        }
        if (et == ET_PACKED) {
            e->buf_type = odbc::C_CHAR;
            e->cnv = sb_num_text_cnv;
            buffered(t, e, c->size + 1);
            numbered(t, e);
            num_block(e);
            return 1;
        }
        return 0;
    case odbc::SQL_NUMERIC:
    case odbc::SQL_DECIMAL:
    case odbc::SQL_FLOAT:
    case odbc::SQL_REAL:
    case odbc::SQL_DOUBLE:
        e->buf_type = odbc::C_CHAR;
        e->cnv = sb_num_text_cnv;
        buffered(t, e, static_cast<uint32_t>(d->left + d->right + 3));
        num_block(e);
        numbered(t, e);
        return 1;
    case odbc::SQL_DATE:
    case odbc::SQL_TYPE_DATE:
        return date_col(odbc::C_DATE, 6);
    case odbc::SQL_TIME:
    case odbc::SQL_TYPE_TIME:
        return date_col(odbc::C_TIME, 6);
    case odbc::SQL_TIMESTAMP:
    case odbc::SQL_TYPE_TIMESTAMP:
        return date_col(odbc::C_TIMESTAMP, 16);
    default:
        e->buf_type = odbc::C_BINARY;
        // Marks a column type that isn't handled: the field gets the highest 16-bit value instead
        // of a number, and the count of columns does not move.
        e->col_no = static_cast<uint16_t>(-1);
        return 1;
    }
}

// Chains the field maps of key 0, in segment order, through their rid_next members. The maps still
// belong to t; only the links are set here. A segment without a map of its own is passed over, and
// the result is 0 when no map was found.
int rs_rowid_map(sbid* t, const pfb* p) {
    t->rid_map = nullptr;
    t->rowid = 0;
    if (p == nullptr || p->key_count == 0 || p->keys == nullptr)
        return 0;
    // tail points at the link to be filled next, first the head of the list and then rid_next of
    // the last map, so the first element needs no special case.
    sb_fld_map** tail = &t->rid_map;
    for (uint8_t s = 0; s < p->keys[0].seg_count; ++s) {
        sb_fld_map* e = sb_find_fld_map(t, p->keys[0].segs[s].offset);
        if (e == nullptr)
            continue;
        e->rid_next = nullptr;
        *tail = e;
        tail = &e->rid_next;
    }
    return t->rid_map != nullptr;
}

// The SQL form of a stored date: for a parameter (no quote) bound to a
// date, time or timestamp structure the structure itself, else the text.
// 2 when the value is no date and the column takes NULL ("NULL" written,
// or the structure zero), else 1.
int rs_fmt_date(void*, char* out, std::size_t room, const uint8_t* value, sb_fld_map* e, int no_quote) {
    out[0] = '\0';
    // Works on a copy, so the description shared by the calls for this field keeps its own data
    // pointer and parts.
    univ u = e->date_blk != nullptr ? *e->date_blk : univ{};
    u.data = const_cast<uint8_t*>(value);
    u.len = e->fld_len;
    if (u.stype == 0)
        u.stype = e->elem_type;
    const bool ok = cv_ntos_date(&u) != 0;
    const int8_t* v = u.sd.v;  // century, year, month, day, hour, minute, second, hundredths
    const bool none = !ok || v[0] == SD_ABSENT;
    // Reads a part by its position, so part(8) is v[0], the century, and part(1) is v[7], the
    // hundredths. A negative entry marks a missing part and counts as 0.
    auto part = [&](int p) { return v[8 - p] < 0 ? 0 : v[8 - p]; };
    const bool as_struct = no_quote && (e->buf_type == odbc::C_TIMESTAMP || e->buf_type == odbc::C_DATE ||
                                        e->buf_type == odbc::C_TIME);
    if (as_struct) {
        odbc::timestamp_struct ts{};
        odbc::date_struct ds{};
        odbc::time_struct tm{};
        if (!none) {
            // Century 19 and year 99 give 19 * 100 + 99 = 1999.
            ts.year = ds.year = static_cast<int16_t>(part(8) * 100 + part(7));
            ts.month = ds.month = static_cast<uint16_t>(part(6));
            ts.day = ds.day = static_cast<uint16_t>(part(5));
            ts.hour = tm.hour = static_cast<uint16_t>(part(4));
            ts.minute = tm.minute = static_cast<uint16_t>(part(3));
            ts.second = tm.second = static_cast<uint16_t>(part(2));
            // ODBC counts the fraction in billionths of a second, so 25 hundredths become
            // 250000000. rs_scan_date divides by the same number on the way back.
            ts.fraction = static_cast<uint32_t>(part(1)) * 10000000u;
        }
        if (e->buf_type == odbc::C_TIMESTAMP && room >= sizeof ts)
            std::memcpy(out, &ts, sizeof ts);
        else if (e->buf_type == odbc::C_DATE && room >= sizeof ds)
            std::memcpy(out, &ds, sizeof ds);
        else if (room >= sizeof tm)
            std::memcpy(out, &tm, sizeof tm);
        // The structure holds zeros in this case, so the caller must act on the 2 and send a NULL
        // indicator in place of the value.
        return none && e->nullable ? 2 : 1;
    }
    const char* q = no_quote ? "" : "'";
    const int hi = e->left, lo = e->right;
    if (none) {
        if (e->nullable) {
            std::snprintf(out, room, "NULL");
            return 2;
        }
        std::string s = q;
        // A column that can't be null gets two blanks for each position of the date. rs_scan_date
        // reads such a text back as no date.
        for (int p = hi; p >= lo && p >= 1; --p)
            s += "  ";
        s += q;
        std::snprintf(out, room, "%s", s.c_str());
        return 1;
    }
    // A date without a century is written as one of the 1900s, so year 85 becomes 1985.
    const int cent = part(8) == 0 ? 19 : part(8);
    switch (e->sql_type) {
    case odbc::SQL_DATE:
    case odbc::SQL_TYPE_DATE:
        std::snprintf(out, room, "%s%02d%02d-%02d-%02d%s", q, cent, part(7), part(6), part(5), q);
        break;
    case odbc::SQL_TIME:
    case odbc::SQL_TYPE_TIME: std::snprintf(out, room, "%s%02d:%02d:%02d%s", q, part(4), part(3), part(2), q); break;
    case odbc::SQL_TYPE_TIMESTAMP:
    case odbc::SQL_TIMESTAMP:
        std::snprintf(out, room, "%s%02d%02d-%02d-%02d %02d:%02d:%02d.%02d%s", q, cent, part(7), part(6), part(5),
                      part(4), part(3), part(2), part(1), q);
        break;
    default: {
        std::string s = q;
        char two[8];
        // Other columns, mainly text, take the bare digit pairs from left down to right: the last
        // day of 1999 with positions 8 to 5 becomes 19991231. With the largest part first, text
        // order is date order.
        for (int p = hi; p >= lo && p >= 1; --p) {
            std::snprintf(two, sizeof two, "%02d", part(p) % 100);
            s += two;
        }
        s += q;
        std::snprintf(out, room, "%s", s.c_str());
    }
    }
    return 1;
}

// The reverse of rs_fmt_date: splits a fetched structure or text into the eight parts and lets
// cv_ston_date build the stored form in field. Parts that the source doesn't have stay 0.
int rs_scan_date(rs_stmt*, uint8_t* field, uint8_t* value, sb_fld_map* e, int64_t ind_len) {
    univ u = e->date_blk != nullptr ? *e->date_blk : univ{};
    u.data = field;
    u.len = e->fld_len;
    if (u.stype == 0)
        u.stype = e->elem_type;
    int8_t* v = u.sd.v;
    std::memset(v, 0, 8);
    switch (e->buf_type) {
    case odbc::C_DATE: {
        odbc::date_struct d;
        std::memcpy(&d, value, sizeof d);
        // 1999 is split into century 19 and year 99, since each part is held in one signed byte.
        v[0] = static_cast<int8_t>(d.year / 100);
        v[1] = static_cast<int8_t>(d.year % 100);
        v[2] = static_cast<int8_t>(d.month);
        v[3] = static_cast<int8_t>(d.day);
        break;
    }
    case odbc::C_TIME: {
        odbc::time_struct tm;
        std::memcpy(&tm, value, sizeof tm);
        v[4] = static_cast<int8_t>(tm.hour);
        v[5] = static_cast<int8_t>(tm.minute);
        v[6] = static_cast<int8_t>(tm.second);
        break;
    }
    case odbc::C_TIMESTAMP: {
        odbc::timestamp_struct ts;
        std::memcpy(&ts, value, sizeof ts);
        v[0] = static_cast<int8_t>(ts.year / 100);
        v[1] = static_cast<int8_t>(ts.year % 100);
        v[2] = static_cast<int8_t>(ts.month);
        v[3] = static_cast<int8_t>(ts.day);
        v[4] = static_cast<int8_t>(ts.hour);
        v[5] = static_cast<int8_t>(ts.minute);
        v[6] = static_cast<int8_t>(ts.second);
        v[7] = static_cast<int8_t>(ts.fraction / 10000000u);
        break;
    }
    default: {
        // Digit pairs of the mask range, in order; a blank among them is no
        // date.
        const char* s = reinterpret_cast<const char*>(value);
        // Without a positive length the text is measured up to its terminator, so the buffer has
        // to have one.
        const std::size_t n = ind_len > 0 ? static_cast<std::size_t>(ind_len) : std::strlen(s);
        std::size_t pos = 0;
        bool blank = false;
        for (int p = e->left; p >= e->right && p >= 1; --p) {
            int x = 0;
            for (int k = 0; k < 2; ++k, ++pos) {
                // Past the end of the text blanks are assumed, so a text that is too short counts
                // as no date instead of being read beyond its end.
                const char c = pos < n ? s[pos] : ' ';
                if (c < '0' || c > '9')
                    blank = true;
                else
                    x = x * 10 + (c - '0');
            }
            // For positions 8 to 5 the text 19991231 fills v[0] to v[3] with 19, 99, 12 and 31.
            v[8 - p] = static_cast<int8_t>(x);
        }
        if (blank)
            std::memset(v, 0xFF, 8);
        break;
    }
    }
    return cv_ston_date(&u);
}

// A fetched text into its field.  A line feed of an alpha value becomes
// the engine's line-break substitute again (a value is sent with the
// substitute as a line feed, sb_fld_value).
int rs_copy_text(rs_stmt*, uint8_t* field, uint8_t* value, sb_fld_map* e, int64_t ind_len) {
    std::size_t n = ind_len > 0 ? static_cast<std::size_t>(ind_len) : std::strlen(reinterpret_cast<char*>(value));
    // The field has no terminator and takes at most its own length. If the text is shorter, the
    // bytes behind it stay as the caller left them.
    n = std::min<std::size_t>(n, e->fld_len);
    std::memcpy(field, value, n);
    if (e->elem_type == ET_ALPHA)
        for (std::size_t i = 0; i < n; ++i)
            if (field[i] == '\n')
                field[i] = com->fill_char;
    return 1;
}

// The name points into the type list of the data source, so it must not be freed. is_char receives
// more than a yes or no: for a text type it is the number of characters to declare, else 0.
const char* rs_choose_type(rs_stmt* st, int request, uint32_t length, int second, int sign, int* is_char) {
    const rs_dsn* d = dsn_of(st);
    if (d == nullptr)
        return nullptr;
    uint32_t w = 0;
    const rs_type* t = choose(d, request, length, second, sign, &w);
    if (t == nullptr)
        return nullptr;
    if (is_char != nullptr)
        *is_char = t->is_char ? static_cast<int>(w) : 0;
    return t->name;
}

// Column controls: a data-type text of 60 characters and a null option
// (blank: by the rules below, "1" null, anything else not null).
int rs_col_clause(sbid* t, rs_stmt* st, const pfb* p, const sb_fld_desc* d, char* out, std::size_t room,
                  const uint8_t* col_ctl) {
    const rs_dsn* ds = dsn_of(st);
    if (ds == nullptr)
        return 0;
    const bool in_key = rs_fld_in_key(p, d->offset);
    const uint8_t et = d->elem_type;
    const bool numeric = et == ET_BINARY || et == ET_PACKED || et == ET_PACKED_SCALE;
    const char* ctl = reinterpret_cast<const char*>(col_ctl);
    const std::size_t tl = ctl != nullptr ? ut_buflen(ctl, 60) : 0;
    if (tl > 0) {
        char text[61];
        std::memcpy(text, ctl, tl);
        text[tl] = '\0';
        if (ieq(text, tl, "char") || ieq(text, tl, "varchar")) {
            if (!sb_appendf(out, room, " %s(%d)", text, d->length))
                return 0;
        } else if (ieq(text, tl, "date")) {
            if (!is_date_type(et))
                return col_type_msg(text, d);
            if (!sb_appendf(out, room, " date"))
                return 0;
        } else if (ieq(text, tl, "number") || ieq(text, tl, "numeric")) {
            if (!numeric)
                return col_type_msg(text, d);
            if (!sb_appendf(out, room, " %s(%d,%d)", text, d->left + d->right, d->right))
                return 0;
        } else {
            // Placeholders of a type template, compared without regard to case. For a field with 7
            // digits before and 2 after the point, decimal($(precision),$(scale)) turns into
            // decimal(9,2).
            static const struct {
                const char* name;
                int what;  // 0 length, 1 left, 2 right, 3 precision
            } holders[] = {{"$(length)", 0}, {"$(digits_left)", 1}, {"$(digits_right", 2}, {"$(scale)", 2},
                           {"$(precision)", 3}};
            std::string x;
            for (std::size_t i = 0; i < tl;) {
                if (text[i] != '$') {
                    // The template is the designer's text: only characters of
                    // a type clause pass.
                    const char c = text[i];
                    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ' || c == '(' ||
                          c == ')' || c == ',')) {
                        char msg[100];
                        std::snprintf(msg, sizeof msg, "Unrecognized clause at %s", text + i);
                        la_sys_err(msg, 0);
                        return 0;
                    }
                    x += c;
                    ++i;
                    continue;
                }
                bool found = false;
                for (const auto& h : holders) {
                    const std::size_t hl = std::strlen(h.name);
                    if (tl - i >= hl && strncasecmp(text + i, h.name, hl) == 0) {
                        const int v = h.what == 0 ? d->length : h.what == 1 ? d->left : h.what == 2 ? d->right
                                                                                               : d->left + d->right;
                        x += std::to_string(v);
                        // Goes on behind the next closing bracket, which also covers the
                        // placeholder that is listed without its own. If there is no bracket, the
                        // rest of the template is dropped.
                        const char* close = std::strchr(text + i, ')');
                        i = close != nullptr ? static_cast<std::size_t>(close - text) + 1 : tl;
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    char msg[100];
                    std::snprintf(msg, sizeof msg, "Unrecognized clause at %s", text + i);
                    la_sys_err(msg, 0);
                    return 0;
                }
            }
            if (!sb_appendf(out, room, " %s", x.c_str()))
                return 0;
        }
    } else {
        int is_char = 0;
        const char* name = nullptr;
        switch (et) {
        case ET_ALPHA:
        case ET_LOGIC:
            name = rs_choose_type(st, 1, d->length, 0, 0, &is_char);
            if (name == nullptr || !sb_appendf(out, room, " %s(%d)", name, d->length))
                return 0;
            break;
        case 3: case 4: case 6: case 7: case 9: case 10:
            // A date of a key is a text of its digits, so that key order is
            // text order.
            name = in_key ? rs_choose_type(st, 1, static_cast<uint32_t>((d->left - d->right) * 2 + 2), 0, 0, &is_char)
                          : rs_choose_type(st, 91, d->left, d->right, 0, &is_char);
            if (name == nullptr)
                return 0;
            if (in_key)
                is_char = (d->left - d->right) * 2 + 2;
            if (!(is_char ? sb_appendf(out, room, " %s(%d)", name, is_char) : sb_appendf(out, room, " %s", name)))
                return 0;
            break;
        case ET_BINARY:
            name = rs_choose_type(st, 4, d->length, 0, d->is_signed, &is_char);
            if (name == nullptr ||
                !(is_char ? sb_appendf(out, room, " %s(%d)", name, is_char) : sb_appendf(out, room, " %s", name)))
                return 0;
            break;
        case ET_PACKED: {
            uint32_t w = 0;
            const rs_type* ty = choose(ds, 2, d->left, d->right, d->is_signed, &w);
            if (ty == nullptr)
                return 0;
            bool ok;
            if (ty->is_char)
                ok = sb_appendf(out, room, " %s(%d)", ty->name,
                             d->left + d->right + (d->right > 0 ? 1 : 0) + (d->is_signed ? 1 : 0));
            else if (ty->data_type == odbc::SQL_NUMERIC || ty->data_type == odbc::SQL_DECIMAL)
                ok = sb_appendf(out, room, " %s(%d,%d)", ty->name, d->left + d->right, d->right);
            else
                ok = sb_appendf(out, room, " %s", ty->name);
            if (!ok)
                return 0;
            break;
        }
        default: return 0;
        }
    }
    if (ds->not_null) {
        // The null option stands right behind the 60 characters of the data type. Without column
        // controls it counts as blank.
        const char opt = ctl != nullptr ? ctl[60] : ' ';
        bool ok = true;
        if (opt != ' ' && opt != '\0')
            ok = sb_appendf(out, room, opt == '1' ? " null" : " not null");
        else if (in_key)
            ok = sb_appendf(out, room, " not null");
        else if (t->server_type != 2)
            ok = sb_appendf(out, room, " null");
        if (!ok)
            return 0;
    }
    return 1;
}

namespace {
// An index name: the table name and its suffix, inside the quotes of a
// quoted table name.
void index_name(char* out, std::size_t room, const char* table, uint8_t key_no) {
    char suffix[16];
    if (key_no == 0)
        std::snprintf(suffix, sizeof suffix, "_pkey");
    else
        std::snprintf(suffix, sizeof suffix, "_%d", key_no);
    const std::size_t n = std::strlen(table);
    if (n >= 2 && table[0] == '"' && table[n - 1] == '"')
        std::snprintf(out, room, "%.*s%s\"", static_cast<int>(n - 1), table, suffix);
    else
        std::snprintf(out, room, "%s%s", table, suffix);
}
}  // namespace

// Creates one index for each key of the file, using cmd as working space that is overwritten for
// each of them. It stops at the first failure and leaves the indexes made before it in place.
int rs_create_indexes(sbid* t, const pfb* p, char* cmd, std::size_t room, rs_stmt* st) {
    if (p == nullptr)
        return 1;
    for (uint16_t k = 0; k < p->key_count; ++k) {
        const kdb& key = p->keys[k];
        char name[64];
        index_name(name, sizeof name, t->table, key.key_no);
        // Key 0 identifies the record: the native files keep it unique
        // whatever its duplicates bit says (a duplicate there gets the key
        // itself appended), and so does its index here.
        const bool unique = key.key_no == 0 || (key.flags & KF_DUPS) == 0;
        cmd[0] = '\0';
        bool ok;
        // Server type 3 is SQL Server as set by rs_get_layout, which has to run first. There key 0
        // is also made the clustered index, so the rows are stored in its order.
        if (t->server_type == 3)
            ok = sb_appendf(cmd, room, "create %s %s index %s on %s", unique ? "unique" : "", key.key_no == 0 ? "clustered" : "",
                         name, t->table);
        else
            ok = sb_appendf(cmd, room, "create %s index %s on %s", unique ? "unique" : " ", name, t->table);
        for (uint8_t s = 0; ok && s < key.seg_count; ++s) {
            const char* col = rs_seg_col(t, &key.segs[s]);
            if (col == nullptr || !sb_is_ident(col, std::strlen(col)))
                return 0;
            // The first column brings the opening bracket and the later ones a comma, so two
            // segments a and b end up as ( a, b ) once the closing bracket is added.
            ok = sb_appendf(cmd, room, "%c %s", s == 0 ? '(' : ',', col);
        }
        if (!ok || !sb_appendf(cmd, room, " )"))
            return 0;
        if (!rs_exec_stmt(st, cmd, 0))
            return 0;
    }
    return 1;
}

int rs_drop_indexes(const char* table, const pfb* p, char* cmd, std::size_t room, rs_stmt* st) {
    if (p == nullptr)
        return 1;
    for (uint16_t k = 0; k < p->key_count; ++k) {
        char name[64];
        index_name(name, sizeof name, table, p->keys[k].key_no);
        std::snprintf(cmd, room, "drop index %s", name);
        if (!rs_exec_stmt(st, cmd, 0))
            return 0;
    }
    return 1;
}
