/*
 * Builds a fake USB bus in a umockdev testbed and plays a board on it from the board's side of its
 * device node. Free functions produce umockdev's text description of devices: a USB device record,
 * then for a board either two interfaces, each with a HID device and a hidraw node, or one
 * interface with a tty node. CMockBoard owns the testbed. Its constructor adds the root and the
 * hub, and Plug and Unplug add and remove the board, counting plugs so each plug gets new node
 * names and HID serials. While the board is plugged, Send, Offer and WaitConnectCommand work on
 * the served node's descriptor, and EventsRead inspects another process's uevent sockets.
 */
#include "tools/mock/MockBoard.h"

#include "tools/sim/SimIo.h"

#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <linux/sockios.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

const char* const MOCK_INPUT_ONLY_DESCRIPTOR = "0600ff0901a10185017508953f150026ff0009018102c0";
const char* const MOCK_IN_OUT_DESCRIPTOR = "0600ff0901a10185017508953f150026ff0009018102850209019102c0";

namespace {

const char* const ROOT = "/devices/pci0000:00/0000:00:14.0/usb1";
const char* const HUB = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
const char* const BOARD = "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3";

bool AddTree(UMockdevTestbed* testbed, const std::string& tree, std::string& error)
{
    GError* gerror = nullptr;
    if (umockdev_testbed_add_from_string(testbed, tree.c_str(), &gerror))
        return true;
    // A failed call may leave gerror null, so the fallback text keeps the error non-empty either
    // way; the GError is freed only after its message has been copied.
    error = gerror ? gerror->message : "umockdev refused the device";
    if (gerror)
        g_error_free(gerror);
    return false;
}

// The options of a sanitizer without log_path (and, for AddressSanitizer,
// allowing its runtime to come after the preload).
void StripLogPath(const char* name)
{
    // Only AddressSanitizer's options start from a fixed entry; the others start empty, and each
    // kept option is joined with ':' only after the first. Example:
    // ASAN_OPTIONS="halt_on_error=1:log_path=/tmp/x" becomes
    // "verify_asan_link_order=0:halt_on_error=1".
    std::string kept = std::string(name) == "ASAN_OPTIONS" ? "verify_asan_link_order=0" : "";
    if (const char* old = getenv(name)) {
        std::string all = old;
        // Splits on ':'. The <= bound also lets the piece after a trailing separator be read, and
        // empty pieces (from "::" or a trailing ':') are dropped.
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find(':', start);
            std::string option = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!option.empty() && option.compare(0, 9, "log_path=") != 0)
                kept += (kept.empty() ? "" : ":") + option;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    if (!kept.empty())
        setenv(name, kept.c_str(), 1);
}

// The name of a board's HID device: bus, vendor, product, serial.
std::string HidName(const MockBoardModel& model, int serial)
{
    char name[40];
    // The serial is printed as four uppercase hex digits: serial 3 gives "0003:1477:1223.0003" for
    // the default model, and serial 10 ends in ".000A".
    snprintf(name, sizeof name, "0003:%s:%s.%04X", model.vid.c_str(), model.pid.c_str(), serial);
    return name;
}

} // namespace

std::string MockDescriptorText(const SimBytes& descriptor)
{
    std::string text;
    char two[3];
    // Each byte becomes two lowercase hex digits with no separator, so the bytes 0x06, 0xff become
    // "06ff", and an empty descriptor gives an empty string.
    for (std::uint8_t b : descriptor) {
        snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

bool RunUnderMockPreload(char** argv)
{
    // The marker is set just before the exec, so the re-executed program sees it and returns here
    // instead of exec'ing again in a loop.
    if (getenv("SKRIB_UMOCKDEV_CHILD"))
        return true;
    std::string preload = "libumockdev-preload.so.0";
    // An existing preload list is kept in front rather than replaced.
    if (const char* old = getenv("LD_PRELOAD"))
        preload = std::string(old) + ":" + preload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"})
        StripLogPath(name);
    setenv("SKRIB_UMOCKDEV_CHILD", "1", 1);
    // Re-runs the same binary with the same arguments and the changed environment; execv returns
    // only on failure, which is reported and gives false.
    execv("/proc/self/exe", argv);
    perror("execv");
    return false;
}

std::string MockUsbDevice(const std::string& path, const char* vid, const char* pid)
{
    // Each record ends in a blank line, which separates devices in the text given to umockdev.
    return "P: " + path + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vid + "\nA: idProduct=" + pid +
           "\n\n";
}

std::string MockBoardTree(const std::string& path, const std::string& raw0, const std::string& raw1, int hidSerial,
                          const char* vid, const char* pid)
{
    MockBoardModel model;
    model.vid = vid;
    model.pid = pid;
    return MockBoardTree(path, raw0, raw1, hidSerial, model);
}

std::string MockBoardTree(const std::string& path, const std::string& raw0, const std::string& raw1, int hidSerial,
                          const MockBoardModel& model)
{
    const char* vid = model.vid.c_str();
    const char* pid = model.pid.c_str();
    // The kernel numbers a USB device anew each time it is plugged in.
    std::string tree = MockUsbDevice(path, vid, pid);
    // Inserted before the last of the two closing newlines, so the devnum attribute joins this
    // device's record instead of starting a new one.
    tree.insert(tree.size() - 1, "A: devnum=" + std::to_string(hidSerial) + "\n");
    // The last path component names the device; for the board path it is "1-1.3", which gives
    // interface paths ending in "1-1.3:1.0" and "1-1.3:1.1".
    const std::string name = path.substr(path.rfind('/') + 1);
    if (model.serialBridge) {
        // raw0 names the tty node.
        const std::string intf = path + "/" + name + ":1.0";
        tree += "P: " + intf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\n";
        // The tty node sits under the single interface; raw1 and the descriptors play no part for
        // a bridge.
        tree += "P: " + intf + "/" + raw0 + "/tty/" + raw0 + "\nN: " + raw0 + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" +
                raw0 + "\n\n";
        return tree;
    }
    const std::string raws[2] = {raw0, raw1};
    for (int i = 0; i < 2; ++i) {
        std::string intf = path + "/" + name + ":1." + std::to_string(i);
        // Interface i's HID device takes serial hidSerial + i, so a plug with hidSerial 3 gets HID
        // serials 3 and 4; Unplug rebuilds these names from its plug count.
        std::string hid = intf + "/" + HidName(model, hidSerial + i);
        tree += "P: " + intf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=0" +
                std::to_string(i) + "\n\n";
        // HID_ID pads the four-digit vid and pid to eight digits with leading zeros.
        tree += "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000" + vid + ":0000" + pid +
                "\nH: report_descriptor=" + model.descriptors[i] + "\n\n";
        tree += "P: " + hid + "/hidraw/" + raws[i] + "\nN: " + raws[i] + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" +
                raws[i] + "\n\n";
    }
    return tree;
}

CMockBoard::CMockBoard(const MockBoardModel& model) : m_model(model)
{
    m_testbed = umockdev_testbed_new();
    std::string error;
    // Both checks must pass: umockdev must be active in this process, and RunUnderMockPreload's
    // marker must be set. Any failure leaves m_testbed null, which Ready reports and Plug refuses.
    if (!umockdev_in_mock_environment() || !getenv("SKRIB_UMOCKDEV_CHILD")) {
        fprintf(stderr, "mock bus: the program does not run under the mock's preload\n");
        g_object_unref(m_testbed);
        m_testbed = nullptr;
    } else if (!AddTree(m_testbed, MockUsbDevice(ROOT, "1d6b", "0002") + MockUsbDevice(HUB, "1314", "1055"), error)) {
        fprintf(stderr, "mock bus: %s\n", error.c_str());
        g_object_unref(m_testbed);
        m_testbed = nullptr;
    }
}

CMockBoard::~CMockBoard()
{
    if (m_testbed)
        g_object_unref(m_testbed);
}

const char* CMockBoard::BoardPath()
{
    return BOARD;
}

bool CMockBoard::Plug(std::string& error)
{
    if (!m_testbed || m_plugged) {
        error = m_testbed ? "the board is plugged in already" : "not under the mock's preload";
        return false;
    }
    // Links left behind by an earlier unplug must be gone before the board is added again.
    DropDanglingLinks();
    // Node names come from the plug count: plug 0 uses hidraw0 and hidraw1, and plug 1 uses
    // hidraw2 and hidraw3 (ttyUSB0, then ttyUSB2 for a bridge). The USB device number, 2 * plugs +
    // 1, also changes on each plug.
    m_raw0 = (m_model.serialBridge ? "ttyUSB" : "hidraw") + std::to_string(2 * m_plugs);
    m_raw1 = "hidraw" + std::to_string(2 * m_plugs + 1);
    if (!AddTree(m_testbed, MockBoardTree(BOARD, m_raw0, m_raw1, 2 * m_plugs + 1, m_model), error))
        return false;
    // The served node is raw0 for a bridge or for interface 0, and raw1 otherwise. m_plugs is
    // counted only after the tree was added, so a failed plug reuses the same names next time.
    m_servedNode = "/dev/" + (m_model.serialBridge || m_model.servedInterface == 0 ? m_raw0 : m_raw1);
    m_plugged = true;
    ++m_plugs;
    return true;
}

void CMockBoard::Unplug()
{
    if (!m_plugged)
        return;
    const std::string board = BOARD;
    // A bridge has only its tty child to remove before the board itself.
    if (m_model.serialBridge) {
        const std::string tty = "/sys" + board + "/1-1.3:1.0/" + m_raw0 + "/tty/" + m_raw0;
        umockdev_testbed_uevent(m_testbed, tty.c_str(), "remove");
        umockdev_testbed_remove_device(m_testbed, tty.c_str());
        umockdev_testbed_uevent(m_testbed, ("/sys" + board).c_str(), "remove");
        umockdev_testbed_remove_device(m_testbed, ("/sys" + board).c_str());
        m_plugged = false;
        return;
    }
    // Interface 1's HID device has serial 2 * plugs, interface 0's the one before.
    const std::string children[2] = {
        "/1-1.3:1.1/" + HidName(m_model, 2 * m_plugs) + "/hidraw/" + m_raw1,
        "/1-1.3:1.0/" + HidName(m_model, 2 * m_plugs - 1) + "/hidraw/" + m_raw0,
    };
    // Interface 1's child goes before interface 0's. After the first plug m_plugs is 1, so the
    // names use serials 2 and 1, the ones Plug gave from hidSerial 1.
    for (const std::string& child : children) {
        const std::string path = "/sys" + board + child;
        // Each remove uevent is sent while the device still exists, and only then is the device
        // dropped from the testbed.
        umockdev_testbed_uevent(m_testbed, path.c_str(), "remove");
        umockdev_testbed_remove_device(m_testbed, path.c_str());
    }
    // The board goes last, after all its children.
    umockdev_testbed_uevent(m_testbed, ("/sys" + board).c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, ("/sys" + board).c_str());
    m_plugged = false;
}

// The mock leaves the bus and class links of removed devices behind, and
// adding a device whose link exists aborts: drop the dangling ones, as the
// kernel does when a device goes.
void CMockBoard::DropDanglingLinks()
{
    gchar* sys = umockdev_testbed_get_sys_dir(m_testbed);
    // find's -xtype l matches symbolic links whose target no longer exists. Errors are silenced,
    // and a non-zero status only prints a warning, so Plug goes on.
    std::string cmd = std::string("find '") + sys + "/bus' '" + sys + "/class' -xtype l -delete 2>/dev/null";
    g_free(sys);
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "mock bus: stale links not dropped\n");
}

int CMockBoard::NodeFd() const
{
    // -1 while unplugged; callers treat a negative descriptor as no board.
    return m_plugged ? umockdev_testbed_get_dev_fd(m_testbed, m_servedNode.c_str()) : -1;
}

bool CMockBoard::Send(const SimBytes& bytes)
{
    const int fd = NodeFd();
    // Fails at once when unplugged; otherwise the writing is left to CFdSink.
    return fd >= 0 && CFdSink(fd).Write(bytes);
}

bool CMockBoard::Offer(const SimBytes& report)
{
    const int fd = NodeFd();
    pollfd room = {fd, POLLOUT, 0};
    // A zero timeout makes the check immediate, so when the node has no room the report is dropped
    // instead of blocking.
    if (fd < 0 || poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT))
        return false;
    // A partial write counts as failure.
    return write(fd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
}

bool CMockBoard::WaitConnectCommand(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const std::unique_ptr<CReportEncoder> family = CReportEncoder::Create(m_model.family);
    // An unknown family gives no encoder, and so no wait at all.
    if (!family)
        return false;
    const CReportEncoder& encoder = *family;
    COutputReportReader reader(encoder);
    bool seen = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls in 100 ms slices so the deadline is checked at least that often. While the board is
    // unplugged, NodeFd is -1, which poll ignores, so the loop just waits out the slice; a
    // timeoutMs of 1000 gives about ten slices with no data.
    while (!seen && Clock::now() < deadline) {
        pollfd p = {NodeFd(), POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        std::uint8_t buf[256];
        ssize_t n = read(p.fd, buf, sizeof buf);
        // Bytes go to the reader, which calls back for each report it completes. seen stays true
        // once any report was the connect command, and that ends the loop.
        if (n > 0)
            reader.Feed(buf, static_cast<size_t>(n),
                        [&](const SimBytes& r) { seen = seen || encoder.IsConnectCommand(r); });
    }
    return seen;
}

bool CMockBoard::EventsRead(int reader) const
{
    // Without a testbed there is no event to wait for, so the answer is true.
    if (!m_testbed)
        return true;
    // The mock delivers uevents to an AF_UNIX socket per monitor, bound to
    // "event<fd>" in its folder, fd being the monitor's descriptor in its
    // own process.
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    const std::string folder = root;
    g_free(root);
    // Through system calls: glibc 2.36's <sys/pidfd.h> does not declare its
    // functions for C++.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, reader, 0));
    // No pidfd (the process is gone or may not be inspected) counts as not read.
    if (process < 0)
        return false;
    bool read = true;
    DIR* dir = opendir(folder.c_str());
    // If the folder cannot be opened, no socket is checked and the result stays true.
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        int target = -1;
        // Only entries named event<number> are taken; the number is a descriptor in the monitor's
        // process.
        if (sscanf(entry->d_name, "event%d", &target) != 1)
            continue;
        const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, process, target, 0));
        if (fd < 0)
            continue; // a monitor of another process
        sockaddr_un bound = {};
        socklen_t length = sizeof bound;
        int unread = 0;
        // The copied descriptor must be a socket bound to this very entry, because the reader's
        // descriptor with that number may be something else. Only then does a non-zero count of
        // queued bytes mean unread events.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
            folder + "/" + entry->d_name == bound.sun_path && ioctl(fd, SIOCINQ, &unread) == 0 && unread > 0)
            read = false;
        // Only the copy is closed; the reader's own descriptor stays open.
        close(fd);
    }
    if (dir)
        closedir(dir);
    close(process);
    return read;
}
