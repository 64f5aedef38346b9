/*
 * Supports end-to-end tests that run the driver binary as a child process against a mock board
 * bus, an X display and a loopback UDP peer. SetUp prepares the display, lock directory, peer
 * socket and soft port, and writes base constants. Tests then edit the settings, call
 * PlugAndStart, and exchange datagrams, records and output reports with the running driver.
 * TearDown stops the driver only if it was started and scans its log for sanitizer reports. Free
 * helpers read framed records from a socket and accept a connection, and CSettingsClient runs the
 * settings program with its own log.
 */
#include "tests/e2e/DriverHarness.h"

#include "tools/peer/PeerSockets.h"
#include "tools/sim/SimIo.h"

#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// Gathers exactly DualRecord::SIZE bytes across several recv calls in 50 ms waits. Returns false
// on a closed or failing socket, on a timeout with a partial record, or when the markers are not
// both -1. The record is overwritten even in that last case.
bool NextRecord(int fd, DualRecord& record, int timeoutMs)
{
    std::uint8_t bytes[DualRecord::SIZE];
    size_t have = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (have < sizeof bytes && Clock::now() < deadline) {
        if (!WaitReadable(fd, 50))
            continue;
        ssize_t n = recv(fd, bytes + have, sizeof bytes - have, 0);
        if (n <= 0)
            return false;
        have += static_cast<size_t>(n);
    }
    if (have < sizeof bytes)
        return false;
    record = DualRecord::Decode(bytes);
    return record.marker1 == -1 && record.marker2 == -1;
}

void ExpectRecords(int fd, const std::vector<ExpectedRecord>& expected)
{
    for (const ExpectedRecord& e : expected) {
        DualRecord r;
        // An ASSERT inside a void helper returns only from the helper, so a missing record ends
        // this check and the calling test goes on.
        ASSERT_TRUE(NextRecord(fd, r));
        EXPECT_EQ(e.action, r.action);
        EXPECT_EQ(e.at.x, r.x);
        EXPECT_EQ(e.at.y, r.y);
    }
}

// Waits up to 10 s for a pending connection and returns -1 otherwise. SOCK_CLOEXEC keeps the
// descriptor from being inherited by a process started later with exec.
int AcceptDual(int listener)
{
    if (!WaitReadable(listener, 10000))
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

Fd::~Fd()
{
    // Negative values mean no descriptor to close.
    if (fd >= 0)
        close(fd);
}

DriverEndToEnd::DriverEndToEnd(const MockBoardModel& model, const std::string& section)
    : m_section(section), m_bus(model)
{}

void DriverEndToEnd::SetUp()
{
    ASSERT_TRUE(m_bus.Ready()) << "not under the mock's preload";
    ASSERT_FALSE(m_folder.Path().empty());
    m_lockDir = MakeTempDir();
    ASSERT_TRUE(m_xvfb.Start(SCREEN_WIDTH, SCREEN_HEIGHT));
    std::string error;
    m_peer.fd = BindLoopback(SOCK_DGRAM, 0, m_peerPort, error);
    ASSERT_GE(m_peer.fd, 0) << error;
    m_softPort = FreeLoopbackUdpPort();
    ASSERT_GT(m_softPort, 0);
    // Copied into a local, which the lambda captures by reference. This holds because Configure
    // runs the edit before it returns.
    const std::string section = m_section;
    Configure([&section](CConfigXML& c) {
        c.writeStr(section.c_str(), "Constants", "RC1", "1");
        c.writeStr(section.c_str(), "Constants", "RC2", "0");
    });
}

void DriverEndToEnd::TearDown()
{
    // SIGTERM, then up to 15 s for the driver to exit. The exit must be normal with status 0.
    if (m_driverStarted) {
        m_driver.Signal(SIGTERM);
        int status = 0;
        EXPECT_TRUE(m_driver.WaitExit(15000, status)) << Log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << Log();
    }
    // Under the mock, sanitizer reports go to the driver's own output.
    const std::string log = Log();
    // The log is scanned even when the driver never ran, so reports from an earlier failure would
    // also show.
    for (const char* report :
         {"ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer", "ERROR: LeakSanitizer"})
        EXPECT_EQ(std::string::npos, log.find(report)) << log;
    m_observer.reset();
    RemoveTree(m_lockDir);
}

void DriverEndToEnd::Configure(const std::function<void(CConfigXML&)>& edit)
{
    ASSERT_TRUE(EditSettings(CONFIG_FILE, [&](CConfigXML& c) {
        edit(c);
        return true;
    }));
}

void DriverEndToEnd::CalibrateNominally(double range)
{
    // Calibration dots at 4% and 96% of the range. For example, a range of 1000 gives corners at
    // 40 and 960, written in the order (lo,lo), (lo,hi), (hi,lo), (hi,hi).
    const double lo = 0.04 * range, hi = 0.96 * range;
    const std::string section = m_section;
    Configure([&](CConfigXML& c) {
        const wxRealPoint dots[4] = {{lo, lo}, {lo, hi}, {hi, lo}, {hi, hi}};
        c.writeInt(section.c_str(), "coordinate", "dotNum", 4);
        c.writeDot(section.c_str(), "coordinate", "dot", 4, dots);
    });
}

void DriverEndToEnd::AddDeviceRow(const std::string& row)
{
    std::string settings = ReadFile(CONFIG_FILE);
    const std::string EMPTY = "<DeviceTable />";
    // Only the literal empty table is accepted and replaced. After one call the table is no longer
    // empty, so a second call fails the assertion.
    const size_t table = settings.find(EMPTY);
    ASSERT_NE(std::string::npos, table) << "the device table is not empty";
    settings.replace(table, EMPTY.size(), "<DeviceTable>" + row + "</DeviceTable>");
    WriteFile(CONFIG_FILE, settings);
}

std::string DriverEndToEnd::Log() const
{
    return ReadFile(m_folder.Path() + "/driver.log");
}

void DriverEndToEnd::PlugAndStart(const Strings& extra)
{
    std::string error;
    ASSERT_TRUE(m_bus.Plug(error)) << error;
    m_observer.reset(new CObserver(m_xvfb.Display()));
    ASSERT_TRUE(m_observer->Ready());
    Strings argv = {SKRIB_BINARY,
                    "--workdir",
                    m_folder.Path(),
                    "--lockdir",
                    m_lockDir,
                    "--inject",
                    "xtest",
                    "--soft-port",
                    std::to_string(m_softPort),
                    "--soft-peer-port",
                    std::to_string(m_peerPort)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The driver's output goes to driver.log in the work folder, which Log reads. DISPLAY points
    // at the test display, and WAYLAND_DISPLAY is emptied.
    ASSERT_TRUE(m_driver.Start(argv, {{"DISPLAY", m_xvfb.Display()}, {"WAYLAND_DISPLAY", ""}, {"LANG", "C"}},
                               m_folder.Path() + "/driver.log", "/"));
    // Set only after a successful start, so TearDown signals only a running driver.
    m_driverStarted = true;
}

std::string DriverEndToEnd::NextDatagram(int timeoutMs)
{
    if (!WaitReadable(m_peer.fd, timeoutMs))
        return std::string();
    char buf[256];
    ssize_t n = recv(m_peer.fd, buf, sizeof buf, 0);
    // An empty string stands for both a timeout and a failed recv. A datagram longer than 256
    // bytes comes back cut to that size.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void DriverEndToEnd::ExpectDatagrams(const Strings& expected)
{
    Strings got;
    // Exactly expected.size() reads, each with its own timeout; a missing datagram becomes an
    // empty string at its place in the comparison.
    for (size_t i = 0; i < expected.size(); ++i)
        got.push_back(NextDatagram());
    EXPECT_EQ(expected, got) << Log();
}

void DriverEndToEnd::ExpectNoDatagram(int forMs)
{
    std::string stray = NextDatagram(forMs);
    EXPECT_EQ("", stray);
}

void DriverEndToEnd::Send(const std::string& text)
{
    ASSERT_TRUE(SendDatagram(m_peer.fd, m_softPort, text));
}

SimBytes DriverEndToEnd::NextOutputReport(size_t size, int timeoutMs)
{
    SimBytes got;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads from the bus node until size bytes arrive or the deadline passes, never past size, and
    // may return fewer bytes.
    while (got.size() < size && Clock::now() < deadline) {
        if (!WaitReadable(m_bus.NodeFd(), 50))
            continue;
        unsigned char buf[256];
        ssize_t n = read(m_bus.NodeFd(), buf, std::min(sizeof buf, size - got.size()));
        if (n > 0)
            got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void DriverEndToEnd::ExpectOutputReport(const SimBytes& expected)
{
    EXPECT_EQ(expected, NextOutputReport(expected.size())) << Log();
}

wxPoint DriverEndToEnd::Screen(double x, double y)
{
    // Built on first use from the section name and screen size, then reused for every later point.
    if (!m_conversion) {
        m_conversion.reset(CConversionBase::CreateConversion(wxString::FromUTF8(m_section.c_str())));
        m_conversion->Init(SCREEN_WIDTH, SCREEN_HEIGHT);
    }
    return m_conversion->Conversion(wxRealPoint(x, y));
}

CSettingsClient::CSettingsClient(const std::string& workDir, const std::string& name)
    : m_workDir(workDir), m_log(workDir + "/" + name + ".log")
{}

bool CSettingsClient::Start(const Strings& args)
{
    return m_process.Start(SettingsClientArgv(SKRIB_SETTINGS_EXE, m_workDir, args), {}, m_log);
}

std::string CSettingsClient::Output() const
{
    return ReadFile(m_log);
}

bool CSettingsClient::WaitOutput(const std::string& text)
{
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, 10000);
}

int CSettingsClient::Wait()
{
    int status = 0;
    // -1 when the process does not exit within 10 s; otherwise the code ExitCode derives from the
    // status.
    return m_process.WaitExit(10000, status) ? ExitCode(status) : -1;
}
