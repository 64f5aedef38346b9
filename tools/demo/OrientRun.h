// The calibration application as a child of the demonstration, so that the
// simulated board can touch each target it shows.
//
// The application talks to the driver over the driver's settings server, not
// to the board: it starts without the mock bus's preload and the mock's
// folder. Its standard output and error come through one pipe, line by line;
// each line is echoed to the demonstration's standard output after "orient: "
// as it is taken, so that the run can be followed and checked afterwards.
//
// Threads: one thread only (the demonstration's main thread); nothing here
// runs beside it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

class COrientRun
{
public:
    using Clock = std::chrono::steady_clock;

    COrientRun() = default;
    COrientRun(const COrientRun&) = delete;
    COrientRun& operator=(const COrientRun&) = delete;
    // A run still going is ended (SIGTERM, which makes the application
    // abandon its run, then SIGKILL) and reaped.
    ~COrientRun();

    // Starts `argv` (found on PATH when it names no folder). False with a
    // message in `error` when no pipe or process could be made; a program that
    // cannot be executed ends with status 127 and says so on the pipe.
    bool Start(const std::vector<std::string>& argv, std::string& error);

    // Takes the application's lines up to the first that starts with `start`
    // and puts it into `line`. False when the output ended (the application
    // is gone) or `deadline` passed first.
    bool WaitLine(const std::string& start, Clock::time_point deadline, std::string& line);

    // Waits for the end of the output and of the process; `status` is the raw
    // wait status. False when `deadline` passed first (the process runs on).
    bool WaitExit(Clock::time_point deadline, int& status);

    // Ends the process now (see the destructor).
    void Stop();

private:
    // Reads what the pipe has within `deadline` into m_lines; false at its
    // end or when the deadline passed with nothing new.
    bool ReadMore(Clock::time_point deadline);
    // The next line (echoed); false at the output's end or the deadline.
    bool NextLine(Clock::time_point deadline, std::string& line);

    pid_t m_pid = -1;
    int m_fd = -1;
    bool m_bEnded = false; // the pipe reached its end
    std::string m_strPartial;
    std::deque<std::string> m_lines;
};
