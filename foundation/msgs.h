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
// process, its type has no runtime yet, or the user is missing from the
// USER file.
constexpr uint32_t START_UNRESOLVED = 200890;
constexpr uint32_t DB_NOT_DEFINED = 200190;
constexpr uint32_t NO_START_MENU = 200900;
constexpr uint32_t START_REFUSED = 200870;
constexpr uint32_t NO_RUNTIME = 200880;
constexpr uint32_t NOT_A_USER = 200910;
}  // namespace msg
