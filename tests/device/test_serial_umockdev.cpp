// A serial board on a mock sysfs and /dev (umockdev): a row of transport
// COM matches the bridge's USB device (below any hub), the device kind finds
// the bridge's tty node below it once the node is there, sets the line and
// moves whole reports both ways; the board's removal is noticed.
#include "device/DeviceCom.h"
#include "device/NotifyBase.h"
#include "device/linux/UsbMonitor.h"
#include "tests/device/BoardHostDouble.h"
#include "tests/support/Wait.h"
#include "tools/mock/MockBoard.h"

#include <gtest/gtest.h>

#include <umockdev.h>

#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The root hub's path, added in SetUp so that the bridge added by the test sits below a hub of the
// same bus.
const char* const ROOT = "/devices/pci0000:00/0000:00:14.0/usb1";
const std::string BRIDGE = std::string(ROOT) + "/1-2";
const std::string TTY = BRIDGE + "/1-2:1.0/ttyUSB0/tty/ttyUSB0";

class SerialBoardOnTheBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_testbed = umockdev_testbed_new();
        // Only under umockdev's wrapper do the mock sysfs and /dev replace the real ones, so
        // outside it the test stops here.
        ASSERT_TRUE(umockdev_in_mock_environment());
        Add(MockUsbDevice(ROOT, "1d6b", "0002"));
    }
    void TearDown() override
    {
        // The monitor is destroyed first, while the testbed whose tree and events it reads still
        // exists.
        m_monitor.reset();
        g_object_unref(m_testbed);
    }
    void Add(const std::string& tree)
    {
        std::unique_lock<std::mutex> lock = TreeLock();
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(m_testbed, tree.c_str(), &error))
            << (error ? error->message : "") << "\n"
            << tree;
    }
    // Changes to the tree are made while the monitor reads no event (see
    // test_hid_umockdev.cpp).
    std::unique_lock<std::mutex> TreeLock()
    {
        // Before a monitor exists (as in SetUp) an empty lock that owns no mutex is returned, so
        // tree changes then take no lock.
        return m_monitor ? std::unique_lock<std::mutex>(m_monitor->EventLock()) : std::unique_lock<std::mutex>();
    }
    void Uevent(const std::string& path, const char* action)
    {
        std::unique_lock<std::mutex> lock = TreeLock();
        umockdev_testbed_uevent(m_testbed, ("/sys" + path).c_str(), action);
    }
    void Remove(const std::string& path)
    {
        std::unique_lock<std::mutex> lock = TreeLock();
        umockdev_testbed_remove_device(m_testbed, ("/sys" + path).c_str());
    }
    Bytes ReadNode(int fd, size_t count)
    {
        Bytes got;
        // At most 100 polls of 50 ms, about five seconds; stops as soon as count bytes are
        // gathered and may return fewer on silence.
        for (int i = 0; i < 100 && got.size() < count; ++i) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            unsigned char buf[64];
            // Reads no more than is still missing, so bytes past count stay in the node for a
            // later read.
            const ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    UMockdevTestbed* m_testbed = nullptr;
    CRecordingHost m_host;
    std::unique_ptr<CSkribNotifyUdev> m_monitor;
};

TEST_F(SerialBoardOnTheBus, ARowOfTransportComServesTheBridgesTtyNode)
{
    m_monitor.reset(new CSkribNotifyUdev(&m_host, ManualDevice()));
    // The row's vendor and product ids are the ones given to the mock bridge below, so the bridge
    // matches this row.
    m_monitor->AddDevice(0x10C4, 0xEA60, DEVICE_COM, DRIVER_VUG, 115200);
    ASSERT_TRUE(m_monitor->Start());

    // The bridge arrives before its tty node, as the kernel announces them.
    std::string bridge = MockUsbDevice(BRIDGE, "10c4", "ea60");
    // Puts a devnum attribute into the bridge's record, placed before the final character of the
    // record text.
    bridge.insert(bridge.size() - 1, "A: devnum=3\n");
    Add(bridge);
    Uevent(BRIDGE, "add");
    Add("P: " + BRIDGE + "/1-2:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\nP: " + TTY +
        "\nN: ttyUSB0\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyUSB0\n\n");
    // Only now does the tty node exist, so the device kind must find it after the bridge's own add
    // event.
    Uevent(TTY, "add");

    ASSERT_TRUE(WaitUntil([&] { return m_host.Device() != nullptr; }, 10000));
    auto* board = dynamic_cast<CDeviceCom*>(m_host.Device());
    ASSERT_NE(nullptr, board);
    EXPECT_EQ("/dev/ttyUSB0", board->Node());
    EXPECT_EQ(DRIVER_VUG, m_host.m_types.front());
    EXPECT_STREQ("0x1200000", board->Location());
    EXPECT_TRUE(board->m_bOpen);

    // The testbed's end of the emulated /dev/ttyUSB0: what is written here is what the board
    // reads, and what the board writes arrives here.
    const int line = umockdev_testbed_get_dev_fd(m_testbed, "/dev/ttyUSB0");
    ASSERT_GE(line, 0);
    Bytes report(16);
    for (size_t i = 0; i < report.size(); ++i)
        report[i] = static_cast<unsigned char>(0xA0 + i);
    ASSERT_EQ(static_cast<ssize_t>(report.size()), write(line, report.data(), report.size()));
    unsigned char got[16] = {};
    ASSERT_EQ(16, board->Read(got, 16));
    EXPECT_EQ(report, Bytes(got, got + 16));
    EXPECT_EQ(16, board->Write(report.data(), 16));
    EXPECT_EQ(report, ReadNode(line, 16));

    // Removal runs in the reverse order of arrival, the tty node before the bridge, and the two
    // remove events must yield exactly one removal at the host.
    Uevent(TTY, "remove");
    Remove(TTY);
    Uevent(BRIDGE, "remove");
    Remove(BRIDGE);
    ASSERT_TRUE(WaitUntil([&] { return m_host.Removed() == 1u; }, 10000));
    EXPECT_FALSE(board->m_bOpen);
}

} // namespace
