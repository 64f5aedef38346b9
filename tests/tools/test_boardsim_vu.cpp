// The simulated VU frame: frames as the family's 18-byte input reports that
// the driver's arithmetic turns back into exactly the frame's points, the
// press value from the size, and the frame's answers in the geometry
// negotiation, byte for byte; on HID and on a serial line.
#include "protocol/VuCodec.h"
#include "tools/sim/BoardSim.h"
#include "tools/sim/VuReportEncoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(VuReportEncoder, FramesBecomeTheirOwnDevicePoints)
{
    // By name, VU is the HID link: 18-byte reports, made of the 02 10 header and a 16-byte frame.
    const std::unique_ptr<CReportEncoder> encoder = CReportEncoder::Create("VU");
    ASSERT_NE(encoder, nullptr);
    EXPECT_STREQ("VU", encoder->Name());
    EXPECT_EQ(18, encoder->InputReportSize());
    const struct
    {
        const char* name;
        SimFrame frame;
        int code, x, y, pressValue;
    } cases[] = {
        {"a finger", {{Touching({25983, 13055}, 0)}}, VU_CODE_FINGER, 25983, 13055, 1},
        {"size 8 gives 9", {{Touching({4000, 3000}, 8)}}, VU_CODE_FINGER, 4000, 3000, 9},
        {"size 31", {{Touching({4000, 3000}, 31)}}, VU_CODE_FINGER, 4000, 3000, 31},
        {"on sensor 0", {{Touching({200, 0}, 6)}}, VU_CODE_FINGER, 200, 0, 1},
        {"lifted", {{Lifted({1024, 2048})}}, VU_CODE_RELEASE, 1024, 2048, 1},
        {"a raw code",
         {{[] {
             // An immediately invoked lambda lets the raw status be set inside the table's
             // initialiser.
             SimContact c = Touching({5000, 6000});
             c.rawStatus = 0xB2;
             return c;
         }()}},
         0xB2,
         5000,
         6000,
         1},
    };
    for (const auto& c : cases) {
        const SimBytes bytes = encoder->Encode(c.frame);
        ASSERT_EQ(18u, bytes.size()) << c.name;
        EXPECT_EQ(0x02, bytes[0]) << c.name;
        EXPECT_EQ(0x10, bytes[1]) << c.name;
        // The checksum and the decoder both cover the 16 bytes after the header.
        ASSERT_TRUE(VuChecksumValid(bytes.data() + 2, 16)) << c.name;
        VuReport report;
        ASSERT_TRUE(DecodeVuReport(bytes.data() + 2, 16, report));
        EXPECT_EQ(c.code, report.code) << c.name;
        const VuPoint p = VuDevicePoint(report);
        EXPECT_EQ(c.x, p.x) << c.name;
        EXPECT_EQ(c.y, p.y) << c.name;
        EXPECT_EQ(c.pressValue, p.pressValue) << c.name;
    }
    const SimBytes empty = encoder->Encode(SimFrame{});
    // An empty frame still yields a report, with the release code at VU_CODE_OFFSET after the
    // header.
    EXPECT_EQ(VU_CODE_RELEASE, empty[2 + VU_CODE_OFFSET]);
}

SimBytes Hid(std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5, std::uint8_t checksum)
{
    // An expected 18-byte answer: the header, AA 55, four payload bytes, zeros, and the checksum
    // in the last byte.
    SimBytes b = {0x02, 0x10, 0xAA, 0x55, b2, b3, b4, b5, 0, 0, 0, 0, 0, 0, 0, 0, 0, checksum};
    return b;
}

TEST(VuReportEncoder, AnswersTheNegotiation)
{
    // The 12 given here comes back as the third payload byte of the first detection answer.
    const CVuReportEncoder frame(12);
    EXPECT_TRUE(frame.IsConnectCommand(CVuReportEncoder::Written(VU_CMD_CONNECT)));
    EXPECT_FALSE(frame.IsConnectCommand(CVuReportEncoder::Written(VU_CMD_STOP)));
    // AA ^ 55 = FF: the checksum is FF ^ the rest.
    EXPECT_EQ(std::vector<SimBytes>{Hid(0xF8, 0x35, 0, 0, 0xFF ^ 0xF8 ^ 0x35)},
              frame.Answers(CVuReportEncoder::Written(VU_CMD_CONNECT)));
    // Detection draws two answers, in this order.
    EXPECT_EQ((std::vector<SimBytes>{Hid(0xD0, 0x5B, 12, 0, 0xFF ^ 0xD0 ^ 0x5B ^ 12),
                                     Hid(0xD0, 0x57, 0, 0, 0xFF ^ 0xD0 ^ 0x57)}),
              frame.Answers(CVuReportEncoder::Written(VU_CMD_DETECTION)));
    EXPECT_EQ(std::vector<SimBytes>{Hid(0xF8, 0x3B, 0, 0, 0xFF ^ 0xF8 ^ 0x3B)},
              frame.Answers(CVuReportEncoder::WrittenGeometry(7, 5)));
    // Stop and gesture-off are accepted with no answer.
    EXPECT_TRUE(frame.Answers(CVuReportEncoder::Written(VU_CMD_STOP)).empty());
    EXPECT_TRUE(frame.Answers(CVuReportEncoder::Written(VU_CMD_GESTURE_OFF)).empty());
    SimBytes bad = CVuReportEncoder::Written(VU_CMD_CONNECT);
    // Flipping one bit of the checksum byte makes the frame get no answer.
    bad[17] ^= 1;
    EXPECT_TRUE(frame.Answers(bad).empty());
    // A 16-byte write is no HID frame, so it gets no answer.
    EXPECT_TRUE(frame.Answers(SimBytes(16, 0)).empty());
}

// Behind a serial bridge: the same frames without the HID header, both ways.
TEST(VuReportEncoder, OnASerialLineTheFramesTravelWithoutTheHeader)
{
    // The serial link drops the two header bytes, so both directions use 16 bytes.
    const CVuReportEncoder hid(12), serial(12, CVuReportEncoder::Link::SERIAL);
    EXPECT_EQ(16, serial.InputReportSize());
    EXPECT_EQ(16, serial.OutputReportSize());
    // Removes the two HID header bytes, turning an HID frame into its serial form.
    auto bare = [](const SimBytes& onHid) { return SimBytes(onHid.begin() + 2, onHid.end()); };
    const SimFrame touch{{Touching({4000, 3000}, 8)}};
    // Same frame bytes on both links, apart from the header.
    EXPECT_EQ(bare(hid.Encode(touch)), serial.Encode(touch));
    for (const SimBytes& written :
         {CVuReportEncoder::Written(VU_CMD_CONNECT), CVuReportEncoder::Written(VU_CMD_DETECTION),
          CVuReportEncoder::WrittenGeometry(7, 5)}) {
        std::vector<SimBytes> expected;
        for (const SimBytes& answer : hid.Answers(written))
            expected.push_back(bare(answer));
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(expected, serial.Answers(bare(written)));
        EXPECT_TRUE(serial.Answers(written).empty()) << "an 18-byte write is no frame on the line";
    }
    EXPECT_TRUE(serial.IsConnectCommand(bare(CVuReportEncoder::Written(VU_CMD_CONNECT))));
    EXPECT_FALSE(serial.IsConnectCommand(CVuReportEncoder::Written(VU_CMD_CONNECT)));
}

} // namespace
