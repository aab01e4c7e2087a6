// Writes the seed inputs of the module_file target: module files written by
// pl_put, read back record by record into the target's input form.  Run
// once by hand when the seeds are to be made again:
//   build-fuzz/bin/fuzz-seed-module tests/fuzz/corpus/module_file
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/module_file.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"

namespace {

using bytes = std::vector<uint8_t>;

// Ends the process with status 1 at the first failed step, so a module that could not be built or
// stored does not become a seed.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "seed: %s failed\n", what);
        std::exit(1);
    }
}

arb* create(fdb* f) {
    check(FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) == 1 && f->req != nullptr, "subfile create");
    return f->req;
}

// Fixed-length records pass a data_len of 0, var ones their real size. r is this call's own copy
// and dies on return, so a->rec is cleared at the end rather than left pointing at freed bytes.
void write(arb* a, bytes r, bool var) {
    a->rec = r.data();
    a->data_len = var ? static_cast<uint16_t>(r.size()) : 0;
    a->flags = 0;
    check(fm_write(a) == 1, "subfile write");
    a->rec = nullptr;
}

em* new_module() {
    em* m = new em();
    m->hdr[em_hdr::format] = EM_FORMAT;
    put_text(m->hdr, em_hdr::ap, mf::AP);
    put_text(m->hdr, em_hdr::ver, mf::VER);
    m->hdr[em_hdr::ptype] = PT_SUBROUTINE;
    put_text(m->hdr, em_hdr::name, mf::NAME);
    put_text(m->hdr, em_hdr::lang, "");
    // module_file_input opens the stored file with these same two stamp words, the same AP and the
    // same VER, so the values here and there have to change together.
    put_u32(m->hdr, em_hdr::stamp, mf::STAMP_DAY);
    put_u32(m->hdr, em_hdr::stamp + 4, mf::STAMP_HUND);
    put_u32(m->hdr, em_hdr::mod1, 11);
    put_u32(m->hdr, em_hdr::mod2, 12);
    put_u16(m->hdr, em_hdr::file_evt, 65535);
    // All eleven events start with the reference 0xFFFF, 0, and a builder overwrites those it has
    // code for. Event n sits at evt_code + 4 * (n - 1), so event 6 is at evt_code + 20.
    for (int n = 1; n <= 11; ++n)
        put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    return m;
}

// Entries count from 1, so there is room for n + 1 and entry 0 stays zero; n = 0 still allocates
// that one entry. With n = 3 the sizes are 16, 32 and 48.
void areas(em* m, uint32_t n) {
    m->area_count = n;
    put_u32(m->hdr, em_hdr::area_count, n);
    m->area_desc = new uint8_t[(n + 1) * area_desc::rec_size]();
    for (uint32_t i = 1; i <= n; ++i) {
        uint8_t* d = m->area_desc + i * area_desc::rec_size;
        put_u32(d, area_desc::index, i);
        put_u32(d, area_desc::size, 16 * i);
        d[area_desc::type] = 2;
    }
}

// An assembled Subroutine: event points 1 and 6, a constant, three areas.
void subroutine(em* m) {
    iiasm::Asm a;
    // here() marks the place of the next instruction, so each label is taken before its code is
    // emitted: ep1 starts at the load, ep6 at the second END.
    const iiasm::Label ep1 = a.here();
    iiasm::load_cnst(a, 1, "SEED");
    a.emit(iiasm::END());
    const iiasm::Label ep6 = a.here();
    a.emit(iiasm::END());
    fdb in;
    INIT_IN_FDB(&in);
    m->sub[EMS_INST] = create(&in);
    for (const auto& r : a.inst_records())
        write(m->sub[EMS_INST], r, false);
    fdb cn;
    INIT_EMCN_FDB(&cn);
    m->sub[EMS_CNST] = create(&cn);
    for (const auto& r : a.cnst_records())
        write(m->sub[EMS_CNST], r, true);
    put_u32(m->hdr, em_hdr::evt_code, a.ref(ep1));
    put_u32(m->hdr, em_hdr::evt_code + 4 * 5, a.ref(ep6));
    areas(m, 3);
}

// An image with two rows, a frame, a child and a widget beside the code.
void screens(em* m) {
    subroutine(m);
    // Static, so the key descriptions handed to the descriptors outlast this function; pl_put runs
    // only after it has returned, with the subfiles still in m->sub.
    static fdb_keys ik, fk, ck, wk;
    fdb im;
    INIT_EMIM_FDB(&im, &ik);
    m->sub[EMS_CIMG] = create(&im);
    bytes img(im.rec_len, 0);
    put_u32(img.data(), cimg_rec::rows, 2);
    put_u32(img.data(), cimg_rec::row_size, 6);
    put_u32(img.data(), cimg_rec::number, 7);
    put_u16(img.data(), 224, 65535);
    img[216] = 1;
    write(m->sub[EMS_CIMG], img, false);
    // The row bytes are kept apart from the image record, under its number 7. Their length matches
    // rows times row_size: 2 * 6 = 12 characters.
    m->img_rows[7] = {'r', 'o', 'w', ' ', '1', ' ', 'r', 'o', 'w', ' ', '2', ' '};
    fdb fr;
    INIT_EMFR_FDB(&fr, &fk);
    m->sub[EMS_CFRM] = create(&fr);
    bytes frame(fr.rec_len, 0);
    put_u16(frame.data(), 144, 65535);
    write(m->sub[EMS_CFRM], frame, false);
    fdb cl;
    INIT_EMCL_FDB(&cl, &ck);
    m->sub[EMS_CCHLD] = create(&cl);
    bytes child(cl.rec_len, 0);
    put_u32(child.data(), 12, 7);
    put_u16(child.data(), 176, 3);
    write(m->sub[EMS_CCHLD], child, false);
    fdb wg;
    INIT_EMWG_FDB(&wg, &wk);
    m->sub[EMS_WDGT] = create(&wg);
    bytes widget(wg.rec_len, 0);
    put_u16(widget.data(), 608, 3);
    widget[20 + 6] = 1;
    write(m->sub[EMS_WDGT], widget, false);
}

// The module file's records in the target's input form.
std::string module_file_input() {
    uint8_t stamp[8];
    put_u32(stamp, 0, mf::STAMP_DAY);
    put_u32(stamp, 4, mf::STAMP_HUND);
    fdb f;
    pl_em_fdb(&f, mf::AP, mf::VER, stamp, "   ", 3);
    check(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR | OF_NO_STRUCT, 1, 15) == 1, "module file open");
    arb* a = f.req;
    bytes buf(32767);
    a->key_no = 0;
    a->flags = AF_FIRST;
    fm_start(a);
    std::string out;
    for (;;) {
        a->rec = buf.data();
        a->flags = 0;
        if (fm_rdnxt(a) != 1)
            break;
        // Each record goes out behind its length in two bytes, low byte first: 300 bytes are
        // announced as 2C 01.
        uint8_t len[2];
        put_u16(len, 0, a->data_len);
        out.append(reinterpret_cast<char*>(len), 2);
        out.append(reinterpret_cast<char*>(buf.data()), a->data_len);
    }
    a->rec = nullptr;
    FM_CLOSE(a, 0);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seed-module DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    fz::engine_start();
    pl_init();
    struct seed {
        const char* name;
        void (*build)(em*);
    } seeds[] = {
        {"empty", [](em* m) { areas(m, 0); }},
        {"subroutine", subroutine},
        {"screens", screens},
    };
    // pl_put must have stored the module before module_file_input can read it back. The work
    // directory is emptied last because the next module has the same AP, VER, NAME and stamp and
    // would otherwise meet this one's file.
    for (const seed& s : seeds) {
        em* m = new_module();
        s.build(m);
        check(pl_put(m), "pl_put");
        const std::string in = module_file_input();
        std::ofstream(dir + "/" + s.name, std::ios::binary | std::ios::trunc) << in;
        pl_discard(m, true);
        fz::clear_work_dir();
    }
    return 0;
}
