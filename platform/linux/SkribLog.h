// Diagnostic lines on standard output, from any thread, one whole line at a
// time with a time stamp. Not an interface: no other program reads them.
#pragma once

#include <chrono>
#include <cstdarg>
#include <mutex>

void SkribLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Lines about what comes from outside (clients, peers, boards), at most
// `lines` per `window`: a flood of bad input cannot flood the log. The lines
// left out are counted and told in one line when the next window opens.
// Safe to use from any thread.
class CLogLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    // Every line starts with "<prefix>: ".
    CLogLimiter(const char* prefix, unsigned lines, Clock::duration window);

    void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // As Log, at the time `now` (for tests).
    void LogAt(Clock::time_point now, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

private:
    void Line(Clock::time_point now, const char* fmt, va_list args);

    std::mutex m_mutex; // the counts and the window
    const char* m_prefix;
    unsigned m_lines;
    Clock::duration m_window;
    Clock::time_point m_windowStart;
    unsigned m_logged = 0;
    unsigned m_unlogged = 0;
};
