// The runner of assembled code in a real process context.
#include "tests/interp/iirun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "tests/support/test_support.h"
#include "values/cv.h"
#include "values/pd.h"

namespace iirun {

namespace {

// Counts the predefined areas too: area() throws once areas 1 to 256 exist, so with 17 predefined
// ones a test can add 239.
constexpr std::size_t MAX_AREAS = 256;

// The directory is made at the first call and shared by every runner in the test process; it goes
// away at process exit.
vt::TempDir& home() {
    static vt::TempDir d;
    return d;
}

// The fdb belongs to the caller and may die after the call; what lives on is the request returned
// here, which has to be closed through fm__close.
arb* create_sub(fdb* f) {
    f->scope = 0;
    if (FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f->req == nullptr)
        throw std::runtime_error("runner: cannot create a module subfile");
    return f->req;
}

// Fresh instruction and constant subfiles of the module, so that record
// numbers start at the first.
void create_subs(em* m) {
    fdb in;
    INIT_IN_FDB(&in);
    m->sub[EMS_INST] = create_sub(&in);
    fdb cn;
    INIT_EMCN_FDB(&cn);
    m->sub[EMS_CNST] = create_sub(&cn);
}

// With var set, each record is written with its own length as data_len; otherwise data_len is 0.
// Records go in vector order, which decides their record numbers.
void write_recs(arb* a, const std::vector<std::vector<uint8_t>>& recs, bool var) {
    for (const auto& r : recs) {
        std::vector<uint8_t> buf(r);
        // An empty record becomes one zero byte, so the request gets a real buffer and a length of
        // 1.
        if (buf.empty())
            buf.push_back(0);
        a->rec = buf.data();
        a->rec_len = static_cast<uint16_t>(buf.size());
        a->data_len = var ? static_cast<uint16_t>(buf.size()) : 0;
        a->flags = 0;
        if (fm_write(a) != 1)
            throw std::runtime_error("runner: cannot write a module record");
    }
    // The last buffer died with the loop, so the request must not keep pointing at it.
    a->rec = nullptr;
}

struct run_ctx {
    ii_req* r;
    ii_state* s;
    int ret;
};

// The result travels through the context because a jump out of the block skips the assignment; ret
// then keeps the -1 that run() put there.
void run_block(void* arg) {
    auto* c = static_cast<run_ctx*>(arg);
    c->ret = ii_exec_state(c->r, c->s);
}

}  // namespace

void start() {
    // Static, so the variable stays set after start() returns. home() is constructed first and
    // therefore destroyed last, so the directory outlasts the setting.
    static vt::ScopedEnv path("VORNPATH", home().path());
    vt::engine_init();
    com->detached = 1;
    cv_init();
    pi_init();
    ii_init();
}

void select_messages() {
    // A file that can already be selected is used as it is, which makes repeated calls cheap.
    if (la_slct("00", com->sess_scope) == 1)
        return;
    fdb f;
    fdb_keys k;
    la_msg_fdb(&f, &k, "00");
    if (FM_CREATE(&f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15) != 1)
        throw std::runtime_error("runner: cannot create the MESSAGE file, status " + std::to_string(f.status));
    arb* a = f.req;
    std::istringstream in(vt::read_file(vt::source_path("sysdata/0LA/MESSAGE.msg")));
    std::string line;
    std::vector<uint8_t> rec(msg_rec::size);
    while (std::getline(in, line)) {
        // The text runs from the first quote to the last, so inner quotes survive: 12 1 "a "b" c"
        // has quotes at 5 and 13 and gives the 7 characters a "b" c. A line with a single quote
        // has q2 equal to q1 and is skipped.
        const std::size_t q1 = line.find('"'), q2 = line.rfind('"');
        if (line.empty() || line[0] == '#' || q1 == std::string::npos || q2 <= q1)
            continue;
        unsigned number = 0, type = 0;
        if (std::sscanf(line.c_str(), "%u %u", &number, &type) != 2)
            throw std::runtime_error("runner: bad message line: " + line);
        const std::string text = line.substr(q1 + 1, q2 - q1 - 1);
        const std::size_t n = std::min(text.size(), msg_rec::max_text);
        // The buffer is reused for each line; without clearing, the tail of a longer earlier text
        // would stay behind a shorter one.
        std::fill(rec.begin(), rec.end(), 0);
        put_u32(rec.data(), msg_rec::number, number);
        put_u16(rec.data(), msg_rec::type, static_cast<uint16_t>(type));
        std::memcpy(rec.data() + msg_rec::text, text.data(), n);
        a->rec = rec.data();
        a->data_len = static_cast<uint16_t>(msg_rec::text + n);
        a->flags = 0;
        if (fm_write(a) != 1)
            throw std::runtime_error("runner: cannot write message " + line + ", status " + std::to_string(a->status));
    }
    a->rec = nullptr;
    // The writing request is closed before the file is selected, and is not used again afterwards.
    if (FM_CLOSE(a, 0) != 1 || la_slct("00", com->sess_scope) != 1)
        throw std::runtime_error("runner: cannot select the MESSAGE file");
}

Proc::Proc(const Options& o) {
    p = new pcb();
    m = new em();
    p->module = m;
    m->cur = p;
    // The copied template comes from the engine start, so start() must run before a Proc is built.
    // The process's own fields are put in after the copy.
    std::memcpy(p->rec + pcb_rec::invoc, pi_invoc, INVOC_SIZE);
    put_text(p->rec, pcb_rec::ap, o.ap);
    put_text(p->rec, pcb_rec::ver, o.ver);
    p->rec[pcb_rec::ptype] = o.ptype;
    put_text(p->rec, pcb_rec::name, o.name);
    p->rec[pcb_rec::inv_type] = o.inv_type;

    m->hdr[em_hdr::format] = EM_FORMAT;
    put_text(m->hdr, em_hdr::ap, o.ap);
    put_text(m->hdr, em_hdr::ver, o.ver);
    m->hdr[em_hdr::ptype] = o.ptype;
    put_text(m->hdr, em_hdr::name, o.name);
    for (int n = 1; n <= 11; ++n)
        put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));

    create_subs(m);

    // Area 0 is unused; the predefined areas 1 to 17 come first.
    areas_.reserve(MAX_AREAS + 1);
    blocks_.reserve(MAX_AREAS + 1);
    // Slot 0 is filled in both vectors so that an area's number is also its index; data(0)
    // therefore gives null.
    areas_.push_back(nullptr);
    blocks_.emplace_back();
    for (int e = 1; e <= pdf::LAST; ++e)
        area(PDF_SIZE);
    uint8_t* e7 = blocks_[pdf::RUN].data();
    uint8_t* e11 = blocks_[pdf::IDENT].data();
    uint8_t* e16 = blocks_[pdf::USER].data();
    put_text(e7, pdf::next_ap, "");
    put_text(e7, pdf::next_ver, "");
    put_text(e7, pdf::next_proc, "");
    put_text(e7, pdf::next_lang, "");
    e7[pdf::new_page_after] = ' ';
    e7[pdf::new_page_before] = ' ';
    put_text(e11, pdf::id_ap, o.ap);
    put_text(e11, pdf::id_ver, o.ver);
    e11[pdf::id_ptype] = o.ptype;
    put_text(e11, pdf::id_name, o.name);
    put_text(e16, pdf::user_id, "TST");

    // This may be null; the destructor and messages() both allow for it.
    p->err_file = la_create_fi(79, com->sess_scope);
}

Proc::~Proc() {
    // The files are closed while the module that holds their requests still exists. The area
    // storage is a member, so it outlasts both control blocks.
    for (arb* a : m->sub)
        if (a != nullptr)
            fm__close(a);
    if (p->err_file != nullptr)
        fm__close(p->err_file);
    delete m;
    delete p;
}

uint32_t Proc::area(std::size_t size, const void* init) {
    if (areas_.size() > MAX_AREAS)
        throw std::runtime_error("runner: too many areas");
    // A size of 0 still gets one byte, so that the area has a non-null address.
    blocks_.emplace_back(size == 0 ? 1 : size, 0);
    if (init != nullptr)
        std::memcpy(blocks_.back().data(), init, size);
    areas_.push_back(blocks_.back().data());
    m->areas = areas_.data();
    // Slot 0 is not counted: the first area after the 17 predefined ones makes the vector 19 long
    // and gets number 18, FIRST_AREA. Module, process and module header must all carry the same
    // count.
    m->area_count = static_cast<uint32_t>(areas_.size() - 1);
    p->areas = m->areas;
    p->area_count = m->area_count;
    put_u32(m->hdr, em_hdr::area_count, m->area_count);
    return m->area_count;
}

uint8_t* Proc::data(uint32_t k) const { return k < areas_.size() ? areas_[k] : nullptr; }

// Only the place is noted; the bytes are read when report() is called, so it shows their values at
// that moment. The area must exist and hold off + len bytes, as report() does not check.
void Proc::field(const std::string& name, uint32_t k, std::size_t off, std::size_t len, char type) {
    named_.push_back(Named{name, k, off, len, type});
}

void Proc::load(const iiasm::Asm& a) {
    // Fresh subfiles, so that record numbers start again at the first.
    m->inst.clear();
    // The old requests are closed before create_subs overwrites the pointers to them, the last
    // ones the module holds.
    fm__close(m->sub[EMS_INST]);
    fm__close(m->sub[EMS_CNST]);
    create_subs(m);
    write_recs(m->sub[EMS_INST], a.inst_records(), false);
    write_recs(m->sub[EMS_CNST], a.cnst_records(), true);
}

Result Proc::run(uint32_t code_ref, int16_t evt, ii_state* st) {
    // The request is a member, so a test can still inspect it after the run; each run starts it
    // from zero.
    req = ii_req{};
    req.p = p;
    req.code = code_ref;
    req.evt = evt;
    req.err_file = p->err_file;
    req.err_word = p->err_word;
    req.inst = m->inst_req();
    ii_state* s = st;
    // A caller's state is used as passed in, without a reset, and holds the outcome afterwards.
    if (s == nullptr) {
        state = ii_state{};
        s = &state;
    }
    run_ctx c{&req, s, -1};
    Result out;
    out.trap = os_trap(TRAP_KIND_PLAIN, run_block, &c, nullptr);
    out.ret = c.ret;
    out.end_truth = req.end_truth;
    // The state lives outside the trapped block, so its truth word is readable even when the level
    // ended by a jump.
    out.truth = s->truth;
    out.errors = req.errors;
    out.warnings = req.warnings;
    return out;
}

std::string Proc::report(const Result& r) const {
    std::string out = "truth=";
    out += ii_flags_str(r.truth);
    out += " end=";
    out += ii_flags_str(r.end_truth);
    char buf[128];
    for (const Named& n : named_) {
        const uint8_t* d = data(n.area) + n.off;
        out += "; " + n.name + "=";
        switch (n.type) {
        case 'a':
            out += std::string(reinterpret_cast<const char*>(d), n.len);
            break;
        case 'p': {
            // A length of 9 means 8 packed bytes followed by a scale byte; other lengths are all
            // packed digits with scale 0.
            std::size_t plen = n.len == 9 ? 8 : n.len;
            __int128 v = 0;
            pd_to_i128(d, plen, &v);
            bool neg = v < 0;
            unsigned __int128 u = neg ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
            std::string digits;
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
                u /= 10;
            } while (u != 0);
            int scale = n.len == 9 ? d[8] : 0;
            // Zeros are added until one digit stands before the point: value 5 at scale 2 becomes
            // 005, then 0.05.
            while (static_cast<int>(digits.size()) <= scale)
                digits.insert(digits.begin(), '0');
            if (scale > 0)
                digits.insert(digits.end() - scale, '.');
            out += (neg ? "-" : "") + digits;
            break;
        }
        case 'u':
        case 'i': {
            uint32_t u = n.len == 1 ? d[0] : n.len == 2 ? get_u16(d, 0) : get_u32(d, 0);
            int64_t v = u;
            // The cast to the field's own width restores the sign: a single byte 0xFF is 255 as
            // 'u' and -1 as 'i'.
            if (n.type == 'i')
                v = n.len == 1 ? static_cast<int8_t>(u) : n.len == 2 ? static_cast<int16_t>(u) : static_cast<int32_t>(u);
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
            out += buf;
            break;
        }
        default:
            out += iiasm::hex(std::vector<uint8_t>(d, d + n.len));
        }
    }
    // The counts shown come from the predefined areas, not from the Result, whose own errors and
    // warnings may be compared separately.
    const uint8_t* e7 = pdf(pdf::RUN);
    std::snprintf(buf, sizeof buf, "; errors=%u warnings=%u option=%u retcode=%u ret=%d trap=%u",
                  static_cast<unsigned>(get_u32(e7, pdf::errors)), static_cast<unsigned>(get_u32(e7, pdf::warnings)),
                  static_cast<unsigned>(get_u16(e7, pdf::option)),
                  static_cast<unsigned>(get_u32(pdf(pdf::CALL), pdf::ret_code)), r.ret, static_cast<unsigned>(r.trap));
    out += buf;
    return out;
}

std::vector<std::string> Proc::messages() const {
    std::vector<std::string> out;
    arb* list = p->err_file;
    if (list == nullptr)
        return out;
    std::vector<uint8_t> rec(list->rec_len);
    // The list's request is borrowed: its record pointer is swapped for a local buffer and must be
    // put back before that buffer dies.
    uint8_t* saved = list->rec;
    list->rec = rec.data();
    list->key_no = 0;
    list->flags = AF_FIRST;
    if (fm_start(list) == 1) {
        for (;;) {
            list->flags = 0;
            list->data_len = 0;
            if (fm_rdnxt(list) != 1)
                break;
            std::size_t n = get_u16(rec.data(), msg_work_rec::text_len);
            // The stored length is capped at the room after the text offset, so the copy stays
            // inside the buffer.
            n = std::min(n, rec.size() - msg_work_rec::text);
            out.emplace_back(reinterpret_cast<const char*>(rec.data() + msg_work_rec::text), n);
        }
    }
    list->rec = saved;
    return out;
}

// Digits are taken from the magnitude and the sign is added last: -1250 at scale 2 gives 1250,
// 12.50, then -12.50. Zero still yields one digit, and a scale of 0 gives no point.
std::string pd_text(const uint8_t* p, std::size_t n, int scale) {
    __int128 v = 0;
    pd_to_i128(p, n, &v);
    bool neg = v < 0;
    auto u = static_cast<unsigned __int128>(neg ? -v : v);
    std::string d;
    do {
        d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u != 0);
    while (static_cast<int>(d.size()) <= scale)
        d.insert(d.begin(), '0');
    if (scale > 0)
        d.insert(d.end() - scale, '.');
    return (neg ? "-" : "") + d;
}

}  // namespace iirun
