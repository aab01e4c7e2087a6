// Fields, work fields and constants: a field reference becomes a compiled
// element (the ELEMENT record with the data-area number, the file or
// work-field number and the occurrence's offset appended); work fields get
// their compiled field record with the constants of their null and initial
// values; constants go to the module's constant file.
#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/pc.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "process/em.h"
#include "process/pi.h"
#include "values/cv.h"

// The compile status in the module header: the message number of the last
// failed step.
void pc_set_status(pc_blk* pc, uint32_t st) { put_u32(pc->module->hdr, em_hdr::state, st); }

// An exact read of `a` by `key_no` into `rec` (its length `len`); the
// request keeps no buffer afterwards.
bool pc_read_key(arb* a, uint8_t key_no, uint8_t* rec, uint16_t len) {
    PROTO_FULL(a, key_no, rec);
    a->rec_len = len;
    a->data_len = 0;
    a->flags = AF_EXACT;
    const bool ok = fm_read(a) == 1;
    a->rec = nullptr;
    return ok;
}

namespace {

constexpr const char* MODULE = "PC3";
constexpr uint32_t ANO_KIND = 1000000;
// The scan code of an ELEMENT record (0: the element takes no part in
// scans); the dictionary's record table knows the byte as "b94".
constexpr std::size_t ELEM_SCAN_CODE = 94;

[[noreturn]] void fatal(uint32_t status, const char* text, int line) {
    checkstat(status != 0 ? status : FM_ST_NO_KEY, text, MODULE, line);
    os_jump(PC_ST_FAILED);
}

bool write_rec(arb* a, uint8_t* rec, uint16_t len, uint16_t data_len = 0) {
    a->rec = rec;
    a->rec_len = len;
    a->data_len = data_len;
    a->flags = 0;
    const bool ok = fm_write(a) == 1;
    a->rec = nullptr;
    return ok;
}

// The universal form of a value text of the element; its reference, or
// -1 when the text does not convert.
int32_t value_const(pc_blk* pc, const uint8_t* elem, const uint8_t* text, uint16_t len) {
    cnv_blk b;
    std::memset(&b, 0, sizeof b);
    if (cv_get_cnv(&b, elem, pc->ap, pc->ver) != 1)
        fatal(b.status, "pc_wrk() - bad delem", __LINE__);
    char buf[64];
    std::memcpy(buf, text, len);
    b.ext = buf;
    b.ext_len = len;
    int shared = 0;
    if (cv_get_universal(&b, 1, &shared, pc->pool) != 1 || b.value == nullptr)
        return -1;
    return pc_put_cnst(pc, b.value, b.int_len, shared != 0);
}

// Writes the token reference of a token element; a failed write is no
// error (the loader loads the token of every reference).
void token_ref(pc_blk* pc, const char* ap, const uint8_t* e) {
    arb* a = pc->module->sub[EMS_CTOK];
    if (a == nullptr || get_u16(e, delem::tok_width) == 0 || e[delem::type] != 5)
        return;
    uint8_t t[ctok_rec::size] = {};
    std::memcpy(t + ctok_rec::ap.off, ap, 3);
    std::memcpy(t + ctok_rec::domain.off, e + delem::base.off, ctok_rec::domain.len);
    write_rec(a, t, ctok_rec::size);
}

// Whether the scan references hold a record of the file number.
bool registered(arb* sc, uint16_t file_no) {
    uint8_t r[scan_rec::size] = {};
    put_u16(r, scan_rec::file_no, file_no);
    PROTO_FULL(sc, 0, r);
    sc->rec_len = scan_rec::size;
    sc->flags = 0;
    bool found = false;
    if (fm_start(sc) == 1) {
        sc->flags = 0;
        found = fm_rdnxt(sc) == 1 && get_u16(r, scan_rec::file_no) == file_no;
    }
    sc->rec = nullptr;
    return found;
}

}  // namespace

uint16_t pc_put_cnst(pc_blk* pc, const uint8_t* value, uint16_t len, bool in_common) {
    if (in_common)
        return static_cast<uint16_t>(value - com_image_bytes() + COM_CNST_BASE);
    uint8_t* h = pc->module->hdr;
    arb* a = pc->module->sub[EMS_CNST];
    // The interpreter reads constant n as record n + 1 of the file.
    const uint16_t n = get_u16(h, pc_hdr::cnst_count);
    if (a == nullptr || !write_rec(a, const_cast<uint8_t*>(value), len, len))
        fatal(a != nullptr ? a->status : 0, "pc_put_cnst() - cnst file write", __LINE__);
    put_u16(h, pc_hdr::cnst_count, static_cast<uint16_t>(n + 1));
    return n;
}

int pc_wrk(const char* ap, uint8_t* ce, pc_blk* pc) {
    arb* fl = pc->module->sub[EMS_CFLD];
    uint8_t f[cfld_rec::size] = {};
    std::memcpy(f + cfld_rec::ap.off, ap, 3);
    std::memcpy(f + cfld_rec::name.off, ce + delem::name.off, 22);
    if (pc_read_key(fl, 0, f, cfld_rec::size)) {
        std::memcpy(ce + celem::cfld_null, f + cfld_rec::null_cnst, 2);
        return 1;
    }
    if (fl->status != FM_ST_NO_KEY)
        fatal(fl->status, "bad cfld read", __LINE__);
    std::memset(f, 0, sizeof f);
    std::memcpy(f + cfld_rec::ap.off, ap, 3);
    std::memcpy(f + cfld_rec::name.off, ce + delem::name.off, 22);
    put_u16(f, cfld_rec::occurs, get_u16(ce, delem::occurs));
    std::memcpy(f + cfld_rec::w28, ce + 76, 4);
    std::memcpy(f + cfld_rec::w32, ce + 80, 4);
    put_u32(f, cfld_rec::ano, get_u32(ce, delem::owner));

    static const uint8_t blank[33] = {' '};
    const bool num = IS_ELEM_NUM(ce[delem::type]);
    const int32_t nul = num ? value_const(pc, ce, ce + delem::null_text.off, delem::null_text.len)
                            : value_const(pc, ce, blank, 1);
    if (nul < 0) {
        pc_set_status(pc, PC_ERR_BAD_NULL);
        return 0;
    }
    put_u16(f, cfld_rec::null_cnst, static_cast<uint16_t>(nul));
    if (text_len(ce + delem::init_text.off, delem::init_text.len) != 0) {
        const int32_t init = value_const(pc, ce, ce + delem::init_text.off, delem::init_text.len);
        if (init < 0) {
            pc_set_status(pc, PC_ERR_BAD_INIT);
            return 0;
        }
        put_u16(f, cfld_rec::init_cnst, static_cast<uint16_t>(init));
    } else {
        put_u16(f, cfld_rec::init_cnst, static_cast<uint16_t>(nul));
    }
    if (!write_rec(fl, f, cfld_rec::size))
        fatal(fl->status, "ref-fld write failed", __LINE__);
    if (!pc_read_key(fl, 0, f, cfld_rec::size))
        fatal(fl->status, "bad cfld read", __LINE__);
    std::memcpy(ce + celem::cfld_null, f + cfld_rec::null_cnst, 2);
    return 1;
}

namespace {

// The fields of "0LA" that are predefined fields of the running process:
// their values live in the predefined-field areas the engine keeps (the
// file instructions set the status, WARNING and VFY count the warnings),
// so a statement that names one reads and sets that place, not a work
// field of its own.
struct pdf_field {
    const char* name;
    int entry;       // predefined-field entry (pdf::RUN, pdf::IDENT, ...)
    uint32_t offset;
};
constexpr pdf_field pdf_fields[] = {
    {"STATUS CODE", pdf::IDENT, pdf::id_status},
    {"WARNINGS", pdf::RUN, pdf::warnings},
};

// The data area of a predefined field: the entry's reserved area itself at
// offset 0, else a place inside it.  0 when the field is not predefined or
// the module has no reserved areas.
uint32_t pdf_field_area(pc_blk* pc, const char* ap, const uint8_t* ce) {
    if (std::memcmp(ap, "0LA", 3) != 0 || ce[delem::cls] != '1' || get_u16(ce, delem::occurs) > 1)
        return 0;
    const pdf_field* f = nullptr;
    for (const pdf_field& x : pdf_fields) {
        char name[22];
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, x.name, std::strlen(x.name));
        if (std::memcmp(name, ce + delem::name.off, sizeof name) == 0)
            f = &x;
    }
    if (f == nullptr || pc->dlf == nullptr)
        return 0;
    uint8_t d[dlf_rec::size] = {};
    std::memcpy(d + dlf_rec::ap.off, "0LA", 3);
    put_u32(d, dlf_rec::seq, static_cast<uint32_t>(f->entry));
    d[dlf_rec::type] = 2;
    if (!pc_read_key(pc->dlf, 0, d, dlf_rec::size))
        return 0;
    const uint32_t area = get_u32(d, dlf_rec::number);
    if (f->offset == 0)
        return area;
    uint8_t a[dlf_rec::size] = {};
    std::memcpy(a + dlf_rec::ap.off, "0LA", 3);
    put_u32(a, dlf_rec::seq, area);
    put_u32(a, dlf_rec::offset, f->offset);
    put_u32(a, dlf_rec::length, get_u16(ce, delem::length));
    a[dlf_rec::type] = AREA_TYPE_PDF_FIELD;
    a[dlf_rec::part] = 2;
    return pc_add_dlf(pc, a);
}

}  // namespace

int pc_fld(const char* ap, const char* name22, uint16_t occ, uint8_t* ce, pc_blk* pc) {
    if (ap == nullptr)
        fatal(0, "Null application id", __LINE__);
    if (name22 == nullptr)
        fatal(0, "Null field name", __LINE__);
    if (ce == nullptr)
        fatal(0, "Null celem pointer", __LINE__);
    if (occ == 0)
        occ = 1;
    pc_cap* cap = pc_ap(pc, ap);
    if (cap == nullptr)
        return 0;
    arb* el = pc_get_dict_fi(pc, cap, PCD_ELEMENT);
    if (el == nullptr) {
        pc_set_status(pc, PC_ERR_NO_ELEM_FILE);
        return 0;
    }
    std::memset(ce, 0, celem::size);
    std::memcpy(ce + delem::name.off, name22, 22);
    std::memcpy(ce + celem::ap.off, ap, 3);
    if (!pc_read_key(el, 0, ce, delem::size)) {
        pc_set_status(pc, PC_ERR_NO_ELEM);
        return 0;
    }
    const uint16_t occurs = get_u16(ce, delem::occurs);
    if (occ > occurs) {
        pc_set_status(pc, PC_ERR_OCC);
        return 0;
    }
    const bool work = ce[delem::cls] == '1';
    uint8_t cfi[ccfi::size];
    if (work ? pc_wrk(ap, ce, pc) == 0 : pc_fi(cap, reinterpret_cast<const char*>(ce + delem::file.off), cfi, pc) == 0)
        return 0;

    if (work) {
        if (const uint32_t area = pdf_field_area(pc, ap, ce); area != 0) {
            put_u32(ce, celem::ira, area);
            ce[celem::kind] = 2;
            token_ref(pc, ap, ce);
            return 1;
        }
    }
    const uint32_t ano = get_u32(ce, delem::owner);
    if (ano % ANO_KIND == 0)
        fatal(0, "pc_get_ira() - zero ano found", __LINE__);
    const uint16_t len = get_u16(ce, delem::length);
    const uint32_t off = get_u16(ce, delem::offset) + static_cast<uint32_t>(len) * (occ - 1u);
    uint8_t d[dlf_rec::size] = {};
    d[dlf_rec::kind] = static_cast<uint8_t>(ano / ANO_KIND);
    std::memcpy(d + dlf_rec::ap.off, ap, 3);
    put_u32(d, dlf_rec::seq, ano % ANO_KIND);
    d[dlf_rec::type] = 0;
    d[dlf_rec::part] = work ? 2 : 1;
    d[dlf_rec::attr_a] = pc_attr_a(1u + ce[delem::classes + 2]);
    d[dlf_rec::attr_b] = pc_attr_b(ce[delem::classes] + 1u, ce[delem::classes + 1] + 1u);
    if (work && occurs > 1) {
        uint8_t whole[dlf_rec::size];
        std::memcpy(whole, d, sizeof whole);
        put_u32(whole, dlf_rec::offset, 0);
        put_u32(whole, dlf_rec::length, static_cast<uint32_t>(occurs) * len);
        pc_add_dlf(pc, whole);
    }
    put_u32(d, dlf_rec::offset, off);
    put_u32(d, dlf_rec::length, len);
    put_u32(ce, celem::ira, pc_add_dlf(pc, d));
    if (work) {
        ce[celem::kind] = 2;
    } else {
        ce[celem::kind] = 1;
        std::memcpy(ce + celem::cfld_null, cfi + ccfi::file_no, 2);
        put_u16(ce, celem::rec_off, static_cast<uint16_t>(off));
    }
    token_ref(pc, ap, ce);
    return 1;
}

uint32_t pc_seg_list(pc_blk* pc, const uint8_t* ce, uint8_t* out) {
    if (ce == nullptr) {
        if (out != nullptr)
            std::memset(out, 0, 4);
        return 0;
    }
    if (ce[delem::kind] != 2) {
        if (out != nullptr) {
            put_u16(out, 0, get_u16(ce, delem::offset));
            put_u16(out, 2, get_u16(ce, delem::length));
            std::memset(out + 4, 0, 4);
        }
        return 8;
    }
    fdb f;
    fdb_keys k;
    INIT_DELEM_FDB(&f, &k, reinterpret_cast<const char*>(ce + celem::ap.off), pc->ver);
    if (FM_OPEN(&f, com->mark_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
        return 0;
    arb* a = f.req;
    uint8_t e[delem::size];
    std::memcpy(e, ce, delem::size);
    uint32_t n = 0;
    bool ok = pc_read_key(a, 2, e, delem::size);
    if (ok) {
        a->rec = e;
        a->flags = 0;
        while (fm_rdnxt(a) == 1) {
            if (e[delem::kind] != 2 && e[delem::kind] != 3) {
                const uint16_t len = get_u16(e, delem::length);
                for (uint16_t j = 0; j < get_u16(e, delem::occurs); ++j, ++n)
                    if (out != nullptr) {
                        put_u16(out, 4 * n, static_cast<uint16_t>(get_u16(e, delem::offset) + j * len));
                        put_u16(out, 4 * n + 2, len);
                    }
            }
            if (std::memcmp(e + delem::name.off, ce + delem::base.off, 22) == 0)
                break;
        }
        a->rec = nullptr;
    }
    FM_CLOSE(a, 0);
    if (!ok)
        return 0;
    if (out != nullptr)
        std::memset(out + 4 * n, 0, 4);
    return 4 * n + 4;
}

uint32_t pc_sum(const char* ap, const uint8_t* ce, uint16_t occ, uint8_t mode, pc_blk* pc) {
    arb* a = pc->module->sub[EMS_SUM];
    if (a == nullptr)
        fatal(0, "bad sum read", __LINE__);
    if (occ == 0)
        occ = 1;
    const uint32_t ira = get_u32(ce, celem::ira);
    uint8_t r[sum_rec::size] = {};
    put_u32(r, sum_rec::ira, ira);
    put_u16(r, sum_rec::occ, occ);
    PROTO_FULL(a, 0, r);
    a->rec_len = sum_rec::size;
    a->flags = AF_EXACT | AF_HOLD;
    if (fm_read(a) == 1) {
        if (mode == 2 && r[sum_rec::flag] != 1) {
            r[sum_rec::flag] = 1;
            a->rec = r;
            a->flags = 0;
            if (fm_rewrite(a) != 1)
                fatal(a->status, "Bad sum rewrite ", __LINE__);
        } else {
            fm_release(a);
        }
        a->rec = nullptr;
        return get_u32(r, sum_rec::number);
    }
    if (a->status != FM_ST_NO_KEY)
        fatal(a->status, "bad sum read", __LINE__);
    uint8_t* h = pc->module->hdr;
    const uint16_t occurs = get_u16(ce, delem::occurs);
    const uint16_t len = get_u16(ce, delem::length);
    uint32_t last = 0;
    for (uint16_t j = 1; j <= occurs; ++j) {
        std::memset(r, 0, sizeof r);
        last = get_u16(h, pc_hdr::sum_count);
        put_u16(h, pc_hdr::sum_count, static_cast<uint16_t>(last + 1));
        put_u32(r, sum_rec::number, last);
        put_u32(r, sum_rec::ira, ira);
        put_u16(r, sum_rec::occ, j);
        r[sum_rec::flag] = mode == 2 ? 1 : 0;
        std::memcpy(r + sum_rec::ap.off, ap, 3);
        put_u32(r, sum_rec::ano, get_u32(ce, delem::owner));
        put_u32(r, sum_rec::offset, static_cast<uint32_t>(j - 1) * len + get_u16(ce, delem::offset));
        if (!write_rec(a, r, sum_rec::size))
            fatal(a->status, "Bad sum write ", __LINE__);
    }
    if (occurs < 2)
        return last;
    std::memset(r, 0, sizeof r);
    put_u32(r, sum_rec::ira, ira);
    put_u16(r, sum_rec::occ, occ);
    if (pc_read_key(a, 0, r, sum_rec::size))
        return get_u32(r, sum_rec::number);
    if (a->status != FM_ST_NO_KEY)
        fatal(a->status, "bad sum read", __LINE__);
    return last;
}

// The scan references of a file: every element that is a key element or
// takes part in scans gets a record {file number, scan code, field
// sequence, key number}; the scan runtime walks them to offer the file's
// keys and scan columns.  A file is registered once, recognised by its
// record of key number 0 (every file with keys has one) or, for a file
// without keys, by any record of its file number.
void pc_scan(pc_cap* cap, pc_blk* pc, const uint8_t* cfi, int mode) {
    em* m = pc->module;
    arb* sc = m->sub[EMS_SCAN];
    if (sc == nullptr)
        fatal(0, "Bad scan write ", __LINE__);
    const uint16_t file_no = get_u16(cfi, ccfi::file_no);
    uint8_t r[scan_rec::size] = {};
    put_u16(r, scan_rec::file_no, file_no);
    r[scan_rec::key_no] = 0;
    if (pc_read_key(sc, 1, r, scan_rec::size))
        return;
    // A file without keys has no such record; any reference of the file
    // tells that it was registered (a second registration would meet its
    // own references as duplicates of key 0).
    if (registered(sc, file_no))
        return;
    uint8_t* h = m->hdr;
    if (mode == 1)
        std::memset(h + pc_hdr::key_labels, ' ', pc_hdr::key_names - pc_hdr::key_labels);

    // The file's elements: a second stream of the ELEMENT design file held
    // to the file's range of key 2 (file name, sequence), so that the
    // compile's own position in the file is not disturbed.
    arb* el = pc_get_dict_fi(pc, cap, PCD_ELEMENT);
    uint8_t name[8];
    std::memcpy(name, cfi + ccfi::name.off, sizeof name);
    scb range;
    range.type = 1;
    range.key_no = 2;
    range.start_flags = 0x8;  // the file name is a prefix that bounds both ends
    range.start_len = sizeof name;
    range.start_key = name;
    fm_attach_desc d = fm_fad;
    d.chain = &range;
    arb* a = el != nullptr ? FM_ATTACH(el, &d, com->proc_scope) : nullptr;
    if (a == nullptr)
        fatal(el != nullptr ? el->status : 0, "bad elem constaint ", __LINE__);
    const char* ap = reinterpret_cast<const char*>(cap->rec + cap_rec::ap.off);
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    std::memcpy(e + delem::file.off, name, sizeof name);
    put_u32(e, delem::seq, 0);
    PROTO_FULL(a, 2, e);
    a->rec_len = delem::size;
    a->flags = 0;
    if (fm_start(a) == 1) {
        a->flags = 0;
        while (fm_rdnxt(a) == 1 && std::memcmp(e + delem::file.off, name, sizeof name) == 0) {
            const bool key = e[delem::key_member] < 255;
            const uint8_t scan = e[ELEM_SCAN_CODE];
            a->flags = 0;
            if (!key && scan == 0)
                continue;
            const uint8_t key_no = e[delem::key_slot];
            std::memset(r, 0, sizeof r);
            put_u16(r, scan_rec::file_no, file_no);
            r[scan_rec::scan] = scan;
            put_u32(r, scan_rec::seq, get_u32(e, delem::seq));
            r[scan_rec::key_no] = key ? key_no : 255;
            if (!write_rec(sc, r, scan_rec::size))
                fatal(sc->status, "Bad scan write ", __LINE__);
            // Key numbers stay within the table's 17 entries in a designer's
            // dictionary; one beyond has no entry.
            if (key && mode == 1 && key_no < pc_hdr::pcf_keys) {
                std::memcpy(h + pc_hdr::key_labels + pc_hdr::key_label_len * key_no, e + delem::label.off,
                            pc_hdr::key_label_len);
                std::memcpy(h + pc_hdr::key_names + pc_hdr::key_name_len * key_no, e + delem::name.off,
                            pc_hdr::key_name_len);
                h[pc_hdr::key_shown + key_no] = e[delem::option] == '1' ? 1 : 0;
            }
            token_ref(pc, ap, e);
        }
    }
    a->rec = nullptr;
    fm_detach(a);
}

uint8_t* pc_get_dproc(const char* ap, const char* ver, uint8_t ptype, const char* name30, uint32_t* status) {
    static uint8_t proc[proc_rec::size];
    fdb f;
    fdb_keys k;
    INIT_DPROC_FDB(&f, &k, ap, ver);
    if (FM_OPEN(&f, com->mark_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr) {
        if (status != nullptr)
            *status = f.status != 0 ? f.status : FM_ST_NOT_FOUND;
        return nullptr;
    }
    arb* a = f.req;
    std::memset(proc, ' ', sizeof proc);
    proc[proc_rec::ptype] = ptype;
    std::memcpy(proc + proc_rec::name.off, name30, proc_rec::name.len);
    const bool got = pc_read_key(a, 0, proc, proc_rec::size);
    const uint32_t st = a->status;
    if (FM_CLOSE(a, 0) != 1)
        fatal(a->status, "can't close process file", __LINE__);
    if (!got) {
        if (status != nullptr)
            *status = st != 0 ? st : FM_ST_NO_KEY;
        return nullptr;
    }
    return proc;
}
