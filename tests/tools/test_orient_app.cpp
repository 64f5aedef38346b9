// The calibration application: its targets from a table, and the program on
// a private X server, served by a settings server in this process whose
// stand-in for the board's work thread answers "fin" as the collector would.
#include "companions/common/CompanionTypes.h"
#include "companions/orient/OrientTargets.h"
#include "core/SkribWorkTypes.h"
#include "tests/ipc/ServerHarness.h"
#include "tests/support/XHelpers.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <csignal>
#include <thread>

namespace {

// Targets keep a 4% margin from each side and are listed column by column, top to bottom within
// each column. For 1440×900 the left column is at 1440 × 0.04 = 57.6 (shown as 57) and the right
// one at 1440 − 57.6 = 1382.4 (shown as 1382). The top row is at 36 and the bottom at 864. Counts
// without a grid, such as 5 and 30, give an empty list.
TEST(OrientTargetsTest, FollowTheConversionGridColumnByColumn)
{
    struct Case
    {
        int count, width, height;
        // Expected targets in the order the application shows them; an empty list means the count
        // is refused.
        std::vector<wxPoint> targets;
    } cases[] = {
        {4, 1440, 900, {{57, 36}, {57, 864}, {1382, 36}, {1382, 864}}},
        {9,
         1440,
         900,
         {{57, 36}, {57, 450}, {57, 864}, {720, 36}, {720, 450}, {720, 864}, {1382, 36}, {1382, 450}, {1382, 864}}},
        {12,
         1280,
         800,
         {{51, 32},
          {51, 400},
          {51, 768},
          {443, 32},
          {443, 400},
          {443, 768},
          {836, 32},
          {836, 400},
          {836, 768},
          {1228, 32},
          {1228, 400},
          {1228, 768}}},
        {5, 1280, 800, {}},
        {30, 1280, 800, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.targets, OrientTargets(c.count, c.width, c.height)) << c.count;

    // Twenty targets form five columns of four rows. Only the corners and one step in each
    // direction are checked, and these show truncation rather than rounding: 51.2 + 294.4 = 345.6
    // becomes 345.
    const std::vector<wxPoint> twenty = OrientTargets(20, 1280, 800);
    ASSERT_EQ(20u, twenty.size());
    EXPECT_EQ(wxPoint(51, 32), twenty.front());
    EXPECT_EQ(wxPoint(51, 277), twenty[1]); // 0.92 * 800 / 3 + 32, truncated
    EXPECT_EQ(wxPoint(345, 32), twenty[4]); // second column: 0.92 * 1280 / 4 + 51.2
    EXPECT_EQ(wxPoint(1228, 768), twenty.back());
}

// The private X server gets this size, and the same numbers go to OrientTargets, so the expected
// targets are where the application draws them on this screen.
const int WIDTH = 1280, HEIGHT = 800;

// Each test gets its own X server and a display connection, used to read pixels and press keys.
// The harness h runs the settings server, starts the application and collects its output and
// notifications.
class OrientAppTest : public ::testing::Test
{
protected:
    // The X server must be running before OpenDisplay can connect to it. When either step fails,
    // m_display stays null, which is why TearDown checks it.
    void SetUp() override
    {
        ASSERT_TRUE(m_xvfb.Start(WIDTH, HEIGHT));
        m_display = OpenDisplay(m_xvfb.Display());
        ASSERT_NE(nullptr, m_display);
    }

    void TearDown() override
    {
        if (m_display)
            CloseDisplay(m_display);
    }

    // `name` is the key under which h.Output later returns this run's output. Clearing
    // WAYLAND_DISPLAY and setting DISPLAY makes the application use the private X server. LANG=C
    // with LC_ALL cleared gives the messages in the form the tests search for.
    bool StartOrient(CChildProcess& orient, int points, const std::string& name)
    {
        return h.StartChild(orient, {ORIENT_APP_EXE, "--workdir", h.workDir, "--points", std::to_string(points)}, name,
                            {{"DISPLAY", m_xvfb.Display()}, {"WAYLAND_DISPLAY", ""}, {"LANG", "C"}, {"LC_ALL", ""}});
    }

    bool RedAt(const wxPoint& p)
    {
        unsigned long rgb = 0;
        // A failed pixel read counts as "not red", so a missing target and an unreadable screen
        // look the same to the callers.
        return ScreenPixel(m_display, p.x, p.y, rgb) && rgb == 0xFF0000;
    }

    // Waits, serving the application, until the target is drawn.
    bool WaitTarget(const wxPoint& p)
    {
        return h.PumpUntil([&] { return RedAt(p); });
    }

    // As the collector does after a point, from the work thread.
    void Fin()
    {
        // The thread is joined before returning, so the "fin" has been advised before the test
        // waits for the next target.
        std::thread work([this] { h.server->Advise("fin"); });
        work.join();
    }

    void PressEscape(CChildProcess& orient)
    {
        XWindowInfo window;
        // The key can only be sent once the process has a viewable window, so the wait serves the
        // application until that window appears.
        ASSERT_TRUE(h.PumpUntil([&] { return FindViewableWindowOfProcess(m_display, orient.Pid(), window); }));
        PressKeyOver(m_display, window, XK_Escape);
    }

    // Reads the process id the application records under "Orient" in the work folder; the tests
    // expect 0 there once the application has ended.
    int OrientPid() { return ReadPidEntry(h.workDir, "Orient"); }

    CXvfb m_xvfb;
    Display* m_display = nullptr;
    CServerHarness h;
};

TEST_F(OrientAppTest, ShowsEachTargetWhereTheConversionExpectsItUntilComplete)
{
    ASSERT_TRUE(h.Start());
    CChildProcess orient;
    ASSERT_TRUE(StartOrient(orient, 4, "orient"));
    // The first notification is the start of a run, carrying the number of points.
    ASSERT_TRUE(h.WaitNotes(1)) << h.Output("orient");
    EXPECT_EQ(Note(NOTIFY_ORIENT_START, 4), h.notes[0]);
    EXPECT_EQ(orient.Pid(), OrientPid());

    const std::vector<wxPoint> targets = OrientTargets(4, WIDTH, HEIGHT);
    for (size_t k = 0; k < targets.size(); ++k) {
        ASSERT_TRUE(WaitTarget(targets[k])) << "target " << k << "\n" << h.Output("orient");
        // Every other target must be absent while target k is shown, so only one target is on the
        // screen at a time.
        for (size_t other = 0; other < targets.size(); ++other) {
            if (other != k) {
                EXPECT_FALSE(RedAt(targets[other])) << "target " << other << " shown with " << k;
            }
        }
        Fin();
    }
    EXPECT_EQ(0, h.WaitExit(orient)) << h.Output("orient");
    // With 1280×800 the 4% margins give 51 and 32 on the near sides and 1228 and 768 on the far
    // sides.
    EXPECT_NE(std::string::npos, h.Output("orient").find("target 1 of 4 at (51, 32)\n"
                                                         "point 1 of 4 done\n"
                                                         "target 2 of 4 at (51, 768)\n"
                                                         "point 2 of 4 done\n"
                                                         "target 3 of 4 at (1228, 32)\n"
                                                         "point 3 of 4 done\n"
                                                         "target 4 of 4 at (1228, 768)\n"
                                                         "point 4 of 4 done\n"
                                                         "calibration complete\n"))
        << h.Output("orient");
    EXPECT_EQ(0, OrientPid());
    // Complete: the run was not stopped, only the connection closed.
    ASSERT_TRUE(h.WaitNotes(3));
    // A completed run gives exactly one ORIENT_END; a stopped run in the next test gives two.
    const std::vector<Note> expected = {{NOTIFY_ORIENT_START, 4}, {NOTIFY_ORIENT_END, 0}, {NOTIFY_DRIVERSET_DATA, 0}};
    EXPECT_EQ(expected, h.notes);
}

// The driver could not store the run: the application says so, on the
// screen and in its status, instead of a plain "complete".
TEST_F(OrientAppTest, ARunTheDriverCouldNotSaveIsToldToTheUser)
{
    ASSERT_TRUE(h.Start());
    CChildProcess orient;
    ASSERT_TRUE(StartOrient(orient, 4, "orient"));
    const std::vector<wxPoint> targets = OrientTargets(4, WIDTH, HEIGHT);
    for (const wxPoint& target : targets) {
        ASSERT_TRUE(WaitTarget(target)) << h.Output("orient");
        Fin();
    }
    // This is advised after the last "fin", as the driver does when it could not store the run.
    // The application then exits with EXIT_NOT_SAVED instead of 0.
    std::thread work([this] { h.server->Advise(ORIENT_NOT_SAVED); });
    work.join();
    EXPECT_EQ(EXIT_NOT_SAVED, h.WaitExit(orient)) << h.Output("orient");
    // Its own settings file is writable here: the reason is in the driver's log.
    EXPECT_NE(std::string::npos,
              h.Output("orient").find("calibration complete\ncalibration not saved: see the driver's log\n"))
        << h.Output("orient");
}

TEST_F(OrientAppTest, EscapeAndInterruptStopTheRunSoThatTheDriverDiscardsIt)
{
    // One server serves both runs, so its notifications build up across them.
    ASSERT_TRUE(h.Start());
    const std::vector<wxPoint> targets = OrientTargets(9, WIDTH, HEIGHT);
    for (bool escape : {true, false}) {
        const std::string name = escape ? "escape" : "sigint";
        // Without this clear, the second run's notes would follow the first run's and the
        // comparison would fail.
        h.notes.clear();
        CChildProcess orient;
        ASSERT_TRUE(StartOrient(orient, 9, name));
        ASSERT_TRUE(WaitTarget(targets[0])) << h.Output(name);
        // One "fin" followed by waiting for the second target leaves exactly one point done. That
        // is the "1 of 9" the abandon message reports.
        Fin();
        ASSERT_TRUE(WaitTarget(targets[1])) << h.Output(name);
        EXPECT_EQ(orient.Pid(), OrientPid());

        if (escape)
            PressEscape(orient);
        else
            orient.Signal(SIGINT);
        // Stopping by Escape and stopping by SIGINT both end with status 0.
        EXPECT_EQ(0, h.WaitExit(orient)) << name << "\n" << h.Output(name);
        EXPECT_NE(std::string::npos, h.Output(name).find("calibration abandoned after 1 of 9 points")) << name;
        EXPECT_EQ(0, OrientPid()) << name;
        ASSERT_TRUE(h.WaitNotes(4)) << name;
        // Unlike a completed run, a stopped run gives ORIENT_END twice before the final data
        // notification.
        const std::vector<Note> expected = {
            {NOTIFY_ORIENT_START, 9}, {NOTIFY_ORIENT_END, 0}, {NOTIFY_ORIENT_END, 0}, {NOTIFY_DRIVERSET_DATA, 0}};
        EXPECT_EQ(expected, h.notes) << name;
    }
}

// The no-driver case must run first, because it relies on no server running. The second case
// starts the server, which then stays up. Each message stays on screen until Escape, so the exit
// code is only read after the key press.
TEST_F(OrientAppTest, SaysWhyWhenItCannotCalibrate)
{
    struct Case
    {
        const char* name;
        bool server;
        const char* text;
        int exitCode;
    } cases[] = {
        {"no-driver", false, "the driver is not running", 2},
        {"no-board", true, "no board is active", 4},
    };
    for (const Case& c : cases) {
        if (c.server) {
            ASSERT_TRUE(h.Start());
            // The server accepts the connection, but a start request finds no board, and the
            // application exits with 4.
            h.boardActive = false;
        }
        CChildProcess orient;
        ASSERT_TRUE(StartOrient(orient, 4, c.name));
        ASSERT_TRUE(h.WaitOutput(c.name, c.text)) << h.Output(c.name);
        EXPECT_TRUE(orient.Running()) << "the message stays until Esc or its time-out";
        EXPECT_EQ(orient.Pid(), OrientPid());
        PressEscape(orient);
        EXPECT_EQ(c.exitCode, h.WaitExit(orient)) << h.Output(c.name);
        EXPECT_EQ(0, OrientPid());
        if (c.server) {
            // A refused start leaves h.notes empty; this is checked only in the case where a
            // server was running.
            EXPECT_TRUE(h.notes.empty()) << "a refused start notifies nothing";
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return RunTestsInConsoleApp(argc, argv);
}
