// The statement record and its text form: the keyword and word tables, the
// operand layout of every statement code, the record-to-line conversion and
// the parse of a line back into a record.
//
// A line is fixed-column text: the T/F columns, the keyword, then the
// operands, each at its own column.  The layout table places every operand
// both in the record's 64-byte operand area and on the line, and the same
// table drives showing, parsing and checking, so the two directions cannot
// drift.  A line the parser refuses leaves the record holding what it read:
// the caller must not store it.
#include "design/se.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "values/cv.h"

namespace {

// ---------------------------------------------------------------------------
// Keywords, fixed words and templates.
// ---------------------------------------------------------------------------

constexpr std::array<const char*, SC_CODES> builtin_keywords{
    "*",        "**",       "ACTION",   "AND",      "APPEND",   "AT FIELD", "BEG AT",   "BEG LOOP", "beg read",
    "BLANK",    "BLINK",    "BRIGHT",   "CALC",     "CALL",     "CANCEL",   "CLOSE",    "CNV BIN",  "CNV FLT",
    "CNV TEXT", "CNV ZONE", "COMPUTE",  "COPY",     "CREATE",   "DATE ADD", "DATE BTW", "DEFINE",   "DELETE",
    "DIM",      "DISPLAY",  "END",      "END AT",   "END LOOP", "END PROC", "end read", "ERROR",    "EXIT",
    "GOSUB",    "GOTO",     "IF",       "IF EXIST", "INPUT",    "INVERSE",  "LABEL",    "LOGOUT",   "MENU",
    "MESSAGE",  "NO INPUT", "NO TRACE", "NO ULINE", "NORMAL",   "OK INPUT", "OPEN",     "OR",       "OUTPUT",
    "OVERFLOW", "PASS",     "POSITION", "PRINT",    "QUERY",    "read",     "readnext", "RECEIVE",  "RESTORE",
    "RETURN",   "rewrite",  "RUN",      "SCAN",     "SCRATCH",  "SELECT",   "SET",      "SET DATE", "SET DAY",
    "SET MNTH", "SET TEMP", "SET TOT",  "STORE",    "SUBR",     "TIMEOUT",  "TOTAL",    "VERSION",  "TRAP",
    "ULINE",    "UNDEFINE", "WARNING",  "write",    "FREE ALL", "DEBUG",    "UPDATE",   "JOB",      "INQUIRY",
    "STATUS",   "DISP",     "FONT",     "COLOR",    "PICTURE",  "BROWSE",   "VERIFY",   "GETATTR",  "PUTATTR",
    "DELATTR",  "MOVEATTR", "GETATTRS", "PUTATTRS", "DELATTRS", "REFRESH",  "ENABLE",   "DISABLE",  "COMMIT",
    "ROLLBACK", "SAVEPNT",  "READ",     "READNEXT", "BEG READ", "END READ", "WRITE",    "REWRITE",  "USE CC",
};

constexpr uint32_t MSG_KEYWORD = 105000;  // + 10 x code

// Fixed words: area types 1-7, the directions, the invocation kinds.
constexpr uint32_t MSG_AREA[8] = {0, 106000, 106010, 106040, 106020, 106030, 106060, 106050};
// The index is the area byte stored in the record, the same index as in MSG_AREA, so the two
// tables must keep one order. Entry 0 stands for no area.
constexpr const char* builtin_area[8] = {
    "", "FIELD", "FILE", "RECORD", "STORE RECORD", "STORE FIELD", "DEFAULT RECORD", "DEFAULT FIELD"};
// The record holds the English FROM or INTO whatever the language. These two messages change just
// the word on the line, and show and parse translate between the two.
constexpr uint32_t MSG_FROM = 106070, MSG_INTO = 106080;
constexpr uint32_t MSG_INVOC[3] = {106260, 106270, 106280};
// The index is the stored invocation byte: 0 SUBPROCESS, 1 RELATED, 2 DETACHED. put_default stores
// 2, so a new line starts as DETACHED.
constexpr const char* builtin_invoc[3] = {"SUBPROCESS", "RELATED", "DETACHED"};
// Widths of the padded words. The longest built-in ones, DEFAULT RECORD and SUBPROCESS, fill them
// exactly; a longer message text is cut by fill.
constexpr std::size_t AREA_W = 14, INVOC_W = 10;

// Templates: laid down at position 15 before the operands.  0 as message
// number: the built-in text alone.
struct tmpl_row {
    uint32_t msg;
    const char* text;
};
// The words must fall between the columns of the matching layout group. Here "=" is at column 3,
// TO at 9 and STEP at 17, around the operands of G_BEG_LOOP at 0, 5, 12 and 22.
constexpr tmpl_row T_BEG_LOOP{106090, "   =     TO      STEP"};
constexpr tmpl_row T_BEG_READ_OLD{106100, "              HOLD                KEY IS"};
constexpr tmpl_row T_READ_OLD{106110, "              HOLD      FAIL      KEY IS"};
constexpr tmpl_row T_SELECT{106120, "                                  KEY IS"};
// The "#" at column 46 and the closing bracket at 51 leave columns 48 to 50 free for the three
// characters of the appearance in G_ATTR and G_DEFINE.
constexpr tmpl_row T_AT_FIELD{106130, "                               (AT APPEARANCE #    )"};
constexpr tmpl_row T_CALC{0, "   ="};
constexpr tmpl_row T_EQUALS{0, "                               ="};
constexpr tmpl_row T_MENU{106140, "                                                  END?    FAIL"};
constexpr tmpl_row T_CALL{106150, "                               RESIDENT?    END?    FAIL"};
constexpr tmpl_row T_RUN{106160, "                                            END?    FAIL"};
constexpr tmpl_row T_CLOSE{106170, "              PHYSICAL?"};
constexpr tmpl_row T_LOGOUT{106180, "SYSTEM?"};
constexpr tmpl_row T_VERIFY{106190, "                               TYPE               FAIL"};
constexpr tmpl_row T_PASS{106200, "                                                SHARE?"};
constexpr tmpl_row T_RECEIVE{106210, "                                                  FAIL"};
constexpr tmpl_row T_SET_TEMP{106220, "      AT     FOR              OF"};
constexpr tmpl_row T_PRINT{106230, "                               AT     ROWS     COLUMNS"};
constexpr tmpl_row T_WRITE_OLD{106240, "                        FAIL"};
constexpr tmpl_row T_CREATE{106250, "              SHARE?    FAIL   CACHE"};
constexpr tmpl_row T_OPEN{0, "              SHARE?    FAIL   CACHE?"};
constexpr tmpl_row T_SCRATCH{0, "                        FAIL   CACHE?"};
// The underscores mark the key field's place. An operand is written over its full shown width,
// blanks included, so a blank key clears them and they do not reach the finished line.
constexpr tmpl_row T_READ{0, "                           HOLD   FT   BY ______________________"};
constexpr tmpl_row T_BEG_READ{0, "___ ______________________ HOLD _ KEY IS  ______________________"};
constexpr tmpl_row T_WRITE{0, "___ ______________________ FAIL _"};

// ---------------------------------------------------------------------------
// Layout groups.  {offset, column, stored, shown, kind, flags}.
// ---------------------------------------------------------------------------

constexpr uint16_t H = SE_HIDDEN;
using E = stmt_opnd;
// Loops over a group stop at the first entry with stored length 0, so a real entry must have a
// length, even a hidden one or one that shows nothing.
constexpr E END{0, 0, 0, 0, 0, 0};

constexpr E G_TEXT[] = {{0, 0, 64, 64, 1, 0}, END};
// Differs from G_TEXT in its kind alone: the 64 bytes are remainder, which is neither shown nor
// parsed, so these statements have no operands on the line.
constexpr E G_REST[] = {{0, 0, 64, 64, 25, 0}, END};
// Kinds and flags are bare numbers here. The entry {33, 37, 1, 10, 7, 3} is one stored byte shown
// as ten characters at column 37, an invocation kind, required (1) with a default (2). Flags 11
// are required, default and "N" on add; 7 is the same with "Y".
constexpr E G_PROC[] = {{0, 0, 3, 3, 2, 2},     {3, 4, 30, 30, 6, 0},  {33, 37, 1, 10, 7, 3},
                        {34, 55, 1, 1, 11, 11}, {35, 63, 1, 1, 8, 3},  {36, 0, 28, 19, 25, 0}, END};
// Entries stand in record order, not line order: the occurrence at column 27 comes before the
// application at column 0. The offsets 4, 7, 34 and 37 are the ones se_rd_elems uses for its
// operands, so both must change together. The second application is optional; without it the
// second field is a literal.
constexpr E G_IF[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},    {7, 4, 23, 22, 3, 1},  {30, 61, 4, 3, 4, 0},
                      {34, 34, 3, 3, 2, 2}, {37, 38, 23, 22, 3, 0}, {60, 31, 1, 2, 9, 1}, {61, 0, 3, 6, 25, 0},
                      END};
// Flags 131 are 128 + 2 + 1: the digit at offset 60 is required and starts as 1 on add.
constexpr E G_APPEND[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},     {7, 4, 23, 22, 3, 1},
                          {30, 61, 4, 3, 4, 0}, {34, 34, 3, 3, 2, 2},   {37, 38, 23, 22, 3, 0},
                          {60, 31, 1, 1, 12, 131}, {61, 0, 3, 6, 25, 0}, END};
// The application and field are optional here and required in G_DEFINE; otherwise the two groups
// are alike. What may be left out together is decided in combination, which relies on the order
// occurrence, application, field, appearance of the first four entries.
constexpr E G_ATTR[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 2},    {7, 4, 23, 22, 3, 0},
                        {30, 48, 4, 3, 5, 0}, {34, 0, 30, 33, 25, 0}, END};
constexpr E G_DEFINE[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},    {7, 4, 23, 22, 3, 1},
                          {30, 48, 4, 3, 5, 0}, {34, 0, 30, 33, 25, 0}, END};
constexpr E G_BEG_AT[] = {{0, 0, 3, 3, 2, 3},   {3, 4, 8, 8, 14, 1},   {11, 13, 1, 2, 15, 1}, {12, 43, 4, 3, 4, 0},
                          {16, 16, 3, 3, 2, 2}, {19, 20, 23, 22, 3, 0}, {42, 0, 22, 23, 25, 0}, END};
// The index takes letters alone, while the three values take a number or an index letter. The last
// value, the step, is the one with a default, 1.
constexpr E G_BEG_LOOP[] = {{0, 0, 4, 2, 16, 1},  {4, 5, 4, 3, 17, 1},   {8, 12, 4, 3, 17, 1},
                            {12, 22, 4, 3, 17, 3}, {16, 0, 48, 53, 25, 0}, END};
constexpr E G_BEG_READ_OLD[] = {{0, 0, 3, 3, 2, 3},    {3, 4, 8, 8, 14, 1},    {11, 19, 1, 1, 24, 3},
                                {12, 42, 23, 22, 3, 0}, {35, 0, 29, 30, 25, 0}, END};
constexpr E G_CALC[] = {{0, 0, 4, 2, 16, 1}, {4, 5, 59, 59, 1, 1}, {63, 0, 1, 3, 25, 0}, END};
constexpr E G_CALL[] = {{0, 27, 4, 3, 4, 0},   {4, 0, 3, 3, 2, 2},    {7, 4, 23, 22, 3, 0},  {30, 41, 1, 1, 11, 11},
                        {31, 49, 1, 1, 11, 11}, {32, 57, 1, 1, 8, 3}, {33, 0, 31, 33, 25, 0}, END};
constexpr E G_CLOSE[] = {{0, 0, 3, 3, 2, 3}, {3, 4, 8, 8, 14, 1}, {11, 29, 1, 1, 11, 7}, {12, 0, 52, 52, 25, 0}, END};
constexpr E G_CNV_BIN[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},    {7, 4, 23, 22, 3, 1},
                           {30, 61, 4, 3, 4, 0}, {34, 34, 3, 3, 2, 2},  {37, 38, 23, 22, 3, 1},
                           {60, 0, 4, 8, 25, 0}, END};
constexpr E G_CNV[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},   {7, 4, 23, 22, 3, 1}, {30, 61, 4, 3, 4, 0},
                       {34, 34, 3, 3, 2, 3}, {37, 38, 23, 22, 3, 1}, {60, 0, 4, 8, 25, 0}, END};
constexpr E G_COMPUTE[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},    {7, 4, 23, 22, 3, 1},
                           {30, 61, 4, 3, 4, 0}, {34, 34, 3, 3, 2, 2},  {37, 38, 23, 22, 3, 1},
                           {60, 31, 1, 1, 10, 1}, {61, 0, 3, 7, 25, 0}, END};
constexpr E G_COPY[] = {{0, 0, 3, 3, 2, 3}, {3, 4, 30, 30, 6, 1}, {33, 0, 31, 31, 25, 0}, END};
constexpr E G_GOSUB[] = {{0, 0, 3, 3, 2, 0}, {3, 4, 30, 30, 6, 1}, {33, 0, 31, 31, 25, 0}, END};
constexpr E G_CREATE[] = {{0, 0, 3, 3, 2, 3},   {3, 4, 8, 8, 14, 1},  {11, 21, 1, 1, 11, 7},
                          {12, 29, 1, 1, 8, 3}, {13, 37, 1, 7, 26, 3}, {14, 0, 50, 50, 25, 0}, END};
constexpr E G_OPEN[] = {{0, 0, 3, 3, 2, 3},   {3, 4, 8, 8, 14, 1},  {11, 21, 1, 1, 11, 7},
                        {12, 29, 1, 1, 8, 3}, {13, 38, 1, 1, 11, 3}, {14, 0, 50, 51, 25, 0}, END};
constexpr E G_DATE[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},   {7, 4, 23, 22, 3, 1},  {30, 61, 4, 3, 4, 0},
                        {34, 34, 3, 3, 2, 2}, {37, 38, 23, 22, 3, 1}, {60, 31, 1, 1, 18, 1}, {62, 0, 2, 7, 25, 0},
                        END};
constexpr E G_DELETE[] = {{0, 0, 3, 3, 2, 3}, {3, 4, 8, 8, 14, 1}, {11, 0, 53, 53, 25, 0}, END};
constexpr E G_END_LOOP[] = {{0, 0, 4, 2, 16, 1}, {4, 0, 60, 62, 25, 0}, END};
// Shared by GOTO and LABEL, so a label name has the same 30 bytes at the place that defines it and
// at the place that jumps to it.
constexpr E G_GOTO[] = {{0, 0, 30, 30, 1, 1}, {30, 0, 34, 34, 25, 0}, END};
constexpr E G_OVERFLOW[] = {{0, 0, 30, 30, 1, 0}, {30, 0, 34, 34, 25, 0}, END};
constexpr E G_WRITE_OLD[] = {{0, 0, 3, 3, 2, 3}, {3, 4, 8, 8, 14, 1}, {11, 29, 1, 1, 8, 3}, {12, 0, 52, 52, 25, 0}, END};
constexpr E G_LOGOUT[] = {{0, 8, 1, 1, 11, 7}, {1, 0, 63, 63, 25, 0}, END};
constexpr E G_PASS[] = {{0, 27, 4, 3, 4, 0},   {4, 0, 3, 3, 2, 2},    {7, 4, 23, 22, 3, 1},
                        {30, 31, 1, 14, 20, 1}, {31, 55, 1, 1, 11, 11}, {32, 0, 32, 21, 25, 0}, END};
constexpr E G_RECEIVE[] = {{0, 27, 4, 3, 4, 0},   {4, 0, 3, 3, 2, 3},    {7, 4, 23, 22, 3, 1},
                           {30, 31, 1, 14, 20, 1}, {31, 55, 1, 1, 11, 11}, {32, 0, 32, 21, 25, 0}, END};
constexpr E G_PRINT[] = {{0, 27, 4, 3, 4, 0},   {4, 0, 3, 3, 2, 3},    {7, 4, 23, 22, 3, 1},
                         {30, 34, 4, 3, 13, 1}, {34, 43, 4, 3, 13, 1}, {38, 55, 4, 3, 13, 1},
                         {42, 0, 22, 27, 25, 0}, END};
constexpr E G_READ_OLD[] = {{0, 0, 3, 3, 2, 3},   {3, 4, 8, 8, 14, 1},    {11, 19, 1, 1, 24, 3},
                            {12, 29, 1, 1, 8, 3}, {13, 42, 23, 22, 3, 0}, {36, 0, 28, 29, 25, 0}, END};
constexpr E G_STORE[] = {{0, 27, 4, 3, 4, 0},   {4, 0, 3, 3, 2, 3},     {7, 4, 23, 22, 3, 1},
                         {30, 31, 1, 14, 19, 1}, {31, 0, 33, 23, 25, 0}, END};
constexpr E G_RETURN[] = {{0, 27, 4, 3, 4, 0}, {4, 0, 3, 3, 2, 0}, {7, 4, 23, 22, 3, 0}, {30, 0, 34, 36, 25, 0}, END};
constexpr E G_SAVEPNT[] = {{0, 27, 4, 3, 4, 0}, {4, 0, 3, 3, 2, 0}, {7, 4, 23, 22, 3, 1}, {30, 0, 34, 36, 25, 0}, END};
constexpr E G_RUN[] = {{0, 27, 4, 3, 4, 0},   {4, 0, 3, 3, 2, 2},   {7, 4, 23, 22, 3, 0},  {30, 49, 1, 1, 11, 11},
                       {31, 57, 1, 1, 8, 3}, {32, 0, 32, 34, 25, 0}, END};
constexpr E G_SCRATCH[] = {{0, 0, 3, 3, 2, 3},   {3, 4, 8, 8, 14, 1},   {11, 29, 1, 1, 8, 3},
                           {12, 38, 1, 1, 11, 3}, {13, 0, 51, 51, 25, 0}, END};
constexpr E G_SELECT[] = {{0, 0, 3, 3, 2, 3}, {3, 4, 8, 8, 14, 1}, {11, 42, 23, 22, 3, 0}, {34, 0, 30, 31, 25, 0}, END};
constexpr E G_SET[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},   {7, 4, 23, 22, 3, 1}, {30, 61, 4, 3, 4, 0},
                       {34, 34, 3, 3, 2, 2}, {37, 38, 23, 22, 3, 0}, {60, 0, 4, 8, 25, 0}, END};
constexpr E G_SET_DATE[] = {{0, 27, 4, 3, 4, 0}, {4, 0, 3, 3, 2, 3}, {7, 4, 23, 22, 3, 1}, {30, 0, 34, 36, 25, 0}, END};
constexpr E G_SET_DAY[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},    {7, 4, 23, 22, 3, 1},
                           {30, 61, 4, 3, 4, 0}, {34, 34, 3, 3, 2, 2},  {37, 38, 23, 22, 3, 0},
                           {60, 31, 1, 1, 21, 3}, {61, 0, 3, 7, 25, 0}, END};
// The name at column 0 comes first on the line but near the end of the record, at offset 46. Both
// positions are free of each other because each entry carries its own offset and column.
constexpr E G_SET_TEMP[] = {{0, 9, 4, 3, 13, 1},  {4, 17, 4, 3, 13, 1},  {8, 21, 4, 4, 23, 1},
                            {12, 26, 4, 3, 13, 1}, {16, 61, 4, 3, 4, 0},  {20, 34, 3, 3, 2, 2},
                            {23, 38, 23, 22, 3, 0}, {46, 0, 5, 5, 22, 1}, {51, 0, 13, 18, 25, 0}, END};
constexpr E G_TIMEOUT[] = {{0, 0, 30, 30, 1, 0},  {30, 61, 4, 3, 4, 0},  {34, 34, 3, 3, 2, 0},
                           {37, 38, 23, 22, 3, 0}, {60, 0, 4, 6, 25, 0}, END};
constexpr E G_STAMP[] = {{0, 0, 50, 50, 1, 0}, {50, 0, 14, 14, 25, 0}, END};
constexpr E G_VERIFY[] = {{0, 27, 4, 3, 4, 0},   {4, 0, 3, 3, 2, 3},   {7, 4, 23, 22, 3, 1},
                          {30, 36, 1, 14, 20, 1}, {31, 56, 1, 1, 8, 3}, {32, 0, 30, 35, 25, 0}, END};
constexpr E G_GETATTR[] = {{0, 27, 4, 3, 4, 0},  {4, 0, 3, 3, 2, 3},    {7, 4, 23, 22, 3, 1},
                           {30, 34, 3, 3, 2, 2}, {33, 38, 8, 8, 14, 1}, {41, 47, 14, 14, 1, 1},
                           {55, 61, 9, 3, 25, 0}, END};
// The first application belongs to the file and the second to the field, yet the field name and
// occurrence are the first of their kinds. Parsing counts each kind separately, so validate has to
// pair them again for codes 98 and 100.
constexpr E G_PUTATTR[] = {{0, 0, 3, 3, 2, 2},   {3, 4, 8, 8, 14, 1},   {11, 13, 14, 14, 1, 1},
                           {28, 61, 4, 3, 4, 0}, {32, 34, 3, 3, 2, 2},  {35, 38, 23, 22, 3, 0},
                           {56, 0, 7, 0, 25, 0}, END};
constexpr E G_DELATTR[] = {{0, 0, 3, 3, 2, 2}, {3, 4, 8, 8, 14, 1}, {11, 13, 14, 14, 1, 1}, {28, 34, 7, 0, 25, 0}, END};
constexpr E G_MOVEATTR[] = {{0, 0, 3, 3, 2, 2},   {3, 4, 8, 8, 14, 1},    {28, 61, 4, 3, 4, 0},
                            {32, 34, 3, 3, 2, 2}, {35, 38, 23, 22, 3, 0}, {56, 0, 7, 0, 25, 0}, END};
constexpr E G_ATTRS[] = {{0, 0, 3, 3, 2, 2}, {3, 4, 8, 8, 14, 1}, {11, 34, 3, 3, 2, 2}, {14, 38, 8, 8, 14, 1}, END};
// The first entry is hidden: both directions skip it, and after a parse its four bytes hold the
// blanks laid over the whole operand area. Its length is not zero, so it does not end the group.
constexpr E G_READ[] = {{0, H, 4, 65535, 4, 0}, {4, 0, 3, 3, 2, 3},   {7, 4, 22, 22, 27, 1},
                        {29, 32, 1, 1, 24, 3},  {30, 37, 1, 1, 8, 3}, {31, 42, 22, 22, 3, 0},
                        {54, 0, 10, 0, 25, 0},  END};
constexpr E G_BEG_READ[] = {{0, H, 4, 65535, 4, 0}, {4, 0, 3, 3, 2, 3},     {7, 4, 22, 22, 27, 1},
                            {29, 32, 1, 1, 24, 3},  {30, 42, 22, 22, 3, 0}, {53, 0, 11, 0, 25, 0}, END};
constexpr E G_END_READ[] = {{0, H, 4, 65535, 4, 0}, {4, 0, 3, 3, 2, 3}, {7, 4, 22, 22, 27, 1}, {29, 0, 35, 0, 25, 0},
                            END};
constexpr E G_WRITE[] = {{0, H, 4, 65535, 4, 0}, {4, 0, 3, 3, 2, 3},    {7, 4, 22, 22, 27, 1},
                         {29, 32, 1, 1, 8, 3},   {30, 0, 34, 52, 25, 0}, END};

// The position in the table is the statement code stored in records, so rows cannot be moved or
// inserted in the middle, and builtin_keywords must keep the same order.
struct code_row {
    const stmt_opnd* layout;
    const tmpl_row* tmpl;
};

// One row per statement code, 0 to 116.
constexpr code_row codes[SC_CODES] = {
    /*   0 *        */ {G_TEXT, nullptr},
    /*   1 **       */ {G_TEXT, nullptr},
    /*   2 ACTION   */ {G_PROC, &T_MENU},
    /*   3 AND      */ {G_IF, nullptr},
    /*   4 APPEND   */ {G_APPEND, nullptr},
    /*   5 AT FIELD */ {G_ATTR, &T_AT_FIELD},
    /*   6 BEG AT   */ {G_BEG_AT, nullptr},
    /*   7 BEG LOOP */ {G_BEG_LOOP, &T_BEG_LOOP},
    /*   8 beg read */ {G_BEG_READ_OLD, &T_BEG_READ_OLD},
    /*   9 BLANK    */ {G_ATTR, &T_AT_FIELD},
    /*  10 BLINK    */ {G_ATTR, &T_AT_FIELD},
    /*  11 BRIGHT   */ {G_ATTR, &T_AT_FIELD},
    /*  12 CALC     */ {G_CALC, &T_CALC},
    /*  13 CALL     */ {G_CALL, &T_CALL},
    /*  14 CANCEL   */ {G_TEXT, nullptr},
    /*  15 CLOSE    */ {G_CLOSE, &T_CLOSE},
    /*  16 CNV BIN  */ {G_CNV_BIN, &T_EQUALS},
    /*  17 CNV FLT  */ {G_CNV, nullptr},
    /*  18 CNV TEXT */ {G_CNV, &T_EQUALS},
    /*  19 CNV ZONE */ {G_CNV, nullptr},
    /*  20 COMPUTE  */ {G_COMPUTE, nullptr},
    /*  21 COPY     */ {G_COPY, nullptr},
    /*  22 CREATE   */ {G_CREATE, &T_CREATE},
    /*  23 DATE ADD */ {G_DATE, nullptr},
    /*  24 DATE BTW */ {G_DATE, nullptr},
    /*  25 DEFINE   */ {G_DEFINE, &T_AT_FIELD},
    /*  26 DELETE   */ {G_DELETE, nullptr},
    /*  27 DIM      */ {G_ATTR, &T_AT_FIELD},
    /*  28 DISPLAY  */ {G_ATTR, &T_AT_FIELD},
    /*  29 END      */ {G_REST, nullptr},
    /*  30 END AT   */ {G_BEG_AT, nullptr},
    /*  31 END LOOP */ {G_END_LOOP, nullptr},
    /*  32 END PROC */ {G_REST, nullptr},
    /*  33 end read */ {G_DELETE, nullptr},
    /*  34 ERROR    */ {G_TEXT, nullptr},
    /*  35 EXIT     */ {G_REST, nullptr},
    /*  36 GOSUB    */ {G_GOSUB, nullptr},
    /*  37 GOTO     */ {G_GOTO, nullptr},
    /*  38 IF       */ {G_IF, nullptr},
    /*  39 IF EXIST */ {G_WRITE_OLD, &T_WRITE_OLD},
    /*  40 INPUT    */ {G_PROC, &T_MENU},
    /*  41 INVERSE  */ {G_ATTR, &T_AT_FIELD},
    /*  42 LABEL    */ {G_GOTO, nullptr},
    /*  43 LOGOUT   */ {G_LOGOUT, &T_LOGOUT},
    /*  44 MENU     */ {G_PROC, &T_MENU},
    /*  45 MESSAGE  */ {G_TEXT, nullptr},
    /*  46 NO INPUT */ {G_ATTR, &T_AT_FIELD},
    /*  47 NO TRACE */ {G_TEXT, nullptr},
    /*  48 NO ULINE */ {G_ATTR, &T_AT_FIELD},
    /*  49 NORMAL   */ {G_ATTR, &T_AT_FIELD},
    /*  50 OK INPUT */ {G_ATTR, &T_AT_FIELD},
    /*  51 OPEN     */ {G_OPEN, &T_OPEN},
    /*  52 OR       */ {G_IF, nullptr},
    /*  53 OUTPUT   */ {G_PROC, &T_MENU},
    /*  54 OVERFLOW */ {G_OVERFLOW, nullptr},
    /*  55 PASS     */ {G_PASS, &T_PASS},
    /*  56 POSITION */ {G_ATTR, &T_AT_FIELD},
    /*  57 PRINT    */ {G_PRINT, &T_PRINT},
    /*  58 QUERY    */ {G_PROC, &T_MENU},
    /*  59 read     */ {G_READ_OLD, &T_READ_OLD},
    /*  60 readnext */ {G_READ_OLD, &T_BEG_READ_OLD},
    /*  61 RECEIVE  */ {G_RECEIVE, &T_RECEIVE},
    /*  62 RESTORE  */ {G_STORE, nullptr},
    /*  63 RETURN   */ {G_RETURN, nullptr},
    /*  64 rewrite  */ {G_WRITE_OLD, &T_WRITE_OLD},
    /*  65 RUN      */ {G_RUN, &T_RUN},
    /*  66 SCAN     */ {G_CNV, &T_EQUALS},
    /*  67 SCRATCH  */ {G_SCRATCH, &T_SCRATCH},
    /*  68 SELECT   */ {G_SELECT, &T_SELECT},
    /*  69 SET      */ {G_SET, &T_EQUALS},
    /*  70 SET DATE */ {G_SET_DATE, nullptr},
    /*  71 SET DAY  */ {G_SET_DAY, nullptr},
    /*  72 SET MNTH */ {G_SET_DAY, nullptr},
    /*  73 SET TEMP */ {G_SET_TEMP, &T_SET_TEMP},
    /*  74 SET TOT  */ {G_CNV_BIN, &T_EQUALS},
    /*  75 STORE    */ {G_STORE, nullptr},
    /*  76 SUBR     */ {G_PROC, &T_MENU},
    /*  77 TIMEOUT  */ {G_TIMEOUT, nullptr},
    /*  78 TOTAL    */ {G_COMPUTE, nullptr},
    /*  79 VERSION  */ {G_TEXT, nullptr},
    /*  80 TRAP     */ {G_REST, nullptr},
    /*  81 ULINE    */ {G_ATTR, &T_AT_FIELD},
    /*  82 UNDEFINE */ {G_DEFINE, &T_AT_FIELD},
    /*  83 WARNING  */ {G_TEXT, nullptr},
    /*  84 write    */ {G_WRITE_OLD, &T_WRITE_OLD},
    /*  85 FREE ALL */ {G_REST, nullptr},
    /*  86 DEBUG    */ {G_STAMP, nullptr},
    /*  87 UPDATE   */ {G_PROC, &T_MENU},
    /*  88 JOB      */ {G_PROC, &T_MENU},
    /*  89 INQUIRY  */ {G_PROC, &T_MENU},
    /*  90 STATUS   */ {G_PROC, &T_MENU},
    /*  91 DISP     */ {G_PROC, &T_MENU},
    /*  92 FONT     */ {G_ATTR, &T_AT_FIELD},
    /*  93 COLOR    */ {G_ATTR, &T_AT_FIELD},
    /*  94 PICTURE  */ {G_ATTR, &T_AT_FIELD},
    /*  95 BROWSE   */ {G_ATTR, &T_AT_FIELD},
    /*  96 VERIFY   */ {G_VERIFY, &T_VERIFY},
    /*  97 GETATTR  */ {G_GETATTR, &T_EQUALS},
    /*  98 PUTATTR  */ {G_PUTATTR, &T_EQUALS},
    /*  99 DELATTR  */ {G_DELATTR, nullptr},
    /* 100 MOVEATTR */ {G_MOVEATTR, nullptr},
    /* 101 GETATTRS */ {G_ATTRS, &T_EQUALS},
    /* 102 PUTATTRS */ {G_ATTRS, &T_EQUALS},
    /* 103 DELATTRS */ {G_ATTRS, nullptr},
    /* 104 REFRESH  */ {G_TEXT, nullptr},
    /* 105 ENABLE   */ {G_ATTR, &T_AT_FIELD},
    /* 106 DISABLE  */ {G_ATTR, &T_AT_FIELD},
    /* 107 COMMIT   */ {G_REST, nullptr},
    /* 108 ROLLBACK */ {G_RETURN, nullptr},
    /* 109 SAVEPNT  */ {G_SAVEPNT, nullptr},
    /* 110 READ     */ {G_READ, &T_READ},
    /* 111 READNEXT */ {G_READ, &T_READ},
    /* 112 BEG READ */ {G_BEG_READ, &T_BEG_READ},
    /* 113 END READ */ {G_END_READ, nullptr},
    /* 114 WRITE    */ {G_WRITE, &T_WRITE},
    /* 115 REWRITE  */ {G_WRITE, &T_WRITE},
    /* 116 USE CC   */ {G_DELETE, nullptr},
};

// Every entry must lie in the operand area and every shown one on the line.
constexpr bool layouts_fit() {
    // Runs at compile time over the whole table. It visits the groups through the code rows, so a
    // group that no row names would go unchecked.
    for (const code_row& r : codes)
        for (const stmt_opnd* e = r.layout; e->len != 0; ++e) {
            // The limit may be met exactly: the last entry of G_IF has offset 61 and length 3 and
            // ends at 64.
            if (e->off + e->len > dstmt::opnd.len)
                return false;
            // Hidden and remainder entries are left out because they put nothing on the line; a
            // hidden entry's shown length is 65535 and would fail the sum. For the occurrence at
            // column 61 the sum is 15 + 61 + 3 = 79.
            if (e->col != SE_HIDDEN && e->kind != SK_REST && SE_LINE_OPND + e->col + e->shown > SE_LINE_LEN)
                return false;
        }
    return true;
}
// Stops the build on a bad row. The copies in show, parse and se_degen_stmt rely on this and do
// not test the bounds again.
static_assert(layouts_fit());

// The tables in the user's language.
struct words {
    // The language the tables were loaded in. It stays zero when they were loaded without a common
    // area, so the first call that finds one sees a difference and loads again.
    char lang[3] = {0, 0, 0};
    bool loaded = false;
    // Blank-padded and without a terminator: the parser compares all eight characters, so code
    // must not treat an entry as a C string.
    char keyword[SC_CODES][8];
    char area[8][AREA_W];
    char from[4], into[4];
    char invoc[3][INVOC_W];
    // Empty for a code without a template, which is what se_gen_stmt tests.
    std::string tmpl[SC_CODES];
};
// One shared set, rewritten in place on a language change. A reference from tables() stays good
// after that but then shows the new language.
words w;

// Cuts the text to n characters or pads it with blanks, and adds no terminator. "IF" in a field of
// 8 becomes the two letters and six blanks.
void fill(char* d, std::size_t n, std::string_view s) {
    std::size_t k = s.size() < n ? s.size() : n;
    std::memcpy(d, s.data(), k);
    std::memset(d + k, ' ', n - k);
}

// The text of a message in the user's language, or the built-in one.
std::string msg_or(uint32_t msg, const char* builtin) {
    // Two ways lead to the built-in text: message number 0, which skips the lookup, and a lookup
    // that returns null. The tables are therefore usable without message texts.
    if (msg != 0) {
        char buf[256];
        if (la_get_text(buf, sizeof buf, msg) != nullptr)
            return buf;
    }
    return builtin;
}

// Fills the whole set again, so a word without a message in the new language falls back to the
// built-in one and not to the previous language.
void load_words() {
    for (uint16_t c = 0; c < SC_CODES; ++c) {
        // Code 38, IF, asks for message 105000 + 380 = 105380 and falls back to the word at index
        // 38.
        fill(w.keyword[c], 8, msg_or(MSG_KEYWORD + 10u * c, builtin_keywords[c]));
        const tmpl_row* t = codes[c].tmpl;
        w.tmpl[c] = t != nullptr ? msg_or(t->msg, t->text) : std::string();
    }
    for (int a = 1; a < 8; ++a)
        fill(w.area[a], AREA_W, msg_or(MSG_AREA[a], builtin_area[a]));
    std::memset(w.area[0], ' ', AREA_W);
    fill(w.from, 4, msg_or(MSG_FROM, "FROM"));
    fill(w.into, 4, msg_or(MSG_INTO, "INTO"));
    for (int i = 0; i < 3; ++i)
        fill(w.invoc[i], INVOC_W, msg_or(MSG_INVOC[i], builtin_invoc[i]));
    // The language is noted after the texts are read. Without a common area it is left as it was,
    // and tables() then keeps using the loaded set.
    if (com != nullptr)
        std::memcpy(w.lang, com->lang, 3);
    w.loaded = true;
}

// Show and parse both get their words here, which makes loading lazy: the first use loads, and
// later calls cost one comparison of three characters until the language changes.
const words& tables() {
    if (!w.loaded || (com != nullptr && std::memcmp(w.lang, com->lang, 3) != 0))
        load_words();
    return w;
}

// The relational operators: seven pairs of the common area's label text,
// then the fixed "EX".
std::string_view rel_op(int v) {
    // Value v selects the pair at 2 * (v - 1): 1 is EQ, 3 starts at 4 and is GT, 7 starts at 12
    // and is IN. The stored operator is this number, so a replacement text in the common area must
    // keep the order of the pairs.
    static const char builtin[] = "EQGEGTLELTNEIN";
    if (v >= 1 && v <= 7) {
        const char* t = builtin;
        if (com != nullptr && com->rel_ops[0] != '\0')
            t = com->rel_ops;
        // The view points into the table or the common area and is not terminated, so callers use
        // it with its length of 2.
        return std::string_view(t + 2 * (v - 1), 2);
    }
    if (v == 8)
        return "EX";
    // An empty view has a null data pointer. The copy helper in show tests for that, so an
    // operator outside 1 to 8 shows as blanks.
    return {};
}

// Space is the one character that counts as blank; a zero byte does not. For n = 0 the answer is
// true, which the one-character operands in parse rely on.
bool blank(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

// These kinds share one stored form of four bytes: a signed number or two index letters, then a
// 16-bit form code that tells which.
bool is_occ_kind(uint16_t k) {
    return k == SK_OCC || k == SK_APPEAR || k == SK_COUNT || k == SK_LOOP_INDEX || k == SK_LOOP_VALUE;
}

// ---------------------------------------------------------------------------
// Record to line.
// ---------------------------------------------------------------------------

// Stores the add-mode default of an entry, when its flags ask for one.
void put_default(const se_ctx* c, const stmt_opnd& e, uint8_t* op) {
    // Writes into the record itself, not just the line: showing a statement in add mode changes
    // it, and whatever stood in a defaulted operand is replaced.
    uint8_t* p = op + e.off;
    if ((e.flags & SF_DEFAULT) != 0) {
        switch (e.kind) {
        case SK_AP: std::memcpy(p, c->design_ap, 3); break;
        case SK_OCC:
        case SK_APPEAR:
        case SK_COUNT:
        case SK_LOOP_INDEX:
        case SK_LOOP_VALUE:
            // The number 1 with the number form, shown as "001".
            put_i16(p, 0, 1);
            put_u16(p, 2, OCC_NUMBER);
            break;
        case SK_INVOC: p[0] = 2; break;
        case SK_FAIL:
        case SK_HOLD: p[0] = 0; break;
        // A blank is the stored form of no cache choice, and show writes it as NONE.
        case SK_CACHE: p[0] = ' '; break;
        default: break;
        }
    }
    // Y and N have flags of their own, so a yes/no entry with just the general default flag, such
    // as the cache question of OPEN, keeps its byte. The stored form is the character '1' or '0'.
    if (e.kind == SK_YESNO) {
        if ((e.flags & SF_DEFAULT_Y) != 0)
            p[0] = '1';
        else if ((e.flags & SF_DEFAULT_N) != 0)
            p[0] = '0';
    }
    // A digit is stored as the number 1, not the character, because show adds '0' to it and parse
    // takes it off again.
    if (e.kind == SK_DIGIT && (e.flags & SF_DEFAULT_1) != 0)
        p[0] = 1;
}

// Writes exactly three characters, so the caller's buffer must hold three. A form that is neither
// number nor index leaves them blank.
void show_occ(const uint8_t* p, char* out) {
    int16_t v = get_i16(p, 0);
    uint16_t form = get_u16(p, 2);
    std::memset(out, ' ', 3);
    if (form == OCC_NUMBER) {
        // Zero-filled to three places: 7 becomes "007", and -5 becomes "-05" in the next branch.
        if (v >= 0 && v <= 999) {
            out[0] = static_cast<char>('0' + v / 100);
            out[1] = static_cast<char>('0' + v / 10 % 10);
            out[2] = static_cast<char>('0' + v % 10);
        } else if (v < 0 && v >= -99) {
            out[0] = '-';
            out[1] = static_cast<char>('0' + (-v) / 10);
            out[2] = static_cast<char>('0' + (-v) % 10);
        } else {
            std::memset(out, '?', 3);
        }
    } else if (form == OCC_INDEX) {
        // In the index form the first two bytes are letters, not a number, so they are copied as
        // they are; the third character stays blank.
        out[0] = static_cast<char>(p[0]);
        out[1] = static_cast<char>(p[1]);
    }
}

// Writes one operand's text at its place on the line.
void show(const words& t, const stmt_opnd& e, const uint8_t* p, char* at) {
    // Never writes past the shown width. The caller has blanked the target, so a shorter source
    // leaves blanks behind it.
    auto copy = [&](const void* s, std::size_t n) {
        if (s != nullptr && n != 0)
            std::memcpy(at, s, n < e.shown ? n : e.shown);
    };
    // The byte is a number, not a character. One above 9, such as a blank with its value 32, shows
    // as a blank.
    auto digit = [&](uint8_t v) { at[0] = v <= 9 ? static_cast<char>('0' + v) : ' '; };
    switch (e.kind) {
    case SK_TEXT:
    case SK_PROC:
    case SK_FILE:
    case SK_TEMP_AREA:
    case SK_FILE_ELEM:
    case SK_ARITH:
    case SK_DATE_PART:
    case SK_NAME_FORM: copy(p, e.len); break;
    // A field entry stores 23 bytes but shows 22; the last byte stays off the line.
    case SK_FIELD: copy(p, 22); break;
    case SK_AP:
        // The runtime's own application id appears on the line as "---", and parse turns it back.
        if (std::memcmp(p, "0LA", 3) == 0)
            std::memcpy(at, "---", 3);
        else
            copy(p, 3);
        break;
    case SK_OCC:
    case SK_APPEAR:
    case SK_COUNT:
    case SK_LOOP_INDEX:
    case SK_LOOP_VALUE: {
        char o[3];
        show_occ(p, o);
        copy(o, 3);
        break;
    }
    case SK_INVOC:
        // The byte is the index into the words. A value outside them, such as a blank left by an
        // absent operand, must not reach the table and shows nothing.
        if (p[0] <= 2)
            copy(t.invoc[p[0]], INVOC_W);
        break;
    case SK_FAIL:
    case SK_HOLD:
    case SK_DIGIT: digit(p[0]); break;
    case SK_RELOP: {
        std::string_view r = rel_op(p[0]);
        copy(r.data(), r.size());
        break;
    }
    // Anything but the character '1' shows as N, a blank byte too, so an unanswered question reads
    // as no once the line is written.
    case SK_YESNO: at[0] = p[0] == '1' ? 'Y' : 'N'; break;
    case SK_RANGE:
        // The same numbers as the relational operators IN and EX in rel_op, but the words here are
        // fixed.
        if (p[0] == 7 || p[0] == 8)
            copy(p[0] == 7 ? "IN" : "EX", 2);
        break;
    case SK_STORE_AREA:
    case SK_PASS_AREA:
        if (p[0] >= 1 && p[0] <= 7)
            copy(t.area[p[0]], AREA_W);
        break;
    case SK_DIRECTION:
        // The record holds the English word, which is swapped for the user's. Other bytes are
        // shown as stored, so nothing in a damaged operand is hidden.
        if (std::memcmp(p, "FROM", 4) == 0)
            copy(t.from, 4);
        else if (std::memcmp(p, "INTO", 4) == 0)
            copy(t.into, 4);
        else
            copy(p, 4);
        break;
    // The values 1 to 3 select their word; a blank or another byte shows as NONE. The words are
    // fixed ones, the same that parse looks for.
    case SK_CACHE: {
        static const char* const words7[] = {"NONE   ", "LOAD   ", "AUTO   ", "NOLOAD "};
        copy(words7[p[0] >= 1 && p[0] <= 3 ? p[0] : 0], 7);
        break;
    }
    case SK_REST: break;
    default: os_report("SE3", __LINE__, "%s", "se_gen_stmt() - unexpected case switch"); break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The tables.
// ---------------------------------------------------------------------------

const stmt_opnd* stmt_layout(uint16_t code) { return code < SC_CODES ? codes[code].layout : nullptr; }

// Built once, on the first call, from the built-in keywords. The names do not follow the user's
// language, unlike the keywords on the line.
const char* se_opc_name(uint16_t code) {
    static char names[SC_CODES][8];
    static bool made = false;
    if (!made) {
        for (uint16_t c = 0; c < SC_CODES; ++c)
            fill(names[c], 8, builtin_keywords[c]);
        made = true;
    }
    return code < SC_CODES ? names[code] : nullptr;
}

const char* se_ref_name(const char* ref) { return ref != nullptr ? ref + 3 : nullptr; }

void se_load_words() { tables(); }

// Lays the line down in layers, and the order matters: blanks, T/F columns, keyword, template,
// then the operands, which overwrite the template where they meet. The record is not read-only
// here: an unknown code is replaced and add mode stores defaults.
int se_gen_stmt(se_ctx* c, uint8_t* rec, int /*line_no*/, int raw) {
    const words& t = tables();
    char* line = c->line;
    // Blanks the full width, so the buffer must hold that many characters. No terminator is added.
    std::memset(line, ' ', c->width);
    uint16_t code = get_u16(rec, dstmt::code);
    bool replaced = false;
    // An unknown code is turned into a label in the record as well. The T/F columns and the
    // keyword are then left out, and the operand area is read by the layout of LABEL.
    if (code >= SC_CODES) {
        code = SC_LABEL;
        put_u16(rec, dstmt::code, code);
        replaced = true;
    }
    // Cuts at the caller's width, so a short or narrow line loses its right-hand end and nothing
    // is written past the buffer.
    auto put = [&](std::size_t pos, const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && pos + i < c->width; ++i)
            line[pos + i] = s[i];
    };
    if (!replaced)
        put(0, reinterpret_cast<const char*>(rec + dstmt::tf.off), dstmt::tf.len);
    if (!raw && !replaced) {
        // In an output procedure BRIGHT and DIM go by the names BOLD and NO BOLD. se_degen_stmt
        // accepts these two words under the same condition, so a shown line reads back to the same
        // code.
        const char* kw = t.keyword[code];
        if (c->output_proc && code == SC_BRIGHT)
            kw = "BOLD    ";
        else if (c->output_proc && code == SC_DIM)
            kw = "NO BOLD ";
        put(6, kw, 8);
    }
    if (!raw && !t.tmpl[code].empty())
        put(SE_LINE_OPND, t.tmpl[code].data(), t.tmpl[code].size());
    uint8_t* op = rec + dstmt::opnd.off;
    for (const stmt_opnd* e = codes[code].layout; e->len != 0; ++e) {
        // Tested before the defaults, so a hidden operand is left alone in add mode too.
        if (e->col == SE_HIDDEN)
            continue;
        // Comes before the text is made, so that the line shows the default just stored.
        if (c->add_mode)
            put_default(c, *e, op);
        if (e->kind == SK_REST || e->shown == 0)
            continue;
        // Starts blank for each operand, and the full shown width is written below. An empty
        // operand thus clears the template under it, and a short value leaves no characters of the
        // template behind.
        char text[SE_LINE_LEN];
        std::memset(text, ' ', sizeof text);
        show(t, *e, op + e->off, text);
        put(SE_LINE_OPND + e->col, text, e->shown);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Line to record.
// ---------------------------------------------------------------------------

namespace {

// Absent and invalid are kept apart because a blank operand is an error just where the entry is
// required, while an unreadable one is an error wherever it stands.
enum : int { ST_INVALID = 0, ST_VALID = 1, ST_ABSENT = 2 };

// Parses an occurrence of three characters; the status.
int parse_occ(uint16_t kind, const char* s, std::size_t n, uint8_t* p) {
    // Three places are enough: occurrence entries on the line show at most three characters, and a
    // character is kept at most once.
    char kept[3];
    int nk = 0, minus = 0, digits = 0, letters = 0;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char ch = s[i];
        // Blanks are skipped wherever they stand, so "5  ", "  5" and " 5 " give the same value,
        // and "1 2" reads as 12.
        if (ch == ' ')
            continue;
        if (ch == '-') {
            // A minus is accepted once and just as the first character that is not blank: "-5"
            // passes, "5-" and "--5" do not.
            if (minus != 0 || nk != 0)
                return ST_INVALID;
            minus = 1;
            kept[nk++] = ch;
            continue;
        }
        if (ch >= '0' && ch <= '9') {
            ++digits;
            value = value * 10 + (ch - '0');
            kept[nk++] = ch;
            continue;
        }
        if (ch >= 'A' && ch <= 'Z') {
            // A letter only first or second, and as the second only "I".
            if (nk >= 2 || (nk == 1 && ch != 'I'))
                return ST_INVALID;
            ++letters;
            kept[nk++] = ch;
            continue;
        }
        return ST_INVALID;
    }
    // A blank operand gets the value 0 and the form "none" stored, not blanks, because other code
    // reads the form bytes as a number.
    if (nk == 0) {
        put_i16(p, 0, 0);
        put_u16(p, 2, OCC_NONE);
        return ST_ABSENT;
    }
    // Refuses mixtures that the tests on single characters let through. "1I" passes the rule for a
    // second letter and is stopped here, as are "I5" and "-I".
    if (letters != 0 && (digits != 0 || minus != 0))
        return ST_INVALID;
    // A count or a loop index cannot be negative; the other kinds accept a minus.
    if (minus != 0 && (kind == SK_COUNT || kind == SK_LOOP_INDEX))
        return ST_INVALID;
    // A loop index must be a letter, so that digits are refused for it.
    if (digits != 0 && kind == SK_LOOP_INDEX)
        return ST_INVALID;
    if (letters != 0) {
        p[0] = static_cast<uint8_t>(kept[0]);
        // A single letter is padded with a blank: "X" is stored as 'X' and ' ', and show_occ
        // writes both characters back.
        p[1] = static_cast<uint8_t>(letters == 2 ? kept[1] : ' ');
        put_u16(p, 2, OCC_INDEX);
        return ST_VALID;
    }
    if (digits == 0)
        return ST_INVALID;  // a minus alone
    // At most three digits were read, so the value lies between -99 and 999 and fits 16 bits.
    put_i16(p, 0, static_cast<int16_t>(minus != 0 ? -value : value));
    put_u16(p, 2, OCC_NUMBER);
    return ST_VALID;
}

// Reads one operand's text into its stored form; the status.
int parse(const words& t, const stmt_opnd& e, const char* s, uint8_t* p) {
    const std::size_t n = e.shown;
    // Must come before the blank test: a blank occurrence has to be stored as "none", while a
    // blank operand of another kind keeps the blanks the caller laid down.
    if (is_occ_kind(e.kind))
        return parse_occ(e.kind, s, n, p);
    if (e.kind == SK_REST)
        return ST_VALID;
    if (blank(s, n)) {
        // The stored bytes stay blank.
        return ST_ABSENT;
    }
    auto store_text = [&](std::size_t room) {
        std::size_t k = n < room ? n : room;
        std::memcpy(p, s, k);
        return ST_VALID;
    };
    // Compares the beginning of the text alone; what follows the word is not looked at.
    auto is = [&](std::string_view word) { return n >= word.size() && std::memcmp(s, word.data(), word.size()) == 0; };
    switch (e.kind) {
    case SK_TEXT:
    case SK_PROC:
    case SK_FILE:
    case SK_TEMP_AREA:
    case SK_FILE_ELEM: return store_text(e.len);
    // Stores 22 of the 23 bytes. The last one keeps the blank that the caller wrote before the
    // call.
    case SK_FIELD: return store_text(22);
    case SK_AP:
        if (std::memcmp(s, "---", 3) == 0)
            std::memcpy(p, "0LA", 3);
        else
            std::memcpy(p, s, 3);
        return ST_VALID;
    case SK_INVOC:
        // The ten characters must equal the padded word, trailing blanks included, so an
        // abbreviation is refused.
        for (uint8_t i = 0; i < 3; ++i)
            if (n >= INVOC_W && std::memcmp(s, t.invoc[i], INVOC_W) == 0) {
                p[0] = i;
                return ST_VALID;
            }
        return ST_INVALID;
    case SK_FAIL:
    case SK_HOLD:
    case SK_DIGIT: {
        // The highest digit depends on the kind: 3 for FAIL, 2 for HOLD and 9 for a plain digit.
        // What is stored is the number, so '2' becomes the byte 2.
        char top = e.kind == SK_FAIL ? '3' : e.kind == SK_HOLD ? '2' : '9';
        if (s[0] < '0' || s[0] > top || !blank(s + 1, n - 1))
            return ST_INVALID;
        p[0] = static_cast<uint8_t>(s[0] - '0');
        return ST_VALID;
    }
    case SK_RELOP:
        // Tries the operator numbers in order, and the first whose text matches is stored. Going
        // through rel_op keeps reading and showing on one list.
        for (int v = 1; v <= 8; ++v) {
            std::string_view r = rel_op(v);
            if (n >= 2 && std::memcmp(s, r.data(), 2) == 0) {
                p[0] = static_cast<uint8_t>(v);
                return ST_VALID;
            }
        }
        return ST_INVALID;
    case SK_ARITH:
        // strchr also finds the terminator of its list, so a zero byte on the line would count as
        // an operator without the second test.
        if (std::strchr("+-*/PM", s[0]) == nullptr || s[0] == '\0')
            return ST_INVALID;
        p[0] = static_cast<uint8_t>(s[0]);
        return ST_VALID;
    case SK_YESNO:
        if (s[0] == 'Y' || s[0] == 'y')
            p[0] = '1';
        else if (s[0] == 'N' || s[0] == 'n')
            p[0] = '0';
        else
            return ST_INVALID;
        return ST_VALID;
    case SK_RANGE:
        // Stored as 7 and 8, the numbers that IN and EX have among the relational operators.
        if (is("IN"))
            p[0] = 7;
        else if (is("EX"))
            p[0] = 8;
        else
            return ST_INVALID;
        return ST_VALID;
    case SK_DATE_PART:
        // Stored as the character '1' to '8', unlike the digit kinds, because show copies this
        // byte to the line as it is.
        if (s[0] < '1' || s[0] > '8')
            return ST_INVALID;
        p[0] = static_cast<uint8_t>(s[0]);
        return ST_VALID;
    case SK_STORE_AREA:
    case SK_PASS_AREA: {
        // The area numbers that may be typed, in the order they are tried. STORE and RESTORE
        // accept four of them; PASS, RECEIVE and VERIFY read by the longer list.
        static const uint8_t store_order[] = {1, 3, 7, 6};
        static const uint8_t pass_order[] = {2, 4, 5, 1, 3, 7, 6};
        const uint8_t* order = e.kind == SK_STORE_AREA ? store_order : pass_order;
        std::size_t count = e.kind == SK_STORE_AREA ? 4 : 7;
        for (std::size_t i = 0; i < count; ++i) {
            const char* word = t.area[order[i]];
            // The word is compared without its padding, and the first word that the text begins
            // with wins. A translated word that is the beginning of another must therefore come
            // after it. An empty word is skipped, since it would match everything.
            std::size_t wl = text_len(word, AREA_W);
            if (wl != 0 && n >= wl && std::memcmp(s, word, wl) == 0) {
                p[0] = order[i];
                return ST_VALID;
            }
        }
        return ST_INVALID;
    }
    case SK_NAME_FORM:
        if (s[0] != 'L' && s[0] != 'S')
            return ST_INVALID;
        p[0] = static_cast<uint8_t>(s[0]);
        return ST_VALID;
    case SK_DIRECTION:
        // The user's word is turned into the English one for the record, so a record stored in one
        // language shows correctly in another.
        if (n >= 4 && std::memcmp(s, t.from, 4) == 0)
            std::memcpy(p, "FROM", 4);
        else if (n >= 4 && std::memcmp(s, t.into, 4) == 0)
            std::memcpy(p, "INTO", 4);
        else
            return ST_INVALID;
        return ST_VALID;
    case SK_CACHE:
        // Any other word leaves the blank and is no error.
        if (is("LOAD"))
            p[0] = 1;
        else if (is("AUTO"))
            p[0] = 2;
        else if (is("NOLOAD") || is("NO LOAD"))
            p[0] = 3;
        return ST_VALID;
    default: break;
    }
    os_report("SE3", __LINE__, "%s", "se_degen_stmt() - unexpected case switch");
    return ST_INVALID;
}

// The screen column of an operand column.
int screen_col(uint16_t col) { return col + 16; }

// One per operand on the line, in layout order without the hidden ones; combination addresses them
// by that position.
struct seen {
    int status;
    uint16_t col;
};

// The combination rules over the first entries of a group; 0 when the line
// passes, else the screen column they name.
int combination(uint16_t code, const seen* s, std::size_t n) {
    // A position past the end answers no to all three questions, so the rules need no length tests
    // of their own.
    auto given = [&](std::size_t i) { return i < n && s[i].status == ST_VALID; };
    auto absent = [&](std::size_t i) { return i < n && s[i].status == ST_ABSENT; };
    auto invalid = [&](std::size_t i) { return i < n && s[i].status == ST_INVALID; };
    auto col = [&](std::size_t i) { return i < n ? screen_col(s[i].col) : 0; };
    switch (code) {
    // These codes use G_ATTR or G_DEFINE. The application and field may be left out, but then an
    // occurrence or appearance has nothing to belong to. An appearance typed alone is reported at
    // screen column 48 + 16 = 64.
    case 5: case 9: case 11: case 27: case 28: case 41: case 46:
    case 48: case 49: case 50: case 56: case 81: case 82: {
        // occurrence, application, field, appearance
        if (invalid(1))
            return col(1);
        if (given(1) && given(2) && given(0))
            return given(3) || absent(3) ? 0 : col(0);
        if (given(1) && given(2))
            return absent(0) ? 0 : col(0);
        // Without a field both numbers must be absent; the occurrence is tested first and is the
        // one named when both are there.
        if (absent(2)) {
            if (!absent(0))
                return col(0);
            return absent(3) ? 0 : col(3);
        }
        return col(2);
    }
    // CALL and RUN may stand without a reference. With no application an occurrence is refused,
    // and an application without a field is reported at the field.
    case 13: case 65:
        if (invalid(1))
            return col(1);
        if (absent(1))
            return absent(0) ? 0 : col(0);
        if (given(1) && given(2))
            return given(0) || absent(0) ? 0 : col(0);
        return col(2);
    // RETURN takes the application and the field together or neither; one without the other is
    // reported at the field's column.
    case 63:
        if (invalid(1))
            return col(1);
        if (absent(1) && absent(2))
            return absent(0) ? 0 : col(0);
        if (given(1) && given(2))
            return given(0) || absent(0) ? 0 : col(0);
        return col(2);
    // The positions are one higher than in the other cases because the text entry comes first. The
    // application and the field must again come as a pair, and an occurrence needs them both.
    case 77:
        // text, occurrence, application, field
        if (given(2) && given(3))
            return given(1) || absent(1) ? 0 : col(1);
        if (given(2))
            return col(3);
        if (absent(2) && absent(3))
            return absent(1) ? 0 : col(1);
        if (absent(2))
            return col(3);
        return col(2);
    default: return 0;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Operand checks against the dictionary of the application being designed.
// ---------------------------------------------------------------------------

// A field reference met while parsing: its application, name and
// occurrence entries with their line columns and statuses.
struct ref_seen {
    // The three pointers lead into the record's operand area, not to copies. A change made through
    // them is a change of the statement. Null means that the layout has no such entry, which
    // differs from an entry left blank.
    uint8_t* ap = nullptr;
    uint16_t ap_col = 0;
    int ap_status = ST_ABSENT;
    uint8_t* name = nullptr;
    uint16_t name_col = 0;
    int name_status = ST_ABSENT;
    uint8_t* occ = nullptr;
    uint16_t occ_col = 0;
    int occ_status = ST_ABSENT;
};

struct parsed_refs {
    // Filled kind by kind in layout order, so f[0] holds the first application, the first name and
    // the first occurrence even when they do not belong together.
    ref_seen f[2];
    int naps = 0, nnames = 0, noccs = 0;
    uint8_t* file = nullptr;  // kinds 14 and 27
    uint16_t file_col = 0;
    uint8_t area = 0;         // the area word (kinds 19, 20), 0 none
    bool pm = false;          // arithmetic operator "P" or "M"
};

// The columns are screen columns, 0 for none. A warning does not refuse the line; it is reported
// when no error was found.
struct check_out {
    int err = 0, err2 = 0, warn = 0;
    uint8_t warn_why = SW_NONE;
    // Set when an application id in the record was changed, which obliges the caller to write the
    // line again.
    bool replaced = false;
};

enum : uint8_t { AREA_FIELD = 1, AREA_DEFAULT_FIELD = 7 };

// Groups the element types; the first letter of the argument selects the group. No type is in two
// groups, and type 0, used for a field that was not found, is in none.
bool family(uint8_t type, const char* which) {
    switch (which[0]) {
    case 'n': return type == 5 || type == 8 || type == 12;
    case 'a': return type == 1 || type == 2 || type == 13;
    case 'd': return type == 3 || type == 4 || type == 6 || type == 7 || type == 9 || type == 10 || type == 15;
    case 'l': return type == 11;
    default: return false;
    }
}

// The application and version whose design files describe an application
// named on a line.
void dict_of(const se_ctx* c, const uint8_t* ap, char* out_ap, char* out_ver) {
    // The id in the record has no terminator, so a terminated copy is made. Fields of "0LA" are
    // looked up in version "00", those of other applications in the version being designed.
    std::memcpy(out_ap, ap, 3);
    out_ap[3] = '\0';
    if (std::memcmp(ap, "0LA", 3) == 0)
        std::memcpy(out_ver, "00", 2);
    else
        std::memcpy(out_ver, c->design_ver, 2);
    out_ver[2] = '\0';
}

// Reads one design record by its key 0 from a design file of an
// application; 1 found, 0 not found, -1 when the file cannot be opened.
int read_design(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap, const char* ver,
                uint8_t* rec, std::size_t len, uint8_t key_no = 0) {
    fdb f;
    fdb_keys k;
    init(&f, &k, ap, ver);
    if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
        return -1;
    arb* a = f.req;
    // The read works on a copy, so a miss leaves the caller's record as prepared. The record
    // carries the search key on entry: its key fields must be filled in before the call.
    std::vector<uint8_t> buf(rec, rec + len);
    PROTO_FULL(a, key_no, buf.data());
    a->flags = AF_EXACT;
    int found = fm_read(a) == 1 ? 1 : 0;
    if (found)
        std::memcpy(rec, buf.data(), len);
    // The file is opened and closed for each lookup, and this line is reached whether or not the
    // record was found.
    FM_CLOSE(a, 0);
    return found;
}

// An element by name; 1 found, 0 not, -1 no ELEMENT file.
int find_elem(const se_ctx* c, const uint8_t* ap, const uint8_t* name, uint8_t* elem) {
    char a[4], v[3];
    dict_of(c, ap, a, v);
    // The buffer must hold a full element record. Unless the result is 1 it contains blanks and
    // the name and no real type or length, so callers test the result before they use it.
    std::memset(elem, ' ', elem_rec::size);
    std::memcpy(elem + elem_rec::name, name, elem_rec::name_len);
    return read_design(INIT_DELEM_FDB, a, v, elem, elem_rec::size);
}

uint16_t occ_value(const uint8_t* occ) {
    // A missing or blank occurrence counts as the first one. An index is not known until run time
    // and gives 0, which passes the limit test. A negative number wraps: -1 becomes 65535 and
    // exceeds a smaller limit.
    if (occ == nullptr)
        return 1;
    const uint16_t form = get_u16(occ, 2);
    if (form == OCC_NONE)
        return 1;
    return form == OCC_NUMBER ? static_cast<uint16_t>(get_i16(occ, 0)) : 0;
}

bool code_in(uint16_t code, std::initializer_list<uint16_t> l) {
    for (uint16_t x : l)
        if (x == code)
            return true;
    return false;
}

// An error at an operand column, with a second column when one is named.
void set_err(check_out& o, uint16_t col, int col2 = -1) {
    int e = screen_col(col);
    // The leftmost error wins, whatever the order of the checks, and its second column goes with
    // it. For operand columns 38 and 4 the result is 4 + 16 = 20.
    if (o.err == 0 || e < o.err) {
        o.err = e;
        o.err2 = col2 >= 0 ? screen_col(static_cast<uint16_t>(col2)) : 0;
    }
}
void set_warn(check_out& o, uint16_t col, uint8_t why) {
    // Unlike errors, the first warning met is kept and later ones are dropped, wherever they stand
    // on the line.
    if (o.warn == 0) {
        o.warn = screen_col(col);
        o.warn_why = why;
    }
}

// A null pointer and a blank operand are treated alike, so an entry that the layout lacks needs no
// separate test.
bool given(const uint8_t* p, std::size_t n) { return p != nullptr && !blank(reinterpret_cast<const char*>(p), n); }

}  // namespace

const uint8_t* se_token_domain(const uint8_t* elem, const uint8_t* field_name) {
    // se_rd_elems and validate both go through here, so a token is looked up under the same name
    // when it is checked and when it is converted.
    const uint8_t* tok = elem + elem_rec::tok_name;
    return given(tok, elem_rec::name_len) ? tok : field_name;
}

namespace {

// The checks of a parsed line against the dictionary; 1 valid.
int validate(const se_ctx* c, uint16_t code, parsed_refs& r, uint8_t* rec, check_out& o) {
    (void)rec;
    // PASS, RECEIVE and VERIFY are checked only for a FIELD.
    if (code_in(code, {55, 61, 96}) && r.area != AREA_FIELD)
        return 1;
    // Copies, so that they can be paired anew below; their pointers still lead into the record.
    ref_seen first = r.f[0], second = r.f[1];
    if (code_in(code, {98, 100})) {
        // Only a second field: the first application entry is the file's.
        second = ref_seen{};
        // PUTATTR and MOVEATTR have two application entries but one name and one occurrence, and
        // the second application is the one that belongs to them. With the first reference
        // emptied, no type comparison between two fields takes place.
        second.ap = r.f[1].ap;
        second.ap_col = r.f[1].ap_col;
        second.name = r.f[0].name;
        second.name_col = r.f[0].name_col;
        second.occ = r.f[0].occ;
        second.occ_col = r.f[0].occ_col;
        first = ref_seen{};
    }
    // Codes 110 to 115 name a file element of 22 characters, the others in the list a file of 8.
    const bool file_stmt = code_in(code, {6, 15, 22, 26, 30, 39, 51, 67, 68, 110, 111, 112, 113, 114, 115});
    uint8_t first_elem[elem_rec::size];
    bool first_found = false;
    uint8_t org = 0;
    if (file_stmt && given(r.f[0].ap, 3) && given(r.file, code >= 110 ? 22 : 8)) {
        char file[8];
        // For a file element these eight characters are a fallback. They give way to the file
        // named by the element's record when that record is found and has class '0'.
        std::memcpy(file, r.file, 8);
        if (code >= 110) {
            // A file element names its file.
            uint8_t e[elem_rec::size];
            uint8_t nm[22];
            std::memcpy(nm, r.file, 22);
            if (find_elem(c, r.f[0].ap, nm, e) == 1 && e[elem_rec::name_class] == '0')
                std::memcpy(file, e + elem_rec::file.off, 8);
        }
        char a[4], v[3];
        dict_of(c, r.f[0].ap, a, v);
        // dict_of gives version "00" to "0LA" alone; here the other built-in applications get it
        // as well.
        if (IS_BOB_AP(a))
            std::memcpy(v, "00", 2);
        // Blank but for the file name in front, which is the key of the lookup.
        uint8_t fi[304];
        std::memset(fi, ' ', sizeof fi);
        std::memcpy(fi, file, 8);
        const int got = read_design(INIT_DFI_FDB, a, v, fi, sizeof fi);
        // Covers both a file that is not described and a description file that cannot be opened.
        // Either way the statement is accepted with a warning.
        if (got != 1) {
            set_warn(o, r.file_col, SW_NO_FILE);
        } else {
            // This byte decides the key rules that follow. It stays 0 when the file was not found,
            // and the rules are then skipped.
            org = fi[13];
            const ref_seen& key = code == 6 || code == 30 ? r.f[1] : r.f[0];
            const bool key_given = given(key.name, 22);
            if (code == 6 && org == 1)
                set_warn(o, r.file_col, SW_FILE_ORG);
            if (code_in(code, {112, 68, 110, 111}) && org == 2) {
                // SELECT, READ and BEG READ should name a key here, while READNEXT should not.
                // Either departure is a warning, so the line can still be stored.
                if (code != 111 && !key_given)
                    set_warn(o, key.name_col, SW_FILE_ORG);
                if (code == 111 && key_given)
                    set_warn(o, key.name_col, SW_FILE_ORG);
            } else if (org == 1 && key_given) {
                // A file of this kind takes no key field, and naming one refuses the line.
                set_err(o, key.name_col);
            } else if (org != 1 && org != 2 && key_given && code_in(code, {112, 68, 110, 111})) {
                uint8_t e[elem_rec::size];
                const int k = find_elem(c, r.f[0].ap, key.name, e);
                // The key must be an element of the same application that belongs to this very
                // file. The result is tested first, since the record holds nothing useful after a
                // miss.
                if (k != 1 || std::memcmp(e + elem_rec::file.off, file, 8) != 0 || e[189] >= 255)
                    set_err(o, key.name_col);
            }
        }
        // The remaining field checks take the second application entry.
        if (code != 6 && code != 30)
            return o.err == 0;
        first = r.f[1];
        first.occ = r.f[0].occ;
        first.occ_col = r.f[0].occ_col;
        second = ref_seen{};
    } else if (file_stmt) {
        // The application or file name is blank. Both are required entries, so the loop in
        // se_degen_stmt has already noted the error and nothing needs adding.
        return o.err == 0;
    }
    if (code == 21 && given(r.f[0].ap, 3)) {
        // COPY: a Subroutine of the application.
        char a[4], v[3];
        dict_of(c, r.f[0].ap, a, v);
        uint8_t pr[440];
        std::memset(pr, ' ', sizeof pr);
        pr[0] = PT_SUBROUTINE;
        // Offset 3 is where G_COPY stores the 30 characters of the name. Together with the type in
        // front they form the key.
        std::memcpy(pr + 1, rec + dstmt::opnd.off + 3, 30);
        // Without a PROCESS file the application cannot be checked: a
        // warning, as for an application without an ELEMENT file.
        const int got = read_design(INIT_DPROC_FDB, a, v, pr, sizeof pr);
        // Operand column 4 is the place of the name, so the error is reported at screen column 20.
        if (got == 0)
            set_err(o, 4);
        else if (got < 0)
            set_warn(o, r.f[0].ap_col, SW_NO_DICT);
        return o.err == 0;
    }
    // The first field.
    bool first_checked = false;
    // Needs both the application and the name. When one is missing, the required flags and
    // combination decide whether that is allowed.
    if (first.ap != nullptr && first.name != nullptr && given(first.ap, 3) && given(first.name, 22) &&
        !(code == 5 && !given(first.name, 22))) {
        const int got = find_elem(c, first.ap, first.name, first_elem);
        // Without an ELEMENT file nothing can be said about the field: the line passes with a
        // warning, and the type rules are skipped because first_checked stays false.
        if (got < 0) {
            set_warn(o, first.ap_col, SW_NO_DICT);
        } else if (got == 1) {
            first_found = first_checked = true;
            const uint16_t occurs = get_u16(first_elem, elem_rec::occurrences);
            // A count of 0 sets no limit. For a field with 10 occurrences, "010" passes and "011"
            // is refused at the occurrence's column.
            if (occurs != 0 && occ_value(first.occ) > occurs)
                set_err(o, first.occ_col);
        } else {
            // For STORE and RESTORE the name is held against the dictionary just when the area
            // word is FIELD or DEFAULT FIELD; with the other areas a name that is no element is
            // accepted.
            const bool store = code == 75 || code == 62;
            if (!store || r.area == AREA_FIELD || r.area == AREA_DEFAULT_FIELD)
                set_err(o, first.name_col);
        }
        // SET on the runtime's own field MODE is refused even though the field exists, whether or
        // not the dictionary could be read.
        if (code == 69 && std::memcmp(first.ap, "0LA", 3) == 0 &&
            std::memcmp(first.name, "MODE                  ", 22) == 0)
            set_err(o, first.name_col);
    }
    uint8_t t1 = first_found ? first_elem[elem_rec::type] : 0;
    const uint16_t len1 = first_found ? get_u16(first_elem, elem_rec::length) : 0;
    // Needed for CNV BIN, where the kind of the first field decides which kind the second must
    // have.
    const bool short_alpha = first_found && family(t1, "a") && len1 >= 1 && len1 <= 4;
    // The type of the field must suit the statement, for instance a date type for DATE ADD or a
    // numeric one for COMPUTE. Codes not named here accept all types.
    if (first_checked) {
        bool ok = true;
        if (code_in(code, {23, 24, 70}))
            ok = family(t1, "d");
        else if (code_in(code, {20, 74, 77, 78}))
            ok = family(t1, "n");
        else if (code == 63)
            ok = family(t1, "l");
        else if (code_in(code, {13, 57, 65, 71, 72, 73}))
            ok = family(t1, "a");
        else if (code == 4)
            ok = family(t1, "a") || t1 == 3 || t1 == 4;
        else if (code == 16)
            ok = family(t1, "n") || family(t1, "a");
        else if (code == 6 && org == 2)
            ok = t1 == 5 || t1 == 8 || t1 == 11 || t1 == 12;
        if (!ok)
            set_err(o, first.name_col, first.ap_col);
    }
    // The second field.
    if (second.name == nullptr)
        return o.err == 0;
    // The application id tells the two readings of the operand apart: with one the name is a
    // field, without one it is a literal.
    if (given(second.ap, 3)) {
        uint8_t e2[elem_rec::size];
        int got = find_elem(c, second.ap, second.name, e2);
        if (got < 0) {
            set_warn(o, second.ap_col, SW_NO_DICT);
            return o.err == 0;
        }
        // A field that the named application lacks is looked for among the runtime's own. When it
        // is found there, the id is replaced in the record, and the flag makes the caller write
        // the line again with "---".
        if (got == 0 && std::memcmp(second.ap, "0LA", 3) != 0) {
            static const uint8_t la[3] = {'0', 'L', 'A'};
            if (find_elem(c, la, second.name, e2) == 1) {
                std::memcpy(second.ap, "0LA", 3);
                o.replaced = true;
                got = 1;
            }
        }
        if (got != 1) {
            set_err(o, second.name_col);
            return o.err == 0;
        }
        const uint16_t occurs = get_u16(e2, elem_rec::occurrences);
        if (occurs != 0 && occ_value(second.occ) > occurs)
            set_err(o, second.occ_col);
        const uint8_t t2 = e2[elem_rec::type];
        const uint16_t len2 = get_u16(e2, elem_rec::length);
        bool ok = true;
        // Rules for the second field. COMPUTE and TOTAL also accept a text field with the operator
        // P or M. CNV BIN wants a number opposite a text of 1 to 4 characters and the reverse, and
        // CNV TEXT needs a text on at least one side. AND, IF and OR compare equal types or two
        // numeric ones: 5 with 8 passes, 5 with 1 does not.
        if (code == 23)
            ok = family(t2, "n");
        else if (code == 24)
            ok = family(t2, "d");
        else if (code_in(code, {20, 74, 78}))
            ok = family(t2, "n") || (code != 74 && r.pm && family(t2, "a"));
        else if (code == 16)
            ok = short_alpha ? family(t2, "n") : family(t2, "a") && len2 >= 1 && len2 <= 4;
        else if (code == 18)
            ok = !first_found || family(t1, "a") || family(t2, "a");
        else if (code_in(code, {3, 38, 52}) && first_found)
            ok = t1 == t2 || (family(t1, "n") && family(t2, "n"));
        if (!ok)
            set_err(o, second.name_col, second.ap_col);
        return o.err == 0;
    }
    // A literal.
    if (second.occ != nullptr && second.occ_status != ST_ABSENT)
        set_err(o, second.occ_col);
    // Nothing to check the literal against: CNV BIN takes it as it is, an unknown first field has
    // no type, and a blank literal is accepted.
    if (code == 16 || !first_found || !given(second.name, 22))
        return o.err == 0;
    char lit[23];
    std::memcpy(lit, second.name, 22);
    lit[22] = '\0';
    const std::size_t lit_len = text_len(lit, 22);
    // For a token field the literal must be one of the texts filed under its domain, so the test
    // by type further down does not apply.
    if (get_u16(first_elem, elem_rec::tok_width) != 0) {
        // One of the field's token texts.
        char a[4], v[3];
        dict_of(c, first.ap, a, v);
        uint8_t tok[token_rec::size];
        std::memset(tok, ' ', sizeof tok);
        tok[token_rec::kind] = 0;
        std::memcpy(tok + token_rec::domain.off, se_token_domain(first_elem, first.name), token_rec::domain.len);
        std::memcpy(tok + token_rec::text.off, lit, 22);
        // Key 1 finds a token by its text, as mode 2 of se_rd_elems does. A TOKEN file that cannot
        // be opened is logged and the line is accepted.
        const int got = read_design(INIT_DTOKEN_FDB, a, v, tok, sizeof tok, 1);
        if (got < 0)
            os_report("SE3", __LINE__, "%s", "validate() - fm__open failed");
        else if (got == 0)
            set_err(o, second.name_col);
        return o.err == 0;
    }
    // Stands before the conversion test because the literal is a number of units while the first
    // field is a date; converting it to that type would test the wrong thing.
    if (code == 23) {
        // DATE ADD: the number of units to add, at most 10 digits.
        std::size_t i = lit[0] == '-' || lit[0] == '+' ? 1 : 0, digits = 0;
        for (; i < lit_len && lit[i] >= '0' && lit[i] <= '9'; ++i)
            ++digits;
        // Stopping short of the end means that another character follows: "12A" stops at 2 of 3
        // and is refused. "-30" passes with two digits, and a sign alone fails for having none.
        if (i != lit_len || digits == 0 || digits > 10)
            set_err(o, second.name_col);
        return o.err == 0;
    }
    // The literal must convert to the first field's type.
    char a[4], v[3];
    dict_of(c, first.ap, a, v);
    cnv_blk cb{};
    // A field whose conversion cannot be set up is logged, and its literal is accepted unchecked.
    if (cv_get_cnv(&cb, first_elem, a, v) != 1) {
        os_report("SE3", __LINE__, "%s", "cv_get_cnv() - bad delem");
        return o.err == 0;
    }
    // Points at the local copy, which lives until the conversion below has returned.
    cb.ext = lit;
    cb.ext_len = static_cast<uint16_t>(lit_len);
    int shared = 0;
    if (cv_get_universal(&cb, 1, &shared, nullptr) != 1)
        set_err(o, second.name_col);
    return o.err == 0;
}

}  // namespace

// Goes through fixed stages: T/F columns, keyword, operands by the layout, dictionary checks,
// combination rules, and last the rewritten line. The first two refuse at once; errors from the
// later ones are collected and the leftmost is reported. The record is filled on the way, before
// it is known whether the line passes.
int se_degen_stmt(se_ctx* c, uint8_t* rec, int* err_col, int* err_col2) {
    const words& t = tables();
    // A blank-padded copy of full length. Operands to the right of a narrow line then read as
    // blank, and the parser needs no test of the width.
    char line[SE_LINE_LEN];
    std::memset(line, ' ', sizeof line);
    std::memcpy(line, c->line, c->width < SE_LINE_LEN ? c->width : SE_LINE_LEN);
    // The warning fields are cleared before the first possible refusal, so nothing from an earlier
    // line survives in the context.
    c->warning = 0;
    c->file_not_found = 0;
    c->warn_why = SW_NONE;
    if (err_col != nullptr)
        *err_col = 0;
    if (err_col2 != nullptr)
        *err_col2 = 0;
    uint8_t* op = rec + dstmt::opnd.off;
    std::memset(op, ' ', dstmt::opnd.len);

    // A commented-out line is still split into its operands, but it is not refused for its T/F
    // columns, keyword or operands.
    const bool commented = line[0] == 'C' || line[0] == '*';
    int error = 0;
    // Ignores 0 and keeps the smallest column, so the stages may report in any order.
    auto candidate = [&](int col) {
        if (col != 0 && (error == 0 || col < error))
            error = col;
    };
    if (!commented) {
        // A left-aligned run of T, F and -, then blanks only.
        int i = 0;
        // "TF-" passes. "T F" stops after the first character, finds more behind the blank and is
        // refused at column 1.
        while (i < 5 && (line[i] == 'T' || line[i] == 'F' || line[i] == '-'))
            ++i;
        if (!blank(line + i, 5 - static_cast<std::size_t>(i))) {
            if (err_col != nullptr)
                *err_col = 1;
            return 0;
        }
    }
    std::memcpy(rec + dstmt::tf.off, line, dstmt::tf.len);
    rec[dstmt::blank83.off] = ' ';
    std::memset(rec + dstmt::fill3.off, ' ', dstmt::fill3.len);

    // The table size serves as "no such keyword". It is stored in the record too, and
    // SE_CONVERT_FROM_TEXT recognizes the case by it.
    uint16_t code = SC_CODES;
    const char* kw = line + 6;
    if (c->output_proc && std::memcmp(kw, "BOLD    ", 8) == 0)
        code = SC_BRIGHT;
    else if (c->output_proc && std::memcmp(kw, "NO BOLD ", 8) == 0)
        code = SC_DIM;
    else
        for (uint16_t k = 0; k < SC_CODES; ++k)
            if (std::memcmp(kw, t.keyword[k], 8) == 0) {
                code = k;
                break;
            }
    put_u16(rec, dstmt::code, code);
    if (code == SC_CODES) {
        // A commented-out line of no known keyword keeps its operand text
        // as it stands, so that nothing typed is lost.
        if (commented) {
            std::memcpy(op, line + SE_LINE_OPND, SE_LINE_LEN - SE_LINE_OPND - 1);
            return 1;
        }
        if (err_col != nullptr)
            *err_col = 7;
        return 0;
    }

    // Large enough for the layouts, of which the longest, G_SET_TEMP, has nine entries.
    seen st[16];
    std::size_t ns = 0;
    int occ_seen = 0;
    parsed_refs refs;
    for (const stmt_opnd* e = codes[code].layout; e->len != 0; ++e) {
        if (e->col == SE_HIDDEN)
            continue;
        uint8_t* p = op + e->off;
        // The bytes are blanked here because parse writes nothing for an absent operand and less
        // than the full length for a field.
        std::memset(p, ' ', e->len);
        int status = parse(t, *e, line + SE_LINE_OPND + e->col, p);
        switch (e->kind) {
        case SK_AP:
            // Each kind has its own counter, so the third and later entries of a kind are ignored
            // and a pair is formed by position among its kind, not by nearness on the line.
            if (refs.naps < 2) {
                ref_seen& f = refs.f[refs.naps++];
                f.ap = p;
                f.ap_col = e->col;
                f.ap_status = status;
            }
            break;
        case SK_FIELD:
            if (refs.nnames < 2) {
                ref_seen& f = refs.f[refs.nnames++];
                f.name = p;
                f.name_col = e->col;
                f.name_status = status;
            }
            break;
        case SK_OCC:
            if (refs.noccs < 2) {
                ref_seen& f = refs.f[refs.noccs++];
                f.occ = p;
                f.occ_col = e->col;
                f.occ_status = status;
            }
            break;
        case SK_FILE:
        case SK_FILE_ELEM:
            if (refs.file == nullptr) {
                refs.file = p;
                refs.file_col = e->col;
            }
            break;
        case SK_STORE_AREA:
        case SK_PASS_AREA:
            // An area that could not be read leaves 0, which validate treats as no FIELD area; the
            // operand itself is reported below.
            if (status == ST_VALID)
                refs.area = p[0];
            break;
        case SK_ARITH: refs.pm = status == ST_VALID && (p[0] == 'P' || p[0] == 'M'); break;
        default: break;
        }
        if (is_occ_kind(e->kind) && status == ST_VALID && get_u16(p, 2) == OCC_NUMBER && get_i16(p, 0) == 0) {
            // Occurrence 0 is "none", but BEG LOOP counts from it and the
            // first occurrence of CNV TEXT is a length.
            bool keep = code == SC_BEG_LOOP || (code == SC_CNV_TEXT && occ_seen == 0);
            if (!keep) {
                // Just the form is changed. "000" typed as the occurrence in IF becomes "none",
                // which show_occ writes as blanks.
                put_u16(p, 2, OCC_NONE);
                // A required count typed as zero is stored as none, which
                // its line shows blank: it counts as absent, so that a line
                // is never accepted whose own text would be refused.
                if ((e->flags & SF_REQUIRED) != 0)
                    status = ST_ABSENT;
            }
        }
        // Counted after the zero test, so that occ_seen == 0 there means the first occurrence of
        // the line.
        if (is_occ_kind(e->kind))
            ++occ_seen;
        if (ns < 16)
            st[ns++] = seen{status, e->col};
        // An operand that is given but cannot be read is an error wherever
        // it stands; an absent one only where the entry is required.
        if (status == ST_INVALID || ((e->flags & SF_REQUIRED) != 0 && status != ST_VALID))
            candidate(screen_col(e->col));
    }
    // The errors found so far are dropped and the dictionary is not read. SE_CONVERT_FROM_TEXT
    // puts '*' in the first column to reach this exit.
    if (commented)
        return 1;
    // A field of the runtime's own application makes its application id
    // valid, and the line is shown again as the record holds it.  The
    // errors found so far on the line stand: an operand that could not be
    // read is not in the record, and a line accepted without it would be
    // stored as another statement.
    bool redisplay = false;
    if (refs.naps > 0 && refs.nnames > 0 && std::memcmp(refs.f[0].ap, "0LA", 3) == 0 &&
        given(refs.f[0].name, 22)) {
        uint8_t e[elem_rec::size];
        if (find_elem(c, refs.f[0].ap, refs.f[0].name, e) == 1) {
            redisplay = true;
            // Finds the entry by its column, since the positions in st follow the layout and the
            // reference does not carry its own.
            for (std::size_t i = 0; i < ns; ++i)
                if (st[i].col == refs.f[0].ap_col)
                    st[i].status = ST_VALID;
        }
    }
    check_out chk;
    // May change an application id in the record, so it has to run before the line is written
    // again.
    if (validate(c, code, refs, rec, chk) != 1 || chk.err != 0) {
        candidate(chk.err);
        if (err_col2 != nullptr)
            *err_col2 = chk.err2;
    }
    // Runs even when the dictionary checks failed, so that the leftmost of both results is
    // reported.
    candidate(combination(code, st, ns));
    if (error != 0) {
        if (err_col != nullptr)
            *err_col = error;
        return 0;
    }
    // Reached by accepted lines alone. The same output then carries the warning's column, and the
    // caller tells the two apart by the result 1.
    if (chk.warn != 0) {
        c->warning = 1;
        c->file_not_found = refs.file != nullptr && chk.warn == screen_col(refs.file_col) ? 1 : 0;
        c->warn_why = chk.warn_why;
        if (err_col != nullptr)
            *err_col = chk.warn;
    }
    // The line shows what was stored: an application id that the checks
    // replaced, "---" for the runtime's own.  A refused line is left as
    // typed, so that nothing typed is lost while it is corrected.
    if (chk.replaced || redisplay) {
        // Works on a copy of the context to switch add mode off; otherwise the defaults would
        // overwrite what was just parsed. The copy has the same line pointer, so the caller's line
        // is the one rewritten.
        se_ctx g = *c;
        g.add_mode = 0;
        se_gen_stmt(&g, rec, 0, 0);
    }
    return 1;
}
