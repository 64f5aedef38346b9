// Names and identities that the hot-plug monitor reads from sysfs and
// udev: a USB device's sysfs name ("1-1.3") with the location id and text
// made from it, and a HID device's HID_ID ("0003:00001477:00001223").
//
// Input: the text (up to its first zero byte, as the C strings from libudev
// end there), given to both parsers.
//
// Checked, beyond the sanitizers:
// - A sysfs name that parses has a bus number and at least one port, all
//   positive, and written back as "bus-port.port..." parses the same.
// - The location id holds the bus in bits 24-31 and one port per 4 bits
//   below, six levels at most; its text reads back as the id.
// - A HID_ID that parses reads back the same vendor and product.
#include "device/UsbLocation.h"
#include "device/linux/HidRaw.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void CheckSysName(const std::string& name)
{
    int bus = 0;
    std::vector<int> ports;
    if (!ParseUsbSysName(name, bus, ports))
        return;
    Check(bus > 0 && !ports.empty());
    std::string again = std::to_string(bus) + "-";
    for (size_t i = 0; i < ports.size(); ++i) {
        Check(ports[i] > 0);
        again += (i ? "." : "") + std::to_string(ports[i]);
    }
    int bus2 = 0;
    std::vector<int> ports2;
    Check(ParseUsbSysName(again, bus2, ports2) && bus2 == bus && ports2 == ports);

    const uint32_t id = UsbLocationId(bus, ports);
    Check(id >> 24 == static_cast<uint32_t>(bus & 0xFF));
    for (size_t level = 0; level < 6; ++level) {
        const uint32_t nibble = id >> (20 - 4 * level) & 0xF;
        Check(nibble == (level < ports.size() ? static_cast<uint32_t>(ports[level] & 0xF) : 0u));
    }
    const std::string text = UsbLocationText(id);
    Check(text.compare(0, 2, "0x") == 0 && strtoul(text.c_str(), nullptr, 16) == id);
}

void CheckHidId(const std::string& hidId)
{
    int vid = 0, pid = 0;
    if (!ParseHidId(hidId.c_str(), vid, pid))
        return;
    char again[40];
    snprintf(again, sizeof again, "0003:%08X:%08X", static_cast<unsigned>(vid), static_cast<unsigned>(pid));
    int vid2 = 0, pid2 = 0;
    Check(ParseHidId(again, vid2, pid2) && vid2 == vid && pid2 == pid);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string cText = text.c_str();
    CheckSysName(cText);
    CheckHidId(cText);
    return 0;
}
