// The shipped board's family from tables of raw 64-byte reports: one user
// with midpoints and releases, gestures by contact size, press values, and
// the split screen of the two-user mode.
#include "calib/Conversion.h"
#include "config/ConfigXML.h"
#include "pointer/MouseCtrl.h"
#include "pointer/linux/Injection.h"
#include "tests/support/TestSupport.h"
#include "tests/work/ZiwDoubles.h"
#include "work/SkribWorkZIW.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// With the two-user link and a four-corner calibration of a 1440 x 900
// screen.
class CTestZIW : public CRecordingZIW
{
public:
    explicit CTestZIW(CEventLog& log) : CRecordingZIW(log), m_dual(&log) {}
    bool Start() override
    {
        if (!CRecordingZIW::Start())
            return false;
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
        m_bGesture = gesture;
        m_iValue1 = v1;
        m_iValue2 = v2;
    }
    wxRealPoint DevPoint() const { return m_devPoint; }
    // The thresholds and the gesture switch in use.
    std::vector<int> DriverSetInUse()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_iValue1, m_iValue2, m_bGesture};
    }

private:
    CRecordingDualLink m_dual;
};

class ZiwFamily : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        SetInjection(INJECT_NONE, 1440, 900);
        m_work.reset(new CTestZIW(m_log));
        ASSERT_TRUE(m_work->Start());
        m_log.Clear();
    }
    void TearDown() override { m_work.reset(); }
    Log Play(const std::vector<std::vector<unsigned char>>& reports)
    {
        m_log.Clear();
        for (const auto& r : reports)
            m_work->HandleReport(r.data());
        return m_log.Snapshot();
    }

    CWorkingFolder m_folder;
    CEventLog m_log;
    std::unique_ptr<CTestZIW> m_work;
};

TEST_F(ZiwFamily, OneUserPressesMovesAndReleases)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<unsigned char>> reports;
        Log expected;
    } cases[] = {
        {"report id 2 is ignored", {Report({7, 1000, 500, 0, 0}, {}, 2)}, {}},
        {"one contact", {Report({7, 1000, 500, 0, 0})}, {"move 1000,500", "ldown"}},
        {"two contacts at their midpoint",
         {Report({7, 1001, 10, 0, 0}, {7, 1200, 21, 0, 0})},
         {"move 1100,15", "ldown"}},
        {"status 7 and 4 releases",
         {Report({7, 100, 100, 0, 0}), Report({7, 100, 100, 0, 0}, {4, 0, 0, 0, 0})},
         {"move 100,100", "ldown", "lup"}},
        {"no contact releases",
         {Report({7, 100, 100, 0, 0}), Report({0, 0, 0, 0, 0})},
         {"move 100,100", "ldown", "lup"}},
    };
    for (const Case& c : cases) {
        Play({Report({0, 0, 0, 0, 0})}); // start from no contact
        EXPECT_EQ(c.expected, Play(c.reports)) << c.name;
    }
    Play({Report({7, 1001, 10, 0, 0}, {7, 2000, 21, 0, 0})});
    EXPECT_EQ(1500, m_work->DevPoint().x);
    EXPECT_EQ(15, m_work->DevPoint().y);
}

TEST_F(ZiwFamily, GesturesChooseByTheThirdReportsSize)
{
    struct Case
    {
        int sizeA, sizeB;
        Log sent;
    } cases[] = {
        {100, 60, {"pend"}},             // 8 < 10
        {400, 200, {"moue"}},            // 30 is not above 30
        {420, 200, {"event 0", "earh"}}, // 31 > 30: the whiteboard application is started
        {100, 100, {"moue"}},            // 10 is not below 10
    };
    m_work->SetGesture(1, 10, 30);
    for (const Case& c : cases) {
        Play({Report({0, 0, 0, 0, 0})});
        Log log =
            Play({Report({7, 100, 100, 0, 0}), Report({7, 110, 100, 0, 0}), Report({7, 120, 100, c.sizeA, c.sizeB})});
        Log expected = c.sent;
        // The press lands where the touch began; the pointer catches up.
        for (const char* e : {"move 100,100", "ldown", "move 110,100", "move 120,100"})
            expected.push_back(e);
        EXPECT_EQ(expected, log) << c.sizeA << "+" << c.sizeB;
    }

    // A touch of two reports neither presses nor switches; its release finds
    // no pressed button.
    Play({Report({0, 0, 0, 0, 0})});
    EXPECT_EQ((Log{}), Play({Report({7, 100, 100, 400, 0}), Report({7, 100, 100, 400, 0}), Report({0, 0, 0, 0, 0})}));

    // Press values for the settings client: only it hears of the touch.
    ASSERT_TRUE(m_work->DealClientNotify(NOTIFY_DRIVERSET_DATA, 1));
    Play({Report({0, 0, 0, 0, 0})});
    Log log = Play({Report({7, 100, 100, 0, 0}), Report({7, 100, 100, 0, 0}), Report({7, 100, 100, 400, 200})});
    EXPECT_EQ("client 30", log.front());
    EXPECT_TRUE(m_work->DealClientNotify(NOTIFY_DRIVERSET_DATA, 0));
    EXPECT_FALSE(m_work->DealClientNotify(NOTIFY_DRIVERSET_DATA, 0)) << "already off";
}

TEST_F(ZiwFamily, SplitScreenGivesEachHalfItsUser)
{
    ASSERT_TRUE(m_work->DealClientNotify(NOTIFY_DUAL_SPLIT_START, 5000));
    struct Case
    {
        const char* name;
        std::vector<unsigned char> report;
        Log expected;
    } cases[] = {
        // 1440 wide, no working area known: M = 720, L = 717, R = 723.
        {"717 is in the gap", Report({7, 717, 400, 0, 0}), {}},
        {"723 is in the gap", Report({7, 723, 400, 0, 0}), {}},
        {"716 is the first user's", Report({7, 716, 400, 0, 0}), {"move 716,400", "ldown"}},
        {"724 is the second user's", Report({7, 724, 400, 0, 0}), {"lup", "dual 1 724,400", "dual 0 724,400"}},
        {"718 and 900: no row fits", Report({7, 718, 400, 0, 0}, {7, 900, 400, 0, 0}), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Play({c.report})) << c.name;

    // Both on the left: the first user at the midpoint; then both on the
    // right: the first user is released before the second is pressed.
    Play({Report({0, 0, 0, 0, 0})});
    Log left = Play({Report({7, 100, 400, 0, 0}, {7, 300, 500, 0, 0})});
    EXPECT_EQ((Log{"move 200,450", "ldown"}), left);
    Log right = Play({Report({7, 800, 400, 0, 0}, {7, 1000, 400, 0, 0})});
    ASSERT_FALSE(right.empty());
    EXPECT_EQ("lup", right[0]) << "the first user goes before the second comes";
    EXPECT_NE(right.end(), std::find(right.begin(), right.end(), "dual 0 900,400"));
}

// The two-user mode's link is made and closed without the work thread's
// lock: the board's reports are handled while the application makes it.
TEST_F(ZiwFamily, TwoUserLinkIsMadeAndClosedOutsideTheLock)
{
    std::vector<std::string> heldUp;
    std::vector<std::future<void>> reports;
    m_work->Host().m_onDualSock = [&](const std::string& what) {
        // Not waited for to the end here: under the lock that would never end.
        reports.push_back(std::async(std::launch::async, [&] {
            m_work->HandleReport(Report({0, 0, 0, 0, 0}).data());
        }));
        if (reports.back().wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            heldUp.push_back(what);
    };
    struct Case
    {
        ClientNotify_Type notify;
        int value;
        const char* link;
    } cases[] = {
        {NOTIFY_DUAL_START, 5000, "dualsock 5000"},
        {NOTIFY_DUAL_SPLIT_START, 5001, "dualsock 5001"},
        {NOTIFY_DUAL_SHUTDOWN, 0, "dualsock closed"},
    };
    for (const Case& c : cases) {
        m_log.Clear();
        EXPECT_TRUE(m_work->DealClientNotify(c.notify, c.value)) << c.link;
        const Log log = m_log.Snapshot();
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), c.link));
    }
    for (std::future<void>& r : reports)
        r.get();
    m_work->Host().m_onDualSock = nullptr;
    EXPECT_EQ(3u, reports.size());
    EXPECT_EQ((std::vector<std::string>{}), heldUp) << "reports waited while the link was made or closed";
}

// A reload reads the settings file before it takes the work thread's lock:
// while the read waits for the settings store (busy, as while another
// program saves), the board's reports are still handled.
TEST_F(ZiwFamily, ReportsFlowWhileAReloadWaitsForTheSettingsFile)
{
    struct Case
    {
        const char* name;
        ClientNotify_Type notify;
        int value;
    } cases[] = {
        {"press-value thresholds", NOTIFY_DRIVERSET_RELOAD, 0},
        {"side-key switch", NOTIFY_SIDEKEY_RELOAD, 0},
        {"calibration start", NOTIFY_ORIENT_START, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Play({Report({0, 0, 0, 0, 0})});
        std::atomic<pid_t> reloader{0};
        std::future<bool> reload;
        std::future<void> report;
        {
            wxMutexLocker busy(CConfigXML::m_Mutex);
            reload = std::async(std::launch::async, [&] {
                reloader = ThisThreadId();
                return m_work->DealClientNotify(c.notify, c.value);
            });
            ASSERT_TRUE(WaitUntil([&] { return reloader != 0; }, 5000));
            ASSERT_TRUE(WaitThreadAsleep(reloader, 5000)) << "the reload does not wait";
            report = std::async(std::launch::async, [&] { Play({Report({7, 1000, 500, 0, 0})}); });
            EXPECT_TRUE(report.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                << "the report waited for the reload";
            EXPECT_TRUE(reload.wait_for(std::chrono::seconds(0)) == std::future_status::timeout);
        }
        report.get();
        EXPECT_TRUE(reload.get());
        EXPECT_EQ((Log{"move 1000,500", "ldown"}), m_log.Snapshot());
        m_work->DealClientNotify(NOTIFY_ORIENT_END, 0);
    }
}

// A reload takes the settings by the store's reading rules: a missing
// attribute, or one that is not a number, leaves the value in use; a missing
// element gives 0.
TEST_F(ZiwFamily, DriverSetReloadKeepsWhatTheFileLacks)
{
    using Edit = std::function<void(TiXmlElement&)>;
    struct Case
    {
        const char* name;
        Edit edit;
        std::vector<int> inUse;
    } cases[] = {
        {"all three",
         [](TiXmlElement& e) {
             e.SetAttribute("VALUE1_T", "12");
             e.SetAttribute("VALUE2_T", "34");
             e.SetAttribute("GESTURE_T", "1");
         },
         {12, 34, 1}},
        {"the upper threshold missing",
         [](TiXmlElement& e) {
             e.SetAttribute("VALUE1_T", "56");
             e.RemoveAttribute("VALUE2_T");
             e.SetAttribute("GESTURE_T", "0");
         },
         {56, 34, 0}},
        {"the lower threshold no number",
         [](TiXmlElement& e) {
             e.SetAttribute("VALUE1_T", "abc");
             e.SetAttribute("VALUE2_T", "78");
         },
         {56, 78, 0}},
        {"no element", [](TiXmlElement& e) { e.Parent()->RemoveChild(&e); }, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(EditSettings(CONFIG_FILE, [&](CConfigXML& config) {
            TiXmlElement* element = config.Find_Element("SkribWorkZIW", "DriverSet");
            if (element)
                c.edit(*element);
            return element != nullptr;
        })) << c.name;
        EXPECT_TRUE(m_work->DealClientNotify(NOTIFY_DRIVERSET_RELOAD, 0)) << c.name;
        EXPECT_EQ(c.inUse, m_work->DriverSetInUse()) << c.name;
    }
}

} // namespace
