// The command-line converters between a native record file and a flat text
// file (the i= and e= options), and the base-name rule they share with the
// file analyser.
//
// Both walk the record file only, and both walk it in large pieces rather
// than a record at a time.  A record operation of the record layer is a
// change of the pair with its header lock and its journal (a write with
// one key costs some 17 system calls: the locks and their releases, the
// journal looked for, written and marked empty, the writes of the record
// and its key), and a read by record number makes a few more (the journal
// looked for, the lock, the header and the data of the record where they
// cannot be read through the mapping).  The converters need none
// of that per record:
//   - The import makes a new NAME.dat and holds it exclusively (its open
//     lock), so no other process can open it, let alone change or read it,
//     while the import runs.  The records are laid out in memory exactly
//     as brf_write would leave them (committed, age 0, the link their own
//     offset, numbered from 0) and appended a megabyte at a time behind the
//     end; the end in the file header moves after each piece is on disk.
//     A process killed half-way leaves the file that the header describes:
//     the records of the pieces written, and bytes behind the end that the
//     next write overwrites.  A piece that fails half-way keeps its records
//     that arrived whole, as a write of one record at a time would have.
//   - The export reads the file without exclusive use, as any reader does:
//     a megabyte at a time by position from 512 to the end, with the check
//     for a killed writer's journal before each piece instead of each
//     record.  Deleted records, free-list blocks and records not yet
//     committed are passed over, as a walk by record number passes them.
// That makes a few system calls per megabyte of records.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/mm.h"

// The base name of a text file and of its record file NAME.dat: the name
// without trailing blanks and without a final ".dat" in any case.  An empty
// or blank name, or one that is nothing but ".dat", gives none.
char* brf_short_name(const char* name) {
    if (name == nullptr)
        return nullptr;
    std::size_t n = std::strlen(name);
    while (n > 0 && name[n - 1] == ' ')
        --n;
    if (n >= 4 && name[n - 4] == '.' && (name[n - 3] == 'd' || name[n - 3] == 'D') &&
        (name[n - 2] == 'a' || name[n - 2] == 'A') && (name[n - 1] == 't' || name[n - 1] == 'T'))
        n -= 4;
    if (n == 0)
        return nullptr;
    auto* s = static_cast<char*>(mm_alloc(mm_gen_pool(), n + 1));
    if (s == nullptr)
        return nullptr;
    mm_label(s, "short name %s", name);
    std::memcpy(s, name, n);
    s[n] = '\0';
    return s;
}

namespace {

// The longest line the import takes as one record; export refuses longer
// records, which the import would split.
constexpr std::size_t LINE_MAX_DATA = 3000;
constexpr int64_t FIRST_REC = static_cast<int64_t>(BRF_HDR_REGION);  // 512
constexpr std::size_t REC_OVERHEAD = BRF_REC_HDR + BRF_TRAILER;       // 16
constexpr std::size_t MAX_DATA = 32767;                              // the longest record
// The piece of the record file that one read or write moves, and of the
// text that one write moves.
constexpr std::size_t PIECE = std::size_t{1} << 20;
static_assert(PIECE >= MAX_DATA + REC_OVERHEAD);

// The host part of an export's temporary names: letters, digits, '.' and
// '-' of the host name.
std::string host_part() {
    char h[65] = {};
    if (::gethostname(h, sizeof h - 1) != 0)
        return "host";
    std::string s(h);
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            c = '_';
    return s.empty() ? "host" : s;
}

// NAME.vorn-HOST-, which the process id follows in a temporary name.
std::string export_temp_stem(const std::string& name) { return name + ".vorn-" + host_part() + "-"; }

// The text file of an export, made complete before it gets its name, so
// that a failed or killed export leaves an existing text file as it was
// and nothing else behind.  It is made unnamed (O_TMPFILE) in the
// directory of its name and linked in when complete: under the name when
// there is no file of that name, else under a temporary name that then
// replaces the old file by a rename.  A file system without unnamed files
// gets the file under the temporary name from the start.  The temporary
// name holds the host and the process id, and names of this kind that
// processes of this host that no longer exist left are removed first (a
// kill in that small window, or on such a file system).
struct out_text {
    std::string final_name;
    std::string temp_name;  // while the text is under it
    FILE* fp = nullptr;
    bool unnamed = false;

    bool create(const std::string& name) {
        final_name = name;
        // A directory of that name cannot become the text file.
        struct stat st{};
        if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return false;
        drop_dead_temps();
        int fd = ::open(dir_of(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // The link names the file through /proc; without it, a name at once.
        if (fd >= 0 && ::access(fd_path(fd).c_str(), F_OK) != 0) {
            ::close(fd);
            fd = -1;
        }
        unnamed = fd >= 0;
        if (fd < 0) {
            fd = open_temp();
            if (fd < 0)
                return false;
        }
        fp = ::fdopen(fd, "w");
        if (fp == nullptr) {
            ::close(fd);
            discard();
            return false;
        }
        return true;
    }
    void discard() {
        if (fp != nullptr)
            std::fclose(fp);
        fp = nullptr;
        if (!temp_name.empty())
            ::unlink(temp_name.c_str());
        temp_name.clear();
    }
    bool commit() {
        const bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
        // An unnamed file lives on through its own descriptor until linked.
        const int keep = unnamed ? ::dup(::fileno(fp)) : -1;
        const bool closed = std::fclose(fp) == 0;
        fp = nullptr;
        bool placed = false;
        if (ok && closed && unnamed && keep >= 0) {
            const std::string from = fd_path(keep);
            placed = ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, final_name.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!placed && errno == EEXIST) {
                temp_name = temp_of();
                ::unlink(temp_name.c_str());
                if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp_name.c_str(), AT_SYMLINK_FOLLOW) != 0)
                    temp_name.clear();
            }
        }
        if (keep >= 0)
            ::close(keep);
        if (!placed && ok && closed && !temp_name.empty())
            placed = std::rename(temp_name.c_str(), final_name.c_str()) == 0;
        if (!placed && !temp_name.empty())
            ::unlink(temp_name.c_str());
        temp_name.clear();
        return placed;
    }

private:
    static std::string dir_of(const std::string& name) {
        const std::size_t slash = name.rfind('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    }
    static std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
    std::string temp_stem() const { return export_temp_stem(final_name); }
    std::string temp_of() const { return brf_export_temp(final_name, ::getpid()); }
    // The text under the temporary name, made anew (one that an earlier
    // process of this id left goes).
    int open_temp() {
        const std::string t = temp_of();
        int fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST && ::unlink(t.c_str()) == 0)
            fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            temp_name = t;
        return fd;
    }
    // Removes the temporary texts of this name that processes of this host
    // that no longer exist left.
    void drop_dead_temps() const {
        const std::string stem = temp_stem();
        const std::size_t slash = stem.rfind('/');
        const std::string prefix = slash == std::string::npos ? stem : stem.substr(slash + 1);
        DIR* d = ::opendir(dir_of(final_name).c_str());
        if (d == nullptr)
            return;
        while (const dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (std::strncmp(n, prefix.c_str(), prefix.size()) != 0)
                continue;
            const char* digits = n + prefix.size();
            if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 9)
                continue;
            const long pid = std::strtol(digits, nullptr, 10);
            if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                ::unlinkat(::dirfd(d), n, 0);
        }
        ::closedir(d);
    }
};

// The records of a variable-length record file by position, read a piece
// at a time: from 512 to the end that the header names, and on to the end
// as it stands when the walk reaches it (other processes may add records
// while the export runs).
class record_walk {
public:
    explicit record_walk(brf_access* a) : a_(a), f_(a->file) {}

    // The next live record: VS_OK with its data, VS_END at the end, or the
    // status of a record that cannot be read (17: a length of 0, or data
    // that the file does not hold).
    int next(const uint8_t** data, uint16_t* len) {
        for (;;) {
            if (off_ + static_cast<int64_t>(BRF_REC_HDR) > static_cast<int64_t>(f_->hdr.end)) {
                if (at_end_)
                    return VS_END;
                // The end as it stands now; reached once more, it ends the walk.
                if (int js = jnl_check(a_); js != VS_OK)
                    return js;
                brf_read_hdr(a_);
                at_end_ = true;
                continue;
            }
            at_end_ = false;
            if (int st = cover(BRF_REC_HDR); st != VS_OK)
                return st;
            const brf_rec_header h = brf_decode_rec(here());
            if (h.length == 0)
                return VS_BAD_RECORD;
            if (int st = cover(BRF_REC_HDR + h.length); st != VS_OK)
                return st;
            const uint8_t* d = here() + BRF_REC_HDR;
            off_ += static_cast<int64_t>(h.length + REC_OVERHEAD);
            ++pos_;
            if ((h.flags & (BRF_DELETED | BRF_UNCOMMITTED)) != 0)
                continue;
            *data = d;
            *len = h.length;
            return VS_OK;
        }
    }
    // The position of the record last delivered.
    int32_t position() const { return pos_ - 1; }

private:
    const uint8_t* here() const { return buf_.data() + (off_ - buf_off_); }

    // Makes n bytes at the walk's offset present in the buffer, reading the
    // piece that starts there when they are not.  Before the piece is read
    // a change that a killed writer left half done is rolled back.
    int cover(std::size_t n) {
        if (off_ >= buf_off_ && off_ + static_cast<int64_t>(n) <= buf_off_ + static_cast<int64_t>(buf_.size()))
            return VS_OK;
        if (int js = jnl_check(a_); js != VS_OK)
            return js;
        struct stat sb{};
        if (fd_fstat(f_->slot, &sb) != 0)
            return brf_sys_status(errno);
        const int64_t have = static_cast<int64_t>(sb.st_size) - off_;
        if (have < static_cast<int64_t>(n))
            return VS_BAD_RECORD;
        buf_.resize(static_cast<std::size_t>(std::min<int64_t>(have, static_cast<int64_t>(PIECE))));
        buf_off_ = off_;
        if (int st = brf_read_at(f_, off_, buf_.data(), buf_.size()); st != VS_OK) {
            buf_.clear();
            return st;
        }
        return VS_OK;
    }

    brf_access* a_;
    brf_file* f_;
    std::vector<uint8_t> buf_;
    int64_t buf_off_ = 0;
    int64_t off_ = FIRST_REC;
    int32_t pos_ = 0;
    bool at_end_ = false;
};

// New records appended behind the end of a record file that this process
// holds exclusively and whose free list is empty: each laid out as
// brf_write leaves it, a piece of them written at once, and the end in the
// file header moved once the piece is on disk.
class record_append {
public:
    explicit record_append(brf_access* a) : a_(a), f_(a->file) { buf_.reserve(PIECE); }

    // Adds a record of n bytes (1 to 32767); VS_OK or the status of the
    // write that failed.
    int add(const uint8_t* data, std::size_t n) {
        if (buf_.size() + n + REC_OVERHEAD > PIECE) {
            if (int st = flush(); st != VS_OK)
                return st;
        }
        const int64_t at = static_cast<int64_t>(f_->hdr.end) + static_cast<int64_t>(buf_.size());
        if (at > static_cast<int64_t>(BRF_MAX_END) - static_cast<int64_t>(n + REC_OVERHEAD)) {
            const int st = flush();
            return st != VS_OK ? st : VS_TOO_BIG;
        }
        brf_rec_header h;
        h.flags = 0;
        h.age = 0;
        h.length = static_cast<uint16_t>(n);
        h.link = static_cast<uint32_t>(at);
        h.number = static_cast<uint32_t>(count_);
        const std::size_t p = buf_.size();
        buf_.resize(p + n + REC_OVERHEAD);
        brf_encode_rec(buf_.data() + p, h);
        std::memcpy(buf_.data() + p + BRF_REC_HDR, data, n);
        put_u32(buf_.data() + p + BRF_REC_HDR + n, 0, static_cast<uint32_t>(n));
        ++count_;
        return VS_OK;
    }

    // Writes what is buffered and moves the end behind it.  When the write
    // fails part of the way, the records that arrived whole stay: the end
    // moves behind the last of them.
    int flush() {
        if (buf_.empty())
            return VS_OK;
        const int64_t start = f_->hdr.end;
        const int st = brf_write_at(f_, start, buf_.data(), buf_.size());
        std::size_t whole = buf_.size();
        if (st != VS_OK) {
            struct stat sb{};
            const int64_t arrived = fd_fstat(f_->slot, &sb) == 0 ? static_cast<int64_t>(sb.st_size) - start : 0;
            whole = 0;
            for (std::size_t p = 0; p + BRF_REC_HDR <= buf_.size();) {
                const std::size_t next = p + get_u16(buf_.data() + p, brf_rec::length) + REC_OVERHEAD;
                if (static_cast<int64_t>(next) > arrived)
                    break;
                whole = p = next;
            }
        }
        f_->hdr.end = static_cast<uint32_t>(start + static_cast<int64_t>(whole));
        buf_.clear();
        if (whole > 0) {
            if (int hs = brf_write_hdr(a_); hs != VS_OK)
                return st != VS_OK ? st : hs;
        }
        return st;
    }

private:
    brf_access* a_;
    brf_file* f_;
    std::vector<uint8_t> buf_;
    int64_t count_ = 0;
};

// The text of a system error that an open answered (": " and the text: a
// journal that the open refused is named there), or nothing.
std::string system_text(int status) {
    const char* text = status == VS_SYSTEM ? la_last_sys_err() : nullptr;
    return text != nullptr ? std::string(": ") + (text + 1) : std::string();
}

// A header the export can walk: variable-length, of format 1 or 2.
bool exportable(const brf_header& h) {
    return (h.flags & BRF_VERSIONED) != 0 && (h.version == 1 || h.version == 2) && h.rec_len == 0 &&
           (h.flags & BRF_FIXED) == 0;
}

}  // namespace

std::string brf_export_temp(const std::string& name, long pid) { return export_temp_stem(name) + std::to_string(pid); }

// Exports NAME.dat into the text file NAME, one record a line.
int brf_export(const char* name) {
    char* base = brf_short_name(name);
    if (base == nullptr) {
        std::fprintf(stderr, "Can not open file \"%s\"\n", name);
        return 1;
    }
    auto fail = [&](int code) {
        mm_free(base);
        return code;
    };

    const std::string dat = std::string(base) + ".dat";

    int st = VS_OK;
    brf_file* f = brfopen(&st, base, BRF_NO_KEYS, 0, 0);
    if (f == nullptr) {
        std::fprintf(stderr, "Can not open file \"%s\"%s\n", dat.c_str(), system_text(st).c_str());
        return fail(1);
    }
    // Without its key file the record layer takes a fixed-length file for
    // a raw one and would hand out its header as data, and a file without
    // a header, or of a format that must be upgraded first, has no records
    // it could walk: such files are refused before the text file is made.
    if (!exportable(f->hdr)) {
        brfclose(f);
        std::fprintf(stderr, "File \"%s\" is not a variable-length record file\n", dat.c_str());
        return fail(1);
    }
    out_text out;
    if (!out.create(base)) {
        brfclose(f);
        std::fprintf(stderr, "Can't create output file (%s)\n", base);
        return fail(1);
    }
    brf_access* a = brfacces(&st, f, BRF_NO_KEYS, 0);
    if (a == nullptr) {
        brfclose(f);
        out.discard();
        std::fprintf(stderr, "Can't brfacces file \"%s\"\n", dat.c_str());
        return fail(1);
    }
    auto close_all = [&]() {
        brf_free_acces(a);
        brfclose(f);
    };

    // The lines are gathered a piece at a time and written in one go.
    std::vector<char> text;
    text.reserve(PIECE + LINE_MAX_DATA + 1);
    auto write_text = [&]() {
        const bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), out.fp) == text.size();
        text.clear();
        return ok;
    };
    record_walk walk(a);
    int count = 0;
    const uint8_t* rec = nullptr;
    uint16_t len = 0;
    while ((st = walk.next(&rec, &len)) == VS_OK) {
        // A record that the import could not give back as it is: a line
        // feed or a zero byte would end its line, and a record longer
        // than a line would come back as two records.
        if (std::memchr(rec, '\n', len) != nullptr || std::memchr(rec, '\0', len) != nullptr) {
            std::fprintf(stderr, "Record %d of \"%s\" holds a line feed or a zero byte\n", walk.position(),
                         dat.c_str());
            close_all();
            out.discard();
            return fail(1);
        }
        if (len > LINE_MAX_DATA) {
            std::fprintf(stderr, "Record %d of \"%s\" is longer than %zu bytes\n", walk.position(), dat.c_str(),
                         LINE_MAX_DATA);
            close_all();
            out.discard();
            return fail(1);
        }
        text.insert(text.end(), rec, rec + len);
        text.push_back('\n');
        ++count;
        // A text that cannot be written ends the export now, not at the end
        // of the records.
        if (text.size() >= PIECE && !write_text()) {
            close_all();
            out.discard();
            std::fprintf(stderr, "Can't write output file (%s)\n", base);
            return fail(1);
        }
    }
    close_all();
    if (st == VS_END && !write_text()) {
        out.discard();
        std::fprintf(stderr, "Can't write output file (%s)\n", base);
        return fail(1);
    }
    // Only the end of the file ends an export well: any other status is a
    // record that could not be read.
    if (st != VS_END) {
        out.discard();
        std::fprintf(stderr, "Status was %d\n", st);
        return fail(1);
    }
    if (!out.commit()) {
        std::fprintf(stderr, "Can't write output file (%s)\n", base);
        return fail(1);
    }
    std::printf("%s - %d records\n", name, count);
    return fail(0);
}

// Imports the text file NAME into a new NAME.dat, one record a line.
int brf_import(const char* name) {
    char* base = brf_short_name(name);
    if (base == nullptr) {
        std::fprintf(stderr, "Cannot open \"%s\" for input\n", name);
        return 1;
    }
    auto fail = [&](int code) {
        mm_free(base);
        return code;
    };
    const std::string dat = std::string(base) + ".dat";

    // The text is read a piece at a time too (the buffer outlives the
    // stream, which every path closes before it returns).
    std::vector<char> in_buf(PIECE);
    FILE* in = std::fopen(base, "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Cannot open \"%s\" for input\n", base);
        return fail(1);
    }
    std::setvbuf(in, in_buf.data(), _IOFBF, in_buf.size());
    int st = VS_OK;
    if (brf_file* old = brfopen(&st, base, BRF_NO_KEYS, 0, 0); old != nullptr) {
        brfclose(old);
        std::fclose(in);
        std::fprintf(stderr, "Output file \"%s\" already exists.\n", dat.c_str());
        return fail(1);
    }
    brf_file* f = brfopen(&st, base, BRF_CREATE | BRF_NO_KEYS, 0, 1);
    if (f != nullptr && st != VS_CREATED) {
        // Another process made the file in between: it is not ours.
        brfclose(f);
        std::fclose(in);
        std::fprintf(stderr, "Output file \"%s\" already exists.\n", dat.c_str());
        return fail(1);
    }
    if (f == nullptr) {
        std::fclose(in);
        std::fprintf(stderr, "Can not create file \"%s\"%s\n", dat.c_str(), system_text(st).c_str());
        return fail(1);
    }
    brf_access* a = brfacces(&st, f, BRF_NO_KEYS, 0);
    if (a == nullptr) {
        brfclose(f);
        std::fclose(in);
        std::fprintf(stderr, "Can't brfacces file \"%s\"\n", dat.c_str());
        return fail(1);
    }
    auto close_all = [&]() {
        std::fclose(in);
        brf_free_acces(a);
        brfclose(f);
    };
    if (brf_upgrade(a) != 1) {
        close_all();
        std::fprintf(stderr, "Can't initialize file \"%s\"\n", dat.c_str());
        return fail(1);
    }

    // A line of more than 3000 bytes goes on as the next record.  Its
    // line end (LF, CR, or both in either order) is not part of it, and a
    // line that is nothing but its end is no record: the record layer
    // keeps no records of length 0.
    char line[LINE_MAX_DATA + 1];
    int count = 0;
    st = VS_OK;
    record_append app(a);
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::size_t n = std::strlen(line);
        for (int i = 0; i < 2 && n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n'); ++i)
            --n;
        if (n == 0)
            continue;
        st = app.add(reinterpret_cast<const uint8_t*>(line), n);
        if (st != VS_OK)
            break;
        ++count;
    }
    if (st == VS_OK)
        st = app.flush();
    const bool read_error = std::ferror(in) != 0;
    close_all();
    if (st != VS_OK) {
        std::fprintf(stderr, "Status was %d\n", st);
        return fail(1);
    }
    if (read_error) {
        std::fprintf(stderr, "Cannot read \"%s\"\n", base);
        return fail(1);
    }
    std::printf("%s - %d records\n", name, count);
    return fail(0);
}
