// skrib-replug: a fault campaign against the real driver. Its board, on the
// mock bus (umockdev), is pulled out and plugged in again, cycle after cycle,
// at a moment chosen at random among three:
//   stroke     while a contact moves on the board (a served board);
//   settle     while the driver lets a board that just arrived settle,
//              before it opens it;
//   handshake  right after the driver has opened the board and sent its
//              connect command, while the board's work and link start.
// After each cycle the board must be served again (connect command on the
// new node, the whiteboard application's announcement). At checkpoints the
// program prints the driver's open descriptors, threads and resident memory;
// at the end descriptors and threads must be back to their level after the
// first cycle, and resident memory within a margin of it. Then the driver
// must end in order on SIGTERM.
//
// usage: skrib-replug --driver PATH [--cycles N] [--seed N] [--every N]
//                     [--log PATH] [--rss-margin KIB]
// Exit status 0 when every cycle served the board again and the figures came
// back; the driver's output goes to --log (default: a temporary folder's
// driver.log, printed on failure).
#include "tests/support/TestSupport.h"
#include "tools/mock/MockBoard.h"
#include "tools/peer/PeerSockets.h"
#include "tools/sim/ZiwReportEncoder.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Moment
{
    MOMENT_STROKE,
    MOMENT_SETTLE,
    MOMENT_HANDSHAKE,
};
const char* const MOMENT_NAMES[] = {"stroke", "settle", "handshake"};

struct Options
{
    std::string driver;
    std::string log;
    int cycles = 100;
    int every = 10; // checkpoint every N cycles
    unsigned seed = 0;
    long rssMarginKiB = 2048;
};

bool ParseOptions(int argc, char** argv, Options& o)
{
    o.seed = static_cast<unsigned>(std::random_device()());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--driver" && hasValue)
            o.driver = argv[++i];
        else if (a == "--log" && hasValue)
            o.log = argv[++i];
        else if (a == "--cycles" && hasValue)
            o.cycles = atoi(argv[++i]);
        else if (a == "--every" && hasValue)
            o.every = atoi(argv[++i]);
        else if (a == "--seed" && hasValue)
            o.seed = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        else if (a == "--rss-margin" && hasValue)
            o.rssMarginKiB = atol(argv[++i]);
        else
            return false;
    }
    return !o.driver.empty() && o.cycles > 0 && o.every > 0;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

class CCampaign
{
public:
    explicit CCampaign(const Options& options) : m_o(options), m_random(options.seed) {}
    ~CCampaign()
    {
        if (m_peer >= 0)
            close(m_peer);
        RemoveTree(m_lockDir);
        RemoveTree(m_workDir);
    }

    int Run();

private:
    bool Fail(const std::string& why)
    {
        fprintf(stderr, "replug: %s\n", why.c_str());
        m_failed = true;
        return false;
    }
    std::string Log() const { return ReadFile(m_log); }

    bool Start();
    bool Cycle(int cycle, Moment moment);
    bool Plug();
    void Unplug() { m_bus.Unplug(); }
    // Before a plug: the driver has read every event of the bus.
    bool WaitEventsRead();
    // The board on its new node is served: the connect command came, then
    // the whiteboard application's announcement.
    bool WaitServed();
    // A contact moving on the board for `ms` (one report each 5 ms).
    void StrokeFor(int ms);
    bool Checkpoint(int cycle);
    bool Stop();
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    Options m_o;
    std::mt19937 m_random;
    CMockBoard m_bus;
    CZiwReportEncoder m_encoder;
    CXvfb m_xvfb;
    CChildProcess m_driver;
    std::string m_workDir, m_lockDir, m_log;
    int m_peer = -1, m_peerPort = 0;
    bool m_failed = false;
    size_t m_step = 0;
    ProcessUsage m_baseline;
    int m_moments[3] = {};
};

bool CCampaign::Start()
{
    if (!m_bus.Ready())
        return Fail("not under the mock's preload");
    m_workDir = MakeWorkDir();
    m_lockDir = MakeTempDir();
    if (m_workDir.empty() || m_lockDir.empty())
        return Fail("no temporary folders");
    m_log = m_o.log.empty() ? m_workDir + "/driver.log" : m_o.log;
    std::string error;
    m_peer = BindLoopback(SOCK_DGRAM, 0, m_peerPort, error);
    const int softPort = FreeLoopbackUdpPort();
    if (m_peer < 0 || softPort < 0)
        return Fail("no loopback ports: " + error);
    if (!m_xvfb.Start())
        return Fail("Xvfb did not start");
    if (!Plug())
        return false;
    if (!m_driver.Start({m_o.driver, "--workdir", m_workDir, "--lockdir", m_lockDir, "--inject", "xtest", "--soft-port",
                         std::to_string(softPort), "--soft-peer-port", std::to_string(m_peerPort)},
                        {{"DISPLAY", m_xvfb.Display()}, {"WAYLAND_DISPLAY", ""}, {"LANG", "C"}, {"LC_ALL", ""}}, m_log,
                        "/"))
        return Fail("the driver did not start");
    return WaitServed() || Fail("the board was not served at start");
}

bool CCampaign::Plug()
{
    std::string error;
    // Datagrams of earlier boards are not this board's announcement.
    char drop[256];
    while (recv(m_peer, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
    return m_bus.Plug(error) || Fail("plug: " + error);
}

bool CCampaign::WaitEventsRead()
{
    return WaitUntil([&] { return m_bus.EventsRead(m_driver.Pid()); }, 15000) ||
           Fail("the driver left events of the bus unread");
}

bool CCampaign::WaitServed()
{
    if (!m_bus.WaitConnectCommand(15000))
        return Fail("no connect command on " + m_bus.Node());
    bool connect = false, announced = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(15);
    while (!announced && Clock::now() < deadline) {
        if (!WaitReadable(m_peer, 100))
            continue;
        char buf[256];
        const ssize_t n = recv(m_peer, buf, sizeof buf, 0);
        const std::string text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
        connect = connect || text == "#TQ@Connect@StyleZIW";
        announced = connect && text == "#TQ@DouPenEnabled";
    }
    return announced || Fail("the board was not announced to the whiteboard application");
}

void CCampaign::StrokeFor(int ms)
{
    const std::vector<SimPoint> stroke = Stroke({3000, 3000}, {29000, 26000}, 120);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        const size_t span = stroke.size();
        const size_t i = m_step++ % (2 * span - 2);
        SimFrame frame;
        frame.contacts.push_back(Touching(stroke[i < span ? i : 2 * span - 2 - i]));
        m_bus.Offer(m_encoder.Encode(frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the board's report interval
    }
}

bool CCampaign::Cycle(int cycle, Moment moment)
{
    ++m_moments[moment];
    const std::string name = "cycle " + std::to_string(cycle) + " (" + MOMENT_NAMES[moment] + ")";
    switch (moment) {
    case MOMENT_STROKE:
        StrokeFor(Between(30, 400));
        Unplug(); // the contact is still down
        break;
    case MOMENT_SETTLE: {
        Unplug();
        if (!WaitEventsRead() || !Plug())
            return false;
        // The driver takes the board up (and starts its settling wait).
        const std::string arrival = "board 1477:1223 at";
        const size_t before = CountOf(Log(), arrival);
        if (!WaitUntil([&] { return CountOf(Log(), arrival) > before; }, 15000))
            return Fail(name + ": the driver did not take up the board");
        std::this_thread::sleep_for(std::chrono::milliseconds(Between(0, 450))); // a moment of the settle
        Unplug();
        break;
    }
    case MOMENT_HANDSHAKE:
        Unplug();
        if (!WaitEventsRead() || !Plug())
            return false;
        if (!m_bus.WaitConnectCommand(15000))
            return Fail(name + ": no connect command");
        std::this_thread::sleep_for(std::chrono::milliseconds(Between(0, 30))); // a moment of the start
        Unplug();
        break;
    }
    if (!m_driver.Running())
        return Fail(name + ": the driver ended");
    if (!WaitEventsRead() || !Plug() || !WaitServed())
        return Fail(name + ": the board is not served again");
    return true;
}

bool CCampaign::Checkpoint(int cycle)
{
    ProcessUsage now;
    if (!ReadProcessUsage(m_driver.Pid(), now))
        return Fail("the driver's figures cannot be read");
    if (cycle == 1)
        m_baseline = now;
    printf("cycle %3d: descriptors %d, threads %d, resident %ld KiB\n", cycle, now.fds, now.threads, now.rssKiB);
    fflush(stdout);
    if (cycle < m_o.cycles)
        return true;
    // A thread or descriptor on its way out (a removal's wait, a settling
    // board) may still be there at this instant: what leaked stays, what
    // was on its way goes within the deadline.
    WaitUntil(
        [&] {
            return ReadProcessUsage(m_driver.Pid(), now) && now.fds == m_baseline.fds &&
                   now.threads == m_baseline.threads;
        },
        5000);
    bool back = true;
    if (now.fds != m_baseline.fds)
        back = Fail("descriptors " + std::to_string(now.fds) + ", after the first cycle " +
                    std::to_string(m_baseline.fds));
    if (now.threads != m_baseline.threads)
        back = Fail("threads " + std::to_string(now.threads) + ", after the first cycle " +
                    std::to_string(m_baseline.threads));
    if (now.rssKiB > m_baseline.rssKiB + m_o.rssMarginKiB)
        back = Fail("resident memory " + std::to_string(now.rssKiB) + " KiB, after the first cycle " +
                    std::to_string(m_baseline.rssKiB) + " KiB (margin " + std::to_string(m_o.rssMarginKiB) + ")");
    return back;
}

bool CCampaign::Stop()
{
    m_driver.Signal(SIGTERM);
    int status = 0;
    if (!m_driver.WaitExit(15000, status))
        return Fail("the driver did not end on SIGTERM");
    if (ExitCode(status) != 0)
        return Fail("the driver ended with status " + std::to_string(status));
    const std::string log = Log();
    for (const char* report : {"ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer",
                               "ERROR: LeakSanitizer", "terminate called"})
        if (log.find(report) != std::string::npos)
            return Fail(std::string("the driver's output holds \"") + report + "\"");
    return true;
}

int CCampaign::Run()
{
    printf("replug: %d cycles, seed %u\n", m_o.cycles, m_o.seed);
    fflush(stdout);
    bool ok = Start();
    for (int cycle = 1; ok && cycle <= m_o.cycles; ++cycle) {
        ok = Cycle(cycle, static_cast<Moment>(Between(0, 2)));
        if (ok && (cycle == 1 || cycle % m_o.every == 0 || cycle == m_o.cycles))
            ok = Checkpoint(cycle);
    }
    printf("replug: pulled out %d times mid-stroke, %d during the settle, %d at the connect handshake\n",
           m_moments[MOMENT_STROKE], m_moments[MOMENT_SETTLE], m_moments[MOMENT_HANDSHAKE]);
    if (m_driver.Pid() > 0)
        ok = Stop() && ok;
    if (m_failed) {
        fprintf(stderr, "replug: FAILED (seed %u); the driver's output:\n%s\n", m_o.seed, Log().c_str());
        return 1;
    }
    printf("replug: passed\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> original(argv, argv + argc + 1);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        fprintf(stderr, "usage: skrib-replug --driver PATH [--cycles N] [--seed N] [--every N] [--log PATH] "
                        "[--rss-margin KIB]\n");
        return 2;
    }
    if (!RunUnderMockPreload(original.data()))
        return 1;
    return CCampaign(options).Run();
}
