// The dictionary compiler's own parts, shared by its two modules: the
// compile context of a run, the work files, and the record helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dict/dd.h"
#include "files/fm.h"

namespace dd {

// Kinds of a message's argument.
enum : uint8_t { ARG_FILE = 1, ARG_DOMAIN = 2, ARG_FIELD = 3 };

// MELEM work record: the ELEMENT record and the compile's working fields.
namespace melem {
constexpr std::size_t null_minus = 592;   // u8: the null text holds "-"
constexpr std::size_t mask_sign = 593;    // u8: the input mask holds a sign
constexpr std::size_t null_digits = 594;  // u8: integer digits of the null text
constexpr std::size_t mask_digits = 595;  // u8: integer digits of the input mask
constexpr std::size_t fno_count = 596;    // u16: field numbers per occurrence (1 or 2)
constexpr std::size_t size = 600;
}  // namespace melem

// GROUP work record (68 bytes): one open group header.
namespace dgroup {
constexpr std::size_t depth = 0;  // u16, key
constexpr Field name{2, 22};
constexpr Field thru{24, 22};
constexpr std::size_t length = 46;     // u16
constexpr std::size_t offset = 48;     // u16
constexpr std::size_t first_seq = 52;  // u32
constexpr std::size_t fno_sum = 56;    // u16
constexpr std::size_t last_fno = 58;   // u16
constexpr std::size_t last_span = 60;  // u16
constexpr std::size_t contiguous = 62;  // u16
constexpr std::size_t key_index = 65;  // u8
constexpr std::size_t size = 68;
}  // namespace dgroup

// One run of DD_CMPL.
struct ctx {
    char ap[3];
    char ver[2];
    char name[8];
    arb* elem = nullptr;
    arb* dom = nullptr;
    arb* fld = nullptr;
    arb* file = nullptr;
    arb* rec = nullptr;
    arb* init = nullptr;
    arb* bitmap = nullptr;
    arb* token = nullptr;
    arb* msg1 = nullptr;
    arb* msg2 = nullptr;
    std::vector<uint8_t> null_rec;
    std::vector<uint8_t> init_rec;
    bool print = false;
};

// The work files and state of the module (dd1).
arb* melem_fi();
arb* group_fi();
uint16_t& group_depth();

// Design files of an application, each opened once per run (the OPEN
// cache); null with the status when it cannot be opened.  create: a
// missing file is created empty first.
using design_init = void (*)(fdb*, fdb_keys*, const char*, const char*);
arb* open_fi(design_init init, const char* ap, const char* ver, bool create, uint32_t* status);

void cmpl_msg(ctx& c, uint32_t number, uint8_t kind, const char* arg);

// Record helpers.  Each sets the request's buffer and flags and returns the
// file manager's answer (1 or 0, the status in the request).
int rd(arb* a, uint8_t* rec, uint8_t key, uint32_t flags = 0);
int start(arb* a, uint8_t* rec, uint8_t key, const uint8_t* key_end);
int next(arb* a, uint8_t* rec, uint32_t flags = 0);
int wr(arb* a, uint8_t* rec, uint16_t len = 0);
int rewr(arb* a, uint8_t* rec, uint16_t len = 0);
int del(arb* a);
int release(arb* a);

// Fatal report through checkstat (module and step).
void fatal(arb* a, const char* text, const char* module, int line);

bool blank(const uint8_t* p, std::size_t n);
std::size_t nonblank_len(const uint8_t* p, std::size_t n);
inline bool blank(const uint8_t* p, Field f) { return blank(p + f.off, f.len); }
inline void copy(uint8_t* to, Field tf, const uint8_t* from, Field ff) { std::memcpy(to + tf.off, from + ff.off, tf.len); }
void now_stamp(uint8_t* at);
bool no_stamp(const uint8_t* at);
void set_no_stamp(uint8_t* at);

// dd2: elements, domains, values, results.
int get_dom(ctx& c, uint8_t* fld, uint8_t* dom);
int cmpl_dom(ctx& c, uint8_t* dom);
int cmpl_doms(ctx& c);
int bld_elem(ctx& c, const uint8_t* dom, const uint8_t* fld, uint8_t* me);
int cmpl_dom_fld(ctx& c, uint8_t* fld, uint8_t* me, uint8_t* file, uint32_t offset);
void cpy_elem(const uint8_t* fld, uint8_t* me);
int init_etoi(ctx& c, const uint8_t* me);
int null_etoi(ctx& c, const uint8_t* me);
int bin_etoi(const char* text, int32_t* result, int decimals, int text_len, int result_len, bool is_signed,
             uint32_t* status);
int put_cmpl_fi(ctx& c, uint8_t* file);
void bld_sum_fi(ctx& c, const uint8_t* file);
void compile_work_fields(ctx& c);

// dd1: numbers.  Whether a row and a column code lie in the number table.
bool number_codes_ok(int row, int col);
void proc_ano(ctx& c, uint32_t* number, int row, int col, int kind, const uint8_t* name);
// Keeps a valid sequence of the prefix in *seq, or takes the lowest free
// one from the BITMAP blocks.
void alloc_no(ctx& c, uint32_t* seq, uint32_t prefix);

}  // namespace dd
