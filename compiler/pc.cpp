// The process compile driver: the module's work files, the module header
// from the PROCESS record, the statements of the process's event points
// through the statement compiler, and the compile-error records.
#include "compiler/pc.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/pcchld.h"
#include "compiler/pcimg.h"
#include "compiler/stmtrec.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "interp/iiops.h"
#include "interp/iiroutine.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidict.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "runtime/rt.h"

arb* cmpl_err_arb = nullptr;

namespace {

constexpr const char* MODULE = "PC";

mm_pool* pc_pool = nullptr;

bool has_frames(uint8_t t) { return t >= 1 && t <= 10 && t != 6; }
bool has_images(uint8_t t) { return (t >= 1 && t <= 3) || (t >= 7 && t <= 10); }
bool has_totals(uint8_t t) { return t == 3 || t == 9 || t == 7 || t == 4 || t == 6; }
bool has_pcf(uint8_t t) { return (t >= 2 && t <= 5) || t == 7 || t == 9 || t == 10 || t == 12; }

using keyed_init = void (*)(fdb*, fdb_keys*);
using plain_init = void (*)(fdb*);

arb* create_work(keyed_init ki, plain_init pi, const char* fail_text, bool fatal = true) {
    fdb f;
    fdb_keys k;
    if (ki != nullptr)
        ki(&f, &k);
    else
        pi(&f);
    f.scope = 0;
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | 0x880, 15, 15) != 1 || f.req == nullptr) {
        if (fatal)
            checkstat(f.status, fail_text, MODULE, __LINE__);
        return nullptr;
    }
    return f.req;
}

// The TRAP file: the TOC file's descriptor with its own kind.
void INIT_TR_FDB(fdb* f) {
    INIT_TC_FDB(f);
    f->db[1] = 'T';
    f->db[2] = 'R';
}

void sub(em* m, em_sub s, keyed_init ki, plain_init pi, const char* fail_text, bool fatal = true) {
    if (m->sub[s] == nullptr)
        m->sub[s] = create_work(ki, pi, fail_text, fatal);
}

uint8_t yes(const uint8_t* p, std::size_t off) { return p[off] == '1' ? 1 : 0; }

void copy(uint8_t* to, Field t, const uint8_t* from, Field f) { std::memcpy(to + t.off, from + f.off, t.len < f.len ? t.len : f.len); }

// The header from the PROCESS record and the process control block.
void fill_header(pc_blk* pc) {
    uint8_t* h = pc->module->hdr;
    const uint8_t* r = pc->proc;
    h[em_hdr::format] = EM_FORMAT;
    std::memcpy(h + em_hdr::ap.off, pc->ap, 3);
    std::memcpy(h + em_hdr::ver.off, pc->ver, 2);
    h[em_hdr::ptype] = r[proc_rec::ptype];
    copy(h, em_hdr::name, r, proc_rec::name);
    h[pc_hdr::opt47] = r[proc_rec::opt69];
    h[em_hdr::priority] = r[proc_rec::opt71];
    copy(h, {em_hdr::stamp, 8}, r, proc_rec::stamp);
    copy(h, {em_hdr::mod1, 8}, r, proc_rec::check_stamp);
    h[pc_hdr::opt68] = r[proc_rec::opt89];
    const uint8_t o36 = r[proc_rec::opt36];
    h[pc_hdr::opt69] = (o36 >= 2 && o36 <= 5) || o36 == ' ' ? o36 : ' ';
    for (int i = 0; i < 4; ++i)
        put_i32(h, em_hdr::secr + 4 * i,
                ut_xlate_secr(reinterpret_cast<const char*>(r + proc_rec::secr + 4 * i)));
    h[em_hdr::add_ok] = yes(r, proc_rec::add_ok);
    h[em_hdr::del_ok] = yes(r, proc_rec::del_ok);
    h[em_hdr::chg_ok] = yes(r, proc_rec::chg_ok);
    h[em_hdr::dflt_mode] = r[proc_rec::opt109];
    put_u32(h, em_hdr::pcf_elem, 0);
    std::memset(h + pc_hdr::blanks107.off, ' ', pc_hdr::blanks107.len);
    std::memset(h + pc_hdr::blanks110.off, ' ', pc_hdr::blanks110.len);
    std::memset(h + pc_hdr::blanks118.off, ' ', pc_hdr::blanks118.len);
    h[1279] = 0;
    std::memset(h + pc_hdr::seg_field.off, ' ', pc_hdr::seg_field.len);
    h[pc_hdr::opt1306] = r[proc_rec::opt177];
    h[pc_hdr::opt1307] = r[proc_rec::opt178];
    h[pc_hdr::opt1308] = r[proc_rec::opt212];
    put_u16(h, pc_hdr::word1309, get_u16(r, proc_rec::word179));
    h[pc_hdr::opt1311] = r[proc_rec::opt181];
    copy(h, pc_hdr::text1312, r, proc_rec::text182);
    copy(h, pc_hdr::rpt_ap, r, proc_rec::rpt_ap);
    copy(h, pc_hdr::rpt_name, r, proc_rec::rpt_name);
    copy(h, pc_hdr::title, r, proc_rec::title);
    put_u16(h, pc_hdr::word1436, get_u16(r, proc_rec::word306));
    const uint8_t t = r[proc_rec::ptype];
    if (t == PT_OUTPUT || t == PT_INQUIRY) {
        copy(h, pc_hdr::text1438, r, proc_rec::text308);
    } else {
        std::memcpy(h + pc_hdr::text1438.off, r + proc_rec::text39.off, 30);
        std::memset(h + pc_hdr::text1438.off + 30, ' ', 30);
    }
    copy(h, em_hdr::print_file, r, proc_rec::text368);
    h[pc_hdr::flag1506] = yes(r, proc_rec::flag376);
    h[pc_hdr::flag1507] = yes(r, proc_rec::flag377);
    put_u16(h, pc_hdr::word1508, get_u16(r, proc_rec::word378));
    h[pc_hdr::page_hdg] = yes(r, proc_rec::page_hdg);
    h[pc_hdr::col_hdg] = yes(r, proc_rec::col_hdg);
    h[pc_hdr::hdg_style] = r[proc_rec::hdg_style];
    h[pc_hdr::flag1513] = yes(r, proc_rec::flag31);
    h[pc_hdr::opt1514] = r[proc_rec::opt383];
    put_u32(h, pc_hdr::widget_key, 0);
}

void bld_trap(void* arg) { pc_bld(static_cast<pc_blk*>(arg)); }

std::string trimmed(const uint8_t* p, std::size_t n) {
    std::string t(reinterpret_cast<const char*>(p), n);
    t.erase(t.find_last_not_of(" \0") + 1);
    t.erase(0, t.find_first_not_of(' '));
    return t;
}

// One compile error as a line: its number, the event point and the text
// of a statement's error or the label of another, and the message's text.
std::string cmpl_err_line(const uint8_t* e) {
    std::string line = "Compile error " + std::to_string(get_u32(e, cmpl_err_rec::msg));
    const uint16_t kind = get_u16(e, cmpl_err_rec::kind);
    if ((kind == PC_ERR_STMT || kind == PC_ERR_STMT_LABEL) && get_u16(e, cmpl_err_rec::rec_len) != 0) {
        line += ", event point " + std::to_string(e[cmpl_err_rec::record + dstmt::evt]);
        if (const std::string stmt = trimmed(e + cmpl_err_rec::text.off, cmpl_err_rec::text.len); !stmt.empty())
            line += ", " + stmt;
    } else if (const std::string label = trimmed(e + cmpl_err_rec::label.off, cmpl_err_rec::label.len);
               !label.empty()) {
        line += ", " + label;
    }
    return line + ": " + la_text(get_u32(e, cmpl_err_rec::msg));
}

// A detached run has no screen for "EM BUILD ERRORS": the failed process
// and each error of its compile go to the standard error output, a line
// each.
void list_cmpl_errs(const pc_blk* pc) {
    const uint8_t* r = pc->proc;
    std::fprintf(stderr, "%s: %s\n",
                 pi_proc_text(reinterpret_cast<const uint8_t*>(pc->ap), reinterpret_cast<const uint8_t*>(pc->ver),
                              r[proc_rec::ptype], r + proc_rec::name.off, proc_rec::name.len)
                     .c_str(),
                 la_text(PC_ST_FAILED).c_str());
    arb* a = cmpl_err_arb != nullptr ? FM_ATTACH(cmpl_err_arb, nullptr, com->mark_scope) : nullptr;
    if (a == nullptr)
        return;
    uint8_t e[cmpl_err_rec::size] = {};
    a->rec = e;
    a->rec_len = cmpl_err_rec::size;
    a->key_no = 0;
    a->key_end = nullptr;
    a->flags = AF_FIRST;
    if (fm_start(a) == 1) {
        a->flags = 0;
        while (fm_rdnxt(a) == 1) {
            a->flags = 0;
            const uint32_t seq = get_u32(e, cmpl_err_rec::seq);
            // The file keeps the errors of every compile of the run.
            if (std::memcmp(e + cmpl_err_rec::ap.off, pc->ap, 3) != 0 ||
                std::memcmp(e + cmpl_err_rec::ver.off, pc->ver, 2) != 0 ||
                e[cmpl_err_rec::ptype] != r[proc_rec::ptype] ||
                std::memcmp(e + cmpl_err_rec::name.off, r + proc_rec::name.off, cmpl_err_rec::name.len) != 0 ||
                seq == 0 || seq > pc->err_count)
                continue;
            std::fprintf(stderr, "%s\n", cmpl_err_line(e).c_str());
        }
    }
    a->rec = nullptr;
    fm_detach(a);
}

// Fails the compile: shows the compile errors when asked, drops the work
// files and ends the level with 200140.
[[noreturn]] void fail(pc_blk* pc) {
    if (pc->show_errs) {
        if (com->detached)
            list_cmpl_errs(pc);
        else
            pc_show_cmpl_errs();
    }
    pc_load_dlf(pc);
    os_jump(PC_ST_FAILED);
}

// Fails the compile at once (a design error that later steps cannot
// compile around).
[[noreturn]] void fail_now(pc_blk* pc) {
    if (get_u32(pc->module->hdr, em_hdr::state) == 0)
        put_u32(pc->module->hdr, em_hdr::state, PC_ST_FAILED);
    fail(pc);
}

// The primary control file: its application, its compiled file, what the
// run time needs of it, its data areas and key segments, and the key
// number of its designated key field.  False when the compile must fail.
bool pcf_step(pc_blk* pc) {
    uint8_t* h = pc->module->hdr;
    const uint8_t* r = pc->proc;
    const uint8_t t = r[proc_rec::ptype];
    const char* ap = reinterpret_cast<const char*>(r + proc_rec::pcf_ap.off);
    const char* name8 = reinterpret_cast<const char*>(r + proc_rec::pcf_name.off);
    pc_cap* cap = pc_ap(pc, ap);
    if (cap == nullptr) {
        pc_add_cmpl_err(pc, PC_ERR_PROCESS, r, PC_ERR_UNKNOWN_AP, name8, 8);
        return false;
    }
    uint8_t cfi[ccfi::size];
    if (pc_fi(cap, name8, cfi, pc) != 1) {
        pc_add_cmpl_err(pc, PC_ERR_PROCESS, r, get_u32(h, em_hdr::state), name8, 8);
        return false;
    }
    if (pc_pcf(cap, cfi, pc) != 1)
        pc_add_cmpl_err(pc, PC_ERR_PROCESS, r, get_u32(h, em_hdr::state), name8, 8);
    const uint32_t rec_ano = get_u32(cfi, ccfi::rec_ano);
    put_u32(h, em_hdr::pcf_elem, rec_ano);
    put_u32(h, em_hdr::area_x1, get_u32(cfi, ccfi::rec_area));
    put_u32(h, em_hdr::area_x2, t == PT_INPUT || t == PT_INQUIRY ? pc_get_ira(pc, ap, rec_ano, 2, 0) : 0);
    if (cfi[ccfi::org] != 1 && cfi[ccfi::org] != 2)
        pc_bld_pk(pc, pc->module->sub[EMS_PK], cfi);
    if (text_len(r + proc_rec::pcf_key_field.off, proc_rec::pcf_key_field.len) != 0) {
        const char* key_name = reinterpret_cast<const char*>(r + proc_rec::pcf_key_field.off);
        uint8_t ce[celem::size];
        if (pc_fld(ap, key_name, 1, ce, pc) != 1 || ce[delem::key_member] >= 255 ||
            get_u32(ce, delem::owner) != rec_ano) {
            pc_add_cmpl_err(pc, PC_ERR_PROCESS, r, PC_ERR_NOT_KEY, key_name, 22);
            put_u32(h, em_hdr::state, PC_ERR_NOT_KEY);
            return false;
        }
        h[em_hdr::pcf_key] = ce[delem::key_slot];
    }
    return true;
}

// The predefined fields are data areas 1 to 17 of every module: a fresh
// module gets them first, as private areas of "0LA", so that the areas of
// the process's files and fields are numbered after them.  A module that
// already has areas keeps its numbering.
void reserve_pdf_areas(pc_blk* pc) {
    if (pc->dlf == nullptr || get_u32(pc->module->hdr, em_hdr::area_count) != 0)
        return;
    for (uint32_t e = 1; e <= static_cast<uint32_t>(pdf::LAST); ++e) {
        uint8_t d[dlf_rec::size] = {};
        std::memcpy(d + dlf_rec::ap.off, "0LA", 3);
        put_u32(d, dlf_rec::seq, e);
        put_u32(d, dlf_rec::length, pdf::AREA_SIZE);
        d[dlf_rec::type] = 2;
        pc_add_dlf(pc, d);
    }
}

}  // namespace

// The compile-error file is shown by the Input process "EM BUILD ERRORS" of
// "0LA", on two surfaces of its own at the sub-process scope.
void pc_show_cmpl_errs() {
    put_u32(cmpl_err_invoc, invoc_rec::parent, 0);
    for (std::size_t slot : {invoc_rec::srf1, invoc_rec::srf2}) {
        srf_def def;
        if (wm_create_srf(&def, com->subproc_scope) != 1 || def.srf == nullptr) {
            std::snprintf(ut_dbg, UT_DBG_SIZE, "invoc_proc() - unable to create surface");
            os_sys_err(MODULE, __LINE__);
        }
        put_u32(cmpl_err_invoc, slot, pi_srf_handle(def.srf));
    }
    pi_exec(cmpl_err_invoc);
}

void pc_register_calls() {
    pl_rcv_cmpl = sc_rcv_cmpl;
    ii_bind_routine("SC_STMT_LIST", ii_routine::by_words<SC_STMT_LIST>);
}

void pc_init() {
    // Pool names are 11 characters, blank-padded.
    if (pc_pool == nullptr)
        pc_pool = mm_create_pool(" PCPOOL    ", com->sess_scope);
    pl_pc_cmpl = pc_cmpl_em;
}

bool pc_cmpl(pc_blk* pc) {
    pc->next_widget = 1;
    return os_trap(TRAP_KIND_PLAIN, bld_trap, pc, nullptr) == 1;
}

int pc_prep(pc_blk* pc) {
    em* m = pc->module;
    uint8_t* h = m->hdr;
    // The application's PARAM record gives the base language; without one
    // the header names the compile's language.
    std::memset(pc->base_lang, ' ', 3);
    if (const uint8_t* parm = pi_get_dparm(reinterpret_cast<const char*>(pc->ap), reinterpret_cast<const char*>(pc->ver));
        parm != nullptr)
        std::memcpy(pc->base_lang, parm + param_rec::lang.off, 3);
    if (std::memcmp(pc->lang, pc->base_lang, 3) == 0 && pc->base_lang[0] != ' ')
        std::memset(h + em_hdr::lang.off, ' ', 3);
    else
        std::memcpy(h + em_hdr::lang.off, pc->lang, 3);
    copy(h, em_hdr::pcf_ap, pc->proc, proc_rec::pcf_ap);
    copy(h, em_hdr::pcf_name, pc->proc, proc_rec::pcf_name);
    pc->level = com->mark_scope;
    if (pc->pool == nullptr)
        pc->pool = mm_create_pool(nullptr, pc->level);
    pc->dlf = create_work(INIT_EMLF_FDB, nullptr, "dlf file create failed");
    const uint8_t t = pc->proc[proc_rec::ptype];
    sub(m, EMS_CAP, INIT_EMAP_FDB, nullptr, "cap file create failed");
    sub(m, EMS_CFI, INIT_EMFI_FDB, nullptr, "cfi file create failed");
    sub(m, EMS_CFLD, INIT_EMFL_FDB, nullptr, "cfld file create failed");
    sub(m, EMS_CELEM, INIT_EMCE_FDB, nullptr, "celem file create failed");
    sub(m, EMS_CNST, nullptr, INIT_EMCN_FDB, "cnst file create failed");
    sub(m, EMS_CCHLD, INIT_EMCL_FDB, nullptr, "chld fi create failed");
    sub(m, EMS_CLIB, INIT_EMLI_FDB, nullptr, "clib file create failed");
    sub(m, EMS_KDB, nullptr, INIT_EMKD_FDB, "kdbs file create failed");
    sub(m, EMS_SDB, nullptr, INIT_EMSD_FDB, "sdbs file create failed");
    sub(m, EMS_PK, INIT_EMPK_FDB, nullptr, "pcf key file create failed");
    sub(m, EMS_CTOK, INIT_EMCT_FDB, nullptr, "token file create failed");
    sub(m, EMS_SCAN, INIT_EMSC_FDB, nullptr, "scan file create failed");
    if (has_frames(t))
        sub(m, EMS_CFRM, INIT_EMFR_FDB, nullptr, "cfrm file create failed");
    if (has_images(t)) {
        sub(m, EMS_CIMG, INIT_EMIM_FDB, nullptr, "cimg file create failed");
        sub(m, EMS_CITM, INIT_EMIT_FDB, nullptr, "citm file create failed");
        sub(m, EMS_CDLU, INIT_EMDL_FDB, nullptr, "cdlu file create failed");
        pc->next_dlu = 0;
        sub(m, EMS_CCHR, INIT_EMCR_FDB, nullptr, "cchr file create failed");
        put_u16(h, em_hdr::res_count, 0);
        sub(m, EMS_RES, INIT_EMRS_FDB, nullptr, "cres file create failed");
    }
    if (t == PT_QUERY) {
        sub(m, EMS_QSLCT, nullptr, INIT_EMQL_FDB, "qslct fi create failed");
        sub(m, EMS_QSORT, nullptr, INIT_EMQO_FDB, "qsort fi create failed");
    }
    if (has_totals(t)) {
        put_u16(h, 1696, 0);
        h[1698] = 0;
        sub(m, EMS_SUM, INIT_EMSR_FDB, nullptr, "sum_ref  create failed");
    }
    sub(m, EMS_WDGT, INIT_EMWG_FDB, nullptr, "cwdgt file create failed");
    reserve_pdf_areas(pc);
    put_u32(h, em_hdr::toc_count, 0);
    sub(m, EMS_TOC, nullptr, INIT_TC_FDB, "", false);
    put_u32(h, em_hdr::trap_count, 0);
    sub(m, EMS_TRAP, nullptr, INIT_TR_FDB, "", false);
    pc->cur_img = nullptr;
    pc_clear_finds(pc);
    put_u16(h, pc_hdr::seg_cnst, 0xFFFF);
    return 1;
}

void pc_bld(pc_blk* pc) {
    pc_prep(pc);
    em* m = pc->module;
    fill_header(pc);
    pc->sc.pc = pc;
    pc->sc.p = pc->p;
    if (pc->p != nullptr)
        pc->p->module = m;
    const uint8_t t = pc->proc[proc_rec::ptype];
    bool failed = false;

    // The primary control file.
    if (has_pcf(t) && text_len(pc->proc + proc_rec::pcf_ap.off, 3) != 0 && !pcf_step(pc))
        fail_now(pc);

    // Frames, then the images of the process types that have them (with
    // their characteristics and items); the image step fails on any compile
    // error recorded so far.
    if (has_frames(t) && pc_frm(pc) != 1)
        failed = true;
    if (has_images(t) && pc_img(pc) != 1)
        failed = true;

    // The children before the process's statements: the invocations of
    // those are numbered after the children's numbers.
    if (pc_chld(pc) == 0)
        failed = true;
    // The values the children are passed.
    if (pc_slct(pc) == 0)
        failed = true;

    // The process's own free-standing widgets and the frames' widgets.
    pc_wdgts(pc);

    // The statements of the process's own event points (1 to 11).
    for (int n = 1; n <= 11; ++n)
        put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(II_NO_CODE, 0));
    {
        // The process-level statements: frame key byte 0, frame number 0.
        uint8_t key[dstmt::key_len];
        std::memset(key, 0, sizeof key);
        key[dstmt::owner_type] = t;
        std::memcpy(key + dstmt::owner_name.off, pc->proc + proc_rec::name.off, dstmt::owner_name.len);
        const int got = pc_cmpl_stmts(pc, key, dstmt::frame_no + 4, 0);
        if (got == 1) {
            for (int n = 1; n <= 11; ++n)
                put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), pc->sc.entry[n]);
        } else if (got == 0) {
            failed = true;
        }
    }

    if (failed) {
        if (get_u32(m->hdr, em_hdr::state) == 0)
            put_u32(m->hdr, em_hdr::state, PC_ST_FAILED);
        fail(pc);
    }
    // A successful compile clears the failure word of the header.
    put_u32(m->hdr, em_hdr::state, 0);
    pc_close_empty(&m->sub[EMS_CFI]);
    pc_close_empty(&m->sub[EMS_CFLD]);
    pc_close_empty(&m->sub[EMS_CLIB]);
    pc_close_empty(&m->sub[EMS_INST]);
    pc->sc.inst = m->sub[EMS_INST];
    pc_load_dlf(pc);
}

int pc_cmpl_stmts(pc_blk* pc, const uint8_t* key, uint8_t key_len, uint16_t owner_no) {
    fdb sf;
    fdb_keys sk;
    INIT_DSTMT_FDB(&sf, &sk, pc->ap, pc->ver);
    if (FM_OPEN(&sf, pc->level, OF_NO_SYSDIR, 1, 15) != 1 || sf.req == nullptr)
        return -1;
    arb* a = sf.req;
    const int result = pc_cmpl_stmt_file(pc, a, key, key_len, owner_no);
    FM_CLOSE(a, 0);
    return result;
}

int pc_cmpl_stmt_file(pc_blk* pc, arb* a, const uint8_t* key, uint8_t key_len, uint16_t owner_no) {
    em* m = pc->module;
    uint8_t rec[dstmt::size];
    std::memset(rec, 0, sizeof rec);
    if (key_len != 0)
        std::memcpy(rec, key, key_len);
    std::memset(pc->sc.stmt_key, 0, sizeof pc->sc.stmt_key);
    if (key_len != 0)
        std::memcpy(pc->sc.stmt_key, key, key_len);
    pc->sc.stmt_key_len = key_len;
    PROTO_FULL(a, 0, rec);
    a->rec_len = dstmt::size;
    a->flags = key_len == 0 ? static_cast<uint32_t>(AF_FIRST) : 0u;
    const bool started = fm_start(a) == 1;
    a->flags = 0;
    int result = -1;
    if (started && fm_rdnxt(a) == 1 && (key_len == 0 || std::memcmp(rec, key, key_len) == 0)) {
        pc->owner_no = owner_no;
        pc->sc.stmt = a;
        pc->sc.ordinal = &pc->ordinal;
        pc->sc.owner_no = owner_no;
        pc->sc.toc = m->sub[EMS_TOC];
        pc->sc.trap = m->sub[EMS_TRAP];
        if (pc->sc.inst == nullptr && m->sub[EMS_INST] != nullptr)
            pc->sc.inst = m->sub[EMS_INST];
        result = sc_cmpl(&pc->sc, 0) == 1 ? 1 : 0;
        if (m->sub[EMS_INST] == nullptr)
            m->sub[EMS_INST] = pc->sc.inst;
        put_u32(m->hdr, em_hdr::toc_count, pc->sc.toc_count);
        put_u32(m->hdr, em_hdr::trap_count, pc->sc.trap_count);
    }
    a->rec = nullptr;
    pc->sc.stmt = nullptr;
    pc->sc.stmt_key_len = 0;
    return result;
}

void pc_add_cmpl_err(pc_blk* pc, int kind, const uint8_t* rec, uint32_t msg, const char* label, int label_len) {
    uint8_t e[cmpl_err_rec::size];
    std::memset(e, 0, sizeof e);
    std::memset(e + cmpl_err_rec::text.off, ' ', cmpl_err_rec::text.len);
    ++pc->err_count;
    put_u32(e, cmpl_err_rec::seq, pc->err_count);
    put_u32(e, cmpl_err_rec::msg, msg);
    put_u16(e, cmpl_err_rec::kind, static_cast<uint16_t>(kind));
    e[cmpl_err_rec::star] = '*';
    std::memcpy(e + cmpl_err_rec::ap.off, pc->ap, 3);
    std::memcpy(e + cmpl_err_rec::ver.off, pc->ver, 2);
    if (pc->proc != nullptr) {
        e[cmpl_err_rec::ptype] = pc->proc[proc_rec::ptype];
        std::memcpy(e + cmpl_err_rec::name.off, pc->proc + proc_rec::name.off, 30);
    }
    std::memset(e + cmpl_err_rec::label.off, ' ', cmpl_err_rec::label.len);
    if (label != nullptr && label_len > 0)
        std::memcpy(e + cmpl_err_rec::label.off, label, label_len < 22 ? static_cast<std::size_t>(label_len) : 22);
    static constexpr uint16_t lengths[13] = {0, 440, 976, 228, 188, 204, 64, 152, 144, 108, 0, 152, 28};
    if (kind < 1 || kind > 12 || kind == 10) {
        os_report(MODULE, __LINE__, "pc_add_cmpl_err() - unexpected case switch");
    } else if (rec != nullptr) {
        const uint16_t len = lengths[kind];
        std::memcpy(e + cmpl_err_rec::record, rec, len);
        put_u16(e, cmpl_err_rec::rec_len, len);
        uint8_t* copy = e + cmpl_err_rec::record;
        if (kind == PC_ERR_STMT || kind == PC_ERR_STMT_LABEL) {
            char text[212];
            uint8_t stmt[dstmt::size];
            std::memcpy(stmt, rec, sizeof stmt);
            se_ctx c;
            c.line = text;
            c.width = sizeof text;
            sc_stmt_text.gen(&c, stmt, 0, 0);
            if (kind == PC_ERR_STMT_LABEL)
                std::memcpy(text, "App and Label:", 14);
            std::memcpy(e + cmpl_err_rec::text.off, text, 79);
        } else if (kind == PC_ERR_REF) {
            if (std::memcmp(copy + 4, "0AD", 3) == 0)
                std::memcpy(copy + 4, copy + 20, 3);
            else if (std::memcmp(copy + 4, "0LA", 3) == 0)
                std::memcpy(copy + 4, "---", 3);
            else if (std::memcmp(copy + 4, "0SA", 3) == 0)
                std::memset(copy + 17, ' ', 3);
        }
    }
    if (cmpl_err_arb != nullptr) {
        arb* a = cmpl_err_arb;
        uint8_t* keep = a->rec;
        a->rec = e;
        a->rec_len = cmpl_err_rec::size;
        a->data_len = 0;
        a->flags = 0;
        fm_write(a);  // a failed write is not reported
        a->rec = keep;
    }
}

void pc_close_empty(arb** slot) {
    if (slot == nullptr || *slot == nullptr)
        return;
    arb* a = *slot;
    uint8_t buf[INST_REC_LEN];
    uint8_t* keep = a->rec;
    a->rec = buf;
    a->rec_len = sizeof buf;
    a->rec_no = 1;
    a->flags = AF_BY_RECNO;
    int got = fm_read(a);
    // By record number, an empty in-memory file has no position 1.  A keyed
    // file whose records were rewritten may have none at position 1 either:
    // its first record in key order tells.
    const pfb* phys = fm_cur_pfb(a);
    const bool keyed = phys != nullptr && phys->key_count != 0;
    if (got != 1 && keyed) {
        a->rec = buf;
        a->key_no = 0;
        a->key_end = nullptr;
        a->flags = AF_FIRST;
        got = fm_start(a) == 1 ? 1 : 0;
        if (got == 1) {
            a->flags = 0;
            got = fm_rdnxt(a) == 1 ? 1 : 0;
        }
    }
    a->rec = keep;
    if (got == 1 || (!keyed && a->status != FM_ST_NO_RECORD && a->status != FM_ST_NO_POS))
        return;
    a->flags = AF_DELETE_ON_CLOSE;
    if (fm__close(a) != 1)
        os_report(MODULE, __LINE__, "bad close");
    *slot = nullptr;
}

int pc_load_dlf(pc_blk* pc) {
    int ok = 1;
    if (pc->dlf != nullptr) {
        // The data areas of the compile become the module's area
        // descriptors.  A module without an area table yet (the loader's)
        // gets descriptor k at entry k, entry 0 unused: the interpreter and
        // the process's set-up find an area's descriptor by its number.  A
        // module that already runs (its table is there) gets the compile's
        // areas alone, in key order, ended by a zeroed entry: whoever runs
        // it binds them to its own table.  A compile without data areas
        // leaves the module's array as it is.
        em* m = pc->module;
        const uint32_t count = get_u32(m->hdr, em_hdr::area_count);
        if (count != 0) {
            const bool by_number = m->areas == nullptr;
            // The module owns its area array (the loader frees it with the
            // module).
            auto* out = new uint8_t[(static_cast<std::size_t>(count) + 1) * dlf_rec::size]();
            arb* a = pc->dlf;
            uint8_t rec[dlf_rec::size] = {};
            PROTO_FULL(a, 0, rec);
            a->flags = AF_FIRST;
            if (fm_start(a) != 1)
                checkstat(a->status, "bad DLF start", MODULE, __LINE__);
            uint32_t n = 0;
            a->flags = 0;
            while (n < count && fm_rdnxt(a) == 1) {
                const uint32_t number = get_u32(rec, dlf_rec::number);
                if (!by_number)
                    std::memcpy(out + dlf_rec::size * n++, rec, dlf_rec::size);
                else if (number != 0 && number <= count)
                    std::memcpy(out + dlf_rec::size * number, rec, dlf_rec::size), ++n;
                a->flags = 0;
            }
            a->rec = nullptr;
            if (n == 0) {
                delete[] out;  // no area of this compile: the module's array stays
            } else {
                delete[] m->area_desc;
                m->area_desc = out;
                if (by_number)
                    m->area_count = count;
            }
        }
        if (FM_CLOSE(pc->dlf, AF_DELETE_ON_CLOSE) != 1) {
            os_report(MODULE, __LINE__, "bad dlf close and scratch");
            ok = 0;
        }
        pc->dlf = nullptr;
    }
    if (pc->tdlu != nullptr) {
        if (FM_CLOSE(pc->tdlu, AF_DELETE_ON_CLOSE) != 1) {
            os_report(MODULE, __LINE__, "bad tdlu close and scratch");
            ok = 0;
        }
        pc->tdlu = nullptr;
    }
    return ok;
}

// The loader's compile call: its compile block becomes a process compile
// block.  A failed compile leaves 200140 in the module's state word, the
// status the loader hands to the process.
bool pc_cmpl_em(pl_cmpl_blk* blk) {
    pc_blk pc;
    pc.proc = blk->proc;
    pc.module = blk->module;
    pc.p = blk->p;
    std::memcpy(pc.ap, blk->ap, 3);
    std::memcpy(pc.ver, blk->ver, 2);
    std::memcpy(pc.lang, blk->lang, 3);
    pc.show_errs = blk->show;
    if (pc_cmpl(&pc))
        return true;
    put_u32(blk->module->hdr, em_hdr::state, PC_ST_FAILED);
    return false;
}
