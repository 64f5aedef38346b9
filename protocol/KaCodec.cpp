/*
 * Converts between the 8-byte pen report and KaReport for both families; the family chooses only
 * the coordinate coding and the press and release codes. DecodeKaReport checks only the length, so
 * callers pair it with KaReportValid. EncodeKaReport clamps every field and writes the xor last,
 * so a KaReport with head 0xEE or 0xAA always encodes to a report that KaReportValid accepts.
 */
#include "protocol/KaCodec.h"

#include <algorithm>
#include <cstring>

const std::uint8_t KA_HID_HEADER[KA_HID_HEADER_SIZE] = {0x02, 0x08};
// Aggregate initialisation zeroes the seven bytes after 0xCE.
const std::uint8_t KA_CONNECT_CMD[KA_REPORT_SIZE] = {0xCE};

// Command, then its two codes: 0xF_ and 0xD_ with the same low digit.
const KaHotKey KA_HOT_KEYS[KA_HOT_KEY_COUNT] = {
    {0xFA, "anew"},   {0xDA, "anew"},   {0xFB, "save"},  {0xDB, "save"},  {0xFC, "prev"}, {0xDC, "prev"},
    {0xFD, "next"},   {0xDD, "next"},   {0xFE, "mous"},  {0xDE, "mous"},  {0xFF, "bpen"}, {0xDF, "bpen"},
    {0xF2, "rpen"},   {0xD2, "rpen"},   {0xF3, "lpen"},  {0xD3, "lpen"},  {0xF4, "gpen"}, {0xD4, "gpen"},
    {0xF5, "eare"},   {0xD5, "eare"},   {0xF6, "cust"},  {0xD6, "cust"},  {0xF7, "cusp"}, {0xD7, "cusp"},
    {0xF8, "orient"}, {0xD8, "orient"}, {0xF9, "board"}, {0xD9, "board"},
};

namespace {

// KAPD: 7 bits per byte, counted down from 16384.
constexpr int KAPD_BITS = 7;
constexpr int KAPD_MASK = 0x7F;
// KA: 6 bits per byte.
constexpr int KA_BITS = 6;
constexpr int KA_MASK = 0x3F;

int DecodeCoord(KaFamily family, std::uint8_t high, std::uint8_t low)
{
    // KAPD counts down: high 49 and low 112 give 49*128+112 = 6384, and 16384 - 6384 = 10000; bit
    // 7 of each byte is masked off.
    if (family == KA_FAMILY_KAPD)
        return KAPD_COORD_MAX - (((high & KAPD_MASK) << KAPD_BITS) + (low & KAPD_MASK));
    // KA: high 15 and low 40 give 15*64+40 = 1000.
    return ((high & KA_MASK) << KA_BITS) + (low & KA_MASK);
}

void EncodeCoord(KaFamily family, int value, std::uint8_t& high, std::uint8_t& low)
{
    int raw;
    int bits, mask;
    if (family == KA_FAMILY_KAPD) {
        // Clamping first keeps raw within 0..16383, which fits seven bits in each byte; 10000
        // gives raw 6384, high 49, low 112.
        raw = KAPD_COORD_MAX - std::clamp(value, KAPD_COORD_MIN, KAPD_COORD_MAX);
        bits = KAPD_BITS;
        mask = KAPD_MASK;
    } else {
        raw = std::clamp(value, KA_COORD_MIN, KA_COORD_MAX);
        bits = KA_BITS;
        mask = KA_MASK;
    }
    high = static_cast<std::uint8_t>(raw >> bits);
    low = static_cast<std::uint8_t>(raw & mask);
}

std::uint8_t Byte(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 0xFF));
}

} // namespace

bool operator==(const KaReport& a, const KaReport& b)
{
    return a.head == b.head && a.command == b.command && a.x == b.x && a.y == b.y;
}

bool operator!=(const KaReport& a, const KaReport& b)
{
    return !(a == b);
}

std::uint8_t KaChecksum(const std::uint8_t* bytes)
{
    std::uint8_t x = 0;
    // Only bytes 0..6, so the xor byte is never part of its own sum.
    for (int i = 0; i < KA_CHECKSUM_OFFSET; ++i)
        x ^= bytes[i];
    return x;
}

bool KaReportValid(const std::uint8_t* bytes, std::size_t len)
{
    if (!bytes || len < static_cast<std::size_t>(KA_REPORT_SIZE))
        return false;
    const std::uint8_t head = bytes[KA_HEAD_OFFSET];
    return (head == KA_HEAD_FIRST_PEN || head == KA_HEAD_SECOND_PEN) && KaChecksum(bytes) == bytes[KA_CHECKSUM_OFFSET];
}

bool DecodeKaReport(const std::uint8_t* bytes, std::size_t len, KaFamily family, KaReport& out)
{
    if (!bytes || len < static_cast<std::size_t>(KA_REPORT_SIZE))
        return false;
    out.head = bytes[KA_HEAD_OFFSET];
    out.command = bytes[KA_COMMAND_OFFSET];
    out.x = DecodeCoord(family, bytes[KA_X_HIGH_OFFSET], bytes[KA_X_LOW_OFFSET]);
    out.y = DecodeCoord(family, bytes[KA_Y_HIGH_OFFSET], bytes[KA_Y_LOW_OFFSET]);
    return true;
}

KaAction KaCommandAction(KaFamily family, int command)
{
    const int press = family == KA_FAMILY_KAPD ? KAPD_CMD_PRESS : KA_CMD_PRESS;
    const int release = family == KA_FAMILY_KAPD ? KAPD_CMD_RELEASE : KA_CMD_RELEASE;
    // The family's press and release codes are tried first, then the front and back codes that
    // both families share; the KA press code 0x51 under KAPD falls through to NONE.
    if (command == press)
        return KA_ACTION_PRESS;
    if (command == release)
        return KA_ACTION_RELEASE;
    if (command == KA_CMD_FRONT)
        return KA_ACTION_FRONT;
    if (command == KA_CMD_BACK)
        return KA_ACTION_BACK;
    return KA_ACTION_NONE;
}

void EncodeKaReport(KaFamily family, const KaReport& report, std::uint8_t* out)
{
    // Zeroing first leaves byte 1 at 0 and gives the xor a defined input.
    std::memset(out, 0, KA_REPORT_SIZE);
    out[KA_HEAD_OFFSET] = Byte(report.head);
    out[KA_COMMAND_OFFSET] = Byte(report.command);
    EncodeCoord(family, report.x, out[KA_X_HIGH_OFFSET], out[KA_X_LOW_OFFSET]);
    EncodeCoord(family, report.y, out[KA_Y_HIGH_OFFSET], out[KA_Y_LOW_OFFSET]);
    // Computed after every field is written, so it covers the final bytes.
    out[KA_CHECKSUM_OFFSET] = KaChecksum(out);
}
