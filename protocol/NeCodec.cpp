/*
 * Implements the NE codec: 16-bit fields low byte first, B stored with a bias, byte fields clamped
 * on the way out, and the turn between raw values and device point in both directions.
 * DecodeNeReport checks only the length, so a caller that must reject non-pen reports also calls
 * NeReportValid. NeRawValues applies the inverse turn of NeDevicePoint, so a point turned to raw
 * values and back returns up to rounding and clamping.
 */
#include "protocol/NeCodec.h"

#include <algorithm>
#include <cmath>

namespace {

int Get16(const std::uint8_t* bytes, int offset)
{
    // Low byte first: bytes 0x34 0x12 give 0x1234.
    return bytes[offset] | bytes[offset + 1] << 8;
}

void Put16(std::uint8_t* bytes, int offset, int value)
{
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t Byte(int value)
{
    // Clamping instead of casting keeps out-of-range values at the edge: 300 becomes 0xFF and -1
    // becomes 0, never a wrapped byte.
    return static_cast<std::uint8_t>(std::clamp(value, 0, 0xFF));
}

} // namespace

bool operator==(const NeReport& x, const NeReport& y)
{
    return x.a == y.a && x.b == y.b && x.mark == y.mark && x.command == y.command && x.level == y.level;
}

bool operator!=(const NeReport& x, const NeReport& y)
{
    return !(x == y);
}

bool NeReportValid(const std::uint8_t* bytes, std::size_t len)
{
    return bytes && len >= static_cast<std::size_t>(NE_REPORT_SIZE) && bytes[NE_HEAD_OFFSET] == NE_HEAD &&
           bytes[NE_MARK_OFFSET] != NE_MARK_REFUSED;
}

bool DecodeNeReport(const std::uint8_t* bytes, std::size_t len, NeReport& out)
{
    if (!bytes || len < static_cast<std::size_t>(NE_REPORT_SIZE))
        return false;
    out.a = Get16(bytes, NE_A_OFFSET);
    // Stored 0x4000 decodes to B = 0, stored 0 to -16384.
    out.b = Get16(bytes, NE_B_OFFSET) - NE_B_BIAS;
    out.mark = bytes[NE_MARK_OFFSET];
    out.command = bytes[NE_COMMAND_OFFSET];
    out.level = bytes[NE_LEVEL_OFFSET];
    return true;
}

void EncodeNeReport(const NeReport& report, std::uint8_t* out)
{
    out[NE_HEAD_OFFSET] = NE_HEAD;
    Put16(out, NE_A_OFFSET, std::clamp(report.a, 0, NE_A_MAX));
    Put16(out, NE_B_OFFSET, std::clamp(report.b, NE_B_MIN, NE_B_MAX) + NE_B_BIAS);
    out[NE_MARK_OFFSET] = Byte(report.mark);
    out[NE_COMMAND_OFFSET] = Byte(report.command);
    out[NE_LEVEL_OFFSET] = Byte(report.level);
}

bool NeDevicePoint(double a, double b, double& x, double& y)
{
    // Exact comparison: only a true zero pair is refused, and a tiny nonzero pair still gives a
    // point.
    if (a == 0 && b == 0)
        return false;
    // R sin(t), R cos(t) with t = NE_ANGLE - atan(B / A), written as the
    // turn it is: no division, and A = 0 gives the limit.
    const double s = std::sin(NE_ANGLE), c = std::cos(NE_ANGLE);
    x = a * s - b * c;
    y = a * c + b * s;
    return true;
}

void NeRawValues(double x, double y, int& a, int& b)
{
    const double s = std::sin(NE_ANGLE), c = std::cos(NE_ANGLE);
    // The transpose of the turn in NeDevicePoint; clamping happens before rounding, so the result
    // always fits the field.
    const double ra = std::clamp(x * s + y * c, 0.0, static_cast<double>(NE_A_MAX));
    const double rb = std::clamp(y * s - x * c, static_cast<double>(NE_B_MIN), static_cast<double>(NE_B_MAX));
    // lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    a = static_cast<int>(std::lround(ra));
    b = static_cast<int>(std::lround(rb));
}
