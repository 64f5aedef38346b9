// The HID report descriptor walker and the choice of the board's interface
// from the walked descriptors.
//
// Input: byte 0 the driver type (a signed byte), byte 1 a split position,
// then up to eight interfaces, each a two-byte little-endian length and that
// many descriptor bytes (cut short by the end of the input).
//
// Checked, beyond the sanitizers:
// - Counts are never negative and never more than one item per byte; a
//   descriptor marked malformed is not empty.
// - Items delimit themselves: a well-formed first part followed by any
//   rest walks as the sum of the two parts, and is malformed exactly when
//   the rest is.
// - The chosen interface is -1 or one of them: the first with an output
//   report for the ZIW board, the first for any other type, none when there
//   is no interface.
#include "device/DeviceHid.h"
#include "device/HidDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

HidDescriptorSummary Walk(const std::vector<unsigned char>& d, size_t from, size_t to)
{
    return WalkHidDescriptor(d.data() + from, to - from);
}

HidDescriptorSummary CheckWalk(const std::vector<unsigned char>& d, size_t split)
{
    const HidDescriptorSummary s = Walk(d, 0, d.size());
    Check(s.inputs >= 0 && s.outputs >= 0 && s.features >= 0 && s.collections >= 0);
    Check(static_cast<size_t>(s.Elements()) <= d.size());
    Check(!s.malformed || !d.empty());

    const size_t k = d.empty() ? 0 : split % (d.size() + 1);
    const HidDescriptorSummary a = Walk(d, 0, k);
    if (!a.malformed) {
        const HidDescriptorSummary b = Walk(d, k, d.size());
        Check(s.inputs == a.inputs + b.inputs && s.outputs == a.outputs + b.outputs);
        Check(s.features == a.features + b.features && s.collections == a.collections + b.collections);
        Check(s.malformed == b.malformed);
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int driverType = static_cast<signed char>(data[0]);
    const size_t split = data[1];
    std::vector<HidDescriptorSummary> interfaces;
    size_t at = 2;
    while (at + 2 <= size && interfaces.size() < 8) {
        size_t len = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (len > size - at)
            len = size - at;
        // A copy of exactly the descriptor's size: a read past it is caught.
        const std::vector<unsigned char> d(data + at, data + at + len);
        at += len;
        interfaces.push_back(CheckWalk(d, split));
    }

    const int chosen = SelectHidInterface(driverType, interfaces);
    int expected = -1;
    if (!interfaces.empty() && driverType != DRIVER_ZIW) {
        expected = 0;
    } else {
        for (size_t i = 0; i < interfaces.size() && expected < 0; ++i)
            if (interfaces[i].outputs > 0)
                expected = static_cast<int>(i);
    }
    Check(chosen == expected);
    return 0;
}
