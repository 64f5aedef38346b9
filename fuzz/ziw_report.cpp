// The ZIW codec on arbitrary bytes. Decoding takes any input without reading
// past it; a whole report always decodes, into fields of their own range;
// encoding a decoded report and decoding it again gives the same report, and
// the encoded bytes are the input's wherever the decoder reads and zero
// elsewhere.
#include "fuzz/ZiwLayoutChecks.h"
#include "protocol/ZiwCodec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZiwReport report;
    const bool decoded = DecodeZiwReport(data, size, report);
    if (decoded != (size >= static_cast<size_t>(ZIW_REPORT_SIZE)))
        __builtin_trap();
    if (!decoded)
        return 0;

    if (!ZiwFieldsInRange(report) || ZiwIsInputReport(report) != (data[ZIW_REPORT_ID_OFFSET] == ZIW_REPORT_ID))
        __builtin_trap();
    const int press = ZiwPressValue(report);
    if (press < 0 || press > 4 * ZIW_VALUE_MAX / 20)
        __builtin_trap();

    uint8_t encoded[ZIW_REPORT_SIZE];
    EncodeZiwReport(report, encoded);
    ZiwReport again;
    if (!DecodeZiwReport(encoded, sizeof encoded, again) || again != report)
        __builtin_trap();
    for (int i = 0; i < ZIW_REPORT_SIZE; ++i)
        if (encoded[i] != data[i] && encoded[i] != 0)
            __builtin_trap();
    return 0;
}
