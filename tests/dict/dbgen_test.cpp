// The generated RESTRUCTURE process's records, field by field.  Offsets in
// these tests are written out as numbers on purpose: they are the stored
// layout, checked independently of the tables the generator uses.
#include "dict/dbgen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace {

using bytes = std::vector<uint8_t>;

// Also cuts: a string longer than n loses its tail, so an expected value is exactly as wide as the
// stored field.
std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// The length is explicit, so zero bytes stay in the string and can be compared. Nothing checks the
// range; off + n must lie within the record.
std::string at(const bytes& r, std::size_t off, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(r.data() + off), n);
}

// With records of 152 bytes this leaves 64 bytes for operands, so the highest valid operand offset
// is OP + 63.
constexpr std::size_t OP = 88;  // the operand area

// Type and length are the same for every element, so the tests differ only in what is passed in.
// The identity is the pair of id and 7; an old and a new element made with the same id are the
// same field. A key_member of 0 marks the key field here and 255 a field outside the key.
bytes element(const char* name, uint8_t kind, uint16_t occurs, uint8_t key_member, uint32_t id) {
    bytes e(delem::size, 0);
    put_text(e.data(), delem::name, name);
    e[delem::kind] = kind;
    e[delem::type] = 1;
    put_u16(e.data(), delem::length, 10);
    put_u16(e.data(), delem::occurs, occurs);
    e[delem::key_member] = key_member;
    put_u32(e.data(), delem::ident1, id);
    put_u32(e.data(), delem::ident2, 7);
    put_text(e.data(), delem::vfy_ap, "");
    return e;
}

// Fills the 28 bytes of a file identity. The fields are packed without terminators, hence the name
// written with its blanks to 8 characters: 9+8=17 is where the database starts. Bytes 0 to 3 and
// 25 to 27 stay zero.
void ident(uint8_t* id) {
    std::memset(id, 0, 28);
    std::memcpy(id + 4, "ORD", 3);
    std::memcpy(id + 7, "01", 2);
    std::memcpy(id + 9, "ITEMS   ", 8);
    std::memcpy(id + 17, "DB1", 3);
    std::memcpy(id + 20, "SRC", 3);
    std::memcpy(id + 23, "02", 2);
}

// What every generated statement record holds outside its operands.
void expect_frame(const bytes& s, uint8_t evt, uint32_t seq, uint16_t code, const std::string& tf,
                  const std::string& what) {
    SCOPED_TRACE(what);
    // The reads below use fixed offsets, so a record of the wrong size must end the helper here.
    // The assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(s.size(), 152u);
    EXPECT_EQ(s[0], 4);
    EXPECT_EQ(at(s, 1, 30), pad("RESTRUCTURE", 30));
    EXPECT_EQ(s[31], 0);
    EXPECT_EQ(get_u32(s.data(), 32), 0u);
    EXPECT_EQ(s[36], 0);
    EXPECT_EQ(s[37], 0);
    EXPECT_EQ(at(s, 38, 2), "  ");
    EXPECT_EQ(get_u32(s.data(), 40), 0u);
    EXPECT_EQ(s[44], evt);
    EXPECT_EQ(at(s, 45, 3), "   ");
    // The sequence number is the caller's to know: the restructure statements count from 1 in each
    // event, the verify statements run on through all events.
    EXPECT_EQ(get_u32(s.data(), 48), seq);
    EXPECT_EQ(at(s, 56, 22), std::string(22, '\0')) << "audit stamps and users 0";
    EXPECT_EQ(at(s, 78, 5), pad(tf, 5));
    EXPECT_EQ(s[83], ' ');
    EXPECT_EQ(get_u16(s.data(), 84), code);
}

// A field operand: occurrence at o (value and form, or blanks), application and name.
void expect_ref(const bytes& s, std::size_t o, int occ_value, int occ_form, const std::string& ap,
                const std::string& name, const std::string& what) {
    SCOPED_TRACE(what);
    // The form selects the layout of the four occurrence bytes. A negative form means blanks, form
    // 1 means the loop index "AI" followed by a 1, in which case occ_value is ignored, and other
    // forms store the number and then the form itself.
    if (occ_form < 0) {
        EXPECT_EQ(at(s, OP + o, 4), "    ");
    } else if (occ_form == 1) {
        EXPECT_EQ(at(s, OP + o, 2), "AI");
        EXPECT_EQ(get_u16(s.data(), OP + o + 2), 1);
    } else {
        EXPECT_EQ(get_i16(s.data(), OP + o), occ_value);
        EXPECT_EQ(get_u16(s.data(), OP + o + 2), occ_form);
    }
    // A reference takes 4 + 3 + 23 = 30 bytes, so a second operand starts at offset 30, with its
    // application at 34 and its name at 37. The tests read constants at those same places, with a
    // blank application.
    EXPECT_EQ(at(s, OP + o + 4, 3), ap);
    EXPECT_EQ(at(s, OP + o + 7, 23), pad(name, 23));
}

// The two layouts cover the cases of a copy: ITEM ID and ITEM CODE in both, ITEM QTY shrinking
// from 5 occurrences to 3, ITEM GONE only in the old, ITEM NOTE and the group ITEM HEAD only in
// the new. The new elements are deliberately out of name order, so the order of the generated
// blocks cannot come from the list.
struct dicts {
    db_dict old, nw;
    dicts() {
        old.elems = {element("ITEM ID", 1, 1, 0, 1), element("ITEM CODE", 1, 1, 255, 2), element("ITEM QTY", 1, 5, 255, 3),
                     element("ITEM GONE", 1, 1, 255, 4)};
        nw.elems = {element("ITEM ID", 1, 1, 0, 1), element("ITEM QTY", 1, 3, 255, 3), element("ITEM NOTE", 1, 1, 255, 9),
                    element("ITEM CODE", 1, 1, 255, 2), element("ITEM HEAD", 2, 1, 255, 10)};
    }
};

// Keeps the generated order, so positions in the result can be compared with the sequence numbers
// of that event.
std::vector<bytes> of_evt(const std::vector<bytes>& all, uint8_t evt) {
    std::vector<bytes> out;
    for (const bytes& s : all)
        if (s[44] == evt)
            out.push_back(s);
    return out;
}

TEST(RestructGen, StartStatementsSetTheOldIdentityAndOpenBothFiles) {
    dicts d;
    uint8_t id[28];
    ident(id);
    const std::vector<bytes> s = of_evt(db_gen_restruct_stmts(id, d.old, d.nw, false), 1);
    // Six statements set the identity, eight open the two files and handle a failure, and two
    // finish: 6 + 8 + 2.
    ASSERT_EQ(s.size(), 16u);
    const char* fields[6] = {"OLD FI AP", "OLD FI VER", "OLD FI NAM", "OLD DB", "OLD SRC AP", "OLD SRC VER"};
    const char* values[6] = {"ORD", "01", "ITEMS   ", "DB1", "SRC", "02"};
    for (int i = 0; i < 6; ++i) {
        expect_frame(s[i], 1, i + 1, 69, "", fields[i]);
        // Each identity part is a field of "0LA" set to a constant: the blank application at 34
        // tells the constant from a field reference, and the value follows at 37.
        expect_ref(s[i], 0, 1, 0, "0LA", fields[i], fields[i]);
        EXPECT_EQ(at(s[i], OP + 34, 3), "   ");
        EXPECT_EQ(at(s[i], OP + 37, 23), pad(values[i], 23)) << fields[i];
        EXPECT_EQ(at(s[i], OP + 30, 4), "    ");
    }
    // Two groups of four, the old file "0DO" first and then the new file "0DN". The three "F" rows
    // of a group apply when its open fails; they have no file operand, so ap is null and their
    // operands are checked further down.
    struct row {
        uint16_t code;
        const char* tf;
        const char* ap;
    } rows[] = {{51, "", "0DO"}, {69, "F", nullptr}, {69, "F", nullptr}, {29, "F", nullptr},
                {22, "", "0DN"}, {69, "F", nullptr}, {69, "F", nullptr}, {29, "F", nullptr}};
    for (int i = 0; i < 8; ++i) {
        const bytes& r = s[6 + i];
        expect_frame(r, 1, 7 + i, rows[i].code, rows[i].tf, "row " + std::to_string(i));
        if (rows[i].ap != nullptr) {
            EXPECT_EQ(at(r, OP, 3), rows[i].ap);
            EXPECT_EQ(at(r, OP + 3, 8), "ITEMS   ");
            EXPECT_EQ(r[OP + 11], '0') << "SHARE? 0";
            EXPECT_EQ(r[OP + 12], 2) << "fail digit 2";
            EXPECT_EQ(r[OP + 13], ' ');
        }
    }
    // Row n of the table is statement 6 + n: s[7] and s[8] are the failure rows of the old file,
    // s[9] its END, and s[11] the first failure row of the new file. The message numbers differ,
    // 104210 and 104220, so the status tells which open failed.
    expect_ref(s[7], 0, 1, 0, "0LA", "ENTRY RESTRUCT STAT1", "open failed");
    EXPECT_EQ(at(s[7], OP + 37, 23), pad("104210", 23));
    expect_ref(s[8], 30, 1, 0, "0LA", "STATUS CODE", "open status");
    EXPECT_EQ(at(s[11], OP + 37, 23), pad("104220", 23));
    EXPECT_EQ(at(s[9], OP, 64), std::string(64, ' ')) << "END without operands";
    expect_frame(s[14], 1, 15, 69, "", "done");
    EXPECT_EQ(at(s[14], OP + 37, 23), pad("104260", 23));
    expect_frame(s[15], 1, 16, 62, "", "default record");
    EXPECT_EQ(get_u16(s[15].data(), OP + 2), 2) << "no occurrence";
    EXPECT_EQ(at(s[15], OP + 4, 3), "0DO");
    EXPECT_EQ(at(s[15], OP + 7, 23), pad("ITEMS", 23));
    EXPECT_EQ(s[15][OP + 30], 6);
}

TEST(RestructGen, CopyStatementsFollowTheNewFieldsInNameOrder) {
    dicts d;
    uint8_t id[28];
    ident(id);
    // The count is 7 + 7 for two plain fields, 1 + 7 + 1 for the looped one, and 7 for writing the
    // record and moving on: 30 in all.
    const std::vector<bytes> s = of_evt(db_gen_restruct_stmts(id, d.old, d.nw, false), 3);
    // ITEM CODE and ITEM ID by one block each, ITEM QTY (3 of 5) in a loop;
    // ITEM NOTE has no old field, the group ITEM HEAD none either.
    ASSERT_EQ(s.size(), 30u);
    for (uint32_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(get_u32(s[i].data(), 48), i + 1);
    // Checks the seven statements that copy one field. A value that fits is set and then passes
    // over the overflow part to CONTINUE; one that does not fit arrives at OVERFLOW, where the new
    // field gets its default and the counter goes up by one. Labels are the field name padded to
    // 22 characters plus an 8-character suffix, which keeps them distinct between fields.
    auto block = [&](std::size_t first, const std::string& name, bool loop) {
        const int form = loop ? 1 : 0;
        expect_frame(s[first], 3, first + 1, 54, "", name);
        EXPECT_EQ(at(s[first], OP, 30), pad(name, 22) + "OVERFLOW");
        expect_frame(s[first + 1], 3, first + 2, 69, "", name);
        expect_ref(s[first + 1], 0, 1, form, "0DN", name, name + " to");
        expect_ref(s[first + 1], 30, 1, form, "0DO", name, name + " from");
        EXPECT_EQ(get_u16(s[first + 2].data(), 84), 37);
        EXPECT_EQ(at(s[first + 2], OP, 30), pad(name, 22) + "CONTINUE");
        EXPECT_EQ(get_u16(s[first + 3].data(), 84), 42);
        EXPECT_EQ(at(s[first + 3], OP, 30), pad(name, 22) + "OVERFLOW");
        expect_frame(s[first + 4], 3, first + 5, 62, "", name);
        expect_ref(s[first + 4], 0, 1, form, "0DN", name, name + " restore");
        EXPECT_EQ(s[first + 4][OP + 30], 7) << "DEFAULT FIELD";
        // The value that did not fit is counted in the ENTRY message number.
        expect_frame(s[first + 5], 3, first + 6, 20, "", name + " count");
        expect_ref(s[first + 5], 0, 1, 0, "0LA", "ENTRY RESTRUCT STAT2", name + " counter");
        EXPECT_EQ(at(s[first + 5], OP + 34, 3), "   ") << "a constant";
        EXPECT_EQ(at(s[first + 5], OP + 37, 23), pad("1", 23));
        EXPECT_EQ(s[first + 5][OP + 60], '+');
        EXPECT_EQ(get_u16(s[first + 6].data(), 84), 42);
        EXPECT_EQ(at(s[first + 6], OP, 30), pad(name, 22) + "CONTINUE");
    };
    block(0, "ITEM CODE", false);
    block(7, "ITEM ID", false);
    // The loop index "AI" is the one the references inside the block carry as their occurrence.
    // Start, limit and step are at 4, 8 and 12, each followed by its form, 0 for a plain number.
    // ITEM QTY has 5 old and 3 new occurrences, so the limit is 3 and no occurrence beyond the new
    // field is addressed.
    expect_frame(s[14], 3, 15, 7, "", "loop");
    EXPECT_EQ(at(s[14], OP, 2), "AI");
    EXPECT_EQ(get_u16(s[14].data(), OP + 2), 1);
    EXPECT_EQ(get_i16(s[14].data(), OP + 4), 1);
    EXPECT_EQ(get_i16(s[14].data(), OP + 8), 3) << "min(old, new) occurrences";
    EXPECT_EQ(get_i16(s[14].data(), OP + 12), 1);
    for (std::size_t o : {6u, 10u, 14u})
        EXPECT_EQ(get_u16(s[14].data(), OP + o), 0) << o;
    // The seven statements 15 to 21 lie inside the loop, which puts its end at 22.
    block(15, "ITEM QTY", true);
    expect_frame(s[22], 3, 23, 31, "", "end loop");
    EXPECT_EQ(at(s[22], OP, 2), "AI");
    expect_frame(s[23], 3, 24, 84, "", "write");
    EXPECT_EQ(at(s[23], OP, 11), "0DNITEMS   ");
    EXPECT_EQ(s[23][OP + 11], 2);
    // The old record's key is stored before the record is set to its defaults and restored
    // straight after, because the defaults would otherwise wipe it. Both statements carry the same
    // number 1 at offset 30, which pairs them.
    expect_frame(s[24], 3, 25, 75, "", "store key");
    expect_ref(s[24], 0, 0, 2, "0DO", "ITEM ID", "key");
    EXPECT_EQ(s[24][OP + 30], 1);
    expect_frame(s[25], 3, 26, 62, "", "default record");
    EXPECT_EQ(at(s[25], OP + 7, 8), "ITEMS   ");
    EXPECT_EQ(s[25][OP + 30], 6);
    expect_frame(s[26], 3, 27, 62, "", "restore key");
    expect_ref(s[26], 0, 0, 2, "0DO", "ITEM ID", "key back");
    EXPECT_EQ(s[26][OP + 30], 1);
    // The last three statements are under "F", so they apply only when the write failed: the
    // message number, the status code of the write, and the end.
    expect_frame(s[27], 3, 28, 69, "F", "write failed");
    EXPECT_EQ(at(s[27], OP + 37, 23), pad("300490", 23));
    expect_frame(s[28], 3, 29, 69, "F", "write status");
    expect_ref(s[28], 30, 1, 0, "0LA", "STATUS CODE", "status");
    expect_frame(s[29], 3, 30, 29, "F", "end");
}

TEST(RestructGen, EndStatementsCloseBothFilesAndRewriteEntry) {
    dicts d;
    uint8_t id[28];
    ident(id);
    for (bool trap : {false, true}) {
        SCOPED_TRACE(trap);
        const std::vector<bytes> all = db_gen_restruct_stmts(id, d.old, d.nw, trap);
        const std::vector<bytes> s = of_evt(all, 6);
        // The trap adds one statement to this event, after the two closes. From there on every
        // index and sequence number moves up by one, which n follows.
        ASSERT_EQ(s.size(), trap ? 7u : 6u);
        expect_frame(s[0], 6, 1, 15, "", "close new");
        EXPECT_EQ(at(s[0], OP, 11), "0DNITEMS   ");
        EXPECT_EQ(s[0][OP + 11], '1');
        expect_frame(s[1], 6, 2, 15, "", "close old");
        EXPECT_EQ(at(s[1], OP, 11), "0DOITEMS   ");
        std::size_t n = 2;
        if (trap)
            expect_frame(s[n++], 6, 3, 80, "", "trap");
        // ENTRY is stored, read, restored and rewritten in this order because the read replaces
        // the record in memory; without the store and restore, the status and counter gathered
        // during the run would be lost before the rewrite. Store and restore share the number 3.
        expect_frame(s[n], 6, n + 1, 75, "", "store entry");
        expect_ref(s[n], 0, 0, 0, "0LA", "ENTRY", "entry");
        EXPECT_EQ(s[n][OP + 30], 3);
        expect_frame(s[n + 1], 6, n + 2, 59, "", "read entry");
        EXPECT_EQ(at(s[n + 1], OP, 11), "0LAENTRY   ");
        EXPECT_EQ(s[n + 1][OP + 11], 1);
        EXPECT_EQ(s[n + 1][OP + 12], 2);
        EXPECT_EQ(at(s[n + 1], OP + 13, 23), std::string(23, ' '));
        expect_frame(s[n + 2], 6, n + 3, 62, "", "restore entry");
        EXPECT_EQ(s[n + 2][OP + 30], 3);
        expect_frame(s[n + 3], 6, n + 4, 64, "", "rewrite entry");
        EXPECT_EQ(s[n + 3][OP + 11], 2);
        if (trap) {
            // In the other two events the trap is the first statement, ahead of the opens and the
            // field copies.
            EXPECT_EQ(get_u16(of_evt(all, 1)[0].data(), 84), 80);
            EXPECT_EQ(get_u16(of_evt(all, 3)[0].data(), 84), 80);
        }
    }
}

TEST(RestructGen, ProcessFrameAndParamRecords) {
    uint8_t id[28];
    ident(id);
    const bytes p = db_gen_process(id);
    ASSERT_EQ(p.size(), 440u);
    // The records are compared whole against a zeroed buffer, so a stray byte anywhere in the 440
    // fails the test, not just one in a named field.
    bytes want(440, 0);
    want[0] = 4;
    put_text(want.data(), 1, 30, "RESTRUCTURE");
    want[31] = '1';
    put_text(want.data(), 39, 30, "RESTRUCTURE");
    want[70] = '0';
    std::memcpy(want.data() + 90, "    ", 4);
    std::memcpy(want.data() + 106, "111", 3);
    std::memcpy(want.data() + 111, "0DOITEMS   ", 11);
    std::memset(want.data() + 133, ' ', 22);
    put_text(want.data(), 246, 60, "\"\"");
    std::memcpy(want.data() + 368, "RESTRUCT0", 9);
    EXPECT_EQ(p, want);

    // The verify process differs from the restructure only in the fields changed here, so the same
    // buffer is reused. At 111 only the application is replaced and the file name after it stays.
    // At 368 eight characters overwrite "RESTRUCT", and the '0' at 376 remains from before.
    vorn_time t{740000, 12345};
    const bytes v = db_gen_vfy_process(id, t);
    put_text(want.data(), 39, 30, "Verify ITEMS");
    put_u32(want.data(), 80, 740000);
    put_u32(want.data(), 84, 12345);
    std::memcpy(want.data() + 111, "ORD", 3);
    std::memcpy(want.data() + 368, "ITEMS   ", 8);
    EXPECT_EQ(v, want);

    const bytes f = db_gen_frame();
    bytes wf(976, 0);
    wf[0] = 4;
    put_text(wf.data(), 1, 30, "RESTRUCTURE");
    wf[32] = 1;
    wf[66] = 1;
    EXPECT_EQ(f, wf);

    bytes wp(232, 0);
    std::memset(wp.data() + 169, ' ', 25);
    EXPECT_EQ(db_gen_param(), wp);
}

TEST(VerifyGen, OnlyTheVerifyStatementWithoutValidationFiles) {
    dicts d;
    uint8_t id[28];
    ident(id);
    const std::vector<bytes> s = db_gen_vfy_stmts(id, &d.nw, '0', false);
    // No element names a validation file, so no check statements appear: six statements in event
    // 1, one in event 3 and three in event 6.
    ASSERT_EQ(s.size(), 10u);
    // One sequence through the whole process.
    for (uint32_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(get_u32(s[i].data(), 48), i + 1);
    expect_frame(s[0], 1, 1, 59, "", "read entry");
    EXPECT_EQ(s[0][OP + 11], 1);
    EXPECT_EQ(s[0][OP + 12], 2);
    expect_frame(s[1], 1, 2, 69, "", "blank status");
    // 26 bytes are the second operand's application and text, 3 + 23; all blank, they make the
    // constant that clears the status.
    EXPECT_EQ(at(s[1], OP + 34, 26), std::string(26, ' '));
    expect_frame(s[2], 1, 3, 51, "", "open");
    // The verify opens the data file under its own application from the identity, not under a
    // pseudo application such as "0DO".
    EXPECT_EQ(at(s[2], OP, 11), "ORDITEMS   ");
    EXPECT_EQ(s[2][OP + 11], '0');
    EXPECT_EQ(s[2][OP + 12], 2);
    EXPECT_EQ(at(s[3], OP + 37, 6), "104210");
    expect_frame(s[5], 1, 6, 32, "F", "end proc");
    expect_frame(s[6], 3, 7, 96, "", "verify");
    EXPECT_EQ(at(s[6], OP, 4), "    ");
    EXPECT_EQ(at(s[6], OP + 4, 3), "ORD");
    EXPECT_EQ(at(s[6], OP + 7, 23), pad("ITEMS", 23));
    EXPECT_EQ(s[6][OP + 30], 3);
    EXPECT_EQ(s[6][OP + 31], 1);
    // The warning count is compared with "0", and the "T" statement after it sets 1220 only when
    // the comparison holds. A run without warnings therefore leaves the status blank for the
    // rewrite.
    expect_frame(s[7], 6, 8, 38, "", "warnings");
    expect_ref(s[7], 0, 1, 0, "0LA", "WARNINGS", "warnings");
    EXPECT_EQ(at(s[7], OP + 37, 1), "0");
    EXPECT_EQ(s[7][OP + 60], 6);
    expect_frame(s[8], 6, 9, 69, "T", "1220");
    EXPECT_EQ(at(s[8], OP + 37, 4), "1220");
    expect_frame(s[9], 6, 10, 64, "", "rewrite");
}

TEST(VerifyGen, ValidationChecksAndTheWarningCutTo64) {
    dicts d;
    // Both names fill the full 22 characters, which makes the warning as long as it can get: 22 +
    // 25 + 22 = 69, five more than the operand area holds.
    bytes e = element("CUSTOMER NUMBER OF ORD", 1, 1, 255, 20);  // 22 characters
    put_text(e.data(), delem::vfy_ap, "ORD");
    put_text(e.data(), delem::vfy_file, "CUSTOMER");
    put_text(e.data(), delem::vfy_fld, "CUSTOMER NUMBER IN CUS");
    d.nw.elems.push_back(e);
    uint8_t id[28];
    ident(id);
    for (char flag : {'0', '1'}) {
        SCOPED_TRACE(flag);
        const std::vector<bytes> s = db_gen_vfy_stmts(id, &d.nw, flag, false);
        // One validated field adds four statements, 10 + 4, placed between the verify at index 6
        // and the closing statements.
        ASSERT_EQ(s.size(), 14u);
        expect_frame(s[7], 3, 8, 38, "", "if");
        expect_ref(s[7], 0, 0, 2, "ORD", "CUSTOMER NUMBER OF ORD", "field");
        // Flag '0' compares the field with blanks, so a blank value skips the check. Flag '1'
        // compares the field with itself, which is true for every value, so blank ones are looked
        // up as well.
        if (flag == '0') {
            EXPECT_EQ(s[7][OP + 60], 6);
            EXPECT_EQ(at(s[7], OP + 30, 30), std::string(30, ' '));
        } else {
            EXPECT_EQ(s[7][OP + 60], 1);
            expect_ref(s[7], 30, 0, 2, "ORD", "CUSTOMER NUMBER OF ORD", "same field");
        }
        // The value is first copied into the validation file's own key field, since the read that
        // follows looks the record up by that field.
        expect_frame(s[8], 3, 9, 69, "T", "set");
        expect_ref(s[8], 0, 0, 2, "ORD", "CUSTOMER NUMBER IN CUS", "validation field");
        expect_ref(s[8], 30, 0, 2, "ORD", "CUSTOMER NUMBER OF ORD", "field");
        expect_frame(s[9], 3, 10, 59, "T", "read");
        EXPECT_EQ(at(s[9], OP, 11), "ORDCUSTOMER");
        EXPECT_EQ(s[9][OP + 11], 0);
        EXPECT_EQ(s[9][OP + 12], 0);
        EXPECT_EQ(at(s[9], OP + 13, 23), pad("CUSTOMER NUMBER IN CUS", 23));
        // "TF" joins the two outcomes: the IF was true and the read found nothing. Only then is
        // the warning given.
        expect_frame(s[10], 3, 11, 83, "TF", "warning");
        const std::string w = "CUSTOMER NUMBER OF ORD does not match existing CUSTOMER NUMBER IN CUS";
        ASSERT_EQ(w.size(), 69u);
        // Cutting to 64 drops the last five characters, "N CUS", so the stored text ends in
        // "CUSTOMER NUMBER I".
        EXPECT_EQ(at(s[10], OP, 64), w.substr(0, 64));
    }
}

}  // namespace
