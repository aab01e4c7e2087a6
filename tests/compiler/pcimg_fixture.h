// A compile of the image side over real design files of a test
// application: the design records are written into the installation's
// files (each test empties the files it uses first), the compiled frames
// the image compile needs go straight into the module's FR subfile, and
// the compiled records are read back in key order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcimg.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "process/cimgrec.h"
#include "process/dimgrec.h"
#include "process/em.h"
#include "process/pidict.h"
#include "process/pirec.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/compiler/pc_block.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/iirun.h"
#include "tests/support/fm_records.h"

namespace pcimg {

constexpr const char* AP = "T3I";
constexpr const char* PROC = "MAIN MENU";

inline void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap T3I\nver 01\nname \"Image compile test\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 25\ncopy_day 740000\ncopy_hund 25\n"},
    });
    loaded = !testing::Test::HasFatalFailure();
}

inline bool write(arb* a, const std::vector<uint8_t>& rec, uint16_t data_len = 0) {
    return vt::write_record(a, const_cast<std::vector<uint8_t>&>(rec), data_len);
}

inline std::string text(const uint8_t* r, Field f) {
    std::string s(reinterpret_cast<const char*>(r + f.off), f.len);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

// The start of every design record of an image: the image key.
inline void image_key(uint8_t* r, uint8_t ptype, const char* proc, uint8_t ft, uint32_t fn, uint8_t img) {
    r[img_key::ptype] = ptype;
    put_text(r, img_key::name, proc);
    r[img_key::frame_type] = ft;
    put_u32(r, img_key::frame_no, fn);
    r[img_key::image_no] = img;
    std::memset(r + img_key::lang.off, ' ', img_key::lang.len);
}

// An IMAGE record; positions and sizes not given unless set.
inline std::vector<uint8_t> dimage_rec(uint8_t ptype, uint32_t fn, uint8_t img) {
    std::vector<uint8_t> r(dimage::size, ' ');
    image_key(r.data(), ptype, PROC, 1, fn, img);
    for (std::size_t off : {dimage::row, dimage::col, dimage::rows, dimage::cols, dimage::ext_rows, dimage::ext_cols})
        put_u32(r.data(), off, DIMG_NONE);
    for (std::size_t off : {dimage::opt70, dimage::opt71, dimage::opt96, dimage::opt97, dimage::opt98,
                            dimage::disposal})
        r[off] = 0;
    for (int i = 0; i < dimage::cursors; ++i) {
        put_u32(r.data(), dimage::cursor + 8 * i, DIMG_NONE);
        put_u32(r.data(), dimage::cursor + 8 * i + 4, DIMG_NONE);
    }
    return r;
}

inline std::vector<uint8_t> drow_rec(uint8_t ptype, uint32_t fn, uint8_t img, uint32_t row, const std::string& t) {
    std::vector<uint8_t> r(drow::size, ' ');
    image_key(r.data(), ptype, PROC, 1, fn, img);
    put_u32(r.data(), drow::row, row);
    std::memcpy(r.data() + drow::text.off, t.data(), std::min(t.size(), drow::text.len));
    return r;
}

inline std::vector<uint8_t> dchr_rec(uint8_t ptype, uint32_t fn, uint8_t img, uint32_t row, uint32_t col,
                                     uint32_t rows, uint32_t cols, const char* flags4, uint8_t colour, char box) {
    std::vector<uint8_t> r(dchr::size, ' ');
    image_key(r.data(), ptype, PROC, 1, fn, img);
    put_u32(r.data(), dchr::row, row);
    put_u32(r.data(), dchr::col, col);
    put_u32(r.data(), dchr::rows, rows);
    put_u32(r.data(), dchr::cols, cols);
    std::memcpy(r.data() + dchr::attr, flags4, 4);
    r[dchr::colour] = colour;
    r[dchr::box] = static_cast<uint8_t>(box);
    return r;
}

// A WIDGET record from the default characteristics, keyed.
inline std::vector<uint8_t> dwidget_rec(uint32_t kind, uint8_t ptype, const char* proc, uint8_t ft, uint32_t fn,
                                        uint8_t img, uint32_t row, uint32_t col) {
    std::vector<uint8_t> r(dwidget::size, 0);
    pi_dflt_chr(r.data());
    put_u32(r.data(), dwidget::kind, kind);
    r[dwidget::ptype] = ptype;
    put_text(r.data(), dwidget::name, proc);
    r[dwidget::frame_type] = ft;
    put_u32(r.data(), dwidget::frame_no, fn);
    r[dwidget::image_no] = img;
    std::memset(r.data() + dwidget::fill42.off, ' ', dwidget::fill42.len);
    put_u32(r.data(), dwidget::row, row);
    put_u32(r.data(), dwidget::col, col);
    std::memset(r.data() + dwidget::fill57.off, ' ', dwidget::fill57.len);
    return r;
}

// A compiled frame of the module: type 1, its number, module number and
// rectangle, and its image placement code.
inline std::vector<uint8_t> cfrm_rec_of(uint32_t number, uint32_t module_no, uint32_t row, uint32_t col,
                                        uint32_t rows, uint32_t cols, uint8_t place = 0) {
    std::vector<uint8_t> r(cfrm_rec::size, 0);
    r[cfrm_rec::type] = 1;
    put_u32(r.data(), cfrm_rec::number, number);
    put_u32(r.data(), cfrm_rec::module_no, module_no);
    put_u32(r.data(), cfrm_rec::row, row);
    put_u32(r.data(), cfrm_rec::row + 4, col);
    put_u32(r.data(), cfrm_rec::row + 8, rows);
    put_u32(r.data(), cfrm_rec::row + 12, cols);
    r[cfrm_rec::place] = place;
    put_u16(r.data(), cfrm_rec::widget, 0xFFFF);
    return r;
}

using InitFn = vtc::DesignInit;

class Fixture : public testing::Test {
protected:
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_fixture();
        errs_ = vtc::open_compile_errors();
        ASSERT_NE(errs_, nullptr);
        cmpl_err_arb = errs_;
        set_ptype(PT_MENU);
        // Each test starts from empty design files of the image side.
        for (InitFn f : {INIT_DIMAGE_FDB, INIT_DROW_FDB, INIT_DCHR_FDB, INIT_DWIDGET_FDB, INIT_DRSRC_FDB,
                         INIT_DCHILD_FDB, INIT_DFRAME_FDB})
            design(f, {});
    }
    void TearDown() override {
        vtc::close_design_files(pc);
        vtc::end_block(pc, run.m);
        cmpl_err_arb = nullptr;
        if (errs_ != nullptr)
            fm__close(errs_);
    }
    // Starts a compile of the process PROC of this type.
    void set_ptype(uint8_t ptype) {
        proc = vtc::process_record(ptype, PROC);
        vtc::start_block(pc, proc.data(), AP, run.m, run.p);
        pc.sc.pc = &pc;
        pc.sc.p = pc.p;
        pc.next_widget = 1;
        ASSERT_EQ(pc_prep(&pc), 1);
    }
    // Makes a design file hold exactly these records (an empty list: the
    // file is empty).
    void design(InitFn init, const std::vector<std::vector<uint8_t>>& recs, bool var = false,
                const std::vector<uint16_t>& lens = {}) {
        fdb f;
        fdb_keys k;
        arb* a = vtc::empty_design_file(init, AP, f, k);
        ASSERT_NE(a, nullptr);
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const auto& r = recs[i];
            // A variable ROW record ends after its text, or where it is told.
            const auto len = static_cast<uint16_t>(!var ? 0 : i < lens.size() ? lens[i] : r.size() - 2);
            ASSERT_TRUE(write(a, r, len)) << a->status;
        }
        FM_CLOSE(a, 0);
    }
    // The whole compile; the design files it opened are closed with the
    // level it ran at.
    bool compile_whole() {
        const bool ok = pc_cmpl(&pc);
        pc.caps = nullptr;
        pc.finds = nullptr;
        return ok;
    }
    void frames(const std::vector<std::vector<uint8_t>>& recs) {
        for (const auto& r : recs)
            ASSERT_TRUE(write(run.m->sub[EMS_CFRM], r));
    }
    template <class F>
    uint32_t step(F f) {
        return vtc::step(f);
    }
    std::vector<std::vector<uint8_t>> images() { return vt::records_by_key(run.m->sub[EMS_CIMG], cimg_rec::size); }
    std::vector<std::vector<uint8_t>> widgets() { return vt::records_by_key(run.m->sub[EMS_WDGT], cwdgt_rec::size, 2); }
    std::vector<std::vector<uint8_t>> chunks() { return vt::records_by_key(run.m->sub[EMS_CCHR], cchr_rec::size); }
    // The compile errors written so far: (message, kind).
    std::vector<std::pair<uint32_t, uint16_t>> errors() {
        std::vector<std::pair<uint32_t, uint16_t>> out;
        for (const auto& r : vt::all_records(errs_, cmpl_err_rec::size))
            out.emplace_back(get_u32(r.data(), cmpl_err_rec::msg), get_u16(r.data(), cmpl_err_rec::kind));
        return out;
    }

    iirun::Proc run;
    std::vector<uint8_t> proc;
    pc_blk pc;
    arb* errs_ = nullptr;
};

}  // namespace pcimg
