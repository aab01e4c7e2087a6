// Saved fields of RECEIVE: when a code block, a GOSUB or a process ends,
// the fields that received arguments give their final values back to the
// callers that passed them by reference, and get back the values they had
// before the RECEIVE.
#include <algorithm>
#include <cstring>

#include "files/fm.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "interp/ii.h"

namespace {

ii_saved* next_of(ii_saved* b) { return static_cast<ii_saved*>(b->link.next); }
ii_saved* prev_of(ii_saved* b) { return static_cast<ii_saved*>(b->link.prev); }

// The receiving field's final value goes back to the caller's field:
// through the reverse conversion when one was compiled, else as bytes.
void copy_back(ii_saved* b) {
    if (!ii_no_code(b->rev.code) && b->rev.inst != nullptr) {
        ii_req r = b->rev;
        ii_state s{};
        s.reg[0] = b->caller;
        s.reg[1] = b->field;
        s.reg[2] = b->arg_ref;
        s.reg[3] = b->rcv_ref;
        ii_exec_state(&r, &s);
        FM_CLOSE(b->rev.inst, 0);
        b->rev.inst = nullptr;
        return;
    }
    // No conversion: the bytes over the shorter length; a longer caller's
    // field keeps no stale tail.
    const std::size_t n = std::min<std::size_t>(b->len, b->caller_len);
    std::memmove(b->caller, b->field, n);
    if (b->caller_len > n)
        ii_fill_field(b->caller + n, b->caller_len - n, b->caller_type);
}

}  // namespace

// All copies back to the callers come first (oldest first), then the prior
// values are put back newest first: a field that received twice ends with
// the value it had before the first RECEIVE, and every caller gets the
// final value rather than an intermediate one.
void pi_restore_saves(ut_lst* head) {
    if (head == nullptr || head->first == nullptr)
        return;
    for (auto* b = static_cast<ii_saved*>(head->first); b != nullptr; b = next_of(b))
        if (b->caller != nullptr)
            copy_back(b);
    for (auto* b = static_cast<ii_saved*>(head->last); b != nullptr; b = prev_of(b))
        if (b->field != b->caller && b->prior != nullptr)
            std::memcpy(b->field, b->prior, b->len);
    while (head->first != nullptr) {
        auto* b = static_cast<ii_saved*>(head->first);
        ut_remove_from_lst(b, &b->link, head);
        if (b->rev.inst != nullptr)
            FM_CLOSE(b->rev.inst, 0);
        if (b->prior != nullptr)
            mm_free(b->prior);
        mm_free(b);
    }
}
