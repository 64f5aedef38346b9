// The MO and MOD codec against reports written out byte by byte: the
// coordinates (y before x, six bits a byte), the pen values of both
// families, the report check, the command tables, the board's hot-key
// table, the two-pen mode commands, and the round trips between bytes and
// reports.
#include "protocol/MoCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Gives gtest a readable MoReport, with fields in the brace-list order head, command, x, y, value.
void PrintTo(const MoReport& r, std::ostream* os)
{
    *os << "head " << r.head << " cmd " << r.command << " (" << r.x << "," << r.y << ") value " << r.value;
}

namespace {

// The seven bytes given, then their xor.
Bytes WithXor(std::vector<int> seven)
{
    Bytes b;
    // Starting from 0, the eighth byte is the xor of all seven given, byte 1 included.
    std::uint8_t x = 0;
    for (int v : seven) {
        b.push_back(static_cast<std::uint8_t>(v));
        x ^= static_cast<std::uint8_t>(v);
    }
    b.push_back(x);
    return b;
}

Bytes Encoded(MoFamily family, const MoReport& r)
{
    // The 0x55 fill makes any byte EncodeMoReport leaves unwritten show in the comparison.
    Bytes b(MO_REPORT_SIZE, 0x55);
    EncodeMoReport(family, r, b.data());
    return b;
}

TEST(MoCodec, DecodesRawReports)
{
    // y comes from bytes 3 and 4 and x from bytes 5 and 6, six bits each, high byte first: 0x01,
    // 0x02 give y = 64 + 2 = 66 and 0x03, 0x04 give x = 196. With command 0x50 the value reuses
    // those bytes: MO takes byte 4 alone, so 0xC8 is value 200 and also y low 8; MOD takes bytes 4
    // and 5, so 0x12, 0x34 is 0x1234 while y is 18 and x is 52 * 64.
    const struct
    {
        const char* name;
        MoFamily family;
        Bytes bytes;
        MoReport report;
    } cases[] = {
        {"all six bits set",
         MO_FAMILY_MO,
         WithXor({0xAA, 0, 0x51, 0x3F, 0x3F, 0x3F, 0x3F}),
         {0xAA, 0x51, 4095, 4095, 0}},
        // y from bytes 3-4, x from bytes 5-6; bits 6 and 7 are not read.
        {"y first, upper bits ignored",
         MO_FAMILY_MO,
         WithXor({0xAA, 0, 0x51, 0xFF, 0xC1, 0x00, 0x7F}),
         {0xAA, 0x51, 63, 4033, 0}},
        {"x and y apart", MO_FAMILY_MOD, WithXor({0xEE, 0, 0x61, 0x01, 0x02, 0x03, 0x04}), {0xEE, 0x61, 196, 66, 0}},
        // MO: the pen value is byte 4 alone.
        {"MO value", MO_FAMILY_MO, WithXor({0xAA, 0, 0x50, 0x00, 0xC8, 0x01, 0x00}), {0xAA, 0x50, 64, 8, 200}},
        // MOD: byte 4 * 256 + byte 5.
        {"MOD value 256", MO_FAMILY_MOD, WithXor({0xAA, 0, 0x50, 0x00, 0x01, 0x00, 0x00}), {0xAA, 0x50, 0, 1, 256}},
        {"MOD value high and low",
         MO_FAMILY_MOD,
         WithXor({0xEE, 0, 0x50, 0x00, 0x12, 0x34, 0x00}),
         {0xEE, 0x50, 52 * 64, 18, 0x1234}},
        {"no value outside P", MO_FAMILY_MOD, WithXor({0xAA, 0, 0x62, 0x00, 0x01, 0x00, 0x00}), {0xAA, 0x62, 0, 1, 0}},
        {"hot-key code", MO_FAMILY_MO, WithXor({0xAA, 0, 0xA2, 0, 0x0A, 0, 0x0B}), {0xAA, 0xA2, 11, 10, 0}},
    };
    for (const auto& c : cases) {
        MoReport r;
        ASSERT_TRUE(DecodeMoReport(c.bytes.data(), c.bytes.size(), c.family, r)) << c.name;
        EXPECT_EQ(c.report, r) << c.name;
        // WithXor supplies the xor and every head is 0xAA or 0xEE, so each row must also pass the
        // check.
        EXPECT_TRUE(MoReportValid(c.bytes.data(), c.bytes.size())) << c.name;
    }
}

TEST(MoCodec, ChecksHeadXorAndLength)
{
    const Bytes good = WithXor({0xAA, 0, 0x51, 1, 2, 3, 4});
    Bytes badXor = good;
    // Flipping only the lowest bit of the xor byte is the smallest change the check must catch.
    badXor[MO_CHECKSUM_OFFSET] ^= 0x01;
    const struct
    {
        const char* name;
        Bytes bytes;
        bool valid;
    } cases[] = {
        {"T head", good, true},
        {"S head", WithXor({0xEE, 0, 0x51, 1, 2, 3, 4}), true},
        {"other head", WithXor({0xAB, 0, 0x51, 1, 2, 3, 4}), false},
        {"wrong xor", badXor, false},
        {"seven bytes", Bytes(good.begin(), good.end() - 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, MoReportValid(c.bytes.data(), c.bytes.size())) << c.name;

    MoReport untouched{0xEE, 1, 2, 3, 4};
    // The buffer holds eight bytes but the stated length is seven, so the failure comes from the
    // length alone and the marker values must survive.
    EXPECT_FALSE(DecodeMoReport(good.data(), MO_REPORT_SIZE - 1, MO_FAMILY_MO, untouched));
    EXPECT_EQ((MoReport{0xEE, 1, 2, 3, 4}), untouched);
}

TEST(MoCodec, CommandTablesOfBothFamilies)
{
    // 0x62 acts only in MOD; 0x81, a KA press code, and 0xA2, an MO hot-key code, act in neither
    // family.
    const struct
    {
        int command;
        MoAction mo;
        MoAction mod;
    } cases[] = {
        {0x51, MO_ACTION_PRESS, MO_ACTION_PRESS}, {0x61, MO_ACTION_RELEASE, MO_ACTION_RELEASE},
        {0x50, MO_ACTION_VALUE, MO_ACTION_VALUE}, {0x62, MO_ACTION_NONE, MO_ACTION_BUTTON},
        {0x81, MO_ACTION_NONE, MO_ACTION_NONE},   {0xA2, MO_ACTION_NONE, MO_ACTION_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mo, MoCommandAction(MO_FAMILY_MO, c.command)) << c.command;
        EXPECT_EQ(c.mod, MoCommandAction(MO_FAMILY_MOD, c.command)) << c.command;
    }
}

TEST(MoCodec, HotKeyTablesAndModeCommands)
{
    const std::map<int, std::string> expected = {
        {0xA9, "anew"},   {0xAA, "save"},  {0xAB, "prev"},   {0xAC, "next"},  {0xC1, "mous"}, {0xC6, "bpen"},
        {0xC5, "rpen"},   {0xC4, "lpen"},  {0xC3, "gpen"},   {0xC2, "eare"},  {0xAD, "cust"}, {0xAE, "cusp"},
        {0xA2, "orient"}, {0xA1, "board"}, {0xB9, "anew"},   {0xBA, "save"},  {0xBB, "prev"}, {0xBC, "next"},
        {0xE1, "mous"},   {0xE6, "bpen"},  {0xE5, "rpen"},   {0xE4, "lpen"},  {0xE3, "gpen"}, {0xE2, "eare"},
        {0xBD, "cust"},   {0xBE, "cusp"},  {0xB2, "orient"}, {0xB1, "board"},
    };
    std::map<int, std::string> table;
    std::set<int> first;
    // The loop assumes the first MO_HOT_KEY_COUNT entries of MO_HOT_KEYS are the MO board's, and
    // the rest up to MOD_HOT_KEY_COUNT complete the MOD board's table.
    for (int i = 0; i < MOD_HOT_KEY_COUNT; ++i) {
        // emplace fails on a code already seen and names its index, where the map comparison would
        // only show a missing code.
        EXPECT_TRUE(table.emplace(MO_HOT_KEYS[i].code, MO_HOT_KEYS[i].name).second) << "twice: " << i;
        if (i < MO_HOT_KEY_COUNT)
            first.insert(MO_HOT_KEYS[i].code);
    }
    EXPECT_EQ(expected, table);
    // The MO board's 14 are the 0xA_ and 0xC_ codes.
    for (int code : first)
        EXPECT_TRUE((code & 0xF0) == 0xA0 || (code & 0xF0) == 0xC0) << code;
    EXPECT_EQ(14u, first.size());

    // All six middle bytes of these commands are 0, so each command's xor byte equals its first
    // byte.
    EXPECT_EQ((Bytes{0xDE, 0, 0, 0, 0, 0, 0, 0xDE}), Bytes(MOD_DUAL_START_CMD, MOD_DUAL_START_CMD + MO_REPORT_SIZE));
    EXPECT_EQ((Bytes{0xDF, 0, 0, 0, 0, 0, 0, 0xDF}), Bytes(MOD_DUAL_END_CMD, MOD_DUAL_END_CMD + MO_REPORT_SIZE));
}

TEST(MoCodec, EncodesBytesAndClamps)
{
    // Encoding clamps each field to its width: x 5000 becomes 4095 (0x3F, 0x3F in bytes 5 and 6)
    // and y -3 becomes 0; an MO value of 300 becomes 0xFF in byte 4 alone, and a MOD value of
    // 70000 becomes 0xFF, 0xFF in bytes 4 and 5.
    const struct
    {
        const char* name;
        MoFamily family;
        MoReport report;
        Bytes bytes;
    } cases[] = {
        {"press", MO_FAMILY_MO, {0xAA, 0x51, 196, 66, 0}, WithXor({0xAA, 0, 0x51, 0x01, 0x02, 0x03, 0x04})},
        {"clamped coordinates", MO_FAMILY_MOD, {0xEE, 0x61, 5000, -3, 0}, WithXor({0xEE, 0, 0x61, 0, 0, 0x3F, 0x3F})},
        {"MO value over y low", MO_FAMILY_MO, {0xAA, 0x50, 0, 0, 20}, WithXor({0xAA, 0, 0x50, 0, 20, 0, 0})},
        {"MO value clamped", MO_FAMILY_MO, {0xAA, 0x50, 0, 0, 300}, WithXor({0xAA, 0, 0x50, 0, 0xFF, 0, 0})},
        {"MOD value over y low and x high",
         MO_FAMILY_MOD,
         {0xEE, 0x50, 0, 0, 0x1234},
         WithXor({0xEE, 0, 0x50, 0, 0x12, 0x34, 0})},
        {"MOD value clamped", MO_FAMILY_MOD, {0xAA, 0x50, 0, 0, 70000}, WithXor({0xAA, 0, 0x50, 0, 0xFF, 0xFF, 0})},
        {"head and command clamped", MO_FAMILY_MO, {300, -1, 0, 0, 0}, WithXor({0xFF, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, Encoded(c.family, c.report)) << c.name;
}

TEST(MoCodec, RoundTrips)
{
    // Reports to bytes and back: the coordinates of every command but 'P',
    // and the value of 'P' in the family's range.
    for (MoFamily family : {MO_FAMILY_MO, MO_FAMILY_MOD}) {
        for (int head : {MO_HEAD_T, MO_HEAD_S}) {
            // Command 0x50 is left out because its value shares bytes with the coordinates; 0x62,
            // 0xA2 and 0xE6 show that codes other than press still carry coordinates.
            for (int command : {0x51, 0x61, 0x62, 0xA2, 0xE6}) {
                // 63 and 64 sit on either side of the six-bit split: 63 fills the low byte alone,
                // while 64 is 1 in the high byte and 0 in the low.
                for (int v : {0, 1, 63, 64, 2048, 4095}) {
                    // y = 4095 - v runs opposite to x, so both axes reach 0 and 4095.
                    const MoReport in{head, command, v, 4095 - v, 0};
                    const Bytes b = Encoded(family, in);
                    MoReport out;
                    ASSERT_TRUE(DecodeMoReport(b.data(), b.size(), family, out));
                    EXPECT_EQ(in, out);
                    EXPECT_TRUE(MoReportValid(b.data(), b.size()));
                }
            }
            const int max = family == MO_FAMILY_MOD ? MOD_VALUE_MAX : MO_VALUE_MAX;
            for (int value : {0, 1, 255, max}) {
                // x and y are 0, so no coordinate bits mix into the value's bytes.
                const Bytes b = Encoded(family, MoReport{head, MO_CMD_VALUE, 0, 0, value});
                MoReport out;
                ASSERT_TRUE(DecodeMoReport(b.data(), b.size(), family, out));
                EXPECT_EQ(value, out.value) << family;
                EXPECT_EQ(MO_CMD_VALUE, out.command);
            }
        }
    }
    // Bytes to a report and back: every byte a report decodes, kept.
    const Bytes raw = WithXor({0xEE, 0, 0x51, 0x2A, 0x15, 0x3F, 0x00});
    MoReport r;
    // Byte 1 is 0 and every coordinate byte is below 0x40, so decoding reads every bit and all
    // eight bytes, xor included, must come back.
    ASSERT_TRUE(DecodeMoReport(raw.data(), raw.size(), MO_FAMILY_MOD, r));
    EXPECT_EQ(raw, Encoded(MO_FAMILY_MOD, r));
}

} // namespace
