// Executable modules: the module header, its subfiles and the in-memory
// module block that the loader builds and the interpreter runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "process/cimgrec.h"

struct pcb;
struct mm_pool;

// Module header (1768 bytes): the in-memory header, the first record of the
// module file and the record of the EM cache.  Address slots of the stored
// header are written as 0 or as the index that names them.
namespace em_hdr {
constexpr std::size_t format = 0;        // u8 115 ('s')
constexpr std::size_t state = 4;         // u32
constexpr Field ap{8, 3};
constexpr Field ver{11, 2};
constexpr std::size_t ptype = 13;        // u8
constexpr Field name{14, 30};
constexpr Field lang{44, 3};
constexpr std::size_t priority = 48;     // u8; 101 and more: never released
constexpr std::size_t stamp = 52;        // 8 bytes, the compile stamp of the PROCESS record
constexpr std::size_t mod1 = 60;         // u32
constexpr std::size_t mod2 = 64;         // u32
constexpr std::size_t pdf3_opt = 68;     // u8 copied into predefined entry 3
constexpr std::size_t commit_mode = 69;  // u8 copied into predefined entry 13 byte 3
constexpr std::size_t pdf13_b4 = 70;     // u8 copied into predefined entry 13 byte 4
constexpr std::size_t secr = 72;         // u32 security class, all bits: none
// What an Input process allows.  The compile copies these from the PROCESS
// record; which byte means what is chosen here, for the readers: the three
// classes after the process's own are those of ADD, DELETE and CHANGE mode
// (i32 each, all bits: none), in the order of the three permissions after
// them; the byte after the permissions is the mode an Input process starts
// in (1 ADD, 2 DELETE, 3 INQUIRE, 4 CHANGE); print_file below is the name
// of the print file of the process's reports, its modification log's too.
constexpr std::size_t secr_add = 76, secr_del = 80, secr_chg = 84;
constexpr std::size_t add_ok = 88;       // u8 1: the process may add records
constexpr std::size_t del_ok = 89;       // u8 1: it may delete them
constexpr std::size_t chg_ok = 90;       // u8 1: it may change them
constexpr std::size_t dflt_mode = 91;    // u8
constexpr std::size_t pcf_elem = 92;     // u32
constexpr Field pcf_ap{96, 3};
constexpr Field pcf_name{99, 8};   // the primary file's name
constexpr std::size_t key_names = 834;   // 22 characters per key number
constexpr std::size_t key_name_len = 22;
constexpr std::size_t file_evt = 1280;   // u32: u16 constant index, 65535 none
constexpr std::size_t pdf13_b0 = 1306;
constexpr std::size_t pdf13_b1 = 1307;
constexpr std::size_t menu_flag = 1308;
constexpr Field menu_ap{1309, 3};
constexpr Field menu_name{1312, 30};
constexpr Field print_file{1498, 8};     // blank: none
// The key item of the primary file (the item compile fills them): the
// offset of its field in the record, the start value of its sequence
// numbers (binary, or 16-byte packed for packed elements), the element's
// type, length (0: the item takes no sequence numbers) and digits, and the
// number of the key it is a segment of (255 none).
constexpr std::size_t seq_off = 1252;        // u32
constexpr std::size_t seq_incr = 1256;       // u32 binary, or 16 bytes packed to 1271
constexpr std::size_t seq_type = 1273;       // u8
constexpr std::size_t seq_len = 1274;        // u16
constexpr std::size_t seq_int_digits = 1276; // u8
constexpr std::size_t seq_dec_digits = 1277; // u8
constexpr std::size_t seq_key = 1278;        // u8
constexpr std::size_t seq_packed_len = 16;
constexpr std::size_t item_count = 1526;     // u16 compiled items
constexpr std::size_t has_totals = 1698;     // u8 1: an image has total items
constexpr std::size_t res_count = 1528;   // u16 compiled resources
constexpr std::size_t frame_count = 1530;  // u16 compiled frames
constexpr std::size_t next_img = 1532;    // u16 one more than the last image number given out
constexpr std::size_t area_count = 1540;  // u32
constexpr std::size_t area_table = 1544;  // kept in em::areas
constexpr std::size_t evt_code = 1640;    // evt_codes code references, event points 1 to 11
constexpr int evt_codes = 11;
constexpr std::size_t area_desc = 1684;   // kept in em::area_desc
// u32 data-area number of the key area of the process's "--- WIDGET" work
// file (the file area the widgets of the current image are exchanged
// through), 0 when the process has none.
constexpr std::size_t wdgt_area = 1712;
constexpr std::size_t use_count = 1716;   // u32
constexpr std::size_t areas_pcb = 1720;   // kept in em::cur
constexpr std::size_t toc_count = 1732;   // u32
constexpr std::size_t trap_count = 1736;  // u32
constexpr std::size_t area_x1 = 1740;     // u32 area index
constexpr std::size_t area_x2 = 1744;     // u32 area index
constexpr std::size_t pcf_key = 1748;     // u8 default key of the primary file
constexpr std::size_t pool = 1752;        // kept in em::pool
constexpr std::size_t pool_scope = 1756;  // u32
constexpr std::size_t keep = 1762;        // u8
constexpr std::size_t share_level = 1763;  // u8 0, 1 or 2: how much the process shares with its invoker
constexpr std::size_t size = 1768;
}  // namespace em_hdr
static_assert(em_hdr::seq_incr + em_hdr::seq_packed_len <= em_hdr::seq_type && em_hdr::seq_key < em_hdr::file_evt,
              "the packed start value ends before the type byte, the key byte before the file event");
constexpr uint8_t EM_FORMAT = 115;

// Subfiles of a module, in the order of their slots in the header.
enum em_sub : uint8_t {
    EMS_CAP, EMS_CFI, EMS_CFLD, EMS_CELEM, EMS_INST, EMS_CIMG, EMS_CFRM, EMS_CCHR, EMS_CCHLD, EMS_CITM,
    EMS_CTOK, EMS_WDGT, EMS_RES, EMS_CLIB, EMS_RECURSE, EMS_LOC, EMS_CNST, EMS_KDB, EMS_SDB, EMS_CDLU,
    EMS_QSLCT, EMS_QSORT, EMS_PK, EMS_SUM, EMS_CV, EMS_SCAN, EMS_SCANB, EMS_TOC, EMS_TRAP,
    EMS_COUNT
};
// The header offset of each subfile slot, and the subfile's name in dumps.
struct em_sub_slot {
    uint16_t offset;
    const char* name;
};
extern const em_sub_slot em_sub_slots[EMS_COUNT];

// Area descriptor (24 bytes), one per data area of the module.
namespace area_desc {
constexpr std::size_t kind = 0;    // u8 0-12: the shared-area file that holds the area
constexpr Field ap{1, 3};
constexpr std::size_t slot = 4;    // u32 entry number (from 1) in its shared-area record
constexpr std::size_t alias = 8;   // u32 offset in the block of the area before it, 0 none
constexpr std::size_t size = 12;   // u32 bytes
constexpr std::size_t index = 16;  // u32 index in the area pointer table
constexpr std::size_t type = 20;   // u8 1 file area, 0 shared data, 2 and above private data
constexpr std::size_t init = 21;   // u8 1 the file's initial record, 2 the field's constant, else zero
constexpr std::size_t share_flags = 22;
constexpr std::size_t share_mask = 23;
constexpr std::size_t rec_size = 24;
}  // namespace area_desc

struct ii_pre_rec;

// A loaded executable module.
struct em {
    uint8_t hdr[em_hdr::size] = {};  // the header record; its address slots stay 0
    pcb* cur = nullptr;              // the process whose data areas the area table points at
    uint32_t area_count = 0;
    uint8_t** areas = nullptr;       // area table: area_count + 1 base addresses
    uint8_t* area_desc = nullptr;    // (area_count + 1) x 24 bytes
    arb* sub[EMS_COUNT] = {};        // open handle of each subfile, null when none
    mm_pool* pool = nullptr;
    int16_t evt = 0;                 // the event point being run (the debugger reads it)

    // Relocation handles: relocated operands of the module's records hold an
    // index into this table (1-based; 0 is none).
    std::vector<void*> handles;
    std::unordered_map<void*, uint32_t> handle_of;

    // The instruction records read so far, per instruction file (the INST
    // subfile, or a temporary instruction file of a conversion) and record
    // number, with the offsets at which an instruction starts (checked when
    // the record is first read).
    struct inst_rec {
        uint8_t* rec = nullptr;
        uint8_t checked = 0;       // 1 good, 2 refused
        uint64_t starts[8] = {};   // bit k: an instruction starts at offset 4k
        std::shared_ptr<ii_pre_rec> pre;  // the interpreter's pre-decoded copy (interp/iipre.h)
    };
    std::unordered_map<arb*, std::vector<inst_rec>> inst;

    arb* inst_req() const { return sub[EMS_INST]; }

    // The rows of each image (by image number, CIMG offset 148): rows x row
    // size bytes, stored after the address table in the module file.
    std::unordered_map<uint32_t, std::vector<uint8_t>> img_rows;
    // The child table of each image with children (by image number): one
    // 8-byte entry {widget handle, kind, 0} per child and a zeroed last one.
    std::unordered_map<uint32_t, std::vector<uint8_t>> img_children;
    // The two cached record images of each compiled file (by file number),
    // made at the first data reference into them.
    std::unordered_map<uint16_t, std::array<uint8_t*, 2>> cfi_images;
    // The constant records and the cached record images that relocation
    // handed out, by address, with their lengths: the bounds of the
    // registers that point into them.
    std::map<const uint8_t*, uint32_t> blocks;
    uint32_t cache_handle = 0;  // its place in the loader's module table, 0 when not cached

    // The key records of the compiled files as relocation loaded them: the
    // copies of their KDB and SDB records, and for each handle relocation
    // gave into a KDB or an SDB copy the bytes from that address to the end
    // of the copy.
    std::vector<std::vector<uint8_t>> key_copies;
    std::unordered_map<uint32_t, uint32_t> kdb_recs;
    std::unordered_map<uint32_t, uint32_t> sdb_recs;
};

// The compiled image record (cimg_rec), whose rows the module file keeps,
// is laid out in process/cimgrec.h.

// The handle of an address in the module's table (made on first use).
uint32_t em_handle(em* m, void* addr);
// The address behind a handle; null for 0 or an unknown handle.
inline void* em_addr(const em* m, uint32_t h) {
    return h == 0 || h > m->handles.size() ? nullptr : m->handles[h - 1];
}

// Forgets the records of an instruction file that is about to be closed.
inline void em_forget_inst(em* m, arb* inst_file) { m->inst.erase(inst_file); }

// Event-point code reference of event point n (1 to em_hdr::evt_codes) from
// the header.
inline uint32_t em_evt_code(const em* m, int n) { return get_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1)); }

// Initialisers of the subfile descriptors: in-memory files with the unique
// path of tag "EM" and the two-letter kind ("IN" and "IN" for the
// instructions), their record lengths and keys.
void INIT_EMCA_FDB(fdb* f, fdb_keys* k);
void INIT_EMAP_FDB(fdb* f, fdb_keys* k);
void INIT_EMFI_FDB(fdb* f, fdb_keys* k);
void INIT_EMFL_FDB(fdb* f, fdb_keys* k);
void INIT_EMCE_FDB(fdb* f, fdb_keys* k);
void INIT_EMLI_FDB(fdb* f, fdb_keys* k);
void INIT_EMFR_FDB(fdb* f, fdb_keys* k);
void INIT_EMIM_FDB(fdb* f, fdb_keys* k);
void INIT_EMCR_FDB(fdb* f, fdb_keys* k);
void INIT_EMCL_FDB(fdb* f, fdb_keys* k);
void INIT_EMIT_FDB(fdb* f, fdb_keys* k);
void INIT_EMWG_FDB(fdb* f, fdb_keys* k);
void INIT_EMRS_FDB(fdb* f, fdb_keys* k);
void INIT_EMCN_FDB(fdb* f);
void INIT_EMCV_FDB(fdb* f);
void INIT_EMCT_FDB(fdb* f, fdb_keys* k);
void INIT_EMDL_FDB(fdb* f, fdb_keys* k);
void INIT_EMLF_FDB(fdb* f, fdb_keys* k);
void INIT_EMQL_FDB(fdb* f);
void INIT_EMQO_FDB(fdb* f);
void INIT_EMKD_FDB(fdb* f);
void INIT_EMSD_FDB(fdb* f);
void INIT_EMPK_FDB(fdb* f, fdb_keys* k);
void INIT_EMRC_FDB(fdb* f, fdb_keys* k);
void INIT_EMSB_FDB(fdb* f);
void INIT_EMSC_FDB(fdb* f, fdb_keys* k);
void INIT_EMSR_FDB(fdb* f, fdb_keys* k);
// The instruction subfile is INIT_IN_FDB of the file catalogue (tag "IN",
// kind "IN", 2024-byte records).

// Relocates a data reference of the module in place into the handle of a
// data item of the running process.
void pl_cache_rloc(em* m, uint8_t* cell, int which);
// The data reference {file number, offset} names a compiled file of the
// module and len bytes (at least one) from the offset lie in its record;
// reads only.
bool pl_cache_ref_fits(em* m, const uint8_t* cell, uint32_t len);

// The primary file's role fields of the module header, written by the
// process compile: the record offsets (all ones: none) of the fields that
// hold the created-by and changed-by users (alpha roles 2 and 3), the
// creation and change stamps (date roles 2 and 3, each a 76-byte block of
// offset, element type, element length and compiled date mask), the delete
// protection and a second logic role, and the in-use counter and a second
// numeric role (offset, element type, element length).
namespace em_role {
constexpr std::size_t alpha2 = 140, alpha3 = 144;
constexpr std::size_t date2 = 148, date3 = 224;
constexpr std::size_t logic2 = 300, logic3 = 304;
constexpr std::size_t num2 = 308, num3 = 316;
constexpr std::size_t end = 324;
constexpr std::size_t date_len = 6;  // u16 element length, within a date block
constexpr std::size_t num_type = 4;  // u8 element type, within a numeric block
constexpr std::size_t num_len = 6;   // u16 element length, within a numeric block
}  // namespace em_role

// An area descriptor of this type is a predefined field: the place at
// `alias` inside the block of area number `slot`, one of the areas every
// module reserves for the predefined-field entries.
constexpr uint8_t AREA_TYPE_PDF_FIELD = 7;
// A file area holds the run-time block of a declared file (pi_dlf), a
// read-loop area that of a read loop (pi_rdl).
constexpr uint8_t AREA_TYPE_FILE = 1;
constexpr uint8_t AREA_TYPE_READ_LOOP = 5;
