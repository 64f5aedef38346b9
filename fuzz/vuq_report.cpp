// The VUQ codec on arbitrary bytes. Decoding takes any input without reading
// past it; a whole report always decodes, into fields of their own range; a
// pen-tray pick is 0 or one of the four codes and is the first status byte
// when it is one; encoding a decoded report and decoding it again gives the
// same report, and the encoded bytes are the input's wherever the decoder
// reads and zero elsewhere.
#include "fuzz/ZiwLayoutChecks.h"
#include "protocol/VuqCodec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VuqReport report;
    const bool decoded = DecodeVuqReport(data, size, report);
    if (decoded != (size >= static_cast<size_t>(VUQ_REPORT_SIZE)))
        __builtin_trap();
    if (!decoded)
        return 0;

    if (!ZiwFieldsInRange(report) || VuqIsInputReport(report) != (data[ZIW_REPORT_ID_OFFSET] == VUQ_REPORT_ID))
        __builtin_trap();
    const int tray = VuqPenTrayCode(report);
    const int s1 = data[ZIW_CONTACT1_STATUS_OFFSET];
    if (tray != 0 && (tray < BLACK_PAN_COLOUR || tray > BLUE_PAN_COLOUR || tray != s1))
        __builtin_trap();
    if (tray == 0 && s1 >= BLACK_PAN_COLOUR && s1 <= BLUE_PAN_COLOUR)
        __builtin_trap();

    uint8_t encoded[VUQ_REPORT_SIZE];
    EncodeVuqReport(report, encoded);
    VuqReport again;
    if (!DecodeVuqReport(encoded, sizeof encoded, again) || again != report)
        __builtin_trap();
    for (int i = 0; i < VUQ_REPORT_SIZE; ++i)
        if (encoded[i] != data[i] && encoded[i] != 0)
            __builtin_trap();
    return 0;
}
