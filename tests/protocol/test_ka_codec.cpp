// The KA and KAPD codec against reports written out byte by byte: both
// coordinate codings, the report check, the command tables of both
// families, the board's hot-key table, encoding with its xor byte, and the
// round trips between bytes and reports.
#include "protocol/KaCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Gives gtest a readable KaReport, in the field order head, command, x, y used by the brace lists
// below, for failing EXPECT_EQ and for PrintToString in the round-trip test.
void PrintTo(const KaReport& r, std::ostream* os)
{
    *os << "head " << r.head << " cmd " << r.command << " (" << r.x << "," << r.y << ")";
}

namespace {

// The seven bytes given, then their xor.
Bytes WithXor(std::vector<int> seven)
{
    Bytes b;
    // Starting from 0, the eighth byte becomes the xor of exactly the seven given: 0xAA, 1 to 6
    // give 0xAD and 0xEE, 1 to 6 give 0xE9, the two valid rows of the report check.
    std::uint8_t x = 0;
    for (int v : seven) {
        // Each int is cut to its low byte, so callers can write bytes as plain numbers.
        b.push_back(static_cast<std::uint8_t>(v));
        x ^= static_cast<std::uint8_t>(v);
    }
    b.push_back(x);
    return b;
}

// Reports are compared as lowercase hex text so that a mismatch prints every byte in order; {0xCE,
// 0} becomes "ce00".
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

Bytes Encoded(KaFamily family, const KaReport& r)
{
    // Filling with 0x55 first means any byte EncodeKaReport leaves unwritten shows up as 55 in the
    // comparison instead of passing as a zero.
    Bytes b(KA_REPORT_SIZE, 0x55);
    EncodeKaReport(family, r, b.data());
    return b;
}

struct DecodeCase
{
    const char* name;
    KaFamily family;
    Bytes bytes;
    KaReport report;
};

TEST(KaCodec, DecodesBothCoordinateCodings)
{
    // KAPD reads seven bits a byte, high byte first, and counts down from 16384: x bytes 0x40,
    // 0x00 give 16384 - 8192 = 8192 and y bytes 0x20, 0x01 give 16384 - 4097 = 12287. KA reads six
    // bits a byte upward from 0: 0x41, 0x7F give 1 * 64 + 63 = 127.
    const DecodeCase cases[] = {
        {"KAPD raw 0 is the far end", KA_FAMILY_KAPD, WithXor({0xEE, 0, 0x81, 0, 0, 0, 0}), {0xEE, 0x81, 16384, 16384}},
        // 16384 - (127 * 128 + 127) = 1: the axis never reaches 0.
        {"KAPD all seven bits set is 1",
         KA_FAMILY_KAPD,
         WithXor({0xEE, 0, 0x81, 0x7F, 0x7F, 0x7F, 0x7F}),
         {0xEE, 0x81, 1, 1}},
        {"KAPD high part first",
         KA_FAMILY_KAPD,
         WithXor({0xAA, 0, 0x83, 0x40, 0x00, 0x20, 0x01}),
         {0xAA, 0x83, 8192, 12287}},
        {"KAPD ignores the eighth bit",
         KA_FAMILY_KAPD,
         WithXor({0xEE, 0x12, 0x85, 0xC0, 0x80, 0xA0, 0x81}),
         {0xEE, 0x85, 8192, 12287}},
        {"KA six bits a byte, upper bits ignored",
         KA_FAMILY_KA,
         WithXor({0xEE, 0, 0x51, 0x41, 0x7F, 0x02, 0x05}),
         {0xEE, 0x51, 127, 133}},
        {"KA largest", KA_FAMILY_KA, WithXor({0xAA, 0, 0x61, 0x3F, 0x3F, 0xFF, 0xFF}), {0xAA, 0x61, 4095, 4095}},
        {"KA zero", KA_FAMILY_KA, WithXor({0xEE, 0, 0x87, 0, 0, 0xC0, 0x40}), {0xEE, 0x87, 0, 0}},
        // Decoding does not judge: the check is KaReportValid's.
        {"a bad head decodes", KA_FAMILY_KA, Bytes{0x01, 0, 0xFA, 0, 1, 0, 2, 0}, {0x01, 0xFA, 1, 2}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every field starts at 9, so a field the decoder leaves unwritten shows as a mismatch.
        KaReport got{9, 9, 9, 9};
        // Decoding succeeds on any eight bytes, including the last row, whose head and xor byte
        // are both wrong.
        ASSERT_TRUE(DecodeKaReport(c.bytes.data(), c.bytes.size(), c.family, got));
        EXPECT_EQ(got, c.report);
    }
    // Short input: nothing decoded, nothing changed.
    const Bytes seven(7, 0);
    KaReport untouched{1, 2, 3, 4};
    EXPECT_FALSE(DecodeKaReport(seven.data(), seven.size(), KA_FAMILY_KAPD, untouched));
    EXPECT_FALSE(DecodeKaReport(nullptr, 8, KA_FAMILY_KAPD, untouched));
    EXPECT_EQ(untouched, (KaReport{1, 2, 3, 4}));
}

TEST(KaCodec, ReportCheckWantsAHeadAndTheXor)
{
    // Swapping the two xor bytes fails both heads, and heads 0x03 and 0x00 fail even with their
    // correct xor, so among the heads tried only 0xAA and 0xEE pass.
    const struct
    {
        const char* name;
        Bytes bytes;
        // The length is given apart from the buffer, so a full report can be checked as seven
        // bytes and a ninth byte can be shown to be ignored.
        size_t len;
        bool valid;
    } cases[] = {
        {"AA 01 .. 06 AD", {0xAA, 1, 2, 3, 4, 5, 6, 0xAD}, 8, true},
        {"AA 01 .. 06 00", {0xAA, 1, 2, 3, 4, 5, 6, 0x00}, 8, false},
        {"EE 01 .. 06 E9", {0xEE, 1, 2, 3, 4, 5, 6, 0xE9}, 8, true},
        {"EE 01 .. 06 AD", {0xEE, 1, 2, 3, 4, 5, 6, 0xAD}, 8, false},
        {"head 03 with its xor", WithXor({0x03, 1, 2, 3, 4, 5, 6}), 8, false},
        {"head 00 with its xor", WithXor({0x00, 0, 0, 0, 0, 0, 0}), 8, false},
        {"seven bytes", {0xAA, 1, 2, 3, 4, 5, 6, 0xAD}, 7, false},
        {"bytes after the report are not read", {0xAA, 1, 2, 3, 4, 5, 6, 0xAD, 0x77}, 9, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KaReportValid(c.bytes.data(), c.len), c.valid) << c.name;
    EXPECT_FALSE(KaReportValid(nullptr, 8));
}

// Every code of both families against the table of the protocol.
TEST(KaCodec, CommandTablesOfBothFamilies)
{
    // Only the press and release codes differ between the families (0x81 and 0x83 for KAPD, 0x51
    // and 0x61 for KA); front and back are 0x85 and 0x87 in both.
    const std::map<int, KaAction> kapd = {
        {0x81, KA_ACTION_PRESS}, {0x83, KA_ACTION_RELEASE}, {0x85, KA_ACTION_FRONT}, {0x87, KA_ACTION_BACK}};
    const std::map<int, KaAction> ka = {
        {0x51, KA_ACTION_PRESS}, {0x61, KA_ACTION_RELEASE}, {0x85, KA_ACTION_FRONT}, {0x87, KA_ACTION_BACK}};
    // All 256 byte values are swept, so every code missing from a map must come back as
    // KA_ACTION_NONE.
    for (int code = 0; code <= 0xFF; ++code) {
        const auto p = kapd.find(code);
        const auto k = ka.find(code);
        EXPECT_EQ(KaCommandAction(KA_FAMILY_KAPD, code), p == kapd.end() ? KA_ACTION_NONE : p->second) << code;
        EXPECT_EQ(KaCommandAction(KA_FAMILY_KA, code), k == ka.end() ? KA_ACTION_NONE : k->second) << code;
    }
}

TEST(KaCodec, HotKeyTableHasTwoCodesForEachCommand)
{
    // Command, its 0xF_ code, its 0xD_ code.
    const struct
    {
        const char* name;
        int code1, code2;
    } table[] = {
        {"anew", 0xFA, 0xDA}, {"save", 0xFB, 0xDB}, {"prev", 0xFC, 0xDC},   {"next", 0xFD, 0xDD},  {"mous", 0xFE, 0xDE},
        {"bpen", 0xFF, 0xDF}, {"rpen", 0xF2, 0xD2}, {"lpen", 0xF3, 0xD3},   {"gpen", 0xF4, 0xD4},  {"eare", 0xF5, 0xD5},
        {"cust", 0xF6, 0xD6}, {"cusp", 0xF7, 0xD7}, {"orient", 0xF8, 0xD8}, {"board", 0xF9, 0xD9},
    };
    std::map<int, std::string> expected;
    for (const auto& row : table) {
        // Both codes of a row name the same command, so the 14 rows give 28 distinct keys, 0xF2 to
        // 0xFF and 0xD2 to 0xDF, which must match KA_HOT_KEY_COUNT.
        expected[row.code1] = row.name;
        expected[row.code2] = row.name;
    }
    ASSERT_EQ(expected.size(), static_cast<size_t>(KA_HOT_KEY_COUNT));
    std::map<int, std::string> got;
    for (const KaHotKey& key : KA_HOT_KEYS)
        EXPECT_TRUE(got.emplace(key.code, key.name).second) << "code " << int(key.code) << " twice";
    EXPECT_EQ(expected, got);
    // No pen command code is a hot key.
    for (int code : {0x81, 0x83, 0x51, 0x61, 0x85, 0x87})
        EXPECT_EQ(0u, got.count(code)) << code;
}

TEST(KaCodec, EncodesWithTheXorAndClampsToTheFamilysRange)
{
    // KAPD encodes 16384 - v in seven-bit halves: 0 is first clamped to 1, giving 16383 = 127 *
    // 128 + 127, so both bytes are 0x7F, and 20000 clamps to 16384 and gives zeros. KA clamps to
    // 0..4095, so 4096 gives 0x3F, 0x3F and -1 gives 0, 0; head 300 becomes 0xFF and command -1
    // becomes 0.
    const struct
    {
        const char* name;
        KaFamily family;
        KaReport report;
        Bytes bytes;
    } cases[] = {
        {"KAPD far end", KA_FAMILY_KAPD, {0xEE, 0x81, 16384, 16384}, WithXor({0xEE, 0, 0x81, 0, 0, 0, 0})},
        {"KAPD near end", KA_FAMILY_KAPD, {0xAA, 0x83, 1, 1}, WithXor({0xAA, 0, 0x83, 0x7F, 0x7F, 0x7F, 0x7F})},
        {"KAPD 0 clamps to 1", KA_FAMILY_KAPD, {0xEE, 0x81, 0, -5}, WithXor({0xEE, 0, 0x81, 0x7F, 0x7F, 0x7F, 0x7F})},
        {"KAPD beyond 16384 clamps", KA_FAMILY_KAPD, {0xEE, 0x81, 20000, 16385}, WithXor({0xEE, 0, 0x81, 0, 0, 0, 0})},
        {"KA 127, 133", KA_FAMILY_KA, {0xEE, 0x51, 127, 133}, WithXor({0xEE, 0, 0x51, 0x01, 0x3F, 0x02, 0x05})},
        {"KA beyond 4095 clamps", KA_FAMILY_KA, {0xEE, 0x51, 4096, -1}, WithXor({0xEE, 0, 0x51, 0x3F, 0x3F, 0, 0})},
        {"head and code clamp to a byte", KA_FAMILY_KA, {300, -1, 0, 0}, WithXor({0xFF, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Encoded starts from 0x55 bytes, so the expected zero at byte 1 shows that the encoder
        // writes it rather than leaving it.
        const Bytes b = Encoded(c.family, c.report);
        EXPECT_EQ(Hex(b), Hex(c.bytes));
    }
    // The connect command is a fixed table, not an encoded report: its eighth byte is 0, not the
    // xor 0xCE that WithXor would add.
    EXPECT_EQ(Hex(Bytes(KA_CONNECT_CMD, KA_CONNECT_CMD + KA_REPORT_SIZE)), "ce00000000000000");
    EXPECT_EQ(Hex(Bytes(KA_HID_HEADER, KA_HID_HEADER + KA_HID_HEADER_SIZE)), "0208");
}

// Every coordinate of each family's range, and whole reports of
// pseudo-random values: encoding then decoding gives the report back, and
// the encoded report passes the check.
TEST(KaCodec, EncodeThenDecodeGivesTheReportBack)
{
    for (KaFamily family : {KA_FAMILY_KA, KA_FAMILY_KAPD}) {
        const int lo = family == KA_FAMILY_KAPD ? KAPD_COORD_MIN : KA_COORD_MIN;
        const int hi = family == KA_FAMILY_KAPD ? KAPD_COORD_MAX : KA_COORD_MAX;
        for (int v = lo; v <= hi; ++v) {
            // y runs opposite to x, so v = lo pairs the lowest x with the highest y, and each axis
            // sees both ends of the range in one pass.
            const KaReport r{KA_HEAD_FIRST_PEN, 0x81, v, hi + lo - v};
            const Bytes b = Encoded(family, r);
            KaReport back;
            ASSERT_TRUE(DecodeKaReport(b.data(), b.size(), family, back));
            ASSERT_EQ(back, r) << "family " << family;
            ASSERT_TRUE(KaReportValid(b.data(), b.size()));
        }
        // A fixed seed makes the 20000 reports the same on every run; next(bound) steps a 32-bit
        // linear congruential state and returns 0 to bound inclusive, so next(1) picks one of the
        // two heads and next(0xFF) any command byte.
        std::uint32_t seed = 4242;
        auto next = [&](int bound) {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(bound + 1));
        };
        for (int i = 0; i < 20000; ++i) {
            const KaReport r{next(1) ? KA_HEAD_FIRST_PEN : KA_HEAD_SECOND_PEN, next(0xFF), lo + next(hi - lo),
                             lo + next(hi - lo)};
            const Bytes b = Encoded(family, r);
            KaReport back;
            ASSERT_TRUE(DecodeKaReport(b.data(), b.size(), family, back) && back == r) << ::testing::PrintToString(r);
            ASSERT_TRUE(KaReportValid(b.data(), b.size()));
        }
    }
}

// Pseudo-random bytes: decoding then encoding keeps the head, the command
// and the coordinate bits the family reads, clears the rest, and writes the
// xor of what it wrote.
TEST(KaCodec, DecodeThenEncodeKeepsTheBitsThatAreRead)
{
    std::uint32_t seed = 99;
    for (KaFamily family : {KA_FAMILY_KA, KA_FAMILY_KAPD}) {
        // The bits of each coordinate byte that the family reads: seven for KAPD, six for KA.
        const std::uint8_t mask = family == KA_FAMILY_KAPD ? 0x7F : 0x3F;
        for (int i = 0; i < 5000; ++i) {
            Bytes raw(KA_REPORT_SIZE);
            for (std::uint8_t& b : raw) {
                seed = seed * 1664525u + 1013904223u;
                b = static_cast<std::uint8_t>(seed >> 24);
            }
            KaReport r;
            ASSERT_TRUE(DecodeKaReport(raw.data(), raw.size(), family, r));
            // Head and command come back whole, byte 1 comes back as 0 whatever it held, and the
            // input's xor byte is dropped and recomputed.
            std::vector<int> seven = {raw[0], 0, raw[2]};
            // Each coordinate byte comes back masked: 0xC5 returns as 0x45 for KAPD and as 0x05
            // for KA.
            for (int at = KA_X_HIGH_OFFSET; at <= KA_Y_LOW_OFFSET; ++at)
                seven.push_back(raw[static_cast<size_t>(at)] & mask);
            ASSERT_EQ(Hex(Encoded(family, r)), Hex(WithXor(seven))) << Hex(raw);
        }
    }
}

} // namespace
