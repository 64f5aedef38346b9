/*
 * Measures the driver end to end against a simulated board on a mock HID bus and a private Xvfb
 * display. Setup must succeed before Run: it edits the copied settings, checks the report encoder,
 * maps the screen raster to device positions, starts Xvfb and the observer, binds the peer UDP
 * socket and plugs the simulated node. Each phase then starts the driver, or the direct baseline,
 * as a child process and sends touch reports through m_bus, encoded by m_maker at m_placer's
 * device positions. m_watch sees the resulting X events and times and checks them. Each stream of
 * reports sits between a Press and a Lift.
 */
#include "bench/e2e/Bench.h"

#include "bench/e2e/ProcessSample.h"
#include "config/ConfigXML.h"
#include "tests/support/Wait.h"
#include "tools/peer/PeerSockets.h"
#include "tools/sim/SimIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

constexpr int SCREEN_WIDTH = 1920;
constexpr int SCREEN_HEIGHT = 1080;

} // namespace

// The raster leaves a 100 px margin on each side: it starts at (100, 100) and spans 1720 x 880 on
// the 1920 x 1080 screen.
CBench::CBench(const Settings& s)
    : m_s(s), m_raster(100, 100, SCREEN_WIDTH - 200, SCREEN_HEIGHT - 200), m_watch(m_raster)
{}

bool CBench::Setup(std::string& error)
{
    if (!m_bus.Ready()) {
        error = "not under the mock's preload";
        return false;
    }
    if (m_folder.Path().empty()) {
        error = "no working folder";
        return false;
    }
    // Each run gets its own lock folder, so another driver's single-instance lock on the machine
    // cannot stop the children from starting.
    m_lockDir = MakeTempDir();
    // No smoothing delay, no gestures: the pipeline alone is measured.
    if (!EditSettings(CONFIG_FILE, [](CConfigXML& c) {
            c.writeStr("SkribWorkZIW", "Constants", "RC1", "1");
            c.writeStr("SkribWorkZIW", "Constants", "RC2", "0");
            c.writeInt("SkribWorkZIW", "DriverSet", "GESTURE_T", 0);
            return true;
        })) {
        error = "the working folder has no settings file";
        return false;
    }
    if (!m_maker.SelfCheck()) {
        error = "the report layout does not match the simulator's encoder";
        return false;
    }
    // Fills m_press with the press point, which the Press and Lift reports use and which lies off
    // the raster.
    if (!m_placer.Build(SCREEN_WIDTH, SCREEN_HEIGHT, m_raster, m_press, error))
        return false;
    if (!m_server.Start(SCREEN_WIDTH, SCREEN_HEIGHT)) {
        error = "Xvfb did not start";
        return false;
    }
    if (!m_watch.Open(m_server.Display())) {
        error = "the observer cannot open the display";
        return false;
    }
    // Port 0 lets the system choose a port; m_peerPort receives it and is handed to each driver as
    // its peer port.
    m_peer = BindLoopback(SOCK_DGRAM, 0, m_peerPort, error);
    if (m_peer < 0)
        return false;
    Note("display %s %dx%d (Xvfb pid %d), working folder %s", m_server.Display().c_str(), SCREEN_WIDTH, SCREEN_HEIGHT,
         static_cast<int>(m_server.Pid()), m_folder.Path().c_str());
    return Plug(error);
}

// Stops the echo thread before the node and display it uses go away; the lock folder is removed
// only if Setup created it.
CBench::~CBench()
{
    m_echo.Stop();
    if (m_peer >= 0)
        close(m_peer);
    m_watch.Close();
    m_server.Stop();
    if (!m_lockDir.empty())
        RemoveTree(m_lockDir);
}

bool CBench::Run()
{
    bool ok = true;
    Note("load average at start: %s", LoadAverage().c_str());
    // Phases run in this fixed order whatever order --only names them in. Writing ok = Phase() &&
    // ok calls each phase even after an earlier one failed.
    for (const char* phase : {"machine", "latency", "cost", "rate", "memory", "idle", "load"}) {
        if (!Wanted(phase))
            continue;
        Load(phase);
        const std::string name = phase;
        if (name == "machine")
            Machine();
        else if (name == "latency")
            ok = Latency() && ok;
        else if (name == "cost")
            ok = Cost() && ok;
        else if (name == "rate")
            ok = Rate() && ok;
        else if (name == "memory")
            ok = Memory() && ok;
        else if (name == "load")
            ok = Loaded() && ok;
        else
            ok = Idle() && ok;
    }
    m_table.Add({"Load average (1 min) when each benchmark began: " + m_loads, "–", "–", "–", "–", "–"});
    Note("load average at end: %s", LoadAverage().c_str());
    return ok;
}

void CBench::Load(const char* phase)
{
    const std::string load = LoadAverage();
    // Keeps only the first field of the load average: "0.52 0.40 0.33 ..." for the latency phase
    // adds "latency 0.52", with ", " between entries.
    m_loads += (m_loads.empty() ? "" : ", ") + std::string(phase) + " " + load.substr(0, load.find(' '));
}

bool CBench::Wanted(const char* phase) const
{
    // The run under load is long: only when asked for by name.
    if (m_s.only.empty())
        return std::string(phase) != "load";
    // Wrapping both sides in commas matches whole names only: with only = "latency,cost" the
    // search for ",cost," succeeds, and "co" would not match.
    return ("," + m_s.only + ",").find(std::string(",") + phase + ",") != std::string::npos;
}

bool CBench::Plug(std::string& error)
{
    if (!m_bus.Plug(error))
        return false;
    // The echo thread reads the node, which is how Connects() can count the driver's connect
    // commands.
    MakeRawIfTty(m_bus.NodeFd());
    m_echo.Start(m_bus.NodeFd());
    return true;
}

void CBench::Unplug()
{
    m_echo.Stop();
    m_bus.Unplug();
}

void CBench::FlushNode()
{
    if (m_bus.Plugged())
        tcflush(m_bus.NodeFd(), TCIOFLUSH);
}

std::string CBench::NextLog(const char* what)
{
    const std::string dir = m_s.logs.empty() ? m_folder.Path() : m_s.logs;
    // One counter serves every kind of log, so a driver run after a direct run gets driver-2.log
    // and never overwrites an earlier log.
    return dir + "/" + what + "-" + std::to_string(++m_logs) + ".log";
}

bool CBench::StartDriver(CChildProcess& proc, std::string& log, bool board)
{
    // Stale bytes on the node and stale datagrams on the peer socket are dropped first, so the
    // waits below see only this child's traffic.
    FlushNode();
    DrainPeer();
    // Each run takes a fresh UDP port, so a port left bound by an earlier run cannot block the new
    // one.
    m_softPort = FreeLoopbackUdpPort();
    const int soft = m_softPort;
    log = NextLog("driver");
    // Baseline taken before the start, so only the connect commands of this child are counted.
    const int connects = m_echo.Connects();
    const std::vector<std::string> argv = {m_s.driver,
                                           "--workdir",
                                           m_folder.Path(),
                                           "--lockdir",
                                           m_lockDir,
                                           "--inject",
                                           "xtest",
                                           "--soft-port",
                                           std::to_string(soft),
                                           "--soft-peer-port",
                                           std::to_string(m_peerPort)};
    if (!proc.Start(argv, {{"DISPLAY", m_server.Display()}, {"WAYLAND_DISPLAY", ""}, {"LANG", "C"}}, log,
                    m_folder.Path())) {
        Note("the driver did not start");
        return false;
    }
    // With a board the driver must write the connect command twice and then announce the board to
    // the peer; without one, the driver's pid entry in the working folder must name this child.
    if (board) {
        // Init writes the connect command, the read loop writes it again.
        if (!WaitUntil([&] { return m_echo.Connects() >= connects + 2; }, 30000)) {
            Note("the driver did not open the board (see %s)", log.c_str());
            return false;
        }
        if (!WaitDatagram("#TQ@DouPenEnabled", 10000)) {
            Note("the driver did not announce the board (see %s)", log.c_str());
            return false;
        }
    } else if (!WaitUntil([&] { return ReadPidEntry(m_folder.Path()) == proc.Pid(); }, 30000)) {
        Note("the driver did not come up (see %s)", log.c_str());
        return false;
    }
    return true;
}

bool CBench::StopDriver(CChildProcess& proc, const std::string& log)
{
    proc.Signal(SIGTERM);
    int status = 0;
    if (!proc.WaitExit(15000, status)) {
        Note("the driver did not end within 15 s (see %s)", log.c_str());
        return false;
    }
    // Any signal death, or an exit code other than 0, counts as a failed stop, even after a timely
    // end.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Note("the driver ended with status %d (see %s)", status, log.c_str());
        return false;
    }
    return true;
}

bool CBench::StartDirect(CChildProcess& proc, std::string& log)
{
    FlushNode();
    log = NextLog("direct");
    // The baseline is ready once its log contains "ready", checked by rereading the whole log
    // until 10 s pass.
    if (!proc.Start({m_s.direct, "--node", m_bus.Node()}, {{"DISPLAY", m_server.Display()}}, log, m_folder.Path()) ||
        !WaitUntil([&] { return ReadFile(log).find("ready") != std::string::npos; }, 10000)) {
        Note("the direct baseline did not start (see %s)", log.c_str());
        return false;
    }
    return true;
}

void CBench::StopDirect(CChildProcess& proc)
{
    proc.Signal(SIGTERM);
    int status = 0;
    // The exit status is ignored, so a slow or failed end of the baseline never fails the phase.
    proc.WaitExit(5000, status);
}

void CBench::DrainPeer()
{
    char buf[256];
    // Non-blocking reads until none is left; a zero-length datagram also ends the loop.
    while (recv(m_peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

bool CBench::WaitDatagram(const std::string& text, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // Waits in 50 ms slices until the deadline. Datagrams with other text are consumed and
        // discarded, and one longer than 256 bytes is cut short, so it never matches.
        if (!WaitReadable(m_peer, 50))
            continue;
        char buf[256];
        const ssize_t n = recv(m_peer, buf, sizeof buf, 0);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == text)
            return true;
    }
    return false;
}

bool CBench::Press()
{
    // Succeeds once the observer has counted one more press than before this report.
    const long presses = m_watch.Presses() + 1;
    return m_bus.Send(m_maker.Touch(m_placer.Device(m_press), 0, NowNs())) && m_watch.WaitButtons(presses, 0, 10000);
}

bool CBench::Lift(int timeoutMs)
{
    const long releases = m_watch.Releases() + 1;
    return m_bus.Send(m_maker.Lift()) && m_watch.WaitButtons(0, releases, timeoutMs);
}

bool CBench::LatencyBlock(int samples, std::vector<double>& latencies, long& missed)
{
    // Warm-up reports are sent and waited for but not recorded; a miss during warm-up still adds
    // to missed.
    const int total = m_s.latencyWarmup + samples;
    m_watch.Begin(total, true);
    if (!Press())
        return false;
    // Fixed seed: each block waits the same pseudo-random gaps of 1000 to 2999 µs, so reports
    // never arrive at a steady rate.
    unsigned random = 12345;
    for (int i = 0; i < total; ++i) {
        random = random * 1103515245u + 12345u;
        std::this_thread::sleep_for(Micros(1000 + (random >> 8) % 2000));
        const SimPoint at = m_placer.Device(m_raster.At(i));
        const std::int64_t stamp = NowNs();
        const Clock::time_point sent = Clock::now();
        if (!m_bus.Send(m_maker.Touch(at, static_cast<std::uint32_t>(i), stamp)))
            return false;
        Clock::time_point seen;
        // A report not seen within 1 s counts as missed, and the block carries on with the next
        // one.
        if (!m_watch.WaitStamp(i, seen, 1000)) {
            ++missed;
            continue;
        }
        if (i >= m_s.latencyWarmup)
            latencies.push_back(std::chrono::duration<double, std::micro>(seen - sent).count());
    }
    // The block succeeds only if every send succeeded and the final lift is seen within 10 s.
    return Lift(10000);
}

StreamResult CBench::Stream(pid_t consumer, int rate, double seconds)
{
    StreamResult r;
    // For example, rate 1000 for 10 s gives 10000 reports spaced 1,000,000 ns apart.
    const long count = static_cast<long>(rate * seconds);
    m_watch.Begin(count, false);
    if (!Press())
        return r;
    // A timer slack of 1 ns keeps the absolute sleeps below close to their due times.
    prctl(PR_SET_TIMERSLACK, 1UL);
    const double ticks0 = CpuSeconds(consumer);
    const ProcessSample before = Sample(consumer), serverBefore = Sample(m_server.Pid());
    const std::int64_t intervalNs = 1000000000LL / rate;
    const Clock::time_point start = Clock::now();
    const long sampleEvery = static_cast<long>(m_s.memorySampleSeconds) * rate;
    r.rss.emplace_back(0.0, RssKiB(consumer));
    long i = 0;
    for (; i < count; ++i) {
        // Due times are measured from start, so a late report does not push back the later ones.
        // When behind schedule, the report goes out at once without sleeping.
        const Clock::time_point due = start + std::chrono::nanoseconds(intervalNs * i);
        if (Clock::now() < due) {
            const std::int64_t dueNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
            timespec ts = {static_cast<time_t>(dueNs / 1000000000LL), static_cast<long>(dueNs % 1000000000LL)};
            // clock_nanosleep returns the error number itself; after an interruption the same
            // absolute deadline is waited for again.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
        }
        if (!m_bus.Send(m_maker.Touch(m_placer.Device(m_raster.At(i)), static_cast<std::uint32_t>(i), NowNs())))
            break;
        // The backlog is how many sequence numbers the sender is ahead of the last one the
        // observer has seen.
        r.deepestBacklog = std::max(r.deepestBacklog, i - m_watch.Last());
        // At rate 1000 and 5 s per sample, RSS is read at every 5000th report. If
        // memorySampleSeconds truncates to 0, only the start and end samples are taken.
        if (sampleEvery > 0 && i > 0 && i % sampleEvery == 0)
            r.rss.emplace_back(static_cast<double>(i) / rate, RssKiB(consumer));
    }
    r.sent = i;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.loadAtEnd = LoadAverage();
    // The long timeout lets the driver work off any backlog before the lift can be seen.
    const bool lifted = Lift(60000);
    const ProcessSample delta = Delta(before, Sample(consumer));
    r.cpuTicks = CpuSeconds(consumer) - ticks0;
    const TaskSample total = Total(delta);
    r.cpu = total.runNs / 1e9;
    r.writes = total.writes;
    r.serverCpu = Total(Delta(serverBefore, Sample(m_server.Pid()))).runNs / 1e9;
    r.threads = Describe(delta);
    // The thread that read the node most, and the one that wrote most (to X).
    const TaskSample* reader = nullptr;
    const TaskSample* inject = nullptr;
    // Ties keep the thread met first; the same thread can be both the reader and the injector.
    for (const auto& t : delta) {
        if (!reader || t.second.reads > reader->reads)
            reader = &t.second;
        if (!inject || t.second.writes > inject->writes)
            inject = &t.second;
    }
    if (reader && inject) {
        r.readerCpu = reader->runNs / 1e9;
        r.injectCpu = inject->runNs / 1e9;
        r.readerReads = reader->reads;
        r.readerSwitches = reader->voluntary;
        r.oneThread = reader == inject;
        r.injectSwitches = reader != inject ? inject->voluntary : 0; // one thread: counted once
    }
    r.rss.emplace_back(r.seconds, RssKiB(consumer));
    long offRaster = 0;
    const CSequenceCheck check = m_watch.Check(offRaster);
    r.delivered = check.Received();
    r.lost = r.sent - check.Received();
    r.reordered = check.Reordered();
    r.duplicates = check.Duplicates();
    r.lossRuns = check.LossRuns(&r.longestLoss);
    // The press point's motion is off the raster by design; any other is stray.
    r.unknown = check.Unknown() + std::max(0L, offRaster - 1);
    // A failed send ends the loop early, so sent falls short of count and the result is not ok.
    r.ok = lifted && r.sent == count;
    if (!lifted)
        Note("the lift after the run was not seen within 60 s");
    return r;
}
