// The interpreter's opcodes: the format of an instruction record, the kinds
// of operand it carries, and the one list of every opcode with its name,
// length and family.  The opcode constants, the opcode names, the length
// table and the installers all come from this list, so that an opcode's
// number is written once.  The operand layout of each instruction is a
// namespace of named offsets beside its handlers (in the family's file);
// offsets are counted from the start of the record, so the first operand is
// at 4.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Instruction record (ilf_inst), in the INST subfile of an executable module
// (2024-byte records) and in memory:
//   0  u16 opcode: even as compiled ("RLOC_"), odd once relocated ("INST_")
//   2  u8  debugger flags (II_DBG_*)
//   3  u8  0
//   4  operands, laid out per opcode
// An instruction's length is fixed per opcode (a few carry their own length
// or count operand: "OWN" in the list); the next one starts at the length
// rounded up to 4.  A block that does not fit the rest of a record
// continues in the next record through BNB.
// ---------------------------------------------------------------------------

namespace ilf {
constexpr std::size_t opcode = 0;
constexpr std::size_t flags = 2;
constexpr std::size_t pad = 3;  // u8 0
constexpr std::size_t operands = 4;
}  // namespace ilf

constexpr uint16_t INST_REC_LEN = 2024;
constexpr uint16_t INST_REC_ROOM = 2016;  // an instruction ending beyond this starts a new record (BNB)

// BNB, the link to the next record: the one instruction the interpreter
// writes itself (RECEIVE's instruction allocator).
namespace bnb_op {
constexpr std::size_t next = 4;  // code reference: the start of the next INST record
}  // namespace bnb_op

// Debugger flags of an instruction.
enum : uint8_t {
    II_DBG_POINT = 1,    // first instruction of a statement
    II_DBG_BREAK = 2,    // breakpoint
    II_DBG_STEP = 4,     // stepping stop
    II_DBG_ONESHOT = 8,  // one-shot stop, cleared when reached
};

// ---------------------------------------------------------------------------
// Operand kinds.  Every operand keeps its width when it is relocated; a
// relocated code reference, constant, data reference or data-area slot
// holds a handle: an index into the running module's address table (0
// none), never a host pointer, so that nothing the engine keeps in a record
// ever holds an address.
//
//   code reference  u32 {u16 record number in the INST subfile, u16 offset
//                   in that record}; record 0xFFFF is no code.  Relocated by
//                   RLOC_REC_OFS into a code handle.
//   constant        u32: below II_CNST_COM a record number of the module's
//                   CNST subfile, from it on an offset into the common area.
//                   Relocated by CNST_RLOC.
//   data reference  u32 and a kind byte (usually right after it): low half
//                   0xFFFF is none (relocated to 0), kind II_REF_CNST a
//                   constant, every other kind a data address of the process.
//                   Relocated by ii_rloc_ref.
//   data-area slot  u32 index k into the module's data-area table; relocated
//                   into the handle of the k-th slot, through which the
//                   handler reads the area's current base at every run.
//   register        u8 1 to 4: an operand register of the state.
//   truth shift     u32 or u8: 2 x (6 - level) of the truth-word level the
//                   instruction sets; 0 sets nothing.
//   length, scale   u8 or u16 plain numbers (lengths in bytes).
// Other operands are plain bytes of their instruction.
// ---------------------------------------------------------------------------

constexpr uint16_t II_NO_CODE = 0xFFFF;
inline constexpr uint32_t ii_code_ref(uint16_t rec, uint16_t ofs) { return uint32_t{rec} | (uint32_t{ofs} << 16); }
inline constexpr bool ii_no_code(uint32_t ref) { return (ref & 0xFFFF) == II_NO_CODE; }

// Data-reference kinds: 2 a constant; every other kind a data address of the
// process.
enum : uint8_t { II_REF_CNST = 2 };

// Constant references below this are record numbers of the module's CNST
// subfile; from it on, offsets into the common area.
constexpr uint32_t II_CNST_COM = 65000;

// ---------------------------------------------------------------------------
// The opcode list.  One pair of opcodes a line: X(even opcode, base name,
// length, family).  The even opcode n is named "RLOC_" and the base name,
// n + 1 "INST_" and the same base name; spare pairs carry "NOP_" and a
// serial (some of them are working instructions).
//
// Length: the bytes the instruction occupies (its record length before the
// rounding to 4); OWN: the instruction carries its own length or count, and
// its installer gives the function that computes it; 0: no handler.
//
// Family, which is also the installer that fills the pair:
//   ctl    control (iictl.cpp)             call   named routines (iicall.cpp)
//   move   registers, moves (iimove.cpp)   misc   markers, links (iimisc.cpp)
//   test   tests, VFY (iitest.cpp)         calc   calculation (iimath.cpp)
//   fld    field, conversion (iifld.cpp)   file   files (iifile.cpp)
//   date   dates (iidate.cpp)              image  image instructions
//   scan   scan registration, key selection, constraints, attributes
//          (iiscan.cpp)                    trans  transactions (iitrans.cpp)
//   dyn    dynamic items (installed with the image instructions)
//   none   named, never installed          spare  a spare pair, no handler
// The image and dynamic-item instructions and the debugger's TRAP, STEP,
// BREAK and PRINT are not built yet: their slots keep ii_missing.
// ---------------------------------------------------------------------------

// clang-format off
#define II_OPCODE_LIST(X) \
    X(  0, LOOP_CNV,              8,   ctl) \
    X(  2, BEG_LOOP_PD,           12,  ctl) \
    X(  4, BEG_LOOP_BIN,          12,  ctl) \
    X(  6, CALL,                  16,  call) \
    X(  8, SET_ADDR_LEN,          6,   ctl) \
    X( 10, END,                   4,   ctl) \
    X( 12, END_LOOP_PD,           8,   ctl) \
    X( 14, END_LOOP_BIN,          8,   ctl) \
    X( 16, EXIT,                  4,   ctl) \
    X( 18, GOSUB,                 12,  ctl) \
    X( 20, GOTO,                  8,   ctl) \
    X( 22, END_STMT,              4,   ctl) \
    X( 24, OVERFLOW,              8,   ctl) \
    X( 26, PASS,                  632, call) \
    X( 28, RCV,                   620, call) \
    X( 30, RETURN,                4,   ctl) \
    X( 32, RUN,                   16,  call) \
    X( 34, TIMEOUT,               12,  ctl) \
    X( 36, EXIT_COND,             12,  ctl) \
    X( 38, BR_COND,               12,  ctl) \
    X( 40, INVOC,                 52,  call) \
    X( 42, END_PROC,              4,   ctl) \
    X( 44, LOGOUT,                8,   ctl) \
    X( 46, TIMEOUT_CLR,           4,   ctl) \
    X( 48, VFY,                   136, test) \
    X( 50, ABORT,                 12,  ctl) \
    X( 52, CNST_1,                8,   move) \
    X( 54, CNST_2,                8,   move) \
    X( 56, CNST_3,                8,   move) \
    X( 58, CNST_4,                8,   move) \
    X( 60, IRA_1,                 8,   move) \
    X( 62, IRA_2,                 8,   move) \
    X( 64, IRA_3,                 8,   move) \
    X( 66, IRA_4,                 8,   move) \
    X( 68, IRA_OCC_1,             16,  move) \
    X( 70, IRA_OCC_2,             16,  move) \
    X( 72, IRA_OCC_3,             16,  move) \
    X( 74, IRA_OCC_4,             16,  move) \
    X( 76, OCC_PD,                16,  move) \
    X( 78, OCC_BIN,               16,  move) \
    X( 80, TFC,                   12,  ctl) \
    X( 82, TFU,                   8,   ctl) \
    X( 84, CNV_PD,                8,   move) \
    X( 86, COMMIT,                4,   trans) \
    X( 88, ROLLBACK,              6,   trans) \
    X( 90, SAVEPOINT,             4,   trans) \
    X( 92, RESTORE_ADDR,          0,   none) \
    X( 94, CMPRS_BIN,             6,   move) \
    X( 96, MOVE_UINT8,            0,   none) \
    X( 98, MOVE_UINT16,           0,   none) \
    X(100, MOVE_UINT32,           0,   none) \
    X(102, MOVE_FIX_BIN,          0,   none) \
    X(104, MOVE_VAR_BIN,          0,   none) \
    X(106, MOVE_BIN_FIX,          0,   none) \
    X(108, MOVE_BIN_VAR,          0,   none) \
    X(110, MOVE_FIX_VAR,          8,   move) \
    X(112, MOVE_FIX_PD,           0,   none) \
    X(114, MOVE_CHAR,             6,   move) \
    X(116, MOVE_CHAR_PAD,         8,   move) \
    X(118, MOVE_VAR_CHAR,         6,   move) \
    X(120, MOVE_VAR_FIX,          6,   move) \
    X(122, MOVE_PD,               8,   move) \
    X(124, MOVE_PD_SHFT,          16,  move) \
    X(126, MOVE_PD_ALP,           0,   none) \
    X(128, MOVE_PD_CHAR,          10,  move) \
    X(130, MOVE_PD_LOG,           0,   none) \
    X(132, MOVE_LOG,              4,   move) \
    X(134, MOVE_BIN_LOG,          6,   move) \
    X(136, MOVE_FIX_LOG,          16,  move) \
    X(138, MOVE_VAR_LOG,          4,   move) \
    X(140, SCAN_TST,              12,  scan) \
    X(142, LOG_TO_ALP,            4,   move) \
    X(144, FMT_ALP,               OWN, move) \
    X(146, NUM_TO_ALP,            OWN, move) \
    X(148, ALP_TO_BIN,            10,  move) \
    X(150, BIN_TO_LOG,            6,   move) \
    X(152, LD_LEN1,               6,   move) \
    X(154, LD_LEN2,               6,   move) \
    X(156, LD_LEN3,               6,   move) \
    X(158, LD_LEN4,               6,   move) \
    X(160, LD_LEN_PD_VAR1,        12,  move) \
    X(162, LD_LEN_PD_VAR2,        12,  move) \
    X(164, LD_LEN_PD_VAR3,        12,  move) \
    X(166, LD_LEN_PD_VAR4,        12,  move) \
    X(168, LD_LEN_BIN1,           12,  move) \
    X(170, LD_LEN_BIN2,           12,  move) \
    X(172, LD_LEN_BIN3,           12,  move) \
    X(174, LD_LEN_BIN4,           12,  move) \
    X(176, SET_IF_NULL,           28,  move) \
    X(178, NULL_IF_NEG,           0,   none) \
    X(180, ALP_TO_LOG,            4,   move) \
    X(182, ALP_TO_ALP,            OWN, move) \
    X(184, IRA_SUM,               12,  move) \
    X(186, IRA_BUCKET,            6,   move) \
    X(188, IRA_SCAN,              8,   move) \
    X(190, NOP_006,               236, scan) \
    X(192, NOP_007,               236, scan) \
    X(194, NOP_008,               0,   spare) \
    X(196, NOP_009,               0,   spare) \
    X(198, NOP_010,               36,  scan) \
    X(200, SET_DATE,              OWN, date) \
    X(202, DATE_ADD_YY,           OWN, date) \
    X(204, DATE_ADD_MM,           OWN, date) \
    X(206, DATE_ADD_DD,           OWN, date) \
    X(208, DATE_ADD_TH,           OWN, date) \
    X(210, DATE_BTW_CC,           OWN, date) \
    X(212, DATE_BTW_YY,           OWN, date) \
    X(214, DATE_BTW_MM,           OWN, date) \
    X(216, DATE_BTW_DD,           OWN, date) \
    X(218, DATE_BTW_HH,           OWN, date) \
    X(220, DATE_BTW_NN,           OWN, date) \
    X(222, DATE_BTW_SS,           OWN, date) \
    X(224, DATE_BTW_TH,           OWN, date) \
    X(226, SET_DAY,               OWN, date) \
    X(228, SET_MNTH,              OWN, date) \
    X(230, DATE_TO_ALP,           OWN, date) \
    X(232, BIN_TO_STORAGE,        0,   none) \
    X(234, CHK_NULL_DATE,         0,   none) \
    X(236, PD_TO_STORAGE,         0,   none) \
    X(238, SET_BIN_DATES,         0,   none) \
    X(240, STOS,                  0,   none) \
    X(242, NOP_013,               0,   image) \
    X(244, NOP_014,               0,   image) \
    X(246, NOP_015,               0,   image) \
    X(248, NOP_016,               0,   spare) \
    X(250, APPEND,                10,  fld) \
    X(252, APPENDFIX,             10,  fld) \
    X(254, NOP_017,               36,  scan) \
    X(256, NOP_018,               0,   spare) \
    X(258, NOP_019,               0,   spare) \
    X(260, NOP_020,               0,   spare) \
    X(262, NOP_021,               0,   spare) \
    X(264, NOP_022,               0,   spare) \
    X(266, NOP_023,               0,   spare) \
    X(268, ADD_PD,                0,   none) \
    X(270, ADD_PD_VAR,            0,   none) \
    X(272, COMP_XPND_FIX_VAR,     10,  fld) \
    X(274, MIX_COMP_XPND_FIX_VAR, 0,   none) \
    X(276, COMP_XPND_VAR_FIX,     10,  fld) \
    X(278, COMP_XPND_VAR_VAR,     8,   fld) \
    X(280, DIV_PD,                0,   none) \
    X(282, DIV_XPND_FIX_FIX,      0,   none) \
    X(284, DIV_XPND_FIX_VAR,      0,   none) \
    X(286, DIV_XPND_VAR_FIX,      0,   none) \
    X(288, DIV_XPND_VAR_VAR,      0,   none) \
    X(290, MUL_PD,                0,   none) \
    X(292, SHFT_1,                0,   none) \
    X(294, XPND_SHFT_2,           0,   none) \
    X(296, SUB_PD,                0,   none) \
    X(298, SUB_PD_VAR,            0,   none) \
    X(300, UNXPND,                6,   fld) \
    X(302, UNXPND_FIX_ANY,        0,   none) \
    X(304, UNXPND_MIX,            0,   none) \
    X(306, UNXPND_SHFT_FIX_FIX,   0,   none) \
    X(308, UNXPND_SHFT_VAR_ANY,   0,   none) \
    X(310, XPND_1,                0,   none) \
    X(312, CALC_RESULT_DEC_R,     0,   none) \
    X(314, XPND_VAR_FIX,          0,   none) \
    X(316, XPND_VAR_VAR,          0,   none) \
    X(318, ADD_INT32A_INT32B,     0,   none) \
    X(320, ADD_INT32A_UINT32B,    0,   none) \
    X(322, ADD_UINT32A_INT32B,    0,   none) \
    X(324, ADD_UINT32A_UINT32B,   0,   none) \
    X(326, ALIGN_INT32A,          0,   none) \
    X(328, ALIGN_UINT32A,         0,   none) \
    X(330, ALIGN_INT32B,          0,   none) \
    X(332, ALIGN_UINT32B,         0,   none) \
    X(334, DIV_INT32A_INT32B,     0,   none) \
    X(336, DIV_INT32A_UINT32B,    0,   none) \
    X(338, DIV_UINT32A_INT32B,    0,   none) \
    X(340, DIV_UINT32A_UINT32B,   0,   none) \
    X(342, LD_INT32A_INT16,       0,   none) \
    X(344, LD_INT32A_INT32,       0,   none) \
    X(346, LD_INT32A_INT8,        0,   none) \
    X(348, LD_INT32B_INT16,       0,   none) \
    X(350, LD_INT32B_INT32,       0,   none) \
    X(352, LD_INT32B_INT8,        0,   none) \
    X(354, LD_UINT32A_UINT16,     0,   none) \
    X(356, LD_UINT32A_UINT32,     0,   none) \
    X(358, LD_UINT32A_UINT8,      0,   none) \
    X(360, LD_UINT32B_UINT16,     0,   none) \
    X(362, LD_UINT32B_UINT32,     0,   none) \
    X(364, LD_UINT32B_UINT8,      0,   none) \
    X(366, MUL_INT32A_INT32B,     0,   none) \
    X(368, MUL_INT32A_UINT32B,    0,   none) \
    X(370, MUL_UINT32A_INT32B,    0,   none) \
    X(372, MUL_UINT32A_UINT32B,   0,   none) \
    X(374, RND_INT32A,            0,   none) \
    X(376, RND_UINT32A,           0,   none) \
    X(378, RND_INT32B,            0,   none) \
    X(380, RND_UINT32B,           8,   fld) \
    X(382, STORE_INT16,           0,   none) \
    X(384, STORE_INT32,           0,   none) \
    X(386, STORE_INT8,            0,   none) \
    X(388, STORE_UINT16,          0,   none) \
    X(390, STORE_UINT32,          0,   none) \
    X(392, STORE_UINT8,           0,   none) \
    X(394, SUB_INT32A_INT32B,     0,   none) \
    X(396, SUB_INT32A_UINT32B,    0,   none) \
    X(398, SUB_UINT32A_INT32B,    0,   none) \
    X(400, SUB_UINT32A_UINT32B,   0,   none) \
    X(402, BIN_TO_PD,             0,   none) \
    X(404, PD_TO_BIN,             0,   none) \
    X(406, SET_TEMP,              8,   fld) \
    X(408, BIN_DATE_TO_LOG,       0,   none) \
    X(410, TOKEN_TO_ALP,          36,  fld) \
    X(412, TOKEN_TO_PD,           0,   none) \
    X(414, SET_BIN_TO_PD,         16,  fld) \
    X(416, SET_PD_TO_BIN,         16,  fld) \
    X(418, SET_BIN_TO_BIN,        16,  fld) \
    X(420, SET_PD_TO_DAT,         0,   none) \
    X(422, COMP_XPND_FIX_FIX,     10,  fld) \
    X(424, PD_TO_LOG,             8,   fld) \
    X(426, NOP_033,               0,   spare) \
    X(428, NOP_034,               0,   spare) \
    X(430, NOP_035,               0,   spare) \
    X(432, NOP_036,               0,   spare) \
    X(434, NOP_037,               0,   spare) \
    X(436, NOP_038,               0,   spare) \
    X(438, NOP_039,               0,   spare) \
    X(440, NOP_040,               0,   spare) \
    X(442, NOP_041,               0,   spare) \
    X(444, NOP_042,               0,   spare) \
    X(446, NOP_043,               0,   spare) \
    X(448, NOP_044,               0,   spare) \
    X(450, TRAP,                  0,   misc) \
    X(452, STEP,                  0,   misc) \
    X(454, BREAK,                 0,   misc) \
    X(456, NOP_045,               12,  scan) \
    X(458, NOP_046,               0,   spare) \
    X(460, COPY,                  12,  misc) \
    X(462, END_COPY,              4,   misc) \
    X(464, BNB,                   8,   misc) \
    X(466, NOP,                   4,   misc) \
    X(468, GHOST,                 4,   misc) \
    X(470, PRINT,                 0,   misc) \
    X(472, NOP_047,               0,   spare) \
    X(474, NOP_048,               0,   spare) \
    X(476, NOP_049,               0,   spare) \
    X(478, NOP_050,               0,   spare) \
    X(480, NOP_051,               0,   spare) \
    X(482, NOP_052,               0,   spare) \
    X(484, NOP_053,               0,   spare) \
    X(486, NOP_054,               0,   spare) \
    X(488, NOP_055,               0,   spare) \
    X(490, NOP_056,               0,   spare) \
    X(492, NOP_057,               0,   spare) \
    X(494, NOP_058,               0,   spare) \
    X(496, NOP_059,               0,   spare) \
    X(498, IF_STR_JUST,           16,  test) \
    X(500, CHK_TF,                16,  test) \
    X(502, IF_IN,                 16,  test) \
    X(504, IF_STR_EQ,             12,  test) \
    X(506, IF_STR_REST,           16,  test) \
    X(508, IF_BIN,                16,  test) \
    X(510, IF_PD,                 16,  test) \
    X(512, IF_EX,                 16,  test) \
    X(514, SET_TF,                0,   none) \
    X(516, IF_DAT,                OWN, test) \
    X(518, COPY_DAT,              0,   none) \
    X(520, NOP_064,               0,   spare) \
    X(522, NOP_065,               0,   spare) \
    X(524, NOP_066,               0,   spare) \
    X(526, NOP_067,               0,   spare) \
    X(528, NOP_068,               0,   spare) \
    X(530, NOP_069,               0,   spare) \
    X(532, NOP_070,               0,   spare) \
    X(534, NOP_071,               0,   spare) \
    X(536, NOP_072,               0,   spare) \
    X(538, NOP_073,               0,   spare) \
    X(540, NOP_074,               0,   spare) \
    X(542, NOP_075,               0,   spare) \
    X(544, NOP_076,               0,   spare) \
    X(546, NOP_077,               0,   spare) \
    X(548, NOP_078,               0,   spare) \
    X(550, BEG_AT,                OWN, file) \
    X(552, END_AT,                OWN, file) \
    X(554, READNEXT,              OWN, file) \
    X(556, BEG_READ_START,        OWN, file) \
    X(558, BEG_READ,              OWN, file) \
    X(560, END_READ,              OWN, file) \
    X(562, READ,                  OWN, file) \
    X(564, WRITE,                 OWN, file) \
    X(566, REWRITE,               OWN, file) \
    X(568, DELETE,                8,   file) \
    X(570, CREATE,                16,  file) \
    X(572, SCRATCH,               16,  file) \
    X(574, OPEN,                  20,  file) \
    X(576, CLOSE,                 12,  file) \
    X(578, IF_EXIST,              16,  file) \
    X(580, SCAN,                  16,  scan) \
    X(582, NOP_080,               36,  scan) \
    X(584, NOP_081,               0,   spare) \
    X(586, NOP_082,               0,   spare) \
    X(588, NOP_083,               0,   spare) \
    X(590, NOP_084,               0,   spare) \
    X(592, NOP_085,               0,   spare) \
    X(594, NOP_086,               0,   spare) \
    X(596, NOP_087,               0,   spare) \
    X(598, NOP_088,               0,   spare) \
    X(600, AT_FIELD_0,            0,   image) \
    X(602, AT_FIELD_1,            0,   image) \
    X(604, AT_FIELD_2,            0,   image) \
    X(606, AT_FIELD_3,            0,   image) \
    X(608, AT_FIELD_4,            0,   image) \
    X(610, POSITION_0,            0,   image) \
    X(612, POSITION_4,            0,   image) \
    X(614, CHR_VAR,               0,   image) \
    X(616, CHR_ALL,               0,   image) \
    X(618, CHR_DEF,               0,   image) \
    X(620, DSPL_VAR,              0,   image) \
    X(622, DSPL_ALL,              0,   image) \
    X(624, DSPL_DEF,              0,   image) \
    X(626, MSG_TMP,               16,  image) \
    X(628, MSG_CNST,              16,  image) \
    X(630, LD_REG_1,              0,   image) \
    X(632, LD_REG_2,              0,   image) \
    X(634, LD_REG_3,              0,   image) \
    X(636, LD_REG_4,              0,   image) \
    X(638, DEF_ADD_APP,           0,   dyn) \
    X(640, DEF_DETACH,            0,   dyn) \
    X(642, DEF_ATTACH,            0,   dyn) \
    X(644, UNDEF,                 0,   dyn) \
    X(646, POSITION_2,            0,   image) \
    X(648, POSITION_3,            0,   image) \
    X(650, NOP_091,               12,  move) \
    X(652, NOP_092,               16,  move) \
    X(654, NOP_093,               0,   spare) \
    X(656, NOP_094,               0,   spare) \
    X(658, NOP_095,               0,   spare) \
    X(660, NOP_096,               0,   spare) \
    X(662, NOP_097,               0,   spare) \
    X(664, NOP_098,               0,   spare) \
    X(666, NOP_099,               0,   spare) \
    X(668, NOP_100,               0,   spare) \
    X(670, NOP_101,               0,   spare) \
    X(672, NOP_102,               0,   spare) \
    X(674, NOP_103,               0,   spare) \
    X(676, NOP_104,               0,   spare) \
    X(678, NOP_105,               0,   spare) \
    X(680, NOP_106,               0,   spare) \
    X(682, NOP_107,               0,   spare) \
    X(684, NOP_108,               0,   spare) \
    X(686, NOP_109,               0,   spare) \
    X(688, NOP_110,               0,   spare) \
    X(690, NOP_111,               0,   spare) \
    X(692, NOP_112,               0,   spare) \
    X(694, NOP_113,               0,   spare) \
    X(696, NOP_114,               0,   spare) \
    X(698, NOP_115,               0,   spare) \
    X(700, RESET_CALC_STACK,      4,   calc) \
    X(702, CALC_OPRND,            6,   calc) \
    X(704, CALC_2_OPS,            6,   calc) \
    X(706, CALC_NEG,              6,   calc) \
    X(708, CALC_EQ,               6,   calc) \
    X(710, COMPUTE_OPRND,         10,  calc) \
    X(712, NOP_116,               6,   calc) \
    X(714, ALTER_ELEM,            6,   calc) \
    X(716, NOP_117,               0,   spare) \
    X(718, NOP_118,               0,   spare) \
    X(720, BIN_MATH,              6,   calc) \
    X(722, BIN_EQ,                6,   calc) \
    X(724, PD_HASH_ADD,           6,   calc) \
    X(726, PD_HASH_SUB,           6,   calc) \
    X(728, PD_ADD,                6,   calc) \
    X(730, PD_SUB,                6,   calc) \
    X(732, PD_MUL,                6,   calc) \
    X(734, PD_DIV,                6,   calc) \
    X(736, PD_EQ,                 6,   calc) \
    X(738, CNV_SRC,               6,   calc) \
    X(740, BIN_PD_EQ,             6,   calc) \
    X(742, NOP_119,               0,   spare) \
    X(744, NOP_120,               0,   spare) \
    X(746, NOP_121,               0,   spare) \
    X(748, NOP_122,               0,   spare) \
    X(750, CNV_TEXT,              268, fld) \
    X(752, CNV_BIN_N_A,           212, fld) \
    X(754, CNV_BIN_A_N,           216, fld) \
    X(756, NOP_124,               0,   spare) \
    X(758, NOP_125,               0,   spare) \
    X(760, NOP_126,               0,   spare) \
    X(762, NOP_127,               0,   spare) \
    X(764, NOP_128,               0,   spare) \
    X(766, NOP_129,               0,   spare) \
    X(768, NOP_130,               0,   spare) \
    X(770, NOP_131,               0,   spare) \
    X(772, NOP_132,               0,   spare) \
    X(774, NOP_133,               0,   spare) \
    X(776, XPND_SHFT_VAR2,        0,   none) \
    X(778, NOP_024,               0,   spare) \
    X(780, NOP_025,               0,   spare)
// clang-format on

enum ii_op : uint16_t {
#define II_OP_ENUM(n, name, len, fam) OP_##name = n,
    II_OPCODE_LIST(II_OP_ENUM)
#undef II_OP_ENUM
};

enum class ii_fam : uint8_t { ctl, call, move, misc, test, calc, fld, file, date, image, dyn, none, spare, scan, trans };

// One pair of the list.
struct ii_op_info {
    uint16_t op;       // the even opcode
    const char* name;  // the base name
    uint16_t len;      // record length; II_OWN_LEN or 0 as in the list
    ii_fam fam;
};

constexpr uint16_t II_OWN_LEN = 0xFFFF;

namespace ii_ops {
constexpr uint16_t OWN = II_OWN_LEN;
inline constexpr ii_op_info table[] = {
#define II_OP_INFO(n, name, len, fam) {n, #name, len, ii_fam::fam},
    II_OPCODE_LIST(II_OP_INFO)
#undef II_OP_INFO
};
constexpr uint16_t pairs = sizeof table / sizeof table[0];

constexpr bool in_order() {
    for (uint16_t i = 0; i < pairs; ++i)
        if (table[i].op != 2 * i)
            return false;
    return true;
}
static_assert(in_order(), "the opcode list holds every pair once, in order");
}  // namespace ii_ops

constexpr uint16_t II_OPNAMES = 2 * ii_ops::pairs;  // names 0..781
constexpr uint16_t II_OPCODES = II_OPNAMES - 1;     // handler slots 0..780: name 781 has no slot
static_assert(II_OPNAMES == 782);

// The list's entry of an opcode, even or odd.
constexpr const ii_op_info& ii_op_entry(uint16_t op) { return ii_ops::table[op / 2]; }
// Not constexpr: reached while a constant is computed, it stops the build.
inline void ii_op_len_not_fixed() {}
// The record length of a fixed-length instruction, as the list gives it
// (asked of an OWN or unbuilt opcode where a constant is needed, it does not
// compile).
constexpr uint16_t ii_op_len(ii_op op) {
    const uint16_t len = ii_op_entry(op).len;
    if (len == II_OWN_LEN || len == 0)
        ii_op_len_not_fixed();
    return len;
}
// The even opcode of an opcode.
constexpr uint16_t ii_op_even(uint16_t op) { return static_cast<uint16_t>(op & ~1u); }

// MSG_TMP and MSG_CNST (MESSAGE, WARNING, ERROR): the text of a message
// for the process's message list.  The compiler and the handler share it.
namespace msg_op {
constexpr std::size_t text = 4;  // u32 MSG_CNST: constant reference; MSG_TMP: unused (register 1)
constexpr std::size_t len = 8;   // u16 text length
constexpr std::size_t kind = 12; // u32 0 MESSAGE, 1 WARNING, 2 ERROR, 3 CANCEL
constexpr uint32_t MESSAGE = 0, WARNING = 1, ERROR = 2, CANCEL = 3;
}  // namespace msg_op
