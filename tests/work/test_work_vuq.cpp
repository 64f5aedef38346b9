// The VUQ family: reports of its own id, the pen tray's picks, the gesture
// thresholds against five times the press value, the first user's touches in
// the two-user modes, the key-pen option, and its read loop with a scripted
// board (one connect command, silence ignored, an unplugged board's loop,
// the report trace).
#include "calib/Conversion.h"
#include "config/ConfigXML.h"
#include "pointer/MouseCtrl.h"
#include "pointer/linux/Injection.h"
#include "protocol/VuqCodec.h"
#include "tests/support/TestSupport.h"
#include "tests/work/WorkDoubles.h"
#include "work/SkribWorkVUQ.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;
using Bytes = std::vector<unsigned char>;

// A 64-byte report of the family (or of another id).
Bytes Vuq(ZiwContact c1, ZiwContact c2 = {}, int id = VUQ_REPORT_ID)
{
    VuqReport report;
    report.id = id;
    report.contact[0] = c1;
    report.contact[1] = c2;
    Bytes r(VUQ_REPORT_SIZE);
    EncodeVuqReport(report, r.data());
    return r;
}

const Bytes NO_CONTACT = Vuq({0, 0, 0, 0, 0});

// The thread without its own device unless given one, with the recording
// pointer engine and host, the two-user link, and a four-corner calibration
// of a 1440 x 900 screen (device units are pixels).
class CTestVUQ : public CSkribWorkVUQ
{
public:
    explicit CTestVUQ(CEventLog& log) : m_log(log), m_host(log), m_dual(&log) { SetHost(&m_host); }
    bool Start(CDeviceBase* device = nullptr)
    {
        if (!Init(device))
            return false;
        delete m_pMouseCtrl;
        m_pMouseCtrl = NewRecordingEngine(m_log);
        m_pMouseCtrl->SetDualLink(&m_dual);
        const wxRealPoint corners[4] = {{57, 36}, {57, 864}, {1382, 36}, {1382, 864}};
        m_pConversion->ReadScreen(1440, 900);
        m_pConversion->m_dotNum = 4;
        for (int i = 0; i < 4; ++i)
            m_pConversion->m_dot[i] = corners[i];
        m_pConversion->ReadPosition();
        return true;
    }
    void SetGesture(int gesture, int v1, int v2)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bGesture = gesture;
        m_iValue1 = v1;
        m_iValue2 = v2;
    }
    void SetKeyPenInUse(int keyPen)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bKeyPen = keyPen;
    }
    int KeyPenInUse()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bKeyPen;
    }
    int SamplesOfThePoint()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pOrient->m_nRecvNum;
    }

private:
    CEventLog& m_log;
    CRecordingHost m_host;
    CRecordingDualLink m_dual;
};

class VuqFamily : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        SetInjection(INJECT_NONE, 1440, 900);
        m_work.reset(new CTestVUQ(m_log));
        ASSERT_TRUE(m_work->Start());
        m_log.Clear();
    }
    void TearDown() override { m_work.reset(); }
    Log Play(const std::vector<Bytes>& reports)
    {
        m_log.Clear();
        for (const Bytes& r : reports)
            m_work->HandleReport(r.data());
        return m_log.Snapshot();
    }
    // Three reports of one touch at (100, 100) .. (120, 100), the third
    // with these size values.
    Log ThreeReportTouch(int sizeA, int sizeB)
    {
        Play({NO_CONTACT});
        return Play({Vuq({7, 100, 100, 0, 0}), Vuq({7, 110, 100, 0, 0}), Vuq({7, 120, 100, sizeA, sizeB})});
    }

    CWorkingFolder m_folder;
    CEventLog m_log;
    std::unique_ptr<CTestVUQ> m_work;
};

TEST(VuqFactory, BothDriverTypesGetTheFamilysThread)
{
    for (int type : {DRIVER_VUQG, DRIVER_VUQDG}) {
        std::unique_ptr<CSkribWorkBase> work(CSkribWorkBase::CreateWorkThread(type));
        ASSERT_NE(nullptr, dynamic_cast<CSkribWorkVUQ*>(work.get())) << type;
        EXPECT_EQ("SkribWorkVUQ", work->Name()) << type;
    }
}

TEST_F(VuqFamily, ReportIdAndPenTrayPicks)
{
    struct Case
    {
        const char* name;
        int keyPen;
        std::vector<Bytes> reports;
        Log expected;
    } cases[] = {
        {"a ZIW report (id 1) is ignored", 0, {Vuq({7, 1000, 500, 0, 0}, {}, 1)}, {}},
        {"10: the black pen", 0, {Vuq({10, 0, 0, 0, 0})}, {"bpen"}},
        {"11: the red pen", 0, {Vuq({11, 0, 0, 0, 0})}, {"rpen"}},
        {"12: the green pen", 0, {Vuq({12, 0, 0, 0, 0})}, {"gpen"}},
        {"13: the blue pen", 0, {Vuq({13, 0, 0, 0, 0})}, {"lpen"}},
        {"13 with the key-pen option: the eraser", 1, {Vuq({13, 0, 0, 0, 0})}, {"eare"}},
        {"12 in three reports: three datagrams",
         0,
         {Vuq({12, 0, 0, 0, 0}), Vuq({12, 0, 0, 0, 0}), Vuq({12, 0, 0, 0, 0})},
         {"gpen", "gpen", "gpen"}},
        {"10 to 13 only: 14 releases", 0, {Vuq({14, 0, 0, 0, 0})}, {"lup"}},
        {"9 releases", 0, {Vuq({9, 0, 0, 0, 0})}, {"lup"}},
    };
    int x = 100;
    for (const Case& c : cases) {
        m_work->SetKeyPenInUse(c.keyPen);
        // From a pressed touch (each somewhere else, so that no release
        // makes a double click): a pick neither moves nor releases it.
        Play({NO_CONTACT, Vuq({7, x += 120, 500, 0, 0})});
        EXPECT_EQ(c.expected, Play(c.reports)) << c.name;
    }
}

// In a calibration a pick is not sent: its report goes to the calibration
// like any other, and its status counts as touching.
TEST_F(VuqFamily, PickInACalibrationGoesToTheCollector)
{
    ASSERT_TRUE(m_work->DealClientNotify(NOTIFY_ORIENT_START, 4));
    for (int code : {BLACK_PAN_COLOUR, BLUE_PAN_COLOUR}) {
        const Log log = Play({Vuq({code, 300, 200, 0, 0}), Vuq({code, 300, 200, 0, 0})});
        EXPECT_EQ(2, m_work->SamplesOfThePoint()) << code;
        EXPECT_EQ(Log{}, log) << code;
        Play({NO_CONTACT});
        EXPECT_EQ(0, m_work->SamplesOfThePoint()) << code;
    }
    ASSERT_TRUE(m_work->DealClientNotify(NOTIFY_ORIENT_END, 0));
    EXPECT_EQ(Log{"gpen"}, Play({Vuq({GREEN_PAN_COLOUR, 300, 200, 0, 0})})) << "back in normal work";
}

// The thresholds are compared with P = 5 x the press value: P < VALUE1 is
// the pen, P > VALUE2 the eraser (the whiteboard application is started
// first), anything else the mouse.
TEST_F(VuqFamily, GesturesCompareFiveTimesThePressValue)
{
    struct Case
    {
        int sizeA, sizeB;
        Log sent;
    } cases[] = {
        {100, 60, {"moue"}},             // 8 -> 40: not below 40
        {100, 40, {"pend"}},             // 7 -> 35 < 40
        {400, 220, {"event 0", "earh"}}, // 31 -> 155 > 150
        {400, 200, {"moue"}},            // 30 -> 150: not above 150
        {0, 0, {"pend"}},                // 0 -> 0
    };
    m_work->SetGesture(1, 40, 150);
    for (const Case& c : cases) {
        Log expected = c.sent;
        // The press lands where the touch began; the pointer catches up.
        for (const char* e : {"move 100,100", "ldown", "move 110,100", "move 120,100"})
            expected.push_back(e);
        EXPECT_EQ(expected, ThreeReportTouch(c.sizeA, c.sizeB)) << c.sizeA << "+" << c.sizeB;
    }

    // The settings client gets the press value itself, not five times it.
    ASSERT_TRUE(m_work->DealClientNotify(NOTIFY_DRIVERSET_DATA, 1));
    const Log log = ThreeReportTouch(100, 60);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("client 8", log.front());
    EXPECT_EQ(log.end(), std::find(log.begin(), log.end(), "moue")) << "nothing for the whiteboard application";
}

// In both two-user modes the first user's touches are pressed at once:
// nothing held back, nothing sent to the whiteboard application. Once the
// mode ends, gestures work again.
TEST_F(VuqFamily, TwoUserModesPressTheFirstUserAtOnce)
{
    m_work->SetGesture(1, 40, 150);
    for (ClientNotify_Type start : {NOTIFY_DUAL_START, NOTIFY_DUAL_SPLIT_START}) {
        ASSERT_TRUE(m_work->DealClientNotify(start, 5000));
        const Log log = ThreeReportTouch(400, 220); // 155: the eraser, in one-user mode
        EXPECT_EQ((Log{"move 100,100", "ldown", "move 110,100", "move 120,100"}), log) << start;

        ASSERT_TRUE(m_work->DealClientNotify(NOTIFY_DUAL_SHUTDOWN, 0));
        Play({NO_CONTACT});
        EXPECT_EQ(Log{}, Play({Vuq({7, 100, 100, 0, 0})})) << "held back again";
        const Log after = ThreeReportTouch(400, 220);
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ((Log{"event 0", "earh"}), Log(after.begin(), after.begin() + 2)) << start;
    }
}

// The key-pen option comes from the settings file: when the thread starts
// and on a side-key reload; an attribute that is missing keeps the value in
// use, a missing element gives 0.
TEST_F(VuqFamily, KeyPenOptionFromTheSettingsFile)
{
    auto setFlag = [](const char* value) {
        return EditSettings(CONFIG_FILE, [&](CConfigXML& config) {
            TiXmlElement* flag = config.Find_Element("SkribWorkVUQ", "Flag");
            if (!flag)
                return false;
            if (value)
                flag->SetAttribute("bKeyPen", value);
            else
                flag->RemoveAttribute("bKeyPen");
            return true;
        });
    };
    ASSERT_TRUE(setFlag("1"));
    {
        CEventLog log;
        CTestVUQ started(log);
        ASSERT_TRUE(started.Start());
        EXPECT_EQ(1, started.KeyPenInUse()) << "read by Init";
    }
    struct Case
    {
        const char* name;
        const char* attribute; // null: removed
        int inUse;
        const char* blue;
    } cases[] = {
        {"on", "1", 1, "eare"},
        {"off", "0", 0, "lpen"},
        {"on again", "1", 1, "eare"},
        {"missing: kept", nullptr, 1, "eare"},
        {"no number: kept", "abc", 1, "eare"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(setFlag(c.attribute)) << c.name;
        EXPECT_TRUE(m_work->DealClientNotify(NOTIFY_SIDEKEY_RELOAD, 0)) << c.name;
        EXPECT_EQ(c.inUse, m_work->KeyPenInUse()) << c.name;
        EXPECT_EQ(Log{c.blue}, Play({Vuq({BLUE_PAN_COLOUR, 0, 0, 0, 0})})) << c.name;
    }
    ASSERT_TRUE(EditSettings(CONFIG_FILE, [](CConfigXML& config) {
        TiXmlElement* flag = config.Find_Element("SkribWorkVUQ", "Flag");
        return flag && flag->Parent()->RemoveChild(flag);
    }));
    EXPECT_TRUE(m_work->DealClientNotify(NOTIFY_SIDEKEY_RELOAD, 0));
    EXPECT_EQ(0, m_work->KeyPenInUse()) << "no element";
}

// --- The read loop ------------------------------------------------------------

class VuqLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        SetInjection(INJECT_NONE, 1440, 900);
    }
    void TearDown() override { m_work.reset(); }
    void Start(bool unplugged = false)
    {
        m_board = new CScriptedBoard(m_log, DRIVER_VUQG, false, unplugged);
        m_board->SetConnectCommand(Bytes(CONNECT_DEVICE_CMD_VUQ, CONNECT_DEVICE_CMD_VUQ + VUQ_REPORT_SIZE));
        m_work.reset(new CTestVUQ(m_log));
        ASSERT_TRUE(m_work->Start(m_board));
        EXPECT_EQ(Log{}, m_log.Take()) << "Init writes no connect command";
        ASSERT_TRUE(m_work->Run());
    }
    void Play(std::vector<Bytes> reads)
    {
        m_board->Play(std::move(reads));
        ASSERT_TRUE(WaitUntil([&] { return m_board->Drained(); }, 10000));
    }

    CWorkingFolder m_folder;
    CEventLog m_log;
    CScriptedBoard* m_board = nullptr;
    std::unique_ptr<CTestVUQ> m_work;
};

// One connect command when the loop starts; a silence is neither pinged nor
// announced, before or after the board speaks again.
TEST_F(VuqLoop, ConnectsOnceAndIgnoresSilence)
{
    Start();
    const Bytes EMPTY;
    std::vector<Bytes> script = {Vuq({7, 300, 200, 0, 0})};
    for (int i = 0; i < 12; ++i)
        script.push_back(EMPTY);
    script.push_back(Bytes(VUQ_REPORT_SIZE - 1, 5)); // a short read counts as none
    script.push_back(Vuq({12, 0, 0, 0, 0}));
    script.push_back(NO_CONTACT);
    Play(script);
    EXPECT_EQ((Log{"connect", "move 300,200", "ldown", "gpen", "lup"}), m_log.Snapshot());
}

// An unplugged board fails every read at once: the loop waits before it
// reads again instead of spinning a core, and ends when asked.
TEST_F(VuqLoop, UnpluggedBoardIsNotReadInATightLoop)
{
    Start(true);
    ASSERT_TRUE(WaitUntil([&] { return m_board->Reads() > 10; }, 10000));
    EXPECT_TRUE(WaitThreadAsleep(m_board->Reader(), 5000)) << "the loop never waits between failed reads";
    auto stopped = std::async(std::launch::async, [&] { m_work->Stop(); });
    EXPECT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(10))) << "the loop did not end";
    stopped.get();
}

// Every report's bytes as a line would be 17 million lines a day at the
// board's report rate: the trace keeps the lines that tell something (a
// report of another kind than the one before) and one in many of a run.
TEST_F(VuqLoop, ReportTraceDoesNotFloodTheLog)
{
    constexpr int REPORTS = 1000;
    Start();
    Play({});
    std::vector<Bytes> script;
    for (int i = 0; i < REPORTS; ++i)
        script.push_back(Vuq({7, 100 + i, 200, 0, 0}));
    script.push_back(Vuq({GREEN_PAN_COLOUR, 0, 0, 0, 0}));
    script.push_back(NO_CONTACT);
    ::testing::internal::CaptureStderr();
    Play(script);
    m_work->Stop();
    const std::string out = ::testing::internal::GetCapturedStderr();

    std::istringstream lines(out);
    std::string line;
    int touches = 0, picks = 0, releases = 0;
    while (std::getline(lines, line)) {
        touches += line.find("05 07 00 ") != std::string::npos;
        picks += line.find("05 0C 00 ") != std::string::npos;
        releases += line.find("05 00 00 ") != std::string::npos;
    }
    EXPECT_GE(touches, 1) << "the first report of a touch is traced";
    EXPECT_LE(touches, REPORTS / 100) << out.substr(0, 2000);
    EXPECT_EQ(1, picks);
    EXPECT_EQ(1, releases);
}

} // namespace
