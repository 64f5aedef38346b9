// The end-to-end benchmarks (what each measures: the opening comment of
// bench/e2e/main.cpp). CBench owns the world they run in: the working
// folder, the mock bus with the board, the private Xvfb, the observer and
// the reader of the node. Bench.cpp holds the set-up, the run of the
// phases, the consumers of the node (the driver, the direct baseline) and
// the touches and streams of reports; BenchPhases.cpp holds the benchmarks
// themselves and the rows each adds to the table.
//
// Threads: CBench runs on the program's main thread; the observer and the
// reader of the node have threads of their own (PointerWatch.h,
// BoardSide.h).
#pragma once

#include "bench/e2e/BenchLogic.h"
#include "bench/e2e/BenchOutput.h"
#include "bench/e2e/BoardSide.h"
#include "bench/e2e/PointerWatch.h"
#include "tests/support/TestSupport.h"
#include "tools/mock/MockBoard.h"

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct Settings
{
    bool quick = false;
    std::string driver, direct, barewx, table, details;
    std::string only; // comma-separated phases to run (default: all)
    std::string logs; // where the consumers' logs go (default: the working folder, removed at the end)
    int latencyBlocks = 10, latencySamples = 500, latencyWarmup = 50;
    int costSeconds = 30, rateSeconds = 60, memorySeconds = 600, idleSeconds = 60;
    // The run under load (only when --only names "load"): 1,000/s and
    // 8,000/s with a CPU-bound process on every core.
    int loadSeconds = 600, loadRateSeconds = 60;
    int memorySampleSeconds = 10;
};

// What one stream of reports cost its consumer and what the observer saw of it.
struct StreamResult
{
    bool ok = false;
    long sent = 0;
    double seconds = 0;                  // from the first write to the last
    double cpu = 0;                      // consumer, user + system (schedstat), s
    double cpuTicks = 0;                 // the same from /proc/PID/stat (clock ticks), as a cross-check
    double serverCpu = 0;                // the X server
    long long writes = -1;               // consumer's write calls (driver: one flush per injected event)
    double readerCpu = 0, injectCpu = 0; // the driver's thread that reads the node, the one that writes to X
    bool oneThread = false;              // the same thread read the node and wrote to X
    long long readerReads = 0, readerSwitches = 0, injectSwitches = 0;
    std::string threads; // what each thread did
    long delivered = 0, lost = 0, reordered = 0, duplicates = 0, unknown = 0;
    long lossRuns = 0, longestLoss = 0; // runs of consecutive lost reports
    // The most reports written and not yet seen by the X client at a write:
    // an upper bound of what waited in the node and the consumer.
    long deepestBacklog = 0;
    std::string loadAtEnd;                         // the load average as the last report went
    std::vector<std::pair<double, long long>> rss; // (seconds into the run, KiB)
};

class CBench
{
public:
    explicit CBench(const Settings& s);
    ~CBench();

    // The working folder's settings, the display, the observer, the board
    // plugged in; false, with `error`, when any of it failed.
    bool Setup(std::string& error);

    // The phases that --only names (all by default), in their order; false
    // when any produced no figures.
    bool Run();

    const CTable& Table() const { return m_table; }

private:
    // The 1-minute load average when a phase starts, for the table.
    void Load(const char* phase);

    bool Wanted(const char* phase) const;

    // --- Consumers of the node (Bench.cpp).

    bool Plug(std::string& error);
    void Unplug();

    // Drops what a previous consumer left unread, in both directions.
    void FlushNode();

    std::string NextLog(const char* what);

    // Starts the driver; with a board, waits until its read loop runs and it
    // has announced the board to the whiteboard application.
    bool StartDriver(CChildProcess& proc, std::string& log, bool board);
    bool StopDriver(CChildProcess& proc, const std::string& log);

    bool StartDirect(CChildProcess& proc, std::string& log);
    void StopDirect(CChildProcess& proc);

    void DrainPeer();
    bool WaitDatagram(const std::string& text, int timeoutMs);

    // --- Touches (Bench.cpp).

    bool Press();
    bool Lift(int timeoutMs);

    // One touch of `warmup` unmeasured moves, then `samples` moves, one at a
    // time: each written when the previous one has been seen, after a pause
    // of 1 to 3 ms. Latencies in microseconds.
    bool LatencyBlock(int samples, std::vector<double>& latencies, long& missed);

    // `count` moves at `rate` per second, each written at its own time, one
    // write per report. CPU, write calls and resident memory of `consumer`
    // are taken from just before the first report to just after the lift
    // has been seen.
    StreamResult Stream(pid_t consumer, int rate, double seconds);

    // --- The benchmarks (BenchPhases.cpp).

    // What the kernel charges on this machine for the two things every
    // report costs: a system call, and handing work to a sleeping thread
    // (a condition variable, as the driver's receive queue does).
    void Machine();

    bool Latency();

    // One stream by the driver and one by the direct baseline, each with a
    // fresh process.
    // With `loadProcesses`, that many CPU-bound processes run beside the
    // consumer from when it has opened the node to the end of its stream.
    bool StreamPair(int rate, double seconds, StreamResult& driver, StreamResult& direct, int loadProcesses = 0);

    bool Cost();
    void CostRows(int rate, const StreamResult& d, const StreamResult& b);
    void BacklogRow(int rate, const StreamResult& d, const StreamResult& b);
    bool Rate();
    bool Memory();
    // The loss runs at 1,000/s and 8,000/s with a CPU-bound process per core.
    bool Loaded();

    // Wake-ups of `pid` over the idle period: voluntary context switches of
    // all its threads, per second.
    double MeasureIdle(pid_t pid, const char* what);

    bool Idle();

    Settings m_s;
    CWorkingFolder m_folder;
    CMockBoard m_bus;
    CXvfb m_server; // started without the mock's preload: its CPU time is its own
    CPixelRaster m_raster;
    CPointerWatch m_watch;
    CBoardEcho m_echo;
    CPlacer m_placer;
    CReportMaker m_maker;
    const Pixel m_press{20, 20};
    std::string m_lockDir;
    int m_peer = -1, m_peerPort = 0, m_logs = 0;
    int m_softPort = 0; // the driver's end of the whiteboard link
    CTable m_table;
    std::string m_loads;
};
