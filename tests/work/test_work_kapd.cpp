// The 8-byte pen boards of the KA and KAPD families from tables of raw
// reports: the command tables and coordinates of both, the board's own hot
// keys, the pen buttons and the whiteboard application's answer to "bard",
// the second pen in the two-user mode, the pen settings, and the end of a
// calibration run with its wait for the pen to lift.
#include "tests/support/TestSupport.h"
#include "tests/work/PenDoubles.h"
#include "work/SkribWorkKAPD.h"
#include "work/SkribWorkNE.h"

#include "config/ConfigXML.h"
#include "pointer/linux/Injection.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;
using Reports = std::vector<PenReport>;

PenReport Kapd(int head, int command, int x = 0, int y = 0)
{
    return KaPen(KA_FAMILY_KAPD, head, command, x, y);
}

PenReport Ka(int head, int command, int x = 0, int y = 0)
{
    return KaPen(KA_FAMILY_KA, head, command, x, y);
}

constexpr int EE = KA_HEAD_FIRST_PEN;
constexpr int AA = KA_HEAD_SECOND_PEN;

class PenBoards : public PenBoardTest
{
protected:
    using PenBoardTest::Make;
    CPenProbe& Make(KaFamily family, bool hadHand = false)
    {
        return family == KA_FAMILY_KA ? Make<CSkribWorkKA>(hadHand) : Make<CSkribWorkKAPD>(hadHand);
    }
};

// The factory's rows for the pen boards, and the names they run under.
TEST_F(PenBoards, FactoryChoosesThePenFamilies)
{
    const struct
    {
        int driverType;
        const char* family; // "KA", "KAPD", "NE", or null for no thread
    } cases[] = {
        {DRIVER_KA, "KA"}, {DRIVER_KAD, "KAPD"},          {DRIVER_KAPD1, "KAPD"},         {DRIVER_KAPD2, "KAPD"},
        {DRIVER_NE, "NE"}, {DRIVER_DETECT_KAPD, nullptr}, {DRIVER_DETECT_KA_MO, nullptr}, {DRIVER_VU, nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CSkribWorkBase> work(CSkribWorkBase::CreateWorkThread(c.driverType));
        const std::string family = !work                                       ? "none"
                                   : dynamic_cast<CSkribWorkKA*>(work.get())   ? "KA"
                                   : dynamic_cast<CSkribWorkKAPD*>(work.get()) ? "KAPD"
                                   : dynamic_cast<CSkribWorkNE*>(work.get())   ? "NE"
                                                                               : "other";
        EXPECT_EQ(c.family ? c.family : "none", family) << c.driverType;
        if (work) {
            EXPECT_EQ(c.family == std::string("NE") ? "SkribWorkNE" : "SkribWorkKAPD", work->Name()) << c.driverType;
        }
    }
}

// Each family's command table from a fresh board: what one report does.
TEST_F(PenBoards, EachFamilyDispatchesItsOwnCodes)
{
    struct Case
    {
        const char* name;
        KaFamily family;
        Reports reports;
        Log expected;
    } cases[] = {
        {"KAPD first pen press", KA_FAMILY_KAPD, {Kapd(EE, 0x81, 100, 200)}, {"move 100,200", "ldown"}},
        {"KAPD second pen outside two-user mode",
         KA_FAMILY_KAPD,
         {Kapd(AA, 0x81, 100, 200)},
         {"move 100,200", "ldown"}},
        {"KAPD release",
         KA_FAMILY_KAPD,
         {Kapd(EE, 0x81, 100, 200), Kapd(EE, 0x83, 300, 300)},
         {"move 100,200", "ldown", "lup"}},
        {"KAPD second pen release",
         KA_FAMILY_KAPD,
         {Kapd(EE, 0x81, 100, 200), Kapd(AA, 0x83, 300, 300)},
         {"move 100,200", "ldown", "lup"}},
        {"KAPD does not know the KA press", KA_FAMILY_KAPD, {Kapd(EE, 0x51, 100, 200)}, {}},
        {"KA press", KA_FAMILY_KA, {Ka(EE, 0x51, 100, 200)}, {"move 100,200", "ldown"}},
        {"KA press with head AA", KA_FAMILY_KA, {Ka(AA, 0x51, 100, 200)}, {"move 100,200", "ldown"}},
        // After a KA release the pointer follows the pen without a button.
        {"KA release moves on",
         KA_FAMILY_KA,
         {Ka(EE, 0x51, 100, 200), Ka(EE, 0x61, 300, 310)},
         {"move 100,200", "ldown", "lup", "move 300,310"}},
        {"KA does not know the KAPD press", KA_FAMILY_KA, {Ka(EE, 0x81, 100, 200)}, {}},
        {"a wrong xor is dropped",
         KA_FAMILY_KAPD,
         {[] {
             PenReport r = Kapd(EE, 0x81, 100, 200);
             r[KA_CHECKSUM_OFFSET] ^= 1;
             return r;
         }()},
         {}},
        {"a head other than EE and AA is dropped",
         KA_FAMILY_KA,
         {[] {
             PenReport r = Ka(EE, 0x51, 100, 200);
             r[KA_HEAD_OFFSET] = 0x03;
             r[KA_CHECKSUM_OFFSET] = KaChecksum(r.data());
             return r;
         }()},
         {}},
    };
    for (const Case& c : cases) {
        Make(c.family);
        EXPECT_EQ(c.expected, Play(c.reports)) << c.name;
    }
}

TEST_F(PenBoards, CoordinatesOfBothCodings)
{
    struct Case
    {
        const char* name;
        KaFamily family;
        PenReport report;
        wxRealPoint point;
    } cases[] = {
        {"KAPD raw 0", KA_FAMILY_KAPD, {0xEE, 0, 0x81, 0, 0, 0, 0, 0x6F}, {16384, 16384}},
        // The axis counts down from 16384: all seven bits set is 1, not 0.
        {"KAPD all bits", KA_FAMILY_KAPD, {0xEE, 0, 0x81, 0x7F, 0x7F, 0x7F, 0x7F, 0x6F}, {1, 1}},
        {"KA upper bits ignored", KA_FAMILY_KA, {0xEE, 0, 0x51, 0x41, 0x7F, 0x02, 0x05, 0x86}, {127, 133}},
        // Every report sets the point, whatever its command.
        {"KA hot-key code", KA_FAMILY_KA, {0xEE, 0, 0xFA, 0x00, 0x0A, 0x00, 0x0B, 0x15}, {10, 11}},
    };
    for (const Case& c : cases) {
        CPenProbe& work = Make(c.family);
        ASSERT_TRUE(KaReportValid(c.report.data(), c.report.size())) << c.name;
        work.Play({c.report});
        EXPECT_EQ(c.point, work.DevPoint()) << c.name;
    }
}

// The board's own keys go to the side keys by the key map, on a board that
// says it sends them; the side key fires as a single press when its timer
// runs out.
TEST_F(PenBoards, BoardHotKeysNeedTheHandFlag)
{
    for (bool hadHand : {false, true}) {
        for (const KaHotKey& key : KA_HOT_KEYS) {
            CPenProbe& work = Make(KA_FAMILY_KAPD, hadHand);
            Play({Kapd(EE, key.code)});
            work.Work().OnTimer(TIMEOUT_SIDEKEY);
            const Log log = m_log.Snapshot();
            const std::string name = key.name;
            // "orient" and "board" start the calibration and the whiteboard
            // application.
            const Log expected = !hadHand           ? Log{}
                                 : name == "orient" ? Log{"event " + std::to_string(EVENT_START_ORIENT)}
                                 : name == "board"  ? Log{"event " + std::to_string(EVENT_START_BOARD_SOFT)}
                                                    : Log{name};
            EXPECT_EQ(expected, log) << name << " " << int(key.code) << " hand " << hadHand;
        }
    }
    // A pen code of the other family is no key either.
    CPenProbe& ka = Make(KA_FAMILY_KA, true);
    Play({Ka(EE, 0x81)});
    ka.Work().OnTimer(TIMEOUT_SIDEKEY);
    EXPECT_EQ(Log{}, m_log.Snapshot());
}

// The front button: the side key "front", and a left click unless the
// whiteboard application answers that its board window is in front; once
// per stroke, first pen only. The answer is waited for without the work
// thread's lock.
TEST_F(PenBoards, FrontButtonClicksUnlessTheBoardWindowIsInFront)
{
    struct Case
    {
        const char* name;
        bool softStart;
        bool inFront;
        Log expected;
    } cases[] = {
        {"no whiteboard application", false, false, {"elfc", "ldown", "lup"}},
        {"board window in front", true, true, {"elfc", "bard"}},
        {"board window not in front", true, false, {"elfc", "bard", "ldown", "lup"}},
    };
    for (KaFamily family : {KA_FAMILY_KA, KA_FAMILY_KAPD}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (family == KA_FAMILY_KA ? " KA" : " KAPD"));
            CPenProbe& work = Make(family);
            g_bSoftStart = c.softStart;
            m_host.m_bAnswerInFront = c.inFront;
            std::vector<std::future<bool>> pending;
            bool free = true;
            work.m_onWait = [&] { free = free && LockIsFree(work.Work(), pending); };
            EXPECT_EQ(c.expected, Play({KaPen(family, EE, 0x85, 100, 200)}));
            EXPECT_TRUE(free) << "the answer was waited for under the work thread's lock";
            for (auto& p : pending)
                p.get();
            work.m_onWait = nullptr;
            // Once per stroke; the second pen's button does nothing.
            EXPECT_EQ(Log{}, Play({KaPen(family, EE, 0x85, 100, 200), KaPen(family, AA, 0x85, 100, 200)}));
            work.Work().OnTimer(TIMEOUT_SIDEKEY);
            Play({KaPen(family, EE, family == KA_FAMILY_KA ? 0x61 : 0x83, 100, 200)});
            g_bSoftStart = false;
            EXPECT_EQ((Log{"elfc", "ldown", "lup"}), Play({KaPen(family, EE, 0x85, 100, 200)})) << "after a release";
        }
    }
}

TEST_F(PenBoards, BackButtonAsksThenPressesTheSideKey)
{
    struct Case
    {
        bool softStart;
        Log expected;
    } cases[] = {
        {false, {"elbc"}},
        {true, {"bard", "elbc"}},
    };
    for (const Case& c : cases) {
        CPenProbe& work = Make(KA_FAMILY_KAPD);
        g_bSoftStart = c.softStart;
        EXPECT_EQ(c.expected, Play({Kapd(EE, 0x87), Kapd(EE, 0x87), Kapd(AA, 0x87)})) << c.softStart;
        work.Work().OnTimer(TIMEOUT_SIDEKEY);
    }
    Make(KA_FAMILY_KAPD);
    EXPECT_EQ(Log{}, Play({Kapd(AA, 0x87)})) << "second pen";
}

// In the two-user mode (split or not: pen boards have no split screen) the
// second pen is the second user, over the two-user link; the first pen
// keeps the pointer.
TEST_F(PenBoards, TwoUserModeSendsTheSecondPenOverTheLink)
{
    for (ClientNotify_Type start : {NOTIFY_DUAL_START, NOTIFY_DUAL_SPLIT_START}) {
        CPenProbe& work = Make(KA_FAMILY_KAPD);
        EXPECT_TRUE(work.Work().DealClientNotify(start, 5000));
        EXPECT_EQ(Log{"dualsock 5000"}, m_log.Snapshot());
        EXPECT_EQ((Log{"dual 1 1300,400", "dual 0 1300,400", "dual 2 1300,400"}),
                  Play({Kapd(AA, 0x81, 1300, 400), Kapd(AA, 0x83, 1300, 400)}));
        EXPECT_EQ((Log{"dual 1 100,400", "dual 0 100,400", "dual 2 100,400"}),
                  Play({Kapd(AA, 0x81, 100, 400), Kapd(AA, 0x83, 100, 400)}));
        EXPECT_EQ((Log{"move 200,300", "ldown", "lup"}), Play({Kapd(EE, 0x81, 200, 300), Kapd(EE, 0x83, 200, 300)}));
        m_log.Clear();
        EXPECT_TRUE(work.Work().DealClientNotify(NOTIFY_DUAL_SHUTDOWN, 0));
        EXPECT_EQ(Log{"dualsock closed"}, m_log.Snapshot());
        EXPECT_EQ((Log{"move 200,300", "ldown"}), Play({Kapd(AA, 0x81, 200, 300)})) << "back on the pointer";
    }
}

// The two-user link is the application's: it closes it when the mode ends
// or the board goes, not the thread's end.
TEST_F(PenBoards, TheThreadsEndLeavesTheLinkToTheApplication)
{
    CPenProbe& work = Make(KA_FAMILY_KAPD);
    ASSERT_TRUE(work.Work().DealClientNotify(NOTIFY_DUAL_START, 5000));
    m_log.Clear();
    m_work.reset();
    EXPECT_EQ(Log{}, m_log.Snapshot());
}

// The pen settings ("KAPANSET"), read at the start and on NOTIFY_PENSET_RELOAD,
// go to the side keys too.
TEST_F(PenBoards, PenSettingsChooseTheButtonCodes)
{
    using Edit = std::function<void(TiXmlElement&)>;
    struct Case
    {
        const char* name;
        Edit edit;
        Log codes; // front, back, then the side keys' front and back
    } cases[] = {
        {"defaults", [](TiXmlElement& e) { e.SetAttribute("Is_Default", 1); }, {"elfc", "elbc", "elfc", "elbc"}},
        {"FRONT 6, BACK 0",
         [](TiXmlElement& e) {
             e.SetAttribute("Is_Default", 0);
             e.SetAttribute("FRONT", 6);
             e.SetAttribute("BACK", 0);
         },
         {"earh", "anew", "earh", "anew"}},
        {"BACK 11 is out of the table: both stay",
         [](TiXmlElement& e) { e.SetAttribute("BACK", 11); },
         {"earh", "anew", "earh", "anew"}},
        {"FRONT -1 too",
         [](TiXmlElement& e) {
             e.SetAttribute("FRONT", -1);
             e.SetAttribute("BACK", 3);
         },
         {"earh", "anew", "earh", "anew"}},
        {"FRONT 10, BACK 3", [](TiXmlElement& e) { e.SetAttribute("FRONT", 10); }, {"pend", "next", "pend", "next"}},
        {"Is_Default 2 leaves both",
         [](TiXmlElement& e) {
             e.SetAttribute("Is_Default", 2);
             e.SetAttribute("FRONT", 1);
         },
         {"pend", "next", "pend", "next"}},
        {"no KAPANSET: all read as 0",
         [](TiXmlElement& e) { e.Parent()->RemoveChild(&e); },
         {"anew", "anew", "anew", "anew"}},
    };
    EXPECT_EQ((Log{"elfc", "elbc", "elfc", "elbc"}), Make(KA_FAMILY_KAPD).Codes()) << "the shipped settings";
    // Read at the start: an index out of the table there leaves the codes
    // empty.
    ASSERT_TRUE(EditSettings(CONFIG_FILE, [](CConfigXML& config) {
        return config.writeInt("SkribWorkKAPD", "KAPANSET", "Is_Default", 0) &&
               config.writeInt("SkribWorkKAPD", "KAPANSET", "FRONT", 11);
    }));
    CPenProbe& work = Make(KA_FAMILY_KA);
    EXPECT_EQ((Log{"", "", "", ""}), work.Codes());
    for (const Case& c : cases) {
        ASSERT_TRUE(EditSettings(CONFIG_FILE, [&](CConfigXML& config) {
            TiXmlElement* element = config.Find_Element("SkribWorkKAPD", "KAPANSET");
            if (element)
                c.edit(*element);
            return element != nullptr;
        })) << c.name;
        EXPECT_TRUE(work.Work().DealClientNotify(NOTIFY_PENSET_RELOAD, 0)) << c.name;
        EXPECT_EQ(c.codes, work.Codes()) << c.name;
    }
}

// Four targets in device units, column by column.
const wxPoint TARGETS[4] = {{2000, 3000}, {2000, 12000}, {14000, 3000}, {14000, 12000}};
// 8 reports settle, 20 are kept, the next finishes the point.
constexpr int REPORTS_PER_POINT = 29;

// After the last calibration point the thread waits, outside its lock, for
// the pen to lift before the stored points take effect; the wait ends with
// the first other report, a failed read, a stop request, or after
// ORIENT_LIFT_READS reports of a pen still down.
TEST_F(PenBoards, CalibrationEndsOnceThePenIsLiftedWithoutTheLock)
{
    const int LIMIT = CSkribWorkBase::ORIENT_LIFT_READS;
    struct Case
    {
        const char* name;
        KaFamily family;
        Reports after;  // what the board sends after the completing report
        int stopAtRead; // the thread is asked to stop at this read (0: never)
        size_t left;    // reports the wait leaves to the read loop
    } cases[] = {
        {"KAPD pen lifted",
         KA_FAMILY_KAPD,
         {Kapd(EE, 0x81), Kapd(AA, 0x81), Kapd(EE, 0x51), Kapd(EE, 0x83), Kapd(EE, 0x81)},
         0,
         1},
        {"KA pen lifted", KA_FAMILY_KA, {Ka(EE, 0x51), Ka(EE, 0x81), Ka(EE, 0x61), Ka(EE, 0x51)}, 0, 1},
        {"silence", KA_FAMILY_KAPD, {Kapd(EE, 0x81), Kapd(EE, 0x81)}, 0, 0},
        {"the pen stays down", KA_FAMILY_KAPD, Reports(static_cast<size_t>(LIMIT) + 3, Kapd(EE, 0x81)), 0, 3},
        {"asked to stop", KA_FAMILY_KAPD, Reports(100, Kapd(EE, 0x81)), 5, 95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPenProbe& work = Make(c.family);
        ASSERT_TRUE(work.Work().DealClientNotify(NOTIFY_ORIENT_START, 4));
        const int press = c.family == KA_FAMILY_KA ? 0x51 : 0x81;
        const int release = c.family == KA_FAMILY_KA ? 0x61 : 0x83;
        for (int k = 0; k < 3; ++k) {
            work.Play(Reports(REPORTS_PER_POINT, KaPen(c.family, EE, press, TARGETS[k].x, TARGETS[k].y)));
            work.Play({KaPen(c.family, EE, release, TARGETS[k].x, TARGETS[k].y)});
        }
        work.Board().Queue(c.after);
        std::vector<std::future<bool>> pending;
        bool free = true;
        work.m_onPause = [&](int) { free = free && LockIsFree(work.Work(), pending); };
        work.Board().m_onRead = [&] {
            const int reads = work.Board().Reads() + 1;
            if (reads == 1)
                free = free && LockIsFree(work.Work(), pending);
            if (reads == c.stopAtRead)
                work.Work().Stop();
        };
        m_log.Clear();
        work.Play(Reports(REPORTS_PER_POINT, KaPen(c.family, EE, press, TARGETS[3].x, TARGETS[3].y)));
        work.Board().m_onRead = nullptr;
        work.m_onPause = nullptr;
        for (auto& p : pending)
            p.get();

        EXPECT_TRUE(free) << "the end of the run held the work thread's lock";
        EXPECT_EQ(c.left, work.Board().Queued());
        const Log log = m_log.Snapshot();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ((Log{"client fin", "pause 1"}), Log(log.end() - 3, log.end() - 1));
        EXPECT_EQ(0u, log.back().rfind("move ", 0)) << log.back();
        EXPECT_EQ(STATE_NORMAL, work.State());
        // The stored points are in use: a target's device point lands on its
        // screen target (4 % margins of 1440 x 900).
        EXPECT_EQ((Log{"move 57,36", "ldown"}), Play({KaPen(c.family, EE, press, TARGETS[0].x, TARGETS[0].y)}));
    }
}

} // namespace
