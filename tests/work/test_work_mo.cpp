// The MO and MOD boards' work threads from tables of raw reports: the
// factory's rows, the coordinates (y before x) and command tables, the pen
// values with their gestures and the announced style, the board's hot keys,
// MOD's button hold with the release timer's window (raced against its
// expiries), and MOD's two-user mode with the board's mode commands.
#include "tests/support/TestSupport.h"
#include "tests/work/PenDoubles.h"
#include "work/SkribWorkMO.h"
#include "work/SkribWorkMOD.h"

#include "config/ConfigXML.h"
#include "pointer/linux/Injection.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Log = std::vector<std::string>;
using Reports = std::vector<PenReport>;

constexpr int T = MO_HEAD_T;
constexpr int S = MO_HEAD_S;
constexpr int Q = MO_CMD_PRESS;
constexpr int A = MO_CMD_RELEASE;
constexpr int P = MO_CMD_VALUE;
constexpr int B = MOD_CMD_BUTTON;

PenReport Mo(int head, int command, int x = 0, int y = 0, int value = 0)
{
    PenReport r(MO_REPORT_SIZE);
    EncodeMoReport(MO_FAMILY_MO, MoReport{head, command, x, y, value}, r.data());
    return r;
}

PenReport Mod(int head, int command, int x = 0, int y = 0, int value = 0)
{
    PenReport r(MO_REPORT_SIZE);
    EncodeMoReport(MO_FAMILY_MOD, MoReport{head, command, x, y, value}, r.data());
    return r;
}

PenReport Raw(std::vector<int> seven)
{
    PenReport r;
    unsigned char x = 0;
    for (int v : seven) {
        r.push_back(static_cast<unsigned char>(v));
        x ^= static_cast<unsigned char>(v);
    }
    r.push_back(x);
    return r;
}

std::string Ev(int type)
{
    return "event " + std::to_string(type);
}

class MoBoards : public PenBoardTest
{
protected:
    // "DriverSet" of `section` with the given attributes.
    void Settings(const char* section, const std::vector<std::pair<const char*, int>>& values)
    {
        ASSERT_TRUE(EditSettings(CONFIG_FILE, [&](CConfigXML& config) {
            bool ok = true;
            for (const auto& v : values)
                ok = ok && config.writeInt(section, "DriverSet", v.first, v.second);
            return ok;
        }));
    }
};

TEST_F(MoBoards, FactoryChoosesTheFamilies)
{
    const struct
    {
        int driverType;
        const char* name; // null: no thread
    } cases[] = {
        {DRIVER_MO, "SkribWorkMO"},    {DRIVER_MOG, "SkribWorkMO"},    {DRIVER_MOD, "SkribWorkMOD"},
        {DRIVER_MODG, "SkribWorkMOD"}, {DRIVER_DETECT_KA_MO, nullptr}, {DRIVER_DETECT_KAD_MOD, nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CSkribWorkBase> work(CSkribWorkBase::CreateWorkThread(c.driverType));
        ASSERT_EQ(c.name != nullptr, work != nullptr) << c.driverType;
        if (!work)
            continue;
        EXPECT_EQ(c.name, work->Name());
        const bool mod = dynamic_cast<CSkribWorkMOD*>(work.get()) != nullptr;
        const bool mo = dynamic_cast<CSkribWorkMO*>(work.get()) != nullptr;
        EXPECT_EQ(std::string(c.name) == "SkribWorkMOD", mod && !mo) << c.driverType;
    }
}

// x from bytes 5-6, y from bytes 3-4 (against the KA boards' order); bits
// 6 and 7 are not read; every report sets the point.
TEST_F(MoBoards, CoordinatesTakeYFirst)
{
    const struct
    {
        const char* name;
        bool mod;
        PenReport report;
        wxRealPoint point;
    } cases[] = {
        {"all six bits", false, Raw({0xAA, 0, 0x51, 0x3F, 0x3F, 0x3F, 0x3F}), {4095, 4095}},
        {"upper bits ignored", false, Raw({0xAA, 0, 0x51, 0xFF, 0xC1, 0x00, 0x7F}), {63, 4033}},
        {"MOD y first", true, Raw({0xEE, 0, 0x61, 0x01, 0x02, 0x03, 0x04}), {196, 66}},
        {"hot-key code", false, Raw({0xAA, 0, 0xA9, 0x00, 0x0A, 0x00, 0x0B}), {11, 10}},
    };
    for (const auto& c : cases) {
        CPenProbe& work = c.mod ? Make<CSkribWorkMOD>() : Make<CSkribWorkMO>();
        work.Play({c.report});
        EXPECT_EQ(c.point, work.DevPoint()) << c.name;
    }
    // The pointer goes where x and y say.
    Make<CSkribWorkMO>();
    EXPECT_EQ((Log{"move 300,200", "ldown", "lup"}), Play({Mo(T, Q, 300, 200), Mo(T, A, 300, 200)}));
}

TEST_F(MoBoards, CommandTablesOfBothFamilies)
{
    const struct
    {
        const char* name;
        bool mod;
        Reports reports;
        Log expected;
    } cases[] = {
        {"MO press, head AA", false, {Mo(T, Q, 100, 200)}, {"move 100,200", "ldown"}},
        {"MO press, head EE", false, {Mo(S, Q, 100, 200)}, {"move 100,200", "ldown"}},
        {"MO release", false, {Mo(T, Q, 100, 200), Mo(T, A, 300, 300)}, {"move 100,200", "ldown", "lup"}},
        {"MO knows no button report", false, {Mo(T, B, 100, 200)}, {}},
        {"MO value without gestures", false, {Mo(T, P, 0, 0, 5)}, {}},
        {"other head dropped", false, {Raw({0xAB, 0, 0x51, 1, 2, 3, 4})}, {}},
        {"MOD T press", true, {Mod(T, Q, 100, 200)}, {"move 100,200", "ldown"}},
        // Outside the two-user mode the S pen is the pointer too.
        {"MOD S press", true, {Mod(S, Q, 100, 200)}, {"move 100,200", "ldown"}},
        {"MOD release moves on",
         true,
         {Mod(T, Q, 100, 200), Mod(S, A, 100, 200)},
         {"move 100,200", "ldown", "lup", "move 100,200"}},
        {"MOD button press holds", true, {Mod(S, B, 100, 200)}, {"move 100,200", "ldown", Ev(EVENT_RELEASE_TIMER)}},
    };
    for (const auto& c : cases) {
        if (c.mod)
            Make<CSkribWorkMOD>();
        else
            Make<CSkribWorkMO>();
        EXPECT_EQ(c.expected, Play(c.reports)) << c.name;
    }
}

// The board's own keys by the key map, on a board that says it sends them:
// MO the 14 codes, MOD also the second range.
TEST_F(MoBoards, BoardHotKeysNeedTheHandFlag)
{
    for (bool mod : {false, true}) {
        for (bool hadHand : {false, true}) {
            for (const MoHotKey& key : MO_HOT_KEYS) {
                const bool known = hadHand && (mod || (&key - MO_HOT_KEYS) < MO_HOT_KEY_COUNT);
                CPenProbe& work = mod ? Make<CSkribWorkMOD>(hadHand) : Make<CSkribWorkMO>(hadHand);
                Play({(mod ? Mod : Mo)(T, key.code, 0, 0, 0)});
                work.Work().OnTimer(TIMEOUT_SIDEKEY);
                const std::string name = key.name;
                const Log expected = !known             ? Log{}
                                     : name == "orient" ? Log{Ev(EVENT_START_ORIENT)}
                                     : name == "board"  ? Log{Ev(EVENT_START_BOARD_SOFT)}
                                                        : Log{name};
                EXPECT_EQ(expected, m_log.Snapshot()) << name << " " << int(key.code) << " mod " << mod;
            }
        }
    }
}

// The pen value: to the settings client while it asks, else the gestures
// by the reporting pen's thresholds. MO starts the whiteboard application
// before the eraser; MOD sends the eraser and starts it only when it had not
// announced itself, then pauses outside its lock.
TEST_F(MoBoards, PenValuesSwitchTheModeFromTheThresholds)
{
    Settings("SkribWorkMO", {{"VALUE1_T", 20}, {"VALUE2_T", 60}, {"GESTURE_T", 1}});
    Settings(
        "SkribWorkMOD",
        {{"VALUE1_T", 20}, {"VALUE2_T", 60}, {"GESTURE_T", 1}, {"VALUE1_S", 300}, {"VALUE2_S", 600}, {"GESTURE_S", 1}});
    const std::string START = Ev(EVENT_START_BOARD_SOFT);
    const struct
    {
        const char* name;
        bool mod;
        bool softStart;
        int sendValue; // NOTIFY_DRIVERSET_DATA before, -1 none
        PenReport report;
        Log expected;
    } cases[] = {
        {"MO 20 eraser", false, false, -1, Mo(T, P, 0, 0, 20), {START, "earh"}},
        {"MO 20 eraser, application running", false, true, -1, Mo(T, P, 0, 0, 20), {START, "earh"}},
        {"MO 21 mouse", false, false, -1, Mo(T, P, 0, 0, 21), {"moue"}},
        {"MO 60 mouse", false, false, -1, Mo(T, P, 0, 0, 60), {"moue"}},
        {"MO 61 pen", false, false, -1, Mo(T, P, 0, 0, 61), {"pend"}},
        {"MO 0 eraser", false, false, -1, Mo(T, P, 0, 0, 0), {START, "earh"}},
        // byte 4 alone: the value 200 over y's low byte
        {"MO 200 raw", false, false, -1, Raw({0xAA, 0, 0x50, 0x00, 0xC8, 0x01, 0x00}), {"pend"}},
        {"MO value to the client", false, false, 1, Mo(T, P, 0, 0, 7), {"client 7"}},
        {"MO client off again", false, false, 0, Mo(T, P, 0, 0, 7), {START, "earh"}},
        {"MOD T 20, application off", true, false, -1, Mod(T, P, 0, 0, 20), {"earh", START, "wait 1000"}},
        {"MOD T 20, application on", true, true, -1, Mod(T, P, 0, 0, 20), {"earh"}},
        {"MOD T 61 pen", true, false, -1, Mod(T, P, 0, 0, 61), {"pend"}},
        // Bytes 4-5 = 01 00 is 256: pen for T, eraser for S.
        {"MOD T 256", true, false, -1, Raw({0xAA, 0, 0x50, 0x00, 0x01, 0x00, 0x00}), {"pend"}},
        {"MOD S 256", true, true, -1, Raw({0xEE, 0, 0x50, 0x00, 0x01, 0x00, 0x00}), {"earh"}},
        {"MOD S 301 mouse", true, false, -1, Mod(S, P, 0, 0, 301), {"moue"}},
        {"MOD value to the client", true, false, 1, Mod(S, P, 0, 0, 4660), {"client 4660"}},
    };
    for (const auto& c : cases) {
        CPenProbe& work = c.mod ? Make<CSkribWorkMOD>() : Make<CSkribWorkMO>();
        if (c.sendValue >= 0) {
            EXPECT_TRUE(work.Work().DealClientNotify(NOTIFY_DRIVERSET_DATA, c.sendValue)) << c.name;
        }
        g_bSoftStart = c.softStart;
        EXPECT_EQ(c.expected, Play({c.report})) << c.name;
    }
    // Values of NOTIFY_DRIVERSET_DATA other than 0 and 1 change nothing.
    CPenProbe& work = Make<CSkribWorkMO>();
    EXPECT_FALSE(work.Work().DealClientNotify(NOTIFY_DRIVERSET_DATA, 2));
    EXPECT_EQ((Log{"moue"}), Play({Mo(T, P, 0, 0, 30)}));
    // During a calibration run a value does nothing.
    ASSERT_TRUE(work.Work().DealClientNotify(NOTIFY_ORIENT_START, 4));
    EXPECT_EQ(Log{}, Play({Mo(T, P, 0, 0, 30)}));
}

// The style announced: from "GESTURE_T" 1 only, at the start and on each
// reload; "GESTURE_S" has no say.
TEST_F(MoBoards, GestureSwitchChoosesTheAnnouncedStyle)
{
    const struct
    {
        bool mod;
        int gestureT;
        int gestureS;
        int style;
    } cases[] = {
        {false, 0, 0, DRIVER_MO},  {false, 1, 0, DRIVER_MOG}, {false, 2, 0, DRIVER_MO}, {true, 0, 0, DRIVER_MOD},
        {true, 1, 0, DRIVER_MODG}, {true, 0, 1, DRIVER_MOD},  {true, 2, 1, DRIVER_MOD},
    };
    for (const auto& c : cases) {
        const char* section = c.mod ? "SkribWorkMOD" : "SkribWorkMO";
        Settings(section, {{"GESTURE_T", c.gestureT}, {"GESTURE_S", c.gestureS}});
        const std::string style = "style " + std::to_string(c.style);
        m_work.reset();
        m_log.Clear();
        auto* work = c.mod ? static_cast<CPenProbe*>(new CRecordingPen<CSkribWorkMOD>(m_log, m_host))
                           : static_cast<CPenProbe*>(new CRecordingPen<CSkribWorkMO>(m_log, m_host));
        m_work.reset(work);
        ASSERT_TRUE(c.mod ? static_cast<CRecordingPen<CSkribWorkMOD>*>(work)->Start()
                          : static_cast<CRecordingPen<CSkribWorkMO>*>(work)->Start());
        EXPECT_EQ(Log{style}, m_log.Take()) << section << " " << c.gestureT;
        EXPECT_TRUE(work->Work().DealClientNotify(NOTIFY_DRIVERSET_RELOAD, 0));
        EXPECT_EQ(Log{style}, m_log.Take()) << "reload " << section << " " << c.gestureT;
    }
    // A reload without "DriverSet": gestures off.
    ASSERT_TRUE(EditSettings(CONFIG_FILE, [](CConfigXML& config) {
        TiXmlElement* e = config.Find_Element("SkribWorkMO", "DriverSet");
        if (e)
            e->Parent()->RemoveChild(e);
        return true;
    }));
    CPenProbe& work = Make<CSkribWorkMO>();
    EXPECT_TRUE(work.Work().DealClientNotify(NOTIFY_DRIVERSET_RELOAD, 0));
    EXPECT_EQ((Log{"style " + std::to_string(DRIVER_MO)}), m_log.Take());
    EXPECT_EQ(Log{}, Play({Mo(T, P, 0, 0, 0)}));
}

// A button's hold: pressed at the first 'b', moved by the others, not let go
// by an 'a', released by the release time-out once; the timer's window
// decides which expiry counts. Steps: a report, "arm" (the main thread
// handles the start event; "-" when the window was closed meanwhile), or
// "expire" (the timer fires).
TEST_F(MoBoards, ButtonHoldEndsWithTheReleaseTimeOutOnce)
{
    const std::string START = Ev(EVENT_RELEASE_TIMER);
    struct Step
    {
        PenReport report; // empty: a timer step
        const char* timer;
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        Log expected;
    } cases[] = {
        {"hold, then silence",
         {{Mod(T, B, 100, 200), ""}, {{}, "arm"}, {Mod(T, B, 100, 200), ""}, {{}, "arm"}, {{}, "expire"}},
         {"move 100,200", "ldown", START, "move 100,200", START, "lup", "move 100,200"}},
        {"an 'a' does not release",
         {{Mod(T, B, 100, 200), ""}, {{}, "arm"}, {Mod(T, A, 100, 200), ""}, {{}, "expire"}},
         {"move 100,200", "ldown", START, "lup", "move 100,200"}},
        // The first window's expiry fires after the second press asked for a
        // new one: it is dropped, the new one releases.
        {"stale expiry",
         {{Mod(T, B, 100, 200), ""},
          {{}, "arm"},
          {Mod(T, B, 100, 200), ""},
          {{}, "expire"},
          {{}, "arm"},
          {{}, "expire"}},
         {"move 100,200", "ldown", START, "move 100,200", START, "lup", "move 100,200"}},
        // A plain press closes the window: the expiry of the old timer
        // releases nothing; the 'a' does.
        {"plain press ends the hold",
         {{Mod(T, B, 100, 200), ""}, {{}, "arm"}, {Mod(T, Q, 100, 200), ""}, {{}, "expire"}, {Mod(T, A, 100, 200), ""}},
         {"move 100,200", "ldown", START, "move 100,200", "lup", "move 100,200"}},
        // Closed before the main thread handled the start event: no timer.
        {"closed before armed",
         {{Mod(T, B, 100, 200), ""}, {Mod(T, Q, 100, 200), ""}, {{}, "-"}, {{}, "expire"}},
         {"move 100,200", "ldown", START, "move 100,200"}},
        {"an expiry without a window", {{{}, "expire"}}, {}},
    };
    for (const auto& c : cases) {
        CPenProbe& work = Make<CSkribWorkMOD>();
        for (const Step& step : c.steps) {
            const std::string timer = step.timer;
            if (!step.report.empty())
                work.Play({step.report});
            else if (timer == "arm")
                EXPECT_TRUE(m_host.ArmRelease()) << c.name;
            else if (timer == "-")
                EXPECT_FALSE(m_host.ArmRelease()) << c.name;
            else
                work.Work().OnTimer(TIMEOUT_RELEASE);
        }
        Log log = m_log.Take();
        // The recording engine's smoothing moves are not the point here.
        EXPECT_EQ(c.expected, log) << c.name;
    }
}

// Button reports on the work thread race the main thread's timer: arm and
// expire as fast as they come. Every release follows a press, and after
// the last report's window expires the pointer is up.
TEST_F(MoBoards, ButtonHoldRacesTheReleaseTimer)
{
    CPenProbe& work = Make<CSkribWorkMOD>();
    std::atomic<bool> done{false};
    std::thread timer([&] {
        while (!done) {
            m_host.ArmRelease();
            work.Work().OnTimer(TIMEOUT_RELEASE);
        }
    });
    for (int i = 0; i < 2000; ++i)
        work.Play({Mod(T, i % 7 == 6 ? A : B, 100, 200)});
    done = true;
    timer.join();
    m_host.ArmRelease();
    work.Work().OnTimer(TIMEOUT_RELEASE);
    int down = 0;
    for (const std::string& e : m_log.Take()) {
        if (e == "ldown")
            ++down;
        else if (e == "lup")
            --down;
        ASSERT_TRUE(down == 0 || down == 1) << "a release without a press, or two presses";
    }
    EXPECT_EQ(0, down);
}

// The two-user mode: the T pen keeps the pointer, the S pen's actions go
// over the link at the converted points; a T release goes to the nearer of
// the two last points (ties: S). The board hears the mode commands after
// the link is made and after it is closed; once the mode is off, a report
// that arrives while the link goes reaches the pointer, never the link.
TEST_F(MoBoards, TwoUserModeSendsTheSPenOverTheLink)
{
    CPenProbe& work = Make<CSkribWorkMOD>();
    work.Board().m_onWrite = [&](const unsigned char* data, int len) {
        char text[3 * MO_REPORT_SIZE + 1] = "";
        for (int i = 0; i < len && i < MO_REPORT_SIZE; ++i)
            snprintf(text + 3 * i, 4, "%02X ", data[i]);
        m_log.Add(std::string("board ") + text);
    };
    Log onClose;
    m_host.m_onDualSock = [&](const std::string& what) {
        if (what == "dualsock closed") {
            m_log.Clear();
            work.Play({Mod(S, Q, 700, 700)});
            onClose = m_log.Take();
        }
    };
    ASSERT_TRUE(work.Work().DealClientNotify(NOTIFY_DUAL_START, 5000));
    EXPECT_EQ((Log{"dualsock 5000", "board DE 00 00 00 00 00 00 DE "}), m_log.Take());

    // Where a report's actions go: over the link ("dual <action> x,y", the
    // first one given) or to the system pointer (no "dual" record).
    auto overLink = [](const Log& log) {
        return !log.empty() &&
               std::all_of(log.begin(), log.end(), [](const std::string& e) { return e.rfind("dual ", 0) == 0; });
    };
    auto onPointer = [](const Log& log) {
        return !log.empty() &&
               std::none_of(log.begin(), log.end(), [](const std::string& e) { return e.rfind("dual ", 0) == 0; });
    };
    const struct
    {
        const char* name;
        PenReport report;
        bool link;
        const char* first;
    } cases[] = {
        {"S press over the link", Mod(S, Q, 110, 90), true, "dual 1 110,90"},
        {"T press on the pointer", Mod(T, Q, 400, 400), false, "move 400,400"},
        {"S button over the link", Mod(S, B, 120, 90), true, nullptr},
        // (100, 100): S at (120, 90) is nearer than T at (400, 400).
        {"T release near S", Mod(T, A, 100, 100), true, nullptr},
        {"T release near T", Mod(T, A, 390, 400), false, "lup"},
        {"S press again", Mod(S, Q, 110, 90), true, nullptr},
        {"S release", Mod(S, A, 110, 90), true, nullptr},
        // Equal distances: T last at (200, 100), S at (100, 200).
        {"T press", Mod(T, Q, 200, 100), false, nullptr},
        {"S press", Mod(S, Q, 100, 200), true, nullptr},
        {"T release at equal distances", Mod(T, A, 150, 150), true, nullptr},
    };
    for (const auto& c : cases) {
        const Log log = Play({c.report});
        EXPECT_TRUE(c.link ? overLink(log) : onPointer(log)) << c.name << ": " << ::testing::PrintToString(log);
        if (c.first && !log.empty()) {
            EXPECT_EQ(c.first, log.front()) << c.name;
        }
    }

    ASSERT_TRUE(work.Work().DealClientNotify(NOTIFY_DUAL_SHUTDOWN, 0));
    EXPECT_TRUE(onPointer(onClose)) << "the mode was still on while the link went: "
                                    << ::testing::PrintToString(onClose);
    EXPECT_EQ((Log{"board DF 00 00 00 00 00 00 DF "}), m_log.Take());
    // Off: both pens are the pointer again.
    EXPECT_EQ((Log{"lup", "move 300,300"}), Play({Mod(S, A, 300, 300)}));
}

} // namespace
