// The numbers of the messages the engine shows, in one place: the message
// catalogue of "0LA" (sysdata/0LA/MESSAGE.msg) holds a text for each, and a
// test checks that it does.  Statuses (FM_ST_*, conversion statuses) are
// message numbers too; they keep their names where they are declared.
#pragma once

#include <cstdint>

namespace msg {
// Labels of the common area, in the order of com->labels.
constexpr uint32_t LBL_USER = 790;
constexpr uint32_t LBL_APPLICATION = 780;
constexpr uint32_t LBL_DATABASE = 770;
constexpr uint32_t LBL_MENU_ENTRY = 920;
constexpr uint32_t LBL_DATA_ENTRY = 910;
constexpr uint32_t LBL_AUTO_READNEXT = 800;
constexpr uint32_t LBL_EXACT_KEY = 810;
constexpr uint32_t LBL_MODE = 820;
constexpr uint32_t LBL_MORE = 900;
constexpr uint32_t LBL_WARNING = 880;
constexpr uint32_t LBL_ERROR = 890;

constexpr uint32_t AND = 580;
constexpr uint32_t OR = 590;
constexpr uint32_t DR = 630;
constexpr uint32_t CR = 640;
constexpr uint32_t YES_NO = 670;
constexpr uint32_t REL_OPS = 680;
constexpr uint32_t DATE_PARTS = 690;
constexpr uint32_t DAY_OF_YEAR = 700;
constexpr uint32_t AM_PM = 710;
constexpr uint32_t WDAY_ABBR = 720;
constexpr uint32_t WDAY_NAME = 730;
constexpr uint32_t MONTH_ABBR = 740;
constexpr uint32_t MONTH_NAME = 750;
constexpr uint32_t DATE_MASK = 760;

// Process-type names.
constexpr uint32_t PT_MENU = 930;
constexpr uint32_t PT_INPUT = 940;
constexpr uint32_t PT_OUTPUT = 950;
constexpr uint32_t PT_ACTION = 960;
constexpr uint32_t PT_QUERY = 970;
constexpr uint32_t PT_SUBROUTINE = 980;
constexpr uint32_t PT_UPDATE = 1310;
constexpr uint32_t PT_JOB = 1320;
constexpr uint32_t PT_INQUIRY = 1330;
constexpr uint32_t PT_STATUS = 1340;
constexpr uint32_t PT_TYPE12 = 1350;

// The statement keywords: 97 messages from KEYWORD_FIRST in steps of 10.
constexpr uint32_t KEYWORD_FIRST = 105000;
constexpr uint32_t KEYWORD_LAST = 105960;

// The prompt under a shown message list.
constexpr uint32_t LIST_PROMPT = 300090;

// The message an invoker's message file receives when the user's security
// class refuses the process it invoked.
constexpr uint32_t PROC_REFUSED = 200460;

// Why the start-up process did not start, as the engine says on standard
// error once the terminal is restored: the invocation cannot be resolved
// (with the database that is not defined, or the application's parameters
// that name no start-up menu), the user's security class refuses the
// process, its type has no runtime yet, it is a Menu that cannot be shown,
// or the user is missing from the USER file.
constexpr uint32_t START_UNRESOLVED = 200890;
constexpr uint32_t DB_NOT_DEFINED = 200190;
constexpr uint32_t NO_START_MENU = 200900;
constexpr uint32_t START_REFUSED = 200870;
constexpr uint32_t NO_RUNTIME = 200880;
constexpr uint32_t NOT_A_USER = 200910;
// A Menu started where no terminal user can see it (a detached engine),
// and a Menu whose module has no frame to show.
constexpr uint32_t MENU_DETACHED = 200920;
constexpr uint32_t MENU_NO_FRAME = 200930;

// The image loop and the items of an image.
constexpr uint32_t MISSING_CHILD = 100830;     // a frame names a child record that is not there
constexpr uint32_t ITEM_OVERLAP = 101890;      // compile: an item over another item or over image text
constexpr uint32_t BAD_EDIT_PATTERN = 103360;  // compile: an alpha item's edit pattern has a character of no pattern
constexpr uint32_t SIGNALLED = 200860;         // a called process was interrupted by a signal
constexpr uint32_t LBL_STAT_MODE = 300520;     // status-line label of the mode item
constexpr uint32_t LBL_STAT_KEYMAP = 300530;   // status-line label of the key-map item
constexpr uint32_t KEY_NOT_ALLOWED = 300590;
constexpr uint32_t SHOWN_FOR_DELETE = 300650;  // INTERACTIVE PHASE 2 of an interactive frame
constexpr uint32_t INQUIRY_ONLY = 300700;      // phase 3 while MODE is DELETE or CHANGE
constexpr uint32_t ITEM_CHECK_FAILED = 300000; // the item's constraint code answered false
constexpr uint32_t ITEM_FILL_CHAR = 300010;    // a character of class CC_ITEM_FILL
constexpr uint32_t LEADING_BLANKS = 300020;
constexpr uint32_t ENTRY_FILL_CHAR = 300030;   // a character of class CC_ENTRY_FILL
constexpr uint32_t NO_DIGITS = 300040;
constexpr uint32_t DIGITS_ONLY = 300050;
constexpr uint32_t VALUE_REQUIRED = 300070;
constexpr uint32_t EDIT_PATTERN = 300080;
constexpr uint32_t DLU_NOT_FOUND_WARN = 300630; // look-up failure action 1 (the file's label as ~1)
constexpr uint32_t DLU_NOT_FOUND = 300210;      // look-up failure action 2 (a security refusal: FM_ST_DENIED)
}  // namespace msg
