// The log limiter: lines about outside input, at most so many per window,
// and the count of those left out when the next window opens.
#include "platform/linux/SkribLog.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = CLogLimiter::Clock;

// The lines written while `run` runs, without their levels and time stamps.
std::vector<std::string> LinesOf(const std::function<void()>& run)
{
    testing::internal::CaptureStderr();
    run();
    std::istringstream out(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1)); // after date and time
    return lines;
}

TEST(LogLimiter, AtMostSoManyLinesPerWindowThenTheCountOfTheRest)
{
    CLogLimiter limiter("peer", 2, std::chrono::seconds(10));
    const Clock::time_point t0 = Clock::now();
    const std::vector<std::string> lines = LinesOf([&] {
        for (int i = 1; i <= 5; ++i)
            limiter.LogAt(t0 + std::chrono::seconds(i), "bad datagram %d", i); // 3 to 5 left out
        limiter.LogAt(t0 + std::chrono::seconds(10), "bad datagram %d", 6);    // the window is still open
        limiter.LogAt(t0 + std::chrono::seconds(11), "bad datagram %d", 7);    // a new one
        limiter.LogAt(t0 + std::chrono::seconds(30), "bad datagram %d", 8);    // and one more, nothing left out
    });
    EXPECT_EQ(
        (std::vector<std::string>{"peer: bad datagram 1", "peer: bad datagram 2", "peer: 4 more such lines not logged",
                                  "peer: bad datagram 7", "peer: bad datagram 8"}),
        lines);
}

} // namespace
