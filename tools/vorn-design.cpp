// vorn-design: writes the design records (DOMAIN, FIELD, RECORD) of the
// system files whose layouts dict/layouts.cpp names, as installation text.
//
//   vorn-design AP DIR [HAND]
//
// For every layout of a file of application AP ("0SA", "0LA", "0AD" for the
// design files) each named field becomes
// a FIELD record of a domain of its kind and width, in offset order, with a
// filler field for the bytes no field names; every key of the file's
// descriptor becomes a group header of synonyms of its segments' fields,
// placed after the fields, so that keys may share fields and take them in
// any order.  The dictionary compiler then gives each file the record
// layout and the keys the engine reads it with.  The output is written to
// DIR/DOMAIN.rec, DIR/FIELD.rec and DIR/RECORD.rec; the records of
// HAND/DOMAIN.hand, HAND/FIELD.hand and HAND/RECORD.hand, where there are
// such files, follow the generated ones (records no layout gives: the
// predefined work fields of "0LA", in tools/design-hand/0LA).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dict/layouts.h"
#include "files/fm.h"

namespace {

// A short tag per file: field names are unique in an application and have
// 22 characters.
const std::map<std::string, std::string> tags = {
    {"USER", "USR"},  {"APPL", "APL"},   {"SYSPARM", "SPM"}, {"DATABASE", "DB"},  {"DBXAP", "DBX"},
    {"SYSDIR", "SDR"}, {"SYSDFLT", "SDF"}, {"PASSWD", "PWD"}, {"DFLTMAP", "DFM"}, {"KEYMAP", "KYM"},
    {"TOKEN", "TOK"}, {"MESSAGE", "MSG"}, {"FIELD", "FLD"},   {"DOMAIN", "DOM"},   {"RECORD", "REC"},
    {"PROCESS", "PRC"}, {"PARAM", "PRM"},  {"HOOK", "HK"},      {"PROFILE", "PRF"}, {"ATRIBUTE", "ATR"},
    {"STMT", "STM"},  {"FRAME", "FRM"},   {"CHILD", "CHD"},   {"IMAGE", "IMG"},   {"ROW", "ROW"},
    {"CHR", "CHR"},   {"ITEM", "ITM"},    {"WIDGET", "WDG"},  {"RESOURCE", "RSC"}, {"EXCEPT", "EXC"},
    {"SELECT", "SLC"}, {"ENTRY", "ENTRY"}, {"XLATE", "XLATE"}, {"OLDPATH", "OLDPATH"}, {"ERROR", "ERR"},
    {"CMPLERR", "CMPLERR"}, {"HELP", "HELP"}, {"HELPOPT", "HELPOPT"}, {"STDALOG", "ALOG"},
};

// Fields whose names the generated processes of the engine give in their
// statements (dict/dbgen.cpp), where those are not the tag and the
// layout's name: file, layout name -> dictionary name.
const std::map<std::pair<std::string, std::string>, std::string> own_names = {
    {{"OLDPATH", "ap"}, "OLD FI AP"},         {{"OLDPATH", "ver"}, "OLD FI VER"},
    {{"OLDPATH", "name"}, "OLD FI NAM"},      {{"OLDPATH", "db"}, "OLD DB"},
    {{"OLDPATH", "src_ap"}, "OLD SRC AP"},    {{"OLDPATH", "src_ver"}, "OLD SRC VER"},
    {{"OLDPATH", "path_type"}, "OLDPATH TYPE"},
};

// The application whose dictionary describes a layout's file: a design
// file belongs to "0AD", whatever application its records are for.
std::string dictionary_of(const LayoutDef& l) {
    fdb f;
    fdb_keys k;
    l.init(&f, &k);
    return std::string(f.ap, 3) == "0AD" ? "0AD" : l.ap;
}

std::string quote(const std::string& s) { return "\"" + s + "\""; }

std::string upper(std::string s) {
    for (char& c : s)
        c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct domain {
    std::string name;
    int type;  // 1 numeric, 4 alpha
    std::string mask;
    std::size_t length;
};

domain domain_of(FieldKind k, std::size_t len) {
    switch (k) {
    case FieldKind::U8: return {"BYTE", 1, "99", 0};
    case FieldKind::U16: return {"WORD", 1, "9999", 0};
    case FieldKind::I16: return {"SIGNED WORD", 1, "-9999", 0};
    case FieldKind::U32: return {"LONG", 1, "9999999999", 0};
    case FieldKind::I32: return {"SIGNED LONG", 1, "-999999999", 0};
    case FieldKind::Text:
    case FieldKind::Bytes: break;
    }
    return {"TEXT " + std::to_string(len), 4, "", len};
}

struct out_files {
    std::string domains, fields, records;
    std::set<std::string> domain_names, field_names;
    uint32_t ident = 0;
};

bool add_field(out_files& o, const std::string& name, const std::string& file, uint32_t seq, int kind,
               const std::string& base, int key, int slot, char option, const std::string& init = "") {
    if (name.size() > 22 || !o.field_names.insert(name).second) {
        std::fprintf(stderr, "vorn-design: field name %s too long or given twice\n", name.c_str());
        return false;
    }
    o.fields += "record\nclass 0\nname " + quote(name) + "\nkind " + std::to_string(kind) + "\nbase " + quote(base) +
                "\noccurs 1\nfile " + file + "\nseq " + std::to_string(seq) + "\nident1 " +
                std::to_string(++o.ident) + "\nrole 1\nkey " + std::to_string(key) + "\nkey_slot " +
                std::to_string(slot) + "\nkey_order +\nkey_option " + (option == ' ' ? quote(" ") : std::string(1, option)) +
                "\nrange_op1 255\nrange_op2 255\ndom_class 0\n";
    if (!init.empty())
        o.fields += "init_text " + quote(init) + "\n";
    return true;
}

bool describe(const LayoutDef& l, out_files& o) {
    fdb f;
    fdb_keys k;
    l.init(&f, &k);
    const std::string file = l.file;
    const auto t = tags.find(file);
    if (t == tags.end()) {
        std::fprintf(stderr, "vorn-design: no tag for %s\n", file.c_str());
        return false;
    }
    const std::string tag = t->second;
    std::vector<const FieldDef*> by_off;
    for (const FieldDef& d : l.fields)
        by_off.push_back(&d);
    std::sort(by_off.begin(), by_off.end(), [](const FieldDef* a, const FieldDef* b) { return a->off < b->off; });

    std::map<std::size_t, std::string> name_at;  // offset -> field name, for the keys
    uint32_t seq = 0;
    std::size_t at = 0;
    auto put_domain = [&](const domain& d) {
        if (!o.domain_names.insert(d.name).second)
            return;
        o.domains += "record\nclass 0\nname " + quote(d.name) + "\ntype " + std::to_string(d.type) +
                     "\nformat 1\nstamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n";
        if (!d.mask.empty())
            o.domains += "mask1 " + quote(d.mask) + "\n";
        if (d.length != 0)
            o.domains += "length " + std::to_string(d.length) + "\njust 0\ncompress 0\n";
    };
    auto filler = [&](std::size_t from, std::size_t to) {
        const domain d = domain_of(FieldKind::Text, to - from);
        put_domain(d);
        return add_field(o, tag + " FILLER " + std::to_string(from), file, ++seq, 1, d.name, 255, 255, ' ');
    };
    // A record of a file in memory starts with its fields' initial values:
    // a number that means something other than 0 until it is given starts
    // so.
    const bool in_memory = f.kind == FDB_KIND_MEMORY;
    for (const FieldDef* d : by_off) {
        if (d->off > at && !filler(at, d->off))
            return false;
        const domain dom = domain_of(d->kind, d->len);
        put_domain(dom);
        const auto own = own_names.find({file, d->name});
        const std::string name = own != own_names.end() ? own->second : tag + " " + upper(d->name);
        const std::string init = in_memory && d->dflt != 0 ? std::to_string(d->dflt) : "";
        if (!add_field(o, name, file, ++seq, 1, dom.name, 255, 255, ' ', init))
            return false;
        name_at[d->off] = name;
        at = d->off + d->len;
    }
    if (at < l.size && !filler(at, l.size))
        return false;

    const uint8_t keys = f.org == FDB_ORG_KEYED ? f.key_count : 0;
    for (uint8_t i = 0; i < keys; ++i) {
        const kdb& kd = f.keys[i];
        const std::string head = tag + " KEY " + std::to_string(kd.key_no);
        std::vector<std::string> members;
        for (uint8_t s = 0; s < kd.seg_count; ++s) {
            const auto n = name_at.find(kd.segs[s].offset);
            if (n == name_at.end()) {
                std::fprintf(stderr, "vorn-design: %s key %u: no field at %u\n", file.c_str(), kd.key_no,
                             kd.segs[s].offset);
                return false;
            }
            members.push_back(n->second);
        }
        const std::string last = head + " " + std::to_string(members.size());
        // The primary key is unique, an alternate key unique unless it
        // allows duplicates ("0" unique, blank duplicates).
        const char option = (kd.flags & KF_DUPS) != 0 ? ' ' : '0';
        if (!add_field(o, head, file, ++seq, 2, last, kd.key_no == 0 ? 0 : 1, kd.key_no, option))
            return false;
        for (std::size_t m = 0; m < members.size(); ++m)
            if (!add_field(o, head + " " + std::to_string(m + 1), file, ++seq, 5, members[m], 255, 255, ' '))
                return false;
    }
    o.records += "record\nname " + file + "\nkind " + (in_memory ? "2" : "1") + "\norg " + std::to_string(f.org) + "\nvar_len " +
                 (f.var_len != 0 ? "1" : "0") + "\nrow 1\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc != 3 && argc != 4) || std::strlen(argv[1]) != 3) {
        std::fprintf(stderr, "usage: vorn-design AP DIR [HAND]\n");
        return 2;
    }
    const std::string ap = argv[1], dir = argv[2], hand_dir = argc == 4 ? argv[3] : "";
    out_files o;
    const std::string head = "# Generated by vorn-design " + ap + " from the record layouts of the engine.\n";
    for (const LayoutDef& l : rec_layouts())
        if (ap == dictionary_of(l) && !describe(l, o))
            return 1;
    const std::pair<const char*, const std::string*> files[] = {
        {"DOMAIN", &o.domains}, {"FIELD", &o.fields}, {"RECORD", &o.records}};
    for (const auto& [name, text] : files) {
        // Records written by hand (HAND/NAME.hand: the fields no file
        // holds, their domains) follow the generated ones.
        std::string hand;
        if (std::ifstream in(hand_dir + "/" + name + ".hand"); !hand_dir.empty() && in) {
            std::ostringstream all;
            all << in.rdbuf();
            hand = "\n" + all.str();
        }
        std::ofstream out(dir + "/" + name + ".rec", std::ios::trunc);
        out << head << "file " << name << " " << ap << " 00\n\n" << *text << hand;
        if (!out) {
            std::fprintf(stderr, "vorn-design: cannot write %s/%s.rec\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}
