// A board behind a USB-to-UART bridge (transport DEVICE_COM): the bridge's
// tty node, below the board's USB device, as a termios serial line
// (device/linux/SerialPort.h). A reader thread of the device's own cuts
// what the line delivers, which may be part of a report or several, into
// whole reports (CReportFramer) and appends them to the receive queue; the
// work thread takes them with Read. Write goes to the line. Only the
// families that read and write payloads (Read, Write) can be served this
// way; ReadDirect and WriteDirect are the base's (-1).
//
// The bridge driven directly over USB (its vendor requests and bulk pipes)
// is not part of this build: Open always takes the serial node and says so.
//
// Threads: the reader thread appends to the queue (HidQueue.h), the work
// thread reads it. Write may come from the main thread (a settings reload)
// while the work thread writes: m_writeMutex keeps whole writes apart and
// none after Close. Close stops and joins the reader.
#pragma once

#include "device/DeviceBase.h"
#include "device/ReportFramer.h"
#include "device/linux/SerialPort.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// The report size of a serial board of `driverType`: 16 for the VU
// families, 8 otherwise.
int ComReportSize(int driverType);

class CDeviceCom : public CDeviceBase
{
public:
    // How long the reader waits for the line in one turn (and so at most
    // before Close has it stopped).
    static constexpr int READ_SLICE_MS = 100;
    // How long a write may wait for room on the line in all.
    static constexpr int WRITE_WAIT_MS = 1000;

    explicit CDeviceCom(const tagDevice_Info& info);
    ~CDeviceCom() override;

    bool Open() override;
    bool Init() override;
    void Close() override;
    int Read(unsigned char* buf, int len) override;
    int Write(const unsigned char* buf, int len) override;
    bool Present() const override { return !m_bGone.load(); }

    // The node in use ("" before Open).
    const std::string& Node() const { return m_strNode; }

    bool m_bSerial = false; // the serial node is in use (always, in this build)

private:
    void ReaderLoop();

    std::string m_strNode;
    std::unique_ptr<CSerial> m_pSerial;
    std::unique_ptr<CReportFramer> m_pFramer; // the reader thread's
    std::thread m_reader;
    std::atomic<bool> m_bStopReader{false};
    std::atomic<bool> m_bGone{false};
    std::mutex m_writeMutex; // whole writes, none after Close
};
