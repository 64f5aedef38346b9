// The VUQ board family's reports, byte for byte. The family is the ZIW
// family's twin: its input report is the two-contact report of ZiwCodec.h
// with another report id, and the status byte of contact 1 also carries the
// pen tray's picks. The contact layout is ZiwCodec's, used as it is; this
// file names what differs. No I/O, no state.
//
// Input report (board to driver), 64 bytes, report id included:
//
//          0    1    2    3 .. 20                 21 .. 63
//       +----+----+----+----------------------+-----------+
//       | id | s1 | -- | the two contacts as  |  not read |
//       |  5 |    |    | in ZiwCodec.h        |           |
//       +----+----+----+----------------------+-----------+
//
//   id  report id: 5 for an input report; the driver drops any other
//   s1  status of contact 1 as in ZiwCodec.h, or a pen-tray pick:
//         10 the black pen, 11 the red pen, 12 the green pen, 13 the blue
//         pen (or the eraser, by the driver's settings) was taken from the
//         tray. Whether a pick counts is the work thread's decision (it
//         does in normal work only).
//
// Output report (driver to board), 64 bytes: the connect command
//   06 01 01 1F 00 ... 00
// (06 is the output report's id). The driver writes it once, when its read
// loop starts.
//
// Threads: none of its own. The functions keep no state and the command is
// constant data: any thread may call them at any time.
#pragma once

#include "protocol/ZiwCodec.h"

#include <cstddef>
#include <cstdint>

constexpr int VUQ_REPORT_SIZE = ZIW_REPORT_SIZE;
constexpr std::uint8_t VUQ_REPORT_ID = 5;         // input report
constexpr std::uint8_t VUQ_CONNECT_REPORT_ID = 6; // output report (the connect command)

// Pen-tray picks in the status byte of contact 1.
constexpr int BLACK_PAN_COLOUR = 10;
constexpr int RED_PAN_COLOUR = 11;
constexpr int GREEN_PAN_COLOUR = 12;
constexpr int BLUE_PAN_COLOUR = 13;

// The connect command of the family, as one 64-byte output report.
extern const std::uint8_t CONNECT_DEVICE_CMD_VUQ[VUQ_REPORT_SIZE];

// A VUQ input report: the ZIW report with the family's report id.
struct VuqReport : ZiwReport
{
    VuqReport() { id = VUQ_REPORT_ID; }
};

// Decodes the first VUQ_REPORT_SIZE of the `len` bytes at `bytes` into
// `out` (the ZIW layout, any report id). False, with `out` unchanged, when
// `len` is shorter than a report.
bool DecodeVuqReport(const std::uint8_t* bytes, std::size_t len, ZiwReport& out);

// The report id is that of a VUQ input report.
bool VuqIsInputReport(const ZiwReport& report);

// The pen-tray pick a report carries (BLACK_PAN_COLOUR .. BLUE_PAN_COLOUR),
// or 0 when the status byte of contact 1 is no pick.
int VuqPenTrayCode(const ZiwReport& report);

// Writes `report` as VUQ_REPORT_SIZE bytes into `out`, as EncodeZiwReport
// does (the id as the report holds it; a VuqReport's is 5).
void EncodeVuqReport(const ZiwReport& report, std::uint8_t* out);
