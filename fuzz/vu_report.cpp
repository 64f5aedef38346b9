// The VU codec on arbitrary bytes. Decoding takes any input without reading
// past it; a whole report decodes and encodes back to its bytes 2 to 14
// with a valid checksum; the device point and press value of any report
// stay inside what the fields allow (no division by zero for weights 0);
// and the rest of the input, cut into 16-byte frames after a settings
// byte, drives a negotiation whose geometry frames are always well formed
// and whose detection answer goes out only while unacknowledged.
#include "protocol/VuCodec.h"

#include <cstddef>
#include <cstdint>

namespace {

void CheckReport(const uint8_t* data, size_t size)
{
    const bool whole = size >= static_cast<size_t>(VU_REPORT_SIZE);
    VuReport report;
    if (DecodeVuReport(data, size, report) != whole)
        __builtin_trap();
    if (VuChecksumValid(data, size) && !whole)
        __builtin_trap();
    if (!whole)
        return;
    std::uint8_t encoded[VU_REPORT_SIZE];
    EncodeVuReport(report, encoded);
    for (int at = 2; at < VU_CHECKSUM_OFFSET; ++at)
        if (encoded[at] != data[at])
            __builtin_trap();
    if (!VuChecksumValid(encoded, sizeof encoded))
        __builtin_trap();

    const VuPoint p = VuDevicePoint(report);
    // The half distance keeps only its low 8 bits: an even width that is a
    // multiple of 512 gives cx = XA - 1, below 0 for XA = 0.
    constexpr int MAX = (0xFFFF + 0xFF) * 256 + 0xFF;
    if (p.x < -256 || p.x > MAX || p.y < 0 || p.y > MAX || p.pressValue < 0 || p.pressValue > 92682)
        __builtin_trap();
    if (report.xa == report.xb && p.x % 256 != 0)
        __builtin_trap();
}

void CheckNegotiation(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    VuGeometrySettings settings;
    settings.custom = data[0] & 1;
    settings.hHalf = data[0] & 2;
    settings.vHalf = data[0] & 4;
    settings.hCount = data[0] >> 3;
    settings.vCount = data[0] >> 4;
    settings.i96or100 = data[0] & 8 ? 96 : 100;
    CVuNegotiation n(settings);
    ++data;
    --size;
    for (; size >= static_cast<size_t>(VU_REPORT_SIZE); data += VU_REPORT_SIZE, size -= VU_REPORT_SIZE) {
        // A frame whose byte 0 is 0 stands for an empty read.
        const bool empty = data[0] == 0;
        const bool wanted = n.WantsConnect();
        switch (n.OnRead(empty ? 0 : VU_REPORT_SIZE, data)) {
        case CVuNegotiation::WRITE_DETECTION:
            if (!wanted)
                __builtin_trap();
            n.Acknowledged();
            break;
        case CVuNegotiation::WRITE_GEOMETRY: {
            const VuFrame& g = n.GeometryFrame();
            if (!VuChecksumValid(g.data(), g.size()) || g[0] != VU_COMMAND_HEAD0 || g[1] != VU_COMMAND_HEAD1 ||
                g[VU_CODE_OFFSET] != VU_CMD_GEOMETRY || n.SizeCode() == 0)
                __builtin_trap();
            for (int at = 5; at < VU_CHECKSUM_OFFSET; ++at)
                if (g[at] != 0)
                    __builtin_trap();
            break;
        }
        case CVuNegotiation::DONE:
            if (empty || !VuChecksumValid(data, VU_REPORT_SIZE))
                __builtin_trap();
            return;
        default:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckReport(data, size);
    CheckNegotiation(data, size);
    return 0;
}
