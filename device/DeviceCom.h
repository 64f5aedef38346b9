// A board behind a USB-to-UART bridge (transport DEVICE_COM). Open first
// drives the bridge directly on its USB interface (device/linux/UsbBridge.h):
// Init sets the line up with the bridge's vendor requests, Read starts one
// bulk read of the bridge when the receive queue is short and waits for it,
// the bridge's event thread appends whole reports to the queue (a packet
// whose size is not a multiple of the report size is dropped), Write sends
// a copy of the bytes. When the interface cannot be had (another program or
// the kernel holds it, no permission, the layer fails to open the device at
// all), Open falls back to the bridge's tty node, below the board's USB
// device, as a termios serial line (device/linux/SerialPort.h): a reader
// thread of the device's own cuts what the line delivers, which may be part
// of a report or several, into whole reports (CReportFramer) and appends
// them to the receive queue. Only the families that read and write payloads
// (Read, Write) can be served this way; ReadDirect and WriteDirect are the
// base's (-1).
//
// Threads: the reader thread (tty) or the bridge's event thread (USB)
// appends to the queue (HidQueue.h), the work thread reads it. Write may
// come from the main thread (a settings reload) while the work thread
// writes: m_writeMutex keeps whole writes apart and none after Close. Close
// stops and joins the reader or the bridge's event thread.
#pragma once

#include "device/DeviceBase.h"
#include "device/ReportFramer.h"
#include "device/linux/SerialPort.h"
#include "device/linux/UsbBridge.h"

#include <atomic>
#include <functional>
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

    // Opens the bridge's USB interface for a USB device's sysfs path (see
    // OpenUsbPort, the one used unless another is given).
    using UsbOpener = std::function<std::unique_ptr<IUsbPort>(const std::string& usbSysPath)>;

    explicit CDeviceCom(const tagDevice_Info& info, UsbOpener openUsb = OpenUsbPort);
    ~CDeviceCom() override;

    bool Open() override;
    bool Init() override;
    void Close() override;
    int Read(unsigned char* buf, int len) override;
    int Write(const unsigned char* buf, int len) override;
    bool Present() const override { return !m_bGone.load(); }

    // The tty node in use ("" before Open and on the USB interface).
    const std::string& Node() const { return m_strNode; }

    bool m_bSerial = false; // the tty node is in use, not the USB interface

private:
    bool OpenSerial(const std::string& service);
    void ReaderLoop();

    UsbOpener m_openUsb;
    std::unique_ptr<CUsbBridge> m_pUsb; // the bridge on USB; null on the tty node

    std::string m_strNode;
    std::unique_ptr<CSerial> m_pSerial;
    std::unique_ptr<CReportFramer> m_pFramer; // the reader thread's
    std::thread m_reader;
    std::atomic<bool> m_bStopReader{false};
    std::atomic<bool> m_bGone{false};
    std::mutex m_writeMutex; // whole writes, none after Close
};
