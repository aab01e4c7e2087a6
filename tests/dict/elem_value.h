// A field's value put into a record from its text, through the conversion
// of the field's element in the dictionary of application ap, version ver.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dict/dd.h"
#include "foundation/bytes.h"
#include "values/cv.h"

namespace vtd {

inline void put_value(const std::vector<uint8_t>& e, std::vector<uint8_t>& r, const std::string& t, const char* ap,
                      const char* ver) {
    cnv_blk b{};
    ASSERT_EQ(cv_get_cnv(&b, e.data(), ap, ver), 1);
    // The text fills the whole display the block reads.
    std::string s = t;
    s.resize(std::max<std::size_t>({s.size(), b.ext_len, std::max<std::size_t>(b.rows, 1) * std::max(b.stride, b.width)}),
             ' ');
    b.value = r.data() + get_u16(e.data(), delem::offset);
    b.indirect = 0;
    b.ext = s.data();
    b.ext_len = static_cast<uint16_t>(s.size());
    ASSERT_EQ(cv_etoi(&b), 1) << t;
}

}  // namespace vtd
