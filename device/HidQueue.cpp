#include "device/HidQueue.h"

#include "device/DeviceBase.h"
#include "device/ReportRecorder.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Guard g_buf and g_bufLen, and the closed flag.
std::mutex g_mutex;
std::condition_variable g_cond;
bool g_closed = false;

constexpr int QUEUE_CAPACITY = 1024;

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
    if (n != DATASIZE || n <= 0 || n > QUEUE_CAPACITY)
        return;
    RecordReport(report, n); // before the queue's lock: the recorder writes a file
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const int before = g_bufLen;
        if (before + n > QUEUE_CAPACITY) {
            // Full: the oldest n bytes make room, a whole report's worth so
            // that reports stay aligned; all of them when fewer are queued
            // (a report of more than half the capacity). As when the queue
            // was not empty, the consumer is not woken.
            const int keep = before > n ? before - n : 0;
            memmove(g_buf, g_buf + (before - keep), static_cast<size_t>(keep));
            memcpy(g_buf + keep, report, static_cast<size_t>(n));
            g_bufLen = keep + n;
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
    if (len <= 0 || len > QUEUE_CAPACITY)
        return 0;
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_closed)
        return -1;
    if (g_bufLen < len) {
        // One wait only: a consumer that finds part of what it needs is not
        // woken by the next report and looks again after the full wait.
        g_cond.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
        if (g_closed)
            return -1;
        if (g_bufLen < len)
            return 0;
    }
    Take(dst, len);
    return len;
}

void HidQueueReset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    memset(g_buf, 0, sizeof g_buf);
    g_bufLen = 0;
    g_closed = false;
}

void HidQueueClose()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closed = true;
    }
    g_cond.notify_all();
}
