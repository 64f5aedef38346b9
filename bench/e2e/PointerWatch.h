// The observer of the benchmarks: a second X client, a window over the whole
// screen that receives every pointer event, on a thread of its own, and
// stamps each on arrival. A motion onto the raster stands for a sequence
// number: its arrival time (latency runs) and the sequence check (rate runs)
// are kept per run.
//
// Threads: Open starts the watch's thread, which reads the display
// connection and records presses, releases and motions; the benchmark's
// thread calls everything else. m_mutex guards what the two share, and
// m_cond wakes the waits (WaitStamp, WaitButtons) on each event. Close stops
// and joins the thread before it closes the display.
#pragma once

#include "bench/e2e/BenchLogic.h"
#include "platform/linux/PollThread.h"

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPointerWatch
{
public:
    using Clock = std::chrono::steady_clock;

    explicit CPointerWatch(const CPixelRaster& raster) : m_raster(raster) {}
    ~CPointerWatch() { Close(); }

    // Opens the display `name`, maps the window and starts the thread.
    bool Open(const std::string& name);
    void Close();

    // A new run of `expected` numbers: stamps (latency) or a sequence check (rate).
    void Begin(long expected, bool stamps);

    // The arrival of number `seq` of the run (latency runs); false after the time-out.
    bool WaitStamp(long seq, Clock::time_point& at, int timeoutMs);

    // Waits until `count` presses (or releases) have been seen in all.
    bool WaitButtons(long presses, long releases, int timeoutMs);

    // The last sequence number seen of the run (-1 before the first).
    long Last();

    long Presses();
    long Releases();

    // The sequence check of the run so far, and motions off the raster.
    CSequenceCheck Check(long& offRaster);

private:
    // Everything the connection has brought, stamped on arrival.
    bool OnReadable();

    // With m_mutex held.
    void Motion(int x, int y, Clock::time_point now);

    const CPixelRaster& m_raster;
    Display* m_display = nullptr;
    Window m_window = 0;
    CPollThread m_thread;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_cond;
    long m_presses = 0, m_releases = 0, m_offRaster = 0, m_last = -1;
    std::vector<Clock::time_point> m_stamps;
    std::unique_ptr<CSequenceCheck> m_check;
};
