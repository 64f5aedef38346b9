// The VU family's touch frame from raw 16-byte frames: the geometry
// negotiation at Init and after a silence (the dialog opened and closed on
// every way out, its bounds, a stop or an unplug that ends it, the work
// thread's lock left free meanwhile), touch codes and the 0xB2 entry
// filter, the gesture choice and press values of a touch's first finger
// report, the automatic touch-size measurement, and the driver settings
// with their gesture frames.
#include "tests/support/TestSupport.h"
#include "tests/support/Wait.h"
#include "tests/work/PenDoubles.h"
#include "work/SkribWorkVU.h"

#include "config/ConfigXML.h"
#include "pointer/linux/Injection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;
using Reports = std::vector<PenReport>;
using CTestVU = CRecordingPen<CSkribWorkVU>;

PenReport Frame(const VuFrame& f)
{
    return PenReport(f.begin(), f.end());
}

// A touch report of code `code` covering sensors xa..xb and ya..yb, with
// weights.
PenReport Vu(int code, int xa, int wxa, int xb, int wxb, int ya = 1, int wya = 255, int yb = 2, int wyb = 0)
{
    PenReport r(VU_REPORT_SIZE);
    EncodeVuReport(VuReport{code, xa, wxa, xb, wxb, ya, wya, yb, wyb}, r.data());
    return r;
}

// A finger report whose press value is `pressValue` (the X span), at a
// point inside the screen.
PenReport Sized(int pressValue, int code = VU_CODE_FINGER)
{
    return Vu(code, 1, 60, 1 + pressValue, 60);
}

const PenReport RELEASE = Vu(VU_CODE_RELEASE, 0, 0, 0, 0);

// Sensors 2..3 with equal weights and 1..2 with all weight on 1: the device
// point (2 * 256 + 127, 1 * 256 + 255), which the 1:1 calibration keeps.
const PenReport TOUCH = Vu(0xB5, 2, 60, 3, 60);
const char* const MOVE_HERE = "move 639,511";

// What the frame answers to the driver's frames in the negotiation, as a
// frame of size code 12 does: the detection request to the connect
// request, its size code and its geometry request to the detection answer,
// "done" to the geometry. Each frame the driver writes is logged.
void AnswerAsAFrame(CQueuedBoard& board, CEventLog& log, bool answers = true)
{
    board.m_onWrite = [&board, &log, answers](const unsigned char* data, int len) {
        if (len != VU_REPORT_SIZE) {
            log.Add("write of " + std::to_string(len));
            return;
        }
        switch (data[VU_CODE_OFFSET]) {
        case VU_CMD_CONNECT:
            log.Add("connect");
            if (answers)
                board.Queue({Frame(VuBoardFrame(VU_NEG_STATUS, VU_NEG_DETECTION_REQUEST))});
            break;
        case VU_CMD_DETECTION:
            log.Add("detection");
            board.Queue({Frame(VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_SIZE_CODE, 12)),
                         Frame(VuBoardFrame(VU_NEG_GEOMETRY, VU_NEG_GEOMETRY_REQUEST, 0, 0))});
            break;
        case VU_CMD_GEOMETRY: {
            char text[40];
            snprintf(text, sizeof text, "geometry %02X %02X %02X", data[3], data[4], data[15]);
            log.Add(text);
            board.Queue({Frame(VuBoardFrame(VU_NEG_STATUS, VU_NEG_STATUS_DONE))});
            break;
        }
        case VU_CMD_STOP:
            log.Add("stop");
            break;
        case VU_CMD_GESTURE_ON:
            log.Add("gesture on");
            break;
        case VU_CMD_GESTURE_OFF:
            log.Add("gesture off");
            break;
        default:
            log.Add("write " + std::to_string(data[VU_CODE_OFFSET]));
            break;
        }
    };
}

// The negotiation with a frame that answers, between the dialog's events.
const Log NEGOTIATION = {"event 6",   "wait 1000",         "stop",      "wait 100", "connect",
                         "detection", "geometry 07 05 D5", "wait 2000", "event 7"};

class VuFamily : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        SetInjection(INJECT_NONE, 1440, 900);
        g_bSoftStart = false;
        g_bOnBoard = false;
    }
    void TearDown() override
    {
        m_work.reset();
        g_bSoftStart = false;
        g_bOnBoard = false;
    }
    // A new thread on a frame prepared by `board`; Init's result. The log
    // keeps what Init did.
    bool Start(const std::function<void(CQueuedBoard&)>& board)
    {
        m_work.reset();
        m_log.Clear();
        m_work.reset(new CTestVU(m_log, m_host));
        m_work->m_onNewBoard = board;
        return m_work->Start();
    }
    // A thread on a frame that answers, its start left out of the log.
    CTestVU& Make()
    {
        EXPECT_TRUE(Start([this](CQueuedBoard& b) { AnswerAsAFrame(b, m_log); }));
        m_log.Clear();
        return *m_work;
    }
    Log Play(const Reports& reports)
    {
        m_log.Clear();
        m_work->Play(reports);
        return m_log.Snapshot();
    }
    void DriverSet(int value1, int value2, int gesture)
    {
        CConfigXML c;
        ASSERT_TRUE(c.open(CONFIG_FILE));
        c.writeInt("SkribWorkVU", "DriverSet", "VALUE1_T", value1);
        c.writeInt("SkribWorkVU", "DriverSet", "VALUE2_T", value2);
        c.writeInt("SkribWorkVU", "DriverSet", "GESTURE_T", gesture);
        c.save();
        c.close();
    }
    size_t Count(const Log& log, const std::string& entry) const
    {
        return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
    }

    CWorkingFolder m_folder;
    CEventLog m_log;
    CPenHost m_host{m_log};
    std::unique_ptr<CTestVU> m_work;
};

TEST(VuFactory, TheGestureTypeGetsTheFamilysThread)
{
    std::unique_ptr<CSkribWorkBase> work(CSkribWorkBase::CreateWorkThread(DRIVER_VUG));
    ASSERT_NE(nullptr, dynamic_cast<CSkribWorkVU*>(work.get()));
    EXPECT_EQ("SkribWorkVU", work->Name());
    EXPECT_EQ(nullptr, CSkribWorkBase::CreateWorkThread(DRIVER_VU));
}

// Init: the gesture frame of the settings, then the negotiation while the
// dialog shows; the size code 12 frame gets its geometry byte for byte.
TEST_F(VuFamily, InitNegotiatesTheGeometryWhileTheDialogShows)
{
    ASSERT_TRUE(Start([this](CQueuedBoard& b) { AnswerAsAFrame(b, m_log); }));
    Log expected = {"gesture off"};
    expected.insert(expected.end(), NEGOTIATION.begin(), NEGOTIATION.end());
    EXPECT_EQ(expected, m_log.Snapshot());

    // A serial frame gets no stop command; gestures on: the start frame at
    // Init and again after the negotiation.
    DriverSet(0, 0, 1);
    ASSERT_TRUE(Start([this](CQueuedBoard& b) {
        b.m_info.devType = DEVICE_COM;
        AnswerAsAFrame(b, m_log);
    }));
    EXPECT_EQ((Log{"gesture on", "event 6", "wait 1000", "connect", "detection", "geometry 07 05 D5", "gesture on",
                   "wait 2000", "event 7"}),
              m_log.Snapshot());
}

// Every way out of the negotiation closes the dialog; the ways that are not
// the frame's "done" make Init fail.
TEST_F(VuFamily, TheNegotiationIsBoundedAndClosesTheDialogOnEveryPath)
{
    // A frame that takes every write and never answers: the connect request
    // again after every third empty read, until the bound of reads.
    EXPECT_FALSE(Start([this](CQueuedBoard& b) { AnswerAsAFrame(b, m_log, false); }));
    Log log = m_log.Snapshot();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("event 6", log[1]);
    EXPECT_EQ("event 7", log.back());
    EXPECT_EQ(1u, Count(log, "event 7"));
    EXPECT_EQ(static_cast<size_t>(CSkribWorkVU::NEGOTIATION_MAX_READS), Count(log, "connect"));
    EXPECT_EQ(static_cast<size_t>(CSkribWorkVU::NEGOTIATION_MAX_READS + 1),
              static_cast<size_t>(m_work->Board().Reads()));

    // A HID frame that refuses the stop command: three attempts, then out.
    EXPECT_FALSE(Start([this](CQueuedBoard& b) {
        AnswerAsAFrame(b, m_log);
        b.m_bRefuseWrites = true;
    }));
    EXPECT_EQ(
        (Log{"gesture off", "gesture off", "gesture off", "event 6", "wait 1000", "stop", "stop", "stop", "event 7"}),
        m_log.Snapshot());

    // A frame that refuses the connect request (no stop command on a serial
    // line): the negotiation ends as if the frame had said "done".
    EXPECT_TRUE(Start([this](CQueuedBoard& b) {
        b.m_info.devType = DEVICE_COM;
        AnswerAsAFrame(b, m_log);
        b.m_bRefuseWrites = true;
    }));
    EXPECT_EQ(
        (Log{"gesture off", "gesture off", "gesture off", "event 6", "wait 1000", "connect", "wait 2000", "event 7"}),
        m_log.Snapshot());

    // A frame that keeps sending: the drain step stops after its bound; the
    // frame's touch reports never finish the negotiation.
    EXPECT_FALSE(Start([this](CQueuedBoard& b) {
        AnswerAsAFrame(b, m_log, false);
        b.m_onRead = [&b] { b.Queue({TOUCH}); };
    }));
    log = m_log.Snapshot();
    EXPECT_EQ("event 7", log.back());
    EXPECT_EQ(static_cast<size_t>(CSkribWorkVU::DRAIN_MAX_READS + CSkribWorkVU::NEGOTIATION_MAX_READS),
              static_cast<size_t>(m_work->Board().Reads()));
}

// After a silence (NOTIFY_REINIT, on the work thread): the negotiation runs
// without the work thread's lock, and a stop request or a board that goes
// ends it at once, the dialog closed.
TEST_F(VuFamily, ANewNegotiationLeavesTheLockFreeAndEndsOnStopOrUnplug)
{
    CTestVU& work = Make();
    std::vector<std::future<bool>> pending;
    bool free = true;
    work.Board().m_onRead = [&] { free = free && LockIsFree(work, pending); };
    EXPECT_TRUE(work.DealClientNotify(NOTIFY_REINIT, 0));
    work.Board().m_onRead = nullptr;
    EXPECT_TRUE(free);
    for (auto& p : pending)
        EXPECT_TRUE(p.get());
    EXPECT_EQ(NEGOTIATION, m_log.Snapshot());

    for (bool unplug : {false, true}) {
        ASSERT_TRUE(Start([this](CQueuedBoard& b) { AnswerAsAFrame(b, m_log); }));
        CTestVU& silent = *m_work;
        AnswerAsAFrame(silent.Board(), m_log, false);
        m_log.Clear();
        auto reinit = std::async(std::launch::async, [&] { return silent.DealClientNotify(NOTIFY_REINIT, 0); });
        ASSERT_TRUE(WaitUntil([&] { return silent.Board().Reads() > 5; }, 10000));
        if (unplug)
            silent.Board().Close();
        else
            silent.Stop();
        ASSERT_EQ(std::future_status::ready, reinit.wait_for(std::chrono::seconds(10))) << unplug;
        EXPECT_FALSE(reinit.get()) << unplug;
        const Log after = m_log.Snapshot();
        EXPECT_EQ("event 7", after.back()) << unplug;
        EXPECT_LT(silent.Board().Reads(), CSkribWorkVU::NEGOTIATION_MAX_READS) << unplug;
    }
}

TEST_F(VuFamily, ChecksumAndCodes)
{
    PenReport bad = TOUCH;
    bad[VU_CHECKSUM_OFFSET] ^= 1;
    struct Case
    {
        const char* name;
        Reports reports;
        Log expected;
    } cases[] = {
        {"0xB5 presses", {TOUCH}, {MOVE_HERE, "ldown"}},
        {"0xAA releases", {TOUCH, RELEASE}, {MOVE_HERE, "ldown", "lup"}},
        {"a wrong checksum does nothing", {bad}, {}},
        {"0xA0 is no command", {Vu(0xA0, 2, 60, 3, 60)}, {}},
        {"0xB1 presses", {Vu(VU_CODE_FINGER, 2, 60, 3, 60)}, {MOVE_HERE, "ldown"}},
        // The entry filter: the first 0xB2 report after a release does nothing.
        {"0xB2 twice", {Vu(VU_CODE_FILTERED, 2, 60, 3, 60), Vu(VU_CODE_FILTERED, 2, 60, 3, 60)}, {MOVE_HERE, "ldown"}},
        {"0xB2 once", {Vu(VU_CODE_FILTERED, 2, 60, 3, 60)}, {}},
        // A run interrupted by another code before it passed counts on.
        {"0xB2, a release, 0xB2",
         {Vu(VU_CODE_FILTERED, 2, 60, 3, 60), RELEASE, Vu(VU_CODE_FILTERED, 2, 60, 3, 60)},
         {MOVE_HERE, "ldown"}},
    };
    for (const Case& c : cases) {
        Make();
        EXPECT_EQ(c.expected, Play(c.reports)) << c.name;
    }
    Make().Play({Vu(VU_CODE_FINGER, 100, 70, 102, 50, 50, 0, 50, 0)});
    EXPECT_EQ(25878, m_work->DevPoint().x);
    EXPECT_EQ(50 * 256, m_work->DevPoint().y);
}

// The gesture choice and the press value go with the first finger report
// of a touch only.
TEST_F(VuFamily, GesturesAndPressValuesOfATouchsFirstFingerReport)
{
    DriverSet(40, 150, 1);
    struct Case
    {
        const char* name;
        int sendPressValues; // NOTIFY_DRIVERSET_DATA before, -1: none
        Reports reports;
        std::vector<std::string> sent; // datagrams, client texts and events, in order
    } cases[] = {
        {"8: P = 40 is still a pen", -1, {Sized(8)}, {"pend"}},
        {"9: P = 45, the mouse", -1, {Sized(9)}, {"moue"}},
        {"31: P = 155, the eraser", -1, {Sized(31)}, {"event 0", "earh"}},
        {"later reports choose nothing", -1, {Sized(8), Sized(31), Sized(9)}, {"pend"}},
        {"a touch that begins with 0xB5", -1, {Sized(8, 0xB5), Sized(31)}, {}},
        {"each touch chooses", -1, {Sized(8), RELEASE, Sized(9)}, {"pend", "moue"}},
        {"press values instead", 1, {Sized(12), Sized(13), RELEASE, Sized(14)}, {"client 12", "client 14"}},
        {"press values off again", 0, {Sized(12)}, {"moue"}},
    };
    for (const Case& c : cases) {
        CTestVU& work = Make();
        if (c.sendPressValues >= 0) {
            EXPECT_TRUE(work.DealClientNotify(NOTIFY_DRIVERSET_DATA, c.sendPressValues));
        }
        Log sent;
        for (const std::string& e : Play(c.reports))
            if (e.rfind("move", 0) != 0 && e != "ldown" && e != "lup")
                sent.push_back(e);
        EXPECT_EQ(c.sent, sent) << c.name;
    }
    EXPECT_FALSE(m_work->DealClientNotify(NOTIFY_DRIVERSET_DATA, 2));
}

// The typical touch size: 30 press values of one touch inside the level's
// range, their average with the next finger report, then off.
TEST_F(VuFamily, AutomaticSizeMeasurement)
{
    struct Case
    {
        const char* name;
        int level;
        Reports reports;
        Log sent;
    } cases[] = {
        {"level 2: 3 .. 20 collected",
         2,
         [] {
             Reports r;
             for (int i = 0; i < 15; ++i) {
                 r.push_back(Sized(3));
                 r.push_back(Sized(21)); // skipped
                 r.push_back(Sized(20));
             }
             r.push_back(Sized(5)); // sends (15 * 3 + 15 * 20) / 30
             r.push_back(Sized(5)); // the measurement is off
             return r;
         }(),
         {"client 11"}},
        {"level 1: 0 .. 10",
         1,
         [] {
             Reports r(30, Sized(10));
             r.push_back(Sized(11));
             return r;
         }(),
         {"client 10"}},
        {"level 3: 10 .. 80, 9 skipped",
         3,
         [] {
             Reports r(30, Sized(80));
             r.insert(r.begin(), Sized(9));
             r.push_back(Sized(9));
             return r;
         }(),
         {"client 80"}},
        {"a release after 29 starts from 0",
         2,
         [] {
             Reports r(29, Sized(10));
             r.push_back(RELEASE);
             r.insert(r.end(), 29, Sized(4));
             r.push_back(Sized(4));
             r.push_back(Sized(4));
             return r;
         }(),
         {"client 4"}},
        {"only finger reports count",
         2,
         [] {
             Reports r(30, Sized(6, 0xB5));
             r.push_back(Sized(6));
             return r;
         }(),
         {}},
        {"level 0 stops it", 0, Reports(31, Sized(6)), {}},
    };
    for (const Case& c : cases) {
        CTestVU& work = Make();
        EXPECT_TRUE(work.DealClientNotify(NOTIFY_AUTO_LEVEL, 2));
        EXPECT_TRUE(work.DealClientNotify(NOTIFY_AUTO_LEVEL, c.level));
        Log sent;
        for (const std::string& e : Play(c.reports))
            if (e.rfind("client", 0) == 0)
                sent.push_back(e);
        EXPECT_EQ(c.sent, sent) << c.name;
    }
    EXPECT_FALSE(m_work->DealClientNotify(NOTIFY_AUTO_LEVEL, 4));
    EXPECT_FALSE(m_work->DealClientNotify(NOTIFY_AUTO_LEVEL, -1));
}

// NOTIFY_DRIVERSET_RELOAD reads the thresholds and the gesture switch again
// and sends the switch's frame: 1 the start frame, any other value the end
// frame (2 still chooses gestures).
TEST_F(VuFamily, DriverSettingsReloadSendsTheGestureFrame)
{
    CTestVU& work = Make();
    DriverSet(40, 150, 2);
    m_log.Clear();
    EXPECT_TRUE(work.DealClientNotify(NOTIFY_DRIVERSET_RELOAD, 0));
    EXPECT_EQ(Log{"gesture off"}, m_log.Snapshot());
    const Log two = Play({Sized(9)});
    EXPECT_NE(two.end(), std::find(two.begin(), two.end(), "moue"));

    DriverSet(40, 150, 1);
    m_log.Clear();
    EXPECT_TRUE(work.DealClientNotify(NOTIFY_DRIVERSET_RELOAD, 0));
    EXPECT_EQ(Log{"gesture on"}, m_log.Snapshot());
}

} // namespace
