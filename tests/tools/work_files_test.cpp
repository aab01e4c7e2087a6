// The work files of "0LA" that the engine keeps for the session (the error
// display, the compile errors, the help records, the action log, the entry
// settings): each layout field by field against the engine's record table,
// its descriptor against the file the engine creates, and a process's open
// of that descriptor joining the engine's own file, so that a process
// compiled over one of them reads what the engine wrote there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "dict/layouts.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/ap.h"
#include "process/pi.h"
#include "runproc/fprec.h"
#include "runproc/rp.h"
#include "runtime/rt.h"
#include "tests/support/test_support.h"

namespace {

constexpr FieldKind T = FieldKind::Text, B = FieldKind::Bytes, U8 = FieldKind::U8, U16 = FieldKind::U16,
                    U32 = FieldKind::U32;

struct Row {
    const char* file;
    const char* field;
    std::size_t off;
    std::size_t len;
    FieldKind kind;
};

constexpr std::size_t name_at(std::size_t i) { return entry_rec::names + i * entry_rec::name_len; }

const Row rows[] = {
    {"ERROR", "file_name", open_err_rec::file_name.off, 8, T},
    {"ERROR", "file_ap", open_err_rec::file_ap.off, 3, T},
    {"ERROR", "file_ver", open_err_rec::file_ver.off, 2, T},
    {"ERROR", "file_db", open_err_rec::file_db.off, 3, T},
    {"ERROR", "proc_ap", open_err_rec::proc_ap.off, 3, T},
    {"ERROR", "proc_ver", open_err_rec::proc_ver.off, 2, T},
    {"ERROR", "proc_name", open_err_rec::proc_name.off, 27, T},
    {"ERROR", "proc_type", open_err_rec::proc_type, 1, U8},
    {"ERROR", "status_text", open_err_rec::status_text.off, 608, T},
    {"ERROR", "file_status_text", open_err_rec::file_status_text.off, 608, T},
    {"CMPLERR", "ap", cmpl_err_rec::ap.off, 3, T},
    {"CMPLERR", "ver", cmpl_err_rec::ver.off, 2, T},
    {"CMPLERR", "ptype", cmpl_err_rec::ptype, 1, U8},
    {"CMPLERR", "name", cmpl_err_rec::name.off, 30, T},
    {"CMPLERR", "seq", cmpl_err_rec::seq, 4, U32},
    {"CMPLERR", "msg", cmpl_err_rec::msg, 4, U32},
    {"CMPLERR", "rec_len", cmpl_err_rec::rec_len, 2, U16},
    {"CMPLERR", "kind", cmpl_err_rec::kind, 2, U16},
    {"CMPLERR", "label", cmpl_err_rec::label.off, 22, T},
    {"CMPLERR", "star", cmpl_err_rec::star, 1, T},
    {"CMPLERR", "zero", cmpl_err_rec::zero, 1, U8},
    {"CMPLERR", "record", cmpl_err_rec::record, cmpl_err_rec::record_max, B},
    {"CMPLERR", "text", cmpl_err_rec::text.off, 80, T},
    {"HELP", "tag", help_rec::tag, 1, U8},
    {"HELP", "fld_ap", help_rec::fld_ap.off, 3, T},
    {"HELP", "tag2", help_rec::tag2, 1, U8},
    {"HELP", "fld_name", help_rec::fld_name.off, 22, T},
    {"HELP", "entry_level", help_rec::entry_level, 1, U8},
    {"HELP", "optional", help_rec::optional, 1, T},
    {"HELP", "flag250", help_rec::flag250, 1, T},
    {"HELP", "kind", help_rec::kind, 1, U8},
    {"HELP", "redisplay", help_rec::redisplay, 1, T},
    {"HELP", "attr_flag", help_rec::attr_flag, 1, T},
    {"HELP", "sval", help_rec::sval, 2, U16},
    {"HELP", "cnv_flag", help_rec::cnv_flag, 1, T},
    {"HELP", "sval_one", help_rec::sval_one, 1, T},
    {"HELP", "version", help_rec::version, 2, U16},
    {"HELP", "seq_incr", help_rec::seq_incr, 4, U32},
    {"HELP", "num_flag", help_rec::num_flag, 1, T},
    {"HELP", "date_fmt", help_rec::date_fmt, 1, T},
    {"HELP", "mask", help_rec::mask.off, 60, T},
    {"HELP", "dlu_tag", help_rec::dlu_tag, 1, U8},
    {"HELP", "dlu_ap", help_rec::dlu_ap.off, 3, T},
    {"HELP", "dlu_file", help_rec::dlu_file.off, 8, T},
    {"HELP", "dlu_exact", help_rec::dlu_exact, 1, T},
    {"HELP", "dlu_fail", help_rec::dlu_fail, 1, U8},
    {"HELP", "disp_rows", help_rec::disp_rows, 4, U32},
    {"HELP", "disp_cols", help_rec::disp_cols, 4, U32},
    {"HELPOPT", "option", helpopt_rec::option, 1, U8},
    {"HELPOPT", "ap", helpopt_rec::ap.off, 3, T},
    {"HELPOPT", "ptype", helpopt_rec::ptype, 1, U8},
    {"HELPOPT", "name", helpopt_rec::name.off, 30, T},
    {"STDALOG", "family", alog_rec::family, 4, U32},
    {"STDALOG", "seq", alog_rec::seq, 4, U32},
    {"STDALOG", "proc", alog_rec::proc.off, 30, T},
    {"STDALOG", "phase", alog_rec::phase.off, 18, T},
    {"STDALOG", "file", alog_rec::file.off, 8, T},
    {"STDALOG", "key", alog_rec::key.off, 60, T},
    {"STDALOG", "text", alog_rec::text.off, 255, T},
    {"STDALOG", "first", alog_rec::first, 1, T},
    {"ENTRY", "auto_readnext", entry_rec::auto_readnext, 1, T},
    {"ENTRY", "exact_key", entry_rec::exact_key, 1, T},
    {"ENTRY", "carry", entry_rec::carry, 1, T},
    {"ENTRY", "chosen", entry_rec::chosen, 1, U8},
    {"ENTRY", "path_name_1", name_at(0), 30, T},
    {"ENTRY", "path_name_2", name_at(1), 30, T},
    {"ENTRY", "path_name_17", name_at(16), 30, T},
    {"ENTRY", "path_nos", entry_rec::path_nos, entry_rec::max_paths, B},
    {"ENTRY", "restruct_stat1", 884, 4, U32},
    {"ENTRY", "restruct_stat2", 888, 4, U32},
};

// Every field of these layouts is a row above (the ENTRY names between
// the second and the last stand for themselves), and nothing more.
TEST(WorkFileLayouts, EveryFieldIsTheEnginesOwn) {
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + r.field);
        const LayoutDef* l = rec_layout(r.file);
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->ap, "0LA");
        const FieldDef* f = rec_field(*l, r.field);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->off, r.off);
        EXPECT_EQ(f->len, r.len);
        EXPECT_EQ(f->kind, r.kind);
    }
    const std::pair<const char*, std::size_t> counts[] = {
        {"ERROR", 10}, {"CMPLERR", 13}, {"HELP", 25}, {"HELPOPT", 4}, {"STDALOG", 8}, {"ENTRY", 7 + entry_rec::max_paths}};
    for (const auto& [file, n] : counts)
        EXPECT_EQ(rec_layout(file)->fields.size(), n) << file;
    for (std::size_t i = 0; i < entry_rec::max_paths; ++i) {
        const FieldDef* f = rec_field(*rec_layout("ENTRY"), "path_name_" + std::to_string(i + 1));
        ASSERT_NE(f, nullptr) << i;
        EXPECT_EQ(f->off, name_at(i));
        EXPECT_EQ(f->len, entry_rec::name_len);
    }
}

const pfb* phys(const arb* a) {
    if (a == nullptr || a->owner == nullptr || a->owner->cur == nullptr || a->owner->cur->file == nullptr)
        return nullptr;
    return a->owner->cur->file->phys;
}

struct EngineFile {
    const char* file;
    arb* (*req)();
    std::size_t key_field;  // offset of a byte of the record that differs between the two records written
};

arb* error_file() { return rt_err_dspl_file(); }
arb* cmplerr_file() { return cmpl_err_arb; }

const EngineFile engine_files[] = {
    {"ERROR", error_file, open_err_rec::status_text.off},
    {"CMPLERR", cmplerr_file, cmpl_err_rec::seq},
    {"HELP", fp_help_file, help_rec::fld_name.off},
    {"HELPOPT", fp_helpopt_file, helpopt_rec::option},
    {"STDALOG", ap_stdalog, alog_rec::seq},
    {"ENTRY", fp_entry_file, entry_rec::chosen},
};

// Writes a record (record 1 of a file without keys, held and rewritten
// when it is there); false when the file manager refuses it.
bool put(arb* a, std::vector<uint8_t>& rec, bool keyed) {
    uint8_t* keep = a->rec;
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->data_len = 0;
    bool ok;
    if (keyed) {
        a->flags = 0;
        ok = fm_write(a) == 1;
    } else {
        std::vector<uint8_t> old(rec.size());
        a->rec = old.data();
        a->rec_no = 1;
        a->flags = AF_BY_RECNO | AF_HOLD;
        const bool found = fm_read(a) == 1;
        a->rec = rec.data();
        a->rec_no = 1;
        a->flags = AF_BY_RECNO;
        ok = (found ? fm_rewrite(a) : fm_write(a)) == 1;
    }
    a->rec = keep;
    return ok;
}

// Reads the record of the key the record holds (record 1 without keys).
bool get(arb* a, std::vector<uint8_t>& rec, bool keyed) {
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->data_len = 0;
    a->key_no = 0;
    a->rec_no = 1;
    a->flags = keyed ? AF_EXACT : AF_BY_RECNO;
    const bool ok = fm_read(a) == 1;
    a->rec = nullptr;
    return ok;
}

TEST(WorkFileLayouts, AProcessOpensTheEnginesOwnFile) {
    vt::TempDir home;
    vt::ScopedEnv path("VORNPATH", home.path());
    vt::engine_init();
    // The start-up steps of the engine that create these files.
    pi_init();
    rt_init();
    fp_init();
    ap_create_files();
    for (const EngineFile& e : engine_files) {
        SCOPED_TRACE(e.file);
        const LayoutDef& l = *rec_layout(e.file);
        fdb f;
        fdb_keys k;
        l.init(&f, &k);
        EXPECT_EQ(f.kind, FDB_KIND_MEMORY);
        arb* own = e.req();
        ASSERT_NE(own, nullptr);
        const pfb* p = phys(own);
        ASSERT_NE(p, nullptr);
        // The descriptor is the one the engine created the file with.
        EXPECT_EQ(p->rec_len, l.size);
        EXPECT_EQ(p->kind, f.kind);
        EXPECT_EQ(p->org, f.org);
        const bool keyed = f.org == FDB_ORG_KEYED;
        ASSERT_EQ(keyed ? p->key_count : 0, keyed ? f.key_count : 0);
        for (uint16_t n = 0; keyed && n < p->key_count; ++n) {
            SCOPED_TRACE("key " + std::to_string(n));
            const kdb& a = p->keys[n];
            const kdb& b = f.keys[n];
            EXPECT_EQ(a.key_no, b.key_no);
            EXPECT_EQ(a.flags & KF_DUPS, b.flags & KF_DUPS);
            ASSERT_EQ(a.seg_count, b.seg_count);
            for (uint8_t s = 0; s < a.seg_count; ++s) {
                EXPECT_EQ(a.segs[s].offset, b.segs[s].offset) << int(s);
                EXPECT_EQ(a.segs[s].length, b.segs[s].length) << int(s);
                EXPECT_EQ(a.segs[s].type, b.segs[s].type) << int(s);
            }
        }

        // The engine writes a record; a process's open of the descriptor
        // (joined, without the system directory, as a process opens a
        // file of "0LA") reads it there.
        std::vector<uint8_t> rec = rec_blank(l);
        rec[e.key_field] = 'E';
        ASSERT_TRUE(put(own, rec, keyed)) << own->status;
        fdb open = f;
        ASSERT_EQ(FM_OPEN(&open, com->mark_scope, OF_JOIN | OF_NO_SYSDIR, 15, 15), 1) << open.status;
        ASSERT_NE(open.req, nullptr);
        EXPECT_EQ(phys(open.req), p) << "the engine's file, not a new one";
        std::vector<uint8_t> seen = rec_blank(l);
        seen[e.key_field] = 'E';
        ASSERT_TRUE(get(open.req, seen, keyed)) << open.req->status;
        EXPECT_EQ(seen, rec);
        FM_CLOSE(open.req, 0);
    }
    vt::engine_init();
}

}  // namespace
