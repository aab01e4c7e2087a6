// Window manager: the windows other modules show through it - the fatal
// report window of the system error report, the pop-up of a message list,
// the small message box of a record lock that does not come free, and the
// one-line messages on the status row.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "foundation/com.h"
#include "present/wm.h"

namespace {

const char* const MODULE = "WM1.C";

[[noreturn]] void fatal(int line, const char* text) {
    os_report(MODULE, line, "%s", text);
    os_jump(TRAP_ABORT);
}

int trows() { return wm.trm.size[0][0]; }
int tcols() { return wm.trm.size[0][1]; }

void centre(std::vector<uint8_t>& text, int cols, int row, const std::string& s) {
    const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(cols));
    std::memcpy(text.data() + (row - 1) * cols + (static_cast<std::size_t>(cols) - n) / 2, s.data(), n);
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

std::string xlate(uint32_t msg) {
    char b[256];
    len_buf lb{sizeof b, b};
    const uint16_t n = la_xlate(msg, &lb, nullptr);
    return trim(std::string(b, n));
}

// Shows a surface with the key map "DATA ENTRY" until one of the keys
// comes; the key, or 0 when a show did not answer 1.
uint16_t show_until(TSRF* s, std::initializer_list<uint16_t> keys) {
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.phys = s;
    b.mode = 10;
    for (;;) {
        if (wm_show(&b, nullptr) != 1)
            return 0;
        if (com->detached != 0)
            return *keys.begin();
        for (uint16_t k : keys)
            if (b.fcode == k)
                return k;
        b.mode = 14;
    }
}

void redraw_without(TSRF* s) {
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.phys = s;
    b.mode = 2;
    wm_show(&b, nullptr);
}

TWND* line_wnd = nullptr;  // the one-line message on the status row

}  // namespace

// The fatal report window: 12 rows of 72 columns at row 6, column 5 of the
// current surface (or of a surface made for it), shown until ENTER or
// CANCEL.  0 when the window cannot be had.
int wm_sys_err_window(const char* module, int line, uint16_t* key) {
    if (!wm.started || wm.root == nullptr)
        return 0;
    TSRF* s = static_cast<TSRF*>(com->wm_surface);
    TSRF* made = nullptr;
    if (s == nullptr) {
        srf_def sd;
        if (!wm_create_srf(&sd, com->sess_scope))
            return 0;
        s = made = sd.srf;
    }
    wm_wnd_def d;
    d.row = 6;
    d.col = 5;
    d.rows = 12;
    d.cols = 72;
    if (!wm_attach(&d, s, com->sess_scope)) {
        if (made != nullptr)
            wm_destroy_srf(made);
        return 0;
    }
    const int W = 72;
    std::vector<uint8_t> text(12 * W, ' ');
    centre(text, W, 1, "An VORN System Error has Occurred.");
    centre(text, W, 3, "Please Contact Your VORN Support Representative");
    centre(text, W, 4, "with the following information:");
    char b[160];
    std::snprintf(b, sizeof b, "MODULE: %s.%d", module, line);
    centre(text, W, 6, b);
    if (cur_proc_id[0] != 0 && cur_proc_id[0] != ' ') {
        const uint8_t t = cur_proc_id[invoc_rec::ptype];
        std::string tn = t < 13 && com->ptype_name[t].text != nullptr
                             ? trim(std::string(com->ptype_name[t].text, com->ptype_name[t].len))
                             : std::string();
        std::snprintf(b, sizeof b, "PROCESS: %.3s/%s - %-30.30s", reinterpret_cast<const char*>(cur_proc_id),
                      tn.c_str(), reinterpret_cast<const char*>(cur_proc_id + invoc_rec::name));
        centre(text, W, 7, b);
    }
    const std::size_t from = 9 * W + 2;
    const std::size_t n = std::min(strnlen(ut_dbg, UT_DBG_SIZE), text.size() - from - W);
    std::memcpy(text.data() + from, ut_dbg, n);
    centre(text, W, 12, "CANCEL to Abort Current Process     ENTER to Continue Processing");
    const bool written = wm_write_reg(d.wnd, text.data(), nullptr, nullptr) == 1;
    uint16_t k = 304;
    if (written && com->detached == 0)
        k = show_until(s, {304, 278});
    wm_detach(d.wnd, 1);
    if (made != nullptr)
        wm_destroy_srf(made);
    if (!written)
        return 0;
    redraw_without(made != nullptr ? nullptr : s);
    *key = k;
    return 1;
}

// The pop-up of a message list: the texts on a surface of their own and
// the prompt (message 300090) on the status row, until ENTER, CANCEL or 274.
int wm_show_msg_list(arb* list, uint32_t rows, std::size_t width, uint16_t* key) {
    if (!wm.started || wm.root == nullptr)
        fatal(__LINE__, "la_show_msg - wm_create_srf");
    width = std::clamp<std::size_t>(width, 1, static_cast<std::size_t>(tcols()));
    srf_def sd;
    sd.rows = static_cast<int32_t>(rows);
    sd.cols = static_cast<int32_t>(width);
    if (!wm_create_srf(&sd, com->sess_scope))
        fatal(__LINE__, "la_show_msg - wm_create_srf");
    wm_wnd_def d;
    d.row = 1;
    d.col = 1;
    d.rows = static_cast<int32_t>(rows);
    d.cols = static_cast<int32_t>(width);
    if (!wm_attach(&d, sd.srf, com->sess_scope))
        fatal(__LINE__, "la_show_msg - wm_attach failed");
    std::vector<uint8_t> text(rows * width, ' ');
    std::vector<uint8_t> rec(std::max<std::size_t>(list->rec_len, msg_work_rec::text));
    uint8_t* saved = list->rec;
    list->rec = rec.data();
    list->key_no = 0;
    list->flags = AF_FIRST;
    if (fm_start(list) != 1) {
        list->rec = saved;
        checkstat(list->status, "la_show_msg - msg start", MODULE, __LINE__);
        return 0;
    }
    for (uint32_t r = 0; r < rows; ++r) {
        list->flags = 0;
        list->data_len = 0;
        if (fm_rdnxt(list) != 1)
            break;
        const std::size_t n = std::min<std::size_t>(get_u16(rec.data(), msg_work_rec::text_len), width);
        std::memcpy(text.data() + r * width, rec.data() + msg_work_rec::text, std::min(n, rec.size() - msg_work_rec::text));
    }
    list->rec = saved;
    if (!wm_write_reg(d.wnd, text.data(), nullptr, nullptr))
        fatal(__LINE__, "la_show_msg - wm_write_reg");
    const std::string prompt = xlate(300090);
    if (prompt.empty())
        fatal(__LINE__, "la_show_msg - la_xlate failed");
    wm_wnd_def pd;
    pd.row = 3;
    pd.col = 1;
    pd.rows = 1;
    pd.cols = tcols();
    if (!wm_attach(&pd, wm.root, com->sess_scope))
        fatal(__LINE__, "la_show_msg - wm_attach failed");
    std::vector<uint8_t> line(static_cast<std::size_t>(tcols()), ' ');
    centre(line, tcols(), 1, prompt);
    wm_write_reg(pd.wnd, line.data(), nullptr, nullptr);
    const uint16_t k = show_until(sd.srf, {304, 278, 274});
    wm_destroy_srf(sd.srf);
    wm_detach(pd.wnd, 1);
    if (key != nullptr)
        *key = k != 0 ? k : 278;
    return 1;
}

// The small message box: the message and the lock holder in a window of
// five rows, until ENTER or CANCEL; 1 for CANCEL.
int wm_mini_box(const std::string& msg, const std::string& holder) {
    srf_def sd;
    if (!wm_create_srf(&sd, com->subproc_scope))
        fatal(__LINE__, "mini_scr() - unable to create surface");
    const int cols = std::max<int>(static_cast<int>(msg.size()) + 6, 15);
    wm_wnd_def d;
    d.rows = 5;
    d.cols = std::min(cols, tcols());
    d.row = std::max((trows() - 2) / 2 - 3, 1);
    d.col = std::max((tcols() - d.cols) / 2, 1);
    if (!wm_attach(&d, sd.srf, com->subproc_scope))
        fatal(__LINE__, "mini_scr() - unable to attach window");
    std::vector<uint8_t> text(static_cast<std::size_t>(5 * d.cols), ' ');
    centre(text, d.cols, 2, msg);
    centre(text, d.cols, 4, holder.substr(0, 15));
    if (!wm_write_reg(d.wnd, text.data(), nullptr, nullptr))
        fatal(__LINE__, "mini_scr() - unable to write region");
    const uint16_t k = show_until(sd.srf, {278, 304});
    wm_detach(d.wnd, 1);
    wm_destroy_srf(sd.srf);
    return k == 278 ? 1 : 0;
}

void (*wm_line_msg_hook)(const std::string& text) = nullptr;

// A one-line message centred on the status row (the loader's messages);
// an empty text takes it away.
void wm_line_msg(const std::string& text) {
    if (line_wnd != nullptr) {
        wm_clear_stat(line_wnd);
        line_wnd = nullptr;
    }
    if (!text.empty()) {
        line_wnd = wm_add_stat(text.data(), text.size());
        if (line_wnd != nullptr && wm_line_msg_hook != nullptr)
            wm_line_msg_hook(text);
    }
}
