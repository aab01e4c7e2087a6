// Data areas of a process: private blocks and aliases, and the areas shared
// with the invoker by invocation type and sharing level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "tests/process/pi_fixture.h"

namespace {

// A module with the predefined areas 1 to 17 (private), one shared area of
// each kind 0 to 12 (areas 18 to 30, 4 bytes each, sharing mask `mask`), a
// private area (31, 8 bytes) and an alias 2 bytes into it (32).
constexpr uint32_t K0 = 18, PRIV = 31, ALIAS = 32;
void areas_of(em& m, uint8_t mask, uint8_t level) {
    constexpr uint32_t count = 32;
    m.area_count = count;
    put_u32(m.hdr, em_hdr::area_count, count);
    m.hdr[em_hdr::share_level] = level;
    m.area_desc = new uint8_t[(count + 1) * area_desc::rec_size]();
    for (uint32_t i = 1; i <= count; ++i) {
        uint8_t* d = m.area_desc + i * area_desc::rec_size;
        put_u32(d, area_desc::index, i);
        std::memcpy(d + area_desc::ap.off, "TST", 3);
        if (i < K0) {
            put_u32(d, area_desc::size, 1024);
            d[area_desc::type] = 2;
        } else if (i < PRIV) {
            d[area_desc::kind] = static_cast<uint8_t>(i - K0);
            put_u32(d, area_desc::slot, 1);
            put_u32(d, area_desc::size, 4);
            d[area_desc::type] = 0;
            d[area_desc::share_mask] = mask;
        } else if (i == PRIV) {
            put_u32(d, area_desc::size, 8);
            d[area_desc::type] = 2;
        } else {
            put_u32(d, area_desc::alias, 2);
            d[area_desc::type] = 2;
        }
    }
}

struct Proc {
    pcb p;
    em m;
    Proc(uint8_t inv_type, pcb* parent, uint8_t mask, uint8_t level) {
        areas_of(m, mask, level);
        p.module = &m;
        p.parent = parent;
        p.rec[pcb_rec::inv_type] = inv_type;
        pi_setup_areas(&p, com->proc_scope, com->subproc_scope);
    }
    ~Proc() {
        pi_release_data(&p);
        delete[] m.area_desc;
        m.area_desc = nullptr;
    }
};

// The predefined-field areas start zero-filled.  The text fields the
// engine reads as "not set" when blank start blank, so that zeros are not
// taken for a user, a database or an application to invoke: the user
// field gets the current user, the database asked for the session's (none
// here), and the one-shot NEXT fields name nothing.
TEST(PredefinedFields, TextsTheModuleLeavesZeroStartAsNotSet) {
    pt::Installation inst({});
    ASSERT_TRUE(inst.ok);
    inst.start();
    std::memset(com->cur_db, ' ', 3);
    std::memcpy(com->user_id, "TUS", 3);
    Proc pr(INV_RELATED, nullptr, 0, 0);
    auto text = [&](int entry, Field f) {
        return std::string(reinterpret_cast<const char*>(pr.p.areas[entry] + f.off), f.len);
    };
    EXPECT_EQ(text(pdf::USER, pdf::user_id), "TUS");
    EXPECT_EQ(text(pdf::DB, pdf::req_db), "   ");
    EXPECT_EQ(text(pdf::SESSION, pdf::cur_db), "   ");
    for (Field f : {pdf::next_chld_id, pdf::next_db, pdf::next_ap, pdf::next_ver, pdf::next_proc, pdf::next_lang})
        EXPECT_EQ(text(pdf::RUN, f), std::string(f.len, ' ')) << "at " << f.off;
    // Binary fields stay zero.
    EXPECT_EQ(get_u32(pr.p.areas[pdf::RUN], pdf::errors), 0u);
    EXPECT_EQ(pr.p.areas[pdf::RUN][pdf::incl_chld], 0);
}

TEST(SharedAreas, ByInvocationTypeAndSharingLevel) {
    pt::Installation inst({});
    ASSERT_TRUE(inst.ok);
    inst.start();
    // Which kinds each child keeps as its own: S shared with the invoker,
    // C an own copy of it (the sharing mask meets the invocation mask, so
    // the invoker's block is handed down, and the level mask, so it is
    // copied), F fresh.
    struct Row {
        const char* name;
        uint8_t inv_type, level, mask;
        const char* kinds;  // kind 0 first
    } rows[] = {
        {"SUBPROCESS level 0", INV_SUBPROCESS, 0, 0x78, "CCCCSCCCSCCCS"},
        {"SUBPROCESS level 1", INV_SUBPROCESS, 1, 0x78, "CCCSSCCSSCCSS"},
        {"SUBPROCESS level 2", INV_SUBPROCESS, 2, 0x78, "CCSSSCSSSCSSS"},
        {"RELATED level 0", INV_RELATED, 0, 0x78, "CCCCCCCCSCCCS"},
        {"RELATED level 1", INV_RELATED, 1, 0x78, "CCCCCCCSSCCSS"},
        {"RELATED level 2", INV_RELATED, 2, 0x78, "CCCCCCSSSCSSS"},
        {"DETACHED level 0", INV_DETACHED, 0, 0x78, "CCCCCCCCCCCCS"},
        {"DETACHED level 1", INV_DETACHED, 1, 0x78, "CCCCCCCCCCCSS"},
        {"DETACHED level 2", INV_DETACHED, 2, 0x78, "CCCCCCCCCCSSS"},
        {"SUBPROCESS, mask outside the level mask", INV_SUBPROCESS, 0, 0x71, "FFFFSFFFSFFFS"},
        {"DETACHED level 0, mask outside 0x08", INV_DETACHED, 0, 0x44, "FFFFFFFFFFFFS"},
        {"DETACHED level 2, the same mask inside 0x0E", INV_DETACHED, 2, 0x44, "CCCCCCCCCCSSS"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The invoker's areas carry the sharing mask that decides.
        Proc top(INV_DETACHED, nullptr, r.mask, 0);
        for (uint32_t k = K0; k < PRIV; ++k)
            std::memcpy(top.p.areas[k], "TOP!", 4);
        Proc child(r.inv_type, &top.p, r.mask, r.level);
        std::string got;
        for (uint32_t k = K0; k < PRIV; ++k) {
            uint8_t* b = child.p.areas[k];
            if (b == top.p.areas[k])
                got += 'S';
            else if (std::memcmp(b, "TOP!", 4) == 0)
                got += 'C';
            else if (std::memcmp(b, "\0\0\0\0", 4) == 0)
                got += 'F';
            else
                got += '?';
        }
        EXPECT_EQ(got, r.kinds);
        for (uint8_t kind = 0; kind <= 12; ++kind)
            EXPECT_EQ(pi_shr_own(r.inv_type, r.level, kind) == 1, r.kinds[kind] != 'S') << int{kind};
        EXPECT_EQ(child.p.areas[ALIAS], child.p.areas[PRIV] + 2) << "an alias lies inside the area before it";
        EXPECT_NE(child.p.areas[PRIV], top.p.areas[PRIV]) << "private areas are never shared";
    }
    // A shared block is the invoker's: a change shows there.
    Proc top(INV_DETACHED, nullptr, 0x78, 0);
    Proc sub(INV_SUBPROCESS, &top.p, 0x78, 2);
    std::memcpy(sub.p.areas[PRIV - 1], "SUB!", 4);
    EXPECT_EQ(std::memcmp(top.p.areas[PRIV - 1], "SUB!", 4), 0);
    EXPECT_EQ(pi_inv_mask(INV_SUBPROCESS), 0x70);
    EXPECT_EQ(pi_level_mask(2), 0x0E);
}

// The blocks a process owns go to one buffer and back unchanged.
TEST(SharedAreas, StoreAndLoadData) {
    pt::Installation inst({});
    ASSERT_TRUE(inst.ok);
    inst.start();
    Proc top(INV_DETACHED, nullptr, 0x08, 0);
    for (uint32_t k = K0; k < PRIV; ++k)
        put_u32(top.p.areas[k], 0, k * 1000);
    std::vector<uint8_t> buf(13 * 4 + 8, 0xEE);
    EXPECT_EQ(pi_store_data(&top.p, buf.data(), buf.size()), 13u * 4) << "kind 12 is owned too at the top";
    for (uint32_t k = K0; k < PRIV; ++k)
        put_u32(top.p.areas[k], 0, 0);
    EXPECT_EQ(pi_load_data(&top.p, buf.data(), buf.size()), 13u * 4);
    for (uint32_t k = K0; k < PRIV; ++k)
        EXPECT_EQ(get_u32(top.p.areas[k], 0), k * 1000) << k;
    EXPECT_EQ(pi_store_data(&top.p, buf.data(), 10), 8u) << "never past the buffer";
}

}  // namespace
