// Diagnostic lines on standard error, from any thread, one whole line at a
// time: the line's priority as the journal reads it on a service's or a
// session program's standard error ("<3>" error, "<4>" warning, "<6>" info,
// "<7>" debug, as sd-daemon.h defines them), a time stamp, the text. Debug
// lines are left out unless the verbose switch is on (--verbose). The texts
// are not an interface: no other program reads them.
#pragma once

#include <chrono>
#include <cstdarg>
#include <mutex>
#include <string>

enum SkribLogLevel
{
    SKRIB_LOG_ERROR = 3,   // something the user must mend: the driver cannot do its work
    SKRIB_LOG_WARNING = 4, // something went wrong, the driver goes on
    SKRIB_LOG_INFO = 6,    // what the driver does
    SKRIB_LOG_DEBUG = 7,   // for the developers; only with the verbose switch
};

// An info line.
void SkribLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A line at `level`.
void SkribLogAt(SkribLogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
#define SkribLogError(...) SkribLogAt(SKRIB_LOG_ERROR, __VA_ARGS__)
#define SkribLogWarning(...) SkribLogAt(SKRIB_LOG_WARNING, __VA_ARGS__)
#define SkribLogDebug(...) SkribLogAt(SKRIB_LOG_DEBUG, __VA_ARGS__)

// Debug lines on or off (off at start); any thread.
void SetLogVerbose(bool verbose);
bool LogVerbose();

// The line as it is written, without its end of line: "<level>stamp text".
// `stamp` is the time stamp ("2026-12-13 04:30:00.123").
std::string FormatLogLine(SkribLogLevel level, const char* stamp, const char* text);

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
