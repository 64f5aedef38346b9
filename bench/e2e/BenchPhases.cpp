// The benchmarks themselves: the machine's own costs, latency, cost, rate,
// memory and idle, each with the lines it notes and the rows it adds to the
// table (CBench, Bench.h).
#include "bench/e2e/Bench.h"
#include "bench/e2e/ProcessSample.h"
#include "tests/support/Wait.h"
#include "tools/peer/PeerSockets.h"
#include "tools/sim/SimIo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds per report, 0 when nothing was sent. Example: 0.5 s of CPU over 30,000 reports
// gives 16.67 µs.
double PerReport(double seconds, long reports)
{
    return reports > 0 ? seconds * 1e6 / reports : 0;
}

void NoteStream(const char* who, int rate, const StreamResult& r)
{
    // The achieved rate divides by at least 1e-9 s, so a stream of zero length does not divide by
    // zero.
    Note("%s at %d/s: %ld reports in %.2f s (%.0f/s), delivered %ld, lost %ld (%ld runs, longest %ld), reordered %ld, "
         "duplicates %ld, "
         "stray motions %ld; CPU %.3f s (%.2f us/report; from clock ticks %.2f s), X server CPU %.3f s "
         "(%.2f us/report), write calls %lld; per thread:%s",
         who, rate, r.sent, r.seconds, r.sent / std::max(r.seconds, 1e-9), r.delivered, r.lost, r.lossRuns,
         r.longestLoss, r.reordered, r.duplicates, r.unknown, r.cpu, PerReport(r.cpu, r.sent), r.cpuTicks, r.serverCpu,
         PerReport(r.serverCpu, r.sent), r.writes, r.threads.c_str());
}

double ProcessCpu()
{
    timespec t;
    // CPU time of the whole process, all threads together, so Machine's hand-over figure counts
    // the main thread and its partner.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// What the node itself can carry: 64-byte writes into a fresh raw
// pseudo-terminal as fast as they go, a thread reading the other end.
double PtyReportsPerSecond(double seconds)
{
    // Any failure to open either end gives 0 reports per second instead of an error.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            close(master);
        return 0;
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        close(master);
        return 0;
    }
    MakeRawIfTty(slave);
    std::atomic<bool> done{false};
    std::atomic<long long> received{0};
    std::thread reader([&] {
        unsigned char buf[4096];
        pollfd p = {slave, POLLIN, 0};
        // The 100 ms poll timeout lets the reader see `done` within that time even when no bytes
        // arrive.
        while (!done.load()) {
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(slave, buf, sizeof buf);
            if (n > 0)
                received += n;
        }
    });
    const SimBytes report(64, 1);
    long long sent = 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    CFdSink sink(master);
    // Writing stops at the deadline or at the first failed write; `sent` counts bytes, 64 per
    // report.
    while (Clock::now() < end && sink.Write(report))
        sent += 64;
    // Until everything written has been read.
    while (received.load() < sent && Clock::now() < end + std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Elapsed time includes the wait for the reader to catch up. Example: 1,280,000 bytes received
    // in 2.0 s gives 10,000 reports per second.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    // The reader is joined before both ends are closed, so its poll and read never use a closed
    // descriptor.
    reader.join();
    close(slave);
    close(master);
    return static_cast<double>(received.load()) / 64.0 / elapsed;
}

// CPU-bound processes, from construction to destruction: each spins
// without a system call, as a busy desktop's compiler or browser would.
class CCpuLoad
{
public:
    explicit CCpuLoad(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            // A failed fork returns -1 and is skipped, so fewer processes may run than asked for.
            const pid_t pid = fork();
            if (pid == 0) {
                // The child spins until killed; the death signal kills it too if the benchmark
                // process dies first.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~CCpuLoad()
    {
        // Every process is killed before any is reaped, so all stop together, and waiting on each
        // leaves no zombie.
        for (pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    // Not copyable, so each process is killed and reaped by one owner only.
    CCpuLoad(const CCpuLoad&) = delete;
    CCpuLoad& operator=(const CCpuLoad&) = delete;

private:
    std::vector<pid_t> m_pids;
};

} // namespace

void CBench::BacklogRow(int rate, const StreamResult& d, const StreamResult& b)
{
    // A real hidraw node keeps 64 reports per reader and drops new ones
    // beyond that: a backlog deeper than 64 would have lost reports there.
    m_table.Add({Format("Deepest backlog at %d/s: reports written and not yet seen by the X client (a hidraw node "
                        "holds 64)",
                        rate),
                 Format("%ld", d.deepestBacklog), Format("%ld (direct)", b.deepestBacklog), "–", "–", "–"});
}

bool CBench::Loaded()
{
    // One spinning process per online core, started beside each consumer.
    const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    Note("load: %d CPU-bound processes beside the consumer; 1000 reports/s for %d s, 8000/s for %d s (load %s)", cores,
         m_s.loadSeconds, m_s.loadRateSeconds, LoadAverage().c_str());
    StreamResult d1, b1, d8, b8;
    // The 8000/s pair runs only when the 1000/s pair produced figures.
    if (!StreamPair(1000, m_s.loadSeconds, d1, b1, cores) || !StreamPair(8000, m_s.loadRateSeconds, d8, b8, cores)) {
        Note("load: no figures");
        return false;
    }
    // Holds references to the four results so both rates are described by the same three rows.
    const struct
    {
        int rate;
        const StreamResult &d, &b;
    } runs[] = {{1000, d1, b1}, {8000, d8, b8}};
    for (const auto& run : runs) {
        const std::string what =
            Format("Under load (%d CPU-bound processes), %d/s for %.0f s", cores, run.rate, run.d.seconds);
        m_table.Add({what + ": lost / reordered", Format("%ld / %ld", run.d.lost, run.d.reordered),
                     Format("%ld / %ld (direct)", run.b.lost, run.b.reordered), "–", "0 / 0",
                     YesNo(run.d.lost == 0 && run.d.reordered == 0)});
        m_table.Add({"… runs of lost reports, longest; deepest backlog (a hidraw node holds 64)",
                     Format("%ld, %ld; %ld", run.d.lossRuns, run.d.longestLoss, run.d.deepestBacklog),
                     Format("%ld, %ld; %ld (direct)", run.b.lossRuns, run.b.longestLoss, run.b.deepestBacklog), "–",
                     "–", "–"});
        // The ratio is 0 when the baseline shows no CPU time.
        const double cd = PerReport(run.d.cpu, run.d.sent), cb = PerReport(run.b.cpu, run.b.sent);
        m_table.Add({"… CPU per report; load average (1, 5, 15 min) as the last report went",
                     Format("%.1f µs; %s", cd, run.d.loadAtEnd.c_str()),
                     Format("%.1f µs; %s (direct)", cb, run.b.loadAtEnd.c_str()), Format("%.2f", cb > 0 ? cd / cb : 0),
                     "–", "–"});
    }
    return true;
}

void CBench::Machine()
{
    // A cheap system call repeated many times; per call is the CPU difference over the count.
    // Example: 0.1 s over 500,000 calls gives 0.2 µs.
    const int calls = m_s.quick ? 20000 : 500000;
    double c0 = ProcessCpu();
    for (int i = 0; i < calls; ++i)
        syscall(SYS_getppid);
    const double perCall = (ProcessCpu() - c0) * 1e6 / calls;

    const int rounds = m_s.quick ? 2000 : 50000;
    std::mutex mutex;
    std::condition_variable cond;
    // The main thread makes `turn` odd and waits for even; the partner waits for odd and makes it
    // even. Each round is therefore two hand-overs, which is why both figures divide by 2 ×
    // rounds.
    int turn = 0; // even: the main thread's, odd: the partner's
    std::thread partner([&] {
        for (int i = 0; i < rounds; ++i) {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers a notify sent before the partner started waiting, and spurious
            // wake-ups.
            cond.wait(lock, [&] { return turn % 2 == 1; });
            ++turn;
            cond.notify_one();
        }
    });
    c0 = ProcessCpu();
    const Clock::time_point w0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        ++turn;
        cond.notify_one();
        cond.wait(lock, [&] { return turn % 2 == 0; });
    }
    const double perHandOver = (ProcessCpu() - c0) * 1e6 / (2.0 * rounds);
    const double wallHandOver = std::chrono::duration<double, std::micro>(Clock::now() - w0).count() / (2.0 * rounds);
    // The partner runs exactly `rounds` turns, matching the main loop, so the join does not block.
    partner.join();
    const double ptyRate = PtyReportsPerSecond(m_s.quick ? 0.2 : 2.0);
    Note("machine: a system call %.2f us CPU; a hand-over to a sleeping thread %.2f us CPU, %.2f us wall; a "
         "pseudo-terminal carries %.0f reports/s (load %s)",
         perCall, perHandOver, wallHandOver, ptyRate, LoadAverage().c_str());
    m_table.Add({"Machine: one system call (getppid), CPU", Format("%.2f µs", perCall), "–", "–", "–", "–"});
    m_table.Add({"Machine: one hand-over to a sleeping thread (condition variable), CPU / wall",
                 Format("%.1f / %.1f µs", perHandOver, wallHandOver), "–", "–", "–", "–"});
    m_table.Add({"Machine: 64-byte reports a pseudo-terminal carries (one write each, a reader thread), per second",
                 Format("%.0f", ptyRate), "–", "–", "–", "–"});
}

bool CBench::Latency()
{
    Note("latency: %d blocks of %d samples each for the driver and the direct baseline (load %s)", m_s.latencyBlocks,
         m_s.latencySamples, LoadAverage().c_str());
    std::vector<double> driver, direct;
    long driverMissed = 0, directMissed = 0;
    bool ok = true;
    // Short blocks taking turns, so that a change of the machine's load
    // falls on both alike.
    for (int block = 0; block < m_s.latencyBlocks && ok; ++block) {
        std::vector<double> d1, b1;
        CChildProcess d;
        std::string log;
        // The driver is started with the board; a failed start or block ends the loop through
        // `ok`.
        ok = StartDriver(d, log, true) && LatencyBlock(m_s.latencySamples, d1, driverMissed);
        // StopDriver runs even when the start or the block failed, and a failed stop also ends the
        // run.
        ok = StopDriver(d, log) && ok;
        CChildProcess b;
        // The direct baseline runs only when the driver's half succeeded; StopDirect runs in every
        // case.
        ok = ok && StartDirect(b, log) && LatencyBlock(m_s.latencySamples, b1, directMissed);
        StopDirect(b);
        const LatencySummary sd = Summarize(d1), sb = Summarize(b1);
        Note("latency block %d: driver p50 %.1f p99 %.1f us, direct p50 %.1f p99 %.1f us (load %s)", block + 1, sd.p50,
             sd.p99, sb.p50, sb.p99, LoadAverage().c_str());
        // Samples are pooled over all blocks, and the missed counters add up across blocks.
        driver.insert(driver.end(), d1.begin(), d1.end());
        direct.insert(direct.end(), b1.begin(), b1.end());
    }
    if (!ok || driver.empty() || direct.empty()) {
        Note("latency: no figures");
        return false;
    }
    const LatencySummary sd = Summarize(driver), sb = Summarize(direct);
    Note("latency driver: n %zu, p50 %.1f us, p99 %.1f us, max %.1f us, mean %.1f us, not seen %ld", sd.count, sd.p50,
         sd.p99, sd.max, sd.mean, driverMissed);
    Note("latency direct: n %zu, p50 %.1f us, p99 %.1f us, max %.1f us, mean %.1f us, not seen %ld", sb.count, sb.p50,
         sb.p99, sb.max, sb.mean, directMissed);
    // Driver over direct. Example: p50 of 110 µs against 100 µs gives 1.10, which meets the 1.1
    // target.
    const double r50 = sd.p50 / sb.p50, r99 = sd.p99 / sb.p99;
    m_table.Add({Format("Latency p50, report written to motion seen (%zu + %zu samples)", sd.count, sb.count),
                 Format("%.0f µs", sd.p50), Format("%.0f µs (direct)", sb.p50), Format("%.2f", r50), "≤ 1.1",
                 YesNo(r50 <= 1.1)});
    m_table.Add({"Latency p99", Format("%.0f µs", sd.p99), Format("%.0f µs (direct)", sb.p99), Format("%.2f", r99),
                 "≤ 1.3", YesNo(r99 <= 1.3)});
    m_table.Add({"Latency max", Format("%.0f µs", sd.max), Format("%.0f µs (direct)", sb.max),
                 Format("%.2f", sd.max / sb.max), "–", "–"});
    // The row appears only when some move went unseen.
    if (driverMissed + directMissed > 0)
        m_table.Add({"Latency: moves not seen within 1 s", Format("%ld", driverMissed), Format("%ld", directMissed),
                     "–", "0", YesNo(driverMissed == 0)});
    return true;
}

bool CBench::StreamPair(int rate, double seconds, StreamResult& driver, StreamResult& direct, int loadProcesses)
{
    CChildProcess d;
    std::string log;
    bool ok = StartDriver(d, log, true);
    if (ok) {
        // Started once the node is open: the mock's ioctls are served by
        // this process, which the load must not starve before that.
        CCpuLoad load(loadProcesses);
        // The load lives to the end of this scope, so it stops before the driver is stopped.
        driver = Stream(d.Pid(), rate, seconds);
        NoteStream("driver", rate, driver);
    }
    // A stream that never ran leaves `driver.ok` false, which skips the direct half.
    ok = StopDriver(d, log) && ok && driver.ok;
    CChildProcess b;
    // The direct baseline runs only when the driver's half succeeded, and StopDirect follows in
    // every case.
    if (ok && StartDirect(b, log)) {
        CCpuLoad load(loadProcesses);
        direct = Stream(b.Pid(), rate, seconds);
        NoteStream("direct", rate, direct);
    }
    StopDirect(b);
    // True only when both streams succeeded.
    return ok && direct.ok;
}

bool CBench::Cost()
{
    Note("cost: 1000 reports/s for %d s each (load %s)", m_s.costSeconds, LoadAverage().c_str());
    StreamResult d, b;
    if (!StreamPair(1000, m_s.costSeconds, d, b)) {
        Note("cost: no figures");
        return false;
    }
    CostRows(1000, d, b);
    m_table.Add({"Rate at 1000/s: lost / reordered", Format("%ld / %ld", d.lost, d.reordered),
                 Format("%ld / %ld (direct)", b.lost, b.reordered), "–", "0 / 0",
                 YesNo(d.lost == 0 && d.reordered == 0)});
    BacklogRow(1000, d, b);
    return true;
}

void CBench::CostRows(int rate, const StreamResult& d, const StreamResult& b)
{
    const double cd = PerReport(d.cpu, d.sent), cb = PerReport(b.cpu, b.sent);
    // Example: 12.0 µs against 11.0 µs gives 1.09, within 1.15; with no baseline CPU the ratio is
    // 0 and the target counts as not met.
    const double ratio = cb > 0 ? cd / cb : 0;
    m_table.Add({Format("CPU per report at %d/s, user + system, injection included (%.0f s)", rate, d.seconds),
                 Format("%.1f µs", cd), Format("%.1f µs (direct)", cb), Format("%.2f", ratio), "≤ 1.15",
                 YesNo(cb > 0 && ratio <= 1.15)});
    // The driver's sleeps add both of its threads, the baseline's only its one reader. Example:
    // 4,000 + 4,000 switches over 8,000 reports gives 1.00.
    const double switchesD = d.sent > 0 ? static_cast<double>(d.readerSwitches + d.injectSwitches) / d.sent : 0;
    const double switchesB = b.sent > 0 ? static_cast<double>(b.readerSwitches) / b.sent : 0;
    // When one thread both read and injected, only that thread's CPU is shown.
    if (d.oneThread)
        m_table.Add({"… the thread that reads the node and injects; its sleeps per report",
                     Format("one thread: %.1f µs; %.2f sleeps", PerReport(d.readerCpu, d.sent), switchesD),
                     Format("one thread; %.2f sleeps (direct)", switchesB), "–", "–", "–"});
    else
        m_table.Add({"… of which the driver's node reader / injecting work thread; their sleeps per report",
                     Format("%.1f / %.1f µs; %.2f sleeps", PerReport(d.readerCpu, d.sent),
                            PerReport(d.injectCpu, d.sent), switchesD),
                     Format("one thread; %.2f sleeps (direct)", switchesB), "–", "–", "–"});
    m_table.Add({Format("X server CPU per report at %d/s (reference)", rate),
                 Format("%.1f µs", PerReport(d.serverCpu, d.sent)),
                 Format("%.1f µs (direct)", PerReport(b.serverCpu, b.sent)), "–", "–", "–"});
}

bool CBench::Rate()
{
    Note("rate: 8000 reports/s for %d s each (load %s)", m_s.rateSeconds, LoadAverage().c_str());
    StreamResult d8, b8;
    if (!StreamPair(8000, m_s.rateSeconds, d8, b8)) {
        Note("rate: no figures");
        return false;
    }
    CostRows(8000, d8, b8);
    // Met only when every report of 8000 × rateSeconds was sent.
    m_table.Add({Format("Rate: 8000/s for %d s, reports sent (rate achieved)", m_s.rateSeconds),
                 Format("%ld (%.0f/s)", d8.sent, d8.sent / d8.seconds),
                 Format("%ld (%.0f/s) (direct)", b8.sent, b8.sent / b8.seconds), "–",
                 Format("%d", 8000 * m_s.rateSeconds), YesNo(d8.sent == 8000L * m_s.rateSeconds)});
    m_table.Add({"Rate: lost / reordered (seen by the X client)", Format("%ld / %ld", d8.lost, d8.reordered),
                 Format("%ld / %ld (direct)", b8.lost, b8.reordered), "–", "0 / 0",
                 YesNo(d8.lost == 0 && d8.reordered == 0)});
    m_table.Add({"Rate: runs of consecutive lost reports, longest run", Format("%ld, %ld", d8.lossRuns, d8.longestLoss),
                 Format("%ld, %ld (direct)", b8.lossRuns, b8.longestLoss), "–", "–", "–"});
    BacklogRow(8000, d8, b8);
    m_table.Add({"Rate: write calls of the consumer (driver: one X flush per injected event)",
                 Format("%lld", d8.writes), Format("%lld (direct)", b8.writes), "–", "–", "–"});
    // Example: 480,000 reports in 120,000 reads gives 4.00 reports per read.
    m_table.Add(
        {"Rate: reads of the node (driver's reading thread / direct), reports per read",
         Format("%lld, %.2f", d8.readerReads, d8.readerReads > 0 ? static_cast<double>(d8.sent) / d8.readerReads : 0),
         Format("%lld, %.2f (direct)", b8.readerReads,
                b8.readerReads > 0 ? static_cast<double>(b8.sent) / b8.readerReads : 0),
         "–", "–", "–"});
    return true;
}

bool CBench::Memory()
{
    Note("memory: a fresh driver, %d s at 1000 reports/s (load %s)", m_s.memorySeconds, LoadAverage().c_str());
    CChildProcess d;
    std::string log;
    if (!StartDriver(d, log, true))
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // let start-up settle before the first reading
    // The resident size before any report, used as the start of the from-start growth.
    const long long atStart = RssKiB(d.Pid());
    const StreamResult r = Stream(d.Pid(), 1000, m_s.memorySeconds);
    NoteStream("driver (memory run)", 1000, r);
    std::string curve;
    for (const auto& s : r.rss)
        curve += Format(" %.0fs:%lld", s.first, s.second);
    Note("driver resident memory (KiB) over the run:%s", curve.c_str());
    // Growth needs at least two readings taken during the run.
    bool ok = StopDriver(d, log) && r.ok && r.rss.size() >= 2;

    // The reference: a bare wx application on the same display, under the same preload.
    CChildProcess bare;
    const std::string bareLog = NextLog("barewx");
    long long bareRss = -1;
    // The bare application gets the benchmark's display and is read only once its log holds
    // "ready", within 20 s.
    if (bare.Start({m_s.barewx}, {{"DISPLAY", m_server.Display()}}, bareLog) &&
        WaitUntil([&] { return ReadFile(bareLog).find("ready") != std::string::npos; }, 20000)) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        bareRss = RssKiB(bare.Pid());
    }
    // Signalled and awaited whether or not it started, so it does not outlive this phase.
    bare.Signal(SIGTERM);
    int status = 0;
    bare.WaitExit(5000, status);
    Note("bare wx application: %lld KiB resident", bareRss);
    // No rows when the driver's run, the bare reading or the start reading failed.
    if (!ok || bareRss <= 0 || atStart <= 0) {
        Note("memory: no figures");
        return false;
    }
    // The run's first reading after the first sample period, once the
    // first reports have paid for what they allocate once.
    const long long warm = r.rss.size() > 2 ? r.rss[1].second : r.rss.front().second;
    const long long end = r.rss.back().second;
    const double growth = 100.0 * static_cast<double>(end - warm) / static_cast<double>(warm);
    const double fromStart = 100.0 * static_cast<double>(end - atStart) / static_cast<double>(atStart);
    m_table.Add({"Resident memory after start (board open, idle)", Format("%.1f MiB", atStart / 1024.0),
                 Format("%.1f MiB (bare wx application)", bareRss / 1024.0),
                 Format("%.2f", static_cast<double>(atStart) / bareRss), "–", "–"});
    m_table.Add({Format("Resident memory after %d s at 1000/s", m_s.memorySeconds), Format("%.1f MiB", end / 1024.0),
                 "–", "–", "–", "–"});
    m_table.Add({Format("Memory run at 1000/s for %d s: lost / reordered (runs of losses, longest)", m_s.memorySeconds),
                 Format("%ld / %ld (%ld, %ld)", r.lost, r.reordered, r.lossRuns, r.longestLoss), "–", "–", "0 / 0",
                 YesNo(r.lost == 0 && r.reordered == 0)});
    m_table.Add({"Memory run: deepest backlog, reports written and not yet seen (a hidraw node holds 64)",
                 Format("%ld", r.deepestBacklog), "–", "–", "–", "–"});
    m_table.Add({Format("Memory growth over the run, %.0f s → %.0f s (from start: %+.2f %%)",
                        r.rss.size() > 2 ? r.rss[1].first : 0.0, r.rss.back().first, fromStart),
                 Format("%+.2f %%", growth), "–", "–", "within ±1 %", YesNo(growth <= 1.0 && growth >= -1.0)});
    return true;
}

double CBench::MeasureIdle(pid_t pid, const char* what)
{
    const ProcessSample before = Sample(pid);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(m_s.idleSeconds));
    // Only the change between the two samples counts, so start-up switches are left out.
    const ProcessSample delta = Delta(before, Sample(pid));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const TaskSample total = Total(delta);
    Note("idle, %s: %lld voluntary and %lld involuntary switches, %.2f ms CPU in %.1f s; per thread:%s", what,
         total.voluntary, total.involuntary, total.runNs / 1e6, seconds, Describe(delta).c_str());
    // Voluntary switches per second of measured wall time. Example: 120 switches in 60.0 s gives
    // 2.00.
    return total.voluntary / seconds;
}

bool CBench::Idle()
{
    Note("idle: %d s each (load %s)", m_s.idleSeconds, LoadAverage().c_str());
    // Unplugged first so the driver starts with no board, and it is started without waiting for
    // one.
    Unplug();
    CChildProcess d;
    std::string log;
    if (!StartDriver(d, log, false))
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(2)); // start-up done
    const double none = MeasureIdle(d.Pid(), "no board");

    std::string error;
    const int connects = m_echo.Connects();
    // Plugging must raise the echo's connect count by at least 2 within 30 s, and then bring the
    // enabled datagram within 10 s.
    if (!Plug(error) || !WaitUntil([&] { return m_echo.Connects() >= connects + 2; }, 30000) ||
        !WaitDatagram("#TQ@DouPenEnabled", 10000)) {
        Note("idle: the driver did not take the board (%s; see %s)", error.c_str(), log.c_str());
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Counts the connect commands written during the silent measurement, for the row's label.
    const int connectsBefore = m_echo.Connects();
    const double silent = MeasureIdle(d.Pid(), "silent board");
    const int connectWrites = m_echo.Connects() - connectsBefore;

    Unplug();
    if (!WaitDatagram("#TQ@DisConnect@StyleZIW", 10000)) {
        Note("idle: the driver did not withdraw the board (see %s)", log.c_str());
        return false;
    }
    // The link closes a second after the withdrawal: its port comes free.
    if (!WaitUntil(
            [&] {
                int port = 0;
                std::string error;
                const int fd = BindLoopback(SOCK_DGRAM, m_softPort, port, error);
                if (fd >= 0)
                    close(fd);
                return fd >= 0;
            },
            10000)) {
        Note("idle: the driver kept the whiteboard link after the unplug (see %s)", log.c_str());
        return false;
    }
    const double gone = MeasureIdle(d.Pid(), "after unplug");
    const bool stopped = StopDriver(d, log);
    // No board and after the unplug must show exactly zero wake-ups; the silent board may reach
    // 2.2 against its target of about 2.
    m_table.Add({"Idle wake-ups/s, no board (voluntary switches, all threads)", Format("%.2f", none), "–", "–", "0",
                 YesNo(none == 0)});
    m_table.Add({Format("Idle wake-ups/s, board present and silent (%d connect commands written)", connectWrites),
                 Format("%.2f", silent), "–", "–", "≈ 2", YesNo(silent <= 2.2)});
    m_table.Add({"Idle wake-ups/s, after an unplug", Format("%.2f", gone), "–", "–", "0", YesNo(gone == 0)});
    // The rows are added even when stopping the driver fails; only the return value reports the
    // failure.
    return stopped;
}
