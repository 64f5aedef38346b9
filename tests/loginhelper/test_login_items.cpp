#include "loginhelper/LoginItems.h"
#include "tests/tools/ToolProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <fstream>

namespace {

const std::string DRIVER = "/usr/bin/SkribZIW";

void WriteEntry(const std::string& path, const std::string& exec)
{
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=x\nExec=" << exec << "\n";
}

int CountDesktopFiles(const std::string& dir)
{
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            count += std::string(e->d_name).find(".desktop") != std::string::npos;
        closedir(d);
    }
    return count;
}

LoginHelperOptions Options(const std::string& dir, const std::string& elevate = "pkexec")
{
    LoginHelperOptions options;
    options.autostartDir = dir;
    options.driverPath = DRIVER;
    options.elevate = elevate;
    options.self = "/usr/bin/LoginHelper";
    return options;
}

// The pass with a system double: whether the folder may be written, what the
// elevation command answers (and the command line it was given), the lines said.
struct FakeSystem
{
    bool mayWrite = true;
    int elevatedStatus = 0;
    std::vector<std::string> elevatedArgv;
    std::string said;

    LoginHelperSystem System()
    {
        LoginHelperSystem s;
        s.mayWrite = [this](const std::string&) { return mayWrite; };
        s.run = [this](const std::vector<std::string>& argv) {
            elevatedArgv = argv;
            return elevatedStatus;
        };
        s.say = [this](const std::string& line) { said += line + "\n"; };
        return s;
    }
};

} // namespace

TEST(LoginItems, PathWithinComparesWholeComponents)
{
    struct Case
    {
        const char* path;
        bool within;
    } const CASES[] = {
        {"/usr/bin/SkribZIW", true},
        {"/usr/bin//SkribZIW/", true},
        {"/usr/bin/SkribZIW/inside/the/bundle", true}, // a path inside the driver's "bundle"
        {"/usr/bin/SkribZIW.old", false},              // a plain prefix, not the driver
        {"/usr/bin/SkribZIW.app.old", false},
        {"/usr/bin/Skrib", false},
        {"/usr/local/bin/SkribZIW", false},
        {"SkribZIW", true}, // found on PATH by the session
        {"SkribZIW.old", false},
        {"", false},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(c.within, PathWithin(c.path, DRIVER)) << c.path;
}

TEST(LoginItems, EntryProgramIsTheFirstWordOfExec)
{
    struct Case
    {
        const char* text;
        const char* program;
    } const CASES[] = {
        {"[Desktop Entry]\nExec=/usr/bin/SkribZIW --verbose\n", "/usr/bin/SkribZIW"},
        {"[Desktop Entry]\nExec = \"/opt/Lorvan ZIW/SkribZIW\" -x\n", "/opt/Lorvan ZIW/SkribZIW"},
        {"[Desktop Entry]\r\nName=a\r\nExec=/a/b\r\n", "/a/b"},
        {"[Desktop Entry]\nTryExec=/usr/bin/SkribZIW\nExec[de]=/x\n", ""}, // other keys
        {"[Desktop Action go]\nExec=/usr/bin/SkribZIW\n", ""},             // another group
        {"not an entry at all", ""},
        {"", ""},
    };
    for (const Case& c : CASES)
        EXPECT_EQ(c.program, EntryProgram(c.text)) << c.text;
}

TEST(LoginItems, NoEntriesGetsOneAddedAndASecondPassAddsNothing)
{
    CTempDir dir;
    FakeSystem fake;
    const LoginHelperOptions options = Options(dir.Path());
    EXPECT_EQ(LOGIN_EXIT_OK, RegisterLoginItem(options, fake.System()));
    ASSERT_EQ(1, CountDesktopFiles(dir.Path()));
    const std::string entry = ReadWholeFile(dir.File(LOGIN_ITEM_FILE));
    EXPECT_EQ(DRIVER, EntryProgram(entry));
    EXPECT_NE(std::string::npos, entry.find("Type=Application\n"));

    EXPECT_EQ(LOGIN_EXIT_OK, RegisterLoginItem(options, fake.System()));
    EXPECT_EQ(1, CountDesktopFiles(dir.Path()));
    EXPECT_NE(std::string::npos, fake.said.find("already starts"));
}

TEST(LoginItems, WhatCountsAsTheDriverAlreadyRegistered)
{
    struct Case
    {
        const char* exec;
        bool present;
    } const CASES[] = {
        {"/usr/bin/SkribZIW", true},                     // the driver, under another file name
        {"/usr/bin/SkribZIW/Contents/SkribZIW", true},   // inside the driver's path
        {"/usr/bin/SkribZIW.app.old --headless", false}, // only a prefix: the driver is added
        {"/usr/bin/other", false},
    };
    for (const Case& c : CASES) {
        CTempDir dir;
        WriteEntry(dir.File("vendor.desktop"), c.exec);
        WriteEntry(dir.File("broken.desktop"), "");                // no program: skipped
        std::ofstream(dir.File("notes.txt")) << "Exec=" << DRIVER; // no desktop entry
        FakeSystem fake;
        EXPECT_EQ(LOGIN_EXIT_OK, RegisterLoginItem(Options(dir.Path()), fake.System())) << c.exec;
        EXPECT_EQ(c.present ? 2 : 3, CountDesktopFiles(dir.Path())) << c.exec;
        EXPECT_EQ(c.present ? dir.File("vendor.desktop") : dir.File(LOGIN_ITEM_FILE), FindLoginItem(dir.Path(), DRIVER))
            << c.exec;
    }
}

TEST(LoginItems, AFolderThatNeedsApprovalGoesThroughTheElevation)
{
    struct Case
    {
        int status;
        int exit;
        const char* says;
    } const CASES[] = {
        {0, LOGIN_EXIT_OK, ""},
        {126, LOGIN_EXIT_REFUSED, "approval was refused"}, // dismissed
        {127, LOGIN_EXIT_REFUSED, "approval was refused"}, // not authorised
        {-1, LOGIN_EXIT_REFUSED, "did not start"},
        {LOGIN_EXIT_WRITE, LOGIN_EXIT_WRITE, "failed (status 2)"},
    };
    for (const Case& c : CASES) {
        CTempDir dir;
        FakeSystem fake;
        fake.mayWrite = false;
        fake.elevatedStatus = c.status;
        EXPECT_EQ(c.exit, RegisterLoginItem(Options(dir.Path()), fake.System())) << c.status;
        const std::vector<std::string> argv = {
            "pkexec", "/usr/bin/LoginHelper", "--autostart-dir", dir.Path(), "--driver", DRIVER, "--no-elevate"};
        EXPECT_EQ(argv, fake.elevatedArgv);
        EXPECT_NE(std::string::npos, fake.said.find(c.says)) << fake.said;
        EXPECT_EQ(0, CountDesktopFiles(dir.Path())); // this process wrote nothing
    }
    // Without an elevation command a folder this user may not write is an error.
    CTempDir dir;
    FakeSystem fake;
    fake.mayWrite = false;
    EXPECT_EQ(LOGIN_EXIT_REFUSED, RegisterLoginItem(Options(dir.Path(), ""), fake.System()));
    EXPECT_TRUE(fake.elevatedArgv.empty());
}

TEST(LoginItems, ProgramReportsAFailedWriteWithAStatus)
{
    CTempDir dir;
    std::ofstream(dir.File("file")) << "x";
    // A folder below a plain file can never be made, whoever runs the test.
    const std::string autostart = dir.File("file") + "/autostart";
    CToolProcess helper;
    ASSERT_TRUE(helper.Start({LOGIN_HELPER_EXE, "--autostart-dir", autostart, "--driver", DRIVER, "--elevate", "false"},
                             dir.File("out.txt")));
    int status = 0;
    ASSERT_TRUE(helper.WaitExit(10000, status));
    ASSERT_TRUE(WIFEXITED(status));
    const std::string out = ReadWholeFile(dir.File("out.txt"));
    // As root the folder counts as writable and the write fails; as another
    // user the elevation ("false") is refused. Either way: a status and a line.
    EXPECT_TRUE(WEXITSTATUS(status) == LOGIN_EXIT_WRITE || WEXITSTATUS(status) == LOGIN_EXIT_REFUSED) << out;
    EXPECT_NE(std::string::npos, out.find("the driver was not registered")) << out;

    // And a registration that works, through the program.
    CToolProcess ok;
    ASSERT_TRUE(ok.Start({LOGIN_HELPER_EXE, "--autostart-dir", dir.File("auto"), "--driver", DRIVER, "--no-elevate"},
                         dir.File("ok.txt")));
    ASSERT_TRUE(ok.WaitExit(10000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWholeFile(dir.File("ok.txt"));
    EXPECT_EQ(DRIVER, EntryProgram(ReadWholeFile(dir.File("auto/" LOGIN_ITEM_FILE))));
}
