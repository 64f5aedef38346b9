/*
 * Reads /proc for load, per-process CPU and memory, and per-thread counters. A run calls Sample
 * before and after, Delta subtracts them per thread id, then Total sums the threads or Describe
 * prints each one.
 */
#include "bench/e2e/ProcessSample.h"

#include "bench/e2e/BenchLogic.h"
#include "bench/e2e/BenchOutput.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <unistd.h>

std::string LoadAverage()
{
    // Keeps only the first three fields, the load averages.
    std::string text = ReadFile("/proc/loadavg");
    std::istringstream in(text);
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double CpuSeconds(pid_t pid)
{
    const long long ticks = StatCpuTicks(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
    // Divides by the clock-tick rate: 250 ticks at 100 per second is 2.5 s.
    return ticks < 0 ? -1 : static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long long RssKiB(pid_t pid)
{
    // VmRSS is reported in kB, so the field's number is returned as is.
    return FieldValue(ReadFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
}

ProcessSample Sample(pid_t pid)
{
    ProcessSample threads;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    // An empty sample when the task folder cannot be opened, for example after the process ended.
    if (!d)
        return threads;
    while (dirent* e = readdir(d)) {
        // Skips "." and "..".
        if (e->d_name[0] == '.')
            continue;
        const std::string task = dir + "/" + e->d_name;
        const std::string status = ReadFile(task + "/status");
        const std::string io = ReadFile(task + "/io");
        TaskSample t;
        t.name = ReadFile(task + "/comm");
        if (!t.name.empty() && t.name.back() == '\n')
            t.name.pop_back();
        // atoll stops at the first space, taking schedstat's first field, time on CPU in ns.
        t.runNs = atoll(ReadFile(task + "/schedstat").c_str());
        t.reads = FieldValue(io, "syscr");
        t.writes = FieldValue(io, "syscw");
        t.voluntary = FieldValue(status, "voluntary_ctxt_switches");
        t.involuntary = FieldValue(status, "nonvoluntary_ctxt_switches");
        // Threads whose status yielded no switch count are left out, such as one that ended while
        // being read.
        if (t.voluntary >= 0)
            threads[atoi(e->d_name)] = t;
    }
    closedir(d);
    return threads;
}

ProcessSample Delta(const ProcessSample& before, const ProcessSample& after)
{
    ProcessSample delta;
    for (const auto& a : after) {
        TaskSample d = a.second;
        const auto b = before.find(a.first);
        // A thread missing from `before` keeps its absolute counters; runNs of 5,000,000 before
        // and 8,000,000 after gives 3,000,000.
        if (b != before.end()) {
            d.runNs -= b->second.runNs;
            d.reads -= b->second.reads;
            d.writes -= b->second.writes;
            d.voluntary -= b->second.voluntary;
            d.involuntary -= b->second.involuntary;
        }
        delta[a.first] = d;
    }
    return delta;
}

TaskSample Total(const ProcessSample& sample)
{
    TaskSample total;
    for (const auto& t : sample) {
        total.runNs += t.second.runNs;
        total.reads += t.second.reads;
        total.writes += t.second.writes;
        total.voluntary += t.second.voluntary;
        total.involuntary += t.second.involuntary;
    }
    return total;
}

std::string Describe(const ProcessSample& delta)
{
    std::string text;
    for (const auto& t : delta)
        text +=
            Format(" %s[%d]: %.1f ms cpu, %lld reads, %lld writes, %lld/%lld switches;", t.second.name.c_str(), t.first,
                   t.second.runNs / 1e6, t.second.reads, t.second.writes, t.second.voluntary, t.second.involuntary);
    return text;
}
