// Process execution: invocations, control blocks and the process's view of
// its files.  The invocation record is laid out in foundation/com.h, the
// dictionary readers are in process/pidict.h, the module loader's calls in
// process/pl.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/types.h"
#include "process/pidict.h"
#include "process/pl.h"

extern uint8_t pi_invoc[INVOC_SIZE];

struct pcb;

// Gives the layers below the calls they make into process execution: the
// file manager's table (fm_proc, files/fmproc.h) and the memory dump's list
// of modules.  Called when the engine starts, before os_init.
void pi_register_calls();
// Starts the invocation module: the template, the pool " PIPOOL    ", the
// work files PI/SA (13), PI/PC, PI/PR and PI/HK, the switches, the hooks.
// The result of loading the hooks.
int pi_init();
// Runs an invocation; its end status lands at invocation offset 132: 20 when
// no process can be named, 4 when its module cannot be had, 34 when the
// user's security class refuses it, else the end of its level.  Jumps to
// the caller's level with 19 for a successor and with 24 or 25.
void pi_exec(uint8_t* invoc);
// The module loader that pi_exec calls (pl_get); the tests of invocation put
// a stand-in here until modules can be loaded.
extern void* (*pi_module_loader)(pcb*, int);
extern uint8_t pi_ipc_flag;    // VORN_184_IPC is set
extern uint8_t pi_access_all;  // VORN_ACCESS_ALL_FILES is set
// Resolution: fills the identity (offsets 4-39) and the language (784) of the
// pcb-shaped record r; false when no process can be named.
bool pi_resolve_invoc(uint8_t* r, const uint8_t* invoc, pcb* parent);
// The resolution record of the last pi_exec (pcb-shaped).
const uint8_t* pi_resolution();
// Hooks: the look-up does nothing unless mode is 3; db is the database the
// resolution used (written when the hook names one), or null.
int pi_find_hook(uint8_t* r, int mode, char* db);
void pi_apply_hook(uint8_t* r, const uint8_t* hook, char* db);
int pi_load_hooks(arb* hooks);
void pi_set_lang(uint8_t* r, pcb* parent, const char* db);
bool pi_ap_needs_db(const char* ap);
// Security: the module's class against the user's profile.
bool pi_chk_proc_secr(pcb* p, pcb* parent);
int pi_chk_secr(int32_t cls, pcb* p);
int pi_chk_class(int32_t cls, const uint8_t* profile, uint8_t phase);
// Frees the data of every pcb of a family and deletes their PI/PC records.
void pi_del_family(uint32_t family, int mode);
void pi_free_data(pcb* p, int mode);
void invoc_proc(void* pcb);
// The start phase of a process (the files of its module); run under os_trap.
void pi_proc_start(void* pcb);
// Reports a start-phase file error of the pcb for its compiled file record
// (cfi, 160 bytes) through the error display and ends the process with 4
// (never returns).
[[noreturn]] void pi_open_err(pcb* p, const uint8_t* cfi, uint32_t status, uint32_t file_status);
// A process as a line of a message names it: its type, its name, and its
// application and version ("Subroutine LOAD of DEM 01").
std::string pi_proc_text(const uint8_t* ap, const uint8_t* ver, uint8_t ptype, const uint8_t* name,
                         std::size_t name_len);
// Why the process of the outermost pi_exec (the one the engine's main loop
// makes, not an invocation from inside a running process) did not start:
// the loader's status when its module could not be had, or the start
// phase's when a file it needs could not be opened (such a run ends with 4
// like a cancel; a detached engine ends with this status instead); 20 when
// it could not be resolved and 34 when it was refused (the run's own
// status); msg::NO_RUNTIME when its type has no runtime yet, and
// msg::MENU_DETACHED or msg::MENU_NO_FRAME for a Menu that cannot be shown
// (its level ends with 3 like an abort; the engine ends with this status
// instead).  0 when it started.
uint32_t pi_start_failure();
// Whether p is the process of the outermost pi_exec.
bool pi_is_start_proc(const pcb* p);
// A line that says why a start failed: what failed, and the message that
// says why (its text is looked up only when the line is shown).
struct pi_why {
    std::string what;
    uint32_t msg;
};
// Notes the start failure of a process; `why` are the lines that say so
// when no error display showed it.
void pi_start_failed(const pcb* p, uint32_t status, std::vector<pi_why> why = {});
// The lines that say why the outermost start failed where nothing else
// showed it (the process, then the reason, a message a line: "Menu VORN
// MENU of 0LA 00: ERROR - ..."): the engine writes them on standard error
// once the terminal is restored.
std::vector<std::string> pi_start_why();
// The start-phase error record handed to the error display (1265 bytes,
// blank-filled): the file and the process it belongs to, and the texts of
// both statuses.
namespace open_err_rec {
constexpr Field file_name{0, 8};
constexpr Field file_ap{8, 3};    // the source application of a design file of "0AD"; "---" for "0LA"
constexpr Field file_ver{11, 2};
constexpr Field file_db{13, 3};   // blank for "0SA"
constexpr Field proc_ap{16, 3};
constexpr Field proc_ver{19, 2};
constexpr Field proc_name{21, 27};  // the first 27 characters of the process's name
constexpr std::size_t proc_type = 48;  // the error display reads 255 here as a plain text error
constexpr Field status_text{49, 608};
constexpr Field file_status_text{657, 608};
constexpr std::size_t size = 1265;
}  // namespace open_err_rec
// Sets the engine's current database, application and version (the status
// line's) from the pcb or the first of its invokers not of "0LA".
void pi_upd_stat(pcb* p);
// The error display of the runtime library (parent pcb, error record);
// null while there is none, and an error is then not shown.
extern void (*pi_err_display)(pcb* parent, const uint8_t* rec);
// The work files: PI/PC, and the attached request of PI/SA kind 0 to 12.
arb* pi_pipc_req();
arb* pi_sa_req(int kind);
// Handles of control blocks and window surfaces for the 4-byte slots of an
// invocation record (parent at 60, surfaces at 48 and 52); 0 is none.  A
// block's handle stays the same while it lives; a handle of a freed block
// names nothing, even once another block took its slot.  The surfaces'
// handles are the window manager's (wm_srf_handle).
uint32_t pi_pcb_handle(pcb* p);
pcb* pi_pcb_of(uint32_t h);
std::size_t pi_pcb_handle_slots();  // the slots of the control blocks' table
uint32_t pi_srf_handle(void* srf);
void* pi_srf_of(uint32_t h);
void pi_exec_trap(void* invoc);  // pi_exec for os_trap

// ---------------------------------------------------------------------------
// Process control block.
// ---------------------------------------------------------------------------

struct em;
struct arb;
struct mm_pool;

// The record part of a control block (796 bytes, the record of the PI/PC work
// file): the family and instance keys, the copy of the invocation and the
// language.  Its address slots stay 0; the addresses are the members of pcb.
namespace pcb_rec {
constexpr std::size_t family = 0;      // u32
constexpr std::size_t invoc = 4;       // the 144-byte invocation copy
constexpr Field ap{4, 3};
constexpr Field ver{7, 2};
constexpr std::size_t ptype = 9;       // u8
constexpr Field name{10, 30};
constexpr std::size_t inv_type = 40;   // u8 0 SUBPROCESS, 1 RELATED, 2 DETACHED
constexpr std::size_t runner = 41;     // u8 runner variant
constexpr std::size_t successor = 42;  // u8 1 ordinary, 2 successor
constexpr std::size_t cancel_opt = 43;
constexpr std::size_t new_level = 44;
constexpr std::size_t key_no = 69;     // u8 primary key number, 255 the default
constexpr Field sel_ap{70, 3};
constexpr Field sel_name{73, 30};
constexpr std::size_t status = 136;    // u32 end status
constexpr std::size_t instance = 148;  // u16
constexpr std::size_t toggle = 150;    // u8 successor toggle
constexpr std::size_t owner = 151;     // u8 family owner
constexpr std::size_t reuse_instance = 220;  // u16
constexpr std::size_t run_state = 408;       // 132 bytes, zeroed at every run
constexpr std::size_t run_state_len = 132;
// In the run state: the handles of the two window surfaces the run uses
// (pi_srf_handle) and the show time-out.
constexpr std::size_t run_srf1 = 420;        // u32
constexpr std::size_t run_srf2 = 424;        // u32
constexpr std::size_t run_timeout = 524;     // u32
constexpr Field lang{784, 3};
constexpr std::size_t size = 796;
}  // namespace pcb_rec
static_assert(fields_fit(pcb_rec::size,
                         {u32_at(pcb_rec::family), bytes_at(pcb_rec::invoc, INVOC_SIZE), pcb_rec::ap, pcb_rec::ver,
                          u8_at(pcb_rec::ptype), pcb_rec::name, u8_at(pcb_rec::inv_type), u8_at(pcb_rec::runner),
                          u8_at(pcb_rec::successor), u8_at(pcb_rec::cancel_opt), u8_at(pcb_rec::new_level),
                          u8_at(pcb_rec::key_no), pcb_rec::sel_ap, pcb_rec::sel_name, u32_at(pcb_rec::status),
                          u16_at(pcb_rec::instance), u8_at(pcb_rec::toggle), u8_at(pcb_rec::owner),
                          u16_at(pcb_rec::reuse_instance), bytes_at(pcb_rec::run_state, pcb_rec::run_state_len),
                          pcb_rec::lang}));
static_assert(pcb_rec::run_srf1 >= pcb_rec::run_state && pcb_rec::run_srf2 >= pcb_rec::run_state &&
                  pcb_rec::run_timeout + 4 <= pcb_rec::run_state + pcb_rec::run_state_len,
              "the surfaces and the time-out lie in the run state");

// Invocation types.
enum : uint8_t { INV_SUBPROCESS = 0, INV_RELATED = 1, INV_DETACHED = 2 };
// Invocation bytes that process execution reads beside invoc_rec.
constexpr std::size_t INVOC_NEW_LEVEL = 40;    // u8 nonzero: a new family at a new process scope
constexpr std::size_t INVOC_LEAVE_FIRST = 41;  // "1": the first frame may be left backwards
// The flag is set as "1" by the scan record and the system templates and as
// the byte 1 by the child compile; either form sets it.
inline bool invoc_leave_first(const uint8_t* invoc) {
    return invoc[INVOC_LEAVE_FIRST] == '1' || invoc[INVOC_LEAVE_FIRST] == 1;
}

// The system processes that the runtimes invoke by name (process/pisys.cpp).
enum class pi_sys : uint8_t {
    VORN_MENU, CANCEL_DYNAKEY, QSLCT_EDIT, QSORT_EDIT, SCAN, ACTION_LOG, CONSTRAIN_ALOG_ID,
    SET_ENTRY_ATTRIBUTES, SELECT_ACCESS_PATH, HELP, HELP_OPTION, STANDARD_MOD_LOG, STANDARD_SUBHEADING,
    STANDARD_SUBTOTAL, PRINT_ON_SCREEN, KEATERM_START_OF_IMAGE, KEATERM_AFTER_CHILD,
    COUNT
};
struct pi_sys_proc {
    pi_sys id;
    const char* name;       // the process name
    const char* ap;         // its application (version "00")
    uint8_t ptype;
    uint8_t inv_type;       // 255: the template's
    uint8_t leave_first;    // 1: the leave-first-frame flag is "1"
    const char* passes;     // what the caller hands over
    uint32_t acts_on[3];    // the end statuses the caller acts on (0: none)
    const char* acts_text;  // and what it does with them
};
const pi_sys_proc& pi_sys_row(pi_sys which);
// The row of a process name (trailing blanks ignored), or null.
const pi_sys_proc* pi_sys_find(const char* name, std::size_t len);
// Fills an invocation of a system process from the template, invoked by
// parent (or none).  The scan Subroutine is the one VORN_SCAN_PROC names
// when it is set.
void pi_sys_invoc(pi_sys which, uint8_t* invoc, pcb* parent);

// The debugger's block of a process (the debugger fills the rest).
// The frame processor's block of a running process (runproc/rp.h): its
// frame, image and item tables and the state of the image loop.  Made on
// the first frame the process runs, freed by fp_drop.
struct fp_proc;

struct dbg_blk {
    uint32_t pos[2] = {0, 0};  // position words, 0xFFFFFFFF when left
    uint8_t in_error = 0;      // an instruction error is being shown
    uint32_t status = 0;       // its status
};

// Process control block: the record part, then the run-time blocks that
// live only in memory.
struct pcb {
    uint8_t rec[pcb_rec::size] = {};
    em* module = nullptr;         // the executable module
    em* menu_module = nullptr;    // companion menu module, or none
    mm_pool* pool = nullptr;      // process pool " PIPOOL    "
    mm_pool* sub_pool = nullptr;  // sub-process pool
    uint8_t** areas = nullptr;    // area pointer table, indexed by area number; the predefined fields are areas of it
    uint32_t area_count = 0;
    pcb* parent = nullptr;        // the invoking process, or none
    pcb* successor = nullptr;     // the next pcb run at the same level
    uint8_t* frame_rec = nullptr;  // current frame record (first byte: frame kind)
    uint8_t* image_rec = nullptr;  // current image record
    void* pcf_dlf = nullptr;       // the primary file's file area
    arb* pcf_req = nullptr;        // the primary file's request
    void* pcf_scb = nullptr;       // its scan control blocks
    arb* scan_req = nullptr;       // the scan-file request ("PI" "SC")
    uint8_t* scan_rec = nullptr;   // the current scan record, kept by the file instructions
    arb* err_file = nullptr;       // error-display file (messages of 79 characters)
    arb* prev_err[4] = {};         // the four previous-error files
    uint32_t err_word = 0;         // the word after the error file, copied into every request
    uint8_t msg_flags = 0;         // PCB_MSG_ADDED once a warning or error was added
    void* srf[2] = {};             // the two window surfaces
    void* report = nullptr;        // report block
    void* dyn_items = nullptr;     // dynamic items defined at run time (first of the list)
    void* summary = nullptr;       // summary table (28-byte entries)
    uint16_t level = 0;            // current level number
    dbg_blk* dbg = nullptr;        // the debugger's block, or none
    ut_lst saves;                  // process-level saved fields (ii_saved), put back at the end of the run
    void* security = nullptr;      // the 1340-byte security profile
    arb* msg_file = nullptr;       // message work file: messages of refused child invocations
    uint16_t refresh = 0;          // image refresh request
    uint8_t* last_key = nullptr;   // key of the primary file's last record read (a Query at event point 2)
    uint16_t last_key_cap = 0;     // the buffer's size
    uint16_t last_key_len = 0;     // the key's length
    // Primary-file I/O (process/piprim.cpp).
    uint32_t io_status = 0;        // the process status word: the reason of the last failed operation
    uint8_t* before = nullptr;     // before image: the record as last read or written (rec_len bytes)
    uint8_t* after = nullptr;      // after image of a rewrite
    arb* pcf_held = nullptr;       // the request that holds the primary file's current record
    void* dyna = nullptr;          // the dynamic-key block (process/pidyn.cpp), or none
    // Shared areas (process/pisaa.cpp): for each of the 13 area kinds the
    // pcb whose records hold this process's areas of the kind, and its
    // invoker's owner of the kind (none without an invoker or on a new level).
    pcb* saa_owner[13] = {};
    pcb* saa_inv_owner[13] = {};
    // The modification log of an Input process (process/pimlog.cpp): its
    // owner (the process itself or the owner of its Input invoker) holds the
    // open log file; the element file describes the primary file's fields.
    pcb* mlog_owner = nullptr;
    arb* mlog_req = nullptr;       // the open "STDMLOG " file, on the owner
    arb* elem_req = nullptr;       // the ELEMENT file of the primary file's application
    // The scroll list of an Input process with a scrolling frame: the ids
    // of the records written, {first, last} of pi_scroll_elem.
    void* iscroll = nullptr;       // the scroll-window control block (ip_scroll_blk, runproc/iprec.h), or none
    ut_lst scroll_list;
    void* scroll_cur = nullptr;    // the list's current element
    arb* cdb_req = nullptr;        // the constraint file of the passed key values, or none
    uint32_t handle = 0;           // pi_pcb_handle's, 0 until it gives one
    fp_proc* fp = nullptr;         // the frame processor's block, or none (fp_drop frees it)

    uint8_t* invoc() { return rec + pcb_rec::invoc; }
    uint8_t inv_type() const { return rec[pcb_rec::inv_type]; }
    uint8_t ptype() const { return rec[pcb_rec::ptype]; }
};
enum : uint8_t { PCB_MSG_ADDED = 0x10 };

// ---------------------------------------------------------------------------
// Predefined fields: areas of the process's area pointer table at fixed
// indices, the fields at fixed offsets.
// ---------------------------------------------------------------------------

namespace pdf {
constexpr int DISPLAY = 1;   // default display values, background submission
constexpr int CALL = 3;      // CANCEL OK and the return-code word
constexpr int DB = 5;        // requested database and the data application
constexpr int RUN = 7;       // counts, OPTION, the one-shot NEXT fields, print bytes
constexpr int SESSION = 9;   // session values
constexpr int IDENT = 11;    // process identity
constexpr int OPTS = 13;     // header options
constexpr int DFLT_MODE = 15;
constexpr int USER = 16;
constexpr int COUNT = 17;
constexpr int LAST = 17;
// The room of each entry's area, as the compiler reserves it: the engine
// reads and writes the predefined fields at fixed offsets inside it, so a
// module whose area of an entry is smaller is never run.
constexpr uint32_t AREA_SIZE = 1024;

// Entry 5.
constexpr Field req_db{30, 3};         // the database asked for
// Entry 9.
constexpr Field cur_db{0, 3};          // the current database
constexpr std::size_t cur_phase = 3;   // u8 its operational phase
// Entry 3.
constexpr std::size_t cancel_ok = 0;   // u8 "1": CANCEL is honoured by the image loop
constexpr std::size_t ret_code = 4;    // u32, set by CALL and RUN
// Entry 7.
constexpr std::size_t errors = 0;      // u32 ERRORS
constexpr std::size_t warnings = 4;    // u32 WARNINGS
// The cursor as the last show left it: four results, the ordinal of the
// item under the cursor within its image and its occurrence.
constexpr std::size_t curs_res1 = 12, curs_res2 = 16, curs_res3 = 28, curs_res4 = 32;  // u32 each
constexpr std::size_t curs_itm = 24;   // u16
constexpr std::size_t curs_occ = 26;   // u16
constexpr std::size_t option = 36;     // u16 OPTION, 278 on cancel, OPTION_NONE before a key
constexpr std::size_t alt_img = 46;    // u8 ALTERNATE IMAGE NUMBER, chosen by event 22; 0 do not show
constexpr std::size_t incl_chld = 58;  // u8 INCLUDE CHILDREN: "0" skips the child (then set back to "1")
constexpr Field next_chld_id{59, 4};   // NEXT CHILD ID: "+   ", "-   ", blank or a child id
constexpr std::size_t lines_after = 40;
constexpr std::size_t lines_before = 41;
constexpr std::size_t new_page_after = 55;   // NEW PAGE AFTER
constexpr std::size_t new_page_before = 56;  // NEW PAGE BEFORE
constexpr std::size_t dyn_key_rec = 57;
constexpr Field next_ap{66, 3};        // NEXT APPLICATION
constexpr Field next_ver{69, 2};       // NEXT VERSION
constexpr Field next_proc{71, 30};     // NEXT PROCESS NAME
constexpr Field next_lang{664, 3};
constexpr Field next_db{63, 3};         // NEXT DATABASE
constexpr Field next_oneshot{101, 256};  // the one-shot field after the NEXT fields
// The key-map name of the image loop, "MENU ENTRY" or "DATA ENTRY".  It
// lies inside the one-shot field above, which the file instructions blank:
// the image loop sets it again before every show.
constexpr Field keymap{101, 10};
// Entry 11.
constexpr std::size_t id_key_given = 36;  // u32 200350: a key was supplied, the key-entry frame is skipped once
constexpr Field id_ap{0, 3};
constexpr Field id_ver{3, 2};
constexpr std::size_t id_ptype = 5;
constexpr Field id_name{6, 30};
constexpr std::size_t id_mode = 40;         // MODE: 1 ADD, 2 DELETE, 3 INQUIRE, 4 CHANGE
constexpr std::size_t id_entry_level = 41;
constexpr std::size_t id_phase = 42;        // INTERACTIVE PHASE (the PHASE_ values)
constexpr Field id_inv_mode{43, 4};
constexpr Field id_path{47, 22};
constexpr Field id_db{69, 3};           // the process's database id
constexpr Field id_design_ap{72, 3};    // design application of "0AD" files
constexpr Field id_design_ver{75, 2};   // and its version
constexpr std::size_t id_status = 80;   // u32 status of the last failed file instruction
constexpr Field id_key_name{84, 22};
constexpr std::size_t id_commit_mode = 106;  // u8 the process's commit mode
// Entry 13, the header options.
constexpr std::size_t auto_readnext = 0;  // "1", "0" or blank
constexpr std::size_t exact_key = 1;      // "1": key entry reads only the exact key
constexpr std::size_t buf_scroll = 2;     // "1": read the whole file into the scrolling window at start
constexpr std::size_t update_opt = 3;     // the commit mode; 2 commits after each update cycle
// Entry 15.
constexpr std::size_t dflt_mode = 0;      // DEFAULT MODE, the mode to start in
// Entry 16.
constexpr Field user_id{0, 3};
}  // namespace pdf

constexpr uint16_t OPTION_CANCEL = 278;
constexpr uint16_t OPTION_NONE = 65535;  // no key has ended the show yet
// Values of INTERACTIVE PHASE (entry 11, id_phase).
enum : uint8_t {
    PHASE_ADD = 1,        // adding a new record
    PHASE_DELETE = 2,     // a record shown for deletion
    PHASE_INQUIRE = 3,    // a record shown for inquiry
    PHASE_SCROLL = 5,     // filling a scrolling window
    PHASE_KEY = 6,        // entering a key to select a record
    PHASE_CHANGE = 7,     // a record shown for change
};

// A predefined-field area of the process, null when the table or the area is
// missing.
inline uint8_t* pdf_area(const pcb* p, int entry) {
    return p == nullptr || p->areas == nullptr || static_cast<uint32_t>(entry) > p->area_count ? nullptr
                                                                                               : p->areas[entry];
}

void qp_init();
void ap_create_files();
void pb_clr_scope(uint32_t level);
struct arb;
struct strm;
struct fm_attach_desc;
int pb_open(arb* a, strm* s, fm_attach_desc* d);

// ---------------------------------------------------------------------------
// The process's view of its files: file areas, read-loop areas and the
// compiled file records of the module.
// ---------------------------------------------------------------------------


// File area: one per file that the process declares, a data area reached
// through the module's area table.
struct pi_dlf {
    const uint8_t* cfi_key = nullptr;  // key 0 of the file's CFI record: application (3) and file name (8)
    arb* open_req = nullptr;           // the request while the file is open; CLOSE leaves it for the next OPEN
    arb* held = nullptr;               // the request whose record was read with a lock or hold
    uint32_t scope = 0;                // the scope at which the file is opened or created
    uint32_t owner_scope = 0;          // the owning scope of a temporary file
    uint16_t start_len = 0;            // pending start of range (BEG AT)
    uint8_t* start_key = nullptr;      // 255 bytes, allocated on first use
    uint16_t end_len = 0;              // pending end of range (END AT)
    uint8_t* end_key = nullptr;        // 255 bytes, allocated on first use
    uint32_t start_flags = 0;
    uint32_t end_mode = 0;
    uint8_t open_kind = 0;             // set by process start-up
    uint8_t key_no = 0;                // the current key number
    uint16_t act_end_len = 0;          // active end of range; 0 none
    uint32_t act_end_mode = 0;
    scb* handed_scb = nullptr;         // attach descriptor handed over by USE CC
    arb* handed_result = nullptr;
    // What the binding of the data areas leaves for the start phase: 0
    // nothing, 1 open the file at `scope`, 2 the file is held by the owner
    // of its kind: create it at `owner_scope` (the file lives as long as
    // that owner), then open it at `scope`.  Cleared once done.
    uint8_t state = 0;
    uint8_t state_b = 0;
    arb* start_req = nullptr;          // the request the start phase opened, while the area holds it
    uint8_t own_key[11] = {};          // the key that cfi_key names, when the binding set it
};
// The states of a file area.
enum : uint8_t { DLF_NONE = 0, DLF_OPEN = 1, DLF_HELD = 2 };
constexpr std::size_t PI_RANGE_KEY = 255;

// Read-loop area: one per BEG READ ... END READ block.
struct pi_rdl {
    arb* req = nullptr;     // the loop's attached request, null between loops
    uint32_t reentry = 0;   // code handle of the loop's BEG_READ; 0 when no loop is active
    scb* range = nullptr;   // the loop's one-range scan control block, made on first use
};

// Compiled file record (CFI subfile of the module, 160 bytes), as the
// process compiler writes it.
namespace cfi_rec {
constexpr std::size_t fdb = 0;        // the 72-byte stored fdb; its application and name are key 0
constexpr std::size_t kd_rec = 28;    // u32 within the fdb: record number of the file's KD record, 0 none
constexpr std::size_t key_count = 32; // u8 within the fdb
constexpr std::size_t access = 46;    // u8 within the fdb: 1 read, 2 write, 4 rewrite, 8 delete
constexpr std::size_t file_no = 72;   // u16, key 1
constexpr std::size_t lang_dep = 74;  // u8 1: the file has a variant per language
constexpr std::size_t rec_ano = 92;   // u32 area number of the record, key 2 (with the application)
constexpr std::size_t key_ano = 96;   // u32 area number of the key, key 3 (with the application)
constexpr std::size_t key_area = 108; // u32 data-area number of the file area
constexpr std::size_t rec_area = 112; // u32 data-area number of the record area
constexpr std::size_t size = 160;
constexpr std::size_t rec_len = 40;    // u16 within the fdb: record length
constexpr std::size_t secr_off = 120;  // i32 record offset of the record's 4-character security class, -1 none
constexpr uint8_t hold_mask = 12;      // access bits of an updated file (rewrite 4, delete 8): its reads hold
}  // namespace cfi_rec
static_assert(fields_fit(cfi_rec::size, {bytes_at(cfi_rec::fdb, fdb_rec::size), u16_at(cfi_rec::file_no),
                                         u8_at(cfi_rec::lang_dep), u32_at(cfi_rec::rec_ano),
                                         u32_at(cfi_rec::key_ano), u32_at(cfi_rec::key_area),
                                         u32_at(cfi_rec::rec_area)}));
// The keys of a compiled file: its KD record (KDB subfile) holds one 12-byte
// kdb image per key, each naming the SD record (SDB subfile) that holds the
// 8-byte sdb images of all its keys' segments, key after key.

// A compiled file record as the file instructions use it.
struct pi_cfi {
    fdb f;                      // the stored descriptor, its keys in `keys`
    fdb_keys keys;
    uint16_t file_no = 0;
    uint8_t* rec = nullptr;     // the record area
    const void* fld_secr = nullptr;  // the field-security table; null: no field is restricted
    uint8_t lang_dep = 0;
    uint32_t secr_off = 0xFFFFFFFF;  // offset of the record's 4-character security class; all ones: none
    uint8_t hold_bits = 0;           // the file's hold bits (12 in the flag byte): its reads hold
};
// The compiled file record of the module for the key of a file area; kept
// until the next call.  Null (with an os_report) only when the module's CFI
// subfile does not hold the key, which a file area never names.
pi_cfi* pi_get_cfi(em* m, const uint8_t* key);
// 1 when the user may see the record: the file has no security class
// (offset all ones), the process has no security block, or the 4-character
// class at the offset names no class or one the security block grants;
// else 0.
constexpr uint32_t PI_NO_SECR = 0xFFFFFFFF;
int pi_chk_fld_secr(pcb* p, const uint8_t* rec, uint32_t secr_off);
// The block of a data area that a compiled file record names at `cell`
// (a slot handle once relocated, else a data-area number), or else the
// module's area of type `type` of the area number at `ano_at`; null for none.
uint8_t* pi_cfi_area(em* m, const uint8_t* rec, std::size_t cell, std::size_t ano_at, uint8_t type);
// The record area of a declared file of (application, file name), null when
// the module declares no such file.
uint8_t* pi_find_fld_addr(pcb* p, const char* ap, const char* file8);

// Constraint values of the primary file (process/pipcf.cpp).  Builds the
// scan control blocks of the primary file (the passed key values, the
// selecting process) and the constraint file; ends the process with 2 when
// the values belong to another file.
void bld_pcf_scb(pcb* p);
// Copies the passed key-field values into a record buffer.
void pi_copy_key_flds(pcb* p, uint8_t* rec);

// Range levels of the primary file (the sort fields the runners form
// breaks on), level 0 first.
struct pi_range_level {
    char ap[3];         // application id of the field
    char name[22];      // field name
    uint16_t value;     // the sort line's value, 1 when it is 0
    char display[30];   // display name of the element (blank for the first entry)
    uint8_t flags[5];
};
// Builds the range-level table of the pcb.
void pi_setup_sort(pcb* p);
// The pcb's range levels: their number and the table (null when none).
uint8_t pi_range_count(const pcb* p);
const pi_range_level* pi_range_table(const pcb* p);

// Background hand-off (process/pisusp.cpp).  Writes the suspend file of
// the pcb into the session directory and submits the background job that
// resumes it; the submission's wait status (0: taken), -1 when the file
// could not be written.
int pi_suspend(pcb* p);
// Restores the invocation and the shared areas of the pcb from the named
// suspend file, which goes once read; 1 when the whole file was read.  A
// saved session (its session record alone) gives the invocation and stays.
int pi_resume(pcb* p, const char* session8);
// The session named by the s= option: the start-up process resumes from
// it when its data areas are first set up.  Blank: none.
void pi_set_resume(const char* session8);

// ---------------------------------------------------------------------------
// Range levels from the sort lines of a query (process/pisort.cpp).
// ---------------------------------------------------------------------------

// Sort line of a query: a record of the query's "QSORT   " work file of
// "0LA" (92 bytes; key: the owning query, then the bytes 33 to 39).
namespace qsort_rec {
constexpr Field query_ap{0, 3};       // the owning Query process: application id
constexpr Field query_name{3, 30};    // and name (the attach key)
constexpr std::size_t lead = 36;      // u32; nonzero on the first line: the levels start with one of their own
constexpr Field fld_ap{40, 3};        // the sort field's application id
constexpr Field fld_name{43, 22};     // and name
constexpr std::size_t value = 66;     // u16 the line's value (0 read as 1)
constexpr std::size_t flags = 70;     // five flag bytes 70 to 74, each '1' or not
constexpr std::size_t flag_count = 5;
constexpr std::size_t active = 87;    // '1': the line takes part in the sort
constexpr std::size_t size = 92;
}  // namespace qsort_rec
static_assert(fields_fit(qsort_rec::size,
                         {qsort_rec::query_ap, qsort_rec::query_name, u32_at(qsort_rec::lead), qsort_rec::fld_ap,
                          qsort_rec::fld_name, u16_at(qsort_rec::value),
                          bytes_at(qsort_rec::flags, qsort_rec::flag_count), u8_at(qsort_rec::active)}));

// The query handle: the private block of a stream of the query-view file
// system (the stream's driver vector is fms_query).  The query-view code
// sets the range-level flag when it opens the stream: 1 when the reader
// takes level notices (an Output, Update or Action process), 0 otherwise
// and always 0 for a query of tagged records.
struct pb_handle {
    uint8_t range_levels = 0;
};
// The query handle of the pcb's primary request, null when the primary
// file is not read through a query view.
pb_handle* pi_pcf_query(const pcb* p);
// Replaces the pcb's range-level table by n entries (none: an empty table).
void pi_range_set(const pcb* p, const pi_range_level* levels, std::size_t n);

// Attaches the primary request to a primary file that the process opened
// itself (an OPEN statement), when its start phase could not: its file area
// is open and the pcb has no primary request yet.  Nothing otherwise.
void pi_start_primary(pcb* p);
