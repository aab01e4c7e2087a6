// Process compiler and statement compiler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/sc.h"
#include "files/fm.h"
#include "foundation/bytes.h"

struct em;
struct mm_pool;

void pc_init();

// ---------------------------------------------------------------------------
// The PROCESS design record (440 bytes): the fields the module header
// takes over.
// ---------------------------------------------------------------------------

namespace dproc_rec {
constexpr std::size_t ptype = 0;          // u8 process type
constexpr Field name{1, 30};
constexpr std::size_t flag31 = 31;
constexpr std::size_t opt36 = 36;
constexpr Field text39{39, 30};
constexpr std::size_t opt69 = 69;
constexpr std::size_t keep = 70;          // "1": the loader keeps the module
constexpr std::size_t opt71 = 71;
constexpr Field stamp{72, 8};             // module stamp, names the module file
constexpr Field check_stamp{80, 8};       // compared by the loader
constexpr std::size_t opt89 = 89;
constexpr std::size_t secr = 90;          // 4 x 4 characters
constexpr std::size_t add_ok = 106;       // "1"
constexpr std::size_t del_ok = 107;
constexpr std::size_t chg_ok = 108;
constexpr std::size_t opt109 = 109;
constexpr Field pcf_ap{111, 3};
constexpr Field pcf_name{114, 8};
constexpr Field pcf_key_field{133, 22};
constexpr Field seg_field{155, 22};
constexpr std::size_t opt177 = 177;
constexpr std::size_t opt178 = 178;
constexpr std::size_t word179 = 179;      // u16
constexpr std::size_t opt181 = 181;
constexpr Field text182{182, 30};
constexpr std::size_t opt212 = 212;
constexpr Field rpt_ap{213, 3};
constexpr Field rpt_name{216, 30};
constexpr Field title{246, 60};
constexpr std::size_t word306 = 306;      // u16
constexpr Field text308{308, 60};
constexpr Field text368{368, 8};
constexpr std::size_t flag376 = 376;
constexpr std::size_t flag377 = 377;
constexpr std::size_t word378 = 378;      // u16
constexpr std::size_t page_hdg = 380;
constexpr std::size_t col_hdg = 381;
constexpr std::size_t hdg_style = 382;
constexpr std::size_t opt383 = 383;
constexpr std::size_t size = 440;
}  // namespace dproc_rec
static_assert(fields_fit(dproc_rec::size, {dproc_rec::name, dproc_rec::text39, dproc_rec::stamp,
                                           dproc_rec::check_stamp, dproc_rec::pcf_ap, dproc_rec::pcf_name,
                                           dproc_rec::pcf_key_field, dproc_rec::seg_field, dproc_rec::text182,
                                           dproc_rec::rpt_ap, dproc_rec::rpt_name, dproc_rec::title,
                                           dproc_rec::text308, dproc_rec::text368, u8_at(dproc_rec::opt383)}));

// The module header fields the compiler writes beside those of em_hdr.
namespace pc_hdr {
constexpr std::size_t opt47 = 47;
constexpr std::size_t opt68 = 68;
constexpr std::size_t opt69 = 69;
constexpr std::size_t secr = 72;          // 4 x i32, -1 none
constexpr std::size_t add_ok = 88, del_ok = 89, chg_ok = 90, opt91 = 91;
constexpr Field blanks107{107, 3};
constexpr Field blanks110{110, 8};
constexpr Field blanks118{118, 22};
constexpr std::size_t seg_cnst = 1280;    // u16, 0xFFFF none
constexpr Field seg_field{1284, 22};
constexpr std::size_t opt1306 = 1306, opt1307 = 1307, opt1308 = 1308, word1309 = 1309, opt1311 = 1311;
constexpr Field text1312{1312, 30};
constexpr Field rpt_ap{1342, 3};
constexpr Field rpt_name{1345, 30};
constexpr Field title{1375, 60};
constexpr std::size_t word1436 = 1436;
constexpr Field text1438{1438, 60};
constexpr Field text1498{1498, 8};
constexpr std::size_t flag1506 = 1506, flag1507 = 1507, word1508 = 1508;
constexpr std::size_t page_hdg = 1510, col_hdg = 1511, hdg_style = 1512, flag1513 = 1513, opt1514 = 1514;
constexpr std::size_t widget_key = 1712;  // u32
}  // namespace pc_hdr

// ---------------------------------------------------------------------------
// Compile errors: records of the CMPL_ERR work file (1128 bytes).
// ---------------------------------------------------------------------------

namespace cmpl_err_rec {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr std::size_t ptype = 5;     // u8
constexpr Field name{6, 30};
constexpr std::size_t seq = 36;      // u32, from 1 within the compile
constexpr std::size_t msg = 40;      // u32 message number
constexpr std::size_t rec_len = 44;  // u16 length of the copied design record
constexpr std::size_t kind = 46;     // u16
constexpr Field label{48, 22};
constexpr std::size_t star = 70;     // "*"
constexpr std::size_t zero = 71;
constexpr std::size_t record = 72;   // up to 976 bytes
constexpr std::size_t record_max = 976;
constexpr Field text{1048, 80};      // a statement's text form (79 characters)
constexpr std::size_t size = 1128;
}  // namespace cmpl_err_rec
static_assert(fields_fit(cmpl_err_rec::size, {cmpl_err_rec::ap, cmpl_err_rec::ver, cmpl_err_rec::name,
                                              u32_at(cmpl_err_rec::seq), u32_at(cmpl_err_rec::msg),
                                              u16_at(cmpl_err_rec::rec_len), u16_at(cmpl_err_rec::kind),
                                              cmpl_err_rec::label, bytes_at(cmpl_err_rec::record, 976),
                                              cmpl_err_rec::text}));

// Kinds of design record a compile error copies.
enum : int {
    PC_ERR_PROCESS = 1,
    PC_ERR_FRAME = 2,
    PC_ERR_IMAGE = 3,
    PC_ERR_CHILD = 4,
    PC_ERR_ITEM = 5,
    PC_ERR_CHR = 6,
    PC_ERR_STMT = 7,
    PC_ERR_SELECT = 8,
    PC_ERR_SORT = 9,
    PC_ERR_STMT_LABEL = 11,
    PC_ERR_REF = 12,
};

// The compile-error file, created by the runtime library at start-up; the
// compile writes its records here (none when it is not open).
extern arb* cmpl_err_arb;

// Compile status: the end status of a failed compile.
constexpr uint32_t PC_ST_FAILED = 200140;
// Compile errors of the driver.
enum : uint32_t {
    PC_ERR_UNKNOWN_AP = 101910,
    PC_ERR_NOT_SUPPORTED = 300340,
};

// The process compile block: one per compile, zeroed and filled by the
// caller (the process record, the module, the process control block, the
// show-errors flag, the application, version and language).
struct pc_blk {
    mm_pool* pool = nullptr;
    uint32_t level = 0;
    uint8_t* proc = nullptr;   // the PROCESS design record (440 bytes)
    void* cap = nullptr;
    uint32_t err_count = 0;
    em* module = nullptr;      // the module being built; its header is module->hdr
    pcb* p = nullptr;
    sc_cmpl_blk sc;
    uint8_t ordinal = 0;
    char ap[3] = {' ', ' ', ' '};
    char ver[2] = {' ', ' '};
    uint16_t next_dlu = 0;
    arb* tdlu = nullptr;
    arb* dlf = nullptr;
    uint16_t owner_no = 0;
    uint8_t show_errs = 0;
    char lang[3] = {' ', ' ', ' '};
    char base_lang[3] = {' ', ' ', ' '};
    void* cur_img = nullptr;
    uint16_t next_widget = 0;
};

// Builds the module; true when it was built.  Runs the compile one level
// deeper; a failed compile leaves its compile-error records and the
// header's compile status.
bool pc_cmpl(pc_blk* pc);
// Prepares a compile: the language, the compile's level and pool, the work
// files and the module's subfiles not yet present.  1.
int pc_prep(pc_blk* pc);
// The compile itself; returns on success, jumps to the current level with
// 200140 on failure.
void pc_bld(pc_blk* pc);
// Writes one compile-error record.
void pc_add_cmpl_err(pc_blk* pc, int kind, const uint8_t* rec, uint32_t msg, const char* label, int label_len);
// Closes and scratches an empty subfile and clears its slot.
void pc_close_empty(arb** slot);
// Turns the compile's data areas into the module's area array and drops
// the DLF work file; the result of the last close.
int pc_load_dlf(pc_blk* pc);
// The compile behind the module loader (its pl_pc_cmpl, set by pc_init).
struct pl_cmpl_blk;
bool pc_cmpl_em(pl_cmpl_blk* blk);
