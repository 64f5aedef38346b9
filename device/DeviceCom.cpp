/*
 * Drives a serial-protocol board either through its USB bridge, when the opener yields a port, or
 * through its tty node with a reader thread. Both paths cut received bytes into reports of
 * DATASIZE bytes and push them to the shared queue that Read drains. Open picks the path, Init
 * configures it and starts reception, and Close stops reception before it releases that path's
 * objects.
 */
#include "device/DeviceCom.h"

#include "device/HidQueue.h"
#include "platform/linux/SkribLog.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

int ComReportSize(int driverType)
{
    // VU and VUG boards send 16-byte reports; every other type sends 8.
    return driverType == DRIVER_VU || driverType == DRIVER_VUG ? 16 : 8;
}

CDeviceCom::CDeviceCom(const tagDevice_Info& info, UsbOpener openUsb) : CDeviceBase(info), m_openUsb(std::move(openUsb))
{
    m_timeout = 1000;
    // DATASIZE is process-wide, so constructing a device sets the report size for all readers of
    // the queue.
    DATASIZE = ComReportSize(info.driverType);
}

CDeviceCom::~CDeviceCom()
{
    Close();
}

bool CDeviceCom::Open()
{
    const std::string service = m_info.service ? m_info.service : "";
    std::unique_ptr<IUsbPort> port;
    if (m_openUsb) {
        try {
            port = m_openUsb(service);
        } catch (const CUsbException& e) {
            // As if the interface could not be had: the tty node is tried.
            SkribLog("serial board at %s: USB bridge not opened: %s", service.c_str(), e.what());
        }
    }
    if (port) {
        const int size = DATASIZE;
        // The report size is captured at Open, so the callback keeps it if DATASIZE changes later.
        // Example: with a size of 8, a 16-byte transfer yields two reports and a 12-byte transfer
        // is dropped whole.
        m_pUsb.reset(new CUsbBridge(std::move(port), [size](const unsigned char* data, int n) {
            if (n % size != 0)
                return; // not whole reports
            for (int at = 0; at < n; at += size)
                HidQueuePush(data + at, size);
        }));
        m_bSerial = false;
        SkribLog("serial board at %s: driven on its USB interface", service.c_str());
        return true;
    }
    SkribLog("serial board at %s: USB interface not available, using its tty node", service.c_str());
    return OpenSerial(service);
}

bool CDeviceCom::OpenSerial(const std::string& service)
{
    // The flag is set even when no node is found or the node fails to open.
    m_bSerial = true;
    m_strNode = FindSerialNode(service);
    if (m_strNode.empty()) {
        SkribLog("serial board at %s: no tty node below it (yet)", service.c_str());
        return false;
    }
    std::unique_ptr<CSerial> serial(new CSerial);
    if (!serial->Open(m_strNode))
        return false;
    SkribLog("serial board: %s opened", m_strNode.c_str());
    m_pSerial = std::move(serial);
    return true;
}

bool CDeviceCom::Init()
{
    if (m_pUsb) {
        using namespace usbline;
        m_pUsb->SetIfc(true);
        unsigned flags = 0;
        m_pUsb->GetTermios(&flags);
        // 8 data bits, no parity, one stop bit, receiver on, no modem lines,
        // no RTS/CTS handshake.
        flags &= ~(CSIZE_MASK | CSTOPB_FLAG | CREAD_FLAG | PARENB_FLAG | PARODD_FLAG | CLOCAL_FLAG | CRTSCTS_FLAG);
        flags |= CS8_FLAG | CREAD_FLAG | CLOCAL_FLAG;
        m_pUsb->SetTermios(flags, m_info.baudRate);
        m_pUsb->SetDtrRts(true);
        // The queue is emptied before the device counts as open, so no earlier bytes are read as
        // this board's.
        HidQueueReset();
        m_bGone = false;
        m_bOpen = true;
        return true;
    }
    if (!m_pSerial || !m_pSerial->Init(m_info.baudRate))
        return false;
    HidQueueReset();
    // The framer exists before the reader thread that feeds it starts.
    m_pFramer.reset(new CReportFramer(DATASIZE));
    m_bStopReader = false;
    m_bGone = false;
    m_reader = std::thread([this] { ReaderLoop(); });
    m_bOpen = true;
    return true;
}

// Reader thread: whole reports into the queue until Close or a hang-up.
void CDeviceCom::ReaderLoop()
{
    unsigned char buf[256];
    while (!m_bStopReader) {
        // A return of 0 is a quiet slice. The loop then rechecks the stop flag, so Close waits
        // about one slice at most.
        const int n = m_pSerial->Read(buf, sizeof buf, READ_SLICE_MS);
        if (n > 0) {
            m_pFramer->Feed(buf, static_cast<size_t>(n),
                            [](const unsigned char* report, int size) { HidQueuePush(report, size); });
        } else if (n < 0) {
            SkribLog("serial board: %s hung up", m_strNode.c_str());
            m_bGone = true;
            HidQueueClose(); // a waiting Read returns -1
            return;
        }
    }
}

int CDeviceCom::Read(unsigned char* buf, int len)
{
    if (!m_bOpen)
        return -1;
    if (m_pUsb) {
        // Nothing is read from the bridge while the queue holds enough.
        const int n = HidQueueTake(buf, len, 0);
        if (n != 0)
            return n;
        if (m_pUsb->AsynRead() == USB_NO_DEVICE) {
            SkribLog("serial board: the USB bridge went away");
            m_bGone = true;
            return -1;
        }
    }
    return HidQueueTake(buf, len, m_timeout);
}

int CDeviceCom::Write(const unsigned char* buf, int len)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_bOpen)
        return -1;
    if (m_pUsb)
        return m_pUsb->AsynWrite(buf, static_cast<unsigned long>(len)) == 0 ? len : -1;
    if (!m_pSerial)
        return -1;
    int sent = 0;
    // Partial writes go on until the whole buffer is sent or WRITE_WAIT_MS passes. A time-out
    // returns 0 even when part was written; errors other than EAGAIN and EINTR return -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITE_WAIT_MS);
    while (sent < len) {
        const int n = m_pSerial->Write(buf + sent, len - sent);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        // Waits for room to write, for at most the remaining time, then writes again.
        pollfd p = {m_pSerial->fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return len;
}

void CDeviceCom::Close()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    // The exchange lets only the first Close after Init close the queue.
    const bool wasOpen = m_bOpen.exchange(false);
    if (wasOpen)
        HidQueueClose(); // wakes a reader of the queue, which then sees -1
    m_pUsb.reset();      // ends its event thread; its interface goes back to the kernel
    // The reader is stopped and joined before the framer and serial port it uses are destroyed.
    m_bStopReader = true;
    if (m_reader.joinable())
        m_reader.join();
    m_pFramer.reset();
    m_pSerial.reset();
}
