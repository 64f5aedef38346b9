/*
 * Turns a USB device's sysfs name into its bus and port chain, packs them into the 32-bit location
 * id, and prints that id as hex text. ParseUsbSysName feeds UsbLocationId, whose result goes to
 * UsbLocationText.
 */
#include "device/UsbLocation.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

uint32_t UsbLocationId(int busNumber, const std::vector<int>& ports)
{
    // Only the bus's low 8 bits are kept. Each port likewise keeps only its low 4 bits, so port 17
    // is stored as 1.
    uint32_t id = static_cast<uint32_t>(busNumber & 0xFF) << 24;
    // Shifts of 20, 16, 12, 8, 4 and 0 give room for six ports. For example, bus 2 with ports {4,
    // 2} gives 0x02420000.
    int shift = 20;
    for (int port : ports) {
        if (shift < 0)
            break; // deeper than six hub levels: no room left
        id |= static_cast<uint32_t>(port & 0xF) << shift;
        shift -= 4;
    }
    return id;
}

bool ParseUsbSysName(const std::string& sysName, int& busNumber, std::vector<int>& ports)
{
    // On false, `ports` may hold the ports parsed so far; `busNumber` is written only on success.
    ports.clear();
    const char* s = sysName.c_str();
    char* end = nullptr;
    long bus = strtol(s, &end, 10);
    // For "usb1" strtol reads no digits (end == s), so root hubs fail here.
    if (end == s || *end != '-' || bus <= 0 || bus > INT_MAX)
        return false;
    s = end + 1;
    for (;;) {
        long port = strtol(s, &end, 10);
        if (end == s || port <= 0 || port > INT_MAX)
            return false;
        ports.push_back(static_cast<int>(port));
        if (*end == '\0')
            break;
        // "1-1.3:1.0" stops at ':' after port 3 and fails.
        if (*end != '.')
            return false; // an interface ("1-1.3:1.0") or anything else
        s = end + 1;
    }
    busNumber = static_cast<int>(bus);
    return true;
}

std::string UsbLocationText(uint32_t locationId)
{
    // "0x" plus at most eight hex digits and the terminator fit in 16 bytes.
    char text[16];
    snprintf(text, sizeof text, "0x%x", locationId);
    return text;
}
