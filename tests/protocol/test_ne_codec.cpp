// The NE codec against reports written out byte by byte: the two raw values,
// the report check, the device point turned out of the board's frame, and
// the round trips between bytes and reports.
#include "protocol/NeCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

void PrintTo(const NeReport& r, std::ostream* os)
{
    *os << "A " << r.a << " B " << r.b << " mark " << r.mark << " cmd " << r.command << " level " << r.level;
}

namespace {

std::string Hex(const Bytes& b)
{
    std::string s;
    char two[4];
    for (std::uint8_t v : b) {
        snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

Bytes Encoded(const NeReport& r)
{
    Bytes b(NE_REPORT_SIZE, 0x55);
    EncodeNeReport(r, b.data());
    return b;
}

struct DecodeCase
{
    const char* name;
    Bytes bytes;
    NeReport report;
    bool valid;
};

TEST(NeCodec, DecodesAAndBLowByteFirst)
{
    const DecodeCase cases[] = {
        {"A 10000, B 0, pen down", {0x03, 0x10, 0x27, 0x00, 0x40, 0x00, 0x60, 40}, {10000, 0, 0, 0x60, 40}, true},
        {"B at its lowest", {0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x61, 0}, {0, -16384, 1, 'a', 0}, true},
        {"B and A at their highest",
         {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'i', 0xFF},
         {65535, 49151, 0xFF, 'i', 255},
         true},
        {"B negative", {0x03, 0xB8, 0x0B, 0x72, 0x2D, 0x9F, 'e', 90}, {3000, -4750, 0x9F, 'e', 90}, true},
        {"mark A0 is no pen report", {0x03, 0x10, 0x27, 0x00, 0x40, 0xA0, 0x60, 40}, {10000, 0, 0xA0, 0x60, 40}, false},
        {"head 02 is no pen report", {0x02, 0x10, 0x27, 0x00, 0x40, 0x00, 0x60, 40}, {10000, 0, 0, 0x60, 40}, false},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        NeReport got{9, 9, 9, 9, 9};
        ASSERT_TRUE(DecodeNeReport(c.bytes.data(), c.bytes.size(), got));
        EXPECT_EQ(got, c.report);
        EXPECT_EQ(NeReportValid(c.bytes.data(), c.bytes.size()), c.valid);
    }
    const Bytes seven = {0x03, 0, 0, 0, 0x40, 0, 0x60};
    NeReport untouched{1, 2, 3, 4, 5};
    EXPECT_FALSE(DecodeNeReport(seven.data(), seven.size(), untouched));
    EXPECT_FALSE(DecodeNeReport(nullptr, 8, untouched));
    EXPECT_EQ(untouched, (NeReport{1, 2, 3, 4, 5}));
    EXPECT_FALSE(NeReportValid(seven.data(), seven.size()));
    EXPECT_FALSE(NeReportValid(nullptr, 8));
}

// The turn against the polar reading of the protocol: R sin(t), R cos(t)
// with t = NE_ANGLE - atan(B / A).
TEST(NeCodec, DevicePointIsTheTurnOfAAndB)
{
    double x = 0, y = 0;
    ASSERT_TRUE(NeDevicePoint(10000, 0, x, y));
    EXPECT_NEAR(7071.063, x, 0.001);
    EXPECT_NEAR(7071.073, y, 0.001);
    EXPECT_GT(y - x, 0.005) << "the angle is not exactly pi/4";

    const double pairs[][2] = {{1, 0},      {3000, 700},   {3000, -700}, {65535, 49151},
                               {1, -16384}, {2047, 12000}, {9500, 9500}, {100, -100}};
    for (const auto& p : pairs) {
        const double a = p[0], b = p[1];
        const double t = NE_ANGLE - std::atan(b / a), r = std::sqrt(a * a + b * b);
        ASSERT_TRUE(NeDevicePoint(a, b, x, y));
        EXPECT_NEAR(r * std::sin(t), x, 1e-6) << a << "," << b;
        EXPECT_NEAR(r * std::cos(t), y, 1e-6) << a << "," << b;
    }
    // A = 0: the limit of the polar reading (t = NE_ANGLE -+ pi/2).
    for (double b : {1000.0, -1000.0}) {
        ASSERT_TRUE(NeDevicePoint(0, b, x, y));
        const double t = NE_ANGLE - std::copysign(M_PI / 2, b);
        EXPECT_NEAR(std::fabs(b) * std::sin(t), x, 1e-6);
        EXPECT_NEAR(std::fabs(b) * std::cos(t), y, 1e-6);
    }
    // A = B = 0 has no direction: no point.
    x = 11;
    y = 12;
    EXPECT_FALSE(NeDevicePoint(0, 0, x, y));
    EXPECT_EQ(11, x);
    EXPECT_EQ(12, y);
}

// Device points to raw values and back: within the rounding of the raw
// values, and clamped to their fields.
TEST(NeCodec, RawValuesOfADevicePoint)
{
    const double points[][2] = {{0, 1}, {2000, 3000}, {14142, 2828}, {7071.063, 7071.073}, {30000, 30000}};
    for (const auto& p : points) {
        int a = -1, b = -1;
        NeRawValues(p[0], p[1], a, b);
        double x = 0, y = 0;
        ASSERT_TRUE(NeDevicePoint(a, b, x, y));
        EXPECT_NEAR(p[0], x, 1.0) << p[0] << "," << p[1];
        EXPECT_NEAR(p[1], y, 1.0) << p[0] << "," << p[1];
    }
    int a = 0, b = 0;
    NeRawValues(7071.063120935576, 7071.072502792263, a, b);
    EXPECT_EQ(10000, a);
    EXPECT_EQ(0, b);
    NeRawValues(-80000, 0, a, b); // A below 0, B above its field
    EXPECT_EQ(0, a);
    EXPECT_EQ(NE_B_MAX, b);
    NeRawValues(100000, 0, a, b); // A above, B below
    EXPECT_EQ(NE_A_MAX, a);
    EXPECT_EQ(NE_B_MIN, b);
}

TEST(NeCodec, EncodesAndClamps)
{
    const struct
    {
        const char* name;
        NeReport report;
        Bytes bytes;
    } cases[] = {
        {"A 10000, B 0", {10000, 0, 0, 0x60, 40}, {0x03, 0x10, 0x27, 0x00, 0x40, 0x00, 0x60, 40}},
        {"B -4750", {3000, -4750, 0x9F, 'e', 90}, {0x03, 0xB8, 0x0B, 0x72, 0x2D, 0x9F, 'e', 90}},
        {"values beyond the fields", {70000, 50000, 300, -1, 256}, {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF}},
        {"values below the fields", {-1, -20000, -1, 0x61, -5}, {0x03, 0, 0, 0, 0, 0, 0x61, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(Encoded(c.report)), Hex(c.bytes)) << c.name;
}

// Every B and every A, then pseudo-random reports: encoding then decoding
// gives the report back; and any bytes with head 03 decode and encode back
// to themselves.
TEST(NeCodec, RoundTrips)
{
    auto roundTrip = [](const NeReport& r) {
        const Bytes b = Encoded(r);
        NeReport back;
        return DecodeNeReport(b.data(), b.size(), back) && back == r;
    };
    for (int v = NE_B_MIN; v <= NE_B_MAX; ++v)
        ASSERT_TRUE(roundTrip({0, v, 0, NE_CMD_DOWN, 0})) << "B " << v;
    for (int v = 0; v <= NE_A_MAX; ++v)
        ASSERT_TRUE(roundTrip({v, 0, 0, NE_CMD_DOWN, 0})) << "A " << v;
    std::uint32_t seed = 31337;
    for (int i = 0; i < 20000; ++i) {
        Bytes raw(NE_REPORT_SIZE);
        for (std::uint8_t& b : raw) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(seed >> 24);
        }
        raw[NE_HEAD_OFFSET] = NE_HEAD;
        NeReport r;
        ASSERT_TRUE(DecodeNeReport(raw.data(), raw.size(), r));
        ASSERT_TRUE(roundTrip(r)) << ::testing::PrintToString(r);
        ASSERT_EQ(Hex(Encoded(r)), Hex(raw));
    }
}

} // namespace
