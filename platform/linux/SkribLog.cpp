/*
 * Formats log lines, writes them to stderr and throttles floods of them. SkribLog and SkribLogAt
 * pass their arguments to LogLine. LogLine drops debug lines unless verbose is on, builds a
 * millisecond time stamp, formats the text, and writes the line under a mutex so lines from
 * different threads never interleave. CLogLimiter counts lines per time window and forwards the
 * lines it accepts through SkribLog.
 */
#include "platform/linux/SkribLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>

namespace {

std::atomic<bool> s_verbose{false};

void LogLine(SkribLogLevel level, const char* fmt, va_list args)
{
    static std::mutex s_mutex;

    // Of the four levels, only debug (7) reaches this bound.
    if (level >= SKRIB_LOG_DEBUG && !s_verbose.load(std::memory_order_relaxed))
        return;
    char stamp[40];
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    size_t used = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The milliseconds go after the seconds: for example, tv_usec 123456 gives ".123".
    snprintf(stamp + used, sizeof stamp - used, ".%03ld", static_cast<long>(now.tv_usec / 1000));

    char text[1024];
    // A text longer than 1023 bytes is cut off by vsnprintf.
    vsnprintf(text, sizeof text, fmt, args);
    std::string line = FormatLogLine(level, stamp, text);
    line += '\n';

    std::lock_guard<std::mutex> lock(s_mutex);
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

} // namespace

std::string FormatLogLine(SkribLogLevel level, const char* stamp, const char* text)
{
    // A text of several lines stays one entry of its level: the journal
    // takes each line on its own, so every line carries the level.
    std::string line = "<" + std::to_string(static_cast<int>(level)) + ">" + stamp + " ";
    for (const char* p = text; *p; ++p) {
        line += *p;
        // Only a newline that has more text after it starts a prefixed line. For example, "a\nb\n"
        // becomes "<6>stamp a\n<6>  b" once the trailing newline is dropped.
        if (*p == '\n' && p[1])
            line += "<" + std::to_string(static_cast<int>(level)) + ">  ";
    }
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

void SetLogVerbose(bool verbose)
{
    s_verbose = verbose;
}

bool LogVerbose()
{
    return s_verbose;
}

void SkribLog(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogLine(SKRIB_LOG_INFO, fmt, args);
    va_end(args);
}

void SkribLogAt(SkribLogLevel level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogLine(level, fmt, args);
    va_end(args);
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
    // The lines left out are reported before the new window's first line. For example, with 3
    // lines per second, 5 calls within one second log 3 and count 2; the next call after the
    // second has passed logs "2 more such lines not logged" and then its own line.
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
