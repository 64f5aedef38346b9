/*
 * Implements the observer window and its event thread. Open maps a full-screen window and hands
 * the display connection to a poll thread. OnReadable drains events, counts presses and releases,
 * and turns raster motions into sequence numbers under m_mutex. Begin must run before each run's
 * motions count: until then Motion treats them as off the raster. Waits wake on m_cond after each
 * counted event.
 */
#include "bench/e2e/PointerWatch.h"

bool CPointerWatch::Open(const std::string& name)
{
    m_display = XOpenDisplay(name.c_str());
    if (!m_display)
        return false;
    const int screen = DefaultScreen(m_display);
    // Covering the whole screen lets every pointer position fall inside the window and produce
    // motion events.
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0,
                                   static_cast<unsigned>(DisplayWidth(m_display, screen)),
                                   static_cast<unsigned>(DisplayHeight(m_display, screen)), 0, 0, 0);
    XSelectInput(m_display, m_window, ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
    XMapWindow(m_display, m_window);
    // Waiting for MapNotify ensures the window is on screen before any report is sent; other
    // events before it are discarded.
    XEvent e;
    do
        XNextEvent(m_display, &e);
    while (e.type != MapNotify);
    return m_thread.Start(ConnectionNumber(m_display), [this](short) { return OnReadable(); });
}

void CPointerWatch::Close()
{
    m_thread.Stop();
    if (m_display)
        XCloseDisplay(m_display);
    m_display = nullptr;
}

void CPointerWatch::Begin(long expected, bool stamps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last = -1;
    // Stamps are only sized for latency runs; a default time_point means "not yet arrived". Press
    // and release totals are deliberately not reset.
    m_stamps.assign(stamps ? static_cast<std::size_t>(expected) : 0, Clock::time_point());
    m_check.reset(new CSequenceCheck(expected));
    m_offRaster = 0;
}

bool CPointerWatch::WaitStamp(long seq, Clock::time_point& at, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is rechecked on every notify; in a rate run m_stamps is empty, so this only
    // returns after the time-out.
    const bool got = m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return seq < static_cast<long>(m_stamps.size()) &&
               m_stamps[static_cast<std::size_t>(seq)] != Clock::time_point();
    });
    if (got)
        at = m_stamps[static_cast<std::size_t>(seq)];
    return got;
}

bool CPointerWatch::WaitButtons(long presses, long releases, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_presses >= presses && m_releases >= releases; });
}

long CPointerWatch::Last()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

long CPointerWatch::Presses()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_presses;
}

long CPointerWatch::Releases()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_releases;
}

CSequenceCheck CPointerWatch::Check(long& offRaster)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    offRaster = m_offRaster;
    // Returns a copy so the caller can read it without the lock; before any Begin it is an empty
    // check.
    return m_check ? *m_check : CSequenceCheck(0);
}

bool CPointerWatch::OnReadable()
{
    // Drains everything Xlib has queued, since the poll only wakes on new socket data.
    while (XPending(m_display)) {
        XEvent e;
        XNextEvent(m_display, &e);
        // The stamp is taken before the lock so lock waits do not inflate latency.
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (e.type == ButtonPress)
            ++m_presses;
        else if (e.type == ButtonRelease)
            ++m_releases;
        else if (e.type == MotionNotify)
            Motion(e.xmotion.x, e.xmotion.y, now);
        else
            continue;
        m_cond.notify_all();
    }
    return true;
}

void CPointerWatch::Motion(int x, int y, Clock::time_point now)
{
    const long index = m_raster.IndexOf(x, y);
    if (index < 0 || !m_check) {
        ++m_offRaster; // the press point, the lift
        return;
    }
    // Turns the raster index into a run sequence number, using the raster's period and the last
    // number seen.
    const long seq = Unwrap(index, m_raster.Period(), m_last);
    m_last = seq;
    m_check->Arrived(seq);
    // Only the first arrival of a number is stamped; repeats keep the earlier time.
    if (seq >= 0 && seq < static_cast<long>(m_stamps.size()) &&
        m_stamps[static_cast<std::size_t>(seq)] == Clock::time_point())
        m_stamps[static_cast<std::size_t>(seq)] = now;
}
