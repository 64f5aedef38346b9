/*
 * Serves a board attached as a HID device through its hidraw node. Open calls GetDevice to pick
 * the node: either a "/dev/" path given by hand, or one of the interfaces found by the board's
 * ids, chosen by SelectHidInterface. Init must follow Open before any read or write: it discards
 * what arrived since Open, sets up a framer for stream ports, resets the shared receive queue and
 * sets m_bOpen. ReadDirect fills the queue from the node on the calling thread and takes from it,
 * and Read and Write strip or prepend the two header bytes. Close closes the queue and stops the
 * port.
 */
#include "device/DeviceHid.h"

#include "device/HidQueue.h"
#include "device/ReportRecorder.h"
#include "platform/linux/SkribLog.h"

#include <chrono>
#include <cstdint>
#include <cstring>

int SelectHidInterface(int driverType, const std::vector<HidDescriptorSummary>& interfaces)
{
    SkribLog("dev count : %d", static_cast<int>(interfaces.size()));
    if (interfaces.empty()) {
        SkribLog("get zero device,return");
        return -1;
    }
    // Only DRIVER_ZIW looks at the descriptors; every other type takes the first interface, index
    // 0.
    if (driverType != DRIVER_ZIW)
        return 0;
    for (size_t i = 0; i < interfaces.size(); ++i) {
        const HidDescriptorSummary& s = interfaces[i];
        SkribLog("HID Device %d has %d elements: %d input, %d output, %d feature, %d collection%s", static_cast<int>(i),
                 s.Elements(), s.inputs, s.outputs, s.features, s.collections,
                 s.malformed ? " (descriptor cut short)" : "");
        // The first interface with an Output main item wins: outputs 0, 1, 2 across three
        // interfaces give index 1.
        if (s.outputs > 0) {
            SkribLog("the ZIW device index : %d", static_cast<int>(i));
            return static_cast<int>(i);
        }
    }
    return -1;
}

CDeviceHid::CDeviceHid(const tagDevice_Info& info) : CDeviceBase(info)
{
    // The whole wait of one ReadDirect, in milliseconds.
    m_timeout = 1000;
    // Sets DATASIZE, the only report length HidQueuePush accepts: 18 for DRIVER_VUG, 64 for
    // DRIVER_ZIW.
    DATASIZE = HidReportSize(info.driverType);
}

CDeviceHid::~CDeviceHid()
{
    Close();
}

bool CDeviceHid::GetDevice()
{
    // A null service is treated as empty, so the node is searched for by ids.
    const std::string service = m_info.service ? m_info.service : "";
    std::vector<HidrawNode> nodes;
    if (service.compare(0, 5, "/dev/") == 0) {
        // A node given by hand is served as it is.
        HidrawNode node;
        if (!DescribeHidrawNode(service, node)) {
            SkribLog("%s is not a hidraw node known to udev", service.c_str());
            return false;
        }
        m_node = node;
        // Only this node's interface is handed to the port as the board's HID paths.
        m_hidPaths = {node.hidSysPath};
        return true;
    }
    nodes = FindHidrawNodes(m_info.vid, m_info.pid, service);
    std::vector<HidDescriptorSummary> summaries;
    // The summaries are built in the order of nodes, so the chosen index maps straight back into
    // nodes.
    for (const HidrawNode& node : nodes)
        summaries.push_back(WalkHidDescriptor(node.descriptor.data(), node.descriptor.size()));
    int chosen = SelectHidInterface(m_info.driverType, summaries);
    if (chosen < 0)
        return false;
    m_node = nodes[static_cast<size_t>(chosen)];
    m_hidPaths.clear();
    // Every interface of the board is kept for the port, not just the chosen one.
    for (const HidrawNode& node : nodes)
        m_hidPaths.push_back(node.hidSysPath);
    return true;
}

bool CDeviceHid::Open()
{
    // A second Open while a port exists fails and leaves that port alone.
    if (m_pPort || !GetDevice())
        return false;
    std::unique_ptr<CHidrawPort> port(new CHidrawPort);
    if (!port->Open(m_node.devNode, m_hidPaths)) {
        SkribLog("open device failed: %s", m_node.devNode.c_str());
        return false;
    }
    SkribLog("open device successfully: %s", m_node.devNode.c_str());
    // Present and WriteDirect read m_pPort under this lock.
    std::lock_guard<std::mutex> lock(m_portMutex);
    m_pPort = std::move(port);
    return true;
}

void CDeviceHid::Queue(const unsigned char* data, size_t len)
{
    // A stream port's bytes are cut into whole DATASIZE reports. Without a framer, each read is
    // pushed as one report.
    if (m_pFramer)
        m_pFramer->Feed(data, len, [](const unsigned char* report, int n) { HidQueuePush(report, n); });
    else
        HidQueuePush(data, static_cast<int>(len)); // one report per read; other lengths are dropped
}

bool CDeviceHid::Init()
{
    if (m_pPort) {
        // What the board sent since Open is not for this board's reader.
        m_pPort->Receive(0, SIZE_MAX, [](const unsigned char*, size_t) {});
        // Replacing the framer also drops any partial report left from before.
        m_pFramer.reset(m_pPort->IsStream() ? new CReportFramer(DATASIZE) : nullptr);
    }
    // Resetting the queue also clears the closed flag that an earlier Close set.
    HidQueueReset();
    RecordBoard(m_info, HidReportSize(m_info.driverType));
    unsigned char header[2];
    // Types without an output header keep m_head as it is.
    if (HidOutputHeader(m_info.driverType, header))
        memcpy(m_head, header, 2);
    m_bOpen = true;
    return true;
}

int CDeviceHid::ReadDirect(unsigned char* buf, int len)
{
    if (!m_bOpen || !m_pPort)
        return -1;
    // A length the queue could never hold returns 0, not -1.
    if (len <= 0 || len > RECEIVE_QUEUE_CAPACITY)
        return 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeout);
    for (;;) {
        // No wait here: only this loop fills the queue, so waiting on it would never end early.
        const int got = HidQueueTake(buf, len, 0);
        if (got != 0)
            return got;
        // Too little queued: wait on the node for the rest of the wait, then
        // move what it holds into the queue and look again. No more than
        // fits is read (less a partial report the framer may hold): the
        // node keeps the rest rather than the queue dropping it.
        const long long leftUs = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (leftUs <= 0)
            return 0;
        // Rounded up to whole milliseconds, so 1500 µs left gives 2 ms and not a 1 ms wait.
        const int waitMs = static_cast<int>((leftUs + 999) / 1000);
        // One report's worth is kept free for the framer's leftover: with 200 bytes free and
        // DATASIZE 64, at most 136 bytes are read.
        const int room = HidQueueRoom() - DATASIZE;
        if (m_pPort->Receive(waitMs, room > 0 ? static_cast<size_t>(room) : 0,
                             [this](const unsigned char* data, size_t n) { Queue(data, n); }) < 0)
            return -1;
    }
}

int CDeviceHid::Read(unsigned char* buf, int len)
{
    unsigned char report[80];
    // 78 payload bytes plus 2 header bytes fill the 80-byte buffer.
    if (len < 0 || len > 78)
        return 0;
    int got = ReadDirect(report, len + 2);
    // A 0 or -1 from ReadDirect is passed on as it is, and buf is left untouched.
    if (got != len + 2)
        return got;
    memcpy(buf, report + 2, static_cast<size_t>(len));
    return len;
}

int CDeviceHid::WriteDirect(const unsigned char* buf, int len)
{
    std::lock_guard<std::mutex> lock(m_portMutex);
    if (!m_bOpen || !m_pPort)
        return -1;
    // A write that sends fewer bytes than asked counts as 0.
    return m_pPort->Write(buf, len) == len ? len : 0;
}

int CDeviceHid::Write(const unsigned char* buf, int len)
{
    if (!m_bOpen)
        return -1;
    // WRITE_BUF_SIZE of 80 allows at most 78 payload bytes.
    if (len < 0 || len + 2 > WRITE_BUF_SIZE)
        return 0;
    unsigned char report[WRITE_BUF_SIZE];
    report[0] = m_head[0];
    report[1] = m_head[1];
    memcpy(report + 2, buf, static_cast<size_t>(len));
    int sent = WriteDirect(report, len + 2);
    // Success reports the payload length, without the header.
    return sent == len + 2 ? len : sent;
}

bool CDeviceHid::Present() const
{
    std::lock_guard<std::mutex> lock(m_portMutex);
    return m_pPort && m_pPort->IsOpen() && !m_pPort->Gone();
}

void CDeviceHid::Close()
{
    // Only the first Close after Init closes the shared queue, so a repeated Close, as from the
    // destructor, leaves it alone.
    const bool wasOpen = m_bOpen.exchange(false);
    if (wasOpen)
        HidQueueClose(); // a reader of the queue then sees -1
    // A read waiting on the node, or a write waiting for it, returns at once.
    if (m_pPort)
        m_pPort->Stop();
    std::lock_guard<std::mutex> lock(m_portMutex);
    if (m_pPort)
        m_pPort->Close(); // waits for a read in progress; the port itself goes with the device
}

int HidReportSize(int driverType)
{
    // Input report length per driver type; the result becomes DATASIZE.
    switch (driverType) {
    case DRIVER_VUG:
        return 18;
    case DRIVER_VUQG:
    case DRIVER_VUQDG:
    case DRIVER_ZIW:
        return 64;
    case DRIVER_NE:
        return 8;
    default:
        return 10;
    }
}

bool HidOutputHeader(int driverType, unsigned char header[2])
{
    // The two bytes Write puts before every payload. It returns false for types with no header.
    switch (driverType) {
    case DRIVER_KA:
    case DRIVER_KAD:
    case DRIVER_DETECT_KA_MO:
    case DRIVER_DETECT_KAD_MOD:
    case DRIVER_DETECT_KAPD:
        header[0] = 0x02;
        header[1] = 0x08;
        return true;
    case DRIVER_VU:
        header[0] = 0x02;
        header[1] = 0x10;
        return true;
    default:
        return false;
    }
}
