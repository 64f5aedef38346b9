// The VUQ codec against reports written out byte by byte: the report id,
// the pen tray's picks in the first status byte, the contacts in the ZIW
// layout, the connect command, and the round trips between bytes and
// reports.
#include "protocol/VuqCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// 64 zero bytes with the listed (offset, byte) pairs written over them.
Bytes Spelled(const std::vector<std::pair<int, int>>& bytes)
{
    Bytes b(VUQ_REPORT_SIZE, 0);
    for (const auto& p : bytes)
        b[static_cast<std::size_t>(p.first)] = static_cast<std::uint8_t>(p.second);
    return b;
}

// The default id is VUQ_REPORT_ID, which is 5 in these cases: "nothing touching" spells byte 0 as
// 5 and expects Make({}).
VuqReport Make(ZiwContact c1, ZiwContact c2 = {}, int id = VUQ_REPORT_ID)
{
    VuqReport r;
    r.id = id;
    r.contact[0] = c1;
    r.contact[1] = c2;
    return r;
}

// Two lowercase hex digits per byte, so a failed comparison shows where the bytes differ; two
// holds the digits and the terminator.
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

TEST(VuqCodec, DecodesReportsAsTheBoardSendsThem)
{
    // The layout is byte 0 the id and byte 1 the first status. Bytes 3 to 10 hold its x, y, sizeA
    // and sizeB, low byte first, so 0xE8, 0x03 gives 1000. Byte 11 is the second status and bytes
    // 13 to 20 its fields. Only a first status of 10 to 13 is a pick.
    const struct
    {
        const char* name;
        Bytes bytes;
        VuqReport report;
        bool input;
        int tray;
    } cases[] = {
        {"contact 1 touching", Spelled({{0, 5}, {1, 7}, {3, 0xE8}, {4, 0x03}, {5, 0xF4}, {6, 0x01}, {7, 100}, {9, 60}}),
         Make({7, 1000, 500, 100, 60}), true, 0},
        {"both contacts, low byte first",
         Spelled({{0, 5},
                  {1, 7},
                  {3, 0x34},
                  {4, 0x12},
                  {5, 21},
                  {11, 7},
                  {13, 0xD0},
                  {14, 0x07},
                  {15, 21},
                  {17, 0x90},
                  {18, 0x01},
                  {19, 200}}),
         Make({7, 0x1234, 21, 0, 0}, {7, 2000, 21, 400, 200}), true, 0},
        {"nothing touching", Spelled({{0, 5}}), Make({}), true, 0},
        {"black pen taken", Spelled({{0, 5}, {1, 10}}), Make({10, 0, 0, 0, 0}), true, BLACK_PAN_COLOUR},
        {"red pen taken", Spelled({{0, 5}, {1, 11}}), Make({11, 0, 0, 0, 0}), true, RED_PAN_COLOUR},
        {"green pen taken", Spelled({{0, 5}, {1, 12}}), Make({12, 0, 0, 0, 0}), true, GREEN_PAN_COLOUR},
        {"blue pen taken", Spelled({{0, 5}, {1, 13}}), Make({13, 0, 0, 0, 0}), true, BLUE_PAN_COLOUR},
        {"a pick beside a position", Spelled({{0, 5}, {1, 12}, {3, 10}, {5, 20}}), Make({12, 10, 20, 0, 0}), true,
         GREEN_PAN_COLOUR},
        {"status 9 is no pick", Spelled({{0, 5}, {1, 9}}), Make({9, 0, 0, 0, 0}), true, 0},
        {"status 14 is no pick", Spelled({{0, 5}, {1, 14}}), Make({14, 0, 0, 0, 0}), true, 0},
        {"a pick code in the second status is no pick", Spelled({{0, 5}, {11, 12}}), Make({}, {12, 0, 0, 0, 0}), true,
         0},
        {"a ZIW report (id 1): decoded, not an input report", Spelled({{0, 1}, {1, 7}, {3, 10}, {5, 20}}),
         Make({7, 10, 20, 0, 0}, {}, 1), false, 0},
        {"the connect command's id 6", Spelled({{0, 6}, {1, 12}}), Make({12, 0, 0, 0, 0}, {}, 6), false,
         GREEN_PAN_COLOUR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every field starts at 99, so one the decoder leaves unwritten shows.
        ZiwReport got = Make({99, 99, 99, 99, 99}, {99, 99, 99, 99, 99}, 99);
        ASSERT_TRUE(DecodeVuqReport(c.bytes.data(), c.bytes.size(), got));
        EXPECT_TRUE(got == c.report);
        // Only id 5 is an input report; ids 1 and 6 decode all the same, and the pick does not
        // depend on the id.
        EXPECT_EQ(VuqIsInputReport(got), c.input);
        EXPECT_EQ(VuqPenTrayCode(got), c.tray);
        // Every case spells all the bytes it holds: encoding gives them back.
        Bytes encoded(VUQ_REPORT_SIZE, 0xEE);
        EncodeVuqReport(c.report, encoded.data());
        EXPECT_EQ(Hex(encoded), Hex(c.bytes));
    }
}

TEST(VuqCodec, PenTrayCodesAndConnectCommandAreTheFamilys)
{
    EXPECT_EQ(10, BLACK_PAN_COLOUR);
    EXPECT_EQ(11, RED_PAN_COLOUR);
    EXPECT_EQ(12, GREEN_PAN_COLOUR);
    EXPECT_EQ(13, BLUE_PAN_COLOUR);
    // The connect command is 64 bytes: id 6, then 0x01, 0x01, 0x1F and zeros.
    const Bytes command(CONNECT_DEVICE_CMD_VUQ, CONNECT_DEVICE_CMD_VUQ + VUQ_REPORT_SIZE);
    EXPECT_EQ(Hex(command), Hex(Spelled({{0, 0x06}, {1, 0x01}, {2, 0x01}, {3, 0x1F}})));
    EXPECT_EQ(VUQ_REPORT_ID, VuqReport().id) << "a new report is the family's";
}

TEST(VuqCodec, DecodesOnlyAWholeReport)
{
    const Bytes bytes = Spelled({{0, 5}, {1, 7}, {3, 5}, {5, 6}});
    const VuqReport untouched = Make({1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 42);
    // Too short a length fails and leaves the report as it was.
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{63}}) {
        ZiwReport got = untouched;
        EXPECT_FALSE(DecodeVuqReport(bytes.data(), len, got)) << len;
        EXPECT_TRUE(got == untouched) << len;
    }
    ZiwReport got = untouched;
    EXPECT_FALSE(DecodeVuqReport(nullptr, 64, got));
    ASSERT_TRUE(DecodeVuqReport(bytes.data(), bytes.size(), got));
    // Sixty-four bytes decode, and the second contact, all zero in the bytes, comes back zero.
    EXPECT_TRUE(got == Make({7, 5, 6, 0, 0}));
}

// Pseudo-random reports of the family, picks included: encoding then
// decoding gives the report back, and the pick is the first status's.
TEST(VuqCodec, EncodeThenDecodeGivesTheReportBack)
{
    std::uint32_t seed = 4242;
    auto next = [&](int bound) {
        // A linear congruential step with a fixed seed, so each run draws the same reports.
        // Dropping the low 8 bits and taking the rest modulo bound + 1 gives 0 to bound.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(bound + 1));
    };
    for (int i = 0; i < 20000; ++i) {
        VuqReport r;
        for (ZiwContact& c : r.contact)
            c = {next(15), next(ZIW_VALUE_MAX), next(ZIW_VALUE_MAX), next(ZIW_VALUE_MAX), next(ZIW_VALUE_MAX)};
        Bytes b(VUQ_REPORT_SIZE);
        EncodeVuqReport(r, b.data());
        ASSERT_EQ(VUQ_REPORT_ID, b[0]);
        ZiwReport back;
        ASSERT_TRUE(DecodeVuqReport(b.data(), b.size(), back));
        ASSERT_TRUE(back == r) << Hex(b);
        ASSERT_TRUE(VuqIsInputReport(back));
        const int s1 = r.contact[0].status;
        // The pick follows the first status alone: 10 to 13 give themselves, anything else 0.
        ASSERT_EQ(VuqPenTrayCode(back), s1 >= 10 && s1 <= 13 ? s1 : 0) << s1;
    }
}

} // namespace
