// Field translation between a base and a derived application.
//
// The values of marked alphanumeric fields are kept in the base
// application's form and shown in the derived application's form.  The
// conversion itself is the business of the Subroutine "TRANSLATE FIELD" of
// application "0LA", which the engine runs with the XLATE area as its
// shared work field: the engine fills the area, runs the process's start
// event point one level deeper and takes the result back.  Three derived
// codes ("UPC", "LWC", "SWP") are case changes that the engine applies
// itself after the run, whatever the process left.
//
// The translation process is loaded and set up once per session through
// the calls that run a file's event code (fm_evt, files/fmevt.h): its
// module, its data areas at the session scope, its start phase; the XLATE
// area is then the record of its work file "XLATE" of "0LA", and each run
// is its event point 1 one level deeper.  When the process cannot be loaded
// (no process execution, no such process in the installation), the engine
// keeps an area of its own for the session, so that the case changes still
// apply; the status word is then never set.
#include "files/fmxlate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "files/fm.h"
#include "files/fmevt.h"
#include "files/fmproc.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "values/cv.h"

namespace {
const char* const MODULE = "FMXLATE";

// The head record of a structure file (its ELEMENT records are elem_rec of
// values/cv.h).
namespace struct_head {
constexpr std::size_t initial_count = 0;  // u32
}

constexpr uint8_t ET_ALPHA = 1;

const char* const kind_names[] = {"*invalid*", "work fld ", "token    ", "record   ", "message  ", "0la msg  "};

// The translation state of the engine.
struct xlate_state {
    uint8_t invoc[INVOC_SIZE] = {};  // the invocation of the translation process
    bool set_up = false;
    bool busy = false;  // translation does not nest
    uint32_t epoch = 0;  // memory-layer start the state belongs to
    uint32_t proc_status = 0;  // end status of the last run
    FILE* log = nullptr;
    uint8_t* area = nullptr;  // the XLATE area
    fm_evt_pcb proc_blk = {};  // the loaded translation process
    fm_evt_pcb* proc = nullptr;  // &proc_blk once loaded; null: the engine's own area
};
xlate_state st;

// The engine's own XLATE area, used when the translation process cannot be
// loaded.
alignas(8) uint8_t own_area[xlate_area::size];

// The translation processes of ended sessions.  Their data areas went with
// the session's pools, so they cannot be freed through the process calls
// any more (that would free blocks of dead pools); their control blocks
// are kept here, one small block per session, instead of being lost (the
// list itself is never destroyed, so they stay reachable to the end).
std::vector<void*>& retired() {
    static auto* v = new std::vector<void*>;
    return *v;
}

// Event point 1 of the translation process, one level deeper.
void run_start_point(void* arg) { fm_evt.run_point(static_cast<fm_evt_pcb*>(arg), 1); }

bool blank3(const char* ap) { return std::memcmp(ap, "   ", 3) == 0; }

uint32_t text_length(const uint8_t* p, std::size_t n) {
    while (n > 0 && p[n - 1] == ' ')
        --n;
    return static_cast<uint32_t>(n);
}

void put_code(uint8_t* area, const char* code) {
    std::memset(area + xlate_area::code, ' ', 4);
    if (code != nullptr)
        std::memcpy(area + xlate_area::code, code, strnlen(code, 4));
}

void end_state() {
    if (st.log != nullptr)
        std::fclose(st.log);
    if (st.proc != nullptr && st.proc->module != nullptr)
        retired().push_back(st.proc->module);
    st = xlate_state{};
}

// One run of the translation process with the code in the area: the start
// event point, one level deeper.  Then the case-change codes of the derived
// application replace the result.  False when the run ended with a jump.
bool run(const char* code) {
    uint8_t* x = st.area;
    put_code(x, code);
    const uint32_t txt = text_length(x + xlate_area::source, xlate_area::value_len);
    put_u32(x, xlate_area::txt_len, txt);
    const uint32_t fld_len = get_u32(x, xlate_area::fld_len);
    const uint32_t kind = get_u32(x, xlate_area::kind);
    if (st.log != nullptr) {
        std::fprintf(st.log, "%.4s - %s - fld_len = %d, txt_len = %d\n", reinterpret_cast<const char*>(x),
                     kind_names[kind < 6 ? kind : 0], static_cast<int>(fld_len), static_cast<int>(txt));
        std::fprintf(st.log, "  %3.3s/%2.2s/%8.8s/%22.22s\n", reinterpret_cast<const char*>(x + xlate_area::ap),
                     reinterpret_cast<const char*>(x + xlate_area::ver),
                     reinterpret_cast<const char*>(x + xlate_area::file),
                     reinterpret_cast<const char*>(x + xlate_area::field));
        ut_hex_dump(st.log, x + xlate_area::key, xlate_area::key_len);
        std::fprintf(st.log, "  Base = %3.3s, Derived = %3.3s\n", reinterpret_cast<const char*>(x + xlate_area::base),
                     reinterpret_cast<const char*>(x + xlate_area::derived));
        std::fprintf(st.log, "  Source = %*.*s\n", static_cast<int>(txt), static_cast<int>(txt),
                     reinterpret_cast<const char*>(x + xlate_area::source));
    }
    uint32_t trap = TRAP_NORMAL;
    if (st.proc != nullptr) {
        fm_evt.switch_areas(st.proc);
        trap = os_trap(TRAP_KIND_EVENT, run_start_point, st.proc, nullptr);
        st.proc_status = trap;
    }

    const char* derived = reinterpret_cast<const char*>(x + xlate_area::derived);
    const bool upc = std::memcmp(derived, "UPC", 3) == 0, lwc = std::memcmp(derived, "LWC", 3) == 0,
               swp = std::memcmp(derived, "SWP", 3) == 0;
    if (upc || lwc || swp) {
        std::memcpy(x + xlate_area::result, x + xlate_area::source, xlate_area::value_len);
        for (uint32_t i = 0; i < txt; ++i) {
            const auto c = static_cast<unsigned char>(x[xlate_area::source + i]);
            int out = c;
            if (upc || (swp && std::islower(c)))
                out = std::toupper(c);
            else if (lwc || (swp && std::isupper(c)))
                out = std::tolower(c);
            x[xlate_area::result + i] = static_cast<uint8_t>(out);
        }
    }
    if (st.log != nullptr) {
        const int shown = static_cast<int>(std::min<uint32_t>(fld_len, xlate_area::value_len));
        std::fprintf(st.log, "  Result = %*.*s\n", shown, shown, reinterpret_cast<const char*>(x + xlate_area::result));
        std::fprintf(st.log, "  status = %d\n", static_cast<int>(get_u32(x, xlate_area::status)));
        std::fflush(st.log);
    }
    return trap == TRAP_NORMAL;
}

// Loads and sets up the translation process: its module, its data areas at
// the session scope, its start phase, and the record of its XLATE work file.
// Null when any step fails (what was set up is freed).
fm_evt_pcb* load_process() {
    void* module = fm_evt.load(st.invoc);
    if (module == nullptr)
        return nullptr;
    fm_evt_pcb* e = &st.proc_blk;
    std::memset(e, 0, sizeof *e);
    std::memcpy(e->invoc, st.invoc, INVOC_SIZE);
    e->module = module;
    std::memset(e->marker, ' ', sizeof e->marker);
    std::memset(e->tail, ' ', sizeof e->tail);
    fm_evt.setup_areas(e, com->sess_scope, com->sess_scope);
    fm_evt.switch_areas(e);
    fm_evt.start(e);
    // The record area is looked up by the name in the invocation: that of
    // the work file, for the look-up only.
    fm_evt_pcb lookup = *e;
    std::memset(lookup.invoc + invoc_rec::name, ' ', 30);
    std::memcpy(lookup.invoc + invoc_rec::name, "XLATE", 5);
    uint16_t len = 0;
    st.area = fm_evt.rec_area(&lookup, &len);
    if (st.area == nullptr || len < xlate_area::size) {
        os_report(MODULE, __LINE__, "xlate set-up - TRANSLATE FIELD has no XLATE area");
        st.area = nullptr;
        fm_evt.free_areas(e);
        return nullptr;
    }
    return e;
}

// Sets the translation up on first use: the invocation of "TRANSLATE FIELD"
// (Subroutine of "0LA" "00", database blank), the process and its XLATE
// area, one run with "INIT", and the log named by VORN_XLATE_LOG.  The
// caller's values in the area are not touched: the area is filled after
// the set-up.
bool set_up() {
    if (st.set_up && st.epoch == mm_epoch())
        return true;
    const bool was_busy = st.busy;
    end_state();
    st.busy = was_busy;
    std::memcpy(st.invoc, fm_proc.invoc, INVOC_SIZE);
    std::memcpy(st.invoc + invoc_rec::ap, "0LA", 3);
    std::memcpy(st.invoc + invoc_rec::ver, "00", 2);
    st.invoc[invoc_rec::ptype] = PT_SUBROUTINE;
    std::memset(st.invoc + invoc_rec::name, ' ', 30);
    std::memcpy(st.invoc + invoc_rec::name, "TRANSLATE FIELD", 15);
    st.proc = load_process();
    if (st.proc == nullptr)
        st.area = own_area;
    std::memset(st.area, ' ', xlate_area::size);
    for (std::size_t w : {xlate_area::fld_len, xlate_area::txt_len, xlate_area::status, xlate_area::kind})
        put_u32(st.area, w, 0);
    run("INIT");
    if (const char* path = std::getenv("VORN_XLATE_LOG"); path != nullptr && *path != '\0') {
        st.log = ss_open_private(path, false);
        if (st.log == nullptr)
            os_report(MODULE, __LINE__, "xlate set-up - cannot create the log %s", path);
    }
    st.set_up = true;
    st.epoch = mm_epoch();
    return true;
}

// Blanks the key and both value areas.
void clear_values(uint8_t* x) {
    std::memset(x + xlate_area::key, ' ', xlate_area::key_len);
    std::memset(x + xlate_area::source, ' ', 2 * xlate_area::value_len);
}

void put_fixed(uint8_t* x, std::size_t off, std::size_t n, const char* s) {
    if (s != nullptr)
        std::memcpy(x + off, s, n);
    else
        std::memset(x + off, ' ', n);
}

xlate_list* list_of(const pfb* p) { return static_cast<xlate_list*>(p->xlate); }

// Reads the field list of the physical file behind the stream from its
// structure file.  A file without a readable structure file keeps an empty
// list, so that it is not looked for again.
void build_list(strm* s) {
    pfb* p = s->file->phys;
    mm_pool* pool = mm_find_pool(" FM        ", com->sess_scope);
    auto* list = static_cast<xlate_list*>(mm_alloc(pool, sizeof(xlate_list)));
    if (list == nullptr)
        return;
    new (list) xlate_list{};
    mm_label(list, "xlate list");
    p->xlate = list;  // set first: the reads below must not build it again
    p->xlate_flag = 0;
    if (s->file->name == nullptr)
        return;

    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, FM_STRUCT_REC_LEN, 0, nullptr, 0);
    fdb_set_ident(&f, s->file->name->ident);
    f.path_type = 2;
    f.org = FDB_ORG_SEQUENTIAL;
    f.stamp[0] = p->stamp[0];
    f.stamp[1] = p->stamp[1];
    if (!FM_OPEN(&f, com->sess_scope, OF_OPTIONAL | OF_NO_SYSDIR, 1, 15) || f.req == nullptr)
        return;
    arb* r = f.req;
    uint8_t rec[FM_STRUCT_REC_LEN];
    r->rec = rec;
    r->rec_len = FM_STRUCT_REC_LEN;
    uint32_t initial = 0;
    if (FM_READ_RECNO(r, 1) != nullptr)
        initial = get_u32(rec, struct_head::initial_count);
    else {
        FM_CLOSE(r, 0);
        return;
    }
    // Two passes: count the entries, then fill them.
    uint32_t count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t n = 0;
        for (uint64_t rec_no = 3ull + initial; rec_no <= 0xFFFFFFFFull; ++rec_no) {
            std::memset(rec, 0, sizeof rec);
            r->rec = rec;
            r->rec_len = FM_STRUCT_REC_LEN;
            r->data_len = 0;
            if (FM_READ_RECNO(r, static_cast<uint32_t>(rec_no)) == nullptr)
                break;
            const uint8_t kind = rec[elem_rec::storage];
            if (kind >= 2 && kind <= 5)
                continue;
            const uint16_t occ = std::max<uint16_t>(get_u16(rec, elem_rec::occurrences), 1);
            for (uint16_t o = 1; o <= occ && n < 0xFFFF; ++o, ++n) {
                if (pass == 0)
                    continue;
                xlate_fld& e = list->flds[n];
                e = xlate_fld{};
                e.entry_no = static_cast<uint16_t>(n);
                e.length = get_u16(rec, elem_rec::length);
                e.type = rec[elem_rec::type];
                // Occurrence o lies o - 1 lengths after the field's offset.
                const uint32_t off = get_u16(rec, elem_rec::offset) + static_cast<uint32_t>(o - 1) * e.length;
                e.offset = static_cast<uint16_t>(std::min<uint32_t>(off, 0xFFFF));
                std::memcpy(e.name, rec + elem_rec::name, elem_rec::name_len);
                e.occurrence = o;
                switch (e.type) {
                case 3: case 4: case 6: case 7: case 9: case 10:
                    std::memcpy(e.date_mask, rec + elem_rec::mask2, elem_rec::mask_len);
                    break;
                case 8: case 12:
                    e.num_len = e.length;
                    e.decimals = rec[elem_rec::lo];
                    break;
                default: break;
                }
                e.translate = e.type == ET_ALPHA && rec[elem_rec::translate] == '1' &&
                              get_u16(rec, elem_rec::tok_width) == 0;
                if (e.translate)
                    p->xlate_flag = 1;
            }
        }
        if (pass == 0) {
            count = n;
            if (count == 0)
                break;
            list->flds = static_cast<xlate_fld*>(mm_alloc(pool, sizeof(xlate_fld) * count));
            if (list->flds == nullptr)
                break;
            mm_label(list->flds, "xlate fields");
        } else {
            list->count = n;
        }
    }
    static_assert(elem_rec::size <= FM_STRUCT_REC_LEN);
    FM_CLOSE(r, 0);
}
}  // namespace

void fm_xlate_end() {
    if (st.set_up && st.epoch == mm_epoch() && st.proc != nullptr && !st.busy) {
        fm_evt.free_areas(st.proc);
        st.proc = nullptr;
    }
    end_state();
}

uint8_t* fm_xlate_area() { return st.set_up && st.epoch == mm_epoch() ? st.area : nullptr; }

void fm_xlate_free(pfb* p) {
    if (p == nullptr || p->xlate == nullptr)
        return;
    xlate_list* list = list_of(p);
    if (list->flds != nullptr)
        mm_free(list->flds);
    mm_free(list);
    p->xlate = nullptr;
    p->xlate_flag = 0;
}

int fm_set_ap_ver(arb* a, const char* base, const char* derived) {
    std::memcpy(a->base_ap, base, 3);
    std::memcpy(a->derived_ap, derived, 3);
    if (std::memcmp(base, derived, 3) == 0 || blank3(base) || blank3(derived))
        return 1;
    strm* s = fm_cur_strm(a);
    if (s != nullptr && s->file != nullptr && s->file->phys != nullptr && s->file->phys->xlate == nullptr)
        build_list(s);
    return 1;
}

int fm_xlate(const char* base_ap, const char* derived_ap, char* buf, uint16_t len, const char* fld_ap,
             const char* fld_ver, const char* fld_name, const char* code, uint32_t kind) {
    if (st.busy || base_ap == nullptr || derived_ap == nullptr || buf == nullptr || blank3(base_ap) ||
        blank3(derived_ap) || std::memcmp(base_ap, derived_ap, 3) == 0)
        return 1;
    st.busy = true;
    if (!set_up()) {
        st.busy = false;
        return 1;
    }
    uint8_t* x = st.area;
    if (fld_name != nullptr) {
        put_fixed(x, xlate_area::field, 22, fld_name);
        put_fixed(x, xlate_area::ap, 3, fld_ap);
        put_fixed(x, xlate_area::ver, 2, fld_ver);
    } else {
        put_fixed(x, xlate_area::field, 22, nullptr);
        put_fixed(x, xlate_area::ap, 3, nullptr);
        put_fixed(x, xlate_area::ver, 2, nullptr);
    }
    put_fixed(x, xlate_area::file, 8, nullptr);
    put_u32(x, xlate_area::kind, kind);
    std::memcpy(x + xlate_area::base, base_ap, 3);
    std::memcpy(x + xlate_area::derived, derived_ap, 3);
    clear_values(x);
    // The area holds 2048 bytes of a value; the rest of a longer value is
    // left as it is.
    const std::size_t n = std::min<std::size_t>(len, xlate_area::value_len);
    std::memcpy(x + xlate_area::source, buf, n);
    std::memcpy(x + xlate_area::result, buf, n);
    put_u32(x, xlate_area::fld_len, len);
    run(code);
    std::memcpy(buf, x + xlate_area::result, n);
    st.busy = false;
    return 1;
}

int xlate_record(arb* a, const strm* s, const char* code) {
    const pfb* p = s != nullptr && s->file != nullptr ? s->file->phys : nullptr;
    if (std::memcmp(a->base_ap, a->derived_ap, 3) == 0 || blank3(a->base_ap) || blank3(a->derived_ap) ||
        p == nullptr || p->xlate == nullptr || !p->xlate_flag || st.busy || a->rec == nullptr)
        return 1;
    st.busy = true;
    if (!set_up()) {
        st.busy = false;
        return 1;
    }
    uint8_t* x = st.area;
    std::memcpy(x + xlate_area::base, a->base_ap, 3);
    std::memcpy(x + xlate_area::derived, a->derived_ap, 3);
    const uint8_t* ident = s->file->name != nullptr ? s->file->name->ident : nullptr;
    if (ident != nullptr) {
        const bool ad = std::memcmp(ident + fdb_rec::ap, "0AD", 3) == 0;
        std::memcpy(x + xlate_area::file, ident + fdb_rec::name, 8);
        std::memcpy(x + xlate_area::ap, ident + (ad ? fdb_rec::src_ap : fdb_rec::ap), 3);
        std::memcpy(x + xlate_area::ver, ident + (ad ? fdb_rec::src_ver : fdb_rec::ver), 2);
    } else {
        put_fixed(x, xlate_area::file, 8, nullptr);
        put_fixed(x, xlate_area::ap, 3, nullptr);
        put_fixed(x, xlate_area::ver, 2, nullptr);
    }
    put_fixed(x, xlate_area::field, 22, nullptr);
    put_u32(x, xlate_area::kind, XK_RECORD);

    // The record's key (key number 0): its segments in order.
    std::memset(x + xlate_area::key, ' ', xlate_area::key_len);
    for (uint16_t i = 0; i < p->key_count && p->keys != nullptr; ++i) {
        const kdb& k = p->keys[i];
        if (k.key_no != 0 || k.segs == nullptr)
            continue;
        std::size_t at = 0;
        for (uint8_t j = 0; j < k.seg_count; ++j) {
            const sdb& g = k.segs[j];
            if (g.offset + g.length > a->rec_len || at + g.length > xlate_area::key_len)
                break;
            std::memcpy(x + xlate_area::key + at, a->rec + g.offset, g.length);
            at += g.length;
        }
        break;
    }

    const xlate_list* list = list_of(p);
    int ok = 1;
    for (uint32_t i = 0; i < list->count && ok; ++i) {
        const xlate_fld& e = list->flds[i];
        if (!e.translate)
            continue;
        // A field outside the caller's buffer has nothing to translate.
        if (e.offset >= a->rec_len)
            continue;
        uint32_t fld_len = std::min<uint32_t>(e.length, a->rec_len - e.offset);
        uint32_t have = fld_len;  // bytes of the field held in the record
        bool cut = false;
        if (p->var_len) {
            const uint32_t data_len = a->data_len != 0 ? std::min(a->data_len, a->rec_len) : a->rec_len;
            if (e.offset + e.length > data_len) {
                cut = true;
                // A field that starts beyond the data is translated as blank.
                have = data_len > e.offset ? data_len - e.offset : 0;
            }
        }
        std::memset(x + xlate_area::source, ' ', 2 * xlate_area::value_len);
        const uint32_t n = std::min<uint32_t>(have, xlate_area::value_len);
        std::memcpy(x + xlate_area::source, a->rec + e.offset, n);
        std::memcpy(x + xlate_area::result, a->rec + e.offset, n);
        put_fixed(x, xlate_area::field, 22, e.name);
        put_u32(x, xlate_area::fld_len, fld_len);
        ok = run(code) ? 1 : 0;
        if (!ok)
            break;
        const uint32_t back = std::min<uint32_t>(fld_len, xlate_area::value_len);
        std::memcpy(a->rec + e.offset, x + xlate_area::result, back);
        if (cut) {
            // The data now ends after the field's result; a blank result of
            // a field that started beyond the data adds nothing to it.
            const uint32_t data_len = a->data_len != 0 ? a->data_len : a->rec_len;
            const uint32_t used = text_length(x + xlate_area::result, back);
            a->data_len = static_cast<uint16_t>(used != 0 ? e.offset + used : std::min<uint32_t>(data_len, e.offset));
        }
    }
    st.busy = false;
    return ok;
}
