// The USB access layer for boards behind a USB-to-UART bridge: the bridge
// driven directly on libusb-1.0, its vendor control requests and its bulk
// pipes.
//
// - IUsbPort: the few transfers the layer needs (one control request, one
//   bulk read or write started with a completion, a turn of event handling,
//   cancelling). OpenUsbPort gives the libusb one; tests put a stand-in
//   under the layer.
// - CUsbBridge: the layer itself. At most one bulk read of PACKET_SIZE
//   bytes is in flight (AsynRead while one runs starts none); a write
//   copies the caller's bytes, which need not outlive the call; an event
//   thread of the bridge's own delivers the completions and ends in Close.
// - The bridge's line set up by its vendor requests (interface enable, line
//   control word, flow block, line speed, modem lines), in the termios
//   control-flag terms of the serial port.
//
// Opening a bridge on libusb: the USB device at the board's sysfs path,
// opened without a reset (a reset makes the bridge leave the bus and come
// back, which the hot-plug monitor would see as the board going away); its
// first configuration made active when another one is; its first interface
// claimed, the kernel's bridge driver detached while it is held and given
// back when it is let go; the last bulk pipe of each direction; a stall
// cleared on both.
//
// Threads: DeviceRequest, AsynRead, AsynWrite and Close come from the work
// thread (AsynWrite also from the main thread); the completions and so the
// packet sink run on the event thread. m_mutex guards the read in flight
// and the writes' copies; it exists before the event thread starts. The
// sink is called without m_mutex held; it gets a copy of the packet, so
// the next read may start before the sink has run. A port's completions
// come only from HandleEvents, never from inside SubmitRead or
// SubmitWrite. Close cancels on every turn of the event thread until
// nothing is in flight, so a transfer started while Close runs ends too.
//
// Errors: libusb has no counterpart of "device not open"; any error that is
// not one of the named ones reads "Unknown error".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A failed step in opening the bridge: its message and the libusb error
// code (0 for none). what() is the message alone for code 0, otherwise the
// message, " [code=0x%08x] " with the low 16 bits of the code, and the
// code's text (UsbErrorText).
class CUsbException : public std::runtime_error
{
public:
    CUsbException(const std::string& message, int code);
    int Code() const { return m_iCode; }

private:
    int m_iCode;
};

// The text of a libusb error code as the layer reports it: "No error",
// "Cannot open device exlusively (already open)" (busy), "unsupported
// function" (not supported), "Data Overrun" (overflow), "Pipe stalled"
// (pipe), "Transaction Timeout" (timeout), "Unknown error" for any other.
const char* UsbErrorText(int code);

// The libusb error of a device that has left the bus.
constexpr int USB_NO_DEVICE = -4;

class IUsbPort
{
public:
    // The result of a transfer: bytes moved (>= 0) or a negative libusb
    // error (a cancelled transfer gives LIBUSB_ERROR_INTERRUPTED).
    using Done = std::function<void(int result)>;

    virtual ~IUsbPort() = default;
    // One control request on the default pipe, waiting for its end at most
    // `timeoutMs`: bytes moved or a negative libusb error.
    virtual int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                        uint16_t length, unsigned timeoutMs) = 0;
    // Starts a bulk read of up to `length` bytes into `buf` (or a bulk write
    // of `length` bytes from `buf`); `buf` must stay valid until `done` ran.
    // 0 when started, else a negative libusb error (and `done` never runs).
    virtual int SubmitRead(unsigned char* buf, int length, Done done) = 0;
    virtual int SubmitWrite(unsigned char* buf, int length, Done done) = 0;
    // Runs the completions that are due, waiting at most `timeoutMs`.
    virtual void HandleEvents(int timeoutMs) = 0;
    // Asks every transfer in flight to end; their completions still come
    // through HandleEvents.
    virtual void CancelAll() = 0;
    // Transfers started whose completion has not run.
    virtual int InFlight() = 0;
};

// The bridge at `usbSysPath` (the USB device's sysfs path) on libusb,
// opened as described above. Null when the device has no interface that can
// be claimed (another program holds it, no permission); throws
// CUsbException when it cannot be opened or configured at all (a path that
// is no USB device included).
std::unique_ptr<IUsbPort> OpenUsbPort(const std::string& usbSysPath);

// The termios control-flag bits in which the line is described.
namespace usbline {
constexpr unsigned CSIZE_MASK = 0x300;
constexpr unsigned CS5_FLAG = 0x000;
constexpr unsigned CS6_FLAG = 0x100;
constexpr unsigned CS7_FLAG = 0x200;
constexpr unsigned CS8_FLAG = 0x300;
constexpr unsigned CSTOPB_FLAG = 0x400;
constexpr unsigned CREAD_FLAG = 0x800;
constexpr unsigned PARENB_FLAG = 0x1000;
constexpr unsigned PARODD_FLAG = 0x2000;
constexpr unsigned CLOCAL_FLAG = 0x8000;
constexpr unsigned CRTSCTS_FLAG = 0x30000;

// The bridge's vendor requests.
constexpr uint8_t TYPE_OUT = 0x41;
constexpr uint8_t TYPE_IN = 0xC1;
constexpr uint8_t IFC_ENABLE = 0x00;
constexpr uint8_t SET_LINE_CTL = 0x03;
constexpr uint8_t GET_LINE_CTL = 0x04;
constexpr uint8_t SET_MHS = 0x07;
constexpr uint8_t SET_FLOW = 0x13;
constexpr uint8_t GET_FLOW = 0x14;
constexpr uint8_t GET_BAUDRATE = 0x1D;
constexpr uint8_t SET_BAUDRATE = 0x1E;
} // namespace usbline

class CUsbBridge
{
public:
    // Bytes of one bulk read.
    static constexpr int PACKET_SIZE = 64;
    // How long a control request may take.
    static constexpr unsigned CONTROL_TIMEOUT_MS = 1000;
    // One turn of the event thread (and so how long it may take to see Close).
    static constexpr int EVENT_SLICE_MS = 100;
    // How long Close waits for cancelled transfers to complete.
    static constexpr int CANCEL_WAIT_MS = 2000;

    // Each completed read: the bytes and their count (> 0), on the event thread.
    using PacketSink = std::function<void(const unsigned char* data, int n)>;

    // Takes the port and starts the event thread.
    CUsbBridge(std::unique_ptr<IUsbPort> port, PacketSink sink);
    ~CUsbBridge(); // Close
    CUsbBridge(const CUsbBridge&) = delete;
    CUsbBridge& operator=(const CUsbBridge&) = delete;

    // One control request: 0 on success; otherwise logs "Device Request
    // error" with the error's text and returns that (negative) error.
    int DeviceRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                      void* data);
    // Starts a read of PACKET_SIZE bytes unless one is in flight: 0 when one
    // runs afterwards, else the error of starting it (or -1 after Close).
    int AsynRead();
    // Starts a write of a copy of `len` bytes at `data`: 0 when started,
    // else the error (or -1 after Close).
    int AsynWrite(const void* data, unsigned long len);
    // Cancels what is in flight, waits (bounded) for the completions, ends
    // the event thread and closes the port. Idempotent.
    void Close();

    // The line's vendor requests (see the header's introduction); failures
    // are logged and the setting goes on.
    void SetIfc(bool on);
    void SetDtrRts(bool on);
    // Modem lines from TIOCM bits (2 = DTR, 4 = RTS) to set and to clear.
    bool SetTiocm(unsigned set, unsigned clear);
    // The line as termios control flags, mending a line control word the
    // bridge holds outside the values it names (written back).
    void GetTermios(unsigned* out);
    // Line speed `baudRate`, then data bits, parity, stop bits and
    // handshake as `flags` says, each written only when it differs.
    void SetTermios(unsigned flags, int baudRate);

private:
    void EventLoop();
    void ReadDone(int result);
    uint16_t GetLineCtl();
    void SetLineCtl(uint16_t word);

    std::unique_ptr<IUsbPort> m_pPort;
    PacketSink m_sink;
    std::mutex m_mutex;
    bool m_bReading = false;                        // a read is in flight (m_mutex)
    bool m_bClosed = false;                         // no new transfers (m_mutex)
    unsigned char m_readBuf[PACKET_SIZE] = {};      // the read in flight's
    std::list<std::vector<unsigned char>> m_writes; // copies of writes in flight (m_mutex)
    std::atomic<bool> m_bStop{false};
    std::mutex m_closeMutex; // one Close at a time
    std::thread m_thread;    // last: starts after everything above exists
};
