/*
 * Turns gathered samples into figures without I/O: nearest-rank percentiles and a latency summary,
 * one bit per expected sequence number to count what arrived, pixel positions that carry numbers
 * modulo the raster's period and the unwrapping back to full numbers, and readers of /proc text.
 * Summarize sorts its own copy before calling Percentile, which needs sorted input.
 */
#include "bench/e2e/BenchLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <sstream>

double Percentile(const std::vector<double>& sorted, double percent)
{
    if (sorted.empty())
        return 0;
    // Nearest rank: the smallest sample with at least `percent` % of the samples at or below it.
    std::size_t rank = static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    // Clamped to 1 .. size, so percent 0 gives the smallest sample. Example: 5 samples at 50 %
    // give ceil(2.5) = 3, the median sorted[2].
    rank = std::min(std::max<std::size_t>(rank, 1), sorted.size());
    return sorted[rank - 1];
}

LatencySummary Summarize(std::vector<double> samples)
{
    LatencySummary s;
    s.count = samples.size();
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    s.p50 = Percentile(samples, 50);
    s.p99 = Percentile(samples, 99);
    s.max = samples.back();
    s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    return s;
}

void CSequenceCheck::Arrived(long seq)
{
    if (seq < 0 || seq >= Expected()) {
        ++m_unknown;
        return;
    }
    std::vector<bool>::reference seen = m_seen[static_cast<std::size_t>(seq)];
    if (seen) {
        ++m_duplicates;
        return;
    }
    seen = true;
    ++m_received;
    // Reordered counts an arrival below the highest number seen so far: 0, 2, 1 counts 1 as
    // reordered and leaves the highest at 2.
    if (seq < m_highest)
        ++m_reordered;
    else
        m_highest = seq;
}

long CSequenceCheck::LossRuns(long* longest) const
{
    long runs = 0, run = 0, most = 0;
    for (bool seen : m_seen) {
        if (seen) {
            run = 0;
            continue;
        }
        // A run is counted at its first missing number: seen, missing, missing, seen, missing
        // gives 2 runs, the longest 2.
        if (run++ == 0)
            ++runs;
        most = std::max(most, run);
    }
    if (longest)
        *longest = most;
    return runs;
}

Pixel CPixelRaster::At(long seq) const
{
    // Keeps k in 0 .. Period()-1 even for a negative number: with Period() 100, -1 maps to 99.
    const long k = ((seq % Period()) + Period()) % Period();
    return Pixel{m_left + static_cast<int>(k % m_width), m_top + static_cast<int>(k / m_width)};
}

long CPixelRaster::IndexOf(int x, int y) const
{
    if (x < m_left || y < m_top || x >= m_left + m_width || y >= m_top + m_height)
        return -1;
    return static_cast<long>(y - m_top) * m_width + (x - m_left);
}

long Unwrap(long index, long period, long last)
{
    const long next = last + 1;
    // Example: period 100 and last 198 give next 199 and base 100; index 3 yields candidates 103,
    // 3 and 203, and 203 wins as the closest. A tie keeps base + index.
    const long base = next - ((next % period) + period) % period; // the period that `next` falls in
    long best = base + index;
    for (long candidate : {base + index - period, base + index + period})
        if (std::labs(candidate - next) < std::labs(best - next))
            best = candidate;
    return best;
}

long long StatCpuTicks(const std::string& statText)
{
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const std::size_t close = statText.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(statText.substr(close + 1));
    std::string field;
    long long utime = -1, stime = -1;
    // Field 3 (state) is the first after ')'; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && (fields >> field); ++n) {
        if (n == 14)
            utime = std::atoll(field.c_str());
        else if (n == 15)
            stime = std::atoll(field.c_str());
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

long long FieldValue(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The key must start the line and be followed by an optional colon and then a blank, so
        // the key Vm skips a line VmRSS: 1 kB; the first matching line wins.
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::size_t at = key.size();
        if (at < line.size() && line[at] == ':')
            ++at;
        if (at >= line.size() || (line[at] != ' ' && line[at] != '\t'))
            continue; // a longer key that starts with this one
        return std::atoll(line.c_str() + at);
    }
    return -1;
}
