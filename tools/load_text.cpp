// Reading the installation's record files and message catalogue.
#include "tools/load_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "design/se.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/ut.h"
#include "process/pirec.h"
#include "process/pl.h"

namespace load {

namespace {

// ---------------------------------------------------------------------------
// Lines and tokens.
// ---------------------------------------------------------------------------

struct Token {
    // Holds the characters after escapes are resolved and without the enclosing quotes, so "a\x41"
    // is stored as the two characters aA.
    std::string text;
    // Kept apart from the text because a quoted word is not the same as a bare one: read_number
    // refuses a quoted number, and parse_rec does not take "record" in quotes as its keyword. An
    // empty text can only come from a quoted token.
    bool quoted = false;
};

// One line split into tokens.  A token is a quoted string (with escapes) or
// a bare word: no blanks, quotes or '#'.  A '#' outside quotes ends the
// line.  `rest_from` asks to stop splitting once that many tokens were
// read and to hand back the offset where the rest of the line starts.
struct Split {
    // Tokens read before an error stay in the list, so a caller must look at error before it
    // trusts the count.
    std::vector<Token> tokens;
    std::string error;  // empty: the line was well formed
    // Stays npos unless a non-blank character follows the first rest_from tokens. When it is set,
    // line[rest] therefore exists and is not a blank.
    std::size_t rest = std::string::npos;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Gives 0 to 15, or -1 for any other character, so that callers can test a pair of digits with two
// comparisons against zero.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads a quoted string starting at line[i] == '"'; on success i is past
// the closing quote.
bool read_quoted(std::string_view line, std::size_t& i, std::string& out, std::string& error) {
    // Steps over the opening quote; from here on i is the next character not yet read.
    ++i;
    while (i < line.size()) {
        char c = line[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A backslash as the last character has nothing to escape, so it ends the loop and is
        // reported as an unterminated string.
        if (i + 1 >= line.size())
            break;
        char e = line[i + 1];
        // i now stands after the escape letter, which is where the \x case looks for its first
        // digit.
        i += 2;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'e': out += '\x1b'; break;
        case 'x': {
            // Both digits are tested against the end of the line before they are read. \x1b gives
            // hi 1 and lo 11, so 1 * 16 + 11 = 27; \x4 at the end of the line leaves lo at -1 and
            // is refused.
            int hi = i < line.size() ? hex_value(line[i]) : -1;
            int lo = i + 1 < line.size() ? hex_value(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
                error = "bad escape '\\x' (two hex digits follow it)";
                return false;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: error = std::string("bad escape '\\") + e + "'"; return false;
        }
    }
    error = "unterminated string";
    return false;
}

// Walks the line once, skipping blanks and then taking one token per round. It returns early on
// the first error. With rest_from 0 the whole line is split; with 2, as parse_msg asks, splitting
// stops at the first non-blank character after the second token.
Split split_line(std::string_view line, std::size_t rest_from = 0) {
    Split s;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (i >= line.size())
            return s;
        // This test must stay ahead of the one for '#': the rest is free text, so a message such
        // as '12 0 #5 failed' keeps '#5 failed' instead of losing it as a comment.
        if (rest_from != 0 && s.tokens.size() == rest_from) {
            s.rest = i;
            return s;
        }
        if (line[i] == '#')
            return s;
        Token t;
        if (line[i] == '"') {
            t.quoted = true;
            if (!read_quoted(line, i, t.text, s.error))
                return s;
        } else {
            // The current character is neither blank, quote nor '#', so the loop takes at least
            // one character and a bare token is not empty.
            while (i < line.size() && !is_blank(line[i]) && line[i] != '"' && line[i] != '#')
                t.text += line[i++];
        }
        // A token must end at a blank, a comment or the end of the line.
        if (i < line.size() && !is_blank(line[i]) && line[i] != '#') {
            // Reached for input such as "a"b or a"b", where two values touch. Without the check
            // they would silently become two tokens.
            s.error = "a value must be followed by a blank";
            return s;
        }
        s.tokens.push_back(std::move(t));
    }
}

// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. A line end at the very end
    // adds no empty line: "a\n" gives one line, "a\n\n" gives two, and an empty text gives none,
    // which is why the parsers have a case for a line count of 0.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view l = text.substr(start, end - start);
        // Takes off one CR at most; a further one stays in the line as data.
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        lines.push_back(l);
        if (nl == std::string_view::npos)
            break;
        start = nl + 1;
    }
    return lines;
}

// Adds one message in the form source:line: text. Nothing is thrown, so a parser can go on and
// collect the errors of a whole file in one run.
void report(std::vector<std::string>& errors, const std::string& source, int line, const std::string& msg) {
    errors.push_back(source + ":" + std::to_string(line) + ": " + msg);
}

// ---------------------------------------------------------------------------
// Values.
// ---------------------------------------------------------------------------

bool is_signed(FieldKind k) { return k == FieldKind::I16 || k == FieldKind::I32; }

// A number: decimal or 0x hexadecimal, '-' only for a signed field, within
// the range of the field's kind.
std::optional<int64_t> read_number(const Token& t, FieldKind kind) {
    // A quoted value is text even when it holds digits.
    if (t.quoted)
        return std::nullopt;
    std::string_view s = t.text;
    bool neg = false;
    if (!s.empty() && s[0] == '-') {
        if (!is_signed(kind))
            return std::nullopt;
        neg = true;
        s.remove_prefix(1);
    }
    int base = 10;
    // The length test keeps a bare '0x' out of the hexadecimal case; it is then read as decimal
    // and refused at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // A lone '-' leaves nothing to read, and so does an empty text.
    if (s.empty())
        return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        int d = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0)
            return std::nullopt;
        v = v * base + d;
        // Testing inside the loop keeps v at or below 0xFFFFFFFF before each next multiplication
        // by at most 16, so int64_t cannot overflow however many digits are given.
        if (v > 0xFFFFFFFFLL)
            return std::nullopt;
    }
    // The sign is applied before the range test, since the ranges are not symmetric: for I16,
    // -32768 passes while 32768 is refused.
    if (neg)
        v = -v;
    int64_t lo = 0, hi = 0;
    switch (kind) {
    case FieldKind::U8: hi = 0xFF; break;
    case FieldKind::U16: hi = 0xFFFF; break;
    case FieldKind::U32: hi = 0xFFFFFFFFLL; break;
    case FieldKind::I16: lo = -32768; hi = 32767; break;
    case FieldKind::I32: lo = -2147483648LL; hi = 2147483647LL; break;
    // Text and Bytes have no number form; put_value deals with them before it calls here.
    default: return std::nullopt;
    }
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

}  // namespace

// Converts the written value to the field's stored form and puts it into rec, whose size does not
// change. Returns an empty string on success, otherwise the error text without source or line,
// which the caller adds. Errors are found before anything is written, except a length field
// outside the record, which is noticed after the bytes are in place.
std::string put_value(const FieldDef& f, const std::string& text, bool quoted, std::vector<uint8_t>& rec) {
    const Token t{text, quoted};
    // The writes below go through a raw pointer, so the field's whole span is checked against the
    // record first.
    if (f.off + f.len > rec.size())
        return "field " + std::string(f.name) + " lies outside the record";
    uint8_t* p = rec.data();
    switch (f.kind) {
    case FieldKind::Text:
        // A value of exactly f.len characters still fits; a longer one is refused rather than cut.
        if (t.text.size() > f.len)
            return "value too long for " + std::string(f.name) + " (" + std::to_string(f.len) + ")";
        put_text(p, f.off, f.len, t.text);
        return {};
    case FieldKind::Bytes: {
        // Hexadecimal digit pairs; inside quotes, blanks may part the pairs.
        std::vector<uint8_t> bytes;
        std::string_view s = t.text;
        std::size_t i = 0;
        while (i < s.size()) {
            // Blanks are skipped only where a pair could begin. "01 02" gives two bytes, while "0
            // 1" fails because the blank is read as the second digit of the pair.
            if (t.quoted && is_blank(s[i])) {
                ++i;
                continue;
            }
            int hi = hex_value(s[i]);
            // An odd number of digits leaves the last one without a partner, which gives -1 and
            // the error below.
            int lo = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
            if (hi < 0 || lo < 0)
                return "bad bytes for " + std::string(f.name) + " (hex digit pairs)";
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            i += 2;
        }
        if (bytes.size() > f.len)
            return "value too long for " + std::string(f.name) + " (" + std::to_string(f.len) + ")";
        // Clearing the field first pads a short value with zeros. With a length of 4, 0102 is
        // stored as 01 02 00 00 and, if the field has a used length, that is set to 2.
        std::memset(p + f.off, 0, f.len);
        std::copy(bytes.begin(), bytes.end(), p + f.off);
        // Some Bytes fields record elsewhere in the record how many of their bytes count.
        // record_length reads this number back to find where the record ends.
        if (f.used_at != NO_USED_LEN) {
            if (f.used_at + 2 > rec.size())
                return "the length of " + std::string(f.name) + " lies outside the record";
            put_u16(p, f.used_at, static_cast<uint16_t>(bytes.size()));
        }
        return {};
    }
    default: break;
    }
    // The remaining kinds are numbers. read_number has already checked the range for this kind, so
    // the narrowing casts below lose nothing.
    std::optional<int64_t> v = read_number(t, f.kind);
    if (!v)
        return "bad number for " + std::string(f.name);
    switch (f.kind) {
    case FieldKind::U8: put_u8(p, f.off, static_cast<uint8_t>(*v)); break;
    case FieldKind::U16: put_u16(p, f.off, static_cast<uint16_t>(*v)); break;
    case FieldKind::U32: put_u32(p, f.off, static_cast<uint32_t>(*v)); break;
    case FieldKind::I16: put_i16(p, f.off, static_cast<int16_t>(*v)); break;
    case FieldKind::I32: put_i32(p, f.off, static_cast<int32_t>(*v)); break;
    default: break;
    }
    return {};
}

namespace {

std::string set_field(const FieldDef& f, const Token& t, std::vector<uint8_t>& rec) {
    return put_value(f, t.text, t.quoted, rec);
}

// The file's descriptor, from the engine's catalogue.
struct Desc {
    fdb f;
    fdb_keys k;
    // Describes the layout alone, for record_length, which is not given an application and
    // version.
    explicit Desc(const LayoutDef& l) { l.init(&f, &k); }
    // Takes the application and version of the input into account, so check_keys sees the keys of
    // that very file.
    explicit Desc(const Input& in) { describe(in, &f, &k); }
};

}  // namespace

// Fills f and k for the input; in.layout must not be null. The variant with application and
// version is used only when the layout has one and both texts have their full length of 3 and 2.
// An input whose heading was refused has no such texts and gets the plain description.
void describe(const Input& in, fdb* f, fdb_keys* k) {
    if (in.layout->init_src != nullptr && in.src_ap.size() == 3 && in.src_ver.size() == 2)
        in.layout->init_src(f, k, in.src_ap.c_str(), in.src_ver.c_str());
    else
        in.layout->init(f, k);
}

// ---------------------------------------------------------------------------
// Records.
// ---------------------------------------------------------------------------

std::vector<uint8_t> blank_record(const LayoutDef& l) { return rec_blank(l); }

// A variable-length record ends after its last field, a Text field counting
// without its trailing blanks and a Bytes field with a used length after
// the bytes used, and never inside a key.
uint16_t record_length(const LayoutDef& l, const std::vector<uint8_t>& rec) {
    Desc d(l);
    // A file of fixed length takes the layout's full size whatever the fields hold.
    if (d.f.var_len == 0)
        return static_cast<uint16_t>(l.size);
    // Offset just past the last byte that must be kept. It only grows, so the order of the fields
    // in the layout does not matter.
    std::size_t end = 0;
    for (const FieldDef& f : l.fields) {
        std::size_t e = f.off + f.len;
        // A Text field at offset 10 with length 30 that holds ABC ends at 13, not at 40. Fields of
        // other kinds keep their full length unless they have a used length.
        if (f.kind == FieldKind::Text)
            e = f.off + text_len(rec.data() + f.off, f.len);
        else if (f.used_at != NO_USED_LEN)
            e = f.off + std::min<std::size_t>(get_u16(rec.data(), f.used_at), f.len);
        end = std::max(end, e);
    }
    // A key may end in blanks that the loop above left out. Extending the end over each key
    // segment keeps the whole key inside the stored record.
    for (uint8_t i = 0; i < d.f.key_count && d.f.keys != nullptr; ++i) {
        const kdb& k = d.f.keys[i];
        for (uint8_t s = 0; s < k.seg_count; ++s)
            end = std::max<std::size_t>(end, k.segs[s].offset + k.segs[s].length);
    }
    // Keeps the length between 1 and the layout's size, so a record whose fields are all empty
    // still has one byte.
    return static_cast<uint16_t>(std::min<std::size_t>(std::max<std::size_t>(end, 1), l.size));
}

// Reads a 'file' statement, then records made of a 'record' line and lines of field name and
// value. Errors do not stop the reading: the record concerned is dropped and the next one starts
// afresh. The result is true only if this call added no error; the good records are handed over in
// either case.
bool parse_rec(const std::string& source, std::string_view text, Input& out, std::vector<std::string>& errors) {
    // The list may already hold errors of earlier inputs, so success is judged by its growth and
    // not by its being empty.
    const std::size_t errors_before = errors.size();
    out.source = source;
    out.layout = nullptr;
    out.records.clear();
    bool in_error_record = false;     // the current record had an error: it is dropped
    std::set<std::string> given;      // fields given in the current record
    std::vector<Record> records;
    bool have_record = false;
    Record cur;
    // Ends the current record, if there is one, and clears the state kept for it. It runs at each
    // 'record' line and once more after the last line.
    auto close_record = [&]() {
        if (have_record && !in_error_record)
            records.push_back(std::move(cur));
        have_record = false;
        in_error_record = false;
        given.clear();
    };

    int n = 0;
    bool file_seen = false;
    bool bad_file = false;  // the file statement failed: fields cannot be checked
    for (std::string_view line : lines_of(text)) {
        // Blank and comment lines count too, so that reported numbers match the file.
        ++n;
        Split s = split_line(line);
        if (!s.error.empty()) {
            report(errors, source, n, s.error);
            // The line may have held a field, so the record would be incomplete without it. If no
            // record is open yet, the next 'record' line clears the mark.
            in_error_record = true;
            continue;
        }
        if (s.tokens.empty())
            continue;
        const Token& first = s.tokens[0];
        if (!file_seen) {
            // Set before the statement is checked, so a wrong first statement is reported once and
            // not again for each line that follows.
            file_seen = true;
            out.file_line = n;
            // Two tokens are 'file NAME', four are 'file NAME AP VER'. Which of the two is right
            // depends on the layout and is settled below.
            if (first.quoted || first.text != "file" || (s.tokens.size() != 2 && s.tokens.size() != 4)) {
                report(errors, source, n, "the first statement must be 'file NAME'");
                bad_file = true;
                continue;
            }
            out.layout = rec_layout(s.tokens[1].text);
            if (out.layout == nullptr) {
                report(errors, source, n, "unknown file '" + s.tokens[1].text + "'");
                bad_file = true;
                continue;
            }
            // A design file names the application version whose records it
            // holds; no other file may.
            const bool design = out.layout->init_src != nullptr;
            if (design && s.tokens.size() != 4) {
                report(errors, source, n,
                       "file " + s.tokens[1].text + " holds the records of an application: 'file " +
                           s.tokens[1].text + " AP VER'");
                bad_file = true;
                // A refused heading leaves no layout behind. check_keys, check_stamps and
                // read_inputs take a null layout as the sign that there is nothing to check.
                out.layout = nullptr;
                continue;
            }
            if (!design && s.tokens.size() != 2) {
                report(errors, source, n, "the first statement must be 'file NAME'");
                bad_file = true;
                out.layout = nullptr;
                continue;
            }
            if (design) {
                const Token& ap = s.tokens[2];
                const Token& ver = s.tokens[3];
                auto ident_ok = [](const Token& t, std::size_t len) {
                    return !t.quoted && t.text.size() == len &&
                           std::all_of(t.text.begin(), t.text.end(),
                                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
                };
                // The exact lengths matter later: describe uses the application and version only
                // when they have 3 and 2 characters.
                if (!ident_ok(ap, 3) || !ident_ok(ver, 2)) {
                    report(errors, source, n,
                           "bad application or version (3 and 2 upper-case letters or digits)");
                    bad_file = true;
                    out.layout = nullptr;
                    continue;
                }
                // Stored only once both texts have passed, so a half-valid pair is not kept.
                out.src_ap = ap.text;
                out.src_ver = ver.text;
            }
            continue;
        }
        if (!first.quoted && first.text == "record" && s.tokens.size() == 1) {
            close_record();
            have_record = true;
            // cur may have been moved from in close_record, so it is built anew before it is
            // filled.
            cur = Record{};
            cur.line = n;
            // After a refused 'file' statement there is no layout to take blanks from; the record
            // stays empty and its field lines are passed over.
            if (out.layout != nullptr)
                cur.bytes = blank_record(*out.layout);
            continue;
        }
        if (first.quoted || s.tokens.size() != 2) {
            report(errors, source, n,
                   !first.quoted && first.text == "record" ? "'record' takes no value"
                                                           : "expected 'record' or a field name and one value");
            in_error_record = true;
            continue;
        }
        // Past this point out.layout is not null, since every path that leaves it null sets
        // bad_file. Without this line each field would follow the one heading error with another.
        if (bad_file)
            continue;
        const FieldDef* f = rec_field(*out.layout, first.text);
        if (f == nullptr) {
            // 'record X' has two tokens like a field line, so it passes the count check above and
            // is recognised here, where no field of that name was found. The same goes for a
            // second 'file NAME'.
            if (first.text == "record")
                report(errors, source, n, "'record' takes no value");
            else if (first.text == "file")
                report(errors, source, n, "'file' may be given only once, first");
            else
                report(errors, source, n,
                       "unknown field '" + first.text + "' in " + out.layout->file);
            in_error_record = true;
            continue;
        }
        // There is no record to drop here, so the error is only reported.
        if (!have_record) {
            report(errors, source, n, "field " + first.text + " before the first 'record'");
            continue;
        }
        // insert tells whether the name was new. A second value would otherwise overwrite the
        // first without a word.
        if (!given.insert(first.text).second) {
            report(errors, source, n, "field " + first.text + " given twice");
            in_error_record = true;
            continue;
        }
        std::string err = set_field(*f, s.tokens[1], cur.bytes);
        if (!err.empty()) {
            report(errors, source, n, err);
            in_error_record = true;
        }
    }
    // The last record has no 'record' line after it to close it.
    close_record();
    if (!file_seen) {
        report(errors, source, n == 0 ? 1 : n, "the first statement must be 'file NAME'");
    }
    // Lengths are worked out after all fields are set, because fields may come in any order and
    // each can move the end of the record.
    if (out.layout != nullptr)
        for (Record& r : records)
            r.data_len = record_length(*out.layout, r.bytes);
    out.records = std::move(records);
    return errors.size() == errors_before;
}

// Reads a catalogue with one message per line: number, type and text. There is no 'file'
// statement, since the layout is always MESSAGE. A line with an error gives no record, and the
// reading goes on with the next line.
bool parse_msg(const std::string& source, std::string_view text, Input& out, std::vector<std::string>& errors) {
    const std::size_t errors_before = errors.size();
    out.source = source;
    out.layout = rec_layout("MESSAGE");
    out.file_line = 1;
    out.records.clear();
    if (out.layout == nullptr) {
        report(errors, source, 1, "no layout for the MESSAGE file");
        return false;
    }
    const FieldDef* number = rec_field(*out.layout, "number");
    const FieldDef* type = rec_field(*out.layout, "type");
    const FieldDef* msg_text = rec_field(*out.layout, "text");

    int n = 0;
    for (std::string_view line : lines_of(text)) {
        ++n;
        // Splitting stops after number and type because the text need not follow the token rules:
        // in 12 1 File "X" not found, the quotes belong to the message.
        Split s = split_line(line, 2);
        // An error in the first token also leaves the list empty, so the error text has to be
        // tested here or the line would pass as blank.
        if (s.tokens.empty() && s.error.empty())
            continue;
        if (!s.error.empty()) {
            report(errors, source, n, s.error);
            continue;
        }
        // The text itself may be missing: '12 0' is accepted and stores an empty message.
        if (s.tokens.size() < 2) {
            report(errors, source, n, "expected NUMBER TYPE TEXT");
            continue;
        }
        Record r;
        r.line = n;
        r.bytes = blank_record(*out.layout);
        bool ok = true;
        // The number is decimal; the type 0 to 3.
        const Token& num = s.tokens[0];
        // read_number would also take hexadecimal, so the digits are checked first and 0x10 is
        // refused as a message number.
        bool decimal = !num.quoted && !num.text.empty() &&
                       std::all_of(num.text.begin(), num.text.end(), [](char c) { return c >= '0' && c <= '9'; });
        std::string err = decimal ? set_field(*number, num, r.bytes) : "bad number for number";
        if (!err.empty()) {
            report(errors, source, n, err);
            ok = false;
        }
        const Token& ty = s.tokens[1];
        if (ty.quoted || ty.text.size() != 1 || ty.text[0] < '0' || ty.text[0] > '3') {
            report(errors, source, n, "bad number for type");
            ok = false;
        } else {
            // The value is known to be 0 to 3 at this point, so the returned text is not looked
            // at.
            set_field(*type, ty, r.bytes);
        }
        // The text: a quoted string, or the rest of the line without its
        // trailing blanks.
        Token t;
        if (s.rest != std::string::npos) {
            std::string_view rest = line.substr(s.rest);
            // rest is not empty here, because split_line sets the offset only at a non-blank
            // character.
            if (rest[0] == '"') {
                // The quoted text is split a second time, now in full, to resolve its escapes. A
                // comment may follow it, but another value makes the count 2 and is refused.
                Split q = split_line(rest);
                if (!q.error.empty()) {
                    report(errors, source, n, q.error);
                    ok = false;
                } else if (q.tokens.size() != 1) {
                    report(errors, source, n, "unexpected text after the quoted text");
                    ok = false;
                } else {
                    t = q.tokens[0];
                }
            } else {
                // Bare text is taken as it stands, without escapes or comments; only blanks and
                // tabs at its end are dropped.
                while (!rest.empty() && is_blank(rest.back()))
                    rest.remove_suffix(1);
                t.text = rest;
            }
        }
        // Trailing blanks are not part of a message's text.
        while (!t.text.empty() && t.text.back() == ' ')
            t.text.pop_back();
        // Number, type and text have been checked independently, so one line can report several
        // errors before it is given up.
        if (ok) {
            err = set_field(*msg_text, t, r.bytes);
            if (!err.empty()) {
                report(errors, source, n, err);
                ok = false;
            }
        }
        if (ok) {
            r.data_len = record_length(*out.layout, r.bytes);
            out.records.push_back(std::move(r));
        }
    }
    return errors.size() == errors_before;
}

namespace {

// An identity text of a designed application: letters and digits only, so
// that it can name a directory.
bool is_ident(const std::string& s, std::size_t n) {
    // The length must match exactly, so an empty or partly given text fails here.
    if (s.size() != n)
        return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Reads an unsigned number up to max, in the forms read_number allows for U32: 0x1F gives 31,
// while a quoted or negative value is refused, as is 256 when max is 255.
std::optional<uint32_t> read_count(const Token& t, uint32_t max) {
    std::optional<int64_t> v = read_number(t, FieldKind::U32);
    if (!v || *v > max)
        return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// Reads an event-point heading into the first 48 bytes of a statement
// record; the error text, or empty.
std::string read_heading(const std::vector<Token>& tk, uint8_t* rec) {
    // tk[0] is the word 'event' itself, so type, owner name and event-point code are tokens 1 to 3
    // and the optional parts start at 4.
    if (tk.size() < 4 || !tk[2].quoted)
        return "expected 'event TYPE \"OWNER NAME\" EVT [frame KEY NUMBER] [image NUMBER] [child KEY NUMBER]'";
    std::optional<uint32_t> type = read_count(tk[1], 255);
    if (!type || *type == 0)
        return "bad owner type '" + tk[1].text + "'";
    if (tk[2].text.size() > dstmt::owner_name.len || tk[2].text.empty())
        return "bad owner name (1 to 30 characters)";
    std::optional<uint32_t> evt = read_count(tk[3], 255);
    if (!evt || *evt == 0)
        return "bad event-point code '" + tk[3].text + "'";
    // Blanks the record before filling it, so nothing of the previous heading carries over. The
    // required values are checked first; an optional part that fails later leaves the record half
    // filled, and parse_stmt then skips the statements under it.
    std::memset(rec, ' ', dstmt::size);
    put_u8(rec, dstmt::owner_type, static_cast<uint8_t>(*type));
    put_text(rec, dstmt::owner_name.off, dstmt::owner_name.len, tk[2].text);
    // Parts that are not given must hold binary zero, not the blanks just written.
    put_u8(rec, dstmt::frame_key, 0);
    put_u32(rec, dstmt::frame_no, 0);
    put_u8(rec, dstmt::image_no, 0);
    put_u8(rec, dstmt::child_key, 0);
    put_u32(rec, dstmt::child_no, 0);
    put_u8(rec, dstmt::evt, static_cast<uint8_t>(*evt));
    std::set<std::string> given;
    for (std::size_t i = 4; i < tk.size();) {
        const std::string& w = tk[i].text;
        if (tk[i].quoted || (w != "frame" && w != "image" && w != "child"))
            return "unexpected '" + w + "' (frame, image or child)";
        // Each of frame, image and child may come once, in any order.
        if (!given.insert(w).second)
            return w + " given twice";
        std::size_t need = w == "image" ? 1 : 2;
        // The last value a word needs must still be inside the list. For 'frame 1' at the end of
        // six tokens, i is 4 and need is 2, so 6 >= 6 and the heading is refused.
        if (i + need >= tk.size())
            return w + " needs " + (need == 1 ? "a number" : "a key byte and a number");
        if (w == "image") {
            std::optional<uint32_t> n = read_count(tk[i + 1], 255);
            if (!n)
                return "bad image number '" + tk[i + 1].text + "'";
            put_u8(rec, dstmt::image_no, static_cast<uint8_t>(*n));
        } else {
            std::optional<uint32_t> key = read_count(tk[i + 1], 255);
            std::optional<uint32_t> n = read_count(tk[i + 2], 0xFFFFFFFFu);
            if (!key || !n)
                return "bad " + w + " key byte or number";
            // Frame and child take the same two values, so w only selects which pair of places
            // they go to.
            put_u8(rec, w == "frame" ? dstmt::frame_key : dstmt::child_key, static_cast<uint8_t>(*key));
            put_u32(rec, w == "frame" ? dstmt::frame_no : dstmt::child_no, *n);
        }
        // Moves past the word and its values: two tokens for image, three for frame and child.
        i += need + 1;
    }
    return {};
}

// Takes off blanks only; a tab at the end stays, so a line of tabs does not count as empty in
// parse_stmt.
std::string_view rstrip(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// The text of the shown operand of a line at an (1-based screen) column.
std::string operand_at(uint16_t code, std::string_view line, int col) {
    // The operand table of the code ends at an entry of length 0. Its columns count from 0, while
    // the screen's count from 1 with the first operand column at 16, so screen column 54 is table
    // column 38. Hidden operands and those of kind SK_REST are passed over; if no entry matches,
    // the result is empty.
    for (const stmt_opnd* e = stmt_layout(code); e != nullptr && e->len != 0; ++e)
        if (e->col != SE_HIDDEN && e->kind != SK_REST && static_cast<int>(e->col) + 16 == col &&
            SE_LINE_OPND + e->col < line.size())
            return std::string(rstrip(line.substr(SE_LINE_OPND + e->col, e->shown)));
    return {};
}

// The file a file statement names, as shown on its line.
std::string file_of(uint16_t code, std::string_view line) {
    // Finds the first file operand by its kind and lets operand_at read it, so a hidden file
    // operand gives an empty text.
    for (const stmt_opnd* e = stmt_layout(code); e != nullptr && e->len != 0; ++e)
        if (e->kind == SK_FILE || e->kind == SK_FILE_ELEM)
            return operand_at(code, line, e->col + 16);
    return {};
}

// What a warning of the statement parser says, as the loader reports it.
std::string warning_text(const se_ctx& c, uint16_t code, std::string_view line, int col) {
    std::string text = "warning at column " + std::to_string(col);
    // The reason for the warning decides whether the operand at the reported column is an
    // application or a file. Where the organisation does not suit, the file operand is looked up
    // by kind instead.
    switch (c.warn_why) {
    case SW_NO_DICT: {
        std::string ap = operand_at(code, line, col);
        if (ap == "---")
            ap = "0LA";
        return text + ": application " + ap + " has no dictionary to check against";
    }
    case SW_NO_FILE: return text + ": file " + operand_at(code, line, col) + " is not in the dictionary";
    case SW_FILE_ORG: return text + ": the statement does not suit the organisation of file " + file_of(code, line);
    default: return text;
    }
}

// Reads one statement line (80 characters) into its record, whose heading
// bytes are in place; the error text, or empty.  What the checks accept
// with a warning, and with `force` what they refuse, is kept and the
// warning text set.
std::string read_statement(const std::string& written, const Input& in, uint8_t* rec, bool force,
                           std::string& warning) {
    // The parse may write the line again as the record shows it: what was
    // written in the file stays for the comparison below.
    std::string line = written;
    int col = 0;
    se_ctx c;
    // The context points into line, so line must stay alive during the parse, and the pointer is
    // set again after the assignment further down.
    c.line = line.data();
    c.width = SE_LINE_LEN;
    c.output_proc = get_u8(rec, dstmt::owner_type) == 3 ? 1 : 0;
    std::memcpy(c.design_ap, in.src_ap.data(), 3);
    std::memcpy(c.design_ver, in.src_ver.data(), 2);
    int col2 = 0;
    bool checked = true;
    // A result other than 1 means the line was refused, and col then names the place for the
    // message.
    if (se_degen_stmt(&c, rec, &col, &col2) != 1) {
        const std::string refused = "statement refused at column " + std::to_string(col);
        if (!force)
            return refused;
        // Kept as the statement editor's force key keeps a line: read
        // without the checks (as commented out), its T/F columns as written.
        line = written;
        line[0] = '*';
        c.line = line.data();
        // Even without the checks the line must be readable and have a known code; if not, the
        // first refusal is reported despite force.
        if (se_degen_stmt(&c, rec, nullptr, nullptr) != 1 || get_u16(rec, dstmt::code) >= SC_CODES)
            return refused;
        // Replaces the '*' that was put in for the second parse, so the kept line is not stored as
        // a commented-out one.
        std::memcpy(rec + dstmt::tf.off, written.data(), dstmt::tf.len);
        warning = refused + ", kept (--force)";
        // A line kept by force may hold a field or token that does not exist, so its token must
        // not be looked up below.
        checked = false;
    } else if (c.warning != 0) {
        // The operand texts in the warning come from written, because the parse may have changed
        // line.
        warning = warning_text(c, get_u16(rec, dstmt::code), written, col);
    }
    const uint16_t code = get_u16(rec, dstmt::code);
    if (code >= SC_CODES)
        return {};  // a commented-out line of no known keyword keeps its text
    // The literal of a token field is stored as the token's number, as the
    // statement editor saves it, and shown as its text.
    const char tf = static_cast<char>(rec[dstmt::tf.off]);
    // The same condition governs storing the token's number and turning it back into text for the
    // comparison; the two must go together or the line would not read back as written.
    const bool tokens = checked && tf != 'C' && tf != '*';
    if (tokens && se_rd_elems(rec, in.src_ver.c_str(), 2, 0) != 1)
        return "no token of the field is " + operand_at(code, written, 54);
    // The line must be the one the record shows.
    uint8_t copy[dstmt::size];
    // The text form is needed only for the comparison. Working on a copy leaves the token's number
    // in rec, which is what gets stored.
    std::memcpy(copy, rec, sizeof copy);
    if (tokens)
        se_rd_elems(copy, in.src_ver.c_str(), 1, 0);
    std::string back(SE_LINE_LEN, ' ');
    // Carries over the settings of the parse but writes into a line of its own, so the generated
    // text can be compared with what was written.
    se_ctx g = c;
    g.line = back.data();
    se_gen_stmt(&g, copy, 0, 0);
    // Catches anything on the line that the record does not hold, such as text in columns that
    // belong to no operand, which would otherwise be lost unnoticed. Blanks at the end are ignored
    // because both lines are padded.
    if (rstrip(back) != rstrip(written))
        return "the statement reads back as [" + std::string(rstrip(back)) + "]";
    return {};
}

}  // namespace

// Expects 'application AP VER', then event headings with the statement lines that belong to each.
// Every accepted statement becomes one record that starts as a copy of the current heading.
// warnings may be null, and the warnings are then dropped.
bool parse_stmt(const std::string& source, std::string_view text, Input& out, std::vector<std::string>& errors,
                std::vector<std::string>* warnings, bool force) {
    const std::size_t errors_before = errors.size();
    out.source = source;
    out.layout = rec_layout("STMT");
    out.records.clear();
    // The same Input can be read twice, first by read_inputs and later by check_stmt, so what the
    // earlier reading left is cleared.
    out.src_ap.clear();
    out.src_ver.clear();
    out.statements = true;
    int n = 0;
    bool have_ap = false, have_event = false, bad_event = false;
    uint8_t heading[dstmt::size];
    std::memset(heading, ' ', sizeof heading);
    uint32_t seq = 0;
    for (std::string_view line : lines_of(text)) {
        ++n;
        // A comment must have its '#' in the first column here; further along the line it is part
        // of the statement.
        if (rstrip(line).empty() || line[0] == '#')
            continue;
        if (!have_ap) {
            Split s = split_line(line);
            // Set even if the line turns out wrong, so that the missing application is reported
            // once.
            have_ap = true;
            out.file_line = n;
            if (!s.error.empty() || s.tokens.size() != 3 || s.tokens[0].quoted || s.tokens[0].text != "application" ||
                !is_ident(s.tokens[1].text, 3) || !is_ident(s.tokens[2].text, 2)) {
                report(errors, source, n, "the first statement must be 'application AP VER'");
                continue;
            }
            out.src_ap = s.tokens[1].text;
            out.src_ver = s.tokens[2].text;
            continue;
        }
        // A heading is recognised by the word at the start of the line. 'event' alone is let
        // through as well, so that read_heading can report what is missing.
        if (line.substr(0, 6) == "event " || rstrip(line) == "event") {
            Split s = split_line(line);
            std::string err = s.error.empty() ? read_heading(s.tokens, heading) : s.error;
            // Set for a refused heading too; otherwise each statement under it would be reported
            // as standing before the first heading.
            have_event = true;
            bad_event = !err.empty();
            if (bad_event)
                report(errors, source, n, err);
            // Statement numbers start again under each heading.
            seq = 0;
            continue;
        }
        if (!have_event) {
            report(errors, source, n, "a statement before the first 'event' heading");
            continue;
        }
        if (line.size() > SE_LINE_LEN) {
            report(errors, source, n, "a statement line is at most 80 characters");
            continue;
        }
        // The statements under a refused heading have no valid owner, so they are skipped without
        // further errors. Their length has still been checked above.
        if (bad_event)
            continue;
        std::string buf(line);
        // read_statement works with a fixed width, so short lines are filled up with blanks.
        buf.resize(SE_LINE_LEN, ' ');
        // The casts matter where char is signed: bytes from 0x80 up would compare as negative.
        // Tabs are refused too, since columns carry meaning.
        if (std::any_of(buf.begin(), buf.end(),
                        [](char ch) { return static_cast<unsigned char>(ch) < ' ' || static_cast<unsigned char>(ch) > '~'; })) {
            report(errors, source, n, "a statement line holds printable characters only");
            continue;
        }
        Record r;
        r.line = n;
        r.bytes.assign(heading, heading + dstmt::size);
        uint8_t* rec = r.bytes.data();
        // Statements are numbered 100, 200, 300. The step comes before the parse, so a refused
        // statement uses up its number and the one after it keeps its own.
        seq += 100;
        put_u32(rec, dstmt::seq, seq);
        // Added and changed before the audit stamps: all ones.
        std::memset(rec + dstmt::added.off, 0xFF, dstmt::added.len);
        std::memset(rec + dstmt::changed.off, 0xFF, dstmt::changed.len);
        std::string warning;
        const std::string err = read_statement(buf, out, rec, force, warning);
        if (!err.empty()) {
            report(errors, source, n, err);
            continue;
        }
        // A warning does not drop the statement; the record is stored below.
        if (!warning.empty() && warnings != nullptr)
            report(*warnings, source, n, warning);
        r.data_len = static_cast<uint16_t>(dstmt::size);
        out.records.push_back(std::move(r));
    }
    if (!have_ap)
        report(errors, source, n == 0 ? 1 : n, "the first statement must be 'application AP VER'");
    return errors.size() == errors_before;
}

// Reads a statement file again from its kept text and replaces the records of the first reading,
// this time passing warnings on. Keys are checked only if the statements were read without error.
bool check_stmt(Input& in, std::vector<std::string>& errors, std::vector<std::string>& warnings, bool force) {
    // The text is moved out of in because parse_stmt refills in while its lines still point into
    // this string.
    const std::string text = std::move(in.text);
    const bool ok = parse_stmt(in.source, text, in, errors, &warnings, force) && check_keys(in, errors);
    // Puts the text back, so the input can be checked once more.
    in.text = text;
    return ok;
}

// Collects the applications that the statements refer to, sorted and without repeats. The list
// always holds 0LA, and adds the file's own application and each one named in an operand of a live
// statement.
std::vector<std::string> stmt_applications(const Input& in) {
    std::set<std::string> aps{"0LA"};
    if (is_ident(in.src_ap, 3))
        aps.insert(in.src_ap);
    for (const Record& r : in.records) {
        // A shorter record does not reach as far as the fields read below.
        if (r.bytes.size() < dstmt::size)
            continue;
        const uint8_t* rec = r.bytes.data();
        const char tf = static_cast<char>(rec[dstmt::tf.off]);
        if (tf == 'C' || tf == '*')
            continue;  // a commented-out line is not checked
        for (const stmt_opnd* e = stmt_layout(get_u16(rec, dstmt::code)); e != nullptr && e->len != 0; ++e) {
            if (e->kind != SK_AP)
                continue;
            // The operand is cut straight from the record and has no terminator, hence the
            // explicit length of 3. Blanks or '---' fail is_ident and add nothing.
            const std::string ap(reinterpret_cast<const char*>(rec) + dstmt::opnd.off + e->off, 3);
            if (is_ident(ap, 3))
                aps.insert(ap);
        }
    }
    return {aps.begin(), aps.end()};
}

// For each key that does not allow duplicates, joins the bytes of its segments and looks for a
// value already seen among the records. Without a layout there are no keys to check, which counts
// as success.
bool check_keys(const Input& in, std::vector<std::string>& errors) {
    if (in.layout == nullptr)
        return true;
    Desc d(in);
    bool ok = true;
    for (uint8_t i = 0; i < d.f.key_count && d.f.keys != nullptr; ++i) {
        const kdb& k = d.f.keys[i];
        if ((k.flags & KF_DUPS) != 0)
            continue;
        std::set<std::string> seen;
        for (const Record& r : in.records) {
            std::string value;
            for (uint8_t s = 0; s < k.seg_count; ++s) {
                const sdb& seg = k.segs[s];
                // A segment that would reach past the record's bytes is left out of the value
                // instead of being read.
                if (static_cast<std::size_t>(seg.offset) + seg.length <= r.bytes.size())
                    value.append(reinterpret_cast<const char*>(r.bytes.data()) + seg.offset, seg.length);
            }
            // Keys made of zero bytes alone are not compared, so several records may have one. An
            // empty value is passed over in the same way.
            if (std::all_of(value.begin(), value.end(), [](char c) { return c == '\0'; }))
                continue;
            // The first record with a value is accepted and the later ones are reported. A record
            // that repeats two unique keys is reported once for each.
            if (!seen.insert(value).second) {
                report(errors, in.source, r.line, "duplicate key");
                ok = false;
            }
        }
    }
    return ok;
}

namespace {

// A process as the stamp check names it: process "NAME" (type N).
std::string process_named(const Record& r) {
    return "process \"" + get_trimmed(r.bytes.data(), proc_rec::name) + "\" (type " +
           std::to_string(r.bytes[proc_rec::ptype]) + ")";
}

}  // namespace

// Applies to the PROCESS file alone. A module file name is generated from each compile stamp, and
// two processes that arrive at the same name are reported, since one module file cannot serve
// both.
bool check_stamps(const Input& in, std::vector<std::string>& errors) {
    if (in.layout == nullptr || std::strcmp(in.layout->file, "PROCESS") != 0)
        return true;
    bool ok = true;
    std::map<std::string, const Record*> by_module;  // module file name -> the first process named so
    std::set<std::string> processes;                 // type and name of every process seen
    for (const Record& r : in.records) {
        // Type, name and stamp are read at fixed places below, so shorter records are passed over.
        if (r.bytes.size() < proc_rec::size)
            continue;
        // The same process twice is a duplicate key, reported as that.
        const std::string key(r.bytes.begin(), r.bytes.begin() + proc_rec::name.off + proc_rec::name.len);
        if (!processes.insert(key).second)
            continue;
        const uint8_t* stamp = r.bytes.data() + proc_rec::stamp.off;
        char name[8];
        pl_gen_nam(0, stamp, name);
        // emplace does not replace an existing entry, so each later process is compared with the
        // first. If three share a name, the second and the third are reported, both against the
        // first.
        const auto [it, fresh] = by_module.emplace(std::string(name, 8), &r);
        if (fresh)
            continue;
        const Record& first = *it->second;
        const uint8_t* first_stamp = first.bytes.data() + proc_rec::stamp.off;
        std::string what;
        // Different stamps can still lead to the same name, so that case is told apart first.
        // After it the two stamps are equal, and testing one of them for zeros is enough.
        if (std::memcmp(stamp, first_stamp, proc_rec::stamp.len) != 0)
            what = " has a compile stamp that names the module file of ";
        else if (std::all_of(stamp, stamp + proc_rec::stamp.len, [](uint8_t b) { return b == 0; }))
            what = " has no compile stamp (stamp_day, stamp_hund), and neither has ";
        else
            what = " has the compile stamp of ";
        report(errors, in.source, r.line,
               process_named(r) + what + process_named(first) + " of line " + std::to_string(first.line) +
                   ": each process needs a stamp of its own, which names its module file");
        ok = false;
    }
    return ok;
}

// Reads each path with the parser for its extension and goes on after errors, so one run reports
// them for all files. An input that could be opened is added to out even if it had errors; the
// caller must go by the result.
bool read_inputs(const std::vector<std::string>& paths, std::vector<Input>& out, std::vector<std::string>& errors,
                 bool force) {
    const std::size_t errors_before = errors.size();
    std::map<std::string, std::string> by_file;  // file name -> the input that builds it
    out.clear();
    for (const std::string& path : paths) {
        auto ends_with = [&](std::string_view ext) {
            // The name must be longer than the extension, so a file called just '.rec' is not
            // accepted.
            return path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
        };
        bool rec = ends_with(".rec"), msg = ends_with(".msg"), stmt = ends_with(".stmt");
        if (!rec && !msg && !stmt) {
            errors.push_back(path + ": not a record file (.rec), a message catalogue (.msg) or a statement file (.stmt)");
            continue;
        }
        // Binary mode passes line ends through unchanged; lines_of takes off the CR itself.
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            errors.push_back(path + ": cannot read: " + std::strerror(errno));
            continue;
        }
        std::ostringstream s;
        // An empty file sets a failure on s and not on f, so it goes on to its parser as an empty
        // text.
        s << f.rdbuf();
        if (f.bad()) {
            errors.push_back(path + ": cannot read: " + std::strerror(errno));
            continue;
        }
        Input in;
        // The parsers' results are not used here, because success is judged at the end by the
        // number of errors.
        if (rec)
            parse_rec(path, s.str(), in, errors);
        else if (stmt) {
            // Read now for everything a line says by itself; read again
            // against the dictionary once it is in place (check_stmt).
            in.text = s.str();
            // Warnings are left out of this first reading; check_stmt gives them when it reads the
            // text again.
            parse_stmt(path, in.text, in, errors, nullptr, force);
        }
        else
            parse_msg(path, s.str(), in, errors);
        // Runs after parse errors as well, over the records that were accepted, so duplicates are
        // reported in the same run.
        check_keys(in, errors);
        check_stamps(in, errors);
        out.push_back(std::move(in));
        // in has been moved from, so the rest works on the stored input. The reference holds until
        // the next push_back.
        const Input& added = out.back();
        if (added.layout != nullptr) {
            std::string built = added.layout->file;
            // Application and version are part of the name, so the same design file may be built
            // for two applications or versions without counting as a clash.
            if (!added.src_ap.empty())
                built += " " + added.src_ap + " " + added.src_ver;
            // The first input to build a file is kept, and each later one is reported against it
            // at the line of its own heading.
            auto [it, fresh] = by_file.emplace(built, added.source);
            if (!fresh)
                report(errors, added.source, added.file_line,
                       "file " + built + " is built by " + it->second + " too");
        }
    }
    return errors.size() == errors_before;
}

}  // namespace load
