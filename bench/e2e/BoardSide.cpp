/*
 * Serves the board's side of the benchmarks. CBoardEcho drains the consumer's writes to the node
 * on a poll thread and counts connect commands. CPlacer sweeps device coordinates through the
 * driver's conversion so that each screen pixel gets a device position that converts back to it.
 * CReportMaker encodes touch reports and writes a sequence number and a steady-clock stamp (from
 * NowNs) into their tail.
 */
#include "bench/e2e/BoardSide.h"

#include "bench/e2e/BenchOutput.h"
#include "calib/Conversion.h"

#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

void CBoardEcho::Start(int fd)
{
    Stop();
    m_fd = fd;
    m_reader.reset(new COutputReportReader(m_encoder)); // nothing held from an earlier node
    // The thread calls OnReadable on each poll wake-up with the returned events; returning true
    // keeps it reading.
    m_thread.Start(m_fd, [this](short revents) { return OnReadable(revents); });
}

bool CBoardEcho::OnReadable(short revents)
{
    // Falls through without POLLIN, or when read returns 0 or an error.
    if (revents & POLLIN) {
        std::uint8_t buf[512];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n > 0) {
            // Each complete report the reader yields that is a connect command raises the count
            // that Connects returns.
            m_reader->Feed(buf, static_cast<size_t>(n), [&](const SimBytes& r) {
                if (m_encoder.IsConnectCommand(r))
                    ++m_connects;
            });
            return true;
        }
    }
    // Nobody holds the node's other end: look again a little later.
    return !m_thread.StopAsked(10);
}

bool CPlacer::Build(int width, int height, const CPixelRaster& raster, Pixel press, std::string& error)
{
    std::unique_ptr<CConversionBase> conv(CConversionBase::CreateConversion("SkribWorkZIW"));
    conv->Init(width, height);
    // Records the first and last device value that lands on pixel `at`; pixels outside the screen
    // are ignored.
    auto middle = [](std::vector<int>& first, std::vector<int>& last, int at, int device) {
        if (at < 0 || at >= static_cast<int>(first.size()))
            return;
        if (first[static_cast<size_t>(at)] < 0)
            first[static_cast<size_t>(at)] = device;
        last[static_cast<size_t>(at)] = device;
    };
    std::vector<int> firstX(static_cast<size_t>(width), -1), lastX(static_cast<size_t>(width), -1);
    std::vector<int> firstY(static_cast<size_t>(height), -1), lastY(static_cast<size_t>(height), -1);
    // Sweeps each axis on its own, with the other device coordinate held at 16384.
    for (int d = 0; d < 32768; ++d) {
        middle(firstX, lastX, conv->Conversion(wxRealPoint(d, 16384)).x, d);
        middle(firstY, lastY, conv->Conversion(wxRealPoint(16384, d)).y, d);
    }
    m_x.assign(static_cast<size_t>(width), -1);
    m_y.assign(static_cast<size_t>(height), -1);
    // Takes the middle of the run of device values for each pixel: if 100 to 107 land on pixel 3,
    // m_x[3] is 103. Pixels that nothing lands on stay -1.
    for (size_t i = 0; i < m_x.size(); ++i)
        if (firstX[i] >= 0)
            m_x[i] = (firstX[i] + lastX[i]) / 2;
    for (size_t i = 0; i < m_y.size(); ++i)
        if (firstY[i] >= 0)
            m_y[i] = (firstY[i] + lastY[i]) / 2;
    // Every pixel of the raster, and the press point, must come back exactly.
    std::vector<Pixel> check = {press};
    for (int y = raster.Top(); y < raster.Top() + raster.Height(); ++y)
        for (int x = raster.Left(); x < raster.Left() + raster.Width(); ++x)
            check.push_back({x, y});
    for (const Pixel& p : check) {
        const int dx = m_x[static_cast<size_t>(p.x)], dy = m_y[static_cast<size_t>(p.y)];
        // A pixel that no device value reached gets (-1, -1), so the comparison below reports it.
        const wxPoint got = dx < 0 || dy < 0 ? wxPoint(-1, -1) : conv->Conversion(wxRealPoint(dx, dy));
        if (got.x != p.x || got.y != p.y) {
            error = Format("pixel %d,%d has no device position of its own", p.x, p.y);
            return false;
        }
    }
    return true;
}

SimBytes CReportMaker::Touch(SimPoint at, std::uint32_t seq, std::int64_t stampNs) const
{
    ZiwReport report;
    report.contact[0].status = ZIW_STATUS_TOUCHING;
    report.contact[0].x = at.x;
    report.contact[0].y = at.y;
    SimBytes r(ZIW_REPORT_SIZE);
    EncodeZiwReport(report, r.data());
    // Seq and stamp are copied in host byte order after encoding, so the encoder cannot overwrite
    // them.
    memcpy(&r[SEQ_OFFSET], &seq, sizeof seq);
    memcpy(&r[STAMP_OFFSET], &stampNs, sizeof stampNs);
    return r;
}

bool CReportMaker::SelfCheck() const
{
    SimFrame frame;
    frame.contacts = {Touching({12345, 23456})};
    // An all-ones sequence number and a stamp of -1 set every tail byte, so a decode that read the
    // tail would differ from the simulator's report.
    const SimBytes mine = Touch(frame.contacts[0].pos, 0xFFFFFFFFu, -1);
    const SimBytes sim = m_encoder.Encode(frame);
    ZiwReport a, b;
    return DecodeZiwReport(mine.data(), mine.size(), a) && DecodeZiwReport(sim.data(), sim.size(), b) && a == b &&
           ZiwIsInputReport(a) && a.contact[0].x == 12345 && a.contact[0].y == 23456;
}

std::int64_t NowNs()
{
    // Uses the same steady clock as CPointerWatch::Clock, so stamps and arrival times compare
    // within one process.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
