// The NE family's pen board, byte for byte: the one place that knows its
// report and how its two raw values become a device point. Decoding and
// encoding sit side by side; nothing here does I/O or keeps state.
//
// Report (board to driver), 8 bytes, read whole:
//
//          0      1      2      3      4      5      6      7     byte
//       +------+------+------+------+------+------+------+------+
//       | 03   |      A      |  B + 0x4000 | mark | cmd  | lvl  |
//       +------+------+------+------+------+------+------+------+
//
//   03    the head; any other value is not a pen report
//   A     unsigned 16-bit, low byte first, 0 .. 65535
//   B     the 16-bit value at bytes 3-4 (low byte first) minus 0x4000,
//         -16384 .. 49151
//   mark  anything but 0xA0; a report with 0xA0 here is not a pen report
//   cmd   0x60 pen down, 0x61 ('a') pen up, 0x65 ('e') back button,
//         0x69 ('i') front button; any other value is a hot-key code
//   lvl   the level, which the driver's jump filter reads
//
// The device point: (A, B) are the pen's position in a frame turned by
// NE_ANGLE (a little less than pi/4) against the board's; turned back,
//   x = A sin(NE_ANGLE) - B cos(NE_ANGLE)
//   y = A cos(NE_ANGLE) + B sin(NE_ANGLE)
// which is R sin(t), R cos(t) with R = sqrt(A^2 + B^2) and
// t = NE_ANGLE - atan(B / A) for every A > 0 (and its limit at A = 0). A
// report with A = B = 0 has no direction in that reading and gives no point.
//
// Threads: none of its own. The functions keep no state: any thread may call
// them at any time.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int NE_REPORT_SIZE = 8;

// Offsets.
constexpr int NE_HEAD_OFFSET = 0;
constexpr int NE_A_OFFSET = 1; // and 2
constexpr int NE_B_OFFSET = 3; // and 4
constexpr int NE_MARK_OFFSET = 5;
constexpr int NE_COMMAND_OFFSET = 6;
constexpr int NE_LEVEL_OFFSET = 7;

// Values.
constexpr std::uint8_t NE_HEAD = 0x03;
constexpr std::uint8_t NE_MARK_REFUSED = 0xA0;
constexpr int NE_B_BIAS = 0x4000;
constexpr int NE_A_MAX = 0xFFFF;
constexpr int NE_B_MIN = -NE_B_BIAS;
constexpr int NE_B_MAX = 0xFFFF - NE_B_BIAS;
constexpr double NE_ANGLE = 0.7853975; // radians

// Commands.
constexpr std::uint8_t NE_CMD_DOWN = 0x60;
constexpr std::uint8_t NE_CMD_UP = 0x61;
constexpr std::uint8_t NE_CMD_BACK = 0x65;
constexpr std::uint8_t NE_CMD_FRONT = 0x69;

// One report, as the bytes say it.
struct NeReport
{
    int a = 0;
    int b = 0;
    int mark = 0;
    int command = NE_CMD_UP;
    int level = 0;
};

bool operator==(const NeReport& x, const NeReport& y);
bool operator!=(const NeReport& x, const NeReport& y);

// At least NE_REPORT_SIZE bytes, head 03 and a mark other than 0xA0.
bool NeReportValid(const std::uint8_t* bytes, std::size_t len);

// Decodes the first NE_REPORT_SIZE of the `len` bytes into `out`, whatever
// the head and mark say (NeReportValid tells). False, with `out` unchanged,
// when `len` is shorter than a report.
bool DecodeNeReport(const std::uint8_t* bytes, std::size_t len, NeReport& out);

// Writes `report` as NE_REPORT_SIZE bytes into `out`, head 03. Values beyond
// what a field holds are clamped: A to 0..NE_A_MAX, B to NE_B_MIN..NE_B_MAX,
// mark, command and level to 0..0xFF.
void EncodeNeReport(const NeReport& report, std::uint8_t* out);

// The device point of (A, B), turned back as above. False, with x and y
// unchanged, for A = B = 0.
bool NeDevicePoint(double a, double b, double& x, double& y);

// The other way: the raw values of device point (x, y), turned into the
// board's frame (A = x sin + y cos, B = y sin - x cos of NE_ANGLE), rounded
// and clamped to the fields' ranges.
void NeRawValues(double x, double y, int& a, int& b);
