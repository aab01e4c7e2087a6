#include "tests/fuzz/mask_entry.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/com.h"
#include "tests/fuzz/fuzz_support.h"
#include "values/cv.h"

namespace fz {

namespace {

constexpr std::size_t MASK = 60;
constexpr std::size_t HEAD = 5;

void fill_mask(char* mask, std::string_view text) {
    std::memset(mask, ' ', MASK);
    if (!text.empty())
        std::memcpy(mask, text.data(), std::min(text.size(), MASK));
}

// A mask through one translation, in a buffer of exactly the 60
// characters and the result word.
void translate(int (*fn)(uint8_t*), std::string_view text) {
    std::vector<uint8_t> arg(MASK + 4);
    fill_mask(reinterpret_cast<char*>(arg.data()), text);
    fn(arg.data());
}

}  // namespace

void run_mask_entry(const mask_kind& k, const uint8_t* data, std::size_t size) {
    if (size < HEAD)
        return;
    const uint8_t type = k.types[data[0] % k.type_count];
    const uint16_t len = k.length(type, data[1]);
    const uint8_t opts = data[4];
    const auto parts = split(data + HEAD, size - HEAD, '\n', 4);
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };

    sitm s;
    s.type = type;
    s.len = len;
    s.hi = static_cast<uint8_t>(data[2] % 40);
    s.lo = static_cast<uint8_t>(data[3] % 40);
    s.is_signed = opts & 1;
    s.just = (opts & 2) != 0 ? 2 : 0;
    s.mask_from_elem = (opts & 4) != 0 ? 0 : 1;
    s.null_value = (opts & 8) != 0 ? 1 : 0;
    s.blank_zero = (opts & 16) != 0 ? 1 : 0;
    s.entry = (opts & 32) != 0 ? 1 : 0;
    s.extra = static_cast<uint8_t>(opts >> 6);
    fill_mask(s.elem_mask, part(0));
    fill_mask(s.disp_mask, part(1));
    std::memset(s.tok_name, ' ', sizeof s.tok_name);
    std::memset(s.tok_ap, ' ', sizeof s.tok_ap);

    translate(k.xlate, part(0));
    translate(k.unxlate, part(1));

    cnv_blk b{};
    if (!cv_cmpl(&b, &s, nullptr))
        return;

    // The value, its null value and the display each exactly as long as
    // the block says, so that a conversion going past one is caught.
    std::vector<uint8_t> value(b.int_len);
    std::vector<uint8_t> null_value(b.int_len);
    std::vector<char> ext(b.ext_len);
    b.value = value.data();
    b.indirect = 0;
    b.third = null_value.data();
    b.ext = ext.data();

    // Entry of the text, then the stored value shown again.
    const std::string_view text = part(2);
    std::fill(ext.begin(), ext.end(), ' ');
    if (!text.empty() && !ext.empty())
        std::memcpy(ext.data(), text.data(), std::min(text.size(), ext.size()));
    cv_etoi(&b);
    cv_itoe(&b);

    // Stored bytes as a file would hold them, shown.
    const std::string_view stored = part(3);
    std::fill(value.begin(), value.end(), 0);
    if (!stored.empty() && !value.empty())
        std::memcpy(value.data(), stored.data(), std::min(stored.size(), value.size()));
    b.status = CV_OK;
    cv_itoe(&b);
}

}  // namespace fz
