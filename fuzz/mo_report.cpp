// The MO and MOD codec on arbitrary bytes, both families. Decoding takes any
// input without reading past it; a whole report always decodes, into
// coordinates of 0..4095 and a value of the family's range (0 outside a 'P'
// report); the check agrees with the head and the xor byte; encoding a
// decoded report gives a report that decodes to the same, with the input's
// bytes wherever the decoder reads them.
#include "protocol/MoCodec.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool whole = size >= static_cast<size_t>(MO_REPORT_SIZE);
    const bool valid = MoReportValid(data, size);
    if (valid && !whole)
        __builtin_trap();
    if (whole) {
        const bool head = data[MO_HEAD_OFFSET] == MO_HEAD_T || data[MO_HEAD_OFFSET] == MO_HEAD_S;
        if (valid != (head && MoChecksum(data) == data[MO_CHECKSUM_OFFSET]))
            __builtin_trap();
    }
    for (MoFamily family : {MO_FAMILY_MO, MO_FAMILY_MOD}) {
        MoReport report;
        if (DecodeMoReport(data, size, family, report) != whole)
            __builtin_trap();
        if (!whole)
            continue;
        const int max = family == MO_FAMILY_MOD ? MOD_VALUE_MAX : MO_VALUE_MAX;
        if (report.x < MO_COORD_MIN || report.x > MO_COORD_MAX || report.y < MO_COORD_MIN || report.y > MO_COORD_MAX ||
            report.value < 0 || report.value > max)
            __builtin_trap();
        const bool isValue = report.command == MO_CMD_VALUE;
        if (!isValue && report.value != 0)
            __builtin_trap();
        const MoAction action = MoCommandAction(family, report.command);
        if (action < MO_ACTION_NONE || action > MO_ACTION_BUTTON)
            __builtin_trap();

        std::uint8_t encoded[MO_REPORT_SIZE];
        EncodeMoReport(family, report, encoded);
        MoReport again;
        if (!DecodeMoReport(encoded, sizeof encoded, family, again))
            __builtin_trap();
        if (again.head != report.head || again.command != report.command || again.value != report.value)
            __builtin_trap();
        // Outside a 'P' report the coordinates survive whole.
        if (!isValue && again != report)
            __builtin_trap();
        if (MoChecksum(encoded) != encoded[MO_CHECKSUM_OFFSET])
            __builtin_trap();
        if (encoded[MO_HEAD_OFFSET] != data[MO_HEAD_OFFSET] || encoded[MO_COMMAND_OFFSET] != data[MO_COMMAND_OFFSET])
            __builtin_trap();
        if (!isValue)
            for (int at = MO_Y_HIGH_OFFSET; at <= MO_X_LOW_OFFSET; ++at)
                if (encoded[at] != (data[at] & 0x3F))
                    __builtin_trap();
    }
    return 0;
}
