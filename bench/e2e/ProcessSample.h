// What the benchmarks read of the machine and of a process in /proc: the
// load average, a process's CPU time and resident memory, and the counters
// of each of its threads, sampled before and after a run and compared.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

// The 1, 5 and 15 minute load averages, "1.00 0.50 0.25".
std::string LoadAverage();

// User plus system CPU time of `pid` in seconds, from /proc/PID/stat (clock
// ticks); -1 when it cannot be read.
double CpuSeconds(pid_t pid);

// Resident memory of `pid` in KiB; -1 when it cannot be read.
long long RssKiB(pid_t pid);

// One thread's counters: CPU time (schedstat: user + system, in ns),
// read and write calls, context switches.
struct TaskSample
{
    std::string name;
    long long runNs = 0, reads = 0, writes = 0, voluntary = 0, involuntary = 0;
};

using ProcessSample = std::map<int, TaskSample>;

// Every thread of a process, by thread id.
ProcessSample Sample(pid_t pid);

// What each thread did between two samples (threads that began meanwhile
// count from zero; threads that ended meanwhile are not seen).
ProcessSample Delta(const ProcessSample& before, const ProcessSample& after);

// The counters of all threads together.
TaskSample Total(const ProcessSample& sample);

// Per thread: "name[tid] cpu-ms reads writes voluntary/involuntary".
std::string Describe(const ProcessSample& delta);
