// The shared body of the numeric and date mask targets: a conversion block
// compiled from an element and its masks through the dispatch (cv_cmpl),
// then a value entered under the display mask (cv_etoi) and shown again
// (cv_itoe), then stored bytes shown, and the masks translated between
// their display and internal forms.
//
// The input: five bytes (type choice, length, integer digits, decimals,
// option bits), then four parts cut at line feeds: the element's mask, the
// item's display mask, the entered text and the stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fz {

struct mask_kind {
    const uint8_t* types;  // the element types the target draws from
    std::size_t type_count;
    // The element length of a type from the input's length byte.
    uint16_t (*length)(uint8_t type, uint8_t byte);
    int (*xlate)(uint8_t* arg);    // display form into internal form
    int (*unxlate)(uint8_t* arg);  // and back
};

void run_mask_entry(const mask_kind& k, const uint8_t* data, std::size_t size);

}  // namespace fz
