#include "platform/linux/SkribLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>

void SkribLog(const char* fmt, ...)
{
    static std::mutex s_mutex;

    char line[1024];
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    size_t used = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S", &local);
    used += static_cast<size_t>(
        snprintf(line + used, sizeof line - used, ".%03ld ", static_cast<long>(now.tv_usec / 1000)));

    va_list args;
    va_start(args, fmt);
    vsnprintf(line + used, sizeof line - used, fmt, args);
    va_end(args);

    std::lock_guard<std::mutex> lock(s_mutex);
    fputs(line, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

CLogLimiter::CLogLimiter(const char* prefix, unsigned lines, Clock::duration window)
    : m_prefix(prefix), m_lines(lines), m_window(window)
{}

void CLogLimiter::Log(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Line(Clock::now(), fmt, args);
    va_end(args);
}

void CLogLimiter::LogAt(Clock::time_point now, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Line(now, fmt, args);
    va_end(args);
}

void CLogLimiter::Line(Clock::time_point now, const char* fmt, va_list args)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_logged == 0 || now - m_windowStart >= m_window) {
        if (m_unlogged)
            SkribLog("%s: %u more such lines not logged", m_prefix, m_unlogged);
        m_windowStart = now;
        m_logged = m_unlogged = 0;
    }
    if (m_logged >= m_lines) {
        ++m_unlogged;
        return;
    }
    ++m_logged;
    char line[768];
    vsnprintf(line, sizeof line, fmt, args);
    SkribLog("%s: %s", m_prefix, line);
}
