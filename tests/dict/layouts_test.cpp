// The named record layouts of the system files: each against the file
// catalogue (record length, keys, identity) and against itself (fields
// inside the record, no overlaps, names unique), and the register record
// against the one the engine builds at its first start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dict/layouts.h"
#include "files/fm.h"
#include "engine/bi.h"
#include "foundation/bytes.h"
#include "foundation/sarec.h"
#include "tests/support/test_support.h"

namespace {

struct built {
    fdb f;
    fdb_keys k;
};

built describe(const LayoutDef& l) {
    built b{};
    l.init(&b.f, &b.k);
    return b;
}

std::string trimmed(const char* p, std::size_t n) {
    std::string s(p, n);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

bool numeric(FieldKind k) { return k != FieldKind::Text && k != FieldKind::Bytes; }

std::size_t kind_width(FieldKind k) {
    switch (k) {
    case FieldKind::U8: return 1;
    case FieldKind::U16:
    case FieldKind::I16: return 2;
    case FieldKind::U32:
    case FieldKind::I32: return 4;
    default: return 0;
    }
}

const char* const expected_files[] = {"USER",   "APPL",   "SYSPARM", "DATABASE", "DBXAP",   "SYSDIR",
                                      "SYSDFLT", "PASSWD", "TOKEN",   "DFLTMAP",  "KEYMAP", "MESSAGE"};

TEST(Layouts, EveryFileIsFoundAndDescribedByTheCatalogue) {
    std::set<std::string> seen;
    for (const LayoutDef& l : rec_layouts()) {
        SCOPED_TRACE(l.file);
        EXPECT_TRUE(seen.insert(l.file).second) << "two layouts of one file";
        EXPECT_EQ(rec_layout(l.file), &l);
        built b = describe(l);
        EXPECT_EQ(trimmed(b.f.name, 8), l.file);
        // Design files of "0AD" carry the application they belong to as
        // their source application.
        std::string owner = std::memcmp(b.f.ap, "0AD", 3) == 0 ? std::string(b.f.src_ap, 3) : std::string(b.f.ap, 3);
        EXPECT_EQ(owner, l.ap);
        EXPECT_EQ(b.f.rec_len, l.size);
        EXPECT_TRUE(l.fill == 0 || l.fill == ' ');
    }
    for (const char* name : expected_files)
        EXPECT_NE(rec_layout(name), nullptr) << name;
    EXPECT_EQ(rec_layout("NOSUCH"), nullptr);
    EXPECT_EQ(rec_layout("USER    "), nullptr);  // names are given without their padding
    EXPECT_EQ(rec_layout("user"), nullptr);
}

TEST(Layouts, FieldsLieInsideTheRecordWithoutOverlapping) {
    for (const LayoutDef& l : rec_layouts()) {
        SCOPED_TRACE(l.file);
        std::set<std::string> names;
        std::vector<const FieldDef*> by_off;
        for (const FieldDef& f : l.fields) {
            SCOPED_TRACE(f.name);
            std::string n = f.name;
            EXPECT_TRUE(names.insert(n).second) << "field named twice";
            EXPECT_FALSE(n.empty());
            EXPECT_TRUE(std::all_of(n.begin(), n.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }));
            EXPECT_TRUE(n[0] >= 'a' && n[0] <= 'z');
            EXPECT_GT(f.len, 0u);
            EXPECT_LE(f.off + f.len, l.size);
            if (numeric(f.kind)) {
                EXPECT_EQ(f.len, kind_width(f.kind));
            }
            EXPECT_EQ(rec_field(l, f.name), &f);
            by_off.push_back(&f);
        }
        EXPECT_EQ(rec_field(l, "no_such_field"), nullptr);
        std::sort(by_off.begin(), by_off.end(), [](const FieldDef* a, const FieldDef* b) { return a->off < b->off; });
        for (std::size_t i = 1; i < by_off.size(); ++i)
            EXPECT_LE(by_off[i - 1]->off + by_off[i - 1]->len, by_off[i]->off)
                << by_off[i - 1]->name << " overlaps " << by_off[i]->name;
    }
}

// A key segment must be exactly one named field, text for an alphanumeric
// segment and a number for a binary one: the installation tool builds each
// record's keys from the fields it was given.
TEST(Layouts, KeySegmentsLieOnNamedFields) {
    for (const LayoutDef& l : rec_layouts()) {
        SCOPED_TRACE(l.file);
        built b = describe(l);
        const uint8_t keys = b.f.org == FDB_ORG_KEYED ? b.f.key_count : 0;
        for (uint8_t i = 0; i < keys; ++i) {
            const kdb& k = b.f.keys[i];
            for (uint8_t s = 0; s < k.seg_count; ++s) {
                const sdb& seg = k.segs[s];
                SCOPED_TRACE("key " + std::to_string(k.key_no) + " segment at " + std::to_string(seg.offset));
                const FieldDef* on = nullptr;
                for (const FieldDef& f : l.fields)
                    if (f.off == seg.offset && f.len == seg.length)
                        on = &f;
                ASSERT_NE(on, nullptr) << "no field covers the segment exactly";
                if (seg.type == 1) {
                    EXPECT_EQ(on->kind, FieldKind::Text) << on->name;
                } else {
                    EXPECT_TRUE(numeric(on->kind)) << on->name;
                }
            }
        }
    }
}

// What a record authored from the layout holds before any value is given.
std::vector<uint8_t> authored_default(const LayoutDef& l) {
    std::vector<uint8_t> r(l.size, l.fill);
    for (const FieldDef& f : l.fields)
        std::memset(r.data() + f.off, f.kind == FieldKind::Text ? ' ' : 0, f.len);
    return r;
}

// The register record of a system application, as the first start writes
// it, read through the layout: every named field holds what an authored
// record holds when only the identity, the name, the times and the unset
// display numbers are given.  A field at a wrong offset reads another
// field's bytes here.
TEST(Layouts, RegisterRecordMatchesTheEnginesOwn) {
    vt::engine_init();
    const LayoutDef* l = rec_layout("APPL");
    ASSERT_NE(l, nullptr);
    uint8_t built_rec[appl_rec::size];
    bi_bld_appl_rec(built_rec, "0LA", "00", "Vorn Runtime");

    std::vector<uint8_t> want = authored_default(*l);
    auto put = [&](const char* name, const std::string& v) {
        const FieldDef* f = rec_field(*l, name);
        ASSERT_NE(f, nullptr) << name;
        put_text(want.data(), f->off, f->len, v);
    };
    auto put_num = [&](const char* name, uint32_t v) {
        const FieldDef* f = rec_field(*l, name);
        ASSERT_NE(f, nullptr) << name;
        if (f->len == 1)
            want[f->off] = static_cast<uint8_t>(v);
        else if (f->len == 2)
            put_u16(want.data(), f->off, static_cast<uint16_t>(v));
        else
            put_u32(want.data(), f->off, v);
    };
    put("ap", "0LA");
    put("ver", "00");
    put("name", "Vorn Runtime");
    put_num("created_day", get_u32(built_rec, appl_rec::created));
    put_num("created_hund", get_u32(built_rec, appl_rec::created_hund));
    put_num("copy_day", get_u32(built_rec, appl_rec::created));
    put_num("copy_hund", get_u32(built_rec, appl_rec::created_hund));
    for (const char* n : {"disp1_num1", "disp1_num2", "disp2_num1", "disp2_num2"})
        put_num(n, 255);

    for (const FieldDef& f : l->fields)
        EXPECT_EQ(std::memcmp(built_rec + f.off, want.data() + f.off, f.len), 0) << f.name;
}

}  // namespace
