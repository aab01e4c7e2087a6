// Interactive and report processes: frame processor, process runtimes and
// the report manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/bytes.h"
#include "present/wm.h"
#include "runproc/fprec.h"

struct pcb;
struct arb;
struct ii_req;
struct pi_scroll_elem;

void rm_init();
void fp_init();
void mp_init();
void ip_init();

// ---------------------------------------------------------------------------
// The frame processor.
// ---------------------------------------------------------------------------

// Compiled frame record (CFRM subfile of the module, 148 bytes), the one
// table of its layout: the process compiler writes it and the frame
// processor and the runners read it.  Keys: 0 module frame number; 1 frame
// type and number; 2 frame type, break field and number.  Where the runner
// gives a byte a meaning of its own the second name says so; it is the same
// byte the compile writes.
namespace fp_cfrm {
constexpr std::size_t type = 0;          // u8 frame class; 0 record, 1 begin and 2 end of a level
constexpr std::size_t number = 4;        // u32 frame number within the type
constexpr std::size_t module_no = 8;     // u32 module frame number (key 0), from 1
constexpr std::size_t mode = 12;         // u8 frame mode, 1 to 3
constexpr std::size_t img_select = mode; // 1 shown without ALTERNATE IMAGE NUMBER, 3 run again
constexpr std::size_t flag13 = 13;       // u8 1: the frame takes input
constexpr std::size_t interactive = flag13;
constexpr std::size_t zero16 = 16;       // u32, 0 from the compile
constexpr std::size_t window = zero16;   // its low byte is the scroll type: 0, no scrolling window
constexpr std::size_t row = 20;          // 4 x u32 row, column, rows, columns
constexpr std::size_t ext_rows = 36, ext_cols = 40;  // u32 image extents
constexpr std::size_t place = 44;        // u8 image placement code
constexpr std::size_t flag45 = 45, flag46 = 46, flag47 = 47;
constexpr std::size_t automatic = flag46;  // u8 1: not shown in OPERATIONAL PHASE 2
constexpr std::size_t zero48 = 48;       // 8 bytes
constexpr std::size_t opt56 = 56, flag57 = 57;
constexpr std::size_t next = 60;         // u32 module number of the next frame of the chain, 0 none
constexpr std::size_t flag64 = 64;       // 5 flags, 64 to 68
constexpr std::size_t opt69 = 69, opt70 = 70;
constexpr std::size_t flag71 = 71, flag72 = 72;
constexpr std::size_t std_child = 73;
constexpr std::size_t opt74 = 74;
constexpr std::size_t flag75 = 75, flag76 = 76;
constexpr Field brk_ap{77, 3};           // the level's sort field
constexpr Field brk_name{80, 22};
constexpr std::size_t brk_occ = 102;     // u16
constexpr std::size_t first_img = 104;   // u16, 0: no images
constexpr std::size_t last_img = 106;    // u16
constexpr std::size_t first_chld = 108;  // u16, 0: no automatic children
constexpr std::size_t last_chld = 110;   // u16
constexpr std::size_t evt = 112;         // 5 code references, event points 21 to 25
constexpr std::size_t text_cnst = 132;   // u16, 0 none
constexpr std::size_t text_len = 136;    // u16
constexpr std::size_t text_flag = 138;
constexpr std::size_t word140 = 140;     // u32
constexpr std::size_t widget = 144;      // u16, 0xFFFF none
constexpr std::size_t size = 148;
}  // namespace fp_cfrm
static_assert(fields_fit(fp_cfrm::size,
                         {u8_at(fp_cfrm::type), u32_at(fp_cfrm::number), u32_at(fp_cfrm::module_no),
                          u8_at(fp_cfrm::mode), u8_at(fp_cfrm::flag13), u32_at(fp_cfrm::zero16),
                          bytes_at(fp_cfrm::row, 16), u8_at(fp_cfrm::flag46), u32_at(fp_cfrm::next),
                          fp_cfrm::brk_ap, fp_cfrm::brk_name, u16_at(fp_cfrm::brk_occ),
                          u16_at(fp_cfrm::first_img), u16_at(fp_cfrm::last_img), u16_at(fp_cfrm::first_chld),
                          u16_at(fp_cfrm::last_chld), bytes_at(fp_cfrm::evt, 20), u16_at(fp_cfrm::text_len),
                          u32_at(fp_cfrm::word140), u16_at(fp_cfrm::widget)}));

// Frame statuses.
enum : uint32_t {
    FP_BACK = 5,           // the frame was left backwards
    FP_AGAIN = 21,         // run the image again
    FP_DONE = 22,          // frame done; go on
    FP_NEXT_REC = 23,      // frame done without update
    FP_CHLD_FILE_ERR = 32, // a child failed with a file error
    FP_NOT_SHOWN = 35,     // the image was not shown
};

// Frame event points.
enum : int16_t { EVT_START_FRAME = 21, EVT_SELECT_IMAGE = 22, EVT_DISPLAY = 23, EVT_OPTION = 24, EVT_END_FRAME = 25 };

// ---------------------------------------------------------------------------
// The frame processor's block of a running process (pcb::fp).
// ---------------------------------------------------------------------------

// A frame table entry, one per module frame number.
struct fp_frame {
    std::vector<uint8_t> rec;  // the compiled frame (fp_cfrm), read once per process
    // The frame's own window: a Menu's frame window in wnd; for an Input
    // frame with a scrolling window the IP/WC record (its first field the
    // window) in wc.
    TWND* wnd = nullptr;
    void* wc = nullptr;
    uint8_t level = 0;         // how deep the user has gone into the entry levels; ENTRY LEVEL at each pass
    uint32_t att_img = 0;      // number of the image whose window is attached, 0 none
};

// An image table entry, one per image number.
struct fp_image {
    std::vector<uint8_t> rec;  // the compiled image (CIMG)
    uint8_t show_again = 0;    // 1 from the start of a pass of its frame until its items are filled
    // The window slot while the image is attached: the window itself for
    // a Menu and for frames of class 14 (wnd), the IP/WC record (window
    // first) for an Input process (wc).
    TWND* wnd = nullptr;
    void* wc = nullptr;
};

// An item table entry, one per item number.
struct fp_item {
    std::vector<uint8_t> rec;  // the compiled item (fp_citm)
    uint8_t copy_mode = 0;     // at display: 0 nothing, 1 saved value into the value, 2 empty value into it
    uint8_t pending = 0;       // to be displayed
    uint8_t entered = 0;       // changed by the user, or marked by the preparation
    uint8_t carry = 0;         // set by SET ATTRIBS: the value entered is kept for the next record
    uint8_t checked = 0;       // an input field that validation looks at
    uint32_t mask = 0xFFFFFFFF;  // the attribute mask of its characteristics
    // The item's value in its data area (the area of its occurrence, at the
    // element's place): value_len bytes from value lie inside that area, and
    // value is null when the area cannot hold the item's stored length.
    uint8_t* value = nullptr;
    uint32_t value_len = 0;
    // The item's previous value (its stored length): what CHANGE compares
    // with, what the edit pattern's "*" keeps, and what SET ATTRIBS's carry
    // saves the entered value into.
    std::vector<uint8_t> saved;
    // The value the item holds when nothing was entered (its stored length).
    std::vector<uint8_t> empty;
    // The display mode handed to the window manager's item update: 0 shows
    // the value; 2 and 3 are the forms of a look-up that found nothing.
    uint8_t disp_mode = 0;
};

// The cursor request of the process, taken by the next show.
enum : uint8_t { CURS_NONE = 0, CURS_ITEM = 1, CURS_SAVED = 2, CURS_KEEP = 4, CURS_DEFAULT = 7 };
struct fp_curs {
    uint8_t type = CURS_NONE;
    int32_t pos[2] = {0, 0};  // CURS_ITEM: row and column; CURS_DEFAULT: -1, 1
};

// An option table of the show: a u32 count, then opt_entry records.
namespace opt_tbl {
constexpr std::size_t count = 0;
constexpr std::size_t entries = 4;
}  // namespace opt_tbl

struct fp_proc {
    // The tables; entries stay where they are while the process runs, so a
    // pointer to one stays good.
    std::unordered_map<uint32_t, fp_frame> frames;
    std::unordered_map<uint32_t, fp_image> images;
    std::unordered_map<uint32_t, fp_item> items;
    uint32_t cur_img = 0;       // number of the current image, 0 none
    uint32_t cur_itm = 0;       // number of the current item, 0 none
    void* cur_dyn_itm = nullptr;  // or the current dynamic item
    fp_curs curs;
    wm_show_blk show;
    // The message files of the image loop: current and previous messages,
    // the two shown-message files used in turn by the show loop, the file
    // handed to the show, and the process's own error file while they are
    // current.
    arb* msg_cur = nullptr;
    arb* msg_prev = nullptr;
    arb* msg_shown[2] = {nullptr, nullptr};
    arb* msg_dspl = nullptr;
    arb* saved_err = nullptr;
    std::vector<uint8_t> opt_tbls[3];  // current image, invoking menu's first image, system-wide
    TWND* stat_wnd = nullptr;   // a Menu's status-line window
    const uint8_t* cur_chld = nullptr;  // the child record being invoked, or none
};

// The block of a process, made on first use.
fp_proc* fp_of(pcb* p);
// Runs frame n of the process (a module frame number) and answers the frame
// status.
uint32_t fp_exec(pcb* p, uint32_t frame_no);
// Frees the frame processor's block of a process (pcb::fp); a later run
// starts with empty tables.
void fp_drop(pcb* p);
// Runs frame event point n (21 to 25) of the process's current frame: 0
// when the frame has no code there, else 1 after running it.
int II_EXEC_EVT_B(pcb* p, int16_t n, ii_req* r);

// The image (runproc/fpimg.cpp).
// Runs the current frame's image and answers a frame status.
uint32_t exec_img(pcb* p);
// The show loop of the current image; place_curs puts the cursor at the
// process's cursor request.
void exec_img_msgs(pcb* p, bool place_curs);
// The image record to run for the current frame, made the current image;
// null when there is none.
uint8_t* fp_get_cimg(pcb* p);
// The image table entry of a module image number (the compiled image read
// once per process), or null when the module has no such image.
fp_image* fp_image_of(pcb* p, uint32_t number);
// The window slot of the current image (its first field holds the window),
// or null without a current frame or image.  set_region first points a
// scrolling window at its current line.
TWND** fp_get_srf(pcb* p, bool set_region);
// The open "--- WIDGET" work file of the process, or null.
arb* fp_get_wdgt_fi(pcb* p);
// Named routine FP_UPD_CHR: changes the characteristics of a rectangle
// of the current image's window.  The block holds five u32: the attribute
// bits (also the mask of the bits changed), top row, left column, rows and
// columns.  wm_upd_chr's result, 0 when the image has no window.
int FP_UPD_CHR(pcb* p, const uint8_t* blk);
// Stores the cursor request of the process (a CURS_ type; pos for
// CURS_ITEM and CURS_SAVED); another type is a fatal report.
void set_curs_pos(uint8_t type, const int32_t* pos, pcb* p);
// After a called process: an end status of 37 (a signal) unwinds the
// process with 37, except a Menu, Input or Inquiry process, which gets
// message SIGNALLED and the signal handler re-armed.
void chk_sig_stat(pcb* p, const uint8_t* invoc);

// The items of an image (runproc/fpitm.cpp).
void prep_itms(pcb* p, fp_image* img);
// Writes the item's characteristics; 1 when one of them is a cursor stop.
int upd_chr(pcb* p, fp_item* itm, uint32_t attr, bool protect);
void dspl_itm(pcb* p, fp_image* img);
void dspl_lu_itm(pcb* p, fp_item* itm);
// Validates the current image's items: 1 when they pass.
int chk_itms(pcb* p);
// Checks an alpha item's value: 1 when it passes.
int edit_alp(pcb* p, fp_item* itm);
// Makes the item under the cursor current: 1 when there is one.
int curs_to_itm_pos(pcb* p, fp_image* img);
// Fills a HELP record (help_rec) describing the item.
void bld_help_rec(pcb* p, uint8_t* rec, const fp_item* itm);
// Fills the process's "--- WIDGET" work file with the widgets of the
// image (before it is shown), and copies what process code changed there
// back into the widgets (after event 23).  The _to/_from forms work on a
// given work file.
void ld_wdgts(pcb* p, fp_image* img);
void sav_wdgts(pcb* p, fp_image* img);
void ld_wdgts_to(pcb* p, fp_image* img, arb* wf);
void sav_wdgts_from(pcb* p, fp_image* img, arb* wf);
// Fills the three option tables of the show (fp_proc::opt_tbls).
void set_opt_tbls(pcb* p);
// The look-up record (fp_cdlu) of a number; null for 0.
uint8_t* get_cdlu(pcb* p, uint16_t number);
// The look-up of which the item is the last key: 0 when a look-up with a
// failure action found no record.
int do_lookup(pcb* p, fp_item* itm);
// Refreshes the look-ups of the current image: 1 when an item was
// redisplayed; *ok becomes 0 when a look-up failed.
int exec_lookups(pcb* p, bool before_input, int* ok);

// The invocation of one child record (cchld_rec) of a frame or an image
// (runproc/fpchld.cpp): 1 when the child ran or was skipped, 0 when it was
// refused or failed (the process status then tells why).
int invoc_chld(pcb* p, const uint8_t* cchld);

// The Menu runtime (runproc/mp.cpp).
void mp_setup(pcb* p);
void mp_cleanup(pcb* p);
// Updates the key-map item of the status line.
void mp_upd_stat(pcb* p);
// The main loop of a Menu process; it leaves by a jump.
[[noreturn]] void mp_exec(pcb* p);
// Frame-start window hook of a Menu frame.
void attach_wnd(pcb* p, fp_frame* fe);
// The status line of a Menu for a width: the VORN_MSG text centred, the
// "KEYMAP:" label at its start when there is room for it, and the column
// of the key-map item.
struct mp_stat_layout {
    std::vector<uint8_t> text;
    int32_t item_col = 1;
};
mp_stat_layout mp_status_line(int width);

// The hooks of the Input runtime (runproc/ip.cpp).
void ip_attach_wnd(pcb* p, fp_frame* fe);
// The IP/WC record (window first) of a window kept for the process, frame
// and image, attached; null when there is none.
void* ip_attach(pcb* p, const uint8_t* wnd_desc, void* prev, uint32_t frame_no, uint32_t image_no);
void ip_eof(pcb* p, fp_frame* fe);
void ip_clr_frm(pcb* p, const uint8_t* cfrm);
// Before a child of an Input process: 1 to go on, 0 to refuse it.
int ip_pre_chld(pcb* p, const uint8_t* cchld);
void ip_post_chld(pcb* p);

// The Input runtime (runproc/ip.cpp).
// The set-up and the clean-up of an Input process's run: the status line,
// DEFAULT MODE and the entry options, the last Input process (saved by the
// set-up, put back by the clean-up) and the windows kept for it.
void ip_setup(pcb* p);
void ip_cleanup(pcb* p);
// The main loop of an Input process, and the variant run when the
// invocation's runner variant is not 0 (the children's side of a cascade);
// both leave by a jump.
[[noreturn]] void ip_exec(pcb* p);
[[noreturn]] void ip_exec_batch(pcb* p);
// Refreshes the mode and key-map items of the status line.
void ip_upd_stat(pcb* p);
// The mode and phase a run starts in; the mode and phase a mode key's
// status (27 to 30) asks for.
void init_mode(pcb* p);
void slct_mode(pcb* p);
// Removes the windows kept for the process's instance (every instance of
// its family with all), those of repeating windows too when forced, with
// those of the Input processes it invoked.
void ip_detach(pcb* p, uint16_t instance, bool all, bool force);
// The modification-log report of a process that owns its log and was ended
// by END or CANCEL: 1 when the report ran, 0 when there is no log or it is
// empty.
int ip_mlog_report(pcb* p);
// The process has no key entry: no primary file, a primary file of one
// record, or no frame that takes input.
bool ip_single_record(pcb* p);

// The scrolling window of an Input process (runproc/ipscrl.cpp); the
// control block and the list are in runproc/iprec.h.
// Appends the process's last record id to the scroll list as its current
// entry, marked held as given.
void add_tag(pcb* p, bool held);
// Reads the current entry's record, or the first of the following that can
// be read (dropping those that cannot): 1 when one was read, 0 when the list
// ran out.
int nxt_tag(pcb* p);
// Redraws the current line (0), or removes it when its record can no longer
// be read (1).
int deactv_reg(pcb* p);
// Empties the window and the list.
void free_all_tags(pcb* p);
// Fills the window from the current line down; fills it with every record
// of the primary file (BUFFER SCROLLING IMG).
void fill_wnd(pcb* p);
void fill_all(pcb* p);
// Scrolls by the function code in OPTION (320 to 325).
void ip_scroll(pcb* p);
// The next listed record after the user finished one: 1 when a listed
// record became current.
int next_tag_rec(pcb* p, uint32_t flags);
// The entries shown on the window's first and last line, or null.
pi_scroll_elem* top_tag(pcb* p);
pi_scroll_elem* bottom_tag(pcb* p);
// Sets the record's sequence-number field to the next number (probe: look
// for the highest number present first): 1 when it was set or the module
// has none, 0 when the next number does not fit the field.
int find_nxt_sno(pcb* p, bool probe);

// The frame hooks of the Output runtime (runproc/op.cpp).
void op_frm_beg(pcb* p, fp_frame* fe);
// Writes the frame's image into the report: a frame status.
uint32_t op_frm_body(pcb* p);
void op_frm_end(pcb* p, fp_frame* fe);

// The built-in work files and invocation records made by fp_init.
arb* fp_entry_file();
arb* fp_help_file();
arb* fp_helpopt_file();
enum class fp_inv : uint8_t { SET_ENTRY, SELECT_PATH, HELP, HELP_OPTION, SCAN, IMAGE_HOOK, CHILD_HOOK, COUNT };
const uint8_t* fp_invoc(fp_inv which);
// The database the hook processes run in (3 characters).
const char* fp_hook_db();
// The trace points of the frames and images, through the runtime trace:
// kind FP_TR_SPAN begins a nested span and answers its handle, which
// fp_trace_end ends (0: nothing was traced); FP_TR_MARK writes a mark.
enum : uint32_t { FP_TR_SPAN = 1024, FP_TR_SPAN_END = 512, FP_TR_MARK = 256 };
int fp_trace(pcb* p, uint32_t kind, uint32_t number, uint32_t second);
void fp_trace_end(pcb* p, int span);
// The switches read by fp_init.
extern bool fp_disable_dynakeys;
extern bool fp_honor_dlu_access;
