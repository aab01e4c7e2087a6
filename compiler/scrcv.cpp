// The conversions of RECEIVE.  When a passed value and the receiving field
// differ in element type or length, RECEIVE has the statement compiler
// build two SET conversions (the value into the field, and back for the
// copy-back at the end of the process) in a temporary instruction file of
// their own.  The allocator lays the instructions into records of that file
// as the interpreter reads them, and the resolver finds the fields among
// the compiled elements of the module that runs the RECEIVE.
//
// The interpreter reaches this compile only through the loader's call point
// (pl_rcv_cmpl), which pc_register_calls fills.
#include <algorithm>
#include <cstring>
#include <memory>

#include "compiler/sc.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pl.h"
#include "values/cv.h"

namespace {
// Reports go under the name of the call module, whose RECEIVE this serves.
const char* const MODULE = "IICALL";

// The element description of a compiled field (a record of the module's
// CELEM subfile): the field's ELEMENT record, then the compiler's own bytes,
// among them the application of the key.
namespace celem_rec {
constexpr std::size_t ap = 601;  // 3 characters
constexpr std::size_t size = 604;
static_assert(elem_rec::size <= ap && ap + 3 <= size);
}  // namespace celem_rec

bool write_record(sc_cmpl_blk* b) {
    arb* a = b->inst;
    a->rec = b->rec;
    a->rec_len = INST_REC_LEN;
    a->data_len = 0;
    int ok;
    if (b->rec_no < b->written) {
        // A record written before: position on it, then rewrite it.
        uint8_t cur[INST_REC_LEN];
        a->rec = cur;
        a->rec_no = static_cast<uint32_t>(b->rec_no) + 1;
        a->flags = AF_BY_RECNO | AF_HOLD;
        ok = fm_read(a) == 1;
        if (ok) {
            a->rec = b->rec;
            a->rec_no = static_cast<uint32_t>(b->rec_no) + 1;
            a->flags = AF_BY_RECNO;
            ok = fm_rewrite(a) == 1;
        }
    } else {
        a->flags = 0;
        ok = fm_write(a) == 1;
        if (ok)
            b->written = static_cast<uint16_t>(b->rec_no + 1);
    }
    if (!ok) {
        checkstat(a->status, "instructions file write failed", MODULE, __LINE__);
        return false;
    }
    return true;
}

// Opens the record being filled: a record written before is read back.
bool open_record(sc_cmpl_blk* b) {
    if (b->open)
        return true;
    std::memset(b->rec, 0, sizeof b->rec);
    if (b->rec_no < b->written) {
        arb* a = b->inst;
        uint8_t* keep = a->rec;
        a->rec = b->rec;
        a->rec_len = INST_REC_LEN;
        a->rec_no = static_cast<uint32_t>(b->rec_no) + 1;
        a->flags = AF_BY_RECNO;
        const int ok = fm_read(a);
        if (ok == 1 && a->rec != b->rec && a->rec != nullptr)
            std::memcpy(b->rec, a->rec, INST_REC_LEN);
        a->rec = keep;
        if (ok != 1) {
            checkstat(a->status, "instructions file read failed", MODULE, __LINE__);
            return false;
        }
    }
    b->open = 1;
    return true;
}

}  // namespace

uint8_t* sc_rcv_alloc(uint16_t len, uint16_t len2, uint32_t* pos, sc_cmpl_blk* b) {
    if (b == nullptr || b->inst == nullptr)
        return nullptr;
    const uint16_t room = static_cast<uint16_t>((std::max(len, len2) + 3u) & ~3u);
    if (room == 0 || room > INST_REC_ROOM)
        return nullptr;
    if (!open_record(b))
        return nullptr;
    if (b->ofs + room > INST_REC_ROOM) {
        // The instruction does not fit the rest of the record: a BNB to the
        // start of the next record, and the instruction goes there.
        uint8_t* bnb = b->rec + b->ofs;
        put_u16(bnb, ilf::opcode, OP_BNB);
        bnb[ilf::flags] = 0;
        bnb[ilf::pad] = 0;
        put_u32(bnb, bnb_op::next, ii_code_ref(static_cast<uint16_t>(b->rec_no + 1), 0));
        if (!write_record(b))
            return nullptr;
        b->open = 0;
        ++b->rec_no;
        b->ofs = 0;
        if (!open_record(b))
            return nullptr;
    }
    uint8_t* at = b->rec + b->ofs;
    if (pos != nullptr)
        *pos = ii_code_ref(b->rec_no, b->ofs);
    b->ofs = static_cast<uint16_t>(b->ofs + room);
    return at;
}

int sc_rcv_flush(sc_cmpl_blk* b) {
    if (b == nullptr || b->inst == nullptr)
        return 0;
    if (!b->open)
        return 1;
    if (!write_record(b))
        return 0;
    b->open = 0;
    return 1;
}

int sc_rcv_resolve(const char* ap, const char* name, uint8_t* elem604, sc_cmpl_blk* b) {
    if (ap == nullptr) {
        os_report(MODULE, __LINE__, "Null application id");
        return 0;
    }
    if (name == nullptr) {
        os_report(MODULE, __LINE__, "Null field name");
        return 0;
    }
    if (elem604 == nullptr) {
        os_report(MODULE, __LINE__, "Null celem pointer");
        return 0;
    }
    auto* m = b != nullptr ? static_cast<em*>(b->owner) : nullptr;
    arb* a = m != nullptr ? m->sub[EMS_CELEM] : nullptr;
    if (a == nullptr)
        return 0;
    uint8_t rec[celem_rec::size];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec + celem_rec::ap, ap, 3);
    std::memcpy(rec + elem_rec::name, name, elem_rec::name_len);
    a->rec = rec;
    a->rec_len = celem_rec::size;
    a->key_no = 0;
    a->flags = AF_EXACT;
    if (fm_read(a) != 1)
        return 0;
    std::memcpy(elem604, a->rec != nullptr ? a->rec : rec, celem_rec::size);
    a->rec = nullptr;
    return 1;
}

bool sc_rcv_cmpl(em* owner, const uint8_t* rcv_elem, const uint8_t* arg_elem, pl_rcv_conv* out) {
    // The block is large (its record buffer and loop slots): on the heap.
    auto cb = std::make_unique<sc_cmpl_blk>();
    cb->alloc = sc_rcv_alloc;
    cb->resolve = sc_rcv_resolve;
    cb->owner = owner;
    if (sc_create_inst_fi(cb.get()) != 1)
        return false;
    if (cmpl_set(cb.get(), rcv_elem, arg_elem, 69) != 1 || cmpl_end(cb.get(), &out->fwd) != 1 ||
        cmpl_set(cb.get(), arg_elem, rcv_elem, 69) != 1 || cmpl_end(cb.get(), &out->rev) != 1) {
        if (cb->inst != nullptr)
            FM_CLOSE(cb->inst, 0);
        return false;
    }
    out->inst = cb->inst;
    return true;
}
