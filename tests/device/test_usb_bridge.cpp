// The serial board kind driven on the bridge's USB interface, against a
// stand-in for the bridge put under the USB access layer (IUsbPort): it
// keeps the bridge's line registers (line control word, flow block, line
// speed, modem lines, interface enable), answers the vendor requests as
// the bridge does, and completes bulk transfers when the test says so, on
// the layer's event thread. Checked: the requests of the line set-up byte
// for byte, the bulk data path (reads only when the queue is short, at most
// one read in flight, packets of whole reports only, writes sent as they
// were when handed over), the fall-back to the tty node when the layer
// cannot open the bridge, Close with a read in flight, the error texts.
#include "device/DeviceCom.h"
#include "device/HidQueue.h"
#include "device/linux/UsbBridge.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pty.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using namespace usbline;

// One control request as it went on the wire.
struct Request
{
    uint8_t type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    Bytes data; // what went out, or what the bridge answered
    bool operator==(const Request& o) const
    {
        return type == o.type && request == o.request && value == o.value && index == o.index && data == o.data;
    }
};

std::ostream& operator<<(std::ostream& os, const Request& r)
{
    char buf[64];
    snprintf(buf, sizeof buf, "{%02x %02x %04x %04x [", r.type, r.request, r.value, r.index);
    os << buf;
    for (unsigned char b : r.data) {
        snprintf(buf, sizeof buf, " %02x", b);
        os << buf;
    }
    return os << " ]}";
}

Bytes Le32(uint32_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24)};
}

// The bridge's state, shared between the test and the port it owns.
struct BridgeState
{
    std::mutex mutex;
    std::condition_variable cond;
    // Registers.
    uint16_t lineCtl = 0x0800;
    uint32_t flowControl = 0x01; // control handshake word
    uint32_t flowReplace = 0x40; // flow replace word
    uint32_t baud = 9600;
    uint16_t mhs = 0;
    int ifc = 0;
    std::vector<Request> requests;
    // Bulk side.
    int readsSubmitted = 0;
    unsigned char* readBuf = nullptr; // the read in flight's buffer
    int readLen = 0;
    IUsbPort::Done readDone;
    struct Write
    {
        unsigned char* buf;
        int len;
        IUsbPort::Done done;
    };
    std::deque<Write> writes;    // in flight
    std::vector<Bytes> sent;     // what completed writes carried, read at completion
    std::deque<Bytes> toDeliver; // packets the test has the bridge send
    int writesToComplete = 0;    // writes the test lets complete
    bool cancelled = false;
    bool portGone = false;
};

class CFakeBridgePort : public IUsbPort
{
public:
    explicit CFakeBridgePort(std::shared_ptr<BridgeState> s) : m_s(std::move(s)) {}
    ~CFakeBridgePort() override
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        m_s->portGone = true;
    }

    int Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                unsigned) override
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        BridgeState& s = *m_s;
        Bytes answer;
        if (type == TYPE_OUT) {
            const Bytes out(data, data + length);
            s.requests.push_back({type, request, value, index, out});
            switch (request) {
            case IFC_ENABLE:
                s.ifc = value;
                break;
            case SET_LINE_CTL:
                s.lineCtl = value;
                break;
            case SET_MHS:
                s.mhs = value;
                break;
            case SET_BAUDRATE:
                if (length != 4)
                    return -9; // a stall
                s.baud = out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t(out[3]) << 24);
                break;
            case SET_FLOW:
                if (length != 16)
                    return -9;
                s.flowControl = out[0] | (out[1] << 8) | (out[2] << 16) | (uint32_t(out[3]) << 24);
                s.flowReplace = out[4] | (out[5] << 8) | (out[6] << 16) | (uint32_t(out[7]) << 24);
                break;
            default:
                return -9;
            }
            return length;
        }
        switch (request) {
        case GET_LINE_CTL:
            answer = {static_cast<unsigned char>(s.lineCtl), static_cast<unsigned char>(s.lineCtl >> 8)};
            break;
        case GET_FLOW:
            answer = Le32(s.flowControl);
            for (unsigned char b : Le32(s.flowReplace))
                answer.push_back(b);
            answer.resize(16, 0);
            break;
        case GET_BAUDRATE:
            answer = Le32(s.baud);
            break;
        default:
            return -9;
        }
        if (answer.size() != length)
            return -9;
        std::copy(answer.begin(), answer.end(), data);
        s.requests.push_back({type, request, value, index, answer});
        return length;
    }
    int SubmitRead(unsigned char* buf, int length, Done done) override
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        ++m_s->readsSubmitted;
        // A second read in flight would share the buffer of the first.
        EXPECT_EQ(m_s->readBuf, nullptr) << "a read started while another was in flight";
        m_s->readBuf = buf;
        m_s->readLen = length;
        m_s->readDone = std::move(done);
        return 0;
    }
    int SubmitWrite(unsigned char* buf, int length, Done done) override
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        m_s->writes.push_back({buf, length, std::move(done)});
        return 0;
    }
    void HandleEvents(int timeoutMs) override
    {
        std::vector<std::function<void()>> due;
        {
            std::unique_lock<std::mutex> lock(m_s->mutex);
            BridgeState& s = *m_s;
            s.cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Due(); });
            if (s.readBuf && (s.cancelled || !s.toDeliver.empty())) {
                int result = -10; // interrupted
                if (!s.cancelled) {
                    const Bytes packet = s.toDeliver.front();
                    s.toDeliver.pop_front();
                    result = static_cast<int>(std::min<size_t>(packet.size(), static_cast<size_t>(s.readLen)));
                    std::copy(packet.begin(), packet.begin() + result, s.readBuf);
                }
                s.readBuf = nullptr;
                due.push_back([done = std::move(s.readDone), result] { done(result); });
            }
            while (!s.writes.empty() && (s.cancelled || s.writesToComplete > 0)) {
                BridgeState::Write w = std::move(s.writes.front());
                s.writes.pop_front();
                if (!s.cancelled) {
                    --s.writesToComplete;
                    s.sent.emplace_back(w.buf, w.buf + w.len); // the bytes as the wire takes them
                }
                due.push_back([done = std::move(w.done), len = w.len] { done(len); });
            }
        }
        for (auto& f : due)
            f();
    }
    void CancelAll() override
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        m_s->cancelled = true;
        m_s->cond.notify_all();
    }
    int InFlight() override
    {
        std::lock_guard<std::mutex> lock(m_s->mutex);
        return (m_s->readBuf ? 1 : 0) + static_cast<int>(m_s->writes.size());
    }

private:
    bool Due() const
    {
        const BridgeState& s = *m_s;
        return (s.readBuf && (s.cancelled || !s.toDeliver.empty())) ||
               (!s.writes.empty() && (s.cancelled || s.writesToComplete > 0));
    }
    std::shared_ptr<BridgeState> m_s;
};

tagDevice_Info VuRecord(const char* service)
{
    tagDevice_Info info;
    info.devType = DEVICE_COM;
    info.driverType = DRIVER_VU;
    info.baudRate = 115200;
    info.service = service;
    return info;
}

class UsbBridgeTest : public ::testing::Test
{
protected:
    std::shared_ptr<BridgeState> m_state = std::make_shared<BridgeState>();
    tagDevice_Info m_info = VuRecord("/sys/devices/pci0000:00/usb1/1-1");

    std::unique_ptr<CDeviceCom> OpenDevice()
    {
        auto state = m_state;
        std::unique_ptr<CDeviceCom> dev(new CDeviceCom(
            m_info, [state](const std::string&) { return std::unique_ptr<IUsbPort>(new CFakeBridgePort(state)); }));
        EXPECT_TRUE(dev->Open());
        EXPECT_FALSE(dev->m_bSerial);
        return dev;
    }
    void Deliver(const Bytes& packet)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->toDeliver.push_back(packet);
        m_state->cond.notify_all();
    }
    int ReadsSubmitted()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->readsSubmitted;
    }
};

Bytes Report(unsigned char first)
{
    Bytes r(16);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<unsigned char>(first + i);
    return r;
}

// A bridge whose line control word reads 8 data bits, odd parity and 1.5
// stop bits: the stop bits are written back cleared at once, the parity is
// then cleared as the line wants none, and the requests are exactly these.
TEST_F(UsbBridgeTest, LineSetUpSendsTheBridgesRequestsByteForByte)
{
    m_state->lineCtl = 0x0811;
    auto dev = OpenDevice();
    ASSERT_TRUE(dev->Init());

    const Bytes flowOff = [] {
        Bytes b = Le32(0x01);
        for (unsigned char c : Le32(0x40))
            b.push_back(c);
        b.resize(16, 0);
        return b;
    }();
    const std::vector<Request> expected = {
        {0x41, 0x00, 0x0001, 0, {}},                  // interface enable
        {0xC1, 0x04, 0, 0, {0x11, 0x08}},             // line control word 0x0811
        {0x41, 0x03, 0x0810, 0, {}},                  // 1.5 stop bits cleared
        {0xC1, 0x14, 0, 0, flowOff},                  // no CTS handshake
        {0x41, 0x1E, 0, 0, {0x00, 0xC2, 0x01, 0x00}}, // 115200 bit/s
        {0xC1, 0x1D, 0, 0, {0x00, 0xC2, 0x01, 0x00}},
        {0xC1, 0x04, 0, 0, {0x10, 0x08}}, // the line again: odd parity
        {0xC1, 0x14, 0, 0, flowOff},
        {0xC1, 0x04, 0, 0, {0x10, 0x08}}, // parity cleared
        {0x41, 0x03, 0x0800, 0, {}},
        {0x41, 0x07, 0x0303, 0, {}}, // DTR and RTS on
    };
    std::lock_guard<std::mutex> lock(m_state->mutex);
    EXPECT_EQ(m_state->requests, expected);
}

// Whatever line the bridge starts with, it ends as 8N1 at the record's
// speed, without handshake, DTR and RTS on, the interface enabled.
TEST_F(UsbBridgeTest, LineSetUpLeavesEveryBridgeAt8N1)
{
    struct Case
    {
        const char* name;
        uint16_t lineCtl;
        uint32_t flowControl, flowReplace;
        uint32_t wantControl, wantReplace;
    };
    const Case cases[] = {
        {"already 8N1", 0x0800, 0x01, 0x40, 0x01, 0x40},
        {"7E2", 0x0722, 0x01, 0x40, 0x01, 0x40},
        {"5 bits, mark parity", 0x0530, 0x01, 0x40, 0x01, 0x40},
        {"unnamed data bits", 0x0C00, 0x01, 0x40, 0x01, 0x40},
        // CTS handshake on: DTR on, handshake off, RTS on (0x80 | 0x40).
        {"RTS/CTS handshake", 0x0800, 0x09, 0x80, 0x01, 0xC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_state = std::make_shared<BridgeState>();
        m_state->lineCtl = c.lineCtl;
        m_state->flowControl = c.flowControl;
        m_state->flowReplace = c.flowReplace;
        auto dev = OpenDevice();
        ASSERT_TRUE(dev->Init());
        dev->Close();
        std::lock_guard<std::mutex> lock(m_state->mutex);
        EXPECT_EQ(m_state->lineCtl, 0x0800);
        EXPECT_EQ(m_state->flowControl, c.wantControl);
        EXPECT_EQ(m_state->flowReplace, c.wantReplace);
        EXPECT_EQ(m_state->baud, 115200u);
        EXPECT_EQ(m_state->mhs, 0x0303);
        EXPECT_EQ(m_state->ifc, 1);
    }
}

TEST(UsbBridgeLine, ModemLinesFromTiocmBits)
{
    struct Case
    {
        unsigned set, clear;
        uint16_t value;
    };
    const Case cases[] = {
        {0x6, 0x0, 0x0303}, {0x2, 0x0, 0x0101}, {0x4, 0x0, 0x0202},
        {0x0, 0x6, 0x0300}, {0x2, 0x4, 0x0301}, {0x4, 0x2, 0x0302},
    };
    for (const Case& c : cases) {
        auto state = std::make_shared<BridgeState>();
        CUsbBridge bridge(std::unique_ptr<IUsbPort>(new CFakeBridgePort(state)), [](const unsigned char*, int) {});
        EXPECT_TRUE(bridge.SetTiocm(c.set, c.clear));
        std::lock_guard<std::mutex> lock(state->mutex);
        ASSERT_EQ(state->requests.size(), 1u);
        EXPECT_EQ(state->requests[0], (Request{0x41, 0x07, c.value, 0, {}})) << c.set << " " << c.clear;
    }
}

// Reads: a queued report is taken without touching the bridge; a short
// queue starts one read, and however many Reads find the queue short while
// it is in flight, no second one starts (they would share its buffer).
TEST_F(UsbBridgeTest, AtMostOneReadInFlight)
{
    auto dev = OpenDevice();
    ASSERT_TRUE(dev->Init());
    dev->m_timeout = 20; // the silence of one Read

    unsigned char buf[16];
    EXPECT_EQ(dev->Read(buf, 16), 0);
    EXPECT_EQ(dev->Read(buf, 16), 0);
    EXPECT_EQ(dev->Read(buf, 16), 0);
    EXPECT_EQ(ReadsSubmitted(), 1);

    // The packet arrives with two reports; both are then taken from the
    // queue without another read.
    Bytes packet = Report(0x10);
    const Bytes second = Report(0x40);
    packet.insert(packet.end(), second.begin(), second.end());
    Deliver(packet);
    ASSERT_TRUE(WaitUntil([] { return HidQueueRoom() <= RECEIVE_QUEUE_CAPACITY - 32; }, 5000));
    dev->m_timeout = 5000;
    ASSERT_EQ(dev->Read(buf, 16), 16);
    EXPECT_EQ(Bytes(buf, buf + 16), Report(0x10));
    ASSERT_EQ(dev->Read(buf, 16), 16);
    EXPECT_EQ(Bytes(buf, buf + 16), second);
    EXPECT_EQ(ReadsSubmitted(), 1);

    // Once the read has completed, a short queue starts the next one.
    Deliver(Report(0x70));
    ASSERT_EQ(dev->Read(buf, 16), 16);
    EXPECT_EQ(Bytes(buf, buf + 16), Report(0x70));
    EXPECT_EQ(ReadsSubmitted(), 2);
}

// Packets that are not whole reports are dropped; the queue stays aligned.
TEST_F(UsbBridgeTest, PacketsOfPartReportsAreDropped)
{
    auto dev = OpenDevice();
    ASSERT_TRUE(dev->Init());
    dev->m_timeout = 50; // a Read's wait; the packets come when they come
    unsigned char buf[16];
    for (size_t size : {size_t(5), size_t(17), size_t(40)}) {
        Bytes part(size, 0xEE);
        Deliver(part);
    }
    Deliver(Report(0x20));
    // Each Read of a short queue starts one read; the bad packets give none.
    int got = 0;
    ASSERT_TRUE(WaitUntil([&] { return (got = dev->Read(buf, 16)) != 0; }, 10000));
    ASSERT_EQ(got, 16);
    EXPECT_EQ(Bytes(buf, buf + 16), Report(0x20));
    EXPECT_EQ(ReadsSubmitted(), 4);
}

// A write goes out with the bytes it was handed, though the caller's
// buffer changed before the bridge took them.
TEST_F(UsbBridgeTest, WritesSendTheBytesAsHandedOver)
{
    auto dev = OpenDevice();
    ASSERT_TRUE(dev->Init());
    unsigned char frame[16];
    for (int i = 0; i < 16; ++i)
        frame[i] = static_cast<unsigned char>(0xA0 + i);
    const Bytes first(frame, frame + 16);
    ASSERT_EQ(dev->Write(frame, 16), 16);
    frame[0] = 0x55; // the caller's stack buffer is used again
    memset(frame + 1, 0, 15);
    ASSERT_EQ(dev->Write(frame, 4), 4);
    memset(frame, 0xFF, sizeof frame);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->writesToComplete = 2;
        m_state->cond.notify_all();
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            return m_state->sent.size() == 2;
        },
        5000));
    std::lock_guard<std::mutex> lock(m_state->mutex);
    EXPECT_EQ(m_state->sent[0], first);
    EXPECT_EQ(m_state->sent[1], (Bytes{0x55, 0, 0, 0}));
}

// Close with a read and a write in flight cancels them, ends the event
// thread and lets the port go; Read and Write then fail.
TEST_F(UsbBridgeTest, CloseEndsWhatIsInFlight)
{
    auto dev = OpenDevice();
    ASSERT_TRUE(dev->Init());
    dev->m_timeout = 10;
    unsigned char buf[16] = {};
    EXPECT_EQ(dev->Read(buf, 16), 0);
    EXPECT_EQ(dev->Write(buf, 16), 16);
    dev->Close();
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        EXPECT_TRUE(m_state->cancelled);
        EXPECT_TRUE(m_state->portGone);
        EXPECT_TRUE(m_state->sent.empty());
    }
    EXPECT_EQ(dev->Read(buf, 16), -1);
    EXPECT_EQ(dev->Write(buf, 16), -1);
}

// The layer failing to open the bridge, or no interface to be had: the
// bridge's tty node is used instead.
TEST(UsbBridgeFallback, TtyNodeWhenTheBridgeCannotBeOpened)
{
    int master = -1, slave = -1;
    char name[64] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const tagDevice_Info info = VuRecord(name);
    const CDeviceCom::UsbOpener openers[] = {
        [](const std::string&) -> std::unique_ptr<IUsbPort> { throw CUsbException("opening usb device failed", -3); },
        [](const std::string&) { return std::unique_ptr<IUsbPort>(); },
        OpenUsbPort, // the libusb layer itself, on a path that is no USB device
    };
    for (const auto& opener : openers) {
        CDeviceCom dev(info, opener);
        ASSERT_TRUE(dev.Open());
        EXPECT_TRUE(dev.m_bSerial);
        EXPECT_EQ(dev.Node(), name);
    }
    close(slave);
    close(master);
}

TEST(UsbBridgeErrors, ExceptionTexts)
{
    struct Case
    {
        int code;
        const char* what;
    };
    const Case cases[] = {
        {0, "opening usb device failed"},
        {-6, "opening usb device failed [code=0x0000fffa] Cannot open device exlusively (already open)"},
        {-12, "opening usb device failed [code=0x0000fff4] unsupported function"},
        {-8, "opening usb device failed [code=0x0000fff8] Data Overrun"},
        {-9, "opening usb device failed [code=0x0000fff7] Pipe stalled"},
        {-7, "opening usb device failed [code=0x0000fff9] Transaction Timeout"},
        {-3, "opening usb device failed [code=0x0000fffd] Unknown error"},
        {5, "opening usb device failed [code=0x00000005] Unknown error"},
    };
    for (const Case& c : cases) {
        const CUsbException e("opening usb device failed", c.code);
        EXPECT_STREQ(e.what(), c.what);
        EXPECT_EQ(e.Code(), c.code);
    }
}

} // namespace
