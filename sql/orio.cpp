// The SQL file system (file system 6): one table of an SQL database per
// physical file, one cursor per stream.  This module is the driver's frame
// (start-up and exit, the table and stream blocks, open, create, close,
// free, rename, drop), the field map between columns and record fields with
// the text forms of field values, the FMS Group and FMS Controls texts, and
// the SQL log with its traces, timings and statistics.  The database is
// reached only through the rs_ functions of the back end (sql/rsod.cpp).
//
// Nothing taken from a text becomes SQL unchecked: table, column and index
// names must be identifiers ([A-Za-z0-9_]), every value of every statement
// (key conditions, record ids, inserted and updated values) goes in as a
// bound parameter, and a value holding a NUL is refused.  The quoted form
// of sb_fld_value only shows values in the SQL log.
#include <sys/time.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/la.h"
#include "files/macros.h"
#include "files/utfile.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/dictrd.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "sql/sb.h"
#include "values/cv.h"
#include "values/pd.h"

// Serves the file manager's record operations by building SQL text and running it through the back
// end. Control comes in through the vector sb_vec: sb_get_sbid finds or makes the table block for
// a path, sb_get_sbstrm gives a stream its own block, and sb_open or sb_create builds the field
// map that reading and writing rest on. A positioning call turns a key range into a list of
// queries that sb_rdnxt_op then fetches one after another, through the bind buffer into the
// caller's record. The command buffer in sb_g is shared by the whole driver, and a table's insert,
// update and record-id statements by its streams, so a text must be prepared or executed before
// the next one is started. sb_init has to run first, because it creates that buffer and the trace
// settings.
sb_globals sb_g;

namespace {
const char* const MODULE = "ORIO";
constexpr uint16_t STRUCT_REC_LEN = 1016;
constexpr std::size_t INIT_DATA = 13;   // data of an INITIAL record
constexpr std::size_t INIT_DATA_LEN = 1000;
constexpr std::size_t INIT_KIND = 8;    // 2: null values
constexpr std::size_t FLDMAP_COLUMN = 38;  // server column name, 60 characters
FILE* log_file() { return static_cast<FILE*>(sb_g.log); }
// Asked before a text is put together for the log alone, as in sb_fill_rid_params and nxt_query. A
// plain sb_trace call needs no such guard, since sb_trace makes the same two tests itself.
bool tracing(uint32_t cls) { return log_file() != nullptr && (sb_g.trace_mask & cls) != 0; }
// The name in the last banner sb_trace wrote; last_proc_set tells "no banner yet" from a real
// name.
char last_proc[30];
bool last_proc_set = false;
// The time sb_log measures from. There is one mark for the whole driver, so a pair of sb_log calls
// must not enclose another pair: the inner mark would replace the outer one.
struct timeval log_mark{};
// Keeps a second sb_init from registering sb_exit with atexit again.
bool exit_registered = false;

// Pool memory filled with zeros. Callers rely on the fill: the select hint, for one, is copied
// without an end mark and is a proper string because the last byte of its block is still zero.
void* pool_alloc(mm_pool* pool, std::size_t n) {
    void* p = mm_alloc(pool, n);
    std::memset(p, 0, n);
    return p;
}

// The command buffer: every SQL text is built here; an append that would
// not fit is a fatal error, never a cut statement.
bool cmd_append(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Finds the end of the text with strlen and formats into what is left, so a new statement has to
// begin with sb_g.cmd[0] = '\0' or it is added to the previous one. The result must be tested,
// since after a failure the buffer holds a statement without its latest part.
bool cmd_append(const char* fmt, ...) {
    const std::size_t used = std::strlen(sb_g.cmd);
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(sb_g.cmd + used, sb_g.cmd_size - used, fmt, ap);
    va_end(ap);
    // The end mark needs a byte too. With cmd_size 32767 and 32760 characters used, 6 more fit,
    // while 7 give 32767 and are refused. Setting the old end again drops the part vsnprintf had
    // already written.
    if (n < 0 || used + static_cast<std::size_t>(n) >= sb_g.cmd_size) {
        sb_g.cmd[used] = '\0';
        os_report(MODULE, __LINE__, "command buffer overflow (%zu)", used + static_cast<std::size_t>(std::max(n, 0)));
        return false;
    }
    return true;
}

// The file manager keeps the table block's address as an integer in its physical file. sb_get_sbid
// stores it and sb_free sets it to 0, which comes back here as null, so callers test for null and
// not for a separate flag.
sbid* table_of(const pfb* p) { return p != nullptr ? reinterpret_cast<sbid*>(p->ident_addr) : nullptr; }
sbid* table_of(const strm* s) { return s != nullptr && s->file != nullptr ? table_of(s->file->phys) : nullptr; }
sbstrm* strm_of(const strm* s) { return s != nullptr ? static_cast<sbstrm*>(s->fms_path) : nullptr; }

// A bare descriptor without keys, enough to derive the structure file's descriptor or the table's
// path from an identity.
void fdb_of(const uint8_t* ident, fdb* f) {
    INIT_FDB(f, FDB_KIND_DISK, STRUCT_REC_LEN, 0, nullptr, 0);
    fdb_set_ident(f, ident);
}
}  // namespace

// The counterpart of cmd_append for a caller's own buffer, without a report on overflow. `out`
// must already hold a string, because the text is added behind it; a text that does not fit leaves
// the string as it was and gives false.
bool sb_appendf(char* out, std::size_t room, const char* fmt, ...) {
    const std::size_t used = std::strlen(out);
    // Without this test room - used could wrap round to a huge size_t, and vsnprintf would be told
    // of space that is not there.
    if (used >= room)
        return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out + used, room - used, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<std::size_t>(n) >= room - used) {
        out[used] = '\0';
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Names.
// ---------------------------------------------------------------------------

bool sb_is_ident(const char* s, std::size_t len) {
    // An empty name would leave a gap in a statement where the table or column belongs, so it does
    // not count as an identifier.
    if (len == 0)
        return false;
    for (std::size_t i = 0; i < len; ++i) {
        // isalnum is defined for unsigned char values and EOF, so a plain char with its high bit
        // set must be converted first. The test for more than 127 then refuses letters that the
        // current locale might add.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!(std::isalnum(c) || c == '_') || c > 127)
            return false;
    }
    return true;
}

// Makes the column name of a field for which the field-map file has no entry: "UNIT-PRICE/EA"
// becomes "unit_price_ea". Characters other than the six replaced here pass through, so the result
// still has to go through sb_is_ident, as sb_create does. `out` needs len + 1 bytes.
void sb_sql_name(char* out, const char* name22, std::size_t len) {
    const std::size_t n = ut_buflen(name22, len);
    for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name22[i])));
        if (c == ' ' || c == '&' || c == '\'' || c == '-' || c == '.' || c == '/')
            c = '_';
        out[i] = c;
    }
    out[n] = '\0';
}

// ---------------------------------------------------------------------------
// The SQL log: traces, the timed log, timings and statistics.
// ---------------------------------------------------------------------------

void sb_trace_reset() {
    // A freshly opened log has no banner and no running measurement, so sb_init forgets both.
    last_proc_set = false;
    log_mark = {};
}

// Writes one trace text if its class is switched on. The format is not checked against the log's
// state beyond that, so a caller may pass a line in pieces and supply the line feeds itself, as
// sb_trace_rec does.
void sb_trace(uint32_t cls, const char* fmt, ...) {
    FILE* f = log_file();
    if (f == nullptr || (sb_g.trace_mask & cls) == 0)
        return;
    const char* name = reinterpret_cast<const char*>(cur_proc_id + invoc_rec::name);
    // The banner is repeated whenever the running process differs from the one of the last trace,
    // so that a reader of the log can tell which process caused the statements below it.
    if (!last_proc_set || std::memcmp(last_proc, name, 30) != 0) {
        std::fprintf(f, "***--> Currently executing: %3.3s/%2.2s/%d/%-30.30s\n\n",
                     reinterpret_cast<const char*>(cur_proc_id + invoc_rec::ap),
                     reinterpret_cast<const char*>(cur_proc_id + invoc_rec::ver), cur_proc_id[invoc_rec::ptype], name);
        std::memcpy(last_proc, name, 30);
        last_proc_set = true;
    }
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    // Flushed after each text, so that the log is complete up to the last trace even if the
    // program then stops abruptly.
    std::fflush(f);
}

// With mark set it notes the time and writes nothing, not even the text it was given; with mark 0
// it writes the time passed since the mark, followed by the text. The calls therefore come in
// pairs, as around the execution in nxt_query.
void sb_log(int mark, const char* fmt, ...) {
    FILE* f = log_file();
    if (f == nullptr || (sb_g.trace_mask & SBT_TIMED) == 0)
        return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (mark) {
        log_mark = now;
        return;
    }
    long s = now.tv_sec - log_mark.tv_sec, us = now.tv_usec - log_mark.tv_usec;
    // Borrows a second when the microseconds come out negative. From a mark at 10 s 900000 to 12 s
    // 100000 the differences are 2 and -800000, which become 1 and 200000.
    if (us < 0) {
        us += 1000000;
        --s;
    }
    std::fprintf(f, "#%ld.%ld ", s, us);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fflush(f);
}

// Starts or stops one time slot of a table. A stop adds the time since the last start of the same
// slot, so an operation that leaves early must still stop its slot; several operations use a small
// `done` lambda for that. A null table or a slot out of range is ignored.
void sb_timer(sbid* t, int slot, int start) {
    if (t == nullptr || slot < 0 || slot >= SB_SLOTS)
        return;
    sb_slot& x = t->stats[slot];
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (start) {
        x.start_s = now.tv_sec;
        x.start_us = now.tv_usec;
        return;
    }
    long s = now.tv_sec - x.start_s, us = now.tv_usec - x.start_us;
    if (us < 0) {
        us += 1000000;
        --s;
    }
    // The longest single time is compared by seconds first, and by microseconds only when the
    // seconds are equal.
    if (s > x.max_s || (s == x.max_s && us > x.max_us)) {
        x.max_s = s;
        x.max_us = us;
    }
    x.tot_s += s;
    x.tot_us += us;
    // Both parts are below 1000000 before the addition, so their sum is below 2000000 and one
    // carry is enough.
    if (x.tot_us >= 1000000) {
        x.tot_us -= 1000000;
        ++x.tot_s;
    }
    ++x.count;
}

// Writes a line for each slot: its number, the total time, the longest time and the count. It
// reads the table block, so sb_free calls it before the block is released.
void sb_stats(sbid* t) {
    if ((sb_g.trace_mask & SBT_STATS) == 0 || log_file() == nullptr)
        return;
    sb_trace(SBT_STATS, "Stats for %s\n", t->table);
    for (int i = 0; i < SB_SLOTS; ++i) {
        const sb_slot& x = t->stats[i];
        sb_trace(SBT_STATS, " %02d - %07ld.%07ld %07ld.%07ld %05ld\n", i, x.tot_s, x.tot_us, x.max_s, x.max_us,
                 x.count);
    }
}

namespace {
// The text form of a packed value: sign, integer digits without leading
// zeros, the point and every decimal digit; "0" when nothing else.
std::string packed_text(const uint8_t* f, uint16_t len, uint8_t right) {
    // The low nibble of the last byte is the sign. It is compared with the sign nibble of the
    // engine's own packed minus one, and a value with another nibble there is shown as positive.
    const uint8_t neg = com->pd_m1[7] & 0x0F;
    char digits[2 * 256];
    std::size_t nd = 0;
    // Each byte holds two digits except the last, whose low nibble is the sign. The bytes 01 23
    // 4s, with s the sign, give the digits 0 1 2 3 4; with right = 2 the integer part is 0 1 2,
    // its leading zero is dropped, and the text is 12.34.
    for (uint16_t i = 0; i < len && nd + 2 < sizeof digits; ++i) {
        digits[nd++] = static_cast<char>('0' + (f[i] >> 4));
        if (i + 1 < len)
            digits[nd++] = static_cast<char>('0' + (f[i] & 0x0F));
    }
    char out[2 * 256 + 8];
    std::size_t n = 0;
    if ((f[len - 1] & 0x0F) == neg)
        out[n++] = '-';
    const std::size_t int_digits = nd > right ? nd - right : 0;
    std::size_t i = 0;
    while (i < int_digits && digits[i] == '0')
        ++i;
    for (; i < int_digits; ++i)
        out[n++] = digits[i];
    if (right > 0) {
        out[n++] = '.';
        // A scale larger than the number of digits needs zeros behind the point: the one digit 5
        // with right = 3 becomes .005.
        for (std::size_t k = nd; k < right; ++k)
            out[n++] = '0';
        for (std::size_t k = int_digits; k < nd; ++k)
            out[n++] = digits[k];
    }
    // Reached when there is no decimal part and the integer digits were zeros. A lone minus sign
    // is dropped too, so a negative zero does not turn into "-".
    if (n == 0 || (n == 1 && out[0] == '-'))
        return "0";
    return std::string(out, n);
}
// Lengths 1 and 2 are read in their own width; any other length is read as four bytes, so a field
// handed in with another length must have at least four.
int32_t bin_value(const uint8_t* f, uint16_t len, uint8_t is_signed) {
    switch (len) {
    case 1: return is_signed ? static_cast<int8_t>(f[0]) : f[0];
    case 2: return is_signed ? get_i16(f, 0) : get_u16(f, 0);
    default: return static_cast<int32_t>(get_u32(f, 0));
    }
}
// The element types whose values go through cv_ntos_date and rs_fmt_date. Type 7 has a further
// rule in sb_bld_order_by and chase_segs, where its one column covers two key segments.
bool is_date(uint8_t et) { return et == 3 || et == 4 || et == 6 || et == 7 || et == 9 || et == 10; }
}  // namespace

void sb_trace_rec(sbid*, sb_fld_map* e, const uint8_t* field) {
    if (log_file() == nullptr || (sb_g.trace_mask & SBT_VALUES) == 0)
        return;
    // Either sign of a null is accepted, because the callers set them at different moments:
    // sb_fetch_rec sets the flag after looking at the indicator, while fill_value stores through a
    // pointer that need not be the entry's own indicator.
    const bool is_null = e->null_flag != 0 || e->ind == odbc::NULL_DATA;
    sb_trace(SBT_VALUES, "(%c %03d) ", is_null ? 'T' : 'F', static_cast<int>(e->ind));
    sb_trace(SBT_VALUES, "%-40s - ", e->col_name);
    if (is_null) {
        sb_trace(SBT_VALUES, "<null>\n");
        return;
    }
    switch (e->elem_type) {
    case ET_ALPHA:
        if (e->fld_len > 40)
            sb_trace(SBT_VALUES, "%40.40s...\n", reinterpret_cast<const char*>(field));
        else
            sb_trace(SBT_VALUES, "%*.*s\n", e->fld_len, e->fld_len, reinterpret_cast<const char*>(field));
        break;
    case ET_LOGIC: sb_trace(SBT_VALUES, "%c\n", field[0]); break;
    case ET_BINARY: sb_trace(SBT_VALUES, "%d\n", bin_value(field, e->fld_len, e->is_signed)); break;
    case ET_PACKED: sb_trace(SBT_VALUES, "%s\n", packed_text(field, e->fld_len, e->right).c_str()); break;
    default:
        if (is_date(e->elem_type)) {
            // Works on a copy of the entry's date block, since the conversion needs the field's
            // address and length in it and writes its result there; the block of the map stays as
            // it was.
            univ u = e->date_blk != nullptr ? *e->date_blk : univ{};
            u.data = const_cast<uint8_t*>(field);
            u.len = e->fld_len;
            cv_ntos_date(&u);
            const int8_t* v = u.sd.v;
            sb_trace(SBT_VALUES, "%02d%02d-%02d-%02d %02d:%02d:%02d.%02d\n", v[0], v[1], v[2], v[3], v[4], v[5],
                     v[6], v[7]);
        } else {
            sb_trace(SBT_VALUES, "\n");
        }
    }
}

// ---------------------------------------------------------------------------
// FMS Group and FMS Controls texts.
// ---------------------------------------------------------------------------

namespace {
// One word of the control text. The name of a function includes its opening parenthesis, so
// stepping over the name also steps over the parenthesis and leaves the position at the operand.
struct ctl_keyword {
    int no;
    const char* name;
    int kind;  // 0 keyword, 1 variable, 2 function
};
// The numbers are the case labels in apply, eval_var and eval_func and must stay in step with
// them. match returns the first name that the text begins with, so a new name that begins like a
// longer one has to stand behind it.
const ctl_keyword ctl_keywords[] = {
    {0, "terminator", 0}, {1, "table_name", 0}, {2, "server", 0},      {3, "database", 0},
    {4, "proxy_db", 0},   {5, "login_name", 0}, {6, "login_pwd", 0},   {7, "dsn", 0},
    {8, "sql_log", 0},    {9, "dbg_log", 0},    {10, "$db", 1},        {11, "$appl", 1},
    {12, "$version", 1},  {13, "$file", 1},     {14, "$pid", 1},       {15, "$uid", 1},
    {16, "$uname", 1},    {17, "$ucase(", 2},   {18, "$lcase(", 2},    {19, "$pwd(", 2},
    {20, "no_num_nulls", 0}, {21, "select_hint", 0},
};
// Indexed by the PS_ values below, with entry 0 for a state the parser did not set. The order of
// both lists has to change together.
const char* const parse_states[] = {"Undefined State", "Parse OK",         "Missing Keyword",
                                    "Missing '='",     "Syntax Error",     "Missing terminator",
                                    "Missing ')'",     "Function requires operand"};
// PS_OK is what parse_text expects back from the trap after parse_one has returned normally; the
// other values are raised through fail_state.
enum { PS_OK = 1, PS_KEYWORD = 2, PS_EQUALS = 3, PS_SYNTAX = 4, PS_TERM = 5, PS_PAREN = 6, PS_OPERAND = 7 };

constexpr std::size_t CTL_LEN = FMS_TEXT_LEN;
constexpr std::size_t VALUE_MAX = 1024;

// The state of a parse. It lives in parse_text, outside the trap, so `pos` still shows where a
// failed assignment stopped. `value` and `depth` are reset for each assignment, while `term` stays
// as the last "terminator" assignment left it.
struct ctl_ctx {
    const char* text = nullptr;
    std::size_t pos = 0;
    std::size_t end = 0;
    char value[VALUE_MAX + 1] = {};
    std::size_t vlen = 0;
    char term = ':';
    int depth = 0;
    sbid* t = nullptr;
    const uint8_t* ident = nullptr;
};

// Does not return to its caller: the jump ends parse_one and reappears as the result of os_trap in
// parse_text. Code behind a call of this can therefore rely on the condition that was tested.
[[noreturn]] void fail_state(int state) { os_jump(static_cast<uint32_t>(state)); }

void skip_blanks(ctl_ctx& c) {
    while (c.pos < c.end && c.text[c.pos] == ' ')
        ++c.pos;
}
// Adds one character and keeps the value a proper string. A zero byte or a character beyond the
// 1024th ends the parse with a syntax error, so later code may use both strlen and vlen on the
// value.
void put_value(ctl_ctx& c, char ch) {
    if (ch == '\0' || c.vlen >= VALUE_MAX)
        fail_state(PS_SYNTAX);
    c.value[c.vlen++] = ch;
    c.value[c.vlen] = '\0';
}
// Leaves out blanks and zero bytes wherever they stand, so a padded field such as "AB " adds just
// "AB" to the value.
void put_nonblank(ctl_ctx& c, const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != '\0')
            put_value(c, s[i]);
}

// Looks for a known word at the current position, without regard to case. min_kind 0 accepts all
// words and 1 leaves out the plain keywords, which is what a "$" inside a value needs. The
// remaining length is tested first, so the comparison stays inside the text.
const ctl_keyword* match(const ctl_ctx& c, int min_kind) {
    for (const ctl_keyword& k : ctl_keywords) {
        if (k.kind < min_kind)
            continue;
        const std::size_t n = std::strlen(k.name);
        if (c.end - c.pos >= n && strncasecmp(c.text + c.pos, k.name, n) == 0)
            return &k;
    }
    return nullptr;
}

void parse_value(ctl_ctx& c);

// The result is added behind what the value already holds, so text before and after a variable is
// joined with it: "x_$file" gives x_ followed by the file name.
void eval_var(ctl_ctx& c, const ctl_keyword& k) {
    const uint8_t* id = c.ident;
    switch (k.no) {
    case 10: put_nonblank(c, reinterpret_cast<const char*>(id + fdb_rec::db), 3); break;
    case 11: put_nonblank(c, reinterpret_cast<const char*>(id + fdb_rec::ap), 3); break;
    case 12: put_nonblank(c, reinterpret_cast<const char*>(id + fdb_rec::ver), 2); break;
    case 13: put_nonblank(c, reinterpret_cast<const char*>(id + fdb_rec::name), 8); break;
    case 14: {
        char buf[16];
        // The number is formatted ten wide with leading blanks; put_nonblank then removes them.
        std::snprintf(buf, sizeof buf, "%10d", sb_g.pid);
        put_nonblank(c, buf, std::strlen(buf));
        break;
    }
    case 15: break;  // $uid: nothing in this build
    case 16:
        if (com->user_rec != nullptr)
            put_nonblank(c, reinterpret_cast<const char*>(com->user_rec + user_rec::login.off), user_rec::login.len);
        break;
    default: break;
    }
}

// The operand is parsed into the same value buffer, behind the text already there, and `start`
// marks where it begins. In "tbl_$ucase($file)" with the file "orders", start is 4, the value
// becomes "tbl_orders", and the function changes it from position 4 on to "tbl_ORDERS". An operand
// may itself hold functions, since parse_value comes back here.
void eval_func(ctl_ctx& c, const ctl_keyword& k) {
    const std::size_t start = c.vlen;
    // The operand ends at the first ")" outside its own parentheses.
    const int depth = c.depth;
    c.depth = 0;
    parse_value(c);
    skip_blanks(c);
    if (c.pos >= c.end || c.text[c.pos] != ')')
        fail_state(PS_PAREN);
    ++c.pos;
    c.depth = depth;
    // An operand that yields no characters is an error, even if it was written down, such as a
    // variable whose field is blank.
    if (c.vlen == start)
        fail_state(PS_OPERAND);
    switch (k.no) {
    case 17:
    case 18:
        for (std::size_t i = start; i < c.vlen; ++i)
            c.value[i] = static_cast<char>(k.no == 17 ? std::toupper(static_cast<unsigned char>(c.value[i]))
                                                      : std::tolower(static_cast<unsigned char>(c.value[i])));
        break;
    case 19: {
        // Only the current user's own password: another user's id gives
        // nothing.
        std::string uid(c.value + start, c.vlen - start);
        // The user id is taken out of the value again before the password goes in, so the password
        // ends up where the operand stood.
        c.vlen = start;
        c.value[c.vlen] = '\0';
        char id3[3] = {' ', ' ', ' '};
        std::memcpy(id3, uid.data(), std::min<std::size_t>(uid.size(), 3));
        if (uid.size() > 3 || std::memcmp(id3, com->user_id, 3) != 0)
            fail_state(PS_SYNTAX);
        char pw[32] = {};
        const int n = ut_get_user_pass(pw, 31, id3, nullptr, 0);
        put_nonblank(c, pw, static_cast<std::size_t>(std::max(n, 0)));
        break;
    }
    default: break;
    }
}

// Plain text up to the terminator; a ")" at depth 0 ends it; a "$" that
// begins a known variable or function ends it so that the value goes on
// with the substitution.
void parse_term(ctl_ctx& c) {
    // Blanks in front of the text are skipped; blanks inside it are kept, also those directly
    // before a "$".
    skip_blanks(c);
    while (c.pos < c.end) {
        const char ch = c.text[c.pos];
        if (ch == c.term)
            return;
        // A zero byte ends the text early. Moving `end` here makes the checks in parse_value and
        // parse_one see the end at this place.
        if (ch == '\0') {
            c.end = c.pos;
            return;
        }
        // A "$" that begins no known variable or function is taken as an ordinary character.
        if (ch == '$' && match(c, 1) != nullptr)
            return;
        // A parenthesis opened inside plain text belongs to the value and is counted, so that its
        // ")" is copied as well and does not end the value. With "a (b) c" the depth goes to 1 and
        // back to 0, and the whole text is kept.
        if (ch == '(') {
            ++c.depth;
        } else if (ch == ')') {
            if (c.depth == 0)
                return;
            --c.depth;
        }
        put_value(c, ch);
        ++c.pos;
    }
}

// Alternates between substitutions and plain text until it meets the terminator, a ")" or the end,
// none of which it consumes: the caller decides whether the character found is the right one.
// Blanks directly behind a substitution are lost, because each round begins by skipping blanks.
void parse_value(ctl_ctx& c) {
    while (c.pos < c.end) {
        skip_blanks(c);
        if (c.pos >= c.end)
            return;
        const char ch = c.text[c.pos];
        if (ch == c.term || ch == ')' || ch == '\0')
            return;
        if (const ctl_keyword* k = ch == '$' ? match(c, 1) : nullptr) {
            c.pos += std::strlen(k->name);
            if (k->kind == 1)
                eval_var(c, *k);
            else
                eval_func(c, *k);
            continue;
        }
        parse_term(c);
    }
}

// Stores a value into a fixed field; a value longer than the field, or
// one that the field's use needs to be an identifier and is not, is
// refused.
void set_field(char* field, std::size_t width, const ctl_ctx& c, bool ident) {
    // Both tests come before the field is touched, so a refused value leaves the earlier one in
    // place. An empty value is accepted here even for an identifier; case 1 of apply refuses an
    // empty table name itself.
    if (c.vlen > width || (ident && c.vlen > 0 && !sb_is_ident(c.value, c.vlen)))
        fail_state(PS_SYNTAX);
    // Cleared first, because the field may still hold a longer value: the text of the FMS group is
    // parsed before the file's own controls, which then override it.
    std::memset(field, 0, width);
    std::memcpy(field, c.value, c.vlen);
}

// The characters allowed in a select hint. The hint goes into the statement as text, not as a
// parameter, and quotes and semicolons are not in the set. strchr would also find the zero byte at
// the end of its list, but put_value keeps zero bytes out of a value.
bool hint_char(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || std::strchr(" _(),+*/", ch) != nullptr;
}

// Called after parse_one has found the terminator, so a value that was cut off is not stored. A
// keyword given twice takes the later value.
void apply(ctl_ctx& c, const ctl_keyword& k) {
    sbid* t = c.t;
    switch (k.no) {
    case 0:
        if (c.vlen == 0)
            fail_state(PS_SYNTAX);
        // The new terminator counts from the next assignment on; this one was still ended by the
        // old one. In "terminator=;: table_name=orders;" the colon ends the first assignment and
        // the semicolon the second.
        c.term = c.value[0];
        break;
    case 1:
        if (c.vlen == 0)
            fail_state(PS_SYNTAX);
        set_field(t->table, 29, c, true);
        break;
    case 2: rs_set_login(t, 2, c.value); break;
    // "database" and "dsn" fill the same field, so the one that comes later in the text wins.
    case 3:
    case 7: set_field(t->db_name, 127, c, false); break;
    case 4: {
        if (c.vlen > 3)
            fail_state(PS_SYNTAX);
        std::memset(t->proxy_db, ' ', 3);
        std::memcpy(t->proxy_db, c.value, c.vlen);
        break;
    }
    case 5: rs_set_login(t, 5, c.value); break;
    case 6: rs_set_login(t, 6, c.value); break;
    // Judged by the first character alone. An empty value, or one that begins with anything but Y,
    // T (in either case) or 1, switches the option off.
    case 20: t->no_num_nulls = c.vlen > 0 && std::strchr("YyTt1", c.value[0]) != nullptr ? '1' : '0'; break;
    case 21: {
        for (std::size_t i = 0; i < c.vlen; ++i)
            if (!hint_char(c.value[i]))
                fail_state(PS_SYNTAX);
        if (t->select_hint != nullptr)
            mm_free(t->select_hint);
        // Two bytes more than the value: one for the blank that separates the hint from what
        // follows it, and one for the end mark, which the zero fill provides.
        t->select_hint = static_cast<char*>(pool_alloc(t->pool != nullptr ? t->pool : mm_gen_pool(), c.vlen + 2));
        std::memcpy(t->select_hint, c.value, c.vlen);
        t->select_hint[c.vlen] = ' ';
        break;
    }
    default: break;  // sql_log, dbg_log: accepted
    }
}

// Handles one "keyword = value" and its terminator, in the form os_trap calls. Clearing value and
// depth at the start matters, because an earlier assignment left its own there.
void parse_one(void* arg) {
    ctl_ctx& c = *static_cast<ctl_ctx*>(arg);
    c.vlen = 0;
    c.value[0] = '\0';
    c.depth = 0;
    const ctl_keyword* k = match(c, 0);
    // A variable or function at the start of an assignment is refused in the same way as an
    // unknown word, because nothing can be assigned to it.
    if (k == nullptr || k->kind != 0)
        fail_state(PS_KEYWORD);
    c.pos += std::strlen(k->name);
    skip_blanks(c);
    if (c.pos >= c.end || c.text[c.pos] != '=')
        fail_state(PS_EQUALS);
    ++c.pos;
    parse_value(c);
    skip_blanks(c);
    if (c.pos >= c.end || c.text[c.pos] != c.term)
        fail_state(PS_TERM);
    ++c.pos;
    apply(c, *k);
}

// Parses assignments until blanks or a zero byte are left. Those in front of a faulty one have
// already been applied to the table block when the error is returned, which is why sb_get_sbid
// gives up the whole block after an error. The text is read up to CTL_LEN bytes, so a shorter one
// must end in a zero byte or be filled with blanks.
int parse_text(sbid* t, const uint8_t* ident, const char* text, int* err_pos) {
    ctl_ctx c;
    c.text = text;
    c.end = CTL_LEN;
    c.t = t;
    c.ident = ident;
    for (;;) {
        skip_blanks(c);
        if (c.pos >= c.end || c.text[c.pos] == '\0')
            return PS_OK;
        const uint32_t state = os_trap(0, parse_one, &c, nullptr);
        if (state != PS_OK) {
            if (err_pos != nullptr)
                *err_pos = static_cast<int>(c.pos);
            // A state above the parser's own came from some other jump, and becomes 0, the
            // "Undefined State" of the text list.
            return state <= PS_OPERAND ? static_cast<int>(state) : 0;
        }
    }
}

// Zero bytes count as blank, so a field that was never filled in is treated like one filled with
// blanks.
bool not_blank(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return true;
    return false;
}
}  // namespace

const char* sb_parse_state_text(int state) {
    return state >= 0 && state <= PS_OPERAND ? parse_states[state] : parse_states[0];
}

int sb_parse_ctl(sbid* t, const uint8_t* ident, const uint8_t* text, int* err_pos) {
    // The first byte decides the form: above 31 it is a character of the keyword text, otherwise
    // the text has fixed fields. A text of blanks takes the first way as well, and parse_text
    // accepts it as having no assignments.
    if (text[0] > 31)
        return parse_text(t, ident, reinterpret_cast<const char*>(text), err_pos);
    // The fixed-field form.
    if (not_blank(text + 1, 30))
        std::memcpy(t->grp_field1, text + 1, 30);
    // In the fixed form a blank field leaves the table block's value alone, so a file's controls
    // can override single settings of its group.
    if (not_blank(text + 31, 30))
        std::memcpy(t->server, text + 31, 30);
    if (not_blank(text + 91, 60))
        std::memcpy(t->grp_field4, text + 91, 60);
    if (text[151] != ' ')
        t->no_num_nulls = static_cast<char>(text[151]);
    if (text[152] != ' ')
        t->dirty_read = static_cast<char>(text[152]);
    if (not_blank(text + 153, 3))
        std::memcpy(t->proxy_db, text + 153, 3);
    if (get_u16(text, 156) != 0)
        t->grp_value = get_u16(text, 156);
    // The table name goes through the keyword parser as "table_name=NAME:", and so meets the same
    // length and identifier checks as one written as text.
    if (not_blank(text + 61, 30)) {
        std::memcpy(t->grp_field3, text + 61, 30);
        char stmt[CTL_LEN + 1];
        std::memset(stmt, ' ', CTL_LEN);
        const int n = static_cast<int>(ut_buflen(text + 61, 30));
        std::snprintf(stmt, sizeof stmt, "table_name=%*.*s%c", n, n, reinterpret_cast<const char*>(text + 61), ':');
        // parse_text reads CTL_LEN bytes, so the end mark that snprintf wrote and everything
        // behind it are overwritten with blanks.
        const std::size_t used = std::strlen(stmt);
        std::memset(stmt + used, ' ', CTL_LEN - used);
        return parse_text(t, ident, stmt, err_pos);
    }
    return PS_OK;
}

// ---------------------------------------------------------------------------
// Structure files, the field map and the null record.
// ---------------------------------------------------------------------------

void sb_fld_from_elem(const uint8_t* elem, sb_fld_desc* d) {
    // Turns an ELEMENT record of the structure file into the short description the field map is
    // built from. An occurrence count of 0 becomes 1, so that loops over the occurrences run once
    // for a simple field, and a storage byte of 0 or blank becomes kind 1, the kind that
    // load_struct keeps.
    std::memcpy(d->name, elem + elem_rec::name, 22);
    d->offset = get_u16(elem, elem_rec::offset);
    d->length = get_u16(elem, elem_rec::length);
    d->occurrences = std::max<uint16_t>(get_u16(elem, elem_rec::occurrences), 1);
    const uint8_t storage = elem[elem_rec::storage];
    d->kind = storage == 0 || storage == ' ' ? 1 : storage;
    d->elem_type = elem[elem_rec::type];
    d->is_signed = elem[elem_rec::is_signed] == '1';
    d->left = elem[elem_rec::hi];
    d->right = elem[elem_rec::lo];
    // A date kept as text is laid out by the element's input mask, as the
    // engine's own conversions read it; the display mask stands in when
    // there is no input mask.
    const bool no_input_mask = ut_buflen(elem + elem_rec::mask1, elem_rec::mask_len) == 0;
    std::memcpy(d->mask, elem + (no_input_mask ? elem_rec::mask2 : elem_rec::mask1), 60);
}

// Opens the structure file that belongs to an identity. The caller owns the request it gets back
// and has to close it with FM_CLOSE; null means that the file did not open.
arb* sb_open_struct(const uint8_t* ident) {
    fdb f, sf;
    fdb_of(ident, &f);
    fm_struct_fdb(&f, &sf);
    sf.open_flags = 0;
    if (!FM_OPEN(&sf, com->sess_scope, 0, 1, 15))
        return nullptr;
    return sf.req;
}

namespace {
// Reads by record number into `rec`, which must have room for a whole structure record of
// STRUCT_REC_LEN bytes.
bool read_struct(arb* a, uint32_t no, uint8_t* rec) {
    a->rec = rec;
    a->rec_no = no;
    a->flags = AF_BY_RECNO;
    return fm_read(a) != 0;
}

// The structure file's fields: record 1 the counts, record 2 the FILE
// record, then the INITIAL and the ELEMENT records.
bool load_struct(arb* a, std::vector<sb_fld_desc>* fields, std::vector<uint8_t>* nulls, uint16_t rec_len) {
    uint8_t rec[STRUCT_REC_LEN];
    if (!read_struct(a, 1, rec))
        return false;
    // The two counts give the place of everything else. With 2 INITIAL and 5 ELEMENT records, the
    // INITIAL records are numbers 3 and 4 and the ELEMENT records 5 to 9.
    const uint32_t n_init = get_u32(rec, 0), n_elem = get_u32(rec, 4);
    // Limits on the counts, so that a damaged first record does not lead to a very long run of
    // reads.
    if (n_init > 4096 || n_elem > 65535)
        return false;
    if (nulls != nullptr) {
        // Blank first, so that bytes for which no INITIAL record provides data still have a
        // defined value. When the caller passes no vector the INITIAL records are not read, and
        // rec_len is not used.
        nulls->assign(rec_len, ' ');
        std::vector<std::vector<uint8_t>> kind2;
        for (uint32_t i = 0; i < n_init; ++i) {
            if (!read_struct(a, 3 + i, rec))
                return false;
            if (rec[INIT_KIND] == 2)
                kind2.emplace_back(rec + INIT_DATA, rec + INIT_DATA + INIT_DATA_LEN);
        }
        // The null record is copied 1000 bytes a record; a record longer
        // than 1000 bytes has its last piece of each half hold only the rest.
        std::size_t pos = 0;
        for (const auto& piece : kind2) {
            if (pos >= rec_len)
                break;
            // For a record of 1500 bytes the first piece gives 1000 bytes and the second 500;
            // further pieces are passed over by the test above.
            const std::size_t n = std::min<std::size_t>(INIT_DATA_LEN, rec_len - pos);
            std::memcpy(nulls->data() + pos, piece.data(), n);
            pos += n;
        }
    }
    for (uint32_t i = 0; i < n_elem; ++i) {
        if (!read_struct(a, 3 + n_init + i, rec))
            return false;
        sb_fld_desc d;
        sb_fld_from_elem(rec, &d);
        // Elements of another kind have no column. The map builder advances its offset by the
        // fields that are kept here, so this choice also decides the offsets of the entries.
        if (d.kind == 1)
            fields->push_back(d);
    }
    return true;
}

// Entries come from the table's pool and go with it; an abandoned map needs no freeing of its own.
// A column name is cut to 32 characters.
sb_fld_map* new_entry(sbid* t, const char* col) {
    auto* e = static_cast<sb_fld_map*>(pool_alloc(t->pool, sizeof(sb_fld_map)));
    new (e) sb_fld_map();
    std::snprintf(e->col_name, sizeof e->col_name, "%.32s", col);
    mm_label(e, "fld_map for %s - %s", t->table, e->col_name);
    return e;
}
// Adds at the end, because the order of the list is the order of the server's columns:
// bind_buffer, the inserts and the traces depend on it.
void append_entry(sbid* t, sb_fld_map* e) {
    sb_fld_map** p = &t->map;
    sb_fld_map* prev = nullptr;
    while (*p != nullptr) {
        prev = *p;
        p = &(*p)->next;
    }
    e->prev = prev;
    *p = e;
}
}  // namespace

int sb_bld_null_rec(sbid* t, pfb* p, arb* st, uint32_t* read, uint32_t* n_elem) {
    std::vector<sb_fld_desc> fields;
    std::vector<uint8_t> nulls;
    const uint16_t len = p != nullptr && p->rec_len > 0 ? p->rec_len : 1;
    if (!load_struct(st, &fields, p != nullptr && p->proto != nullptr ? nullptr : &nulls, len))
        return 0;
    // When the file manager already has a prototype record it is shared, and null_owned records
    // that it is not the driver's. Otherwise the null record built from the structure file is
    // copied into the table's pool.
    if (p != nullptr && p->proto != nullptr) {
        t->null_rec = p->proto;
        t->null_owned = false;
    } else {
        t->null_rec = static_cast<uint8_t*>(pool_alloc(t->pool, len));
        std::memcpy(t->null_rec, nulls.data(), len);
        mm_label(t->null_rec, "null_rec for %s", t->table);
        t->null_owned = true;
    }
    if (read != nullptr)
        *read = 0;
    if (n_elem != nullptr)
        *n_elem = static_cast<uint32_t>(fields.size());
    return 1;
}

// Pairs the server's columns with the dictionary's fields by position, not by name. A field with
// several occurrences takes that many columns: with A once and B three times, column 1 belongs to
// A and columns 2 to 4 to B. The offsets are summed up from the field lengths along the way. On
// failure t->map is null again, so that a later open tries anew.
sb_fld_map* sb_bld_fld_map_from(sbid* t, const sb_fld_desc* fields, std::size_t count, uint32_t* status) {
    rs_stmt* st = rs_alloc_stmt(t, __LINE__);
    if (st == nullptr) {
        *status = rs_xlate_stat(nullptr, nullptr, nullptr);
        return nullptr;
    }
    t->bind_size = 0;
    t->col_count = 0;
    t->map = nullptr;
    uint16_t ncols = 0;
    rs_col* cols = rs_get_layout(t, st, &ncols);
    if (cols == nullptr) {
        rs_free_stmt(st, __LINE__);
        *status = FM_ST_NOT_FOUND;
        return nullptr;
    }
    sb_trace(SBT_MAP, "col  server                            vorn                    vorn data       server     bind\n");
    sb_trace(SBT_MAP, "no.  column name                       field name              typ off  len    typ len    typ off  len\n");
    sb_trace(SBT_MAP, "---  ------------------------------    ----------------------  --- ---- ----   --- ----   --- ---- "
                      "----   ---------\n");
    std::size_t next = 0;
    const sb_fld_desc* cur = nullptr;
    uint16_t occ = 0;
    uint16_t offset = 0;
    bool failed = false;
    for (uint16_t i = 0; i < ncols; ++i) {
        const rs_col& c = cols[i];
        // The current field has used up its occurrences, so the next one is due. A column for
        // which no field is left means that table and dictionary do not agree, and the map is
        // given up.
        if (cur == nullptr || occ >= cur->occurrences) {
            if (next >= count) {
                *status = 200280;
                failed = true;
                break;
            }
            cur = &fields[next++];
            occ = 0;
        }
        ++occ;
        sb_fld_map* e = new_entry(t, c.name);
        if (rs_col_kind(c.sql_type, c.size, nullptr)) {
            // The record aligns a binary field on its own width (4 for an
            // INTEGER, 2 for a SMALLINT); the column size the server gives
            // is a count of digits, not that width.
            const uint16_t unit = c.sql_type == odbc::SQL_INTEGER ? 4 : 2;
            // The gap up to the next multiple of the field's width. At offset 5 an INTEGER has
            // unit 4, so the gap is (4 - 1) % 4 = 3 bytes; at offset 8 it is 0.
            const uint16_t padlen = static_cast<uint16_t>((unit - offset % unit) % unit);
            // An alpha field of exactly the gap's length in front of an aligned number is filler
            // that has no column in the table. It gets an entry without a column, and the server's
            // column goes to the field behind it. Without this step the columns that follow would
            // be paired with the wrong fields.
            if (padlen != 0 && cur->elem_type == ET_ALPHA && cur->length == padlen && occ == 1) {
                sb_fld_map* p = new_entry(t, "");
                p->col_no = SB_PAD_COL;
                p->elem_type = ET_ALPHA;
                p->offset = offset;
                p->fld_len = padlen;
                mm_label(p, "alignment pad map for %s", t->table);
                append_entry(t, p);
                offset = static_cast<uint16_t>(offset + padlen);
                if (next >= count) {
                    *status = 200280;
                    failed = true;
                    break;
                }
                cur = &fields[next++];
                occ = 1;
            }
        }
        if (!rs_bld_cnv_blks(t, e, cur, &c))
            *status = 200280;
        e->offset = offset;
        sb_trace(SBT_MAP, "%03d: %-30s -> %*.*s: %03d %04d %04d - %03d %04d - %03d %04d %04d - %s\n", i + 1,
                 c.name, 22, 22, cur->name, e->elem_type, e->offset, e->fld_len, static_cast<int>(e->sql_type),
                 static_cast<int>(e->col_size), static_cast<int>(e->buf_type), static_cast<int>(e->bind_off),
                 static_cast<int>(e->bind_len), e->nullable ? "nullable" : "mandatory");
        append_entry(t, e);
        offset = static_cast<uint16_t>(offset + cur->length);
    }
    // The layout array belongs to this function once rs_get_layout has returned it, so it is freed
    // before either way out. The names were copied into the entries.
    delete[] cols;
    if (failed) {
        t->map = nullptr;
        rs_free_stmt(st, __LINE__);
        return nullptr;
    }
    // Allocated after the loop, because the size is known only when all entries have their
    // conversion. Tables whose fields are bound straight to the record have no buffer.
    if (t->bind_size != 0) {
        t->bind_buf = static_cast<uint8_t*>(pool_alloc(t->pool, t->bind_size));
        mm_label(t->bind_buf, "bind buf for %s", t->table);
    }
    rs_rowid_map(t, t->phys);
    if (t->phys != nullptr) {
        sb_trace(SBT_MAP, "\nIndex definitions follow (from structure file):\n");
        for (uint16_t k = 0; k < t->phys->key_count; ++k) {
            const kdb& key = t->phys->keys[k];
            uint16_t klen = 0;
            for (uint8_t s = 0; s < key.seg_count; ++s)
                klen = static_cast<uint16_t>(klen + key.segs[s].length);
            sb_trace(SBT_MAP, "  Key %d - length = %d, %d segments %s %s\n", key.key_no, klen, key.seg_count,
                     (key.flags & KF_DUPS) ? "(duplicates)" : "(unique)", key.order == '-' ? "(descending)" : "");
            for (uint8_t s = 0; s < key.seg_count; ++s) {
                const char* col = rs_seg_col(t, &key.segs[s]);
                sb_trace(SBT_MAP, "    %s %s\n", col != nullptr ? col : "?", key.segs[s].order == '-' ? "(descending)" : "");
            }
        }
        sb_trace(SBT_MAP, "\n");
    }
    rs_free_stmt(st, __LINE__);
    return t->map;
}

sb_fld_map* sb_bld_fld_map(sbid* t, arb* st, uint32_t* status, pfb* p, int no_struct) {
    // Reads the null record and the fields from the open structure file and passes them to the
    // builder. The caller keeps `st` and closes it. With no_struct set the field list stays empty,
    // and a null `p` leaves the table's present physical file in force.
    std::vector<sb_fld_desc> fields;
    if (p != nullptr)
        t->phys = p;
    if (!no_struct) {
        if (!sb_bld_null_rec(t, p, st, nullptr, nullptr) || !load_struct(st, &fields, nullptr, 0)) {
            *status = 200280;
            return nullptr;
        }
    }
    return sb_bld_fld_map_from(t, fields.data(), fields.size(), status);
}

sb_fld_map* sb_find_fld_map(sbid* t, uint16_t offset) {
    // Finds the entry that begins exactly at the offset; one that lies inside a field gives null.
    // Filler entries are left out, since they name no column that a statement could use.
    if (t->map == nullptr) {
        os_report(MODULE, __LINE__, "NULL map");
        return nullptr;
    }
    for (sb_fld_map* e = t->map; e != nullptr; e = e->next)
        if (e->col_no != SB_PAD_COL && e->offset == offset)
            return e;
    return nullptr;
}

// Tests the map itself before searching, because sb_find_fld_map would report a missing map as an
// error, while here it merely means that there is no column name.
const char* rs_seg_col(sbid* t, const sdb* s) {
    const sb_fld_map* e = t->map != nullptr ? sb_find_fld_map(t, s->offset) : nullptr;
    return e != nullptr ? e->col_name : nullptr;
}

// ---------------------------------------------------------------------------
// Field lists, binding and fetching.
// ---------------------------------------------------------------------------

namespace {
// A field list is a row of 4-byte entries, a 2-byte offset and a second 2-byte value, and a second
// value of 0 ends it. A missing list and one that ends at once both stand for the complete record.
bool list_empty(const uint8_t* list) { return list == nullptr || get_u16(list, 2) == 0; }

// The entries of a field list in list order, or every entry of the map.
std::vector<sb_fld_map*> list_entries(sbid* t, const uint8_t* list, bool with_rid) {
    // The select text, the column binding and the fetch all take their entries from here with
    // with_rid set, so that the n-th selected column is the n-th one bound. A change to the order
    // or the choice has to hold for all three.
    std::vector<sb_fld_map*> out;
    if (list_empty(list)) {
        for (sb_fld_map* e = t->map; e != nullptr; e = e->next)
            out.push_back(e);
        return out;
    }
    // An offset without an entry in the map is passed over silently.
    for (const uint8_t* p = list; get_u16(p, 2) != 0; p += 4)
        if (sb_fld_map* e = sb_find_fld_map(t, get_u16(p, 0)))
            out.push_back(e);
    // The record-id columns are added when the list lacks them, because set_cur_rid takes the id
    // out of the record after a fetch. For a list of b and c and an id column a, the result is b,
    // c, a. A table with server row ids gets none added.
    if (with_rid && !t->rowid)
        for (sb_fld_map* r = t->rid_map; r != nullptr; r = r->rid_next)
            if (std::find(out.begin(), out.end(), r) == out.end())
                out.push_back(r);
    return out;
}
}  // namespace

int sb_same_fld_list(rs_stmt* st, const uint8_t* a, const uint8_t* b) {
    // The statement is merely tested for null and not used otherwise; same_list depends on that.
    if (st == nullptr)
        return 0;
    if (list_empty(a) || list_empty(b))
        return list_empty(a) && list_empty(b);
    // Both values of an entry must agree, and the end entry is compared like the rest, so a list
    // that is only the beginning of the other one is found different.
    for (;; a += 4, b += 4) {
        if (get_u16(a, 0) != get_u16(b, 0) || get_u16(a, 2) != get_u16(b, 2))
            return 0;
        if (get_u16(a, 2) == 0)
            return 1;
    }
}

int bind_buffer(sbid* t, uint8_t* rec, uint8_t* bind, rs_stmt* st, uint8_t*, const uint8_t* list) {
    void* was = rs_stmt_record(st);
    sb_trace(SBT_BIND, "%p - bind_buffer to %p (was %p)\n", static_cast<void*>(st), static_cast<void*>(rec), was);
    if (t->map == nullptr) {
        os_report(MODULE, __LINE__, "NULL map");
        return 0;
    }
    // The statement remembers the record its columns were last bound to, and the work is skipped
    // for the same address. Whoever changes the selected columns must therefore clear that address
    // first, as close_cursor and sb_read_by_rid do, or the old binding stays in force.
    if (was == rec)
        return 1;
    rs_set_stmt_record(st, rec);
    uint16_t col = 0;
    const bool listed = !list_empty(list);
    for (sb_fld_map* e : list_entries(t, list, true)) {
        if (e->col_no == SB_PAD_COL || e->col_no == static_cast<uint16_t>(-1))
            continue;
        // With a field list the column number is the position in the select; without one the
        // select names the complete table and the entry's own column number holds.
        const uint16_t no = listed ? ++col : e->col_no;
        sb_trace(SBT_BIND_COL, "binding col %d to %p for connect %p\n", no, static_cast<void*>(rec),
                 static_cast<void*>(st));
        // A bind_off of 0xFFFFFFFF marks an entry that needs no conversion and is fetched straight
        // into the record; the others arrive in the bind buffer and are converted by sb_fetch_rec.
        const bool converted = e->bind_off != 0xFFFFFFFF;
        void* data = converted ? static_cast<void*>(bind + e->bind_off) : static_cast<void*>(rec + e->offset);
        if (!rs_define_col(st, no, e, &e->ind, data, converted ? e->bind_len : e->fld_len))
            return 0;
    }
    return 1;
}

// Finishes the record after a successful rs_fetch. Columns bound directly are already in place and
// at most have their rest filled; the converted ones are taken from the bind buffer, and nulls get
// the bytes of the null record. The list must be the one that was used for the binding.
void sb_fetch_rec(rs_stmt* st, sbid* t, uint8_t* rec, const uint8_t* list) {
    sb_trace(SBT_VALUES, list_empty(list) ? "fetched (complete)\n" : "fetched (partial)\n");
    if (t->map == nullptr) {
        os_report(MODULE, __LINE__, "NULL map");
        return;
    }
    const uint8_t* nulls = t->null_rec;
    for (sb_fld_map* e : list_entries(t, list, true)) {
        if (e->col_no == SB_PAD_COL || e->col_no == static_cast<uint16_t>(-1))
            continue;
        uint8_t* f = rec + e->offset;
        e->null_flag = 0;
        if (rs_is_null(nullptr, &e->ind)) {
            if (nulls != nullptr)
                std::memcpy(f, nulls + e->offset, e->fld_len);
            else
                std::memset(f, ' ', e->fld_len);
            e->null_flag = 1;
        } else if (e->cnv != nullptr) {
            // The field is preset with its null value, because the result of the conversion is not
            // looked at: a routine that refuses the text, or fills only a part, leaves defined
            // bytes behind.
            if (nulls != nullptr)
                std::memcpy(f, nulls + e->offset, e->fld_len);
            else
                std::memset(f, ' ', e->fld_len);
            e->cnv(st, f, t->bind_buf + e->bind_off, e, e->ind);
        } else if (e->ind > 0 && e->ind < e->fld_len) {
            // A value shorter than its field: with a field of 10 bytes and an indicator of 4, the
            // bytes 4 to 9 come from the null record, or are blanks when there is none.
            const std::size_t n = static_cast<std::size_t>(e->ind);
            if (nulls != nullptr)
                std::memcpy(f + n, nulls + e->offset + n, e->fld_len - n);
            else
                std::memset(f + n, ' ', e->fld_len - n);
        }
        sb_trace_rec(t, e, f);
    }
}

// Converts a number that the server delivered as text into a binary or packed field. The result is
// 1, or 0 for a character that does not belong in a number or for a packed value with too many
// digits. When the indicator gives no length, the text ends at its zero byte or at the size of the
// buffer.
int sb_num_text_cnv(rs_stmt*, uint8_t* field, uint8_t* value, sb_fld_map* e, int64_t ind_len) {
    const char* s = reinterpret_cast<const char*>(value);
    const std::size_t n = ind_len > 0 ? std::min<std::size_t>(static_cast<std::size_t>(ind_len), e->bind_len)
                                      : strnlen(s, e->bind_len);
    if (e->elem_type == ET_BINARY) {
        int64_t v = 0;
        bool neg = false;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = s[i];
            // Blanks are skipped and a minus sign counts wherever it stands. A decimal point ends
            // the conversion with 0 here, since a binary field has no decimals.
            if (c == ' ')
                continue;
            if (c == '-')
                neg = true;
            else if (c >= '0' && c <= '9')
                v = v * 10 + (c - '0');
            else
                return 0;
        }
        if (neg)
            v = -v;
        switch (e->fld_len) {
        case 1: field[0] = static_cast<uint8_t>(v); break;
        case 2: put_u16(field, 0, static_cast<uint16_t>(v)); break;
        default: put_u32(field, 0, static_cast<uint32_t>(v)); break;
        }
        return 1;
    }
    // Packed: from the text's end, a digit per nibble from the right.
    std::memset(field, 0, e->fld_len);
    bool neg = false;
    int scale = 0, seen = 0;
    // Digits are placed from the right. For "12.34" in a field of 3 bytes, 4 goes into the high
    // nibble beside the sign and 3 into the low nibble of the byte before; the point then sets
    // scale to 2, and 2 and 1 follow. The bytes are 01 23 4s.
    std::size_t nib = 1;  // nibble index from the right; 0 is the sign
    const std::size_t nibbles = static_cast<std::size_t>(e->fld_len) * 2;
    for (std::size_t i = n; i-- > 0;) {
        const char c = s[i];
        if (c == '-') {
            neg = true;
        } else if (c == '.') {
            scale = seen;
        } else if (c == ' ' || c == '+') {
            continue;
        } else if (c >= '0' && c <= '9') {
            if (nib >= nibbles) {
                // The field is full. Further zeros on the left change nothing and are passed over,
                // while another digit would be lost, so the conversion fails.
                if (c != '0')
                    return 0;
                continue;
            }
            uint8_t& b = field[e->fld_len - 1 - nib / 2];
            if (nib % 2 == 1)
                b = static_cast<uint8_t>((b & 0x0F) | ((c - '0') << 4));
            else
                b = static_cast<uint8_t>((b & 0xF0) | (c - '0'));
            ++nib;
            ++seen;
        } else {
            return 0;
        }
    }
    // The sign nibbles come from the engine's packed constants for minus one and one, so that they
    // match what the rest of the engine writes.
    const uint8_t sign = neg ? (com->pd_m1[7] & 0x0F) : (com->pd_1[7] & 0x0F);
    field[e->fld_len - 1] = static_cast<uint8_t>((field[e->fld_len - 1] & 0xF0) | sign);
    // The text had another number of decimals than the field: for "12.5" and right = 2 the scale
    // is 1, and the digits are shifted by one place.
    if (scale != e->right)
        return pd_shift(field, e->fld_len, e->right - scale) != 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Text forms of field values.
// ---------------------------------------------------------------------------

namespace {
// An alpha value counts as null when it is blank, whatever the null record holds. For other types
// the bytes must equal those of the null record, so without a null record they do not count as
// null.
bool equals_null(const sb_fld_map* e, const uint8_t* f, const uint8_t* null_rec) {
    if (e->elem_type == ET_ALPHA)
        return ut_buflen(f, e->fld_len) == 0;
    return null_rec != nullptr && std::memcmp(f, null_rec + e->offset, e->fld_len) == 0;
}
}  // namespace

// The raw form is a bound parameter's value: for an alpha entry with a
// conversion routine the engine's line-break substitute becomes a line
// feed (rs_copy_text turns a fetched one back).  The quoted form shows a
// value in the SQL log.
const sb_ind* sb_fld_value(sbid* t, char* out, std::size_t room, rs_stmt*, sb_fld_map* e, const uint8_t* rec,
                           uint16_t off, const uint8_t* null_rec, int null_ok, int raw, uint16_t partial, int fill) {
    // The indicator is static: the pointer returned is good until the next call, and the callers
    // copy what they need at once. The value itself is added behind the string already in `out`,
    // so a caller that wants it alone sets out[0] to zero first.
    static sb_ind ind;
    ind = {};
    const uint8_t* f = rec + off;
    const std::size_t start = std::strlen(out);
    auto refuse = [&]() -> const sb_ind* {
        out[start] = '\0';
        return nullptr;
    };
    // NULL is chosen when the caller allows it, the column takes it, and the table does not forbid
    // it for numbers. With no_num_nulls '1' a binary or packed value equal to the null record is
    // sent as the number it is.
    if (null_ok && e->nullable && !(t->no_num_nulls == '1' && (e->elem_type == ET_BINARY || e->elem_type == ET_PACKED)) &&
        equals_null(e, f, null_rec)) {
        // A bound value carries NULL in its indicator alone.
        if (!raw && !sb_appendf(out, room, "NULL"))
            return refuse();
        ind.is_null = 1;
        ind.len = odbc::NULL_DATA;
        return &ind;
    }
    switch (e->elem_type) {
    case ET_ALPHA: {
        // At least one character, so that a blank field is sent as a single blank and not as an
        // empty text.
        std::size_t n = std::max<std::size_t>(ut_buflen(f, e->fld_len), 1);
        if (partial > 0)
            n = std::min<std::size_t>(n, partial);
        if (std::memchr(f, '\0', n) != nullptr)
            return refuse();
        std::string s;
        if (!raw)
            s += '\'';
        for (std::size_t i = 0; i < n; ++i) {
            char c = static_cast<char>(f[i]);
            // Left alone when the engine's substitute is itself a blank, because each blank of the
            // text would otherwise become a line feed.
            if (raw && e->cnv != nullptr && c == static_cast<char>(com->fill_char) && c != ' ')
                c = '\n';
            // In the quoted form a quote is doubled, so that O'Neil is shown as 'O''Neil'.
            if (!raw && c == '\'')
                s += '\'';
            s += c;
        }
        // Extends a partial value to the full width: the part "AB" of a field of 5 characters with
        // fill 255 becomes AB and three bytes of 255, the highest value that begins with AB.
        if (partial > 0 && partial < e->fld_len && fill >= 0)
            s.append(e->fld_len - n, static_cast<char>(fill));
        if (!raw)
            s += '\'';
        // The end mark needs a place too, so a value that would fill the room exactly is refused.
        if (start + s.size() >= room)
            return refuse();
        std::memcpy(out + start, s.data(), s.size());
        out[start + s.size()] = '\0';
        ind.len = static_cast<int64_t>(raw ? s.size() : n);
        return &ind;
    }
    case ET_BINARY:
        if (!sb_appendf(out, room, raw ? "%d" : " %d", bin_value(f, e->fld_len, e->is_signed)))
            return refuse();
        break;
    case ET_PACKED:
        if (!sb_appendf(out, room, "%s", packed_text(f, e->fld_len, e->right).c_str()))
            return refuse();
        break;
    case ET_LOGIC:
        if (!sb_appendf(out, room, raw ? "%s" : "'%s'", f[0] == '1' ? "1" : "0"))
            return refuse();
        break;
    default:
        if (is_date(e->elem_type)) {
            char buf[64];
            const int r = rs_fmt_date(nullptr, buf, sizeof buf, f, e, raw);
            // A date bound as an ODBC structure is binary. It may hold zero bytes, so it is copied
            // by its size and not added as text, and its length is set here, not found with strlen
            // below.
            const bool as_struct = raw && (e->buf_type == odbc::C_TIMESTAMP || e->buf_type == odbc::C_DATE ||
                                           e->buf_type == odbc::C_TIME);
            if (r == 2) {
                ind.is_null = 1;
                ind.len = odbc::NULL_DATA;
            }
            if (as_struct) {
                // The date and time structures of ODBC consist of three 2-byte numbers each, hence
                // 6.
                const std::size_t n = e->buf_type == odbc::C_TIMESTAMP ? sizeof(odbc::timestamp_struct) : 6;
                if (room - start < n)
                    return refuse();
                std::memcpy(out + start, buf, n);
                if (ind.is_null == 0)
                    ind.len = static_cast<int64_t>(n);
                return &ind;
            }
            if (!sb_appendf(out, room, "%s", buf))
                return refuse();
        }
        break;
    }
    if (ind.is_null == 0)
        ind.len = static_cast<int64_t>(std::strlen(out) - start);
    return &ind;
}

namespace {
// A value's quoted text form, as the SQL log shows it.
std::string logged_value(sbid* t, sb_fld_map* e, const uint8_t* rec, uint16_t off, uint16_t partial, int fill) {
    // For the log alone. A value that does not fit the 1200 bytes, or that holds a zero byte,
    // appears as an empty text; the statement is not affected. The blank that stands before a
    // binary number in the quoted form is dropped.
    char v[1200] = {};
    if (sb_fld_value(t, v, sizeof v, nullptr, e, rec, off, nullptr, 0, 0, partial, fill) == nullptr)
        return "";
    return v[0] == ' ' ? v + 1 : v;
}
}  // namespace

// Works out the indicator for an entry whose value is bound straight from the record, so no value
// is copied. The result is also kept in the entry itself, whose indicator is the one bound for
// inserts and updates.
void set_null_ind(sbid*, sb_fld_map* e, const uint8_t* rec, const uint8_t* null_rec, sb_ind* out) {
    const uint8_t* f = rec + e->offset;
    sb_ind ind;
    if (e->nullable && equals_null(e, f, null_rec)) {
        ind.is_null = 1;
        ind.len = odbc::NULL_DATA;
    } else {
        switch (e->elem_type) {
        case ET_ALPHA: {
            const std::size_t n = ut_buflen(f, e->fld_len);
            // A blank value for a mandatory column is sent with length 1, a single blank, since a
            // length of 0 would make it an empty text.
            ind.len = n == 0 && !e->nullable ? 1 : static_cast<int64_t>(n);
            break;
        }
        case ET_BINARY:
        case ET_LOGIC: ind.len = e->fld_len; break;
        default:
            // Types other than alpha, binary and logic need a conversion and have no business
            // here. Neither the entry nor `out` is changed.
            os_report(MODULE, __LINE__, "set_null_ind called for bad type (%d) %s", e->elem_type, e->col_name);
            return;
        }
    }
    e->null_flag = ind.is_null;
    e->ind = ind.len;
    if (out != nullptr)
        *out = ind;
}

// ---------------------------------------------------------------------------
// The driver vector.
// ---------------------------------------------------------------------------

namespace {
// Lets an operation set its status and give the failure result in one expression. A null request
// is allowed, as some callers have none.
uint32_t fail(arb* a, uint32_t status) {
    if (a != nullptr)
        a->status = status;
    return 0;
}

// After a failed statement PostgreSQL refuses every further statement of
// the transaction; the driver's table statements (create, rename, drop)
// therefore end a failed attempt with a rollback.
void settle_failure() { rs_rollback_all(); }

// A transaction mode of blank means automatic commit: a table statement is then made permanent at
// once, and in other modes it stays part of the application's transaction.
void auto_commit() {
    if (sb_g.trans_mode == ' ')
        rs_commit_all();
}

int sb_locate(arb*, strm*) { return 1; }
int sb_nam(arb*, strm*) { return 1; }
int sb_restruct(lfb*, arb*, fdb*, fdb*) { return 0; }
// Writes the table's path into the path field of a SYSDIR record, with zeros behind it. Without a
// table block or a record there is nothing to write, and that counts as success.
int sb_relocate(lfb* l, uint8_t* name) {
    sbid* t = table_of(l->phys);
    if (t == nullptr || name == nullptr)
        return 1;
    std::memset(name + sysdir_rec::fms_path, 0, FMS_TEXT_LEN);
    std::memcpy(name + sysdir_rec::fms_path, t->fms_path, std::min<std::size_t>(std::strlen(t->fms_path), FMS_TEXT_LEN));
    return 1;
}

// ---------------------------------------------------------------------------
// Record operations: statements, positioning and reading, holds through
// proxy records, transactions.
// ---------------------------------------------------------------------------

// One bind marker in the table's style: "?", ":n", ":an" or ":a_column_n".
void bind_marker(const sbid* t, char* out, std::size_t room, const char* col, uint16_t n) {
    // The callers provide 48 bytes. The longest marker is the one of style 3 with a column name of
    // 32 characters: ":a_", the name, "_" and up to 5 digits make 41 and the end mark. A longer
    // name would be cut without notice, and the marker would be wrong.
    switch (t->marker_style) {
    case 1: std::snprintf(out, room, ":%d", n); break;
    case 2: std::snprintf(out, room, ":a%d", n); break;
    case 3: std::snprintf(out, room, ":a_%s_%d", col, n); break;
    default: std::snprintf(out, room, "?"); break;
    }
}

// Hold types of a stream's hold block.
enum : uint32_t { HOLD_NONE = 0, HOLD_KEY_KEPT = 2, HOLD_RID_KEPT = 3, HOLD_KEY = 4, HOLD_RID = 5, HOLD_LOST = 6 };
// Record-id kinds of the current record id.
enum : uint32_t { RID_NONE = 1, RID_KEY = 2, RID_ROW = 3 };
// Kinds of the table's prepared record-id select.
enum : int { RIDQ_PLAIN = 0, RIDQ_HOLD = 1, RIDQ_HOLD_WAIT = 3, RIDQ_STALE = 4 };

// The key descriptor of a key number (255: the first key).
const kdb* key_of(const pfb* p, uint8_t key_no) {
    if (p == nullptr || p->keys == nullptr || p->key_count == 0)
        return nullptr;
    if (key_no == 255)
        return &p->keys[0];
    // A key number is not necessarily a position in the key array: the map, where there is one,
    // translates it, and a number outside the map is used as it is. The final test gives null for
    // a key the file does not have.
    uint16_t pos = key_no;
    if (p->key_map != nullptr && key_no < p->key_map_size)
        pos = p->key_map[key_no];
    return pos < p->key_count ? &p->keys[pos] : nullptr;
}
// A descending segment in a descending key runs upwards again, so exactly one of the two marks
// makes the column descending.
bool seg_desc(const kdb* k, const sdb& s) { return (k->order == '-') != (s.order == '-'); }

// Record-id bytes of a record: the segments of the first key in order.
void sb_rid_from_rec(sbid* t, const uint8_t* rec, uint8_t* out) {
    // Puts the segments of the first key one behind the other: segments of 4 and 6 bytes make an
    // id with the first at 0 and the second at 4. rid_to_rec takes it apart in the same order, so
    // both loops have to stay alike.
    std::size_t at = 0;
    const kdb* k = key_of(t->phys, 255);
    if (k == nullptr)
        return;
    for (uint8_t i = 0; i < k->seg_count && at + k->segs[i].length <= t->rid_len; ++i) {
        std::memcpy(out + at, rec + k->segs[i].offset, k->segs[i].length);
        at += k->segs[i].length;
    }
}
// A record image holding the record-id bytes at their fields' offsets.
void rid_to_rec(sbid* t, const uint8_t* rid, uint8_t* rec) {
    // Starts from the null record, so that the fields outside the key have defined values when the
    // image is used for parameters.
    if (t->null_rec != nullptr)
        std::memcpy(rec, t->null_rec, t->phys->rec_len);
    else
        std::memset(rec, ' ', t->phys->rec_len);
    std::size_t at = 0;
    const kdb* k = key_of(t->phys, 255);
    for (uint8_t i = 0; k != nullptr && i < k->seg_count && at + k->segs[i].length <= t->rid_len; ++i) {
        std::memcpy(rec + k->segs[i].offset, rid + at, k->segs[i].length);
        at += k->segs[i].length;
    }
}

// Records which row the stream stands on and shows the id to the caller through the request.
// sb_start_op later accepts the same address for a read by record id. The bytes belong to the
// stream block.
void set_cur_rid(sbid* t, arb* a, sbstrm* b, uint32_t kind, const uint8_t* rec) {
    b->cur->kind = kind;
    if (kind == RID_KEY && rec != nullptr)
        sb_rid_from_rec(t, rec, b->cur->bytes);
    a->rec_id_area = b->cur->bytes;
    a->rec_id_len = t->rid_len;
}

void sb_set_hold(arb* a, sbstrm* b, uint32_t type, const uint8_t* rid) {
    sb_trace(SBT_POS, "setting hold for %p, %p to type %u\n", static_cast<void*>(a), static_cast<void*>(b), type);
    b->hold->kind = type;
    // The id passed in may be the hold block's own bytes, in which case there is nothing to copy.
    if (rid != nullptr && rid != b->hold->bytes)
        std::memcpy(b->hold->bytes, rid, b->table->rid_len);
    if (type != HOLD_NONE && a != nullptr && (a->flags & AF_HOLD) && a->rec != nullptr) {
        // The record is kept for the re-check before an update of a
        // remembered row, also when the caller did not ask to update.
        const uint16_t n = b->table->phys->rec_len;
        // The copy's buffer is reused while it is large enough. sb_recover_lock compares against
        // this copy, so it must hold the row as it was read under the hold.
        if (b->hold->saved == nullptr || b->hold->saved_len < n) {
            if (b->hold->saved != nullptr)
                mm_free(b->hold->saved);
            b->hold->saved = static_cast<uint8_t*>(pool_alloc(mm_gen_pool(), n));
            mm_label(b->hold->saved, "saved_rec_buf");
        }
        std::memcpy(b->hold->saved, a->rec, n);
        b->hold->saved_len = n;
    }
}

int8_t retries() { return sb_g.cancel_retries; }

// Executes a prepared statement, repeating a cancelled one.
bool exec_retry(rs_stmt* st, const char* what, uint32_t* status) {
    // One attempt plus the permitted repeats: with 2 retries the statement runs at most three
    // times, with 0 once. Only the status 104250 is repeated; any other status is handed back at
    // once.
    for (int n = 0;; ++n) {
        if (rs_exec_stmt(st, nullptr, 0))
            return true;
        *status = rs_xlate_stat(nullptr, nullptr, st);
        if (*status != 104250 || n >= retries())
            return false;
        sb_trace(SBT_RETRY, "!retry %s\n", what);
    }
}

// Binds entry e as input parameter par, on its converted value in bind or
// on its field in rec.
bool bind_value(rs_stmt* st, uint16_t par, sb_fld_map* e, uint8_t* rec, uint8_t* bind, int64_t* ind) {
    // Tells the back end where the value will be, not what it is. The addresses stay bound over
    // many executions, and fill_value renews the content before each. A new binding is needed when
    // the record moves, which ins_rec and upd_rec keep track of.
    const bool converted = e->bind_off != 0xFFFFFFFF;
    void* data = converted ? static_cast<void*>(bind + e->bind_off) : static_cast<void*>(rec + e->offset);
    return rs_bind_col(st, par, e, ind, data, converted ? e->bind_len : e->fld_len) != 0;
}
// Sets the indicator (and the converted value) of entry e before an
// execution; false for a value the driver refuses (a NUL inside a text).
bool fill_value(sbid* t, rs_stmt* st, sb_fld_map* e, const uint8_t* rec, uint8_t* bind, int64_t* ind) {
    // A zero byte in the middle of a text is refused before anything is sent; the operation then
    // fails with a system status.
    if (e->elem_type == ET_ALPHA && std::memchr(rec + e->offset, '\0', ut_buflen(rec + e->offset, e->fld_len)) != nullptr)
        return false;
    if (e->bind_off == 0xFFFFFFFF) {
        sb_ind si;
        set_null_ind(t, e, rec, t->null_rec, &si);
        *ind = si.is_null ? odbc::NULL_DATA : si.len;
    } else {
        char* out = reinterpret_cast<char*>(bind + e->bind_off);
        // sb_fld_value adds to the string it finds, and the buffer still holds the value of the
        // previous execution.
        out[0] = '\0';
        const sb_ind* si = sb_fld_value(t, out, e->bind_len, st, e, rec, e->offset, t->null_rec, 1, 1, 0, -1);
        if (si == nullptr)
            return false;
        if (si->is_null) {
            e->null_flag = 1;
            *ind = odbc::NULL_DATA;
        } else {
            e->null_flag = 0;
            *ind = si->len;
        }
    }
    if (ind == &e->ind)
        rs_set_null(e);
    sb_trace_rec(t, e, rec + e->offset);
    return true;
}

// The entries that take a value in an insert or update, without fillers. Unlike in a select,
// record-id columns are not added, so a column the caller did not list is not written. The
// position in the result is the parameter number less 1.
std::vector<sb_fld_map*> value_entries(sbid* t, const uint8_t* list) {
    std::vector<sb_fld_map*> out;
    for (sb_fld_map* e : list_entries(t, list, false))
        if (e->col_no != SB_PAD_COL)
            out.push_back(e);
    return out;
}

// Stores a copy of a field list (null for none).
uint8_t* copy_list(const uint8_t* list, const char* label, const char* table) {
    // Keeps a copy of the caller's list, so that a prepared statement can be compared with the
    // list of a later request even if the caller has changed its own. The end entry is copied too,
    // hence n + 4 bytes.
    if (list_empty(list))
        return nullptr;
    std::size_t n = 0;
    while (get_u16(list + n, 2) != 0)
        n += 4;
    auto* c = static_cast<uint8_t*>(pool_alloc(mm_gen_pool(), n + 4));
    std::memcpy(c, list, n + 4);
    mm_label(c, label, table);
    return c;
}
void replace_list(uint8_t** slot, const uint8_t* list, const char* label, const char* table) {
    if (*slot != nullptr)
        mm_free(*slot);
    *slot = copy_list(list, label, table);
}
bool same_list(const uint8_t* stored, const uint8_t* list) {
    if (list_empty(stored) || list_empty(list))
        return list_empty(stored) && list_empty(list);
    // sb_same_fld_list asks for a statement that is not null but does not look into it, so a
    // pointer that must not be followed is enough here.
    rs_stmt* any = reinterpret_cast<rs_stmt*>(1);
    return sb_same_fld_list(any, stored, list) != 0;
}

// The record-id parameters: a record image of the current record id, its
// converted values and indicators of their own.
void ensure_rid_bufs(sbid* t) {
    // Both buffers are made once for a table. Prepared statements hold their addresses, so they
    // must not move while those statements live.
    if (t->rid_rec == nullptr) {
        t->rid_rec = static_cast<uint8_t*>(pool_alloc(t->pool, t->phys->rec_len));
        mm_label(t->rid_rec, "rid record for %s", t->table);
    }
    if (t->rid_bind == nullptr && t->bind_size != 0) {
        t->rid_bind = static_cast<uint8_t*>(pool_alloc(t->pool, t->bind_size));
        mm_label(t->rid_bind, "rid bind buf for %s", t->table);
    }
}
// Binds the record-id columns as the parameters from `first` on; an update with 3 value columns
// passes 4. The number is limited to 16, one indicator in rid_inds for each. The values follow
// later through sb_fill_rid_params, which must go through the columns in the same order.
bool sb_bld_rid_cnv(sbid* t, rs_stmt* st, uint16_t first) {
    ensure_rid_bufs(t);
    uint16_t i = 0;
    for (sb_fld_map* r = t->rid_map; r != nullptr && i < 16; r = r->rid_next, ++i)
        if (!bind_value(st, static_cast<uint16_t>(first + i), r, t->rid_rec, t->rid_bind, &t->rid_inds[i]))
            return false;
    return true;
}
// False for a record id the driver refuses (a NUL inside a text).
bool sb_fill_rid_params(sbid* t, rs_stmt* st, const sbrid* rid) {
    // Spreads the id over a record image first, so that the same routines that read a field from a
    // record can produce the parameters.
    ensure_rid_bufs(t);
    rid_to_rec(t, rid->bytes, t->rid_rec);
    uint16_t i = 0;
    for (sb_fld_map* r = t->rid_map; r != nullptr && i < 16; r = r->rid_next, ++i) {
        if (r->bind_off == 0xFFFFFFFF) {
            sb_ind si;
            // No null record is passed on, so a binary or logic column of the id is compared by
            // its value and not taken for NULL.
            set_null_ind(t, r, t->rid_rec, nullptr, &si);
            t->rid_inds[i] = si.len;
        } else {
            char* out = reinterpret_cast<char*>(t->rid_bind + r->bind_off);
            out[0] = '\0';
            const sb_ind* si = sb_fld_value(t, out, r->bind_len, st, r, t->rid_rec, r->offset, nullptr, 0, 1, 0, -1);
            if (si == nullptr)
                return false;
            t->rid_inds[i] = si->len;
        }
    }
    // The values sent, for the SQL log (the statement holds markers).
    if (tracing(SBT_VALUES)) {
        std::string shown;
        for (sb_fld_map* r = t->rid_map; r != nullptr; r = r->rid_next) {
            shown += " " + logged_value(t, r, t->rid_rec, r->offset, 0, -1);
        }
        sb_trace(SBT_VALUES, "%p - record id =%s\n", static_cast<void*>(st), shown.c_str());
    }
    return true;
}

}  // namespace

// " where ( c1 = ? and c2 = ? )": the condition that names the row of a
// record id, its markers numbered from first (the record-id columns'
// values, bound by sb_bld_rid_cnv and sb_fill_rid_params), or the
// server's row id for a record id of kind 3.
bool sb_bld_rid_where(sbid* t, uint32_t kind, uint16_t first) {
    char m[48];
    if (kind == RID_ROW) {
        bind_marker(t, m, sizeof m, "rowid", first);
        return cmd_append(" where ( rowid = %s )", m);
    }
    // Without record-id columns there is no condition to write. The failure keeps the callers from
    // sending an update or delete that would reach the complete table.
    if (t->rid_map == nullptr)
        return false;
    // Markers are numbered on from the caller's last one. With first = 4 and two columns in style
    // 1 the text is " where ( c1 = :4 and c2 = :5 )".
    uint16_t n = first;
    bool any = false;
    for (sb_fld_map* r = t->rid_map; r != nullptr; r = r->rid_next, ++n) {
        bind_marker(t, m, sizeof m, r->col_name, n);
        if (!cmd_append(any ? " and %s = %s" : " where ( %s = %s", r->col_name, m))
            return false;
        any = true;
    }
    return cmd_append(" )");
}

namespace {

// The column list of a select: the listed columns and the record-id
// columns the list does not name, or "*".
// A table whose rows are named by the server's row id has its names
// qualified by the table's qualifier.
bool sb_bld_col_list(sbid* t, const uint8_t* list) {
    // Must name the columns in the order in which bind_buffer numbers them. The qualifier is
    // needed for tables with server row ids because sb_bld_select adds the row-id column behind
    // this list.
    const bool qualify = t->rowid != 0;
    if (list_empty(list))
        return qualify ? cmd_append("%s.*", t->qualifier) : cmd_append("*");
    bool any = false;
    for (sb_fld_map* e : list_entries(t, list, true)) {
        if (e->col_no == SB_PAD_COL)
            continue;
        if (!(qualify ? cmd_append(any ? ",%s.%s" : "%s.%s", t->qualifier, e->col_name)
                      : cmd_append(any ? ",%s" : "%s", e->col_name)))
            return false;
        any = true;
    }
    return true;
}
}  // namespace

bool sb_bld_returning(sbid* t, uint16_t n) {
    // For a table with server row ids the insert also asks for the id of the new row, as an output
    // parameter numbered behind the last value. Other tables need nothing here, and that counts as
    // success.
    if (t->rowid == 0 || t->rid_map == nullptr)
        return true;
    const char* col = t->rid_map->col_name;
    switch (t->marker_style) {
    case 1: return cmd_append(" returning %s into :%d", col, n);
    case 2: return cmd_append(" returning %s into :a%d", col, n);
    default: return cmd_append(" returning %s into ?", col);
    }
}

// The wait is given in seconds and the server wants milliseconds: 5 becomes "set lock_timeout
// 5000". The value is widened before the multiplication, since large waits would not fit 32 bits.
// All bits set means no limit, which the server writes as -1.
void sb_lock_timeout_text(char* out, std::size_t room, uint32_t wait) {
    if (wait == 0xFFFFFFFF)
        std::snprintf(out, room, "set lock_timeout -1");
    else
        std::snprintf(out, room, "set lock_timeout %lld", static_cast<long long>(wait) * 1000);
}

// The select part of a query.  A server that keeps its own row locks
// (Microsoft SQL Server) is first told how long a select that holds rows
// may wait for them; a select there that holds nothing reads uncommitted
// rows when the FMS group asks for dirty reads.
bool sb_bld_select(sbid* t, const uint8_t* list, rs_stmt* st, bool hold, uint32_t wait) {
    // Starts the command buffer anew, so nothing another statement still needs may be in it. The
    // text ends after the table name, and the caller adds the conditions and the order.
    sb_g.cmd[0] = '\0';
    if (t->server_type == 3 && hold && st != nullptr) {
        char text[48];
        sb_lock_timeout_text(text, sizeof text, wait);
        // A failed time-out setting does not stop the read; the select is built all the same. The
        // cursor is closed so that the statement is free for the select itself.
        if (!rs_exec_plain(st, text))
            rs_xlate_stat(nullptr, nullptr, st);
        rs_close_cursor(st);
    }
    if (!cmd_append("select ") || !sb_bld_col_list(t, list))
        return false;
    if (t->rowid != 0 && t->rid_map != nullptr && !cmd_append(", %s", t->rid_map->col_name))
        return false;
    if (!cmd_append(" from %s", t->table))
        return false;
    if (t->server_type == 3 && !hold && t->dirty_read == '1')
        return cmd_append(" (READUNCOMMITTED) ");
    return true;
}

namespace {
// " order by c1, c2 desc " of a key.
bool sb_bld_order_by(sbid* t, const kdb* k) {
    // Without a key the rows come in whatever order the server chooses, and a single blank ends
    // the text. With one, the order is needed for more than appearance: the queries of a chase fit
    // together only if each returns its rows in key order.
    if (k == nullptr || k->seg_count == 0)
        return cmd_append(" ");
    bool any = false;
    for (uint8_t i = 0; i < k->seg_count; ++i) {
        sb_fld_map* e = sb_find_fld_map(t, k->segs[i].offset);
        if (e == nullptr)
            continue;
        if (!cmd_append(any ? ", %s%s" : " order by %s%s", e->col_name, seg_desc(k, k->segs[i]) ? " desc" : ""))
            return false;
        any = true;
        if (e->elem_type == 7)
            ++i;  // the field covers the next segment too
    }
    return cmd_append(" ");
}

// ---- The chase: the queries of a key range laid end to end. ----
//
// A positioning request becomes a short list of where clauses whose rows,
// each in key order, follow one another in key order.  For a start value
// (s1 .. sk) and an end value (e1 .. em) with p equal leading segments:
//   start side, from the last segment back: s1..s(i-1) equal, c(i) after s(i)
//     (at or after for the last segment unless the request asked "after");
//   the middle: the common prefix equal, c(p+1) between s(p+1) and e(p+1);
//   end side, onwards: e1..e(j-1) equal, c(j) before e(j) (up to and
//     including for the last segment unless the end is exclusive).
// An exact request is one query of equal segments.  A descending segment
// swaps "<" and ">".
//
// Every segment value is a bound parameter: a query's text holds only
// column names, operators and markers, so that the texts of a request
// repeat from read to read and each is prepared once (rs_prep_stmt keeps
// them), and no value is ever read as SQL.

// One value of a condition: the field-map entry and the value in the form
// the entry's buffer takes (the raw form of sb_fld_value, or the field's
// own bytes for an entry bound straight to the record) with its length;
// NULL when the value stands for none.  `shown` is its quoted text form,
// kept for the SQL log only while the log traces the chase.
struct chase_val {
    // The entry tells rs_bind_col the type of the parameter. nxt_query binds the addresses of
    // `ind` and `bytes`, so a chase_val has to stay where it is while its query is in use.
    sb_fld_map* e = nullptr;
    std::string bytes;
    int64_t ind = 0;
    bool is_null = false;
    std::string shown;
};
struct chase_seg {
    std::string col;
    chase_val v;
    bool desc = false;
};
bool same_value(const chase_seg& a, const chase_seg& b) {
    // Two values that stand for NULL are equal whatever else they hold; otherwise the bytes
    // decide.
    return a.v.is_null == b.v.is_null && (a.v.is_null || a.v.bytes == b.v.bytes);
}
// One condition of a query: a segment and its operator (for an ascending
// segment).
struct chase_cond {
    // Points into the `st` or `en` vector of the chase block and does not own the segment.
    const chase_seg* s;
    const char* op;
};
// One query of the chase: its where clause and the values of its markers
// in order.
struct chase_query {
    std::string where;
    // Pointers to values in the block's `st` and `en`, in the order of the markers. Conditions
    // that test for NULL have no marker and so no place here.
    std::vector<chase_val*> params;
};
// The chase block of a stream: the segment values of the request and the
// queries still to run.
struct chase_blk {
    // Both vectors must be complete before chase_store runs, because the queries point into them
    // and growth would move the elements.
    std::vector<chase_seg> st, en;
    std::vector<chase_query> q;
    std::size_t next = 0;
};

// Start kinds are 1 exact, 2 at or after, 3 after; end kind 5 excludes the end value and other
// kinds include it. Example: from (A,5) to (C,3), both included, no segment is shared, and the
// queries are c1 = A and c2 >= 5; then c1 > A and c1 < C; then c1 = C and c2 <= 3. From (A,5) to
// (A,9) one query is enough: c1 = A and c2 >= 5 and c2 <= 9.
std::vector<std::vector<chase_cond>> chase_queries(const std::vector<chase_seg>& st, int start_kind,
                                                   const std::vector<chase_seg>& en, int end_kind) {
    std::vector<std::vector<chase_cond>> q;
    if (start_kind == 1) {
        std::vector<chase_cond> c;
        for (const chase_seg& s : st)
            c.push_back({&s, "="});
        q.push_back(c);
        return q;
    }
    const std::size_t k = st.size(), m = en.size();
    // Counts the leading segments that start and end have in common. They are fixed in every
    // query, so the range is split only from the first difference on.
    std::size_t p = 0;
    while (p < k && p < m && same_value(st[p], en[p]))
        ++p;
    std::vector<chase_cond> prefix;
    for (std::size_t i = 0; i < p; ++i)
        prefix.push_back({&st[i], "="});
    const char* last_start = start_kind == 3 ? ">" : ">=";
    const char* last_end = end_kind == 5 ? "<" : "<=";
    // Start side, deepest segment first.
    for (std::size_t i = k; i > p + 1; --i) {
        // Rows that share more segments with the start value come earlier in key order, so the
        // query with the most equal segments is the first one.
        std::vector<chase_cond> c = prefix;
        for (std::size_t j = p; j + 1 < i; ++j)
            c.push_back({&st[j], "="});
        c.push_back({&st[i - 1], i == k ? last_start : ">"});
        q.push_back(c);
    }
    // The middle.
    {
        // If neither side has a segment left here the query consists of the common prefix alone,
        // and for a request without start and end it has no condition at all and reads the
        // complete table.
        std::vector<chase_cond> c = prefix;
        if (p < k)
            c.push_back({&st[p], p + 1 == k ? last_start : ">"});
        if (p < m)
            c.push_back({&en[p], p + 1 == m ? last_end : "<"});
        if (p < k && p + 1 == k && p < m && p + 1 == m && start_kind == 2 && end_kind == 4 &&
            same_value(st[p], en[p]))
            c.pop_back();
        q.push_back(c);
    }
    // End side.
    for (std::size_t j = p + 2; j <= m; ++j) {
        // The mirror image of the start side: each query fixes one more segment of the end value
        // than the one before, which leads up to the end in key order.
        std::vector<chase_cond> c = prefix;
        for (std::size_t i = p; i + 1 < j; ++i)
            c.push_back({&en[i], "="});
        c.push_back({&en[j - 1], j == m ? last_end : "<"});
        q.push_back(c);
    }
    return q;
}

// The where clause of a list of conditions, " where (c1 = ? and c2 >= ?) ",
// with the values of its markers.  A value that stands for NULL is tested
// as such when the condition is written: equal is IS NULL, before or after
// is IS NOT NULL, and at or after (up to) holds for every row.
chase_query chase_where(const sbid* t, const std::vector<chase_cond>& conds) {
    chase_query q;
    for (const chase_cond& c : conds) {
        std::string op = c.op;
        // Only the first character is exchanged, so ">=" turns into "<=" and keeps its equal sign.
        if (c.s->desc && op[0] != '=')
            op[0] = op[0] == '<' ? '>' : '<';
        std::string x;
        if (c.s->v.is_null) {
            x = op == "=" ? c.s->col + " IS NULL" : op.size() == 1 ? c.s->col + " IS NOT NULL" : "1 = 1";
        } else {
            char m[48];
            // The number comes from the parameters gathered so far, not from the position of the
            // condition, because conditions on NULL take no marker. nxt_query binds with the same
            // numbering.
            bind_marker(t, m, sizeof m, c.s->col.c_str(), static_cast<uint16_t>(q.params.size() + 1));
            x = c.s->col + " " + op + " " + m;
            q.params.push_back(const_cast<chase_val*>(&c.s->v));
        }
        q.where += (q.where.empty() ? " where (" : " and ") + x;
    }
    if (!q.where.empty())
        q.where += ") ";
    return q;
}

// The value of entry e in the record image rec as a condition's parameter:
// at most `partial` characters of an alpha value (0: all), the rest of the
// field filled with `fill` (-1: not filled).  False for a value the driver
// refuses (a NUL inside a text).
bool chase_value(sbid* t, sb_fld_map* e, const uint8_t* rec, uint16_t off, uint16_t partial, int fill,
                 chase_val* v) {
    v->e = e;
    const uint8_t* f = rec + off;
    // An entry without conversion is sent as the field's own bytes in full width; the others take
    // the raw text or structure that sb_fld_value makes.
    if (e->bind_off == 0xFFFFFFFF) {
        if (e->elem_type == ET_ALPHA && std::memchr(f, '\0', e->fld_len) != nullptr)
            return false;
        v->bytes.assign(reinterpret_cast<const char*>(f), e->fld_len);
        v->ind = e->elem_type == ET_ALPHA ? static_cast<int64_t>(std::max<std::size_t>(ut_buflen(f, e->fld_len), 1))
                                          : e->fld_len;
    } else {
        // Room for the whole field even when the entry's buffer is smaller, since a partial value
        // is filled up to the field's width.
        std::vector<char> out(std::max<std::size_t>(e->bind_len, e->fld_len + 1u) + 1, '\0');
        const sb_ind* si = sb_fld_value(t, out.data(), out.size(), nullptr, e, rec, off, nullptr, 0, 1, partial, fill);
        if (si == nullptr)
            return false;
        // Nulls are not allowed in the call above, so this comes from a date for which rs_fmt_date
        // reported that it has no value.
        v->is_null = si->is_null != 0;
        v->ind = v->is_null ? odbc::NULL_DATA : si->len;
        // Taken by length, because a date in structure form can contain zero bytes.
        v->bytes.assign(out.data(), v->is_null ? 0 : static_cast<std::size_t>(si->len));
    }
    if (tracing(SBT_CHASE))
        v->shown = v->is_null ? "NULL" : logged_value(t, e, rec, off, partial, fill);
    return true;
}

// The segments of a key value of n bytes, as column and value.
bool chase_segs(sbid* t, const kdb* k, const uint8_t* value, bool packed, uint16_t n, bool end_side,
                std::vector<chase_seg>* out) {
    // The key value is laid into a record image at the fields' offsets, so that each segment can
    // be read like a field of a record. Bytes the key value does not cover keep the null record's
    // content.
    std::vector<uint8_t> rec(t->phys->rec_len);
    if (t->null_rec != nullptr)
        std::memcpy(rec.data(), t->null_rec, rec.size());
    uint16_t covered = 0;
    for (uint8_t i = 0; i < k->seg_count && covered < n; ++i) {
        const sdb& s = k->segs[i];
        sb_fld_map* e = sb_find_fld_map(t, s.offset);
        if (e == nullptr)
            return false;
        uint16_t len = s.length;
        // A column of type 7 takes the next segment along, so that both are sent as one value and
        // the loop does not look for a second column.
        if (e->elem_type == 7 && i + 1 < k->seg_count)
            len = static_cast<uint16_t>(len + k->segs[++i].length);
        // The last segment may be given in part. With segments of 3 and 8 bytes and a key value of
        // 5, the first takes 3 bytes and the second 2, which makes `partial` 2 for the second and
        // 0 for the first.
        const uint16_t take = static_cast<uint16_t>(std::min<int>(len, n - covered));
        if (s.offset + take > rec.size())
            return false;
        // An explicit key has its segments packed together and is read by the bytes covered so
        // far; a record holds each segment at its own offset.
        std::memcpy(rec.data() + s.offset, packed ? value + covered : value + s.offset, take);
        const uint16_t partial = take < len ? take : 0;
        // A partial value covers every value beginning with it: the bare
        // prefix is the low side of them, the prefix filled with 255 the
        // high side (the end of an ascending segment, the start of a
        // descending one).
        const bool desc = seg_desc(k, s);
        const int fill = partial != 0 && end_side != desc ? 255 : -1;
        chase_seg c;
        c.col = e->col_name;
        c.desc = desc;
        if (!chase_value(t, e, rec.data(), s.offset, partial, fill, &c.v))
            return false;
        out->push_back(std::move(c));
        covered = static_cast<uint16_t>(covered + len);
    }
    return true;
}

// The length of a complete value of the key, against which sb_chase_query measures whether a
// request gives only a part.
uint16_t key_bytes(const kdb* k) {
    uint32_t n = 0;
    for (uint8_t i = 0; i < k->seg_count; ++i)
        n += k->segs[i].length;
    return static_cast<uint16_t>(n);
}

void free_chase(sbstrm* b) {
    // The block holds the values that the stream's statement has bound, so the cursor should be
    // closed before this, as sb_start_op does.
    delete static_cast<chase_blk*>(b->chase);
    b->chase = nullptr;
}

// Keeps the where clauses of a chase in its block.
void chase_store(chase_blk* c, const sbid* t, int start_kind, int end_kind) {
    // Must be the last step in building a block: the queries keep pointers into the segment
    // vectors.
    for (const std::vector<chase_cond>& conds : chase_queries(c->st, start_kind, c->en, end_kind))
        c->q.push_back(chase_where(t, conds));
}

// The where clauses of a positioning request, stored in the stream's
// chase block; false when the request cannot be expressed.  A request by
// record id is an exact request on the first key with the record id as
// its value.
bool sb_chase_query(arb* a, sbstrm* b, sbid* t, const kdb* k) {
    free_chase(b);
    auto* c = new chase_blk;
    b->chase = c;
    auto failed = [&]() {
        free_chase(b);
        return false;
    };
    int start_kind = 2;
    if (a->flags & AF_BY_RECID) {
        k = key_of(t->phys, 255);
        if (k == nullptr || !chase_segs(t, k, b->cur->bytes, true, t->rid_len, false, &c->st))
            return failed();
        chase_store(c, t, 1, 4);
        return true;
    }
    if (!(a->flags & AF_FIRST) && k != nullptr) {
        // Exact goes before "after" when both flags are set. Without either flag, reading begins
        // at the value itself.
        start_kind = (a->flags & AF_EXACT) ? 1 : (a->flags & AF_AFTER) ? 3 : 2;
        const uint16_t full = key_bytes(k);
        uint16_t n = full;
        const uint8_t* value = a->rec;
        bool packed = false;
        if (a->flags & AF_EXPLICIT_KEY) {
            value = a->key;
            packed = true;
            // A key length of 0, or one beyond the key, means the complete key.
            n = a->key_len == 0 || a->key_len > full ? full : a->key_len;
        } else if (a->key_end != nullptr && a->rec != nullptr) {
            const fm_pkb* runs = fm_key_runs(t->phys, a->key_no);
            // The caller marked the end of the given part with an address in its record; this
            // turns the address into the number of key bytes in front of it.
            if (runs != nullptr)
                n = fm_seg_offset(a->rec, a->key_end, runs->count, runs->runs);
        }
        if (value == nullptr || !chase_segs(t, k, value, packed, n, false, &c->st))
            return failed();
        // An exact request on part of the key finds the rows that begin
        // with it, as on the native files: at or after the part, up to the
        // part filled high.
        if (start_kind == 1 && n < full) {
            // The same part serves as start and end. For "AB" in a column of 8 characters the
            // range runs from AB to AB followed by bytes of 255. If the part ends exactly at a
            // segment, both sides are equal and chase_queries makes a plain equality of it.
            if (!chase_segs(t, k, value, packed, n, true, &c->en))
                return failed();
            chase_store(c, t, 2, 1);
            return true;
        }
    }
    // The end of the request's range bounds the queries too, so that the
    // server stops where the file manager would.
    int end_kind = 4;
    // Not for an exact request, which bounds itself. The environment setting read in sb_init can
    // switch this off.
    if (sb_g.end_constraints && start_kind != 1 && k != nullptr) {
        const uint8_t* end = nullptr;
        uint16_t end_len = 0;
        uint8_t kind = 4;
        if (fm_range_end(a, &end, &end_len, &kind)) {
            if (!chase_segs(t, k, end, true, std::min(end_len, key_bytes(k)), true, &c->en))
                return failed();
            end_kind = kind;
        }
    }
    chase_store(c, t, start_kind, end_kind);
    return true;
}

// Builds and executes the chase's next query on the stream's statement:
// prepared (or found prepared) for its text, its values bound.
bool nxt_query(arb* a, sbstrm* b, sbid* t, const kdb* k, uint32_t* status) {
    // Takes the next query off the list. A false result with the status still 0 is what
    // sb_rdnxt_op reads as the end of the range, while sb_start_op turns it into a system error,
    // since a fresh chase has at least one query.
    auto* c = static_cast<chase_blk*>(b->chase);
    if (c == nullptr || c->next >= c->q.size())
        return false;
    // Moved on before the query runs, so a query that fails or finds no rows is not started a
    // second time.
    chase_query& q = c->q[c->next++];
    // The table's select hint follows the select part of a query without
    // conditions (a hint there may itself hold a clause the conditions
    // would not fit behind).
    if (!sb_bld_select(t, a->fld_map, b->stmt, (a->flags & AF_HOLD) != 0, a->lock_wait) ||
        (q.where.empty() && t->select_hint != nullptr && !cmd_append(" %s", t->select_hint)) ||
        !cmd_append("%s", q.where.c_str()) || !sb_bld_order_by(t, k))
        return false;
    if (tracing(SBT_CHASE)) {
        std::string values;
        for (const chase_val* v : q.params)
            values += (values.empty() ? " with values (" : ", ") + v->shown;
        if (!values.empty())
            values += ")";
        sb_trace(SBT_CHASE, "%p - nxt_query executing %s%s\n", static_cast<void*>(a), sb_g.cmd, values.c_str());
    }
    sb_log(1, "declaring cursor");
    rs_cursor_ok(b->stmt);
    bool ok = rs_prep_stmt(b->stmt, sb_g.cmd) != 0;
    if (!ok)
        *status = rs_xlate_stat(nullptr, nullptr, b->stmt);
    for (std::size_t i = 0; ok && i < q.params.size(); ++i) {
        chase_val* v = q.params[i];
        // Binds the addresses of the value and its indicator inside the chase block; they have to
        // stay valid until the cursor is closed.
        if (!rs_bind_col(b->stmt, static_cast<uint16_t>(i + 1), v->e, &v->ind, v->bytes.data(),
                         static_cast<uint32_t>(v->bytes.size()))) {
            *status = FM_ST_SYSTEM;
            ok = false;
        }
    }
    ok = ok && exec_retry(b->stmt, "exec(select)", status);
    sb_log(0, "declared cursor for %s\n", t->table);
    // Says whether the stream has an open cursor. sb_rdnxt_op refuses to fetch without it, and
    // close_cursor has nothing to do.
    b->flag = ok ? 1 : 0;
    return ok;
}

void close_cursor(sbstrm* b) {
    if (b->stmt != nullptr && b->flag) {
        sb_trace(SBT_CURSOR, "dropping cursor_%u\n", b->no);
        rs_close_cursor(b->stmt);
        // Forgets the bound record, so that the next bind_buffer defines the columns again; the
        // next query may select others.
        rs_set_stmt_record(b->stmt, nullptr);
    }
    b->flag = 0;
}

// ---- Proxy records. ----

bool sb_open_proxy(sbid* t) {
    // Makes the table's proxy file on first use. A row is locked by holding a record in this file
    // that carries the row's id. With no_proxy set nothing is created, and the locking routines
    // report success at once.
    if (t->no_proxy || t->proxy != nullptr)
        return true;
    if (ut_buflen(t->proxy_db, 3) == 0) {
        os_report(MODULE, __LINE__, "You Must Provide A Proxy Database For This File");
        return false;
    }
    static fdb f;
    static kdb k;
    static sdb s;
    s = sdb{};
    s.offset = 4;
    // A proxy record is the process id in 4 bytes, then the key. With an id of 10 bytes the record
    // has 17 bytes, the key covers bytes 4 to 14, and the row's id stands from byte 5 on, where
    // sb_lock_rid puts it.
    s.length = static_cast<uint16_t>(t->rid_len + 1);
    INIT_KDB(&k, 0, '+', 0, &s, 1);
    INIT_FDB(&f, FDB_KIND_DISK, static_cast<uint16_t>(t->rid_len + 7), 0, &k, 1);
    auto field = [&](std::size_t off, std::size_t n) { return std::string(reinterpret_cast<const char*>(t->ident + off), n); };
    const std::string db(t->proxy_db, 3);
    INIT_FILE_ID(&f, db.c_str(), field(fdb_rec::ap, 3).c_str(), field(fdb_rec::ver, 2).c_str(),
                 field(fdb_rec::name, 8).c_str(), 1);
    if (!FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_OPTIONAL | OF_KEEP_OPEN, 15, 15)) {
        checkstat(f.status, "can't create proxy", MODULE, __LINE__);
        return false;
    }
    t->proxy = f.req;
    return true;
}

bool sb_attach_proxy(sbid* t, sbstrm* b) {
    // Each stream has its own proxy record and its own request on the shared file, because a hold
    // belongs to a request and two streams may lock different rows.
    if (t->no_proxy || b->proxy != nullptr)
        return true;
    if (!sb_open_proxy(t))
        return false;
    const std::size_t n = t->rid_len + 7u;
    b->proxy_rec = static_cast<uint8_t*>(pool_alloc(mm_gen_pool(), n));
    std::memset(b->proxy_rec, 0, n);
    mm_label(b->proxy_rec, "proxy record for %s", t->table);
    put_u32(b->proxy_rec, 0, static_cast<uint32_t>(sb_g.pid));
    fm_attach_desc d;
    b->proxy = FM_ATTACH(t->proxy, &d, com->sess_scope);
    if (b->proxy == nullptr) {
        checkstat(t->proxy->status, "can't attach proxy", MODULE, __LINE__);
        return false;
    }
    return true;
}

// Takes the lock named by the stream's proxy record.
int sb_steal_lock(arb* a, sbstrm* b, sbid* t) {
    if (t->no_proxy)
        return 1;
    // Looks for another stream of this process that has the same row locked. The file manager
    // would otherwise make this stream wait for its own process.
    for (sbstrm* o = t->strms; o != nullptr; o = o->next) {
        if (o == b || (o->hold->kind != HOLD_KEY && o->hold->kind != HOLD_RID) || o->proxy_rec == nullptr ||
            std::memcmp(o->proxy_rec + 5, b->proxy_rec + 5, t->rid_len) != 0)
            continue;
        sb_trace(SBT_STEAL, "%p - trying to steal lock from %p for %p\n", static_cast<void*>(b), static_cast<void*>(o),
                 static_cast<void*>(a));
        if (a->flags & AF_NO_STEAL) {
            sb_trace(SBT_STEAL, "%p - oops, supposed to honor holds - failing\n", static_cast<void*>(b));
            return static_cast<int>(fail(a, FM_ST_HELD));
        }
        // The proxy record is handed over as it is: this stream's lock loop
        // below finds it written by this process and held by it.
        fm_release(o->proxy);
        // The other stream loses its lock but remembers the row, so its next update first goes
        // through sb_recover_lock and fails if the row has changed since.
        o->hold->kind = o->hold->kind == HOLD_KEY ? HOLD_KEY_KEPT : HOLD_RID_KEPT;
        break;
    }
    const std::size_t n = t->rid_len + 7u;
    std::vector<uint8_t> back(n);
    arb* p = b->proxy;
    // A lock is won when this process's record is in the file and held. Writing and holding are
    // two steps, and another process can come between them, so each unexpected outcome goes round
    // again until the record is held or the wait has failed.
    for (;;) {
        put_u32(b->proxy_rec, 0, static_cast<uint32_t>(sb_g.pid));
        p->rec = b->proxy_rec;
        p->flags = 0;
        p->fld_map = nullptr;
        if (!fm_write(p)) {
            // Written before: held by another process, or left behind.
            std::memcpy(back.data(), b->proxy_rec, n);
            p->rec = back.data();
            p->key_no = 0;
            p->flags = AF_HOLD | AF_EXACT;
            p->lock_wait = a->lock_wait;
            if (fm_read(p)) {
                // The owner is told by the process id in the first 4 bytes. If the record could be
                // held but belongs to another process, that process no longer holds it, so the
                // record was left behind: it is deleted and the write tried again.
                if (get_u32(back.data(), 0) == static_cast<uint32_t>(sb_g.pid))
                    return 1;  // this process's own proxy record, taken over
                p->rec = back.data();
                p->flags = 0;
                fm_del(p);
                continue;
            }
            const uint32_t s = p->status;
            // The record vanished between the failed write and the read, so the next write may
            // succeed.
            if (s == FM_ST_NO_KEY || s == FM_ST_SYSTEM)
                continue;
            if (s == FM_ST_HELD || s == FM_ST_LOCKED || s == 200660)
                return static_cast<int>(fail(a, s));
            return static_cast<int>(fail(a, FM_ST_SYSTEM));
        }
        // The record is read back into a copy, so that the stream's own proxy record keeps its
        // process id whatever the file returns.
        std::memcpy(back.data(), b->proxy_rec, n);
        p->rec = back.data();
        p->key_no = 0;
        p->flags = AF_HOLD | AF_EXACT;
        p->lock_wait = a->lock_wait;
        if (fm_read(p)) {
            if (get_u32(back.data(), 0) == static_cast<uint32_t>(sb_g.pid))
                return 1;
            p->flags = 0;
            if (!fm_del(p))
                checkstat(p->status, "can't delete lock1", MODULE, __LINE__);
            continue;
        }
        if (p->status == 200660)
            return static_cast<int>(fail(a, 200660));
        // Another process deleted or took the record just after it was written; the competition
        // starts again.
        if (p->status == FM_ST_NO_KEY || p->status == FM_ST_LOCKED)
            continue;
        checkstat(p->status, "locking write ok, read failed", MODULE, __LINE__);
        return 0;
    }
}

int sb_lock_rid(arb* a, sbstrm* b, sbid* t, const uint8_t* rid) {
    if (t->no_proxy)
        return 1;
    if (!sb_attach_proxy(t, b))
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    // Must happen before sb_steal_lock, which compares and writes the id found in the proxy
    // record.
    std::memcpy(b->proxy_rec + 5, rid, t->rid_len);
    return sb_steal_lock(a, b, t);
}
int sb_lock_row(arb* a, sbstrm* b, sbid* t) {
    // One byte more than the id, so that the vector is not empty for an id of length 0.
    std::vector<uint8_t> rid(t->rid_len + 1u);
    sb_rid_from_rec(t, a->rec, rid.data());
    return sb_lock_rid(a, b, t, rid.data());
}

// After a commit or rollback the server's row locks are gone. Real holds become remembered ones,
// so that an update that follows first checks the row again in sb_recover_lock.
void sb_unhold_all() {
    for (sbid* t = sb_g.list; t != nullptr; t = t->next)
        for (sbstrm* b = t->strms; b != nullptr; b = b->next) {
            if (b->hold->kind == HOLD_KEY)
                b->hold->kind = HOLD_KEY_KEPT;
            else if (b->hold->kind == HOLD_RID)
                b->hold->kind = HOLD_RID_KEPT;
        }
}

// Only notes that a commit is due; phase 3 of sb_transact carries it out.
void handle_auto_commit() {
    if (sb_g.trans_mode == ' ') {
        sb_trace(SBT_TRANS, "handle_auto_commit - queueing commit request\n");
        sb_g.commit_pending = 1;
    }
}

int release_hold(arb* a, sbstrm* b) {
    sbid* t = b->table;
    const uint32_t h = b->hold->kind;
    // Remembered holds keep their kind: there is no lock to give back, and the row may still be
    // updated after a check.
    if (h != HOLD_KEY && h != HOLD_RID && h != HOLD_LOST)
        return 1;
    sb_timer(t, SBS_RELEASE, 1);
    if (t->no_proxy) {
        if (sb_g.trans_mode == ' ')
            sb_g.commit_pending = 1;
        // Cleared before the commit is requested, because the poll in sb_transact refuses as long
        // as a stream holds a row.
        b->hold->kind = HOLD_NONE;
        fm_commit(nullptr, 2);
        sb_timer(t, SBS_RELEASE, 0);
        return 1;
    }
    sb_trace(SBT_POS, "releasing %p, %p, %p - type %u\n", static_cast<void*>(a), static_cast<void*>(b),
             static_cast<void*>(b->proxy), h);
    // Deleting the proxy record is what unlocks the row for other processes. For a lost hold just
    // the request's hold on the proxy file is given up.
    if (b->proxy != nullptr && h != HOLD_LOST) {
        b->proxy->rec = b->proxy_rec;
        b->proxy->flags = 0;
        if (!fm_del(b->proxy))
            checkstat(b->proxy->status, "release - can't delete proxy", MODULE, __LINE__);
    } else if (b->proxy != nullptr) {
        fm_release(b->proxy);
    }
    b->hold->kind = HOLD_NONE;
    sb_timer(t, SBS_RELEASE, 0);
    return 1;
}

// ---- Reading by record id. ----

int sb_read_by_rid(arb* a, sbstrm* b, sbid* t, bool fetch) {
    // Reads the row named by the stream's current record id through one select that is prepared
    // for the table and shared by its streams. With `fetch` false the cursor is left open, with
    // its columns bound, for the caller to fetch from.
    sb_timer(t, SBS_READ_RID, 1);
    const int kind = (a->flags & AF_HOLD) ? (a->lock_wait != 0xFFFFFFFF ? RIDQ_HOLD_WAIT : RIDQ_HOLD) : RIDQ_PLAIN;
    auto done = [&](int r) {
        sb_timer(t, SBS_READ_RID, 0);
        return r;
    };
    if (b->cur->kind == RID_NONE || t->rid_map == nullptr)
        return done(static_cast<int>(fail(a, FM_ST_NO_KEY)));
    if (t->rid_stmt == nullptr) {
        t->rid_stmt = rs_alloc_stmt(t, __LINE__);
        if (t->rid_stmt == nullptr)
            return done(static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr))));
        t->rid_kind = RIDQ_STALE;
    }
    rs_stmt* st = t->rid_stmt;
    // Prepared again only if the kind of select or the field list differs from the last time;
    // otherwise a new set of parameter values is enough.
    if (t->rid_kind != kind || !same_list(t->rid_list, a->fld_map)) {
        replace_list(&t->rid_list, a->fld_map, "rid_map for %s", t->table);
        if (!sb_bld_select(t, a->fld_map, st, (a->flags & AF_HOLD) != 0, a->lock_wait) ||
            !sb_bld_rid_where(t, RID_KEY, 1))
            return done(0);
        rs_lock_cursor(st);
        if (!rs_prep_stmt(st, sb_g.cmd)) {
            rs_xlate_stat(a, nullptr, st);
            // A kind that no request has, so that the next read does not take the failed statement
            // for a usable one.
            t->rid_kind = -1;
            return done(0);
        }
        if (!sb_bld_rid_cnv(t, st, 1)) {
            t->rid_kind = -1;
            return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
        }
        t->rid_kind = kind;
    }
    if (!sb_fill_rid_params(t, st, b->cur))
        return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
    // A statement with an open cursor cannot run again, and the record address is cleared so that
    // bind_buffer below really binds for this request.
    rs_close_cursor(st);
    rs_set_stmt_record(st, nullptr);
    uint32_t status = 0;
    if (!exec_retry(st, "exec(rid)", &status))
        return done(static_cast<int>(fail(a, status)));
    if (!bind_buffer(t, a->rec, t->bind_buf, st, nullptr, a->fld_map))
        return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
    if (!fetch)
        return done(1);
    if (rs_fetch(st)) {
        sb_fetch_rec(st, t, a->rec, a->fld_map);
        rs_close_cursor(st);
        rs_set_stmt_record(st, nullptr);
        return done(1);
    }
    // The status is fetched before the cursor is closed, while the statement still has it.
    const uint32_t s = rs_xlate_stat(nullptr, nullptr, st);
    rs_close_cursor(st);
    rs_set_stmt_record(st, nullptr);
    b->hold->kind = HOLD_LOST;
    // A row that is not found is reported as a missing key, as in a read by key. The hold was
    // marked as lost just above, so that hold_ok refuses an update on it.
    return done(static_cast<int>(fail(a, s == FM_ST_NO_RECORD ? FM_ST_NO_KEY : s)));
}

// Re-reads a remembered row and compares it with the record kept when it
// was read; a changed or vanished row fails with 200570.
int sb_recover_lock(arb* a, sbstrm* b, sbid* t) {
    if (b->hold->kind != HOLD_KEY_KEPT && b->hold->kind != HOLD_RID_KEPT) {
        os_report(MODULE, __LINE__, "Invalid RID type");
        return 0;
    }
    const uint16_t n = t->phys->rec_len;
    std::vector<uint8_t> row(n);
    // The request is borrowed for the second read. Its record holds the new values the caller
    // wants to write, so the row goes into a buffer of its own, and record and flags are put back
    // before any result is returned.
    uint8_t* was = a->rec;
    const uint32_t flags = a->flags;
    b->cur->kind = RID_KEY;
    std::memcpy(b->cur->bytes, b->hold->bytes, t->rid_len);
    a->rec = row.data();
    a->flags = AF_HOLD;
    const int ok = sb_read_by_rid(a, b, t, true);
    a->rec = was;
    a->flags = flags;
    if (!ok)
        return 0;
    // Compares the row with the copy sb_set_hold kept. Without such a copy there is no proof that
    // the row is unchanged, and the update is refused as well.
    if (b->hold->saved == nullptr || std::memcmp(row.data(), b->hold->saved, std::min(n, b->hold->saved_len)) != 0)
        return static_cast<int>(fail(a, FM_ST_CHANGED));
    // The row is as it was read: lock it again.
    if (!sb_lock_rid(a, b, t, b->hold->bytes))
        return 0;
    b->hold->kind = HOLD_KEY;
    return 1;
}

// Whether an update or delete may go on: the row is locked, or was
// remembered and has not changed.
int hold_ok(arb* a, sbstrm* b, sbid* t) {
    const uint32_t h = b->hold->kind;
    // No hold at all, or a row that was lost. The four kinds between them are locked or
    // remembered.
    if (h < HOLD_KEY_KEPT || h > HOLD_RID)
        return static_cast<int>(fail(a, FM_ST_NOT_HELD));
    if (h == HOLD_KEY_KEPT || h == HOLD_RID_KEPT)
        return sb_recover_lock(a, b, t);
    return 1;
}

// ---- The vector operations. ----

int sb_start_op(arb* a, strm* s) {
    // Opens the first query of a request without returning a row; sb_rdnxt_op fetches from it. A
    // request by record id takes the first branch, and others go by key or from the beginning of
    // the file.
    sbid* t = table_of(s);
    sbstrm* b = strm_of(s);
    if (t == nullptr || b == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    sb_timer(t, SBS_START, 1);
    auto done = [&](int r) {
        sb_timer(t, SBS_START, 0);
        return r;
    };
    if (a->flags & AF_BY_RECID) {
        sb_trace(SBT_POS, "%p - sb_start( ARB_REC_ID )\n", static_cast<void*>(a));
        // Copied when the id comes from a buffer of the caller. Otherwise it is already in place,
        // because set_cur_rid gave out this very address.
        if (a->rec_id_area != nullptr && a->rec_id_area != b->cur->bytes)
            std::memcpy(b->cur->bytes, a->rec_id_area, t->rid_len);
        b->cur->kind = RID_KEY;
        // One query on the first key with the record id as its value; the
        // next read returns its row.
        close_cursor(b);
        if (b->stmt == nullptr)
            b->stmt = rs_alloc_stmt(t, __LINE__);
        if (b->stmt == nullptr)
            return done(static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr))));
        const kdb* k0 = key_of(t->phys, 255);
        if (!sb_chase_query(a, b, t, k0))
            return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
        uint32_t status = 0;
        if (!nxt_query(a, b, t, k0, &status))
            return done(static_cast<int>(fail(a, status != 0 ? status : FM_ST_SYSTEM)));
        return done(1);
    }
    if (b->stmt == nullptr) {
        b->stmt = rs_alloc_stmt(t, __LINE__);
        if (b->stmt == nullptr)
            return done(static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr))));
    }
    sb_trace(SBT_POS, "%p - sb_start()\n", static_cast<void*>(a));
    // Closed before sb_chase_query, which deletes the old chase block together with the values the
    // cursor's statement has bound.
    close_cursor(b);
    const kdb* k = (a->flags & AF_FIRST) && a->key_no == 255 ? key_of(t->phys, 255) : key_of(t->phys, a->key_no);
    const int slot = (a->flags & AF_FIRST) ? SBS_START_NOKEY : a->key_no == 0 ? SBS_START_KEY0 : SBS_START_KEY;
    sb_timer(t, slot, 1);
    if (!sb_chase_query(a, b, t, k)) {
        sb_timer(t, slot, 0);
        return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
    }
    uint32_t status = 0;
    const bool ok = nxt_query(a, b, t, k, &status);
    // The position is now before the first row, and no row is current until one has been fetched.
    b->cur->kind = RID_NONE;
    sb_timer(t, slot, 0);
    if (!ok)
        return done(static_cast<int>(fail(a, status != 0 ? status : FM_ST_SYSTEM)));
    return done(1);
}

int sb_rdnxt_op(arb* a, strm* s) {
    // Returns the next row of the range and, when asked to hold, locks it. The loop goes round
    // when a held row has vanished, when a cancelled fetch is repeated, and when one query of the
    // chase is finished and the next one takes over.
    sbid* t = table_of(s);
    sbstrm* b = strm_of(s);
    if (t == nullptr || b == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    sb_trace(SBT_POS, "%p - sb_rdnxt()\n", static_cast<void*>(a));
    sb_timer(t, SBS_RDNXT, 1);
    auto done = [&](int r) {
        sb_timer(t, SBS_RDNXT, 0);
        return r;
    };
    // Moving on gives up the lock on the row read before, so a stream holds at most one row.
    release_hold(a, b);
    if (b->stmt == nullptr || !b->flag)
        return done(static_cast<int>(fail(a, FM_ST_NO_RECORD)));
    const kdb* k = key_of(t->phys, a->key_no);
    uint32_t last = FM_ST_NO_RECORD;
    int tries = 0;
    for (;;) {
        uint8_t* rec = a->rec;
        if (!bind_buffer(t, rec, t->bind_buf, b->stmt, nullptr, a->fld_map))
            return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
        sb_trace(SBT_CURSOR, "%p - fetch cursor_%u\n", static_cast<void*>(a), b->no);
        sb_log(1, "fetching from %s", t->table);
        if (rs_fetch(b->stmt)) {
            sb_log(0, "fetched from %s\n", t->table);
            sb_fetch_rec(b->stmt, t, rec, a->fld_map);
            // Taken from the record just fetched. The second read under the lock looks for the row
            // by this id.
            set_cur_rid(t, a, b, RID_KEY, rec);
            if (!(a->flags & AF_HOLD)) {
                b->hold->kind = HOLD_NONE;
                return done(1);
            }
            if (!sb_lock_row(a, b, t)) {
                b->hold->kind = HOLD_NONE;
                return done(0);
            }
            // Read the row again under the lock: another process may have
            // changed or deleted it since the cursor saw it.
            rs_stmt* keep = b->stmt;
            const uint32_t flags = a->flags;
            const int ok = sb_read_by_rid(a, b, t, true);
            a->flags = flags;
            b->stmt = keep;
            if (!ok) {
                const uint32_t st = a->status;
                b->hold->kind = HOLD_LOST;
                release_hold(a, b);
                // The row was deleted between the cursor's fetch and the lock. It is treated as if
                // it had not been there, and the next row follows; any other error ends the read.
                if (st == FM_ST_NO_KEY)
                    continue;
                return done(static_cast<int>(fail(a, st)));
            }
            sb_set_hold(a, b, HOLD_KEY, b->cur->bytes);
            return done(1);
        }
        const uint32_t st = rs_xlate_stat(nullptr, nullptr, b->stmt);
        sb_log(0, "fetched from %s\n", t->table);
        if (st == 104250 && tries++ < retries()) {
            sb_trace(SBT_RETRY, "!retry fetch(rdnxt)\n");
            continue;
        }
        last = st == FM_ST_NO_RECORD || st == FM_ST_NO_KEY ? FM_ST_NO_RECORD : st;
        close_cursor(b);
        uint32_t qs = 0;
        // The current query has no more rows, so the next one is opened and the loop fetches from
        // it. A query without rows is passed over in the same way, and the caller sees one
        // continuous range.
        if (nxt_query(a, b, t, k, &qs))
            continue;
        if (qs != 0)
            last = qs;
        sb_trace(SBT_CURSOR, "%p - failed - dropping cursor_%u\n", static_cast<void*>(a), b->no);
        return done(static_cast<int>(fail(a, last)));
    }
}

// A single read is a start and one fetch. Finding nothing is reported as a missing key, not as the
// end of the file, and the cursor is closed, so a read leaves nothing for sb_rdnxt_op to continue
// from. The hold on the row stays.
int sb_read_op(arb* a, strm* s) {
    sbid* t = table_of(s);
    sbstrm* b = strm_of(s);
    if (t == nullptr || b == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    sb_trace(SBT_POS, " - sb_read( %p or %p)\n", static_cast<void*>(t->rid_stmt), static_cast<void*>(b->stmt));
    sb_timer(t, SBS_READ, 1);
    release_hold(a, b);
    int r = sb_start_op(a, s);
    if (r)
        r = sb_rdnxt_op(a, s);
    if (!r && a->status == FM_ST_NO_RECORD)
        a->status = FM_ST_NO_KEY;
    close_cursor(b);
    sb_timer(t, SBS_READ, 0);
    return r;
}

int sb_write_op(arb* a, strm* s) {
    sbid* t = table_of(s);
    if (t == nullptr || a->rec == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    sbstrm* b = strm_of(s);
    // The insert statement belongs to the table and is built again only when the field list
    // changes. Usually this block is skipped, and just the values are renewed.
    if (t->ins_stmt == nullptr || !same_list(t->ins_list, a->fld_map)) {
        sb_timer(t, SBS_WRITE, 1);
        if (t->ins_stmt == nullptr)
            t->ins_stmt = rs_alloc_stmt(t, __LINE__);
        if (t->ins_stmt == nullptr)
            return static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr)));
        replace_list(&t->ins_list, a->fld_map, "write map for %s", t->table);
        const std::vector<sb_fld_map*> es = value_entries(t, a->fld_map);
        sb_g.cmd[0] = '\0';
        bool ok = cmd_append("insert into %s ", t->table);
        // Column names are written when the caller gave a list, since the values then cover only
        // some columns, or when the back end asks for them.
        if (ok && (rs_insert_cols(t, t->ins_stmt) || !list_empty(a->fld_map))) {
            for (std::size_t i = 0; ok && i < es.size(); ++i)
                ok = cmd_append(i == 0 ? " ( %s" : ", %s", es[i]->col_name);
            ok = ok && cmd_append(" ) ");
        }
        ok = ok && cmd_append("values ( ");
        for (std::size_t i = 0; ok && i < es.size(); ++i) {
            char m[48];
            bind_marker(t, m, sizeof m, es[i]->col_name, static_cast<uint16_t>(i + 1));
            ok = cmd_append(i == 0 ? "%s" : ", %s", m);
        }
        ok = ok && cmd_append(" )") && sb_bld_returning(t, static_cast<uint16_t>(es.size() + 1));
        if (!ok) {
            sb_timer(t, SBS_WRITE, 0);
            return static_cast<int>(fail(a, FM_ST_SYSTEM));
        }
        if (!rs_prep_stmt(t->ins_stmt, sb_g.cmd))
            rs_xlate_stat(nullptr, nullptr, t->ins_stmt);
        // The parameters of the new text are not bound yet; null differs from the caller's record,
        // so the loop below binds them.
        t->ins_rec = nullptr;
        sb_timer(t, SBS_WRITE, 0);
    }
    sb_timer(t, SBS_WRITE, 1);
    const std::vector<sb_fld_map*> es = value_entries(t, a->fld_map);
    // Bindings are addresses. The same record buffer as last time needs no new binding, and
    // another one does.
    if (t->ins_rec != a->rec) {
        for (std::size_t i = 0; i < es.size(); ++i)
            if (!bind_value(t->ins_stmt, static_cast<uint16_t>(i + 1), es[i], a->rec, t->bind_buf, &es[i]->ind)) {
                sb_timer(t, SBS_WRITE, 0);
                return static_cast<int>(fail(a, FM_ST_SYSTEM));
            }
        t->ins_rec = a->rec;
    }
    sb_trace(SBT_VALUES, "Inserting - values follow\n");
    for (sb_fld_map* e : es)
        if (!fill_value(t, t->ins_stmt, e, a->rec, t->bind_buf, &e->ind)) {
            sb_timer(t, SBS_WRITE, 0);
            return static_cast<int>(fail(a, FM_ST_SYSTEM));
        }
    uint32_t status = 0;
    const bool ok = exec_retry(t->ins_stmt, "write", &status);
    if (ok && b != nullptr)
        set_cur_rid(t, a, b, RID_KEY, a->rec);
    rs_write_hook(t, t->ins_stmt);
    if (!ok) {
        rs_col_errors(t, t->ins_stmt);
        // PostgreSQL refuses every later statement of a transaction in
        // which one failed: a failed insert in automatic-commit mode is
        // rolled back at once; otherwise the application decides.
        if (sb_g.trans_mode == ' ')
            rs_rollback(rs_connect_of(t->ins_stmt), nullptr);
    }
    handle_auto_commit();
    if (sb_g.trans_mode == ' ')
        fm_commit(nullptr, 2);
    sb_timer(t, SBS_WRITE, 0);
    return ok ? 1 : static_cast<int>(fail(a, status));
}

// Updates the row the stream holds. The order matters: first the hold is checked, which may read
// and lock the row again, then the values are sent, and the hold is released at the end whether
// the update succeeded or not.
int sb_rewrite_op(arb* a, strm* s) {
    sbid* t = table_of(s);
    sbstrm* b = strm_of(s);
    if (t == nullptr || b == nullptr || a->rec == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    sb_timer(t, SBS_REWRITE, 1);
    auto done = [&](int r) {
        sb_timer(t, SBS_REWRITE, 0);
        return r;
    };
    if (!hold_ok(a, b, t))
        return done(0);
    const std::vector<sb_fld_map*> es = value_entries(t, a->fld_map);
    if (t->upd_stmt == nullptr || !same_list(t->upd_list, a->fld_map)) {
        if (t->upd_stmt == nullptr)
            t->upd_stmt = rs_alloc_stmt(t, __LINE__);
        if (t->upd_stmt == nullptr)
            return done(static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr))));
        replace_list(&t->upd_list, a->fld_map, "upd map for %s", t->table);
        sb_g.cmd[0] = '\0';
        bool ok = cmd_append("update %s ", t->table);
        for (std::size_t i = 0; ok && i < es.size(); ++i) {
            char m[48];
            bind_marker(t, m, sizeof m, es[i]->col_name, static_cast<uint16_t>(i + 1));
            ok = cmd_append(i == 0 ? "set %s = %s" : ", %s = %s", es[i]->col_name, m);
        }
        // The record-id markers follow the values. With 3 columns the values are parameters 1 to
        // 3, and the id begins at 4; the binding below uses the same number.
        ok = ok && sb_bld_rid_where(t, RID_KEY, static_cast<uint16_t>(es.size() + 1));
        if (!ok)
            return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
        if (!rs_prep_stmt(t->upd_stmt, sb_g.cmd))
            return done(static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, t->upd_stmt))));
        t->upd_rec = nullptr;
        // These parameters point at the table's own buffers, not at the caller's record, so they
        // are bound once for each new text.
        if (!sb_bld_rid_cnv(t, t->upd_stmt, static_cast<uint16_t>(es.size() + 1)))
            return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
    }
    if (t->upd_rec != a->rec) {
        for (std::size_t i = 0; i < es.size(); ++i)
            if (!bind_value(t->upd_stmt, static_cast<uint16_t>(i + 1), es[i], a->rec, t->bind_buf, &es[i]->ind))
                return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
        t->upd_rec = a->rec;
    }
    sb_trace(SBT_VALUES, "Updating - new values follow\n");
    for (sb_fld_map* e : es)
        if (!fill_value(t, t->upd_stmt, e, a->rec, t->bind_buf, &e->ind))
            return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
    // The row is named by the id kept with the hold and not by the record, because the caller may
    // have changed key fields in the record.
    sbrid rid = *b->hold;
    if (!sb_fill_rid_params(t, t->upd_stmt, &rid))
        return done(static_cast<int>(fail(a, FM_ST_SYSTEM)));
    uint32_t status = 0;
    bool ok = exec_retry(t->upd_stmt, "rewrite", &status);
    // An update that changed no row failed: the row is gone.
    if (ok && rs_row_count(t->upd_stmt) == 0)
        ok = false;
    if (!ok) {
        rs_col_errors(t, t->upd_stmt);
        if (status != 0 && status != FM_ST_NO_RECORD && sb_g.trans_mode == ' ')
            rs_rollback(rs_connect_of(t->upd_stmt), nullptr);
    } else {
        // Taken from the new record, since the update may have changed the key.
        set_cur_rid(t, a, b, RID_KEY, a->rec);
    }
    handle_auto_commit();
    release_hold(a, b);
    // An update that ran but met no row is reported as a missing key.
    if (!ok)
        return done(static_cast<int>(fail(a, status != 0 && status != FM_ST_NO_RECORD ? status : FM_ST_NO_KEY)));
    return done(1);
}

int sb_delete_op(arb* a, strm* s) {
    sbid* t = table_of(s);
    sbstrm* b = strm_of(s);
    if (t == nullptr || b == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    if (!hold_ok(a, b, t))
        return 0;
    if (t->gen_stmt == nullptr)
        t->gen_stmt = rs_alloc_stmt(t, __LINE__);
    if (t->gen_stmt == nullptr)
        return static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr)));
    // Never a delete without its record-id condition: the held row names it.
    sbrid rid = *b->hold;
    // The delete uses a copy of the hold's id, so the hold block itself keeps its kind until
    // release_hold looks at it.
    rid.kind = RID_KEY;
    sb_g.cmd[0] = '\0';
    if (!cmd_append("delete from %s", t->table) || !sb_bld_rid_where(t, RID_KEY, 1))
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    // Makes the next read by record id prepare its select again.
    t->rid_kind = RIDQ_STALE;
    uint32_t status = 0;
    bool ok = rs_prep_stmt(t->gen_stmt, sb_g.cmd) != 0;
    if (!ok)
        status = rs_xlate_stat(nullptr, nullptr, t->gen_stmt);
    else if (!sb_bld_rid_cnv(t, t->gen_stmt, 1) || !sb_fill_rid_params(t, t->gen_stmt, &rid))
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    ok = ok && exec_retry(t->gen_stmt, "delete", &status);
    // The statement ran but met no row, so the row had already gone; this counts as a failure with
    // the status of a missing key.
    if (ok && rs_row_count(t->gen_stmt) == 0) {
        ok = false;
        status = FM_ST_NO_KEY;
    }
    if (!ok) {
        rs_col_errors(t, t->gen_stmt);
        if (status != FM_ST_NO_KEY && sb_g.trans_mode == ' ')
            rs_rollback(rs_connect_of(t->gen_stmt), nullptr);
    }
    handle_auto_commit();
    release_hold(a, b);
    return ok ? 1 : static_cast<int>(fail(a, status));
}

// Savepoint names by handle.
char savepoints[16][31];
}  // namespace

// Gives a savepoint name a handle from 1 to 16, and the same name gets the same handle again. 0
// means that the name is empty, longer than 30 characters or no identifier, or that the 16 places
// are taken; places are not given back.
uint32_t sb_savepoint_handle(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n == 0 || n > 30 || !sb_is_ident(name, n))
        return 0;
    for (uint32_t i = 0; i < 16; ++i)
        if (std::strcmp(savepoints[i], name) == 0)
            return i + 1;
    for (uint32_t i = 0; i < 16; ++i)
        if (savepoints[i][0] == '\0') {
            std::memcpy(savepoints[i], name, n + 1);
            return i + 1;
        }
    return 0;
}
// The reverse of sb_savepoint_handle: null for 0, for a number above 16 and for a place without a
// name.
const char* sb_savepoint_name(uint32_t h) { return h >= 1 && h <= 16 && savepoints[h - 1][0] != '\0' ? savepoints[h - 1] : nullptr; }

// Without a request or a stream the call is meant for the complete driver, and key holds become
// remembered ones. With both it releases the hold of that stream.
int sb_release(arb* a, strm* s) {
    if (a == nullptr || s == nullptr) {
        for (sbid* t = sb_g.list; t != nullptr; t = t->next)
            for (sbstrm* b = t->strms; b != nullptr; b = b->next)
                if (b->hold->kind == HOLD_KEY)
                    b->hold->kind = HOLD_KEY_KEPT;
        return 1;
    }
    sbstrm* b = strm_of(s);
    return b != nullptr ? release_hold(a, b) : 1;
}

int sb_transact(uint32_t op, uint32_t phase, uint8_t* arg1, uint32_t arg2) {
    // No table has been attached yet, so the back end has no connection to act on, and that counts
    // as success.
    if (!sb_g.ready)
        return 1;
    switch (op) {
    case 1:
        switch (phase) {
        case 1:
            sb_trace(SBT_TRANS, "sb_transact voting - ");
            for (sbid* t = sb_g.list; t != nullptr; t = t->next)
                for (sbstrm* b = t->strms; b != nullptr; b = b->next)
                    if (b->hold->kind == HOLD_KEY || b->hold->kind == HOLD_RID) {
                        sb_trace(SBT_TRANS, "vetoing poll - found logical lock on %s\n", t->fms_path);
                        return 0;
                    }
            sb_trace(SBT_TRANS, "go for commit\n");
            return 1;
        case 2: {
            sb_trace(SBT_TRANS, "sb_transact committing - ");
            int ok = 1;
            // Goes through all connections even after a failure, so that one faulty connection
            // does not keep the others from being committed; the result is 0 if any of them
            // failed.
            for (rs_connect_rec* c = rs_next_connect(nullptr); c != nullptr; c = rs_next_connect(c)) {
                if (!rs_commit(c, 0))
                    ok = 0;
                sb_unhold_all();
            }
            sb_trace(SBT_TRANS, ok ? "commit ok\n" : "commit failed - see log\n");
            sb_g.commit_pending = 0;
            return ok;
        }
        case 3:
            // The delayed commit that handle_auto_commit and release_hold ask for; without such a
            // request there is nothing to do.
            if (!sb_g.commit_pending)
                return 1;
            sb_trace(SBT_TRANS, "sb_transact - commit pending\n");
            return sb_transact(1, 2, nullptr, 0);
        default:
            sb_trace(SBT_TRANS, "invalid commit phase (%u)\n", phase);
            os_report(MODULE, __LINE__, "invalid commit phase (%u)", phase);
            return 0;
        }
    case 2: {
        // The back end takes a savepoint name as 30 blank-padded characters.
        const char* name = sb_savepoint_name(arg2);
        char name30[30];
        std::memset(name30, ' ', sizeof name30);
        if (name != nullptr)
            std::memcpy(name30, name, std::strlen(name));
        int ok = 1;
        for (rs_connect_rec* c = rs_next_connect(nullptr); c != nullptr; c = rs_next_connect(c)) {
            if (!rs_rollback(c, name != nullptr ? name30 : nullptr))
                ok = 0;
            sb_unhold_all();
        }
        return ok;
    }
    case 3: {
        const char* name = sb_savepoint_name(arg2);
        // Unlike a rollback, setting a savepoint is impossible without a name.
        if (name == nullptr)
            return 0;
        char name30[30];
        std::memset(name30, ' ', sizeof name30);
        std::memcpy(name30, name, std::strlen(name));
        int ok = 1;
        for (rs_connect_rec* c = rs_next_connect(nullptr); c != nullptr; c = rs_next_connect(c))
            if (!rs_savepoint(c, name30))
                ok = 0;
        return ok;
    }
    case 4: return 1;
    case 5:
        if (arg1 != nullptr) {
            sb_trace(SBT_TRANS, "sb_transact - setting mode to %d (was %d)\n", *arg1, sb_g.trans_mode);
            sb_g.trans_mode = *arg1;
        }
        return 1;
    case 6:
        sb_trace(SBT_TRANS, "sb_transact - releasing logical locks - %p\n", static_cast<void*>(arg1));
        return fm_release(reinterpret_cast<arb*>(arg1));
    default: return 1;
    }
}

namespace {
// Slots 6, 9 and 26 stay empty.
const fms_vec sb_vec = {
    FS_SQL,          // type
    sb_dup,          //  1 fs_ref
    sb_get_sbid,     //  2 fs_attach
    sb_get_sbstrm,   //  3 strm_init
    sb_create,       //  4 create
    sb_close,        //  5 close
    nullptr,         //  6
    sb_delete_op,    //  7 delete
    sb_detach,       //  8 detach
    nullptr,         //  9
    sb_undup,        // 10 fs_unref
    sb_free,         // 11 fs_free
    sb_locate,       // 12 locate
    sb_nam,          // 13 nam
    sb_open,         // 14 open
    sb_rdnxt_op,     // 15 rdnxt
    sb_read_op,      // 16 read
    sb_release,      // 17 release
    sb_relocate,     // 18 relocate
    sb_rename,       // 19 rename
    sb_rewrite_op,   // 20 rewrite
    sb_scratch,      // 21 scratch
    sb_start_op,     // 22 start
    sb_write_op,     // 23 write
    sb_restruct,     // 24 restruct
    sb_transact,     // 25 transact
    nullptr,         // 26
};
// Reads a number from the environment. Base 0 also accepts hexadecimal with 0x and octal with a
// leading 0. `set` tells a variable that is missing from one that holds the default.
unsigned long env_number(const char* name, int base, unsigned long dflt, bool* set = nullptr) {
    const char* v = std::getenv(name);
    if (set != nullptr)
        *set = v != nullptr;
    if (v == nullptr)
        return dflt;
    return std::strtoul(v, nullptr, base);
}
}  // namespace

int sb_init(const fms_vec** vec) {
    // On a second start the old log has to be closed here, because the next step overwrites the
    // only pointer to it.
    if (sb_g.log != nullptr)
        std::fclose(log_file());
    sb_g = sb_globals{};
    sb_trace_reset();
    if (const char* name = std::getenv("VORN_SQL_CMD"))
        sb_g.log = ss_open_private(name, false);
    sb_g.trace_mask = static_cast<uint32_t>(env_number("VORN_DBG_CODE", 0, ~0x40UL));
    sb_g.cancel_retries = static_cast<int8_t>(env_number("VORN_CANCEL_RETRIES", 0, 0));
    sb_g.index_hints = std::getenv("VORN_NO_INDEX_HINTS") == nullptr;
    // Without a log the classes are switched off altogether, so that tests of the mask alone are
    // enough to skip the work.
    if (sb_g.log == nullptr)
        sb_g.trace_mask = 0;
    sb_g.end_constraints = std::getenv("VORN_NO_END_CONSTRAINTS") == nullptr ? 1 : 0;
    bool set = false;
    unsigned long size = env_number("VORN_SQL_BUFFER", 10, 0x1FFFF, &set);
    // Small sizes, and the 0 that a text without digits gives, are raised to 32767. Without the
    // variable the size is 0x1FFFF, that is 131071.
    if (size <= 32766)
        size = 32767;
    if (size > 0x7FFFFFFF)
        size = 0x7FFFFFFF;
    sb_g.cmd_size = size;
    sb_g.cmd = static_cast<char*>(mm_alloc(mm_gen_pool(), size));
    sb_g.cmd[0] = '\0';
    mm_label(sb_g.cmd, "SQL command buffer");
    sb_g.pid = static_cast<int>(getpid());
    *vec = &sb_vec;
    if (!exit_registered) {
        std::atexit(sb_exit);
        exit_registered = true;
    }
    return rs_init();
}

// Runs at the end of the program: commits what is still open, writes the statistics and closes the
// log. If sb_init did not get as far as the command buffer, there is nothing to finish.
void sb_exit() {
    if (sb_g.cmd == nullptr)
        return;
    if (sb_g.ready)
        sb_transact(1, 2, nullptr, 0);
    // At this point table blocks may already have been freed with their pool, so each is tested
    // before it is read. Tables that went through sb_free have written their statistics there.
    for (sbid* t = sb_g.list; t != nullptr && mm_is_live(t); t = t->next)
        sb_stats(t);
    if (sb_g.log != nullptr) {
        std::fclose(log_file());
        // Cleared so that later traces, and another sb_init, do not use the closed file.
        sb_g.log = nullptr;
    }
}

// Ties a further logical file to the table block of its physical file. use_count is what sb_close
// looks at to find the last user; sb_undup counts it down again.
int sb_dup(lfb* l, const uint8_t*, const uint8_t*) {
    sbid* t = table_of(l->phys);
    l->drv_words[0] = l->phys->ident_size;
    l->drv_words[1] = l->phys->ident_addr;
    if (t != nullptr)
        ++t->use_count;
    return 1;
}

// Finds the table block for a file or makes a new one. The path decides: two physical files with
// the same path share one block, and with it the map and the statements. For a new block the
// settings come in the order default name, FMS group, the file's own controls, so that the more
// specific one wins.
int sb_get_sbid(lfb* l, const len_buf* aux, const len_buf* inst, const uint8_t* design, const uint8_t* group) {
    if ((l->opt & OF_TEMP) == 0 && l->name != nullptr)
        put_u32(l->name->ident, 0, 0);
    fdb f;
    fdb_of(l->name->ident, &f);
    len_buf* path = ss_bld_path(&f, aux, inst, design, group);
    if (path == nullptr || path->text == nullptr) {
        l->status = FM_ST_SYSTEM;
        return 0;
    }
    sbid* t = nullptr;
    for (sbid* x = sb_g.list; x != nullptr; x = x->next)
        if (std::strcmp(x->fms_path, path->text) == 0) {
            t = x;
            break;
        }
    if (t == nullptr) {
        t = static_cast<sbid*>(pool_alloc(mm_gen_pool(), sizeof(sbid)));
        new (t) sbid();
        t->pool = mm_create_pool(nullptr, com->sess_scope);
        t->no_proxy = 1;
        t->phys = l->phys;
        t->rid_len = rs_rid_len(l->phys);
        t->no_num_nulls = '0';
        std::snprintf(t->fms_path, sizeof t->fms_path, "%s", path->text);
        // The default table name is the file's name in lower case; a "table_name" in the controls
        // replaces it.
        const std::size_t n = ut_buflen(f.name, 8);
        for (std::size_t i = 0; i < n; ++i)
            t->table[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(f.name[i])));
        if (group != nullptr) {
            int pos = 0;
            const uint8_t* text = group + sysdflt_rec::fms_controls;
            const int state = sb_parse_ctl(t, l->name->ident, text, &pos);
            if (state != 1) {
                char msg[400];
                const int gl = static_cast<int>(ut_buflen(group, 30));
                const int rest = static_cast<int>(FMS_TEXT_LEN) - pos;
                std::snprintf(msg, sizeof msg, "%s in FMS Group \"%*.*s\" near \"%*.*s\"", sb_parse_state_text(state),
                              gl, gl, reinterpret_cast<const char*>(group), rest, rest,
                              reinterpret_cast<const char*>(text + pos));
                la_sys_err(msg, 0);
                // The block is not in the list yet, so it can be thrown away without unlinking,
                // first its pool and then the block itself.
                mm_del_pool(t->pool);
                mm_free(t);
                l->status = FM_ST_SYSTEM;
                return 0;
            }
        }
        // An asterisk at the start of the file's controls means that they are not parsed, and the
        // group's settings stay in force.
        if (design != nullptr && design[sysdir_rec::fms_controls] != '*') {
            int pos = 0;
            const uint8_t* text = design + sysdir_rec::fms_controls;
            const int state = sb_parse_ctl(t, l->name->ident, text, &pos);
            if (state != 1) {
                char msg[400];
                const int rest = static_cast<int>(FMS_TEXT_LEN) - pos;
                std::snprintf(msg, sizeof msg, "%s in FMS Controls near \"%*.*s\"", sb_parse_state_text(state), rest,
                              rest, reinterpret_cast<const char*>(text + pos));
                la_sys_err(msg, 0);
                mm_del_pool(t->pool);
                mm_free(t);
                l->status = FM_ST_SYSTEM;
                return 0;
            }
        }
        // For this application the name is built from the file name and replaces one that the
        // controls may have set.
        if (std::memcmp(f.ap, "0DN", 3) == 0)
            std::snprintf(t->table, sizeof t->table, "TMP_%.*s", static_cast<int>(n), f.name);
        // The last check of the name, whichever way it came about, since it goes into statements
        // as text. The default name has not been tested before this.
        if (!sb_is_ident(t->table, std::strlen(t->table))) {
            char msg[120];
            std::snprintf(msg, sizeof msg, "\"%.29s\" is not a table name", t->table);
            la_sys_err(msg, 0);
            mm_del_pool(t->pool);
            mm_free(t);
            l->status = FM_ST_SYSTEM;
            return 0;
        }
        std::memcpy(t->ident, l->name->ident, FDB_IDENT_LEN);
        std::memcpy(t->qualifier, t->table, sizeof t->qualifier);
        // The current user's identity for the group, when there is one, is
        // the database login.  The clear password is wiped once copied.
        if (group != nullptr) {
            char password[sizeof t->password];
            const uint8_t* id = dict_read.dpasswd(reinterpret_cast<const char*>(group),
                                               get_u16(group, sysdflt_rec::fms_no), com->user_id, password);
            if (id != nullptr) {
                std::memcpy(t->login, id + passwd_rec::login.off, sizeof t->login);
                std::memcpy(t->password, password, sizeof t->password);
            }
            explicit_bzero(password, sizeof password);
        }
        rs_prep_sbid(t);
        t->next = sb_g.list;
        if (sb_g.list != nullptr)
            sb_g.list->prev = t;
        sb_g.list = t;
    }
    mm_label(t, "sbid for %s", t->table);
    // Counts the physical files that use the block; sb_free releases the block with the last of
    // them.
    ++t->pfb_count;
    t->phys = l->phys;
    l->phys->ident_size = sizeof(sbid);
    l->phys->ident_addr = reinterpret_cast<uintptr_t>(t);
    // The back end is prepared when the first table is attached. Until then sb_transact and
    // sb_exit find `ready` false and leave the connections alone.
    if (!sb_g.ready) {
        if (!rs_prepare(&l->status))
            return 0;
        sb_g.ready = true;
    }
    return 1;
}

namespace {
// The id's bytes follow the structure in the same allocation, so one mm_free releases both. The
// size allows for the longer of the two id lengths and 20 bytes more.
sbrid* new_rid(sbid* t) {
    const uint16_t size = static_cast<uint16_t>(std::max(t->rid_len, t->rid_len2) + 20);
    auto* r = static_cast<sbrid*>(pool_alloc(mm_gen_pool(), sizeof(sbrid) + size));
    new (r) sbrid();
    r->size = size;
    r->bytes = reinterpret_cast<uint8_t*>(r + 1);
    mm_label(r, "sbrid for %s", t->table);
    return r;
}
void free_strm_stmts(sbstrm* b) {
    if (b->stmt != nullptr) {
        rs_free_stmt(b->stmt, __LINE__);
        b->stmt = nullptr;
    }
}
void free_table_stmts(sbid* t) {
    // Setting the pointers to null makes the next operation allocate and prepare its statement
    // again.
    for (rs_stmt** st : {&t->gen_stmt, &t->rid_stmt, &t->upd_stmt, &t->ins_stmt})
        if (*st != nullptr) {
            rs_free_stmt(*st, __LINE__);
            *st = nullptr;
        }
}
// After a drop or rename no statement prepared on the table's name is run
// again: on PostgreSQL a prepared statement keeps the table it found, under
// whatever name it has now.
void forget_prepared(sbid* t) {
    for (sbstrm* b = t->strms; b != nullptr; b = b->next) {
        close_cursor(b);
        rs_forget_prepared(b->stmt);
    }
    free_table_stmts(t);
}
}  // namespace

int sb_get_sbstrm(arb* a, strm* s) {
    // Gives a stream its block, with one record id for the row it holds and one for the row it
    // stands on. The block is put at the head of the table's list, through which sb_steal_lock,
    // sb_unhold_all and sb_free reach it.
    sbid* t = table_of(s);
    if (t == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    // A stream block may outlive its table block (the file manager can
    // free the physical file before it detaches the last stream): it and
    // its buffers come from the general pool.
    auto* b = static_cast<sbstrm*>(pool_alloc(mm_gen_pool(), sizeof(sbstrm)));
    new (b) sbstrm();
    mm_label(b, "sbstrm for %s", t->table);
    b->no = ++sb_g.strm_counter;
    b->table = t;
    s->state = ST_UNOPENED;
    if (t->gen_stmt != nullptr) {
        b->stmt = rs_alloc_stmt(t, __LINE__);
        if (b->stmt == nullptr) {
            mm_free(b);
            return 0;
        }
        s->state = ST_STARTED;
    }
    b->hold = new_rid(t);
    b->cur = new_rid(t);
    a->rec_id_area = b->cur->bytes;
    a->rec_id_len = t->rid_len;
    s->blk_size = sizeof(sbstrm);
    s->fms_path = b;
    b->next = t->strms;
    t->strms = b;
    return 1;
}

namespace {
// Opens the stream's statement and, on the table's first open, builds the
// field map from the structure file.
int open_table(arb* a, strm* s, sbid* t, sbstrm* b) {
    // Makes the stream ready to read. A stream attached while the table had a general statement
    // already has its own.
    if (b->stmt == nullptr) {
        b->stmt = rs_alloc_stmt(t, __LINE__);
        if (b->stmt == nullptr)
            return static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr)));
    }
    sb_timer(t, SBS_OPEN, 1);
    // The map belongs to the table, so only its first open reads the structure file. After
    // sb_scratch has cleared it, the next open builds it again.
    if (t->map == nullptr) {
        arb* st = sb_open_struct(t->ident);
        if (st == nullptr)
            return static_cast<int>(fail(a, FM_ST_NO_STRUCT));
        uint32_t status = 0;
        sb_fld_map* m = sb_bld_fld_map(t, st, &status, s->file->phys, 0);
        // Closed before the result is tested, so that the file does not stay open after a failure.
        FM_CLOSE(st, 0);
        if (m == nullptr)
            return static_cast<int>(fail(a, FM_ST_NOT_FOUND));
    }
    sb_timer(t, SBS_OPEN, 0);
    ++t->open_count;
    s->file->phys->open = 1;
    s->state = ST_STARTED;
    return 1;
}

bool fldmap_name(arb* fm, const uint8_t* ident, const char* name22, char* out) {
    // Looks up the server's column name for a field: database, application, file name and field
    // name form the key, and the record found replaces the key in the same buffer. False sends the
    // caller to sb_sql_name.
    if (fm == nullptr)
        return false;
    uint8_t rec[160];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec, ident + fdb_rec::db, 3);
    std::memcpy(rec + 3, ident + fdb_rec::ap, 3);
    std::memcpy(rec + 8, ident + fdb_rec::name, 8);
    std::memcpy(rec + 16, name22, 22);
    fm->rec = rec;
    fm->key_no = 0;
    fm->flags = AF_EXACT;
    if (!fm_read(fm))
        return false;
    const std::size_t n = ut_buflen(rec + FLDMAP_COLUMN, 60);
    // Longer names are refused, because a map entry keeps no more than 32 characters.
    if (n == 0 || n > 32)
        return false;
    std::memcpy(out, rec + FLDMAP_COLUMN, n);
    out[n] = '\0';
    return true;
}

// The field-map file is optional. Null means that column names are derived from the field names.
arb* open_fldmap() {
    fdb f;
    fdb_keys k;
    INIT_DFLDMAP_FDB(&f, &k);
    if (!fm_sysdir_present() && !fm_native_exists(&f))
        return nullptr;
    if (!FM_OPEN(&f, com->sess_scope, OF_OPTIONAL, 1, 15))
        return nullptr;
    return f.req;
}
}  // namespace

int sb_open(arb* a, strm* s) {
    sbid* t = table_of(s);
    sbstrm* b = strm_of(s);
    if (t == nullptr || b == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    return open_table(a, s, t, b);
}

// Creates the table from the structure file's fields, reads its layout back from the server to
// build the map, and then makes the indexes, whose column names come from that map. If the table
// already exists it is kept, and the caller finds the status FM_ST_EXISTS beside a successful
// result.
int sb_create(arb* a, strm* s) {
    sbid* t = table_of(s);
    sbstrm* b = strm_of(s);
    if (t == nullptr || b == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    pfb* p = s->file->phys;
    t->phys = p;
    arb* st = sb_open_struct(t->ident);
    if (st == nullptr)
        return static_cast<int>(fail(a, FM_ST_NOT_FOUND));
    std::vector<sb_fld_desc> fields;
    if (!sb_bld_null_rec(t, p, st, nullptr, nullptr) || !load_struct(st, &fields, nullptr, 0)) {
        FM_CLOSE(st, 0);
        return static_cast<int>(fail(a, 200280));
    }
    FM_CLOSE(st, 0);
    rs_stmt* gs = rs_alloc_stmt(t, __LINE__);
    if (gs == nullptr)
        return static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr)));
    t->gen_stmt = gs;
    sb_g.cmd[0] = '\0';
    bool ok = cmd_append("create table %s (", t->table);
    arb* fm = open_fldmap();
    bool first = true;
    for (const sb_fld_desc& d : fields) {
        // Each occurrence of a field becomes a column of its own with a number behind the name,
        // such as amount_1 to amount_3.
        for (uint16_t occ = 1; ok && occ <= d.occurrences; ++occ) {
            char col[64];
            if (!fldmap_name(fm, t->ident, d.name, col))
                sb_sql_name(col, d.name, 22);
            if (d.occurrences > 1) {
                char base[64];
                std::snprintf(base, sizeof base, "%s", col);
                std::snprintf(col, sizeof col, "%.40s_%d", base, occ);
            }
            if (!sb_is_ident(col, std::strlen(col))) {
                char msg[120];
                std::snprintf(msg, sizeof msg, "\"%s\" is not a column name", col);
                la_sys_err(msg, 0);
                ok = false;
                a->status = FM_ST_SYSTEM;
                break;
            }
            if (!first)
                ok = cmd_append(", ");
            first = false;
            if (ok && std::strlen(sb_g.cmd) + std::strlen(col) >= sb_g.cmd_size) {
                os_report(MODULE, __LINE__, "command buffer overflow (%zu) at %s",
                          std::strlen(sb_g.cmd) + std::strlen(col), col);
                ok = false;
            }
            ok = ok && cmd_append("%s", col);
            sb_fld_desc one = d;
            // The place of this occurrence in the record: with offset 20 and length 4 the third
            // one lies at 20 + 2 * 4 = 28.
            one.offset = static_cast<uint16_t>(d.offset + (occ - 1) * d.length);
            if (ok) {
                const std::size_t used = std::strlen(sb_g.cmd);
                // Writes the column's type directly behind its name in what is left of the command
                // buffer.
                if (!rs_col_clause(t, gs, p, &one, sb_g.cmd + used, sb_g.cmd_size - used, nullptr)) {
                    a->status = FM_ST_SYSTEM;
                    ok = false;
                }
            }
        }
        if (!ok)
            break;
    }
    if (fm != nullptr)
        FM_CLOSE(fm, 0);
    ok = ok && cmd_append(" )");
    if (!ok) {
        if (a->status == 0)
            a->status = FM_ST_SYSTEM;
        t->gen_stmt = nullptr;
        rs_free_stmt(gs, __LINE__);
        return 0;
    }
    a->status = 0;
    if (!rs_exec_stmt(gs, sb_g.cmd, 0)) {
        // The status is taken before the rollback, which runs further statements. A table that
        // exists already is the one failure that does not end the create.
        const uint32_t status = rs_xlate_stat(a, nullptr, gs);
        settle_failure();
        if (status != FM_ST_EXISTS) {
            t->gen_stmt = nullptr;
            rs_free_stmt(gs, __LINE__);
            return 0;
        }
    }
    const uint32_t create_status = a->status;
    uint32_t status = 0;
    // A map left from an earlier table of this name would no longer fit, so it is dropped before
    // the new one is built.
    t->map = nullptr;
    t->bind_size = 0;
    if (sb_bld_fld_map_from(t, fields.data(), fields.size(), &status) == nullptr) {
        t->gen_stmt = nullptr;
        rs_free_stmt(gs, __LINE__);
        return static_cast<int>(fail(a, status != 0 ? status : FM_ST_NOT_FOUND));
    }
    // A table that was there before keeps the indexes it has.
    if (create_status != FM_ST_EXISTS && !rs_create_indexes(t, p, sb_g.cmd, sb_g.cmd_size, gs)) {
        const uint32_t st2 = rs_xlate_stat(a, nullptr, gs);
        settle_failure();
        t->gen_stmt = nullptr;
        rs_free_stmt(gs, __LINE__);
        return static_cast<int>(fail(a, st2));
    }
    rs_commit_all();
    t->gen_stmt = nullptr;
    rs_free_stmt(gs, __LINE__);
    a->status = create_status;
    // The caller wants to go on with the file at once, so the stream gets its statement and the
    // same state an open would give it.
    if ((s->file->opt & OF_KEEP_OPEN) != 0) {
        b->stmt = rs_alloc_stmt(t, __LINE__);
        if (b->stmt == nullptr) {
            p->open = 0;
            return static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr)));
        }
        p->open = 1;
        s->state = ST_STARTED;
        ++t->open_count;
    }
    return 1;
}

int sb_close(arb* a, strm* s) {
    sbid* t = table_of(s);
    if (t == nullptr)
        return 1;
    pfb* p = s->file->phys;
    // The last user, or a request to close for all, frees the statements of the table and its
    // streams. The map and the table block stay for a later open; with other users left only the
    // count goes down.
    if ((a->flags & AF_CLOSE_ALL) != 0 || (t->use_count <= 1 && (a->flags & AF_KEEP_LFB) == 0)) {
        for (sbstrm* b = t->strms; b != nullptr; b = b->next) {
            b->flag = 0;
            free_strm_stmts(b);
        }
        free_table_stmts(t);
        t->open_count = 0;
        p->open = 0;
    } else if (t->open_count > 0) {
        --t->open_count;
    }
    // Dropped only when nobody has the table open any more.
    if ((a->flags & AF_DELETE_ON_CLOSE) != 0 && !p->open)
        return sb_scratch(a, s);
    return 1;
}

// Takes the stream's block out of the table's list and frees it. The block may have outlived its
// table, in which case sb_free has set its table to null and there is no list to take it from.
int sb_detach(arb*, strm* s) {
    sbstrm* b = strm_of(s);
    s->fms_path = nullptr;
    s->blk_size = 0;
    if (b == nullptr)
        return 1;
    if (sbid* t = b->table) {
        // Goes along the links themselves and not the blocks, so that the first block of the list
        // needs no special case.
        for (sbstrm** p = &t->strms; *p != nullptr; p = &(*p)->next)
            if (*p == b) {
                *p = b->next;
                break;
            }
    }
    free_strm_stmts(b);
    if (b->proxy != nullptr)
        fm_detach(b->proxy);
    free_chase(b);
    for (void* x : {static_cast<void*>(b->hold), static_cast<void*>(b->cur), static_cast<void*>(b->rid_ind),
                    static_cast<void*>(b->proxy_rec), static_cast<void*>(b->rid_cnv), static_cast<void*>(b->fast)})
        if (x != nullptr)
            mm_free(x);
    mm_free(b);
    return 1;
}

int sb_undup(lfb* l) {
    if (sbid* t = table_of(l->phys); t != nullptr && t->use_count > 0)
        --t->use_count;
    return 1;
}

int sb_free(pfb* p) {
    sbid* t = table_of(p);
    // A null address or a block already freed counts as done, so a second call does no harm.
    if (t == nullptr || !mm_is_live(t))
        return 1;
    p->ident_addr = 0;
    p->ident_size = 0;
    // The file manager may hold two physical files of one path for a
    // while (a scratch beside an open file): the block goes with the last.
    if (t->pfb_count > 1) {
        // Another physical file still uses the block. If the block pointed at the one going away,
        // the pointer is cleared, and the next sb_get_sbid or sb_create sets it again.
        --t->pfb_count;
        if (t->phys == p)
            t->phys = nullptr;
        return 1;
    }
    if (t->proxy != nullptr)
        FM_CLOSE(t->proxy, 0);
    if (t->prev != nullptr)
        t->prev->next = t->next;
    else if (sb_g.list == t)
        sb_g.list = t->next;
    if (t->next != nullptr)
        t->next->prev = t->prev;
    // The statistics and the statements have to be dealt with while the block and its pool still
    // exist.
    sb_stats(t);
    free_table_stmts(t);
    for (sbstrm* b = t->strms; b != nullptr; b = b->next) {
        free_strm_stmts(b);
        // Streams that are still attached keep their blocks but lose the table; sb_detach frees
        // them later and tests for this.
        b->table = nullptr;
    }
    // Releases the map, the bind buffers and a null record of the driver's own in one step.
    if (t->pool != nullptr)
        mm_del_pool(t->pool);
    mm_free(t);
    p->ident_addr = 0;
    p->ident_size = 0;
    return 1;
}

// Renames the source's table to the target's name. Indexes are dropped before and created again
// afterwards under the new table. On each failure both files get FM_ST_RENAME_XDEV, and the
// rollback takes back the steps already made.
int sb_rename(lfb* target, lfb* source, int) {
    sbid* ts = table_of(source->phys);
    sbid* tt = table_of(target->phys);
    if (ts == nullptr || tt == nullptr) {
        source->status = target->status = FM_ST_RENAME_XDEV;
        return 0;
    }
    rs_stmt* st = rs_alloc_stmt(ts, __LINE__);
    if (st == nullptr) {
        source->status = target->status = FM_ST_RENAME_XDEV;
        return 0;
    }
    bool ok = rs_drop_indexes(ts->table, source->phys, sb_g.cmd, sb_g.cmd_size, st) != 0;
    if (ok) {
        sb_g.cmd[0] = '\0';
        ok = cmd_append(rs_rename_fmt(st), ts->table, tt->table) && rs_exec_stmt(st, sb_g.cmd, 0);
    }
    if (!ok) {
        rs_xlate_stat(nullptr, nullptr, st);
        settle_failure();
        source->status = target->status = FM_ST_RENAME_XDEV;
        rs_free_stmt(st, __LINE__);
        return 0;
    }
    // The indexes need the target's map for their column names. It can be built only now, because
    // the layout is read from the server's table, which has just received the target's name; the
    // structure file is still that of the source.
    if (tt->map == nullptr) {
        if (arb* sf = sb_open_struct(ts->ident)) {
            uint32_t status = 0;
            tt->phys = target->phys;
            sb_bld_fld_map(tt, sf, &status, source->phys, 0);
            FM_CLOSE(sf, 0);
        }
    }
    if (tt->map != nullptr && !rs_create_indexes(tt, source->phys, sb_g.cmd, sb_g.cmd_size, st)) {
        rs_xlate_stat(nullptr, nullptr, st);
        settle_failure();
        source->status = target->status = FM_ST_RENAME_XDEV;
        rs_free_stmt(st, __LINE__);
        return 0;
    }
    // Both blocks may have statements prepared under a name that now means another table, or none.
    forget_prepared(ts);
    forget_prepared(tt);
    auto_commit();
    rs_free_stmt(st, __LINE__);
    return 1;
}

int sb_scratch(arb* a, strm* s) {
    sbid* t = table_of(s);
    if (t == nullptr)
        return static_cast<int>(fail(a, FM_ST_SYSTEM));
    rs_stmt* st = rs_alloc_stmt(t, __LINE__);
    if (st == nullptr)
        return static_cast<int>(fail(a, rs_xlate_stat(nullptr, nullptr, nullptr)));
    sb_g.cmd[0] = '\0';
    if (!cmd_append("drop table %s", t->table) || !rs_exec_stmt(st, sb_g.cmd, 0)) {
        // The reason has to be read from the statement before the rollback and the release of the
        // statement.
        rs_xlate_stat(a, nullptr, st);
        settle_failure();
        rs_free_stmt(st, __LINE__);
        return 0;
    }
    const int r = rs_drop_hook(t);
    forget_prepared(t);
    auto_commit();
    // The next open or create has to read the layout of whatever table then has this name.
    t->map = nullptr;
    rs_free_stmt(st, __LINE__);
    return r;
}
