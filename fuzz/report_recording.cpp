// A report recording (SkribZIW --record, skrib-boardsim --replay) from
// arbitrary text. Parsing takes any input; a recording that parses, written
// again in the recorder's format, parses to the same board and reports, and
// its times never go back.
#include "protocol/ReportRecording.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    tagRecording recording;
    std::string error;
    if (!ParseRecording(text, recording, error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    std::string again = RecordingHeader(recording.board);
    long long last = 0;
    for (const tagRecordedReport& r : recording.reports) {
        if (r.atUs < last || r.bytes.empty())
            __builtin_trap();
        last = r.atUs;
        again += RecordingLine(r.atUs, r.bytes.data(), static_cast<int>(r.bytes.size()));
    }
    tagRecording reread;
    if (!ParseRecording(again, reread, error))
        __builtin_trap();
    const tagRecordingBoard &a = recording.board, &b = reread.board;
    if (a.family != b.family || a.driverType != b.driverType || a.vendor != b.vendor || a.product != b.product ||
        a.reportSize != b.reportSize || reread.reports.size() != recording.reports.size())
        __builtin_trap();
    for (size_t i = 0; i < reread.reports.size(); ++i)
        if (reread.reports[i].atUs != recording.reports[i].atUs ||
            reread.reports[i].bytes != recording.reports[i].bytes)
            __builtin_trap();
    return 0;
}
