// The modification log of an Input process: every write, rewrite and delete
// of the primary file leaves an entry in the in-memory work file "STDMLOG "
// of "0LA", which the standard modification-log process shows.  An entry is
// a key line (the kind of change, the file and its key as text) followed by
// one line per field occurrence logged: all of them for a write and a
// delete, only those that changed for a rewrite.
//
// The fields of the primary file are its compiled field records (the FL
// subfile of the module, read along the record area in offset order); each
// one's ELEMENT record gives its place, its occurrences and its conversion
// to text.  Every failure to find one of them is fatal: the log would
// otherwise silently miss a change.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "values/cv.h"

namespace {
constexpr const char* MODULE = "PIMLOG";
constexpr uint32_t ST_TRUNCATED = 200050;  // the text was cut to its room
constexpr std::size_t KEY_ROOM = 40;

// The compiled field record of a file's field (88 bytes), as far as the
// log reads it.
namespace cfld {
constexpr Field ap{0, 3};
constexpr Field name{3, 22};
constexpr std::size_t ano = 36;     // u32, key 3 with the application and the offset
constexpr std::size_t offset = 40;  // u16 byte offset in the record
constexpr std::size_t size = 88;
}  // namespace cfld
// The compiled application record: its version names the dictionary.
namespace cap {
constexpr Field ver{3, 2};
constexpr std::size_t size = 132;
}  // namespace cap
// The 30-character name of a compiled file record.
constexpr Field cfi_label{128, 30};
// ELEMENT records.
constexpr std::size_t ELEM_SIZE = 592;
constexpr Field elem_name{5, 22};
constexpr std::size_t elem_length = 52, elem_occurs = 54, elem_seq = 64;  // the offset is the compiled field's

void fatal(const char* text) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, __LINE__);
}

// Reads one record of a file by a key whose fields are in rec.
bool read_exact(arb* a, uint8_t key_no, uint8_t* rec, uint16_t len) {
    if (a == nullptr)
        return false;
    uint8_t* saved = a->rec;
    const uint16_t saved_len = a->rec_len;
    PROTO_FULL(a, key_no, rec);
    a->rec_len = len;
    a->data_len = 0;
    a->flags = AF_EXACT;
    const bool ok = fm_read(a) == 1;
    a->rec = saved;
    a->rec_len = saved_len;
    return ok;
}

// One field of the primary file: its compiled record and its element.
struct field {
    std::vector<uint8_t> cf;
    std::vector<uint8_t> elem;  // empty when the element file has no record of it
    uint16_t offset() const { return get_u16(cf.data(), cfld::offset); }
    uint16_t length() const { return get_u16(elem.data(), elem_length); }
    uint16_t occurs() const { return std::max<uint16_t>(get_u16(elem.data(), elem_occurs), 1); }
    uint32_t end() const { return offset() + static_cast<uint32_t>(length()) * occurs(); }
};

struct log_ctx {
    pcb* p = nullptr;
    arb* log = nullptr;
    uint8_t cfi[cfi_rec::size] = {};
    pi_cfi* keys = nullptr;  // the primary file's key descriptions
    char ap[3] = {};
    char ver[2] = {};
    uint32_t ano = 0;
    std::vector<field> fields;  // in record order
};

// The compiled fields of the primary file's record area with their
// elements, in record order.
void load_fields(log_ctx& c) {
    arb* fl = c.p->module->sub[EMS_CFLD];
    if (fl == nullptr)
        return;
    uint8_t rec[cfld::size] = {};
    std::memcpy(rec + cfld::ap.off, c.ap, 3);
    put_u32(rec, cfld::ano, c.ano);
    put_u16(rec, cfld::offset, 0);
    uint8_t* saved = fl->rec;
    const uint16_t saved_len = fl->rec_len;
    PROTO_FULL(fl, 3, rec);
    fl->rec_len = cfld::size;
    fl->flags = 0;
    if (fm_start(fl) == 1) {
        for (;;) {
            fl->rec = rec;
            fl->flags = 0;
            fl->data_len = 0;
            if (fm_rdnxt(fl) != 1)
                break;
            if (std::memcmp(rec + cfld::ap.off, c.ap, 3) != 0 || get_u32(rec, cfld::ano) != c.ano)
                break;
            field f;
            f.cf.assign(rec, rec + cfld::size);
            f.elem.assign(ELEM_SIZE, ' ');
            std::memcpy(f.elem.data() + elem_name.off, rec + cfld::name.off, elem_name.len);
            if (!read_exact(c.p->elem_req, 0, f.elem.data(), ELEM_SIZE))
                f.elem.clear();
            c.fields.push_back(std::move(f));
        }
    }
    fl->rec = saved;
    fl->rec_len = saved_len;
    std::stable_sort(c.fields.begin(), c.fields.end(),
                     [](const field& a, const field& b) { return a.offset() < b.offset(); });
}

// The value of one occurrence as display text in `out` (room characters,
// blank-filled); false after the fatal report.
bool to_text(log_ctx& c, const field& f, const uint8_t* rec, uint16_t occ, char* out, std::size_t room,
             const char* failure, const char* no_address) {
    std::memset(out, ' ', room);
    cnv_blk b{};
    char ver[3] = {c.ver[0], c.ver[1], 0};
    char ap[4] = {c.ap[0], c.ap[1], c.ap[2], 0};
    if (cv_get_cnv(&b, f.elem.data(), ap, ver) != 1) {
        fatal(failure);
        return false;
    }
    const uint32_t at = f.offset() + static_cast<uint32_t>(occ) * f.length();
    if (rec == nullptr || at + f.length() > c.p->pcf_req->rec_len) {
        fatal(no_address);
        return false;
    }
    std::vector<char> text(std::max<std::size_t>(room, 1), ' ');
    b.value = const_cast<uint8_t*>(rec) + at;
    b.indirect = 0;
    b.ext = text.data();
    b.ext_len = static_cast<uint16_t>(room);
    b.width = static_cast<uint32_t>(room);
    b.rows = 1;
    b.stride = 0;
    const int ok = cv_itoe(&b);
    if (ok != 1 && b.status != ST_TRUNCATED) {
        fatal(failure);
        return false;
    }
    std::memcpy(out, text.data(), room);
    return true;
}

bool write_line(log_ctx& c, uint8_t* line) {
    uint8_t* saved = c.log->rec;
    c.log->rec = line;
    c.log->rec_len = mlog_rec::size;
    c.log->data_len = 0;
    c.log->flags = 0;
    const int ok = fm_write(c.log);
    c.log->rec = saved;
    if (ok != 1) {
        fatal("runtime STDMLOG write failed");
        return false;
    }
    return true;
}

// The field of a key segment: the one of the segment's sequence number, or
// else the one whose occurrences cover the segment's offset.
const field* segment_field(const log_ctx& c, const sdb& s) {
    for (const field& f : c.fields)
        if (f.offset() == s.offset && (f.elem.empty() || get_u32(f.elem.data(), elem_seq) == s.field_no))
            return &f;
    for (const field& f : c.fields)
        if (!f.elem.empty() && f.offset() <= s.offset && s.offset < f.end())
            return &f;
    return nullptr;
}

// The key line: the kind, the file and the primary key's segments as text,
// each placed after the last non-blank character so far.
bool key_line(log_ctx& c, uint8_t kind, const uint8_t* rec) {
    uint8_t line[mlog_rec::size];
    std::memset(line, ' ', sizeof line);
    line[mlog_rec::kind] = kind;
    std::memcpy(line + mlog_rec::ap.off, c.ap, 3);
    std::memcpy(line + mlog_rec::name.off, c.cfi + cfi_label.off, cfi_label.len);
    line[mlog_rec::occ] = 0;
    char* key = reinterpret_cast<char*>(line + mlog_rec::old_text.off);
    std::size_t used = 0;
    if (c.keys != nullptr && c.keys->f.key_count > 0) {
        const kdb& k = c.keys->keys.keys[0];
        for (uint8_t i = 0; i < k.seg_count; ++i) {
            const field* f = segment_field(c, k.segs[i]);
            if (f == nullptr) {
                fatal("can't locate key segment cfld");
                return false;
            }
            if (f->elem.empty()) {
                fatal("can't locate key segment delem");
                return false;
            }
            if (used >= KEY_ROOM)
                break;
            const uint16_t occ = static_cast<uint16_t>((k.segs[i].offset - f->offset()) / std::max<uint16_t>(f->length(), 1));
            char text[KEY_ROOM];
            if (!to_text(c, *f, rec, occ, text, KEY_ROOM - used, "key segment conversion failure",
                         "can't locate key segment internal address"))
                return false;
            std::memcpy(key + used, text, KEY_ROOM - used);
            std::size_t last = KEY_ROOM;
            while (last > 0 && key[last - 1] == ' ')
                --last;
            used = last;
        }
    }
    return write_line(c, line);
}

// A field line of one occurrence.
bool field_line(log_ctx& c, const field& f, uint16_t occ, const uint8_t* old_rec, const uint8_t* rec) {
    uint8_t line[mlog_rec::size];
    std::memset(line, ' ', sizeof line);
    line[mlog_rec::kind] = MLOG_FIELD;
    std::memcpy(line + mlog_rec::name.off, f.elem.data() + elem_name.off, elem_name.len);
    line[mlog_rec::occ] = f.occurs() > 1 ? static_cast<uint8_t>(occ + 1) : 0;
    const std::size_t width = std::min<std::size_t>(f.length(), mlog_rec::text.len);
    if (old_rec != nullptr &&
        !to_text(c, f, old_rec, occ, reinterpret_cast<char*>(line + mlog_rec::old_text.off), width,
                 "key field conversion failure", "can't locate field's internal address"))
        return false;
    if (!to_text(c, f, rec, occ, reinterpret_cast<char*>(line + mlog_rec::text.off), width,
                 "key field conversion failure", "can't locate field's internal address"))
        return false;
    return write_line(c, line);
}

// The first byte from `from` at which the record and the before image
// differ, or len.
uint32_t next_diff(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t len) {
    while (from < len && a[from] == b[from])
        ++from;
    return from;
}

bool changed_lines(log_ctx& c, const uint8_t* before, const uint8_t* rec) {
    const uint32_t len = c.p->pcf_req->rec_len;
    uint32_t diff = next_diff(rec, before, 0, len);
    for (const field& f : c.fields) {
        if (diff >= len)
            break;
        if (f.end() <= diff)
            continue;
        // Lines for each occurrence up to the one that covers the change,
        // then the next change after that occurrence.
        for (uint16_t o = 0; o < f.occurs() && diff < len; ++o) {
            const uint32_t start = f.offset() + static_cast<uint32_t>(o) * f.length();
            const uint32_t end = start + f.length();
            if (end <= diff)
                continue;
            if (start > diff)
                break;
            if (!field_line(c, f, o, before, rec))
                return false;
            diff = next_diff(rec, before, end, len);
        }
    }
    return true;
}

}  // namespace

void INIT_MLOG_FDB(fdb* f) {
    INIT_FDB(f, FDB_KIND_MEMORY, mlog_rec::size, 0, nullptr, 0);
    f->org = FDB_ORG_SEQUENTIAL;
    INIT_FILE_ID(f, "   ", "0LA", "00", "STDMLOG ", 1);
}

void pi_mlog(pcb* p, uint8_t kind) {
    if (p == nullptr || p->ptype() != PT_INPUT || p->mlog_owner == nullptr || p->mlog_owner->mlog_req == nullptr ||
        p->pcf_req == nullptr || p->pcf_dlf == nullptr || p->module == nullptr)
        return;
    const auto* dlf = static_cast<const pi_dlf*>(p->pcf_dlf);
    if (dlf->cfi_key == nullptr)
        return;
    if (kind == MLOG_REWRITE && (p->before == nullptr || std::memcmp(p->before, p->pcf_req->rec, p->pcf_req->rec_len) == 0))
        return;
    log_ctx c;
    c.p = p;
    c.log = p->mlog_owner->mlog_req;
    // The compiled file record: its application, name and record area.
    std::memcpy(c.cfi + fdb_rec::ap, dlf->cfi_key, 3);
    std::memcpy(c.cfi + fdb_rec::name, dlf->cfi_key + 3, 8);
    if (!read_exact(p->module->sub[EMS_CFI], 0, c.cfi, cfi_rec::size)) {
        fatal("can't locate pcf cfi");
        return;
    }
    std::memcpy(c.ap, c.cfi + fdb_rec::ap, 3);
    c.ano = get_u32(c.cfi, cfi_rec::rec_ano);
    uint8_t ap_rec[cap::size] = {};
    std::memcpy(ap_rec, c.ap, 3);
    if (!read_exact(p->module->sub[EMS_CAP], 0, ap_rec, cap::size)) {
        fatal("can't locate pcf cap");
        return;
    }
    std::memcpy(c.ver, ap_rec + cap::ver.off, 2);
    c.keys = pi_get_cfi(p->module, dlf->cfi_key);
    load_fields(c);
    const uint8_t* rec = p->pcf_req->rec;
    if (!key_line(c, kind, rec))
        return;
    for (const field& f : c.fields)
        if (f.elem.empty()) {
            fatal("can't locate field delem");
            return;
        }
    if (kind == MLOG_REWRITE) {
        changed_lines(c, p->before, rec);
        return;
    }
    for (const field& f : c.fields)
        for (uint16_t o = 0; o < f.occurs(); ++o)
            if (!field_line(c, f, o, nullptr, rec))
                return;
}
