// Small helpers of the date tests.
#pragma once

#include <string>

#include "values/cv.h"

namespace vt {

// The eight part bytes as numbers, for failure messages.
inline std::string show(const std_date& d) {
    std::string s;
    for (int8_t b : d.v)
        s += std::to_string(b) + " ";
    return s;
}

// A standard date from its parts; -1 is an absent part.
inline std_date make_date(int cc, int yy, int mm, int dd, int h = -1, int mi = -1, int s = -1, int th = -1) {
    std_date d;
    int v[8] = {cc, yy, mm, dd, h, mi, s, th};
    for (int i = 0; i < 8; ++i)
        d.v[i] = static_cast<int8_t>(v[i]);
    return d;
}

}  // namespace vt
