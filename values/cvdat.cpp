// Dates and their stored forms.
//
// Built so far: the binary forms (6, 7) and the universal form (15) in both
// directions, and the day count.  The text and packed forms come with the
// date masks.
#include <cctype>
#include <cstring>

#include "foundation/com.h"
#include "values/cv.h"

namespace {
const char* const MODULE = "CVDAT";

const int cum_leap[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
const int cum_common[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool is_leap(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }
const int* month_table(int y) { return is_leap(y) ? cum_leap : cum_common; }

// The full year of a standard date: century * 100 + year, or 2000 + year
// when the century is not part of the value or is 0.
int full_year(const std_date& d, int hi) {
    int cc = sd_part(d, DP_CENTURY), yy = sd_part(d, DP_YEAR);
    if (yy < 0)
        yy = 0;
    if (hi != DP_CENTURY || cc <= 0)
        return 2000 + yy;
    return cc * 100 + yy;
}

int day_of_year(const std_date& d, int hi) {
    int y = full_year(d, hi);
    int mm = sd_part(d, DP_MONTH), dd = sd_part(d, DP_DAY);
    if (mm < 1 || mm > 12)
        return dd > 0 ? dd : 1;
    return month_table(y)[mm - 1] + (dd > 0 ? dd : 1);
}

void set_from_year_doy(std_date& d, int y, int doy) {
    const int* t = month_table(y);
    int m = 1;
    while (m < 12 && doy > t[m])
        ++m;
    sd_part(d, DP_CENTURY) = static_cast<int8_t>(y / 100);
    sd_part(d, DP_YEAR) = static_cast<int8_t>(y % 100);
    sd_part(d, DP_MONTH) = static_cast<int8_t>(m);
    sd_part(d, DP_DAY) = static_cast<int8_t>(doy - t[m - 1]);
}

void blank_outside(std_date& d, int hi, int lo) {
    for (int p = 8; p >= 1; --p)
        if (p > hi || p < lo)
            sd_part(d, p) = SD_ABSENT;
}

// Splits a binary field into its date and time words by the layout rule.
void bin_layout(const univ* u, bool& has_date, bool& has_time) {
    has_date = u->hi > DP_HOUR || u->len > 4;
    has_time = u->lo < DP_DAY || u->len > 4;
    if (u->len <= 4 && u->hi <= DP_HOUR) {
        has_date = false;
        has_time = true;
    }
}

uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

int ntos_bin(univ* u) {
    if (u->len < 4 || rd32(u->data) == 0xFFFFFFFF) {
        sd_set_none(u->sd);
        return 1;
    }
    bool has_date, has_time;
    bin_layout(u, has_date, has_time);
    uint32_t dw = 0, tw = 0;
    if (has_date) {
        dw = rd32(u->data);
        if (has_time && u->len >= 8)
            tw = rd32(u->data + 4);
    } else {
        tw = rd32(u->data);
    }
    std::memset(u->sd.v, 0, 8);
    if (dw == 0 && tw == 0)
        return 1;  // the zero date
    if (has_date && dw != 0) {
        int y, doy;
        if (u->stype == DT_BIN_ORD) {
            y = static_cast<int>(dw / 1000);
            doy = static_cast<int>(dw % 1000);
        } else {
            switch (dw) {
            case 730115: y = 1999; doy = 365; break;
            case 657432: y = 1801; doy = 1; break;
            case 693956: y = 1901; doy = 1; break;
            case 766640: y = 2099; doy = 365; break;
            default: {
                int64_t e = static_cast<int64_t>(dw) + 369;
                int64_t q = e / 146097, r = e - 146097 * q;
                int64_t c = r / 36524, r2 = r - 36524 * c;
                int64_t f = r2 / 1461;
                int64_t yy = 400 * q + 100 * c + 4 * f, t = r2 - 1461 * f;
                if (t > 365) {
                    yy += (t - 366) / 365 + 1;
                    t = t - 366 - 365 * ((t - 366) / 365);
                }
                if (yy > 9999)
                    return 0;
                y = static_cast<int>(yy);
                doy = static_cast<int>(t + 1);
            }
            }
        }
        if (y > 9999 || doy < 1 || doy > (is_leap(y) ? 366 : 365))
            return 0;
        set_from_year_doy(u->sd, y, doy);
    }
    if (has_time) {
        if (tw == 0xFFFFFFFF) {
            for (int p = DP_HOUR; p >= DP_HUND; --p)
                sd_part(u->sd, p) = SD_ABSENT;
        } else {
            sd_part(u->sd, DP_HUND) = static_cast<int8_t>(tw % 100);
            tw /= 100;
            sd_part(u->sd, DP_SECOND) = static_cast<int8_t>(tw % 60);
            tw /= 60;
            sd_part(u->sd, DP_MINUTE) = static_cast<int8_t>(tw % 60);
            tw /= 60;
            if (tw >= 24)
                return 0;
            sd_part(u->sd, DP_HOUR) = static_cast<int8_t>(tw);
        }
    }
    blank_outside(u->sd, u->hi, u->lo);
    return 1;
}

uint32_t time_word(const std_date& d) {
    if (sd_part(d, DP_HOUR) < 0)
        return 0xFFFFFFFF;
    auto part = [&](int p) { return sd_part(d, p) < 0 ? 0u : static_cast<uint32_t>(sd_part(d, p)); };
    return ((part(DP_HOUR) * 60 + part(DP_MINUTE)) * 60 + part(DP_SECOND)) * 100 + part(DP_HUND);
}

int ston_bin(univ* u) {
    bool has_date, has_time;
    bin_layout(u, has_date, has_time);
    uint32_t dw = 0, tw = 0;
    if (sd_is_none(u->sd)) {
        dw = tw = 0xFFFFFFFF;
    } else if (!sd_is_zero(u->sd)) {
        if (u->hi > DP_HOUR) {
            if (u->stype == DT_BIN_ORD)
                dw = static_cast<uint32_t>(cv_date_to_days(u, 1));
            else
                dw = static_cast<uint32_t>(cv_date_to_days(u, 0) - 370);
        }
        tw = time_word(u->sd);
    }
    if (has_date) {
        wr32(u->data, dw);
        if (has_time && u->len >= 8)
            wr32(u->data + 4, tw);
    } else {
        wr32(u->data, tw);
    }
    return 1;
}

bool pair_is_placeholder(const char* p, int idx) {
    const char* ph = com->date_parts + 2 * idx;
    return std::tolower(static_cast<unsigned char>(p[0])) == std::tolower(static_cast<unsigned char>(ph[0])) &&
           std::tolower(static_cast<unsigned char>(p[1])) == std::tolower(static_cast<unsigned char>(ph[1]));
}

// Universal text "CCYYMMDDhhmmssth" to a standard date.
int ntos_univ(univ* u) {
    char t[16];
    std::memset(t, ' ', 16);
    std::memcpy(t, u->data, u->len < 16 ? u->len : 16);
    if (std::memcmp(t, com->blanks, 16) == 0) {
        sd_set_none(u->sd);
        u->hi = DP_CENTURY;
        u->lo = DP_HUND;
        return 1;
    }
    bool regular = true;
    int hi = 0, lo = 0;
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        const char* p = t + 2 * i;
        int part = 8 - i;
        bool absent = (p[0] == '-' && p[1] == '-') || (p[0] == ' ' && p[1] == ' ') || pair_is_placeholder(p, i) ||
                      (part == DP_MINUTE && std::tolower(static_cast<unsigned char>(p[0])) == 'n' &&
                       std::tolower(static_cast<unsigned char>(p[1])) == 'n');
        if (absent || ended) {
            sd_part(u->sd, part) = SD_ABSENT;
            if (hi != 0)
                ended = true;
            continue;
        }
        bool d0 = std::isdigit(static_cast<unsigned char>(p[0])) != 0;
        bool d1 = std::isdigit(static_cast<unsigned char>(p[1])) != 0;
        int v = 0;
        if (d0 && d1) {
            v = (p[0] - '0') * 10 + (p[1] - '0');
        } else {
            regular = false;
            if (d0)
                v = p[0] - '0';
            else if (d1)
                v = p[1] - '0';
        }
        sd_part(u->sd, part) = static_cast<int8_t>(v);
        if (hi == 0)
            hi = part;
        lo = part;
    }
    if (hi == 0) {
        sd_set_none(u->sd);
        return regular ? 1 : 0;
    }
    if (regular) {
        u->hi = static_cast<uint8_t>(hi);
        u->lo = static_cast<uint8_t>(lo);
    }
    bool all_zero = true;
    for (int p = hi; p >= lo; --p)
        if (sd_part(u->sd, p) != 0)
            all_zero = false;
    if (all_zero) {
        std::memset(u->sd.v, 0, 8);
        return regular ? 1 : 0;
    }
    bool clamped = false;
    auto clamp = [&](int part, int low, int high) {
        int8_t& v = sd_part(u->sd, part);
        if (v < 0)
            return;
        if (v < low) {
            v = static_cast<int8_t>(low);
            clamped = true;
        } else if (v > high) {
            v = static_cast<int8_t>(high);
            clamped = true;
        }
    };
    clamp(DP_MONTH, 1, 12);
    int mlen = 31;
    if (sd_part(u->sd, DP_MONTH) > 0) {
        int y = full_year(u->sd, hi);
        const int* tb = month_table(y);
        int m = sd_part(u->sd, DP_MONTH);
        mlen = tb[m] - tb[m - 1];
    }
    clamp(DP_DAY, 1, mlen);
    clamp(DP_HOUR, 0, 23);
    clamp(DP_MINUTE, 0, 59);
    clamp(DP_SECOND, 0, 59);
    return regular && !clamped ? 1 : 0;
}

int ston_univ(univ* u) {
    std::size_t n = u->len < 16 ? u->len : 16;
    std::memset(u->data, ' ', u->len);
    if (sd_is_none(u->sd))
        return 1;
    if (sd_is_zero(u->sd)) {
        std::memset(u->data, '0', n);
        return 1;
    }
    char t[16];
    for (int i = 0; i < 8; ++i) {
        int part = 8 - i;
        int v = sd_part(u->sd, part);
        if (part > u->hi || part < u->lo || v < 0) {
            t[2 * i] = t[2 * i + 1] = '-';
        } else {
            t[2 * i] = static_cast<char>('0' + v / 10 % 10);
            t[2 * i + 1] = static_cast<char>('0' + v % 10);
        }
    }
    std::memcpy(u->data, t, n);
    return 1;
}
}  // namespace

bool sd_is_none(const std_date& d) {
    for (int8_t b : d.v)
        if (b != SD_ABSENT)
            return false;
    return true;
}

bool sd_is_zero(const std_date& d) {
    for (int8_t b : d.v)
        if (b != 0)
            return false;
    return true;
}

void sd_set_none(std_date& d) { std::memset(d.v, 0xFF, 8); }

int32_t cv_date_to_days(const univ* u, int ordinal) {
    if (sd_part(u->sd, DP_CENTURY) < 0 && sd_is_none(u->sd))
        return -1;
    if (sd_is_zero(u->sd))
        return 0;
    int n = day_of_year(u->sd, u->hi);
    if (ordinal) {
        if (u->hi == DP_CENTURY)
            return sd_part(u->sd, DP_CENTURY) * 100000 + sd_part(u->sd, DP_YEAR) * 1000 + n;
        if (u->hi == DP_YEAR)
            return sd_part(u->sd, DP_YEAR) * 1000 + n;
        return n;
    }
    int y = full_year(u->sd, u->hi);
    int q = y / 400, r = y - 400 * q, c = r / 100, s = r - 100 * c;
    int d = n + 146097 * q + 36524 * c + 1461 * (s / 4);
    if (s % 4 != 0)
        d += 366 + 365 * (s % 4 - 1);
    return d;
}

int cv_ntos_date(univ* u) {
    switch (u->stype) {
    case DT_BIN_ORD:
    case DT_BIN_DAYS: return ntos_bin(u);
    case DT_UNIVERSAL: return ntos_univ(u);
    case DT_TEXT_DOY:
    case DT_TEXT:
    case DT_PD_DOY:
    case DT_PD: return 0;  // text and packed forms come with the date masks
    default: os_report(MODULE, __LINE__, "cv_ntos_date() - bad storage type"); return 0;
    }
}

int cv_ston_date(univ* u) {
    switch (u->stype) {
    case DT_BIN_ORD:
    case DT_BIN_DAYS: return ston_bin(u);
    case DT_UNIVERSAL: return ston_univ(u);
    case DT_TEXT_DOY:
    case DT_TEXT:
    case DT_PD_DOY:
    case DT_PD: return 0;  // text and packed forms come with the date masks
    default: os_report(MODULE, __LINE__, "cv_ston_date() - bad storage type"); return 0;
    }
}
