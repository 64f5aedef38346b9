// The simulated VUQ board: frames and pen-tray picks as the family's input
// reports, byte for byte and as the driver's codec reads them back, the
// connect-command recogniser, and the HID interface that carries them.
#include "core/DeviceInfo.h"
#include "device/DeviceHid.h"
#include "device/HidDescriptor.h"
#include "protocol/VuqCodec.h"
#include "tools/sim/BoardSim.h"
#include "tools/sim/VuqReportEncoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// A VUQ input report spelled out: report id 5, then the listed (offset,
// byte) pairs, zero elsewhere.
SimBytes VuqBytes(const std::vector<std::pair<int, int>>& bytes)
{
    // Byte 0 is the report id; all other offsets are counted from the start of the 64 bytes.
    SimBytes report(64, 0);
    report[0] = 5;
    for (const auto& b : bytes)
        report[static_cast<size_t>(b.first)] = static_cast<std::uint8_t>(b.second);
    return report;
}

SimContact Pick(int code)
{
    // Only the raw status is set; the other fields keep SimContact's defaults.
    SimContact c;
    c.rawStatus = code;
    return c;
}

TEST(VuqReportEncoder, EncodesFramesAndPicksByteForByte)
{
    const std::unique_ptr<CReportEncoder> encoder = CReportEncoder::Create("VUQ");
    ASSERT_NE(encoder, nullptr);
    EXPECT_STREQ("VUQ", encoder->Name());
    EXPECT_EQ(64, encoder->InputReportSize());
    EXPECT_EQ(64, encoder->OutputReportSize());
    EXPECT_EQ(2, encoder->MaxContacts());
    const struct
    {
        const char* name;
        SimFrame frame;
        SimBytes bytes;
    } cases[] = {
        {"nothing on the board", {}, VuqBytes({})},
        {"one contact",
         {{Touching({1000, 500}, 100, 60)}},
         VuqBytes({{1, 7}, {3, 0xE8}, {4, 0x03}, {5, 0xF4}, {6, 0x01}, {7, 100}, {9, 60}})},
        {"two contacts, the second lifted",
         {{Touching({0x1234, 21}), Lifted({2000, 21}, 400, 200)}},
         VuqBytes({{1, 7},
                   {3, 0x34},
                   {4, 0x12},
                   {5, 21},
                   {13, 0xD0},
                   {14, 0x07},
                   {15, 21},
                   {17, 0x90},
                   {18, 0x01},
                   {19, 200}})},
        {"a third contact is not sent",
         {{Touching({1, 2}), Touching({3, 4}), Touching({5, 6})}},
         VuqBytes({{1, 7}, {3, 1}, {5, 2}, {11, 7}, {13, 3}, {15, 4}})},
        {"a pick as a raw status", {{Pick(GREEN_PAN_COLOUR)}}, VuqBytes({{1, 12}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HexBytes(encoder->Encode(c.frame)), HexBytes(c.bytes));
    }
    for (int code : {BLACK_PAN_COLOUR, RED_PAN_COLOUR, GREEN_PAN_COLOUR, BLUE_PAN_COLOUR}) {
        // A tray report has the same layout as a pick in a frame, and the driver's codec reads the
        // code back.
        const SimBytes report = CVuqReportEncoder::PenTrayReport(code);
        EXPECT_EQ(HexBytes(report), HexBytes(VuqBytes({{1, code}}))) << code;
        ZiwReport decoded;
        ASSERT_TRUE(DecodeVuqReport(report.data(), report.size(), decoded));
        EXPECT_TRUE(VuqIsInputReport(decoded));
        EXPECT_EQ(code, VuqPenTrayCode(decoded));
    }
}

// The driver's codec reads back what the board sends.
TEST(VuqReportEncoder, DriverDecodesTheFramesContacts)
{
    CVuqReportEncoder encoder;
    const SimFrame frame{{Touching({300, 400}, 10, 20), Touching({500, 600}, 30, 40)}};
    const SimBytes bytes = encoder.Encode(frame);
    ZiwReport report;
    ASSERT_TRUE(DecodeVuqReport(bytes.data(), bytes.size(), report));
    EXPECT_TRUE(VuqIsInputReport(report));
    // A code of 0 means no pick in this report.
    EXPECT_EQ(0, VuqPenTrayCode(report));
    EXPECT_TRUE((report.contact[0] == ZiwContact{7, 300, 400, 10, 20}));
    EXPECT_TRUE((report.contact[1] == ZiwContact{7, 500, 600, 30, 40}));
}

TEST(VuqReportEncoder, RecognisesOnlyTheFamilysConnectCommand)
{
    const SimBytes command = CVuqReportEncoder::ConnectCommand();
    EXPECT_EQ("06 01 01 1f", HexBytes(SimBytes(command.begin(), command.begin() + 4)));
    // Copies the command with one byte changed, to show that each checked position matters.
    auto changed = [&](size_t at, int value) {
        SimBytes b = command;
        b[at] = static_cast<std::uint8_t>(value);
        return b;
    };
    const struct
    {
        const char* name;
        SimBytes report;
        bool connect;
    } cases[] = {
        {"the command", command, true},
        {"the ZIW command", changed(0, 2), false},
        {"byte 3 clear", changed(3, 0), false},
        {"last byte set", changed(63, 1), false},
        {"63 bytes", SimBytes(command.begin(), command.end() - 1), false},
    };
    CVuqReportEncoder encoder;
    for (const auto& c : cases)
        EXPECT_EQ(c.connect, encoder.IsConnectCommand(c.report)) << c.name;
}

// The driver serves the interface when it declares an output report.
TEST(VuqReportEncoder, DescriptorDeclaresOneInputAndOneOutputReport)
{
    const SimBytes d = CVuqReportEncoder::HidReportDescriptor();
    const HidDescriptorSummary s = WalkHidDescriptor(d.data(), d.size());
    EXPECT_FALSE(s.malformed);
    EXPECT_EQ(1, s.inputs);
    EXPECT_EQ(1, s.outputs);
    EXPECT_EQ(0, s.features);
    // SelectHidInterface is expected to pick the only summary, index 0, for DRIVER_VUQG.
    EXPECT_EQ(0, SelectHidInterface(DRIVER_VUQG, {s}));
    // The driver's command goes out under the output report id that the descriptor declares.
    EXPECT_EQ(CVuqReportEncoder::ConnectCommand()[0], CVuqReportEncoder::OUTPUT_REPORT_ID);
}

} // namespace
