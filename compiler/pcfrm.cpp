// The frames of a process: every FRAME design record becomes a compiled
// frame of the module's FR subfile, with its layout and options, its own
// event points (21 to 25) compiled through the statement compiler and the
// number of the frame that follows it in its chain.  Output and Inquiry
// processes add their standard heading and report-process frames.
//
// The frame processor and the report runtime walk a chain from its first
// frame: the runners of Action-type and report processes (record frame,
// begin and end of a range level, heading, detail, total bands) chain the
// frames of one frame type and one break field; the interactive types
// chain every frame in module order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcimg.h"
#include "compiler/stmtrec.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "interp/iiops.h"
#include "process/dimgrec.h"
#include "process/em.h"
#include "process/pirec.h"

namespace {

constexpr const char* MODULE = "PCFRM";
constexpr uint16_t NO_WIDGET = 0xFFFF;

[[noreturn]] void fatal(uint32_t status, const char* text, int line) {
    checkstat(status != 0 ? status : FM_ST_NO_KEY, text, MODULE, line);
    os_jump(PC_ST_FAILED);  // checkstat does not come back from a failure
}

uint8_t yes(const uint8_t* r, std::size_t off) { return r[off] == '1' ? 1 : 0; }

bool chains_by_type(uint8_t t) {
    return t == PT_OUTPUT || t == PT_INQUIRY || t == PT_UPDATE || t == PT_JOB || t == PT_STATUS || t == PT_ACTION;
}

void write_cfrm(arb* fr, uint8_t* c, const char* fail_text) {
    fr->rec = c;
    fr->rec_len = cfrm_rec::size;
    fr->data_len = 0;
    fr->flags = 0;
    if (fm_write(fr) != 1)
        fatal(fr->status, fail_text, __LINE__);
    fr->rec = nullptr;
}

void no_events(uint8_t* c) {
    for (int i = 0; i < CFRM_EVTS; ++i)
        put_u32(c, cfrm_rec::evt + 4 * i, ii_code_ref(II_NO_CODE, 0));
}

// The compiled frame of a FRAME record, before its checks, text, widget
// and event points.
void fill_cfrm(uint8_t* c, const uint8_t* f, uint8_t ptype, uint32_t module_no) {
    std::memset(c, 0, cfrm_rec::size);
    const uint8_t ft = f[dframe::type];
    c[cfrm_rec::type] = ft;
    put_u32(c, cfrm_rec::number, get_u32(f, dframe::number));
    put_u32(c, cfrm_rec::module_no, module_no);
    c[cfrm_rec::mode] = f[dframe::mode];
    // Report and batch frames never take the flag; an Output process only
    // on its frames of type 14.
    const bool no_flag13 = ptype == PT_ACTION || ptype == PT_UPDATE || ptype == PT_JOB || ptype == PT_STATUS ||
                           (ptype == PT_OUTPUT && ft != FRM_14);
    c[cfrm_rec::flag13] = no_flag13 ? 0 : yes(f, dframe::flag67);
    for (int i = 0; i < 4; ++i)
        put_u32(c, cfrm_rec::row + 4 * i, get_u32(f, dframe::row + 4 * i));
    c[cfrm_rec::place] = f[dframe::place];
    c[cfrm_rec::flag45] = yes(f, dframe::flag85);
    c[cfrm_rec::flag46] = yes(f, dframe::flag86);
    c[cfrm_rec::flag47] = yes(f, dframe::flag87);
    c[cfrm_rec::opt56] = f[dframe::opt88];
    c[cfrm_rec::flag57] = yes(f, dframe::flag89);
    for (int i = 0; i < 5; ++i)
        c[cfrm_rec::flag64 + i] = yes(f, dframe::flag90 + i);
    c[cfrm_rec::opt69] = f[dframe::opt95];
    c[cfrm_rec::opt70] = f[dframe::opt96];
    c[cfrm_rec::flag71] = yes(f, dframe::flag97);
    c[cfrm_rec::flag72] = yes(f, dframe::flag98);
    c[cfrm_rec::std_child] = f[dframe::std_child];
    c[cfrm_rec::opt74] = f[dframe::opt100];
    c[cfrm_rec::flag75] = yes(f, dframe::flag101);
    c[cfrm_rec::flag76] = yes(f, dframe::flag102);
    // A name of blanks, or of zeros in a generated record, is no break field.
    const uint8_t* bn = f + dframe::brk_name.off;
    const bool has_brk = text_len(bn, dframe::brk_name.len) != 0 &&
                         !std::all_of(bn, bn + dframe::brk_name.len, [](uint8_t b) { return b == 0; });
    if (has_brk)
        std::memcpy(c + cfrm_rec::brk_ap.off, f + dframe::brk_ap.off, cfrm_rec::brk_ap.len);
    else
        std::memset(c + cfrm_rec::brk_ap.off, ' ', cfrm_rec::brk_ap.len);
    if (has_brk)
        std::memcpy(c + cfrm_rec::brk_name.off, bn, cfrm_rec::brk_name.len);
    else
        std::memset(c + cfrm_rec::brk_name.off, ' ', cfrm_rec::brk_name.len);
    const uint16_t occ = get_u16(f, dframe::brk_occ);
    put_u16(c, cfrm_rec::brk_occ, !has_brk ? 0 : occ == 0 ? 1 : occ);
    c[cfrm_rec::text_flag] = (ft == FRM_TEXT1 || ft == FRM_TEXT2) ? yes(f, dframe::text_flag) : 0;
    put_u32(c, cfrm_rec::word140, get_u32(f, dframe::word132));
    put_u16(c, cfrm_rec::widget, NO_WIDGET);
    no_events(c);
}

// A standard frame of an Output or Inquiry process.
void put_std_frame(arb* fr, uint8_t type, uint32_t module_no, const char* fail_text) {
    uint8_t c[cfrm_rec::size] = {};
    c[cfrm_rec::type] = type;
    put_u32(c, cfrm_rec::module_no, module_no);
    c[cfrm_rec::mode] = 1;
    for (int i = 0; i < 4; ++i)
        put_u32(c, cfrm_rec::row + 4 * i, 1);
    c[cfrm_rec::opt74] = 0xFF;
    std::memset(c + cfrm_rec::brk_ap.off, ' ', cfrm_rec::brk_ap.len);
    std::memset(c + cfrm_rec::brk_name.off, ' ', cfrm_rec::brk_name.len);
    put_u16(c, cfrm_rec::widget, NO_WIDGET);
    no_events(c);
    write_cfrm(fr, c, fail_text);
}

// The records of the FR subfile in the order of a key.
std::vector<std::vector<uint8_t>> frames_by(arb* fr, uint8_t key_no) {
    std::vector<std::vector<uint8_t>> out;
    uint8_t c[cfrm_rec::size] = {};
    PROTO_FULL(fr, key_no, c);
    fr->rec_len = cfrm_rec::size;
    fr->flags = AF_FIRST;
    if (fm_start(fr) == 1) {
        for (;;) {
            fr->rec = c;
            fr->flags = 0;
            if (fm_rdnxt(fr) != 1)
                break;
            out.emplace_back(c, c + cfrm_rec::size);
        }
    }
    fr->rec = nullptr;
    return out;
}

// Sets the next-frame field of the frame of a module number.
void set_next(arb* fr, uint32_t module_no, uint32_t next) {
    uint8_t c[cfrm_rec::size] = {};
    put_u32(c, cfrm_rec::module_no, module_no);
    PROTO_FULL(fr, 0, c);
    fr->rec_len = cfrm_rec::size;
    fr->flags = AF_EXACT | AF_HOLD;
    if (fm_read(fr) != 1)
        fatal(fr->status, "cfrm read failed", __LINE__);
    put_u32(c, cfrm_rec::next, next);
    fr->flags = 0;
    if (fm_rewrite(fr) != 1)
        fatal(fr->status, "cfrm rewrite failed", __LINE__);
    fr->rec = nullptr;
}

// Frames of one chain: the same frame type and break field.
bool same_chain(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a[cfrm_rec::type] == b[cfrm_rec::type] &&
           std::memcmp(a.data() + cfrm_rec::brk_ap.off, b.data() + cfrm_rec::brk_ap.off, 3) == 0 &&
           std::memcmp(a.data() + cfrm_rec::brk_name.off, b.data() + cfrm_rec::brk_name.off, 22) == 0 &&
           get_u16(a.data(), cfrm_rec::brk_occ) == get_u16(b.data(), cfrm_rec::brk_occ);
}

void menu_background(pc_blk* pc, const uint8_t* f, uint8_t* c) {
    std::vector<uint8_t> w(dwidget::size, 0);
    uint8_t* got = pc_get_dwdgt(pc, WDGT_FRAME, f, w.data());
    if (got == nullptr && c[cfrm_rec::flag45] != 0 && pc_get_dflt_wdgt(pc, WDGT_DFLT_FRAME, w.data()) != nullptr) {
        pc_key_wdgt(w.data(), WDGT_FRAME, f, false, 0, 0, DIMG_NONE, DIMG_NONE);
        std::memset(w.data() + dwidget::text.off, ' ', dwidget::text.len);
        got = w.data();
    }
    if (got == nullptr)
        return;
    put_u16(c, cfrm_rec::widget, pc_wdgt(pc, got, nullptr));
    c[cfrm_rec::flag45] = 1;
}

}  // namespace

int pc_frm(pc_blk* pc) {
    em* m = pc->module;
    uint8_t* h = m->hdr;
    arb* fr = m->sub[EMS_CFRM];
    const uint8_t t = pc->proc[proc_rec::ptype];
    pc_cap* cap = pc_ap(pc, pc->ap);
    arb* df = cap != nullptr ? pc_get_dict_fi(pc, cap, PCD_FRAME) : nullptr;
    if (df == nullptr || fr == nullptr)
        return 1;
    bool ok = true;
    uint32_t count = 0;
    bool placed_flag = false;  // an earlier frame had its offset-13 flag

    // The FRAME records of the process, in key order.
    uint8_t f[dframe::size];
    std::memset(f, 0, sizeof f);
    f[dframe::ptype] = t;
    std::memcpy(f + dframe::name.off, pc->proc + proc_rec::name.off, dframe::name.len);
    uint8_t prefix[dframe::proc_key_len];
    std::memcpy(prefix, f, sizeof prefix);
    PROTO_FULL(df, 0, f);
    df->rec_len = dframe::size;
    df->flags = 0;
    const bool started = fm_start(df) == 1;
    while (started) {
        df->rec = f;
        df->rec_len = dframe::size;
        df->flags = 0;
        if (fm_rdnxt(df) != 1 || std::memcmp(f, prefix, sizeof prefix) != 0)
            break;
        df->rec = nullptr;
        uint8_t c[cfrm_rec::size];
        fill_cfrm(c, f, t, ++count);

        // Checks: each records an error and fails the compile; the frame is
        // still written.
        auto check = [&](bool bad, uint32_t msg) {
            if (!bad)
                return;
            pc_add_cmpl_err(pc, PC_ERR_FRAME, f, msg, nullptr, 0);
            ok = false;
        };
        const uint8_t ft = f[dframe::type];
        check(f[dframe::mode] < 1 || f[dframe::mode] > 3, PC_ERR_FRM_MODE);
        check(ft >= FRM_LIMIT && ft != FRM_REPORT && ft != FRM_14, PC_ERR_FRM_TYPE);
        check(f[dframe::place] > 4, PC_ERR_FRM_PLACE);
        check(f[dframe::std_child] > 2, PC_ERR_FRM_CHILD);
        check(f[dframe::place] != 0 && placed_flag, PC_ERR_FRM_PLACE_AFTER);
        if (c[cfrm_rec::flag13] != 0)
            placed_flag = true;

        // The text of frame types 8 and 9, as a constant.
        if (ft == FRM_TEXT1 || ft == FRM_TEXT2) {
            uint8_t text[dframe::text.len];
            std::memcpy(text, f + dframe::text.off, sizeof text);
            for (uint8_t& b : text)
                if (b == 0)
                    b = ' ';
            const auto len = static_cast<uint16_t>(text_len(text, sizeof text));
            if (len != 0) {
                put_u16(c, cfrm_rec::text_cnst, pc_put_cnst(pc, text, len, false));
                put_u16(c, cfrm_rec::text_len, len);
            }
        }

        // The background widget of a Menu frame: its own, or a copy of the
        // default frame widget when it asks for one.
        if (t == PT_MENU)
            menu_background(pc, f, c);

        // The frame's own event points.  A frame whose statements name the
        // alternate image number of "0LA" switches between its images.
        uint8_t key[dstmt::key_len];
        std::memset(key, 0, sizeof key);
        key[dstmt::owner_type] = t;
        std::memcpy(key + dstmt::owner_name.off, pc->proc + proc_rec::name.off, dstmt::owner_name.len);
        key[dstmt::frame_key] = ft;
        put_u32(key, dstmt::frame_no, get_u32(f, dframe::number));
        std::memset(key + dstmt::fill1.off, ' ', dstmt::fill1.len);
        const int got = pc_cmpl_stmts(pc, key, dstmt::evt, static_cast<uint16_t>(count));
        if (got == 1) {
            for (int i = 0; i < CFRM_EVTS; ++i)
                put_u32(c, cfrm_rec::evt + 4 * i, pc->sc.entry[CFRM_FIRST_EVT + i]);
            if ((pc->sc.flags & 1u) != 0 && c[cfrm_rec::mode] == 1)
                c[cfrm_rec::mode] = 2;
        } else if (got == 0) {
            ok = false;
        }
        write_cfrm(fr, c, "cfrm write failed");
    }
    df->rec = nullptr;

    // The standard frames of report processes.
    if (t == PT_OUTPUT || t == PT_INQUIRY) {
        const bool style = h[pc_hdr::hdg_style] != ' ';
        if (h[pc_hdr::page_hdg] != 0 || h[pc_hdr::col_hdg] != 0 || style)
            put_std_frame(fr, FRM_PAGE_HDG, ++count, "cfrm write standard page heading failed");
        if (h[pc_hdr::col_hdg] != 0 || style)
            put_std_frame(fr, FRM_COL_HDG, ++count, "cfrm write standard column heading failed");
        const bool other = std::memcmp(h + pc_hdr::rpt_name.off, pc->proc + proc_rec::name.off, 30) != 0 ||
                           std::memcmp(h + pc_hdr::rpt_ap.off, pc->ap, 3) != 0;
        if (h[pc_hdr::rpt_name.off] != ' ' && other)
            put_std_frame(fr, FRM_REPORT, ++count, "cfrm write report process failed");
    }
    put_u16(h, pc_hdr::frame_count, static_cast<uint16_t>(count));
    if (count == 0)
        return ok ? 1 : 0;

    // The chains.
    if (chains_by_type(t)) {
        const auto frames = frames_by(fr, 2);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const bool linked = i + 1 < frames.size() && same_chain(frames[i], frames[i + 1]);
            set_next(fr, get_u32(frames[i].data(), cfrm_rec::module_no),
                     linked ? get_u32(frames[i + 1].data(), cfrm_rec::module_no) : 0);
        }
    } else {
        for (uint32_t n = 1; n <= count; ++n)
            set_next(fr, n, n < count ? n + 1 : 0);
    }
    return ok ? 1 : 0;
}
