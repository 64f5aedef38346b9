// A board attached as a USB HID device, through its hidraw node.
//
// Threads: no thread of its own. The reading thread (the connect handshake's,
// later the work thread: one at a time) waits on the node itself in
// ReadDirect and moves what the node holds into the receive queue. Close may
// be called from another thread while it waits: the wait ends at once and
// every later call returns -1. Writes take m_portMutex, one at a time.
#pragma once

#include "device/DeviceBase.h"
#include "device/HidDescriptor.h"
#include "device/ReportFramer.h"
#include "device/linux/HidRaw.h"

#include <memory>
#include <mutex>
#include <vector>

// The interface to serve among a board's HID interfaces (in interface
// order): for DRIVER_ZIW the first that declares an output report, for other
// types the first. -1 when there is none.
int SelectHidInterface(int driverType, const std::vector<HidDescriptorSummary>& interfaces);

class CDeviceHid : public CDeviceBase
{
public:
    explicit CDeviceHid(const tagDevice_Info& info);
    ~CDeviceHid() override;

    bool GetDevice();
    bool Open() override;
    bool Init() override;
    void Close() override;
    int Read(unsigned char* buf, int len) override;
    int Write(const unsigned char* buf, int len) override;
    int ReadDirect(unsigned char* buf, int len) override;
    int WriteDirect(const unsigned char* buf, int len) override;
    bool Present() const override;

    unsigned char m_head[8] = {};

private:
    // Reading thread: the bytes of one read of the node, as whole reports
    // into the queue.
    void Queue(const unsigned char* data, size_t len);

    HidrawNode m_node;                   // the chosen interface
    std::vector<std::string> m_hidPaths; // all HID interfaces of the board
    // Set by Open before any other thread sees the device, kept until the
    // device is destroyed (Close closes the node, not the object).
    std::unique_ptr<CHidrawPort> m_pPort;
    std::unique_ptr<CReportFramer> m_pFramer; // the reading thread's
    // One output report at a time, and none during Close.
    mutable std::mutex m_portMutex;
    static constexpr int WRITE_BUF_SIZE = 80; // header and payload of one Write
};

// Input report size and output header of the HID kind for a driver type.
int HidReportSize(int driverType);
bool HidOutputHeader(int driverType, unsigned char header[2]);
