// Logic conversion: a stored "1", "0" or blank shown as one letter of the
// user's language (the common area's yes/no letters, "yYnN" by default).
#include <cstring>

#include "foundation/com.h"
#include "values/cv.h"

namespace {
// Letters 0 and 1 of yes_no mean yes, 2 and 3 mean no; the second of each pair is the one
// displayed, so "yYnN" shows Y or N.
bool is_yes(char c) { return c == com->yes_no[0] || c == com->yes_no[1]; }
bool is_no(char c) { return c == com->yes_no[2] || c == com->yes_no[3]; }
}  // namespace

int set_cnv_log(cnv_blk* b) {
    b->rows = 1;
    b->width = 1;
    return 1;
}

int log_itoe(cnv_blk* b) {
    if (b->ext == nullptr)
        return 0;
    // Blanking first lets the early successful returns below show an empty field.
    std::memset(b->ext, ' ', b->ext_len);
    if (b->source_mode == 2)
        return 1;
    uint8_t* v = cv_get_buf(b);
    if (v == nullptr) {
        std::memset(b->ext, '?', b->ext_len);
        return 0;
    }
    b->status = CV_OK;
    const char c = static_cast<char>(v[0]);
    // Tested before the letters, so even a stored '1' shows blank when it equals the first byte of
    // third.
    if (b->third != nullptr && static_cast<char>(b->third[0]) == c)
        return 1;
    if (c == ' ')
        return 1;
    if (c == '1' || is_yes(c)) {
        b->ext[0] = com->yes_no[1];
        return 1;
    }
    if (c == '0' || is_no(c)) {
        b->ext[0] = com->yes_no[3];
        return 1;
    }
    // Here ext stays blank; only a missing value shows '?'.
    b->status = CV_ST_BAD_LOGIC;
    return 0;
}

int log_etoi(cnv_blk* b) {
    uint8_t* v = cv_get_buf(b);
    if (v == nullptr || b->ext == nullptr)
        return 0;
    b->status = CV_OK;
    std::memset(v, ' ', b->int_len);
    const char c = b->ext[0];
    if (is_yes(c)) {
        // The entry itself is normalised: 'y' becomes 'Y' in ext and '1' in storage.
        b->ext[0] = com->yes_no[1];
        v[0] = '1';
        return 1;
    }
    if (is_no(c)) {
        b->ext[0] = com->yes_no[3];
        v[0] = '0';
        return 1;
    }
    if (c == ' ' && b->blank_ok) {
        v[0] = ' ';
        return 1;
    }
    b->status = CV_ST_BAD_LOGIC;
    // A refused entry overwrites the stored value, so the earlier one is lost.
    std::memset(v, '?', b->int_len);
    return 0;
}
