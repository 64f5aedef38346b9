/*
 * Tracks the side-key window across threads under one mutex. Each request opens the window and
 * bumps a count, Arm records the count that the started timer answers to, and either Stop or a
 * successful Claim closes the window.
 */
#include "sidekey/SidekeyTimerGate.h"

void CSidekeyTimerGate::RequestStart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = true;
    ++m_requested;
}

// False means the window was stopped before the main thread got here, so the timer should not be
// started.
bool CSidekeyTimerGate::Arm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = m_requested;
    return m_bRunning;
}

bool CSidekeyTimerGate::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRunning;
}

void CSidekeyTimerGate::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = false;
}

// An expiry claims the window only if no start was requested after its Arm. A stale expiry returns
// false and leaves the window open.
bool CSidekeyTimerGate::Claim()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bRunning || m_armed != m_requested)
        return false;
    m_bRunning = false;
    return true;
}
