// The native driver's quick restructure, timing statistics and operation
// log.
//
// The quick restructure (slot 24) looks at the change list that the
// dictionary tools made for a file and decides whether the new definition
// can be had by changing the record file's header alone; only then does it
// touch the file.  Everything else makes the caller rebuild the file.
//
// The statistics time six operations per physical file and list them when
// the file block goes and at process exit.  The operation log is a copy of
// the driver vector whose eight slots write an entry around the plain slot.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/brf.h"
#include "files/fm.h"
#include "files/uio.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"

namespace {

// ---------------------------------------------------------------------------
// Statistics.
// ---------------------------------------------------------------------------

constexpr std::size_t PROC_NAME_LEN = 30;
constexpr uint32_t USEC_PER_SEC = 1000000;

FILE* stats_file = nullptr;          // VORN_UNIXIO_STATS; null: statistics off
bool stats_procs = false;            // VORN_UNIXIO_PROCS
bool proc_printed = false;           // a process line was written
char last_proc[PROC_NAME_LEN] = {};  // the process named by that line
bool exit_registered = false;

const char* const stat_names[UIO_TIMED] = {"OPEN   ", "READ   ", "RDNXT  ", "START  ", "WRITE  ", "REWRITE"};

void print_file_stats(const uio_file* f) {
    std::fprintf(stats_file, "Stats for %s\n", f->path);
    for (int op = 0; op < UIO_TIMED; ++op) {
        const uio_stat& s = f->stats[op];
        std::fprintf(stats_file, " %s - %07d.%07d %07d.%07d %05d\n", stat_names[op], static_cast<int>(s.total_sec),
                     static_cast<int>(s.total_usec), static_cast<int>(s.max_sec), static_cast<int>(s.max_usec),
                     static_cast<int>(s.count));
    }
}

// At process exit: every file still known, then the file is closed.
void exit_listing() {
    if (stats_file == nullptr)
        return;
    if (stats_procs)
        std::fputs("\n***--> Closing files at exit \n\n", stats_file);
    for (const uio_file* f = uio_files; f != nullptr; f = f->next)
        print_file_stats(f);
    std::fflush(stats_file);
    std::fclose(stats_file);
    stats_file = nullptr;
}

// ---------------------------------------------------------------------------
// Operation log.
// ---------------------------------------------------------------------------

FILE* io_log = nullptr;  // VORN_IO_LOG
bool fmt_log = false;    // VORN_FMT_IO_LOG

// The records re-read for the rewrite and delete entries; they only grow.
std::vector<uint8_t> old_value_buf;
std::vector<uint8_t> deleted_buf;

const char* path_of(const strm* s) {
    const uio_strm* us = uio_of(s);
    return us != nullptr && us->file != nullptr ? us->file->path : "";
}

const pfb* pfb_of(const strm* s) { return s != nullptr && s->file != nullptr ? s->file->phys : nullptr; }

void dump(const uint8_t* p, std::size_t n) {
    if (fmt_log) {
        ut_hex_dump(io_log, p, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        std::fprintf(io_log, "%02x", p[i]);
    std::fputc('\n', io_log);
}

// The bytes of the request's record: the data length of a variable-length
// record when there is one, else the record length.
std::size_t rec_bytes(const arb* a, const strm* s) {
    if (a->rec == nullptr)
        return 0;
    const pfb* p = pfb_of(s);
    std::size_t n = a->rec_len;
    if (p != nullptr && p->var_len && a->data_len != 0)
        n = a->data_len;
    if (a->rec_len != 0 && n > a->rec_len)
        n = a->rec_len;
    return n;
}

void dump_rec(const arb* a, const strm* s) { dump(a->rec, rec_bytes(a, s)); }

int32_t rec_id_of(const arb* a) {
    int32_t n = -1;
    if (a->rec_id_len == 4 && a->rec_id_area != nullptr)
        std::memcpy(&n, a->rec_id_area, 4);
    return n;
}

// The key a read or start searches with: the explicit key, or the key of
// the request's key number built from the record, cut after the key end
// position when the request names one inside the key.
std::vector<uint8_t> key_of(const arb* a, const strm* s) {
    if ((a->flags & AF_EXPLICIT_KEY) != 0)
        return a->key != nullptr ? std::vector<uint8_t>(a->key, a->key + a->key_len) : std::vector<uint8_t>{};
    const fm_pkb* k = fm_key_runs(pfb_of(s), a->key_no);
    if (k == nullptr || a->rec == nullptr)
        return {};
    std::size_t total = 0;
    for (uint16_t i = 0; i < k->count; ++i) {
        if (static_cast<std::size_t>(k->runs[i].off) + k->runs[i].len > a->rec_len)
            return {};  // a key outside the caller's record is not read
        total += k->runs[i].len;
    }
    std::vector<uint8_t> key(total);
    key.resize(uio_bld_key(k, a->rec, a->key_end, total, key.data()));
    return key;
}

const char* compare_of(uint32_t flags) {
    if ((flags & AF_EXACT) != 0)
        return "=";
    return (flags & AF_AFTER) != 0 ? ">" : ">=";
}

// What a read or a start positions by, in the order the slots decide it.
// The key form ends with the text given (a newline and a blank for read,
// a blank for start) and the key bytes.
void log_target(const arb* a, const strm* s, const char* after_compare) {
    const pfb* p = pfb_of(s);
    if ((a->flags & AF_BY_RECID) != 0) {
        std::fprintf(io_log, "  REC_ID = %d\n", static_cast<int>(rec_id_of(a)));
    } else if ((a->flags & AF_FIRST) != 0) {
        std::fprintf(io_log, "  START OF KEY = %d\n", a->key_no);
    } else if (p == nullptr || p->org != FDB_ORG_KEYED) {
        std::fprintf(io_log, "  RECORD NUMBER = %d\n", static_cast<int>(a->rec_no));
    } else {
        std::fprintf(io_log, "  BY KEY NUMBER %d %s%s", a->key_no, compare_of(a->flags), after_compare);
        const std::vector<uint8_t> key = key_of(a, s);
        dump(key.data(), key.size());
    }
}

// The held record as it stands in the file, read through an access handle
// of its own: the stream's handle keeps its position, its key cursor and its
// lock untouched (a read through it would move its key-file position and
// could give its hold back).  Nothing is read when the stream holds no
// record.
std::size_t stored_record(const strm* s, std::vector<uint8_t>& buf) {
    const uio_strm* us = uio_of(s);
    if (us == nullptr || us->file == nullptr || us->file->handle == nullptr || us->hold == UIO_NO_HOLD ||
        us->held_rec < 0)
        return 0;
    std::size_t room = us->image_len;
    if (const pfb* p = pfb_of(s); p != nullptr && p->rec_len > room)
        room = p->rec_len;
    if (us->capacity > room)
        room = us->capacity;
    if (room == 0)
        return 0;
    if (room > UINT16_MAX)
        room = UINT16_MAX;
    if (buf.size() < room)
        buf.resize(room);
    int st = VS_OK;
    brf_access* h = brfacces(&st, us->file->handle, 0, (us->file->flags & UIO_TRACK_LOCKS) != 0 ? 1 : 0);
    if (h == nullptr)
        return 0;
    h->cur_rec = us->held_rec;
    uint16_t len = 0;
    st = brf_read(h, buf.data(), static_cast<uint16_t>(room), &len);
    brf_free_acces(h);
    return st == VS_OK ? len : 0;
}

int result_of(int ok, const arb* a) { return ok ? 0 : static_cast<int>(a->status); }

void end_entry(const char* text, int ok, const arb* a) {
    std::fprintf(io_log, "%s%d\n\n", text, result_of(ok, a));
    std::fflush(io_log);
}

void begin_entry(const char* text, const strm* s) {
    std::fprintf(io_log, "%s%s\n", text, path_of(s));
    std::fflush(io_log);
}

// The eight logging slots.

int log_open(arb* a, strm* s) {
    begin_entry("OPEN +:", s);
    const int ok = uio_plain_vec.open(a, s);
    end_entry("OPEN -:result = ", ok, a);
    return ok;
}

int log_close(arb* a, strm* s) {
    begin_entry("CLOSE+:", s);
    const int ok = uio_plain_vec.close(a, s);
    end_entry("CLOSE-:result = ", ok, a);
    return ok;
}

int log_read(arb* a, strm* s) {
    begin_entry("READ +:", s);
    std::fprintf(io_log, "  HOLD = %s\n", (a->flags & AF_HOLD) != 0 ? "yes" : "no");
    log_target(a, s, "\n ");
    const int ok = uio_plain_vec.read(a, s);
    std::fputs("  ", io_log);
    dump_rec(a, s);
    end_entry("READ -:result = ", ok, a);
    return ok;
}

int log_rdnxt(arb* a, strm* s) {
    begin_entry("RNXT +:", s);
    std::fprintf(io_log, "  HOLD = %s\n", (a->flags & AF_HOLD) != 0 ? "yes" : "no");
    const uio_strm* us = uio_of(s);
    if (us != nullptr && us->pos == UIO_POSITIONED)
        std::fputs("  NO ADVANCE\n", io_log);
    else
        std::fprintf(io_log, "  ALONG KEY #%d\n", a->key_no);
    const int ok = uio_plain_vec.rdnxt(a, s);
    if (ok)
        dump_rec(a, s);
    end_entry("RNXT -:result = ", ok, a);
    return ok;
}

int log_start(arb* a, strm* s) {
    begin_entry("START+:", s);
    log_target(a, s, " ");
    const int ok = uio_plain_vec.start(a, s);
    end_entry("START-:result = ", ok, a);
    return ok;
}

int log_write(arb* a, strm* s) {
    begin_entry("WRITE+:", s);
    dump_rec(a, s);
    const int ok = uio_plain_vec.write(a, s);
    end_entry("WRITE-:result = ", ok, a);
    return ok;
}

int log_rewrite(arb* a, strm* s) {
    begin_entry("REWRT+:", s);
    std::fputs("  OLDVAL:\n  ", io_log);
    const std::size_t n = stored_record(s, old_value_buf);
    dump(old_value_buf.data(), n);
    std::fputs("  NEWVAL:\n  ", io_log);
    dump_rec(a, s);
    const int ok = uio_plain_vec.rewrite(a, s);
    end_entry("REWRT-:result = ", ok, a);
    return ok;
}

int log_del(arb* a, strm* s) {
    begin_entry("DELET+:", s);
    const std::size_t n = stored_record(s, deleted_buf);
    dump(deleted_buf.data(), n);
    const int ok = uio_plain_vec.del(a, s);
    end_entry("DELET-:result = ", ok, a);
    return ok;
}

// The logging driver: the native one with the eight logging slots in
// place of its own; every other slot is the native one's.
constexpr fms_vec uio_log_vec = [] {
    fms_vec v = uio_plain_vec;
    v.close = log_close;      //  5 fms_close
    v.del = log_del;          //  7 fms_del
    v.open = log_open;        // 14 fms_open
    v.rdnxt = log_rdnxt;      // 15 fms_rdnxt
    v.read = log_read;        // 16 fms_read
    v.rewrite = log_rewrite;  // 20 fms_rewrite
    v.start = log_start;      // 22 fms_start
    v.write = log_write;      // 23 fms_write
    return v;
}();

// ---------------------------------------------------------------------------
// Quick restructure.
// ---------------------------------------------------------------------------

// Key compression options in the format byte of a file descriptor.
constexpr uint8_t FMT_KEY_COMPRESS_A = 0x2, FMT_KEY_COMPRESS_B = 0x4;

const char* const org_names[] = {"<invalid>", "ONE RECORD", "SEQUENTIAL", "INDEXED", "RELATIVE", "RDB"};

const char* org_name(uint8_t org) { return org < 6 ? org_names[org] : org_names[0]; }
const char* yes_no(bool b) { return b ? "TRUE" : "FALSE"; }

uio_file* file_of(const lfb* l) {
    uintptr_t addr = 0;
    if (l != nullptr && l->phys != nullptr && l->phys->ident_addr != 0)
        addr = l->phys->ident_addr;
    else if (l != nullptr)
        addr = l->drv_words[1];
    return reinterpret_cast<uio_file*>(addr);
}

// Reads the change list from its first record.  The request's record
// buffer, flags and status are the caller's and are given back as they
// were.
class ChangeList {
public:
    explicit ChangeList(arb* a)
        : a_(a), rec_(a->rec), rec_len_(a->rec_len), data_len_(a->data_len), flags_(a->flags), status_(a->status),
          detail_(a->detail), buf_(a->rec_len > uio_chg::size ? a->rec_len : uio_chg::size) {}
    ~ChangeList() {
        a_->rec = rec_;
        a_->rec_len = rec_len_;
        a_->data_len = data_len_;
        a_->flags = flags_;
        a_->status = status_;
        a_->detail = detail_;
    }
    ChangeList(const ChangeList&) = delete;
    ChangeList& operator=(const ChangeList&) = delete;

    // The next change record, or null at the end or when the list cannot
    // be read (complete() tells which).
    const uint8_t* next() {
        std::fill(buf_.begin(), buf_.end(), 0);
        a_->rec = buf_.data();
        a_->rec_len = static_cast<uint16_t>(buf_.size());
        a_->data_len = 0;
        int ok = 0;
        if (!started_) {
            started_ = true;
            a_->flags = AF_FIRST;
            ok = fm_start(a_);
            if (!ok) {
                end_status_ = a_->status;
                return nullptr;
            }
        }
        a_->flags = 0;
        ok = fm_rdnxt(a_);
        if (!ok) {
            end_status_ = a_->status;
            return nullptr;
        }
        return buf_.data();
    }
    // The whole list was read: it ended at its end, not on an error.
    bool complete() const { return end_status_ == FM_ST_NO_RECORD || end_status_ == FM_ST_NO_KEY; }

private:
    arb* a_;
    uint8_t* rec_;
    uint16_t rec_len_;
    uint16_t data_len_;
    uint32_t flags_;
    uint32_t status_;
    uint32_t detail_;
    std::vector<uint8_t> buf_;
    bool started_ = false;
    uint32_t end_status_ = 0;
};

// One change: its line in the restructure log and whether the driver can
// apply it in place.
bool judge(const uint8_t* c, const fdb* now, const fdb* before, bool so_far, FILE* log) {
    const uint8_t code = get_u8(c, uio_chg::code);
    char field[uio_chg::field_len + 1] = {};
    std::memcpy(field, c + uio_chg::field, uio_chg::field_len);
    // A fixed-length record file without a key file has no header and no
    // record headers (the raw form): no header change makes it a
    // variable-length file.
    const bool has_header = before->var_len || before->org == FDB_ORG_KEYED;
    bool can = true;
    const char* text = nullptr;  // the form of the line
    switch (code) {
    case 0:
        can = false;
        if (log != nullptr)
            std::fprintf(log, "Organization change - from %s to %s, can_handle = %s\n", org_name(before->org),
                         org_name(now->org), yes_no(so_far && can));
        return can;
    case 1:
        can = now->var_len != 0 && has_header;
        if (log != nullptr)
            std::fprintf(log, "Variable length change - from %s to %s, can_handle = %s\n",
                         before->var_len ? "variable" : "fixed", now->var_len ? "variable" : "fixed",
                         yes_no(so_far && can));
        return can;
    case 2:
    case 9:
        can = now->rec_len >= before->rec_len && now->var_len != 0 && has_header;
        if (log != nullptr)
            std::fprintf(log, "Record length change - from %d to %d, can_handle = %s\n", before->rec_len, now->rec_len,
                         yes_no(so_far && can));
        return can;
    case 3:
        if (log != nullptr)
            std::fputs("Compression change - ignored\n", log);
        return true;
    case 4:
    case 5:
        if (log != nullptr) {
            // The two key compression options are bits 0x2 and 0x4 of the
            // file's format byte.
            const uint8_t bit = code == 4 ? FMT_KEY_COMPRESS_A : FMT_KEY_COMPRESS_B;
            std::fprintf(log, "Key compression change - from %s to %s, ignored\n",
                         (before->format & bit) != 0 ? "compressed" : "uncompressed",
                         (now->format & bit) != 0 ? "compressed" : "uncompressed");
        }
        return true;
    case 6:
        can = false;
        if (log != nullptr)
            std::fprintf(log, "Key count change - from %d to %d, can_handle = %s\n", before->key_count, now->key_count,
                         yes_no(false));
        return can;
    case 7:
    case 8:
        can = false;
        if (log != nullptr)
            std::fprintf(log, "Key segment count or size change (key number %d), can_handle = %s\n",
                         get_u8(c, uio_chg::key_no), yes_no(false));
        return can;
    case 11:
        can = get_u16(c, uio_chg::offset) >= before->rec_len && now->var_len != 0 &&
              std::memcmp(c + uio_chg::attr_old, c + uio_chg::attr_new, uio_chg::attr_len) == 0;
        if (log != nullptr)
            std::fprintf(log, "New field found - %22.22s, can_handle = %s\n", field, yes_no(so_far && can));
        return can;
    case 12:
    case 13:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
        if (log != nullptr)
            std::fprintf(log, "Field definition change (%d) - %22.22s, can_handle = %s\n", code, field,
                         yes_no(false));
        return false;
    case 14: text = "Field length changed"; break;
    case 15:
    case 16:
    case 17:
        if (log != nullptr)
            std::fprintf(log, "Key definition change (%d) - %22.22s, can_handle = %s\n", code, field, yes_no(false));
        return false;
    case 18: text = "Occurrence count changed"; break;
    case 26: text = "Field deleted"; break;
    default: return true;
    }
    if (log != nullptr)
        std::fprintf(log, "%s - %22.22s, can_handle = %s\n", text, field, yes_no(false));
    return false;
}

// Makes the record file's header that of a variable-length file.  The
// header is changed under the header lock after reading it afresh, as
// every header change of the record layer is: another process may have
// moved the end or the free list since this one read it.
//
// The record length of the header is what tells the record layer a
// fixed-length file (records found by arithmetic) from a variable-length
// one (records found by walking), so it becomes 0 with the fixed-length
// flag: a new length stored there would make every record be looked for
// at the wrong offset.  The records themselves already have the
// variable-length layout (header, data, trailer) and stay where they are.
int make_variable(brf_access* h) {
    const int slot = h->file->slot;
    if (fd_lseek(slot, 0, SEEK_SET) != 0 || lock_region(slot, 1, 1, LK_REC_HDR) != 1)
        return VS_LOCKED;
    int st = brf_read_hdr(h);
    if (st == VS_OK) {
        h->file->hdr.flags = static_cast<uint16_t>(h->file->hdr.flags & ~BRF_FIXED);
        h->file->hdr.rec_len = 0;
        st = brf_write_hdr(h);
    }
    if (fd_lseek(slot, 0, SEEK_SET) == 0)
        lock_region(slot, 0, 0, LK_REC_HDR);
    return st;
}

}  // namespace

// ---------------------------------------------------------------------------
// Statistics.
// ---------------------------------------------------------------------------

// Ends the timing of one call at the given time: the elapsed time goes into
// the total (microseconds carried into seconds), the longest call is kept
// and the call is counted.  A stop without a start counts nothing.
void uio_stat_stop(uio_stat* s, uint32_t now_sec, uint32_t now_usec) {
    if (s->start_sec == 0 && s->start_usec == 0)
        return;
    int64_t sec = static_cast<int64_t>(now_sec) - s->start_sec;
    int64_t usec = static_cast<int64_t>(now_usec) - s->start_usec;
    if (usec < 0) {
        usec += USEC_PER_SEC;
        --sec;
    }
    if (sec < 0)  // the clock went back: the call took no time
        sec = usec = 0;
    s->total_sec += static_cast<uint32_t>(sec);
    s->total_usec += static_cast<uint32_t>(usec);
    if (s->total_usec >= USEC_PER_SEC) {
        s->total_usec -= USEC_PER_SEC;
        ++s->total_sec;
    }
    if (sec > s->max_sec || (sec == s->max_sec && usec > s->max_usec)) {
        s->max_sec = static_cast<uint32_t>(sec);
        s->max_usec = static_cast<uint32_t>(usec);
    }
    ++s->count;
    s->start_sec = s->start_usec = 0;
}

void uio_timer(uio_file* f, int op, bool start) {
    if (stats_file == nullptr || f == nullptr || op < 0 || op >= UIO_TIMED)
        return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    uio_stat& s = f->stats[op];
    if (start) {
        s.start_sec = static_cast<uint32_t>(tv.tv_sec);
        s.start_usec = static_cast<uint32_t>(tv.tv_usec);
    } else {
        uio_stat_stop(&s, static_cast<uint32_t>(tv.tv_sec), static_cast<uint32_t>(tv.tv_usec));
    }
}

void uio_print_stats(uio_file* f) {
    if (stats_file == nullptr || f == nullptr)
        return;
    if (stats_procs) {
        const char* name = reinterpret_cast<const char*>(cur_proc_id + invoc_rec::name);
        if (!proc_printed || std::memcmp(name, last_proc, PROC_NAME_LEN) != 0) {
            std::memcpy(last_proc, name, PROC_NAME_LEN);
            proc_printed = true;
            char text[PROC_NAME_LEN + 1] = {};
            std::memcpy(text, name, PROC_NAME_LEN);
            std::fprintf(stats_file, "\n***--> Currently executing: %-*.*s\n\n", static_cast<int>(PROC_NAME_LEN),
                         static_cast<int>(PROC_NAME_LEN), text);
        }
    }
    print_file_stats(f);
    std::fflush(stats_file);
}

void uio_stats_init() {
    if (stats_file != nullptr) {
        std::fclose(stats_file);
        stats_file = nullptr;
    }
    proc_printed = false;
    std::memset(last_proc, 0, sizeof last_proc);
    const char* path = std::getenv("VORN_UNIXIO_STATS");
    stats_procs = std::getenv("VORN_UNIXIO_PROCS") != nullptr;
    if (path == nullptr || *path == '\0')
        return;
    // A file that cannot be created leaves the statistics off.
    stats_file = ss_open_private(path, false);
    if (stats_file != nullptr && !exit_registered) {
        std::atexit(exit_listing);
        exit_registered = true;
    }
}

// ---------------------------------------------------------------------------
// Operation log.
// ---------------------------------------------------------------------------

const fms_vec* uio_log_init() {
    if (io_log != nullptr) {
        std::fclose(io_log);
        io_log = nullptr;
    }
    fmt_log = std::getenv("VORN_FMT_IO_LOG") != nullptr;
    const char* path = std::getenv("VORN_IO_LOG");
    if (path == nullptr || *path == '\0')
        return nullptr;
    // A log that cannot be created leaves the plain vector in place: the
    // logging slots would have nowhere to write.
    io_log = ss_open_private(path, false);
    if (io_log == nullptr)
        return nullptr;
    return &uio_log_vec;
}

// ---------------------------------------------------------------------------
// Quick restructure.
// ---------------------------------------------------------------------------

int u_restruct(lfb* l, arb* changes, fdb* now, fdb* before) {
    uio_file* f = file_of(l);
    if (f == nullptr || changes == nullptr || now == nullptr || before == nullptr)
        return 0;

    FILE* log = nullptr;
    if (const char* p = std::getenv("VORN_RESTRUCT_LOG"); p != nullptr && *p != '\0')
        log = ss_open_private(p, true);
    if (log != nullptr) {
        char user[4] = {};
        std::memcpy(user, com->user_id, 3);
        std::fprintf(log, "\n*** Restructure (%3.3s) of %s\n", user, f->path);
    }

    bool can = true;
    bool complete = false;
    {
        ChangeList list(changes);
        while (const uint8_t* c = list.next())
            can = judge(c, now, before, can, log) && can;
        complete = list.complete();
    }
    // A list that could not be read to its end may hide a change that
    // cannot be applied.
    if (!complete)
        can = false;
    if (log != nullptr) {
        std::fputs(can ? "Using quick restructure strategy\n" : "Can't use quick restructure strategy, sorry\n", log);
        std::fclose(log);
    }
    if (!can)
        return 0;

    brf_file* h = f->handle;
    bool opened_here = false;
    if (h == nullptr) {
        int st = VS_OK;
        const int mode = before->org == FDB_ORG_KEYED ? 0 : BRF_NO_KEYS;
        h = brfopen(&st, f->path, mode, before->var_len ? 0 : before->rec_len, 1);
        if (h == nullptr) {
            uio_error(changes, st);
            return 0;
        }
        opened_here = true;
    }
    int st = VS_OK;
    brf_access* acc = brfacces(&st, h, 0, (f->flags & UIO_TRACK_LOCKS) != 0 ? 1 : 0);
    if (acc == nullptr) {
        if (opened_here)
            brfclose(h);
        uio_error(changes, st);
        return 0;
    }

    // Codes 1, 2 and 9 all come to the same header.  A header that cannot
    // be rewritten fails the slot: the file keeps its old form, which the
    // caller's rebuild then reads with the old definition, instead of a new
    // definition being used on a file that was not changed.
    int r = VS_OK;
    {
        ChangeList list(changes);
        while (const uint8_t* c = list.next()) {
            const uint8_t code = get_u8(c, uio_chg::code);
            if (code == 1 || code == 2 || code == 9) {
                r = make_variable(acc);
                break;
            }
        }
    }
    const int result = r == VS_OK ? 1 : uio_error(changes, r);
    brf_free_acces(acc);
    if (opened_here)
        brfclose(h);
    return result;
}
