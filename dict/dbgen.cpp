// The design records of the generated RESTRUCTURE process.  Every
// statement record is built in its stored layout: the key of an owner of
// process type 4 named "RESTRUCTURE", the event point and its sequence,
// the T/F columns, the code, and the operands at the offsets the statement
// layout table gives for the code (design/se3.cpp), so the records are
// exactly what the statement editor would store for the same lines.
#include "dict/dbgen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "design/se.h"
#include "dict/ddint.h"
#include "foundation/bytes.h"
#include "process/pirec.h"
#include "values/cv.h"

namespace {

// Statement codes the generator writes.
enum : uint16_t {
    C_BEG_LOOP = 7,
    C_CLOSE = 15,
    C_COMPUTE = 20,
    C_CREATE = 22,
    C_END = 29,
    C_END_LOOP = 31,
    C_END_PROC = 32,
    C_GOTO = 37,
    C_IF = 38,
    C_LABEL = 42,
    C_OPEN = 51,
    C_OVERFLOW = 54,
    C_READ = 59,     // read (hold, fail, key field)
    C_RESTORE = 62,
    C_REWRITE = 64,  // rewrite (fail)
    C_SET = 69,
    C_STORE = 75,
    C_TRAP = 80,
    C_WARNING = 83,
    C_WRITE = 84,    // write (fail)
    C_VERIFY = 96,
};

// Area types of STORE, RESTORE and VERIFY.
enum : uint8_t { AREA_FIELD = 1, AREA_RECORD = 3, AREA_DFLT_RECORD = 6, AREA_DFLT_FIELD = 7 };
// Relational operators of IF.
enum : uint8_t { REL_EQ = 1, REL_NE = 6 };

// The operand area offset of the n-th operand of a code's layout.
std::size_t at(uint16_t code, int n) { return stmt_layout(code)[n].off; }

// An occurrence operand.
struct occ {
    int16_t value;
    uint16_t form;
    char index[2];
};
constexpr occ OCC1{1, OCC_NUMBER, {0, 0}};
constexpr occ OCC0{0, OCC_NUMBER, {0, 0}};
constexpr occ NO_OCC{0, OCC_NONE, {0, 0}};
constexpr occ OCC_AI{0, OCC_INDEX, {'A', 'I'}};

void put_occ(uint8_t* p, const occ& o) {
    if (o.form == OCC_INDEX) {
        p[0] = static_cast<uint8_t>(o.index[0]);
        p[1] = static_cast<uint8_t>(o.index[1]);
    } else {
        put_i16(p, 0, o.value);
    }
    put_u16(p, 2, o.form);
}

// A field reference: application, 22-character name, occurrence.  A blank
// application makes the name a constant text.
struct ref {
    std::string ap;
    std::string name;
    const occ* o = nullptr;  // null: the occurrence stays blank
};

ref lafld(const char* name) { return {"0LA", name, &OCC1}; }
ref cnst(std::string text) { return {"   ", std::move(text), nullptr}; }

std::string name_of(const uint8_t* e) {
    return std::string(reinterpret_cast<const char*>(e + delem::name.off), delem::name.len);
}

std::string text8(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 8); }

class gen {
public:
    gen(std::vector<gen_rec>& out, uint32_t* seq) : out_(out), seq_(seq) {}
    uint8_t evt = DB_EVT_START;

    // A new statement of the current event point, its operand area blank.
    uint8_t* stmt(uint16_t code, const char* tf = "") {
        gen_rec r(dstmt::size, 0);
        uint8_t* s = r.data();
        s[dstmt::owner_type] = 4;
        put_text(s, dstmt::owner_name, DB_PROC_NAME);
        put_text(s, dstmt::fill1, "");
        s[dstmt::evt] = evt;
        put_text(s, dstmt::fill2, "");
        put_u32(s, dstmt::seq, ++*seq_);
        put_text(s, dstmt::tf, tf);
        put_text(s, dstmt::blank83, "");
        put_u16(s, dstmt::code, code);
        put_text(s, dstmt::opnd, "");
        out_.push_back(std::move(r));
        return out_.back().data() + dstmt::opnd.off;
    }

    void put_ref(uint8_t* op, uint16_t code, int first, const ref& r) {
        if (r.o != nullptr)
            put_occ(op + at(code, first), *r.o);
        put_text(op, at(code, first + 1), 3, r.ap);
        put_text(op, at(code, first + 2), 22, r.name);
    }

    void set(const ref& to, const ref& from, const char* tf = "") {
        uint8_t* op = stmt(C_SET, tf);
        put_ref(op, C_SET, 0, to);
        put_ref(op, C_SET, 3, from);
    }
    void iff(const ref& a, uint8_t rel, const ref& b, const char* tf = "") {
        uint8_t* op = stmt(C_IF, tf);
        put_ref(op, C_IF, 0, a);
        put_ref(op, C_IF, 3, b);
        op[at(C_IF, 6)] = rel;
    }
    // STORE or RESTORE of a field, or (area 6) of a file's default record.
    void store(uint16_t code, const ref& f, uint8_t area) {
        uint8_t* op = stmt(code);
        put_ref(op, code, 0, f);
        op[at(code, 3)] = area;
    }
    void file_stmt(uint16_t code, const std::string& ap, const std::string& file, const char* tf = "") {
        uint8_t* op = stmt(code, tf);
        put_text(op, at(code, 0), 3, ap);
        put_text(op, at(code, 1), 8, file);
        last_ = op;
    }
    void open(uint16_t code, const std::string& ap, const std::string& file) {
        file_stmt(code, ap, file);
        last_[at(code, 2)] = '0';  // SHARE?
        last_[at(code, 3)] = 2;    // fail digit
    }
    void read(const std::string& ap, const std::string& file, uint8_t hold, uint8_t fail, const std::string& key,
              const char* tf = "") {
        file_stmt(C_READ, ap, file, tf);
        last_[at(C_READ, 2)] = hold;
        last_[at(C_READ, 3)] = fail;
        put_text(last_, at(C_READ, 4), 22, key);
    }
    void write(uint16_t code, const std::string& ap, const std::string& file) {
        file_stmt(code, ap, file);
        last_[at(code, 2)] = 2;
    }
    void close(const std::string& ap, const std::string& file) {
        file_stmt(C_CLOSE, ap, file);
        last_[at(C_CLOSE, 2)] = '1';
    }
    void label(uint16_t code, const std::string& text) { put_text(stmt(code), at(code, 0), 30, text); }
    // The three F statements after a failed file statement.
    void fail_end(uint32_t status, uint16_t end_code) {
        set(lafld("ENTRY RESTRUCT STAT1"), cnst(std::to_string(status)), "F");
        set(lafld("ENTRY RESTRUCT STAT2"), lafld("STATUS CODE"), "F");
        stmt(end_code, "F");
    }

private:
    std::vector<gen_rec>& out_;
    uint32_t* seq_;
    uint8_t* last_ = nullptr;
};

// A constant of one of the identity's fields: its own width, blank when
// its first byte is binary zero.
std::string ident_const(const uint8_t* ident, std::size_t off, std::size_t n) {
    if (ident[off] == 0)
        return "";
    return std::string(reinterpret_cast<const char*>(ident + off), n);
}

// Whether the new field is copied from the old one at all.
bool copied(const db_dict& old, const uint8_t* n, const uint8_t* o) {
    if (!db_is_field(n) && !db_is_field(o))
        return false;
    if (db_is_group(n) || db_is_group(o) || n[delem::kind] == 5)
        return false;
    if (db_is_date(n) && db_is_date(o) && (o[delem::hi] < n[delem::lo] || o[delem::lo] > n[delem::hi]))
        return false;
    if (db_is_date(n) && db_is_alpha(o) && get_u16(o, delem::length) < 16)
        return false;
    if (n[delem::kind] == 4) {
        const uint8_t* base = old.find(n + delem::base.off);
        if (base == nullptr || !db_is_group(base))
            return false;
    }
    return true;
}

// The copy block of one field: a value that does not fit the new form
// reaches the OVERFLOW label and gets the field's initial value; the
// ENTRY message number counts such values, so that the run's caller can
// report them (a run that ends with 104260 has no message number of its
// own).
void copy_block(gen& g, const std::string& nname, const std::string& oname, const occ& o) {
    const std::string base = nname;
    g.label(C_OVERFLOW, base + "OVERFLOW");
    g.set({"0DN", nname, &o}, {"0DO", oname, &o});
    g.label(C_GOTO, base + "CONTINUE");
    g.label(C_LABEL, base + "OVERFLOW");
    g.store(C_RESTORE, {"0DN", nname, &o}, AREA_DFLT_FIELD);
    uint8_t* op = g.stmt(C_COMPUTE);
    g.put_ref(op, C_COMPUTE, 0, lafld("ENTRY RESTRUCT STAT2"));
    g.put_ref(op, C_COMPUTE, 3, cnst("1"));
    op[at(C_COMPUTE, 6)] = '+';
    g.label(C_LABEL, base + "CONTINUE");
}

void gen_copy_stmts(gen& g, const uint8_t* ident, const db_dict& old, const db_dict& nw, bool trap) {
    g.evt = DB_EVT_READ;
    if (trap)
        g.stmt(C_TRAP);
    std::vector<const uint8_t*> by_name;
    for (const gen_rec& e : nw.elems)
        by_name.push_back(e.data());
    std::stable_sort(by_name.begin(), by_name.end(), [](const uint8_t* a, const uint8_t* b) {
        return std::memcmp(a + delem::name.off, b + delem::name.off, delem::name.len) < 0;
    });
    const uint8_t* key = nullptr;
    for (const uint8_t* n : by_name) {
        const uint8_t* o = old.find(n + delem::name.off);
        if (o == nullptr)
            o = old.find_ident(get_u32(n, delem::ident1), get_u32(n, delem::ident2));
        if (o == nullptr)
            continue;
        if (o[delem::key_member] == 0)
            key = o;
        if (!copied(old, n, o))
            continue;
        const uint16_t count = std::min(std::max<uint16_t>(1, get_u16(n, delem::occurs)),
                                        std::max<uint16_t>(1, get_u16(o, delem::occurs)));
        if (get_u16(n, delem::occurs) > 1) {
            uint8_t* op = g.stmt(C_BEG_LOOP);
            put_occ(op + at(C_BEG_LOOP, 0), OCC_AI);
            put_occ(op + at(C_BEG_LOOP, 1), OCC1);
            put_occ(op + at(C_BEG_LOOP, 2), occ{static_cast<int16_t>(count), OCC_NUMBER, {0, 0}});
            put_occ(op + at(C_BEG_LOOP, 3), OCC1);
            copy_block(g, name_of(n), name_of(o), OCC_AI);
            put_occ(g.stmt(C_END_LOOP) + at(C_END_LOOP, 0), OCC_AI);
        } else {
            copy_block(g, name_of(n), name_of(o), OCC1);
        }
    }
    const std::string file = text8(ident + dident::name);
    g.write(C_WRITE, "0DN", file);
    if (key != nullptr)
        g.store(C_STORE, {"0DO", name_of(key), &NO_OCC}, AREA_FIELD);
    g.store(C_RESTORE, {"0DO", file, &NO_OCC}, AREA_DFLT_RECORD);
    if (key != nullptr)
        g.store(C_RESTORE, {"0DO", name_of(key), &NO_OCC}, AREA_FIELD);
    g.fail_end(DB_WRITE, C_END);
}

// ENTRY read for update, refilled from its stored copy and rewritten, so
// the status the run set reaches the record the caller reads back.
void gen_close_stmts(gen& g, const uint8_t* ident, bool trap) {
    g.evt = DB_EVT_END;
    const std::string file = text8(ident + dident::name);
    g.close("0DN", file);
    g.close("0DO", file);
    if (trap)
        g.stmt(C_TRAP);
    g.store(C_STORE, {"0LA", "ENTRY", &OCC0}, AREA_RECORD);
    g.read("0LA", "ENTRY", 1, 2, "");
    g.store(C_RESTORE, {"0LA", "ENTRY", &OCC0}, AREA_RECORD);
    g.write(C_REWRITE, "0LA", "ENTRY");
}

gen_rec proc_common(const uint8_t* ident, const std::string& title, const std::string& pcf_ap, const std::string& t368) {
    gen_rec r(proc_rec::size, 0);
    uint8_t* p = r.data();
    p[proc_rec::ptype] = 4;
    put_text(p, proc_rec::name, DB_PROC_NAME);
    p[proc_rec::flag31] = '1';
    put_text(p, proc_rec::text39, title);
    p[proc_rec::keep] = '0';
    put_text(p, proc_rec::secr, 4, "");
    p[proc_rec::add_ok] = p[proc_rec::del_ok] = p[proc_rec::chg_ok] = '1';
    put_text(p, proc_rec::pcf_ap, pcf_ap);
    std::memcpy(p + proc_rec::pcf_name.off, ident + dident::name, 8);
    put_text(p, proc_rec::pcf_key_field, "");
    put_text(p, proc_rec::title, "\"\"");
    put_text(p, proc_rec::text368, t368);
    p[proc_rec::flag376] = '0';
    return r;
}

}  // namespace

bool db_trap_wanted() { return std::getenv("VORN_TRAP_RESTRUCT") != nullptr; }

gen_rec db_gen_param() {
    gen_rec r(param_rec::size, 0);
    put_text(r.data(), 169, 25, "");
    return r;
}

gen_rec db_gen_process(const uint8_t* ident) { return proc_common(ident, DB_PROC_NAME, "0DO", "RESTRUCT"); }

gen_rec db_gen_vfy_process(const uint8_t* ident, const vorn_time& now) {
    const std::string name = text8(ident + dident::name);
    gen_rec r = proc_common(ident, "Verify " + name, std::string(reinterpret_cast<const char*>(ident + dident::ap), 3),
                           name);
    put_u32(r.data(), proc_rec::mod1, now.day);
    put_u32(r.data(), proc_rec::mod2, now.hund);
    return r;
}

gen_rec db_gen_frame() {
    gen_rec r(dframe_gen::size, 0);
    r[dframe_gen::ptype] = 4;
    put_text(r.data(), dframe_gen::name, DB_PROC_NAME);
    put_u32(r.data(), dframe_gen::frame_no, 1);
    r[dframe_gen::flag66] = 1;
    return r;
}

std::vector<gen_rec> db_gen_restruct_stmts(const uint8_t* ident, const db_dict& old, const db_dict& nw, bool trap) {
    std::vector<gen_rec> out;
    uint32_t seq = 0;
    gen g(out, &seq);
    g.evt = DB_EVT_START;
    if (trap)
        g.stmt(C_TRAP);
    g.set(lafld("OLD FI AP"), cnst(ident_const(ident, dident::ap, 3)));
    g.set(lafld("OLD FI VER"), cnst(ident_const(ident, dident::ver, 2)));
    g.set(lafld("OLD FI NAM"), cnst(ident_const(ident, dident::name, 8)));
    g.set(lafld("OLD DB"), cnst(ident_const(ident, dident::db, 3)));
    g.set(lafld("OLD SRC AP"), cnst(ident_const(ident, dident::src_ap, 3)));
    g.set(lafld("OLD SRC VER"), cnst(ident_const(ident, dident::src_ver, 2)));
    const std::string file = text8(ident + dident::name);
    g.open(C_OPEN, "0DO", file);
    g.fail_end(DB_OLD_OPEN, C_END);
    g.open(C_CREATE, "0DN", file);
    g.fail_end(DB_NEW_CREATE, C_END);
    g.set(lafld("ENTRY RESTRUCT STAT1"), cnst(std::to_string(DB_DONE)));
    g.store(C_RESTORE, {"0DO", file, &NO_OCC}, AREA_DFLT_RECORD);
    seq = 0;
    gen_copy_stmts(g, ident, old, nw, trap);
    seq = 0;
    gen_close_stmts(g, ident, trap);
    return out;
}

std::vector<gen_rec> db_gen_vfy_stmts(const uint8_t* ident, const db_dict* fields, char blank_check, bool trap) {
    std::vector<gen_rec> out;
    uint32_t seq = 0;  // one counter through the whole process
    gen g(out, &seq);
    const std::string ap(reinterpret_cast<const char*>(ident + dident::ap), 3);
    const std::string file = text8(ident + dident::name);
    g.evt = DB_EVT_START;
    g.read("0LA", "ENTRY", 1, 2, "");
    g.set(lafld("ENTRY RESTRUCT STAT1"), cnst(""));
    g.open(C_OPEN, ap, file);
    g.fail_end(DB_OLD_OPEN, C_END_PROC);

    g.evt = DB_EVT_READ;
    if (trap)
        g.stmt(C_TRAP);
    uint8_t* op = g.stmt(C_VERIFY);
    put_text(op, at(C_VERIFY, 1), 3, ap);
    put_text(op, at(C_VERIFY, 2), 8, file);
    op[at(C_VERIFY, 3)] = AREA_RECORD;
    op[at(C_VERIFY, 4)] = 1;
    if (fields != nullptr)
        for (const gen_rec& er : fields->elems) {
            const uint8_t* e = er.data();
            if (dd::blank(e, delem::vfy_ap))
                continue;
            const std::string name = name_of(e);
            const std::string vap(reinterpret_cast<const char*>(e + delem::vfy_ap.off), 3);
            const std::string vfile(reinterpret_cast<const char*>(e + delem::vfy_file.off), 8);
            const std::string vfld(reinterpret_cast<const char*>(e + delem::vfy_fld.off), 22);
            const ref fld{ap, name, &NO_OCC};
            if (blank_check == '0')
                g.iff(fld, REL_NE, cnst(""));
            else
                g.iff(fld, REL_EQ, fld);
            g.set({vap, vfld, &NO_OCC}, fld, "T");
            g.read(vap, vfile, 0, 0, vfld, "T");
            std::string w = name.substr(0, dd::nonblank_len(e + delem::name.off, 22)) + " does not match existing " +
                            vfld.substr(0, dd::nonblank_len(e + delem::vfy_fld.off, 22));
            put_text(g.stmt(C_WARNING, "TF"), at(C_WARNING, 0), 64, w);
        }

    g.evt = DB_EVT_END;
    if (trap)
        g.stmt(C_TRAP);
    g.iff(lafld("WARNINGS"), REL_NE, cnst("0"));
    g.set(lafld("ENTRY RESTRUCT STAT1"), cnst(std::to_string(DB_WARNINGS)), "T");
    g.write(C_REWRITE, "0LA", "ENTRY");
    return out;
}
