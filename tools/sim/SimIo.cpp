/*
 * Moves simulated reports out through a file descriptor and paces them against the steady clock.
 * CFdSink writes whole reports, retrying after interruptions and short writes. Both pacers fix
 * their start on the first WaitUntil, so offsets count from that call, and they wake at least
 * every STOP_CHECK to look at the stop flag. CReadingPacer spends its waits polling the descriptor
 * and hands what the driver writes to its callback; it drops the descriptor at end of file or on a
 * hard error.
 */
#include "tools/sim/SimIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto STOP_CHECK = std::chrono::milliseconds(20);
constexpr auto PEER_ABSENT_RETRY = std::chrono::milliseconds(10);
constexpr int FULL_WAIT_MS = 2000;

bool Stopped(const std::atomic<bool>* stop)
{
    // A null flag means the run is never stopped from outside.
    return stop && stop->load();
}

} // namespace

bool MakeRawIfTty(int fd)
{
    if (!isatty(fd))
        return true;
    termios raw;
    if (tcgetattr(fd, &raw) != 0)
        return false;
    cfmakeraw(&raw);
    return tcsetattr(fd, TCSANOW, &raw) == 0;
}

CFdSink::CFdSink(int fd, bool owned) : m_fd(fd), m_owned(owned)
{}

CFdSink::~CFdSink()
{
    if (m_owned && m_fd >= 0)
        close(m_fd);
}

std::unique_ptr<CFdSink> CFdSink::Open(const std::string& path, std::string& error)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        if (errno == EACCES)
            error += " (no permission on the node: run as a member of its group, or as root)";
        return nullptr;
    }
    // No sink owns the descriptor yet, so it is closed here when raw mode fails.
    if (!MakeRawIfTty(fd)) {
        error = "cannot switch " + path + " to raw mode: " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::make_unique<CFdSink>(fd, true);
}

bool CFdSink::Write(const SimBytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full non-blocking descriptor gets up to FULL_WAIT_MS for room. A timeout, a poll
        // error, a zero-byte write or any other error ends the write with false, possibly after
        // part of the report went out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, FULL_WAIT_MS) > 0 && (p.revents & POLLOUT))
                continue;
        }
        return false;
    }
    return true;
}

bool CSteadyPacer::WaitUntil(std::chrono::microseconds offset)
{
    if (!m_started) {
        m_start = Clock::now();
        m_started = true;
    }
    const Clock::time_point due = m_start + offset;
    while (!Stopped(m_stop)) {
        const Clock::time_point now = Clock::now();
        if (now >= due)
            return true;
        // Sleeping in slices of at most STOP_CHECK bounds how late a stop is seen: a due time 50
        // ms ahead takes slices of 20, 20 and 10 ms.
        std::this_thread::sleep_until(std::min(due, now + STOP_CHECK));
    }
    return false;
}

CReadingPacer::CReadingPacer(int fd, std::function<void(const std::uint8_t*, std::size_t)> onBytes,
                             const std::atomic<bool>* stop)
    : m_fd(fd), m_onBytes(std::move(onBytes)), m_stop(stop)
{}

bool CReadingPacer::WaitUntil(std::chrono::microseconds offset)
{
    if (!m_started) {
        m_start = Clock::now();
        m_started = true;
    }
    const Clock::time_point due = m_start + offset;
    std::uint8_t buf[4096];
    while (!Stopped(m_stop)) {
        const Clock::time_point now = Clock::now();
        if (now >= due)
            return true;
        const Clock::duration slice = std::min<Clock::duration>(due - now, STOP_CHECK);
        if (m_fd < 0) {
            std::this_thread::sleep_for(slice);
            continue;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
        // ppoll takes a timespec, so the slice is split into whole seconds and the remaining
        // nanoseconds; 20 ms becomes {0, 20000000}.
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ppoll(&p, 1, &timeout, nullptr);
        if (ready <= 0)
            continue; // time passed, or a signal
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n > 0) {
            m_onBytes(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            m_fd = -1; // end of file: nothing more will come
        } else if (errno == EIO && isatty(m_fd)) {
            // A pseudo-terminal whose other end is closed: it may be opened
            // again (the driver reopens a board node), so look again later.
            std::this_thread::sleep_for(std::min<Clock::duration>(PEER_ABSENT_RETRY, due - Clock::now()));
        } else if (errno != EINTR && errno != EAGAIN) {
            // Any other read error stops the watching; later waits only keep time.
            m_fd = -1;
        }
    }
    return false;
}
