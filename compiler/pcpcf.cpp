// The primary control file of a process: what the run time needs of the
// file the process reads, shows, changes or reports.  Its access bits, the
// record positions of the fields that hold the FILE record's special roles
// (the created-by and changed-by users, the creation and change stamps with
// their compiled date masks, the delete protection and the in-use counter),
// the segment list of a designated field, the scan references and key
// table, the compiled fields of the file and of its look-up files, and for
// Action and Update processes the conversion blocks of the first key.
#include <cstring>
#include <vector>

#include "compiler/dictrec.h"
#include "compiler/pc.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "process/em.h"
#include "process/piprim.h"
#include "process/pirec.h"
#include "values/cv.h"

namespace {

constexpr const char* MODULE = "PCPCF";
// The scan code of an ELEMENT record (0: no part in scans).
constexpr std::size_t ELEM_SCAN_CODE = 94;
// Two words of the ELEMENT record that a compiled field carries.
constexpr std::size_t ELEM_W76 = 76, ELEM_W80 = 80;
constexpr uint8_t ORG_KEYED = 3;

[[noreturn]] void fatal(uint32_t status, const char* text, int line) {
    checkstat(status != 0 ? status : FM_ST_NO_KEY, text, MODULE, line);
    os_jump(PC_ST_FAILED);  // checkstat does not come back from a failure
}

// A fatal error that no file status explains.
[[noreturn]] void fatal_text(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(PC_ST_FAILED);
}

bool write_rec(arb* a, uint8_t* rec, uint16_t len) {
    uint8_t* keep = a->rec;
    a->rec = rec;
    a->rec_len = len;
    a->data_len = 0;
    a->flags = 0;
    const bool ok = fm_write(a) == 1;
    a->rec = keep;
    return ok;
}

// The element of (file, sequence number) by ELEMENT key 2.
bool read_elem(arb* el, const uint8_t* file8, uint32_t seq, uint8_t* e) {
    std::memset(e, ' ', delem::size);
    std::memcpy(e + delem::file.off, file8, 8);
    put_u32(e, delem::seq, seq);
    return pc_read_key(el, 2, e, delem::size);
}

// Walks the elements of a file in sequence order (ELEMENT key 2); `fn`
// gets each record.
template <typename Fn>
void each_elem(arb* el, const uint8_t* file8, const char* start_text, Fn fn) {
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    std::memcpy(e + delem::file.off, file8, 8);
    put_u32(e, delem::seq, 0);
    PROTO_FULL(el, 2, e);
    el->rec_len = delem::size;
    el->flags = 0;
    if (fm_start(el) != 1) {
        if (el->status == FM_ST_NO_RECORD || el->status == FM_ST_NO_KEY)
            return;
        fatal(el->status, start_text, __LINE__);
    }
    for (;;) {
        el->rec = e;
        el->flags = 0;
        if (fm_rdnxt(el) != 1 || std::memcmp(e + delem::file.off, file8, 8) != 0)
            break;
        fn(static_cast<const uint8_t*>(e));
    }
    el->rec = nullptr;
}

// Rewrites a compiled file record in the FI subfile (found by its key).
void rewrite_cfi(pc_blk* pc, const uint8_t* cfi) {
    arb* fi = pc->module->sub[EMS_CFI];
    uint8_t r[ccfi::size];
    std::memcpy(r, cfi, sizeof r);
    PROTO_FULL(fi, 0, r);
    fi->rec_len = ccfi::size;
    fi->flags = AF_EXACT | AF_HOLD;
    if (fm_read(fi) != 1)
        fatal(fi->status, "bad cfi read", __LINE__);
    std::memcpy(r, cfi, sizeof r);
    fi->flags = 0;
    if (fm_rewrite(fi) != 1)
        fatal(fi->status, "cfi rewrite failed", __LINE__);
    fi->rec = nullptr;
}

// One compiled field {application, name, occurrences, two element words,
// ano, record offset, 0, scan code, label}; a field compiled already stays.
void put_cfld(pc_blk* pc, const char* ap, const uint8_t* e, uint16_t occurs, uint32_t ano, uint16_t offset) {
    uint8_t r[cfld_rec::size] = {};
    std::memcpy(r + cfld_rec::ap.off, ap, 3);
    std::memcpy(r + cfld_rec::name.off, e + delem::name.off, cfld_rec::name.len);
    put_u16(r, cfld_rec::occurs, occurs);
    put_u32(r, cfld_rec::w28, get_u32(e, ELEM_W76));
    put_u32(r, cfld_rec::w32, get_u32(e, ELEM_W80));
    put_u32(r, cfld_rec::ano, ano);
    put_u16(r, cfld_rec::init_cnst, offset);
    put_u16(r, cfld_rec::null_cnst, 0);
    r[cfld_rec::scan] = e[ELEM_SCAN_CODE];
    std::memcpy(r + cfld_rec::label.off, e + delem::label.off, cfld_rec::label.len);
    write_rec(pc->module->sub[EMS_CFLD], r, cfld_rec::size);  // an existing record stays
}

// The header field of one role slot: the element's record offset, and for
// the numeric and date roles its type, length and compiled mask.
enum class role_kind { plain, numeric, date };

void put_role(arb* el, const uint8_t* file8, uint32_t seq, uint8_t* h, std::size_t at, role_kind kind) {
    if (seq == 0) {
        put_u32(h, at, 0xFFFFFFFF);
        return;
    }
    uint8_t e[delem::size];
    if (!read_elem(el, file8, seq, e))
        fatal_text("Bad element read ", __LINE__);
    put_u32(h, at, get_u16(e, delem::offset));
    if (kind == role_kind::numeric) {
        h[at + num_role::type] = e[delem::type];
        put_u16(h, at + num_role::length, get_u16(e, delem::length));
        return;
    }
    if (kind != role_kind::date)
        return;
    uint8_t* b = h + at;
    b[date_role::type] = e[delem::type];
    put_u16(b, date_role::length, get_u16(e, delem::length));
    std::memcpy(b + date_role::mask.off, e + delem::mask1.off, date_role::mask.len);
    univ u;
    u.mask = b + date_role::mask.off;
    // The mask without its trailing blanks: the compile would keep them as
    // a literal after the last part, and the longer tilde forms would then
    // no longer fit the 60 characters.
    u.mask_len = static_cast<uint32_t>(text_len(u.mask, date_role::mask.len));
    u.stype = e[delem::type];
    u.hi = e[delem::hi];
    u.lo = e[delem::lo];
    u.h24 = 1;
    if (cv_cmpl_date_msk(&u) == 0)
        fatal_text("pc_pcf() - bad date stamp mask", __LINE__);
    put_u16(b, date_role::mask_len, static_cast<uint16_t>(u.mask_len));
    b[date_role::hi] = u.hi;
    b[date_role::lo] = u.lo;
    b[date_role::doy] = u.doy;
    b[date_role::h24] = u.h24;
}

// The compiled fields of the look-up files of an Output or Inquiry
// process's primary file: each field with a look-up compiles its file,
// whose scan fields become compiled fields of the look-up application.
void lookup_fields(pc_blk* pc, pc_cap* cap, arb* pcf_el, const uint8_t* e) {
    if (e[delem::vfy_ap.off] == ' ' || e[delem::vfy_fld.off] == ' ')
        return;
    const char* lap = reinterpret_cast<const char*>(e + delem::vfy_ap.off);
    uint8_t ce[celem::size];
    if (pc_fld(lap, reinterpret_cast<const char*>(e + delem::vfy_fld.off), 0, ce, pc) != 1) {
        if (get_u32(pc->module->hdr, em_hdr::state) != PC_ERR_UNKNOWN_AP)
            pc_add_cmpl_err(pc, PC_ERR_PROCESS, pc->proc, PC_ERR_NO_LOOKUP,
                            reinterpret_cast<const char*>(e + delem::name.off), 22);
        return;
    }
    pc_cap* lcap = pc_ap(pc, lap);
    if (lcap == nullptr)
        fatal_text("pc_pcf - unable to find lookup cap", __LINE__);
    uint8_t lcfi[ccfi::size];
    if (pc_fi(lcap, reinterpret_cast<const char*>(ce + delem::file.off), lcfi, pc) != 1)
        return;
    lcfi[ccfi::access] |= 1;
    rewrite_cfi(pc, lcfi);
    arb* lel = lcap == cap ? pcf_el : pc_get_dict_fi(pc, lcap, PCD_ELEMENT);
    if (lel == nullptr)
        fatal_text("pcf lookup delem start failed", __LINE__);
    const uint32_t ano = get_u32(lcfi, ccfi::rec_ano);
    // The walk below moves the PCF's ELEMENT file when the look-up file is
    // of the same application: the caller's walk restarts after it.
    std::vector<std::vector<uint8_t>> found;
    each_elem(lel, e + delem::vfy_file.off, "pcf lookup delem start failed", [&](const uint8_t* le) {
        if (le[ELEM_SCAN_CODE] != 0)
            found.emplace_back(le, le + delem::size);
    });
    for (const auto& le : found)
        put_cfld(pc, lap, le.data(), 0, ano, 0);
}

// The conversion blocks of the first key of an Action or Update process's
// keyed primary file: one per element of the key (the members of a group
// key up to its last one).
void key_cnv_blocks(pc_blk* pc, const char* ap, const char* ver, arb* el, const uint8_t* f) {
    em* m = pc->module;
    if (m->sub[EMS_CV] == nullptr) {
        fdb cf;
        INIT_EMCV_FDB(&cf);
        cf.scope = 0;
        if (FM_CREATE(&cf, com->sess_scope, 0, OF_KEEP_OPEN | 0x880, 15, 15) != 1 || cf.req == nullptr)
            fatal(cf.status, "cnv file create failed", __LINE__);
        m->sub[EMS_CV] = cf.req;
    }
    uint8_t e[delem::size];
    if (!read_elem(el, f + dfile::name.off, get_u32(f, dfile::key_seq), e))
        fatal_text("pc_pcf() - can't read delem file", __LINE__);
    auto put_block = [&](const uint8_t* elem) {
        sitm s;
        cnv_blk b{};
        uint8_t rec[cnv_rec::size] = {};
        if (cv_bld_sitm(&s, elem, nullptr, ap, ver) == 1) {
            s.row = 1;
            s.col = 1;
            if (cv_cmpl(&b, &s, nullptr) == 1)
                cnv_store(b, rec);
        }
        arb* cv = m->sub[EMS_CV];
        cv->rec = rec;
        cv->rec_len = cnv_rec::size;
        cv->data_len = 0;
        cv->flags = 0;
        if (fm_write(cv) != 1)
            fatal(cv->status, "pc_pcf() - can't write cnv file", __LINE__);
        cv->rec = nullptr;
    };
    if (e[delem::kind] != 2) {
        put_block(e);
        return;
    }
    // A group: its members follow it, through the one its thru name names.
    uint8_t thru[22];
    std::memcpy(thru, e + delem::base.off, sizeof thru);
    bool past = false;
    std::vector<std::vector<uint8_t>> members;
    const uint32_t group_seq = get_u32(e, delem::seq);
    each_elem(el, f + dfile::name.off, "pc_pcf() - can't read delem file", [&](const uint8_t* me) {
        if (past || get_u32(me, delem::seq) <= group_seq)
            return;
        if (me[delem::kind] == 1 || me[delem::kind] == 5)
            members.emplace_back(me, me + delem::size);
        if (std::memcmp(me + delem::name.off, thru, sizeof thru) == 0)
            past = true;
    });
    for (const auto& me : members)
        put_block(me.data());
}

// How the run time reads and writes the primary file.  No design record
// names these choices, so the process type decides them:
// - the hold option: Action and Update processes exist to change the
//   records they read, so each record they read outside their batch variant
//   is held (a REWRITE or DELETE in the record frame needs the hold); an
//   Output or Inquiry process reads without holding;
// - the key-copy flag: a record written or changed under a constraint takes
//   the constraint's key values, so it stays inside the constrained range;
// - the file-access option word: no options.
void set_access_opts(uint8_t* h, uint8_t ptype) {
    h[em_pcf::hold_opt] = ptype == PT_ACTION || ptype == PT_UPDATE ? 1 : 0;
    h[em_pcf::copy_keys] = 1;
    put_u32(h, em_pcf::opt_word, 0);
}

}  // namespace

int pc_pcf(pc_cap* cap, uint8_t* cfi, pc_blk* pc) {
    em* m = pc->module;
    uint8_t* h = m->hdr;
    const uint8_t* proc = pc->proc;
    const uint8_t t = proc[proc_rec::ptype];
    const char* ap = reinterpret_cast<const char*>(cap->rec + cap_rec::ap.off);
    char ver[2];
    std::memcpy(ver, cap->rec + cap_rec::ver.off, 2);

    // 1. Access: read always; an Input process may add, delete and change
    // what its PROCESS record does not forbid.
    cfi[ccfi::access] |= 1;
    if (t == PT_INPUT) {
        if (proc[proc_rec::add_ok] != '0')
            cfi[ccfi::access] |= 2;
        if (proc[proc_rec::del_ok] != '0')
            cfi[ccfi::access] |= 8;
        if (proc[proc_rec::chg_ok] != '0')
            cfi[ccfi::access] |= 4;
    }
    if (proc[proc_pcf::share] == '0')
        cfi[ccfi::share] = 0;
    rewrite_cfi(pc, cfi);
    set_access_opts(h, t);

    // 2. The FILE record and the ELEMENT file of the application.
    arb* df = pc_get_dict_fi(pc, cap, PCD_FILE);
    if (df == nullptr) {
        pc_set_status(pc, PC_ERR_NO_FILE_FILE);
        return 0;
    }
    uint8_t f[dfile::size];
    std::memset(f, ' ', sizeof f);
    std::memcpy(f + dfile::name.off, cfi + ccfi::name.off, dfile::name.len);
    if (!pc_read_key(df, 0, f, dfile::size)) {
        pc_set_status(pc, PC_ERR_NO_FILE);
        return 0;
    }
    arb* el = pc_get_dict_fi(pc, cap, PCD_ELEMENT);
    if (el == nullptr) {
        pc_set_status(pc, PC_ERR_NO_ELEM_FILE);
        return 0;
    }
    const uint8_t* file8 = f + dfile::name.off;

    // 3. The role fields, in the order of their slots.
    struct role {
        std::size_t slot, at;
        role_kind kind;
    };
    static constexpr role roles[] = {
        {dfile_role::alpha2, pcf_hdr::alpha2, role_kind::plain}, {dfile_role::alpha3, pcf_hdr::alpha3, role_kind::plain},
        {dfile_role::date2, pcf_hdr::date2, role_kind::date},    {dfile_role::date3, pcf_hdr::date3, role_kind::date},
        {dfile_role::logic2, pcf_hdr::logic2, role_kind::plain}, {dfile_role::logic3, pcf_hdr::logic3, role_kind::plain},
        {dfile_role::num2, pcf_hdr::num2, role_kind::numeric},   {dfile_role::num3, pcf_hdr::num3, role_kind::numeric},
    };
    for (const role& r : roles)
        put_role(el, file8, get_u32(f, r.slot), h, r.at, r.kind);

    // 4. The segment list of the designated field.
    std::memset(h + pc_hdr::seg_field.off, ' ', pc_hdr::seg_field.len);
    if (text_len(proc + proc_rec::seg_field.off, proc_rec::seg_field.len) != 0) {
        uint8_t ce[celem::size];
        if (pc_fld(ap, reinterpret_cast<const char*>(proc + proc_rec::seg_field.off), 0, ce, pc) == 1 &&
            ce[delem::cls] == '0') {
            std::vector<uint8_t> list(pc_seg_list(pc, ce, nullptr));
            pc_seg_list(pc, ce, list.data());
            put_u16(h, pc_hdr::seg_cnst, pc_put_cnst(pc, list.data(), static_cast<uint16_t>(list.size()), false));
            std::memcpy(h + pc_hdr::seg_field.off, proc + proc_rec::seg_field.off, pc_hdr::seg_field.len);
        }
    }

    // 5. Scan references and the key table.
    pc_scan(cap, pc, cfi, 1);

    // 6 to 8. Input, Output and Inquiry processes: the compiled fields.
    if (t == PT_INPUT || t == PT_OUTPUT || t == PT_INQUIRY) {
        const uint32_t ano = get_u32(cfi, ccfi::rec_ano);
        std::vector<std::vector<uint8_t>> elems;
        each_elem(el, file8, "pcf delem start failed", [&](const uint8_t* e) {
            if (t != PT_INPUT || e[delem::kind] == 1)
                elems.emplace_back(e, e + delem::size);
        });
        for (const auto& e : elems) {
            put_cfld(pc, ap, e.data(), get_u16(e.data(), delem::occurs), ano, get_u16(e.data(), delem::offset));
            if (t != PT_INPUT)
                lookup_fields(pc, cap, el, e.data());
        }
        return 1;
    }

    // 9. Action and Update processes over a keyed file: the conversion
    // blocks of the first key.
    if ((t == PT_ACTION || t == PT_UPDATE) && f[dfile::org] == ORG_KEYED && h[pc_hdr::flag1506] == 0)
        key_cnv_blocks(pc, ap, ver, el, f);
    return 1;
}
