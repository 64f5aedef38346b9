// The board's side of the benchmarks: the reader of what the consumer writes
// to the board's node, the device positions of the screen's pixels, and the
// reports that carry a sequence number and a clock stamp.
//
// Threads: CBoardEcho reads the node on a thread of its own; Start and Stop
// come from the benchmark's thread (Start stops a running reader before it
// replaces what the thread uses), Connects from any thread (an atomic). The
// other classes are used by one thread.
#pragma once

#include "bench/e2e/BenchLogic.h"
#include "platform/linux/PollThread.h"
#include "tools/sim/ZiwReportEncoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reads what the consumer writes to the board (the driver's connect
// commands) on a thread of its own, so that the node never fills up.
class CBoardEcho
{
public:
    ~CBoardEcho() { Stop(); }

    void Start(int fd);
    void Stop() { m_thread.Stop(); }

    int Connects() const { return m_connects.load(); }

private:
    bool OnReadable(short revents);

    CZiwReportEncoder m_encoder;
    std::unique_ptr<COutputReportReader> m_reader;
    int m_fd = -1;
    CPollThread m_thread;
    std::atomic<int> m_connects{0};
};

// Device positions for screen pixels, found with the driver's own
// conversion and settings.
class CPlacer
{
public:
    // False, with `error`, when a pixel of the raster or the press point has
    // no device position that converts back to it exactly.
    bool Build(int width, int height, const CPixelRaster& raster, Pixel press, std::string& error);

    SimPoint Device(Pixel p) const { return {m_x[static_cast<size_t>(p.x)], m_y[static_cast<size_t>(p.y)]}; }

private:
    std::vector<int> m_x, m_y;
};

// One 64-byte report: contact 1 touching at `at` (or nothing touching), with
// the sequence number and the clock stamp in the report's unread tail, which
// the driver does not read.
class CReportMaker
{
public:
    static constexpr int SEQ_OFFSET = ZIW_UNREAD_TAIL_OFFSET;
    static constexpr int STAMP_OFFSET = SEQ_OFFSET + 4;
    static_assert(STAMP_OFFSET + 8 <= ZIW_REPORT_SIZE, "the stamps fit in the unread tail");

    SimBytes Touch(SimPoint at, std::uint32_t seq, std::int64_t stampNs) const;

    SimBytes Lift() const { return m_encoder.Encode(SimFrame()); }

    // The stamps leave the report as the driver reads it: it decodes to
    // the same contacts as the simulator's report of that touch.
    bool SelfCheck() const;

private:
    CZiwReportEncoder m_encoder;
};

// The steady clock's time in nanoseconds: the stamp a report carries.
std::int64_t NowNs();
