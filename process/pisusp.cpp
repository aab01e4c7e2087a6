// Suspend and resume of a process: a process sent to the background is
// written into a suspend file in the session directory, and a background
// job is submitted that starts another engine on that file; that engine
// resumes the process from it and runs it.
//
// The suspend file is the only thing the two engines share.  Everything in
// it is read back by an engine that has none of the writer's memory, so it
// holds no handle of the writer: the invocation goes without its invoker,
// surfaces and passed lists, and the shared-area records are re-owned by
// the resumed process, their blocks following them record by record.
// Every record read back is checked against the length the reader
// expects; a short or truncated file ends the restore where it is.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "process/pirec.h"
#include "process/pisaa.h"
#include "process/pl.h"

namespace {

const char* const MODULE = "PISUSP";

// The session record: the invocation, the current database, the length of
// the constraint values.
namespace susp_sess {
constexpr std::size_t cons_len = 148;  // u32
constexpr std::size_t size = 152;
}  // namespace susp_sess
static_assert(fields_fit(susp_sess::size, {bytes_at(sess_rec::invoc, INVOC_SIZE), sess_rec::db,
                                           u32_at(susp_sess::cons_len)}));

constexpr uint8_t PATH_SESS = 7;
constexpr std::size_t NAME_TRIES = 64;
// The suspend file has neither a directory entry nor a structure file.
constexpr uint32_t SUSP_OPEN = OF_NO_SYSDIR | OF_NO_STRUCT;
const uint8_t SAAS[4] = {'S', 'A', 'A', 'S'};

void fatal(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
}

void susp_fdb(fdb* f, const char* name8) {
    INIT_FDB(f, FDB_KIND_DISK, sess_rec::max, 1, nullptr, 0);
    // The engine that resumes does not know the application before it has
    // read the file: the session directory is one per installation.
    INIT_SRC_PATH(f, "0LA", "00", name8, PATH_SESS);
}

bool put_rec(arb* a, const uint8_t* rec, std::size_t len) {
    std::vector<uint8_t> copy(rec, rec + len);
    a->rec = copy.data();
    a->rec_len = static_cast<uint16_t>(sess_rec::max);
    a->data_len = static_cast<uint16_t>(len);
    a->flags = 0;
    const bool ok = fm_write(a) == 1;
    a->rec = nullptr;
    return ok;
}

// The next record of the file; false at its end or on a failed read.
bool get_rec(arb* a, std::vector<uint8_t>& out) {
    out.assign(sess_rec::max, 0);
    a->rec = out.data();
    a->rec_len = static_cast<uint16_t>(sess_rec::max);
    a->data_len = 0;
    a->flags = 0;
    const bool ok = fm_rdnxt(a) == 1;
    a->rec = nullptr;
    if (!ok)
        return false;
    out.resize(a->data_len != 0 ? a->data_len : sess_rec::max);
    return true;
}

// A new suspend file under a name that no other suspend file has: the
// name comes from the time, and the next hundredth is tried while the name
// is taken.
arb* create_file(char* name8) {
    vorn_time now;
    os_vorn_time(&now);
    for (std::size_t n = 0; n < NAME_TRIES; ++n) {
        uint8_t stamp[8];
        put_u32(stamp, 0, now.day);
        put_u32(stamp, 4, now.hund + static_cast<uint32_t>(n));
        pl_gen_nam(0, stamp, name8);
        fdb probe;
        susp_fdb(&probe, name8);
        if (FM_OPEN(&probe, com->mark_scope, SUSP_OPEN, 1, 15) == 1 && probe.req != nullptr) {
            FM_CLOSE(probe.req, 0);
            continue;
        }
        if (probe.status != FM_ST_NOT_FOUND)
            continue;
        fdb f;
        susp_fdb(&f, name8);
        if (FM_CREATE(&f, com->mark_scope, 0, SUSP_OPEN | OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr) {
            fatal("can't create suspend file", __LINE__);
            return nullptr;
        }
        return f.req;
    }
    fatal("can't create suspend file", __LINE__);
    return nullptr;
}

void remove_file(const char* name8) {
    fdb f;
    susp_fdb(&f, name8);
    FM_SCRATCH(&f, SUSP_OPEN);
}

// The shared-area records the process owns, kind by kind, each followed by
// the blocks of its entries that have one.
bool put_areas(pcb* p, arb* a) {
    for (uint32_t kind = 0; kind < PI_SA_KINDS; ++kind) {
        uint8_t k[4];
        put_u32(k, 0, kind);
        if (!put_rec(a, k, sizeof k)) {
            fatal("can't write shr_cat", __LINE__);
            return false;
        }
        for (saa_record& r : pi_saa_owned(p, static_cast<int>(kind))) {
            const uint32_t count = saa_count(r);
            // The owner's handle is this engine's: the file holds 0, and
            // the resumed process becomes the owner.
            put_u32(r.data(), saa_rec::owner, 0);
            if (!put_rec(a, r.data(), saa_rec::size_of(count))) {
                fatal("can't write saa", __LINE__);
                return false;
            }
            for (uint32_t s = 0; s <= count; ++s) {
                const uint8_t* e = saa_entry(r, s);
                const uint8_t* block = pi_saa_block(get_u32(e, saa_ent::cur));
                const char* what = "can't write cur";
                if (block == nullptr) {
                    block = pi_saa_block(get_u32(e, saa_ent::anc));
                    what = "can't write anc";
                }
                if (block == nullptr)
                    continue;
                const uint16_t len = get_u16(e, saa_ent::len);
                if (len == 0) {
                    fatal("oops - no len", __LINE__);
                    return false;
                }
                if (!put_rec(a, block, len)) {
                    fatal(what, __LINE__);
                    return false;
                }
            }
        }
    }
    return true;
}

// The shared-area records of the file, each re-owned by the process and
// written into its kind's file; the blocks come back as the process's own
// (state 2: set-up keeps them as they are).  False when the file ended
// early.
bool get_areas(pcb* p, arb* a, std::vector<uint8_t>& rec) {
    const uint32_t me = pi_pcb_handle(p);
    for (uint32_t kind = 0; kind < PI_SA_KINDS; ++kind) {
        if (rec.size() != 4 || get_u32(rec.data(), 0) != kind)
            return false;
        for (;;) {
            if (!get_rec(a, rec))
                return kind + 1 == PI_SA_KINDS;
            if (rec.size() == 4)
                break;  // the next kind
            if (rec.size() < saa_rec::min_size || rec.size() > saa_rec::max_size)
                return false;
            saa_record r(rec.begin(), rec.end());
            const uint32_t count = saa_count(r);
            if (r.size() != saa_rec::size_of(count))
                return false;
            put_u32(r.data(), saa_rec::owner, me);
            for (uint32_t s = 0; s <= count; ++s) {
                uint8_t* e = saa_entry(r, s);
                const bool has_block = get_u32(e, saa_ent::cur) != 0 || get_u32(e, saa_ent::anc) != 0;
                put_u32(e, saa_ent::cur, 0);
                put_u32(e, saa_ent::anc, 0);
                if (!has_block)
                    continue;
                if (!get_rec(a, rec))
                    return false;
                if (e[saa_ent::type] == 1) {
                    // A file area is bound afresh by the set-up.
                    e[saa_ent::state] = SAA_STATE_NONE;
                    continue;
                }
                const uint16_t len = get_u16(e, saa_ent::len);
                if (len == 0 || rec.size() < len)
                    return false;
                const uint32_t h = pi_saa_new_block(len);
                std::memcpy(pi_saa_block(h), rec.data(), len);
                put_u32(e, saa_ent::cur, h);
                e[saa_ent::state] = SAA_STATE_RESTORED;
            }
            pi_saa_write(static_cast<int>(kind), r);
        }
    }
    return true;
}

}  // namespace

int pi_suspend(pcb* p) {
    char name[8];
    arb* a = create_file(name);
    if (a == nullptr)
        return -1;
    bool ok = true;

    // The invocation as the background engine starts it: detached, on no
    // new level, with nothing of this engine's (invoker, surfaces, passed
    // lists).
    uint8_t sess[susp_sess::size];
    std::memset(sess, 0, sizeof sess);
    std::memcpy(sess + sess_rec::invoc, p->invoc(), INVOC_SIZE);
    uint8_t* iv = sess + sess_rec::invoc;
    iv[invoc_rec::inv_type] = INV_DETACHED;
    iv[INVOC_NEW_LEVEL] = 0;
    put_u32(iv, invoc_rec::srf1, 0);
    put_u32(iv, invoc_rec::srf2, 0);
    put_u32(iv, invoc_rec::parent, 0);
    put_u32(iv, invoc_pass::count, 0);
    put_u32(iv, invoc_pass::fld_desc, 0);
    put_u32(iv, invoc_pass::val_desc, 0);
    put_u32(iv, invoc_pass::val_buf, 0);
    put_u32(iv, invoc_rec::status, 0);
    const uint8_t* e9 = pdf_area(p, pdf::SESSION);
    std::memcpy(sess + sess_rec::db.off, e9 != nullptr ? e9 + pdf::cur_db.off : reinterpret_cast<const uint8_t*>(com->cur_db),
                3);
    put_u32(sess, susp_sess::cons_len, get_u32(p->invoc(), invoc_pass::total_len));
    if (!put_rec(a, sess, sizeof sess)) {
        fatal("SESSION write failed", __LINE__);
        ok = false;
    }
    // No query of the process is pending (queries are entered by the query
    // processes): the list is its end record alone.  No temporary file
    // follows.
    const uint8_t end_of_queries = 0;
    if (ok && !put_rec(a, &end_of_queries, 1)) {
        fatal("SESSION write failed", __LINE__);
        ok = false;
    }
    if (ok && !put_rec(a, SAAS, sizeof SAAS)) {
        fatal("can't write tmp fdb", __LINE__);
        ok = false;
    }
    if (ok)
        ok = put_areas(p, a);
    if (FM_CLOSE(a, 1024) != 1 && ok) {
        fatal("can't close suspend file", __LINE__);
        ok = false;
    }
    if (!ok) {
        remove_file(name);
        return -1;
    }
    const uint8_t* e1 = pdf_area(p, pdf::DISPLAY);
    uint8_t none[submit_fields::end];
    if (e1 == nullptr) {
        std::memset(none, ' ', sizeof none);
        none[submit_fields::mode] = 0xFF;
        put_u32(none, submit_fields::date, 0xFFFFFFFF);
        e1 = none;
    }
    const int w = os_submit(name, e1);
    if (w != 0) {
        // The job was not taken: nothing will ever resume the file.
        std::snprintf(ut_dbg, UT_DBG_SIZE, "background submission failed (%d)", w);
        os_sys_err(MODULE, __LINE__);
        remove_file(name);
    }
    return w;
}

int pi_resume(pcb* p, const char* session8) {
    fdb f;
    susp_fdb(&f, session8);
    if (FM_OPEN(&f, com->mark_scope, SUSP_OPEN, 1, 15) != 1 || f.req == nullptr) {
        fatal("can't open suspend file", __LINE__);
        return 0;
    }
    arb* a = f.req;
    a->key_no = 0;
    a->flags = AF_FIRST;
    std::vector<uint8_t> rec;
    int done = 0;
    uint32_t close_mode = 0;
    if (fm_start(a) != 1 || !get_rec(a, rec) || rec.size() < sess_rec::db.off + sess_rec::db.len) {
        fatal("sess read failed", __LINE__);
    } else {
        std::memcpy(p->invoc(), rec.data() + sess_rec::invoc, INVOC_SIZE);
        // A saved session holds its session record alone: nothing else
        // to restore, and the file stays for the next start.
        if (!get_rec(a, rec)) {
            FM_CLOSE(a, 0);
            return 1;
        }
        // The pending queries end with a 1-byte record; the temporary
        // files follow, and then "SAAS".
        close_mode = AF_DELETE_ON_CLOSE;
        bool ok = true;
        while (ok && rec.size() != 1)
            ok = get_rec(a, rec);
        while (ok && (ok = get_rec(a, rec)) && rec.size() >= fdb_rec::size) {
        }
        if (ok && rec.size() == sizeof SAAS && std::memcmp(rec.data(), SAAS, sizeof SAAS) == 0)
            ok = get_rec(a, rec);
        if (ok && get_areas(p, a, rec))
            done = 1;
        else
            fatal("suspend file ends early", __LINE__);
    }
    FM_CLOSE(a, close_mode);
    return done;
}
