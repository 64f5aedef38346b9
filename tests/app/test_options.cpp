/*
 * Checks ParseOptions against command lines: the defaults a fresh CSkribOptions carries, the value
 * each option sets, and the command lines it refuses. Each parse fills its own CSkribOptions and
 * answers with a bool, leaving the reason for a refusal in the error string.
 */
#include "app/SkribOptions.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Options, DefaultsAndOverrides)
{
    CSkribOptions defaults;
    EXPECT_EQ(SKRIB_STATE_DIR, defaults.workDir);
    EXPECT_FALSE(defaults.verbose);
    EXPECT_EQ("/tmp", defaults.lockDir);

    // One command line sets every valued option at once; the count passed to ParseOptions comes
    // from the array's size, 26 entries including the program name.
    const char* argv[] = {"SkribZIW",    "--workdir",  "/w",           "--lockdir",       "/l",
                          "--board-app", "/a.app",     "--board-app2", "/b.app",          "--orient-app",
                          "/o.app",      "--headless", "--device",     "/dev/hidraw3",    "--driver-type",
                          "21",          "--inject",   "uinput",       "--uinput-device", "pointer",
                          "--screen",    "1440x900",   "--soft-port",  "19999",           "--soft-peer-port",
                          "20000"};
    CSkribOptions options;
    std::string error;
    ASSERT_TRUE(ParseOptions(sizeof argv / sizeof argv[0], argv, options, error)) << error;
    EXPECT_EQ("/w", options.workDir);
    EXPECT_EQ("/l", options.lockDir);
    EXPECT_EQ("/a.app", options.boardApp);
    EXPECT_EQ("/b.app", options.boardApp1);
    EXPECT_EQ("/o.app", options.orientApp);
    EXPECT_TRUE(options.headless);
    EXPECT_EQ("/dev/hidraw3", options.device);
    EXPECT_EQ(21, options.driverType);
    EXPECT_EQ("uinput", options.inject);
    EXPECT_EQ("pointer", options.uinputDevice);
    EXPECT_EQ("touch", defaults.uinputDevice);
    // No size given: the session's screen decides.
    EXPECT_EQ(0, defaults.screenWidth);
    EXPECT_EQ(0, defaults.screenHeight);
    EXPECT_EQ(1440, options.screenWidth);
    EXPECT_EQ(900, options.screenHeight);
    EXPECT_EQ(19999, options.softPort);
    EXPECT_EQ(20000, options.softPeerPort);
    EXPECT_EQ(9999, defaults.softPort);
    EXPECT_EQ(10000, defaults.softPeerPort);
    // --match-hid is absent from the long command line, so it stays false; it is parsed on its own
    // below because combining it with --device is refused (last bad case).
    EXPECT_FALSE(options.matchHid);

    const char* byHid[] = {"SkribZIW", "--match-hid"};
    CSkribOptions hidOptions;
    ASSERT_TRUE(ParseOptions(2, byHid, hidOptions, error)) << error;
    EXPECT_TRUE(hidOptions.matchHid);
}

TEST(Options, RejectsUnknownOptionsAndMissingValues)
{
    // Each line is refused for one reason: an unknown option, a missing or empty value, a bare
    // word, driver types 20 and 24 or one with trailing characters, a value outside the accepted
    // names, a screen size without height or with zero width, and ports 0 and 65536.
    const std::vector<std::vector<const char*>> bad = {
        {"SkribZIW", "--bogus"},
        {"SkribZIW", "--workdir"},
        {"SkribZIW", "--workdir", ""},
        {"SkribZIW", "/some/path"},
        {"SkribZIW", "--driver-type", "20"},
        {"SkribZIW", "--driver-type", "24"},
        {"SkribZIW", "--driver-type", "16x"},
        {"SkribZIW", "--inject", "wayland"},
        {"SkribZIW", "--uinput-device", "mouse"},
        {"SkribZIW", "--screen", "1920"},
        {"SkribZIW", "--screen", "0x1080"},
        {"SkribZIW", "--soft-port", "0"},
        {"SkribZIW", "--soft-peer-port", "65536"},
        {"SkribZIW", "--soft-port"},
        {"SkribZIW", "--match-hid", "--device", "/dev/hidraw0"},
    };
    for (const auto& argv : bad) {
        CSkribOptions options;
        std::string error;
        // argv.back() names the failing case in the message; every refusal must also leave a
        // non-empty reason.
        EXPECT_FALSE(ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error)) << argv.back();
        EXPECT_FALSE(error.empty());
    }
}
