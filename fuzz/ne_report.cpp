// The NE codec on arbitrary bytes. Decoding takes any input without reading
// past it; a whole report always decodes, into values of their fields'
// ranges; the check agrees with the head and the mark; encoding gives the
// input's bytes back behind the head; the device point of any A and B but
// 0, 0 is finite and turns back into the same raw values.
#include "protocol/NeCodec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool whole = size >= static_cast<size_t>(NE_REPORT_SIZE);
    NeReport report;
    if (DecodeNeReport(data, size, report) != whole)
        __builtin_trap();
    const bool valid = NeReportValid(data, size);
    if (!whole) {
        if (valid)
            __builtin_trap();
        return 0;
    }
    if (valid != (data[NE_HEAD_OFFSET] == NE_HEAD && data[NE_MARK_OFFSET] != NE_MARK_REFUSED))
        __builtin_trap();
    if (report.a < 0 || report.a > NE_A_MAX || report.b < NE_B_MIN || report.b > NE_B_MAX)
        __builtin_trap();

    std::uint8_t encoded[NE_REPORT_SIZE];
    EncodeNeReport(report, encoded);
    if (encoded[NE_HEAD_OFFSET] != NE_HEAD)
        __builtin_trap();
    for (int at = 1; at < NE_REPORT_SIZE; ++at)
        if (encoded[at] != data[at])
            __builtin_trap();

    double x = 0, y = 0;
    const bool point = NeDevicePoint(report.a, report.b, x, y);
    if (point != (report.a != 0 || report.b != 0))
        __builtin_trap();
    if (point) {
        if (!std::isfinite(x) || !std::isfinite(y))
            __builtin_trap();
        int a = -1, b = -1;
        NeRawValues(x, y, a, b);
        if (std::abs(a - report.a) > 1 || std::abs(b - report.b) > 1)
            __builtin_trap();
    }
    return 0;
}
