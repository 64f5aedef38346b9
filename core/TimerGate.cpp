/*
 * Counts start requests, so an expiry counts only if no stop or newer start came after its arming.
 */
#include "core/TimerGate.h"

void CTimerGate::RequestStart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = true;
    ++m_requested;
}

bool CTimerGate::Arm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Example: request 1, arm 1, request 2; the first timer's Claim sees 1 != 2 and is refused.
    m_armed = m_requested;
    return m_bRunning;
}

bool CTimerGate::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRunning;
}

void CTimerGate::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = false;
}

bool CTimerGate::Claim()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bRunning || m_armed != m_requested)
        return false;
    m_bRunning = false;
    return true;
}
