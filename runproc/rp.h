// Interactive and report processes: frame processor, process runtimes and
// the report manager.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

struct pcb;
struct arb;
struct ii_req;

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

// Runs frame n of the process (a module frame number) and answers the frame
// status.
uint32_t fp_exec(pcb* p, uint32_t frame_no);
// Forgets the frame table of a process that ends.
void fp_drop(pcb* p);
// Runs frame event point n (21 to 25) of the process's current frame: 0
// when the frame has no code there, else 1 after running it.
int II_EXEC_EVT_B(pcb* p, int16_t n, ii_req* r);

// The invocation of one child record of a frame (the child runtime sets
// it): 1 when the child ran, 0 when it was refused or failed (the process
// status then tells why).  Until there is one, a frame with automatic
// children ends its process as an abort.
extern int (*fp_invoc_chld)(pcb* p, const uint8_t* cchld);

// The built-in work files and invocation records made by fp_init.
arb* fp_entry_file();
arb* fp_help_file();
arb* fp_helpopt_file();
enum class fp_inv : uint8_t { SET_ENTRY, SELECT_PATH, HELP, HELP_OPTION, SCAN, IMAGE_HOOK, CHILD_HOOK, COUNT };
const uint8_t* fp_invoc(fp_inv which);
// The switches read by fp_init.
extern bool fp_disable_dynakeys;
extern bool fp_honor_dlu_access;
