/*
 * Finds a board's hidraw nodes through libudev and opens one for reading. Enumeration walks every
 * hidraw device and matches its "hid" parent's HID_ID against the vendor and product. For each
 * match it records the node, the USB interface number and the report descriptor. CHidrawPort opens
 * the node without blocking and grabs the board's kernel event nodes so they stop driving the
 * pointer. It waits for input in poll beside an eventfd that Stop signals. A receive mutex lets
 * Close wait until a running Receive has returned before the descriptors are closed.
 */
#include "device/linux/HidRaw.h"

#include "platform/linux/SkribLog.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

bool ParseHidId(const char* hidId, int& vid, int& pid)
{
    unsigned bus = 0, v = 0, p = 0;
    // The bus field must parse but is dropped; vendor and product are read as hex.
    if (!hidId || sscanf(hidId, "%x:%x:%x", &bus, &v, &p) != 3)
        return false;
    vid = static_cast<int>(v);
    pid = static_cast<int>(p);
    return true;
}

namespace {

std::vector<unsigned char> ReadDescriptor(const std::string& hidSysPath, const std::string& devNode)
{
    std::vector<unsigned char> bytes;
    // The sysfs file holds binary data: read it whole, not as a text attribute.
    int fd = open((hidSysPath + "/report_descriptor").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        unsigned char buf[HID_MAX_DESCRIPTOR_SIZE];
        // One read of up to HID_MAX_DESCRIPTOR_SIZE bytes is taken as the whole descriptor.
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        if (n > 0)
            return std::vector<unsigned char>(buf, buf + n);
    }
    fd = open(devNode.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return bytes;
    int size = 0;
    hidraw_report_descriptor desc;
    // The size is checked against the buffer in hidraw_report_descriptor before HIDIOCGRDESC fills
    // it.
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
        desc.size = static_cast<__u32>(size);
        if (ioctl(fd, HIDIOCGRDESC, &desc) == 0)
            bytes.assign(desc.value, desc.value + desc.size);
    }
    close(fd);
    return bytes;
}

// Fills `node` from a hidraw udev device; false when it has no hid parent.
bool Describe(udev_device* hidraw, HidrawNode& node, int* vid, int* pid)
{
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    const char* devNode = udev_device_get_devnode(hidraw);
    if (!hid || !devNode)
        return false;
    int v = 0, p = 0;
    if (!ParseHidId(udev_device_get_property_value(hid, "HID_ID"), v, p))
        return false;
    if (vid)
        *vid = v;
    if (pid)
        *pid = p;
    node.devNode = devNode;
    node.hidSysPath = udev_device_get_syspath(hid);
    // -1 stays for a node with no USB interface parent, such as a non-USB HID device.
    node.interfaceNumber = -1;
    if (udev_device* intf = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_interface")) {
        const char* number = udev_device_get_sysattr_value(intf, "bInterfaceNumber");
        if (number)
            node.interfaceNumber = static_cast<int>(strtol(number, nullptr, 16));
    }
    node.descriptor = ReadDescriptor(node.hidSysPath, node.devNode);
    return true;
}

bool Below(const std::string& path, const std::string& ancestor)
{
    // The '/' test keeps ".../1-1" from matching ".../1-10/...": the path must lie inside the
    // ancestor, not merely share its prefix.
    return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
           path[ancestor.size()] == '/';
}

// Calls `visit` for every device of `subsystem` that udev knows.
void ForEachDevice(const char* subsystem, const std::function<void(udev_device*)>& visit)
{
    udev* u = udev_new();
    if (!u)
        return;
    udev_enumerate* e = udev_enumerate_new(u);
    udev_enumerate_add_match_subsystem(e, subsystem);
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
    {
        // Each device is released right after `visit`, so `visit` must not keep the pointer.
        udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
        if (!dev)
            continue;
        visit(dev);
        udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
    udev_unref(u);
}

// Event nodes that the kernel made for any of the HID devices.
std::vector<std::string> EventNodesBelow(const std::vector<std::string>& hidSysPaths)
{
    std::vector<std::string> nodes;
    ForEachDevice("input", [&](udev_device* dev) {
        const char* devNode = udev_device_get_devnode(dev);
        if (!devNode || strncmp(devNode, "/dev/input/event", 16) != 0)
            return;
        for (const std::string& hid : hidSysPaths)
            if (Below(udev_device_get_syspath(dev), hid))
                nodes.push_back(devNode);
    });
    return nodes;
}

} // namespace

std::vector<HidrawNode> FindHidrawNodes(int vid, int pid, const std::string& usbSysPath)
{
    std::vector<HidrawNode> nodes;
    ForEachDevice("hidraw", [&](udev_device* dev) {
        // An empty usbSysPath matches hidraw nodes of any USB device.
        if (!usbSysPath.empty() && !Below(udev_device_get_syspath(dev), usbSysPath))
            return;
        HidrawNode node;
        int v = 0, p = 0;
        if (Describe(dev, node, &v, &p) && v == vid && p == pid)
            nodes.push_back(node);
    });
    // Interface order; nodes without a USB interface keep their sysfs order.
    std::stable_sort(nodes.begin(), nodes.end(), [](const HidrawNode& a, const HidrawNode& b) {
        // -1 sorts before every real interface number. Equal numbers are ordered by their hid
        // sysfs path.
        return a.interfaceNumber != b.interfaceNumber ? a.interfaceNumber < b.interfaceNumber
                                                      : a.hidSysPath < b.hidSysPath;
    });
    return nodes;
}

bool DescribeHidrawNode(const std::string& devNode, HidrawNode& node)
{
    bool found = false;
    ForEachDevice("hidraw", [&](udev_device* dev) {
        const char* name = udev_device_get_devnode(dev);
        // Only the first matching node is described; later matches are skipped once `found` is
        // set.
        if (!found && name && devNode == name)
            found = Describe(dev, node, nullptr, nullptr);
    });
    return found;
}

CHidrawPort::~CHidrawPort()
{
    Close();
    // The eventfd outlives each Open and Close pair and is closed only here.
    if (m_stopFd >= 0)
        close(m_stopFd);
}

bool CHidrawPort::Open(const std::string& devNode, const std::vector<std::string>& hidSysPaths)
{
    // This Close runs Stop, which sets m_bStopped and signals the eventfd. The flag reset and the
    // drain below undo that, so the first Receive of the new session does not end at once.
    Close();
    if (m_stopFd < 0)
        m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        SkribLog("open %s: no stop signal: %s", devNode.c_str(), strerror(errno));
        return false;
    }
    // Non-blocking: the consumer waits in poll, beside the stop signal, and
    // then reads until the node has nothing more.
    const int fd = open(devNode.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        SkribLog("open %s: %s%s", devNode.c_str(), strerror(err),
                 err == EACCES ? " (install the driver's udev rule, or run as a user with access)" : "");
        return false;
    }
    m_bGone = false;
    m_bStopped = false;
    uint64_t pending;
    // The eventfd is non-blocking, so the drain ends at EAGAIN once the counter is zero.
    while (read(m_stopFd, &pending, sizeof pending) > 0) {
    }
    // A pseudo-terminal stands in for a node in tests: a raw byte stream.
    m_bStream = isatty(fd);
    // Raw mode keeps the terminal layer from echoing or translating the test's bytes.
    if (m_bStream) {
        termios raw;
        if (tcgetattr(fd, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(fd, TCSANOW, &raw);
        }
    }
    for (const std::string& eventNode : EventNodesBelow(hidSysPaths)) {
        int event = open(eventNode.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (event >= 0 && ioctl(event, EVIOCGRAB, 1) == 0) {
            m_grabbed.push_back(event);
            continue;
        }
        // errno here is from the failed open or the failed EVIOCGRAB.
        SkribLog("cannot hold %s for the driver (%s): the board may also move the pointer through the kernel",
                 eventNode.c_str(), strerror(errno));
        if (event >= 0)
            close(event);
    }
    // The descriptor is published last, so IsOpen and Write see it only once the grabs are in
    // place.
    m_fd = fd;
    return true;
}

bool CHidrawPort::Lost()
{
    m_bGone = true; // EIO, ENODEV, end of file or a hang-up: the board is gone
    return false;
}

int CHidrawPort::Receive(int timeoutMs, size_t maxBytes, const BytesHandler& onBytes)
{
    // Held through the whole call so that Close cannot close `fd` under a running poll or read.
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    const int fd = m_fd.load();
    if (fd < 0 || m_bStopped)
        return -1;
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    // A node that is gone stays readable (a hang-up): wait for the stop only.
    const nfds_t count = m_bGone ? 1 : 2;
    int ready;
    do
        ready = poll(fds, count, timeoutMs);
    while (ready < 0 && errno == EINTR);
    // The stop is checked before the node's readiness, so a stop wins even when input is also
    // ready.
    if (fds[0].revents || m_bStopped)
        return -1;
    // A timeout, or a wait that covered only the stop signal, returns 0.
    if (ready <= 0 || count < 2)
        return 0;
    if (!(fds[1].revents & POLLIN)) {
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            Lost();
        return 0;
    }
    // Everything the node holds, without waiting, as far as there is room.
    bool got = false;
    size_t room = maxBytes;
    // With maxBytes 10000, two full reads leave room 1808 and the loop stops before a third. A
    // maxBytes below READ_SIZE reads nothing and returns 0.
    while (room >= READ_SIZE) {
        unsigned char buf[READ_SIZE];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            onBytes(buf, static_cast<size_t>(n));
            room -= static_cast<size_t>(n);
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN only means the node is empty for now. End of file or any other error marks the
        // board gone.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            Lost();
        break;
    }
    return got ? 1 : 0;
}

void CHidrawPort::Stop()
{
    m_bStopped = true;
    if (m_stopFd >= 0) {
        const uint64_t one = 1;
        // The eventfd counter wakes both a poll in Receive and one in Write.
        ssize_t ignored = write(m_stopFd, &one, sizeof one);
        (void)ignored;
    }
}

int CHidrawPort::Write(const unsigned char* data, int len)
{
    const int fd = m_fd.load();
    if (fd < 0 || len <= 0)
        return -1;
    for (;;) {
        // A partial count is returned as it is.
        const ssize_t n = write(fd, data, static_cast<size_t>(len));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // The node is full: wait until it takes the report, or the stop.
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {fd, POLLOUT, 0}};
        // An interrupted poll just loops to try the write again.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return -1;
        if (fds[0].revents || m_bStopped)
            return -1;
        // A hung-up or failed node ends the write instead of polling forever.
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            return -1;
    }
}

void CHidrawPort::Close()
{
    // Stop comes before the lock so that a Receive blocked in poll wakes and releases the mutex.
    // Otherwise Close would wait out the Receive's timeout.
    Stop();
    std::lock_guard<std::mutex> lock(m_receiveMutex); // a Receive in progress has returned
    for (int fd : m_grabbed) {
        // Releasing each grab before closing gives the event node back to the kernel's input
        // handling.
        ioctl(fd, EVIOCGRAB, 0);
        close(fd);
    }
    m_grabbed.clear();
    // exchange clears m_fd atomically, so Write and IsOpen on other threads see -1 before the
    // close. m_bStopped stays set, so Receive keeps returning -1 until the next Open.
    const int fd = m_fd.exchange(-1);
    if (fd >= 0)
        close(fd);
}
