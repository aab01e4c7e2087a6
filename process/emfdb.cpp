// Descriptors of the executable-module subfiles, the header slot of each
// subfile, and the module's table of relocation handles.
#include <cstdint>
#include <iterator>
#include <string_view>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "process/em.h"

namespace {
const char* const MODULE = "EMFDB";
}  // namespace

// ---------------------------------------------------------------------------
// Subfile slots of the module header, in the order of em_sub.
// ---------------------------------------------------------------------------

constexpr em_sub_slot em_sub_slots[EMS_COUNT] = {
    {1548, "CAP"},      // EMS_CAP
    {1552, "CFI"},      // EMS_CFI
    {1556, "CFLD"},     // EMS_CFLD
    {1560, "celem"},    // EMS_CELEM
    {1564, "INST"},     // EMS_INST
    {1568, "CIMG"},     // EMS_CIMG
    {1572, "CFRM"},     // EMS_CFRM
    {1576, "CCHR"},     // EMS_CCHR
    {1580, "CCHLD"},    // EMS_CCHLD
    {1584, "CITM"},     // EMS_CITM
    {1588, "CTOK"},     // EMS_CTOK
    {1592, "WDGT"},     // EMS_WDGT
    {1596, "RES"},      // EMS_RES
    {1600, "CLIB"},     // EMS_CLIB
    {1604, "RECURSE"},  // EMS_RECURSE
    {1608, "LOC"},      // EMS_LOC, kept empty; the cache dump lists it
    {1612, "CNST"},     // EMS_CNST
    {1616, "KDB"},      // EMS_KDB
    {1620, "SDB"},      // EMS_SDB
    {1624, "CDLU"},     // EMS_CDLU
    {1628, "QSLCT"},    // EMS_QSLCT
    {1632, "QSORT"},    // EMS_QSORT
    {1688, "PK"},       // EMS_PK
    {1692, "SUM"},      // EMS_SUM
    {1700, "CV"},       // EMS_CV
    {1704, "SCAN"},     // EMS_SCAN
    {1708, "SCANB"},    // EMS_SCANB
    {1724, "TOC"},      // EMS_TOC, the debugger's table of contents
    {1728, "TRAP"},     // EMS_TRAP, the debugger's traps
};

namespace {

// The slots are 4-byte words of the header, each its own, and none of them
// overlaps a header field the loader or the relocator writes.
constexpr bool slots_sound() {
    constexpr std::size_t taken[] = {em_hdr::area_count, em_hdr::area_table, em_hdr::area_desc, em_hdr::use_count,
                                     em_hdr::areas_pcb,  em_hdr::toc_count,  em_hdr::trap_count};
    for (std::size_t i = 0; i < EMS_COUNT; ++i) {
        const std::size_t off = em_sub_slots[i].offset;
        if (off % 4 != 0 || off + 4 > em_hdr::size || em_sub_slots[i].name == nullptr)
            return false;
        if (off + 4 > em_hdr::evt_code && off < em_hdr::evt_code + 4 * em_hdr::evt_codes)
            return false;
        for (std::size_t t : taken)
            if (off == t)
                return false;
        for (std::size_t j = 0; j < i; ++j)
            if (em_sub_slots[j].offset == off)
                return false;
    }
    return true;
}
static_assert(slots_sound(), "a subfile slot is misplaced in the module header");

// ---------------------------------------------------------------------------
// The subfile descriptors.
// ---------------------------------------------------------------------------

// One subfile.  Its keys are a key text with "number (flag byte):" key
// headers (see key_text in files/macros.h); a subfile without keys is
// read in the order of writing or by record number.
struct em_row {
    std::string_view init;
    const char* kind;  // the two-letter kind of the unique path
    uint16_t rec_len;  // the maximum for a variable-length subfile
    uint8_t var_len;
    std::string_view keys;
};

// Each row: initialiser, kind, record length, variable flag; keys.
constexpr em_row subfiles[] = {
    {"INIT_EMCA_FDB", "CA", 1768,  0, "0 (8): 4:13:1:b 2:8:3:a 3:11:2:a 5:14:30:a 7:44:3:a; 1 (9): 8:48:1:b"},
    {"INIT_EMAP_FDB", "AP", 132,   0, "0 (8): 1:0:3:a"},
    {"INIT_EMFI_FDB", "FI", 160,   0, "0 (8): 1:4:3:a 2:9:8:a; 1 (8): 4:72:2:b; 2 (8): 1:4:3:a 4:92:4:b;"
                                      " 3 (8): 1:4:3:a 5:96:4:b"},
    // Field 1 is the alphanumeric application of key 0 in every key.
    {"INIT_EMFL_FDB", "FL", 88,    0, "0 (8): 1:0:3:a 2:3:22:a; 1 (9): 1:0:3:a 4:36:4:b;"
                                      " 2 (9): 1:0:3:a 4:36:4:b 6:44:1:b; 3 (9): 1:0:3:a 4:36:4:b 5:40:2:b"},
    {"INIT_EMCE_FDB", "CE", 604,   0, "0 (8): 3:601:3:a 9:5:22:a"},
    {"INIT_EMLI_FDB", "LI", 48,    0, "0 (8): 3:36:4:b; 1 (8): 1:0:3:a 2:3:30:a"},
    {"INIT_EMFR_FDB", "FR", 148,   0, "0 (8): 3:8:4:b; 1 (8): 1:0:1:b 2:4:4:b;"
                                      " 2 (8): 1:0:1:b 4:77:3:a 5:80:22:a 6:102:2:b 2:4:4:b"},
    {"INIT_EMIM_FDB", "IM", 228,   0, "0 (8): 4:148:4:b; 1 (8): 2:0:4:b 3:4:1:b"},
    {"INIT_EMCR_FDB", "CR", 40,    0, "0 (8): 1:0:4:b 2:4:4:b 3:8:4:b; 1 (9): 1:0:4:b 7:28:4:b 8:32:4:b"},
    {"INIT_EMCL_FDB", "CL", 180,   0, "0 (8): 1:0:4:b; 1 (9): 2:4:4:b 3:8:4:b; 2 (9): 4:12:4:b 5:16:1:b;"
                                      " 3 (9): 2:4:4:b 4:12:4:b 16:62:4:a"},
    {"INIT_EMIT_FDB", "IT", 396,   0, "0 (8): 1:0:4:b 2:4:4:b 3:8:4:b;"
                                      " 1 (8): 1:0:4:b 10:253:3:a 11:256:22:a 12:278:2:b 2:4:4:b 3:8:4:b;"
                                      " 2 (9): 9:280:4:b 10:253:3:a; 3 (9): 1:0:4:b 13:292:2:b"},
    // Key 0 of WG and RS allows duplicates: every widget of a frame, an
    // image background or a child holds 0, 32767, 32767 in it, and every
    // item resource a description of zeros.  Key 1 (WG) and the numbers
    // keep them apart.
    {"INIT_EMWG_FDB", "WG", 612,   0, "0 (9): 1:0:2:b 2:4:4:b 3:8:4:b; 1 (8): 1:0:2:b 7:572:30:a 8:604:4:b;"
                                      " 2 (8): 9:608:2:b"},
    {"INIT_EMRS_FDB", "RS", 2087,  1, "0 (9): 3:4:4:b 4:8:4:b; 1 (8): 1:0:2:b"},
    {"INIT_EMCN_FDB", "CN", 32767, 1, ""},
    {"INIT_EMCV_FDB", "CV", 200,   1, ""},
    {"INIT_EMCT_FDB", "CT", 28,    0, "0 (0): 1:0:3:a 2:3:1:b 3:4:22:a"},
    {"INIT_EMDL_FDB", "DL", 24,    0, "0 (8): 1:0:2:b"},
    {"INIT_EMLF_FDB", "LF", 24,    0, "0 (8): 1:0:1:b 2:1:3:a 3:4:4:b 4:20:1:b 5:8:4:b"},
    {"INIT_EMQL_FDB", "QL", 112,   0, ""},
    {"INIT_EMQO_FDB", "QO", 92,    0, ""},
    {"INIT_EMKD_FDB", "KD", 2024,  1, ""},
    {"INIT_EMSD_FDB", "SD", 2024,  1, ""},
    {"INIT_EMPK_FDB", "PK", 8,     0, "0 (2): 1:0:2:b 1:2:2:b"},
    {"INIT_EMRC_FDB", "RC", 40,    0, "0 (8): 1:0:3:a 1:3:30:a"},
    {"INIT_EMSB_FDB", "SB", 4,     1, ""},
    {"INIT_EMSC_FDB", "SC", 12,    0, "0 (8): 1:0:2:b 2:2:1:b 3:4:4:b; 1 (9): 1:0:2:b 4:8:1:b"},
    {"INIT_EMSR_FDB", "SR", 24,    0, "0 (8): 2:4:4:b 3:8:2:b; 1 (8): 5:11:3:a 6:16:4:b 7:20:4:b"},
};
constexpr std::size_t ROWS = std::size(subfiles);

constexpr auto em_parsed = key_text::parse_rows(subfiles, key_text::header::flag_byte);

constexpr bool subfiles_sound() {
    for (std::size_t i = 0; i < ROWS; ++i) {
        const em_row& r = subfiles[i];
        if (!em_parsed[i].ok || std::string_view(r.kind).size() != 2 || r.rec_len == 0)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (subfiles[j].init == r.init || std::string_view(subfiles[j].kind) == r.kind)
                return false;
    }
    return true;
}
static_assert(subfiles_sound(), "a key text, kind or initialiser of the subfile table is malformed");

// The row of an initialiser, found while compiling; a name that is not in
// the table, or a keyless row asked for keys (or the reverse), does not
// compile.
consteval std::size_t row_of(std::string_view init, bool keyed) {
    for (std::size_t i = 0; i < ROWS; ++i)
        if (subfiles[i].init == init) {
            if ((em_parsed[i].count != 0) != keyed)
                throw "the initialiser's signature does not match its keys";
            return i;
        }
    throw "no such initialiser in the subfile table";
}

// Fills the descriptor of row i: an in-memory file with the unique path of
// tag "EM" and the row's kind, its keys in the caller's tables.
void build_fdb(std::size_t i, fdb* f, fdb_keys* k) {
    const em_row& r = subfiles[i];
    const key_text::keys& p = em_parsed[i];
    INIT_FDB(f, FDB_KIND_MEMORY, r.rec_len, r.var_len, key_text::build(p, k), p.count);
    INIT_UNIQUE_PATH(f, "EM", r.kind, 1);
}

}  // namespace

void INIT_EMCA_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMCA_FDB", true), f, k); }
void INIT_EMAP_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMAP_FDB", true), f, k); }
void INIT_EMFI_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMFI_FDB", true), f, k); }
void INIT_EMFL_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMFL_FDB", true), f, k); }
void INIT_EMCE_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMCE_FDB", true), f, k); }
void INIT_EMLI_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMLI_FDB", true), f, k); }
void INIT_EMFR_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMFR_FDB", true), f, k); }
void INIT_EMIM_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMIM_FDB", true), f, k); }
void INIT_EMCR_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMCR_FDB", true), f, k); }
void INIT_EMCL_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMCL_FDB", true), f, k); }
void INIT_EMIT_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMIT_FDB", true), f, k); }
void INIT_EMWG_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMWG_FDB", true), f, k); }
void INIT_EMRS_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMRS_FDB", true), f, k); }
void INIT_EMCN_FDB(fdb* f) { build_fdb(row_of("INIT_EMCN_FDB", false), f, nullptr); }
void INIT_EMCV_FDB(fdb* f) { build_fdb(row_of("INIT_EMCV_FDB", false), f, nullptr); }
void INIT_EMCT_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMCT_FDB", true), f, k); }
void INIT_EMDL_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMDL_FDB", true), f, k); }
void INIT_EMLF_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMLF_FDB", true), f, k); }
void INIT_EMQL_FDB(fdb* f) { build_fdb(row_of("INIT_EMQL_FDB", false), f, nullptr); }
void INIT_EMQO_FDB(fdb* f) { build_fdb(row_of("INIT_EMQO_FDB", false), f, nullptr); }
void INIT_EMKD_FDB(fdb* f) { build_fdb(row_of("INIT_EMKD_FDB", false), f, nullptr); }
void INIT_EMSD_FDB(fdb* f) { build_fdb(row_of("INIT_EMSD_FDB", false), f, nullptr); }
void INIT_EMPK_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMPK_FDB", true), f, k); }
void INIT_EMRC_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMRC_FDB", true), f, k); }
void INIT_EMSB_FDB(fdb* f) { build_fdb(row_of("INIT_EMSB_FDB", false), f, nullptr); }
void INIT_EMSC_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMSC_FDB", true), f, k); }
void INIT_EMSR_FDB(fdb* f, fdb_keys* k) { build_fdb(row_of("INIT_EMSR_FDB", true), f, k); }

// ---------------------------------------------------------------------------
// Relocation handles.
// ---------------------------------------------------------------------------

// A relocated operand is a 4-byte slot, too narrow for a host address: it
// holds the address's place in the module's table instead.  The same
// address always gets the same handle, so relocating two operands that name
// one field gives equal slots, and handle 0 stays "none".
uint32_t em_handle(em* m, void* addr) {
    if (addr == nullptr)
        return 0;
    auto found = m->handle_of.find(addr);
    if (found != m->handle_of.end())
        return found->second;
    if (m->handles.size() >= UINT32_MAX - 1) {
        os_report(MODULE, __LINE__, "em_handle() - handle table full");
        return 0;
    }
    m->handles.push_back(addr);
    const auto h = static_cast<uint32_t>(m->handles.size());
    m->handle_of.emplace(addr, h);
    return h;
}
