// The ZIW board family's reports, byte for byte: the one place that knows
// their layout. Decoding (bytes to contacts) and encoding (contacts to
// bytes) sit side by side; neither does I/O or keeps state. The work thread
// decodes what the board sends; the simulated board, the test doubles and
// the benchmark encode what a board would send.
//
// Input report (board to driver), 64 bytes, report id included.
// 16-bit values are unsigned, little-endian (low byte first).
//
//          0    1    2    3    4    5    6    7    8    9   10   byte
//       +----+----+----+---------+---------+---------+---------+
//       | id | s1 | -- |    X1   |    Y1   |    A1   |    B1   |  contact 1
//       +----+----+----+---------+---------+---------+---------+
//              11   12   13   14   15   16   17   18   19   20
//            +----+----+---------+---------+---------+---------+
//            | s2 | -- |    X2   |    Y2   |    A2   |    B2   |  contact 2
//            +----+----+---------+---------+---------+---------+
//   bytes 21 .. 63: not read
//
//   id  report id: 1 for an input report; the driver drops any other
//   s   contact status: 7 touching, 0 not touching. Boards also send other
//       values, such as 4, and 0x77 in s2 with s1 = 0 for a second contact
//       alone on the board (the split screen of two users reads it)
//   X Y position in device units
//   A B the contact's first and second size value; the press value of a
//       report is built from them (ZiwPressValue)
//   --  not read (bytes 2 and 12)
//
// Decoding reads every field as it is; what a status means for the pointer
// is the work thread's decision. Encoding writes zero into the bytes that are
// not read.
//
// Output report (driver to board), 64 bytes: the connect command
//   02 01 01 00 00 ... 00
// (02 is the output report's id). The driver writes it when it opens the
// board and again while the board stays silent.
//
// Threads: none of its own. The functions keep no state and the command is
// constant data: any thread may call them at any time.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes.
constexpr int ZIW_REPORT_SIZE = 64; // input and output reports, report id included
constexpr int ZIW_CONTACT_COUNT = 2;

// Offsets in the input report.
constexpr int ZIW_REPORT_ID_OFFSET = 0;
constexpr int ZIW_CONTACT1_STATUS_OFFSET = 1;
constexpr int ZIW_CONTACT1_X_OFFSET = 3;
constexpr int ZIW_CONTACT1_Y_OFFSET = 5;
constexpr int ZIW_CONTACT1_SIZE_A_OFFSET = 7;
constexpr int ZIW_CONTACT1_SIZE_B_OFFSET = 9;
constexpr int ZIW_CONTACT2_STATUS_OFFSET = 11;
constexpr int ZIW_CONTACT2_X_OFFSET = 13;
constexpr int ZIW_CONTACT2_Y_OFFSET = 15;
constexpr int ZIW_CONTACT2_SIZE_A_OFFSET = 17;
constexpr int ZIW_CONTACT2_SIZE_B_OFFSET = 19;
// The first byte after the contacts; from here to the end nothing is read
// (the benchmark stamps its reports there).
constexpr int ZIW_UNREAD_TAIL_OFFSET = 21;

// Values.
constexpr std::uint8_t ZIW_REPORT_ID = 1;         // input report
constexpr std::uint8_t ZIW_CONNECT_REPORT_ID = 2; // output report (the connect command)
constexpr std::uint8_t ZIW_STATUS_TOUCHING = 7;
constexpr std::uint8_t ZIW_STATUS_NOT_TOUCHING = 0;
constexpr std::uint8_t ZIW_STATUS_SECOND_ALONE = 0x77; // in s2, with s1 = 0
constexpr int ZIW_VALUE_MAX = 0xFFFF;                  // of X, Y, A and B

// The connect command of the handshake, as one 64-byte output report.
extern const std::uint8_t CONNECT_DEVICE_CMD_ZIW[ZIW_REPORT_SIZE];

// One contact slot of a report, as the bytes say it.
struct ZiwContact
{
    int status = ZIW_STATUS_NOT_TOUCHING;
    int x = 0;
    int y = 0;
    int sizeA = 0;
    int sizeB = 0;
};

// One input report. Slot 0 is contact 1, slot 1 contact 2.
struct ZiwReport
{
    int id = ZIW_REPORT_ID;
    ZiwContact contact[ZIW_CONTACT_COUNT];
};

bool operator==(const ZiwContact& a, const ZiwContact& b);
bool operator!=(const ZiwContact& a, const ZiwContact& b);
bool operator==(const ZiwReport& a, const ZiwReport& b);
bool operator!=(const ZiwReport& a, const ZiwReport& b);

// Decodes the report in the first ZIW_REPORT_SIZE of the `len` bytes at
// `bytes` into `out`. False, with `out` unchanged, when `len` is shorter than
// a report. Any report id decodes; ZiwIsInputReport tells whether it is one
// the driver reads.
bool DecodeZiwReport(const std::uint8_t* bytes, std::size_t len, ZiwReport& out);

// The report id is that of an input report.
bool ZiwIsInputReport(const ZiwReport& report);

// The press value of a report: the size values of contact 1, plus those of
// contact 2 when it touches, divided by 20 (integer division).
int ZiwPressValue(const ZiwReport& report);

// Writes `report` as ZIW_REPORT_SIZE bytes into `out`. Values beyond what a
// field holds are clamped: the id and statuses to 0..0xFF, X, Y, A and B to
// 0..ZIW_VALUE_MAX. The bytes that are not read are zero.
void EncodeZiwReport(const ZiwReport& report, std::uint8_t* out);
