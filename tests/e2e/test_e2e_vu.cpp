// A VU touch frame end to end (tests/e2e/DriverHarness.h): added by a row of
// the settings file and plugged into the mock bus as a HID frame, it is
// told its geometry while the do-not-touch dialog shows, the dialog closes,
// the frame is announced, a touch moves, presses and releases the pointer
// at the converted positions, and after a silence the frame's reports
// bring a new negotiation (and the dialog) before it is announced again.
#include "core/DeviceInfo.h"
#include "protocol/VuCodec.h"
#include "tests/e2e/DriverHarness.h"
#include "tests/support/Wait.h"
#include "tools/sim/VuReportEncoder.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace {

// The device range that the nominal calibration spans (4 % to 96 % of the
// screen): 32 sensors.
constexpr double RANGE = 32 * 256;

MockBoardModel VuModel()
{
    MockBoardModel m;
    m.family = "VU";
    m.pid = "1250";
    m.descriptors[0] = MockDescriptorText(CVuReportEncoder::HidReportDescriptor());
    m.descriptors[1] = MOCK_INPUT_ONLY_DESCRIPTOR;
    m.servedInterface = 0;
    return m;
}

SimFrame Finger(SimPoint p, bool down = true)
{
    SimFrame f;
    f.contacts.push_back(down ? Touching(p) : Lifted(p));
    return f;
}

// A VU frame on the mock bus as `model` attaches it, added by the settings
// row `row`; the frame's side of the negotiation and its touches travel on
// its link (HID reports, or 16-byte frames on a serial line).
class VuFrameEndToEnd : public DriverEndToEnd
{
protected:
    VuFrameEndToEnd(const MockBoardModel& model, CVuReportEncoder::Link link, std::string row)
        : DriverEndToEnd(model, "SkribWorkVU"), m_frame(12, link), m_strRow(std::move(row))
    {}

    void SetUp() override
    {
        DriverEndToEnd::SetUp();
        CalibrateNominally(RANGE);
        AddDeviceRow(m_strRow);
    }

    bool OnHid() const { return m_frame.OutputReportSize() == VU_HID_REPORT_SIZE; }
    // Whether the do-not-touch dialog shows (asked on HID only).
    virtual bool DialogShown() { return false; }

    // Plays the frame's side of a negotiation: every report the driver
    // writes is answered as the simulated frame answers it, until the
    // geometry went out. On HID the do-not-touch dialog must be up by the
    // time the driver sends the stop command, which comes before the
    // geometry; a serial line gets no stop command. True when the geometry
    // came.
    bool Negotiate(SimBytes& geometry)
    {
        const size_t size = static_cast<size_t>(m_frame.OutputReportSize());
        const size_t code = size - VU_REPORT_SIZE + VU_CODE_OFFSET; // behind the link's header
        bool stopSeen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const SimBytes written = NextOutputReport(size, 1000);
            if (written.size() != size)
                continue;
            if (!OnHid()) {
                EXPECT_NE(VU_CMD_STOP, written[code]) << "no stop command on a serial line";
            } else if (written == CVuReportEncoder::Written(VU_CMD_STOP)) {
                stopSeen = true;
                EXPECT_TRUE(WaitUntil([&] { return DialogShown(); }, 5000)) << "no dialog during the negotiation";
            }
            for (const SimBytes& answer : m_frame.Answers(written))
                EXPECT_TRUE(m_bus.Send(answer));
            if (written[code] == VU_CMD_GEOMETRY) {
                EXPECT_TRUE(stopSeen || !OnHid()) << "a HID frame gets the stop command first";
                geometry = written;
                return true;
            }
        }
        return false;
    }

    void Board(const SimFrame& frame) { ASSERT_TRUE(m_bus.Send(m_frame.Encode(frame))); }

    const CVuReportEncoder m_frame;
    const std::string m_strRow;
};

class VuEndToEnd : public VuFrameEndToEnd
{
protected:
    VuEndToEnd()
        : VuFrameEndToEnd(VuModel(), CVuReportEncoder::Link::HID,
                          "<Device VID=\"0x1477\" PID=\"0x1250\" TRANSPORT=\"HID\" DRIVER=\"" +
                              std::to_string(DRIVER_VUG) + "\" />")
    {}

    void SetUp() override
    {
        VuFrameEndToEnd::SetUp();
        m_display = OpenDisplay(m_xvfb.Display());
        ASSERT_NE(nullptr, m_display);
    }
    void TearDown() override
    {
        if (m_display)
            CloseDisplay(m_display);
        VuFrameEndToEnd::TearDown();
    }

    bool DialogShown() override
    {
        XWindowInfo info;
        return FindViewableWindowOfProcess(m_display, m_driver.Pid(), info);
    }

    Display* m_display = nullptr;
};

TEST_F(VuEndToEnd, NegotiationWithTheDialogATouchAndANewNegotiationAfterASilence)
{
    PlugAndStart();
    // Gestures off as shipped: the end frame first, then the negotiation.
    ExpectOutputReport(CVuReportEncoder::Written(VU_CMD_GESTURE_OFF));
    SimBytes geometry;
    ASSERT_TRUE(Negotiate(geometry)) << Log();
    EXPECT_EQ(CVuReportEncoder::WrittenGeometry(0x07, 0x05), geometry);
    ExpectDatagrams({"#TQ@Connect@StyleVUG", "#TQ@IsStart", "#TQ@DouPenEnabled"});
    EXPECT_TRUE(WaitUntil([&] { return !DialogShown(); }, 5000)) << "the dialog stayed";

    const SimPoint a = {3000, 2500}, b = {3600, 2900};
    Board(Finger(a));
    Board(Finger(b));
    Board(Finger(b, false));
    EXPECT_EQ((std::vector<Seen>{Motion(Screen(a.x, a.y), false), Press(Screen(a.x, a.y)),
                                 Motion(Screen(b.x, b.y), true), Release(Screen(b.x, b.y))}),
              Pointer(4))
        << Log();

    // A silence: the frame is announced lost; its answer to the next connect
    // request brings it back through a new negotiation.
    EXPECT_EQ("#TQ@DisConnect@StyleVUG", NextDatagram()) << Log();
    ASSERT_TRUE(Negotiate(geometry)) << Log();
    EXPECT_EQ(CVuReportEncoder::WrittenGeometry(0x07, 0x05), geometry);
    EXPECT_EQ("#TQ@Connect@StyleVUG", NextDatagram()) << Log();
    EXPECT_TRUE(WaitUntil([&] { return !DialogShown(); }, 5000)) << "the dialog stayed";
}

// The same frame behind a USB-to-UART bridge: a row of transport COM, the
// bridge's tty node on the mock bus (the serial fallback), 16-byte frames
// both ways without the HID header, and no stop command.
MockBoardModel BridgeModel()
{
    MockBoardModel m;
    m.family = "VU";
    m.vid = "10c4";
    m.pid = "ea60";
    m.serialBridge = true;
    return m;
}

class VuBridgeEndToEnd : public VuFrameEndToEnd
{
protected:
    VuBridgeEndToEnd()
        : VuFrameEndToEnd(BridgeModel(), CVuReportEncoder::Link::SERIAL,
                          "<Device VID=\"0x10c4\" PID=\"0xea60\" TRANSPORT=\"COM\" DRIVER=\"" +
                              std::to_string(DRIVER_VUG) + "\" BAUD=\"115200\" />")
    {}
};

TEST_F(VuBridgeEndToEnd, ServedThroughTheBridgesSerialNode)
{
    PlugAndStart();
    const VuFrame gestureOff = VuCommandFrame(VU_CMD_GESTURE_OFF);
    ExpectOutputReport(SimBytes(gestureOff.begin(), gestureOff.end()));
    SimBytes geometry;
    ASSERT_TRUE(Negotiate(geometry)) << Log();
    const VuFrame expected = VuGeometryFrame(0x07, 0x05);
    EXPECT_EQ(SimBytes(expected.begin(), expected.end()), geometry);
    ExpectDatagrams({"#TQ@Connect@StyleVUG", "#TQ@IsStart", "#TQ@DouPenEnabled"});

    const SimPoint a = {5000, 4000}, b = {5400, 4300};
    Board(Finger(a));
    Board(Finger(b));
    Board(Finger(b, false));
    EXPECT_EQ((std::vector<Seen>{Motion(Screen(a.x, a.y), false), Press(Screen(a.x, a.y)),
                                 Motion(Screen(b.x, b.y), true), Release(Screen(b.x, b.y))}),
              Pointer(4))
        << Log();
}

} // namespace
