// The command-line converters between a native record file and a flat text
// file (the i= and e= options), and the base-name rule they share with the
// file analyser.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/brf.h"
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
constexpr uint16_t READ_ROOM = 32767;  // the longest record

// The text file of an export: written under a temporary name beside its
// final one and renamed over it when complete, so that a failed export
// leaves an existing text file as it was.
struct out_text {
    std::string final_name;
    std::string temp_name;
    FILE* fp = nullptr;

    bool create(const std::string& name) {
        final_name = name;
        // A directory of that name cannot become the text file.
        struct stat st{};
        if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return false;
        std::string tmpl = name + ".XXXXXX";
        const int fd = ::mkstemp(tmpl.data());
        if (fd < 0)
            return false;
        temp_name = tmpl;
        // The mode an ordinary creation would have given.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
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
        const bool closed = std::fclose(fp) == 0;
        fp = nullptr;
        if (!ok || !closed || std::rename(temp_name.c_str(), final_name.c_str()) != 0) {
            ::unlink(temp_name.c_str());
            temp_name.clear();
            return false;
        }
        temp_name.clear();
        return true;
    }
};

// A header the export can walk: variable-length, of format 1 or 2.
bool exportable(const brf_header& h) {
    return (h.flags & BRF_VERSIONED) != 0 && (h.version == 1 || h.version == 2) && h.rec_len == 0 &&
           (h.flags & BRF_FIXED) == 0;
}

}  // namespace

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
        std::fprintf(stderr, "Can not open file \"%s\"\n", dat.c_str());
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

    std::vector<uint8_t> buf(READ_ROOM);
    int count = 0;
    uint16_t len = 0;
    while ((st = brf_read_next(a, buf.data(), READ_ROOM, &len)) == VS_OK) {
        // A record that the import could not give back as it is: a line
        // feed or a zero byte would end its line, and a record longer
        // than a line would come back as two records.
        if (std::memchr(buf.data(), '\n', len) != nullptr || std::memchr(buf.data(), '\0', len) != nullptr) {
            std::fprintf(stderr, "Record %d of \"%s\" holds a line feed or a zero byte\n", a->cur_rec, dat.c_str());
            close_all();
            out.discard();
            return fail(1);
        }
        if (len > LINE_MAX_DATA) {
            std::fprintf(stderr, "Record %d of \"%s\" is longer than %zu bytes\n", a->cur_rec, dat.c_str(),
                         LINE_MAX_DATA);
            close_all();
            out.discard();
            return fail(1);
        }
        std::fwrite(buf.data(), 1, len, out.fp);
        std::fputc('\n', out.fp);
        ++count;
    }
    close_all();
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

    FILE* in = std::fopen(base, "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Cannot open \"%s\" for input\n", base);
        return fail(1);
    }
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
        std::fprintf(stderr, "Can not create file \"%s\"\n", dat.c_str());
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
    while (std::fgets(line, sizeof line, in) != nullptr) {
        std::size_t n = std::strlen(line);
        for (int i = 0; i < 2 && n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n'); ++i)
            --n;
        if (n == 0)
            continue;
        st = brf_write(a, reinterpret_cast<const uint8_t*>(line), static_cast<uint16_t>(n));
        if (st != VS_OK)
            break;
        ++count;
    }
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
