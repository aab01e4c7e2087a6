// Value types and conversion: stored and displayed forms of field values.
#pragma once

#include <cstddef>
#include <cstdint>

// A date as eight signed part bytes: century, year, month, day, hour,
// minute, second, hundredths.  A part of -1 (0xFF) is absent; all eight
// absent is no date; all eight 0 is the zero date; -65 (0xBF) marks a part
// that could not be converted.
struct std_date {
    int8_t v[8];
};

// Date parts are numbered from the most significant: 8 century ... 1 hundredths.
// The byte of part p is v[8 - p].
enum : int { DP_CENTURY = 8, DP_YEAR = 7, DP_MONTH = 6, DP_DAY = 5, DP_HOUR = 4, DP_MINUTE = 3,
             DP_SECOND = 2, DP_HUND = 1 };
constexpr int8_t SD_ABSENT = -1;
constexpr int8_t SD_BAD = -65;

inline int8_t& sd_part(std_date& d, int part) { return d.v[8 - part]; }
inline int8_t sd_part(const std_date& d, int part) { return d.v[8 - part]; }
bool sd_is_none(const std_date& d);
bool sd_is_zero(const std_date& d);
void sd_set_none(std_date& d);

// Value descriptor of a date.
struct univ {
    uint16_t len = 0;
    uint8_t* data = nullptr;
    uint32_t mask_len = 0;
    uint8_t* mask = nullptr;
    std_date sd{};
    uint8_t hi = 8;
    uint8_t lo = 1;
    uint8_t stype = 0;
    uint8_t doy = 0;
    uint8_t h24 = 0;
    uint8_t entry = 0;
    uint8_t display = 0;
};

// Date storage types (date values of the element type).
enum : uint8_t { DT_TEXT_DOY = 3, DT_TEXT = 4, DT_BIN_ORD = 6, DT_BIN_DAYS = 7, DT_PD_DOY = 9,
                 DT_PD = 10, DT_UNIVERSAL = 15 };

int cv_init();

int cv_ntos_date(univ* u);
int cv_ston_date(univ* u);
int32_t cv_date_to_days(const univ* u, int ordinal);
