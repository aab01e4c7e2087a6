// The range levels of a process's primary file: the sort lines of the query
// whose view the file is read through, one level per active line, level 0
// first.  The Output, Update and Action runners form their breaks on them.
//
// The sort lines live in the query's "QSORT   " work file, an in-memory file
// of the scope at which the query's files were opened: the pool scope of the
// process's owner of shared-area kind 7, which the Query process and the
// processes reading through its view share.  A view without range levels, or
// a query whose sort file is gone, gives an empty table.
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "values/cv.h"

namespace {

const char* const MODULE = "PISORT";

// The shared-area kind whose owner holds the query's files.
constexpr int QUERY_KIND = 7;

// The display name of an element: its label in the ELEMENT design record.
constexpr Field ELEM_LABEL{95, 30};
static_assert(ELEM_LABEL.off + ELEM_LABEL.len <= elem_rec::size);

// Range-level flag bytes in the order of the entry, as QSORT byte offsets
// from the first flag byte (70): the entry's third and fourth flags come
// from bytes 73 and 72.
constexpr std::size_t FLAG_FROM[qsort_rec::flag_count] = {0, 1, 3, 2, 4};

// The scope of the query's files: the pool scope of the kind-7 owner.
uint32_t query_scope(const pcb* p) {
    const pcb* owner = p->saa_owner[QUERY_KIND] != nullptr ? p->saa_owner[QUERY_KIND] : p;
    if (owner->pool != nullptr)
        return owner->pool->scope;
    return p->pool != nullptr ? p->pool->scope : com->proc_scope;
}

// The version of the design files of an application as the process sees
// it: "00" for the system applications, the data version for the
// application whose data the process uses, else the process's own.
void design_version(pcb* p, const char* ap, char ver[3]) {
    const uint8_t* e5 = pdf_area(p, pdf::DB);
    if (IS_BOB_AP(ap))
        std::memcpy(ver, "00", 2);
    else if (e5 != nullptr && std::memcmp(e5 + pdata::e5_data_ap, ap, 3) == 0)
        std::memcpy(ver, e5 + pdata::e5_data_ver, 2);
    else
        std::memcpy(ver, p->rec + pcb_rec::ver.off, 2);
    ver[2] = 0;
}

// The ELEMENT design file of one application at a time, opened at the
// process scope on first need; an application whose file cannot be opened
// shows blank display names.
class elem_files {
public:
    explicit elem_files(pcb* p) : p_(p) {}
    ~elem_files() = default;
    elem_files(const elem_files&) = delete;
    elem_files& operator=(const elem_files&) = delete;

    // Copies the display name of (application, field) into out (blank
    // when there is none).
    void label(const char* ap, const char* name, char* out) {
        std::memset(out, ' ', ELEM_LABEL.len);
        if (!open(ap))
            return;
        std::memset(buf_, ' ', sizeof buf_);
        std::memcpy(buf_ + elem_rec::name, name, elem_rec::name_len);
        PROTO_FULL(a_, 0, buf_);
        a_->flags = AF_EXACT;
        if (fm_read(a_) != 1) {
            checkstat(a_->status, "bad read delem file", MODULE, __LINE__);
            return;
        }
        std::memcpy(out, buf_ + ELEM_LABEL.off, ELEM_LABEL.len);
    }

    void close() {
        if (a_ != nullptr)
            FM_CLOSE(a_, 0);
        a_ = nullptr;
    }

private:
    bool open(const char* ap) {
        if (tried_ && std::memcmp(ap_, ap, 3) == 0)
            return a_ != nullptr;
        close();
        tried_ = true;
        std::memcpy(ap_, ap, 3);
        char a[4] = {ap[0], ap[1], ap[2], 0}, v[3];
        design_version(p_, a, v);
        fdb f;
        fdb_keys k;
        INIT_DELEM_FDB(&f, &k, a, v);
        if (FM_OPEN(&f, com->proc_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
            return false;
        a_ = f.req;
        a_->rec = buf_;
        a_->rec_len = sizeof buf_;
        return true;
    }

    pcb* p_;
    arb* a_ = nullptr;
    bool tried_ = false;
    char ap_[3] = {};
    uint8_t buf_[elem_rec::size] = {};
};

// Reads the next sort line of the attached request into rec; false at the
// end (or any failure, which ends the lines alike).
bool next_line(arb* a) {
    a->flags = 0;
    return fm_rdnxt(a) == 1;
}

}  // namespace

pb_handle* pi_pcf_query(const pcb* p) {
    if (p == nullptr || p->pcf_req == nullptr || fms_query == nullptr)
        return nullptr;
    const sarb* s = p->pcf_req->owner;
    if (s == nullptr || s->cur == nullptr || s->cur->vec != fms_query)
        return nullptr;
    return static_cast<pb_handle*>(s->cur->fms_path);
}

void pi_setup_sort(pcb* p) {
    if (p == nullptr) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "NULL pcb pointer");
        os_sys_err(MODULE, __LINE__);
        return;
    }
    pi_range_set(p, nullptr, 0);
    const pb_handle* q = pi_pcf_query(p);
    if (q == nullptr || q->range_levels == 0)
        return;

    fdb f;
    fdb_keys k;
    INIT_QSORT_FDB(&f, &k, query_scope(p));
    // The scope word names the file: the sort file of a query lives at the
    // scope its files were opened at.
    if (FM_OPEN(&f, com->mark_scope, OF_TEMP, 15, 15) != 1 || f.req == nullptr) {
        // A query without sort lines has no sort file at all.
        if (f.status != FM_ST_NOT_FOUND)
            checkstat(f.status, "can't open QSORT file", MODULE, __LINE__);
        return;
    }
    arb* file = f.req;

    // Only the lines of the selecting Query process.
    uint8_t rec[qsort_rec::size];
    uint8_t bound[qsort_rec::size];
    std::memset(bound, ' ', sizeof bound);
    std::memcpy(bound + qsort_rec::query_ap.off, p->rec + pcb_rec::sel_ap.off, qsort_rec::query_ap.len);
    std::memcpy(bound + qsort_rec::query_name.off, p->rec + pcb_rec::sel_name.off, qsort_rec::query_name.len);
    scb range;
    range.type = 2;
    range.key_no = 0;
    range.start_key = bound;
    range.start_part_end = bound + qsort_rec::query_name.off + qsort_rec::query_name.len - 1;
    range.end_key = bound;
    range.end_part_end = range.start_part_end;
    fm_attach_desc d = fm_fad;
    d.chain = &range;
    arb* a = FM_ATTACH(file, &d, com->mark_scope);
    if (a == nullptr) {
        checkstat(file->status, "attach failed", MODULE, __LINE__);
        os_jump(TRAP_ABORT);
    }
    a->rec = rec;
    a->rec_len = sizeof rec;
    a->key_no = 0;
    a->flags = AF_FIRST;

    std::vector<pi_range_level> levels;
    if (fm_start(a) != 1) {
        checkstat(a->status, "can't start QSORT file", MODULE, __LINE__);
    } else {
        // The levels: one per active line, and one of their own first when
        // the first line says so.
        bool first = true;
        elem_files elems(p);
        while (next_line(a)) {
            if (first && get_u32(rec, qsort_rec::lead) != 0) {
                pi_range_level lead{};
                std::memset(lead.ap, ' ', sizeof lead.ap);
                std::memset(lead.name, ' ', sizeof lead.name);
                std::memset(lead.display, ' ', sizeof lead.display);
                levels.push_back(lead);
            }
            first = false;
            if (rec[qsort_rec::active] != '1')
                continue;
            pi_range_level e{};
            std::memcpy(e.ap, rec + qsort_rec::fld_ap.off, sizeof e.ap);
            std::memcpy(e.name, rec + qsort_rec::fld_name.off, sizeof e.name);
            const uint16_t v = get_u16(rec, qsort_rec::value);
            e.value = v == 0 ? 1 : v;
            if (levels.empty())
                std::memset(e.display, ' ', sizeof e.display);
            else
                elems.label(e.ap, e.name, e.display);
            for (std::size_t i = 0; i < qsort_rec::flag_count; ++i)
                e.flags[i] = rec[qsort_rec::flags + FLAG_FROM[i]] == '1' ? 1 : 0;
            levels.push_back(e);
        }
        elems.close();
    }
    fm_detach(a);
    if (FM_CLOSE(file, 0) != 1)
        checkstat(file->status, "can't close QSORT file", MODULE, __LINE__);
    pi_range_set(p, levels.data(), levels.size());
}
