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

#include "compiler/pcchld.h"
#include "dict/layouts.h"
#include "files/fm.h"
#include "engine/bi.h"
#include "foundation/bytes.h"
#include "foundation/sarec.h"
#include "process/dimgrec.h"
#include "process/pidict.h"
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

const char* const expected_files[] = {"USER",   "APPL",   "SYSPARM", "DATABASE", "DBXAP",  "SYSDIR",
                                      "SYSDFLT", "PASSWD", "TOKEN",   "DFLTMAP",  "KEYMAP", "MESSAGE",
                                      "CHILD",   "IMAGE",  "ROW",     "CHR",      "ITEM",   "WIDGET",
                                      "RESOURCE", "EXCEPT"};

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
                    // Raw bytes for an alphanumeric key that holds binary
                    // parts (the row key of a translation exception).
                    EXPECT_TRUE(on->kind == FieldKind::Text || on->kind == FieldKind::Bytes) << on->name;
                } else {
                    EXPECT_TRUE(numeric(on->kind)) << on->name;
                }
            }
        }
    }
}

// What a record authored from the layout holds before any value is given.
std::vector<uint8_t> authored_default(const LayoutDef& l) { return rec_blank(l); }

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

// The design records of images and children, field by field against their
// tables: where each field lies, its kind and what it holds until given.
// A row, column or size that the records mean "not given" by 32767 must
// read so when the text leaves it out, or a forgotten field is a row 0.
TEST(Layouts, ImageDesignFieldsAreTheTablesOwn) {
    struct Row {
        const char* file;
        const char* field;
        std::size_t off;
        std::size_t len;
        FieldKind kind;
        uint32_t dflt;
    };
    constexpr FieldKind T = FieldKind::Text, B = FieldKind::Bytes, U8 = FieldKind::U8, U16 = FieldKind::U16,
                        U32 = FieldKind::U32;
    const Row rows[] = {
        {"IMAGE", "ptype", img_key::ptype, 1, U8, 0},
        {"IMAGE", "name", img_key::name.off, 30, T, 0},
        {"IMAGE", "image_no", dimage::image_no, 1, U8, 0},
        {"IMAGE", "row", dimage::row, 4, U32, DIMG_NONE},
        {"IMAGE", "col", dimage::col, 4, U32, DIMG_NONE},
        {"IMAGE", "rows", dimage::rows, 4, U32, DIMG_NONE},
        {"IMAGE", "cols", dimage::cols, 4, U32, DIMG_NONE},
        {"IMAGE", "ext_rows", dimage::ext_rows, 4, U32, DIMG_NONE},
        {"IMAGE", "ext_cols", dimage::ext_cols, 4, U32, DIMG_NONE},
        {"IMAGE", "alt_srf", dimage::alt_srf, 1, T, 0},
        {"IMAGE", "disposal", dimage::disposal, 1, U8, 0},
        {"IMAGE", "cursor1_row", dimage::cursor, 4, U32, DIMG_NONE},
        {"IMAGE", "cursor1_col", dimage::cursor + 4, 4, U32, DIMG_NONE},
        {"IMAGE", "cursor10_col", dimage::cursor + 9 * dimage::cursor_size + 4, 4, U32, DIMG_NONE},
        {"ROW", "lang", img_key::lang.off, 3, T, 0},
        {"ROW", "row", drow::row, 4, U32, 0},
        {"ROW", "text", drow::text.off, drow::text_max, T, 0},
        {"CHR", "col", dchr::col, 4, U32, 0},
        {"CHR", "box", dchr::box, 1, T, 0},
        {"CHR", "colour", dchr::colour, 1, U8, 0},
        {"ITEM", "rows", ditem::rows, 4, U32, DIMG_NONE},
        {"ITEM", "cols", ditem::cols, 4, U32, DIMG_NONE},
        {"ITEM", "entry_level", ditem::entry_level, 1, U8, 0},
        {"ITEM", "elem", ditem::elem.off, 22, T, 0},
        {"ITEM", "pcf_start", ditem::pcf_start, 4, U32, 0},
        {"CHILD", "item_no", dchild::item_no, 1, U8, 0},
        {"CHILD", "child_no", dchild::child_no, 4, U32, 0},
        {"CHILD", "chld_name", dchild::chld_name.off, 30, T, 0},
        {"CHILD", "inv_type", dchild::inv_type, 1, U8, 0},
        {"CHILD", "leave_first", dchild::leave_first, 1, T, 0},
        {"CHILD", "no_button", dchild::no_button, 1, T, 0},
        {"WIDGET", "kind", dwidget::kind, 4, U32, 0},
        {"WIDGET", "name", dwidget::name.off, 30, T, 0},
        {"WIDGET", "row", dwidget::row, 4, U32, DIMG_NONE},
        {"WIDGET", "col", dwidget::col, 4, U32, DIMG_NONE},
        {"WIDGET", "rows", dwidget::rows, 4, U32, DIMG_NONE},
        {"WIDGET", "cols", dwidget::cols, 4, U32, DIMG_NONE},
        {"WIDGET", "group", dwidget::group.off, 30, T, 0},
        {"WIDGET", "text", dwidget::text.off, 256, T, 0},
        {"WIDGET", "value", dwidget::value, 2, U16, 0},
        {"WIDGET", "wtype", dwidget::wtype, 1, U8, 0},
        {"RESOURCE", "owner", drsrc::owner, 4, U32, 0},
        {"RESOURCE", "group", drsrc::group.off, 30, T, 0},
        {"RESOURCE", "row", dwidget::row, 4, U32, 0},
        {"RESOURCE", "slot", drsrc::slot, 1, U8, 0},
        {"RESOURCE", "data", drsrc::data, drsrc::data_max, B, 0},
        {"EXCEPT", "row_key", dexcept::row_key.off, 80, B, 0},
        {"EXCEPT", "first_col", dexcept::first_col, 2, U16, 0},
        {"EXCEPT", "cols", dexcept::cols, 2, U16, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + r.field);
        const LayoutDef* l = rec_layout(r.file);
        ASSERT_NE(l, nullptr);
        const FieldDef* f = rec_field(*l, r.field);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->off, r.off);
        EXPECT_EQ(f->len, r.len);
        EXPECT_EQ(f->kind, r.kind);
        EXPECT_EQ(f->dflt, r.dflt);
    }
    // Only the data of a resource has a length of its own, at its table's
    // place.
    for (const LayoutDef& l : rec_layouts())
        for (const FieldDef& f : l.fields) {
            const bool data = std::string(l.file) == "RESOURCE" && std::string(f.name) == "data";
            EXPECT_EQ(f.used_at, data ? drsrc::data_len : NO_USED_LEN) << l.file << " " << f.name;
        }
    // The text rows and the resources are the files of variable length.
    for (const char* file : {"CHILD", "IMAGE", "ROW", "CHR", "ITEM", "WIDGET", "RESOURCE", "EXCEPT"}) {
        built b = describe(*rec_layout(file));
        const bool var = std::string(file) == "ROW" || std::string(file) == "RESOURCE";
        EXPECT_EQ(b.f.var_len != 0, var) << file;
    }
}

// A new record of each image layout: rows, columns and cursor positions
// not given; a widget that starts from the default characteristics (what
// the compile starts its own widgets from) keyed with blanks and zeros.
TEST(Layouts, NewImageRecordsReadNotGiven) {
    const std::vector<uint8_t> img = rec_blank(*rec_layout("IMAGE"));
    for (std::size_t off : {dimage::row, dimage::col, dimage::rows, dimage::cols, dimage::ext_rows, dimage::ext_cols})
        EXPECT_EQ(get_u32(img.data(), off), DIMG_NONE) << off;
    for (int i = 0; i < dimage::cursors; ++i) {
        EXPECT_EQ(get_u32(img.data(), dimage::cursor + i * dimage::cursor_size), DIMG_NONE) << i;
        EXPECT_EQ(get_u32(img.data(), dimage::cursor + i * dimage::cursor_size + 4), DIMG_NONE) << i;
    }
    EXPECT_EQ(img[dimage::ptype], 0);
    EXPECT_EQ(get_text(img.data(), dimage::name), std::string(30, ' '));

    const std::vector<uint8_t> w = rec_blank(*rec_layout("WIDGET"));
    uint8_t dflt[dwidget::size];
    std::memset(dflt, 0x5A, sizeof dflt);
    pi_dflt_chr(dflt);
    EXPECT_EQ(std::memcmp(w.data() + dwidget::rows, dflt + dwidget::rows, dwidget::size - dwidget::rows), 0);
    EXPECT_EQ(get_u16(w.data(), dwidget::value), 0xFFFF);
    EXPECT_EQ(w[dwidget::look], 255);
    EXPECT_EQ(get_u32(w.data(), dwidget::kind), 0u);
    EXPECT_EQ(get_u32(w.data(), dwidget::row), DIMG_NONE);
    EXPECT_EQ(get_u32(w.data(), dwidget::col), DIMG_NONE);
    EXPECT_EQ(get_text(w.data(), dwidget::fill42), "  ");
    EXPECT_EQ(get_text(w.data(), dwidget::fill57), "   ");
    EXPECT_EQ(get_u32(w.data(), dwidget::zero60), 0u);

    // A resource's fixed key parts are zero and blank, as the compile's
    // look-up of a named group builds them.
    const std::vector<uint8_t> r = rec_blank(*rec_layout("RESOURCE"));
    EXPECT_EQ(get_u32(r.data(), dwidget::row), 0u);
    EXPECT_EQ(get_text(r.data(), dwidget::fill42), "  ");
    EXPECT_EQ(get_u16(r.data(), drsrc::data_len), 0u);
}

}  // namespace
