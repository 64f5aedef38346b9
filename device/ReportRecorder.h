// The driver's recording of what the boards send (--record FILE): every raw
// input report that reaches the receive queue, with its time, in the text
// format of protocol/ReportRecording.h; a header block at each board's
// arrival. The simulated board plays such a file again (skrib-boardsim
// --replay), so that a user's recording becomes a test.
//
// Threads: StartReportRecording and StopReportRecording run on the main
// thread (at start and at exit); RecordBoard on the thread that opens a
// board (the hot-plug monitor); RecordReport on the board's reader thread.
// One mutex of the recorder's own guards the file; no other lock is held
// while it writes.
#pragma once

#include "core/DeviceInfo.h"

#include <string>

// Creates (or empties) `path` and records into it from now on; false with
// a message in `error`.
bool StartReportRecording(const std::string& path, std::string& error);
void StopReportRecording();

// A board has arrived: its header block.
void RecordBoard(const tagDevice_Info& info, int reportSize);
// One whole input report as the board sent it.
void RecordReport(const unsigned char* report, int length);
