// The simulated pen boards (KA, KAPD, NE, MO, MOD): frames, pen buttons, hot keys and
// the second pen as report bytes that the families' codecs read back, the
// handshake answer, and the connect command recogniser.
#include "protocol/KaCodec.h"
#include "protocol/MoCodec.h"
#include "protocol/NeCodec.h"
#include "tools/sim/BoardSim.h"
#include "tools/sim/KaReportEncoder.h"
#include "tools/sim/MoReportEncoder.h"
#include "tools/sim/NeReportEncoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Wraps one contact in a frame; every pen family here reports at most one contact, as
// FamiliesByName asserts through MaxContacts.
SimFrame One(const SimContact& c)
{
    return SimFrame{{c}};
}

// The 8-byte report behind the 02 08 header, decoded by the family.
KaReport KaBack(KaFamily family, const SimBytes& bytes)
{
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; a failed check is recorded and the decoded report is still returned for comparison.
    EXPECT_EQ(static_cast<size_t>(KA_HID_REPORT_SIZE), bytes.size());
    EXPECT_EQ("02 08", HexBytes(SimBytes(bytes.begin(), bytes.begin() + 2)));
    // The family's own report starts after the two header bytes, at KA_HID_HEADER_SIZE, and is
    // KA_REPORT_SIZE bytes long.
    const std::uint8_t* report = bytes.data() + KA_HID_HEADER_SIZE;
    // Validity is checked apart from decoding so that a rejected report prints its full hex,
    // header included.
    EXPECT_TRUE(KaReportValid(report, KA_REPORT_SIZE)) << HexBytes(bytes);
    KaReport r;
    EXPECT_TRUE(DecodeKaReport(report, KA_REPORT_SIZE, family, r));
    return r;
}

TEST(BoardSimPen, KaAndKapdPensAsTheirFamiliesReadThem)
{
    // A contact with a raw status: the KA case below expects 0x99 as the decoded command byte, so
    // a raw status takes the place of the command the encoder would pick from touching or lifted.
    SimContact raw = Touching({300, 400});
    raw.rawStatus = 0x99;
    // Each expected KaReport lists its fields in declaration order. In these cases the first is
    // 0xEE for the main pen and 0xAA for the second pen, and the last two are the coordinates. The
    // KA rows expect clamping to 0..4095 (5000,-3 becomes 4095,0), while KAPD keeps 16384. An
    // empty KAPD frame and a KAPD hot key both carry 1,1.
    const struct
    {
        const char* family;
        KaFamily coding;
        SimBytes bytes;
        KaReport report;
    } cases[] = {
        {"KAPD",
         KA_FAMILY_KAPD,
         CKaReportEncoder(KA_FAMILY_KAPD).Encode(One(Touching({1000, 2000}))),
         {0xEE, 0x81, 1000, 2000}},
        {"KAPD",
         KA_FAMILY_KAPD,
         CKaReportEncoder(KA_FAMILY_KAPD).Encode(One(Lifted({1000, 2000}))),
         {0xEE, 0x83, 1000, 2000}},
        {"KAPD",
         KA_FAMILY_KAPD,
         CKaReportEncoder(KA_FAMILY_KAPD).SecondPen(Touching({5000, 16384})),
         {0xAA, 0x81, 5000, 16384}},
        {"KAPD", KA_FAMILY_KAPD, CKaReportEncoder(KA_FAMILY_KAPD).SecondPen(Lifted({5000, 1})), {0xAA, 0x83, 5000, 1}},
        {"KAPD", KA_FAMILY_KAPD, CKaReportEncoder(KA_FAMILY_KAPD).Encode(SimFrame{}), {0xEE, 0x83, 1, 1}},
        {"KA",
         KA_FAMILY_KA,
         CKaReportEncoder(KA_FAMILY_KA).Encode(One(Touching({127, 4095}))),
         {0xEE, 0x51, 127, 4095}},
        {"KA", KA_FAMILY_KA, CKaReportEncoder(KA_FAMILY_KA).Encode(One(Lifted({5000, -3}))), {0xEE, 0x61, 4095, 0}},
        {"KA", KA_FAMILY_KA, CKaReportEncoder(KA_FAMILY_KA).Encode(One(raw)), {0xEE, 0x99, 300, 400}},
        {"KA", KA_FAMILY_KA, CKaReportEncoder(KA_FAMILY_KA).PenButton(true, {10, 20}), {0xEE, 0x85, 10, 20}},
        {"KAPD", KA_FAMILY_KAPD, CKaReportEncoder(KA_FAMILY_KAPD).PenButton(false, {10, 20}), {0xEE, 0x87, 10, 20}},
        {"KAPD", KA_FAMILY_KAPD, CKaReportEncoder(KA_FAMILY_KAPD).HotKey(0xFA), {0xEE, 0xFA, 1, 1}},
    };
    for (const auto& c : cases) {
        // The trace names the family and the encoded bytes, so a failing row can be told apart
        // from others of the same family.
        SCOPED_TRACE(std::string(c.family) + " " + HexBytes(c.bytes));
        // Compares whole reports, so every field must match, not only the coordinates.
        EXPECT_EQ(c.report, KaBack(c.coding, c.bytes));
    }
}

TEST(BoardSimPen, KaHandshakeAndConnectCommand)
{
    // The two given bytes follow the 02 08 header and the rest is zero, padded to the 10-byte KA
    // size.
    EXPECT_EQ("02 08 e9 55 00 00 00 00 00 00", HexBytes(CKaReportEncoder::HandshakeReply(0xE9, 0x55)));
    const CKaReportEncoder kapd(KA_FAMILY_KAPD);
    // The recogniser wants the full 10-byte write with its header. It refuses the 8 bytes without
    // the header and refuses a nonzero final byte, so the trailing zeros take part in the match.
    EXPECT_TRUE(kapd.IsConnectCommand({0x02, 0x08, 0xCE, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(kapd.IsConnectCommand({0xCE, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(kapd.IsConnectCommand({0x02, 0x08, 0xCE, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(BoardSimPen, NePenInTheBoardsTurnedFrame)
{
    const CNeReportEncoder ne;
    // The third argument is the contact's size. The case built from it expects level 40, while the
    // other touching contacts give 255.
    SimContact slow = Touching({2000, 3000}, 40);
    SimContact key = Touching({2000, 3000});
    // As on KA, the raw status becomes the decoded command (0x33) in place of NE_CMD_DOWN.
    key.rawStatus = 0x33;
    const struct
    {
        const char* name;
        SimBytes bytes;
        int command, level;
        SimPoint at;
    } cases[] = {
        {"pen down", ne.Encode(One(Touching({2000, 3000}))), NE_CMD_DOWN, 255, {2000, 3000}},
        {"pen up", ne.Encode(One(Lifted({14142, 2828}))), NE_CMD_UP, 255, {14142, 2828}},
        {"level from the first size", ne.Encode(One(slow)), NE_CMD_DOWN, 40, {2000, 3000}},
        {"raw command", ne.Encode(One(key)), 0x33, 255, {2000, 3000}},
        {"front", ne.PenButton(true, {500, 600}), NE_CMD_FRONT, 255, {500, 600}},
        {"back", ne.PenButton(false, {500, 600}), NE_CMD_BACK, 255, {500, 600}},
        {"hot key", ne.HotKey(0x40, {500, 600}), 0x40, 255, {500, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ASSERT here ends the test on a wrong length, before decoding reads NE_REPORT_SIZE bytes
        // from a shorter buffer.
        ASSERT_EQ(static_cast<size_t>(NE_REPORT_SIZE), c.bytes.size());
        EXPECT_TRUE(NeReportValid(c.bytes.data(), c.bytes.size())) << HexBytes(c.bytes);
        NeReport r;
        ASSERT_TRUE(DecodeNeReport(c.bytes.data(), c.bytes.size(), r));
        EXPECT_EQ(c.command, r.command);
        EXPECT_EQ(c.level, r.level);
        double x = 0, y = 0;
        // The decoder yields the board's own a and b values; NeDevicePoint turns them back into X
        // and Y as doubles, hence the 1-unit tolerance rather than exact equality.
        ASSERT_TRUE(NeDevicePoint(r.a, r.b, x, y));
        EXPECT_NEAR(c.at.x, x, 1.0);
        EXPECT_NEAR(c.at.y, y, 1.0);
    }
    // Only a negative case is shown for NE: this 8-byte write is not taken as a connect command.
    EXPECT_FALSE(ne.IsConnectCommand({0x03, 0, 0, 0, 0x40, 0, 0x60, 0}));
}

// MO and MOD pens, values, the MOD button and hot keys as the codec reads
// them back behind the 02 08 header; the connect and two-pen mode commands.
TEST(BoardSimPen, MoAndModReportsAsTheirFamiliesReadThem)
{
    const CMoReportEncoder mo(MO_FAMILY_MO), mod(MO_FAMILY_MOD);
    // Same checks as KaBack for the MO families. MO reports travel in the same 10-byte wrapper, so
    // the KA header constants are reused for size and offset.
    auto back = [](MoFamily family, const SimBytes& bytes) {
        EXPECT_EQ(static_cast<size_t>(KA_HID_REPORT_SIZE), bytes.size());
        EXPECT_EQ("02 08", HexBytes(SimBytes(bytes.begin(), bytes.begin() + 2)));
        const std::uint8_t* report = bytes.data() + KA_HID_HEADER_SIZE;
        EXPECT_TRUE(MoReportValid(report, MO_REPORT_SIZE)) << HexBytes(bytes);
        MoReport r;
        EXPECT_TRUE(DecodeMoReport(report, MO_REPORT_SIZE, family, r));
        return r;
    };
    const struct
    {
        const char* name;
        MoFamily family;
        SimBytes bytes;
        MoReport expected; // head, command, x, y, value
    } cases[] = {
        {"MO pen down", MO_FAMILY_MO, mo.Encode(One(Touching({4000, 17}))), {MO_HEAD_T, MO_CMD_PRESS, 4000, 17, 0}},
        {"MO pen up", MO_FAMILY_MO, mo.Encode(One(Lifted({5, 4095}))), {MO_HEAD_T, MO_CMD_RELEASE, 5, 4095, 0}},
        {"MO nothing on the board", MO_FAMILY_MO, mo.Encode(SimFrame()), {MO_HEAD_T, MO_CMD_RELEASE, 0, 0, 0}},
        {"MO pen value", MO_FAMILY_MO, mo.PenValue(200), {MO_HEAD_T, MO_CMD_VALUE, 0, 200 & 0x3F, 200}},
        {"MO hot key", MO_FAMILY_MO, mo.HotKey(0xA2), {MO_HEAD_T, 0xA2, 0, 0, 0}},
        {"MOD second pen", MO_FAMILY_MOD, mod.SecondPen(Touching({10, 20})), {MO_HEAD_S, MO_CMD_PRESS, 10, 20, 0}},
        {"MOD button", MO_FAMILY_MOD, mod.ButtonDown({300, 400}), {MO_HEAD_T, MOD_CMD_BUTTON, 300, 400, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MoReport r = back(c.family, c.bytes);
        EXPECT_EQ(c.expected.head, r.head);
        EXPECT_EQ(c.expected.command, r.command);
        // A value report's coordinate bytes are left unchecked, so only head, command and value
        // must match.
        if (c.expected.command != MO_CMD_VALUE) {
            EXPECT_EQ(c.expected.x, r.x);
            EXPECT_EQ(c.expected.y, r.y);
        }
        EXPECT_EQ(c.expected.value, r.value);
    }
    // With the second flag set, MOD carries 300, a value above one byte, and marks it with
    // MO_HEAD_S, the same head that SecondPen uses. The tool test refuses MO --value 256 as too
    // large for that board.
    EXPECT_EQ(300, back(MO_FAMILY_MOD, mod.PenValue(300, true)).value);
    EXPECT_EQ(MO_HEAD_S, back(MO_FAMILY_MOD, mod.PenValue(300, true)).head);

    // MOD accepts the KA connect command as its own, but not its dual-mode command.
    EXPECT_TRUE(mod.IsConnectCommand(CKaReportEncoder::ConnectCommand()));
    EXPECT_FALSE(mod.IsConnectCommand(CMoReportEncoder::DualModeCommand(true)));
    // The mode byte (de on, df off) appears right after the header and again as the last of the 10
    // bytes.
    EXPECT_EQ("02 08 de 00 00 00 00 00 00 de", HexBytes(CMoReportEncoder::DualModeCommand(true)));
    EXPECT_EQ("02 08 df 00 00 00 00 00 00 df", HexBytes(CMoReportEncoder::DualModeCommand(false)));
}

TEST(BoardSimPen, FamiliesByName)
{
    const struct
    {
        const char* name;
        int input;
        int output;
    } cases[] = {{"KA", 10, 10}, {"KAPD", 10, 10}, {"NE", 8, 8}, {"MO", 10, 10}, {"MOD", 10, 10}};
    for (const auto& c : cases) {
        // Create looks the family up by name. Here NE is 8 bytes each way and the others are 10,
        // which is the 8-byte report plus the 02 08 header.
        const std::unique_ptr<CReportEncoder> encoder = CReportEncoder::Create(c.name);
        ASSERT_NE(nullptr, encoder) << c.name;
        EXPECT_EQ(std::string(c.name), encoder->Name());
        EXPECT_EQ(c.input, encoder->InputReportSize()) << c.name;
        EXPECT_EQ(c.output, encoder->OutputReportSize()) << c.name;
        EXPECT_EQ(1, encoder->MaxContacts()) << c.name;
        // Input reports are checked against the actual encoding, not just against the declared
        // size.
        EXPECT_EQ(static_cast<size_t>(c.input), encoder->Encode(One(Touching({100, 100}))).size()) << c.name;
    }
}

} // namespace
