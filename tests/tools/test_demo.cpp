// The demonstration as the package check uses it: the real driver and its
// calibration application on a private X server, the simulated board
// touching each target, the calibration saved, and a driver started again
// converting with it (the pointer rests where the board's mounting puts a
// held touch).
#include "config/ConfigXML.h"
#include "tests/support/TestSupport.h"
#include "tools/peer/PeerSockets.h"

#include <gtest/gtest.h>

#include "tests/support/XHelpers.h"

#include <cstdio>
#include <sstream>
#include <sys/wait.h>
#include <utility>

namespace {

const int DEMO_MS = 90000;

class DemoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.Path().empty());
        m_lockDir = MakeTempDir();
        ASSERT_TRUE(m_xvfb.Start(1280, 800));
    }

    void TearDown() override { RemoveTree(m_lockDir); }

    // skrib-demo with `options` against the driver of the test's folder;
    // its exit code (-1 when it did not end in time) and its output.
    int Demo(const std::vector<std::string>& options, const std::string& inject, std::string& output,
             const std::string& display = "")
    {
        std::vector<std::string> argv = {SKRIB_DEMO_EXE, "--driver-log", m_folder.Path() + "/driver.log"};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const std::string& a :
             {std::string("--"), std::string(SKRIB_BINARY), std::string("--workdir"), m_folder.Path(),
              std::string("--lockdir"), m_lockDir, std::string("--headless"), std::string("--inject"), inject,
              std::string("--soft-port"), std::to_string(FreeLoopbackUdpPort()), std::string("--soft-peer-port"),
              std::to_string(FreeLoopbackUdpPort())})
            argv.push_back(a);
        const std::string log = m_folder.Path() + "/demo.log";
        CChildProcess demo;
        int status = -1;
        const bool ended =
            demo.Start(argv, {{"DISPLAY", display.empty() ? m_xvfb.Display() : display}, {"LANG", "C"}}, log) &&
            demo.WaitExit(DEMO_MS, status);
        output = ReadFile(log);
        unlink(log.c_str());
        // Under the mock, sanitizer reports of the driver and of the
        // calibration application go to these outputs.
        const std::string all = output + ReadFile(m_folder.Path() + "/driver.log");
        for (const char* report :
             {"ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer", "ERROR: LeakSanitizer"})
            EXPECT_EQ(std::string::npos, all.find(report)) << all;
        return ended ? ExitCode(status) : -1;
    }

    std::string Calibrate() const { return std::string(ORIENT_APP_EXE) + " --workdir " + m_folder.Path(); }

    CWorkingFolder m_folder;
    std::string m_lockDir;
    CXvfb m_xvfb;
};

TEST_F(DemoTest, CalibratesThroughTheApplicationAndTheRestartedDriverConvertsWithIt)
{
    std::string output;
    // The shipped calibration is not the board's mounting: the check fails.
    EXPECT_EQ(1, Demo({"--rate", "480", "--check-pointer"}, "xtest", output)) << output;
    EXPECT_NE(std::string::npos, output.find("the pointer did not come near it")) << output;

    ASSERT_EQ(0, Demo({"--calibrate", Calibrate(), "--points", "9"}, "none", output)) << output;
    EXPECT_NE(std::string::npos, output.find("\norient: calibration complete\n")) << output;
    // The driver stored, in order, the device positions the board touched.
    std::vector<std::pair<double, double>> touched, stored;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        int k, n, x, y, dx, dy;
        if (sscanf(line.c_str(), "board: touches target %d of %d at (%d, %d), device (%d, %d)", &k, &n, &x, &y, &dx,
                   &dy) == 6)
            touched.emplace_back(dx, dy);
    }
    ASSERT_EQ(9u, touched.size()) << output;
    CConfigXML config;
    ASSERT_TRUE(config.open(CONFIG_FILE));
    int dotNum = 0;
    wxRealPoint dots[9];
    config.readInt("SkribWorkZIW", "coordinate", "dotNum", dotNum, 0);
    config.readDot("SkribWorkZIW", "coordinate", "dot", 9, dots);
    config.close();
    EXPECT_EQ(9, dotNum);
    for (const wxRealPoint& d : dots)
        stored.emplace_back(d.x, d.y);
    EXPECT_EQ(touched, stored);

    EXPECT_EQ(0, Demo({"--rate", "480", "--check-pointer"}, "xtest", output)) << output;
    EXPECT_NE(std::string::npos, output.find("the pointer rests at")) << output;
}

// Every way the calibration can go wrong ends the demonstration with status
// 1 and says why; the calibration stays as it was.
TEST_F(DemoTest, AFailedCalibrationEndsWithAReason)
{
    struct Case
    {
        std::string calibrate, display, said;
    };
    const Case cases[] = {
        {"/bin/false", "", "the calibration application did not start a calibration with the driver"},
        {m_folder.Path() + "/no-such-program", "", "no-such-program: No such file or directory"},
        {Calibrate() + " --port 1", "", "orient: the driver is not running"},
        {Calibrate(), ":999", "need the X display (DISPLAY=:999)"},
    };
    const std::string before = ReadFile(m_folder.Path() + "/" CONFIG_FILE);
    ASSERT_NE(std::string::npos, before.find("<coordinate dotNum=\"4\""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calibrate);
        std::string output;
        EXPECT_EQ(1, Demo({"--calibrate", c.calibrate}, "none", output, c.display)) << output;
        EXPECT_NE(std::string::npos, output.find(c.said)) << output;
    }
    const std::string after = ReadFile(m_folder.Path() + "/" CONFIG_FILE);
    const auto coordinate = [](const std::string& file) {
        const size_t at = file.find("<coordinate ");
        return at == std::string::npos ? std::string() : file.substr(at, file.find("/>", at) - at);
    };
    EXPECT_EQ(coordinate(before), coordinate(after));
}

} // namespace
