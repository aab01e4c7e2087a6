// Fuzz target: the statement line parser and the line it shows.  The input
// (its first byte choosing an Output process or not) is one line of up to
// 80 characters.  Whatever the parser accepts must show as a line that
// parses again, and showing that second record must give the same line:
// after one step the text form is stable.
#include <cstdint>
#include <cstring>
#include <string>

#include "design/se.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

namespace {

int parse(std::string& line, uint8_t* rec, bool output) {
    se_ctx c;
    c.line = line.data();
    c.width = line.size();
    c.output_proc = output ? 1 : 0;
    int col = 0, col2 = 0;
    return se_degen_stmt(&c, rec, &col, &col2);
}

std::string show(uint8_t* rec, bool output) {
    std::string line(SE_LINE_LEN, ' ');
    se_ctx c;
    c.line = line.data();
    c.width = line.size();
    c.output_proc = output ? 1 : 0;
    se_gen_stmt(&c, rec, 0, 0);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool output = (data[0] & 1) != 0;
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1 < SE_LINE_LEN ? size - 1 : SE_LINE_LEN);
    line.resize(SE_LINE_LEN, ' ');
    uint8_t rec[dstmt::size];
    std::memset(rec, 0, sizeof rec);
    if (parse(line, rec, output) != 1 || get_u16(rec, dstmt::code) >= SC_CODES)
        return 0;
    std::string first = show(rec, output);
    uint8_t again[dstmt::size];
    std::memset(again, 0, sizeof again);
    std::string copy = first;
    if (parse(copy, again, output) != 1)
        __builtin_trap();
    if (show(again, output) != first)
        __builtin_trap();
    return 0;
}
