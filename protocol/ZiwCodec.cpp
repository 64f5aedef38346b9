/*
 * Converts ZIW input reports from bytes to ZiwReport and back through one offset table that both
 * directions share. Decoding takes every field as it is. Encoding clamps each value to its field
 * and zero-fills everything else, so in-range reports survive a round trip unchanged.
 */
#include "protocol/ZiwCodec.h"

#include <algorithm>
#include <cstring>

// Only the first three bytes are listed; aggregate initialisation zero-fills the other 61.
const std::uint8_t CONNECT_DEVICE_CMD_ZIW[ZIW_REPORT_SIZE] = {ZIW_CONNECT_REPORT_ID, 0x01, 0x01};

namespace {

// Where each contact slot's fields lie.
struct SlotOffsets
{
    int status, x, y, sizeA, sizeB;
};

// Row c describes contact slot c and is used by both the decode loop and the encode loop.
constexpr SlotOffsets SLOT[ZIW_CONTACT_COUNT] = {
    {ZIW_CONTACT1_STATUS_OFFSET, ZIW_CONTACT1_X_OFFSET, ZIW_CONTACT1_Y_OFFSET, ZIW_CONTACT1_SIZE_A_OFFSET,
     ZIW_CONTACT1_SIZE_B_OFFSET},
    {ZIW_CONTACT2_STATUS_OFFSET, ZIW_CONTACT2_X_OFFSET, ZIW_CONTACT2_Y_OFFSET, ZIW_CONTACT2_SIZE_A_OFFSET,
     ZIW_CONTACT2_SIZE_B_OFFSET},
};

int Get16(const std::uint8_t* bytes, int offset)
{
    // Low byte first: the bytes 0x34, 0x12 read as 0x1234, and the result always lies in
    // 0..0xFFFF.
    return bytes[offset] | bytes[offset + 1] << 8;
}

void Put8(std::uint8_t* bytes, int offset, int value)
{
    bytes[offset] = static_cast<std::uint8_t>(std::clamp(value, 0, 0xFF));
}

// A value of 70000 is written as FF FF, and -5 as 00 00.
void Put16(std::uint8_t* bytes, int offset, int value)
{
    const int v = std::clamp(value, 0, ZIW_VALUE_MAX);
    bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace

bool operator==(const ZiwContact& a, const ZiwContact& b)
{
    return a.status == b.status && a.x == b.x && a.y == b.y && a.sizeA == b.sizeA && a.sizeB == b.sizeB;
}

bool operator!=(const ZiwContact& a, const ZiwContact& b)
{
    return !(a == b);
}

bool operator==(const ZiwReport& a, const ZiwReport& b)
{
    return a.id == b.id && std::equal(a.contact, a.contact + ZIW_CONTACT_COUNT, b.contact);
}

bool operator!=(const ZiwReport& a, const ZiwReport& b)
{
    return !(a == b);
}

bool DecodeZiwReport(const std::uint8_t* bytes, std::size_t len, ZiwReport& out)
{
    // The check comes before any write, so a null or short buffer leaves `out` untouched.
    if (!bytes || len < static_cast<std::size_t>(ZIW_REPORT_SIZE))
        return false;
    out.id = bytes[ZIW_REPORT_ID_OFFSET];
    for (int c = 0; c < ZIW_CONTACT_COUNT; ++c) {
        const SlotOffsets& at = SLOT[c];
        ZiwContact& contact = out.contact[c];
        contact.status = bytes[at.status];
        contact.x = Get16(bytes, at.x);
        contact.y = Get16(bytes, at.y);
        contact.sizeA = Get16(bytes, at.sizeA);
        contact.sizeB = Get16(bytes, at.sizeB);
    }
    return true;
}

bool ZiwIsInputReport(const ZiwReport& report)
{
    return report.id == ZIW_REPORT_ID;
}

// Example: contact 1 has sizes 30 and 50 and contact 2 touches with 10 and 10, giving (80 + 20) /
// 20 = 5. With contact 2 at any other status the result is 80 / 20 = 4.
int ZiwPressValue(const ZiwReport& report)
{
    const ZiwContact& first = report.contact[0];
    const ZiwContact& second = report.contact[1];
    int sum = first.sizeA + first.sizeB;
    if (second.status == ZIW_STATUS_TOUCHING)
        sum += second.sizeA + second.sizeB;
    return sum / 20;
}

void EncodeZiwReport(const ZiwReport& report, std::uint8_t* out)
{
    // Zeroing first leaves bytes 2, 12 and 21..63 at zero, because the loop writes only the listed
    // fields.
    std::memset(out, 0, ZIW_REPORT_SIZE);
    Put8(out, ZIW_REPORT_ID_OFFSET, report.id);
    for (int c = 0; c < ZIW_CONTACT_COUNT; ++c) {
        const SlotOffsets& at = SLOT[c];
        const ZiwContact& contact = report.contact[c];
        Put8(out, at.status, contact.status);
        Put16(out, at.x, contact.x);
        Put16(out, at.y, contact.y);
        Put16(out, at.sizeA, contact.sizeA);
        Put16(out, at.sizeB, contact.sizeB);
    }
}
