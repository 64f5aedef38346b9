// The ZIW codec against reports written out byte by byte: decoding, the
// press value, encoding, the connect command, and the round trips between
// bytes and contacts.
#include "protocol/ZiwCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// How gtest shows a report in a failure.
void PrintTo(const ZiwReport& r, std::ostream* os)
{
    *os << "id " << r.id;
    // Without this, gtest shows a failing report as raw bytes. PrintToString in the round-trip
    // test goes through it too.
    for (const ZiwContact& c : r.contact)
        *os << " [s " << c.status << " x " << c.x << " y " << c.y << " a " << c.sizeA << " b " << c.sizeB << "]";
}

namespace {

// `size` bytes of `fill` with the listed (offset, byte) pairs written over them.
Bytes Spelled(const std::vector<std::pair<int, int>>& bytes, std::size_t size = 64, int fill = 0)
{
    // fill lets a case start from all 0xFF, and size lets a buffer hold two reports back to back.
    Bytes b(size, static_cast<std::uint8_t>(fill));
    for (const auto& p : bytes)
        b[static_cast<std::size_t>(p.first)] = static_cast<std::uint8_t>(p.second);
    return b;
}

ZiwReport Make(int id, ZiwContact c1, ZiwContact c2 = {})
{
    ZiwReport r;
    r.id = id;
    r.contact[0] = c1;
    r.contact[1] = c2;
    return r;
}

Bytes Encoded(const ZiwReport& r)
{
    // Filled with 0xEE first, so a byte the encoder leaves unwritten shows in the result.
    Bytes b(ZIW_REPORT_SIZE, 0xEE);
    EncodeZiwReport(r, b.data());
    return b;
}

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

// The bytes the decoder does not read, written out by hand.
bool IsUnread(int offset)
{
    // The layout is byte 0 the id, bytes 1 and 11 the two statuses, and bytes 3 to 10 and 13 to 20
    // four 16-bit fields each, low byte first. Byte 2, byte 12 and bytes 21 to 63 lie between or
    // after them.
    return offset == 2 || offset == 12 || offset >= 21;
}

struct DecodeCase
{
    const char* name;
    Bytes bytes;
    ZiwReport report;
    bool input;     // an input report (the driver reads it)
    bool reEncodes; // encoding the report gives these bytes back
};

// Reports as a board sends them, and what they hold.
const std::vector<DecodeCase>& DecodeCases()
{
    // In the rows, 0xE8, 0x03 reads as 0x03E8, 1000, and 0xF4, 0x01 as 500. Rows with reEncodes
    // false hold bytes the decoder ignores, which encoding turns to zero, so only their decoding
    // is checked.
    static const std::vector<DecodeCase> cases = {
        {"both contacts touching",
         Spelled({{0, 1},
                  {1, 7},
                  {3, 0xE8},
                  {4, 0x03},
                  {5, 0xF4},
                  {6, 0x01},
                  {7, 100},
                  {9, 60},
                  {11, 7},
                  {13, 0xD0},
                  {14, 0x07},
                  {15, 21},
                  {17, 0x90},
                  {18, 0x01},
                  {19, 200}}),
         Make(1, {7, 1000, 500, 100, 60}, {7, 2000, 21, 400, 200}), true, true},
        {"nothing touching", Spelled({{0, 1}}), Make(1, {}, {}), true, true},
        {"contact 1 alone", Spelled({{0, 1}, {1, 7}, {3, 0xE8}, {4, 0x03}, {5, 0xF4}, {6, 0x01}}),
         Make(1, {7, 1000, 500, 0, 0}), true, true},
        {"low byte first in every field",
         Spelled({{0, 1},
                  {1, 7},
                  {3, 0x34},
                  {4, 0x12},
                  {5, 0x02},
                  {6, 0x01},
                  {7, 0x0B},
                  {8, 0x0A},
                  {9, 0x0D},
                  {10, 0x0C},
                  {11, 7},
                  {13, 0xDC},
                  {14, 0xFE},
                  {15, 0x98},
                  {16, 0xBA},
                  {17, 0x01},
                  {18, 0x80},
                  {19, 0x80},
                  {20, 0x01}}),
         Make(1, {7, 0x1234, 0x0102, 0x0A0B, 0x0C0D}, {7, 0xFEDC, 0xBA98, 0x8001, 0x0180}), true, true},
        {"largest values",
         Spelled({{0, 1},
                  {1, 0xFF},
                  {3, 0xFF},
                  {4, 0xFF},
                  {5, 0xFF},
                  {6, 0xFF},
                  {7, 0xFF},
                  {8, 0xFF},
                  {9, 0xFF},
                  {10, 0xFF},
                  {11, 0xFF},
                  {13, 0xFF},
                  {14, 0xFF},
                  {15, 0xFF},
                  {16, 0xFF},
                  {17, 0xFF},
                  {18, 0xFF},
                  {19, 0xFF},
                  {20, 0xFF}}),
         Make(1, {255, 65535, 65535, 65535, 65535}, {255, 65535, 65535, 65535, 65535}), true, true},
        {"second contact alone (0x77)", Spelled({{0, 1}, {11, 0x77}, {13, 0x2C}, {14, 0x01}, {15, 40}}),
         Make(1, {0, 0, 0, 0, 0}, {0x77, 300, 40, 0, 0}), true, true},
        {"status 4 as sent", Spelled({{0, 1}, {1, 7}, {3, 100}, {5, 100}, {11, 4}}),
         Make(1, {7, 100, 100, 0, 0}, {4, 0, 0, 0, 0}), true, true},
        {"report id 2: decoded, not an input report",
         Spelled({{0, 2}, {1, 7}, {3, 0xE8}, {4, 0x03}, {5, 0xF4}, {6, 0x01}}), Make(2, {7, 1000, 500, 0, 0}), false,
         true},
        {"report id 0", Spelled({}), Make(0, {}, {}), false, true},
        {"the unread bytes say nothing",
         Spelled({{0, 1}, {1, 7}, {2, 0xAA}, {3, 10}, {5, 20}, {11, 0}, {12, 0xAA}, {21, 1}, {40, 7}, {63, 0xFF}}),
         Make(1, {7, 10, 20, 0, 0}), true, false},
        {"all bytes 0xFF but the id", Spelled({{0, 1}}, 64, 0xFF),
         Make(1, {255, 65535, 65535, 65535, 65535}, {255, 65535, 65535, 65535, 65535}), true, false},
    };
    return cases;
}

TEST(ZiwCodec, DecodesReportsAsTheBoardSendsThem)
{
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        // Every field starts at 99, so one the decoder misses shows.
        ZiwReport got = Make(99, {99, 99, 99, 99, 99}, {99, 99, 99, 99, 99});
        ASSERT_TRUE(DecodeZiwReport(c.bytes.data(), c.bytes.size(), got));
        EXPECT_EQ(got, c.report);
        // Only id 1 is an input report; ids 0 and 2 decode but are not.
        EXPECT_EQ(ZiwIsInputReport(got), c.input);
    }
}

TEST(ZiwCodec, EncodesReportsByteForByte)
{
    for (const DecodeCase& c : DecodeCases()) {
        if (!c.reEncodes)
            continue;
        SCOPED_TRACE(c.name);
        // Comparing hex strings makes a failure show the bytes side by side.
        EXPECT_EQ(Hex(Encoded(c.report)), Hex(c.bytes));
    }
    // Over a buffer that held something else: the unread bytes become zero.
    EXPECT_EQ(Hex(Encoded(Make(1, {7, 10, 20, 0, 0}))), Hex(Spelled({{0, 1}, {1, 7}, {3, 10}, {5, 20}})));
}

TEST(ZiwCodec, DecodesOnlyAWholeReport)
{
    // 128 bytes with a second report, id 2, at offset 64, to show that decoding stops after the
    // first.
    const Bytes two = [] {
        Bytes b = Spelled({{0, 1}, {1, 7}, {3, 5}, {5, 6}}, 128);
        b[64] = 2; // a second report behind the first
        b[65] = 7;
        b[67] = 9;
        return b;
    }();
    const ZiwReport untouched = Make(42, {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10});
    const struct
    {
        const char* name;
        const std::uint8_t* bytes;
        std::size_t len;
        bool decodes;
    } cases[] = {
        {"no bytes", two.data(), 0, false},        {"one byte", two.data(), 1, false},
        {"one byte short", two.data(), 63, false}, {"a null buffer", nullptr, 64, false},
        {"a whole report", two.data(), 64, true},  {"one byte more", two.data(), 65, true},
        {"two reports", two.data(), 128, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZiwReport got = untouched;
        // Any length of 64 or more decodes the first 64 bytes.
        EXPECT_EQ(DecodeZiwReport(c.bytes, c.len, got), c.decodes);
        // Short: nothing changed. Long: the first report only.
        EXPECT_EQ(got, c.decodes ? Make(1, {7, 5, 6, 0, 0}) : untouched);
    }
}

// The press value is the first contact's sizeA + sizeB, plus the second's when its status is 7,
// divided by 20 and rounded down. So 100 + 60 = 160 gives 8, 39 gives 1, and 4 * 65535 = 262140
// gives 13107. Statuses 0x77 and 4 leave the second contact out, while the first counts even at
// status 0.
TEST(ZiwCodec, PressValueAddsTheSecondContactOnlyWhenItTouches)
{
    const struct
    {
        const char* name;
        ZiwReport report;
        int value;
    } cases[] = {
        {"100 + 60 -> 8", Make(1, {7, 0, 0, 100, 60}), 8},
        {"400 + 200 -> 30", Make(1, {7, 0, 0, 400, 200}), 30},
        {"420 + 200 -> 31", Make(1, {7, 0, 0, 420, 200}), 31},
        {"100 + 100 -> 10", Make(1, {7, 0, 0, 100, 100}), 10},
        {"19 rounds down to 0", Make(1, {7, 0, 0, 19, 0}), 0},
        {"39 rounds down to 1", Make(1, {7, 0, 0, 0, 39}), 1},
        {"a touching second contact adds its sizes", Make(1, {7, 0, 0, 100, 60}, {7, 0, 0, 30, 10}), 10},
        {"the second contact alone (0x77) adds nothing", Make(1, {0, 0, 0, 0, 0}, {0x77, 0, 0, 400, 200}), 0},
        {"a second contact with status 4 adds nothing", Make(1, {7, 0, 0, 100, 60}, {4, 0, 0, 400, 200}), 8},
        {"contact 1 counts whatever its status", Make(1, {0, 0, 0, 100, 60}), 8},
        {"largest sizes of both", Make(1, {7, 0, 0, 65535, 65535}, {7, 0, 0, 65535, 65535}), 13107},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZiwPressValue(c.report), c.value);
    }
}

// Values are clamped, not wrapped: 300 and 1000 become 0xFF, and 70000, 65536 and 1 << 30 become
// 0xFFFF. Any negative value becomes 0, so -1 gives 0, not 0xFF or 0xFFFF.
TEST(ZiwCodec, EncodingClampsValuesToTheirFields)
{
    const struct
    {
        const char* name;
        ZiwReport report;
        Bytes bytes;
    } cases[] = {
        {"id and statuses above a byte", Make(300, {256, 0, 0, 0, 0}, {1000, 0, 0, 0, 0}),
         Spelled({{0, 0xFF}, {1, 0xFF}, {11, 0xFF}})},
        {"negative id and statuses", Make(-1, {-7, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}), Spelled({})},
        {"values above 16 bits", Make(1, {7, 70000, 65536, 1 << 30, 65535}),
         Spelled({{0, 1},
                  {1, 7},
                  {3, 0xFF},
                  {4, 0xFF},
                  {5, 0xFF},
                  {6, 0xFF},
                  {7, 0xFF},
                  {8, 0xFF},
                  {9, 0xFF},
                  {10, 0xFF}})},
        {"negative values", Make(1, {7, -5, -65536, -1, 3}, {7, 1, -1, 0, -300}),
         Spelled({{0, 1}, {1, 7}, {9, 3}, {11, 7}, {13, 1}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(Encoded(c.report)), Hex(c.bytes));
    }
}

TEST(ZiwCodec, ConnectCommandIsOneOutputReport)
{
    // A 64-byte output report: id 2, then 0x01, 0x01 and zeros. Id 2 is one ZiwIsInputReport does
    // not take as an input report.
    const Bytes command(CONNECT_DEVICE_CMD_ZIW, CONNECT_DEVICE_CMD_ZIW + ZIW_REPORT_SIZE);
    EXPECT_EQ(Hex(command), Hex(Spelled({{0, 0x02}, {1, 0x01}, {2, 0x01}})));
}

// Every field alone over the edges of its range, then whole reports of
// pseudo-random values: encoding then decoding gives the report back.
TEST(ZiwCodec, EncodeThenDecodeGivesTheReportBack)
{
    // Edges of the byte and 16-bit ranges, where a wrong byte order or a lost top bit would show.
    const int wide[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x1234, 0x7FFF, 0x8000, 0xFF00, 0xFFFE, 0xFFFF};
    auto roundTrip = [](const ZiwReport& r) {
        const Bytes b = Encoded(r);
        ZiwReport back = Make(99, {99, 99, 99, 99, 99}, {99, 99, 99, 99, 99});
        return DecodeZiwReport(b.data(), b.size(), back) && back == r;
    };
    // The id and each status alone, over every byte value.
    for (int v = 0; v <= 0xFF; ++v) {
        ZiwReport r;
        r.id = v;
        EXPECT_TRUE(roundTrip(r)) << "id " << v;
        for (int c = 0; c < ZIW_CONTACT_COUNT; ++c) {
            ZiwReport s;
            s.contact[c].status = v;
            EXPECT_TRUE(roundTrip(s)) << "contact " << c << " status " << v;
        }
    }
    for (int c = 0; c < ZIW_CONTACT_COUNT; ++c) {
        for (int v : wide) {
            // Member pointers let one loop set each 16-bit field in turn.
            int ZiwContact::*fields[] = {&ZiwContact::x, &ZiwContact::y, &ZiwContact::sizeA, &ZiwContact::sizeB};
            for (int ZiwContact::*field : fields) {
                ZiwReport r;
                // The contact is marked touching, with one field set and the rest zero.
                r.contact[c].status = ZIW_STATUS_TOUCHING;
                r.contact[c].*field = v;
                EXPECT_TRUE(roundTrip(r)) << "contact " << c << " value " << v;
            }
        }
    }
    std::uint32_t seed = 12345;
    auto next = [&](int bound) {
        // A fixed-seed linear congruential step, so each run draws the same 20000 reports; (seed
        // >> 8) % (bound + 1) runs from 0 to bound.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(bound + 1));
    };
    for (int i = 0; i < 20000; ++i) {
        ZiwReport r;
        r.id = next(0xFF);
        for (ZiwContact& c : r.contact)
            c = {next(0xFF), next(ZIW_VALUE_MAX), next(ZIW_VALUE_MAX), next(ZIW_VALUE_MAX), next(ZIW_VALUE_MAX)};
        ASSERT_TRUE(roundTrip(r)) << ::testing::PrintToString(r);
    }
}

// Pseudo-random bytes: decoding then encoding keeps every byte the decoder
// reads and clears the others.
TEST(ZiwCodec, DecodeThenEncodeKeepsTheBytesThatAreRead)
{
    std::uint32_t seed = 777;
    for (int i = 0; i < 5000; ++i) {
        Bytes raw(ZIW_REPORT_SIZE);
        for (std::uint8_t& b : raw) {
            seed = seed * 1664525u + 1013904223u;
            // The top 8 bits of each step make the byte.
            b = static_cast<std::uint8_t>(seed >> 24);
        }
        ZiwReport r;
        // Any 64 bytes decode.
        ASSERT_TRUE(DecodeZiwReport(raw.data(), raw.size(), r));
        Bytes expected = raw;
        // The encoder writes zero where the decoder does not read, so the expected bytes clear
        // those offsets.
        for (int at = 0; at < ZIW_REPORT_SIZE; ++at)
            if (IsUnread(at))
                expected[static_cast<std::size_t>(at)] = 0;
        ASSERT_EQ(Hex(Encoded(r)), Hex(expected)) << Hex(raw);
    }
}

} // namespace
