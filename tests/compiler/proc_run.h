// A process of a test application compiled by the process compiler into a
// real process context (control block, module, data areas) and its event
// point 1 run through the execution loop.  The compile's data areas become
// blocks of the runner, one per area, zero-filled.  The application's
// design texts are loaded into the runner's installation once
// (`load_texts`).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compiler/pc.h"
#include "compiler/sc.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "tests/compiler/appl_merge.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/compiler/pc_block.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"


namespace prun {

constexpr uint32_t ANO_KIND = 1000000;  // an area number is kind x 10^6 + sequence

// The records of a subfile by record number.
inline std::vector<std::vector<uint8_t>> records(arb* a, std::size_t len) {
    std::vector<std::vector<uint8_t>> out;
    if (a == nullptr)
        return out;
    for (uint32_t n = 1;; ++n) {
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(len);
        a->rec_no = n;
        a->flags = AF_BY_RECNO;
        if (fm_read(a) != 1)
            break;
        out.push_back(r);
    }
    a->rec = nullptr;
    return out;
}

// Writes the texts (file name, content) and loads them with the
// installation tool's compile into the installation of VORNPATH.
// Statements the statement editor refuses are kept (--force): what the
// compiler makes of them is under test.
inline void load_texts(const std::vector<std::pair<std::string, std::string>>& texts) {
    const char* inst = std::getenv("VORNPATH");
    ASSERT_NE(inst, nullptr);
    vt::TempDir d;
    vt::RunOptions o;
    o.args = {"--compile", "--force", inst};
    for (const auto& [name, content] : texts) {
        vt::write_file(d.file(name), content);
        if (name == "APPL.rec")
            vtc::merge_appl(d.file(name));
        o.args.push_back(d.file(name));
    }
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    vtc::park_descriptors();
}

// The text of a FIELD record of a file for `load_texts`: `key` its key
// (and key slot) or -1, `kind` 2 a group through the field `base` names;
// `extra` lines after it (range_op1 given there replaces the "none").
inline std::string field_text(const char* name, const char* base, const char* file, int seq, int key,
                              const std::string& extra = "", int kind = 1) {
    static int ident = 1000;
    std::string s = "record\nclass 0\nname \"" + std::string(name) + "\"\nkind " + std::to_string(kind) + "\nbase \"" +
                    base + "\"\noccurs 1\nfile " + file + "\nseq " + std::to_string(seq) + "\nident1 " +
                    std::to_string(++ident) + "\nrole 1\nlabel \"" + name + "\"\n";
    if (key >= 0)
        s += "key " + std::to_string(key) + "\nkey_slot " + std::to_string(key) + "\nkey_order +\nkey_option 0\n";
    else
        s += "key 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n";
    if (extra.find("range_op1") == std::string::npos)
        s += "range_op1 255\n";
    return s + "range_op2 255\ndom_class 0\n" + extra;
}

class ProcRun : public testing::Test {
protected:
    // The application (version "01") whose processes are compiled, and the
    // name of the module's pool.
    ProcRun(const char* ap, const char* pool_name) : ap_(ap), pool_name_(pool_name) {}

    void SetUp() override {
        errs_ = vtc::open_compile_errors();
        ASSERT_NE(errs_, nullptr);
        cmpl_err_arb = errs_;
    }
    void TearDown() override {
        run_.m->area_desc = nullptr;
        cmpl_err_arb = nullptr;
        if (errs_ != nullptr)
            fm__close(errs_);
    }

    // Compiles the process (with this primary file of the application when
    // one is named); true when it compiled.
    bool compile(const char* name, uint8_t ptype = PT_SUBROUTINE, const char* pcf = nullptr) {
        proc_ = vtc::process_record(ptype, name);
        if (pcf != nullptr) {
            std::memcpy(proc_.data() + proc_rec::pcf_ap.off, ap_, 3);
            put_text(proc_.data(), proc_rec::pcf_name.off, proc_rec::pcf_name.len, pcf);
        }
        for (int i = 0; i < 8; ++i)
            proc_[proc_rec::stamp.off + i] = static_cast<uint8_t>(0x30 + i);
        base_ = get_u32(run_.m->hdr, em_hdr::area_count);
        if (run_.m->pool == nullptr)
            run_.m->pool = mm_create_pool(pool_name_, com->sess_scope);
        vtc::start_block(pc_, proc_.data(), ap_, run_.m, run_.p);
        // The compile replaces (and frees) an area array it gave the module
        // before, never the runner's own table below.
        if (run_.m->area_desc == slots_.data())
            run_.m->area_desc = owned_.release();
        const bool ok = pc_cmpl(&pc_);
        if (run_.m->area_desc != nullptr)
            owned_.reset(run_.m->area_desc);
        // The compile's areas, in number order, as blocks of the runner.
        const uint32_t count = get_u32(run_.m->hdr, em_hdr::area_count);
        std::map<uint32_t, const uint8_t*> by_no;
        for (uint32_t i = 0; run_.m->area_desc != nullptr && i < count - base_; ++i) {
            const uint8_t* d = run_.m->area_desc + static_cast<std::size_t>(i) * dlf_rec::size;
            by_no[get_u32(d, dlf_rec::number)] = d;
        }
        descs_.clear();
        for (const auto& [no, d] : by_no) {
            descs_.emplace_back(d, d + dlf_rec::size);
            EXPECT_EQ(run_.area(get_u32(d, dlf_rec::length)), no);
        }
        // The interpreter finds the size of area k in descriptor k.
        slots_.assign((static_cast<std::size_t>(count) + 1) * area_desc::rec_size, 0);
        for (const auto& d : descs_) {
            uint8_t* to = slots_.data() + get_u32(d.data(), dlf_rec::number) * area_desc::rec_size;
            put_u32(to, area_desc::size, get_u32(d.data(), dlf_rec::length));
            put_u32(to, area_desc::index, get_u32(d.data(), dlf_rec::number));
            to[area_desc::type] = 2;
        }
        run_.m->area_desc = slots_.data();
        return ok;
    }

    iirun::Result run() { return run_.run(em_evt_code(run_.m, 1), 1); }

    // The compile errors: message number and statement text.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& r : records(errs_, cmpl_err_rec::size)) {
            std::string t = get_text(r.data(), cmpl_err_rec::text);
            t.erase(t.find_last_not_of(' ') + 1);
            out.push_back(std::to_string(get_u32(r.data(), cmpl_err_rec::msg)) + " " + t);
        }
        return out;
    }

    // The element record of a work field of the application.
    std::vector<uint8_t> element(const char* name) const {
        fdb f;
        fdb_keys k;
        INIT_DELEM_FDB(&f, &k, ap_, "01");
        std::vector<uint8_t> rec(delem::size, ' ');
        if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15) != 1)
            return {};
        put_text(rec.data(), delem::name, name);
        PROTO_FULL(f.req, 0, rec.data());
        f.req->flags = AF_EXACT;
        const int got = fm_read(f.req);
        FM_CLOSE(f.req, 0);
        if (got != 1)
            return {};
        return rec;
    }

    // The data-area number of a work field: found among the compile's
    // areas by the field's owner number.
    uint32_t area_of(const char* name) const {
        const std::vector<uint8_t> e = element(name);
        if (e.empty())
            return 0;
        const uint32_t ano = get_u32(e.data(), delem::owner);
        for (const auto& d : descs_)
            if (d[dlf_rec::kind] == ano / ANO_KIND && get_u32(d.data(), dlf_rec::seq) == ano % ANO_KIND &&
                std::memcmp(d.data() + dlf_rec::ap.off, ap_, 3) == 0 && d[dlf_rec::type] == 0)
                return get_u32(d.data(), dlf_rec::number);
        return 0;
    }
    // The stored bytes of a work field.
    std::vector<uint8_t> value(const char* name) {
        const std::vector<uint8_t> e = element(name);
        const uint32_t a = area_of(name);
        if (e.empty() || a == 0)
            return {};
        const uint8_t* p = run_.data(a);
        return std::vector<uint8_t>(p, p + get_u16(e.data(), delem::length));
    }
    // Gives a work field stored bytes before the run.
    void preset(const char* name, const std::vector<uint8_t>& bytes) {
        const uint32_t a = area_of(name);
        ASSERT_NE(a, 0u) << name;
        std::memcpy(run_.data(a), bytes.data(), bytes.size());
    }

    // The instruction records of the compiled module.
    std::vector<std::vector<uint8_t>> inst() { return records(run_.m->sub[EMS_INST], INST_REC_LEN); }

    const char* ap_;
    const char* pool_name_;
    iirun::Proc run_;
    arb* errs_ = nullptr;
    pc_blk pc_;
    std::vector<uint8_t> proc_;
    uint32_t base_ = 0;
    std::vector<std::vector<uint8_t>> descs_;
    std::vector<uint8_t> slots_;
    std::unique_ptr<uint8_t[]> owned_;  // the compile's area array
};

// A compile test whose module subfiles go with the test: the interpreter
// started once for the suite, the application's design texts loaded by
// `load` before each test (once per run, as `load_texts` allows).
class CompileRun : public ProcRun {
protected:
    CompileRun(const char* ap, const char* pool_name, void (*load)()) : ProcRun(ap, pool_name), load_(load) {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        ProcRun::SetUp();
        load_();
    }
    ~CompileRun() override {
        for (arb* a : run_.m->sub)
            if (a != nullptr)
                a->flags = AF_DELETE_ON_CLOSE;
    }
    void (*load_)();
};

}  // namespace prun
