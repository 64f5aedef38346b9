// A recording of what a board sent: its raw input reports with their times,
// as plain text that a user can attach to a bug report and the simulated
// board can play again. No I/O here: the driver's recorder writes the lines,
// the simulator parses the file.
//
// Format: lines; a header block of "# key value" lines for each board
// arrival, then one line per report: its time in microseconds since the
// recording started (decimal), then its bytes in hex, one space between:
//
//     # SkribZIW report recording
//     # family ZIW
//     # driver-type 16
//     # vendor 0x1477
//     # product 0x1223
//     # report-size 64
//     1502311 01 07 00 a0 0f ...
//     1510298 01 07 00 a8 0f ...
//
// Other lines starting with '#' and empty lines are comments. Times never
// decrease. A later board's header block changes nothing of the first
// board's values; its reports are taken with their times.
//
// Threads: none of its own; the functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tagRecordingBoard
{
    std::string family; // the simulated board's family name ("ZIW", "KA", ...), "" when not known
    int driverType = -1;
    int vendor = 0;
    int product = 0;
    int reportSize = 0;
};

struct tagRecordedReport
{
    long long atUs = 0;
    std::vector<std::uint8_t> bytes;
};

struct tagRecording
{
    tagRecordingBoard board;
    std::vector<tagRecordedReport> reports;
};

// The family name of a driver type for the header ("ZIW" for 16); "" for a
// type that names no single family (the detect values).
const char* RecordingFamily(int driverType);

// The header block of one board arrival, each line ending in '\n'.
std::string RecordingHeader(const tagRecordingBoard& board);
// One report's line, ending in '\n'.
std::string RecordingLine(long long atUs, const std::uint8_t* bytes, int length);

// Parses a whole recording; false with the line number and what is wrong in
// `error` (a line that is neither a comment nor "time hex...", a byte that is
// not two hex digits, a time that goes back, no header).
bool ParseRecording(const std::string& text, tagRecording& recording, std::string& error);
