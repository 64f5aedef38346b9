// The 8-byte pen boards of the MO family (one pen) and the MOD family (two
// pens, a pen button, a 16-bit pen value), byte for byte: the one place that
// knows their report. Both speak one protocol, so one codec serves both; the
// family chooses only how a pen value is read and which commands count.
// Decoding and encoding sit side by side; neither does I/O or keeps state.
//
// Report (board to driver), 8 bytes:
//
//          0      1      2      3      4      5      6      7     byte
//       +------+------+------+------+------+------+------+------+
//       | head |  --  | cmd  |  Y1  |  Y0  |  X1  |  X0  | xor  |
//       +------+------+------+------+------+------+------+------+
//
//   head  0xAA the first pen ("T"), 0xEE the second pen ("S", MOD); an MO
//         board uses either for its one pen.
//   --    not read (the encoder writes 0)
//   cmd   'Q' (0x51) pen down at the position, 'a' (0x61) pen up, 'P' (0x50)
//         pen value, 'b' (0x62, MOD) pen down with its button held; any
//         other code is one of the board's own hot keys (MO_HOT_KEYS).
//   Y1 Y0 X1 X0  the coordinates, high part first and y before x:
//         Y = (Y1 & 0x3F) * 64 + (Y0 & 0x3F), 0 .. 4095; X the same from
//         X1 and X0. Bits 6 and 7 of each byte are not read.
//   In a 'P' report the pen value takes the place of coordinate bytes:
//         MO   byte 4 alone, 0 .. 255
//         MOD  byte 4 * 256 + byte 5, 0 .. 65535
//   xor   the exclusive-or of bytes 0 to 6
//
// A report is valid when its head is 0xAA or 0xEE and its xor byte is right.
//
// On a HID board the report travels behind the same two header bytes as the
// KA boards' (KaCodec.h), and the boards answer the same connect command.
// The MOD board also takes two commands of 8 bytes: into its two-pen mode
// (DE 00 00 00 00 00 00 DE) and back out of it (DF 00 .. 00 DF).
//
// Threads: none of its own. The functions keep no state and the tables are
// constant data: any thread may call them at any time.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes.
constexpr int MO_REPORT_SIZE = 8;

// Offsets in the report.
constexpr int MO_HEAD_OFFSET = 0;
constexpr int MO_COMMAND_OFFSET = 2;
constexpr int MO_Y_HIGH_OFFSET = 3;
constexpr int MO_Y_LOW_OFFSET = 4;
constexpr int MO_X_HIGH_OFFSET = 5;
constexpr int MO_X_LOW_OFFSET = 6;
constexpr int MO_CHECKSUM_OFFSET = 7;
// The pen value of a 'P' report: MO one byte, MOD two (high first).
constexpr int MO_VALUE_OFFSET = 4;
constexpr int MOD_VALUE_HIGH_OFFSET = 4;
constexpr int MOD_VALUE_LOW_OFFSET = 5;

// Heads.
constexpr std::uint8_t MO_HEAD_T = 0xAA;
constexpr std::uint8_t MO_HEAD_S = 0xEE;

// Command codes.
constexpr std::uint8_t MO_CMD_PRESS = 0x51;   // 'Q'
constexpr std::uint8_t MO_CMD_RELEASE = 0x61; // 'a'
constexpr std::uint8_t MO_CMD_VALUE = 0x50;   // 'P'
constexpr std::uint8_t MOD_CMD_BUTTON = 0x62; // 'b'

// Ranges.
constexpr int MO_COORD_MIN = 0;
constexpr int MO_COORD_MAX = 4095;
constexpr int MO_VALUE_MAX = 0xFF;
constexpr int MOD_VALUE_MAX = 0xFFFF;

// The MOD board's two-pen mode: switched on and off by these commands.
extern const std::uint8_t MOD_DUAL_START_CMD[MO_REPORT_SIZE];
extern const std::uint8_t MOD_DUAL_END_CMD[MO_REPORT_SIZE];

// How a pen value is read and which commands count.
enum MoFamily
{
    MO_FAMILY_MO = 0,
    MO_FAMILY_MOD = 1,
};

// What a command code means for the pen.
enum MoAction
{
    MO_ACTION_NONE = 0, // a hot-key code, or nothing
    MO_ACTION_PRESS = 1,
    MO_ACTION_RELEASE = 2,
    MO_ACTION_VALUE = 3,
    MO_ACTION_BUTTON = 4, // MOD only
};

// One report, as the bytes say it. x and y are decoded from every report,
// whatever its command (in a 'P' report the value bytes are part of them);
// value only from a 'P' report, else 0.
struct MoReport
{
    int head = MO_HEAD_T;
    int command = 0;
    int x = 0;
    int y = 0;
    int value = 0;
};

bool operator==(const MoReport& a, const MoReport& b);
bool operator!=(const MoReport& a, const MoReport& b);

// The exclusive-or of bytes 0 to 6 of `bytes` (at least 7 bytes).
std::uint8_t MoChecksum(const std::uint8_t* bytes);

// At least MO_REPORT_SIZE bytes, a head of 0xAA or 0xEE and a right xor.
bool MoReportValid(const std::uint8_t* bytes, std::size_t len);

// Decodes the first MO_REPORT_SIZE of the `len` bytes into `out`, whatever
// the head and xor say (MoReportValid tells). False, with `out` unchanged,
// when `len` is shorter than a report.
bool DecodeMoReport(const std::uint8_t* bytes, std::size_t len, MoFamily family, MoReport& out);

// The family's meaning of a command code ('b' is a hot-key code to MO).
MoAction MoCommandAction(MoFamily family, int command);

// Writes `report` as MO_REPORT_SIZE bytes into `out`, xor included. Values
// beyond what a field holds are clamped: head and command to 0..0xFF, the
// coordinates to 0..4095, the value to the family's range. A 'P' report
// writes its value over the coordinate bytes that carry it.
void EncodeMoReport(MoFamily family, const MoReport& report, std::uint8_t* out);

// The board's own hot keys: the first MO_HOT_KEY_COUNT are the MO board's;
// the MOD board knows all MOD_HOT_KEY_COUNT (a second range, same names).
struct MoHotKey
{
    std::uint8_t code;
    const char* name;
};
constexpr int MO_HOT_KEY_COUNT = 14;
constexpr int MOD_HOT_KEY_COUNT = 28;
extern const MoHotKey MO_HOT_KEYS[MOD_HOT_KEY_COUNT];
