// Small records shared by every module of the engine.
#pragma once

#include <cstddef>
#include <cstdint>

// A counted text: its length (or, for a buffer a callee fills, its room) and
// a pointer to the text.  Every {length, text} argument and result has this form.
struct len_buf {
    uint16_t len = 0;
    char* text = nullptr;
};

// Head of an intrusive doubly linked list.
struct ut_lst {
    void* first = nullptr;
    void* last = nullptr;
};

// The link of a list member, at any fixed offset inside the member.
struct ut_link {
    void* prev = nullptr;
    void* next = nullptr;
};

// Engine date and time: day number (719159 is 1 January 1970) and hundredths
// of a second since local midnight (0 to 8639999).
struct vorn_time {
    uint32_t day = 0;
    uint32_t hund = 0;
};

constexpr uint32_t HUNDREDTHS_PER_DAY = 8640000;
constexpr uint32_t DAY_1970 = 719159;
