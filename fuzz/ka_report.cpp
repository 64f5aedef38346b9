// The KA and KAPD codec on arbitrary bytes, both codings. Decoding takes any
// input without reading past it; a whole report always decodes, into
// coordinates of the family's range; the check agrees with the head and the
// xor byte; encoding a decoded report gives a valid report that decodes to
// the same, and its bytes are the input's wherever the decoder reads.
#include "protocol/KaCodec.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool whole = size >= static_cast<size_t>(KA_REPORT_SIZE);
    const bool valid = KaReportValid(data, size);
    if (valid && !whole)
        __builtin_trap();
    if (whole) {
        const bool head = data[KA_HEAD_OFFSET] == KA_HEAD_FIRST_PEN || data[KA_HEAD_OFFSET] == KA_HEAD_SECOND_PEN;
        if (valid != (head && KaChecksum(data) == data[KA_CHECKSUM_OFFSET]))
            __builtin_trap();
    }
    for (KaFamily family : {KA_FAMILY_KA, KA_FAMILY_KAPD}) {
        const int lo = family == KA_FAMILY_KA ? KA_COORD_MIN : KAPD_COORD_MIN;
        const int hi = family == KA_FAMILY_KA ? KA_COORD_MAX : KAPD_COORD_MAX;
        const std::uint8_t mask = family == KA_FAMILY_KA ? 0x3F : 0x7F;
        KaReport report;
        if (DecodeKaReport(data, size, family, report) != whole)
            __builtin_trap();
        if (!whole)
            continue;
        if (report.x < lo || report.x > hi || report.y < lo || report.y > hi)
            __builtin_trap();
        const KaAction action = KaCommandAction(family, report.command);
        if (action < KA_ACTION_NONE || action > KA_ACTION_BACK)
            __builtin_trap();

        std::uint8_t encoded[KA_REPORT_SIZE];
        EncodeKaReport(family, report, encoded);
        KaReport again;
        if (!DecodeKaReport(encoded, sizeof encoded, family, again) || again != report)
            __builtin_trap();
        if (KaChecksum(encoded) != encoded[KA_CHECKSUM_OFFSET] ||
            KaReportValid(encoded, sizeof encoded) !=
                (encoded[KA_HEAD_OFFSET] == KA_HEAD_FIRST_PEN || encoded[KA_HEAD_OFFSET] == KA_HEAD_SECOND_PEN))
            __builtin_trap();
        if (encoded[KA_HEAD_OFFSET] != data[KA_HEAD_OFFSET] || encoded[KA_COMMAND_OFFSET] != data[KA_COMMAND_OFFSET])
            __builtin_trap();
        for (int at = KA_X_HIGH_OFFSET; at <= KA_Y_LOW_OFFSET; ++at)
            if (encoded[at] != (data[at] & mask))
                __builtin_trap();
    }
    return 0;
}
