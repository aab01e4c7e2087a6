// Presentation: window manager, terminal layers and the network message layer.
//
// The window manager keeps what a process shows as its own data: surfaces
// (one per process level that shows something), windows placed on them,
// regions (the repetitions of a window's image, each with its own text),
// and the items, characteristics and widgets of each region in in-memory
// work files.  Surfaces, windows and regions are blocks of the window
// manager's pools and live only in memory, so they are ordinary structs;
// the records kept in work files have their byte layouts below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "present/tm.h"
#include "values/cv.h"

struct arb;
struct mm_pool;
struct TWND;
struct TREG;

int wm_init(uint32_t* status, void* client_start);
void wm_finish();
void wm_suspend();
void wm_resume();
void wm_close_scope(uint32_t level);
void wm_trm_attach(tm_trm_blk* blk);

int cli_main(int argc, char** argv);
// The keyboard definition utility (the k option): 1 when the user goes on
// into the engine; every other end leaves the process.  host_sock is the
// host's connection in the character client, 0 to write the KEYMAP file.
int vornkeys_main(int host_sock = 0);
void srv_recv_keymap();
int conn_to_host(const char* host, uint16_t port);
int tmnet_srv_ping();

constexpr uint32_t WM_ST_NO_KEYMAP = 300530;
// After wm_init ended with WM_ST_NO_KEYMAP: what to tell the user, the
// terminal type and the key-map names that have maps.
const char* wm_no_keymap_text();
constexpr uint32_t WM_ST_NO_CLIENT = 200780;  // the remote client's start failed

// ---------------------------------------------------------------------------
// Surfaces.
// ---------------------------------------------------------------------------

// Surface definition, filled by the caller of wm_create_srf.
struct srf_def {
    struct TSRF* srf = nullptr;  // output
    int32_t rows = 0;            // 0: the terminal's rows - 3
    int32_t cols = 0;            // 0: the terminal's columns
};

struct TSRF {
    int32_t rows = 0, cols = 0;
    int32_t pos_row = 0, pos_col = 0;        // cursor position last used on the surface
    int32_t origin_row = 0, origin_col = 0;  // shifts a logical surface under the screen
    arb* rects = nullptr;                    // the "RE" file
    arb* rects2 = nullptr;                   // a second handle on it
    uint8_t changed = 1;
    uint32_t scope = 0;
    uint32_t wnd_cnt = 0;  // TWND_CNT
    TWND* wnd_first = nullptr;
    TWND* wnd_last = nullptr;
    TSRF* prev = nullptr;
    TSRF* next = nullptr;
    uint32_t handle = 0;  // wm_srf_handle's, 0 until it gives one
};

int wm_create_srf(srf_def* def, uint32_t scope);
int wm_destroy_srf(TSRF* srf);
// The 32-bit handle of a surface for the 4-byte slots of an invocation
// record (given on first use, 0 for none), and the surface a handle names:
// none for 0 and for the handle of a destroyed surface, even once another
// surface took its slot.
uint32_t wm_srf_handle(TSRF* srf);
TSRF* wm_srf_of(uint32_t handle);

// ---------------------------------------------------------------------------
// Windows and regions (only what start-up needs; placing, scrolling and
// the show loop are the windows' own).
// ---------------------------------------------------------------------------

// Window definition: ten words, filled by the caller.
struct wm_wnd_def {
    TWND* wnd = nullptr;  // output of wm_attach
    int32_t row = 0, col = 0;
    int32_t rows = 0, cols = 0;
    int32_t reg_rows = 0, reg_cols = 0;
    uint8_t scroll = 0, box_a = 0, box_b = 0, box_style = 0;
    uint32_t status = 0;
    uint32_t term_word = 0;
};

struct TREG {
    TWND* wnd = nullptr;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    int32_t old_top = 0, old_left = 0, old_bottom = 0, old_right = 0;
    int32_t rows = 0, cols = 0;
    uint16_t old_across = 0, across = 0;
    uint16_t row = 0, vis_rows = 0, box_no = 0;
    uint16_t hidden = 0;  // scroll type 4: the first region's rows scrolled out at the top
    uint16_t old_hidden = 0;  // the same at the last rebuild
    uint16_t old_over = 0;    // scroll type 4: its rows in the next column at the last rebuild
    TREG* prev = nullptr;
    TREG* next = nullptr;
    uint8_t* row_flags = nullptr;  // one per row: 0x04 text changed, 0x08 attributes changed
    uint8_t* text = nullptr;       // rows x cols
};

struct wm_wnd_data;

struct TWND {
    uint32_t hid = 0;  // the window's handle in rectangle records (0: none yet)
    uint16_t reg_no = 0;
    int32_t text_rows = 0, text_cols = 0;
    uint16_t req_rows = 0, reg_cnt = 0, vis_reg_cnt = 0, part_rows = 0, cut_rows = 0, free_rows = 0;
    uint8_t lst_stat = 0;
    uint32_t status = 0;
    wm_wnd_def def;
    int32_t bottom = 0, right = 0;
    uint8_t flags = 0;
    uint16_t across = 1, down = 1;
    int32_t vis_rows = 0, vis_cols = 0;
    uint16_t cur_reg = 0;
    TREG* cur = nullptr;
    TREG* last_vis = nullptr;
    TSRF* srf = nullptr;  // null while the window is in limbo
    arb* items = nullptr;
    arb* chrs = nullptr;
    arb* chrs2 = nullptr;
    arb* wdgts = nullptr;
    uint32_t scope = 0;
    mm_pool* pool = nullptr;
    TREG* reg_first = nullptr;
    TREG* reg_last = nullptr;
    TWND* scope_prev = nullptr;
    TWND* scope_next = nullptr;
    TWND* srf_prev = nullptr;
    TWND* srf_next = nullptr;
    int32_t col_table[4] = {1, 1, 1, 1};  // one column of regions: last rebuild's pair, current pair
    // The column table of every column of regions: for each, the pair
    // (first free row, first column) of the last rebuild, then the current pair.
    int32_t* cols_tbl = nullptr;
    wm_wnd_data* data = nullptr;  // items, characteristics and widgets
};

int wm_attach(wm_wnd_def* def, TSRF* srf, uint32_t scope);
constexpr uint32_t WM_ST_OFF_SURFACE = 103300;  // the window's top-left is not on the surface
constexpr uint32_t WM_ST_NO_REGION = 200780;    // no region with the window's reg_no
// The top-left corner of a window placed by its definition's row and column
// on a surface; 0 when it does not lie on the surface.
int wm_place_pos(int32_t srows, int32_t scols, int32_t rows, int32_t cols, int32_t row, int32_t col, int32_t* top,
                 int32_t* left);
// Places a window (taking it off its present surface first); 0 with status 103300 when it does not fit.
int wm_reattach(TWND* w, TSRF* s, int32_t row, int32_t col);
int wm_actv(TWND* w);
int wm_deactv(TWND* w);
TREG* find_treg(TWND* w, uint32_t n);
int SET_CUR_REG(TWND* w);
// Lays region r out after region p of the same window.
void get_rel_pos(const TREG* p, TREG* r);

// The pan keys, by their key-map names.
enum : int {
    WM_PAN_TOP = 10000,      // "PAN TOP"
    WM_PAN_BOTTOM = 10001,   // "PAN BOTTOM"
    WM_PAN_LT_MRGN = 10002,  // "PAN LT MRGN"
    WM_PAN_RT_MRGN = 10003,  // "PAN RT MRGN"
    WM_PAN_UP_ONE = 10004,   // "PAN UP ONE"
    WM_PAN_UP_SCRN = 10005,  // "PAN UP SCRN"
    WM_PAN_DN_ONE = 10006,   // "PAN DN ONE"
    WM_PAN_DN_SCRN = 10007,  // "PAN DN SCRN"
    WM_PAN_LT_ONE = 10008,   // "PAN LT ONE"
    WM_PAN_LT_SCRN = 10009,  // "PAN LT SCRN"
    WM_PAN_RT_ONE = 10010,   // "PAN RT ONE"
    WM_PAN_RT_SCRN = 10011,  // "PAN RT SCRN"
    WM_FIND_PATTERN = 10012, // "FIND PATTERN"
};
// Moves the logical surface's origin for a pan key (nothing when panning is
// not allowed; bit 0x02 of the pan flags keeps the row origin); an origin
// above 0 becomes 0.
int wm_pan_origin(const TSRF* phys, TSRF* log, int key, uint8_t pan_flags, int32_t trows, int32_t tcols);
// Takes the window off its surface; with destroy, frees it with its files and pool.
int wm_detach(TWND* wnd, int destroy);

// The regions of a window: inserted after region reg_no, laid out by the
// window's scroll type, scrolled, deleted and placed on the surface.
void insert_reg(TREG* r);
void adjust_reg_pos(TREG* r);
int scroll_reg(TREG* r);
int wm_del_reg(TWND* w, uint32_t last);
void reset_wnd(TWND* w);
// Scroll type 4: the rows of a region that run past the window's bottom
// and show at the top of the next column of regions (0 for the others).
int32_t wm_overflow_rows(const TREG* r);
// Where rows first..last of a region are drawn on its surface: up to two
// pieces, each a run of region rows shown one under the other, with the
// surface row of its first row and the surface column of the region's
// column 1.  Rows scrolled out at the top or cut at the bottom are in no
// piece; for scroll type 4 the rows that run past the window's bottom are
// the second piece, at the top of the next column of regions.
struct wm_row_piece {
    int32_t first = 0, last = 0;  // region rows
    int32_t top = 0, left = 0;    // surface position of (first, 1)
};
int wm_reg_row_pieces(const TREG* r, int32_t first, int32_t last, wm_row_piece out[2]);
// A region position in surface coordinates; 0 when it is not visible.
int reg_to_wnd_pos(int32_t out[2], const int32_t pos[2], TREG* r);
// The same, laying the regions out again so that the position shows.
int show_reg_pos(int32_t out[2], const int32_t pos[2], TREG* r);
// The region under a window position: {number, region, region row, column}; 0 when none.
struct wm_wreg {
    uint16_t no = 0;
    TREG* reg = nullptr;
    int32_t row = 0, col = 0;
};
int find_wreg(wm_wreg* out, const int32_t pos[2], TWND* w);
// Allocates a region of a window (head, row flags marked 12, blank text).
TREG* wm_new_reg(TWND* w, int32_t rows, int32_t cols);
// The column table pair of a column of regions: which 0 last rebuild, 1 current.
int32_t* wm_col_pair(TWND* w, int column, int which);

// ---------------------------------------------------------------------------
// Items, characteristics and widgets of a window.
// ---------------------------------------------------------------------------

// An item definition as the window manager's callers give it: the item's
// place in the region and its conversion block (value and display
// pointers included).
struct wm_itm_def {
    int32_t top = 0, left = 0;
    cnv_blk cnv{};
    uint8_t convert = 0;            // convert the value for display; after input: the text was edited
    uint8_t* status_ptr = nullptr;  // the caller's item-status byte, set 2 after a good conversion
};

// A characteristic definition (attribute runs or a box over the region).
struct wm_chr_def {
    int32_t top = 0, left = 0, rows = 0, cols = 0;
    uint32_t mask = 0;  // 0x08000000: a box
    uint8_t colour = 0;
    int32_t item_row = 0, item_col = 0;  // the owning item, 0: none
};

// A widget definition: its place and the bytes carried to the terminal layer.
struct wm_wdgt_def {
    int32_t row = 0, col = 0, rows = 0, cols = 0;
    uint8_t type = 0;
    char name[20] = {};
};

struct wm_item {  // TITM
    TREG* reg = nullptr;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    cnv_blk cnv{};
    uint8_t convert = 0;
    uint8_t* status_ptr = nullptr;
    std::vector<uint8_t> snap;  // the internal value after the last conversion
};

struct wm_run {  // TCHR: one run of one row, or one box
    TREG* reg = nullptr;
    int32_t row = 0, first = 0, bottom = 0, last = 0;
    uint32_t mask = 0;
    uint8_t colour = 0;
    wm_item* owner = nullptr;
    bool box() const { return (mask & 0x08000000u) != 0; }
};

struct wm_widget {  // twdgt
    TREG* reg = nullptr;
    wm_wdgt_def def;
    int32_t bottom = 0, right = 0;
};

struct wm_wnd_data {
    std::vector<wm_item*> items;  // in order of region, top row, left column
    std::vector<wm_run> runs;     // in order of region, row, first column
    std::vector<wm_widget> wdgts;
};

// Statuses left in a window.
constexpr uint32_t WM_ST_ITM_START = 101880, WM_ST_ITM_END = 101900, WM_ST_CHR_START = 100020,
                   WM_ST_CHR_END = 100030, WM_ST_CHR_NO_ITEM = 100010, WM_ST_NO_ITEM = 200730;

int wm_write_reg(TWND* w, const uint8_t* text, const std::vector<wm_itm_def>* items,
                 const std::vector<wm_chr_def>* chrs, const std::vector<wm_wdgt_def>* wdgts = nullptr);
int wm_upd_reg(TWND* w, std::vector<wm_itm_def>* items, const std::vector<wm_chr_def>* chrs,
               const std::vector<wm_wdgt_def>* wdgts = nullptr);
int wm_insert_itm(TWND* w, const wm_itm_def* d, uint32_t bits, uint32_t mask, uint8_t colour);
int wm_remove_itm(TWND* w, int32_t row, int32_t col, uint32_t bits, uint8_t colour);
int wm_upd_itm(TWND* w, wm_itm_def* d, uint32_t bits, uint32_t mask, uint8_t colour);
int wm_upd_chr(TWND* w, const wm_chr_def* d, uint32_t change_mask);
// Paints a characteristic over the runs of its region's rows.
void upd_tchr(TWND* w, const wm_run& c, uint32_t change_mask);
void clear_reg(TREG* r);
wm_item* find_titm(TWND* w, TREG* r, int32_t row, int32_t col);
void snap_titm(wm_item* it);
// The non-box run of a region row under a column, or null.
wm_run* find_tchr(TWND* w, TREG* r, int32_t row, int32_t col);
// The runs of a region row, in order of first column: "first-last:mask" each.
std::string wm_runs_text(TWND* w, TREG* r, int32_t row);
// Shows a status message on the last terminal row; 0 while the window manager is not up.
TWND* wm_add_stat(const char* text, std::size_t len);
// Shows the surfaces last shown once more, redrawn, the cursor on the
// status row.
int wm_show_again();
void wm_clear_stat(TWND* w);

// ---------------------------------------------------------------------------
// Visible rectangles of a surface.
// ---------------------------------------------------------------------------

// One rectangle of a surface's "RE" file; windows by their handles.
struct wm_rect {
    uint32_t obscurer = 0;  // 0: visible; else the window lying directly on top
    uint32_t owner = 0;     // 0: the surface's background
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    uint8_t new_vis = 0;
};
using wm_rects = std::vector<wm_rect>;

uint32_t wm_wnd_handle(TWND* w);  // gives the window a handle when it has none
TWND* wm_wnd_of(uint32_t handle);
void wm_wnd_forget(TWND* w);

// Cuts the rectangles for a window placed on top of everything.
void wm_rect_place(wm_rects& rs, uint32_t w, int32_t top, int32_t left, int32_t bottom, int32_t right);
// Gives back a window's rectangles and merges what it uncovered.
void wm_rect_remove(wm_rects& rs, uint32_t w);
// 0: no visible rectangle starts on row t; 1: the band is in shape; 2: it needs cutting.
int wm_row_band_width(const wm_rects& rs, int32_t t, int32_t* h);
void wm_limit_rect(wm_rects& rs);
void wm_merge_rect(wm_rects& rs);

// A rectangle record (the first 36 bytes of "RE" and "TR" records) written and read.
void wm_put_rect(uint8_t* rec, const wm_rect& r);
wm_rect wm_get_rect(const uint8_t* rec);
wm_rects wm_load_rects(TSRF* s);
void wm_store_rects(TSRF* s, const wm_rects& rs);
void make_rect(TWND* w);        // after the window was placed on its surface
void wm_release_rect(TWND* w);  // before the window leaves its surface
// The surface's visible rectangle at a position (two keyed reads); 0 when none.
int wm_find_vis_rect(TSRF* s, int32_t row, int32_t col, wm_rect* out);

// ---------------------------------------------------------------------------
// Work-file records.
// ---------------------------------------------------------------------------

// itm_def: the caller's item definition (228 bytes), also the head of TITM.
namespace itm_def_rec {
constexpr std::size_t region = 0, top = 4, left = 8, cnv = 12, convert = 212, status_ptr = 216, carried = 220;
constexpr std::size_t size = 228;
}  // namespace itm_def_rec

// chr_def: the caller's characteristic definition (40 bytes).
namespace chr_def_rec {
constexpr std::size_t top = 4, left = 8, rows = 12, cols = 16, mask = 20, colour = 24, item_row = 28, item_col = 32;
constexpr std::size_t size = 40;
}  // namespace chr_def_rec

// srf_rect: one rectangle of a surface (file "RE", 36 bytes).
namespace srf_rect_rec {
constexpr std::size_t obscurer = 0, owner = 4, top = 8, left = 12, bottom = 16, right = 20, rows = 24, cols = 28,
                      new_vis = 32;
constexpr std::size_t size = 36;
}  // namespace srf_rect_rec
static_assert(fields_fit(srf_rect_rec::size,
                         {u32_at(srf_rect_rec::obscurer), u32_at(srf_rect_rec::owner), u32_at(srf_rect_rec::top),
                          u32_at(srf_rect_rec::left), u32_at(srf_rect_rec::bottom), u32_at(srf_rect_rec::right),
                          u32_at(srf_rect_rec::rows), u32_at(srf_rect_rec::cols), u8_at(srf_rect_rec::new_vis)}));

// trect: one visible rectangle of the screen (file "TR", 56 bytes).
namespace trect_rec {
constexpr std::size_t kind = 36, scr_top = 40, scr_left = 44, scr_bottom = 48, scr_right = 52;
constexpr std::size_t size = 56;
}  // namespace trect_rec
static_assert(fields_fit(trect_rec::size, {bytes_at(0, srf_rect_rec::size), u8_at(trect_rec::kind),
                                           u32_at(trect_rec::scr_top), u32_at(trect_rec::scr_left),
                                           u32_at(trect_rec::scr_bottom), u32_at(trect_rec::scr_right)}));

// tkeymap: one loaded key map (file "KM", 16 bytes).
namespace tkeymap_rec {
constexpr Field name{0, 10};
constexpr std::size_t handle = 12;  // the terminal layer's handle (an index into wm_keymaps)
constexpr std::size_t size = 16;
}  // namespace tkeymap_rec
static_assert(fields_fit(tkeymap_rec::size, {tkeymap_rec::name, u32_at(tkeymap_rec::handle)}));

// ---------------------------------------------------------------------------
// The window manager's state that other modules read.
// ---------------------------------------------------------------------------

struct wm_state {
    tm_trm_blk trm;              // the terminal block
    TSRF* root = nullptr;        // the root surface: status line, message line, status messages
    TSRF* srf_first = nullptr;   // surfaces, ascending by scope
    TSRF* srf_last = nullptr;
    TWND* wnd_first = nullptr;   // windows, ascending by scope
    TWND* wnd_last = nullptr;
    TSRF* last_phys = nullptr;   // the surfaces of the last screen rebuild
    TSRF* last_log = nullptr;
    TWND* status_wnd = nullptr;
    TWND* msg_wnd = nullptr;
    TWND* stat_wnd = nullptr;    // status messages of long operations
    tm_keymap* cur_map = nullptr;
    tm_keymap* dflt_map = nullptr;
    char cur_map_name[10];
    uint8_t compact = 0;         // the status line has no clock
    uint8_t started = 0;         // wm_init completed
    uint8_t pan_ok = 0;
};
extern wm_state wm;

// Loads the key maps of the restricted records of an open key-map file:
// the records whose first 13 bytes (terminal type, owner) equal `prefix`.
void wm_load_keymap(arb* file, const char* prefix13);

// The status line as wm_init builds it: its text for a width.
struct wm_stat_layout {
    bool compact = false;
    int db = 0, ap = 0, ver = 0, user = 0, date = 0;  // 1-based columns; 0: not shown
    int label[3] = {0, 0, 0};                         // columns of the three labels
    int date_width = 0;
};
wm_stat_layout wm_stat_layout_for(int cols, int l1, int l2, int l3, int w, bool compact_flag);

// Writes a text on the status-message row of the screen and shows it;
// without a text, clears it.  0 when no terminal shows the window manager.
int wm_show_stat(const char* text);

// Repaints the root surface (status line and message line) on the terminal.
void wm_paint_root();

// ---------------------------------------------------------------------------
// Screen rectangles, the rebuild and the show loop.
// ---------------------------------------------------------------------------

// One visible rectangle of the screen (the "TR" file).
struct wm_trect {
    wm_rect r;            // in the coordinates of the surface it comes from
    uint8_t kind = 4;     // 4 physical or background, 5 logical, 7 status area
    int32_t top = 0, left = 0, bottom = 0, right = 0;  // screen
};

struct wm_show_blk {
    uint8_t mode = 0;  // 0x01/0x08 input and convert, 0x02 redraw, 0x04 set on failure, 0x20 show only
    char keymap[10] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    TSRF* phys = nullptr;
    TSRF* log = nullptr;
    int32_t pan[8] = {};
    uint8_t curs_mode = 0;
    // physical, logical, status, window (pointer), window pos, region pos, item pos
    int32_t phys_pos[2] = {}, log_pos[2] = {}, stat_pos[2] = {};
    TWND* curs_wnd = nullptr;
    int32_t wnd_pos[2] = {}, reg_pos[2] = {}, itm_pos[2] = {};
    uint16_t fcode = 0;
    uint8_t key_type = 0;
    int32_t timeout = 0;
    void* menus[3] = {};
};

// What the rebuild sent to the terminal: rows written and block moves.
struct wm_term_count {
    uint32_t rows = 0, moves = 0;
};
extern wm_term_count wm_writes;

int bld_trect(wm_show_blk* b);
const std::vector<wm_trect>& wm_trects();
// The "TR" file (null before wm_init), and the screen rectangles as it
// holds them, in key order.
arb* wm_trect_file();
std::vector<wm_trect> wm_read_trects();
int upd_scr(wm_show_blk* b);
int wm_show(wm_show_blk* b, arb* msgs);
int wm_locate(TSRF* s, const int32_t pos[2], wm_show_blk* c);
// The editable item at a screen position (1-based): the call-back of the terminal layer.
int wm_get_ed(int32_t row, int32_t col, tm_ed* out);
// The item under a screen position (1-based): the screen rectangle, the
// window, the region with the region position, the run and its item.
struct wm_item_hit {
    const wm_trect* t = nullptr;
    TWND* w = nullptr;
    wm_wreg g;
    wm_run* run = nullptr;
    wm_item* it = nullptr;
};
int wm_item_at(int32_t row, int32_t col, wm_item_hit* out);

// The item actions wm_show does itself, by their key-map names.
enum : int {
    WM_ACT_REDISPLAY = 262,  // "REDISPLAY": join a multi-row alpha item into its value
    WM_ACT_SPLIT = 263,      // "SPLIT": open a gap at the cursor
    WM_ACT_END_PGH = 264,    // "END PARAGRAPH": break the line at the cursor
    WM_ACT_CLOSE_UP = 329,   // close the blanks after the cursor
};
// Runs an item action on the item under a screen position (1-based);
// the conversion's result, 0 when no item lies there.  END PARAGRAPH
// leaves the new cursor place (region position of the item's region) in
// *to_reg_pos and the item's window in *to_wnd.
int wm_item_action(int key, int32_t row, int32_t col, TWND** to_wnd, int32_t to_reg_pos[2]);

// What the remote client learns of the editable item at a screen position.
struct wm_ed_info {
    int32_t row = 0, col = 0;    // screen, the item's top-left (1-based)
    int32_t rows = 0, cols = 0;  // the item's size
    uint8_t* value = nullptr;    // the item's value, or its snapshot
    uint16_t int_len = 0;
    uint8_t stype = 0;           // storage (element) type
    uint8_t alp_format = 0;      // alpha types 1 and 2: the format byte
    uint8_t fmt[2] = {};         // dates: high and low part; numbers: digits and decimals
    uint8_t option = 0;          // the conversion block's blank-allowed byte
    const wm_wdgt_def* wdgt = nullptr;  // the widget at the item, or null
    cnv_blk* cnv = nullptr;
    wm_item* item = nullptr;
};
// The call-backs of the remote client: the item at a screen position
// (0-based, as wm_get_ed; a coordinate of 32767 gives 0), a date stored
// into it from a 16-character universal date and read back as one (from
// its value, or from `other` in the item's storage type).
int wm_get_ed_info(int32_t row, int32_t col, wm_ed_info* out, int use_snap);
int wm_put_item_date(const wm_ed_info* info, const char* udate16);
int wm_get_item_date(const wm_ed_info* info, char* udate16, const uint8_t* other);

// A resource id: type 1 a resource of a process module, type 2 one of the
// image being edited.
struct em;
struct wm_res_id {
    em* context = nullptr;
    uint16_t id = 0;
    uint16_t type = 0;
};
// The resource readers: type 1 the process's, type 2 the image editor's
// (through the hooks below, which the editor sets while it runs; 0
// without an editor).  Another type is fatal.
int wm_get_res_info(const wm_res_id* id, uint8_t* out40);
uint8_t* wm_get_res_info_nam(const wm_res_id* id);
int wm_get_res(const wm_res_id* id, void* out);
extern int (*wm_ie_res_info_hook)(uint16_t id, uint8_t* out40);
extern int (*wm_ie_res_hook)(uint16_t id, void* out);

// Sets an item definition's length (internal, display and buffer), its
// column and its value.
void SET_ITM_TEXT(wm_itm_def* itm, uint16_t len, int32_t col, uint8_t* text);
// The terminal step of a show, replaceable by tests (null: the terminal layer's own).
using wm_input_fn = int (*)(tm_req* req);
void wm_set_input(wm_input_fn f);
extern uint8_t wm_is_up;
// The text announcing further messages, the message work file of the
// shows, and the clock of the status line brought up to date.
const std::string& wm_more_text();
arb* wm_msg_list();
void wm_refresh_clock();
// The windows of other modules.
int wm_sys_err_window(const char* module, int line, uint16_t* key);
int wm_show_msg_list(arb* list, uint32_t rows, std::size_t width, uint16_t* key);
int wm_mini_box(const std::string& msg, const std::string& holder);
void wm_line_msg(const std::string& text);
// Called once a line of wm_line_msg shows (test drivers pause there to read the screen).
extern void (*wm_line_msg_hook)(const std::string& text);

void wm_dbg_log(uint32_t category, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void wm_dbg_twnd();
void wm_dbg_srf_log();
void wm_dbg_limbo();
void wm_dbg_srf_rect(TSRF* srf);
void wm_dbg_trect();
