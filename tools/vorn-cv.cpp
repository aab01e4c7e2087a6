// vorn-cv: converts one value between its stored and displayed form under a
// mask, through the engine's own conversion blocks, and prints the result
// and the status.
//
//   vorn-cv num MASK DIGITS.DECIMALS [TYPE LENGTH] show VALUE
//   vorn-cv num MASK DIGITS.DECIMALS [TYPE LENGTH] read TEXT
//   vorn-cv date MASK HI LO show CCYYMMDDhhmmssth
//   vorn-cv date MASK HI LO read TEXT
//   vorn-cv logic show 1|0|" "
//   vorn-cv logic read TEXT
//   vorn-cv pd add|sub|mul|div|cmp A B
//
// Numeric values are stored packed (type 8, 8 bytes) unless TYPE and LENGTH
// say otherwise (5 binary of 1, 2 or 4 bytes; 8 packed; 12 packed with its
// scale); dates are stored in the universal form.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/start.h"
#include "foundation/com.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

// Returns the exit code 2, so a caller can end with return usage(). A conversion or mask the
// engine refuses gives 1 instead.
int usage() {
    std::fprintf(stderr,
                 "usage: vorn-cv num MASK DIGITS.DECIMALS [TYPE LENGTH] show VALUE | read TEXT\n"
                 "       vorn-cv date MASK HI LO show CCYYMMDDhhmmssth | read TEXT\n"
                 "       vorn-cv logic show VALUE | read TEXT\n"
                 "       vorn-cv pd add|sub|mul|div|cmp A B\n");
    return 2;
}

// The mask fields are 60 characters, blank-padded and without a closing NUL; a longer text is cut
// at 60.
void fill60(char* field, const char* text) {
    std::memset(field, ' ', 60);
    std::size_t n = std::strlen(text);
    std::memcpy(field, text, n < 60 ? n : 60);
}

// Shows a packed value as decimal text with the point put in by the caller's scale; "?" stands for
// bytes that pd_to_i128 does not accept.
std::string packed_text(const uint8_t* p, std::size_t n, int decimals) {
    __int128 v;
    if (!pd_to_i128(p, n, &v))
        return "?";
    bool neg = v < 0;
    // The magnitude is taken unsigned so that every remainder below is a digit from 0 to 9; the
    // sign is added at the end.
    unsigned __int128 m = neg ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
    // Digits from the units end, the point placed after `decimals` of them.
    char buf[64];
    int k = 0;
    // Going on while i <= decimals supplies the zeros that a small value lacks: 5 with 2 decimals
    // collects "50.0", which reads backwards as 0.05.
    for (int i = 0; m != 0 || i <= decimals; ++i) {
        if (i == decimals && decimals > 0)
            buf[k++] = '.';
        buf[k++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    }
    if (neg)
        buf[k++] = '-';
    std::string out;
    while (k > 0)
        out += buf[--k];
    return out;
}

// Reads a decimal number into a 16-byte packed value with the given scale.
bool read_number(const char* text, uint8_t* pd16, int decimals) {
    pd_desc d;
    d.data = pd16;
    d.len = 16;
    if (!pd_from_str(text, static_cast<uint16_t>(std::strlen(text)), '.', &d))
        return false;
    // The text's own decimals (d.dec) are brought to the wanted scale: "1.5" for 2 decimals has
    // d.dec 1, is shifted by 1 and becomes 150. Any result of the shift but 1 counts as failure.
    return pd_shift(pd16, 16, decimals - d.dec) == 1;
}

void report(const cnv_blk& b, int ok) { std::printf("status: %u%s\n", b.status, ok ? "" : " (failed)"); }

// Here argv starts after the word num: mask, digits, an optional type and length, then the
// operation and its argument.
int run_num(int argc, char** argv) {
    if (argc < 4)
        return usage();
    const char* mask = argv[0];
    int digits = 0, decimals = 0;
    // One number is enough: "7.2" gives 7 and 2, while "7" leaves decimals at 0.
    if (std::sscanf(argv[1], "%d.%d", &digits, &decimals) < 1)
        return usage();
    int type = ET_PACKED, len = 8, i = 2;
    // With six or more arguments the third and fourth are taken as type and length, which moves
    // the operation from index 2 to index 4.
    if (argc >= 6) {
        type = std::atoi(argv[2]);
        len = std::atoi(argv[3]);
        i = 4;
    }
    const std::string op = argv[i];
    const char* arg = argv[i + 1];

    sitm s;
    std::memset(s.elem_mask, ' ', 60);
    fill60(s.disp_mask, mask);
    std::memcpy(s.elem_mask, s.disp_mask, 60);
    s.type = static_cast<uint8_t>(type);
    s.len = static_cast<uint16_t>(len);
    s.hi = static_cast<uint8_t>(digits);
    s.lo = static_cast<uint8_t>(decimals);
    s.is_signed = 1;
    cnv_blk b{};
    // The mask is compiled into b before either conversion; b started as zeros, so the ext_len
    // that the code below relies on comes from this call.
    if (!cv_cmpl(&b, &s, nullptr)) {
        std::printf("mask refused\n");
        report(b, 0);
        return 1;
    }
    uint8_t value[32] = {};
    uint8_t* vp = value;
    char text[256];
    std::memset(text, ' ', sizeof text);
    // The block takes the address of the pointer vp, not of the buffer itself, so vp must stay
    // alive as long as b is used.
    b.value = reinterpret_cast<uint8_t*>(&vp);
    b.ext = text;

    if (op == "show") {
        uint8_t pd16[16];
        if (!read_number(arg, pd16, decimals)) {
            std::fprintf(stderr, "vorn-cv: not a number: %s\n", arg);
            return 2;
        }
        if (type == ET_BINARY) {
            // A binary value is the scaled integer: 1.5 under 2 decimals is stored as 150. Copying
            // the first len bytes of x takes its low-order bytes on a little-endian machine.
            __int128 v;
            pd_to_i128(pd16, 16, &v);
            auto x = static_cast<int64_t>(v);
            std::memcpy(value, &x, static_cast<std::size_t>(len));
        } else if (type == ET_PACKED_SCALE) {
            // This type keeps its scale in the last byte, so the digits get only len - 1 bytes.
            pd_set(value, static_cast<std::size_t>(len - 1), pd16, 16);
            value[len - 1] = static_cast<uint8_t>(decimals);
        } else {
            pd_set(value, static_cast<std::size_t>(len), pd16, 16);
        }
        int ok = cv_itoe(&b);
        // The text has no closing NUL, so ext_len bounds the print.
        std::printf("text: [%.*s]\n", b.ext_len, text);
        report(b, ok);
        return ok ? 0 : 1;
    }
    if (op == "read") {
        std::size_t n = std::strlen(arg);
        // At most ext_len characters are taken; a shorter text keeps the blanks set above behind
        // it.
        std::memcpy(text, arg, n < b.ext_len ? n : b.ext_len);
        int ok = cv_etoi(&b);
        if (ok) {
            std::string shown;
            if (type == ET_BINARY) {
                int64_t x = 0;
                std::memcpy(&x, value, static_cast<std::size_t>(len));
                // Extends the sign of a short binary value: the single byte 0xFB is read as 251,
                // has bit 7 set and becomes -5. A length of 8 needs no extension, and shifting by
                // 64 bits would be undefined.
                if (len < 8 && (x >> (8 * len - 1)) & 1)
                    x |= -(int64_t{1} << (8 * len));
                uint8_t pd16[16];
                pd_from_i128(pd16, 16, x);
                shown = packed_text(pd16, 16, decimals);
            } else if (type == ET_PACKED_SCALE) {
                // The scale comes from the value's own last byte here, not from the command line.
                shown = packed_text(value, static_cast<std::size_t>(len - 1), value[len - 1]);
            } else {
                shown = packed_text(value, static_cast<std::size_t>(len), decimals);
            }
            std::printf("value: %s\n", shown.c_str());
        }
        report(b, ok);
        return ok ? 0 : 1;
    }
    return usage();
}

int run_date(int argc, char** argv) {
    if (argc < 5)
        return usage();
    sitm s;
    fill60(s.elem_mask, "0807060504030201");
    fill60(s.disp_mask, argv[0]);
    s.type = ET_DATE_UNIV;
    s.len = 16;
    s.hi = static_cast<uint8_t>(std::atoi(argv[1]));
    s.lo = static_cast<uint8_t>(std::atoi(argv[2]));
    s.mask_from_elem = 0;
    const std::string op = argv[3];
    const char* arg = argv[4];
    // The operation is read before the mask is compiled, unlike in run_num, because entry belongs
    // to the item that cv_cmpl is given.
    s.entry = op == "read" ? 1 : 0;
    cnv_blk b{};
    if (!cv_cmpl(&b, &s, nullptr)) {
        std::printf("mask refused\n");
        report(b, 0);
        return 1;
    }
    uint8_t value[16];
    std::memset(value, ' ', sizeof value);
    uint8_t* vp = value;
    char text[256];
    std::memset(text, ' ', sizeof text);
    b.value = reinterpret_cast<uint8_t*>(&vp);
    b.ext = text;
    if (op == "show") {
        std::size_t n = std::strlen(arg);
        // A stamp shorter than 16 characters keeps blanks in the rest: "20240131" fills 8 bytes
        // and leaves 8 blank.
        std::memcpy(value, arg, n < 16 ? n : 16);
        int ok = cv_itoe(&b);
        std::printf("text: [%.*s]\n", b.ext_len, text);
        report(b, ok);
        return ok ? 0 : 1;
    }
    if (op == "read") {
        std::size_t n = std::strlen(arg);
        std::memcpy(text, arg, n < b.ext_len ? n : b.ext_len);
        int ok = cv_etoi(&b);
        if (ok)
            std::printf("value: %.16s\n", reinterpret_cast<char*>(value));
        report(b, ok);
        return ok ? 0 : 1;
    }
    return usage();
}

int run_logic(int argc, char** argv) {
    if (argc < 2)
        return usage();
    sitm s;
    std::memset(s.elem_mask, ' ', 60);
    std::memset(s.disp_mask, ' ', 60);
    s.type = ET_LOGIC;
    s.len = 1;
    cnv_blk b{};
    cv_cmpl(&b, &s, nullptr);
    uint8_t value[1] = {' '};
    uint8_t* vp = value;
    char text[2] = {' ', 0};
    b.value = reinterpret_cast<uint8_t*>(&vp);
    b.ext = text;
    const std::string op = argv[0];
    if (op == "show") {
        // An empty argument counts as a blank, so "" and " " give the same value.
        value[0] = static_cast<uint8_t>(argv[1][0] != '\0' ? argv[1][0] : ' ');
        int ok = cv_itoe(&b);
        std::printf("text: [%c]\n", text[0]);
        report(b, ok);
        return ok ? 0 : 1;
    }
    if (op == "read") {
        text[0] = argv[1][0] != '\0' ? argv[1][0] : ' ';
        int ok = cv_etoi(&b);
        if (ok)
            std::printf("value: [%c]\n", value[0]);
        report(b, ok);
        return ok ? 0 : 1;
    }
    return usage();
}

// Calculates on two 16-byte packed operands; add, sub, mul and div leave their result in a, which
// is printed at the scale tracked beside it.
int run_pd(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string op = argv[0];
    uint8_t a[16], b[16], r[16];
    pd_desc da{a, 16, 0, 0}, db{b, 16, 0, 0};
    if (!pd_from_str(argv[1], static_cast<uint16_t>(std::strlen(argv[1])), '.', &da) ||
        !pd_from_str(argv[2], static_cast<uint16_t>(std::strlen(argv[2])), '.', &db)) {
        std::fprintf(stderr, "vorn-cv: not a number\n");
        return 2;
    }
    // Both operands at the larger scale.
    int scale = da.dec > db.dec ? da.dec : db.dec;
    // For 1.5 and 0.25 the common scale is 2, which makes the operands 150 and 25.
    pd_shift(a, 16, scale - da.dec);
    pd_shift(b, 16, scale - db.dec);
    int ok = 0;
    if (op == "cmp") {
        // A comparison prints no status and exits with 0 whatever its outcome.
        std::printf("result: %d\n", pd_cmp(a, 16, b, 16));
        return 0;
    }
    if (op == "add") {
        ok = pd_add(a, 16, b, 16);
    } else if (op == "sub") {
        ok = pd_sub(a, 16, b, 16);
    } else if (op == "mul") {
        ok = pd_multiply(a, 16, b, 16);
        // The scales of the factors add up: 150 times 25 is 3750, shown at scale 4 as 0.3750.
        scale *= 2;
    } else if (op == "div") {
        // Integer quotient of the two scaled values, and its remainder.
        ok = pd_div(a, 16, b, 16, r, 16);
        if (ok)
            std::printf("remainder: %s\n", packed_text(r, 16, scale).c_str());
        // Equal scales cancel in a quotient, while the remainder keeps the common one and so is
        // printed first: 1.5 by 0.4 is 15 by 4, quotient 3 and remainder 0.3.
        scale = 0;
    } else {
        return usage();
    }
    if (ok)
        std::printf("result: %s\n", packed_text(a, 16, scale).c_str());
    std::printf("status: %d\n", ok);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    // The engine is started before cv_init and before anything is written through com; a failed
    // start ends the run.
    if (os_init(argc, argv) != 1)
        return 1;
    cv_init();
    // The message module is not started here: the locale's characters are
    // the defaults.
    com->dec_point = '.';
    com->thou_sep = ',';
    std::memcpy(com->currency, "$  ", 3);
    // Three bytes are copied, but only the first counts as the currency sign.
    com->currency_len = 1;
    // Each handler gets the arguments after this word, so its own argc and argv[0] start there.
    const std::string what = argv[1];
    if (what == "num")
        return run_num(argc - 2, argv + 2);
    if (what == "date")
        return run_date(argc - 2, argv + 2);
    if (what == "logic")
        return run_logic(argc - 2, argv + 2);
    if (what == "pd")
        return run_pd(argc - 2, argv + 2);
    return usage();
}
