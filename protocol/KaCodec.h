// The 8-byte pen boards of the KA and KAPD families, byte for byte: the one
// place that knows their report. Decoding (bytes to a pen report) and
// encoding (a pen report to bytes) sit side by side; neither does I/O or
// keeps state. The work threads decode what the board sends; the simulated
// board and the tests encode what a board would send.
//
// Report (board to driver), 8 bytes:
//
//          0      1      2      3      4      5      6      7     byte
//       +------+------+------+------+------+------+------+------+
//       | head |  --  | cmd  |  X1  |  X0  |  Y1  |  Y0  | xor  |
//       +------+------+------+------+------+------+------+------+
//
//   head  0xEE the first pen, 0xAA the second pen (KAPD); a KA board uses
//         either for its one pen. The pen buttons count only with 0xEE.
//   --    not read (the encoder writes 0)
//   cmd   command code: a pen press or release, a pen button, or one of the
//         board's own hot-key codes (KA_HOT_KEYS)
//   X1 X0 Y1 Y0  the coordinates, high part first:
//         KAPD  X = 16384 - ((X1 & 0x7F) * 128 + (X0 & 0x7F)), 1 .. 16384
//               (the axes run from 16384 down: raw 0 is 16384, raw 0x3FFF,
//               all seven bits set in both bytes, is 1)
//         KA    X = (X1 & 0x3F) * 64 + (X0 & 0x3F), 0 .. 4095
//         Y the same from Y1 and Y0. The bits above those are not read.
//   xor   the exclusive-or of bytes 0 to 6
//
// A report is valid when its head is 0xEE or 0xAA and its xor byte is right.
//
// On a HID board the report travels as a 10-byte input report: the two
// header bytes 02 08, then the 8 bytes above. The driver's connect command
// (CE 00 00 00 00 00 00 00) goes out behind the same two bytes.
//
// Threads: none of its own. The functions keep no state and the tables are
// constant data: any thread may call them at any time.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes.
constexpr int KA_REPORT_SIZE = 8;
constexpr int KA_HID_HEADER_SIZE = 2;
constexpr int KA_HID_REPORT_SIZE = KA_HID_HEADER_SIZE + KA_REPORT_SIZE;

// Offsets in the report.
constexpr int KA_HEAD_OFFSET = 0;
constexpr int KA_COMMAND_OFFSET = 2;
constexpr int KA_X_HIGH_OFFSET = 3;
constexpr int KA_X_LOW_OFFSET = 4;
constexpr int KA_Y_HIGH_OFFSET = 5;
constexpr int KA_Y_LOW_OFFSET = 6;
constexpr int KA_CHECKSUM_OFFSET = 7;

// Heads.
constexpr std::uint8_t KA_HEAD_FIRST_PEN = 0xEE;
constexpr std::uint8_t KA_HEAD_SECOND_PEN = 0xAA;

// Command codes.
constexpr std::uint8_t KAPD_CMD_PRESS = 0x81;
constexpr std::uint8_t KAPD_CMD_RELEASE = 0x83;
constexpr std::uint8_t KA_CMD_PRESS = 0x51;
constexpr std::uint8_t KA_CMD_RELEASE = 0x61;
constexpr std::uint8_t KA_CMD_FRONT = 0x85; // both families
constexpr std::uint8_t KA_CMD_BACK = 0x87;  // both families

// Coordinate ranges.
constexpr int KAPD_COORD_MIN = 1;
constexpr int KAPD_COORD_MAX = 16384;
constexpr int KA_COORD_MIN = 0;
constexpr int KA_COORD_MAX = 4095;

// The two header bytes of the HID input and output reports.
extern const std::uint8_t KA_HID_HEADER[KA_HID_HEADER_SIZE];
// The connect command (the 8-byte payload).
extern const std::uint8_t KA_CONNECT_CMD[KA_REPORT_SIZE];

// Which coding of coordinates and commands.
enum KaFamily
{
    KA_FAMILY_KA = 0,
    KA_FAMILY_KAPD = 1,
};

// What a command code means for the pen (the family's table).
enum KaAction
{
    KA_ACTION_NONE = 0, // no pen command: a hot-key code, or nothing
    KA_ACTION_PRESS = 1,
    KA_ACTION_RELEASE = 2,
    KA_ACTION_FRONT = 3, // front pen button
    KA_ACTION_BACK = 4,  // back pen button
};

// One report, as the bytes say it (the coordinates decoded by the family).
struct KaReport
{
    int head = KA_HEAD_FIRST_PEN;
    int command = 0;
    int x = 0;
    int y = 0;
};

bool operator==(const KaReport& a, const KaReport& b);
bool operator!=(const KaReport& a, const KaReport& b);

// The exclusive-or of bytes 0 to 6 of `bytes` (at least 7 bytes).
std::uint8_t KaChecksum(const std::uint8_t* bytes);

// At least KA_REPORT_SIZE bytes, a head of 0xEE or 0xAA and a right xor.
bool KaReportValid(const std::uint8_t* bytes, std::size_t len);

// Decodes the first KA_REPORT_SIZE of the `len` bytes into `out` with the
// family's coordinates, whatever the head and xor say (KaReportValid
// tells). False, with `out` unchanged, when `len` is shorter than a report.
bool DecodeKaReport(const std::uint8_t* bytes, std::size_t len, KaFamily family, KaReport& out);

// The family's meaning of a command code.
KaAction KaCommandAction(KaFamily family, int command);

// Writes `report` as KA_REPORT_SIZE bytes into `out`, xor included. Values
// beyond what a field holds are clamped: head and command to 0..0xFF, the
// coordinates to the family's range.
void EncodeKaReport(KaFamily family, const KaReport& report, std::uint8_t* out);

// The board's own hot keys: 28 codes, two for each of 14 commands.
struct KaHotKey
{
    std::uint8_t code;
    const char* name;
};
constexpr int KA_HOT_KEY_COUNT = 28;
extern const KaHotKey KA_HOT_KEYS[KA_HOT_KEY_COUNT];
