// The NE family's pen board from tables of raw reports: the report check and
// commands, the jump filter and its speed switch, the device point, the
// smoothing weight that follows B, the pen buttons and the whiteboard
// application's answer to "bard", the pen settings, and the end of a
// calibration run with its wait for the pen to lift.
#include "tests/support/TestSupport.h"
#include "tests/work/PenDoubles.h"
#include "work/SkribWorkNE.h"

#include "config/ConfigXML.h"
#include "pointer/linux/Injection.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;
using Reports = std::vector<PenReport>;
using CTestNE = CRecordingPen<CSkribWorkNE>;

constexpr int DOWN = NE_CMD_DOWN;
constexpr int UP = NE_CMD_UP;
constexpr int FRONT = NE_CMD_FRONT;
constexpr int BACK = NE_CMD_BACK;
constexpr int NO_COMMAND = 0x70;

// A = 1000, B = 0 is the device point (707.1, 707.1), which the 1:1
// calibration puts at this pixel; A < 2048 passes the jump filter always.
const char* const MOVE_HERE = "move 707,707";

class NeFamily : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        SetInjection(INJECT_NONE, 1440, 900);
        g_bSoftStart = false;
        g_bOnBoard = false;
        Make();
    }
    void TearDown() override
    {
        m_work.reset();
        g_bSoftStart = false;
        g_bOnBoard = false;
    }
    CTestNE& Make()
    {
        m_work.reset();
        m_work.reset(new CTestNE(m_log, m_host));
        EXPECT_TRUE(m_work->Start());
        m_log.Clear();
        return *m_work;
    }
    Log Play(const Reports& reports)
    {
        m_log.Clear();
        m_work->Play(reports);
        return m_log.Snapshot();
    }

    CWorkingFolder m_folder;
    CEventLog m_log;
    CPenHost m_host{m_log};
    std::unique_ptr<CTestNE> m_work;
};

TEST_F(NeFamily, ReportCheckAndCommands)
{
    struct Case
    {
        const char* name;
        Reports reports;
        Log expected;
    } cases[] = {
        {"pen down", {NePen(DOWN, 1000, 0)}, {MOVE_HERE, "ldown"}},
        {"pen up", {NePen(DOWN, 1000, 0), NePen(UP, 1000, 0)}, {MOVE_HERE, "ldown", "lup"}},
        {"front button", {NePen(FRONT, 1000, 0)}, {MOVE_HERE, "elfc", "ldown", "lup"}},
        {"back button", {NePen(BACK, 1000, 0)}, {MOVE_HERE, "elbc"}},
        {"no command", {NePen(NO_COMMAND, 1000, 0)}, {}},
        {"mark A0", {NePen(DOWN, 1000, 0, 0, NE_MARK_REFUSED)}, {}},
        {"head 02",
         {[] {
             PenReport r = NePen(DOWN, 1000, 0);
             r[NE_HEAD_OFFSET] = 2;
             return r;
         }()},
         {}},
        // No direction: no point, no action.
        {"A = B = 0", {NePen(DOWN, 0, 0)}, {}},
        {"A = B = 0 releases nothing either", {NePen(DOWN, 1000, 0), NePen(UP, 0, 0)}, {MOVE_HERE, "ldown"}},
    };
    for (const Case& c : cases) {
        Make();
        EXPECT_EQ(c.expected, Play(c.reports)) << c.name;
    }
    Make().Play({NePen(NO_COMMAND, 10000, 0, 255)});
    EXPECT_NEAR(7071.063, m_work->DevPoint().x, 0.001);
    EXPECT_NEAR(7071.073, m_work->DevPoint().y, 0.001);
}

// The jump filter from the report before (B = 100): the level and the jump
// decide, a pen near the sensor always passes, the speed switch widens that.
TEST_F(NeFamily, JumpFilterAndItsSpeedSwitch)
{
    struct Case
    {
        int speed; // NOTIFY_SET_SPEED value before the reports
        int a, b, level;
        bool taken;
    } cases[] = {
        {0, 3000, 700, 40, false}, // a jump of 600 needs level 80
        {0, 3000, 700, 90, true},   {0, 2000, 700, 0, true},   {0, 2047, 30000, 0, true},
        {0, 2048, 30000, 0, false}, {0, 3000, 611, 32, true}, // 511 < 512
        {0, 3000, 612, 32, false},  {0, 3000, 611, 31, false}, {0, 3000, 1099, 80, true},
        {0, 3000, 1100, 80, false}, {1, 2100, 30000, 0, true}, {1, 2199, -16384, 0, true},
        {1, 2200, 30000, 0, false}, {2, 2100, 30000, 0, true}, // 2 leaves the switch as it was (on)
        {0, 2100, 30000, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(m_work->DealClientNotify(NOTIFY_SET_SPEED, c.speed));
        Play({NePen(UP, 1000, 100)});
        const Log log = Play({NePen(DOWN, c.a, c.b, c.level)});
        EXPECT_EQ(c.taken, !log.empty()) << c.speed << " A " << c.a << " B " << c.b << " L " << c.level;
    }
    // A report that is not taken still becomes the one before.
    EXPECT_TRUE(m_work->DealClientNotify(NOTIFY_SET_SPEED, 0));
    Play({NePen(UP, 1000, 100)});
    EXPECT_EQ(Log{}, Play({NePen(DOWN, 3000, 5000, 0)}));
    EXPECT_FALSE(Play({NePen(DOWN, 3000, 5100, 40)}).empty());
}

// "Is_SpeedFirst" is read at the start.
TEST_F(NeFamily, SpeedSwitchFromTheSettings)
{
    ASSERT_TRUE(EditSettings(
        CONFIG_FILE, [](CConfigXML& config) { return config.writeInt("SkribWorkNE", "Flag", "Is_SpeedFirst", 1); }));
    Make().Play({NePen(UP, 1000, 100)});
    EXPECT_FALSE(Play({NePen(DOWN, 2100, 30000, 0)}).empty());
}

// The jump filter's report before is the thread's own: a board that arrives
// starts from 0, whatever an earlier board's pen last said.
TEST_F(NeFamily, NewBoardStartsTheJumpFilterAfresh)
{
    Play({NePen(UP, 1000, 5000)});
    Make();
    EXPECT_FALSE(Play({NePen(DOWN, 3000, 100, 40)}).empty());
}

// The weight of the new point follows |B|: 0.4 at 0, 0.1 at 9500, and
// never below 0 (|B| reaches 49151).
TEST_F(NeFamily, SmoothingWeightFollowsB)
{
    const struct
    {
        int b;
        float rc1;
    } cases[] = {
        {0, 0.4f},           {-4750, 0.25f}, {4750, 0.25f}, {9500, 0.1f},  {-9500, 0.1f},
        {12666, 0.0000211f}, {12667, 0.0f},  {20000, 0.0f}, {49151, 0.0f}, {-16384, 0.0f},
    };
    for (const auto& c : cases) {
        Play({NePen(UP, 1000, c.b), NePen(DOWN, 1000, c.b)});
        const CRecordingMouseCtrl::Settings s = m_work->Engine();
        EXPECT_NEAR(c.rc1, s.rc1, 1e-5) << "B " << c.b;
        EXPECT_NEAR(1.0f - c.rc1, s.rc2, 1e-5) << "B " << c.b;
    }
}

// The front button: its code to the whiteboard application, then a left
// click unless the board window is in front; once per touch. The answer is
// waited for without the work thread's lock.
TEST_F(NeFamily, FrontButtonSendsItsCodeAndClicks)
{
    struct Case
    {
        const char* name;
        int isDefault, front; // the pen settings at the start
        bool softStart, inFront;
        Log expected;
    } cases[] = {
        {"no whiteboard application", 1, 0, false, false, {MOVE_HERE, "elfc", "ldown", "lup"}},
        {"board window in front", 1, 0, true, true, {MOVE_HERE, "elfc", "bard"}},
        {"board window not in front", 1, 0, true, false, {MOVE_HERE, "elfc", "bard", "ldown", "lup"}},
        {"FRONT 4", 0, 4, false, false, {MOVE_HERE, "moue", "ldown", "lup"}},
        // No valid setting yet: the code is empty and nothing is sent for it.
        {"empty code", 0, 11, false, false, {MOVE_HERE, "ldown", "lup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(EditSettings(CONFIG_FILE, [&](CConfigXML& config) {
            return config.writeInt("SkribWorkNE", "KAPANSET", "Is_Default", c.isDefault) &&
                   config.writeInt("SkribWorkNE", "KAPANSET", "FRONT", c.front);
        }));
        CTestNE& work = Make();
        g_bSoftStart = c.softStart;
        m_host.m_bAnswerInFront = c.inFront;
        std::vector<std::future<bool>> pending;
        bool free = true;
        work.m_onWait = [&] { free = free && LockIsFree(work, pending); };
        EXPECT_EQ(c.expected, Play({NePen(FRONT, 1000, 0)}));
        EXPECT_TRUE(free) << "the answer was waited for under the work thread's lock";
        for (auto& p : pending)
            p.get();
        work.m_onWait = nullptr;
        EXPECT_EQ(Log{}, Play({NePen(FRONT, 1000, 0), NePen(BACK, 1000, 0)})) << "once per touch";
        Play({NePen(UP, 1000, 0)});
        EXPECT_FALSE(Play({NePen(FRONT, 1000, 0)}).empty()) << "after pen up";
    }
}

TEST_F(NeFamily, BackButtonAsksThenPressesTheSideKey)
{
    g_bSoftStart = true;
    EXPECT_EQ((Log{MOVE_HERE, "bard", "elbc"}), Play({NePen(BACK, 1000, 0), NePen(BACK, 1000, 0)}));
}

TEST_F(NeFamily, PenSettingsChooseTheButtonCodes)
{
    ASSERT_TRUE(EditSettings(CONFIG_FILE, [](CConfigXML& config) {
        return config.writeInt("SkribWorkNE", "KAPANSET", "Is_Default", 0) &&
               config.writeInt("SkribWorkNE", "KAPANSET", "FRONT", 4) &&
               config.writeInt("SkribWorkNE", "KAPANSET", "BACK", 6);
    }));
    EXPECT_TRUE(m_work->DealClientNotify(NOTIFY_PENSET_RELOAD, 0));
    EXPECT_EQ((Log{"moue", "earh", "moue", "earh"}), m_work->Codes());
    ASSERT_TRUE(EditSettings(
        CONFIG_FILE, [](CConfigXML& config) { return config.writeInt("SkribWorkNE", "KAPANSET", "FRONT", 11); }));
    EXPECT_TRUE(m_work->DealClientNotify(NOTIFY_PENSET_RELOAD, 0));
    EXPECT_EQ((Log{"moue", "earh", "moue", "earh"}), m_work->Codes()) << "11 is out of the table";
}

// Four targets as (A, B), column by column; their device points are about
// (2050, 3040), (2121, 12021), (14142, 2828), (14142, 11314).
const int TARGETS[4][2] = {{3600, 700}, {10000, 7000}, {12000, -8000}, {18000, -2000}};
// 8 reports settle, 20 are kept, the next finishes the point.
constexpr int REPORTS_PER_POINT = 29;
constexpr int LEVEL = 255;

TEST_F(NeFamily, CalibrationEndsOnceThePenIsLiftedWithoutTheLock)
{
    const int LIMIT = CSkribWorkBase::ORIENT_LIFT_READS;
    const struct
    {
        const char* name;
        Reports after;
        size_t left;
    } cases[] = {
        {"pen lifted", {NePen(DOWN, 1, 1), NePen(DOWN, 1, 1), NePen(UP, 1, 1), NePen(DOWN, 1, 1)}, 1},
        {"the pen stays down", Reports(static_cast<size_t>(LIMIT) + 2, NePen(DOWN, 1, 1)), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestNE& work = Make();
        ASSERT_TRUE(work.DealClientNotify(NOTIFY_ORIENT_START, 4));
        // A pen up at the target ends the touch before (the report ahead of
        // it makes it pass the jump filter), then the pen touches the target.
        auto touch = [&](int k) {
            work.Play({NePen(NO_COMMAND, TARGETS[k][0], TARGETS[k][1], LEVEL),
                       NePen(UP, TARGETS[k][0], TARGETS[k][1], LEVEL)});
            work.Play(Reports(REPORTS_PER_POINT, NePen(DOWN, TARGETS[k][0], TARGETS[k][1], LEVEL)));
        };
        for (int k = 0; k < 3; ++k)
            touch(k);
        work.Board().Queue(c.after);
        std::vector<std::future<bool>> pending;
        bool free = true;
        work.m_onPause = [&](int) { free = free && LockIsFree(work, pending); };
        work.Board().m_onRead = [&] { free = free && LockIsFree(work, pending); };
        m_log.Clear();
        touch(3);
        work.Board().m_onRead = nullptr;
        work.m_onPause = nullptr;
        for (auto& p : pending)
            p.get();

        EXPECT_TRUE(free) << "the end of the run held the work thread's lock";
        EXPECT_EQ(c.left, work.Board().Queued());
        const Log log = m_log.Snapshot();
        ASSERT_EQ(3u, log.size());
        EXPECT_EQ((Log{"client fin", "pause 1"}), Log(log.begin(), log.begin() + 2));
        EXPECT_EQ(0u, log.back().rfind("move ", 0)) << log.back();
        EXPECT_EQ(STATE_NORMAL, work.State());
        // The stored points are in use.
        Play({NePen(NO_COMMAND, TARGETS[0][0], TARGETS[0][1], LEVEL)});
        EXPECT_EQ((Log{"move 57,36", "ldown"}), Play({NePen(DOWN, TARGETS[0][0], TARGETS[0][1], LEVEL)}));
    }
}

} // namespace
