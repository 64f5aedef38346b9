// The end of the desktop session while the board is in use: the real driver
// under a private X server, injecting through XTest the touches of a board
// on the mock bus, when the X server goes away in the middle of a stroke.
// The driver's own X connections (the toolkit's and the injection's) break
// at about the same moment, on different threads; whichever notices first,
// the driver ends in order.
#include "tests/support/TestSupport.h"
#include "tools/mock/MockBoard.h"
#include "tools/peer/PeerSockets.h"
#include "tools/sim/ZiwReportEncoder.h"

#include <gtest/gtest.h>

#include "tests/support/XObserver.h" // after gtest: Xlib's macros clash with its names

#include <memory>
#include <sys/wait.h>

namespace {

// What a run's output must not contain.
const char* const FAILURES[] = {"terminate called", "ERROR: AddressSanitizer",
                                "runtime error:", "WARNING: ThreadSanitizer", "ERROR: LeakSanitizer"};

class SessionEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Ready()) << "not under the mock's preload";
        ASSERT_FALSE(m_folder.Path().empty());
        m_lockDir = MakeTempDir();
        m_stroke = Stroke({3000, 3000}, {29000, 26000}, 120);
    }

    void TearDown() override { RemoveTree(m_lockDir); }

    // The next report of a contact that goes back and forth across the
    // board without lifting, offered to the driver (skipped while the node
    // has no room: a driver that ends reads no more).
    void KeepTouching()
    {
        const size_t span = m_stroke.size();
        const size_t i = m_step++ % (2 * span - 2);
        const SimPoint p = m_stroke[i < span ? i : 2 * span - 2 - i];
        SimFrame frame;
        frame.contacts.push_back(Touching(p));
        m_bus.Offer(m_encoder.Encode(frame));
    }

    CWorkingFolder m_folder;
    CMockBoard m_bus;
    CZiwReportEncoder m_encoder;
    std::string m_lockDir;
    std::vector<SimPoint> m_stroke;
    size_t m_step = 0;
};

TEST_F(SessionEndTest, XServerGoneMidStrokeEndsTheDriverInOrder)
{
    const int RUNS = 20;
    for (int run = 0; run < RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string log = m_folder.Path() + "/driver-" + std::to_string(run) + ".log";
        CXvfb xvfb;
        ASSERT_TRUE(xvfb.Start());
        std::string error;
        ASSERT_TRUE(m_bus.Plug(error)) << error;
        CChildProcess driver;
        ASSERT_TRUE(driver.Start({SKRIB_BINARY, "--workdir", m_folder.Path(), "--lockdir", m_lockDir, "--inject",
                                  "xtest", "--soft-port", std::to_string(FreeLoopbackUdpPort()), "--soft-peer-port",
                                  std::to_string(FreeLoopbackUdpPort())},
                                 {{"DISPLAY", xvfb.Display()}, {"WAYLAND_DISPLAY", ""}, {"LANG", "C"}}, log, "/"));
        ASSERT_TRUE(m_bus.WaitConnectCommand(15000)) << ReadFile(log);
        ASSERT_EQ(driver.Pid(), ReadPidEntry(m_folder.Path()));

        // The stroke is under way: the button is held where the board is touched.
        {
            CObserver observer(xvfb.Display());
            ASSERT_TRUE(observer.Ready());
            bool pressed = false;
            ASSERT_TRUE(WaitUntil(
                [&] {
                    KeepTouching();
                    for (const Seen& seen : observer.Collect(0, false))
                        pressed = pressed || seen.type == ButtonPress;
                    return pressed;
                },
                15000))
                << ReadFile(log);
        }

        xvfb.Kill();
        int status = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (driver.WaitExit(0, status))
                    return true;
                KeepTouching();
                return false;
            },
            15000))
            << "the driver did not end\n"
            << ReadFile(log);
        const std::string output = ReadFile(log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
        EXPECT_EQ(-1, ReadPidEntry(m_folder.Path())) << output;
        for (const char* failure : FAILURES)
            EXPECT_EQ(std::string::npos, output.find(failure)) << output;
        m_bus.Unplug();
        if (HasFailure())
            break;
    }
}

} // namespace
