#include "device/DeviceCom.h"

#include "device/HidQueue.h"
#include "platform/linux/SkribLog.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

int ComReportSize(int driverType)
{
    return driverType == DRIVER_VU || driverType == DRIVER_VUG ? 16 : 8;
}

CDeviceCom::CDeviceCom(const tagDevice_Info& info) : CDeviceBase(info)
{
    m_timeout = 1000;
    DATASIZE = ComReportSize(info.driverType);
}

CDeviceCom::~CDeviceCom()
{
    Close();
}

bool CDeviceCom::Open()
{
    // The bridge's own USB interface is not driven in this build: the
    // serial node that the kernel's bridge driver made is used instead.
    m_bSerial = true;
    const std::string service = m_info.service ? m_info.service : "";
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
    if (!m_pSerial || !m_pSerial->Init(m_info.baudRate))
        return false;
    HidQueueReset();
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
    return HidQueueTake(buf, len, m_timeout);
}

int CDeviceCom::Write(const unsigned char* buf, int len)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_bOpen || !m_pSerial)
        return -1;
    int sent = 0;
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
        pollfd p = {m_pSerial->fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return len;
}

void CDeviceCom::Close()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    const bool wasOpen = m_bOpen.exchange(false);
    if (wasOpen)
        HidQueueClose(); // wakes a reader of the queue, which then sees -1
    m_bStopReader = true;
    if (m_reader.joinable())
        m_reader.join();
    m_pFramer.reset();
    m_pSerial.reset();
}
