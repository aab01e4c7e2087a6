// The window manager: start-up with the key maps, the status line and the
// message line; surfaces; the per-level clean-up; shut-down, suspend and
// resume; the debug dumps.
//
// Every terminal operation goes to the curses terminal manager here.  A
// session that belongs to a remote graphical client is refused at start-up
// with 200780 until the engine side of the client protocol exists.
//
// Outside a show, wm_paint_root rebuilds the screen from the surfaces last
// shown and redraws it: at start-up and when a long operation's status
// text on the last row changes.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/brf.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/dictrd.h"
#include "foundation/handles.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "present/wm.h"
#include "values/cv.h"

// Keeps surfaces and windows in lists ordered by scope level and brings the terminal session up
// and down around them. wm_create_srf and wm_attach add to the lists, wm_detach takes a window off
// its surface, and wm_close_scope walks both lists from the end to destroy what belongs to a level
// or a deeper one. wm_init opens the terminal, loads the key maps, fills the root surface with the
// status and message windows, and only then sets the hooks and paints; wm_finish ends the terminal
// session. They all share wm, together with the pool, work files and buffers of the unnamed
// namespace.
wm_state wm;

namespace {

const char* const MODULE = "WM1.C";

mm_pool* wm_pool = nullptr;
uint32_t wm_pool_epoch = 0;  // the memory layer's start the pool belongs to
arb* trect_fi = nullptr;
arb* keymap_fi = nullptr;
arb* stat_items = nullptr;
arb* stat_chrs = nullptr;
arb* msg_list = nullptr;       // the message work file of the shows
char* msg_buf = nullptr;       // 8-byte head, then the message line's text
len_buf more_text;             // the indicator of further messages
tm_chr* chr_list = nullptr;    // one attribute run per terminal column
uint8_t date_itm[itm_def_rec::size];  // the date item's definition, for the clock
// A map's handle in its "KM" record is its index here plus one, so entries may be appended but not
// moved or removed while those records exist.
std::vector<tm_keymap*> handles;      // the key maps named by the "KM" records
// Holds only the latest failure and is not cleared by a later success, so it means something only
// right after create_work_file has returned null.
uint32_t create_status = 0;  // status of the last failed work-file creation
FILE* log_stream = nullptr;
wm_itm_def stat_date;             // the status line's date item, for the clock
int stat_date_col = 0;            // 0: the line has no clock
// Points at the static eight bytes in build_status_line, day number first and time second;
// wm_refresh_clock overwrites them in place.
uint8_t* stat_date_value = nullptr;
// The text of more_text without its trailing blanks, which is what wm_more_text hands out.
std::string more_str;
// A bit mask of the categories that wm_dbg_log lets through: with 3, category 2 passes (2 & 3 = 2)
// and category 4 is dropped (4 & 3 = 0).
uint32_t log_mask = 3;

// Without a terminal block (the window manager never started) the sizes
// are those of the detached terminal.
int term_rows() { return wm.trm.size[0][0] != 0 ? wm.trm.size[0][0] : 24; }
int term_cols() { return wm.trm.size[0][1] != 0 ? wm.trm.size[0][1] : 80; }

// Surfaces and windows are data: a run that never started the window
// manager (a tool, a unit test) still gets them, in a pool of the session
// made by the first one.  A new start of the memory layer released the
// pool and every block the lists held, so they start empty again.
bool pool_live() { return wm_pool != nullptr && wm_pool_epoch == mm_epoch(); }
void own_pool() {
    if (pool_live())
        return;
    // The whole state is replaced without freeing anything, because the blocks that the old
    // pointers name went with the former memory layer; freeing them here would touch memory that
    // is no longer theirs.
    wm = wm_state{};
    std::memset(wm.cur_map_name, ' ', sizeof wm.cur_map_name);
    wm_pool = mm_create_pool(" WM        ", com->sess_scope);
    wm_pool_epoch = mm_epoch();
}

bool detached() { return com->detached != 0; }

// An in-memory work file of the window manager: application " WM", version
// "00", database " " + kind and a blank file name, for which the file
// manager makes a name of its own, so that the files of two surfaces or
// windows never share an identity.
arb* create_work_file(const char* kind, uint16_t rec_len, kdb* keys, uint8_t key_count, uint32_t scope) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_MEMORY, rec_len, 0, keys, key_count);
    // The organisation is changed after INIT_FDB has filled the block, and only for a file without
    // keys, such as the status line's item and characteristic files.
    if (keys == nullptr)
        f.org = FDB_ORG_SEQUENTIAL;
    const char db[4] = {' ', kind[0], kind[1], 0};
    INIT_FILE_ID(&f, db, " WM", "00", "        ", 1);
    f.scope = scope;
    // A create that reports success but leaves no request block counts as a failure too, so
    // callers need to test the returned pointer and nothing else.
    if (FM_CREATE(&f, scope, 10, OF_TEMP | OF_KEEP_OPEN | OF_OPTIONAL, 15, 15) != 1 || f.req == nullptr) {
        create_status = f.status;
        return nullptr;
    }
    return f.req;
}

// Points the block at the caller's record for one write, with the flags and data length of the
// previous call cleared. The result of fm_write is passed back unjudged: hand_over ignores a
// failure, while the status-line and surface code report it through checkstat.
int write_rec(arb* a, uint8_t* rec) {
    a->rec = rec;
    a->flags = 0;
    a->data_len = 0;
    return fm_write(a);
}

// ---------------------------------------------------------------------------
// Lists.
// ---------------------------------------------------------------------------

void link_srf(TSRF* s) {
    // Inserts by ascending scope, searching from the end, so a surface goes behind those of equal
    // scope: with scopes 1, 3, 3, 5 a new 3 lands between the second 3 and the 5. wm_close_scope
    // depends on this order, as it stops at the first lower scope it meets. If no scope is low
    // enough, after stays null and the surface becomes the first.
    TSRF* after = nullptr;
    for (TSRF* p = wm.srf_last; p != nullptr; p = p->prev)
        if (p->scope <= s->scope) {
            after = p;
            break;
        }
    s->prev = after;
    s->next = after != nullptr ? after->next : wm.srf_first;
    if (s->next != nullptr)
        s->next->prev = s;
    else
        wm.srf_last = s;
    if (after != nullptr)
        after->next = s;
    else
        wm.srf_first = s;
}

// Each conditional picks the pointer that has to change, either the neighbour's link or the list's
// end, so the first, the last and a sole surface need no separate cases.
void unlink_srf(TSRF* s) {
    (s->prev != nullptr ? s->prev->next : wm.srf_first) = s->next;
    (s->next != nullptr ? s->next->prev : wm.srf_last) = s->prev;
    s->prev = s->next = nullptr;
}

// Keeps the same ascending order as link_srf, but over the chain of all windows, whether or not
// they are on a surface; the windows of one surface are chained separately through srf_prev and
// srf_next.
void link_scope(TWND* w) {
    TWND* after = nullptr;
    for (TWND* p = wm.wnd_last; p != nullptr; p = p->scope_prev)
        if (p->scope <= w->scope) {
            after = p;
            break;
        }
    w->scope_prev = after;
    w->scope_next = after != nullptr ? after->scope_next : wm.wnd_first;
    if (w->scope_next != nullptr)
        w->scope_next->scope_prev = w;
    else
        wm.wnd_last = w;
    if (after != nullptr)
        after->scope_next = w;
    else
        wm.wnd_first = w;
}

// Takes the window out of the scope chain only. Its surface link must be gone already, since
// free_window releases the block soon after this call.
void unlink_scope(TWND* w) {
    (w->scope_prev != nullptr ? w->scope_prev->scope_next : wm.wnd_first) = w->scope_next;
    (w->scope_next != nullptr ? w->scope_next->scope_prev : wm.wnd_last) = w->scope_prev;
    w->scope_prev = w->scope_next = nullptr;
}

void unlink_from_srf(TWND* w) {
    // A window in limbo has no surface, so the call does nothing for it and wm_detach can be used
    // on such a window as well.
    TSRF* s = w->srf;
    if (s == nullptr)
        return;
    (w->srf_prev != nullptr ? w->srf_prev->srf_next : s->wnd_first) = w->srf_next;
    (w->srf_next != nullptr ? w->srf_next->srf_prev : s->wnd_last) = w->srf_prev;
    w->srf_prev = w->srf_next = nullptr;
    --s->wnd_cnt;
    // Marks the surface as changed when it loses a window, just as wm_attach does when it gains
    // one.
    s->changed = 1;
    w->srf = nullptr;
}

// Closes a work file and deletes it. The pointer is taken by reference and cleared even after a
// failed close was reported, so a second call on the same field does nothing.
void close_scratch(arb*& a, const char* text) {
    if (a == nullptr)
        return;
    if (!FM_CLOSE(a, AF_DELETE_ON_CLOSE))
        checkstat(a->status, text, MODULE, __LINE__);
    a = nullptr;
}

// Frees a window whose surface link is already gone.
void free_window(TWND* w, const char* text) {
    close_scratch(w->items, text);
    // chrs2 is detached before chrs is closed with deletion, the same order in which
    // wm_destroy_srf treats rects2 and rects.
    if (w->chrs2 != nullptr) {
        fm_detach(w->chrs2);
        w->chrs2 = nullptr;
    }
    close_scratch(w->chrs, text);
    close_scratch(w->wdgts, text);
    if (w->data != nullptr) {
        // The items are separate heap objects that the vector holds by plain pointer, so each one
        // is deleted before the container; deleting data alone would leave them allocated.
        for (wm_item* it : w->data->items)
            delete it;
        delete w->data;
        w->data = nullptr;
    }
    if (w->pool != nullptr)
        mm_del_pool(w->pool);
    w->pool = nullptr;
    if (w->cols_tbl != nullptr)
        mm_free(w->cols_tbl);
    w->cols_tbl = nullptr;
    unlink_scope(w);
    // The state's own pointers to special windows are cleared here, so that wm_refresh_clock and
    // wm_show_stat, which test them for null, never work on a freed block.
    if (wm.status_wnd == w)
        wm.status_wnd = nullptr;
    if (wm.msg_wnd == w)
        wm.msg_wnd = nullptr;
    if (wm.stat_wnd == w)
        wm.stat_wnd = nullptr;
    wm_wnd_forget(w);
    // The window block goes last, since the steps above still read it; a caller that walks a list
    // must fetch the neighbour before calling.
    mm_free(w);
}

// ---------------------------------------------------------------------------
// Key maps.
// ---------------------------------------------------------------------------

// Hands one gathered map to the terminal layer and records it.
void hand_over(const char* name, std::vector<uint16_t>& rows) {
    // A map with no key rows is not defined at all, which also means that a "DATA ENTRY" map
    // without keys does not become the default.
    if (rows.empty())
        return;
    // One full row of 0xFFFF closes the table. The rows carry no count, so this is the only end
    // mark passed to tm_def_keymap.
    for (std::size_t i = 0; i < KM_ROW; ++i)
        rows.push_back(0xFFFF);
    tm_keymap* m = tm_def_keymap(name, rows.data());
    // The vector belongs to wm_load_keymap and is emptied here, so that it can gather the next map
    // from the start.
    rows.clear();
    if (m == nullptr)
        return;
    // If the terminal layer answers with a map it gave before, its old place is used and the
    // handle stays the same; the list grows only for a new map.
    auto it = std::find(handles.begin(), handles.end(), m);
    if (it == handles.end()) {
        handles.push_back(m);
        it = handles.end() - 1;
    }
    // The name is ten characters, blank padded and without a closing zero, hence the explicit
    // length. The handle is one-based: the first map in the list gets 1, and 0 is never written.
    uint8_t rec[tkeymap_rec::size] = {};
    put_text(rec, tkeymap_rec::name, std::string(name, 10));
    put_u32(rec, tkeymap_rec::handle, static_cast<uint32_t>(it - handles.begin()) + 1);
    if (keymap_fi != nullptr)
        write_rec(keymap_fi, rec);  // a name loaded again keeps its first record
    // This exact ten-character name selects the map that the session starts with. As it is matched
    // on each load, a later "DATA ENTRY" from the terminal's or the user's maps takes the place of
    // the default one. wm_init refuses an attached session in which dflt_map is still null.
    if (std::memcmp(name, "DATA ENTRY", 10) == 0) {
        std::memcpy(wm.cur_map_name, name, 10);
        wm.cur_map = m;
        wm.dflt_map = m;
    }
}

bool open_keymap_file(bool dflt, fdb* f, fdb_keys* k) {
    if (dflt)
        INIT_DDFLTMAP_FDB(f, k);
    else
        INIT_DKEYMAP_FDB(f, k);
    // On failure the caller finds the reason in f->status, and there is no request block to close.
    return FM_OPEN(f, com->sess_scope, OF_NO_SYSDIR, 1, 15) == 1 && f->req != nullptr;
}

// Reads the records of a key-map file in key order from the key that the
// record buffer begins with (from the first record with AF_FIRST), handing
// each to each() while it answers true.
template <typename F>
void each_keymap_rec(arb* a, std::vector<uint8_t>& rec, uint32_t start_flags, F each) {
    // The buffer serves twice: its first bytes are the key to start at, and every read then
    // overwrites it with a record. each() therefore has to copy what it wants to keep beyond one
    // record.
    PROTO_FULL(a, 0, rec.data());
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->flags = start_flags;
    if (!fm_start(a))
        return;
    for (;;) {
        // The block keeps its flags between calls, so AF_FIRST from the start is cleared before
        // each read.
        a->flags = 0;
        a->data_len = 0;
        if (!fm_rdnxt(a) || !each())
            return;
    }
}

// The text of a start refused for want of a key map: the terminal type and
// the key-map names that the installation has maps for.
std::string no_keymap_text;

void add_map_names(bool dflt, std::vector<std::string>& names) {
    fdb f;
    fdb_keys k;
    if (!open_keymap_file(dflt, &f, &k))
        return;
    std::vector<uint8_t> rec(keymap_rec::size, 0);
    each_keymap_rec(f.req, rec, AF_FIRST, [&]() {
        std::string n(reinterpret_cast<const char*>(rec.data() + keymap_rec::terminal.off), keymap_rec::terminal.len);
        // For a name of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole string is erased and the empty name is skipped by the next test.
        n.erase(n.find_last_not_of(' ') + 1);
        // One terminal has a record for each part of its maps, so the same name turns up many
        // times; the search keeps one copy. The two calls from note_no_keymap share the list, so
        // names found in both files also appear once.
        if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end())
            names.push_back(n);
        return true;
    });
    FM_CLOSE(f.req, 0);
}

void note_no_keymap() {
    std::vector<std::string> names;
    add_map_names(true, names);
    add_map_names(false, names);
    std::sort(names.begin(), names.end());
    const char* term = std::getenv("TERM");
    std::string map(com->keymap_name, sizeof com->keymap_name);
    map.erase(map.find_last_not_of(' ') + 1);
    no_keymap_text = "Can't find a keymap for this terminal/user\n\tterminal type: ";
    no_keymap_text += term != nullptr ? term : "(TERM is not set)";
    // The null test comes first because map cannot be compared with a null pointer. The key map
    // name is added only when it says something new: for a TERM of xterm-256color and a name cut
    // to xterm-256c both are shown, for xterm just the terminal type.
    if (term == nullptr || map != term)
        no_keymap_text += " (key map name " + map + ")";
    no_keymap_text += "\n\tkey maps are there for: ";
    for (std::size_t i = 0; i < names.size(); ++i)
        no_keymap_text += (i == 0 ? "" : ", ") + names[i];
    if (names.empty())
        no_keymap_text += "no terminal type";
    no_keymap_text += "\n\t(a key map is named by the first ten characters of the terminal type)";
}

// ---------------------------------------------------------------------------
// The status line.
// ---------------------------------------------------------------------------

std::size_t trimmed(const char* text, std::size_t width) { return ut_buflen(text, width); }

// The display width of the date mask and the compiled block of the date
// item, or 0 when the mask does not compile.
int date_block(cnv_blk* b, uint8_t* value) {
    sitm s;
    s.type = ET_DATE_DAYS;
    s.len = 8;
    std::memcpy(s.elem_mask, com->date_mask, sizeof s.elem_mask);
    std::memcpy(s.disp_mask, com->date_mask, sizeof s.disp_mask);
    s.hi = 8;
    s.lo = 1;
    s.mask_from_elem = 0;
    // A mask that does not compile is no error for the status line: the zero width makes
    // build_status_line leave the date out.
    if (!cv_cmpl(b, &s, nullptr))
        return 0;
    // The block stores the address of the value, not its bytes, so changing those bytes and
    // converting again gives the new date.
    b->value = value;
    b->indirect = 0;
    b->source_mode = 0;
    return static_cast<int>(b->width);
}

// Writes a one-row item at a 1-based column. The conversion block is built in memory first and
// then stored in its record form by cnv_store, because the file holds the packed layout and not
// the structure.
void put_item_def(uint8_t* rec, int col, int len, const char* value, uint8_t type) {
    std::memset(rec, 0, itm_def_rec::size);
    put_u32(rec, itm_def_rec::top, 1);
    put_u32(rec, itm_def_rec::left, static_cast<uint32_t>(col));
    cnv_blk b{};
    b.type = type;
    b.int_len = static_cast<uint16_t>(len);
    b.rows = 1;
    b.width = static_cast<uint32_t>(len);
    b.value = reinterpret_cast<uint8_t*>(const_cast<char*>(value));
    uint8_t cnv[cnv_rec::size];
    cnv_store(b, cnv);
    std::memcpy(rec + itm_def_rec::cnv, cnv, cnv_rec::size);
    rec[itm_def_rec::convert] = 1;
}

void add_stat_item(int col, int len, const char* value, uint8_t type) {
    uint8_t rec[itm_def_rec::size];
    put_item_def(rec, col, len, value, type);
    if (!write_rec(stat_items, rec))
        checkstat(stat_items->status, "wm - write", MODULE, __LINE__);
    if (type == ET_DATE_DAYS)
        std::memcpy(date_itm, rec, sizeof date_itm);
}

// The item row and column repeat the rectangle's own top and left, which ties the characteristic
// to the item that add_stat_item wrote at the same place.
void wm_add_stat_chr(int col, int len) {
    uint8_t rec[chr_def_rec::size] = {};
    put_u32(rec, chr_def_rec::top, 1);
    put_u32(rec, chr_def_rec::left, static_cast<uint32_t>(col));
    put_u32(rec, chr_def_rec::rows, 1);
    put_u32(rec, chr_def_rec::cols, static_cast<uint32_t>(len));
    put_u32(rec, chr_def_rec::item_row, 1);
    put_u32(rec, chr_def_rec::item_col, static_cast<uint32_t>(col));
    if (!write_rec(stat_chrs, rec))
        checkstat(stat_chrs->status, "wm - write", MODULE, __LINE__);
}

// Copies text to a 1-based column and clips it at both edges. With 80 columns, three characters at
// column 79 fill indexes 78 and 79 and the third is dropped; positions left of column 1 are
// skipped while the rest is still copied.
void place(uint8_t* text, int cols, int col, const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && col - 1 + static_cast<int>(i) < cols; ++i)
        if (col - 1 + static_cast<int>(i) >= 0)
            text[col - 1 + static_cast<int>(i)] = static_cast<uint8_t>(s[i]);
}

void fatal_status(uint32_t status, const char* text);

// Builds the status line into the status window's region.
void build_status_line() {
    // Writes the same values in two forms: as records in stat_items and stat_chrs, and as a region
    // of the status window. Both work files and wm.status_wnd must exist before the call, so
    // wm_init creates them first.
    const int K = term_cols();
    const char* lbl[3] = {com->labels[LBL_DATABASE], com->labels[LBL_APPLICATION], com->labels[LBL_USER]};
    int L[3];
    for (int i = 0; i < 3; ++i)
        L[i] = static_cast<int>(trimmed(lbl[i], sizeof com->labels[0]));
    cnv_blk date{};
    static vorn_time now;
    os_vorn_time(&now);
    // Static because the date item and stat_date_value keep this address after the function has
    // returned.
    static uint8_t date_value[8];
    put_u32(date_value, 0, now.day);
    put_u32(date_value, 4, now.hund);
    const int W = date_block(&date, date_value);
    // The width of the date goes into the layout, so it has to be compiled first; a width of 0
    // simply leaves more room for the gaps.
    const wm_stat_layout lay = wm_stat_layout_for(K, L[0], L[1], L[2], W, wm.compact != 0);
    // A line too narrow for labels turns the whole session compact, which also makes
    // wm_refresh_clock return at once.
    if (lay.compact)
        wm.compact = 1;

    std::vector<uint8_t> text(static_cast<std::size_t>(K), ' ');
    if (!lay.compact)
        for (int i = 0; i < 3; ++i)
            place(text.data(), K, lay.label[i], lbl[i], static_cast<std::size_t>(L[i]));
    // The entries point straight at the session's fields instead of copying them. The lengths 3,
    // 3, 2 and 3 are the 11 value columns that the layout reserves.
    struct value {
        int col;
        const char* v;
        int len;
    } values[] = {{lay.db, com->cur_db, 3}, {lay.ap, com->cur_ap, 3}, {lay.ver, com->cur_ver, 2},
                  {lay.user, com->user_id, 3}};
    for (const value& v : values) {
        add_stat_item(v.col, v.len, v.v, ET_ALPHA);
        wm_add_stat_chr(v.col, v.len);
        place(text.data(), K, v.col, v.v, static_cast<std::size_t>(v.len));
    }
    // Both tests are needed: the layout may leave no place for a date, and the mask may have
    // failed to compile.
    if (lay.date > 0 && W > 0) {
        add_stat_item(lay.date, W, reinterpret_cast<const char*>(date_value), ET_DATE_DAYS);
        wm_add_stat_chr(lay.date, W);
        std::vector<char> shown(static_cast<std::size_t>(W) + 1, ' ');
        date.ext = shown.data();
        date.ext_len = static_cast<uint16_t>(W);
        date.stride = static_cast<uint32_t>(W);
        // If the conversion fails the date's columns stay blank, but its item still exists and can
        // be filled by a later clock update.
        if (cv_itoe(&date))
            place(text.data(), K, lay.date, shown.data(), static_cast<std::size_t>(W));
    }
    // The status window's region: the line's text with one item and one
    // characteristic per value; the date item keeps its block for the clock.
    std::vector<wm_itm_def> items;
    std::vector<wm_chr_def> chrs;
    // Builds an item and its characteristic together, so that they always share position and
    // length. A value with a compiled block, the date, takes that block over; the others get a
    // plain character type. The geometry is set afterwards and so holds for both kinds.
    auto item = [&](int col, int len, const cnv_blk* b, const char* v) {
        wm_itm_def d;
        d.top = 1;
        d.left = col;
        if (b != nullptr) {
            d.cnv = *b;
        } else {
            d.cnv.type = ET_ALPHA;
            d.cnv.int_len = static_cast<uint16_t>(len);
            d.cnv.value = reinterpret_cast<uint8_t*>(const_cast<char*>(v));
        }
        d.cnv.rows = 1;
        d.cnv.width = static_cast<uint32_t>(len);
        d.cnv.ext_len = static_cast<uint16_t>(len);
        d.cnv.stride = static_cast<uint32_t>(len);
        items.push_back(d);
        wm_chr_def c;
        c.top = 1;
        c.left = col;
        c.rows = 1;
        c.cols = len;
        c.item_row = 1;
        c.item_col = col;
        chrs.push_back(c);
    };
    for (const value& v : values)
        item(v.col, v.len, nullptr, v.v);
    // Cleared first, so that a line built without a date leaves the clock switched off.
    stat_date_col = 0;
    if (lay.date > 0 && W > 0) {
        item(lay.date, W, &date, nullptr);
        stat_date = items.back();
        stat_date_col = lay.date;
        stat_date_value = date_value;
    }
    if (wm.status_wnd == nullptr || !wm_write_reg(wm.status_wnd, text.data(), &items, &chrs))
        fatal_status(wm.status_wnd != nullptr ? wm.status_wnd->status : 0, "wm_init() - wm_write_reg");
}

void fatal_status(uint32_t status, const char* text) { checkstat(status, text, MODULE, __LINE__); }

}  // namespace

// ---------------------------------------------------------------------------
// Status-line layout.
// ---------------------------------------------------------------------------

wm_stat_layout wm_stat_layout_for(int K, int l1, int l2, int l3, int w, bool compact_flag) {
    wm_stat_layout lay;
    // The 15 is 11 columns of values plus 4 single blanks, three between a label and its value and
    // one between ap and ver. What is left is shared by three gaps. With K 80, labels of 8, 11 and
    // 4 and a date of 8, room is 80 - 46 = 34 and gap is 11.
    const int room = K - (l1 + l2 + l3 + w + 15);
    const int gap = room >= 0 ? room / 3 : 0;
    if (room < 0 || gap < 1) {
        lay.compact = true;
        // The compact line has values only. For K 80, g is 34: db takes columns 1 to 3, ap 38 to
        // 40, ver follows directly at 41, and user ends in the last column from 78 to 80.
        const int g = (K - 11) / 2;
        lay.db = 1;
        lay.ap = g + 4;
        lay.ver = g + 7;
        lay.user = K - 2;
        return lay;
    }
    // In the example of 80 columns this gives db 10, the second label 25, ap 37, ver 41, the third
    // label 54 and user 59. Any remainder of the division by three ends up as extra blanks
    // somewhere on the line.
    lay.label[0] = 1;
    lay.db = l1 + 2;
    lay.label[1] = lay.db + gap + 4;
    lay.ap = lay.db + l2 + gap + 5;
    lay.ver = lay.ap + 4;
    lay.label[2] = lay.ver + gap + 2;
    lay.user = lay.ver + l3 + gap + 3;
    // The flag removes just the date; labels and gaps stay as computed, with the date's width
    // still taken off the room. Without the flag the date ends in the last column: 80 - 8 + 1 =
    // 73, so columns 73 to 80.
    if (!compact_flag) {
        lay.date = K - w + 1;
        lay.date_width = w;
    }
    return lay;
}

// ---------------------------------------------------------------------------
// Surfaces and windows.
// ---------------------------------------------------------------------------

int wm_create_srf(srf_def* def, uint32_t scope) {
    // Creates an empty surface with its file of rectangles. A null definition ends in a trap,
    // whereas a work file that cannot be created gives 0 and leaves def->srf untouched.
    if (def == nullptr) {
        os_report(MODULE, __LINE__, "wm_create_srf - bad srf");
        os_jump(TRAP_ABORT);
    }
    own_pool();
    auto* s = static_cast<TSRF*>(mm_alloc(wm_pool, sizeof(TSRF)));
    mm_label(s, "%s", "TSRF");
    *s = TSRF{};
    // A size of zero asks for the default: the full width, and the terminal's rows less the three
    // that the root surface takes, so 21 of 24.
    s->rows = def->rows != 0 ? def->rows : term_rows() - 3;
    s->cols = def->cols != 0 ? def->cols : term_cols();
    s->scope = scope;
    s->changed = 1;

    sdb segs[7];
    kdb keys[3];
    // Key 0 finds rectangles by owner and position and admits no duplicates. The other two order
    // them by obscurer, one by the top left corner and one by the bottom right, and allow
    // duplicates.
    init_sdb_func(&segs[0], 1, srf_rect_rec::owner, 4, 8, '+');
    init_sdb_func(&segs[1], 2, srf_rect_rec::top, 4, 8, '+');
    init_sdb_func(&segs[2], 3, srf_rect_rec::left, 4, 8, '+');
    init_sdb_func(&segs[3], 4, srf_rect_rec::obscurer, 4, 8, '+');
    init_sdb_func(&segs[4], 5, srf_rect_rec::top, 4, 8, '+');
    init_sdb_func(&segs[5], 6, srf_rect_rec::left, 4, 8, '+');
    sdb segs2[3];
    init_sdb_func(&segs2[0], 4, srf_rect_rec::obscurer, 4, 8, '+');
    init_sdb_func(&segs2[1], 7, srf_rect_rec::bottom, 4, 8, '+');
    init_sdb_func(&segs2[2], 8, srf_rect_rec::right, 4, 8, '+');
    INIT_KDB(&keys[0], 0, '+', 0, &segs[0], 3);
    INIT_KDB(&keys[1], 1, '+', KF_DUPS, &segs[3], 3);
    INIT_KDB(&keys[2], 2, '+', KF_DUPS, &segs2[0], 3);
    s->rects = create_work_file("RE", srf_rect_rec::size, keys, 3, scope);
    if (s->rects == nullptr) {
        checkstat(create_status, "wm_attach() - create of rect file failed", MODULE, __LINE__);
        // The surface is not linked into the list yet, so freeing the block undoes everything done
        // so far.
        mm_free(s);
        return 0;
    }
    // A second request block on the same file; wm_destroy_srf has to detach it before it closes
    // and deletes the file through the first one.
    s->rects2 = FM_ATTACH(s->rects, nullptr, scope);
    // A surface starts with one rectangle that reaches from row 1, column 1 to the largest signed
    // 32-bit number both ways, with owner and obscurer zero, so it covers every possible position.
    uint8_t rec[srf_rect_rec::size] = {};
    put_u32(rec, srf_rect_rec::top, 1);
    put_u32(rec, srf_rect_rec::left, 1);
    put_u32(rec, srf_rect_rec::bottom, 0x7FFFFFFF);
    put_u32(rec, srf_rect_rec::right, 0x7FFFFFFF);
    put_u32(rec, srf_rect_rec::rows, 0x7FFFFFFF);
    put_u32(rec, srf_rect_rec::cols, 0x7FFFFFFF);
    rec[srf_rect_rec::new_vis] = 1;
    if (!write_rec(s->rects, rec))
        checkstat(s->rects->status, "wm_create_srf() - write", MODULE, __LINE__);
    link_srf(s);
    def->srf = s;
    return 1;
}

// The surfaces' handles live in a table of slots reused with a new
// generation (foundation/handles.h), so that a handle kept in an
// invocation record after its surface was destroyed names nothing.
namespace {
handle_table srf_handles;
}  // namespace

uint32_t wm_srf_handle(TSRF* s) { return s != nullptr ? srf_handles.handle_of(s, s->handle, "wm_srf_handle()") : 0; }

TSRF* wm_srf_of(uint32_t h) { return static_cast<TSRF*>(srf_handles.at(h)); }

int wm_destroy_srf(TSRF* s) {
    if (s == nullptr) {
        os_report(MODULE, __LINE__, "wm_destroy_srf - bad srf");
        os_jump(TRAP_ABORT);
    }
    // The handle is given up before anything is torn down, so that wm_srf_of cannot return a
    // surface that is half destroyed.
    srf_handles.forget(s, s->handle);
    // Each round removes the first window from the chain, which is what ends the loop. The
    // windows' rectangles are not released one by one as in wm_detach, because the whole rectangle
    // file is deleted below.
    while (s->wnd_first != nullptr) {
        TWND* w = s->wnd_first;
        unlink_from_srf(w);
        free_window(w, "wm_destroy_srf() - close with scratch");
    }
    // Every shared pointer to this surface is cleared before the block is freed; wm_paint_root
    // would otherwise hand a dead surface to upd_scr.
    if (wm.last_phys == s)
        wm.last_phys = nullptr;
    if (wm.last_log == s)
        wm.last_log = nullptr;
    if (wm.root == s)
        wm.root = nullptr;
    if (com->wm_surface == s)
        com->wm_surface = nullptr;
    if (s->rects2 != nullptr)
        fm_detach(s->rects2);
    s->rects2 = nullptr;
    close_scratch(s->rects, "wm_destroy_srf() - close with scratch");
    unlink_srf(s);
    mm_free(s);
    return 1;
}

// Creates a window, on a surface or, with a null srf, in limbo. A bad size is a caller's error and
// traps; a position that does not fit the surface sets def->status and gives 0. On success
// def->wnd holds the window, which lives until its scope is closed or it is destroyed.
int wm_attach(wm_wnd_def* def, TSRF* srf, uint32_t scope) {
    if (def == nullptr) {
        os_report(MODULE, __LINE__, "wm_attach() - bad wnd");
        os_jump(TRAP_ABORT);
    }
    if (def->rows < 1 || def->cols < 1) {
        os_report(MODULE, __LINE__, "wm_attach() - invalid window size");
        os_jump(TRAP_ABORT);
    }
    own_pool();
    const int st = def->scroll;
    // The number of regions that fit whole, at least one: 10 rows with regions of 3 give 3 down.
    // Only a scrolling window is divided, and a region size of 0 means one region over the full
    // extent.
    const int down = st != 0 && def->reg_rows != 0 ? std::max(def->rows / def->reg_rows, 1) : 1;
    const int across = st != 0 && def->reg_cols != 0 ? std::max(def->cols / def->reg_cols, 1) : 1;
    auto* w = static_cast<TWND*>(mm_alloc(wm_pool, sizeof(TWND)));
    mm_label(w, "%s", "TWND");
    *w = TWND{};
    w->cols_tbl = static_cast<int32_t*>(mm_alloc(wm_pool, sizeof(int32_t) * 4 * static_cast<std::size_t>(across)));
    mm_label(w->cols_tbl, "%s", "TWND columns");
    for (int i = 0; i < 4 * across; ++i)
        w->cols_tbl[i] = 1;
    w->def = *def;
    w->scope = scope;
    w->down = static_cast<uint16_t>(down);
    w->across = static_cast<uint16_t>(across);
    const int rows = def->rows, cols = def->cols;
    if (w->def.reg_rows == 0)
        w->def.reg_rows = rows;
    if (w->def.reg_cols == 0)
        w->def.reg_cols = cols;
    if (w->def.reg_rows < 1 || w->def.reg_cols < 1) {
        os_report(MODULE, __LINE__, "wm_attach() - invalid region size");
        os_jump(TRAP_ABORT);
    }
    const int srows = srf != nullptr ? srf->rows : term_rows();
    const int scols = srf != nullptr ? srf->cols : term_cols();
    int top = def->row, left = def->col;
    if (srf != nullptr) {
        if (!wm_place_pos(srows, scols, rows, cols, def->row, def->col, &top, &left)) {
            def->status = WM_ST_OFF_SURFACE;
            // At this point the window is in no list and has no pool, so the two blocks are all
            // there is to give back.
            mm_free(w->cols_tbl);
            mm_free(w);
            return 0;
        }
    } else {
        // In limbo: a position on the terminal, kept until the window is placed.
        if (top == 0)
            top = std::max((srows - rows) / 2 + 1, 1);
        else if (top < 0)
            top = srows + top;
        if (left == 0)
            left = std::max((scols - cols) / 2 + 1, 1);
        else if (left < 0)
            left = scols - cols + 1;
    }
    w->def.row = top;
    w->def.col = left;
    w->bottom = top + rows - 1;
    w->right = left + cols - 1;
    // A window that does not scroll is always one region of its own size, whatever region size the
    // definition asked for.
    if (st == 0) {
        w->across = w->down = 1;
        w->def.reg_rows = rows;
        w->def.reg_cols = cols;
        w->vis_rows = rows;
        w->vis_cols = cols;
        w->free_rows = static_cast<uint16_t>(rows);
    } else {
        w->free_rows = static_cast<uint16_t>(across * rows);
        // The region size is worked out again from the counts, so it can be larger than requested:
        // 80 columns with regions of 25 give 3 across, then 80 / 3 = 26 wide. The visible part is
        // 3 * 26 = 78 columns, and the remaining 2 belong to no region.
        w->def.reg_rows = rows / down;
        w->def.reg_cols = cols / across;
        w->vis_rows = down * w->def.reg_rows;
        w->vis_cols = across * w->def.reg_cols;
    }
    // Twelve bytes hold the name exactly: a blank, two letters, eight hex digits and the closing
    // zero. The digits are the low half of the window's address, which tells the pools apart.
    char pool_name[12];
    std::snprintf(pool_name, sizeof pool_name, " TW%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w) & 0xFFFFFFFFu));
    w->pool = mm_create_pool(pool_name, scope);
    // A window of one region starts with that region blank, so that it
    // shows (and can be addressed) before its first text is written.
    if (st == 0) {
        TREG* r = wm_new_reg(w, rows, cols);
        insert_reg(r);
    }
    // Linking waits until no step above can return with a failure, so the scope list never holds a
    // window that was given up.
    link_scope(w);
    if (srf != nullptr) {
        w->srf = srf;
        // The window is appended at the end of the surface's chain, and the conditional covers the
        // surface's first window.
        w->srf_prev = srf->wnd_last;
        (srf->wnd_last != nullptr ? srf->wnd_last->srf_next : srf->wnd_first) = w;
        srf->wnd_last = w;
        ++srf->wnd_cnt;
        srf->changed = 1;
        w->flags |= 0x01;
        make_rect(w);
        reset_wnd(w);
        w->flags &= static_cast<uint8_t>(~0x02);
    }
    def->wnd = w;
    return 1;
}

// Takes a window off its surface. With destroy zero it stays allocated and in the scope chain, so
// it is in limbo and wm_close_scope can still find it; otherwise w is freed and must not be used
// again.
int wm_detach(TWND* w, int destroy) {
    if (w == nullptr) {
        os_report(MODULE, __LINE__, "wm_detach() - bad reg");
        os_jump(TRAP_ABORT);
    }
    // Done while w->srf is still set, since unlink_from_srf clears it.
    wm_release_rect(w);
    unlink_from_srf(w);
    if (destroy)
        free_window(w, "wm_detach() - close with scratch");
    return 1;
}

void wm_close_scope(uint32_t level) {
    if (!pool_live())
        return;  // nothing was made since the memory layer started
    // Works back from the highest scope and stops at the first one below level: with scopes 1, 2,
    // 3, 3 and level 3, two windows go and the 2 ends the loop. The neighbour is read first
    // because wm_detach frees w.
    for (TWND* w = wm.wnd_last; w != nullptr;) {
        if (w->scope < level)
            break;
        TWND* prev = w->scope_prev;
        wm_detach(w, 1);
        w = prev;
    }
    // Surfaces follow the windows. wm_destroy_srf also frees any window still on the surface, even
    // one whose own scope is below level.
    for (TSRF* s = wm.srf_last; s != nullptr;) {
        if (s->scope < level)
            break;
        TSRF* prev = s->prev;
        wm_destroy_srf(s);
        s = prev;
    }
}

// ---------------------------------------------------------------------------
// Key maps.
// ---------------------------------------------------------------------------

void wm_load_keymap(arb* a, const char* prefix13) {
    // Loads all maps under a key of ten characters of terminal name and three of user. The buffer
    // begins with that prefix and is otherwise zero, so reading starts at the first record that
    // has it.
    std::vector<uint8_t> rec(keymap_rec::size, 0);
    std::memcpy(rec.data(), prefix13, 13);
    std::vector<uint16_t> rows;
    char name[10];
    bool have_name = false;
    each_keymap_rec(a, rec, 0, [&]() {
        // Records come in key order, so the first one with another prefix ends the search.
        if (std::memcmp(rec.data(), prefix13, 13) != 0)
            return false;
        const char* n = reinterpret_cast<const char*>(rec.data() + keymap_rec::map_name.off);
        // A change of name means that the gathered map is complete. While the name stays the same,
        // rows from several records add up to one map.
        if (have_name && std::memcmp(n, name, 10) != 0)
            hand_over(name, rows);
        std::memcpy(name, n, 10);
        have_name = true;
        for (std::size_t i = 0; i < keymap_rec::slots; ++i) {
            // Read as signed so that a negative code, such as 0xFFFF, marks the end of the used
            // slots in this record.
            const auto code = static_cast<int16_t>(get_u16(rec.data(), keymap_rec::codes + i * 2));
            if (code < 0)
                break;
            rows.push_back(static_cast<uint16_t>(code));
            // The sequences form a table of slots by seq_len in two-byte units: entry 1 of slot 2
            // lies (2 * seq_len + 1) * 2 bytes after the start. Each key thus adds its code
            // followed by KM_SEQ values.
            for (std::size_t j = 0; j < KM_SEQ; ++j)
                rows.push_back(get_u16(rec.data(), keymap_rec::seqs + (i * keymap_rec::seq_len + j) * 2));
        }
        return true;
    });
    // The last map has no following name to trigger its hand-over, so it is done here; if no
    // record matched, there is nothing to hand over.
    if (have_name)
        hand_over(name, rows);
}

// ---------------------------------------------------------------------------
// Start-up, shut-down, suspend and resume.
// ---------------------------------------------------------------------------

const char* wm_no_keymap_text() { return no_keymap_text.c_str(); }

// Brings the window manager up and returns 1, or 0 with *status set when the session is refused.
// Failures of its own windows and files are treated as internal errors and trap. The steps depend
// on each other: sizes are known only after the terminal is attached, and the windows need the
// root surface.
int wm_init(uint32_t* status, void*) {
    *status = 0;
    wm = wm_state{};
    std::memset(wm.cur_map_name, ' ', sizeof wm.cur_map_name);
    handles.clear();
    wm.compact = std::getenv("VORN_TST_DIR") != nullptr ? 1 : 0;
    wm_pool = mm_create_pool(" WM        ", com->sess_scope);
    wm_pool_epoch = mm_epoch();

    const uint8_t* sysparm = dict_read.dsysparm();
    // Without a system parameter record the flag is 0.
    const uint8_t full_repaint = sysparm != nullptr && sysparm[355] == '0' ? 1 : 0;
    // Checked before tm_init, so the terminal has not been touched and, unlike the refusals
    // further down, this one needs no wm_finish.
    if (com->client_fd != 0) {
        // The engine side of the remote client is not there to start.
        *status = WM_ST_NO_CLIENT;
        return 0;
    }
    tm_init(full_repaint);

    {
        sdb segs[2];
        kdb key;
        init_sdb_func(&segs[0], 1, trect_rec::scr_bottom, 4, 8, '+');
        init_sdb_func(&segs[1], 2, trect_rec::scr_right, 4, 8, '+');
        INIT_KDB(&key, 0, '+', 0, segs, 2);
        trect_fi = create_work_file("TR", trect_rec::size, &key, 1, com->sess_scope);
        if (trect_fi == nullptr)
            fatal_status(create_status, "wm_init() - create of trect file failed");
    }
    // From here term_rows and term_cols can give the real size; before it they fall back to 24 and
    // 80. Anything sized by the terminal therefore has to be created below this point.
    wm.trm = tm_trm_blk{};
    wm_trm_attach(&wm.trm);
    {
        sdb seg;
        kdb key;
        init_sdb_func(&seg, 1, tkeymap_rec::name.off, 10, 1, '+');
        INIT_KDB(&key, 0, '+', 0, &seg, 1);
        keymap_fi = create_work_file("KM", tkeymap_rec::size, &key, 1, com->sess_scope);
        if (keymap_fi == nullptr)
            fatal_status(create_status, "wm_init() - create of tkeymap file failed");
    }

    // The key maps of the terminal type: the installation's defaults, then
    // the terminal type's own and the user's own maps.
    char prefix[13];
    std::memcpy(prefix, com->keymap_name, 10);
    // Blanks in the user part select the maps that belong to no single user.
    std::memset(prefix + 10, ' ', 3);
    fdb f;
    fdb_keys k;
    // The file of default maps is required. The terminal is released before returning, and a
    // failed open that left status 0 is reported as not found, so that the caller does not read it
    // as success.
    if (!open_keymap_file(true, &f, &k)) {
        wm_finish();
        *status = f.status != 0 ? f.status : FM_ST_NOT_FOUND;
        return 0;
    }
    wm_load_keymap(f.req, prefix);
    FM_CLOSE(f.req, 0);
    // This file is optional. It is read twice, first for the terminal type in general and then for
    // the user, so that the more specific maps are defined later.
    if (open_keymap_file(false, &f, &k)) {
        wm_load_keymap(f.req, prefix);
        std::memcpy(prefix + 10, com->keymap_user, 3);
        wm_load_keymap(f.req, prefix);
        FM_CLOSE(f.req, 0);
    }
    // A detached session reads no keys and may start without a map. Any other needs "DATA ENTRY"
    // from at least one of the three loads.
    if (!detached() && wm.dflt_map == nullptr) {
        wm_finish();
        note_no_keymap();
        *status = WM_ST_NO_KEYMAP;
        return 0;
    }

    // Three rows: the status line, the message line, and the row on which wm_show_stat puts its
    // text.
    srf_def root;
    root.rows = 3;
    root.cols = term_cols();
    if (!wm_create_srf(&root, com->sess_scope)) {
        os_report(MODULE, __LINE__, "wm_init - wm_create_srf");
        os_jump(TRAP_ABORT);
    }
    wm.root = root.srf;

    stat_items = create_work_file("SI", itm_def_rec::size, nullptr, 0, com->sess_scope);
    stat_chrs = create_work_file("SC", chr_def_rec::size, nullptr, 0, com->sess_scope);
    if (stat_items == nullptr || stat_chrs == nullptr) {
        os_report(MODULE, __LINE__, "wm_init - create");
        os_jump(TRAP_ABORT);
    }

    wm_wnd_def sw;
    sw.row = 1;
    sw.col = 1;
    sw.rows = 1;
    sw.cols = term_cols();
    if (!wm_attach(&sw, wm.root, com->sess_scope)) {
        os_report(MODULE, __LINE__, "wm_init - wm_attach");
        os_jump(TRAP_ABORT);
    }
    // Set before build_status_line, which writes its region into this window and treats a null
    // pointer as an error.
    wm.status_wnd = sw.wnd;
    build_status_line();

    wm_wnd_def mw;
    mw.row = 2;
    mw.col = 1;
    mw.rows = 1;
    mw.cols = term_cols();
    if (!wm_attach(&mw, wm.root, com->sess_scope)) {
        os_report(MODULE, __LINE__, "wm_init - wm_attach");
        os_jump(TRAP_ABORT);
    }
    wm.msg_wnd = mw.wnd;
    msg_list = la_create_fi(static_cast<uint16_t>(term_cols()), com->sess_scope);
    const std::size_t cols = static_cast<std::size_t>(term_cols());
    msg_buf = static_cast<char*>(mm_alloc(wm_pool, 8 + cols));
    mm_label(msg_buf, "%s", "message line");
    // The head is a zero, the number 2 and the column count; the text starts at byte 8, is filled
    // with blanks and has no closing zero.
    put_u32(reinterpret_cast<uint8_t*>(msg_buf), 0, 0);
    put_u16(reinterpret_cast<uint8_t*>(msg_buf), 4, 2);
    put_u16(reinterpret_cast<uint8_t*>(msg_buf), 6, static_cast<uint16_t>(cols));
    std::memset(msg_buf + 8, ' ', cols);
    {
        // The message line: a blank region with one item over it, shown
        // with 0x10 (no message) under the change mask 0x50.
        if (!wm_write_reg(wm.msg_wnd, nullptr, nullptr, nullptr))
            fatal_status(wm.msg_wnd->status, "wm_init - wm_insert_itm failed");
        wm_itm_def d;
        d.top = 1;
        d.left = 1;
        d.cnv.type = ET_ALPHA;
        d.cnv.int_len = static_cast<uint16_t>(cols);
        d.cnv.rows = 1;
        d.cnv.width = static_cast<uint32_t>(cols);
        d.cnv.ext_len = static_cast<uint16_t>(cols);
        d.cnv.stride = static_cast<uint32_t>(cols);
        // The item points into the buffer behind the head, so the message text is changed in place
        // and not by replacing the item.
        d.cnv.value = reinterpret_cast<uint8_t*>(msg_buf + 8);
        // Selects the first region as the one the item is inserted into; wm_refresh_clock does the
        // same before its update.
        wm.msg_wnd->reg_no = 1;
        if (!wm_insert_itm(wm.msg_wnd, &d, 0x10, 0x50, 0)) {
            os_report(MODULE, __LINE__, "wm_init - wm_insert_itm failed");
            os_jump(TRAP_ABORT);
        }
    }

    {
        // Static because more_text keeps the address. Its length goes in as the size of the buffer
        // and is then set to the length of the text found. A missing text is reported but does not
        // stop the start.
        static char more[64];
        more_text.len = sizeof more;
        more_text.text = more;
        const uint16_t n = la_xlate(900, &more_text, nullptr);
        more_text.len = n;
        more_str.assign(more, n);
        while (!more_str.empty() && more_str.back() == ' ')
            more_str.pop_back();
        if (n == 0)
            os_report(MODULE, __LINE__, "wm_init - la_xlate failed");
    }

    chr_list = static_cast<tm_chr*>(mm_alloc(wm_pool, sizeof(tm_chr) * std::max<std::size_t>(cols, 1)));
    mm_label(chr_list, "%s", "tm_chr list");
    wm.pan_ok = 1;
    itm_screen_width = static_cast<uint32_t>(cols);
    // Must be set before the call of wm_paint_root below, which returns at once otherwise. The
    // hooks come this late because the windows behind them now exist.
    wm.started = 1;
    bt_stat_hook = wm_show_stat;
    tm_set_ed_query(wm_get_ed);
    os_err_window = wm_sys_err_window;
    la_show_msg_window = wm_show_msg_list;
    wm_paint_root();
    return 1;
}

const std::string& wm_more_text() { return more_str; }
arb* wm_msg_list() { return msg_list; }

void wm_refresh_clock() {
    if (wm.compact != 0 || stat_date_col == 0 || wm.status_wnd == nullptr || stat_date_value == nullptr)
        return;
    vorn_time now;
    os_vorn_time(&now);
    put_u32(stat_date_value, 0, now.day);
    put_u32(stat_date_value, 4, now.hund);
    // A copy is changed, so that the stored item stays as build_status_line left it. The convert
    // flag has the new bytes turned into text again.
    wm_itm_def d = stat_date;
    d.convert = 1;
    wm.status_wnd->reg_no = 1;
    if (!wm_upd_itm(wm.status_wnd, &d, 0, 0, 0)) {
        os_report(MODULE, __LINE__, "wm_show - wm_upd_itm");
        os_jump(TRAP_ABORT);
    }
}

void wm_trm_attach(tm_trm_blk* blk) { tm_trm_attach(blk); }

// Takes back the error and message windows before the terminal is closed, so that an error raised
// meanwhile is not sent to a screen that is going away. It may run before start-up is complete, as
// in the refusals of wm_init, and it does not free the pool, the surfaces or the work files.
void wm_finish() {
    os_err_window = nullptr;
    la_show_msg_window = nullptr;
    tm_finish(&wm.trm);
    wm.started = 0;
    bt_stat_hook = nullptr;
    itm_screen_width = ITM_DEFAULT_WIDTH;
}

void wm_suspend() {
    if (wm.started)
        tm_suspend();
}

void wm_resume() {
    if (wm.started)
        tm_resume();
}

// ---------------------------------------------------------------------------
// The root surface on the terminal.
// ---------------------------------------------------------------------------

namespace {

// The redraw travels as a request through the input call of the terminal layer, and its result is
// not used.
void redraw() {
    tm_req req;
    req.trm = &wm.trm;
    req.req = TR_REDRAW;
    tm_get_input(&req);
}

}  // namespace

void wm_paint_root() {
    if (!wm.started || detached() || wm.root == nullptr)
        return;
    // The screen rebuilt from the surfaces last shown, then shown.
    wm_show_blk b;
    // Either pointer can be null, before the first show or after wm_destroy_srf has cleared it.
    b.phys = wm.last_phys;
    b.log = wm.last_log;
    upd_scr(&b);
    redraw();
}

// Shows a status text on row 3 of the root surface, or removes it when text is null. It returns 0
// only if there is no screen to show it on; a window that cannot be attached just leaves the row
// without text.
int wm_show_stat(const char* text) {
    if (!wm.started || detached() || wm.root == nullptr)
        return 0;
    const int K = term_cols();
    // The old line goes first in every case, so there is never more than one such window.
    if (wm.stat_wnd != nullptr) {
        wm_detach(wm.stat_wnd, 1);
        wm.stat_wnd = nullptr;
    }
    if (text != nullptr) {
        std::vector<uint8_t> line(static_cast<std::size_t>(K), ' ');
        std::string t = text;
        // A long path keeps its first slash and its last component.
        if (static_cast<int>(t.size()) > K - 1) {
            const std::size_t first = t.find('/'), last = t.rfind('/');
            // Needs two different slashes: "Reading /usr/lib/x/y.dat", if it were too long, would
            // become "Reading /.../y.dat". A text with one slash or none stays whole here and is
            // cut at the terminal's width by the copy below.
            if (first != std::string::npos && last > first)
                t = t.substr(0, first + 1) + "..." + t.substr(last);
        }
        std::memcpy(line.data(), t.data(), std::min<std::size_t>(t.size(), line.size()));
        wm_wnd_def d;
        d.row = 3;
        d.col = 1;
        d.rows = 1;
        d.cols = K;
        if (wm_attach(&d, wm.root, com->sess_scope)) {
            wm.stat_wnd = d.wnd;
            wm_write_reg(d.wnd, line.data(), nullptr, nullptr);
        }
    }
    // Repaints after a removal as well, so that the old text disappears from the screen.
    wm_paint_root();
    return 1;
}

// ---------------------------------------------------------------------------
// Debug output.
// ---------------------------------------------------------------------------

void wm_dbg_log(uint32_t category, const char* fmt, ...) {
    if (log_stream == nullptr || (category & log_mask) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(log_stream, fmt, ap);
    va_end(ap);
    std::fflush(log_stream);
}

namespace {

// Cuts an address to its low 32 bits so that it fits the eight-digit columns of the dumps; on a
// 64-bit system it identifies a block in the output but cannot be turned back into a pointer.
unsigned ptr32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu); }

void dbg_wnd_line(FILE* f, const TWND* w) {
    std::fprintf(f, "    %08X   (%4d,%4d)   (%4d,%4d)  %7d  %7d  %8d\n", ptr32(w), w->def.row, w->def.col, w->bottom,
                 w->right, w->reg_cnt, w->cur_reg, w->lst_stat);
}

void wm_dbg_wnd(const TWND* w, FILE* f) {
    std::fprintf(f, "Regions, Items and Characteristics for a Window:\n\n");
    dbg_wnd_line(f, w);
    std::fprintf(f, "    TREG         SIZE       ROW  ACROSS   VIS\n");
    for (const TREG* r = w->reg_first; r != nullptr; r = r->next)
        std::fprintf(f, "    %08X   (%4d,%4d)  %4d  %6d  %4d\n", ptr32(r), r->rows, r->cols, r->row, r->across,
                     r->vis_rows);
    std::fprintf(f, "    TITM      TREG       TOP-LEFT     BOT-RIGHT\n");
    if (w->data != nullptr)
        for (const wm_item* it : w->data->items)
            std::fprintf(f, "    %08X  %08X   (%4d,%4d)   (%4d,%4d)\n", ptr32(it), ptr32(it->reg), it->top, it->left,
                         it->bottom, it->right);
    std::fprintf(f, "    TCHR      TREG       TOP-LEFT    LENGTH  MASK\n");
    if (w->data != nullptr)
        for (const wm_run& c : w->data->runs)
            std::fprintf(f, "    %08X  %08X   (%4d,%4d)  %6d  %08X\n", ptr32(&c), ptr32(c.reg), c.row, c.first,
                         c.last - c.first + 1, c.mask);
}

}  // namespace

// Follows the scope chain, so windows in limbo are listed too, in ascending order of scope.
void wm_dbg_twnd() {
    for (const TWND* w = wm.wnd_first; w != nullptr; w = w->scope_next)
        std::printf("twnd: 0x%08X - scope: %04d\n", ptr32(w), w->scope);
}

void wm_dbg_srf_log() {
    // Created for the engine's user alone, and never through a link.
    const int fd = ::open("/tmp/twnd.log", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // From here the stream owns the descriptor and fclose closes both. Only when no stream could
    // be made does the descriptor have to be closed by itself.
    FILE* f = fdopen(fd, "a");
    if (f == nullptr) {
        ::close(fd);
        return;
    }
    std::fprintf(f, "Surfaces and Their Windows: XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n");
    std::fprintf(f, "TSRF      TWND_CNT   SRF_SIZE     POSITION     ORIGIN      SCOPE\n");
    for (const TSRF* s = wm.srf_first; s != nullptr; s = s->next) {
        std::fprintf(f, "%08X  %8u   (%4d,%4d)  (%4d,%4d)  (%4d,%4d)  %5u\n", ptr32(s), s->wnd_cnt, s->rows, s->cols,
                     s->pos_row, s->pos_col, s->origin_row, s->origin_col, s->scope);
        std::fprintf(f, "    TWND       TOP-LEFT     BOT-RIGHT  REG_CNT  CUR_REG  LST_STAT\n");
        for (const TWND* w = s->wnd_first; w != nullptr; w = w->srf_next)
            dbg_wnd_line(f, w);
        // A second pass over the same windows, so that the summary lines stand together as one
        // table before the details of each window.
        for (const TWND* w = s->wnd_first; w != nullptr; w = w->srf_next)
            wm_dbg_wnd(w, f);
    }
    std::fclose(f);
}

// Goes through the scope chain, because a window without a surface is in no surface's own chain.
void wm_dbg_limbo() {
    std::printf("Windows In Limbo:\n\n");
    for (const TWND* w = wm.wnd_first; w != nullptr; w = w->scope_next)
        if (w->srf == nullptr)
            dbg_wnd_line(stdout, w);
}

void wm_dbg_srf_rect(TSRF* s) {
    std::printf("Surfaces and Rectangles:\n\n");
    if (s == nullptr || s->rects == nullptr)
        return;
    std::printf("%08X  (%4d,%4d)\n", ptr32(s), s->rows, s->cols);
    std::printf("    OWN        TOP-LEFT         BOTTOM-RIGHT        OBS       NEW_VIS\n");
    uint8_t rec[srf_rect_rec::size];
    // Reads through the surface's own block and so changes its key number, flags and position;
    // code that is in the middle of reading rects must not call this.
    arb* a = s->rects;
    a->rec = rec;
    // Key 0 lists the rectangles by owner, then top, then left, which keeps those of one window
    // together.
    a->key_no = 0;
    a->flags = AF_FIRST;
    if (!fm_start(a))
        return;
    for (;;) {
        a->flags = 0;
        if (!fm_rdnxt(a))
            break;
        std::printf("    %08X   (%4d,%4d)   (%4d,%4d)   %08X   %d\n", get_u32(rec, srf_rect_rec::owner),
                    static_cast<int>(get_u32(rec, srf_rect_rec::top)), static_cast<int>(get_u32(rec, srf_rect_rec::left)),
                    static_cast<int>(get_u32(rec, srf_rect_rec::bottom)),
                    static_cast<int>(get_u32(rec, srf_rect_rec::right)), get_u32(rec, srf_rect_rec::obscurer),
                    rec[srf_rect_rec::new_vis]);
    }
}

arb* wm_trect_file() { return trect_fi; }

void wm_dbg_trect() {
    std::printf("Merged Rectangles:\n\n");
    std::printf("POS TYPE  OWN WND    TOP-LEFT     BOT-RIGHT   NEW_VIS\n");
    if (trect_fi == nullptr)
        return;
    uint8_t rec[trect_rec::size];
    trect_fi->rec = rec;
    // The file's only key orders by bottom edge and then right edge on the screen, and the printed
    // position counts along that order.
    trect_fi->key_no = 0;
    trect_fi->flags = AF_FIRST;
    if (!fm_start(trect_fi))
        return;
    for (int n = 1;; ++n) {
        trect_fi->flags = 0;
        if (!fm_rdnxt(trect_fi))
            break;
        // Owner and new_vis are read with the offsets of srf_rect_rec, so a merged record has to
        // carry these fields at the same places as a surface's rectangle record.
        std::printf("%3d %4d  %08X   (%4d,%4d)   (%4d,%4d)   %d\n", n, rec[trect_rec::kind],
                    get_u32(rec, srf_rect_rec::owner), static_cast<int>(get_u32(rec, trect_rec::scr_top)),
                    static_cast<int>(get_u32(rec, trect_rec::scr_left)),
                    static_cast<int>(get_u32(rec, trect_rec::scr_bottom)),
                    static_cast<int>(get_u32(rec, trect_rec::scr_right)), rec[srf_rect_rec::new_vis]);
    }
}
