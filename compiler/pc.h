// Process compiler and statement compiler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/dictrec.h"
#include "compiler/sc.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "process/em.h"
#include "process/pirec.h"
#include "runproc/rp.h"

struct em;
struct mm_pool;

// Fills the calls that the floors below reach the compiler through: the
// loader's build of RECEIVE's conversions (pl_rcv_cmpl) and the named
// routine SC_STMT_LIST.  The engine's start-up calls it first of all.
void pc_register_calls();
void pc_init();

// The module header fields the compiler writes beside those of em_hdr.
namespace pc_hdr {
constexpr std::size_t opt47 = 47;
constexpr std::size_t opt68 = 68;
constexpr std::size_t opt69 = 69;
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
    uint8_t show_errs = 0;  // a failed compile shows its errors (listed on standard error when detached)
    char lang[3] = {' ', ' ', ' '};
    char base_lang[3] = {' ', ' ', ' '};
    void* cur_img = nullptr;
    // The fields the AT FIELD and SCAN statements of the current image name:
    // a list of 40-byte entries in the compile's pool (compiler/pcimg.cpp).
    uint8_t* fld_use = nullptr;
    uint16_t next_widget = 0;
    struct pc_cap* caps = nullptr;  // the compiled applications of this compile
    uint16_t next_file = 0;         // files numbered so far
    struct pc_find_cache* finds = nullptr;  // the look-ups' caches, in the compile's pool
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
// Shows the compile-error file through the Input process "EM BUILD ERRORS"
// of "0LA".
void pc_show_cmpl_errs();

// ---------------------------------------------------------------------------
// Compiled applications, files and data areas.
// ---------------------------------------------------------------------------

// Compiled application (132 bytes; AP subfile, key: application id).
namespace cap_rec {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr std::size_t stamp1 = 8;      // u32, 0xFFFFFFFF without an APPL record
constexpr std::size_t stamp2 = 12;     // u32
constexpr std::size_t files = 20;      // 15 handle slots, 0 in the stored record
constexpr std::size_t high_seq = 80;   // 13 x u32, the highest area sequence per area kind
constexpr std::size_t area_kinds = 13;
constexpr std::size_t size = 132;
}  // namespace cap_rec
static_assert(fields_fit(cap_rec::size, {cap_rec::ap, cap_rec::ver, u32_at(cap_rec::stamp2),
                                         bytes_at(cap_rec::high_seq, 4 * cap_rec::area_kinds)}));

// Slots of the design files of an application in its compiled application.
enum pc_dict_slot : uint8_t {
    PCD_PROCESS = 20, PCD_ROW = 24, PCD_CHILD = 28, PCD_SELECT = 32, PCD_SORT = 36, PCD_ELEMENT = 40,
    PCD_FILE = 44, PCD_ITEM = 48, PCD_WIDGET = 52, PCD_STMT = 56, PCD_CHR = 60, PCD_IMAGE = 68,
    PCD_FRAME = 72, PCD_RESOURCE = 76,
};

// A compiled application while the compile runs: the stored record and the
// design files it opened (the record's handle slots stay 0).
struct pc_cap {
    uint8_t rec[cap_rec::size] = {};
    arb* dict[15] = {};
    pc_cap* next = nullptr;
};

// Compiled file (160 bytes; FI subfile).  The first 72 bytes are the stored
// descriptor, ready to open.
namespace ccfi {
constexpr std::size_t fdb = 0;
constexpr Field ap{4, 3};
constexpr Field ver{7, 2};
constexpr Field name{9, 8};
constexpr std::size_t path_type = 25;
constexpr std::size_t kd_rec = 28;     // u32 KD record number, 0 without keys
constexpr std::size_t key_count = 32;
constexpr std::size_t rec_len = 40;    // u16
constexpr std::size_t var_len = 42;
constexpr std::size_t format = 43;
constexpr std::size_t kind = 44;
constexpr std::size_t org = 45;
constexpr std::size_t access = 46;     // 1 read, 2 write, 4 rewrite, 8 delete
constexpr std::size_t share = 47;
constexpr std::size_t second = 48;     // bit 0: the file has a key ano
constexpr std::size_t struct_stamp = 52;  // 2 x u32
constexpr std::size_t file_no = 72;    // u16
constexpr std::size_t num_stamp = 84;  // 2 x u32
constexpr std::size_t rec_ano = 92;    // u32
constexpr std::size_t key_ano = 96;    // u32
constexpr std::size_t dlu = 100;       // u16 look-up number of the file's data look-up (item compile), 0 none
constexpr std::size_t file_class = 102;
constexpr std::size_t attr = 103;      // FILE +97, +96, +95
constexpr std::size_t key_area = 108;  // u32 data-area number
constexpr std::size_t rec_area = 112;  // u32 data-area number
constexpr std::size_t one = 116;       // u32 1
constexpr std::size_t role4_off = 120;  // i32
constexpr std::size_t role5_off = 124;  // i32
constexpr Field text{128, 30};
constexpr std::size_t flag158 = 158;
constexpr std::size_t size = 160;
}  // namespace ccfi
static_assert(fields_fit(ccfi::size, {bytes_at(ccfi::fdb, 72), u16_at(ccfi::file_no), u32_at(ccfi::num_stamp + 4),
                                      u32_at(ccfi::key_ano), u32_at(ccfi::rec_area), u32_at(ccfi::role5_off),
                                      ccfi::text, u8_at(ccfi::flag158)}));

// Data area of the compile (24 bytes; DLF work file).  Its layout is the
// module's area descriptor.
namespace dlf_rec {
constexpr std::size_t kind = 0;
constexpr Field ap{1, 3};
constexpr std::size_t seq = 4;      // u32
constexpr std::size_t offset = 8;   // u32
constexpr std::size_t length = 12;  // u32
constexpr std::size_t number = 16;  // u32 data-area number, from 1
constexpr std::size_t type = 20;    // 0 record area or field, 1 key area, 2 to 6
constexpr std::size_t part = 21;    // 1 part of a file record, 2 work field
constexpr std::size_t attr_a = 22;
constexpr std::size_t attr_b = 23;
constexpr std::size_t size = 24;
}  // namespace dlf_rec


// Module header: counts of the KD and SD records and of the data areas.
namespace pc_hdr {
constexpr std::size_t kd_count = 1534;  // u16
constexpr std::size_t sd_count = 1536;  // u16
}  // namespace pc_hdr

// Compile statuses of files and fields.
enum : uint32_t {
    PC_ERR_NO_ELEM_FILE = 102070,
    PC_ERR_NO_FILE_FILE = 102090,
    PC_ERR_NO_FILE = 102100,
};

// The compiled application of an application id; null with 101910 in the
// header's compile status.
pc_cap* pc_ap(pc_blk* pc, const char* ap);
// The design file of a slot of a compiled application, opened on first use.
arb* pc_get_dict_fi(pc_blk* pc, pc_cap* cap, pc_dict_slot slot);
// The compiled file of a file of the application: 1 with the record in
// `out` (160 bytes), 0 with the reason in the header's compile status.
int pc_fi(pc_cap* cap, const char* name8, uint8_t* out, pc_blk* pc);
// The number of a data area (made when new); `d` holds every field but the
// number.
uint32_t pc_add_dlf(pc_blk* pc, uint8_t* d);
// The data-area number of (application, ano, area type, offset).
uint32_t pc_get_ira(pc_blk* pc, const char* ap, uint32_t ano, uint8_t type, uint32_t offset);
// Area-attribute tables of the compiler.
uint8_t pc_attr_a(unsigned i);
uint8_t pc_attr_b(unsigned r, unsigned c);
uint8_t pc_attr_c(unsigned r, unsigned c);

// ---------------------------------------------------------------------------
// Fields, work fields and constants.
// ---------------------------------------------------------------------------

// Compiled element (604 bytes; CE subfile): the ELEMENT record of the field
// and the compiled reference.
namespace celem {
constexpr std::size_t ira = 592;        // u32 data-area number of the occurrence
constexpr std::size_t cfld_null = 596;  // u16 file number, or a work field's null-value constant
constexpr std::size_t rec_off = 598;    // u16 offset of the occurrence in the record (file fields)
constexpr std::size_t kind = 600;       // 1 file field, 2 work field
constexpr Field ap{601, 3};
constexpr std::size_t size = 604;
}  // namespace celem
static_assert(fields_fit(celem::size, {u32_at(celem::ira), u16_at(celem::cfld_null), u16_at(celem::rec_off),
                                       u8_at(celem::kind), celem::ap}));

// Compiled field (88 bytes; FL subfile).
namespace cfld_rec {
constexpr Field ap{0, 3};
constexpr Field name{3, 22};
constexpr std::size_t occurs = 26;     // u16
constexpr std::size_t w28 = 28;        // u32, ELEMENT +76
constexpr std::size_t w32 = 32;        // u32, ELEMENT +80
constexpr std::size_t ano = 36;        // u32
constexpr std::size_t init_cnst = 40;  // u16; the record offset for a primary-file field
constexpr std::size_t null_cnst = 42;  // u16
constexpr std::size_t scan = 44;
constexpr Field label{45, 30};
constexpr std::size_t size = 88;
}  // namespace cfld_rec
static_assert(fields_fit(cfld_rec::size, {cfld_rec::ap, cfld_rec::name, u16_at(cfld_rec::occurs),
                                          u32_at(cfld_rec::ano), u16_at(cfld_rec::null_cnst), cfld_rec::label}));

// Token reference (28 bytes; CT subfile).
namespace ctok_rec {
constexpr Field ap{0, 3};
constexpr std::size_t kind = 3;     // u8, 0: the token of a domain
constexpr Field domain{4, 22};
constexpr std::size_t handle = 26;  // u16, 0 until the loader loads the token
constexpr std::size_t size = 28;
}  // namespace ctok_rec

namespace pc_hdr {
constexpr std::size_t cnst_count = 1518;  // u16 constants written
// u16 the child and invocation counter: the child compile starts it at 0
// and leaves the last child number there; every invocation statement
// compiled counts one on and takes the new value as its number.
constexpr std::size_t chld_invoc = 1520;
}  // namespace pc_hdr

enum : uint32_t {
    PC_ERR_NO_ELEM = 102080,
    PC_ERR_OCC = 100930,
    PC_ERR_BAD_NULL = 100460,
    PC_ERR_BAD_INIT = 100380,
};

// The compiled element of occurrence `occ` (0 is 1) of a field: 1, or 0
// with the reason in the header's compile status.
int pc_fld(const char* ap, const char* name22, uint16_t occ, uint8_t* ce, pc_blk* pc);
// The compiled field of a work field, made once: 1, or 0 (100460, 100380).
int pc_wrk(const char* ap, uint8_t* ce, pc_blk* pc);
// The reference of a constant: its number in the constant file, or for a
// value of the common area its offset there plus 65000.
uint16_t pc_put_cnst(pc_blk* pc, const uint8_t* value, uint16_t len, bool in_common);
// The segment list of a field or group ({u16 offset, u16 length} entries
// and an end entry of zeros) into `out` when given; its size in bytes.
uint32_t pc_seg_list(pc_blk* pc, const uint8_t* ce, uint8_t* out);

// ---------------------------------------------------------------------------
// Operands of statements.
// ---------------------------------------------------------------------------

// A stored field operand (30 bytes): the occurrence, its kind, the
// application (blanks: a constant) and the field name or constant text.
namespace sc_opnd {
constexpr std::size_t occ = 0;       // i16 number, or the two characters of a loop variable
constexpr std::size_t occ_kind = 2;  // u16 0 number, 1 loop variable, 2 the whole field
constexpr Field ap{4, 3};
constexpr Field name{7, 22};
constexpr std::size_t text = 7;
constexpr std::size_t size = 30;
}  // namespace sc_opnd

enum : uint32_t {
    SC_ERR_FIELD_NEEDED = 102360,
    SC_ERR_BAD_CNST = 102520,
    SC_ERR_NO_INST = 100900,
    SC_ERR_BAD_OCC = 102720,
    SC_ERR_BAD_LOOP = 102730,
};

// Compiles a stored operand into `ce` (604 bytes) and, for register 1 to 4,
// the instructions that load its address; the operand kind (0 a field, 1 a
// field of "0LA", 2 a constant) in `kind`.  1, or 0 with the error in the
// block's status word.
int sc_cmpl_opnd(sc_blk* b, const uint8_t* op, uint8_t* ce, int reg, int* kind, uint8_t flags);
// Converts a constant to the stored form of the element in `ce` and puts
// its reference at the element's compiled reference.  1, or 0 (102520).
int sc_cmpl_cnst(sc_blk* b, const uint8_t* text, uint16_t len, uint8_t* ce, bool universal);
// Compiles a field operand of a total into the instructions that load the
// address of its accumulator of total level `level` into `reg` (SET TOT,
// TOTAL).  1, or 0 with the error in the block's status word.
int sc_cmpl_sum_opnd(sc_blk* b, const uint8_t* op, uint8_t* ce, int reg, uint8_t level);

// Total accumulator (24 bytes; SR subfile).
namespace sum_rec {
constexpr std::size_t number = 0;  // u32 accumulator number
constexpr std::size_t ira = 4;     // u32 data-area number of the field
constexpr std::size_t occ = 8;     // u16, from 1
constexpr std::size_t flag = 10;   // 1: used by a mode-2 request
constexpr Field ap{11, 3};
constexpr std::size_t ano = 16;     // u32
constexpr std::size_t offset = 20;  // u32 byte offset of the occurrence
constexpr std::size_t size = 24;
}  // namespace sum_rec
namespace pc_hdr {
constexpr std::size_t sum_count = 1696;  // u16 accumulators numbered so far
}  // namespace pc_hdr

// The accumulator number of a total of occurrence `occ` of a field; the
// accumulators of every occurrence are made on first use.
uint32_t pc_sum(const char* ap, const uint8_t* ce, uint16_t occ, uint8_t mode, pc_blk* pc);

// PCF key segment (8 bytes; PK subfile, key: key number, segment number).
namespace pk_rec {
constexpr std::size_t key_no = 0, seg_no = 2, offset = 4, length = 6;
constexpr std::size_t size = 8;
}  // namespace pk_rec

// The name of the element that heads key `key_index` of a file (blanks
// when the file has no keys): 1 when the application's FILE design file is
// open and the element was found.
int pc_elem(pc_blk* pc, char* name22, const char* ap, const char* file8, int key_index);
// Writes the PK records of a compiled file's keys.
void pc_bld_pk(pc_blk* pc, arb* pk, const uint8_t* cfi);

// The compile behind the module loader (its pl_pc_cmpl, set by pc_init).
struct pl_cmpl_blk;
bool pc_cmpl_em(pl_cmpl_blk* blk);

// ---------------------------------------------------------------------------
// Look-ups of compiled frames, images, items and children; scan references.
// ---------------------------------------------------------------------------

// The key fields of the compiled frame, image, item and child records that
// the look-ups read by.
namespace cfrm_key {
constexpr std::size_t type = 0;       // u8 frame type
constexpr std::size_t number = 4;     // u32 frame number of the design
constexpr std::size_t module_no = 8;  // u32 module frame number
constexpr std::size_t size = 148;
}  // namespace cfrm_key
namespace cimg_key = cimg_rec;
namespace citm_key {
constexpr std::size_t image = 0;      // u32 image number of the module
constexpr std::size_t row = 4;        // u32
constexpr std::size_t col = 8;        // u32
constexpr std::size_t size = 396;
}  // namespace citm_key
namespace cchld_key {
constexpr std::size_t number = 0;     // u32 child number of the module
constexpr std::size_t frame = 4;      // u32 module frame number
constexpr std::size_t child = 8;      // u32 child number within the frame
constexpr std::size_t image = 12;     // u32 image number, 0 for a child of the frame
constexpr std::size_t item = 16;      // u8 item number on the image
constexpr std::size_t size = 180;
}  // namespace cchld_key

// The one-entry caches of the look-ups (cleared by pc_prep).  A look-up
// answers the record kept here; it stays valid until the next look-up of
// its kind.
struct pc_find_cache {
    uint8_t frm[cfrm_key::size] = {};
    uint8_t img[cimg_key::size] = {};
    uint8_t itm[citm_key::size] = {};
    uint8_t chld[cchld_key::size] = {};
    bool has_frm = false, has_img = false, has_chld = false;
};
// The caches of a compile block (made on first use in the compile's pool).
pc_find_cache* pc_finds(pc_blk* pc);
void pc_clear_finds(pc_blk* pc);

// The compiled frame of (frame type, frame number), null when none.
uint8_t* pc_find_cfrm(pc_blk* pc, uint8_t type, uint32_t number);
// The compiled image of an image number of a frame; null for a null frame
// or when none.
uint8_t* pc_find_cimg(pc_blk* pc, const uint8_t* cfrm, uint8_t img_no);
// The compiled item of an image by its two key values (row and column).
uint8_t* pc_find_citm(pc_blk* pc, const uint8_t* cimg, uint32_t v1, uint32_t v2);
// The compiled child of an item of an image, or without an image of a
// child number of the frame; null for a null frame or when none.
uint8_t* pc_find_cchld(pc_blk* pc, const uint8_t* cfrm, const uint8_t* cimg, uint32_t child_no, uint8_t item_no);

// Scan reference (12 bytes; SC subfile).  Key 0: file number, scan code,
// field sequence; key 1 (duplicates): file number, key number.
namespace scan_rec {
constexpr std::size_t file_no = 0;  // u16
constexpr std::size_t scan = 2;     // u8 scan code of the element
constexpr std::size_t seq = 4;      // u32 field sequence number
constexpr std::size_t key_no = 8;   // u8, 255 not a key element
constexpr std::size_t size = 12;
}  // namespace scan_rec
static_assert(fields_fit(scan_rec::size, {u16_at(scan_rec::file_no), u8_at(scan_rec::scan), u32_at(scan_rec::seq),
                                          u8_at(scan_rec::key_no)}));

// The primary file's key table of the module header: per key number 0 to
// 16 the key element's label, its name and its shown flag.
namespace pc_hdr {
constexpr std::size_t key_labels = 324;  // 30 characters per key number
constexpr std::size_t key_label_len = 30;
constexpr std::size_t key_names = em_hdr::key_names;  // 22 characters per key number
constexpr std::size_t key_name_len = em_hdr::key_name_len;
constexpr std::size_t key_shown = 1208;  // u8 per key number
constexpr std::size_t pcf_keys = 17;
}  // namespace pc_hdr
static_assert(pc_hdr::key_labels + pc_hdr::pcf_keys * pc_hdr::key_label_len == pc_hdr::key_names);
static_assert(pc_hdr::key_names + pc_hdr::pcf_keys * pc_hdr::key_name_len <= pc_hdr::key_shown);
static_assert(pc_hdr::key_shown + pc_hdr::pcf_keys <= pc_hdr::seg_cnst);

// Writes the scan references of a compiled file's elements (once per
// file); mode 1 (the primary file) also fills the header's key table.
void pc_scan(pc_cap* cap, pc_blk* pc, const uint8_t* cfi, int mode);
// The PROCESS design record of (type, name) in a buffer that the next call
// overwrites; null with the file manager's status in `status` (when given).
uint8_t* pc_get_dproc(const char* ap, const char* ver, uint8_t ptype, const char* name30, uint32_t* status);

// ---------------------------------------------------------------------------
// The primary control file.
// ---------------------------------------------------------------------------

// The primary file's role fields in the module header: the record offsets
// (all ones: none) of the alpha, date, logic and numeric fields that hold
// roles 2 and 3 of the FILE record's role slots, with the compiled masks of
// the two date fields.
namespace pcf_hdr {
constexpr std::size_t alpha2 = em_role::alpha2;  // i32
constexpr std::size_t alpha3 = em_role::alpha3;  // i32
constexpr std::size_t date2 = em_role::date2;    // date-role block
constexpr std::size_t date3 = em_role::date3;    // date-role block
constexpr std::size_t logic2 = em_role::logic2;  // i32
constexpr std::size_t logic3 = em_role::logic3;  // i32
constexpr std::size_t num2 = em_role::num2;      // numeric-role block
constexpr std::size_t num3 = em_role::num3;      // numeric-role block
constexpr std::size_t end = em_role::end;
constexpr std::size_t cv_file = 1700;  // the CV subfile's slot (Action and Update processes)
}  // namespace pcf_hdr
// Date-role block (76 bytes).
namespace date_role {
constexpr std::size_t offset = 0;     // i32 record offset, -1 none
constexpr std::size_t type = 4;       // u8 element type
constexpr std::size_t length = 6;     // u16 element length
constexpr std::size_t mask_len = 8;   // u16 length of the compiled mask
constexpr Field mask{10, 60};         // the input mask, compiled in place
constexpr std::size_t hi = 70;        // u8 precision parts of the compiled mask
constexpr std::size_t lo = 71;
constexpr std::size_t doy = 72;       // u8 1: the mask has a day of the year
constexpr std::size_t h24 = 73;       // u8 1: no AM/PM part
constexpr std::size_t size = 76;
}  // namespace date_role
static_assert(fields_fit(date_role::size, {u32_at(date_role::offset), u8_at(date_role::type), u16_at(date_role::length),
                                           u16_at(date_role::mask_len), date_role::mask, u8_at(date_role::h24)}));
// Numeric-role block (8 bytes).
namespace num_role {
constexpr std::size_t offset = 0;  // i32, -1 none
constexpr std::size_t type = 4;    // u8 element type
constexpr std::size_t length = 6;  // u16
constexpr std::size_t size = 8;
}  // namespace num_role
static_assert(pcf_hdr::date2 + date_role::size == pcf_hdr::date3);
static_assert(date_role::length == em_role::date_len && num_role::type == em_role::num_type &&
              num_role::length == em_role::num_len);
static_assert(pcf_hdr::date3 + date_role::size == pcf_hdr::logic2);
static_assert(pcf_hdr::num3 + num_role::size == pcf_hdr::end && pcf_hdr::end == pc_hdr::key_labels);

// The role slots of the FILE record (u32 sequence numbers of elements, 0
// none) that the role fields come from.
namespace dfile_role {
constexpr std::size_t logic2 = dfile::roles + 0, logic3 = dfile::roles + 4;
constexpr std::size_t num2 = dfile::roles + 8, num3 = dfile::roles + 12;
constexpr std::size_t date2 = dfile::roles + 16, date3 = dfile::roles + 20;
constexpr std::size_t alpha2 = dfile::roles + 24, alpha3 = dfile::roles + 28;
}  // namespace dfile_role

// PROCESS record fields read by the primary-file step.
namespace proc_pcf {
constexpr std::size_t share = 110;  // "0": the primary file is not shared
}  // namespace proc_pcf

enum : uint32_t {
    PC_ERR_NO_LOOKUP = 103340,
    PC_ERR_NOT_KEY = 102140,
};

// Records in the module what the run time needs of the primary file: its
// access bits (the compiled file record `cfi` is changed in place and in
// the FI subfile), its role fields, the segment list of the designated
// field, its scan references and key table, the compiled fields of the
// file and its look-ups, and the conversion blocks of its first key.  1, or
// 0 with the reason in the header's compile status.
int pc_pcf(pc_cap* cap, uint8_t* cfi, pc_blk* pc);

// ---------------------------------------------------------------------------
// Frames.
// ---------------------------------------------------------------------------

// FRAME design record (976 bytes).  Key 0: process type, process name,
// frame type, frame number.
namespace dframe {
constexpr std::size_t ptype = 0;      // u8
constexpr Field name{1, 30};
constexpr std::size_t type = 31;      // u8 frame type
constexpr std::size_t number = 32;    // u32 frame number within the type
constexpr std::size_t mode = 66;      // u8 1 to 3
constexpr std::size_t flag67 = 67;    // "1"
constexpr std::size_t row = 68;       // 4 x u32: row, column, rows, columns
constexpr std::size_t place = 84;     // u8 image placement code 0 to 4
constexpr std::size_t flag85 = 85;    // "1": an automatic background widget
constexpr std::size_t flag86 = 86, flag87 = 87;
constexpr std::size_t opt88 = 88;
constexpr std::size_t flag89 = 89;
constexpr std::size_t flag90 = 90;    // 5 "1" flags, 90 to 94
constexpr std::size_t opt95 = 95, opt96 = 96;
constexpr std::size_t flag97 = 97, flag98 = 98;
constexpr std::size_t std_child = 99;  // u8 0 to 2
constexpr std::size_t opt100 = 100;
constexpr std::size_t flag101 = 101, flag102 = 102;
constexpr Field brk_ap{103, 3};
constexpr Field brk_name{106, 22};
constexpr std::size_t brk_occ = 128;  // u16
constexpr std::size_t text_flag = 131;  // "1"
constexpr std::size_t word132 = 132;    // u32
constexpr Field text{136, 800};         // frame types 8 and 9
constexpr std::size_t key1_byte = 975;  // u8, last segment of key 1
constexpr std::size_t size = 976;
constexpr std::size_t proc_key_len = 31;  // process type and name
}  // namespace dframe
static_assert(fields_fit(dframe::size, {u8_at(dframe::ptype), dframe::name, u32_at(dframe::number),
                                        bytes_at(dframe::row, 16), dframe::brk_ap, dframe::brk_name,
                                        u16_at(dframe::brk_occ), u32_at(dframe::word132), dframe::text,
                                        u8_at(dframe::key1_byte)}));

// Compiled frame (148 bytes; FR subfile): one layout with the frame
// processor that reads it.
namespace cfrm_rec = fp_cfrm;
static_assert(cfrm_rec::size == cfrm_key::size && cfrm_rec::type == cfrm_key::type &&
              cfrm_rec::number == cfrm_key::number && cfrm_rec::module_no == cfrm_key::module_no);
constexpr int CFRM_FIRST_EVT = 21;
constexpr int CFRM_EVTS = 5;

// Frame types the compile gives a meaning of its own.
enum : uint8_t {
    FRM_TEXT1 = 8, FRM_TEXT2 = 9, FRM_PAGE_HDG = 10, FRM_COL_HDG = 11, FRM_LIMIT = 12, FRM_REPORT = 13, FRM_14 = 14,
};
namespace pc_hdr {
constexpr std::size_t frame_count = em_hdr::frame_count;
}  // namespace pc_hdr

enum : uint32_t {
    PC_ERR_FRM_MODE = 101920,
    PC_ERR_FRM_TYPE = 100850,
    PC_ERR_FRM_PLACE = 101930,
    PC_ERR_FRM_CHILD = 101940,
    PC_ERR_FRM_PLACE_AFTER = 102220,
};

// Compiles the frames of the process into the FR subfile, with their
// event points 21 to 25, the standard frames of Output and Inquiry
// processes and the chains; 1 when every frame compiled, 0 when a compile
// error was recorded.  Sets the header's frame count.
int pc_frm(pc_blk* pc);

// Compiles the statements of one owner (the first `key_len` bytes of the
// statement key in `key`) through the statement compiler, with `owner_no`
// as the owner of its TOC records: -1 when the range holds no statement,
// 1 compiled (the entries are in the block's entry table), 0 failed.
int pc_cmpl_stmts(pc_blk* pc, const uint8_t* key, uint8_t key_len, uint16_t owner_no);
// The same over an open statement file `a` (key_len 0: all its records).
int pc_cmpl_stmt_file(pc_blk* pc, arb* a, const uint8_t* key, uint8_t key_len, uint16_t owner_no);

// Shared steps of the compile's look-ups (compiler/pc3.cpp).
void pc_set_status(pc_blk* pc, uint32_t st);
bool pc_read_key(arb* a, uint8_t key_no, uint8_t* rec, uint16_t len);
