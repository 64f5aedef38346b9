// The hot-plug monitor on Linux: a thread that follows USB devices through
// libudev, applies the bus position rules, offers a supported board to
// OnAdd (again when one of its hidraw nodes arrives, while no board is
// served) and reports its removal to OnRemove. With a node given by hand it
// follows that hidraw node instead; with ManualDevice::matchHid it follows
// hidraw nodes by their HID device's identity (boards without USB parent).
// When the kernel drops events (the event socket's buffer overran in a burst
// of uevents), the monitor looks at the devices again and goes on.
#pragma once

#include "device/NotifyBase.h"
#include "platform/linux/PollThread.h"

#include <atomic>
#include <mutex>
#include <string>

struct udev;
struct udev_device;

class CSkribNotifyUdev : public CSkribNotifyBase
{
public:
    CSkribNotifyUdev(IBoardHost* host, const ManualDevice& manual);
    ~CSkribNotifyUdev() override;

    bool Start() override;
    void Stop() override;

    // Devices and events handled so far (for tests that wait on the monitor).
    unsigned Handled() const { return m_handled; }

    // Held while the monitor reads sysfs for one device or event. A caller
    // that changes the device tree from inside this process (a test that
    // mutates a mock sysfs) holds it too, so that the two never overlap.
    std::mutex& EventLock() { return m_eventLock; }

private:
    void Enumerate();
    void EnumerateLocked(); // m_eventLock held
    bool OnEvent(short revents);
    // The kernel dropped events (the socket's buffer overran) or the socket
    // failed: queued events are dropped, a served board that is gone is
    // taken back, and every present device is looked at again.
    void OnEventsLost(int error);
    // Records the device that is now served (m_bActive set).
    void Served(udev_device* dev);
    // The served device is still there, and is the same one (not a board
    // plugged in again at its place).
    bool ServedIsPresent();
    void OnProcess(udev_device* dev);
    void OnManual(udev_device* dev, const char* action);
    // --match-hid: a hidraw node whose HID device is a table entry.
    void OnHid(udev_device* dev, const char* action);
    // USB devices are followed (the table with the hub rule), with their
    // hidraw nodes as a second chance; otherwise hidraw nodes alone.
    bool FollowsUsb() const { return m_manual.node.empty() && !m_manual.matchHid; }
    bool processRemove();

    ManualDevice m_manual;
    char m_location[128] = {};
    std::string m_servedSysPath; // the served board's USB device (or node)
    std::string m_servedDevnum;  // its USB device number ("" for a node)
    std::string m_service;
    udev* m_pUdev = nullptr;
    struct udev_monitor* m_pMonitor = nullptr;
    CPollThread m_thread;
    std::atomic<unsigned> m_handled{0};
    std::mutex m_eventLock;
};
