// Statements written as text lines, compiled by the process compiler into
// a runner's module and run there: a dictionary of work fields of every
// element type (application T26) and the loop variables of "0LA",
// compiled by the dictionary compiler into the runner's installation; a
// compile of a Subroutine's statements with its compile errors; the data
// of a field in the run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "compiler/pc.h"
#include "design/se.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "process/em.h"
#include "process/pirec.h"
#include "tests/compiler/appl_merge.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"


namespace st {

inline std::string domain(const char* name, int type, int format, const char* extra) {
    return std::string("record\nclass 0\nname \"") + name + "\"\ntype " + std::to_string(type) + "\nformat " +
           std::to_string(format) + "\nstamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n" +
           extra;
}

inline std::string work_field(const char* name, const char* base) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + base +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\nrange_op1 255\n"
           "range_op2 255\ndom_class 0\n";
}

// The dictionaries, loaded once into the runner's installation.
inline void load_dict() {
    static bool loaded = false;
    if (loaded)
        return;
    const char* inst = std::getenv("VORNPATH");
    ASSERT_NE(inst, nullptr);
    vt::TempDir d;
    vt::write_file(d.file("APPL.rec"), "file APPL\nrecord\nap T26\nver 01\nname \"Statements\"\ndisp1_num1 255\n"
                                       "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                                       "created_hund 1\ncopy_day 740000\ncopy_hund 1\n");
    vt::write_file(d.file("DOMAIN_T26.rec"),
                   "file DOMAIN T26 01\n" + domain("TEXT 10", 4, 1, "length 10\njust 0\ncompress 0\n") +
                       domain("TEXT 4", 4, 1, "length 4\njust 0\ncompress 0\n") +
                       domain("SBIN", 1, 1, "mask1 \"-999999999\"\n") + domain("UBIN", 1, 1, "mask1 \"9999\"\n") +
                       domain("FIX2", 1, 2, "mask1 \"-9999.99\"\n") + domain("VAR", 1, 3, "mask1 \"-9999999.99\"\n") +
                       domain("FLAG", 3, 1, ""));
    vtc::merge_appl(d.file("APPL.rec"));
    vt::write_file(d.file("RECORD_T26.rec"), "file RECORD T26 01\n");
    vt::write_file(d.file("RECORD_0LA.rec"), "file RECORD 0LA 00\n");
    vt::write_file(d.file("FIELD_T26.rec"), "file FIELD T26 01\n" + work_field("W TEXT10", "TEXT 10") +
                                                work_field("W TEXT4", "TEXT 4") + work_field("W SBIN", "SBIN") +
                                                work_field("W UBIN", "UBIN") + work_field("W FIX", "FIX2") +
                                                work_field("W VAR", "VAR") + work_field("W FLAG", "FLAG"));
    vt::write_file(d.file("DOMAIN_0LA.rec"), "file DOMAIN 0LA 00\n" + domain("LOOP PD", 1, 3, "mask1 \"-999999999\"\n") +
                                                 domain("LOOP BIN", 1, 1, "mask1 \"-999999999\"\n") +
                                                 domain("POSITION", 1, 1, "mask1 \"9999\"\n"));
    std::string lib = "file FIELD 0LA 00\n";
    for (const char* v : {"A", "B", "C", "D", "E", "F", "G", "H"})
        lib += work_field(v, "LOOP PD");
    for (const char* v : {"AI", "BI", "CI"})
        lib += work_field(v, "LOOP BIN");
    lib += work_field("TEXT AT POSITION", "POSITION");
    vt::write_file(d.file("FIELD_0LA.rec"), lib);
    vt::RunOptions o;
    o.args = {"--compile", inst, d.file("APPL.rec"), d.file("DOMAIN_T26.rec"), d.file("RECORD_T26.rec"),
              d.file("FIELD_T26.rec"), d.file("DOMAIN_0LA.rec"), d.file("RECORD_0LA.rec"), d.file("FIELD_0LA.rec")};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    vtc::park_descriptors();
    loaded = true;
}

// A statement line: the T/F columns, the keyword, and texts at operand
// columns (column c is line column 15 + c).
inline std::string line(const char* tf, const char* kw, std::initializer_list<std::pair<int, std::string>> ops = {}) {
    std::string s(80, ' ');
    std::memcpy(s.data(), tf, std::strlen(tf));
    std::memcpy(s.data() + 6, kw, std::strlen(kw));
    for (const auto& [col, text] : ops)
        s.replace(static_cast<std::size_t>(15 + col), text.size(), text);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s + "\n";
}

// Loads statement text (after the application line) into the runner's
// installation.  Statements the statement editor refuses are kept
// (--force): what the compiler makes of them is under test.
inline void load_stmts(const std::string& text) {
    const char* inst = std::getenv("VORNPATH");
    ASSERT_NE(inst, nullptr);
    vt::TempDir d;
    const std::string src = d.file("STMT.stmt");
    vt::write_file(src, "application T26 01\n" + text);
    vt::RunOptions o;
    o.args = {"--force", inst, src};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    vtc::park_descriptors();
}

// The records of a work file by record number.
inline std::vector<std::vector<uint8_t>> records(arb* a, std::size_t len) {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t n = 1; a != nullptr; ++n) {
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(len);
        a->rec_no = n;
        a->flags = AF_BY_RECNO;
        if (fm_read(a) != 1)
            break;
        out.push_back(r);
    }
    if (a != nullptr)
        a->rec = nullptr;
    return out;
}

// A compile of the statements of Subroutine `name` of T26 (or of a process
// of another type and application of the installation) into a runner's
// module, with storage for every data area the compile made.  `build` is
// the compile: the whole process compile, or a part of it that the test
// drives itself (true when it compiled).
struct Compiled {
    using Build = std::function<bool(pc_blk*)>;
    explicit Compiled(const char* name, uint8_t ptype = PT_SUBROUTINE, const char* ap = "T26",
                      const char* ver = "01", const Build& build = pc_cmpl)
        : run(options()) {
        errs = vtc::open_compile_errors();
        EXPECT_NE(errs, nullptr);
        cmpl_err_arb = errs;
        proc.assign(proc_rec::size, ' ');
        proc[proc_rec::ptype] = ptype;
        put_text(proc.data(), proc_rec::name.off, proc_rec::name.len, name);
        pc.proc = proc.data();
        pc.module = run.m;
        pc.p = run.p;
        std::memcpy(pc.ap, ap, 3);
        std::memcpy(pc.ver, ver, 2);
        std::memcpy(pc.lang, "ENG", 3);
        // The module's own pool keeps its area array after the compile.
        pool = mm_create_pool(nullptr, com->sess_scope);
        run.m->pool = pool;
        ok = build(&pc);
        // Storage for the compile's data areas, numbered after the runner's.
        const uint32_t count = get_u32(run.m->hdr, em_hdr::area_count);
        desc.assign(dlf_rec::size, 0);
        if (run.m->area_desc != nullptr && count > run.m->area_count)
            desc.assign(run.m->area_desc, run.m->area_desc + (count - run.m->area_count + 1) * dlf_rec::size);
        // The compile gave the module an area array of its own (the
        // loader frees it with a module; this runner's module is not one).
        delete[] run.m->area_desc;
        run.m->area_desc = nullptr;
        for (uint32_t k = run.m->area_count + 1; k <= count; ++k) {
            uint32_t len = 0;
            for (const uint8_t* d = desc.data(); get_u32(d, dlf_rec::number) != 0; d += dlf_rec::size)
                if (get_u32(d, dlf_rec::number) == k)
                    len = get_u32(d, dlf_rec::length);
            EXPECT_EQ(run.area(len != 0 ? len : 16), k);
        }
    }
    ~Compiled() {
        // The module's work files go with it, so that the next compile
        // makes its own.
        for (arb* a : run.m->sub)
            if (a != nullptr)
                a->flags = AF_DELETE_ON_CLOSE;
        cmpl_err_arb = nullptr;
        if (errs != nullptr)
            fm__close(errs);
        run.m->pool = nullptr;
        mm_del_pool(pool);
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    // The message numbers of the compile-error records, with the sequence
    // number of the statement each names.
    std::vector<std::pair<uint32_t, uint32_t>> errors() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& r : records(errs, cmpl_err_rec::size))
            out.emplace_back(get_u32(r.data(), cmpl_err_rec::msg),
                             get_u32(r.data() + cmpl_err_rec::record, dstmt::seq));
        return out;
    }

    // The data of a work field in the run (null when the compile made no
    // area for it).
    uint8_t* field(const char* ap, const char* name) {
        fdb f;
        fdb_keys k;
        INIT_DELEM_FDB(&f, &k, ap, std::memcmp(ap, "0LA", 3) == 0 ? "00" : "01");
        if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15) != 1)
            return nullptr;
        // The element by name, in key order.
        uint8_t e[2048] = {};
        arb* a = f.req;
        a->rec = e;
        a->key_no = 0;
        a->flags = AF_FIRST;
        fm_start(a);
        bool got = false;
        a->flags = 0;
        while (!got && fm_rdnxt(a) == 1)
            got = get_trimmed(e, delem::name) == name;
        a->rec = nullptr;
        FM_CLOSE(a, 0);
        if (!got)
            return nullptr;
        const uint32_t ano = get_u32(e, delem::owner);
        constexpr uint32_t kinds = 1000000;
        for (const uint8_t* d = desc.data(); get_u32(d, dlf_rec::number) != 0;
             d += dlf_rec::size) {
            if (d[dlf_rec::kind] == ano / kinds && std::memcmp(d + dlf_rec::ap.off, ap, 3) == 0 &&
                get_u32(d, dlf_rec::seq) == ano % kinds && d[dlf_rec::type] == 0 &&
                get_u32(d, dlf_rec::offset) == get_u16(e, delem::offset))
                return run.data(get_u32(d, dlf_rec::number));
        }
        return nullptr;
    }

    // Runs an event point of the module.
    iirun::Result run_evt(int evt) { return run.run(em_evt_code(run.m, evt), static_cast<int16_t>(evt)); }

    std::vector<std::vector<uint8_t>> inst() { return records(run.m->sub[EMS_INST], INST_REC_LEN); }

    // Each compile in a module of its own name, so that no work file of an
    // earlier compile is taken for its own.
    static iirun::Options options() {
        static int serial = 0;
        static std::vector<std::string> names;
        names.push_back("STMT RUN " + std::to_string(++serial));
        iirun::Options o;
        o.name = names.back().c_str();
        return o;
    }
    iirun::Proc run;
    std::vector<uint8_t> proc;
    std::vector<uint8_t> desc;  // the compile's data areas, ended by a zeroed entry
    pc_blk pc;
    arb* errs = nullptr;
    mm_pool* pool = nullptr;
    bool ok = false;
};

// Truth words: level 1 decided, the others open.
constexpr uint32_t TRUTH_T = 0x1FF;
constexpr uint32_t TRUTH_F = 0x2FF;

}  // namespace st

namespace st {

// The PROCESS file of T26 with a Subroutine of each name given so far in
// this test program (the file is written again whenever a new name comes).
inline void load_subroutines(const std::vector<std::string>& names) {
    static std::vector<std::string> known;
    static bool written = false;
    bool added = false;
    for (const std::string& n : names)
        if (std::find(known.begin(), known.end(), n) == known.end()) {
            known.push_back(n);
            added = true;
        }
    if (written && !added)
        return;
    const char* inst = std::getenv("VORNPATH");
    ASSERT_NE(inst, nullptr);
    // Each Subroutine has a compile stamp of its own (its module file's
    // name); the day moves on with every load.
    std::string text = "file PROCESS T26 01\n";
    for (std::size_t i = 0; i < known.size(); ++i)
        text += "record\nptype 6\nname \"" + known[i] + "\"\ntitle \"Subroutine\"\nstamp_day " +
                std::to_string(739248 + known.size()) + "\nstamp_hund " + std::to_string(100 + i) +
                "\nmod1 7\nmod2 9\n";
    vt::TempDir d;
    vt::write_file(d.file("PROCESS.rec"), text);
    vt::RunOptions o;
    o.args = {inst, d.file("PROCESS.rec")};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    vtc::park_descriptors();
    written = true;
}

}  // namespace st
