// The driver as a real process: its process id entry, a refused second copy,
// the message language, running without a display, orderly ends, the
// settings server's port, and what killed saves left behind.
#include "config/ConfigXML.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XHelpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class DriverProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_workDir = MakeWorkDir();
        m_lockDir = MakeTempDir();
        ASSERT_FALSE(m_workDir.empty());
    }
    void TearDown() override
    {
        RemoveTree(m_workDir);
        RemoveTree(m_lockDir);
    }

    bool StartDriver(CChildProcess& driver, const std::string& display, const std::string& output,
                     const std::string& lang = "C")
    {
        return driver.Start({SKRIB_BINARY, "--workdir", m_workDir, "--lockdir", m_lockDir},
                            {{"DISPLAY", display},
                             {"WAYLAND_DISPLAY", ""},
                             {"LANG", lang},
                             {"LC_ALL", ""},
                             {"LANGUAGE", ""},
                             {"LC_MESSAGES", ""}},
                            m_workDir + "/" + output, "/");
    }

    // Started and its process id recorded.
    bool WaitRecorded(CChildProcess& driver)
    {
        return WaitUntil([&] { return ReadPidEntry(m_workDir) == driver.Pid(); }, 10000);
    }

    std::string Output(const std::string& name) { return ReadFile(m_workDir + "/" + name); }

    std::string m_workDir, m_lockDir;
};

bool ExitedWith(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TEST_F(DriverProcessTest, SecondCopyShowsMessageBoxAndLeavesFirstAlone)
{
    CXvfb xvfb;
    ASSERT_TRUE(xvfb.Start());
    CChildProcess first, second;
    ASSERT_TRUE(StartDriver(first, xvfb.Display(), "first.log"));
    ASSERT_TRUE(WaitRecorded(first)) << Output("first.log");

    ASSERT_TRUE(StartDriver(second, xvfb.Display(), "second.log"));
    Display* observer = OpenDisplay(xvfb.Display());
    ASSERT_NE(nullptr, observer);
    XWindowInfo box;
    ASSERT_TRUE(WaitUntil([&] { return FindViewableWindowOfProcess(observer, second.Pid(), box); }, 10000))
        << Output("second.log");
    EXPECT_TRUE(second.Running()) << "the message box waits for its answer";
    EXPECT_GT(box.width, 100) << "a message box, not an empty window";

    PressReturnOver(observer, box);
    int status = 0;
    ASSERT_TRUE(second.WaitExit(10000, status)) << "the message box did not close";
    EXPECT_FALSE(ExitedWith(status, 0)) << "a refused start ends with failure";
    EXPECT_NE(std::string::npos, Output("second.log").find("The SkribEP service is already running! "));

    EXPECT_TRUE(first.Running());
    EXPECT_EQ(first.Pid(), ReadPidEntry(m_workDir)) << "the second copy wrote over the entry";

    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitExit(10000, status));
    EXPECT_TRUE(ExitedWith(status, 0)) << Output("first.log");
    EXPECT_EQ(-1, ReadPidEntry(m_workDir));
    CloseDisplay(observer);
}

// The lock is machine-wide: a driver started in another user's session (fast
// user switching, a second seat) while one serves the board ends at once,
// without the message box that would greet that user at every login; the
// running driver keeps its process id entry.
TEST_F(DriverProcessTest, AnotherUsersDriverLeavesTheBoardToTheRunningOneWithoutAMessage)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to start the first driver as another user";
    // Folders that the other user (nobody) may use, as the lock folder /tmp.
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(m_workDir))
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
    fs::permissions(m_workDir, fs::perms::all);
    fs::permissions(m_lockDir, fs::perms::all | fs::perms::sticky_bit);

    CChildProcess first;
    ASSERT_TRUE(first.Start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", SKRIB_BINARY,
                             "--workdir", m_workDir, "--lockdir", m_lockDir},
                            {{"DISPLAY", ""}, {"LANG", "C"}, {"LC_ALL", ""}}, m_workDir + "/first.log", "/"));
    ASSERT_TRUE(WaitRecorded(first)) << Output("first.log");

    // With a display: a message box would wait for its answer for ever.
    CXvfb xvfb;
    ASSERT_TRUE(xvfb.Start());
    CChildProcess second;
    ASSERT_TRUE(StartDriver(second, xvfb.Display(), "second.log"));
    int status = 0;
    ASSERT_TRUE(second.WaitExit(10000, status)) << "a message box stopped it?\n" << Output("second.log");
    EXPECT_NE(std::string::npos, Output("second.log").find("served by the driver of another user's session"))
        << Output("second.log");
    EXPECT_EQ(std::string::npos, Output("second.log").find("already running")) << Output("second.log");
    EXPECT_TRUE(first.Running());
    EXPECT_EQ(first.Pid(), ReadPidEntry(m_workDir)) << "the second driver wrote over the entry";

    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitExit(10000, status));
    EXPECT_TRUE(ExitedWith(status, 0)) << Output("first.log");
}

TEST_F(DriverProcessTest, EndSignalsStopInOrderWithAndWithoutDisplay)
{
    CXvfb xvfb;
    ASSERT_TRUE(xvfb.Start());
    struct Case
    {
        const char* name;
        std::string display;
        int signal;
    } cases[] = {
        {"x-term", xvfb.Display(), SIGTERM},
        {"x-int", xvfb.Display(), SIGINT},
        {"headless-term", "", SIGTERM},
        {"headless-hup", "", SIGHUP},
    };
    for (const Case& c : cases) {
        const std::string log = std::string(c.name) + ".log";
        CChildProcess driver;
        ASSERT_TRUE(StartDriver(driver, c.display, log)) << c.name;
        ASSERT_TRUE(WaitRecorded(driver)) << c.name << "\n" << Output(log);
        // Signals that are not an end request leave it running.
        driver.Signal(SIGPIPE);
        driver.Signal(SIGTERM == c.signal ? SIGCHLD : SIGWINCH);
        driver.Signal(c.signal);
        int status = 0;
        ASSERT_TRUE(driver.WaitExit(10000, status)) << c.name;
        EXPECT_TRUE(ExitedWith(status, 0)) << c.name << "\n" << Output(log);
        EXPECT_EQ(-1, ReadPidEntry(m_workDir)) << c.name;
        EXPECT_EQ(c.display.empty(), Output(log).find("no display") != std::string::npos) << c.name;
    }
}

TEST_F(DriverProcessTest, EndOfDisplaySessionStopsInOrder)
{
    CXvfb xvfb;
    ASSERT_TRUE(xvfb.Start());
    CChildProcess driver;
    ASSERT_TRUE(StartDriver(driver, xvfb.Display(), "driver.log"));
    ASSERT_TRUE(WaitRecorded(driver)) << Output("driver.log");
    xvfb.Kill();
    int status = 0;
    ASSERT_TRUE(driver.WaitExit(10000, status));
    EXPECT_TRUE(ExitedWith(status, 0)) << "wait status " << status << "\n" << Output("driver.log");
    EXPECT_EQ(-1, ReadPidEntry(m_workDir));
}

TEST_F(DriverProcessTest, MessageFollowsTheSystemLanguageWithoutGeneratedLocales)
{
    CChildProcess first;
    ASSERT_TRUE(StartDriver(first, "", "first.log"));
    ASSERT_TRUE(WaitRecorded(first)) << Output("first.log");

    struct Case
    {
        const char* lang;
        const char* message;
    } cases[] = {
        {"zh_CN.UTF-8", "SkribEP服务已经在运行! "},
        {"C", "The SkribEP service is already running! "},
        {"en_US.UTF-8", "The SkribEP service is already running! "},
        {"de_DE.UTF-8", "The SkribEP service is already running! "}, // no catalogue: English
    };
    for (const Case& c : cases) {
        const std::string log = std::string("second-") + c.lang + ".log";
        CChildProcess second;
        ASSERT_TRUE(StartDriver(second, "", log, c.lang));
        int status = 0;
        ASSERT_TRUE(second.WaitExit(10000, status)) << c.lang;
        EXPECT_FALSE(ExitedWith(status, 0)) << c.lang;
        EXPECT_NE(std::string::npos, Output(log).find(std::string("Message: ") + c.message)) << c.lang << "\n"
                                                                                             << Output(log);
    }
    EXPECT_EQ(first.Pid(), ReadPidEntry(m_workDir));
    first.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(first.WaitExit(10000, status));
    EXPECT_EQ(-1, ReadPidEntry(m_workDir));
}

// Settings clients that overlap, each replacing the one before and going
// away at once, and then the end signal: the driver ends in order and
// clears its process id, every time.
TEST_F(DriverProcessTest, OverlappingSettingsClientsThenEndSignal)
{
    const int port = ReadSettingsPort(m_workDir);
    ASSERT_GT(port, 0);
    const std::string CONNECT("\x0a\x06\x00\x00\x00Orient", 11);
    for (int run = 0; run < 6; ++run) {
        const std::string log = "overlap" + std::to_string(run) + ".log";
        CChildProcess driver;
        ASSERT_TRUE(StartDriver(driver, "", log)) << run;
        ASSERT_TRUE(WaitRecorded(driver)) << run << "\n" << Output(log);
        ASSERT_TRUE(
            WaitUntil([&] { return Output(log).find("settings server: listening") != std::string::npos; }, 10000))
            << Output(log);

        int fds[3];
        for (int& fd : fds) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << run;
        }
        for (int fd : fds)
            ASSERT_EQ(ssize_t(CONNECT.size()), send(fd, CONNECT.data(), CONNECT.size(), MSG_NOSIGNAL)) << run;
        for (int fd : fds)
            close(fd);
        // All three were taken before the end is asked for.
        auto accepted = [&] {
            const std::string out = Output(log);
            size_t count = 0;
            for (size_t at = 0; (at = out.find("client connected", at)) != std::string::npos; ++at)
                ++count;
            return count >= 3;
        };
        EXPECT_TRUE(WaitUntil(accepted, 10000)) << run << "\n" << Output(log);

        driver.Signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(driver.WaitExit(10000, status)) << run;
        EXPECT_TRUE(ExitedWith(status, 0)) << "run " << run << ": wait status " << status << "\n" << Output(log);
        EXPECT_EQ(-1, ReadPidEntry(m_workDir)) << run;
    }
}

TEST_F(DriverProcessTest, RunsWithoutSettingsFile)
{
    RemoveTree(m_workDir + "/Config");
    CChildProcess driver;
    // The settings server then takes the default port 4869: in a network
    // namespace of its own where one can be had, so that a driver running on
    // this machine does not stand in the way.
    const bool privateNetwork = system("unshare -rn true >/dev/null 2>&1") == 0;
    std::vector<std::string> argv = {SKRIB_BINARY, "--workdir", m_workDir, "--lockdir", m_lockDir};
    if (privateNetwork)
        argv.insert(argv.begin(), {"/usr/bin/unshare", "-rn"});
    ASSERT_TRUE(driver.Start(argv, {{"DISPLAY", ""}, {"LANG", "C"}, {"LC_ALL", ""}}, m_workDir + "/driver.log", "/"));
    ASSERT_TRUE(WaitUntil(
        [&] { return Output("driver.log").find("listening on 127.0.0.1 port 4869") != std::string::npos; }, 15000))
        << Output("driver.log");
    EXPECT_TRUE(driver.Running());
    driver.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(driver.WaitExit(10000, status));
    EXPECT_TRUE(ExitedWith(status, 0));
}

// A settings port that is there but no port a companion can find (0 made
// the server take a random one) gives the default port and one line saying
// why. The default port needs a network of its own, as above.
TEST_F(DriverProcessTest, UnusableSettingsPortTakesTheDefault)
{
    const bool privateNetwork = system("unshare -rn true >/dev/null 2>&1") == 0;
    for (const char* text : {"abc", "0", "99999999", "-1"}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(EditSettings(m_workDir + "/" CONFIG_FILE,
                                 [&](CConfigXML& c) { return c.writeStr("Global", "port", "num", text); }));
        const std::string log = std::string("port-") + text + ".log";
        std::vector<std::string> argv = {SKRIB_BINARY, "--workdir", m_workDir, "--lockdir", m_lockDir};
        if (privateNetwork)
            argv.insert(argv.begin(), {"/usr/bin/unshare", "-rn"});
        CChildProcess driver;
        ASSERT_TRUE(driver.Start(argv, {{"DISPLAY", ""}, {"LANG", "C"}, {"LC_ALL", ""}}, m_workDir + "/" + log, "/"));
        ASSERT_TRUE(WaitUntil([&] { return Output(log).find("settings server: ") != std::string::npos; }, 15000))
            << Output(log);
        ASSERT_TRUE(WaitUntil([&] { return Output(log).find("listening on") != std::string::npos; }, 15000))
            << Output(log);
        EXPECT_NE(std::string::npos, Output(log).find("listening on 127.0.0.1 port 4869")) << Output(log);
        EXPECT_NE(std::string::npos, Output(log).find(std::string("Global/port/num \"") + text + "\" is no port"))
            << Output(log);
        driver.Signal(SIGTERM);
        int status = 0;
        ASSERT_TRUE(driver.WaitExit(10000, status));
        EXPECT_TRUE(ExitedWith(status, 0)) << Output(log);
    }
}

// A save killed half-way leaves its temporary next to the settings file
// ("config.xml.<pid>.XXXXXX", see the store's killed-writer test and the
// kill-during-save campaign for real ones). The next start removes such
// leftovers of processes that are gone, and nothing else: not a live
// process's temporary, not the user's own files.
TEST_F(DriverProcessTest, StartRemovesTemporariesOfKilledSaves)
{
    const std::string folder = m_workDir + "/Config";
    std::vector<std::string> leftovers;
    for (const char* letters : {"a1B2c3", "ZZZZZZ", "000000"}) {
        // The process id of a process that has ended and been reaped.
        const pid_t gone = fork();
        ASSERT_GE(gone, 0);
        if (gone == 0)
            _exit(0);
        ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
        leftovers.push_back("config.xml." + std::to_string(gone) + "." + letters);
        WriteFile(folder + "/" + leftovers.back(), ReadFile(folder + "/config.xml").substr(0, 100));
    }

    const std::string live = "config.xml." + std::to_string(getpid()) + ".Abc123";
    const char* const keep[] = {"config.xml.bak", "config.xml.orig", "config.xml.12.abc"};
    WriteFile(folder + "/" + live, "a save of a live process");
    for (const char* name : keep)
        WriteFile(folder + "/" + name, "the user's");

    CChildProcess driver;
    ASSERT_TRUE(StartDriver(driver, "", "driver.log"));
    ASSERT_TRUE(WaitRecorded(driver)) << Output("driver.log");
    for (const std::string& name : leftovers)
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + name)) << name << "\n" << Output("driver.log");
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + live));
    for (const char* name : keep)
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
    EXPECT_NE(std::string::npos, Output("driver.log").find("removed 3 temporary files")) << Output("driver.log");

    driver.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(driver.WaitExit(10000, status));
    EXPECT_TRUE(ExitedWith(status, 0));
}

} // namespace
