// The character chunks of items: an item's rectangle cut by its display
// mask, merged into the chunks of its image (cutting the text chunks it
// covers, refused where another item owns the cells), and the cells a date
// mask gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/compiler/pcimg_fixture.h"

namespace {

using namespace pcimg;

constexpr uint32_t DATA = 0x4000, DATA_MASK = 0x40C0;
constexpr uint32_t LIT = 0x1080, LIT_MASK = 0x00C0;

// A compiled item of image 1 with the fields the chunk routines read.
std::vector<uint8_t> item(uint8_t type, uint32_t row, uint32_t col, uint32_t rows, uint32_t cols,
                          const std::string& mask = "", uint8_t colour = 0) {
    std::vector<uint8_t> r(citm_chunk::size, 0);
    put_u32(r.data(), citm_chunk::image, 1);
    put_u32(r.data(), citm_chunk::row, row);
    put_u32(r.data(), citm_chunk::col, col);
    r[citm_chunk::elem_type] = type;
    put_u32(r.data(), citm_chunk::rows, rows);
    put_u32(r.data(), citm_chunk::cols, cols);
    std::memset(r.data() + citm_chunk::mask.off, ' ', citm_chunk::mask.len);
    std::memset(r.data() + citm_chunk::date_mask.off, ' ', citm_chunk::date_mask.len);
    if (type == 1)
        std::memcpy(r.data() + citm_chunk::mask.off, mask.data(), mask.size());
    else if (!mask.empty()) {
        std::memcpy(r.data() + citm_chunk::date_mask.off, mask.data(), mask.size());
        r[citm_chunk::date_mask_len] = static_cast<uint8_t>(mask.size());
    }
    put_u32(r.data(), citm_chunk::last_col, col + cols - 1);
    r[citm_chunk::colour] = colour;
    return r;
}

std::vector<uint8_t> chunk(uint32_t row, uint32_t col, uint32_t rows, uint32_t cols, uint32_t attr) {
    std::vector<uint8_t> k(cchr_rec::size, 0);
    put_u32(k.data(), cchr_rec::image, 1);
    put_u32(k.data(), cchr_rec::row, row);
    put_u32(k.data(), cchr_rec::col, col);
    put_u32(k.data(), cchr_rec::rows, rows);
    put_u32(k.data(), cchr_rec::cols, cols);
    put_u32(k.data(), cchr_rec::attr, attr);
    return k;
}

struct Chunk {
    uint32_t row, col, rows, cols, attr, own_row, own_col;
    bool operator==(const Chunk&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Chunk& c) {
    return o << "{" << c.row << "," << c.col << " " << c.rows << "x" << c.cols << " attr " << std::hex << c.attr
             << std::dec << " owner " << c.own_row << "," << c.own_col << "}";
}

class PcItmChunkTest : public Fixture {
protected:
    std::vector<Chunk> now() {
        std::vector<Chunk> out;
        for (const auto& k : chunks())
            out.push_back({get_u32(k.data(), cchr_rec::row), get_u32(k.data(), cchr_rec::col),
                           get_u32(k.data(), cchr_rec::rows), get_u32(k.data(), cchr_rec::cols),
                           get_u32(k.data(), cchr_rec::attr), get_u32(k.data(), cchr_rec::own_row),
                           get_u32(k.data(), cchr_rec::own_col)});
        return out;
    }
    void cut(const std::vector<uint8_t>& it) {
        ASSERT_EQ(step([&] { pc_itm(it.data(), run.m->sub[EMS_CCHR], nullptr, LIT, LIT_MASK, DATA, DATA_MASK); }),
                  1u)
            << ut_dbg;
    }
};

TEST_F(PcItmChunkTest, AnAlphaMaskSplitsDataFromLiterals) {
    // Three data positions, two asterisks, five data positions.
    cut(item(1, 2, 5, 1, 10, "XXX**XXXXX"));
    const uint32_t lit = LIT & ~0x304Fu;
    EXPECT_EQ(now(), (std::vector<Chunk>{{2, 5, 1, 3, DATA, 2, 5}, {2, 8, 1, 2, lit, 2, 5}, {2, 10, 1, 5, DATA, 2, 5}}));
}

TEST_F(PcItmChunkTest, ABlankMaskAndOtherTypesMakeOneChunk) {
    cut(item(1, 2, 5, 2, 10, ""));
    cut(item(5, 6, 1, 1, 4));
    EXPECT_EQ(now(), (std::vector<Chunk>{{2, 5, 2, 10, DATA, 2, 5}, {6, 1, 1, 4, DATA, 6, 1}}));
}

TEST_F(PcItmChunkTest, AnItemCutsTheTextChunkItCoversAndASecondItemIsRefused) {
    ASSERT_TRUE(write(run.m->sub[EMS_CCHR], chunk(2, 1, 1, 20, 0x40)));
    cut(item(5, 2, 5, 1, 4));
    // The text chunk keeps its cells left and right of the item; the item's
    // cells take its bits inside the mask and keep the others.
    EXPECT_EQ(now(), (std::vector<Chunk>{{2, 1, 1, 4, 0x40, 0, 0},
                                         {2, 5, 1, 4, (0x40u & ~DATA_MASK) | DATA, 2, 5},
                                         {2, 9, 1, 12, 0x40, 0, 0}}));
    // Another item over one of those cells.
    auto second = chunk(2, 7, 1, 3, DATA);
    put_u32(second.data(), cchr_rec::own_row, 2);
    put_u32(second.data(), cchr_rec::own_col, 7);
    int got = -1;
    ASSERT_EQ(step([&] { got = subdiv_cchr(second.data(), run.m->sub[EMS_CCHR], DATA_MASK); }), 1u) << ut_dbg;
    EXPECT_EQ(got, 0);
}

TEST_F(PcItmChunkTest, AChunkOverTwoTextChunksCutsBoth) {
    ASSERT_TRUE(write(run.m->sub[EMS_CCHR], chunk(3, 1, 1, 5, 0x100)));
    ASSERT_TRUE(write(run.m->sub[EMS_CCHR], chunk(3, 6, 1, 5, 0x80)));
    cut(item(5, 3, 4, 1, 4));
    EXPECT_EQ(now(), (std::vector<Chunk>{{3, 1, 1, 3, 0x100, 0, 0},
                                         {3, 4, 1, 2, 0x100 | DATA, 3, 4},
                                         {3, 6, 1, 2, DATA, 3, 4},
                                         {3, 8, 1, 3, 0x80, 0, 0}}));
}

TEST_F(PcItmChunkTest, ADateMaskGivesTokenChunksCutAtTheLastColumn) {
    // Day, month and year pairs with "/" between: 2 + 1 + 2 + 1 + 2 columns,
    // in an item of 7 columns, so the year is cut to one column.
    cut(item(3, 4, 10, 1, 7, "11/22/33"));
    const uint32_t lit = LIT & ~0x300Fu;
    EXPECT_EQ(now(), (std::vector<Chunk>{{4, 10, 1, 2, DATA, 4, 10},
                                         {4, 12, 1, 1, lit, 4, 10},
                                         {4, 13, 1, 2, DATA, 4, 10},
                                         {4, 15, 1, 1, lit, 4, 10},
                                         {4, 16, 1, 1, DATA, 4, 10}}));
}

TEST_F(PcItmChunkTest, ADateMaskOfLength0ChangesNothing) {
    cut(item(3, 4, 10, 1, 8, ""));
    EXPECT_TRUE(now().empty());
}

TEST_F(PcItmChunkTest, WithoutAChunkFileNothingIsWritten) {
    auto it = item(1, 2, 5, 1, 10, "XXX**XXXXX");
    ASSERT_EQ(step([&] { pc_itm(it.data(), nullptr, nullptr, LIT, LIT_MASK, DATA, DATA_MASK); }), 1u);
    EXPECT_TRUE(now().empty());
}

}  // namespace
