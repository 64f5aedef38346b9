// The board families beside the shipped one, end to end as processes
// (tests/e2e/DriverHarness.h): each board is added to the device table by a
// row of the settings file, plugged into the mock bus, identified (by the
// connect handshake where its row carries a detect value), announced to the
// whiteboard application with its family's style, and a stroke moves and
// presses the pointer at the converted positions; then one thing of the
// family's own reaches the whiteboard application.
#include "core/DeviceInfo.h"
#include "protocol/KaCodec.h"
#include "protocol/MoCodec.h"
#include "protocol/NeCodec.h"
#include "tests/e2e/DriverHarness.h"
#include "tools/peer/PeerSockets.h"
#include "tools/sim/KaReportEncoder.h"
#include "tools/sim/MoReportEncoder.h"
#include "tools/sim/NeReportEncoder.h"
#include "tools/sim/VuqReportEncoder.h"

#include <sys/socket.h>

namespace {

// A board of another family at 1477:`pid`, its reports on its first
// interface (where the driver serves every family but the shipped one).
MockBoardModel Model(const char* family, const char* pid, const SimBytes& descriptor)
{
    MockBoardModel m;
    m.family = family;
    m.pid = pid;
    m.descriptors[0] = MockDescriptorText(descriptor);
    m.descriptors[1] = MOCK_INPUT_ONLY_DESCRIPTOR;
    m.servedInterface = 0;
    return m;
}

class FamilyEndToEnd : public DriverEndToEnd
{
protected:
    // `driver`: the DRIVER value of the board's row; `range`: the device
    // range that a nominal calibration spans (4 % to 96 % of the screen).
    FamilyEndToEnd(const MockBoardModel& model, const char* section, int driver, double range)
        : DriverEndToEnd(model, section), m_driver(driver), m_range(range)
    {}

    void SetUp() override
    {
        DriverEndToEnd::SetUp();
        CalibrateNominally(m_range);
        AddDeviceRow("<Device VID=\"0x1477\" PID=\"0x" + m_bus.Model().pid + "\" TRANSPORT=\"HID\" DRIVER=\"" +
                     std::to_string(m_driver) + "\" />");
    }

    // One report of the board, as it travels.
    void Board(const SimBytes& report) { ASSERT_TRUE(m_bus.Send(report)); }

    // Datagrams until one equals `last` (all of them, `last` included; the
    // ones before it when it does not come).
    Strings DatagramsUntil(const std::string& last)
    {
        Strings got;
        for (std::string d = NextDatagram(); !d.empty(); d = NextDatagram()) {
            got.push_back(d);
            if (d == last)
                break;
        }
        return got;
    }

    int m_driver;
    double m_range;
};

} // namespace

namespace {

SimFrame Pen(SimPoint p, bool down = true)
{
    SimFrame f;
    f.contacts.push_back(down ? Touching(p) : Lifted(p));
    return f;
}

class KapdEndToEnd : public FamilyEndToEnd
{
protected:
    KapdEndToEnd()
        : FamilyEndToEnd(Model("KAPD", "1231", CKaReportEncoder::HidReportDescriptor()), "SkribWorkKAPD",
                         DRIVER_DETECT_KAPD, 16384)
    {}

    CKaReportEncoder m_encoder{KA_FAMILY_KAPD};
};

// A board whose row carries the detect value 23 answers the handshake as a
// KAPD board of the first kind: served by the KAPD thread, announced
// (this kind has no style of its own), its first pen drives the pointer, its
// front button sends its code and clicks, and in two-user mode its second
// pen goes over the dual-user link.
TEST_F(KapdEndToEnd, HandshakeStrokeFrontButtonAndTheSecondPen)
{
    PlugAndStart();
    ExpectOutputReport(CKaReportEncoder::ConnectCommand());
    Board(CKaReportEncoder::HandshakeReply(0xE5, 0x55)); // family 0, hand code of KAPD1
    ExpectDatagrams({"#TQ@Connect", "#TQ@IsStart", "#TQ@DouPenEnabled"});

    const SimPoint stroke[3] = {{4000, 5000}, {6000, 5200}, {8000, 5400}};
    for (const SimPoint& p : stroke)
        Board(m_encoder.Encode(Pen(p)));
    Board(m_encoder.Encode(Pen(stroke[2], false)));
    EXPECT_EQ((std::vector<Seen>{Motion(Screen(4000, 5000), false), Press(Screen(4000, 5000)),
                                 Motion(Screen(6000, 5200), true), Motion(Screen(8000, 5400), true),
                                 Release(Screen(8000, 5400))}),
              Pointer(5))
        << Log();

    // The front button: its code (the standard one as shipped) and, with no
    // whiteboard application running, a left click where the pointer is.
    Board(m_encoder.PenButton(true, {10000, 9000}));
    Board(m_encoder.Encode(Pen({10000, 9000}, false)));
    EXPECT_EQ("elfc", NextDatagram()) << Log();
    const wxPoint at = Screen(8000, 5400);
    EXPECT_EQ((std::vector<Seen>{Press(at), Release(at)}), Pointer(2)) << Log();

    // Two users: the second pen's stroke goes over the link as records.
    std::string error;
    int port = 0;
    Fd listener{BindLoopback(SOCK_STREAM, 0, port, error)};
    ASSERT_GE(listener.fd, 0) << error;
    Send("#TQ@StartDual@" + std::to_string(port));
    Fd dual{AcceptDual(listener.fd)};
    ASSERT_GE(dual.fd, 0) << Log();
    Board(m_encoder.SecondPen(Touching({12000, 3000})));
    Board(m_encoder.SecondPen(Touching({13000, 3500})));
    Board(m_encoder.SecondPen(Lifted({13000, 3500})));
    const wxPoint s1 = Screen(12000, 3000), s2 = Screen(13000, 3500);
    ExpectRecords(dual.fd, {{1, s1}, {0, s1}, {1, s2}, {2, s2}});
}

class KaEndToEnd : public FamilyEndToEnd
{
protected:
    KaEndToEnd()
        : FamilyEndToEnd(Model("KA", "1230", CKaReportEncoder::HidReportDescriptor()), "SkribWorkKAPD",
                         DRIVER_DETECT_KA_MO, 4096)
    {}

    CKaReportEncoder m_encoder{KA_FAMILY_KA};
};

// A board whose row carries the detect value 21 and that answers as a KA
// board with its own hot keys: a stroke (after the release the pointer
// follows the pen without a button), then a hot key's command.
TEST_F(KaEndToEnd, HandshakeStrokeAndAHotKey)
{
    PlugAndStart();
    ExpectOutputReport(CKaReportEncoder::ConnectCommand());
    Board(CKaReportEncoder::HandshakeReply(0xE5, 0xED)); // family 0, a hand code with hot keys
    ExpectDatagrams({"#TQ@Connect@StyleKA", "#TQ@IsStart", "#TQ@DouPenEnabled"});

    Board(m_encoder.Encode(Pen({1000, 1200})));
    Board(m_encoder.Encode(Pen({1500, 1300})));
    Board(m_encoder.Encode(Pen({2000, 1400}, false)));
    EXPECT_EQ((std::vector<Seen>{Motion(Screen(1000, 1200), false), Press(Screen(1000, 1200)),
                                 Motion(Screen(1500, 1300), true), Release(Screen(1500, 1300)),
                                 Motion(Screen(2000, 1400), false)}),
              Pointer(5))
        << Log();

    Board(m_encoder.HotKey(0xFA));
    EXPECT_EQ("anew", NextDatagram()) << Log();
}

class NeEndToEnd : public FamilyEndToEnd
{
protected:
    NeEndToEnd()
        : FamilyEndToEnd(Model("NE", "1240", CNeReportEncoder::HidReportDescriptor()), "SkribWorkNE", DRIVER_NE, 16384)
    {}

    CNeReportEncoder m_encoder;
};

// An NE board (no connect command, no handshake): a touch, then the front
// button, which moves the pointer to the pen, sends its code and clicks.
// The family smooths with its own weight; a touch that stays on one point
// lands there exactly, and each of its reports moves the pointer there.
TEST_F(NeEndToEnd, TouchAndTheFrontButton)
{
    PlugAndStart();
    ExpectDatagrams({"#TQ@Connect@StyleNE", "#TQ@IsStart", "#TQ@DouPenEnabled"});

    for (int i = 0; i < 3; ++i)
        Board(m_encoder.Encode(Pen({6000, 6100})));
    Board(m_encoder.Encode(Pen({6000, 6100}, false)));
    const wxPoint p = Screen(6000, 6100);
    EXPECT_EQ((std::vector<Seen>{Motion(p, false), Press(p), Motion(p, true), Motion(p, true), Release(p)}), Pointer(5))
        << Log();

    Board(m_encoder.PenButton(true, {9000, 8800}));
    Board(m_encoder.Encode(Pen({9000, 8800}, false)));
    EXPECT_EQ("elfc", NextDatagram()) << Log();
    const wxPoint q = Screen(9000, 8800);
    EXPECT_EQ((std::vector<Seen>{Motion(q, false), Press(q), Release(q)}), Pointer(3)) << Log();
    EXPECT_EQ(SimBytes(), NextOutputReport(1, 300)) << "the driver writes nothing to this board";
}

class VuqEndToEnd : public FamilyEndToEnd
{
protected:
    VuqEndToEnd()
        : FamilyEndToEnd(Model("VUQ", "1224", CVuqReportEncoder::HidReportDescriptor()), "SkribWorkVUQ", DRIVER_VUQG,
                         32768)
    {}

    CVuqReportEncoder m_encoder;
};

// A VUQ board: its connect command, the announcement with its style, a
// stroke of one contact, and a pen taken from the tray: its code once per
// report that carries it, and nothing for the pointer.
TEST_F(VuqEndToEnd, StrokeAndThePenTray)
{
    PlugAndStart();
    ExpectOutputReport(CVuqReportEncoder::ConnectCommand());
    ExpectDatagrams({"#TQ@Connect@StyleVUQG", "#TQ@IsStart", "#TQ@DouPenEnabled"});

    const SimPoint stroke[3] = {{4000, 5000}, {9000, 7000}, {14000, 9000}};
    for (const SimPoint& p : stroke)
        Board(m_encoder.Encode(Pen(p)));
    Board(m_encoder.Encode(SimFrame()));
    EXPECT_EQ((std::vector<Seen>{Motion(Screen(4000, 5000), false), Press(Screen(4000, 5000)),
                                 Motion(Screen(9000, 7000), true), Motion(Screen(14000, 9000), true),
                                 Release(Screen(14000, 9000))}),
              Pointer(5))
        << Log();

    for (int i = 0; i < 2; ++i)
        Board(CVuqReportEncoder::PenTrayReport(GREEN_PAN_COLOUR));
    ExpectDatagrams({"gpen", "gpen"});
    ExpectNoDatagram(300);
}

class MoEndToEnd : public FamilyEndToEnd
{
protected:
    MoEndToEnd()
        : FamilyEndToEnd(Model("MO", "1250", CMoReportEncoder::HidReportDescriptor()), "SkribWorkMO",
                         DRIVER_DETECT_KA_MO, MO_COORD_MAX + 1)
    {}

    CMoReportEncoder m_encoder{MO_FAMILY_MO};
};

// A board whose row carries the detect value 21 and that answers as an MO
// board with its own hot keys, gestures on: announced with the gesture
// style from the start, after a silence and after its return; a stroke; a
// hot key's command; the pen value's tool at and around the thresholds
// (the eraser starts the whiteboard application); while a settings client
// watches, the values go to it and choose no tool.
TEST_F(MoEndToEnd, StyleStrokeHotKeyAndPenValues)
{
    Configure([](CConfigXML& c) {
        c.writeInt("SkribWorkMO", "DriverSet", "GESTURE_T", 1);
        c.writeInt("SkribWorkMO", "DriverSet", "VALUE1_T", 20);
        c.writeInt("SkribWorkMO", "DriverSet", "VALUE2_T", 60);
    });
    const std::string marker = m_folder.Path() + "/board-app-launched";
    const std::string app = m_folder.Path() + "/board-app.sh";
    WriteFile(app, "#!/bin/sh\necho launched >> '" + marker + "'\n", 0755);
    PlugAndStart({"--board-app", app});
    ExpectOutputReport(CKaReportEncoder::ConnectCommand());
    Board(CKaReportEncoder::HandshakeReply(0xC8, 0xED)); // the MO family, a hand code with hot keys
    ExpectDatagrams({"#TQ@Connect@StyleMOG", "#TQ@IsStart", "#TQ@DouPenEnabled"});

    // x comes from bytes 5 and 6, y from bytes 3 and 4.
    const SimPoint stroke[3] = {{500, 3000}, {1500, 2800}, {2500, 2600}};
    for (const SimPoint& p : stroke)
        Board(m_encoder.Encode(Pen(p)));
    Board(m_encoder.Encode(Pen(stroke[2], false)));
    EXPECT_EQ(
        (std::vector<Seen>{Motion(Screen(500, 3000), false), Press(Screen(500, 3000)), Motion(Screen(1500, 2800), true),
                           Motion(Screen(2500, 2600), true), Release(Screen(2500, 2600))}),
        Pointer(5))
        << Log();

    Board(m_encoder.HotKey(0xAA));
    EXPECT_EQ("save", NextDatagram()) << Log();

    const struct
    {
        int value;
        const char* code;
    } values[] = {{61, "pend"}, {60, "moue"}, {21, "moue"}, {20, "earh"}};
    for (const auto& v : values) {
        Board(m_encoder.PenValue(v.value));
        EXPECT_EQ(v.code, NextDatagram()) << v.value << "\n" << Log();
    }
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(marker) == "launched\n"; }, 10000)) << Log();

    CSettingsClient client(m_folder.Path(), "values");
    ASSERT_TRUE(client.Start({"--count", "2", "values"}));
    ASSERT_TRUE(client.WaitOutput("started DriversSet/data")) << client.Output() << Log();
    Board(m_encoder.PenValue(7));
    Board(m_encoder.PenValue(255));
    EXPECT_EQ(0, client.Wait()) << client.Output();
    EXPECT_NE(std::string::npos, client.Output().find("\n7\n255\n")) << client.Output();
    ExpectNoDatagram(300);

    // The chosen style, not the device's, in every announcement.
    EXPECT_EQ("#TQ@DisConnect@StyleMOG", NextDatagram()) << Log();
    Board(m_encoder.Encode(Pen(stroke[0], false))); // any report brings the board back
    ExpectDatagrams({"#TQ@Connect@StyleMOG", "#TQ@IsStart"});
    Send("#TQ@Start");
    ExpectDatagrams({"#TQ@Connect@StyleMOG", "#TQ@DouPenEnabled"});
}

class ModEndToEnd : public FamilyEndToEnd
{
protected:
    ModEndToEnd()
        : FamilyEndToEnd(Model("MOD", "1251", CMoReportEncoder::HidReportDescriptor()), "SkribWorkMOD",
                         DRIVER_DETECT_KAD_MOD, MO_COORD_MAX + 1)
    {}

    // The next output report that is not the connect command, which the
    // read loop repeats whenever the board is quiet for a while.
    SimBytes NextCommand()
    {
        for (;;) {
            const SimBytes r = NextOutputReport(KA_HID_REPORT_SIZE);
            if (r != CKaReportEncoder::ConnectCommand())
                return r;
        }
    }

    // A touch that stays on `p` (the pen's two-stage smoothing leaves such a
    // point where it is): two reports there, then the pen lifted there.
    void Touch(SimPoint p, bool secondPen = false)
    {
        for (int i = 0; i < 2; ++i)
            Board(secondPen ? m_encoder.SecondPen(Touching(p)) : m_encoder.Encode(Pen(p)));
        Board(secondPen ? m_encoder.SecondPen(Lifted(p)) : m_encoder.Encode(Pen(p, false)));
    }

    CMoReportEncoder m_encoder{MO_FAMILY_MOD};
};

// A board whose row carries the detect value 22 and that answers as a MOD
// board: both pens drive the pointer, the pen held with its button stays
// pressed until the release time-out, the second pen's two-byte value goes
// to a settings client; in two-user mode (the board switched into it and
// out of it) the second pen is the second user while the first keeps the
// pointer, and after it both pens drive the pointer again.
TEST_F(ModEndToEnd, BothPensTheButtonValuesAndTwoUsers)
{
    PlugAndStart();
    ExpectOutputReport(CKaReportEncoder::ConnectCommand());
    Board(CKaReportEncoder::HandshakeReply(0xC8, 0xED));
    ExpectDatagrams({"#TQ@Connect@StyleMOD", "#TQ@IsStart", "#TQ@DouPenEnabled"});

    // After each release the pointer goes to the lifted pen's point.
    auto touched = [&](SimPoint d) {
        const wxPoint p = Screen(d.x, d.y);
        return std::vector<Seen>{Motion(p, false), Press(p), Motion(p, true), Release(p), Motion(p, false)};
    };
    Touch({1000, 1100});
    EXPECT_EQ(touched({1000, 1100}), Pointer(5)) << Log();
    Touch({3000, 900}, true);
    EXPECT_EQ(touched({3000, 900}), Pointer(5)) << Log();

    // Held with its button: pressed while the reports come, released by the
    // time-out after them (not by the lift), then moved to the pen as after
    // a lift.
    Board(m_encoder.ButtonDown({2000, 2000}));
    Board(m_encoder.ButtonDown({2000, 2000}));
    Board(m_encoder.Encode(Pen({2000, 2000}, false)));
    EXPECT_EQ(touched({2000, 2000}), Pointer(5)) << Log();

    CSettingsClient client(m_folder.Path(), "values");
    ASSERT_TRUE(client.Start({"--count", "1", "values"}));
    ASSERT_TRUE(client.WaitOutput("started DriversSet/data")) << client.Output() << Log();
    Board(m_encoder.PenValue(300, true));
    EXPECT_EQ(0, client.Wait()) << client.Output();
    EXPECT_NE(std::string::npos, client.Output().find("\n300\n")) << client.Output();

    std::string error;
    int port = 0;
    Fd listener{BindLoopback(SOCK_STREAM, 0, port, error)};
    ASSERT_GE(listener.fd, 0) << error;
    Send("#TQ@StartDual@" + std::to_string(port));
    Fd dual{AcceptDual(listener.fd)};
    ASSERT_GE(dual.fd, 0) << Log();
    EXPECT_EQ(CMoReportEncoder::DualModeCommand(true), NextCommand()) << Log();
    Board(m_encoder.SecondPen(Touching({3500, 500})));
    Board(m_encoder.SecondPen(Touching({3600, 700})));
    Board(m_encoder.SecondPen(Lifted({3600, 700})));
    const wxPoint s1 = Screen(3500, 500), s2 = Screen(3600, 700);
    ExpectRecords(dual.fd, {{1, s1}, {0, s1}, {1, s2}, {2, s2}});
    // The first pen keeps the pointer; its lift, nearer to it than to the
    // second pen's last point, releases the pointer.
    Board(m_encoder.Encode(Pen({500, 3500})));
    Board(m_encoder.Encode(Pen({500, 3500}, false)));
    const wxPoint t = Screen(500, 3500);
    EXPECT_EQ((std::vector<Seen>{Motion(t, false), Press(t), Release(t)}), Pointer(3)) << Log();

    Send("#TQ@ShutDownDual");
    EXPECT_EQ(CMoReportEncoder::DualModeCommand(false), NextCommand()) << Log();
    Touch({3000, 3000}, true);
    EXPECT_EQ(touched({3000, 3000}), Pointer(5)) << Log();
}

} // namespace
