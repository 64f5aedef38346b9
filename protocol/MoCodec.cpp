/*
 * Converts between the 8-byte MO/MOD report and MoReport with one codec; the family decides only
 * how a 'P' report's value is laid out and whether 'b' is a pen command. Decoding checks only the
 * length and leaves head and xor to MoReportValid. Encoding zeroes the buffer, clamps each field
 * and writes the xor last, so a report with head 0xAA or 0xEE always passes MoReportValid.
 */
#include "protocol/MoCodec.h"

#include <algorithm>
#include <cstring>

// Bytes 1 to 6 are zero, so the xor of bytes 0..6 equals byte 0 and the last byte is the right
// checksum.
const std::uint8_t MOD_DUAL_START_CMD[MO_REPORT_SIZE] = {0xDE, 0, 0, 0, 0, 0, 0, 0xDE};
const std::uint8_t MOD_DUAL_END_CMD[MO_REPORT_SIZE] = {0xDF, 0, 0, 0, 0, 0, 0, 0xDF};

const MoHotKey MO_HOT_KEYS[MOD_HOT_KEY_COUNT] = {
    // The MO board's codes (the MOD board knows them too).
    {0xA9, "anew"},
    {0xAA, "save"},
    {0xAB, "prev"},
    {0xAC, "next"},
    {0xC1, "mous"},
    {0xC6, "bpen"},
    {0xC5, "rpen"},
    {0xC4, "lpen"},
    {0xC3, "gpen"},
    {0xC2, "eare"},
    {0xAD, "cust"},
    {0xAE, "cusp"},
    {0xA2, "orient"},
    {0xA1, "board"},
    // The MOD board's second range.
    {0xB9, "anew"},
    {0xBA, "save"},
    {0xBB, "prev"},
    {0xBC, "next"},
    {0xE1, "mous"},
    {0xE6, "bpen"},
    {0xE5, "rpen"},
    {0xE4, "lpen"},
    {0xE3, "gpen"},
    {0xE2, "eare"},
    {0xBD, "cust"},
    {0xBE, "cusp"},
    {0xB2, "orient"},
    {0xB1, "board"},
};

namespace {

constexpr int COORD_BITS = 6;
constexpr int COORD_MASK = 0x3F;

int DecodeCoord(std::uint8_t high, std::uint8_t low)
{
    // High 15 and low 40 give 15*64+40 = 1000; bits 6 and 7 are dropped.
    return ((high & COORD_MASK) << COORD_BITS) + (low & COORD_MASK);
}

void EncodeCoord(int value, std::uint8_t& high, std::uint8_t& low)
{
    const int raw = std::clamp(value, MO_COORD_MIN, MO_COORD_MAX);
    high = static_cast<std::uint8_t>(raw >> COORD_BITS);
    low = static_cast<std::uint8_t>(raw & COORD_MASK);
}

std::uint8_t Byte(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 0xFF));
}

} // namespace

bool operator==(const MoReport& a, const MoReport& b)
{
    return a.head == b.head && a.command == b.command && a.x == b.x && a.y == b.y && a.value == b.value;
}

bool operator!=(const MoReport& a, const MoReport& b)
{
    return !(a == b);
}

std::uint8_t MoChecksum(const std::uint8_t* bytes)
{
    std::uint8_t x = 0;
    for (int i = 0; i < MO_CHECKSUM_OFFSET; ++i)
        x ^= bytes[i];
    return x;
}

bool MoReportValid(const std::uint8_t* bytes, std::size_t len)
{
    if (!bytes || len < static_cast<std::size_t>(MO_REPORT_SIZE))
        return false;
    const std::uint8_t head = bytes[MO_HEAD_OFFSET];
    return (head == MO_HEAD_T || head == MO_HEAD_S) && MoChecksum(bytes) == bytes[MO_CHECKSUM_OFFSET];
}

bool DecodeMoReport(const std::uint8_t* bytes, std::size_t len, MoFamily family, MoReport& out)
{
    if (!bytes || len < static_cast<std::size_t>(MO_REPORT_SIZE))
        return false;
    out.head = bytes[MO_HEAD_OFFSET];
    out.command = bytes[MO_COMMAND_OFFSET];
    out.y = DecodeCoord(bytes[MO_Y_HIGH_OFFSET], bytes[MO_Y_LOW_OFFSET]);
    out.x = DecodeCoord(bytes[MO_X_HIGH_OFFSET], bytes[MO_X_LOW_OFFSET]);
    // Reset so that a report other than 'P' never keeps a value from an earlier decode into the
    // same out.
    out.value = 0;
    if (out.command == MO_CMD_VALUE) {
        // MOD: bytes 0x12 and 0x34 give 0x12*256 + 0x34 = 4660; MO reads byte 4 alone.
        out.value = family == MO_FAMILY_MOD ? (bytes[MOD_VALUE_HIGH_OFFSET] << 8) + bytes[MOD_VALUE_LOW_OFFSET]
                                            : bytes[MO_VALUE_OFFSET];
    }
    return true;
}

MoAction MoCommandAction(MoFamily family, int command)
{
    switch (command) {
    case MO_CMD_PRESS:
        return MO_ACTION_PRESS;
    case MO_CMD_RELEASE:
        return MO_ACTION_RELEASE;
    case MO_CMD_VALUE:
        return MO_ACTION_VALUE;
    case MOD_CMD_BUTTON:
        // 'b' is a pen action only for MOD; to MO it gets NONE, as any hot-key code does.
        return family == MO_FAMILY_MOD ? MO_ACTION_BUTTON : MO_ACTION_NONE;
    default:
        return MO_ACTION_NONE;
    }
}

void EncodeMoReport(MoFamily family, const MoReport& report, std::uint8_t* out)
{
    std::memset(out, 0, MO_REPORT_SIZE);
    out[MO_HEAD_OFFSET] = Byte(report.head);
    out[MO_COMMAND_OFFSET] = Byte(report.command);
    // Coordinates go in before the value, so that a 'P' report's value overwrites their bytes
    // rather than being overwritten by them.
    EncodeCoord(report.y, out[MO_Y_HIGH_OFFSET], out[MO_Y_LOW_OFFSET]);
    EncodeCoord(report.x, out[MO_X_HIGH_OFFSET], out[MO_X_LOW_OFFSET]);
    // Tested on the byte as written, after clamping.
    if (out[MO_COMMAND_OFFSET] == MO_CMD_VALUE) {
        if (family == MO_FAMILY_MOD) {
            // 4660 becomes 0x12 in byte 4 and 0x34 in byte 5, which replaces X1.
            const int value = std::clamp(report.value, 0, MOD_VALUE_MAX);
            out[MOD_VALUE_HIGH_OFFSET] = static_cast<std::uint8_t>(value >> 8);
            out[MOD_VALUE_LOW_OFFSET] = static_cast<std::uint8_t>(value & 0xFF);
        } else {
            // Only byte 4 is replaced; Byte also raises negative values to 0.
            out[MO_VALUE_OFFSET] = Byte(std::min(report.value, MO_VALUE_MAX));
        }
    }
    out[MO_CHECKSUM_OFFSET] = MoChecksum(out);
}
