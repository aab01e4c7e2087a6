// The file-descriptor initialisers and the file catalogue: the templates
// every descriptor starts from, INIT_FDB, INIT_KDB and the INIT_*_PATH
// identities, and one table of every dictionary, system and shared work
// file from which each INIT_D*_FDB (and the work-file initialisers) builds
// its descriptor and keys.
#include <cstring>
#include <iterator>
#include <string_view>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/sarec.h"
#include "values/cv.h"

// ---------------------------------------------------------------------------
// The descriptor templates and initialisers.
// ---------------------------------------------------------------------------

namespace {
// The templates as fm_init fills them, so that a descriptor built before
// the file manager starts is already sound.
constexpr fdb fdb_template_value() {
    // Value-initialisation zeroes whatever is not named below, pointers and counts included. The
    // text fields then get their neutral contents: blanks for codes and names, "00" for versions.
    // They are fixed-width and carry no terminator.
    fdb t{};
    for (char& c : t.ap) c = ' ';
    t.ver[0] = t.ver[1] = '0';
    for (char& c : t.name) c = ' ';
    for (char& c : t.db) c = ' ';
    for (char& c : t.src_ap) c = ' ';
    t.src_ver[0] = t.src_ver[1] = '0';
    t.spare[0] = t.spare[1] = ' ';
    return t;
}
}  // namespace

// INIT_FDB copies this object whole into a descriptor, so a change made here reaches the
// descriptors built afterwards and not those already built.
fdb fm_fdb_template = fdb_template_value();
kdb fm_kdb_template;
sdb fm_sdb_template;

// Fills a segment in place and hands the same pointer back. Unlike INIT_FDB and INIT_KDB it copies
// no template first, so it changes nothing but these five members.
sdb* init_sdb_func(sdb* s, uint16_t field_no, uint16_t offset, uint16_t length, uint8_t type, uint8_t order) {
    s->field_no = field_no;
    s->offset = offset;
    s->length = length;
    s->type = type;
    s->order = order;
    return s;
}

// The template copy overwrites the whole descriptor, so this call must come before any INIT_*_PATH
// call and before scope or open flags are set; done later, it would wipe them. The key array is
// not copied: f keeps the pointer, so the keys must live as long as the descriptor is in use.
void INIT_FDB(fdb* f, uint8_t kind, uint16_t rec_len, uint8_t var_len, kdb* keys, uint8_t key_count) {
    *f = fm_fdb_template;
    f->kind = kind;
    f->rec_len = rec_len;
    f->var_len = var_len;
    f->keys = keys;
    f->key_count = key_count;
    // A file without keys is made sequential. With keys, org stays as the template has it.
    // build_fdb may still replace either result from the catalogue row.
    if (key_count == 0)
        f->org = FDB_ORG_SEQUENTIAL;
}

// Replaces the whole key with the template and then fills it. segs must point at the first of
// seg_count consecutive segments; only the pointer is stored, so they must outlive the key.
void INIT_KDB(kdb* k, uint8_t key_no, uint8_t order, uint8_t flags, sdb* segs, uint8_t seg_count) {
    *k = fm_kdb_template;
    k->key_no = key_no;
    k->order = order;
    k->flags = flags;
    k->segs = segs;
    k->seg_count = seg_count;
}

// Copies fixed widths and never looks for a terminator: db and ap must supply 3 bytes, ver 2 and
// name 8, blank-padded by the caller. la_create_fi meets this for the name by formatting its
// counter with "%08X", so 1 becomes "00000001". The scope is left alone.
void INIT_FILE_ID(fdb* f, const char* db, const char* ap, const char* ver, const char* name, uint8_t path_type) {
    std::memcpy(f->db, db, 3);
    std::memcpy(f->ap, ap, 3);
    std::memcpy(f->ver, ver, 2);
    std::memcpy(f->name, name, 8);
    // The source pair is blanked here, replacing the "00" source version of the template. A caller
    // that wants a source must therefore write it after this call.
    std::memset(f->src_ap, ' ', 3);
    std::memset(f->src_ver, ' ', 2);
    f->path_type = path_type;
}

// The version is a parameter because it tells the MESSAGE files apart: la_msg_fdb passes the
// selected two-character code here, while the catalogue's rows of this owner use "00".
void INIT_LA_PATH(fdb* f, const char* ver, const char* name, uint8_t path_type) {
    INIT_FILE_ID(f, "   ", "0LA", ver, name, path_type);
}

void INIT_SA_PATH(fdb* f, const char* name, uint8_t path_type) {
    INIT_FILE_ID(f, "   ", "0SA", "00", name, path_type);
}

void INIT_SRC_PATH(fdb* f, const char* src_ap, const char* src_ver, const char* name, uint8_t path_type) {
    INIT_FILE_ID(f, "   ", "0AD", "00", name, path_type);
    // Must follow INIT_FILE_ID, which blanks both source fields. src_ap has to supply 3 readable
    // bytes and src_ver 2, with no terminator needed.
    std::memcpy(f->src_ap, src_ap, 3);
    std::memcpy(f->src_ver, src_ver, 2);
}

// Does not go through INIT_FILE_ID: db, the source pair and path_type keep what INIT_FDB copied
// from the template. What it sets besides the identity is the scope, which the other path
// initialisers do not touch.
void INIT_AP_PATH(fdb* f, const char* ap, const char* ver, const char* name, uint32_t scope) {
    std::memcpy(f->ap, ap, 3);
    std::memcpy(f->ver, ver, 2);
    std::memcpy(f->name, name, 8);
    f->scope = scope;
}

// Puts each two-character code behind a blank to fill a three-byte field. For INIT_PROC_STACK_FDB
// the codes "PC" and "MP" give ap " PC" and db " MP", with version "00" and a blank name. The
// source pair is not written, so build_fdb can add one afterwards.
void INIT_UNIQUE_PATH(fdb* f, const char* code1, const char* code2, uint8_t path_type) {
    f->ap[0] = ' ';
    std::memcpy(f->ap + 1, code1, 2);
    f->db[0] = ' ';
    std::memcpy(f->db + 1, code2, 2);
    std::memcpy(f->ver, "00", 2);
    std::memset(f->name, ' ', 8);
    f->path_type = path_type;
}

// Turns a parsed key text into live keys inside the caller's fdb_keys. The keys point into k->segs
// and the descriptor will point at k->keys, so k must stay in place as long as the descriptor is
// used; a copy of k would still point into the original.
kdb* key_text::build(const keys& p, fdb_keys* k) {
    // Returning before k is touched is what lets the initialisers of keyless files pass a null k.
    if (p.count == 0)
        return nullptr;
    // The segments of all keys share one array. INIT_DAP_FDB has keys of 2, 3 and 2 segments, so
    // seven entries are filled. Each one is ascending, since the catalogue's key text has no place
    // for a direction; la_create_fi, which needs a '-' segment, builds its key by hand.
    for (uint8_t s = 0; s < p.seg_total; ++s)
        init_sdb_func(&k->segs[s], p.seg[s].field, p.seg[s].offset, p.seg[s].length, p.seg[s].type, '+');
    // first[n] is the index in the shared array where key n begins and segs[n] its segment count.
    // The position n in the key array is separate from the key number, which comes from the text.
    for (uint8_t n = 0; n < p.count; ++n)
        INIT_KDB(&k->keys[n], p.key_no[n], '+', p.flags[n], &k->segs[p.first[n]], p.segs[n]);
    return k->keys;
}

// ---------------------------------------------------------------------------
// The file catalogue.
// ---------------------------------------------------------------------------

namespace {

// Who owns a catalogued file, and so how its identity is built.
enum class owner : uint8_t {
    system,     // "0SA" "00" (INIT_SA_PATH)
    design,     // "0AD" "00" with the designed application as source (INIT_SRC_PATH)
    la,         // "0LA" "00" (INIT_LA_PATH)
    la_scoped,  // "0LA" "00" at the caller's scope (INIT_AP_PATH)
    unique,     // process-private work file (INIT_UNIQUE_PATH)
};

// One catalogued file.  Its keys are a key text with "number[ d]:" key
// headers (d: duplicates allowed; see key_text in files/macros.h).
struct cat_row {
    // The name row_of searches for. It must match the string in the wrapper function exactly and
    // occur once in the table.
    std::string_view init;
    const char* name;   // 8 characters
    owner own;
    // build_fdb reads the codes and the source for unique rows alone; rows of other owners carry
    // empty strings and null.
    const char* code1;  // unique files: the two-character codes
    const char* code2;
    const char* src;    // unique files: source application and version, or null
    uint8_t kind;
    uint16_t rec_len;
    uint8_t var_len;
    // Segments read field:offset:length:type. In "2 d: 9:56:8:a 10:64:4:b" key 2 allows duplicates
    // and consists of field 9, 8 bytes at offset 56, followed by field 10, 4 bytes at offset 64.
    // An empty text means no keys. Offsets and lengths must follow the record layout, so a layout
    // change has to be repeated here.
    std::string_view keys;
    // Zero leaves the choice to INIT_FDB: sequential without keys, the template's organisation
    // with them.
    uint8_t org;  // 0: as the key count gives
    uint32_t open_flags;
};

// Short names that keep the table rows readable; the wrappers below also pass the owner aliases to
// row_of.
constexpr uint8_t DISK = FDB_KIND_DISK, MEM = FDB_KIND_MEMORY;
constexpr uint8_t SINGLE = FDB_ORG_SINGLE;
constexpr owner SYS = owner::system, DES = owner::design, LA = owner::la, LAS = owner::la_scoped,
                UNQ = owner::unique;

// Each row: initialiser, file, owner, the codes and source of a unique
// file, kind, record length (the record table's size where the record has
// one), variable flag; keys; organisation, open flags.
constexpr cat_row catalogue[] = {
    {"INIT_DAP_FDB",       "APPL    ", SYS, "", "", nullptr, DISK, appl_rec::size, 0,
     "0: 1:4:3:a 2:7:2:a; 1 d: 3:0:2:a 4:2:2:a 1:4:3:a; 2: 2:7:2:a 1:4:3:a", 0, 0},
    {"INIT_DBITMAP_FDB",   "BITMAP  ", DES, "", "", nullptr, DISK, 212, 0,
     "0: 1:0:4:b 2:4:4:b", 0, 0},
    {"INIT_DCHILD_FDB",    "CHILD   ", DES, "", "", nullptr, DISK, 188, 0,
     "0: 1:0:1:b 2:1:30:a 3:31:1:b 4:32:4:b 5:36:1:b 6:37:1:b 7:38:2:a 8:40:4:b", 0, 0},
    {"INIT_DCHR_FDB",      "CHR     ", DES, "", "", nullptr, DISK, 64, 0,
     "0: 1:0:1:b 2:1:30:a 3:31:1:b 4:32:4:b 5:36:1:b 6:37:3:a 7:40:4:b 8:44:4:b", 0, 0},
    {"INIT_DDB_FDB",       "DATABASE", SYS, "", "", nullptr, DISK, db_rec::size, 0,
     "0: 1:0:3:a", 0, 0},
    {"INIT_DDBXAP_FDB",    "DBXAP   ", SYS, "", "", nullptr, DISK, dbxap_rec::size, 0,
     "0: 1:0:3:a 2:3:3:a; 1: 2:3:3:a 1:0:3:a", 0, 0},
    {"INIT_DDFLTMAP_FDB",  "DFLTMAP ", SYS, "", "", nullptr, DISK, keymap_rec::size, 0,
     "0: 1:0:10:a 2:10:3:a 3:13:10:a 4:23:1:a 5:24:2:b", 0, 0},
    {"INIT_DDOMAIN_FDB",   "DOMAIN  ", DES, "", "", nullptr, DISK, 584, 0,
     "0: 1:0:1:a 2:1:22:a; 1 d: 2:1:22:a", 0, 0},
    {"INIT_DELEM_FDB",     "ELEMENT ", DES, "", "", nullptr, DISK, elem_rec::size, 0,
     "0: 3:5:22:a; 1: 2:4:1:a 3:5:22:a; 2 d: 9:56:8:a 10:64:4:b; 3 d: 1:0:4:b; 4: 11:68:4:b 12:72:4:b", 0, 0},
    {"INIT_DEXCEPT_FDB",   "EXCEPT  ", DES, "", "", nullptr, DISK, 2196, 0,
     "0: 1:0:8:a 2:8:22:a 3:30:2:a 4:32:80:a 5:112:3:a 6:115:1:a 7:116:2:b", 0, 0},
    {"INIT_DFI_FDB",       "FILE    ", DES, "", "", nullptr, DISK, 304, 0,
     "0: 1:0:8:a; 1: 3:100:4:b; 2: 5:104:4:b", 0, 0},
    {"INIT_DFLD_FDB",      "FIELD   ", DES, "", "", nullptr, DISK, 604, 0,
     "0: 3:5:22:a; 1: 2:4:1:a 3:5:22:a; 2 d: 1:0:4:b; 3 d: 9:56:8:a 10:64:4:b; 4 d: 4:27:1:b 5:28:22:a", 0, 0},
    {"INIT_DFORM_FDB",     "FORM    ", SYS, "", "", nullptr, DISK, 252, 0,
     "0: 1:0:10:a; 1 d: 2:10:80:a", 0, 0},
    {"INIT_DFRAME_FDB",    "FRAME   ", DES, "", "", nullptr, DISK, 976, 0,
     "0: 1:0:1:b 2:1:30:a 3:31:1:b 4:32:4:b; 1 d: 1:0:1:b 2:1:30:a 5:975:1:b 4:32:4:b", 0, 0},
    {"INIT_DIMAGE_FDB",    "IMAGE   ", DES, "", "", nullptr, DISK, 228, 0,
     "0: 1:0:1:b 2:1:30:a 3:31:1:b 4:32:4:b 5:36:1:b", 0, 0},
    {"INIT_DINIT_FDB",     "INITIAL ", DES, "", "", nullptr, DISK, 1013, 1,
     "0: 1:0:8:a 2:8:1:b 3:9:4:b", 0, 0},
    {"INIT_DITEM_FDB",     "ITEM    ", DES, "", "", nullptr, DISK, 204, 0,
     "0: 1:0:1:b 2:1:30:a 3:31:1:b 4:32:4:b 5:36:1:b 6:37:3:a 7:40:4:b 8:44:4:b", 0, 0},
    {"INIT_DKEYMAP_FDB",   "KEYMAP  ", SYS, "", "", nullptr, DISK, keymap_rec::size, 0,
     "0: 1:0:10:a 2:10:3:a 3:13:10:a 4:23:1:a 5:24:2:b", 0, 0},
    {"INIT_DPASSWD_FDB",   "PASSWD  ", SYS, "", "", nullptr, DISK, passwd_rec::size, 0,
     "0: 1:0:30:a 2:30:2:b 3:32:3:a; 1 d: 3:32:3:a", 0, 0},
    {"INIT_DPRINTER_FDB",  "PRINTER ", SYS, "", "", nullptr, DISK, 328, 0,
     "0: 1:0:10:a; 1: 2:10:80:a", 0, 0},
    {"INIT_DPROC_FDB",     "PROCESS ", DES, "", "", nullptr, DISK, 440, 0,
     "0: 1:0:1:b 2:1:30:a", 0, 0},
    {"INIT_DPROFILE_FDB",  "PROFILE ", SYS, "", "", nullptr, DISK, 1340, 0,
     "0: 1:0:30:a 2:30:3:a; 1: 2:30:3:a 1:0:30:a", 0, 0},
    {"INIT_DREC_FDB",      "RECORD  ", DES, "", "", nullptr, DISK, 212, 0,
     "0: 1:0:8:a", 0, 0},
    {"INIT_DROW_FDB",      "ROW     ", DES, "", "", nullptr, DISK, 296, 1,
     "0: 1:0:1:b 2:1:30:a 3:31:1:b 4:32:4:b 5:36:1:b 6:37:3:a 7:40:4:b", 0, 0},
    // The key of WIDGET and one more segment.
    {"INIT_DRSRC_FDB",     "RESOURCE", DES, "", "", nullptr, DISK, 2236, 1,
     "0: 1:0:4:b 2:4:1:b 3:5:30:a 4:35:1:b 5:36:4:b 6:40:1:b 7:41:1:b 8:42:2:a 9:44:4:b 10:48:4:b"
     " 11:52:4:b 12:56:1:b 13:57:3:a 14:60:4:b 15:64:1:b", 0, 0},
    {"INIT_DSLCT_FDB",     "SELECT  ", DES, "", "", nullptr, DISK, 144, 0,
     "0: 1:0:1:b 2:1:30:a 3:31:1:b 4:32:4:b 5:36:1:b 6:37:1:b 7:38:2:a 8:40:4:b 9:44:4:b", 0, 0},
    {"INIT_DSTMT_FDB",     "STMT    ", DES, "", "", nullptr, DISK, 152, 0,
     "0: 1:0:1:b 2:1:30:a 3:31:1:b 4:32:4:b 5:36:1:b 6:37:1:b 7:38:2:a 8:40:4:b 9:44:1:b 10:45:3:a 11:48:4:b",
     0, 0},
    {"INIT_DSYSDFLT_FDB",  "SYSDFLT ", SYS, "", "", nullptr, DISK, sysdflt_rec::size, 0,
     "0: 1:0:30:a 2:30:2:b", 0, 0},
    {"INIT_DSYSDIR_FDB",   "SYSDIR  ", SYS, "", "", nullptr, DISK, sysdir_rec::size, 0,
     "0: 1:0:3:a 2:3:3:a 3:6:2:a 4:8:8:a", 0, 0},
    {"INIT_DFLDMAP_FDB",   "FLDMAP  ", SYS, "", "", nullptr, DISK, 160, 0,
     "0: 1:0:3:a 2:3:3:a 3:6:2:a 4:8:8:a 5:16:22:a", 0, 0},
    {"INIT_DSYSPARM_FDB",  "SYSPARM ", SYS, "", "", nullptr, DISK, sysparm_rec::size, 0,
     "", SINGLE, 0},
    {"INIT_DTOKEN_FDB",    "TOKEN   ", DES, "", "", nullptr, DISK, token_rec::size, 0,
     "0: 1:0:1:b 2:1:22:a 3:23:1:a 4:24:4:b; 1: 1:0:1:b 2:1:22:a 5:28:30:a", 0, 0},
    {"INIT_DUSER_FDB",     "USER    ", SYS, "", "", nullptr, DISK, user_rec::size, 0,
     "0: 1:0:3:a; 1: 2:3:80:a", 0, 0},
    {"INIT_DWIDGET_FDB",   "WIDGET  ", DES, "", "", nullptr, DISK, 736, 0,
     "0: 1:0:4:b 2:4:1:b 3:5:30:a 4:35:1:b 5:36:4:b 6:40:1:b 7:41:1:b 8:42:2:a 9:44:4:b 10:48:4:b"
     " 11:52:4:b 12:56:1:b 13:57:3:a 14:60:4:b", 0, 0},

    // Shared work files, in memory.
    {"INIT_ERR_FDB",        "ERROR   ", LA,  "",   "",   nullptr, MEM, 1265, 0, "", SINGLE, 0},
    {"INIT_PROC_STACK_FDB", "        ", UNQ, "PC", "MP", "0AD00", MEM, 16,   0, "", 0, 0},
    {"INIT_IFNS_FDB",       "        ", UNQ, "II", " I", nullptr, MEM, 32,   0, "0: 1:0:22:a", 0, 0},
    {"INIT_IN_FDB",         "        ", UNQ, "IN", "IN", nullptr, MEM, 2024, 0, "", 0, 0},
    {"INIT_TC_FDB",         "        ", UNQ, "DB", "TC", nullptr, MEM, 12,   0, "", 0, 0},
    {"INIT_QPARM_FDB",      "QPARM   ", LAS, "",   "",   nullptr, MEM, 1644, 0,
     "0: 1:0:3:a 2:3:30:a", 0, 0},
    {"INIT_QSLCT_FDB",      "QSLCT   ", LAS, "",   "",   nullptr, MEM, 112,  0,
     "0: 1:0:3:a 2:3:30:a 3:33:1:b 4:34:2:a 5:36:4:b", 0, OF_TEMP},
    {"INIT_QSORT_FDB",      "QSORT   ", LAS, "",   "",   nullptr, MEM, 92,   0,
     "0: 1:0:3:a 2:3:30:a 3:33:3:a 4:36:4:b", 0, 0},
    {"INIT_QTAG_FDB",       "QTAG    ", LAS, "",   "",   nullptr, MEM, 1064, 1,
     "0: 1:0:3:a 2:3:30:a 3:33:3:a 4:36:4:b", 0, 0},
    {"INIT_ENTRY_FDB",      "ENTRY   ", LA,  "",   "",   nullptr, MEM, 940,  0, "", SINGLE, 0},
    // The item HELP ON ITEM describes, the options of HELP OPTION, the
    // action log's lines (help_rec, helpopt_rec, alog_rec).
    {"INIT_HELP_FDB",       "HELP    ", LA,  "",   "",   nullptr, MEM, 1424, 0, "", SINGLE, 0},
    {"INIT_HELPOPT_FDB",    "HELPOPT ", LA,  "",   "",   nullptr, MEM, 35,   0, "0: 1:0:1:b", 0, 0},
    {"INIT_STDALOG_FDB",    "STDALOG ", LA,  "",   "",   nullptr, MEM, 380,  0, "0: 1:0:4:b 2:4:4:b", 0, 0},
};
constexpr std::size_t CAT_ROWS = std::size(catalogue);

// Parsed while compiling and parallel to the catalogue: one index i addresses a row and its keys
// in both arrays, so no key text is parsed at run time.
constexpr auto cat_parsed = key_text::parse_rows(catalogue, key_text::header::dups_letter);

constexpr bool catalogue_sound() {
    for (std::size_t i = 0; i < CAT_ROWS; ++i) {
        const cat_row& r = catalogue[i];
        // The length matters because the path initialisers copy eight bytes blindly; a shorter
        // literal would make them read past its end. "ROW" therefore has to be written with five
        // trailing blanks.
        if (!cat_parsed[i].ok || std::string_view(r.name).size() != 8)
            return false;
        // Checked for unique rows alone, as the others do not use these members. The source is one
        // string of five characters that build_fdb cuts into 3 and 2: "0AD00" gives "0AD" and
        // "00".
        if (r.own == owner::unique &&
            (std::string_view(r.code1).size() != 2 || std::string_view(r.code2).size() != 2 ||
             (r.src != nullptr && std::string_view(r.src).size() != 5)))
            return false;
        // Compares each pair of rows once. With a repeated name row_of would stop at the first
        // row, and the second could never be reached.
        for (std::size_t j = 0; j < i; ++j)
            if (catalogue[j].init == r.init)
                return false;
    }
    return true;
}
static_assert(catalogue_sound(), "a key text, file name or code of the catalogue is malformed");

// The row of an initialiser, found while compiling; a name that is not in
// the catalogue, or a row of another owner, does not compile.
consteval std::size_t row_of(std::string_view init, owner own) {
    for (std::size_t i = 0; i < CAT_ROWS; ++i)
        if (catalogue[i].init == init) {
            // The throw never runs: this function is evaluated by the compiler, and reaching a
            // throw there makes the call ill-formed. The owner check matters because the owner
            // decides which arguments build_fdb uses. A design row reached through system_fdb
            // would copy its source from null pointers.
            if (catalogue[i].own != own)
                throw "the initialiser's row has another owner";
            return i;
        }
    throw "no such initialiser in the catalogue";
}

// Common path of every catalogue initialiser. The order is fixed: INIT_FDB resets the whole
// descriptor, the path initialiser adds the identity, and organisation and open flags come last so
// that the row has the final word. Arguments the row's owner does not need are ignored.
void build_fdb(std::size_t i, fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver, uint32_t scope) {
    const cat_row& r = catalogue[i];
    const key_text::keys& p = cat_parsed[i];
    // build runs first, as an argument, and yields either k->keys or null. Null always goes with a
    // count of 0, which makes INIT_FDB choose the sequential organisation.
    INIT_FDB(f, r.kind, r.rec_len, r.var_len, key_text::build(p, k), p.count);
    switch (r.own) {
    case owner::system: INIT_SA_PATH(f, r.name, 1); break;
    // The one case that reads src_ap and src_ver, so they may be null for rows of every other
    // owner.
    case owner::design: INIT_SRC_PATH(f, src_ap, src_ver, r.name, 1); break;
    case owner::la: INIT_LA_PATH(f, "00", r.name, 1); break;
    // The one case that uses scope. For the other owners the scope stays as the template set it,
    // whatever the caller passed.
    case owner::la_scoped: INIT_AP_PATH(f, "0LA", "00", r.name, scope); break;
    case owner::unique:
        INIT_UNIQUE_PATH(f, r.code1, r.code2, 1);
        // INIT_UNIQUE_PATH leaves the source pair alone, so a row without a source keeps the
        // template's blanks and "00". INIT_PROC_STACK_FDB is the row that brings its own.
        if (r.src != nullptr) {
            std::memcpy(f->src_ap, r.src, 3);
            std::memcpy(f->src_ver, r.src + 3, 2);
        }
        break;
    }
    // Needed for the keyless rows marked SINGLE, such as INIT_DSYSPARM_FDB and INIT_ERR_FDB, which
    // INIT_FDB has just made sequential. INIT_IN_FDB has 0 here and stays sequential.
    if (r.org != 0)
        f->org = r.org;
    f->open_flags = r.open_flags;
}

// The null source is acceptable because row_of(..., SYS) has already proved at compile time that
// the row is a system one.
void system_fdb(std::size_t i, fdb* f, fdb_keys* k) { build_fdb(i, f, k, nullptr, nullptr, 0); }
void design_fdb(std::size_t i, fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    build_fdb(i, f, k, ap, ver, 0);
}
void work_fdb(std::size_t i, fdb* f, fdb_keys* k, uint32_t scope) { build_fdb(i, f, k, nullptr, nullptr, scope); }

}  // namespace

// The pattern of all the wrappers: row_of becomes a constant index at compile time, so no search
// happens at run time. The caller owns both f and k and must keep k as long as f. A new file needs
// a catalogue row and a wrapper naming it with the same owner.
void INIT_DAP_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DAP_FDB", SYS), f, k); }
void INIT_DDB_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DDB_FDB", SYS), f, k); }
void INIT_DDBXAP_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DDBXAP_FDB", SYS), f, k); }
void INIT_DDFLTMAP_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DDFLTMAP_FDB", SYS), f, k); }
void INIT_DFORM_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DFORM_FDB", SYS), f, k); }
void INIT_DKEYMAP_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DKEYMAP_FDB", SYS), f, k); }
void INIT_DPASSWD_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DPASSWD_FDB", SYS), f, k); }
void INIT_DPRINTER_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DPRINTER_FDB", SYS), f, k); }
void INIT_DPROFILE_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DPROFILE_FDB", SYS), f, k); }
void INIT_DSYSDFLT_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DSYSDFLT_FDB", SYS), f, k); }
void INIT_DSYSDIR_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DSYSDIR_FDB", SYS), f, k); }
void INIT_DFLDMAP_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DFLDMAP_FDB", SYS), f, k); }
// Takes k like its neighbours, but the row has no keys: k is left untouched and the descriptor
// gets a null key pointer with a count of 0.
void INIT_DSYSPARM_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DSYSPARM_FDB", SYS), f, k); }
void INIT_DUSER_FDB(fdb* f, fdb_keys* k) { system_fdb(row_of("INIT_DUSER_FDB", SYS), f, k); }

// In this group ap and ver become the source pair of the descriptor; its own identity stays "0AD"
// "00". They must supply 3 and 2 bytes, which are copied, so the caller's buffers need not outlive
// the call.
void INIT_DBITMAP_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DBITMAP_FDB", DES), f, k, ap, ver);
}
void INIT_DCHILD_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DCHILD_FDB", DES), f, k, ap, ver);
}
void INIT_DCHR_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DCHR_FDB", DES), f, k, ap, ver);
}
void INIT_DDOMAIN_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DDOMAIN_FDB", DES), f, k, ap, ver);
}
void INIT_DELEM_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DELEM_FDB", DES), f, k, ap, ver);
}
void INIT_DEXCEPT_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DEXCEPT_FDB", DES), f, k, ap, ver);
}
void INIT_DFI_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DFI_FDB", DES), f, k, ap, ver);
}
// Five keys with eight segments between them; together with INIT_DELEM_FDB this is the largest key
// count in the catalogue, so fdb_keys must have room for five keys.
void INIT_DFLD_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DFLD_FDB", DES), f, k, ap, ver);
}
void INIT_DFRAME_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DFRAME_FDB", DES), f, k, ap, ver);
}
void INIT_DIMAGE_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DIMAGE_FDB", DES), f, k, ap, ver);
}
void INIT_DINIT_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DINIT_FDB", DES), f, k, ap, ver);
}
void INIT_DITEM_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DITEM_FDB", DES), f, k, ap, ver);
}
void INIT_DPROC_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DPROC_FDB", DES), f, k, ap, ver);
}
void INIT_DREC_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DREC_FDB", DES), f, k, ap, ver);
}
void INIT_DROW_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DROW_FDB", DES), f, k, ap, ver);
}
// Its single key has 15 segments, the most of any row, and so sets the least number of segments
// fdb_keys must hold.
void INIT_DRSRC_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DRSRC_FDB", DES), f, k, ap, ver);
}
void INIT_DSLCT_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DSLCT_FDB", DES), f, k, ap, ver);
}
void INIT_DSTMT_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DSTMT_FDB", DES), f, k, ap, ver);
}
void INIT_DTOKEN_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DTOKEN_FDB", DES), f, k, ap, ver);
}
void INIT_DWIDGET_FDB(fdb* f, fdb_keys* k, const char* ap, const char* ver) {
    design_fdb(row_of("INIT_DWIDGET_FDB", DES), f, k, ap, ver);
}

// Keyless work files take no fdb_keys and pass null. If such a row is ever given a key, its
// wrapper must gain a k parameter too, because build would then write through the pointer.
void INIT_ERR_FDB(fdb* f) { work_fdb(row_of("INIT_ERR_FDB", LA), f, nullptr, 0); }
void INIT_PROC_STACK_FDB(fdb* f) { work_fdb(row_of("INIT_PROC_STACK_FDB", UNQ), f, nullptr, 0); }
void INIT_IFNS_FDB(fdb* f, fdb_keys* k) { work_fdb(row_of("INIT_IFNS_FDB", UNQ), f, k, 0); }
void INIT_IN_FDB(fdb* f) { work_fdb(row_of("INIT_IN_FDB", UNQ), f, nullptr, 0); }
void INIT_TC_FDB(fdb* f) { work_fdb(row_of("INIT_TC_FDB", UNQ), f, nullptr, 0); }
// The initialisers with a scope parameter store it in the descriptor, so the caller must pass the
// scope it means the file to have.
void INIT_QPARM_FDB(fdb* f, fdb_keys* k, uint32_t scope) { work_fdb(row_of("INIT_QPARM_FDB", LAS), f, k, scope); }
// The one row with open flags: the descriptor leaves here with OF_TEMP set, where the others get
// 0.
void INIT_QSLCT_FDB(fdb* f, fdb_keys* k, uint32_t scope) { work_fdb(row_of("INIT_QSLCT_FDB", LAS), f, k, scope); }
void INIT_QSORT_FDB(fdb* f, fdb_keys* k, uint32_t scope) { work_fdb(row_of("INIT_QSORT_FDB", LAS), f, k, scope); }
void INIT_QTAG_FDB(fdb* f, fdb_keys* k, uint32_t scope) { work_fdb(row_of("INIT_QTAG_FDB", LAS), f, k, scope); }
void INIT_ENTRY_FDB(fdb* f) { work_fdb(row_of("INIT_ENTRY_FDB", LA), f, nullptr, 0); }
void INIT_HELP_FDB(fdb* f) { work_fdb(row_of("INIT_HELP_FDB", LA), f, nullptr, 0); }
// Has a key, so the caller supplies k, but belongs to the owner without a scope: the 0 passed on
// is never read.
void INIT_HELPOPT_FDB(fdb* f, fdb_keys* k) { work_fdb(row_of("INIT_HELPOPT_FDB", LA), f, k, 0); }
void INIT_STDALOG_FDB(fdb* f, fdb_keys* k) { work_fdb(row_of("INIT_STDALOG_FDB", LA), f, k, 0); }

