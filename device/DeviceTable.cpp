/*
 * Parses the device rows of the settings file into tagDevice_Info entries. ReadDeviceRows walks
 * every row and passes each to ParseDeviceRow, which checks each attribute with ParseNumber and
 * the set of driver types. A row that parses is kept only if its VID and PID pair is in neither
 * the given table nor a row kept before it. Each skipped row is logged with its attributes and the
 * reason.
 */
#include "device/DeviceTable.h"

#include "platform/linux/SkribLog.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

// The whole text as an integer in [min, max]: decimal, or hexadecimal after
// "0x"; no sign, no spaces, nothing after it.
bool ParseNumber(const std::string& text, long min, long max, bool allowHex, long& out)
{
    int base = 10;
    size_t start = 0;
    // "0x" counts only when something follows it; "0x" alone stays base 10 and fails the digit
    // check.
    if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    // The first character must be a digit, which rejects the signs and spaces strtol would accept.
    // In base 10 a letter passes here, but strtol stops at it and the end check rejects "1A".
    if (start >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[start])))
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str() + start, &end, base);
    // errno catches overflow of long, and *end rejects trailing text. "0x10000" parses to 65536,
    // above 0xFFFF, and fails.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

bool IsDriverType(long v)
{
    // KA through KAPD2 form one range, plus three detect values; the numbers between them are
    // rejected.
    return (v >= DRIVER_KA && v <= DRIVER_KAPD2) || v == DRIVER_DETECT_KA_MO || v == DRIVER_DETECT_KAD_MOD ||
           v == DRIVER_DETECT_KAPD;
}

std::string Describe(const CConfigXML::Row& row)
{
    std::string text;
    for (const auto& a : row)
        text += (text.empty() ? "" : " ") + a.first + "=\"" + a.second + "\"";
    return text;
}

} // namespace

bool ParseDeviceRow(const CConfigXML::Row& row, tagDevice_Info& info, std::string& why)
{
    tagDevice_Info parsed;
    bool hasVid = false, hasPid = false, hasDriver = false;
    for (const auto& attribute : row) {
        const std::string& name = attribute.first;
        const std::string& text = attribute.second;
        long v = 0;
        bool ok = true;
        if (name == "VID") {
            // ok and the has-flag are set together. A failed value is still written to parsed, but
            // the row is then rejected.
            ok = hasVid = ParseNumber(text, 0, 0xFFFF, true, v);
            parsed.vid = static_cast<int>(v);
        } else if (name == "PID") {
            ok = hasPid = ParseNumber(text, 0, 0xFFFF, true, v);
            parsed.pid = static_cast<int>(v);
        } else if (name == "DRIVER") {
            // The range check allows up to DRIVER_DETECT_KAPD, and IsDriverType then rejects the
            // gaps.
            ok = hasDriver = ParseNumber(text, 0, DRIVER_DETECT_KAPD, false, v) && IsDriverType(v);
            parsed.driverType = static_cast<tagDriverType>(v);
        } else if (name == "BAUD") {
            ok = ParseNumber(text, 0, 4000000, false, v);
            parsed.baudRate = static_cast<int>(v);
        } else if (name == "TRANSPORT") {
            // Exact text only, so "hid" fails.
            ok = text == "HID" || text == "COM";
            parsed.devType = text == "COM" ? DEVICE_COM : DEVICE_HID;
        } else {
            why = "unknown attribute " + name;
            return false;
        }
        if (!ok) {
            why = name + " \"" + text + "\" is not a valid value";
            return false;
        }
    }
    // Only the first missing attribute is named, in the order VID, PID, DRIVER. TRANSPORT and BAUD
    // may be left out.
    const char* missing = !hasVid ? "VID" : !hasPid ? "PID" : !hasDriver ? "DRIVER" : nullptr;
    if (missing) {
        why = std::string(missing) + " is missing";
        return false;
    }
    // info is written only when the whole row is valid.
    info = parsed;
    return true;
}

std::vector<tagDevice_Info> ReadDeviceRows(CConfigXML& config, const std::vector<tagDevice_Info>& table)
{
    std::vector<tagDevice_Info> rows;
    int number = 0;
    for (const CConfigXML::Row& row : config.readRows(DEVICE_TABLE_SECTION, DEVICE_TABLE_ROW)) {
        // Counts every row from 1, skipped ones included, so the log names the row's place in the
        // file.
        ++number;
        tagDevice_Info info;
        std::string why;
        bool known = false;
        if (ParseDeviceRow(row, info, why)) {
            // Checked against the shipped table and the rows kept so far, so the first of two rows
            // with the same ids wins.
            const std::vector<tagDevice_Info>* lists[] = {&table, &rows};
            for (const std::vector<tagDevice_Info>* list : lists)
                for (const tagDevice_Info& other : *list)
                    known = known || (other.vid == info.vid && other.pid == info.pid);
            if (!known) {
                rows.push_back(info);
                continue;
            }
            why = "its ids are already in the table";
        }
        SkribLog("device table: row %d (%s) skipped: %s", number, Describe(row).c_str(), why.c_str());
    }
    return rows;
}
