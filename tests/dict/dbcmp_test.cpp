// The comparison of a file's compiled layout with its stored one, on
// layouts built in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dict/db.h"
#include "foundation/bytes.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes element(const char* name, uint8_t kind, uint16_t off, uint16_t len, uint8_t key_member, uint32_t id,
              const char* base = "") {
    bytes e(delem::size, 0);
    put_text(e.data(), delem::name, name);
    put_text(e.data(), delem::base, base);
    e[delem::kind] = kind;
    e[delem::type] = 1;
    put_u16(e.data(), delem::offset, off);
    put_u16(e.data(), delem::length, len);
    put_u16(e.data(), delem::occurs, 1);
    e[delem::key_member] = key_member;
    put_u32(e.data(), delem::ident1, id);
    put_u32(e.data(), delem::ident2, 3);
    return e;
}

db_dict layout(uint32_t struct_stamp, std::vector<bytes> elems) {
    db_dict d;
    d.file.assign(dfile::size, 0);
    put_u32(d.file.data(), dfile::cmpl_stamp, 7);
    put_u32(d.file.data(), dfile::cmpl_stamp + 4, 8);
    put_u32(d.file.data(), dfile::struct_stamp, struct_stamp);
    put_u16(d.file.data(), dfile::rec_len, 20);
    for (bytes& e : elems) {
        put_u32(e.data(), delem::stamp, 7);
        put_u32(e.data(), delem::stamp + 4, 8);
    }
    d.elems = std::move(elems);
    return d;
}

// A key made of a group: its synonym members give the key's bytes, so a
// member that moved is a difference although neither it nor the group is a
// record field.
TEST(CompareLayouts, TheMembersOfAGroupKeyAreCompared) {
    auto with = [](uint16_t b_off, bool c_there) {
        std::vector<bytes> e = {element("F1", 1, 0, 10, 255, 1), element("F2", 1, 10, 10, 255, 2),
                                element("K", 2, 0, 8, 0, 3, "K B"), element("K A", 5, 0, 4, 255, 4),
                                element("K B", 5, b_off, 4, 255, 5)};
        if (c_there)
            e.push_back(element("K C", 5, 12, 2, 255, 6));
        return e;
    };
    const db_dict old = layout(1, with(4, false));
    std::vector<std::vector<uint8_t>> diffs;
    EXPECT_EQ(db_cmp(layout(2, with(4, false)), old, &diffs), DB_QUIET) << "nothing moved";
    EXPECT_TRUE(diffs.empty());
    EXPECT_EQ(db_cmp(layout(2, with(6, false)), old, &diffs), DB_CHANGED);
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_EQ(diffs[0][ddiff::level], 2);
    EXPECT_EQ(diffs[0][ddiff::code], 13);
    EXPECT_EQ(get_text(diffs[0].data() + ddiff::elem, delem::name), std::string("K B") + std::string(19, ' '));
    EXPECT_EQ(get_u16(diffs[0].data() + ddiff::old_elem, delem::offset), 4);
    // A member after the thru field is not part of the key.
    diffs.clear();
    EXPECT_EQ(db_cmp(layout(2, with(4, true)), old, &diffs), DB_QUIET);
    EXPECT_TRUE(diffs.empty());
    EXPECT_EQ(db_cmp(layout(1, with(6, false)), old, &diffs), DB_SAME) << "equal structure stamps";
}

}  // namespace
