// skrib-settings status: the report and exit status of each situation a
// user meets, and what it finds in a settings folder, /proc and a sysfs tree.
#include "companions/common/CompanionTypes.h"
#include "companions/settings-client/Status.h"
#include "config/ConfigXML.h"
#include "config/DriverStatus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds a board node with the vendor fixed at 0x1477, marked as existing. Only product 0x1223
// needs a hub; that is why the node of another product is given hub ids of -1.
tagBoardNode Node(const std::string& node, int product, bool canOpen, int hubVendor, int hubProduct)
{
    tagBoardNode b;
    b.node = node;
    b.vendor = 0x1477;
    b.product = product;
    b.exists = true;
    b.canOpen = canOpen;
    b.needsHub = product == 0x1223;
    b.hubVendor = hubVendor;
    b.hubProduct = hubProduct;
    return b;
}

TEST(SettingsStatus, EachSituationHasItsReportAndExitStatus)
{
    tagStatusFacts base;
    base.settingsPath = "/w/Config/config.xml";
    base.settingsExists = base.settingsWritable = true;
    // The "running" facts have a live process id that belongs to the driver. The driver entries
    // are those written to its status file; "board" is "none" until a case sets it.
    tagStatusFacts running = base;
    running.pid = 4242;
    running.pidAlive = running.pidIsDriver = true;
    running.driver = {{"pid", "4242"},
                      {"injection", "uinput (a Wayland session (WAYLAND_DISPLAY=wayland-0): ...)"},
                      {"screen", "1920x1080 (output HDMI-1)"},
                      {"board", "none"}};
    // An openable 0x1223 node below hub 1314:1055, which the report calls usable.
    const tagBoardNode usable = Node("/dev/hidraw3", 0x1223, true, 0x1314, 0x1055);

    struct Case
    {
        const char* name;
        tagStatusFacts facts;
        int exit;
        std::vector<std::string> says;
    };
    std::vector<Case> cases;
    // With no process id at all, the report says so and lists no board nodes.
    cases.push_back({"no driver", base, EXIT_NO_DRIVER, {"driver: not running (no process id", "board nodes: none"}});
    {
        tagStatusFacts f = base;
        f.pid = 999;
        // Process id 999 is not alive here, so it is reported as stale.
        cases.push_back({"stale process id", f, EXIT_NO_DRIVER, {"999", "is stale (no such process)"}});
        // The same process id, now alive but not the driver's, is stale for another reason. Both
        // cases exit with EXIT_NO_DRIVER.
        f.pidAlive = true;
        cases.push_back({"process id of another program", f, EXIT_NO_DRIVER, {"stale (it is another program)"}});
    }
    {
        tagStatusFacts f = running;
        f.driver["board"] = "SkribWorkZIW, driver type 16, 1477:1223";
        f.driver["device"] = "/sys/devices/pci0000:00/usb1/1-1/1-1.3";
        f.driver["location"] = "0x1130000";
        f.boards = {usable};
        // Only a board entry from the driver gives EXIT_DONE. The node line combines product, hub
        // and verdict, and the settings path is marked writable.
        cases.push_back({"driver with board",
                         f,
                         EXIT_DONE,
                         {"driver: running, process 4242", "injection: uinput (a Wayland session", "output HDMI-1",
                          "board: SkribWorkZIW, driver type 16, 1477:1223", "location id: 0x1130000",
                          "/dev/hidraw3 1477:1223, below hub 1314:1055: usable", "(writable)"}});
    }
    {
        tagStatusFacts f = running;
        f.boards = {Node("/dev/hidraw3", 0x1223, false, 0x1314, 0x1055)};
        // While the driver's board entry is "none", every node case here exits with EXIT_NO_BOARD,
        // even the last one, whose node is reported usable.
        cases.push_back({"node without permission", f, EXIT_NO_BOARD, {"board: none", "no permission to open it"}});
        f.boards = {Node("/dev/hidraw5", 0x1223, true, 0x05e3, 0x0608)};
        cases.push_back({"below the wrong hub", f, EXIT_NO_BOARD, {"below hub 05e3:0608: below the wrong hub"}});
        f.boards = {};
        cases.push_back({"no node", f, EXIT_NO_BOARD, {"board nodes: none"}});
        f.boards = {Node("/dev/hidraw5", 0x1224, true, -1, -1)}; // a board of another row, no hub rule
        cases.push_back({"another board, usable", f, EXIT_NO_BOARD, {"1477:1224: usable"}});
    }
    {
        tagStatusFacts f = running;
        f.driver["board"] = "SkribWorkZIW, driver type 16, 1477:1223";
        f.settingsWritable = false;
        // With a board present, a settings file that cannot be written gives EXIT_STATUS_PROBLEM.
        cases.push_back({"settings not writable", f, EXIT_STATUS_PROBLEM, {"config.xml (not writable)"}});
        // This case still has settingsWritable false from the line above, yet the report names the
        // file as missing.
        f.settingsExists = false;
        cases.push_back({"settings missing", f, EXIT_STATUS_PROBLEM, {"config.xml (missing)"}});
    }
    for (const Case& c : cases) {
        std::string text;
        // FormatStatus fills the text and returns the exit status; each case checks fragments of
        // the text, not the whole report.
        EXPECT_EQ(c.exit, FormatStatus(c.facts, text)) << c.name << "\n" << text;
        for (const std::string& part : c.says)
            EXPECT_NE(std::string::npos, text.find(part)) << c.name << ": \"" << part << "\" in\n" << text;
    }
}

// Creates every parent of `path` and then `path` itself, like mkdir -p. The search starts at index
// 1 so that a leading '/' never gives an empty prefix. Errors, including directories that already
// exist, are ignored.
void MakeDirs(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// A settings folder whose process id is this test's (alive, but not the
// driver), the driver's status file, and a sysfs tree with the shipped board
// below a hub that is not its own.
TEST(SettingsStatus, GathersFromTheFoldersAndTheSystem)
{
    CWorkingFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    ASSERT_TRUE(EditSettings(CONFIG_FILE, [](CConfigXML& c) {
        // The test's own process id goes where the driver's would be, so GatherStatus finds a live
        // process that is not the driver.
        return c.writeInt("Global", "Pid", "BoardSer", static_cast<int>(getpid()));
    }));
    SetDriverStatus("board", "none", folder.Path());
    SetDriverStatus("screen", "1440x900 (the whole screen)", folder.Path());

    // Under `root`, the hub directory holds the hub's ids and its child 1-1.3 holds the board's
    // ids, with the HID interface below that. The hub ids (05e3:0608) differ from the ones
    // accepted for the board in the first test.
    const std::string root = folder.Path() + "/root";
    const std::string hub = root + "/sys/devices/pci0000:00/usb1/1-1";
    const std::string usb = hub + "/1-1.3";
    const std::string hid = usb + "/1-1.3:1.0/0003:1477:1223.0001";
    MakeDirs(hid + "/hidraw/hidraw3");
    MakeDirs(root + "/sys/class/hidraw");
    MakeDirs(root + "/dev");
    WriteFile(hub + "/idVendor", "05e3\n");
    WriteFile(hub + "/idProduct", "0608\n");
    WriteFile(usb + "/idVendor", "1477\n");
    WriteFile(usb + "/idProduct", "1223\n");
    WriteFile(hid + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:00001477:00001223\n");
    // "../.." from hidraw/hidraw3 resolves to the HID directory, so the node's device link leads
    // back up through the board to the hub.
    ASSERT_EQ(0, symlink("../..", (hid + "/hidraw/hidraw3/device").c_str()));
    ASSERT_EQ(0, symlink((hid + "/hidraw/hidraw3").c_str(), (root + "/sys/class/hidraw/hidraw3").c_str()));
    // An empty file at the node path makes the node exist without being a device.
    WriteFile(root + "/dev/hidraw3", "");

    tagStatusRoots roots;
    roots.sys = root + "/sys";
    roots.dev = root + "/dev";
    std::vector<std::string> asked;
    // Records each node GatherStatus asks about and answers that it cannot be opened. This shows
    // the check goes through roots.canOpen, once, for the node under roots.dev.
    roots.canOpen = [&](const std::string& node) {
        asked.push_back(node);
        return false;
    };
    const tagStatusFacts facts = GatherStatus(folder.Path(), roots);
    EXPECT_TRUE(facts.settingsExists);
    EXPECT_TRUE(facts.settingsWritable);
    EXPECT_EQ(static_cast<int>(getpid()), facts.pid);
    EXPECT_TRUE(facts.pidAlive);
    EXPECT_FALSE(facts.pidIsDriver);
    EXPECT_EQ("1440x900 (the whole screen)", facts.driver.at("screen"));
    ASSERT_EQ(1u, facts.boards.size());
    const tagBoardNode& b = facts.boards[0];
    EXPECT_EQ(root + "/dev/hidraw3", b.node);
    EXPECT_EQ(0x1223, b.product);
    EXPECT_TRUE(b.exists);
    EXPECT_FALSE(b.canOpen);
    EXPECT_EQ(std::vector<std::string>{root + "/dev/hidraw3"}, asked);
    // The hub ids come from the directory above the board's USB device.
    EXPECT_EQ(0x05e3, b.hubVendor);
    EXPECT_EQ(0x0608, b.hubProduct);

    ClearDriverStatus(folder.Path());
    // Once the status file is cleared, no driver entries remain.
    EXPECT_TRUE(GatherStatus(folder.Path(), roots).driver.empty());
}

} // namespace
