// The figures of the end-to-end benchmarks are only as good as what
// computes them: percentiles, the loss and order check of the rate run, the
// raster that carries sequence numbers in positions, the /proc readers.
#include "bench/e2e/BenchLogic.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Nearest-rank percentiles pick an actual sample, never an interpolated value: for 1..100, p50 is
// rank 50, the value 50; for {10,20,30,40}, p50 is rank 2, the value 20, not 25.
TEST(BenchLogic, SummaryUsesNearestRankPercentiles)
{
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) // unsorted on purpose
        hundred.push_back(i);
    struct Case
    {
        std::vector<double> samples;
        double p50, p99, max, mean;
    };
    const Case cases[] = {
        {hundred, 50, 99, 100, 50.5},
        {{7}, 7, 7, 7, 7},
        {{3, 1, 2}, 2, 3, 3, 2},
        {{10, 20, 30, 40}, 20, 40, 40, 25},
    };
    for (const Case& c : cases) {
        const LatencySummary s = Summarize(c.samples);
        EXPECT_EQ(c.samples.size(), s.count);
        EXPECT_DOUBLE_EQ(c.p50, s.p50);
        EXPECT_DOUBLE_EQ(c.p99, s.p99);
        EXPECT_DOUBLE_EQ(c.max, s.max);
        EXPECT_DOUBLE_EQ(c.mean, s.mean);
    }
    // An empty sample set gives a count of 0 rather than failing.
    EXPECT_EQ(0u, Summarize({}).count);
}

TEST(BenchLogic, SequenceCheckCountsLossOrderAndStrays)
{
    struct Case
    {
        const char* name;
        long expected;
        std::vector<long> arrivals;
        long received, lost, reordered, duplicates, unknown, runs, longest;
    };
    // Missing numbers are grouped into runs of consecutive ones: in "two single losses" 2 and 5
    // are missing, two runs of length 1; with nothing arriving all 3 form one run. A repeated 0
    // counts once as received and once as duplicate; 7 and -1 lie outside 0..expected-1 and count
    // as unknown.
    const Case cases[] = {
        {"in order", 5, {0, 1, 2, 3, 4}, 5, 0, 0, 0, 0, 0, 0},
        {"one late", 5, {0, 2, 1, 3, 4}, 5, 0, 1, 0, 0, 0, 0},
        {"two single losses", 6, {0, 1, 3, 4}, 4, 2, 0, 0, 0, 2, 1},
        {"one run of three", 5, {0, 4}, 2, 3, 0, 0, 0, 1, 3},
        {"nothing came", 3, {}, 0, 3, 0, 0, 0, 1, 3},
        {"repeats and strangers", 2, {0, 0, 7, -1, 1}, 2, 0, 0, 1, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSequenceCheck check(c.expected);
        for (long seq : c.arrivals)
            check.Arrived(seq);
        // Starts at -1 so the check sees that LossRuns writes the longest run even when it is 0.
        long longest = -1;
        EXPECT_EQ(c.runs, check.LossRuns(&longest));
        EXPECT_EQ(c.longest, longest);
        EXPECT_EQ(c.received, check.Received());
        EXPECT_EQ(c.lost, check.Lost());
        EXPECT_EQ(c.reordered, check.Reordered());
        EXPECT_EQ(c.duplicates, check.Duplicates());
        EXPECT_EQ(c.unknown, check.Unknown());
    }
}

TEST(BenchLogic, RasterGivesEveryNumberOfAPeriodItsOwnPixel)
{
    // A raster with its corner at (100,50), 7 pixels wide and 3 high, so its period is 7*3 = 21
    // numbers.
    const CPixelRaster raster(100, 50, 7, 3);
    ASSERT_EQ(21, raster.Period());
    std::set<std::pair<int, int>> pixels;
    for (long seq = 0; seq < raster.Period(); ++seq) {
        const Pixel p = raster.At(seq);
        EXPECT_EQ(seq, raster.IndexOf(p.x, p.y));
        EXPECT_FALSE(p == raster.At(seq + 1)) << seq; // consecutive reports always move the pointer
        pixels.insert({p.x, p.y});
    }
    EXPECT_EQ(21u, pixels.size());
    // Number 21 wraps onto the pixel of 0, and 20 is row 2, column 6 (20 = 2*7 + 6), so numbers
    // fill the raster row by row.
    EXPECT_TRUE(raster.At(0) == raster.At(21));
    EXPECT_TRUE((Pixel{100, 50}) == raster.At(0));
    EXPECT_TRUE((Pixel{106, 52}) == raster.At(20));
    // Pixels just left, right, above and below the 7x3 block, and one far away, map to no number.
    for (const Pixel& outside : {Pixel{99, 50}, Pixel{107, 50}, Pixel{100, 49}, Pixel{100, 53}, Pixel{20, 20}})
        EXPECT_EQ(-1, raster.IndexOf(outside.x, outside.y));
}

TEST(BenchLogic, UnwrapPicksTheNumberNearestTheNextExpected)
{
    struct Case
    {
        long index, period, last, expected;
    };
    // Unwrap chooses the full number with this index that lies nearest last+1: index 0 after 9
    // gives 10; index 9 after 10 gives 9, 2 away from 11 where 19 is 8 away; index 5 after 12
    // gives 15.
    const Case cases[] = {
        {0, 10, -1, 0},  {3, 10, 2, 3}, {0, 10, 9, 10}, // into the next period
        {9, 10, 10, 9},                                 // a late one from the period before
        {5, 10, 12, 15},                                // a jump ahead within half a period
        {2, 10, 29, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Unwrap(c.index, c.period, c.last)) << c.index << " after " << c.last;
}

// Fields are counted after the command name even when the name holds blanks and a ")", so they
// don't shift; fields 14 and 15 (utime 250, stime 40) add to 290.
TEST(BenchLogic, ProcReaders)
{
    // The command name may hold blanks and parentheses.
    EXPECT_EQ(290, StatCpuTicks("1234 (a b) c) S 1 1 1 0 -1 4194560 100 0 0 0 250 40 0 0 20 0 3 0 1 2 3"));
    // A line too short to reach utime and stime, or an empty one, gives -1.
    EXPECT_EQ(-1, StatCpuTicks("1234 (short) S 1 2"));
    EXPECT_EQ(-1, StatCpuTicks(""));

    const std::string status = "Name:\tSkribZIW\nVmRSS:\t   29352 kB\nvoluntary_ctxt_switches:\t12\n"
                               "nonvoluntary_ctxt_switches:\t3\n";
    EXPECT_EQ(29352, FieldValue(status, "VmRSS"));
    EXPECT_EQ(12, FieldValue(status, "voluntary_ctxt_switches"));
    EXPECT_EQ(3, FieldValue(status, "nonvoluntary_ctxt_switches"));
    // A key must match a whole field name: "Vm" does not match VmRSS, so the result is -1.
    EXPECT_EQ(-1, FieldValue(status, "Vm"));
    // The same reader takes lines separated by ": " without a tab, as in /proc/<pid>/io.
    EXPECT_EQ(16001, FieldValue("rchar: 5\nsyscr: 7\nsyscw: 16001\n", "syscw"));
    EXPECT_EQ(-1, FieldValue("syscr: 7\n", "syscw"));
}

} // namespace
