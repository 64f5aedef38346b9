#include "device/HidQueue.h"

#include "device/DeviceBase.h"
#include "device/ReportRecorder.h"
#include "platform/linux/SkribLog.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// Guards g_buf and g_bufLen, the closed flag and the drop counts.
std::mutex g_mutex;
std::condition_variable g_cond;
bool g_closed = false;
int g_waiting = 0;            // consumers in a wait
long g_dropped = 0;           // since the program started
long g_burst = 0;             // dropped since the last take
Clock::time_point g_lastTake; // the last take, or the last reset

void Take(unsigned char* dst, int len)
{
    memcpy(dst, g_buf, static_cast<size_t>(len));
    memmove(g_buf, g_buf + len, static_cast<size_t>(g_bufLen - len));
    g_bufLen -= len;
    g_buf[g_bufLen] = 0;
}

} // namespace

void HidQueuePush(const unsigned char* report, int n)
{
    if (n != DATASIZE || n <= 0 || n > RECEIVE_QUEUE_CAPACITY)
        return;
    RecordReport(report, n); // before the queue's lock: the recorder writes a file
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const int before = g_bufLen;
        if (before + n > RECEIVE_QUEUE_CAPACITY) {
            // Full: the oldest n bytes make room, a whole report's worth so
            // that reports stay aligned; all of them when fewer are queued
            // (a report of more than half the capacity). As when the queue
            // was not empty, the consumer is not woken.
            const int keep = before > n ? before - n : 0;
            memmove(g_buf, g_buf + (before - keep), static_cast<size_t>(keep));
            memcpy(g_buf + keep, report, static_cast<size_t>(n));
            g_bufLen = keep + n;
            ++g_dropped;
            ++g_burst;
        } else {
            memcpy(g_buf + before, report, static_cast<size_t>(n));
            g_bufLen = before + n;
            wake = before == 0;
        }
        g_buf[g_bufLen] = 0;
    }
    if (wake)
        g_cond.notify_one();
}

int HidQueueTake(unsigned char* dst, int len, int timeoutMs)
{
    if (len <= 0 || len > RECEIVE_QUEUE_CAPACITY)
        return 0;
    long dropped = 0;
    long long behindMs = 0;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        if (g_closed)
            return -1;
        if (g_bufLen < len) {
            if (timeoutMs <= 0)
                return 0;
            // One wait only: a consumer that finds part of what it needs is
            // not woken by the next report and looks again after the full wait.
            ++g_waiting;
            g_cond.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs));
            --g_waiting;
            if (g_closed)
                return -1;
            if (g_bufLen < len)
                return 0;
        }
        Take(dst, len);
        const Clock::time_point now = Clock::now();
        if (g_burst > 0) {
            dropped = g_burst;
            behindMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - g_lastTake).count();
            g_burst = 0;
        }
        g_lastTake = now;
    }
    if (dropped > 0)
        SkribLogWarning("dropped %ld reports: the driver fell behind by %lld ms", dropped, behindMs);
    return len;
}

int HidQueueWaiting()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_waiting;
}

int HidQueueRoom()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return RECEIVE_QUEUE_CAPACITY - g_bufLen;
}

long HidQueueDropped()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_dropped;
}

void HidQueueReset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    memset(g_buf, 0, sizeof g_buf);
    g_bufLen = 0;
    g_closed = false;
    g_burst = 0;
    g_lastTake = Clock::now();
}

void HidQueueClose()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closed = true;
    }
    g_cond.notify_all();
}
