// Log lines with the priority the journal reads, debug lines only when verbose.
#include "platform/linux/SkribLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// What the log writes while `run` runs (standard error).
std::string Written(void (*run)())
{
    // CaptureStderr redirects standard error until GetCapturedStderr hands back what was written,
    // so only output produced inside run is returned.
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

class LogLevels : public testing::Test
{
protected:
    // Verbose mode is process-wide, so each test switches it off afterwards;
    // DebugLinesOnlyWhenVerbose expects it off at start.
    void TearDown() override { SetLogVerbose(false); }
};

} // namespace

TEST_F(LogLevels, EveryLineStartsWithItsPriority)
{
    struct Case
    {
        void (*run)();
        const char* start;
        const char* text;
    } const CASES[] = {
        {[] { SkribLogError("board node %s: %s", "/dev/hidraw0", "Permission denied"); }, "<3>",
         " board node /dev/hidraw0: Permission denied\n"},
        {[] { SkribLogWarning("settings file not saved"); }, "<4>", " settings file not saved\n"},
        {[] { SkribLog("listening on %d", 4869); }, "<6>", " listening on 4869\n"}, // the plain call is info
    };
    for (const Case& c : CASES) {
        const std::string line = Written(c.run);
        // Position 0 means the line opens with its priority tag, for example "<3>" for an error.
        EXPECT_EQ(0u, line.find(c.start)) << line;
        // Matching size minus the text's length puts the text at the very end, after any stamp.
        EXPECT_EQ(line.size() - strlen(c.text), line.find(c.text)) << line;
    }
}

TEST_F(LogLevels, DebugLinesOnlyWhenVerbose)
{
    EXPECT_FALSE(LogVerbose()); // off at start
    EXPECT_EQ("", Written([] { SkribLogDebug("pDev = %p", static_cast<void*>(nullptr)); }));
    SetLogVerbose(true);
    const std::string line = Written([] { SkribLogDebug("ggg %d", 4); });
    EXPECT_EQ(0u, line.find("<7>")) << line;
    EXPECT_NE(std::string::npos, line.find(" ggg 4\n")) << line;
}

TEST(LogFormat, EachLineOfAMultiLineTextKeepsTheLevel)
{
    // Each line of a multi-line text gets its own "<4>", later lines are indented two spaces, and
    // the trailing newline is dropped.
    EXPECT_EQ("<4>STAMP first\n<4>  second", FormatLogLine(SKRIB_LOG_WARNING, "STAMP", "first\nsecond\n"));
    // Empty text still yields the tag, the stamp and the separating space.
    EXPECT_EQ("<6>STAMP ", FormatLogLine(SKRIB_LOG_INFO, "STAMP", ""));
}
