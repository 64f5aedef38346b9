// skrib-hostile-peers: the real driver, serving a simulated board on a mock
// bus, against hostile local programs; tests/campaigns/hostile-peers.sh runs
// it.
//
// Parts, each with one figure line on standard output:
//   datagrams    malformed and oversized datagrams at the whiteboard link's
//                UDP port (--soft-port)
//   requests     connections to the settings server with absurd length
//                fields, unknown codes and half frames that stall
//   connections  many connections at once: silent, half a connect, whole
//                connects
//   end          SIGTERM: the driver ends (the time it took is a figure),
//                with status 0, and records -1 as its process id
// Throughout, a settings client (skrib-settings) is started again and again
// and must be served (connected, its advise loop started, ended) within a
// deadline: 10 s by default, a liveness bound, with the slowest time
// printed as a figure; the campaign by hand sets 1 s (--served-within-ms)
// to measure against. The driver's resident memory is sampled (peak VmRSS). A settings client that a hostile connect replaces
// (one connection at a time, whatever the newcomer sends) is counted apart,
// with the number of those that crashed: the toolkit's client does not
// survive a connection that breaks under a request of its own.
// Exit status 0 when every check held, 1 otherwise.
#include "ipc/SettingsWire.h"
#include "tests/support/TestSupport.h"
#include "tools/mock/MockBoard.h"
#include "tools/sim/SimIo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

struct Options
{
    bool shortRun = false;
    long datagrams = 100000;
    int requests = 2000;
    int connections = 200;
    // Growth of the driver's resident memory over its level after start-up
    // that counts as unbounded. Sanitizer builds keep freed memory in
    // quarantine and need more room.
#ifdef SKRIB_SANITIZED
    long rssLimitMb = 512;
#else
    long rssLimitMb = 64;
#endif
    // A settings client counts as served when it has connected, started
    // its advise loop and ended within this time: by default a liveness
    // deadline (a client that hangs), not a measure of speed.
    long servedWithinMs = 10000;
    std::string driver = SKRIB_BINARY;
    std::string settings = SKRIB_SETTINGS_EXE;
};

// How long the driver may take to close a connection that stalls: it gives
// a connect or request two seconds, and the kernel holds a silent connection
// back for up to about seven before the driver sees it.
constexpr int STALL_CLOSE_MS = 15000;

bool g_failed = false;

void Fail(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    fprintf(stderr, "hostile-peers: FAILED: ");
    vfprintf(stderr, fmt, args);
    fputc('\n', stderr);
    va_end(args);
    g_failed = true;
}

long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// VmRSS of `pid` in kB; -1 when it is gone.
long RssKb(pid_t pid)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

int LoopbackUdpSocket(int& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A UDP port that nothing uses now.
int FreeUdpPort()
{
    int port = 0;
    const int fd = LoopbackUdpSocket(port);
    if (fd >= 0)
        close(fd);
    return port;
}

// A connection to 127.0.0.1:port, not waited for (-1 when no socket).
int StartConnect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends all of `bytes` once the connection is up (within 5 s).
bool SendWhenConnected(int fd, const Bytes& bytes)
{
    size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (sent < bytes.size() && Clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        sent += n > 0 ? static_cast<size_t>(n) : 0;
    }
    return sent == bytes.size();
}

// Whether the server has closed the connection (what it sent before is read
// and dropped).
bool ClosedByPeer(int fd)
{
    for (;;) {
        std::uint8_t buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

// Waits until the server has closed each of `fds` (or `timeoutMs` passed);
// closes them all. Returns how many the server closed, and the time the last
// one took in `lastMs`.
int WaitAllClosed(std::vector<int>& fds, int timeoutMs, long& lastMs)
{
    const auto start = Clock::now();
    std::vector<bool> closed(fds.size(), false);
    int count = 0;
    lastMs = 0;
    while (count < static_cast<int>(fds.size()) && MsSince(start) < timeoutMs) {
        std::vector<pollfd> polls;
        for (size_t i = 0; i < fds.size(); ++i)
            if (!closed[i])
                polls.push_back({fds[i], POLLIN, 0});
        poll(polls.data(), polls.size(), 50);
        for (size_t i = 0; i < fds.size(); ++i)
            if (!closed[i] && ClosedByPeer(fds[i])) {
                closed[i] = true;
                ++count;
                lastMs = MsSince(start);
            }
    }
    for (int fd : fds)
        close(fd);
    fds.clear();
    return count;
}

// Under the mock's preload, sanitizer reports go to the programs' output.
bool HasSanitizerReport(const std::string& output)
{
    for (const char* report :
         {"ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer", "ERROR: LeakSanitizer"})
        if (output.find(report) != std::string::npos)
            return true;
    return false;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Le32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Starts `argv` with its output to `log`, as a companion runs for a user:
// no display, not under the mock's preload. posix_spawn, not fork: the child
// of a fork would call the preload's wrappers before its exec, whose lock
// another thread of this program (the node's drain) may hold at that moment.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "LD_PRELOAD" && name != "SKRIB_UMOCKDEV_CHILD" && name != "DISPLAY" && name != "WAYLAND_DISPLAY")
            env.push_back(entry);
    }
    std::vector<char*> args, envp;
    std::vector<std::string> argCopy = argv;
    for (std::string& a : argCopy)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// ---------------------------------------------------------------------------
// The settings client, started again and again from a thread of its own, and
// the driver's memory sampled meanwhile.

class CProbe
{
public:
    CProbe(const Options& options, const std::string& workDir, pid_t driver)
        : m_options(options), m_workDir(workDir), m_driver(driver)
    {}
    ~CProbe() { Stop(); }

    void Start()
    {
        Stop();
        m_stop = false;
        m_served = m_replaced = m_crashedReplaced = m_failed = 0;
        m_slowestMs = 0;
        m_peakKb = RssKb(m_driver);
        m_sampler = std::thread([this] { Sample(); });
        m_client = std::thread([this] { Probe(); });
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_sampler.joinable())
            m_sampler.join();
        if (m_client.joinable())
            m_client.join();
    }

    // One settings client now; false unless it was served in time.
    bool Once(long& ms, int& exitCode)
    {
        const auto start = Clock::now();
        const std::string log = m_workDir + "/probe.log";
        exitCode = -1;
        const pid_t pid = Spawn(SettingsClientArgv(m_options.settings, m_workDir, {"auto", "2"}), log);
        if (pid > 0) {
            int status = 0;
            if (WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000))
                exitCode = ExitCode(status);
            else {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
        ms = MsSince(start);
        return exitCode == 0 && ms <= m_options.servedWithinMs;
    }

    std::string Figures() const
    {
        char text[256];
        snprintf(text, sizeof text,
                 "settings client served %d/%d within %.1f s (slowest %ld ms; %d more replaced by a hostile connect, "
                 "%d of them crashed)",
                 m_served.load(), m_served.load() + m_failed.load(), m_options.servedWithinMs / 1000.0,
                 m_slowestMs.load(), m_replaced.load(), m_crashedReplaced.load());
        return text;
    }
    int Failed() const { return m_failed; }
    int Served() const { return m_served; }
    long PeakKb() const { return m_peakKb; }

private:
    void Probe()
    {
        // The first at once, then one every 50 ms until the part ends.
        for (bool first = true; first || !Stopped(50); first = false) {
            long ms = 0;
            int exitCode = 0;
            const bool served = Once(ms, exitCode);
            // A newer client replaced it (the driver closed the connection,
            // or its disconnect came as the answer to the advise start: the
            // board is active throughout).
            const std::string out = ReadFile(m_workDir + "/probe.log");
            if (HasSanitizerReport(out)) {
                ++m_failed;
                fprintf(stderr, "hostile-peers: settings client: %s", out.c_str());
                continue;
            }
            if (out.find("closed the connection") != std::string::npos ||
                out.find("no board is active") != std::string::npos) {
                ++m_replaced;
                if (exitCode < 0)
                    ++m_crashedReplaced;
                continue;
            }
            m_slowestMs = std::max(m_slowestMs.load(), ms);
            if (served) {
                ++m_served;
            } else {
                ++m_failed;
                fprintf(stderr, "hostile-peers: settings client: exit %d after %ld ms: %s", exitCode, ms,
                        ReadFile(m_workDir + "/probe.log").c_str());
            }
        }
    }

    void Sample()
    {
        while (!Stopped(20))
            m_peakKb = std::max(m_peakKb.load(), RssKb(m_driver));
    }

    // Waits up to `ms`; true once a stop is asked.
    bool Stopped(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
    }

    const Options& m_options;
    std::string m_workDir;
    pid_t m_driver;
    std::thread m_sampler, m_client;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<int> m_served{0}, m_replaced{0}, m_crashedReplaced{0}, m_failed{0};
    std::atomic<long> m_slowestMs{0}, m_peakKb{0};
};

// ---------------------------------------------------------------------------

class CCampaign
{
public:
    explicit CCampaign(const Options& options) : m_options(options) {}

    ~CCampaign()
    {
        m_drainStop = true;
        if (m_drain.joinable())
            m_drain.join();
        if (m_peer >= 0)
            close(m_peer);
        if (!m_workDir.empty() && !g_failed)
            RemoveTree(m_workDir);
        RemoveTree(m_lockDir);
    }

    bool Run()
    {
        if (!Setup())
            return false;
        CProbe probe(m_options, m_workDir, m_driver.Pid());
        m_baseKb = RssKb(m_driver.Pid());
        printf("start: driver pid %d, VmRSS %ld MB after start-up with a board; settings port %d, link port %d\n",
               m_driver.Pid(), m_baseKb / 1024, m_settingsPort, m_softPort);
        fflush(stdout);

        Part(probe, "datagrams", [this] { return Datagrams(); });
        Part(probe, "requests", [this] { return Requests(); });
        Part(probe, "connections", [this] { return Connections(); });
        End();
        if (g_failed)
            fprintf(stderr, "hostile-peers: the driver's output and working folder are kept in %s\n",
                    m_workDir.c_str());
        return !g_failed;
    }

private:
    bool Setup()
    {
        m_workDir = MakeWorkDir();
        m_lockDir = MakeTempDir();
        m_settingsPort = ReadSettingsPort(m_workDir);
        m_softPort = FreeUdpPort();
        m_peer = LoopbackUdpSocket(m_peerPort);
        if (m_workDir.empty() || m_settingsPort <= 0 || m_softPort <= 0 || m_peer < 0) {
            Fail("no working folder or no free ports");
            return false;
        }
        std::string error;
        if (!m_bus.Ready() || !m_bus.Plug(error)) {
            Fail("no mock board: %s", error.c_str());
            return false;
        }
        MakeRawIfTty(m_bus.NodeFd());
        const std::vector<std::string> argv = {m_options.driver,
                                               "--workdir",
                                               m_workDir,
                                               "--lockdir",
                                               m_lockDir,
                                               "--inject",
                                               "none",
                                               "--headless",
                                               "--soft-port",
                                               std::to_string(m_softPort),
                                               "--soft-peer-port",
                                               std::to_string(m_peerPort)};
        if (!m_driver.Start(argv, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"LANG", "C"}, {"LC_ALL", ""}},
                            m_workDir + "/driver.log", "/")) {
            Fail("the driver did not start");
            return false;
        }
        // What the driver writes to the board is read and dropped. Started
        // after the driver: a fork meanwhile could inherit the preload's
        // lock held by this thread.
        const int node = m_bus.NodeFd();
        m_drain = std::thread([this, node] {
            while (!m_drainStop) {
                pollfd p{node, POLLIN, 0};
                std::uint8_t buffer[512];
                if (poll(&p, 1, 50) == 1 && read(node, buffer, sizeof buffer) <= 0)
                    poll(nullptr, 0, 20); // nobody holds the other end yet
            }
        });
        // The board is served once the driver announces it on the link.
        const auto start = Clock::now();
        std::string received;
        while (received.find("#TQ@DouPenEnabled") == std::string::npos && MsSince(start) < 30000) {
            pollfd p{m_peer, POLLIN, 0};
            char buffer[256];
            if (poll(&p, 1, 100) == 1) {
                const ssize_t n = recv(m_peer, buffer, sizeof buffer, 0);
                if (n > 0)
                    received.append(buffer, static_cast<size_t>(n)).append("\n");
            }
        }
        if (received.find("#TQ@DouPenEnabled") == std::string::npos) {
            Fail("the driver did not serve the board (see %s/driver.log)", m_workDir.c_str());
            return false;
        }
        long ms = 0;
        int exitCode = 0;
        CProbe first(m_options, m_workDir, m_driver.Pid());
        if (!first.Once(ms, exitCode)) {
            Fail("a settings client is not served before any hostile peer (exit %d after %ld ms)", exitCode, ms);
            return false;
        }
        return true;
    }

    // Runs one part with the settings client and the memory sampler
    // alongside, and prints its figure line.
    void Part(CProbe& probe, const char* name, const std::function<std::string()>& part)
    {
        if (!m_driver.Running()) {
            Fail("%s: the driver is not running", name);
            return;
        }
        const long linesBefore = LogLines();
        probe.Start();
        const auto start = Clock::now();
        const std::string figures = part();
        const long ms = MsSince(start);
        probe.Stop();
        // After the part, once more on a quiet server.
        long probeMs = 0;
        int exitCode = 0;
        if (!probe.Once(probeMs, exitCode))
            Fail("%s: a settings client after the part: exit %d after %ld ms", name, exitCode, probeMs);
        const long peak = probe.PeakKb();
        m_peakKb = std::max(m_peakKb, peak);
        printf("%s: %s in %.1f s; %s; peak VmRSS %ld MB (%+ld MB); driver log +%ld lines\n", name, figures.c_str(),
               ms / 1000.0, probe.Figures().c_str(), peak / 1024, (peak - m_baseKb) / 1024, LogLines() - linesBefore);
        fflush(stdout);
        if (probe.Failed() > 0)
            Fail("%s: %d settings clients not served within %ld ms", name, probe.Failed(), m_options.servedWithinMs);
        if (probe.Served() == 0)
            Fail("%s: no settings client was served during the part", name);
        if (peak - m_baseKb > m_options.rssLimitMb * 1024)
            Fail("%s: the driver's memory grew by %ld MB", name, (peak - m_baseKb) / 1024);
        if (!m_driver.Running())
            Fail("%s: the driver is gone (see %s/driver.log)", name, m_workDir.c_str());
    }

    long LogLines() const
    {
        const std::string log = ReadFile(m_workDir + "/driver.log");
        return static_cast<long>(std::count(log.begin(), log.end(), '\n'));
    }

    // Malformed and oversized datagrams: garbage of any length up to the
    // largest datagram, texts without their end, the link's own words with
    // absurd or broken numbers.
    std::string Datagrams()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(m_softPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        static const char* const BROKEN[] = {
            "?TQ?",
            "?TQ?WorkRect@",
            "?TQ?WorkRect@1,2",
            "?TQ?WorkRect@99999999999999999999,-1,x,",
            "?TQ?WorkRect@-2147483648,-2147483648,-2147483648,-2147483648",
            "?TQ?StartDual@",
            "?TQ?StartDual@-1",
            "?TQ?StartDualSplit@99999999999999999999",
            "?TQ?Start", // cut before its end: "?TQ?Start" + garbage follows
            "#TQ@Connect@StyleZIW",
            "?TQ?\xff\xfe\xfd",
            "?TQ?EArea%s%s%s%n",
        };
        std::mt19937 random(20261212);
        Bytes datagram;
        long sent = 0, bytes = 0;
        for (long i = 0; i < m_options.datagrams; ++i) {
            datagram.clear();
            switch (i % 4) {
            case 0: { // garbage of any length up to 2 KB
                datagram.resize(random() % 2049);
                for (auto& b : datagram)
                    b = static_cast<std::uint8_t>(random());
                break;
            }
            case 1: { // oversized: beyond the receive buffer, some the largest UDP datagram
                datagram.resize(i % 100 == 1 ? 65507 : 50 + random() % 8000, static_cast<std::uint8_t>('A' + i % 26));
                break;
            }
            case 2: { // the link's words, broken, without a terminating zero, with garbage after
                const std::string word = BROKEN[random() % (sizeof BROKEN / sizeof BROKEN[0])];
                datagram.assign(word.begin(), word.end());
                const size_t tail = random() % 60;
                for (size_t t = 0; t < tail; ++t)
                    datagram.push_back(static_cast<std::uint8_t>(random() | 1));
                break;
            }
            default: // exactly the receive buffer's size, no zero
                datagram.assign(50, '?');
                break;
            }
            const ssize_t n =
                sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (n >= 0) {
                ++sent;
                bytes += n;
            }
        }
        close(fd);
        // Whatever the driver answered on its link is dropped.
        char buffer[256];
        while (recv(m_peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        char text[160];
        snprintf(text, sizeof text, "%ld datagrams sent (%.1f MB) to the link's port", sent, bytes / 1048576.0);
        return text;
    }

    // Requests with absurd length fields, unknown codes and half frames.
    // Each connection must be closed by the driver; the half frames are held
    // open until it closes them.
    std::string Requests()
    {
        const Bytes connect = SettingsStringFrame(SETTINGS_CONNECT, "Orient");
        const Bytes HOSTILE[] = {
            connect + Bytes{SETTINGS_POKE} + Le32(4) + Bytes{'i', 't', 'e', 'm', 20} + Le32(0xFFFFFFF0),
            connect + Bytes{SETTINGS_EXECUTE, 20} + Le32(0xFFFFFFF0) + Bytes{'x'},
            Bytes{SETTINGS_CONNECT} + Le32(0xFFFFFFFF) + Bytes{'O', 'r'},
            connect + Bytes{SETTINGS_ADVISE_START} + Le32(0xFFFFFFFF) + Bytes{'9'},
            connect + Bytes{SETTINGS_REQUEST} + Le32(0x7FFFFFFF),
            Bytes{0x42} + Le32(1) + Bytes{'9'},
            Bytes{SETTINGS_ADVISE_START} + Le32(1) + Bytes{'9'},
            connect + Bytes{SETTINGS_EXECUTE, 20} + Le32(SETTINGS_MAX_DATA + 1),
        };
        const Bytes HALF[] = {
            Bytes{SETTINGS_CONNECT} + Le32(6) + Bytes{'O', 'r'},
            connect + Bytes{SETTINGS_ADVISE_START} + Le32(1),
            connect + Bytes{SETTINGS_POKE} + Le32(4) + Bytes{'i', 't', 'e', 'm', 20} + Le32(100) + Bytes(50, 1),
        };
        std::vector<int> stalled, refused;
        int notClosed = 0;
        long lastMs = 0, slowestHalfMs = 0;
        for (int i = 0; i < m_options.requests; ++i) {
            const bool isHalf = i % 20 == 19;
            const int fd = StartConnect(m_settingsPort);
            if (fd < 0 || !SendWhenConnected(fd, isHalf ? HALF[i % 3] : HOSTILE[i % 8])) {
                if (fd >= 0)
                    close(fd);
                Fail("requests: connection %d could not send its bytes", i);
                continue;
            }
            (isHalf ? stalled : refused).push_back(fd);
            // Refused ones in batches of 50: each is closed at once.
            if (refused.size() >= 50) {
                const int count = static_cast<int>(refused.size());
                notClosed += count - WaitAllClosed(refused, 5000, lastMs);
            }
        }
        const int count = static_cast<int>(refused.size());
        notClosed += count - WaitAllClosed(refused, 5000, lastMs);
        const int stalledCount = static_cast<int>(stalled.size());
        const int halfClosed = WaitAllClosed(stalled, STALL_CLOSE_MS, slowestHalfMs);
        notClosed += stalledCount - halfClosed;
        if (notClosed)
            Fail("requests: %d connections were not closed by the driver", notClosed);
        char text[200];
        snprintf(text, sizeof text,
                 "%d hostile requests (%d with absurd lengths or codes, %d half frames); %d closed by the driver, "
                 "the half frames within %ld ms",
                 m_options.requests, m_options.requests - stalledCount, stalledCount, m_options.requests - notClosed,
                 slowestHalfMs);
        return text;
    }

    // Many connections at once: silent ones, half connects, whole connects
    // that replace each other. All are closed by the driver in the end,
    // except the last whole one, which stays the current client.
    std::string Connections()
    {
        const Bytes connect = SettingsStringFrame(SETTINGS_CONNECT, "Orient");
        const Bytes halfConnect = Bytes{SETTINGS_CONNECT} + Le32(6) + Bytes{'O', 'r', 'i'};
        std::vector<int> fds;
        int opened = 0;
        for (int i = 0; i < m_options.connections; ++i) {
            const int fd = StartConnect(m_settingsPort);
            if (fd >= 0) {
                fds.push_back(fd);
                ++opened;
            }
        }
        int silent = 0, halves = 0, wholes = 0;
        std::vector<int> whole;
        for (size_t i = 0; i < fds.size(); ++i) {
            switch (i % 3) {
            case 0:
                ++silent;
                break;
            case 1:
                halves += SendWhenConnected(fds[i], halfConnect);
                break;
            default:
                wholes += SendWhenConnected(fds[i], connect);
                break;
            }
        }
        // The last whole connect may stay current: leave it out of the count.
        long lastMs = 0;
        const int closed = WaitAllClosed(fds, STALL_CLOSE_MS, lastMs);
        if (closed < opened - 1)
            Fail("connections: only %d of %d connections were closed by the driver", closed, opened);
        char text[200];
        snprintf(text, sizeof text,
                 "%d connections at once (%d silent, %d half connects, %d whole connects); %d closed by the driver, "
                 "the last after %ld ms",
                 opened, silent, halves, wholes, closed, lastMs);
        return text;
    }

    void End()
    {
        m_driver.Signal(SIGTERM);
        const auto start = Clock::now();
        int status = 0;
        const bool ended = m_driver.WaitExit(10000, status);
        const long ms = MsSince(start);
        const int pid = ReadPidEntry(m_workDir);
        const std::string log = ReadFile(m_workDir + "/driver.log");
        const bool reports = HasSanitizerReport(log);
        printf("end: SIGTERM -> %s after %ld ms, status %d; process id entry %d; peak VmRSS over the run %ld MB "
               "(%+ld MB over start-up)%s\n",
               ended ? "exit" : "still running", ms, ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1, pid,
               m_peakKb / 1024, (m_peakKb - m_baseKb) / 1024, reports ? "; sanitizer reports in the log" : "");
        fflush(stdout);
        if (!ended)
            Fail("end: the driver did not end within 10 s of SIGTERM");
        if (ended && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
            Fail("end: wait status %d", status);
        if (pid != -1)
            Fail("end: the process id entry is %d, not -1", pid);
        if (reports)
            Fail("end: sanitizer reports in %s/driver.log", m_workDir.c_str());
    }

    const Options& m_options;
    CMockBoard m_bus;
    std::thread m_drain;
    std::atomic<bool> m_drainStop{false};
    CChildProcess m_driver;
    std::string m_workDir, m_lockDir;
    int m_settingsPort = 0, m_softPort = 0, m_peerPort = 0;
    int m_peer = -1;
    long m_baseKb = 0, m_peakKb = 0;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--short") {
            options.shortRun = true;
            options.datagrams = 2000;
            options.requests = 200;
            options.connections = 20;
        } else if (arg == "--driver" && hasValue) {
            options.driver = argv[++i];
        } else if (arg == "--settings" && hasValue) {
            options.settings = argv[++i];
        } else if (arg == "--datagrams" && hasValue) {
            options.datagrams = atol(argv[++i]);
        } else if (arg == "--requests" && hasValue) {
            options.requests = atoi(argv[++i]);
        } else if (arg == "--connections" && hasValue) {
            options.connections = atoi(argv[++i]);
        } else if (arg == "--rss-limit-mb" && hasValue) {
            options.rssLimitMb = atol(argv[++i]);
        } else if (arg == "--served-within-ms" && hasValue) {
            options.servedWithinMs = atol(argv[++i]);
        } else {
            return false;
        }
    }
    return options.datagrams >= 0 && options.requests >= 0 && options.connections >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        fprintf(stderr, "usage: skrib-hostile-peers [--short] [--driver PATH] [--settings PATH] [--datagrams N]\n"
                        "                           [--requests N] [--connections N] [--rss-limit-mb N]\n"
                        "                           [--served-within-ms N]\n");
        return 2;
    }
    if (!RunUnderMockPreload(argv))
        return 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    bool ok = false;
    {
        CCampaign campaign(options);
        ok = campaign.Run();
    }
    return ok ? 0 : 1;
}
