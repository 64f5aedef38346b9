// The settings client's command line: each command's topic, item and way of
// waiting, and the command lines it turns away.
#include "companions/settings-client/SettingsCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The arguments go to the parser without a program name in front, so args[0] is the first option
// or the command itself.
bool Parse(const std::vector<const char*>& args, SettingsCommand& command, std::string& error)
{
    return ParseSettingsCommand(static_cast<int>(args.size()), args.data(), command, error);
}

// Only the orient and hotkey commands take a point count (MODE_POINTS); every other command leaves
// points at 0. "sidekey-reload" is the SideKey topic with item "0", which is why "hotkey 0" is
// refused further down.
TEST(SettingsCommandTest, EachCommandStartsItsTopicAndItem)
{
    struct Case
    {
        std::vector<const char*> args;
        const char* topic;
        const char* item;
        CommandMode mode;
        int points;
    } cases[] = {
        {{"orient", "9"}, "Orient", "9", MODE_POINTS, 9},
        {{"orient", "20"}, "Orient", "20", MODE_POINTS, 20},
        {{"hotkey", "28"}, "SideKey", "28", MODE_POINTS, 28},
        {{"sidekey-reload"}, "SideKey", "0", MODE_ONCE, 0},
        {{"penset-reload"}, "PENSET", "0", MODE_ONCE, 0},
        {{"driverset-reload"}, "DriversSet", "save", MODE_ONCE, 0},
        {{"values"}, "DriversSet", "data", MODE_VALUES, 0},
        {{"auto", "3"}, "DriversSet", "auto3", MODE_ONCE, 0},
        {{"speed", "12"}, "SetSpeed", "12", MODE_ONCE, 0},
        {{"raw", "Foo", "Auto2"}, "Foo", "Auto2", MODE_RAW, 0},
    };
    for (const Case& c : cases) {
        SettingsCommand command;
        std::string error;
        ASSERT_TRUE(Parse(c.args, command, error)) << c.args[0] << ": " << error;
        EXPECT_EQ(c.topic, command.topic) << c.args[0];
        EXPECT_EQ(c.item, command.item) << c.args[0];
        EXPECT_EQ(c.mode, command.mode) << c.args[0];
        EXPECT_EQ(c.points, command.points) << c.args[0];
        // Without --count the count stays at -1.
        EXPECT_EQ(-1, command.count) << c.args[0];
    }
}

TEST(SettingsCommandTest, OptionsComeBeforeTheCommand)
{
    SettingsCommand command;
    std::string error;
    // An explicit --count 0 is kept as 0, unlike the default -1.
    ASSERT_TRUE(Parse({"--workdir", "/w", "--port", "5000", "--count", "0", "values"}, command, error)) << error;
    EXPECT_EQ("/w", command.workDir);
    EXPECT_EQ(5000, command.port);
    EXPECT_EQ(0, command.count);
    // --help is accepted on its own, without any command.
    ASSERT_TRUE(Parse({"--help"}, command, error));
    EXPECT_TRUE(command.help);
}

// Every refusal must come with a non-empty error text. The accepted values bound the ranges:
// orient takes 9 and 20 but not 5, hotkey takes 28 but not 0 or 31, auto takes 3 but not 4, and
// ports from 0 up to 65536 are refused only at the ends tried here. Extra or missing arguments,
// unknown commands and unknown options are refused as well.
TEST(SettingsCommandTest, RefusesWhatTheDriverCouldNotRun)
{
    const std::vector<std::vector<const char*>> refused = {
        {},
        {"orient", "5"}, // no calibration grid of 5
        {"orient", "9x"},
        {"hotkey", "0"},  // that is the side-key reload
        {"hotkey", "31"}, // more points than a run holds
        {"auto", "4"},
        {"speed", "-1"},
        {"values", "1"},
        {"raw", "Orient"},
        {"calibrate"},
        {"--port", "0", "values"},
        {"--port", "65536", "values"},
        {"--count", "-1", "values"},
        {"--verbose", "values"},
    };
    for (const std::vector<const char*>& args : refused) {
        SettingsCommand command;
        std::string error;
        EXPECT_FALSE(Parse(args, command, error)) << (args.empty() ? "(nothing)" : args[0]);
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
